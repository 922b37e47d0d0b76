// TCheckData: the administrator's repairs of the revision counters of every
// property, each one walk over TProperty from first to last in one
// transaction (rolled back when the walk fails):
//   CheckRevisions        Revision := the property's highest revision
//                         number stored (0 without revisions), so numbers
//                         given to deleted revisions are given again
//                         (every property's read by one grouped query)
//   ResetActiveRevisions  ActiveRevision := Revision
// Before either walk the administrator's actions ask FirstUnopenedTable:
// every table of the database is opened by a cursor of its own, so that a
// table whose file is damaged (cut short, say) is found and named rather
// than met part-way.
// OnStart(count of properties) and OnProgress(properties done, from 1)
// report a walk; each is raised only when set. A walk over no property
// raises neither.
//
// UI thread only; the database must be open with the application tables.

#ifndef DRAVIK_DATABASE_DBCHECKDAT_H
#define DRAVIK_DATABASE_DBCHECKDAT_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

#include <QString>

#include "ZandrelClient.h"

class TCheckData final {
 public:
  explicit TCheckData(TzrDatabase& database);
  TCheckData(const TCheckData&) = delete;
  TCheckData& operator=(const TCheckData&) = delete;

  void CheckRevisions();
  void ResetActiveRevisions();

  // A table that did not open, and the engine's reason.
  struct TUnopenedTable {
    std::string table;
    QString reason;
  };
  // The first table of the database (in the order of its table list) that
  // does not open read-only; none when every one opens. A table open
  // already is not read again by the engine. A lost connection raises.
  std::optional<TUnopenedTable> FirstUnopenedTable();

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
