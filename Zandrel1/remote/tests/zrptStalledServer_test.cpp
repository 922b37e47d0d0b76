// The client transport over a network that stalls, delays or is cut, between
// it and a real zandrel-server (TLS), through the test relay: every wait of
// the client (the connect and TLS handshake, the registration, a login, a
// request and its answer, a packet going out) ends within the wait bound as
// a lost connection, says truly whether the request went out whole, and
// tries nothing again within that wait; the thread's wait observer ticks
// while a wait lasts and may cancel it. The relay holds stalled bytes for
// ever and the bound is small, so no verdict races the clock: only a hang
// (the bound of kHangS, far above the bound) fails on timing.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "zrServerProgramKit.h"
#include "zrTestRelay.h"

namespace stalled {

using Way = TzrTestRelay::Way;
using End = TzrWaitScope::End;

constexpr uint32_t kBoundMs = 300;
// Far above the bound: a wait still running then hangs (the old transport
// waited a request's time-out plus 5 s, and tried a connection four times).
constexpr double kHangS = 10;
// The requests' own time-out: longer than kHangS, so that only the wait
// bound can end them in time.
constexpr int32_t kLongTimeoutMs = 120000;

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The server with TLS on 127.0.0.1 (guest/guest), and the relay before it.
class StalledServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(m_folder.data);
    zrtest::SaveTestAccounts(m_folder.dir.path / "accounts");
    std::ofstream(m_folder.config) << "[server]\nname = Office\naddress = 127.0.0.1\nport = 0\n"
                                      "[aliases]\nProp = "
                                   << m_folder.data << "\n[limits]\nwatchdog_ms = 50\n"
                                   << zrtest::kLongHeartbeat;
    ASSERT_TRUE(m_server.Start(m_folder.config));
    m_relay = std::make_unique<TzrTestRelay>(m_server.port);
    ASSERT_TRUE(m_relay->Listening());
    m_client = zrtest::MakeClient(m_relay->Port(), false, m_server.fingerprint);
    m_client->SetTimeout(kLongTimeoutMs);  // the TLS handshake's own bound follows it
  }
  void TearDown() override {
    m_client->Deactivate();
    m_relay.reset();
  }
  // Activate and log in as guest through the relay passing everything,
  // with no bound of the waits: a loaded machine may take longer than the
  // bound for them.
  void Login() {
    m_client->SetWaitBound(0);
    ASSERT_TRUE(m_client->Activate().ok());
    ASSERT_TRUE(m_client->SessionOpen("guest", "guest", kLongTimeoutMs, m_session).ok());
  }
  // The fault struck, and the bound set for the wait that meets it.
  void Strike(const std::function<void(TzrTestRelay&)>& fault) {
    fault(*m_relay);
    m_client->SetWaitBound(kBoundMs);
  }

  struct TestFolder {
    zrtest::TempDir dir;
    std::string data = (dir.path / "data").string();
    std::string config = (dir.path / "server.ini").string();
  } m_folder;
  zrtest::ServerProcess m_server;
  std::unique_ptr<TzrTestRelay> m_relay;
  std::unique_ptr<TzrWinsockTransport> m_client;
  int32_t m_session = 0;
};

// What each wait meets and how it must end.
struct Case {
  const char* name;
  std::function<void(TzrTestRelay&)> fault;
  int32_t code;       // the failure
  bool sent;          // a request: it went out whole (false: not one byte may have been carried out)
  End end;            // how the wait ended: its bound, or a failure of the connection
};

TEST_F(StalledServerTest, ConnectingIntoAFaultEndsWithinTheBound) {
  const Case cases[] = {
      {"stalled both ways", [](TzrTestRelay& r) { r.Stall(true, true); }, zrecCannotConnectToServer, false,
       End::TimedOut},
      {"stalled towards the client", [](TzrTestRelay& r) { r.Stall(false, true); }, zrecCannotConnectToServer,
       false, End::TimedOut},
      {"stalled towards the server", [](TzrTestRelay& r) { r.Stall(true, false); }, zrecCannotConnectToServer,
       false, End::TimedOut},
      {"delayed past the bound", [](TzrTestRelay& r) { r.Delay(600000); }, zrecCannotConnectToServer, false,
       End::TimedOut},
      // The TLS handshake's first record cut after its 5-byte header.
      {"cut in the handshake", [](TzrTestRelay& r) { r.CutAfter(Way::ToClient, 5); }, zrecCannotConnectToServer,
       false, End::Open},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_client->Deactivate();
    Strike(c.fault);
    const int before = m_relay->Accepted();
    const auto start = std::chrono::steady_clock::now();
    const TzrStatus s = m_client->Activate();
    EXPECT_LT(Since(start), kHangS);
    EXPECT_EQ(s.Code(), c.code) << s.Text();
    EXPECT_EQ(TzrBasePooledTransport::LastWaitEnd(), c.end);
    if (c.end == End::TimedOut) {
      // One connection tried: a try that ran out of the wait is the last.
      EXPECT_TRUE(m_relay->WaitAccepted(before + 1));
      EXPECT_EQ(m_relay->Accepted() - before, 1);
      EXPECT_NE(s.Text().find("within 300 ms"), std::string::npos) << s.Text();
    }
    m_relay->Pass();
  }
  // A TLS handshake not answered within its own time-out (here 200 ms) is
  // tried again within the wait, four times in all, as a server whose
  // places are all taken answers late: the wait bound (a minute) is not
  // what ended it.
  m_client->Deactivate();
  m_client->SetTimeout(100);
  m_client->SetReplyMargin(100);
  m_client->SetWaitBound(60000);
  m_relay->Stall(true, true);
  const int before = m_relay->Accepted();
  EXPECT_EQ(m_client->Activate().Code(), zrecCannotConnectToServer);
  EXPECT_TRUE(m_relay->WaitAccepted(before + 4));
  EXPECT_EQ(TzrBasePooledTransport::LastWaitEnd(), End::Open);
  m_relay->Pass();
  m_client->SetTimeout(kLongTimeoutMs);
  m_client->SetReplyMargin(5000);

  // The network back, the transport connects and logs in again.
  m_client->Deactivate();
  Login();
}

TEST_F(StalledServerTest, ALoginIntoAFaultEndsWithinTheBound) {
  const Case cases[] = {
      {"stalled both ways", [](TzrTestRelay& r) { r.Stall(true, true); }, zrecLostCommunication, false,
       End::TimedOut},
      {"stalled towards the client", [](TzrTestRelay& r) { r.Stall(false, true); }, zrecLostCommunication, false,
       End::TimedOut},
      {"stalled towards the server", [](TzrTestRelay& r) { r.Stall(true, false); }, zrecLostCommunication, false,
       End::TimedOut},
      {"delayed past the bound", [](TzrTestRelay& r) { r.Delay(600000); }, zrecLostCommunication, false,
       End::TimedOut},
      {"cut in the login", [](TzrTestRelay& r) { r.CutAfter(Way::ToServer, 100); }, zrecLostCommunication, false,
       End::Open},
      {"cut in the answer", [](TzrTestRelay& r) { r.CutAfter(Way::ToClient, 20); }, zrecLostCommunication, false,
       End::Open},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_client->Deactivate();
    m_client->SetWaitBound(0);
    ASSERT_TRUE(m_client->Activate().ok());
    Strike(c.fault);
    int32_t session = -1;
    const auto start = std::chrono::steady_clock::now();
    const TzrStatus s = m_client->SessionOpen("guest", "guest", kLongTimeoutMs, session);
    EXPECT_LT(Since(start), kHangS);
    EXPECT_EQ(s.Code(), c.code) << s.Text();
    EXPECT_EQ(session, 0);
    EXPECT_EQ(TzrBasePooledTransport::LastWaitEnd(), c.end);
    m_relay->Pass();
  }
}

TEST_F(StalledServerTest, ARequestIntoAFaultEndsWithinTheBoundAndSaysWhetherItWentOut) {
  // More than every buffer between the client and the relay holds (the
  // relay stops reading a stalled way at 256 KB): its sending blocks.
  const std::vector<uint8_t> large(16u << 20, 0x5A);
  struct RequestCase {
    Case c;
    bool largeRequest;
  };
  const RequestCase cases[] = {
      {{"stalled both ways", [](TzrTestRelay& r) { r.Stall(true, true); }, zrecLostCommunication, true,
        End::TimedOut},
       false},
      {{"stalled towards the client", [](TzrTestRelay& r) { r.Stall(false, true); }, zrecLostCommunication, true,
        End::TimedOut},
       false},
      // A small request leaves whole into the buffers, and may have been
      // carried out as far as the client can know.
      {{"stalled towards the server", [](TzrTestRelay& r) { r.Stall(true, false); }, zrecLostCommunication,
        true, End::TimedOut},
       false},
      // A large one cannot: nothing of it was carried out.
      {{"stalled towards the server, a large request", [](TzrTestRelay& r) { r.Stall(true, false); },
        zrecLostCommunication, false, End::TimedOut},
       true},
      {{"delayed past the bound", [](TzrTestRelay& r) { r.Delay(600000); }, zrecLostCommunication, true,
        End::TimedOut},
       false},
      {{"cut in the request", [](TzrTestRelay& r) { r.CutAfter(Way::ToServer, 20); }, zrecLostCommunication,
        true, End::Open},
       false},
      {{"cut in the answer", [](TzrTestRelay& r) { r.CutAfter(Way::ToClient, 20); }, zrecLostCommunication,
        true, End::Open},
       false},
  };
  for (const RequestCase& rc : cases) {
    const Case& c = rc.c;
    SCOPED_TRACE(c.name);
    m_client->Deactivate();
    Login();
    Strike(c.fault);
    const int connections = m_relay->Accepted();
    const auto start = std::chrono::steady_clock::now();
    const zrtest::Reply r = zrtest::Ask(*m_client, m_session, zrmAliasGetList,
                                        rc.largeRequest ? large : std::vector<uint8_t>{}, kLongTimeoutMs);
    EXPECT_LT(Since(start), kHangS);
    EXPECT_EQ(r.error, c.code);
    EXPECT_TRUE(r.data.empty());
    EXPECT_EQ(TzrBasePooledTransport::LastRequestSent(), c.sent);
    EXPECT_EQ(TzrBasePooledTransport::LastWaitEnd(), c.end);
    EXPECT_EQ(m_relay->Accepted(), connections);  // no other connection tried within the wait
    // A wait that ran out, as a connection cut, gives the transport up:
    // what its caller sends next (a rollback) fails at once instead of
    // waiting again, or opening a connection to wait on.
    EXPECT_TRUE(m_client->Dead());
    m_relay->Pass();
  }
  // A delay within the bound is no fault.
  m_client->Deactivate();
  Login();
  m_client->SetWaitBound(600000);
  m_relay->Delay(20);
  const zrtest::Reply r = zrtest::Ask(*m_client, m_session, zrmAliasGetList, {}, kLongTimeoutMs);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(TzrBasePooledTransport::LastWaitEnd(), End::Open);
}

// The observer of the waiting thread: counts its ticks and cancels at the
// third.
class CancelAtThird final : public TzrWaitObserver {
 public:
  bool StillWaiting(TzrWaitPhase phase, uint32_t, uint32_t boundMs) override {
    phases.push_back(phase);
    bound = boundMs;
    return ++ticks < 3;
  }
  void WaitEnded() override { ++ended; }
  int ticks = 0;
  int ended = 0;
  uint32_t bound = 1;
  std::vector<TzrWaitPhase> phases;
};

// Nothing but the observer can end the wait (no bound, the relay holding
// for ever, a request time-out of two minutes): its ticks came while the
// request waited, and its cancel ends the request as a lost connection.
TEST_F(StalledServerTest, TheObserverTicksWhileARequestWaitsAndItsCancelEndsIt) {
  Login();
  CancelAtThird observer;
  m_client->SetWaitObserver(&observer);
  m_relay->Stall(true, true);
  const zrtest::Reply r = zrtest::Ask(*m_client, m_session, zrmAliasGetList, {}, kLongTimeoutMs);
  EXPECT_EQ(r.error, zrecLostCommunication);
  EXPECT_EQ(observer.ticks, 3);
  EXPECT_EQ(observer.ended, 1);
  EXPECT_EQ(observer.bound, 0u);
  EXPECT_EQ(observer.phases.back(), TzrWaitPhase::Answering);
  EXPECT_EQ(TzrBasePooledTransport::LastWaitEnd(), End::Cancelled);
  EXPECT_TRUE(TzrBasePooledTransport::LastRequestSent());
  m_client->SetWaitObserver(nullptr);
}

// Another thread's waits never call the observer: a second client's
// request on a thread of its own, its connect stalled, ends by the bound
// alone while the observer of this thread sees nothing.
TEST_F(StalledServerTest, AnotherThreadsWaitDoesNotCallTheObserver) {
  CancelAtThird observer;
  m_client->SetWaitObserver(&observer);
  Strike([](TzrTestRelay& r) { r.Stall(true, true); });
  TzrStatus s;
  std::thread([&] { s = m_client->Activate(); }).join();
  EXPECT_EQ(s.Code(), zrecCannotConnectToServer);
  EXPECT_EQ(observer.ticks, 0);
  EXPECT_EQ(observer.ended, 0);
  m_client->SetWaitObserver(nullptr);
}

// A request made from within the observer, while the thread waits, is
// refused at once: it would run inside the first.
class AskWithin final : public TzrWaitObserver {
 public:
  explicit AskWithin(std::function<void()> ask) : m_ask(std::move(ask)) {}
  bool StillWaiting(TzrWaitPhase, uint32_t, uint32_t) override {
    if (!asked) {
      asked = true;
      m_ask();
    }
    return false;
  }
  void WaitEnded() override {}
  bool asked = false;

 private:
  std::function<void()> m_ask;
};

TEST_F(StalledServerTest, ARequestFromWithinAWaitIsRefusedAtOnce) {
  Login();
  zrtest::Reply inner;
  const int connections = m_relay->Accepted();
  AskWithin observer([&] { inner = zrtest::Ask(*m_client, m_session, zrmAliasGetList, {}); });
  m_client->SetWaitObserver(&observer);
  m_relay->Stall(true, true);
  const zrtest::Reply outer = zrtest::Ask(*m_client, m_session, zrmAliasGetList, {}, kLongTimeoutMs);
  EXPECT_TRUE(observer.asked);
  EXPECT_EQ(inner.error, zrecLostCommunication);
  EXPECT_EQ(outer.error, zrecLostCommunication);
  EXPECT_EQ(m_relay->Accepted(), connections);  // the refused one opened no connection
  m_client->SetWaitObserver(nullptr);
}

}  // namespace stalled
