// TUsersFile: the file-mode users of "users.ini" in the options folder.
//
// One section per user (the section name is the user name) with the keys
//   Password           the password: a salted hash (see PasswordHash.h), or,
//                      as the administration tool wrote it, scrambled: one
//                      group of three decimal digits per character;
//   ValuationFilePath  the user's valuation folder (optional).
//
// A scrambled password is accepted once: the login that matches it rewrites
// the entry as a hash, so existing files keep working and no longer hold a
// recoverable password afterwards. A typed password is trimmed of blanks at
// both ends and lower-cased before it is compared with a scrambled entry,
// hashed or checked against a hash, so its case does not count. So that
// nobody who logged in with an earlier version is locked out, the trimmed
// text as typed is also accepted against a hash (which that version made of
// it) and against a scrambled entry holding capitals; the entry is then
// hashed again from the lower-cased text. A stored entry that is neither a
// well-formed hash nor digit groups never matches.
//
// The file is read once, when the object is made. Not thread-safe.

#ifndef KELVO_USERSFILE_H
#define KELVO_USERSFILE_H

#include <QString>
#include <QStringList>
#include <optional>

#include "IniFile.h"

class TUsersFile final {
 public:
  enum class State {
    Missing,     // no such file: there are no users
    Unreadable,  // the file exists but could not be read
    Read,
  };
  enum class Check { Accepted, NoSuchUser, WrongPassword };

  // The key the administration tool scrambles passwords with.
  static constexpr int kScrambleKey = 587;

  explicit TUsersFile(QString fileName);

  const QString& FileName() const { return m_fileName; }
  State GetState() const { return m_state; }

  // The user names in file order.
  QStringList Users() const;
  // Whether a user of that name exists (names compare ignoring case).
  bool UserExists(const QString& name) const;
  // [name] ValuationFilePath, else `defaultFolder`.
  QString UserFolder(const QString& name, const QString& defaultFolder) const;

  // Checks `typed` (trimmed and lower-cased here) against the user's stored
  // password. A scrambled entry that matches, or a hash that matches only
  // the text as typed, is rewritten as a hash of the lower-cased text in the
  // file; when that write fails the login still succeeds and the next one
  // tries again.
  Check CheckPassword(const QString& name, const QString& typed);

  // Reads scrambled text: each group of (up to) three characters is a decimal
  // number; the low 8 bits of (number - key) are one Windows-1252 character.
  // Null when a group holds anything but digits.
  static std::optional<QString> DescramblePassword(const QString& text, int key);

  // Writes `password` as a hash for `name`; false when the file could not be
  // re-read or written (it is then left as it was).
  bool StorePasswordHash(const QString& name, const QString& password);

 private:
  QString m_fileName;
  State m_state = State::Missing;
  TIniFile m_ini;  // the file as read (empty unless State::Read)
};

#endif  // KELVO_USERSFILE_H
