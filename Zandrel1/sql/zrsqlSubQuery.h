// zrsqlSubQuery: nested queries inside a statement: IN, ANY/SOME/ALL,
// EXISTS, MATCH, UNIQUE and scalar sub-queries.
//
// A sub-query runs row by row into a sink, never into a result table:
//   - an uncorrelated one (none of its columns resolves through the
//     enclosing query) runs once per execution of the enclosing query and
//     its first column is kept for every later use;
//   - a correlated one runs again for every use, and stops at the row that
//     decides: EXISTS at its first row, IN/ANY/ALL at the deciding row, a
//     scalar one at its second row (which is an error).
// The answers follow the three-valued rules of the predicates
// (zrsqlConditions.cpp); a scalar sub-query of several rows is an error,
// never its first row.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "zrsqlNodes.h"
#include "zrsqlProxies.h"

// One output column of a query.
struct TzrSqlResultColumn {
  std::string name;
  TzrFieldType type = zrtInt32;
  int32_t size = 0, decimals = 0;
};

// Receives a query's columns, then its rows one at a time.
struct TzrSqlRowSink {
  // Called once per result row in result order; false stops the query (no
  // further row is read). Unset: only the columns are wanted.
  std::function<bool(const std::vector<TzrSqlVariant>& row)> Row;
  std::vector<TzrSqlResultColumn> Columns;  // filled before the first row
  bool OuterReference = false;              // a column resolved through the enclosing query
};

// The answers of the sub-queries of one running query. Not thread-safe: it
// belongs to the evaluation context of that query.
class TzrSqlSubQueries {
 public:
  // statement: the statement being executed (its block, its "#I" setting).
  TzrSqlSubQueries(TzrSqlDatabaseProxy& proxy, TzrSqlRootNode& statement) : proxy_(proxy), statement_(statement) {}

  // Calls each with the first column of every row in order until it
  // answers false; true when it stopped early.
  bool Rows(TzrSqlSELECT& query, const std::function<bool(const TzrSqlVariant&)>& each);
  // The whole first column (runs a correlated query to its end).
  const std::vector<TzrSqlVariant>& Column(TzrSqlSELECT& query);
  bool HasRows(TzrSqlSELECT& query);
  // x IN (query): a kept (uncorrelated) result is searched through a sorted
  // copy of its first column; otherwise byRows answers row by row.
  TzrSqlTruth Contains(TzrSqlSELECT& query, const TzrSqlVariant& x, const std::function<TzrSqlTruth()>& byRows);
  // The single row's value, NULL for no row; several rows or several
  // columns are errors.
  void Scalar(TzrSqlSELECT& query, TzrSqlVariant& value);
  // Whether no two rows of the expression's result are equal in every
  // column (NULL equal to NULL).
  bool IsUnique(TzrSqlTableExp& expression);

 private:
  struct Kept {
    bool ran = false;         // ran once: correlated is known
    bool correlated = false;
    int32_t columns = 0;      // result column count
    std::vector<TzrSqlVariant> column;  // uncorrelated: the first column of every row
    bool indexed = false;               // sorted and hasNull are built
    std::vector<TzrSqlVariant> sorted;  // the non-NULL values of column, in the general ordering
    bool hasNull = false;               // column holds a NULL
  };
  Kept& Prepare(TzrSqlSELECT& query);

  TzrSqlDatabaseProxy& proxy_;
  TzrSqlRootNode& statement_;
  std::map<TzrSqlSELECT*, Kept> kept_;
  std::vector<TzrSqlVariant> scratch_;  // Column() of a correlated query
};

// Runs one query specification into sink (see zrsqlSelectExec.cpp).
void zrSqlSelectIntoSink(TzrSqlSELECT& query, TzrSqlRootNode& statement, TzrSqlDatabaseProxy& proxy,
                         TzrSqlRowSink& sink);

// The output columns of a query used as a value: type, size and decimals of
// its first column (run without rows). Answers false when the query cannot
// be typed here (no database yet).
bool zrSqlSubQueryColumn(TzrSqlSELECT& query, TzrSqlResultColumn& column);
