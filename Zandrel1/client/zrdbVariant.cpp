/*
 * Moves field values between TzrVariant and the raw buffers of native form, and reads variants as
 * integers, floats, Booleans or text. Both buffer functions switch on the field type and must
 * agree with zrNativeDataSize on the layout. Writing goes through ToInteger, ToFloat or ToBoolean,
 * with Checked narrowing integers to the field's width; what does not fit ends in InvalidValue,
 * which throws. A null is refused by the number and Boolean readers but becomes empty text for the
 * string and byte types, so callers that need a real null must test for it first.
 */
#include "zrdbVariant.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "zrdbErrors.h"
#include "zrllCollation.h"

using zr::Cp1252Lower;
using zr::Cp1252ToWide;
using zr::WideToCp1252;

namespace {

// Drops every byte up to the space at both ends, control characters included. The unsigned
// comparison keeps accented letters (0x80 and up), which would be negative where char is signed.
std::string TrimControls(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return std::string(s.substr(b, e - b));
}

// Being noreturn, it lets the readers below end in a call to it without a return value.
[[noreturn]] void InvalidValue(const TzrVariant& value, const char* type, const std::string& what) {
  throw EDatabaseError("'" + zrVariantToString(value) + "' is not a valid " + type + " value for field '" + what + "'");
}

int64_t ToInteger(const TzrVariant& v, const std::string& what, const char* type) {
  if (auto* i = std::get_if<int64_t>(&v)) return *i;
  if (auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
  if (auto* d = std::get_if<double>(&v)) {
    // The bound lies just under 2^63 (about 9.22e18), so llround cannot overflow. NaN passes both
    // comparisons and has to be caught by isfinite. Halves round away from zero: 2.5 gives 3 and
    // -2.5 gives -3.
    if (!std::isfinite(*d) || *d > 9.2e18 || *d < -9.2e18) InvalidValue(v, type, what);
    return std::llround(*d);
  }
  if (auto* s = std::get_if<std::string>(&v)) {
    const std::string t = TrimControls(*s);
    if (t.empty()) InvalidValue(v, type, what);
    size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
    // A sign without digits is refused here; the loop below would not run and would yield 0.
    if (i == t.size()) InvalidValue(v, type, what);
    int64_t r = 0;
    for (; i < t.size(); ++i) {
      // Tests r before it is multiplied, so that r * 10 + 9 still fits in 64 bits whatever the
      // digit is.
      if (t[i] < '0' || t[i] > '9' || r > (std::numeric_limits<int64_t>::max() - 9) / 10) InvalidValue(v, type, what);
      r = r * 10 + (t[i] - '0');
    }
    return t[0] == '-' ? -r : r;
  }
  InvalidValue(v, type, what);
}

double ToFloat(const TzrVariant& v, const std::string& what) {
  if (auto* d = std::get_if<double>(&v)) return *d;
  if (auto* i = std::get_if<int64_t>(&v)) return static_cast<double>(*i);
  if (auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
  if (auto* s = std::get_if<std::string>(&v)) {
    // The character check also keeps out "inf" and "nan", which from_chars would accept.
    const std::string t = TrimControls(*s);
    // Locale-free: only digits, one ".", sign and exponent.
    if (t.empty() || t.find_first_not_of("0123456789+-.eE") != std::string::npos) InvalidValue(v, "floating point", what);
    // from_chars reads a leading minus but not a plus, so the plus is stepped over.
    const char* first = t.data() + (t[0] == '+' ? 1 : 0);
    double r = 0;
    const auto res = std::from_chars(first, t.data() + t.size(), r);
    // Text left over, as in "1.2.3", and numbers out of range, as in "1e999", are both refused.
    if (res.ec != std::errc() || res.ptr != t.data() + t.size()) InvalidValue(v, "floating point", what);
    return r;
  }
  InvalidValue(v, "floating point", what);
}

bool ToBoolean(const TzrVariant& v, const std::string& what) {
  if (auto* b = std::get_if<bool>(&v)) return *b;
  if (auto* i = std::get_if<int64_t>(&v)) return *i != 0;
  if (auto* d = std::get_if<double>(&v)) return *d != 0;
  // Only these words count as text: "1" is refused, although the integer 1 is true.
  if (auto* s = std::get_if<std::string>(&v)) {
    const std::string t = TrimControls(*s);
    if (zrSameText(t, "true") || zrSameText(t, "t") || zrSameText(t, "yes") || zrSameText(t, "y")) return true;
    if (zrSameText(t, "false") || zrSameText(t, "f") || zrSameText(t, "no") || zrSameText(t, "n")) return false;
  }
  InvalidValue(v, "boolean", what);
}

template <class T>
T Checked(int64_t value, const TzrVariant& v, const std::string& what, const char* type) {
  // Compares in 64 bits before narrowing: 40000 passes for ftWord but not for ftSmallint. The
  // error shows the value as the caller gave it, not the rounded integer.
  if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max()) InvalidValue(v, type, what);
  return static_cast<T>(value);
}


}  // namespace

// Windows-1252 has one byte per character, so texts of different length can never be equal and are
// settled first.
bool zrSameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Cp1252Lower(static_cast<unsigned char>(a[i])) != Cp1252Lower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}


int64_t zrVariantToInteger(const TzrVariant& value, const std::string& what) {
  return ToInteger(value, what, "integer");
}

double zrVariantToFloat(const TzrVariant& value, const std::string& what) { return ToFloat(value, what); }

bool zrVariantToBoolean(const TzrVariant& value, const std::string& what) { return ToBoolean(value, what); }


int32_t zrNativeDataSize(TFieldType type, int32_t size) {
  switch (type) {
    case ftString: case ftFixedChar: case ftGuid: return size + 1;
    // The buffer holds a std::u16string object, not its characters, so size plays no part. The
    // object must already be constructed there, because reading and writing use it in place.
    case ftWideString: case ftFixedWideChar: return static_cast<int32_t>(sizeof(std::u16string));
    case ftBoolean: case ftSmallint: case ftWord: return 2;
    case ftInteger: case ftAutoInc: case ftDate: case ftTime: return 4;
    case ftLargeint: case ftFloat: case ftCurrency: case ftDateTime: case ftTimeStamp: return 8;
    case ftBytes: return size;
    case ftVarBytes: return size + 2;
    default: return 8;  // BLOB numbers and the rest
  }
}

TzrVariant zrNativeToVariant(TFieldType type, int32_t size, const void* b) {
  const auto* p = static_cast<const uint8_t*>(b);
  // Copies instead of casting the pointer, since a value in a record buffer need not be aligned.
  // The argument serves only to name the type.
  auto get = [p]<class T>(T) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  switch (type) {
    case ftString: case ftFixedChar: case ftGuid:
      // Stops at size, so a text without a terminator within the field is not read beyond it.
      return std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), size));
    case ftWideString: case ftFixedWideChar: return WideToCp1252(*static_cast<const std::u16string*>(b));
    case ftBoolean: return get(int16_t{}) != 0;
    case ftSmallint: return int64_t{get(int16_t{})};
    case ftWord: return int64_t{get(uint16_t{})};
    case ftInteger: case ftAutoInc: case ftDate: case ftTime: return int64_t{get(int32_t{})};
    case ftLargeint: return get(int64_t{});
    case ftFloat: case ftCurrency: case ftDateTime: case ftTimeStamp: return get(double{});
    case ftBytes: return std::string(reinterpret_cast<const char*>(p), size);
    case ftVarBytes: {
      // The stored length is held to the field's size: a prefix of 300 in a field of 20 yields 20
      // bytes.
      const uint16_t n = std::min<uint16_t>(get(uint16_t{}), static_cast<uint16_t>(size));
      return std::string(reinterpret_cast<const char*>(p) + 2, n);
    }
    default: return get(int64_t{});
  }
}

// The buffer needs zrNativeDataSize bytes. Text and bytes too long for the field are cut without
// an error, while numbers out of range raise.
void zrVariantToNative(TFieldType type, int32_t size, const TzrVariant& v, void* b, const std::string& what) {
  auto* p = static_cast<uint8_t*>(b);
  auto put = [p](auto value) { std::memcpy(p, &value, sizeof value); };
  switch (type) {
    case ftString: case ftFixedChar: case ftGuid: {
      const std::string s = zrVariantToString(v);
      const size_t n = std::min<size_t>(s.size(), static_cast<size_t>(size));
      std::memcpy(p, s.data(), n);
      // Clears the rest including the terminator's byte: "abc" in a field of 10 is 3 bytes copied
      // and 8 zeros, 11 in all.
      std::memset(p + n, 0, size + 1 - n);
      return;
    }
    case ftWideString: case ftFixedWideChar:
      *static_cast<std::u16string*>(b) = Cp1252ToWide(zrVariantToString(v));
      return;
    // True is stored as -1, all 16 bits set; zrNativeToVariant takes any nonzero value as true.
    case ftBoolean: put(static_cast<int16_t>(ToBoolean(v, what) ? -1 : 0)); return;
    case ftSmallint: put(Checked<int16_t>(ToInteger(v, what, "integer"), v, what, "integer")); return;
    case ftWord: put(Checked<uint16_t>(ToInteger(v, what, "integer"), v, what, "integer")); return;
    case ftInteger: case ftAutoInc: case ftDate: case ftTime:
      put(Checked<int32_t>(ToInteger(v, what, "integer"), v, what, "integer"));
      return;
    case ftLargeint: put(ToInteger(v, what, "integer")); return;
    case ftFloat: case ftCurrency: case ftDateTime: case ftTimeStamp: put(ToFloat(v, what)); return;
    case ftBytes: {
      const std::string s = zrVariantToString(v);
      std::memset(p, 0, size);
      std::memcpy(p, s.data(), std::min<size_t>(s.size(), size));
      return;
    }
    case ftVarBytes: {
      const std::string s = zrVariantToString(v);
      // The prefix holds the length after cutting. Bytes beyond it keep their old content, so only
      // the prefix tells where the value ends.
      const uint16_t n = static_cast<uint16_t>(std::min<size_t>(s.size(), size));
      std::memcpy(p, &n, 2);
      std::memcpy(p + 2, s.data(), n);
      return;
    }
    default: put(ToInteger(v, what, "integer")); return;
  }
}

std::string zrVariantToString(const TzrVariant& v) {
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  if (auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  if (auto* b = std::get_if<bool>(&v)) return *b ? "True" : "False";
  if (auto* d = std::get_if<double>(&v)) {
    char buf[40];
    // Independent of the locale, and 15 digits hide binary rounding: 0.1 + 0.2 becomes "0.3". The
    // longest such text is well under 40 characters.
    const auto r = std::to_chars(buf, buf + sizeof buf, *d, std::chars_format::general, 15);
    return std::string(buf, r.ptr);
  }
  return std::string();
}
