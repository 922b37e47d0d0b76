/*
 * Builds the dialog that edits one user and checks the entries before OK may close it. The
 * constructor makes the boxes and fills the group list from the groups query shared through
 * TUserData, which stays open until the destructor closes it. No table is written here: UserName,
 * NewPassword and GroupID hand out the entries in cleaned form. The mode is fixed at construction,
 * and afterwards a null Password or ServerAccount tells the other methods which mode they are in.
 */
#include "DBUserFrm.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "DBDialogButtons.h"
#include "DBFields.h"
#include "DBUserDat.h"
#include "Prompter.h"

namespace {

QLineEdit* PasswordEdit(QWidget* parent, const char* name) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(QLatin1String(name));
  e->setEchoMode(QLineEdit::Password);
  return e;
}

// A name as one word of a POSIX shell's command line: as it is when it holds
// no character the shell treats specially, else in single quotes.
QString ShellWord(const QString& text) {
  // The pattern needs at least one character, so an empty text fails it and comes back as a pair
  // of quotes, still one word.
  static const QRegularExpression plain(QStringLiteral("^[\\p{L}\\p{N}_.,:=+@%/-]+$"));
  if (plain.match(text).hasMatch()) return text;
  QString quoted = text;
  // A POSIX shell has no escape inside single quotes, so each quote in the text closes the
  // quoting, adds an escaped quote and opens it again: O'NEIL becomes 'O'\''NEIL'.
  quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
  return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

}  // namespace

TDBUserForm::TDBUserForm(TUserData& users, bool multiUser, QWidget* parent)
    : QDialog(parent), Password(nullptr), Confirm(nullptr), ServerAccount(nullptr), m_users(users) {
  setObjectName(QStringLiteral("DBUserForm"));
  setWindowTitle(QStringLiteral("User"));
  User = new QLineEdit(this);
  User->setObjectName(QStringLiteral("User"));
  User->setMaxLength(16);  // TUser.User
  User->setMinimumWidth(200);
  Name = new QLineEdit(this);
  Name->setObjectName(QStringLiteral("Name"));
  Name->setMaxLength(32);  // TUser.Name
  // Tab runs in the order of creation: the password boxes, which stand
  // below Name, are made before the boxes below them.
  if (!multiUser) {
    Password = PasswordEdit(this, "Password");
    Confirm = PasswordEdit(this, "Confirm");
  }
  BackupReminder = new QSpinBox(this);
  BackupReminder->setObjectName(QStringLiteral("BackupReminder"));
  BackupReminder->setRange(0, 9999);
  Group = new QComboBox(this);
  Group->setObjectName(QStringLiteral("Group"));

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("User:"), User);
  form->addRow(QStringLiteral("Name:"), Name);
  if (multiUser) {
    ServerAccount = new QLabel(this);
    ServerAccount->setObjectName(QStringLiteral("ServerAccount"));
    ServerAccount->setWordWrap(true);
    ServerAccount->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(ServerAccount);
  } else {
    form->addRow(QStringLiteral("Password:"), Password);
    form->addRow(QStringLiteral("Confirm Password:"), Confirm);
  }
  auto* reminder = new QHBoxLayout;
  reminder->addWidget(BackupReminder);
  reminder->addWidget(new QLabel(QStringLiteral("days"), this));
  reminder->addStretch();
  form->addRow(QStringLiteral("Backup reminder:"), reminder);
  form->addRow(QStringLiteral("Group:"), Group);
  LayOutWithOkCancel(*this, form, &btnOK, &btnCancel);

  // The login name is upper case, whatever is typed.
  connect(User, &QLineEdit::textEdited, this, [this](const QString& text) {
    // setText moves the cursor to the end, so the position is kept and put back; otherwise typing
    // in the middle of a name would jump. setText does not emit textEdited, so this handler does
    // not call itself.
    const int at = User->cursorPosition();
    User->setText(text.toUpper());
    User->setCursorPosition(at);
    ShowServerCommand();
  });
  // textChanged also fires when code fills the box, which textEdited does not, so the note follows
  // a name set by the program too.
  connect(User, &QLineEdit::textChanged, this, [this] { ShowServerCommand(); });

  // FormCreate: the groups to choose from.
  TzrQuery& groups = m_users.UserGroupQuery;
  // Closing first makes Open run the query again, so the list shows the groups as they are now.
  groups.Close();
  groups.Open();
  for (groups.First(); !groups.Eof(); groups.Next())
    Group->addItem(db::Text(groups, "Name"), int(groups.FieldByName("ID").AsInteger()));
  // A combo box selects the first item added to it. Clearing that leaves the dialog without a
  // group until one is chosen, and GroupID() gives 0.
  Group->setCurrentIndex(-1);
  ShowServerCommand();
}

TDBUserForm::~TDBUserForm() {
  // An exception that left a destructor would end the program.
  try {
    m_users.UserGroupQuery.Close();
  } catch (...) {
    // Closing a query of a lost connection; the connection reports it.
  }
}

void TDBUserForm::ShowServerCommand() {
  if (!ServerAccount) return;
  // The note's text can be selected for copying into a shell, so the name is quoted where needed;
  // NAME stands in while the box is empty.
  const QString name = UserName().isEmpty() ? QStringLiteral("NAME") : ShellWord(UserName());
  ServerAccount->setText(
      "In multi-user mode the database server checks the passwords. To give this user an account or a "
      "new password, run on the server (with its configuration file; it takes effect at the next "
      "login):\nzandrel-server --config server.ini user add " +
      name);
}

QString TDBUserForm::UserName() const { return User->text().trimmed().toUpper(); }

// Trimmed just as accept() compares the two boxes, so the password handed out is the one that was
// confirmed.
QString TDBUserForm::NewPassword() const { return Password ? Password->text().trimmed() : QString(); }

int TDBUserForm::GroupID() const { return Group->currentIndex() < 0 ? 0 : Group->currentData().toInt(); }

// An ID that is not in the list gives -1 from findData, which clears the choice.
void TDBUserForm::SetGroupID(int id) { Group->setCurrentIndex(Group->findData(id)); }

void TDBUserForm::accept() {
  if (User->text().trimmed().isEmpty()) {
    Prompt().Message(MsgKind::Information, QString(), QStringLiteral("User must be specified."));
    User->setFocus();
    return;
  }
  for (QLineEdit* edit : {User, Name}) {
    const QString said =
        db::CodePageRefusal(edit == User ? QStringLiteral("User") : QStringLiteral("Name"), edit->text());
    if (said.isEmpty()) continue;
    Prompt().Message(MsgKind::Information, QString(), said);
    edit->setFocus();
    return;
  }
  // Password and Confirm are made together, so testing one for null covers both.
  if (Password && Password->text().trimmed() != Confirm->text().trimmed()) {
    Prompt().Message(MsgKind::Information, QString(), QStringLiteral("Passwords do not match."));
    return;
  }
  QDialog::accept();
}
