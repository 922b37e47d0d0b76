// TDBLoginForm: the login dialog of database mode ("Login"), and
// TDBPasswordForm, where a user without a password chooses one.
//
// The dialog knows nothing of the database: it asks an IDBLoginService for
// the user names and for each check. In single-user mode the user is chosen
// from the list (filled when the dialog is first shown); in multi-user mode
// the name is typed (the server checks it). A hint from the service (how
// ADMIN's first password is chosen) shows above the fields. Results:
// Accepted (Login), Rejected (Exit or closing), or Skip.

#ifndef DRAVIK_DATABASE_DBLOGINFRM_H
#define DRAVIK_DATABASE_DBLOGINFRM_H

#include <QDialog>
#include <QString>
#include <QStringList>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// What a login attempt came to.
struct TDBLoginCheck {
  enum class Kind { Accepted, Refused, NeedsPassword };
  Kind kind = Kind::Refused;
  QString message;             // shown as an error when refused
  bool focusPassword = false;  // a wrong password: the focus goes to it
  int userID = 0;              // of an accepted user, or of one needing a password
};

class IDBLoginService {
 public:
  virtual ~IDBLoginService() = default;
  // The names to choose from, each once (single-user mode).
  virtual QStringList UserNames() = 0;
  // Checks the name and the trimmed password.
  virtual TDBLoginCheck Check(const QString& user, const QString& password) = 0;
  // Stores the first password the user chose; empty when stored, else the
  // reason it was not.
  virtual QString SetFirstPassword(int userID, const QString& password) = 0;
  // A line shown above the fields when the dialog opens (empty: none).
  virtual QString Hint() { return QString(); }
};

class TDBLoginForm final : public QDialog {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TDBLoginForm)

 public:
  enum class Mode { ChooseUser, TypeUser };
  static constexpr int Skip = 2;  // the dialog's result after "Skip"

  TDBLoginForm(IDBLoginService& service, Mode mode, QWidget* parent = nullptr);

  int UserID() const { return m_userID; }
  // The user name as the check took it (typed names upper-cased).
  QString LoginName() const { return m_loginName; }

  QLabel* HintLabel;  // hidden when the service gives no hint
  QComboBox* User;
  QLineEdit* Password;
  QAction* Login;
  QPushButton* btnLogin;
  QPushButton* btnSkip;
  QPushButton* btnExit;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void LoginUpdate();
  void LoginExecute();
  IDBLoginService& m_service;
  Mode m_mode;
  bool m_activated = false;
  int m_userID = 0;
  QString m_loginName;
};

class TDBPasswordForm final : public QDialog {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TDBPasswordForm)

 public:
  TDBPasswordForm(const QString& user, QWidget* parent = nullptr);
  // The chosen password, trimmed (valid after Accepted).
  QString ChosenPassword() const;
  void accept() override;

  QLineEdit* NewPassword;
  QLineEdit* Confirm;
  QPushButton* btnOK;
  QPushButton* btnCancel;
};

#endif  // DRAVIK_DATABASE_DBLOGINFRM_H
