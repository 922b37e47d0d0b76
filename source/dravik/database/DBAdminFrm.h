// TDBAdminForm: "Database Administration", the administrator's dialog of
// database mode. Six tabs:
//
//   Databases       the server's databases: connect, disconnect, create
//                   and delete the application tables
//   Backup/Restore  backup of the open database, restore into an empty one
//   Import          the two imports that fill a new, empty database
//   Server          single- or multi-user mode and the database server
//   Users           user groups and users
//   Checks          the repairs of revision numbers, with progress, each
//                   after every table of the database is found to open;
//                   one cut by a lost connection says after how many
//                   properties (nothing is changed: one transaction)
//
// Everything acts on the program's one connection (TMainData) at once.
// Every operation first makes a lost connection again (Reach), then checks
// that the user is an administrator by the rights stored at that moment
// (TMainData::MayNow; a user deleted meanwhile is logged out and the
// dialog closes); what the database refuses is told as a refusal (Guard).
// What the dialog shows of the database (the list of databases, which
// buttons are offered, the Users tab) is asked of the connection at its
// opening and after every action (UpdateControls: TMainData::StateNow),
// never kept: after a connection made again, by whichever window, it is
// what the server holds then. A loss is told once, where it is met: over a
// connection known lost nothing is asked, and nothing is offered or
// withheld by what the database held before the loss: Create, Delete and
// Restore are each offered, and each connects again first, then refuses
// what does not fit the database as it is ("Database already exists.",
// "Database does not exist."); the list cannot be chosen from, and
// Connect connects again. The opening is an action too (RunDatabaseAdmin).
// No change of the Users tab leaves the database without an administrator:
// the Admin group keeps its Admin flag, and an edit or delete that would
// leave no user in a group with it is refused, nothing stored.
//
// "database.ini" keeps the settings in force: the mode and server name of
// the last switch that was applied (a server name typed but never applied
// is not stored) and the alias of the open database (kept as it was while
// none is open). Another server is stored with its own fingerprint once
// trusted and connected to; a switch not made (No, Cancel, Escape) leaves
// the file and the connection as they were (TMainData::SwitchConnection).
//
// UI thread only; the main window makes the dialog, calls LoadSettings,
// runs it modally, calls SaveSettings and frees it.

#ifndef DRAVIK_DATABASE_DBADMINFRM_H
#define DRAVIK_DATABASE_DBADMINFRM_H

#include <QDialog>
#include <QString>
#include <functional>
#include <memory>

#include "DBMainDat.h"
#include "DBUserDat.h"

class QAction;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QLineEdit;
class QSortFilterProxyModel;
class QTabWidget;
class QTableView;
class TCheckData;
class TDatasetModel;
class TzrTable;

class TDBAdminForm final : public QDialog {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TDBAdminForm)

 public:
  // Runs one import modally into the open, empty database.
  using TImportRunner = std::function<void(QWidget* owner)>;

  explicit TDBAdminForm(TMainData& data, QWidget* parent = nullptr);
  ~TDBAdminForm() override;

  void LoadSettings();
  void SaveSettings();
  void ApplyServerSettings();
  // Looks for the database server on the network; applies the one found.
  bool AutoDetectServer();
  // Shows the database as the connection answers now (TMainData::StateNow):
  // the list of databases and which buttons are offered.
  void UpdateControls();
  void RefreshUsers();

  // The imports (of the older portfolio database, of valuation files).
  TImportRunner ImportDatabase;
  TImportRunner ImportValFiles;
  // The server search; by default TMainData::FindServer.
  std::function<QString()> FindServer;

  QTabWidget* PageControl1;
  // Databases
  QListWidget* Databases;
  QPushButton* cmdConnect;
  QPushButton* cmdDisconnect;
  QPushButton* cmdCreate;
  QPushButton* cmdDelete;
  // Backup/Restore
  QPushButton* btnBackup;
  QPushButton* btnRestore;
  // Import
  QAction* ImportHalvern;
  QAction* ImportVALFiles;
  QPushButton* btnImportHalvern;
  QPushButton* btnImportVALFiles;
  // Server
  QRadioButton* btnSingleUser;
  QRadioButton* btnMultiUser;
  QLineEdit* ServerName;
  QPushButton* cmdAutoDetect;
  // Users
  QWidget* UsersTab;
  QTableView* Groups;
  QTableView* Users;
  QAction* GroupAdd;
  QAction* GroupEdit;
  QAction* GroupDelete;
  QAction* UserAdd;
  QAction* UserEdit;
  QAction* UserDelete;
  // Checks
  QAction* CheckRevisions;
  QAction* ResetActiveRevisions;
  QProgressBar* CheckProgress;
  QPushButton* btnClose;

 private:
  QWidget* MakeDatabasesTab();
  QWidget* MakeBackupTab();
  QWidget* MakeImportTab();
  QWidget* MakeServerTab();
  QWidget* MakeUsersTab();
  QWidget* MakeChecksTab();
  QTableView* MakeGrid(TDatasetModel*& model, QSortFilterProxyModel*& sorted, const char* name,
                       const char* field);

  void cmdConnectClick();
  void cmdDisconnectClick();
  void cmdCreateClick();
  void cmdDeleteClick();
  void btnBackupClick();
  void btnRestoreClick();
  void RunImport(const TImportRunner& import);
  // Before an import or a restore, which fill only an empty database: false,
  // told, when no database is open or the open one holds tables.
  bool CheckEmptyDatabase();
  void ShowState(const TMainData::ShownState& state);
  // The server name and Auto Detect, offered with Multi-User.
  void ShowServerChoice();
  void btnSingleUserClick();
  void btnMultiUserClick();
  void cmdAutoDetectClick();
  void PageControl1Change(int index);
  void GroupAddExecute();
  void GroupEditExecute();
  void GroupDeleteExecute();
  void UserAddExecute();
  void UserEditExecute();
  void UserDeleteExecute();
  void CheckRevisionsExecute();
  void ResetActiveRevisionsExecute();
  // Runs a check with its progress on the bar; false when a lost
  // connection stopped it, told with how far it came (`name` its subject).
  bool RunCheck(const QString& name, const std::function<void(TCheckData&)>& check);
  // Before a check: every table of the database opens; else the table and
  // the engine's reason (for a file cut short, its size and the size its
  // header gives) are told, with what to do, and false.
  bool AllTablesOpen();
  // Before each action: a connection to the server that was lost (or is
  // found gone by one round trip) is made again, as before any database
  // action; false when it cannot be (told).
  bool Reach();
  // Runs an action of the dialog, its end told as every window's
  // (TMainData::TellEnd): what the database refuses (a table in use, a
  // record locked by another session...) as such, never as a failure of
  // the program; a lost connection in the program's words, marked for the
  // next action. The dialog's enabling follows afterwards.
  void Guard(const std::function<void()>& action);
  std::function<void()> Guarded(void (TDBAdminForm::*slot)());
  // The row of the grid's current record; false when there is none.
  bool HasCurrent(TDatasetModel* model) const;
  // Reach, for an action on the grid's chosen row: the table's current
  // record is that row's again (by its name in `field`) after a connection
  // made again; false, told, when it cannot be reached or is gone.
  bool ReachChosen(QTableView* grid, TzrTable& table, const char* field);
  // Inside the change's transaction: true when some user stays an
  // administrator after it; else says why it is refused, false.
  bool KeepsAnAdministrator(const TUserData::TRightsChange& change);

  TMainData& m_data;
  std::unique_ptr<TCheckData> m_check;
  bool m_loading = false;
  // The settings in force: what "database.ini" stores.
  bool m_appliedMultiUser = false;
  QString m_appliedServer;
  TDatasetModel* m_groupModel = nullptr;
  TDatasetModel* m_userModel = nullptr;
  QSortFilterProxyModel* m_groupSorted = nullptr;
  QSortFilterProxyModel* m_userSorted = nullptr;
};

// The main window's "Database Admin...": the dialog run once, its settings
// saved whatever the result.
void RunDatabaseAdmin(TMainData& data, QWidget* owner);

#endif  // DRAVIK_DATABASE_DBADMINFRM_H
