// Queries into temporary result tables, and the cursor handle table.
#include "zrsqlSelectExec.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

#include "zrsqlQueryRunner.h"
#include "zrsqlTableProxy.h"
#include "zrsrRecordBatch.h"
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

// The statement's result: a temporary table on a server cursor. Without BLOB
// columns the rows go in batches, each stored under one transaction level
// instead of one level per row; Flush stores the last one.
class ResultSink final : public TzrSqlRowSink {
 public:
  explicit ResultSink(TzrSqlDatabaseProxy& proxy) : proxy_(proxy) {}
  void Columns(const std::vector<TzrSqlResultColumn>& columns) override {
    auto dict = std::make_unique<TzrServerDataDict>();
    for (const TzrSqlResultColumn& c : columns)
      dict->AddField(c.Name, std::string(), c.Type, UnitsFor(c.Type, c.Size), c.Decimals, false);
    cursor = TzrServerCursor::CreateTemporary(proxy_.Database(), std::move(dict), GetTimeRemaining());
    out = std::make_unique<TzrSqlCursor>(cursor);
    writer = TzrSqlTableProxy::Wrap(proxy_, cursor);
    batching_ = !cursor->GetDictionary()->HasBlobFields(nullptr);
    length_ = cursor->GetDictionary()->GetRecordLength();
    Restart();
  }
  bool Row(std::vector<TzrSqlVariant>& values) override {
    writer->InitRecord();
    for (size_t c = 0; c < values.size(); ++c) writer->SetValue(static_cast<int32_t>(c), values[c]);
    if (!batching_) {
      if (const int32_t code = writer->Insert()) throw EzrSqlTableProxyException(code);
    } else {
      Append32(length_);
      batch_.insert(batch_.end(), writer->Record(), writer->Record() + length_);
      if (++pending_ == kBatchRows) Flush();
    }
    ++rows;
    return true;
  }
  // Stores the rows still held; the table then holds every row.
  void Flush() {
    if (pending_ == 0) return;
    std::memcpy(batch_.data() + 4, &pending_, sizeof pending_);
    const int32_t code = cursor->RecordInsertBatchInternal(batch_);
    Restart();
    if (code) throw EzrSqlTableProxyException(code);
  }
  TzrServerCursor* cursor = nullptr;
  std::unique_ptr<TzrSqlCursor> out;
  std::unique_ptr<TzrSqlTableProxy> writer;
  int32_t rows = 0;

 private:
  static constexpr int32_t kBatchRows = 256;
  void Restart() {
    batch_.assign(kzrBatchHeaderSize, 0);
    pending_ = 0;
  }
  void Append32(int32_t v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    batch_.insert(batch_.end(), p, p + sizeof v);
  }
  TzrSqlDatabaseProxy& proxy_;
  bool batching_ = false;
  int32_t length_ = 0;          // of a result record, in bytes
  std::vector<uint8_t> batch_;  // a record batch stream (see zrsrRecordBatch.h)
  int32_t pending_ = 0;         // rows in batch_
};

}  // namespace

bool zrSqlIsQueryStatement(const TzrSqlRootNode& st) { return dynamic_cast<const TzrSqlTableExp*>(&st) != nullptr; }

namespace {

// SELECT ... INTO: a new table with the result's columns and rows. A "#"
// table is replaced; a base table that exists is refused (13060) and kept; a
// failed copy removes the new table.
void CopyInto(const std::string& name, TzrSqlTableProxy& source) {
  if (TzrSqlDatabaseProxy::ClassOfName(name) == TzrSqlTableNameClass::System) NotAvailable("INTO \"" + name + "\"");
  source.SaveAs(name, true);
}

}  // namespace

int32_t zrSqlExecuteQuery(TzrSqlRootNode& st, TzrSqlDatabaseProxy& proxy, std::unique_ptr<TzrSqlCursor>& result,
                          int32_t& recordsRead, int32_t* rowsAffected) {
  auto* exp = dynamic_cast<TzrSqlTableExp*>(&st);
  if (!exp) NotAvailable("This query form");
  ResultSink sink(proxy);
  zrSqlRunTableExp(*exp, proxy, nullptr, sink, recordsRead);
  if (!sink.cursor) throw EzrSqlError("Internal error: a query without result columns");
  sink.Flush();
  TzrSqlSELECT* sel = PlainSelect(st);
  if (sel && !sel->IntoName.empty()) {
    // The tables the query read are closed: INTO may replace one of them.
    CopyInto(sel->IntoName, *sink.writer);
    if (rowsAffected) *rowsAffected = sink.rows;
    return 0;  // no cursor: the rows are in the new table
  }
  sink.writer.reset();
  sink.cursor->SetToBeginInternal();
  result = std::move(sink.out);
  return 0;
}
