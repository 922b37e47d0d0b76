// Start-up: folders, first-run copies, options pushed into the engine, and
// the start routine's choice of mode, command-line file and welcome dialog.

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QMdiArea>
#include <QScreen>
#include <QFileInfo>
#include <QMenu>
#include <sys/stat.h>

#include <map>

#include "AboutDlg.h"
#include "DBMainDat.h"
#include "CommandLine.h"
#include "IniFile.h"
#include "Kelvo.h"
#include "KelvoDLL.h"
#include "MainFrm.h"
#include "ProjFrm.h"
#include "Services.h"
#include "StartFrm.h"
#include "TestSupport.h"
#include "../../../Zandrel1/storage/tests/support/zrForkedHolder.h"
#include "zrsrServerEngine.h"

namespace {

class StartupTest : public ProgramTest {
 protected:
  void TearDown() override {
    Stop();
    ResetEngineOptions();
  }

  QString SavedValuation() {
    const QString path = m_sandbox.Path("home/start.val");
    TKelvo k;
    k.NewFromTemplate(QString());
    EXPECT_TRUE(k.SaveToFile(path));
    return path;
  }
};

TEST_F(StartupTest, FoldersAreMadeAndPrivate) {
  Prepare(m_sandbox.Environment());
  EXPECT_EQ(StartupData->ExeDir, m_sandbox.ProgramFolder());
  EXPECT_EQ(StartupData->DataDir, m_sandbox.Path("home/.local/share/Orvane/Kelvo Tessivar/"));
  EXPECT_EQ(StartupData->UserDir, m_sandbox.Path("home/.config/Orvane/Kelvo Tessivar/"));
  EXPECT_EQ(StartupData->DatabaseDir, StartupData->DataDir + "data/");
  EXPECT_EQ(StartupData->ReportsDir, m_sandbox.ProgramFolder() + "reports");
  EXPECT_EQ(StartupData->Options->IniFileName, StartupData->DataDir + "kt.ini");
  EXPECT_EQ(StartupData->Settings->FilesFolder, m_sandbox.Path("home/Documents/Kelvo Tessivar/"));
  for (const QString& f : {StartupData->DataDir, StartupData->DatabaseDir, StartupData->UserDir,
                           StartupData->Settings->FilesFolder, StartupData->TempDir})
    EXPECT_TRUE(QFileInfo(f).isDir()) << f.toStdString();
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(StartupData->TempDir).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(StartupData->Version, QStringLiteral(KELVO_VERSION));
  EXPECT_TRUE(m_prompt.messages.empty());
}

TEST_F(StartupTest, FirstRunCopiesNeverOverwriteAnEditedKtIni) {
  const QString exe = m_sandbox.ProgramFolder();
  ASSERT_TRUE(kelvo::WriteFileAtomically(exe + "kt.ini", "[Valuer]\nVATRate=20\n"));
  ASSERT_TRUE(kelvo::ForceDirectories(exe + "data"));
  ASSERT_TRUE(kelvo::WriteFileAtomically(exe + "data/TProperty.zr1", "empty table"));

  Prepare(m_sandbox.Environment());
  const QString ini = StartupData->DataDir + "kt.ini";
  EXPECT_EQ(TIniFile(ini).ReadFloat("Valuer", "VATRate", 0), 20.0);
  EXPECT_TRUE(QFileInfo::exists(StartupData->DatabaseDir + "TProperty.zr1"));
  EXPECT_FALSE(QFileInfo::exists(StartupData->DataDir + "remote.ini"));  // no source, no copy
  EXPECT_EQ(Defaults()->GetVATRate(), 20.0);

  // The user edits the copy; the next start keeps the edit.
  ASSERT_TRUE(kelvo::WriteFileAtomically(ini, "[Valuer]\nVATRate=12.5\n"));
  m_startup.reset();
  Prepare(m_sandbox.Environment());
  QByteArray bytes;
  ASSERT_TRUE(kelvo::ReadWholeFile(ini, &bytes));
  EXPECT_EQ(bytes, QByteArray("[Valuer]\nVATRate=12.5\n"));
  EXPECT_EQ(Defaults()->GetVATRate(), 12.5);
}

// "kt.ini" that exists but cannot be read (here a named pipe, which no user
// can read as a file): one warning at start, the defaults in use, and the file
// left as it is at exit, when the recent-file list would be written into it.
TEST_F(StartupTest, OptionsFileThatCannotBeReadIsSaidOnceAndNeverWritten) {
  const QString dataDir = m_sandbox.Path("home/.local/share/Orvane/Kelvo Tessivar/");
  ASSERT_TRUE(kelvo::ForceDirectories(dataDir));
  const QString ini = dataDir + "kt.ini";
  ASSERT_EQ(::mkfifo(QFile::encodeName(ini).constData(), 0600), 0);
  Prepare(m_sandbox.Environment());
  ASSERT_EQ(m_prompt.messages.size(), 1u);
  EXPECT_EQ(m_prompt.messages[0].kind, MsgKind::Warning);
  EXPECT_TRUE(m_prompt.messages[0].text.startsWith("Cannot read " + ini)) << m_prompt.messages[0].text.toStdString();
  EXPECT_EQ(Defaults()->GetVATRate(), 17.5);
  MakeWindows();
  m_main->RecentFiles().Add(m_sandbox.Path("home/a.val"));
  m_main->close();
  EXPECT_FALSE(StartupData->Options->SaveOptions());
  QFileInfo after(ini);
  EXPECT_TRUE(after.exists() && !after.isFile());
  EXPECT_EQ(m_prompt.messages.size(), 1u);
}

// "kt.ini" with settings the engine cannot calculate with: one warning at
// start naming the file, each key, its value and its range; the defaults in
// use; and the values left in the file when the recent-file list is written
// into it on close. One too large to be an options file is refused alike
// and left whole.
TEST_F(StartupTest, OptionsOutOfRangeOrTooLargeAreSaidAtStartAndLeftInTheFile) {
  const QString dataDir = m_sandbox.Path("home/.local/share/Orvane/Kelvo Tessivar/");
  ASSERT_TRUE(kelvo::ForceDirectories(dataDir));
  const QString ini = dataDir + "kt.ini";
  ASSERT_TRUE(kelvo::WriteFileAtomically(ini, "[Valuer]\nMaxEqYield=1e308\nMaxIRR=1e308\nMinIRR=-1e308\nVATRate=20\n"));
  Prepare(m_sandbox.Environment());
  ASSERT_EQ(m_prompt.messages.size(), 1u);
  EXPECT_EQ(m_prompt.messages[0].kind, MsgKind::Warning);
  EXPECT_EQ(m_prompt.messages[0].text.toStdString(),
            ("These settings in " + ini + " cannot be used:\n"
             "[Valuer] MaxEqYield=1e308 is outside its range 0% to 100,000%; the default 200 is used.\n"
             "[Valuer] MaxIRR=1e308 is outside its range -100% to 100,000%; the default 100 is used.\n"
             "[Valuer] MinIRR=-1e308 is outside its range -100% to 100,000%; the default -49 is used.")
                .toStdString());
  EXPECT_EQ(Defaults()->GetMaxEqYield(), 200.0);
  EXPECT_EQ(Defaults()->GetMaxIRR(), 100.0);
  EXPECT_EQ(Defaults()->GetMinIRR(), -49.0);
  EXPECT_EQ(Defaults()->GetVATRate(), 20.0);  // the good rows are used
  MakeWindows();
  m_main->RecentFiles().Add(m_sandbox.Path("home/a.val"));
  m_main->close();
  const TIniFile after(ini);
  EXPECT_EQ(after.ReadString("Valuer", "MaxEqYield", ""), "1e308");
  EXPECT_EQ(after.ReadString("Valuer", "MinIRR", ""), "-1e308");
  EXPECT_EQ(after.ReadString("Recent File List", "File1", ""), m_sandbox.Path("home/a.val"));
  Stop();
  ResetEngineOptions();
  m_prompt.messages.clear();

  QByteArray huge = "[Valuer]\nVATRate=20\n";
  huge += QByteArray(TIniFile::kMaxFileBytes, ';');
  ASSERT_TRUE(kelvo::WriteFileAtomically(ini, huge));
  Prepare(m_sandbox.Environment());
  ASSERT_EQ(m_prompt.messages.size(), 1u);
  EXPECT_EQ(m_prompt.messages[0].text.toStdString(),
            ("Cannot read " + ini +
             ". It is larger than 1048576 bytes.\nThe default settings are used, and the file will not be changed.")
                .toStdString());
  EXPECT_EQ(Defaults()->GetVATRate(), 17.5);
  MakeWindows();
  m_main->RecentFiles().Add(m_sandbox.Path("home/a.val"));
  m_main->close();
  QByteArray bytes;
  ASSERT_TRUE(kelvo::ReadWholeFile(ini, &bytes));
  EXPECT_TRUE(bytes == huge);
  EXPECT_EQ(m_prompt.messages.size(), 1u);
}

// The XDG data or configuration folder cannot be made (a plain file stands
// where a folder must be): said at start instead of running on silently
// without saving settings.
TEST_F(StartupTest, SettingsFolderThatCannotBeMadeIsSaid) {
  for (const char* blocked : {"home/.local/share/Orvane", "home/.config/Orvane"}) {
    SCOPED_TRACE(blocked);
    Sandbox sandbox;
    ASSERT_TRUE(kelvo::ForceDirectories(sandbox.Path(QString(blocked).section('/', 0, -2))));
    ASSERT_TRUE(kelvo::WriteFileAtomically(sandbox.Path(blocked), "a plain file"));
    m_prompt.messages.clear();
    Prepare(sandbox.Environment());
    ASSERT_EQ(m_prompt.messages.size(), 1u);
    EXPECT_EQ(m_prompt.messages[0].kind, MsgKind::Warning);
    EXPECT_TRUE(m_prompt.messages[0].text.startsWith("Cannot create folder " + sandbox.Path(blocked) +
                                                     "/Kelvo Tessivar/"))
        << m_prompt.messages[0].text.toStdString();
    m_startup.reset();
    StartupData = nullptr;
  }
}

TEST_F(StartupTest, NetworkInstallKeepsConfigurationBesideTheProgram) {
  ASSERT_TRUE(kelvo::WriteFileAtomically(m_sandbox.ProgramFolder() + "kt.ini", "[Valuer]\nVATRate=20\n"));
  TStartupEnvironment env = m_sandbox.Environment();
  env.networkInstall = true;
  Prepare(env);
  EXPECT_TRUE(StartupData->NetworkInstall);
  EXPECT_EQ(StartupData->DataDir, m_sandbox.ProgramFolder());
  EXPECT_FALSE(QFileInfo::exists(m_sandbox.Path("home/.local/share/Orvane/Kelvo Tessivar/kt.ini")));
}

TEST_F(StartupTest, FileOnTheCommandLineOpensWithoutWelcome) {
  Prepare(m_sandbox.Environment());
  MakeWindows();
  const QString file = SavedValuation();
  EXPECT_TRUE(StartupData->Start(*m_main, TCommandLine({file, "-professional"})));
  ASSERT_EQ(m_main->ProjectForms().size(), 1);
  EXPECT_EQ(m_main->ProjectForms().front()->GetFileName(), file);
  EXPECT_EQ(m_main->windowTitle(), "Kelvo Tessivar");
  EXPECT_TRUE(m_prompt.dialogTitles.isEmpty());  // no welcome dialog
}

// A file named on the command line opens before the main window first shows
// and before the desktop maximises it: its window still takes the top left
// third of the maximised main window, and a relative name is kept as the
// full path (caption, recent files).
TEST_F(StartupTest, CommandLineFileFillsItsShareOfTheMaximisedWindowUnderItsFullPath) {
  Prepare(m_sandbox.Environment());
  MakeWindows();
  const QString file = SavedValuation();
  const QString cwd = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(m_sandbox.Path("home")));
  m_main->setWindowState(Qt::WindowMaximized);  // as the program does
  const bool started = StartupData->Start(*m_main, TCommandLine({"start.val"}));
  QDir::setCurrent(cwd);
  ASSERT_TRUE(started);
  m_main->show();
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();

  ASSERT_EQ(m_main->ProjectForms().size(), 1);
  TProjectForm* form = m_main->ProjectForms().front();
  EXPECT_EQ(form->GetFileName().toStdString(), QFileInfo(file).absoluteFilePath().toStdString());
  EXPECT_EQ(form->windowTitle(), "start.val");
  const QRect screen = m_main->screen()->availableGeometry();
  EXPECT_GE(m_main->width(), screen.width() * 9 / 10);
  EXPECT_EQ(form->geometry().topLeft(), QPoint(0, 0));
  EXPECT_EQ(form->width(), m_main->MdiArea()->viewport()->width() / 3);
  EXPECT_LE(form->geometry().bottom(), m_main->MdiArea()->viewport()->height());
  EXPECT_GE(form->height(), m_main->MdiArea()->viewport()->height() * 3 / 4);
  EXPECT_TRUE(m_prompt.messages.empty());

  // A window the user has moved stays where it is.
  form->move(40, 30);
  m_main->setWindowState(Qt::WindowNoState);
  m_main->resize(700, 500);
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(form->geometry().topLeft(), QPoint(40, 30));
}

TEST_F(StartupTest, StandardSwitchBeatsDatabaseIniAndShowsTheFileWelcome) {
  Prepare(m_sandbox.Environment());
  ASSERT_TRUE(kelvo::WriteFileAtomically(StartupData->DataDir + "database.ini", "[Settings]\nMultiUser=0\n"));
  MakeWindows();
  m_prompt.dialogs.push_back([](QDialog& d) {
    auto* welcome = dynamic_cast<TStartForm*>(&d);
    EXPECT_NE(welcome, nullptr);
    if (welcome) {
      EXPECT_EQ(welcome->Files->item(0)->text(), "More Files...");
    }
    return int(QDialog::Rejected);
  });
  // "/standard" first is the switch, not a file.
  EXPECT_TRUE(StartupData->Start(*m_main, TCommandLine({"/standard"})));
  EXPECT_TRUE(StartupData->DatabaseMode);
  EXPECT_FALSE(m_main->DatabaseMode());
  EXPECT_EQ(m_main->windowTitle(), "Kelvo Tessivar");
  EXPECT_EQ(m_prompt.dialogTitles, QStringList({"Welcome"}));
  EXPECT_TRUE(m_main->ProjectForms().isEmpty());  // Cancel: the main window stays empty
}

TEST_F(StartupTest, ProfessionalSwitchMakesTheDatabaseAndAsksForTheLogin) {
  Prepare(m_sandbox.Environment());
  MakeWindows();
  m_prompt.dialogs.push_back([](QDialog& d) {
    EXPECT_EQ(d.objectName(), "DBLoginForm");
    d.reject();  // Exit
    return d.result();
  });
  EXPECT_FALSE(StartupData->Start(*m_main, TCommandLine({"-Professional"})));
  EXPECT_EQ(m_main->windowTitle(), "Kelvo Tessivar Professional");
  EXPECT_FALSE(m_main->Action("FileOpen")->isVisible());
  EXPECT_TRUE(m_main->Action("DBFileOpen")->isVisible());
  EXPECT_TRUE(m_prompt.messages.empty());
  EXPECT_EQ(m_prompt.dialogTitles, QStringList({"Login"}));
  EXPECT_TRUE(QFileInfo::exists(StartupData->DatabaseDir + "TUser.zr1"));  // the schema was made
  EXPECT_FALSE(MainData->ServerConnected);
}

// A second copy of the program on the embedded database of a copy that has
// it open: told so plainly at the start (no error report), nothing in the
// folder changed, and the program goes on without its database. The other
// copy is a process that holds the folder open through the engine, as a
// running copy does; once it is gone (even killed) the database opens.
TEST_F(StartupTest, ASecondCopyOnTheEmbeddedDatabaseIsToldAndChangesNothing) {
  Prepare(m_sandbox.Environment());
  MakeWindows();
  m_prompt.dialogs.push_back([](QDialog& d) {
    d.reject();  // Exit at the login: the database was made
    return d.result();
  });
  ASSERT_FALSE(StartupData->Start(*m_main, TCommandLine({"-professional"})));
  const QString folder = StartupData->DatabaseDir;
  const std::string path = QFile::encodeName(folder).toStdString();
  Stop();  // this copy ends, and lets go of the folder
  m_prompt.dialogTitles.clear();

  testkit::ForkedHolder first([&] {  // the first copy: the engine with the database and a table open
    new TEngineRuntime;  // these are kept until the child is killed
    auto* engine = new TzrServerEngine;
    engine->Activate();
    TzrAbstractSession* s = nullptr;
    TzrAbstractDatabase* db = nullptr;
    TzrAbstractCursor* c = nullptr;
    return engine->SessionOpen(s, "", "", 0) == 0 && s->DatabaseOpen(db, "Path", path, 2, 1, 0) == 0 &&
           db->CursorOpen(c, "TSystem", 2, 1, 0, nullptr) == 0;
  });
  ASSERT_TRUE(first.Holds());

  const auto snapshot = [&] {
    std::map<QString, std::pair<qint64, QDateTime>> files;
    for (const QFileInfo& f : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden))
      files[f.fileName()] = {f.size(), f.lastModified()};
    return files;
  };
  const auto before = snapshot();
  Prepare(m_sandbox.Environment());
  MakeWindows();
  m_prompt.dialogs.push_back([](QDialog& d) {
    d.reject();  // the database welcome dialog
    return d.result();
  });
  EXPECT_TRUE(StartupData->Start(*m_main, TCommandLine({"-professional"})));
  ASSERT_EQ(m_prompt.messages.size(), 1u);
  EXPECT_EQ(m_prompt.messages[0].kind, MsgKind::Error);
  EXPECT_EQ(m_prompt.messages[0].text,
            "The database in " + QDir::toNativeSeparators(StartupData->DataDir + "data") +
                " is open in another copy of Kelvo Tessivar (or in a database server).\n\nThe database on this computer serves one copy of "
                "the program at a time; several users share a database through the database server. Nothing was "
                "changed. The program goes on without the database.");
  EXPECT_EQ(m_prompt.dialogTitles, QStringList({"Kelvo Tessivar"}));  // the welcome, no error report
  EXPECT_FALSE(MainData->DatabaseOpen);
  EXPECT_FALSE(QFileInfo::exists(StartupData->UserDir + "bugreport.txt"));
  m_prompt.messages.clear();
  m_main->Action("DBFileOpen")->trigger();
  EXPECT_EQ(m_prompt.MessageTexts(), QStringList({"Database not connected."}));
  EXPECT_EQ(snapshot(), before);

  first.End();  // killed: its hold went with it
  m_prompt.messages.clear();
  EXPECT_TRUE(MainData->Connect());
  EXPECT_TRUE(MainData->OpenTables());
  EXPECT_TRUE(m_prompt.messages.empty());
}

TEST_F(StartupTest, WelcomeDefaultCreatesANewValuationAndOpenChoosesAFile) {
  Prepare(m_sandbox.Environment());
  MakeWindows();
  m_prompt.dialogs.push_back([](QDialog& d) {
    static_cast<TStartForm&>(d).cmdOK->click();
    return d.result();
  });
  // The welcome dialog's choice opens the tenant schedule of the new valuation.
  m_prompt.dialogs.push_back([](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), "Tenant Schedule");
    d.accept();
    return d.result();
  });
  EXPECT_TRUE(StartupData->Start(*m_main, TCommandLine({})));
  ASSERT_EQ(m_main->ProjectForms().size(), 1);
  EXPECT_TRUE(m_main->ProjectForms().front()->GetFileName().isEmpty());
  EXPECT_TRUE(m_prompt.messages.empty());

  // "Open an existing valuation" with "More Files...": a cancelled file
  // dialog keeps the welcome dialog open; a chosen file is opened.
  const QString file = SavedValuation();
  m_prompt.openNames = {QString(), file};
  m_prompt.dialogs.push_back([](QDialog& d) {
    auto& welcome = static_cast<TStartForm&>(d);
    welcome.btnOpen->setChecked(true);
    welcome.cmdOK->click();
    EXPECT_EQ(welcome.result(), int(QDialog::Rejected));  // still open
    welcome.cmdOK->click();
    return welcome.result();
  });
  m_main->ShowWelcome();
  EXPECT_NE(m_main->FindProjectForm(file), nullptr);
}

TEST(AboutBox, SplashClosesItselfAfterItsTimer) {
  QPointer<TAboutForm> about = new TAboutForm(nullptr);
  about->SetVersion("1.2.3");
  EXPECT_EQ(about->VersionText(), "Version 1.2.3");
  about->ShowSplash();
  EXPECT_TRUE(about->isVisible());
  // No main window yet: centred on the screen.
  const QPoint centre = about->screen()->availableGeometry().center();
  EXPECT_LE((about->frameGeometry().center() - centre).manhattanLength(), 4);
  QElapsedTimer clock;
  clock.start();
  while (about && clock.elapsed() < 3000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  EXPECT_TRUE(about.isNull());
  EXPECT_GE(clock.elapsed(), 700);
}

}  // namespace
