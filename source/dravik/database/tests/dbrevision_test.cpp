// Revisions of properties: creating a property, saving as a new property,
// new revisions with and without making them active, overwriting,
// revaluing, deleting (the active one, another one, the last one), the
// numbering after deletes and after the counters' repair, and the rights of
// a user with save and delete priority 2. Expected rows are worked out by
// hand from the rules: a new revision takes the property's Revision + 1;
// a delete never lowers Revision; deleting the active revision makes the
// highest remaining one active; the last delete removes the property.

#include <sys/stat.h>

#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <cmath>

#include "../../../Kelvo/tests/ValFiles.h"
#include "DBCheckDat.h"
#include "RevisionFixture.h"
#include "zrllFailOnceIO.h"

namespace {

using dbtest::Counters;
using dbtest::DumpRevisionTables;
using dbtest::FilesIn;
using dbtest::RevisionNumbers;

class RevisionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    c.OpenNew();
    Login("ANN", 1, 1);
  }
  TMainData& d() { return *c.data; }
  void Login(const char* user, int save, int del, bool admin = false) {
    d().UserName = user;
    d().SavePriority = save;
    d().DeletePriority = del;
    d().Admin = admin;
  }
  // The shop as a new property; answers its property ID.
  int SaveShop(const QString& name = "Shop Parade", int priority = 3, int* valuationID = nullptr) {
    TKelvo k;
    MakeShopValuation(k);
    int p = 0, v = 0;
    EXPECT_TRUE(d().SaveAsNewProperty(name, QString(), false, k, priority, &v, &p));
    if (valuationID) *valuationID = v;
    return p;
  }
  // A new revision of the shop; answers its valuation ID.
  int NewRevision(int propertyID, bool makeActive, int priority = 3) {
    TKelvo k;
    MakeShopValuation(k);
    int v = 0;
    EXPECT_TRUE(d().SaveNewRevision(propertyID, &v, k, makeActive, priority));
    return v;
  }
  int IDOfRevision(int propertyID, int revision) {
    for (const dbtest::Revision& r : dbtest::Revisions(d(), propertyID))
      if (r.revision == revision) return r.id;
    ADD_FAILURE() << "no revision " << revision;
    return 0;
  }
  void Delete(int propertyID, int revision) {
    EXPECT_FALSE(d().DeleteRevision(IDOfRevision(propertyID, revision)));
  }
  bool NoTransaction() { return !d().Database().InTransaction(); }

  dbtest::Connection c;
  ScriptedPrompter prompt;
};

TEST_F(RevisionTest, CreatePropertyStoresRevisionZeroOfTheTemplateWithoutResults) {
  int p = 0, v = 0;
  ASSERT_TRUE(d().CreateProperty("  Mill Lane ", " ML/1 ", &p, &v, 2));
  EXPECT_EQ(Counters(d(), p), std::make_pair(0, 0));
  TzrTable& props = d().PropertyData().Table;
  EXPECT_EQ(db::Text(props, "Name"), "Mill Lane");
  EXPECT_EQ(db::Text(props, "Number"), "ML/1");
  EXPECT_EQ(dbtest::Revisions(d(), p), (std::vector<dbtest::Revision>{{v, p, 0, 2, "ANN", 1}}));
  TzrTable& t = d().ValuationData().Table;
  ASSERT_TRUE(t.Locate("ID", {int64_t(v)}, 0));
  EXPECT_EQ(db::FromDays(db::DateTime(t.FieldByName("ModifiedDate"))),
            QDateTime(QDate(2026, 3, 10), QTime(0, 0)));
  for (const char* column :
       {"Gross", "Net", "RoundedNet", "EquivalentYield", "GrossInitialYield", "GrossRevYield",
        "NPV", "IRR", "TotalInitNetIncome", "TotalRevNetIncome", "TotalCurrent", "TotalERV"})
    EXPECT_TRUE(t.FieldByName(column).IsNull()) << column;

  // The stored file is the template's valuation with the name and number,
  // and its valuation date is the row's.
  TKelvo k;
  ASSERT_TRUE(d().LoadRevision(v, k));
  EXPECT_EQ(dbtest::RecordField(k, "Name"), "Mill Lane");
  EXPECT_EQ(dbtest::RecordField(k, "Number"), "ML/1");
  k.PropertyTable()->First();
  EXPECT_EQ(TKelvo::PDateToDateTime(k.PropertyTable()->FieldByName("ValuationDate")->AsInteger()),
            db::FromDays(db::DateTime(t.FieldByName("ValuationDate"))).date());
  EXPECT_TRUE(prompt.messages.empty());
  EXPECT_TRUE(FilesIn(c.TempFolder()).isEmpty());
}

// Names and numbers are refused as they are taken, with nothing stored.
TEST_F(RevisionTest, CreateAndSaveAsRefuseAnEmptyOrTakenNameOrNumber) {
  int p = 0, v = 0;
  ASSERT_TRUE(d().CreateProperty("Mill Lane", "ML1", &p, &v, 3));
  ASSERT_TRUE(d().CreateProperty("Dock Road", "", &p, &v, 3));  // no number: never taken
  struct Case {
    const char* name;
    const char* number;
    const char* message;
  } cases[] = {
      {"   ", "X1", "No name specified."},
      {"Mill Lane", "", "Property already exists with name specified."},
      {" Mill Lane", "Z9", "Property already exists with name specified."},  // trimmed first
      {"Mill lane 2", "ML1", "Property already exists with number specified."},
  };
  for (const Case& x : cases) {
    SCOPED_TRACE(x.name);
    for (bool saveAs : {false, true}) {
      const QStringList before = DumpRevisionTables(d());
      prompt.messages.clear();
      int p2 = -1, v2 = -1;
      TKelvo k;
      MakeShopValuation(k);
      EXPECT_FALSE(saveAs ? d().SaveAsNewProperty(x.name, x.number, false, k, 3, &v2, &p2)
                          : d().CreateProperty(x.name, x.number, &p2, &v2, 3));
      EXPECT_EQ(prompt.MessageTexts(), QStringList{x.message});
      EXPECT_EQ(prompt.messages[0].kind, MsgKind::Warning);
      EXPECT_EQ(DumpRevisionTables(d()), before);
      EXPECT_TRUE(NoTransaction());
    }
  }
  // A second property without a number is no clash.
  EXPECT_TRUE(d().CreateProperty("Quay Side", "", &p, &v, 3));
}

// Save as new property: revision 0 with the results (the shop by hand:
// 60,000 a year at 6% is worth 60,000 / 0.06 = 1,000,000 with no purchase
// costs; both yields 60,000 / 1,000,000 = 6%; the DCF's NPV and IRR of the
// yearly flows), active revision 0, the address copied only when asked, and
// the stored bytes those of the engine's own file.
TEST_F(RevisionTest, SaveAsNewPropertyStoresTheResultsAndTheEnginesFile) {
  TKelvo k;
  MakeShopValuation(k);
  SetPropertyFields(k,
                    {{"Address1", "1 High Street"}, {"Postcode", "AB1 2CD"}, {"Sector", "Retail"}});
  int p = 0, v = 0;
  ASSERT_TRUE(d().SaveAsNewProperty("The Parade", "P1", true, k, 2, &v, &p));
  EXPECT_EQ(Counters(d(), p), std::make_pair(0, 0));
  TzrTable& props = d().PropertyData().Table;
  EXPECT_EQ(db::Text(props, "Address1"), "1 High Street");
  EXPECT_EQ(db::Text(props, "Postcode"), "AB1 2CD");
  EXPECT_EQ(db::Text(props, "Sector"), "Retail");
  EXPECT_EQ(dbtest::RecordField(k, "Name"), "The Parade");  // the valuation carries the name given

  TzrTable& t = d().ValuationData().Table;
  ASSERT_TRUE(t.Locate("ID", {int64_t(v)}, 0));
  EXPECT_EQ(db::FromDays(db::DateTime(t.FieldByName("ValuationDate"))).date(), QDate(2020, 1, 1));
  const double npv = YearlyPV(ShopFlows(1000000), 8);
  const double irr = YearlyIRR(ShopFlows(1000000));
  struct Expected {
    const char* column;
    double value, tolerance;
  } expected[] = {
      {"Gross", 1000000, 0.01},
      {"Net", 1000000, 0.01},
      {"RoundedNet", 1000000, 0.01},
      {"EquivalentYield", 6.0, 0.1},
      {"GrossInitialYield", 6.0, 1e-9},
      {"GrossRevYield", 6.0, 1e-9},
      {"NPV", npv, 0.01},
      {"IRR", irr, 0.0005},
      {"TotalInitNetIncome", 60000, 0.01},
      {"TotalRevNetIncome", 60000, 0.01},
      {"TotalCurrent", 60000, 0.01},
      {"TotalERV", 60000, 0.01},
  };
  for (const Expected& e : expected)
    EXPECT_NEAR(t.FieldByName(e.column).AsFloat(), e.value, e.tolerance) << e.column;

  const QString own = c.TempFolder() + "../own.val";
  ASSERT_TRUE(k.SaveToFile(own));
  QFile file(own);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(dbtest::StoredFile(d(), v), file.readAll());

  // Without copyAddress the row keeps no address.
  int p2 = 0, v2 = 0;
  ASSERT_TRUE(d().SaveAsNewProperty("Copy", "", false, k, 3, &v2, &p2));
  ASSERT_TRUE(props.Locate("ID", {int64_t(p2)}, 0));
  EXPECT_EQ(db::Text(props, "Address1"), "");
  EXPECT_EQ(db::Text(props, "Sector"), "");
  EXPECT_TRUE(prompt.messages.empty());
  EXPECT_TRUE(FilesIn(c.TempFolder()).isEmpty());
}

// With an office suite beside the shop (rent 40,000, rental value 50,000)
// the current and reversionary columns part: by hand the rents 100,000 and
// the rental values 110,000, no costs, and each gross yield that income
// over the gross value.
TEST_F(RevisionTest, ResultColumnsKeepCurrentAndReversionaryApart) {
  TKelvo k;
  MakeShopValuation(k);
  AddOfficeSuite(k);
  int p = 0, v = 0;
  ASSERT_TRUE(d().SaveAsNewProperty("Two Lets", "", false, k, 3, &v, &p));
  TzrTable& t = d().ValuationData().Table;
  ASSERT_TRUE(t.Locate("ID", {int64_t(v)}, 0));
  auto column = [&](const char* name) { return t.FieldByName(name).AsFloat(); };
  EXPECT_NEAR(column("TotalCurrent"), 100000, 0.01);
  EXPECT_NEAR(column("TotalERV"), 110000, 0.01);
  EXPECT_NEAR(column("TotalInitNetIncome"), 100000, 0.01);
  EXPECT_NEAR(column("TotalRevNetIncome"), 110000, 0.01);
  ASSERT_GT(column("Gross"), 0);
  EXPECT_NEAR(column("GrossInitialYield"), 100000 / column("Gross") * 100, 1e-6);
  EXPECT_NEAR(column("GrossRevYield"), 110000 / column("Gross") * 100, 1e-6);
}

// The life of one property, step by step, with the rows derived by hand.
TEST_F(RevisionTest, NumberingThroughSavesDeletesAndRepairs) {
  const int other = SaveShop("Other");
  const int p = SaveShop();
  EXPECT_EQ(RevisionNumbers(d(), p), (std::vector<int>{0}));
  EXPECT_EQ(Counters(d(), p), std::make_pair(0, 0));

  NewRevision(p, false);  // 0 + 1 = 1, active stays 0
  EXPECT_EQ(Counters(d(), p), std::make_pair(1, 0));
  NewRevision(p, true);  // 2, made active
  EXPECT_EQ(RevisionNumbers(d(), p), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(Counters(d(), p), std::make_pair(2, 2));

  Delete(p, 1);  // not the active one: no question, counters kept
  EXPECT_TRUE(prompt.questions.isEmpty());
  EXPECT_EQ(RevisionNumbers(d(), p), (std::vector<int>{0, 2}));
  EXPECT_EQ(Counters(d(), p), std::make_pair(2, 2));

  prompt.answers = {Answer::No};  // the active one: asked, No keeps it
  const QStringList before = DumpRevisionTables(d());
  Delete(p, 2);
  EXPECT_EQ(prompt.questions,
            QStringList{"This is the active revision.  Are you sure you want to delete?"});
  EXPECT_EQ(DumpRevisionTables(d()), before);
  prompt.answers = {Answer::Yes};
  Delete(p, 2);  // the highest remaining (0) becomes active, Revision stays 2
  EXPECT_EQ(RevisionNumbers(d(), p), (std::vector<int>{0}));
  EXPECT_EQ(Counters(d(), p), std::make_pair(2, 0));

  NewRevision(p, false);  // numbers are not given again: 3
  NewRevision(p, false);  // 4
  Delete(p, 4);
  EXPECT_EQ(RevisionNumbers(d(), p), (std::vector<int>{0, 3}));
  EXPECT_EQ(Counters(d(), p), std::make_pair(4, 0));

  // The repair: Revision := the highest stored (3), so the next is 4 again;
  // a property row without revisions gets 0.
  TzrTable& props = d().PropertyData().Table;
  props.Append();
  db::SetText(props.FieldByName("Name"), "Empty");
  props.FieldByName("Revision").SetAsInteger(7);
  props.Post();
  const int empty = int(props.FieldByName("ID").AsInteger());
  TCheckData check(d().Database());
  std::vector<int> events;
  check.OnStart = [&](int count) { events.push_back(-count); };
  check.OnProgress = [&](int done) { events.push_back(done); };
  check.CheckRevisions();
  EXPECT_EQ(events, (std::vector<int>{-3, 1, 2, 3}));
  EXPECT_EQ(Counters(d(), p), std::make_pair(3, 0));
  EXPECT_EQ(Counters(d(), other), std::make_pair(0, 0));
  EXPECT_EQ(Counters(d(), empty), std::make_pair(0, 0));
  EXPECT_FALSE(check.PropertyTable.Active());
  NewRevision(p, false);
  EXPECT_EQ(RevisionNumbers(d(), p), (std::vector<int>{0, 3, 4}));

  // ActiveRevision := Revision everywhere.
  events.clear();
  check.ResetActiveRevisions();
  EXPECT_EQ(events, (std::vector<int>{-3, 1, 2, 3}));
  EXPECT_EQ(Counters(d(), p), std::make_pair(4, 4));
  EXPECT_EQ(Counters(d(), other), std::make_pair(0, 0));

  // Deleting down to the last revision removes the property, blobs included.
  Delete(p, 3);
  prompt.answers = {Answer::Yes};
  Delete(p, 4);
  EXPECT_EQ(Counters(d(), p), std::make_pair(4, 0));
  prompt.answers = {Answer::Yes};
  Delete(p, 0);
  EXPECT_EQ(Counters(d(), p), std::make_pair(-1, -1));
  EXPECT_TRUE(dbtest::Revisions(d(), p).empty());
  EXPECT_EQ(d().ValuationData().BlobTable.GetRecordCount(), 1);  // Other's only
  EXPECT_EQ(Counters(d(), other), std::make_pair(0, 0));
  EXPECT_TRUE(prompt.messages.empty());
  EXPECT_TRUE(FilesIn(c.TempFolder()).isEmpty());
}

TEST_F(RevisionTest, CheckingAnEmptyDatabaseRaisesNoEvent) {
  TCheckData check(d().Database());
  int events = 0;
  check.OnStart = [&](int) { ++events; };
  check.OnProgress = [&](int) { ++events; };
  check.CheckRevisions();
  check.ResetActiveRevisions();
  EXPECT_EQ(events, 0);
}

// A user with save and delete priority 2 against revisions of every
// priority and author; each refusal shows its message and changes no row.
TEST_F(RevisionTest, RightsOfAPriorityTwoUser) {
  enum Op { New, Overwrite, Delete, Revalue };
  struct Case {
    const char* what;
    Op op;
    const char* author;   // of the stored revision
    int stored;           // its priority
    int priority;         // the one asked for (new and overwrite)
    const char* refusal;  // empty: allowed
  } cases[] = {
      {"new 1", New, "", 0, 1, "You can only save priority 2 or lower revisions."},
      {"new 2", New, "", 0, 2, ""},
      {"new 3", New, "", 0, 3, ""},
      {"overwrite own 3 as 2", Overwrite, "ANN", 3, 2, ""},
      {"overwrite own 3 as 1", Overwrite, "ANN", 3, 1,
       "You can only save priority 2 or lower revisions."},
      {"overwrite own 2 as 3", Overwrite, "ANN", 2, 3, ""},
      {"overwrite own 1", Overwrite, "ANN", 1, 3,
       "This is a priority 1 revision.  You can only save priority 2 or lower revisions."},
      {"overwrite authorless 3", Overwrite, "", 3, 3, ""},
      {"overwrite authorless 1", Overwrite, "", 1, 2,
       "This is a priority 1 revision.  You can only save priority 2 or lower revisions."},
      {"overwrite another's", Overwrite, "BOB", 3, 3,
       "You (ANN) cannot overwrite this revision, since it was created by BOB"},
      {"delete own 0", Delete, "ANN", 0, 0, ""},
      {"delete own 1", Delete, "ANN", 1, 0,
       "This is a priority 1 revision.  You can only delete priority 2 or lower revisions."},
      {"delete own 2", Delete, "ANN", 2, 0, ""},
      {"delete own 3", Delete, "ANN", 3, 0, ""},
      {"delete authorless 3", Delete, "", 3, 0, ""},
      {"delete authorless 1", Delete, "", 1, 0,
       "This is a priority 1 revision.  You can only delete priority 2 or lower revisions."},
      {"delete another's", Delete, "BOB", 3, 0,
       "You (ANN) cannot delete this revision, since it was created by BOB"},
      {"revalue", Revalue, "ANN", 3, 0, "This needs administrator rights."},
  };
  const int p = SaveShop();  // revision 0, the active one: the cases work on revision 1
  for (const Case& x : cases) {
    SCOPED_TRACE(x.what);
    Login(x.author, 0, 0);
    const int v = NewRevision(p, false, x.stored);
    Login("ANN", 2, 2);
    const QStringList before = DumpRevisionTables(d());
    prompt.messages.clear();
    TKelvo k;
    MakeShopValuation(k);
    int v2 = 0;
    bool ok = false;
    switch (x.op) {
      case New:
        ok = d().SaveNewRevision(p, &v2, k, false, x.priority);
        break;
      case Overwrite:
        ok = d().OverwriteRevision(p, v, k, false, x.priority);
        break;
      case Delete:
        ok = !d().DeleteRevision(v) && !d().ValuationData().Table.Locate("ID", {int64_t(v)}, 0);
        break;
      case Revalue:
        ok = d().RevalueRevision(v);
        break;
    }
    if (*x.refusal) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(prompt.MessageTexts(), QStringList{x.refusal});
      EXPECT_EQ(DumpRevisionTables(d()), before);
    } else {
      EXPECT_TRUE(ok);
      EXPECT_TRUE(prompt.messages.empty()) << prompt.MessageTexts().join('\n').toStdString();
      EXPECT_NE(DumpRevisionTables(d()), before);
      if (x.op == Overwrite) {
        TzrTable& t = d().ValuationData().Table;
        ASSERT_TRUE(t.Locate("ID", {int64_t(v)}, 0));
        EXPECT_EQ(t.FieldByName("Priority").AsInteger(), x.priority);
        EXPECT_EQ(db::Text(t, "User"), "ANN");  // the last saver
      }
    }
    EXPECT_TRUE(prompt.questions.isEmpty());
  }
}

// Overwrite keeps the revision's number and property, takes the new
// priority, date and author, makes it active when asked, stores the file
// with the property row's name, and recreates a missing blob row.
TEST_F(RevisionTest, OverwriteRewritesInPlace) {
  const int p = SaveShop();
  const int v = NewRevision(p, false);
  TzrTable& blobs = d().ValuationData().BlobTable;
  ASSERT_TRUE(blobs.Locate("ID", {int64_t(dbtest::Revisions(d(), p)[1].valuationDataID)}, 0));
  blobs.Delete();  // the blob row went missing

  c.now = QDateTime(QDate(2026, 4, 2), QTime(9, 30));
  TKelvo k;
  MakeShopValuation(k);
  SetPropertyFields(k, {{"Name", "Renamed"}, {"CapMethod", "0"}, {"SingleYield", "5"}});
  ASSERT_TRUE(d().OverwriteRevision(p, v, k, true, 2));
  const std::vector<dbtest::Revision> revs = dbtest::Revisions(d(), p);
  ASSERT_EQ(revs.size(), 2u);
  EXPECT_EQ(revs[1].revision, 1);
  EXPECT_EQ(revs[1].priority, 2);
  EXPECT_NE(revs[1].valuationDataID, 0);
  EXPECT_EQ(Counters(d(), p), std::make_pair(1, 1));
  TzrTable& t = d().ValuationData().Table;
  ASSERT_TRUE(t.Locate("ID", {int64_t(v)}, 0));
  EXPECT_EQ(db::FromDays(db::DateTime(t.FieldByName("ModifiedDate"))),
            QDateTime(QDate(2026, 4, 2), QTime(0, 0)));
  EXPECT_NEAR(t.FieldByName("Gross").AsFloat(), 1200000, 0.01);  // by hand: 60,000 / 0.05
  TKelvo back;
  ASSERT_TRUE(d().LoadRevision(v, back));
  EXPECT_EQ(dbtest::RecordField(back, "Name"), "Shop Parade");
  EXPECT_EQ(dbtest::RecordField(back, "SingleYield").toDouble(), 5.0);
  EXPECT_TRUE(prompt.messages.empty());
  EXPECT_TRUE(FilesIn(c.TempFolder()).isEmpty());
}

// A new revision's file carries the database's name, number and address.
TEST_F(RevisionTest, NewRevisionTakesThePropertyRowsDetails) {
  const int p = SaveShop();
  TzrTable& props = d().PropertyData().Table;
  ASSERT_TRUE(props.Locate("ID", {int64_t(p)}, 0));
  props.Edit();
  db::SetText(props.FieldByName("Number"), "SP-9");
  db::SetText(props.FieldByName("Address3"), "Leeds");
  props.Post();
  TKelvo k;
  MakeShopValuation(k);
  SetPropertyFields(k, {{"Name", "Elsewhere"}, {"Address3", "York"}});
  int v = 0;
  ASSERT_TRUE(d().SaveNewRevision(p, &v, k, false, 3));
  TKelvo back;
  const QString path = c.TempFolder() + "../stored.val";
  ASSERT_TRUE(kelvo::WriteFileAtomically(path, dbtest::StoredFile(d(), v)));
  ASSERT_TRUE(back.LoadFromFile(path));
  EXPECT_EQ(dbtest::RecordField(back, "Name"), "Shop Parade");
  EXPECT_EQ(dbtest::RecordField(back, "Number"), "SP-9");
  EXPECT_EQ(dbtest::RecordField(back, "Address3"), "Leeds");
}

// A row stored before with a number and a sector longer than a valuation
// holds (16 and 31 characters): a new revision and an overwrite store them
// cut, and each save names every value it cut.
TEST_F(RevisionTest, ASaveNamesEachValueTheValuationHoldsCut) {
  const int p = SaveShop();
  TzrTable& props = d().PropertyData().Table;
  ASSERT_TRUE(props.Locate("ID", {int64_t(p)}, 0));
  props.Edit();
  db::SetText(props.FieldByName("Number"), "NUM-0123456789-ABCD");
  db::SetText(props.FieldByName("Sector"), "Retail Warehousing and Out-of-Town Shopping Parks");
  props.Post();
  const QString told =
      "The valuation of property 'Shop Parade' is saved, but it holds fewer characters than the property's row: "
      "the Number \"NUM-0123456789-ABCD\" is cut to 15 characters (\"NUM-0123456789-\"); the Sector \"Retail "
      "Warehousing and Out-of-Town Shopp...\" is cut to 31 characters (\"Retail Warehousing and Out-of-T\").";
  const int v = NewRevision(p, false);
  EXPECT_EQ(prompt.MessageTexts(), QStringList{told});
  TKelvo k;
  MakeShopValuation(k);
  prompt.messages.clear();
  ASSERT_TRUE(d().OverwriteRevision(p, v, k, false, 3));
  EXPECT_EQ(prompt.MessageTexts(), QStringList{told});
  TKelvo back;
  const QString path = c.TempFolder() + "../stored.val";
  ASSERT_TRUE(kelvo::WriteFileAtomically(path, dbtest::StoredFile(d(), v)));
  ASSERT_TRUE(back.LoadFromFile(path));
  EXPECT_EQ(dbtest::RecordField(back, "Number"), "NUM-0123456789-");
  EXPECT_EQ(dbtest::RecordField(back, "Sector"), "Retail Warehousing and Out-of-T");
  // The row keeps what it holds.
  ASSERT_TRUE(props.Locate("ID", {int64_t(p)}, 0));
  EXPECT_EQ(db::Text(props, "Number"), "NUM-0123456789-ABCD");
}

TEST_F(RevisionTest, SaveByPropertyNameAsksBeforeMakingAProperty) {
  const int p = SaveShop();
  TKelvo k;
  MakeShopValuation(k);  // named "Shop Parade": a new revision, priority 3, not active
  int p2 = 0, v2 = 0;
  ASSERT_TRUE(d().SaveByPropertyName(&p2, &v2, k));
  EXPECT_EQ(p2, p);
  EXPECT_EQ(
      dbtest::Revisions(d(), p).back(),
      (dbtest::Revision{v2, p, 1, 3, "ANN", dbtest::Revisions(d(), p).back().valuationDataID}));
  EXPECT_EQ(Counters(d(), p), std::make_pair(1, 0));

  SetPropertyFields(k, {{"Name", "New Quay"}, {"Number", "NQ"}, {"Region", "North"}});
  const QStringList before = DumpRevisionTables(d());
  prompt.answers = {Answer::No};
  EXPECT_FALSE(d().SaveByPropertyName(&p2, &v2, k));
  EXPECT_EQ(prompt.questions, QStringList{"Property 'New Quay' not found.  Save as new property?"});
  EXPECT_EQ(DumpRevisionTables(d()), before);

  prompt.answers = {Answer::Yes};
  ASSERT_TRUE(d().SaveByPropertyName(&p2, &v2, k));
  EXPECT_NE(p2, p);
  EXPECT_EQ(Counters(d(), p2), std::make_pair(0, 0));
  TzrTable& props = d().PropertyData().Table;
  ASSERT_TRUE(props.Locate("ID", {int64_t(p2)}, 0));
  EXPECT_EQ(db::Text(props, "Number"), "NQ");
  EXPECT_EQ(db::Text(props, "Region"), "North");  // the address and classes copied
  EXPECT_EQ(dbtest::Revisions(d(), p2).front().priority, 3);
  EXPECT_TRUE(prompt.messages.empty());
}

// Revalue rewrites the results only; dates, priority, author and the stored
// file stay.
TEST_F(RevisionTest, RevalueRewritesOnlyTheResults) {
  int v = 0;
  const int p = SaveShop("Shop Parade", 2, &v);
  TzrTable& t = d().ValuationData().Table;
  ASSERT_TRUE(t.Locate("ID", {int64_t(v)}, 0));
  t.Edit();
  t.FieldByName("Gross").SetAsFloat(5);
  t.FieldByName("TotalERV").SetAsFloat(5);
  t.Post();
  const QByteArray file = dbtest::StoredFile(d(), v);
  c.now = c.now.addDays(3);
  Login("BOB", 3, 3, true);
  ASSERT_TRUE(d().RevalueRevision(v));
  ASSERT_TRUE(t.Locate("ID", {int64_t(v)}, 0));
  EXPECT_NEAR(t.FieldByName("Gross").AsFloat(), 1000000, 0.01);
  EXPECT_NEAR(t.FieldByName("TotalERV").AsFloat(), 60000, 0.01);
  EXPECT_EQ(db::FromDays(db::DateTime(t.FieldByName("ModifiedDate"))).date(), QDate(2026, 3, 10));
  EXPECT_EQ(
      dbtest::Revisions(d(), p).front(),
      (dbtest::Revision{v, p, 0, 2, "ANN", dbtest::Revisions(d(), p).front().valuationDataID}));
  EXPECT_EQ(dbtest::StoredFile(d(), v), file);
  EXPECT_TRUE(FilesIn(c.TempFolder()).isEmpty());

  EXPECT_FALSE(d().RevalueRevision(v + 100));
  EXPECT_EQ(prompt.MessageTexts(), QStringList{"Unable to locate valuation record."});
}

// A valuation whose DCF the engine refuses (150 years) has no NPV or IRR to
// store: each save and the revalue refuse it, naming the property and the
// reason, and the tables stay as they were.
TEST_F(RevisionTest, ARefusedDCFIsNeitherSavedNorRevalued) {
  int v = 0;
  const int p = SaveShop("Shop Parade", 3, &v);
  const QString reason =
      "the DCF period of 150 years 0 months is longer than the longest a DCF covers, 100 years 11 months.";
  const auto longTerm = [](TKelvo& k) {
    MakeShopValuation(k);
    SetPropertyFields(k, {{"DCFYears", "150"}, {"DCFMonths", "0"}});
  };
  const std::pair<QString, std::function<bool(TKelvo&)>> saves[] = {
      {"Property 'Long Lane' was not saved: ",
       [&](TKelvo& k) {
         int newP = 0, newV = 0;
         return d().SaveAsNewProperty("Long Lane", QString(), true, k, 3, &newV, &newP);
       }},
      {"Property 'Shop Parade' was not saved: ",
       [&](TKelvo& k) {
         int newV = 0;
         return d().SaveNewRevision(p, &newV, k, true, 3);
       }},
      {"Property 'Shop Parade' was not saved: ", [&](TKelvo& k) { return d().OverwriteRevision(p, v, k, true, 3); }},
  };
  const QStringList before = DumpRevisionTables(d());
  for (const auto& [message, save] : saves) {
    prompt.messages.clear();
    TKelvo k;
    longTerm(k);
    EXPECT_FALSE(save(k)) << message.toStdString();
    EXPECT_EQ(prompt.MessageTexts(), QStringList{message + reason});
    EXPECT_EQ(DumpRevisionTables(d()), before);
    EXPECT_TRUE(NoTransaction());
  }

  // A stored file with that term is not revalued either.
  QTemporaryDir dir;
  TKelvo k;
  longTerm(k);
  ASSERT_TRUE(k.SaveToFile(dir.filePath("long.val")));
  QFile f(dir.filePath("long.val"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  TzrTable& blobs = d().ValuationData().BlobTable;
  ASSERT_TRUE(blobs.Locate("ID", {int64_t(dbtest::Revisions(d(), p)[0].valuationDataID)}, 0));
  blobs.Edit();
  d().ValuationData().BlobTableData().SetAsBytes(std::string_view(bytes.constData(), size_t(bytes.size())));
  blobs.Post();
  const QStringList stored = DumpRevisionTables(d());
  prompt.messages.clear();
  Login("BOB", 3, 3, true);
  EXPECT_FALSE(d().RevalueRevision(v));
  EXPECT_EQ(prompt.MessageTexts(), QStringList{"Property 'Shop Parade' was not revalued: " + reason});
  EXPECT_EQ(DumpRevisionTables(d()), stored);
  EXPECT_TRUE(NoTransaction());
  EXPECT_TRUE(FilesIn(c.TempFolder()).isEmpty());
}

// A stored file cut short is not revalued: its results would be those of
// the part that loaded. The message names the property the user chose (as
// the browser lists it, not as its stored valuation is named) and where the
// file ends, and the tables stay. Kept as an older version wrote it, its
// last record shorter, it is whole and revalued.
TEST_F(RevisionTest, ARevisionCutShortIsNotRevaluedAnOlderOneIs) {
  int v = 0;
  const int p = SaveShop("Shop Parade", 3, &v);
  const QByteArray file = dbtest::StoredFile(d(), v);
  TzrTable& properties = d().PropertyData().Table;
  ASSERT_TRUE(properties.Locate("ID", {int64_t(p)}, 0));
  properties.Edit();
  db::SetText(properties.FieldByName("Name"), "Parade Shops");  // the stored valuation still says Shop Parade
  properties.Post();
  Login("BOB", 3, 3, true);
  TzrTable& t = d().ValuationData().Table;
  for (const bool cut : {true, false}) {
    SCOPED_TRACE(cut ? "cut" : "older");
    const QByteArray stored = cut ? valfiles::CutInside(file, 1) : valfiles::OlderLastChunk(file);
    TzrTable& blobs = d().ValuationData().BlobTable;
    ASSERT_TRUE(blobs.Locate("ID", {int64_t(dbtest::Revisions(d(), p)[0].valuationDataID)}, 0));
    blobs.Edit();
    d().ValuationData().BlobTableData().SetAsBytes(std::string_view(stored.constData(), size_t(stored.size())));
    blobs.Post();
    ASSERT_TRUE(t.Locate("ID", {int64_t(v)}, 0));
    t.Edit();
    t.FieldByName("Gross").SetAsFloat(5);
    t.Post();
    const QStringList before = DumpRevisionTables(d());
    prompt.messages.clear();
    EXPECT_EQ(d().RevalueRevision(v), !cut);
    if (cut) {
      EXPECT_EQ(prompt.MessageTexts(), QStringList{"Property 'Parade Shops' was not revalued: its stored valuation "
                                                   "is damaged: it ends inside a tenant record."});
      EXPECT_EQ(DumpRevisionTables(d()), before);
    } else {
      EXPECT_TRUE(prompt.messages.empty());
      ASSERT_TRUE(t.Locate("ID", {int64_t(v)}, 0));
      EXPECT_NEAR(t.FieldByName("Gross").AsFloat(), 1000000, 0.01);  // 60,000 / 0.06
    }
    EXPECT_TRUE(NoTransaction());
    EXPECT_TRUE(FilesIn(c.TempFolder()).isEmpty());
  }
}

// A default template cut short is refused: the new property is made from
// the built-in defaults, and the user told why. An older template, its
// last record shorter, is taken.
TEST_F(RevisionTest, ADefaultTemplateCutShortIsRefusedForTheBuiltInDefaults) {
  QTemporaryDir dir;
  TKelvo shop;
  MakeShopValuation(shop);
  ASSERT_TRUE(shop.SaveToFile(dir.filePath("shop.val")));
  const QString cut = dir.filePath("cut.val"), older = dir.filePath("older.val");
  ASSERT_TRUE(valfiles::WriteCutAndOlder(dir.filePath("shop.val"), cut, older));
  for (const QString& t : {cut, older}) {
    SCOPED_TRACE(t.toStdString());
    c.defaultTemplate = t;
    prompt.messages.clear();
    int p = 0, v = 0;
    ASSERT_TRUE(d().CreateProperty(QFileInfo(t).baseName(), QString(), &p, &v, 3));
    if (t == cut)
      EXPECT_EQ(prompt.MessageTexts(), QStringList{"The default template " + cut + " is damaged: it ends inside a "
                                                   "tenant record. The new property was made from the built-in "
                                                   "defaults."});
    else
      EXPECT_TRUE(prompt.messages.empty());
    TKelvo k;
    ASSERT_TRUE(d().LoadRevision(v, k));
    EXPECT_EQ(k.TenantTable()->RecordCount(), t == cut ? 0 : 1);
    EXPECT_EQ(k.CaptypeTable()->RecordCount(), t == cut ? 0 : 1);
  }
}

TEST_F(RevisionTest, MissingRowsAreReported) {
  const int p = SaveShop();
  const int v = IDOfRevision(p, 0);
  TKelvo k;
  MakeShopValuation(k);
  int out = 0;
  struct Case {
    std::function<bool()> run;
    const char* message;
  } cases[] = {
      {[&] { return d().SaveNewRevision(p + 9, &out, k, false, 3); },
       "Unable to find property record."},
      {[&] { return d().OverwriteRevision(p + 9, v, k, false, 3); },
       "Unable to find property record."},
      {[&] { return d().OverwriteRevision(p, v + 9, k, false, 3); },
       "Unable to find valuation record."},
      {[&] { return d().DeleteRevision(v + 9); }, "Unable to locate valuation record."},
      {[&] { return d().LoadRevision(v + 9, k); }, "Unable to find Valuation record."},
  };
  const QStringList before = DumpRevisionTables(d());
  for (const Case& x : cases) {
    SCOPED_TRACE(x.message);
    prompt.messages.clear();
    EXPECT_FALSE(x.run());
    EXPECT_EQ(prompt.MessageTexts(), QStringList{x.message});
  }
  EXPECT_EQ(DumpRevisionTables(d()), before);

  // A revision whose stored file does not load, then whose file row is gone.
  const int dataID = dbtest::Revisions(d(), p).front().valuationDataID;
  TzrTable& blobs = d().ValuationData().BlobTable;
  ASSERT_TRUE(blobs.Locate("ID", {int64_t(dataID)}, 0));
  blobs.Edit();
  d().ValuationData().BlobTableData().SetAsBytes(std::string("not a valuation file"));
  blobs.Post();
  prompt.messages.clear();
  EXPECT_FALSE(d().LoadRevision(v, k));
  ASSERT_TRUE(blobs.Locate("ID", {int64_t(dataID)}, 0));
  blobs.Delete();
  EXPECT_FALSE(d().LoadRevision(v, k));
  EXPECT_EQ(prompt.MessageTexts(),
            QStringList({"Unable to load valuation data", "Unable to find Valuation Data record."}));
  EXPECT_TRUE(FilesIn(c.TempFolder()).isEmpty());

  // A revision whose property row is gone.
  TzrTable& props = d().PropertyData().Table;
  ASSERT_TRUE(props.Locate("ID", {int64_t(p)}, 0));
  props.Delete();
  prompt.messages.clear();
  EXPECT_FALSE(d().DeleteRevision(v));
  EXPECT_FALSE(d().LoadRevision(v, k));
  EXPECT_EQ(prompt.MessageTexts(), QStringList({"Unable to locate property record.",
                                                "Unable to find property record."}));
}

// Every save whose valuation file cannot be written (the temporary file
// made read-only, so the engine's write is refused) rolls the whole save
// back, shows the file's name and leaves no temporary file.
TEST_F(RevisionTest, AFileThatCannotBeWrittenRollsTheSaveBack) {
  const int p = SaveShop();
  const int v = IDOfRevision(p, 0);
  QString failed;
  d().TEST_BeforeWrite = [&](const QString& temp) {
    failed = temp;
    ASSERT_EQ(chmod(QFile::encodeName(temp).constData(), 0400), 0);
  };
  TKelvo k;
  MakeShopValuation(k);
  int a = 0, b = 0;
  struct Case {
    const char* what;
    std::function<bool()> run;
  } cases[] = {
      {"create", [&] { return d().CreateProperty("New", "N1", &a, &b, 3); }},
      {"save as", [&] { return d().SaveAsNewProperty("New", "N1", true, k, 3, &a, &b); }},
      {"new revision", [&] { return d().SaveNewRevision(p, &a, k, true, 3); }},
      {"overwrite", [&] { return d().OverwriteRevision(p, v, k, true, 1); }},
  };
  const QStringList before = DumpRevisionTables(d());
  for (const Case& x : cases) {
    SCOPED_TRACE(x.what);
    prompt.messages.clear();
    failed.clear();
    EXPECT_FALSE(x.run());
    ASSERT_TRUE(failed.startsWith(c.TempFolder() + "val") && failed.endsWith(".tmp"))
        << failed.toStdString();
    EXPECT_EQ(prompt.MessageTexts(), QStringList{"Unable to save file " + failed});
    EXPECT_EQ(prompt.messages[0].kind, MsgKind::Error);
    EXPECT_EQ(DumpRevisionTables(d()), before);
    EXPECT_TRUE(NoTransaction());
    EXPECT_TRUE(FilesIn(c.TempFolder()).isEmpty());
  }
}

// A valuation's postcode holds up to 31 characters, the property row's 16;
// the save dialog's name and number are not limited, the row's hold 128.
// A save as a new property of a longer one is refused, naming the column
// and both lengths (it used to be cut): nothing is stored and no half row is
// left in the table for a later search to post. With texts that fit
// exactly the same save goes through whole. The message names the revision
// it would have been, the name cut for it when long.
TEST_F(RevisionTest, ATextLongerThanItsColumnRefusesTheSaveAsNewProperty) {
  SaveShop();
  const QString n129(129, 'n');
  const QString tooWide = "Source string data is too wide (%1) for the target field (%2)";
  const struct {
    QString name, number, postcode, message;
  } cases[] = {
      {n129, "LP1", "AB1 2CD",
       "Unable to save " + QString(40, 'n') + "... - Revision 0: Field 'Name': " + tooWide.arg(129).arg(128)},
      {"Long Postcode", n129, "AB1 2CD",
       "Unable to save Long Postcode - Revision 0: Field 'Number': " + tooWide.arg(129).arg(128)},
      {"Long Postcode", "LP1", "ABCDEFGHIJ 1234567XY",
       "Unable to save Long Postcode - Revision 0: Field 'Postcode': " + tooWide.arg(20).arg(16)},
  };
  TKelvo k;
  MakeShopValuation(k);
  SetPropertyFields(k, {{"Address1", "1 High Street"}});
  int p = 0, v = 0;
  for (const auto& x : cases) {
    SCOPED_TRACE(x.message.toStdString());
    const QByteArray postcode = x.postcode.toLatin1();
    SetPropertyFields(k, {{"Postcode", postcode.constData()}});
    const QStringList before = DumpRevisionTables(d());
    prompt.messages.clear();
    EXPECT_FALSE(d().SaveAsNewProperty(x.name, x.number, true, k, 3, &v, &p));
    EXPECT_EQ(prompt.MessageTexts(), QStringList{x.message});
    ASSERT_FALSE(prompt.messages.empty());
    EXPECT_EQ(prompt.messages[0].kind, MsgKind::Error);
    EXPECT_EQ(d().PropertyData().Table.State(), dsBrowse);
    EXPECT_TRUE(NoTransaction());
    EXPECT_EQ(DumpRevisionTables(d()), before);
    EXPECT_TRUE(FilesIn(c.TempFolder()).isEmpty());
  }

  prompt.messages.clear();
  const QStringList before = DumpRevisionTables(d());
  SetPropertyFields(k, {{"Postcode", "ABCDEFGHIJ 12345"}});
  ASSERT_TRUE(d().SaveAsNewProperty(QString(128, 'n'), "LP1", true, k, 3, &v, &p));
  TzrTable& props = d().PropertyData().Table;
  ASSERT_TRUE(props.Locate("ID", {int64_t(p)}, 0));
  EXPECT_EQ(db::Text(props, "Name"), QString(128, 'n'));
  EXPECT_EQ(db::Text(props, "Postcode"), "ABCDEFGHIJ 12345");
  EXPECT_EQ(db::Text(props, "Address1"), "1 High Street");
  EXPECT_EQ(DumpRevisionTables(d()).size(), before.size() + 3);  // a row in each table
  EXPECT_TRUE(prompt.messages.empty());
}

// An exception inside a save passes to the caller with the transaction
// rolled back and no temporary file left.
TEST_F(RevisionTest, AnExceptionInsideASaveLeavesNoTransactionNorTemporaryFile) {
  const int p = SaveShop();
  const int v = IDOfRevision(p, 0);
  TKelvo k;
  MakeShopValuation(k);
  int a = 0;
  const QStringList before = DumpRevisionTables(d());
  for (int hook = 0; hook < 2; ++hook) {
    SCOPED_TRACE(hook);
    d().TEST_RowHeld = nullptr;
    d().TEST_BeforeWrite = nullptr;
    if (hook == 0)
      d().TEST_RowHeld = [] { throw std::runtime_error("out of memory"); };
    else
      d().TEST_BeforeWrite = [](const QString&) { throw std::runtime_error("out of memory"); };
    EXPECT_THROW(d().SaveNewRevision(p, &a, k, true, 3), std::runtime_error);
    EXPECT_THROW(d().OverwriteRevision(p, v, k, true, 3), std::runtime_error);
    EXPECT_THROW(d().SaveAsNewProperty("New", "", false, k, 3, &a, &a), std::runtime_error);
    EXPECT_TRUE(NoTransaction());
    EXPECT_EQ(DumpRevisionTables(d()), before);
    EXPECT_TRUE(FilesIn(c.TempFolder()).isEmpty());
  }
  EXPECT_TRUE(prompt.messages.empty());
}

TEST_F(RevisionTest, TemporaryFilesAreNewPrivateFiles) {
  const QString a = d().MakeTempFileName(c.TempFolder());
  const QString b = d().MakeTempFileName(c.TempFolder().chopped(1));  // without the trailing '/'
  EXPECT_NE(a, b);
  for (const QString& name : {a, b}) {
    EXPECT_TRUE(QFileInfo(name).fileName().startsWith("val")) << name.toStdString();
    EXPECT_TRUE(name.endsWith(".tmp"));
    EXPECT_EQ(QFileInfo(name).size(), 0);
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(name).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  EXPECT_TRUE(d().MakeTempFileName(c.TempFolder() + "missing/").isEmpty());
}


// Stored files read one after another through one scratch file: each read
// gets exactly its own file whatever came before it (a longer file, one
// that did not load), and an empty or broken file loads nothing.
TEST_F(RevisionTest, OneScratchFileCarriesEachStoredFileInTurn) {
  const QString longName = "A shop parade with a much longer name than the other";
  auto dataOf = [&](int property) { return dbtest::Revisions(d(), property).front().valuationDataID; };
  const int longFile = dataOf(SaveShop(longName));
  const int shortFile = dataOf(SaveShop("B"));
  TzrTable& blobs = d().ValuationData().BlobTable;
  auto store = [&](const std::string& bytes) {
    blobs.Append();
    if (!bytes.empty()) d().ValuationData().BlobTableData().SetAsBytes(bytes);
    blobs.Post();
    return int(blobs.FieldByName("ID").AsInteger());
  };
  const int emptyFile = store(std::string());
  const int brokenFile = store("not a valuation file");
  // Records are of fixed length: the two names make files of one length, so
  // the second takes the first's place without the file's length changing.
  auto lengthOf = [&](int id) {
    EXPECT_TRUE(blobs.Locate("ID", {int64_t(id)}, 0));
    return d().ValuationData().BlobTableData().AsBytes().size();
  };
  ASSERT_EQ(lengthOf(longFile), lengthOf(shortFile));

  struct Step {
    int dataID;
    QString name;  // empty: does not load
  } steps[] = {{longFile, longName}, {shortFile, "B"},        {emptyFile, {}},
               {longFile, longName}, {brokenFile, {}},        {shortFile, "B"}};
  TStoredFileScratch scratch(d());
  for (const Step& s : steps) {
    SCOPED_TRACE(s.dataID);
    TKelvo k;
    const bool loaded = d().ReadStoredFile(s.dataID, k, &scratch);
    EXPECT_EQ(loaded, !s.name.isEmpty());
    if (loaded) {
      PDataSet* p = k.PropertyTable();
      p->First();
      EXPECT_EQ(TKelvo::FieldAsString(p->FieldByName("Name")), s.name);
    }
  }
  EXPECT_TRUE(prompt.messages.empty());
  EXPECT_TRUE(FilesIn(c.TempFolder()).isEmpty());
}

// A save that meets one failure of the disk -- creating its journal, or
// writing or syncing the properties' table file after it -- is refused
// saying a write failed, naming the file and the system's error (never
// that another process holds a file), stores nothing and leaves no journal; the failure gone, the next save stores,
// without reconnecting, and every save made before is there. So too when
// the failure lasts through the putting back of the save's commit (its
// journal then waits for the next save, which puts it back first).
TEST_F(RevisionTest, ASaveAfterAFailedWriteOfTheDiskStores) {
  using Call = TzrFailOnceIO::Call;
  QString folder;  // the database's
  for (QDirIterator it(c.ConfigFolder() + "..", QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
    const QString path = it.next();
    if (path.endsWith("/TProperty.zr1")) folder = QFileInfo(path).absolutePath();
  }
  ASSERT_FALSE(folder.isEmpty());
  auto journals = [&] { return QDir(folder).entryList({"*.z$1"}, QDir::Files); };
  struct Kind {
    Call call;
    const char* file;
    QString told;  // what the message names
  } kinds[] = {{Call::kOpen, "*.z$1", "File could not be created ["},
               {Call::kWrite, "TProperty.zr1", "Error when writing to file ["},
               {Call::kSync, "TProperty.zr1", "Error when flushing file ["}};
  int saved = 0, made = 0;
  for (const Kind& kind : kinds) {
    // How many such calls one save makes.
    TzrFailOnceIO dry(kind.call, kind.file, INT32_MAX);
    SetFileIO(&dry);
    int p = 0, v = 0;
    const bool stored = d().CreateProperty(QString("Alpha %1").arg(++made), QString(), &p, &v, 3);
    SetFileIO(nullptr);
    ASSERT_TRUE(stored);
    ++saved;
    ASSERT_GE(dry.Seen(), 1) << kind.file;
    // Calls failing in a row: the save's, and the put-back's too.
    for (int count : {1, 2}) {
      for (int k = 1; k <= dry.Seen(); ++k) {
        if (count == 2 && kind.call == Call::kOpen) break;  // no journal, nothing to put back
        SCOPED_TRACE(std::string(kind.file) + " call " + std::to_string(k) + ", " + std::to_string(count) +
                     " failing");
        const QString beta = QString("Beta %1").arg(++made), gamma = QString("Gamma %1").arg(made);
        TzrFailOnceIO io(kind.call, kind.file, k, count);
        SetFileIO(&io);
        prompt.messages.clear();
        EXPECT_FALSE(d().CreateProperty(beta, QString(), &p, &v, 3));
        SetFileIO(nullptr);
        EXPECT_TRUE(io.Failed());
        // By hand: the save's caption, then what failed, the file and the
        // system's error.
        ASSERT_EQ(prompt.MessageTexts().size(), 1);
        const QString told = prompt.MessageTexts()[0];
        EXPECT_TRUE(told.startsWith("Unable to save " + beta +
                                    " - Revision 0: Write failure: the change was not stored, as writing it to "
                                    "the disk failed (" + kind.told))
            << told.toStdString();
        EXPECT_TRUE(told.endsWith(QString(kind.call == Call::kOpen ? ".z$1" : "/TProperty.zr1") +
                                  ", error 5, Input/output error])"))
            << told.toStdString();
        EXPECT_EQ(journals().size(), count == 1 ? 0 : 1) << journals().join(' ').toStdString();
        EXPECT_TRUE(NoTransaction());
        // The failure has passed.
        prompt.messages.clear();
        EXPECT_TRUE(d().CreateProperty(gamma, QString(), &p, &v, 3));
        EXPECT_TRUE(prompt.messages.empty()) << prompt.MessageTexts().join('\n').toStdString();
        EXPECT_TRUE(journals().isEmpty()) << journals().join(' ').toStdString();
        ++saved;
        EXPECT_EQ(dbtest::Revisions(d(), p).size(), 1u);
        EXPECT_FALSE(d().PropertyData().Table.Locate("Name", {db::ToEngine(beta)}, 0));
      }
    }
  }
  // Every acknowledged save, each with its revision 0.
  TzrTable& props = d().PropertyData().Table;
  std::vector<int> ids;
  for (props.First(); !props.Eof(); props.Next()) {
    EXPECT_FALSE(db::Text(props, "Name").startsWith("Beta")) << db::Text(props, "Name").toStdString();
    ids.push_back(int(props.FieldByName("ID").AsInteger()));
  }
  EXPECT_EQ(int(ids.size()), saved);
  for (int id : ids) EXPECT_EQ(dbtest::Revisions(d(), id).size(), 1u) << id;
}

}  // namespace
