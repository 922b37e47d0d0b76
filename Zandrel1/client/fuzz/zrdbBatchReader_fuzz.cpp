// Record batches of any bytes: every entry and every BLOB offset a record
// names is read through the batch reader, which must never read outside.
#include <cstdint>
#include <cstring>
#include <vector>

#include "zrdbBatchReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int32_t recordLength = data[0] % 24;
  const int32_t bookmarkSize = data[1] % 8;
  // A copy of exactly the input's extent, so the sanitizer sees any overrun.
  const std::vector<uint8_t> stream(data + 2, data + size);
  TzrBatchReader r;
  if (!r.Reset(stream, recordLength, bookmarkSize).ok()) return 0;
  bool have = true;
  uint64_t sum = 0;
  while (have) {
    if (!r.Next(have).ok() || !have) break;
    for (uint8_t b : r.Record()) sum += b;
    for (uint8_t b : r.Bookmark()) sum += b;
    // Every 8 bytes of the record as a BLOB offset.
    for (size_t at = 0; at + 8 <= r.Record().size(); at += 8) {
      int64_t offset;
      std::memcpy(&offset, r.Record().data() + at, 8);
      std::span<const uint8_t> blob;
      if (r.BlobAt(offset, blob).ok())
        for (uint8_t b : blob) sum += b;
    }
  }
  return static_cast<int>(sum & 0);
}
