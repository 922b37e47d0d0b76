// Locale-ordered text indexes under "=" and IN: a collation ranks texts
// equal that "=" tells apart (case, accents, blanks and symbols), so the
// key range of a value holds more rows than the comparison accepts. Every
// query gives the rows of the same query over whole tables ("#I -"), and
// reads through the index only the rows the collation ranks equal.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/zrsqlEngineFixture.h"

namespace {

// Ranked equal to "abc" by one collation or another, or adjacent to it.
const std::vector<std::string> kNames = {
    "abc", "ABC", "Abc", "abc", "abd", "\xE1" "bc" /* ábc */, "\xC1" "BC" /* ÁBC */, "ab", "abcd", "a-bc", "a bc",
    "abc ", "",
};
constexpr int kFiller = 40;  // "zz00".."zz39"
constexpr int kLocaleRows = 13 + kFiller + 1;  // the names, the filler and one NULL

class LocaleKeyTest : public ZrSqlEngineFixture {
 protected:
  void Fill() {
    std::string values;
    int id = 0;
    for (const std::string& n : kNames) {
      values += id ? ", (" : "(";
      values += std::to_string(++id) + ", '" + n + "', 'g')";
    }
    for (int i = 0; i < kFiller; ++i)
      values += ", (" + std::to_string(++id) + ", 'zz" + (i < 10 ? "0" : "") + std::to_string(i) + "', 'h')";
    values += ", (" + std::to_string(++id) + ", NULL, 'g')";
    ASSERT_EQ(Run("CREATE TABLE T (id INTEGER, name VARCHAR(12), grp VARCHAR(4))"), 0);
    ASSERT_EQ(Run("INSERT INTO T VALUES " + values), 0);
  }
  static std::vector<std::string> Sorted(std::vector<std::string> rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  // The query's rows, checked against the whole-table read; answers the
  // records the indexed run read.
  int32_t SameRows(const std::string& q) {
    const Result keyed = Query(q), whole = Query("#I - " + q);
    EXPECT_EQ(Sorted(keyed.rows), Sorted(whole.rows)) << q;
    return keyed.recordsRead;
  }
};

TEST_F(LocaleKeyTest, EqualityAndListsReadTheCollationsRangeAndKeepTheComparisonsRows) {
  Fill();
  const struct Case {
    const char* index;  // the segment options
    // Records read for name = 'abc', name = 'ábc', name IN ('ABC', 'abd',
    // 'Abc'); a list reads each member's range, its rows kept once.
    int32_t abc, accented, list;
  } cases[] = {
      // Case and accents count: only the same texts.
      {"name LOCALE 2057", 2, 1, 3},
      {"name DESC LOCALE 1053", 2, 1, 3},
      // Case merged: abc, ABC, Abc, abc; ábc, ÁBC; the list 4 + 1 + 4.
      {"name LOCALE 2057 IGNORE CASE", 4, 2, 9},
      // Accents merged too: the list 6 + 1 + 6.
      {"name IGNORE NONSPACE IGNORE CASE", 6, 6, 13},
      // Blanks and symbols merged, case kept: abc, abc, a-bc, a bc, "abc ".
      {"name IGNORE SYMBOLS", 5, 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    ASSERT_EQ(Run(std::string("CREATE INDEX ByName ON T (") + c.index + ")"), 0);
    EXPECT_EQ(Query("SELECT id FROM T WHERE name = 'abc'").rows.size(), 2u);
    EXPECT_EQ(SameRows("SELECT id, name FROM T WHERE name = 'abc'"), c.abc);
    EXPECT_EQ(SameRows("SELECT id, name FROM T WHERE name = '\xE1" "bc'"), c.accented);
    EXPECT_EQ(SameRows("SELECT id, name FROM T WHERE name IN ('ABC', 'abd', 'Abc')"), c.list);
    // The value as written on either side, texts nothing ranks equal to.
    EXPECT_LT(SameRows("SELECT id FROM T WHERE 'ABC' = name"), kLocaleRows);
    EXPECT_EQ(SameRows("SELECT id FROM T WHERE name = 'zz'"), 0);
    EXPECT_EQ(SameRows("SELECT id FROM T WHERE name = 'abcabcabcabcabc'"), 0);  // longer than the column
    EXPECT_EQ(SameRows("SELECT id FROM T WHERE name IN ('q', 'zz')"), 0);
    EXPECT_LT(SameRows("SELECT id FROM T WHERE name = ''"), kLocaleRows);
    // Members the collation ranks equal read their rows once.
    EXPECT_LT(SameRows("SELECT id FROM T WHERE name IN ('abc', 'ABC', 'abc', '\xC1" "BC')"), kLocaleRows);
    // With other factors and in a join on the column.
    EXPECT_LT(SameRows("SELECT id FROM T WHERE name = 'Abc' AND grp = 'g' AND id > 1"), kLocaleRows);
    EXPECT_LT(SameRows("SELECT a.id, b.id FROM T a, T b WHERE a.name = b.name AND b.id < 4"), kLocaleRows * kLocaleRows);
    // The comparisons it cannot serve read the table whole, with the same rows.
    for (const char* q : {"SELECT id FROM T WHERE name LIKE 'ab%'", "SELECT id FROM T WHERE name > 'abc'",
                          "SELECT id FROM T WHERE UPPER(name) = 'ABC'", "SELECT id FROM T WHERE name <> 'abc'"})
      EXPECT_EQ(SameRows(q), kLocaleRows) << q;
    ASSERT_EQ(Run("DROP INDEX T.ByName"), 0);
  }
}

// An equality chain over a locale-ordered segment and a further one.
TEST_F(LocaleKeyTest, ALocaleOrderedSegmentCarriesTheChainToTheNextSegment) {
  Fill();
  ASSERT_EQ(Run("CREATE INDEX ByNameId ON T (name LOCALE 2057 IGNORE CASE, id)"), 0);
  // abc (1), ABC (2), Abc (3), abc (4) rank equal: ids 2..4 are read, ABC kept.
  EXPECT_EQ(SameRows("SELECT id FROM T WHERE name = 'ABC' AND id >= 2 AND id <= 4"), 3);
  EXPECT_EQ(Query("SELECT id FROM T WHERE name = 'ABC' AND id >= 2 AND id <= 4").rows,
            std::vector<std::string>{"2"});
  // Row 3 is read for either text; only "Abc" keeps it.
  EXPECT_EQ(SameRows("SELECT id FROM T WHERE name = 'Abc' AND id = 3"), 1);
  EXPECT_EQ(Query("SELECT id FROM T WHERE name = 'Abc' AND id = 3").rows, std::vector<std::string>{"3"});
  EXPECT_EQ(SameRows("SELECT id FROM T WHERE name = 'abc' AND id = 3"), 1);
  EXPECT_TRUE(Query("SELECT id FROM T WHERE name = 'abc' AND id = 3").rows.empty());
}

}  // namespace
