// The planner's work stays bounded by the statement's size: the rewriting
// of a deeply nested AND/OR condition, and the loop order of star joins of
// 40 and 64 tables (the centre listed first, with and without indexes on
// the tables around it). Rows are checked against answers worked out apart
// from the engine; the work is counted through the planner's step hook,
// never timed.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "support/zrsqlEngineFixture.h"
#include "zrsqlKeyRelations.h"
#include "zrsqlNodes.h"
#include "zrsqlParser.h"

namespace {

// N (c0, c1, c2, c3): row i holds ((i + k) % 7 for column k), i = 0 .. 9.
constexpr int kBoundRows = 10;
int Cell(int row, int column) { return (row + column) % 7; }

// A condition tree alternating AND and OR level by level; its leaves
// compare a column with a constant by "=", "<" or ">=".
struct BoundCond {
  std::string sql;
  std::function<bool(int row)> holds;  // two-valued: the table holds no NULL
  int leaves = 0;
};

BoundCond Nested(int depth, bool andHere, int& leaf) {
  if (depth == 0) {
    const int k = leaf++, column = k % 4, value = (k * 3) % 7;
    static const char* const kOps[] = {" = ", " < ", " >= "};
    const int op = (k / 4) % 3;
    BoundCond c{"c" + std::to_string(column) + kOps[op] + std::to_string(value), nullptr, 1};
    c.holds = [=](int row) {
      const int v = Cell(row, column);
      return op == 0 ? v == value : op == 1 ? v < value : v >= value;
    };
    return c;
  }
  BoundCond l = Nested(depth - 1, !andHere, leaf), r = Nested(depth - 1, !andHere, leaf);
  BoundCond c{"(" + l.sql + (andHere ? " AND " : " OR ") + r.sql + ")", nullptr, l.leaves + r.leaves};
  c.holds = [andHere, lh = l.holds, rh = r.holds](int row) { return andHere ? lh(row) && rh(row) : lh(row) || rh(row); };
  return c;
}

BoundCond NestedOfDepth(int depth) {
  int leaf = 0;
  return Nested(depth, false, leaf);
}

class PlanBoundsTest : public ZrSqlEngineFixture {
 protected:
  void SetUp() override {
    ZrSqlEngineFixture::SetUp();
    ASSERT_EQ(Run("CREATE TABLE N (c0 INTEGER, c1 INTEGER, c2 INTEGER, c3 INTEGER)"), 0);
    for (int i = 0; i < kBoundRows; ++i)
      ASSERT_EQ(Run("INSERT INTO N VALUES (" + std::to_string(Cell(i, 0)) + ", " + std::to_string(Cell(i, 1)) + ", " +
                    std::to_string(Cell(i, 2)) + ", " + std::to_string(Cell(i, 3)) + ")"),
                0);
  }

  // Star join of n tables: F (id, k1 .. k<n-1>) with rows (1, 1, ...) and
  // (2, 2, ...), listed first; S<i> (k, name) with (1, 'a') and (2, 'b').
  void MakeStar(int n) {
    std::string create = "CREATE TABLE F (id INTEGER", one = "1", two = "2";
    for (int i = 1; i < n; ++i) create += ", k" + std::to_string(i) + " INTEGER", one += ", 1", two += ", 2";
    ASSERT_EQ(Run(create + ")"), 0);
    ASSERT_EQ(Run("INSERT INTO F VALUES (" + one + "), (" + two + ")"), 0);
    for (int i = 1; i < n; ++i) {
      const std::string s = "S" + std::to_string(i);
      ASSERT_EQ(Run("CREATE TABLE " + s + " (k INTEGER, name VARCHAR(5)); INSERT INTO " + s +
                    " VALUES (1, 'a'), (2, 'b')"),
                0);
    }
  }
  static std::string StarQuery(int n, const std::string& directives = std::string()) {
    std::string from = "F", where;
    for (int i = 1; i < n; ++i) {
      const std::string s = "S" + std::to_string(i);
      from += ", " + s;
      where += (i > 1 ? " AND F.k" : "F.k") + std::to_string(i) + " = " + s + ".k";
    }
    return directives + "SELECT F.id, S1.name, S" + std::to_string(n / 2) + ".name, S" + std::to_string(n - 1) +
           ".name FROM " + from + " WHERE " + where;
  }
};

// The rewriting of a condition of F factors as written (2 L - 1 for L
// leaves) visits at most (F + B)^2 condition nodes, B the normal form's
// bound; its result keeps every row's answer. Depth 8 is a WHERE of about
// 3,900 characters, depth 10 four times that; without the whole-condition
// bound the first took seconds and hundreds of megabytes.
TEST_F(PlanBoundsTest, NestedConditionsRewriteWithinTheBoundAndKeepTheirRows) {
  const int64_t bound = static_cast<int64_t>(TzrSqlCondExp::kMaxNormalFormFactors);
  for (int depth : {4, 8, 10}) {
    const BoundCond c = NestedOfDepth(depth);
    int expected = 0;
    for (int row = 0; row < kBoundRows; ++row) expected += c.holds(row) ? 1 : 0;
    const int64_t before = TEST_zrSqlPlanSteps();
    Result r = Query("SELECT COUNT(*) FROM N WHERE " + c.sql);
    const int64_t steps = TEST_zrSqlPlanSteps() - before;
    EXPECT_EQ(r.rows, std::vector<std::string>{std::to_string(expected)}) << "depth " << depth;
    const int64_t written = 2 * c.leaves - 1;
    EXPECT_LE(steps, (written + bound) * (written + bound)) << "depth " << depth;
    // The same rows unsimplified.
    EXPECT_EQ(Query("#S- SELECT COUNT(*) FROM N WHERE " + c.sql).rows, r.rows) << "depth " << depth;
  }
}

// The WHERE of a statement parsed (and simplified unless "#S-" is given):
// its factors, nested ones included, and its OR terms.
struct Shape {
  size_t factors = 0, terms = 0;
  std::string text;
};
Shape WhereShape(const std::string& statement) {
  TzrsqlParser p;
  p.ParseText(statement);
  Shape s;
  if (!p.Successful()) return s;
  TzrSqlCondExp* where = nullptr;
  p.Block()->EnumNodes(true, [&](TzrSqlNode& n) {
    if (auto* sel = dynamic_cast<TzrSqlSELECT*>(&n); sel && !where) where = sel->WhereCond.get();
    if (dynamic_cast<TzrSqlCondFactor*>(&n)) ++s.factors;
  });
  if (where) s.terms = where->Terms.size(), s.text = where->EmitSQL();
  return s;
}

// The rewritten condition holds no more factors than the larger of what was
// written (every parenthesised condition is a factor too) and the bound:
// what would pass it stays as written. A small one is still distributed.
TEST_F(PlanBoundsTest, TheNormalFormStaysWithinItsFactorBound) {
  for (int depth : {3, 6, 8, 10}) {
    const BoundCond c = NestedOfDepth(depth);
    const Shape written = WhereShape("#S- SELECT * FROM N WHERE " + c.sql);
    const Shape simplified = WhereShape("SELECT * FROM N WHERE " + c.sql);
    ASSERT_EQ(written.factors, static_cast<size_t>(2 * c.leaves - 1)) << "depth " << depth;
    EXPECT_LE(simplified.factors, std::max(written.factors, TzrSqlCondExp::kMaxNormalFormFactors))
        << "depth " << depth;
    EXPECT_LE(simplified.terms, TzrSqlCondExp::kMaxDistributedTerms) << "depth " << depth;
    if (depth == 3) {  // 8 leaves: fully distributed into 8 terms of 2 factors
      EXPECT_EQ(simplified.terms, 8u) << simplified.text;
      EXPECT_EQ(simplified.factors, 16u) << simplified.text;
    }
  }
}

// Each centre row meets one row of every table around it: two rows. The
// centre is read once and each table around it whole (2 records) per
// centre row, or through its index (1 record), so the records read grow
// with the tables, never with their combinations; the join order examines
// at most 6 n^2 + 2 n tables. The 40-table join uses the first 39 tables
// around the centre.
TEST_F(PlanBoundsTest, StarJoinsOf40And64TablesReadEachTableOncePerCentreRow) {
  MakeStar(64);
  for (bool indexed : {false, true}) {
    if (indexed)
      for (int i = 1; i < 64; ++i) {
        const std::string s = "S" + std::to_string(i);
        ASSERT_EQ(Run("CREATE UNIQUE INDEX " + s + "k ON " + s + " (k)"), 0);
      }
    for (int n : {40, 64}) {
      SCOPED_TRACE("n " + std::to_string(n) + (indexed ? " indexed" : ""));
      const int64_t before = TEST_zrSqlPlanSteps();
      Result r = Query(StarQuery(n, "#S- "));
      const int64_t steps = TEST_zrSqlPlanSteps() - before;
      EXPECT_EQ(r.rows, (std::vector<std::string>{"1|a|a|a", "2|b|b|b"}));
      EXPECT_LE(r.recordsRead, 2 + 2 * 2 * (n - 1));
      EXPECT_LE(steps, 6 * n * n + 2 * n);
      EXPECT_EQ(Query(StarQuery(n)).rows, r.rows);  // simplified as usual
    }
  }
}

}  // namespace
