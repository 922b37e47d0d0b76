// The import of the older portfolio database stopped part-way, end to end:
// the program killed (SIGKILL) in phases 4, 8 and 10, and the database
// server stopped (SIGTERM) in phase 4. After each, ADMIN logs in with the
// password the importing administrator had, with administrator rights; a
// completed import keeps that password too.
//
// The kill: this test program runs itself again as a child (the test
// ImportStopChild.RunsTheImport, which does nothing in an ordinary run)
// over a database folder of the parent. The child makes a database whose
// ADMIN has the password "old", logs in as ADMIN, deletes the tables as
// Database Admin does, and starts the import; its hook, after the second
// row of the chosen phase is stored, says so on its output and waits for
// ever. The parent reads that line, kills the child and opens the
// database. No step waits on a clock.

#include <signal.h>
#include <unistd.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <cstdio>
#include <map>

#include "AdminTestSupport.h"
#include "DBAdminFrm.h"
#include "DBDialogSupport.h"
#include "DBFolderEdit.h"
#include "DBImportFrm.h"
#include "DBLoginFrm.h"
#include "DBServerProcess.h"
#include "ImportFixture.h"
#include "LostServerFixture.h"

namespace {

constexpr const char* kChildVariable = "KELVO_IMPORT_STOP_CHILD";
constexpr const char* kStoppedLine = "import held in phase ";

// An export of 3 properties, 3 valuations (two of property 1), the groups
// Valuers and Admin, and the users ANN, BOB, CARL and ADMIN, whose older
// password "root" must not win over the importing administrator's.
void WriteStopExport(const QString& folder) {
  QDir().mkpath(folder);
  const auto write = [&folder](const char* name, const QByteArray& bytes) {
    QFile f(QDir(folder).filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
  };
  const auto line = [](std::map<int, QByteArray> fields, int width) {
    QList<QByteArray> cells(width);
    for (const auto& [pos, value] : fields) cells[pos] = value;
    return cells.join('|') + "\r\n";
  };
  write("tavk1.zd0", "RDM");
  write("property.txt", line({{0, "1"}, {2, "Mill"}, {4, "1"}, {11, "Core"}}, 20) +
                            line({{0, "2"}, {2, "Annex"}, {4, "0"}}, 20) +
                            line({{0, "3"}, {2, "Wharf"}, {4, "0"}, {12, "Retail"}}, 20));
  const auto valuation = [&line](const char* file, const char* property, const char* revision) {
    return line({{0, file}, {1, property}, {2, revision}, {4, "0"}, {6, "2"}, {43, "0"}}, 60);
  };
  write("valuatio.txt", valuation("a.val", "1", "0") + valuation("b.val", "1", "1") + valuation("a.val", "3", "0"));
  write("rights_r.txt", "Valuers|1|||2\r\nAdmin|0|||0\r\n");
  write("user_rec.txt",
        "ann|Valuers|Ann|sesame\r\nbob|Valuers|Bob|\r\ncarl|Valuers|Carl|x\r\nadmin|Admin|Administrator|root\r\n");
  write("a.val", importtest::ShopValuation({{"Name", "Mill"}}));
  write("b.val", importtest::ShopValuation({{"Name", "Mill 2"}}));
}

// A connection module of the embedded database in `folder` (its
// "config/data/").
std::unique_ptr<TMainData> EmbeddedIn(const QString& folder) {
  const QString config = folder + "/config/";
  QDir().mkpath(config + "tmp");
  kelvo::WriteFileAtomically(config + "database.ini", "[Settings]\nMultiUser=0\n");
  TMainData::Settings s;
  s.iniFileName = config + "database.ini";
  s.configFolder = config;
  s.setUserFolder = [](const QString& f) { return QDir().mkpath(f); };
  s.tempFolder = config + "tmp/";
  return std::make_unique<TMainData>(s);
}

// Scripts the next single-user login: each attempt chooses the user and
// types the password, then presses Login.
void PushChooseLogin(ScriptedPrompter& prompt, std::vector<std::pair<QString, QString>> attempts) {
  prompt.dialogs.push_back([attempts](QDialog& d) {
    auto& f = dynamic_cast<TDBLoginForm&>(d);
    d.show();
    for (const auto& [user, password] : attempts) {
      f.User->setFocus();
      QTest::keyClick(f.User, Qt::Key_Home);
      for (int i = 0; i < f.User->findText(user); ++i) QTest::keyClick(f.User, Qt::Key_Down);
      f.Password->selectAll();
      QTest::keyClicks(f.Password, password);
      QTest::mouseClick(f.btnLogin, Qt::LeftButton);
    }
    return d.result();
  });
}

// Starts the import of `folder` in the dialog as a user does.
void ClickImport(TDBImportForm& form, const QString& folder) {
  importtest::Type(form.Path->Edit, folder);
  QTest::mouseClick(form.cmdImport, Qt::LeftButton);
}

// Starts the import of `folder` in the dialog; the database server is
// stopped (SIGTERM), or killed when `kill`, once the first row of `phase`
// is stored, and started again as the import ends when `back`.
void ClickImportCutByServer(TDBImportForm& form, const QString& folder, dbtest::ServerProcess& server,
                            const std::string& config, int phase, bool kill, bool back) {
  form.TEST_RowStored = [&server, phase, kill](int at, int done) {
    if (at != phase || done != 1) return;
    if (kill)
      server.Kill();
    else
      server.Stop();
  };
  ClickImport(form, folder);
  form.TEST_RowStored = nullptr;
  if (back) EXPECT_TRUE(server.Restart(config));
}

// A new database whose ADMIN has the password "old", ADMIN logged in, and
// its tables deleted again as Database Admin's Delete does: the empty
// database an administrator imports into.
void PrepareImportingAdministrator(TMainData& d, ScriptedPrompter& prompt) {
  d.CreateDatabase();
  ASSERT_TRUE(d.OpenTables());
  ASSERT_TRUE(d.UserData().Table.Locate("User", {std::string("ADMIN")}, 0));
  ASSERT_TRUE(d.UserData().SetPassword(int(d.UserData().Table.FieldByName("ID").AsInteger()), "old"));
  if (!d.MultiUser) PushChooseLogin(prompt, {{"ADMIN", "old"}});
  bool skip = false;
  ASSERT_TRUE(d.Login(&skip));
  ASSERT_TRUE(d.Admin);
  ASSERT_EQ(d.UserName, "ADMIN");
  d.DropTables();
  ASSERT_FALSE(d.DatabaseExists());
}

// Whether ADMIN's stored password is `password` (TUser open).
bool AdminPasswordIs(TMainData& d, const QString& password) {
  if (!d.UserData().Table.Locate("User", {std::string("ADMIN")}, 0)) return false;
  return d.UserData().CheckPassword(int(d.UserData().Table.FieldByName("ID").AsInteger()), password) ==
         TUserData::PasswordCheck::Match;
}

int RowCount(TzrTable& t) {
  if (!t.Active()) t.Open();
  int n = 0;
  for (t.First(); !t.Eof(); t.Next()) ++n;
  return n;
}

// The child: runs the import in the folder its variable names
// ("<folder>|<phase>") and holds in that phase. Does nothing in an
// ordinary run.
TEST(ImportStopChild, RunsTheImport) {
  const QByteArray setting = qgetenv(kChildVariable);
  if (setting.isEmpty()) GTEST_SKIP() << "run by ImportStopTest only";
  const QList<QByteArray> parts = setting.split('|');
  ASSERT_EQ(parts.size(), 2);
  const QString folder = QString::fromLocal8Bit(parts[0]);
  const int holdPhase = parts[1].toInt();
  ScriptedPrompter prompt;
  std::unique_ptr<TMainData> d = EmbeddedIn(folder);
  ASSERT_TRUE(d->Connect());
  PrepareImportingAdministrator(*d, prompt);
  TDBImportForm form(*d, folder + "/work");
  form.show();
  form.TEST_RowStored = [holdPhase](int phase, int done) {
    if (phase != holdPhase || done != 2) return;
    std::printf("%s%d\n", kStoppedLine, phase);
    std::fflush(stdout);
    for (;;) pause();  // until killed
  };
  ClickImport(form, folder + "/old");
  ADD_FAILURE() << "the import ended without reaching phase " << holdPhase << ": "
                << form.Phase->text().toStdString();
}

class ImportStopTest : public ::testing::Test {
 protected:
  // Runs the child over `folder` until it holds in `phase`, then kills it
  // with SIGKILL. False when it ended otherwise.
  static bool RunChildAndKill(const QString& folder, int phase, QString* output) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kChildVariable, folder + "|" + QString::number(phase));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=ImportStopChild.RunsTheImport"});
    if (!child.waitForStarted(-1)) return false;
    const QByteArray wanted = QByteArray(kStoppedLine) + QByteArray::number(phase);
    bool held = false;
    // Reads until the child says it holds, or ends (a failure): no clock.
    while (!held && child.state() == QProcess::Running) {
      if (!child.canReadLine() && !child.waitForReadyRead(-1)) break;
      while (child.canReadLine()) {
        const QByteArray line = child.readLine();
        *output += QString::fromLocal8Bit(line);
        if (line.trimmed() == wanted) held = true;
      }
    }
    if (!held) {
      *output += QString::fromLocal8Bit(child.readAll());
      return false;
    }
    child.kill();  // SIGKILL
    child.waitForFinished(-1);
    return child.exitStatus() == QProcess::CrashExit;
  }

  QTemporaryDir m_dir;
  ScriptedPrompter m_prompt;
};

// Killed after the second row of phase 4, 8 or 10: the database opens,
// ADMIN logs in with the importing administrator's password (not the older
// ADMIN's) and is an administrator, and what was stored is there.
TEST_F(ImportStopTest, KilledInAPhaseLeavesAdminWithTheImportingAdministratorsPassword) {
  struct Case {
    int phase;
    int properties, valuations, files, groups, users;  // by hand from the export
  };
  const Case cases[] = {
      {4, 2, 0, 0, 1, 1},   // Mill and Annex; only Admin and ADMIN
      {8, 3, 3, 2, 1, 1},   // every revision, two with their file
      {10, 3, 3, 3, 2, 3},  // Valuers added beside Admin; ANN and BOB
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("killed in phase " + std::to_string(c.phase));
    const QString folder = m_dir.filePath("phase" + QString::number(c.phase));
    WriteStopExport(folder + "/old");
    QString output;
    ASSERT_TRUE(RunChildAndKill(folder, c.phase, &output)) << output.toStdString();

    std::unique_ptr<TMainData> d = EmbeddedIn(folder);
    ASSERT_TRUE(d->Connect());
    ASSERT_TRUE(d->OpenTables());
    m_prompt.messages.clear();
    // The older ADMIN's password is refused; the importing one's admitted.
    PushChooseLogin(m_prompt, {{"ADMIN", "root"}, {"ADMIN", "old"}});
    bool skip = false;
    ASSERT_TRUE(d->Login(&skip));
    EXPECT_EQ(m_prompt.MessageTexts(), QStringList({"Incorrect password."}));
    EXPECT_FALSE(skip);
    EXPECT_EQ(d->UserName, "ADMIN");
    EXPECT_TRUE(d->Admin);
    EXPECT_EQ(RowCount(d->PropertyData().Table), c.properties);
    EXPECT_EQ(RowCount(d->ValuationData().Table), c.valuations);
    EXPECT_EQ(RowCount(d->ValuationData().BlobTable), c.files);
    EXPECT_EQ(RowCount(d->UserData().UserGroupTable), c.groups);
    EXPECT_EQ(RowCount(d->UserData().Table), c.users);
    d->Disconnect();
  }
}

// A completed import: ADMIN keeps the importing administrator's password
// (the login dialog gives no "no password yet" hint), the older ADMIN's
// name, and the older users their own passwords.
TEST_F(ImportStopTest, CompletedImportKeepsTheImportingAdministratorsPassword) {
  const QString folder = m_dir.path();
  WriteStopExport(folder + "/old");
  std::unique_ptr<TMainData> d = EmbeddedIn(folder);
  ASSERT_TRUE(d->Connect());
  PrepareImportingAdministrator(*d, m_prompt);
  {
    TDBImportForm form(*d, folder + "/work");
    form.show();
    ClickImport(form, folder + "/old");
    ASSERT_EQ(form.Phase->text(), "Completed") << m_prompt.MessageTexts().join('\n').toStdString();
  }
  d->Disconnect();
  ASSERT_TRUE(d->Connect());
  ASSERT_TRUE(d->OpenTables());
  EXPECT_FALSE(d->UserData().AdminNeedsPassword());
  EXPECT_TRUE(AdminPasswordIs(*d, "old"));
  EXPECT_FALSE(AdminPasswordIs(*d, "root"));
  ASSERT_TRUE(d->UserData().Table.Locate("User", {std::string("ADMIN")}, 0));
  EXPECT_EQ(db::Text(d->UserData().Table, "Name"), "Administrator");
  ASSERT_TRUE(d->UserData().Table.Locate("User", {std::string("ANN")}, 0));
  EXPECT_EQ(d->UserData().CheckPassword(int(d->UserData().Table.FieldByName("ID").AsInteger()), "sesame"),
            TUserData::PasswordCheck::Match);
  PushChooseLogin(m_prompt, {{"ADMIN", "old"}});
  bool skip = false;
  ASSERT_TRUE(d->Login(&skip));
  EXPECT_TRUE(d->Admin);
}

// The database server stopped (SIGTERM) after the second property: the
// dialog says where it stopped and what is stored, with its buttons back;
// once the server is back, Import connects again and refuses the database
// that is no longer empty, and ADMIN logs in with administrator rights, its
// stored password still the importing administrator's.
class ImportServerStopTest : public dbtest::ServerFixture {
 protected:
  ImportServerStopTest() : ServerFixture(dbtest::MemoryBackedTemplate()) { m_cheapLogins = true; }
  ScriptedPrompter m_prompt;
  QTemporaryDir m_files;
};

TEST_F(ImportServerStopTest, ServerStoppedInPhase4) {
  WriteStopExport(m_files.filePath("old"));
  dbtest::Connection c(Ini("ServerFingerprint=" + m_server.fingerprint + "\n"));
  TMainData& d = *c.data;
  dbtest::PushLogin(m_prompt, "admin", "root");
  ASSERT_TRUE(d.Connect());
  PrepareImportingAdministrator(d, m_prompt);
  {
    TDBImportForm form(d, m_files.filePath("work"));
    form.show();
    form.TEST_RowStored = [this](int phase, int done) {
      if (phase == 4 && done == 2) m_server.Stop();
    };
    ClickImport(form, m_files.filePath("old"));
    const QString head = "Stopped in phase 4/10 (Importing properties...): the connection to the database server "
                         "was lost.";
    const QString stored =
        "Stored in the database: 2 properties, 1 lookup value, 0 valuations, 0 valuation files, 1 user group "
        "(Admin) and 1 user (ADMIN).";
    ASSERT_EQ(m_prompt.messages.size(), 1u);
    EXPECT_EQ(m_prompt.messages[0].kind, MsgKind::Error);
    EXPECT_EQ(m_prompt.messages[0].text,
              head + "\n\n" + stored +
                  "\n\nThe database is no longer empty, so nothing can be imported into it. To import again, start "
                  "with a new, empty database: in Database Admin, delete this database (Databases, Delete) or "
                  "connect to another database without tables, then Import. The next database action connects "
                  "to the server again.");
    EXPECT_EQ(form.Phase->text(), head + "\n" + stored);
    EXPECT_EQ(form.Progress->value(), 0);
    EXPECT_EQ(form.cmdImport->text(), "&Import");
    EXPECT_TRUE(form.cmdImport->isEnabled());
    EXPECT_TRUE(form.cmdClose->isEnabled());
    EXPECT_TRUE(form.Path->isEnabled());

    ASSERT_TRUE(m_server.Restart(m_config));
    m_prompt.messages.clear();
    QTest::mouseClick(form.cmdImport, Qt::LeftButton);
    EXPECT_EQ(m_prompt.MessageTexts(),
              QStringList({"The database already holds tables. An import fills only a new, empty database."}));
  }
  d.Disconnect();

  dbtest::Connection again(Ini("ServerFingerprint=" + m_server.fingerprint + "\n"));
  dbtest::PushLogin(m_prompt, "admin", "root");
  ASSERT_TRUE(again.data->Connect());
  ASSERT_TRUE(again.data->OpenTables());
  bool skip = false;
  ASSERT_TRUE(again.data->Login(&skip));
  EXPECT_EQ(again.data->UserName, "ADMIN");
  EXPECT_TRUE(again.data->Admin);
  EXPECT_TRUE(AdminPasswordIs(*again.data, "old"));
  EXPECT_EQ(RowCount(again.data->PropertyData().Table), 2);
}

// Database Admin's own import cut by the server (stopped, or killed) at a
// row of a phase, the server started again before the import's window
// closes, or only after Database Admin was opened once more while it was
// down. Database Admin tells the loss once (the import's message) and
// asks nothing of the lost connection as the import's window closes;
// opened again, it connects again, lists the server's databases, and its
// Delete deletes what the import left, without a word of a lost
// connection. Run once more into the emptied database, the import stores
// every property.
TEST_F(ImportServerStopTest, DatabaseAdminConnectsAgainAfterItsImportMetARestart) {
  WriteStopExport(m_files.filePath("old"));
  dbtest::Connection c(Ini("ServerFingerprint=" + m_server.fingerprint + "\n"));
  TMainData& d = *c.data;
  dbtest::PushLogin(m_prompt, "admin", "root");
  ASSERT_TRUE(d.Connect());
  PrepareImportingAdministrator(d, m_prompt);
  const QString cannotReach =
      "The connection to the database server was lost and cannot be made again now:\nUnable to connect to "
      "database server: 127.0.0.1\nYour open valuations are kept; try again once the server is back.";
  // Database Admin opened by its menu: `act` runs in it, then Close.
  const auto pushAdmin = [this](std::function<void(TDBAdminForm&)> act) {
    m_prompt.dialogs.push_back([act](QDialog& dialog) {
      dialog.show();
      act(dynamic_cast<TDBAdminForm&>(dialog));
      dbtest::Click(dynamic_cast<TDBAdminForm&>(dialog).btnClose);
      return dialog.result();
    });
  };
  struct Case {
    int phase;
    bool kill;
    bool backBeforeClose;  // else once Database Admin was opened again
    const char* stopped;   // the head of the import's message
  };
  const Case cases[] = {
      {4, false, true, "Stopped in phase 4/10 (Importing properties...)"},
      {8, true, true, "Stopped in phase 8/10 (Importing valuation data...)"},
      {6, true, false, "Stopped in phase 6/10 (Checking revisions...)"},
      {10, false, false, "Stopped in phase 10/10 (Importing users...)"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.kill ? "killed" : "stopped") + " in phase " + std::to_string(k.phase) +
                 (k.backBeforeClose ? ", back before the window closed" : ", back after an opening"));
    m_prompt.messages.clear();
    pushAdmin([](TDBAdminForm& admin) {
      admintest::ShowTab(admin, "Import");
      dbtest::Click(admin.btnImportHalvern);
    });
    m_prompt.dialogs.push_back([&](QDialog& dialog) {
      auto& form = dynamic_cast<TDBImportForm&>(dialog);
      form.show();
      ClickImportCutByServer(form, m_files.filePath("old"), m_server, m_config, k.phase, k.kill, k.backBeforeClose);
      dbtest::Click(form.cmdClose);
      return form.result();
    });
    RunDatabaseAdmin(d, nullptr);
    ASSERT_EQ(m_prompt.messages.size(), 1u) << m_prompt.MessageTexts().join("\n--\n").toStdString();
    EXPECT_TRUE(m_prompt.messages[0].text.startsWith(QString(k.stopped) +
                                                     ": the connection to the database server was lost."))
        << m_prompt.messages[0].text.toStdString();
    EXPECT_TRUE(d.ConnectionIsLost());

    if (!k.backBeforeClose) {
      // Opened while the server is down: it says so, and opens for its
      // Server tab.
      m_prompt.messages.clear();
      bool opened = false;
      pushAdmin([&opened](TDBAdminForm&) { opened = true; });
      RunDatabaseAdmin(d, nullptr);
      EXPECT_EQ(m_prompt.MessageTexts(), QStringList({cannotReach}));
      EXPECT_TRUE(opened);
      ASSERT_TRUE(m_server.Restart(m_config));
    }

    // Opened again: connected again at once; Delete deletes the tables.
    m_prompt.messages.clear();
    int listed = -1;
    pushAdmin([&](TDBAdminForm& admin) {
      listed = admin.Databases->count();
      admintest::ShowTab(admin, "Import");
      admintest::ShowTab(admin, "Databases");
      m_prompt.answers = {Answer::Yes, Answer::Yes};
      dbtest::Click(admin.cmdDelete);
    });
    RunDatabaseAdmin(d, nullptr);
    EXPECT_TRUE(m_prompt.MessageTexts().isEmpty()) << m_prompt.MessageTexts().join("\n--\n").toStdString();
    EXPECT_EQ(listed, 2);  // KelvoTessivar and Empty
    EXPECT_FALSE(d.ConnectionIsLost());
    EXPECT_TRUE(d.DatabaseOpen);
    EXPECT_FALSE(d.DatabaseExists());
  }

  // The import again, whole, into the database Delete emptied.
  m_prompt.messages.clear();
  QString phase;
  pushAdmin([](TDBAdminForm& admin) { admin.ImportHalvern->trigger(); });
  m_prompt.dialogs.push_back([&](QDialog& dialog) {
    auto& form = dynamic_cast<TDBImportForm&>(dialog);
    form.show();
    ClickImport(form, m_files.filePath("old"));
    phase = form.Phase->text();
    dbtest::Click(form.cmdClose);
    return form.result();
  });
  RunDatabaseAdmin(d, nullptr);
  EXPECT_EQ(phase, "Completed") << m_prompt.MessageTexts().join("\n--\n").toStdString();
  EXPECT_EQ(RowCount(d.PropertyData().Table), 3);
}

// The program with its main window: ADMIN connects Database Admin to the
// server's database Archive and imports into it; the server is stopped or
// killed while the import stores its valuations (their rows, or their
// files), and started again before the import's window closes or only
// after Database Admin was closed. Database Admin offers Delete at once
// (the database is no longer empty, as the import says, whatever it held
// before the loss); opened again from the menu, or after File > Open made
// the connection again, it shows Archive as the server holds it (Delete
// offered, Create not), its Delete empties it without a word of a lost
// connection, and the whole import then holds every property, valuation
// and file.
class AdminAfterImportLossTest : public lostserver::LostServerTest {
 protected:
  AdminAfterImportLossTest() {
    QDir().mkpath(m_dir.filePath("archive"));
    m_serverLines = "[aliases]\nArchive = " + m_dir.filePath("archive").toStdString() + "\n";
  }
  // Database Admin opened from the menu: `act` runs in it, then Close;
  // `import`, when given, answers the import's window that `act` opens.
  void Admin(const std::function<void(TDBAdminForm&)>& act,
             const std::function<void(TDBImportForm&)>& import = {}) {
    m_prompt.dialogs.push_back([act](QDialog& dialog) {
      dbtest::ShowForInput(dialog);
      auto& admin = dynamic_cast<TDBAdminForm&>(dialog);
      act(admin);
      dbtest::Click(admin.btnClose);
      return dialog.result();
    });
    if (import)
      m_prompt.dialogs.push_back([import](QDialog& dialog) {
        dbtest::ShowForInput(dialog);
        import(dynamic_cast<TDBImportForm&>(dialog));
        dbtest::Click(dynamic_cast<TDBImportForm&>(dialog).cmdClose);
        return dialog.result();
      });
    m_main->Action("OptionsDatabaseAdmin")->trigger();
  }
  // The rows of Archive's tables as another client of the server reads
  // them: properties, valuations, valuation files.
  std::array<int, 3> ArchiveRows() {
    dbtest::Connection c(Ini("ServerFingerprint=" + m_server.fingerprint + "\nAliasName=Archive\n"));
    dbtest::PushLogin(m_prompt, "admin", "root");
    EXPECT_TRUE(c.data->Connect());
    if (!c.data->DatabaseExists()) return {0, 0, 0};
    EXPECT_TRUE(c.data->OpenTables());
    return {RowCount(c.data->PropertyData().Table), RowCount(c.data->ValuationData().Table),
            RowCount(c.data->ValuationData().BlobTable)};
  }
  QTemporaryDir m_files;
};

TEST_F(AdminAfterImportLossTest, DeleteIsOfferedAndDeletesAfterTheImportMetARestart) {
  WriteStopExport(m_files.filePath("old"));
  MakeProperty();
  Start();
  ASSERT_TRUE(MainData->Admin);
  // Archive connected in Database Admin, empty: Create offered, Delete not.
  Admin([](TDBAdminForm& admin) {
    dbtest::Click(admin.cmdDisconnect);
    const QList<QListWidgetItem*> archive = admin.Databases->findItems("Archive", Qt::MatchFixedString);
    ASSERT_EQ(archive.size(), 1);
    QTest::mouseClick(admin.Databases->viewport(), Qt::LeftButton, {},
                      admin.Databases->visualItemRect(archive[0]).center());
    dbtest::Click(admin.cmdConnect);
    EXPECT_TRUE(admin.cmdCreate->isEnabled());
    EXPECT_FALSE(admin.cmdDelete->isEnabled());
  });
  ASSERT_EQ(db::FromEngine(MainData->Database().AliasName()), "Archive");

  struct Case {
    int phase;             // 5: the valuations' rows, 8: their files
    bool kill;             // SIGKILL, else SIGTERM
    bool backBeforeClose;  // else once Database Admin was closed
    bool fileOpenFirst;    // File > Open before Database Admin opens again
    std::array<int, 3> stored;  // by hand from the export: one row of the phase stored
  };
  const Case cases[] = {
      {5, false, true, false, {3, 1, 0}},
      {5, true, false, true, {3, 1, 0}},
      {8, true, true, true, {3, 3, 1}},
      {8, false, false, false, {3, 3, 1}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.kill ? "killed" : "stopped") + " in phase " + std::to_string(k.phase) +
                 (k.backBeforeClose ? ", back before the import's window closed" : ", back once Database Admin closed") +
                 (k.fileOpenFirst ? ", File > Open first" : ""));
    // Database Admin > Import, cut after the first row of the phase.
    m_prompt.messages.clear();
    bool deleteOffered = false;
    Admin(
        [&](TDBAdminForm& admin) {
          admintest::ShowTab(admin, "Import");
          dbtest::Click(admin.btnImportHalvern);
          // The import's message says the database is no longer empty, to
          // delete it: Delete is offered.
          admintest::ShowTab(admin, "Databases");
          deleteOffered = admin.cmdDelete->isEnabled();
        },
        [&](TDBImportForm& form) {
          ClickImportCutByServer(form, m_files.filePath("old"), m_server, m_config, k.phase, k.kill,
                                 k.backBeforeClose);
        });
    EXPECT_TRUE(deleteOffered);
    ASSERT_EQ(m_prompt.messages.size(), 1u) << m_prompt.MessageTexts().join("\n--\n").toStdString();
    EXPECT_TRUE(m_prompt.messages[0].text.contains("the connection to the database server was lost"))
        << m_prompt.messages[0].text.toStdString();
    if (!k.backBeforeClose) ASSERT_TRUE(m_server.Restart(m_config));
    EXPECT_EQ(ArchiveRows(), k.stored);

    m_prompt.messages.clear();
    if (k.fileOpenFirst) {
      // The browser lists Archive's properties, then Escape.
      int listed = -1;
      m_prompt.dialogs.push_back([&listed](QDialog& d) {
        auto& browser = dynamic_cast<TDBDialogForm&>(d);
        dbtest::ShowForInput(d);
        listed = browser.tvProperties->model()->rowCount();
        QTest::keyClick(&d, Qt::Key_Escape);
        return d.result();
      });
      m_main->Action("DBFileOpen")->trigger();
      EXPECT_EQ(listed, 3);
    }
    // Opened again: Archive as the server holds it; Delete deletes it.
    QStringList listed;
    QString chosen;
    std::array<bool, 4> before{}, after{};  // Connect, Disconnect, Create, Delete
    const auto buttons = [](TDBAdminForm& a) {
      return std::array<bool, 4>{a.cmdConnect->isEnabled(), a.cmdDisconnect->isEnabled(),
                                 a.cmdCreate->isEnabled(), a.cmdDelete->isEnabled()};
    };
    Admin([&](TDBAdminForm& admin) {
      for (int i = 0; i < admin.Databases->count(); ++i) listed << admin.Databases->item(i)->text();
      if (admin.Databases->currentItem()) chosen = admin.Databases->currentItem()->text();
      before = buttons(admin);
      m_prompt.answers = {Answer::Yes, Answer::Yes};
      dbtest::Click(admin.cmdDelete);
      after = buttons(admin);
    });
    EXPECT_TRUE(m_prompt.MessageTexts().isEmpty()) << m_prompt.MessageTexts().join("\n--\n").toStdString();
    listed.sort();
    EXPECT_EQ(listed, QStringList({"Archive", "Empty", "KelvoTessivar"}));
    EXPECT_EQ(chosen, "Archive");
    EXPECT_EQ(before, (std::array<bool, 4>{false, true, false, true}));
    EXPECT_EQ(after, (std::array<bool, 4>{false, true, true, false}));
    EXPECT_EQ(ArchiveRows(), (std::array<int, 3>{0, 0, 0}));

    // The whole import into the emptied database.
    m_prompt.messages.clear();
    QString phase;
    Admin(
        [](TDBAdminForm& admin) {
          admintest::ShowTab(admin, "Import");
          dbtest::Click(admin.btnImportHalvern);
        },
        [&](TDBImportForm& form) {
          ClickImport(form, m_files.filePath("old"));
          phase = form.Phase->text();
        });
    EXPECT_EQ(phase, "Completed") << m_prompt.MessageTexts().join("\n--\n").toStdString();
    EXPECT_EQ(ArchiveRows(), (std::array<int, 3>{3, 3, 3}));
    // The next case's import starts from an empty Archive again.
    m_prompt.answers = {Answer::Yes, Answer::Yes};
    Admin([](TDBAdminForm& admin) { dbtest::Click(admin.cmdDelete); });
  }
}

}  // namespace
