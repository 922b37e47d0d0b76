#include "StartupDat.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include "AboutDlg.h"
#include "CommandLine.h"
#include "CrashReporter.h"
#include "FileUtil.h"
#include "Kelvo.h"
#include "KelvoDLL.h"
#include "LoginFrm.h"
#include "Prompter.h"
#include "Services.h"
#include "UsersFile.h"

#ifndef KELVO_VERSION
#define KELVO_VERSION "0.0.0"
#endif

TStartupData* StartupData = nullptr;

namespace {

// The system's date separator, taken from its short date format.
QChar SystemDateSeparator() {
  const QString format = QLocale::system().dateFormat(QLocale::ShortFormat);
  for (QChar c : format)
    if (c == '/' || c == '.' || c == '-') return c;
  return QLatin1Char('/');
}

// A settings file that exists but cannot be read: its values are not used,
// and it is left as it is.
QString UnreadableSettings(const QString& file, const QString& reason = QString()) {
  return "Cannot read " + file + (reason.isEmpty() ? QString() : ". " + reason) +
         "\nThe default settings are used, and the file will not be changed.";
}

}  // namespace

TStartupEnvironment TStartupEnvironment::FromProcess() {
  TStartupEnvironment env;
  env.programPath = QCoreApplication::applicationFilePath();
  env.folders = kelvo::FolderEnvironment::FromProcess();
  return env;
}

const QStringList& TStartupData::ConfigFiles() {
  static const QStringList kFiles = {"remote.ini", "kt.ini", "database.ini"};
  return kFiles;
}

const QStringList& TStartupData::DatabaseFiles() {
  static const QStringList kFiles = {"zrTrans.cfg",     "TLookup.zr1",    "TProperty.zr1",
                                     "TSystem.zr1",     "TUser.zr1",      "TUserGroup.zr1",
                                     "TValuation.zr1",  "TValuationData.zr1", "TVersion.zr1"};
  return kFiles;
}

TStartupData::TStartupData(const TStartupEnvironment& env, QObject* parent) : QObject(parent) {
  setObjectName(QStringLiteral("StartupData"));
  Version = QStringLiteral(KELVO_VERSION);

  if (env.showSplash) {
    auto* about = new TAboutForm(nullptr);
    about->SetVersion(Version);
    about->ShowSplash();
    Splash = about;
  }

  TKelvo::SetDateSeparator(SystemDateSeparator());

  ExeDir = kelvo::ProgramFolder(env.programPath);
  ReportsDir = ExeDir + "reports";
  ChartsDir = ExeDir + "charts";

  TempDir = kelvo::TempFolder(env.folders);
  QString reason;
  if (!kelvo::EnsurePrivateFolder(TempDir, &reason))
    Prompt().Message(MsgKind::Error, QString(), "Cannot create temp folder " + TempDir);

  NetworkInstall = env.detectNetwork ? kelvo::IsOnNetworkMount(ExeDir) : env.networkInstall;
  // What keeps the settings from being read or saved is said once, below.
  QStringList settingsProblems;
  DataDir = kelvo::SharedConfigFolder(ExeDir, NetworkInstall, env.folders);
  if (!kelvo::ForceDirectories(DataDir))
    settingsProblems << "Cannot create folder " + DataDir + "\nThe program options will not be saved.";
  if (!NetworkInstall)
    for (const QString& f : ConfigFiles()) kelvo::CopyFileIfMissing(ExeDir + f, DataDir + f);

  DatabaseDir = DataDir + "data/";
  kelvo::ForceDirectories(DatabaseDir);
  if (!NetworkInstall)
    for (const QString& f : DatabaseFiles()) kelvo::CopyFileIfMissing(ExeDir + "data/" + f, DatabaseDir + f);

  UserDir = kelvo::PerUserFolder(ExeDir, env.folders);
  if (!kelvo::ForceDirectories(UserDir))
    settingsProblems << "Cannot create folder " + UserDir + "\nYour settings will not be saved.";

  Settings = std::make_unique<TUserSettings>(ExeDir, UserDir + "User.ini", env.folders.documents);
  if (!Settings->LoadUserSettings()) settingsProblems << UnreadableSettings(Settings->UserIniFile);
  Settings->EnsureFilesFolder();

  Options = std::make_unique<TKelvoOptions>(DataDir, env.defaults ? env.defaults : Defaults());
  if (!Options->LoadOptions())
    settingsProblems << UnreadableSettings(Options->IniFileName, Options->UnreadableReason());
  if (!Options->SettingProblems().isEmpty())
    settingsProblems << "These settings in " + Options->IniFileName + " cannot be used:\n" +
                            Options->SettingProblems().join('\n');

  if (!settingsProblems.isEmpty()) Prompt().Message(MsgKind::Warning, QString(), settingsProblems.join("\n\n"));
}

TStartupData::~TStartupData() {
  Options.reset();
  Settings.reset();
  if (StartupData == this) StartupData = nullptr;
}

bool TStartupData::SetUserFolder(const QString& folder) {
  UserDir = kelvo::IncludeTrailingDelimiter(folder);
  return kelvo::ForceDirectories(UserDir);
}

bool TStartupData::NetworkLogin() {
  TUsersFile users(Options->DataDir + "users.ini");
  if (users.GetState() == TUsersFile::State::Unreadable) {
    // The users are there but cannot be checked now: nobody is let in, and
    // the next start asks again.
    Prompt().Message(MsgKind::Error, QString(),
                     "The user list " + QDir::toNativeSeparators(users.FileName()) +
                         " cannot be read, so nobody can log in. The program will close.");
    return false;
  }
  if (users.Users().isEmpty()) {
    Prompt().Message(MsgKind::Information, QString(),
                     QStringLiteral("No users found.\r\n\r\nPlease use admin utility to setup users and file locations."));
    Options->LoadOptions();
    Options->MultiUser = false;
    Options->SaveOptions();
    return true;
  }
  TLoginForm login(users, m_window);
  if (Prompt().Exec(login) != QDialog::Accepted) return false;
  UserName = login.ChosenUser();
  // For this run only: "User.ini" keeps the user's own files folder.
  Settings->FilesFolder = users.UserFolder(UserName, Settings->FilesFolder);
  LoggedIn = true;
  return true;
}

bool TStartupData::Start(IStartupWindow& main, const TCommandLine& commandLine) {
  // Outside the event loop nothing else catches: a step that fails (the
  // database server lost while the welcome dialog showed, say) is told,
  // and the program goes on with its window.
  bool result = true;
  if (!TKelvoApplication::Guarded([&] { result = RunStart(main, commandLine); })) return true;
  return result;
}

bool TStartupData::RunStart(IStartupWindow& main, const TCommandLine& commandLine) {
  m_window = main.StartupWidget();
  DatabaseMode = commandLine.HasSwitch(QStringLiteral("professional")) || QFileInfo::exists(DataDir + "database.ini");

  const QString file = commandLine.FileToOpen();
  if (!file.isEmpty()) {
    main.SetMode(false);
    // Kept under its full path: the caption, the recent-file list and later
    // saves must not depend on the folder the program was started from.
    main.OpenFile(QFileInfo(file).absoluteFilePath());
    return true;
  }

  bool database = DatabaseMode && !commandLine.HasSwitch(QStringLiteral("standard"));
  main.SetMode(database);
  main.StartupWidget()->show();

  bool tablesRefused = false;  // a database with a table missing or damaged
  if (database && MainData) {
    bool skip = false;
    // The table list is read once for the connect, the check and the open.
    const TMainData::TableListMemo tableList(*MainData);
    if (MainData->Connect()) {
      // An empty database gets the schema; one that refuses it (its server
      // cannot write it) is told, and the start stops here.
      if (!MainData->DatabaseExists() && !MainData->OpenStep([] { MainData->CreateDatabase(); })) return true;
      // A failed version check ends the program; an empty database only
      // stops the start here. So does a database with a table missing or
      // damaged (told), unless its users' tables are whole: then they log
      // in as ever, so that an administrator can restore a backup into it.
      if (!MainData->OpenTables()) {
        if (MainData->TerminateRequested || !MainData->UsersWholeDespiteFaults())
          return !MainData->TerminateRequested;
        tablesRefused = true;
      }
      if (!MainData->Login(&skip)) {
        MainData->Disconnect();
        return false;
      }
    } else if (MainData->ServerLoginOutcome == TMainData::ServerLogin::GivenUp) {
      // Multi-user: the login at the server comes first.
      MainData->Disconnect();
      return false;
    } else {
      skip = MainData->ServerLoginOutcome == TMainData::ServerLogin::Skipped;
    }
    if (skip) {
      tablesRefused = false;
      database = false;
      MainData->DatabaseMode = false;
      MainData->Disconnect();
      main.SetMode(false);
    }
  }
  if (!database && Options->MultiUser && !LoggedIn) {
    if (!NetworkLogin()) return false;
    if (LoggedIn) {
      // The open and save dialogs start in the user's valuation folder.
      main.SetDialogFolders(Settings->FilesFolder);
    }
  }

  main.ApplyUserRights();
  // Without the tables the welcome's actions have nothing to work on.
  if (tablesRefused) return true;
  if (MainData && MainData->DatabaseMode)
    main.ShowDatabaseWelcome();
  else
    main.ShowWelcome();
  return true;
}
