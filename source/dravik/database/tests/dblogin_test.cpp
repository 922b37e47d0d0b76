// The login of database mode through the program's start-up, driven as a
// user drives it (offscreen, through the scripted prompter): wrong then
// right password, no users, a missing group, Skip, Exit, the first password
// of a user without one (which the dialog explains), and a version-1
// database upgraded by an administrator, not by anyone else, whose users
// log in with their old passwords.

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "CommandLine.h"
#include "CrashReporter.h"
#include "DBLoginFrm.h"
#include "DBTestSupport.h"
#include "PasswordHash.h"
#include "../../../../Zandrel1/storage/tests/support/zrHeaderBlocks.h"
#include "Services.h"

namespace {

struct Account {
  const char* user;
  const char* group;  // "Admin", "Valuers" (priorities 2 and 3) or "" (a group that is gone)
  const char* password;
};

class LoginTest : public ProgramTest {
 protected:
  void SetUp() override { Prepare(m_sandbox.Environment()); }
  void TearDown() override {
    Stop();
    ResetEngineOptions();
  }

  // The program's database with these users (none: no users at all).
  void MakeDatabase(std::initializer_list<Account> accounts) {
    TMainData d(MainDataSettings(*m_startup));
    ASSERT_TRUE(d.Connect());
    d.CreateDatabase();
    ASSERT_TRUE(d.OpenTables());
    const int admin = d.UserData().GroupIDByName("Admin");
    const int valuers = dbtest::AddGroup(d, "Valuers", 2, 3, false);
    dbtest::RemoveUsers(d);
    for (const Account& a : accounts) {
      const int group = QString(a.group) == "Admin" ? admin : QString(a.group) == "Valuers" ? valuers : 99;
      dbtest::AddUser(d, a.user, group, a.password);
    }
  }

  // Starts in database mode. The welcome dialog that follows a login is
  // cancelled and left out of dialogTitles.
  bool StartProfessional() {
    bool welcomed = false;
    m_prompt.dialogs.push_back([&welcomed](QDialog& d) {
      EXPECT_EQ(d.windowTitle(), "Kelvo Tessivar");
      welcomed = true;
      return int(QDialog::Rejected);
    });
    const bool started = StartupData->Start(*m_main, TCommandLine({"-professional"}));
    if (!welcomed) m_prompt.dialogs.pop_back();
    m_prompt.dialogTitles.removeAll("Kelvo Tessivar");
    return started;
  }

  static TDBLoginForm& Login(QDialog& d) {
    auto* f = dynamic_cast<TDBLoginForm*>(&d);
    EXPECT_NE(f, nullptr);
    d.show();
    return *f;
  }
  static QStringList Names(const TDBLoginForm& f) {
    QStringList out;
    for (int i = 0; i < f.User->count(); ++i) out << f.User->itemText(i);
    return out;
  }
  // Chooses a user with the arrow keys and types the password.
  static void Enter(TDBLoginForm& f, const QString& user, const QString& password) {
    f.User->setFocus();
    QTest::keyClick(f.User, Qt::Key_Home);
    for (int i = 0; i < f.User->findText(user); ++i) QTest::keyClick(f.User, Qt::Key_Down);
    f.Password->selectAll();
    QTest::keyClicks(f.Password, password);
  }
};

TEST_F(LoginTest, WrongThenRightPasswordGivesTheGroupsRights) {
  MakeDatabase({{"ADMIN", "Admin", "root"}, {"ANN", "Valuers", "Sesame"}, {"BOB", "Valuers", "x"}});
  MakeWindows();
  m_prompt.dialogs.push_back([this](QDialog& d) {
    TDBLoginForm& f = Login(d);
    EXPECT_EQ(Names(f), QStringList({"ADMIN", "ANN", "BOB"}));
    EXPECT_FALSE(f.HintLabel->isVisible());  // ADMIN has a password
    EXPECT_FALSE(f.btnLogin->isEnabled());  // nobody chosen yet
    Enter(f, "ANN", "sesame");
    EXPECT_EQ(f.User->currentText(), "ANN");
    QTest::mouseClick(f.btnLogin, Qt::LeftButton);
    EXPECT_EQ(m_prompt.MessageTexts(), QStringList({"Incorrect password."}));
    EXPECT_TRUE(f.isVisible());
    EXPECT_EQ(Names(f), QStringList({"ADMIN", "ANN", "BOB"}));  // each name once
    // Blanks around the password are trimmed away.
    f.Password->selectAll();
    QTest::keyClicks(f.Password, "  Sesame ");
    QTest::mouseClick(f.btnLogin, Qt::LeftButton);
    EXPECT_EQ(f.Password->text(), "Sesame");
    return d.result();
  });
  EXPECT_TRUE(StartProfessional());
  EXPECT_EQ(m_prompt.dialogTitles, QStringList({"Login"}));
  EXPECT_EQ(MainData->UserName, "ANN");
  EXPECT_EQ(MainData->SavePriority, 2);
  EXPECT_EQ(MainData->DeletePriority, 3);
  EXPECT_FALSE(MainData->Admin);
  EXPECT_TRUE(MainData->TablesOpen);
  EXPECT_EQ(StartupData->UserDir, StartupData->DataDir + "Users/ANN/");
  EXPECT_TRUE(QFileInfo(StartupData->UserDir).isDir());
  EXPECT_EQ(m_main->windowTitle(), "Kelvo Tessivar Professional");
  EXPECT_FALSE(m_main->Action("OptionsDatabaseAdmin")->isVisible());  // not an administrator
}

TEST_F(LoginTest, NoUsersMakesAnAdministratorWithoutADialog) {
  MakeDatabase({});
  MakeWindows();
  const QString userDir = StartupData->UserDir;
  EXPECT_TRUE(StartProfessional());
  EXPECT_TRUE(m_prompt.dialogTitles.isEmpty());
  EXPECT_TRUE(m_prompt.messages.empty());
  EXPECT_TRUE(MainData->Admin);
  EXPECT_TRUE(MainData->UserName.isEmpty());
  EXPECT_EQ(MainData->SavePriority, 0);
  EXPECT_EQ(StartupData->UserDir, userDir);  // unchanged
  EXPECT_TRUE(m_main->Action("OptionsDatabaseAdmin")->isVisible());
}

TEST_F(LoginTest, MissingGroupGivesPriorities3AndAdminOnlyToADMIN) {
  for (const char* user : {"ANN", "ADMIN"}) {
    Stop();
    Prepare(m_sandbox.Environment());
    MakeDatabase({{user, "", "pw"}});
    MakeWindows();
    m_prompt.messages.clear();
    m_prompt.dialogs.push_back([&](QDialog& d) {
      TDBLoginForm& f = Login(d);
      Enter(f, user, "pw");
      QTest::mouseClick(f.btnLogin, Qt::LeftButton);
      return d.result();
    });
    EXPECT_TRUE(StartProfessional());
    EXPECT_EQ(m_prompt.MessageTexts(), QStringList({"Unable to locate user group."}));
    EXPECT_EQ(MainData->SavePriority, 3);
    EXPECT_EQ(MainData->DeletePriority, 3);
    EXPECT_EQ(MainData->Admin, QString(user) == "ADMIN") << user;
  }
}

// The Admin flag given to and taken from the logged-in user's group by
// another administrator: the main window's administrator actions follow
// at the user's next action, which reads the rights stored then.
TEST_F(LoginTest, TheAdministratorsActionsFollowTheRightsStoredAtTheNextAction) {
  MakeDatabase({{"ADMIN", "Admin", "root"}, {"ANN", "Valuers", "pw"}});
  MakeWindows();
  m_prompt.dialogs.push_back([](QDialog& d) {
    TDBLoginForm& f = Login(d);
    Enter(f, "ANN", "pw");
    QTest::mouseClick(f.btnLogin, Qt::LeftButton);
    return d.result();
  });
  ASSERT_TRUE(StartProfessional());
  const auto setAdmin = [](bool admin) {
    TzrTable& g = MainData->UserData().UserGroupTable;
    ASSERT_TRUE(g.Locate("Name", {std::string("Valuers")}, 0));
    g.Edit();
    g.FieldByName("Admin").SetAsBoolean(admin);
    g.Post();
  };
  const QStringList actions = {"OptionsDatabaseAdmin", "DBFileImport", "DBFileExport"};
  for (const QString& a : actions) EXPECT_FALSE(m_main->Action(a)->isVisible()) << a.toStdString();
  setAdmin(true);
  EXPECT_TRUE(MainData->MayNow(TMainData::Right::Save, 3));
  for (const QString& a : actions) EXPECT_TRUE(m_main->Action(a)->isVisible()) << a.toStdString();
  setAdmin(false);
  EXPECT_FALSE(MainData->MayNow(TMainData::Right::Administer));
  for (const QString& a : actions) EXPECT_FALSE(m_main->Action(a)->isVisible()) << a.toStdString();
  EXPECT_EQ(m_prompt.MessageTexts(), QStringList({"This needs administrator rights."}));
}

TEST_F(LoginTest, SkipSwitchesToFileModeAndExitEnds) {
  MakeDatabase({{"ANN", "Valuers", "pw"}});
  MakeWindows();
  m_prompt.dialogs.push_back([](QDialog& d) {
    QTest::mouseClick(Login(d).btnSkip, Qt::LeftButton);
    return d.result();
  });
  m_prompt.dialogs.push_back([](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), "Welcome");  // the file-mode welcome
    return int(QDialog::Rejected);
  });
  EXPECT_TRUE(StartProfessional());
  EXPECT_FALSE(MainData->DatabaseMode);
  EXPECT_FALSE(MainData->ServerConnected);
  EXPECT_FALSE(m_main->DatabaseMode());
  EXPECT_EQ(m_main->windowTitle(), "Kelvo Tessivar");

  Stop();
  Prepare(m_sandbox.Environment());
  MakeWindows();
  m_prompt.dialogs.push_back([](QDialog& d) {
    QTest::mouseClick(Login(d).btnExit, Qt::LeftButton);
    return d.result();
  });
  EXPECT_FALSE(StartProfessional());
  EXPECT_FALSE(MainData->ServerConnected);
  EXPECT_TRUE(MainData->UserName.isEmpty());
}

// A database that lacks a table of the schema, or holds one whose file does
// not open (a restore or a copy of the folder that left it out or cut it),
// is told at the start naming the table and to restore a whole backup,
// never as a failure of the program. While the users' tables are whole
// they log in, so that the administrator can delete the database and
// restore a backup into it; without them the start stops there.
TEST_F(LoginTest, ATableMissingOrDamagedIsToldByNameAndTheAdministratorCanStillClearIt) {
  QTemporaryDir reports;
  TKelvoApplication::ReportFile = reports.filePath("bugreport.txt");
  struct Case {
    const char* name;
    std::function<void(TMainData&)> drop;        // over a connection, the database made
    std::function<void(const QString&)> damage;  // on the database's folder afterwards
    const char* told;                            // the table's line of the message
    bool logsIn;
  };
  const auto garbage = [](const char* file) {
    return [file](const QString& folder) {
      QFile f(folder + "/" + file);
      ASSERT_TRUE(f.open(QIODevice::ReadWrite));
      ASSERT_EQ(f.write(QByteArray(4096, '\xa5')), 4096);
    };
  };
  // A copy that ran out of room: the file one byte shorter than the blocks
  // its header counts (a file may be longer than its header says).
  const auto cut = [](const char* file) {
    return [file](const QString& folder) {
      const QString path = folder + "/" + file;
      const zrHeaderSize header = zrReadHeaderSize(path.toStdString());
      ASSERT_GE(header.blocks, 2u);
      ASSERT_TRUE(QFile(path).resize(qint64(header.Bytes()) - 1));
    };
  };
  const Case cases[] = {
      {"TValuation missing", [](TMainData& d) { d.Database().DeleteTable("TValuation"); }, {},
       "\n  TValuation: missing\n", true},
      {"TVersion missing", [](TMainData& d) { d.Database().DeleteTable("TVersion"); }, {}, "\n  TVersion: missing\n",
       true},
      {"TProperty cut short", {}, cut("TProperty.zr1"),
       "\n  TProperty: cannot be opened (Corrupt file - other than header. [", true},
      {"TValuationData damaged", {}, garbage("TValuationData.zr1"), "\n  TValuationData: cannot be opened (", true},
      {"TUser missing", [](TMainData& d) { d.Database().DeleteTable("TUser"); }, {}, "\n  TUser: missing\n", false},
      {"TUserGroup damaged", {}, garbage("TUserGroup.zr1"), "\n  TUserGroup: cannot be opened (", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stop();
    Prepare(m_sandbox.Environment());
    const QString folder = MainDataSettings(*m_startup).configFolder + "data";
    QDir(folder).removeRecursively();
    MakeDatabase({{"ADMIN", "Admin", "root"}, {"ANN", "Valuers", "Sesame"}});
    if (c.drop) {
      TMainData d(MainDataSettings(*m_startup));
      ASSERT_TRUE(d.Connect());
      c.drop(d);
    }
    if (c.damage) c.damage(folder);
    MakeWindows();
    m_prompt.messages.clear();
    m_prompt.dialogTitles.clear();
    if (c.logsIn) {
      m_prompt.dialogs.push_back([](QDialog& d) {
        TDBLoginForm& f = Login(d);
        Enter(f, "ADMIN", "root");
        QTest::mouseClick(f.btnLogin, Qt::LeftButton);
        return d.result();
      });
    }
    // Neither the welcome nor any other dialog follows.
    EXPECT_TRUE(StartupData->Start(*m_main, TCommandLine({"-professional"})));
    EXPECT_EQ(m_prompt.dialogTitles, c.logsIn ? QStringList({"Login"}) : QStringList());
    ASSERT_EQ(m_prompt.messages.size(), 1u) << m_prompt.MessageTexts().join('|').toStdString();
    EXPECT_EQ(m_prompt.messages[0].kind, MsgKind::Error);
    const QString& told = m_prompt.messages[0].text;
    EXPECT_TRUE(told.startsWith("The database KelvoTessivar cannot be used: a table of it is missing or damaged"))
        << told.toStdString();
    EXPECT_TRUE(told.contains(c.told)) << told.toStdString();
    // How: through the login, or, as nobody can log in, into an empty
    // database made in its place.
    EXPECT_TRUE(told.contains(c.logsIn ? "Restore a whole backup of the database: an administrator logs in"
                                       : "Restore a whole backup of the database: its users' tables are among "
                                         "these, so nobody can log in to it. Move its files out of " +
                                             QDir::toNativeSeparators(folder) + ", with the program closed;"))
        << told.toStdString();
    EXPECT_FALSE(QFileInfo::exists(TKelvoApplication::ReportFile));
    EXPECT_FALSE(MainData->TablesOpen);
    EXPECT_EQ(MainData->Admin, c.logsIn);
    if (!c.logsIn) continue;
    EXPECT_EQ(MainData->UserName, "ADMIN");
    // A database action tells the same again.
    m_prompt.messages.clear();
    EXPECT_FALSE(MainData->OpenTables());
    EXPECT_EQ(m_prompt.MessageTexts(), QStringList({told}));
    // The administrator clears the database for the restore of a backup.
    EXPECT_TRUE(MainData->DropTables());
    EXPECT_FALSE(MainData->DatabaseExists());
    MainData->CloseDatabase();
    EXPECT_EQ(QDir(folder).entryList({"*.zr1"}, QDir::Files), QStringList());
  }
  TKelvoApplication::ReportFile.clear();
}

TEST_F(LoginTest, UserWithoutPasswordChoosesOneTypedTwice) {
  MakeDatabase({{"ADMIN", "Admin", ""}});
  MakeWindows();
  m_prompt.dialogs.push_back([](QDialog& d) {
    TDBLoginForm& f = Login(d);
    // The dialog says how ADMIN's first password is chosen.
    EXPECT_TRUE(f.HintLabel->isVisible());
    EXPECT_EQ(f.HintLabel->text(),
              "ADMIN has no password yet: choose ADMIN, leave the password empty and press Login, then choose "
              "ADMIN's password.");
    Enter(f, "ADMIN", "");
    QTest::mouseClick(f.btnLogin, Qt::LeftButton);
    // The choice was cancelled: the login is still open.
    EXPECT_TRUE(f.isVisible());
    QTest::mouseClick(f.btnLogin, Qt::LeftButton);
    return d.result();
  });
  m_prompt.dialogs.push_back([](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), "Choose Password");
    return int(QDialog::Rejected);
  });
  m_prompt.dialogs.push_back([](QDialog& d) {
    auto& p = dynamic_cast<TDBPasswordForm&>(d);
    p.show();
    QTest::mouseClick(p.btnOK, Qt::LeftButton);  // empty
    QTest::keyClicks(p.NewPassword, "Open Door");
    QTest::keyClicks(p.Confirm, "Open door");
    QTest::mouseClick(p.btnOK, Qt::LeftButton);  // differs
    EXPECT_TRUE(p.isVisible());
    p.Confirm->selectAll();
    QTest::keyClicks(p.Confirm, "Open Door");
    QTest::mouseClick(p.btnOK, Qt::LeftButton);
    return p.result();
  });
  EXPECT_TRUE(StartProfessional());
  EXPECT_EQ(m_prompt.MessageTexts(),
            QStringList({"The password must not be empty.", "The passwords do not match."}));
  EXPECT_EQ(MainData->UserName, "ADMIN");
  EXPECT_TRUE(MainData->Admin);
  TzrTable& users = MainData->UserData().Table;
  ASSERT_TRUE(users.Locate("User", {std::string("ADMIN")}, 0));
  using P = TUserData::PasswordCheck;
  EXPECT_EQ(MainData->UserData().CheckPassword(int(users.FieldByName("ID").AsInteger()), "Open Door"), P::Match);
}

// The upgrade is offered only once an administrator has logged in against
// the version-1 users (their plain passwords); that login stands after the
// upgrade, and the old passwords still work.
TEST_F(LoginTest, Version1DatabaseIsUpgradedByAnAdministratorAndOldPasswordsStillWork) {
  {
    TMainData d(MainDataSettings(*m_startup));
    dbtest::MakeVersion1Database(d, {{"ADMIN", "root", true}, {"ANN", "Sesame", false}, {"BOB", " spaced ", false}});
  }
  MakeWindows();
  m_prompt.answers = {Answer::Yes};
  m_prompt.dialogs.push_back([this](QDialog& d) {
    TDBLoginForm& f = Login(d);
    EXPECT_TRUE(m_prompt.questions.isEmpty()) << "asked before the login";
    EXPECT_EQ(Names(f), QStringList({"ADMIN", "ANN", "BOB"}));
    Enter(f, "BOB", "spaced");  // a stored password with blanks can never match
    QTest::mouseClick(f.btnLogin, Qt::LeftButton);
    EXPECT_EQ(m_prompt.MessageTexts(), QStringList({"Incorrect password."}));
    Enter(f, "ADMIN", "root");
    QTest::mouseClick(f.btnLogin, Qt::LeftButton);
    return d.result();
  });
  EXPECT_TRUE(StartProfessional());
  EXPECT_EQ(m_prompt.dialogTitles, QStringList({"Login"})) << "one login, before the upgrade";
  ASSERT_EQ(m_prompt.questions.size(), 1);
  EXPECT_EQ(m_prompt.questions[0],
            "This database was made by an earlier version of Kelvo Tessivar. Upgrade it now? Earlier versions will "
            "no longer open it.");
  EXPECT_EQ(MainData->UserName, "ADMIN");
  EXPECT_TRUE(MainData->Admin);
  EXPECT_EQ(MainData->VersionData().StoredVersion(), 2);
  // Every row kept, no plain password left, the old ones hashed; long
  // lookup values fit now.
  TUserData& userData = MainData->UserData();
  TzrTable& users = userData.Table;
  int rows = 0;
  for (users.First(); !users.Eof(); users.Next(), ++rows) EXPECT_TRUE(db::Text(users, "Password").isEmpty());
  EXPECT_EQ(rows, 3);
  ASSERT_TRUE(users.Locate("User", {std::string("ANN")}, 0));
  EXPECT_EQ(userData.CheckPassword(int(users.FieldByName("ID").AsInteger()), "Sesame"),
            TUserData::PasswordCheck::Match);
  TLookupData& l = MainData->LookupData();
  const QString longValue(100, QLatin1Char('v'));
  l.AddLookupValue("Sector", longValue);
  l.AddLookupValue("Sector", longValue);
  l.RefreshLists();
  QStringList sector;
  for (l.ListQuery("Sector")->First(); !l.ListQuery("Sector")->Eof(); l.ListQuery("Sector")->Next())
    sector << db::Text(*l.ListQuery("Sector"), "Value");
  EXPECT_EQ(sector, QStringList({"Retail", longValue}));
}

// Anyone but an administrator (or nobody, after Exit) gets no question: the
// program ends as for any older database and version-1 programs still open
// it; declining, or a failed upgrade, leaves version 1 too.
TEST_F(LoginTest, UpgradeNotOfferedRefusedOrFailedLeavesVersion1) {
  {
    TMainData d(MainDataSettings(*m_startup));
    dbtest::MakeVersion1Database(d, {{"ADMIN", "root", true}, {"ANN", "Sesame", false}, {"BOB", "Secret", false}});
  }
  auto loginAs = [this](const QString& user, const QString& password) {
    m_prompt.dialogs.push_back([user, password](QDialog& d) {
      TDBLoginForm& f = Login(d);
      if (user.isEmpty()) return int(QDialog::Rejected);  // Exit
      Enter(f, user, password);
      QTest::mouseClick(f.btnLogin, Qt::LeftButton);
      return d.result();
    });
  };
  struct Case {
    const char* what;
    QString user, password;
    std::deque<Answer> answers;
    bool failHash;
    QStringList messages;
    int questions;
  } cases[] = {
      {"a valuer", "ANN", "Sesame", {}, false, {"Database must be upgraded."}, 0},
      {"Exit", "", "", {}, false, {"Database must be upgraded."}, 0},
      {"declined", "ADMIN", "root", {Answer::No}, false, {"Database must be upgraded."}, 1},
      {"hash fails", "ADMIN", "root", {Answer::Yes}, true,
       {"The database could not be upgraded: a password could not be hashed."}, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    MakeWindows();
    int calls = 0;
    if (k.failHash)
      MainData->UserData().Hasher = [&calls](const QString& p) {
        return ++calls == 2 ? QString() : kelvo::HashPassword(p);
      };
    loginAs(k.user, k.password);
    m_prompt.answers = k.answers;
    EXPECT_FALSE(StartProfessional());
    EXPECT_EQ(m_prompt.MessageTexts(), k.messages);
    EXPECT_EQ(m_prompt.questions.size(), k.questions);
    EXPECT_TRUE(m_prompt.answers.empty());
    EXPECT_EQ(MainData->VersionData().StoredVersion(), 1);
    TzrQuery users;
    db::Bind(users, MainData->Database(), "Users", "SELECT \"User\", Password FROM TUser");
    users.Open();
    ASSERT_TRUE(users.Locate("User", {std::string("ANN")}, 0));
    EXPECT_EQ(db::Text(users, "Password"), "Sesame");  // untouched or rolled back
    users.Close();
    Stop();
    Prepare(m_sandbox.Environment());
    m_prompt.messages.clear();
    m_prompt.questions.clear();
    m_prompt.dialogTitles.clear();
  }
}

TEST_F(LoginTest, PictureOfTheLoginDialog) {
  MakeDatabase({{"ADMIN", "Admin", "root"}, {"ANN", "Valuers", "Sesame"}});
  MakeWindows();
  m_prompt.dialogs.push_back([](QDialog& d) {
    TDBLoginForm& f = Login(d);
    Enter(f, "ANN", "Sesame");
    QDir().mkpath(QStringLiteral("screenshots"));
    QCoreApplication::processEvents();
    QImage image(d.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    d.render(&image);
    EXPECT_TRUE(image.save(QStringLiteral("screenshots/database_login.png")));
    QTest::mouseClick(f.btnLogin, Qt::LeftButton);
    return d.result();
  });
  EXPECT_TRUE(StartProfessional());
  EXPECT_TRUE(QFileInfo(QDir::currentPath() + "/screenshots/database_login.png").size() > 0);
}

}  // namespace
