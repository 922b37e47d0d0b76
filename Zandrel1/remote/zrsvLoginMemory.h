// zrsvLoginMemory: the database server's memory of where each account
// logged in from lately, so that its owner's logins from such an address go
// before guesses from elsewhere (TzrLoginHistory, zrptLoginThrottle.h).
//
// Kept in a state file of its own beside the accounts file, written whole
// through the safe-save module with mode 0600 whenever an address is added
// or its last login is a day older than the one remembered:
//
//   zandrel-server login memory 1
//   <IPv4 address, dotted> <last login, Unix seconds> <account name>
//
// one line per account and address; the name (Windows-1252, as the program
// sends it, folded to lower case) takes the rest of the line. Bounded:
// kAddressesPerAccount addresses per account (the most recent), at most
// kMaxAccounts accounts (those that logged in least recently are forgotten
// first), an address forgotten kForgetAfterSeconds after its last login.
//
// The file is read as hostile input: at most kMaxFileBytes are read, a line
// longer than kMaxLineBytes or one that is not as above is left out, and
// the lines left out are told (file and line number) in the warnings, so
// damage costs only the memory of those lines; the bounds hold whatever the
// file holds.
//
// Thread safety: Knows, KnowsAddress and Remember may run on many threads at
// once; a save runs outside the lock the others take.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "zrptBasePooledTransport.h"

class TzrLoginMemory final : public TzrLoginHistory {
 public:
  static constexpr size_t kAddressesPerAccount = 8;
  static constexpr size_t kMaxAccounts = 4096;
  static constexpr int64_t kForgetAfterSeconds = int64_t(90) * 24 * 3600;
  // A login from a remembered address rewrites the file only once its
  // remembered time is older than this.
  static constexpr int64_t kRefreshAfterSeconds = 24 * 3600;
  static constexpr size_t kMaxLineBytes = 512;
  static constexpr size_t kMaxFileBytes = kMaxAccounts * kAddressesPerAccount * 64;

  // wallSeconds: the clock of the remembered logins, Unix seconds (tests
  // drive it).
  explicit TzrLoginMemory(std::function<int64_t()> wallSeconds = {});

  // The state file beside an accounts file.
  static std::string PathBeside(const std::string& accountsPath);
  // Reads path (a missing file remembers nothing) and saves there from then
  // on. A file that cannot be read fails (its path and the reason in the
  // text), and so does anything but a file in its place: a folder, or a
  // symbolic link (zrOwnFileProblem; a link put there later is replaced by
  // the next save, never written through). Lines left out are added to
  // warnings.
  TzrStatus Load(const std::string& path, std::vector<std::string>& warnings);
  // Told when a save fails (the logins go on; the memory is kept in memory).
  std::function<void(const std::string&)> eventLog;

  bool Knows(const std::string& address, const std::string& account) const override;
  bool KnowsAddress(const std::string& address) const override;
  void Remember(const std::string& address, const std::string& account) override;

  // Accounts remembered, and addresses remembered in all.
  size_t Accounts() const;
  size_t Addresses() const;

 private:
  // account (folded) -> address -> last login (Unix seconds)
  using Logins = std::map<std::string, std::map<std::string, int64_t>>;
  // REQUIRES: m_lock held (for the three below)
  bool Current(int64_t lastLogin, int64_t now) const;
  std::string Render(int64_t now) const;
  // Drops what is too old or beyond the bounds.
  void Bound(int64_t now);

  const std::function<int64_t()> m_wallSeconds;
  mutable std::mutex m_lock;
  Logins m_logins;               // GUARDED_BY(m_lock)
  std::string m_path;            // GUARDED_BY(m_lock); empty: not saved
  uint64_t m_version = 0;        // GUARDED_BY(m_lock); of m_logins
  std::mutex m_saveLock;         // one save at a time, newest text last
  uint64_t m_savedVersion = 0;   // GUARDED_BY(m_saveLock)
};
