// Engine dates: the two integer forms, the month index, text and parsing.
#include "PDate.h"

#include <gtest/gtest.h>

#include <limits>

#include <ctime>
#include <string>

TEST(Dates, MakeDateAndForms) {
  EXPECT_EQ(MakeDate(2005, 3, 15), 20050315);
  EXPECT_EQ(MakeDate(2005, 13, 40), 20051340);  // no range checks
  EXPECT_EQ(MakeDate(70000, 1, 1), 44640101);   // year taken as 16 bits: 70000 - 65536 = 4464
  EXPECT_EQ(YearMonth(20050315), 200503);
  EXPECT_EQ(YearMonth(200503), 200503);
  EXPECT_EQ(FirstOfMonth(200503), 20050301);
  EXPECT_EQ(FirstOfMonth(20050315), 20050315);
  EXPECT_EQ(FirstOfMonth(0), 0);
  // Negative values from a damaged file: a six-digit one still takes the
  // formula, a longer one (whose product would overflow) stays as it is.
  EXPECT_EQ(FirstOfMonth(-200503), -20050299);  // -200503 * 100 + 1
  EXPECT_EQ(FirstOfMonth(-1000000), -1000000);
  EXPECT_EQ(FirstOfMonth(std::numeric_limits<PDate>::min()), std::numeric_limits<PDate>::min());
}

TEST(Dates, MonthIndex) {
  struct Case { PDate date; PMonth month; } cases[] = {
      {0, 0},
      {190001, 0},
      {19000101, 0},
      {19000201, 1},
      {189912, 0},     // yyyymm below 190001
      {18991231, -1},  // yyyymmdd before 1900 passes the first test: 1899 * 12 + 12 - 22801
      {20050315, 1262},  // 2005 * 12 + 3 - 22801
      {200503, 1262},
      {20051231, 1271},
  };
  for (const auto& c : cases) EXPECT_EQ(ToMonth(c.date), c.month) << c.date;

  EXPECT_EQ(FromMonth(0), 190001);
  EXPECT_EQ(FromMonth(11), 190012);
  EXPECT_EQ(FromMonth(12), 190101);
  EXPECT_EQ(FromMonth(1262), 200503);
  for (PMonth m = 0; m < 2400; ++m) ASSERT_EQ(ToMonth(FromMonth(m)), m) << m;
}

TEST(Dates, DateText) {
  struct Case { PDate date; const char* text; } cases[] = {
      {20050315, "15/03/2005"},
      {200503, "03/2005"},
      {0, ""},
      {20051340, "40/13/2005"},  // shown as stored
      {1000101, "01/01/ 100"},   // "%8ld" gives " 1000101": blanks keep their positions
      {12345, "45/ 123"},        // "%6ld" gives " 12345"
      {123450315, "15/03/12345"},  // a five-digit year is written whole
  };
  for (const auto& c : cases) EXPECT_EQ(DateText(c.date), c.text) << c.date;
}

TEST(Dates, ParseDate) {
  struct Case { const char* text; PDate date; } cases[] = {
      {"15/3/05", 20050315},
      {"1.1.99", 19990101},
      {"3/2005", 200503},
      {"032005", 200503},
      {"15032005", 20050315},
      {" 15/03/2005 ", 20050315},
      {"15 Mar 2005", 0},        // five separators, 11 characters
      {"31/02/2005", 20050231},  // day not checked
      {"1/1/49", 20490101},      // below 50: 20yy
      {"1/1/50", 19500101},      // 50 to 99: 19yy
      {"1/1/100", 1000101},      // 100 and above stay
      {"15/03/", 20000315},      // empty year reads 0, widened to 2000
      {"", 0},
      {"12345", 0},              // no separator, neither 6 nor 8 characters
      {"1-2-3-4", 0},            // three separators, 7 characters
      {"15/03/12345", 123450315},
      {"1/1/999999", 0},         // does not fit a date
      {"9999999999/1/2000", 0},  // day part alone beyond 32 bits
  };
  for (const auto& c : cases) EXPECT_EQ(ParseDate(c.text), c.date) << '"' << c.text << '"';

  // Only the first 63 characters are read.
  std::string longText = "15/03/2005" + std::string(53, ' ') + "/1";
  EXPECT_EQ(ParseDate(longText.c_str()), 20050315);
}

TEST(Dates, TextRoundTrip) {
  for (PDate d : {20050315, 19991231, 200503, 123450315}) EXPECT_EQ(ParseDate(DateText(d).c_str()), d) << d;
}

TEST(Dates, TodayIsTheLocalDate) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  EXPECT_EQ(Today(), (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday);
}

TEST(Dates, DiscountingFactors) {
  EXPECT_EQ(SinkingFundFactor(0, 0.05), 0);  // (1.05)^0 - 1 = 0
  EXPECT_EQ(SinkingFundFactor(5, 0), 0);
  EXPECT_DOUBLE_EQ(AnnualEquivalentFactor(1, 0.1), 1.1);  // 0.1 / (1.1 - 1) + 0.1
  // by hand: 1.05^5 = 1.2762815625; 0.05 / 0.2762815625 = 0.18097479812...
  EXPECT_NEAR(SinkingFundFactor(5, 0.05), 0.180974798, 1e-9);
  EXPECT_NEAR(AnnualEquivalentFactor(5, 0.05), 0.230974798, 1e-9);
}
