/*
 * Moves BLOB bytes between stream users and one of three places: the engine, a per-field copy in
 * memory, or a record batch. CreateBlobStream picks the route from the dataset's state and
 * options. The direct stream looks up the BLOB number in its record buffer on each read or write,
 * and the first write creates a BLOB where there is none. Cached streams on the same field and
 * record share one TzrBlobCache, whose WriteBack pushes the bytes through a direct stream. The
 * direct and cached streams announce a change to the dataset only in their destructors, so it goes
 * unannounced while the stream lives.
 */
#include "zrdbBlobStreams.h"

#include <algorithm>
#include <cstring>

namespace {

// Raises a stream's own messages in the field's name.
class FieldComponent final : public TzrComponent {
 public:
  explicit FieldComponent(const TField& field) : m_name(field.FieldName()) {}
  const char* ClassName() const override { return "TField"; }
  const std::string& Name() const override { return m_name; }

 private:
  std::string m_name;
};

[[noreturn]] void RaiseForField(const TField& field, const char* text) { FieldComponent(field).RaiseError(text); }

void CheckEngine(int32_t code) { zrCheckDatabaseError(code); }

bool IsEngineBlobType(TzrFieldType t) { return t == zrtBlob || t == zrtBlobMemo || t == zrtBlobGraphic; }

}  // namespace

// --- Dataset's BLOB field operations ----------------------------------------------

bool TzrDataset::GetBlobNumber(const TField& field, TRecordBuffer record, int64_t& number) const {
  number = 0;
  if (!record) return false;
  bool isNull = true;
  m_dictionary->GetRecordField(field.FieldNo - 1, record, isNull, &number);
  if (isNull) number = 0;
  return number != 0;
}

// The new number enters the record only after the engine has created the BLOB, so a failed create
// leaves the field as it was.
int32_t TzrDataset::GetBlobNumberForWrite(const TField& field, TRecordBuffer record, int64_t& number) {
  if (GetBlobNumber(field, record, number)) return 0;
  const int32_t result = EngineCursor()->BlobCreate(number);
  if (result != 0) return result;
  m_dictionary->SetRecordField(field.FieldNo - 1, record, &number);
  return 0;
}

// A field without a BLOB counts as having length 0: cutting at 0 succeeds, cutting at 5 gives
// zrecInvalidBlobOffset.
int32_t TzrDataset::TruncateBlob(const TField& field, TRecordBuffer record, int64_t length) {
  int64_t number = 0;
  if (!GetBlobNumber(field, record, number)) return length == 0 ? 0 : zrecInvalidBlobOffset;
  return EngineCursor()->BlobTruncate(number, length);
}

void TzrDataset::CloseBlob(TField& field) {
  int64_t number = 0;
  if (!GetBlobNumber(field, ActiveBuffer(), number)) return;
  const int32_t result = EngineCursor()->BlobFree(number);
  // This code is not raised as an error; the field becomes null in the active buffer, so the
  // record no longer refers to that number.
  if (result == zrecBlobModified) {
    m_dictionary->SetFieldNull(field.FieldNo - 1, ActiveBuffer(), true);
    return;
  }
  Check(result);
}

std::unique_ptr<TStream> TzrDataset::CreateBlobStream(TField& field, uint8_t mode) {
  // The range test must come before the dictionary lookup, which indexes by FieldNo - 1.
  if (!IsDataField(field) || field.FieldNo > m_dictionary->FieldCount() ||
      !IsEngineBlobType(m_dictionary->Field(field.FieldNo - 1)->fieldType))
    RaiseError(zrecFieldNotBlob);
  if (State() == dsBlockRead && (BlockReadOptions & gboBlobs))
    return std::make_unique<TzrBlockModeBlobStream>(*this, field, mode);
  // Caching applies only while the record can be changed; in other states, browsing included, even
  // a dataset with dsoCacheBlobs gets a direct stream.
  if ((m_options & dsoCacheBlobs) && (State() == dsEdit || State() == dsInsert || State() == dsSetKey) &&
      ActiveBuffer())
    return std::make_unique<TzrCachedBlobStream>(*this, field, mode);
  return std::make_unique<TzrBlobStream>(*this, field, mode);
}

// --- Direct stream ----------------------------------------------------------------

TzrBlobStream::TzrBlobStream(TzrDataset& dataSet, TField& field, uint8_t mode)
    : m_dataSet(dataSet), m_field(field), m_mode(mode) {
  if (dataSet.State() == dsFilter) RaiseForField(field, "No access to field whilst DataSet is being filtered");
  m_record = dataSet.GetActiveRecordBuffer();
  // Without a record buffer the stream stays unopened: reads and writes then answer 0 instead of
  // raising.
  if (!m_record) return;
  if (!field.Modified && mode != 0) {
    if (field.ReadOnly) RaiseForField(field, "The field is readonly but BLOB stream is being opened for read/write access");
    if (dataSet.State() != dsEdit && dataSet.State() != dsInsert)
      RaiseForField(field, "The BLOB stream is being opened for read/write access but the DataSet is not being edited");
  }
  // Must be set before the Truncate below, which does nothing on an unopened stream.
  m_opened = true;
  if (mode == 1) Truncate();
}

TzrBlobStream::~TzrBlobStream() {
  if (m_opened && m_modified) {
    m_field.Modified = true;
    m_dataSet.DataEvent(deFieldChange, reinterpret_cast<intptr_t>(&m_field));
  }
}

int64_t TzrBlobStream::Read(void* buffer, int64_t count) {
  int64_t number = 0;
  if (!m_opened || count <= 0 || !m_dataSet.GetBlobNumber(m_field, m_record, number)) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t total = 0;
  while (total < count) {
    // A read of 1,200,000 bytes asks for 524,288, again 524,288, then 151,424.
    const int32_t ask = static_cast<int32_t>(std::min<int64_t>(kzrBlobChunkSize, count - total));
    int32_t got = 0;
    if (TEST_OnEngineRead) TEST_OnEngineRead(ask);
    const int32_t result = m_dataSet.EngineCursor()->BlobRead(number, m_position, ask, out + total, got);
    if (result == zrecInvalidBlobOffset) return 0;  // nothing at that offset
    // zrecEndOfBlob is a normal end: the bytes delivered with it still count, and the short count
    // then leaves the loop.
    if (result != 0 && result != zrecEndOfBlob) CheckEngine(result);
    // Keeps a count outside the request from moving the position or `total` past what the buffer
    // can hold.
    got = std::clamp(got, 0, ask);
    m_position += got;
    total += got;
    if (got < ask) break;
  }
  return total;
}

int64_t TzrBlobStream::Write(const void* buffer, int64_t count) {
  if (count <= 0 || !m_opened) return 0;
  int64_t number = 0;
  // Failing to get a number is reported as 0 bytes written, while a failing BlobWrite below
  // raises.
  if (m_dataSet.GetBlobNumberForWrite(m_field, m_record, number) != 0) return 0;
  const auto* in = static_cast<const uint8_t*>(buffer);
  int64_t total = 0;
  while (total < count) {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(kzrBlobChunkSize, count - total));
    CheckEngine(m_dataSet.EngineCursor()->BlobWrite(number, m_position, n, in + total));
    m_position += n;
    total += n;
  }
  m_modified = true;
  return total;
}

int64_t TzrBlobStream::Seek(int64_t offset, TSeekOrigin origin) {
  switch (origin) {
    case soBeginning: m_position = offset; break;
    case soCurrent: m_position += offset; break;
    case soEnd: {
      // Length stays 0 when there is no BLOB, so soEnd then counts from 0.
      int64_t number = 0, length = 0;
      if (m_opened && m_dataSet.GetBlobNumber(m_field, m_record, number))
        CheckEngine(m_dataSet.EngineCursor()->BlobGetLength(number, length));
      m_position = length + offset;
      break;
    }
  }
  return m_position;
}

void TzrBlobStream::Truncate() {
  if (!m_opened) return;
  CheckEngine(m_dataSet.TruncateBlob(m_field, m_record, m_position));
  m_modified = true;
}

// --- Cache ----------------------------------------------------------------------------

TzrBlobCache::TzrBlobCache(TzrDataset& dataSet, TField& field, bool empty)
    : m_dataSet(dataSet), m_field(field), m_recordIndex(dataSet.ActiveRecord()) {
  if (empty) return;
  // Mode 0 passes the edit checks in any state but dsFilter, and this stream announces no change
  // when it goes. The second resize trims the copy to the bytes actually delivered.
  TzrBlobStream stream(dataSet, field, 0);
  const int64_t size = stream.Size();
  m_bytes.resize(static_cast<size_t>(std::max<int64_t>(size, 0)));
  if (!m_bytes.empty()) m_bytes.resize(static_cast<size_t>(stream.Read(m_bytes.data(), size)));
}

TzrBlobCache::~TzrBlobCache() {
  // Clearing the back pointers lets CheckConnected raise in a surviving stream instead of
  // following a destroyed cache.
  for (TzrCachedBlobStream* s : m_streams) s->m_cache = nullptr;
}

int64_t TzrBlobCache::Read(int64_t position, void* buffer, int64_t count) const {
  if (count <= 0 || position < 0 || position >= Size()) return 0;
  const int64_t n = std::min(count, Size() - position);
  std::memcpy(buffer, m_bytes.data() + position, static_cast<size_t>(n));
  return n;
}

int64_t TzrBlobCache::Write(int64_t position, const void* buffer, int64_t count) {
  if (count <= 0 || position < 0) return 0;
  // Writing past the end grows the cache and fills the gap with zeros: 4 bytes at position 20 of a
  // 10-byte cache give 24 bytes, with 10 to 19 zero.
  if (position + count > Size()) m_bytes.resize(static_cast<size_t>(position + count));
  std::memcpy(m_bytes.data() + position, buffer, static_cast<size_t>(count));
  m_modified = true;
  m_dataSet.m_cachedBlobsModified = true;
  return count;
}

void TzrBlobCache::Truncate(int64_t position) {
  if (position < 0) position = 0;
  // Never lengthens the cache. An empty one is still marked modified although nothing is cut, so
  // emptying a field that has no bytes counts as a change.
  if (position < Size() || m_bytes.empty()) {
    m_bytes.resize(static_cast<size_t>(std::min(position, Size())));
    m_modified = true;
    m_dataSet.m_cachedBlobsModified = true;
  }
}

void TzrBlobCache::WriteBack() {
  // Read before the stream writes, because that write may create a BLOB and put its number into
  // the record.
  m_dataSet.GetBlobNumber(m_field, m_dataSet.ActiveBuffer(), m_formerNumber);
  TzrBlobStream stream(m_dataSet, m_field, 2);
  if (!m_bytes.empty()) stream.Write(m_bytes.data(), Size());
  // Cuts at the position the write left. With 100 stored bytes and a cache of 30, the write ends
  // at 30 and the remaining 70 go; an empty cache cuts at 0.
  stream.Truncate();
}

// Relies on WriteBack having run: until then m_formerNumber is 0 and a modified cache would set
// the field null.
void TzrBlobCache::Restore() {
  if (!m_modified) return;
  TRecordBuffer record = m_dataSet.ActiveBuffer();
  const int field = m_field.FieldNo - 1;
  if (m_formerNumber == 0)
    m_dataSet.m_dictionary->SetFieldNull(field, record, true);
  else
    m_dataSet.m_dictionary->SetRecordField(field, record, &m_formerNumber);
}

// --- Cached stream ----------------------------------------------------------------------

TzrCachedBlobStream::TzrCachedBlobStream(TzrDataset& dataSet, TField& field, uint8_t mode)
    : m_dataSet(dataSet), m_field(field) {
  // Clearing the caches disconnects streams still open on the earlier record. The match below is
  // by the field object's address, so streams made from the same TField share bytes but keep their
  // own positions.
  auto& caches = dataSet.m_blobCaches;
  // Caches of another record go first.
  if (std::any_of(caches.begin(), caches.end(),
                  [&](const auto& c) { return c->RecordIndex() != dataSet.ActiveRecord(); }))
    caches.clear();
  for (auto& c : caches)
    if (&c->Field() == &field) m_cache = c.get();
  // For mode 1 the cache starts empty, which saves reading stored bytes that are about to be
  // discarded.
  if (!m_cache) m_cache = caches.emplace_back(std::make_unique<TzrBlobCache>(dataSet, field, mode == 1)).get();
  m_cache->m_streams.push_back(this);
  if (mode == 1) {
    m_cache->Truncate(0);
    m_modified = true;
  }
}

TzrCachedBlobStream::~TzrCachedBlobStream() {
  // A disconnected stream announces nothing, even if it wrote earlier, and has no cache to leave.
  if (!m_cache) return;
  if (m_modified) {
    m_field.Modified = true;
    m_dataSet.DataEvent(deFieldChange, reinterpret_cast<intptr_t>(&m_field));
  }
  auto& s = m_cache->m_streams;
  // The cache holds plain pointers, so a stream must take itself out or the cache's destructor
  // would write into freed memory.
  s.erase(std::remove(s.begin(), s.end(), this), s.end());
}

void TzrCachedBlobStream::CheckConnected() const {
  if (!m_cache) {
    const FieldComponent owner(m_field);
    throw EzrCachedBlobStreamException(&owner, "The stream has been disconnected");
  }
}

int64_t TzrCachedBlobStream::Read(void* buffer, int64_t count) {
  CheckConnected();
  const int64_t n = m_cache->Read(m_position, buffer, count);
  m_position += n;
  return n;
}

int64_t TzrCachedBlobStream::Write(const void* buffer, int64_t count) {
  CheckConnected();
  const int64_t n = m_cache->Write(m_position, buffer, count);
  m_position += n;
  m_modified = true;
  return n;
}

int64_t TzrCachedBlobStream::Seek(int64_t offset, TSeekOrigin origin) {
  CheckConnected();
  switch (origin) {
    case soBeginning: m_position = offset; break;
    case soCurrent: m_position += offset; break;
    // Uses the cache's present size, including bytes written through other streams on it.
    case soEnd: m_position = m_cache->Size() + offset; break;
  }
  return m_position;
}

void TzrCachedBlobStream::Truncate() {
  CheckConnected();
  m_cache->Truncate(m_position);
  m_modified = true;
}

// --- Block-mode stream --------------------------------------------------------------------

TzrBlockModeBlobStream::TzrBlockModeBlobStream(TzrDataset& dataSet, TField& field, uint8_t mode) {
  if (mode != 0) throw EzrDatabaseError(zrecReadOnlyField);
  // m_bytes is only a view, so the stream is readable only while the batch's memory stays in
  // place.
  dataSet.GetBatchBlob(field, m_bytes);
}

int64_t TzrBlockModeBlobStream::Read(void* buffer, int64_t count) {
  if (m_position < 0) return 0;
  // The lower bound of 0 covers a position past the end: with 10 bytes and position 12 the
  // remainder is -2, and nothing is copied.
  const int64_t n = std::max<int64_t>(0, std::min<int64_t>(count, static_cast<int64_t>(m_bytes.size()) - m_position));
  if (n > 0) std::memcpy(buffer, m_bytes.data() + m_position, static_cast<size_t>(n));
  m_position += n;
  return n;
}

// Positions are not limited here; Read deals with those before the start or past the end.
int64_t TzrBlockModeBlobStream::Seek(int64_t offset, TSeekOrigin origin) {
  switch (origin) {
    case soBeginning: m_position = offset; break;
    case soCurrent: m_position += offset; break;
    case soEnd: m_position = static_cast<int64_t>(m_bytes.size()) + offset; break;
  }
  return m_position;
}
