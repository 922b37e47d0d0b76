// TStartupData: the program's start-up data: its folders, options and user
// settings, the splash, and the start routine that chooses file or database
// mode, opens a file named on the command line and shows the welcome dialog.
// One per process (StartupData); every form reads its folders directly.

#ifndef DRAVIK_STARTUPDAT_H
#define DRAVIK_STARTUPDAT_H

#include <QObject>
#include <QPointer>
#include <memory>

#include "Folders.h"
#include "KelvoOpt.h"
#include "UserSettings.h"

class PDefaultsInterface;
class TAboutForm;
class QWidget;
class TCommandLine;

// The window the start routine drives: the main window implements it.
class IStartupWindow {
 public:
  virtual ~IStartupWindow() = default;
  virtual QWidget* StartupWidget() = 0;  // shown by the start; owner of its dialogs
  virtual void SetMode(bool database) = 0;
  virtual void OpenFile(const QString& name) = 0;  // an absolute path
  virtual void ApplyUserRights() = 0;
  virtual void ShowWelcome() = 0;
  virtual void ShowDatabaseWelcome() = 0;
  // Where the open and save dialogs start from now on.
  virtual void SetDialogFolders(const QString& folder) = 0;
};

// What the preparation takes from the process; tests give their own.
struct TStartupEnvironment {
  QString programPath;               // the program file
  kelvo::FolderEnvironment folders;  // home, XDG folders, temporary path, documents
  bool detectNetwork = true;         // look the program folder up in the mount table
  bool networkInstall = false;       // used when detectNetwork is false
  bool showSplash = true;
  PDefaultsInterface* defaults = nullptr;  // the engine's options object; null: Defaults()

  static TStartupEnvironment FromProcess();
};

class TStartupData final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TStartupData)

 public:
  // The preparation: version, splash, date format, folders, first-run copies,
  // user settings and options (pushed into the engine).
  explicit TStartupData(const TStartupEnvironment& env, QObject* parent = nullptr);
  ~TStartupData() override;

  // The start routine; false when the application is to end at once. A
  // step that raises is handled as an event handler's failure is
  // (TKelvoApplication::Guarded), and the program goes on.
  bool Start(IStartupWindow& main, const TCommandLine& commandLine);
  // Makes `folder` the per-user folder, creating it; true when it exists.
  bool SetUserFolder(const QString& folder);
  // The file-mode login against "users.ini", owned by the window of the
  // last start; false when the user gave up.
  bool NetworkLogin();

  QString ExeDir;       // program folder, with '/'
  QString DataDir;      // shared configuration folder, with '/'
  QString UserDir;      // per-user folder, with '/'
  QString TempDir;      // private temporary folder, with '/'
  QString DatabaseDir;  // DataDir + "data/"
  QString ReportsDir;   // ExeDir + "reports" (no trailing '/')
  QString ChartsDir;    // ExeDir + "charts" (no trailing '/')
  std::unique_ptr<TUserSettings> Settings;  // freed after Options
  std::unique_ptr<TKelvoOptions> Options;
  QString Version;
  bool NetworkInstall = false;
  bool DatabaseMode = false;
  bool LoggedIn = false;
  QString UserName;
  QPointer<TAboutForm> Splash;  // the splash while it shows

  // Configuration files copied into DataDir on first run, and empty database
  // files copied into DatabaseDir.
  static const QStringList& ConfigFiles();
  static const QStringList& DatabaseFiles();

 private:
  bool RunStart(IStartupWindow& main, const TCommandLine& commandLine);
  QPointer<QWidget> m_window;  // the window of the last start; null before one
};

extern TStartupData* StartupData;

#endif  // DRAVIK_STARTUPDAT_H
