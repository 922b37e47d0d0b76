// Number and text tools shared by both libraries.
#include "Strtools.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace Strtools {
namespace {

// The module's internal check: prints the failed expression and its place,
// then ends the process. Ordinary input never reaches it.
[[noreturn]] void AssertFailed(const char* expression, const char* file, int line) {
  // Goes to stderr, and the abort leaves no way back to the caller, so a failed check never yields
  // a wrong figure.
  std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expression, file, line);
  std::fflush(stderr);
  std::abort();
}
// Unlike the standard assert, this check does not depend on NDEBUG, so it also runs in release
// builds. The expression is evaluated once.
#define STRTOOLS_ASSERT(e) ((e) ? (void)0 : AssertFailed(#e, __FILE__, __LINE__))

constexpr int kMaxDigits = 19;     // significant digits the digit conversion delivers
constexpr int kMaxDecimals = 100;  // decimals accepted by the digit conversion

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// The range from tab to carriage return covers tab, line feed, vertical tab, form feed and
// carriage return, whatever the locale.
bool IsCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Digits, point position and sign of a value rounded to `decimals` decimals
// (see Fcvt). Returns false for a value that is not finite.
bool DigitConversion(double value, int decimals, std::string& digits, int& decpt, int& sign) {
  digits.clear();
  decpt = 0;
  // The sign comes from the value before rounding, and a negative zero counts as unsigned.
  sign = std::signbit(value) && value != 0 ? 1 : 0;
  if (!std::isfinite(value)) return false;
  decimals = std::clamp(decimals, 0, kMaxDecimals);
  double magnitude = std::fabs(value);

  std::array<char, 512> buf;  // 309 whole digits + "." + 100 decimals fit
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), magnitude, std::chars_format::fixed, decimals);
  STRTOOLS_ASSERT(r.ec == std::errc());
  int whole = 0;
  for (const char* p = buf.data(); p != r.ptr; ++p) {
    if (*p == '.') continue;
    // Leading zeros are dropped from digits but counted in decpt, and the whole-part length is
    // added after the loop. 0.05 at 2 decimals prints as "0.05": two zeros give -2, one whole
    // digit adds 1, so the result is digits "5" with decpt -1. Zero leaves digits empty: 0 at 2
    // decimals gives decpt -2.
    if (digits.empty() && *p == '0') {  // a leading zero moves the point left
      --decpt;
      continue;
    }
    digits.push_back(*p);
  }
  // With 0 decimals there is no point in the text; find then returns r.ptr and the whole length
  // counts as the whole part.
  const char* point = std::find(buf.data(), r.ptr, '.');
  whole = static_cast<int>(point - buf.data());
  decpt += whole;

  if (static_cast<int>(digits.size()) > kMaxDigits) {
    // Round to 19 significant digits instead; the digits beyond are left out.
    r = std::to_chars(buf.data(), buf.data() + buf.size(), magnitude, std::chars_format::scientific, kMaxDigits - 1);
    STRTOOLS_ASSERT(r.ec == std::errc());
    digits.clear();
    const char* p = buf.data();
    for (; p != r.ptr && *p != 'e'; ++p)
      if (IsDigit(*p)) digits.push_back(*p);
    int exponent = 0;
    if (p != r.ptr) {
      // from_chars accepts a minus but no plus, so the plus of "e+20" has to be stepped over.
      ++p;
      if (*p == '+') ++p;
      std::from_chars(p, r.ptr, exponent);
    }
    // Scientific form has one digit before its point, so an exponent of 5 means 6 whole digits.
    decpt = exponent + 1;
  }
  return true;
}

// Builds the fixed-point text from the digit conversion. `keepPoint` writes
// the "." even with 0 decimals; `wholeMustFit` gives "" when the whole part
// has more digits than the conversion delivered.
bool FixedText(double value, int decimals, bool keepPoint, bool wholeMustFit, std::string& out) {
  out.clear();
  std::string digits;
  int decpt = 0, sign = 0;
  if (!DigitConversion(value, decimals, digits, decpt, sign)) return false;
  const int count = static_cast<int>(digits.size());
  // With decpt 20 and only 19 digits delivered, the last whole digit is unknown, so the text stays
  // empty rather than showing a number of the wrong size.
  if (wholeMustFit && decpt > 0 && count < decpt) return false;
  if (sign) out.push_back('-');
  if (decpt > 0)
    out.append(digits, 0, std::min(decpt, count));
  else
    out.push_back('0');
  if (decimals != 0 || keepPoint) out.push_back('.');
  // A negative decpt counts the zeros between the point and the first digit: digits "5" with decpt
  // -1 become "0." then "0" then "5".
  if (decpt < 0) out.append(static_cast<size_t>(-decpt), '0');
  // Digits from decpt onwards are the fraction. When rounding to 19 digits has left none there,
  // nothing follows the point.
  if (decpt < count) out.append(digits, static_cast<size_t>(std::max(decpt, 0)), std::string::npos);
  return true;
}

// Decimal magnitude of a decimal number text (digits, point, exponent), used
// to tell overflow from underflow when a conversion is out of range.
long EstimateExponent(const char* first, const char* last) {
  // The result is positive for a large number and 0 or negative for a small one: "123" gives 3,
  // "0.001" gives -2, "1e400" gives 1 + 400 = 401 and "1e-400" gives -399. Only the sign matters
  // to Atof.
  long position = 0;
  bool seenPoint = false, seenNonZero = false;
  long leadingFractionZeros = 0, wholeDigits = 0;
  const char* p = first;
  for (; p != last; ++p) {
    if (*p == '.') {
      seenPoint = true;
    } else if (IsDigit(*p)) {
      if (!seenNonZero && *p == '0') {
        if (seenPoint) ++leadingFractionZeros;
        continue;
      }
      seenNonZero = true;
      if (!seenPoint) ++wholeDigits;
    } else {
      break;
    }
  }
  position = wholeDigits > 0 ? wholeDigits : -leadingFractionZeros;
  if (p != last && (*p == 'e' || *p == 'E')) {
    long exponent = 0;
    const char* q = p + 1;
    bool negative = false;
    if (q != last && (*q == '+' || *q == '-')) negative = *q++ == '-';
    for (; q != last && IsDigit(*q); ++q)
      if (exponent < 100000000L) exponent = exponent * 10 + (*q - '0');
    position += negative ? -exponent : exponent;
  }
  return position;
}

// "%.0lf" of value, in the C locale.
std::string WholeText(double value) {
  std::string out;
  if (!std::isfinite(value)) {
    out = std::isnan(value) ? "nan" : (value < 0 ? "-inf" : "inf");
    return out;
  }
  std::array<char, 400> buf;
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, 0);
  STRTOOLS_ASSERT(r.ec == std::errc());
  out.assign(buf.data(), r.ptr);
  return out;
}

// Writes at most width characters and the end mark, so text needs width + 1 bytes. A negative
// width counts as 0 and gives an empty text.
void CopyCut(char* text, const std::string& value, int width) {
  size_t n = std::min(value.size(), static_cast<size_t>(std::max(width, 0)));
  std::memcpy(text, value.data(), n);
  text[n] = '\0';
}

}  // namespace

// --- Rounding and number <-> text ------------------------------------------

double RoundToMultiple(double value, double multiple) {
  // A multiple of 0 means no rounding; returning here also keeps the division below from dividing
  // by zero.
  if (multiple == 0) return value;
  double whole = 0;
  std::modf(value / multiple, &whole);
  double remainder = std::fmod(value, multiple);
  if (remainder > multiple * 0.5) whole += 1;
  return whole * multiple;
}

// Writes no point when decimals is 0, so 5 gives "5". The text is empty for a value that is not
// finite or whose whole part has more than 19 digits.
void DoubleToText(std::string& out, double value, int decimals) {
  decimals = std::clamp(decimals, 0, kMaxDecimals);
  FixedText(value, decimals, false, true, out);
}

// Keeps the point even with 0 decimals, so 5 gives "5.". The caller's buffer must hold the whole
// text, since no size is passed; a value that is not finite gives an empty text.
char* DoubleToFixed(double value, char* out, int decimals) {
  decimals = std::clamp(decimals, 0, kMaxDecimals);
  std::string text;
  FixedText(value, decimals, true, false, text);
  std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

double Atof(const char* text) {
  if (text == nullptr) return 0;
  const char* p = text;
  while (IsCSpace(*p)) ++p;
  // from_chars takes neither leading space nor a plus, so both are consumed here, and the minus is
  // applied at the end.
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  const char* last = p + std::strlen(p);
  double value = 0;
  std::from_chars_result r{};
  // A hex digit must follow the "0x"; otherwise the text is read as decimal and gives the 0 before
  // the x. from_chars does not accept the prefix itself, hence p + 2 below.
  bool hex = p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
             (std::isxdigit(static_cast<unsigned char>(p[2])) ||
              (p[2] == '.' && std::isxdigit(static_cast<unsigned char>(p[3]))));
  if (hex) {
    r = std::from_chars(p + 2, last, value, std::chars_format::hex);
  } else {
    r = std::from_chars(p, last, value, std::chars_format::general);
  }
  // from_chars reports overflow and underflow with the same error and leaves value untouched, so
  // the text itself must tell which of the two it was.
  if (r.ec == std::errc::result_out_of_range) {
    // Overflow gives HUGE_VAL, underflow 0, as the run-time conversion does.
    long magnitude = hex ? 0 : EstimateExponent(p, r.ptr);
    // For hex, the sign of the binary exponent after "p" decides; without a minus there the number
    // counts as too large.
    if (hex) {
      const char* e = std::find_if(p, r.ptr, [](char c) { return c == 'p' || c == 'P'; });
      magnitude = (e != r.ptr && e + 1 != r.ptr && e[1] == '-') ? -1 : 1;
    }
    value = magnitude > 0 ? HUGE_VAL : 0.0;
  } else if (r.ec != std::errc()) {
    // Text that does not start with a number reads as 0. Text after a number is ignored, so
    // "12abc" gives 12.
    value = 0;
  }
  return negative ? -value : value;
}

double TextToDouble(const char* text) {
  if (text == nullptr) return 0;
  // The tools below edit in place, so they work on a copy and the caller's text stays as it was.
  std::string copy(text);
  if (!copy.empty() && copy.back() == '%') copy.pop_back();
  char* s = copy.data();
  // Commas must go before Atof, which would stop at the first one. "(1,234.50)%" loses its percent
  // sign, then its comma, then its brackets, and comes out as -1234.5.
  RemoveCommas(s);
  TrimRight(s);
  TrimLeft(s);
  bool negative = std::strchr(s, '(') != nullptr && std::strchr(s, ')') != nullptr;
  RemoveChar(s, '(');
  RemoveChar(s, ')');
  double value = Atof(s);
  return negative ? -value : value;
}

// --- Number formats --------------------------------------------------------

char* FormatNumber(char* out, const char* format, int width, double value) {
  if (width < 1) {
    out[0] = '\0';
    return out;
  }
  // The format works on a scratch text. Without a decimals digit the 8-decimal
  // text is first cut to width - 1 characters. With one it keeps all its
  // digits, so the rounding to the wanted decimals sees the digits a cut would
  // drop: 12345.678 with "2" in width 8 gives 12345.68, not 12345.60.
  char scratch[3 * kMaxDecimals + 64];
  DoubleToFixed(value, scratch, 8);
  bool hasDecimals = format != nullptr && std::strpbrk(format, "0123456789") != nullptr;
  // Three bytes stay free beyond the widest text: one for the closing bracket, one for the percent
  // sign and one for the end mark.
  const int scratchWidth = static_cast<int>(sizeof scratch) - 3;
  width = std::min(width, scratchWidth);
  if (!hasDecimals && static_cast<int>(std::strlen(scratch)) > width - 1) scratch[width - 1] = '\0';
  ApplyNumberFormat(scratch, format, width);
  // A closing bracket or percent sign can follow a text that already fills width, so one character
  // more is copied; out needs width + 2 bytes.
  CopyCut(out, scratch, width + 1);
  return out;
}

char* ApplyNumberFormat(char* text, const char* format, int width) {
  if (format == nullptr || *format == '\0') return text;
  enum class Align { None, Left, Right, Centre };
  int percent = 0, compact = 0, decimals = -1;
  bool brackets = false, thousands = false, negate = false, upper = false;
  Align align = Align::None;
  // The order of the marks does not matter, because the steps below run in a fixed order. When
  // several digits or alignment marks are given, the last one wins, and unknown characters are
  // ignored.
  for (const char* f = format; *f; ++f) {
    switch (*f) {
      case '%': ++percent; break;
      case '(': case ')': brackets = true; break;
      case ',': thousands = true; break;
      case '<': align = Align::Left; break;
      case '>': align = Align::Right; break;
      case '^': align = Align::Centre; break;
      case 'C': ++compact; break;
      case 'N': negate = true; break;
      case 'U': upper = true; break;
      default:
        if (IsDigit(*f)) decimals = *f - '0';
        break;
    }
  }
  size_t length = std::strlen(text);
  // An existing percent sign is taken off first so that the digits end the text and the "%" mark
  // cannot produce a second one.
  if (length > 0 && text[length - 1] == '%') text[length - 1] = '\0';
  if (negate) NegateText(text, width);
  if (decimals >= 0) {
    StripBlanks(text);
    SetDecimals(text, decimals, width);
    AlignRight(text, width);
  }
  if (thousands) {
    // InsertThousands takes the room for its commas from blanks at the front, so the text is
    // pushed right first and moved back left afterwards.
    AlignRight(text, width);
    InsertThousands(text);
    AlignLeft(text, width);
  }
  if (upper) Strupr(text);
  switch (align) {
    case Align::Right: AlignRight(text, width); break;
    case Align::Left: AlignLeft(text, width); break;
    case Align::Centre: CentreText(text, width); break;
    case Align::None: break;
  }
  if (brackets) {
    AlignRight(text, width);
    BracketNegative(text);
  }
  if (compact > 0 || percent > 0) {
    // Trimming comes before the percent sign is added, so the sign follows the last digit and not
    // the padding.
    TrimRight(text);
    TrimLeft(text);
  }
  if (percent > 0) std::strcat(text, "%");
  return text;
}

char* SetDecimals(char* text, int decimals, int width) {
  char* point = nullptr;
  char* end = nullptr;
  // A text with an exponent is left alone, since its decimals cannot be changed by adding or
  // dropping digits.
  if (FindDecimalPoint(text, '.', &point, &end)) return text;
  int n = decimals;
  if (point == nullptr) {
    int a = static_cast<int>(std::strspn(text, "-0123456789"));
    // Decimals give way to width: "123" with 2 decimals becomes "123.00" in width 8, but "123.0"
    // in width 5, where n falls to 5 - 3 - 1 = 1.
    if (a + n + 1 > width) n = width - a - 1;
    if (n <= 0) return text;
    end[0] = '.';
    std::memset(end + 1, '0', static_cast<size_t>(n));
    end[n + 1] = '\0';
    STRTOOLS_ASSERT(static_cast<int>(std::strlen(text)) <= width);
    return text;
  }
  int k = static_cast<int>(point - text);
  // The same limit applies here: "1234.5678" with 3 decimals in width 7 has k = 4, so n falls to 2
  // and the text becomes "1234.57".
  if (k + n + 1 > width) n = width - k - 1;
  if (n <= 0) {  // no decimal fits: the whole value, rounded
    CopyCut(text, WholeText(Atof(text)), width);
    return text;
  }
  int e = static_cast<int>(end - point - 1);
  if (e < n) {
    std::memset(end, '0', static_cast<size_t>(n - e));
    end[n - e] = '\0';
  } else if (n < e) {
    RoundDigits(text, point + n);
  }
  return text;
}

// Rounds the decimal text in place so that last is its final kept character. The digit after last
// decides, 5 or more rounding away from zero whatever the sign, so last[1] must be within the
// text.
char* RoundDigits(char* begin, char* last) {
  if (last[1] > '4') {
    char* p = last;
    bool carried = false;
    while (p >= begin) {
      if (*p == '9') {
        *p-- = '0';
      } else if (*p == '.') {
        --p;
      } else if (IsDigit(*p)) {
        ++*p;
        carried = true;
        break;
      } else {
        break;
      }
    }
    // In "9.96" cut to one decimal, both nines turn to 0 and p ends before the text; "0.0" moves
    // right by one and the "1" makes "10.0". With a minus, p stops on it and the "1" goes after
    // it. The dropped digit leaves the room needed.
    if (!carried) {  // all nines: a "1" goes in front of the digits
      std::memmove(p + 2, p + 1, static_cast<size_t>(last - p));
      p[1] = '1';
      ++last;
    }
  }
  last[1] = '\0';
  return begin;
}

// Works without changing the length: each new comma shifts everything before it one place left,
// over the first character. The caller must therefore provide one leading blank per comma. " 1234"
// becomes "1,234".
char* InsertThousands(char* text) {
  const char first = text[0];
  const int length = static_cast<int>(std::strlen(text));
  const char* point = std::strchr(text, '.');
  // Counting starts at the last whole digit and runs left, so decimals are never grouped.
  int j = (point ? static_cast<int>(point - text) : length) - 1;
  int count = 0;
  while (j >= 0) {
    char c = text[j];
    if (IsDigit(c)) {
      ++count;
      if (count % 3 == 0 && j >= 1) {
        if (IsDigit(text[j - 1])) {  // room taken from the front
          std::memmove(text, text + 1, static_cast<size_t>(j - 1));
          text[j - 1] = ',';
          // The digit that stood before the comma is now one place further left, so the step skips
          // the comma and lands on that digit.
          j -= 2;
          continue;
        }
        if (text[j - 1] == ',' && j >= 2 && IsDigit(text[j - 2])) {  // already in place
          j -= 2;
          continue;
        }
      }
      --j;
    } else if (c == ',') {  // a comma out of place is removed
      std::memmove(text + 1, text, static_cast<size_t>(j));
      text[0] = ' ';
    } else {
      --j;
    }
  }
  if (text[0] == ' ') text[0] = first;
  return text;
}

char* BracketNegative(char* text) {
  // "-12.50" becomes "(12.50)", one character longer, so the buffer needs a spare byte. "-0.00" is
  // not below zero and keeps its minus.
  if (Atof(text) < 0) {
    if (char* minus = std::strchr(text, '-')) {
      *minus = '(';
      std::strcat(text, ")");
    }
  }
  return text;
}

char* NegateText(char* text, int width) {
  double value = Atof(text);
  // Zero is left as it stands, so it never gains a minus; other values are rewritten with 8
  // decimals and cut to width.
  if (value != 0) {
    char scratch[64];
    DoubleToFixed(-value, scratch, 8);
    CopyCut(text, scratch, width);
  }
  return text;
}

// --- Blanks, alignment and characters --------------------------------------

char* TrimRight(char* text) {
  size_t n = std::strlen(text);
  while (n > 0 && text[n - 1] == ' ') --n;
  text[n] = '\0';
  return text;
}

char* TrimLeft(char* text) {
  size_t skip = std::strspn(text, " ");
  if (skip > 0) std::memmove(text, text + skip, std::strlen(text + skip) + 1);
  return text;
}

// Sets the length to exactly width, cutting a longer text as well as filling a shorter one, so
// text needs width + 1 bytes. AlignLeft and CentreText inherit the cut.
char* PadRight(char* text, int width) {
  if (width < 0) width = 0;
  size_t n = std::strlen(text);
  size_t w = static_cast<size_t>(width);
  if (n < w) std::memset(text + n, ' ', w - n);
  text[w] = '\0';
  return text;
}

char* AlignLeft(char* text, int width) { return PadRight(TrimLeft(text), width); }

// Unlike AlignLeft, this never shortens: a text already longer than width only loses its trailing
// blanks.
char* AlignRight(char* text, int width) {
  TrimRight(text);
  size_t n = std::strlen(text);
  if (width > 0 && n < static_cast<size_t>(width)) {
    size_t shift = static_cast<size_t>(width) - n;
    std::memmove(text + shift, text, n + 1);
    std::memset(text, ' ', shift);
  }
  return text;
}

char* CentreText(char* text, int width) {
  TrimLeft(TrimRight(text));
  int n = static_cast<int>(std::strlen(text));
  int d = width - n;
  if (d > 1) {
    // An odd blank goes to the right: "abc" in width 8 gets 2 blanks in front, and PadRight adds
    // the other 3.
    size_t front = static_cast<size_t>(d / 2);
    std::memmove(text + front, text, static_cast<size_t>(n) + 1);
    std::memset(text, ' ', front);
  }
  return PadRight(text, width);
}

char* StripBlanks(char* text) {
  char* out = text;
  for (const char* p = text; *p; ++p)
    if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') *out++ = *p;
  *out = '\0';
  return text;
}

char* RemoveChar(char* text, char c) {
  char* out = text;
  for (const char* p = text; *p; ++p)
    if (*p != c) *out++ = *p;
  *out = '\0';
  return text;
}

char* RemoveCommas(char* text) {
  // The length is kept: the part before each comma moves right over it and a blank fills the
  // front, so "1,234,567" becomes two blanks and "1234567". Callers that need no blanks trim
  // afterwards.
  for (char* p = std::strchr(text, ','); p != nullptr; p = std::strchr(p + 1, ',')) {
    std::memmove(text + 1, text, static_cast<size_t>(p - text));
    text[0] = ' ';
  }
  return text;
}

int FindDecimalPoint(char* text, char point, char** pointAt, char** end) {
  *pointAt = std::strchr(text, point);
  *end = text + std::strlen(text);
  // Answers 1 when the text contains an E or e, which callers take as exponent form; pointAt is
  // null when there is no point.
  return std::strpbrk(text, "Ee") != nullptr ? 1 : 0;
}

const char* FindTextNoCase(const char* text, const char* pattern) {
  // An empty pattern matches at the start, even in an empty text.
  if (*pattern == '\0') return text;
  for (const char* t = text; *t; ++t) {
    const char* a = t;
    const char* b = pattern;
    while (*a && *b && LowerAscii(*a) == LowerAscii(*b)) ++a, ++b;
    if (*b == '\0') return t;
  }
  return nullptr;
}

// --- Run-time wrappers -----------------------------------------------------

double Pow(double base, double exponent) { return std::pow(base, exponent); }
long double PowL(long double base, long double exponent) { return std::pow(base, exponent); }

char* Itoa(int value, char* out) {
  // Twelve bytes hold the longest int, "-2147483648" with its 11 characters, and the end mark,
  // which to_chars does not write.
  auto r = std::to_chars(out, out + 12, value);
  *r.ptr = '\0';
  return out;
}

// Returns bare digits without point or sign; 0.05 at 2 decimals gives "5" with decpt -1. Either
// pointer may be null. A value that is not finite gives no digits and a decpt of 0.
std::string Fcvt(double value, int decimals, int* decpt, int* sign) {
  std::string digits;
  int p = 0, s = 0;
  DigitConversion(value, decimals, digits, p, s);
  if (decpt) *decpt = p;
  if (sign) *sign = s;
  return digits;
}

double Modf(double value, double* whole) { return std::modf(value, whole); }
double Fmod(double value, double divisor) { return std::fmod(value, divisor); }

int Stricmp(const char* a, const char* b) {
  for (;; ++a, ++b) {
    // Bytes are compared as unsigned, so those above 127 sort after ASCII. Only ASCII letters are
    // folded, to lower case, which puts "_" before the letters.
    unsigned char ca = static_cast<unsigned char>(LowerAscii(*a));
    unsigned char cb = static_cast<unsigned char>(LowerAscii(*b));
    if (ca != cb || ca == 0) return static_cast<int>(ca) - static_cast<int>(cb);
  }
}

char* Strupr(char* text) {
  for (char* p = text; *p; ++p)
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  return text;
}

char* Strdup(const char* text) {
  size_t n = std::strlen(text) + 1;
  // The copy comes from malloc, so the caller must release it with free, not delete; null is
  // returned when memory runs out.
  char* copy = static_cast<char*>(std::malloc(n));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

}  // namespace Strtools
