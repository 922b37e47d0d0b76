// zrdbSession: the session (logs on to an engine) and the database (opens
// one database of that session by alias or by folder) components.
//
// States, one step at a time:
//
//   Inactive --Prepare--> Stopped --Start--> Started
//   Inactive <-Unprepare- Stopped <--Stop--- Started
//
// Activating a database first brings its session up; deactivating a session
// first brings its databases down. A failing step while activating takes the
// component back to Inactive and passes the error on.
//
// Effective time-out (ms): dataset's own when >= 0, else its database's
// effective one, else its session's, else 10000; database: own when >= 0,
// else its session's, else 10000.
//
// Components are used on one thread; the engine serialises its own calls.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "zrdbEngine.h"
#include "zrdbErrors.h"
#include "zrsdStateComponent.h"

inline constexpr uint32_t kzrDefaultTimeout = 10000;  // ms

class TzrDatabase;

// Base of the session, database and cursor components: the state walk of
// the engine's state components, with the guards and the raising operations
// in the component's name.
class TzrDataAccessComponent : public TzrStateComponent, public TzrComponent {
 public:
  const std::string& Name() const override { return TzrStateComponent::Name(); }
  bool Active() const { return IsStarted(); }
  void Open() { Activate(); }
  void Close() { Deactivate(); }

  // "This component must be inactive when performing this operation."
  void CheckInactive() const;
  // "This component must be started when performing this operation."
  void CheckActive() const;
};

class TzrBaseSession : public TzrDataAccessComponent {
 public:
  // aSender, var user name, var password, var result.
  using TzrLoginEvent = std::function<void(TzrBaseSession&, std::string&, std::string&, bool&)>;

  TzrBaseSession();
  ~TzrBaseSession() override;
  const char* ClassName() const override { return "TzrSession"; }

  void SetServerEngine(TzrClientEngine* engine);  // not owned; must outlive the session's Started state
  TzrClientEngine* ServerEngine() const { return m_engine; }
  TzrClientEngineSession* EngineSession() const { return m_engineSession.get(); }

  const std::string& UserName() const { return m_userName; }
  void SetUserName(std::string value);
  // The password is held only for logging on and never written anywhere.
  void SetPassword(std::string value);
  // The password set for logging on (empty once dropped): for a login made
  // again with it, never to be shown or stored.
  const std::string& Password() const { return m_password; }
  int32_t PasswordRetries = 3;
  bool BeepOnLoginError = true;
  TzrLoginEvent OnLogin;
  // Called for the beep of a failed login (the desktop beeps).
  std::function<void()> OnBeep;

  uint32_t Timeout() const { return m_timeout; }
  void SetTimeout(uint32_t ms);

  void AddAlias(const std::string& alias, const std::string& path);
  std::vector<std::string> GetAliasNames();
  // The engine's code, not raised; path empty on failure.
  int32_t GetAliasPath(const std::string& alias, std::string& path);
  bool IsAlias(const std::string& alias);
  void CloseInactiveFolders();
  void CloseInactiveTables();
  // The remote session's request interface, forwarded with this session's
  // Timeout when timeout is 0: Request answers the engine's code (11278
  // without an engine session or where it has no such interface); Post
  // sends without a reply, or does nothing there.
  int32_t Request(int32_t messageId, std::span<const uint8_t> data, uint32_t timeout, std::vector<uint8_t>* reply);
  void Post(int32_t messageId, std::span<const uint8_t> data, uint32_t timeout);
  // The session's own database for an alias, made on first use.
  TzrDatabase& FindOrCreateImplicitDatabase(const std::string& alias);

  const std::vector<TzrDatabase*>& Databases() const { return m_databases; }

 protected:
  void Prepare() override;
  void Start() override;
  void Stop() override;

 private:
  friend class TzrDatabase;
  TzrClientEngine* m_engine = nullptr;
  std::unique_ptr<TzrClientEngineSession> m_engineSession;
  std::vector<TzrDatabase*> m_databases;  // not owned (implicit ones are in m_implicit)
  std::vector<std::pair<std::string, std::unique_ptr<TzrDatabase>>> m_implicit;
  std::string m_userName, m_password;
  uint32_t m_timeout = kzrDefaultTimeout;
};

using TzrSession = TzrBaseSession;

// A table as a transaction names it: open when it has an engine cursor.
struct TzrTransactionTable {
  std::string tableName;
  TzrClientEngineCursor* engineCursor = nullptr;  // none = the table is closed
};

class TzrDatabase : public TzrDataAccessComponent {
 public:
  TzrDatabase() = default;
  ~TzrDatabase() override;
  const char* ClassName() const override { return "TzrDatabase"; }

  TzrBaseSession* Session() const { return m_session; }
  void SetSession(TzrBaseSession* session);
  bool Implicit() const { return m_implicit; }

  const std::string& AliasName() const { return m_aliasName; }
  const std::string& AliasPath() const { return m_aliasPath; }
  // Trimmed; equal ignoring case only restyles. Clears AliasPath.
  void SetAliasName(const std::string& value);
  // Trimmed; a trailing "/" dropped except from "/" itself. Clears AliasName.
  void SetAliasPath(const std::string& value);

  bool ReadOnly() const { return m_readOnly; }
  void SetReadOnly(bool value);
  bool Exclusive() const { return m_exclusive; }
  void SetExclusive(bool value);
  bool FailSafe = false;

  int32_t Timeout() const { return m_timeout; }
  void SetTimeout(int32_t ms);
  uint32_t GetTimeout() const;  // the effective time-out

  TzrClientEngineDatabase* EngineDatabase() const { return m_engineDatabase.get(); }

  void StartTransaction(bool snapshot);
  // Raises "Table %d (%s) must be active" for a closed table, and the
  // engine's refusal, so that no caller writes outside the transaction.
  void StartTransactionWith(const std::vector<TzrTransactionTable>& tables, bool snapshot);
  void Commit();
  void Rollback();
  bool InTransaction();
  bool StartTransactionIfNone(bool snapshot);

  std::vector<std::string> GetTableNames();
  bool TableExists(const std::string& name);
  void DeleteTable(const std::string& name);  // a missing table is no error
  void EmptyTable(const std::string& name);
  int32_t BuildTable(bool overwrite, const std::string& name, const TzrDataDictionary& dictionary);
  int32_t GetDataDictionary(const std::string& name, TzrDataDictionary& dictionary);
  void RenameTable(const std::string& oldName, const std::string& newName);
  // Starts restructuring the table to the definition (fieldMap: "target
  // field=source field"); the running task, or none when the engine finished
  // at once. Failures raise.
  TzrServerObjectPtr<TzrAbstractTaskInfo> RestructureTable(const std::string& name,
                                                           const TzrDataDictionary& dictionary,
                                                           const std::vector<std::string>& fieldMap);

  // Re-applies the effective time-out to the engine database.
  void ApplyTimeout();

 protected:
  void Prepare() override;
  void Start() override;
  void Stop() override;
  void DependencyDestroyed(TzrStateComponent& other) override;

 private:
  friend class TzrBaseSession;
  void CheckAliasChange();
  TzrBaseSession* m_session = nullptr;
  std::unique_ptr<TzrClientEngineDatabase> m_engineDatabase;
  bool m_implicit = false;
  std::string m_aliasName, m_aliasPath;
  bool m_readOnly = false, m_exclusive = false;
  int32_t m_timeout = -1;
};

// Effective time-out of a dataset with its own setting on this database
// (none) in this session (none).
uint32_t zrEffectiveTimeout(int32_t own, const TzrDatabase* database, const TzrBaseSession* session);
