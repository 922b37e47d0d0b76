// Rental profile texts: which date and amount texts the engine reads whole,
// case by case against its reading of dates and expressions.

#include <gtest/gtest.h>

#include <cmath>

#include "RentStepText.h"

namespace {

TEST(RentStepText, DateTexts) {
  const char* const read[] = {// nothing: an undated step
                              "", "   ", "$ a note only",
                              // keywords, in any case, with blanks around and a note after "$"
                              "rrd", " RRD ", "Rrd$ first review", "led", "relet", "catchup",
                              "break", "breakthrough", "breakdate",
                              // the engine's date forms
                              "15/03/2005", "15/3/05", "1.1.99", "3/2005", "06/2027", "032005",
                              "15032005", " 15/03/2005 ", "29/02/2024"};
  // Read by the engine as no date, or as another month than written.
  const char* const notRead[] = {"abc",        "31/02/2020", "29/02/2023", "13/2020",     "0/2020",
                                 "32/01/2020", "1/1/",       "/1/2020",    "15 Mar 2005", "1/2/3/4",
                                 "132005",     "ab2005",     "2005",       "1/1/1899",    "rrd x",
                                 "rrd $x",     "relets",     "1/1/20201"};
  for (const char* text : read)
    EXPECT_TRUE(kelvo::IsRentStepDate(QString::fromLatin1(text))) << text;
  for (const char* text : notRead)
    EXPECT_FALSE(kelvo::IsRentStepDate(QString::fromLatin1(text))) << text;
}

TEST(RentStepText, AmountTexts) {
  const char* const read[] = {"",        "  ",          "current", "ERV",       "projerv",
                              "erv*1.1", "current+500", "1,000",   "125000.50", "(erv+current)/2",
                              "-2^2",    "2^3^2",       "1.5e3",   "0",         " erv * 1.1 "};
  // Texts of which the engine would read only a part, or nothing.
  const char* const notRead[] = {"abc",   "rent", "5%",  "2=3",     "(2+3", ".5",  "12abc",
                                 "1.2.3", "erv*", "--5", "erv erv", "$100", "2+3)"};
  for (const char* text : read)
    EXPECT_TRUE(kelvo::IsRentStepAmount(QString::fromLatin1(text))) << text;
  for (const char* text : notRead)
    EXPECT_FALSE(kelvo::IsRentStepAmount(QString::fromLatin1(text))) << text;
}

// The value an amount has with the tenant's figures, worked out by hand from
// the engine's rules (a division by 0 gives 0, an exponent of 0 gives 1,
// every comma dropped), and the one check the editors and Tools > Check run
// on it.
TEST(RentStepText, AmountValuesAndTheFiniteCheck) {
  const kelvo::TRentStepVariables figures{1000, 2000, 2500};  // current, geared erv, projerv
  struct Case {
    const char* text;
    double value;  // NAN: no number; INFINITY: overflows
    const char* problem;
  };
  const Case cases[] = {
      {"", 0, ""},
      {"erv*1.1", 2200, ""},
      {"current+500", 1500, ""},
      {"PROJERV", 2500, ""},
      {"ervn", 2500, ""},
      {"(erv+current)/2", 1500, ""},
      {"1,000", 1000, ""},
      {"-2^2", 4, ""},       // the sign binds tighter than ^
      {"2^3^2", 512, ""},    // ^ is right-associative
      {"2^-1", 0.5, ""},
      {"erv/0", 0, ""},      // the engine gives 0 for a division by 0
      {"0^0", 1, ""},
      {"10^300", 1e300, ""},
      {"10^400", INFINITY, "'10^400' is not a valid amount: its value is not a finite number."},
      {"erv*10^306", INFINITY, "'erv*10^306' is not a valid amount: its value is not a finite number."},
      {"0^-1", INFINITY, "'0^-1' is not a valid amount: its value is not a finite number."},
      {"(0-1)^0.5", NAN, "'(0-1)^0.5' is not a valid amount: its value is not a finite number."},
      {"10^400-10^400", NAN, "'10^400-10^400' is not a valid amount: its value is not a finite number."},
      {" ervv*1.1 ", NAN, "'ervv*1.1' is not a valid amount."},
      {"1e+5", NAN, "'1e+5' is not a valid amount."},
      {"1e400", NAN, "'1e400' is not a valid amount."},
      {"(2+3", NAN, "'(2+3' is not a valid amount."},
      {"2=3", NAN, "'2=3' is not a valid amount."},
      {"--5", NAN, "'--5' is not a valid amount."},
      // A comma only separates thousands: three digits after it, up to a
      // point, an operator, a blank or the end, in a whole part grouped in
      // threes. Any other comma is refused, though the engine, which drops
      // every comma, reads the text whole (the value is the engine's).
      {"12,500.50", 12500.5, ""},
      {"1,000,000", 1000000, ""},
      {"(1,000+2,500)*2", 7000, ""},
      {"erv + 1,000", 3000, ""},
      {"1,000.", 1000, ""},
      {"1.000,50", 1.0005, "'1.000,50' is not a valid amount: a comma may only separate thousands, as in 12,500.50."},
      {"current/1,5", 1000.0 / 15, "'current/1,5' is not a valid amount: a comma may only separate thousands, as in 12,500.50."},
      {"1,5", 15, "'1,5' is not a valid amount: a comma may only separate thousands, as in 12,500.50."},
      {"1,00", 100, "'1,00' is not a valid amount: a comma may only separate thousands, as in 12,500.50."},
      {"1234,567", 1234567, "'1234,567' is not a valid amount: a comma may only separate thousands, as in 12,500.50."},
      {"1,0000", 10000, "'1,0000' is not a valid amount: a comma may only separate thousands, as in 12,500.50."},
      {"1,000e3", 1e6, "'1,000e3' is not a valid amount: a comma may only separate thousands, as in 12,500.50."},
      {"12.500,500", 12.5005, "'12.500,500' is not a valid amount: a comma may only separate thousands, as in 12,500.50."},
      {"erv,", 2000, "'erv,' is not a valid amount: a comma may only separate thousands, as in 12,500.50."},
      {",500", 500, "',500' is not a valid amount: a comma may only separate thousands, as in 12,500.50."},
      {"1,,000", 1000, "'1,,000' is not a valid amount: a comma may only separate thousands, as in 12,500.50."},
  };
  for (const Case& c : cases) {
    const QString text = QString::fromLatin1(c.text);
    EXPECT_EQ(kelvo::RentStepAmountProblem(text, figures), QString::fromLatin1(c.problem)) << c.text;
    const std::optional<double> value = kelvo::RentStepAmountValue(text, figures);
    const bool whole = std::string(c.problem).find(": ") != std::string::npos || !*c.problem;
    ASSERT_EQ(value.has_value(), whole) << c.text;
    if (!value) continue;
    if (std::isnan(c.value)) EXPECT_TRUE(std::isnan(*value)) << c.text;
    else if (std::isinf(c.value)) EXPECT_TRUE(std::isinf(*value)) << c.text;
    else EXPECT_DOUBLE_EQ(*value, c.value) << c.text;
  }
  // The figures count: with no current rent current^-1 overflows.
  EXPECT_EQ(kelvo::RentStepAmountProblem(QStringLiteral("current^-1"), figures), QString());
  EXPECT_NE(kelvo::RentStepAmountProblem(QStringLiteral("current^-1"), {0, 2000, 2000}), QString());
  // Tools > Check's test of a stored amount's commas is the same rule.
  for (const Case& c : cases)
    EXPECT_EQ(kelvo::RentStepAmountCommasSeparateThousands(QString::fromLatin1(c.text)),
              std::string(c.problem).find("comma") == std::string::npos)
        << c.text;
}

}  // namespace
