/*
 * Adapts the server engine's sessions, databases and cursors to the client engine interfaces, so
 * that client code makes the same calls whether the server is remote or in-process. Opening runs
 * down a chain: the engine binding gives a session, the session a database, the database a cursor,
 * and each binding holds its server object in a TzrServerObjectPtr. Most calls go straight through
 * with the server's result code. A few use dynamic_cast to reach what only one kind of server
 * object offers, and fall back to a plain answer or to nothing for the other.
 */
#include "zrdbServerBinding.h"

#include "zrreRemoteServerEngine.h"
#include "zrsdServerEngine.h"
#include "zrsrServerEngine.h"

namespace {

// Holds one server cursor for as long as the binding lives. ServerCursor only lends the pointer,
// so it must not be used once the binding is gone.
class CursorBinding final : public TzrClientEngineCursor {
 public:
  explicit CursorBinding(TzrAbstractCursor* cursor) : m_cursor(cursor) {}
  TzrAbstractCursor* ServerCursor() const override { return m_cursor.get(); }
  void SetIndexOfNextClone(const std::string& name) override {
    // Any cursor that is not remote ignores the name without an error.
    if (auto* remote = dynamic_cast<TzrRemoteCursor*>(m_cursor.get())) remote->SetIndexOfNextClone(name);
  }

 private:
  TzrServerObjectPtr<TzrAbstractCursor> m_cursor;
};

// Passes database calls on to the server object and translates cursors both ways: bindings are
// unwrapped when they go in, and raw cursors are wrapped when they come out.
class DatabaseBinding final : public TzrClientEngineDatabase {
 public:
  explicit DatabaseBinding(TzrAbstractDatabase* db) : m_db(db) {}
  int32_t SetTimeout(uint32_t ms) override {
    // Nothing the server setter might report is passed on; the answer is 0 in every case.
    m_db->SetTimeout(ms);
    return 0;
  }
  int32_t TransactionStart(bool failSafe, bool snapshot) override { return m_db->TransactionStart(failSafe, snapshot); }
  int32_t TransactionStartWith(bool failSafe, bool snapshot, std::span<TzrClientEngineCursor* const> cursors) override {
    std::vector<TzrAbstractCursor*> server;
    for (TzrClientEngineCursor* c : cursors) {
      // One null binding, or one without a server cursor, refuses the whole call before any
      // transaction is started. An empty span passes through as an empty list.
      if (!c || !c->ServerCursor()) return zrecInvalidHandle;
      server.push_back(c->ServerCursor());
    }
    return m_db->TransactionStartWith(failSafe, snapshot, server);
  }
  int32_t TransactionCommit() override { return m_db->TransactionCommit(); }
  std::string CommitFailureText() const override {
    // Asked by the session's own thread right after its commit.
    const auto* own = dynamic_cast<const TzrServerDatabase*>(m_db.get());
    // Only an in-process TzrServerDatabase keeps this text. For a remote database the answer is
    // empty and the caller has just the result code.
    return own ? own->CommitFailureText() : std::string();
  }
  std::string TableOpenFailureText() const override {
    // Asked by the session's own thread right after its open or read.
    const auto* own = dynamic_cast<const TzrServerDatabase*>(m_db.get());
    return own ? own->OpenFailureText() : std::string();
  }
  int32_t TransactionRollback() override { return m_db->TransactionRollback(); }
  int32_t TransactionGetLevel(int32_t& level) override { return m_db->TransactionGetLevel(level); }
  int32_t TableBuild(bool overwrite, const std::string& name, const TzrDataDictionary& dictionary) override {
    return m_db->TableBuild(overwrite, name, dictionary);
  }
  int32_t TableDelete(const std::string& name) override { return m_db->TableDelete(name); }
  int32_t TableEmpty(const std::string& name) override { return m_db->TableEmpty(name); }
  int32_t TableExists(const std::string& name, bool& exists) override { return m_db->TableExists(name, exists); }
  int32_t TableGetDictionary(const std::string& name, TzrDataDictionary& dictionary) override {
    return m_db->TableGetDictionary(name, dictionary);
  }
  int32_t TableList(std::vector<std::string>& names) override { return m_db->TableList(names); }
  int32_t ExecDirect(uint32_t timeout, const std::string& query, std::vector<uint8_t>& prepareMessages,
                     const TzrSqlParamList* params, std::vector<uint8_t>& paramMessages,
                     std::unique_ptr<TzrClientEngineCursor>& cursor, int32_t openMode, std::vector<uint8_t>& result,
                     int32_t& stage) override {
    TzrAbstractCursor* c = nullptr;
    const int32_t code =
        m_db->ExecDirect(timeout, query, prepareMessages, params, paramMessages, c, openMode, result, stage);
    // The caller's earlier cursor is freed only after the call, and the pointer stays null when
    // the server gives no new one. A cursor that comes with a failure code is wrapped as well, so
    // it still has an owner; zrQueryExecDirect then drops it.
    cursor.reset();
    if (c) cursor = zrBindServerCursor(c);
    return code;
  }
  int32_t TableRename(const std::string& oldName, const std::string& newName) override {
    return m_db->TableRename(oldName, newName);
  }
  int32_t TableRestructure(const std::string& name, const TzrDataDictionary& dictionary,
                           const std::vector<std::string>& fieldMap,
                           TzrServerObjectPtr<TzrAbstractTaskInfo>& task) override {
    TzrAbstractTaskInfo* t = nullptr;
    const int32_t result = m_db->TableRestructure(name, dictionary, fieldMap, t);
    // The task is handed over whatever the result code is. If the server gave none, reset with
    // null empties the caller's pointer, so an earlier task does not remain in it.
    task.reset(t);
    return result;
  }
  int32_t CursorOpen(std::unique_ptr<TzrClientEngineCursor>& cursor, const std::string& tableName, int32_t openMode,
                     int32_t shareMode, uint32_t timeout, TzrDataDictionary* dictionary) override {
    TzrAbstractCursor* c = nullptr;
    const int32_t result = m_db->CursorOpen(c, tableName, openMode, shareMode, timeout, dictionary);
    // Unlike ExecDirect, this leaves the caller's pointer alone when no cursor comes back, so an
    // earlier cursor stays there. Callers must go by the result code rather than by a filled
    // pointer.
    if (c) cursor = zrBindServerCursor(c);
    return result;
  }
  void SetIndexOfNextOpen(const std::string& name) override {
    // The index name is a hint for a remote database only; an in-process one drops it silently.
    if (auto* remote = dynamic_cast<TzrRemoteDatabase*>(m_db.get())) remote->SetIndexOfNextOpen(name);
  }
  void OpenCursorsAhead(std::span<const TzrCursorOpenAhead> opens) override {
    auto* remote = dynamic_cast<TzrRemoteDatabase*>(m_db.get());
    // Opening ahead returns no result, so a database that is not remote can skip it; the caller
    // still opens each cursor through CursorOpen.
    if (!remote) return;
    std::vector<TzrRemoteDatabase::OpenAhead> ahead;
    for (const TzrCursorOpenAhead& o : opens)
      ahead.push_back({o.tableName, o.openMode, o.shareMode, o.timeout, o.index});
    remote->OpenCursorsAhead(ahead);
  }

 private:
  TzrServerObjectPtr<TzrAbstractDatabase> m_db;
};

// Passes session calls on to the server object and wraps the databases it opens.
class SessionBinding final : public TzrClientEngineSession {
 public:
  explicit SessionBinding(TzrAbstractSession* session) : m_session(session) {}
  int32_t Request(void* requester, int32_t messageId, std::span<const uint8_t> data, uint32_t timeout,
                  std::vector<uint8_t>* reply) override {
    // Only a remote session carries requests; the in-process one does not.
    auto* remote = dynamic_cast<TzrRemoteEngineSession*>(m_session.get());
    // Without a remote session the reply vector is left as it was and the code reports that no
    // server can be reached.
    return remote ? remote->Request(requester, messageId, data, timeout, reply) : zrecCannotConnectToServer;
  }
  int32_t SetTimeout(uint32_t ms) override {
    m_session->SetTimeout(ms);
    return 0;
  }
  int32_t AliasAdd(const std::string& alias, const std::string& path) override {
    return m_session->AliasAdd(alias, path);
  }
  int32_t AliasGetList(std::vector<std::string>& aliases) override {
    std::vector<TzrAliasDescriptor> list;
    const int32_t result = m_session->AliasGetList(list);
    // Names are added behind whatever the caller's vector already holds: two names there and three
    // from the server make five. Only the name of each descriptor is taken, and this happens
    // before the result code is looked at by anyone.
    for (const TzrAliasDescriptor& a : list) aliases.push_back(a.name);
    return result;
  }
  int32_t AliasGetPath(const std::string& alias, std::string& path) override {
    return m_session->AliasGetPath(alias, path);
  }
  int32_t CloseInactiveFolders() override { return m_session->CloseInactiveFolders(); }
  int32_t CloseInactiveTables() override { return m_session->CloseInactiveTables(); }
  int32_t DatabaseOpen(std::unique_ptr<TzrClientEngineDatabase>& database, const std::string& aliasKind,
                       const std::string& aliasOrPath, uint32_t timeout, int32_t shareMode, int32_t openMode) override {
    TzrAbstractDatabase* db = nullptr;
    // The server call takes the open mode before the share mode and the time-out last, unlike this
    // method's own order. Both modes are int32_t here, so a swap would be easy to miss.
    const int32_t result = m_session->DatabaseOpen(db, aliasKind, aliasOrPath, openMode, shareMode, timeout);
    // The caller's pointer changes only on success with a database in hand; otherwise it keeps
    // what it held.
    if (result == 0 && db) database = std::make_unique<DatabaseBinding>(db);
    return result;
  }

 private:
  TzrServerObjectPtr<TzrAbstractSession> m_session;
};

}  // namespace

int32_t TzrServerEngineBinding::SessionOpen(std::unique_ptr<TzrClientEngineSession>& session,
                                            const std::string& userName, uint32_t timeout,
                                            const std::string& password) {
  TzrAbstractSession* s = nullptr;
  // The engine takes the password before the time-out, the reverse of this method's parameters.
  // The session pointer is set only when the code is 0 and a session came back.
  const int32_t result = m_engine.SessionOpen(s, userName, password, timeout);
  if (result == 0 && s) session = zrBindServerSession(s);
  return result;
}

std::unique_ptr<TzrClientEngineSession> zrBindServerSession(TzrAbstractSession* session) {
  return std::make_unique<SessionBinding>(session);
}

// The pointer is wrapped without a test, so ExecDirect and CursorOpen check for null first. A
// binding made from null would answer null from ServerCursor, which TransactionStartWith refuses
// as an invalid handle.
std::unique_ptr<TzrClientEngineCursor> zrBindServerCursor(TzrAbstractCursor* cursor) {
  return std::make_unique<CursorBinding>(cursor);
}
