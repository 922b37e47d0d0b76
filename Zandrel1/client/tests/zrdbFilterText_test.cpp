// Filter texts built into expression buffers and run by the engine's
// expression filter over a small table of records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "zrdbConversion.h"
#include "zrdbErrors.h"
#include "zrdbFilterText.h"
#include "zrsdFilter.h"

namespace {

// One source row for the record table. A null name means the Name field is never written, so it
// keeps the state that InitRecord gave it.
struct Row {
  const char* name;  // nullptr = null
  int32_t rent;
  double yield;
  bool let;
  int32_t day;  // day number
};

// Holds the rows as raw engine records, with no engine or table file behind them. Filter text goes
// through the builder, which asks the resolver for field numbers and types, and the resulting
// expression runs over the record bytes. The resolver captures the fixture, so it must not outlive
// it.
class FilterText : public ::testing::Test {
 protected:
  void SetUp() override {
    dict.AddField("Name", "", zrtNullString, 20, 0, false);
    dict.AddField("Rent", "", zrtInt32, 0, 0, false);
    dict.AddField("Yield", "", zrtDouble, 0, 0, false);
    dict.AddField("Let", "", zrtBoolean, 0, 0, false);
    dict.AddField("Review Date", "", zrtDate, 0, 0, false);
    dict.AddField("Photo", "", zrtBlob, 0, 0, false);
    // The values are picked to tell rules apart: "smithers" differs from "Smith" in both case and
    // length, which separates case folding from prefix matching, and two rows share a day, so a
    // date equality can pass more than one row.
    const Row rows[] = {{"Smith", 1000, 6.5, true, 739002},      // 2024-04-26
                        {"smithers", 2500, 7.25, false, 693594},  // 1899-12-30
                        {"Jones", 0, 5.0, true, 738888},          // 2024-01-03
                        {nullptr, -40, 8.0, false, 739002}};
    for (const Row& r : rows) {
      std::vector<uint8_t> rec(dict.GetRecordLength());
      dict.InitRecord(rec.data());
      if (r.name) {
        // The zeroed 21st byte stays untouched because strncpy copies at most 20, so the name is
        // terminated even at full field length.
        char buf[21] = {};
        std::strncpy(buf, r.name, 20);
        dict.SetRecordField(0, rec.data(), buf);
      }
      dict.SetRecordField(1, rec.data(), &r.rent);
      dict.SetRecordField(2, rec.data(), &r.yield);
      const uint8_t let = r.let ? 0xFF : 0;
      dict.SetRecordField(3, rec.data(), &let);
      dict.SetRecordField(4, rec.data(), &r.day);
      records.push_back(rec);
    }
    resolve = [this](std::string_view name, TzrFilterField& f) {
      const int i = dict.GetFieldFromName(name);
      if (i < 0) return false;
      int32_t size;
      // The dictionary index counts from 0 while the filter's field number counts from 1.
      f.fieldNumber = i + 1;
      TzrBaseVclFieldMapper::GetVclFieldInfoForField(*dict.Field(i), f.dataType, size);
      return true;
    };
  }

  // "0101": which rows pass.
  std::string Matches(const std::string& text, uint8_t options = 0) {
    TzrSimpleExpressionFilter filter(std::span<const uint8_t>(zrBuildFilterExpression(text, options, resolve)));
    filter.SetDictionary(&dict);
    EXPECT_EQ(filter.Activate(nullptr).Code(), 0);
    std::string out;
    // The result has one digit per record in insertion order: Smith, smithers, Jones, the null
    // name.
    for (const auto& r : records) out += filter.MatchRecord(r.data()) ? '1' : '0';
    return out;
  }

  TzrDataDictionary dict;
  std::vector<std::vector<uint8_t>> records;
  TzrFilterFieldResolver resolve;
};

// Runs each text over the four rows. For "Rent >= 0 and Yield <= 6.5" the first half gives 1110
// and the second 1010, so the AND gives 1010. In "NOT (Rent > 500) AND NOT Let = true" the second
// NOT covers its whole comparison: 0011 and 0101 give 0001.
TEST_F(FilterText, ComparisonsLogicAndOptions) {
  struct {
    const char* text;
    uint8_t options;
    const char* expected;
  } cases[] = {
      {"Rent > 500", 0, "1100"},
      {"500 < Rent", 0, "1100"},
      {"Rent >= 0 and Yield <= 6.5", 0, "1010"},
      {"rent = -40 OR Let = TRUE", 0, "1011"},
      {"NOT (Rent > 500) AND NOT Let = true", 0, "0001"},
      {"(Rent=1000 or Rent=2500) and (Yield>7)", 0, "0100"},
      {"Name = 'Smith'", 0, "1000"},
      {"Name = 'smith'", foCaseInsensitive, "1000"},
      {"Name = 'Smith*'", 0, "1000"},
      {"Name = 'smith*'", foCaseInsensitive, "1100"},
      {"Name = 'Smith*'", foNoPartialCompare, "0000"},
      {"Name = NULL", 0, "0001"},
      {"Name <> NULL", 0, "1110"},
      {"Name IS NOT NULL and Rent < 2000", 0, "1010"},
      {"[Review Date] = '2024-04-26'", 0, "1001"},
      {"[Review Date] < '1900-01-01'", 0, "0100"},
      {"Let = 'False'", 0, "0101"},
      {"Name = 'O''Brien'", 0, "0000"},
      {"  ", 0, "1111"},
  };
  for (const auto& c : cases) EXPECT_EQ(Matches(c.text, c.options), c.expected) << c.text;
}

// The texts cover broken syntax, unknown names, values that don't fit the field's type, an
// impossible date and a number too large for a double. The error code is 0 for them, so the
// message has to tell the user where the text went wrong.
TEST_F(FilterText, BadTextIsRefusedWithItsPlace) {
  const char* bad[] = {"Rent >",           "Rent = 'abc'",       "Nobody = 1",   "(Rent = 1",
                       "Rent = 1 Yield",   "Name = 'open",       "Rent",         "Photo = 1",
                       "Rent = 1.5",       "Rent > NULL",        "'a' = 'b' or", "[Review Date] = '2024-02-30'",
                       "Yield = 1e999",    "Name = 'a' AND ()",  "[Name"};
  for (const char* text : bad) {
    try {
      zrBuildFilterExpression(text, 0, resolve);
      ADD_FAILURE() << "accepted: " << text;
    } catch (const EzrDatabaseError& e) {
      EXPECT_EQ(e.ErrorCode(), 0) << text;
      EXPECT_NE(std::string(e.what()).find("position"), std::string::npos) << e.what();
    }
  }
  // Nesting beyond the limit is refused instead of overflowing the stack.
  EXPECT_THROW(zrBuildFilterExpression(std::string(5000, '(') + "Rent = 1" + std::string(5000, ')'), 0, resolve),
               EzrDatabaseError);
  // Five thousand letters without a blank form a single name, which matches no field.
  EXPECT_THROW(zrBuildFilterExpression(std::string(5000, 'N') , 0, resolve), EzrDatabaseError);
  // A chain of NOT nests without parentheses, so the depth limit has to count it as well.
  std::string notChain;
  for (int i = 0; i < 500; ++i) notChain += "NOT ";
  EXPECT_THROW(zrBuildFilterExpression(notChain + "Rent = 1", 0, resolve), EzrDatabaseError);
}

TEST_F(FilterText, LongFiltersStayWithinTheBufferLimit) {
  std::string text = "Rent = 0";
  for (int i = 0; i < 2000; ++i) text += " OR Rent = " + std::to_string(i + 1);
  // 2001 comparisons joined by OR.
  EXPECT_THROW(zrBuildFilterExpression(text, 0, resolve), EzrDatabaseError);  // > 64 KB of nodes
  std::string fits = "Rent = 0";
  for (int i = 0; i < 100; ++i) fits += " OR Rent = " + std::to_string(2500 + i);
  // The 101 comparisons accept rent 0 and rents 2500 to 2599, which picks Jones and smithers.
  EXPECT_EQ(Matches(fits), "0110");
}

// Searches: equality per key field joined by AND, case and prefix options.
TEST_F(FilterText, LocateSearches) {
  // The resolver's answer is ignored here, so the name must be one of the dictionary's fields.
  const auto field = [&](const char* name) {
    TzrFilterField f;
    resolve(name, f);
    return f;
  };
  // Same path as Matches, but the expression comes from key values instead of text.
  const auto run = [&](std::vector<TzrLocateKey> keys, bool caseless, bool partial) {
    TzrSimpleExpressionFilter filter(std::span<const uint8_t>(zrBuildLocateExpression(keys, caseless, partial)));
    filter.SetDictionary(&dict);
    EXPECT_EQ(filter.Activate(nullptr).Code(), 0);
    std::string out;
    for (const auto& r : records) out += filter.MatchRecord(r.data()) ? '1' : '0';
    return out;
  };
  // Keys hold a field and a variant, and the value is converted to the field's type: the string
  // "2500" finds an integer rent. An empty variant searches for null. The last case shows that an
  // empty string with prefix matching still doesn't match the null name of the row with rent -40.
  struct {
    std::vector<TzrLocateKey> keys;
    bool caseless, partial;
    const char* expected;
  } cases[] = {
      {{{field("Name"), std::string("smith")}}, false, false, "0000"},
      {{{field("Name"), std::string("smith")}}, true, false, "1000"},
      {{{field("Name"), std::string("smith")}}, true, true, "1100"},
      {{{field("Name"), std::string("Smith")}, {field("Rent"), int64_t{1000}}}, false, false, "1000"},
      {{{field("Rent"), std::string("2500")}}, false, false, "0100"},
      {{{field("Yield"), 7.25}}, false, false, "0100"},
      {{{field("Let"), true}, {field("Rent"), int64_t{0}}}, false, false, "0010"},
      {{{field("Name"), TzrVariant()}}, false, false, "0001"},
      {{{field("Review Date"), std::string("1899-12-30")}}, false, false, "0100"},
      {{{field("Rent"), int64_t{-40}}, {field("Name"), std::string("")}}, false, true, "0000"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.keys, c.caseless, c.partial), c.expected);
  // A string that can't be read as an integer is refused while the expression is built, before a
  // record is looked at.
  const TzrLocateKey wrong[] = {{field("Rent"), std::string("many")}};
  EXPECT_THROW(zrBuildLocateExpression(wrong, false, false), EzrDatabaseError);
  const TzrLocateKey blob[] = {{field("Photo"), int64_t{1}}};
  EXPECT_THROW(zrBuildLocateExpression(blob, false, false), EzrDatabaseError);
}

}  // namespace
