// Grouped SELECT: which queries group, and the grouping that makes their rows.
#include "zrsqlGrouping.h"
#include "zrsrServerCursor.h"

namespace {

// SELECT COUNT(*) FROM one table: its record count, nothing read.
class CountOfTable final : public TzrSqlGrouping {
 public:
  CountOfTable(TzrSqlRowSource& source, size_t keyCount) : source_(source), keyCount_(keyCount) {}
  void AddRow() override {}
  // Finish takes the count from the cursor, so AddRow can stay empty and no row has to be fed in.
  bool NeedsRows() const override { return false; }
  void Finish(std::vector<TzrSqlOutRow>& rows) override {
    int64_t count = 0;
    // A non-zero code throws before the push, so rows is left unchanged on failure.
    if (const int32_t code = source_.Table().Cursor().GetRecordCountInternal(0, count))
      throw EzrSqlTableProxyException(code);
    // One visible value, then keyCount_ default-constructed hidden ones: with two ORDER BY keys
    // the row holds one value and two keys.
    rows.push_back({{TzrSqlVariant::Float(static_cast<double>(count))}, std::vector<TzrSqlVariant>(keyCount_)});
  }

 private:
  // Held by reference into run.Sources, so the run's source must outlive this object.
  TzrSqlRowSource& source_;
  size_t keyCount_;
};

}  // namespace

// Returns null for an ungrouped query; otherwise it also overwrites the result types in
// run.Columns.
std::unique_ptr<TzrSqlGrouping> zrSqlMakeGrouping(TzrSqlSelectRun& run) {
  TzrSqlSELECT& sel = run.Select;
  if (!zrSqlIsGroupedQuery(sel)) return nullptr;
  // A grouped query orders by its output columns only: no table row stands
  // behind a group's row.
  for (size_t i = 0; i < run.Keys.size(); ++i) {
    // Column >= 0 means the key is already tied to an output column; the bounds test keeps a
    // surplus key from indexing past OrderList.
    if (run.Keys[i].Column >= 0 || !sel.OrderList || static_cast<int>(i) >= sel.OrderList->Count()) continue;
    const TzrSqlOrderItem& o = *(*sel.OrderList)[static_cast<int>(i)];
    // The next line dereferences o.Column, so this relies on zrSqlStatementError not returning.
    if (!o.Column) zrSqlStatementError("ORDER BY position " + o.Position + " is out of range");
    if (o.Column->TableName.empty()) zrSqlUnknownColumn(o.Column->ColumnName);
    zrSqlUnknownColumn(o.Column->TableName, o.Column->ColumnName);
  }
  // The size checks guard the [0] accesses below; if either fails, the general grouping table
  // counts the rows instead.
  if (zrSqlIsCountOfTable(sel) && run.Sources.size() == 1 && run.Columns.size() == 1) {
    TzrSqlResultColumn& c = run.Columns[0].Result;
    const TzrSqlGroupedColumn shape = zrSqlCountOfTableColumn(sel);
    c.Type = shape.type;
    c.Size = shape.size;
    c.Decimals = shape.decimals;
    return std::make_unique<CountOfTable>(*run.Sources[0], run.Keys.size());
  }
  auto grouping = std::make_unique<TzrSqlGroupingTable>(sel, run.Context, run.Keys.size());
  const std::vector<TzrSqlGroupedColumn>& columns = grouping->Columns();
  // The loop below indexes run.Columns by the grouping's positions, so both lists must have equal
  // length.
  if (columns.size() != run.Columns.size()) throw EzrSqlError("Internal error: grouped columns do not match the items");
  for (size_t i = 0; i < columns.size(); ++i) {
    run.Columns[i].Result.Type = columns[i].type;
    run.Columns[i].Result.Size = columns[i].size;
    run.Columns[i].Result.Decimals = columns[i].decimals;
  }
  return grouping;
}
