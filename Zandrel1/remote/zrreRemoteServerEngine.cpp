/*
 * Client side of a remote database engine: method calls are packed into messages, and the replies
 * are decoded into out parameters or into local objects that hold the server's id. A database,
 * statement or task goes through its session, whose Request pairs replies with requests by message
 * id and requester using one shared queue. The engine then hands the bytes to an injected sender
 * or, without one, to the pooled transport. Cursor opens can be sent ahead; their replies wait in
 * the session until the identical request takes them, and a request that really goes out drops
 * those left over. Children must be freed before their session, because their closes travel
 * through it.
 */
#include "zrreRemoteServerEngine.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <sstream>

#include "zrllByteOrder.h"
#include "zrsdTaskStatus.h"

namespace {

// Negative, so it cannot be mistaken for a byte count. CheckReply replaces it with the length
// listed for the message id.
constexpr int32_t kServerLayoutLength = -2;  // Call(): take the exact length from the layout

}  // namespace

// --- Engine ---------------------------------------------------------------------------

TzrRemoteServerEngine::TzrRemoteServerEngine() = default;

// Deactivates here because a closing session reaches m_transport through this object, and the
// members are gone once this destructor ends. Nothing may be thrown out of a destructor, so a
// failure is swallowed.
TzrRemoteServerEngine::~TzrRemoteServerEngine() {
  try {
    Deactivate();
  } catch (...) {
  }
}

// Either channel is enough: a sender alone works without a transport. With neither, this throws up
// front instead of leaving every later request to fail with lost communication.
void TzrRemoteServerEngine::Prepare() {
  if (!m_transport && !m_sender)
    throw EzrRemoteServerEngineException(TzrStatus::Error(zrecNoErrorCode, "Transport required"));
}

void TzrRemoteServerEngine::SetTransport(TzrBasePooledTransport* transport) {
  // Checked first, so the transport cannot be swapped while the engine is active. Only the pointer
  // is kept and the destructor does not delete it, so the transport has to outlive its use here.
  CheckInactive();
  m_transport = transport;
}

void TzrRemoteServerEngine::SetCacheAliases(bool on) {
  // While caching is off, AliasChange no longer clears the other sessions' caches. Lists kept
  // across an off period could therefore be stale when caching is turned on again, so they are
  // invalidated on the way out.
  if (m_cacheAliases && !on) InvalidateAliasCaches();
  m_cacheAliases = on;
}

void TzrRemoteServerEngine::InvalidateAliasCaches() {
  // The lock is held for the whole walk, since the loop follows the sessions' own links and a
  // session leaving the list midway would break it.
  std::lock_guard<std::recursive_mutex> guard(Sessions().lock);
  for (TzrAbstractSession* s = FirstSession(); s; s = s->links.next)
    static_cast<TzrRemoteEngineSession*>(s)->InvalidateAliasCache();
}

uint64_t TzrRemoteServerEngine::Now() const {
  // An injected clock replaces the real one. The default is a steady clock in milliseconds: it
  // never runs backwards, but its values only make sense compared with each other, not as a time
  // of day.
  if (m_clock) return m_clock();
  return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

int32_t TzrRemoteServerEngine::SessionOpenEx(TzrAbstractSession*& session,
                                             const std::string& userName,
                                             const std::string& password, uint32_t timeout,
                                             int32_t /*clientVersion*/) {
  session = nullptr;
  try {
    CheckActive();
    // Opening needs a real transport even when a sender is set, because the login does not go
    // through Send.
    if (!m_transport) return zrecLostCommunication;
    // The level goes in as the client's own version and is passed by address, so the transport can
    // put another in its place. Whatever it holds afterwards becomes the session's protocol level.
    int32_t serverId = 0, level = zrClientVersion;
    const TzrStatus s =
        m_transport->SessionOpen(userName, password, int32_t(timeout), serverId, &level);
    if (!s.ok()) return s.Code();
    session = zrCreateServerObject<TzrRemoteEngineSession>(*this, serverId, userName, password,
                                                           timeout, level);
    return 0;
  } catch (...) {
    // Exceptions end here as result codes, and session is still null because it is assigned only
    // once the object is complete.
    return ConvertException(std::current_exception());
  }
}

// Builds a session around a given server session id without any login message, which is how a
// session can exist when only a sender is set.
TzrRemoteEngineSession* TzrRemoteServerEngine::TEST_OpenSession(int32_t serverSessionId,
                                                                uint32_t timeout,
                                                                int32_t protocolLevel) {
  return zrCreateServerObject<TzrRemoteEngineSession>(*this, serverSessionId, "test", "",
                                                      timeout, protocolLevel);
}

// Passes one request to the sender if there is one, else to the transport. Callers may keep the
// cookie on their stack, so the callback has to run before this returns.
void TzrRemoteServerEngine::Send(int32_t serverSessionId, void* cookie,
                                 const TzrReplyCallback& callback, std::span<const uint8_t> data,
                                 int32_t timeoutMs, int32_t messageId) {
  if (m_sender) {
    m_sender(serverSessionId, cookie, callback, data, timeoutMs, messageId);
  } else if (m_transport) {
    m_transport->Request(serverSessionId, cookie, callback, data, timeoutMs, messageId);
  } else {
    // With no channel the callback is still called, with an error and no bytes, so a caller
    // waiting for a queue entry finds one.
    callback(messageId, zrecLostCommunication, {}, cookie);
  }
}

void TzrRemoteServerEngine::SendToQueue(TzrDataMessageQueue& queue, void* requester,
                                        int32_t serverSessionId, std::span<const uint8_t> data,
                                        int32_t timeoutMs, int32_t messageId) {
  // The transport fills a buffer that is then moved into the queue, which spares the copy the
  // callback route makes from its borrowed span.
  if (m_transport && !m_sender) {
    int32_t replyId = 0, code = 0;
    std::vector<uint8_t> reply;
    m_transport->RequestInto(serverSessionId, data, timeoutMs, messageId, replyId, code, reply);
    queue.PutOwned(requester, replyId, std::move(reply), code, serverSessionId);
    return;
  }
  // Lives on this stack frame and holds a reference to the queue. The lambda captures nothing and
  // gets all its context through this pointer.
  struct Cookie {
    TzrDataMessageQueue& queue;
    void* requester;
    int32_t serverSessionId;
  } cookie{queue, requester, serverSessionId};
  Send(
      serverSessionId, &cookie,
      [](int32_t id, int32_t code, std::span<const uint8_t> bytes, void* c) {
        auto* ck = static_cast<Cookie*>(c);
        ck->queue.Put(ck->requester, id, bytes, code, ck->serverSessionId);
      },
      data, timeoutMs, messageId);
}

// Sends a close whose reply nobody reads: the sender route gets an empty callback. With neither
// channel it does nothing, since an object being destroyed has nobody to report to.
void TzrRemoteServerEngine::RequestClose(int32_t serverSessionId, std::span<const uint8_t> data,
                                         int32_t timeoutMs, int32_t messageId) {
  if (m_sender) {
    m_sender(
        serverSessionId, nullptr, [](int32_t, int32_t, std::span<const uint8_t>, void*) {}, data,
        timeoutMs, messageId);
  } else if (m_transport) {
    m_transport->RequestClose(serverSessionId, data, timeoutMs, messageId);
  }
}

// Hands over a message that needs no answer. The transport posts it before the next request on the
// session; a sender has no such notion, so it gets the message at once with timeout 0 and counts
// as success. False means the message was not handed over.
bool TzrRemoteServerEngine::PostAhead(int32_t serverSessionId, std::span<const uint8_t> data,
                                      int32_t messageId) {
  if (m_sender) {
    m_sender(serverSessionId, nullptr, [](int32_t, int32_t, std::span<const uint8_t>, void*) {}, data, 0,
             messageId);
    return true;
  }
  return m_transport && m_transport->PostBeforeNext(serverSessionId, data, messageId);
}

// Sends several requests as one flight and returns their raw replies in request order. With a
// sender there are no flights, so the requests go one after another, each waiting for its reply.
void TzrRemoteServerEngine::SendFlight(int32_t serverSessionId, void* requester,
                                       std::span<const TzrBasePooledTransport::FlightRequest> requests,
                                       int32_t timeoutMs, std::vector<TzrDataMessage>& replies) {
  replies.clear();
  if (m_transport && !m_sender) {
    std::vector<TzrBasePooledTransport::FlightReply> got;
    m_transport->RequestFlight(serverSessionId, requests, timeoutMs, got);
    for (TzrBasePooledTransport::FlightReply& r : got) {
      TzrDataMessage m;
      m.messageId = r.messageId;
      m.requester = requester;
      m.serverSessionId = serverSessionId;
      m.errorCode = r.errorCode;
      m.data = std::move(r.data);
      replies.push_back(std::move(m));
    }
    return;
  }
  for (const TzrBasePooledTransport::FlightRequest& r : requests) {
    // A fresh queue per request keeps the parts of one combined reply from being taken for the
    // answer to the next request.
    TzrDataMessageQueue one;
    SendToQueue(one, requester, serverSessionId, r.data, timeoutMs, r.messageId);
    // The reply as it came (a combined one whole), as the transport gives it.
    TzrDataMessage m;
    m.messageId = r.messageId;
    m.requester = requester;
    m.serverSessionId = serverSessionId;
    // Stands if the sender never calls back, so replies still gets one entry per request and the
    // positions keep matching.
    m.errorCode = zrecLostCommunication;
    if (const TzrDataMessage* front = one.Front()) m = *front;
    replies.push_back(std::move(m));
  }
}

void TzrRemoteServerEngine::PeerBroken() {
  // Called after a reply that could not be understood: idle connections are dropped so that later
  // requests do not reuse them.
  if (m_transport) m_transport->DropIdleConnections();
}

void TzrRemoteServerEngine::SessionClose(int32_t serverSessionId) {
  // With a sender set the session was not opened through the transport, so the transport is not
  // told to close it.
  if (m_transport && !m_sender) m_transport->SessionClose(serverSessionId);
}

// --- Session ------------------------------------------------------------------------------

TzrRemoteEngineSession::TzrRemoteEngineSession(TzrRemoteServerEngine& engine,
                                               int32_t serverSessionId,
                                               const std::string& userName,
                                               const std::string& password, uint32_t timeout,
                                               int32_t protocolLevel)
    : TzrAbstractSession(engine, userName, password, timeout),
      m_serverId(serverSessionId),
      m_protocolLevel(protocolLevel) {}

TzrRemoteEngineSession::~TzrRemoteEngineSession() {
  // Children send their close messages through this session's queue: free
  // them while it still exists (tasks first, then databases).
  while (TzrAbstractTaskInfo* t = FirstTask()) FreeServerObject(t);
  while (TzrAbstractDatabase* d = FirstDatabase()) FreeServerObject(d);
  // Comes last, because the closes of the tasks and databases freed above still need the server
  // session.
  try {
    Engine().SessionClose(m_serverId);
  } catch (...) {
    // Closing never reports failures.
  }
}

// The cast holds because the constructor accepts only a TzrRemoteServerEngine.
TzrRemoteServerEngine& TzrRemoteEngineSession::Engine() const {
  return *static_cast<TzrRemoteServerEngine*>(GetServerEngine());
}

// Gets the reply for one message from the first source that has it: a flight sent ahead, the rest
// of an earlier combined reply, or a new round trip. The returned code is the server's or a local
// one. Reply bytes are passed on even with a failing code, since some messages explain their
// failure there.
int32_t TzrRemoteEngineSession::Request(void* requester, int32_t messageId,
                                        std::span<const uint8_t> data, uint32_t timeout,
                                        std::vector<uint8_t>* reply) {
  // 0. The reply of this very request, sent ahead in a flight.
  if (!m_sentAhead.empty()) {
    SentAhead& first = m_sentAhead.front();
    // Only the oldest entry is compared, and requester, id and bytes must all agree. With A and B
    // sent ahead, asking for A and then B takes both. Asking for B first matches nothing, so B is
    // sent again and both waiting replies are dropped by BeforeSend.
    if (first.requester == requester && first.messageId == messageId &&
        std::equal(first.request.begin(), first.request.end(), data.begin(), data.end())) {
      TzrDataMessage taken = std::move(first.reply);
      m_sentAhead.pop_front();
      // Older entries go first: one with the same id and requester would otherwise be found by the
      // loop below before this reply.
      DropQueued();
      m_queue.PutOwned(taken.requester, taken.messageId, std::move(taken.data), taken.errorCode,
                       taken.serverSessionId);
    }
  }
  std::optional<TzrDataMessage> entry;
  // 1. A reply sent ahead in a combined reply answers without a round trip.
  while (!m_queue.Empty()) {
    entry = m_queue.GetNext();
    // Entries that do not match are discarded while searching, so a reply sent ahead is good only
    // for the next request that looks in the queue.
    if (entry && entry->messageId == messageId && entry->requester == requester) break;
    entry.reset();
  }
  // 2. Otherwise send; the transport delivers into the queue before it returns.
  if (!entry) {
    BeforeSend();
    Engine().SendToQueue(m_queue, requester, m_serverId, data, int32_t(timeout), messageId);
    entry = m_queue.GetNext();
  }
  // 3. Match.
  if (!entry) return zrecNotApplicable;
  if (entry->messageId != messageId) {
    // A transport failure arrives as 11276 under its own id; anything else
    // is the peer's confusion.
    return entry->errorCode == zrecLostCommunication ? zrecLostCommunication
                                                     : zrecMessageUnrecognized;
  }
  // Moved out before the code is looked at, so Prepare, SetParams and ExecDirect can read messages
  // that come with an error.
  if (reply) *reply = std::move(entry->data);
  return entry->errorCode;
}

// Registers a cursor that BeforeSend must settle before other messages go out. A second
// registration is ignored, so the cursor is handled once per send.
void TzrRemoteEngineSession::AddHolder(TzrRemoteCursor* cursor) {
  if (std::find(m_holders.begin(), m_holders.end(), cursor) == m_holders.end())
    m_holders.push_back(cursor);
}

// The list holds plain pointers, so a cursor has to be removed before it is destroyed. Removing
// one that is not listed changes nothing.
void TzrRemoteEngineSession::RemoveHolder(TzrRemoteCursor* cursor) {
  m_holders.erase(std::remove(m_holders.begin(), m_holders.end(), cursor), m_holders.end());
}

// Sends requests before they are asked for and keeps their replies for Request to take. If the
// server does not take them the call does nothing, and the later requests simply make their own
// round trips. The dropped callback is told of each reply that is never taken.
void TzrRemoteEngineSession::SendAhead(void* requester, int32_t messageId,
                                       std::vector<std::vector<uint8_t>> requests, uint32_t timeout,
                                       std::function<void(const TzrDataMessage&)> dropped) {
  if (!TakesAhead() || requests.empty()) return;
  BeforeSend();
  std::vector<TzrBasePooledTransport::FlightRequest> flight;
  // The flight entries refer to the bytes inside requests, so those vectors may be moved only
  // after SendFlight has returned.
  for (const std::vector<uint8_t>& r : requests) flight.push_back({messageId, r});
  std::vector<TzrDataMessage> replies;
  Engine().SendFlight(m_serverId, requester, flight, int32_t(timeout), replies);
  for (size_t i = 0; i < requests.size() && i < replies.size(); ++i)
    m_sentAhead.push_back({requester, messageId, std::move(requests[i]), std::move(replies[i]), dropped});
}

// Drops the waiting replies of one requester, or of all when requester is null, and tells their
// owners.
void TzrRemoteEngineSession::DropSentAhead(void* requester) {
  std::deque<SentAhead> kept;
  std::vector<SentAhead> gone;
  for (SentAhead& a : m_sentAhead) {
    if (requester && a.requester != requester)
      kept.push_back(std::move(a));
    else
      gone.push_back(std::move(a));
  }
  // The list is put in its final state before any callback runs, so a callback that reaches this
  // session does not see entries already given up.
  m_sentAhead = std::move(kept);
  for (const SentAhead& a : gone)
    if (a.dropped) a.dropped(a.reply);
}

// Settles the session's state before a new message: unused replies sent ahead are dropped, then
// the holders are brought level.
void TzrRemoteEngineSession::BeforeSend() {
  DropSentAhead();
  if (m_holders.empty()) return;
  // Level may ask (when its post cannot go), which comes back here: the
  // list is copied, and a cursor already level asks nothing.
  const std::vector<TzrRemoteCursor*> holders = m_holders;
  // Two passes: every holder is levelled before the first one drops what it holds.
  for (TzrRemoteCursor* c : holders) c->Level();
  for (TzrRemoteCursor* c : holders) c->DropHeld();
}

// Sends the close message of a server object that is going away.
void TzrRemoteEngineSession::Close(int32_t messageId, std::span<const uint8_t> data,
                                   uint32_t timeout) {
  // Replies sent ahead for the object go with it: another object made at
  // its address later must not take them.
  DropQueued();
  // While children of a closing owner are freed, their closes are posted to go with the next
  // message instead of costing a round trip each. Otherwise the close is a request of its own.
  if (m_closingChildren > 0)
    CloseWithNext(messageId, data);
  else
    Engine().RequestClose(m_serverId, data, int32_t(timeout), messageId);
}

void TzrRemoteEngineSession::CloseWithNext(int32_t messageId, std::span<const uint8_t> data) {
  // Not handed to a connection (the transport dead, or no connection to
  // be had or written): the server frees the object with its database's
  // close or the session's end.
  (void)Engine().PostAhead(m_serverId, data, messageId);
}

// Common exit for replies that cannot be decoded, so callers can write "return Broken()" and get
// both the connection cleanup and the code.
int32_t TzrRemoteEngineSession::Broken() {
  Engine().PeerBroken();
  return zrecMessageUnrecognized;
}

// Request plus a check of the reply's length. Without a reply pointer the bytes go to a local
// buffer, because the length is checked even when the caller has no use for the content.
int32_t TzrRemoteEngineSession::Call(void* requester, int32_t messageId,
                                     std::span<const uint8_t> data, uint32_t timeout,
                                     std::vector<uint8_t>* reply, int32_t exactLength) {
  std::vector<uint8_t> local;
  std::vector<uint8_t>& out = reply ? *reply : local;
  // Emptied first, so bytes from an earlier call cannot pass for this reply when the request fails
  // before anything arrives.
  out.clear();
  return CheckReply(Request(requester, messageId, data, timeout, &out), messageId, out, exactLength);
}

// Judges only successful replies; a failing code is returned as it is, whatever its length.
// Callers that decode fixed offsets lean on this check.
int32_t TzrRemoteEngineSession::CheckReply(int32_t code, int32_t messageId, const std::vector<uint8_t>& out,
                                           int32_t exactLength) {
  if (code != 0) return code;
  if (exactLength == kServerLayoutLength) {
    const TzrMessageLayout* layout = zrFindMessageLayout(messageId);
    // A message id without a layout is treated as variable, so its reply is accepted at any
    // length.
    exactLength = layout ? layout->replyLength : kzrVariable;
    if (exactLength == 0) return 0;  // "none": extra bytes carry no meaning
  }
  // With a required length of 4, a reply of 4 bytes passes and one of 6 or 0 bytes ends in Broken.
  // A caller passing 0 itself demands an empty reply, unlike a layout length of 0, which has
  // already returned above.
  if (exactLength != kzrVariable && out.size() != size_t(exactLength)) return Broken();
  return 0;
}

// Sends some requests and then the main one in a single flight. The earlier replies come back raw
// in firstReplies, in the order of first, and the main reply is treated as in Call.
int32_t TzrRemoteEngineSession::CallAfter(void* requester,
                                          std::span<const TzrBasePooledTransport::FlightRequest> first,
                                          int32_t messageId, std::span<const uint8_t> data, uint32_t timeout,
                                          std::vector<uint8_t>* reply, std::vector<TzrDataMessage>& firstReplies,
                                          int32_t exactLength) {
  std::vector<uint8_t> local;
  std::vector<uint8_t>& out = reply ? *reply : local;
  out.clear();
  firstReplies.clear();
  // What any request sends first goes first; what was sent ahead and not
  // taken is dropped, as a request drops it.
  BeforeSend();
  // Must follow BeforeSend, which may itself make requests and leave entries queued. The queue has
  // to be empty so that GetNext below yields this request's own reply.
  DropQueued();
  std::vector<TzrBasePooledTransport::FlightRequest> flight(first.begin(), first.end());
  flight.push_back({messageId, data});
  std::vector<TzrDataMessage> replies;
  Engine().SendFlight(m_serverId, requester, flight, int32_t(timeout), replies);
  // Fills up to one reply per request, so indexing by position is valid. With two requests in
  // first and only one reply received, entries 1 and 2 become lost communication, and the main
  // request reads entry 2.
  while (replies.size() < flight.size()) {
    TzrDataMessage lost;
    lost.messageId = flight[replies.size()].messageId;
    lost.requester = requester;
    lost.errorCode = zrecLostCommunication;
    replies.push_back(std::move(lost));
  }
  // The request's own reply goes through the queue, which unpacks a
  // combined one (what the server sent ahead with it stays queued).
  TzrDataMessage own = std::move(replies[first.size()]);
  // Cuts off the last entry, which was moved from just above, leaving exactly the replies to
  // first.
  replies.resize(first.size());
  firstReplies = std::move(replies);
  m_queue.PutOwned(own.requester, own.messageId, std::move(own.data), own.errorCode, own.serverSessionId);
  std::optional<TzrDataMessage> entry = m_queue.GetNext();
  if (!entry) return zrecNotApplicable;
  if (entry->messageId != messageId)
    return entry->errorCode == zrecLostCommunication ? zrecLostCommunication : zrecMessageUnrecognized;
  out = std::move(entry->data);
  return CheckReply(entry->errorCode, messageId, out, exactLength);
}

// An unchanged value costs no message. The local timeout changes even if the server cannot be
// told, and the new value already limits this very call.
void TzrRemoteEngineSession::SetTimeout(uint32_t ms) {
  if (ms == Timeout()) return;
  TzrAbstractSession::SetTimeout(ms);
  TzrPackWriter w;
  w.Int32(int32_t(ms));
  (void)Call(this, zrmSessionSetTimeout, w.Data(), ms, nullptr);
}

// Shared course of the alias changes. The first notification may refuse, and its code is returned
// with nothing sent; the second follows only a success, and its result is ignored. The database
// methods use the same pattern.
int32_t TzrRemoteEngineSession::AliasChange(TzrNotifyAction action,
                                            std::initializer_list<TzrNotifyArg> args,
                                            int32_t messageId, TzrPackWriter& w) {
  int32_t code = Notify(action, true, args);
  if (code != 0) return code;
  if (!w.Ok()) return zrecInvalidParameter;
  code = Call(this, messageId, w.Data(), Timeout(), nullptr);
  // Done whatever the code, since a failed call, such as one whose reply was lost, does not prove
  // that the server left its aliases alone.
  m_aliasCacheValid = false;
  // Aliases are shared by the sessions, so the other sessions' lists are out of date too.
  if (Engine().CacheAliases()) Engine().InvalidateAliasCaches();
  if (code == 0) (void)Notify(action, false, args);
  return code;
}

int32_t TzrRemoteEngineSession::AliasAdd(const std::string& alias, const std::string& path) {
  TzrPackWriter w;
  w.Name(alias).Name(path);
  return AliasChange(zrnaAliasAdd, {alias, path}, zrmAliasAdd, w);
}

int32_t TzrRemoteEngineSession::AliasDelete(const std::string& alias) {
  TzrPackWriter w;
  w.Name(alias);
  return AliasChange(zrnaAliasDelete, {alias}, zrmAliasDelete, w);
}

int32_t TzrRemoteEngineSession::AliasModify(const std::string& alias, const std::string& newAlias,
                                            const std::string& newPath) {
  TzrPackWriter w;
  w.Name(alias).Name(newAlias).Name(newPath);
  return AliasChange(zrnaAliasModify, {alias, newAlias, newPath}, zrmAliasModify, w);
}

// Appends the aliases to list without clearing it, from the cache if that is valid, else from the
// server.
int32_t TzrRemoteEngineSession::AliasGetList(std::vector<TzrAliasDescriptor>& list) {
  int32_t code = Notify(zrnaAliasGetList, true, {TzrNotifyObject{&list}});
  if (code != 0) return code;
  const bool cache = Engine().CacheAliases();
  if (cache && m_aliasCacheValid) {
    list.insert(list.end(), m_aliasCache.begin(), m_aliasCache.end());
  } else {
    if (cache) m_aliasCache.clear();
    std::vector<uint8_t> reply;
    code = Call(this, zrmAliasGetList, {}, Timeout(), &reply);
    if (code != 0) return code;
    TzrFilerReader r(reply);
    // Decoded into a separate list first, so a reply that breaks off halfway leaves neither the
    // caller's list nor the cache with part of the aliases.
    std::vector<TzrAliasDescriptor> got;
    if (!r.ReadListBegin().ok()) return Broken();
    for (;;) {
      bool end = false;
      if (!r.EndOfList(end).ok()) return Broken();
      if (end) break;
      TzrAliasDescriptor d;
      if (!r.ReadString(d.name).ok() || !r.ReadString(d.path).ok()) return Broken();
      got.push_back(std::move(d));
    }
    // Bytes after the end mark mean that the reply was not what this code expects, so it is
    // refused even though the list itself could be read.
    if (r.Remaining() != 0) return Broken();
    list.insert(list.end(), got.begin(), got.end());
    if (cache) {
      // The caller already has its copies, so the decoded list can be moved. The valid flag is set
      // last and only for a complete list.
      m_aliasCache = std::move(got);
      m_aliasCacheValid = true;
    }
  }
  (void)Notify(zrnaAliasGetList, false, {TzrNotifyObject{&list}});
  return 0;
}

int32_t TzrRemoteEngineSession::AliasGetPath(const std::string& alias, std::string& path) {
  int32_t code = Notify(zrnaAliasGetPath, true, {alias, static_cast<void*>(&path)});
  if (code != 0) return code;
  // Only AliasGetList fills the cache. Without a valid one the server is asked for this single
  // alias, and the answer is not kept.
  if (Engine().CacheAliases() && m_aliasCacheValid) {
    // A valid cache counts as complete: an alias missing from it is reported as unknown without
    // asking the server. Names are compared without regard to case, and the first match wins.
    code = zrecUnknownDatabase;
    for (const TzrAliasDescriptor& d : m_aliasCache)
      if (strcasecmp(d.name.c_str(), alias.c_str()) == 0) {
        path = d.path;
        code = 0;
        break;
      }
  } else {
    TzrPackWriter w;
    w.Name(alias);
    if (!w.Ok()) return zrecInvalidParameter;
    std::vector<uint8_t> reply;
    code = Call(this, zrmAliasGetPath, w.Data(), Timeout(), &reply);
    if (code == 0) {
      TzrPackReader r(reply);
      path = r.Name();
    }
  }
  if (code == 0) (void)Notify(zrnaAliasGetPath, false, {alias, static_cast<void*>(&path)});
  return code;
}

int32_t TzrRemoteEngineSession::CloseInactiveFolders() {
  int32_t code = Notify(zrnaCloseInactiveFolders, true);
  if (code != 0) return code;
  code = Call(this, zrmCloseInactiveFolders, {}, Timeout(), nullptr);
  if (code == 0) (void)Notify(zrnaCloseInactiveFolders, false);
  return code;
}

int32_t TzrRemoteEngineSession::CloseInactiveTables() {
  int32_t code = Notify(zrnaCloseInactiveTables, true);
  if (code != 0) return code;
  code = Call(this, zrmCloseInactiveTables, {}, Timeout(), nullptr);
  if (code == 0) (void)Notify(zrnaCloseInactiveTables, false);
  return code;
}

// Opens a database on the server and wraps the returned id in a local object. The request runs
// under the session's timeout, while the timeout argument goes to the server and to the new
// object.
int32_t TzrRemoteEngineSession::DatabaseOpen(TzrAbstractDatabase*& database,
                                             const std::string& aliasKind,
                                             const std::string& aliasNameOrPath, int32_t openMode,
                                             int32_t shareMode, uint32_t timeout) {
  database = nullptr;
  TzrPackWriter w;
  // The two modes travel as one byte each, so only values from 0 to 255 arrive unchanged.
  w.Name(aliasKind).Name(aliasNameOrPath).Byte(uint8_t(openMode)).Byte(uint8_t(shareMode));
  w.Int32(int32_t(timeout));
  if (!w.Ok()) return zrecInvalidParameter;
  std::vector<uint8_t> reply;
  const int32_t code = Call(this, zrmDatabaseOpen, w.Data(), Timeout(), &reply);
  if (code != 0) return code;
  try {
    database = zrCreateServerObject<TzrRemoteDatabase>(
        *this, int32_t(zrLoad32(reply.data())), timeout);
  } catch (...) {
    return ConvertException(std::current_exception());
  }
  return 0;
}

// --- Database ------------------------------------------------------------------------------

TzrRemoteDatabase::TzrRemoteDatabase(TzrRemoteEngineSession& session, int32_t serverId,
                                     uint32_t timeout)
    : TzrAbstractDatabase(session, timeout), m_serverId(serverId) {}

// Frees the children, drops the replies still waiting for this database, then sends its own close.
// The session reference is taken first and must stay valid throughout.
TzrRemoteDatabase::~TzrRemoteDatabase() {
  TzrRemoteEngineSession& session = RemoteSession();
  try {
    {
      // The children's closes go first, with the database's own.
      TzrRemoteEngineSession::ClosingChildren children(session);
      FreeChildObjects();
      // The waiting replies carry callbacks that point to this database, so they must be gone
      // before it is. Dropping them also posts closes for cursors that the server opened ahead.
      session.DropSentAhead(this);
    }
    TzrPackWriter w;
    w.Int32(m_serverId);
    session.Close(zrmDatabaseClose, w.Data(), Timeout());
  } catch (...) {
  }
}

// Sends a packed message under the database's own timeout. The writer's state is checked here
// once, so callers can chain their writes without testing each one.
int32_t TzrRemoteDatabase::Simple(int32_t messageId, TzrPackWriter& w,
                                  std::vector<uint8_t>* reply) {
  if (!w.Ok()) return zrecInvalidParameter;
  return RemoteSession().Call(this, messageId, w.Data(), Timeout(), reply);
}

void TzrRemoteDatabase::SetTimeout(uint32_t ms) {
  if (ms == Timeout()) return;
  TzrAbstractDatabase::SetTimeout(ms);
  TzrPackWriter w;
  w.Int32(m_serverId).Int32(int32_t(ms));
  (void)Simple(zrmDatabaseSetTimeout, w);
}

int32_t TzrRemoteDatabase::TransactionStart(bool failSafe, bool snapshot) {
  int32_t code = Notify(zrnaTransactionStart, true, {failSafe, snapshot});
  if (code != 0) return code;
  TzrPackWriter w;
  w.Int32(m_serverId).Byte(failSafe).Byte(snapshot);
  code = Simple(zrmTransactionStart, w);
  if (code == 0) (void)Notify(zrnaTransactionStart, false, {failSafe, snapshot});
  return code;
}

// Starts a transaction and names cursors of this database in the same message. The list is sent as
// a count followed by the server ids.
int32_t TzrRemoteDatabase::TransactionStartWith(bool failSafe, bool snapshot,
                                                std::span<TzrAbstractCursor* const> cursors) {
  int32_t code = Notify(zrnaTransactionStart, true, {failSafe, snapshot});
  if (code != 0) return code;
  std::vector<uint8_t> data;
  TzrFilerWriter w(data);
  w.WriteInteger(m_serverId);
  w.WriteBoolean(failSafe);
  w.WriteBoolean(snapshot);
  w.WriteInteger(int32_t(cursors.size()));
  for (TzrAbstractCursor* c : cursors) {
    auto* rc = dynamic_cast<TzrRemoteCursor*>(c);
    // A cursor of another engine fails the cast and one of another database has an id that means
    // nothing here; either stops the call before anything is sent.
    if (!rc || &rc->Database() != this) return zrecInvalidHandle;
    w.WriteInteger(rc->ServerId());
  }
  code = RemoteSession().Call(this, zrmTransactionStartWith, data, Timeout(), nullptr);
  if (code == 0) (void)Notify(zrnaTransactionStart, false, {failSafe, snapshot});
  return code;
}

int32_t TzrRemoteDatabase::TransactionCommit() {
  int32_t code = Notify(zrnaTransactionCommit, true);
  if (code != 0) return code;
  TzrPackWriter w;
  w.Int32(m_serverId);
  code = Simple(zrmTransactionCommit, w);
  if (code == 0) (void)Notify(zrnaTransactionCommit, false);
  return code;
}

int32_t TzrRemoteDatabase::TransactionRollback() {
  (void)Notify(zrnaTransactionRollback, true);  // a rollback cannot be vetoed
  // The result of the notification above is ignored on purpose: the request is built and sent in
  // any case.
  TzrPackWriter w;
  w.Int32(m_serverId);
  const int32_t code = Simple(zrmTransactionRollback, w);
  if (code == 0) (void)Notify(zrnaTransactionRollback, false);
  return code;
}

int32_t TzrRemoteDatabase::TransactionCorrupted() {
  TzrPackWriter w;
  w.Int32(m_serverId);
  return Simple(zrmTransactionCorrupted, w);
}

int32_t TzrRemoteDatabase::TransactionGetLevel(int32_t& level) {
  TzrPackWriter w;
  w.Int32(m_serverId);
  std::vector<uint8_t> reply;
  const int32_t code = Simple(zrmTransactionGetLevel, w, &reply);
  if (code == 0) level = int32_t(zrLoad32(reply.data()));
  return code;
}

// Uses the filer format instead of the packed one, because a whole dictionary is written behind
// the database id, the flag and the name.
int32_t TzrRemoteDatabase::TableBuild(bool overwrite, const std::string& tableName,
                                      const TzrDataDictionary& dictionary) {
  int32_t code = Notify(zrnaTableBuild, true,
                        {overwrite, tableName, TzrNotifyObject{&dictionary}});
  if (code != 0) return code;
  std::vector<uint8_t> data;
  TzrFilerWriter w(data);
  w.WriteInteger(m_serverId);
  w.WriteBoolean(overwrite);
  w.WriteString(tableName);
  dictionary.WriteToWriter(w);
  code = RemoteSession().Call(this, zrmTableBuild, data, Timeout(), nullptr);
  if (code == 0)
    (void)Notify(zrnaTableBuild, false, {overwrite, tableName, TzrNotifyObject{&dictionary}});
  return code;
}

// Turns the id in a successful reply into a local task object. On failure task is left as the
// caller set it, which is null in the methods here.
int32_t TzrRemoteDatabase::TaskFromReply(int32_t code, const std::vector<uint8_t>& reply,
                                         TzrAbstractTaskInfo*& task) {
  if (code != 0) return code;
  try {
    // The task belongs to the session, not to the database, so it can outlive the database that
    // started it.
    task = zrCreateServerObject<TzrRemoteTaskInfo>(RemoteSession(),
                                                   int32_t(zrLoad32(reply.data())));
  } catch (...) {
    return ConvertException(std::current_exception());
  }
  return 0;
}

int32_t TzrRemoteDatabase::TablePack(const std::string& tableName, TzrAbstractTaskInfo*& task) {
  task = nullptr;
  int32_t code = Notify(zrnaTablePack, true, {tableName});
  if (code != 0) return code;
  TzrPackWriter w;
  w.Int32(m_serverId).Name(tableName);
  std::vector<uint8_t> reply;
  // The reply is passed by reference, so TaskFromReply sees it filled: the inner call has finished
  // before the function body starts, whatever the order of the arguments.
  code = TaskFromReply(Simple(zrmTablePack, w, &reply), reply, task);
  if (code == 0) (void)Notify(zrnaTablePack, false, {tableName});
  return code;
}

// The server gets both the index name and its number; the notifications carry only the table name
// and the number.
int32_t TzrRemoteDatabase::IndexRebuild(const std::string& tableName,
                                        const std::string& indexName, int32_t indexNumber,
                                        TzrAbstractTaskInfo*& task) {
  task = nullptr;
  int32_t code = Notify(zrnaIndexRebuild, true, {tableName, int64_t(indexNumber)});
  if (code != 0) return code;
  TzrPackWriter w;
  w.Int32(m_serverId).Name(tableName).Name(indexName).Int32(indexNumber);
  std::vector<uint8_t> reply;
  code = TaskFromReply(Simple(zrmIndexRebuild, w, &reply), reply, task);
  if (code == 0) (void)Notify(zrnaIndexRebuild, false, {tableName, int64_t(indexNumber)});
  return code;
}

int32_t TzrRemoteDatabase::TableRestructure(const std::string& tableName,
                                            const TzrDataDictionary& newDictionary,
                                            const TzrStringList& fieldMap,
                                            TzrAbstractTaskInfo*& task) {
  task = nullptr;
  // One argument list serves both notifications. It holds pointers to the caller's dictionary and
  // field map, which are alive for the whole call.
  std::initializer_list<TzrNotifyArg> args = {tableName, TzrNotifyObject{&newDictionary},
                                              TzrNotifyObject{&fieldMap}};
  int32_t code = Notify(zrnaTableRestructure, true, args);
  if (code != 0) return code;
  std::vector<uint8_t> data;
  TzrFilerWriter w(data);
  w.WriteInteger(m_serverId);
  w.WriteString(tableName);
  newDictionary.WriteToWriter(w);
  zrWriteStringList(w, fieldMap);
  std::vector<uint8_t> reply;
  code = TaskFromReply(
      RemoteSession().Call(this, zrmTableRestructure, data, Timeout(), &reply), reply, task);
  if (code == 0) (void)Notify(zrnaTableRestructure, false, args);
  return code;
}

int32_t TzrRemoteDatabase::TableAddIndex(const std::string& tableName,
                                         const TzrIndexDescriptor& index) {
  int32_t code = Notify(zrnaTableAddIndex, true, {tableName, TzrNotifyObject{&index}});
  if (code != 0) return code;
  std::vector<uint8_t> data;
  TzrFilerWriter w(data);
  w.WriteInteger(m_serverId);
  w.WriteString(tableName);
  WriteIndexDescriptor(w, index);
  code = RemoteSession().Call(this, zrmTableAddIndex, data, Timeout(), nullptr);
  if (code == 0) (void)Notify(zrnaTableAddIndex, false, {tableName, TzrNotifyObject{&index}});
  return code;
}

int32_t TzrRemoteDatabase::TableDropIndex(const std::string& tableName,
                                          const std::string& indexName, int32_t indexNumber) {
  int32_t code = Notify(zrnaTableDropIndex, true, {tableName, indexName, int64_t(indexNumber)});
  if (code != 0) return code;
  TzrPackWriter w;
  w.Int32(m_serverId).Name(tableName).Name(indexName).Int32(indexNumber);
  code = Simple(zrmTableDropIndex, w);
  if (code == 0)
    (void)Notify(zrnaTableDropIndex, false, {tableName, indexName, int64_t(indexNumber)});
  return code;
}

int32_t TzrRemoteDatabase::TableRename(const std::string& oldName, const std::string& newName) {
  int32_t code = Notify(zrnaTableRename, true, {oldName, newName});
  if (code != 0) return code;
  TzrPackWriter w;
  w.Int32(m_serverId).Name(oldName).Name(newName);
  code = Simple(zrmTableRename, w);
  if (code == 0) (void)Notify(zrnaTableRename, false, {oldName, newName});
  return code;
}

// Common body of the operations that need nothing but a table name; the action selects the
// notification and the message id selects the work on the server.
int32_t TzrRemoteDatabase::NamedSimple(TzrNotifyAction action, int32_t messageId,
                                       const std::string& tableName) {
  int32_t code = Notify(action, true, {tableName});
  if (code != 0) return code;
  TzrPackWriter w;
  w.Int32(m_serverId).Name(tableName);
  code = Simple(messageId, w);
  if (code == 0) (void)Notify(action, false, {tableName});
  return code;
}

int32_t TzrRemoteDatabase::TableRecover(const std::string& tableName) {
  return NamedSimple(zrnaTableRecover, zrmTableRecover, tableName);
}
int32_t TzrRemoteDatabase::TableDelete(const std::string& tableName) {
  return NamedSimple(zrnaTableDelete, zrmTableDelete, tableName);
}
int32_t TzrRemoteDatabase::TableEmpty(const std::string& tableName) {
  return NamedSimple(zrnaTableEmpty, zrmTableEmpty, tableName);
}

int32_t TzrRemoteDatabase::TableExists(const std::string& tableName, bool& exists) {
  int32_t code = Notify(zrnaTableExists, true, {tableName, static_cast<void*>(&exists)});
  if (code != 0) return code;
  TzrPackWriter w;
  w.Int32(m_serverId).Name(tableName);
  std::vector<uint8_t> reply;
  code = Simple(zrmTableExists, w, &reply);
  if (code != 0) return code;
  // Any nonzero byte counts as true. On a failure above, exists keeps the caller's value.
  exists = reply[0] != 0;
  (void)Notify(zrnaTableExists, false, {tableName, static_cast<void*>(&exists)});
  return 0;
}

// Loads the dictionary straight into the caller's object, so after a failed decode its content may
// be partly replaced and should not be used.
int32_t TzrRemoteDatabase::TableGetDictionary(const std::string& tableName,
                                              TzrDataDictionary& dictionary) {
  int32_t code =
      Notify(zrnaTableGetDictionary, true, {tableName, TzrNotifyObject{&dictionary}});
  if (code != 0) return code;
  TzrPackWriter w;
  w.Int32(m_serverId).Name(tableName);
  std::vector<uint8_t> reply;
  code = Simple(zrmTableGetDictionary, w, &reply);
  if (code != 0) return code;
  try {
    size_t pos = 0;
    dictionary.LoadFromStream(reply, pos);
    // The dictionary has to fill the reply exactly. Leftover bytes are treated like a decoding
    // error, as is an exception from the loader.
    if (pos != reply.size()) return RemoteSession().Broken();
  } catch (...) {
    return RemoteSession().Broken();
  }
  (void)Notify(zrnaTableGetDictionary, false, {tableName, TzrNotifyObject{&dictionary}});
  return 0;
}

int32_t TzrRemoteDatabase::TableList(TzrStringList& names) {
  int32_t code = Notify(zrnaTableList, true, {TzrNotifyObject{&names}});
  if (code != 0) return code;
  TzrPackWriter w;
  w.Int32(m_serverId);
  std::vector<uint8_t> reply;
  code = Simple(zrmTableList, w, &reply);
  if (code != 0) return code;
  TzrFilerReader r(reply);
  // Read into a local list and moved over only when the whole reply was consumed, so names stays
  // as it was on any failure.
  TzrStringList got;
  if (!zrReadStringList(r, got).ok() || r.Remaining() != 0) return RemoteSession().Broken();
  names = std::move(got);
  (void)Notify(zrnaTableList, false, {TzrNotifyObject{&names}});
  return 0;
}

int32_t TzrRemoteDatabase::TableGetAutoInc(const std::string& tableName, int32_t& value) {
  // Answered locally: an empty name cannot name a table, so no round trip is spent on it.
  if (tableName.empty()) return zrecTableDoesNotExist;
  std::vector<uint8_t> data;
  TzrFilerWriter w(data);
  w.WriteInteger(m_serverId);
  w.WriteString(tableName);
  std::vector<uint8_t> reply;
  const int32_t code = RemoteSession().Call(this, zrmTableGetAutoInc, data, Timeout(), &reply);
  if (code == 0) value = int32_t(zrLoad32(reply.data()));
  return code;
}

// Builds the open message for both CursorOpen and OpenCursorsAhead. They must produce the same
// bytes, because Request hands out a reply sent ahead only for an identical request; a field added
// in one place alone would make every early open useless.
TzrPackWriter TzrRemoteDatabase::CursorOpenRequest(const std::string& tableName, int32_t openMode,
                                                   int32_t shareMode, uint32_t timeout,
                                                   const std::optional<std::string>& index) const {
  TzrPackWriter w;
  w.Int32(m_serverId).Name(tableName).Byte(uint8_t(openMode)).Byte(uint8_t(shareMode));
  w.Int32(int32_t(timeout));
  if (index) w.Name(*index);
  return w;
}

// Sends the opens of several cursors in one flight. The caller then has to open them through
// CursorOpen in the same order and with the same arguments to receive the waiting replies.
void TzrRemoteDatabase::OpenCursorsAhead(std::span<const OpenAhead> opens) {
  // A single open gains nothing from a flight, as it costs one round trip either way.
  if (opens.size() < 2 || !RemoteSession().TakesAhead()) return;
  std::vector<std::vector<uint8_t>> requests;
  for (const OpenAhead& o : opens) {
    TzrPackWriter w = CursorOpenRequest(o.tableName, o.openMode, o.shareMode, o.timeout, o.index);
    if (!w.Ok()) return;  // the open itself refuses it
    requests.push_back(std::move(w.Data()));
  }
  // Requester and message id are those CursorOpen uses through Simple, which the match in Request
  // needs. The callback closes a cursor that was opened this way and never asked for.
  RemoteSession().SendAhead(this, zrmCursorOpen, std::move(requests), Timeout(),
                            [this](const TzrDataMessage& reply) { CloseOpenedAhead(reply); });
}

// Closes the server's cursor behind an early open that nobody took; otherwise it would stay open
// with no local object to close it.
void TzrRemoteDatabase::CloseOpenedAhead(const TzrDataMessage& reply) {
  // The open's own answer: the reply, or the first entry of a combined one.
  int32_t code = reply.errorCode;
  std::span<const uint8_t> answer = reply.data;
  if (reply.messageId == zrCombinedReplyMessageId) {
    std::vector<TzrCombinedEntry> entries;
    (void)zrSplitCombinedReply(reply.data, entries);
    if (entries.empty() || entries.front().messageId != zrmCursorOpen) return;
    code = entries.front().errorCode;
    answer = entries.front().data;
  } else if (reply.messageId != zrmCursorOpen) {
    return;  // not answered: the session is lost
  }
  TzrFilerReader r(answer);
  int32_t cursorId = 0;
  // A failed open made no cursor, so there is nothing to close.
  if (code != 0 || !r.ReadInteger(cursorId).ok()) return;
  // Dropped as the session sends something else (whose answer says the
  // server made the close), or as the database closes.
  TzrPackWriter w;
  w.Int32(cursorId);
  RemoteSession().CloseWithNext(zrmCursorClose, w.Data());
}

int32_t TzrRemoteDatabase::CursorOpen(TzrAbstractCursor*& cursor, const std::string& tableName,
                                      int32_t openMode, int32_t shareMode, uint32_t timeout,
                                      TzrDataDictionary* dictionary) {
  cursor = nullptr;
  // The index named for the caller's switch goes with the open only to a
  // server that switches ahead (the plain open is 266 bytes).
  std::optional<std::string> next = std::move(m_nextIndex);
  // Moving from an optional leaves it engaged, so it needs an explicit reset. The index name is
  // thus used for one open only, even if that open fails.
  m_nextIndex.reset();
  if (!RemoteSession().TakesAhead()) next.reset();
  TzrPackWriter w = CursorOpenRequest(tableName, openMode, shareMode, timeout, next);
  std::vector<uint8_t> reply;
  const int32_t code = Simple(zrmCursorOpen, w, &reply);
  if (code != 0) return code;
  TzrDataDictionary temporary;
  TzrDataDictionary& dict = dictionary ? *dictionary : temporary;
  TzrFilerReader r(reply);
  // The reply holds the cursor id, the index id and then the dictionary, which must reach exactly
  // to the end.
  int32_t cursorId = 0, indexId = 0;
  if (!r.ReadInteger(cursorId).ok() || !r.ReadInteger(indexId).ok())
    return RemoteSession().Broken();
  try {
    size_t pos = r.Position();
    dict.LoadFromStream(reply, pos);
    if (pos != reply.size()) return RemoteSession().Broken();
  } catch (...) {
    return RemoteSession().Broken();
  }
  TzrRemoteCursor* made = nullptr;
  try {
    made = zrCreateServerObject<TzrRemoteCursor>(*this, cursorId, indexId, dict, timeout);
  } catch (...) {
    return ConvertException(std::current_exception());
  }
  // The server switched it to the index named, ahead of the caller.
  bool taken = false;
  // Asked only when an index name went with the open. A failure here or below frees the new
  // cursor, and the caller's pointer stays null.
  if (const int32_t code = next ? made->TakeSwitchAhead(this, taken) : 0; code != 0) {
    FreeServerObject(made);
    return code;
  }
  // The switch sent ahead has been taken, so the step below that looks for a beginning is skipped.
  if (taken) {
    cursor = made;
    return 0;
  }
  // The server set it at its beginning, with its first records.
  if (const int32_t code = made->TakeBeginAhead(this); code != 0) {
    FreeServerObject(made);
    return code;
  }
  cursor = made;
  return 0;
}

int32_t TzrRemoteDatabase::StatementAlloc(TzrAbstractStatement*& statement, uint32_t timeout) {
  statement = nullptr;
  TzrPackWriter w;
  w.Int32(m_serverId).Int32(int32_t(timeout));
  std::vector<uint8_t> reply;
  const int32_t code = Simple(zrmStatementAlloc, w, &reply);
  if (code != 0) return code;
  try {
    statement = zrCreateServerObject<TzrRemoteStatement>(*this, int32_t(zrLoad32(reply.data())),
                                                         timeout);
  } catch (...) {
    return ConvertException(std::current_exception());
  }
  return 0;
}

// Splits a statement result into a cursor and the caller's stream. The result starts with a cursor
// id, where 0 means no cursor; otherwise the dictionary follows. These parts are cut off, so the
// caller sees only what comes after them.
int32_t TzrRemoteDatabase::CursorFromResult(std::vector<uint8_t>& result, uint32_t timeout,
                                            TzrAbstractCursor*& cursor, void* requester) {
  cursor = nullptr;
  TzrPackReader r(result);
  const int32_t id = r.Int32();
  if (!r.Ok()) return RemoteSession().Broken();
  if (id == 0) {
    // The caller's stream starts after the cursor id, as the in-process
    // engine's does.
    result.erase(result.begin(), result.begin() + 4);
    return 0;
  }
  TzrDataDictionary dict;
  // The dictionary starts behind the 4 byte id. If it takes 300 bytes, pos ends at 304 and the
  // final erase removes 304 bytes. Unlike in CursorOpen, bytes after it are expected and kept.
  size_t pos = 4;
  try {
    dict.LoadFromStream(result, pos);
  } catch (...) {
    return RemoteSession().Broken();
  }
  TzrRemoteCursor* made = nullptr;
  try {
    made = zrCreateServerObject<TzrRemoteCursor>(*this, id, -1, dict, timeout);
  } catch (...) {
    return ConvertException(std::current_exception());
  }
  // Only a table with indexes can have an active one, so without any the -1 given to the new
  // cursor stands and nothing is asked.
  if (dict.IndexCount() > 0) {
    // The result names no index: the server sends it ahead, or it is asked
    // once here.
    const std::optional<TzrDataMessage> ahead =
        RemoteSession().TakesAhead() ? RemoteSession().TakeAhead(requester, zrmGetIndexID) : std::nullopt;
    if (ahead && ahead->errorCode == 0) {
      if (ahead->data.size() != 4) {
        FreeServerObject(made);
        return RemoteSession().Broken();
      }
      made->SetKnownIndex(int32_t(zrLoad32(ahead->data.data())));
    } else {
      // Marks the index as unknown, then asks for it. The result is ignored, so a failed lookup
      // does not fail the whole execution.
      made->IndexNotKnown();
      int32_t index = -1;
      (void)made->GetIndexID(index);
    }
  }
  if (const int32_t code = made->TakeBeginAhead(requester); code != 0) {
    FreeServerObject(made);
    return code;
  }
  // Trimmed only after every step has succeeded; the error exits for a nonzero id leave the result
  // as it came.
  result.erase(result.begin(), result.begin() + std::ptrdiff_t(pos));
  cursor = made;
  return 0;
}

// Prepares, binds and executes in one round trip. The stage tells how far the server got and so
// which of the output buffers were filled.
int32_t TzrRemoteDatabase::ExecDirect(uint32_t timeout, const std::string& query,
                                      std::vector<uint8_t>& prepareMessages,
                                      const TzrSqlParamList* params,
                                      std::vector<uint8_t>& paramMessages,
                                      TzrAbstractCursor*& cursor, int32_t openMode,
                                      std::vector<uint8_t>& result, int32_t& stage) {
  cursor = nullptr;
  stage = 0;
  std::vector<uint8_t> data;
  TzrFilerWriter w(data);
  w.WriteInteger(m_serverId);
  w.WriteInteger(int32_t(timeout));
  w.WriteString(query);
  if (params)
    zrWriteParamList(w, *params);
  else
    zrWriteParamList(w, {});
  w.WriteInteger(openMode);
  std::vector<uint8_t> reply;
  // The code is not acted on yet, because a failing execution can still bring messages that the
  // caller should see.
  const int32_t code = RemoteSession().Request(this, zrmExecDirect, data, timeout, &reply);
  // No bytes means no stage to report. A code of 0 is replaced here, since a success without a
  // reply is not a usable answer.
  if (reply.empty()) return code != 0 ? code : zrecNoErrorCode;
  std::vector<uint8_t> prep, par, res;
  if (!zrReadExecDirectReply(reply, stage, prep, par, res).ok()) return RemoteSession().Broken();
  // Buffers of stages that were not reached keep the caller's content. At stage 2 with an error,
  // both message buffers are filled, result is untouched and the code is returned.
  if (stage >= 1) prepareMessages = std::move(prep);
  if (stage >= 2) paramMessages = std::move(par);
  if (stage < 3) return code;
  result = std::move(res);
  if (code == 0) return CursorFromResult(result, Timeout(), cursor, this);
  // A failed execution makes no cursor: only the id 0 is dropped.
  TzrPackReader r(result);
  // A failing code together with a nonzero cursor id contradicts itself and is treated as a broken
  // reply.
  if (r.Int32() != 0 || !r.Ok()) return RemoteSession().Broken();
  result.erase(result.begin(), result.begin() + 4);
  return code;
}

int32_t TzrRemoteDatabase::GetFreeSpace(int64_t& kilobytes) {
  TzrPackWriter w;
  w.Int32(m_serverId);
  std::vector<uint8_t> reply;
  const int32_t code = Simple(zrmGetFreeSpace, w, &reply);
  if (code == 0) kilobytes = int64_t(zrLoad64(reply.data()));
  return code;
}

int32_t TzrRemoteDatabase::GetPath(std::string& path) {
  TzrPackWriter w;
  w.Int32(m_serverId);
  std::vector<uint8_t> reply;
  const int32_t code = Simple(zrmGetPath, w, &reply);
  // The whole reply is the path, with no length in front of it.
  if (code == 0) path.assign(reply.begin(), reply.end());
  return code;
}

// --- Statement ---------------------------------------------------------------------------------

TzrRemoteStatement::TzrRemoteStatement(TzrRemoteDatabase& database, int32_t serverId,
                                       uint32_t timeout)
    : TzrAbstractStatement(database, timeout), m_serverId(serverId) {}

// Goes through Close, so while the database frees its children this message is posted along with
// the next one.
TzrRemoteStatement::~TzrRemoteStatement() {
  try {
    TzrPackWriter w;
    w.Int32(m_serverId);
    RemoteSession().Close(zrmStatementClose, w.Data(), Timeout());
  } catch (...) {
  }
}

// Both casts rest on the constructor, which takes a TzrRemoteDatabase as the owner.
TzrRemoteEngineSession& TzrRemoteStatement::RemoteSession() const {
  return static_cast<TzrRemoteDatabase&>(Database()).RemoteSession();
}

void TzrRemoteStatement::SetTimeout(uint32_t ms) {
  if (ms == Timeout()) return;
  TzrAbstractStatement::SetTimeout(ms);
  TzrPackWriter w;
  w.Int32(m_serverId).Int32(int32_t(ms));
  (void)RemoteSession().Call(this, zrmStatementSetTimeout, w.Data(), ms, nullptr);
}

int32_t TzrRemoteStatement::Prepare(const std::string& query, std::vector<uint8_t>& messages) {
  std::vector<uint8_t> data;
  TzrFilerWriter w(data);
  w.WriteInteger(m_serverId);
  w.WriteString(query);
  std::vector<uint8_t> reply;
  const int32_t code = RemoteSession().Request(this, zrmPrepare, data, Timeout(), &reply);
  // Replaced whatever the code, since the messages matter most when preparing failed. If nothing
  // arrived, the caller gets an empty buffer.
  messages = std::move(reply);
  return code;
}

// Runs the prepared statement. On an error code, result holds the reply as it came; on success
// CursorFromResult strips the cursor part from it.
int32_t TzrRemoteStatement::Execute(TzrAbstractCursor** cursor, int32_t openMode,
                                    std::vector<uint8_t>& result) {
  if (cursor) *cursor = nullptr;
  TzrPackWriter w;
  w.Int32(m_serverId).Byte(uint8_t(openMode));
  std::vector<uint8_t> reply;
  const int32_t code = RemoteSession().Request(this, zrmExecute, w.Data(), Timeout(), &reply);
  result = std::move(reply);
  if (code != 0) return code;
  TzrAbstractCursor* made = nullptr;
  const int32_t c2 =
      static_cast<TzrRemoteDatabase&>(Database()).CursorFromResult(result, Timeout(), made, this);
  if (c2 != 0) return c2;
  // A caller that passes no cursor pointer has no way to close one, so a cursor made by the
  // execution is freed at once.
  if (cursor)
    *cursor = made;
  else
    FreeServerObject(made);
  return 0;
}

int32_t TzrRemoteStatement::SetParams(const TzrSqlParamList& params,
                                      std::vector<uint8_t>& messages) {
  std::vector<uint8_t> data;
  TzrFilerWriter w(data);
  w.WriteInteger(m_serverId);
  zrWriteParamList(w, params);
  std::vector<uint8_t> reply;
  const int32_t code = RemoteSession().Request(this, zrmSetParams, data, Timeout(), &reply);
  // As in Prepare, the messages are handed over for failures too.
  messages = std::move(reply);
  return code;
}

// --- Task ------------------------------------------------------------------------------------------

TzrRemoteTaskInfo::TzrRemoteTaskInfo(TzrRemoteEngineSession& session, int32_t serverId)
    : TzrAbstractTaskInfo(session), m_serverId(serverId) {}

// Uses Request, so unlike a database or statement close it waits for the answer, which is then
// ignored. The session must still exist, which is why its destructor frees the tasks first.
TzrRemoteTaskInfo::~TzrRemoteTaskInfo() {
  try {
    auto& session = static_cast<TzrRemoteEngineSession&>(Session());
    TzrPackWriter w;
    w.Int32(m_serverId);
    (void)session.Request(this, zrmTaskClose, w.Data(), session.Timeout(), nullptr);
  } catch (...) {
  }
}

int32_t TzrRemoteTaskInfo::GetStatus(bool& completed, TzrTaskStatus& status) {
  // The status record is 26 packed bytes; it travels as it is.
  status = TzrTaskStatus{};
  // Both outputs are reset first, so after a failed call they do not show the state of an earlier
  // one.
  completed = false;
  auto& session = static_cast<TzrRemoteEngineSession&>(Session());
  TzrPackWriter w;
  w.Int32(m_serverId);
  std::vector<uint8_t> reply;
  const int32_t code = session.Call(this, zrmTaskGetStatus, w.Data(), session.Timeout(), &reply);
  if (code != 0) return code;
  // Copies sizeof status bytes, so the reply to this message has to be exactly that long. Copying
  // bytes also avoids reading the record through a pointer that may not be aligned.
  std::memcpy(&status, reply.data(), sizeof status);
  completed = status.completed != 0;  // the byte at offset 25
  return 0;
}

// Only asks the server to cancel. The local object stays and still has to be freed, and GetStatus
// can be called afterwards to see what became of the task.
int32_t TzrRemoteTaskInfo::Cancel() {
  auto& session = static_cast<TzrRemoteEngineSession&>(Session());
  TzrPackWriter w;
  w.Int32(m_serverId);
  return session.Call(this, zrmTaskCancel, w.Data(), session.Timeout(), nullptr);
}
