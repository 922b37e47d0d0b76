// Factors that a key range holds exactly are not evaluated on the rows it
// reads; every other factor still is. Each case is a range the row loop
// reads through an index where skipping the wrong factor would let rows in:
// NULL keys under an upper bound alone, bounds rounded outward from a value
// that is not an integer, a second bound in the same direction that the key
// range leaves aside, a value outside the key's type, and bounds computed
// from the outer row of a join.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/zrsqlEngineFixture.h"

namespace {

constexpr int kRangeRows = 30;

// Row k of r: id = k % 10, NULL when k % 7 == 3; b = 250 + k % 6 (a BYTE).
bool RangeIdIsNull(int k) { return k % 7 == 3; }
int RangeId(int k) { return k % 10; }

class SqlRangeFactors : public ZrSqlEngineFixture {
 protected:
  void SetUp() override {
    ZrSqlEngineFixture::SetUp();
    ASSERT_EQ(Run("CREATE TABLE r (k INTEGER, id INTEGER, b BYTE)"), 0);
    std::string rows = "INSERT INTO r VALUES ";
    for (int k = 0; k < kRangeRows; ++k)
      rows += (k ? ", (" : "(") + std::to_string(k) + ", " +
              (RangeIdIsNull(k) ? std::string("NULL") : std::to_string(RangeId(k))) + ", " +
              std::to_string(250 + k % 6) + ")";
    ASSERT_EQ(Run(rows), 0);
    ASSERT_EQ(Run("CREATE INDEX byid ON r (id)"), 0);
    ASSERT_EQ(Run("CREATE INDEX byb ON r (b)"), 0);
    ASSERT_EQ(Run("CREATE TABLE m (x INTEGER)"), 0);
    ASSERT_EQ(Run("INSERT INTO m VALUES (1), (4), (8)"), 0);
  }
};

TEST_F(SqlRangeFactors, KeepTheRowsOfEveryFactor) {
  // by hand: the k whose row passes the test, from the rules above; a NULL
  // id passes no comparison.
  struct Case {
    const char* where;
    std::function<bool(int id)> keep;  // over non-NULL ids
    bool byB = false;                  // the test reads b instead
  } cases[] = {
      {"id >= 3 AND id < 6", [](int id) { return id >= 3 && id < 6; }},
      {"id < 4", [](int id) { return id < 4; }},
      {"id <= 4 AND id > 1", [](int id) { return id <= 4 && id > 1; }},
      {"id = 5", [](int id) { return id == 5; }},
      {"4 > id AND 1 <= id", [](int id) { return id >= 1 && id < 4; }},
      {"id > 2 AND id > 6", [](int id) { return id > 6; }},
      {"id < 8 AND id < 3", [](int id) { return id < 3; }},
      {"id >= 2.5 AND id < 7.5", [](int id) { return id >= 3 && id <= 7; }},
      {"id > 1.5 AND id <= 4.5", [](int id) { return id >= 2 && id <= 4; }},
      {"NOT (id < 5) AND id < 8", [](int id) { return id >= 5 && id < 8; }},
      {"id >= -1 AND id < 3000000000", [](int) { return true; }},
      {"b >= 300", [](int) { return false; }, true},
      {"b > 253 AND b < 1000", [](int b) { return b > 253; }, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> expected;
    for (int k = 0; k < kRangeRows; ++k) {
      if (c.byB ? c.keep(250 + k % 6) : (!RangeIdIsNull(k) && c.keep(RangeId(k))))
        expected.push_back(std::to_string(k));
    }
    const std::string text = std::string("SELECT k FROM r WHERE ") + c.where + " ORDER BY k";
    EXPECT_EQ(Query(text).rows, expected) << text;
  }
}

TEST_F(SqlRangeFactors, BoundsFromTheOuterRowOfAJoin) {
  // Each row of m reads r through byid between x and x + 2.
  // by hand: x = 1 takes ids 1, 2; x = 4 ids 4, 5; x = 8 ids 8, 9; the
  // rows of r with those ids, NULL ids never.
  std::vector<std::string> expected;
  for (int x : {1, 4, 8})
    for (int k = 0; k < kRangeRows; ++k)
      if (!RangeIdIsNull(k) && RangeId(k) >= x && RangeId(k) < x + 2)
        expected.push_back(std::to_string(x) + "|" + std::to_string(k));
  EXPECT_EQ(Query("SELECT m.x, r.k FROM m, r WHERE r.id >= m.x AND r.id < m.x + 2 ORDER BY m.x, r.k").rows,
            expected);
}

}  // namespace
