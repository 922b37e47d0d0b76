/*
 * Asks for a user and password and lets a login service decide. The Login action is the one gate:
 * it is enabled only with a user name present, and its button follows it. LoginExecute passes the
 * entry to the service and, for a user without a password, runs the second dialog to have one
 * chosen. The user ID and login name are set only just before the dialog is accepted, so they mean
 * something only after that result.
 */
#include "DBLoginFrm.h"

#include <QAction>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "Prompter.h"

TDBLoginForm::TDBLoginForm(IDBLoginService& service, Mode mode, QWidget* parent)
    : QDialog(parent), m_service(service), m_mode(mode) {
  setObjectName(QStringLiteral("DBLoginForm"));
  setWindowTitle(QStringLiteral("Login"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

  HintLabel = new QLabel(this);
  HintLabel->setObjectName(QStringLiteral("HintLabel"));
  HintLabel->setWordWrap(true);
  HintLabel->setVisible(false);
  User = new QComboBox(this);
  User->setObjectName(QStringLiteral("User"));
  User->setEditable(mode == Mode::TypeUser);
  User->setMinimumWidth(200);
  Password = new QLineEdit(this);
  Password->setObjectName(QStringLiteral("Password"));
  Password->setEchoMode(QLineEdit::Password);

  Login = new QAction(QStringLiteral("&Login"), this);
  Login->setObjectName(QStringLiteral("Login"));
  btnLogin = new QPushButton(Login->text(), this);
  btnLogin->setObjectName(QStringLiteral("btnLogin"));
  btnLogin->setDefault(true);
  btnSkip = new QPushButton(QStringLiteral("&Skip"), this);
  btnSkip->setObjectName(QStringLiteral("btnSkip"));
  btnExit = new QPushButton(QStringLiteral("E&xit"), this);
  btnExit->setObjectName(QStringLiteral("btnExit"));

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("User:"), User);
  form->addRow(QStringLiteral("Password:"), Password);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnLogin);
  buttons->addWidget(btnSkip);
  buttons->addWidget(btnExit);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(HintLabel);
  layout->addLayout(form);
  layout->addLayout(buttons);
  // Keeps the window at the size its contents ask for, so it grows by itself when showEvent makes
  // the hint visible.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  connect(Login, &QAction::triggered, this, &TDBLoginForm::LoginExecute);
  // The click goes through the action, which does nothing while disabled; the next connection
  // copies the action's state to the button.
  connect(btnLogin, &QPushButton::clicked, Login, &QAction::trigger);
  connect(Login, &QAction::changed, this, [this] { btnLogin->setEnabled(Login->isEnabled()); });
  // Skip closes with a result of its own, without asking the service, and leaves the user ID and
  // name untouched.
  connect(btnSkip, &QPushButton::clicked, this, [this] { done(Skip); });
  connect(btnExit, &QPushButton::clicked, this, &QDialog::reject);
  connect(User, &QComboBox::currentTextChanged, this, &TDBLoginForm::LoginUpdate);
  LoginUpdate();
}

// The service is asked for names and hint at the first showing, not in the constructor. The flag
// keeps a later showing from adding the names a second time.
void TDBLoginForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (m_activated) return;
  m_activated = true;
  if (m_mode == Mode::ChooseUser) {
    User->addItems(m_service.UserNames());
    // Filling an empty combo box selects its first entry; clearing that makes the user choose, and
    // Login stays disabled until then.
    User->setCurrentIndex(-1);
  }
  const QString hint = m_service.Hint();
  HintLabel->setText(hint);
  HintLabel->setVisible(!hint.isEmpty());
  LoginUpdate();
  (m_mode == Mode::TypeUser ? static_cast<QWidget*>(User) : Password)->setFocus();
}

void TDBLoginForm::LoginUpdate() { Login->setEnabled(!User->currentText().trimmed().isEmpty()); }

void TDBLoginForm::LoginExecute() {
  if (!Login->isEnabled()) return;
  // The trimmed text is put back into the edit, so a refused password shows as it was checked.
  const QString password = Password->text().trimmed();
  Password->setText(password);
  QString name = User->currentText();
  // A typed " smith " is checked as "SMITH", while a name chosen from the list goes to the service
  // exactly as listed.
  if (m_mode == Mode::TypeUser) name = name.trimmed().toUpper();
  const TDBLoginCheck check = m_service.Check(name, password);
  // A refusal returns and leaves the dialog open for another try; the other two kinds end at the
  // lines below the switch.
  switch (check.kind) {
    case TDBLoginCheck::Kind::Refused:
      Prompt().Message(MsgKind::Error, QString(), check.message);
      if (check.focusPassword) Password->setFocus();
      return;
    case TDBLoginCheck::Kind::NeedsPassword: {
      TDBPasswordForm choose(name, this);
      // Giving up the choice returns to the login dialog with nothing stored.
      if (Prompt().Exec(choose) != QDialog::Accepted) return;
      // An empty text means success. On a failure the login stays open and the user is not logged
      // in.
      const QString failure = m_service.SetFirstPassword(check.userID, choose.ChosenPassword());
      if (!failure.isEmpty()) {
        Prompt().Message(MsgKind::Error, QString(), failure);
        return;
      }
      // The newly chosen password counts as the login; it is not checked a second time.
      break;
    }
    case TDBLoginCheck::Kind::Accepted: break;
  }
  m_userID = check.userID;
  m_loginName = name;
  accept();
}

TDBPasswordForm::TDBPasswordForm(const QString& user, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("DBPasswordForm"));
  setWindowTitle(QStringLiteral("Choose Password"));
  NewPassword = new QLineEdit(this);
  NewPassword->setObjectName(QStringLiteral("NewPassword"));
  NewPassword->setEchoMode(QLineEdit::Password);
  Confirm = new QLineEdit(this);
  Confirm->setObjectName(QStringLiteral("Confirm"));
  Confirm->setEchoMode(QLineEdit::Password);
  btnOK = new QPushButton(QStringLiteral("OK"), this);
  btnOK->setDefault(true);
  btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  auto* form = new QFormLayout;
  form->addRow(new QLabel(user + " has no password yet. Please choose one.", this));
  form->addRow(QStringLiteral("New password:"), NewPassword);
  form->addRow(QStringLiteral("Type it again:"), Confirm);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(buttons);
  connect(btnOK, &QPushButton::clicked, this, &TDBPasswordForm::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Both checks in accept and the login dialog read the password through here, so what is tested is
// what gets stored.
QString TDBPasswordForm::ChosenPassword() const { return NewPassword->text().trimmed(); }

// Replaces QDialog's accept, so the OK button closes the dialog only once both checks pass;
// otherwise the focus goes to the edit to correct.
void TDBPasswordForm::accept() {
  // Passwords are trimmed at the login, so they are trimmed here too.
  if (ChosenPassword().isEmpty()) {
    Prompt().Message(MsgKind::Error, QString(), QStringLiteral("The password must not be empty."));
    NewPassword->setFocus();
    return;
  }
  // The repeat is trimmed like the password, so a stray space at the end of one of them is no
  // mismatch.
  if (ChosenPassword() != Confirm->text().trimmed()) {
    Prompt().Message(MsgKind::Error, QString(), QStringLiteral("The passwords do not match."));
    Confirm->setFocus();
    return;
  }
  QDialog::accept();
}
