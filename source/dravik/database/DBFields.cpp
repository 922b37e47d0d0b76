/*
 * Converts field values between the engine's form and Qt's, and turns column and index definitions
 * into tables. Date-times share one scale, days since 30 December 1899, which kDayOffset and
 * kMsPerDay tie to the engine's milliseconds. For tables, AddColumn and AddIndex collect
 * definitions in the table component, and EnsureTable or RestructureTable then acts on them, so
 * the definitions must be complete before either is called.
 */
#include "DBFields.h"

#include <cstring>
#include <thread>

#include "Kelvo.h"
#include "ZandrelClient.h"

namespace db {

namespace {
// Day 693594 of the engine's day count is 30 December 1899.
constexpr double kDayOffset = 693594.0;
constexpr double kMsPerDay = 86400000.0;
const QDateTime& Epoch() {
  static const QDateTime epoch(QDate(1899, 12, 30), QTime(0, 0));
  return epoch;
}
}  // namespace

TClock SystemClock() {
  return [] { return QDateTime::currentDateTime(); };
}

std::string ToEngine(const QString& text) { return ToEngineText(text).toStdString(); }

QString FromEngine(const std::string& text) {
  return FromWindows1252(QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size())));
}

QString ErrorText(const EzrDatabaseError& error) {
  return FromEngine(error.ErrorText().empty() ? std::string(error.what()) : error.ErrorText());
}

QString CodePageRefusal(const QString& caption, const QString& text) {
  // The leading :: is needed: inside db the plain name finds this two-argument function and hides
  // the global one.
  return ::CodePageRefusal(caption, text, QStringLiteral("the database"));
}

QString Text(const TField& field) {
  // A single-byte text of up to 255 characters is read into a buffer here
  // and cut at its first NUL, as the field's value cuts it, without the
  // value in between.
  const TFieldType t = field.DataType();
  char buffer[256];
  // A DataSize() of 256 still fits the buffer; anything larger takes the AsString path below.
  if ((t == ftString || t == ftFixedChar || t == ftGuid) && field.DataSize() <= int32_t(sizeof buffer)) {
    if (!field.GetData(buffer)) return QString();
    // strnlen stops at Size(), so a value that fills the field without a NUL is not read past its
    // end.
    return FromWindows1252(QByteArray::fromRawData(buffer, qsizetype(strnlen(buffer, size_t(field.Size())))));
  }
  return field.IsNull() ? QString() : FromEngine(field.AsString());
}

void SetText(TField& field, const QString& text) { field.SetAsString(ToEngine(text)); }

QString Text(const TDataSet& dataSet, const char* name) { return Text(dataSet.FieldByName(name)); }

// An engine value of 693596 * 86400000 gives 2.0, which is 1 January 1900. A null field gives 0,
// the same as midnight on 30 December 1899.
double DateTime(const TField& field) {
  if (field.IsNull()) return 0;
  return field.AsFloat() / kMsPerDay - kDayOffset;
}

// The inverse of DateTime, except for null: 0 days is stored as a real date, not as an empty
// field.
void SetDateTime(TField& field, double days) { field.SetAsFloat((days + kDayOffset) * kMsPerDay); }

double ToDays(const QDateTime& when) {
  // Local wall-clock time, as the user sees it, without a time zone.
  const QDateTime local(when.date(), when.time());
  return static_cast<double>(Epoch().msecsTo(local)) / kMsPerDay;
}

QDateTime FromDays(double days) { return Epoch().addMSecs(static_cast<qint64>(days * kMsPerDay + 0.5)); }

void AddColumn(TzrTable& table, const char* name, Column type, int size) {
  TFieldType t = ftUnknown;
  switch (type) {
    case Column::AutoInc: t = ftAutoInc; break;
    case Column::Integer: t = ftInteger; break;
    case Column::String: t = ftString; break;
    case Column::DateTime: t = ftDateTime; break;
    case Column::Float: t = ftFloat; break;
    case Column::Boolean: t = ftBoolean; break;
    case Column::Blob: t = ftBlob; break;
    case Column::Memo: t = ftMemo; break;
  }
  TFieldDef def;
  def.name = name;
  def.dataType = t;
  def.size = type == Column::String ? size : 0;
  def.required = false;
  table.FieldDefs.Add(def);
}

void Bind(TzrTable& table, TzrDatabase& database, const char* tableName) {
  table.SetName(tableName);
  table.SetDatabase(&database);
  table.SetTableName(tableName);
}

void Bind(TzrQuery& query, TzrDatabase& database, const char* name, const std::string& sql) {
  query.SetName(name);
  query.SetDatabase(&database);
  query.SetSQL(sql);
}

void ClearDefinitions(TzrTable& table) {
  table.FieldDefs.Clear();
  table.IndexDefs.Clear();
}

void EnsureTable(TzrTable& table) {
  if (!table.Exists()) table.CreateTable();
}

void RestructureTable(TzrTable& table) {
  TzrDataDictionary dictionary;
  const std::vector<TFieldDef> fields(table.FieldDefs.begin(), table.FieldDefs.end());
  const std::vector<TIndexDef> indexes(table.IndexDefs.begin(), table.IndexDefs.end());
  zrBuildTableDictionary(table, fields, indexes, 4096, false, dictionary);
  TzrDatabase& database = *table.Database();
  // Every column that the table has now keeps its values.
  TzrDataDictionary old;
  const int32_t code = database.GetDataDictionary(table.TableName(), old);
  if (code != 0) throw EzrDatabaseError(&table, code);
  // Pairs each defined column that the table already has with itself. If the table has ID and Name
  // and the definitions add Number, the map is "ID=ID", "Name=Name", and Number has no source.
  std::vector<std::string> map;
  for (const TFieldDef& f : fields)
    if (old.GetFieldFromName(f.name) >= 0) map.push_back(f.name + "=" + f.name);
  auto task = database.RestructureTable(table.TableName(), dictionary, map);
  if (!task) return;
  TzrTaskStatus status;
  bool completed = false;
  // Blocks the calling thread until the engine reports the task as completed, yielding between
  // polls.
  for (;;) {
    const int32_t code = task->GetStatus(completed, status);
    if (code != 0) throw EzrDatabaseError(&table, code);
    if (completed) break;
    std::this_thread::yield();
  }
  // The code checked in the loop tells whether the status could be read; this one is the result of
  // the restructuring itself and counts only after completion.
  if (status.status != 0) throw EzrDatabaseError(&table, status.status);
}

void AddIndex(TzrTable& table, const char* column) {
  TIndexDef def;
  def.name = column;
  def.fields = column;
  // The comparison is case-sensitive, so a column spelled "Id" would get a plain index.
  def.options = std::string(column) == "ID" ? uint8_t(ixPrimary | ixUnique) : uint8_t(0);
  table.IndexDefs.Add(def);
}

}  // namespace db
