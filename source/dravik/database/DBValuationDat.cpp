/*
 * Binds the two valuation tables and the revisions query to the database, and defines their
 * columns in code. The constructor only binds and defines; EnsureTables is a separate step that
 * relies on those definitions. The format and label lookups are static and keyed by exact column
 * name, so they work without an open table, and the handler run after Table opens uses the label
 * lookup itself.
 */
#include "DBValuationDat.h"

#include <QHash>

TValuationData::TValuationData(TzrDatabase& database) {
  db::Bind(Table, database, "TValuation");
  DataSource.SetDataSet(&Table);
  db::Bind(BlobTable, database, "TValuationData");
  BlobDataSource.SetDataSet(&BlobTable);
  db::Bind(Query, database, "Query", "SELECT * FROM TValuation");
  // The labels travel with the open table's fields.
  Table.AfterOpen = [](TDataSet& ds) {
    // The handler works on the dataset passed to it and captures nothing, so it holds no pointer
    // to this object. It runs at each opening and covers whichever fields the table then has.
    for (int i = 0; i < ds.FieldCount(); ++i) {
      TField& f = ds.Fields(i);
      const QString label = DisplayLabel(db::FromEngine(f.FieldName()));
      // DisplayLabel returns the column name itself when there is no special label, so equality
      // means there is nothing to set: "Gross" is left alone, "RoundedNet" becomes "Rounded Net".
      if (label != db::FromEngine(f.FieldName())) f.DisplayLabel = db::ToEngine(label);
    }
  };
  DefineTables();
}

void TValuationData::DefineTables() {
  using db::Column;
  // Old definitions are dropped first, so calling this again does not add the columns twice.
  db::ClearDefinitions(Table);
  db::AddColumn(Table, "ID", Column::AutoInc);
  db::AddColumn(Table, "PropertyID", Column::Integer);
  db::AddColumn(Table, "EditingUserID", Column::Integer);
  db::AddColumn(Table, "Revision", Column::Integer);
  db::AddColumn(Table, "File", Column::String, 64);
  db::AddColumn(Table, "ValuationDataID", Column::Integer);
  db::AddColumn(Table, "Description", Column::String, 64);
  db::AddColumn(Table, "User", Column::String, 16);
  db::AddColumn(Table, "ModifiedDate", Column::DateTime);
  db::AddColumn(Table, "ValuationDate", Column::DateTime);
  db::AddColumn(Table, "Priority", Column::Integer);
  db::AddColumn(Table, "Tenure", Column::Integer);
  for (const char* c : {"Gross", "Net", "RoundedNet", "EquivalentYield", "TrueEquivalentYield", "GrossInitialYield",
                        "GrossRevYield", "NetInitialYield", "NetRevYield", "NPV", "IRR", "TotalInitNetIncome",
                        "TotalRevNetIncome", "TotalCurrent", "TotalERV"})
    db::AddColumn(Table, c, Column::Float);
  db::AddColumn(Table, "Notes", Column::Memo);
  db::AddIndex(Table, "ID");
  db::AddIndex(Table, "PropertyID");

  // The file contents have a table of their own, so the query's SELECT * over TValuation does not
  // bring the Data blobs along with the revisions.
  db::ClearDefinitions(BlobTable);
  db::AddColumn(BlobTable, "ID", Column::AutoInc);
  db::AddColumn(BlobTable, "Data", Column::Blob);
  db::AddIndex(BlobTable, "ID");
}

void TValuationData::EnsureTables() {
  db::EnsureTable(Table);
  db::EnsureTable(BlobTable);
}

QString TValuationData::DisplayFormat(const QString& column) {
  // Built once, at the first call. The lookup is case-sensitive, so a key must match the column
  // name given in DefineTables letter for letter.
  static const QHash<QString, QString> kFormats = {
      {"Gross", ",0"},          {"Net", ",0"},           {"RoundedNet", ",0"},         {"NPV", ",0"},
      {"TotalInitNetIncome", ",0"}, {"TotalRevNetIncome", ",0"}, {"TotalCurrent", ",0"}, {"TotalERV", ",0"},
      {"EquivalentYield", "0.000%"}, {"GrossInitialYield", "0.000%"}, {"GrossRevYield", "0.000%"},
      {"NetInitialYield", "0.000%"}, {"NetRevYield", "0.000%"},       {"IRR", "0.000%"}};
  return kFormats.value(column);
}

QString TValuationData::DisplayLabel(const QString& column) {
  static const QHash<QString, QString> kLabels = {{"ValuationDate", "Valuation Date"},
                                                  {"RoundedNet", "Rounded Net"},
                                                  {"EquivalentYield", "Equivalent Yield"},
                                                  {"TrueEquivalentYield", "True Equivalent Yield"},
                                                  {"TotalCurrent", "Total Current"},
                                                  {"TotalERV", "Total ERV"}};
  // The second argument is the fallback: an unlisted column comes back under its own name, never
  // as an empty label.
  return kLabels.value(column, column);
}
