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

[[noreturn]] void SelectNotAvailable(const std::string& what) {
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
int32_t SelectUnitsFor(TzrFieldType t, int32_t size) {
  if (t == zrtShortString || t == zrtNullString || t == zrtWideString || t == zrtByteArray)
    return size > 0 ? size : 255;
  return size;
}

// Field types whose stored bytes CopyField gives exactly as a value read
// from the field and stored again would (zrSqlFieldBufferToVariant, then
// zrSqlVariantToFieldBuffer into a field of the same type and length).
bool CopiesExactly(TzrFieldType t) {
  switch (t) {
    case zrtInt8: case zrtInt16: case zrtInt32: case zrtInt64: case zrtByte: case zrtWord16: case zrtWord32:
    case zrtAutoInc: case zrtDouble: case zrtCurrency: case zrtShortString: case zrtNullString:
      return true;
    default:
      return false;
  }
}

// One field's bytes into a zeroed field of the same type and length: texts
// up to their end and no further (the zeros after it stay), the rest as it
// is.
void CopyField(const uint8_t* from, uint8_t* to, int32_t length, TzrFieldType type) {
  const auto room = static_cast<size_t>(std::max(length - 1, 0));
  if (type == zrtShortString) {
    const size_t n = std::min<size_t>(from[0], room);
    to[0] = static_cast<uint8_t>(n);
    std::memcpy(to + 1, from + 1, n);
  } else if (type == zrtNullString) {
    const size_t n =
        std::min(strnlen(reinterpret_cast<const char*>(from), static_cast<size_t>(length)), room);
    std::memcpy(to, from, n);
  } else {
    std::memcpy(to, from, static_cast<size_t>(length));
  }
}

// The statement's result: a temporary table on a server cursor. Without BLOB
// columns the rows go in batches, each stored under one transaction level
// instead of one level per row; Flush stores the last one. When the sink may
// hold them, the rows stay in one batch in memory, which the cursor takes
// (Finish), until they pass the memory bound and go into the table.
class ResultSink final : public TzrSqlRowSink {
 public:
  // mayHold: the rows may stay in memory with the cursor (see HoldRows)
  // rather than go into its table.
  ResultSink(TzrSqlDatabaseProxy& proxy, bool mayHold) : proxy_(proxy), hold_(mayHold) {}
  void Columns(const std::vector<TzrSqlResultColumn>& columns) override {
    auto dict = std::make_unique<TzrServerDataDict>();
    for (const TzrSqlResultColumn& c : columns)
      dict->AddField(c.Name, std::string(), zrSqlResultFieldType(c.Type), SelectUnitsFor(c.Type, c.Size), c.Decimals,
                     false);
    cursor = TzrServerCursor::CreateTemporary(proxy_.Database(), std::move(dict), GetTimeRemaining());
    out = std::make_unique<TzrSqlCursor>(cursor);
    writer = TzrSqlTableProxy::Wrap(proxy_, cursor);
    batching_ = !cursor->GetDictionary()->HasBlobFields(nullptr);
    length_ = cursor->GetDictionary()->GetRecordLength();
    hold_ = hold_ && batching_ && !cursor->HasExtenders();
    holdRows_ = std::max<int32_t>(kBatchRows, static_cast<int32_t>(kHoldBytes / (sizeof length_ + static_cast<size_t>(length_))));
    flagsOffset_ = cursor->GetDictionary()->NullFlagsOffset();
    flagBytes_ = static_cast<size_t>((cursor->GetDictionary()->FieldCount() + 7) / 8);
    Restart();
  }
  bool Row(std::vector<TzrSqlVariant>& values) override {
    writer->InitRecord();
    for (size_t c = 0; c < values.size(); ++c) writer->SetValue(static_cast<int32_t>(c), values[c]);
    return Store();
  }
  bool TakesFieldImages(const std::vector<TzrSqlFieldImage>& fields) override {
    images_.clear();
    if (!batching_) return false;
    const TzrDataDictionary& out = *cursor->GetDictionary();
    if (static_cast<int32_t>(fields.size()) != out.FieldCount()) return false;
    for (size_t c = 0; c < fields.size(); ++c) {
      const TzrFieldDescriptor& from = *fields[c].Dictionary->Field(fields[c].Field);
      const TzrFieldDescriptor& to = *out.Field(static_cast<int32_t>(c));
      // A numbering column's value is stored the same in the plain column
      // that holds it in the result.
      if (zrSqlResultFieldType(from.fieldType) != to.fieldType || from.length != to.length ||
          !CopiesExactly(to.fieldType)) {
        images_.clear();
        return false;
      }
      images_.push_back({fields[c].Dictionary, fields[c].Field, from.offset, to.offset, to.length, to.fieldType});
    }
    return true;
  }
  // Only for a batched result (TakesFieldImages): the row is built in place
  // in the batch.
  // The row is what InitRecord, then per column SetFieldNull and CopyField,
  // would make of it: a zeroed record whose NULL flags start all set, each
  // column that is not NULL copied and its flag cleared.
  bool RowOfRecords(const std::vector<const uint8_t*>& records) override {
    uint8_t* to = NewBatchRow();  // zeroed
    uint8_t* flags = to + flagsOffset_;
    std::memset(flags, 0xFF, flagBytes_);
    for (size_t c = 0; c < images_.size(); ++c) {
      const Image& m = images_[c];
      if (m.dict->FieldNullBit(m.field, records[c])) continue;
      CopyField(records[c] + m.from, to + m.to, m.length, m.type);
      flags[c / 8] = static_cast<uint8_t>(flags[c / 8] & ~(1u << (c % 8)));
    }
    return RowDone();
  }
  // Built in place in the batch as RowOfRecords builds it: a record made by
  // InitRecord (zeros, every NULL flag set), then each column that is not
  // NULL with its flag cleared and its bytes as CopyField writes them.
  bool RowOfFieldBytes(const std::vector<TzrSqlFieldBytes>& columns) override {
    uint8_t* to = NewBatchRow();  // zeroed
    uint8_t* flags = to + flagsOffset_;
    std::memset(flags, 0xFF, flagBytes_);
    for (size_t c = 0; c < images_.size(); ++c) {
      const TzrSqlFieldBytes& v = columns[c];
      if (!v.Data) continue;
      const Image& m = images_[c];
      flags[c / 8] = static_cast<uint8_t>(flags[c / 8] & ~(1u << (c % 8)));
      uint8_t* field = to + m.to;
      if (m.type == zrtShortString || m.type == zrtNullString) {
        const size_t n = std::min<size_t>(v.Size, static_cast<size_t>(std::max(m.length - 1, 0)));
        if (m.type == zrtShortString) *field++ = static_cast<uint8_t>(n);
        std::memcpy(field, v.Data, n);
      } else {
        std::memcpy(field, v.Data, static_cast<size_t>(m.length));
      }
    }
    return RowDone();
  }
  // Stores the rows still in the batch; the table then holds every row.
  // Rows past what may stay in memory go into the table as they come.
  void Flush() {
    hold_ = false;
    if (pending_ == 0) return;
    std::memcpy(batch_.data() + 4, &pending_, sizeof pending_);
    const int32_t code = cursor->RecordInsertBatchInternal(batch_);
    Restart();
    if (code) throw EzrSqlTableProxyException(code);
  }
  // After the last row: the cursor holds the rows when they all stayed in
  // memory, else the rest goes into the table.
  void Finish() {
    if (!hold_) return Flush();
    std::memcpy(batch_.data() + 4, &pending_, sizeof pending_);
    cursor->HoldRows(std::move(batch_));
    batch_.clear();
    pending_ = 0;
  }
  TzrServerCursor* cursor = nullptr;
  std::unique_ptr<TzrSqlCursor> out;
  std::unique_ptr<TzrSqlTableProxy> writer;
  int32_t rows = 0;

 private:
  static constexpr int32_t kBatchRows = 256;
  static constexpr size_t kHoldBytes = 256u << 10;  // of rows a result keeps in memory
  // A column copied from a record: where it lies in both, and its form.
  struct Image {
    const TzrDataDictionary* dict;
    int32_t field;
    int32_t from, to, length;
    TzrFieldType type;
  };
  // The writer's record into the table (or the batch).
  bool Store() {
    if (!batching_) {
      if (const int32_t code = writer->Insert()) throw EzrSqlTableProxyException(code);
    } else {
      std::memcpy(NewBatchRow(), writer->Record(), static_cast<size_t>(length_));
    }
    return RowDone();
  }
  // Room for one more row at the batch's end: its length word, then the
  // record's bytes, which the caller fills.
  uint8_t* NewBatchRow() {
    const size_t at = batch_.size();
    batch_.resize(at + sizeof length_ + static_cast<size_t>(length_));  // zeroed
    std::memcpy(batch_.data() + at, &length_, sizeof length_);
    return batch_.data() + at + sizeof length_;
  }
  // A row stored, or held in the batch, which goes in once full.
  bool RowDone() {
    if (batching_ && ++pending_ == (hold_ ? holdRows_ : kBatchRows)) Flush();
    ++rows;
    return true;
  }
  std::vector<Image> images_;
  // An empty batch, its room for a full one kept.
  void Restart() {
    batch_.reserve(kzrBatchHeaderSize + kBatchRows * (sizeof length_ + static_cast<size_t>(length_)));
    batch_.assign(kzrBatchHeaderSize, 0);
    pending_ = 0;
  }
  TzrSqlDatabaseProxy& proxy_;
  bool hold_ = false;      // the rows stay in memory so far
  int32_t holdRows_ = 0;   // at most this many
  bool batching_ = false;
  int32_t length_ = 0;          // of a result record, in bytes
  int32_t flagsOffset_ = 0;     // of its NULL flags
  size_t flagBytes_ = 0;        // their bytes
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
  if (TzrSqlDatabaseProxy::ClassOfName(name) == TzrSqlTableNameClass::System) SelectNotAvailable("INTO \"" + name + "\"");
  source.SaveAs(name, true);
}

}  // namespace

int32_t zrSqlExecuteQuery(TzrSqlRootNode& st, TzrSqlDatabaseProxy& proxy, std::unique_ptr<TzrSqlCursor>& result,
                          int32_t& recordsRead, int32_t* rowsAffected) {
  auto* exp = dynamic_cast<TzrSqlTableExp*>(&st);
  if (!exp) SelectNotAvailable("This query form");
  TzrSqlSELECT* sel = PlainSelect(st);
  // Rows stay in memory only for a result cursor, and outside a
  // transaction (whose rollback must not reach them when they are stored).
  const bool into = sel && !sel->IntoName.empty();
  ResultSink sink(proxy, !into && !proxy.Database().CurrentTransaction());
  zrSqlRunTableExp(*exp, proxy, nullptr, sink, recordsRead);
  if (!sink.cursor) throw EzrSqlError("Internal error: a query without result columns");
  sink.Finish();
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
