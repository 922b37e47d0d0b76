// The administration dialog over the database server, as the administrator
// meets it on a busy day: every tab's action after the server was killed
// and started again (each works at once, or says the server cannot be
// reached, and none needs another action first); the server's refusals (a
// database in use, a record gone, no session) told as messages, never as a
// failure of the program; No, Cancel and Escape at the questions of a
// change of server leaving the connection as it was; and a backup of the
// embedded database into the folder of a database the server serves
// refused with nothing written.

#include <QAction>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>

#include "AdminTestSupport.h"
#include "DBAdminFrm.h"
#include "DBBackupFrm.h"
#include "DBCheckDat.h"
#include "DBDialogSupport.h"
#include "DBGuards.h"
#include "DBServerProcess.h"
#include "DBUserGroupFrm.h"
#include "FileUtil.h"
#include "IniFile.h"

namespace {

using admintest::ChooseRow;
using admintest::Rows;
using admintest::ShowTab;

const QString kLost = QStringLiteral("The connection to the database server was lost");
const QString kCannotReach = QStringLiteral(
    "The connection to the database server was lost and cannot be made again now:\nUnable to connect to database "
    "server: 127.0.0.1\nYour open valuations are kept; try again once the server is back.");

class AdminServerTest : public dbtest::ServerFixture {
 protected:
  AdminServerTest() { m_cheapLogins = true; }

  QString Pinned() const { return Ini("ServerFingerprint=" + m_server.fingerprint + "\n"); }
  // ADMIN logged in at the server, the database made, its tables open.
  void ConnectAdmin(dbtest::Connection& c) {
    dbtest::PushLogin(prompt, "admin", "root");
    ASSERT_TRUE(c.data->Connect());
    if (!c.data->DatabaseExists()) c.data->CreateDatabase();
    ASSERT_TRUE(c.data->OpenTables());
    c.data->Admin = true;
  }
  std::unique_ptr<TDBAdminForm> Form(dbtest::Connection& c) {
    auto f = std::make_unique<TDBAdminForm>(*c.data);
    f->LoadSettings();
    f->show();
    return f;
  }
  static void ChooseDatabase(TDBAdminForm& f, const QString& alias) {
    const QList<QListWidgetItem*> found = f.Databases->findItems(alias, Qt::MatchFixedString);
    ASSERT_EQ(found.size(), 1) << alias.toStdString();
    QTest::mouseClick(f.Databases->viewport(), Qt::LeftButton, {}, f.Databases->visualItemRect(found[0]).center());
  }
  // The next group dialog: the name typed, OK.
  void NewGroup(const QString& name) {
    prompt.dialogs.push_back([name](QDialog& d) {
      auto& g = dynamic_cast<TDBUserGroupForm&>(d);
      d.show();
      QTest::keyClicks(g.Name, name);
      QTest::mouseClick(g.btnOK, Qt::LeftButton);
      return d.result();
    });
  }
  // The next group dialog (an edit): Admin ticked when `tickAdmin`, OK.
  void EditGroup(bool tickAdmin) {
    prompt.dialogs.push_back([tickAdmin](QDialog& d) {
      auto& g = dynamic_cast<TDBUserGroupForm&>(d);
      d.show();
      if (tickAdmin) {
        g.Admin->setFocus();
        QTest::keyClick(g.Admin, Qt::Key_Space);
      }
      QTest::mouseClick(g.btnOK, Qt::LeftButton);
      return d.result();
    });
  }
  // One error message: the database's refusal, ending with what it says
  // of it.
  void ExpectRefused(const QString& ending) {
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_EQ(prompt.messages[0].kind, MsgKind::Error);
    const QString& text = prompt.messages[0].text;
    EXPECT_TRUE(text.startsWith("The database refused this: ") && text.endsWith(ending)) << text.toStdString();
  }
  static bool HasGroup(TMainData& d, const char* name) {
    TzrQuery q;
    db::Bind(q, d.Database(), "Group", "SELECT ID FROM TUserGroup WHERE Name = :Name");
    q.Params()[0].SetValue(std::string(name));
    q.Open();
    const bool found = !q.IsEmpty();
    q.Close();
    return found;
  }
  // What database.ini says of the server and the mode.
  static QStringList ServerKeys(dbtest::Connection& c) {
    const TIniFile ini(c.ConfigFolder() + "database.ini");
    QStringList out;
    for (const char* key : {"MultiUser", "ServerName", "ServerFingerprint"})
      out << QString(key) + "=" + ini.ReadString("Settings", key, "<none>");
    return out;
  }
  // The server killed, as a crash would, and started again.
  void RestartServer() {
    m_server.Kill();
    ASSERT_TRUE(m_server.Restart(m_config));
  }

  ScriptedPrompter prompt;
};

// Each tab's action once after the server was killed and started again:
// it reconnects (the kept login, the pinned certificate) and does its work,
// without a word of a lost connection. Reopening the dialog does the same.
TEST_F(AdminServerTest, EachTabsActionAfterARestartWorksAtOnce) {
  dbtest::Connection c(Pinned());
  ConnectAdmin(c);
  auto f = Form(c);
  QString backup = QDir(m_dir.path()).filePath("backup");
  struct Step {
    const char* name;
    std::function<void()> act;
    std::function<void()> check;
  };
  const Step steps[] = {
      {"Checks: Check", [&] { f->CheckRevisions->trigger(); }, [] {}},
      {"Users tab", [&] { ShowTab(*f, "Users"); },
       [&] { EXPECT_TRUE(Rows(f->Groups).contains("Admin")) << Rows(f->Groups).join('|').toStdString(); }},
      {"Users: group Add",
       [&] {
         NewGroup("Valuers");
         f->GroupAdd->trigger();
       },
       [&] { EXPECT_TRUE(HasGroup(*c.data, "Valuers")); }},
      {"Users: group Delete",
       [&] {
         ChooseRow(f->Groups, "Valuers");
         prompt.answers = {Answer::Yes};
         f->GroupDelete->trigger();
       },
       [&] { EXPECT_FALSE(HasGroup(*c.data, "Valuers")); }},
      {"Backup/Restore: Backup",
       [&] {
         admintest::TypeFolderAndStart(prompt, backup);
         dbtest::Click(f->btnBackup);
       },
       [&] {
         EXPECT_EQ(prompt.MessageTexts(), QStringList({"Backup complete."}));
         EXPECT_TRUE(QFileInfo::exists(backup + "/KelvoTessivar.manifest"));
       }},
      {"Databases: Disconnect", [&] { dbtest::Click(f->cmdDisconnect); },
       [&] {
         EXPECT_FALSE(c.data->DatabaseOpen);
         EXPECT_TRUE(f->cmdConnect->isEnabled());
       }},
      {"Databases: Connect",
       [&] {
         ChooseDatabase(*f, "KelvoTessivar");
         dbtest::Click(f->cmdConnect);
       },
       [&] {
         EXPECT_TRUE(c.data->DatabaseOpen);
         EXPECT_TRUE(c.data->TablesOpen);
       }},
      {"Databases: Delete",
       [&] {
         prompt.answers = {Answer::Yes, Answer::Yes};
         dbtest::Click(f->cmdDelete);
       },
       [&] { EXPECT_FALSE(c.data->DatabaseExists()); }},
      {"Import: Import", [&] { f->ImportHalvern->trigger(); }, [] {}},
      {"Databases: Create", [&] { dbtest::Click(f->cmdCreate); }, [&] { EXPECT_TRUE(c.data->DatabaseExists()); }},
  };
  int imports = 0;
  f->ImportDatabase = [&imports](QWidget*) { ++imports; };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    RestartServer();
    prompt.messages.clear();
    s.act();
    for (const QString& text : prompt.MessageTexts()) EXPECT_FALSE(text.startsWith(kLost)) << text.toStdString();
    s.check();
    EXPECT_TRUE(c.data->ServerConnected);
    EXPECT_FALSE(c.data->ConnectionIsLost());
  }
  EXPECT_EQ(imports, 1);
  f.reset();

  // Opened after a restart: the dialog lists the server's databases.
  RestartServer();
  prompt.messages.clear();
  int listed = -1;
  prompt.dialogs.push_back([&listed](QDialog& d) {
    auto& form = dynamic_cast<TDBAdminForm&>(d);
    listed = form.Databases->count();
    return int(QDialog::Rejected);
  });
  RunDatabaseAdmin(*c.data, nullptr);
  EXPECT_GE(listed, 1);
  EXPECT_TRUE(prompt.MessageTexts().isEmpty()) << prompt.MessageTexts().join('|').toStdString();
  EXPECT_TRUE(c.data->DatabaseOpen);
  EXPECT_FALSE(c.data->ConnectionIsLost());
}

// With the server down an action says it cannot connect, once; the next
// one, the server back, works.
TEST_F(AdminServerTest, WithTheServerDownAnActionSaysSoAndTheNextWorksOnceItIsBack) {
  dbtest::Connection c(Pinned());
  ConnectAdmin(c);
  auto f = Form(c);
  m_server.Stop();
  prompt.messages.clear();
  f->CheckRevisions->trigger();
  EXPECT_EQ(prompt.MessageTexts(), QStringList({kCannotReach}));
  prompt.messages.clear();
  f->CheckRevisions->trigger();
  EXPECT_EQ(prompt.MessageTexts(), QStringList({kCannotReach}));
  ASSERT_TRUE(m_server.Restart(m_config));
  prompt.messages.clear();
  NewGroup("Valuers");
  f->GroupAdd->trigger();
  EXPECT_TRUE(prompt.MessageTexts().isEmpty()) << prompt.MessageTexts().join('|').toStdString();
  EXPECT_TRUE(HasGroup(*c.data, "Valuers"));
  EXPECT_TRUE(c.data->TablesOpen);
}

// The server's refusals the dialog meets, each told in plain words (an
// exception reaching the test would fail it), nothing changed.
TEST_F(AdminServerTest, TheServersRefusalsAreToldAsSuch) {
  dbtest::Connection c(Pinned());
  ConnectAdmin(c);
  // This program gives up at once where it would wait for a lock.
  c.data->CloseTables();
  c.data->Database().SetTimeout(0);
  ASSERT_TRUE(c.data->OpenTables());
  dbtest::Connection other(Pinned());
  ConnectAdmin(other);  // another program, logged in and idle
  auto f = Form(c);

  // In use: Delete refused while the other program holds the tables.
  const QStringList tablesBefore = [&] {
    QStringList t;
    for (const std::string& n : c.data->Database().GetTableNames()) t << QString::fromStdString(n);
    return t;
  }();
  prompt.answers = {Answer::Yes, Answer::Yes};
  dbtest::Click(f->cmdDelete);
  ASSERT_EQ(prompt.messages.size(), 1u);
  EXPECT_EQ(prompt.messages[0].kind, MsgKind::Error);
  EXPECT_TRUE(prompt.messages[0].text.startsWith(
      "The database cannot be deleted: its table TSystem is in use by another session."))
      << prompt.messages[0].text.toStdString();
  EXPECT_TRUE(prompt.messages[0].text.contains("about 30 s after the program's end"))
      << prompt.messages[0].text.toStdString();
  EXPECT_TRUE(prompt.messages[0].text.endsWith("Nothing was deleted.")) << prompt.messages[0].text.toStdString();
  QStringList tablesAfter;
  for (const std::string& n : c.data->Database().GetTableNames()) tablesAfter << QString::fromStdString(n);
  EXPECT_EQ(tablesAfter, tablesBefore);
  EXPECT_TRUE(c.data->TablesOpen);
  EXPECT_TRUE(f->cmdDelete->isEnabled());

  // Locked: a group the other program is editing (its row locked).
  dbtest::AddGroup(*c.data, "Surveyors", 2, 3, false);
  dbtest::AddGroup(*c.data, "Valuers", 2, 3, false);
  ShowTab(*f, "Users");
  TzrTable& held = other.data->UserData().UserGroupTable;
  held.Close();
  held.Open();
  ASSERT_TRUE(held.Locate("Name", {std::string("Surveyors")}, 0));
  held.Edit();
  ChooseRow(f->Groups, "Surveyors");
  prompt.messages.clear();
  EditGroup(true);  // ticked: an administrators' group
  f->GroupEdit->trigger();
  ExpectRefused("Another session holds it locked; try again once it is done.");
  held.Cancel();
  {
    TzrTable& g = c.data->UserData().UserGroupTable;
    ASSERT_TRUE(g.Locate("Name", {std::string("Surveyors")}, 0));
    EXPECT_FALSE(g.FieldByName("Admin").AsBoolean());
    EXPECT_EQ(g.State(), dsBrowse);
  }

  // Gone: a group the other program deleted after the grid showed it.
  ChooseRow(f->Groups, "Valuers");
  {
    TzrTable& g = other.data->UserData().UserGroupTable;
    ASSERT_TRUE(g.Locate("Name", {std::string("Valuers")}, 0));
    TTransaction t(other.data->Database(), {&g});
    g.Delete();
    t.Commit();
  }
  prompt.messages.clear();
  EditGroup(false);
  f->GroupEdit->trigger();
  ExpectRefused("Another session changed or deleted it meanwhile; look at it again, then try again.");
  EXPECT_FALSE(HasGroup(*c.data, "Valuers"));
  other.data->Disconnect();

  // No session (the program went on without the database): Connect opens
  // one by the login, with the database database.ini names.
  f.reset();
  c.data->Disconnect();
  f = Form(c);
  EXPECT_EQ(f->Databases->count(), 0);
  prompt.messages.clear();
  dbtest::PushLogin(prompt, "admin", "root");
  dbtest::Click(f->cmdConnect);
  EXPECT_GE(f->Databases->count(), 1);
  EXPECT_TRUE(prompt.MessageTexts().isEmpty()) << prompt.MessageTexts().join('|').toStdString();
  EXPECT_TRUE(c.data->ServerConnected);
  EXPECT_TRUE(c.data->DatabaseOpen);
  EXPECT_TRUE(c.data->TablesOpen);
}

// No at the trust question of another server, Escape at its login, and
// Exit at the login a switch to multi-user opens: each leaves the program
// connected to the server (or the embedded database) and the database it
// had, its tables open, and database.ini as it was.
TEST_F(AdminServerTest, NoCancelAndEscapeLeaveTheConnectionAsItWas) {
  struct Case {
    const char* name;
    bool multiUser;   // the connection in force
    QString typed;    // the server typed in the Server tab (empty: as stored)
    bool trust;       // the answer to the trust question, when asked
    const char* end;  // how the login ends: "escape", "exit", or "" (none shows)
  };
  const Case cases[] = {
      {"No at the trust question", true, "localhost", false, ""},
      {"Escape at the other server's login", true, "localhost", true, "escape"},
      {"Exit at the login of a switch to multi-user", false, "", false, "exit"},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    prompt.messages.clear();
    prompt.questions.clear();
    dbtest::Connection c(t.multiUser ? Pinned() : "[Settings]\nMultiUser=0\n");
    if (t.multiUser) {
      ConnectAdmin(c);
    } else {
      c.OpenNew();
      c.data->Admin = true;
      ASSERT_TRUE(kelvo::WriteFileAtomically(c.ConfigFolder() + "database.ini",
                                             (Pinned().replace("MultiUser=1", "MultiUser=0")).toUtf8()));
    }
    auto f = Form(c);
    const QStringList ini = ServerKeys(c);
    const std::string alias = c.data->Database().AliasName();
    ShowTab(*f, "Server");
    if (!t.typed.isEmpty()) {
      f->ServerName->setFocus();
      QTest::keyClick(f->ServerName, Qt::Key_A, Qt::ControlModifier);
      QTest::keyClicks(f->ServerName, t.typed);
    }
    if (t.trust) prompt.answers = {Answer::Yes};
    else if (!t.typed.isEmpty()) prompt.answers = {Answer::No};
    const QString end = t.end;
    if (!end.isEmpty())
      prompt.dialogs.push_back([end](QDialog& d) {
        auto& login = dynamic_cast<TDBLoginForm&>(d);
        d.show();
        if (end == "escape")
          QTest::keyClick(&d, Qt::Key_Escape);
        else
          QTest::mouseClick(login.btnExit, Qt::LeftButton);
        return d.result();
      });
    f->btnMultiUser->setFocus();
    QTest::keyClick(f->btnMultiUser, Qt::Key_Space);
    EXPECT_EQ(prompt.questions.size(), t.typed.isEmpty() ? 0 : 1);
    EXPECT_TRUE(prompt.dialogs.empty());
    EXPECT_TRUE(prompt.MessageTexts().isEmpty()) << prompt.MessageTexts().join('|').toStdString();
    // As it was: the mode, the database, its tables and the dialog.
    EXPECT_EQ(c.data->MultiUser, t.multiUser);
    EXPECT_TRUE(c.data->ServerConnected);
    EXPECT_TRUE(c.data->DatabaseOpen);
    EXPECT_TRUE(c.data->TablesOpen);
    EXPECT_EQ(c.data->Database().AliasName(), alias);
    EXPECT_EQ(ServerKeys(c), ini);
    EXPECT_EQ(f->btnMultiUser->isChecked(), t.multiUser);
    EXPECT_FALSE(f->cmdConnect->isEnabled());
    EXPECT_TRUE(f->cmdDisconnect->isEnabled());
    EXPECT_TRUE(f->PageControl1->isTabVisible(4));
    // And it works: a group added over it.
    NewGroup("Valuers");
    f->GroupAdd->trigger();
    EXPECT_TRUE(HasGroup(*c.data, "Valuers"));
    f.reset();
    c.data->Disconnect();
  }
}

// The embedded program's backup into the folder of a database the server
// serves (no session has it open, so no engine holds it): refused, naming
// what the folder holds, and nothing written there.
TEST_F(AdminServerTest, AnEmbeddedBackupIntoAServedDatabasesFolderIsRefused) {
  {
    dbtest::Connection c(Pinned());
    ConnectAdmin(c);
    c.data->Disconnect();
  }
  RestartServer();  // nothing holds the served folder open now
  const QString served = m_dir.filePath("db");
  const auto files = admintest::FileDigests(served);
  ASSERT_TRUE(files.count("TProperty.zr1"));
  dbtest::Connection local;
  local.OpenNew();
  local.data->Admin = true;
  admintest::TypeFolderAndStart(prompt, served);
  {
    TDBBackupForm backup(*local.data);
    backup.ExecuteBackup();
  }
  ASSERT_EQ(prompt.messages.size(), 1u);
  EXPECT_EQ(prompt.messages[0].kind, MsgKind::Error);
  EXPECT_EQ(prompt.messages[0].text,
            "The backup cannot go into " + served +
                ": it holds a database's tables that are not a backup (no backup manifest); a backup goes into an "
                "empty folder or over an earlier backup. Nothing was written.");
  EXPECT_EQ(admintest::FileDigests(served), files);
  // The server still serves them.
  dbtest::Connection c(Pinned());
  dbtest::PushLogin(prompt, "admin", "root");
  ASSERT_TRUE(c.data->Connect());
  EXPECT_TRUE(c.data->DatabaseExists());
}

// Through the server as in process: a database lacking a table, or holding
// one whose file does not open, is told at the login naming the table and
// to restore a whole backup; the administrator can then delete it.
TEST_F(AdminServerTest, ATableMissingOrDamagedOnTheServerIsToldAtTheLoginByName) {
  {
    dbtest::Connection c(Pinned());
    ConnectAdmin(c);
    c.data->CloseTables();
    c.data->Database().DeleteTable("TValuation");
    c.data->Disconnect();
  }
  // Written while the server is stopped, as a copy that went wrong.
  m_server.Stop();
  {
    QFile f(m_dir.filePath("db/TLookup.zr1"));
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_EQ(f.write(QByteArray(4096, '\xa5')), 4096);
  }
  ASSERT_TRUE(m_server.Restart(m_config));
  prompt.messages.clear();
  dbtest::Connection c(Pinned());
  dbtest::PushLogin(prompt, "admin", "root");
  ASSERT_TRUE(c.data->Connect());
  EXPECT_FALSE(c.data->OpenTables());
  ASSERT_EQ(prompt.messages.size(), 1u);
  EXPECT_EQ(prompt.messages[0].kind, MsgKind::Error);
  const QString& told = prompt.messages[0].text;
  EXPECT_TRUE(told.startsWith("The database KelvoTessivar cannot be used: a table of it is missing or damaged"))
      << told.toStdString();
  EXPECT_TRUE(told.contains("\n  TLookup: cannot be opened (")) << told.toStdString();
  EXPECT_TRUE(told.contains("\n  TValuation: missing\n")) << told.toStdString();
  EXPECT_TRUE(told.contains("Restore a whole backup of the database")) << told.toStdString();
  EXPECT_TRUE(c.data->UsersWholeDespiteFaults());
  EXPECT_FALSE(c.data->TablesOpen);
  EXPECT_TRUE(c.data->ServerConnected);
  // The users' tables are whole: the login gives ADMIN's rights, and the
  // database can be cleared for a restore.
  bool skip = false;
  EXPECT_TRUE(c.data->Login(&skip));
  EXPECT_TRUE(c.data->Admin);
  EXPECT_TRUE(c.data->DropTables());
  EXPECT_FALSE(c.data->DatabaseExists());
}

// A check, a backup and a restore of Database Admin cut by the server
// (killed after the check's first property, or as the copy reaches
// TProperty's records): each says how far it came and that the connection
// was lost, in the program's words, once; with the server back, the same
// action of the same dialog connects again and runs whole (a backup whose
// date the server's loss kept from being stored says so). The tables the
// cut restore brought in are removed as the database opens again.
TEST_F(AdminServerTest, ACutCheckBackupOrRestoreSaysHowFarItCameAndTheNextConnectsAgain) {
  dbtest::Connection c(Pinned());
  ConnectAdmin(c);
  int propertyID = 0, valuationID = 0;
  for (const char* name : {"Mill", "Wharf", "Annex"})
    ASSERT_TRUE(c.data->CreateProperty(name, QString(), &propertyID, &valuationID, 3));
  auto f = Form(c);
  const QString lostText = LostConnectionText(LostDuring::Action);
  const QString backup = QDir(m_dir.path()).filePath("backup");
  // The next backup dialog: the folder typed, the server killed as the
  // copy reaches TProperty's records, Start, Close.
  const auto pushCutRun = [this](const QString& folder) {
    prompt.dialogs.push_back([this, folder](QDialog& d) {
      auto& b = dynamic_cast<TDBBackupForm&>(d);
      d.show();
      b.Controller().OnStepForTesting = [this](const std::string& step, const std::string& table) {
        if (step == "records" && table == "TProperty") m_server.Kill();
      };
      b.Path->selectAll();
      QTest::keyClicks(b.Path, folder);
      dbtest::Click(b.btnStart);
      dbtest::Click(b.btnClose);
      return d.result();
    });
  };

  // The check: nothing changed, as its walk is one transaction.
  {
    SCOPED_TRACE("check");
    const QMetaObject::Connection cut = QObject::connect(f->CheckProgress, &QProgressBar::valueChanged, [this](int v) {
      if (v == 1) m_server.Kill();
    });
    prompt.messages.clear();
    f->CheckRevisions->trigger();
    QObject::disconnect(cut);
    EXPECT_EQ(prompt.MessageTexts(),
              QStringList({"The check of the revisions stopped after 1 of 3 properties.\n" +
                           LostConnectionText(LostDuring::NothingStored)}));
    EXPECT_TRUE(c.data->ConnectionIsLost());
    ASSERT_TRUE(m_server.Restart(m_config));
    prompt.messages.clear();
    f->CheckRevisions->trigger();
    EXPECT_TRUE(prompt.MessageTexts().isEmpty()) << prompt.MessageTexts().join('|').toStdString();
    EXPECT_EQ(f->CheckProgress->value(), 3);
  }

  // The backup: what an earlier one left stays.
  {
    SCOPED_TRACE("backup");
    prompt.messages.clear();
    pushCutRun(backup);
    dbtest::Click(f->btnBackup);
    ASSERT_EQ(prompt.messages.size(), 1u) << prompt.MessageTexts().join('|').toStdString();
    const QString& told = prompt.messages[0].text;
    EXPECT_TRUE(told.startsWith("The backup stopped at ") && told.contains("% of its run.\n" + lostText + "\n") &&
                told.endsWith("An earlier backup in " + QDir::toNativeSeparators(backup) + " is unchanged."))
        << told.toStdString();
    EXPECT_FALSE(QFileInfo::exists(backup + "/KelvoTessivar.manifest"));
    ASSERT_TRUE(m_server.Restart(m_config));
    // Whole, the server killed once the manifest is written: complete, its
    // date not stored, said so.
    prompt.messages.clear();
    prompt.dialogs.push_back([this, backup](QDialog& d) {
      auto& b = dynamic_cast<TDBBackupForm&>(d);
      d.show();
      b.OnStepForTesting = [this](const QString& step) {
        if (step == "manifest") m_server.Kill();
      };
      b.Path->selectAll();
      QTest::keyClicks(b.Path, backup);
      dbtest::Click(b.btnStart);
      dbtest::Click(b.btnClose);
      return d.result();
    });
    dbtest::Click(f->btnBackup);
    EXPECT_EQ(prompt.MessageTexts(),
              QStringList({"Backup complete.\nThe date of this backup was not stored for the backup reminder: " +
                           lostText}));
    EXPECT_TRUE(QFileInfo::exists(backup + "/KelvoTessivar.manifest"));
    ASSERT_TRUE(m_server.Restart(m_config));
  }

  // The restore, into the database emptied by Delete.
  {
    SCOPED_TRACE("restore");
    prompt.answers = {Answer::Yes, Answer::Yes};
    dbtest::Click(f->cmdDelete);
    ASSERT_FALSE(c.data->DatabaseExists());
    prompt.messages.clear();
    pushCutRun(backup);
    dbtest::Click(f->btnRestore);
    ASSERT_EQ(prompt.messages.size(), 1u) << prompt.MessageTexts().join('|').toStdString();
    const QString& told = prompt.messages[0].text;
    EXPECT_TRUE(told.startsWith("The restore stopped at ") &&
                told.endsWith("% of its run.\n" + lostText +
                              "\nThe tables restored so far are removed as the database is next opened."))
        << told.toStdString();
    ASSERT_TRUE(m_server.Restart(m_config));
    prompt.messages.clear();
    admintest::TypeFolderAndStart(prompt, backup);
    dbtest::Click(f->btnRestore);
    EXPECT_EQ(prompt.MessageTexts(),
              QStringList({"A restore into this database was interrupted; the tables it had restored were removed.",
                           "Restore complete."}));
    ASSERT_TRUE(c.data->OpenTables());
    EXPECT_EQ(c.data->PropertyData().Table.GetRecordCount(), 3);
  }
}

// A loss met in the middle of an action (the connection cut as the check
// asks whether the database holds tables) leaves what the database holds
// not known: Create, Delete and Restore are each offered, none withheld by
// what was seen before. Pressed, each connects again, reads the database
// as it is and refuses what does not fit it, and the buttons then show it.
TEST_F(AdminServerTest, AfterALossEachDatabaseButtonIsOfferedAndFitsTheDatabaseAsItIs) {
  using Step = TzrBasePooledTransport::RequestStep;
  struct Case {
    const char* name;
    bool tables;        // the database holds its tables
    const char* press;  // "Create", "Delete" or "Restore"
    QStringList told;
    bool tablesAfter;
  };
  // Those without tables first: a session cut off holds the tables it had
  // open until the server drops it, which would refuse their deletion.
  const Case cases[] = {
      {"Delete without tables", false, "Delete", {"Database does not exist."}, false},
      {"Create without tables", false, "Create", {}, true},
      {"Create over tables", true, "Create", {"Database already exists."}, true},
      {"Restore over tables", true, "Restore", {"Database already exists."}, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    dbtest::Connection c(Pinned());
    ConnectAdmin(c);
    if (!k.tables) ASSERT_TRUE(c.data->DropTables());
    auto f = Form(c);
    // The check's first request (the round trip before it) is answered;
    // its second, whether the database holds tables, finds the connection
    // gone.
    int sent = 0;
    c.data->Transport().TEST_CutAt = [&sent](Step step, int32_t) { return step == Step::BeforeSend && ++sent == 2; };
    prompt.messages.clear();
    f->CheckRevisions->trigger();
    c.data->Transport().TEST_CutAt = nullptr;
    EXPECT_EQ(prompt.MessageTexts(), QStringList({LostConnectionText(LostDuring::Action)}));
    ASSERT_TRUE(c.data->ConnectionIsLost());
    EXPECT_TRUE(f->cmdCreate->isEnabled());
    EXPECT_TRUE(f->cmdDelete->isEnabled());
    EXPECT_TRUE(f->btnRestore->isEnabled());
    EXPECT_FALSE(f->Databases->isEnabled());

    prompt.messages.clear();
    prompt.answers = {Answer::Yes, Answer::Yes};
    bool restoreShown = false;
    prompt.dialogs.push_back([&restoreShown](QDialog&) {
      restoreShown = true;
      return int(QDialog::Rejected);
    });
    const QString press = k.press;
    dbtest::Click(press == "Create" ? f->cmdCreate : press == "Delete" ? f->cmdDelete : f->btnRestore);
    prompt.dialogs.clear();
    EXPECT_EQ(prompt.MessageTexts(), k.told);
    EXPECT_FALSE(restoreShown);
    EXPECT_FALSE(c.data->ConnectionIsLost());
    EXPECT_EQ(c.data->DatabaseExists(), k.tablesAfter);
    EXPECT_EQ(f->cmdCreate->isEnabled(), !k.tablesAfter);
    EXPECT_EQ(f->btnRestore->isEnabled(), !k.tablesAfter);
    EXPECT_EQ(f->cmdDelete->isEnabled(), k.tablesAfter);
  }
}

// The server's own backup (`zandrel-server backup`) is the program's: Database
// Admin restores it into an empty database row for row, and backs the served
// database up over it. The restore test of the manual: restored by the
// server beside the practice's database, it opens in Database Admin and
// passes its checks; an alias the server gained meanwhile (here by a
// restart) is listed at the dialog's next action, no Disconnect needed.
TEST_F(AdminServerTest, TheServersOwnBackupIsTheProgramsAndANewDatabaseIsListedAtTheNextAction) {
  const QString backups = m_dir.filePath("backups");
  AmendIni(m_config) << "[backup]\nfolder = " << backups.toStdString() << "\n";
  RestartServer();
  dbtest::Connection c(Pinned());
  ConnectAdmin(c);
  dbtest::AddGroup(*c.data, "Valuers", 2, 3, false);
  ASSERT_EQ(dbtest::RunTool(m_config, "backup KelvoTessivar", ""), 0);
  const QStringList made = QDir(backups).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  ASSERT_EQ(made.size(), 1);
  const QString generation = backups + "/" + made[0];
  const auto served = admintest::Dump(c.data->Database());

  dbtest::Connection local;
  ASSERT_TRUE(local.data->Connect());
  local.data->Admin = true;
  admintest::TypeFolderAndStart(prompt, generation);
  {
    TDBBackupForm restore(*local.data);
    restore.ExecuteRestore();
  }
  EXPECT_EQ(prompt.MessageTexts(), QStringList({"Restore complete."}));
  EXPECT_EQ(admintest::Dump(local.data->Database()), served);
  prompt.messages.clear();
  admintest::TypeFolderAndStart(prompt, generation);
  {
    TDBBackupForm backup(*c.data);
    backup.ExecuteBackup();
  }
  EXPECT_EQ(prompt.MessageTexts(), QStringList({"Backup complete."}));

  // The restore test: into the database "Empty" beside it, by the server.
  ASSERT_EQ(dbtest::RunTool(m_config, "restore '" + generation.toStdString() + "' Empty", ""), 0);
  auto f = Form(c);
  prompt.messages.clear();
  dbtest::Click(f->cmdDisconnect);
  ChooseDatabase(*f, "Empty");
  dbtest::Click(f->cmdConnect);
  ASSERT_TRUE(c.data->TablesOpen);
  EXPECT_EQ(c.data->Database().AliasName(), "Empty");
  f->CheckRevisions->trigger();
  EXPECT_TRUE(prompt.MessageTexts().isEmpty()) << prompt.MessageTexts().join('|').toStdString();
  EXPECT_TRUE(HasGroup(*c.data, "Valuers"));

  QDir().mkpath(m_dir.filePath("later"));
  AmendIni(m_config) << "[aliases]\nLater = " << m_dir.filePath("later").toStdString() << "\n";
  RestartServer();
  EXPECT_TRUE(f->Databases->findItems("Later", Qt::MatchFixedString).isEmpty());
  f->CheckRevisions->trigger();
  EXPECT_EQ(f->Databases->findItems("Later", Qt::MatchFixedString).size(), 1);
  EXPECT_TRUE(c.data->DatabaseOpen);
  EXPECT_FALSE(c.data->ConnectionIsLost());
}

}  // namespace
