// zrreProtocol: the data of every request and reply of the remote engine.
//
// A request's data begin with the id the server gave the object addressed
// (int32), except for session operations, whose session stands in the packet
// header. Two encodings are used:
//
//   packed   fields laid end to end, little-endian, no padding: int32,
//            int16/uint16, byte, Int64 and 256-byte name fields (one length
//            byte, then the characters; bytes after the text mean nothing);
//   tagged   the tagged values of the definition stream (zrsdDictStream.h):
//            integers take the shortest of tags 2/3/4, 19 for a 64-bit value
//            beyond 32 bits; a raw list is list start, the bytes untagged,
//            list end.
//
// kzrMessageLayouts lists every message id with the exact request length of
// a packed request (or kzrVariable) and the exact length of its reply data
// when the reply is fixed (or kzrVariable). Both sides check against it:
// the server answers 9986 to a request of another length, the client treats
// a reply of another length as a broken peer (15522, connection dropped).
//
// Readers never read past their span; a short or long input is an error
// value, never an assert.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zrsdDictStream.h"
#include "zrsdErrors.h"
#include "zrsdServerEngine.h"

// Message ids (requests and their replies).
enum TzrRemoteMessage : int32_t {
  // Session.
  zrmAliasAdd = 257,
  zrmAliasDelete = 258,
  zrmAliasModify = 259,
  zrmAliasGetList = 260,
  zrmAliasGetPath = 261,
  zrmCloseInactiveFolders = 273,
  zrmCloseInactiveTables = 274,
  zrmDatabaseOpen = 289,
  zrmSessionSetTimeout = 496,
  // Database.
  zrmTransactionStart = 513,
  zrmTransactionStartWith = 514,
  zrmTransactionCommit = 515,
  zrmTransactionRollback = 516,
  zrmTransactionCorrupted = 517,
  zrmTransactionGetLevel = 518,
  zrmTableBuild = 529,
  zrmTablePack = 530,
  zrmIndexRebuild = 531,
  zrmTableRestructure = 532,
  zrmTableAddIndex = 533,
  zrmTableDropIndex = 534,
  zrmTableRename = 535,
  zrmTableDelete = 536,
  zrmTableEmpty = 537,
  zrmTableRecover = 538,
  zrmTableExists = 545,
  zrmTableGetDictionary = 546,
  zrmTableList = 547,
  zrmTableGetAutoInc = 548,
  zrmCursorOpen = 561,
  zrmStatementAlloc = 577,
  zrmExecDirect = 578,
  zrmGetFreeSpace = 593,
  zrmGetPath = 594,
  zrmDatabaseSetTimeout = 752,
  zrmDatabaseClose = 8703,
  // Cursor.
  zrmSetToBegin = 769,
  zrmSetToCursor = 770,
  zrmSetToEnd = 771,
  zrmSetToFilterMatch = 772,
  zrmGetBookmark = 785,
  zrmCompareBookmarks = 786,
  zrmSetToBookmark = 787,
  zrmRecordGet = 801,
  zrmRecordGetNext = 802,
  zrmRecordGetPrior = 803,
  zrmRecordInsert = 817,
  zrmRecordModify = 818,
  zrmRecordDelete = 819,
  zrmRecordIsLocked = 833,
  zrmRecordRelLock = 834,
  zrmAutoIncGet = 849,
  zrmAutoIncSet = 850,
  zrmFilterAdd = 865,
  zrmFilterSetTimeout = 866,
  zrmFilterActivate = 867,
  zrmFilterDeactivate = 868,
  zrmFilterRemove = 869,
  zrmSwitchToIndex = 881,
  zrmGetIndexID = 882,
  zrmSetToKey = 883,
  zrmRecordGetForKey = 884,
  zrmRangeReset = 885,
  zrmRangeSet = 886,
  zrmCompareKeys = 887,
  zrmRecordGetBatch = 897,
  zrmRecordInsertBatch = 898,
  zrmCopyRecords = 899,
  zrmDeleteRecords = 900,
  zrmRecordGetBatchLimit = 901,
  zrmCopyRecordsEx = 902,
  zrmBlobCreate = 913,
  zrmBlobCreateFile = 914,
  zrmBlobDelete = 915,
  zrmBlobFree = 916,
  zrmBlobRead = 917,
  zrmBlobWrite = 918,
  zrmBlobTruncate = 919,
  zrmBlobGetLength = 920,
  zrmStreamGetList = 929,
  zrmStreamWrite = 930,
  zrmStreamRead = 931,
  zrmStreamDelete = 932,
  zrmTableIsLocked = 945,
  zrmTableLockAcquire = 946,
  zrmTableLockRelease = 947,
  zrmCursorClone = 961,
  zrmGetRecordCount = 977,
  zrmGetRecordCountAsync = 978,
  zrmGetRecordCountEx = 979,
  zrmCursorSetTimeout = 1008,
  zrmCursorClose = 1023,
  // Statement.
  zrmPrepare = 1025,
  zrmExecute = 1026,
  zrmSetParams = 1027,
  zrmStatementSetTimeout = 1264,
  zrmStatementClose = 1279,
  // Task.
  zrmTaskGetStatus = 1281,
  zrmTaskCancel = 1282,
  zrmTaskClose = 1535,
};

inline constexpr int32_t kzrVariable = -1;

// The least byte bound of a batch of records over the network (each batch is
// a round trip): a client asking for a smaller one gets this.
inline constexpr int32_t kzrLeastBatchBytes = 256 * 1024;
// The byte bound of the first records a server sends ahead of a cursor set
// at its beginning (a fresh result, an opened table, an index switch): sent
// whether or not the client reads them, so kept to what a slow link carries
// in about the time of a round trip; a list longer than this is read on in
// batches as before.
inline constexpr int32_t kzrFirstRecordsBytes = 64 * 1024;

enum class TzrTarget : uint8_t { Session, Database, Cursor, Statement, Task };

struct TzrMessageLayout {
  int32_t id;
  const char* name;
  TzrTarget target;       // the kind of object the request addresses
  int32_t requestLength;  // exact data length of a packed request, or kzrVariable
  int32_t replyLength;    // exact data length of a successful reply, or kzrVariable
};

// The layout of a message id; none for an id this protocol does not have.
const TzrMessageLayout* zrFindMessageLayout(int32_t messageId);
std::span<const TzrMessageLayout> zrMessageLayouts();

// --- Packed data ----------------------------------------------------------------

class TzrPackWriter {
 public:
  TzrPackWriter& Int32(int32_t v);
  TzrPackWriter& UInt16(uint16_t v);
  TzrPackWriter& Byte(uint8_t v);
  TzrPackWriter& Int64(int64_t v);
  // A text over 255 characters is refused (Ok() false, 9986): cutting it
  // would name another object.
  TzrPackWriter& Name(std::string_view text);
  TzrPackWriter& Bytes(const void* data, size_t size);
  TzrPackWriter& Bytes(std::span<const uint8_t> data) { return Bytes(data.data(), data.size()); }

  TzrStatus Status() const { return m_failed ? TzrStatus::Error(zrecInvalidParameter) : TzrStatus(); }
  bool Ok() const { return !m_failed; }
  std::vector<uint8_t>& Data() { return m_out; }

 private:
  std::vector<uint8_t> m_out;
  bool m_failed = false;
};

// Reads packed fields; after a read past the end every value reads as 0 and
// Ok() is false.
class TzrPackReader {
 public:
  explicit TzrPackReader(std::span<const uint8_t> data) : m_data(data) {}
  int32_t Int32();
  uint16_t UInt16();
  int16_t Int16() { return int16_t(UInt16()); }
  uint8_t Byte();
  bool Bool() { return Byte() != 0; }
  int64_t Int64();
  std::string Name();
  std::span<const uint8_t> Bytes(size_t size);
  std::span<const uint8_t> Rest();
  size_t Remaining() const { return m_data.size() - m_pos; }
  size_t Position() const { return m_pos; }
  bool Ok() const { return !m_failed; }
  // Ok and every byte read.
  bool Done() const { return !m_failed && m_pos == m_data.size(); }

 private:
  bool Need(size_t size);
  std::span<const uint8_t> m_data;
  size_t m_pos = 0;
  bool m_failed = false;
};

// --- Tagged data ------------------------------------------------------------------

// An integer in the shortest tag; beyond 32 bits tag 19 with 8 bytes.
void zrWriteInt64(TzrFilerWriter& writer, int64_t value);
// Tags 2, 3, 4 or 19.
TzrStatus zrReadInt64(TzrFilerReader& reader, int64_t& value);
// List start, the bytes untagged, list end.
void zrWriteRawList(TzrFilerWriter& writer, std::span<const uint8_t> bytes);
// A raw list of exactly size bytes.
TzrStatus zrReadRawList(TzrFilerReader& reader, size_t size, std::vector<uint8_t>& bytes);
// A list of strings.
void zrWriteStringList(TzrFilerWriter& writer, std::span<const std::string> items);
TzrStatus zrReadStringList(TzrFilerReader& reader, std::vector<std::string>& items);

// --- SQL parameters, ExecDirect reply ---------------------------------------------

// Count, then per parameter name, data type, data length and (length > 0) a
// raw list of its bytes.
void zrWriteParamList(TzrFilerWriter& writer, std::span<const TzrSqlParamDesc> params);
TzrStatus zrReadParamList(TzrFilerReader& reader, std::vector<TzrSqlParamDesc>& params);

// ExecDirect reply: byte stage; stage >= 1 a block of the preparation
// messages, >= 2 one of the parameter messages, >= 3 one of the result; a
// block is int32 n and n bytes.
void zrWriteExecDirectReply(std::vector<uint8_t>& out, int32_t stage,
                            std::span<const uint8_t> prepare, std::span<const uint8_t> params,
                            std::span<const uint8_t> result);
// 9986 when the blocks do not fill the data exactly or the stage is over 4.
TzrStatus zrReadExecDirectReply(std::span<const uint8_t> data, int32_t& stage,
                                std::vector<uint8_t>& prepare, std::vector<uint8_t>& params,
                                std::vector<uint8_t>& result);
