// Sub-queries as a query block's context answers them (zrsqlSubQuery).
#include "zrsqlQueryRunner.h"
#include "zrsqlSubQuery.h"

// --- the hooks of a query block's context ----------------------------------------------------------

const std::vector<TzrSqlVariant>& TzrSqlQueryContext::SubQueryColumn(TzrSqlSELECT& query) {
  // The reference points into storage owned by this context's sub-query object. A correlated
  // query's column lies in a scratch vector that the object has only one of, so read it before
  // asking for another column.
  return TzrSqlSubQueries::Of(*this).Column(query);
}

bool TzrSqlQueryContext::SubQueryRows(TzrSqlSELECT& query, const std::function<bool(const TzrSqlVariant&)>& each) {
  return TzrSqlSubQueries::Of(*this).Rows(query, each);
}

bool TzrSqlQueryContext::SubQueryHasRows(TzrSqlSELECT& query) { return TzrSqlSubQueries::Of(*this).HasRows(query); }

TzrSqlTruth TzrSqlQueryContext::SubQueryContains(TzrSqlSELECT& query, const TzrSqlVariant& x) {
  // The base class is named explicitly so the fallback answers row by row; an unqualified call
  // would come back here and recurse without end.
  return TzrSqlSubQueries::Of(*this).Contains(query, x, [&] { return TzrSqlEvalContext::SubQueryContains(query, x); });
}

int32_t TzrSqlQueryContext::SubQueryMatches(TzrSqlSELECT& query, const TzrSqlVariant& x, int32_t limit) {
  // The fallback carries the same limit, so both ways of counting stop alike.
  return TzrSqlSubQueries::Of(*this).Matches(query, x, limit,
                                             [&] { return TzrSqlEvalContext::SubQueryMatches(query, x, limit); });
}

void TzrSqlQueryContext::SubQueryScalar(TzrSqlSELECT& query, TzrSqlVariant& value) {
  TzrSqlSubQueries::Of(*this).Scalar(query, value);
}

bool TzrSqlQueryContext::TableExpressionIsUnique(TzrSqlTableExp& expression) {
  return TzrSqlSubQueries::Of(*this).IsUnique(expression);
}
