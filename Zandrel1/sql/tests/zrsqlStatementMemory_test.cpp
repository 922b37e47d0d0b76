// The memory bound of one statement: a sort (over values or over record
// images), DISTINCT and grouping that collect more rows than the bound
// holds fail with 9473 naming the bound, whatever the statement; the same
// statements over fewer rows, or without a bound, run as before.
#include "support/zrsqlEngineFixture.h"
#include "zrsqlQueryRunner.h"

namespace {

class StatementMemoryTest : public ZrSqlEngineFixture {
 protected:
  void SetUp() override {
    ZrSqlEngineFixture::SetUp();
    ASSERT_EQ(Run("CREATE TABLE T (k INTEGER, t VARCHAR(40))"), 0);
    std::string insert = "INSERT INTO T VALUES ";
    for (int k = 0; k < 200; ++k)
      insert += (k ? ", (" : "(") + std::to_string(k) + ", 'text " + std::to_string(k % 7) + " of thirty characters')";
    ASSERT_EQ(Run(insert), 0);
  }
  void TearDown() override {
    zrSqlSetStatementMemoryLimit(0);  // the process-wide default
    ZrSqlEngineFixture::TearDown();
  }
};

TEST_F(StatementMemoryTest, CollectedRowsPastTheBoundAreRefused) {
  constexpr uint64_t kBound = 1 << 20;
  // Each over T a, T b: 200 x 200 = 40,000 rows, of which "b.k < 2" keeps
  // 400. By hand, 40,000 collected rows hold several MB in each form (a
  // value is 88 bytes; an image row 40 bytes beside its key value), far
  // past 1 MB; 400 rows hold well under it.
  const struct {
    const char* what;
    const char* select;  // "%s" stands for the WHERE clause
    size_t rows;         // with "b.k < 2"
  } cases[] = {
      {"sort (ORDER BY)", "SELECT a.k, b.t FROM T a, T b %s ORDER BY b.t, a.k", 400},           // record images
      {"sort (ORDER BY)", "SELECT a.k + b.k AS s FROM T a, T b %s ORDER BY b.t, a.k", 400},  // values
      {"DISTINCT", "SELECT DISTINCT a.k, b.t FROM T a, T b %s", 400},
      {"grouping", "SELECT a.k, b.k, COUNT(*) AS n FROM T a, T b %s GROUP BY a.k, b.k", 400},
      {"grouping", "SELECT b.t, MAX(a.t) AS m FROM T a, T b %s GROUP BY b.t", 2},  // texts 0 and 1
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.select);
    char all[256], few[256];
    std::snprintf(all, sizeof all, c.select, "");
    std::snprintf(few, sizeof few, c.select, "WHERE b.k < 2");
    zrSqlSetStatementMemoryLimit(kBound);
    std::string said;
    EXPECT_EQ(Run(all, &said), zrecInsufficientMemory);
    EXPECT_NE(said.find(std::string("The statement's ") + c.what + " needs more than 1048576 bytes of memory"),
              std::string::npos)
        << said;
    EXPECT_EQ(Query(few).rows.size(), c.rows);
    zrSqlSetStatementMemoryLimit(0);
    EXPECT_EQ(Run(all), 0) << "without a bound";
  }
  // Rows that stream to the result hold nothing while they are collected:
  // the bound does not touch them.
  zrSqlSetStatementMemoryLimit(kBound);
  EXPECT_EQ(Query("SELECT a.k, b.t FROM T a, T b").rows.size(), 40000u);
}

}  // namespace
