// Queries on the in-process engine, run by a test SQL engine that speaks
// the SQL engine's contract (server/tests/support/zrsrTestSqlEngine.h).
#include <gtest/gtest.h>

#include "../../server/tests/support/zrsrTestSqlEngine.h"
#include "zrdbQuery.h"
#include "zrdbServerBinding.h"
#include "zrdbSession.h"

namespace {

using zrtest::g_testSql;

class Component final : public TzrComponent {
 public:
  const char* ClassName() const override { return "TzrQuery"; }
  const std::string& Name() const override { return m_name; }

 private:
  std::string m_name = "Q";
};

class QueryOnEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    engine.SetMaxRAM(16);
    engine.SetTempStoreSize(0);
    engine.SetSqlEngine(&sql);
    engine.Activate();
    session.SetName("Session");
    session.SetServerEngine(&binding);
    db.SetName("DB");
    db.SetSession(&session);
    db.SetAliasPath("#query");
    db.Open();
  }
  void TearDown() override {
    session.Close();
    engine.Deactivate();
    EXPECT_EQ(g_testSql.liveStatements, 0);
  }
  // The message of the failure an execution raises ("" when none).
  std::string Failure(const std::string& text, const TzrSqlParamList* params = nullptr) {
    TzrDataDictionary dict;
    TzrQueryExecution run;
    try {
      zrQueryExecDirect(component, *db.EngineDatabase(), 60000, text, params, false, dict, run);
    } catch (const EzrDatabaseError& e) {
      EXPECT_EQ(run.cursor, nullptr);
      return e.what();
    }
    return "";
  }
  zrtest::TestSqlEngine sql;
  TzrServerEngine engine;
  TzrServerEngineBinding binding{engine};
  TzrSession session;
  TzrDatabase db;
  Component component;
};

TEST_F(QueryOnEngine, FailuresAreReportedByTheStageReached) {
  const TzrSqlParamList none;
  const TzrSqlParamList interval = {{"p", zrtInterval, {}}};
  struct Case {
    const char* text;
    const TzrSqlParamList* params;
    std::string message;
  } cases[] = {
      {"SELEKT", nullptr, "Zandrel: Q: Query preparation failed: \r\nSQL syntax error [no error code]"},
      {"UPDATE 0 ?", &none, "Zandrel: Q: Query set parameters failed: \r\nParameter count mismatch [no error code]"},
      {"UPDATE 0 ?", &interval, "Zandrel: Q: Query set parameters failed: \r\nUnsupported field type [no error code]"},
      {"FAIL EXECUTE", nullptr, "Zandrel: Q: Query execution failed: \r\nExecution failed [no error code]"},
      // An empty message: the code alone.
      {"FAIL EXECUTE QUIET", nullptr, "Zandrel: Q: " + GetErrorText(zrecInvalidParameter) + " [$2702/9986]"},
      {"", nullptr, "Zandrel: Q: No SQL statement specified [no error code]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Failure(c.text, c.params), c.message);
  }
}

TEST_F(QueryOnEngine, RowsAffectedAndLogLines) {
  TzrDataDictionary dict;
  dict.AddField("Stale", "", zrtInt32, 0, 0, false);
  TzrQueryExecution run;
  zrQueryExecDirect(component, *db.EngineDatabase(), 60000, "UPDATE 7", nullptr, true, dict, run);
  EXPECT_EQ(run.cursor, nullptr);
  EXPECT_EQ(run.result.rowsAffected, 7);
  EXPECT_EQ(run.result.recordsRead, 0);
  EXPECT_FALSE(run.result.live);
  // The statement's empty line is skipped.
  EXPECT_EQ(run.result.logLines, (std::vector<std::string>{"Updated 7 rows", "done"}));
  EXPECT_EQ(dict.FieldCount(), 0);  // no result: the definition is cleared
  EXPECT_EQ(g_testSql.lastOpenMode, 2);

  // A parameter in the engine's record form: 42 as a little-endian int32.
  const TzrSqlParamList params = {{"n", zrtInt32, {42, 0, 0, 0}}};
  zrQueryExecDirect(component, *db.EngineDatabase(), 60000, "UPDATE 0 ?", &params, false, dict, run);
  EXPECT_EQ(run.result.rowsAffected, 42);
  EXPECT_EQ(run.result.recordsRead, 1);
  EXPECT_EQ(g_testSql.lastOpenMode, 0);
}

TEST(QueryWithoutSql, AnEngineWithoutSqlAnswersBeforePreparing) {
  TzrServerEngine engine;
  engine.SetMaxRAM(16);
  engine.SetTempStoreSize(0);
  engine.Activate();
  TzrServerEngineBinding binding{engine};
  TzrSession session;
  session.SetServerEngine(&binding);
  TzrDatabase db;
  db.SetSession(&session);
  db.SetAliasPath("#nosql");
  db.Open();
  TzrDataDictionary dict;
  TzrQueryExecution run;
  try {
    zrQueryExecDirect(Component(), *db.EngineDatabase(), 60000, "DELETE", nullptr, false, dict, run);
    ADD_FAILURE();
  } catch (const EzrDatabaseError& e) {
    EXPECT_EQ(e.ErrorCode(), zrecCapabilityNotSupported);
  }
  session.Close();
  engine.Deactivate();
}

}  // namespace
