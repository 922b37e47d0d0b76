// zrsqlLiveResult: the two finishing rules of a plain SELECT that do not
// depend on how its rows were produced.
//
// Live shortcut: a client that asks for a live result of SELECT * over one
// named table, with no WHERE (or one that is constant and true), no TOP,
// DISTINCT, GROUP BY, HAVING, ORDER BY or INTO, gets a cursor on the table
// itself instead of a copy: what it changes through the cursor changes the
// table. System tables and the statement's "#" tables (which go with the
// statement) always give copies.
//
// SYSTEM_ROW# numbering: when the first select item is SYSTEM_ROW# alone,
// the first column of the result holds 0, 1, 2, ... in result order.
#pragma once

#include <memory>

#include "zrsqlNodes.h"
#include "zrsqlProxies.h"

class TzrSqlCursor;

// The live result cursor of a query that qualifies; none otherwise (the
// query then runs as usual and its result is a copy).
std::unique_ptr<TzrSqlCursor> zrSqlLiveResult(TzrSqlRootNode& statement, TzrSqlDatabaseProxy& proxy);

// Numbers the rows of the query's result (its cursor, or with INTO the new
// table) when its first select item is SYSTEM_ROW# alone; nothing otherwise.
void zrSqlNumberSystemRows(TzrSqlRootNode& statement, TzrSqlCursor* result, TzrSqlDatabaseProxy& proxy);
