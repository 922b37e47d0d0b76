// "column op constant" over integer columns of every width and sign, read
// from the row's bytes: each operator against values at the ends of each
// type's range and NULL, the filter inside a sub-query reading the outer
// row, which changes between the sub-query's runs, and a filter over either
// side of an outer join (whose NULL row pads the side that found no match).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/zrsqlEngineFixture.h"

namespace {

// One column of n: its SQL type and the values of rows k = 0, 1, ... (the
// last row of every column NULL).
struct FilterColumnCase {
  const char* name;
  const char* type;
  std::vector<int64_t> values;
};

const std::vector<FilterColumnCase>& FilterColumns() {
  static const std::vector<FilterColumnCase> columns = {
      {"b", "BYTE", {0, 1, 7, 127, 128, 200, 255, 7}},
      {"s", "SHORTINT", {-128, -5, -1, 0, 7, 100, 127, 7}},
      {"w", "WORD", {0, 1, 7, 300, 32768, 65000, 65535, 7}},
      {"d", "DWORD", {0, 7, 65536, 2147483647, 2147483648LL, 4000000000LL, 4294967295LL, 7}},
      {"h", "SMALLINT", {-32768, -300, -1, 0, 7, 300, 32767, 7}},
      {"i", "INTEGER", {-2147483647 - 1, -70000, -1, 0, 7, 70000, 2147483647, 7}},
      {"l", "LARGEINT", {-5000000000LL, -2147483649LL, -1, 0, 7, 2147483648LL, 5000000000LL, 7}},
  };
  return columns;
}
constexpr size_t kValues = 8;  // rows with values; row kValues holds NULLs

bool Holds(const std::string& op, int64_t l, int64_t r) {
  if (op == "=") return l == r;
  if (op == "<>") return l != r;
  if (op == "<") return l < r;
  if (op == "<=") return l <= r;
  if (op == ">") return l > r;
  return l >= r;
}

class SqlColumnFilters : public ZrSqlEngineFixture {
 protected:
  void SetUp() override {
    ZrSqlEngineFixture::SetUp();
    std::string create = "CREATE TABLE n (k INTEGER";
    for (const FilterColumnCase& c : FilterColumns()) create += std::string(", ") + c.name + " " + c.type;
    ASSERT_EQ(Run(create + ")"), 0);
    for (size_t k = 0; k <= kValues; ++k) {
      std::string row = "INSERT INTO n VALUES (" + std::to_string(k);
      for (const FilterColumnCase& c : FilterColumns())
        row += ", " + (k < kValues ? std::to_string(c.values[k]) : std::string("NULL"));
      ASSERT_EQ(Run(row + ")"), 0) << row;
    }
    ASSERT_EQ(Run("CREATE TABLE m (x INTEGER)"), 0);
    ASSERT_EQ(Run("INSERT INTO m VALUES (1), (2), (3)"), 0);
  }
  // The k of the rows the query answers, in order.
  std::vector<std::string> Keys(const std::string& text) { return Query(text).rows; }
};

TEST_F(SqlColumnFilters, EveryOperatorOverEveryIntegerWidth) {
  const char* const ops[] = {"=", "<>", "<", "<=", ">", ">="};
  for (const FilterColumnCase& c : FilterColumns()) {
    // Constants: each value of the column, and one past either end of the
    // values (outside a narrow type's range too).
    std::vector<int64_t> constants = c.values;
    constants.push_back(-5000000001LL);
    constants.push_back(5000000001LL);
    for (int64_t constant : constants)
      for (const char* op : ops) {
        // by hand: the rows whose value holds op against the constant; the
        // NULL row never does (UNKNOWN).
        std::vector<std::string> expected;
        for (size_t k = 0; k < kValues; ++k)
          if (Holds(op, c.values[k], constant)) expected.push_back(std::to_string(k));
        const std::string text = std::string("SELECT k FROM n WHERE ") + c.name + " " + op + " " +
                                 std::to_string(constant) + " ORDER BY k";
        EXPECT_EQ(Keys(text), expected) << text;
      }
  }
}

TEST_F(SqlColumnFilters, InsideASubQueryReadTheOuterRowOfEachRun) {
  // The sub-query's filter reads n's current row: the rows of n whose i is
  // above 0 count m's 3 rows, the others (and the NULL row) none.
  // by hand: i > 0 at k = 4 (7), 5 (70000), 6 (2147483647), 7 (7).
  EXPECT_EQ(Keys("SELECT k FROM n WHERE (SELECT COUNT(*) FROM m WHERE n.i > 0) = 3 ORDER BY k"),
            (std::vector<std::string>{"4", "5", "6", "7"}));
  // The same filter on a column of m and one of n in one sub-query.
  // by hand: s <= 0 at k = 0..3; m.x >= 2 leaves 2 of m's rows.
  EXPECT_EQ(Keys("SELECT k FROM n WHERE (SELECT COUNT(*) FROM m WHERE m.x >= 2 AND n.s <= 0) = 2 ORDER BY k"),
            (std::vector<std::string>{"0", "1", "2", "3"}));
}

TEST_F(SqlColumnFilters, OverThePaddedSideOfAnOuterJoin) {
  // m.x = n.k matches k = 1, 2, 3; every other row of n has m's NULL row.
  // by hand: WHERE m.x < 3 keeps k = 1, 2; WHERE m.x IS NULL OR m.x > 2
  // keeps k = 0, 3, 4..8.
  EXPECT_EQ(Keys("SELECT n.k FROM n LEFT JOIN m ON m.x = n.k WHERE m.x < 3 ORDER BY n.k"),
            (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(Keys("SELECT n.k FROM n LEFT JOIN m ON m.x = n.k WHERE m.x IS NULL OR m.x > 2 ORDER BY n.k"),
            (std::vector<std::string>{"0", "3", "4", "5", "6", "7", "8"}));
}

}  // namespace
