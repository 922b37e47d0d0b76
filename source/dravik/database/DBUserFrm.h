// TDBUserForm: the "User" dialog of the administration dialog: login name
// (upper case), full name, password twice, backup reminder in days and the
// user's group (chosen by name from the groups query, kept by ID).
//
// Passwords are stored only as hashes, so the boxes start empty: left empty
// they keep the user's password (a new user without one chooses it at the
// first login). In multi-user mode the database server checks passwords
// against its own accounts: the boxes are replaced by a note naming the
// server command that gives the user an account.
//
// OK refuses an empty name ("User must be specified.") and two different
// passwords ("Passwords do not match."), both compared trimmed, and keeps
// the dialog open.

#ifndef DRAVIK_DATABASE_DBUSERFRM_H
#define DRAVIK_DATABASE_DBUSERFRM_H

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class TUserData;

class TDBUserForm final : public QDialog {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TDBUserForm)

 public:
  // Opens the groups query of `users` (closed again with the dialog).
  TDBUserForm(TUserData& users, bool multiUser, QWidget* parent = nullptr);
  ~TDBUserForm() override;

  // The trimmed, upper-cased login name.
  QString UserName() const;
  // The trimmed password; empty: keep (or none yet).
  QString NewPassword() const;
  // The chosen group's ID; 0 when none.
  int GroupID() const;
  void SetGroupID(int id);
  void accept() override;

  QLineEdit* User;
  QLineEdit* Name;
  QLineEdit* Password;  // null in multi-user mode
  QLineEdit* Confirm;   // null in multi-user mode
  QLabel* ServerAccount;  // multi-user mode only, else null
  QSpinBox* BackupReminder;
  QComboBox* Group;
  QPushButton* btnOK;
  QPushButton* btnCancel;

 private:
  void ShowServerCommand();
  TUserData& m_users;
};

#endif  // DRAVIK_DATABASE_DBUSERFRM_H
