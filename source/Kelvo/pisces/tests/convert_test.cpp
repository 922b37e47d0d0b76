// PISCES text conversions: numbers, booleans, ISO and short dates, periods
// and the writer's number formats.

#include <gtest/gtest.h>

#include <limits>

#include <unistd.h>

#include <QLocale>
#include <clocale>
#include <cstdlib>
#include <filesystem>

#include "Kelvo.h"
#include "PiscesConvert.h"

namespace pisces {
namespace {

// Where both separators appear, the later one is the decimal mark; a lone comma is decimal too.
// Other characters are passed over, so "12 kg" gives 12, and "ca. 12" gives 0.12 because its full
// stop still counts as a decimal mark. Brackets do not negate: "(75)" is 75.
TEST(PiscesNumbers, LenientNumberReadsBothSeparatorConventions) {
  struct Case {
    const char* text;
    double value;
  } cases[] = {
      {"1,234.5", 1234.5}, {"1.234,5", 1234.5}, {"(75)", 75},  {"--3", 3},   {"-3", -3},   {"12 kg", 12},
      {"ca. 12", 0.12},    {"", 0},             {"junk", 0},   {",5", 0.5},  {"5.", 5},    {"+ 7.25", 7.25},
      {"1.234.567", 1234567},  // "." more than once: thousands
      {"1,234,567", 1234567},  {" -(2.5)", -2.5},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(LenientNumber(QString::fromUtf8(c.text)), c.value) << c.text;
}

TEST(PiscesNumbers, NumbersIgnoreTheProcessLocale) {
  // A German locale (decimal comma), built for the test, must not change how
  // "." reads or is written, in C or in Qt.
  namespace fs = std::filesystem;
  // The process id keeps test runs going on at the same time out of one another's folder.
  const fs::path dir = fs::temp_directory_path() / ("pisces_locale_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // A name with a slash makes localedef write to that folder instead of the system's locales, so
  // no special rights are needed.
  const std::string command = "localedef -i de_DE -f UTF-8 '" + (dir / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
  const int rc = std::system(command.c_str());
  ::setenv("LOCPATH", dir.c_str(), 1);
  // LOCPATH has to be set before this call, since the C library looks there when it loads the
  // locale.
  const char* set = std::setlocale(LC_ALL, "de_DE.UTF-8");
  // With a decimal comma in force strtod stops at the "." and returns 1.0. Any other value means
  // the locale did not take effect, and the checks below would prove nothing.
  if (rc != 0 || set == nullptr || std::strtod("1.5", nullptr) != 1.0) {
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");
    fs::remove_all(dir);
    // The skip returns from the test at once, so the clean-up has to come before it.
    GTEST_SKIP() << "no comma-decimal locale can be built here";
  }
  // Qt keeps its default locale apart from the C library's, so both are switched.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_DOUBLE_EQ(LenientNumber("12.75"), 12.75);
  EXPECT_DOUBLE_EQ(LenientNumber("1.234,5"), 1234.5);
  EXPECT_DOUBLE_EQ(SafeStrToFloat("12.75"), 12.75);
  EXPECT_EQ(FloatToXMLStr3(12.75), "12.750");
  // Both locales belong to the whole process and would carry over into later tests. A failed
  // EXPECT does not stop the test, so these lines still run after one.
  QLocale::setDefault(QLocale::c());
  std::setlocale(LC_ALL, "C");
  ::unsetenv("LOCPATH");
  fs::remove_all(dir);
}

TEST(PiscesNumbers, IntegersRoundHalvesToEvenAndRefuseOverflow) {
  EXPECT_EQ(LenientInteger("2.5"), 2);
  EXPECT_EQ(LenientInteger("3.5"), 4);
  EXPECT_EQ(LenientInteger("-2.5"), -2);
  EXPECT_EQ(LenientInteger(""), 0);
  // The value is past the 32-bit limit of 2,147,483,647. The lenient reading throws here, while
  // SafeStrToInt below gives 0 for the same text.
  EXPECT_THROW(LenientInteger("99999999999"), EConvertError);
  EXPECT_EQ(SafeStrToInt("-42"), -42);
  // The whole text must be a number: no leading 4 is salvaged, unlike "12 kg" in LenientNumber.
  EXPECT_EQ(SafeStrToInt("4x"), 0);
  EXPECT_EQ(SafeStrToInt("99999999999"), 0);
  EXPECT_DOUBLE_EQ(SafeStrToFloat("-1.5e2"), -150);
  EXPECT_DOUBLE_EQ(SafeStrToFloat("1,5"), 0);
}

// The columns hold the text with 0, 3 and 5 decimals. Halves go differently from LenientInteger:
// 2.5 is written as "3" but read as 2.
TEST(PiscesNumbers, WriterFormatsRoundHalfAwayFromZero) {
  struct Case {
    double value;
    const char* f0;
    const char* f3;
    const char* f5;
  } cases[] = {
      {2.5, "3", "2.500", "2.50000"},
      {-2.5, "-3", "-2.500", "-2.50000"},
      {1.0005, "1", "1.001", "1.00050"},  // 15 significant digits: 1.00050000000000 rounds up
      {0, "0", "0.000", "0.00000"},
      {-0.0001, "0", "0.000", "-0.00010"},  // rounds to zero: no "-"
      {999.9996, "1000", "1000.000", "999.99960"},
      {1234567.891, "1234568", "1234567.891", "1234567.89100"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FloatToXMLStr0(c.value), c.f0) << c.value;
    EXPECT_EQ(FloatToXMLStr3(c.value), c.f3) << c.value;
    EXPECT_EQ(FloatToXMLStr5(c.value), c.f5) << c.value;
  }
}

// Zoning factors go into engine expressions, which read no exponent.
TEST(PiscesNumbers, PlainFormKeepsFifteenDigitsWithoutAnExponent) {
  // Fifteen counts significant digits, not decimals, and trailing zeros are dropped:
  // 9.99999010000980e-7 ends in ...98. Infinity has no plain form and gives an empty text.
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0.8, "0.8"},
      {1 / 1.1, "0.909090909090909"},        // 0.90909090909090906...
      // 1e-6 (1 - 0.99e-6 + 0.9801e-12 - ...) = 9.99999010000980(1)e-7
      {1 / 1000000.99, "0.00000099999901000098"},
      {2, "2"},
      {-4, "-4"},
      {1e15, "1000000000000000"},
      {0, "0"},
      {std::numeric_limits<double>::infinity(), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(FloatToPlainStr(c.value), c.text) << c.value;
}

TEST(PiscesBooleans, StrictAndWordReadings) {
  EXPECT_TRUE(StrictBool("TRUE"));
  EXPECT_FALSE(StrictBool("false"));
  EXPECT_TRUE(StrictBool("2"));
  EXPECT_FALSE(StrictBool("0.0"));
  // The message is checked as well as the type, which EXPECT_THROW cannot do; ADD_FAILURE catches
  // the case where nothing is thrown.
  try {
    StrictBool("yes");
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'yes' is not a valid boolean value");
  }
  EXPECT_THROW(StrictBool(""), EConvertError);
  EXPECT_FALSE(SafeStrToBool("yes"));
  EXPECT_TRUE(SafeStrToBool("True"));

  for (const char* t : {"1", "true", "YES", "t", "Y"}) EXPECT_TRUE(WordBool(t)) << t;
  for (const char* t : {"0", "False", "no", "F", "n"}) EXPECT_FALSE(WordBool(t)) << t;
  try {
    WordBool("");
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Unable to convert the string \"\" to a boolean");
  }
  // StrictBool takes any non-zero number as true, but WordBool knows only 1 and 0.
  EXPECT_THROW(WordBool("2"), EConvertError);
}

TEST(PiscesDates, IsoDates) {
  EXPECT_FALSE(XMLStrToDate("2005-13-01").isValid());
  EXPECT_EQ(XMLStrToDate("2005-1-1"), QDate(2005, 1, 1));
  EXPECT_FALSE(XMLStrToDate("2005").isValid());
  EXPECT_FALSE(XMLStrToDate("2001-02-30").isValid());
  EXPECT_EQ(XMLStrToDateTime("2024-02-29"), QDate(2024, 2, 29));
  // A part that is not a number throws, whereas missing or out-of-range parts give an invalid
  // date.
  EXPECT_THROW(XMLStrToDate("20x5-01-01"), EConvertError);
}

TEST(PiscesDates, ShortDates) {
  // The separator is static state shared by all tests, so it is set here rather than relied on.
  TKelvo::SetDateSeparator('/');
  EXPECT_EQ(SafeStrToDate("25/12/2004"), QDate(2004, 12, 25));
  // The day comes first: this is 5 January, not 1 May.
  EXPECT_EQ(SafeStrToDate(" 5/1/2004 "), QDate(2004, 1, 5));
  EXPECT_FALSE(SafeStrToDate("31/02/2004").isValid());
  EXPECT_FALSE(SafeStrToDate("2004-01-05").isValid());
  EXPECT_FALSE(SafeStrToDate("").isValid());
  try {
    StrToDate("-");
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'-' is not a valid date");
  }
}

TEST(PiscesPeriods, TextsAndParts) {
  // Parts run days, months, years. A single number is years, yet two are days and months, so "5"
  // is five years and "1/2" is one day and two months.
  struct Case {
    const char* text;
    int days, months, years;
  } cases[] = {
      {"0/6/2", 0, 6, 2}, {"5", 0, 0, 5}, {"1/2", 1, 2, 0}, {"0/0/1", 0, 0, 1}, {"3\\0\\0", 3, 0, 0}, {"", 0, 0, 0},
      {"2.5", 0, 0, 2},  // years alone read as a rounded number
  };
  for (const Case& c : cases) {
    const Period p = StrToPeriod(c.text);
    EXPECT_EQ(p.days, c.days) << c.text;
    EXPECT_EQ(p.months, c.months) << c.text;
    EXPECT_EQ(p.years, c.years) << c.text;
  }
  EXPECT_THROW(StrToPeriod("1/x/2"), EConvertError);
  EXPECT_THROW(StrToPeriod("1//2"), EConvertError);  // empty part between separators
  EXPECT_EQ(PeriodYears("0/0/7"), 7);
  EXPECT_TRUE(IsZeroPeriod("0/0/0"));
  EXPECT_FALSE(IsZeroPeriod("0/3/0"));
  // The arguments run years, months, days, the reverse of the text.
  EXPECT_EQ(PeriodToStr(5, 6, 0), "0/6/5");
  QString rest;
  EXPECT_EQ(SplitPeriodPart("12/3", &rest), 12);
  EXPECT_EQ(rest, "3");
  // The rest still holds "3" from the call before, so this also shows that it is cleared.
  EXPECT_EQ(SplitPeriodPart("", &rest), 0);
  EXPECT_EQ(rest, "");
}

TEST(PiscesPeriods, AddPeriodClampsTheDay) {
  EXPECT_EQ(AddPeriod("0/1/0", QDate(2005, 1, 31)), QDate(2005, 2, 28));
  // 29 February plus whole years lands on 28 February instead of failing.
  EXPECT_EQ(AddPeriod("0/0/1", QDate(2004, 2, 29)), QDate(2005, 2, 28));
  // 2008 is a leap year, so the 29th stands.
  EXPECT_EQ(AddPeriod("0/0/4", QDate(2004, 2, 29)), QDate(2008, 2, 29));
  // Years, then months, then days: 31/01 + 1 month = 28/02, + 1 day = 01/03.
  EXPECT_EQ(AddPeriod("1/1/0", QDate(2005, 1, 31)), QDate(2005, 3, 1));
  EXPECT_EQ(AddPeriod("0/3/0", QDate(2010, 6, 24)), QDate(2010, 9, 24));
}

// Beyond the engine's dates (years 1 to 9999) there is no date.
TEST(PiscesPeriods, AddPeriodOutOfRangeGivesNoDate) {
  // 2010 + 7989 = 9999, the last year allowed; one year more gives no date.
  EXPECT_EQ(AddPeriod("0/0/7989", QDate(2010, 6, 24)), QDate(9999, 6, 24));
  // The largest and smallest 32-bit values would overflow if simply added to a year, month or day
  // held in an int. Going back 2010 years lands on year 0, just below the range.
  for (const char* period : {"0/0/7990", "0/0/999999", "0/2147483647/0", "0/-2147483648/0", "2147483647/0/0",
                             "0/0/-2010", "-2147483648/0/0"})
    EXPECT_FALSE(AddPeriod(period, QDate(2010, 6, 24)).isValid()) << period;
}

}  // namespace
}  // namespace pisces
