// The LIKE matcher and the aggregate counters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zrllCollation.h"
#include "zrsqlLike.h"
#include "zrsqlNodes.h"

namespace {

using V = TzrSqlVariant;

// Checks the matcher against fixed answers first, then uses the plain matcher, so confirmed, as
// the yardstick for the folding one.
TEST(SqlLike, PatternsMatchTheWholeValue) {
  struct Case {
    const char* value;
    const char* pattern;
    const char* escape;
    bool ignoreCase;
    bool expected;
  };
  // C++ doubles each backslash, so "a\\\\\\%" is the pattern a\\\%: an escaped backslash, then an
  // escaped percent sign, which together match only the value a\%. In "%a%b%" against "ab" each
  // wildcard matches nothing at all.
  const Case cases[] = {
      {"abc", "a%", "", false, true},
      {"abc", "%c", "", false, true},
      {"abc", "a_c", "", false, true},
      {"abc", "a%d", "", false, false},
      {"abc", "%b%bc", "", false, false},  // the middle "b" must lie before the trailing "bc"
      {"abcbc", "%b%bc", "", false, true},
      {"abcdef", "abc", "", false, false},  // without "%" the whole value must match
      {"abc", "abc", "", false, true},
      {"", "", "", false, true},
      {"", "%", "", false, true},
      {"", "%%", "", false, true},
      {"a", "", "", false, false},  // an empty pattern matches only the empty value
      {"", "_", "", false, false},
      {"ABC", "a%", "", true, true},
      {"ABC", "a%", "", false, false},
      {"\xc9t\xe9", "\xe9T\xc9", "", true, true},  // accented letters of 1252
      {"a%c", "a\\%c", "\\", false, true},
      {"abc", "a\\%c", "\\", false, false},
      {"a_c", "a\\_c", "\\", false, true},
      {"abc", "a\\_c", "\\", false, false},
      {"a\\x", "a\\\\%", "\\", false, true},  // an escaped escape is itself; the "%" stays a wildcard
      {"a\\%", "a\\\\\\%", "\\", false, true},
      {"a!", "a!", "!", false, true},          // a lone escape at the end is ordinary
      {"xaay", "%a_%", "", false, true},
      {"ab", "%a%b%", "", false, true},
      {"aXbXc", "a%b%c", "", false, true},
      {"aXcXb", "a%b%c", "", false, false},
  };
  for (const auto& c : cases) {
    TzrSqlLikePattern p(c.pattern, c.ignoreCase, c.escape);
    EXPECT_EQ(p.MatchesText(c.value), c.expected) << "'" << c.value << "' LIKE '" << c.pattern << "' ESCAPE '"
                                                  << c.escape << "'" << (c.ignoreCase ? " IGNORE CASE" : "");
  }
  // A fold matches the raw text as the plain matcher matches its UPPER or
  // LOWER: each case above, and each character against each single-character
  // pattern, with and without IGNORE CASE.
  auto mapped = [](std::string v, TzrSqlLikeFold fold) {
    for (char& ch : v) {
      // Plain char may be signed, in which case 0xe9 would arrive as a negative number; the case
      // functions need the byte value from 0 to 255.
      const auto u = static_cast<unsigned char>(ch);
      ch = static_cast<char>(fold == TzrSqlLikeFold::Upper ? zrSqlCp1252Upper(u) : zr::Cp1252Lower(u));
    }
    return v;
  };
  for (TzrSqlLikeFold fold : {TzrSqlLikeFold::Upper, TzrSqlLikeFold::Lower}) {
    for (const auto& c : cases) {
      // The fold changes the value and leaves the pattern alone. Under Upper, "abc" becomes "ABC",
      // so the pattern "a%" no longer matches unless case is ignored, and the folding matcher has
      // to refuse it as well.
      TzrSqlLikePattern folding(c.pattern, c.ignoreCase, c.escape, fold), plain(c.pattern, c.ignoreCase, c.escape);
      EXPECT_EQ(folding.MatchesText(c.value), plain.MatchesText(mapped(c.value, fold))) << c.value << " " << c.pattern;
    }
    for (bool ignoreCase : {false, true})
      for (int x = 1; x < 256; ++x) {
        const std::string pattern(1, static_cast<char>(x));
        if (pattern == "%" || pattern == "_") continue;
        TzrSqlLikePattern folding(pattern, ignoreCase, "", fold), plain(pattern, ignoreCase);
        for (int y = 0; y < 256; ++y) {
          // Built by length, so y = 0 gives a text of one NUL byte and not an empty one.
          const std::string value(1, static_cast<char>(y));
          EXPECT_EQ(folding.MatchesText(value), plain.MatchesText(mapped(value, fold))) << x << " " << y;
        }
      }
  }
  TzrSqlLikePattern p("a%", false);
  EXPECT_TRUE(p.Matches(V::WideString(u"abc")));
  EXPECT_TRUE(p.Matches(V::Bytes("a\0b")));
  // Most accented letters of 1252 lie 0x20 above their capitals, as 0xe9 does above 0xc9. These
  // are the exceptions: 0x9a is only 0x10 above its capital and 0xff is 0x60 above, so plain
  // subtraction would give wrong letters.
  EXPECT_EQ(zrSqlCp1252Upper(0x9a), 0x8a);  // s caron
  EXPECT_EQ(zrSqlCp1252Upper(0xff), 0x9f);  // y diaeresis
  EXPECT_EQ(zrSqlCp1252Upper(0xdf), 0xdf);  // sharp s has no capital here
}

// The grouping table's field, one value per row.
class Column final : public TzrSqlAggregateSource {
 public:
  // Set by the caller before each Accumulate. The aggregate holds on to the source, not to a
  // value, and so sees each new row without being started again.
  V current;
  const V& CurrentValue() override { return current; }
};

// Builds an aggregate without parsing or a table. zrtBlobGraphic serves as the mark for "no
// argument", which makes COUNT(*), so it cannot be tested here as an argument type.
std::unique_ptr<TzrSqlAggregate> Aggregate(int kind, TzrFieldType argType) {
  auto a = std::make_unique<TzrSqlAggregate>(nullptr);
  a->Kind = kind;
  if (argType != zrtBlobGraphic) {
    // An argument whose type is a CAST's: typed without any table.
    a->Argument = std::make_unique<TzrSqlSimpleExpression>(a.get());
    // The nodes are made from the top down, as each constructor takes its parent, and handed over
    // from the bottom up. Moving a unique_ptr leaves the node where it is, so the parent pointers
    // stay valid. The cast gets a target type but no operand, as the tests ask only for its type
    // and feed values through Column.
    auto t = std::make_unique<TzrSqlTerm>(a->Argument.get());
    auto f = std::make_unique<TzrSqlFacFunc>(t.get());
    auto cast = std::make_unique<TzrSqlsfCast>(f.get());
    cast->TargetType = argType;
    f->Operand = std::move(cast);
    t->AddFactor(std::move(f));
    a->Argument->AddTerm(std::move(t));
  }
  return a;
}

// Runs one group through the life cycle of an aggregate: start, reset, accumulate each row, read,
// stop. The value must be read before StopCounting, and counting has to end before col, which the
// aggregate reads from, goes out of scope.
V Group(TzrSqlAggregate& a, const std::vector<V>& rows) {
  Column col;
  a.StartCounting(a.Argument ? &col : nullptr);
  a.ResetCounter();
  for (const V& r : rows) {
    col.current = r;
    a.Accumulate();
  }
  V out;
  a.GetAggregateValue(out);
  a.StopCounting();
  return out;
}

TEST(SqlAggregates, GroupsCountSumAndAverageSkippingNulls) {
  // The order is the numbering of Kind, so COUNT is 0 and AVG is 4; the names cannot be
  // rearranged.
  enum { COUNT, MIN, MAX, SUM, AVG };
  // The NULL makes the two ways of counting differ: three rows but two values. The average is 3 /
  // 2 = 1.5, where dividing by the rows would give 1.
  const std::vector<V> withNull = {V::Integer(1), V::Null(), V::Integer(2)};
  struct Case {
    const char* what;
    int kind;
    bool star;
    std::vector<V> rows;
    V expected;
  };
  // Currency counts in ten-thousandths, so 15000 + 5000 = 20000 comes out as the Double 2. By byte
  // "a" (0x61) is above "B" (0x42), though an alphabetical order would put it first. Without any
  // value COUNT gives 0 and the others NULL.
  const Case cases[] = {
      {"COUNT(*) counts every row", COUNT, true, withNull, V::Float(3)},
      {"COUNT(x) skips NULL", COUNT, false, withNull, V::Float(2)},
      {"SUM skips NULL", SUM, false, withNull, V::Float(3)},
      {"AVG of integers is a Double", AVG, false, withNull, V::Float(1.5)},
      {"MIN", MIN, false, withNull, V::Integer(1)},
      {"MAX", MAX, false, withNull, V::Integer(2)},
      {"MAX of strings by byte", MAX, false, {V::String("a"), V::String("B")}, V::String("a")},
      {"empty COUNT(*)", COUNT, true, {}, V::Float(0)},
      {"empty COUNT", COUNT, false, {}, V::Float(0)},
      {"empty MIN", MIN, false, {}, V::Null()},
      {"empty MAX", MAX, false, {}, V::Null()},
      {"empty SUM", SUM, false, {}, V::Null()},
      {"empty AVG", AVG, false, {}, V::Null()},
      {"only NULLs", SUM, false, {V::Null(), V::Null()}, V::Null()},
      {"currency", SUM, false, {V::Currency(15000), V::Currency(5000)}, V::Float(2)},
  };
  for (const auto& c : cases) {
    // Every argument is typed Int32, even where the rows hold strings or currency, so the kind of
    // the result follows the values that were accumulated.
    auto a = Aggregate(c.kind, c.star ? zrtBlobGraphic : zrtInt32);
    const V got = Group(*a, c.rows);
    // The kind is compared separately, since an integer and a Double of the same value can compare
    // as equal.
    EXPECT_EQ(got.Kind, c.expected.Kind) << c.what;
    EXPECT_EQ(zrSqlCompareGeneral(got, c.expected), 0) << c.what << ": " << got.AsString();
  }
  // Without counting the value is the integer 0; a new group forgets the old one.
  auto a = Aggregate(SUM, zrtInt32);
  V v;
  a->GetAggregateValue(v);
  EXPECT_EQ(v.Int, 0);
  Column col;
  a->StartCounting(&col);
  col.current = V::Integer(7);
  a->Accumulate();
  // Drops the 7 while counting goes on, so the next sum is 2 and not 9.
  a->ResetCounter();
  col.current = V::Integer(2);
  a->Accumulate();
  a->GetAggregateValue(v);
  EXPECT_DOUBLE_EQ(v.Real, 2);
}

TEST(SqlAggregates, ResultTypesAndArgumentChecks) {
  enum { COUNT, MIN, MAX, SUM, AVG };
  struct Case {
    int kind;
    TzrFieldType arg;  // zrtBlobGraphic: COUNT(*)
    TzrFieldType expected;
  };
  // COUNT gives a Double unless its argument is Extended. SUM and AVG widen integers and Single to
  // Double but keep Currency, and MIN and MAX keep the type of their argument.
  const Case cases[] = {
      {COUNT, zrtBlobGraphic, zrtDouble}, {COUNT, zrtInt32, zrtDouble},     {COUNT, zrtCurrency, zrtDouble},
      {COUNT, zrtExtended, zrtExtended},  {AVG, zrtCurrency, zrtCurrency},  {AVG, zrtInt32, zrtDouble},
      {SUM, zrtInt32, zrtDouble},         {SUM, zrtInt16, zrtDouble},       {SUM, zrtSingle, zrtDouble},
      {SUM, zrtCurrency, zrtCurrency},    {MIN, zrtInt32, zrtInt32},        {MAX, zrtNullString, zrtNullString},
      {MIN, zrtDate, zrtDate},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Aggregate(c.kind, c.arg)->GetFieldType(), c.expected)
        << zrSqlAggregateName(c.kind) << " of " << zrFieldTypeName(c.arg);
  // CheckArgumentType judges the type passed to it, not that of the aggregate's own argument,
  // which is Int32 in these calls. CheckArgument, further down, looks at the argument itself.
  EXPECT_FALSE(Aggregate(SUM, zrtInt32)->CheckArgumentType(zrtNullString));
  EXPECT_FALSE(Aggregate(AVG, zrtInt32)->CheckArgumentType(zrtDate));
  EXPECT_TRUE(Aggregate(MIN, zrtInt32)->CheckArgumentType(zrtNullString));
  EXPECT_TRUE(Aggregate(SUM, zrtInt32)->CheckArgumentType(zrtCurrency));
  EXPECT_THROW(TzrSqlAggregate::RequireNumeric(zrtBoolean), EzrSqlError);
  EXPECT_EQ(Aggregate(COUNT, zrtBlobGraphic)->GetColumnTitle(), "COUNT(*)");
  // The grouped query's refusal names the aggregate; COUNT(*) has nothing to check.
  const struct {
    int kind;
    TzrFieldType arg;
    const char* error;
  } arguments[] = {
      {SUM, zrtNullString, "Error in statement: The SUM aggregate function requires a numeric field."},
      {AVG, zrtDate, "Error in statement: The AVG aggregate function requires a numeric field."},
      {MAX, zrtNullString, ""},
      {SUM, zrtCurrency, ""},
      {COUNT, zrtBlobGraphic, ""},
  };
  for (const auto& c : arguments) {
    std::string error;
    // When CheckArgument returns normally, error keeps its initial value, so one comparison covers
    // both the refused and the accepted arguments.
    try {
      Aggregate(c.kind, c.arg)->CheckArgument();
    } catch (const std::exception& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error) << zrSqlAggregateName(c.kind) << " of " << zrFieldTypeName(c.arg);
  }
}

TEST(SqlAggregates, RegisterWithTheirQuery) {
  TzrSqlSELECT select(nullptr);
  // Kinds 3 and 0 are SUM and COUNT in the numbering the other tests use.
  auto sum = Aggregate(3, zrtInt32), count = Aggregate(0, zrtBlobGraphic);
  std::vector<TzrSqlAggregate*> list;
  // Registering appends a plain pointer in call order and takes no ownership, so the aggregates
  // must outlive the list. It does not touch the query's HasAggregates flag; MarkAggregated sets
  // that.
  sum->RegisterIn(list);
  count->RegisterIn(list);
  EXPECT_EQ(list, (std::vector<TzrSqlAggregate*>{sum.get(), count.get()}));
  EXPECT_FALSE(select.HasAggregates);
  sum->MarkAggregated(select);
  EXPECT_TRUE(select.HasAggregates);
}

TEST(SqlLiterals, TheNullKeyLiteralIsNeverCopiedOrMatched) {
  TzrSqlNullLiteral null(nullptr);
  null.Text = "NULL";
  try {
    null.Clone(nullptr);
    // Reached only if Clone returns; without it a literal that let itself be copied would pass
    // unnoticed.
    ADD_FAILURE() << "copied";
  } catch (const EzrSqlError& e) {
    EXPECT_STREQ(e.what(), "");
  }
  TzrSqlNullLiteral other(nullptr);
  other.Text = "NULL";
  EXPECT_FALSE(null.Equals(&other));
  // Not even equal to itself, so a search by Equals cannot find this node.
  EXPECT_FALSE(null.Equals(&null));
  int reported = 0;
  // The walk skips the literal itself too, so code that visits nodes this way does not learn of
  // it, while EmitSQL still writes its text.
  null.EnumNodes(true, [&](TzrSqlNode&) { ++reported; });
  EXPECT_EQ(reported, 0);
  EXPECT_EQ(null.EmitSQL(), "NULL");
}

}  // namespace
