// Number and text tools: rounding, number <-> text, number formats, alignment.
// Every expected text is worked out by hand from the rules of each function.
#include "Strtools.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <unistd.h>

using namespace Strtools;

namespace {

// Runs an in-place text function on a copy in a roomy buffer.
template <typename F>
std::string Apply(const char* text, F f) {
  char buf[128];
  std::strcpy(buf, text);
  f(buf);
  return buf;
}

std::string Format(const char* format, int width, double value) {
  char out[128];
  std::memset(out, 'x', sizeof out);
  FormatNumber(out, format, width, value);
  return out;
}

}  // namespace

TEST(RoundToMultiple, HalfRoundsDownNegativesTowardZero) {
  struct Case { double value, multiple, expected; } cases[] = {
      {2310, 50, 2300},  // 46.2 multiples, remainder 10 <= 25
      {2325, 50, 2300},  // remainder 25 is exactly half: down
      {2326, 50, 2350},  // remainder 26 > 25: up
      {1234.5, 0, 1234.5},  // multiple 0: unchanged
      {-8, 5, -5},       // whole -1, remainder -3 never above 2.5
      {-12, 5, -10},     // whole -2, remainder -2
      {1249.99, 100, 1200},  // remainder 49.99 <= 50
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(RoundToMultiple(c.value, c.multiple), c.expected) << c.value << " to " << c.multiple;
}

TEST(DoubleToText, FixedPointText) {
  struct Case { double value; int decimals; const char* expected; } cases[] = {
      {12.5, 2, "12.50"},
      {-1.5, 2, "-1.50"},
      {0.05, 3, "0.050"},     // digits "50", point one place before them
      {0.4, 0, "0"},          // nothing before the point: "0", no point with 0 decimals
      {0.0, 2, "0.00"},
      {1234567.891, 0, "1234568"},
      {1e18, 0, "1000000000000000000"},  // 19 digits still fit
      {1e19, 0, ""},          // 20 whole digits: more than the conversion delivers
      {1e20, 3, ""},
      // The double nearest 123456789012.123456789 is 123456789012.1234588623...;
      // 8 decimals need 20 digits, so it is rounded to 19 significant digits.
      {123456789012.123456789, 8, "123456789012.1234589"},
  };
  for (const auto& c : cases) {
    std::string out = "old";
    DoubleToText(out, c.value, c.decimals);
    EXPECT_EQ(out, c.expected) << c.value << " with " << c.decimals;
  }
}

TEST(DoubleToFixed, AlwaysWritesThePoint) {
  char out[64];
  EXPECT_STREQ(DoubleToFixed(12.7, out, 0), "13.");
  EXPECT_STREQ(DoubleToFixed(3, out, 2), "3.00");
  EXPECT_STREQ(DoubleToFixed(-0.26, out, 1), "-0.3");
  EXPECT_STREQ(DoubleToFixed(7.5, out, 8), "7.50000000");
  EXPECT_STREQ(DoubleToFixed(1e20, out, 0), "1000000000000000000.");  // first 19 digits
}

TEST(TextToDouble, UserNumberTexts) {
  struct Case { const char* text; double expected; } cases[] = {
      {"2,345.50", 2345.5}, {"(250)", -250},   {"12.5%", 12.5},
      {"", 0},              {"  7.25  ", 7.25}, {"abc", 0},
      {"1.5e3", 1500},      {"-4", -4},         {"1,000,000", 1e6},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(TextToDouble(c.text), c.expected) << '"' << c.text << '"';
}

TEST(Atof, BehavesLikeTheRunTimeConversion) {
  EXPECT_DOUBLE_EQ(Atof(" \t+1.5x"), 1.5);
  EXPECT_DOUBLE_EQ(Atof("-.25"), -0.25);
  EXPECT_DOUBLE_EQ(Atof("0x10"), 16);
  EXPECT_DOUBLE_EQ(Atof("3e"), 3);
  EXPECT_EQ(Atof("1e400"), HUGE_VAL);
  EXPECT_EQ(Atof("-1e400"), -HUGE_VAL);
  EXPECT_EQ(Atof("1e-400"), 0.0);
  EXPECT_EQ(Atof("- 1"), 0.0);
}

TEST(FormatNumber, FormatPatterns) {
  struct Case { const char* format; int width; double value; const char* expected; } cases[] = {
      // "12.50000000" cut to 7 characters, 3 decimals, compact
      {"3C", 8, 12.5, "12.500"},
      // 2 decimals right-aligned in 14, commas take leading blanks, then left-aligned
      {",2", 14, 7654321.891, "7,654,321.89  "},
      // right-aligned "-5.00" in 10, "-" becomes "(" and ")" is added as an 11th character
      {"(2", 10, -5, "     (5.00)"},
      {"(2", 10, 5, "      5.00"},
      // no decimals digit: the 8 decimals stay; blanks trimmed, then "%"
      {"%", 12, 7.5, "7.50000000%"},
      {"2%", 8, 7.5, "7.50%"},
      // rounding is half up on the 8-decimal text "2.34500000"
      {"2", 10, 2.345, "      2.35"},
      // carry through the nines keeps the sign in front: -9.96 -> -10.0
      {"1", 8, -9.96, "   -10.0"},
      // 0 decimals: the whole value rounded
      {"0", 10, 2.7, "         3"},
      // negate before the decimals
      {"N2", 10, 5, "     -5.00"},
      // thousands of a negative whole number: "    -1234567" -> "  -1,234,567", left-aligned
      {",0", 12, -1234567, "-1,234,567  "},
      // centre: "7.50000000" is 2 short of 12, one blank in front
      {"^", 12, 7.5, " 7.50000000 "},
      {"<2", 8, 3.14159, "3.14    "},
      {">", 6, 1.5, " 1.500"},  // "1.50000000" cut to 5 characters, then right-aligned in 6
      // the width fits 2 decimals exactly: every digit counts in the rounding
      {"2", 8, 12345.678, "12345.68"},
      // no decimal fits the width: the whole value, rounded
      {"2", 6, 12345.678, " 12346"},
      {"", 6, 1.5, "1.500"},    // empty format: the text cut to 5 characters
  };
  for (const auto& c : cases)
    EXPECT_EQ(Format(c.format, c.width, c.value), c.expected)
        << "format \"" << c.format << "\" width " << c.width << " value " << c.value;
}

TEST(FormatNumber, WidthBelowOneGivesEmptyText) {
  EXPECT_EQ(Format("2", 0, 12.5), "");
}

TEST(SetDecimals, AppendsRoundsAndFitsTheWidth) {
  struct Case { const char* text; int decimals, width; const char* expected; } cases[] = {
      {"12", 2, 10, "12.00"},
      {"12", 2, 4, "12.0"},     // 2 + 2 + 1 > 4: one decimal fits
      {"12", 2, 3, "12"},       // no decimal fits
      {"-5", 1, 10, "-5.0"},
      {"1.5", 3, 10, "1.500"},
      {"1.2345", 2, 10, "1.23"},
      {"1.2351", 2, 10, "1.24"},
      {"0.995", 2, 10, "1.00"},
      {"2.5", 2, 3, "2.5"},     // only one decimal fits and it is there
      {"12.7", 2, 3, "13"},     // no decimal fits: whole value rounded
      {"1.5e3", 2, 10, "1.5e3"},  // exponent: unchanged
  };
  for (const auto& c : cases)
    EXPECT_EQ(Apply(c.text, [&](char* t) { SetDecimals(t, c.decimals, c.width); }), c.expected)
        << c.text << " to " << c.decimals << " in " << c.width;
}

TEST(RoundDigits, CarriesThroughNinesAndThePoint) {
  auto round = [](const char* text, int lastIndex) {
    return Apply(text, [&](char* t) { RoundDigits(t, t + lastIndex); });
  };
  EXPECT_EQ(round("9.96", 2), "10.0");
  EXPECT_EQ(round("-9.96", 3), "-10.0");
  EXPECT_EQ(round("1.2349", 3), "1.23");  // next digit 4: cut only
  EXPECT_EQ(round("1.2350", 3), "1.24");
  EXPECT_EQ(round("129.5", 2), "129");    // a "." after last is no digit to round on
  EXPECT_EQ(round("129.5", 3), "130.");   // last is the point: the carry steps over it
  EXPECT_EQ(round("  99.96", 5), "  100.0");  // the "1" goes after the blanks
}

TEST(InsertThousands, UsesLeadingBlanksAndMendsCommas) {
  struct Case { const char* text, *expected; } cases[] = {
      {"   1234567", " 1,234,567"},
      {"  12,34.5", "  1,234.5"},   // misplaced comma removed, then put in place
      {"  1,234", "  1,234"},       // comma already in place stays
      {"   123.4567", "   123.4567"},  // decimals are never grouped
      {"  -1234", " -1,234"},
  };
  for (const auto& c : cases) EXPECT_EQ(Apply(c.text, InsertThousands), c.expected) << '"' << c.text << '"';
}

TEST(TextTools, BracketsAndNegation) {
  EXPECT_EQ(Apply("-5.00", BracketNegative), "(5.00)");
  EXPECT_EQ(Apply("5.00", BracketNegative), "5.00");
  EXPECT_EQ(Apply("-0.00", BracketNegative), "-0.00");  // value 0 is not negative
  EXPECT_EQ(Apply("12.5", [](char* t) { NegateText(t, 20); }), "-12.50000000");
  EXPECT_EQ(Apply("-3", [](char* t) { NegateText(t, 4); }), "3.00");
  EXPECT_EQ(Apply("0.000", [](char* t) { NegateText(t, 20); }), "0.000");
}

TEST(TextTools, TrimPadAlign) {
  EXPECT_EQ(Apply("ab  ", TrimRight), "ab");
  EXPECT_EQ(Apply("  ab ", TrimLeft), "ab ");
  EXPECT_EQ(Apply("ab", [](char* t) { PadRight(t, 5); }), "ab   ");
  EXPECT_EQ(Apply("abcdef", [](char* t) { PadRight(t, 3); }), "abc");
  EXPECT_EQ(Apply("  ab", [](char* t) { AlignLeft(t, 4); }), "ab  ");
  EXPECT_EQ(Apply("ab  ", [](char* t) { AlignRight(t, 5); }), "   ab");
  EXPECT_EQ(Apply("abcdef", [](char* t) { AlignRight(t, 3); }), "abcdef");  // never cut
  EXPECT_EQ(Apply("abcde", [](char* t) { CentreText(t, 10); }), "  abcde   ");
  EXPECT_EQ(Apply("abc", [](char* t) { CentreText(t, 4); }), "abc ");  // 1 short: nothing in front
  EXPECT_EQ(Apply(" ab ", [](char* t) { CentreText(t, 6); }), "  ab  ");
}

TEST(TextTools, RemovingCharacters) {
  EXPECT_EQ(Apply("a b\tc\r\nd", StripBlanks), "abcd");
  EXPECT_EQ(Apply("(12)", [](char* t) { RemoveChar(t, '('); }), "12)");
  EXPECT_EQ(Apply("1,234,5", RemoveCommas), "  12345");  // length kept, blanks in front
}

TEST(TextTools, FindDecimalPoint) {
  char text[] = "12.5";
  char* point = nullptr;
  char* end = nullptr;
  EXPECT_EQ(FindDecimalPoint(text, '.', &point, &end), 0);
  EXPECT_EQ(point, text + 2);
  EXPECT_EQ(end, text + 4);
  char whole[] = "125";
  EXPECT_EQ(FindDecimalPoint(whole, '.', &point, &end), 0);
  EXPECT_EQ(point, nullptr);
  char exponent[] = "1.5E3";
  EXPECT_EQ(FindDecimalPoint(exponent, '.', &point, &end), 1);
}

TEST(TextTools, FindTextNoCase) {
  const char* text = "Break clause";
  EXPECT_EQ(FindTextNoCase(text, "BREAK"), text);
  EXPECT_EQ(FindTextNoCase(text, "CLAUSE"), text + 6);
  EXPECT_EQ(FindTextNoCase(text, ""), text);
  EXPECT_EQ(FindTextNoCase(text, "x"), nullptr);
  EXPECT_EQ(FindTextNoCase("ab", "abc"), nullptr);
}

TEST(RunTimeWrappers, BehaveLikeTheirNamesakes) {
  char buf[16];
  EXPECT_STREQ(Itoa(-2147483647 - 1, buf), "-2147483648");
  EXPECT_STREQ(Itoa(0, buf), "0");
  int decpt = 99, sign = 99;
  EXPECT_EQ(Fcvt(0.05, 3, &decpt, &sign), "50");
  EXPECT_EQ(decpt, -1);
  EXPECT_EQ(sign, 0);
  EXPECT_EQ(Fcvt(-12.5, 1, &decpt, &sign), "125");
  EXPECT_EQ(decpt, 2);
  EXPECT_EQ(sign, 1);
  EXPECT_EQ(Stricmp("Abc", "aBC"), 0);
  EXPECT_LT(Stricmp("abc", "ABD"), 0);
  EXPECT_GT(Stricmp("b", "A"), 0);
  EXPECT_EQ(Apply("abc\xff" "1", Strupr), "ABC\xff" "1");  // 8-bit letters pass unchanged
  char* copy = Strdup("text");
  EXPECT_STREQ(copy, "text");
  std::free(copy);
  double whole = 0;
  EXPECT_DOUBLE_EQ(Modf(-3.75, &whole), -0.75);
  EXPECT_DOUBLE_EQ(whole, -3);
  EXPECT_DOUBLE_EQ(Fmod(-8, 5), -3);
  EXPECT_DOUBLE_EQ(Pow(1.1, 2), 1.21);
}

// A comma-decimal locale must not change how numbers are read or written.
TEST(Locale, NumbersIgnoreACommaDecimalLocale) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("kelvo-locale-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string command = "localedef -i de_DE -f UTF-8 '" + (dir / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
  int rc = std::system(command.c_str());
  ::setenv("LOCPATH", dir.c_str(), 1);
  const char* set = std::setlocale(LC_ALL, "de_DE.UTF-8");
  if (rc != 0 || set == nullptr || std::strtod("1.5", nullptr) != 1.0) {
    std::setlocale(LC_ALL, "C");
    fs::remove_all(dir);
    GTEST_SKIP() << "no comma-decimal locale can be built here (needs localedef and the locales data)";
  }

  EXPECT_DOUBLE_EQ(TextToDouble("1.5"), 1.5);
  EXPECT_DOUBLE_EQ(Atof("1.5"), 1.5);
  std::string out;
  DoubleToText(out, 1.5, 2);
  EXPECT_EQ(out, "1.50");
  EXPECT_EQ(Format("2", 10, 1.5), "      1.50");
  EXPECT_EQ(Format(",2", 14, 7654321.891), "7,654,321.89  ");
  EXPECT_EQ(Apply("12.7", [](char* t) { SetDecimals(t, 0, 10); }), "13");

  std::setlocale(LC_ALL, "C");
  ::unsetenv("LOCPATH");
  fs::remove_all(dir);
}
