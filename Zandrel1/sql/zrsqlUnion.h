// zrsqlUnion: table expressions with UNION [ALL], and the rows of any table
// expression for the nodes that read them (sub-queries, UNIQUE).
//
// The result of a UNION has the left query's column names; column i takes
// the type the field type combination gives for the two sides' types (texts
// and byte arrays the larger size). UNION ALL keeps every row, left rows
// first; UNION keeps one row of each set of rows equal in every column
// (NULL equal to NULL, text compared case-sensitively), whatever the column
// count.
#pragma once

#include <cstdint>
#include <memory>

#include "zrsqlNodes.h"
#include "zrsqlProxies.h"
#include "zrsqlSelectExec.h"
#include "zrsqlSubQuery.h"

// Whether the statement is a table expression with UNION.
bool zrSqlIsSetOperation(const TzrSqlRootNode& statement);

// Runs a table expression with UNION into a new result cursor (not live).
// A side that is not a query specification is refused with 12289; sides
// with different column counts raise "The queries of a UNION have different
// numbers of columns (%d vs %d)".
int32_t zrSqlExecuteUnion(TzrSqlTableExp& expression, TzrSqlDatabaseProxy& proxy,
                          std::unique_ptr<TzrSqlCursor>& result, int32_t& recordsRead);

// Runs any table expression this engine answers (a query specification,
// a parenthesised one, a UNION of them) row by row into sink; statement is
// the statement being executed.
void zrSqlTableExpIntoSink(TzrSqlTableExp& expression, TzrSqlRootNode& statement, TzrSqlDatabaseProxy& proxy,
                           TzrSqlRowSink& sink);
