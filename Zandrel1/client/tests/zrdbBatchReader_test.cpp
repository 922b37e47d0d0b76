// Record batches read entry by entry, with and without bookmarks and BLOB
// blocks; damaged batches are refused without reading outside them.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "zrdbBatchReader.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Appends v as four bytes in the host's byte order. The vector grows before data() is taken,
// because resize may move the storage.
void Put32(Bytes& b, int32_t v) {
  const size_t at = b.size();
  b.resize(at + 4);
  std::memcpy(b.data() + at, &v, 4);
}

// A batch of records of 4 bytes (the record number), each with a 2-byte
// bookmark when asked and one BLOB block of n bytes when blobs[i] > 0.
Bytes Batch(int32_t status, std::vector<int> blobs, bool bookmarks) {
  Bytes b;
  Put32(b, status);
  Put32(b, static_cast<int32_t>(blobs.size()));
  for (size_t i = 0; i < blobs.size(); ++i) {
    // The length counts what follows it, not its own four bytes: a record with a bookmark and a
    // 3-byte BLOB gives 4 + 2 + 4 + 3 = 13.
    const int32_t length = 4 + (bookmarks ? 2 : 0) + (blobs[i] > 0 ? 4 + blobs[i] : 0);
    Put32(b, length);
    Put32(b, static_cast<int32_t>(i));
    if (bookmarks) b.push_back(0xB0), b.push_back(static_cast<uint8_t>(i));
    if (blobs[i] > 0) {
      Put32(b, blobs[i]);
      for (int k = 0; k < blobs[i]; ++k) b.push_back(static_cast<uint8_t>(k));
    }
  }
  return b;
}

TEST(BatchReader, ReadsEntriesBookmarksAndBlobs) {
  for (const bool bookmarks : {false, true}) {
    const Bytes b = Batch(zrecAtEndOfTable, {0, 3, 0}, bookmarks);
    TzrBatchReader r;
    ASSERT_TRUE(r.Reset(b, 4, bookmarks ? 2 : 0).ok());
    EXPECT_EQ(r.Status(), zrecAtEndOfTable);
    EXPECT_EQ(r.Count(), 3);
    bool have = false;
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(r.Next(have).ok());
      ASSERT_TRUE(have);
      int32_t n;
      std::memcpy(&n, r.Record().data(), 4);
      EXPECT_EQ(n, i);
      EXPECT_EQ(r.Bookmark().size(), bookmarks ? 2u : 0u);
      if (i == 1) {
        // BlobAt takes an offset from the start of the batch, pointing at the BLOB's count.
        // Without bookmarks that is 24: header 8, first entry 8, second length 4, record 4.
        const int64_t offset = static_cast<int64_t>(r.Record().data() - b.data()) + 4 + (bookmarks ? 2 : 0);
        std::span<const uint8_t> blob;
        ASSERT_TRUE(r.BlobAt(offset, blob).ok());
        EXPECT_EQ(Bytes(blob.begin(), blob.end()), (Bytes{0, 1, 2}));
        EXPECT_EQ(r.BlobAt(offset + 2, blob).Code(), zrecInvalidFileData);  // count runs past the entry
        EXPECT_EQ(r.BlobAt(0, blob).Code(), zrecInvalidFileData);           // the header
      }
    }
    // Running out of entries is a success with have set to false, not an error.
    ASSERT_TRUE(r.Next(have).ok());
    EXPECT_FALSE(have);
  }
}

TEST(BatchReader, DamagedBatchesAreRefused) {
  const Bytes good = Batch(0, {0, 5}, false);
  // The status fills bytes 0 to 3, the count 4 to 7 and the first entry's length 8 to 11, so
  // setting byte 11 to 0x80 makes that length negative on a little-endian host.
  struct {
    const char* what;
    Bytes bytes;
    int32_t recordLength;
  } cases[] = {
      {"short header", Bytes(7, 0), 4},
      {"cut inside an entry", Bytes(good.begin(), good.end() - 3), 4},
      {"count beyond the entries", [&] { Bytes b = good; b[4] = 3; return b; }(), 4},
      {"entry shorter than its record", good, 40},
      {"negative entry length", [&] { Bytes b = good; b[8 + 3] = 0x80; return b; }(), 4},
  };
  for (const auto& c : cases) {
    TzrBatchReader r;
    TzrStatus s = r.Reset(c.bytes, c.recordLength, 0);
    // Starts true so that Next runs at least once after a successful Reset; either call may be the
    // one that refuses.
    bool have = true;
    while (s.ok() && have) s = r.Next(have);
    EXPECT_EQ(s.Code(), zrecInvalidFileData) << c.what;
  }
  Bytes negative = good;
  // Byte 7 is the count's top byte. Reset itself must refuse here and leave Count at 0.
  negative[7] = 0x80;
  TzrBatchReader r;
  EXPECT_EQ(r.Reset(negative, 4, 0).Code(), zrecInvalidFileData);
  EXPECT_EQ(r.Count(), 0);
}

}  // namespace
