// Grouped queries on the in-process server: GROUP BY order, aggregates,
// DISTINCT aggregates, HAVING, empty inputs, output types, the messages,
// and COUNT(*) of a whole table from its record count. Every expected row
// is worked out by hand from the table below.
#include "support/zrsqlEngineFixture.h"

namespace {

class GroupingTest : public ZrSqlEngineFixture {
 protected:
  void SetUp() override {
    ZrSqlEngineFixture::SetUp();
    // id town   kind rent area
    //  1 Leeds  a    100  10.5
    //  2 Leeds  b    200  NULL
    //  3 York   a    100  20
    //  4 York   a    NULL 30
    //  5 leeds  b    50   5
    //  6 Hull   NULL 300  1
    ASSERT_EQ(Run("CREATE TABLE S (id INTEGER, town VARCHAR(12), kind VARCHAR(4), rent INTEGER, area REAL, "
                  "price MONEY)"),
              0);
    ASSERT_EQ(Run("INSERT INTO S VALUES (1, 'Leeds', 'a', 100, 10.5, 1.25), (2, 'Leeds', 'b', 200, NULL, 2),"
                  " (3, 'York', 'a', 100, 20, 3), (4, 'York', 'a', NULL, 30, 4), (5, 'leeds', 'b', 50, 5, 5),"
                  " (6, 'Hull', NULL, 300, 1, 6)"),
              0);
  }
  struct Case {
    const char* text;
    std::vector<std::string> rows;
  };
  void Check(const std::vector<Case>& cases) {
    for (const Case& k : cases) {
      SCOPED_TRACE(k.text);
      EXPECT_EQ(Query(k.text).rows, k.rows);
    }
  }
};

// Groups come in GROUP BY order (text byte-wise: upper case before lower,
// so "leeds" is its own group after "York"; NULL first), whatever the order
// of the items.
TEST_F(GroupingTest, GroupsComeInGroupByOrderWithTheirAggregates) {
  Check({
      // Hull: 300. Leeds: 100, 200 -> sum 300, avg 150. York: 100, NULL ->
      // COUNT(*) 2, COUNT(rent) 1. leeds: 50.
      {"SELECT town, COUNT(*), COUNT(rent), SUM(rent), AVG(rent), MIN(rent), MAX(rent) FROM S GROUP BY town",
       {"Hull|1|1|300|300|300|300", "Leeds|2|2|300|150|100|200", "York|2|1|100|100|100|100",
        "leeds|1|1|50|50|50|50"}},
      {"SELECT town, kind, COUNT(*) FROM S GROUP BY town, kind",
       {"Hull|NULL|1", "Leeds|a|1", "Leeds|b|1", "York|a|2", "leeds|b|1"}},
      // Sorted on town, then kind, though kind is the first item.
      {"SELECT kind, town, SUM(rent) FROM S GROUP BY town, kind",
       {"NULL|Hull|300", "a|Leeds|100", "b|Leeds|200", "a|York|100", "b|leeds|50"}},
      // kind NULL: 300; a: 100 + 100 (NULL skipped); b: 200 + 50.
      {"SELECT SUM(rent) FROM S GROUP BY kind", {"300", "200", "250"}},
      // Only town is selected; kind still splits the groups.
      {"SELECT town, COUNT(*) FROM S GROUP BY kind, town",
       {"Hull|1", "Leeds|1", "York|2", "Leeds|1", "leeds|1"}},
      {"SELECT s.town, COUNT(*) FROM S s WHERE s.rent > 60 GROUP BY s.town", {"Hull|1", "Leeds|2", "York|1"}},
      // GROUP BY an item's AS name groups by its expression: rent * 2 is
      // NULL, 100, 200, 200, 400, 600.
      {"SELECT rent * 2 AS r2, COUNT(*) FROM S GROUP BY r2", {"NULL|1", "100|1", "200|2", "400|1", "600|1"}},
  });
}

// Numbers group in numeric order, NULL first, negative before positive;
// 0 and -0 are one group. Rows (k, d): (3, 2.5), (-2, -1.5), (NULL, 0),
// (3, -0), (-2, 2.5), (1000000, -1.5), (-70000, NULL), (3, 2.5).
TEST_F(GroupingTest, NumbersGroupInNumericOrder) {
  ASSERT_EQ(Run("CREATE TABLE N (k INTEGER, d REAL)"), 0);
  ASSERT_EQ(Run("INSERT INTO N VALUES (3, 2.5), (-2, -1.5), (NULL, 0), (3, -0.0), (-2, 2.5), (1000000, -1.5),"
                " (-70000, NULL), (3, 2.5)"),
            0);
  Check({
      {"SELECT k, COUNT(*) FROM N GROUP BY k", {"NULL|1", "-70000|1", "-2|2", "3|3", "1000000|1"}},
      // d NULL: k -70000. -1.5: -2 + 1000000. 0: NULL, 3. 2.5: 3 - 2 + 3.
      {"SELECT COUNT(*), SUM(k) FROM N GROUP BY d", {"1|-70000", "2|999998", "2|3", "3|4"}},
      {"SELECT k, COUNT(*), SUM(d) FROM N GROUP BY k, d",
       {"NULL|1|0", "-70000|1|NULL", "-2|1|-1.5", "-2|1|2.5", "3|1|0", "3|2|5", "1000000|1|-1.5"}},
  });
}

// Texts group in unsigned byte order (0xE9 after every ASCII letter, a
// prefix before its longer texts, NULL first), and each group sums its
// Doubles in the order the rows came: a's 1e16 + 3 rounds to 1e16 + 4
// before -1e16 is added, so a's sum is 4 (3 in any other order).
TEST_F(GroupingTest, TextGroupsComeInByteOrderAndSumInArrivalOrder) {
  ASSERT_EQ(Run("CREATE TABLE T (t VARCHAR(8), x REAL)"), 0);
  ASSERT_EQ(Run("INSERT INTO T VALUES ('a', 10000000000000000.0), ('\xE9" "a', 1), ('Zed', 2), ('a', 3), (NULL, 5),"
                " ('ab', 6), ('A', 7), ('a', -10000000000000000.0), ('a!', 9), ('Zed', 1)"),
            0);
  Check({
      {"SELECT t, SUM(x), COUNT(*) FROM T GROUP BY t",
       {"NULL|5|1", "A|7|1", "Zed|3|2", "a|4|3", "a!|9|1", "ab|6|1", "\xE9" "a|1|1"}},
      {"SELECT t, SUM(x) AS s FROM T WHERE t <> 'a!' GROUP BY t ORDER BY s DESC",
       {"A|7", "ab|6", "a|4", "Zed|3", "\xE9" "a|1"}},
  });
}

// Without GROUP BY the rows that pass WHERE are one group: always one row.
// Over no rows COUNT is 0 and the others NULL; GROUP BY over no rows gives
// no row at all.
TEST_F(GroupingTest, WholeTableAndEmptyGroups) {
  Check({
      // Leeds areas: 10.5 and NULL -> AVG 10.5.
      {"SELECT COUNT(*), AVG(area) FROM S WHERE town = 'Leeds'", {"2|10.5"}},
      {"SELECT AVG(id) FROM S WHERE id < 3", {"1.5"}},  // (1 + 2) / 2
      // Byte-wise: 'H' < 'L' < 'Y' < 'l'.
      {"SELECT MIN(town), MAX(town) FROM S", {"Hull|leeds"}},
      {"SELECT COUNT(*), COUNT(rent), SUM(rent), AVG(rent), MIN(town) FROM S WHERE id > 100", {"0|0|NULL|NULL|NULL"}},
      {"SELECT COUNT(*) FROM S WHERE 1 = 0", {"0"}},
      {"SELECT town, COUNT(*) FROM S WHERE 1 = 0 GROUP BY town", {}},
  });
}

// A DISTINCT aggregate drops repeats of its own argument within its group;
// the other aggregates beside it see every row. SELECT DISTINCT drops
// repeated output rows.
TEST_F(GroupingTest, DistinctAggregatesAndDistinctRows) {
  Check({
      // NULL: 300. a: 100, 100, NULL -> 1 distinct, 2 counted, distinct sum
      // 100, sum 200. b: 200, 50.
      {"SELECT kind, COUNT(DISTINCT rent), COUNT(rent), SUM(DISTINCT rent), SUM(rent) FROM S GROUP BY kind",
       {"NULL|1|1|300|300", "a|1|2|100|200", "b|2|2|250|250"}},
      {"SELECT COUNT(DISTINCT town), COUNT(*) FROM S", {"4|6"}},
      // Group counts 1, 2, 2, 1; the repeated rows go.
      {"SELECT DISTINCT COUNT(*) FROM S GROUP BY town", {"1", "2"}},
      // Each town once, each with its own count.
      {"SELECT DISTINCT town, COUNT(*) FROM S GROUP BY town", {"Hull|1", "Leeds|2", "York|2", "leeds|1"}},
  });
}

// HAVING keeps the groups it accepts, reading the output columns by the
// item they repeat or by AS name; ORDER BY sorts the groups and TOP cuts
// after it.
TEST_F(GroupingTest, HavingOrderByAndTop) {
  Check({
      {"SELECT town, COUNT(*) FROM S GROUP BY town HAVING COUNT(*) > 1", {"Leeds|2", "York|2"}},
      {"SELECT town, COUNT(*) AS n FROM S GROUP BY town HAVING n > 1 AND town <> 'York'", {"Leeds|2"}},
      // Sums: Hull 300, Leeds 300, York 100, leeds 50; the tie keeps group order.
      {"SELECT town, SUM(rent) FROM S GROUP BY town HAVING SUM(rent) >= 100 ORDER BY 2 DESC",
       {"Hull|300", "Leeds|300", "York|100"}},
      {"SELECT TOP 2 town, SUM(rent) AS total FROM S GROUP BY town ORDER BY total", {"leeds|50", "York|100"}},
      // Texts sort in the default locale's collation: leeds before Leeds.
      {"SELECT town, COUNT(*) FROM S GROUP BY town ORDER BY town DESC", {"York|2", "Leeds|2", "leeds|1", "Hull|1"}},
      // A qualified ORDER BY column is the output column it names, through
      // the table's name or its alias (lower case first: leeds, Leeds).
      {"SELECT S.town, COUNT(*) FROM S GROUP BY S.town ORDER BY S.town", {"Hull|1", "leeds|1", "Leeds|2", "York|2"}},
      {"SELECT x.town, COUNT(*) FROM S x GROUP BY x.town ORDER BY x.town DESC",
       {"York|2", "Leeds|2", "leeds|1", "Hull|1"}},
      {"SELECT town, COUNT(*) FROM S GROUP BY town ORDER BY S.town DESC", {"York|2", "Leeds|2", "leeds|1", "Hull|1"}},
      {"SELECT kind, town, SUM(rent) FROM S GROUP BY kind, town ORDER BY S.kind DESC, S.town",
       {"NULL|Hull|300", "b|leeds|50", "b|Leeds|200", "a|Leeds|100", "a|York|100"}},
      // Without GROUP BY, HAVING tests the one whole-table row (6 rows).
      {"SELECT COUNT(*) FROM S HAVING COUNT(*) > 5", {"6"}},
      {"SELECT COUNT(*) FROM S HAVING COUNT(*) > 6", {}},
  });
}

// An item with an aggregate anywhere in it (a CASE condition, a function's
// argument) is an aggregate item: the query gives one row per group. MIN
// and MAX of a text are texts for the functions around them (byte-wise:
// MIN is Hull, MAX leeds).
TEST_F(GroupingTest, AnAggregateAnywhereInAnItemMakesItAnAggregateItem) {
  Check({
      {"SELECT CASE WHEN COUNT(*) > 1 THEN 'many' ELSE 'few' END FROM S", {"many"}},
      {"SELECT CASE WHEN COUNT(*) > 6 THEN 'many' ELSE 'few' END FROM S", {"few"}},
      {"SELECT NULLIF(COUNT(*), 6), NULLIF(COUNT(*), 3) FROM S", {"NULL|6"}},
      {"SELECT UPPER(MIN(town)), LOWER(MAX(town)), CHAR_LENGTH(MIN(town)), MIN(town) || 'x' FROM S",
       {"HULL|leeds|4|Hullx"}},
      {"SELECT COALESCE(MAX(kind), 'none') FROM S WHERE kind IS NULL", {"none"}},
      // kind NULL: Hull; a: Leeds, York, York; b: Leeds, leeds.
      {"SELECT kind, UPPER(MAX(town)), CASE WHEN COUNT(*) = 1 THEN 'one' ELSE 'more' END FROM S GROUP BY kind",
       {"NULL|HULL|one", "a|YORK|more", "b|LEEDS|more"}},
  });
  std::string message;
  EXPECT_EQ(Run("SELECT town, NULLIF(COUNT(*), 1) FROM S", &message), zrecUnexpectedException);
  EXPECT_EQ(message, "Error in statement: Non-aggregate column \"town\" must appear in GROUP BY");
  EXPECT_EQ(Run("SELECT UPPER(SUM(rent)) FROM S", &message), zrecUnexpectedException);
  EXPECT_EQ(message, "Error in statement: Type mismatch");
}

// Groups over a join: S joined to the regions of its towns ("leeds" has
// none). East: Hull, 1 row, rent 300. North: Leeds 100 + 200 and York 100
// + NULL, 4 rows, rent 400.
TEST_F(GroupingTest, GroupsOverAJoin) {
  ASSERT_EQ(Run("CREATE TABLE R (town VARCHAR(12), region VARCHAR(8))"), 0);
  ASSERT_EQ(Run("INSERT INTO R VALUES ('Leeds', 'North'), ('York', 'North'), ('Hull', 'East')"), 0);
  Check({
      {"SELECT r.region, COUNT(*), SUM(s.rent) FROM S s INNER JOIN R r ON s.town = r.town GROUP BY r.region",
       {"East|1|300", "North|4|400"}},
      {"SELECT COUNT(*), COUNT(r.region) FROM S s LEFT JOIN R r ON s.town = r.town", {"6|5"}},
  });
}

// A computed item reads the group's own values: rent * SUM(area) per rent.
// 50: 5 * 50 = 250; 100: (10.5 + 20) * 100 = 3050; 200: area NULL -> NULL;
// 300: 1 * 300 = 300. (Reading the last row scanned would multiply by 300.)
TEST_F(GroupingTest, ComputedItemsReadTheGroupsValues) {
  Check({
      {"SELECT rent, SUM(area) * rent FROM S WHERE rent IS NOT NULL GROUP BY rent",
       {"50|250", "100|3050", "200|NULL", "300|300"}},
      {"SELECT town, COUNT(*) + 1, MAX(rent) - MIN(rent) FROM S GROUP BY town",
       {"Hull|2|0", "Leeds|3|100", "York|3|0", "leeds|2|0"}},
  });
}

// Each output column takes its own expression's type and name.
TEST_F(GroupingTest, OutputColumnsTakeTheirExpressionsTypes) {
  const Result r = Query(
      "SELECT town, COUNT(*), COUNT(rent), SUM(rent), AVG(rent), MIN(rent), MAX(town), AVG(price), COUNT(price) AS n "
      "FROM S GROUP BY town");
  ASSERT_EQ(r.names.size(), 9u);
  const struct {
    const char* name;
    TzrFieldType type;
  } expected[] = {{"town", zrtShortString},  {"COUNT(*)", zrtDouble},    {"COUNT(rent)", zrtDouble},
                  {"SUM(rent)", zrtDouble},  {"AVG(rent)", zrtDouble},   {"MIN(rent)", zrtInt32},
                  {"MAX(town)", zrtShortString}, {"AVG(price)", zrtCurrency}, {"n", zrtDouble}};
  for (int i = 0; i < 9; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r.names[i], expected[i].name);
    EXPECT_EQ(r.types[i], expected[i].type);
  }
  // INTO keeps the grouped rows and their types.
  ASSERT_EQ(Run("SELECT town, COUNT(*) AS n, MIN(rent) INTO G FROM S GROUP BY town"), 0);
  const Result into = Query("SELECT * FROM G");
  EXPECT_EQ(into.rows, (std::vector<std::string>{"Hull|1|300", "Leeds|2|100", "York|2|100", "leeds|1|50"}));
  EXPECT_EQ(into.types, (std::vector<TzrFieldType>{zrtShortString, zrtDouble, zrtInt32}));
  // Hull: 6; Leeds: (1.25 + 2) / 2 = 1.625; York: 3.5; leeds: 5.
  EXPECT_EQ(Query("SELECT AVG(price) FROM S GROUP BY town").rows,
            (std::vector<std::string>{"6", "1.625", "3.5", "5"}));
}

TEST_F(GroupingTest, RefusedQueriesSayWhy) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"SELECT COUNT(*), town FROM S GROUP BY town",
       "Error in statement: Non-aggregate column \"town\" must appear before aggregate columns in the selection list."},
      {"SELECT town, COUNT(*) FROM S", "Error in statement: Non-aggregate column \"town\" must appear in GROUP BY"},
      {"SELECT kind, COUNT(*) FROM S GROUP BY town",
       "Error in statement: Non-aggregate column \"kind\" must appear in GROUP BY"},
      {"SELECT * FROM S GROUP BY town", "Error in statement: Non-aggregate column \"*\" must appear in GROUP BY"},
      {"SELECT SUM(town) FROM S", "The SUM aggregate function requires a numeric field."},
      {"SELECT town, AVG(kind) FROM S GROUP BY town", "The AVG aggregate function requires a numeric field."},
      {"SELECT COUNT(*) FROM S GROUP BY nope", "Error in statement: Unknown column:nope"},
      {"SELECT town FROM S GROUP BY town HAVING town LIKE 'L%'",
       "Error in statement: LIKE not supported in a HAVING clause"},
      {"SELECT town FROM S GROUP BY town HAVING COUNT(*) > 1",
       "Error in statement: Expression in HAVING clause ( COUNT(*)) doesn't match any columns"},
      {"SELECT town, COUNT(*) FROM S GROUP BY town ORDER BY rent", "Error in statement: Unknown column:rent"},
      {"SELECT town, COUNT(*) FROM S GROUP BY town ORDER BY S.rent", "Error in statement: Unknown column:S.rent"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.text);
    std::string message;
    EXPECT_EQ(Run(k.text, &message), zrecUnexpectedException);
    EXPECT_EQ(message, k.message);
  }
  EXPECT_EQ(Query("SELECT COUNT(*) FROM S").rows, (std::vector<std::string>{"6"}));  // nothing was changed
}

// COUNT(*) of a whole table reads no record and answers what a counted scan
// answers, also after deletions and on an empty table.
TEST_F(GroupingTest, CountOfATableIsItsRecordCount) {
  ASSERT_EQ(Run("CREATE TABLE E (a INTEGER)"), 0);
  for (const char* step : {"", "DELETE FROM S WHERE id IN (2, 5)", "DELETE FROM S"}) {
    SCOPED_TRACE(step);
    if (*step) {
      ASSERT_EQ(Run(step), 0);
    }
    const Result counted = Query("SELECT COUNT(*) FROM S WHERE id IS NULL OR id IS NOT NULL");
    const Result shortcut = Query("SELECT COUNT(*) FROM S");
    EXPECT_EQ(shortcut.rows, counted.rows);
    EXPECT_EQ(shortcut.recordsRead, 0);
    EXPECT_EQ(shortcut.names, std::vector<std::string>{"COUNT(*)"});
    EXPECT_EQ(shortcut.types, std::vector<TzrFieldType>{zrtDouble});
  }
  EXPECT_EQ(Query("SELECT COUNT(*) FROM S WHERE id IS NULL OR id IS NOT NULL").rows, (std::vector<std::string>{"0"}));
  const Result named = Query("SELECT COUNT(*) AS n FROM E");
  EXPECT_EQ(named.rows, (std::vector<std::string>{"0"}));
  EXPECT_EQ(named.names, std::vector<std::string>{"n"});
}

}  // namespace
