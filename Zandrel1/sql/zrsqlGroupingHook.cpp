// Grouped SELECT: which queries group, and the grouping that makes their rows.
#include "zrsqlQueryRunner.h"

#include <algorithm>

std::unique_ptr<TzrSqlGrouping> zrSqlMakeGrouping(TzrSqlSelectRun& run) {
  TzrSqlSELECT& sel = run.Select;
  const bool grouped = (sel.GroupColumns && sel.GroupColumns->Count() > 0) || sel.HavingCond ||
                       std::ranges::any_of(run.Columns, [](const TzrSqlOutColumn& c) {
                         return c.Expression && c.Expression->GetAggregateKind() == 0;
                       });
  if (!grouped) return nullptr;
  throw EzrSqlException(zrecCapabilityNotSupported, "Error in statement: GROUP BY is not available");
}
