// UNION [ALL].
#include "zrsqlUnion.h"

#include <algorithm>

#include "zrsqlFieldDefs.h"
#include "zrsrTimeoutHandling.h"

namespace {

using Values = std::vector<TzrSqlVariant>;

// Keeps a side's columns and rows.
class CollectSink final : public TzrSqlRowSink {
 public:
  void Columns(const std::vector<TzrSqlResultColumn>& columns) override { this->columns = columns; }
  bool Row(Values& values) override {
    rows.push_back(values);
    return true;
  }
  std::vector<TzrSqlResultColumn> columns;
  std::vector<Values> rows;
};

// Every comparison is a step of its sort: a sort of many rows stops with
// its request (CheckTimeoutStep).
int CompareRows(const Values& a, const Values& b) {
  CheckTimeoutStep();
  for (size_t i = 0; i < a.size(); ++i)
    if (const int c = zrSqlCompareGeneral(a[i], b[i])) return c;
  return 0;
}

}  // namespace

void zrSqlRunUnion(TzrSqlTableExp& e, TzrSqlDatabaseProxy& proxy, TzrSqlQueryContext* outer, TzrSqlRowSink& sink,
                   int32_t& recordsRead) {
  CollectSink left, right;
  zrSqlRunTableExpPart(e, proxy, outer, left, recordsRead);
  if (!e.UnionTerm->Primary) zrSqlStatementError("Empty table expression");
  zrSqlRunTablePrimary(*e.UnionTerm->Primary, e, proxy, outer, right, recordsRead);
  if (left.columns.size() != right.columns.size())
    zrSqlStatementError("The queries of a UNION have different numbers of columns (" +
                        std::to_string(left.columns.size()) + " vs " + std::to_string(right.columns.size()) + ")");

  // The combined column types.
  TzrSqlFieldDefList defs, other;
  for (const auto& c : left.columns) defs.AddField(c.Name, std::string(), c.Type, c.Size, c.Decimals, false);
  for (const auto& c : right.columns) other.AddField(c.Name, std::string(), c.Type, c.Size, c.Decimals, false);
  defs.MergeTypes(other);
  std::vector<TzrSqlResultColumn> merged;
  for (int32_t i = 0; i < defs.Count(); ++i)
    merged.push_back({defs.GetName(i), defs.GetFieldType(i), defs.GetUnits(i), defs.GetDecimals(i)});

  // Every row is stored in the combined types and read back, so the rows
  // compare and arrive as the result's columns hold them. Each row stored,
  // read back or passed on is a step that checks the request's time.
  auto table = zrSqlCreateResultTable(proxy, merged, std::string());
  for (const std::vector<Values>* side : {&left.rows, &right.rows})
    for (const Values& r : *side) {
      CheckTimeoutStep();
      table->InitRecord();
      for (size_t c = 0; c < r.size(); ++c) table->SetValue(static_cast<int32_t>(c), r[c]);
      if (const int32_t code = table->Insert()) throw EzrSqlTableProxyException(code);
    }
  left.rows.clear();
  right.rows.clear();
  std::vector<TzrSqlResultColumn> stored;
  for (int32_t f = 0; f < table->FieldCount(); ++f) {
    const TzrFieldDescriptor& d = *table->Dictionary().Field(f);
    stored.push_back({d.name, d.fieldType, d.units, d.decimals});
  }
  sink.Columns(stored);
  std::vector<Values> rows;
  for (bool ok = table->First(); ok; ok = table->Next()) {
    CheckTimeoutStep();
    Values r;
    for (int32_t c = 0; c < table->FieldCount(); ++c) r.push_back(table->GetValue(c));
    if (e.UnionAll) {
      if (!sink.Row(r)) return;
    } else {
      rows.push_back(std::move(r));
    }
  }
  if (e.UnionAll) return;
  std::stable_sort(rows.begin(), rows.end(), [](const Values& a, const Values& b) { return CompareRows(a, b) < 0; });
  const Values* previous = nullptr;
  for (Values& r : rows) {
    if (previous && CompareRows(*previous, r) == 0) continue;  // a step too
    Values out = r;  // the sink may take the values
    if (!sink.Row(out)) return;
    previous = &r;
  }
}
