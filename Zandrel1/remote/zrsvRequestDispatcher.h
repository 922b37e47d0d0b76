// zrsvRequestDispatcher: the database server's command-handler plug-in that
// runs remote engine requests on the in-process engine.
//
// Every request names its object by an id this plug-in handed out to the
// requesting session (databases, cursors, statements, tasks; 0 is never
// used). Ids live in a table per server session, so an id of another
// session is unknown here (9990). An object leaves its table when its close
// message arrives (with the children the engine frees with it), and the
// whole table goes when the session is removed (session close, the watchdog,
// shutdown); the engine session itself is freed by the session host.
//
// Each request is checked against its layout (zrreProtocol.h) before it is
// run: a packed request of another length, a record, key or bookmark of
// another size than the table's, a count or raw list that runs past the
// data, a definition that does not load all answer 9986. An exception from
// the engine answers 15521.
//
// What a session gets follows its protocol level (TzrRemoteSession::
// protocolLevel, zrllTransportCoding.h). Below zrClientVersionAhead (a
// login of 10800, or a server offering only that) every reply is exactly
// the one its layout gives: never a combined reply, nothing worked out
// ahead and nothing done to its objects it did not ask for (its cursors
// stand where the in-process engine leaves them). A cursor open or clone
// naming the index the client switches to next (522 and 261 bytes, which
// the programs of an earlier release send with logins of 10800) is taken
// at every level; at this one the name asks nothing of the reply (the
// cursor is not switched). At zrClientVersionAhead the answers to
// the requests the client makes next go ahead in a combined reply (see
// Run::Ahead). Posts and the filter sent with a search are served alike at
// every level.
//
// Refused remotely (12289): opening a database by path and changing aliases
// (clients reach only the folders the server's configuration names), and
// BlobCreateFile (it would read a file of the server's host).
//
// A request stops at its next time-out check (answered with 15461, "The
// operation could not be completed in the allotted time.") when its session
// ends (closed, its client dropped, the server stopping), when its
// connection closes or its peer goes (nobody is left to read the answer),
// or when it has run longer than the request limit, whatever time-out its
// client set (0 included). The engine's long loops look about once a second
// (the thread's idle callback, zrsrTimeoutHandling.h); lock waits too. Each
// stop is a line in the event log.
// A session holds at most SetLimits' numbers of cursors and of statements:
// a request that would open one more (a cursor opened or cloned, a
// statement allocated, a query's result cursor) is refused with 9473 and
// logged; a query's result cursor past the bound is freed (the statement has
// run), so a client that never closes its cursors holds a bounded memory.
//
// Thread safety: requests arrive on many connection threads; the requests of
// one session run one at a time (the engine admits one thread per session).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "zrllTransport.h"
#include "zrreProtocol.h"
#include "zrsdServerEngine.h"

class TzrRequestDispatcher final : public TzrCommandHandlerPlugin {
 public:
  std::string Name() const override { return "engine"; }
  bool HandleMessage(TzrServerMessage& message) override;
  void AddSession(TzrRemoteSession& session) override;
  void RemoveSession(TzrRemoteSession& session) override;
  void SessionFailed(TzrRemoteSession& session) override { RemoveSession(session); }

  // Runs one request of a session on its engine session (the transport's
  // message carries both); public for the fuzz target and tests. reply
  // receives the reply data; the result is the reply's error code. With
  // replyMessageId and a protocolLevel of zrClientVersionAhead or more the
  // reply may be a combined one (255 there: replies sent ahead follow the
  // request's own); otherwise it is the request's own, as its layout gives
  // it, and nothing is worked out ahead.
  int32_t Dispatch(int32_t serverSessionId, TzrAbstractSession& session, int32_t messageId,
                   std::span<const uint8_t> data, std::vector<uint8_t>& reply,
                   int32_t* replyMessageId = nullptr, int32_t protocolLevel = zrClientVersion);
  // Objects the session holds now (tests).
  size_t ObjectCount(int32_t serverSessionId);
  // The cursors and statements one session may hold open at once; 0 = no
  // bound (the default). May change while requests run: the bound holds for
  // the next cursor or statement (what sessions hold already stays).
  void SetLimits(int cursorsPerSession, int statementsPerSession) {
    m_cursorsPerSession.store(cursorsPerSession);
    m_statementsPerSession.store(statementsPerSession);
  }

  // The longest a request of a remote client runs, in ms (0: no bound).
  // May change while requests run: it holds from the next request.
  void SetRequestLimit(uint32_t ms) { m_requestLimitMs.store(ms); }
  // Requests stopped so far (session ended, peer gone, limit).
  int StoppedRequests() const { return m_stopped.load(); }
  // Where each refusal by the bounds above and each stopped request is told
  // (none: nowhere). Set before requests arrive.
  std::function<void(const std::string&)> eventLog;

  // Serves a search (SetToFilterMatch) as earlier releases did: its filter
  // left switched off, so every record matches (tests of a client against
  // such a server). Set before requests arrive.
  void TEST_SetSearchFilterOff(bool off) { m_searchFilterOff = off; }

 private:
  struct Entry {
    TzrTarget kind;
    TzrAbstractServerObject* object;  // owned by the engine's object tree
    int32_t parent;                   // id of the owner; 0 = the session
  };
  struct FilterEntry {
    int32_t cursor;          // id of the cursor that owns the filter
    TzrFilterHandle handle;  // the cursor's filter object
  };
  struct SessionObjects {
    std::mutex lock;  // serialises the session's requests
    int32_t nextId = 1;
    std::map<int32_t, Entry> objects;
    std::map<int32_t, FilterEntry> filters;
  };
  class Run;

  std::shared_ptr<SessionObjects> Objects(int32_t serverSessionId, bool create);

  std::atomic<int> m_cursorsPerSession{0};
  std::atomic<int> m_statementsPerSession{0};
  std::mutex m_lock;
  std::map<int32_t, std::shared_ptr<SessionObjects>> m_sessions;  // GUARDED_BY(m_lock)
  std::atomic<uint32_t> m_requestLimitMs{0};  // 0: no bound
  bool m_searchFilterOff = false;  // TEST_SetSearchFilterOff
  std::atomic<int> m_stopped{0};
};
