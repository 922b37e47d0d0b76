// Reading and writing the fields of a table's current record by name, in the
// program's types. A field name the table does not have is a programming
// error (std::logic_error naming it).

#ifndef DRAVIK_EDITORS_FIELDIO_H
#define DRAVIK_EDITORS_FIELDIO_H

#include <QDate>
#include <QString>
#include <optional>
#include <stdexcept>
#include <string>

#include "FieldEdits.h"
#include "Kelvo.h"

namespace fieldio {

inline PField* Field(PDataSet* table, const QString& name) {
  PField* f = table->FieldByName(name.toLatin1().constData());
  if (!f) throw std::logic_error("no field " + name.toStdString());
  return f;
}
inline QString Text(PDataSet* t, const QString& n) { return TKelvo::FieldAsString(Field(t, n)); }
inline double Float(PDataSet* t, const QString& n) { return Field(t, n)->AsFloat(); }
inline int Int(PDataSet* t, const QString& n) { return Field(t, n)->AsInteger(); }
inline bool Bool(PDataSet* t, const QString& n) { return Field(t, n)->AsBoolean(); }
// Null for no date (0) and for a value that is not a date.
inline QDate Date(PDataSet* t, const QString& n) {
  return TKelvo::PDateToDateTime(Field(t, n)->AsDate());
}

inline void SetText(PDataSet* t, const QString& n, const QString& v) {
  TKelvo::SetFieldString(Field(t, n), v);
}
inline void SetFloat(PDataSet* t, const QString& n, double v) { Field(t, n)->SetAsFloat(v); }
inline void SetInt(PDataSet* t, const QString& n, int v) { Field(t, n)->SetAsInteger(v); }
inline void SetBool(PDataSet* t, const QString& n, bool v) { Field(t, n)->SetAsBoolean(v); }
// A null date stores 0.
inline void SetDate(PDataSet* t, const QString& n, const QDate& d) {
  Field(t, n);
  TKelvo::SetFieldDate(t, n.toLatin1().constData(), d);
}

// A date box filled from a date field and written back to it: a field of 0
// leaves the box as it is; while the box is not typed over, the field gets
// back the integer it held, also one that is no real date
// (TDateEdit::SetStoredDate).
inline void LoadDateBox(PDataSet* t, const QString& n, TDateEdit* box) {
  const int stored = Field(t, n)->AsInteger();
  if (stored != 0) box->SetStoredDate(stored);
}
inline void SaveDateBox(PDataSet* t, const QString& n, TDateEdit* box) {
  const QDate date = box->Date();  // commits what was typed first
  if (const std::optional<int> kept = box->KeptValue())
    Field(t, n)->SetAsInteger(*kept);
  else
    SetDate(t, n, date);
}

}  // namespace fieldio

#endif  // DRAVIK_EDITORS_FIELDIO_H
