// zrsqlDataManipExec: running INSERT, UPDATE and DELETE on one table.
//
// Each statement runs in its own transaction: every row is written or none
// (a key violation or any other failure rolls back all rows it changed) and
// the statement never sees its own changes (UPDATE and DELETE choose their
// rows before they change any; UPDATE computes a row's new values from its
// old ones, so SET a = b, b = a swaps). Sub-queries of WHERE, SET and
// VALUES run as query blocks nested in the statement, a correlated one
// reading the target's current row; all of them run before the first row
// changes (UPDATE computes every chosen row's values while it chooses), so
// they see the tables as the statement found them.
#pragma once

#include <cstdint>
#include <memory>

#include "zrsqlNodes.h"
#include "zrsqlProxies.h"

bool zrSqlIsDataStatement(const TzrSqlRootNode& statement);
// A record operation the server refused ends the statement with its code
// (after the rollback); other failures raise.
int32_t zrSqlExecuteData(TzrSqlRootNode& statement, TzrSqlDatabaseProxy& proxy, int32_t& recordsRead,
                         int32_t& rowsAffected);

// Test hook: called on the statement's thread after each row INSERT,
// UPDATE or DELETE changed, with the rows changed so far (before the
// request's time is checked), so that a test holds a statement at a row
// while it writes. Null (the default): none.
using TzrSqlRowChangedHook = void (*)(int32_t rowsChanged);
void TEST_zrSqlSetRowChangedHook(TzrSqlRowChangedHook hook);

class TzrSqlBlock;
class TzrSqlQueryContext;
class TzrSqlTableProxy;

// VALUES as a table: the rows as a new result table. Column i is
// "Value_<i+1>"; its type folds the types of the items at that position
// that are neither NULL nor DEFAULT through the field type combination
// table (starting at Boolean), with the largest units and decimals; a
// column of NULLs is Boolean. A shorter row leaves its last columns NULL;
// DEFAULT stores NULL (the result has no defaults). Each value is computed
// without a row of its own, as a query block nested in outer (none at the
// top; a sub-query of a value may read outer's rows), and converted to its
// column's type. Records read by sub-queries are added to recordsRead.
std::unique_ptr<TzrSqlTableProxy> zrSqlMaterializeValues(TzrSqlValueListList& rows, TzrSqlDatabaseProxy& proxy,
                                                         TzrSqlBlock* block, TzrSqlQueryContext* outer,
                                                         int32_t& recordsRead);
