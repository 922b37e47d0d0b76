#include "DBMemTable.h"

#include <stdexcept>

#include "DBFields.h"
#include "DBGuards.h"
#include "DBMainDat.h"

TMemTable::TMemTable(std::vector<FieldDef> fields, QObject* parent)
    : QObject(parent), m_fields(std::move(fields)) {
  for (size_t i = 0; i < m_fields.size(); ++i) m_values << QString();
}

QStringList TMemTable::FieldNames() const {
  QStringList names;
  for (const FieldDef& f : m_fields) names << f.name;
  return names;
}

int TMemTable::IndexOf(const QString& field) const {
  for (size_t i = 0; i < m_fields.size(); ++i)
    if (m_fields[i].name == field) return int(i);
  throw std::out_of_range("Field '" + field.toStdString() + "' not found");
}

void TMemTable::SetReadOnly(bool readOnly) {
  if (readOnly == m_readOnly) return;
  m_readOnly = readOnly;
  emit Changed();
}

void TMemTable::Edit() {
  if (m_editing) return;
  if (m_readOnly) throw std::runtime_error("Cannot modify a read-only dataset");
  m_saved = m_values;
  m_editing = true;
  emit Changed();
}

void TMemTable::Post() {
  if (!m_editing) return;
  m_editing = false;
  emit Changed();
}

void TMemTable::Cancel() {
  if (!m_editing) return;
  m_values = m_saved;
  m_editing = false;
  emit Changed();
}

QString TMemTable::Text(const QString& field) const { return m_values[IndexOf(field)]; }

void TMemTable::SetText(const QString& field, const QString& text) {
  const int i = IndexOf(field);
  if (!m_editing) throw std::logic_error("Dataset not in edit or insert mode");
  const QString cut = text.left(m_fields[i].size);
  if (cut == m_values[i]) return;
  m_values[i] = cut;
  emit Changed();
}

// ---------------------------------------------------------------------------
// The connection module's copies between a row and a memory table.

void TMainData::CopyRowToMemData(const TDataSet& query, TMemTable& mem) {
  mem.Edit();
  for (const TMemTable::FieldDef& f : mem.Fields()) {
    const TField& field = query.FieldByName(db::ToEngine(f.name));
    // A memo's value and any other field's text are both its text here.
    mem.SetText(f.name, db::Text(field));
  }
  mem.Post();
}

bool TMainData::CopyMemDataToTable(TzrTable& table, TMemTable& mem,
                                   const std::function<bool()>& check) {
  if (mem.Editing()) mem.Post();
  TTransaction t(m_database, {&table});
  // Inside the transaction, so no other writer slips in between the check
  // and the write.
  if (check && !check()) return false;
  table.Edit();
  try {
    for (const TMemTable::FieldDef& f : mem.Fields())
      if (TField* field = table.FindField(db::ToEngine(f.name)))
        db::SetText(*field, mem.Text(f.name));
    table.Post();
  } catch (...) {
    table.Cancel();
    throw;
  }
  t.Commit();
  return true;
}
