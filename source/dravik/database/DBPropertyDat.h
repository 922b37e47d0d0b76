// TPropertyData: the properties table TProperty, the query behind the
// uniqueness checks of names and numbers, and the copies between a
// property row and the property record of a valuation.

#ifndef DRAVIK_DATABASE_DBPROPERTYDAT_H
#define DRAVIK_DATABASE_DBPROPERTYDAT_H

#include <QString>
#include <QStringList>

#include "DBFields.h"
#include "ZandrelClient.h"

class PDataSet;

class TPropertyData final {
 public:
  explicit TPropertyData(TzrDatabase& database);
  TPropertyData(const TPropertyData&) = delete;
  TPropertyData& operator=(const TPropertyData&) = delete;

  void DefineTable();
  void EnsureTable();

  // The sixteen fields the database row is master of (row -> record), and
  // the fourteen copied back (record -> row; not Name or Number).
  static const QStringList& RowToRecordFields();
  static const QStringList& RecordToRowFields();
  // Puts the valuation's property record (at its first record, browse
  // state) into edit state, sets the sixteen fields from the dataset's
  // current row, and posts it. The record holds fewer characters of some
  // fields than the row (a Number 15, a Sector 31): a longer value is kept
  // cut to the field, and the result names each one, as "the Number
  // "NUM-0123456789-ABCD" is cut to 15 characters ("NUM-0123456789-")",
  // for the caller to tell; empty when every value fits.
  [[nodiscard]] static QStringList CopyRowToRecord(const TDataSet& dataSet, PDataSet& record);
  // The characters the property record of a valuation holds of the row's
  // column `column` (the record's field of that name: Name 63, Number 15,
  // Sector 31); -1 for a column the record has not.
  static int RecordChars(const QString& column);
  // For a value typed to be stored in the row: "<caption> "<text, cut to 40
  // for the message>" is longer than the 15 characters a valuation holds."
  // when the record's field of `column` cannot hold `text` whole; "" when it
  // can. Each save of a revision copies the row into its valuation.
  static QString RecordLengthRefusal(const QString& caption, const QString& column, const QString& text);
  // Sets the fourteen fields of the table's current row (in edit or insert
  // state; the caller posts) from the property record. A text longer than
  // its column is refused (EzrDatabaseError), never cut: check first with
  // RecordToRowRefusal.
  static void CopyRecordToRow(TDataSet& table, PDataSet& record);
  // Why a text cannot be stored whole in the table's text column:
  // "the <column> "<text, cut to 40 for the message>" is longer than <n>
  // characters" (or holds a NUL); "" when it fits.
  static QString ColumnRefusal(const TDataSet& table, const char* column, const QString& text);
  // The first ColumnRefusal of the fourteen fields CopyRecordToRow copies
  // (a valuation's postcode holds 31 characters, the column 16); "" when
  // every one fits.
  static QString RecordToRowRefusal(const TDataSet& table, PDataSet& record);
  // True when a property other than `propertyID` holds `value` in the
  // column ("Name" or "Number"; any other column raises); false at once for
  // the ID 0.
  bool ValueUsedByOther(int propertyID, const QString& column, const QString& value);

  TzrTable Table;
  TDataSource DataSource;
  TzrQuery Query;  // "SELECT * FROM TProperty WHERE <FieldName> = :FieldValue"
  static constexpr const char* kQueryTemplate = "SELECT * FROM TProperty WHERE <FieldName> = :FieldValue";
};

#endif  // DRAVIK_DATABASE_DBPROPERTYDAT_H
