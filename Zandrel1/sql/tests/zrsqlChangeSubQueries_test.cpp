// Sub-queries in INSERT, UPDATE and DELETE, UNION with TABLE and VALUES
// terms, INSERT of fewer values than columns, and LIKE patterns that are
// constant without being literals. Every expected row was worked out by
// hand from the tables in SetUp.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/zrsqlEngineFixture.h"

namespace {

using Rows = std::vector<std::string>;

// T (a, b): (1, 10), (2, 20), (3, 30), (4, NULL)    U (x): 2, 4, 9
// D (a, b DEFAULT 7, c DEFAULT 'd'): no rows
class ChangeTest : public ZrSqlEngineFixture {
 protected:
  void SetUp() override {
    ZrSqlEngineFixture::SetUp();
    for (const char* s : {"CREATE TABLE U (x INTEGER)", "INSERT INTO U VALUES (2), (4), (9)",
                          "CREATE TABLE D (a INTEGER, b INTEGER DEFAULT 7, c VARCHAR(5) DEFAULT 'd')"})
      ASSERT_EQ(Run(s), 0) << s;
  }
  // A fresh copy of T under the name.
  void MakeT(const std::string& name) {
    ASSERT_EQ(Run("CREATE TABLE " + name + " (a INTEGER, b INTEGER)"), 0);
    ASSERT_EQ(Run("INSERT INTO " + name + " VALUES (1, 10), (2, 20), (3, 30), (4, NULL)"), 0);
  }
  Rows Sorted(const std::string& text) {
    Rows rows = Query(text).rows;
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  static std::string With(std::string text, const std::string& table) {
    for (size_t at; (at = text.find("{t}")) != std::string::npos;) text.replace(at, 3, table);
    return text;
  }
};

struct Change {
  const char* withSubQuery;  // {t} stands for the table changed
  const char* without;       // the same change written out by hand
  Rows rows;                 // the table afterwards, sorted
};

// Each change runs on its own copy of T, once with its sub-query and once
// written without; both must leave the rows worked out by hand. The cases
// reading the table they change show that every sub-query sees it as the
// statement found it: rows are chosen, and UPDATE's and INSERT's values
// computed, before the first row changes.
TEST_F(ChangeTest, SubQueriesGiveTheRowsOfTheSameChangeWrittenWithout) {
  const std::vector<Change> cases = {
      // DELETE ... WHERE: uncorrelated, correlated, and reading the target
      // (each of 2, 3, 4 has its predecessor in the table as it was).
      {"DELETE FROM {t} WHERE a IN (SELECT x FROM U)", "DELETE FROM {t} WHERE a = 2 OR a = 4", {"1|10", "3|30"}},
      {"DELETE FROM {t} WHERE EXISTS (SELECT * FROM U WHERE U.x = {t}.a + 5)", "DELETE FROM {t} WHERE a = 4",
       {"1|10", "2|20", "3|30"}},
      {"DELETE FROM {t} WHERE EXISTS (SELECT * FROM {t} o WHERE o.a = {t}.a - 1)", "DELETE FROM {t} WHERE a > 1",
       {"1|10"}},
      {"DELETE FROM {t} WHERE b < (SELECT MAX(b) FROM {t})", "DELETE FROM {t} WHERE b < 30", {"3|30", "4|NULL"}},
      // UPDATE ... SET: a scalar sub-query; a correlated count per row (a = 1:
      // none of U is <= 1; 2 and 3: one; 4: two).
      {"UPDATE {t} SET b = (SELECT MAX(x) FROM U) WHERE a = 1", "UPDATE {t} SET b = 9 WHERE a = 1",
       {"1|9", "2|20", "3|30", "4|NULL"}},
      {"UPDATE {t} SET b = (SELECT COUNT(*) FROM U WHERE U.x <= {t}.a)",
       "UPDATE {t} SET b = 0 WHERE a = 1; UPDATE {t} SET b = 1 WHERE a IN (2, 3); UPDATE {t} SET b = 2 WHERE a = 4",
       {"1|0", "2|1", "3|1", "4|2"}},
      // Reading the column it changes: each row counts the rows below it as
      // they were (0, 1, 2, 3), never the values already written.
      {"UPDATE {t} SET a = (SELECT COUNT(*) FROM {t} o WHERE o.a < {t}.a) + 10", "UPDATE {t} SET a = a + 9",
       {"10|10", "11|20", "12|30", "13|NULL"}},
      // UPDATE ... WHERE, over the target: 2 + 1 and 3 + 1 are in it, 4 + 1 not.
      {"UPDATE {t} SET b = 0 WHERE a + 1 IN (SELECT a FROM {t})", "UPDATE {t} SET b = 0 WHERE a < 4",
       {"1|0", "2|0", "3|0", "4|NULL"}},
      {"UPDATE {t} SET b = a WHERE NOT EXISTS (SELECT * FROM U WHERE x = {t}.a)",
       "UPDATE {t} SET b = a WHERE a = 1 OR a = 3", {"1|1", "2|20", "3|3", "4|NULL"}},
      // INSERT ... VALUES: every row's values before the first row is written.
      {"INSERT INTO {t} VALUES ((SELECT MAX(a) FROM {t}) + 1, (SELECT COUNT(*) FROM U))",
       "INSERT INTO {t} VALUES (5, 3)", {"1|10", "2|20", "3|30", "4|NULL", "5|3"}},
      {"INSERT INTO {t} VALUES ((SELECT COUNT(*) FROM {t}), 0), ((SELECT COUNT(*) FROM {t}), 1)",
       "INSERT INTO {t} VALUES (4, 0), (4, 1)", {"1|10", "2|20", "3|30", "4|0", "4|1", "4|NULL"}},
  };
  int n = 0;
  for (const Change& c : cases) {
    const std::string with = "W" + std::to_string(n), without = "P" + std::to_string(n++);
    MakeT(with);
    MakeT(without);
    std::string message;
    ASSERT_EQ(Run(With(c.withSubQuery, with), &message), 0) << c.withSubQuery << ": " << message;
    ASSERT_EQ(Run(With(c.without, without), &message), 0) << c.without << ": " << message;
    EXPECT_EQ(Sorted("SELECT * FROM " + with), c.rows) << c.withSubQuery;
    EXPECT_EQ(Sorted("SELECT * FROM " + without), c.rows) << c.without;
  }
}

// A failing sub-query ends the statement and leaves the table as it was.
TEST_F(ChangeTest, AFailingSubQueryChangesNothing) {
  MakeT("T");
  std::string message;
  EXPECT_NE(Run("UPDATE T SET b = (SELECT x FROM U) WHERE a = 1", &message), 0);
  EXPECT_NE(message.find("Sub-query returned more than one row"), std::string::npos) << message;
  EXPECT_NE(Run("DELETE FROM T WHERE a = (SELECT x FROM U)", &message), 0);
  EXPECT_NE(Run("INSERT INTO T VALUES ((SELECT x FROM U), 1)", &message), 0);
  EXPECT_EQ(Sorted("SELECT * FROM T"), (Rows{"1|10", "2|20", "3|30", "4|NULL"}));
}

// The source supplies the first columns of the target (or of its column
// list) in order; the others take their defaults. A shorter VALUES row is
// NULL beyond its end, as its column in the source is.
TEST_F(ChangeTest, FewerValuesThanColumnsLeaveTheRestAtTheirDefaults) {
  std::string message;
  ASSERT_EQ(Run("INSERT INTO D VALUES (5)", &message), 0) << message;
  ASSERT_EQ(Run("INSERT INTO D VALUES (1, 2), (3)", &message), 0) << message;
  ASSERT_EQ(Run("INSERT INTO D (c, a) VALUES ('q')", &message), 0) << message;
  ASSERT_EQ(Run("INSERT INTO D SELECT x FROM U WHERE x > 4", &message), 0) << message;
  EXPECT_EQ(Sorted("SELECT * FROM D"), (Rows{"1|2|d", "3|NULL|d", "5|7|d", "9|7|d", "NULL|7|q"}));
  EXPECT_NE(Run("INSERT INTO D VALUES (1, 2, 'x', 4)"), 0);
  EXPECT_NE(Run("INSERT INTO D (a) SELECT x, x FROM U"), 0);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM D").rows, Rows{"5"});
}

// TABLE t and VALUES as the term after UNION, and on either side.
TEST_F(ChangeTest, UnionTakesTablesAndValuesLists) {
  MakeT("T");
  const std::vector<std::pair<const char*, Rows>> cases = {
      {"TABLE U UNION TABLE U", {"2", "4", "9"}},
      {"TABLE U UNION ALL TABLE U", {"2", "2", "4", "4", "9", "9"}},
      {"SELECT x FROM U UNION VALUES (5), (2)", {"2", "4", "5", "9"}},
      {"SELECT x FROM U UNION ALL VALUES (5), (2)", {"2", "2", "4", "5", "9"}},
      {"VALUES (1) UNION TABLE U", {"1", "2", "4", "9"}},
      {"SELECT x FROM U UNION (VALUES (7))", {"2", "4", "7", "9"}},
      {"SELECT x FROM U UNION VALUES ((SELECT MAX(a) FROM T) + 100)", {"104", "2", "4", "9"}},
      {"TABLE T UNION VALUES (4, NULL), (5, 50)", {"1|10", "2|20", "3|30", "4|NULL", "5|50"}},
  };
  for (const auto& [sql, rows] : cases) EXPECT_EQ(Sorted(sql), rows) << sql;
  std::string message;
  EXPECT_NE(Run("TABLE T UNION VALUES (5)", &message), 0);
  EXPECT_NE(message.find("The queries of a UNION have different numbers of columns (2 vs 1)"), std::string::npos)
      << message;
}

// A pattern that is constant but no literal (a function of literals, a
// CAST) is matched as a general pattern, with and without an index on the
// tested column; a NULL pattern matches nothing, and NOT LIKE it nothing.
TEST_F(ChangeTest, ConstantPatternsThatAreNotLiteralsMatchAsGeneralPatterns) {
  ASSERT_EQ(Run("CREATE TABLE L (v VARCHAR(10)); INSERT INTO L VALUES ('abc'), ('ABD'), ('xyz'), (NULL)"), 0);
  const std::vector<std::pair<const char*, Rows>> cases = {
      {"SELECT v FROM L WHERE v LIKE UPPER('a%')", {"ABD"}},
      {"SELECT v FROM L WHERE v LIKE LOWER('A%')", {"abc"}},
      {"SELECT v FROM L WHERE v LIKE UPPER('a%') IGNORE CASE", {"ABD", "abc"}},
      {"SELECT v FROM L WHERE v LIKE CAST(NULL AS VARCHAR(3))", {}},
      {"SELECT v FROM L WHERE v NOT LIKE CAST(NULL AS VARCHAR(3))", {}},
      {"SELECT v FROM L WHERE v LIKE CAST('x%' AS VARCHAR(3))", {"xyz"}},
      {"SELECT v FROM L WHERE v LIKE 'a' || '%'", {"abc"}},
      {"SELECT v FROM L WHERE v LIKE 'a%'", {"abc"}},
  };
  for (const char* index : {"", "CREATE INDEX lv ON L (v)", "CREATE INDEX lvi ON L (v IGNORE CASE)"}) {
    if (*index) ASSERT_EQ(Run(index), 0) << index;
    for (const auto& [sql, rows] : cases) EXPECT_EQ(Sorted(sql), rows) << sql << " with " << index;
  }
}

}  // namespace
