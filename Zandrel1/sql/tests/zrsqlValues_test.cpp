// SQL values: comparison with its tolerances and NULLs, type families and
// combination, date and time texts, and the literals built on them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "zrsqlNodes.h"
#include "zrsqlValues.h"

namespace {

using V = TzrSqlVariant;
using Truth = TzrSqlTruth;

// Turns a truth value into text for failure messages; whatever is neither True nor False prints as
// UNKNOWN.
const char* TruthName(Truth t) { return t == Truth::True ? "TRUE" : t == Truth::False ? "FALSE" : "UNKNOWN"; }

struct CompareCase {
  const char* what;
  int op;
  V left, right;
  Truth expected;
};

// Each row states one rule of CompareValues. The tolerance for = and <> applies between two
// doubles or two date-times, whereas < stays exact, so 1.0 and 1.0 + 1e-11 are equal and yet the
// first is less.
TEST(SqlValues, CompareValuesFollowsToleranceNullAndOrderingRules) {
  // Date-times count days, so day / 2 shifts a value by half a millisecond and 2 * day by two.
  const double day = 1.0 / 86400000.0;  // one millisecond in days
  // Some values need decoding: day 38415 is 4 March 2005, Currency(15000) is 1.5 because currency
  // counts ten-thousandths, and the Single 0.1f widens to about 0.1000000015, which is why it
  // differs from the Double 0.1.
  const std::vector<CompareCase> cases = {
      {"NULL = NULL", zrcoEqual, V::Null(), V::Null(), Truth::Unknown},
      {"NULL <> NULL", zrcoNotEqual, V::Null(), V::Null(), Truth::Unknown},
      {"1 <> NULL", zrcoNotEqual, V::Integer(1), V::Null(), Truth::Unknown},
      {"doubles 1e-11 apart are =", zrcoEqual, V::Float(1.0), V::Float(1.0 + 1e-11), Truth::True},
      {"doubles 1e-11 apart are not <>", zrcoNotEqual, V::Float(1.0), V::Float(1.0 + 1e-11), Truth::False},
      {"doubles 1e-11 apart: < has no tolerance", zrcoLess, V::Float(1.0), V::Float(1.0 + 1e-11), Truth::True},
      {"date-times 0.5 ms apart are =", zrcoEqual, V::DateTime(38415.5), V::DateTime(38415.5 + day / 2), Truth::True},
      {"date-times 2 ms apart are not =", zrcoEqual, V::DateTime(38415.5), V::DateTime(38415.5 + 2 * day), Truth::False},
      {"Double 1.0 = integer 1", zrcoEqual, V::Float(1.0), V::Integer(1), Truth::True},
      {"Single 0.1 <> Double 0.1", zrcoEqual, V::Single(0.1f), V::Float(0.1), Truth::False},
      {"Double and integer 1e-11 apart: no tolerance", zrcoEqual, V::Float(1.0 + 1e-11), V::Integer(1), Truth::False},
      {"'abc' < 'abd'", zrcoLess, V::String("abc"), V::String("abd"), Truth::True},
      {"'ab' < 'abc'", zrcoLess, V::String("ab"), V::String("abc"), Truth::True},
      {"strings by byte: 'B' < 'a'", zrcoLess, V::String("B"), V::String("a"), Truth::True},
      {"trailing blanks count", zrcoEqual, V::String("a "), V::String("a"), Truth::False},
      {"BLOB side: linguistic 'a' < 'B'", zrcoLess, V::Bytes("a"), V::String("B"), Truth::True},
      {"currency 1.5 = double 1.5", zrcoEqual, V::Currency(15000), V::Float(1.5), Truth::True},
      {"string '10' > integer 9 as numbers", zrcoGreater, V::String("10"), V::Integer(9), Truth::True},
      {"true > false", zrcoGreater, V::Boolean(true), V::Boolean(false), Truth::True},
      {"true = 1", zrcoEqual, V::Boolean(true), V::Integer(1), Truth::True},
      {"'True' = true", zrcoEqual, V::String("True"), V::Boolean(true), Truth::True},
      {"date text = date-time", zrcoEqual, V::String("2005-03-04"), V::DateTime(38415), Truth::True},
      {"wide and 8-bit texts", zrcoEqual, V::WideString(u"abc"), V::String("abc"), Truth::True},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CompareValues(c.op, c.left, c.right), c.expected) << c.what << ": got " << TruthName(CompareValues(c.op, c.left, c.right));
}

// A text that cannot be converted raises an error instead of comparing as False or Unknown, and so
// does a comparison without an operator.
TEST(SqlValues, ConversionsFailClearlyAndNeverUseTheProcessLocale) {
  EXPECT_THROW(CompareValues(zrcoEqual, V::String("abc"), V::Integer(1)), EzrSqlError);
  EXPECT_THROW(CompareValues(zrcoEqual, V::String("abc"), V::DateTime(1)), EzrSqlError);
  EXPECT_THROW(CompareValues(zrcoNone, V::Integer(1), V::Integer(1)), EzrSqlError);
  EXPECT_DOUBLE_EQ(V::String("1.5e1").AsDouble(), 15.0);
  // The decimal sign is the point in any locale; a comma is refused rather than read as 1.5 or cut
  // to 1.
  EXPECT_THROW(V::String("1,5").AsDouble(), EzrSqlError);
  // The stored integer is divided by 10000 for the text: -12345 becomes -1.2345.
  EXPECT_EQ(V::Currency(-12345).AsString(), "-1.2345");
  EXPECT_EQ(V::DateTime(38415.5).AsString(), "2005-03-04 12:00:00");
}

TEST(SqlValues, OperatorTablesAndTypeCombination) {
  // Both arrays are indexed by operator code. Negating twice gives the first code back: 2 becomes
  // 4 and 4 becomes 2.
  const int negated[] = {0, 6, 4, 5, 2, 3, 1, 8, 7, 10, 9};
  // Swapping exchanges the operands, not the truth: codes 1 and 6 stay, 2 pairs with 5 and 3 with
  // 4. Codes 7 to 10 have no mirrored form and give 0.
  const int swapped[] = {0, 1, 5, 4, 3, 2, 6, 0, 0, 0, 0};
  for (int op = 0; op <= 10; ++op) {
    EXPECT_EQ(zrSqlNegateOp(op), negated[op]) << op;
    EXPECT_EQ(zrSqlSwapOp(op), swapped[op]) << op;
  }
  struct Case {
    TzrFieldType a, b, expected;
  };
  // The combined type is not simply the wider operand. Int16 with Word16 gives Single, while Int8
  // with Int16 gives Int32 and Byte with Word16 gives Word32; a date combined with an integer
  // stays a date.
  const Case cases[] = {
      {zrtInt32, zrtInt32, zrtInt32},    {zrtInt16, zrtWord16, zrtSingle},  {zrtInt8, zrtInt16, zrtInt32},
      {zrtByte, zrtWord16, zrtWord32},   {zrtInt32, zrtInt64, zrtInt64},    {zrtInt32, zrtDouble, zrtDouble},
      {zrtDouble, zrtCurrency, zrtExtended}, {zrtDate, zrtInt32, zrtDate}, {zrtDouble, zrtInt16, zrtDouble},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CombineNumericTypes(c.a, c.b), c.expected) << zrFieldTypeName(c.a) << " with " << zrFieldTypeName(c.b);
  EXPECT_TRUE(IsAddableType(zrtRecRev));
  EXPECT_FALSE(IsAddableType(zrtInterval));
  EXPECT_TRUE(IsSmallIntegerType(zrtAutoInc));
  EXPECT_FALSE(IsSmallIntegerType(zrtInt64));
}

// Each text goes through the validity check of its kind and, if valid, through the matching
// conversion, so the two functions are held to the same rules.
TEST(SqlValues, DateAndTimeTexts) {
  struct Case {
    const char* text;
    int kind;  // 0 date, 1 time, 2 time stamp
    bool valid;
    double value;
  };
  const double ms = 1.0 / 86400000.0;
  // Milliseconds depend on the length of the text: "12:30:45:0123" has 13 characters and loses
  // them, while the same text with a blank behind it has 14 and yields 123 ms. Invalid entries
  // carry a value of 0 that is not used.
  const Case cases[] = {
      {"2005-03-04", 0, true, 38415},
      {"'2005-03-04'", 0, true, 38415},
      {"2005-03-04 10:00:00", 0, true, 38415},  // a date by its first ten characters
      {"2005-02-30", 0, false, 0},
      {"2005-13-01", 0, false, 0},
      {"4/3/2005", 0, true, 38415},  // the fixed form is day/month/year
      {"03-04-2005", 0, false, 0},
      {"12:30:45", 1, true, (12 * 3600 + 30 * 60 + 45) / 86400.0},
      {"12:30:45:0123", 1, true, (12 * 3600 + 30 * 60 + 45) / 86400.0},  // 13 characters: no milliseconds
      {"12:30:45:0123 ", 1, true, (12 * 3600 + 30 * 60 + 45) / 86400.0 + 123 * ms},
      {"24:00:00", 1, false, 0},
      {"9:05", 1, true, (9 * 3600 + 5 * 60) / 86400.0},
      {"2005-03-04 12:30:45", 2, true, 38415 + (12 * 3600 + 30 * 60 + 45) / 86400.0},
      {"4/3/2005 12:30", 2, true, 38415 + (12 * 3600 + 30 * 60) / 86400.0},
      {"2005-03-04 25:30:45", 2, false, 0},
  };
  for (const auto& c : cases) {
    const bool valid = c.kind == 0 ? IsValidDateText(c.text) : c.kind == 1 ? IsValidTimeText(c.text) : IsValidTimestampText(c.text);
    EXPECT_EQ(valid, c.valid) << c.text;
    // A refused text has no value to compare; the last line of the test shows that converting one
    // throws.
    if (!c.valid) continue;
    const double v = c.kind == 0 ? DateTextToDateTime(c.text) : c.kind == 1 ? TimeTextToDateTime(c.text) : TimestampTextToDateTime(c.text);
    // The tolerance of 1e-9 days is about 0.09 ms, tight enough to notice a single lost
    // millisecond.
    EXPECT_NEAR(v, c.value, 1e-9) << c.text;
  }
  EXPECT_THROW(DateTextToDateTime("2005-02-30"), EzrSqlError);
}

// The first three arguments are hours, minutes and seconds, each possibly negative or larger than
// its unit; the date must move along when the time passes midnight.
TEST(SqlValues, AddTimePartsCarriesIntoDays) {
  const double d = 38415;
  const double t2359 = d + (23 * 60 + 59) / 1440.0;
  // 23:59:00 plus 90 seconds is 00:00:30 on the next day.
  EXPECT_NEAR(AddTimeParts(0, 0, 90, t2359), d + 1 + 30 / 86400.0, 1e-9);
  // Midnight minus 90 seconds is 23:58:30 on the day before.
  EXPECT_NEAR(AddTimeParts(0, 0, -90, d), d - 1 + (86400 - 90) / 86400.0, 1e-9);
  // A count far beyond a minute still lands on a valid time of day.
  EXPECT_NEAR(AddTimeParts(0, 0, 86400 * 3 + 1, d), d + 3 + 1 / 86400.0, 1e-9);
  // Noon minus 25 hours is 11:00 on the day before, so the carry also works with more than a day
  // of hours.
  EXPECT_NEAR(AddTimeParts(-25, 0, 0, d + 0.5), d - 1 + 11 / 24.0, 1e-9);
}

// Characters that are not digits are passed over: "1-2x3" reads as 123. The largest accepted
// number is 2147483647, and one more is refused.
TEST(SqlValues, ParseDigitsSkipsNonDigitsAndRefusesMoreThan32Bits) {
  int32_t v = -1;
  ASSERT_TRUE(ParseDigits("1-2x3", 1, 5, v));
  EXPECT_EQ(v, 123);
  ASSERT_TRUE(ParseDigits("2147483647", 1, 10, v));
  EXPECT_EQ(v, 2147483647);
  EXPECT_FALSE(ParseDigits("2147483648", 1, 10, v));
  // 23 digits exceed even 64 bits, so the limit has to hold while the digits are being gathered,
  // not just at the end.
  EXPECT_FALSE(ParseDigits("99999999999999999999999", 1, 23, v));
}

// --- literals ------------------------------------------------------------------------------------

template <class L>
std::unique_ptr<L> Lit(const std::string& text) {
  // The literal has no owner, so these tests cover what a literal can do without a surrounding
  // statement. Text is the source text, quotes or brackets included.
  auto l = std::make_unique<L>(nullptr);
  l->Text = text;
  return l;
}

// Returns the message of the exception f throws. A call that succeeds gives "(no error)", so a
// missing error shows up as a readable mismatch.
std::string StatementError(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(SqlLiterals, StringsUnquoteAndCoerceToDates) {
  // The outer quotes go and each doubled quote inside becomes one: six quotes leave four inside
  // and give two, four quotes give one.
  const struct {
    const char* text;
    const char* value;
  } texts[] = {{"'It''s'", "It's"}, {"''''''", "''"}, {"''''", "'"}, {"\"ab\"", "ab"}, {"''", ""}};
  for (const auto& t : texts) {
    V v;
    Lit<TzrSqlStringLiteral>(t.text)->GetValue(v);
    EXPECT_EQ(v.Str, t.value) << t.text;
  }
  // Coerced to a date, the literal drops its time of day: 10:00:00 vanishes and the value is the
  // whole number 38415.
  auto s = Lit<TzrSqlStringLiteral>("'2005-03-04 10:00:00'");
  s->CoerceTo(zrtDate);
  V v;
  s->GetValue(v);
  EXPECT_EQ(s->GetFieldType(), zrtDate);
  EXPECT_EQ(v.Kind, TzrSqlKind::DateTime);
  EXPECT_DOUBLE_EQ(v.Real, 38415);
  auto ts = Lit<TzrSqlStringLiteral>("'2005-03-04 12:00:00'");
  // Coerced to a date-time, the literal keeps the time, and noon adds .5.
  ts->CoerceTo(zrtDateTime);
  ts->GetValue(v);
  EXPECT_DOUBLE_EQ(v.Real, 38415.5);
  EXPECT_EQ(StatementError([] { Lit<TzrSqlStringLiteral>("'abc'")->CoerceTo(zrtInt32); }), "Error in statement: Type mismatch");
  // A text that is no date already fails in CoerceTo, before a value is asked for.
  EXPECT_EQ(StatementError([] { Lit<TzrSqlStringLiteral>("'abc'")->CoerceTo(zrtDate); }), "Error in statement: Type mismatch");
  // The length of a char literal is checked later than its type: CoerceTo accepts 'ab', and
  // GetValue raises the error.
  auto c = Lit<TzrSqlStringLiteral>("'ab'");
  c->CoerceTo(zrtChar);
  EXPECT_EQ(StatementError([&] { c->GetValue(v); }), "Invalid char literal (length must be exactly one)");
  // A single byte becomes a wide character with the same code, returned as a number in Int.
  auto w = Lit<TzrSqlStringLiteral>("'\xe9'");
  w->CoerceTo(zrtWideChar);
  w->GetValue(v);
  EXPECT_EQ(v.Int, 0xE9);
}

// CoerceTo decides by the class of the literal. Numbers may become strings and a BLOB literal
// passes as an integer, but a fraction is no Boolean and a time is no date.
TEST(SqlLiterals, KindsAcceptOnlyTheirTypes) {
  // boolcol = 1.5 and intcol = TRUE: the literal on the right is given the column's type.
  EXPECT_EQ(StatementError([] { Lit<TzrSqlFloatLiteral>("1.5")->CoerceTo(zrtBoolean); }), "Error in statement: Type mismatch");
  EXPECT_EQ(StatementError([] { TzrSqlBooleanLiteral(nullptr).CoerceTo(zrtInt32); }), "Error in statement: Type mismatch");
  EXPECT_NO_THROW(Lit<TzrSqlIntegerLiteral>("1")->CoerceTo(zrtNullString));
  EXPECT_NO_THROW(Lit<TzrSqlFloatLiteral>("1.5")->CoerceTo(zrtRecRev));
  EXPECT_NO_THROW(Lit<TzrSqlBlobLiteral>("[00]")->CoerceTo(zrtInt32));
  EXPECT_EQ(StatementError([] { Lit<TzrSqlTimeLiteral>("'12:00:00'")->CoerceTo(zrtDate); }), "Error in statement: Type mismatch");
  // NULL is refused where an interval is expected, with a message of its own.
  EXPECT_EQ(StatementError([] { TzrSqlNullLiteral(nullptr).AddToDateTime(1); }), "Error in statement: Internal error: Type Mismatch");
  V v;
  // Twenty nines do not fit into 64 bits, so GetValue throws instead of wrapping around.
  auto big = Lit<TzrSqlIntegerLiteral>("99999999999999999999");
  EXPECT_THROW(big->GetValue(v), EzrSqlError);
  Lit<TzrSqlFloatLiteral>("1.5E3")->GetValue(v);
  EXPECT_DOUBLE_EQ(v.Real, 1500);
  // Hex digits are read in pairs and in either case, two for each byte; EmitSQL writes them back
  // in capitals.
  Lit<TzrSqlBlobLiteral>("[0aFF]")->GetValue(v);
  EXPECT_EQ(v.Str, std::string("\x0a\xff"));
  EXPECT_EQ(Lit<TzrSqlBlobLiteral>("[0aFF]")->EmitSQL(), "[0AFF]");
  EXPECT_EQ(StatementError([] { Lit<TzrSqlBlobLiteral>("[0g]")->EmitSQL(); }), "Invalid character in BLOB literal:g");
}

// The literals are built without complaint, and a bad text is reported by GetValue with a message
// naming its kind. Month 13, hour 25 and a character behind the closing quote are each refused.
TEST(SqlLiterals, DateTimeLiteralsParseInEveryLocaleOrFailAsSyntax) {
  V v;
  Lit<TzrSqlDateLiteral>("'2005-03-04'")->GetValue(v);
  EXPECT_DOUBLE_EQ(v.Real, 38415);
  Lit<TzrSqlTimeLiteral>("'12:30:45'")->GetValue(v);
  EXPECT_NEAR(v.Real, (12 * 3600 + 30 * 60 + 45) / 86400.0, 1e-12);
  Lit<TzrSqlTimestampLiteral>("'2005-03-04 12:30:45'")->GetValue(v);
  EXPECT_NEAR(v.Real, 38415 + (12 * 3600 + 30 * 60 + 45) / 86400.0, 1e-9);
  EXPECT_EQ(StatementError([&] { Lit<TzrSqlDateLiteral>("'2005-13-01'")->GetValue(v); }), "Error in statement: Syntax error in date literal");
  EXPECT_EQ(StatementError([&] { Lit<TzrSqlTimeLiteral>("'25:00:00'")->GetValue(v); }), "Error in statement: Syntax error in time literal");
  EXPECT_EQ(StatementError([&] { Lit<TzrSqlTimestampLiteral>("'2005-03-04'x")->GetValue(v); }),
            "Error in statement: Syntax error in time stamp literal");
}

TEST(SqlLiterals, IntervalsShiftDateTimesWithMonthEndClamping) {
  // The units run from the largest to the smallest, starting at 1, so that 0 can mean no unit. An
  // interval with EndUnit 0 consists of a single number.
  enum { Y = 1, Mo, D, H, Mi, S };
  struct Case {
    const char* text;
    int start, end;
    bool add;
    double from, expected;
  };
  // The results follow the calendar, not fixed lengths. Two years back from 4 March 2005 is 731
  // days, because 29 February 2004 lies between. '1:2:3' from hours to seconds is 3723 seconds,
  // and '90' minutes are one and a half hours.
  const Case cases[] = {
      {"'1-2'", Y, Mo, true, 38383, 38807},                 // 31 Jan 2005 + 1 year 2 months: 31 Mar 2006
      {"'1'", Mo, 0, true, 38383, 38411},                   // 31 Jan 2005 + 1 month: 28 Feb 2005
      {"'1'", Mo, 0, true, 38383.25, 38411.25},             // keeps the time of day
      {"'1 2:30'", D, Mi, false, 38354, 38352 + 21.5 / 24}, // 2 Jan 2005 - 1 day 2:30: 31 Dec 2004 21:30
      {"'3'", D, 0, true, 38354, 38357},
      {"'1:2:3'", H, S, true, 0, (3600 + 120 + 3) / 86400.0},
      {"'90'", Mi, 0, true, 38354, 38354 + 1.5 / 24},
      {"'2'", Y, 0, false, 38415, 38415 - 731},
  };
  for (const auto& c : cases) {
    TzrSqlIntervalLiteral iv(nullptr);
    iv.Text = c.text;
    iv.StartUnit = c.start;
    iv.EndUnit = c.end;
    const double got = c.add ? iv.AddToDateTime(c.from) : iv.SubtractFromDateTime(c.from);
    EXPECT_NEAR(got, c.expected, 1e-9) << c.text << " " << iv.EmitSQL();
  }
  struct Bad {
    const char* text;
    int start, end;
    const char* message;
  };
  // The first three texts lack the separator their units require. The next four have no start unit
  // or a pair that does not belong together, such as years to days or hours to days.
  const Bad bad[] = {
      {"'1:2'", D, Mi, "Syntax error in interval literal: \" \" expected"},
      {"'12'", Y, Mo, "Syntax error in interval literal: \"-\" expected"},
      {"'1 2'", D, S, "Syntax error in interval literal: \":\" expected"},
      {"'1'", 0, 0, "Syntax error in interval literal"},
      {"'1'", Y, D, "Syntax error in interval literal"},
      {"'1'", Mo, D, "Syntax error in interval literal"},
      {"'1'", H, D, "Syntax error in interval literal"},
      {"'99999999999'", D, 0, "Syntax error in interval literal"},  // beyond 32 bits: no overflow
  };
  for (const auto& b : bad) {
    TzrSqlIntervalLiteral iv(nullptr);
    iv.Text = b.text;
    iv.StartUnit = b.start;
    iv.EndUnit = b.end;
    EXPECT_EQ(StatementError([&] { iv.AddToDateTime(0); }), std::string("Error in statement: ") + b.message) << b.text;
  }
  // In months this is 2147483647 * 12 + 11 = 25769803775, far beyond 32 bits. No calendar date is
  // expected, just a finite result.
  TzrSqlIntervalLiteral huge(nullptr);
  huge.Text = "'2147483647-11'";
  huge.StartUnit = Y;
  huge.EndUnit = Mo;
  EXPECT_TRUE(std::isfinite(huge.AddToDateTime(38415)));
}

}  // namespace
