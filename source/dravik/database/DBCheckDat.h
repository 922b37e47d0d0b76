// TCheckData: the administrator's repairs of revision numbers.
//   CheckRevisions        renumbers each property's revisions 0..n-1 in
//                         their order and resets the property's counters
//   ResetActiveRevisions  makes each property's highest revision active
// OnStart(count) and OnProgress(done) report the walk over the properties.

#ifndef DRAVIK_DATABASE_DBCHECKDAT_H
#define DRAVIK_DATABASE_DBCHECKDAT_H

#include <functional>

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

 private:
  TzrDatabase& m_database;
};

#endif  // DRAVIK_DATABASE_DBCHECKDAT_H
