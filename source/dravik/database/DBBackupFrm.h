// TDBBackupForm: backup of the open application database into a folder,
// and restore of such a folder into an open, empty database, through the
// engine's backup controller. The folder side is always served by the
// in-process engine (also when the database itself is on a server).
//
// Backup: refuses a folder that is, or lies inside, a folder the
// in-process engine serves as a database (real paths compared), or a
// folder that any engine (of this process or another, such as the
// database server) holds open as a database, so live tables are never
// overwritten; nothing is written then. The tables are copied into a work
// folder beside the target and described in a manifest (sizes, checksums,
// one generation stamp); only then do they move into the target, the
// manifest last (see DBBackupFolder.h). A failure leaves the earlier backup
// as it was, removes the work folder and is reported; work folders of
// killed backups into the same target are removed by the next one. The
// user's TUser row keeps the folder (before the copy) and the date of the
// last completed backup (after it), from which the reminder works.
//
// Restore: only an administrator, only into a database without tables,
// only from a whole backup (its manifest matching every table file, or an
// older backup without manifest that no interrupted backup touched) of this
// program (the "KelvoTessivar" signature, a schema version not newer than
// this program's) that holds every table of the schema, each opening: a
// file missing or damaged is refused by name before anything is written,
// as is a file the engine refuses during the copy. A marker table held
// while the tables come in lets the next opening undo a restore killed
// part-way. A failure drops every table the restore made and is reported.
//
// Progress: the bar shows the whole run, 0 to 100, each part of it over a
// span of its own, and never goes back during a run:
//   restore  0-10 the manifest's files read and checked (by bytes),
//            10-12 the backup's signature and version, the marker built,
//            12-99 the copy (the controller's work units: records and the
//            steps around each table), 100 once the folder is closed and
//            the marker dropped, just before "Restore complete."
//   backup   0-85 the copy, 85-97 the copied files read for the manifest
//            (by bytes), 98 the manifest written, 99 the tables moved in,
//            100 once the date of the backup is stored, just before
//            "Backup complete."
// A run that fails leaves the bar where it stopped.
//
// The start button runs as every window's database action
// (TMainData::RunAction): a lost connection is made again first. One lost
// during a run is told in the program's words with how far the bar came:
// a backup keeps the earlier one; a restore leaves its marker, so the
// tables it brought in are removed as the database next opens (which the
// next action's connection does). Other answers of the database are told
// as refusals (TMainData::RefusalText).
//
// UI thread only. The caller makes the dialog, runs ExecuteBackup or
// ExecuteRestore, and frees it.

#ifndef DRAVIK_DATABASE_DBBACKUPFRM_H
#define DRAVIK_DATABASE_DBBACKUPFRM_H

#include <QDialog>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class EzrDatabaseError;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;
class TMainData;
class TzrBackupController;
class TzrDatabase;
class TzrBaseSession;
class TzrServerEngineBinding;

class TDBBackupForm final : public QDialog {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TDBBackupForm)

 public:
  explicit TDBBackupForm(TMainData& data, QWidget* parent = nullptr);
  ~TDBBackupForm() override;

  // Backup mode ("Backup"), starting at the user's last backup folder;
  // shown modally.
  void ExecuteBackup();
  // Restore mode ("Restore"); shown modally.
  void ExecuteRestore();

  // The operations behind the start button; true when complete ("Backup
  // complete." / "Restore complete." shown), false after a refusal or a
  // failure (reported).
  bool DoBackup(const QString& folder);
  bool DoRestore(const QString& folder);

  // The copy itself (tests inject failures through its step hook).
  TzrBackupController& Controller() { return *m_controller; }
  // Test hook: told of each step around the copy ("copied", "manifest",
  // "marked", "moved <file>", "manifest in" in a backup; "marked",
  // "restored" in a restore); may raise.
  std::function<void(const QString& step)> OnStepForTesting;

  QLineEdit* Path;
  QToolButton* btnBrowse;
  QProgressBar* Progress;
  QPushButton* btnStart;
  QPushButton* btnClose;

 private:
  void Start();
  void UseFolder(const QString& folder);
  // Why a backup may not go into `target` (its real path) as a database's
  // folder (or one inside it): this program's own, another alias of this
  // program's engine, or one another engine on this machine holds open
  // (the database server's, another copy's); empty when it is none.
  QString LiveFolderRefusal(const QString& target);
  void Step(const QString& step);
  // What the user is told of a `run` ("backup", "restore") that a lost
  // connection stopped: how far the bar came, then the loss as every
  // action tells it (marked for the next action to make again).
  QString StoppedText(const QString& run, const EzrDatabaseError& error);
  // The bar's span for the next part of the run, which then tells its done
  // of total within it; a span that starts at 0 starts a run.
  void ProgressSpan(int from, int to);
  void ProgressWithin(qint64 done, qint64 total);
  void ShowProgress(int value);  // never back within a run
  // Remembers the folder as the user's backup path; a path the column
  // cannot hold whole is not remembered (never cut) and the answer says so
  // ("" when remembered or when there is no user row).
  QString StoreBackupPath(const QString& folder);
  void StoreBackupDate();
  // Whether the folder holds every table of the schema, each opening, with
  // this program's signature and a version not newer than its own; else
  // false, told naming the file missing or damaged. Nothing is written.
  bool IsOwnBackup(const QString& folder);
  void DropRestoredTables();

  TMainData& m_data;
  bool m_backupMode = true;
  // The folder side: a session of the in-process engine and its database,
  // freed after the controller.
  std::unique_ptr<TzrServerEngineBinding> m_binding;
  std::unique_ptr<TzrBaseSession> m_session;
  std::unique_ptr<TzrDatabase> m_folder;
  std::unique_ptr<TzrBackupController> m_controller;
  int m_spanFrom = 0, m_spanTo = 0;  // of the bar, 0 to 100
  QString m_failedTable;  // the table whose copy the engine refused, named in the failure
};

// True when a database is open and holds tables; otherwise says "No
// database is connected." or "Database does not exist.".
bool CheckDatabaseWithTables(TMainData& data);

// When the main window closes in database mode with a database that holds
// tables: asks "Backup data?" when the logged-in user's reminder is due and
// runs the backup on Yes, a connection lost meanwhile made again first.
// Never stops the close.
void RemindBackupOnClose(TMainData& data, QWidget* owner);

#endif  // DRAVIK_DATABASE_DBBACKUPFRM_H
