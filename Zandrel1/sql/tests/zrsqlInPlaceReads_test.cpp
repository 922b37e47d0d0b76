// Reads that answer a record where it lies in the cursor's kept blocks (in
// record order and along an index, outside a transaction) give exactly the
// rows, in the same order, that the full step gives inside a transaction,
// which never takes those shortcuts: over several data blocks and index
// leaves, with deleted records between, NULL keys, ties and empty ranges.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/zrsqlEngineFixture.h"

namespace {

constexpr int kRows = 3000;

// Row k: id = (k * 7) % kRows (NULL when k % 97 == 0), v = k % 50,
// grp = k % 13, name "Unit <k>".
bool IdIsNull(int k) { return k % 97 == 0; }
int IdOf(int k) { return (k * 7) % kRows; }
// Deleted after the fill: every k with k % 10 == 3 and k below 1000.
bool Deleted(int k) { return k % 10 == 3 && k < 1000; }

class SqlInPlaceReads : public ZrSqlEngineFixture {
 protected:
  void SetUp() override {
    ZrSqlEngineFixture::SetUp();
    ASSERT_EQ(Run("CREATE TABLE t (k INTEGER, id INTEGER, v INTEGER, grp INTEGER, name VARCHAR(20))"), 0);
    ASSERT_EQ(Run("CREATE TABLE u (tid INTEGER, w INTEGER)"), 0);
    for (int from = 0; from < kRows; from += 500) {
      std::string t = "INSERT INTO t VALUES ", u = "INSERT INTO u VALUES ";
      for (int k = from; k < from + 500; ++k) {
        const std::string id = IdIsNull(k) ? "NULL" : std::to_string(IdOf(k));
        t += (k > from ? ", (" : "(") + std::to_string(k) + ", " + id + ", " + std::to_string(k % 50) + ", " +
             std::to_string(k % 13) + ", 'Unit " + std::to_string(k) + "')";
        u += (k > from ? ", (" : "(") + std::to_string(k % 700) + ", " + std::to_string(k % 5) + ")";
      }
      ASSERT_EQ(Run(t), 0);
      ASSERT_EQ(Run(u), 0);
    }
    ASSERT_EQ(Run("CREATE INDEX byid ON t (id)"), 0);
    ASSERT_EQ(Run("CREATE INDEX byv ON t (v DESC)"), 0);
    ASSERT_EQ(Run("CREATE INDEX byname ON t (name)"), 0);
    ASSERT_EQ(Run("CREATE INDEX bytid ON u (tid)"), 0);
    std::string gone;
    for (int k = 0; k < kRows; ++k)
      if (Deleted(k)) gone += (gone.empty() ? "" : ", ") + std::to_string(k);
    ASSERT_EQ(Run("DELETE FROM t WHERE k IN (" + gone + ")"), 0);
  }
  // The query's rows inside a transaction (the full step on every read).
  std::vector<std::string> InTransaction(const std::string& text) {
    EXPECT_EQ(db->TransactionStart(false, false), 0);
    std::vector<std::string> rows = Query(text).rows;
    EXPECT_EQ(db->TransactionRollback(), 0);
    return rows;
  }
};

TEST_F(SqlInPlaceReads, GiveTheRowsOfTheFullStepInItsOrder) {
  // Each case with the count of rows worked out from the generating rules
  // (a loop over k below, independent of the engine).
  struct Case {
    const char* sql;
    bool (*keep)(int k);
  } cases[] = {
      // Whole table and a filter without an index: record order.
      {"SELECT k, id, name FROM t", [](int) { return true; }},
      {"SELECT k, name FROM t WHERE grp = 7", [](int k) { return k % 13 == 7; }},
      // Ranges along byid: inner, first and last keys, empty, NULL keys left out.
      {"SELECT k, id FROM t WHERE id >= 100 AND id < 400",
       [](int k) { return !IdIsNull(k) && IdOf(k) >= 100 && IdOf(k) < 400; }},
      {"SELECT k, id FROM t WHERE id <= 0", [](int k) { return !IdIsNull(k) && IdOf(k) <= 0; }},
      {"SELECT k, id FROM t WHERE id >= 2999", [](int k) { return !IdIsNull(k) && IdOf(k) >= 2999; }},
      {"SELECT k, id FROM t WHERE id < 10", [](int k) { return !IdIsNull(k) && IdOf(k) < 10; }},
      {"SELECT k, id FROM t WHERE id > 2999", [](int) { return false; }},
      {"SELECT k, id FROM t WHERE id >= 50 AND id < 50", [](int) { return false; }},
      // Ties along a descending index; its ends.
      {"SELECT k, v FROM t WHERE v = 7", [](int k) { return k % 50 == 7; }},
      {"SELECT k, v FROM t WHERE v >= 48", [](int k) { return k % 50 >= 48; }},
      {"SELECT k, v FROM t WHERE v < 1", [](int k) { return k % 50 < 1; }},
      // A text range.
      {"SELECT k, name FROM t WHERE name >= 'Unit 25' AND name < 'Unit 26'",
       [](int k) {
         const std::string n = "Unit " + std::to_string(k);
         return n >= "Unit 25" && n < "Unit 26";
       }},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> fast = Query(c.sql).rows;
    EXPECT_EQ(fast, InTransaction(c.sql)) << c.sql;
    int expected = 0;
    for (int k = 0; k < kRows; ++k) expected += !Deleted(k) && c.keep(k);
    EXPECT_EQ(static_cast<int>(fast.size()), expected) << c.sql;
  }
}

TEST_F(SqlInPlaceReads, SortedJoinsAndSubQueriesAgreeWithTheFullStep) {
  const char* queries[] = {
      "SELECT k, name FROM t WHERE v = 3 ORDER BY name DESC",
      "SELECT t.k, u.w FROM t, u WHERE u.tid = t.id AND t.grp = 3 ORDER BY u.w, t.k",
      "SELECT k, id FROM t WHERE grp = 5 AND id > (SELECT SUM(w) FROM u WHERE u.tid = t.id)",
      "SELECT t.name, u.w FROM t, u WHERE u.tid = t.id AND t.id >= 600 AND t.id < 700 ORDER BY t.name",
  };
  for (const char* q : queries) {
    const std::vector<std::string> fast = Query(q).rows;
    EXPECT_FALSE(fast.empty()) << q;
    EXPECT_EQ(fast, InTransaction(q)) << q;
  }
}

}  // namespace
