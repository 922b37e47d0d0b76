// TCheckData: the administrator's repairs of the revision counters of every
// property, each one walk over TProperty from first to last in one
// transaction (rolled back when the walk fails):
//   CheckRevisions        Revision := the property's highest revision
//                         number stored (0 without revisions), so numbers
//                         given to deleted revisions are given again
//                         (every property's read by one grouped query)
//   ResetActiveRevisions  ActiveRevision := Revision
// OnStart(count of properties) and OnProgress(properties done, from 1)
// report a walk; each is raised only when set. A walk over no property
// raises neither.
//
// UI thread only; the database must be open with the application tables.

#ifndef DRAVIK_DATABASE_DBCHECKDAT_H
#define DRAVIK_DATABASE_DBCHECKDAT_H

#include <cstdint>
#include <functional>
#include <unordered_map>

#include "ZandrelClient.h"

class TCheckData final {
 public:
  explicit TCheckData(TzrDatabase& database);
  TCheckData(const TCheckData&) = delete;
  TCheckData& operator=(const TCheckData&) = delete;

  void CheckRevisions();
  void ResetActiveRevisions();

  std::function<void(int count)> OnStart;
  std::function<void(int done)> OnProgress;

  TzrTable PropertyTable;  // TProperty, open during a walk
  // Every property's highest revision number, read once before the walk
  // (one query per property would read TValuation once per property).
  TzrQuery Highest;

 private:
  // Walks every property inside one transaction, editing and posting each
  // row around `update`.
  template <class Update>
  void Walk(Update update);

  TzrDatabase& m_database;
};

#endif  // DRAVIK_DATABASE_DBCHECKDAT_H
