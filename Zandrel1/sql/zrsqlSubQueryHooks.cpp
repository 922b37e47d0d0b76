// Sub-queries as a query block's context answers them.
#include "zrsqlQueryRunner.h"

namespace {

[[noreturn]] void NoSubQueries() {
  throw EzrSqlException(zrecCapabilityNotSupported, "Error in statement: a sub-query is not available");
}

}  // namespace

const std::vector<TzrSqlVariant>& TzrSqlQueryContext::SubQueryColumn(TzrSqlSELECT&) { NoSubQueries(); }

bool TzrSqlQueryContext::SubQueryHasRows(TzrSqlSELECT&) { NoSubQueries(); }

bool TzrSqlQueryContext::TableExpressionIsUnique(TzrSqlTableExp&) { NoSubQueries(); }
