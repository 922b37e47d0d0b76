// TUserData: the users table TUser and the user groups table TUserGroup,
// the users query (which carries no passwords) and the groups query, the
// administrator set-up, the backup reminder and the users' passwords.
//
// Passwords (schema version 2): TUser.PasswordHash holds an argon2id hash
// (PasswordHash.h) of the password exactly as chosen; TUser.Password, the
// plain text of version 1, is emptied by the upgrade and never written
// again. A user without a hash has no password yet and must choose one at
// the next login.

#ifndef DRAVIK_DATABASE_DBUSERDAT_H
#define DRAVIK_DATABASE_DBUSERDAT_H

#include <QString>
#include <functional>
#include <optional>

#include "DBFields.h"
#include "ZandrelClient.h"

class TUserData final {
 public:
  TUserData(TzrDatabase& database, db::TClock clock);
  TUserData(const TUserData&) = delete;
  TUserData& operator=(const TUserData&) = delete;

  void DefineTables();
  // TUserGroup, then TUser.
  void EnsureTables();
  // Makes sure the group "Admin" (priorities 1, Admin set) and the user
  // "ADMIN" in it exist, in one fail-safe transaction over both tables, so
  // that neither is ever stored without the other; both stay open. An
  // ADMIN made here gets `newAdminHash` as its password hash (none when
  // empty); an ADMIN already there keeps its own.
  void EnsureAdmin(const QString& newAdminHash = QString());
  // The password hash stored for the user of that exact name; empty when it
  // has none or there is no such user (`found` tells which). Reads through
  // its own query.
  QString StoredHash(const QString& userName, bool* found = nullptr);
  // True when the user exists, has a reminder of at least one day, and at
  // least that many whole days have passed since the last backup. TUser
  // must be open.
  bool BackupDue(const QString& userName);
  // The ID of the group of that exact name; 0 when none. TUserGroup must be
  // open.
  int GroupIDByName(const QString& name);
  // Takes every user of the group out of it (UserGroupID 0), in one
  // transaction. TUser must be open.
  void DetachGroupUsers(int groupID);
  // The number of users (through the users query).
  int UserCount();

  // A change of the Users tab, for KeepsAnAdministrator; the fields not set
  // change nothing.
  struct TRightsChange {
    int groupID = 0;                 // the group edited or deleted
    std::optional<bool> groupAdmin;  // its new Admin flag
    bool groupDeleted = false;       // its users then have no group
    int userID = 0;                  // the user edited or deleted
    std::optional<int> userGroupID;  // its new group
    bool userDeleted = false;
  };
  // Whether some user would still be an administrator after the change: a
  // user of a group with the Admin flag, or ADMIN when its group is gone
  // (as the login gives the rights). Reads through its own queries: no
  // table's cursor moves.
  bool KeepsAnAdministrator(const TRightsChange& change);

  enum class PasswordCheck { Match, Mismatch, NoPassword, NoUser };
  // Checks `password` (as typed, case-sensitive) against the one user's
  // hash. TUser must be open.
  PasswordCheck CheckPassword(int userID, const QString& password);
  // True when the user ADMIN exists without a password, so that its first
  // one is chosen at the login. False while TUser is closed.
  bool AdminNeedsPassword();
  // A version-1 user's stored plain password (TUser of version 1, before
  // its upgrade; empty when none or no such user).
  QString Version1Password(int userID);
  // Stores the hash of a new password for the user, in one transaction;
  // false when hashing failed (nothing is changed then). TUser must be open.
  bool SetPassword(int userID, const QString& password);

  // The upgrade from schema version 1: TUser gains PasswordHash (the
  // tables must be closed; every row is kept).
  void RestructureTables();
  // Hashes every stored plain password into PasswordHash and empties
  // Password; runs inside the caller's transaction over TUser (open). False
  // when a hash could not be made (the caller rolls back).
  bool HashStoredPasswords();

  // The current date and time of the module's clock.
  QDateTime Now() const { return m_clock(); }

  // Makes a password's hash; empty when it failed (tests fail it on purpose).
  // The import of the older database calls it from several threads at once:
  // it must be thread-safe.
  std::function<QString(const QString&)> Hasher;

  TzrTable Table;  // TUser
  TDataSource DataSource;
  TzrTable UserGroupTable;  // TUserGroup
  TDataSource UserGroupDataSource;
  TzrQuery Query;  // the users query, ordered by User
  TDataSource QueryDataSource;
  TzrQuery UserGroupQuery;
  TDataSource UserGroupQueryDataSource;

 private:
  db::TClock m_clock;
};

#endif  // DRAVIK_DATABASE_DBUSERDAT_H
