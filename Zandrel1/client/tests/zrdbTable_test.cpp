// Tables and datasets on the in-process server engine.
#include "zrdbTable.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <span>

#include "zrdbBlobStreams.h"
#include "zr1xFileHeader.h"
#include "zrdbServerBinding.h"
#include "zrdbTableDefs.h"
#include "zrsrSubEngine.h"
#include "zrsrTimeoutHandling.h"
#include "zrsrServerEngine.h"

namespace {

namespace fs = std::filesystem;

struct ValuerAuthenticator : TzrSessionAuthenticator {
  bool Authenticate(const std::string& user, const std::string& password) override {
    return user == "valuer" && password == "right";
  }
};

// Runs f and expects EzrDatabaseError with the code.
template <class F>
void ExpectCode(int32_t code, F f) {
  try {
    f();
    ADD_FAILURE() << "no error, expected " << code;
  } catch (const EzrDatabaseError& e) {
    EXPECT_EQ(e.ErrorCode(), code) << e.what();
  }
}

class Tables : public ::testing::Test {
 protected:
  void SetUp() override {
    InitBlockLayer();
    InitSubEngines();
    std::string tmpl = (std::filesystem::temp_directory_path() / "zrtbXXXXXX").string();
    dir = mkdtemp(tmpl.data());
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
  ValuerAuthenticator auth;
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
  ExpectCode(zrecInvalidTableName, [&] { nameless.CreateTable(); });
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

// --- On engine cursors --------------------------------------------------------------

TEST_F(Tables, BrowsesEditsAndKeepsTheEditOnAKeyViolation) {
  TzrTable t;
  t.SetName("Props");
  OpenProperties(t);
  EXPECT_EQ(Ids(t), (std::vector<int64_t>{1, 2, 3, 4}));  // primary index ById
  t.SetIndexName("ByName");                                // Arcade, Corn Exchange, Mill House, Quay
  EXPECT_EQ(Ids(t), (std::vector<int64_t>{3, 2, 1, 4}));
  t.SetIndexFieldNames("CITY;NAME");  // Hull Quay, Leeds Arcade, Leeds Mill House, York Corn Exchange
  EXPECT_EQ(Ids(t), (std::vector<int64_t>{4, 3, 1, 2}));
  EXPECT_THROW(t.SetIndexFieldNames("NOTE"), EDatabaseError);  // no index: stays where it was
  EXPECT_EQ(t.IndexFieldNames(), "CITY;NAME");
  EXPECT_EQ(Ids(t), (std::vector<int64_t>{4, 3, 1, 2}));
  ExpectCode(zrecIndexDoesNotExist, [&] { t.SetIndexName("Nope"); });
  t.SetIndexName("");  // the default index
  EXPECT_EQ(Ids(t), (std::vector<int64_t>{1, 2, 3, 4}));

  t.First();
  t.Edit();
  t.FieldByName("NAME").SetAsString("Mill House North");
  t.Post();
  t.Last();
  t.First();
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "Mill House North");

  // A key violation keeps the edit and the entered values.
  t.Edit();
  t.FieldByName("ID").SetAsInteger(2);
  ExpectCode(zrecKeyViolation, [&] { t.Post(); });
  EXPECT_EQ(t.State(), dsEdit);
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 2);
  t.Cancel();
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 1);

  t.Insert();
  t.FieldByName("ID").SetAsInteger(3);
  EXPECT_THROW(t.Post(), EzrDatabaseError);
  EXPECT_EQ(t.State(), dsInsert);
  t.FieldByName("ID").SetAsInteger(5);
  t.Post();
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 5);
  EXPECT_EQ(t.GetRecordCount(), 5);

  t.First();
  t.Delete();
  EXPECT_EQ(Ids(t), (std::vector<int64_t>{2, 3, 4, 5}));

  t.First();
  const TBookmark first = t.GetBookmark();
  t.Next();
  const TBookmark second = t.GetBookmark();
  EXPECT_LT(t.CompareBookmarks(first, second), 0);
  EXPECT_GT(t.CompareBookmarks(second, first), 0);
  EXPECT_EQ(t.CompareBookmarks(first, first), 0);
  t.GotoBookmark(first);
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 2);
  // An engine failure is raised, not answered as an order.
  TBookmark damaged = first;
  std::fill(damaged.begin(), damaged.end(), uint8_t{0xFF});
  ExpectCode(zrecBookmarksMismatch, [&] { t.CompareBookmarks(first, damaged); });
}

TEST_F(Tables, PassThroughsAndEmptying) {
  TzrTable t;
  t.SetName("Props");
  OpenProperties(t);
  t.WriteStream("USERDATA", {1, 2, 3});
  EXPECT_EQ(t.ReadStream("USERDATA"), (std::vector<uint8_t>{1, 2, 3}));
  const auto names = t.GetStreamNames();
  EXPECT_NE(std::find(names.begin(), names.end(), "USERDATA"), names.end());

  // Another table of the session goes to this one's record.
  TzrTable other;
  other.SetDatabase(&db);
  other.SetTableName("Props");
  other.Open();
  t.Last();
  other.GotoCurrent(t);
  EXPECT_EQ(other.FieldByName("ID").AsInteger(), 4);
  other.Close();

  t.EmptyTable();  // closes, empties and opens again
  EXPECT_TRUE(t.Active());
  EXPECT_TRUE(t.IsEmpty());
  EXPECT_EQ(t.GetRecordCount(), 0);
}

TEST_F(Tables, ADestroyedSessionClosesItsDatasets) {
  {
    TzrTable t;
    OpenProperties(t);
  }
  TzrDatabase db2;
  auto session2 = std::make_unique<TzrSession>();
  session2->SetServerEngine(&binding);
  session2->SetUserName("valuer");
  session2->SetPassword("right");
  db2.SetSession(session2.get());
  db2.SetAliasPath(dir);
  TzrTable t;
  t.SetDatabase(&db2);
  t.SetTableName("Props");
  t.Open();
  EXPECT_EQ(t.Session(), session2.get());
  session2.reset();
  EXPECT_FALSE(t.Active());
  EXPECT_EQ(t.Session(), nullptr);
  EXPECT_EQ(t.Database(), nullptr);
}

TEST_F(Tables, RangesAndASecondDelete) {
  TzrTable t;
  OpenProperties(t);
  t.SetIndexName("ByCityName");
  t.SetRange({std::string("Leeds")}, {std::string("Leeds")});
  EXPECT_EQ(Ids(t), (std::vector<int64_t>{3, 1}));  // Arcade, Mill House
  // An exclusive lower bound of (Leeds, Arcade) leaves Mill House.
  t.SetRangeStart();
  t.FieldByName("CITY").SetAsString("Leeds");
  t.FieldByName("NAME").SetAsString("Arcade");
  t.SetKeyExclusive(true);
  t.Post();
  EXPECT_THROW(t.FieldByName("NOTE").SetAsString("x"), EDatabaseError);  // browsing again
  t.ApplyRange();
  EXPECT_EQ(Ids(t), (std::vector<int64_t>{1}));
  t.CancelRange();
  EXPECT_EQ(Ids(t), (std::vector<int64_t>{4, 3, 1, 2}));
  // Only index fields take a key value.
  t.SetRangeEnd();
  try {
    t.FieldByName("ID").SetAsInteger(1);
    ADD_FAILURE();
  } catch (const EzrDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("Field 'ID' is not indexed and cannot be modified"), std::string::npos);
  }
  t.Cancel();

  // A record deleted by another dataset deletes again without an error.
  TzrTable other;
  other.SetDatabase(&db);
  other.SetTableName("Props");
  other.Open();
  t.First();  // Hull, Quay (ID 4)
  other.Last();
  other.Locate("ID", {int64_t{4}}, 0);
  other.Delete();
  t.Delete();
  EXPECT_EQ(Ids(t), (std::vector<int64_t>{3, 1, 2}));

  // Provider support: the order and key of the table, parameters as a range.
  EXPECT_EQ(t.PSGetDefaultOrder().name, "ByCityName");
  EXPECT_EQ(t.PSGetKeyFields(), (std::vector<std::string>{"ID"}));
  TParams params;
  params.CreateParam(ftString, "", ptInput).SetValue(std::string("York"));
  t.PSSetParams(params);
  EXPECT_EQ(Ids(t), (std::vector<int64_t>{2}));
  t.PSSetParams(TParams());
  EXPECT_EQ(Ids(t), (std::vector<int64_t>{3, 1, 2}));
}

TEST_F(Tables, LocatesThroughAnIndexOrTheFilterSearch) {
  TzrTable t;
  OpenProperties(t);
  ASSERT_EQ(engine.LiveCount(TzrServerObjectKind::Cursor), 1);
  // NAME has only a case-insensitive index: a case-sensitive search filters.
  EXPECT_TRUE(t.Locate("NAME", {std::string("Arcade")}, 0));
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 3);
  EXPECT_FALSE(t.Locate("NAME", {std::string("arcade")}, 0));
  EXPECT_EQ(engine.LiveCount(TzrServerObjectKind::Cursor), 1);  // no locate cursor
  // Ignoring case it searches the index through a locate cursor.
  EXPECT_TRUE(t.Locate("name", {std::string("ARCADE")}, loCaseInsensitive));
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 3);
  EXPECT_EQ(engine.LiveCount(TzrServerObjectKind::Cursor), 2);
  EXPECT_TRUE(t.Locate("NAME", {std::string("corn")}, loCaseInsensitive | loPartialKey));
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 2);
  EXPECT_TRUE(t.Locate("CITY;NAME", {std::string("Leeds"), std::string("Mill House")}, 0));
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 1);

  // Lookup through the current index, without moving.
  EXPECT_EQ(t.Lookup("ID", {int64_t{4}}, "NAME;CITY"),
            (std::vector<TzrVariant>{std::string("Quay"), std::string("Hull")}));
  EXPECT_TRUE(t.Lookup("ID", {int64_t{99}}, "NAME").empty());
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 1);
  // and through the filter search.
  EXPECT_EQ(t.Lookup("CITY", {std::string("York")}, "ID"), (std::vector<TzrVariant>{int64_t{2}}));
  t.Close();
  EXPECT_EQ(engine.LiveCount(TzrServerObjectKind::Cursor), 0);
}

TEST_F(Tables, LocateSearchesAgainWhenTheFoundRecordIsDeleted) {
  TzrTable t;
  OpenProperties(t);
  TzrTable other;
  other.SetDatabase(&db);
  other.SetTableName("Props");
  other.Open();
  // Another user deletes each record the search finds before it is read
  // (the lookup reads the found record's ID on t's engine cursor).
  int deleted = 0;
  t.TEST_OnLocateFound = [&] {
    const std::vector<TzrVariant> found = t.Lookup("CITY", {std::string("Leeds")}, "ID");
    ASSERT_EQ(found.size(), 1u);
    ASSERT_TRUE(other.Locate("ID", found, 0));
    other.Delete();
    ++deleted;
  };
  EXPECT_FALSE(t.Locate("CITY", {std::string("Leeds")}, 0));  // both Leeds records go
  EXPECT_EQ(deleted, 2);  // found, deleted, searched again: twice
}

TEST_F(Tables, FiltersTheirEventAndTheirTimeout) {
  TzrTable t;
  OpenProperties(t);
  t.SetFilterText("CITY = 'Leeds'");
  EXPECT_EQ(Ids(t), (std::vector<int64_t>{1, 2, 3, 4}));  // not Filtered yet
  t.SetFiltered(true);
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 1);
  EXPECT_EQ(Ids(t), (std::vector<int64_t>{1, 3}));
  t.SetOnFilterRecord([](TDataSet& d, bool& accept) { accept = d.FieldByName("ID").AsInteger() != 1; });
  EXPECT_EQ(Ids(t), (std::vector<int64_t>{3}));
  t.SetFilterText("");
  EXPECT_EQ(Ids(t), (std::vector<int64_t>{2, 3, 4}));
  t.SetFiltered(false);
  EXPECT_EQ(Ids(t), (std::vector<int64_t>{1, 2, 3, 4}));
  // A bad text keeps the old filter.
  EXPECT_THROW(t.SetFilterText("CITY = = 'x'"), EzrDatabaseError);
  EXPECT_EQ(t.Filter(), "");

  // Find* use the filters for the search only.
  t.SetOnFilterRecord(nullptr);
  t.SetFilterText("CITY = 'Leeds'");
  EXPECT_TRUE(t.FindFirst());
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 1);
  EXPECT_TRUE(t.FindNext());
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 3);
  EXPECT_FALSE(t.FindNext());
  EXPECT_EQ(Ids(t).size(), 4u);

  // The engine's clock moves only when the filter event says so: each record
  // the event rejects takes 100 ms, past the filter time-out of 1 ms.
  static uint64_t ticks;
  ticks = 1000000;
  zrSetTickSource([] { return ticks; });
  struct RestoreClock {
    ~RestoreClock() { zrSetTickSource(nullptr); }
  } restoreClock;
  t.SetTimeout(0);  // no operation deadline on this clock
  t.SetFilterText("");
  t.SetFilterTimeout(1);
  t.SetOnFilterRecord([](TDataSet& d, bool& accept) {
    accept = d.FieldByName("CITY").AsString() == "Hull";
    if (!accept) ticks += 100;
  });
  t.SetFiltered(true);
  EXPECT_EQ(Ids(t), (std::vector<int64_t>{4}));  // no handler: each timed-out scan resumes
  int asked = 0;
  t.OnServerFilterTimeout = [&](TzrDataset&, bool&) { ++asked; };
  EXPECT_EQ(Ids(t), (std::vector<int64_t>{4}));
  EXPECT_EQ(asked, 3);  // records 1, 2 and 3 fail
  t.OnServerFilterTimeout = [&](TzrDataset&, bool& cancel) { cancel = true; };
  ExpectCode(zrecFilterTimedOut, [&] { t.First(); });
}

TEST_F(Tables, DetailFollowsItsMaster) {
  TzrTable master;
  master.SetName("Master");
  OpenProperties(master);
  TzrTable leases;
  leases.SetName("Leases");
  leases.SetDatabase(&db);
  leases.SetTableName("Leases");
  leases.FieldDefs.Add({"LEASEID", ftInteger, 0, 0, true});
  leases.FieldDefs.Add({"PROPID", ftInteger});
  leases.FieldDefs.Add({"TENANT", ftString, 20});
  leases.IndexDefs.Add({"ById", "LEASEID", "", "", ixPrimary | ixUnique});
  leases.IndexDefs.Add({"ByProp", "PROPID;LEASEID", "", "", 0});
  // Persistent fields with a lookup of the property's name.
  leases.AddField("LEASEID", ftInteger);
  leases.AddField("PROPID", ftInteger);
  leases.AddField("TENANT", ftString, 20);
  TField& propName = leases.AddField("PROPNAME", ftString, 20, fkLookup);
  propName.LookupDataSet = &master;
  propName.KeyFields = "PROPID";
  propName.LookupKeyFields = "ID";
  propName.LookupResultField = "NAME";
  leases.CreateTable();
  leases.Open();
  const int rows[][2] = {{10, 1}, {11, 3}, {12, 1}, {13, 2}};
  for (auto [lease, prop] : rows) {
    leases.Append();
    leases.FieldByName("LEASEID").SetAsInteger(lease);
    leases.FieldByName("PROPID").SetAsInteger(prop);
    leases.Post();
  }
  auto leaseIds = [&] {
    std::vector<int64_t> out;
    for (leases.First(); !leases.Eof(); leases.Next()) out.push_back(leases.FieldByName("LEASEID").AsInteger());
    return out;
  };
  TDataSource src;
  src.Name = "PropsSource";
  src.SetDataSet(&master);
  leases.SetIndexFieldNames("PROPID");
  leases.SetMasterFields("ID");
  leases.SetMasterSource(&src);
  master.First();
  EXPECT_EQ(leaseIds(), (std::vector<int64_t>{10, 12}));
  EXPECT_EQ(propName.AsString(), "Mill House");
  master.Next();
  EXPECT_EQ(leaseIds(), (std::vector<int64_t>{13}));
  master.Next();
  EXPECT_EQ(leaseIds(), (std::vector<int64_t>{11}));
  master.Next();
  EXPECT_TRUE(leaseIds().empty());
  // A new detail record takes the master's key.
  leases.Append();
  EXPECT_EQ(leases.FieldByName("PROPID").AsInteger(), 4);
  leases.FieldByName("LEASEID").SetAsInteger(14);
  leases.Post();
  EXPECT_EQ(leaseIds(), (std::vector<int64_t>{14}));
  // Closing the master lifts the range.
  master.Close();
  EXPECT_EQ(leaseIds(), (std::vector<int64_t>{10, 12, 13, 11, 14}));  // all, in PROPID order
  // A master fed by its own detail is refused.
  TDataSource leaseSource;
  leaseSource.Name = "LeaseSource";
  leaseSource.SetDataSet(&leases);
  try {
    master.SetMasterSource(&leaseSource);
    ADD_FAILURE();
  } catch (const EzrDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("Circular data link with data source [LeaseSource]"), std::string::npos);
  }
}

TEST_F(Tables, OpensReadOnlyWhenTheDatabaseRefusesWriting) {
  {
    TzrTable t;
    OpenProperties(t);
  }
  session.Close();
  engine.Deactivate();
  TzrServerEngine readOnly;
  TzrServerEngineOptions o;
  o.Set(seoReadOnly);
  StartEngine(readOnly, o);
  TzrServerEngineBinding roBinding{readOnly};
  TzrSession roSession;
  roSession.SetServerEngine(&roBinding);
  roSession.SetUserName("valuer");
  roSession.SetPassword("right");
  TzrDatabase roDb;
  roDb.SetSession(&roSession);
  roDb.SetAliasPath(dir);
  TzrTable t;
  t.SetDatabase(&roDb);
  t.SetTableName("Props");
  EXPECT_FALSE(t.ReadOnly());
  t.Open();
  EXPECT_TRUE(t.ReadOnly());
  EXPECT_FALSE(t.CanModify());
  EXPECT_EQ(Ids(t), (std::vector<int64_t>{1, 2, 3, 4}));
  EXPECT_THROW(t.Edit(), EDatabaseError);
  t.Close();
  t.Open();  // read-only from the start now
  EXPECT_TRUE(t.ReadOnly());
  t.Close();
  roSession.Close();
  readOnly.Deactivate();
}

TEST_F(Tables, TwoSessionsMeetTheRecordLock) {
  TzrTable a;
  a.SetName("A");
  DefineProperties(a);
  a.FieldDefs.Clear();
  a.FieldDefs.Add({"ID", ftInteger, 0, 0, true});
  a.FieldDefs.Add({"NAME", ftString, 20});
  // A record revision field for the optimistic case (no dataset type makes one).
  TzrDataDictionary dict;
  zrBuildTableDictionary(a, {a.FieldDefs.begin(), a.FieldDefs.end()}, {{"ById", "ID", "", "", ixPrimary | ixUnique}},
                         4096, false, dict);
  dict.AddField("REV", "", zrtRecRev, 0, 0, false);
  db.Open();
  ASSERT_EQ(db.BuildTable(true, "Props", dict), 0);
  a.FieldDefs.Clear();
  a.Open();
  for (int64_t id : {1, 2}) {
    a.Append();
    a.FieldByName("ID").SetAsInteger(id);
    a.Post();
  }
  a.First();

  TzrSession session2;
  session2.SetServerEngine(&binding);
  session2.SetUserName("valuer");
  session2.SetPassword("right");
  TzrDatabase db2;
  db2.SetSession(&session2);
  db2.SetAliasPath(dir);
  TzrTable b;
  b.SetName("B");
  b.SetDatabase(&db2);
  b.SetTableName("Props");
  b.Open();

  // Pessimistic: the second editor fails at Edit. Its time-out of 5 ms on a
  // standing clock leaves no time to wait for the lock.
  static uint64_t ticks;
  ticks = 1000000;
  zrSetTickSource([] { return ticks; });
  struct RestoreClock {
    ~RestoreClock() { zrSetTickSource(nullptr); }
  } restoreClock;
  b.SetTimeout(5);
  a.Edit();
  ExpectCode(zrecRecordLockedByOther, [&] { b.Edit(); });
  EXPECT_EQ(b.State(), dsBrowse);
  a.Cancel();
  b.Edit();
  b.Cancel();

  // Optimistic: both edit; the second post fails, the record changed.
  a.SetOptions(dsoOptimisticLocks);
  b.SetOptions(dsoOptimisticLocks);
  a.Edit();
  b.Edit();
  a.FieldByName("NAME").SetAsString("first");
  a.Post();
  b.FieldByName("NAME").SetAsString("second");
  ExpectCode(zrecRecordChangedByOther, [&] { b.Post(); });
  EXPECT_EQ(b.State(), dsEdit);
  b.Cancel();
  EXPECT_EQ(b.FieldByName("NAME").AsString(), "first");
  // ... or it was deleted meanwhile.
  a.First();
  b.First();
  b.Edit();
  a.Delete();
  b.FieldByName("NAME").SetAsString("third");
  ExpectCode(zrecRecordDeletedByOther, [&] { b.Post(); });
  b.Cancel();
  EXPECT_EQ(Ids(b), (std::vector<int64_t>{2}));
  // Without a RecRev field optimistic editing is refused.
  TzrTable c;
  DefineProperties(c);
  c.SetTableName("Plain");
  c.CreateTable();
  c.Open();
  AddProperty(c, 1, "Mill House", "Leeds");
  c.SetOptions(dsoOptimisticLocks);
  try {
    c.Edit();
    ADD_FAILURE();
  } catch (const EzrDatabaseError& e) {
    EXPECT_EQ(e.ErrorCode(), zrecCapabilityNotSupported);
    EXPECT_EQ(e.ErrorText(), "A RecRev field is required for optimistic locking");
  }
  b.Close();
  session2.Close();
}

TEST_F(Tables, BlobStreamsDirectAndCached) {
  TzrTable t;
  OpenProperties(t);
  t.First();
  TField& note = t.FieldByName("NOTE");
  EXPECT_TRUE(note.IsNull());
  {
    auto s = t.CreateBlobStream(note, 0);
    char c;
    EXPECT_EQ(s->Read(&c, 1), 0);  // a null BLOB reads nothing
    EXPECT_EQ(s->Size(), 0);
  }
  try {
    t.CreateBlobStream(note, 1);  // browsing
    ADD_FAILURE();
  } catch (const EzrDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("NOTE: The BLOB stream is being opened for read/write access but the DataSet "
                                         "is not being edited"),
              std::string::npos);
  }

  // Direct streams: 1.2 MB written and read back in chunks of 512 KB.
  std::string big(1200000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
  t.SetOptions(0);
  t.Edit();
  {
    auto s = t.CreateBlobStream(note, 1);
    EXPECT_EQ(s->Write(nullptr, 0), 0);  // nothing written: no BLOB yet
    EXPECT_TRUE(note.IsNull());
    EXPECT_EQ(s->Write(big.data(), static_cast<int64_t>(big.size())), static_cast<int64_t>(big.size()));
  }
  t.Post();
  std::vector<int32_t> requests;
  TzrBlobStream::TEST_OnEngineRead = [&](int32_t n) { requests.push_back(n); };
  std::string back(big.size(), '\0');
  {
    auto s = t.CreateBlobStream(note, 0);
    EXPECT_EQ(s->Read(back.data(), static_cast<int64_t>(back.size())), static_cast<int64_t>(big.size()));
  }
  TzrBlobStream::TEST_OnEngineRead = nullptr;
  EXPECT_EQ(requests, (std::vector<int32_t>{524288, 524288, 151424}));  // 1,200,000 - 2 * 524,288
  EXPECT_TRUE(back == big);

  // Cached streams of one field share one cache; a kept one is disconnected by Post.
  t.SetOptions(dsoCacheBlobs | dsoNoNestedTransForCachedBlobs);
  t.Next();
  t.Edit();
  EXPECT_THROW(t.SetOptions(0), EzrDatabaseError);  // "DataSet in editing mode"
  auto writer = t.CreateBlobStream(note, 1);
  auto reader = t.CreateBlobStream(note, 0);
  writer->Write("lease notes", 11);
  EXPECT_EQ(reader->ReadAll(), "lease notes");
  writer.reset();
  t.Post();
  EXPECT_EQ(note.AsBytes(), "lease notes");
  try {
    reader->ReadAll();
    ADD_FAILURE();
  } catch (const EzrCachedBlobStreamException& e) {
    EXPECT_NE(std::string(e.what()).find("The stream has been disconnected"), std::string::npos);
  }

  // A failed post puts the BLOB numbers back and rolls the BLOB writes back.
  t.Insert();
  t.FieldByName("ID").SetAsInteger(3);  // taken
  note.SetAsBytes("orphan");
  EXPECT_THROW(t.Post(), EzrDatabaseError);
  EXPECT_TRUE(note.IsNull());
  EXPECT_FALSE(db.InTransaction());
  t.FieldByName("ID").SetAsInteger(9);
  t.Post();
  EXPECT_EQ(note.AsBytes(), "orphan");
}

TEST_F(Tables, BlockReadsWithAndWithoutBookmarks) {
  TzrTable t;
  OpenProperties(t);
  t.First();
  t.Edit();
  t.FieldByName("NOTE").SetAsBytes("first note");
  t.Post();
  std::vector<int64_t> ids;
  std::string note;
  TBookmark last;
  t.SetBlockReadSize(64);  // small batches: several fetches
  for (; !t.Eof(); t.Next()) {
    ids.push_back(t.FieldByName("ID").AsInteger());
    if (ids.size() == 1) note = t.FieldByName("NOTE").AsBytes();
    last = t.GetBookmark();
  }
  t.SetBlockReadSize(0);
  EXPECT_EQ(ids, (std::vector<int64_t>{1, 2, 3, 4}));
  EXPECT_EQ(note, "first note");
  t.GotoBookmark(last);
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 4);

  t.BlockReadOptions = gboBlobs;
  t.SetBlockReadSize(4096);
  ExpectCode(zrecCapabilityNotSupported, [&] { t.GetBookmark(); });
  EXPECT_THROW(t.CreateBlobStream(t.FieldByName("NOTE"), 2), EzrDatabaseError);
  t.SetBlockReadSize(0);
}

// ReadRecords reads in batches where a walk from First to Eof reads record
// by record: both must see the same records, fields and bookmarks, and
// leave the dataset on the same record with the same Bof and Eof.
TEST_F(Tables, ReadRecordsSeesWhatTheWalkSees) {
  TzrTable t;
  OpenProperties(t);
  struct Seen {
    std::vector<std::pair<int64_t, std::string>> rows;
    std::vector<TBookmark> bookmarks;
    int64_t currentId = -1;
    bool bof = false, eof = false;
    bool operator==(const Seen&) const = default;
  };
  auto read = [&](bool walk) {
    Seen s;
    const TDataSet::TRecordVisit visit = [&](std::span<const uint8_t> b) {
      s.rows.emplace_back(t.FieldByName("ID").AsInteger(), t.FieldByName("NAME").AsString());
      s.bookmarks.emplace_back(b.begin(), b.end());
    };
    if (walk)
      t.TDataSet::ReadRecords(visit);
    else
      t.ReadRecords(visit);
    s.currentId = t.IsEmpty() ? 0 : t.FieldByName("ID").AsInteger();
    s.bof = t.Bof();
    s.eof = t.Eof();
    return s;
  };
  auto ids = [](const Seen& s) {
    std::vector<int64_t> out;
    for (const auto& r : s.rows) out.push_back(r.first);
    return out;
  };
  struct Case {
    const char* name;
    std::function<void()> place;  // the order, range and current record
    std::vector<int64_t> expected;
  };
  std::vector<Case> cases = {
      {"stored order, on the second record", [&] { t.SetIndexName(""); t.First(); t.Next(); }, {1, 2, 3, 4}},
      {"by name, on the last record", [&] { t.SetIndexName("ByName"); t.Last(); }, {3, 2, 1, 4}},
      {"range, just opened", [&] {
         t.SetIndexName("ByCityName");
         t.SetRange({std::string("Leeds")}, {std::string("Leeds")});
       }, {3, 1}},
      {"empty range", [&] {
         t.SetIndexName("ByCityName");
         t.SetRange({std::string("Paris")}, {std::string("Paris")});
       }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.place();
    const Seen fast = read(false);
    c.place();
    const Seen walk = read(true);
    EXPECT_EQ(ids(fast), c.expected);
    EXPECT_TRUE(fast == walk);
    if (!fast.bookmarks.empty()) {
      t.GotoBookmark(fast.bookmarks.back());
      EXPECT_EQ(t.FieldByName("ID").AsInteger(), c.expected.back());
    }
    t.CancelRange();
  }
  // More records than one batch holds, and a record edited since the last
  // read: both read what is stored now.
  t.SetIndexName("ById");
  for (int id = 5; id <= 2000; ++id) AddProperty(t, id, "Site " + std::to_string(id), "Leeds");
  TzrTable other;
  other.SetDatabase(&db);
  other.SetTableName("Props");
  other.Open();
  other.Locate("ID", {int64_t{1500}}, 0);
  t.Locate("ID", {int64_t{1500}}, 0);
  other.Edit();
  other.FieldByName("NAME").SetAsString("Renamed");
  other.Post();
  const Seen fast = read(false);  // records handed over where they lie
  t.Locate("ID", {int64_t{1500}}, 0);
  const Seen walk = read(true);
  ASSERT_EQ(walk.rows.size(), 2000u);
  EXPECT_EQ(walk.rows[1499], std::make_pair(int64_t{1500}, std::string("Renamed")));
  EXPECT_EQ(walk.currentId, 1500);
  EXPECT_TRUE(fast == walk);
  // Read inside a transaction (each record into the cursor's buffer), and
  // through batches (a cursor whose reads an extender hears).
  db.StartTransaction(false);
  EXPECT_TRUE(read(false) == walk);
  db.Rollback();
  struct Listener final : TzrServerObjectExtender {
    int32_t Notify(TzrNotifyAction, bool, std::span<const TzrNotifyArg>) override { return 0; }
  };
  auto* cursor = dynamic_cast<TzrExtendableServerObject*>(t.EngineCursor());
  ASSERT_NE(cursor, nullptr);
  cursor->AttachExtender(std::make_unique<Listener>());
  EXPECT_TRUE(read(false) == walk);
  // A visitor's error stops the read and passes; the dataset can go on.
  EXPECT_THROW(t.ReadRecords([](std::span<const uint8_t>) { throw std::runtime_error("visitor"); }),
               std::runtime_error);
  EXPECT_TRUE(read(false) == walk);
}

// A text longer than its field is refused with the field's name and both
// lengths, never cut, through every setter (text, number, a wide text handed
// over as it is) and in insert and edit state alike: the record keeps what it
// held. Texts that fit (exactly, empty, one character) are stored whole.
TEST_F(Tables, TextsThatDoNotFitTheirFieldAreRefusedNeverCut) {
  TzrTable t;
  t.SetName("Texts");
  t.SetDatabase(&db);
  t.SetTableName("Texts");
  db.Open();
  TzrDataDictionary dict;
  zrBuildTableDictionary(t, {{"ID", ftInteger}}, {{"ById", "ID", "", "", ixPrimary | ixUnique}}, 4096, false, dict);
  dict.AddField("S", "", zrtShortString, 10, 0, false);
  dict.AddField("N", "", zrtNullString, 10, 0, false);
  dict.AddField("W", "", zrtWideString, 10, 0, false);
  dict.AddField("C", "", zrtChar, 1, 0, false);
  db.CheckError(db.BuildTable(false, "Texts", dict));
  t.Open();
  t.AppendRecord({int64_t{1}, std::string("before"), std::string("before"), std::string("before"), std::string("b")});
  auto stored = [&t](const char* field) {
    t.Close();
    t.Open();
    t.First();
    return t.FieldByName(field).AsString();
  };
  const std::string tooWide = "Source string data is too wide (11) for the target field (10)";
  const struct {
    const char* field;
    TzrVariant value;
    std::string refusal;  // empty: stored whole
  } cases[] = {
      {"S", std::string("abcdefghij"), ""},
      {"S", std::string("abcdefghijk"), "Field 'S': " + tooWide},
      {"S", std::string(), ""},
      {"N", std::string("0123456789"), ""},
      {"N", std::string("0123456789+"), "Field 'N': " + tooWide},
      {"N", int64_t{12345678901}, "Field 'N': " + tooWide},
      {"W", std::string("\xe9t\xe9 caf\xe9s!"), ""},
      {"W", std::string("\xe9t\xe9 caf\xe9s!!"), "Field 'W': " + tooWide},
      {"C", std::string("z"), ""},
      {"C", std::string(), ""},
      {"C", std::string("ab"), "Field 'C': Invalid char format (length must be exactly 1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " <- " + zrVariantToString(c.value));
    const std::string before = stored(c.field);
    t.Edit();
    if (c.refusal.empty()) {
      t.FieldByName(c.field).SetValue(c.value);
      t.Post();
      EXPECT_EQ(stored(c.field), zrVariantToString(c.value));
      continue;
    }
    try {
      t.FieldByName(c.field).SetValue(c.value);
      ADD_FAILURE() << "stored";
    } catch (const EzrDatabaseError& e) {
      EXPECT_EQ(e.ErrorText(), c.refusal);
      EXPECT_NE(std::string(e.what()).find("Texts: Field"), std::string::npos) << e.what();
    }
    // The record in the buffer is as it was, and so is the stored one.
    EXPECT_EQ(t.FieldByName(c.field).AsString(), before);
    t.Post();
    EXPECT_EQ(stored(c.field), before);
  }
  // A wide text handed to the field as it is.
  t.Edit();
  const std::u16string wide(11, u'w');
  EXPECT_THROW(t.FieldByName("W").SetData(&wide), EzrDatabaseError);
  t.Cancel();
  // In insert state: the refused record is not stored at all.
  EXPECT_THROW(t.AppendRecord({int64_t{2}, std::string("fits"), std::string("0123456789+")}), EzrDatabaseError);
  EXPECT_EQ(Ids(t), std::vector<int64_t>{1});
}

}  // namespace
