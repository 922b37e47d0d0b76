// The administration dialog driven as a user drives it (offscreen, through
// the scripted prompter): the enabling rules with and without a database,
// the database buttons, groups and users with their refusals and
// passwords, multi-user mode falling back to single-user, the settings
// file, the administrator right, the checks with progress, the imports'
// refusals, and pictures of every tab and dialog.

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>

#include "AdminTestSupport.h"
#include "DBDialogSupport.h"
#include "DBAdminFrm.h"
#include "DBUserFrm.h"
#include "DBUserGroupFrm.h"
#include "PasswordHash.h"
#include "../../../../Zandrel1/storage/tests/support/zrHeaderBlocks.h"

namespace {

using admintest::ChooseRow;
using admintest::Rows;
using admintest::ShowTab;

// Drives the administration dialog through clicks, keys and triggered actions, and checks the
// result in three places: the widgets, the tables behind the dialog, and database.ini. Dialogs and
// questions are answered by the scripted prompter, so a test queues its dialog handler or answers
// first and triggers the action afterwards. The prompter also records messages, questions and
// dialog titles, which add up until a test clears them. Form and tests work on the same data
// object, and a lookup in a table moves its current record, so a test locates a row again before
// reading its fields.
class AdminTest : public ::testing::Test {
 protected:
  // Sets the administrator right straight on the data object, without a login, because the
  // dialog's operations are refused without it. Tests about rights take it away again or log in as
  // a user.
  void SetUp() override {
    c.OpenNew();
    c.data->Admin = true;
  }
  // Call this after the test has put the database and the settings file in the state it needs,
  // since LoadSettings reads the file here. The form works on *c.data; as a local of the test it
  // is destroyed before the fixture's connection.
  std::unique_ptr<TDBAdminForm> Form() {
    auto f = std::make_unique<TDBAdminForm>(*c.data);
    f->LoadSettings();
    f->show();
    return f;
  }
  static void Click(QAbstractButton* b) { QTest::mouseClick(b, Qt::LeftButton); }
  // Check boxes and radio buttons: the space key, as on the keyboard.
  static void Press(QAbstractButton* b) {
    // Space toggles a check box, so a caller that wants a particular state compares isChecked()
    // first, as GroupDialog does for Admin.
    b->setFocus();
    QTest::keyClick(b, Qt::Key_Space);
  }
  // Chooses a list entry with the keys.
  static void Choose(QComboBox* combo, int index) {
    // The index counts from 0: Home goes to the first entry and each Down moves one on, so index 2
    // is Home, Down, Down. For 0 or a negative index, such as findText gives for a text not in the
    // list, the loop does not run and the first entry is chosen.
    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_Home);
    for (int i = 0; i < index; ++i) QTest::keyClick(combo, Qt::Key_Down);
  }
  // The next group dialog: typed name, priorities, Admin ticked or not; OK.
  void GroupDialog(const QString& name, int save, int del, bool admin, std::function<void(TDBUserGroupForm&)> check = {}) {
    // The handler runs later, when the triggered action opens its dialog. By then this call has
    // returned, so name, priorities and check are captured by value; references would dangle.
    prompt.dialogs.push_back([=](QDialog& d) {
      auto& g = dynamic_cast<TDBUserGroupForm&>(d);
      d.show();
      // Runs before anything is typed, so that check sees the values the dialog loaded and not
      // those entered below.
      if (check) check(g);
      // The edit dialog locks the name, so callers that edit a group pass an empty name and
      // nothing is typed.
      if (g.Name->isEnabled()) QTest::keyClicks(g.Name, name);
      // Priorities run from 1 to 3 and list entries from 0, so save 2 becomes index 1: Home and
      // one Down.
      Choose(g.SavePriority, save - 1);
      Choose(g.DeletePriority, del - 1);
      if (g.Admin->isChecked() != admin) Press(g.Admin);
      Click(g.btnOK);
      return d.result();
    });
  }
  // The next user dialog: typed fields (empty: left alone), group; OK.
  void UserDialog(const QString& user, const QString& password, const QString& confirm, const QString& group,
                  int reminder = -1, std::function<void(TDBUserForm&)> check = {}) {
    // Captured by value for the same reason as in GroupDialog: the handler outlives this call and
    // runs when the dialog opens.
    prompt.dialogs.push_back([=](QDialog& d) {
      auto& u = dynamic_cast<TDBUserForm&>(d);
      d.show();
      if (check) check(u);
      if (u.User->isEnabled()) QTest::keyClicks(u.User, user);
      // In multi-user mode the dialog has no password boxes and both pointers are null, so they
      // are tested before typing.
      if (u.Password) {
        QTest::keyClicks(u.Password, password);
        QTest::keyClicks(u.Confirm, confirm);
      }
      // The default of -1 leaves the reminder as loaded. Selecting the old number first makes the
      // typed digits replace it: 3 typed over a stored 7 gives 3, not a number made of both
      // digits.
      if (reminder >= 0) {
        u.BackupReminder->selectAll();
        QTest::keyClicks(u.BackupReminder, QString::number(reminder));
      }
      // A locked list is skipped even when a group is given. The ADMIN case relies on this: it
      // asks for "Valuers" and expects the group to stay.
      if (!group.isEmpty() && u.Group->isEnabled()) Choose(u.Group, u.Group->findText(group));
      Click(u.btnOK);
      if (d.isVisible()) Click(u.btnCancel);  // refused: the dialog stayed open
      return d.result();
    });
  }
  // Every operation of the dialog, as a click or a key.
  std::vector<std::pair<const char*, std::function<void()>>> Operations(TDBAdminForm* f) {
    // A disabled button ignores a mouse click, so the buttons that may be disabled in the state
    // tested are enabled first; otherwise the click would not reach the handler and its check of
    // the rights. The lambdas hold the bare form pointer, so the form must outlive the list.
    return {
        {"Disconnect", [=] { Click(f->cmdDisconnect); }},
        {"Delete", [=] { Click(f->cmdDelete); }},
        {"Create", [=] { f->cmdCreate->setEnabled(true), Click(f->cmdCreate); }},
        {"Backup", [=] { Click(f->btnBackup); }},
        {"Restore", [=] { f->btnRestore->setEnabled(true), Click(f->btnRestore); }},
        {"Import database", [=] { f->ImportHalvern->trigger(); }},
        {"Import files", [=] { f->ImportVALFiles->trigger(); }},
        {"Single-User", [=] { Press(f->btnSingleUser); }},
        {"Auto Detect", [=] { f->cmdAutoDetect->setEnabled(true), Click(f->cmdAutoDetect); }},
        {"Group add", [=] { f->GroupAdd->trigger(); }},
        {"Group edit", [=] { f->GroupEdit->trigger(); }},
        {"Group delete", [=] { f->GroupDelete->trigger(); }},
        {"User add", [=] { f->UserAdd->trigger(); }},
        {"User edit", [=] { f->UserEdit->trigger(); }},
        {"User delete", [=] { f->UserDelete->trigger(); }},
        {"Check", [=] { f->CheckRevisions->trigger(); }},
        {"Reset", [=] { f->ResetActiveRevisions->trigger(); }},
    };
  }
  TzrTable& Groups() { return c.data->UserData().UserGroupTable; }
  TzrTable& Users() { return c.data->UserData().Table; }
  // Besides returning the ID, this leaves Users() on the row found, and several tests call it just
  // for that before reading other fields. If the user is missing the expectation fails, but the
  // test goes on with whichever row is current.
  int UserID(const char* name) {
    EXPECT_TRUE(Users().Locate("User", {std::string(name)}, 0)) << name;
    return int(Users().FieldByName("ID").AsInteger());
  }
  QString Ini(const char* key) {
    return TIniFile(c.ConfigFolder() + "database.ini").ReadString("Settings", key, "<none>");
  }

  // Declared before the connection, so it is constructed first and destroyed last, and is in place
  // for as long as the connection lives.
  ScriptedPrompter prompt;
  dbtest::Connection c;
};

// Each state gives the expected flags for a form opened on it. Disconnect is expected to be the
// opposite of Connect, and Restore to go with Create, so neither has a column of its own. With no
// database open, for example, Connect and the list are enabled, while Create, Delete and the users
// tab are not available.
TEST_F(AdminTest, EnablingFollowsTheDatabaseAndTheMode) {
  struct State {
    const char* name;
    std::function<void(TMainData&)> make;
    bool connect, create, del, list, usersTab;
  };
  for (const State& s : {
           State{"no database open", [](TMainData& d) { d.CloseDatabase(); }, true, false, false, true, false},
           State{"database without tables", [](TMainData& d) { d.DropTables(); }, false, true, false, false, false},
           State{"database with tables", [](TMainData&) {}, false, false, true, false, true},
       }) {
    SCOPED_TRACE(s.name);
    c.Make();
    ASSERT_TRUE(c.data->Connect());
    // The tables are created only if they are absent, so the steps hold whatever the state before
    // left behind; the second one drops the tables.
    if (!c.data->DatabaseExists()) c.data->CreateDatabase();
    ASSERT_TRUE(c.data->OpenTables());
    // SetUp gave the right before c.Make() ran, so it is given again for this round, before the
    // form is opened.
    c.data->Admin = true;
    s.make(*c.data);
    auto f = Form();
    EXPECT_EQ(f->cmdConnect->isEnabled(), s.connect);
    EXPECT_EQ(f->cmdDisconnect->isEnabled(), !s.connect);
    EXPECT_EQ(f->cmdCreate->isEnabled(), s.create);
    EXPECT_EQ(f->btnRestore->isEnabled(), s.create);
    EXPECT_EQ(f->cmdDelete->isEnabled(), s.del);
    EXPECT_EQ(f->Databases->isEnabled(), s.list);
    // Page 4 is the Users tab, counted from 0 in the order that the Pictures test lists.
    EXPECT_EQ(f->PageControl1->isTabVisible(4), s.usersTab);
    EXPECT_EQ(f->Databases->count(), 1);
    EXPECT_EQ(f->Databases->item(0)->text(), "KelvoTessivar");
    EXPECT_FALSE(f->ServerName->isEnabled());
    EXPECT_FALSE(f->cmdAutoDetect->isEnabled());
  }
  EXPECT_EQ(prompt.MessageTexts(), QStringList());
}

TEST_F(AdminTest, LoadingMultiUserSettingsDoesNotReconnectAndAnUnappliedNameIsNotSaved) {
  // Written before the form is made, since Form() loads the settings from it. It has no AliasName,
  // so the value checked at the end must come from SaveSettings.
  kelvo::WriteFileAtomically(c.ConfigFolder() + "database.ini",
                             "[Settings]\nMultiUser=1\nServerName=office\nServerFingerprint=ab\n");
  auto f = Form();
  EXPECT_TRUE(f->btnMultiUser->isChecked());
  EXPECT_TRUE(f->ServerName->isEnabled());
  EXPECT_TRUE(f->cmdAutoDetect->isEnabled());
  EXPECT_EQ(f->ServerName->text(), "office");
  EXPECT_FALSE(c.data->MultiUser);  // still the single-user connection
  EXPECT_TRUE(c.data->TablesOpen);
  f->ServerName->selectAll();
  QTest::keyClicks(f->ServerName, "elsewhere");
  f->SaveSettings();
  // The name typed was not applied by connecting, so the stored name stays with the fingerprint
  // that was stored for it. Saving "elsewhere" beside the fingerprint "ab" would pair a server
  // with the fingerprint of another.
  EXPECT_EQ(Ini("ServerName"), "office");
  EXPECT_EQ(Ini("ServerFingerprint"), "ab");
  EXPECT_EQ(Ini("MultiUser"), "1");
  EXPECT_EQ(Ini("AliasName"), "KelvoTessivar");
  EXPECT_TRUE(prompt.messages.empty());
}

TEST_F(AdminTest, MultiUserWithoutAServerFallsBackToSingleUser) {
  auto f = Form();
  int searches = 0;
  // Replaces the search for a server. The empty result means none was found, and the counter shows
  // that one press searches once.
  f->FindServer = [&searches] {
    ++searches;
    return QString();
  };
  ShowTab(*f, "Server");
  Press(f->btnMultiUser);
  EXPECT_EQ(searches, 1);
  ASSERT_EQ(prompt.messages.size(), 1u);
  EXPECT_EQ(prompt.messages[0].kind, MsgKind::Error);
  EXPECT_EQ(prompt.messages[0].text, "Cannot find server - please make sure Zandrel service is running on server.");
  EXPECT_TRUE(f->btnSingleUser->isChecked());
  EXPECT_FALSE(f->ServerName->isEnabled());
  EXPECT_FALSE(c.data->MultiUser);
  // Falling back has to restore the whole chain, server, database and tables, and not just the
  // radio button. The settings file must say 0 as well, or the next start would load multi-user
  // mode again.
  EXPECT_TRUE(c.data->ServerConnected);
  EXPECT_TRUE(c.data->DatabaseOpen);
  EXPECT_TRUE(c.data->TablesOpen);
  EXPECT_EQ(Ini("MultiUser"), "0");
}

TEST_F(AdminTest, DatabaseButtons) {
  // Starts from a server connection with no database open and no tables in it, so that Connect,
  // Create, Delete and Disconnect can be walked through in turn.
  c.data->DropTables();
  c.data->CloseDatabase();
  auto f = Form();
  Click(f->cmdConnect);
  EXPECT_EQ(prompt.MessageTexts(), QStringList({"No database selected."}));
  // List entries are not widgets: the click goes to the viewport, at the middle of the entry's
  // rectangle. Until one is selected, Connect gives the message checked above.
  QTest::mouseClick(f->Databases->viewport(), Qt::LeftButton, {},
                    f->Databases->visualItemRect(f->Databases->item(0)).center());
  Click(f->cmdConnect);
  EXPECT_TRUE(c.data->DatabaseOpen);
  EXPECT_FALSE(c.data->TablesOpen);  // nothing to open yet
  EXPECT_EQ(Ini("AliasName"), "KelvoTessivar");
  EXPECT_TRUE(f->cmdCreate->isEnabled());

  Click(f->cmdCreate);
  // Create makes the tables but does not open them. Delete and the users tab depend on the tables
  // existing, so they are available although TablesOpen is still false.
  EXPECT_TRUE(c.data->DatabaseExists());
  EXPECT_FALSE(c.data->TablesOpen);
  EXPECT_TRUE(f->cmdDelete->isEnabled());
  EXPECT_TRUE(f->PageControl1->isTabVisible(4));

  {
    // Return pressed at each question keeps the database: No is the
    // default, so the first press ends it.
    TReturnAnswers returns;
    Click(f->cmdDelete);
    // One recorded default means one question was shown: Return chose No, and the second question
    // was not reached.
    EXPECT_EQ(returns.defaults, std::vector<QMessageBox::StandardButton>{QMessageBox::No});
  }
  EXPECT_TRUE(c.data->DatabaseExists());
  prompt.answers = {Answer::Yes, Answer::No};
  Click(f->cmdDelete);
  EXPECT_TRUE(c.data->DatabaseExists());
  prompt.answers = {Answer::Yes, Answer::Yes};
  Click(f->cmdDelete);
  EXPECT_FALSE(c.data->DatabaseExists());
  const QString first = "ALL data will be lost!  Are you sure you want to delete the database selected?";
  const QString second = "ALL data will be lost! Absolutely sure?";
  // Two scripted rounds of two questions each: Yes then No keeps the database, Yes then Yes
  // deletes it. The round answered with Return adds nothing to this list.
  EXPECT_EQ(prompt.questions, QStringList({first, second, first, second}));
  EXPECT_FALSE(f->PageControl1->isTabVisible(4));

  Click(f->cmdDisconnect);
  EXPECT_FALSE(c.data->DatabaseOpen);
  EXPECT_TRUE(f->cmdConnect->isEnabled());
}

TEST_F(AdminTest, GroupsKeepAdminAndDeletingOneDetachesItsUsers) {
  // The numbers are the save priority, 2, and the delete priority, 3; the edit dialog below must
  // show them as "Priority 2" and "Priority 3".
  const int valuers = dbtest::AddGroup(*c.data, "Valuers", 2, 3, false);
  dbtest::AddUser(*c.data, "ANN", valuers, "");
  dbtest::AddUser(*c.data, "BOB", valuers, "");
  auto f = Form();
  ShowTab(*f, "Users");
  EXPECT_EQ(Rows(f->Groups), QStringList({"Admin", "Valuers"}));

  // Added trimmed with the priorities chosen; the same name again, and an
  // empty one, are refused.
  GroupDialog("  Surveyors ", 2, 1, true);
  f->GroupAdd->trigger();
  GroupDialog("Surveyors", 3, 3, false);
  f->GroupAdd->trigger();
  // Written out by hand because GroupDialog has no step for a dialog that stays open: here OK is
  // refused, so Cancel must close it. It also checks that a new group starts with priority 3 for
  // both, and that a name of blanks counts as empty.
  prompt.dialogs.push_back([](QDialog& d) {
    auto& g = dynamic_cast<TDBUserGroupForm&>(d);
    d.show();
    EXPECT_EQ(g.SavePriority->currentText(), "Priority 3");
    EXPECT_EQ(g.DeletePriority->currentText(), "Priority 3");
    QTest::keyClicks(g.Name, "   ");
    Click(g.btnOK);
    EXPECT_TRUE(d.isVisible());
    Click(g.btnCancel);
    return d.result();
  });
  f->GroupAdd->trigger();
  EXPECT_EQ(prompt.MessageTexts(), QStringList({"Group already exists.", "Name must be specified."}));
  EXPECT_EQ(Rows(f->Groups), QStringList({"Admin", "Surveyors", "Valuers"}));
  ASSERT_TRUE(Groups().Locate("Name", {std::string("Surveyors")}, 0));
  EXPECT_EQ(Groups().FieldByName("SavePriority").AsInteger(), 2);
  EXPECT_EQ(Groups().FieldByName("DeletePriority").AsInteger(), 1);
  EXPECT_TRUE(Groups().FieldByName("Admin").AsBoolean());

  // Editing keeps the name.
  ChooseRow(f->Groups, "Valuers");
  GroupDialog("", 1, 2, false, [](TDBUserGroupForm& g) {
    EXPECT_FALSE(g.Name->isEnabled());
    EXPECT_EQ(g.Name->text(), "Valuers");
    EXPECT_EQ(g.SavePriority->currentText(), "Priority 2");
    EXPECT_EQ(g.DeletePriority->currentText(), "Priority 3");
  });
  f->GroupEdit->trigger();
  ASSERT_TRUE(Groups().Locate("ID", {int64_t(valuers)}, 0));
  EXPECT_EQ(db::Text(Groups(), "Name"), "Valuers");
  EXPECT_EQ(Groups().FieldByName("SavePriority").AsInteger(), 1);
  EXPECT_EQ(Groups().FieldByName("DeletePriority").AsInteger(), 2);

  // "Admin" stays; No keeps a group; Yes deletes it and its users stay
  // without a group.
  prompt.messages.clear();
  ChooseRow(f->Groups, "Admin");
  // The question comes before the check for the Admin group, so a Yes must be queued even though
  // the deletion is then refused. That is why three questions are recorded below for one group
  // deleted.
  prompt.answers = {Answer::Yes};
  f->GroupDelete->trigger();
  ChooseRow(f->Groups, "Valuers");
  // Two answers for two triggers: the first takes No and keeps the group, the second takes Yes and
  // deletes it.
  prompt.answers = {Answer::No, Answer::Yes};
  f->GroupDelete->trigger();
  EXPECT_EQ(Rows(f->Groups), QStringList({"Admin", "Surveyors", "Valuers"}));
  f->GroupDelete->trigger();
  EXPECT_EQ(prompt.questions, QStringList({"Delete group?", "Delete group?", "Delete group?"}));
  EXPECT_EQ(prompt.MessageTexts(), QStringList({"Admin group must not be deleted."}));
  EXPECT_EQ(Rows(f->Groups), QStringList({"Admin", "Surveyors"}));
  for (const char* user : {"ANN", "BOB"}) {
    // Called to move to the user's row; the returned ID is not needed. A group ID of 0 means that
    // the user has no group.
    UserID(user);
    EXPECT_EQ(Users().FieldByName("UserGroupID").AsInteger(), 0) << user;
  }
  UserID("ADMIN");
  EXPECT_EQ(Users().FieldByName("UserGroupID").AsInteger(), c.data->UserData().GroupIDByName("Admin"));

  // A group "admin" (another case) is an ordinary group.
  GroupDialog("admin", 3, 3, false);
  // Names are compared with their case, so "admin" is accepted beside "Admin", and the protection
  // of the Admin group does not cover it.
  f->GroupAdd->trigger();
  ChooseRow(f->Groups, "admin");
  prompt.answers = {Answer::Yes};
  f->GroupDelete->trigger();
  EXPECT_EQ(Rows(f->Groups), QStringList({"Admin", "Surveyors"}));
}

// Names the database's code page cannot hold are refused in the dialogs,
// with the characters named; the dialog stays open with the focus on the
// edit, and nothing is stored.
TEST_F(AdminTest, NamesOutsideTheCodePageAreRefusedAndNothingIsStored) {
  auto f = Form();
  ShowTab(*f, "Users");
  bool stayed = false;  // open after OK, the focus on the refused edit
  prompt.dialogs.push_back([&](QDialog& d) {
    auto& g = dynamic_cast<TDBUserGroupForm&>(d);
    d.show();
    // QTest::keyClicks passes each character on as Latin-1, which cannot carry the first and last
    // letters of this name, so the helper types it. The message expected below names just those
    // two; the letters between them are accepted.
    dbtest::KeyClicks(g.Name, QString::fromUtf8("\u0141\u00f3d\u017a"));
    Click(g.btnOK);
    // Noted before Cancel, since afterwards the dialog is closed and the focus says nothing about
    // the refusal.
    stayed = d.isVisible() && d.focusWidget() == g.Name;
    Click(g.btnCancel);
    return d.result();
  });
  f->GroupAdd->trigger();
  EXPECT_TRUE(stayed);
  EXPECT_EQ(Rows(f->Groups), QStringList({"Admin"}));

  // The first user is typed with a small letter, U+0142, but reported as the capital U+0141,
  // because the box turns a user name into upper case. The Name box keeps the case, so the second
  // message names the small letters as typed.
  const struct {
    const char* user;
    const char* name;
    const char* message;
  } users[] = {
      {"\u0142ukasz", "Lukasz", "User holds characters the database cannot store: \u0141 (U+0141)."},
      {"LECH", "Wa\u0142\u0119sa", "Name holds characters the database cannot store: \u0142 (U+0142), \u0119 (U+0119)."},
  };
  for (const auto& k : users) {
    stayed = false;
    prompt.dialogs.push_back([&](QDialog& d) {
      auto& u = dynamic_cast<TDBUserForm&>(d);
      d.show();
      dbtest::KeyClicks(u.User, QString::fromUtf8(k.user));
      dbtest::KeyClicks(u.Name, QString::fromUtf8(k.name));
      Click(u.btnOK);
      // The expected message begins with the name of the refused box, and this picks the edit that
      // must hold the focus.
      stayed = d.isVisible() && d.focusWidget() == (QString::fromUtf8(k.message).startsWith("User") ? u.User : u.Name);
      Click(u.btnCancel);
      return d.result();
    });
    f->UserAdd->trigger();
    EXPECT_TRUE(stayed) << k.user;
  }
  EXPECT_EQ(prompt.MessageTexts(),
            QStringList({QString::fromUtf8("Name holds characters the database cannot store: \u0141 (U+0141), \u017a (U+017A)."),
                         QString::fromUtf8(users[0].message), QString::fromUtf8(users[1].message)}));
  EXPECT_EQ(Rows(f->Users), QStringList({"ADMIN"}));
}

TEST_F(AdminTest, UsersStorePasswordHashesAndKeepADMIN) {
  dbtest::AddGroup(*c.data, "Valuers", 2, 3, false);
  auto f = Form();
  ShowTab(*f, "Users");

  // Typed in lower case, stored upper-cased with the hash of the trimmed
  // password; blanks around the confirmation do not matter.
  UserDialog("ann", " Sesame ", "Sesame  ", "Valuers", 7, [](TDBUserForm& u) {
    EXPECT_EQ(u.Password->echoMode(), QLineEdit::Password);
    EXPECT_EQ(u.Group->count(), 2);
  });
  f->UserAdd->trigger();
  ASSERT_TRUE(prompt.messages.empty()) << prompt.MessageTexts().join('|').toStdString();
  EXPECT_EQ(Rows(f->Users), QStringList({"ADMIN", "ANN"}));
  const int ann = UserID("ANN");
  // The plain Password column must stay empty; the password is kept as an Argon2id hash in
  // PasswordHash.
  EXPECT_EQ(db::Text(Users(), "Password"), "");
  EXPECT_TRUE(db::Text(Users(), "PasswordHash").startsWith("$argon2id$"));
  EXPECT_EQ(Users().FieldByName("BackupReminder").AsInteger(), 7);
  EXPECT_EQ(Users().FieldByName("UserGroupID").AsInteger(), c.data->UserData().GroupIDByName("Valuers"));
  EXPECT_EQ(c.data->UserData().CheckPassword(ann, "Sesame"), TUserData::PasswordCheck::Match);

  // Refusals: the same name in another case, no name, two passwords.
  UserDialog("Ann", "", "", "");
  f->UserAdd->trigger();
  UserDialog("  ", "", "", "");
  f->UserAdd->trigger();
  UserDialog("BOB", "one", "two", "");
  f->UserAdd->trigger();
  EXPECT_EQ(prompt.MessageTexts(),
            QStringList({"User already exists.", "User must be specified.", "Passwords do not match."}));
  EXPECT_EQ(Rows(f->Users), QStringList({"ADMIN", "ANN"}));

  // A user added without a password chooses one at the first login.
  prompt.messages.clear();
  UserDialog("bob", "", "", "");
  f->UserAdd->trigger();
  EXPECT_EQ(c.data->UserData().CheckPassword(UserID("BOB"), ""), TUserData::PasswordCheck::NoPassword);

  // Editing: empty boxes keep the password; a typed one replaces it.
  const QString hash = (UserID("ANN"), db::Text(Users(), "PasswordHash"));
  ChooseRow(f->Users, "ANN");
  UserDialog("", "", "", "", 3, [](TDBUserForm& u) {
    EXPECT_FALSE(u.User->isEnabled());
    EXPECT_EQ(u.User->text(), "ANN");
    EXPECT_TRUE(u.Password->text().isEmpty());
    EXPECT_TRUE(u.Confirm->text().isEmpty());
    EXPECT_EQ(u.BackupReminder->value(), 7);
    EXPECT_EQ(u.Group->currentText(), "Valuers");
    EXPECT_TRUE(u.Group->isEnabled());
  });
  f->UserEdit->trigger();
  UserID("ANN");
  EXPECT_EQ(db::Text(Users(), "PasswordHash"), hash);
  EXPECT_EQ(Users().FieldByName("BackupReminder").AsInteger(), 3);
  ChooseRow(f->Users, "ANN");
  UserDialog("", "Open", "Open", "");
  f->UserEdit->trigger();
  EXPECT_EQ(c.data->UserData().CheckPassword(ann, "Open"), TUserData::PasswordCheck::Match);

  // ADMIN keeps its group and cannot be deleted; others can.
  ChooseRow(f->Users, "ADMIN");
  UserDialog("", "", "", "Valuers", -1, [](TDBUserForm& u) { EXPECT_FALSE(u.Group->isEnabled()); });
  f->UserEdit->trigger();
  UserID("ADMIN");
  EXPECT_EQ(Users().FieldByName("UserGroupID").AsInteger(), c.data->UserData().GroupIDByName("Admin"));
  prompt.messages.clear();
  // As with groups, the question comes first: the Yes for ADMIN is used up and then refused, and
  // the second Yes deletes BOB.
  prompt.answers = {Answer::Yes, Answer::Yes};
  f->UserDelete->trigger();
  ChooseRow(f->Users, "BOB");
  f->UserDelete->trigger();
  EXPECT_EQ(prompt.questions, QStringList({"Delete user?", "Delete user?"}));
  EXPECT_EQ(prompt.MessageTexts(), QStringList({"Admin user must not be deleted."}));
  EXPECT_EQ(Rows(f->Users), QStringList({"ADMIN", "ANN"}));
}

// Tab follows the boxes as they stand: a password typed after the name
// lands in Password, the next in Confirm (it went to Backup reminder and
// Group).
TEST_F(AdminTest, TabRunsDownTheUserDialogAsItIsLaidOut) {
  auto f = Form();
  ShowTab(*f, "Users");
  QStringList stops;
  prompt.dialogs.push_back([&](QDialog& d) {
    auto& u = dynamic_cast<TDBUserForm&>(d);
    d.show();
    // The application reports a focus widget only while one of its windows is active, so the
    // dialog is activated and the events processed before the first stop is noted.
    d.activateWindow();
    QCoreApplication::processEvents();
    u.User->setFocus();
    QCoreApplication::processEvents();
    const auto where = [] {
      QWidget* w = QApplication::focusWidget();
      if (!w) return QStringLiteral("(none)");
      if (auto* b = qobject_cast<QPushButton*>(w)) return b->text();
      return w->objectName();
    };
    stops << where();
    // Keys go to whichever widget has the focus, not to a named box, so a wrong tab order would
    // put a text in the wrong place. One stop before the loop, four in it and three after it make
    // the eight expected below.
    for (const char* typed : {"ann", "Ann Smith", "Sesame", "Sesame"}) {
      QTest::keyClicks(QApplication::focusWidget(), typed);
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      stops << where();
    }
    for (int i = 0; i < 3; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      stops << where();
    }
    EXPECT_EQ(u.Password->text(), "Sesame");
    EXPECT_EQ(u.Confirm->text(), "Sesame");
    EXPECT_EQ(u.BackupReminder->value(), 0);
    Click(u.btnOK);
    return d.result();
  });
  f->UserAdd->trigger();
  EXPECT_EQ(stops, QStringList({"User", "Name", "Password", "Confirm", "BackupReminder", "Group", "OK", "Cancel"}));
  EXPECT_TRUE(prompt.messages.empty()) << prompt.MessageTexts().join('|').toStdString();
  EXPECT_EQ(c.data->UserData().CheckPassword(UserID("ANN"), "Sesame"), TUserData::PasswordCheck::Match);
  EXPECT_EQ(db::Text(Users(), "Name"), "Ann Smith");
}

TEST_F(AdminTest, MultiUserModeNamesTheServerAccountInsteadOfAskingForAPassword) {
  // Only the flag is set; the connection stays the one that SetUp opened. It is set before the
  // form is made, so the user dialog is built for multi-user mode.
  c.data->MultiUser = true;
  auto f = Form();
  ShowTab(*f, "Users");
  prompt.dialogs.push_back([](QDialog& d) {
    auto& u = dynamic_cast<TDBUserForm&>(d);
    d.show();
    EXPECT_EQ(u.Password, nullptr);
    EXPECT_EQ(u.Confirm, nullptr);
    // The command shown runs as it stands in a shell on the server: names
    // the shell would split or read otherwise are quoted.
    const struct {
      // A blank calls for single quotes. A quote inside the name closes the quoted text, adds an
      // escaped quote and opens it again, giving 'O'\''HARA' in the shell; the C++ literal doubles
      // the backslash. A name with an accented letter alone needs no quotes. The command is the
      // last line of the label.
      QString typed, command;
    } names[] = {{"ann lee", "zandrel-server --config server.ini user add 'ANN LEE'"},
                 {"o'hara", "zandrel-server --config server.ini user add 'O'\\''HARA'"},
                 {QString::fromUtf8("\xC3\xA9mile"), QString::fromUtf8("zandrel-server --config server.ini user add \xC3\x89MILE")}};
    for (const auto& n : names) {
      dbtest::Type(u.User, n.typed);
      EXPECT_EQ(u.ServerAccount->text().section('\n', -1), n.command) << n.typed.toStdString();
    }
    dbtest::Type(u.User, "carol");
    EXPECT_EQ(u.User->text(), "CAROL");
    EXPECT_EQ(u.ServerAccount->text().section('\n', -1), "zandrel-server --config server.ini user add CAROL");
    EXPECT_TRUE(u.ServerAccount->text().contains("next login"));
    admintest::Screenshot(d, "database_user_multiuser");
    Click(u.btnOK);
    return d.result();
  });
  f->UserAdd->trigger();
  // The new user has a row here but no password in the database: in this mode the password belongs
  // to the server account.
  EXPECT_EQ(c.data->UserData().CheckPassword(UserID("CAROL"), ""), TUserData::PasswordCheck::NoPassword);
}

TEST_F(AdminTest, EveryOperationNeedsAnAdministrator) {
  dbtest::AddGroup(*c.data, "Valuers", 2, 3, false);
  auto f = Form();
  ShowTab(*f, "Users");
  ChooseRow(f->Groups, "Valuers");
  ChooseRow(f->Users, "ADMIN");
  // Taken away after the form is open and rows are chosen, so the actions have something to work
  // on and the missing right is what stops them.
  c.data->Admin = false;
  const auto operations = Operations(f.get());
  // Fails the test if a search starts, which shows that the refusal comes before any work and not
  // after it.
  f->FindServer = [] {
    ADD_FAILURE() << "searched";
    return QString();
  };
  const auto before = admintest::Dump(c.data->Database());
  for (const auto& [name, run] : operations) {
    SCOPED_TRACE(name);
    prompt.messages.clear();
    run();
    EXPECT_EQ(prompt.MessageTexts(), QStringList({"This needs administrator rights."}));
  }
  EXPECT_TRUE(prompt.questions.isEmpty());
  EXPECT_TRUE(prompt.dialogTitles.isEmpty());
  EXPECT_TRUE(c.data->TablesOpen);
  // Comparing whole dumps also catches an operation that gives the message but has already changed
  // something.
  EXPECT_EQ(admintest::Dump(c.data->Database()), before);
}

// The same after the Admin flag was taken from the group of the user
// logged in, while the dialog stays open: each action reads the rights
// stored at that moment. A user deleted meanwhile is logged out and the
// dialog closes.
TEST_F(AdminTest, AdminFlagTakenMeanwhileRefusesEveryOperationAndADeletedUserIsLoggedOut) {
  const int deputies = dbtest::AddGroup(*c.data, "Deputies", 1, 1, true);
  dbtest::AddUser(*c.data, "DEPUTY", deputies, "pw");
  // Here the right comes from a real login and not from the flag set in SetUp. Its dialog accounts
  // for the single "Login" title expected further down.
  ASSERT_TRUE(dbtest::LogIn(*c.data, prompt, "DEPUTY", "pw"));
  auto f = Form();
  ShowTab(*f, "Users");
  ChooseRow(f->Groups, "Deputies");
  ChooseRow(f->Users, "ADMIN");
  f->FindServer = [] {
    ADD_FAILURE() << "searched";
    return QString();
  };
  ASSERT_TRUE(Groups().Locate("ID", {int64_t(deputies)}, 0));
  // Written straight to the table, past the dialog, as a change made from another place would be.
  Groups().Edit();
  Groups().FieldByName("Admin").SetAsBoolean(false);
  Groups().Post();
  const auto before = admintest::Dump(c.data->Database());
  for (const auto& [name, run] : Operations(f.get())) {
    SCOPED_TRACE(name);
    prompt.messages.clear();
    run();
    EXPECT_EQ(prompt.MessageTexts(), QStringList({"This needs administrator rights."}));
  }
  EXPECT_TRUE(prompt.questions.isEmpty());
  EXPECT_EQ(prompt.dialogTitles, QStringList({"Login"}));
  EXPECT_EQ(admintest::Dump(c.data->Database()), before);

  // Given back, then DEPUTY deleted by another administrator.
  Groups().Locate("ID", {int64_t(deputies)}, 0);
  Groups().Edit();
  Groups().FieldByName("Admin").SetAsBoolean(true);
  Groups().Post();
  ASSERT_TRUE(Users().Locate("User", {std::string("DEPUTY")}, 0));
  Users().Delete();
  prompt.messages.clear();
  f->GroupAdd->trigger();
  EXPECT_EQ(prompt.MessageTexts(),
            QStringList({"The user DEPUTY is no longer in the database: it was deleted meanwhile. You are "
                         "logged out of the database; your open valuations are kept. Start the program again "
                         "to log in."}));
  // The missing user is noticed before the group dialog opens, so "Login" stays the only title.
  EXPECT_EQ(prompt.dialogTitles, QStringList({"Login"}));  // no group dialog
  EXPECT_FALSE(f->isVisible());
  EXPECT_FALSE(c.data->DatabaseOpen);
}

// With ADMIN put in a group without the Admin flag, DEPUTY is the last
// administrator: each edit that would take the right from the last one is
// refused, naming why, and stores nothing; so is unticking the Admin
// group's flag. With a second administrator the same edits are stored.
TEST_F(AdminTest, NoEditLeavesTheDatabaseWithoutAnAdministrator) {
  const int deputies = dbtest::AddGroup(*c.data, "Deputies", 1, 1, true);
  const int staff = dbtest::AddGroup(*c.data, "Staff", 3, 3, false);
  dbtest::AddUser(*c.data, "DEPUTY", deputies, "");
  // ADMIN is moved through the table because the user dialog keeps its group locked. Staff has no
  // Admin flag, which leaves DEPUTY as the only administrator.
  UserID("ADMIN");
  Users().Edit();
  Users().FieldByName("UserGroupID").SetAsInteger(staff);
  Users().Post();
  auto f = Form();
  ShowTab(*f, "Users");
  const QString noAdministrator =
      "This change is refused: it would leave no user who is an administrator, and nobody could "
      "open Database "
      "Admin again. Nothing was changed.";
  struct Case {
    const char* what;
    std::function<void()> edit;
    QString refusal;
  };
  // The edits are kept as functions so that two of them can run again at the end, when a second
  // administrator exists. They refer to the form and the fixture by reference and are valid only
  // within this test.
  const Case cases[] = {
      {"the Admin group's flag",
       [&] {
         ChooseRow(f->Groups, "Admin");
         GroupDialog("", 1, 1, false);
         f->GroupEdit->trigger();
       },
       "The Admin group must keep its Admin right."},
      {"the last administrators' group's flag",
       [&] {
         ChooseRow(f->Groups, "Deputies");
         GroupDialog("", 1, 1, false);
         f->GroupEdit->trigger();
       },
       noAdministrator},
      {"the last administrators' group deleted",
       [&] {
         ChooseRow(f->Groups, "Deputies");
         prompt.answers = {Answer::Yes};
         f->GroupDelete->trigger();
       },
       noAdministrator},
      {"the last administrator moved to another group",
       [&] {
         ChooseRow(f->Users, "DEPUTY");
         UserDialog("", "", "", "Staff");
         f->UserEdit->trigger();
       },
       noAdministrator},
      {"the last administrator deleted",
       [&] {
         ChooseRow(f->Users, "DEPUTY");
         prompt.answers = {Answer::Yes};
         f->UserDelete->trigger();
       },
       noAdministrator},
  };
  // Taken after ADMIN was moved, so that change is part of the state which the refused edits must
  // leave alone.
  const auto before = admintest::Dump(c.data->Database());
  for (const Case& x : cases) {
    SCOPED_TRACE(x.what);
    prompt.messages.clear();
    x.edit();
    EXPECT_EQ(prompt.MessageTexts(), QStringList{x.refusal});
    EXPECT_EQ(admintest::Dump(c.data->Database()), before);
  }

  // ADMIN an administrator again: DEPUTY's group loses its flag, then
  // DEPUTY goes.
  UserID("ADMIN");
  Users().Edit();
  Users().FieldByName("UserGroupID").SetAsInteger(c.data->UserData().GroupIDByName("Admin"));
  Users().Post();
  prompt.messages.clear();
  // Index 1 takes the flag from the Deputies group and index 4 deletes DEPUTY. Both were refused
  // above; now ADMIN is an administrator again and neither gives a message.
  cases[1].edit();
  cases[4].edit();
  EXPECT_TRUE(prompt.messages.empty()) << prompt.MessageTexts().join('\n').toStdString();
  ASSERT_TRUE(Groups().Locate("ID", {int64_t(deputies)}, 0));
  EXPECT_FALSE(Groups().FieldByName("Admin").AsBoolean());
  EXPECT_EQ(Rows(f->Users), QStringList({"ADMIN"}));
}

// A group whose stored priorities lie outside 1 to 3 (written by another
// program): its Edit dialog says what is stored, and OK stores nothing
// until both priorities are chosen.
TEST_F(AdminTest, PrioritiesStoredOutOfRangeMustBeChosenBeforeOK) {
  const int odd = dbtest::AddGroup(*c.data, "Odd", 5, 4, false);
  auto f = Form();
  ShowTab(*f, "Users");
  ChooseRow(f->Groups, "Odd");
  const auto before = admintest::Dump(c.data->Database());
  prompt.dialogs.push_back([&](QDialog& d) {
    auto& g = dynamic_cast<TDBUserGroupForm&>(d);
    d.show();
    // Index -1 means no entry is selected, so the list shows its placeholder with the stored
    // number instead of passing off a valid priority as the stored one.
    EXPECT_EQ(g.SavePriority->currentIndex(), -1);
    EXPECT_EQ(g.SavePriority->placeholderText(), "Stored: 5, out of range (choose 1 to 3)");
    EXPECT_EQ(g.DeletePriority->placeholderText(), "Stored: 4, out of range (choose 1 to 3)");
    Click(g.btnOK);
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(d.focusWidget(), g.SavePriority);
    // This is the plain list index, so 1 selects priority 2. The next OK gets past the save
    // priority and is refused for the delete priority, which then has the focus.
    Choose(g.SavePriority, 1);
    Click(g.btnOK);
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(d.focusWidget(), g.DeletePriority);
    Click(g.btnCancel);
    return d.result();
  });
  f->GroupEdit->trigger();
  EXPECT_EQ(prompt.MessageTexts(),
            QStringList({"The stored save priority 5 is out of range: choose one from 1 to 3.",
                         "The stored delete priority 4 is out of range: choose one from 1 to 3."}));
  // The save priority chosen before Cancel must not have been stored.
  EXPECT_EQ(admintest::Dump(c.data->Database()), before);

  GroupDialog("", 2, 3, false);
  f->GroupEdit->trigger();
  ASSERT_TRUE(Groups().Locate("ID", {int64_t(odd)}, 0));
  EXPECT_EQ(Groups().FieldByName("SavePriority").AsInteger(), 2);
  EXPECT_EQ(Groups().FieldByName("DeletePriority").AsInteger(), 3);
}

TEST_F(AdminTest, ChecksReportProgressAndNeedADatabaseWithTables) {
  TzrTable& p = c.data->PropertyData().Table;
  // The properties claim revision 5, but no valuation is stored for them, so the check has to
  // bring Revision down to 0. ActiveRevision 2 is left for the reset action further down.
  for (int i = 0; i < 3; ++i) {
    p.Append();
    p.FieldByName("Name").SetAsString("P" + std::to_string(i));
    p.FieldByName("Revision").SetAsInteger(5);
    p.FieldByName("ActiveRevision").SetAsInteger(2);
    p.Post();
  }
  auto f = Form();
  ShowTab(*f, "Checks");
  f->CheckRevisions->trigger();
  // Progress counts properties: three rows give a maximum of 3, reached at the end.
  EXPECT_EQ(f->CheckProgress->maximum(), 3);
  EXPECT_EQ(f->CheckProgress->value(), 3);
  for (p.First(); !p.Eof(); p.Next()) EXPECT_EQ(p.FieldByName("Revision").AsInteger(), 0);
  EXPECT_TRUE(prompt.messages.empty());

  prompt.answers = {Answer::No};
  f->ResetActiveRevisions->trigger();
  p.First();
  // Still 2 after the check and after No: the check corrects Revision alone, and the reset waits
  // for a Yes.
  EXPECT_EQ(p.FieldByName("ActiveRevision").AsInteger(), 2);
  prompt.answers = {Answer::Yes};
  f->ResetActiveRevisions->trigger();
  for (p.First(); !p.Eof(); p.Next()) EXPECT_EQ(p.FieldByName("ActiveRevision").AsInteger(), 0);
  EXPECT_EQ(prompt.questions, QStringList({"Are you sure?", "Are you sure?"}));
  EXPECT_EQ(prompt.MessageTexts(), QStringList({"Active revisions reset."}));

  prompt.messages.clear();
  // The order gives each action another state: tables dropped but the database open, then the
  // database closed. The two messages tell these states apart.
  c.data->DropTables();
  f->CheckRevisions->trigger();
  c.data->CloseDatabase();
  f->ResetActiveRevisions->trigger();
  EXPECT_EQ(prompt.MessageTexts(), QStringList({"Database does not exist.", "No database is connected."}));
}

// A table file cut short (a copy that ran out of room) found by the Checks
// tab: both actions name the table and the engine's reason -- the file, its
// size and the size its header gives -- and change nothing; put back whole,
// the check runs.
TEST_F(AdminTest, ChecksFindATableFileCutShortAndChangeNothing) {
  TzrTable& p = c.data->PropertyData().Table;
  p.Append();
  p.FieldByName("Name").SetAsString("P");
  p.FieldByName("Revision").SetAsInteger(5);
  p.Post();
  // Closed, so that the engine reads the file again at the next open (as
  // after connecting to a database whose tables did not open).
  c.data->CloseTables();
  c.data->Session().CloseInactiveTables();
  // The expected message quotes the path, so it is resolved to its canonical form. An empty result
  // would mean that the file is not there.
  const QString file = QFileInfo(c.ConfigFolder() + "data/TValuationData.zr1").canonicalFilePath();
  ASSERT_FALSE(file.isEmpty());
  const zrHeaderSize header = zrReadHeaderSize(file.toStdString());
  ASSERT_EQ(header.blockSize, 4096u);
  const uint32_t blocks = header.blocks;
  // With two blocks or more, cutting the file to 4096 bytes keeps the first block, whose header
  // still counts them all, and loses the rest. With a single block nothing would be missing.
  ASSERT_GE(blocks, 2u);
  QFile io(file);
  ASSERT_TRUE(io.open(QIODevice::ReadWrite));
  const QByteArray whole = io.readAll();
  ASSERT_TRUE(io.resize(4096));
  io.close();
  const QString told = "The table TValuationData cannot be opened: Corrupt file - other than header. [" + file +
                       ": the file holds 4096 bytes, but its header counts " + QString::number(blocks) +
                       " blocks of 4096 bytes (" + QString::number(qulonglong(blocks) * 4096) +
                       " bytes): the file was cut short and part of the table is missing; restore it from a "
                       "backup]\nThe database is damaged: restore it from a backup (Backup/Restore). Nothing was "
                       "checked.";
  auto f = Form();
  ShowTab(*f, "Checks");
  f->CheckRevisions->trigger();
  f->ResetActiveRevisions->trigger();
  // The same text twice: the reset reports the damage as the check does, and before asking its
  // question, since no question is recorded.
  EXPECT_EQ(prompt.MessageTexts(), QStringList({told, told}));
  EXPECT_TRUE(prompt.questions.isEmpty());

  // WriteOnly empties the file before the saved bytes go back, so it ends up exactly as it was
  // before the cut.
  ASSERT_TRUE(io.open(QIODevice::WriteOnly));
  ASSERT_EQ(io.write(whole), whole.size());
  io.close();
  prompt.messages.clear();
  f->CheckRevisions->trigger();
  EXPECT_TRUE(prompt.messages.empty());
  ASSERT_TRUE(c.data->OpenTables());
  p.First();
  EXPECT_EQ(p.FieldByName("Revision").AsInteger(), 0);  // checked: no revision stored
}

TEST_F(AdminTest, ImportsFillOnlyAnEmptyDatabaseAndBackupNeedsTables) {
  auto f = Form();
  QStringList ran;
  // The hooks stand in for the real imports and note which was started, so the test sees whether a
  // button got past its checks.
  f->ImportDatabase = [&ran](QWidget*) { ran << "database"; };
  f->ImportValFiles = [&ran](QWidget*) { ran << "files"; };
  ShowTab(*f, "Import");
  Click(f->btnImportHalvern);
  Click(f->btnImportVALFiles);
  EXPECT_EQ(prompt.MessageTexts(), QStringList({"Database already exists.", "Database already exists."}));
  c.data->DropTables();
  Click(f->btnImportHalvern);
  Click(f->btnImportVALFiles);
  EXPECT_EQ(ran, QStringList({"database", "files"}));
  prompt.messages.clear();
  Click(f->btnBackup);
  c.data->CloseDatabase();
  Click(f->btnImportVALFiles);
  Click(f->btnBackup);
  // The first message is from Backup with the tables dropped, the other two from Import and Backup
  // with the database closed.
  EXPECT_EQ(prompt.MessageTexts(),
            QStringList({"Database does not exist.", "No database is connected.", "No database is connected."}));
  // The import clicked after closing must not have started: the count is still the two from
  // before.
  EXPECT_EQ(ran.size(), 2);
}

TEST_F(AdminTest, Pictures) {
  dbtest::AddUser(*c.data, "ANN", dbtest::AddGroup(*c.data, "Valuers", 2, 3, false), "");
  auto f = Form();
  // Matched to the tabs by position, so a tab added or moved needs the same change here; an extra
  // tab would read past the end of the list.
  const char* names[] = {"databases", "backup", "import", "server", "users", "checks"};
  for (int i = 0; i < f->PageControl1->count(); ++i) {
    ShowTab(*f, f->PageControl1->tabText(i));
    admintest::Screenshot(*f, QStringLiteral("database_admin_") + names[i]);
  }
  ChooseRow(f->Groups, "Valuers");
  prompt.dialogs.push_back([](QDialog& d) {
    admintest::Screenshot(d, "database_user_group");
    // Leaves without OK, so taking the picture stores nothing.
    return QDialog::Rejected;
  });
  f->GroupEdit->trigger();
  ChooseRow(f->Users, "ANN");
  prompt.dialogs.push_back([](QDialog& d) {
    admintest::Screenshot(d, "database_user");
    return QDialog::Rejected;
  });
  f->UserEdit->trigger();
  EXPECT_EQ(prompt.dialogTitles, QStringList({"User Group", "User"}));
}

}  // namespace
