/*
 * Compares and builds the stored form of a single key field, working on raw bytes and the field
 * type alone. The build routines turn a record's field bytes into a slot, and CompareKeySlot
 * orders two such slots, applying the direction of the key field last. Both sides cut texts by the
 * same lengths, so a slot built with a partial length can be matched against full slots compared
 * under that same limit. Nothing here knows about null values or neighbouring slots, and no state
 * is kept between calls.
 */
#include "zr1xKeySlots.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "zrllCollation.h"
#include "zrsdConvert.h"

namespace zr {

namespace {

// Compares instead of subtracting, so the extremes of an integer type cannot overflow into a wrong
// sign.
template <typename T>
int Cmp(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Only a to z are folded; bytes from 128 up stay as they are, whatever code page the text uses.
unsigned char FoldAscii(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

// Byte order over n bytes, ASCII letters folded when ignoring case.
int CmpBytes(const unsigned char* a, const unsigned char* b, std::size_t n, bool ignoreCase) {
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char x = a[i], y = b[i];
    if (ignoreCase) x = FoldAscii(x), y = FoldAscii(y);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

std::string_view Chars(const unsigned char* p, std::size_t n) {
  return {reinterpret_cast<const char*>(p), n};
}

// Characters a string slot can hold: the cut m of the key rules.
std::size_t TextLimit(const TzrKeySlotRules& r, int32_t limit) {
  // One unit is set aside for the length byte or the terminator: a short string slot of 21 bytes
  // gives 20 characters, a wide one of 22 bytes gives 22 / 2 - 1 = 10. A positive limit can only
  // lower that.
  std::size_t m = r.type == zrtWideString ? static_cast<std::size_t>(std::max(r.length / 2 - 1, 0))
                                          : static_cast<std::size_t>(std::max(r.length - 1, 0));
  if (limit > 0) m = std::min(m, static_cast<std::size_t>(limit));
  return m;
}

// Answers in ascending order whatever the rules say about direction; CompareKeySlot does the
// reversing. The type picks how the bytes are read, so both slots must have been built for the
// same rules.
int CompareAscending(const TzrKeySlotRules& r, const unsigned char* a, const unsigned char* b,
                     int32_t limit) {
  switch (r.type) {
    // Every nonzero byte counts as true, so 1 and 255 compare equal.
    case zrtBoolean: return Cmp(a[0] != 0, b[0] != 0);
    case zrtChar:
      if (r.locale != 0) return CompareText8(r.locale, r.compareFlags, Chars(a, 1), Chars(b, 1));
      return CmpBytes(a, b, 1, r.ignoreCase);
    case zrtWideChar:
      return CompareTextW(r.locale, r.compareFlags, ReadWideLE(a, 1), ReadWideLE(b, 1));
    case zrtByte: return Cmp(a[0], b[0]);
    case zrtWord16: return Cmp(Load<uint16_t>(a), Load<uint16_t>(b));
    // Loaded unsigned: 0xFFFFFFFF sorts after 0, where a signed load would put it first.
    case zrtWord32: case zrtAutoInc: case zrtRecRev: return Cmp(Load<uint32_t>(a), Load<uint32_t>(b));
    case zrtInt8: return Cmp(static_cast<int8_t>(a[0]), static_cast<int8_t>(b[0]));
    case zrtInt16: return Cmp(Load<int16_t>(a), Load<int16_t>(b));
    case zrtInt32: case zrtDate: case zrtTime: return Cmp(Load<int32_t>(a), Load<int32_t>(b));
    case zrtInt64: case zrtCurrency: return Cmp(Load<int64_t>(a), Load<int64_t>(b));
    case zrtSingle: return CompareTotal(Load<float>(a), Load<float>(b));
    case zrtDouble: case zrtDateTime: case zrtInterval: return CompareTotal(Load<double>(a), Load<double>(b));
    case zrtExtended: return CompareTotal(ReadExtended(a), ReadExtended(b));
    case zrtByteArray: {
      std::size_t n = static_cast<std::size_t>(std::max(r.length, 0));
      if (limit > 0) n = std::min(n, static_cast<std::size_t>(limit));
      return CmpBytes(a, b, n, false);
    }
    case zrtShortString: {
      if (r.length < 1) return 0;
      const std::size_t m = TextLimit(r, limit);
      // The stored length byte is not relied on: in a slot of 11 bytes a length byte of 200 is cut
      // to 10, which keeps the read inside the slot.
      const std::size_t ca = std::min<std::size_t>(a[0], m), cb = std::min<std::size_t>(b[0], m);
      const uint32_t flags = r.compareFlags | (r.ignoreCase ? zrCmpIgnoreCase : 0u);
      return CompareKeyText8(r.locale, flags, Chars(a + 1, ca), Chars(b + 1, cb));
    }
    case zrtNullString: {
      if (r.length < 1) return 0;
      const std::size_t m = TextLimit(r, limit);
      if (r.locale != 0) {
        const std::size_t whole = static_cast<std::size_t>(r.length);
        // Without a limit the search for the terminator may use the whole slot, its last byte
        // included; with one it stops at the cut. For 11 bytes that is 11 without a limit and 4
        // with a limit of 4.
        const std::size_t cap = limit > 0 ? m : whole;
        const std::size_t la = strnlen(reinterpret_cast<const char*>(a), cap);
        const std::size_t lb = strnlen(reinterpret_cast<const char*>(b), cap);
        return CompareText8(r.locale, r.compareFlags, Chars(a, la), Chars(b, lb));
      }
      for (std::size_t i = 0; i < m; ++i) {
        unsigned char x = a[i], y = b[i];
        if (r.ignoreCase) x = FoldAscii(x), y = FoldAscii(y);
        if (x != y) return x < y ? -1 : 1;
        // Both bytes are equal at this point, so one test finds the end of both texts. A shorter
        // text has already sorted first, because its zero is below every other byte.
        if (x == 0) return 0;
      }
      return 0;
    }
    case zrtWideString: {
      if (r.length < 2) return 0;
      const std::size_t cap = limit > 0 ? TextLimit(r, limit) : static_cast<std::size_t>(r.length / 2);
      return CompareTextW(r.locale, r.compareFlags, ReadWideLE(a, WideLengthLE(a, cap)),
                          ReadWideLE(b, WideLengthLE(b, cap)));
    }
    default:
      // A type without a case of its own is ordered by its raw bytes over the full slot; the limit
      // is ignored.
      return CmpBytes(a, b, static_cast<std::size_t>(std::max(r.length, 0)), false);
  }
}

}  // namespace

int CompareKeySlot(const TzrKeySlotRules& rules, const unsigned char* a, const unsigned char* b,
                   int32_t limit) {
  const int c = CompareAscending(rules, a, b, limit);
  return rules.ascending ? c : -c;
}

// The string cases write only the text and its length byte or terminator, leaving the rest of the
// slot alone. That is why it has to be zeroed beforehand: leftover bytes would make keys of equal
// texts differ byte by byte.
void BuildKeySlot(TzrFieldType type, int32_t length, const unsigned char* field, unsigned char* slot,
                  int32_t limit) {
  if (length <= 0) return;
  const std::size_t len = static_cast<std::size_t>(length);
  switch (type) {
    case zrtShortString: {
      std::size_t m = len - 1;
      if (limit > 0) m = std::min(m, static_cast<std::size_t>(limit));
      // Cuts the length byte along with the text: 10 characters in a slot of 11 bytes with a limit
      // of 4 store a length of 4 and 4 characters.
      const std::size_t n = std::min<std::size_t>(field[0], m);
      slot[0] = static_cast<unsigned char>(n);
      std::memcpy(slot + 1, field + 1, n);
      return;
    }
    case zrtNullString: {
      std::size_t m = len - 1;
      if (limit > 0) m = std::min(m, static_cast<std::size_t>(limit));
      // The search stops at len - 1 at the latest, so the terminator written at slot[n] still lies
      // inside the slot.
      const std::size_t n = strnlen(reinterpret_cast<const char*>(field), m);
      std::memcpy(slot, field, n);
      slot[n] = 0;
      return;
    }
    case zrtWideString: {
      if (len < 2) return;
      std::size_t m = len / 2 - 1;
      if (limit > 0) m = std::min(m, static_cast<std::size_t>(limit));
      const std::size_t n = WideLengthLE(field, m);
      std::memcpy(slot, field, 2 * n);
      slot[2 * n] = slot[2 * n + 1] = 0;
      return;
    }
    default:
      std::memcpy(slot, field, len);
      return;
  }
}

// The limit counts digits kept, not characters read: "AB-12/345" with a limit of 3 gives "123".
void BuildDigitsKeySlot(TzrFieldType type, int32_t length, const unsigned char* field,
                        unsigned char* slot, int32_t limit) {
  if (length <= 0) return;
  const std::size_t len = static_cast<std::size_t>(length);
  // Clears the slot itself, unlike BuildKeySlot. The string cases below write digits only and take
  // their terminators from these zeros.
  std::memset(slot, 0, len);
  switch (type) {
    case zrtShortString: {
      std::size_t cap = len - 1;
      if (limit > 0) cap = std::min(cap, static_cast<std::size_t>(limit));
      const std::size_t srcLen = std::min<std::size_t>(field[0], len - 1);
      std::size_t n = 0;
      for (std::size_t i = 0; i < srcLen && n < cap; ++i)
        if (field[1 + i] >= '0' && field[1 + i] <= '9') slot[1 + n++] = field[1 + i];
      slot[0] = static_cast<unsigned char>(n);
      return;
    }
    case zrtNullString: {
      std::size_t cap = len - 1;
      if (limit > 0) cap = std::min(cap, static_cast<std::size_t>(limit));
      std::size_t n = 0;
      // Reading may go to the end of the field, while writing stops at len - 1 digits so that a
      // zero remains after them.
      for (std::size_t i = 0; i < len && field[i] != 0 && n < cap; ++i)
        if (field[i] >= '0' && field[i] <= '9') slot[n++] = field[i];
      return;
    }
    case zrtWideString: {
      if (len < 2) return;
      std::size_t cap = len / 2 - 1;
      if (limit > 0) cap = std::min(cap, static_cast<std::size_t>(limit));
      std::size_t n = 0;
      for (std::size_t i = 0; i < len / 2 && n < cap; ++i) {
        const unsigned c = field[2 * i] | (field[2 * i + 1] << 8);
        if (c == 0) break;
        // The test is on the full 16-bit unit, so digits of other scripts are dropped. The high
        // byte of a kept digit is 0 and is already in place.
        if (c >= '0' && c <= '9') slot[2 * n++] = static_cast<unsigned char>(c);
      }
      return;
    }
    default:
      BuildKeySlot(type, length, field, slot, limit);
      return;
  }
}

}  // namespace zr
