// The transport's threads together, for ThreadSanitizer: clients on many
// threads open and close sessions and run requests while heartbeats and the
// watchdog run, then the server stops under them.
#include <gtest/gtest.h>

#include <thread>

#include "../support/zrRemoteTestKit.h"

using namespace zrtest;

namespace {

class TransportThreads : public ::testing::TestWithParam<bool> {};  // param: TLS

TEST_P(TransportThreads, RequestsSessionsHeartbeatsAndWatchdogTogether) {
  TempDir dir;
  TestServer server(dir.path, GetParam());
  server.transport.SetClock(nullptr);
  server.transport.SetClock([] {
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
  });
  server.transport.SetWatchdogInterval(5);  // the watchdog runs all along
  server.transport.SetDefaultHeartbeat(60000);
  ASSERT_TRUE(server.Start().ok());

  constexpr int kClients = 2, kThreads = 3, kRounds = 15;
  std::vector<std::unique_ptr<TzrWinsockTransport>> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.push_back(MakeClient(server.Port(), !GetParam(), server.Fingerprint(), 60000));
    ASSERT_TRUE(clients.back()->Activate().ok());
  }
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < kClients; ++c)
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, c, t] {
        TzrWinsockTransport& client = *clients[size_t(c)];
        for (int r = 0; r < kRounds; ++r) {
          int32_t sid = 0;
          if (!client.SessionOpen("alice", "secret", kTestRequestTimeoutMs, sid).ok()) continue;
          const Reply got = Ask(client, sid, 801, {uint8_t(t), uint8_t(r)});
          if (got.error == 0 && got.data == std::vector<uint8_t>{uint8_t(r), uint8_t(t)}) ++good;
          if (r % 3 == 0) client.SendHeartbeat();
          client.SessionClose(sid);
        }
      });
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), kClients * kThreads * kRounds);
  EXPECT_EQ(server.transport.RemoteClientCount(), kClients);

  // The server stops while requests are on their way.
  int32_t sid = 0;
  ASSERT_TRUE(clients[0]->SessionOpen("alice", "secret", kTestRequestTimeoutMs, sid).ok());
  std::thread asker([&] {
    for (int r = 0; r < 20; ++r) (void)Ask(*clients[0], sid, 801, {1});
  });
  server.transport.Deactivate();
  asker.join();
  EXPECT_EQ(server.transport.SessionCount(), 0);
  for (auto& c : clients) c->Deactivate();
}

// Admits alice and bob, each with "secret".
class TwoAccounts final : public TzrBaseCommandHandler {
 public:
  TwoAccounts() { RegisterPlugin(&echo); }
  int32_t AddSession(const TzrLoginRecord& login, TzrRemoteSession& s) override {
    if ((login.userName != "alice" && login.userName != "bob") || login.password != "secret")
      return zrecUnknownUserOrPassword;
    NotifyPlugins("AddSession", s, &TzrCommandHandlerPlugin::AddSession);
    return 0;
  }
  EchoPlugin echo;
};

// Clients of two accounts on many threads log in, ask and go under tight
// shares, so that logins and attaches are refused and logged-in
// connections are pushed out while their threads serve requests. Every
// answer is one the shares allow: success, 15502, or the connection lost
// (11276) to a push or to an attach refused.
TEST_P(TransportThreads, SharesHoldUnderClientsOnManyThreads) {
  TempDir dir;
  TestServer server(dir.path, GetParam());
  TwoAccounts handler;
  ASSERT_TRUE(server.transport.SetCommandHandler(&handler).ok());
  server.transport.SetConnectionShares(2, 4, 4);
  server.transport.SetMaxConnections(8);
  server.transport.eventLog = [](const std::string&) {};  // refusals and pushes are logged
  ASSERT_TRUE(server.Start().ok());
  constexpr int kThreads = 8, kRounds = 6;
  std::atomic<int> unexpected{0}, good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        auto client = MakeClient(server.Port(), !GetParam(), server.Fingerprint(), 60000);
        if (!client->Activate().ok()) continue;  // the server was full
        int32_t sid = 0;
        const TzrStatus s = client->SessionOpen(t % 2 ? "alice" : "bob", "secret", kTestRequestTimeoutMs, sid);
        if (s.ok()) {
          const Reply got = Ask(*client, sid, 801, {uint8_t(t), uint8_t(r)});
          if (got.error == 0)
            ++good;
          else if (got.error != zrecLostCommunication)
            ++unexpected;
        } else if (s.Code() != zrecObjectInUse && s.Code() != zrecLostCommunication) {
          ++unexpected;
        }
        client->Deactivate();
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(unexpected.load(), 0);
  EXPECT_GT(good.load(), 0);
  server.transport.Deactivate();
  EXPECT_EQ(server.transport.SessionCount(), 0);
}

// A client the server lets hold two connections only (as one without room
// for more): its heartbeat thread, beating as fast as it can, and its
// requests on three threads take turns on them, the further attaches they
// ask for refused; a request whose attach is refused waits for a
// connection to come back, and a heartbeat is owed until one does. Every
// request is answered.
TEST_P(TransportThreads, RequestsAndHeartbeatShareTheConnectionsTheServerAllows) {
  TempDir dir;
  TestServer server(dir.path, GetParam());
  server.transport.SetConnectionShares(2, 16, 8);
  server.transport.eventLog = [](const std::string&) {};  // the refused attaches are logged
  ASSERT_TRUE(server.Start().ok());
  auto client = MakeClient(server.Port(), !GetParam(), server.Fingerprint(), 1);
  ASSERT_TRUE(client->Activate().ok());
  int32_t sid = 0;
  ASSERT_TRUE(client->SessionOpen("alice", "secret", kTestRequestTimeoutMs, sid).ok());
  constexpr int kThreads = 3, kRounds = 20;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        const Reply got = Ask(*client, sid, 801, {uint8_t(t), uint8_t(r)});
        if (got.error == 0 && got.data == std::vector<uint8_t>{uint8_t(r), uint8_t(t)}) ++good;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), kThreads * kRounds);
  EXPECT_FALSE(client->Dead());
  client->Deactivate();
}

// Connections' packet buffers on one room, with the watchdog's idle pass
// beside them: the spare passes from one buffer to the next and is never
// held by two at once (each buffer finds its own bytes in every page it
// wrote), and the room has everything back at the end.
TEST(PacketMemoryThreads, TheSpareHasOneHolderAtATime) {
  TzrReceiveRoom room;
  room.SetLimit(64u << 20);
  constexpr int kThreads = 4, kRounds = 60;
  constexpr size_t kSizes[] = {100u << 10, 700u << 10, (1u << 20) + 3, (1900u << 10), (2560u << 10)};
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  std::atomic<int> wrong{0};
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    while (!done.load()) {
      room.DropIdleSpare();
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      TzrPacketBuffer buffer(&room);
      for (int r = 0; r < kRounds; ++r) {
        const size_t n = kSizes[size_t(r + t) % std::size(kSizes)];
        if (!buffer.Resize(n)) {
          ++wrong;
          continue;
        }
        const uint8_t mark = uint8_t(t * kRounds + r);
        for (size_t i = 0; i < n; i += page) buffer.data()[i] = mark;
        std::this_thread::yield();
        for (size_t i = 0; i < n; i += page)
          if (buffer.data()[i] != mark) ++wrong;
        buffer.Release();
      }
    });
  for (auto& th : threads) th.join();
  done.store(true);
  watchdog.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(room.InUse(), 0u);
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, TransportThreads, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });

}  // namespace
