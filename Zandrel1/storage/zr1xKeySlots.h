// zr1xKeySlots: the byte-level rules of one key field slot.
//
// A composite key is a null bitmap followed by one slot per key field, each
// slot as long as the stored length of its table field. These routines build
// a slot from a record's field bytes and compare two slots; the composite key
// engine (zr1xKeys) strings them together. Every routine stays inside the
// slot length it is given: a length byte or a missing terminator in a slot
// never leads a read past it.
#pragma once

#include <cstdint>

#include "zrsdDataDictionary.h"

namespace zr {

// How one key field compares: everything a compare routine needs.
struct TzrKeySlotRules {
  TzrFieldType type = zrtInt32;
  int32_t length = 0;         // slot length = the table field's stored length
  bool ascending = true;
  bool ignoreCase = false;
  int32_t locale = 0;         // 0 = no locale (byte rules for 8-bit texts)
  uint32_t compareFlags = 0;  // TzrCompareFlag bits
};

// Compares two slots; limit is a partial length in characters (0 = none).
// Answers -1, 0 or +1, already reversed for a descending key field. The
// order is total: NaN floats are equal to each other and sort after every
// number.
int CompareKeySlot(const TzrKeySlotRules& rules, const unsigned char* a, const unsigned char* b,
                   int32_t limit);

// Standard build routine: copies the field's value from the record into the
// slot, cut to limit characters for the three string types (0 = no limit).
// The slot must be zero-filled by the caller.
void BuildKeySlot(TzrFieldType type, int32_t length, const unsigned char* field, unsigned char* slot,
                  int32_t limit);

// Build routine of the "NumbersOnly" key field engine for the string types:
// the slot receives the decimal digits of the text only.
void BuildDigitsKeySlot(TzrFieldType type, int32_t length, const unsigned char* field,
                        unsigned char* slot, int32_t limit);

}  // namespace zr
