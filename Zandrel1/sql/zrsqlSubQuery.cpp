// Sub-queries: run row by row, kept when uncorrelated, stopped at the row
// that decides.
#include "zrsqlSubQuery.h"

#include <algorithm>

#include "zrsqlBlock.h"
#include "zrsrTimeoutHandling.h"

namespace {

[[noreturn]] void SeveralRows() { zrSqlStatementError("Sub-query returned more than one row"); }
[[noreturn]] void SeveralColumns() { zrSqlStatementError("Single-column sub-query expected"); }

// Hands the first column of each row on; counts the columns.
class FirstColumnSink final : public TzrSqlRowSink {
 public:
  void Columns(const std::vector<TzrSqlResultColumn>& shape) override { columns = static_cast<int32_t>(shape.size()); }
  bool Row(std::vector<TzrSqlVariant>& values) override {
    return each(values.empty() ? TzrSqlVariant::Null() : values.front());
  }
  std::function<bool(const TzrSqlVariant&)> each;
  std::function<bool()> outer;  // whether a column resolved through the enclosing block so far
  int32_t columns = 0;
};

// Keeps every row.
class AllRowsSink final : public TzrSqlRowSink {
 public:
  void Columns(const std::vector<TzrSqlResultColumn>&) override {}
  bool Row(std::vector<TzrSqlVariant>& values) override {
    rows.push_back(values);
    return true;
  }
  std::vector<std::vector<TzrSqlVariant>> rows;
};

// Takes the columns and stops the query before its first row is read.
struct ColumnsTaken {};
class ColumnsSink final : public TzrSqlRowSink {
 public:
  void Columns(const std::vector<TzrSqlResultColumn>& shape) override {
    columns = shape;
    throw ColumnsTaken();
  }
  bool Row(std::vector<TzrSqlVariant>&) override { return false; }
  std::vector<TzrSqlResultColumn> columns;
};

struct GeneralLess {
  bool operator()(const TzrSqlVariant& a, const TzrSqlVariant& b) const { return zrSqlCompareGeneral(a, b) < 0; }
};

}  // namespace

// --- defaults of the evaluation context ------------------------------------------------------

bool TzrSqlEvalContext::SubQueryRows(TzrSqlSELECT& query, const std::function<bool(const TzrSqlVariant&)>& each) {
  for (const TzrSqlVariant& r : SubQueryColumn(query))
    if (!each(r)) return true;
  return false;
}

TzrSqlTruth TzrSqlEvalContext::SubQueryContains(TzrSqlSELECT& query, const TzrSqlVariant& x) {
  // Read up to the first equal row; a NULL x is UNKNOWN at the first row.
  TzrSqlTruth t = TzrSqlTruth::False;
  bool sawNull = false;
  SubQueryRows(query, [&](const TzrSqlVariant& r) {
    if (x.IsNull()) {
      t = TzrSqlTruth::Unknown;
    } else if (r.IsNull()) {
      sawNull = true;
    } else if (zrSqlCompareGeneral(x, r) == 0) {
      t = TzrSqlTruth::True;
    }
    return t == TzrSqlTruth::False;
  });
  return t == TzrSqlTruth::False && sawNull ? TzrSqlTruth::Unknown : t;
}

int32_t TzrSqlEvalContext::SubQueryMatches(TzrSqlSELECT& query, const TzrSqlVariant& x, int32_t limit) {
  int32_t found = 0;
  SubQueryRows(query, [&](const TzrSqlVariant& r) {
    if (!r.IsNull() && zrSqlCompareGeneral(x, r) == 0) ++found;
    return found < limit;
  });
  return found;
}

void TzrSqlEvalContext::SubQueryScalar(TzrSqlSELECT& query, TzrSqlVariant& value) {
  const std::vector<TzrSqlVariant>& rows = SubQueryColumn(query);
  if (rows.size() > 1) SeveralRows();
  value = rows.empty() ? TzrSqlVariant::Null() : rows.front();
}

// --- TzrSqlSubQueries -----------------------------------------------------------------------------

TzrSqlSubQueries::Kept& TzrSqlSubQueries::Prepare(TzrSqlSELECT& query) {
  if (!query.IntoName.empty()) throw EzrSqlError("\"INTO\" cannot be used in this context");
  return kept_[&query];
}

bool TzrSqlSubQueries::Rows(TzrSqlSELECT& query, const std::function<bool(const TzrSqlVariant&)>& each) {
  Kept& k = Prepare(query);
  if (k.ran && !k.correlated) {
    for (const TzrSqlVariant& r : k.column)
      if (!each(r)) return true;
    return false;
  }
  if (k.ready) {
    // Correlated and kept ready: the rows go straight to each.
    bool stopped = false;
    FirstColumnSink sink;
    sink.each = [&](const TzrSqlVariant& value) { return each(value) || !(stopped = true); };
    k.ready->Run(sink, context_.RecordsRead);
    return stopped;
  }
  // Rows are kept until a column turns out to resolve through the enclosing
  // query; from then on (the kept ones first) they go straight to each, and
  // the query stops when each has its answer.
  std::vector<TzrSqlVariant> kept;
  bool stopped = false;
  FirstColumnSink sink;
  sink.each = [&](const TzrSqlVariant& value) {
    if (!sink.outer()) {
      kept.push_back(value);
      return true;
    }
    for (const TzrSqlVariant& r : kept)
      if (!each(r)) return !(stopped = true);
    kept.clear();
    if (!each(value)) return !(stopped = true);
    return true;
  };
  TzrSqlQueryScope& scope = context_.Scope();
  scope.ClearAnsweredNested();
  sink.outer = [&] { return scope.AnsweredNested(); };
  // Making it builds the tables of its joins and derived tables; when that
  // read a row of the enclosing query, they hold this use's answer only.
  auto ready = std::make_unique<TzrSqlKeptSelect>(query, context_.Proxy(), context_.Block(), context_.UseIndexes,
                                                  context_);
  const bool fromReadsOuter = scope.AnsweredNested();
  ready->Run(sink, context_.RecordsRead);
  k.ran = true;
  k.correlated = scope.AnsweredNested();
  k.columns = sink.columns;
  if (k.correlated) {
    if (!fromReadsOuter) k.ready = std::move(ready);
    for (const TzrSqlVariant& r : kept)  // rows before the outer column was first read
      if (!stopped && !each(r)) stopped = true;
    return stopped;
  }
  k.column = std::move(kept);
  for (const TzrSqlVariant& r : k.column)
    if (!each(r)) return true;
  return false;
}

TzrSqlTruth TzrSqlSubQueries::Contains(TzrSqlSELECT& query, const TzrSqlVariant& x,
                                       const std::function<TzrSqlTruth()>& byRows) {
  Kept& k = Prepare(query);
  if (!k.ran || k.correlated) return byRows();  // row by row, up to the deciding row
  Index(k);
  if (k.column.empty()) return TzrSqlTruth::False;
  if (x.IsNull()) return TzrSqlTruth::Unknown;
  const auto it = std::lower_bound(k.sorted.begin(), k.sorted.end(), x, GeneralLess());
  if (it != k.sorted.end() && zrSqlCompareGeneral(*it, x) == 0) return TzrSqlTruth::True;
  return k.hasNull ? TzrSqlTruth::Unknown : TzrSqlTruth::False;
}

int32_t TzrSqlSubQueries::Matches(TzrSqlSELECT& query, const TzrSqlVariant& x, int32_t limit,
                                  const std::function<int32_t()>& byRows) {
  Kept& k = Prepare(query);
  if (!k.ran || k.correlated) return byRows();  // row by row, up to the limit
  Index(k);
  const auto [from, to] = std::equal_range(k.sorted.begin(), k.sorted.end(), x, GeneralLess());
  return static_cast<int32_t>(std::min<std::ptrdiff_t>(to - from, limit));
}

// Kept rows: one sorted copy of the non-NULL values, then a binary search
// per test (the general ordering is the equality IN and MATCH use).
void TzrSqlSubQueries::Index(Kept& k) {
  if (k.indexed) return;
  for (const TzrSqlVariant& r : k.column)
    if (r.IsNull()) k.hasNull = true;
    else k.sorted.push_back(r);
  std::sort(k.sorted.begin(), k.sorted.end(), [](const TzrSqlVariant& a, const TzrSqlVariant& b) {
    CheckTimeoutStep();
    return GeneralLess()(a, b);
  });
  k.indexed = true;
}

const std::vector<TzrSqlVariant>& TzrSqlSubQueries::Column(TzrSqlSELECT& query) {
  scratch_.clear();
  Rows(query, [&](const TzrSqlVariant& r) {
    scratch_.push_back(r);
    return true;
  });
  const Kept& k = kept_[&query];
  return k.correlated ? scratch_ : k.column;
}

bool TzrSqlSubQueries::HasRows(TzrSqlSELECT& query) {
  return Rows(query, [](const TzrSqlVariant&) { return false; });
}

void TzrSqlSubQueries::Scalar(TzrSqlSELECT& query, TzrSqlVariant& value) {
  value = TzrSqlVariant::Null();
  int rows = 0;
  Rows(query, [&](const TzrSqlVariant& r) {
    if (++rows == 1) value = r;
    return rows < 2;  // a second row is the error
  });
  if (kept_[&query].columns > 1) SeveralColumns();
  if (rows > 1) SeveralRows();
}

bool TzrSqlSubQueries::IsUnique(TzrSqlTableExp& expression) {
  AllRowsSink sink;
  zrSqlRunTableExp(expression, context_.Proxy(), &context_, sink, context_.RecordsRead);
  auto& rows = sink.rows;
  auto compare = [](const std::vector<TzrSqlVariant>& a, const std::vector<TzrSqlVariant>& b) {
    CheckTimeoutStep();
    for (size_t i = 0; i < a.size(); ++i)
      if (const int c = zrSqlCompareGeneral(a[i], b[i])) return c;
    return 0;
  };
  std::sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) { return compare(a, b) < 0; });
  for (size_t i = 1; i < rows.size(); ++i)
    if (compare(rows[i - 1], rows[i]) == 0) return false;
  return true;
}

// --- the type of a sub-query used as a value -------------------------------------------------------

const TzrSqlResultColumn& TzrSqlSubQueries::FirstColumn(TzrSqlSELECT& query) {
  Kept& k = Prepare(query);
  if (!k.typed) {
    ColumnsSink sink;
    int32_t read = 0;
    try {
      zrSqlRunSelect(query, context_.Proxy(), context_.Block(), context_.UseIndexes, &context_, sink, read);
    } catch (const ColumnsTaken&) {
    }
    if (sink.columns.empty()) throw EzrSqlError("Internal error: a sub-query without columns");
    k.first = sink.columns.front();
    k.typed = true;
  }
  return k.first;
}

TzrSqlSubQueries& TzrSqlSubQueries::Of(TzrSqlQueryContext& context) {
  if (!context.SubQueries) context.SubQueries = std::make_shared<TzrSqlSubQueries>(context);
  return *context.SubQueries;
}

namespace {
// The first result column of a sub-query used as a value, in the block
// being run; none outside a query (before execution: no type yet).
const TzrSqlResultColumn* FirstColumnHere(TzrSqlSELECT& query) {
  TzrSqlQueryContext* context = TzrSqlQueryContext::Current();
  return context ? &TzrSqlSubQueries::Of(*context).FirstColumn(query) : nullptr;
}
}  // namespace

TzrFieldType TzrSqlSELECT::GetFieldType() {
  const TzrSqlResultColumn* c = FirstColumnHere(*this);
  return c ? c->Type : zrtBlobGraphic;
}

int32_t TzrSqlSELECT::GetSize() {
  const TzrSqlResultColumn* c = FirstColumnHere(*this);
  return c ? c->Size : 0;
}

int32_t TzrSqlSELECT::GetDecimals() {
  const TzrSqlResultColumn* c = FirstColumnHere(*this);
  return c ? c->Decimals : 0;
}
