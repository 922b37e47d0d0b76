// Live results and SYSTEM_ROW# numbering of plain queries.
#include "zrsqlLiveResult.h"

#include "zrsqlSelectExec.h"
#include "zrsqlTableProxy.h"
#include "zrsrServerCursor.h"
#include "zrsrTimeoutHandling.h"

namespace {

// The query's one SELECT: no join, nesting or UNION around it.
TzrSqlSELECT* OnlySelect(TzrSqlRootNode& st) {
  // Walks down the single chain from the root to its SELECT and gives null as soon as the
  // statement has another shape. The pointer belongs to the statement tree.
  auto* exp = dynamic_cast<TzrSqlTableExp*>(&st);
  if (!exp || exp->JoinExp || exp->NestedExp || exp->UnionTerm || !exp->NonJoinExp || !exp->NonJoinExp->Term ||
      !exp->NonJoinExp->Term->Primary)
    return nullptr;
  return exp->NonJoinExp->Term->Primary->Select.get();
}

// SELECT * or SELECT t.* alone.
bool IsSingleStar(const TzrSqlSELECT& sel) {
  if (!sel.SelectionList || sel.SelectionList->Count() != 1) return false;
  const TzrSqlSelection& item = *(*sel.SelectionList)[0];
  if (item.AliasColumn || !item.Expression) return false;
  auto* column = dynamic_cast<TzrSqlFacColumn*>(item.Expression->LoneFactor());
  // A star is parsed as a column reference with an empty field name; the table name before it, if
  // present, is not looked at.
  return column && !column->Negated && column->Ref() && column->Ref()->FieldName.empty();
}

// A WHERE that lets every row through without reading one.
class NoRow final : public TzrSqlEvalContext {
 public:
  // A constant condition has no column to ask for, so a request for one is reported as an unknown
  // column.
  void FieldValue(TzrSqlFieldRef& ref, TzrSqlVariant&) override { zrSqlUnknownColumn(ref.TableName, ref.FieldName); }
  const std::vector<TzrSqlVariant>& SubQueryColumn(TzrSqlSELECT&) override {
    throw EzrSqlException(zrecCapabilityNotSupported, "Error in statement: sub-queries are not available");
  }
  bool TableExpressionIsUnique(TzrSqlTableExp&) override {
    throw EzrSqlException(zrecCapabilityNotSupported, "Error in statement: sub-queries are not available");
  }
  std::string SessionUserName() override { return std::string(); }
  void LastIdentity(TzrSqlVariant& value) override { value = TzrSqlVariant::Null(); }
};

// "WHERE 1 = 1" passes, while "WHERE 1 = 0" is constant but accepts nothing. IsConstant has to be
// asked first, because NoRow cannot supply column values.
bool TakesEveryRow(TzrSqlCondExp* where) {
  if (!where) return true;
  if (!where->IsConstant()) return false;
  NoRow none;
  return where->Accepts(none);
}

}  // namespace

// Null means the query does not qualify and the caller must produce the result another way. Every
// clause that could drop, merge, reorder or redirect rows rules it out, since the cursor returned
// is one on the table itself.
std::unique_ptr<TzrSqlCursor> zrSqlLiveResult(TzrSqlRootNode& st, TzrSqlDatabaseProxy& proxy) {
  TzrSqlSELECT* sel = OnlySelect(st);
  if (!sel || !IsSingleStar(*sel) || !sel->TopText.empty() || sel->Distinct || !sel->IntoName.empty() ||
      (sel->GroupColumns && sel->GroupColumns->Count() > 0) || sel->HavingCond ||
      (sel->OrderList && sel->OrderList->Count() > 0) || !sel->TableRefList || sel->TableRefList->Count() != 1)
    return nullptr;
  const TzrSqlTableRef& ref = *(*sel->TableRefList)[0];
  if (ref.TableName.empty() || TzrSqlDatabaseProxy::ClassOfName(ref.TableName) != TzrSqlTableNameClass::Base ||
      !TakesEveryRow(sel->WhereCond.get()))
    return nullptr;
  // The table itself, writable where the database allows it.
  TzrAbstractCursor* cursor = nullptr;
  // The read-only open is tried only when the read-write one returns an error code; the statement
  // fails only if both do.
  if (proxy.Database().CursorOpenInternal(cursor, ref.TableName, kzrOpenReadWrite, kzrShareShared, false,
                                          GetTimeRemaining(), nullptr) != 0 &&
      proxy.Database().CursorOpenInternal(cursor, ref.TableName, kzrOpenReadOnly, kzrShareShared, false,
                                          GetTimeRemaining(), nullptr) != 0)
    zrSqlUnableToOpenTable(ref.TableName);
  static_cast<TzrServerCursor*>(cursor)->SetToBeginInternal();
  return std::make_unique<TzrSqlCursor>(cursor);
}

// Writes the numbers into rows that already exist, so it must run after the query has filled its
// result or INTO table. It acts only when the first selected item is a bare, unnegated SYSTEM_ROW#
// call, because the numbers go to column 0.
void zrSqlNumberSystemRows(TzrSqlRootNode& st, TzrSqlCursor* result, TzrSqlDatabaseProxy& proxy) {
  TzrSqlSELECT* sel = OnlySelect(st);
  if (!sel || !sel->SelectionList || sel->SelectionList->Count() == 0) return;
  const TzrSqlSelection& first = *(*sel->SelectionList)[0];
  auto* fac = dynamic_cast<TzrSqlFacFunc*>(first.Expression ? first.Expression->LoneFactor() : nullptr);
  if (!fac || fac->Negated || !dynamic_cast<TzrSqlsfSystemRow*>(fac->Func())) return;
  std::unique_ptr<TzrSqlTableProxy> table;
  // A result cursor takes precedence; without one the INTO table is opened by name, and with
  // neither there is nothing to number.
  if (result) {
    table = TzrSqlTableProxy::Wrap(proxy, static_cast<TzrServerCursor*>(result->Get()));
  } else if (!sel->IntoName.empty()) {
    table = TzrSqlTableProxy::Open(proxy, sel->IntoName, 2);
    if (!table) zrSqlUnableToOpenTable(sel->IntoName);
  } else {
    return;
  }
  // Numbers start at 0 and follow the table's reading order: three rows get 0, 1 and 2.
  uint32_t row = 0;
  for (bool ok = table->First(); ok; ok = table->Next()) {
    CheckTimeoutStep();
    table->SetValue(0, TzrSqlVariant::Integer(row++, TzrSqlKind::UInt32));
    if (const int32_t code = table->Modify()) throw EzrSqlTableProxyException(code);
  }
  // The loop leaves the cursor behind the last row, so it is set back for whoever reads the result
  // next.
  if (result) static_cast<TzrServerCursor*>(result->Get())->SetToBeginInternal();
}
