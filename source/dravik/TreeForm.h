// TTreeForm: the base of the record editors that the document window opens on
// a tree node (property, tenant, capitalisation type, cost, lease).
//
// The document window drives an editor through six operations: LoadRecord
// before an edit, SaveRecord after OK, LoadFields to fill a copy,
// InitNewRecord for a new record and SetName for the proposed name. A record
// is found by its engine record handle; a handle that is not found gives the
// plain message "Unable to find record". OK first reads what is typed in the
// number and date boxes: an entry refused there (CommitFieldEdits: a number
// that cannot be read or is out of range, a date that does not exist) keeps
// the dialog open with the focus in its box, whether OK was clicked or
// pressed by Enter, as does text the valuation cannot store (TextBoxes.h).

#ifndef DRAVIK_TREEFORM_H
#define DRAVIK_TREEFORM_H

#include <QDialog>

class PDataSet;
class QDialogButtonBox;
class QFormLayout;
class QLineEdit;
class TKelvo;

class TTreeForm : public QDialog {
  Q_OBJECT

 public:
  TTreeForm(TKelvo* valuation, QWidget* owner);

  virtual void LoadFields(PDataSet* table) = 0;
  virtual void SaveFields(PDataSet* table) = 0;
  // GotoRecord(handle); found: LoadFields; else "Unable to find record".
  virtual void LoadRecord(PDataSet* table, void* handle);
  // GotoRecord(handle); found: Edit, SaveFields, Post; else "Unable to find
  // record" and nothing written. Should SaveFields fail, the edit is
  // cancelled so the table is left in browse state.
  virtual void SaveRecord(PDataSet* table, void* handle);
  virtual void SetName(const QString& name) = 0;
  virtual void InitNewRecord() = 0;

  void accept() override;

 protected:
  // The editor's own checks of the record as a whole, run by OK after the
  // boxes are read; false keeps the dialog open (the editor has said why and
  // put the focus where the fault is).
  virtual bool CheckRecord() { return true; }
  // The OK (default) and Cancel buttons, wired to accept and reject.
  QDialogButtonBox* MakeButtons();
  // The "Name" box of a record of the valuation's table `table` (as long as
  // the field), added as the form's "Name:" row.
  static QLineEdit* AddNameRow(QFormLayout* form, const char* table);

  TKelvo* m_kelvo;  // the valuation edited; not owned
};

// Puts `table` back into browse state when it leaves scope in edit or insert
// state (an exception between Edit/Insert and Post), so later operations do
// not fail with "Recordset already in Edit/Insert mode!".
class TTableStateGuard final {
 public:
  explicit TTableStateGuard(PDataSet* table) : m_table(table) {}
  ~TTableStateGuard();
  TTableStateGuard(const TTableStateGuard&) = delete;
  TTableStateGuard& operator=(const TTableStateGuard&) = delete;

 private:
  PDataSet* m_table;
};

#endif  // DRAVIK_TREEFORM_H
