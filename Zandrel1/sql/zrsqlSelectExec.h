// zrsqlSelectExec: the plain path of SELECT: one named table, WHERE,
// select items (stars expanded), DISTINCT, ORDER BY, TOP [PERCENT]. The
// result rows go to a server cursor on a temporary result table, which
// the statement hands to its caller; outside a transaction up to 256 KB of
// them stay in memory with the cursor until the table is needed
// (TzrServerCursor::HoldRows).
//
// Joins, grouping, aggregates, sub-queries, UNION and derived tables are
// refused with 12289.
#pragma once

#include <cstdint>
#include <memory>

#include "zrsqlNodes.h"
#include "zrsqlProxies.h"

class TzrAbstractCursor;

// A result cursor travelling from the executor to the statement; frees the
// server cursor unless it was released.
class TzrSqlCursor {
 public:
  explicit TzrSqlCursor(TzrAbstractCursor* cursor) : cursor_(cursor) {}
  ~TzrSqlCursor();
  TzrSqlCursor(const TzrSqlCursor&) = delete;
  TzrSqlCursor& operator=(const TzrSqlCursor&) = delete;
  TzrAbstractCursor* Get() const { return cursor_; }
  TzrAbstractCursor* Release() {
    TzrAbstractCursor* c = cursor_;
    cursor_ = nullptr;
    return c;
  }

 private:
  TzrAbstractCursor* cursor_;  // owned
};

// Whether the statement is a query (a table expression).
bool zrSqlIsQueryStatement(const TzrSqlRootNode& statement);
// Runs the query; result is its new cursor (not live). With INTO the rows
// go into a new table instead (no cursor; rowsAffected counts them): a
// table of that name that exists already is refused (13060) and kept, and
// a copy that fails removes the half-built table.
int32_t zrSqlExecuteQuery(TzrSqlRootNode& statement, TzrSqlDatabaseProxy& proxy, std::unique_ptr<TzrSqlCursor>& result,
                          int32_t& recordsRead, int32_t* rowsAffected = nullptr);
