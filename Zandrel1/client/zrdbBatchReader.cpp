/*
 * Walks a batch of records held in one byte stream, handing out views into it rather than copies.
 * Reset takes the header and the dataset's two sizes, Next checks one entry's length word and
 * moves the current window onto it, and BlobAt resolves offsets only inside that window. The views
 * are usable only as long as the caller keeps the stream's memory alive.
 */
#include "zrdbBatchReader.h"

#include <cstring>

namespace {

// Copies through memcpy because an entry may start at any alignment; the caller must already know
// that four bytes remain at `at`.
int32_t Load32(std::span<const uint8_t> s, size_t at) {
  int32_t v;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}

TzrStatus Corrupt(const char* what) { return TzrStatus::Error(zrecInvalidFileData, what); }

}  // namespace

TzrStatus TzrBatchReader::Reset(std::span<const uint8_t> stream, int32_t recordLength, int32_t bookmarkSize) {
  *this = TzrBatchReader();
  if (recordLength < 0 || bookmarkSize < 0) return TzrStatus::Error(zrecInvalidParameter);
  if (stream.size() < 8) return Corrupt("Record batch shorter than its header");
  m_stream = stream;
  m_recordLength = recordLength;
  m_bookmarkSize = bookmarkSize;
  m_status = Load32(stream, 0);
  m_count = Load32(stream, 4);
  // The count is zeroed before failing, so AtEnd holds and a later Next finds no record.
  if (m_count < 0) {
    m_count = 0;
    return Corrupt("Record batch with a negative record count");
  }
  return TzrStatus::Ok();
}

TzrStatus TzrBatchReader::Next(bool& have) {
  have = false;
  m_record = {};
  m_bookmark = {};
  if (m_taken >= m_count) return TzrStatus::Ok();
  // Testing m_next first keeps the unsigned subtraction from wrapping.
  if (m_next > m_stream.size() || m_stream.size() - m_next < 4) return Corrupt("Record batch ends inside an entry");
  const int32_t length = Load32(m_stream, m_next);
  const size_t start = m_next + 4;
  // Added in 64 bits, since two large int32_t sizes could overflow their own type.
  const uint64_t needed = static_cast<uint64_t>(m_recordLength) + static_cast<uint64_t>(m_bookmarkSize);
  if (length < 0 || static_cast<uint64_t>(length) < needed) return Corrupt("Record batch entry too short for its record");
  if (static_cast<uint64_t>(length) > m_stream.size() - start) return Corrupt("Record batch entry runs past the batch");
  m_entryStart = start;
  m_entryEnd = start + static_cast<size_t>(length);
  m_record = m_stream.subspan(start, static_cast<size_t>(m_recordLength));
  if (m_bookmarkSize > 0) m_bookmark = m_stream.subspan(start + m_recordLength, static_cast<size_t>(m_bookmarkSize));
  m_next = m_entryEnd;
  ++m_taken;
  have = true;
  return TzrStatus::Ok();
}

TzrStatus TzrBatchReader::BlobAt(int64_t offset, std::span<const uint8_t>& bytes) const {
  bytes = {};
  const size_t blobsStart = m_entryStart + static_cast<size_t>(m_recordLength) + static_cast<size_t>(m_bookmarkSize);
  if (m_record.empty() && m_recordLength > 0) return TzrStatus::Error(zrecNoCurrentRecord);
  // With a record of 20 bytes and a bookmark of 4, the first entry starts at 12, so its blocks
  // start at 36 and offset 35 is refused.
  if (offset < 0 || static_cast<uint64_t>(offset) < blobsStart || static_cast<uint64_t>(offset) >= m_entryEnd ||
      m_entryEnd - static_cast<size_t>(offset) < 4)
    return Corrupt("BLOB block outside its record batch entry");
  const size_t at = static_cast<size_t>(offset);
  const int32_t count = Load32(m_stream, at);
  if (count < 0 || static_cast<uint64_t>(count) > m_entryEnd - at - 4)
    return Corrupt("BLOB block runs past its record batch entry");
  bytes = m_stream.subspan(at + 4, static_cast<size_t>(count));
  return TzrStatus::Ok();
}
