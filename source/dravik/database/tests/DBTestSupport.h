// Shared pieces of the database mode tests: a connection module over a
// private configuration folder with a clock the test sets, and helpers that
// make databases in the shapes the tests need.

#ifndef DRAVIK_DATABASE_TESTS_DBTESTSUPPORT_H
#define DRAVIK_DATABASE_TESTS_DBTESTSUPPORT_H

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "../../tests/TestSupport.h"
#include "DBFields.h"
#include "DBGuards.h"
#include "DBLoginFrm.h"
#include "DBLookupDat.h"
#include "DBMainDat.h"
#include "DBPropertyDat.h"
#include "DBSystemDat.h"
#include "DBUserDat.h"
#include "DBValuationDat.h"
#include "DBVersionDat.h"
#include "IniFile.h"

// Readable texts in failure output.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace dbtest {

// A connection module over its own configuration folder ("<tmp>/config/").
class Connection {
 public:
  explicit Connection(const QString& ini = "[Settings]\nMultiUser=0\n") {
    QDir().mkpath(ConfigFolder());
    QDir().mkpath(TempFolder());
    if (!ini.isEmpty()) kelvo::WriteFileAtomically(ConfigFolder() + "database.ini", ini.toUtf8());
    Make();
  }
  void Make() {
    data.reset();
    TMainData::Settings s;
    s.iniFileName = ConfigFolder() + "database.ini";
    s.configFolder = ConfigFolder();
    s.setUserFolder = [this](const QString& f) {
      userFolder = f;
      return QDir().mkpath(f);
    };
    s.clock = [this] { return now; };
    s.tempFolder = TempFolder();
    s.defaultTemplate = [this] { return defaultTemplate; };
    data = std::make_unique<TMainData>(s);
  }
  QString ConfigFolder() const { return m_dir.filePath("config") + "/"; }
  // The connection's private temporary folder.
  QString TempFolder() const { return m_dir.filePath("tmp") + "/"; }

  // Connected to the in-process database with the schema made and the
  // tables open.
  void OpenNew() {
    ASSERT_TRUE(data->Connect());
    data->CreateDatabase();
    ASSERT_TRUE(data->OpenTables());
  }

  QDateTime now{QDate(2026, 3, 10), QTime(12, 0)};
  QString defaultTemplate;  // of new properties; empty: the built-in defaults
  QString userFolder;
  std::unique_ptr<TMainData> data;

 private:
  QTemporaryDir m_dir;
};

// Appends a group; answers its ID. TUserGroup must be open.
inline int AddGroup(TMainData& d, const char* name, int save, int del, bool admin) {
  TzrTable& g = d.UserData().UserGroupTable;
  g.Append();
  g.FieldByName("Name").SetAsString(name);
  g.FieldByName("SavePriority").SetAsInteger(save);
  g.FieldByName("DeletePriority").SetAsInteger(del);
  g.FieldByName("Admin").SetAsBoolean(admin);
  g.Post();
  return int(g.FieldByName("ID").AsInteger());
}

// Appends a user with a password (hashed; none when empty). TUser must be
// open.
inline int AddUser(TMainData& d, const char* user, int groupID, const QString& password) {
  TzrTable& t = d.UserData().Table;
  t.Append();
  t.FieldByName("User").SetAsString(user);
  t.FieldByName("UserGroupID").SetAsInteger(groupID);
  t.Post();
  const int id = int(t.FieldByName("ID").AsInteger());
  if (!password.isEmpty()) {
    EXPECT_TRUE(d.UserData().SetPassword(id, password));
  }
  return id;
}

// Logs in to the in-process database as a user does: chooses the user in
// the login dialog with the keys, types the password, presses Login.
// The rights then come from the user's stored group.
inline bool LogIn(TMainData& d, ScriptedPrompter& prompt, const QString& user,
                  const QString& password) {
  prompt.dialogs.push_back([=](QDialog& dialog) {
    auto& f = dynamic_cast<TDBLoginForm&>(dialog);
    dialog.show();
    f.User->setFocus();
    QTest::keyClick(f.User, Qt::Key_Home);
    for (int i = 0; i < f.User->findText(user); ++i) QTest::keyClick(f.User, Qt::Key_Down);
    QTest::keyClicks(f.Password, password);
    QTest::mouseClick(f.btnLogin, Qt::LeftButton);
    return dialog.result();
  });
  bool skip = false;
  return d.Login(&skip) && !skip && d.UserName == user;
}

// Empties TUser (the ADMIN row of a new schema included).
inline void RemoveUsers(TMainData& d) {
  TzrTable& t = d.UserData().Table;
  t.First();
  while (!t.IsEmpty()) t.Delete();
}

}  // namespace dbtest


namespace dbtest {

// Makes a schema-version-1 database in the connection's data folder: TUser
// without PasswordHash (plain passwords in Password), TLookup.Value of 32
// characters, version row 1, the users given as {name, password, admin}.
struct OldUser {
  const char* name;
  const char* password;
  bool admin;
};
inline void MakeVersion1Database(TMainData& d, std::initializer_list<OldUser> users) {
  ASSERT_TRUE(d.Connect());
  TzrTable& u = d.UserData().Table;
  std::vector<TFieldDef> defs(u.FieldDefs.begin(), u.FieldDefs.end());
  u.FieldDefs.Clear();
  for (const TFieldDef& f : defs)
    if (f.name != "PasswordHash") u.FieldDefs.Add(f);
  TzrTable& l = d.LookupData().Table;
  for (int i = 0; i < l.FieldDefs.Count(); ++i)
    if (l.FieldDefs[i].name == "Value") l.FieldDefs[i].size = 32;
  d.VersionData().CurrentVersion = 1;
  d.CreateDatabase();
  d.VersionData().AddVersionRow();
  const int admins = d.UserData().GroupIDByName("Admin");
  const int others = AddGroup(d, "Valuers", 2, 3, false);
  d.UserData().Table.First();
  while (!u.IsEmpty()) u.Delete();
  for (const OldUser& x : users) {
    u.Append();
    u.FieldByName("User").SetAsString(x.name);
    u.FieldByName("UserGroupID").SetAsInteger(x.admin ? admins : others);
    if (*x.password) u.FieldByName("Password").SetAsString(x.password);
    u.Post();
  }
  d.LookupData().Table.Open();
  d.LookupData().AddLookupValue("Sector", "Retail");
  d.Disconnect();
}

}  // namespace dbtest

#endif  // DRAVIK_DATABASE_TESTS_DBTESTSUPPORT_H
