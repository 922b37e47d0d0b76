// The client's query execution on the real SQL engine: the result stream
// read by the client, a result cursor with its definition, counters, and
// failures reported by the stage they reached.
#include <gtest/gtest.h>

#include "zrdbDataSetBase.h"
#include "zrdbQuery.h"
#include "zrdbServerBinding.h"
#include "zrdbSession.h"
#include "zrsqlEngine.h"
#include "zrsrSubEngine.h"

namespace {

// Passed to zrQueryExecDirect as the component that runs the query; Name returns a reference, so
// the string has to live in the object.
class Component final : public TzrComponent {
 public:
  const char* ClassName() const override { return "TzrQuery"; }
  const std::string& Name() const override { return m_name; }

 private:
  std::string m_name = "Q";
};

class ClientQueryTest : public ::testing::Test {
 protected:
  // The order matters: the block layer and sub-engines come up first, the SQL engine is attached
  // before Activate, and the database opens last, through a session already bound to the server
  // engine.
  void SetUp() override {
    InitBlockLayer();
    InitSubEngines();
    engine.SetMaxRAM(16);
    engine.SetTempStoreSize(0);
    engine.SetSqlEngine(&sql);
    engine.Activate();
    session.SetName("Session");
    session.SetServerEngine(&binding);
    db.SetName("DB");
    db.SetSession(&session);
    db.SetAliasPath("#clientquery");
    db.Open();
  }
  void TearDown() override {
    session.Close();
    engine.Deactivate();
    // Counted once the session is closed and the engine stopped, so a statement left behind by any
    // test of this fixture, failed ones included, shows up here.
    EXPECT_EQ(sql.StatementCount(), 0);
    DoneSubEngines();
    DoneBlockLayer();
  }
  void Exec(const std::string& text, TzrDataDictionary& dict, TzrQueryExecution& run) {
    zrQueryExecDirect(component, *db.EngineDatabase(), 60000, text, nullptr, false, dict, run);
  }
  // Returns an empty string when the statement succeeds, so the callers' find() then yields npos
  // and the test fails.
  std::string Failure(const std::string& text) {
    TzrDataDictionary dict;
    TzrQueryExecution run;
    try {
      Exec(text, dict, run);
    } catch (const EzrDatabaseError& e) {
      EXPECT_EQ(run.cursor, nullptr);
      return e.what();
    }
    return "";
  }

  // Members are destroyed in reverse order: the database and session go before the binding and
  // engine they use, and sql outlives the engine holding its address.
  TzrSqlEngine sql;
  TzrServerEngine engine;
  TzrServerEngineBinding binding{engine};
  TzrSession session;
  TzrDatabase db;
  Component component;
};

TEST_F(ClientQueryTest, StatementsAndQueriesThroughTheClient) {
  TzrDataDictionary dict;
  TzrQueryExecution run;
  Exec("CREATE TABLE TProperty (Id INTEGER, Name VARCHAR(20))", dict, run);
  EXPECT_EQ(run.cursor, nullptr);
  Exec("INSERT INTO TProperty VALUES (1, 'Mill'), (2, 'Wharf'), (3, 'Quay')", dict, run);
  EXPECT_EQ(run.result.rowsAffected, 3);
  Exec("DELETE FROM TProperty WHERE Id = 2", dict, run);
  EXPECT_EQ(run.result.rowsAffected, 1);
  // All three rows are read to find the one with Id = 2; the SELECT below then reads the two left.
  EXPECT_EQ(run.result.recordsRead, 3);

  Exec("SELECT * FROM TProperty ORDER BY Name", dict, run);
  ASSERT_NE(run.cursor, nullptr);
  ASSERT_EQ(dict.FieldCount(), 2);
  EXPECT_EQ(dict.Field(1)->name, "Name");
  EXPECT_EQ(run.result.recordsRead, 2);
  EXPECT_FALSE(run.result.live);
}

TEST_F(ClientQueryTest, FailuresByStage) {
  // The misspelt keyword stops at preparation, while the next statement is well formed and fails
  // only when its table is opened.
  EXPECT_NE(Failure("SELEKT * FROM TProperty").find("Query preparation failed"), std::string::npos);
  EXPECT_NE(Failure("SELECT * FROM Nowhere").find("Unable to open table: \"Nowhere\""), std::string::npos);
}

}  // namespace
