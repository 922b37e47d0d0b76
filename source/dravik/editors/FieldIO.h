// Reading and writing the fields of a table's current record by name, in the
// program's types. A field name the table does not have is a programming
// error (std::logic_error naming it).

#ifndef DRAVIK_EDITORS_FIELDIO_H
#define DRAVIK_EDITORS_FIELDIO_H

#include <QDate>
#include <QString>
#include <stdexcept>
#include <string>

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

}  // namespace fieldio

#endif  // DRAVIK_EDITORS_FIELDIO_H
