// The grouped path of SELECT: grouping table, group rows, aggregates, HAVING.
#include "zrsqlGrouping.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <numeric>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "zrsqlExprEval.h"
#include "zrsqlNames.h"
#include "zrsrTimeoutHandling.h"

namespace {

std::string TrimmedCopy(std::string s) {
  s.erase(0, s.find_first_not_of(' '));
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// The item's text as messages quote it: its columns as written (a resolved
// column prints its table; it resolves again when next asked).
std::string ItemText(TzrSqlSelection& item) {
  item.EnumNodes(false, [](TzrSqlNode& n) {
    if (auto* r = dynamic_cast<TzrSqlFieldRef*>(&n)) r->ClearResolved();
  });
  return TrimmedCopy(item.EmitSQL());
}

// The plain column an expression is (no sign, no arithmetic); none otherwise.
TzrSqlFieldRef* PlainColumn(TzrSqlSimpleExpression* e) {
  auto* col = dynamic_cast<TzrSqlFacColumn*>(e ? e->LoneFactor() : nullptr);
  if (!col || col->Negated || !col->Ref() || col->Ref()->FieldName.empty()) return nullptr;
  return col->Ref();
}

// An item with an aggregate anywhere in it (in a function's argument, a
// CASE condition) is an aggregate item: it is computed once per group.
bool IsAggregateItem(TzrSqlSelection& item) { return item.Expression && zrSqlHasAggregate(*item.Expression); }

// The field a reference resolves to; none when nothing has it.
TzrSqlFieldProxy* TryResolve(TzrSqlFieldRef& ref) {
  try {
    return ref.GetResolvedField();
  } catch (const std::exception&) {
    ref.ClearResolved();
    return nullptr;
  }
}

// The aggregates of a tree outside its sub-queries, in the order of a walk.
void CollectAggregates(TzrSqlNode& node, std::vector<TzrSqlAggregate*>& out) {
  node.EnumNodes(false, [&](TzrSqlNode& n) {
    if (auto* a = dynamic_cast<TzrSqlAggregate*>(&n)) a->RegisterIn(out);
  });
}

// Reads one cell of the grouping row under the scan.
class CellSource final : public TzrSqlAggregateSource {
 public:
  CellSource(const std::vector<TzrSqlVariant>& cells, const size_t& row, size_t width, size_t cell)
      : cells_(cells), row_(row), width_(width), cell_(cell) {}
  const TzrSqlVariant& CurrentValue() override { return cells_[row_ * width_ + cell_]; }

 private:
  const std::vector<TzrSqlVariant>& cells_;
  const size_t& row_;
  size_t width_, cell_;
};

// The general comparison of values, quicker for two values of the same
// common kind (the grouping sort compares each value many times).
int CompareValues(const TzrSqlVariant& a, const TzrSqlVariant& b) {
  using K = TzrSqlKind;
  if (a.IsInteger() && b.IsInteger()) return a.Int < b.Int ? -1 : a.Int > b.Int ? 1 : 0;
  if (a.Kind == b.Kind) {
    if (a.Kind == K::Double) return a.Real < b.Real ? -1 : a.Real > b.Real ? 1 : 0;
    if (a.Kind == K::String || a.Kind == K::Bytes) {
      const int c = a.Str.compare(b.Str);
      return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
  }
  return zrSqlCompareGeneral(a, b);
}

// The first GROUP BY value of a row as a number that orders as the value
// does, when every row's value is NULL (tag 0), an integer or a Double
// (tag 1) of one family; false otherwise.
struct SortKey {
  uint64_t key;
  uint32_t tag;
  uint32_t row;
};

template <class Compare>
std::vector<size_t> SortedRowsByKey(std::vector<SortKey>& keys, size_t groupCount, Compare& compareGroups) {
  // A stable radix sort, a byte at a time from the lowest: rows of one key
  // keep the order in which they came. NULLs (tag 0) come first.
  std::stable_partition(keys.begin(), keys.end(), [](const SortKey& k) { return k.tag == 0; });
  const auto values = std::find_if(keys.begin(), keys.end(), [](const SortKey& k) { return k.tag != 0; });
  std::vector<SortKey> buffer(static_cast<size_t>(keys.end() - values));
  SortKey* from = keys.data() + (values - keys.begin());  // no element when every value is NULL
  SortKey* to = buffer.data();
  const size_t m = buffer.size();
  bool inBuffer = false;
  for (int shift = 0; shift < 64 && m > 1; shift += 8) {
    size_t counts[257] = {};
    for (size_t i = 0; i < m; ++i) ++counts[((from[i].key >> shift) & 0xFF) + 1];
    if (std::find(std::begin(counts), std::end(counts), m) != std::end(counts)) continue;  // one byte value
    for (int b = 0; b < 256; ++b) counts[b + 1] += counts[b];
    for (size_t i = 0; i < m; ++i) to[counts[(from[i].key >> shift) & 0xFF]++] = from[i];
    std::swap(from, to);
    inBuffer = !inBuffer;
  }
  if (inBuffer) std::copy(buffer.begin(), buffer.end(), values);
  // Further GROUP BY columns order the rows of one first value.
  if (groupCount > 1)
    for (auto run = keys.begin(); run != keys.end();) {
      auto next = std::find_if(run, keys.end(), [&](const SortKey& k) { return k.tag != run->tag || k.key != run->key; });
      std::stable_sort(run, next, [&](const SortKey& a, const SortKey& b) { return compareGroups(a.row, b.row) < 0; });
      run = next;
    }
  std::vector<size_t> order(keys.size());
  for (size_t k = 0; k < keys.size(); ++k) order[k] = keys[k].row;
  return order;
}

// The keys of texts (every first GROUP BY value a String or NULL): each
// text's rank among the distinct texts in byte order, the order in which
// CompareValues puts Strings (equal ranks for equal texts only).
void TextRanks(std::vector<SortKey>& keys, const std::vector<TzrSqlVariant>& cells, size_t width) {
  std::unordered_map<std::string_view, uint64_t> distinct;
  for (SortKey& k : keys)
    if (k.tag != 0) k.key = distinct.try_emplace(cells[k.row * width].Str, distinct.size()).first->second;
  std::vector<std::string_view> texts(distinct.size());
  for (const auto& [text, index] : distinct) texts[index] = text;
  std::vector<uint64_t> rank(texts.size());
  std::vector<uint64_t> byText(texts.size());
  std::iota(byText.begin(), byText.end(), uint64_t{0});
  std::sort(byText.begin(), byText.end(), [&](uint64_t a, uint64_t b) {
    CheckTimeoutStep();
    return texts[a] < texts[b];
  });
  for (size_t r = 0; r < byText.size(); ++r) rank[byText[r]] = r;
  for (SortKey& k : keys)
    if (k.tag != 0) k.key = rank[k.key];
}

}  // namespace

bool zrSqlHasAggregate(TzrSqlNode& node) {
  bool found = false;
  node.EnumNodes(false, [&](TzrSqlNode& n) { found = found || dynamic_cast<TzrSqlAggregate*>(&n) != nullptr; });
  return found;
}

bool zrSqlIsGroupedQuery(TzrSqlSELECT& sel) {
  if ((sel.GroupColumns && sel.GroupColumns->Count() > 0) || sel.HavingCond) return true;
  for (int i = 0; sel.SelectionList && i < sel.SelectionList->Count(); ++i)
    if (IsAggregateItem(*(*sel.SelectionList)[i])) return true;
  return false;
}

bool zrSqlIsCountOfTable(TzrSqlSELECT& sel) {
  if (sel.WhereCond || sel.HavingCond || (sel.GroupColumns && sel.GroupColumns->Count() > 0)) return false;
  if (!sel.TableRefList || sel.TableRefList->Count() != 1 || (*sel.TableRefList)[0]->TableName.empty()) return false;
  if (!sel.SelectionList || sel.SelectionList->Count() != 1) return false;
  TzrSqlSelection& item = *(*sel.SelectionList)[0];
  auto* fac = dynamic_cast<TzrSqlFacAgg*>(item.Expression ? item.Expression->LoneFactor() : nullptr);
  if (!fac || fac->Negated) return false;
  auto* agg = static_cast<TzrSqlAggregate*>(fac->Operand.get());
  return agg->Kind == 0 && !agg->Argument;
}

TzrSqlGroupedColumn zrSqlCountOfTableColumn(TzrSqlSELECT& sel) {
  TzrSqlSelection& item = *(*sel.SelectionList)[0];
  return {item.AliasColumn ? item.AliasColumn->Name : std::string("COUNT(*)"), zrtDouble, 8, 0};
}

// Where the values of one GROUP BY column come from: the select item that
// repeats it, else the column of the FROM tables it names.
struct TzrSqlGroupingTable::GroupSource {
  TzrSqlSimpleExpression* expression = nullptr;
  std::unique_ptr<TzrSqlFieldRef> field;
  TzrSqlFieldRef* plain = nullptr;  // read directly when the values are a plain column's
};

// An output column: a GROUP BY value (group >= 0) or a computed item.
struct TzrSqlGroupingTable::Item {
  int32_t group = -1;
  TzrSqlSimpleExpression* expression = nullptr;
};

// Evaluates the computed items of one group: aggregates give their group's
// result (they are counting), columns read outside aggregates give their
// value in the group's last row, and HAVING reads the output row.
class TzrSqlGroupingTable::GroupContext final : public TzrSqlEvalContext {
 public:
  GroupContext(TzrSqlGroupingTable& g) : g_(g) {}
  void FieldValue(TzrSqlFieldRef& ref, TzrSqlVariant& value) override {
    for (size_t i = 0; i < g_.carried_.size(); ++i)
      if (g_.carried_[i] == &ref) {
        value = lastRow_ ? lastRow_[g_.width_ - g_.carried_.size() + i] : TzrSqlVariant::Null();
        return;
      }
    g_.source_.FieldValue(ref, value);
  }
  const std::vector<TzrSqlVariant>& SubQueryColumn(TzrSqlSELECT& query) override {
    return g_.source_.SubQueryColumn(query);
  }
  bool SubQueryHasRows(TzrSqlSELECT& query) override { return g_.source_.SubQueryHasRows(query); }
  bool SubQueryRows(TzrSqlSELECT& query, const std::function<bool(const TzrSqlVariant&)>& each) override {
    return g_.source_.SubQueryRows(query, each);
  }
  void SubQueryScalar(TzrSqlSELECT& query, TzrSqlVariant& value) override { g_.source_.SubQueryScalar(query, value); }
  TzrSqlTruth SubQueryContains(TzrSqlSELECT& query, const TzrSqlVariant& x) override {
    return g_.source_.SubQueryContains(query, x);
  }
  int32_t SubQueryMatches(TzrSqlSELECT& query, const TzrSqlVariant& x, int32_t limit) override {
    return g_.source_.SubQueryMatches(query, x, limit);
  }
  bool TableExpressionIsUnique(TzrSqlTableExp& e) override { return g_.source_.TableExpressionIsUnique(e); }
  std::string SessionUserName() override { return g_.source_.SessionUserName(); }
  void LastIdentity(TzrSqlVariant& value) override { g_.source_.LastIdentity(value); }
  void SystemRowNumber(TzrSqlVariant& value) override { g_.source_.SystemRowNumber(value); }
  void GroupedColumnValue(TzrSqlSELECT& select, int32_t column, TzrSqlVariant& value) override {
    if (&select != &g_.select_ || !output_ || column < 0 || static_cast<size_t>(column) >= output_->size())
      return g_.source_.GroupedColumnValue(select, column, value);
    value = (*output_)[static_cast<size_t>(column)];
  }

  const TzrSqlVariant* lastRow_ = nullptr;                // the group's last grouping row
  const std::vector<TzrSqlVariant>* output_ = nullptr;  // the output row HAVING tests

 private:
  TzrSqlGroupingTable& g_;
};

TzrSqlGroupingTable::TzrSqlGroupingTable(TzrSqlSELECT& select, TzrSqlEvalContext& source, size_t keyCount)
    : select_(select), source_(source), keyCount_(keyCount) {
  TzrSqlSelectionList& list = *select.SelectionList;
  TzrSqlGroupColumnList* groupList = select.GroupColumns.get();
  const int groupCount = groupList ? groupList->Count() : 0;

  // GROUP BY columns: the first non-aggregate item that repeats the column
  // (its AS name, its text, or the same column of the same table) gives its
  // values; otherwise the column of the FROM tables of that name does.
  std::vector<int32_t> itemOfGroup(static_cast<size_t>(groupCount), -1);
  for (int g = 0; g < groupCount; ++g) {
    TzrSqlGroupColumn& column = *(*groupList)[g];
    auto source = std::make_unique<GroupSource>();
    auto ref = std::make_unique<TzrSqlFieldRef>(&column);
    ref->TableName = column.TableName;
    ref->FieldName = column.ColumnName;
    TzrSqlFieldProxy* field = TryResolve(*ref);
    const std::string text = TrimmedCopy(column.EmitSQL());
    for (int i = 0; i < list.Count() && itemOfGroup[static_cast<size_t>(g)] < 0; ++i) {
      TzrSqlSelection& item = *list[i];
      if (!item.Expression || IsAggregateItem(item)) continue;
      TzrSqlFieldRef* plain = PlainColumn(item.Expression.get());
      const bool byAlias = column.TableName.empty() && item.AliasColumn &&
                           SameTextIgnoringCase(item.AliasColumn->Name, column.ColumnName);
      const bool byText = SameTextIgnoringCase(TrimmedCopy(item.Expression->EmitSQL()), text);
      const bool byField = field && plain && TryResolve(*plain) == field;
      if (byAlias || byText || byField) itemOfGroup[static_cast<size_t>(g)] = i;
    }
    if (itemOfGroup[static_cast<size_t>(g)] >= 0) {
      source->expression = (*list[itemOfGroup[static_cast<size_t>(g)]]).Expression.get();
    } else {
      ref->ClearResolved();
      ref->GetResolvedField();  // raises the unknown column error
      source->field = std::move(ref);
    }
    source->plain = source->expression ? PlainColumn(source->expression) : source->field.get();
    groups_.push_back(std::move(source));
  }

  // The items: GROUP BY values first, then the computed ones.
  bool afterAggregate = false;
  for (int i = 0; i < list.Count(); ++i) {
    TzrSqlSelection& item = *list[i];
    Item out;
    if (IsAggregateItem(item)) {
      afterAggregate = true;
      out.expression = item.Expression.get();
    } else {
      if (afterAggregate)
        zrSqlStatementError("Non-aggregate column \"" + ItemText(item) +
                            "\" must appear before aggregate columns in the selection list.");
      for (int g = 0; g < groupCount && out.group < 0; ++g)
        if (itemOfGroup[static_cast<size_t>(g)] == i) out.group = g;
      // An item may repeat a GROUP BY column that an earlier item fills.
      for (int g = 0; g < groupCount && out.group < 0 && item.Expression; ++g) {
        TzrSqlFieldRef* plain = PlainColumn(item.Expression.get());
        const GroupSource& s = *groups_[static_cast<size_t>(g)];
        TzrSqlFieldProxy* field = s.field ? TryResolve(*s.field) : nullptr;
        if (!field && s.expression) field = PlainColumn(s.expression) ? TryResolve(*PlainColumn(s.expression)) : nullptr;
        if (plain && field && TryResolve(*plain) == field) out.group = g;
      }
      if (out.group < 0) zrSqlStatementError("Non-aggregate column \"" + ItemText(item) + "\" must appear in GROUP BY");
    }
    items_.push_back(out);
    TzrSqlGroupedColumn c;
    c.name = item.AliasColumn ? item.AliasColumn->Name : item.Expression->ColumnTitle(false);
    c.type = item.Expression->GetFieldType();
    c.size = item.Expression->GetSize();
    c.decimals = item.Expression->GetDecimals();
    columns_.push_back(c);
  }

  // Aggregates, and the columns computed items read outside them.
  width_ = groups_.size();
  for (int i = 0; i < list.Count(); ++i) {
    if (items_[static_cast<size_t>(i)].group >= 0) continue;
    TzrSqlSimpleExpression& e = *list[i]->Expression;
    const size_t first = aggregates_.size();
    CollectAggregates(e, aggregates_);
    std::unordered_set<TzrSqlNode*> inside;
    for (size_t a = first; a < aggregates_.size(); ++a)
      aggregates_[a]->EnumNodes(false, [&](TzrSqlNode& n) { inside.insert(&n); });
    e.EnumNodes(false, [&](TzrSqlNode& n) {
      auto* r = dynamic_cast<TzrSqlFieldRef*>(&n);
      if (r && !inside.count(r) && !r->FieldName.empty()) carried_.push_back(r);
    });
  }
  for (TzrSqlAggregate* a : aggregates_) {
    if (a->Argument && !a->CheckArgumentType(a->Argument->GetFieldType()))
      throw EzrSqlError(std::string("The ") + zrSqlAggregateName(a->Kind) + " aggregate function requires a numeric field.");
    aggregateCell_.push_back(a->Argument ? static_cast<int32_t>(width_++) : -1);
    aggregatePlain_.push_back(a->Argument ? PlainColumn(a->Argument.get()) : nullptr);
  }
  width_ += carried_.size();
}

TzrSqlGroupingTable::~TzrSqlGroupingTable() {
  for (TzrSqlAggregate* a : aggregates_) a->StopCounting();
}

void TzrSqlGroupingTable::AddRow() {
  ++rows_;
  if (cells_.size() + width_ > cells_.capacity()) cells_.reserve(std::max<size_t>(1024, cells_.capacity() * 2));
  TzrSqlVariant v;
  for (const auto& g : groups_) {
    if (g->plain)
      source_.FieldValue(*g->plain, v);
    else
      zrSqlComputeExpression(*g->expression, source_, v);
    textBytes_ += zrSqlHeapBytes(v);
    cells_.push_back(std::move(v));
  }
  for (size_t i = 0; i < aggregates_.size(); ++i) {
    TzrSqlAggregate* a = aggregates_[i];
    if (!a->Argument) continue;
    if (aggregatePlain_[i]) source_.FieldValue(*aggregatePlain_[i], v);
    else zrSqlComputeExpression(*a->Argument, source_, v);
    textBytes_ += zrSqlHeapBytes(v);
    cells_.push_back(std::move(v));
  }
  for (TzrSqlFieldRef* r : carried_) {
    source_.FieldValue(*r, v);
    textBytes_ += zrSqlHeapBytes(v);
    cells_.push_back(std::move(v));
  }
}

// The rows in GROUP BY order, those of one group in the order they came.
// The sort runs on compact keys when the first GROUP BY column holds only
// integers, only Doubles or only Strings (and NULLs); otherwise on the values.
template <class Compare>
std::vector<size_t> TzrSqlGroupingTable::SortedRows(size_t n, size_t groupCount, Compare& compareGroups) const {
  std::vector<size_t> order;
  if (groupCount && n <= UINT32_MAX) {
    std::vector<SortKey> keys(n);
    bool ints = true, doubles = true, texts = true;
    for (size_t r = 0; r < n && (ints || doubles || texts); ++r) {
      const TzrSqlVariant& v = cells_[r * width_];
      SortKey& k = keys[r];
      k.row = static_cast<uint32_t>(r);
      k.tag = v.IsNull() ? 0 : 1;
      if (v.IsNull()) {
        k.key = 0;
      } else if (v.IsInteger()) {
        doubles = texts = false;
        k.key = static_cast<uint64_t>(v.Int) ^ (uint64_t{1} << 63);
      } else if (v.Kind == TzrSqlKind::Double) {
        ints = texts = false;
        const double d = v.Real == 0 ? 0.0 : v.Real;  // -0 equals 0
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        k.key = (bits >> 63) ? ~bits : bits | (uint64_t{1} << 63);
      } else if (v.Kind == TzrSqlKind::String) {
        ints = doubles = false;
      } else {
        ints = doubles = texts = false;
      }
    }
    if (texts && !(ints || doubles)) TextRanks(keys, cells_, width_);
    if (ints || doubles || texts) return SortedRowsByKey(keys, groupCount, compareGroups);
  }
  order.resize(n);
  std::iota(order.begin(), order.end(), size_t{0});
  if (groupCount)
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      const int c = compareGroups(a, b);
      return c < 0 || (c == 0 && a < b);
    });
  return order;
}

void TzrSqlGroupingTable::Emit(size_t lastRow, std::vector<TzrSqlOutRow>& out, GroupContext& ctx) {
  const TzrSqlVariant* last = lastRow < rows_ && width_ ? &cells_[lastRow * width_] : nullptr;
  ctx.lastRow_ = last;
  std::vector<TzrSqlVariant> row(items_.size());
  for (size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].group >= 0) row[i] = last ? last[items_[i].group] : TzrSqlVariant::Null();
    else zrSqlComputeExpression(*items_[i].expression, ctx, row[i]);
  }
  if (select_.HavingCond) {
    ctx.output_ = &row;
    const bool keep = select_.HavingCond->Accepts(ctx);
    ctx.output_ = nullptr;
    if (!keep) return;
  }
  out.push_back({std::move(row), std::vector<TzrSqlVariant>(keyCount_)});
}

void TzrSqlGroupingTable::Finish(std::vector<TzrSqlOutRow>& out) {
  const size_t n = rows_;
  const size_t groupCount = groups_.size();
  auto cell = [&](size_t row, size_t c) -> const TzrSqlVariant& { return cells_[row * width_ + c]; };
  auto compareGroups = [&](size_t a, size_t b) {
    CheckTimeoutStep();  // a step of the grouping's sort
    for (size_t g = 0; g < groupCount; ++g)
      if (const int c = CompareValues(cell(a, g), cell(b, g))) return c;
    return 0;
  };
  // Without GROUP BY the rows stay in the order they came: no order is made.
  std::vector<size_t> order;
  if (groupCount) order = SortedRows(n, groupCount, compareGroups);

  if (select_.HavingCond) {
    select_.HavingCond->CheckHaving();
    zrSqlClearConstants(*select_.HavingCond);
  }
  // The aggregates read their cells of the current row through sources
  // made once and kept for later runs (each reads current_).
  if (sources_.empty()) {
    for (size_t a = 0; a < aggregates_.size(); ++a) {
      const int32_t c = aggregateCell_[a];
      sources_.push_back(c < 0 ? nullptr : std::make_unique<CellSource>(cells_, current_, width_, static_cast<size_t>(c)));
    }
  }
  size_t& current = current_;
  current = 0;
  for (size_t a = 0; a < aggregates_.size(); ++a) aggregates_[a]->StartCounting(sources_[a].get());
  struct Stop {
    std::vector<TzrSqlAggregate*>& list;
    ~Stop() {
      for (TzrSqlAggregate* a : list) a->StopCounting();
    }
  } stop{aggregates_};

  // A DISTINCT aggregate's values seen in the current group.
  struct Less {
    bool operator()(const TzrSqlVariant& a, const TzrSqlVariant& b) const { return CompareValues(a, b) < 0; }
  };
  const bool distinct = std::ranges::any_of(aggregates_, [](const TzrSqlAggregate* a) { return a->Distinct; });
  std::vector<std::set<TzrSqlVariant, Less>> seen(distinct ? aggregates_.size() : 0);
  auto startGroup = [&] {
    for (size_t a = 0; a < aggregates_.size(); ++a) {
      aggregates_[a]->ResetCounter();
      if (distinct) seen[a].clear();
    }
  };

  GroupContext ctx(*this);
  startGroup();
  bool open = false;
  size_t previous = 0;
  for (size_t k = 0; k < n; ++k) {
    if ((k + 1) % 1000 == 0) CheckTimeout();  // after every 1000 rows (a clock read)
    current = groupCount ? order[k] : k;
    if (groupCount && open && compareGroups(previous, current) != 0) {
      Emit(previous, out, ctx);
      startGroup();
    }
    open = true;
    for (size_t a = 0; a < aggregates_.size(); ++a) {
      TzrSqlAggregate& agg = *aggregates_[a];
      if (agg.Distinct && aggregateCell_[a] >= 0) {
        const TzrSqlVariant& v = cell(current, static_cast<size_t>(aggregateCell_[a]));
        if (v.IsNull()) continue;
        if (!seen[a].insert(v).second) continue;
      }
      agg.Accumulate();
    }
    previous = current;
  }
  if (open || !groupCount) Emit(open ? previous : n, out, ctx);
}
