/*
 * Walks a folder for valuation files and stores each one as a new property with one valuation and
 * the file's own bytes. StartImport checks the path, creates and opens the database and runs
 * ImportFolder, which calls ImportFile per file and itself per sub-folder. ImportFile settles
 * every reason to pass a file over before it opens the transaction, and notes most of them in
 * lists that StartImport shows after the run. A false from ImportFolder means a cancel; failures
 * of the database travel as exceptions and end the walk.
 */
#include "DBImportValFrm.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>

#include "DBFolderEdit.h"
#include "DBGuards.h"
#include "DBImportDumps.h"
#include "DBLookupDat.h"
#include "DBMainDat.h"
#include "DBPropertyDat.h"
#include "DBValuationDat.h"
#include "FileUtil.h"
#include "Kelvo.h"
#include "Prompter.h"
#include "StartupDat.h"
#include "UserSettings.h"

namespace {

const QString kDefaultMask = QStringLiteral("*.val");

// The lookup lists this import feeds (not "Other").
const QStringList& FedLists() {
  // Each name serves both as the lookup list's name and as the column of the property row its
  // value is read from, so the spelling must match both.
  static const QStringList names = {"Portfolio", "Sector", "Region",    "Fund",
                                    "ITPNo",     "Type",   "SubRegion", "SubSector"};
  return names;
}

// The folder and file mask a typed path names; false with the reason when
// there is no such folder.
bool SplitPath(const QString& typed, QString* folder, QString* mask, QString* reason) {
  // On Windows this turns backslashes into '/', the one separator the split below looks for.
  const QString text = QDir::fromNativeSeparators(typed.trimmed());
  if (text.isEmpty()) {
    *reason = QStringLiteral("No folder specified.");
    return false;
  }
  // An existing folder wins even with a dot in its name: "D:/vals.old" is taken whole, with the
  // default mask. "D:/vals/a*.val" is no folder, so it splits into "D:/vals/" and "a*.val". A text
  // without a dot is always taken as a folder and refused below if there is none.
  if (QFileInfo(text).isDir() || !text.contains('.')) {
    *folder = text;
    *mask = kDefaultMask;
  } else {
    // Without a slash the position is -1, so the folder comes out empty and is refused below: a
    // mask needs its folder before it.
    const int slash = text.lastIndexOf('/');
    *folder = text.left(slash + 1);
    *mask = text.mid(slash + 1);
    if (mask->isEmpty()) *mask = kDefaultMask;
  }
  // Folder and mask are already filled in here, so the caller may use them only when the answer is
  // true.
  if (!QFileInfo(*folder).isDir()) {
    *reason = QStringLiteral("Folder not found: ") + QDir::toNativeSeparators(*folder);
    return false;
  }
  return true;
}

}  // namespace

TDBImportValForm::TDBImportValForm(TMainData& data, const QString& defaultFolder, QWidget* parent)
    : TDBImportDialog(data, parent), Clock(db::SystemClock()) {
  setObjectName(QStringLiteral("DBImportValForm"));
  setWindowTitle(QStringLiteral("Import Val Files"));
  Path->Edit->setText(QDir::toNativeSeparators(defaultFolder));
  Subfolders = new QCheckBox(QStringLiteral("Include sub-folders"), this);
  Subfolders->setObjectName(QStringLiteral("Subfolders"));
  lblFileName = new QLabel(this);
  lblFileName->setObjectName(QStringLiteral("lblFileName"));
  lblFileName->setMinimumWidth(360);
  auto* form = new QFormLayout;
  form->addRow(QString(), Subfolders);
  Arrange(QStringLiteral("Folder:"), form, {lblFileName});
}

void TDBImportValForm::StartImport() {
  // The checks run before anything is created, so a refused import or a mistyped folder leaves the
  // database as it was.
  if (!dbimport::ImportAllowed(m_data)) return;
  QString folder, mask, reason;
  if (!SplitPath(Path->Edit->text(), &folder, &mask, &reason)) {
    Prompt().Message(MsgKind::Error, QString(), reason);
    return;
  }
  // OpenTables is tried only when the creation step succeeded.
  if (!m_data.OpenStep([this] { m_data.CreateDatabase(); }) || !m_data.OpenTables()) return;
  // The lists and counts belong to one run; without the reset a second start from the same dialog
  // would report the first run's files again.
  m_notImported.clear();
  m_tooLong.clear();
  m_damaged.clear();
  m_noDate.clear();
  m_stored = 0;
  m_lastStored.clear();
  // The function holds the local folder and mask by reference, so it must be finished before
  // StartImport returns.
  RunGuarded([&](TLongRun& run) {
    try {
      if (!ImportFolder(run, kelvo::IncludeTrailingDelimiter(folder), mask, Subfolders->isChecked()))
        Prompt().Message(MsgKind::Information, QString(), QStringLiteral("Import cancelled. ") + StoredText());
    } catch (const std::exception& e) {
      // The file's transaction has been rolled back (or, its commit
      // unanswered, is not known); the files before it stay.
      const auto* error = dynamic_cast<const EzrDatabaseError*>(&e);
      // The label still names the file in work, as ImportFolder sets it before each one. Database
      // errors get their wording from EndText, other exceptions show their own text.
      Prompt().Message(MsgKind::Error, QString(),
                       QStringLiteral("The import stopped at %1. %2\n%3")
                           .arg(lblFileName->text(), StoredText(),
                                error ? m_data.EndText(*error) : QString::fromLocal8Bit(e.what())));
    }
    // These lists stand outside the try block, so they are also shown after a cancel or a failure.
    if (!m_notImported.isEmpty())
      Prompt().Message(MsgKind::Error, QString(),
                       QStringLiteral("These valuations were not imported, their DCF being refused:\n") +
                           m_notImported.join(QLatin1Char('\n')));
    if (!m_tooLong.isEmpty())
      Prompt().Message(MsgKind::Error, QString(),
                       QStringLiteral("These valuations were not imported, a text being longer than the database "
                                      "holds:\n") +
                           m_tooLong.join(QLatin1Char('\n')));
    if (!m_noDate.isEmpty())
      Prompt().Message(MsgKind::Warning, QString(),
                       QStringLiteral("These valuations were imported without a valuation date, theirs being no "
                                      "date:\n") +
                           m_noDate.join(QLatin1Char('\n')));
    if (!m_damaged.isEmpty())
      Prompt().Message(MsgKind::Error, QString(),
                       QStringLiteral("These valuations were not imported, as this version cannot read their file whole:\n") +
                           m_damaged.join(QLatin1Char('\n')));
  });
}

// With nothing stored there is no last file to name, so zero gets a sentence of its own.
QString TDBImportValForm::StoredText() const {
  const QString n = m_stored == 1 ? QStringLiteral("1 valuation file was stored")
                                  : QStringLiteral("%1 valuation files were stored").arg(m_stored);
  if (m_stored == 0) return QStringLiteral("No valuation file was stored.");
  return n + QStringLiteral(", each whole; the last one stored: ") + m_lastStored + '.';
}

// Takes the files of a folder first, then each sub-folder completely before the next: with b.val,
// a.val and a sub-folder x the order is a.val, b.val, then the files of x. The count and the last
// file stored are members, so they run on through all levels.
bool TDBImportValForm::ImportFolder(TLongRun& run, const QString& folder, const QString& mask,
                                    bool subfolders) {
  TKelvo kelvo;
  const QDir dir(folder);
  const QFileInfoList files = dir.entryInfoList({mask}, QDir::Files, QDir::Name);
  for (const QFileInfo& file : files) {
    if (!run.Step()) return false;
    lblFileName->setText(file.fileName());
    // Paints the name at once; a plain setText would wait for the event loop, which the import of
    // the file holds up.
    lblFileName->repaint();
    if (ImportFile(kelvo, file.filePath())) {
      // Counted only after ImportFile has committed, so the messages never count a file that was
      // rolled back.
      ++m_stored;
      m_lastStored = QDir::toNativeSeparators(file.filePath());
    }
  }
  if (!subfolders) return true;
  // The "." and ".." entries and links are left out because following them could lead back to a
  // folder already being walked, and the recursion would not end.
  const QFileInfoList folders =
      dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
  for (const QFileInfo& sub : folders) {
    if (!run.Step()) return false;
    // A cancel in a sub-folder is passed up, so it ends the whole walk and not just that level.
    if (!ImportFolder(run, sub.filePath() + '/', mask, true)) return false;
  }
  return true;
}

bool TDBImportValForm::ImportFile(TKelvo& kelvo, const QString& path) {
  // Files that cannot be read or are no valuation are passed over.
  QByteArray bytes;
  // These bytes are what is stored in the end, unchanged; what kelvo loads from the same path only
  // feeds the columns and results.
  if (!kelvo::ReadWholeFile(path, &bytes)) return false;
  bool loaded = false;
  try {
    loaded = kelvo.LoadFromFile(path);
  } catch (const std::exception&) {
    return false;
  }
  // A file cut short would be stored as if it were the whole valuation; one
  // empty, or cut before or inside its first record's header, loads nothing,
  // yet is as damaged.
  if (const QString damage = dbimport::ValuationFileDamage(bytes.size(), kelvo); !damage.isEmpty()) {
    m_damaged << QDir::toNativeSeparators(path) + QStringLiteral(": ") + damage;
    return false;
  }
  if (!loaded) return false;
  PDataSet& record = *kelvo.PropertyTable();
  if (record.RecordCount() == 0) return false;
  // The fields below are read from the current record, so the cursor is put on the first one.
  record.First();
  // A refused DCF would store its NPV and IRR as 0: the file is not imported.
  if (const QString refusal = TMainData::CalculateResults(kelvo); !refusal.isEmpty()) {
    m_notImported << QDir::toNativeSeparators(path) + QStringLiteral(": ") + refusal;
    return false;
  }

  QString name = TKelvo::FieldAsString(record.FieldByName("Name")).trimmed();
  // A file without a property name gives its own up to the first dot: "North.2004.val" becomes
  // "North".
  if (name.isEmpty()) name = QFileInfo(path).fileName().section('.', 0, 0);
  QString number = TKelvo::FieldAsString(record.FieldByName("Number")).trimmed();
  // A day the calendar lacks stores no date rather than the month's last.
  const int storedDate = record.FieldByName("ValuationDate")->AsDate();
  const QDate valuationDate = dbimport::CalendarDate(storedDate);

  TzrTable& property = m_data.PropertyData().Table;
  // A text the property row cannot hold whole is never cut: the file is
  // passed over and named with the reason after the run.
  QString tooLong = TPropertyData::ColumnRefusal(property, "Name", name);
  // Each check runs only if the one before found nothing, so a file is listed once, with its first
  // reason.
  if (tooLong.isEmpty()) tooLong = TPropertyData::ColumnRefusal(property, "Number", number);
  if (tooLong.isEmpty()) tooLong = TPropertyData::RecordToRowRefusal(property, record);
  if (!tooLong.isEmpty()) {
    m_tooLong << QDir::toNativeSeparators(path) + QStringLiteral(": ") + tooLong;
    return false;
  }
  TzrTable& valuation = m_data.ValuationData().Table;
  TzrTable& blob = m_data.ValuationData().BlobTable;
  // All four tables written below are in the one transaction, so no property is left without its
  // valuation or file when a step raises.
  TTransaction t(m_data.Database(), {&property, &m_data.LookupData().Table, &valuation, &blob});
  // Both searches must come before Append, or the new row could find itself. An empty number never
  // counts as taken, so several properties may go without one.
  const bool nameTaken = property.Locate("Name", {db::ToEngine(name)}, 0);
  const bool numberTaken =
      !number.isEmpty() && property.Locate("Number", {db::ToEngine(number)}, 0);
  property.Append();
  db::SetText(property.FieldByName("Name"), name);
  db::SetText(property.FieldByName("Number"), number);
  property.FieldByName("Revision").SetAsInteger(0);
  TPropertyData::CopyRecordToRow(property, record);
  property.Post();
  // The values are read back from the posted row, so the lists get the text as the row holds it.
  for (const QString& list : FedLists())
    m_data.LookupData().AddLookupValue(list, db::Text(property, list.toLatin1().constData()));
  const int propertyID = int(property.FieldByName("ID").AsInteger());
  if (nameTaken || numberTaken) {
    // The suffix needs the ID, which is read only after the first Post, hence the second edit.
    // With ID 57 a taken name "North" becomes "North-57"; name and number are changed
    // independently.
    const QString suffix = QStringLiteral("-%1").arg(propertyID);
    property.Edit();
    if (nameTaken) db::SetText(property.FieldByName("Name"), name + suffix);
    if (numberTaken) db::SetText(property.FieldByName("Number"), number + suffix);
    property.Post();
  }

  // A date such as 20230230 is reported here; 0 just leaves the column unset, without a message.
  if (storedDate != 0 && !valuationDate.isValid())
    m_noDate << QDir::toNativeSeparators(path) + QStringLiteral(": the valuation date %1 is no date").arg(storedDate);
  valuation.Append();
  if (valuationDate.isValid())
    db::SetDateTime(valuation.FieldByName("ValuationDate"),
                    db::ToDays(QDateTime(valuationDate, QTime(0, 0))));
  db::SetDateTime(valuation.FieldByName("ModifiedDate"),
                  db::ToDays(QDateTime(Clock().date(), QTime(0, 0))));
  valuation.FieldByName("PropertyID").SetAsInteger(propertyID);
  valuation.FieldByName("Revision").SetAsInteger(0);
  valuation.FieldByName("Priority").SetAsInteger(3);
  db::SetText(valuation.FieldByName("User"), QString());
  // Relies on the CalculateResults call above having worked out the results in this same kelvo.
  m_data.WriteResults(valuation, kelvo);
  valuation.Post();

  blob.Append();
  blob.FieldByName("Data").SetAsBytes(std::string_view(bytes.constData(), size_t(bytes.size())));
  blob.Post();
  const int blobID = int(blob.FieldByName("ID").AsInteger());
  // The valuation was posted before the file row had an ID, so it is opened again to take the
  // link.
  valuation.Edit();
  valuation.FieldByName("ValuationDataID").SetAsInteger(blobID);
  valuation.Post();
  t.Commit();
  return true;
}

void RunImportValuationFiles(QWidget* parent, TMainData& data) {
  if (!data.MayNow(TMainData::Right::Administer)) return;
  // Without settings the folder edit starts empty, and StartImport refuses that until a folder is
  // typed.
  const QString folder =
      StartupData && StartupData->Settings ? StartupData->Settings->FilesFolder : QString();
  TDBImportValForm form(data, folder, parent);
  Prompt().Exec(form);
}
