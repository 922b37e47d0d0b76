/*
 * Describes each message of the protocol by id, target object and expected request and reply
 * lengths, and converts message contents to bytes and back. Two encodings are used. The packed one
 * lays values end to end with no type marks, so reader and writer must make the same calls in the
 * same order; its reader remembers the first failure, and callers test for it after a run of
 * reads. The tagged one goes through the filer classes, and its read helpers return at the first
 * error. Write and read functions come in pairs, and a change to one side needs the same change on
 * the other.
 */
#include "zrreProtocol.h"

#include <algorithm>
#include <cstring>

#include "zrllByteOrder.h"

namespace {

// Stands in the table for a length that differs from message to message, so no single number can
// be checked against it. Fixed lengths are sums of their fields: TableRename's 516 is one id and
// two names, 4 + 2 * 256.
constexpr int32_t V = kzrVariable;
using T = TzrTarget;

// Request lengths: name fields are 256 bytes, ids int32.
constexpr TzrMessageLayout kLayouts[] = {
    {zrmAliasAdd, "AliasAdd", T::Session, 512, 0},
    {zrmAliasDelete, "AliasDelete", T::Session, 256, 0},
    {zrmAliasModify, "AliasModify", T::Session, 768, 0},
    {zrmAliasGetList, "AliasGetList", T::Session, 0, V},
    {zrmAliasGetPath, "AliasGetPath", T::Session, 256, 256},
    {zrmCloseInactiveFolders, "CloseInactiveFolders", T::Session, 0, 0},
    {zrmCloseInactiveTables, "CloseInactiveTables", T::Session, 0, 0},
    {zrmDatabaseOpen, "DatabaseOpen", T::Session, 518, 4},
    {zrmSessionSetTimeout, "SetTimeout", T::Session, 4, 0},
    {zrmTransactionStart, "TransactionStart", T::Database, 6, 0},
    {zrmTransactionStartWith, "TransactionStartWith", T::Database, V, 0},
    {zrmTransactionCommit, "TransactionCommit", T::Database, 4, 0},
    {zrmTransactionRollback, "TransactionRollback", T::Database, 4, 0},
    {zrmTransactionCorrupted, "TransactionCorrupted", T::Database, 4, 0},
    {zrmTransactionGetLevel, "TransactionGetLevel", T::Database, 4, 4},
    {zrmTableBuild, "TableBuild", T::Database, V, 0},
    {zrmTablePack, "TablePack", T::Database, 260, 4},
    {zrmIndexRebuild, "IndexRebuild", T::Database, 520, 4},
    {zrmTableRestructure, "TableRestructure", T::Database, V, 4},
    {zrmTableAddIndex, "TableAddIndex", T::Database, V, 0},
    {zrmTableDropIndex, "TableDropIndex", T::Database, 520, 0},
    {zrmTableRename, "TableRename", T::Database, 516, 0},
    {zrmTableDelete, "TableDelete", T::Database, 260, 0},
    {zrmTableEmpty, "TableEmpty", T::Database, 260, 0},
    {zrmTableRecover, "TableRecover", T::Database, 260, 0},
    {zrmTableExists, "TableExists", T::Database, 260, 1},
    {zrmTableGetDictionary, "TableGetDictionary", T::Database, 260, V},
    {zrmTableList, "TableList", T::Database, 4, V},
    {zrmTableGetAutoInc, "TableGetAutoInc", T::Database, V, 4},
    {zrmCursorOpen, "CursorOpen", T::Database, V, V},  // 266, or 522 with an index to switch to
    {zrmStatementAlloc, "StatementAlloc", T::Database, 8, 4},
    {zrmExecDirect, "ExecDirect", T::Database, V, V},
    {zrmGetFreeSpace, "GetFreeSpace", T::Database, 4, 8},
    {zrmGetPath, "GetPath", T::Database, 4, V},
    {zrmDatabaseSetTimeout, "SetTimeout", T::Database, 8, 0},
    {zrmDatabaseClose, "close", T::Database, 4, 0},
    {zrmSetToBegin, "SetToBegin", T::Cursor, 4, 0},
    {zrmSetToCursor, "SetToCursor", T::Cursor, 8, 0},
    {zrmSetToEnd, "SetToEnd", T::Cursor, 4, 0},
    {zrmSetToFilterMatch, "SetToFilterMatch", T::Cursor, V, 0},
    {zrmGetBookmark, "GetBookmark", T::Cursor, 8, V},  // exactly the size asked
    {zrmCompareBookmarks, "CompareBookmarks", T::Cursor, V, 1},
    {zrmSetToBookmark, "SetToBookmark", T::Cursor, V, 0},
    {zrmRecordGet, "RecordGet", T::Cursor, 9, V},  // exactly the length asked
    {zrmRecordGetNext, "RecordGetNext", T::Cursor, 9, V},
    {zrmRecordGetPrior, "RecordGetPrior", T::Cursor, 9, V},
    {zrmRecordInsert, "RecordInsert", T::Cursor, V, 0},
    {zrmRecordModify, "RecordModify", T::Cursor, V, 0},
    {zrmRecordDelete, "RecordDelete", T::Cursor, 6, V},
    {zrmRecordIsLocked, "RecordIsLocked", T::Cursor, 5, 1},
    {zrmRecordRelLock, "RecordRelLock", T::Cursor, 5, 0},
    {zrmAutoIncGet, "AutoIncGet", T::Cursor, 4, 4},
    {zrmAutoIncSet, "AutoIncSet", T::Cursor, 8, 0},
    {zrmFilterAdd, "FilterAdd", T::Cursor, V, 4},
    {zrmFilterSetTimeout, "FilterSetTimeout", T::Cursor, 8, 0},
    {zrmFilterActivate, "FilterActivate", T::Cursor, 8, 0},
    {zrmFilterDeactivate, "FilterDeactivate", T::Cursor, 8, 0},
    {zrmFilterRemove, "FilterRemove", T::Cursor, 8, 0},
    {zrmSwitchToIndex, "SwitchToIndex", T::Cursor, 265, 4},
    {zrmGetIndexID, "GetIndexID", T::Cursor, 4, 4},
    {zrmSetToKey, "SetToKey", T::Cursor, V, 0},
    {zrmRecordGetForKey, "RecordGetForKey", T::Cursor, V, V},
    {zrmRangeReset, "RangeReset", T::Cursor, 4, 0},
    {zrmRangeSet, "RangeSet", T::Cursor, V, 0},
    {zrmCompareKeys, "CompareKeys", T::Cursor, V, 1},
    {zrmRecordGetBatch, "RecordGetBatch", T::Cursor, 9, V},
    {zrmRecordInsertBatch, "RecordInsertBatch", T::Cursor, V, 0},
    {zrmCopyRecords, "CopyRecords", T::Cursor, 13, 0},
    {zrmDeleteRecords, "DeleteRecords", T::Cursor, 4, 0},
    {zrmRecordGetBatchLimit, "RecordGetBatch", T::Cursor, 13, V},
    {zrmCopyRecordsEx, "CopyRecordsEx", T::Cursor, 14, 0},
    {zrmBlobCreate, "BlobCreate", T::Cursor, 4, 8},
    {zrmBlobCreateFile, "BlobCreateFile", T::Cursor, 260, 8},
    {zrmBlobDelete, "BlobDelete", T::Cursor, 12, 0},
    {zrmBlobFree, "BlobFree", T::Cursor, 12, 0},
    {zrmBlobRead, "BlobRead", T::Cursor, 20, V},  // int32 n then n bytes
    {zrmBlobWrite, "BlobWrite", T::Cursor, V, 0},
    {zrmBlobTruncate, "BlobTruncate", T::Cursor, 16, 0},
    {zrmBlobGetLength, "BlobGetLength", T::Cursor, 12, 4},
    {zrmStreamGetList, "StreamGetList", T::Cursor, 4, V},
    {zrmStreamWrite, "StreamWrite", T::Cursor, V, 0},
    {zrmStreamRead, "StreamRead", T::Cursor, 260, V},
    {zrmStreamDelete, "StreamDelete", T::Cursor, 260, 0},
    {zrmTableIsLocked, "TableIsLocked", T::Cursor, 5, 1},
    {zrmTableLockAcquire, "TableLockAcquire", T::Cursor, 5, 0},
    {zrmTableLockRelease, "TableLockRelease", T::Cursor, 6, 0},
    {zrmCursorClone, "CursorClone", T::Cursor, V, 8},  // 5, or 261 with an index to switch to
    {zrmGetRecordCount, "GetRecordCount", T::Cursor, 4, 4},
    {zrmGetRecordCountAsync, "GetRecordCountAsync", T::Cursor, V, 4},  // 4 or 5
    {zrmGetRecordCountEx, "GetRecordCountEx", T::Cursor, 5, 4},
    {zrmCursorSetTimeout, "SetTimeout", T::Cursor, 8, 0},
    {zrmCursorClose, "close", T::Cursor, 4, 0},
    {zrmPrepare, "Prepare", T::Statement, V, V},
    {zrmExecute, "Execute", T::Statement, 5, V},
    {zrmSetParams, "SetParams", T::Statement, V, V},
    {zrmStatementSetTimeout, "SetTimeout", T::Statement, 8, 0},
    {zrmStatementClose, "close", T::Statement, 4, 0},
    {zrmTaskGetStatus, "GetStatus", T::Task, 4, 26},
    {zrmTaskCancel, "Cancel", T::Task, 4, 0},
    {zrmTaskClose, "close", T::Task, 4, 0},
};

}  // namespace

// Scans the table in order and returns the first entry with the id. The pointer refers to the
// constant table itself, so it stays valid and must not be freed.
const TzrMessageLayout* zrFindMessageLayout(int32_t messageId) {
  for (const TzrMessageLayout& l : kLayouts)
    if (l.id == messageId) return &l;
  // An id from a peer may match no entry, so callers have to handle null.
  return nullptr;
}

// A view of the table, not a copy. Entries are told apart by id, not by name: "close" and
// "SetTimeout" recur for several targets, and "RecordGetBatch" stands twice for cursors, with
// request lengths 9 and 13.
std::span<const TzrMessageLayout> zrMessageLayouts() { return kLayouts; }

// --- Packed ---------------------------------------------------------------------

TzrPackWriter& TzrPackWriter::Int32(int32_t v) {
  uint8_t b[4];
  zrStore32(b, uint32_t(v));
  m_out.insert(m_out.end(), b, b + 4);
  return *this;
}

// Low byte first whatever the host's byte order: 0x1234 is written as 34 12, which
// TzrPackReader::UInt16 puts together again.
TzrPackWriter& TzrPackWriter::UInt16(uint16_t v) {
  m_out.push_back(uint8_t(v));
  m_out.push_back(uint8_t(v >> 8));
  return *this;
}

TzrPackWriter& TzrPackWriter::Byte(uint8_t v) {
  m_out.push_back(v);
  return *this;
}

TzrPackWriter& TzrPackWriter::Int64(int64_t v) {
  uint8_t b[8];
  zrStore64(b, uint64_t(v));
  m_out.insert(m_out.end(), b, b + 8);
  return *this;
}

// Writes a field of fixed size: a length byte, the text, then zeros up to 256 bytes. "abc" becomes
// 3, the three letters and 252 zeros.
TzrPackWriter& TzrPackWriter::Name(std::string_view text) {
  // A length byte cannot count past 255. Longer text marks the writer failed, yet a full field
  // with the first 255 bytes is still written, so later fields keep their offsets.
  if (text.size() > 255) m_failed = true;
  const size_t at = m_out.size();
  // Growing with zeros first supplies the padding, so no old memory contents reach the peer. It
  // may also move the buffer, which is why the position is kept as an index and data() is taken
  // afterwards.
  m_out.resize(at + 256, 0);
  const size_t n = std::min<size_t>(text.size(), 255);
  m_out[at] = uint8_t(n);
  std::memcpy(m_out.data() + at + 1, text.data(), n);
  return *this;
}

TzrPackWriter& TzrPackWriter::Bytes(const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // With size 0 nothing is touched, so data may be null then.
  if (size) m_out.insert(m_out.end(), p, p + size);
  return *this;
}

// The gate each packed read passes before it touches the data. Failure is sticky: when an Int32
// finds only 3 bytes left, a following Byte fails too, so no later field is read from a wrong
// offset.
bool TzrPackReader::Need(size_t size) {
  // m_pos never passes the end, so the subtraction cannot wrap. Comparing with what is left also
  // avoids m_pos + size, which could overflow for a huge size.
  if (m_failed || m_data.size() - m_pos < size) {
    m_failed = true;
    return false;
  }
  return true;
}

int32_t TzrPackReader::Int32() {
  // A failed read returns 0, the same as a genuine zero; only Ok() tells them apart. The other
  // number reads behave alike.
  if (!Need(4)) return 0;
  const int32_t v = int32_t(zrLoad32(m_data.data() + m_pos));
  m_pos += 4;
  return v;
}

uint16_t TzrPackReader::UInt16() {
  if (!Need(2)) return 0;
  const uint16_t v = uint16_t(m_data[m_pos] | m_data[m_pos + 1] << 8);
  m_pos += 2;
  return v;
}

uint8_t TzrPackReader::Byte() {
  if (!Need(1)) return 0;
  return m_data[m_pos++];
}

int64_t TzrPackReader::Int64() {
  if (!Need(8)) return 0;
  const int64_t v = int64_t(zrLoad64(m_data.data() + m_pos));
  m_pos += 8;
  return v;
}

// Consumes all 256 bytes whatever the text's length, and returns a copy. The length byte is at
// most 255, so the text cannot reach beyond the field. The padding is not checked.
std::string TzrPackReader::Name() {
  if (!Need(256)) return std::string();
  const uint8_t* p = m_data.data() + m_pos;
  m_pos += 256;
  return std::string(reinterpret_cast<const char*>(p + 1), p[0]);
}

// Returns a view into the reader's data without copying, so it is valid only as long as that data.
// Empty on failure, but also for size 0.
std::span<const uint8_t> TzrPackReader::Bytes(size_t size) {
  if (!Need(size)) return {};
  auto out = m_data.subspan(m_pos, size);
  m_pos += size;
  return out;
}

// Takes whatever remains, possibly nothing, and leaves the position at the end. After an earlier
// failure it yields nothing, since the position can no longer be relied on.
std::span<const uint8_t> TzrPackReader::Rest() {
  if (m_failed) return {};
  auto out = m_data.subspan(m_pos);
  m_pos = m_data.size();
  return out;
}

// --- Tagged -------------------------------------------------------------------------

namespace {
// Leads the nine-byte form of an integer. zrReadInt64 chooses the form by this byte alone, so what
// WriteInteger emits must not begin with it.
constexpr uint8_t kTagInt64 = 19;
}

void zrWriteInt64(TzrFilerWriter& writer, int64_t value) {
  // Values that fit 32 bits take the ordinary integer form: 2147483647 goes through WriteInteger,
  // while 2147483648 needs the tag and eight bytes.
  if (value >= INT32_MIN && value <= INT32_MAX) {
    writer.WriteInteger(int32_t(value));
    return;
  }
  uint8_t b[9];
  b[0] = kTagInt64;
  zrStore64(b + 1, uint64_t(value));
  writer.WriteRaw(b, sizeof b);
}

TzrStatus zrReadInt64(TzrFilerReader& reader, int64_t& value) {
  // Peek at the tag through a copy of the reader.
  TzrFilerReader probe = reader;
  // Only the probe moves past the tag. The reader still stands on it, as ReadInteger needs to see
  // it and the nine-byte read below includes it.
  uint8_t tag = 0;
  ZR_RETURN_IF_ERROR(probe.ReadRaw(&tag, 1));
  if (tag != kTagInt64) {
    int32_t v = 0;
    ZR_RETURN_IF_ERROR(reader.ReadInteger(v));
    value = v;
    return TzrStatus::Ok();
  }
  uint8_t b[9];
  ZR_RETURN_IF_ERROR(reader.ReadRaw(b, sizeof b));
  value = int64_t(zrLoad64(b + 1));
  return TzrStatus::Ok();
}

// The byte count is not part of the list, so it must reach the reader some other way;
// zrWriteParamList writes it just before.
void zrWriteRawList(TzrFilerWriter& writer, std::span<const uint8_t> bytes) {
  writer.WriteListBegin();
  writer.WriteRaw(bytes.data(), bytes.size());
  writer.WriteListEnd();
}

TzrStatus zrReadRawList(TzrFilerReader& reader, size_t size, std::vector<uint8_t>& bytes) {
  ZR_RETURN_IF_ERROR(reader.ReadListBegin());
  // Checked before the resize, so a false size cannot cause a large allocation. The extra byte is
  // for the list's end: 10 bytes of content need at least 11 remaining.
  if (reader.Remaining() < size + 1)
    return TzrStatus::Error(zrecInvalidParameter, "raw list runs past the data");
  bytes.resize(size);
  ZR_RETURN_IF_ERROR(reader.ReadRaw(bytes.data(), size));
  return reader.ReadListEnd();
}

void zrWriteStringList(TzrFilerWriter& writer, std::span<const std::string> items) {
  writer.WriteListBegin();
  for (const std::string& s : items) writer.WriteString(s);
  writer.WriteListEnd();
}

// Replaces the contents of items. After an error it holds the strings read up to that point.
TzrStatus zrReadStringList(TzrFilerReader& reader, std::vector<std::string>& items) {
  items.clear();
  ZR_RETURN_IF_ERROR(reader.ReadListBegin());
  for (;;) {
    bool end = false;
    ZR_RETURN_IF_ERROR(reader.EndOfList(end));
    if (end) return TzrStatus::Ok();
    std::string s;
    ZR_RETURN_IF_ERROR(reader.ReadString(s));
    items.push_back(std::move(s));
  }
}

void zrWriteParamList(TzrFilerWriter& writer, std::span<const TzrSqlParamDesc> params) {
  writer.WriteInteger(int32_t(params.size()));
  for (const TzrSqlParamDesc& p : params) {
    writer.WriteString(p.Name);
    writer.WriteInteger(int32_t(p.DataType));
    writer.WriteInteger(int32_t(p.Data.size()));
    // Empty data gets no list at all, only its length 0; zrReadParamList skips the list on the
    // same condition.
    if (!p.Data.empty()) zrWriteRawList(writer, p.Data);
  }
}

TzrStatus zrReadParamList(TzrFilerReader& reader, std::vector<TzrSqlParamDesc>& params) {
  params.clear();
  // The count is bounded before the loop: with 40 bytes remaining after it, 10 parameters are
  // accepted and 11 refused.
  int32_t count = 0;
  ZR_RETURN_IF_ERROR(reader.ReadInteger(count));
  // Each parameter takes at least four bytes: a count beyond that is a lie.
  if (count < 0 || size_t(count) > reader.Remaining() / 4)
    return TzrStatus::Error(zrecInvalidParameter, "parameter count outside the data");
  for (int32_t k = 0; k < count; ++k) {
    TzrSqlParamDesc p;
    int32_t type = 0, length = 0;
    ZR_RETURN_IF_ERROR(reader.ReadString(p.Name));
    ZR_RETURN_IF_ERROR(reader.ReadInteger(type));
    ZR_RETURN_IF_ERROR(reader.ReadInteger(length));
    // Both tests must come before the casts below: a type outside the range would give an unknown
    // enum value, and a negative length would turn into a huge size_t.
    if (type < 0 || type >= kzrFieldTypeCount || length < 0)
      return TzrStatus::Error(zrecInvalidParameter, "bad parameter type or length");
    p.DataType = TzrFieldType(type);
    if (length > 0) ZR_RETURN_IF_ERROR(zrReadRawList(reader, size_t(length), p.Data));
    params.push_back(std::move(p));
  }
  return TzrStatus::Ok();
}

// Writes the stage byte, then one block for each stage reached, at most three, each led by its
// int32 size. Stage 0 is a single byte. Stage 2 with 10 bytes of prepare and empty params is 1 + 4
// + 10 + 4 = 19 bytes: an empty block still writes its size.
void zrWriteExecDirectReply(std::vector<uint8_t>& out, int32_t stage,
                            std::span<const uint8_t> prepare, std::span<const uint8_t> params,
                            std::span<const uint8_t> result) {
  TzrPackWriter w;
  w.Byte(uint8_t(stage));
  const std::span<const uint8_t> blocks[] = {prepare, params, result};
  for (int k = 0; k < 3 && stage >= k + 1; ++k) w.Int32(int32_t(blocks[k].size())).Bytes(blocks[k]);
  out = std::move(w.Data());
}

// Blocks past the stage are left as the caller passed them, not cleared. Outputs are filled along
// the way, so after an error some may already have changed.
TzrStatus zrReadExecDirectReply(std::span<const uint8_t> data, int32_t& stage,
                                std::vector<uint8_t>& prepare, std::vector<uint8_t>& params,
                                std::vector<uint8_t>& result) {
  TzrPackReader r(data);
  stage = r.Byte();
  // Empty data reads as stage 0, so Ok() is needed to refuse it. Stage 4 is accepted and carries
  // the same three blocks as stage 3.
  if (!r.Ok() || stage > 4) return TzrStatus::Error(zrecInvalidParameter, "bad ExecDirect stage");
  std::vector<uint8_t>* blocks[] = {&prepare, &params, &result};
  for (int k = 0; k < 3 && stage >= k + 1; ++k) {
    // A cut-off size reads as 0 and passes the sign test, but the sticky failure makes Bytes fail
    // as well, so the one Ok() test below covers both reads.
    const int32_t n = r.Int32();
    if (n < 0) return TzrStatus::Error(zrecInvalidParameter, "negative ExecDirect block");
    auto bytes = r.Bytes(size_t(n));
    if (!r.Ok()) break;
    // Copied, because bytes only points into data.
    blocks[k]->assign(bytes.begin(), bytes.end());
  }
  if (!r.Done()) return TzrStatus::Error(zrecInvalidParameter, "ExecDirect reply blocks do not fill it");
  return TzrStatus::Ok();
}
