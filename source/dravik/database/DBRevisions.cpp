// The revision operations of TMainData (declared in DBMainDat.h).
//
// Columns each save writes:
//
//   column                      create  save as new  new revision  overwrite  revalue
//   TProperty Name, Number      given   given        -             -          -
//   TProperty address, classes  -       copyAddress  -             -          -
//   TProperty.Revision          0       0            + 1           -          -
//   TProperty.ActiveRevision    0       0            n (active)    its (act.) -
//   TValuation PropertyID       new     new          given         -          -
//   TValuation Revision         0       0            n             -          -
//   ValuationDate, Modified,    yes     yes          yes           yes        -
//   Priority, User
//   the twelve results          -       yes          yes           yes        yes
//   ValuationDataID, the blob   new     new          new           rewritten  -
//
// A write's order of events: the checks that need no lock (with their
// messages), then the transaction over the touched tables, the rows, the
// valuation written to a fresh temporary file, its bytes into the blob,
// commit. The temporary file and the transaction are scoped, so every
// failure leaves neither behind. The transactions are fail-safe (written
// through the engine's journal): a server stopped in the middle of a
// commit leaves all of it or none, never a revision without its file or a
// property counting a revision it does not have.

#include <fcntl.h>
#include <sys/mman.h>
#include <stdlib.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "DBGuards.h"
#include "DBMainDat.h"
#include "DBPropertyDat.h"
#include "DBValuationDat.h"
#include "FileUtil.h"
#include "Kelvo.h"
#include "Prompter.h"

namespace {

// The engine's text of a failed write, or, where the server is of an
// earlier release that cannot do it, that in the program's words.
QString FailureText(const TMainData& data, const EzrDatabaseError& e) {
  const QString earlier = data.EarlierServerText(e);
  return earlier.isEmpty() ? db::ErrorText(e) : earlier;
}

// A temporary file, removed when the scope ends.
class TTempFile final {
 public:
  explicit TTempFile(QString path) : m_path(std::move(path)) {}
  ~TTempFile() {
    if (!m_path.isEmpty()) QFile::remove(m_path);
  }
  TTempFile(const TTempFile&) = delete;
  TTempFile& operator=(const TTempFile&) = delete;
  const QString& Path() const { return m_path; }

 private:
  QString m_path;
};

// Runs a write; a database failure (the transaction and the temporary file
// already undone by their scopes) is shown and gives false. A lost
// connection is told as such and marked for the next action to make again:
// before the commit went out the server rolls the transaction back with the
// lost session; a commit sent but not answered may or may not have been
// made (a save's is kept in LastUnanswered for the next save to look for).
// `lookedFor`: a save whose window keeps an unanswered write for its next
// save or close to look for; other writes leave the user to look.
template <class Work>
bool ShowingDatabaseFailure(TMainData& data, Work work, bool lookedFor = true) {
  try {
    return work();
  } catch (const ECommitUnanswered&) {
    data.ConnectionLost();
    const bool looked = lookedFor && data.LastUnanswered;
    if (!lookedFor) data.LastUnanswered.reset();
    ShowError(data.LostText(looked ? LostDuring::SaveUnanswered : LostDuring::CommitUnanswered));
    return false;
  } catch (const EzrDatabaseError& e) {
    if (IsConnectionLost(e)) {
      data.ConnectionLost();
      ShowError(data.LostText(LostDuring::NothingStored));
    } else {
      ShowError(FailureText(data, e));
    }
    return false;
  }
}

// Runs the work of opening or saving one revision under
// ShowingDatabaseFailure: a database error met on the way (a damaged block
// of its stored valuation, say) is shown after `what` as it stands when the
// error comes ("Unable to open Quay Side - Revision 0"), so that the user
// knows which revision met it, and gives false; a server of an earlier
// release that cannot do it is told as such (EarlierServerText). A lost
// connection passes on untouched, to be told as such.
template <class Work>
bool NamingRevision(const TMainData& data, const QString& what, Work work) {
  try {
    return work();
  } catch (const EzrDatabaseError& e) {
    if (IsConnectionLost(e) || dynamic_cast<const ECommitUnanswered*>(&e)) throw;
    ShowError(what + QStringLiteral(": ") + FailureText(data, e));
    return false;
  }
}

// "Quay Side - Revision 3", as a revision's window is captioned.
QString RevisionCaption(const QString& property, int revision) {
  return property + QStringLiteral(" - Revision ") + QString::number(revision);
}

// Calculates the valuation for its stored results; a refused DCF is shown,
// naming the property, and gives false: nothing is stored.
bool Calculate(TKelvo& kelvo, const QString& property, const char* notDone) {
  const QString refusal = TMainData::CalculateResults(kelvo);
  if (refusal.isEmpty()) return true;
  ShowError(QStringLiteral("Property '%1' was not %2: %3.").arg(property, QLatin1String(notDone), refusal));
  return false;
}

// The valuation's property record, at its first record in browse state.
PDataSet& PropertyRecord(TKelvo& kelvo) {
  PDataSet& record = *kelvo.PropertyTable();
  record.First();
  return record;
}

// Opens a one-row query ("... where ID = :ID") on the row `id`; false when
// there is no such row.
bool OpenByID(TzrQuery& query, int id) {
  query.Close();
  query.ParamByName("ID").SetValue(int64_t(id));
  query.Open();
  return !query.IsEmpty();
}

QString RecordText(TKelvo& kelvo, const char* name) {
  PField* f = PropertyRecord(kelvo).FieldByName(name);
  return f ? TKelvo::FieldAsString(f) : QString();
}

void SetNameAndNumber(TKelvo& kelvo, const QString& name, const QString& number) {
  PDataSet& record = PropertyRecord(kelvo);
  record.Edit();
  TKelvo::SetFieldString(record.FieldByName("Name"), name);
  TKelvo::SetFieldString(record.FieldByName("Number"), number);
  record.Post();
}

// A date column: the day, or empty for a null date.
void SetDate(TField& field, const QDate& date) {
  if (date.isNull())
    field.Clear();
  else
    db::SetDateTime(field, db::ToDays(QDateTime(date, QTime(0, 0))));
}

int Int(const TDataSet& dataSet, const char* name) {
  return int(dataSet.FieldByName(name).AsInteger());
}

bool LocateID(TzrTable& table, int id) { return id > 0 && table.Locate("ID", {int64_t(id)}, 0); }

// After a save that copied the property row into the valuation: names each
// value the valuation holds cut (CopyRowToRecord).
void TellCuts(const QString& property, const QStringList& cuts) {
  if (cuts.isEmpty()) return;
  ShowWarning(QStringLiteral("The valuation of property '%1' is saved, but it holds fewer characters than the "
                             "property's row: %2.")
                  .arg(property, cuts.join(QStringLiteral("; "))));
}

}  // namespace

QString TMainData::TempFolder() const {
  if (!m_settings.tempFolder.isEmpty()) return m_settings.tempFolder;
  static QTemporaryDir own;  // mode 0700, random name; removed at exit
  return own.path() + QLatin1Char('/');
}

QString TMainData::MakeTempFileName(const QString& folder) {
  QByteArray name = QFile::encodeName(kelvo::IncludeTrailingDelimiter(folder) + "valXXXXXX.tmp");
  const int fd = mkstemps(name.data(), 4);
  if (fd < 0) return QString();
  ::close(fd);
  return QFile::decodeName(name);
}

QString TMainData::CalculateResults(TKelvo& kelvo) {
  kelvo.Calculate();
  try {
    kelvo.RequireDCF();
  } catch (const EDCFRefused& e) {
    return QString::fromUtf8(e.what());
  }
  // Stored results beyond the figures the program shows would print as
  // noise digits in the property browser's and the analysis's columns.
  return kelvo.ShownFiguresProblem(true);
}

void TMainData::WriteResults(TzrTable& table, TKelvo& kelvo) {
  const std::pair<const char*, double> results[] = {
      {"Gross", kelvo.Gross()},
      {"Net", kelvo.Net()},
      {"RoundedNet", kelvo.RoundedNet()},
      {"EquivalentYield", kelvo.EquivalentYield()},
      {"GrossInitialYield", kelvo.InitialYield()},
      {"GrossRevYield", kelvo.ReversionaryYield()},
      {"NPV", kelvo.NPV()},
      {"IRR", kelvo.IRR()},
      {"TotalInitNetIncome", kelvo.TotalInitNetIncome()},
      {"TotalRevNetIncome", kelvo.TotalRevNetIncome()},
      {"TotalCurrent", kelvo.TotalCurrent()},
      {"TotalERV", kelvo.TotalERV()},
  };
  for (const auto& [column, value] : results) table.FieldByName(column).SetAsFloat(value);
}

QString TRevisionWrite::Caption() const { return property + " - Revision " + QString::number(revision); }

bool TMainData::StoreFile(TTransaction& transaction, TKelvo& kelvo, TRevisionWrite write) {
  TzrTable& revisions = m_valuation->Table;
  TzrTable& blobs = m_valuation->BlobTable;
  const QString folder = TempFolder();
  TTempFile temp(MakeTempFileName(folder));
  if (!temp.Path().isEmpty() && TEST_BeforeWrite) TEST_BeforeWrite(temp.Path());
  QByteArray bytes;
  if (temp.Path().isEmpty() || !kelvo.SaveToFile(temp.Path()) ||
      !kelvo::ReadWholeFile(temp.Path(), &bytes)) {
    transaction.Rollback();
    ShowError("Unable to save file " + (temp.Path().isEmpty() ? folder : temp.Path()));
    return false;
  }
  // The revision's blob row, or a new one (a new revision, or one whose
  // row went missing) linked to it. A new revision's row, still to be
  // posted, is posted with its link, not written twice.
  const bool newRow = revisions.State() == dsInsert;
  const bool linked = !newRow && LocateID(blobs, Int(revisions, "ValuationDataID"));
  if (linked)
    blobs.Edit();
  else
    blobs.Append();
  m_valuation->BlobTableData().SetAsBytes(
      std::string_view(bytes.constData(), size_t(bytes.size())));
  blobs.Post();
  if (!linked) {
    if (!newRow) revisions.Edit();
    revisions.FieldByName("ValuationDataID").SetAsInteger(blobs.FieldByName("ID").AsInteger());
    revisions.Post();
  }
  if (newRow) write.valuationID = Int(revisions, "ID");
  write.digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
  if (TEST_BeforeCommit) TEST_BeforeCommit();
  try {
    transaction.Commit();
  } catch (const ECommitUnanswered&) {
    LastUnanswered = std::move(write);
    throw;
  }
  // Answered: stored, whatever becomes of the connection from here.
  LastStored = std::move(write);
  return true;
}

bool TMainData::HoldsWrite(const TRevisionWrite& write) {
  TzrTable& revisions = m_valuation->Table;
  if (!LocateID(revisions, write.valuationID) || Int(revisions, "PropertyID") != write.propertyID ||
      Int(revisions, "Revision") != write.revision)
    return false;
  TzrTable& blobs = m_valuation->BlobTable;
  if (!LocateID(blobs, Int(revisions, "ValuationDataID"))) return false;
  const std::string bytes = m_valuation->BlobTableData().AsBytes();
  return QCryptographicHash::hash(QByteArrayView(bytes.data(), qsizetype(bytes.size())),
                                  QCryptographicHash::Sha256) == write.digest;
}

namespace {

// The revision columns every save writes, on the current row of TValuation
// (in edit or insert state); the results only of a calculated valuation.
void WriteRevisionColumns(TMainData& data, TzrTable& revisions, TKelvo& kelvo, int priority,
                          const QDate& today, bool results = true) {
  SetDate(revisions.FieldByName("ValuationDate"),
          TKelvo::PDateToDateTime(PropertyRecord(kelvo).FieldByName("ValuationDate")->AsInteger()));
  SetDate(revisions.FieldByName("ModifiedDate"), today);
  revisions.FieldByName("Priority").SetAsInteger(priority);
  db::SetText(revisions.FieldByName("User"), data.UserName);
  if (results) data.WriteResults(revisions, kelvo);
}

}  // namespace

bool TMainData::NewProperty(const QString& nameIn, const QString& numberIn, TKelvo& kelvo,
                            bool calculated, bool copyAddress, int priority, int* propertyID,
                            int* valuationID) {
  LastStored.reset();
  LastUnanswered.reset();
  const QString name = nameIn.trimmed();
  const QString number = numberIn.trimmed();
  if (name.isEmpty()) {
    ShowWarning(QStringLiteral("No name specified."));
    return false;
  }
  // The name as typed, which may be longer than a property row holds.
  const QString what = QStringLiteral("Unable to save ") + RevisionCaption(MessageExcerpt(name), 0);
  // A created property has no window yet to look for an unanswered commit:
  // the user is left to look, and a second try with the name is refused
  // when the first was stored.
  return ShowingDatabaseFailure(*this, [&] { return NamingRevision(*this, what, [&] {
    // Revision 0 of the priority chosen, as a new revision of it would be.
    if (!MayNow(Right::Save, priority)) return false;
    if (calculated && !Calculate(kelvo, name, "saved")) return false;
    TzrTable& properties = m_property->Table;
    TzrTable& revisions = m_valuation->Table;
    TTransaction transaction(m_database, {&properties, &revisions, &m_valuation->BlobTable},
                             TTransaction::Durability::FailSafe);
    if (properties.Locate("Name", {db::ToEngine(name)}, 0)) {
      transaction.Rollback();
      ShowWarning(QStringLiteral("Property already exists with name specified."));
      return false;
    }
    if (!number.isEmpty() && properties.Locate("Number", {db::ToEngine(number)}, 0)) {
      transaction.Rollback();
      ShowWarning(QStringLiteral("Property already exists with number specified."));
      return false;
    }
    SetNameAndNumber(kelvo, name, number);

    properties.Append();
    db::SetText(properties.FieldByName("Name"), name);
    db::SetText(properties.FieldByName("Number"), number);
    properties.FieldByName("Revision").SetAsInteger(0);
    // Revision 0 is active from the start (a created property too, so that
    // the reports over active revisions see it).
    properties.FieldByName("ActiveRevision").SetAsInteger(0);
    if (copyAddress) TPropertyData::CopyRecordToRow(properties, PropertyRecord(kelvo));
    properties.Post();
    const int newPropertyID = Int(properties, "ID");
    if (TEST_RowHeld) TEST_RowHeld();

    revisions.Append();
    revisions.FieldByName("PropertyID").SetAsInteger(newPropertyID);
    revisions.FieldByName("Revision").SetAsInteger(0);
    WriteRevisionColumns(*this, revisions, kelvo, priority, m_settings.clock().date(), calculated);
    // Posted by StoreFile, with its file's row.
    if (!StoreFile(transaction, kelvo, {newPropertyID, 0, 0, name, {}})) return false;
    *propertyID = newPropertyID;
    *valuationID = Int(revisions, "ID");
    return true;
  }); }, calculated);
}

bool TMainData::CreateProperty(const QString& name, const QString& number, int* propertyID,
                               int* valuationID, int priority, TKelvo* made) {
  // The template's valuation as it comes, not calculated: no results. A
  // template cut short is refused: the property is made from the built-in
  // defaults, and the user told.
  TKelvo own;
  TKelvo& kelvo = made ? *made : own;
  const QString refused = kelvo.NewFromTemplate(m_settings.defaultTemplate ? m_settings.defaultTemplate() : QString());
  if (!NewProperty(name, number, kelvo, false, false, priority, propertyID, valuationID)) return false;
  if (!refused.isEmpty())
    ShowWarning(refused + QStringLiteral(". The new property was made from the built-in defaults."));
  return true;
}

bool TMainData::SaveAsNewProperty(const QString& name, const QString& number, bool copyAddress,
                                  TKelvo& kelvo, int priority, int* valuationID, int* propertyID) {
  return NewProperty(name, number, kelvo, true, copyAddress, priority, propertyID, valuationID);
}

bool TMainData::SaveNewRevision(int propertyID, int* valuationID, TKelvo& kelvo, bool makeActive,
                                int priority) {
  LastStored.reset();
  LastUnanswered.reset();
  QString what = QStringLiteral("Unable to save a new revision");
  return ShowingDatabaseFailure(*this, [&] { return NamingRevision(*this, what, [&] {
    TzrTable& properties = m_property->Table;
    TzrTable& revisions = m_valuation->Table;
    if (!LocateID(properties, propertyID)) {
      ShowError(QStringLiteral("Unable to find property record."));
      return false;
    }
    what = QStringLiteral("Unable to save a new revision of ") + db::Text(properties, "Name");
    if (!MayNow(Right::Save, priority)) return false;
    if (!Calculate(kelvo, db::Text(properties, "Name"), "saved")) return false;
    TTransaction transaction(m_database, {&properties, &revisions, &m_valuation->BlobTable},
                             TTransaction::Durability::FailSafe);
    // In edit state the row is locked and read afresh: the number below is
    // the one no other save can take.
    properties.Edit();
    if (TEST_RowHeld) TEST_RowHeld();
    const QStringList cuts = TPropertyData::CopyRowToRecord(properties, PropertyRecord(kelvo));
    const QString property = db::Text(properties, "Name");
    const int n = Int(properties, "Revision") + 1;
    what = QStringLiteral("Unable to save ") + RevisionCaption(property, n);
    properties.FieldByName("Revision").SetAsInteger(n);
    if (makeActive) properties.FieldByName("ActiveRevision").SetAsInteger(n);
    properties.Post();

    revisions.Append();
    revisions.FieldByName("PropertyID").SetAsInteger(propertyID);
    revisions.FieldByName("Revision").SetAsInteger(n);
    WriteRevisionColumns(*this, revisions, kelvo, priority, m_settings.clock().date());
    // Posted by StoreFile, with its file's row.
    if (!StoreFile(transaction, kelvo, {propertyID, 0, n, property, {}})) return false;
    *valuationID = Int(revisions, "ID");
    TellCuts(property, cuts);
    return true;
  }); });
}

bool TMainData::SaveByPropertyName(int* propertyID, int* valuationID, TKelvo& kelvo) {
  const QString name = RecordText(kelvo, "Name");
  const QString number = RecordText(kelvo, "Number");
  LastStored.reset();
  LastUnanswered.reset();
  return ShowingDatabaseFailure(*this, [&] {
    TzrTable& properties = m_property->Table;
    if (properties.Locate("Name", {db::ToEngine(name)}, 0)) {
      const int id = Int(properties, "ID");
      if (!SaveNewRevision(id, valuationID, kelvo, false, 3)) return false;
      *propertyID = id;
      return true;
    }
    if (Prompt().Question("Property '" + name + "' not found.  Save as new property?", false) !=
        Answer::Yes)
      return false;
    return SaveAsNewProperty(name, number, true, kelvo, 3, valuationID, propertyID);
  });
}

bool TMainData::OverwriteRevision(int propertyID, int valuationID, TKelvo& kelvo, bool makeActive,
                                  int priority) {
  LastStored.reset();
  LastUnanswered.reset();
  QString what = QStringLiteral("Unable to save the revision");
  return ShowingDatabaseFailure(*this, [&] { return NamingRevision(*this, what, [&] {
    TzrTable& properties = m_property->Table;
    TzrTable& revisions = m_valuation->Table;
    if (!LocateID(properties, propertyID)) {
      ShowError(QStringLiteral("Unable to find property record."));
      return false;
    }
    if (!LocateID(revisions, valuationID)) {
      ShowError(QStringLiteral("Unable to find valuation record."));
      return false;
    }
    what = QStringLiteral("Unable to save ") + RevisionCaption(db::Text(properties, "Name"), Int(revisions, "Revision"));
    // The revision as stored and the priority it is to get.
    if (!MayNow(Right::Overwrite, priority, db::Text(revisions, "User"),
                Int(revisions, "Priority")))
      return false;
    if (!Calculate(kelvo, db::Text(properties, "Name"), "saved")) return false;
    TTransaction transaction(m_database, {&properties, &revisions, &m_valuation->BlobTable},
                             TTransaction::Durability::FailSafe);
    revisions.Edit();
    if (makeActive) {
      properties.Edit();
      properties.FieldByName("ActiveRevision").SetAsInteger(Int(revisions, "Revision"));
    }
    if (TEST_RowHeld) TEST_RowHeld();
    const QStringList cuts = TPropertyData::CopyRowToRecord(properties, PropertyRecord(kelvo));
    if (makeActive) properties.Post();
    WriteRevisionColumns(*this, revisions, kelvo, priority, m_settings.clock().date());
    revisions.Post();
    const QString property = db::Text(properties, "Name");
    if (!StoreFile(transaction, kelvo, {propertyID, valuationID, Int(revisions, "Revision"), property, {}}))
      return false;
    TellCuts(property, cuts);
    return true;
  }); });
}

bool TMainData::ReadStoredFile(int valuationDataID, TKelvo& kelvo, TStoredFileScratch* scratch) {
  return LocateID(m_valuation->BlobTable, valuationDataID) && ReadCurrentStoredFile(kelvo, scratch);
}

bool TMainData::ReadCurrentStoredFile(TKelvo& kelvo, TStoredFileScratch* scratch) {
  if (scratch) return scratch->Load(m_valuation->BlobTableData(), kelvo);
  TStoredFileScratch own(*this);
  return own.Load(m_valuation->BlobTableData(), kelvo);
}

TStoredFileScratch::TStoredFileScratch(TMainData& data) : m_data(data) {
  m_fd = memfd_create("kelvo-valuation", MFD_CLOEXEC);
  if (m_fd >= 0) m_path = QStringLiteral("/proc/self/fd/%1").arg(m_fd);
}

TStoredFileScratch::~TStoredFileScratch() {
  if (m_map) ::munmap(m_map, m_mapped);
  if (m_fd >= 0) ::close(m_fd);
}

bool TStoredFileScratch::Load(TField& blob, TKelvo& kelvo) {
  return m_fd >= 0 ? LoadThroughMemory(blob, kelvo) : LoadThroughTempFile(blob, kelvo);
}

bool TStoredFileScratch::LoadThroughMemory(TField& blob, TKelvo& kelvo) {
  const std::unique_ptr<TDataSet::TStream> stream = blob.DataSet().CreateBlobStream(blob, 0);
  const int64_t size = stream->Size();
  // The file takes the stored file's length first: the mapping is written
  // only below it (a page past the end of the file cannot be touched).
  // Files of one length in a row (valuations of as many records) keep it.
  if (size < 0) return false;
  if (size != m_length && !SetLength(size)) return false;
  if (static_cast<uint64_t>(size) > m_mapped) {
    if (m_map) ::munmap(m_map, m_mapped);
    m_map = nullptr;
    m_mapped = 0;
    constexpr size_t kStep = size_t{1} << 16;
    const size_t length = (static_cast<size_t>(size) + kStep - 1) / kStep * kStep;
    void* pages = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
    if (pages == MAP_FAILED) return false;
    m_map = static_cast<unsigned char*>(pages);
    m_mapped = length;
  }
  const int64_t read = size == 0 ? 0 : stream->Read(m_map, size);
  if (read != size && !SetLength(std::max<int64_t>(read, 0))) return false;
  return kelvo.LoadFromFile(m_path);
}

bool TStoredFileScratch::SetLength(int64_t length) {
  m_length = ::ftruncate(m_fd, length) == 0 ? length : -1;
  return m_length == length;
}

bool TStoredFileScratch::LoadThroughTempFile(TField& blob, TKelvo& kelvo) {
  const std::string bytes = blob.AsBytes();
  const qint64 size = static_cast<qint64>(bytes.size());
  TTempFile temp(m_data.MakeTempFileName(m_data.TempFolder()));
  if (temp.Path().isEmpty()) return false;
  QFile file(temp.Path());
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes.data(), size) != size) return false;
  file.close();
  return file.error() == QFileDevice::NoError && kelvo.LoadFromFile(temp.Path());
}

bool TMainData::RevalueRevision(int valuationID) {
  LastStored.reset();
  LastUnanswered.reset();
  return ShowingDatabaseFailure(*this, [&] {
    if (!MayNow(Right::Administer)) return false;
    TzrTable& revisions = m_valuation->Table;
    if (!LocateID(revisions, valuationID)) {
      ShowInformation(QStringLiteral("Unable to locate valuation record."));
      return false;
    }
    TKelvo kelvo;
    if (!ReadStoredFile(Int(revisions, "ValuationDataID"), kelvo)) return false;
    // Messages name the property the user chose in the browser, not the
    // name its stored valuation happens to carry.
    const QString property = OpenByID(LocateProperty, Int(revisions, "PropertyID"))
                                 ? db::Text(LocateProperty, "Name")
                                 : RecordText(kelvo, "Name");
    // The part of a file cut short would give results for a valuation that
    // is not the one stored.
    try {
      kelvo.RequireWhole(QStringLiteral("its stored valuation"));
    } catch (const EValuationDamaged& e) {
      ShowError(QStringLiteral("Property '%1' was not revalued: %2.").arg(property, e.Message()));
      return false;
    }
    if (!Calculate(kelvo, property, "revalued")) return false;
    TTransaction transaction(m_database, {&revisions}, TTransaction::Durability::FailSafe);
    revisions.Edit();
    WriteResults(revisions, kelvo);
    revisions.Post();
    transaction.Commit();
    return true;
  });
}

bool TMainData::DeleteRevision(int valuationID) {
  LastStored.reset();
  LastUnanswered.reset();
  ShowingDatabaseFailure(*this, [&] {
    TzrTable& properties = m_property->Table;
    TzrTable& revisions = m_valuation->Table;
    TzrTable& blobs = m_valuation->BlobTable;
    if (!LocateID(revisions, valuationID)) {
      ShowInformation(QStringLiteral("Unable to locate valuation record."));
      return false;
    }
    const int propertyID = Int(revisions, "PropertyID");
    if (!LocateID(properties, propertyID)) {
      ShowInformation(QStringLiteral("Unable to locate property record."));
      return false;
    }
    if (!MayNow(Right::Delete, 0, db::Text(revisions, "User"), Int(revisions, "Priority")))
      return false;
    const bool active = Int(properties, "ActiveRevision") == Int(revisions, "Revision");
    if (active &&
        Prompt().Question(
            QStringLiteral("This is the active revision.  Are you sure you want to delete?"), false,
            Ask::Destructive) != Answer::Yes)
      return false;

    THourglass busy;
    TTransaction transaction(m_database, {&properties, &revisions, &blobs},
                             TTransaction::Durability::FailSafe);
    if (LocateID(blobs, Int(revisions, "ValuationDataID"))) blobs.Delete();
    revisions.Delete();
    TzrQuery& remaining = m_valuation->Query;
    remaining.Close();
    remaining.SetSQL("SELECT * FROM TValuation WHERE PropertyID = " + std::to_string(propertyID) +
                     " ORDER BY Revision DESC");
    remaining.Open();
    if (remaining.IsEmpty()) {
      properties.Delete();
    } else if (active) {
      properties.Edit();
      properties.FieldByName("ActiveRevision").SetAsInteger(Int(remaining, "Revision"));
      properties.Post();
    }
    remaining.Close();
    transaction.Commit();
    return true;
  });
  return false;
}

bool TMainData::LoadRevision(int valuationID, TKelvo& kelvo) {
  QString what = QStringLiteral("Unable to open the revision");
  return ShowingDatabaseFailure(*this, [&] { return NamingRevision(*this, what, [&] {
    TzrQuery& row = LocateRevision;
    if (!OpenByID(row, valuationID)) {
      // Which row is gone.
      ShowError(OpenByID(LocateValuation, valuationID) ? QStringLiteral("Unable to find property record.")
                                                       : QStringLiteral("Unable to find Valuation record."));
      return false;
    }
    what = QStringLiteral("Unable to open ") + RevisionCaption(db::Text(row, "Name"), Int(row, "Revision"));
    const int dataID = Int(row, "ValuationDataID");
    if (!LocateID(m_valuation->BlobTable, dataID)) {
      ShowError(QStringLiteral("Unable to find Valuation Data record."));
      return false;
    }
    if (!ReadCurrentStoredFile(kelvo)) {
      ShowError(QStringLiteral("Unable to load valuation data"));
      return false;
    }
    SetNameAndNumber(kelvo, db::Text(row, "Name"), db::Text(row, "Number"));
    return true;
  }); });
}
