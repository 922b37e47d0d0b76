// TMemRecord: a table in memory holding one record of text fields, the copy
// of a row that a form's edits work on before it is written back (the
// property browser's edit panel). The record is either browsed or edited:
// Edit keeps the values it starts from, Cancel restores them, Post keeps the
// new ones. A read-only table refuses Edit.
//
// UI thread only.

#ifndef DRAVIK_DATABASE_DBMEMTABLE_H
#define DRAVIK_DATABASE_DBMEMTABLE_H

#include <QObject>
#include <QString>
#include <QStringList>
#include <vector>

class TMemRecord final : public QObject {
  Q_OBJECT

 public:
  struct FieldDef {
    QString name;
    int size;  // in characters; longer texts are cut
  };

  explicit TMemRecord(std::vector<FieldDef> fields, QObject* parent = nullptr);

  const std::vector<FieldDef>& Fields() const { return m_fields; }
  QStringList FieldNames() const;

  bool Editing() const { return m_editing; }
  bool ReadOnly() const { return m_readOnly; }
  void SetReadOnly(bool readOnly);

  // Browse -> edit; nothing when editing already. std::runtime_error
  // ("Cannot modify a read-only dataset") when read-only.
  void Edit();
  // Edit -> browse keeping the values; nothing when browsing.
  void Post();
  // Edit -> browse restoring the values Edit started from.
  void Cancel();

  // std::out_of_range for a name that is not a field (exact name).
  QString Text(const QString& field) const;
  // Needs edit state (std::logic_error otherwise).
  void SetText(const QString& field, const QString& text);

 signals:
  // After any change of a value, of the state or of ReadOnly.
  void Changed();

 private:
  int IndexOf(const QString& field) const;

  std::vector<FieldDef> m_fields;
  QStringList m_values;  // one per field
  QStringList m_saved;   // the values when Edit began
  bool m_editing = false;
  bool m_readOnly = false;
};

#endif  // DRAVIK_DATABASE_DBMEMTABLE_H
