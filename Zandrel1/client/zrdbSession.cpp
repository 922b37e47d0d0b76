/*
 * Takes the session and database components from stored settings to open engine objects. Prepare
 * checks that the settings suffice, Start asks the engine for a session or database and keeps it
 * only on success, and Stop frees it. The two classes share the session's list of databases, which
 * a database joins and leaves by itself and through which a new session time-out reaches the open
 * ones. Engine codes are raised as errors, except by the few methods that hand them back.
 */
#include "zrdbSession.h"

#include <strings.h>

#include <algorithm>

namespace {

// Only the outer blanks go, so " my db " becomes "my db". Text of nothing but blanks gives an
// empty string.
std::string TrimBlanks(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  const size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

bool SameIgnoringCase(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

}  // namespace

// --- Guards ------------------------------------------------------------------

void TzrDataAccessComponent::CheckInactive() const {
  // Stricter than "not started": a component that is prepared but Stopped fails this check, and
  // CheckActive as well.
  if (State() != TzrComponentState::Inactive)
    RaiseError("This component must be inactive when performing this operation.");
}

void TzrDataAccessComponent::CheckActive() const {
  if (State() != TzrComponentState::Started)
    RaiseError("This component must be started when performing this operation.");
}

// --- Session -----------------------------------------------------------------

TzrBaseSession::TzrBaseSession() = default;

TzrBaseSession::~TzrBaseSession() {
  // Closing here, while the object is still a TzrBaseSession, lets the virtual Stop reach this
  // class. An exception leaving a destructor would end the program, so errors of closing are
  // dropped.
  try {
    Close();
  } catch (...) {
  }
  // Each implicit database erases itself from m_databases as it dies, so they must go while that
  // list still exists.
  m_implicit.clear();
}

void TzrBaseSession::SetServerEngine(TzrClientEngine* engine) {
  // Setting the engine already in use is accepted in any state; only a real change needs an
  // inactive session.
  if (engine == m_engine) return;
  CheckInactive();
  m_engine = engine;
}

void TzrBaseSession::SetUserName(std::string value) {
  CheckInactive();
  m_userName = std::move(value);
}

void TzrBaseSession::SetPassword(std::string value) {
  CheckInactive();
  m_password = std::move(value);
}

void TzrBaseSession::SetTimeout(uint32_t ms) {
  if (ms == m_timeout) return;
  // Stored before the engine is asked, so the new value stays even when the engine refuses it and
  // the error is raised. Without an engine session it simply waits for Start.
  m_timeout = ms;
  if (!m_engineSession) return;
  CheckError(m_engineSession->SetTimeout(ms));
  // A database with its own time-out gets that same value again, and a closed one does nothing.
  // The first failure ends the loop.
  for (TzrDatabase* db : m_databases) db->ApplyTimeout();
}

void TzrBaseSession::Prepare() {
  if (!m_engine) RaiseError(zrecNoServerEngineConnected);
}

void TzrBaseSession::Start() {
  // The login handler edits these copies, so a name or password typed there is not stored in the
  // component.
  std::string user = m_userName, password = m_password;
  std::unique_ptr<TzrClientEngineSession> session;
  int32_t result = m_engine->SessionOpen(session, user, m_timeout, password);
  // With PasswordRetries at 3 the engine is asked at most four times: once with the stored login
  // and three times after the handler. Any code other than a wrong login ends the loop at once.
  for (int32_t retries = 0; result == zrecUnknownUserOrPassword && retries < PasswordRetries; ++retries) {
    if (BeepOnLoginError && OnBeep) OnBeep();
    // Without a handler the login could not change, so asking again would be pointless; the
    // refusal is raised below.
    if (!OnLogin) break;
    bool ok = false;
    OnLogin(*this, user, password, ok);
    if (!ok) break;
    session.reset();
    result = m_engine->SessionOpen(session, user, m_timeout, password);
  }
  if (result != 0) {
    session.reset();
    RaiseError(result);
  }
  m_engineSession = std::move(session);
}

void TzrBaseSession::Stop() { m_engineSession.reset(); }

void TzrBaseSession::AddAlias(const std::string& alias, const std::string& path) {
  CheckActive();
  CheckError(m_engineSession->AliasAdd(alias, path));
}

std::vector<std::string> TzrBaseSession::GetAliasNames() {
  CheckActive();
  std::vector<std::string> list, names;
  CheckError(m_engineSession->AliasGetList(list));
  // Keeps the first of equal names in the engine's order: A, B, A gives A, B. Case matters here,
  // so "a" and "A" both stay.
  for (std::string& a : list)
    if (std::find(names.begin(), names.end(), a) == names.end()) names.push_back(std::move(a));
  return names;
}

int32_t TzrBaseSession::GetAliasPath(const std::string& alias, std::string& path) {
  CheckActive();
  path.clear();
  const int32_t result = m_engineSession->AliasGetPath(alias, path);
  if (result != 0) path.clear();
  return result;
}

// An empty name is answered even on a closed session, while any other name raises there. An engine
// failure also reads as "no alias".
bool TzrBaseSession::IsAlias(const std::string& alias) {
  if (alias.empty()) return false;
  std::string path;
  return GetAliasPath(alias, path) == 0 && !path.empty();
}

void TzrBaseSession::CloseInactiveFolders() {
  CheckActive();
  CheckError(m_engineSession->CloseInactiveFolders());
}

void TzrBaseSession::CloseInactiveTables() {
  CheckActive();
  CheckError(m_engineSession->CloseInactiveTables());
}

int32_t TzrBaseSession::Request(int32_t messageId, std::span<const uint8_t> data, uint32_t timeout,
                                std::vector<uint8_t>* reply) {
  // Tested directly instead of through CheckActive, so that a closed session answers a code and
  // does not raise.
  if (!m_engineSession) return zrecCannotConnectToServer;
  return m_engineSession->Request(this, messageId, data, timeout ? timeout : m_timeout, reply);
}

void TzrBaseSession::Post(int32_t messageId, std::span<const uint8_t> data, uint32_t timeout) {
  if (m_engineSession) m_engineSession->Post(this, messageId, data, timeout ? timeout : m_timeout);
}

TzrDatabase& TzrBaseSession::FindOrCreateImplicitDatabase(const std::string& alias) {
  // Names are matched trimmed and ignoring case, so " Sales" and "SALES" share one database.
  const std::string name = TrimBlanks(alias);
  for (auto& [key, db] : m_implicit)
    if (SameIgnoringCase(key, name)) return *db;
  auto db = std::make_unique<TzrDatabase>();
  db->SetSession(this);
  db->SetAliasName(name);
  // Must come after the two setters: once this is set, SetSession returns without effect and
  // SetAliasName refuses a new name.
  db->m_implicit = true;
  // Taken before the pointer is moved away. The database lives on the heap, so the reference stays
  // valid when m_implicit grows, until the session is destroyed.
  TzrDatabase& ref = *db;
  m_implicit.emplace_back(name, std::move(db));
  return ref;
}

// --- Database ---------------------------------------------------------------

TzrDatabase::~TzrDatabase() {
  try {
    Close();
  } catch (...) {
  }
  // Null when the session went first. Otherwise the entry must leave the list, or the session's
  // SetTimeout would call a destroyed database.
  if (m_session) {
    auto& list = m_session->m_databases;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
}

void TzrDatabase::SetSession(TzrBaseSession* session) {
  // An implicit database stays with the session that made it; the call is ignored, not refused.
  if (m_implicit || session == m_session) return;
  CheckInactive();
  if (m_session) {
    auto& list = m_session->m_databases;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    RemoveDependency(*m_session);
  }
  m_session = session;
  if (m_session) {
    m_session->m_databases.push_back(this);
    AddDependency(*m_session);
  }
}

void TzrDatabase::DependencyDestroyed(TzrStateComponent& other) {
  // The session is going away, so only the pointer is dropped and its list is not touched.
  if (&other == m_session) m_session = nullptr;
}

void TzrDatabase::CheckAliasChange() {
  if (m_implicit) RaiseError("AliasName can't be changed for an implicit database");
  CheckInactive();
}

void TzrDatabase::SetAliasName(const std::string& value) {
  const std::string name = TrimBlanks(value);
  // A change of case alone skips the state check, so "Sales" may become "SALES" even while the
  // database is open.
  if (SameIgnoringCase(name, m_aliasName)) {
    m_aliasName = name;
    return;
  }
  CheckAliasChange();
  m_aliasName = name;
  // Together with SetAliasPath this keeps at most one of name and path filled. Clearing the name
  // leaves a path as it was.
  if (!name.empty()) m_aliasPath.clear();
}

void TzrDatabase::SetAliasPath(const std::string& value) {
  std::string path = TrimBlanks(value);
  // One slash is dropped: "/data/" becomes "/data", while "/" keeps its only character.
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  if (SameIgnoringCase(path, m_aliasPath)) {
    m_aliasPath = path;
    return;
  }
  CheckAliasChange();
  m_aliasPath = path;
  if (!path.empty()) m_aliasName.clear();
}

void TzrDatabase::SetReadOnly(bool value) {
  if (value == m_readOnly) return;
  CheckInactive();
  m_readOnly = value;
}

void TzrDatabase::SetExclusive(bool value) {
  if (value == m_exclusive) return;
  CheckInactive();
  m_exclusive = value;
}

uint32_t zrEffectiveTimeout(int32_t own, const TzrDatabase* database, const TzrBaseSession* session) {
  // Zero counts as an own setting; only negative values defer. With -1 here, -1 on the database
  // and 5000 on the session, the answer is 5000.
  if (own >= 0) return static_cast<uint32_t>(own);
  if (database) return database->GetTimeout();
  if (session) return session->Timeout();
  return kzrDefaultTimeout;
}

// No database is passed on, since zrEffectiveTimeout would otherwise call back here without end.
uint32_t TzrDatabase::GetTimeout() const { return zrEffectiveTimeout(m_timeout, nullptr, m_session); }

void TzrDatabase::SetTimeout(int32_t ms) {
  if (ms == m_timeout) return;
  m_timeout = ms;
  ApplyTimeout();
}

void TzrDatabase::ApplyTimeout() {
  // A closed database needs nothing, because Start passes the effective time-out when it opens.
  if (m_engineDatabase) CheckError(m_engineDatabase->SetTimeout(GetTimeout()));
}

void TzrDatabase::Prepare() {
  if (!m_session) RaiseError("No owning session");
  if (m_aliasName.empty() && m_aliasPath.empty()) RaiseError("AliasName or AliasPath must be specified");
}

void TzrDatabase::Start() {
  const bool byName = !m_aliasName.empty();
  std::unique_ptr<TzrClientEngineDatabase> db;
  // Relies on the session being started already, which the activation order ensures.
  const int32_t result = m_session->EngineSession()->DatabaseOpen(
      db, byName ? "Name" : "Path", byName ? m_aliasName : m_aliasPath, GetTimeout(), m_exclusive ? 0 : 1,
      m_readOnly ? 0 : 2);
  // Raises before the member is set, so a failed open leaves no engine database behind.
  CheckError(result);
  m_engineDatabase = std::move(db);
}

void TzrDatabase::Stop() { m_engineDatabase.reset(); }

void TzrDatabase::StartTransaction(bool snapshot) {
  CheckActive();
  CheckError(m_engineDatabase->TransactionStart(FailSafe, snapshot));
}

void TzrDatabase::StartTransactionWith(const std::vector<TzrTransactionTable>& tables, bool snapshot) {
  CheckActive();
  std::vector<TzrClientEngineCursor*> cursors;
  // Every table is checked before the engine is called, so one closed table means that no
  // transaction starts. The number in the message counts from 0.
  for (size_t i = 0; i < tables.size(); ++i) {
    if (!tables[i].engineCursor)
      RaiseErrorFmt("Table %d (%s) must be active", static_cast<int>(i), tables[i].tableName.c_str());
    cursors.push_back(tables[i].engineCursor);
  }
  CheckError(m_engineDatabase->TransactionStartWith(FailSafe, snapshot, cursors));
}

void TzrDatabase::Commit() {
  CheckActive();
  const int32_t code = m_engineDatabase->TransactionCommit();
  // A failure of the disk is told as the engine told it, naming the file.
  if (code == zrecWriteFailure)
    if (std::string text = m_engineDatabase->CommitFailureText(); !text.empty()) RaiseError(code, std::move(text));
  CheckError(code);
}

void TzrDatabase::Rollback() {
  CheckActive();
  CheckError(m_engineDatabase->TransactionRollback());
}

bool TzrDatabase::InTransaction() {
  CheckActive();
  int32_t level = -1;
  const int32_t result = m_engineDatabase->TransactionGetLevel(level);
  // Here the engine's refusal is the answer "no" and not an error. Any other failure is raised,
  // and level 0 already counts as a transaction.
  if (result == zrecNoTransactionInProgress) return false;
  CheckError(result);
  return level >= 0;
}

// True only when this call started the transaction, which tells the caller whether it is the one
// to end it.
bool TzrDatabase::StartTransactionIfNone(bool snapshot) {
  if (InTransaction()) return false;
  StartTransaction(snapshot);
  return true;
}

std::vector<std::string> TzrDatabase::GetTableNames() {
  CheckActive();
  std::vector<std::string> names;
  CheckError(m_engineDatabase->TableList(names));
  return names;
}

bool TzrDatabase::TableExists(const std::string& name) {
  CheckActive();
  bool exists = false;
  CheckError(m_engineDatabase->TableExists(name, exists));
  return exists;
}

void TzrDatabase::DeleteTable(const std::string& name) {
  CheckActive();
  const int32_t result = m_engineDatabase->TableDelete(name);
  if (result != zrecTableDoesNotExist) CheckError(result);
}

void TzrDatabase::EmptyTable(const std::string& name) {
  CheckActive();
  CheckError(m_engineDatabase->TableEmpty(name));
}

int32_t TzrDatabase::BuildTable(bool overwrite, const std::string& name, const TzrDataDictionary& dictionary) {
  CheckActive();
  return m_engineDatabase->TableBuild(overwrite, name, dictionary);
}

void TzrDatabase::RenameTable(const std::string& oldName, const std::string& newName) {
  CheckActive();
  CheckError(m_engineDatabase->TableRename(oldName, newName));
}

TzrServerObjectPtr<TzrAbstractTaskInfo> TzrDatabase::RestructureTable(const std::string& name,
                                                                      const TzrDataDictionary& dictionary,
                                                                      const std::vector<std::string>& fieldMap) {
  CheckActive();
  TzrServerObjectPtr<TzrAbstractTaskInfo> task;
  CheckError(m_engineDatabase->TableRestructure(name, dictionary, fieldMap, task));
  return task;
}

int32_t TzrDatabase::GetDataDictionary(const std::string& name, TzrDataDictionary& dictionary) {
  CheckActive();
  std::string table = name;
  const size_t dot = table.rfind('.');
  const size_t slash = table.rfind('/');
  // Drops an extension from the last path part only: "orders.dat" becomes "orders", while
  // "dir.v2/orders" stays whole because its dot comes before the slash.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) table.resize(dot);
  return m_engineDatabase->TableGetDictionary(table, dictionary);
}
