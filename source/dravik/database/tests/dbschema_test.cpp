// The application schema and the connection on the in-process engine: the
// schema made in order, the checks of an opened database, the version
// cases (with the upgrade from version 1), the lookup, property and user
// operations, and the rights checks.

#include <QFileInfo>
#include <stdexcept>

#include "DBTestSupport.h"
#include "Kelvo.h"

namespace {

using dbtest::Connection;

// Tests read what the program told or asked from prompt, which also holds the scripted answers. As
// a fixture member it is built before a test body makes its Connection and destroyed after it, so
// it outlives the Connection. Messages pile up during a test, so a loop that compares the first
// one must clear the list for each pass.
class SchemaTest : public ::testing::Test {
 protected:
  ScriptedPrompter prompt;
};

// Sorts without regard to case, so that comparisons don't depend on the order in which the engine
// lists its tables.
QStringList TableNames(TMainData& d) {
  QStringList out;
  for (const std::string& t : d.Database().GetTableNames()) out << db::FromEngine(t);
  out.sort(Qt::CaseInsensitive);
  return out;
}

// Counts by walking the table's own cursor, which is left behind the last row. A caller must
// Locate again before it reads fields, and the table must be open.
int Rows(TzrTable& t) {
  int n = 0;
  for (t.First(); !t.Eof(); t.Next()) ++n;
  return n;
}

TEST_F(SchemaTest, NewDatabaseGetsTheSchemaSignatureAdminAndVersionRow) {
  Connection c;
  ASSERT_TRUE(c.data->Connect());
  EXPECT_TRUE(c.data->ServerConnected);
  EXPECT_TRUE(c.data->DatabaseOpen);
  EXPECT_FALSE(c.data->DatabaseExists());  // an empty database is accepted
  EXPECT_TRUE(QFileInfo(c.ConfigFolder() + "data").isDir());
  c.data->CreateDatabase();
  EXPECT_EQ(TableNames(*c.data), QStringList({"TLookup", "TProperty", "TSystem", "TUser", "TUserGroup", "TValuation",
                                              "TValuationData", "TVersion"}));
  // At this point the version table exists but has no row, which reads as 0. OpenTables below runs
  // the check that stores 2.
  EXPECT_EQ(c.data->VersionData().StoredVersion(), 0);  // written by the first check
  ASSERT_TRUE(c.data->OpenTables());
  EXPECT_TRUE(c.data->TablesOpen);
  EXPECT_EQ(c.data->VersionData().StoredVersion(), 2);
  EXPECT_TRUE(c.data->IsOwnDatabase());

  TzrTable& system = c.data->SystemData().Table;
  system.Open();
  system.First();
  EXPECT_EQ(db::Text(system, "DatabaseName"), "KelvoTessivar");
  // The creation date is stored as a number of days. Converted back, it must equal the
  // connection's injected clock exactly, so the test doesn't depend on the real time.
  EXPECT_EQ(db::FromDays(db::DateTime(system.FieldByName("CreatedDate"))), c.now);

  // Creating again only tells; EnsureAdmin again repairs without duplicates.
  c.data->CreateDatabase();
  EXPECT_EQ(prompt.MessageTexts(), QStringList({"Database already exists."}));
  TzrTable& groups = c.data->UserData().UserGroupTable;
  ASSERT_TRUE(groups.Locate("Name", {std::string("Admin")}, 0));
  groups.Edit();
  // Takes the right away from the existing group so that EnsureAdmin has something to repair. The
  // row counts below then show that it changed the row in place and added no second group or user.
  groups.FieldByName("Admin").SetAsBoolean(false);
  groups.Post();
  c.data->UserData().EnsureAdmin();
  EXPECT_EQ(Rows(groups), 1);
  EXPECT_EQ(Rows(c.data->UserData().Table), 1);
  // Rows has moved the cursor to the end, so the group is located anew before its fields are read.
  ASSERT_TRUE(groups.Locate("Name", {std::string("Admin")}, 0));
  EXPECT_TRUE(groups.FieldByName("Admin").AsBoolean());
  EXPECT_EQ(groups.FieldByName("SavePriority").AsInteger(), 1);
  TzrTable& users = c.data->UserData().Table;
  ASSERT_TRUE(users.Locate("User", {std::string("ADMIN")}, 0));
  EXPECT_EQ(users.FieldByName("UserGroupID").AsInteger(), groups.FieldByName("ID").AsInteger());
  EXPECT_TRUE(db::Text(users, "PasswordHash").isEmpty());

  // The known alias is not added again on the next connect.
  c.data->Disconnect();
  EXPECT_FALSE(c.data->ServerConnected);
  EXPECT_FALSE(c.data->TablesOpen);
  ASSERT_TRUE(c.data->Connect());
  EXPECT_TRUE(c.data->DatabaseExists());
}

TEST_F(SchemaTest, OpenTablesOfAnEmptyDatabaseTellsItDoesNotExist) {
  Connection c;
  ASSERT_TRUE(c.data->Connect());
  // An empty database gets through Connect but not through OpenTables. Unlike a failed version
  // check, this does not request termination, so the program can go on and create the schema.
  EXPECT_FALSE(c.data->OpenTables());
  EXPECT_EQ(prompt.MessageTexts(), QStringList({"Database does not exist."}));
  EXPECT_FALSE(c.data->TerminateRequested);
}

TEST_F(SchemaTest, ForeignDatabasesAreRefusedAndTheAliasCleared) {
  // Covers both ways of being foreign: tables without a TSystem table, and a TSystem table whose
  // signature is another name.
  for (const bool withSystem : {false, true}) {
    Connection c;
    ASSERT_TRUE(c.data->Connect());
    if (withSystem) {
      c.data->SystemData().EnsureTable();
      c.data->SystemData().WriteSignature("SomethingElse");
      c.data->SystemData().Table.Close();
      // The second write must leave "SomethingElse" in place. If it replaced the row, OpenAlias
      // below would accept the database and the test would fail.
      c.data->SystemData().WriteSignature("KelvoTessivar");  // an existing row is never overwritten
      c.data->SystemData().Table.Close();
    } else {
      c.data->PropertyData().EnsureTable();
    }
    c.data->CloseDatabase();
    EXPECT_FALSE(c.data->OpenAlias("KelvoTessivar"));
    // value(0) yields an empty string when no message was shown, so a missing message fails the
    // comparison instead of reading outside the list.
    EXPECT_EQ(prompt.MessageTexts().value(0), "Not a Kelvo Tessivar database.");
    EXPECT_FALSE(c.data->DatabaseOpen);
    EXPECT_TRUE(c.data->Database().AliasName().empty());
    EXPECT_TRUE(c.data->ServerConnected);
    // The second pass also looks at the first message, so the one from this pass has to go.
    prompt.messages.clear();
  }
}

// The version check over stored versions, as the upgrade to version 2
// changed it (by hand: the program's schema version is 2).
TEST_F(SchemaTest, VersionCases) {
  // The highest stored version decides: rows 1 and 2 pass as version 2, while rows 2 and 3 are
  // refused as version 3. An empty message means that nothing may be shown.
  struct Case {
    std::vector<int> stored;
    std::deque<Answer> answers;
    bool passes;
    QString message;
  } cases[] = {
      {{}, {}, true, ""},
      {{2}, {}, true, ""},
      {{1, 2}, {}, true, ""},
      {{2, 3}, {}, false, "Kelvo Tessivar is out of date. Please upgrade to a newer version to use this database (3)."},
      {{0}, {}, false, "Database must be upgraded."},
      {{1}, {Answer::No}, false, "Database must be upgraded."},
  };
  for (const Case& k : cases) {
    Connection c;
    c.OpenNew();
    TVersionData& v = c.data->VersionData();
    v.Table.Open();
    // Removes the rows a new database already has, so that the check sees just the versions of
    // this case.
    v.Table.EmptyTable();
    for (int n : k.stored) {
      v.Table.Append();
      v.Table.FieldByName("Version").SetAsInteger(n);
      v.Table.Post();
    }
    v.Table.Close();
    prompt.messages.clear();
    prompt.answers = k.answers;
    EXPECT_EQ(v.CheckVersion([] { return true; }), k.passes) << k.message.toStdString();
    EXPECT_EQ(prompt.MessageTexts().value(0), k.message);
    // An answer left over would mean that the question was not asked. For stored version 1 this
    // proves that the refusal came from the scripted No.
    EXPECT_TRUE(prompt.answers.empty());
    if (k.stored.empty()) {
      // A version table without rows passes because the check itself writes the current version
      // into it.
      EXPECT_EQ(v.StoredVersion(), 2);
    }
    prompt.questions.clear();
  }
}

TEST_F(SchemaTest, FailedVersionCheckStopsOpenTablesAtOnce) {
  Connection c;
  c.OpenNew();
  c.data->CloseTables();
  TVersionData& v = c.data->VersionData();
  v.Table.Open();
  v.Table.Append();
  // 7 is above the program's schema version 2, so the check refuses the database even though the
  // older row is still there.
  v.Table.FieldByName("Version").SetAsInteger(7);
  v.Table.Post();
  v.Table.Close();
  EXPECT_FALSE(c.data->OpenTables());
  EXPECT_TRUE(c.data->TerminateRequested);
  EXPECT_FALSE(c.data->TablesOpen);
  EXPECT_FALSE(c.data->PropertyData().Table.Active());  // nothing opened after the failure
}

TEST_F(SchemaTest, LookupValuesAreTrimmedAndStoredOncePerList) {
  Connection c;
  c.OpenNew();
  TLookupData& l = c.data->LookupData();
  l.AddLookupValue("Sector", "  Retail  ");
  // A value of blanks is empty once trimmed and adds no row.
  l.AddLookupValue("Sector", "   ");
  l.AddLookupValue("Sector", "Retail");
  // Duplicates are judged within one list, so "Retail" may stand in Region as well as in Sector.
  l.AddLookupValue("Region", "Retail");
  const QString longValue(100, QLatin1Char('x'));  // beyond the 32 characters of version 1
  l.AddLookupValue("Sector", longValue);
  l.AddLookupValue("Sector", longValue);
  l.RefreshLists();
  QStringList sector;
  TzrQuery& q = *l.ListQuery("Sector");
  for (q.First(); !q.Eof(); q.Next()) sector << db::Text(q, "Value");
  EXPECT_EQ(sector, QStringList({"Retail", longValue}));
  EXPECT_EQ(l.ListQuery("Region")->GetRecordCount(), 1);
  EXPECT_EQ(l.ListQuery("Type")->Name(), "QType");
  // Six calls leave three rows: Retail and the long value in Sector, and Retail in Region.
  EXPECT_EQ(Rows(l.Table), 3);
}

// The nine lists read by one query hold what each list's own query reads,
// in its order (the collation's, not the bytes'); a row of no list, or of a
// name differing only in case, is in none; a value added later is there at
// the next read.
TEST_F(SchemaTest, AllListsReadAtOnceMatchTheirOwnQueries) {
  Connection c;
  c.OpenNew();
  TLookupData& l = c.data->LookupData();
  // The literal "\xc9" "cole" is split because a hex escape takes in every hex digit that follows,
  // and the c of "cole" is one. The text is Latin-1, so the value begins with a capital E acute.
  const struct {
    const char* list;
    const char* value;
  } rows[] = {{"Sector", "retail"}, {"Sector", "Office"}, {"Sector", "\xc9" "cole"}, {"Sector", "Industrial"},
              {"Region", "West"},   {"Region", "east"},   {"Type", "Freehold"},   {"sector", "Hidden"},
              {"Tenure", "Lease"},  {"SubSector", "a"},   {"SubSector", "B"},     {"Fund", "Pension"}};
  for (const auto& r : rows) l.AddLookupValue(QLatin1String(r.list), QString::fromLatin1(r.value));
  // Fills the values that ListValues returns. They are a snapshot: "North", added below, shows up
  // only after another call.
  l.ReadListValues();
  l.RefreshLists();
  for (const QString& list : TLookupData::ListNames()) {
    QStringList own;
    TzrQuery& q = *l.ListQuery(list);
    for (q.First(); !q.Eof(); q.Next()) own << db::Text(q, "Value");
    EXPECT_EQ(l.ListValues(list), own) << list.toStdString();
  }
  // The fixed sizes guard against both ways of reading being wrong alike, since two empty lists
  // would also compare equal. Four Sector values means that "Hidden", stored under "sector", is
  // left out.
  EXPECT_EQ(l.ListValues("Sector").size(), 4);
  EXPECT_EQ(l.ListValues("Region").size(), 2);
  EXPECT_TRUE(l.ListValues("Portfolio").isEmpty());
  EXPECT_TRUE(l.ListValues("Tenure").isEmpty());

  l.AddLookupValue("Region", "North");
  EXPECT_FALSE(l.ListValues("Region").contains("North"));
  l.ReadListValues();
  EXPECT_TRUE(l.ListValues("Region").contains("North"));
}

TEST_F(SchemaTest, ValueUsedByOtherPropertiesOnly) {
  Connection c;
  c.OpenNew();
  TPropertyData& p = c.data->PropertyData();
  int ids[2] = {};
  int k = 0;
  for (const char* name : {"Mill House", "Quay"}) {
    p.Table.Append();
    p.Table.FieldByName("Name").SetAsString(name);
    p.Table.FieldByName("Number").SetAsString(std::string("N") + name);
    p.Table.Post();
    // The ID is read after Post, when the new row has been stored with its number.
    ids[k++] = int(p.Table.FieldByName("ID").AsInteger());
  }
  // An ID of 0 gives false even though a row with this name exists. For a real ID, the row's own
  // value doesn't count, but the same value in another row does.
  EXPECT_FALSE(p.ValueUsedByOther(0, "Name", "Mill House"));
  EXPECT_FALSE(p.ValueUsedByOther(ids[0], "Name", "Mill House"));
  EXPECT_TRUE(p.ValueUsedByOther(ids[1], "Name", "Mill House"));
  EXPECT_TRUE(p.ValueUsedByOther(ids[0], "Number", "NQuay"));
  // The comparison is exact: a difference in case makes it another value.
  EXPECT_FALSE(p.ValueUsedByOther(ids[0], "Name", "mill house"));
  // The column becomes part of the statement: only the two known ones.
  EXPECT_THROW(p.ValueUsedByOther(ids[0], "Name = '' OR 1=1 --", "x"), std::invalid_argument);
}

TEST_F(SchemaTest, BackupDueByWholeDaysOnTheInjectedClock) {
  Connection c;
  c.OpenNew();
  TzrTable& users = c.data->UserData().Table;
  // With a reminder of 7 days, a backup 6 days and 23 hours old is not yet due, and one exactly 7
  // days old is. Without a last date it is due at once, and a reminder of 0 turns it off even
  // after 100 days.
  struct Case {
    const char* user;
    int reminder;
    double daysAgo;  // < 0: no last date
    bool due;
  } cases[] = {
      {"A", 7, 6 + 23.0 / 24, false}, {"B", 7, 7, true}, {"C", 7, -1, true}, {"D", 0, 100, false}, {"E", 1, 1, true},
  };
  for (const Case& k : cases) {
    users.Append();
    users.FieldByName("User").SetAsString(k.user);
    users.FieldByName("BackupReminder").SetAsInteger(k.reminder);
    // For a negative daysAgo the field is left unset, which is how a user without any backup
    // looks.
    if (k.daysAgo >= 0) db::SetDateTime(users.FieldByName("BackupLastDate"), db::ToDays(c.now) - k.daysAgo);
    users.Post();
  }
  for (const Case& k : cases) EXPECT_EQ(c.data->UserData().BackupDue(k.user), k.due) << k.user;
  EXPECT_FALSE(c.data->UserData().BackupDue("NOBODY"));
}

TEST_F(SchemaTest, DetachGroupUsersTouchesOnlyThatGroup) {
  Connection c;
  c.OpenNew();
  TMainData& d = *c.data;
  const int g1 = dbtest::AddGroup(d, "Valuers", 2, 2, false);
  const int g2 = dbtest::AddGroup(d, "Clerks", 3, 3, false);
  dbtest::AddUser(d, "ANN", g1, "");
  dbtest::AddUser(d, "BOB", g2, "");
  dbtest::AddUser(d, "CAL", g1, "");
  int posts = 0;
  // The handler counts the rows written. It refers to the local posts, which is destroyed before
  // the Connection, so it is taken off again right after the call.
  d.UserData().Table.AfterPost = [&](TDataSet&) { ++posts; };
  d.UserData().DetachGroupUsers(g1);
  d.UserData().Table.AfterPost = nullptr;
  // Just ANN and CAL are in the first group. A higher count would mean that rows of other users
  // were written too, which the group values alone would not reveal.
  EXPECT_EQ(posts, 2);
  TzrTable& users = d.UserData().Table;
  for (const auto& [user, group] : {std::pair<const char*, int>{"ANN", 0}, {"BOB", g2}, {"CAL", 0}}) {
    ASSERT_TRUE(users.Locate("User", {std::string(user)}, 0));
    EXPECT_EQ(users.FieldByName("UserGroupID").AsInteger(), group) << user;
  }
  EXPECT_EQ(d.UserData().GroupIDByName("Clerks"), g2);
  // Group names are matched with regard to case, and 0 stands for no such group, as it does in a
  // user's UserGroupID.
  EXPECT_EQ(d.UserData().GroupIDByName("clerks"), 0);
}

TEST_F(SchemaTest, PasswordsAreHashedAndCheckedExactly) {
  Connection c;
  c.OpenNew();
  TMainData& d = *c.data;
  const int id = dbtest::AddUser(d, "ANN", 0, "Sesame 1");
  TzrTable& users = d.UserData().Table;
  ASSERT_TRUE(users.Locate("ID", {int64_t(id)}, 0));
  const QString hash = db::Text(users, "PasswordHash");
  EXPECT_TRUE(hash.startsWith("$argon2id$"));
  // The entered password goes only into the hash column; the plain Password field stays empty.
  EXPECT_TRUE(db::Text(users, "Password").isEmpty());
  using P = TUserData::PasswordCheck;
  EXPECT_EQ(d.UserData().CheckPassword(id, "Sesame 1"), P::Match);
  EXPECT_EQ(d.UserData().CheckPassword(id, "sesame 1"), P::Mismatch);
  EXPECT_EQ(d.UserData().CheckPassword(id, "Sesame"), P::Mismatch);
  EXPECT_EQ(d.UserData().CheckPassword(id + 100, "Sesame 1"), P::NoUser);
  ASSERT_TRUE(users.Locate("User", {std::string("ADMIN")}, 0));
  // ADMIN has no hash, so even an empty password is reported as NoPassword and not as Match.
  // Callers can tell an account without a password from a correct entry.
  EXPECT_EQ(d.UserData().CheckPassword(int(users.FieldByName("ID").AsInteger()), ""), P::NoPassword);
}

TEST_F(SchemaTest, TransactionIsRolledBackWhenAnExceptionLeavesIt) {
  Connection c;
  c.OpenNew();
  TLookupData& l = c.data->LookupData();
  try {
    // The exception destroys t before the handler is entered. Its destructor undoes the added
    // value, because Commit was never reached.
    TTransaction t(c.data->Database(), {&l.Table});
    l.AddLookupValue("Fund", "Pension");
    throw std::runtime_error("failure inside");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(c.data->Database().InTransaction());
  EXPECT_EQ(Rows(l.Table), 0);
  {
    TTransaction t(c.data->Database(), {&l.Table});
    l.AddLookupValue("Fund", "Pension");
    // Without this call the end of the block would roll the value back, as in the case above.
    t.Commit();
  }
  EXPECT_EQ(Rows(l.Table), 1);
  // A closed table cannot take part: nothing is started.
  c.data->PropertyData().Table.Close();
  // When the constructor throws, no destructor runs to roll anything back. The refusal must
  // therefore come before a transaction is started, which the next line checks.
  EXPECT_THROW(TTransaction(c.data->Database(), {&c.data->PropertyData().Table}), EDatabaseError);
  EXPECT_FALSE(c.data->Database().InTransaction());
}

// Rights (as held: nobody logged in through the tables): each refusal
// shows the message of its case.
TEST_F(SchemaTest, RightsChecks) {
  using R = TMainData::Right;
  // The database is never opened here: MayNow decides from the user name, priorities and Admin
  // flag set below.
  Connection c;
  TMainData& d = *c.data;
  d.UserName = "ANN";
  // A lower number is a higher priority. With 2, the user may save revisions of priority 2 and 3
  // but not 1.
  d.SavePriority = 2;
  d.DeletePriority = 2;
  d.Admin = false;
  // The checks are stored as functions so that each runs inside the loop, after the messages were
  // cleared. For Overwrite the arguments are the priority to save with, the creator and the
  // priority of the existing revision. An empty creator is accepted, another user's name is
  // refused, and both priorities must be within the user's limit.
  struct Case {
    std::function<bool()> check;
    bool allowed;
    QString message;
  } cases[] = {
      {[&] { return d.MayNow(R::Administer); }, false, "This needs administrator rights."},
      {[&] { return d.MayNow(R::Save, 2); }, true, ""},
      {[&] { return d.MayNow(R::Save, 3); }, true, ""},
      {[&] { return d.MayNow(R::Save, 1); }, false,
       "You can only save priority 2 or lower revisions."},
      {[&] { return d.MayNow(R::Overwrite, 3, "ANN", 3); }, true, ""},
      {[&] { return d.MayNow(R::Overwrite, 2, "", 2); }, true, ""},
      {[&] { return d.MayNow(R::Overwrite, 3, "BOB", 3); }, false,
       "You (ANN) cannot overwrite this revision, since it was created by BOB"},
      {[&] { return d.MayNow(R::Overwrite, 3, "ANN", 1); }, false,
       "This is a priority 1 revision.  You can only save priority 2 or lower revisions."},
      {[&] { return d.MayNow(R::Overwrite, 1, "ANN", 3); }, false,
       "You can only save priority 2 or lower revisions."},
      {[&] { return d.MayNow(R::Change); }, true, ""},
      {[&] { return d.MayNow(R::Delete, 0, "", 0); }, true, ""},
      {[&] { return d.MayNow(R::Delete, 0, "", 3); }, true, ""},
      {[&] { return d.MayNow(R::Delete, 0, "", 1); }, false,
       "This is a priority 1 revision.  You can only delete priority 2 or lower revisions."},
  };
  for (const Case& k : cases) {
    prompt.messages.clear();
    EXPECT_EQ(k.check(), k.allowed) << k.message.toStdString();
    // For an allowed case the expected text is empty, so this also checks that no message was
    // shown.
    EXPECT_EQ(prompt.MessageTexts().value(0), k.message);
  }
  d.Admin = true;
  // The flag is read at each call, so a change takes effect without a new login.
  EXPECT_TRUE(d.MayNow(R::Administer));
}

TEST_F(SchemaTest, UserFolderNamesStayInsideUsers) {
  Connection c;
  const QString base = c.ConfigFolder() + "Users/";
  EXPECT_EQ(c.data->UserFolder("ANN_2-B"), base + "ANN_2-B/");
  // Dots and slashes are percent-encoded, so "../.." becomes the name of one folder below Users
  // and can't lead out of it.
  EXPECT_EQ(c.data->UserFolder("../.."), base + "%2E%2E%2F%2E%2E/");
  EXPECT_EQ(c.data->UserFolder("A B"), base + "A%20B/");
  // Other characters are encoded byte by byte from their UTF-8 form: the o umlaut is C3 B6 and
  // becomes %C3%B6.
  EXPECT_EQ(c.data->UserFolder(QString::fromUtf8("J\xC3\xB6rg")), base + "J%C3%B6rg/");
  EXPECT_EQ(c.data->UserFolder(""), base);
}

}  // namespace

namespace {

// The row is master of the sixteen property fields; only fourteen go back
// (not Name or Number).
TEST_F(SchemaTest, PropertyRowAndValuationRecordCopies) {
  Connection c;
  c.OpenNew();
  TPropertyData& p = c.data->PropertyData();
  p.Table.Append();
  const QStringList& fields = TPropertyData::RowToRecordFields();
  // Each field gets a value made from its position in the list, such as v0 or v1, so a copy into
  // the wrong field shows.
  auto value = [&](const QString& f) { return QStringLiteral("v%1").arg(fields.indexOf(f)); };
  for (const QString& f : fields) db::SetText(p.Table.FieldByName(db::ToEngine(f)), value(f));
  p.Table.Post();
  TKelvo kelvo;
  kelvo.NewFromTemplate(QString());
  PDataSet& record = *kelvo.PropertyTable();
  record.First();
  // The returned list names the values that had to be cut; it is empty here because these short
  // values all fit.
  EXPECT_TRUE(TPropertyData::CopyRowToRecord(p.Table, record).isEmpty());
  record.First();
  for (const QString& f : fields)
    EXPECT_EQ(FromEngineText(record.FieldByName(f.toLatin1().constData())->AsString()), value(f)) << f.toStdString();

  record.Edit();
  for (const char* f : {"Name", "Postcode", "SubSector"}) record.FieldByName(f)->SetAsString("new");
  record.Post();
  // CopyRecordToRow is called between Edit and Post of the row: the caller opens the edit and
  // stores the result.
  p.Table.Edit();
  TPropertyData::CopyRecordToRow(p.Table, record);
  p.Table.Post();
  // The record's Name was changed to "new" as well, but the row keeps its own.
  EXPECT_EQ(db::Text(p.Table, "Name"), value("Name"));
  EXPECT_EQ(db::Text(p.Table, "Postcode"), "new");
  EXPECT_EQ(db::Text(p.Table, "SubSector"), "new");
  EXPECT_EQ(db::Text(p.Table, "Region"), value("Region"));

  // What the record holds fewer characters of is kept cut, and named: by
  // hand, 16 of a number (15 kept) and 48 of an address line (47 kept).
  p.Table.Edit();
  db::SetText(p.Table.FieldByName("Number"), "NUM-0123456789-A");
  // The value is one character too long and its last one differs, so the check below shows that
  // the end is what gets lost.
  db::SetText(p.Table.FieldByName("Address2"), QString(47, 'a') + "b");
  p.Table.Post();
  record.First();
  // The message shortens long texts to 40 characters and dots, so both Address2 texts look the
  // same in it although the record keeps 47 characters.
  EXPECT_EQ(TPropertyData::CopyRowToRecord(p.Table, record),
            QStringList({"the Number \"NUM-0123456789-A\" is cut to 15 characters (\"NUM-0123456789-\")",
                         "the Address2 \"" + QString(40, 'a') + "...\" is cut to 47 characters (\"" +
                             QString(40, 'a') + "...\")"}));
  record.First();
  EXPECT_EQ(FromEngineText(record.FieldByName("Number")->AsString()), "NUM-0123456789-");
  EXPECT_EQ(FromEngineText(record.FieldByName("Address2")->AsString()), QString(47, 'a'));

  // Dropping the tables leaves an empty database.
  c.data->DropTables();
  EXPECT_FALSE(c.data->DatabaseExists());
}

}  // namespace
