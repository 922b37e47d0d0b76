// TLoginForm: the file-mode login ("Login"): the user picks a name from the
// users of "users.ini" and types the password; Login checks both and closes
// the dialog with OK only when they are right, Exit closes it with Cancel.

#ifndef DRAVIK_LOGINFRM_H
#define DRAVIK_LOGINFRM_H

#include <QDialog>

class QComboBox;
class QLineEdit;
class QPushButton;
class TUsersFile;

class TLoginForm final : public QDialog {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TLoginForm)

 public:
  // Lists the users of `users` in file order; `users` must outlive the form
  // (a matching scrambled password is rewritten in it as a hash).
  TLoginForm(TUsersFile& users, QWidget* owner = nullptr);

  // The chosen user name, trimmed.
  QString ChosenUser() const;

  QComboBox* User;
  QLineEdit* Password;
  QPushButton* Button1;  // "Login"
  QPushButton* Button2;  // "Exit"

 private:
  void Button1Click();

  TUsersFile& m_users;
};

#endif  // DRAVIK_LOGINFRM_H
