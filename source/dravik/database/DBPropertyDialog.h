// Pieces shared by the small modal dialogs of database mode that collect a
// save's or a new property's choices: the "Priority" list ("Priority 1" to
// "Priority 3"; item index + 1 is the priority, 1 the highest), the OK and
// Cancel row, the fixed dialog border, and TDBPropertyDialog, the base of
// the two dialogs that name a new property ("Save As", "Create New
// Property").
//
// The dialogs know nothing of the main window or the document window: the
// caller shows them through the prompter and reads their controls.

#ifndef DRAVIK_DATABASE_DBPROPERTYDIALOG_H
#define DRAVIK_DATABASE_DBPROPERTYDIALOG_H

#include <QDialog>

class QComboBox;
class QFormLayout;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace dbui {

// A fixed-list "Priority" combo with "Priority 3" selected.
QComboBox* NewPriorityCombo(QWidget* parent);
// Selects the item of a priority 1 to 3; any other value changes nothing.
void SelectPriority(QComboBox* combo, int priority);
// The selected item's priority (index + 1).
int ChosenPriority(const QComboBox* combo);

// Appends the row of "OK" (default, accepts) and "Cancel" (rejects) to the
// dialog's layout.
void AddOkCancel(QDialog* dialog, QVBoxLayout* layout, QPushButton** ok, QPushButton** cancel);

// A dialog border: fixed size, no minimise, maximise or help buttons.
void SetDialogBorder(QDialog* dialog);

}  // namespace dbui

// A dialog naming a new property: "Name:" and "Number:" edits, the
// "Priority" combo, OK and Cancel. A derived dialog may add rows below the
// combo before calling Finish.
class TDBPropertyDialog : public QDialog {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TDBPropertyDialog)

 public:
  // Modal through the prompter; true when closed with OK.
  bool Execute();
  // The priority chosen (1 highest to 3).
  int ChosenPriority() const;
  // OK: a name or number the database cannot hold whole is refused with a
  // message naming the characters, and the dialog stays open.
  void accept() override;

  QLineEdit* Name;
  QLineEdit* Number;
  QComboBox* Priority;
  QPushButton* btnOK;
  QPushButton* btnCancel;

 protected:
  TDBPropertyDialog(QWidget* owner, const QString& objectName, const QString& caption);
  // Lays out the form, then `extra` (may be null), then OK and Cancel.
  void Finish(QWidget* extra);
};

#endif  // DRAVIK_DATABASE_DBPROPERTYDIALOG_H
