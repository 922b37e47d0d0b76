/*
 * Defines, creates, writes and checks the table that identifies the database. The constructor
 * binds the table and defines its columns, so EnsureTable can follow directly. WriteSignature
 * needs the table to exist and leaves it open, while SignatureMatches closes it again whatever the
 * answer.
 */
#include "DBSystemDat.h"

TSystemData::TSystemData(TzrDatabase& database, db::TClock clock) : m_clock(std::move(clock)) {
  db::Bind(Table, database, "TSystem");
  DataSource.SetDataSet(&Table);
  DefineTable();
}

void TSystemData::DefineTable() {
  // Cleared first so that a repeated call does not add the columns twice.
  db::ClearDefinitions(Table);
  db::AddColumn(Table, "DatabaseName", db::Column::String, 32);
  db::AddColumn(Table, "CreatedDate", db::Column::DateTime);
}

void TSystemData::EnsureTable() { db::EnsureTable(Table); }

void TSystemData::WriteSignature(const QString& name) {
  Table.Open();
  if (Table.IsEmpty()) {
    Table.Append();
    db::SetText(Table.FieldByName("DatabaseName"), name);
    db::SetDateTime(Table.FieldByName("CreatedDate"), db::ToDays(m_clock()));
    Table.Post();
  }
  Table.First();
}

bool TSystemData::SignatureMatches(const QString& name) {
  Table.Open();  // on its first row: no First() to read it again
  const bool match = !Table.IsEmpty() && db::Text(Table, "DatabaseName") == name;
  Table.Close();
  return match;
}
