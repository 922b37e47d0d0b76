#include "zrptBasePooledTransport.h"

#include <openssl/rand.h>

#include <algorithm>
#include <chrono>

#include "zrllCollation.h"
#include "zrsdDictStream.h"
#include "zrsrTimeoutHandling.h"

namespace {

uint64_t SteadyMs() {
  return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

uint32_t RandomWord() {
  uint32_t v = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v) != 1) std::terminate();
  return v;
}

std::string Grouped(uint64_t v) {
  std::string digits = std::to_string(v), out;
  for (size_t k = 0; k < digits.size(); ++k) {
    if (k && (digits.size() - k) % 3 == 0) out += ',';
    out += digits[k];
  }
  return out;
}

// Connections of a client that are not closed yet.
int OpenLinks(const std::set<TzrServerLink*>& links) {
  return int(std::count_if(links.begin(), links.end(), [](const TzrServerLink* l) { return !l->Closed(); }));
}

// Whether the calling thread's last request went out whole.
thread_local bool t_lastRequestSent = false;
// How the calling thread's last wait on the server ended.
thread_local TzrWaitScope::End t_lastWaitEnd = TzrWaitScope::End::Open;

TzrStatus Lost(const std::string& why) {
  return TzrStatus::Error(zrecLostCommunication,
                          GetErrorText(zrecLostCommunication) + " (" + why + ")");
}

// A message of the listening side, answered on its own link.
class LinkMessage final : public TzrServerMessage {
 public:
  using SendFn = std::function<TzrStatus(int32_t, uint16_t, std::span<const uint8_t>)>;
  LinkMessage(const TzrServerLink& link, SendFn send) : m_link(link), m_send(std::move(send)) {}
  TzrStatus Reply(int32_t messageId, uint16_t errorCode, std::span<const uint8_t> data) override {
    if (!IsRequest() || m_replied) return TzrStatus::Error(zrecInvalidHandle);
    m_replied = true;
    return m_send(messageId, errorCode, data);
  }
  bool PeerGone() const override { return m_link.PeerGone(); }

 private:
  const TzrServerLink& m_link;
  SendFn m_send;
};

}  // namespace

TzrBasePooledTransport::TzrBasePooledTransport()
    : m_clock(SteadyMs),
      m_throttle([this] { return m_clock(); }),
      m_cipher(std::make_unique<TzrBlowFishRC4>(zrDefaultLoginKeyText)) {}

TzrBasePooledTransport::~TzrBasePooledTransport() = default;  // concrete classes deactivate

TzrStatus TzrBasePooledTransport::SetPort(uint16_t port) {
  ZR_RETURN_IF_ERROR(RequireInactive());
  m_port = port;
  return TzrStatus::Ok();
}

void TzrBasePooledTransport::SetLoginKeyText(std::string_view text) {
  std::lock_guard<std::mutex> lock(m_cipherLock);
  m_cipher = std::make_unique<TzrBlowFishRC4>(text);
}

// --- Waits of the client ---------------------------------------------------------

TzrBasePooledTransport::ClientWait::ClientWait(const TzrBasePooledTransport& transport,
                                               TzrWaitPhase phase)
    : m_transport(transport),
      m_nested(TzrWaitScope::Current() != nullptr),
      m_observer(transport.m_waitObserver && std::this_thread::get_id() == transport.m_observerThread
                     ? transport.m_waitObserver
                     : nullptr),
      m_startMs(SteadyMs()),
      m_phase(phase) {
  if (m_nested) return;
  t_lastWaitEnd = TzrWaitScope::End::Open;
  m_scope.emplace(transport.m_waitBoundMs.load(), [this] { return Tick(); });
}

TzrBasePooledTransport::ClientWait::~ClientWait() {
  if (m_nested) return;
  t_lastWaitEnd = m_scope->Ended();
  m_scope.reset();
  if (m_observer) m_observer->WaitEnded();
}

TzrStatus TzrBasePooledTransport::ClientWait::Refused() const {
  if (!m_nested) return TzrStatus::Ok();
  return Lost("another request to the server is still waiting for its answer on this thread");
}

void TzrBasePooledTransport::ClientWait::Queued(uint32_t ahead) {
  m_phase = TzrWaitPhase::Queued;
  if (m_observer) m_observer->LoginQueued(ahead);
}

bool TzrBasePooledTransport::ClientWait::Tick() {
  if (m_transport.m_stopFlag.load()) return false;
  // A bound set meanwhile holds for the running wait too.
  const uint32_t bound = m_transport.m_waitBoundMs.load();
  m_scope->SetBound(bound);
  if (!m_observer) return true;
  return m_observer->StillWaiting(m_phase, uint32_t(SteadyMs() - m_startMs), bound);
}

void TzrBasePooledTransport::GiveUp() {
  m_dead.store(true);
  DropIdleConnections();
}

void TzrBasePooledTransport::SetWaitObserver(TzrWaitObserver* observer) {
  m_waitObserver = observer;
  m_observerThread = std::this_thread::get_id();
}

TzrWaitScope::End TzrBasePooledTransport::LastWaitEnd() { return t_lastWaitEnd; }

// --- Activation ----------------------------------------------------------------

TzrStatus TzrBasePooledTransport::DoActivate() {
  m_dead.store(false);
  m_stopFlag.store(false);
  {
    std::lock_guard<std::mutex> lock(m_stopLock);
    m_stopping = false;
  }
  if (Mode() == TzrTransportMode::Listen) {
    ZR_RETURN_IF_ERROR(RequireServerName());
    m_throttle.Restart();
    ZR_RETURN_IF_ERROR(StartListening());
    if (m_watchdogMs != 0) m_watchdog = std::thread([this] { WatchdogLoop(); });
    return TzrStatus::Ok();
  }
  {
    std::lock_guard<std::mutex> lock(m_refusedLock);
    m_refusedCertificate.clear();
  }
  m_refusedForRoom.store(false);
  m_heartbeatOwed.store(false);
  Connection c;
  TzrStatus s;
  {
    ClientWait wait(*this, TzrWaitPhase::Connecting);
    s = wait.Refused();
    if (s.ok()) s = GetConnection(c);
  }
  if (!s.ok()) {
    if (s.Code() == zrecUnknownOSError || s.Code() == zrecUnexpectedException)
      return TzrStatus::Error(zrecCannotConnectToServer, s.OwnText());
    return s;
  }
  if (m_heartbeatMs.load() != 0) m_heartbeat = std::thread([this] { HeartbeatLoop(); });
  ReleaseConnection(std::move(c));
  return TzrStatus::Ok();
}

void TzrBasePooledTransport::DoDeactivate() {
  m_stopFlag.store(true);  // the heartbeat's wait on the server ends within a slice
  {
    std::lock_guard<std::mutex> lock(m_stopLock);
    m_stopping = true;
  }
  {
    // Every session ends: requests still running stop at their next
    // time-out check (a lock wait within a second), so the connection
    // threads (and a watchdog closing a client meanwhile) finish soon,
    // whatever they run.
    std::lock_guard<std::mutex> lock(m_serverLock);
    for (const auto& [id, session] : m_sessions) session->ended.store(true);
  }
  RequestIdleCallbacks();  // at their next time-out check, not within a second
  m_stopSignal.notify_all();
  m_throttle.Stop();  // logins waiting for their turn give up
  if (m_heartbeat.joinable()) m_heartbeat.join();
  if (m_watchdog.joinable()) m_watchdog.join();
  if (Mode() == TzrTransportMode::Listen) {
    StopListening();  // every link has ended when this returns
    std::vector<int32_t> ids;
    {
      std::lock_guard<std::mutex> lock(m_serverLock);
      for (const auto& [id, rec] : m_clients) ids.push_back(id);
    }
    for (int32_t id : ids) CloseClient(id);
  }
  std::vector<Connection> all;
  {
    std::lock_guard<std::mutex> lock(m_listLock);
    all.swap(m_connections);
    m_clientId.store(0);
    m_connectionKey = 0;
  }
  m_sessionOpened.store(false);
  for (const Connection& c : all) c->Close();
  {
    std::lock_guard<std::mutex> lock(m_poolLock);
    m_idle.clear();
  }
  {
    std::lock_guard<std::mutex> lock(m_keptLock);
    m_keptForSession.clear();
  }
  m_dead.store(false);
  // The heartbeat has ended: waits made while inactive (a fingerprint
  // probe) are not cancelled.
  m_stopFlag.store(false);
}

// --- Client connections ----------------------------------------------------------

TzrTransportHeader TzrBasePooledTransport::ClientHeader(TzrPacketType type, int32_t sessionId,
                                                        int32_t messageId) const {
  TzrTransportHeader h;
  h.clientId = m_clientId.load();
  h.sessionId = sessionId;
  h.messageId = messageId;
  h.packetType = uint8_t(type);
  h.compressType = m_compressType;
  return h;
}

namespace {
std::atomic<uint64_t> g_exchangesMade{0};
std::atomic<uint64_t> g_combinedReplies{0};
}  // namespace

TzrStatus TzrBasePooledTransport::Exchange(TzrBaseClientConnection& c, const TzrTransportHeader& h,
                                           std::span<const uint8_t> data, uint32_t waitMs,
                                           TzrTransportHeader& reply,
                                           std::vector<uint8_t>& replyData, bool* sent,
                                           const Interim& interim) {
  // The exchange's own bound within the call's wait (SetWaitBound).
  TzrWaitScope bound(waitMs, nullptr);
  g_exchangesMade.fetch_add(1, std::memory_order_relaxed);
  ZR_RETURN_IF_ERROR(c.Send(h, data));
  if (sent) *sent = true;
  const uint32_t delay = CountSent(uint32_t(data.size()), uint32_t(data.size()));
  (void)delay;  // the send throttle's delay is not applied (Delay returns at once)
  for (;;) {
    c.SetReplyTimeout(waitMs);  // each read is given the whole time afresh
    ZR_RETURN_IF_ERROR(c.Receive(reply, replyData));
    if (!interim || !interim(reply, replyData)) break;
    bound.Renew();
  }
  return zrDecompressPacketData(reply, replyData);
}

TzrStatus TzrBasePooledTransport::GetConnection(Connection& out, bool mayRegisterAgain,
                                                bool waitForRoom) {
  if (TakeIdle(out)) return TzrStatus::Ok();
  TzrStatus s = OpenFurtherConnection(out, mayRegisterAgain);
  if (s.Code() != zrecObjectInUse || !waitForRoom) return s;
  // The server has no room for a further connection of this client now:
  // one of its connections that another thread uses (the heartbeat's send,
  // a moment) is taken once it comes back, within the call's wait.
  std::optional<TzrWaitScope> own;
  TzrWaitScope* wait = TzrWaitScope::Current();
  if (!wait) wait = &own.emplace(Timeout() + m_replyMarginMs, nullptr);
  if (TEST_AwaitsRoom) TEST_AwaitsRoom();
  for (;;) {
    if (TakeIdle(out)) return TzrStatus::Ok();
    if (m_dead.load() || ClientConnections() == 0) return s;
    uint32_t sliceMs = 0;
    TzrStatus ended;
    if (!wait->NextSlice(sliceMs, ended)) return s;
    std::unique_lock<std::mutex> lock(m_poolLock);
    m_released.wait_for(lock, std::chrono::milliseconds(sliceMs),
                        [this] { return !m_idle.empty(); });
  }
}

bool TzrBasePooledTransport::TakeIdle(Connection& out) {
  std::lock_guard<std::mutex> lock(m_poolLock);
  if (m_idle.empty()) return false;
  out = std::move(m_idle.back());
  m_idle.pop_back();
  return true;
}

TzrStatus TzrBasePooledTransport::OpenFurtherConnection(Connection& out, bool mayRegisterAgain) {
  if (m_dead.load()) return Lost("the connection to the server has failed before");
  std::unique_ptr<TzrBaseClientConnection> fresh;
  TzrStatus last;
  for (int attempt = 1;; ++attempt) {
    last = OpenConnection(fresh);
    if (last.ok()) break;
    // A certificate other than the pinned one is the server's answer, not a
    // connection that could not be made: no further try (a relay may pass
    // the next one to the real server, and the refusal would go unseen),
    // and its code is kept, before registration as after it.
    if (last.Code() == zrecCertificateRefused) {
      m_dead.store(true);
      return last;
    }
    // A try that ran out of its wait (or was cancelled) is the last one.
    // A server that did not answer in TLS is not tried again, and is said
    // so to a connection's first try (later ones lose the connection).
    const TzrWaitScope* wait = TzrWaitScope::Current();
    if (attempt == 4 || last.Code() == zrecServerNotTls || (wait && wait->Ended() != TzrWaitScope::End::Open)) {
      m_dead.store(true);
      if (last.Code() == zrecServerNotTls && m_clientId.load() == 0) return last;
      const int32_t code = m_clientId.load() ? zrecLostCommunication : zrecCannotConnectToServer;
      return TzrStatus::Error(code, code == last.Code() ? last.OwnText()
                                                        : GetErrorText(code) + " (" +
                                                              last.Text() + ")");
    }
  }
  Connection c(fresh.release());
  {
    std::lock_guard<std::mutex> lock(m_listLock);
    m_connections.push_back(c);
  }
  const uint32_t waitMs = Timeout() + m_replyMarginMs;
  TzrStatus s;
  TzrTransportHeader reply;
  std::vector<uint8_t> data;
  std::unique_lock<std::mutex> listLock(m_listLock);
  if (m_clientId.load() == 0) {
    // Connect exchange: registers the client (one thread at a time). What
    // it takes beyond the layouts follows the heartbeat, when anything.
    uint8_t announced[8];
    zrStore32(announced, m_heartbeatMs.load());
    zrStore32(announced + 4, m_takesQueueNotices.load() ? uint32_t(zrTakesQueueNotices) : 0u);
    TzrTransportHeader h = ClientHeader(TzrPacketType::Connect, 0, 0);
    h.clientId = 0;
    m_connectionKey = 0;
    s = Exchange(*c, h, std::span<const uint8_t>(announced, m_takesQueueNotices.load() ? 8 : 4), waitMs,
                 reply, data);
    if (s.ok() && (reply.Type() != TzrPacketType::ConnectReply || reply.errorCode != 0 ||
                   reply.clientId == 0))
      s = TzrStatus::Error(zrecCannotConnectToServer,
                           zrFormat("%s (the connect reply has type %d, error %d)",
                                    GetErrorText(zrecCannotConnectToServer).c_str(),
                                    int(reply.packetType), int(reply.errorCode)));
    else if (!s.ok())
      s = TzrStatus::Error(zrecCannotConnectToServer,
                           GetErrorText(zrecCannotConnectToServer) + " (" + s.Text() + ")");
    if (s.ok()) {
      m_connectionKey = data.size() >= 4 ? zrLoad32(data.data()) : 0;
      m_clientId.store(reply.clientId);
    }
  } else {
    // Attach exchange. (Also when another thread registered the client while
    // this one waited: the server knows a connection only once it attached.)
    const int32_t id = m_clientId.load();
    uint8_t key[4];
    zrStore32(key, m_connectionKey);
    listLock.unlock();
    s = Exchange(*c, ClientHeader(TzrPacketType::Attach, 0, 0), key, waitMs, reply, data);
    if (s.ok() && reply.Type() == TzrPacketType::ConnectReply && reply.errorCode == zrecInvalidHandle &&
        mayRegisterAgain && !m_sessionOpened.load()) {
      // The server no longer knows the client, which never opened a
      // session: its record went with its last connection before a login
      // (a flood's newcomers push out connections awaiting one). Nothing of
      // it is held there, so it registers again, once.
      FreeConnection(c);
      {
        std::lock_guard<std::mutex> lock(m_listLock);
        if (m_clientId.load() == id) {
          m_clientId.store(0);
          m_connectionKey = 0;
        }
      }
      return GetConnection(out, false);
    }
    if (s.ok() && reply.Type() == TzrPacketType::ConnectReply &&
        reply.errorCode == zrecObjectInUse) {
      // The server has no room for a further connection of this client
      // (its bounds of what logged-in clients hold). Its connections in
      // use stay good: the transport lives on, and a later call may find
      // room.
      FreeConnection(c);
      m_refusedForRoom.store(true);
      return TzrStatus::Error(
          zrecObjectInUse,
          GetErrorText(zrecObjectInUse) +
              " (the server has no room for a further connection of this client now)");
    }
    if (s.ok() && reply.Type() == TzrPacketType::ConnectReply && reply.errorCode != 0)
      s = Lost(zrFormat("the server refused a further connection of this client: %s [%d]",
                        GetErrorText(reply.errorCode).c_str(), int(reply.errorCode)));
    else if (s.ok() && reply.Type() != TzrPacketType::ConnectReply)
      s = Lost(zrFormat("the attach reply has type %d, error %d", int(reply.packetType),
                        int(reply.errorCode)));
    else if (s.ok() && reply.clientId != id)
      s = Lost(zrFormat("the attach reply names client %d, not %d", reply.clientId, id));
  }
  if (listLock.owns_lock()) listLock.unlock();
  if (!s.ok()) {
    m_dead.store(true);
    FreeConnection(c);
    return s;
  }
  out = std::move(c);
  return TzrStatus::Ok();
}

void TzrBasePooledTransport::CertificateRefused(std::string seen) {
  std::lock_guard<std::mutex> lock(m_refusedLock);
  m_refusedCertificate = std::move(seen);
}

std::string TzrBasePooledTransport::RefusedCertificate() const {
  std::lock_guard<std::mutex> lock(m_refusedLock);
  return m_refusedCertificate;
}

TzrStatus TzrBasePooledTransport::TEST_HoldConnection() {
  TEST_DropHeld();
  return GetConnection(m_testHeld);
}

void TzrBasePooledTransport::TEST_DropHeld() {
  if (m_testHeld) FreeConnection(m_testHeld);
  m_testHeld.reset();
}

void TzrBasePooledTransport::ReleaseConnection(Connection c) {
  if (!c) return;
  {
    std::lock_guard<std::mutex> lock(m_poolLock);
    m_idle.push_back(std::move(c));
  }
  m_released.notify_all();
  if (m_heartbeatOwed.load()) {
    // The heartbeat waits for a connection to go on.
    std::lock_guard<std::mutex> lock(m_stopLock);
    m_stopSignal.notify_all();
  }
}

bool TzrBasePooledTransport::RefusedForRoom() const { return m_refusedForRoom.load(); }

bool TzrBasePooledTransport::BeatOnKeptConnection() {
  // Held for the send, so the session's next packet (which takes the
  // connection) still follows what it holds back; a heartbeat is small.
  std::lock_guard<std::mutex> lock(m_keptLock);
  for (auto& [session, c] : m_keptForSession) {
    if (!c) continue;
    // What the connection holds back for the session goes out first.
    if (c->Send(ClientHeader(TzrPacketType::Heartbeat, 0, 0), {}).ok()) {
      CountSent(0, 0);
      return true;
    }
  }
  return false;
}

void TzrBasePooledTransport::FreeConnection(const Connection& c) {
  c->Close();
  std::lock_guard<std::mutex> lock(m_listLock);
  m_connections.erase(std::remove(m_connections.begin(), m_connections.end(), c),
                      m_connections.end());
}

void TzrBasePooledTransport::FreeGoneIdleConnections() {
  std::vector<Connection> gone;
  {
    std::lock_guard<std::mutex> lock(m_poolLock);
    const auto live = std::stable_partition(m_idle.begin(), m_idle.end(),
                                            [](const Connection& c) { return !c->PeerGone(); });
    gone.assign(std::make_move_iterator(live), std::make_move_iterator(m_idle.end()));
    m_idle.erase(live, m_idle.end());
  }
  for (const Connection& c : gone) FreeConnection(c);
}

std::vector<TzrBasePooledTransport::Connection> TzrBasePooledTransport::TakeUnusedConnections() {
  std::vector<Connection> unused;
  {
    std::lock_guard<std::mutex> lock(m_poolLock);
    unused.swap(m_idle);
  }
  {
    std::lock_guard<std::mutex> lock(m_keptLock);
    for (auto& [session, c] : m_keptForSession) unused.push_back(std::move(c));
    m_keptForSession.clear();
  }
  return unused;
}

void TzrBasePooledTransport::DropIdleConnections() {
  for (const Connection& c : TakeUnusedConnections()) FreeConnection(c);
}

TzrStatus TzrBasePooledTransport::GetSessionConnection(int32_t sessionId, Connection& out) {
  {
    std::lock_guard<std::mutex> lock(m_keptLock);
    const auto it = m_keptForSession.find(sessionId);
    if (it != m_keptForSession.end()) {
      out = std::move(it->second);
      m_keptForSession.erase(it);
      return TzrStatus::Ok();
    }
  }
  return GetConnection(out);
}

int TzrBasePooledTransport::IdleConnections() const {
  std::lock_guard<std::mutex> lock(m_poolLock);
  return int(m_idle.size());
}

int TzrBasePooledTransport::ClientConnections() const {
  std::lock_guard<std::mutex> lock(m_listLock);
  return int(m_connections.size());
}

bool TzrBasePooledTransport::IsConnected() const {
  if (m_dead.load()) return false;
  if (Mode() == TzrTransportMode::Listen) return Active();
  return ClientConnections() > 0;
}

int TzrBasePooledTransport::ConnectionCount() const {
  if (Mode() == TzrTransportMode::Listen) return ServerConnectionCount();
  return ClientConnections() > 0 ? 1 : 0;
}

// --- Client operations -------------------------------------------------------------

TzrStatus TzrBasePooledTransport::SessionOpen(const std::string& userName,
                                              const std::string& password, int32_t timeoutMs,
                                              int32_t& serverSessionId, int32_t* protocolLevel) {
  serverSessionId = 0;
  if (protocolLevel) *protocolLevel = zrClientVersion;
  const int32_t version = m_clientVersion.load();
  ZR_RETURN_IF_ERROR(RequireStarted());
  if (m_dead.load()) return Lost("the connection to the server has failed before");
  ClientWait wait(*this, TzrWaitPhase::Connecting);
  ZR_RETURN_IF_ERROR(wait.Refused());
  std::vector<uint8_t> login;
  {
    std::lock_guard<std::mutex> lock(m_cipherLock);
    ZR_RETURN_IF_ERROR(
        zrEncipherLogin({userName, password, timeoutMs, version}, *m_cipher, login));
  }
  Connection c;
  TzrTransportHeader reply;
  std::vector<uint8_t> data;
  // A notice that the login waits in the server's queue (only from a server
  // told that this client takes them): the wait goes on, its bounds
  // counted afresh.
  Interim queued;
  if (m_takesQueueNotices.load())
    queued = [&wait](const TzrTransportHeader& h, std::span<const uint8_t> d) {
      if (h.Type() != TzrPacketType::LoginQueued || h.messageId != zrSessionOpenMessageId) return false;
      wait.Queued(d.size() >= zrLoginQueuedDataSize ? zrLoad32(d.data()) : 0);
      return true;
    };
  for (int attempt = 1;; ++attempt) {
    // The server may have closed idle connections meanwhile (a flood's
    // newcomers push out connections awaiting a login): the login goes on
    // a live one.
    FreeGoneIdleConnections();
    wait.SetPhase(TzrWaitPhase::Connecting);
    ZR_RETURN_IF_ERROR(GetConnection(c));
    wait.SetPhase(TzrWaitPhase::LoggingIn);
    bool sent = false;
    const TzrStatus s =
        Exchange(*c, ClientHeader(TzrPacketType::SessionOpen, 0, zrSessionOpenMessageId), login,
                 uint32_t(std::max(timeoutMs, 0)) + m_replyMarginMs, reply, data, &sent, queued);
    if (s.ok()) break;
    FreeConnection(c);
    if (wait.RanOut()) GiveUp();
    // A send that failed (the connection was reset under it) carried
    // nothing the server could take for a login: it goes once more on a new
    // connection. A login that went out is never sent twice.
    if (sent || attempt == 2 || wait.RanOut())
      return s.Code() == zrecLostCommunication ? s : Lost(s.Text());
  }
  ReleaseConnection(std::move(c));
  // A further connection that awaited a login beside this one past the
  // server's login time-out (the login waited long in the server's queue)
  // was closed there: no request takes it.
  FreeGoneIdleConnections();
  CountReceived(reply.totalLength, reply.uncompressedLength);
  if (reply.Type() != TzrPacketType::SessionOpenReply || reply.messageId != zrSessionOpenMessageId)
    return Lost(zrFormat("the session-open reply has type %d", int(reply.packetType)));
  if (reply.errorCode != 0) return TzrStatus::Error(reply.errorCode);
  if (data.size() < 4) return Lost("the session-open reply carries no session id");
  serverSessionId = int32_t(zrLoad32(data.data()));
  // What the server gives the session, when it says (a login of 10800 is
  // answered with the session id alone, as earlier servers answer all).
  if (protocolLevel) *protocolLevel = zrSessionOpenLevel(data, version);
  m_sessionOpened.store(true);
  return TzrStatus::Ok();
}

uint32_t TzrBasePooledTransport::RunRequest(int32_t serverSessionId,
                                            std::span<const uint8_t> data, int32_t timeoutMs,
                                            int32_t messageId, int32_t& replyMessageId,
                                            int32_t& errorCode, std::vector<uint8_t>& reply) {
  reply.clear();
  replyMessageId = messageId;
  errorCode = zrecLostCommunication;
  t_lastRequestSent = false;
  ClientWait wait(*this, TzrWaitPhase::Connecting);
  if (!wait.Refused().ok()) return 0;
  Connection c;
  if (m_dead.load() || !Active() || !GetSessionConnection(serverSessionId, c).ok()) return 0;
  wait.SetPhase(TzrWaitPhase::Answering);
  if (CutAt(RequestStep::BeforeSend, messageId, c)) return 0;
  TzrTransportHeader h;
  const TzrStatus s =
      Exchange(*c, ClientHeader(TzrPacketType::Request, serverSessionId, messageId), data,
               uint32_t(std::max(timeoutMs, 0)) + m_replyMarginMs, h, reply, &t_lastRequestSent);
  if (!s.ok()) {
    // The session's connection failed (closed by the server, reset, or not
    // answered in time): the session went with it, so nothing else of the
    // caller (a rollback, a cancel) opens a connection of its own and waits
    // there on a server that may not answer yet.
    FreeConnection(c);
    GiveUp();
    reply.clear();
    return 0;
  }
  if (CutAt(RequestStep::AfterSend, messageId, c)) {
    reply.clear();
    return 0;
  }
  ReleaseConnection(std::move(c));
  const uint32_t delay = CountReceived(h.totalLength, h.uncompressedLength);
  if (h.Type() != TzrPacketType::Reply) {
    reply.clear();
  } else {
    replyMessageId = h.messageId;
    errorCode = h.errorCode;
    if (h.messageId == zrCombinedReplyMessageId) g_combinedReplies.fetch_add(1, std::memory_order_relaxed);
  }
  (void)CutAt(RequestStep::AfterAnswer, messageId, nullptr);
  return delay;
}

void TzrBasePooledTransport::RequestFlight(int32_t serverSessionId,
                                          std::span<const FlightRequest> requests,
                                          int32_t timeoutMs, std::vector<FlightReply>& replies) {
  replies.clear();
  for (const FlightRequest& r : requests) replies.push_back({r.messageId, zrecLostCommunication, {}});
  t_lastRequestSent = false;
  if (requests.empty()) return;
  uint32_t delay = 0;
  {
    ClientWait wait(*this, TzrWaitPhase::Connecting);
    if (!wait.Refused().ok()) return;
    Connection c;
    if (m_dead.load() || !Active() || !GetSessionConnection(serverSessionId, c).ok()) return;
    wait.SetPhase(TzrWaitPhase::Answering);
    for (const FlightRequest& r : requests)
      if (CutAt(RequestStep::BeforeSend, r.messageId, c)) return;
    // The server serves them one after the other, each within its time-out.
    const uint32_t waitMs =
        uint32_t(std::min<uint64_t>(uint64_t(std::max(timeoutMs, 0)) * requests.size() + m_replyMarginMs,
                                    UINT32_MAX));
    // The flight's own bound within the call's wait, as an exchange's.
    TzrWaitScope bound(waitMs, nullptr);
    g_exchangesMade.fetch_add(1, std::memory_order_relaxed);
    TzrStatus s;
    // All but the last are held back and leave with it.
    for (size_t i = 0; i < requests.size() && s.ok(); ++i) {
      const FlightRequest& r = requests[i];
      const TzrTransportHeader h = ClientHeader(TzrPacketType::Request, serverSessionId, r.messageId);
      s = i + 1 < requests.size() ? c->SendAhead(h, r.data) : c->Send(h, r.data);
      if (s.ok()) CountSent(uint32_t(r.data.size()), uint32_t(r.data.size()));
    }
    if (s.ok()) t_lastRequestSent = true;
    // The answers read; they stay 11276 from the first that fails on.
    std::vector<TzrTransportHeader> headers(requests.size());
    std::vector<std::vector<uint8_t>> data(requests.size());
    size_t read = 0;
    if (s.ok()) c->SetReplyTimeout(waitMs);
    for (; read < requests.size() && s.ok(); ++read) {
      s = c->Receive(headers[read], data[read]);
      if (s.ok()) s = zrDecompressPacketData(headers[read], data[read]);
      if (!s.ok()) break;
    }
    const int32_t last = requests.back().messageId;
    if (!s.ok()) {
      FreeConnection(c);
      GiveUp();  // as a single request's
    } else if (CutAt(RequestStep::AfterSend, last, c)) {
      read = 0;
    } else {
      ReleaseConnection(std::move(c));
    }
    for (size_t i = 0; i < read; ++i) {
      delay += CountReceived(headers[i].totalLength, headers[i].uncompressedLength);
      if (headers[i].Type() != TzrPacketType::Reply) continue;  // 11276, no data
      replies[i] = {headers[i].messageId, headers[i].errorCode, std::move(data[i])};
    }
    if (read == requests.size()) (void)CutAt(RequestStep::AfterAnswer, last, nullptr);
  }
  if (delay) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
}

bool TzrBasePooledTransport::LastRequestSent() { return t_lastRequestSent; }

uint64_t TzrBasePooledTransport::ExchangesMade() {
  return g_exchangesMade.load(std::memory_order_relaxed);
}

uint64_t TzrBasePooledTransport::CombinedRepliesReceived() {
  return g_combinedReplies.load(std::memory_order_relaxed);
}

bool TzrBasePooledTransport::CutAt(RequestStep step, int32_t messageId, const Connection& c) {
  if (!TEST_CutAt || !TEST_CutAt(step, messageId)) return false;
  m_dead.store(true);
  if (c) FreeConnection(c);
  DropIdleConnections();
  return true;
}

void TzrBasePooledTransport::Request(int32_t serverSessionId, void* cookie,
                                     const TzrReplyCallback& callback,
                                     std::span<const uint8_t> data, int32_t timeoutMs,
                                     int32_t messageId) {
  int32_t replyId = 0, code = 0;
  std::vector<uint8_t> reply;
  const uint32_t delay =
      RunRequest(serverSessionId, data, timeoutMs, messageId, replyId, code, reply);
  callback(replyId, code, reply, cookie);
  if (delay) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
}

void TzrBasePooledTransport::RequestInto(int32_t serverSessionId, std::span<const uint8_t> data,
                                         int32_t timeoutMs, int32_t messageId,
                                         int32_t& replyMessageId, int32_t& errorCode,
                                         std::vector<uint8_t>& reply) {
  const uint32_t delay =
      RunRequest(serverSessionId, data, timeoutMs, messageId, replyMessageId, errorCode, reply);
  if (delay) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
}

TzrStatus TzrBasePooledTransport::Post(int32_t serverSessionId, std::span<const uint8_t> data,
                                       int32_t messageId) {
  ZR_RETURN_IF_ERROR(RequireStarted());
  if (m_dead.load()) return TzrStatus::Ok();
  ClientWait wait(*this, TzrWaitPhase::Answering);
  ZR_RETURN_IF_ERROR(wait.Refused());
  Connection c;
  ZR_RETURN_IF_ERROR(GetSessionConnection(serverSessionId, c));
  if (!c->Send(ClientHeader(TzrPacketType::Post, serverSessionId, messageId), data).ok()) {
    FreeConnection(c);
    if (wait.RanOut()) GiveUp();
    return TzrStatus::Ok();
  }
  CountSent(uint32_t(data.size()), uint32_t(data.size()));
  ReleaseConnection(std::move(c));
  return TzrStatus::Ok();
}

bool TzrBasePooledTransport::PostBeforeNext(int32_t serverSessionId, std::span<const uint8_t> data,
                                            int32_t messageId) {
  if (!RequireStarted().ok() || m_dead.load()) return false;
  ClientWait wait(*this, TzrWaitPhase::Answering);
  if (!wait.Refused().ok()) return false;
  Connection c;
  if (!GetSessionConnection(serverSessionId, c).ok()) return false;
  if (!c->SendAhead(ClientHeader(TzrPacketType::Post, serverSessionId, messageId), data).ok()) {
    FreeConnection(c);
    if (wait.RanOut()) GiveUp();
    return false;
  }
  CountSent(uint32_t(data.size()), uint32_t(data.size()));
  std::lock_guard<std::mutex> lock(m_keptLock);
  m_keptForSession[serverSessionId] = std::move(c);
  return true;
}

bool TzrBasePooledTransport::TEST_HoldsPostsOf(int32_t serverSessionId) const {
  std::lock_guard<std::mutex> lock(m_keptLock);
  const auto it = m_keptForSession.find(serverSessionId);
  return it != m_keptForSession.end() && it->second && it->second->HoldsPackets();
}

void TzrBasePooledTransport::RequestClose(int32_t serverSessionId, std::span<const uint8_t> data,
                                          int32_t timeoutMs, int32_t messageId) {
  if (m_dead.load()) return;
  const bool callersRequestSent = t_lastRequestSent;
  int32_t replyId = 0, code = 0;
  std::vector<uint8_t> reply;
  const uint32_t delay =
      RunRequest(serverSessionId, data, timeoutMs, messageId, replyId, code, reply);
  t_lastRequestSent = callersRequestSent;
  if (delay) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
}

void TzrBasePooledTransport::SessionClose(int32_t serverSessionId) {
  if (m_dead.load() || ClientConnections() == 0) return;
  ClientWait wait(*this, TzrWaitPhase::Answering);
  if (!wait.Refused().ok()) return;
  Connection c;
  if (!GetSessionConnection(serverSessionId, c).ok()) return;
  if (!c->Send(ClientHeader(TzrPacketType::SessionClose, serverSessionId, 0), {}).ok()) {
    FreeConnection(c);
    if (wait.RanOut()) GiveUp();
    return;
  }
  CountSent(0, 0);
  ReleaseConnection(std::move(c));
}

void TzrBasePooledTransport::EndConnections(uint32_t boundMs) {
  if (Mode() != TzrTransportMode::Send || m_dead.load()) return;
  // The idle connections and those kept for a session: no call uses them.
  std::vector<Connection> ending = TakeUnusedConnections();
  for (const Connection& c : ending) c->EndSending();
  if (TEST_EndsSent) TEST_EndsSent();
  const uint64_t deadline = zrGetTickCount64() + boundMs;
  for (const Connection& c : ending)
    if (!c->AwaitPeerEnd(deadline)) break;  // the bound is spent: Deactivate resets the rest
  for (const Connection& c : ending) FreeConnection(c);
}

void TzrBasePooledTransport::SendHeartbeat() {
  if (Mode() != TzrTransportMode::Send) return;
  ClientWait wait(*this, TzrWaitPhase::Answering);
  if (!wait.Refused().ok()) return;
  while (!m_dead.load()) {
    {
      std::lock_guard<std::mutex> lock(m_stopLock);
      if (m_stopping) return;
    }
    // A connection the server has closed (one that awaited a login past
    // the server's time-out, say) would swallow the heartbeat unseen.
    FreeGoneIdleConnections();
    Connection c;
    const TzrStatus got = GetConnection(c, true, false);
    if (got.Code() == zrecObjectInUse) {
      // No room on the server for the heartbeat's own connection: it goes
      // on a connection kept for a session, else it is owed until one of
      // the client's connections comes back to the pool (HeartbeatLoop).
      m_heartbeatOwed.store(!BeatOnKeptConnection());
      return;
    }
    if (!got.ok()) continue;  // ends once that failure made the transport dead
    if (TEST_HeartbeatHolds) TEST_HeartbeatHolds();
    if (c->Send(ClientHeader(TzrPacketType::Heartbeat, 0, 0), {}).ok()) {
      CountSent(0, 0);
      m_heartbeatOwed.store(false);
      ReleaseConnection(std::move(c));
      return;
    }
    FreeConnection(c);
    if (wait.RanOut()) {
      // Stopping ends the wait too: only a bound that passed gives up.
      if (!m_stopFlag.load()) GiveUp();
      return;
    }
  }
}

void TzrBasePooledTransport::HeartbeatLoop() {
  SendHeartbeat();
  std::unique_lock<std::mutex> lock(m_stopLock);
  while (!m_stopping) {
    const auto wait = std::chrono::milliseconds(m_heartbeatMs.load());
    // A heartbeat owed goes as soon as a connection comes back to the pool.
    if (m_stopSignal.wait_for(
            lock, wait,
            [this] { return m_stopping || (m_heartbeatOwed.load() && IdleConnections() > 0); }) &&
        m_stopping)
      break;
    lock.unlock();
    SendHeartbeat();
    lock.lock();
  }
}

// --- Listening side -------------------------------------------------------------------

uint64_t TzrBasePooledTransport::Now() const { return m_clock(); }

int32_t TzrBasePooledTransport::NewId(const std::function<bool(int32_t)>& taken) const {
  for (;;) {
    const int32_t id = int32_t(RandomWord() & 0x7FFFFFFF);
    if (id != 0 && !taken(id)) return id;
  }
}

void TzrBasePooledTransport::Answer(TzrServerLink& link, const TzrTransportHeader& request,
                                    TzrPacketType type, uint16_t errorCode, int32_t clientId,
                                    std::span<const uint8_t> data) {
  TzrTransportHeader h;
  h.clientId = clientId;
  h.sessionId = request.sessionId;
  h.reserved1 = request.reserved1;
  h.messageId = request.messageId;
  h.errorCode = errorCode;
  h.packetType = uint8_t(type);
  h.compressType = m_compressType;
  // A large answer holds its share of the answers' room until it is sent.
  const uint64_t held = data.size() > kSmallAnswer ? data.size() : 0;
  if (held != 0 && !m_replyRoom.Take(held)) {
    if (eventLog)
      eventLog(zrFormat("Answer of %zu bytes to %s refused: answers being sent would hold more than %llu "
                        "bytes (reply_bytes)",
                        data.size(), link.PeerAddress().c_str(),
                        static_cast<unsigned long long>(m_replyRoom.Limit())));
    h.errorCode = uint16_t(zrecInsufficientMemory);
    data = {};
  }
  if (link.Send(h, data).ok()) CountSent(uint32_t(data.size()), uint32_t(data.size()));
  if (held != 0 && !data.empty()) m_replyRoom.Give(held);
}

bool TzrBasePooledTransport::Touch(int32_t clientId) {
  std::lock_guard<std::mutex> lock(m_serverLock);
  const auto it = m_clients.find(clientId);
  if (it == m_clients.end()) return false;
  it->second.lastActivityMs = Now();
  return true;
}

void TzrBasePooledTransport::LoginFailureWait() {
  std::unique_lock<std::mutex> lock(m_stopLock);
  m_stopSignal.wait_for(lock, std::chrono::milliseconds(m_loginFailureDelayMs.load()),
                        [this] { return m_stopping; });
}

TzrBasePooledTransport::LinkLogin TzrBasePooledTransport::LoginOf(
    const TzrServerLink& link) const {
  LinkLogin out;
  out.stage = link.loginStage.load();
  out.loggedIn = link.loggedIn.load();
  out.ownRefused = link.loginRefused.load();
  std::lock_guard<std::mutex> lock(m_serverLock);  // clientId is set under it
  out.clientId = link.clientId;
  const auto it = m_clients.find(link.clientId);
  if (it != m_clients.end()) {
    out.loggedIn = out.loggedIn || it->second.loggedIn;
    out.clientRefusals = it->second.loginsRefused;
    out.clientLoggingIn = it->second.loginsChecking > 0;
  }
  return out;
}

uint32_t TzrBasePooledTransport::EffectiveHeartbeat(uint32_t announcedMs) const {
  const uint32_t hb = announcedMs ? announcedMs : m_defaultHeartbeatMs.load();
  const uint32_t most = m_maxHeartbeatMs.load();
  return most ? std::min(hb, most) : hb;
}

void TzrBasePooledTransport::ServeLink(TzrServerLink& link) {
  TzrPacketBuffer data(&m_receiveRoom);
  // Packets the peer sent together (a flight of requests, posts ahead of a
  // request) are answered together: while more of them wait to be read the
  // answers are held back, and they leave once the last is served. Else
  // Nagle would hold each small answer until the peer acknowledged the one
  // before it (a round trip, or a delayed acknowledgement, per answer).
  bool holding = false;
  for (;;) {
    TzrTransportHeader h;
    // Before login nothing larger than a login is taken: a peer that has
    // not proved who it is never makes the server allocate what it claims.
    const uint32_t limit =
        link.loggedIn.load() ? m_packetLimit.load()
                             : std::min<uint32_t>(m_packetLimit.load(), uint32_t(zrSessionOpenDataSize));
    const TzrStatus received = link.Receive(h, data, limit);
    if (!received.ok()) {
      if (received.Code() == zrecInsufficientMemory && eventLog)
        eventLog(zrFormat("Connection from %s closed: its packet of %u bytes would take the memory of "
                          "packets being received past %llu bytes",
                          link.PeerAddress().c_str(), unsigned(h.DataLength()),
                          static_cast<unsigned long long>(m_receiveRoom.Limit())));
      break;
    }
    CountReceived(h.totalLength, h.uncompressedLength);
    if (!zrCheckPacketCompression(h).ok()) break;
    bool drop = false;
    if (!holding && link.MoreWaiting()) link.HoldAnswers(holding = true);
    Dispatch(link, h, data.Bytes(), drop);
    data.Release();  // a large packet's memory goes back at once (or stays as the spare)
    if (holding && (drop || !link.MoreWaiting())) link.HoldAnswers(holding = false);
    if (drop) break;
  }
  if (holding) link.HoldAnswers(false);
  data.Release();
  link.Close();  // the peer sees the drop at once
  std::string ended;  // a client that ended, for the log
  {
    std::lock_guard<std::mutex> lock(m_serverLock);
    const auto it = m_clients.find(link.clientId);
    if (it != m_clients.end()) {
      it->second.links.erase(&link);
      // A client that never logged in has no sessions; its record goes with
      // its last connection. So does that of one that closed its sessions:
      // it has ended (a program's File > Exit), and nothing of it is left
      // for the watchdog.
      const ClientRecord& rec = it->second;
      if (rec.links.empty() && (!rec.loggedIn || rec.sessions.empty())) {
        if (rec.loggedIn)
          ended = zrFormat("Client %d ended: its sessions closed and its connections gone (%s)", it->first,
                           Described(rec).c_str());
        m_clients.erase(it);
      }
    }
  }
  if (!ended.empty() && eventLog) eventLog(ended);
  // What the connection's requests and answers held goes back to the
  // system; not once the server stops, when the memory goes with the
  // process and giving it back would only hold up the sessions ending.
  bool stopping = false;
  {
    std::lock_guard<std::mutex> lock(m_stopLock);
    stopping = m_stopping;
  }
  if (!stopping) m_receiveRoom.DropSpare();
  if (m_returnFreeMemory && !stopping) m_returnFreeMemory();
}

void TzrBasePooledTransport::Dispatch(TzrServerLink& link, const TzrTransportHeader& h,
                                      std::span<const uint8_t> data, bool& drop) {
  if (!Active() || Mode() != TzrTransportMode::Listen) {
    Answer(link, h, TzrPacketType::ErrorAnswer, zrecLostCommunication, h.clientId, {});
    return;
  }
  switch (h.Type()) {
    case TzrPacketType::Connect: {
      if (link.clientId != 0) {
        drop = true;  // a connection registers once
        return;
      }
      ClientRecord rec;
      rec.key = RandomWord();
      rec.heartbeatMs = data.size() >= 4 ? zrLoad32(data.data()) : 0;
      rec.takesQueueNotices = (zrConnectAbilities(data) & zrTakesQueueNotices) != 0;
      rec.address = link.PeerAddress();
      rec.registeredMs = rec.lastActivityMs = rec.awaitingSinceMs = Now();
      rec.links.insert(&link);
      {
        std::lock_guard<std::mutex> lock(m_serverLock);
        rec.id = NewId([this](int32_t id) { return m_clients.count(id) != 0; });
        link.clientId = rec.id;
        link.joinOrder = ++m_joins;
        m_clients.emplace(rec.id, rec);
      }
      uint8_t key[4];
      zrStore32(key, rec.key);
      Answer(link, h, TzrPacketType::ConnectReply, 0, rec.id, key);
      return;
    }
    case TzrPacketType::Attach: {
      if (link.clientId != 0) {
        drop = true;
        return;
      }
      const uint32_t key = data.size() >= 4 ? zrLoad32(data.data()) : 0;
      uint16_t code = zrecInvalidHandle;
      std::string why;
      std::vector<std::string> pushed;
      {
        std::lock_guard<std::mutex> lock(m_serverLock);
        const auto it = m_clients.find(h.clientId);
        if (it != m_clients.end() && it->second.key == key) {
          // One client, and the clients of one account, hold a share of
          // the connections at most.
          code = ShareRoom(it->second, 1, std::string(), why, pushed) ? 0 : zrecObjectInUse;
          it->second.lastActivityMs = Now();
        }
        if (code == 0) {
          link.clientId = h.clientId;
          link.joinOrder = ++m_joins;
          link.loggedIn.store(it->second.loggedIn);
          it->second.links.insert(&link);
        }
      }
      if (eventLog) {
        for (const std::string& line : pushed) eventLog(line);
        if (code == zrecObjectInUse)
          eventLog(zrFormat("Connection from %s refused to client %d (%d, \"%s\"): %s",
                            link.PeerAddress().c_str(), h.clientId, int(code),
                            GetErrorText(code).c_str(), why.c_str()));
      }
      Answer(link, h, TzrPacketType::ConnectReply, code, h.clientId, {});
      if (code != 0) drop = true;
      return;
    }
    default:
      break;
  }
  // Everything else comes from a registered client on its own connection.
  if (link.clientId == 0 || h.clientId != link.clientId || !Touch(link.clientId)) {
    drop = true;
    return;
  }
  const int32_t clientId = link.clientId;
  // The session a packet names must be the client's own.
  std::shared_ptr<TzrRemoteSession> session;
  if (h.sessionId != 0) {
    std::lock_guard<std::mutex> lock(m_serverLock);
    const auto it = m_sessions.find(h.sessionId);
    if (it != m_sessions.end()) {
      if (it->second->clientId != clientId) {
        drop = true;
        return;
      }
      session = it->second;
    }
  }
  switch (h.Type()) {
    case TzrPacketType::Heartbeat:
      return;
    case TzrPacketType::CallbackOpen:
      Answer(link, h, TzrPacketType::CallbackReply, 0, clientId, {});
      return;
    case TzrPacketType::SessionOpen:
      ServeLogin(link, h, data, clientId);
      return;
    case TzrPacketType::SessionClose: {
      if (!session) return;
      {
        std::lock_guard<std::mutex> lock(m_serverLock);
        m_sessions.erase(session->id);
        const auto it = m_clients.find(clientId);
        if (it != m_clients.end()) it->second.sessions.erase(session->id);
      }
      RemoveSession(*session);
      return;
    }
    case TzrPacketType::Request:
    case TzrPacketType::Post: {
      const bool isRequest = h.Type() == TzrPacketType::Request;
      if (!session) {
        if (isRequest) Answer(link, h, TzrPacketType::Reply, zrecInvalidHandle, clientId, {});
        return;
      }
      LinkMessage msg(link, [&](int32_t messageId, uint16_t code, std::span<const uint8_t> d) {
        TzrTransportHeader req = h;
        req.messageId = messageId;
        Answer(link, req, TzrPacketType::Reply, code, clientId, d);
        return TzrStatus::Ok();
      });
      msg.header = h;
      msg.data = data;
      msg.session = session.get();
      try {
        ProcessMessage(msg);
        if (isRequest && !msg.Replied()) (void)msg.Reply(h.messageId, zrecMessageUnrecognized, {});
      } catch (...) {
        if (isRequest && !msg.Replied()) (void)msg.Reply(h.messageId, zrecUnexpectedException, {});
      }
      return;
    }
    default:
      Answer(link, h, TzrPacketType::ErrorAnswer, zrecCapabilityNotSupported, clientId, {});
      return;
  }
}

void TzrBasePooledTransport::ServeLogin(TzrServerLink& link, const TzrTransportHeader& h,
                                        std::span<const uint8_t> data, int32_t clientId) {
  TzrLoginRecord login;
  TzrStatus s;
  {
    std::lock_guard<std::mutex> lock(m_cipherLock);
    s = zrDecipherLogin(data, *m_cipher, login);
  }
  const bool unreadable = !s.ok();  // refused like a wrong password, and said so in the log
  int32_t code = s.Code();
  using Stage = TzrServerLink::LoginStage;
  // From here the login is the server's business, not the peer's: waiting
  // for its turn, like its check, counts neither against the login time-out
  // nor as a pending connection that a newcomer may push out (for this
  // link only: its client's other links still await a login).
  link.loginStage.store(Stage::Waiting);
  link.refusedForRoom.store(false);
  // Attempts of one address or one account take turns, across connections:
  // those from an address the account logged in from before go first, then
  // those of addresses and clients refused least.
  TzrLoginThrottle::Standing standing;
  const std::string peer = link.PeerAddress();
  standing.knownAddress = code == 0 && m_history && m_history->Knows(peer, login.userName);
  bool notices = false;  // its client takes login-queue notices
  auto checking = [&](int step) {
    std::lock_guard<std::mutex> lock(m_serverLock);
    const auto it = m_clients.find(clientId);
    if (it == m_clients.end()) return;
    it->second.loginsChecking += step;
    if (step > 0) {
      standing.clientRefusals = it->second.loginsRefused;
      notices = it->second.takesQueueNotices;
    }
    if (step < 0) {
      // The time the login waited and was checked was the server's: the
      // client's silence counts from its answer.
      it->second.lastActivityMs = Now();
      // Answered without a session: the client awaits a login afresh.
      if (!it->second.loggedIn) it->second.awaitingSinceMs = Now();
    }
  };
  checking(+1);
  std::string shareWhy;
  // A login of an account refused for lack of room from this address just
  // before, its password found right, is refused again at once while there
  // is still no room for it: clients that send it again and again then
  // cost no password checks, which the logins of others (the account's
  // owners elsewhere, another account's owner at this address) wait for.
  // Whatever its password, the answer is the same, so it tells nothing.
  bool roomless = false;
  if (code == 0) {
    const std::string account = zr::Cp1252LowerCopy(login.userName);
    std::lock_guard<std::mutex> lock(m_serverLock);
    const auto it = m_clients.find(clientId);
    roomless = it != m_clients.end() && StillNoRoom(peer, account, it->second, shareWhy);
  }
  uint64_t ticket = 0;
  TzrLoginThrottle::Entry entry = TzrLoginThrottle::Entry::Busy;
  if (!roomless) {
    // While it waits its turn the concrete transport watches the
    // connection, so a login whose peer has gone leaves the queues at once.
    WakeListener();
    // A client that takes them is told that its login waits, and how many
    // go before it, so it waits as long as its turn takes.
    std::function<void(int)> queued;
    if (notices)
      queued = [&](int ahead) {
        TzrTransportHeader n;
        n.clientId = clientId;
        n.reserved1 = h.reserved1;
        n.messageId = zrSessionOpenMessageId;
        n.packetType = uint8_t(TzrPacketType::LoginQueued);
        n.compressType = m_compressType;
        uint8_t d[zrLoginQueuedDataSize];
        zrStore32(d, uint32_t(std::max(ahead, 0)));
        if (link.SendIfRoom(n, d)) CountSent(sizeof d, sizeof d);
      };
    entry = m_throttle.Enter(peer, login.userName, standing, ticket, [&link] { return link.Closed(); },
                             queued);
  }
  link.loginStage.store(entry == TzrLoginThrottle::Entry::Admitted ? Stage::Checking
                                                                   : Stage::Answering);
  switch (entry) {
    case TzrLoginThrottle::Entry::Admitted: break;
    case TzrLoginThrottle::Entry::GaveUp: code = zrecLostCommunication; break;
    // Too many logins of its address wait already: refused at once,
    // nothing checked, nothing counted against the client.
    case TzrLoginThrottle::Entry::Busy: code = zrecObjectInUse; break;
  }
  auto rec = std::make_shared<TzrRemoteSession>();
  bool added = false;
  if (code == 0) {
    rec->clientId = clientId;
    rec->userName = login.userName;
    rec->timeoutMs = login.timeoutMs;
    rec->clientVersion = login.clientVersion;
    rec->protocolLevel = zrAgreedProtocolLevel(login.clientVersion, m_protocolOffer.load());
    {
      std::lock_guard<std::mutex> lock(m_serverLock);
      rec->id = NewId([this](int32_t id) { return m_sessions.count(id) != 0; });
    }
    code = AddSession(login, *rec);
    added = code == 0;
  }
  login.password.assign(login.password.size(), '\0');
  if (ticket) m_throttle.Leave(ticket, code == zrecUnknownUserOrPassword);
  link.loginStage.store(Stage::Answering);
  if (code == zrecUnknownUserOrPassword) {
    std::lock_guard<std::mutex> lock(m_serverLock);
    const auto it = m_clients.find(clientId);
    if (it != m_clients.end()) ++it->second.loginsRefused;
  }
  if (code == zrecUnknownUserOrPassword) LoginFailureWait();
  // The session id; to a login that asks for more than the plain layouts,
  // the level the session is given after it.
  uint8_t sid[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  size_t sidLength = 4;
  std::vector<std::string> pushed;
  if (code == 0) {
    const std::string account = zr::Cp1252LowerCopy(login.userName);
    std::lock_guard<std::mutex> lock(m_serverLock);
    const auto it = m_clients.find(clientId);
    if (it == m_clients.end()) {
      code = zrecLostCommunication;  // the client was closed meanwhile
    } else if (!ShareRoom(it->second, 0, account, shareWhy, pushed)) {
      // Checked after the password, so the answer tells a guesser nothing.
      code = zrecObjectInUse;
      RememberNoRoom(peer, account);
    } else {
      it->second.accounts.insert(account);
      it->second.sessions.insert(rec->id);
      it->second.loggedIn = true;
      for (TzrServerLink* l : it->second.links) l->loggedIn.store(true);
      m_sessions.emplace(rec->id, rec);
      zrStore32(sid, uint32_t(rec->id));
      if (login.clientVersion >= zrClientVersionAhead) {
        zrStore32(sid + 4, uint32_t(rec->protocolLevel));
        sidLength = 8;
      }
    }
  }
  if (added && code != 0) RemoveSession(*rec);
  if (eventLog) {
    for (const std::string& line : pushed) eventLog(line);
    // Every login is a line: who, from where, and what came of it; a
    // refusal says why, which its client is never told (an unknown account
    // and a wrong password get the same answer).
    const bool throttled = entry == TzrLoginThrottle::Entry::Busy && !roomless;
    int leftOut = 0;
    if (!throttled || ThrottledLineDue(peer, leftOut)) {
      std::string line = unreadable ? zrFormat("Login on client %d from %s", clientId, peer.c_str())
                                    : zrFormat("Login of \"%s\" on client %d from %s",
                                               zrLoggedName(login.userName).c_str(), clientId, peer.c_str());
      std::string why;
      if (code == 0) {
        line += zrFormat(" admitted: session %d", int(rec->id));
      } else if (entry == TzrLoginThrottle::Entry::GaveUp) {
        line += m_stopFlag.load() ? " not answered: the server stops"
                                : " not answered: its connection closed while it waited for its turn";
      } else {
        line += zrFormat(" refused (%d, \"%s\")", int(code), GetErrorText(code).c_str());
        if (unreadable)
          why = "its login record cannot be read: enciphered with another key than this server's login_key, or "
                "not a login record";
        else if (throttled)
          why = zrFormat("throttled: the logins of its address waiting for their turn are at their most (%d, "
                         "pending_per_address); its password not checked",
                         m_throttle.MaxWaitingPerAddress());
        else if (code == zrecObjectInUse)
          why = shareWhy;
        else if (code == zrecLostCommunication && added)
          why = "its client was closed while the login was checked";
        else
          why = rec->refusal;
      }
      if (!why.empty()) line += ": " + why;
      if (leftOut > 0)
        line += zrFormat(" (and %d more of its address refused so since the last such line)", leftOut);
      eventLog(line);
    }
  }
  if (!pushed.empty()) WakeLoginWaiters();
  // Answered without a session, the link awaits a login again and its grace
  // starts afresh: a newcomer does not push it out the moment its answer
  // is read (its client would come back as a new one, never refused, whose
  // logins then no longer wait behind those of the account's owner).
  // That grace is not for a login refused for lack of room (15502): its
  // password was right or never looked at, so nothing ranks it, and a
  // client sending it again at once would otherwise keep its place for as
  // long as it likes while connections of its address wait for one.
  if (code != 0) link.awaitingSinceMs.store(Now());
  link.loginRefused.store(code != 0);
  link.refusedForRoom.store(code == zrecObjectInUse);
  if (code == zrecObjectInUse) {
    // A client sending its login again and again while there is no room
    // for it ranks behind clients never refused (an owner's new one
    // among them), as a client refused for its password does.
    std::lock_guard<std::mutex> lock(m_serverLock);
    const auto it = m_clients.find(clientId);
    if (it != m_clients.end()) ++it->second.loginsRefused;
  }
  checking(-1);  // after loggedIn is set: never awaiting a login in between
  link.loginStage.store(Stage::None);
  TzrTransportHeader req = h;
  req.messageId = zrSessionOpenMessageId;
  Answer(link, req, TzrPacketType::SessionOpenReply, uint16_t(code), clientId,
         std::span<const uint8_t>(sid, sidLength));
  if (code == zrecObjectInUse) WakeListener();
  // Remembered after the answer: the owner does not wait for the save.
  if (code == 0 && m_history) m_history->Remember(peer, login.userName);
}

std::string TzrBasePooledTransport::Described(const ClientRecord& rec) {
  std::string accounts;
  for (const std::string& a : rec.accounts) accounts += (accounts.empty() ? "\"" : ", \"") + zrLoggedName(a) + "\"";
  if (rec.accounts.empty()) return "from " + rec.address;
  return (rec.accounts.size() == 1 ? "account " : "accounts ") + accounts + " from " + rec.address;
}

void TzrBasePooledTransport::CloseClient(int32_t clientId) {
  std::vector<std::shared_ptr<TzrRemoteSession>> sessions;
  {
    std::lock_guard<std::mutex> lock(m_serverLock);
    const auto it = m_clients.find(clientId);
    if (it == m_clients.end()) return;
    for (int32_t sid : it->second.sessions) {
      const auto s = m_sessions.find(sid);
      if (s != m_sessions.end()) {
        sessions.push_back(s->second);
        m_sessions.erase(s);
      }
    }
    for (TzrServerLink* link : it->second.links) link->Close();
    m_clients.erase(it);
  }
  WakeLoginWaiters();
  for (const auto& s : sessions) RemoveSession(*s);
}

bool TzrBasePooledTransport::StillNoRoom(const std::string& peer, const std::string& account,
                                         const ClientRecord& client, std::string& why) {
  const auto it = m_noRoom.find({peer, account});
  if (it == m_noRoom.end()) return false;
  if (Now() >= it->second) {
    m_noRoom.erase(it);
    return false;
  }
  std::vector<std::string> none;
  if (ShareRoom(client, 0, account, why, none, false)) return false;
  why += " (its password not checked again: it was found right, and the login refused for lack "
         "of room, from this address within the last " +
         std::to_string(kNoRoomMemoryMs / 1000) + " s)";
  return true;
}

bool TzrBasePooledTransport::ThrottledLineDue(const std::string& peer, int& leftOut) {
  std::lock_guard<std::mutex> lock(m_serverLock);
  const uint64_t now = Now();
  leftOut = 0;
  const auto it = m_throttledLines.find(peer);
  if (it != m_throttledLines.end() && now < it->second.dueMs) {
    ++it->second.leftOut;
    return false;
  }
  if (it != m_throttledLines.end()) {
    leftOut = it->second.leftOut;
    it->second = {now + kThrottledLineMs, 0};
    return true;
  }
  if (m_throttledLines.size() >= kThrottledLineAddresses)
    std::erase_if(m_throttledLines, [now](const auto& e) { return e.second.dueMs <= now; });
  // Still full: this address's line is written, and the next of it too.
  if (m_throttledLines.size() < kThrottledLineAddresses) m_throttledLines[peer] = {now + kThrottledLineMs, 0};
  return true;
}

void TzrBasePooledTransport::RememberNoRoom(const std::string& peer, const std::string& account) {
  const uint64_t now = Now();
  if (m_noRoom.size() >= kNoRoomPairs && !m_noRoom.count({peer, account})) {
    std::erase_if(m_noRoom, [now](const auto& e) { return e.second <= now; });
    if (m_noRoom.size() >= kNoRoomPairs)
      m_noRoom.erase(std::min_element(m_noRoom.begin(), m_noRoom.end(),
                                      [](const auto& a, const auto& b) { return a.second < b.second; }));
  }
  m_noRoom[{peer, account}] = now + kNoRoomMemoryMs;
}

int TzrBasePooledTransport::Weight(const ClientRecord& rec, int links) {
  if (links <= 0) return 0;
  return rec.heartbeatMs != 0 ? std::max(links, zrProgramConnectionsPerClient) : links;
}

bool TzrBasePooledTransport::ShareRoom(const ClientRecord& client, int moreLinks,
                                       const std::string& account, std::string& why,
                                       std::vector<std::string>& log, bool push) {
  std::set<std::string> mine = client.accounts;
  if (!account.empty()) mine.insert(account);
  if (mine.empty()) return true;  // not logged in: the pending rules hold it
  const int own = OpenLinks(client.links);
  if (m_maxLinksPerClient > 0 && own + moreLinks > m_maxLinksPerClient) {
    why = zrFormat("the client holds %d connections, at most %d", own, m_maxLinksPerClient);
    return false;
  }
  // What each account's clients weigh, and all logged-in ones together.
  std::map<std::string, int> holding;
  auto tally = [&] {
    holding.clear();
    int total = 0;
    for (const auto& [id, rec] : m_clients) {
      if (rec.accounts.empty()) continue;
      const int n = Weight(rec, OpenLinks(rec.links));
      total += n;
      for (const std::string& a : rec.accounts) holding[a] += n;
    }
    return total;
  };
  int total = tally();
  // The client weighs its program's connections from its login on: its
  // heartbeat's attach then takes the place kept for it.
  const int weighs = client.accounts.empty() ? 0 : Weight(client, own);
  const int willWeigh = Weight(client, own + moreLinks);
  // An account the client logged in as gains what it weighs more; one it
  // logs in as now gains all it will weigh.
  auto after = [&](const std::string& a) {
    const auto h = holding.find(a);
    return (h == holding.end() ? 0 : h->second) + willWeigh -
           (client.accounts.count(a) ? weighs : 0);
  };
  const int added = willWeigh - weighs;
  int mineMost = 0;
  for (const std::string& a : mine) {
    const int n = after(a);
    if (m_maxLinksPerAccount > 0 && n > m_maxLinksPerAccount) {
      why = zrFormat("account \"%s\" would hold %d connections, at most %d", zrLoggedName(a).c_str(), n,
                     m_maxLinksPerAccount);
      return false;
    }
    mineMost = std::max(mineMost, n);
  }
  // An account holding one program's connections or fewer holds its share
  // and is never pushed out: a login past the limit is then refused.
  const int share = std::max(mineMost, zrProgramConnectionsPerClient);
  while (m_maxLoggedInLinks > 0 && total + added > m_maxLoggedInLinks) {
    // The account holding most gives way, when it holds more than the
    // asking one will (and more than one program's share); never a client
    // that shares an account with the asking one.
    std::string richest;
    int most = 0;
    for (const auto& [a, n] : holding)
      if (!mine.count(a) && n > most) {
        richest = a;
        most = n;
      }
    // Its newest connection whose going frees a place (a client's beyond
    // the program's two, or one of a client without a heartbeat), else its
    // newest client's connections, all of them: a program's connection
    // alone would leave the place kept for it.
    TzrServerLink* spare = nullptr;
    int32_t spareClient = 0;
    const ClientRecord* newestRec = nullptr;
    const TzrServerLink* newestLink = nullptr;  // its newest connection
    int32_t newestClient = 0;
    if (most > share) {
      for (const auto& entry : m_clients) {
        const ClientRecord& rec = entry.second;
        const auto sharesMine = [&rec](const std::string& a) { return rec.accounts.count(a) != 0; };
        if (&rec == &client || !rec.accounts.count(richest) || std::any_of(mine.begin(), mine.end(), sharesMine))
          continue;
        const int open = OpenLinks(rec.links);
        const bool frees = Weight(rec, open - 1) < Weight(rec, open);
        for (TzrServerLink* l : rec.links) {
          if (l->Closed()) continue;
          if (frees && (!spare || l->joinOrder > spare->joinOrder)) {
            spare = l;
            spareClient = entry.first;
          }
          if (!newestLink || l->joinOrder > newestLink->joinOrder) {
            newestLink = l;
            newestRec = &rec;
            newestClient = entry.first;
          }
        }
      }
    }
    if (!spare && !newestRec) {
      why = zrFormat(
          "logged-in clients hold %d connections (a program's heartbeat counted before it "
          "attaches), "
          "at most %d, and no account holds more than this one would (%d)",
          total, m_maxLoggedInLinks, share);
      return false;
    }
    if (!push) return true;
    // What goes, a line for each connection closed, as for any other.
    std::vector<TzrServerLink*> going;
    if (spare)
      going.push_back(spare);
    else
      for (TzrServerLink* l : newestRec->links)
        if (!l->Closed()) going.push_back(l);
    for (TzrServerLink* l : going) {
      l->Close();
      log.push_back(zrFormat("Connection of client %d from %s closed: its account \"%s\" holds most of the "
                             "logged-in connections (%d of %d), and another account's client needs a place%s",
                             spare ? spareClient : newestClient, l->PeerAddress().c_str(),
                             zrLoggedName(richest).c_str(), most, m_maxLoggedInLinks,
                             spare ? "" : " (its program's connections go together)"));
    }
    total = tally();
  }
  return true;
}

void TzrBasePooledTransport::RunWatchdogOnce() {
  const uint64_t now = Now();
  struct Stale {
    int32_t id;
    bool noLogin;        // closed for want of a login
    bool refused;        // a login of it was refused before
    std::string who;     // Described
    uint32_t heartbeat;  // the heartbeat it is held to, in ms
    size_t sessions;     // it held
  };
  std::vector<Stale> stale;
  const uint32_t loginTimeoutMs = m_loginTimeoutMs.load();  // one value for the pass and its lines
  {
    std::lock_guard<std::mutex> lock(m_serverLock);
    for (const auto& [id, rec] : m_clients) {
      // One whose login is under way waits for the server, which answers
      // it (its silence then counts from the answer).
      if (rec.loginsChecking > 0) continue;
      // A client that never logged in is told as such, also when it fell
      // silent at the same time.
      const uint64_t hb = EffectiveHeartbeat(rec.heartbeatMs);
      if (!rec.loggedIn && loginTimeoutMs && now > rec.awaitingSinceMs &&
          now - rec.awaitingSinceMs > loginTimeoutMs)
        stale.push_back({id, true, rec.loginsRefused > 0, Described(rec), uint32_t(hb), rec.sessions.size()});
      else if (now > rec.lastActivityMs && now - rec.lastActivityMs > 2 * hb)
        stale.push_back({id, false, false, Described(rec), uint32_t(hb), rec.sessions.size()});
    }
  }
  // The spare packet memory that no packet used since the last pass goes
  // back to the system.
  m_receiveRoom.DropIdleSpare();
  for (const Stale& c : stale) {
    // Logged once the client's sessions are gone, so a reader of the log
    // finds their transactions rolled back and their locks free.
    CloseClient(c.id);
    if (!eventLog) continue;
    if (c.noLogin)
      eventLog(zrFormat("Client %d closed: no login within %u ms%s (%s)", c.id, loginTimeoutMs,
                        c.refused ? " after its refused login" : "", c.who.c_str()));
    else
      eventLog(zrFormat("Client %d closed: silent for longer than twice its heartbeat of %u ms (%s; %zu %s "
                        "ended)",
                        c.id, c.heartbeat, c.who.c_str(), c.sessions, c.sessions == 1 ? "session" : "sessions"));
  }
}

void TzrBasePooledTransport::WatchdogLoop() {
  std::unique_lock<std::mutex> lock(m_stopLock);
  while (!m_stopping) {
    if (m_stopSignal.wait_for(lock, std::chrono::milliseconds(m_watchdogMs.load()),
                              [this] { return m_stopping; }))
      break;
    lock.unlock();
    RunWatchdogOnce();
    lock.lock();
  }
}

int TzrBasePooledTransport::RemoteClientCount() const {
  std::lock_guard<std::mutex> lock(m_serverLock);
  return int(m_clients.size());
}

int TzrBasePooledTransport::SessionCount() const {
  std::lock_guard<std::mutex> lock(m_serverLock);
  return int(m_sessions.size());
}

bool TzrBasePooledTransport::HasSession(int32_t sessionId) const {
  std::lock_guard<std::mutex> lock(m_serverLock);
  return m_sessions.count(sessionId) != 0;
}

// --- Statistics and settings ------------------------------------------------------------

void TzrBasePooledTransport::Statistics(
    std::vector<std::pair<std::string, std::string>>& out) const {
  out.clear();
  std::vector<std::string> addresses;
  GetLocalAddresses(addresses);
  std::string joined;
  for (const auto& a : addresses) joined += (joined.empty() ? "" : ", ") + a;
  const TzrTransportCounters c = Counters();
  auto ratio = [](uint64_t un, uint64_t actual) {
    return zrFormat("%.2f", double(std::max<uint64_t>(1, un)) / double(std::max<uint64_t>(1, actual)));
  };
  out.emplace_back("Local Address", joined);
  out.emplace_back("Total " + ConnectionWord(), Grouped(uint64_t(ServerConnectionCount())));
  out.emplace_back("Connected Transports", Grouped(uint64_t(RemoteClientCount())));
  out.emplace_back("Open Sessions", Grouped(uint64_t(SessionCount())));
  out.emplace_back("Messages sent", Grouped(c.messagesSent));
  out.emplace_back("Actual bytes sent", Grouped(c.bytesSent));
  out.emplace_back("Uncompressed bytes sent", Grouped(c.uncompressedBytesSent));
  out.emplace_back("Ratio sent", ratio(c.uncompressedBytesSent, c.bytesSent));
  out.emplace_back("Messages received", Grouped(c.messagesReceived));
  out.emplace_back("Actual bytes received", Grouped(c.bytesReceived));
  out.emplace_back("Uncompressed bytes received", Grouped(c.uncompressedBytesReceived));
  out.emplace_back("Ratio received", ratio(c.uncompressedBytesReceived, c.bytesReceived));
}

void TzrBasePooledTransport::WriteSettings(std::vector<uint8_t>& out) const {
  TzrBaseTransport::WriteSettings(out);
  TzrFilerWriter w(out);
  w.WriteInteger(2);
  w.WriteInteger(int32_t(m_compressLimit));
  w.WriteInteger(m_port);
  w.WriteInteger(0);            // ConcurrentIOCPThreads: no completion port here
  w.WriteString("tpNormal");    // ServerThreadPriority
}

TzrStatus TzrBasePooledTransport::ReadSettings(std::span<const uint8_t> in, size_t& position) {
  ZR_RETURN_IF_ERROR(TzrBaseTransport::ReadSettings(in, position));
  TzrFilerReader r(in, position);
  int32_t version = 0, limit = 0;
  ZR_RETURN_IF_ERROR(r.ReadInteger(version));
  if (version != 1 && version != 2) return TzrStatus::Error(zrecIncompatibleStream);
  ZR_RETURN_IF_ERROR(r.ReadInteger(limit));
  m_compressLimit = uint32_t(limit);
  if (version == 2) {
    int32_t port = 0, iocp = 0;
    std::string priority;
    ZR_RETURN_IF_ERROR(r.ReadInteger(port));
    ZR_RETURN_IF_ERROR(r.ReadInteger(iocp));
    ZR_RETURN_IF_ERROR(r.ReadString(priority));
    if (port < 0 || port > 65535) return TzrStatus::Error(zrecIncompatibleStream);
    ZR_RETURN_IF_ERROR(SetPort(uint16_t(port)));
  }
  position = r.Position();
  return TzrStatus::Ok();
}
