// Sub-queries and UNION on the in-process server: the three-valued answers
// over NULLs and empty results, scalar sub-queries, correlated ones, and
// the columns and rows of UNION and UNION ALL. Every expected row was worked
// out by hand from the tables in SetUp.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/zrsqlEngineFixture.h"
#include "zrsqlQueryRunner.h"

namespace {

using SubRows = std::vector<std::string>;

class SubQueryTest : public ZrSqlEngineFixture {
 protected:
  void SetUp() override {
    ZrSqlEngineFixture::SetUp();
    // T: (1, 10), (2, NULL), (3, 30)   U: 1, NULL   E: no rows
    for (const char* s : {"CREATE TABLE T (a INTEGER, b INTEGER)", "INSERT INTO T VALUES (1, 10), (2, NULL), (3, 30)",
                          "CREATE TABLE U (x INTEGER)", "INSERT INTO U VALUES (1), (NULL)",
                          "CREATE TABLE E (x INTEGER)"})
      ASSERT_EQ(Run(s), 0) << s;
  }
  // The rows of a query that must succeed, sorted (SQL gives no order).
  SubRows Sorted(const std::string& text, std::vector<TzrFieldType>* types = nullptr) {
    Result r = ZrSqlEngineFixture::Query(text);
    if (types) *types = r.types;
    std::sort(r.rows.begin(), r.rows.end());
    return r.rows;
  }
  // The message of a text that must fail.
  std::string Error(const std::string& text) {
    std::string message;
    EXPECT_NE(Run(text, &message), 0) << text;
    return message;
  }
  // The rows of one execution of a prepared query, sorted.
  SubRows Execute(TzrAbstractStatement& s) {
    std::vector<uint8_t> result;
    TzrAbstractCursor* cursor = nullptr;
    EXPECT_EQ(s.Execute(&cursor, 0, result), 0);
    SubRows rows = CursorRows(cursor);
    std::sort(rows.begin(), rows.end());
    return rows;
  }
};

struct Case {
  const char* sql;
  SubRows rows;
};

void RunCases(const std::function<SubRows(const std::string&)>& query, const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(query(c.sql), c.rows) << c.sql;
}

// IN, NOT IN, ALL, ANY and EXISTS over U = {1, NULL} and the empty E. A row
// is kept only when its condition is TRUE: x IN a list holding NULL and no
// x is UNKNOWN, so is x NOT IN it; ALL over no rows is TRUE; ANY over no
// rows is FALSE.
TEST_F(SubQueryTest, PredicatesFollowTheThreeValuedRules) {
  RunCases([&](const std::string& s) { return Sorted(s); },
           {
               // 1 IN {1, NULL} TRUE; 2 and 3 UNKNOWN.
               {"SELECT a FROM T WHERE a IN (SELECT x FROM U)", {"1"}},
               // 1 NOT IN: FALSE; 2, 3: UNKNOWN.
               {"SELECT a FROM T WHERE a NOT IN (SELECT x FROM U)", {}},
               // Nothing is IN no rows, and everything (NULL too) is NOT IN them.
               {"SELECT a FROM T WHERE b IN (SELECT x FROM E)", {}},
               {"SELECT a FROM T WHERE b NOT IN (SELECT x FROM E)", {"1", "2", "3"}},
               // NULL IN {1, NULL}: UNKNOWN, and NOT of it too.
               {"SELECT a FROM T WHERE b IN (SELECT x FROM U) OR a = 3", {"3"}},
               {"SELECT a FROM T WHERE NOT (b IN (SELECT x FROM U)) AND a = 2", {}},
               // ALL over no rows: TRUE; over {1, NULL}: 1 >= 1 but the NULL
               // leaves every row UNKNOWN at best.
               {"SELECT a FROM T WHERE a > ALL (SELECT x FROM E)", {"1", "2", "3"}},
               {"SELECT a FROM T WHERE a >= ALL (SELECT x FROM U)", {}},
               // Over {2, NULL}: 1 < 2 holds and the NULL leaves it UNKNOWN
               // (so is its NOT); 2 and 3 fail at 2: FALSE, whose NOT is TRUE.
               {"SELECT a FROM T WHERE NOT (a < ALL (SELECT x + 1 FROM U))", {"2", "3"}},
               // ANY: 2 > 1 and 3 > 1 TRUE; 1 > 1 FALSE and 1 > NULL UNKNOWN.
               {"SELECT a FROM T WHERE a > ANY (SELECT x FROM U)", {"2", "3"}},
               {"SELECT a FROM T WHERE a = SOME (SELECT x FROM E)", {}},
               {"SELECT a FROM T WHERE NOT (a = ANY (SELECT x FROM E))", {"1", "2", "3"}},
               // EXISTS sees a row holding NULL; no rows: FALSE.
               {"SELECT a FROM T WHERE EXISTS (SELECT x FROM U WHERE x IS NULL)", {"1", "2", "3"}},
               {"SELECT a FROM T WHERE EXISTS (SELECT x FROM E)", {}},
               {"SELECT a FROM T WHERE NOT EXISTS (SELECT * FROM E)", {"1", "2", "3"}},
           });
}

// A scalar sub-query gives its one value, NULL for no row, and refuses
// several rows or several columns instead of taking the first.
TEST_F(SubQueryTest, ScalarSubQueries) {
  EXPECT_EQ(Sorted("SELECT a, (SELECT x FROM U WHERE x = 1) FROM T"), (SubRows{"1|1", "2|1", "3|1"}));
  EXPECT_EQ(Sorted("SELECT a, (SELECT x FROM E) FROM T"), (SubRows{"1|NULL", "2|NULL", "3|NULL"}));
  // b + 1 > 1 * 20: 10 + 1 no, 30 + 1 yes; NULL + 1 is NULL.
  EXPECT_EQ(Sorted("SELECT a FROM T WHERE b + 1 > (SELECT x FROM U WHERE x IS NOT NULL) * 20"), (SubRows{"3"}));
  // The column takes the sub-query's type: x is an INTEGER column.
  std::vector<TzrFieldType> types;
  Sorted("SELECT (SELECT x FROM U WHERE x = 1) FROM T", &types);
  EXPECT_EQ(types, (std::vector<TzrFieldType>{zrtInt32}));
  EXPECT_NE(Error("SELECT a, (SELECT x FROM U) FROM T").find("Sub-query returned more than one row"),
            std::string::npos);
  EXPECT_NE(Error("SELECT a FROM T WHERE a = (SELECT a, b FROM T WHERE a = 1)").find("Single-column sub-query expected"),
            std::string::npos);
  EXPECT_NE(Error("SELECT a FROM T WHERE a IN (SELECT x INTO Z FROM U)").find("\"INTO\" cannot be used in this context"),
            std::string::npos);
}

// A sub-query naming a column of the enclosing query runs for every row of
// it, with that row's values.
TEST_F(SubQueryTest, CorrelatedSubQueries) {
  RunCases([&](const std::string& s) { return Sorted(s); },
           {
               // U holds 1 only (besides NULL).
               {"SELECT a FROM T WHERE EXISTS (SELECT x FROM U WHERE U.x = T.a)", {"1"}},
               {"SELECT a FROM T WHERE NOT EXISTS (SELECT x FROM U WHERE x = a)", {"2", "3"}},
               {"SELECT a, (SELECT x FROM U WHERE x = T.a) FROM T", {"1|1", "2|NULL", "3|NULL"}},
               // b among the b of rows with a >= this a: (1, 10): {10, NULL, 30}
               // TRUE; (2, NULL): UNKNOWN; (3, 30): {30} TRUE.
               {"SELECT a FROM T WHERE b IN (SELECT b FROM T AS t2 WHERE t2.a >= T.a)", {"1", "3"}},
               // a greater than every a of a row with a smaller b: (1, 10): no
               // such row, TRUE; (3, 30): {1}, TRUE; (2, NULL): NULL < ... is
               // never TRUE, no rows, TRUE.
               {"SELECT a FROM T WHERE a > ALL (SELECT a FROM T AS t2 WHERE t2.b < T.b)", {"1", "2", "3"}},
               // The a one below: (3) finds 2; (2) finds 1; (1) finds none (NULL).
               {"SELECT a FROM T WHERE 2 = (SELECT a FROM T AS t2 WHERE t2.a = T.a - 1)", {"3"}},
               // Rows with a smaller a, counted: 0, 1, 2.
               {"SELECT a, (SELECT COUNT(*) FROM T AS t2 WHERE t2.a < T.a) FROM T", {"1|0", "2|1", "3|2"}},
           });
  // Only the row a = 3 finds two rows in U (x = 3 never holds, a = 3 always).
  EXPECT_NE(Error("SELECT a, (SELECT x FROM U WHERE x = T.a OR T.a = 3) FROM T").find(
                "Sub-query returned more than one row"),
            std::string::npos);
}

// A correlated sub-query keeps its tables and plan from one outer row to
// the next; each use must still read the outer row it runs for.
TEST_F(SubQueryTest, KeptCorrelatedSubQueriesReadEachOuterRow) {
  ASSERT_EQ(Run("CREATE INDEX ux ON U (x)"), 0);  // U.x <= T.a is read through a key range
  RunCases([&](const std::string& s) { return Sorted(s); },
           {
               // Two sub-queries: rows below (0, 1, 2) and rows above (2, 1, 0);
               // a = 3 has none above.
               {"SELECT a, (SELECT COUNT(*) FROM T AS t2 WHERE t2.a < T.a) FROM T "
                "WHERE (SELECT COUNT(*) FROM T AS t3 WHERE t3.a > T.a) >= 1",
                {"1|0", "2|1"}},
               // The same sum in the items and in WHERE: b up to a is 10, 10
               // (the NULL is skipped), 40.
               {"SELECT a, (SELECT SUM(b) FROM T AS t2 WHERE t2.a <= T.a) FROM T "
                "WHERE (SELECT SUM(b) FROM T AS t2 WHERE t2.a <= T.a) > 10",
                {"3|40"}},
               // x >= a - 1 in U = {1, NULL}: 1, 1, then no row: SUM is NULL.
               {"SELECT a, (SELECT SUM(x) FROM U WHERE U.x >= T.a - 1) FROM T", {"1|1", "2|1", "3|NULL"}},
               // Two levels: some x of U with a + x an a of T; x = 1 gives
               // 2 and 3 for a = 1 and 2, 4 for a = 3; the NULL x never.
               {"SELECT a FROM T WHERE EXISTS (SELECT x FROM U WHERE EXISTS "
                "(SELECT a FROM T AS t3 WHERE t3.a = T.a + U.x))",
                {"1", "2"}},
               // The innermost reads only T: it counts a rows (1, 2, 3), and
               // the largest x below that count is none, 1, 1.
               {"SELECT a, (SELECT MAX(x) FROM U WHERE (SELECT COUNT(*) FROM T AS t3 WHERE t3.a <= T.a) > U.x) "
                "FROM T",
                {"1|NULL", "2|1", "3|1"}},
           });
}

// A kept correlated sub-query that looks its rows up through an index by
// the outer row's key, as an appraisal sums each unit's rents: each outer row
// gets the sum of its own rows only, whatever the rows before it found.
// O (id, amount): (1, 5), (2, 100), (3, 0), (4, 1), (NULL, 7)
// R (t_id, rent), indexed on t_id: (1, 2), (1, 2), (2, 50), (2, 60), (3, -1), (NULL, 9)
TEST_F(SubQueryTest, KeyLookupSubQueriesSumEachOuterRowsOwnRows) {
  for (const char* s : {"CREATE TABLE O (id INTEGER, amount INTEGER)",
                        "INSERT INTO O VALUES (1, 5), (2, 100), (3, 0), (4, 1), (NULL, 7)",
                        "CREATE TABLE R (t_id INTEGER, rent INTEGER)", "CREATE INDEX byt ON R (t_id)",
                        "INSERT INTO R VALUES (1, 2), (1, 2), (2, 50), (2, 60), (3, -1), (NULL, 9)"})
    ASSERT_EQ(Run(s), 0) << s;
  RunCases([&](const std::string& s) { return Sorted(s); },
           {
               // by hand: 1: 2 + 2; 2: 50 + 60; 3: -1; 4 finds no row and NULL
               // equals no key (not even R's NULL): SUM is NULL.
               {"SELECT id, amount, (SELECT SUM(rent) FROM R WHERE R.t_id = O.id) FROM O",
                {"1|5|4", "2|100|110", "3|0|-1", "4|1|NULL", "NULL|7|NULL"}},
               // 5 > 4 and 0 > -1 hold; 100 > 110 does not; against NULL never TRUE.
               {"SELECT id FROM O WHERE amount > (SELECT SUM(rent) FROM R WHERE R.t_id = O.id)", {"1", "3"}},
               // Rows counted, and the two rents of 1 summed once as DISTINCT.
               {"SELECT id, (SELECT COUNT(*) FROM R WHERE R.t_id = O.id), "
                "(SELECT SUM(DISTINCT rent) FROM R WHERE R.t_id = O.id) FROM O",
                {"1|2|2", "2|2|110", "3|1|-1", "4|0|NULL", "NULL|0|NULL"}},
           });
}

// Correlated sub-queries whose FROM holds a join or a derived table, over
// P (k, v): (1, 10), (2, 20), (4, 40) and Q (k, w): (1, 5), (4, NULL).
// P LEFT JOIN Q ON P.k = Q.k, by hand (P.k, v, Q.k, w):
//   (1, 10, 1, 5), (2, 20, NULL, NULL), (4, 40, 4, NULL).
class KeptFromTest : public SubQueryTest {
 protected:
  void SetUp() override {
    SubQueryTest::SetUp();
    // T1: the first row of T only.
    for (const char* s : {"CREATE TABLE P (k INTEGER, v INTEGER)", "INSERT INTO P VALUES (1, 10), (2, 20), (4, 40)",
                          "CREATE TABLE Q (k INTEGER, w INTEGER)", "INSERT INTO Q VALUES (1, 5), (4, NULL)",
                          "CREATE TABLE T1 (a INTEGER, b INTEGER)", "INSERT INTO T1 VALUES (1, 10)"})
      ASSERT_EQ(Run(s), 0) << s;
  }
  // The query with "%O" standing for the outer table, run over T (three
  // rows) and over T1 (one): T's rows, and how many more temporary tables
  // the run over T made. A table built once per run makes none more; one
  // built for every outer row makes two more.
  std::pair<SubRows, int64_t> OverTAndT1(const std::string& text) {
    auto over = [&](const std::string& outer, SubRows* rows) {
      std::string sql = text;
      sql.replace(sql.find("%O"), 2, outer);
      const int64_t before = TEST_zrSqlResultTablesMade();
      SubRows r = Sorted(sql);
      if (rows) *rows = r;
      return TEST_zrSqlResultTablesMade() - before;
    };
    SubRows rows;
    const int64_t overT = over("T", &rows);
    return {rows, overT - over("T1", nullptr)};
  }
};

struct KeptFromCase {
  const char* sql;
  SubRows rows;
  int64_t moreTables;  // over T than over T1 (see OverTAndT1)
};

TEST_F(KeptFromTest, JoinsAndDerivedTablesAreBuiltOncePerRunUnlessTheyReadTheOuterRow) {
  const std::vector<KeptFromCase> cases = {
      // Joins reading no outer row: built at the first use, kept after.
      // P.k = a with w NULL: only (2, 20, NULL, NULL).
      {"SELECT o.a FROM %O AS o WHERE EXISTS "
       "(SELECT * FROM P LEFT JOIN Q ON P.k = Q.k WHERE P.k = o.a AND Q.w IS NULL)",
       {"2"},
       0},
      // Q.k of the rows with v > b: (1, 10) {NULL, 4}: UNKNOWN; (2, NULL)
      // no rows: TRUE; (3, 30) {4}: TRUE.
      {"SELECT o.a FROM %O AS o WHERE o.a NOT IN (SELECT Q.k FROM P LEFT JOIN Q ON P.k = Q.k WHERE P.v > o.b)",
       {"2", "3"},
       0},
      // w at P.k = a: 5; NULL (padded); no row (NULL).
      {"SELECT o.a, (SELECT Q.w FROM P LEFT JOIN Q ON P.k = Q.k WHERE P.k = o.a) FROM %O AS o",
       {"1|5", "2|NULL", "3|NULL"},
       0},
      // USING (k): (k, v, w) = (1, 10, 5), (2, 20, NULL), (4, 40, NULL); k
      // with w NULL and v >= 10a: {2, 4}, {2, 4}, {4}.
      {"SELECT o.a FROM %O AS o WHERE o.a IN (SELECT k FROM P LEFT JOIN Q USING (k) WHERE w IS NULL AND v >= o.a * 10)",
       {"2"},
       0},
      // Derived tables reading no outer row. d = {(2, 20), (4, 40)}.
      {"SELECT o.a FROM %O AS o WHERE EXISTS (SELECT * FROM (SELECT k, v FROM P WHERE v > 10) AS d WHERE d.k = o.a)",
       {"2"},
       0},
      // k - 1 of the k above a: {1, 3}, {3}, {3}.
      {"SELECT o.a FROM %O AS o WHERE o.a IN (SELECT d.k - 1 FROM (SELECT k FROM P) AS d WHERE d.k > o.a)",
       {"1", "3"},
       0},
      // v at k = a + 1: 20; none; 40.
      {"SELECT o.a, (SELECT d.v FROM (SELECT k, v FROM P WHERE v > 10) AS d WHERE d.k = o.a + 1) FROM %O AS o",
       {"1|20", "2|NULL", "3|40"},
       0},
      // Reading the outer row: built again for every use. ON matches Q's
      // rows with k < 2a: k 1 for a = 1 and 2; k 1 and 4 for a = 3.
      {"SELECT o.a, (SELECT COUNT(Q.k) FROM P LEFT JOIN Q ON P.k = Q.k AND P.k < o.a * 2) FROM %O AS o",
       {"1|1", "2|1", "3|2"},
       2},
      // The k up to a: {1}, {1, 2}, {1, 2}.
      {"SELECT o.a, (SELECT COUNT(*) FROM (SELECT k FROM P WHERE P.k <= o.a) AS d) FROM %O AS o",
       {"1|1", "2|2", "3|2"},
       2},
      // A k of a + 1: 2 and 4 are, 3 is not.
      {"SELECT o.a FROM %O AS o WHERE EXISTS (SELECT * FROM (SELECT v FROM P WHERE P.k = o.a + 1) AS d)",
       {"1", "3"},
       2},
  };
  for (const KeptFromCase& c : cases) {
    const auto [rows, moreTables] = OverTAndT1(c.sql);
    EXPECT_EQ(rows, c.rows) << c.sql;
    EXPECT_EQ(moreTables, c.moreTables) << c.sql;
  }
}

// The join's table is kept for one execution only: run again after Q has
// changed, the prepared query reads the new Q.
TEST_F(KeptFromTest, PreparedQuerySeesTheJoinedTableChanged) {
  TzrAbstractStatement* s = nullptr;
  ASSERT_EQ(db->StatementAlloc(s, 1000), 0);
  std::vector<uint8_t> msg;
  ASSERT_EQ(s->Prepare("SELECT a, (SELECT Q.w FROM P LEFT JOIN Q ON P.k = Q.k WHERE P.k = T.a) FROM T", msg), 0);
  // As in the scalar case above: 5, padded NULL, no row.
  EXPECT_EQ(Execute(*s), (SubRows{"1|5", "2|NULL", "3|NULL"}));
  ASSERT_EQ(Run("INSERT INTO Q VALUES (2, 6)"), 0);
  ASSERT_EQ(Run("UPDATE Q SET w = 9 WHERE k = 1"), 0);
  // The join is now (1, 10, 1, 9), (2, 20, 2, 6), (4, 40, 4, NULL).
  EXPECT_EQ(Execute(*s), (SubRows{"1|9", "2|6", "3|NULL"}));
  FreeServerObject(s);
}

// MATCH counts equal rows, NULLs aside; a NULL value always matches. With
// V = {1, 1, 2, NULL}: 1 matches twice (not UNIQUE), 2 once, 3 never.
TEST_F(SubQueryTest, MatchCountsEqualRows) {
  ASSERT_EQ(Run("CREATE TABLE V (x INTEGER)"), 0);
  ASSERT_EQ(Run("INSERT INTO V VALUES (1), (1), (2), (NULL)"), 0);
  RunCases([&](const std::string& s) { return Sorted(s); },
           {
               {"SELECT a FROM T WHERE a MATCH (SELECT x FROM V)", {"1", "2"}},
               {"SELECT a FROM T WHERE a MATCH UNIQUE (SELECT x FROM V)", {"2"}},
               {"SELECT a FROM T WHERE b MATCH (SELECT x FROM V)", {"2"}},
               // Correlated: x <= a gives {1, 1}, {1, 1, 2}, {1, 1, 2}.
               {"SELECT a FROM T WHERE a MATCH UNIQUE (SELECT x FROM V WHERE V.x <= T.a)", {"2"}},
               {"SELECT a FROM T WHERE a MATCH (SELECT x FROM V WHERE V.x <= T.a)", {"1", "2"}},
           });
}

// A prepared query runs again on the tables as they are then: its
// correlated sub-query keeps nothing from the first execution.
TEST_F(SubQueryTest, PreparedQuerySeesTheSubQueryTableChanged) {
  ASSERT_EQ(Run("CREATE INDEX ux ON U (x)"), 0);
  TzrAbstractStatement* s = nullptr;
  ASSERT_EQ(db->StatementAlloc(s, 1000), 0);
  std::vector<uint8_t> msg;
  ASSERT_EQ(s->Prepare("SELECT a, (SELECT COUNT(*) FROM U WHERE U.x <= T.a) FROM T", msg), 0);
  auto execute = [&] { return Execute(*s); };
  // U = {1, NULL}: one x up to each a.
  EXPECT_EQ(execute(), (SubRows{"1|1", "2|1", "3|1"}));
  ASSERT_EQ(Run("INSERT INTO U VALUES (2), (3)"), 0);
  // U = {1, 2, 3, NULL}: a of them up to a.
  EXPECT_EQ(execute(), (SubRows{"1|1", "2|2", "3|3"}));
  ASSERT_EQ(Run("DELETE FROM U WHERE x < 3"), 0);
  EXPECT_EQ(execute(), (SubRows{"1|0", "2|0", "3|1"}));
  FreeServerObject(s);
}

// A correlated EXISTS stops at its first row: the second row of S, whose
// text is no number, is never read.
TEST_F(SubQueryTest, CorrelatedExistsStopsAtItsFirstRow) {
  ASSERT_EQ(Run("CREATE TABLE S (s VARCHAR(5))"), 0);
  ASSERT_EQ(Run("INSERT INTO S VALUES ('1'), ('x')"), 0);
  // 1 > a + 5 never holds, so the second row is read, and fails.
  Error("SELECT a FROM T WHERE EXISTS (SELECT s FROM S WHERE CAST(s AS INTEGER) > T.a + 5)");
  EXPECT_EQ(Sorted("SELECT a FROM T WHERE EXISTS (SELECT s FROM S WHERE T.a > 0 AND CAST(s AS INTEGER) > 0)"),
            (SubRows{"1", "2", "3"}));
}

TEST_F(SubQueryTest, UniqueComparesWholeRows) {
  EXPECT_EQ(Sorted("SELECT a FROM T WHERE UNIQUE (SELECT x FROM U)"), (SubRows{"1", "2", "3"}));
  // NULL equals NULL here: two NULL rows are not unique.
  EXPECT_EQ(Sorted("SELECT a FROM T WHERE UNIQUE (SELECT x FROM U WHERE x IS NULL UNION ALL SELECT x FROM U WHERE "
                   "x IS NULL)"),
            (SubRows{}));
}

// UNION keeps one row of each equal set (NULL equal to NULL); UNION ALL
// keeps all; the column takes the combined type of both sides.
TEST_F(SubQueryTest, UnionAndUnionAll) {
  EXPECT_EQ(Sorted("SELECT a FROM T UNION SELECT x FROM U"), (SubRows{"1", "2", "3", "NULL"}));
  EXPECT_EQ(Sorted("SELECT a FROM T UNION ALL SELECT x FROM U"), (SubRows{"1", "1", "2", "3", "NULL"}));
  EXPECT_EQ(Sorted("SELECT x FROM U UNION SELECT x FROM U"), (SubRows{"1", "NULL"}));
  EXPECT_EQ(Sorted("SELECT x FROM E UNION SELECT x FROM E"), (SubRows{}));
  // Text compares case-sensitively: 'a' and 'A' are two rows.
  ASSERT_EQ(Run("CREATE TABLE N (n VARCHAR(3), m VARCHAR(8))"), 0);
  ASSERT_EQ(Run("INSERT INTO N VALUES ('a', 'abcdefgh'), ('A', 'x')"), 0);
  EXPECT_EQ(Sorted("SELECT n FROM N UNION SELECT n FROM N"), (SubRows{"A", "a"}));
  // Int32 on the left, REAL on the right: Double. A text of 3 and one of 8:
  // the larger size, so 'abcdefgh' comes out whole.
  ASSERT_EQ(Run("CREATE TABLE D (d REAL)"), 0);
  ASSERT_EQ(Run("INSERT INTO D VALUES (2.5)"), 0);
  const Result r = Query("SELECT a FROM T UNION ALL SELECT d FROM D");
  EXPECT_EQ(r.types, (std::vector<TzrFieldType>{zrtDouble}));
  EXPECT_EQ(r.names, (std::vector<std::string>{"a"}));
  SubRows rows = r.rows;
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (SubRows{"1", "2", "2.5", "3"}));
  EXPECT_EQ(Sorted("SELECT n FROM N UNION SELECT m FROM N"), (SubRows{"A", "a", "abcdefgh", "x"}));

  EXPECT_NE(Error("SELECT a, b FROM T UNION SELECT x FROM U").find("different numbers of columns (2 vs 1)"),
            std::string::npos);
  Error("SELECT n FROM N UNION SELECT n FROM N UNION ALL SELECT n FROM N");  // one UNION per expression
}

// Rows that differ only in their 17th column are both kept: every column
// counts, however many there are.
TEST_F(SubQueryTest, UnionComparesEveryColumn) {
  std::string create = "CREATE TABLE W (", one = "(", other = "(";
  for (int i = 1; i <= 17; ++i) {
    create += (i > 1 ? ", c" : "c") + std::to_string(i) + " INTEGER";
    one += (i > 1 ? ", " : "") + std::string("0");
    other += (i > 1 ? ", " : "") + std::string(i == 17 ? "1" : "0");
  }
  ASSERT_EQ(Run(create + ")"), 0);
  ASSERT_EQ(Run("INSERT INTO W VALUES " + one + "), " + other + ")"), 0);
  EXPECT_EQ(Sorted("SELECT * FROM W UNION SELECT * FROM W").size(), 2u);
  EXPECT_EQ(Sorted("SELECT * FROM W UNION ALL SELECT * FROM W").size(), 4u);
}

}  // namespace
