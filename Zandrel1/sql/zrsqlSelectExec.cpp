// Queries into temporary result tables, and the cursor handle table.
#include "zrsqlSelectExec.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "zrsqlQueryRunner.h"
#include "zrsqlTableProxy.h"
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

// Texts and byte arrays keep a size; 0 means the widest short string.
int32_t UnitsFor(TzrFieldType t, int32_t size) {
  if (t == zrtShortString || t == zrtNullString || t == zrtWideString || t == zrtByteArray)
    return size > 0 ? size : 255;
  return size;
}

// The statement's result: a temporary table on a server cursor.
class ResultSink final : public TzrSqlRowSink {
 public:
  explicit ResultSink(TzrSqlDatabaseProxy& proxy) : proxy_(proxy) {}
  void Columns(const std::vector<TzrSqlResultColumn>& columns) override {
    for (const TzrSqlResultColumn& c : columns)
      dict.AddField(c.Name, std::string(), c.Type, UnitsFor(c.Type, c.Size), c.Decimals, false);
    cursor = TzrServerCursor::CreateTemporary(proxy_.Database(), dict, GetTimeRemaining());
    out = std::make_unique<TzrSqlCursor>(cursor);
    writer = TzrSqlTableProxy::Wrap(proxy_, cursor);
  }
  bool Row(std::vector<TzrSqlVariant>& values) override {
    writer->InitRecord();
    for (size_t c = 0; c < values.size(); ++c) writer->SetValue(static_cast<int32_t>(c), values[c]);
    if (const int32_t code = writer->Insert()) throw EzrSqlTableProxyException(code);
    ++rows;
    return true;
  }
  TzrServerDataDict dict;
  TzrServerCursor* cursor = nullptr;
  std::unique_ptr<TzrSqlCursor> out;
  std::unique_ptr<TzrSqlTableProxy> writer;
  int32_t rows = 0;

 private:
  TzrSqlDatabaseProxy& proxy_;
};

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

int32_t zrSqlExecuteQuery(TzrSqlRootNode& st, TzrSqlDatabaseProxy& proxy, std::unique_ptr<TzrSqlCursor>& result,
                          int32_t& recordsRead, int32_t* rowsAffected) {
  auto* exp = dynamic_cast<TzrSqlTableExp*>(&st);
  if (!exp) NotAvailable("This query form");
  ResultSink sink(proxy);
  zrSqlRunTableExp(*exp, proxy, nullptr, sink, recordsRead);
  if (!sink.cursor) throw EzrSqlError("Internal error: a query without result columns");
  TzrSqlSELECT* sel = PlainSelect(st);
  if (sel && !sel->IntoName.empty()) {
    // The tables the query read are closed: INTO may replace one of them.
    CopyInto(sel->IntoName, proxy, sink.dict, *sink.writer);
    if (rowsAffected) *rowsAffected = sink.rows;
    return 0;  // no cursor: the rows are in the new table
  }
  sink.writer.reset();
  sink.cursor->SetToBeginInternal();
  result = std::move(sink.out);
  return 0;
}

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
