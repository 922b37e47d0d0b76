#include "DBBackupFrm.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <vector>

#include "DBBackupFolder.h"
#include "DBFolderEdit.h"
#include "DBGuards.h"
#include "DBMainDat.h"
#include "DBUserDat.h"
#include "DBVersionDat.h"
#include "FileUtil.h"
#include "Kelvo.h"
#include "Prompter.h"
#include "ZandrelClient.h"

namespace {

const QString kSignature = QStringLiteral("KelvoTessivar");
constexpr uint32_t kBatchBytes = 1u << 20;  // of the copy's record batches


// The absolute path with every link of its existing part resolved; the
// part that does not exist yet is appended as written.
QString RealPath(const QString& path) {
  QString existing = QDir::cleanPath(QDir(path).absolutePath());
  QStringList rest;
  while (!QFileInfo::exists(existing)) {
    const QFileInfo info(existing);
    const QString parent = info.path();
    if (parent == existing) break;
    rest.prepend(info.fileName());
    existing = parent;
  }
  QString real = QFileInfo(existing).canonicalFilePath();
  if (real.isEmpty()) real = existing;
  for (const QString& part : rest) real += (real.endsWith('/') ? "" : "/") + part;
  return real;
}

bool SameOrInside(const QString& path, const QString& folder) {
  if (path == folder) return true;
  const QString prefix = folder.endsWith('/') ? folder : folder + '/';
  return path.startsWith(prefix);
}

QString What(const std::exception& e) { return QString::fromLocal8Bit(e.what()); }

// TUser of the open database, opened for the scope when it was closed.
class TUserTableInUse final {
 public:
  explicit TUserTableInUse(TMainData& data) : m_table(data.UserData().Table) {
    if (m_table.Active()) return;
    if (!data.Database().TableExists("TUser")) return;
    m_table.Open();
    m_opened = true;
  }
  ~TUserTableInUse() {
    if (!m_opened) return;
    try {
      m_table.Close();
    } catch (...) {
    }
  }
  TUserTableInUse(const TUserTableInUse&) = delete;
  TUserTableInUse& operator=(const TUserTableInUse&) = delete;
  bool Active() const { return m_table.Active(); }

 private:
  TzrTable& m_table;
  bool m_opened = false;
};

}  // namespace

TDBBackupForm::TDBBackupForm(TMainData& data, QWidget* parent) : QDialog(parent), m_data(data) {
  setObjectName(QStringLiteral("DBBackupForm"));
  auto* folder = new TFolderEdit(this);
  Path = folder->Edit;
  Path->setObjectName(QStringLiteral("Path"));
  btnBrowse = folder->Browse;
  btnBrowse->setObjectName(QStringLiteral("btnBrowse"));
  Progress = new QProgressBar(this);
  Progress->setObjectName(QStringLiteral("Progress"));
  Progress->setRange(0, 100);
  Progress->setValue(0);
  btnStart = new QPushButton(QStringLiteral("&Backup"), this);
  btnStart->setObjectName(QStringLiteral("btnStart"));
  btnStart->setDefault(true);
  btnClose = new QPushButton(QStringLiteral("Close"), this);
  btnClose->setObjectName(QStringLiteral("btnClose"));

  auto* path = new QHBoxLayout;
  path->addWidget(new QLabel(QStringLiteral("Path:"), this));
  path->addWidget(folder, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnStart);
  buttons->addWidget(btnClose);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(path);
  layout->addWidget(Progress);
  layout->addLayout(buttons);
  connect(btnStart, &QPushButton::clicked, this, &TDBBackupForm::Start);
  connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);

  // The folder side is the in-process engine's, also in multi-user mode
  // (where nothing else has started it).
  if (!m_data.ServerEngine().IsStarted()) m_data.ServerEngine().Activate();
  m_binding = std::make_unique<TzrServerEngineBinding>(m_data.ServerEngine());
  m_session = std::make_unique<TzrBaseSession>();
  m_session->SetName("BackupSession");
  m_session->SetServerEngine(m_binding.get());
  m_folder = std::make_unique<TzrDatabase>();
  m_folder->SetName("BackupDatabase");
  m_folder->SetSession(m_session.get());
  m_controller = std::make_unique<TzrBackupController>();
  m_controller->SetOriginalDatabase(&m_data.Database());
  m_controller->SetCloneDatabase(m_folder.get());
  // Batches of a megabyte: a database on a server takes a round trip per
  // batch, and the records of a valuation (a stored file of tens of KB)
  // would otherwise go a few at a time.
  m_controller->BatchSize = kBatchBytes;
  m_controller->OnRunProgress = [this](TzrBackupController&, int64_t done, int64_t total) {
    ProgressWithin(done, total);
  };
  // The run stops at the first refusal; the table is named with it.
  m_controller->OnReportError = [this](TzrBackupController&, const std::string& table, const EDatabaseError&,
                                       int32_t& action) {
    m_failedTable = db::FromEngine(table);
    action = 0;
  };
}

TDBBackupForm::~TDBBackupForm() {
  try {
    m_controller.reset();
    m_folder->Close();
    m_session->Close();
  } catch (...) {
    // Nothing of the folder side outlives the dialog either way.
  }
}

void TDBBackupForm::ExecuteBackup() {
  m_backupMode = true;
  setWindowTitle(QStringLiteral("Backup"));
  btnStart->setText(QStringLiteral("&Backup"));
  {
    TUserTableInUse users(m_data);
    TzrTable& t = m_data.UserData().Table;
    if (users.Active() && t.Locate("User", {db::ToEngine(m_data.UserName)}, 0))
      Path->setText(db::Text(t, "BackupPath"));
  }
  Prompt().Exec(*this);
}

void TDBBackupForm::ExecuteRestore() {
  m_backupMode = false;
  setWindowTitle(QStringLiteral("Restore"));
  btnStart->setText(QStringLiteral("&Restore"));
  Prompt().Exec(*this);
}

void TDBBackupForm::Start() {
  // A database action as any other: a lost connection made again first,
  // the database's answers told in plain words.
  m_data.RunAction([this] {
    if (m_backupMode)
      DoBackup(Path->text());
    else
      DoRestore(Path->text());
  });
}

QString TDBBackupForm::StoppedText(const QString& run, const EzrDatabaseError& error) {
  return QStringLiteral("The %1 stopped at %2% of its run.\n").arg(run).arg(Progress->value()) +
         m_data.EndText(error);
}

void TDBBackupForm::UseFolder(const QString& folder) {
  if (m_folder->Active()) m_folder->Close();
  if (m_session->Active()) {
    m_session->CloseInactiveTables();
    m_session->CloseInactiveFolders();
  }
  m_folder->SetAliasPath(QFile::encodeName(folder).toStdString());
}

QString TDBBackupForm::LiveFolderRefusal(const QString& target) {
  TzrDatabase& live = m_data.Database();
  const auto aliasPath = [](TzrBaseSession& s, const std::string& alias) {
    std::string path;
    return s.GetAliasPath(alias, path) == 0 && !path.empty() ? RealPath(QFile::decodeName(path.c_str())) : QString();
  };
  if (!m_data.MultiUser) {
    QStringList own;
    if (!live.AliasPath().empty()) own << RealPath(QFile::decodeName(live.AliasPath().c_str()));
    if (!live.AliasName().empty()) own << aliasPath(m_data.Session(), live.AliasName());
    for (const QString& folder : own)
      if (!folder.isEmpty() && SameOrInside(target, folder))
        return QStringLiteral("it is the database's own folder or a folder inside it");
  }
  if (!m_session->Active()) m_session->Open();
  for (const std::string& alias : m_session->GetAliasNames()) {
    const QString folder = aliasPath(*m_session, alias);
    if (!folder.isEmpty() && SameOrInside(target, folder))
      return "it is the folder of the database " + db::FromEngine(alias) + " of this program, or a folder inside it";
  }
  // A database open in any engine, of this process or another (the
  // database server above all), marks its folder: the target and every
  // folder above it are asked.
  for (QString path = target;;) {
    if (TzrTransactionCounter::IsHeldOpen(QFile::encodeName(path).toStdString()))
      return path == target ? QStringLiteral("a database server or another copy of the program holds a database "
                                             "open in it")
                            : "it is inside " + QDir::toNativeSeparators(path) +
                                  ", where a database server or another copy of the program holds a database open";
    const QString parent = QFileInfo(path).path();
    if (parent == path || parent.isEmpty()) return QString();
    path = parent;
  }
}

void TDBBackupForm::Step(const QString& step) {
  if (OnStepForTesting) OnStepForTesting(step);
}

void TDBBackupForm::ProgressSpan(int from, int to) {
  if (from == 0) Progress->setValue(0);
  m_spanFrom = from;
  m_spanTo = to;
  ShowProgress(from);
}

void TDBBackupForm::ProgressWithin(qint64 done, qint64 total) {
  if (total <= 0) return;
  const qint64 part = std::clamp<qint64>(done, 0, total) * (m_spanTo - m_spanFrom) / total;
  ShowProgress(m_spanFrom + int(part));
}

void TDBBackupForm::ShowProgress(int value) {
  if (value <= Progress->value()) return;
  Progress->setValue(value);
  Progress->repaint();
}

QString TDBBackupForm::StoreBackupPath(const QString& folder) {
  TUserTableInUse users(m_data);
  TzrTable& t = m_data.UserData().Table;
  if (!users.Active() || !t.Locate("User", {db::ToEngine(m_data.UserName)}, 0)) return QString();
  const QString refusal = TextRefusal(folder, int(t.FieldByName("BackupPath").Size()));
  if (!refusal.isEmpty()) return QStringLiteral("The folder was not remembered for the next backup: its path ") + refusal + '.';
  TTransaction tr(m_data.Database(), {&t});
  t.Edit();
  db::SetText(t.FieldByName("BackupPath"), folder);
  t.Post();
  tr.Commit();
  return QString();
}

void TDBBackupForm::StoreBackupDate() {
  TUserTableInUse users(m_data);
  TzrTable& t = m_data.UserData().Table;
  if (!users.Active() || !t.Locate("User", {db::ToEngine(m_data.UserName)}, 0)) return;
  TTransaction tr(m_data.Database(), {&t});
  t.Edit();
  db::SetDateTime(t.FieldByName("BackupLastDate"), db::ToDays(m_data.UserData().Now()));
  t.Post();
  tr.Commit();
}

bool TDBBackupForm::DoBackup(const QString& typed) {
  const QString folder = typed.trimmed();
  if (!CheckDatabaseWithTables(m_data)) return false;
  if (folder.isEmpty()) {
    ShowError(QStringLiteral("Please enter the folder of the backup."));
    return false;
  }
  const QString target = RealPath(folder);
  QString refusal = LiveFolderRefusal(target);
  // Only an empty folder, or an earlier backup, is written into: never over
  // a database's tables or other files.
  if (refusal.isEmpty()) refusal = backupfolder::TargetRefusal(target);
  if (!refusal.isEmpty()) {
    ShowError("The backup cannot go into " + QDir::toNativeSeparators(folder) + ": " + refusal +
              ". Nothing was written.");
    return false;
  }
  THourglass busy;
  const QString notRemembered = StoreBackupPath(folder);
  ProgressSpan(0, 85);
  try {
    // A restore's marker is no table of the database.
    m_controller->OnIncludeTable = [](TzrBackupController&, const std::string& name, bool& use) {
      use = QString::fromLatin1(name).compare(QLatin1String(backupfolder::kRestoreMarkerTable), Qt::CaseInsensitive) != 0;
    };
    // The copy goes into a work folder beside the target, described in a
    // manifest, then moved in (the same steps as the database server's
    // backups).
    backupfolder::BackupInto(
        target, m_data.UserData().Now().toUTC().toString(Qt::ISODate),
        [this](const QString& tables) {
          UseFolder(tables);
          try {
            m_controller->Backup();
          } catch (...) {
            UseFolder(QString());
            throw;
          }
          UseFolder(QString());
        },
        [this](qint64 done, qint64 total) { ProgressWithin(done, total); },
        [this](const QString& step) {
          if (step == QLatin1String("copied")) {
            Step(step);
            ProgressSpan(85, 97);
            return;
          }
          if (step == QLatin1String("manifest")) ShowProgress(98);
          Step(step);
        });
    ShowProgress(99);
  } catch (const std::exception& e) {
    const auto* error = dynamic_cast<const EzrDatabaseError*>(&e);
    ShowError((error && IsConnectionLost(e) ? StoppedText(QStringLiteral("backup"), *error)
                                             : "The backup failed: " + (error ? m_data.RefusalText(*error) : What(e))) +
              "\nAn earlier backup in " + QDir::toNativeSeparators(folder) + " is unchanged.");
    return false;
  }
  // The backup is whole in its folder whatever the database answers now;
  // the date the reminder counts from is stored when it can be.
  QString notDated;
  try {
    StoreBackupDate();
  } catch (const EzrDatabaseError& e) {
    notDated = QStringLiteral("The date of this backup was not stored for the backup reminder: ") + m_data.EndText(e);
  }
  ShowProgress(100);
  QString done = QStringLiteral("Backup complete.");
  for (const QString& more : {notRemembered, notDated})
    if (!more.isEmpty()) done += '\n' + more;
  if (notDated.isEmpty())
    ShowInformation(done);
  else
    ShowError(done);
  return true;
}

bool TDBBackupForm::IsOwnBackup(const QString& folder) {
  const QString shown = QDir::toNativeSeparators(folder);
  const QString notOurs = "The folder " + shown + " holds no backup of a Kelvo Tessivar database.";
  const auto refuse = [](const QString& why) {
    ShowError(why + "\nNothing was restored.");
    return false;
  };
  UseFolder(folder);
  m_folder->Open();
  // Every table of the schema, as the folder names its file, each opening.
  const std::vector<std::string> listed = m_folder->GetTableNames();
  std::vector<TMainData::SchemaFault> faults = m_data.FindSchemaFaults(*m_folder, listed, false);
  if (faults.size() == size_t(m_data.SchemaTableNames().size())) return refuse(notOurs);
  if (!faults.empty()) {
    QStringList missing;
    for (const TMainData::SchemaFault& f : faults) missing << f.table + ".zr1";
    const QString last = missing.takeLast();
    return refuse("The backup in " + shown + " is incomplete: " +
                  (missing.isEmpty() ? last + " is missing." : missing.join(", ") + " and " + last + " are missing."));
  }
  faults = m_data.FindSchemaFaults(*m_folder, listed, true);
  if (!faults.empty())
    return refuse("The backup in " + shown + " is damaged: " + faults.front().table + ".zr1 cannot be opened (" +
                  faults.front().why + ").");
  TzrTable t;
  t.SetDatabase(m_folder.get());
  t.SetTableName("TSystem");
  t.Open();
  t.First();
  const bool signed_ = !t.Eof() && db::Text(t, "DatabaseName") == kSignature;
  t.Close();
  // Tables of another program's database, or mixed with one.
  if (!signed_) return refuse(notOurs + " Its TSystem.zr1 is another program's.");
  int version = 0;
  if (m_folder->TableExists("TVersion")) {
    t.SetTableName("TVersion");
    t.Open();
    for (t.First(); !t.Eof(); t.Next()) version = std::max(version, int(t.FieldByName("Version").AsInteger()));
    t.Close();
  }
  const int current = m_data.VersionData().CurrentVersion;
  if (version > current)
    return refuse("The backup in " + shown + " was made by a newer version of Kelvo Tessivar (" +
                  QString::number(version) + ") and cannot be restored.");
  return true;
}

void TDBBackupForm::DropRestoredTables() {
  try {
    backupfolder::DropAllTables(m_data.Database());
  } catch (const std::exception& e) {
    const auto* engine = dynamic_cast<const EzrDatabaseError*>(&e);
    ShowError("The tables restored so far could not all be removed: " + (engine ? m_data.EndText(*engine) : What(e)));
  }
}

bool TDBBackupForm::DoRestore(const QString& typed) {
  if (!m_data.MayNow(TMainData::Right::Administer)) return false;
  const QString folder = typed.trimmed();
  if (!m_data.DatabaseOpen) {
    ShowInformation(QStringLiteral("No database is connected."));
    return false;
  }
  // Only an empty database is filled, so a failure can drop every table.
  if (m_data.DatabaseExists()) {
    ShowInformation(QStringLiteral("Database already exists."));
    return false;
  }
  if (folder.isEmpty()) {
    ShowError(QStringLiteral("Please enter the folder of the backup."));
    return false;
  }
  if (!QFileInfo(folder).isDir()) {
    ShowError("The folder " + QDir::toNativeSeparators(folder) + " does not exist.");
    return false;
  }
  THourglass busy;
  m_failedTable.clear();
  ProgressSpan(0, 10);
  // Only a whole backup is taken: its tables as its manifest names them.
  const backupfolder::Verdict verdict =
      backupfolder::Check(folder, [this](qint64 done, qint64 total) { ProgressWithin(done, total); });
  if (!verdict.ok) {
    ShowError(verdict.reason + "\nNothing was restored.");
    return false;
  }
  m_controller->OnIncludeTable = [tables = verdict.tables](TzrBackupController&, const std::string& name, bool& use) {
    use = tables.isEmpty() || tables.contains(QFile::decodeName(name.c_str()), Qt::CaseInsensitive);
  };
  try {
    ProgressSpan(10, 12);
    if (!IsOwnBackup(folder)) {
      UseFolder(QString());
      return false;
    }
    ShowProgress(11);
    // Held while the tables come in: a restore killed part-way is undone
    // when the database is next opened.
    backupfolder::RestoreMarker marker(m_data.Database());
    Step(QStringLiteral("marked"));
    ProgressSpan(12, 99);
    m_controller->Restore();
    UseFolder(QString());
    Step(QStringLiteral("restored"));
    marker.Finish();
    ShowProgress(100);
  } catch (const std::exception& e) {
    try {
      UseFolder(QString());
    } catch (...) {
    }
    const auto* engine = dynamic_cast<const EzrDatabaseError*>(&e);
    if (engine && IsConnectionLost(e)) {
      // Nothing reaches the database now: its marker, left with it, has the
      // tables restored so far removed as the database next opens, which
      // the next action's connection does.
      ShowError(StoppedText(QStringLiteral("restore"), *engine) +
                QStringLiteral("\nThe tables restored so far are removed as the database is next opened."));
      return false;
    }
    DropRestoredTables();
    QString why = engine ? m_data.RefusalText(*engine) : What(e);
    if (!m_failedTable.isEmpty()) {
      // The file of the backup is named, not the engine's component.
      if (engine) why = db::ErrorText(*engine);
      why = m_failedTable + ".zr1 of " + QDir::toNativeSeparators(folder) + " could not be restored: " + why;
    }
    ShowError("The restore failed: " + why + "\nThe tables restored so far were removed.");
    return false;
  }
  ShowInformation(QStringLiteral("Restore complete."));
  return true;
}

bool CheckDatabaseWithTables(TMainData& data) {
  if (!data.DatabaseOpen) {
    ShowInformation(QStringLiteral("No database is connected."));
    return false;
  }
  if (!data.DatabaseExists()) {
    ShowInformation(QStringLiteral("Database does not exist."));
    return false;
  }
  return true;
}

void RemindBackupOnClose(TMainData& data, QWidget* owner) {
  try {
    // A connection lost meanwhile (known or not yet) is made again to read
    // the reminder, as for any database action; without the server the
    // user is told why it cannot be.
    if (!data.DatabaseMode || !data.EnsureConnected()) return;
    if (!data.DatabaseMode || !data.ServerConnected || !data.DatabaseOpen || !data.DatabaseExists()) return;
    bool due = false;
    {
      TUserTableInUse users(data);
      due = users.Active() && data.UserData().BackupDue(data.UserName);
    }
    if (!due || Prompt().Question(QStringLiteral("Backup data?"), false) != Answer::Yes) return;
    TDBBackupForm backup(data, owner);
    backup.ExecuteBackup();
  } catch (const std::exception& e) {
    // The program closes whatever happened here.
    if (IsConnectionLost(e)) return;
    ShowError("The backup reminder failed: " + What(e));
  }
}
