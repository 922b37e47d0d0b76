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
// A login check costs the same for an unknown name as for a known one (an
// unknown name is checked against a stored hash, or a dummy one, and then
// refused), so the answer's time does not tell which names exist. At most
// MaxConcurrentHashing checks run at once (each argon2id check takes the
// hash's memory, 64 MB with the interactive limits); the others wait.
//
// Thread safety: TzrAccountsFile::Authenticate may run on many threads at
// once (the accounts are read-only after Load); Add/Remove/Save are for the
// one-shot administration command.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zrllTransport.h"
#include "zrsrServerEngine.h"

// The server engine asks it whether a user may log in (seoIsSecure).
class TzrAccountsFile final : public TzrSessionAuthenticator {
 public:
  // A missing file is an empty set of accounts; a line that is not
  // "name:hash" is refused with 15360 and its line number.
  TzrStatus Load(const std::string& path);
  TzrStatus Save(const std::string& path) const;
  // Names: 1..255 characters, no ':' and no control characters. Replaces
  // the password of the account of exactly that name; another account whose
  // name differs only in case refuses it (10009).
  TzrStatus Add(const std::string& userName, const std::string& password);
  // 10036 when there is no such account; 10009 when the name is not exact
  // and two accounts differ from it only in case.
  TzrStatus Remove(const std::string& userName);
  bool Authenticate(const std::string& userName, const std::string& password) override;
  size_t Size() const { return m_accounts.size(); }
  // Set before logins arrive; at least 1.
  void SetMaxConcurrentHashing(int n) { m_maxHashing = n < 1 ? 1 : n; }
  // Cheaper hashing for tests only (still argon2id).
  void TEST_UseFastHashing() { m_fast = true; }
  // Password checks run so far, and the most that ran at once (tests).
  int TEST_HashCount() const { return m_hashCount.load(); }
  int TEST_PeakHashing() const { return m_peakHashing.load(); }

 private:
  // The accounts a name means: the exact one, else every one whose name
  // differs from it only in case.
  std::vector<std::string> Matches(const std::string& userName) const;
  // The hash an unknown name is checked against.
  const std::string& DummyHash();
  bool Verify(const std::string& hash, const std::string& password);

  std::map<std::string, std::string> m_accounts;  // name -> argon2id string
  bool m_fast = false;
  int m_maxHashing = 2;
  std::mutex m_hashingLock;
  std::condition_variable m_hashingFree;
  int m_hashing = 0;  // GUARDED_BY(m_hashingLock)
  std::atomic<int> m_hashCount{0}, m_peakHashing{0};
  std::once_flag m_dummyOnce;
  std::string m_dummy;  // written once under m_dummyOnce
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
// authenticator's yes), with the configured aliases.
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
