// Sub-queries and UNION on the in-process server: the three-valued answers
// over NULLs and empty results, scalar sub-queries, correlated ones, and
// the columns and rows of UNION and UNION ALL. Every expected row was worked
// out by hand from the tables in SetUp.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "zrsqlEngine.h"
#include "zrsqlFieldDefs.h"
#include "zrsrSubEngine.h"

namespace {

namespace fs = std::filesystem;

using Rows = std::vector<std::string>;

class SubQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitBlockLayer();
    InitSubEngines();
    char tmpl[] = "/tmp/zrsubXXXXXX";
    dir = mkdtemp(tmpl);
    engine.SetMaxRAM(16);
    engine.SetTempStoreSize(0);
    engine.SetSqlEngine(&sql);
    engine.Activate();
    ASSERT_EQ(engine.SessionOpen(session, "valuer", "p", 0), 0);
    ASSERT_EQ(session->DatabaseOpen(db, "Path", dir, 2, 1, 0), 0);
    // T: (1, 10), (2, NULL), (3, 30)   U: 1, NULL   E: no rows
    for (const char* s : {"CREATE TABLE T (a INTEGER, b INTEGER)", "INSERT INTO T VALUES (1, 10), (2, NULL), (3, 30)",
                          "CREATE TABLE U (x INTEGER)", "INSERT INTO U VALUES (1), (NULL)",
                          "CREATE TABLE E (x INTEGER)"})
      ASSERT_EQ(Exec(s), "") << s;
  }
  void TearDown() override {
    engine.Deactivate();
    fs::remove_all(dir);
    DoneSubEngines();
    DoneBlockLayer();
  }
  // Runs a text; "" on success, else the code and the message.
  std::string Exec(const std::string& text, TzrAbstractCursor** cursor = nullptr) {
    std::vector<uint8_t> prep, params, result;
    TzrAbstractCursor* c = nullptr;
    int32_t stage = 0;
    const int32_t code = db->ExecDirect(60000, text, prep, nullptr, params, c, 0, result, stage);
    if (cursor) *cursor = c;
    else FreeServerObject(c);
    if (code == 0) return "";
    const auto& s = stage == 1 ? prep : result;
    return std::to_string(code) + " " + (s.size() > 4 ? std::string(s.begin() + 4, s.end()) : std::string());
  }
  // The rows of a query, values joined by "|", sorted (SQL gives no order).
  Rows Query(const std::string& text, const TzrDataDictionary** dict = nullptr) {
    TzrAbstractCursor* c = nullptr;
    const std::string error = Exec(text, &c);
    if (!error.empty()) return {"error " + error};
    Rows rows;
    const TzrDataDictionary* d = c->GetDictionary();
    std::vector<uint8_t> rec(static_cast<size_t>(d->GetRecordLength()));
    c->SetToBegin();
    while (c->RecordGetNext(0, rec.data()) == 0) {
      std::string row;
      for (int i = 0; i < d->FieldCount(); ++i) {
        const TzrFieldDescriptor& f = *d->Field(i);
        row += (i ? "|" : "");
        row += d->IsFieldNull(i, rec.data())
                   ? "NULL"
                   : zrSqlFieldBufferToVariant(rec.data() + f.offset, f.fieldType, f.length).AsString();
      }
      rows.push_back(row);
    }
    if (dict) {
      kept.push_back(c);  // the dictionary lives with the cursor
      *dict = d;
    } else {
      FreeServerObject(c);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  std::string dir;
  TzrSqlEngine sql;
  TzrServerEngine engine;
  TzrAbstractSession* session = nullptr;
  TzrAbstractDatabase* db = nullptr;
  struct Cursors {
    std::vector<TzrAbstractCursor*> list;
    void push_back(TzrAbstractCursor* c) { list.push_back(c); }
    ~Cursors() {
      for (auto* c : list) FreeServerObject(c);
    }
  };
  Cursors kept;
};

struct Case {
  const char* sql;
  Rows rows;
};

void RunCases(SubQueryTest* t, std::function<Rows(const std::string&)> query, const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(query(c.sql), c.rows) << c.sql;
}

// IN, NOT IN, ALL, ANY and EXISTS over U = {1, NULL} and the empty E. A row
// is kept only when its condition is TRUE: x IN a list holding NULL and no
// x is UNKNOWN, so is x NOT IN it; ALL over no rows is TRUE; ANY over no
// rows is FALSE.
TEST_F(SubQueryTest, PredicatesFollowTheThreeValuedRules) {
  RunCases(this, [&](const std::string& s) { return Query(s); },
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
  EXPECT_EQ(Query("SELECT a, (SELECT x FROM U WHERE x = 1) FROM T"), (Rows{"1|1", "2|1", "3|1"}));
  EXPECT_EQ(Query("SELECT a, (SELECT x FROM E) FROM T"), (Rows{"1|NULL", "2|NULL", "3|NULL"}));
  // 10 + 1 and 30 + 1; NULL + 1 is NULL.
  EXPECT_EQ(Query("SELECT a FROM T WHERE b + 1 > (SELECT x FROM U WHERE x IS NOT NULL) * 20"), (Rows{"3"}));
  const Rows several = Query("SELECT a, (SELECT x FROM U) FROM T");
  ASSERT_EQ(several.size(), 1u);
  EXPECT_NE(several[0].find("Sub-query returned more than one row"), std::string::npos) << several[0];
  const Rows wide = Query("SELECT a FROM T WHERE a = (SELECT a, b FROM T WHERE a = 1)");
  ASSERT_EQ(wide.size(), 1u);
  EXPECT_NE(wide[0].find("Single-column sub-query expected"), std::string::npos) << wide[0];
  const Rows into = Query("SELECT a FROM T WHERE a IN (SELECT x INTO Z FROM U)");
  ASSERT_EQ(into.size(), 1u);
  EXPECT_NE(into[0].find("\"INTO\" cannot be used in this context"), std::string::npos) << into[0];
}

// A sub-query naming a column of the enclosing query runs for every row of
// it, with that row's values.
TEST_F(SubQueryTest, CorrelatedSubQueries) {
  RunCases(this, [&](const std::string& s) { return Query(s); },
           {
               // U holds 1 only (besides NULL).
               {"SELECT a FROM T WHERE EXISTS (SELECT x FROM U WHERE U.x = T.a)", {"1"}},
               {"SELECT a FROM T WHERE NOT EXISTS (SELECT x FROM U WHERE x = a)", {"2", "3"}},
               {"SELECT a, (SELECT x FROM U WHERE x = T.a) FROM T", {"1|1", "2|NULL", "3|NULL"}},
               // b among the b of rows with a >= this a: (1,10): {10, NULL, 30}
               // TRUE; (2, NULL): UNKNOWN; (3, 30): {30} TRUE.
               {"SELECT a FROM T WHERE b IN (SELECT b FROM T AS t2 WHERE t2.a >= T.a)", {"1", "3"}},
               // a greater than every a of a smaller b: (1,10): no rows, TRUE;
               // (3,30): {1} TRUE; (2,NULL): NULL < ... no rows, TRUE.
               {"SELECT a FROM T WHERE a > ALL (SELECT a FROM T AS t2 WHERE t2.b < T.b)", {"1", "2", "3"}},
               // how many rows have a smaller a: 0, 1, 2 (count by hand).
               {"SELECT a FROM T WHERE 2 = (SELECT a FROM T AS t2 WHERE t2.a = T.a - 1)", {"3"}},
           });
  // Only the row a = 3 finds two rows in U (x = 3 never holds, a = 3 always).
  const Rows several = Query("SELECT a, (SELECT x FROM U WHERE x = T.a OR T.a = 3) FROM T");
  ASSERT_EQ(several.size(), 1u);
  EXPECT_NE(several[0].find("Sub-query returned more than one row"), std::string::npos) << several[0];
}

// A correlated EXISTS stops at its first row: the second row of S, whose
// text is no number, is never read.
TEST_F(SubQueryTest, CorrelatedExistsStopsAtItsFirstRow) {
  ASSERT_EQ(Exec("CREATE TABLE S (s VARCHAR(5))"), "");
  ASSERT_EQ(Exec("INSERT INTO S VALUES ('1'), ('x')"), "");
  // Read to its end, the second row fails the conversion.
  EXPECT_NE(Query("SELECT a FROM T WHERE EXISTS (SELECT s FROM S WHERE CAST(s AS INTEGER) > T.a + 5)")[0].find(
                "error"),
            std::string::npos);
  EXPECT_EQ(Query("SELECT a FROM T WHERE EXISTS (SELECT s FROM S WHERE T.a > 0 AND CAST(s AS INTEGER) > 0)"),
            (Rows{"1", "2", "3"}));
}

TEST_F(SubQueryTest, UniqueComparesWholeRows) {
  EXPECT_EQ(Query("SELECT a FROM T WHERE UNIQUE (SELECT x FROM U)"), (Rows{"1", "2", "3"}));
  // NULL equals NULL here: two NULL rows are not unique.
  EXPECT_EQ(Query("SELECT a FROM T WHERE UNIQUE (SELECT x FROM U WHERE x IS NULL UNION ALL SELECT x FROM U WHERE "
                  "x IS NULL)"),
            (Rows{}));
}

// UNION keeps one row of each equal set (NULL equal to NULL); UNION ALL
// keeps all; the column takes the combined type of both sides.
TEST_F(SubQueryTest, UnionAndUnionAll) {
  EXPECT_EQ(Query("SELECT a FROM T UNION SELECT x FROM U"), (Rows{"1", "2", "3", "NULL"}));
  EXPECT_EQ(Query("SELECT a FROM T UNION ALL SELECT x FROM U"), (Rows{"1", "1", "2", "3", "NULL"}));
  EXPECT_EQ(Query("SELECT x FROM U UNION SELECT x FROM U"), (Rows{"1", "NULL"}));
  EXPECT_EQ(Query("SELECT x FROM E UNION SELECT x FROM E"), (Rows{}));
  // Text compares case-sensitively: 'a' and 'A' are two rows.
  ASSERT_EQ(Exec("CREATE TABLE N (n VARCHAR(3), m VARCHAR(8))"), "");
  ASSERT_EQ(Exec("INSERT INTO N VALUES ('a', 'abcdefgh'), ('A', 'x')"), "");
  EXPECT_EQ(Query("SELECT n FROM N UNION SELECT n FROM N UNION ALL SELECT n FROM N WHERE n = 'a'").size(), 1u)
      << "two UNIONs are not read";
  EXPECT_EQ(Query("SELECT n FROM N UNION SELECT n FROM N"), (Rows{"A", "a"}));

  // Int32 on the left, REAL on the right: Double; a short text and a longer
  // one: the longer size, so 'abcdefgh' is kept whole.
  ASSERT_EQ(Exec("CREATE TABLE D (d REAL)"), "");
  ASSERT_EQ(Exec("INSERT INTO D VALUES (2.5)"), "");
  const TzrDataDictionary* dict = nullptr;
  EXPECT_EQ(Query("SELECT a FROM T UNION ALL SELECT d FROM D", &dict), (Rows{"1", "2", "2.5", "3"}));
  ASSERT_NE(dict, nullptr);
  EXPECT_EQ(dict->Field(0)->fieldType, zrtDouble);
  EXPECT_EQ(std::string(dict->Field(0)->name), "a");
  EXPECT_EQ(Query("SELECT n FROM N UNION SELECT m FROM N", &dict), (Rows{"A", "a", "abcdefgh", "x"}));
  EXPECT_EQ(dict->Field(0)->units, 8);

  const Rows mismatch = Query("SELECT a, b FROM T UNION SELECT x FROM U");
  ASSERT_EQ(mismatch.size(), 1u);
  EXPECT_NE(mismatch[0].find("different numbers of columns (2 vs 1)"), std::string::npos) << mismatch[0];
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
  ASSERT_EQ(Exec(create + ")"), "");
  ASSERT_EQ(Exec("INSERT INTO W VALUES " + one + "), " + other + ")"), "");
  EXPECT_EQ(Query("SELECT * FROM W UNION SELECT * FROM W").size(), 2u);
  EXPECT_EQ(Query("SELECT * FROM W UNION ALL SELECT * FROM W").size(), 4u);
}

}  // namespace
