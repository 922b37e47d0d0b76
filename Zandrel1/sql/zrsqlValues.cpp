// zrsqlValues: see the header.
#include "zrsqlValues.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "zrllCollation.h"

// --- Values -------------------------------------------------------------------------

namespace {

// Shared by the factories whose payload is a double. Kind must be one that AsDouble, AsString and
// AsBoolean read from Real.
TzrSqlVariant RealOf(TzrSqlKind kind, double d) {
  TzrSqlVariant v;
  v.Kind = kind;
  v.Real = d;
  return v;
}

// Takes s by value so that a caller can move its text in without a copy. Bytes share this with
// String: both live in Str, and only Kind tells them apart.
TzrSqlVariant TextOf(TzrSqlKind kind, std::string s) {
  TzrSqlVariant v;
  v.Kind = kind;
  v.Str = std::move(s);
  return v;
}

}  // namespace

TzrSqlVariant TzrSqlVariant::Boolean(bool b) { return Integer(b ? 1 : 0, TzrSqlKind::Boolean); }
TzrSqlVariant TzrSqlVariant::Integer(int64_t i, TzrSqlKind kind) {
  TzrSqlVariant v;
  v.Kind = kind;
  v.Int = i;
  return v;
}
TzrSqlVariant TzrSqlVariant::Float(double d) { return RealOf(TzrSqlKind::Double, d); }
TzrSqlVariant TzrSqlVariant::Single(float f) { return RealOf(TzrSqlKind::Single, f); }
// scaled counts ten-thousandths and is stored as it is, so 2.5 is passed as 25000. A whole amount
// has to be multiplied by 10000 first.
TzrSqlVariant TzrSqlVariant::Currency(int64_t scaled) { return Integer(scaled, TzrSqlKind::Currency); }
TzrSqlVariant TzrSqlVariant::DateTime(double days) { return RealOf(TzrSqlKind::DateTime, days); }
TzrSqlVariant TzrSqlVariant::String(std::string s) { return TextOf(TzrSqlKind::String, std::move(s)); }
TzrSqlVariant TzrSqlVariant::WideString(std::u16string w) {
  TzrSqlVariant v;
  v.Kind = TzrSqlKind::WideString;
  v.Wide = std::move(w);
  return v;
}
TzrSqlVariant TzrSqlVariant::Bytes(std::string bytes) { return TextOf(TzrSqlKind::Bytes, std::move(bytes)); }

// The case numbers are positions in the TzrSqlValue variant, and std::get throws when the type
// named is not the one held. Reordering the alternatives of that variant means reordering these
// cases.
TzrSqlVariant TzrSqlVariant::FromParam(const TzrSqlValue& p) {
  switch (p.index()) {
    case 1: return Boolean(std::get<bool>(p));
    case 2: return Integer(std::get<int64_t>(p));
    case 3: return Float(std::get<double>(p));
    case 4: return String(std::get<std::string>(p));
    case 5: {
      // The bytes go into a std::string by length, so zero bytes inside them survive.
      const auto& b = std::get<std::vector<uint8_t>>(p);
      return Bytes(std::string(b.begin(), b.end()));
    }
    default: return Null();
  }
}

namespace {

// The result points into the caller's text, which has to outlive it; AsBoolean keeps its string in
// a local for this reason.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A decimal number with "." as separator and an optional exponent; never the
// process locale.
bool TextToDouble(std::string_view text, double& out) {
  std::string_view s = TrimBlanks(text);
  // std::from_chars does not accept a leading plus sign, so it is dropped here.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  const char* end = s.data() + s.size();
  auto r = std::from_chars(s.data(), end, out);
  // The number must reach the end of the trimmed text: "12x" is refused although "12" was read. A
  // number outside the range of double is refused through the error code.
  return r.ec == std::errc() && r.ptr == end;
}

// std::to_chars gives the shortest text that reads back as the same double, so 0.1 gives "0.1". It
// writes no terminating zero, hence the end pointer when the string is built.
std::string DoubleToText(double d) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}

// Being noreturn lets callers end a branch with it and return no value there, as AsBoolean does.
[[noreturn]] void ConversionError(const std::string& text, const char* what) {
  throw EzrSqlError("'" + text + "' is not a valid " + what);
}

bool IsByteKind(TzrSqlKind k) { return k == TzrSqlKind::Bytes; }
// Bytes count as text here, so code that treats them differently has to test IsByteKind first, as
// CompareValues does.
bool IsTextKind(TzrSqlKind k) {
  return k == TzrSqlKind::String || k == TzrSqlKind::WideString || k == TzrSqlKind::Bytes;
}

}  // namespace

// NULL gives 0, so callers that must tell NULL from zero check IsNull first. Text is parsed as a
// whole number text and raises when it is not one; Booleans and integers fall to the default
// branch and convert from Int.
double TzrSqlVariant::AsDouble() const {
  switch (Kind) {
    case TzrSqlKind::Single:
    case TzrSqlKind::Double:
    case TzrSqlKind::DateTime: return Real;
    case TzrSqlKind::Currency: return static_cast<double>(Int) / 10000.0;
    case TzrSqlKind::String:
    case TzrSqlKind::WideString:
    case TzrSqlKind::Bytes: {
      double d = 0;
      const std::string s = AsString();
      if (!TextToDouble(s, d)) ConversionError(s, "floating point value");
      return d;
    }
    case TzrSqlKind::Null: return 0;
    default: return static_cast<double>(Int);
  }
}

std::string TzrSqlVariant::AsString() const {
  switch (Kind) {
    case TzrSqlKind::Null: return std::string();
    case TzrSqlKind::Boolean: return Int ? "True" : "False";
    case TzrSqlKind::Single:
    case TzrSqlKind::Double: return DoubleToText(Real);
    case TzrSqlKind::Currency: {
      const bool neg = Int < 0;
      // The magnitude is taken in unsigned arithmetic because the lowest int64 has no positive
      // counterpart. The sign is kept apart, as the whole part of -0.5 is 0 and would lose it.
      const uint64_t a = neg ? 0 - static_cast<uint64_t>(Int) : static_cast<uint64_t>(Int);
      std::string s = (neg ? "-" : "") + std::to_string(a / 10000);
      uint64_t frac = a % 10000;
      if (frac) {
        std::string f = std::to_string(frac);
        // Pads to four digits before trailing zeros are cut: 10050 has the fraction 50, which
        // becomes "0050", then "005", and the result is "1.005". The cutting loop ends because
        // frac is not 0.
        f.insert(0, 4 - f.size(), '0');
        while (f.back() == '0') f.pop_back();
        s += "." + f;
      }
      return s;
    }
    case TzrSqlKind::DateTime: {
      int64_t y;
      int m, d;
      zrSqlDecodeDate(Real, y, m, d);
      char buf[64];
      // The fraction is used without its sign: before day 0 it still counts forward from midnight,
      // so -1.25 is 06:00 on day -1.
      const double frac = std::fabs(Real - std::trunc(Real));
      const int64_t ms = std::llround(frac * 86400000.0);
      // A value at midnight prints as a date alone. Otherwise the time is added down to whole
      // seconds, and the remaining milliseconds are cut off.
      if (ms == 0) {
        std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d", static_cast<long long>(y), m, d);
      } else {
        std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d %02d:%02d:%02d", static_cast<long long>(y), m, d,
                      static_cast<int>(ms / 3600000), static_cast<int>(ms / 60000 % 60),
                      static_cast<int>(ms / 1000 % 60));
      }
      return buf;
    }
    case TzrSqlKind::String:
    case TzrSqlKind::Bytes: return Str;
    case TzrSqlKind::WideString: return zr::WideToCp1252(Wide);
    default: return std::to_string(Int);
  }
}

// Text is tried as "true" or "false" first, ignoring case and outer blanks, then as a number, so
// "0.0" is false and "2" is true. Other text raises. NULL gives false; use zrSqlValueTruth where
// it has to stay unknown.
bool TzrSqlVariant::AsBoolean() const {
  switch (Kind) {
    case TzrSqlKind::Single:
    case TzrSqlKind::Double:
    case TzrSqlKind::DateTime: return Real != 0;
    case TzrSqlKind::String:
    case TzrSqlKind::WideString:
    case TzrSqlKind::Bytes: {
      const std::string s = AsString();
      const std::string low = zr::Cp1252LowerCopy(TrimBlanks(s));
      if (low == "true") return true;
      if (low == "false") return false;
      double d = 0;
      if (TextToDouble(s, d)) return d != 0;
      ConversionError(s, "boolean value");
    }
    case TzrSqlKind::Null: return false;
    default: return Int != 0;
  }
}

// Carries three-valued logic into a value: Unknown becomes NULL. zrSqlValueTruth goes the other
// way, and a truth sent through both comes back unchanged.
TzrSqlVariant zrSqlTruthValue(TzrSqlTruth t) {
  return t == TzrSqlTruth::Unknown ? TzrSqlVariant::Null() : TzrSqlVariant::Boolean(t == TzrSqlTruth::True);
}

TzrSqlTruth zrSqlValueTruth(const TzrSqlVariant& v) {
  return v.IsNull() ? TzrSqlTruth::Unknown : zrSqlTruth(v.AsBoolean());
}

// --- Field type families --------------------------------------------------------------------

bool IsStringType(TzrFieldType t) {
  return t == zrtChar || t == zrtWideChar || t == zrtShortString || t == zrtNullString || t == zrtWideString;
}
bool IsTextType(TzrFieldType t) { return IsStringType(t) || zrIsBlobType(t); }
bool IsDateTimeType(TzrFieldType t) { return t == zrtDate || t == zrtTime || t == zrtDateTime; }
// The range tests here and in the next functions rest on the declaration order of TzrFieldType; a
// type inserted into that enumeration can change the families.
bool IsIntegerType(TzrFieldType t) { return (t >= zrtByte && t <= zrtAutoInc) || t == zrtRecRev; }
// Auto-increment and record revision types pass this test too. As IsSignedSmallIntegerType does
// not list them, CombineNumericTypes handles them as unsigned.
bool IsSmallIntegerType(TzrFieldType t) { return IsIntegerType(t) && t != zrtInt64; }
bool IsSignedSmallIntegerType(TzrFieldType t) { return t == zrtInt8 || t == zrtInt16 || t == zrtInt32; }
bool IsNumericType(TzrFieldType t) { return IsIntegerType(t) || (t >= zrtSingle && t <= zrtCurrency); }
bool IsAddableType(TzrFieldType t) {
  return (t >= zrtChar && t <= zrtDateTime) || (t >= zrtShortString && t <= zrtRecRev);
}

// The result does not depend on the order of the arguments. Equal types stay, and a small integer
// yields to a type that is not one. Two different small integers widen by signedness: zrtInt8 with
// zrtInt16 gives zrtInt32, two unsigned ones zrtWord32, a mixed pair zrtSingle.
TzrFieldType CombineNumericTypes(TzrFieldType a, TzrFieldType b) {
  if (a == b) return a;
  if (IsSmallIntegerType(a)) {
    if (!IsSmallIntegerType(b)) return b;
    const bool sa = IsSignedSmallIntegerType(a), sb = IsSignedSmallIntegerType(b);
    if (sa && sb) return zrtInt32;
    if (!sa && !sb) return zrtWord32;
    return zrtSingle;
  }
  // When neither side is a small integer, as with zrtInt64 and zrtSingle, the pair becomes
  // zrtExtended.
  return IsSmallIntegerType(b) ? a : zrtExtended;
}

// --- Comparison ------------------------------------------------------------------------------

int zrSqlNegateOp(int op) {
  static const int table[] = {0, 6, 4, 5, 2, 3, 1, 8, 7, 10, 9};
  return op >= 0 && op <= 10 ? table[op] : 0;
}
// The operator that holds once the operands have changed places: 2 and 5 trade, 3 and 4 trade, 1
// and 6 stay. Codes 7 to 10 have no swapped form and give 0, so the caller has to check for that.
int zrSqlSwapOp(int op) {
  static const int table[] = {0, 1, 5, 4, 3, 2, 6, 0, 0, 0, 0};
  return op >= 0 && op <= 10 ? table[op] : 0;
}

// c is a three-way result: negative, zero or positive for left below, equal to or above right. An
// operator without a case of its own is tested as "not equal".
bool zrSqlOpHolds(int op, int c) {
  switch (op) {
    case zrcoEqual: return c == 0;
    case zrcoLessOrEqual: return c <= 0;
    case zrcoLess: return c < 0;
    case zrcoGreater: return c > 0;
    case zrcoGreaterOrEqual: return c >= 0;
    default: return c != 0;
  }
}

namespace {

int Cmp(long double a, long double b) { return a < b ? -1 : (a > b ? 1 : 0); }
// Integers are compared as integers because a double cannot hold each int64 beyond 2^53 exactly.
int Cmp64(int64_t a, int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// A number as currency (four decimals); false when it does not fit.
bool ToCurrency(double d, int64_t& out) {
  const double scaled = std::nearbyint(d * 10000.0);
  // Written as a negated "less than" so that NaN fails too. The bound lies just below the int64
  // limit, which keeps the cast that follows defined.
  if (!(std::fabs(scaled) < 9.2e18)) return false;
  out = static_cast<int64_t>(scaled);
  return true;
}

// Tries timestamp, then date, then time. A time alone gives only the fraction of a day, so "12:30"
// is about 0.5208 on day 0. Text that fits none of them raises.
double TextToDateTimeNumber(const std::string& s) {
  if (IsValidTimestampText(s)) return TimestampTextToDateTime(s);
  if (IsValidDateText(s)) return DateTextToDateTime(s);
  if (IsValidTimeText(s)) return TimeTextToDateTime(s);
  ConversionError(s, "date and time");
}

// A number compared with a date and time is taken as a count of days as it stands; only text is
// parsed.
double DateTimeNumber(const TzrSqlVariant& v) {
  if (IsTextKind(v.Kind)) return TextToDateTimeNumber(v.AsString());
  return v.AsDouble();
}

}  // namespace

// Orders two values of possibly different kinds; the sequence of tests decides which kind rules.
// NULL equals NULL and sorts below the rest, which suits sorting; SQL conditions go through
// CompareValues, where NULL gives Unknown. A side whose text cannot be read as the ruling kind
// raises.
int zrSqlCompareGeneral(const TzrSqlVariant& l, const TzrSqlVariant& r) {
  using K = TzrSqlKind;
  if (l.IsNull() || r.IsNull()) return l.IsNull() ? (r.IsNull() ? 0 : -1) : 1;
  if (l.Kind == K::DateTime || r.Kind == K::DateTime) return Cmp(DateTimeNumber(l), DateTimeNumber(r));
  if (l.Kind == K::Currency || r.Kind == K::Currency) {
    if (l.Kind == K::Currency && r.Kind == K::Currency) return Cmp64(l.Int, r.Int);
    const TzrSqlVariant& other = l.Kind == K::Currency ? r : l;
    int64_t c = 0;
    // The other side is rounded to four decimals, so the two compare as exact scaled integers:
    // currency 2.5 against the double 2.5 is 25000 against 25000.
    if (ToCurrency(other.AsDouble(), c)) return l.Kind == K::Currency ? Cmp64(l.Int, c) : Cmp64(c, r.Int);
    return Cmp(l.AsDouble(), r.AsDouble());  // beyond the currency range: as numbers
  }
  const bool lt = IsTextKind(l.Kind), rt = IsTextKind(r.Kind);
  // Texts compare byte by byte, thus case-sensitively and without a locale. When one is the start
  // of the other, the shorter sorts first: "ab" before "abc".
  if (lt && rt) {
    const std::string a = l.AsString(), b = r.AsString();
    const size_t n = std::min(a.size(), b.size());
    const int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
    if (c) return c < 0 ? -1 : 1;
    return Cmp64(static_cast<int64_t>(a.size()), static_cast<int64_t>(b.size()));
  }
  if (lt || rt) {
    const TzrSqlVariant& other = lt ? r : l;
    // Beside a Boolean, text is read as one, so "true" equals true; read as a number it would
    // raise.
    if (other.Kind == K::Boolean) return Cmp64(l.AsBoolean(), r.AsBoolean());
    return Cmp(l.AsDouble(), r.AsDouble());
  }
  if (l.IsFloat() || r.IsFloat()) return Cmp(l.AsDouble(), r.AsDouble());
  return Cmp64(l.Int, r.Int);  // integers and Booleans (false 0, true 1)
}

// Used when at least one side is Bytes. The other side is turned into text, and both are compared
// under the default locale, unlike the plain byte order of zrSqlCompareGeneral.
bool CompareAsText(bool leftBytes, bool rightBytes, int op, const TzrSqlVariant& left, const TzrSqlVariant& right) {
  const std::string a = leftBytes ? left.Str : left.AsString();
  const std::string b = rightBytes ? right.Str : right.AsString();
  const int c = zr::CompareText8(zr::kzrDefaultLocaleId, 0, a, b);
  if (op == zrcoGreaterOrEqual) return c >= 0;
  return zrSqlOpHolds(op, c);
}

TzrSqlTruth CompareValues(int op, const TzrSqlVariant& left, const TzrSqlVariant& right) {
  if (left.IsNull() || right.IsNull()) return TzrSqlTruth::Unknown;
  if (op == zrcoNone) throw EzrSqlError("Internal error: comparison without an operator");
  if (IsByteKind(left.Kind) || IsByteKind(right.Kind))
    return zrSqlTruth(CompareAsText(IsByteKind(left.Kind), IsByteKind(right.Kind), op, left, right));
  // The tolerance applies only when both sides have the same floating kind or are both DateTime; a
  // Single against a Double is compared exactly.
  const bool sameTolerant = left.Kind == right.Kind && (left.IsFloat() || left.Kind == TzrSqlKind::DateTime);
  const long double tol = left.Kind == TzrSqlKind::DateTime ? kzrSqlDateTimeTolerance : kzrSqlNumericTolerance;
  // Relies on the four ordering operators having consecutive codes. They skip the tolerance and
  // use the exact comparison below.
  const bool orderingOp = op >= zrcoLessOrEqual && op <= zrcoGreaterOrEqual;
  if (sameTolerant && !orderingOp) {
    const long double diff = std::fabs(static_cast<long double>(left.Real) - static_cast<long double>(right.Real));
    return zrSqlTruth(op == zrcoEqual ? diff < tol : diff >= tol);
  }
  return zrSqlTruth(zrSqlOpHolds(op, zrSqlCompareGeneral(left, right)));
}

// --- Texts ------------------------------------------------------------------------------------------

bool ParseDigits(std::string_view text, int start, int count, int32_t& out) {
  int64_t v = 0;
  for (int i = 0; i < count; ++i) {
    const int64_t pos = static_cast<int64_t>(start) - 1 + i;
    if (pos < 0 || pos >= static_cast<int64_t>(text.size())) break;
    const char c = text[static_cast<size_t>(pos)];
    if (c < '0' || c > '9') continue;
    v = v * 10 + (c - '0');
    if (v > INT32_MAX) return false;
  }
  out = static_cast<int32_t>(v);
  return true;
}

std::string ByteArrayToString(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

namespace {

// Days from 1 March of year 0 style civil algorithm, shifted to 30 Dec 1899.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Years start on 1 March here, so January and February belong to the year before and a leap day
  // comes last, where it shifts no other month.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // 153 is the number of days in five months from March on (31, 30, 31, 30, 31), which gives each
  // month's start without a table. For 30 December: (153 * 9 + 2) / 5 + 29 = 304.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era is 400 years of 146097 days. For 30 December 1899 the era is 4 and doe 109511, so the
  // sum is 584388 + 109511 - 719468 + 25569 = 0, the day zero of these values.
  return era * 146097 + doe - 719468 + 25569;
}

// m must be 1 to 12, as it indexes the table. zrSqlEncodeDate tests the month before it calls
// this, and zrSqlAddMonths computes one in that range. 1900 has 28 days in February, 2000 has 29.
int DaysInMonth(int64_t y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : days[m - 1];
}

std::string_view StripQuotes(std::string_view s) {
  if (s.size() >= 2 && s.front() == '\'' && s.back() == '\'') return s.substr(1, s.size() - 2);
  return s;
}

int32_t Digits(std::string_view s, int start, int count) {
  int32_t v = 0;
  ParseDigits(s, start, count, v);  // at most four digits here: never fails
  return v;
}

// Numbers separated by sep, each 1 to maxDigits digits; false otherwise.
bool SplitNumbers(std::string_view s, char sep, int minParts, int maxParts, int maxDigits, int32_t* parts, int& n) {
  n = 0;
  size_t i = 0;
  while (true) {
    // Refuses a separator after the last part allowed and keeps writes inside parts, which must
    // have room for maxParts numbers.
    if (n == maxParts) return false;
    int len = 0;
    int32_t v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // The digit limit also keeps v from overflowing; the callers pass at most 4.
      if (++len > maxDigits) return false;
      v = v * 10 + (s[i] - '0');
      ++i;
    }
    // An empty part is refused, which covers two separators in a row and one at either end.
    if (len == 0) return false;
    parts[n++] = v;
    if (i == s.size()) break;
    if (s[i] != sep) return false;
    ++i;
  }
  return n >= minParts;
}

// Answers a fraction of a day, at least 0 and below 1: 06:00:00 gives 21600000 / 86400000 = 0.25.
// Out-of-range parts are refused, not carried over, so 24:00 and a 60th second fail.
bool TimeOfDay(int32_t h, int32_t m, int32_t s, int32_t ms, double& out) {
  if (h < 0 || h >= 24 || m < 0 || m >= 60 || s < 0 || s >= 60 || ms < 0 || ms >= 1000) return false;
  out = ((h * 3600.0 + m * 60.0 + s) * 1000.0 + ms) / 86400000.0;
  return true;
}

bool ParseDate(std::string_view text, double& out) {
  std::string_view s = StripQuotes(text);
  // Only the first ten characters count in this form, so a longer text such as a timestamp gives
  // its date.
  if (s.size() >= 10 && s[4] == '-' && s[7] == '-')
    return zrSqlEncodeDate(Digits(s, 1, 4), Digits(s, 6, 2), Digits(s, 9, 2), out);
  int32_t p[3];
  int n = 0;
  if (!SplitNumbers(TrimBlanks(s), '/', 3, 3, 4, p, n)) return false;
  // The slash form is day, month, year: "5/1/2024" is 5 January. The year is taken literally, so
  // 24 means the year 24.
  return zrSqlEncodeDate(p[2], p[1], p[0], out);
}

bool ParseTime(std::string_view text, double& out) {
  std::string_view s = StripQuotes(text);
  if (s.size() >= 8 && s[2] == ':' && s[5] == ':') {
    const int32_t ms = s.size() >= 14 && s[8] == ':' ? Digits(s, 10, 4) : 0;
    return TimeOfDay(Digits(s, 1, 2), Digits(s, 4, 2), Digits(s, 7, 2), ms, out);
  }
  int32_t p[3] = {0, 0, 0};
  int n = 0;
  if (!SplitNumbers(TrimBlanks(s), ':', 2, 3, 2, p, n)) return false;
  // Hours and minutes are required, while missing seconds count as 0.
  return TimeOfDay(p[0], p[1], n == 3 ? p[2] : 0, 0, out);
}

bool ParseTimestamp(std::string_view text, double& out) {
  std::string_view s = StripQuotes(text);
  if (s.size() >= 19 && s[4] == '-' && s[7] == '-' && s[10] == ' ' && s[13] == ':' && s[16] == ':') {
    double date = 0, time = 0;
    // The milliseconds are a four-digit group after a third colon: "2024-01-05 12:00:00:0250" has
    // 250. TimeOfDay refuses 1000 and above.
    const int32_t ms = s.size() >= 24 && s[19] == ':' ? Digits(s, 21, 4) : 0;
    if (!zrSqlEncodeDate(Digits(s, 1, 4), Digits(s, 6, 2), Digits(s, 9, 2), date)) return false;
    if (!TimeOfDay(Digits(s, 12, 2), Digits(s, 15, 2), Digits(s, 18, 2), ms, time)) return false;
    // Before day 0 the time is subtracted, since the fraction carries the time of day away from
    // zero: 06:00 on day -1 is -1.25, not -0.75.
    out = date >= 0 ? date + time : date - time;
    return true;
  }
  s = TrimBlanks(s);
  const size_t blank = s.find(' ');
  double date = 0, time = 0;
  if (!ParseDate(s.substr(0, blank), date)) return false;
  // Without a blank the text is a date alone and time stays 0, which is midnight.
  if (blank != std::string_view::npos && !ParseTime(TrimBlanks(s.substr(blank + 1)), time)) return false;
  out = date >= 0 ? date + time : date - time;
  return true;
}

}  // namespace

// On false, out is left as it was. The month test has to come before DaysInMonth, which indexes
// its table by month.
bool zrSqlEncodeDate(int64_t year, int month, int day, double& out) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
  out = static_cast<double>(DaysFromCivil(year, month, day));
  return true;
}

void zrSqlDecodeDate(double dt, int64_t& year, int& month, int& day) {
  // Truncates instead of rounding down, because -1.25 and -1 are the same day. The clamp keeps the
  // cast to int64 defined for huge values.
  const int64_t z0 = static_cast<int64_t>(std::trunc(std::fmax(std::fmin(dt, 1e15), -1e15))) - 25569 + 719468;
  const int64_t era = (z0 >= 0 ? z0 : z0 - 146096) / 146097;
  const int64_t doe = z0 - era * 146097;
  // Inverts DaysFromCivil. The corrections remove the leap days before dividing by 365: day 0 has
  // doe 109511, so (109511 - 75 + 2 - 0) / 365 = 299, and with era 4 the year is 1899.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = yoe + era * 400 + (month <= 2);
}

bool IsValidDateText(std::string_view text) {
  double d;
  return ParseDate(text, d);
}
bool IsValidTimeText(std::string_view text) {
  double d;
  return ParseTime(text, d);
}
bool IsValidTimestampText(std::string_view text) {
  double d;
  return ParseTimestamp(text, d);
}
// Raises where IsValidDateText would answer false; the time and timestamp versions pair with their
// tests in the same way.
double DateTextToDateTime(std::string_view text) {
  double d = 0;
  if (!ParseDate(text, d)) ConversionError(std::string(text), "date");
  return d;
}
double TimeTextToDateTime(std::string_view text) {
  double d = 0;
  if (!ParseTime(text, d)) ConversionError(std::string(text), "time");
  return d;
}
double TimestampTextToDateTime(std::string_view text) {
  double d = 0;
  if (!ParseTimestamp(text, d)) ConversionError(std::string(text), "date and time");
  return d;
}

namespace {

constexpr int64_t kMsPerDay = 86400000;
// The number of 30 December 1899 when 1 January of year 1 is day 1. Stamps count their
// milliseconds on that scale.
constexpr int64_t kDayOf30Dec1899 = 693594;

void SplitDateTime(double dt, int64_t& day, int64_t& ms) { zrSqlSplitDateTime(dt, day, ms); }
double JoinDateTime(int64_t day, int64_t ms) { return zrSqlJoinDateTime(day, ms); }

// Rounds down where "/" cuts toward zero: -1 by 12 gives -1, not 0. Remainders computed from it
// are therefore never negative for a positive divisor.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

// day keeps the sign and ms counts forward from midnight: -1.25 gives day -1 and 21600000. NaN is
// taken as 0.
void zrSqlSplitDateTime(double dt, int64_t& day, int64_t& ms) {
  if (std::isnan(dt)) dt = 0;
  const double t = std::trunc(std::fmax(std::fmin(dt, 1e15), -1e15));
  day = static_cast<int64_t>(t);
  ms = std::llround(std::fabs(std::fmax(std::fmin(dt, 1e15), -1e15) - t) * kMsPerDay);
  // A fraction just below a full day can round up to 86400000; it is held at the last millisecond
  // so that ms stays within its day.
  if (ms >= kMsPerDay) ms = kMsPerDay - 1;
}

double zrSqlJoinDateTime(int64_t day, int64_t ms) {
  const double t = static_cast<double>(ms) / kMsPerDay;
  return day >= 0 ? static_cast<double>(day) + t : static_cast<double>(day) - t;
}

// Adding directly is right only while both ends are at or after day 0. Otherwise the value is put
// on an even time line and folded back: -1.25 plus 1 day gives -1 + 0.25 + 1 = 0.25, still 06:00,
// where plain addition gives -0.25.
double zrSqlShiftDateTime(double dt, double days) {
  if (dt >= 0 && dt + days >= 0) return dt + days;
  // Whole days plus the time of day run the same way as time itself.
  const double day = std::trunc(dt);
  const double line = day + std::fabs(dt - day) + days;
  const double whole = std::floor(line);
  // Folds a point before day 0 back: 0.25 minus 1 day is -0.75 on the line, whole is -1, and the
  // result is -1 - 0.25 = -1.25.
  return whole >= 0 ? line : whole - (line - whole);
}

// Stamps run evenly through day 0, so the difference of two is the elapsed milliseconds, which is
// not so for date values before it.
double zrSqlDateTimeToStamp(double dt) {
  int64_t day = 0, ms = 0;
  zrSqlSplitDateTime(dt, day, ms);
  return static_cast<double>((day + kDayOf30Dec1899) * kMsPerDay + ms);
}

double zrSqlStampToDateTime(double ms) {
  // Far beyond every date (and NaN) the milliseconds do not round to an
  // integer: such a value keeps its plain quotient.
  if (!(std::fabs(ms) < 9e15)) return ms / kMsPerDay - kDayOf30Dec1899;
  const int64_t whole = std::llround(ms);
  // Rounding down keeps the time of day from 0 to 86399999, as zrSqlJoinDateTime needs it.
  const int64_t days = FloorDiv(whole, kMsPerDay);
  return zrSqlJoinDateTime(days - kDayOf30Dec1899, whole - days * kMsPerDay);
}

double AddTimeParts(int64_t hours, int64_t minutes, int64_t seconds, double dt) {
  int64_t day = 0, ms = 0;
  SplitDateTime(dt, day, ms);
  // Counts come from 32-bit interval parts, so the shift stays far inside 64 bits.
  const int64_t shift = ((hours * 60 + minutes) * 60 + seconds) * 1000;
  const int64_t total = ms + shift;
  // Carries over whole days in both directions: midnight minus one hour has total -3600000, so
  // days is -1 and 82800000 remains, 23:00 on the day before.
  const int64_t days = FloorDiv(total, kMsPerDay);
  return JoinDateTime(day + days, total - days * kMsPerDay);
}

double zrSqlAddMonths(double dt, int64_t months) {
  int64_t day = 0, ms = 0;
  SplitDateTime(dt, day, ms);
  int64_t y;
  int m, d;
  zrSqlDecodeDate(dt, y, m, d);
  // Months are counted in one running number, so year changes need no special case: December 2023
  // is 2023 * 12 + 11, and one more gives January 2024.
  const int64_t index = y * 12 + (m - 1) + months;
  const int64_t ny = FloorDiv(index, 12);
  const int nm = static_cast<int>(index - ny * 12) + 1;
  // A day the target month lacks becomes its last day: 31 January 2024 plus one month is 29
  // February. Going back a month then gives 29 January, so the shift cannot always be undone. The
  // time of day is kept.
  const int nd = std::min(d, DaysInMonth(ny, nm));
  return JoinDateTime(DaysFromCivil(ny, nm, nd), ms);
}
