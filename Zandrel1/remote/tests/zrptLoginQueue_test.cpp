// Logins queued behind a password check that takes as long as the test
// likes (a latch in the check), and how the server tells a client's end:
// a login the server has received is answered however long it waits, a
// client that takes the server's queue notices waits past its own bound,
// and a client that closed its sessions and connections is logged as
// ended at once, while one that went with its sessions open is dropped by
// the watchdog as silent; and what the log says of logins refused (their
// record unreadable, throttled) and of the connections they leave. The
// test's clock drives the login time-out, the watchdog and the log's
// spacing of throttled refusals; only the client's own wait runs on real
// time.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "support/zrRemoteTestKit.h"

using namespace zrtest;

namespace {

// A plain server on 127.0.0.1 checking one login at a time, with a login
// time-out of a second and a heartbeat of a second for clients announcing
// none, by the test's clock; its log kept.
struct QueueServer {
  LatchedCheck handler{"held", 0};  // "held" waits, then is admitted
  ManualClock clock;
  EventLog log;  // outlives the transport, which logs as it stops
  TzrWinsockTransport transport;
  QueueServer() {
    (void)transport.SetMode(TzrTransportMode::Listen);
    (void)transport.SetServerName("testsrv");
    (void)transport.SetPort(0);
    transport.SetListenAddress("127.0.0.1");
    (void)transport.SetCommandHandler(&handler);
    transport.SetWatchdogInterval(0);  // run by the test
    transport.SetLoginFailureDelay(0);
    transport.SetClock(clock.Fn());
    transport.SetLoginTimeout(1000);
    transport.SetDefaultHeartbeat(1000);
    transport.SetMaxLoginChecks(1);
    transport.eventLog = [this](const std::string& line) { log.Add(line); };
  }
  ~QueueServer() { transport.Deactivate(); }
  uint16_t Port() const { return transport.BoundPort(); }
};

// A client that logs in as "held" on a thread of its own: its check holds
// the server's one check slot and the turn of its address until released.
struct Blocker {
  std::unique_ptr<TzrWinsockTransport> client;
  std::future<TzrStatus> login;
  explicit Blocker(QueueServer& server) : client(MakeClient(server.Port(), true, "")) {
    EXPECT_TRUE(client->Activate().ok());
    login = std::async(std::launch::async, [this] {
      int32_t sid = 0;
      return client->SessionOpen("held", "any", kTestRequestTimeoutMs, sid);
    });
    server.handler.AwaitChecking();
  }
  ~Blocker() {
    if (login.valid()) login.wait();
    client->Deactivate();
  }
};

std::vector<uint8_t> LoginRecord(const char* user, const char* password) {
  TzrBlowFishRC4 cipher(zrDefaultLoginKeyText);
  std::vector<uint8_t> login;
  EXPECT_TRUE(zrEncipherLogin({user, password, kTestRequestTimeoutMs, zrClientVersion}, cipher, login).ok());
  return login;
}

// A client of the protocol's plain layouts spoken by hand, announcing a
// heartbeat of a second (and sending none) and nothing beyond the layouts:
// its login goes on one connection while its other connection awaits
// beside it, as a program's heartbeat's does.
struct HandClient {
  RawPeer login, other;
  int32_t id = 0;
  explicit HandClient(uint16_t port) : login(port), other(port) {
    for (RawPeer* p : {&login, &other}) p->s->SetReceiveTimeout(60000);  // a bound, not a wait
    TzrTransportHeader h;
    h.packetType = uint8_t(TzrPacketType::Connect);
    std::vector<uint8_t> announced(4), key;
    zrStore32(announced.data(), 1000);
    login.Send(h, announced);
    const auto registered = login.Next(&key);
    if (!registered || registered->clientId == 0 || key.size() < 4) return;
    h.packetType = uint8_t(TzrPacketType::Attach);
    h.clientId = registered->clientId;
    other.Send(h, key);
    const auto attached = other.Next();
    if (attached && attached->errorCode == 0) id = registered->clientId;
  }
  void SendLogin(const char* user, const char* password) {
    TzrTransportHeader h;
    h.clientId = id;
    h.packetType = uint8_t(TzrPacketType::SessionOpen);
    h.messageId = zrSessionOpenMessageId;
    login.Send(h, LoginRecord(user, password));
  }
};

// A login sent and waiting for its turn behind a check that outlasts many
// login time-outs and heartbeats is answered with its session once its
// turn comes, though its client sends nothing meanwhile; its client's
// other connection, which awaits a login of its own, is closed at the
// login time-out, the log saying that the client's login goes on. A
// client of the plain layouts gets the answer alone, nothing before it.
// Before the fix the watchdog closed the waiting client as silent after
// twice its heartbeat: its login unanswered, its connection closed.
TEST(LoginQueue, ALoginReceivedIsAnsweredHoweverLongItWaitsItsTurn) {
  QueueServer server;
  ASSERT_TRUE(server.transport.Activate().ok());
  Blocker blocker(server);
  HandClient waiting(server.Port());
  ASSERT_NE(waiting.id, 0);
  const std::string id = std::to_string(waiting.id);
  waiting.SendLogin("alice", "secret");
  ASSERT_TRUE(WaitUntil([&] { return server.transport.WaitingLogins() == 1; }));

  server.clock.Advance(30000);  // thirty login time-outs, fifteen times twice the heartbeat
  EXPECT_FALSE(waiting.other.Next()) << "the expiry left a connection past the login time-out";
  // The line follows the close.
  EXPECT_TRUE(WaitUntil([&] {
    return server.log.Count("Connection from 127.0.0.1 closed: no login within 1000 ms on it (client " + id +
                            ", whose login on another connection goes on)") == 1;
  }));
  server.transport.RunWatchdogOnce();
  EXPECT_EQ(server.log.Count("Client " + id + " closed"), 0);

  server.handler.Release();
  EXPECT_TRUE(blocker.login.get().ok());
  std::vector<uint8_t> sid;
  const auto reply = waiting.login.Next(&sid);
  ASSERT_TRUE(reply) << "the login's connection was closed unanswered";
  EXPECT_EQ(reply->packetType, uint8_t(TzrPacketType::SessionOpenReply));
  EXPECT_EQ(reply->errorCode, 0);
  EXPECT_EQ(sid.size(), 4u);
  EXPECT_EQ(server.transport.SessionCount(), 2);
}

// A login refused leaves its client's connections awaiting one: the
// connection that carried it, and the other (a program's heartbeat's,
// which never sends a login of its own; it counts as logged in with its
// client). Closed at the login time-out, each is told as after a refused
// login, not as one that sent none; the refusal itself is a line.
TEST(LoginQueue, ConnectionsLeftByARefusedLoginAreNotToldAsSendingNone) {
  QueueServer server;
  ASSERT_TRUE(server.transport.Activate().ok());
  HandClient refused(server.Port());
  ASSERT_NE(refused.id, 0);
  const std::string id = std::to_string(refused.id);
  refused.SendLogin("alice", "wrong");
  const auto reply = refused.login.Next();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->errorCode, zrecUnknownUserOrPassword);
  EXPECT_EQ(server.log.Count("Login of \"alice\" on client " + id +
                             " from 127.0.0.1 refused (10036, \"Unknown user name or password.\")"),
            1);

  server.clock.Advance(1001);
  EXPECT_FALSE(refused.login.Next());
  EXPECT_FALSE(refused.other.Next());
  // Each line follows its close.
  EXPECT_TRUE(WaitUntil([&] {
    return server.log.Count("Connection from 127.0.0.1 closed: no login within 1000 ms after its refused login "
                            "(client " + id + ")") == 1 &&
           server.log.Count("Connection from 127.0.0.1 closed: no login within 1000 ms on it (client " + id +
                            ", whose login on another connection was refused)") == 1;
  }));
  EXPECT_EQ(server.log.Count("no login within"), 2);
}

// A login whose record does not decipher with the server's login key is
// refused as a wrong password is, and its line says why, naming nobody.
TEST(LoginQueue, ALoginRecordThatCannotBeReadIsToldSo) {
  QueueServer server;
  server.transport.SetLoginKeyText("another key");
  ASSERT_TRUE(server.transport.Activate().ok());
  HandClient client(server.Port());
  ASSERT_NE(client.id, 0);
  client.SendLogin("alice", "secret");  // the protocol's own key
  const auto reply = client.login.Next();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->errorCode, zrecUnknownUserOrPassword);
  EXPECT_EQ(server.log.Count("Login on client " + std::to_string(client.id) +
                             " from 127.0.0.1 refused (10036, \"Unknown user name or password.\"): its login "
                             "record cannot be read: enciphered with another key than this server's login_key, "
                             "or not a login record"),
            1);
}

// A login refused as throttled (its address has as many logins waiting for
// their turn as it may) is told with why, its password never checked. Such
// refusals cost nothing and may come again as fast as the network carries
// them: of one address the log gets the first and then one every 10 s at
// most, which counts those left out.
TEST(LoginQueue, ThrottledLoginsOfAnAddressAreToldOnceEveryTenSeconds) {
  QueueServer server;
  server.transport.SetLoginTimeout(0);  // the clock moves 10 s below
  server.transport.SetMaxWaitingLoginsPerAddress(1);
  ASSERT_TRUE(server.transport.Activate().ok());
  Blocker blocker(server);  // its check holds the address's turn
  HandClient waiting(server.Port());
  ASSERT_NE(waiting.id, 0);
  waiting.SendLogin("alice", "secret");
  ASSERT_TRUE(WaitUntil([&] { return server.transport.WaitingLogins() == 1; }));

  HandClient turnedAway(server.Port());
  ASSERT_NE(turnedAway.id, 0);
  const std::string line = "Login of \"bob\" on client " + std::to_string(turnedAway.id) +
                           " from 127.0.0.1 refused (15502, \"Object is currently in use\"): throttled: the logins "
                           "of its address waiting for their turn are at their most (1, pending_per_address); its "
                           "password not checked";
  const struct {
    uint64_t advanceMs;
    int lines;
  } tries[] = {{0, 1}, {9999, 1}, {1, 2}};
  for (const auto& t : tries) {
    server.clock.Advance(t.advanceMs);
    turnedAway.SendLogin("bob", "any");
    const auto reply = turnedAway.login.Next();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->errorCode, zrecObjectInUse);
    EXPECT_EQ(server.log.Count(line), t.lines) << t.advanceMs;  // written before the answer
  }
  EXPECT_EQ(server.log.Count(line + " (and 1 more of its address refused so since the last such line)"), 1);

  server.handler.Release();
  EXPECT_TRUE(blocker.login.get().ok());
  const auto admitted = waiting.login.Next();
  ASSERT_TRUE(admitted);
  EXPECT_EQ(admitted->errorCode, 0);
  EXPECT_EQ(server.log.Count("Login of \"alice\" on client " + std::to_string(waiting.id) +
                             " from 127.0.0.1 admitted: session "),
            1);
}

// The waits of the client's login thread as its observer sees them.
class LoginWatch final : public TzrWaitObserver {
 public:
  bool StillWaiting(TzrWaitPhase phase, uint32_t waitedMs, uint32_t) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_waitedMs = std::max(m_waitedMs, waitedMs);
    if (phase == TzrWaitPhase::Queued) m_queuedPhase = true;
    m_changed.notify_all();
    return true;
  }
  void WaitEnded() override {}
  void LoginQueued(uint32_t ahead) override {
    std::lock_guard<std::mutex> lock(m_lock);
    ++m_notices;
    m_ahead = ahead;
  }
  // Until the wait has lasted ms, or ended (false then).
  bool AwaitWaited(uint32_t ms, const std::future<TzrStatus>& login) {
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(m_lock);
        if (m_changed.wait_for(lock, std::chrono::milliseconds(50), [&] { return m_waitedMs >= ms; })) return true;
      }
      if (login.wait_for(std::chrono::seconds(0)) == std::future_status::ready) return false;
    }
  }
  int Notices() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_notices;
  }
  uint32_t Ahead() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_ahead;
  }
  bool SawQueuedPhase() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_queuedPhase;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  uint32_t m_waitedMs = 0;     // GUARDED_BY(m_lock)
  int m_notices = 0;           // GUARDED_BY(m_lock)
  uint32_t m_ahead = 0;        // GUARDED_BY(m_lock)
  bool m_queuedPhase = false;  // GUARDED_BY(m_lock)
};

// A plain server of an earlier release as far as a login goes: it
// registers the client (whatever its connect data say) and never answers
// the login.
struct SilentLoginServer {
  FakeServer listener;
  std::thread thread;
  std::promise<void> done;
  SilentLoginServer() {
    thread = std::thread([this] {
      auto s = listener.AcceptOne();
      TzrTransportHeader h;
      std::vector<uint8_t> data;
      if (!s || !s->ReceiveHeader(h, 1024, zrecLostCommunication).ok() || !s->ReceiveData(h.DataLength(), data).ok())
        return;
      TzrTransportHeader r;
      r.clientId = 77;
      r.packetType = uint8_t(TzrPacketType::ConnectReply);
      const uint8_t key[4] = {1, 2, 3, 4};
      (void)s->SendPacket(r, key);
      if (s->ReceiveHeader(h, 1024, zrecLostCommunication).ok()) (void)s->ReceiveData(h.DataLength(), data);
      done.get_future().wait();  // the login stays unanswered
    });
  }
  ~SilentLoginServer() {
    done.set_value();
    thread.join();
  }
};

// A client that takes the server's queue notices waits for its queued login
// past its own bound (each notice counts it afresh), is told how many go
// before it, and is admitted once its turn comes. One that does not (an
// earlier program), or one whose server sends no notices (an earlier
// server), loses the wait at its bound as before; its login then leaves
// the server's queue.
TEST(LoginQueue, AClientTakingQueueNoticesWaitsPastItsBoundForItsTurn) {
  constexpr uint32_t kBoundMs = 3000;  // six notices' time
  const struct {
    const char* name;
    bool notices;        // the client announces it takes them
    bool earlierServer;  // the server sends none
    bool admitted;
  } cases[] = {
      {"takes notices", true, false, true},
      {"takes none", false, false, false},
      {"an earlier server", true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QueueServer server;
    ASSERT_TRUE(server.transport.Activate().ok());
    std::unique_ptr<SilentLoginServer> earlier;
    if (c.earlierServer) earlier = std::make_unique<SilentLoginServer>();
    std::unique_ptr<Blocker> blocker;
    if (!c.earlierServer) blocker = std::make_unique<Blocker>(server);
    auto client = MakeClient(c.earlierServer ? earlier->listener.port : server.Port(), true, "");
    client->SetTakesQueueNotices(c.notices);
    client->SetWaitBound(kBoundMs);
    ASSERT_TRUE(client->Activate().ok());
    LoginWatch watch;
    TzrWaitScope::End end = TzrWaitScope::End::Open;
    std::future<TzrStatus> login = std::async(std::launch::async, [&] {
      client->SetWaitObserver(&watch);
      int32_t sid = 0;
      const TzrStatus s = client->SessionOpen("alice", "secret", 1000, sid);
      end = TzrBasePooledTransport::LastWaitEnd();
      return s;
    });
    const bool waitedPast = watch.AwaitWaited(2 * kBoundMs + 1000, login);
    EXPECT_EQ(waitedPast, c.admitted);
    server.handler.Release();
    const TzrStatus s = login.get();
    if (c.admitted) {
      EXPECT_TRUE(s.ok()) << s.Text();
      EXPECT_EQ(end, TzrWaitScope::End::Open);
      EXPECT_TRUE(watch.SawQueuedPhase());
      EXPECT_GE(watch.Notices(), 2);
      EXPECT_EQ(watch.Ahead(), 1u) << "the held check goes before it";
    } else {
      EXPECT_EQ(s.Code(), zrecLostCommunication);
      EXPECT_EQ(end, TzrWaitScope::End::TimedOut);
      EXPECT_EQ(watch.Notices(), 0);
      EXPECT_TRUE(WaitUntil([&] { return server.transport.WaitingLogins() == 0; }));
    }
    client->Deactivate();
  }
}

// A client that closed its session and then its connections (a program's
// File > Exit) has ended: its record goes at once, logged as such. One
// whose connections went with its session open stays until the watchdog
// drops it as silent, its session with it.
TEST(ClientEnd, AClientThatEndedIsLoggedSoAndOneGoneSilentAsSilent) {
  for (const bool closesItsSession : {true, false}) {
    SCOPED_TRACE(closesItsSession ? "closes its session" : "leaves its session open");
    QueueServer server;
    server.transport.SetLoginTimeout(0);
    ASSERT_TRUE(server.transport.Activate().ok());
    auto client = MakeClient(server.Port(), true, "", /*heartbeatMs=*/500);
    ASSERT_TRUE(client->Activate().ok());
    int32_t sid = 0;
    ASSERT_TRUE(client->SessionOpen("alice", "secret", kTestRequestTimeoutMs, sid).ok());
    const std::string id = std::to_string(client->ClientId());
    if (closesItsSession) client->SessionClose(sid);
    client->EndConnections(60000);  // each connection's end follows what it sent
    client->Deactivate();
    ASSERT_TRUE(WaitUntil([&] { return server.transport.ConnectionCount() == 0; }));
    if (closesItsSession) {
      EXPECT_TRUE(WaitUntil([&] {
        return server.log.Count("Client " + id +
                                " ended: its sessions closed and its connections gone (account \"alice\" from "
                                "127.0.0.1)") == 1;
      }));
      EXPECT_EQ(server.transport.RemoteClientCount(), 0);
    } else {
      EXPECT_EQ(server.transport.RemoteClientCount(), 1);
      server.clock.Advance(1001);  // past twice its heartbeat
      server.transport.RunWatchdogOnce();
      EXPECT_EQ(server.log.Count("Client " + id +
                                 " closed: silent for longer than twice its heartbeat of 500 ms (account \"alice\" "
                                 "from 127.0.0.1; 1 session ended)"),
                1);
      EXPECT_EQ(server.transport.SessionCount(), 0);
    }
    EXPECT_EQ(server.log.Count(" ended: "), closesItsSession ? 1 : 0);
    EXPECT_EQ(server.log.Count("silent"), closesItsSession ? 0 : 1);
  }
}

}  // namespace
