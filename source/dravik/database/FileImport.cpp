/*
 * Imports property files into the database, one new revision per file. ImportFiles checks rights,
 * user name and references for the whole batch before anything is written, then StoreFiles handles
 * each file in a transaction of its own: property row, lookup values, valuation row and file
 * content are committed together or not at all. Files that cannot be used are logged and passed
 * over, whereas an exception stops the run and leaves the earlier files stored. The log, the list
 * of stored files and the ByName choice are shared by the methods.
 */
#include "FileImport.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>

#include "DBGuards.h"
#include "DBLookupDat.h"
#include "DBMainDat.h"
#include "DBPropertyDat.h"
#include "DBUserDat.h"
#include "DBValuationDat.h"
#include "FileUtil.h"
#include "Kelvo.h"
#include "MsgFrm.h"
#include "PiscesForms.h"
#include "Prompter.h"

namespace {

// Above this many files the reference check shows its progress.
constexpr int kCheckProgressFrom = 51;

// A field the record does not have reads as an empty text, so callers treat missing and empty
// alike.
QString Field(PDataSet& record, const char* name) {
  PField* f = record.FieldByName(name);
  return f ? TKelvo::FieldAsString(f) : QString();
}

// A progress dialog without Cancel, shown while the UI thread works; none
// when `show` is false.
std::unique_ptr<TProgressDlgForm> Progress(bool show, const QString& caption,
                                           const QString& message, int max) {
  // Callers must test the result for null before stepping or closing it.
  if (!show) return nullptr;
  auto dialog = std::make_unique<TProgressDlgForm>();
  dialog->setWindowTitle(caption);
  dialog->AddMessage(message);
  dialog->SetMax(max);
  dialog->btnCancel->hide();
  dialog->show();
  // The import keeps the UI thread busy, so the dialog is drawn now instead of waiting for the
  // event loop.
  dialog->repaint();
  return dialog;
}

}  // namespace

// ---------------------------------------------------------------------------
// TImportFiles

TImportFiles::TImportFiles(const QString& importFolder)
    : m_dir(QDir(importFolder).filePath("run-XXXXXX")) {}

void TImportFiles::Remove() {
  m_dir.remove();
  m_files.clear();
}

// Creates an empty file named after n, for example 3.tmp, in the run's temporary folder. The path
// is set even when false is returned.
bool TImportFiles::Create(int n, QString* path) {
  *path = m_dir.filePath(QString::number(n) + QStringLiteral(".tmp"));
  if (!m_dir.isValid()) return false;
  QFile f(*path);
  // NewOnly makes the open fail if the file exists, so a number cannot be used twice in the same
  // folder. The file is closed again on return.
  return f.open(QIODevice::WriteOnly | QIODevice::NewOnly);
}

// ---------------------------------------------------------------------------
// TImport

TImport::TImport(TMainData& data, const QString& logFileName, const QString& tempFolder,
                 QWidget* owner)
    : m_data(data), m_log(logFileName), m_tempFolder(tempFolder), m_owner(owner) {}

TImport::~TImport() = default;

bool TImport::CheckRights() { return m_data.MayNow(TMainData::Right::Administer); }

bool TImport::CheckTempFolder() {
  if (kelvo::ForceDirectories(m_tempFolder)) return true;
  m_log.Error(QStringLiteral("Cannot create temp folder ") + m_tempFolder);
  return false;
}

void TImport::ShowLog(const QString& caption) {
  // Owned by (and so centred on) the window that started the import.
  TPiscesMsgForm form(caption, QStringLiteral("Message"), m_log.Lines(), m_owner);
  Prompt().Exec(form);
}

void TImport::ShowStatus(const QString& text) {
  // The window is made on first use and kept; HideStatus only hides it, so later texts reuse it.
  if (!m_status) m_status = std::make_unique<TMessageForm>(m_owner);
  m_status->Clear();
  // The label shows HTML, so characters such as < and & in the text are escaped.
  m_status->AddLine(text.toHtmlEscaped());
  m_status->show();
  m_status->HTMLabel->repaint();
}

void TImport::HideStatus() {
  if (m_status) m_status->hide();
}

void TImport::LogHeader(const QString& title) {
  // The C locale keeps day and month names in English whatever the user's settings.
  const QString when = QLocale::c().toString(QDateTime::currentDateTime(),
                                             QStringLiteral("dddd d MMM yyyy - HH:mm:ss"));
  m_log.Log(QStringLiteral("-------------------- %1: %2 --------------------").arg(title, when));
}

QString TImport::PropertyDescription(PDataSet& property) {
  return QStringLiteral("Name: ") + Field(property, "Name") + QStringLiteral(" -- Number: ") +
         Field(property, "Number");
}

QString TImport::PropertyReference(PDataSet& property) const {
  return Field(property, ByName ? "Name" : "Number").trimmed();
}

// Goes through all the files even after an error, so that one run logs every problem. The result
// is true only if each file loads and has a reference that no earlier file in the list has.
bool TImport::CheckReferences(const QStringList& files) {
  TKelvo kelvo;
  const auto progress =
      Progress(files.size() >= kCheckProgressFrom, QStringLiteral("Checking references"),
               QStringLiteral("Checking references. Please wait..."), int(files.size()));
  QSet<QString> seen;  // references folded to one case
  bool result = true;
  for (const QString& file : files) {
    if (!kelvo.LoadFromFile(file)) {
      m_log.Log(QStringLiteral("ERROR: Unable to load file ") + file);
      result = false;
    } else {
      PDataSet& p = *kelvo.PropertyTable();
      p.First();
      // Trimmed and later case-folded, so "Oak" and " oak" count as duplicates.
      const QString r = PropertyReference(p);
      if (r.isEmpty()) {
        m_log.Log(QStringLiteral("ERROR: Missing Reference - Property ") + PropertyDescription(p));
        result = false;
      } else if (seen.contains(r.toCaseFolded())) {
        m_log.Log(QStringLiteral("ERROR: Duplicate Reference - Property ") +
                  PropertyDescription(p));
        result = false;
      } else {
        seen.insert(r.toCaseFolded());
      }
    }
    if (progress) progress->StepIt();
  }
  return result;
}

// Finds or creates the property row and returns its ID, or 0 when the file has to be skipped. On
// success the table is left on that row, which StoreFiles relies on when it goes on to set the
// revision. It writes to the table, so it belongs inside the caller's transaction.
int TImport::GetPropertyID(PDataSet& property) {
  const QString name = Field(property, "Name").trimmed();
  const QString number = Field(property, "Number").trimmed();
  // The number may be missing only when names are the references; the name is required either way.
  if (number.isEmpty() && !ByName) {
    m_log.Log(QStringLiteral("ERROR: Missing property reference (Number) - property skipped."));
    return 0;
  }
  if (name.isEmpty()) {
    // A property needs its name, whatever references it.
    m_log.Log(
        QStringLiteral("ERROR: Missing property reference (Name) was empty - property skipped."));
    return 0;
  }
  TzrTable& t = m_data.PropertyData().Table;
  const char* column = ByName ? "Name" : "Number";
  // A match updates the existing row from the file. No case-insensitive option is passed, unlike
  // in the user lookup below.
  if (t.Locate(column, {db::ToEngine(ByName ? name : number)}, 0)) {
    t.Edit();
    TPropertyData::CopyRecordToRow(t, property);
    t.Post();
    return int(t.FieldByName("ID").AsInteger());
  }
  t.Append();
  db::SetText(t.FieldByName("Name"), name);
  db::SetText(t.FieldByName("Number"), number);
  // StoreFiles adds 1 to the stored revision, so starting at -1 gives a new property the revision
  // 0.
  t.FieldByName("Revision").SetAsInteger(-1);
  TPropertyData::CopyRecordToRow(t, property);
  t.Post();
  m_log.Log(QStringLiteral("Created new property ") + PropertyDescription(property));
  return int(t.FieldByName("ID").AsInteger());
}

// Decides whether revisions may be stored under this name; each refusal is logged here, so the
// caller just stops.
bool TImport::UserNameAllowed(const QString& user) {
  const TFieldDef* column = m_data.ValuationData().Table.FieldDefs.Find("User");
  // The column's size limits the length of the name; -1 is passed when the table has no such
  // column definition.
  const QString refusal = TextRefusal(user, column ? column->size : -1);
  if (!refusal.isEmpty()) {
    m_log.Error(QStringLiteral("The user name %1 %2.  Import aborted.").arg(MessageExcerpt(user), refusal));
    return false;
  }
  // An empty name and the current user's own name pass. Any other name is accepted only if it is
  // not found among the users, in whatever case it is written.
  if (user.isEmpty() || user.compare(m_data.UserName, Qt::CaseInsensitive) == 0) return true;
  TzrTable& users = m_data.UserData().Table;
  if (!users.Locate("User", {db::ToEngine(user)}, loCaseInsensitive)) return true;
  m_log.Error(
      QStringLiteral("The user name %1 belongs to another user.  Import aborted.").arg(user));
  return false;
}

// Returns false only when an exception stopped the storing. A run refused by the checks returns
// true with its reason in the log, so true does not mean that files were stored; m_stored holds
// those that were.
bool TImport::ImportFiles(bool byName, const QStringList& files, const QString& user) {
  // Cleared before the first check, so a refused run does not leave the previous run's list
  // behind.
  m_stored.clear();
  if (!CheckRights()) return true;
  ByName = byName;
  m_log.Log(QStringLiteral("--- Importing into database ---"));
  m_log.Log(byName ? QStringLiteral("Using Property Names as references")
                   : QStringLiteral("Using Property Numbers as references"));
  if (!UserNameAllowed(user)) return true;
  // Run over the whole batch before the first write: one missing or repeated reference means that
  // no file is stored.
  if (!CheckReferences(files)) {
    m_log.Error(QStringLiteral("Missing or duplicate references.  Import Aborted."));
    return true;
  }
  const auto progress = Progress(files.size() >= 2, QStringLiteral("Importing"),
                                 QStringLiteral("Importing. Please wait..."), int(files.size()));
  TKelvo kelvo;
  // Both texts live outside the try block and are filled through pointers, so they still tell how
  // far StoreFiles got after it has thrown.
  QString last;     // the property last stored
  QString storing;  // the property whose commit is under way
  try {
    StoreFiles(files, user, kelvo, progress.get(), &last, &storing);
  } catch (const std::exception& e) {
    // Each file went in its own transaction: those before this one stay,
    // this one was rolled back (or, its commit unanswered, is not known).
    const auto* error = dynamic_cast<const EzrDatabaseError*>(&e);
    if (progress) progress->close();
    // With 2 of 5 files stored the text begins "Import stopped: 2 of 5 properties stored, each
    // whole" and names the last one. The singular is chosen by the number of files given, not by
    // the number stored.
    const qsizetype n = m_stored.size();
    QString text = QStringLiteral("Import stopped: %1 of %2 %3 stored")
                       .arg(n)
                       .arg(files.size())
                       .arg(files.size() == 1 ? QStringLiteral("property") : QStringLiteral("properties"));
    text += n == 0 ? QStringLiteral(".") : QStringLiteral(", each whole; the last one stored: Property ") + last + '.';
    if (dynamic_cast<const ECommitUnanswered*>(&e))
      text += QStringLiteral("\nWhether Property ") + storing + QStringLiteral(" was stored too cannot be told.");
    m_log.Error(text + '\n' + (error ? m_data.EndText(*error) : QString::fromLocal8Bit(e.what())));
    return false;
  }
  if (progress) {
    progress->StepIt();
    progress->close();
  }
  m_log.Info(QStringLiteral("Import Completed."));
  return true;
}

// Stores the files in order, each in its own transaction. Unusable files are logged and skipped;
// exceptions go through to ImportFiles, which reports them using *last and *storing.
void TImport::StoreFiles(const QStringList& files, const QString& user, TKelvo& kelvo, TProgressDlgForm* progress,
                         QString* last, QString* storing) {
  TPropertyData& properties = m_data.PropertyData();
  TValuationData& valuations = m_data.ValuationData();
  TLookupData& lookups = m_data.LookupData();
  for (const QString& file : files) {
    QByteArray bytes;
    // The file is read twice on purpose: parsed into kelvo for the fields and results, and as raw
    // bytes, which are stored unchanged in the blob table.
    if (!kelvo.LoadFromFile(file) || !kelvo::ReadWholeFile(file, &bytes)) {
      m_log.Error(QStringLiteral("Unable to load file ") + file);
      continue;
    }
    PDataSet& p = *kelvo.PropertyTable();
    p.First();
    // A refused DCF would store its NPV and IRR as 0: the file is passed
    // over with the reason.
    if (const QString refusal = TMainData::CalculateResults(kelvo); !refusal.isEmpty()) {
      m_log.Error(QStringLiteral("Property ") + PropertyDescription(p) + QStringLiteral(" in file ") + file +
                  QStringLiteral(" not imported: ") + refusal);
      continue;
    }
    // A text the property row cannot hold whole is never cut: the file is
    // passed over the same way.
    if (const QString refusal = TPropertyData::RecordToRowRefusal(properties.Table, p); !refusal.isEmpty()) {
      m_log.Error(QStringLiteral("Property ") + PropertyDescription(p) + QStringLiteral(" in file ") + file +
                  QStringLiteral(" not imported: ") + refusal);
      continue;
    }
    // Rolled back when the scope is left without the commit, an exception
    // included, so no half-stored revision outlives the run. The lookup
    // lists join it so that a skipped file adds no values either.
    TTransaction transaction(m_data.Database(), {&properties.Table, &valuations.Table,
                                                 &valuations.BlobTable, &lookups.Table});
    // Must come after the transaction starts, because it may already append or change the property
    // row.
    const int id = GetPropertyID(p);
    if (id == 0) {
      transaction.Rollback();
      continue;
    }
    TzrTable& row = properties.Table;
    // The values are taken from the property row just written, not from the file, so the lists get
    // what the row holds.
    for (const char* list :
         {"Portfolio", "Sector", "Region", "Fund", "ITPNo", "Type", "SubRegion", "SubSector"})
      lookups.AddLookupValue(QLatin1String(list), db::Text(row, list));
    // A property at revision 4 gets 5, and a new one goes from -1 to 0. The new revision also
    // becomes the active one.
    const int revision = int(row.FieldByName("Revision").AsInteger()) + 1;
    row.Edit();
    row.FieldByName("Revision").SetAsInteger(revision);
    row.FieldByName("ActiveRevision").SetAsInteger(revision);
    row.Post();

    TzrTable& v = valuations.Table;
    v.Append();
    // A valuation without a date (or one that is no date) stores none.
    const QDate valuationDate = TKelvo::PDateToDateTime(TKelvo::FieldAsInteger(p.FieldByName("ValuationDate")));
    if (valuationDate.isValid())
      db::SetDateTime(v.FieldByName("ValuationDate"), db::ToDays(QDateTime(valuationDate, QTime())));
    else
      v.FieldByName("ValuationDate").Clear();
    db::SetDateTime(v.FieldByName("ModifiedDate"),
                    db::ToDays(QDateTime(QDate::currentDate(), QTime())));
    v.FieldByName("PropertyID").SetAsInteger(id);
    v.FieldByName("Revision").SetAsInteger(revision);
    v.FieldByName("Priority").SetAsInteger(3);
    db::SetText(v.FieldByName("User"), user);
    // Relies on kelvo having gone through CalculateResults earlier in this pass of the loop.
    m_data.WriteResults(v, kelvo);
    v.Post();

    TzrTable& blob = valuations.BlobTable;
    // The valuation row is posted first without its blob; once the blob row is posted, its ID is
    // written back into the valuation. The transaction keeps the unlinked state in between from
    // being committed.
    blob.Append();
    valuations.BlobTableData().SetAsBytes(
        std::string_view(bytes.constData(), size_t(bytes.size())));
    blob.Post();
    v.Edit();
    v.FieldByName("ValuationDataID").SetAsInteger(blob.FieldByName("ID").AsInteger());
    v.Post();
    *storing = PropertyDescription(p);
    // Runs after the last write and before the commit, with *storing already set; an exception
    // from it leaves this file to be rolled back.
    if (TEST_BeforeCommit) TEST_BeforeCommit();
    transaction.Commit();
    // Logged once stored, so that the log names only what the database holds.
    m_log.Log(QStringLiteral("Property ") + *storing + QStringLiteral(" - Added Revision ") +
              QString::number(revision));
    // Added only after the commit has returned, so the list and *last name stored files only.
    m_stored << file;
    *last = *storing;
    // Emptied once the commit is answered, so that a property is named here only while its commit
    // is pending.
    storing->clear();
    if (progress) progress->StepIt();
  }
}
