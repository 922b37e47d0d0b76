/*
 * Keeps the users and their groups, and answers questions about passwords, backups and
 * administrator rights. Methods that call Locate on Table or UserGroupTable need them open and
 * move their current row, which callers share; StoredHash, Version1Password and
 * KeepsAnAdministrator run queries of their own and leave those rows alone. Passwords are stored
 * as hashes made by Hasher, whose empty result means failure. HashStoredPasswords converts the
 * entries still held in the Password column.
 */
#include "DBUserDat.h"

#include <cmath>
#include <map>

#include "DBGuards.h"
#include "PasswordHash.h"

TUserData::TUserData(TzrDatabase& database, db::TClock clock) : Hasher(kelvo::HashPassword), m_clock(std::move(clock)) {
  db::Bind(Table, database, "TUser");
  DataSource.SetDataSet(&Table);
  db::Bind(UserGroupTable, database, "TUserGroup");
  UserGroupDataSource.SetDataSet(&UserGroupTable);
  // User is a reserved word in SQL, so the column name has to be quoted.
  db::Bind(Query, database, "Query", "SELECT ID, UserGroupID, \"User\", Name FROM TUser ORDER BY TUser.\"User\"");
  QueryDataSource.SetDataSet(&Query);
  db::Bind(UserGroupQuery, database, "UserGroupQuery", "select * from TUserGroup");
  UserGroupQueryDataSource.SetDataSet(&UserGroupQuery);
  DefineTables();
}

void TUserData::DefineTables() {
  using db::Column;
  db::ClearDefinitions(Table);
  db::AddColumn(Table, "ID", Column::AutoInc);
  db::AddColumn(Table, "UserGroupID", Column::Integer);
  db::AddColumn(Table, "User", Column::String, 16);
  db::AddColumn(Table, "Name", Column::String, 32);
  db::AddColumn(Table, "Password", Column::String, 16);
  db::AddColumn(Table, "BackupReminder", Column::Integer);
  db::AddColumn(Table, "BackupPath", Column::String, 128);
  db::AddColumn(Table, "BackupLastDate", Column::DateTime);
  db::AddColumn(Table, "PasswordHash", Column::String, 128);
  db::AddIndex(Table, "ID");
  db::AddIndex(Table, "User");
  db::AddIndex(Table, "UserGroupID");

  db::ClearDefinitions(UserGroupTable);
  db::AddColumn(UserGroupTable, "ID", Column::AutoInc);
  db::AddColumn(UserGroupTable, "Name", Column::String, 32);
  db::AddColumn(UserGroupTable, "SavePriority", Column::Integer);
  db::AddColumn(UserGroupTable, "DeletePriority", Column::Integer);
  for (const char* c : {"Email", "ImportValuation", "ExportValuation", "Admin"})
    db::AddColumn(UserGroupTable, c, Column::Boolean);
  db::AddIndex(UserGroupTable, "ID");
}

void TUserData::EnsureTables() {
  db::EnsureTable(UserGroupTable);
  db::EnsureTable(Table);
}

// Can be run again on a database that already has both rows: missing ones are added, and the
// group's Admin flag and the user's group are set again. The password hash of an existing ADMIN is
// left as it is.
void TUserData::EnsureAdmin(const QString& newAdminHash) {
  UserGroupTable.Open();
  Table.Open();
  TTransaction t(*Table.Database(), {&UserGroupTable, &Table}, TTransaction::Durability::FailSafe);
  if (!UserGroupTable.Locate("Name", {std::string("Admin")}, 0)) {
    UserGroupTable.Append();
    UserGroupTable.FieldByName("Name").SetAsString("Admin");
    UserGroupTable.FieldByName("SavePriority").SetAsInteger(1);
    UserGroupTable.FieldByName("DeletePriority").SetAsInteger(1);
    UserGroupTable.Post();
  }
  UserGroupTable.Edit();
  UserGroupTable.FieldByName("Admin").SetAsBoolean(true);
  UserGroupTable.Post();
  // The group comes before the user because its automatic ID is known only once the row is posted.
  const int groupID = int(UserGroupTable.FieldByName("ID").AsInteger());
  if (!Table.Locate("User", {std::string("ADMIN")}, 0)) {
    Table.Append();
    Table.FieldByName("User").SetAsString("ADMIN");
    // Without a hash the field stays unset, and AdminNeedsPassword then reports true.
    if (!newAdminHash.isEmpty()) db::SetText(Table.FieldByName("PasswordHash"), newAdminHash);
    Table.Post();
  }
  Table.Edit();
  Table.FieldByName("UserGroupID").SetAsInteger(groupID);
  Table.Post();
  t.Commit();
}

// An unknown user and a user without a hash both give an empty string; `found` tells them apart.
QString TUserData::StoredHash(const QString& userName, bool* found) {
  TzrQuery q;
  db::Bind(q, *Table.Database(), "StoredHash", "SELECT \"User\", PasswordHash FROM TUser");
  q.Open();
  const bool there = q.Locate("User", {db::ToEngine(userName)}, 0);
  const QString hash = there ? db::Text(q, "PasswordHash") : QString();
  q.Close();
  if (found) *found = there;
  return hash;
}

bool TUserData::BackupDue(const QString& userName) {
  if (!Table.Locate("User", {db::ToEngine(userName)}, 0)) return false;
  const int64_t reminder = Table.FieldByName("BackupReminder").AsInteger();
  if (reminder < 1) return false;
  // Counted in whole milliseconds first: day fractions of a stored date do
  // not add up exactly, and exactly seven days must count as seven.
  const double elapsed = db::ToDays(m_clock()) - db::DateTime(Table.FieldByName("BackupLastDate"));
  // With a reminder of 7, an elapsed 6.9999999999 days rounds to 604800000 ms, which divides to 7
  // and is due; 604799999 ms divides to 6 and is not. A last backup dated after the current time
  // gives a negative value and is never due.
  const int64_t ms = std::llround(elapsed * 86400000.0);
  return ms >= 0 && ms / 86400000 >= reminder;
}

int TUserData::GroupIDByName(const QString& name) {
  // 0 stands for no group, the same value DetachGroupUsers stores.
  if (!UserGroupTable.Locate("Name", {db::ToEngine(name)}, 0)) return 0;
  return int(UserGroupTable.FieldByName("ID").AsInteger());
}

void TUserData::DetachGroupUsers(int groupID) {
  Table.First();
  if (Table.IsEmpty()) return;
  // One transaction spans the whole scan, so nothing is committed until every user of the group
  // has been detached.
  TTransaction t(*Table.Database(), {&Table});
  for (Table.First(); !Table.Eof(); Table.Next()) {
    if (Table.FieldByName("UserGroupID").AsInteger() != groupID) continue;
    Table.Edit();
    Table.FieldByName("UserGroupID").SetAsInteger(0);
    Table.Post();
  }
  t.Commit();
}

int TUserData::UserCount() {
  // Closing first makes the query run again, so the count includes users added since it was last
  // opened. It is left closed, and whoever shows its rows must open it again.
  Query.Close();
  Query.Open();
  const int count = int(Query.GetRecordCount());
  Query.Close();
  return count;
}

// Works out the rights as they would be after `change`, without writing anything, so it can be
// asked before the change is made. Example: group 1 is an administrators' group, group 2 is not,
// and the only user is in group 1. Moving that user to group 2 finds a false flag and returns
// false.
bool TUserData::KeepsAnAdministrator(const TRightsChange& change) {
  std::map<int64_t, bool> admin;  // group ID -> its Admin flag after the change
  TzrQuery groups;
  db::Bind(groups, *Table.Database(), "AdminGroups", "SELECT ID, Admin FROM TUserGroup");
  groups.Open();
  for (groups.First(); !groups.Eof(); groups.Next()) {
    const int64_t id = groups.FieldByName("ID").AsInteger();
    // Leaving the deleted group out of the map makes its users count as having no group below.
    if (change.groupDeleted && id == change.groupID) continue;
    admin[id] = change.groupAdmin && id == change.groupID ? *change.groupAdmin
                                                          : groups.FieldByName("Admin").AsBoolean();
  }
  groups.Close();
  TzrQuery users;
  db::Bind(users, *Table.Database(), "AdminUsers", "SELECT ID, \"User\", UserGroupID FROM TUser");
  users.Open();
  bool kept = false;
  for (users.First(); !users.Eof() && !kept; users.Next()) {
    const int64_t id = users.FieldByName("ID").AsInteger();
    if (change.userDeleted && id == change.userID) continue;
    const int64_t group = change.userGroupID && id == change.userID
                              ? *change.userGroupID
                              : users.FieldByName("UserGroupID").AsInteger();
    const auto it = admin.find(group);
    // A user whose group does not exist counts as administrator only when named ADMIN. If the sole
    // administrators' group is deleted, ADMIN in it still counts and its other users do not.
    kept = it != admin.end() ? it->second : db::Text(users, "User") == QLatin1String("ADMIN");
  }
  users.Close();
  return kept;
}

TUserData::PasswordCheck TUserData::CheckPassword(int userID, const QString& password) {
  if (!Table.Locate("ID", {int64_t(userID)}, 0)) return PasswordCheck::NoUser;
  const QString hash = db::Text(Table, "PasswordHash");
  // Tested before verifying, so that a user without a password is reported as such and not as a
  // mismatch.
  if (hash.isEmpty()) return PasswordCheck::NoPassword;
  return kelvo::VerifyPassword(hash, password) ? PasswordCheck::Match : PasswordCheck::Mismatch;
}

bool TUserData::AdminNeedsPassword() {
  // A table that is not open answers false, as does a missing ADMIN user.
  if (!Table.Active() || !Table.Locate("User", {std::string("ADMIN")}, 0)) return false;
  return db::Text(Table, "PasswordHash").isEmpty();
}

QString TUserData::Version1Password(int userID) {
  // Read by its own query: the table component is defined as version 2.
  TzrQuery q;
  db::Bind(q, *Table.Database(), "Version1Passwords", "SELECT ID, Password FROM TUser");
  q.Open();
  // Empty both for a missing user and for one with no such password.
  const QString password = q.Locate("ID", {int64_t(userID)}, 0) ? db::Text(q, "Password") : QString();
  q.Close();
  return password;
}

bool TUserData::SetPassword(int userID, const QString& password) {
  // Hashed before the transaction starts, so a failure returns with nothing touched.
  const QString hash = Hasher(password);
  if (hash.isEmpty()) return false;
  TTransaction t(*Table.Database(), {&Table});
  if (!Table.Locate("ID", {int64_t(userID)}, 0)) return false;
  Table.Edit();
  db::SetText(Table.FieldByName("PasswordHash"), hash);
  // Cleared in the same post that stores the hash, so the old password does not stay beside the
  // new one.
  Table.FieldByName("Password").Clear();
  Table.Post();
  t.Commit();
  return true;
}

// HashStoredPasswords writes to PasswordHash, so a stored table without that column has to be
// restructured first.
void TUserData::RestructureTables() { db::RestructureTable(Table); }

// Needs Table open, and starts no transaction: whether rows converted before a failure are kept is
// up to the caller. Converted rows have an empty Password, so a further run skips them.
bool TUserData::HashStoredPasswords() {
  for (Table.First(); !Table.Eof(); Table.Next()) {
    const QString stored = db::Text(Table, "Password");
    if (stored.isEmpty()) continue;
    const QString hash = Hasher(stored);
    if (hash.isEmpty()) return false;
    Table.Edit();
    db::SetText(Table.FieldByName("PasswordHash"), hash);
    Table.FieldByName("Password").Clear();
    Table.Post();
  }
  return true;
}
