#include "DBImportFrm.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <stdexcept>

#include "DBCheckDat.h"
#include "DBFolderEdit.h"
#include "DBGuards.h"
#include "DBImportDumps.h"
#include "DBLookupDat.h"
#include "DBMainDat.h"
#include "DBPropertyDat.h"
#include "DBUserDat.h"
#include "DBValuationDat.h"
#include "FileUtil.h"
#include "Kelvo.h"
#include "Prompter.h"
#include "StartupDat.h"

namespace {


// Sets a date column unless the date is none (0).
void SetDate(TzrTable& table, const char* column, double days) {
  if (days != 0) db::SetDateTime(table.FieldByName(column), days);
}

// A failure of the import after something was written.
class EImportFailed : public std::runtime_error {
 public:
  explicit EImportFailed(const QString& why) : std::runtime_error(why.toStdString()) {}
};

}  // namespace

TDBImportForm::TDBImportForm(TMainData& data, const QString& workFolder, QWidget* parent)
    : TDBImportDialog(data, parent), m_workFolder(kelvo::IncludeTrailingDelimiter(workFolder)) {
  setObjectName(QStringLiteral("DBImportForm"));
  setWindowTitle(QStringLiteral("Import Database"));
  Separator = new QLineEdit(QStringLiteral("|"), this);
  Separator->setObjectName(QStringLiteral("Separator"));
  Separator->setMaxLength(1);
  Separator->setMaximumWidth(40);
  Phase = new QLabel(QStringLiteral("Phase"), this);
  Phase->setObjectName(QStringLiteral("Phase"));
  Phase->setMinimumWidth(360);
  Progress = new QProgressBar(this);
  Progress->setObjectName(QStringLiteral("Progress"));
  Progress->setValue(0);
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Separator:"), Separator);
  Arrange(QStringLiteral("Halvern  - RDM32 location:"), form, {Phase, Progress});
}

void TDBImportForm::StartImport() {
  const QString folder = QDir::fromNativeSeparators(Path->Edit->text().trimmed());
  if (!dbimport::ImportAllowed(m_data)) return;
  if (Separator->text().isEmpty()) {
    ShowError(QStringLiteral("No separator specified."));
    return;
  }
  const QStringList missing = folder.isEmpty() || !QFileInfo(folder).isDir()
                                  ? dbimport::DumpNames()
                                  : dbimport::MissingDumps(folder);
  if (!missing.isEmpty()) {
    const bool database =
        !folder.isEmpty() && QFileInfo(QDir(folder).filePath(dbimport::kDatabaseFile)).isFile();
    if (missing.size() == dbimport::DumpNames().size() && !database) {
      ShowError(QStringLiteral("No database in that folder."));
    } else {
      ShowError(QStringLiteral("That folder holds no complete export of the Halvern database (missing: "
                           "%1). Export it "
                           "on Windows with Halvern's tools: run Quellmar.exe, then \"dbexp -n -s "
                           "%2 tavk1\" in the "
                           "database folder, and choose the folder holding property.txt, "
                           "valuatio.txt, rights_r.txt, "
                           "user_rec.txt and the valuation files.")
                .arg(missing.join(QStringLiteral(", ")), Separator->text()));
    }
    return;
  }
  const QChar separator = Separator->text().at(0);
  RunGuarded([&](TLongRun& run) { RunImport(run, folder, separator); });
}

void TDBImportForm::IncPhase(const QString& text) {
  ++m_phase;
  Phase->setText(QStringLiteral("Phase %1/10: %2").arg(m_phase).arg(text));
  Phase->repaint();
}

void TDBImportForm::Finish(const QString& text) {
  Phase->setText(text);
  if (text != QStringLiteral("Completed")) Progress->setValue(0);
}

void TDBImportForm::RunImport(TLongRun& run, const QString& folder, QChar separator) {
  THourglass busy;
  m_phase = 0;
  Progress->setValue(0);

  QFile log(m_workFolder + QStringLiteral("import.log"));
  if (!kelvo::ForceDirectories(m_workFolder) ||
      !log.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    ShowError(QStringLiteral("Unable to create the log file ") +
          QDir::toNativeSeparators(log.fileName()));
    Finish(QStringLiteral("Failed"));
    return;
  }

  // Phases 1 to 3: everything is read and checked before anything is
  // written.
  dbimport::RawDumps raw;
  dbimport::Dumps dumps;
  QString reason;
  IncPhase(QStringLiteral("Reading the exported files..."));
  bool ok = dbimport::ReadDumps(folder, separator, &raw, &reason);
  if (ok) {
    IncPhase(QStringLiteral("Checking the exported rows..."));
    ok = dbimport::ConvertDumps(raw, &dumps, &reason) && dbimport::CheckDumpTexts(m_data, dumps, &reason);
  }
  if (ok) {
    IncPhase(QStringLiteral("Checking the valuation files..."));
    ok = dbimport::CheckValuationFiles(folder, dumps, &reason);
  }
  if (!ok) {
    ShowError(reason + QStringLiteral(" Nothing was imported."));
    Finish(QStringLiteral("Failed"));
    return;
  }

  m_data.CreateDatabase();
  if (!m_data.OpenTables()) {
    Finish(QStringLiteral("Failed"));
    return;
  }
  try {
    ImportRows(run, kelvo::IncludeTrailingDelimiter(folder), dumps);
  } catch (const std::exception& e) {
    m_data.DropTables();
    ShowError(
        QStringLiteral(
            "The import failed: %1 The imported tables were dropped; the database is empty again.")
            .arg(QString::fromLocal8Bit(e.what())));
    Finish(QStringLiteral("Failed"));
    return;
  }
  Finish(run.Cancelled() ? QStringLiteral("Cancelled") : QStringLiteral("Completed"));
  TellNotes(log, dumps.notes);
}

void TDBImportForm::TellNotes(QFile& log, const QStringList& notes) {
  if (notes.isEmpty()) return;
  for (const QString& n : notes) log.write(ToEngineText(n) + "\r\n");
  log.flush();
  // The first lines in the box; all of them in the log.
  constexpr int kShown = 20;
  QString text = notes.size() == 1
                     ? QStringLiteral("One value of the exported rows could not be read as written:")
                     : QStringLiteral("%1 values of the exported rows could not be read as written:").arg(notes.size());
  text += QLatin1Char('\n') + notes.mid(0, kShown).join(QLatin1Char('\n'));
  if (notes.size() > kShown) text += QStringLiteral("\n... and %1 more.").arg(notes.size() - kShown);
  text += QStringLiteral("\nThey are listed in %1.").arg(QDir::toNativeSeparators(log.fileName()));
  Prompt().Message(MsgKind::Warning, windowTitle(), text);
}

void TDBImportForm::ImportRows(TLongRun& run, const QString& folder, const dbimport::Dumps& dumps) {
  TzrDatabase& database = m_data.Database();
  const auto count = [this](size_t n) {
    Progress->setMaximum(int(n));
    Progress->setValue(0);
  };
  const auto step = [this] { Progress->setValue(Progress->value() + 1); };

  IncPhase(QStringLiteral("Importing properties..."));
  TzrTable& property = m_data.PropertyData().Table;
  TzrTable& lookup = m_data.LookupData().Table;
  property.EmptyTable();
  property.DisableControls();
  count(dumps.properties.size());
  for (const dbimport::PropertyRow& p : dumps.properties) {
    if (!run.Step()) break;
    TTransaction t(database, {&property, &lookup});
    property.Append();
    property.FieldByName("ID").SetAsInteger(p.id);
    db::SetText(property.FieldByName("Name"), p.name);
    db::SetText(property.FieldByName("Number"), p.number);
    property.FieldByName("Revision").SetAsInteger(p.revision);
    for (int a = 0; a < 4; ++a)
      db::SetText(property.FieldByName(QStringLiteral("Address%1").arg(a + 1).toStdString()),
                  p.address[a]);
    db::SetText(property.FieldByName("Postcode"), p.postcode);
    const QStringList& lists = dbimport::PropertyRow::ListColumns();
    for (int l = 0; l < lists.size(); ++l)
      db::SetText(property.FieldByName(lists[l].toStdString()), p.lists[l]);
    property.Post();
    for (int l = 0; l < lists.size(); ++l) m_data.LookupData().AddLookupValue(lists[l], p.lists[l]);
    t.Commit();
    step();
  }
  // New properties continue above every ID of the dump.
  property.SetAutoIncValue(dumps.highestPropertyID);
  property.EnableControls();

  IncPhase(QStringLiteral("Importing valuations..."));
  TzrTable& valuation = m_data.ValuationData().Table;
  valuation.EmptyTable();
  count(dumps.valuations.size());
  std::vector<std::pair<int, QString>> files;  // valuation ID, file name
  for (const dbimport::ValuationRow& v : dumps.valuations) {
    if (!run.Step()) break;
    TTransaction t(database, {&valuation});
    valuation.Append();
    db::SetText(valuation.FieldByName("File"), v.file);
    valuation.FieldByName("PropertyID").SetAsInteger(v.propertyID);
    valuation.FieldByName("Revision").SetAsInteger(v.revision);
    SetDate(valuation, "ModifiedDate", v.modifiedDate);
    valuation.FieldByName("Priority").SetAsInteger(v.priority);
    db::SetText(valuation.FieldByName("User"), v.user);
    SetDate(valuation, "ValuationDate", v.valuationDate);
    const QStringList& results = dbimport::ValuationRow::ResultColumns();
    for (int r = 0; r < results.size(); ++r)
      valuation.FieldByName(results[r].toStdString()).SetAsFloat(v.results[r]);
    valuation.Post();
    files.emplace_back(int(valuation.FieldByName("ID").AsInteger()), v.file);
    t.Commit();
    step();
  }

  TCheckData check(database);
  check.OnStart = [count](int n) { count(size_t(n)); };
  check.OnProgress = [this](int done) { Progress->setValue(done); };
  IncPhase(QStringLiteral("Checking revisions..."));
  check.CheckRevisions();
  IncPhase(QStringLiteral("Setting active revisions..."));
  check.ResetActiveRevisions();
  check.OnStart = nullptr;
  check.OnProgress = nullptr;

  IncPhase(QStringLiteral("Importing valuation data..."));
  TzrTable& blob = m_data.ValuationData().BlobTable;
  valuation.DisableControls();
  blob.EmptyTable();
  count(files.size());
  for (const auto& [id, file] : files) {
    if (!run.Step()) break;
    QByteArray bytes;
    QString why;
    if (!kelvo::ReadWholeFile(folder + file, &bytes, -1, &why))
      throw EImportFailed(
          QStringLiteral("The valuation file %1 cannot be read: %2").arg(file, why));
    TTransaction t(database, {&valuation, &blob});
    blob.Append();
    blob.FieldByName("Data").SetAsBytes(std::string_view(bytes.constData(), size_t(bytes.size())));
    blob.Post();
    const int blobID = int(blob.FieldByName("ID").AsInteger());
    if (!valuation.Locate("ID", {int64_t(id)}, 0))
      throw EImportFailed(QStringLiteral("The valuation row %1 has gone.").arg(id));
    valuation.Edit();
    valuation.FieldByName("ValuationDataID").SetAsInteger(blobID);
    valuation.Post();
    t.Commit();
    step();
  }
  valuation.EnableControls();

  IncPhase(QStringLiteral("Importing user groups..."));
  TzrTable& groups = m_data.UserData().UserGroupTable;
  groups.EmptyTable();
  count(dumps.groups.size());
  for (const dbimport::GroupRow& g : dumps.groups) {
    if (!run.Step()) break;
    TTransaction t(database, {&groups});
    groups.Append();
    db::SetText(groups.FieldByName("Name"), g.name);
    groups.FieldByName("DeletePriority").SetAsInteger(g.deletePriority);
    groups.FieldByName("SavePriority").SetAsInteger(g.savePriority);
    groups.Post();
    t.Commit();
    step();
  }

  IncPhase(QStringLiteral("Importing users..."));
  TzrTable& users = m_data.UserData().Table;
  users.EmptyTable();
  count(dumps.users.size());
  for (const dbimport::UserRow& u : dumps.users) {
    if (!run.Step()) break;
    // Hashed before the row is written: a failure leaves no half user.
    QString hash;
    if (!u.password.isEmpty()) {
      hash = m_data.UserData().Hasher(u.password);
      if (hash.isEmpty())
        throw EImportFailed(QStringLiteral("The password of %1 could not be hashed.").arg(u.user));
    }
    const int groupID = m_data.UserData().GroupIDByName(u.group);
    TTransaction t(database, {&users});
    users.Append();
    db::SetText(users.FieldByName("User"), u.user);
    users.FieldByName("UserGroupID").SetAsInteger(groupID);
    db::SetText(users.FieldByName("Name"), u.name);
    if (!hash.isEmpty()) db::SetText(users.FieldByName("PasswordHash"), hash);
    users.Post();
    t.Commit();
    step();
  }

  m_data.UserData().EnsureAdmin();
}

void RunImportDatabase(QWidget* parent, TMainData& data) {
  if (!data.CheckAdmin()) return;
  const QString temp = StartupData ? StartupData->TempDir : QDir::tempPath() + '/';
  TDBImportForm form(data, temp + QStringLiteral("Import/"), parent);
  Prompt().Exec(form);
}
