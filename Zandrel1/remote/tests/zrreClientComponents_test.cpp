// The client components on the in-process engine and on the remote engine
// through a server on 127.0.0.1: the same table work gives the same results.
#include <gtest/gtest.h>

#include "../../server/tests/support/zrsrTestSqlEngine.h"
#include "support/zrRemoteEngineKit.h"
#include "zrdbQuery.h"
#include "zrdbBackupController.h"
#include "zrdbServerBinding.h"
#include "zrdbSession.h"
#include "zrdbTable.h"

using namespace zrtest;

namespace {

// Param: true = remote.
class ClientComponents : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    InitBlockLayer();
    InitSubEngines();
    if (GetParam()) {
      server = std::make_unique<Server>(&sql);
      client = std::make_unique<Client>(server->transport.BoundPort());
      binding = std::make_unique<TzrServerEngineBinding>(client->engine);
    } else {
      local.SetMaxRAM(16);
      local.SetTempStoreSize(0);
      local.SetSqlEngine(&sql);
      local.Activate();
      ASSERT_EQ(local.AliasHandler()->Add("Prop", dir.path.string()), 0);
      binding = std::make_unique<TzrServerEngineBinding>(local);
    }
    session.SetName("Session");
    session.SetServerEngine(binding.get());
    session.SetUserName("alice");
    session.SetPassword("secret");
    db.SetName("DB");
    db.SetSession(&session);
    db.SetAliasName("Prop");
  }
  void TearDown() override {
    session.Close();
    client.reset();
    server.reset();
    if (local.IsStarted()) local.Deactivate();
    DoneSubEngines();
    DoneBlockLayer();
  }
  // Properties: ID (unique, primary), NAME, CITY; index CITY;NAME.
  void OpenProperties(TzrTable& t) {
    t.SetDatabase(&db);
    t.SetTableName("Props");
    t.FieldDefs.Add({"ID", ftInteger, 0, 0, true});
    t.FieldDefs.Add({"NAME", ftString, 20});
    t.FieldDefs.Add({"CITY", ftString, 20});
    t.IndexDefs.Add({"ById", "ID", "", "", ixPrimary | ixUnique});
    t.IndexDefs.Add({"ByCityName", "CITY;NAME", "", "", 0});
    t.CreateTable();
    t.Open();
    const struct {
      int64_t id;
      const char *name, *city;
    } rows[] = {{1, "Mill House", "Leeds"}, {2, "Corn Exchange", "York"}, {3, "Arcade", "Leeds"},
                {4, "Quay", "Hull"}};
    for (const auto& r : rows) {
      t.Append();
      t.FieldByName("ID").SetAsInteger(r.id);
      t.FieldByName("NAME").SetAsString(r.name);
      t.FieldByName("CITY").SetAsString(r.city);
      t.Post();
    }
  }
  static std::vector<int64_t> Ids(TDataSet& t) {
    std::vector<int64_t> out;
    for (t.First(); !t.Eof(); t.Next()) out.push_back(t.FieldByName("ID").AsInteger());
    return out;
  }

  zrtest::TestSqlEngine sql;
  TempDir dir;
  TzrServerEngine local;
  std::unique_ptr<Server> server;
  std::unique_ptr<Client> client;
  std::unique_ptr<TzrServerEngineBinding> binding;
  TzrSession session;
  TzrDatabase db;
};

TEST_P(ClientComponents, TableBrowsesEditsInsertsAndDeletes) {
  TzrTable t;
  t.SetName("Props");
  OpenProperties(t);
  EXPECT_EQ(Ids(t), (std::vector<int64_t>{1, 2, 3, 4}));  // primary index ById
  // By city, then name: Hull Quay, Leeds Arcade, Leeds Mill House, York Corn Exchange.
  t.SetIndexFieldNames("CITY;NAME");
  EXPECT_EQ(Ids(t), (std::vector<int64_t>{4, 3, 1, 2}));
  t.SetIndexName("");
  t.First();
  t.Edit();
  t.FieldByName("NAME").SetAsString("Mill House North");
  t.Post();
  t.Last();
  t.First();
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "Mill House North");
  t.Edit();
  t.FieldByName("ID").SetAsInteger(2);
  try {
    t.Post();
    ADD_FAILURE();
  } catch (const EzrDatabaseError& e) {
    EXPECT_EQ(e.ErrorCode(), zrecKeyViolation);
  }
  t.Cancel();
  t.Insert();
  t.FieldByName("ID").SetAsInteger(5);
  t.Post();
  EXPECT_EQ(t.GetRecordCount(), 5);
  t.First();
  t.Delete();
  EXPECT_EQ(Ids(t), (std::vector<int64_t>{2, 3, 4, 5}));
  t.Close();
}

// A text longer than its field is refused the same way through a server:
// the client is told the field and both lengths, and the server's table
// keeps what it held (read back by a second cursor).
TEST_P(ClientComponents, TextsThatDoNotFitTheirFieldAreRefused) {
  db.Open();
  TzrDataDictionary dict;
  dict.AddField("ID", "", zrtInt32, 0, 0, true);
  dict.AddField("NAME", "", zrtNullString, 20, 0, false);
  dict.AddField("KIND", "", zrtChar, 1, 0, false);
  db.CheckError(db.BuildTable(false, "Names", dict));
  TzrTable t;
  t.SetName("Names");
  t.SetDatabase(&db);
  t.SetTableName("Names");
  t.Open();
  t.AppendRecord({int64_t{1}, std::string("Mill House"), std::string("a")});
  const std::string name21(21, 'n');
  const struct {
    const char* field;
    std::string text;
    std::string refusal;
  } cases[] = {
      {"NAME", name21, "Field 'NAME': Source string data is too wide (21) for the target field (20)"},
      {"KIND", "ab", "Field 'KIND': Invalid char format (length must be exactly 1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    t.First();
    t.Edit();
    try {
      t.FieldByName(c.field).SetAsString(c.text);
      ADD_FAILURE() << "stored";
    } catch (const EzrDatabaseError& e) {
      EXPECT_EQ(e.ErrorText(), c.refusal);
    }
    t.Post();
    try {
      t.AppendRecord({int64_t{2}, c.field == std::string("NAME") ? TzrVariant(c.text) : TzrVariant(),
                      c.field == std::string("KIND") ? TzrVariant(c.text) : TzrVariant()});
      ADD_FAILURE() << "stored";
    } catch (const EzrDatabaseError& e) {
      EXPECT_EQ(e.ErrorText(), c.refusal);
    }
  }
  // Exactly twenty characters are stored whole.
  const std::string name20(20, 'n');
  t.AppendRecord({int64_t{3}, name20, std::string("c")});
  TzrTable reader;
  reader.SetName("Reader");
  reader.SetDatabase(&db);
  reader.SetTableName("Names");
  reader.Open();
  std::vector<std::string> rows;
  for (reader.First(); !reader.Eof(); reader.Next())
    rows.push_back(reader.FieldByName("ID").AsString() + "|" + reader.FieldByName("NAME").AsString() + "|" +
                   reader.FieldByName("KIND").AsString());
  EXPECT_EQ(rows, (std::vector<std::string>{"1|Mill House|a", "3|" + name20 + "|c"}));
}

// A filter text travels to the server; a filter event stays on the client
// (a callback cannot travel) and the remote cursor filters the rows itself.
TEST_P(ClientComponents, FilterTextsAndFilterEvents) {
  TzrTable t;
  t.SetName("Props");
  OpenProperties(t);
  t.SetFilterText("CITY = 'Leeds'");
  t.SetFiltered(true);
  EXPECT_EQ(Ids(t), (std::vector<int64_t>{1, 3}));
  t.SetOnFilterRecord([](TDataSet& d, bool& accept) { accept = d.FieldByName("ID").AsInteger() != 1; });
  EXPECT_EQ(Ids(t), (std::vector<int64_t>{3}));
  t.SetFilterText("");
  EXPECT_EQ(Ids(t), (std::vector<int64_t>{2, 3, 4}));
  EXPECT_EQ(t.GetRecordCount(), 3);
  t.SetFiltered(false);
  EXPECT_EQ(Ids(t), (std::vector<int64_t>{1, 2, 3, 4}));
  t.SetOnFilterRecord(nullptr);
  t.SetFilterText("CITY = 'Leeds'");
  EXPECT_TRUE(t.FindFirst());
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 1);
  EXPECT_TRUE(t.FindNext());
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 3);
  EXPECT_FALSE(t.FindNext());
  t.Close();
}

// Two sessions: the second one's edit of a record the first holds in its
// edit is refused with the record lock.
TEST_P(ClientComponents, TwoSessionsMeetTheRecordLock) {
  TzrTable t;
  t.SetName("Props");
  OpenProperties(t);
  t.First();
  t.Edit();  // pessimistic: holds the record lock

  TzrSession session2;
  session2.SetName("Session2");
  session2.SetServerEngine(binding.get());
  session2.SetUserName("alice");
  session2.SetPassword("secret");
  TzrDatabase db2;
  db2.SetName("DB2");
  db2.SetSession(&session2);
  db2.SetAliasName("Prop");
  db2.SetTimeout(0);  // gives up at once
  TzrTable u;
  u.SetName("Props2");
  u.SetDatabase(&db2);
  u.SetTableName("Props");
  u.Open();
  u.First();
  try {
    u.Edit();
    ADD_FAILURE();
  } catch (const EzrDatabaseError& e) {
    EXPECT_EQ(e.ErrorCode(), zrecRecordLockedByOther);
  }
  t.Cancel();
  u.Edit();
  u.FieldByName("NAME").SetAsString("Mill");
  u.Post();
  u.Close();
  session2.Close();
  t.Close();
  t.Open();
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "Mill");
  t.Close();
}

// Backup of the (remote or in-process) database into an in-process clone,
// and restore from it.
TEST_P(ClientComponents, BackupIntoAnInProcessCloneAndRestore) {
  {
    TzrTable t;
    t.SetName("Props");
    OpenProperties(t);
    t.Close();
  }
  TempDir cloneDir;
  TzrServerEngine cloneEngine;
  cloneEngine.SetMaxRAM(16);
  cloneEngine.SetTempStoreSize(0);
  cloneEngine.Activate();
  TzrServerEngineBinding cloneBinding(cloneEngine);
  TzrSession cloneSession;
  cloneSession.SetName("CloneSession");
  cloneSession.SetServerEngine(&cloneBinding);
  TzrDatabase clone;
  clone.SetName("Clone");
  clone.SetSession(&cloneSession);
  clone.SetAliasPath(cloneDir.path.string());

  TzrBackupController backup;
  backup.SetOriginalDatabase(&db);
  backup.SetCloneDatabase(&clone);
  backup.Backup();
  {
    TzrTable c;
    c.SetName("Copy");
    c.SetDatabase(&clone);
    c.SetTableName("Props");
    c.Open();
    EXPECT_EQ(Ids(c), (std::vector<int64_t>{1, 2, 3, 4}));
    c.Close();
  }
  {
    TzrTable t;
    t.SetName("Props");
    t.SetDatabase(&db);
    t.SetTableName("Props");
    t.Open();
    t.First();
    t.Delete();
    EXPECT_EQ(Ids(t), (std::vector<int64_t>{2, 3, 4}));
    t.Close();
  }
  backup.Restore();
  {
    TzrTable t;
    t.SetName("Props");
    t.SetDatabase(&db);
    t.SetTableName("Props");
    t.SetIndexName("ById");
    t.Open();
    EXPECT_EQ(Ids(t), (std::vector<int64_t>{1, 2, 3, 4}));
    t.Close();
  }
  cloneSession.Close();
  cloneEngine.Deactivate();
}

class QueryName final : public TzrComponent {
 public:
  const char* ClassName() const override { return "TzrQuery"; }
  const std::string& Name() const override { return m_name; }

 private:
  std::string m_name = "Q";
};

// OpenAll opens each closed table as its own Open does (its index, its
// first records), and leaves an open one as it stands; through the server
// the closed ones' cursors take one round trip together.
TEST_P(ClientComponents, OpenAllOpensEachTableAsItsOpenDoes) {
  TzrTable made;
  OpenProperties(made);
  made.Close();
  TzrTable byCity, byId, open;
  for (TzrTable* t : {&byCity, &byId, &open}) {
    t->SetDatabase(&db);
    t->SetTableName("Props");
  }
  byCity.SetIndexName("ByCityName");
  open.SetIndexName("ByCityName");
  open.Open();
  open.Next();
  const uint64_t before = TzrBasePooledTransport::ExchangesMade();
  TzrTable* tables[] = {&byCity, &byId, &open};
  TzrTable::OpenAll(tables);
  // By city, then name: Hull Quay, Leeds Arcade, Leeds Mill House, York
  // Corn Exchange.
  EXPECT_EQ(Ids(byCity), (std::vector<int64_t>{4, 3, 1, 2}));
  EXPECT_EQ(Ids(byId), (std::vector<int64_t>{1, 2, 3, 4}));
  EXPECT_EQ(TzrBasePooledTransport::ExchangesMade() - before, GetParam() ? 1u : 0u);
  // The open one stayed where it stood: on its second record (Leeds
  // Arcade).
  EXPECT_EQ(open.FieldByName("ID").AsInteger(), 3);
}

// Queries (run by the test SQL engine): rows affected, log lines, a
// parameter in the engine's form, and failures named by the stage reached.
// A field without an index of its own is searched through a filter: the
// remote handle of that filter must travel again for the search.
TEST_P(ClientComponents, LocateWithoutAnIndexSearchesThroughAFilter) {
  TzrTable t;
  OpenProperties(t);
  EXPECT_TRUE(t.Locate("NAME", {std::string("Quay")}, 0));
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 4);
  EXPECT_TRUE(t.Locate("NAME", {std::string("arcade")}, loCaseInsensitive));
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 3);
  EXPECT_FALSE(t.Locate("NAME", {std::string("Nowhere")}, 0));
  const std::vector<TzrVariant> city = t.Lookup("NAME", {std::string("Corn Exchange")}, "CITY");
  ASSERT_EQ(city.size(), 1u);
  EXPECT_EQ(std::get<std::string>(city[0]), "York");
}

TEST_P(ClientComponents, QueriesGiveTheSameResults) {
  db.Open();
  QueryName component;
  TzrDataDictionary dict;
  TzrQueryExecution run;
  zrQueryExecDirect(component, *db.EngineDatabase(), 60000, "UPDATE 7", nullptr, true, dict, run);
  EXPECT_EQ(run.cursor, nullptr);
  EXPECT_EQ(run.result.rowsAffected, 7);
  EXPECT_EQ(run.result.logLines, (std::vector<std::string>{"Updated 7 rows", "done"}));
  // 42 as a little-endian int32.
  const TzrSqlParamList params = {{"n", zrtInt32, {42, 0, 0, 0}}};
  zrQueryExecDirect(component, *db.EngineDatabase(), 60000, "UPDATE 0 ?", &params, false, dict, run);
  EXPECT_EQ(run.result.rowsAffected, 42);
  struct Case {
    const char* text;
    std::string message;
  } const cases[] = {
      {"SELEKT", "Zandrel: Q: Query preparation failed: \r\nSQL syntax error [no error code]"},
      {"FAIL EXECUTE", "Zandrel: Q: Query execution failed: \r\nExecution failed [no error code]"},
  };
  for (const Case& c : cases) {
    try {
      zrQueryExecDirect(component, *db.EngineDatabase(), 60000, c.text, nullptr, false, dict, run);
      ADD_FAILURE() << c.text;
    } catch (const EzrDatabaseError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(InProcessAndRemote, ClientComponents, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Remote" : "InProcess"; });

}  // namespace
