// The rights of database mode as the stored groups give them at the moment
// of each action, with the user logged in through the login dialog: every
// path that stores a revision against the save priority stored now; rights
// lowered, the Admin flag taken and the user deleted while the user stays
// logged in (another administrator's changes written to the tables, as
// another program's would be); and the same with two programs on one
// database server.

#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

#include "DBAdminFrm.h"
#include "DBExportPISCESFrm.h"
#include "DBImportFrm.h"
#include "DBImportValFrm.h"
#include "DBServerProcess.h"
#include "RevisionFixture.h"

namespace {

using dbtest::DumpRevisionTables;

// The revision row's {priority, author}; {-1, ""} when there is none.
std::pair<int, QString> Stored(TMainData& d, int valuationID) {
  TzrTable& t = d.ValuationData().Table;
  if (!t.Locate("ID", {int64_t(valuationID)}, 0)) return {-1, QString()};
  return {int(t.FieldByName("Priority").AsInteger()), db::Text(t, "User")};
}

// Another administrator's change of a group's rights, written to its row.
void SetGroup(TMainData& d, int groupID, int save, int del, bool admin) {
  TzrTable& g = d.UserData().UserGroupTable;
  ASSERT_TRUE(g.Locate("ID", {int64_t(groupID)}, 0));
  g.Edit();
  g.FieldByName("SavePriority").SetAsInteger(save);
  g.FieldByName("DeletePriority").SetAsInteger(del);
  g.FieldByName("Admin").SetAsBoolean(admin);
  g.Post();
}

void DeleteUser(TMainData& d, const char* name) {
  TzrTable& u = d.UserData().Table;
  ASSERT_TRUE(u.Locate("User", {std::string(name)}, 0));
  u.Delete();
}

const QString kLoggedOut =
    "The user PARTNER is no longer in the database: it was deleted meanwhile. You are logged out of the "
    "database; your open valuations are kept. Start the program again to log in.";

class RightsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    c.OpenNew();
    partners = dbtest::AddGroup(D(), "Partner", 1, 1, false);
    dbtest::AddUser(D(), "PARTNER", partners, "pw");
    ASSERT_TRUE(dbtest::LogIn(D(), prompt, "PARTNER", "pw"));
    D().RightsChanged = [this] { ++rightsChanged; };
  }
  TMainData& D() { return *c.data; }
  // The shop as a new property of `priority`; answers {property, revision} IDs.
  std::pair<int, int> SaveShop(const QString& name, int priority) {
    TKelvo k;
    MakeShopValuation(k);
    int p = 0, v = 0;
    EXPECT_TRUE(D().SaveAsNewProperty(name, QString(), false, k, priority, &v, &p));
    return {p, v};
  }

  ScriptedPrompter prompt;
  dbtest::Connection c;
  int partners = 0;
  int rightsChanged = 0;
};

TEST_F(RightsTest, EveryPathThatStoresARevisionKeepsToTheSavePriorityStoredNow) {
  enum Path { Replace, NewRevision, SaveAs, NewProperty };
  const std::pair<Path, const char*> paths[] = {{Replace, "replace"},
                                                {NewRevision, "new revision"},
                                                {SaveAs, "save as"},
                                                {NewProperty, "new property"}};
  const int p = SaveShop("Shop Parade", 3).first;
  int made = 0;
  for (int right = 1; right <= 3; ++right) {
    SetGroup(D(), partners, right, 3, false);
    for (const auto& [path, what] : paths) {
      for (int priority = 1; priority <= 3; ++priority) {
        SCOPED_TRACE(QStringLiteral("%1, save priority %2, priority %3")
                         .arg(what)
                         .arg(right)
                         .arg(priority)
                         .toStdString());
        // The revision replaced: the user's own, of priority 3.
        int target = 0;
        if (path == Replace) {
          TKelvo k;
          MakeShopValuation(k);
          ASSERT_TRUE(D().SaveNewRevision(p, &target, k, false, 3));
        }
        const QStringList before = DumpRevisionTables(D());
        prompt.messages.clear();
        TKelvo k;
        MakeShopValuation(k);
        const QString name = "Yard " + QString::number(++made);
        int propertyID = 0, valuationID = 0;
        bool ok = false;
        switch (path) {
          case Replace:
            ok = D().OverwriteRevision(p, target, k, false, priority);
            valuationID = target;
            break;
          case NewRevision:
            ok = D().SaveNewRevision(p, &valuationID, k, false, priority);
            break;
          case SaveAs:
            ok = D().SaveAsNewProperty(name, QString(), false, k, priority, &valuationID,
                                       &propertyID);
            break;
          case NewProperty:
            ok = D().CreateProperty(name, QString(), &propertyID, &valuationID, priority);
            break;
        }
        if (priority < right) {
          EXPECT_FALSE(ok);
          EXPECT_EQ(
              prompt.MessageTexts(),
              QStringList{
                  QStringLiteral("You can only save priority %1 or lower revisions.").arg(right)});
          EXPECT_EQ(DumpRevisionTables(D()), before);
        } else {
          EXPECT_TRUE(ok);
          EXPECT_TRUE(prompt.messages.empty()) << prompt.MessageTexts().join('\n').toStdString();
          EXPECT_EQ(Stored(D(), valuationID), std::make_pair(priority, QString("PARTNER")));
        }
      }
    }
  }
}

TEST_F(RightsTest, RightsLoweredMeanwhileRefuseTheNextSaveReplaceAndDelete) {
  const auto [prop1, rev0] = SaveShop("Prop1", 1);
  const auto [prop3, prop3rev0] = SaveShop("Prop3", 3);
  EXPECT_EQ(rightsChanged, 0);
  SetGroup(D(), partners, 3, 3, false);
  const QStringList before = DumpRevisionTables(D());
  TKelvo k;
  MakeShopValuation(k);
  int v = 0;
  EXPECT_FALSE(D().SaveNewRevision(prop3, &v, k, true, 1));
  EXPECT_FALSE(D().OverwriteRevision(prop1, rev0, k, false, 3));
  EXPECT_FALSE(D().DeleteRevision(rev0));
  EXPECT_EQ(
      prompt.MessageTexts(),
      QStringList(
          {"You can only save priority 3 or lower revisions.",
           "This is a priority 1 revision.  You can only save priority 3 or lower revisions.",
           "This is a priority 1 revision.  You can only delete priority 3 or lower revisions."}));
  EXPECT_TRUE(prompt.questions.isEmpty());
  EXPECT_EQ(DumpRevisionTables(D()), before);
  // The rights held follow, and the windows were told once.
  EXPECT_EQ(D().SavePriority, 3);
  EXPECT_EQ(D().DeletePriority, 3);
  EXPECT_EQ(rightsChanged, 1);

  // Raised again: the next save takes them.
  SetGroup(D(), partners, 1, 1, false);
  prompt.messages.clear();
  ASSERT_TRUE(D().SaveNewRevision(prop3, &v, k, false, 1));
  EXPECT_EQ(Stored(D(), v), std::make_pair(1, QString("PARTNER")));
  EXPECT_TRUE(prompt.messages.empty());
  EXPECT_EQ(rightsChanged, 2);
}

// Each action that needs the Admin flag, after it was taken from the
// user's group: refused with the usual message, no dialog shown, nothing
// changed.
TEST_F(RightsTest, AdminFlagTakenMeanwhileShutsEveryAdministratorsAction) {
  SetGroup(D(), partners, 1, 1, true);
  const auto saved = SaveShop("Prop1", 3);
  const auto v = saved.second;
  ASSERT_TRUE(D().RevalueRevision(v));  // an administrator still
  // The export's dialog opened while the right was there.
  TDBExportPISCESForm openExport(D());
  SetGroup(D(), partners, 1, 1, false);
  const std::vector<std::pair<const char*, std::function<void()>>> actions = {
      {"Database Admin", [&] { RunDatabaseAdmin(D(), nullptr); }},
      {"Revalue", [&] { EXPECT_FALSE(D().RevalueRevision(v)); }},
      {"import the older database", [&] { RunImportDatabase(nullptr, D()); }},
      {"import valuation files", [&] { RunImportValuationFiles(nullptr, D()); }},
      {"export", [&] { EXPECT_FALSE(TDBExportPISCESForm(D()).Execute()); }},
      {"Export in the open export dialog", [&] { QTest::mouseClick(openExport.btnExport, Qt::LeftButton); }},
  };
  const auto before = DumpRevisionTables(D());
  for (const auto& [what, run] : actions) {
    SCOPED_TRACE(what);
    prompt.messages.clear();
    run();
    EXPECT_EQ(prompt.MessageTexts(), QStringList({"This needs administrator rights."}));
  }
  EXPECT_EQ(prompt.dialogTitles, QStringList({"Login"}));  // the login only
  EXPECT_EQ(DumpRevisionTables(D()), before);
  EXPECT_FALSE(D().Holds(TMainData::Right::Administer));
}

TEST_F(RightsTest, AUserDeletedMeanwhileIsToldAndLoggedOut) {
  const auto [p, v] = SaveShop("Prop1", 3);
  const QStringList before = DumpRevisionTables(D());
  DeleteUser(D(), "PARTNER");
  TKelvo k;
  MakeShopValuation(k);
  int v1 = 0;
  EXPECT_FALSE(D().SaveNewRevision(p, &v1, k, false, 3));
  EXPECT_EQ(prompt.MessageTexts(), QStringList{kLoggedOut});
  EXPECT_TRUE(D().LoggedOut());
  EXPECT_FALSE(D().DatabaseOpen);
  EXPECT_TRUE(D().UserName.isEmpty());
  EXPECT_EQ(rightsChanged, 1);
  // Every later action is refused, without a query.
  prompt.messages.clear();
  EXPECT_FALSE(D().MayNow(TMainData::Right::Save, 3));
  RunDatabaseAdmin(D(), nullptr);
  const QString out = "You are logged out of the database. Start the program again to log in.";
  EXPECT_EQ(prompt.MessageTexts(), QStringList({out, out}));
  EXPECT_EQ(prompt.dialogTitles, QStringList({"Login"}));  // the login only

  // The save stored nothing.
  c.Make();
  ASSERT_TRUE(c.data->Connect());
  ASSERT_TRUE(c.data->OpenTables());
  EXPECT_EQ(DumpRevisionTables(*c.data), before);
}

// Two programs on one database server: ADMIN's changes of ANN's group and
// user, each followed by ANN's next action.
class RightsServerTest : public dbtest::ServerFixture {
 protected:
  std::unique_ptr<dbtest::Connection> Connect(const QString& user, const QString& password) {
    auto c = std::make_unique<dbtest::Connection>(
        Ini("ServerFingerprint=" + m_server.fingerprint + "\n"));
    dbtest::PushLogin(prompt, user, password);
    EXPECT_TRUE(c->data->Connect());
    if (!c->data->DatabaseExists()) c->data->CreateDatabase();
    EXPECT_TRUE(c->data->OpenTables());
    return c;
  }

  ScriptedPrompter prompt;
};

TEST_F(RightsServerTest, ChangesOfAnotherProgramApplyAtTheNextAction) {
  auto admin = Connect("admin", "root");
  TMainData& a = *admin->data;
  const int partners = dbtest::AddGroup(a, "Partner", 1, 1, true);
  dbtest::AddUser(a, "ANN", partners, "");
  auto ann = Connect("ann", "Sesame");
  TMainData& b = *ann->data;
  bool skip = false;
  ASSERT_TRUE(b.Login(&skip));
  ASSERT_EQ(b.UserName, "ANN");
  TKelvo k;
  MakeShopValuation(k);
  int prop1 = 0, rev0 = 0, prop3 = 0, v = 0;
  ASSERT_TRUE(b.SaveAsNewProperty("Prop1", "", false, k, 1, &rev0, &prop1));
  ASSERT_TRUE(b.SaveAsNewProperty("Prop3", "", false, k, 1, &v, &prop3));
  ASSERT_TRUE(prompt.messages.empty());

  // Lowered from 1/1 to 3/3.
  SetGroup(a, partners, 3, 3, true);
  QStringList before = DumpRevisionTables(a);
  EXPECT_FALSE(b.SaveNewRevision(prop3, &v, k, false, 1));
  EXPECT_FALSE(b.DeleteRevision(rev0));
  EXPECT_EQ(
      prompt.MessageTexts(),
      QStringList(
          {"You can only save priority 3 or lower revisions.",
           "This is a priority 1 revision.  You can only delete priority 3 or lower revisions."}));
  EXPECT_EQ(DumpRevisionTables(a), before);

  // The Admin flag taken: Database Admin stays shut.
  SetGroup(a, partners, 3, 3, false);
  prompt.messages.clear();
  const QStringList dialogs = prompt.dialogTitles;
  RunDatabaseAdmin(b, nullptr);
  EXPECT_EQ(prompt.MessageTexts(), QStringList({"This needs administrator rights."}));
  EXPECT_EQ(prompt.dialogTitles, dialogs);

  // Deleted: told, logged out, nothing stored.
  DeleteUser(a, "ANN");
  prompt.messages.clear();
  EXPECT_FALSE(b.SaveNewRevision(prop3, &v, k, false, 3));
  EXPECT_EQ(
      prompt.MessageTexts(),
      QStringList({"The user ANN is no longer in the database: it was deleted meanwhile. You are logged out of "
                   "the database; your open valuations are kept. Start the program again to log in."}));
  EXPECT_TRUE(b.LoggedOut());
  EXPECT_FALSE(b.ServerConnected);
  EXPECT_EQ(DumpRevisionTables(a), before);
}

// The server gone: Database Admin still opens (for its Server tab) by the
// rights held, the lost connection told once by the attempt to make it
// again.
TEST_F(RightsServerTest, DatabaseAdminOpensByTheRightsHeldWhileTheServerIsGone) {
  auto admin = Connect("admin", "root");
  bool skip = false;
  ASSERT_TRUE(admin->data->Login(&skip));
  ASSERT_TRUE(admin->data->Admin);
  m_server.Kill();
  prompt.messages.clear();
  bool opened = false;
  prompt.dialogs.push_back([&](QDialog& d) {
    opened = d.windowTitle() == "Database Administration";
    return int(QDialog::Rejected);
  });
  RunDatabaseAdmin(*admin->data, nullptr);
  EXPECT_TRUE(opened);
  ASSERT_EQ(prompt.messages.size(), 1u);
  EXPECT_TRUE(prompt.messages[0].text.startsWith(
      "The connection to the database server was lost and cannot be made "
      "again now"))
      << prompt.messages[0].text.toStdString();
}

// The connection found gone by the rights read as Database Admin opens,
// its first look at the server having passed: the loss told once, in the
// program's words; the dialog opens by the rights held, and its next
// action connects again.
TEST_F(RightsServerTest, DatabaseAdminOpensByTheRightsHeldWhenTheirReadMeetsALoss) {
  auto admin = Connect("admin", "root");
  TMainData& a = *admin->data;
  bool skip = false;
  ASSERT_TRUE(a.Login(&skip));
  ASSERT_TRUE(a.Admin);
  using Step = TzrBasePooledTransport::RequestStep;
  bool looked = false, cut = false;
  a.Transport().TEST_CutAt = [&](Step step, int32_t message) {
    if (step != Step::BeforeSend || cut) return false;
    if (message == zrmTransactionGetLevel) looked = true;  // EnsureConnected's look
    else if (looked) cut = true;                           // the rights' query
    return cut;
  };
  prompt.messages.clear();
  QStringList groups;
  prompt.dialogs.push_back([&](QDialog& d) {
    auto& f = dynamic_cast<TDBAdminForm&>(d);
    d.show();
    a.Transport().TEST_CutAt = nullptr;
    QTabBar* bar = f.PageControl1->tabBar();
    for (int i = 0; i < bar->count(); ++i)
      if (bar->tabText(i) == "Users") QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(i).center());
    for (int r = 0; r < f.Groups->model()->rowCount(); ++r) groups << f.Groups->model()->index(r, 0).data().toString();
    return int(QDialog::Rejected);
  });
  RunDatabaseAdmin(a, nullptr);
  EXPECT_TRUE(cut);
  EXPECT_EQ(prompt.MessageTexts(), QStringList({LostConnectionText(LostDuring::Action)}));
  EXPECT_TRUE(groups.contains("Admin")) << groups.join('|').toStdString();
  EXPECT_FALSE(a.ConnectionIsLost());
}

}  // namespace
