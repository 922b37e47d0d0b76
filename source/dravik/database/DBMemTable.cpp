/*
 * Holds one record of text values in memory and copies it from a dataset row and back to a table
 * row. CopyRowToMemData fills the record through its own Edit, SetText and Post, so the size
 * limits apply to loaded values too. CopyMemDataToTable writes the values back inside one
 * transaction, matching fields by name.
 */
#include "DBMemTable.h"

#include <stdexcept>

#include "DBFields.h"
#include "DBGuards.h"
#include "DBMainDat.h"

TMemRecord::TMemRecord(std::vector<FieldDef> fields, QObject* parent)
    : QObject(parent), m_fields(std::move(fields)) {
  // One value per field in the same order, so a position from IndexOf is valid in both lists.
  for (size_t i = 0; i < m_fields.size(); ++i) m_values << QString();
}

QStringList TMemRecord::FieldNames() const {
  QStringList names;
  for (const FieldDef& f : m_fields) names << f.name;
  return names;
}

int TMemRecord::IndexOf(const QString& field) const {
  for (size_t i = 0; i < m_fields.size(); ++i)
    if (m_fields[i].name == field) return int(i);
  throw std::out_of_range("Field '" + field.toStdString() + "' not found");
}

void TMemRecord::SetReadOnly(bool readOnly) {
  if (readOnly == m_readOnly) return;
  m_readOnly = readOnly;
  emit Changed();
}

void TMemRecord::Edit() {
  // A second Edit must not reach the snapshot below, or Cancel would restore half-edited values.
  if (m_editing) return;
  if (m_readOnly) throw std::runtime_error("Cannot modify a read-only dataset");
  m_saved = m_values;
  m_editing = true;
  emit Changed();
}

void TMemRecord::Post() {
  if (!m_editing) return;
  m_editing = false;
  emit Changed();
}

void TMemRecord::Cancel() {
  if (!m_editing) return;
  m_values = m_saved;
  m_editing = false;
  emit Changed();
}

QString TMemRecord::Text(const QString& field) const { return m_values[IndexOf(field)]; }

void TMemRecord::SetText(const QString& field, const QString& text) {
  const int i = IndexOf(field);
  if (!m_editing) throw std::logic_error("Dataset not in edit or insert mode");
  // Cut before comparing: with size 3, setting "abcd" over "abc" changes nothing and emits
  // nothing.
  const QString cut = text.left(m_fields[i].size);
  if (cut == m_values[i]) return;
  m_values[i] = cut;
  emit Changed();
}

// ---------------------------------------------------------------------------
// The connection module's copies between a row and a memory table.

void TMainData::CopyRowToMemData(const TDataSet& query, TMemRecord& mem) {
  mem.Edit();
  for (const TMemRecord::FieldDef& f : mem.Fields()) {
    const TField& field = query.FieldByName(db::ToEngine(f.name));
    // A memo's value and any other field's text are both its text here.
    mem.SetText(f.name, db::Text(field));
  }
  mem.Post();
}

bool TMainData::CopyMemDataToTable(TzrTable& table, TMemRecord& mem,
                                   const std::function<bool()>& check) {
  // Once posted, the edits can no longer be cancelled, even if check then refuses the write.
  if (mem.Editing()) mem.Post();
  TTransaction t(m_database, {&table});
  // Inside the transaction, so no other writer slips in between the check
  // and the write.
  if (check && !check()) return false;
  table.Edit();
  try {
    // Fields without a matching table column are skipped.
    for (const TMemRecord::FieldDef& f : mem.Fields())
      if (TField* field = table.FindField(db::ToEngine(f.name)))
        db::SetText(*field, mem.Text(f.name));
    table.Post();
  } catch (...) {
    // Ends the row's edit before the error goes on to the caller; Commit is not reached.
    table.Cancel();
    throw;
  }
  t.Commit();
  return true;
}
