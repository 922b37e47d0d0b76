#include "DBAdminFrm.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include "DBAnalysisQueries.h"
#include "DBBackupFrm.h"
#include "DBCheckDat.h"
#include "DBGuards.h"
#include "DBImportFrm.h"
#include "DBImportValFrm.h"
#include "DBMainDat.h"
#include "DBUserDat.h"
#include "DBUserFrm.h"
#include "DBUserGroupFrm.h"
#include "DataAware.h"
#include "IniFile.h"
#include "Prompter.h"

namespace {

const QString kSection = QStringLiteral("Settings");
constexpr int kUsersTab = 4;

// Every question of this window deletes or overwrites stored data: No is
// its default.
bool Confirmed(const QString& text) { return Prompt().Question(text, false, Ask::Destructive) == Answer::Yes; }

QLabel* BoldLabel(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  QFont f = l->font();
  f.setBold(true);
  l->setFont(f);
  return l;
}

QPushButton* Button(const QString& caption, const char* name, QWidget* parent) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(QLatin1String(name));
  return b;
}

QAction* MakeAction(const QString& caption, const char* name, QObject* parent) {
  auto* a = new QAction(caption, parent);
  a->setObjectName(QLatin1String(name));
  return a;
}

// A button that runs an action and follows its enabling.
QPushButton* ActionButton(QAction* action, QWidget* parent) {
  auto* b = Button(action->text(), qPrintable("btn" + action->objectName()), parent);
  QObject::connect(b, &QPushButton::clicked, action, &QAction::trigger);
  QObject::connect(action, &QAction::changed, b, [b, action] { b->setEnabled(action->isEnabled()); });
  return b;
}

// A bold text with its button below, as each tool of a tab shows.
void AddTool(QVBoxLayout* layout, const QString& text, QPushButton* button, QWidget* parent) {
  layout->addWidget(BoldLabel(text, parent));
  auto* row = new QHBoxLayout;
  row->addWidget(button);
  row->addStretch();
  layout->addLayout(row);
  layout->addSpacing(8);
}

// Shows a check's progress on the bar and counts it; clears the check's
// progress handlers when the check ends, however it ends.
class TCheckHooks final {
 public:
  TCheckHooks(TCheckData& check, QProgressBar* bar) : m_check(check) {
    m_check.OnStart = [this, bar](int count) {
      this->count = count;
      bar->setValue(0);
      bar->setMaximum(count);
      bar->repaint();
    };
    m_check.OnProgress = [this, bar](int done) {
      this->done = done;
      bar->setValue(done);
      bar->repaint();
    };
  }
  ~TCheckHooks() {
    m_check.OnStart = nullptr;
    m_check.OnProgress = nullptr;
  }
  TCheckHooks(const TCheckHooks&) = delete;
  TCheckHooks& operator=(const TCheckHooks&) = delete;

  int count = -1;  // properties the walk goes over; -1: not started yet
  int done = 0;    // properties walked

 private:
  TCheckData& m_check;
};

}  // namespace

TDBAdminForm::TDBAdminForm(TMainData& data, QWidget* parent)
    : QDialog(parent), m_data(data), m_check(std::make_unique<TCheckData>(data.Database())) {
  setObjectName(QStringLiteral("DBAdminForm"));
  setWindowTitle(QStringLiteral("Database Administration"));
  ImportDatabase = [this](QWidget* owner) { RunImportDatabase(owner, m_data); };
  ImportValFiles = [this](QWidget* owner) { RunImportValuationFiles(owner, m_data); };
  FindServer = [this] { return m_data.FindServer(); };

  // Over a connection known lost the grids of the Users tab read nothing:
  // the tab reads the users' tables again once an action connects again.
  if (m_data.ConnectionIsLost()) {
    try {
      m_data.UserData().Table.Close();
      m_data.UserData().UserGroupTable.Close();
    } catch (...) {
      // Closed all the same; the connection made again opens them anew.
    }
  }

  PageControl1 = new QTabWidget(this);
  PageControl1->setObjectName(QStringLiteral("PageControl1"));
  PageControl1->addTab(MakeDatabasesTab(), QStringLiteral("Databases"));
  PageControl1->addTab(MakeBackupTab(), QStringLiteral("Backup/Restore"));
  PageControl1->addTab(MakeImportTab(), QStringLiteral("Import"));
  PageControl1->addTab(MakeServerTab(), QStringLiteral("Server"));
  PageControl1->addTab(MakeUsersTab(), QStringLiteral("Users"));
  PageControl1->addTab(MakeChecksTab(), QStringLiteral("Checks"));
  btnClose = Button(QStringLiteral("Close"), "btnClose", this);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  bottom->addWidget(btnClose);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(PageControl1);
  layout->addLayout(bottom);
  resize(520, 400);
  connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
  connect(PageControl1, &QTabWidget::currentChanged, this,
          [this](int index) { Guard([this, index] { PageControl1Change(index); }); });

  // FormCreate: a loss met by the first look at the server is told as any
  // action's, the dialog opening all the same (for its Server tab).
  PageControl1->setCurrentIndex(0);
  m_data.TellEnd([this] { UpdateControls(); });
}

TDBAdminForm::~TDBAdminForm() = default;

QWidget* TDBAdminForm::MakeDatabasesTab() {
  auto* tab = new QWidget;
  Databases = new QListWidget(tab);
  Databases->setObjectName(QStringLiteral("Databases"));
  cmdConnect = Button(QStringLiteral("Connect"), "cmdConnect", tab);
  cmdDisconnect = Button(QStringLiteral("Disconnect"), "cmdDisconnect", tab);
  cmdCreate = Button(QStringLiteral("Create"), "cmdCreate", tab);
  cmdDelete = Button(QStringLiteral("Delete"), "cmdDelete", tab);
  auto* buttons = new QVBoxLayout;
  for (QPushButton* b : {cmdConnect, cmdDisconnect, cmdCreate, cmdDelete}) buttons->addWidget(b);
  buttons->addStretch();
  auto* list = new QVBoxLayout;
  list->addWidget(new QLabel(QStringLiteral("Databases:"), tab));
  list->addWidget(Databases);
  auto* layout = new QHBoxLayout(tab);
  layout->addLayout(list, 1);
  layout->addLayout(buttons);
  connect(cmdConnect, &QPushButton::clicked, this, Guarded(&TDBAdminForm::cmdConnectClick));
  connect(cmdDisconnect, &QPushButton::clicked, this, Guarded(&TDBAdminForm::cmdDisconnectClick));
  connect(cmdCreate, &QPushButton::clicked, this, Guarded(&TDBAdminForm::cmdCreateClick));
  connect(cmdDelete, &QPushButton::clicked, this, Guarded(&TDBAdminForm::cmdDeleteClick));
  return tab;
}

QWidget* TDBAdminForm::MakeBackupTab() {
  auto* tab = new QWidget;
  btnBackup = Button(QStringLiteral("&Backup..."), "btnBackup", tab);
  btnRestore = Button(QStringLiteral("&Restore..."), "btnRestore", tab);
  auto* layout = new QVBoxLayout(tab);
  AddTool(layout, QStringLiteral("Backup data"), btnBackup, tab);
  AddTool(layout, QStringLiteral("Restore data"), btnRestore, tab);
  layout->addStretch();
  connect(btnBackup, &QPushButton::clicked, this, Guarded(&TDBAdminForm::btnBackupClick));
  connect(btnRestore, &QPushButton::clicked, this, Guarded(&TDBAdminForm::btnRestoreClick));
  return tab;
}

QWidget* TDBAdminForm::MakeImportTab() {
  auto* tab = new QWidget;
  ImportHalvern = MakeAction(QStringLiteral("Import..."), "ImportHalvern", this);
  ImportVALFiles = MakeAction(QStringLiteral("Import..."), "ImportVALFiles", this);
  btnImportHalvern = ActionButton(ImportHalvern, tab);
  btnImportVALFiles = ActionButton(ImportVALFiles, tab);
  auto* layout = new QVBoxLayout(tab);
  AddTool(layout, QStringLiteral("Import data from Halvern."), btnImportHalvern, tab);
  AddTool(layout, QStringLiteral("Import .VAL files"), btnImportVALFiles, tab);
  layout->addStretch();
  connect(ImportHalvern, &QAction::triggered, this, [this] { Guard([this] { RunImport(ImportDatabase); }); });
  connect(ImportVALFiles, &QAction::triggered, this, [this] { Guard([this] { RunImport(ImportValFiles); }); });
  return tab;
}

QWidget* TDBAdminForm::MakeServerTab() {
  auto* tab = new QWidget;
  btnSingleUser = new QRadioButton(QStringLiteral("Single-User"), tab);
  btnSingleUser->setObjectName(QStringLiteral("btnSingleUser"));
  btnMultiUser = new QRadioButton(QStringLiteral("Multi-User"), tab);
  btnMultiUser->setObjectName(QStringLiteral("btnMultiUser"));
  btnSingleUser->setChecked(true);
  ServerName = new QLineEdit(tab);
  ServerName->setObjectName(QStringLiteral("ServerName"));
  cmdAutoDetect = Button(QStringLiteral("Auto Detect"), "cmdAutoDetect", tab);
  auto* server = new QHBoxLayout;
  server->addWidget(new QLabel(QStringLiteral("Name:"), tab));
  server->addWidget(ServerName, 1);
  server->addWidget(cmdAutoDetect);
  auto* layout = new QVBoxLayout(tab);
  layout->addWidget(btnSingleUser);
  layout->addWidget(btnMultiUser);
  layout->addLayout(server);
  layout->addStretch();
  connect(btnSingleUser, &QRadioButton::clicked, this, Guarded(&TDBAdminForm::btnSingleUserClick));
  connect(btnMultiUser, &QRadioButton::clicked, this, Guarded(&TDBAdminForm::btnMultiUserClick));
  connect(btnMultiUser, &QRadioButton::toggled, this, &TDBAdminForm::ShowServerChoice);
  connect(cmdAutoDetect, &QPushButton::clicked, this, Guarded(&TDBAdminForm::cmdAutoDetectClick));
  return tab;
}

QTableView* TDBAdminForm::MakeGrid(TDatasetModel*& model, QSortFilterProxyModel*& sorted, const char* name,
                                   const char* field) {
  TUserData& u = m_data.UserData();
  model = new TDatasetModel(QLatin1String(name) == QLatin1String("Groups") ? u.UserGroupDataSource : u.DataSource,
                            this);
  model->SetColumns({{QLatin1String(field), QLatin1String(field), QString()}});
  sorted = new QSortFilterProxyModel(this);
  sorted->setSourceModel(model);
  sorted->sort(0, Qt::AscendingOrder);
  auto* grid = new QTableView;
  grid->setObjectName(QLatin1String(name));
  grid->setModel(sorted);
  grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid->setSelectionMode(QAbstractItemView::SingleSelection);
  grid->horizontalHeader()->setStretchLastSection(true);
  grid->horizontalHeader()->setSectionsMovable(false);
  grid->verticalHeader()->hide();
  // Choosing a row moves the table's current record; a moved record is
  // shown chosen.
  connect(grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [model, sorted](const QModelIndex& current) {
            if (current.isValid()) model->SetCurrentRow(sorted->mapToSource(current).row());
          });
  connect(model, &TDatasetModel::CurrentRowChanged, grid, [grid, model, sorted](int row) {
    if (row >= 0) grid->setCurrentIndex(sorted->mapFromSource(model->index(row, 0)));
  });
  return grid;
}

QWidget* TDBAdminForm::MakeUsersTab() {
  UsersTab = new QWidget;
  Groups = MakeGrid(m_groupModel, m_groupSorted, "Groups", "Name");
  Users = MakeGrid(m_userModel, m_userSorted, "Users", "User");
  Groups->setParent(UsersTab);
  Users->setParent(UsersTab);
  GroupAdd = MakeAction(QStringLiteral("&Add..."), "GroupAdd", this);
  GroupEdit = MakeAction(QStringLiteral("&Edit..."), "GroupEdit", this);
  GroupDelete = MakeAction(QStringLiteral("&Delete"), "GroupDelete", this);
  UserAdd = MakeAction(QStringLiteral("&Add..."), "UserAdd", this);
  UserEdit = MakeAction(QStringLiteral("&Edit..."), "UserEdit", this);
  UserDelete = MakeAction(QStringLiteral("&Delete"), "UserDelete", this);
  auto* layout = new QGridLayout(UsersTab);
  layout->addWidget(new QLabel(QStringLiteral("Groups:"), UsersTab), 0, 0);
  layout->addWidget(new QLabel(QStringLiteral("Users:"), UsersTab), 0, 1);
  layout->addWidget(Groups, 1, 0);
  layout->addWidget(Users, 1, 1);
  auto* groupButtons = new QHBoxLayout;
  for (QAction* a : {GroupAdd, GroupEdit, GroupDelete}) groupButtons->addWidget(ActionButton(a, UsersTab));
  auto* userButtons = new QHBoxLayout;
  for (QAction* a : {UserAdd, UserEdit, UserDelete}) userButtons->addWidget(ActionButton(a, UsersTab));
  layout->addLayout(groupButtons, 2, 0);
  layout->addLayout(userButtons, 2, 1);
  connect(GroupAdd, &QAction::triggered, this, Guarded(&TDBAdminForm::GroupAddExecute));
  connect(GroupEdit, &QAction::triggered, this, Guarded(&TDBAdminForm::GroupEditExecute));
  connect(GroupDelete, &QAction::triggered, this, Guarded(&TDBAdminForm::GroupDeleteExecute));
  connect(UserAdd, &QAction::triggered, this, Guarded(&TDBAdminForm::UserAddExecute));
  connect(UserEdit, &QAction::triggered, this, Guarded(&TDBAdminForm::UserEditExecute));
  connect(UserDelete, &QAction::triggered, this, Guarded(&TDBAdminForm::UserDeleteExecute));
  return UsersTab;
}

QWidget* TDBAdminForm::MakeChecksTab() {
  auto* tab = new QWidget;
  CheckRevisions = MakeAction(QStringLiteral("Check..."), "CheckRevisions", this);
  ResetActiveRevisions = MakeAction(QStringLiteral("Reset..."), "ResetActiveRevisions", this);
  CheckProgress = new QProgressBar(tab);
  CheckProgress->setObjectName(QStringLiteral("CheckProgress"));
  CheckProgress->setValue(0);
  auto* layout = new QVBoxLayout(tab);
  AddTool(layout, QStringLiteral("Check revisions"), ActionButton(CheckRevisions, tab), tab);
  AddTool(layout, QStringLiteral("Reset active revisions to latest"), ActionButton(ResetActiveRevisions, tab), tab);
  layout->addStretch();
  layout->addWidget(CheckProgress);
  connect(CheckRevisions, &QAction::triggered, this, Guarded(&TDBAdminForm::CheckRevisionsExecute));
  connect(ResetActiveRevisions, &QAction::triggered, this, Guarded(&TDBAdminForm::ResetActiveRevisionsExecute));
  return tab;
}

// ---------------------------------------------------------------------------
// State of the dialog

void TDBAdminForm::UpdateControls() { ShowState(m_data.StateNow()); }

void TDBAdminForm::ShowState(const TMainData::ShownState& state) {
  const bool open = state.open;
  // Not known (the connection is lost; the loss was told where it was met):
  // nothing is offered or withheld by what the database held before it.
  // Create, Delete and Restore are each offered, and each connects again
  // first, then reads what the database holds and refuses what does not
  // fit it; the list shows what it last listed, but nothing can be chosen
  // from it until an action connects again.
  const bool mayHoldTables = !state.known || state.holdsTables;
  const bool mayBeEmpty = !state.known || !state.holdsTables;
  cmdConnect->setEnabled(!open);
  cmdDisconnect->setEnabled(open);
  cmdCreate->setEnabled(open && mayBeEmpty);
  btnRestore->setEnabled(open && mayBeEmpty);
  cmdDelete->setEnabled(open && mayHoldTables);
  Databases->setEnabled(!open && state.known);
  PageControl1->setTabVisible(kUsersTab, open && mayHoldTables);
  ShowServerChoice();
  if (!state.known) return;
  // The list as the server has it now: the open database chosen, else the
  // entry chosen before while the server still has it.
  const QString chosen = !state.alias.isEmpty()        ? state.alias
                         : Databases->currentItem() ? Databases->currentItem()->text()
                                                    : QString();
  const QSignalBlocker block(Databases);
  Databases->setUpdatesEnabled(false);
  Databases->clear();
  Databases->addItems(state.databases);
  const QList<QListWidgetItem*> found = Databases->findItems(chosen, Qt::MatchFixedString);
  if (!chosen.isEmpty() && !found.isEmpty()) Databases->setCurrentItem(found.front());
  Databases->setUpdatesEnabled(true);
}

void TDBAdminForm::ShowServerChoice() {
  ServerName->setEnabled(btnMultiUser->isChecked());
  cmdAutoDetect->setEnabled(btnMultiUser->isChecked());
}

void TDBAdminForm::LoadSettings() {
  m_loading = true;
  TIniFile ini(m_data.IniFileName);
  m_appliedServer = ini.ReadString(kSection, QStringLiteral("ServerName"), QString());
  m_appliedMultiUser = ini.ReadInteger(kSection, QStringLiteral("MultiUser"), 0) != 0;
  ServerName->setText(m_appliedServer);
  (m_appliedMultiUser ? btnMultiUser : btnSingleUser)->setChecked(true);
  m_loading = false;
  ShowServerChoice();
}

void TDBAdminForm::SaveSettings() {
  TIniFile ini(m_data.IniFileName);
  ini.WriteInteger(kSection, QStringLiteral("MultiUser"), m_appliedMultiUser ? 1 : 0);
  // The server's name and fingerprint are stored together by the connection
  // (ApplyServerSettings: ConnectToNewServer), never from the box here.
  if (m_data.DatabaseOpen)
    ini.WriteString(kSection, QStringLiteral("AliasName"), db::FromEngine(m_data.Database().AliasName()));
  if (!ini.UpdateFile()) ShowError("Cannot write " + m_data.IniFileName);
}

void TDBAdminForm::ApplyServerSettings() {
  const bool multiUser = btnMultiUser->isChecked();
  // Another server is stored, with its fingerprint, only once the user
  // trusts it: until then database.ini keeps the server and the fingerprint
  // it had, and the box shows that server again.
  const QString stored = TIniFile(m_data.IniFileName).ReadString(kSection, QStringLiteral("ServerName"), QString());
  const bool newServer = multiUser && ServerName->text().trimmed() != stored.trimmed();
  if (!newServer && multiUser == m_data.MultiUser && m_data.ServerConnected && !m_data.ConnectionIsLost()) {
    // The mode and server in force, connected: nothing to change but what
    // database.ini stores for the next start.
    m_appliedMultiUser = multiUser;
    return;
  }
  SaveSettings();  // the open database's alias, for the way back
  // Not made (a question answered No, the login cancelled, no server):
  // the connection, database.ini and this tab stay as they were.
  if (m_data.SwitchConnection(multiUser, newServer ? ServerName->text() : QString())) m_data.OpenTables();
  // What database.ini now stores: the new settings, or those it had.
  const TIniFile ini(m_data.IniFileName);
  m_appliedMultiUser = ini.ReadInteger(kSection, QStringLiteral("MultiUser"), 0) != 0;
  m_appliedServer = ini.ReadString(kSection, QStringLiteral("ServerName"), QString());
  m_loading = true;
  ServerName->setText(m_appliedServer);
  (m_appliedMultiUser ? btnMultiUser : btnSingleUser)->setChecked(true);
  m_loading = false;
  UpdateControls();
}

void TDBAdminForm::Guard(const std::function<void()>& action) {
  // Each action connects again itself (Reach), where it needs the server.
  m_data.TellEnd(action);
  // A user deleted meanwhile was logged out of the database (told).
  if (m_data.LoggedOut()) {
    reject();
    return;
  }
  // What the dialog shows is asked again, of the connection as the action
  // left it (made again, or not): over one known lost nothing is asked, so
  // a loss the action told is not told again here.
  m_data.TellEnd([this] { UpdateControls(); });
}

std::function<void()> TDBAdminForm::Guarded(void (TDBAdminForm::*slot)()) {
  return [this, slot] { Guard([this, slot] { (this->*slot)(); }); };
}

bool TDBAdminForm::Reach() {
  // What the dialog shows follows in Guard, which runs every action.
  return m_data.EnsureConnected();
}

bool TDBAdminForm::AutoDetectServer() {
  QString found;
  {
    THourglass busy;
    found = FindServer();
  }
  if (found.isEmpty()) {
    ShowError(QStringLiteral("Cannot find server - please make sure Zandrel service is running on server."));
    return false;
  }
  ServerName->setText(found);
  ApplyServerSettings();
  return true;
}

// ---------------------------------------------------------------------------
// Databases

void TDBAdminForm::cmdConnectClick() {
  if (!m_data.MayNow(TMainData::Right::Administer)) return;
  const QString alias = Databases->currentItem() ? Databases->currentItem()->text() : QString();
  if (m_data.ConnectionIsLost()) {
    // The list could not be chosen from: the connection made again opens
    // the database database.ini names, and the list shows the server's.
    if (Reach()) SaveSettings();
    return;
  }
  if (!m_data.ServerConnected) {
    // No session (the program went on without the database): the login
    // opens one, with the database database.ini names, or says why not.
    if (m_data.Connect() && m_data.DatabaseExists()) m_data.OpenTables();
    if (alias.isEmpty() || !m_data.DatabaseOpen) {
      SaveSettings();
      return;
    }
  } else if (alias.isEmpty()) {
    ShowInformation(QStringLiteral("No database selected."));
    return;
  } else if (!Reach()) {
    return;
  }
  // A connection made again opened the configured database.
  if (m_data.DatabaseOpen && db::FromEngine(m_data.Database().AliasName()).compare(alias, Qt::CaseInsensitive) != 0)
    m_data.CloseDatabase();
  if ((m_data.DatabaseOpen || m_data.OpenAlias(alias)) && m_data.DatabaseExists() && !m_data.TablesOpen)
    m_data.OpenTables();
  SaveSettings();
}

void TDBAdminForm::cmdDisconnectClick() {
  if (!Reach() || !m_data.MayNow(TMainData::Right::Administer)) return;
  m_data.CloseDatabase();
}

void TDBAdminForm::cmdCreateClick() {
  // Refuses a database that holds tables ("Database already exists.").
  if (!Reach() || !m_data.MayNow(TMainData::Right::Administer)) return;
  m_data.CreateDatabase();
}

void TDBAdminForm::cmdDeleteClick() {
  if (!Reach() || !m_data.MayNow(TMainData::Right::Administer) || !CheckDatabaseWithTables(m_data)) return;
  if (!Confirmed(QStringLiteral("ALL data will be lost!  Are you sure you want to delete the database selected?")) ||
      !Confirmed(QStringLiteral("ALL data will be lost! Absolutely sure?")))
    return;
  // Refused while another session uses it (told): the tables stay open.
  if (!m_data.DropTables() && m_data.DatabaseExists() && !m_data.TablesOpen) m_data.OpenTables();
}

// ---------------------------------------------------------------------------
// Backup, restore and the imports

void TDBAdminForm::btnBackupClick() {
  if (!Reach() || !m_data.MayNow(TMainData::Right::Administer)) return;
  if (!CheckDatabaseWithTables(m_data)) return;
  TDBBackupForm backup(m_data, this);
  backup.ExecuteBackup();
}

void TDBAdminForm::btnRestoreClick() {
  if (!Reach() || !m_data.MayNow(TMainData::Right::Administer) || !CheckEmptyDatabase()) return;
  TDBBackupForm restore(m_data, this);
  restore.ExecuteRestore();
}

bool TDBAdminForm::CheckEmptyDatabase() {
  if (!m_data.DatabaseOpen) {
    ShowInformation(QStringLiteral("No database is connected."));
    return false;
  }
  if (m_data.DatabaseExists()) {
    ShowInformation(QStringLiteral("Database already exists."));
    return false;
  }
  return true;
}

void TDBAdminForm::RunImport(const TImportRunner& import) {
  if (!Reach() || !m_data.MayNow(TMainData::Right::Administer) || !CheckEmptyDatabase()) return;
  import(this);
}

// ---------------------------------------------------------------------------
// Server

void TDBAdminForm::btnSingleUserClick() {
  if (m_loading || !m_data.MayNow(TMainData::Right::Administer)) return;
  ApplyServerSettings();
}

void TDBAdminForm::btnMultiUserClick() {
  if (m_loading || !m_data.MayNow(TMainData::Right::Administer)) return;
  if (!ServerName->text().trimmed().isEmpty()) {
    ApplyServerSettings();
  } else if (!AutoDetectServer()) {
    btnSingleUser->setChecked(true);
    btnSingleUserClick();
  }
}

void TDBAdminForm::cmdAutoDetectClick() {
  if (!m_data.MayNow(TMainData::Right::Administer)) return;
  AutoDetectServer();
}

// ---------------------------------------------------------------------------
// Users

void TDBAdminForm::PageControl1Change(int index) {
  if (index == kUsersTab && Reach()) RefreshUsers();
}

void TDBAdminForm::RefreshUsers() {
  TUserData& u = m_data.UserData();
  u.Table.Close();
  u.UserGroupTable.Close();
  // The tab may be offered while it was not known whether the database
  // holds tables: one without is shown with empty grids.
  if (m_data.DatabaseOpen && m_data.DatabaseExists() && m_data.OpenTables()) {
    u.Table.Open();
    u.UserGroupTable.Open();
  }
  m_groupModel->Reload();
  m_userModel->Reload();
}

bool TDBAdminForm::HasCurrent(TDatasetModel* model) const {
  return model->CurrentRow() >= 0;
}

bool TDBAdminForm::ReachChosen(QTableView* grid, TzrTable& table, const char* field) {
  const QModelIndex chosen = grid->currentIndex();
  const QString name = chosen.isValid() ? chosen.sibling(chosen.row(), 0).data().toString() : QString();
  if (!Reach()) return false;
  // A connection made again opened the table at its first record.
  if (name.isEmpty() || (table.Active() && db::Text(table, field) == name)) return true;
  if (table.Active() && table.Locate(field, {db::ToEngine(name)}, 0)) return true;
  ShowInformation(name + QStringLiteral(" is no longer in the database."));
  RefreshUsers();
  return false;
}

bool TDBAdminForm::KeepsAnAdministrator(const TUserData::TRightsChange& change) {
  if (m_data.UserData().KeepsAnAdministrator(change)) return true;
  ShowInformation(
      QStringLiteral("This change is refused: it would leave no user who is an administrator, and "
                     "nobody could open Database Admin again. Nothing was changed."));
  return false;
}

void TDBAdminForm::GroupAddExecute() {
  if (!Reach() || !m_data.MayNow(TMainData::Right::Administer)) return;
  TzrTable& g = m_data.UserData().UserGroupTable;
  TDBUserGroupForm dialog(this);
  if (Prompt().Exec(dialog) != QDialog::Accepted) return;
  const QString name = dialog.Name->text().trimmed();
  if (g.Locate("Name", {db::ToEngine(name)}, 0)) {
    ShowInformation(QStringLiteral("Group already exists."));
    return;
  }
  TTransaction t(m_data.Database(), {&g});
  g.Append();
  db::SetText(g.FieldByName("Name"), name);
  g.FieldByName("SavePriority").SetAsInteger(dialog.SavePriorityValue());
  g.FieldByName("DeletePriority").SetAsInteger(dialog.DeletePriorityValue());
  g.FieldByName("Admin").SetAsBoolean(dialog.Admin->isChecked());
  g.Post();
  t.Commit();
}

void TDBAdminForm::GroupEditExecute() {
  TzrTable& g = m_data.UserData().UserGroupTable;
  if (!HasCurrent(m_groupModel) || !ReachChosen(Groups, g, "Name") ||
      !m_data.MayNow(TMainData::Right::Administer))
    return;
  TDBUserGroupForm dialog(this);
  dialog.Name->setText(db::Text(g, "Name"));
  dialog.Name->setEnabled(false);
  dialog.SetPriorities(int(g.FieldByName("SavePriority").AsInteger()),
                       int(g.FieldByName("DeletePriority").AsInteger()));
  dialog.Admin->setChecked(g.FieldByName("Admin").AsBoolean());
  if (Prompt().Exec(dialog) != QDialog::Accepted) return;
  if (db::Text(g, "Name") == QLatin1String("Admin") && !dialog.Admin->isChecked()) {
    ShowInformation(QStringLiteral("The Admin group must keep its Admin right."));
    return;
  }
  TTransaction t(m_data.Database(), {&g});
  if (!KeepsAnAdministrator({.groupID = int(g.FieldByName("ID").AsInteger()),
                             .groupAdmin = dialog.Admin->isChecked()}))
    return;
  g.Edit();
  g.FieldByName("SavePriority").SetAsInteger(dialog.SavePriorityValue());
  g.FieldByName("DeletePriority").SetAsInteger(dialog.DeletePriorityValue());
  g.FieldByName("Admin").SetAsBoolean(dialog.Admin->isChecked());
  g.Post();
  t.Commit();
}

void TDBAdminForm::GroupDeleteExecute() {
  TzrTable& g = m_data.UserData().UserGroupTable;
  if (!HasCurrent(m_groupModel) || !ReachChosen(Groups, g, "Name") ||
      !m_data.MayNow(TMainData::Right::Administer))
    return;
  if (!Confirmed(QStringLiteral("Delete group?"))) return;
  if (db::Text(g, "Name") == QLatin1String("Admin")) {
    ShowInformation(QStringLiteral("Admin group must not be deleted."));
    return;
  }
  const int id = int(g.FieldByName("ID").AsInteger());
  {
    TTransaction t(m_data.Database(), {&g});
    if (!KeepsAnAdministrator({.groupID = id, .groupDeleted = true})) return;
    g.Delete();
    t.Commit();
  }
  m_data.UserData().DetachGroupUsers(id);
}

void TDBAdminForm::UserAddExecute() {
  if (!Reach() || !m_data.MayNow(TMainData::Right::Administer)) return;
  TUserData& u = m_data.UserData();
  TDBUserForm dialog(u, m_data.MultiUser, this);
  if (Prompt().Exec(dialog) != QDialog::Accepted) return;
  const QString name = dialog.UserName();
  if (u.Table.Locate("User", {db::ToEngine(name)}, 0)) {
    ShowInformation(QStringLiteral("User already exists."));
    return;
  }
  QString hash;
  if (!dialog.NewPassword().isEmpty()) {
    hash = u.Hasher(dialog.NewPassword());
    if (hash.isEmpty()) {
      ShowError(QStringLiteral("The password could not be stored."));
      return;
    }
  }
  TTransaction t(m_data.Database(), {&u.Table});
  u.Table.Append();
  db::SetText(u.Table.FieldByName("User"), name);
  db::SetText(u.Table.FieldByName("Name"), dialog.Name->text());
  if (!hash.isEmpty()) db::SetText(u.Table.FieldByName("PasswordHash"), hash);
  u.Table.FieldByName("BackupReminder").SetAsInteger(dialog.BackupReminder->value());
  u.Table.FieldByName("UserGroupID").SetAsInteger(dialog.GroupID());
  u.Table.Post();
  t.Commit();
}

void TDBAdminForm::UserEditExecute() {
  TUserData& u = m_data.UserData();
  if (!HasCurrent(m_userModel) || !ReachChosen(Users, u.Table, "User") ||
      !m_data.MayNow(TMainData::Right::Administer))
    return;
  TzrTable& t = u.Table;
  TDBUserForm dialog(u, m_data.MultiUser, this);
  const QString name = db::Text(t, "User");
  dialog.User->setText(name);
  dialog.User->setEnabled(false);
  dialog.Name->setText(db::Text(t, "Name"));
  dialog.BackupReminder->setValue(int(t.FieldByName("BackupReminder").AsInteger()));
  dialog.SetGroupID(int(t.FieldByName("UserGroupID").AsInteger()));
  if (name == QLatin1String("ADMIN")) dialog.Group->setEnabled(false);
  if (Prompt().Exec(dialog) != QDialog::Accepted) return;
  QString hash;
  if (!dialog.NewPassword().isEmpty()) {
    hash = u.Hasher(dialog.NewPassword());
    if (hash.isEmpty()) {
      ShowError(QStringLiteral("The password could not be stored."));
      return;
    }
  }
  TTransaction tr(m_data.Database(), {&t});
  if (!KeepsAnAdministrator(
          {.userID = int(t.FieldByName("ID").AsInteger()), .userGroupID = dialog.GroupID()}))
    return;
  t.Edit();
  db::SetText(t.FieldByName("Name"), dialog.Name->text());
  if (!hash.isEmpty()) {
    db::SetText(t.FieldByName("PasswordHash"), hash);
    t.FieldByName("Password").Clear();
  }
  t.FieldByName("BackupReminder").SetAsInteger(dialog.BackupReminder->value());
  t.FieldByName("UserGroupID").SetAsInteger(dialog.GroupID());
  t.Post();
  tr.Commit();
}

void TDBAdminForm::UserDeleteExecute() {
  TzrTable& t = m_data.UserData().Table;
  if (!HasCurrent(m_userModel) || !ReachChosen(Users, t, "User") ||
      !m_data.MayNow(TMainData::Right::Administer))
    return;
  if (!Confirmed(QStringLiteral("Delete user?"))) return;
  if (db::Text(t, "User").toUpper() == QLatin1String("ADMIN")) {
    ShowInformation(QStringLiteral("Admin user must not be deleted."));
    return;
  }
  TTransaction tr(m_data.Database(), {&t});
  if (!KeepsAnAdministrator({.userID = int(t.FieldByName("ID").AsInteger()), .userDeleted = true}))
    return;
  t.Delete();
  tr.Commit();
}

// ---------------------------------------------------------------------------
// Checks

bool TDBAdminForm::RunCheck(const QString& name, const std::function<void(TCheckData&)>& check) {
  TCheckHooks hooks(*m_check, CheckProgress);
  try {
    check(*m_check);
  } catch (const EzrDatabaseError& e) {
    if (!IsConnectionLost(e)) throw;
    // The walk is one transaction: the server rolls it back with the lost
    // session (a commit sent and never answered is told as not known).
    const QString where = hooks.count < 0
                              ? QStringLiteral("%1 stopped before its walk over the properties.\n").arg(name)
                              : QStringLiteral("%1 stopped after %2.\n").arg(name, dbanalysis::HowFar(hooks.done, hooks.count));
    ShowError(where + m_data.EndText(e, LostDuring::NothingStored));
    return false;
  }
  return true;
}

bool TDBAdminForm::AllTablesOpen() {
  const std::vector<TMainData::SchemaFault> faults = m_data.CheckSchemaTables();
  if (faults.empty()) return true;
  const TMainData::SchemaFault& first = faults.front();
  ShowError("The table " + first.table + (first.why.isEmpty() ? " is missing." : " cannot be opened: " + first.why) +
            "\nThe database is damaged: restore it from a backup (Backup/Restore). Nothing was checked.");
  return false;
}

void TDBAdminForm::CheckRevisionsExecute() {
  if (!Reach() || !m_data.MayNow(TMainData::Right::Administer) || !CheckDatabaseWithTables(m_data) ||
      !AllTablesOpen())
    return;
  RunCheck(QStringLiteral("The check of the revisions"), [](TCheckData& c) { c.CheckRevisions(); });
}

void TDBAdminForm::ResetActiveRevisionsExecute() {
  if (!Reach() || !m_data.MayNow(TMainData::Right::Administer) || !CheckDatabaseWithTables(m_data) ||
      !AllTablesOpen())
    return;
  if (!Confirmed(QStringLiteral("Are you sure?"))) return;
  if (RunCheck(QStringLiteral("The reset of the active revisions"), [](TCheckData& c) { c.ResetActiveRevisions(); }))
    ShowInformation(QStringLiteral("Active revisions reset."));
}

void RunDatabaseAdmin(TMainData& data, QWidget* owner) {
  // The opening is a database action as any other. A connection lost (the
  // server restarted) is made again first; when it cannot be (told), the
  // dialog still opens, for the Server tab. Opened by the rights stored
  // now: an Admin flag taken away meanwhile keeps it shut. A loss met while
  // they are read is told as any action's; the rights held then decide, as
  // while the server is gone, and the next action connects again.
  bool allowed = false;
  const bool read = data.TellEnd([&data, &allowed] {
    (void)data.EnsureConnected();
    allowed = data.MayNow(TMainData::Right::Administer);
  });
  if (!read && data.ConnectionIsLost()) allowed = data.MayNow(TMainData::Right::Administer);
  if (!allowed) return;
  TDBAdminForm form(data, owner);
  form.LoadSettings();
  Prompt().Exec(form);
  form.SaveSettings();
}
