// UNION [ALL] and the rows of table expressions.
#include "zrsqlUnion.h"

#include <algorithm>
#include <numeric>

#include "zrsqlFieldDefs.h"
#include "zrsqlTableProxy.h"
#include "zrsrServerCursor.h"
#include "zrsrTimeoutHandling.h"

namespace {

[[noreturn]] void NotAvailable(const std::string& what) {
  throw EzrSqlException(zrecCapabilityNotSupported, "Error in statement: " + what + " is not available");
}

using Row = std::vector<TzrSqlVariant>;

// One side of a set operation: a query specification, possibly in
// parentheses, or a nested table expression.
void TermIntoSink(TzrSqlNonJoinTableTerm& term, TzrSqlRootNode& st, TzrSqlDatabaseProxy& proxy, TzrSqlRowSink& sink);

void PrimaryIntoSink(TzrSqlNonJoinTablePrimary& p, TzrSqlRootNode& st, TzrSqlDatabaseProxy& proxy,
                     TzrSqlRowSink& sink) {
  if (p.Select) return zrSqlSelectIntoSink(*p.Select, st, proxy, sink);
  if (p.NestedExp && p.NestedExp->Term) return TermIntoSink(*p.NestedExp->Term, st, proxy, sink);
  if (p.Values) NotAvailable("VALUES as a query");
  NotAvailable("TABLE as a query");
}

void TermIntoSink(TzrSqlNonJoinTableTerm& term, TzrSqlRootNode& st, TzrSqlDatabaseProxy& proxy,
                  TzrSqlRowSink& sink) {
  if (!term.Primary) throw EzrSqlError("Internal error: a table term without a query");
  PrimaryIntoSink(*term.Primary, st, proxy, sink);
}

// The left part of a table expression (everything but its UNION term).
void LeftIntoSink(TzrSqlTableExp& e, TzrSqlRootNode& st, TzrSqlDatabaseProxy& proxy, TzrSqlRowSink& sink) {
  if (e.NestedExp) return zrSqlTableExpIntoSink(*e.NestedExp, st, proxy, sink);
  if (e.NonJoinExp && e.NonJoinExp->Term) return TermIntoSink(*e.NonJoinExp->Term, st, proxy, sink);
  if (e.JoinExp) NotAvailable("A join as a table expression");
  throw EzrSqlError("Internal error: a table expression without a query");
}

// A side's columns and all its rows.
struct Side {
  std::vector<TzrSqlResultColumn> columns;
  std::vector<Row> rows;
  bool outer = false;
};

template <class Run>
Side Collect(Run run) {
  Side side;
  TzrSqlRowSink sink;
  sink.Row = [&](const Row& r) {
    side.rows.push_back(r);
    return true;
  };
  run(sink);
  side.columns = std::move(sink.Columns);
  side.outer = sink.OuterReference;
  return side;
}

// Both sides of the UNION, merged into a temporary result table whose
// columns take the combined types. dropRepeats keeps one of each set of
// equal rows.
struct Merged {
  std::unique_ptr<TzrSqlCursor> cursor;
  bool outer = false;
};

// Whether rows a and b are equal in every column (NULL equal to NULL).
bool SameRow(const Row& a, const Row& b) {
  for (size_t i = 0; i < a.size(); ++i)
    if (zrSqlCompareGeneral(a[i], b[i]) != 0) return false;
  return true;
}

// The rows in the order of their values, column by column.
void SortRows(std::vector<Row>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    for (size_t i = 0; i < a.size(); ++i)
      if (const int c = zrSqlCompareGeneral(a[i], b[i])) return c < 0;
    return false;
  });
}

Merged MergeSides(TzrSqlTableExp& e, TzrSqlRootNode& st, TzrSqlDatabaseProxy& proxy) {
  Side left = Collect([&](TzrSqlRowSink& s) { LeftIntoSink(e, st, proxy, s); });
  Side right = Collect([&](TzrSqlRowSink& s) { TermIntoSink(*e.UnionTerm, st, proxy, s); });
  if (left.columns.size() != right.columns.size())
    zrSqlStatementError("The queries of a UNION have different numbers of columns (" +
                        std::to_string(left.columns.size()) + " vs " + std::to_string(right.columns.size()) + ")");
  TzrSqlFieldDefList defs, other;
  for (const auto& c : left.columns) defs.AddField(c.name, std::string(), c.type, c.size, c.decimals, false);
  for (const auto& c : right.columns) other.AddField(c.name, std::string(), c.type, c.size, c.decimals, false);
  defs.MergeTypes(other);
  TzrServerDataDict dict;
  defs.AddToDictionary(dict, false, false);

  // Every row goes in as stored in the combined types; without ALL the
  // stored rows are read back, and one of each equal set is kept.
  auto fill = [&](const std::vector<Row>& rows) {
    auto cursor = std::make_unique<TzrSqlCursor>(TzrServerCursor::CreateTemporary(proxy.Database(), dict,
                                                                                GetTimeRemaining()));
    auto writer = TzrSqlTableProxy::Wrap(proxy, static_cast<TzrServerCursor*>(cursor->Get()));
    for (const Row& r : rows) {
      writer->InitRecord();
      for (size_t c = 0; c < r.size(); ++c) writer->SetValue(static_cast<int32_t>(c), r[c]);
      if (const int32_t code = writer->Insert()) throw EzrSqlTableProxyException(code);
    }
    return cursor;
  };
  std::vector<Row> all = std::move(left.rows);
  all.insert(all.end(), std::make_move_iterator(right.rows.begin()), std::make_move_iterator(right.rows.end()));
  Merged m;
  m.outer = left.outer || right.outer;
  m.cursor = fill(all);
  if (!e.UnionAll) {
    std::vector<Row> stored;
    {
      auto reader = TzrSqlTableProxy::Wrap(proxy, static_cast<TzrServerCursor*>(m.cursor->Get()));
      for (bool ok = reader->First(); ok; ok = reader->Next()) {
        Row r;
        for (int32_t c = 0; c < reader->FieldCount(); ++c) r.push_back(reader->GetValue(c));
        stored.push_back(std::move(r));
      }
    }
    SortRows(stored);
    std::vector<Row> kept;
    for (Row& r : stored)
      if (kept.empty() || !SameRow(kept.back(), r)) kept.push_back(std::move(r));
    m.cursor = fill(kept);
  }
  static_cast<TzrServerCursor*>(m.cursor->Get())->SetToBeginInternal();
  return m;
}

const TzrSqlTableExp* AsTableExp(const TzrSqlRootNode& st) { return dynamic_cast<const TzrSqlTableExp*>(&st); }

}  // namespace

bool zrSqlIsSetOperation(const TzrSqlRootNode& st) {
  const TzrSqlTableExp* e = AsTableExp(st);
  return e && e->UnionTerm;
}

int32_t zrSqlExecuteUnion(TzrSqlTableExp& e, TzrSqlDatabaseProxy& proxy, std::unique_ptr<TzrSqlCursor>& result,
                          int32_t&) {
  result = MergeSides(e, e, proxy).cursor;
  return 0;
}

void zrSqlTableExpIntoSink(TzrSqlTableExp& e, TzrSqlRootNode& st, TzrSqlDatabaseProxy& proxy, TzrSqlRowSink& sink) {
  if (!e.UnionTerm) return LeftIntoSink(e, st, proxy, sink);
  Merged m = MergeSides(e, st, proxy);
  sink.OuterReference = sink.OuterReference || m.outer;
  auto reader = TzrSqlTableProxy::Wrap(proxy, static_cast<TzrServerCursor*>(m.cursor->Get()));
  for (int32_t c = 0; c < reader->FieldCount(); ++c) {
    const TzrFieldDescriptor& d = *reader->Dictionary().Field(c);
    sink.Columns.push_back({d.name, d.fieldType, d.units, d.decimals});
  }
  if (!sink.Row) return;
  for (bool ok = reader->First(); ok; ok = reader->Next()) {
    Row r;
    for (int32_t c = 0; c < reader->FieldCount(); ++c) r.push_back(reader->GetValue(c));
    if (!sink.Row(r)) break;
  }
}
