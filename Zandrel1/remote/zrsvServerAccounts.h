// zrsvServerAccounts: the database server's user accounts, its login check
// and the small host interface through which the server program's command
// handler opens and closes engine sessions.
//
// Accounts file: one account per line, "name:hash", where hash is a
// libsodium argon2id string (salt and parameters inside). Saved whole
// through the safe-save module with mode 0600, so a failure or a crash
// leaves the old file or the new one. Passwords are never stored, logged or
// shown.
//
// Thread safety: TzrAccountsFile::Authenticate may run on many threads at
// once (the accounts are read-only after Load); Add/Remove/Save are for the
// one-shot administration command.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "zrllTransport.h"

// Checks a user name and password.
class TzrAuthenticator {
 public:
  virtual ~TzrAuthenticator() = default;
  virtual bool Authenticate(const std::string& userName, const std::string& password) const = 0;
};

class TzrAccountsFile final : public TzrAuthenticator {
 public:
  // A missing file is an empty set of accounts; a line that is not
  // "name:hash" is refused with 15360 and its line number.
  TzrStatus Load(const std::string& path);
  TzrStatus Save(const std::string& path) const;
  // Names: 1..255 characters, no ':' and no control characters. Replaces an
  // existing account's password.
  TzrStatus Add(const std::string& userName, const std::string& password);
  // 10036 when there is no such account.
  TzrStatus Remove(const std::string& userName);
  bool Authenticate(const std::string& userName, const std::string& password) const override;
  size_t Size() const { return m_accounts.size(); }
  // Cheaper hashing for tests only (still argon2id).
  void TEST_UseFastHashing() { m_fast = true; }

 private:
  std::map<std::string, std::string> m_accounts;  // name -> argon2id string
  bool m_fast = false;
};

// The engine behind the server program: opens and closes the sessions that
// remote clients log into. Closing a session rolls back its transactions and
// frees its locks. Thread safety: called from many connection threads.
class TzrSessionHost {
 public:
  virtual ~TzrSessionHost() = default;
  virtual TzrStatus OpenSession(const TzrRemoteSession& session, void*& handle) = 0;
  virtual void CloseSession(void* handle) = 0;
  virtual int OpenSessions() const = 0;
};

// Keeps a count of open sessions only: the stand-in until the in-process
// server engine serves remote sessions.
class TzrCountingSessionHost final : public TzrSessionHost {
 public:
  TzrStatus OpenSession(const TzrRemoteSession& session, void*& handle) override;
  void CloseSession(void* handle) override;
  int OpenSessions() const override;

 private:
  mutable std::mutex m_lock;
  int m_open = 0;  // GUARDED_BY(m_lock)
};

// The server program's command handler: a session is admitted only for a
// user the authenticator knows (else 10036), then opened on the host.
// Requests go to the plug-ins (none serves them yet: each is answered with
// 15522).
class TzrServerCommandHandler final : public TzrBaseCommandHandler {
 public:
  TzrServerCommandHandler(const TzrAuthenticator* authenticator, TzrSessionHost* host)
      : m_authenticator(authenticator), m_host(host) {}
  int32_t AddSession(const TzrLoginRecord& login, TzrRemoteSession& session) override;
  int32_t RemoveSession(TzrRemoteSession& session) override;

 private:
  const TzrAuthenticator* m_authenticator;  // not owned
  TzrSessionHost* m_host;                   // not owned
};
