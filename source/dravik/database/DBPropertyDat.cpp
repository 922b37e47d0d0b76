/*
 * Defines the property table and moves property texts between its rows and the engine's records.
 * Copying to a record reports the texts that are too long for it; copying to a row has a separate
 * check, RecordToRowRefusal, which a caller can run first. Both directions take their columns from
 * one list, less the name and number on the way back. A shared Query looks for another property
 * with the same name or number.
 */
#include "DBPropertyDat.h"

#include <stdexcept>

#include "Kelvo.h"
#include "KelvoDLL.h"
#include "RecordSchema.h"

TPropertyData::TPropertyData(TzrDatabase& database) {
  db::Bind(Table, database, "TProperty");
  DataSource.SetDataSet(&Table);
  db::Bind(Query, database, "Query", kQueryTemplate);
  DefineTable();
}

void TPropertyData::DefineTable() {
  db::ClearDefinitions(Table);
  using db::Column;
  db::AddColumn(Table, "ID", Column::AutoInc);
  db::AddColumn(Table, "PortfolioID", Column::Integer);
  db::AddColumn(Table, "Name", Column::String, 128);
  db::AddColumn(Table, "Number", Column::String, 128);
  db::AddColumn(Table, "Revision", Column::Integer);
  db::AddColumn(Table, "ActiveRevision", Column::Integer);
  for (const char* c : {"Address1", "Address2", "Address3", "Address4"}) db::AddColumn(Table, c, Column::String, 128);
  db::AddColumn(Table, "Postcode", Column::String, 16);
  for (const char* c : {"Portfolio", "Sector", "Region", "Other", "Fund", "ITPNo", "Type", "SubRegion", "SubSector"})
    db::AddColumn(Table, c, Column::String, 128);
  for (const char* c : {"ID", "PortfolioID", "Name", "Number", "Portfolio", "Sector", "Region", "Other", "Fund",
                        "ITPNo", "Type"})
    db::AddIndex(Table, c);
}

void TPropertyData::EnsureTable() { db::EnsureTable(Table); }

const QStringList& TPropertyData::RowToRecordFields() {
  static const QStringList kFields = {"Name",     "Number",   "Address1", "Address2", "Address3", "Address4",
                                      "Postcode", "Portfolio", "Sector",  "Region",   "Fund",     "Other",
                                      "Type",     "ITPNo",    "SubRegion", "SubSector"};
  return kFields;
}

const QStringList& TPropertyData::RecordToRowFields() {
  // Drops the first two entries, Name and Number, so these must stay at the front of the list
  // above. The other 14 columns are copied back.
  static const QStringList kFields = RowToRecordFields().mid(2);
  return kFields;
}

QStringList TPropertyData::CopyRowToRecord(const TDataSet& dataSet, PDataSet& record) {
  QStringList cuts;
  record.Edit();
  for (const QString& name : RowToRecordFields()) {
    const QByteArray n = name.toLatin1();
    PField* f = record.FieldByName(n.constData());
    // A record without this field is passed over, with no entry in cuts.
    if (!f) continue;
    const QString text = db::Text(dataSet, n.constData());
    const int chars = RecordChars(name);
    // A negative limit means no length check. With a limit of 4, "Leeds" is reported as cut to
    // "Leed", while a text of exactly 4 passes. This only words the message: the field is still
    // handed the whole text below.
    if (chars >= 0 && text.size() > chars)
      cuts << QStringLiteral("the %1 \"%2\" is cut to %3 characters (\"%4\")")
                  .arg(name, MessageExcerpt(text))
                  .arg(chars)
                  .arg(MessageExcerpt(text.left(chars)));
    f->SetAsString(ToEngineText(text).constData());
  }
  record.Post();
  return cuts;
}

int TPropertyData::RecordChars(const QString& column) { return RecordTextChars("Property", column.toStdString()); }

QString TPropertyData::RecordLengthRefusal(const QString& caption, const QString& column, const QString& text) {
  const int chars = RecordChars(column);
  return chars < 0 ? QString() : ValuationLengthRefusal(caption, text, chars);
}

// Unlike CopyRowToRecord, this neither starts nor posts an edit, so the caller must do both around
// it.
void TPropertyData::CopyRecordToRow(TDataSet& table, PDataSet& record) {
  for (const QString& name : RecordToRowFields()) {
    const QByteArray n = name.toLatin1();
    if (PField* f = record.FieldByName(n.constData()))
      db::SetText(table.FieldByName(n.constData()), FromEngineText(f->AsString()));
  }
}

QString TPropertyData::ColumnRefusal(const TDataSet& table, const char* column, const QString& text) {
  const QString why = TextRefusal(text, int(table.FieldByName(column).Size()));
  // An empty reason means the text is acceptable, and the empty result passes that on.
  if (why.isEmpty()) return QString();
  return QStringLiteral("the %1 \"%2\" %3").arg(QLatin1String(column), MessageExcerpt(text), why);
}

// Goes through the same fields with the same conversion as CopyRecordToRow but writes nothing, and
// stops at the first refusal.
QString TPropertyData::RecordToRowRefusal(const TDataSet& table, PDataSet& record) {
  for (const QString& name : RecordToRowFields()) {
    const QByteArray n = name.toLatin1();
    if (PField* f = record.FieldByName(n.constData())) {
      const QString why = ColumnRefusal(table, n.constData(), FromEngineText(f->AsString()));
      if (!why.isEmpty()) return why;
    }
  }
  return QString();
}

bool TPropertyData::ValueUsedByOther(int propertyID, const QString& column, const QString& value) {
  // An ID of 0 is answered without running the query.
  if (propertyID == 0) return false;
  // The column goes into the statement's text: only the two known names.
  if (column != QLatin1String("Name") && column != QLatin1String("Number"))
    throw std::invalid_argument("ValueUsedByOther: column " + column.toStdString());
  Query.Close();
  // Each call starts from the template, because the previous one replaced the placeholder with its
  // own column.
  QString sql = QString::fromLatin1(kQueryTemplate);
  sql.replace(QLatin1String("<FieldName>"), column);
  Query.SetSQL(sql.toStdString());
  Query.ParamByName("FieldValue").SetValue(db::ToEngine(value));
  Query.Open();
  bool used = false;
  // The property's own row may match too and doesn't count. For property 7, rows 7 and 12 give
  // true, row 7 alone gives false. The loop ends at the first other ID.
  for (Query.First(); !Query.Eof() && !used; Query.Next())
    used = Query.FieldByName("ID").AsInteger() != propertyID;
  Query.Close();
  return used;
}
