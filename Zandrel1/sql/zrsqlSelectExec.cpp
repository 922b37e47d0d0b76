// SELECT over one table into a temporary result table.
#include "zrsqlSelectExec.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "zrsqlBlock.h"
#include "zrsqlExprEval.h"
#include "zrsqlNames.h"
#include "zrsqlSubQuery.h"
#include "zrsqlSystemTables.h"
#include "zrsqlTableKeys.h"
#include "zrsqlTableProxy.h"
#include "zrsqlUnion.h"
#include "zrsrServerCursor.h"
#include "zrsrTimeoutHandling.h"

TzrSqlCursor::~TzrSqlCursor() { FreeServerObject(cursor_); }

namespace {

[[noreturn]] void NotAvailable(const std::string& what) {
  throw EzrSqlException(zrecCapabilityNotSupported, "Error in statement: " + what + " is not available");
}

// The SELECT of a plain table expression; none for anything else.
TzrSqlSELECT* PlainSelect(const TzrSqlRootNode& st) {
  auto* exp = dynamic_cast<const TzrSqlTableExp*>(&st);
  if (!exp || exp->JoinExp || exp->NestedExp || exp->UnionTerm || !exp->NonJoinExp || !exp->NonJoinExp->Term ||
      !exp->NonJoinExp->Term->Primary)
    return nullptr;
  return exp->NonJoinExp->Term->Primary->Select.get();
}

class RowContext final : public TzrSqlEvalContext {
 public:
  RowContext(TzrSqlDatabaseProxy& proxy, TzrSqlRootNode& statement) : proxy_(proxy), subs_(proxy, statement) {}
  void FieldValue(TzrSqlFieldRef& ref, TzrSqlVariant& value) override {
    auto* f = dynamic_cast<TzrSqlTableFieldProxy*>(ref.GetResolvedField());
    if (!f) zrSqlUnknownColumn(ref.TableName, ref.FieldName);
    value = f->Table().GetValue(f->FieldNumber());
  }
  const std::vector<TzrSqlVariant>& SubQueryColumn(TzrSqlSELECT& q) override { return subs_.Column(q); }
  bool SubQueryRows(TzrSqlSELECT& q, const std::function<bool(const TzrSqlVariant&)>& each) override {
    return subs_.Rows(q, each);
  }
  bool SubQueryHasRows(TzrSqlSELECT& q) override { return subs_.HasRows(q); }
  TzrSqlTruth SubQueryContains(TzrSqlSELECT& q, const TzrSqlVariant& x) override {
    return subs_.Contains(q, x, [&] { return TzrSqlEvalContext::SubQueryContains(q, x); });
  }
  void SubQueryScalar(TzrSqlSELECT& q, TzrSqlVariant& value) override { subs_.Scalar(q, value); }
  bool TableExpressionIsUnique(TzrSqlTableExp& e) override { return subs_.IsUnique(e); }
  std::string SessionUserName() override { return proxy_.GetUserName(); }
  void LastIdentity(TzrSqlVariant& value) override { value = proxy_.GetLastIdentity(); }

 private:
  TzrSqlDatabaseProxy& proxy_;
  TzrSqlSubQueries subs_;
};

// Ends a sink's query early.
struct StopRows {};

struct OutColumn {
  std::string name;
  TzrFieldType type = zrtInt32;
  int32_t size = 0, decimals = 0;
  TzrSqlSimpleExpression* expression = nullptr;  // none for a table column
  int32_t field = -1;                            // the table column of a star
};

// Texts and byte arrays keep a size; 0 means the widest short string.
int32_t UnitsFor(TzrFieldType t, int32_t size) {
  if (t == zrtShortString || t == zrtNullString || t == zrtWideString || t == zrtByteArray)
    return size > 0 ? size : 255;
  return size;
}

}  // namespace

bool zrSqlIsQueryStatement(const TzrSqlRootNode& st) { return dynamic_cast<const TzrSqlTableExp*>(&st) != nullptr; }

namespace {

// SELECT ... INTO: a new base table with the result's columns and rows.
void CopyInto(const std::string& name, TzrSqlDatabaseProxy& proxy, TzrServerDataDict& dict,
              TzrSqlTableProxy& source) {
  const TzrSqlTableNameClass kind = TzrSqlDatabaseProxy::ClassOfName(name);
  if (kind == TzrSqlTableNameClass::System) NotAvailable("INTO \"" + name + "\"");
  if (kind == TzrSqlTableNameClass::Temporary) proxy.DropTable(name);  // a "#" table is replaced
  proxy.CreateTableFromDictionary(name, dict);  // a base table: 13060 when it exists, never replaced
  try {
    auto target = TzrSqlTableProxy::Open(proxy, name, 2);
    if (!target) throw EzrSqlError("Internal error: the new table \"" + name + "\" cannot be opened");
    if (const int32_t code = proxy.StartTransaction(false)) throw EzrSqlDatabaseProxyException(code);
    try {
      for (bool ok = source.First(); ok; ok = source.Next()) {
        target->InitRecord();
        for (int32_t c = 0; c < source.FieldCount(); ++c) target->SetValue(c, source.GetValue(c));
        if (const int32_t code = target->Insert()) throw EzrSqlTableProxyException(code);
      }
      proxy.Commit();
    } catch (...) {
      try {
        proxy.Rollback();
      } catch (...) {
      }
      throw;
    }
  } catch (...) {
    try {
      proxy.DropTable(name);  // the half-built table goes
    } catch (...) {
    }
    throw;
  }
}

}  // namespace

namespace {
int32_t RunSelect(TzrSqlSELECT* sel, TzrSqlRootNode& st, TzrSqlDatabaseProxy& proxy,
                  std::unique_ptr<TzrSqlCursor>* result, int32_t& recordsRead, int32_t* rowsAffected,
                  TzrSqlRowSink* sink);
}  // namespace

int32_t zrSqlExecuteQuery(TzrSqlRootNode& st, TzrSqlDatabaseProxy& proxy, std::unique_ptr<TzrSqlCursor>& result,
                          int32_t& recordsRead, int32_t* rowsAffected) {
  if (zrSqlIsSetOperation(st)) return zrSqlExecuteUnion(static_cast<TzrSqlTableExp&>(st), proxy, result, recordsRead);
  return RunSelect(PlainSelect(st), st, proxy, &result, recordsRead, rowsAffected, nullptr);
}

void zrSqlSelectIntoSink(TzrSqlSELECT& query, TzrSqlRootNode& st, TzrSqlDatabaseProxy& proxy, TzrSqlRowSink& sink) {
  int32_t recordsRead = 0;
  RunSelect(&query, st, proxy, nullptr, recordsRead, nullptr, &sink);
}

namespace {
// The query into a result table (result) or row by row into sink.
int32_t RunSelect(TzrSqlSELECT* sel, TzrSqlRootNode& st, TzrSqlDatabaseProxy& proxy,
                  std::unique_ptr<TzrSqlCursor>* result, int32_t& recordsRead, int32_t* rowsAffected,
                  TzrSqlRowSink* sink) {
  if (!sel) NotAvailable("This query form");
  if (sel->GroupColumns && sel->GroupColumns->Count() > 0) NotAvailable("GROUP BY");
  if (sel->HavingCond) NotAvailable("HAVING");
  if (!sel->TableRefList || sel->TableRefList->Count() != 1) NotAvailable("A query over several tables");
  TzrSqlTableRef& ref = *(*sel->TableRefList)[0];
  if (ref.TableName.empty()) NotAvailable("A derived table");
  const TzrSqlTableNameClass kind = TzrSqlDatabaseProxy::ClassOfName(ref.TableName);
  auto table = kind == TzrSqlTableNameClass::System ? zrSqlOpenSystemTable(proxy, ref.TableName, ref.Alias)
                                                    : TzrSqlTableProxy::Open(proxy, ref.TableName, 0, ref.Alias);
  if (!table) zrSqlUnableToOpenTable(ref.TableName);

  // Field references resolve to the table's columns while the query runs.
  auto clear = [&] {
    sel->EnumNodes(true, [](TzrSqlNode& n) {
      if (auto* r = dynamic_cast<TzrSqlFieldRef*>(&n)) r->ClearResolved();
    });
  };
  clear();
  TzrSqlBlock* block = st.GetBlock();
  TzrSqlTableProxy* t = table.get();
  // A name this query's table does not have resolves through the enclosing
  // query, when there is one (a correlated sub-query).
  TzrSqlBlock::FieldResolver outer = block ? block->GetFieldResolver() : nullptr;
  bool* outerUsed = sink ? &sink->OuterReference : nullptr;
  if (block)
    block->SetFieldResolver([t, outer, outerUsed](const std::string& q, const std::string& field) -> TzrSqlFieldProxy* {
      const bool ours = q.empty() || t->Answers(q);
      const int32_t i = ours ? t->FieldByName(field) : -1;
      if (i >= 0) return t->FieldProxy(i);
      if (outer && (!ours || q.empty())) {
        TzrSqlFieldProxy* f = outer(q, field);
        if (f && outerUsed) *outerUsed = true;
        return f;
      }
      if (q.empty()) zrSqlUnknownColumn(field);
      zrSqlUnknownColumn(q, field);
    });
  struct ScopeEnd {
    std::function<void()> f;
    ~ScopeEnd() { f(); }
  } end{[&] {
    clear();
    if (block) block->SetFieldResolver(outer);
  }};

  // The result columns; a star stands for every column of the table.
  std::vector<OutColumn> columns;
  for (int i = 0; i < sel->SelectionList->Count(); ++i) {
    TzrSqlSelection& item = *(*sel->SelectionList)[i];
    TzrSqlFac* lone = item.Expression ? item.Expression->LoneFactor() : nullptr;
    auto* colFac = dynamic_cast<TzrSqlFacColumn*>(lone);
    if (colFac && colFac->Ref() && colFac->Ref()->FieldName.empty() && !colFac->Negated) {
      const std::string& q = colFac->Ref()->TableName;
      if (!q.empty() && !table->Answers(q)) zrSqlUnknownColumn(q, "*");
      for (int32_t f = 0; f < table->FieldCount(); ++f) {
        const TzrFieldDescriptor& d = *table->Dictionary().Field(f);
        columns.push_back({d.name, d.fieldType, d.units, d.decimals, nullptr, f});
      }
      continue;
    }
    if (!item.Expression) zrSqlStatementError("Select item without an expression");
    if (item.Expression->GetAggregateKind() == 0) NotAvailable("An aggregate");
    OutColumn c;
    c.expression = item.Expression.get();
    c.name = item.AliasColumn ? item.AliasColumn->Name : item.Expression->ColumnTitle(false);
    c.type = item.Expression->GetFieldType();
    c.size = item.Expression->GetSize();
    c.decimals = item.Expression->GetDecimals();
    columns.push_back(c);
  }
  // Names are unique in a result table: a repeated name gets "_1", "_2", ...
  for (size_t i = 0; i < columns.size(); ++i) {
    const std::string base = columns[i].name.empty() ? "EXPR" : columns[i].name;
    std::string name = base;
    for (int n = 1;; ++n) {
      bool taken = false;
      for (size_t j = 0; j < i; ++j) taken = taken || SameTextIgnoringCase(columns[j].name, name);
      if (!taken) break;
      name = base + "_" + std::to_string(n);
    }
    columns[i].name = name;
  }
  if (sink) {
    for (const OutColumn& c : columns) sink->Columns.push_back({c.name, c.type, c.size, c.decimals});
    if (!sink->Row) return 0;  // the columns were all that was asked
  }
  // A sink takes the rows as they come when nothing reorders or drops them.
  const bool streaming = sink && !sel->Distinct && (!sel->OrderList || sel->OrderList->Count() == 0) &&
                         sel->TopText.empty();

  // ORDER BY keys: a result column by position or name, else an expression
  // of the table's columns computed beside the row.
  struct Key {
    int32_t column = -1;
    TzrSqlFieldRef* ref = nullptr;
    bool descending = false;
  };
  std::vector<Key> keys;
  for (int i = 0; sel->OrderList && i < sel->OrderList->Count(); ++i) {
    TzrSqlOrderItem& o = *(*sel->OrderList)[i];
    Key k;
    k.descending = o.Descending;
    if (!o.Column) {
      const int32_t pos = std::atoi(o.Position.c_str());
      if (pos < 1 || pos > static_cast<int32_t>(columns.size()))
        zrSqlStatementError("ORDER BY position " + o.Position + " is out of range");
      k.column = pos - 1;
    } else {
      const std::string& name = o.Column->ColumnName;
      for (size_t c = 0; c < columns.size() && k.column < 0; ++c)
        if (o.Column->TableName.empty() && SameTextIgnoringCase(columns[c].name, name)) k.column = static_cast<int32_t>(c);
      if (k.column < 0) {
        if (!o.Column->TableName.empty() && !table->Answers(o.Column->TableName))
          zrSqlUnknownColumn(o.Column->TableName, name);
        const int32_t f = table->FieldByName(name);
        if (f < 0) zrSqlUnknownColumn(name);
        k.column = -2 - f;  // a table column outside the result
      }
    }
    keys.push_back(k);
  }

  // The rows, each with its hidden key values.
  RowContext ctx(proxy, st);
  struct Row {
    std::vector<TzrSqlVariant> values, hidden;
  };
  std::vector<Row> rows;
  auto visit = [&] {
    ++recordsRead;
    if ((recordsRead % 1000) == 0) CheckTimeout();
    if (sel->WhereCond && !sel->WhereCond->Accepts(ctx)) return;
    Row row;
    for (const OutColumn& c : columns) {
      TzrSqlVariant v;
      if (c.expression) zrSqlComputeExpression(*c.expression, ctx, v);
      else v = table->GetValue(c.field);
      row.values.push_back(std::move(v));
    }
    if (streaming) {
      if (!sink->Row(row.values)) throw StopRows{};
      return;
    }
    for (const Key& k : keys)
      row.hidden.push_back(k.column <= -2 ? table->GetValue(-2 - k.column) : TzrSqlVariant());
    rows.push_back(std::move(row));
  };
  // Through a key range where the condition offers one ("#I", on by
  // default), else the whole table.
  TzrSqlTrace trace;
  trace.On = block && block->Logging();
  bool keyed = false;
  try {
    keyed = kind != TzrSqlTableNameClass::System && st.IndexFlag() &&
            zrSqlScanThroughKeys(*table, sel->WhereCond.get(), ctx, visit, trace);
  } catch (const StopRows&) {
    keyed = true;  // the sink has what it needs
  } catch (...) {
    for (const std::string& line : trace.Lines) block->Log(line);
    throw;
  }
  for (const std::string& line : trace.Lines) block->Log(line);
  if (!keyed) try {
      for (bool ok = table->First(); ok; ok = table->Next()) visit();
    } catch (const StopRows&) {
    }
  if (streaming) return 0;

  auto same = [](const std::vector<TzrSqlVariant>& a, const std::vector<TzrSqlVariant>& b) {
    for (size_t i = 0; i < a.size(); ++i)
      if (zrSqlCompareGeneral(a[i], b[i]) != 0) return false;
    return true;
  };
  if (sel->Distinct) {
    // Every column takes part, however many there are.
    std::vector<Row> kept;
    for (Row& r : rows) {
      bool dup = false;
      for (const Row& k : kept) dup = dup || same(k.values, r.values);
      if (!dup) kept.push_back(std::move(r));
    }
    rows = std::move(kept);
  }
  if (!keys.empty()) {
    std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
      for (size_t i = 0; i < keys.size(); ++i) {
        const Key& k = keys[i];
        const TzrSqlVariant& x = k.column >= 0 ? a.values[static_cast<size_t>(k.column)] : a.hidden[i];
        const TzrSqlVariant& y = k.column >= 0 ? b.values[static_cast<size_t>(k.column)] : b.hidden[i];
        const int c = zrSqlCompareGeneral(x, y);
        if (c != 0) return k.descending ? c > 0 : c < 0;
      }
      return false;
    });
  }
  if (!sel->TopText.empty()) {
    const double n = std::atof(sel->TopText.c_str());
    double keep = sel->TopPercent ? std::ceil(static_cast<double>(rows.size()) * n / 100.0) : n;
    keep = std::max(0.0, keep);
    if (keep < static_cast<double>(rows.size())) rows.resize(static_cast<size_t>(keep));
  }

  if (sink) {
    for (const Row& r : rows)
      if (!sink->Row(r.values)) break;
    return 0;
  }

  // The result table.
  TzrServerDataDict dict;
  for (const OutColumn& c : columns)
    dict.AddField(c.name, std::string(), c.type, UnitsFor(c.type, c.size), c.decimals, false);
  TzrServerCursor* cursor = TzrServerCursor::CreateTemporary(proxy.Database(), dict, GetTimeRemaining());
  auto out = std::make_unique<TzrSqlCursor>(cursor);
  auto writer = TzrSqlTableProxy::Wrap(proxy, cursor);
  for (const Row& r : rows) {
    writer->InitRecord();
    for (size_t c = 0; c < r.values.size(); ++c) writer->SetValue(static_cast<int32_t>(c), r.values[c]);
    if (const int32_t code = writer->Insert()) throw EzrSqlTableProxyException(code);
  }
  if (!sel->IntoName.empty()) {
    table.reset();  // the rows are read: INTO may replace the table it read from
    CopyInto(sel->IntoName, proxy, dict, *writer);
    if (rowsAffected) *rowsAffected = static_cast<int32_t>(rows.size());
    return 0;  // no cursor: the rows are in the new table
  }
  writer.reset();
  cursor->SetToBeginInternal();
  *result = std::move(out);
  return 0;
}
}  // namespace

// --- Cursor handles --------------------------------------------------------------------------

namespace {
std::mutex g_handleLock;
std::map<uint32_t, TzrAbstractCursor*> g_handles;  // GUARDED_BY(g_handleLock)
uint32_t g_nextHandle = 1;                          // GUARDED_BY(g_handleLock)
}  // namespace

uint32_t zrSqlCursorHandle(TzrAbstractCursor* cursor) {
  std::lock_guard<std::mutex> guard(g_handleLock);
  for (const auto& [h, c] : g_handles)
    if (c == cursor) return h;
  while (g_nextHandle == 0 || g_handles.count(g_nextHandle)) ++g_nextHandle;
  const uint32_t h = g_nextHandle++;
  g_handles[h] = cursor;
  return h;
}

TzrAbstractCursor* zrSqlCursorFromHandle(uint32_t handle) {
  std::lock_guard<std::mutex> guard(g_handleLock);
  const auto it = g_handles.find(handle);
  return it == g_handles.end() ? nullptr : it->second;
}

void zrSqlForgetCursorHandle(uint32_t handle) {
  std::lock_guard<std::mutex> guard(g_handleLock);
  g_handles.erase(handle);
}
