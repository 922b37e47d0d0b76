// zrsqlJoinExec: table references of FROM and joins of two of them.
//
// A join (CROSS, INNER, LEFT, RIGHT or FULL OUTER, each possibly NATURAL,
// with ON or USING) becomes a temporary table built by the row builder.
// Its columns are named as follows:
// - NATURAL and USING: the shared (or listed) columns first, once each,
//   under the left table's name: from the left table, from the right one
//   for RIGHT OUTER, COALESCE of both for FULL OUTER; then the other left
//   columns; then the right columns not named yet; a right column whose
//   name a left column has already is named "right.column";
// - ON and CROSS: the left columns, then the right ones; a name already
//   taken becomes "right.column", and that taken too "right.column_2", _3...
// Every column can still be reached as "table.column" of the table it came
// from (through the joins nested inside, too).
//
// NATURAL with no shared column is a cross join.
//
// Not thread safe: used by one statement on one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "zrsqlQueryRunner.h"

// Opens a FROM entry: a base or system table, a join, or a derived table
// (run now, in the context outer).
std::unique_ptr<TzrSqlRowSource> zrSqlOpenTableRef(TzrSqlTableRef& ref, TzrSqlDatabaseProxy& proxy,
                                                   TzrSqlQueryContext* outer, int32_t& recordsRead);

// Runs the join into a temporary table answering to qualifier (an alias, or
// empty for a generated name).
std::unique_ptr<TzrSqlRowSource> zrSqlRunJoin(TzrSqlJoinTableExp& join, TzrSqlDatabaseProxy& proxy,
                                              TzrSqlQueryContext* outer, const std::string& qualifier,
                                              int32_t& recordsRead);
