// The pooled TCP transport end to end on 127.0.0.1: exchanges byte for byte
// against a hand-driven server, registration and attach, login, requests,
// TLS pinning, refusals of hostile packets, failed attempts and the
// watchdog.
#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <future>
#include <tuple>
#include <thread>

#include "support/zrRemoteTestKit.h"

using namespace zrtest;

namespace {

std::vector<uint8_t> Packet(TzrTransportHeader h, std::vector<uint8_t> data) {
  h.totalLength = uint32_t(32 + data.size());
  std::vector<uint8_t> out(32);
  zrEncodeHeader(h, out.data());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

std::vector<uint8_t> Bytes32(std::initializer_list<int> header, std::initializer_list<int> data) {
  std::vector<uint8_t> out;
  for (int b : header) out.push_back(uint8_t(b));
  for (int b : data) out.push_back(uint8_t(b));
  return out;
}

std::vector<uint8_t> Word(uint32_t v) {
  std::vector<uint8_t> w(4);
  zrStore32(w.data(), v);
  return w;
}

// Sends raw bytes as they are (the fake server's replies).
void SendRaw(TzrSocketStream& s, const std::vector<uint8_t>& bytes) {
  TzrTransportHeader h = zrDecodeHeader(std::span<const uint8_t, 32>(bytes.data(), 32));
  ASSERT_TRUE(s.SendPacket(h, std::span<const uint8_t>(bytes).subspan(32)).ok());
}

TEST(PooledExchanges, ClientPacketsEqualHandBuiltOnes) {
  FakeServer fake;
  auto client = MakeClient(fake.port, /*plain=*/true, "", /*heartbeatMs=*/0);
  client->SetCompressType(5);
  auto activated = std::async(std::launch::async, [&] { return client->Activate(); });
  auto first = fake.AcceptOne();
  // Connect: type 10, client id 0, the heartbeat (0) as data, compress type 5.
  EXPECT_EQ(ReadPacketBytes(*first),
            Bytes32({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 36, 0, 0, 0, 0, 0, 0, 0, 0,
                     0, 10, 5, 0, 0, 0, 0},
                    {0, 0, 0, 0}));
  // Connect reply: client id 0x0A0B0C0D, key 0x11223344, plus a stray data byte.
  TzrTransportHeader r;
  r.clientId = 0x0A0B0C0D;
  r.packetType = 11;
  SendRaw(*first, Packet(r, {0x44, 0x33, 0x22, 0x11, 0x99}));
  ASSERT_TRUE(activated.get().ok());
  EXPECT_EQ(client->ClientId(), 0x0A0B0C0D);

  // Session open: type 20, message id 1, 536 bytes.
  auto opened = std::async(std::launch::async, [&] {
    int32_t sid = 0, level = 0;
    const TzrStatus s = client->SessionOpen("alice", "secret", 700, sid, &level);
    return std::make_tuple(s.Code(), sid, level);
  });
  std::vector<uint8_t> open = ReadPacketBytes(*first);
  ASSERT_EQ(open.size(), 32u + 536u);
  EXPECT_EQ(std::vector<uint8_t>(open.begin(), open.begin() + 32),
            Bytes32({0x0D, 0x0C, 0x0B, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0x38, 2, 0, 0,
                     0, 0, 0, 0, 0, 0, 20, 5, 0, 0, 0, 0},
                    {}));
  TzrLoginRecord login;
  TzrBlowFishRC4 cipher(zrDefaultLoginKeyText);
  ASSERT_TRUE(zrDecipherLogin(std::span<const uint8_t>(open).subspan(32), cipher, login).ok());
  EXPECT_EQ(login.userName, "alice");
  EXPECT_EQ(login.password, "secret");
  EXPECT_EQ(login.timeoutMs, 700);
  EXPECT_EQ(login.clientVersion, 10801) << "the program asks for the extensions";
  // The reply of an earlier server: the session id alone, so the session
  // is at the plain level.
  r = TzrTransportHeader();
  r.clientId = 0x0A0B0C0D;
  r.messageId = 1;
  r.packetType = 21;
  SendRaw(*first, Packet(r, Word(77)));
  EXPECT_EQ(opened.get(), std::make_tuple(0, 77, 10800));

  // Request: type 1 with session 77 and message 801; a combined reply with
  // an error in its second entry goes to the requester whole.
  auto asked = std::async(std::launch::async, [&] { return Ask(*client, 77, 801, {1, 2, 3}); });
  EXPECT_EQ(ReadPacketBytes(*first),
            Bytes32({0x0D, 0x0C, 0x0B, 0x0A, 77, 0, 0, 0, 0, 0, 0, 0, 0x21, 3, 0, 0, 35, 0, 0, 0,
                     0, 0, 0, 0, 0, 0, 1, 5, 0, 0, 0, 0},
                    {1, 2, 3}));
  std::vector<uint8_t> combined;
  const uint8_t one[] = {9};
  zrAppendCombinedEntry(combined, 801, 0, one);
  zrAppendCombinedEntry(combined, 802, 8706, {});
  r = TzrTransportHeader();
  r.messageId = 255;
  r.packetType = 2;
  SendRaw(*first, Packet(r, combined));
  const Reply got = asked.get();
  EXPECT_EQ(got.messageId, 255);
  EXPECT_EQ(got.error, 0);
  EXPECT_EQ(got.data, combined);

  // A reply of another type ends the request with 11276.
  asked = std::async(std::launch::async, [&] { return Ask(*client, 77, 802, {}); });
  ReadPacketBytes(*first);
  r.packetType = 21;
  SendRaw(*first, Packet(r, {}));
  EXPECT_EQ(asked.get().error, zrecLostCommunication);

  // The same two outcomes when the reply is handed over instead of passed
  // to a callback: the reply's id, code and bytes; another type gives
  // 11276 under the request's id and no bytes.
  struct Into {
    int32_t id = 0, code = 0;
    std::vector<uint8_t> data{1};  // stale bytes must not survive
  };
  const auto askInto = [&](int32_t messageId) {
    return std::async(std::launch::async, [&, messageId] {
      Into got;
      client->RequestInto(77, {}, kTestRequestTimeoutMs, messageId, got.id, got.code, got.data);
      return got;
    });
  };
  auto into = askInto(804);
  ReadPacketBytes(*first);
  r.packetType = 2;
  r.messageId = 804;
  r.errorCode = 8706;
  SendRaw(*first, Packet(r, {5, 6}));
  Into got2 = into.get();
  EXPECT_EQ(got2.id, 804);
  EXPECT_EQ(got2.code, 8706);
  EXPECT_EQ(got2.data, (std::vector<uint8_t>{5, 6}));
  into = askInto(805);
  ReadPacketBytes(*first);
  r.packetType = 21;
  r.errorCode = 0;
  SendRaw(*first, Packet(r, {5, 6}));
  got2 = into.get();
  EXPECT_EQ(got2.id, 805);
  EXPECT_EQ(got2.code, zrecLostCommunication);
  EXPECT_TRUE(got2.data.empty());

  // Post, session close and heartbeat: nothing is read back.
  ASSERT_TRUE(client->Post(77, std::vector<uint8_t>{7}, 818).ok());
  EXPECT_EQ(ReadPacketBytes(*first)[26], 3);
  client->SessionClose(77);
  EXPECT_EQ(ReadPacketBytes(*first),
            Bytes32({0x0D, 0x0C, 0x0B, 0x0A, 77, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0, 0, 0,
                     0, 0, 0, 0, 0, 22, 5, 0, 0, 0, 0},
                    {}));
  client->SendHeartbeat();
  EXPECT_EQ(ReadPacketBytes(*first)[26], 254);

  // A second connection at once attaches with the key from the connect reply.
  auto held = std::async(std::launch::async, [&] { return Ask(*client, 77, 801, {}); });
  ReadPacketBytes(*first);  // the idle connection carries the first request
  auto attached = std::async(std::launch::async, [&] { return Ask(*client, 77, 803, {}); });
  auto second = fake.AcceptOne();
  EXPECT_EQ(ReadPacketBytes(*second),
            Bytes32({0x0D, 0x0C, 0x0B, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 36, 0, 0, 0, 0, 0,
                     0, 0, 0, 0, 12, 5, 0, 0, 0, 0},
                    {0x44, 0x33, 0x22, 0x11}));
  r = TzrTransportHeader();
  r.clientId = 0x0A0B0C0D;
  r.packetType = 11;
  SendRaw(*second, Packet(r, {}));
  ReadPacketBytes(*second);
  r.packetType = 2;
  r.messageId = 803;
  SendRaw(*second, Packet(r, {}));
  SendRaw(*first, Packet(r, {}));
  EXPECT_EQ(attached.get().error, 0);
  EXPECT_EQ(held.get().error, 0);
  EXPECT_EQ(client->ClientConnections(), 2);
  client->Deactivate();
}

// --- Against the listening transport -------------------------------------------------

class PooledServer : public ::testing::TestWithParam<bool> {  // param: TLS
 protected:
  void SetUp() override {
    server = std::make_unique<TestServer>(dir.path, GetParam());
    ASSERT_TRUE(server->Start().ok());
  }
  std::unique_ptr<TzrWinsockTransport> Client(uint32_t heartbeatMs = 0) {
    return MakeClient(server->Port(), !GetParam(), server->Fingerprint(), heartbeatMs);
  }
  TempDir dir;
  std::unique_ptr<TestServer> server;
};

TEST_P(PooledServer, LoginRequestsAndHandlerOutcomes) {
  auto client = Client();
  ASSERT_TRUE(client->Activate().ok());
  EXPECT_NE(client->ClientId(), 0);
  EXPECT_EQ(server->transport.RemoteClientCount(), 1);

  struct {
    const char* user;
    const char* password;
    int32_t code;
  } const logins[] = {{"alice", "secret", 0},
                      {"alice", "wrong", zrecUnknownUserOrPassword},
                      {"mallory", "secret", zrecUnknownUserOrPassword}};
  int32_t sid = 0;
  for (const auto& l : logins) {
    int32_t got = 0;
    EXPECT_EQ(client->SessionOpen(l.user, l.password, kTestRequestTimeoutMs, got).Code(), l.code) << l.user;
    if (l.code == 0) sid = got;
  }
  ASSERT_NE(sid, 0);
  EXPECT_EQ(server->transport.SessionCount(), 1);

  struct {
    int32_t session, messageId, error;
    std::vector<uint8_t> reply;
  } const requests[] = {
      {sid, 801, 0, {3, 2, 1}},
      {sid, 999, zrecMessageUnrecognized, {}},  // the handler leaves it unanswered
      {sid, 998, zrecUnexpectedException, {}},  // the handler throws
      {sid + 1, 801, zrecInvalidHandle, {}},    // no such session
  };
  for (const auto& r : requests) {
    const Reply got = Ask(*client, r.session, r.messageId, {1, 2, 3});
    EXPECT_EQ(got.error, r.error) << r.messageId;
    EXPECT_EQ(got.data, r.reply) << r.messageId;
  }
  client->SessionClose(sid);
  // The close has no reply: a request after it shows the server handled it.
  EXPECT_EQ(Ask(*client, sid, 801, {}).error, zrecInvalidHandle);
  EXPECT_EQ(server->handler.Removed(), std::vector<int32_t>{sid});
  client->Deactivate();
}

TEST_P(PooledServer, ParallelRequestsUseSeparateConnectionsOfOneClient) {
  auto client = Client();
  ASSERT_TRUE(client->Activate().ok());
  int32_t sid = 0;
  ASSERT_TRUE(client->SessionOpen("alice", "secret", kTestRequestTimeoutMs, sid).ok());
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int k = 0; k < kThreads; ++k)
    threads.emplace_back([&, k] {
      for (int n = 0; n < 20; ++n) {
        const Reply r = Ask(*client, sid, 801, {uint8_t(k), uint8_t(n)});
        if (r.error == 0 && r.data == std::vector<uint8_t>{uint8_t(n), uint8_t(k)}) ++good;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), kThreads * 20);
  EXPECT_GE(client->ClientConnections(), 1);
  EXPECT_LE(client->ClientConnections(), kThreads);
  EXPECT_EQ(client->IdleConnections(), client->ClientConnections());
  EXPECT_EQ(server->transport.RemoteClientCount(), 1) << "attached, not registered again";
  client->Deactivate();
}

TEST_P(PooledServer, WatchdogClosesASilentClientAndItsSessions) {
  auto client = Client(/*heartbeatMs=*/1000);
  client->SetHeartbeatInterval(0);  // announced 0: the server's default applies
  ASSERT_TRUE(client->Activate().ok());
  int32_t sid = 0;
  ASSERT_TRUE(client->SessionOpen("alice", "secret", kTestRequestTimeoutMs, sid).ok());
  server->transport.SetDefaultHeartbeat(500);
  server->clock.Advance(1000);  // exactly twice the heartbeat: still alive
  server->transport.RunWatchdogOnce();
  EXPECT_EQ(server->transport.RemoteClientCount(), 1);
  client->SendHeartbeat();  // any packet refreshes the activity
  server->clock.Advance(600);
  // The heartbeat has no reply; a request makes sure the server read it.
  EXPECT_EQ(Ask(*client, sid, 801, {}).error, 0);
  server->clock.Advance(600);
  server->transport.RunWatchdogOnce();
  EXPECT_EQ(server->transport.RemoteClientCount(), 1);
  server->clock.Advance(1001);
  server->transport.RunWatchdogOnce();
  EXPECT_EQ(server->transport.RemoteClientCount(), 0);
  EXPECT_EQ(server->transport.SessionCount(), 0);
  EXPECT_EQ(server->handler.Removed(), std::vector<int32_t>{sid});
  // Its connections were dropped: the next request fails.
  EXPECT_EQ(Ask(*client, sid, 801, {}).error, zrecLostCommunication);
  client->Deactivate();
}

// The server gone after the registration: the request whose connection
// breaks gives 11276 and gives the transport up, so that the next request
// (a rollback) fails at once, trying no connection.
TEST_P(PooledServer, ALostConnectionAfterRegistrationGives11276AndEndsTheTransport) {
  auto client = Client();
  ASSERT_TRUE(client->Activate().ok());
  int32_t sid = 0;
  ASSERT_TRUE(client->SessionOpen("alice", "secret", kTestRequestTimeoutMs, sid).ok());
  server->transport.Deactivate();  // the server goes away
  EXPECT_EQ(Ask(*client, sid, 801, {}).error, zrecLostCommunication);  // the idle one breaks
  EXPECT_TRUE(client->Dead());
  EXPECT_EQ(Ask(*client, sid, 801, {}).error, zrecLostCommunication);
  EXPECT_EQ(client->ClientConnections(), 0);
  int32_t again = 0;
  EXPECT_EQ(client->SessionOpen("alice", "secret", kTestRequestTimeoutMs, again).Code(), zrecLostCommunication);
  client->Deactivate();
}

// Holds the server's serving of a connection on its first post of message
// 997 until released; takes the posts of 996 without a word.
class HoldPlugin final : public TzrCommandHandlerPlugin {
 public:
  std::string Name() const override { return "a-hold"; }  // before "echo"
  bool HandleMessage(TzrServerMessage& m) override {
    if (m.header.messageId == 996) return true;
    if (m.header.messageId != 997) return false;
    held.set_value();
    release.get_future().wait();
    return true;
  }
  std::promise<void> held;
  std::promise<void> release;
};

// The program ends just after closing its session: the close must reach the
// server, which would otherwise keep the session until its watchdog. The
// ordering that lost it is forced: the server's serving of the connection
// is held while the client sends more than the server's side takes in, so
// the close still waits in the client's own send queue as the transport
// goes; a close of the connections that reset it threw the close away
// unsent. Ended in order, the server reads everything up to the end.
TEST_P(PooledServer, ASessionClosedJustBeforeTheTransportGoesReachesTheServer) {
  HoldPlugin hold;
  server->handler.RegisterPlugin(&hold);
  auto client = Client();
  ASSERT_TRUE(client->Activate().ok());
  int32_t sid = 0;
  ASSERT_TRUE(client->SessionOpen("alice", "secret", kTestRequestTimeoutMs, sid).ok());
  std::promise<void> endsSent;
  client->TEST_EndsSent = [&] { endsSent.set_value(); };
  std::thread program([&] {
    const uint8_t first[] = {1};
    EXPECT_TRUE(client->Post(sid, first, 997).ok());
    hold.held.get_future().wait();  // the server serves nothing more on the connection
    // 192 KB: more than the server's side of the connection takes in
    // (its buffer is 64 KB), less than both sides together.
    const std::vector<uint8_t> filler(4096, 7);
    for (int k = 0; k < 40; ++k) EXPECT_TRUE(client->Post(sid, filler, 996).ok());
    client->SessionClose(sid);
    client->EndConnections(60000);
    client->Deactivate();
  });
  // Released once the ends went out (a guard only against a hang).
  const bool sent = endsSent.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  hold.release.set_value();
  program.join();
  ASSERT_TRUE(sent);
  ASSERT_TRUE(WaitUntil([&] { return server->transport.ConnectionCount() == 0; }));
  EXPECT_EQ(server->transport.SessionCount(), 0);
  EXPECT_EQ(server->handler.Removed(), std::vector<int32_t>{sid});
  server->handler.UnregisterPlugin(&hold);
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, PooledServer, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });

TEST(PooledFailures, UnreachableOrUnresolvableServerGives11278) {
  FakeServer fake;
  const uint16_t closedPort = fake.port;
  close(fake.fd);  // nothing listens there now
  fake.fd = socket(AF_INET, SOCK_STREAM, 0);
  struct {
    const char* server;
    const char* detail;
  } const cases[] = {
      {"127.0.0.1", "connect"},
      {"srv@127.0.0.1", "connect"},                    // the part after "@" is the host
      {"a@b@127.0.0.1", "does not resolve"},           // "b@127.0.0.1" is no host
      {"no-such-host.invalid", "does not resolve"},
  };
  for (const auto& c : cases) {
    auto client = MakeClient(closedPort, true, "", 0, c.server);
    const TzrStatus s = client->Activate();
    EXPECT_EQ(s.Code(), zrecCannotConnectToServer) << c.server;
    EXPECT_NE(s.Text().find(c.detail), std::string::npos) << s.Text();
    EXPECT_FALSE(client->Active());
  }
}

TEST(PooledTls, FingerprintMustMatchThePin) {
  TempDir dir;
  TestServer server(dir.path, true);
  ASSERT_TRUE(server.Start().ok());
  const std::string good = server.Fingerprint();
  ASSERT_EQ(good.size(), 64u);
  std::string upperWithColons;
  for (size_t k = 0; k < good.size(); k += 2)
    upperWithColons += (k ? ":" : "") + std::string(1, char(toupper(good[k]))) +
                       char(toupper(good[k + 1]));
  std::string wrong = good;
  wrong[0] = wrong[0] == '0' ? '1' : '0';
  struct {
    const char* what;
    bool plain;
    std::string pin;
    int32_t code;
  } const cases[] = {
      {"pinned", false, good, 0},
      {"pinned, other spelling", false, upperWithColons, 0},
      {"other fingerprint", false, wrong, zrecCertificateRefused},
      {"no pin", false, "", zrecCannotConnectToServer},
      {"plain client", true, good, zrecCannotConnectToServer},
  };
  for (const auto& c : cases) {
    auto client = MakeClient(server.Port(), c.plain, c.pin);
    client->SetTimeout(0);
    client->SetReplyMargin(200);  // a plain client waits in vain for a readable reply
    const TzrStatus s = client->Activate();
    EXPECT_EQ(s.Code(), c.code) << c.what << ": " << s.Text();
    if (c.code && !c.plain) {
      EXPECT_NE(s.Text().find(good), std::string::npos) << s.Text();
    }
    client->Deactivate();
  }
  // The key file is private to its owner.
  struct stat st;
  ASSERT_EQ(stat((dir.path / "server.pem").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A second start loads the same certificate.
  std::shared_ptr<TzrTlsIdentity> again;
  ASSERT_TRUE(TzrTlsIdentity::LoadOrCreate((dir.path / "server.pem").string(), "x", again).ok());
  EXPECT_EQ(again->Fingerprint(), good);
}

// A client whose chosen connections (by their number, 1 for the first one
// it opens) hold the server to another fingerprint than the pinned one: on
// those the server shows another certificate, as a relay in the middle
// answering some connections with its own would.
class TOtherOnSomeConnections final : public TzrWinsockTransport {
 public:
  TOtherOnSomeConnections(std::string pin, std::string other) : m_pin(std::move(pin)), m_other(std::move(other)) {}
  ~TOtherOnSomeConnections() override { Deactivate(); }
  std::function<bool(int)> otherOn;
  std::atomic<int> opened{0};

 protected:
  TzrStatus OpenConnection(std::unique_ptr<TzrBaseClientConnection>& out) override {
    const int n = ++opened;
    SetClientSocketSettings({false, otherOn(n) ? m_other : m_pin});
    return TzrWinsockTransport::OpenConnection(out);
  }

 private:
  const std::string m_pin, m_other;
};

// Another certificate on any connection of the pool ends the call's tries
// at once: it is the server's answer, not a connection that could not be
// made. The code survives (not 11276 or 11278), with the fingerprint that
// connection's handshake showed; the transport is dead, and the next
// activation tries again and meets the same check.
TEST(PooledTls, AnotherCertificateOnAnyConnectionEndsTheTriesAtOnce) {
  TempDir dir;
  TestServer server(dir.path, true);
  ASSERT_TRUE(server.Start().ok());
  const std::string shown = server.Fingerprint();
  const std::string other(64, 'a');
  using Client = TOtherOnSomeConnections;
  struct {
    const char* what;
    int refusedOn;  // the connection that meets another certificate
    // What meets it (the first connection: the activation); its code.
    std::function<int32_t(Client&)> act;
    int32_t code;
  } const cases[] = {
      {"the first connection", 1, [](Client& c) { return c.Activate().Code(); }, zrecCertificateRefused},
      {"a login's", 2,
       [](Client& c) {
         int32_t sid = 0;
         EXPECT_TRUE(c.TEST_HoldConnection().ok());  // the login needs another connection
         return c.SessionOpen("alice", "secret", kTestRequestTimeoutMs, sid).Code();
       },
       zrecCertificateRefused},
      {"an attach for a request", 2,
       [](Client& c) {
         int32_t sid = 0;
         EXPECT_TRUE(c.SessionOpen("alice", "secret", kTestRequestTimeoutMs, sid).ok());
         EXPECT_TRUE(c.TEST_HoldConnection().ok());  // the next request needs another connection
         return Ask(c, sid, 7, {1, 2}).error;
       },
       zrecLostCommunication},
      {"a heartbeat's", 2,
       [](Client& c) {
         EXPECT_TRUE(c.TEST_HoldConnection().ok());
         c.SendHeartbeat();
         return 0;
       },
       0},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.what);
    Client client(shown, other);
    (void)client.SetServerName("127.0.0.1");
    (void)client.SetPort(server.Port());
    client.SetHeartbeatInterval(0);
    // The connection chosen, and the first of the next activation.
    client.otherOn = [&](int n) { return n == t.refusedOn || n == t.refusedOn + 1; };
    if (t.refusedOn > 1) ASSERT_TRUE(client.Activate().ok());
    EXPECT_EQ(t.act(client), t.code);
    EXPECT_EQ(client.opened.load(), t.refusedOn) << "no further try";
    EXPECT_EQ(client.RefusedCertificate(), shown);
    EXPECT_TRUE(client.Dead() || !client.Active());
    client.TEST_DropHeld();
    client.Deactivate();

    const TzrStatus again = client.Activate();
    EXPECT_EQ(again.Code(), zrecCertificateRefused);
    EXPECT_NE(again.Text().find(shown), std::string::npos) << again.Text();
    EXPECT_NE(again.Text().find(other), std::string::npos) << again.Text();
    EXPECT_EQ(client.opened.load(), t.refusedOn + 1);
    EXPECT_EQ(client.RefusedCertificate(), shown);
    ASSERT_TRUE(client.Activate().ok());
    EXPECT_EQ(client.RefusedCertificate(), "");
  }
}

TEST(PooledTls, TlsClientIsRefusedByAPlainServer) {
  TempDir dir;
  TestServer server(dir.path, false);
  ASSERT_TRUE(server.Start().ok());
  auto client = MakeClient(server.Port(), false, std::string(64, 'a'));
  client->SetTimeout(0);
  client->SetReplyMargin(300);  // the plain server never answers the TLS hello
  // Said as such (it ends the connection on the hello), after one try.
  const TzrStatus s = client->Activate();
  EXPECT_EQ(s.Code(), zrecServerNotTls);
  EXPECT_EQ(s.Text(), "the server 127.0.0.1 did not answer with TLS");
}

// Packets written back to back before the peer reads: the reader's first
// read takes in several of them at once, and each must come out whole, in
// order, however the sizes fall against the 16 KB TLS record (header and
// data share the first record; the rest leaves from the caller's memory).
// A bad header read ahead behind good packets is still refused.
TEST(PooledTls, PacketsReadAheadArriveWholeAndInOrder) {
  TempDir dir;
  std::shared_ptr<TzrTlsIdentity> identity;
  ASSERT_TRUE(TzrTlsIdentity::LoadOrCreate((dir.path / "server.pem").string(), "t", identity).ok());
  constexpr size_t kRecordData = 16 * 1024 - 32;  // data bytes in the first record
  const size_t sizes[] = {0, 1, kRecordData, kRecordData + 1, 20000};
  size_t total = 0;
  for (size_t n : sizes) total += 32 + n;
  ASSERT_LT(total, 65535u);  // all of it fits the socket buffers: the writer never blocks
  for (const bool bogusLast : {false, true}) {
    SCOPED_TRACE(bogusLast ? "with a bad header behind" : "good packets only");
    FakeServer listener;
    std::unique_ptr<TzrSocketStream> server;
    std::thread acceptor([&] {
      (void)TzrSocketStream::Accept(accept(listener.fd, nullptr, nullptr), identity.get(), server);
    });
    std::unique_ptr<TzrSocketStream> client;
    ASSERT_TRUE(
        TzrSocketStream::Connect("127.0.0.1", listener.port, {false, identity->Fingerprint()}, client)
            .ok());
    acceptor.join();
    ASSERT_TRUE(server && server->IsTls());
    // Every packet is written before the client reads anything.
    for (size_t k = 0; k < std::size(sizes); ++k) {
      TzrTransportHeader h;
      h.messageId = int32_t(k + 1);
      h.packetType = uint8_t(TzrPacketType::Reply);
      std::vector<uint8_t> data(sizes[k]);
      for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + k);
      ASSERT_TRUE(server->SendPacket(h, data).ok());
    }
    if (bogusLast) {
      // A header whose total length is past the client's limit below; it
      // travels as the data of a packet (SendPacket writes true lengths),
      // and the client reads that data as the next header.
      TzrTransportHeader h;
      h.messageId = 99;
      h.totalLength = 32 + 1000;
      uint8_t head[32];
      zrEncodeHeader(h, head);
      TzrTransportHeader carrier;
      carrier.messageId = 98;
      ASSERT_TRUE(server->SendPacket(carrier, std::span<const uint8_t>(head, 32)).ok());
    }
    for (size_t k = 0; k < std::size(sizes); ++k) {
      TzrTransportHeader h;
      std::vector<uint8_t> data;
      ASSERT_TRUE(client->ReceiveHeader(h, 1 << 20, zrecLostCommunication).ok()) << k;
      ASSERT_TRUE(client->ReceiveData(h.DataLength(), data).ok()) << k;
      EXPECT_EQ(h.messageId, int32_t(k + 1));
      ASSERT_EQ(data.size(), sizes[k]) << k;
      for (size_t i = 0; i < data.size(); ++i)
        ASSERT_EQ(data[i], uint8_t(i * 7 + k)) << "packet " << k << " byte " << i;
    }
    if (bogusLast) {
      // The carrier arrives, and the header inside it, read as the next
      // header, is refused by the packet limit before anything is allocated.
      TzrTransportHeader h;
      std::vector<uint8_t> data;
      ASSERT_TRUE(client->ReceiveHeader(h, 1 << 20, zrecLostCommunication).ok());
      EXPECT_EQ(h.messageId, 98);
      EXPECT_EQ(client->ReceiveHeader(h, 100, zrecLostCommunication).Code(),
                zrecLostCommunication);
    }
  }
}

// A session ticket written as the handshake ends would hold the first
// answer of every new connection back (Nagle) until the client
// acknowledged it; no client resumes a session, so the server sends none.
// A ticket comes before the server's first packet, so one read of that
// packet has met every ticket sent.
TEST(PooledTls, TheServerSendsNoSessionTicket) {
  TempDir dir;
  std::shared_ptr<TzrTlsIdentity> identity;
  ASSERT_TRUE(TzrTlsIdentity::LoadOrCreate((dir.path / "server.pem").string(), "t", identity).ok());
  FakeServer listener;
  std::unique_ptr<TzrSocketStream> server;
  std::thread acceptor([&] {
    (void)TzrSocketStream::Accept(accept(listener.fd, nullptr, nullptr), identity.get(), server);
    TzrTransportHeader h;
    h.packetType = uint8_t(TzrPacketType::ConnectReply);
    if (server) (void)server->SendPacket(h, {});
  });
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  ASSERT_NE(ctx, nullptr);
  SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT);
  static std::atomic<int> tickets{0};
  tickets = 0;
  SSL_CTX_sess_set_new_cb(ctx, [](SSL*, SSL_SESSION*) {
    ++tickets;
    return 0;  // not kept
  });
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(listener.port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  ASSERT_EQ(SSL_connect(ssl), 1);
  uint8_t packet[32];
  size_t got = 0;
  while (got < sizeof packet) {
    const int r = SSL_read(ssl, packet + got, int(sizeof packet - got));
    ASSERT_GT(r, 0);
    got += size_t(r);
  }
  acceptor.join();
  EXPECT_EQ(packet[26], uint8_t(TzrPacketType::ConnectReply));
  EXPECT_EQ(tickets.load(), 0);
  SSL_free(ssl);
  close(fd);
  SSL_CTX_free(ctx);
}

// Packets a client sent together (a flight of requests) are answered
// together: the link holds its answers from the first of them until the
// last is served; a packet that came alone is answered at once, and no
// hold outlasts the packets.
TEST(PooledServer, AnswersToPacketsSentTogetherLeaveTogether) {
  TempDir dir;
  TestServer server(dir.path, false);
  ASSERT_TRUE(server.Start().ok());
  // Serves a script of packets: each with whether the next one came with
  // it (waits to be read as it is served).
  class ScriptedLink final : public TzrServerLink {
   public:
    struct In {
      TzrPacketType type;
      bool withNext;
    };
    std::deque<In> in;
    bool held = false;
    bool withNext = false;
    int32_t client = 0;  // as the connect reply gave it
    std::string sent;    // each answer's type, "+" when it was held back
    TzrStatus Send(const TzrTransportHeader& h, std::span<const uint8_t>) override {
      if (h.Type() == TzrPacketType::ConnectReply) client = h.clientId;
      sent += " " + std::to_string(h.packetType) + (held ? "+" : "");
      return TzrStatus::Ok();
    }
    TzrStatus Receive(TzrTransportHeader& h, TzrPacketBuffer&, uint32_t) override {
      if (in.empty()) return TzrStatus::Error(zrecLostCommunication);
      h = TzrTransportHeader();
      h.packetType = uint8_t(in.front().type);
      h.clientId = in.front().type == TzrPacketType::Connect ? 0 : client;
      withNext = in.front().withNext;
      in.pop_front();
      return TzrStatus::Ok();
    }
    bool MoreWaiting() const override { return withNext; }
    void HoldAnswers(bool on) override { held = on; }
    void Close() override {}
    std::string PeerAddress() const override { return "127.0.0.1"; }
  };
  using T = TzrPacketType;
  ScriptedLink link;
  // A callback open is answered (31); a heartbeat is not.
  link.in = {{T::Connect, false},     {T::CallbackOpen, true}, {T::Heartbeat, true},
             {T::CallbackOpen, true}, {T::CallbackOpen, false}, {T::CallbackOpen, false}};
  server.transport.ServeLink(link);
  EXPECT_EQ(link.sent, " 11 31+ 31+ 31+ 31");
  EXPECT_FALSE(link.held);
}

// Both ends of one loopback connection, as the server and a client see it.
struct ConnectedStreams {
  FakeServer listener;
  std::unique_ptr<TzrSocketStream> server, client;
  bool Connect() {
    std::thread acceptor([&] { server = listener.AcceptOne(); });
    const bool connected = TzrSocketStream::Connect("127.0.0.1", listener.port, {true, ""}, client).ok();
    if (!connected) ::shutdown(listener.fd, SHUT_RDWR);  // the acceptor returns
    acceptor.join();
    return connected && server != nullptr;
  }
};

// A server connection's packet buffer: a large packet's bytes arrive whole
// across its growth (the kept buffer, then memory mapped and grown in
// place); the room counts the size of each large packet held, refuses a
// growth past its bound with 9473 (taking nothing for it), and has all of
// it back once the buffers are released.
TEST(PooledServerMemory, PacketBuffersShareTheRoomAndGiveItBack) {
  ConnectedStreams streams;
  ASSERT_TRUE(streams.Connect());
  std::unique_ptr<TzrSocketStream>& server = streams.server;
  std::unique_ptr<TzrSocketStream>& client = streams.client;
  constexpr size_t kBig = (2u << 20) + 3;  // past the kept 64 KB, and no whole number of pages
  std::vector<uint8_t> bytes(kBig);
  for (size_t i = 0; i < kBig; ++i) bytes[i] = uint8_t(i * 7 + i / 4093);
  // Two packets' data; the second is cut off when the reader stops reading.
  std::thread writer([&] {
    for (int k = 0; k < 2; ++k)
      if (send(client->Fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL) != ssize_t(bytes.size())) return;
  });
  TzrReceiveRoom room;
  room.SetLimit(3u << 20);
  TzrPacketBuffer first(&room), second(&room);
  ASSERT_TRUE(server->ReceiveData(kBig, first).ok());
  ASSERT_EQ(first.size(), kBig);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), first.data()));
  EXPECT_EQ(room.InUse(), 2097155u);
  // The second grows 64 KB, 128 KB, ... 512 KB; 1 MB would pass 3 MiB.
  EXPECT_EQ(server->ReceiveData(kBig, second).Code(), zrecInsufficientMemory);
  EXPECT_EQ(room.InUse(), 2097155u + 524288u);
  first.Release();
  second.Release();
  EXPECT_EQ(room.InUse(), 0u);
  server.reset();  // closed with bytes unread: the writer's send fails
  writer.join();
}

// A served packet's memory, at most 2 MiB, stays as the room's spare and
// serves the next large packet, of this connection or another, in the same
// pages: the next packet's bytes arrive whole (those of the kept buffer
// moved into the spare), the room counts only the packet held, and a
// packet grown past the spare's bound gives all of it back.
TEST(PooledServerMemory, ServedPacketsMemoryServesTheNextAsTheSpare) {
  ConnectedStreams streams;
  ASSERT_TRUE(streams.Connect());
  std::unique_ptr<TzrSocketStream>& server = streams.server;
  std::unique_ptr<TzrSocketStream>& client = streams.client;
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  const auto pages = [page](size_t n) { return (n + page - 1) / page * page; };
  constexpr size_t kBatch = (1u << 20) + 3, kLarge = (2u << 20) + 3;  // a restore's batch; past the bound
  const auto bytesOf = [](size_t n, int k) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 7 + i / 4093 + k * 101);
    return b;
  };
  const std::vector<std::vector<uint8_t>> packets = {bytesOf(kBatch, 0), bytesOf(kBatch, 1), bytesOf(kLarge, 2)};
  std::thread writer([&] {
    for (const auto& p : packets)
      if (send(client->Fd(), p.data(), p.size(), MSG_NOSIGNAL) != ssize_t(p.size())) return;
  });
  TzrReceiveRoom room;
  room.SetLimit(8u << 20);
  TzrPacketBuffer first(&room), second(&room), third(&room);  // three connections' buffers

  ASSERT_TRUE(server->ReceiveData(kBatch, first).ok());
  EXPECT_TRUE(std::ranges::equal(first.Bytes(), packets[0]));
  const uint8_t* pagesOfFirst = first.data();
  first.Release();
  EXPECT_EQ(room.InUse(), 0u);
  EXPECT_EQ(room.SpareBytes(), pages(kBatch));

  ASSERT_TRUE(server->ReceiveData(kBatch, second).ok());
  EXPECT_TRUE(std::ranges::equal(second.Bytes(), packets[1])) << "the second packet's bytes, not the first's";
  EXPECT_EQ(second.data(), pagesOfFirst) << "the spare's pages";
  EXPECT_EQ(room.InUse(), kBatch);
  EXPECT_EQ(room.SpareBytes(), 0u) << "held by the packet";
  second.Release();
  EXPECT_EQ(room.SpareBytes(), pages(kBatch));

  ASSERT_TRUE(server->ReceiveData(kLarge, third).ok());
  EXPECT_TRUE(std::ranges::equal(third.Bytes(), packets[2]));
  EXPECT_EQ(room.InUse(), kLarge);
  third.Release();
  EXPECT_EQ(room.InUse(), 0u);
  EXPECT_EQ(room.SpareBytes(), 0u) << "past 2 MiB: back to the system";
  writer.join();
}

// One spare at a time: a second served packet goes back to the system; a
// growth the room refuses leaves the spare alone; bytes held in the kept
// buffer move into the spare; and the spare goes back at the second
// DropIdleSpare without a packet using it in between.
TEST(PooledServerMemory, TheRoomKeepsOneSpareUntilItIdles) {
  TzrReceiveRoom room;
  room.SetLimit(3u << 20);
  TzrPacketBuffer a(&room), b(&room), c(&room);
  ASSERT_TRUE(a.Resize(1u << 20));
  ASSERT_TRUE(b.Resize(512u << 10));
  a.Release();
  b.Release();
  EXPECT_EQ(room.SpareBytes(), 1u << 20) << "the first served stays, the second goes";
  EXPECT_EQ(room.InUse(), 0u);

  EXPECT_FALSE(c.Resize((3u << 20) + 1));
  EXPECT_EQ(room.InUse(), 0u);
  EXPECT_EQ(room.SpareBytes(), 1u << 20) << "a refused growth takes no spare";

  ASSERT_TRUE(c.Resize(60000));  // the kept buffer
  for (size_t i = 0; i < 60000; ++i) c.data()[i] = uint8_t(i % 251);
  ASSERT_TRUE(c.Resize(200000));  // into the spare
  EXPECT_EQ(room.SpareBytes(), 0u);
  EXPECT_EQ(room.InUse(), 200000u);
  ASSERT_TRUE(c.Resize(1536u << 10));  // grown past it
  for (size_t i = 0; i < 60000; ++i) ASSERT_EQ(c.data()[i], uint8_t(i % 251)) << i;
  c.Release();
  EXPECT_EQ(room.SpareBytes(), 1536u << 10);

  room.DropIdleSpare();
  EXPECT_EQ(room.SpareBytes(), 1536u << 10) << "kept since the last pass";
  room.DropIdleSpare();
  EXPECT_EQ(room.SpareBytes(), 0u);
  EXPECT_EQ(room.InUse(), 0u);
}

// --- Hostile packets -----------------------------------------------------------------

TEST(PooledHostile, ServerDropsOrRefusesBadPackets) {
  TempDir dir;
  TestServer server(dir.path, false);
  server.transport.SetPacketLimit(1000);
  ASSERT_TRUE(server.Start().ok());

  {  // A header claiming more than the limit: dropped before any data is read.
    RawPeer peer(server.Port());
    peer.SendHeader(32 + 1001, 10);
    EXPECT_FALSE(peer.Next());
  }
  {  // A total length below 32.
    RawPeer peer(server.Port());
    peer.SendHeader(31, 10);
    EXPECT_FALSE(peer.Next());
  }
  {  // An unknown packet type is answered with type 255 and 12289.
    RawPeer peer(server.Port());
    const int32_t id = peer.Register();
    ASSERT_NE(id, 0);
    TzrTransportHeader h;
    h.clientId = id;
    h.packetType = 77;
    peer.Send(h, {});
    auto r = peer.Next();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->packetType, 255);
    EXPECT_EQ(r->errorCode, zrecCapabilityNotSupported);
  }
  {  // Requests before registration, or under another client's id: dropped.
    RawPeer peer(server.Port());
    TzrTransportHeader h;
    h.packetType = 1;
    h.clientId = 12345;
    peer.Send(h, {});
    EXPECT_FALSE(peer.Next());
  }
  {  // Attach with a wrong key: 9990, then dropped.
    RawPeer owner(server.Port());
    const int32_t id = owner.Register();
    RawPeer peer(server.Port());
    TzrTransportHeader h;
    h.clientId = id;
    h.packetType = 12;
    peer.Send(h, Word(0));
    auto r = peer.Next();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->errorCode, zrecInvalidHandle);
    EXPECT_FALSE(peer.Next());
  }
  {  // Naming another client's session drops the connection; the session stays.
    auto victim = MakeClient(server.Port(), true, "");
    ASSERT_TRUE(victim->Activate().ok());
    int32_t sid = 0;
    ASSERT_TRUE(victim->SessionOpen("alice", "secret", kTestRequestTimeoutMs, sid).ok());
    RawPeer peer(server.Port());
    TzrTransportHeader h;
    h.clientId = peer.Register();
    h.sessionId = sid;
    h.packetType = 22;  // session close of the victim's session
    peer.Send(h, {});
    EXPECT_FALSE(peer.Next());
    EXPECT_TRUE(server.transport.HasSession(sid));
    EXPECT_EQ(Ask(*victim, sid, 801, {5}).error, 0);
    victim->Deactivate();
  }
}

// Connections that have not logged in: nothing larger than a login is read,
// they are limited per address (the oldest past its grace gives way to a
// newcomer) and closed after the login time-out, and a client that
// registered but never logged in loses its record. A logged-in client is
// served throughout.
TEST(PooledHostile, ConnectionsBeforeLoginAreBoundedAndExpire) {
  TempDir dir;
  TestServer server(dir.path, false);
  server.transport.SetMaxPendingPerAddress(2);
  server.transport.SetLoginTimeout(500);
  server.transport.SetPendingGrace(100);
  ASSERT_TRUE(server.Start().ok());
  auto client = MakeClient(server.Port(), true, "");
  ASSERT_TRUE(client->Activate().ok());
  int32_t sid = 0;
  ASSERT_TRUE(client->SessionOpen("alice", "secret", kTestRequestTimeoutMs, sid).ok());

  {  // One byte more than a login packet: dropped before any data is read.
    RawPeer peer(server.Port());
    peer.SendHeader(uint32_t(32 + zrSessionOpenDataSize + 1), 20);
    EXPECT_FALSE(peer.Next());
  }
  {  // A login's size is taken (and, not deciphering, refused).
    RawPeer peer(server.Port());
    TzrTransportHeader h;
    h.clientId = peer.Register();
    h.packetType = 20;
    peer.Send(h, std::vector<uint8_t>(zrSessionOpenDataSize));
    const auto r = peer.Next();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->errorCode, zrecUnknownUserOrPassword);
  }
  RawPeer held1(server.Port()), held2(server.Port());
  ASSERT_NE(held1.Register(), 0);
  ASSERT_NE(held2.Register(), 0);
  for (RawPeer* p : {&held1, &held2}) p->s->SetReceiveTimeout(60000);  // a bound, not a wait
  // A third pending connection from the address, the two held past their
  // grace: the oldest gives way.
  server.clock.Advance(100);
  auto second = MakeClient(server.Port(), true, "");
  ASSERT_TRUE(second->Activate().ok());
  EXPECT_FALSE(held1.Next());
  int32_t sid2 = 0;
  ASSERT_TRUE(second->SessionOpen("alice", "secret", kTestRequestTimeoutMs, sid2).ok());

  // Past the login time-out the one still pending is closed and its client
  // record goes; the logged-in clients stay.
  server.clock.Advance(401);
  EXPECT_FALSE(held2.Next());
  server.transport.RunWatchdogOnce();
  EXPECT_TRUE(WaitUntil([&] { return server.transport.RemoteClientCount() == 2; }))
      << server.transport.RemoteClientCount();
  EXPECT_EQ(Ask(*client, sid, 801, {1, 2}).data, (std::vector<uint8_t>{2, 1}));
  EXPECT_EQ(Ask(*second, sid2, 801, {3}).error, 0);
  second->Deactivate();
  client->Deactivate();
}

// Which pending connection a newcomer pushes out (limit 2 per address,
// grace 1,000 ms by the test's clock, nobody logged in). Each newcomer
// registers before the next step, so the server has made room for it by
// then; a connection is open when an unknown packet type is still answered.
TEST(PooledHostile, NewcomersPushOutOnlyConnectionsPastTheirGrace) {
  TempDir dir;
  TestServer server(dir.path, false);
  server.transport.SetMaxPendingPerAddress(2);
  server.transport.SetPendingGrace(1000);
  server.transport.SetLoginTimeout(0);  // closed only by newcomers here
  ASSERT_TRUE(server.Start().ok());
  std::vector<std::unique_ptr<RawPeer>> peers;
  std::vector<int32_t> ids;
  auto arrive = [&](int n) {
    for (int k = 0; k < n; ++k) {
      peers.push_back(std::make_unique<RawPeer>(server.Port()));
      peers.back()->s->SetReceiveTimeout(60000);  // a bound, not a wait
      ids.push_back(peers.back()->Register());
      EXPECT_NE(ids.back(), 0) << "newcomer p" << peers.size() - 1;
    }
  };
  auto openOnes = [&] {  // "1" for each open connection, in arrival order
    std::string out;
    for (size_t k = 0; k < peers.size(); ++k) {
      TzrTransportHeader h;
      h.clientId = ids[k];
      h.packetType = 77;
      bool open = peers[k]->s->SendPacket(h, {}).ok();
      if (open) {
        const auto r = peers[k]->Next();
        open = r && r->packetType == 255;
      }
      out += open ? '1' : '0';
    }
    return out;
  };
  TzrBlowFishRC4 cipher(zrDefaultLoginKeyText);
  auto refuse = [&](size_t k) {
    std::vector<uint8_t> login;
    ASSERT_TRUE(zrEncipherLogin({"alice", "guess", kTestRequestTimeoutMs, zrClientVersion}, cipher,
                                login)
                    .ok());
    TzrTransportHeader h;
    h.clientId = ids[k];
    h.packetType = 20;
    h.messageId = zrSessionOpenMessageId;
    peers[k]->Send(h, login);
    const auto r = peers[k]->Next();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->errorCode, zrecUnknownUserOrPassword);
  };

  // Within their grace nobody gives way until twice the limit is pending;
  // then the oldest does.
  arrive(4);
  EXPECT_EQ(openOnes(), "1111");
  arrive(1);
  EXPECT_EQ(openOnes(), "01111");

  // Past their grace, all over the limit give way, the oldest first: p1,
  // p2 and p3 go, p4 stays below the limit beside the newcomer p5.
  server.clock.Advance(1000);
  arrive(1);
  EXPECT_EQ(openOnes(), "000011");

  // A refused login starts its connection's grace afresh: p4, past its
  // grace, is refused once and p5 twice, and the newcomers p6 and p7 come
  // in beside them. At twice the limit the client refused most goes first,
  // p5 before the older p4.
  refuse(4);
  refuse(5);
  refuse(5);
  arrive(2);
  EXPECT_EQ(openOnes(), "00001111");
  arrive(1);
  EXPECT_EQ(openOnes(), "000010111");
}

// A client announcing a heartbeat of 0xFFFFFFFF ms is held to the server's
// largest heartbeat: silent for twice that, it is closed with its sessions.
TEST(PooledHostile, AnnouncedHeartbeatIsBoundedByTheServer) {
  TempDir dir;
  TestServer server(dir.path, false);
  server.transport.SetDefaultHeartbeat(300);
  server.transport.SetMaxHeartbeat(500);
  struct {
    uint32_t announced, effective;
  } const cases[] = {{0, 300}, {200, 200}, {500, 500}, {501, 500}, {0xFFFFFFFFu, 500}};
  for (const auto& c : cases)
    EXPECT_EQ(server.transport.EffectiveHeartbeat(c.announced), c.effective) << c.announced;
  ASSERT_TRUE(server.Start().ok());
  auto client = MakeClient(server.Port(), true, "", 0xFFFFFFFFu);
  ASSERT_TRUE(client->Activate().ok());
  int32_t sid = 0;
  ASSERT_TRUE(client->SessionOpen("alice", "secret", kTestRequestTimeoutMs, sid).ok());
  // The client's heartbeat thread sends one heartbeat at once, on any of its
  // connections. Its connections closed (the client stays registered, its
  // session open) and every server link ended, that heartbeat has been read
  // before the clock moves.
  client->Deactivate();
  ASSERT_TRUE(WaitUntil([&] { return server.transport.ConnectionCount() == 0; }));
  server.clock.Advance(1000);  // twice the bound: still alive
  server.transport.RunWatchdogOnce();
  EXPECT_EQ(server.transport.SessionCount(), 1);
  server.clock.Advance(1);
  server.transport.RunWatchdogOnce();
  EXPECT_EQ(server.transport.RemoteClientCount(), 0);
  EXPECT_EQ(server.transport.SessionCount(), 0);
  EXPECT_EQ(server.handler.Removed(), std::vector<int32_t>{sid});
}

TEST(PooledHostile, ClientRefusesAnOversizeReply) {
  FakeServer fake;
  auto client = MakeClient(fake.port, true, "");
  client->SetPacketLimit(100);
  auto activated = std::async(std::launch::async, [&] { return client->Activate(); });
  auto conn = fake.AcceptOne();
  ReadPacketBytes(*conn);
  uint8_t raw[32] = {};
  zrStore32(raw, 1);
  zrStore32(raw + 16, 32 + 101);  // one byte over the limit; no data follow
  raw[26] = 11;
  ASSERT_EQ(send(conn->Fd(), raw, 32, MSG_NOSIGNAL), 32);
  EXPECT_EQ(activated.get().Code(), zrecCannotConnectToServer);
}

}  // namespace
