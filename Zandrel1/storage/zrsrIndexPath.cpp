// zrsrIndexPath: path states and bookmarks.
#include "zrsrIndexPath.h"

#include <cstring>

#include "zr1xIndexEngine.h"
#include "zrllByteOrder.h"

// Keeps a position in an index as a state, a record reference and a key, and converts it to and
// from a hashed byte form that can be stored and compared. GetBookmark writes that form;
// SetToBookmark and CompareBookmarks run CheckBookmark before they use any of it. Moves begin with
// the virtual Clear, so a derived path drops its own cached place along with the base fields.
uint32_t zrElfHash(const uint8_t* data, size_t n) {
  uint32_t h = 0;
  for (size_t i = 0; i < n; ++i) {
    h = (h << 4) + data[i];
    const uint32_t g = h & 0xF0000000u;
    // The top four bits are folded into bits 4 to 7 and then cleared, so h stays below 2^28 and
    // the next shift loses no bits.
    if (g) h ^= g >> 24;
    h &= ~g;
  }
  return h;
}

// The length test needs an exact fit: a 32-byte bookmark must record a key length of 8. The hash
// covers the state byte, so it is made again after the state is written.
bool zrSetBookmarkState(uint8_t* b, uint32_t size, TzrPathState state) {
  if (!b || size < 24 || zrLoad32(b + 20) != size - 24) return false;
  b[8] = state;
  zrStore32(b, zrElfHash(b + 4, size - 4));
  return true;
}

TzrBaseIndexPath::TzrBaseIndexPath(TzrBaseIndexEngine* index)
    : m_index(index), m_keyEngine(index ? &index->KeyEngine() : nullptr) {
  if (m_keyEngine) m_key = m_keyEngine->AllocateKey();
}

uint32_t TzrBaseIndexPath::IndexNumber() const { return m_index ? m_index->IndexNumber() : zrNoBlock; }

TzrStatus TzrBaseIndexPath::Assign(const TzrBaseIndexPath& other) {
  // The same index means the same key engine, so both key buffers have the same length for the
  // copy below.
  if (other.m_index != m_index) return TzrStatus::Error(zrecInvalidParameter, "a path of another index");
  m_ref = other.m_ref;
  m_state = other.m_state;
  m_keyValid = other.m_keyValid;
  if (m_keyEngine) m_keyEngine->CopyKey(other.m_key.get(), m_key.get());
  m_deleted = other.m_deleted;
  return TzrStatus::Ok();
}

void TzrBaseIndexPath::Clear() {
  m_ref = 0;
  m_keyValid = false;
  m_state = zrpsNone;
  m_deleted = false;
}

void TzrBaseIndexPath::SetToEnd() {
  Clear();
  m_state = zrpsEnd;
}
void TzrBaseIndexPath::SetToBegin() {
  Clear();
  m_state = zrpsBegin;
}
void TzrBaseIndexPath::SetCrackBefore() {
  // Relies on the enum order: crack before, crack after and on entry are the adjacent values 2 to
  // 4. From none, begin or end there is no entry to stand beside, and the path stays as it is.
  if (m_state < zrpsCrackBefore || m_state > zrpsOnEntry) return;
  m_state = zrpsCrackBefore;
  m_deleted = false;
}
void TzrBaseIndexPath::SetCrackAfter() {
  if (m_state < zrpsCrackBefore || m_state > zrpsOnEntry) return;
  m_state = zrpsCrackAfter;
  m_deleted = false;
}
void TzrBaseIndexPath::SetDeleted() {
  if (m_state != zrpsOnEntry) return;
  m_state = zrpsCrackBefore;
  m_deleted = true;
}

// A key engine error other than zrecInvalidParameter returns with the path cleared, in state none,
// rather than at its former position.
TzrStatus TzrBaseIndexPath::SetToRecord(const void* record, uint64_t ref) {
  Clear();
  if (m_keyEngine) {
    TzrStatus s = m_keyEngine->BuildKey(record, m_key.get(), int64_t(ref), 0, 0);
    if (s.ok()) m_keyValid = true;
    else if (s.Code() != zrecInvalidParameter) return s;
  }
  m_ref = ref;
  m_state = zrpsOnEntry;
  return TzrStatus::Ok();
}

int32_t TzrBaseIndexPath::GetStatus() const {
  // Tested before the state, because SetDeleted leaves the path on the crack before, which alone
  // would read as no current record.
  if (m_deleted) return zrecRecordDeleted;
  switch (m_state) {
    case zrpsBegin: return zrecAtBeginningOfTable;
    case zrpsOnEntry: return 0;
    case zrpsEnd: return zrecAtEndOfTable;
    default: return zrecNoCurrentRecord;
  }
}

TzrStatus TzrBaseIndexPath::GetBookmark(uint8_t* b, uint32_t size) const {
  const uint32_t k = KeyLength();
  if (!b || size < 24 + k) return TzrStatus::Error(zrecInvalidParameter);
  std::memset(b, 0, 24 + k);
  zrStore32(b + 4, IndexNumber());
  b[8] = m_state;
  b[9] = m_keyValid ? 1 : 0;
  zrStore64(b + 12, m_ref);
  zrStore32(b + 20, k);
  if (k) {
    if (m_keyValid) std::memcpy(b + 24, m_key.get(), k);
    else m_keyEngine->InitKey(b + 24);
  }
  zrStore32(b, zrElfHash(b + 4, 20 + k));
  return TzrStatus::Ok();
}

TzrStatus TzrBaseIndexPath::CheckBookmark(const uint8_t* b, uint32_t size) const {
  const uint32_t k = KeyLength();
  // The size test comes first so that the loads and the hash stay inside the buffer. A larger
  // buffer is accepted; only the first 24 + k bytes count.
  if (!b || size < 24 + k || zrLoad32(b + 4) != IndexNumber() || zrLoad32(b + 20) != k ||
      zrLoad32(b) != zrElfHash(b + 4, 20 + k) || b[8] > zrpsEnd)
    return TzrStatus::Error(zrecBookmarksMismatch);
  return TzrStatus::Ok();
}

TzrStatus TzrBaseIndexPath::SetToBookmark(const uint8_t* b, uint32_t size) {
  ZR_RETURN_IF_ERROR(CheckBookmark(b, size));
  Clear();
  m_state = b[8];
  m_keyValid = b[9] != 0 && m_keyEngine;
  m_ref = zrLoad64(b + 12);
  if (m_keyEngine) std::memcpy(m_key.get(), b + 24, KeyLength());
  return TzrStatus::Ok();
}

TzrStatus TzrBaseIndexPath::CompareBookmarks(const uint8_t* first, const uint8_t* second, uint32_t size,
                                             int& order) const {
  order = 0;
  ZR_RETURN_IF_ERROR(CheckBookmark(first, size));
  ZR_RETURN_IF_ERROR(CheckBookmark(second, size));
  const uint8_t s1 = first[8], s2 = second[8];
  if (s1 == zrpsNone) return TzrStatus::Error(zrecBookmarksMismatch);
  if (s1 == zrpsBegin) return order = s2 == zrpsBegin ? 0 : -1, TzrStatus::Ok();
  if (s1 == zrpsEnd) return order = s2 == zrpsEnd ? 0 : 1, TzrStatus::Ok();
  if (s2 == zrpsNone) return TzrStatus::Error(zrecBookmarksMismatch);
  if (s2 == zrpsBegin) return order = 1, TzrStatus::Ok();
  if (s2 == zrpsEnd) return order = -1, TzrStatus::Ok();
  const int64_t r1 = int64_t(zrLoad64(first + 12)), r2 = int64_t(zrLoad64(second + 12));
  if (r1 == r2) return TzrStatus::Ok();
  if (m_keyEngine) order = m_keyEngine->CompareKeys(first + 24, second + 24, 0, 0);
  // Equal keys, or a path without an index, fall back to the record references as signed numbers:
  // 5 against 9 gives -1.
  if (order == 0) order = r1 < r2 ? -1 : 1;
  if (order == 0) {
    auto rank = [](uint8_t s) { return s == zrpsCrackBefore ? 0 : s == zrpsOnEntry ? 1 : 2; };
    order = rank(s1) < rank(s2) ? -1 : rank(s1) > rank(s2) ? 1 : 0;
  }
  return TzrStatus::Ok();
}

TzrStatus Tzr1xIndexPath::Assign(const TzrBaseIndexPath& other) {
  ZR_RETURN_IF_ERROR(TzrBaseIndexPath::Assign(other));
  if (auto* o = dynamic_cast<const Tzr1xIndexPath*>(&other)) {
    m_page = o->m_page;
    m_slot = o->m_slot;
    m_stamp = o->m_stamp;
  }
  return TzrStatus::Ok();
}

// Reached through the virtual call in the base class's moves as well, so page, slot and stamp
// never outlive the position they belonged to.
void Tzr1xIndexPath::Clear() {
  TzrBaseIndexPath::Clear();
  m_page = zrNoBlock;
  m_slot = 0;
  m_stamp = 0;
}
