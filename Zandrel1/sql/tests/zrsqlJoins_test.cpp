// Joins and FROM lists on the real engine: every join kind worked out by
// hand on tiny tables, with and without indexes; column naming; messages;
// derived tables; generated conditions giving the same rows with keys, on
// whole tables ("#I -") and unsimplified ("#S -").
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "zrsqlEngine.h"
#include "zrsqlFieldDefs.h"
#include "../../server/tests/support/zrsrEngineFixture.h"
#include "support/zrsqlEngineFixture.h"

namespace {

using Rows = std::multiset<std::string>;

class JoinTest : public TzrEngineFixture {
 protected:
  void SetUp() override {
    engine.SetSqlEngine(&sql);
    TzrEngineFixture::SetUp();
    db = OpenDatabase(dir);
    ASSERT_TRUE(db);
  }
  // The code; the result stream (messages, log lines) in out.
  int32_t Run(const std::string& text, std::string* out = nullptr, TzrAbstractCursor** cursor = nullptr) {
    std::vector<uint8_t> prep, params, result;
    TzrAbstractCursor* c = nullptr;
    int32_t stage = 0;
    const int32_t code = db->ExecDirect(60000, text, prep, nullptr, params, c, 0, result, stage);
    const auto& s = stage == 1 ? prep : result;
    if (out) *out = std::string(s.begin(), s.end());
    if (cursor) *cursor = c;
    else FreeServerObject(c);
    return code;
  }
  void Exec(const std::string& text) {
    std::string out;
    ASSERT_EQ(Run(text, &out), 0) << text << ": " << out;
  }
  // The query's rows, each as "v|v|...", NULL for NULL; names gets the
  // result's column names.
  Rows Query(const std::string& text, std::vector<std::string>* names = nullptr) {
    std::string out;
    TzrAbstractCursor* c = nullptr;
    const int32_t code = Run(text, &out, &c);
    EXPECT_EQ(code, 0) << text << ": " << out;
    Rows rows;
    if (!c) return rows;
    const TzrDataDictionary* d = c->GetDictionary();
    if (names)
      for (int i = 0; i < d->FieldCount(); ++i) names->push_back(d->Field(i)->name);
    for (std::string& row : zrSqlTestCursorRows(c)) rows.insert(std::move(row));
    return rows;
  }
  // t1 and t2 share k; t3 shares nothing with t1.
  void Tiny(bool indexes) {
    Exec("CREATE TABLE t1 (k INTEGER, v VARCHAR(5))");
    Exec("CREATE TABLE t2 (k INTEGER, w VARCHAR(5))");
    Exec("CREATE TABLE t3 (z INTEGER)");
    Exec("INSERT INTO t1 VALUES (1, 'a'), (2, 'b'), (3, 'c'), (NULL, 'n')");
    Exec("INSERT INTO t2 VALUES (2, 'x'), (3, 'y'), (3, 'z'), (4, 'q')");
    Exec("INSERT INTO t3 VALUES (10), (20)");
    if (!indexes) return;
    Exec("CREATE INDEX i1k ON t1 (k)");
    Exec("CREATE INDEX i1v ON t1 (v)");
    Exec("CREATE INDEX i2k ON t2 (k DESC)");
    Exec("CREATE INDEX i3z ON t3 (z)");
  }

  TzrSqlEngine sql;
  TzrServerDatabase* db = nullptr;
};

// Each case worked out by hand from the tables of Tiny:
//   t1 (k, v): (1,a) (2,b) (3,c) (NULL,n)    t2 (k, w): (2,x) (3,y) (3,z) (4,q)
//   t3 (z): 10, 20
// Matches on k: b-x, c-y, c-z; t1's 1 and NULL and t2's 4 match nothing.
struct JoinCase {
  const char* sql;
  Rows rows;
};

const JoinCase kJoinCases[] = {
    {"SELECT t1.k, v, t2.k, w FROM t1 INNER JOIN t2 ON t1.k = t2.k", {"2|b|2|x", "3|c|3|y", "3|c|3|z"}},
    {"SELECT t1.k, v, t2.k, w FROM t1 JOIN t2 ON t1.k = t2.k", {"2|b|2|x", "3|c|3|y", "3|c|3|z"}},
    // LEFT: the unmatched t1 rows once each, t2's side NULL.
    {"SELECT t1.k, v, t2.k, w FROM t1 LEFT OUTER JOIN t2 ON t1.k = t2.k",
     {"2|b|2|x", "3|c|3|y", "3|c|3|z", "1|a|NULL|NULL", "NULL|n|NULL|NULL"}},
    // RIGHT: the unmatched t2 row (4, q), t1's side NULL.
    {"SELECT t1.k, v, t2.k, w FROM t1 RIGHT JOIN t2 ON t1.k = t2.k", {"2|b|2|x", "3|c|3|y", "3|c|3|z", "NULL|NULL|4|q"}},
    // FULL: both kinds of unmatched rows, each once.
    {"SELECT t1.k, v, t2.k, w FROM t1 FULL OUTER JOIN t2 ON t1.k = t2.k",
     {"2|b|2|x", "3|c|3|y", "3|c|3|z", "1|a|NULL|NULL", "NULL|n|NULL|NULL", "NULL|NULL|4|q"}},
    // An ON factor on the right table: c matches z only, so c is not padded.
    {"SELECT v, w FROM t1 LEFT JOIN t2 ON t1.k = t2.k AND t2.w <> 'y'", {"b|x", "c|z", "a|NULL", "n|NULL"}},
    // WHERE after an outer join filters the padded rows like any other.
    {"SELECT v, w FROM t1 LEFT JOIN t2 ON t1.k = t2.k WHERE w IS NULL", {"a|NULL", "n|NULL"}},
    {"SELECT t1.v, t2.w FROM t1 CROSS JOIN t2 WHERE t1.k = 1", {"a|x", "a|y", "a|z", "a|q"}},
    {"SELECT t1.v, t2.w FROM t1, t2 WHERE t1.k = t2.k", {"b|x", "c|y", "c|z"}},
    // Two OR terms: b-x satisfies both and comes once; b pairs with every t2 row.
    {"SELECT t1.v, t2.w FROM t1, t2 WHERE t1.k = t2.k OR t1.v = 'b'", {"b|x", "c|y", "c|z", "b|y", "b|z", "b|q"}},
    {"SELECT * FROM t1 NATURAL JOIN t2", {"2|b|x", "3|c|y", "3|c|z"}},
    // No shared name: a cross join (a with both t3 rows).
    {"SELECT * FROM t1 NATURAL JOIN t3 WHERE v = 'a'", {"1|a|10", "1|a|20"}},
    {"SELECT * FROM t1 JOIN t2 USING (k)", {"2|b|x", "3|c|y", "3|c|z"}},
    // RIGHT ... USING takes k from t2 (4 for q); FULL takes COALESCE of both.
    {"SELECT * FROM t1 RIGHT JOIN t2 USING (k)", {"2|b|x", "3|c|y", "3|c|z", "4|NULL|q"}},
    {"SELECT * FROM t1 FULL JOIN t2 USING (k)", {"2|b|x", "3|c|y", "3|c|z", "1|a|NULL", "NULL|n|NULL", "4|NULL|q"}},
    {"SELECT * FROM t1 NATURAL LEFT JOIN t2", {"2|b|x", "3|c|y", "3|c|z", "1|a|NULL", "NULL|n|NULL"}},
    // Joins nest to the left; z = 5 * k holds for k = 2 only.
    {"SELECT t1.v, t2.w, t3.z FROM t1 JOIN t2 ON t1.k = t2.k JOIN t3 ON t3.z = t2.k * 5", {"b|x|10"}},
    {"SELECT a.v, b.v FROM t1 a, t1 b WHERE a.k + 1 = b.k", {"a|b", "b|c"}},
    {"SELECT d.v FROM (SELECT v, k FROM t1 WHERE k > 1) AS d WHERE d.k < 3", {"b"}},
    {"SELECT x FROM (SELECT v FROM t1 WHERE k = 3) AS d (x)", {"c"}},
    {"SELECT j.w FROM (t1 JOIN t2 ON t1.k = t2.k) AS j WHERE j.v = 'c'", {"y", "z"}},
    // A repeated IN member reads its key range twice; each row still comes once.
    {"SELECT v FROM t1 WHERE k IN (2, 2, 3)", {"b", "c"}},
    {"SELECT t1.v, t2.w FROM t1, t2 WHERE t1.k = t2.k AND t2.k IN (3, 3)", {"c|y", "c|z"}},
    // A join as the whole statement.
    {"t1 JOIN t2 ON t1.k = t2.k", {"2|b|2|x", "3|c|3|y", "3|c|3|z"}},
};

class JoinKinds : public JoinTest, public ::testing::WithParamInterface<int> {};

// 0: no indexes; 1: indexes (key ranges); 2: indexes, not used ("#I -").
TEST_P(JoinKinds, GiveTheRowsWorkedOutByHand) {
  Tiny(GetParam() != 0);
  for (const JoinCase& c : kJoinCases) {
    const std::string text = (GetParam() == 2 ? "#I - " : "") + std::string(c.sql);
    EXPECT_EQ(Query(text), c.rows) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(Indexes, JoinKinds, ::testing::Values(0, 1, 2));

TEST_F(JoinTest, ColumnsAreNamedByTheJoinRules) {
  Tiny(false);
  Exec("CREATE TABLE u1 (id INTEGER, \"u2.id\" INTEGER, x INTEGER)");
  Exec("CREATE TABLE u2 (id INTEGER, x INTEGER)");
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"SELECT * FROM t1 LEFT JOIN t2 ON t1.k = t2.k", {"k", "v", "t2.k", "w"}},
      {"SELECT * FROM t1 RIGHT JOIN t2 USING (k)", {"k", "v", "w"}},
      {"SELECT * FROM t1 NATURAL JOIN t2", {"k", "v", "w"}},
      {"SELECT * FROM t1 CROSS JOIN t3", {"k", "v", "z"}},
      // u2.id is taken by u1's own column: the right id becomes u2.id_2.
      {"SELECT * FROM u1 LEFT JOIN u2 ON u1.id = u2.id", {"id", "u2.id", "x", "u2.id_2", "u2.x"}},
      // USING (id): the right x is qualified, the right id is not repeated.
      {"SELECT * FROM u1 JOIN u2 USING (id)", {"id", "u2.id", "x", "u2.x"}},
      {"SELECT t2.* FROM t1 LEFT JOIN t2 ON t1.k = t2.k", {"t2.k", "w"}},
      // OR at the top of ON: the inner join stays a join.
      {"SELECT t2.* FROM t1 JOIN t2 ON t1.k = t2.k OR t2.k = 4", {"t2.k", "w"}},
      // An inner join ON one OR term runs as the FROM list t1, t2: its
      // columns are named as in any FROM list, a taken name giving way to
      // the qualified one (the same names the join gives).
      {"SELECT * FROM t1 JOIN t2 ON t1.k = t2.k", {"k", "v", "t2.k", "w"}},
      // u1 gives id, u2.id, x; u2's id is taken, and so is u2.id: u2.id_2;
      // u2's x is taken: u2.x.
      {"SELECT * FROM u1 INNER JOIN u2 ON u1.id = u2.id", {"id", "u2.id", "x", "u2.id_2", "u2.x"}},
      // The same rule for a FROM list written out, and for repeated items:
      // a, then t.a, then t.a_2; an alias that is taken gives way too.
      {"SELECT * FROM t1, t2", {"k", "v", "t2.k", "w"}},
      {"SELECT t1.k, t1.k, t1.k FROM t1", {"k", "t1.k", "t1.k_2"}},
      {"SELECT k, k FROM t1", {"k", "t1.k"}},
      {"SELECT t1.k AS x, t1.v AS x FROM t1", {"x", "t1.v"}},
      {"SELECT 1, 2 FROM t1", {"LIT", "LIT_2"}},
      // t2.* is t2's own two columns, nothing before them.
      {"SELECT t2.* FROM t1 JOIN t2 ON t1.k = t2.k", {"k", "w"}},
  };
  for (const auto& [text, expected] : cases) {
    std::vector<std::string> names;
    Query(text, &names);
    EXPECT_EQ(names, expected) << text;
  }
}

TEST_F(JoinTest, MalformedJoinsAreRefusedWithTheirMessages) {
  Tiny(false);
  const std::pair<const char*, const char*> cases[] = {
      {"SELECT * FROM t1 INNER JOIN t2", "ON or USING clause expected"},
      {"SELECT * FROM t1 LEFT JOIN t2", "ON or USING clause expected"},
      {"SELECT * FROM t1 NATURAL JOIN t2 ON t1.k = t2.k", "ON clause on natural joins not allowed"},
      {"SELECT * FROM t1 NATURAL JOIN t2 USING (k)", "USING clause on natural joins not allowed"},
      {"SELECT * FROM t1 JOIN t2 USING (w)", "Unknown column:t1.w"},
      {"SELECT * FROM t1 JOIN missing ON t1.k = missing.k", "Unable to open table"},
      {"SELECT t1.k FROM t1 JOIN t2 ON t1.k = t9.k", "t9.k"},
  };
  for (const auto& [text, message] : cases) {
    std::string out;
    EXPECT_NE(Run(text, &out), 0) << text;
    EXPECT_NE(out.find(message), std::string::npos) << text << ": " << out;
  }
}

// An inner join ON one OR term runs as a FROM list of its two tables, its
// ON factors added to every OR term of WHERE ("New form" in the trace);
// the rows are those of the join (tables of Tiny, see kJoinCases).
TEST_F(JoinTest, InnerJoinsRunAsFromListsWithTheirOnFactorsInWhere) {
  Tiny(false);
  struct Case {
    const char* query;
    Rows rows;
    const char* form;  // in the trace when flattened; none when it stays a join
  };
  const Case cases[] = {
      // Matches b-x, c-y, c-z; of them w x or z: b-x, c-z. Without the ON in
      // the second term every t1 row would pair with z.
      {"SELECT t1.v, t2.w FROM t1 JOIN t2 ON t1.k = t2.k WHERE t2.w = 'x' OR t2.w = 'z'",
       {"b|x", "c|z"},
       "FROM t1, t2 WHERE t2.w = 'x' AND t1.k = t2.k OR t2.w = 'z' AND t1.k = t2.k"},
      // No WHERE; a parenthesised ON factor: c-y is left out.
      {"SELECT v, w FROM t1 JOIN t2 ON (t1.k = t2.k AND t2.w <> 'y')", {"b|x", "c|z"}, "FROM t1, t2 WHERE"},
      // Nested joins flatten in turn; z = 5 * k holds for k = 2 only.
      {"SELECT t1.v, t2.w, t3.z FROM t1 JOIN t2 ON t1.k = t2.k JOIN t3 ON t3.z = t2.k * 5", {"b|x|10"},
       "FROM t1, t2, t3 WHERE"},
      // In a sub-query: t2.k * 5 = z for k 2 (10) and 4 (20); of t1 only b has such a k.
      {"SELECT v FROM t1 WHERE EXISTS (SELECT * FROM t2 JOIN t3 ON t2.k * 5 = t3.z WHERE t2.k = t1.k)", {"b"},
       "FROM t2, t3 WHERE"},
      // In a derived table.
      {"SELECT d.w FROM (SELECT t2.w FROM t1 JOIN t2 ON t1.k = t2.k WHERE t1.v = 'c') AS d", {"y", "z"},
       "FROM t1, t2 WHERE"},
      // The join's own alias names its columns: it stays a join.
      {"SELECT j.w FROM (t1 JOIN t2 ON t1.k = t2.k) AS j WHERE j.v = 'c'", {"y", "z"}, nullptr},
      // Beside another FROM entry an unqualified ON column stays the join's:
      // k is t1's (x has a k too), k * 10 = z gives a-10 and b-20, each
      // with the one x row of w q.
      {"SELECT x.w, t1.v, t3.z FROM t2 x, t1 JOIN t3 ON k * 10 = z WHERE x.w = 'q'", {"q|a|10", "q|b|20"}, nullptr},
      // Qualified by the join's tables only: flattened beside t3.
      {"SELECT t1.v, t3.z FROM t3, t1 JOIN t2 ON t1.k = t2.k WHERE t2.w = 'x'", {"b|10", "b|20"},
       "FROM t3, t1, t2 WHERE"},
  };
  for (const Case& c : cases) {
    std::string trace;
    EXPECT_EQ(Run("#L+ " + std::string(c.query), &trace), 0) << c.query << ": " << trace;
    // The trace's texts without their length prefixes, spaces run together.
    std::string text;
    for (char ch : trace)
      if (ch >= ' ' && !(ch == ' ' && !text.empty() && text.back() == ' ')) text += ch;
    trace = text;
    if (c.form) EXPECT_NE(trace.find(c.form), std::string::npos) << c.query << "\n" << trace;
    else EXPECT_EQ(trace.find("New form"), std::string::npos) << c.query << "\n" << trace;
    EXPECT_EQ(Query(c.query), c.rows) << c.query;
  }
  // Beside another entry named t1 the ON's t1 would find that entry in a
  // FROM list, so the join stays a join.
  std::string trace;
  Run("#L+ SELECT t2.w FROM t2 t1, t1 JOIN t2 ON t1.k = t2.k", &trace);
  EXPECT_EQ(trace.find("New form"), std::string::npos) << trace;
}

// Flattening happens when the statement is prepared: each execution runs
// the same FROM list and WHERE, on the rows as they are then.
TEST_F(JoinTest, APreparedFlattenedJoinRunsAgainUnchanged) {
  Tiny(false);
  TzrAbstractStatement* s = nullptr;
  ASSERT_EQ(db->StatementAlloc(s, 1000), 0);
  std::vector<uint8_t> msg;
  ASSERT_EQ(s->Prepare("SELECT t1.v, t2.w FROM t1 JOIN t2 ON t1.k = t2.k WHERE t2.w = 'x' OR t2.w = 'z'", msg), 0);
  auto execute = [&](std::vector<std::string>& names) {
    std::vector<uint8_t> result;
    TzrAbstractCursor* cursor = nullptr;
    EXPECT_EQ(s->Execute(&cursor, 0, result), 0);
    Rows rows;
    if (!cursor) return rows;
    const TzrDataDictionary* d = cursor->GetDictionary();
    names.clear();
    for (int i = 0; i < d->FieldCount(); ++i) names.push_back(d->Field(i)->name);
    for (std::string& row : zrSqlTestCursorRows(cursor)) rows.insert(std::move(row));  // frees the cursor
    return rows;
  };
  std::vector<std::string> names;
  EXPECT_EQ(execute(names), (Rows{"b|x", "c|z"}));
  EXPECT_EQ(names, (std::vector<std::string>{"v", "w"}));
  // (1, z) matches a: a-z joins b-x and c-z.
  Exec("INSERT INTO t2 VALUES (1, 'z')");
  EXPECT_EQ(execute(names), (Rows{"a|z", "b|x", "c|z"}));
  EXPECT_EQ(names, (std::vector<std::string>{"v", "w"}));
  EXPECT_EQ(execute(names), (Rows{"a|z", "b|x", "c|z"}));
  FreeServerObject(s);
}

TEST_F(JoinTest, TheTraceTellsHowTheJoinRan) {
  Tiny(true);
  std::string out;
  ASSERT_EQ(Run("#L+ SELECT t1.v FROM t1, t2 WHERE t1.k = t2.k", &out), 0);
  EXPECT_NE(out.find("Processing join"), std::string::npos) << out;
  EXPECT_NE(out.find("t1Records in table:4"), std::string::npos) << out;  // no blank between
  EXPECT_NE(out.find("Was optimized"), std::string::npos) << out;
  EXPECT_NE(out.find("Theoretical max rows to read:16"), std::string::npos) << out;  // 4 * 4
  ASSERT_EQ(Run("#L+ SELECT t1.v FROM t1, t3 WHERE t1.v > 'b'", &out), 0);
  EXPECT_NE(out.find("Was optimized"), std::string::npos) << out;  // t1's v index
  ASSERT_EQ(Run("#L+ #I - SELECT t1.v FROM t1, t2 WHERE t1.k = t2.k", &out), 0);
  EXPECT_NE(out.find("Was not optimized"), std::string::npos) << out;
}

// Parents p (unique index on id) and children c (index on p_id):
//   p (id, grp): (1,1) (2,2) (3,1) (4,2)     c (id, p_id): (1,1) (2,2) (3,2) (4,9)
class JoinOrderTest : public JoinTest {
 protected:
  void SetUp() override {
    JoinTest::SetUp();
    Exec("CREATE TABLE p (id INTEGER, grp INTEGER)");
    Exec("CREATE TABLE c (id INTEGER, p_id INTEGER)");
    Exec("INSERT INTO p VALUES (1, 1), (2, 2), (3, 1), (4, 2)");
    Exec("INSERT INTO c VALUES (1, 1), (2, 2), (3, 2), (4, 9)");
    Exec("CREATE UNIQUE INDEX pid ON p (id)");
    Exec("CREATE INDEX cpid ON c (p_id)");
  }
  // The query's rows and its trace (the lines with "#L+").
  Rows Traced(const std::string& text, std::string& trace) {
    EXPECT_EQ(Run("#L+ " + text, &trace), 0) << text << ": " << trace;
    return Query(text);
  }
  static std::vector<std::string> LinesWith(const std::string& trace, const std::string& what) {
    std::vector<std::string> lines;
    size_t at = 0;
    while ((at = trace.find(what, at)) != std::string::npos) {
      const size_t end = trace.find_first_of("\r\n", at);
      lines.push_back(trace.substr(at, end == std::string::npos ? std::string::npos : end - at));
      at += what.size();
    }
    return lines;
  }
};

// Both tables could be looked up; the filtered one is read outermost.
// p whole (4) and c through p_id for ids 2 and 4 (2 + 0) read 6 records;
// c whole with p looked up per child would read 4 + 3.
TEST_F(JoinOrderTest, TheTableWithAFilterOfItsOwnIsReadOutermost) {
  std::string trace;
  for (const char* q : {"SELECT p.id, c.id FROM p, c WHERE c.p_id = p.id AND p.grp = 2",
                        "SELECT p.id, c.id FROM c, p WHERE p.id = c.p_id AND p.grp = 2"}) {
    EXPECT_EQ(Traced(q, trace), (Rows{"2|2", "2|3"})) << q;
    EXPECT_NE(trace.find("Tables ordered from the outermost inward: p, c"), std::string::npos) << q << trace;
    EXPECT_NE(trace.find("Records read:6"), std::string::npos) << q << trace;
  }
  // Without a filter the index choice's order stands: c whole, p by id.
  EXPECT_EQ(Traced("SELECT p.id, c.id FROM p, c WHERE c.p_id = p.id", trace), (Rows{"1|1", "2|2", "2|3"}));
  EXPECT_EQ(trace.find("Tables ordered"), std::string::npos) << trace;
  EXPECT_NE(trace.find("Records read:7"), std::string::npos) << trace;
  // An outer join keeps the index choice's order.
  EXPECT_EQ(Traced("SELECT p.id, c.id FROM c RIGHT JOIN p ON c.p_id = p.id AND p.grp = 2", trace),
            (Rows{"1|NULL", "2|2", "2|3", "3|NULL", "4|NULL"}));
  EXPECT_EQ(trace.find("Tables ordered"), std::string::npos) << trace;
}

// WHERE factors on a side the join may drop rows of go into its ON; an
// ON equality between integer columns carries them to the other column.
TEST_F(JoinOrderTest, WhereFactorsAreCopiedOnlyIntoTheSidesAJoinMayDrop) {
  struct Case {
    const char* query;
    Rows rows;
    std::vector<std::string> copied;  // the columns of the copies, in order
  };
  const std::vector<Case> cases = {
      // Unsimplified ("#S -"), an inner join is not turned into a FROM list.
      {"#S - SELECT p.id, c.id FROM p JOIN c ON c.p_id = p.id WHERE p.grp = 2", {"2|2", "2|3"}, {"p.grp"}},
      {"#S - SELECT p.id, c.id FROM p INNER JOIN c ON c.p_id = p.id WHERE p.id IN (1, 4)",
       {"1|1"},
       {"p.id", "c.p_id"}},
      // p is preserved: its own factor stays out, its restatement on c goes in.
      {"SELECT p.id, c.id FROM p LEFT JOIN c ON c.p_id = p.id WHERE p.id < 4 AND c.id > 1",
       {"2|2", "2|3"},
       {"c.id", "c.p_id"}},
      {"SELECT p.id, c.id FROM p LEFT JOIN c ON c.p_id = p.id WHERE p.grp = 1", {"1|1", "3|NULL"}, {}},
      {"SELECT p.id, c.id FROM p RIGHT JOIN c ON c.p_id = p.id WHERE c.id >= 3", {"2|3", "NULL|4"}, {}},
      {"SELECT p.id, c.id FROM p RIGHT JOIN c ON c.p_id = p.id WHERE p.grp = 2", {"2|2", "2|3"}, {"p.grp"}},
      {"SELECT p.id, c.id FROM p FULL JOIN c ON c.p_id = p.id WHERE p.grp = 2 AND c.id > 0", {"2|2", "2|3"}, {}},
      // Not a bound by a value, or an unqualified column: nothing goes in.
      {"#S - SELECT p.id, c.id FROM p JOIN c ON c.p_id = p.id WHERE grp = 2 OR c.id = 4", {"2|2", "2|3"}, {}},
      {"#S - SELECT p.id, c.id FROM p JOIN c ON c.p_id = p.id WHERE grp = 2 AND c.id + 0 > 2", {"2|3"}, {}},
  };
  for (const Case& k : cases) {
    std::string trace;
    EXPECT_EQ(Traced(k.query, trace), k.rows) << k.query;
    const std::vector<std::string> lines = LinesWith(trace, "Copied into the join's condition:");
    ASSERT_EQ(lines.size(), k.copied.size()) << k.query << "\n" << trace;
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_NE(lines[i].find(k.copied[i]), std::string::npos) << lines[i];
  }
}

// Generated conditions over two tables with NULLs, near-equal doubles and
// mixed-case texts, under multi-segment, descending, unique and IGNORE CASE
// indexes: the rows are those of whole-table reads and of the conditions as
// written (no simplification).
TEST_F(JoinTest, GeneratedQueriesGiveTheSameRowsWithKeysWithoutAndUnsimplified) {
  Exec("CREATE TABLE A (i INTEGER, d REAL, s VARCHAR(8))");
  Exec("CREATE TABLE B (i INTEGER, j INTEGER, s VARCHAR(8))");
  const char* texts[] = {"ab", "AB", "Ab", "b", "abc", "B"};
  std::string a, b;
  for (int r = 0; r < 30; ++r) {
    const std::string i = r % 7 == 6 ? "NULL" : std::to_string(r % 6);
    const std::string d = r % 5 == 0 ? "1.0" : r % 5 == 1 ? "1.000000000001" : std::to_string(r % 4) + ".5";
    const std::string s = r % 8 == 7 ? "NULL" : "'" + std::string(texts[r % 6]) + "'";
    a += (r ? ", (" : "(") + i + ", " + d + ", " + s + ")";
    b += (r ? ", (" : "(") + std::to_string((r * 5) % 7) + ", " + std::to_string(r) + ", '" + texts[(r + 1) % 6] + "')";
  }
  Exec("INSERT INTO A VALUES " + a);
  Exec("INSERT INTO B VALUES " + b);
  Exec("CREATE INDEX ais ON A (i, s)");
  Exec("CREATE INDEX ad ON A (d DESC)");
  Exec("CREATE UNIQUE INDEX bj ON B (j)");
  Exec("CREATE INDEX bs ON B (s IGNORE CASE)");
  Exec("CREATE INDEX bi ON B (i DESC)");
  const char* factors[] = {
      "A.i = B.i",        "A.i IN (1, 3, 5)",   "A.i BETWEEN 2 AND 4", "A.s LIKE 'a%'",   "A.d = 1.0",
      "A.s = B.s",        "UPPER(B.s) = 'AB'",  "B.j > 20",            "A.i IS NULL",     "B.j = A.i + 1",
      "A.s IS NOT NULL",  "B.i >= A.i",         "NOT A.i = 2",         "B.s IN ('b', 'B')", "A.d > 1.2",
  };
  std::mt19937 gen(20261212);
  std::uniform_int_distribution<int> pick(0, static_cast<int>(std::size(factors)) - 1), count(1, 3), op(0, 2);
  for (int q = 0; q < 40; ++q) {
    std::string where;
    for (int f = count(gen); f > 0; --f) {
      if (!where.empty()) where += op(gen) == 0 ? " OR " : " AND ";
      where += factors[pick(gen)];
    }
    const std::string from = q % 4 == 3 ? "A LEFT JOIN B ON " + where : "A, B WHERE " + where;
    const std::string text = "SELECT A.i, A.d, A.s, B.j FROM " + from;
    const Rows whole = Query("#I - " + text);
    EXPECT_EQ(Query(text), whole) << text;
    EXPECT_EQ(Query("#S - " + text), whole) << text;
  }
}

// Three tables, so that a row of the middle table is tested with its own
// factors only and the innermost with its own (the outer factors passed
// when their rows were read): the same rows with keys as on whole tables.
TEST_F(JoinTest, ThreeTableJoinsGiveTheSameRowsWithKeysAsOnWholeTables) {
  Exec("CREATE TABLE A (i INTEGER, s VARCHAR(8))");
  Exec("CREATE TABLE B (i SMALLINT, j INTEGER)");
  Exec("CREATE TABLE C (j LARGEINT, t VARCHAR(8), d REAL)");
  const char* texts[] = {"a", " ", "b", "a ", "c"};
  std::string a, b, c;
  for (int r = 0; r < 24; ++r) {
    a += (r ? ", (" : "(") + (r % 9 == 8 ? std::string("NULL") : std::to_string(r % 6)) + ", '" + texts[r % 5] + "')";
    b += (r ? ", (" : "(") + std::to_string(r % 5) + ", " + (r % 7 == 6 ? "NULL" : std::to_string(r % 4)) + ")";
    c += (r ? ", (" : "(") + std::to_string(r % 6) + ", '" + texts[(r + 2) % 5] + "', " + std::to_string(r % 3) + ".0)";
  }
  Exec("INSERT INTO A VALUES " + a);
  Exec("INSERT INTO B VALUES " + b);
  Exec("INSERT INTO C VALUES " + c);
  Exec("CREATE INDEX bi ON B (i)");
  Exec("CREATE INDEX cj ON C (j DESC)");
  const char* factors[] = {
      "TRIM(A.s) <> ''", "B.j <> A.i",    "C.t = A.s",  "B.j > 1",   "C.j = A.i + 1",
      "B.i <> C.j",      "C.d = B.j",     "A.i < C.j",  "A.s <> 'b'", "C.j >= B.j",
  };
  std::mt19937 gen(47);
  std::uniform_int_distribution<int> pick(0, static_cast<int>(std::size(factors)) - 1), count(1, 3), op(0, 3);
  for (int q = 0; q < 40; ++q) {
    std::string where = q % 2 ? "A.i = B.i AND B.j = C.j" : "A.i = B.i";
    for (int f = count(gen); f > 0; --f) where += (op(gen) == 0 ? " OR " : " AND ") + std::string(factors[pick(gen)]);
    const std::string text = "SELECT A.i, A.s, B.j, C.t FROM A, B, C WHERE " + where;
    EXPECT_EQ(Query(text), Query("#I - " + text)) << text;
  }
}

// Comparisons of two integer columns of different sizes, NULLs among them,
// and of an integer column with a REAL one, worked out by hand:
//   n (a INTEGER, b SMALLINT, c LARGEINT, d REAL):
//   1: (1, 1, 2, 1.0)  2: (2, 1, 2, 2.5)  3: (-3, 5, -3, NULL)  4: (NULL, 1, 0, 1.0)  5: (4, NULL, 4, 4.0)
TEST_F(JoinTest, IntegerColumnComparisonsGiveTheRowsWorkedOutByHand) {
  Exec("CREATE TABLE n (r INTEGER, a INTEGER, b SMALLINT, c LARGEINT, d REAL)");
  Exec("INSERT INTO n VALUES (1, 1, 1, 2, 1.0), (2, 2, 1, 2, 2.5), (3, -3, 5, -3, NULL), (4, NULL, 1, 0, 1.0), "
       "(5, 4, NULL, 4, 4.0)");
  const JoinCase cases[] = {
      {"SELECT r FROM n WHERE a = b", {"1"}},          {"SELECT r FROM n WHERE a <> b", {"2", "3"}},
      {"SELECT r FROM n WHERE a < b", {"3"}},          {"SELECT r FROM n WHERE a <= b", {"1", "3"}},
      {"SELECT r FROM n WHERE a > b", {"2"}},          {"SELECT r FROM n WHERE a >= b", {"1", "2"}},
      {"SELECT r FROM n WHERE c = a", {"2", "3", "5"}}, {"SELECT r FROM n WHERE NOT b < c", {"3", "4"}},
      {"SELECT r FROM n WHERE a = d", {"1", "5"}},     {"SELECT r FROM n WHERE d > a", {"2"}},
      {"SELECT x.r, y.r FROM n x, n y WHERE x.a = y.c AND x.r <> y.r", {"2|1"}},
  };
  for (const JoinCase& c : cases) EXPECT_EQ(Query(c.sql), c.rows) << c.sql;
}

// Outer joins between tables that each number their rows with an AUTOINC
// column, as the program's tables do; worked out by hand:
//   prop (ID, Name): (1, p1) (2, p2) (3, p3)
//   val (ID, PropertyID, Revision): (1, 1, 0) (2, 1, 1) (3, 2, 0) (4, 9, 0)
// val 1 and 2 belong to p1, val 3 to p2; val 4 and p3 match nothing. In
// every result an ID column holds the plain number it was read with, NULL
// on the padded side, and the tables' own numbering goes on untouched.
class AutoIncJoins : public JoinTest, public ::testing::WithParamInterface<int> {};

TEST_P(AutoIncJoins, GiveTheRowsWorkedOutByHandWithNullsOnThePaddedSide) {
  Exec("CREATE TABLE prop (ID AUTOINC, Name VARCHAR(10))");
  Exec("CREATE TABLE val (ID AUTOINC, PropertyID INTEGER, Revision INTEGER)");
  Exec("INSERT INTO prop (Name) VALUES ('p1'), ('p2'), ('p3')");
  Exec("INSERT INTO val (PropertyID, Revision) VALUES (1, 0), (1, 1), (2, 0), (9, 0)");
  if (GetParam() != 0) {
    Exec("CREATE UNIQUE INDEX propid ON prop (ID)");
    Exec("CREATE INDEX valprop ON val (PropertyID)");
  }
  const std::string on = " ON prop.ID = val.PropertyID";
  const JoinCase cases[] = {
      // No ID column selected.
      {"SELECT val.Revision FROM val LEFT OUTER JOIN prop", {"0", "1", "0", "0"}},
      {"SELECT val.ID, prop.ID FROM val LEFT JOIN prop", {"1|1", "2|1", "3|2", "4|NULL"}},
      // One ID column: the padded row's stays NULL.
      {"SELECT prop.ID FROM val LEFT JOIN prop", {"1", "1", "2", "NULL"}},
      {"SELECT val.ID, prop.ID, Name FROM val RIGHT OUTER JOIN prop", {"1|1|p1", "2|1|p1", "3|2|p2", "NULL|3|p3"}},
      {"SELECT val.ID, prop.ID FROM val FULL OUTER JOIN prop", {"1|1", "2|1", "3|2", "4|NULL", "NULL|3"}},
      {"SELECT * FROM val LEFT JOIN prop", {"1|1|0|1|p1", "2|1|1|1|p1", "3|2|0|2|p2", "4|9|0|NULL|NULL"}},
      {"SELECT * FROM val FULL JOIN prop",
       {"1|1|0|1|p1", "2|1|1|1|p1", "3|2|0|2|p2", "4|9|0|NULL|NULL", "NULL|NULL|NULL|3|p3"}},
      {"SELECT Name FROM val RIGHT JOIN prop", {"p1", "p1", "p2", "p3"}},
      {"SELECT * FROM val INNER JOIN prop", {"1|1|0|1|p1", "2|1|1|1|p1", "3|2|0|2|p2"}},
      {"SELECT DISTINCT prop.ID FROM val LEFT JOIN prop", {"1", "2", "NULL"}},
      {"SELECT j.Name FROM (val LEFT JOIN prop", {"p1", "p2", "NULL"}},
  };
  const std::string indexes = GetParam() == 2 ? "#I - " : "";
  for (const JoinCase& c : cases) {
    // The ON goes after the join; a derived join closes and is filtered.
    std::string text = indexes + c.sql + on;
    if (text.find("(val") != std::string::npos) text += ") AS j WHERE j.Revision = 0";
    EXPECT_EQ(Query(text), c.rows) << text;
  }
  // Both ID columns from a FROM list, also sorted (the rows kept as their
  // stored bytes); a NATURAL join on ID (val n pairs with prop n; val 4 is
  // padded, its ID from val).
  const std::string list = "SELECT val.ID, prop.ID FROM val, prop WHERE prop.ID = val.PropertyID";
  EXPECT_EQ(Query(indexes + list), (Rows{"1|1", "2|1", "3|2"}));
  EXPECT_EQ(Query(indexes + list + " ORDER BY val.ID DESC"), (Rows{"1|1", "2|1", "3|2"}));
  EXPECT_EQ(Query(indexes + "SELECT * FROM val NATURAL FULL JOIN prop"),
            (Rows{"1|1|0|p1", "2|1|1|p2", "3|2|0|p3", "4|9|0|NULL"}));
  // One numbered side only: a table of plain numbers k (1, 5) padded with
  // prop's columns, k 5 matching no ID.
  Exec("CREATE TABLE loose (k INTEGER)");
  Exec("INSERT INTO loose VALUES (1), (5)");
  EXPECT_EQ(Query(indexes + "SELECT loose.k, prop.ID, Name FROM loose LEFT JOIN prop ON prop.ID = loose.k"),
            (Rows{"1|1|p1", "5|NULL|NULL"}));
  // The result holds plain 32-bit numbers, not numbered columns.
  TzrAbstractCursor* cursor = nullptr;
  std::string out;
  ASSERT_EQ(Run(indexes + "SELECT * FROM val LEFT JOIN prop" + on, &out, &cursor), 0) << out;
  ASSERT_TRUE(cursor);
  const TzrDataDictionary& d = *cursor->GetDictionary();
  ASSERT_EQ(d.FieldCount(), 5);
  EXPECT_EQ(d.Field(0)->fieldType, zrtWord32);
  EXPECT_EQ(d.Field(3)->fieldType, zrtWord32);
  FreeServerObject(cursor);
  // The tables still number their new rows after the highest.
  Exec("INSERT INTO prop (Name) VALUES ('p4')");
  EXPECT_EQ(Query("SELECT ID FROM prop WHERE Name = 'p4'"), (Rows{"4"}));
}

INSTANTIATE_TEST_SUITE_P(Indexes, AutoIncJoins, ::testing::Values(0, 1, 2));

// The test setting that gives a server the earlier releases' rule (result
// columns keeping AUTOINC): an outer join or a FROM list reading both
// tables' IDs is refused with 15501, as those servers refused them, while
// an inner join that selects neither ID runs. The same tables as above.
TEST_F(JoinTest, ResultsKeepingNumberingRefuseTwoNumberedColumnsAsEarlierReleasesDid) {
  Exec("CREATE TABLE prop (ID AUTOINC, Name VARCHAR(10))");
  Exec("CREATE TABLE val (ID AUTOINC, PropertyID INTEGER, Revision INTEGER)");
  Exec("INSERT INTO prop (Name) VALUES ('p1'), ('p2'), ('p3')");
  Exec("INSERT INTO val (PropertyID, Revision) VALUES (1, 0), (1, 1), (2, 0), (9, 0)");
  const std::string inner =
      "SELECT prop.Name, val.Revision FROM prop INNER JOIN val ON prop.ID = val.PropertyID WHERE val.Revision = 1";
  struct Case {
    std::string sql;
    int32_t code;
  } const cases[] = {
      {"SELECT prop.Name FROM val LEFT JOIN prop ON prop.ID = val.PropertyID", zrecDuplicatedAutoInc},
      {"SELECT prop.ID FROM val LEFT JOIN prop ON prop.ID = val.PropertyID WHERE val.Revision = 1",
       zrecDuplicatedAutoInc},
      {"SELECT val.ID, prop.ID FROM val, prop WHERE prop.ID = val.PropertyID", zrecDuplicatedAutoInc},
      {inner, 0},
  };
  TEST_zrSqlResultsKeepNumbering(true);
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(Run(c.sql, &out), c.code) << c.sql << ": " << out;
  }
  EXPECT_EQ(Query(inner), (Rows{"p1|1"}));
  TEST_zrSqlResultsKeepNumbering(false);
  EXPECT_EQ(Run(cases[0].sql), 0);
}

// Row-revision columns are numbered by the engine too: in a result they
// are plain numbers, NULL where the join pads.
//   ra (k): 1, 2    rb (k): 2    (each with its RECREV column r)
TEST_F(JoinTest, RowRevisionColumnsOfBothSidesStayPlainNumbersInAnOuterJoin) {
  Exec("CREATE TABLE ra (k INTEGER, r RECREV)");
  Exec("CREATE TABLE rb (k INTEGER, r RECREV)");
  Exec("INSERT INTO ra (k) VALUES (1), (2)");
  Exec("INSERT INTO rb (k) VALUES (2)");
  EXPECT_EQ(Query("SELECT ra.k, rb.k, rb.r FROM ra LEFT JOIN rb ON ra.k = rb.k WHERE rb.r IS NULL"),
            (Rows{"1|NULL|NULL"}));
  EXPECT_EQ(Query("SELECT ra.k FROM ra FULL JOIN rb ON ra.k = rb.k WHERE ra.r IS NOT NULL AND rb.r IS NOT NULL"),
            (Rows{"2"}));
}

}  // namespace
