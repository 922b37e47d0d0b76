// Tables and datasets on the in-process server engine.
#include "zrdbTable.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "zrdbBlobStreams.h"
#include "zr1xFileHeader.h"
#include "zrdbServerBinding.h"
#include "zrsrSubEngine.h"
#include "zrsrServerEngine.h"

namespace {

namespace fs = std::filesystem;

struct Authenticator : TzrSessionAuthenticator {
  bool Authenticate(const std::string& user, const std::string& password) override {
    return user == "valuer" && password == "right";
  }
};

class Tables : public ::testing::Test {
 protected:
  void SetUp() override {
    InitBlockLayer();
    InitSubEngines();
    char tmpl[] = "/tmp/zrtbXXXXXX";
    dir = mkdtemp(tmpl);
    StartEngine(engine, TzrServerEngineOptions());
    session.SetName("Session");
    session.SetServerEngine(&binding);
    session.SetUserName("valuer");
    session.SetPassword("right");
    db.SetName("DB");
    db.SetSession(&session);
    db.SetAliasPath(dir);
  }
  void TearDown() override {
    session.Close();
    engine.Deactivate();
    fs::remove_all(dir);
    DoneSubEngines();
    DoneBlockLayer();
  }
  void StartEngine(TzrServerEngine& e, TzrServerEngineOptions o) {
    e.SetMaxRAM(16);
    e.SetTempStoreSize(0);
    o.Set(seoIsSecure);
    e.SetOptions(o);
    e.SetAuthenticator(&auth);
    e.Activate();
  }
  // Properties: ID (unique, primary), NAME (case-insensitive index), CITY;NAME, NOTE (memo).
  void DefineProperties(TzrTable& t) {
    t.SetDatabase(&db);
    t.SetTableName("Props");
    t.FieldDefs.Add({"ID", ftInteger, 0, 0, true});
    t.FieldDefs.Add({"NAME", ftString, 20});
    t.FieldDefs.Add({"CITY", ftString, 20});
    t.FieldDefs.Add({"NOTE", ftMemo});
    t.IndexDefs.Add({"ById", "ID", "", "", ixPrimary | ixUnique});
    t.IndexDefs.Add({"ByName", "NAME", "", "", ixCaseInsensitive});
    t.IndexDefs.Add({"ByCityName", "CITY;NAME", "", "", 0});
  }
  void AddProperty(TzrTable& t, int64_t id, const std::string& name, const std::string& city) {
    t.Append();
    t.FieldByName("ID").SetAsInteger(id);
    t.FieldByName("NAME").SetAsString(name);
    t.FieldByName("CITY").SetAsString(city);
    t.Post();
  }
  // Creates Props with four rows and leaves it open.
  void OpenProperties(TzrTable& t) {
    DefineProperties(t);
    t.CreateTable();
    t.Open();
    AddProperty(t, 1, "Mill House", "Leeds");
    AddProperty(t, 2, "Corn Exchange", "York");
    AddProperty(t, 3, "Arcade", "Leeds");
    AddProperty(t, 4, "Quay", "Hull");
  }
  static std::vector<int64_t> Ids(TDataSet& t) {
    std::vector<int64_t> out;
    for (t.First(); !t.Eof(); t.Next()) out.push_back(t.FieldByName("ID").AsInteger());
    return out;
  }

  std::string dir;
  Authenticator auth;
  TzrServerEngine engine;
  TzrServerEngineBinding binding{engine};
  TzrSession session;
  TzrDatabase db;
};

TEST_F(Tables, CreatesFromDefinitionsAndListsItsIndexes) {
  TzrTable t;
  t.SetName("Props");
  DefineProperties(t);
  t.IndexDefs.Add({"sequential ACCESS index", "NAME", "", "", 0});  // skipped in any case
  EXPECT_FALSE(t.Exists());
  t.CreateTable();
  EXPECT_TRUE(t.Exists());
  EXPECT_FALSE(t.CursorComponent().Active());  // up only for the call

  // A second component reads the indexes from the stored definition.
  TzrTable u;
  u.SetDatabase(&db);
  u.SetTableName("PROPS");
  u.UpdateIndexDefs();
  ASSERT_EQ(u.IndexDefs.Count(), 4);  // the sequential access index and three
  EXPECT_EQ(u.IndexDefs[0].name, "Sequential Access Index");
  EXPECT_EQ(u.IndexDefs[1].name, "ById");
  EXPECT_EQ(u.IndexDefs[1].options, ixPrimary | ixUnique);
  EXPECT_EQ(u.IndexDefs[2].caseInsFields, "NAME");
  EXPECT_EQ(u.IndexDefs[2].options, ixCaseInsensitive);
  EXPECT_EQ(u.IndexDefs[3].fields, "CITY;NAME");
  EXPECT_EQ(u.PSGetIndexDefs().size(), 3u);

  u.DeleteTable();
  EXPECT_FALSE(t.Exists());
  u.DeleteTable();  // a missing table is no error

  TzrTable nameless;
  nameless.SetDatabase(&db);
  try {
    nameless.CreateTable();
    ADD_FAILURE();
  } catch (const EzrDatabaseError& e) {
    EXPECT_EQ(e.ErrorCode(), zrecInvalidTableName);
  }
}

TEST_F(Tables, AnIndexOfSeventeenFieldsTakesSixteen) {
  TzrTable t;
  t.SetDatabase(&db);
  t.SetTableName("Wide");
  std::string all;
  for (int i = 1; i <= 17; ++i) {
    t.FieldDefs.Add({"F" + std::to_string(i), ftInteger});
    all += (i > 1 ? ";F" : "F") + std::to_string(i);
  }
  t.IndexDefs.Add({"All", all, "", "", 0});
  t.CreateTable();
  t.IndexDefs.Clear();
  t.IndexDefs.Updated = false;
  t.UpdateIndexDefs();
  ASSERT_EQ(t.IndexDefs.Count(), 2);
  EXPECT_EQ(t.IndexDefs[1].fields, all.substr(0, all.rfind(";F17")));
}

TEST_F(Tables, BindingAndEffectiveTimeouts) {
  TzrTable t;
  t.SetName("T");
  EXPECT_EQ(t.CursorComponent().Name(), "T_Cursor");
  t.SetDatabase(&db);
  EXPECT_EQ(t.Session(), &session);
  EXPECT_TRUE(t.AliasName().empty());
  // Inherited: dataset -1 -> database -1 -> session 0.
  session.SetTimeout(0);
  EXPECT_EQ(t.EffectiveTimeout(), 0u);
  db.SetTimeout(250);
  EXPECT_EQ(t.EffectiveTimeout(), 250u);
  t.SetTimeout(40);
  EXPECT_EQ(t.EffectiveTimeout(), 40u);
  // An alias drops the database but keeps the session.
  t.SetAliasName("  Work ");
  EXPECT_EQ(t.AliasName(), "Work");
  EXPECT_EQ(t.Database(), nullptr);
  EXPECT_EQ(t.Session(), &session);
  t.SetAliasName("WORK");  // other letter case: only the spelling
  EXPECT_EQ(t.AliasName(), "WORK");

  // Options: optimistic locks force cached BLOBs on and nested transactions off.
  t.SetOptions(dsoOptimisticLocks);
  EXPECT_EQ(t.Options(), dsoOptimisticLocks | dsoCacheBlobs);
  EXPECT_EQ(t.Version(), "1.0800 Linux");
}

TEST_F(Tables, WithoutADatabaseTheDatasetCannotOpen) {
  TzrTable t;
  t.SetName("Lonely");
  t.SetTableName("Props");
  try {
    t.Open();
    ADD_FAILURE();
  } catch (const EzrDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("Lonely: DataSet cannot open its database"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(t.Active());
  EXPECT_FALSE(t.CursorComponent().Active());
}

}  // namespace
