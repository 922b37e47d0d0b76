// Queries on the in-process engine, run by a test SQL engine that speaks
// the SQL engine's contract (server/tests/support/zrsrTestSqlEngine.h), and
// a few on the engine's own SQL engine.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "../../server/tests/support/zrsrStorageLayers.h"
#include "../../server/tests/support/zrsrTestSqlEngine.h"
#include "zrdbDataSetBase.h"
#include "zrdbQuery.h"
#include "zrdbServerBinding.h"
#include "zrdbSession.h"
#include "zrdbTable.h"
#include "zrsqlEngine.h"

namespace {

using zrtest::g_testSql;

// Supplies the class name and instance name for calls made without a real query. The name "Q"
// turns up in the prefix of the expected messages, "Zandrel: Q: ".
class Component final : public TzrComponent {
 public:
  const char* ClassName() const override { return "TzrQuery"; }
  const std::string& Name() const override { return m_name; }

 private:
  std::string m_name = "Q";
};

// Wires up the chain the queries run on: test SQL engine, server engine, binding, session,
// database. The members are declared in that order, so they are destroyed in reverse and the
// binding goes before the engine it was built on. Derived fixtures add a query component and then
// a master table.
class QueryOnEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    engine.SetMaxRAM(16);
    engine.SetTempStoreSize(0);
    // The SQL engine is handed over before activation. An engine that has none refuses statements,
    // as QueryWithoutSql shows.
    engine.SetSqlEngine(&sql);
    engine.Activate();
    session.SetName("Session");
    session.SetServerEngine(&binding);
    db.SetName("DB");
    db.SetSession(&session);
    db.SetAliasPath("#query");
    db.Open();
  }
  // The session closes first, which takes its database down, and then the engine stops. The count
  // at the end makes every test of this fixture check that its statements were released, including
  // those that failed halfway.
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
      // A failed execution must not leave a cursor behind for the caller to free.
      EXPECT_EQ(run.cursor, nullptr);
      return e.what();
    }
    return "";
  }
  zrtest::StorageLayers layers;
  zrtest::TestSqlEngine sql;
  TzrServerEngine engine;
  TzrServerEngineBinding binding{engine};
  TzrSession session;
  TzrDatabase db;
  Component component;
};

// The message names the stage that failed: preparing, setting parameters or executing. A null
// parameter list sends no parameters at all, whereas an empty list is still compared with the
// statement's markers, so "UPDATE 0 ?" with an empty list is a count mismatch.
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
    // Compares the complete message, so the component prefix, line break and error code suffix are
    // all fixed by this test.
    EXPECT_EQ(Failure(c.text, c.params), c.message);
  }
}

// The dictionary starts with a stale field to prove that a statement without a result clears the
// definition instead of leaving old fields in it.
TEST_F(QueryOnEngine, RowsAffectedAndLogLines) {
  TzrDataDictionary dict;
  dict.AddField("Stale", "", zrtInt32, 0, 0, false);
  TzrQueryExecution run;
  // The true argument asks for a live result, which reaches the SQL engine as open mode 2. Since
  // the statement returns no rows, the live flag in the result stays false.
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
  // The dictionary and execution record are reused on purpose: rows affected goes from 7 to 42 and
  // records read from 0 to 1, so values of the previous run don't linger. Without a live request
  // the open mode is 0.
  zrQueryExecDirect(component, *db.EngineDatabase(), 60000, "UPDATE 0 ?", &params, false, dict, run);
  EXPECT_EQ(run.result.rowsAffected, 42);
  EXPECT_EQ(run.result.recordsRead, 1);
  EXPECT_EQ(g_testSql.lastOpenMode, 0);
}

// No SQL engine is set here, and the refusal carries its own error code instead of the text of a
// preparation failure.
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

// Puts a real query component on the chain. The query is a member of the derived class, so it is
// destroyed before the database it points to.
class QueryComponent : public QueryOnEngine {
 protected:
  void SetUp() override {
    QueryOnEngine::SetUp();
    query.SetName("Q");
    query.SetDatabase(&db);
  }
  // The query closes before the base tears down, because the base counts the statements still
  // alive.
  void TearDown() override {
    query.Close();
    QueryOnEngine::TearDown();
  }
  TzrQuery query;
};

// The named parameter becomes a "?" marker in the engine's text, and its value travels separately
// as a name, a type and record bytes. The 64-bit 42 is sent as a four-byte int32, low byte first.
TEST_F(QueryComponent, ExecSqlSendsParametersInTheEngineForm) {
  query.SetSQL("UPDATE 0 :n");
  EXPECT_EQ(query.EngineText(), "UPDATE 0 ?");
  ASSERT_EQ(query.Params().Count(), 1);
  // Parameter names are found without regard to case, while the engine gets the spelling of the
  // SQL text, "n".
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

// Setting the SQL parses it again and builds a new parameter list. Values carry over by name, so
// "a" keeps its 7 although the statement changed and "b" is gone.
TEST_F(QueryComponent, SqlChangesRebuildParametersAndKeepValuesByName) {
  query.SetSQL("select * from T where A = :a and B = :\"b b\" or A = :a");
  ASSERT_EQ(query.Params().Count(), 3);
  EXPECT_EQ(query.Params()[1].Name, "b b");
  EXPECT_EQ(query.Params()[2].Name, "a");  // a repeated name is a second parameter
  query.SetSQL("select * from T where A = :a and B = :b");
  query.ParamByName("a").SetValue(TzrVariant(int64_t{7}));
  // The marker behind "--" is part of a comment and yields no parameter, so looking up "c" raises.
  query.SetSQL("select * from T where A = :a -- and C = :c");
  ASSERT_EQ(query.Params().Count(), 1);
  EXPECT_EQ(std::get<int64_t>(query.ParamByName("a").Value), 7);
  EXPECT_THROW(query.ParamByName("c"), EDatabaseError);

  // With the check off the text goes to the engine unchanged and the parameter list isn't rebuilt,
  // so the one parameter of the previous statement remains.
  query.ParamCheck = false;
  query.SetSQL("select :x from T");
  EXPECT_EQ(query.EngineText(), "select :x from T");
  EXPECT_EQ(query.Params().Count(), 1);  // left as it was
}

// The component must give the same staged message as the direct call, with its own name in the
// prefix. An empty statement is refused as well.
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

// The provider hands over positional markers and a parameter list. The markers are renamed P1, P2
// and so on, and values are assigned by position, so the list's own names, "first" and "second",
// don't matter. The return value is the number of rows affected, here the 11 of the first
// parameter.
TEST_F(QueryComponent, ProviderStatementNamesMarkersInOrder) {
  TParams params;
  params.CreateParam(ftInteger, "first", ptInput).SetValue(TzrVariant(int64_t{11}));
  params.CreateParam(ftInteger, "second", ptInput).SetValue(TzrVariant(int64_t{12}));
  // The text of the provider has two markers: the second is not read by the
  // test statement's grammar, so it goes in a comment.
  std::unique_ptr<TzrQuery> resultSet;
  EXPECT_EQ(zrPSExecuteStatement(query, "UPDATE 0 ? -- ?", params, &resultSet), 11);
  // The markers were first named to "UPDATE 0 :P1 -- :P2". Parsing then turns P1 back into "?" but
  // leaves P2 alone, because it stands in a comment.
  EXPECT_EQ(g_testSql.lastQuery, "UPDATE 0 ? -- :P2");
  ASSERT_TRUE(resultSet);
  EXPECT_EQ(resultSet->Params()[0].Name, "P1");
}

}  // namespace


namespace {

using zrtest::g_testSql;

// A table Prop (ID, N) with the records (1, 5) and (2, 9).
class QueryOnTable : public QueryComponent {
 protected:
  void SetUp() override {
    QueryComponent::SetUp();
    TzrDataDictionary dict;
    dict.AddField("ID", "", zrtInt32, 0, 0, true);
    dict.AddField("N", "", zrtInt32, 0, 0, false);
    // BuildTable returns a code instead of raising, so it goes through CheckError to stop the
    // setup on failure.
    db.CheckError(db.BuildTable(false, "Prop", dict));
    master.SetName("Master");
    master.SetDatabase(&db);
    master.SetTableName("Prop");
    master.Open();
    master.AppendRecord({int64_t{1}, int64_t{5}});
    master.AppendRecord({int64_t{2}, int64_t{9}});
    // Back to record 1, so that tests begin with N = 5 as the master's current value.
    master.First();
    source.Name = "MasterSource";
    source.SetDataSet(&master);
  }
  // The query closes while the master that may feed its parameters is still open.
  void TearDown() override {
    query.Close();
    master.Close();
    QueryComponent::TearDown();
  }
  TzrTable master;
  TDataSource source;
};

// A result can be modified when a live result was requested, the engine delivered one and the
// query isn't read-only. The steps below take away one of these conditions at a time.
TEST_F(QueryOnTable, OpenReadsTheResultAndIsModifiableOnlyWhenLive) {
  query.SetSQL("SELECT Prop");
  query.Open();
  ASSERT_TRUE(query.Active());
  // A statement that returns rows reports -1, which keeps it apart from an update that touched 0
  // rows.
  EXPECT_EQ(query.RowsAffected(), -1);
  EXPECT_EQ(query.LogLines(), std::vector<std::string>{"done"});
  ASSERT_EQ(query.FieldCount(), 2);
  EXPECT_EQ(query.FieldByName("N").AsInteger(), 5);
  EXPECT_FALSE(query.CanModify());
  EXPECT_EQ(g_testSql.lastOpenMode, 0);
  EXPECT_THROW(query.SetRequestLive(true), EDatabaseError);  // only while closed
  // An open query must be closed before it can be run as a statement without a result.
  EXPECT_THROW(query.ExecSQL(), EDatabaseError);
  query.Close();

  query.SetRequestLive(true);
  query.Open();
  EXPECT_EQ(g_testSql.lastOpenMode, 2);
  EXPECT_TRUE(query.CanModify());
  // A live result writes through to the table.
  query.Edit();
  query.FieldByName("N").SetAsInteger(6);
  query.Post();
  // Reopening makes the master read the record again, so the 6 has to come from the table and not
  // from its own buffer.
  master.Close();
  master.Open();
  EXPECT_EQ(master.FieldByName("N").AsInteger(), 6);
  // Read-only may be switched while the query is open, and it wins over the live result.
  query.SetReadOnly(true);
  EXPECT_FALSE(query.CanModify());
  query.Close();
  query.SetReadOnly(false);

  // The engine claims a live result, but none was asked for.
  query.SetRequestLive(false);
  query.SetSQL("SELECT LIVE Prop");
  query.Open();
  EXPECT_FALSE(query.CanModify());
}

// A parameter without a value of its own is filled from the master field of the same name. When
// the master moves, the query runs again with the new value: 5 at the first record, 9 at the
// second.
TEST_F(QueryOnTable, ParametersComeFromTheMasterAndTheQueryRunsAgainWhenItMoves) {
  query.SetSQL("SELECT Prop :N");
  query.SetDataSource(&source);
  query.Open();
  EXPECT_EQ(query.RecordsRead(), 5);  // the statement reports the parameter's value
  // A value taken from the master doesn't count as set by the program. If it did, the next move of
  // the master would no longer refresh it.
  EXPECT_FALSE(query.ParamByName("N").Bound);
  master.Next();
  EXPECT_TRUE(query.Active());
  EXPECT_EQ(query.RecordsRead(), 9);
  // A value the program set is kept.
  query.ParamByName("N").SetValue(TzrVariant(int64_t{7}));
  // The master is back at N = 5, yet the query reports the 7 that the program set.
  master.Prior();
  EXPECT_EQ(query.RecordsRead(), 7);
  query.Close();

  // Prop has no field of this name, so there is nothing to fill the parameter from.
  query.SetSQL("SELECT Prop :Missing");
  const int before = g_testSql.executions;
  EXPECT_THROW(query.Open(), EDatabaseError);
  EXPECT_EQ(g_testSql.executions, before);  // nothing sent

  // This source reads from the query itself, so using it as the query's master would make the
  // query depend on its own records.
  TDataSource own;
  own.Name = "Own";
  own.SetDataSet(&query);
  try {
    query.SetDataSource(&own);
    ADD_FAILURE();
  } catch (const EzrDatabaseError& e) {
    EXPECT_EQ(std::string(e.what()), "Zandrel: Q: Circular data link with data source [Own] [no error code]");
  }
}

}  // namespace

namespace {

// The same query component on the engine's own SQL engine.
TEST(QueryOnSqlEngine, RunsStatementsAndReportsParserListings) {
  zrtest::StorageLayers layers;
  // mkdtemp writes the generated name over the six X characters, so it needs a writable string.
  std::string tmpl = (std::filesystem::temp_directory_path() / "zrqsXXXXXX").string();
  const std::string dir = mkdtemp(tmpl.data());
  // Declared before the server engine, which is given a pointer to it, so that it is destroyed
  // later.
  TzrSqlEngine sql;
  TzrServerEngine engine;
  engine.SetMaxRAM(16);
  engine.SetTempStoreSize(0);
  engine.SetSqlEngine(&sql);
  engine.Activate();
  TzrServerEngineBinding binding{engine};
  TzrSession session;
  session.SetServerEngine(&binding);
  TzrDatabase db;
  db.SetSession(&session);
  db.SetAliasPath(dir);
  TzrQuery query;
  query.SetName("Q");
  query.SetDatabase(&db);

  // The test doesn't open the database itself; running the query brings up the database and its
  // session.
  query.SetSQL("CREATE TABLE Unit (Id INTEGER, Area REAL)");
  query.ExecSQL();
  EXPECT_FALSE(query.Active());
  EXPECT_TRUE(db.TableExists("Unit"));

  query.SetSQL("SELEKT * FROM Unit");
  try {
    query.ExecSQL();
    ADD_FAILURE();
  } catch (const EzrDatabaseError& e) {
    const std::string message = e.what();
    const std::string prefix = "Zandrel: Q: Query preparation failed: \r\n";
    EXPECT_EQ(message.substr(0, prefix.size()), prefix);
    // Checks that the parser put some text between prefix and suffix without tying the test to its
    // wording.
    EXPECT_GT(message.size(), prefix.size() + std::string(" [no error code]").size()) << message;
  }

  query.SetSQL("DROP TABLE Unit");
  query.ExecSQL();
  EXPECT_FALSE(db.TableExists("Unit"));
  // Session and engine shut down before the directory is deleted from under them.
  session.Close();
  engine.Deactivate();
  std::filesystem::remove_all(dir);
}

}  // namespace
