// Queries on the in-process engine, run by a test SQL engine that speaks
// the SQL engine's contract (server/tests/support/zrsrTestSqlEngine.h).
#include <gtest/gtest.h>

#include "../../server/tests/support/zrsrTestSqlEngine.h"
#include "zrdbQuery.h"
#include "zrdbDataSetBase.h"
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

namespace {

using zrtest::g_testSql;

class QueryComponent : public QueryOnEngine {
 protected:
  void SetUp() override {
    QueryOnEngine::SetUp();
    query.SetName("Q");
    query.SetDatabase(&db);
  }
  void TearDown() override {
    query.Close();
    QueryOnEngine::TearDown();
  }
  TzrQuery query;
};

TEST_F(QueryComponent, ExecSqlSendsParametersInTheEngineForm) {
  query.SetSQL("UPDATE 0 :n");
  EXPECT_EQ(query.EngineText(), "UPDATE 0 ?");
  ASSERT_EQ(query.Params().Count(), 1);
  query.ParamByName("N").SetValue(TzrVariant(int64_t{42}));
  query.ExecSQL();
  EXPECT_FALSE(query.Active());
  EXPECT_EQ(query.RowsAffected(), 42);
  EXPECT_EQ(query.RecordsRead(), 1);
  EXPECT_EQ(query.LogLines(), (std::vector<std::string>{"Updated 42 rows", "done"}));
  ASSERT_EQ(g_testSql.lastParams.size(), 1u);
  EXPECT_EQ(g_testSql.lastParams[0].Name, "n");
  EXPECT_EQ(g_testSql.lastParams[0].DataType, zrtInt32);
  EXPECT_EQ(g_testSql.lastParams[0].Data, (std::vector<uint8_t>{42, 0, 0, 0}));
  EXPECT_EQ(g_testSql.lastOpenMode, 0);

  // A parameter the program never set goes without data; the statement
  // then takes the 5 of its text.
  query.SetSQL("UPDATE 5 :other");
  query.ExecSQL();
  ASSERT_EQ(g_testSql.lastParams.size(), 1u);
  EXPECT_TRUE(g_testSql.lastParams[0].Data.empty());
  EXPECT_EQ(query.RowsAffected(), 5);

  // Opening a statement without rows runs it and leaves the query closed.
  query.SetSQL("UPDATE 3");
  query.Open();
  EXPECT_FALSE(query.Active());
  EXPECT_EQ(query.RowsAffected(), 3);
}

TEST_F(QueryComponent, SqlChangesRebuildParametersAndKeepValuesByName) {
  query.SetSQL("select * from T where A = :a and B = :\"b b\" or A = :a");
  ASSERT_EQ(query.Params().Count(), 3);
  EXPECT_EQ(query.Params()[1].Name, "b b");
  EXPECT_EQ(query.Params()[2].Name, "a");  // a repeated name is a second parameter
  query.SetSQL("select * from T where A = :a and B = :b");
  query.ParamByName("a").SetValue(TzrVariant(int64_t{7}));
  query.SetSQL("select * from T where A = :a -- and C = :c");
  ASSERT_EQ(query.Params().Count(), 1);
  EXPECT_EQ(std::get<int64_t>(query.ParamByName("a").Value), 7);
  EXPECT_THROW(query.ParamByName("c"), EDatabaseError);

  query.ParamCheck = false;
  query.SetSQL("select :x from T");
  EXPECT_EQ(query.EngineText(), "select :x from T");
  EXPECT_EQ(query.Params().Count(), 1);  // left as it was
}

TEST_F(QueryComponent, FailuresCarryTheQueryName) {
  query.SetSQL("SELEKT");
  try {
    query.ExecSQL();
    ADD_FAILURE();
  } catch (const EzrDatabaseError& e) {
    EXPECT_EQ(std::string(e.what()), "Zandrel: Q: Query preparation failed: \r\nSQL syntax error [no error code]");
  }
  EXPECT_FALSE(query.Active());
  query.SetSQL("");
  EXPECT_THROW(query.ExecSQL(), EzrDatabaseError);
}

TEST_F(QueryComponent, ProviderStatementNamesMarkersInOrder) {
  TParams params;
  params.CreateParam(ftInteger, "first", ptInput).SetValue(TzrVariant(int64_t{11}));
  params.CreateParam(ftInteger, "second", ptInput).SetValue(TzrVariant(int64_t{12}));
  // The text of the provider has two markers: the second is not read by the
  // test statement's grammar, so it goes in a comment.
  std::unique_ptr<TzrQuery> resultSet;
  EXPECT_EQ(zrPSExecuteStatement(query, "UPDATE 0 ? -- ?", params, &resultSet), 11);
  EXPECT_EQ(g_testSql.lastQuery, "UPDATE 0 ? -- :P2");
  ASSERT_TRUE(resultSet);
  EXPECT_EQ(resultSet->Params()[0].Name, "P1");
}

}  // namespace
