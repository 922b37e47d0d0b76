// The database server's account and the database folders it serves, as
// the program meets them in multi-user mode. A folder (or a table file in
// it) that the server's account cannot write or read, and a folder that is
// missing, are each named in the server's log at its start; the program's
// start is told in the program's words, naming the server and the
// database and what the administrator does (never the crash reporter), and
// goes on without the database; the server logs the refusal with the
// folder and why. Once the administrator mends the folder the program
// connects and works, the server still running. A folder that another
// server holds is named at the second server's start, told to the program
// and logged at the refusal.
//
// The server runs as an account the folders' modes bind
// (zrServerAccount.h: nobody, through setpriv, when the tests run as root).

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <fstream>

#include "../../../../Zandrel1/remote/tests/support/zrServerAccount.h"
#include "CrashReporter.h"
#include "LostServerFixture.h"

namespace lostserver {
namespace {

const std::string kGive = ": give that account read and write access to the folder and its files";

QString CannotText(const char* verb) {
  return QStringLiteral("The database server 127.0.0.1 cannot %1 the database KelvoTessivar: the account it runs "
                        "as on the server's computer may not %1 the database's folder or its files. The "
                        "administrator gives that account read and write access to them (the server's log names "
                        "the folder and the account). The program goes on without the database.")
      .arg(QLatin1String(verb));
}

// Whether the server log at `path` holds a line ending with `text` (after
// the time and "zandrel-server: " it starts with).
bool Logged(const std::string& path, const std::string& text) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    if (line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0) return true;
  return false;
}

class ServerFoldersTest : public LostServerTest {
 protected:
  void BeforeServerStart() override {
    m_account = zrtest::UnprivilegedServerAccount(m_dir.path().toStdString());
    if (!m_account.skip.empty()) GTEST_SKIP() << m_account.skip;
    m_server.launcher = m_account.launcher;
  }
  void SetUp() override {
    LostServerTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    m_reports = std::make_unique<QTemporaryDir>();
    TKelvoApplication::ReportFile = m_reports->filePath("bugreport.txt");
  }
  void TearDown() override {
    TKelvoApplication::ReportFile.clear();
    LostServerTest::TearDown();
  }

  std::string Db() const { return m_dir.filePath("db").toStdString(); }
  // The folder as the engine names it (links resolved).
  std::string CanonicalDb() const { return QFileInfo(m_dir.filePath("db")).canonicalFilePath().toStdString(); }
  // The file of a table in the database's folder (its name in any case).
  std::string TableFile(const QString& table) const {
    for (const QFileInfo& f : QDir(m_dir.filePath("db")).entryInfoList(QDir::Files))
      if (f.fileName().compare(table + ".zr1", Qt::CaseInsensitive) == 0) return f.absoluteFilePath().toStdString();
    ADD_FAILURE() << "no file of " << table.toStdString();
    return std::string();
  }
  bool ServerLogged(const std::string& text) const { return Logged(m_server.logPath, text); }
  // The program's start as the user makes it: ADMIN logs in at the
  // server; the welcome dialog, should it show, is cancelled.
  bool StartProgram() {
    dbtest::PushLogin(m_prompt, "admin", "root");
    m_prompt.dialogs.push_back([](QDialog& d) {
      d.reject();
      return d.result();
    });
    const bool started = StartupData->Start(*m_main, TCommandLine({}));
    m_prompt.dialogs.clear();  // the welcome dialog's answer, when it did not show
    return started;
  }

  zrtest::ServerAccount m_account;
  std::unique_ptr<QTemporaryDir> m_reports;
};

// What the administrator got wrong, each with the server stopped.
enum class Denied {
  EmptyFolder,  // a new database's folder the server's account cannot write
  Folder,       // the folder of a database
  TableFile,    // one table's file (TSystem), in a folder it can write
  UnreadableTableFile,  // TUser's file
  MissingFolder,        // moved away
};

class ServerFolderDenied : public ServerFoldersTest, public testing::WithParamInterface<Denied> {};

TEST_P(ServerFolderDenied, IsNamedAtTheServersStartAndToldToTheProgramInWordsUntilMended) {
  const Denied denied = GetParam();
  if (denied != Denied::EmptyFolder) MakeProperty();
  m_server.Stop();
  const std::string db = Db();
  const std::string canonical = CanonicalDb();
  const std::string& account = m_account.text;
  const std::string file = denied == Denied::TableFile             ? TableFile("TSystem")
                           : denied == Denied::UnreadableTableFile ? TableFile("TUser")
                                                                   : std::string();
  const std::string moved = db + ".moved";
  std::string atStart, refusal;
  QString told = CannotText("write");
  switch (denied) {
    case Denied::EmptyFolder:
    case Denied::Folder:
      ASSERT_EQ(chmod(db.c_str(), 0555), 0);
      atStart = "the folder " + db + " cannot be written by the account " + account + kGive;
      refusal = "served read-only, a change refused: the folder " + canonical + " cannot be written by the account " +
                account + kGive + " [10501]";
      break;
    case Denied::TableFile:
      ASSERT_EQ(chmod(file.c_str(), 0444), 0);
      atStart = "the file " + file + " cannot be written by the account " + account + kGive;
      refusal = "table \"TSystem\" served read-only, a change refused: the file " +
                canonical + file.substr(db.size()) + " cannot be written by the account " + account + kGive + " [10763]";
      break;
    case Denied::UnreadableTableFile:
      ASSERT_EQ(chmod(file.c_str(), 0), 0);
      atStart = "the file " + file + " cannot be read by the account " + account + kGive;
      refusal = "table \"TUser\" cannot be opened: the file " + canonical + file.substr(db.size()) +
                " cannot be read by the account " + account + kGive + " [9221]";
      told = CannotText("read");
      break;
    case Denied::MissingFolder:
      ASSERT_EQ(rename(db.c_str(), moved.c_str()), 0);
      atStart = "the folder " + db + " does not exist: make it, or correct the alias's path in server.ini";
      refusal = "cannot be opened: " + atStart + " [10018]";
      told = QStringLiteral(
          "The database server 127.0.0.1 cannot open the database KelvoTessivar: the folder its server.ini gives for "
          "it does not exist on the server's computer, or the account the server runs as cannot reach it. The "
          "administrator corrects the alias KelvoTessivar in server.ini, or makes or restores its folder (the "
          "server's log names the folder). The program goes on without the database.");
      break;
  }
  // The administrator mends it (also when the test fails), as a folder
  // the test cannot remove must not stay.
  struct Mend {
    std::function<void()> work;
    ~Mend() {
      if (work) work();
    }
  } mend{[&] {
    (void)chmod(db.c_str(), 0755);
    if (!file.empty()) (void)chmod(file.c_str(), 0644);
    if (denied == Denied::MissingFolder) (void)rename(moved.c_str(), db.c_str());
  }};

  // The server starts all the same, naming the alias in its log.
  ASSERT_TRUE(m_server.Restart(m_config));
  EXPECT_TRUE(ServerLogged("zandrel-server: alias KelvoTessivar: " + atStart)) << atStart;
  EXPECT_FALSE(ServerLogged("alias Empty:"));  // the other alias is fine

  // The program's start: told in its own words, the server's log saying
  // why; no crash report, no welcome dialog, the database not open.
  EXPECT_TRUE(StartProgram());
  EXPECT_EQ(m_prompt.MessageTexts(), QStringList({told}));
  ASSERT_EQ(m_prompt.messages.size(), 1u);
  EXPECT_EQ(m_prompt.messages[0].kind, MsgKind::Error);
  // A database refused as it opens leaves the program connected to none,
  // which goes on to the welcome dialog as after any connection that
  // failed; one refused at its tables stops the start there.
  EXPECT_EQ(m_prompt.dialogTitles, denied == Denied::MissingFolder ? QStringList({"Login", "Kelvo Tessivar"})
                                                                   : QStringList({"Login"}));
  EXPECT_FALSE(QFileInfo::exists(TKelvoApplication::ReportFile));
  EXPECT_FALSE(MainData->DatabaseOpen);
  EXPECT_FALSE(MainData->TablesOpen);
  EXPECT_TRUE(ServerLogged("zandrel-server: database \"KelvoTessivar\": " + refusal)) << refusal;

  // Mended while the server runs: the next connection opens the database
  // for writing (a new one gets its tables) and works.
  mend.work();
  mend.work = nullptr;
  m_prompt.messages.clear();
  dbtest::PushLogin(m_prompt, "admin", "root");
  ASSERT_TRUE(MainData->Connect()) << m_prompt.MessageTexts().join('|').toStdString();
  EXPECT_TRUE(MainData->OpenStep([] {
    if (!MainData->DatabaseExists()) MainData->CreateDatabase();
  }));
  ASSERT_TRUE(MainData->OpenTables());
  int propertyID = 0;
  int valuationID = 0;
  EXPECT_TRUE(MainData->CreateProperty("Quay House", "QH1", &propertyID, &valuationID, 3));
  EXPECT_TRUE(m_prompt.MessageTexts().isEmpty()) << m_prompt.MessageTexts().join('|').toStdString();
  EXPECT_FALSE(QFileInfo::exists(TKelvoApplication::ReportFile));
}

INSTANTIATE_TEST_SUITE_P(Ways, ServerFolderDenied,
                         testing::Values(Denied::EmptyFolder, Denied::Folder, Denied::TableFile,
                                         Denied::UnreadableTableFile, Denied::MissingFolder),
                         [](const testing::TestParamInfo<Denied>& info) {
                           switch (info.param) {
                             case Denied::EmptyFolder: return "EmptyFolder";
                             case Denied::Folder: return "Folder";
                             case Denied::TableFile: return "TableFile";
                             case Denied::UnreadableTableFile: return "UnreadableTableFile";
                             case Denied::MissingFolder: return "MissingFolder";
                           }
                           return "";
                         });

// Two servers on one folder: the second, started while the first has the
// database open, names the folder at its start; a program connecting to it
// is told in its words, and the second server logs the refusal.
TEST_F(ServerFoldersTest, ASecondServerOnAFolderAnotherHoldsSaysSoAndTheProgramIsToldInWords) {
  MakeProperty();
  // A program works on the database through the first server, which so
  // holds the folder.
  dbtest::Connection first(Ini("ServerFingerprint=" + m_server.fingerprint + "\n"));
  dbtest::PushLogin(m_prompt, "admin", "root");
  ASSERT_TRUE(first.data->Connect());
  ASSERT_TRUE(first.data->DatabaseOpen);

  // The second server: a folder of its own, with the first's accounts, its
  // alias KelvoTessivar naming the first's folder.
  QTemporaryDir folder(dbtest::MemoryBackedTemplate());
  ASSERT_TRUE(folder.isValid());
  const std::string config = dbtest::WriteServerConfig(folder);
  AmendIni(config) << "[aliases]\nKelvoTessivar = " << Db() << "\n";
  ASSERT_TRUE(QFile::copy(m_dir.filePath("accounts"), folder.filePath("accounts")));
  const zrtest::ServerAccount account = zrtest::UnprivilegedServerAccount(folder.path().toStdString());
  ASSERT_TRUE(account.skip.empty()) << account.skip;
  dbtest::ServerProcess second;
  second.launcher = account.launcher;
  ASSERT_TRUE(second.Start(config));
  const std::string held = "the folder " + Db() +
                           " is open for writing in another program (another database server, or a program "
                           "working on the database on its own): stop that program, or give each database server "
                           "a folder of its own";
  EXPECT_TRUE(Logged(second.logPath, "zandrel-server: alias KelvoTessivar: " + held));

  dbtest::Connection other("[Settings]\nMultiUser=1\nServerName=127.0.0.1\nPort=" + QString::number(second.port) +
                           "\nServerFingerprint=" + second.fingerprint + "\n");
  m_prompt.messages.clear();
  dbtest::PushLogin(m_prompt, "admin", "root");
  EXPECT_FALSE(other.data->Connect());
  EXPECT_EQ(m_prompt.MessageTexts(),
            QStringList({"The database server 127.0.0.1 cannot open the database KelvoTessivar: its folder is open in "
                         "another program on the server's computer (another database server, or a copy of Kelvo "
                         "Tessivar working on that folder on its own). The administrator stops that program, or "
                         "gives each database server a folder of its own (the server's log names the folder). The "
                         "program goes on without the database."}));
  EXPECT_FALSE(other.data->DatabaseOpen);
  const std::string refusal = "zandrel-server: database \"KelvoTessivar\": cannot be opened: the folder " + CanonicalDb() +
                              held.substr(("the folder " + Db()).size()) + " [10261]";
  EXPECT_TRUE(Logged(second.logPath, refusal)) << refusal;
  if (HasFailure()) second.PrintLog();
}

}  // namespace
}  // namespace lostserver
