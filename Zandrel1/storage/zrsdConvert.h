// zrsdConvert: conversion of one field value between two field types.
//
// A table restructure copies every record from the old layout into the new
// one; a field whose type or size changed has its value converted here. The
// same routine, called without buffers, answers whether a pair of types can
// be converted at all, so a new definition is refused before any record is
// touched.
//
// Numbers in texts are read the engine's way, never the process locale's:
// "," is the thousand separator and "." the decimal separator. 8-bit texts
// are Windows-1252.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "zrsdDataDictionary.h"

// A text that is not a number was to be converted to a floating-point or
// currency field. This is the one conversion failure that is raised rather
// than answered as a result code; the restructure lets it end the operation.
class EzrConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Converts the value at src (of srcType, srcLength stored bytes) into dst (of
// dstType, dstLength stored bytes).
//  - dst == nullptr: nothing is read or written; answers 0 exactly when the
//    pair of types is supported, else 10002.
//  - otherwise: answers 0 after writing the value in the destination's stored
//    form, or 10002 ("Invalid field transformation.") when the pair is not
//    supported, a length does not match its type, or the value does not fit
//    or does not parse; the destination is then unspecified and must not be
//    used. The source value is never null: callers handle null fields.
//    A BLOB destination answers 0 without writing (the restructure carries
//    BLOB contents over itself).
//  Throws EzrConvertError only for a text that is not a floating-point number
//  converted to zrtSingle, zrtDouble, zrtExtended or zrtCurrency.
TzrStatus ConvertFieldValue(const void* src, void* dst, TzrFieldType srcType, TzrFieldType dstType,
                      int32_t srcLength, int32_t dstLength);

// The text with every thousand separator (",") removed.
std::string RemoveThousandSeparators(std::string_view text);

// --- Helpers shared with the filters and key engines ---------------------

namespace zr {

// 80-bit extended values as stored: 64-bit mantissa with explicit integer
// bit, 15-bit biased exponent, sign; little-endian, 10 bytes.
long double ReadExtended(const unsigned char* p);
void WriteExtended(unsigned char* p, long double v);

// A value of type T read from its stored bytes (any alignment).
template <typename T>
T Load(const unsigned char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Milliseconds in a day.
inline constexpr double kMsPerDay = 86400000.0;

// A stored zrtDate (day number), zrtTime (milliseconds into the day, on
// 30 December 1899) or zrtDateTime/zrtInterval (milliseconds) as
// milliseconds of the one time line they share.
double StoredMilliseconds(TzrFieldType type, const unsigned char* p);

// Numeric order made total: NaNs are equal to each other and sort after
// every number, so a NaN never equals every other value. Answers -1, 0 or 1.
inline int CompareTotal(long double a, long double b) {
  const bool na = std::isnan(a), nb = std::isnan(b);
  if (na || nb) return na == nb ? 0 : (na ? 1 : -1);
  return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace zr
