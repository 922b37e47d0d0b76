// zrsrIndexPath: a position in one index of a table, and its bookmark form.
//
// States: 0 none, 1 at the beginning, 2 on the crack before the entry, 3 on
// the crack after the entry, 4 on the entry, 5 at the end; plus a deleted
// flag (the entry the path was on has gone), the record reference and the
// key it stands on.
//
// Bookmark, 24 + key length bytes, little-endian:
//
//   OFFSET  SIZE        MEANING
//   0       4           check value: ELF hash of the bytes from offset 4 on
//   4       4           index number; 4294967295 without an index
//   8       1           state
//   9       1           key-valid flag
//   10      2           0
//   12      8           record reference
//   20      4           key length (0 without an index)
//   24      key length  the key (the empty key when not valid)
//
// A bookmark is outside input: every field is checked (10021) before a path
// takes it.
#pragma once

#include <cstdint>
#include <memory>

#include "zr1xKeys.h"

class TzrBaseIndexEngine;

enum TzrPathState : uint8_t { zrpsNone, zrpsBegin, zrpsCrackBefore, zrpsCrackAfter, zrpsOnEntry, zrpsEnd };

class TzrBaseIndexPath {
 public:
  // index none: an empty path (no key, key length 0).
  explicit TzrBaseIndexPath(TzrBaseIndexEngine* index);
  virtual ~TzrBaseIndexPath() = default;
  TzrBaseIndexPath(const TzrBaseIndexPath&) = delete;
  TzrBaseIndexPath& operator=(const TzrBaseIndexPath&) = delete;

  // 9986 from a path of another index.
  virtual TzrStatus Assign(const TzrBaseIndexPath& other);
  virtual void Clear();
  void SetToEnd();
  void SetToBegin();
  void SetCrackBefore();  // from states 2, 3, 4 only
  void SetCrackAfter();
  void SetDeleted();      // from state 4 only: crack before, deleted
  // Clears, builds the key from the record (9986 from the key engine leaves
  // the key invalid and succeeds), state 4.
  TzrStatus SetToRecord(const void* record, uint64_t ref);
  bool IsOnRecord() const { return m_state == zrpsOnEntry; }
  bool IsOnCrack() const { return m_state == zrpsCrackBefore || m_state == zrpsCrackAfter; }
  bool IsAtEnd() const { return m_state == zrpsEnd; }
  bool IsAtBegin() const { return m_state == zrpsBegin; }
  bool IsDeleted() const { return m_deleted; }
  // 8708 deleted, 8705 beginning, 0 entry, 8706 end, 8709 otherwise.
  int32_t GetStatus() const;

  uint32_t BookmarkSize() const { return 24 + KeyLength(); }
  TzrStatus GetBookmark(uint8_t* buffer, uint32_t size) const;
  TzrStatus CheckBookmark(const uint8_t* bookmark, uint32_t size) const;
  TzrStatus SetToBookmark(const uint8_t* bookmark, uint32_t size);
  TzrStatus CompareBookmarks(const uint8_t* first, const uint8_t* second, uint32_t size, int& order) const;

  TzrBaseIndexEngine* Index() const { return m_index; }
  const TzrBaseKeyEngine* KeyEngine() const { return m_keyEngine; }
  uint32_t KeyLength() const { return m_keyEngine ? uint32_t(m_keyEngine->KeyLength()) : 0; }
  uint32_t IndexNumber() const;

  uint64_t m_ref = 0;
  bool m_keyValid = false;
  std::unique_ptr<uint8_t[]> m_key;  // key length bytes (none without an index)
  uint8_t m_state = zrpsNone;
  bool m_deleted = false;

 protected:
  TzrBaseIndexEngine* const m_index;  // not owned
  const TzrBaseKeyEngine* const m_keyEngine;
};

// The System V (ELF) symbol hash.
uint32_t zrElfHash(const uint8_t* data, size_t n);

// Turns a bookmark of size bytes into the bookmark of the same key and
// record reference with another state, its check value made again (the
// remote engine's cursor places its server's cursor on a crack by it).
// False, the bytes unchanged, when they cannot be a bookmark: shorter than
// 24 bytes, or a key length that does not fill the rest.
bool zrSetBookmarkState(uint8_t* bookmark, uint32_t size, TzrPathState state);
