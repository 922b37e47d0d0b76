// zrsqlSubQuery: nested queries inside a query: IN, ANY/SOME/ALL, EXISTS,
// MATCH, UNIQUE and scalar sub-queries.
//
// A sub-query runs row by row into a sink, never into a result table:
//   - an uncorrelated one (no column of it resolves through the enclosing
//     query) runs once per run of the enclosing query block, and its first
//     column is kept for every later use (IN searches a sorted copy);
//   - a correlated one runs again for every use and stops at the row that
//     decides: EXISTS at its first row, IN/ANY/ALL at the deciding row, a
//     scalar one at its second row (which is an error). Its tables stay
//     open and its plan made between uses (TzrSqlKeptSelect), the tables
//     of its joins and derived tables built once at the first use, until
//     the enclosing block's run ends. Only when building a join or derived
//     table of it read a row of the enclosing query is the whole sub-query
//     made afresh for every use.
// The answers follow the three-valued rules of the predicates
// (zrsqlConditions.cpp); a scalar sub-query of several rows is an error,
// never its first row.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "zrsqlQueryRunner.h"

// The sub-queries met while one query block runs, with what is kept of
// them. Belongs to that block's context (TzrSqlQueryContext::SubQueries);
// not thread-safe.
class TzrSqlSubQueries {
 public:
  explicit TzrSqlSubQueries(TzrSqlQueryContext& context) : context_(context) {}
  // The context's own, made on first use.
  static TzrSqlSubQueries& Of(TzrSqlQueryContext& context);

  // Calls each with the first column of every row in order until it
  // answers false; true when it stopped early.
  bool Rows(TzrSqlSELECT& query, const std::function<bool(const TzrSqlVariant&)>& each);
  // The whole first column (runs a correlated query to its end).
  const std::vector<TzrSqlVariant>& Column(TzrSqlSELECT& query);
  bool HasRows(TzrSqlSELECT& query);
  // x IN (query): a kept result is searched through a sorted copy of its
  // first column; otherwise byRows answers row by row.
  TzrSqlTruth Contains(TzrSqlSELECT& query, const TzrSqlVariant& x, const std::function<TzrSqlTruth()>& byRows);
  // MATCH: the non-NULL rows equal to x, counted up to limit; a kept
  // result is searched through the same sorted copy.
  int32_t Matches(TzrSqlSELECT& query, const TzrSqlVariant& x, int32_t limit, const std::function<int32_t()>& byRows);
  // The single row's value, NULL for no row; several rows ("Sub-query
  // returned more than one row") or columns ("Single-column sub-query
  // expected") are errors.
  void Scalar(TzrSqlSELECT& query, TzrSqlVariant& value);
  // Whether no two rows of the expression's result are equal in every
  // column (NULL equal to NULL).
  bool IsUnique(TzrSqlTableExp& expression);
  // The query's first result column (the query is run up to its columns
  // once and the answer kept).
  const TzrSqlResultColumn& FirstColumn(TzrSqlSELECT& query);

 private:
  struct Kept {
    bool ran = false;  // ran once: correlated is known
    bool correlated = false;
    int32_t columns = 0;                // result column count
    std::vector<TzrSqlVariant> column;  // uncorrelated: the first column of every row
    bool indexed = false;               // sorted and hasNull are built
    std::vector<TzrSqlVariant> sorted;  // the non-NULL values of column, in the general ordering
    bool hasNull = false;               // column holds a NULL
    bool typed = false;                 // first holds the first result column
    TzrSqlResultColumn first;
    // Correlated: kept ready for the next use; none when its FROM items read
    // the enclosing rows (then every use makes it afresh).
    std::unique_ptr<TzrSqlKeptSelect> ready;
  };
  Kept& Prepare(TzrSqlSELECT& query);
  // The kept result's sorted copy, made on first use.
  static void Index(Kept& k);

  TzrSqlQueryContext& context_;
  std::map<TzrSqlSELECT*, Kept> kept_;
  std::vector<TzrSqlVariant> scratch_;  // Column() of a correlated query
};
