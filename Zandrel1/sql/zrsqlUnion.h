// zrsqlUnion: table expressions with UNION [ALL].
//
// The result of a UNION has the left query's column names; column i takes
// the type the field type combination gives for the two sides' types (texts
// and byte arrays the larger size). UNION ALL keeps every row, left rows
// first; UNION keeps one row of each set of rows equal in every column
// (NULL equal to NULL, text compared case-sensitively), whatever the column
// count, in the order of their values.
#pragma once

#include <cstdint>

#include "zrsqlQueryRunner.h"

// Runs a table expression that has a UNION term into sink, in the context
// outer (none for the statement's own query). The term is a query, TABLE t
// or a VALUES list, each possibly in parentheses; sides with different
// column counts raise "The queries of a UNION have different numbers of
// columns (%d vs %d)".
void zrSqlRunUnion(TzrSqlTableExp& expression, TzrSqlDatabaseProxy& proxy, TzrSqlQueryContext* outer,
                   TzrSqlRowSink& sink, int32_t& recordsRead);
