/*
 * Checks a byte stream of records before others use it, and helps with storing records and their
 * blobs in another table. The stream is a header followed by entries, each a 4-byte size, the
 * fixed-length record and then the blob blocks the record points to. zrCheckRecordBatch turns it
 * into start and end positions, testing each size against the bytes left before reading further.
 */
#include "zrsrRecordBatch.h"

#include <algorithm>
#include <cstring>

#include "zrllByteOrder.h"
#include "zrsrServerTable.h"

namespace {

TzrStatus BadStream() { return TzrStatus::Error(zrecInvalidParameter); }

// Copied byte by byte because positions in the stream need not be aligned for the type.
int64_t LoadI64(const uint8_t* p) {
  int64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
int32_t LoadI32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

TzrStatus zrCheckRecordBatch(std::span<const uint8_t> stream, const TzrDataDictionary& dict,
                             std::vector<TzrBatchEntry>& entries) {
  // Entries are added as they pass, so after an error the list may hold the first few; it is
  // complete only on Ok.
  entries.clear();
  if (stream.size() < kzrBatchHeaderSize) return BadStream();
  const int32_t count = LoadI32(stream.data() + 4);
  if (count < 0) return BadStream();
  const size_t length = static_cast<size_t>(dict.GetRecordLength());
  std::vector<int> blobs;
  dict.HasBlobFields(&blobs);
  // Each entry takes at least 4 + L bytes: a count beyond what the stream
  // can hold is refused before anything is reserved.
  if (static_cast<uint64_t>(count) > (stream.size() - kzrBatchHeaderSize) / (4 + length))
    return BadStream();
  entries.reserve(static_cast<size_t>(count));
  size_t at = kzrBatchHeaderSize;
  for (int32_t i = 0; i < count; ++i) {
    // at never passes the end of the stream, so this subtraction cannot wrap.
    if (stream.size() - at < 4) return BadStream();
    const int32_t e = LoadI32(stream.data() + at);
    // With a record length of 100, at 50 and e 120, the record starts at 54 and the entry ends at
    // 174, which the stream must reach.
    if (e < 0 || static_cast<size_t>(e) < length || static_cast<size_t>(e) > stream.size() - at - 4)
      return BadStream();
    TzrBatchEntry entry{at + 4, at + 4 + static_cast<size_t>(e)};
    const uint8_t* record = stream.data() + entry.record;
    for (int field : blobs) {
      if (dict.IsFieldNull(field, record)) continue;
      // The stored value counts from the start of the stream, not of the record. In an entry from
      // 54 to 174 with a 100-byte record, a block may start from 154 to 170; at 160 it can hold at
      // most 10 bytes.
      const int64_t block = LoadI64(record + dict.Field(field)->offset);
      // A block starts behind the record and its count word fits the entry.
      if (block < static_cast<int64_t>(entry.record + length) ||
          block > static_cast<int64_t>(entry.end) - 4)
        return BadStream();
      const int32_t n = LoadI32(stream.data() + block);
      if (n < 0 || static_cast<size_t>(n) > entry.end - static_cast<size_t>(block) - 4)
        return BadStream();
    }
    entries.push_back(entry);
    at = entry.end;
  }
  return TzrStatus::Ok();
}

void zrInitRecordRevision(const TzrDataDictionary& dict, uint8_t* record) {
  int field = 0;
  // HasRecRevField fills in field, so it must run before the null test. A revision already present
  // is kept.
  if (!dict.HasRecRevField(field) || !dict.IsFieldNull(field, record)) return;
  const uint8_t zero[8] = {};
  dict.SetRecordField(field, record, zero);
}

TzrStatus zrCopyBlobBetweenTables(TzrServerTable& from, uint64_t blob, TzrServerTable& to,
                                  TzrBaseTransaction* tx, uint64_t& copy) {
  copy = 0;
  TzrBaseBlobEngine* source = from.Blobs();
  TzrBaseBlobEngine* target = to.Blobs();
  if (!source || !target) return TzrStatus::Error(zrecInvalidParameter);
  std::string fileName;
  bool isFile = false;
  // File blobs and links are asked about first because they are recreated as references, without
  // copying content.
  ZR_RETURN_IF_ERROR(source->GetFileBlobName(nullptr, fileName, blob, isFile));
  if (isFile) return target->CreateFileBlob(tx, fileName, copy);
  std::string table;
  uint64_t linked = 0;
  bool isLink = false;
  ZR_RETURN_IF_ERROR(source->GetBlobLink(nullptr, table, blob, linked, isLink));
  if (isLink) return target->CreateBlobLink(tx, table, linked, copy);
  uint32_t length = 0;
  ZR_RETURN_IF_ERROR(source->GetLength(nullptr, length, blob, nullptr));
  ZR_RETURN_IF_ERROR(target->CreateBlob(tx, copy));
  // Content moves in pieces of at most 1 MB, so a blob of 2.5 MB takes three rounds. A length of 0
  // skips the loop and leaves an empty blob.
  std::vector<uint8_t> piece(std::min<uint32_t>(length, 1048576));
  for (uint32_t offset = 0; offset < length;) {
    const uint32_t count = std::min<uint32_t>(length - offset, 1048576);
    uint32_t read = 0;
    ZR_RETURN_IF_ERROR(source->Read(nullptr, offset, blob, count, nullptr, piece.data(), read));
    // Without this stop, a read that delivers nothing would leave offset unchanged and repeat
    // forever.
    if (read == 0) break;
    ZR_RETURN_IF_ERROR(target->Write(tx, offset, copy, read, piece.data()));
    // Advances by what was really read, so a short read continues where it ended.
    offset += read;
  }
  return TzrStatus::Ok();
}
