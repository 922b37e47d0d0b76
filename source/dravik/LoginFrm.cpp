/*
 * Builds a small modal login box in code and checks the name and password typed into it against
 * the TUsersFile it was given. Login runs Button1Click, which lets CheckPassword decide and closes
 * the dialog with accept() on a match, while Exit goes straight to reject(). After a failed check
 * the dialog stays open with the focus on the field to correct, so the user can try again.
 */
#include "LoginFrm.h"

#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "Prompter.h"
#include "UsersFile.h"

TLoginForm::TLoginForm(TUsersFile& users, QWidget* owner) : QDialog(owner), m_users(users) {
  setObjectName(QStringLiteral("LoginForm"));
  setWindowTitle(QStringLiteral("Login"));

  auto* banner = new QLabel(QStringLiteral("Kelvo Tessivar"), this);
  banner->setAlignment(Qt::AlignCenter);
  banner->setStyleSheet(QStringLiteral("background:#1f4e79; color:white; font-size:16pt; font-weight:bold; padding:8px;"));
  auto* picture = new QLabel(this);
  picture->setPixmap(style()->standardIcon(QStyle::SP_DialogApplyButton).pixmap(32, 32));

  User = new QComboBox(this);  // not editable: the user picks a name
  User->setObjectName(QStringLiteral("User"));
  User->addItems(users.Users());
  Password = new QLineEdit(this);
  Password->setObjectName(QStringLiteral("Password"));
  Password->setEchoMode(QLineEdit::Password);
  Button1 = new QPushButton(QStringLiteral("Login"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  // The default button answers Enter, so typing the password and pressing Enter logs in.
  Button1->setDefault(true);
  Button2 = new QPushButton(QStringLiteral("Exit"), this);
  Button2->setObjectName(QStringLiteral("Button2"));

  auto* fields = new QFormLayout;
  fields->addRow(QStringLiteral("User:"), User);
  fields->addRow(QStringLiteral("Password:"), Password);
  auto* middle = new QHBoxLayout;
  middle->addWidget(picture, 0, Qt::AlignTop);
  middle->addLayout(fields, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(Button1);
  buttons->addWidget(Button2);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(banner);
  layout->addLayout(middle);
  layout->addLayout(buttons);

  connect(Button1, &QPushButton::clicked, this, &TLoginForm::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
  setWindowFlags(windowFlags() & ~(Qt::WindowMinMaxButtonsHint | Qt::WindowContextHelpButtonHint));
  // At least 320 pixels wide, and as high as the layout asks: a hint of 250x180 gives 320x180, one
  // of 400x180 stays as it is.
  setFixedSize(sizeHint().expandedTo(QSize(320, 0)));
}

QString TLoginForm::ChosenUser() const { return User->currentText().trimmed(); }

void TLoginForm::Button1Click() {
  const QString name = ChosenUser();
  // The box offers listed names and takes no typing, so an empty name means a users file without
  // users or a blank entry.
  if (name.isEmpty()) {
    Prompt().Message(MsgKind::Information, QString(), QStringLiteral("Please enter a user name."));
    User->setFocus();
    return;
  }
  // Checking (and rewriting) a password hash takes a moment.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const TUsersFile::Check check = m_users.CheckPassword(name, Password->text());
  // Restored before the result is handled, so that the messages below appear with the normal
  // cursor.
  QApplication::restoreOverrideCursor();
  switch (check) {
    case TUsersFile::Check::NoSuchUser:
      Prompt().Message(MsgKind::Information, QString(), QStringLiteral("User does not exist."));
      User->setFocus();
      return;
    case TUsersFile::Check::WrongPassword:
      Prompt().Message(MsgKind::Information, QString(), QStringLiteral("Incorrect password."));
      Password->setFocus();
      // The wrong password stays in its field for correcting.
      return;
    case TUsersFile::Check::Accepted:
      accept();
      return;
  }
}
