// Engine dates: month index, date text and parsing.
#include "PDate.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <string_view>

namespace {

bool IsDateDigit(char c) { return c >= '0' && c <= '9'; }

// The leading digits of a part as a number; saturates far beyond any date.
std::int64_t ReadNumber(std::string_view part) {
  std::int64_t value = 0;
  for (char c : part) {
    if (!IsDateDigit(c)) break;
    // The cap stops the number once it has twelve digits, so a long run of digits cannot overflow
    // and the later year * 10000 still fits 64 bits.
    if (value < 100000000000LL) value = value * 10 + (c - '0');
  }
  return value;
}

std::int64_t WidenYear(std::int64_t year) {
  // 49 becomes 2049 and 50 becomes 1950; an empty year part reads as 0 and so becomes 2000.
  if (year < 100) year += year < 50 ? 2000 : 1900;
  return year;
}

PDate Checked(std::int64_t value) {
  // Only the upper bound needs a test, since ReadNumber takes no sign and the values built from it
  // are not negative.
  if (value > std::numeric_limits<PDate>::max()) return 0;
  return static_cast<PDate>(value);
}

}  // namespace

PDate MakeDate(int year, int month, int day) {
  // The 16-bit casts wrap parts out of range (a month of -1 counts as 65535); even three parts of
  // 65535 add up to 661969035, which fits a PDate.
  return static_cast<PDate>(static_cast<std::uint16_t>(year) * 10000 +
                            static_cast<std::uint16_t>(month) * 100 + static_cast<std::uint16_t>(day));
}

PDate FirstOfMonth(PDate d) {
  // Only six digits either way are a year-month, so the result always fits.
  if (d == 0 || d >= 1000000 || d <= -1000000) return d;
  return d * 100 + 1;
}

PDate Today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return MakeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

std::string DateText(PDate d) {
  if (d == 0) return {};
  char digits[16];
  if (d > 999999) {
    if (d > 99999999) {
      // A year of five or more digits would not fit the eight positions;
      // it is written whole so the text still reads back as the same date.
      std::snprintf(digits, sizeof digits, "%02d/%02d/%d", d % 100, d / 100 % 100, d / 10000);
      return digits;
    }
    // Padding to eight characters fixes the positions of the parts: 20050315 has its year at 0,
    // month at 4 and day at 6, giving 15/03/2005.
    std::snprintf(digits, sizeof digits, "%8ld", static_cast<long>(d));
    std::string text;
    text.append(digits + 6, 2).append("/").append(digits + 4, 2).append("/").append(digits, 4);
    return text;
  }
  std::snprintf(digits, sizeof digits, "%6ld", static_cast<long>(d));  // at least 6 characters
  std::string text;
  text.append(digits + 4, 2).append("/").append(digits, 4);
  return text;
}

PDate ParseDate(const char* text) {
  if (text == nullptr) return 0;
  char copy[64];
  std::strncpy(copy, text, 63);
  copy[63] = '\0';
  std::string_view s(copy);
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);

  int separators = 0;
  size_t first = std::string_view::npos, second = std::string_view::npos;
  for (size_t i = 0; i < s.size(); ++i) {
    if (IsDateDigit(s[i])) continue;
    ++separators;
    if (separators == 1) first = i;
    if (separators == 2) second = i;
  }

  if (separators == 2) {
    std::int64_t day = ReadNumber(s.substr(0, first));
    // Two separators in a row give an empty month, read as 0: 5//2005 becomes 20050005.
    std::int64_t month = ReadNumber(s.substr(first + 1, second - first - 1));
    std::int64_t year = WidenYear(ReadNumber(s.substr(second + 1)));
    return Checked(year * 10000 + month * 100 + day);
  }
  if (separators == 1) {
    std::int64_t month = ReadNumber(s.substr(0, first));
    std::int64_t year = WidenYear(ReadNumber(s.substr(first + 1)));
    return Checked(year * 100 + month);
  }
  // The digits are put in year-first order and the zeroed last byte ends the string: 032005
  // becomes 200503, 15032005 becomes 20050315.
  char reordered[9] = {};
  if (s.size() == 6) {  // mmyyyy
    std::memcpy(reordered, s.data() + 2, 4);
    std::memcpy(reordered + 4, s.data(), 2);
  } else if (s.size() == 8) {  // ddmmyyyy
    std::memcpy(reordered, s.data() + 4, 4);
    std::memcpy(reordered + 4, s.data() + 2, 2);
    std::memcpy(reordered + 6, s.data(), 2);
  } else {
    return 0;
  }
  return Checked(ReadNumber(reordered));
}

double SinkingFundFactor(double n, double i) {
  // A rate of 0 or a term of 0 years makes the power exactly 1, and the division below would be by
  // zero. Two years at 0.1 give 0.1 / 0.21, about 0.476.
  double denominator = std::pow(1 + i, n) - 1;
  if (denominator == 0) return 0;
  return i / denominator;
}

double AnnualEquivalentFactor(double n, double i) { return SinkingFundFactor(n, i) + i; }
