// Multi-user mode against the database server program on 127.0.0.1: trust
// on first use of the server's certificate, a changed certificate and a bad
// password refused, a good login with its group's rights, the upgrade of a
// version-1 database offered only to an administrator, an alias the server
// does not name, a backup of the served database into a local folder
// restored into an empty served database, a backup into the served
// folder refused, a served folder that an embedded engine holds refused in
// plain words, and a login dialog left open past the server's login
// time-out or across a loss of the server.

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QPushButton>
#include <QTest>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>

#include "AdminTestSupport.h"
#include "DBAdminFrm.h"
#include "DBLoginFrm.h"
#include "DBServerProcess.h"

namespace {

// This process's connections to 127.0.0.1:port in state ESTABLISHED, as
// /proc/net/tcp lists them (a client's side names the server's address and
// port as its remote ones). Sockets of other processes are left out by
// their inodes: a test running beside this one may connect to a server of
// its own that has the same port on another loopback address.
int EstablishedTo(uint16_t port) {
  std::set<std::string> mine;  // inodes of this process's sockets
  std::error_code error;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
    if (!error && target.rfind("socket:[", 0) == 0 && target.back() == ']')
      mine.insert(target.substr(8, target.size() - 9));
  }
  char remote[32];
  std::snprintf(remote, sizeof remote, "0100007F:%04X", unsigned(port));
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // the heading
  int n = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, peer, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> peer >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (peer == remote && state == "01" && mine.count(inode)) ++n;
  }
  return n;
}

class ServerTest : public dbtest::ServerFixture {
 protected:
  // The accounts' hashes with the least limits: each login's password
  // check then takes a millisecond, not a tenth of a second and 64 MB (much
  // longer on a busy machine); the server's own user command is tested
  // with the server.
  ServerTest() { m_cheapLogins = true; }
  static QString ReadKey(dbtest::Connection& c, const char* key) {
    return TIniFile(c.ConfigFolder() + "database.ini").ReadString("Settings", key, QString());
  }
  // Logs in at the server: each attempt types a name and a password.
  void LoginAs(std::vector<std::pair<QString, QString>> attempts) {
    prompt.dialogs.push_back([attempts](QDialog& d) {
      auto& f = dynamic_cast<TDBLoginForm&>(d);
      d.show();
      EXPECT_TRUE(f.User->isEditable());
      for (const auto& [user, password] : attempts) {
        f.User->lineEdit()->selectAll();
        QTest::keyClicks(f.User->lineEdit(), user);
        f.Password->selectAll();
        QTest::keyClicks(f.Password, password);
        QTest::mouseClick(f.btnLogin, Qt::LeftButton);
      }
      return d.result();
    });
  }
  // The schema with the group "Valuers" (priorities 2 and 3) and its user
  // ANN, made by ADMIN.
  void MakeSchema() {
    dbtest::Connection c(Ini("ServerFingerprint=" + m_server.fingerprint + "\n"));
    LoginAs({{"admin", "root"}});
    ASSERT_TRUE(c.data->Connect());
    c.data->CreateDatabase();
    ASSERT_TRUE(c.data->OpenTables());
    dbtest::AddUser(*c.data, "ANN", dbtest::AddGroup(*c.data, "Valuers", 2, 3, false), "");
  }

  ScriptedPrompter prompt;
};

TEST_F(ServerTest, FirstConnectAsksToTrustTheServer) {
  dbtest::Connection c(Ini());
  prompt.answers = {Answer::No};
  EXPECT_FALSE(c.data->Connect());
  ASSERT_EQ(prompt.questions.size(), 1);
  EXPECT_TRUE(prompt.questions[0].contains(m_server.fingerprint));
  EXPECT_TRUE(prompt.questions[0].contains("127.0.0.1"));
  EXPECT_TRUE(prompt.questions[0].endsWith("Trust this database server?"));
  EXPECT_TRUE(ReadKey(c, "ServerFingerprint").isEmpty());
  EXPECT_FALSE(c.data->ServerConnected);
  EXPECT_EQ(c.data->ServerLoginOutcome, TMainData::ServerLogin::None);

  prompt.answers = {Answer::Yes};
  LoginAs({{"admin", "root"}});
  EXPECT_TRUE(c.data->Connect());
  EXPECT_EQ(ReadKey(c, "ServerFingerprint"), m_server.fingerprint);
  EXPECT_EQ(ReadKey(c, "ServerName"), "127.0.0.1");
  EXPECT_TRUE(c.data->ServerConnected);
  EXPECT_TRUE(c.data->DatabaseOpen);
  EXPECT_TRUE(prompt.messages.empty());

  // Trusted now: no question on the next connect.
  c.data->Disconnect();
  c.Make();
  LoginAs({{"admin", "root"}});
  EXPECT_TRUE(c.data->Connect());
  EXPECT_EQ(prompt.questions.size(), 2);
}

// The server's folder open in an embedded engine (a copy of the program on
// that folder): the server refuses it, and the program says so in plain
// words instead of an error report; once the engine lets go, it connects.
TEST_F(ServerTest, AFolderThatAnEmbeddedEngineHoldsIsRefusedInPlainWords) {
  dbtest::Connection c(Ini("ServerFingerprint=" + m_server.fingerprint + "\n"));
  TzrServerEngine holder;
  holder.Activate();
  TzrAbstractSession* s = nullptr;
  TzrAbstractDatabase* db = nullptr;
  ASSERT_EQ(holder.SessionOpen(s, "", "", 0), 0);
  ASSERT_EQ(s->DatabaseOpen(db, "Path", m_dir.filePath("db").toStdString(), 2, 1, 0), 0);

  LoginAs({{"admin", "root"}});
  EXPECT_FALSE(c.data->Connect());
  EXPECT_EQ(prompt.MessageTexts(),
            QStringList({"The database server 127.0.0.1 cannot open the database KelvoTessivar: its folder is open in "
                         "another program on the server's computer (another database server, or a copy of Kelvo "
                         "Tessivar working on that folder on its own). The administrator stops that program, or "
                         "gives each database server a folder of its own (the server's log names the folder). The "
                         "program goes on without the database."}));
  EXPECT_EQ(prompt.dialogTitles, QStringList({"Login"}));  // no error report
  EXPECT_FALSE(c.data->DatabaseOpen);

  holder.Deactivate();
  prompt.messages.clear();
  LoginAs({{"admin", "root"}});
  EXPECT_TRUE(c.data->Connect());
  EXPECT_TRUE(prompt.messages.empty());
}

TEST_F(ServerTest, ChangedCertificateIsRefusedNamingBoth) {
  const QString other(64, QLatin1Char('a'));
  dbtest::Connection c(Ini("ServerFingerprint=" + other + "\n"));
  EXPECT_FALSE(c.data->Connect());
  ASSERT_EQ(prompt.messages.size(), 1u);
  EXPECT_TRUE(prompt.messages[0].text.contains(m_server.fingerprint));
  EXPECT_TRUE(prompt.messages[0].text.contains(other));
  EXPECT_TRUE(prompt.questions.isEmpty());
  EXPECT_EQ(ReadKey(c, "ServerFingerprint"), other);  // nothing rewritten
}

TEST_F(ServerTest, BadPasswordIsRefusedThenAGoodLoginGetsItsGroupsRights) {
  MakeSchema();
  dbtest::Connection c(Ini("ServerFingerprint=" + m_server.fingerprint + "\n"));
  LoginAs({{"ann", "sesame"}, {"ann", "Sesame"}});
  ASSERT_TRUE(c.data->Connect());
  ASSERT_EQ(prompt.messages.size(), 1u);  // the server's refusal, the dialog stayed
  EXPECT_FALSE(prompt.messages[0].text.isEmpty());
  ASSERT_TRUE(c.data->OpenTables());
  bool skip = true;
  EXPECT_TRUE(c.data->Login(&skip));
  EXPECT_FALSE(skip);
  EXPECT_EQ(prompt.dialogTitles, QStringList({"Login", "Login"}));  // no second dialog
  EXPECT_EQ(c.data->UserName, "ANN");
  EXPECT_EQ(c.data->SavePriority, 2);
  EXPECT_EQ(c.data->DeletePriority, 3);
  EXPECT_FALSE(c.data->Admin);
  EXPECT_EQ(c.userFolder, c.ConfigFolder() + "Users/ANN/");
}

// An account the server admits, whom the database's users lack: refused
// once the tables open, saying why, what the administrator does, and that
// the program closes (the start routine ends it on this refusal; trying
// again would meet the same table).
TEST_F(ServerTest, AccountWithoutAUserRowIsRefusedAfterTheTablesOpen) {
  MakeSchema();
  dbtest::Connection c(Ini("ServerFingerprint=" + m_server.fingerprint + "\n"));
  LoginAs({{"admin", "root"}});
  ASSERT_TRUE(c.data->Connect());
  ASSERT_TRUE(c.data->OpenTables());
  dbtest::RemoveUsers(*c.data);
  dbtest::AddUser(*c.data, "ANN", 0, "");
  bool skip = false;
  EXPECT_FALSE(c.data->Login(&skip));
  EXPECT_FALSE(skip);
  ASSERT_EQ(prompt.messages.size(), 1u);
  EXPECT_EQ(prompt.messages[0].kind, MsgKind::Error);
  EXPECT_EQ(prompt.messages[0].text,
            "User does not exist.\n\nThe database server admitted you as ADMIN, but the database KelvoTessivar has "
            "no user ADMIN. Ask the administrator to add the user ADMIN in Database Admin (Users).\n\nThe program "
            "will now close. To work without the database meanwhile, start it again and choose Skip at the login.");
}

// A user row whose group row is gone: logged in, told, with the least
// rights (administrator only as ADMIN).
TEST_F(ServerTest, AUserWhoseGroupIsGoneLogsInWithTheLeastRights) {
  MakeSchema();
  dbtest::Connection c(Ini("ServerFingerprint=" + m_server.fingerprint + "\n"));
  LoginAs({{"admin", "root"}});
  ASSERT_TRUE(c.data->Connect());
  ASSERT_TRUE(c.data->OpenTables());
  dbtest::RemoveUsers(*c.data);
  dbtest::AddUser(*c.data, "ADMIN", 999, "");
  bool skip = true;
  EXPECT_TRUE(c.data->Login(&skip));
  EXPECT_FALSE(skip);
  EXPECT_EQ(prompt.MessageTexts(), QStringList({"Unable to locate user group."}));
  EXPECT_EQ(c.data->UserName, "ADMIN");
  EXPECT_EQ(c.data->SavePriority, 3);
  EXPECT_EQ(c.data->DeletePriority, 3);
  EXPECT_TRUE(c.data->Admin);
}

// A served version-1 database: an account holder who is no administrator
// in its users gets no question and the database stays at version 1 (the
// program ends as for any older database); ADMIN, once logged in at the
// server, is asked and upgrades it.
TEST_F(ServerTest, OnlyAnAdministratorIsOfferedTheUpgrade) {
  const QString trusted = "ServerFingerprint=" + m_server.fingerprint + "\n";
  {
    dbtest::Connection c(Ini(trusted));
    LoginAs({{"admin", "root"}});
    dbtest::MakeVersion1Database(*c.data, {{"ADMIN", "", true}, {"ANN", "", false}});
  }
  {
    dbtest::Connection c(Ini(trusted));
    LoginAs({{"ann", "Sesame"}});
    ASSERT_TRUE(c.data->Connect());
    EXPECT_FALSE(c.data->OpenTables());
    EXPECT_TRUE(c.data->TerminateRequested);
    EXPECT_TRUE(prompt.questions.isEmpty());
    EXPECT_EQ(prompt.MessageTexts(), QStringList({"Database must be upgraded."}));
    EXPECT_EQ(c.data->VersionData().StoredVersion(), 1);
  }
  prompt.messages.clear();
  dbtest::Connection c(Ini(trusted));
  LoginAs({{"admin", "root"}});
  prompt.answers = {Answer::Yes};
  ASSERT_TRUE(c.data->Connect());
  ASSERT_TRUE(c.data->OpenTables());
  EXPECT_EQ(prompt.questions.size(), 1);
  EXPECT_TRUE(prompt.MessageTexts().isEmpty());
  EXPECT_EQ(c.data->VersionData().StoredVersion(), 2);
  bool skip = true;
  EXPECT_TRUE(c.data->Login(&skip));
  EXPECT_EQ(c.data->UserName, "ADMIN");
  EXPECT_TRUE(c.data->Admin);
}

TEST_F(ServerTest, MissingAliasAndSkipAtTheServer) {
  dbtest::Connection c(Ini("ServerFingerprint=" + m_server.fingerprint + "\nAliasName=Nowhere\n"));
  LoginAs({{"admin", "root"}});
  EXPECT_FALSE(c.data->Connect());
  EXPECT_EQ(prompt.MessageTexts(), QStringList({"AliasName: Nowhere does not exist."}));
  EXPECT_TRUE(c.data->ServerConnected);  // the session stays, the database closed
  EXPECT_FALSE(c.data->DatabaseOpen);

  c.data->Disconnect();
  prompt.dialogs.push_back([](QDialog& d) {
    d.show();
    QTest::mouseClick(dynamic_cast<TDBLoginForm&>(d).btnSkip, Qt::LeftButton);
    return d.result();
  });
  EXPECT_FALSE(c.data->Connect());
  EXPECT_EQ(c.data->ServerLoginOutcome, TMainData::ServerLogin::Skipped);
  EXPECT_FALSE(c.data->ServerConnected);
}

// The server finds the alias database.ini names without regard to case,
// as the alias list was searched before.
TEST_F(ServerTest, TheConfiguredAliasIsFoundWithoutRegardToCase) {
  dbtest::Connection c(Ini("ServerFingerprint=" + m_server.fingerprint + "\nAliasName=kelvoTESSIVAR\n"));
  LoginAs({{"admin", "root"}});
  EXPECT_TRUE(c.data->Connect());
  EXPECT_TRUE(c.data->DatabaseOpen);
  EXPECT_TRUE(prompt.messages.empty()) << prompt.MessageTexts().join('|').toStdString();
}

TEST_F(ServerTest, BackupOfTheServedDatabaseRestoresIntoAnEmptyServedDatabase) {
  MakeSchema();
  const QString trusted = "ServerFingerprint=" + m_server.fingerprint + "\n";
  dbtest::Connection a(Ini(trusted));
  LoginAs({{"admin", "root"}});
  ASSERT_TRUE(a.data->Connect());
  ASSERT_TRUE(a.data->OpenTables());
  a.data->Admin = true;
  TzrTable& p = a.data->PropertyData().Table;
  for (const char* name : {"High Street 1", "Mill Lane 7", "Dock Road"}) {
    p.Append();
    p.FieldByName("Name").SetAsString(name);
    p.Post();
  }
  p.Last();
  p.Delete();  // the next ID stays 4
  QTemporaryDir local;
  admintest::TypeFolderAndStart(prompt, local.filePath("kt"));
  {
    TDBBackupForm backup(*a.data);
    backup.ExecuteBackup();
  }
  ASSERT_EQ(prompt.MessageTexts(), QStringList({"Backup complete."}));
  EXPECT_TRUE(QFileInfo(local.filePath("kt/TProperty.zr1")).isFile());

  dbtest::Connection b(Ini(trusted + "AliasName=Empty\n"));
  LoginAs({{"admin", "root"}});
  ASSERT_TRUE(b.data->Connect());
  ASSERT_FALSE(b.data->DatabaseExists());
  b.data->Admin = true;
  admintest::TypeFolderAndStart(prompt, local.filePath("kt"));
  {
    TDBBackupForm restore(*b.data);
    restore.ExecuteRestore();
  }
  ASSERT_EQ(prompt.MessageTexts(), QStringList({"Backup complete.", "Restore complete."}));
  const auto rows = admintest::Dump(b.data->Database());
  EXPECT_EQ(rows.size(), 8u);
  EXPECT_EQ(rows, admintest::Dump(a.data->Database()));
  ASSERT_TRUE(b.data->OpenTables());
  TzrTable& q = b.data->PropertyData().Table;
  q.Append();
  q.FieldByName("Name").SetAsString("New");
  q.Post();
  EXPECT_EQ(q.FieldByName("ID").AsInteger(), 4);
}

// The server's database folder is held open by the server process: a
// backup into it, into a folder inside it or through a link to it is
// refused, and nothing is written there or beside it.
TEST_F(ServerTest, ABackupIntoTheServedFolderIsRefusedWithNothingWritten) {
  MakeSchema();
  dbtest::Connection a(Ini("ServerFingerprint=" + m_server.fingerprint + "\n"));
  LoginAs({{"admin", "root"}});
  ASSERT_TRUE(a.data->Connect());
  ASSERT_TRUE(a.data->OpenTables());
  a.data->Admin = true;
  const QString served = m_dir.filePath("db");
  QTemporaryDir other;
  ASSERT_TRUE(QFile::link(served, other.filePath("link")));
  const auto files = admintest::FileDigests(served);
  const QStringList beside = QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  ASSERT_TRUE(files.count("TProperty.zr1"));
  for (const QString& folder : {served, served + "/", served + "/inside/deeper", other.filePath("link")}) {
    SCOPED_TRACE(folder.toStdString());
    prompt.messages.clear();
    admintest::TypeFolderAndStart(prompt, folder);
    {
      TDBBackupForm backup(*a.data);
      backup.ExecuteBackup();
    }
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_EQ(prompt.messages[0].kind, MsgKind::Error);
    // Whose folder it is: the server's, not this program's own.
    EXPECT_TRUE(prompt.messages[0].text.contains("a database server or another copy of the program holds a database open"))
        << prompt.messages[0].text.toStdString();
    EXPECT_FALSE(prompt.messages[0].text.contains("own folder")) << prompt.messages[0].text.toStdString();
  }
  EXPECT_EQ(admintest::FileDigests(served), files);
  EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), beside);
  TzrTable& users = a.data->UserData().Table;
  ASSERT_TRUE(users.Locate("User", {std::string("ADMIN")}, 0));
  EXPECT_EQ(db::Text(users, "BackupPath"), QString());  // not even the folder was stored
}

TEST_F(ServerTest, AutoDetectedServerIsTrustedAfterTheFingerprintQuestion) {
  MakeSchema();
  // Single-user, with the fingerprint of some earlier server kept.
  dbtest::Connection c("[Settings]\nMultiUser=0\nPort=" + QString::number(m_server.port) +
                       "\nServerFingerprint=" + QString(64, QLatin1Char('b')) + "\n");
  c.OpenNew();
  c.data->Admin = true;
  TDBAdminForm form(*c.data);
  form.LoadSettings();
  form.show();
  form.FindServer = [] { return QStringLiteral("127.0.0.1"); };
  prompt.answers = {Answer::Yes};
  LoginAs({{"admin", "root"}});
  form.btnMultiUser->setFocus();
  QTest::keyClick(form.btnMultiUser, Qt::Key_Space);
  ASSERT_EQ(prompt.questions.size(), 1);
  EXPECT_TRUE(prompt.questions[0].contains(m_server.fingerprint));
  EXPECT_TRUE(prompt.messages.empty()) << prompt.MessageTexts().join('|').toStdString();
  EXPECT_TRUE(c.data->MultiUser);
  EXPECT_TRUE(c.data->TablesOpen);
  EXPECT_EQ(form.ServerName->text(), "127.0.0.1");
  EXPECT_EQ(ReadKey(c, "MultiUser"), "1");
  EXPECT_EQ(ReadKey(c, "ServerName"), "127.0.0.1");
  EXPECT_EQ(ReadKey(c, "ServerFingerprint"), m_server.fingerprint);
  QStringList aliases;
  for (int i = 0; i < form.Databases->count(); ++i) aliases << form.Databases->item(i)->text();
  aliases.sort();
  EXPECT_EQ(aliases, QStringList({"Empty", "KelvoTessivar"}));
}

// The program connects before it shows the login dialog, and the server
// closes a connection that has not logged in within its login time-out
// (10 s). A dialog answered once the server has closed the connection
// still logs in: Login connects again.
TEST_F(ServerTest, LoginDialogAnsweredAfterTheServersLoginTimeOutLogsIn) {
  dbtest::Connection c(Ini("ServerFingerprint=" + m_server.fingerprint + "\n"));
  const uint16_t port = m_server.port;
  prompt.dialogs.push_back([port](QDialog& d) {
    auto& f = dynamic_cast<TDBLoginForm&>(d);
    d.show();
    // Its heartbeat may have opened a second connection by now (on a busy
    // machine the dialog shows late): both await the login.
    EXPECT_GE(EstablishedTo(port), 1) << "connected before the dialog";
    // Waits for the server to close them (its 10 s), with a bound far
    // beyond that for a busy machine.
    EXPECT_TRUE(QTest::qWaitFor([port] { return EstablishedTo(port) == 0; }, 120000))
        << "the server has closed the connection";
    QTest::keyClicks(f.User->lineEdit(), "admin");
    QTest::keyClicks(f.Password, "root");
    QTest::mouseClick(f.btnLogin, Qt::LeftButton);
    return d.result();
  });
  EXPECT_TRUE(c.data->Connect());
  EXPECT_TRUE(prompt.MessageTexts().isEmpty()) << prompt.MessageTexts().join('|').toStdString();
  EXPECT_TRUE(c.data->DatabaseOpen);
}

// The server goes while the dialog is open: Login says it cannot be
// reached; once it is back (on its port, with its certificate) the next
// Login connects again and logs in.
TEST_F(ServerTest, LoginAfterTheServerCameBackConnectsAgain) {
  dbtest::Connection c(Ini("ServerFingerprint=" + m_server.fingerprint + "\n"));
  prompt.dialogs.push_back([this](QDialog& d) {
    auto& f = dynamic_cast<TDBLoginForm&>(d);
    d.show();
    QTest::keyClicks(f.User->lineEdit(), "admin");
    QTest::keyClicks(f.Password, "root");
    m_server.Kill();
    QTest::mouseClick(f.btnLogin, Qt::LeftButton);
    EXPECT_TRUE(d.isVisible()) << "the dialog stays for another try";
    EXPECT_TRUE(m_server.Restart(m_config));
    QTest::mouseClick(f.btnLogin, Qt::LeftButton);
    return d.result();
  });
  EXPECT_TRUE(c.data->Connect());
  EXPECT_EQ(prompt.MessageTexts(), QStringList({"Unable to connect to database server: 127.0.0.1"}));
  EXPECT_TRUE(c.data->DatabaseOpen);
}

}  // namespace
