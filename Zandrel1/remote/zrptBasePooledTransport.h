// zrptBasePooledTransport: the transport over a pool of connections.
//
// Client side (send mode): registers the client with the server (connect
// exchange on the first connection, attach on every further one), keeps idle
// connections for reuse (last released first), opens a further connection
// only when every existing one is busy, opens server sessions with an
// enciphered login, runs requests (one connection per exchange, so requests
// of different threads never share a socket), posts, closes sessions, and
// sends a heartbeat every HeartbeatInterval ms from its own thread.
//
// Connection states of an activation:
//
//   no client id --GetConnection: connect exchange (under m_listLock)--> registered
//   registered --GetConnection: attach exchange--> further connection
//   registered, no session opened yet --attach refused as unknown (the
//     server let the record go with its last connection)--> no client id,
//     registered again once
//   any --4th failed attempt or failed exchange--> dead (until Deactivate)
//   registered --attach refused for lack of room (15502)--> registered, that
//     connection not made (RefusedForRoom)
//   any --a server not answering in TLS, or a certificate not the pinned
//     one (zrecCertificateRefused), at the first attempt--> dead at once
//
// Listening side (listen mode): one client record per registered client (id
// and key from a CSPRNG), one session record per open session, dispatch of
// received packets by type, and a watchdog that closes a client record whose
// last packet is older than twice the heartbeat its client announced (0:
// the server's default; never more than the server's largest heartbeat), and
// a record whose client has not logged in within the login time-out.
// Closing a record removes its sessions through the command handler (which
// rolls back and frees locks) and drops its connections. A session whose
// removal begins, and every session once the transport stops, is marked
// ended (TzrRemoteSession::ended), so a request of it still running stops
// at its next time-out check instead of holding the removal up.
//
// Hostile peers: a connection is "logged in" once its client has opened a
// session (on any of its connections). Before that it may send packets of
// at most the session-open size, and the concrete transport closes it when
// the login time-out has passed, unless a login of its own is under way
// (other connections of the same client still count as awaiting a login).
//
// A login received is always answered (a session, a refusal, or 11276
// when the server stops or its connection closes), and each is a line of
// the event log: admitted (the account as given, the client, the address,
// the session) or refused, saying why (the command handler's reason, such
// as an unknown account or a wrong password, no room, throttled), which the
// client is never told; of the throttled refusals of one address, one line
// every kThrottledLineMs. A connection left awaiting a login after a
// refused one is told so as it is closed. While a login waits for its
// turn and is checked, the watchdog holds neither the login time-out nor
// the client's silence against its client, and a client that announced it
// (zrTakesQueueNotices) is sent a login-queue notice as the login begins
// to wait and then every TzrLoginThrottle::kQueuedNoticeMs, on the login's
// connection, as far as the connection takes it without waiting.
//
// A logged-in client whose sessions are closed and whose last connection
// has gone has ended: its record goes at once, with a line in the event
// log. The watchdog's "silent" is for a client that still holds sessions.
// Logins are throttled per peer address and per account
// (zrptLoginThrottle.h), at most MaxLoginChecks checked at once; logins
// from an address their account logged in from before (TzrLoginHistory)
// go first. One address has a bounded number of logins waiting for their
// turn (15502 beyond it), and a waiting login whose peer goes leaves at
// once. After login a packet's memory follows the bytes that arrive,
// within the packet limit, and the packets being received on all
// connections together hold at most the receive limit beyond each
// connection's kept 64 KB; a large packet's memory goes back to the system
// as soon as it has been served (TzrPacketBuffer), but for one spare
// mapping of at most 2 MB kept for the next large packet (TzrReceiveRoom),
// which goes back when a connection ends or at a watchdog pass when no
// packet used it since the last.
//
// Shares of the connections (SetConnectionShares): a client attaches at
// most a few connections, the clients logged in as one account hold at
// most a share of the server's, and logged-in connections leave room for
// a login of another account; a program counts with its heartbeat's
// connection from its login on. What asks for more is refused with 15502
// and logged, and a login of an account holding less may push out
// connections of an account holding more than one program's.
//
// Thread safety: SessionOpen, Request, Post, SessionClose and Heartbeat may
// be called from any thread once started. The listening side's dispatch
// runs on many connection threads; its records are guarded by m_serverLock,
// which is never held while a packet is sent or the command handler runs.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "zr1xCipher.h"
#include "zrllSocket.h"
#include "zrllTransport.h"
#include "zrptLoginThrottle.h"

// One client connection: used by one exchange at a time.
class TzrBaseClientConnection {
 public:
  virtual ~TzrBaseClientConnection() = default;
  virtual TzrStatus Send(const TzrTransportHeader& header, std::span<const uint8_t> data) = 0;
  // A packet that leaves together with the next one sent by Send (held
  // back until then), so that the next does not wait for the peer's
  // acknowledgement of this one.
  virtual TzrStatus SendAhead(const TzrTransportHeader& header, std::span<const uint8_t> data) {
    return Send(header, data);
  }
  // Whether packets sent by SendAhead wait here for the next Send.
  virtual bool HoldsPackets() const { return false; }
  // Reads one packet; a total length outside the packet limit fails (11276)
  // before anything is allocated.
  virtual TzrStatus Receive(TzrTransportHeader& header, std::vector<uint8_t>& data) = 0;
  // The longest a following Receive may wait, in ms (0 = no limit).
  virtual void SetReplyTimeout(uint32_t ms) = 0;
  // Makes a blocked exchange of another thread fail.
  virtual void Close() = 0;
  // The first half of an orderly end: what was sent goes out, followed by
  // the end of this side's stream. Only on a connection no exchange uses.
  virtual void EndSending() {}
  // The second half: waits until the peer has ended its side too (it has
  // then read, and served, everything sent before the end), or the
  // connection failed; false when deadlineMs (by zrGetTickCount64) came
  // first.
  virtual bool AwaitPeerEnd(uint64_t deadlineMs) {
    (void)deadlineMs;
    return true;
  }
  // True when the peer has ended or reset the connection, looked at without
  // waiting (for an idle connection: nothing else can have come on it).
  virtual bool PeerGone() const { return false; }
};

// Listening side: where accounts have logged in from lately. Logins from
// such an address go first (zrptLoginThrottle.h), and so do the connections
// of such an address when a newcomer must push one out.
// Thread safety: called from many connection threads at once.
class TzrLoginHistory {
 public:
  virtual ~TzrLoginHistory() = default;
  // True when account (names matched without regard to case) logged in
  // from address lately.
  virtual bool Knows(const std::string& address, const std::string& account) const = 0;
  // True when any account logged in from address lately.
  virtual bool KnowsAddress(const std::string& address) const = 0;
  // A login of account from address has just succeeded.
  virtual void Remember(const std::string& address, const std::string& account) = 0;
};

// One accepted connection on the listening side.
class TzrServerLink {
 public:
  virtual ~TzrServerLink() = default;
  virtual TzrStatus Send(const TzrTransportHeader& header, std::span<const uint8_t> data) = 0;
  // Reads one packet; a data part longer than packetLimit fails before
  // anything is allocated, and one whose growth the buffer's room refuses
  // fails with 9473 (TzrSocketStream::ReceiveData).
  virtual TzrStatus Receive(TzrTransportHeader& header, TzrPacketBuffer& data,
                            uint32_t packetLimit) = 0;
  virtual void Close() = 0;  // any thread; ends the link's serving loop
  // Whether more of the peer's bytes wait to be read (a packet the peer
  // sent together with the one being served), looked at without waiting.
  virtual bool MoreWaiting() const { return false; }
  // Holds the link's answers back until turned off, when they leave
  // together.
  virtual void HoldAnswers(bool /*on*/) {}
  // True once Close was called (a login waiting for its turn then gives up).
  virtual bool Closed() const { return false; }
  // True once Close was called or the peer has gone (end of stream, reset):
  // a request running for the link then has nobody to answer. Asked by the
  // link's own thread while it serves a request.
  virtual bool PeerGone() const { return Closed(); }
  virtual std::string PeerAddress() const = 0;
  // Sends a small packet only when the connection takes it at once (a peer
  // that does not read never holds the sending thread up); false when it
  // was not sent.
  virtual bool SendIfRoom(const TzrTransportHeader& header, std::span<const uint8_t> data) {
    return Send(header, data).ok();
  }
  int32_t clientId = 0;  // the client the link was registered or attached to; 0 = none yet
  std::atomic<bool> loggedIn{false};  // its client has opened a session
  // Where a login sent on the link stands. While it waits for its turn in
  // the throttle the concrete transport closes the link as soon as its peer
  // goes. From Waiting to its answer the login is the server's business:
  // the link does not count as awaiting a login (its client's other links
  // still do).
  enum class LoginStage { None, Waiting, Checking, Answering };
  std::atomic<LoginStage> loginStage{LoginStage::None};
  // Order of registration or attach among the transport's links (set
  // under its lock); the newest has the highest.
  uint64_t joinOrder = 0;
  // By the transport's clock: when the link last began to await a login
  // (accepted, or a login of its answered without a session); the concrete
  // transport's grace before a newcomer may push it out counts from here.
  std::atomic<uint64_t> awaitingSinceMs{0};
  // Its last login was answered without a session (refused, or not
  // answered at all): the log then tells its close at the login time-out
  // from that of a connection that never sent one.
  std::atomic<bool> loginRefused{false};
  // Its last login was answered 15502 (no room for its account, or too
  // many logins of its address waiting): until its next login it holds a
  // place nobody is served by, and a newcomer of its address need not wait
  // for its grace to take it.
  std::atomic<bool> refusedForRoom{false};
};

// Connections one client of the program needs at once: one for its
// requests (only its main thread asks) and one for its heartbeat thread.
// The server lets a client attach twice that, so a connection the client
// dropped can still be closing on the server's side when it opens another.
inline constexpr int zrProgramConnectionsPerClient = 2;
inline constexpr int zrConnectionsPerClientMost = 2 * zrProgramConnectionsPerClient;

// What a client waits for on the server.
enum class TzrWaitPhase {
  Connecting,  // a connection: its connect, TLS handshake and registration
  LoggingIn,   // the answer to a login (session open)
  Answering,   // the answer to a request, or a packet to go out
  Queued,      // the login waits for its turn in the server's queue (told by
               // the server: the wait's bound counts from its last notice)
};

// Watches the client's waits on the server of the thread that set it
// (TzrBasePooledTransport::SetWaitObserver): a program keeps its window
// alive and offers a cancel while a wait lasts. Called on that thread only.
class TzrWaitObserver {
 public:
  virtual ~TzrWaitObserver() = default;
  // About every zrWaitSliceMs while a wait lasts: what it waits for, how
  // long it has waited and its bound (0: none), in ms. False cancels the
  // wait, which then fails as a lost connection (11276).
  virtual bool StillWaiting(TzrWaitPhase phase, uint32_t waitedMs, uint32_t boundMs) = 0;
  // The wait ended, however (called also when StillWaiting never was).
  virtual void WaitEnded() = 0;
  // The server told that the login waits for its turn, with `ahead`
  // logins to go before it; the wait's phase is Queued from now on.
  virtual void LoginQueued(uint32_t ahead) { (void)ahead; }
};

// Called once per request, on the requesting thread, before Request returns.
using TzrReplyCallback = std::function<void(int32_t messageId, int32_t errorCode,
                                            std::span<const uint8_t> data, void* cookie)>;

class TzrBasePooledTransport : public TzrBaseTransport {
 public:
  TzrBasePooledTransport();
  ~TzrBasePooledTransport() override;

  // --- Properties (writers need the inactive state where stated) ---
  TzrStatus SetPort(uint16_t port);
  uint16_t Port() const { return m_port; }
  void SetCompressType(uint8_t t) { m_compressType = t; }
  uint8_t CompressType() const { return m_compressType; }
  void SetCompressLimit(uint32_t v) { m_compressLimit = v; }
  uint32_t CompressLimit() const { return m_compressLimit; }
  // ms; 0 = no heartbeat thread (the connect packet still carries 0).
  void SetHeartbeatInterval(uint32_t ms) { m_heartbeatMs.store(ms); }
  uint32_t HeartbeatInterval() const { return m_heartbeatMs.load(); }
  // Listening side: ms between watchdog checks; 0 = no watchdog. Whether
  // there is a watchdog is settled at activation; while active another
  // interval (not 0) holds from the next pass.
  void SetWatchdogInterval(uint32_t ms) { m_watchdogMs.store(ms); }
  uint32_t WatchdogInterval() const { return m_watchdogMs.load(); }
  // Listening side: heartbeat assumed for a client that announced 0. May
  // change while active.
  void SetDefaultHeartbeat(uint32_t ms) { m_defaultHeartbeatMs.store(ms); }
  // Largest data part of a packet either side accepts (default 64 MB). On
  // the listening side it may change while active: it holds from the next
  // packet on.
  void SetPacketLimit(uint32_t bytes) { m_packetLimit.store(bytes); }
  uint32_t PacketLimit() const { return m_packetLimit.load(); }
  // Listening side: the memory that packets being received may hold at
  // once, in all (TzrReceiveRoom; 0 = no bound). A packet that would take
  // more has its connection closed, with a line in the event log. May
  // change while active (what is held already stays).
  void SetReceiveLimit(uint64_t bytes) { m_receiveRoom.SetLimit(bytes); }
  // Listening side: the memory that answers being sent may hold at once, in
  // all (0 = no bound). An answer waits in memory while its client does not
  // read it; one whose data (past kSmallAnswer bytes, which always go) would
  // take more is answered with 9473 and no data instead, with a line in the
  // event log. May change while active (what is held already stays).
  void SetReplyLimit(uint64_t bytes) { m_replyRoom.SetLimit(bytes); }
  static constexpr size_t kSmallAnswer = 65536;
  // Listening side: called as each connection ends, to give the memory its
  // requests and answers held back to the system (zrReturnFreeMemory); none
  // by default. Set before activation.
  void SetReturnFreeMemory(std::function<void()> fn) { m_returnFreeMemory = std::move(fn); }
  // A request waits at most its time-out plus this margin for its reply.
  void SetReplyMargin(uint32_t ms) { m_replyMarginMs = ms; }
  uint32_t ReplyMargin() const { return m_replyMarginMs; }
  // Client side: the longest any one wait on the server may last, in ms
  // (0: only the bounds above): opening a connection (every try of it
  // together: connect, TLS handshake, registration), a login, a request
  // and its answer, a packet going out. A wait that passes it fails as a
  // lost connection (11276; 11278 while no connection was ever made): the
  // connection is closed and the transport is dead until deactivated, and
  // no further try is made within that wait. A new bound holds for a
  // wait running too, counted from its start.
  void SetWaitBound(uint32_t ms) { m_waitBoundMs.store(ms); }
  uint32_t WaitBound() const { return m_waitBoundMs.load(); }
  // Client side: the observer of the calling thread's waits (not owned;
  // null: none). Waits of other threads (the heartbeat's) never call it.
  void SetWaitObserver(TzrWaitObserver* observer);
  // How the calling thread's last wait on the server (Activate, a login,
  // a request, a post, a session close) ended: by its bound, cancelled, or
  // neither (answered, or failed otherwise).
  static TzrWaitScope::End LastWaitEnd();
  // The login cipher's key text (default: the protocol's text). Both sides
  // must use the same.
  void SetLoginKeyText(std::string_view text);
  // Listening side: a refused login (10036) is answered after this delay,
  // and the peer address and the account stay closed for it (throttle).
  // May change while active, as may the login limits below.
  void SetLoginFailureDelay(uint32_t ms) {
    m_loginFailureDelayMs.store(ms);
    m_throttle.SetFailureDelay(ms);
  }
  // Listening side: logins from one peer address waiting for their turn at
  // most (0: no bound); a further one is refused at once with 15502.
  void SetMaxWaitingLoginsPerAddress(int n) { m_throttle.SetMaxWaitingPerAddress(n); }
  // Listening side: logins checked at once at most (0: no bound); the
  // others wait for a slot in rank order (zrptLoginThrottle.h).
  void SetMaxLoginChecks(int n) { m_throttle.SetMaxChecking(n); }
  // Listening side: where accounts logged in from (not owned; null: none
  // known). Set before activation.
  void SetLoginHistory(TzrLoginHistory* history) { m_history = history; }
  // Listening side: bounds of what logged-in clients hold (0: no bound),
  // counting only connections not closed:
  //  - perClient: connections of one logged-in client; an attach beyond
  //    is refused with 15502 and its connection closed, a login of a
  //    client holding more with 15502 (before login the pending limits of
  //    the concrete transport hold a client's connections);
  //  - perAccount: connections of the clients logged in as one account
  //    (names matched without regard to case; a client counts for every
  //    account it logged in as, also after closing that session); a login
  //    or attach beyond is refused with 15502;
  //  - loggedIn: connections of logged-in clients in all, below the
  //    server's MaxConnections so that a login of another account finds a
  //    place. A login or attach beyond pushes out connections of the
  //    account holding most, when that account holds more than the asking
  //    client's would and more than one program's two; otherwise it is
  //    refused with 15502.
  // The account and logged-in bounds weigh a logged-in client that
  // announced a heartbeat as its program's two connections at least
  // (zrProgramConnectionsPerClient), from its login on: the place of its
  // heartbeat's attach is kept for it, so a program let in is never
  // refused that attach, and a login on a server where every account
  // holds one program is refused at once rather than pushing a working
  // program out. A client announcing no heartbeat (a client of the plain
  // protocol without one) weighs the connections it holds; one holding
  // none weighs nothing. A pushed-out account first loses a connection
  // whose going frees a place (beyond a program's two), else its newest
  // client's connections, all of them.
  // Every refusal and push is logged (eventLog). May change while active:
  // the new bounds hold for the next login or attach (what clients hold
  // already stays).
  void SetConnectionShares(int perClient, int perAccount, int loggedIn) {
    std::lock_guard<std::mutex> lock(m_serverLock);
    m_maxLinksPerClient = perClient;
    m_maxLinksPerAccount = perAccount;
    m_maxLoggedInLinks = loggedIn;
  }
  // Listening side: a connection (and a client record) that has not logged
  // in after this many ms is closed; 0 = never. May change while active.
  void SetLoginTimeout(uint32_t ms) { m_loginTimeoutMs.store(ms); }
  uint32_t LoginTimeout() const { return m_loginTimeoutMs.load(); }
  // Listening side: the largest heartbeat interval a client may announce;
  // a longer one counts as this. May change while active.
  void SetMaxHeartbeat(uint32_t ms) { m_maxHeartbeatMs.store(ms); }
  // The heartbeat the watchdog holds a client to (announced, bounded).
  uint32_t EffectiveHeartbeat(uint32_t announcedMs) const;
  // Listening side: the clock of activity ticks and the watchdog, in ms
  // (tests drive it).
  void SetClock(std::function<uint64_t()> clock) { m_clock = std::move(clock); }

  // Listening side: the protocol level the server offers its sessions
  // (zrllTransportCoding.h): zrClientVersionAhead (the default) or
  // zrClientVersion, which serves every session the plain layouts only. A
  // session is served at the lower of its login's client version and this,
  // told to a login of zrClientVersionAhead or more in the session-open
  // reply. May change while active: it holds for the next login.
  void SetProtocolOffer(int32_t level) { m_protocolOffer.store(level); }
  int32_t ProtocolOffer() const { return m_protocolOffer.load(); }

  // --- Client side ---
  // Whether the client tells the server, as it registers, that it takes
  // login-queue notices (zrTakesQueueNotices; default false: the connect
  // data carry the heartbeat alone, as earlier clients send them). With
  // them, a login that a server of this release keeps in its queue waits
  // as long as the notices come, each counting the wait's bounds afresh,
  // and the waits' observer is told (LoginQueued). Set while inactive.
  void SetTakesQueueNotices(bool on) { m_takesQueueNotices.store(on); }
  bool TakesQueueNotices() const { return m_takesQueueNotices.load(); }
  // The client version the logins carry (default zrClientVersionAhead:
  // the extensions are asked for; zrClientVersion asks for the plain
  // layouts only). Set before a login.
  void SetClientVersion(int32_t version) { m_clientVersion.store(version); }
  int32_t ClientVersion() const { return m_clientVersion.load(); }
  // Opens a server session. Dead: 11276 at once. protocolLevel (when
  // given) receives the level both sides use for the session: the lower of
  // the client version sent and the level the server's reply names, or
  // zrClientVersion when the reply names none (an earlier server).
  TzrStatus SessionOpen(const std::string& userName, const std::string& password,
                        int32_t timeoutMs, int32_t& serverSessionId,
                        int32_t* protocolLevel = nullptr);
  // Sends a request and delivers its reply (or the failure, 11276) through
  // callback exactly once.
  void Request(int32_t serverSessionId, void* cookie, const TzrReplyCallback& callback,
               std::span<const uint8_t> data, int32_t timeoutMs, int32_t messageId);
  // As Request, without a callback: the reply's message id, error code and
  // data (handed over, not copied) come back in the arguments. A failure
  // gives 11276 under messageId and no data.
  void RequestInto(int32_t serverSessionId, std::span<const uint8_t> data, int32_t timeoutMs,
                   int32_t messageId, int32_t& replyMessageId, int32_t& errorCode,
                   std::vector<uint8_t>& reply);
  // Requests of one session sent together, none of which depends on
  // another's answer: every one goes out on one connection before the
  // first answer is read, so all of them cost one round trip (and count as
  // one exchange). The server serves them in their order, as if each were
  // sent once the one before it was answered. replies gets one entry per
  // request, in order, as RequestInto gives it: each answer read; 11276
  // under the request's message id and no data for every request whose
  // answer was not read (the connection failed, or a test cut it).
  struct FlightRequest {
    int32_t messageId = 0;
    std::span<const uint8_t> data;
  };
  struct FlightReply {
    int32_t messageId = 0;
    int32_t errorCode = 0;
    std::vector<uint8_t> data;
  };
  void RequestFlight(int32_t serverSessionId, std::span<const FlightRequest> requests,
                     int32_t timeoutMs, std::vector<FlightReply>& replies);
  // A request without reply. Dead: nothing happens.
  TzrStatus Post(int32_t serverSessionId, std::span<const uint8_t> data, int32_t messageId);
  // A post that leaves with the next packet the session sends (its next
  // request, post or close takes the same connection, which is kept for it
  // meanwhile), or at the latest when the system sends held data anyway (a
  // fifth of a second): it costs no round trip, and what the session sends
  // after it neither waits for its acknowledgement nor reaches the server
  // first, whatever other threads send meanwhile. For what answers nothing
  // the client needs and frees nothing another client may be waiting for
  // (a cursor's place; the closes of a database's children just before the
  // database's own, RequestClose). Dead: nothing happens (the server ends
  // the session, freeing what it held). False when the post was not handed
  // to a connection (dead, none to be had, or its write failed).
  bool PostBeforeNext(int32_t serverSessionId, std::span<const uint8_t> data, int32_t messageId);
  // A close (of a cursor, statement or database) that the server has made
  // when this returns, so that what the object held (a table open, record
  // and table locks) is free for every other client's next request: sent
  // as a request on the session's connection, after the posts held back
  // there for the session (the server serves them first), its answer
  // awaited and dropped. A post would leave at once but be served whenever
  // the server's thread for its connection came to it, after a request
  // another client sent later. Every server answers such a request. A
  // failure is swallowed (one on the connection gives the transport up,
  // as a request's); LastRequestSent keeps telling of the caller's own
  // last request. Dead: nothing happens.
  void RequestClose(int32_t serverSessionId, std::span<const uint8_t> data, int32_t timeoutMs,
                    int32_t messageId);
  // Closes a server session; failures are swallowed.
  void SessionClose(int32_t serverSessionId);
  // One heartbeat; tries other connections until one sends or the
  // transport is dead. Never fails.
  void SendHeartbeat();
  bool IsConnected() const override;
  int ConnectionCount() const override;
  bool Dead() const { return m_dead.load(); }
  int32_t ClientId() const { return m_clientId.load(); }
  // Client: the fingerprint (lower-case hex) of the certificate that the
  // last connection refused as not the pinned one (zrecCertificateRefused)
  // showed in its own handshake, on any connection of the pool (the
  // first, an attach, a heartbeat's); empty when none was refused since
  // the transport's last activation began. Any thread.
  std::string RefusedCertificate() const;
  // Client: whether the server refused a further connection of this client
  // (an attach: its heartbeat's, or a request's while the others were in
  // use) for lack of room (15502) since the transport's last activation
  // began. Such a refusal leaves the transport alive: requests go on over
  // the connections it has, and the heartbeat goes on a connection the
  // client's calls leave free (or keep for a session), as soon as one is.
  // Any thread.
  bool RefusedForRoom() const;
  int IdleConnections() const;
  // Closes every idle connection (a reply that broke the protocol makes the
  // peer's further bytes untrustworthy); later requests open new ones.
  void DropIdleConnections();
  int ClientConnections() const;
  // Whether the last request run on the calling thread (Request,
  // RequestInto) went out whole, every byte written to its connection. One
  // that failed before cannot have reached the server; one that failed
  // after may have been carried out there, its answer lost.
  static bool LastRequestSent();
  // Requests that waited for an answer (logins included; the requests of
  // one flight together as one), made by every client transport of the
  // process so far: each is a round trip over the network. Tests and
  // benchmarks bound and report it.
  static uint64_t ExchangesMade();
  // Combined replies (message id 255) received by every client transport
  // of the process so far; a session served at the plain level gets none.
  static uint64_t CombinedRepliesReceived();

  // Client: ends the connections no call uses in an orderly way before the
  // transport goes (the program ending, another server chosen): each sends
  // what it holds and then the end of its stream, and the server's end of
  // each is awaited, at most boundMs in all. The server serves a
  // connection's packets in order and ends it once it read its end: a
  // session close sent just before has then reached it, where a reset
  // would have thrown it away unsent. Without effect on a dead transport.
  // Deactivate follows.
  void EndConnections(uint32_t boundMs);
  // For tests: called by EndConnections once every connection's end went
  // out, before the server's ends are awaited.
  std::function<void()> TEST_EndsSent;

  // For tests: whether posts of the session wait on its kept connection
  // for its next packet (PostBeforeNext), not sent yet.
  bool TEST_HoldsPostsOf(int32_t serverSessionId) const;

  // --- For tests: a connection cut at a chosen step of a request ---
  enum class RequestStep {
    BeforeSend,   // nothing of the request goes out
    AfterSend,    // the request went out and the server answered; the answer is lost (11276)
    AfterAnswer,  // the answer is delivered; the next request finds the connection gone
  };
  // Called on the requesting thread at each step of every request (Request,
  // RequestInto; in a flight, BeforeSend for each request, the later steps
  // for the last); true cuts the connection there, as a server gone away
  // would: every connection is closed and the transport is dead until it
  // is deactivated. Set while no request runs.
  std::function<bool(RequestStep step, int32_t messageId)> TEST_CutAt;
  // For tests: takes a connection as a request of another thread would
  // (the pool's, else a new one) and holds it, so that the next request
  // needs another; TEST_DropHeld closes it.
  TzrStatus TEST_HoldConnection();
  void TEST_DropHeld();
  // For tests, set while no call runs: called on the heartbeat's thread
  // while a heartbeat holds the connection it goes on, before it is sent;
  // and on a calling thread as the call begins to wait for one of the
  // client's connections to come back (the server having no room for a
  // further one).
  std::function<void()> TEST_HeartbeatHolds;
  std::function<void()> TEST_AwaitsRoom;

  // --- Listening side ---
  // Serves one accepted link until it fails or is closed (called on the
  // link's own thread).
  void ServeLink(TzrServerLink& link);
  // One watchdog pass at the clock's present time.
  void RunWatchdogOnce();
  int RemoteClientCount() const;
  // Logins waiting for their turn now (not yet being checked).
  int WaitingLogins() const { return m_throttle.Waiting(); }
  int SessionCount() const;
  bool HasSession(int32_t sessionId) const;

  void Statistics(std::vector<std::pair<std::string, std::string>>& out) const override;
  void WriteSettings(std::vector<uint8_t>& out) const override;
  TzrStatus ReadSettings(std::span<const uint8_t> in, size_t& position) override;

 protected:
  // The wait of a client call on the calling thread (see SetWaitBound),
  // from construction to destruction: bounded, ticking the observer when
  // the calling thread set it, and cancelled once the transport stops. A
  // call made while the thread already waits on the server (from within
  // the observer) is refused (Refused): a second request would run inside
  // the first.
  class ClientWait {
   public:
    ClientWait(const TzrBasePooledTransport& transport, TzrWaitPhase phase);
    ~ClientWait();
    ClientWait(const ClientWait&) = delete;
    ClientWait& operator=(const ClientWait&) = delete;
    // The refusal of a call made within another wait (11276); Ok otherwise.
    TzrStatus Refused() const;
    // The wait passed its bound or was cancelled.
    bool RanOut() const { return m_scope && m_scope->Ended() != TzrWaitScope::End::Open; }
    void SetPhase(TzrWaitPhase phase) { m_phase = phase; }
    // The server said the login waits for its turn: the phase is Queued
    // and the observer is told (the bounds are renewed by the caller).
    void Queued(uint32_t ahead);

   private:
    bool Tick();
    const TzrBasePooledTransport& m_transport;
    const bool m_nested;               // the thread already waits: refused
    TzrWaitObserver* const m_observer;  // null: not the observer's thread
    const uint64_t m_startMs;
    TzrWaitPhase m_phase;
    std::optional<TzrWaitScope> m_scope;
  };

  // Opens a new client connection to the server (the socket work). One
  // refused for its certificate fails with zrecCertificateRefused, having
  // told CertificateRefused what it showed.
  virtual TzrStatus OpenConnection(std::unique_ptr<TzrBaseClientConnection>& out) = 0;
  // For OpenConnection: a connection was refused for the certificate `seen`.
  void CertificateRefused(std::string seen);
  // Listening side: start and stop accepting.
  virtual TzrStatus StartListening() = 0;
  virtual void StopListening() = 0;
  virtual std::string ConnectionWord() const { return "Connections"; }
  virtual int ServerConnectionCount() const { return 0; }

  TzrStatus DoActivate() override;
  void DoDeactivate() override;
  // Listening side: the clock's present time, in ms.
  uint64_t Now() const;
  // Listening side: how a link stands with logging in.
  struct LinkLogin {
    bool loggedIn = false;  // it or its client has logged in
    TzrServerLink::LoginStage stage = TzrServerLink::LoginStage::None;
    int clientRefusals = 0;  // logins of its client refused so far
    bool ownRefused = false;  // its own last login was answered without a session
    int32_t clientId = 0;  // the client it registered or attached to; 0: none yet
    // A login of its client is under way (on any of its connections).
    bool clientLoggingIn = false;
    // Neither it nor its client has logged in and no login of its own is
    // under way (the throttle and a slow password check are the server's
    // time, not the peer's).
    bool AwaitsLogin() const { return !loggedIn && stage == TzrServerLink::LoginStage::None; }
  };
  LinkLogin LoginOf(const TzrServerLink& link) const;
  // Listening side: an account logged in from the address lately.
  bool KnownAddress(const std::string& address) const {
    return m_history && m_history->KnowsAddress(address);
  }
  // Listening side: logins waiting for their turn look again whether their
  // link was closed (call after closing links).
  void WakeLoginWaiters() { m_throttle.Wake(); }
  // Listening side: a link's login has just begun to wait (the concrete
  // transport then watches the link for its peer going), or was answered
  // 15502 (the link may now give way to a connection waiting for a
  // place); the concrete transport looks again at its connections (called
  // on the link's thread).
  virtual void WakeListener() {}

 private:
  using Connection = std::shared_ptr<TzrBaseClientConnection>;
  // Takes the idle connections and those kept for a session out of the
  // pool (no call uses them); the caller ends or frees them.
  std::vector<Connection> TakeUnusedConnections();
  struct ClientRecord {
    int32_t id = 0;
    uint32_t key = 0;
    uint32_t heartbeatMs = 0;     // as announced
    uint64_t registeredMs = 0;    // by m_clock
    // By m_clock: when it last began to await a login (registered, or a
    // login of its answered without a session); the login time-out counts
    // from here, so the time a login waited for its turn and its check
    // never counts against it.
    uint64_t awaitingSinceMs = 0;
    uint64_t lastActivityMs = 0;  // by m_clock
    bool loggedIn = false;        // a session was opened once
    bool takesQueueNotices = false;  // announced zrTakesQueueNotices as it registered
    std::string address;             // the peer address it registered from
    int loginsChecking = 0;       // logins of the client under way (waiting, checked, answered)
    // Its logins refused so far, for the password or for lack of room (its
    // rank in the throttle).
    int loginsRefused = 0;
    std::set<int32_t> sessions;
    std::set<TzrServerLink*> links;
    // The accounts it logged in as, lower case; kept when their sessions
    // close, so a client cannot shed its account's share by closing them.
    std::set<std::string> accounts;
  };

  // An idle connection, else a further one. An attach the server refuses
  // for lack of room (15502) leaves the transport alive; with waitForRoom
  // a connection another thread uses is then awaited, within the call's
  // wait, and taken once it comes back.
  TzrStatus GetConnection(Connection& out, bool mayRegisterAgain = true, bool waitForRoom = true);
  bool TakeIdle(Connection& out);  // the idle connection released last, if any
  TzrStatus OpenFurtherConnection(Connection& out, bool mayRegisterAgain);
  // A heartbeat on a connection kept for a session (sending what it holds
  // back first); false when there is none or its send failed.
  bool BeatOnKeptConnection();
  // The connection kept for the session by PostBeforeNext (taken), else
  // one of the pool.
  TzrStatus GetSessionConnection(int32_t sessionId, Connection& out);
  mutable std::mutex m_keptLock;
  std::map<int32_t, Connection> m_keptForSession;  // GUARDED_BY(m_keptLock)
  void ReleaseConnection(Connection c);
  void FreeConnection(const Connection& c);
  // Frees the idle connections whose peer has gone (PeerGone).
  void FreeGoneIdleConnections();
  // `sent` (when given) is set once the request went out whole. `interim`
  // (when given) is asked of every packet received: true takes it as the
  // server's word that it works on the answer (the exchange's and the
  // call's bounds count afresh from it) and reads on for the answer.
  using Interim = std::function<bool(const TzrTransportHeader&, std::span<const uint8_t>)>;
  TzrStatus Exchange(TzrBaseClientConnection& c, const TzrTransportHeader& h,
                     std::span<const uint8_t> data, uint32_t waitMs, TzrTransportHeader& reply,
                     std::vector<uint8_t>& replyData, bool* sent = nullptr, const Interim& interim = {});
  // The test cut (TEST_CutAt) at a step: true when it cut the connection
  // (c, when given, freed with the others).
  bool CutAt(RequestStep step, int32_t messageId, const Connection& c);
  // The exchange of Request and RequestInto; answers the throttle's delay
  // in ms, which the caller applies after delivering the reply.
  uint32_t RunRequest(int32_t serverSessionId, std::span<const uint8_t> data, int32_t timeoutMs,
                      int32_t messageId, int32_t& replyMessageId, int32_t& errorCode,
                      std::vector<uint8_t>& reply);
  TzrTransportHeader ClientHeader(TzrPacketType type, int32_t sessionId, int32_t messageId) const;
  void HeartbeatLoop();
  // A wait that ran out (SetWaitBound) or was cancelled, or a request's
  // connection that failed: the transport is dead and its idle connections
  // closed, so nothing else of the call's caller (a rollback, a close)
  // waits again on the same network.
  void GiveUp();


  // Listening side.
  int32_t NewId(const std::function<bool(int32_t)>& taken) const;
  void Dispatch(TzrServerLink& link, const TzrTransportHeader& h, std::span<const uint8_t> data,
                bool& drop);
  void Answer(TzrServerLink& link, const TzrTransportHeader& request, TzrPacketType type,
              uint16_t errorCode, int32_t clientId, std::span<const uint8_t> data);
  bool Touch(int32_t clientId);  // refreshes activity; false when unknown
  // A session-open packet of a registered client.
  void ServeLogin(TzrServerLink& link, const TzrTransportHeader& h,
                  std::span<const uint8_t> data, int32_t clientId);
  void CloseClient(int32_t clientId);
  // Who a client is, for the event log: its accounts and the address it
  // registered from ("account \"ann\" from 10.0.0.7").
  static std::string Described(const ClientRecord& rec);
  // Whether `client` may add `moreLinks` connections (an attach: 1) or
  // log in as `account` (lower case; empty for an attach) within the
  // shares of SetConnectionShares; pushes out connections of another
  // account where the shares allow it. On refusal `why` says which bound,
  // and `log` gets a line for each connection pushed out.
  // With `push` false nothing is pushed out: the answer says only whether
  // there would be room.
  // REQUIRES: m_serverLock held.
  bool ShareRoom(const ClientRecord& client, int moreLinks, const std::string& account,
                 std::string& why, std::vector<std::string>& log, bool push = true);
  // What a logged-in client holding `links` open connections weighs
  // against the shares (SetConnectionShares): 0 without any; with a
  // heartbeat announced, the program's two at least.
  static int Weight(const ClientRecord& rec, int links);
  // Logins refused for lack of room after their password was found right,
  // by address and account (lower case): until when a login of the pair is
  // refused again at once, unchecked, while there is still no room for it
  // (kNoRoomMemoryMs after the last such refusal; at most kNoRoomPairs
  // pairs, those that expire first forgotten first).
  // REQUIRES: m_serverLock held.
  bool StillNoRoom(const std::string& peer, const std::string& account, const ClientRecord& client,
                   std::string& why);
  void RememberNoRoom(const std::string& peer, const std::string& account);
  static constexpr uint64_t kNoRoomMemoryMs = 10000;
  static constexpr size_t kNoRoomPairs = 4096;
  // Logins refused as throttled (too many of their address waiting for
  // their turn) cost nothing and may come again at once, as fast as the
  // network carries them: of one address, the log gets the first such
  // refusal and then at most one every kThrottledLineMs, which counts
  // those left out since the last (of at most kThrottledLineAddresses
  // addresses at once; past that, every one). False when this one's line
  // is left out; leftOut gets the count the line is to name.
  bool ThrottledLineDue(const std::string& peer, int& leftOut);
  struct ThrottledLines {
    uint64_t dueMs = 0;  // by m_clock: until then the address's lines are left out
    int leftOut = 0;
  };
  static constexpr uint64_t kThrottledLineMs = 10000;
  static constexpr size_t kThrottledLineAddresses = 4096;
  void WatchdogLoop();
  void LoginFailureWait();

  uint16_t m_port = 16000;
  uint8_t m_compressType = 0;
  uint32_t m_compressLimit = 512;
  std::atomic<uint32_t> m_heartbeatMs{10000};
  std::atomic<uint32_t> m_watchdogMs{10000};
  std::atomic<uint32_t> m_defaultHeartbeatMs{10000};
  std::atomic<uint32_t> m_packetLimit{zrDefaultPacketLimit};
  TzrReceiveRoom m_receiveRoom;  // listening side: packets being received
  TzrReceiveRoom m_replyRoom;    // listening side: answers being sent
  std::function<void()> m_returnFreeMemory;  // see SetReturnFreeMemory
  uint32_t m_replyMarginMs = 5000;
  std::atomic<uint32_t> m_loginFailureDelayMs{1000};
  std::atomic<uint32_t> m_loginTimeoutMs{10000};
  std::atomic<uint32_t> m_maxHeartbeatMs{60000};
  std::atomic<int32_t> m_protocolOffer{zrClientVersionAhead};  // listening side
  int m_maxLinksPerClient = 0;   // 0: no bound; GUARDED_BY(m_serverLock)
  int m_maxLinksPerAccount = 0;  // 0: no bound; GUARDED_BY(m_serverLock)
  int m_maxLoggedInLinks = 0;    // 0: no bound; GUARDED_BY(m_serverLock)
  std::function<uint64_t()> m_clock;
  TzrLoginThrottle m_throttle;
  TzrLoginHistory* m_history = nullptr;  // not owned; null: no address is known

  // Client side.
  std::atomic<int32_t> m_clientVersion{zrClientVersionAhead};  // in the login record
  std::atomic<bool> m_takesQueueNotices{false};  // announced in the connect data
  std::atomic<bool> m_dead{false};
  std::atomic<int32_t> m_clientId{0};
  // A session was opened in this activation: from then on a server that no
  // longer knows the client has lost what it held for it.
  std::atomic<bool> m_sessionOpened{false};
  mutable std::mutex m_refusedLock;
  std::string m_refusedCertificate;  // GUARDED_BY(m_refusedLock); see RefusedCertificate
  std::shared_ptr<TzrBaseClientConnection> m_testHeld;  // TEST_HoldConnection
  uint32_t m_connectionKey = 0;               // GUARDED_BY(m_listLock) while registering
  mutable std::mutex m_listLock;              // connection list; serialises the connect exchange
  std::vector<Connection> m_connections;      // GUARDED_BY(m_listLock)
  mutable std::mutex m_poolLock;
  std::vector<Connection> m_idle;             // GUARDED_BY(m_poolLock); back = last released
  std::condition_variable m_released;         // with m_poolLock: a connection came back to m_idle
  // Since the last activation the server refused an attach for lack of
  // room (RefusedForRoom).
  std::atomic<bool> m_refusedForRoom{false};
  // A heartbeat found no connection to go on (the server had no room for
  // its own): it goes once a connection comes back to the pool.
  std::atomic<bool> m_heartbeatOwed{false};
  std::mutex m_cipherLock;
  std::unique_ptr<TzrBlowFishRC4> m_cipher;   // GUARDED_BY(m_cipherLock)
  std::thread m_heartbeat;
  std::atomic<uint32_t> m_waitBoundMs{0};
  TzrWaitObserver* m_waitObserver = nullptr;   // called on m_observerThread only
  std::thread::id m_observerThread;
  std::atomic<bool> m_stopFlag{false};         // as m_stopping, for the waits' ticks
  std::mutex m_stopLock;
  std::condition_variable m_stopSignal;
  bool m_stopping = false;                    // GUARDED_BY(m_stopLock)

  // Listening side.
  mutable std::mutex m_serverLock;
  std::map<int32_t, ClientRecord> m_clients;           // GUARDED_BY(m_serverLock)
  std::map<int32_t, std::shared_ptr<TzrRemoteSession>> m_sessions;  // GUARDED_BY(m_serverLock)
  uint64_t m_joins = 0;  // GUARDED_BY(m_serverLock); the last joinOrder given
  std::map<std::pair<std::string, std::string>, uint64_t> m_noRoom;  // GUARDED_BY(m_serverLock)
  std::map<std::string, ThrottledLines> m_throttledLines;           // GUARDED_BY(m_serverLock)
  std::thread m_watchdog;
};
