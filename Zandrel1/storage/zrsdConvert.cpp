/*
 * Turns the stored bytes of one field value into the stored bytes of another type.
 * ConvertFieldValue hands its arguments to Convert, which first tests the type pair, then the
 * buffers and lengths, and then picks one routine by source type. Each routine loads the value
 * into a wide form (int64, long double, milliseconds or UTF-16), checks that the destination can
 * take it, and stores it. Because the pair test comes first, the routines handle only the
 * destinations PairSupported lets through, and several of their fall-through branches depend on
 * that. The code keeps no state between calls.
 */
#include "zrsdConvert.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "zrllCollation.h"

namespace zr {

// The mantissa is read as a 64-bit whole number, so the scale is the exponent less its bias 16383
// and less another 63 for the bits below the integer bit. For 1.0 the mantissa is
// 0x8000000000000000 and the exponent 16383: 2^63 * 2^-63 = 1.
long double ReadExtended(const unsigned char* p) {
  uint64_t mant = 0;
  for (int i = 7; i >= 0; --i) mant = (mant << 8) | p[i];
  const unsigned se = p[8] | (p[9] << 8);
  const bool negative = se & 0x8000;
  const int exp = se & 0x7FFF;
  long double v;
  if (exp == 0x7FFF) {
    // The shift drops the explicit integer bit, so only the fraction bits decide between infinity
    // and NaN.
    v = (mant << 1) == 0 ? std::numeric_limits<long double>::infinity()
                         : std::numeric_limits<long double>::quiet_NaN();
  } else if (exp == 0) {
    // An exponent field of 0 scales like an exponent of 1, hence -16382 instead of 0 - 16383. A
    // zero mantissa gives 0 here as well.
    v = std::ldexp(static_cast<long double>(mant), -16382 - 63);
  } else {
    v = std::ldexp(static_cast<long double>(mant), exp - 16383 - 63);
  }
  // The sign is applied last, so a stored negative zero comes back as -0.0.
  return negative ? -v : v;
}

// The reverse of ReadExtended. The exponent and mantissa are worked out from the magnitude alone,
// the sign is merged in at the end, and a zero falls through every branch with both parts still 0.
void WriteExtended(unsigned char* p, long double v) {
  uint64_t mant = 0;
  unsigned exp = 0;
  const bool negative = std::signbit(v);
  if (std::isnan(v)) {
    exp = 0x7FFF;
    mant = 0xC000000000000000ull;
  } else if (std::isinf(v)) {
    exp = 0x7FFF;
    mant = 0x8000000000000000ull;
  } else if (v != 0) {
    long double a = std::fabs(v);
    int e = 0;
    long double m = std::frexp(a, &e);  // a = m * 2^e, 0.5 <= m < 1
    // frexp puts m in [0.5, 1) while the stored form has its leading bit worth 1, so the exponent
    // is one less than e. For 1.0, m = 0.5 and e = 1, which gives 16383.
    int biased = e - 1 + 16383;
    // A magnitude too large for the 15-bit exponent is written as infinity, since 0x7FFF is
    // reserved for infinity and NaN.
    if (biased >= 0x7FFF) {
      exp = 0x7FFF;
      mant = 0x8000000000000000ull;
    } else if (biased <= 0) {
      // Undoes the scale ReadExtended uses for exponent 0, so tiny values keep the bits that still
      // fit, without a set integer bit.
      mant = static_cast<uint64_t>(std::ldexp(a, 16382 + 63));
      exp = 0;
    } else {
      // m is at least 0.5, so m * 2^64 is at least 2^63 and the explicit integer bit comes out
      // set.
      mant = static_cast<uint64_t>(std::ldexp(m, 64));
      exp = static_cast<unsigned>(biased);
    }
  }
  // Writing by shifts, low byte first, gives the same stored form whatever the byte order of the
  // host.
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(mant >> (8 * i));
  exp |= negative ? 0x8000u : 0u;
  p[8] = static_cast<unsigned char>(exp);
  p[9] = static_cast<unsigned char>(exp >> 8);
}

double StoredMilliseconds(TzrFieldType type, const unsigned char* p) {
  constexpr double kDayOf30Dec1899 = 693594.0;
  switch (type) {
    // The product is computed in double, so a large day number does not overflow int32. Day 693594
    // gives 59926521600000, the same point as a zrtTime of 0.
    case zrtDate: return Load<int32_t>(p) * kMsPerDay;
    case zrtTime: return Load<int32_t>(p) + kDayOf30Dec1899 * kMsPerDay;
    // Every type other than zrtDate and zrtTime is read as an 8-byte double, so callers must pass
    // only date and time types.
    default: return Load<double>(p);
  }
}

}  // namespace zr

namespace {

constexpr int kOk = 0;
constexpr int kInvalidTransformation = zrecInvalidFieldTransformation;
using zr::kMsPerDay;

using Type = TzrFieldType;

int Num(Type t) { return static_cast<int>(t); }
// Both bounds are inclusive. The numeric ranges in this file rest on the order of the TzrFieldType
// values, so a type inserted in the middle would shift them all.
bool In(Type t, int lo, int hi) { return Num(t) >= lo && Num(t) <= hi; }

bool IsBlob(Type t) { return In(t, 19, 21); }
bool IsCharType(Type t) { return t == zrtChar || t == zrtWideChar; }
bool IsText(Type t) { return In(t, 23, 25); }
// Integer types that are small enough to go to every integer, float,
// currency and string destination.
bool IsSmallInteger(Type t) {
  switch (t) {
    case zrtByte: case zrtWord16: case zrtWord32: case zrtAutoInc: case zrtRecRev:
    case zrtInt8: case zrtInt16: case zrtInt32:
      return true;
    default:
      return false;
  }
}
bool IsFloat(Type t) { return t == zrtSingle || t == zrtDouble || t == zrtExtended; }
// The range 3 to 10 covers the integer types including zrtInt64 and zrtAutoInc; zrtRecRev sits
// apart at 26 and needs its own test.
bool IsIntegerDest(Type t) { return In(t, 3, 10) || t == zrtRecRev; }

// The supported pairs of source and destination types.
bool PairSupported(Type s, Type d) {
  if (Num(s) > 26 || Num(d) > 26) return false;
  const bool textDest = In(d, 23, 25);
  // A Boolean reaches everything but the date and time types, BLOBs and byte arrays.
  if (s == zrtBoolean) return !In(d, 15, 22);
  if (IsCharType(s) || s == zrtWideString)
    return d == zrtBoolean || IsCharType(d) || IsBlob(d) || textDest;
  if (IsSmallInteger(s)) return In(d, 3, 14) || In(d, 23, 26);
  // An int64 source has no text or currency destination. IntegerSource relies on this when it
  // multiplies by 10000 without an overflow test.
  if (s == zrtInt64)
    return d == zrtWord32 || d == zrtAutoInc || d == zrtRecRev || d == zrtInt32 || d == zrtInt64 ||
           IsFloat(d);
  if (IsFloat(s)) return In(d, 3, 14) || d == zrtRecRev;
  if (s == zrtCurrency) return IsFloat(d) || d == zrtCurrency;
  // Dates and times reach the combined types but not each other, so DateTimeSource splits a value
  // only when it starts from zrtDateTime or zrtInterval.
  if (s == zrtDate) return d == zrtDate || d == zrtDateTime || d == zrtInterval;
  if (s == zrtTime) return d == zrtTime || d == zrtDateTime || d == zrtInterval;
  if (s == zrtDateTime || s == zrtInterval) return In(d, 15, 18);
  if (IsBlob(s)) return IsBlob(d);
  if (s == zrtByteArray) return IsBlob(d) || d == zrtByteArray;
  // 8-bit strings may become numbers, while wide strings were already limited above to Boolean,
  // character, BLOB and text destinations.
  if (s == zrtShortString || s == zrtNullString) return !In(d, 15, 18) && d != zrtByteArray;
  return false;
}

// Stored length a type must have; -1 for the sized types (byte array and
// the strings), whose minimum is checked separately.
int FixedLength(Type t) {
  switch (t) {
    case zrtBoolean: case zrtChar: case zrtByte: case zrtInt8: return 1;
    case zrtWideChar: case zrtWord16: case zrtInt16: return 2;
    case zrtWord32: case zrtInt32: case zrtAutoInc: case zrtRecRev: case zrtSingle:
    case zrtDate: case zrtTime: return 4;
    case zrtInt64: case zrtDouble: case zrtCurrency: case zrtDateTime: case zrtInterval:
    case zrtBlob: case zrtBlobMemo: case zrtBlobGraphic: return 8;
    // The stored form is 10 bytes, whatever sizeof(long double) is on the platform.
    case zrtExtended: return 10;
    default: return -1;
  }
}

// The minimum lengths leave room for the length byte or the terminator, so the later len - 1 and
// len / 2 - 1 cannot go negative. A short string stops at 256: one length byte plus 255
// characters.
bool LengthFits(Type t, int32_t len) {
  const int fixed = FixedLength(t);
  if (fixed >= 0) return len == fixed;
  switch (t) {
    case zrtByteArray: return len >= 0;
    case zrtShortString: return len >= 1 && len <= 256;
    case zrtNullString: return len >= 1;
    case zrtWideString: return len >= 2 && len % 2 == 0;
    default: return false;
  }
}

using zr::Load;

// Copies bytes instead of writing through a typed pointer, because fields are packed one after
// another and may start at any address.
template <typename T>
void Store(unsigned char* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// Range of an integer destination (zrtInt64: the whole int64 range).
bool IntegerInRange(Type d, int64_t v) {
  switch (d) {
    case zrtByte: return v >= 0 && v <= 255;
    case zrtInt8: return v >= -128 && v <= 127;
    case zrtWord16: return v >= 0 && v <= 65535;
    case zrtInt16: return v >= -32768 && v <= 32767;
    case zrtWord32: case zrtAutoInc: case zrtRecRev: return v >= 0 && v <= 4294967295LL;
    case zrtInt32: return v >= INT32_MIN && v <= INT32_MAX;
    case zrtInt64: return true;
    default: return false;
  }
}

// Keeps the low bytes of v without checking the range; -1 stored as zrtInt8 becomes 0xFF.
void StoreInteger(Type d, unsigned char* p, int64_t v) {
  switch (d) {
    case zrtByte: case zrtInt8: p[0] = static_cast<unsigned char>(v); break;
    case zrtWord16: case zrtInt16: Store<uint16_t>(p, static_cast<uint16_t>(v)); break;
    case zrtWord32: case zrtAutoInc: case zrtRecRev: case zrtInt32:
      Store<uint32_t>(p, static_cast<uint32_t>(v));
      break;
    default: Store<int64_t>(p, v); break;
  }
}

// The unsigned types widen without a sign: four 0xFF bytes give 4294967295 for zrtWord32 but -1
// for zrtInt32.
int64_t LoadInteger(Type s, const unsigned char* p) {
  switch (s) {
    case zrtByte: return p[0];
    case zrtInt8: return static_cast<int8_t>(p[0]);
    case zrtWord16: return Load<uint16_t>(p);
    case zrtInt16: return Load<int16_t>(p);
    case zrtWord32: case zrtAutoInc: case zrtRecRev: return Load<uint32_t>(p);
    case zrtInt32: return Load<int32_t>(p);
    default: return Load<int64_t>(p);
  }
}

long double LoadFloat(Type s, const unsigned char* p) {
  switch (s) {
    case zrtSingle: return Load<float>(p);
    case zrtDouble: return Load<double>(p);
    default: return zr::ReadExtended(p);
  }
}

// Writes a float destination; fails when the value is outside the
// destination's magnitude limit.
int StoreFloat(Type d, unsigned char* p, long double v) {
  switch (d) {
    case zrtSingle:
      // Infinity fails this test, but a NaN passes because every ordered comparison with NaN is
      // false. zrtDouble behaves the same way, and zrtExtended has no limit.
      if (std::fabs(v) > 3.4e38L) return kInvalidTransformation;
      Store<float>(p, static_cast<float>(v));
      return kOk;
    case zrtDouble:
      if (std::fabs(v) > 1.7e308L) return kInvalidTransformation;
      Store<double>(p, static_cast<double>(v));
      return kOk;
    default:
      zr::WriteExtended(p, v);
      return kOk;
  }
}

// value * 10000 rounded to nearest (ties to even) as currency; fails for a
// value outside the 64-bit range or not a number.
int StoreCurrency(unsigned char* p, long double v) {
  // For 1.23456 the scaled value is 12345.6, which is stored as 12346, that is 1.2346.
  const long double scaled = std::nearbyint(v * 10000.0L);
  // Written as a negated range so that NaN fails too. The upper bound is exclusive because 2^63
  // itself does not fit int64.
  if (!(scaled >= -9223372036854775808.0L && scaled < 9223372036854775808.0L))
    return kInvalidTransformation;
  Store<int64_t>(p, static_cast<int64_t>(scaled));
  return kOk;
}

// Writes a text into a text destination, cut to what it holds; 8-bit texts
// are 1252, wide ones UTF-16.
void StoreText8(Type d, unsigned char* p, int32_t len, std::string_view text) {
  // Clearing the whole field first supplies the terminator and the padding, so the branches below
  // copy characters only.
  std::memset(p, 0, static_cast<std::size_t>(len));
  if (d == zrtShortString) {
    const std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(len - 1));
    p[0] = static_cast<unsigned char>(n);
    std::memcpy(p + 1, text.data(), n);
  } else if (d == zrtNullString) {
    const std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(len - 1));
    std::memcpy(p, text.data(), n);
  } else {  // zrtWideString
    const std::u16string w = zr::Cp1252ToWide(text);
    // One unit is kept back for the terminator: a 10-byte field takes at most 4 characters.
    const std::size_t n = std::min<std::size_t>(w.size(), static_cast<std::size_t>(len / 2 - 1));
    for (std::size_t i = 0; i < n; ++i) Store<uint16_t>(p + 2 * i, w[i]);
  }
}

void StoreTextW(Type d, unsigned char* p, int32_t len, std::u16string_view text) {
  if (d == zrtWideString) {
    std::memset(p, 0, static_cast<std::size_t>(len));
    const std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(len / 2 - 1));
    for (std::size_t i = 0; i < n; ++i) Store<uint16_t>(p + 2 * i, text[i]);
  } else {
    StoreText8(d, p, len, zr::WideToCp1252(text));
  }
}

// Characters a text destination holds.
std::size_t TextCapacity(Type d, int32_t len) {
  // A null string of 21 bytes and a wide string of 42 bytes both hold 20 characters.
  return d == zrtWideString ? static_cast<std::size_t>(len / 2 - 1) : static_cast<std::size_t>(len - 1);
}

// The text of a text source, read within its stored length.
std::u16string LoadTextW(Type s, const unsigned char* p, int32_t len) {
  if (s == zrtWideString) return zr::ReadWideLE(p, zr::WideLengthLE(p, static_cast<std::size_t>(len / 2)));
  // The length byte is capped by the bytes that follow it in the field, so a count larger than the
  // field does not read past its end.
  if (s == zrtShortString)
    return zr::Cp1252ToWide({reinterpret_cast<const char*>(p + 1), std::min<std::size_t>(p[0], len - 1)});
  const char* c = reinterpret_cast<const char*>(p);
  // Stops at the first zero byte or at the end of the field, so a text that fills the field
  // without a terminator is still read.
  return zr::Cp1252ToWide({c, strnlen(c, static_cast<std::size_t>(len))});
}

std::string LoadText8(Type s, const unsigned char* p, int32_t len) {
  if (s == zrtShortString)
    return {reinterpret_cast<const char*>(p + 1), std::min<std::size_t>(p[0], static_cast<std::size_t>(len - 1))};
  const char* c = reinterpret_cast<const char*>(p);
  return {c, strnlen(c, static_cast<std::size_t>(len))};
}

// Only a is folded, so b must be given in lower case: "TRUE" matches "true".
bool EqualsIgnoreCaseAscii(std::u16string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x + 32);
    if (x != static_cast<unsigned char>(b[i])) return false;
  }
  return true;
}

// Whole-text integer parse (blanks before the number allowed, an optional
// sign, decimal digits); nullopt when it does not parse or overflows int64.
std::optional<int64_t> ParseInt64(std::string_view t) {
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  // from_chars accepts a leading minus but not a plus, so the plus is removed by hand.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The number has to end where the text ends; "12 " or "12x" gives nullopt.
  if (ec != std::errc() || ptr != t.data() + t.size()) return std::nullopt;
  return v;
}

// Reads a whole text as a floating-point number; throws EzrConvertError when
// it is not one, answers nullopt when it is one beyond the extended range.
std::optional<long double> ParseFloatOrThrow(std::string_view text) {
  std::string_view t = text;
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  long double v = 0;
  // from_chars ignores the process locale and takes "." as the decimal point, which is what the
  // engine's number format needs.
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // This test comes before the range test, so text that is not a number raises, while a
  // well-formed number such as 1e99999 is answered with nullopt.
  if (t.empty() || ec == std::errc::invalid_argument || ptr != t.data() + t.size())
    throw EzrConvertError("'" + std::string(text) + "' is not a valid floating point value");
  if (ec == std::errc::result_out_of_range) return std::nullopt;
  return v;
}

int BooleanSource(unsigned char b, Type d, unsigned char* p, int32_t len) {
  if (d == zrtChar) {
    p[0] = b ? 'Y' : 'N';
    return kOk;
  }
  if (d == zrtWideChar) {
    Store<uint16_t>(p, b ? u'Y' : u'N');
    return kOk;
  }
  if (IsText(d)) {
    // A text of zero units has no room for the letter, so it is refused and not stored empty.
    if (TextCapacity(d, len) < 1) return kInvalidTransformation;
    StoreText8(d, p, len, b ? "Y" : "N");
    return kOk;
  }
  if (d == zrtBoolean || d == zrtByte || d == zrtInt8) {
    p[0] = b;
    return kOk;
  }
  if (d == zrtCurrency) {
    // Currency is held in ten-thousandths, so a source byte of 1 is stored as 10000.
    Store<int64_t>(p, int64_t{b} * 10000);
    return kOk;
  }
  if (IsFloat(d)) return StoreFloat(d, p, b);
  StoreInteger(d, p, b);
  return kOk;
}

int CharacterSource(Type s, const unsigned char* src, Type d, unsigned char* p, int32_t len) {
  // An 8-bit character is widened by its byte value, so the cases below work on one 16-bit unit
  // for both source types.
  const char16_t c = s == zrtChar ? char16_t{src[0]} : Load<char16_t>(src);
  switch (d) {
    case zrtBoolean:
      if (c == u'Y' || c == u'1') p[0] = 1;
      else if (c == u'N' || c == u'0') p[0] = 0;
      else return kInvalidTransformation;
      return kOk;
    // A wide character above 255 has no single byte here and is stored as 0.
    case zrtChar: p[0] = c < 256 ? static_cast<unsigned char>(c) : 0; return kOk;
    case zrtWideChar: Store<uint16_t>(p, c); return kOk;
    default:
      break;
  }
  if (TextCapacity(d, len) < 1) return kInvalidTransformation;
  if (d == zrtWideString) {
    StoreTextW(d, p, len, std::u16string(1, c));
  } else {
    std::memset(p, 0, static_cast<std::size_t>(len));
    const unsigned char b = c < 256 ? static_cast<unsigned char>(c) : 0;
    if (d == zrtShortString) p[0] = 1, p[1] = b;
    else p[0] = b;
  }
  return kOk;
}

// A number has to survive unchanged or the conversion is refused, whether the destination is an
// integer, a float or a text.
int IntegerSource(Type s, const unsigned char* src, Type d, unsigned char* p, int32_t len) {
  const int64_t v = LoadInteger(s, src);
  if (IsIntegerDest(d) || d == zrtInt64) {
    if (!IntegerInRange(d, v)) return kInvalidTransformation;
    StoreInteger(d, p, v);
    return kOk;
  }
  if (d == zrtSingle) {
    const float f = static_cast<float>(v);
    // Comparing after the cast catches lost digits: 16777217 becomes 16777216 as a float and is
    // refused.
    if (static_cast<long double>(f) != static_cast<long double>(v)) return kInvalidTransformation;
    Store<float>(p, f);
    return kOk;
  }
  if (d == zrtDouble) {
    const double f = static_cast<double>(v);
    if (static_cast<long double>(f) != static_cast<long double>(v)) return kInvalidTransformation;
    Store<double>(p, f);
    return kOk;
  }
  if (d == zrtExtended) {
    const long double f = static_cast<long double>(v);
    // The range is tested before casting back, because casting a long double outside int64 is
    // undefined.
    if (f != std::nearbyint(f) || f < -9223372036854775808.0L || f >= 9223372036854775808.0L ||
        static_cast<int64_t>(f) != v)
      return kInvalidTransformation;
    zr::WriteExtended(p, f);
    return kOk;
  }
  if (d == zrtCurrency) {
    Store<int64_t>(p, v * 10000);  // sources here are at most 32-bit
    return kOk;
  }
  // A text destination: the decimal text (unsigned sources stay unsigned).
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  const std::size_t n = static_cast<std::size_t>(end - buf);
  // Unlike a copied text, a number is not cut: -12345 needs six characters and fails in a field
  // that holds five.
  if (n > TextCapacity(d, len)) return kInvalidTransformation;
  StoreText8(d, p, len, {buf, n});
  return kOk;
}

int FloatSource(Type s, const unsigned char* src, Type d, unsigned char* p) {
  const long double v = LoadFloat(s, src);
  if (IsIntegerDest(d) || d == zrtInt64) {
    // 2.5 is refused here. Infinity equals its own truncation and gets past, so the range tests
    // below have to stop it.
    if (std::isnan(v) || v != std::trunc(v)) return kInvalidTransformation;
    if (d == zrtInt64) {
      if (!(v >= -9223372036854775808.0L && v < 9223372036854775808.0L)) return kInvalidTransformation;
      StoreInteger(d, p, static_cast<int64_t>(v));
      return kOk;
    }
    // This coarse bound only makes the cast to int64 defined; IntegerInRange then applies the
    // destination's own limits, so 4294967296 passes here and fails there.
    if (!(v >= -4294967296.0L && v <= 4294967296.0L)) return kInvalidTransformation;
    const int64_t i = static_cast<int64_t>(v);
    if (!IntegerInRange(d, i)) return kInvalidTransformation;
    StoreInteger(d, p, i);
    return kOk;
  }
  if (d == zrtCurrency) return StoreCurrency(p, v);
  // A value of the same type is copied byte for byte, so it skips StoreFloat's limits and an
  // infinity is kept.
  if (d == s) {
    std::memcpy(p, src, static_cast<std::size_t>(FixedLength(s)));
    return kOk;
  }
  return StoreFloat(d, p, v);
}

// Brings the source onto the shared millisecond line, then stores it whole or splits it into day
// and time. 59926564800000 ms is 693594.5 days, giving date 693594 and time 43200000 (noon).
int DateTimeSource(Type s, const unsigned char* src, Type d, unsigned char* p) {
  const double ms = zr::StoredMilliseconds(s, src);
  if (d == s) {
    std::memcpy(p, src, static_cast<std::size_t>(FixedLength(s)));
    return kOk;
  }
  if (d == zrtDateTime || d == zrtInterval) {
    Store<double>(p, ms);
    return kOk;
  }
  const double days = ms / kMsPerDay;
  // The bounds are those whose truncation still fits int32; written as a negation, the test also
  // refuses NaN.
  if (!(days > INT32_MIN - 1.0 && days < INT32_MAX + 1.0)) return kInvalidTransformation;
  if (d == zrtDate) {
    Store<int32_t>(p, static_cast<int32_t>(std::trunc(days)));
  } else {  // zrtTime: the fraction of the day
    // Taken as the milliseconds left after the whole days, which is exact;
    // the day fraction multiplied up again loses a millisecond to rounding.
    Store<int32_t>(p, static_cast<int32_t>(std::trunc(ms - std::trunc(days) * kMsPerDay)));
  }
  return kOk;
}

int TextSource(Type s, const unsigned char* src, int32_t srcLen, Type d, unsigned char* p, int32_t len) {
  if (IsText(d)) {
    // If either side is wide the text passes through UTF-16. Two 8-bit strings skip that, so their
    // bytes are not translated. Both ways cut a text that is too long without failing.
    if (s == zrtWideString || d == zrtWideString) {
      StoreTextW(d, p, len, LoadTextW(s, src, srcLen));
    } else {  // short and null strings: byte for byte
      StoreText8(d, p, len, LoadText8(s, src, srcLen));
    }
    return kOk;
  }
  const std::u16string w = LoadTextW(s, src, srcLen);
  if (d == zrtBoolean) {
    if (w == u"Y" || w == u"1" || EqualsIgnoreCaseAscii(w, "true")) p[0] = 1;
    else if (w == u"N" || w == u"0" || EqualsIgnoreCaseAscii(w, "false")) p[0] = 0;
    else return kInvalidTransformation;
    return kOk;
  }
  if (d == zrtChar || d == zrtWideChar) {
    // An empty text gives the zero character instead of an error.
    const char16_t c = w.empty() ? u'\0' : w[0];
    if (d == zrtWideChar) {
      Store<uint16_t>(p, c);
    } else if (s == zrtWideString) {
      p[0] = c < 256 ? static_cast<unsigned char>(c) : 0;
    } else {  // an 8-bit text keeps its own first byte
      // LoadTextW maps 1252 bytes to Unicode, so byte 0x80 became U+20AC, which no longer fits a
      // byte. The raw text still has the original 0x80.
      const std::string t = LoadText8(s, src, srcLen);
      p[0] = t.empty() ? 0 : static_cast<unsigned char>(t[0]);
    }
    return kOk;
  }
  // Numbers: 8-bit texts only (the pair table keeps wide texts out).
  const std::string text = RemoveThousandSeparators(LoadText8(s, src, srcLen));
  if (IsFloat(d) || d == zrtCurrency) {
    const std::optional<long double> v = ParseFloatOrThrow(text);
    // A number beyond the extended range is answered as a result code, so only text that is no
    // number raises.
    if (!v) return kInvalidTransformation;
    return d == zrtCurrency ? StoreCurrency(p, *v) : StoreFloat(d, p, *v);
  }
  const std::optional<int64_t> v = ParseInt64(text);
  if (!v) return kInvalidTransformation;
  switch (d) {
    case zrtByte: case zrtInt8: case zrtInt16: case zrtInt32:
      if (*v < INT32_MIN || *v > INT32_MAX || !IntegerInRange(d, *v)) return kInvalidTransformation;
      StoreInteger(d, p, *v);
      return kOk;
    case zrtWord16: {
      const uint32_t low = static_cast<uint32_t>(*v);
      if (low > 65535) return kInvalidTransformation;
      StoreInteger(d, p, low);
      return kOk;
    }
    case zrtWord32: case zrtAutoInc: case zrtRecRev:
      StoreInteger(d, p, static_cast<uint32_t>(*v));
      return kOk;
    default:  // zrtInt64
      StoreInteger(d, p, *v);
      return kOk;
  }
}

}  // namespace

// Removes commas wherever they stand, without checking the grouping: "1,234.5" and "12,34.5" both
// give "1234.5".
std::string RemoveThousandSeparators(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != ',') out.push_back(c);
  return out;
}

namespace {

int Convert(const void* src, void* dst, TzrFieldType srcType, TzrFieldType dstType, int32_t srcLength,
            int32_t dstLength) {
  // The pair test needs no buffers, so it also serves calls that only ask whether two types
  // convert.
  if (!PairSupported(srcType, dstType)) return kInvalidTransformation;
  if (!dst) return kOk;
  // BLOB destinations leave before the source and the lengths are looked at, so those arguments do
  // not matter for them.
  if (IsBlob(dstType)) return kOk;
  if (!src || !LengthFits(srcType, srcLength) || !LengthFits(dstType, dstLength))
    return kInvalidTransformation;
  const auto* s = static_cast<const unsigned char*>(src);
  auto* d = static_cast<unsigned char*>(dst);
  if (srcType == zrtBoolean) return BooleanSource(s[0], dstType, d, dstLength);
  if (IsCharType(srcType)) return CharacterSource(srcType, s, dstType, d, dstLength);
  if (IsSmallInteger(srcType) || srcType == zrtInt64) return IntegerSource(srcType, s, dstType, d, dstLength);
  if (IsFloat(srcType)) return FloatSource(srcType, s, dstType, d);
  if (srcType == zrtCurrency) {
    const int64_t c = Load<int64_t>(s);
    if (dstType == zrtCurrency) {
      Store<int64_t>(d, c);
      return kOk;
    }
    // Dividing undoes the ten-thousandths: a stored 12345 becomes 1.2345.
    return StoreFloat(dstType, d, static_cast<long double>(c) / 10000.0L);
  }
  if (In(srcType, 15, 18)) return DateTimeSource(srcType, s, dstType, d);
  if (srcType == zrtByteArray) {
    // Copies the shorter of the two lengths, so neither buffer is overrun.
    std::memcpy(d, s, static_cast<std::size_t>(std::min(srcLength, dstLength)));
    return kOk;
  }
  if (IsText(srcType)) return TextSource(srcType, s, srcLength, dstType, d, dstLength);
  return kInvalidTransformation;
}

}  // namespace

// Wraps the plain code in a status. An EzrConvertError from a text source is not caught here and
// reaches the caller.
TzrStatus ConvertFieldValue(const void* src, void* dst, TzrFieldType srcType, TzrFieldType dstType,
                            int32_t srcLength, int32_t dstLength) {
  const int code = Convert(src, dst, srcType, dstType, srcLength, dstLength);
  return code == kOk ? TzrStatus::Ok() : TzrStatus::Error(code);
}
