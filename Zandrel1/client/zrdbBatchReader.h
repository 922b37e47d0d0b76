// zrdbBatchReader: reading a batch of records, as the engine's batch read
// delivers them, for a dataset's block reads and block-mode BLOB streams.
//
// Batch stream (little-endian):
//
//   OFFSET SIZE MEANING
//   0      4    status: the code that ended the batch (0, 8706 at the end)
//   4      4    record count
//   8      ...  entries, count of them
//
//   entry: 4-byte length E of what follows, then the record buffer (record
//   length bytes), the bookmark (with bookmarks), then BLOB blocks (with
//   BLOBs: 4-byte byte count N and N bytes). A BLOB field of such a record
//   holds the 64-bit offset, from the stream start, of its block.
//
// The stream is not trusted (it may have crossed the network): an entry or
// block that runs past the stream, a negative length or count, or an entry
// too short for its record and bookmark gives 15360 and nothing is read
// outside the stream.
#pragma once

#include <cstdint>
#include <span>

#include "zrsdErrors.h"

class TzrBatchReader {
 public:
  // Reads the header. recordLength and bookmarkSize (0 = no bookmarks) are
  // the dataset's; every entry must hold at least their sum.
  TzrStatus Reset(std::span<const uint8_t> stream, int32_t recordLength, int32_t bookmarkSize);

  int32_t Status() const { return m_status; }
  int32_t Count() const { return m_count; }
  // Records taken so far.
  int32_t Taken() const { return m_taken; }
  bool AtEnd() const { return m_taken >= m_count; }

  // Steps to the next record; have is false when the batch has none left.
  TzrStatus Next(bool& have);
  // The current record and its bookmark (empty without bookmarks).
  std::span<const uint8_t> Record() const { return m_record; }
  std::span<const uint8_t> Bookmark() const { return m_bookmark; }
  // The bytes of the BLOB block at an offset taken from a BLOB field of the
  // current record; the block must lie inside the current entry.
  TzrStatus BlobAt(int64_t offset, std::span<const uint8_t>& bytes) const;

 private:
  std::span<const uint8_t> m_stream;
  int32_t m_recordLength = 0;
  int32_t m_bookmarkSize = 0;
  int32_t m_status = 0;
  int32_t m_count = 0;
  int32_t m_taken = 0;
  size_t m_next = 8;                         // offset of the next entry's length word
  size_t m_entryStart = 0, m_entryEnd = 0;   // the current entry's bytes after its length word
  std::span<const uint8_t> m_record, m_bookmark;
};
