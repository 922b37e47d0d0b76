// zrsvServerAccounts: the database server's user accounts, its login check
// and the small host interface through which the server program's command
// handler opens and closes engine sessions.
//
// Accounts file: one account per line, "name:hash", where hash is a
// libsodium argon2id string (salt and parameters inside). Names are matched
// without regard to case (Windows-1252 letters): the program sends its
// users' names in capitals, so "valuer" is the account of VALUER. A name
// means the account of exactly that name, else the one account whose name
// differs from it only in case; two such accounts (only a file written
// before names were matched so can hold them) are reached by their exact
// names only. Saved whole
// through the safe-save module with mode 0600, so a failure or a crash
// leaves the old file or the new one. Passwords are never stored, logged or
// shown.
//
// A running server follows the file (FollowFile): before each login check
// it reads the file again and takes it when its bytes changed, so an account
// added, removed or given a new password by the administration command is in
// force from the next login on, without a restart. The command replaces the
// file whole (rename), so a reader sees the old file or the new one, never
// half of one; a file that cannot be read or is damaged leaves the accounts
// read last in force, and the event log says why. Sessions already open are
// not touched: a removed account's open sessions stay until they close.
//
// A login check costs the same for an unknown name as for a known one (an
// unknown name is checked against a stored hash, or a dummy one, and then
// refused), so the answer's time does not tell which names exist. At most
// MaxConcurrentHashing checks run at once (each argon2id check takes the
// hash's memory, 64 MB with the interactive limits); the others wait, and
// look the name up only when their turn comes, so a login that waited sees
// a change made meanwhile.
//
// Thread safety: Authenticate may run on many threads at once, also while
// the file is read again; the set of accounts is replaced whole, never
// changed in place. Load, Add, Remove, Save and FollowFile are for one
// thread (the administration command, or the server before logins arrive).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zrllTransport.h"
#include "zrsrServerEngine.h"

// Saves `text` as `path` through the safe save, readable by its owner only
// (mode 0600, whatever mode an older file had): the accounts file and the
// state kept beside it. A symbolic link in the file's place is replaced by
// the new file, never written through. 0, or the errno of the failure; the
// old file is then as it was.
int zrSavePrivateFile(const std::string& path, const std::string& text);

// The server's own files (the accounts file, the state beside it, the lock
// of the user commands) are opened with O_NOFOLLOW: a symbolic link in
// their place is refused, so nothing is read or written through one. Why
// such a file cannot be opened, for a message: "it is a symbolic link ..."
// when a link stands there (errno ELOOP), else errno's text.
std::string zrOwnFileProblem(const std::string& path, int err);

// The server engine asks it whether a user may log in (seoIsSecure).
class TzrAccountsFile final : public TzrSessionAuthenticator {
 public:
  // A name the file holds: 1..255 characters, no ':' and no control
  // characters.
  static bool ValidName(const std::string& name);
  // A missing file is an empty set of accounts; a line that is not
  // "name:hash" is refused with 15360 and its line number, and a symbolic
  // link in the file's place with 9992 (zrOwnFileProblem); the accounts
  // are then unchanged. The path is the one FollowFile reads again.
  TzrStatus Load(const std::string& path);
  TzrStatus Save(const std::string& path) const;
  // Names: 1..255 characters, no ':' and no control characters. A name
  // that means an account (see above: its exact name, or the name in
  // another case) replaces that account's password, its name kept as
  // stored; one that means two accounts (not exact, and both differ from it
  // only in case) is refused (10009); any other adds an account. `account`
  // (when given) receives the name of the account added or changed, as
  // stored. The texts of the refusals of Add and Remove name accounts in
  // Windows-1252, as they are stored.
  TzrStatus Add(const std::string& userName, const std::string& password, std::string* account = nullptr);
  // 10036 when there is no such account; 10009 when the name is not exact
  // and two accounts differ from it only in case.
  TzrStatus Remove(const std::string& userName);
  // From now on every login check first reads the file of the last Load
  // again and takes it when its bytes changed. eventLog (may be empty) is
  // told when a changed file is taken, and why one is not (once for each
  // cause, not at every login). Call before logins arrive.
  void FollowFile(std::function<void(const std::string&)> eventLog);
  bool Authenticate(const std::string& userName, const std::string& password) override;
  // "unknown account", "wrong password", or that the name, not exact,
  // means two accounts differing only in case (naming them).
  std::string LastRefusal() const override;
  size_t Size() const { return Current()->size(); }
  // At least 1; may change while logins are checked (a raise lets checks
  // that wait begin at once).
  void SetMaxConcurrentHashing(int n);
  // Cheaper hashing for tests only (still argon2id).
  void TEST_UseFastHashing() { m_fast = true; }
  // Password checks run so far, and the most that ran at once (tests).
  int TEST_HashCount() const { return m_hashCount.load(); }
  int TEST_PeakHashing() const { return m_peakHashing.load(); }

 private:
  using Accounts = std::map<std::string, std::string>;  // name -> argon2id string

  // The accounts a name means: the exact one, else every one whose name
  // differs from it only in case.
  static std::vector<std::string> Matches(const Accounts& accounts, const std::string& userName);
  std::shared_ptr<const Accounts> Current() const;
  void Publish(std::shared_ptr<const Accounts> accounts);
  // The file of the last Load again, taken when its bytes changed (see
  // FollowFile).
  void ReadAgainIfChanged();
  // The hash an unknown name is checked against.
  const std::string& DummyHash(const Accounts& accounts);
  // Waits for a free hashing turn; EndHashing gives it back.
  void BeginHashing();
  void EndHashing();

  mutable std::mutex m_accountsLock;
  // GUARDED_BY(m_accountsLock); never null
  std::shared_ptr<const Accounts> m_accounts = std::make_shared<const Accounts>();
  bool m_fast = false;
  std::mutex m_hashingLock;
  int m_maxHashing = 2;  // GUARDED_BY(m_hashingLock)
  std::condition_variable m_hashingFree;
  int m_hashing = 0;  // GUARDED_BY(m_hashingLock)
  std::atomic<int> m_hashCount{0}, m_peakHashing{0};
  std::once_flag m_dummyOnce;
  std::string m_dummy;  // written once under m_dummyOnce

  // The file followed. m_path and m_follow are set before logins arrive.
  std::string m_path;  // of the last Load; empty before one
  bool m_follow = false;
  std::function<void(const std::string&)> m_eventLog;
  std::mutex m_fileLock;    // one reader of the file at a time
  std::string m_seenBytes;  // GUARDED_BY(m_fileLock): the bytes read last, taken or not
  std::string m_problem;    // GUARDED_BY(m_fileLock): why the file is not taken; empty when it is
};

// The engine behind the server program: opens and closes the sessions that
// remote clients log into; checking the login is its part. Closing a session
// frees it with its databases, which rolls back their transactions and frees
// their locks. Thread safety: called from many connection threads.
class TzrSessionHost {
 public:
  virtual ~TzrSessionHost() = default;
  // 0 and session.hostHandle set, or the code (10036 for a refused login).
  virtual int32_t OpenSession(const TzrLoginRecord& login, TzrRemoteSession& session) = 0;
  virtual void CloseSession(TzrRemoteSession& session) = 0;
  virtual int OpenSessions() const = 0;
};

// The in-process server engine as host: secure (every session needs the
// authenticator's yes), with the configured aliases. A session's end gives
// back the block cache's table blocks that nobody holds and its spare
// buffers.
class TzrEngineSessionHost final : public TzrSessionHost {
 public:
  explicit TzrEngineSessionHost(TzrSessionAuthenticator* authenticator);  // not owned
  ~TzrEngineSessionHost() override;
  TzrStatus Start(const std::string& serverName, const std::map<std::string, std::string>& aliases);
  void Stop();  // frees any session left
  int32_t OpenSession(const TzrLoginRecord& login, TzrRemoteSession& session) override;
  void CloseSession(TzrRemoteSession& session) override;
  int OpenSessions() const override;
  // The engine itself (a program or test installs its SQL engine here before
  // Start).
  TzrServerEngine& Engine() { return m_engine; }

 private:
  TzrServerEngine m_engine;
  TzrSessionAuthenticator* m_authenticator;
};

// The server program's command handler: sessions are admitted and removed by
// the host; requests go to the plug-ins (the request dispatcher,
// zrsvRequestDispatcher.h; a request no plug-in serves is answered with
// 15522).
class TzrServerCommandHandler final : public TzrBaseCommandHandler {
 public:
  explicit TzrServerCommandHandler(TzrSessionHost* host) : m_host(host) {}
  int32_t AddSession(const TzrLoginRecord& login, TzrRemoteSession& session) override;
  int32_t RemoveSession(TzrRemoteSession& session) override;

 private:
  TzrSessionHost* m_host;  // not owned
};
