#include "zrsvRequestDispatcher.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "zrllByteOrder.h"
#include "zrllTransportCoding.h"
#include "zrsdFilter.h"
#include "zrsdTaskStatus.h"
#include "zrsrTableNames.h"
#include "zrsrTimeoutHandling.h"
#include "zrsvFreeMemory.h"

namespace {

// Ends a request with its code (a refusal found while decoding).
struct TzrRefusal {
  int32_t code;
};

[[noreturn]] void Refuse(int32_t code) { throw TzrRefusal{code}; }
[[noreturn]] void Malformed() { Refuse(zrecInvalidParameter); }

void Check(const TzrStatus& s) {
  if (!s.ok()) Malformed();
}

// Table names from a request: a temporary "<name>" or a name that passes the
// file name rule (no path parts).
const std::string& TableName(const std::string& name) {
  if (zrIsTemporaryTableName(name)) {
    if (name.find_first_of("/\\", 0) != std::string::npos || name.find('\0') != std::string::npos)
      Refuse(zrecInvalidTableName);
    return name;
  }
  if (!zrCheckTableFileName(name).ok()) Refuse(zrecInvalidTableName);
  return name;
}

// A definition inside a tagged stream; the reader continues after it.
void ReadDefinition(std::span<const uint8_t> data, TzrFilerReader& r, TzrDataDictionary& dict) {
  size_t pos = r.Position();
  try {
    dict.LoadFromStream(data, pos);
  } catch (...) {
    Malformed();
  }
  r = TzrFilerReader(data, pos);
}

void PutInt32(std::vector<uint8_t>& out, int32_t v) {
  out.resize(4);
  zrStore32(out.data(), uint32_t(v));
}

// A filter in its stream form: class-name length, class name, the kind's part.
std::unique_ptr<TzrBaseFilterEngine> FilterFromStream(std::span<const uint8_t> data) {
  if (data.empty() || size_t(data[0]) + 1 > data.size()) Malformed();
  const std::string className(reinterpret_cast<const char*>(data.data() + 1), data[0]);
  const TzrFilterClass* kind = FindFilterEngine(className);
  if (!kind) Malformed();
  size_t pos = 1 + className.size();
  std::unique_ptr<TzrBaseFilterEngine> filter;
  try {
    filter = kind->createFromStream(data, pos);
  } catch (const EzrBaseException& e) {
    Refuse(e.ErrorCode() ? e.ErrorCode() : zrecInvalidParameter);
  } catch (...) {
    Malformed();
  }
  if (!filter || pos != data.size()) Malformed();
  return filter;
}

// Watches one request while the serving thread runs it: the thread's idle
// callback, which the engine's time-out checks and lock waits call about
// once a second, sets the thread's abort flag when the request should stop,
// so the engine ends it as it ends one whose time ran out. Lives on the
// serving thread only.
class TzrRequestWatch {
 public:
  TzrRequestWatch(const TzrServerMessage& message, uint32_t limitMs)
      : m_message(message), m_limitMs(limitMs), m_startMs(zrGetTickCount64()) {
    TzrThreadTimeoutState& state = zrThreadTimeoutState();
    m_previous = std::move(state.idleCallback);
    state.idleCallback = [this] { Look(); };
  }
  ~TzrRequestWatch() {
    TzrThreadTimeoutState& state = zrThreadTimeoutState();
    state.idleCallback = std::move(m_previous);
    // The thread goes on serving other requests (of other sessions, too).
    state.abortFlag.store(0, std::memory_order_relaxed);
  }
  TzrRequestWatch(const TzrRequestWatch&) = delete;
  TzrRequestWatch& operator=(const TzrRequestWatch&) = delete;

  // Why the request was stopped; none while it was not.
  const char* Reason() const { return m_reason; }
  uint64_t ElapsedMs() const { return zrGetTickCount64() - m_startMs; }

 private:
  void Look() {
    if (!m_reason) {
      if (m_message.session && m_message.session->ended.load())
        m_reason = "its session ended";
      else if (m_message.PeerGone())
        m_reason = "its connection closed";
      else if (m_limitMs != 0 && ElapsedMs() >= m_limitMs)
        m_reason = "it ran longer than the server's bound (statement_ms)";
    }
    if (m_reason) zrThreadTimeoutState().abortFlag.store(1, std::memory_order_relaxed);
  }

  const TzrServerMessage& m_message;
  const uint32_t m_limitMs;   // 0: no bound
  const uint64_t m_startMs;   // zrGetTickCount64 when the request began
  const char* m_reason = nullptr;
  std::function<void()> m_previous;  // the thread's idle callback before
};

}  // namespace

// One request of one session: its decoding, the object table and the reply.
class TzrRequestDispatcher::Run {
 public:
  // ahead: the session takes replies sent ahead (its protocol level).
  Run(TzrRequestDispatcher& owner, int32_t sessionId, SessionObjects& objects, TzrAbstractSession& session,
      std::span<const uint8_t> data, std::vector<uint8_t>& reply, bool ahead)
      : m_owner(owner), m_sessionId(sessionId), m_objects(objects), m_session(session), m_data(data),
        m_reply(reply), m_takesAhead(ahead) {}

  int32_t Execute(int32_t messageId, TzrTarget target);

 private:
  int32_t Register(TzrTarget kind, TzrAbstractServerObject* object, int32_t parent) {
    const int32_t id = m_objects.nextId++;
    if (m_objects.nextId <= 0) m_objects.nextId = 1;  // never 0 or negative
    m_objects.objects[id] = Entry{kind, object, parent};
    return id;
  }
  // Whether the session may hold one more object of kind (a cursor or a
  // statement); false, logged, when it holds its bound already.
  bool HasRoomFor(TzrTarget kind) {
    const int most = kind == TzrTarget::Cursor      ? m_owner.m_cursorsPerSession.load()
                     : kind == TzrTarget::Statement ? m_owner.m_statementsPerSession.load()
                                                    : 0;
    if (most <= 0) return true;
    int held = 0;
    for (const auto& [k, e] : m_objects.objects) held += e.kind == kind;
    if (held < most) return true;
    if (m_owner.eventLog)
      m_owner.eventLog(zrFormat("Session %d: a %s refused: it holds %d open already (%s)", m_sessionId,
                                kind == TzrTarget::Cursor ? "cursor" : "statement", held,
                                kind == TzrTarget::Cursor ? "cursors_per_session" : "statements_per_session"));
    return false;
  }
  void RequireRoomFor(TzrTarget kind) {
    if (!HasRoomFor(kind)) Refuse(zrecInsufficientMemory);
  }
  // A query's result cursor: freed, with 9473, when the session has no room
  // for it.
  int32_t KeepResult(TzrAbstractCursor*& cursor, int32_t code) {
    if (code != 0 || !cursor || HasRoomFor(TzrTarget::Cursor)) return code;
    FreeServerObject(cursor);
    cursor = nullptr;
    return zrecInsufficientMemory;
  }
  // Removes id and everything the engine frees with it.
  void Forget(int32_t id) {
    std::vector<int32_t> children;
    for (const auto& [k, e] : m_objects.objects)
      if (e.parent == id) children.push_back(k);
    for (int32_t c : children) Forget(c);
    ForgetFilters(id, 0);
    m_objects.objects.erase(id);
  }
  // The filter fid of a cursor, or all its filters for 0.
  void ForgetFilters(int32_t cursor, int32_t fid) {
    auto& f = m_objects.filters;
    for (auto it = f.begin(); it != f.end();)
      it = (it->second.cursor == cursor && (fid == 0 || it->first == fid)) ? f.erase(it)
                                                                           : std::next(it);
  }
  TzrAbstractServerObject* Find(int32_t id, TzrTarget kind) {
    auto it = m_objects.objects.find(id);
    if (it == m_objects.objects.end() || it->second.kind != kind) Refuse(zrecInvalidHandle);
    return it->second.object;
  }
  int32_t IdOf(const TzrAbstractServerObject* object) const {
    for (const auto& [k, e] : m_objects.objects)
      if (e.object == object) return k;
    return 0;
  }
  TzrAbstractDatabase& Db(int32_t id) {
    return *static_cast<TzrAbstractDatabase*>(Find(id, TzrTarget::Database));
  }
  TzrAbstractCursor& Cur(int32_t id) {
    return *static_cast<TzrAbstractCursor*>(Find(id, TzrTarget::Cursor));
  }
  int32_t CursorParent(TzrAbstractCursor& c) { return IdOf(&c.Database()); }
  // A cursor made by the engine: registered under its database.
  int32_t AddCursor(TzrAbstractCursor* c) {
    return c ? Register(TzrTarget::Cursor, c, IdOf(&c->Database())) : 0;
  }
  int32_t RecordLength(TzrAbstractCursor& c) {
    const TzrDataDictionary* d = c.GetDictionary();
    return d ? d->GetRecordLength() : 0;
  }
  // The result stream of Execute/ExecDirect: cursor id, its definition,
  // then the statement's own result.
  void ResultStream(TzrAbstractCursor* cursor, const std::vector<uint8_t>& result,
                    std::vector<uint8_t>& out) {
    TzrPackWriter w;
    w.Int32(AddCursor(cursor));
    out = std::move(w.Data());
    if (cursor && cursor->GetDictionary()) cursor->GetDictionary()->SaveToStream(out);
    out.insert(out.end(), result.begin(), result.end());
  }

  int32_t Session(int32_t messageId);
  int32_t Database(int32_t messageId);
  int32_t Cursor(int32_t messageId);
  int32_t Statement(int32_t messageId);
  int32_t Task(int32_t messageId);
  int32_t TaggedDatabase(int32_t messageId);
  int32_t TaggedCursor(int32_t messageId);
  int32_t ReadRecord(TzrAbstractCursor& c, int32_t messageId, TzrPackReader& r);
  // Replies sent ahead: answers to the requests the client makes next,
  // worked out now, which follow the request's own in a combined reply
  // (the client's queue answers those requests without a round trip; one
  // it makes otherwise drops them). Only for a session that takes them
  // (m_takesAhead): each helper below does nothing, and touches no object,
  // for one served the plain layouts. Each works in a read-ahead scope
  // (zrsrTimeoutHandling.h): it never waits, and takes no lock or table link
  // the client's own requests have not taken; a read that would need one
  // fails, and nothing of it goes ahead (inside a transaction, a table the
  // transaction has not read or written yet is read by the client's own
  // requests only).
  void Ahead(int32_t messageId, int32_t errorCode, std::span<const uint8_t> data) {
    if (m_takesAhead) zrAppendCombinedEntry(m_ahead, messageId, errorCode, data);
  }
  // A client that read a whole record asks next for its bookmark, of the
  // size its read named.
  void BookmarkAhead(TzrAbstractCursor& c, int32_t size);
  // A client that found a record by a search or a key reads it again, then
  // its bookmark (the size of the cursor's index), without a lock.
  void RecordAhead(TzrAbstractCursor& c);
  // A result cursor: the client asks its index next, when it has indexes
  // (the result does not name it), then sets it at its beginning; the
  // cursor is set there now.
  void ResultAhead(TzrAbstractCursor* cursor);
  // A cursor the client sets at its beginning next and reads from there
  // (a fresh result, an opened table, an index switched without keeping
  // the place): it is set there, "set at beginning" goes ahead, then the
  // first records as one batch (kzrFirstRecordsBytes, with the bookmarks of
  // the cursor's index; its status tells whether it holds them all), and
  // the cursor is set back at its beginning. A cursor that cannot be set
  // back sends nothing ahead.
  void BeginAhead(TzrAbstractCursor& c);
  // A fresh cursor the client switches next to index `wanted` of d (by
  // name, without keeping its place): it is switched now and the switch's
  // answer goes ahead; false when the switch failed (nothing goes ahead).
  bool SwitchAhead(TzrAbstractCursor& c, const TzrDataDictionary& d, int32_t wanted);

 public:
  const std::vector<uint8_t>& AheadEntries() const { return m_ahead; }

 private:
  std::vector<uint8_t> m_ahead;  // combined entries after the request's own

  TzrRequestDispatcher& m_owner;
  const int32_t m_sessionId;
  SessionObjects& m_objects;
  TzrAbstractSession& m_session;
  std::span<const uint8_t> m_data;
  std::vector<uint8_t>& m_reply;
  const bool m_takesAhead;  // replies sent ahead, and the requests' longer forms
};

int32_t TzrRequestDispatcher::Run::Execute(int32_t messageId, TzrTarget target) {
  switch (target) {
    case TzrTarget::Session: return Session(messageId);
    case TzrTarget::Database: return Database(messageId);
    case TzrTarget::Cursor: return Cursor(messageId);
    case TzrTarget::Statement: return Statement(messageId);
    case TzrTarget::Task: return Task(messageId);
  }
  return zrecMessageUnrecognized;
}

int32_t TzrRequestDispatcher::Run::Session(int32_t messageId) {
  TzrPackReader r(m_data);
  switch (messageId) {
    case zrmAliasAdd:
    case zrmAliasDelete:
    case zrmAliasModify:
      // The server's configuration names the aliases; clients do not change them.
      return zrecCapabilityNotSupported;
    case zrmAliasGetList: {
      std::vector<TzrAliasDescriptor> list;
      const int32_t code = m_session.AliasGetList(list);
      if (code == 0) {
        TzrFilerWriter w(m_reply);
        w.WriteListBegin();
        for (const auto& a : list) {
          w.WriteString(a.name);
          w.WriteString(a.path);
        }
        w.WriteListEnd();
      }
      return code;
    }
    case zrmAliasGetPath: {
      std::string path;
      const int32_t code = m_session.AliasGetPath(r.Name(), path);
      if (code == 0) {
        TzrPackWriter w;
        w.Name(path.size() > 255 ? path.substr(0, 255) : path);
        m_reply = std::move(w.Data());
      }
      return code;
    }
    case zrmCloseInactiveFolders: return m_session.CloseInactiveFolders();
    case zrmCloseInactiveTables: return m_session.CloseInactiveTables();
    case zrmDatabaseOpen: {
      const std::string kind = r.Name();
      const std::string alias = r.Name();
      const int32_t openMode = r.Byte();
      const int32_t shareMode = r.Byte();
      const uint32_t timeout = uint32_t(r.Int32());
      // Only aliases: a path would reach any folder of the server's host.
      // The kind is compared without regard to case, as the engine does.
      if (strcasecmp(kind.c_str(), "Name") != 0) return zrecCapabilityNotSupported;
      TzrAbstractDatabase* db = nullptr;
      const int32_t code = m_session.DatabaseOpen(db, kind, alias, openMode, shareMode, timeout);
      if (code == 0) PutInt32(m_reply, Register(TzrTarget::Database, db, 0));
      return code;
    }
    case zrmSessionSetTimeout:
      m_session.SetTimeout(uint32_t(r.Int32()));
      return 0;
  }
  return zrecMessageUnrecognized;
}

int32_t TzrRequestDispatcher::Run::Database(int32_t messageId) {
  switch (messageId) {
    case zrmTransactionStartWith:
    case zrmTableBuild:
    case zrmTableRestructure:
    case zrmTableAddIndex:
    case zrmTableGetAutoInc:
    case zrmExecDirect:
      return TaggedDatabase(messageId);
  }
  TzrPackReader r(m_data);
  const int32_t id = r.Int32();
  TzrAbstractDatabase& db = Db(id);
  auto taskReply = [&](int32_t code, TzrAbstractTaskInfo* const& task) {  // read after the call
    if (code == 0) PutInt32(m_reply, Register(TzrTarget::Task, task, 0));
    return code;
  };
  switch (messageId) {
    case zrmTransactionStart: {
      const bool failSafe = r.Bool();
      const bool snapshot = r.Bool();
      return db.TransactionStart(failSafe, snapshot);
    }
    case zrmTransactionCommit: return db.TransactionCommit();
    case zrmTransactionRollback: return db.TransactionRollback();
    case zrmTransactionCorrupted: return db.TransactionCorrupted();
    case zrmTransactionGetLevel: {
      int32_t level = 0;
      const int32_t code = db.TransactionGetLevel(level);
      if (code == 0) PutInt32(m_reply, level);
      return code;
    }
    case zrmTablePack: {
      TzrAbstractTaskInfo* task = nullptr;
      return taskReply(db.TablePack(TableName(r.Name()), task), task);
    }
    case zrmIndexRebuild: {
      const std::string table = TableName(r.Name());
      const std::string index = r.Name();
      TzrAbstractTaskInfo* task = nullptr;
      return taskReply(db.IndexRebuild(table, index, r.Int32(), task), task);
    }
    case zrmTableDropIndex: {
      const std::string table = TableName(r.Name());
      const std::string index = r.Name();
      return db.TableDropIndex(table, index, r.Int32());
    }
    case zrmTableRename: {
      const std::string from = TableName(r.Name());
      const std::string to = TableName(r.Name());
      return db.TableRename(from, to);
    }
    case zrmTableDelete: return db.TableDelete(TableName(r.Name()));
    case zrmTableEmpty: return db.TableEmpty(TableName(r.Name()));
    case zrmTableRecover: return db.TableRecover(TableName(r.Name()));
    case zrmTableExists: {
      bool exists = false;
      const int32_t code = db.TableExists(TableName(r.Name()), exists);
      if (code == 0) m_reply.assign(1, exists ? 1 : 0);
      return code;
    }
    case zrmTableGetDictionary: {
      TzrDataDictionary dict;
      const int32_t code = db.TableGetDictionary(TableName(r.Name()), dict);
      if (code == 0) dict.SaveToStream(m_reply);
      return code;
    }
    case zrmTableList: {
      TzrStringList names;
      const int32_t code = db.TableList(names);
      if (code == 0) {
        TzrFilerWriter w(m_reply);
        zrWriteStringList(w, names);
      }
      return code;
    }
    case zrmCursorOpen: {
      // 266 bytes; 522 with the index the client switches to next (a name
      // field; empty: the definition's default index). The programs of an
      // earlier release send the longer form with logins of 10800 too: at
      // the plain level the name asks nothing of the reply (no switch is
      // made or sent ahead, the reply is the plain one).
      if (m_data.size() != 266 && m_data.size() != 522) Malformed();
      const std::string table = TableName(r.Name());
      const int32_t openMode = r.Byte();
      const int32_t shareMode = r.Byte();
      const uint32_t timeout = uint32_t(r.Int32());
      const bool switchNext = r.Remaining() != 0;
      const std::string nextIndex = switchNext ? r.Name() : std::string();
      TzrAbstractCursor* cursor = nullptr;
      TzrDataDictionary dict;
      RequireRoomFor(TzrTarget::Cursor);
      const int32_t code = db.CursorOpen(cursor, table, openMode, shareMode, timeout, &dict);
      if (code != 0) return code;
      int32_t index = -1;
      (void)cursor->GetIndexID(index);
      TzrFilerWriter w(m_reply);
      w.WriteInteger(Register(TzrTarget::Cursor, cursor, id));
      w.WriteInteger(index);
      dict.SaveToStream(m_reply);
      // The client switches to the index it named (when the cursor is not
      // on it): the switch's answer goes ahead. Either way it reads the
      // table from its beginning next.
      const int32_t wanted = !switchNext          ? -1
                             : nextIndex.empty() ? dict.DefaultIndex()
                                                 : dict.GetIndexFromName(nextIndex);
      if (wanted >= 0 && wanted < dict.IndexCount() && wanted != index &&
          !SwitchAhead(*cursor, dict, wanted))
        return 0;
      BeginAhead(*cursor);
      return 0;
    }
    case zrmStatementAlloc: {
      TzrAbstractStatement* statement = nullptr;
      RequireRoomFor(TzrTarget::Statement);
      const int32_t code = db.StatementAlloc(statement, uint32_t(r.Int32()));
      if (code == 0) PutInt32(m_reply, Register(TzrTarget::Statement, statement, id));
      return code;
    }
    case zrmGetFreeSpace: {
      int64_t kb = 0;
      const int32_t code = db.GetFreeSpace(kb);
      if (code == 0) {
        TzrPackWriter w;
        w.Int64(kb);
        m_reply = std::move(w.Data());
      }
      return code;
    }
    case zrmGetPath: {
      std::string path;
      const int32_t code = db.GetPath(path);
      if (code == 0) m_reply.assign(path.begin(), path.end());
      return code;
    }
    case zrmDatabaseSetTimeout:
      db.SetTimeout(uint32_t(r.Int32()));
      return 0;
    case zrmDatabaseClose:
      Forget(id);
      FreeServerObject(&db);
      return 0;
  }
  return zrecMessageUnrecognized;
}

int32_t TzrRequestDispatcher::Run::TaggedDatabase(int32_t messageId) {
  TzrFilerReader r(m_data);
  int32_t id = 0;
  Check(r.ReadInteger(id));
  TzrAbstractDatabase& db = Db(id);
  int32_t code = 0;
  switch (messageId) {
    case zrmTransactionStartWith: {
      bool failSafe = false, snapshot = false;
      int32_t n = 0;
      Check(r.ReadBoolean(failSafe));
      Check(r.ReadBoolean(snapshot));
      Check(r.ReadInteger(n));
      if (n < 0 || size_t(n) > r.Remaining()) Malformed();
      std::vector<TzrAbstractCursor*> cursors;
      for (int32_t k = 0; k < n; ++k) {
        int32_t c = 0;
        Check(r.ReadInteger(c));
        TzrAbstractCursor& cursor = Cur(c);
        if (&cursor.Database() != &db) Refuse(zrecInvalidHandle);
        cursors.push_back(&cursor);
      }
      if (r.Remaining() != 0) Malformed();
      return db.TransactionStartWith(failSafe, snapshot, cursors);
    }
    case zrmTableBuild: {
      bool overwrite = false;
      std::string name;
      Check(r.ReadBoolean(overwrite));
      Check(r.ReadString(name));
      TzrDataDictionary dict;
      ReadDefinition(m_data, r, dict);
      if (r.Remaining() != 0) Malformed();
      return db.TableBuild(overwrite, TableName(name), dict);
    }
    case zrmTableRestructure: {
      std::string name;
      Check(r.ReadString(name));
      TzrDataDictionary dict;
      ReadDefinition(m_data, r, dict);
      TzrStringList map;
      Check(zrReadStringList(r, map));
      if (r.Remaining() != 0) Malformed();
      TzrAbstractTaskInfo* task = nullptr;
      code = db.TableRestructure(TableName(name), dict, map, task);
      if (code == 0) PutInt32(m_reply, Register(TzrTarget::Task, task, 0));
      return code;
    }
    case zrmTableAddIndex: {
      std::string name;
      Check(r.ReadString(name));
      std::unique_ptr<TzrIndexDescriptor> index;
      Check(ReadIndexDescriptor(r, index));
      if (r.Remaining() != 0 || !index) Malformed();
      return db.TableAddIndex(TableName(name), *index);
    }
    case zrmTableGetAutoInc: {
      std::string name;
      Check(r.ReadString(name));
      if (r.Remaining() != 0) Malformed();
      int32_t value = 0;
      code = db.TableGetAutoInc(TableName(name), value);
      if (code == 0) PutInt32(m_reply, value);
      return code;
    }
    case zrmExecDirect: {
      int32_t timeout = 0, openMode = 0;
      std::string query;
      TzrSqlParamList params;
      Check(r.ReadInteger(timeout));
      Check(r.ReadString(query));
      Check(zrReadParamList(r, params));
      Check(r.ReadInteger(openMode));
      if (r.Remaining() != 0) Malformed();
      std::vector<uint8_t> prepare, paramMessages, result;
      TzrAbstractCursor* cursor = nullptr;
      int32_t stage = 0;
      code = db.ExecDirect(uint32_t(timeout), query, prepare, &params, paramMessages, cursor,
                           openMode, result, stage);
      code = KeepResult(cursor, code);
      std::vector<uint8_t> stream;
      if (stage >= 3) ResultStream(code == 0 ? cursor : nullptr, result, stream);
      if (code != 0 && cursor) FreeServerObject(cursor);
      zrWriteExecDirectReply(m_reply, std::clamp(stage, 0, 4), prepare, paramMessages, stream);
      if (code == 0 && stage >= 3) ResultAhead(cursor);
      return code;
    }
  }
  return zrecMessageUnrecognized;
}

int32_t TzrRequestDispatcher::Run::ReadRecord(TzrAbstractCursor& c, int32_t messageId,
                                              TzrPackReader& r) {
  const uint8_t lock = r.Byte();
  const uint16_t wanted = r.UInt16();
  const int16_t bookmarkSize = r.Int16();  // of the client's index
  const int32_t length = RecordLength(c);
  if (wanted != 0 && wanted != length) Malformed();
  std::vector<uint8_t> record(static_cast<size_t>(length));
  void* buffer = wanted ? record.data() : nullptr;
  int32_t code = 0;
  if (messageId == zrmRecordGet) code = c.RecordGet(lock, buffer);
  if (messageId == zrmRecordGetNext) code = c.RecordGetNext(lock, buffer);
  if (messageId == zrmRecordGetPrior) code = c.RecordGetPrior(lock, buffer);
  if (code == 0 && wanted) {
    m_reply = std::move(record);
    BookmarkAhead(c, bookmarkSize);
  }
  return code;
}

void TzrRequestDispatcher::Run::ResultAhead(TzrAbstractCursor* cursor) {
  if (!m_takesAhead || !cursor) return;
  TzrReadAheadScope ahead;
  if (cursor->GetDictionary() && cursor->GetDictionary()->IndexCount() > 0) {
    // The client asks it first, and cannot go on without it.
    int32_t index = -1;
    if (cursor->GetIndexID(index) != 0) return;
    std::vector<uint8_t> value;
    PutInt32(value, index);
    Ahead(zrmGetIndexID, 0, value);
  }
  BeginAhead(*cursor);
}

void TzrRequestDispatcher::Run::BeginAhead(TzrAbstractCursor& c) {
  if (!m_takesAhead) return;
  TzrReadAheadScope ahead;
  const size_t mark = m_ahead.size();
  if (c.SetToBegin() != 0) return;
  Ahead(zrmSetToBegin, 0, {});
  std::vector<uint8_t> stream;
  const int32_t code = c.RecordGetBatch(kzrFirstRecordsBytes, gboBookmarks, stream, 0);
  if (c.SetToBegin() != 0) {
    m_ahead.resize(mark);  // the client asks for its place itself
    return;
  }
  if (code != 0 || stream.size() < 8) return;
  const int32_t status = int32_t(zrLoad32(stream.data()));
  if (status == 0 || status == zrecAtEndOfTable) Ahead(zrmRecordGetBatch, 0, stream);
}

bool TzrRequestDispatcher::Run::SwitchAhead(TzrAbstractCursor& c, const TzrDataDictionary& d,
                                            int32_t wanted) {
  if (!m_takesAhead) return false;
  TzrReadAheadScope ahead;
  const std::string name = d.Index(wanted)->name;
  int32_t now = -1;
  if (c.SwitchToIndex(&name, -1, false) != 0 || c.GetIndexID(now) != 0) return false;
  std::vector<uint8_t> value;
  PutInt32(value, now);
  Ahead(zrmSwitchToIndex, 0, value);
  return true;
}

void TzrRequestDispatcher::Run::BookmarkAhead(TzrAbstractCursor& c, int32_t size) {
  if (!m_takesAhead || size <= 0) return;
  TzrReadAheadScope ahead;
  std::vector<uint8_t> bookmark(static_cast<size_t>(size));
  // A cursor that cannot give it now answers the client's own request later.
  if (c.GetBookmark(bookmark.data(), size) != 0) return;
  Ahead(zrmGetBookmark, 0, bookmark);
}

void TzrRequestDispatcher::Run::RecordAhead(TzrAbstractCursor& c) {
  if (!m_takesAhead) return;
  TzrReadAheadScope ahead;
  const TzrDataDictionary* d = c.GetDictionary();
  int32_t index = -1;
  if (!d || c.GetIndexID(index) != 0) return;
  std::vector<uint8_t> record(static_cast<size_t>(d->GetRecordLength()));
  if (c.RecordGet(0, record.data()) != 0) return;
  Ahead(zrmRecordGet, 0, record);
  BookmarkAhead(c, index < 0 || index >= d->IndexCount() ? 24 : d->GetBookmarkSize(index));
}

int32_t TzrRequestDispatcher::Run::Cursor(int32_t messageId) {
  switch (messageId) {
    case zrmCompareBookmarks:
    case zrmSetToBookmark:
    case zrmRecordInsert:
    case zrmRecordModify:
    case zrmStreamWrite:
      return TaggedCursor(messageId);
    case zrmBlobCreateFile:
      // The file would be one of the server's host.
      return zrecCapabilityNotSupported;
  }
  TzrPackReader r(m_data);
  const int32_t id = r.Int32();
  TzrAbstractCursor& c = Cur(id);
  const int32_t length = RecordLength(c);
  // The value is taken by reference: it is read only after the call that
  // fills it (the order of evaluating arguments is unspecified).
  auto reply32 = [&](int32_t code, const int32_t& v) {
    if (code == 0) PutInt32(m_reply, v);
    return code;
  };
  auto replyByte = [&](int32_t code, const int32_t& v) {
    if (code == 0) m_reply.assign(1, uint8_t(v));
    return code;
  };
  auto reply64 = [&](int32_t code, const int64_t& v) {
    if (code == 0) {
      TzrPackWriter w;
      w.Int64(v);
      m_reply = std::move(w.Data());
    }
    return code;
  };
  auto done = [&] {
    if (!r.Done()) Malformed();
  };
  switch (messageId) {
    case zrmSetToBegin: return c.SetToBegin();
    case zrmSetToEnd: return c.SetToEnd();
    case zrmSetToCursor: {
      TzrAbstractCursor& other = Cur(r.Int32());
      return c.SetToCursor(&other);
    }
    case zrmSetToFilterMatch: {
      // The filter travels with the search and is meant to select: a
      // filter made from its stream starts switched off (it would pass
      // every record), so it is switched on here.
      auto filter = FilterFromStream(r.Rest());
      filter->SetDictionary(c.GetDictionary());
      if (!m_owner.m_searchFilterOff && !filter->Activate(nullptr).ok()) Malformed();
      const int32_t code = c.SetToFilterMatch(filter.get());
      if (code == 0) RecordAhead(c);  // the dataset reads the record found next
      return code;
    }
    case zrmGetBookmark: {
      const int32_t size = r.Int32();
      if (size < 0 || size > 65535) Malformed();
      std::vector<uint8_t> bookmark(static_cast<size_t>(size));
      const int32_t code = c.GetBookmark(bookmark.data(), size);
      if (code == 0) m_reply = std::move(bookmark);
      return code;
    }
    case zrmRecordGet:
    case zrmRecordGetNext:
    case zrmRecordGetPrior:
      return ReadRecord(c, messageId, r);
    case zrmRecordDelete: {
      const uint16_t wanted = r.UInt16();
      if (wanted != 0 && wanted != length) Malformed();
      std::vector<uint8_t> record(static_cast<size_t>(length));
      // The in-process cursor does not copy the deleted record: read it first.
      if (wanted) {
        const int32_t code = c.RecordGet(0, record.data());
        if (code != 0) return code;
      }
      const int32_t code = c.RecordDelete(wanted ? record.data() : nullptr);
      if (code == 0 && wanted) m_reply = std::move(record);
      return code;
    }
    case zrmRecordIsLocked: {
      int32_t state = 0;
      return replyByte(c.RecordIsLocked(r.Byte(), state), state);
    }
    case zrmRecordRelLock: return c.RecordRelLock(r.Bool());
    case zrmAutoIncGet: {
      int32_t v = 0;
      return reply32(c.AutoIncGet(v), v);
    }
    case zrmAutoIncSet: return c.AutoIncSet(r.Int32());
    case zrmFilterAdd: {
      auto filter = FilterFromStream(r.Rest());
      TzrFilterHandle handle = nullptr;
      const int32_t code = c.FilterAdd(std::move(filter), handle);
      if (code != 0) return code;
      const int32_t fid = m_objects.nextId++;
      if (m_objects.nextId <= 0) m_objects.nextId = 1;
      m_objects.filters[fid] = FilterEntry{id, handle};
      return reply32(0, fid);
    }
    case zrmFilterSetTimeout: return c.FilterSetTimeout(uint32_t(r.Int32()));
    case zrmFilterActivate:
    case zrmFilterDeactivate:
    case zrmFilterRemove: {
      const int32_t fid = r.Int32();
      TzrFilterHandle handle = nullptr;
      if (fid != 0) {
        auto it = m_objects.filters.find(fid);
        if (it == m_objects.filters.end() || it->second.cursor != id)
          return zrecInvalidFilterHandle;
        handle = it->second.handle;
      }
      if (messageId == zrmFilterActivate) return c.FilterActivate(handle);
      if (messageId == zrmFilterDeactivate) return c.FilterDeactivate(handle);
      const int32_t code = c.FilterRemove(handle);
      if (code == 0) ForgetFilters(id, fid);
      return code;
    }
    case zrmSwitchToIndex: {
      const std::string name = r.Name();
      const int32_t number = r.Int32();
      const bool keep = r.Bool();
      int32_t code = c.SwitchToIndex(name.empty() ? nullptr : &name, number, keep);
      int32_t index = -1;
      if (code == 0) code = c.GetIndexID(index);
      code = reply32(code, index);
      // Switched without keeping its place, the cursor stands at its
      // beginning, where a client opening a table sets it next: that
      // answer goes ahead in a combined reply.
      if (code == 0 && !keep) BeginAhead(c);
      return code;
    }
    case zrmGetIndexID: {
      int32_t index = -1;
      return reply32(c.GetIndexID(index), index);
    }
    case zrmSetToKey: {
      const int32_t fields = r.Int32();
      const int32_t partial = r.Int32();
      const uint8_t action = r.Byte();
      (void)r.Byte();
      auto key = r.Bytes(size_t(length));
      done();
      if (action > zrksLastBelow) Malformed();
      return c.SetToKey(TzrKeySearchAction(action), fields, partial, key.data());
    }
    case zrmRecordGetForKey: {
      const int32_t fields = r.Int32();
      const int32_t partial = r.Int32();
      const bool forward = r.Bool();
      const bool first = r.Bool();
      const uint16_t wanted = r.UInt16();
      const uint16_t bookmarkSize = r.UInt16();
      (void)r.Byte();
      auto key = r.Bytes(size_t(length));
      done();
      if (wanted != 0 && wanted != length) Malformed();
      std::vector<uint8_t> record(static_cast<size_t>(length));
      const int32_t code = c.RecordGetForKey(fields, partial, key.data(),
                                             wanted ? record.data() : nullptr, forward, first);
      if (code == 0 && wanted) {
        m_reply = std::move(record);
        BookmarkAhead(c, bookmarkSize);
        // The dataset reads the record found again (without a lock).
        RecordAhead(c);
      }
      return code;
    }
    case zrmRangeReset: return c.RangeReset();
    case zrmRangeSet: {
      const int32_t lowFields = r.Int32(), lowPartial = r.Int32(), lowLength = r.Int32();
      const bool lowInclusive = r.Bool();
      (void)r.Byte();
      const int32_t highFields = r.Int32(), highPartial = r.Int32(), highLength = r.Int32();
      const bool highInclusive = r.Bool();
      (void)r.Byte();
      if ((lowLength != 0 && lowLength != length) || (highLength != 0 && highLength != length))
        Malformed();
      auto low = r.Bytes(size_t(lowLength));
      auto high = r.Bytes(size_t(highLength));
      done();
      return c.RangeSet(lowFields, lowPartial, lowLength ? low.data() : nullptr, lowInclusive,
                        highFields, highPartial, highLength ? high.data() : nullptr,
                        highInclusive);
    }
    case zrmCompareKeys: {
      const int32_t fields = r.Int32(), partial = r.Int32();
      const int32_t length1 = r.Int32();
      (void)r.Byte();
      const int32_t length2 = r.Int32();
      (void)r.Byte();
      if (length1 != length || length2 != length) Malformed();
      auto key1 = r.Bytes(size_t(length));
      auto key2 = r.Bytes(size_t(length));
      done();
      int32_t result = 0;
      return replyByte(c.CompareKeys(fields, partial, key1.data(), key2.data(), result), result);
    }
    case zrmRecordGetBatch:
    case zrmRecordGetBatchLimit: {
      const int32_t bytes = r.Int32();
      const int32_t records = messageId == zrmRecordGetBatchLimit ? r.Int32() : 0;
      const uint8_t options = r.Byte();
      if (bytes < 0 || records < 0 || (options & ~(gboBlobs | gboBookmarks))) Malformed();
      std::vector<uint8_t> stream;
      const int32_t code = c.RecordGetBatch(bytes, options, stream, records);
      if (code == 0) m_reply = std::move(stream);
      return code;
    }
    case zrmRecordInsertBatch:
      // The batch stream's own checks are the cursor's (its first 4 bytes
      // carry the cursor id).
      return c.RecordInsertBatch(m_data);
    case zrmCopyRecords:
    case zrmCopyRecordsEx: {
      TzrAbstractCursor& target = Cur(r.Int32());
      const uint8_t mode = r.Byte();
      const int32_t threshold = r.Int32();
      if (mode > zrbcCopy) return zrecInvalidParameter;
      if (messageId == zrmCopyRecords) return c.CopyRecords(&target, TzrBlobCopyMode(mode), threshold);
      return c.CopyRecordsEx(&target, TzrBlobCopyMode(mode), threshold, r.Bool());
    }
    case zrmDeleteRecords: return c.DeleteRecords();
    case zrmBlobCreate: {
      int64_t blob = 0;
      return reply64(c.BlobCreate(blob), blob);
    }
    case zrmBlobDelete: return c.BlobDelete(r.Int64());
    case zrmBlobFree: return c.BlobFree(r.Int64());
    case zrmBlobRead: {
      const int64_t blob = r.Int64();
      const int32_t offset = r.Int32();
      const int32_t want = r.Int32();
      if (offset < 0 || want < 0 || want > 64 * 1024 * 1024) Malformed();
      std::vector<uint8_t> bytes(size_t(want) + 4);
      int32_t got = 0;
      const int32_t code = c.BlobRead(blob, offset, want, bytes.data() + 4, got);
      if (code == 0 || code == zrecEndOfBlob) {
        got = std::clamp(got, 0, want);
        zrStore32(bytes.data(), uint32_t(got));
        bytes.resize(size_t(got) + 4);
        m_reply = std::move(bytes);
      }
      return code;
    }
    case zrmBlobWrite: {
      const int64_t blob = r.Int64();
      const int32_t offset = r.Int32();
      const int32_t n = r.Int32();
      if (offset < 0 || n < 0) Malformed();
      auto bytes = r.Bytes(size_t(n));
      done();
      return c.BlobWrite(blob, offset, n, bytes.data());
    }
    case zrmBlobTruncate: {
      const int64_t blob = r.Int64();
      const int32_t n = r.Int32();
      if (n < 0) Malformed();
      return c.BlobTruncate(blob, n);
    }
    case zrmBlobGetLength: {
      int64_t n = 0;
      const int64_t blob = r.Int64();
      const int32_t code = c.BlobGetLength(blob, n);
      // A client that asked the length reads the BLOB whole next: a small
      // one goes ahead.
      if (m_takesAhead && code == 0 && n > 0 && n <= kzrLeastBatchBytes) {
        TzrReadAheadScope ahead;
        std::vector<uint8_t> bytes(size_t(n) + 4);
        int32_t got = 0;
        const int32_t read = c.BlobRead(blob, 0, int32_t(n), bytes.data() + 4, got);
        if (read == 0 || read == zrecEndOfBlob) {
          got = std::clamp(got, 0, int32_t(n));
          zrStore32(bytes.data(), uint32_t(got));
          bytes.resize(size_t(got) + 4);
          Ahead(zrmBlobRead, read, bytes);
        }
      }
      return reply32(code, int32_t(std::min<int64_t>(n, INT32_MAX)));
    }
    case zrmStreamGetList: {
      TzrStringList names;
      const int32_t code = c.StreamGetList(names);
      if (code == 0)
        for (const std::string& n : names) {
          m_reply.insert(m_reply.end(), n.begin(), n.end());
          m_reply.insert(m_reply.end(), {'\r', '\n'});
        }
      return code;
    }
    case zrmStreamRead: {
      std::vector<uint8_t> bytes;
      const int32_t code = c.StreamRead(r.Name(), bytes);
      if (code == 0) m_reply = std::move(bytes);
      return code;
    }
    case zrmStreamDelete: return c.StreamDelete(r.Name());
    case zrmTableIsLocked:
    case zrmTableLockAcquire:
    case zrmTableLockRelease: {
      const uint8_t type = r.Byte();
      if (type != zrtlRead && type != zrtlWrite) Malformed();
      const auto lockType = TzrTableLockType(type);
      if (messageId == zrmTableLockAcquire) return c.TableLockAcquire(lockType);
      if (messageId == zrmTableLockRelease) return c.TableLockRelease(lockType, r.Bool());
      int32_t state = 0;
      return replyByte(c.TableIsLocked(lockType, state), state);
    }
    case zrmCursorClone: {
      // 5 bytes; 261 with the index the client switches the clone to next
      // (sent by earlier programs at the plain level too, where it asks
      // nothing of the reply).
      if (m_data.size() != 5 && m_data.size() != 261) Malformed();
      TzrAbstractCursor* clone = nullptr;
      RequireRoomFor(TzrTarget::Cursor);
      const int32_t code = c.CursorClone(r.Byte(), clone);
      if (code != 0) return code;
      const std::string nextIndex = r.Remaining() != 0 ? r.Name() : std::string();
      int32_t index = -1;
      (void)clone->GetIndexID(index);
      TzrPackWriter w;
      w.Int32(Register(TzrTarget::Cursor, clone, CursorParent(c))).Int32(index);
      m_reply = std::move(w.Data());
      // The switch the client makes next (when the clone is not on that
      // index): its answer goes ahead, with the clone at its beginning.
      const TzrDataDictionary* d = clone->GetDictionary();
      const int32_t wanted = d && !nextIndex.empty() ? d->GetIndexFromName(nextIndex) : -1;
      if (wanted >= 0 && wanted != index && SwitchAhead(*clone, *d, wanted)) BeginAhead(*clone);
      return 0;
    }
    case zrmGetRecordCount: {
      int64_t n = 0;
      const int32_t code = c.GetRecordCount(n);
      return reply32(code, int32_t(std::min<int64_t>(n, INT32_MAX)));
    }
    case zrmGetRecordCountEx: {
      int64_t n = 0;
      const int32_t code = c.GetRecordCountEx(r.Byte(), n);
      return reply32(code, int32_t(std::min<int64_t>(n, INT32_MAX)));
    }
    case zrmGetRecordCountAsync: {
      if (m_data.size() != 4 && m_data.size() != 5) Malformed();
      TzrAbstractTaskInfo* task = nullptr;
      const int32_t code = m_data.size() == 5 ? c.GetRecordCountAsyncEx(r.Byte(), task)
                                              : c.GetRecordCountAsync(task);
      if (code == 0) PutInt32(m_reply, Register(TzrTarget::Task, task, 0));
      return code;
    }
    case zrmCursorSetTimeout:
      c.SetTimeout(uint32_t(r.Int32()));
      return 0;
    case zrmCursorClose:
      Forget(id);
      FreeServerObject(&c);
      return 0;
  }
  return zrecMessageUnrecognized;
}

int32_t TzrRequestDispatcher::Run::TaggedCursor(int32_t messageId) {
  TzrFilerReader r(m_data);
  int32_t id = 0;
  Check(r.ReadInteger(id));
  TzrAbstractCursor& c = Cur(id);
  const int32_t length = RecordLength(c);
  switch (messageId) {
    case zrmCompareBookmarks:
    case zrmSetToBookmark: {
      int32_t size = 0;
      Check(r.ReadInteger(size));
      if (size < 0 || size_t(size) > r.Remaining()) Malformed();
      std::vector<uint8_t> b1, b2;
      Check(zrReadRawList(r, size_t(size), b1));
      if (messageId == zrmSetToBookmark) {
        if (r.Remaining() != 0) Malformed();
        return c.SetToBookmark(b1.data(), size);
      }
      Check(zrReadRawList(r, size_t(size), b2));
      if (r.Remaining() != 0) Malformed();
      int32_t result = 0;
      const int32_t code = c.CompareBookmarks(b1.data(), b2.data(), size, result);
      if (code == 0) m_reply.assign(1, uint8_t(int8_t(result)));
      return code;
    }
    case zrmRecordInsert:
    case zrmRecordModify: {
      int32_t lock = 0, recordLength = 0, bookmarkSize = 0;
      bool release = false;
      if (messageId == zrmRecordInsert)
        Check(r.ReadInteger(lock));
      else
        Check(r.ReadBoolean(release));
      Check(r.ReadInteger(recordLength));
      if (recordLength != length) Malformed();
      std::vector<uint8_t> record;
      Check(zrReadRawList(r, size_t(length), record));
      Check(r.ReadInteger(bookmarkSize));
      if (r.Remaining() != 0) Malformed();
      const int32_t code = messageId == zrmRecordInsert ? c.RecordInsert(uint8_t(lock != 0), record.data())
                                                        : c.RecordModify(record.data(), release);
      if (code == 0) RecordAhead(c);  // the dataset reads the record written next
      return code;
    }
    case zrmStreamWrite: {
      std::string name;
      int64_t size = 0;
      Check(r.ReadString(name));
      Check(zrReadInt64(r, size));
      if (size < 0 || uint64_t(size) != r.Remaining()) Malformed();
      return c.StreamWrite(name, m_data.subspan(r.Position()));
    }
  }
  return zrecMessageUnrecognized;
}

int32_t TzrRequestDispatcher::Run::Statement(int32_t messageId) {
  if (messageId == zrmPrepare || messageId == zrmSetParams) {
    TzrFilerReader r(m_data);
    int32_t id = 0;
    Check(r.ReadInteger(id));
    auto& st = *static_cast<TzrAbstractStatement*>(Find(id, TzrTarget::Statement));
    if (messageId == zrmPrepare) {
      std::string query;
      Check(r.ReadString(query));
      if (r.Remaining() != 0) Malformed();
      return st.Prepare(query, m_reply);
    }
    TzrSqlParamList params;
    Check(zrReadParamList(r, params));
    if (r.Remaining() != 0) Malformed();
    return st.SetParams(params, m_reply);
  }
  TzrPackReader r(m_data);
  const int32_t id = r.Int32();
  auto& st = *static_cast<TzrAbstractStatement*>(Find(id, TzrTarget::Statement));
  switch (messageId) {
    case zrmExecute: {
      TzrAbstractCursor* cursor = nullptr;
      std::vector<uint8_t> result;
      const int32_t code = KeepResult(cursor, st.Execute(&cursor, r.Byte(), result));
      if (code != 0) {
        if (cursor) FreeServerObject(cursor);
        return code;
      }
      ResultStream(cursor, result, m_reply);
      ResultAhead(cursor);
      return 0;
    }
    case zrmStatementSetTimeout:
      st.SetTimeout(uint32_t(r.Int32()));
      return 0;
    case zrmStatementClose:
      Forget(id);
      FreeServerObject(&st);
      return 0;
  }
  return zrecMessageUnrecognized;
}

int32_t TzrRequestDispatcher::Run::Task(int32_t messageId) {
  TzrPackReader r(m_data);
  const int32_t id = r.Int32();
  auto& task = *static_cast<TzrAbstractTaskInfo*>(Find(id, TzrTarget::Task));
  switch (messageId) {
    case zrmTaskGetStatus: {
      // The status record is 26 packed bytes and travels as it is.
      TzrTaskStatus status;
      bool completed = false;
      const int32_t code = task.GetStatus(completed, status);
      if (code == 0) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(&status);
        m_reply.assign(bytes, bytes + sizeof status);
      }
      return code;
    }
    case zrmTaskCancel: return task.Cancel();
    case zrmTaskClose:
      Forget(id);
      FreeServerObject(&task);
      return 0;
  }
  return zrecMessageUnrecognized;
}

// --- The plug-in -------------------------------------------------------------------------------

std::shared_ptr<TzrRequestDispatcher::SessionObjects> TzrRequestDispatcher::Objects(
    int32_t serverSessionId, bool create) {
  std::lock_guard<std::mutex> guard(m_lock);
  auto it = m_sessions.find(serverSessionId);
  if (it != m_sessions.end()) return it->second;
  if (!create) return nullptr;
  auto objects = std::make_shared<SessionObjects>();
  m_sessions[serverSessionId] = objects;
  return objects;
}

void TzrRequestDispatcher::AddSession(TzrRemoteSession& session) { (void)Objects(session.id, true); }

void TzrRequestDispatcher::RemoveSession(TzrRemoteSession& session) {
  std::shared_ptr<SessionObjects> objects;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_sessions.find(session.id);
    if (it == m_sessions.end()) return;
    objects = it->second;
    m_sessions.erase(it);
  }
  // Wait for a request of the session that is still running; the engine
  // session (and with it every object) is freed by the host afterwards.
  std::lock_guard<std::mutex> wait(objects->lock);
  objects->objects.clear();
  objects->filters.clear();
}

size_t TzrRequestDispatcher::ObjectCount(int32_t serverSessionId) {
  auto objects = Objects(serverSessionId, false);
  if (!objects) return 0;
  std::lock_guard<std::mutex> guard(objects->lock);
  return objects->objects.size();
}

int32_t TzrRequestDispatcher::Dispatch(int32_t serverSessionId, TzrAbstractSession& session,
                                       int32_t messageId, std::span<const uint8_t> data,
                                       std::vector<uint8_t>& reply, int32_t* replyMessageId,
                                       int32_t protocolLevel) {
  reply.clear();
  if (replyMessageId) *replyMessageId = messageId;
  const TzrMessageLayout* layout = zrFindMessageLayout(messageId);
  if (!layout) return zrecMessageUnrecognized;
  if (layout->requestLength != kzrVariable && data.size() != size_t(layout->requestLength))
    return zrecInvalidParameter;
  auto objects = Objects(serverSessionId, true);
  std::lock_guard<std::mutex> guard(objects->lock);
  // Replies sent ahead go only to a caller that takes a combined reply, for
  // a session whose level has them.
  const bool ahead = replyMessageId && protocolLevel >= zrClientVersionAhead;
  Run run(*this, serverSessionId, *objects, session, data, reply, ahead);
  int32_t code;
  try {
    code = run.Execute(messageId, layout->target);
  } catch (const TzrRefusal& r) {
    code = r.code;
  } catch (const EzrBaseException& e) {
    code = e.ErrorCode() ? e.ErrorCode() : zrecNoErrorCode;
  } catch (...) {
    code = zrecUnexpectedException;
  }
  // A statement refused for its memory leaves much of it free: it goes back
  // to the system at once rather than staying with the process.
  if (code == zrecInsufficientMemory && (messageId == zrmExecDirect || messageId == zrmExecute))
    zrReturnFreeMemory();
  if (code != 0 && code != zrecEndOfBlob && messageId != zrmExecDirect && messageId != zrmPrepare &&
      messageId != zrmSetParams)
    reply.clear();  // reply data go only with success, except where the layout says
  // Replies sent ahead follow the request's own in a combined reply.
  if (code == 0 && !run.AheadEntries().empty() && ahead) {
    std::vector<uint8_t> combined;
    zrAppendCombinedEntry(combined, messageId, 0, reply);
    combined.insert(combined.end(), run.AheadEntries().begin(), run.AheadEntries().end());
    reply = std::move(combined);
    *replyMessageId = zrCombinedReplyMessageId;
  }
  return code;
}

bool TzrRequestDispatcher::HandleMessage(TzrServerMessage& message) {
  if (!zrFindMessageLayout(message.header.messageId)) return false;
  std::vector<uint8_t> reply;
  int32_t replyMessageId = message.header.messageId;
  int32_t code;
  if (!message.session || !message.session->hostHandle) {
    code = zrecInvalidHandle;
  } else {
    TzrRequestWatch watch(message, m_requestLimitMs.load());
    // A post gets no reply: nothing can go ahead of one.
    code = Dispatch(message.session->id,
                    *static_cast<TzrAbstractSession*>(message.session->hostHandle),
                    message.header.messageId, message.data, reply,
                    message.IsRequest() ? &replyMessageId : nullptr, message.session->protocolLevel);
    if (watch.Reason()) {
      m_stopped.fetch_add(1);
      if (eventLog)
        eventLog(zrFormat("Request %d of session %d (\"%s\", client %d) stopped after %llu ms (%d): %s",
                          int(message.header.messageId), int(message.session->id),
                          zrLoggedName(message.session->userName).c_str(), int(message.session->clientId),
                          static_cast<unsigned long long>(watch.ElapsedMs()), int(code), watch.Reason()));
    }
  }
  if (message.IsRequest())
    (void)message.Reply(replyMessageId, uint16_t(code), reply);
  return true;
}
