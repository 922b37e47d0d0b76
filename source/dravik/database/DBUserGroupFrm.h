// TDBUserGroupForm: the "User Group" dialog of the administration dialog:
// a group's name, its save and delete priorities ("Priority 1" to
// "Priority 3", 1 the highest) and its administrator flag. OK refuses an
// empty name ("Name must be specified.") and a priority list without a
// choice (a stored priority out of range, which the list shows), and keeps
// the dialog open.

#ifndef DRAVIK_DATABASE_DBUSERGROUPFRM_H
#define DRAVIK_DATABASE_DBUSERGROUPFRM_H

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

class TDBUserGroupForm final : public QDialog {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TDBUserGroupForm)

 public:
  explicit TDBUserGroupForm(QWidget* parent = nullptr);

  // The chosen priorities, 1 to 3.
  int SavePriorityValue() const;
  int DeletePriorityValue() const;
  // Shows stored priorities: one out of 1 to 3 leaves its list without a
  // choice, saying what is stored, for the user to choose.
  void SetPriorities(int save, int del);
  void accept() override;

  QLineEdit* Name;
  QComboBox* SavePriority;
  QComboBox* DeletePriority;
  QCheckBox* Admin;
  QPushButton* btnOK;
  QPushButton* btnCancel;
};

#endif  // DRAVIK_DATABASE_DBUSERGROUPFRM_H
