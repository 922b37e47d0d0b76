// A reload's limits given to a listening transport while clients on many
// threads log in, ask and go, and its watchdog and listen thread run (for
// ThreadSanitizer): every setting a reload takes at once may change under
// them. The limits stay generous, so every request is answered.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../support/zrRemoteTestKit.h"
#include "zrsvServerReload.h"

using namespace zrtest;

namespace {

TEST(ReloadThreads, LimitsTakenWhileClientsWork) {
  TempDir dir;
  TestServer server(dir.path, /*tls=*/false);
  server.transport.SetClock([] {
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
  });
  server.transport.SetWatchdogInterval(5);  // the watchdog runs all along
  ASSERT_TRUE(server.Start().ok());

  // Two configurations a reload alternates between, each admitting the
  // clients below whatever they hold.
  TzrServerConfig a, b;
  a.heartbeatMs = b.heartbeatMs = 60000;
  a.heartbeatMaxMs = 60000;
  b.heartbeatMaxMs = 120000;
  a.receiveBytes = a.replyBytes = 4 * uint64_t(a.packetBytes);
  b.connections = 128;
  b.pendingConnections = 64;
  b.pendingPerAddress = 64;
  b.connectionsPerAccount = 32;
  b.loginTimeoutMs = 30000;
  b.packetBytes = 1 << 20;
  b.receiveBytes = b.replyBytes = 1 << 22;
  b.watchdogMs = 7;
  b.loginDelayMs = 0;
  b.loginHashing = 4;
  b.protocol = 10800;
  const TzrRunningServer running{nullptr, &server.transport};

  std::atomic<bool> done{false};
  std::thread reloads([&] {
    for (int k = 0; !done.load(); ++k) {
      zrApplyLiveSettings(k % 2 ? b : a, running);
      std::this_thread::sleep_for(std::chrono::microseconds(200));  // pacing only
    }
  });
  constexpr int kThreads = 4, kRounds = 10;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      auto client = MakeClient(server.Port(), /*plain=*/true, "", 60000);
      if (!client->Activate().ok()) return;
      for (int r = 0; r < kRounds; ++r) {
        int32_t sid = 0;
        if (!client->SessionOpen("alice", "secret", kTestRequestTimeoutMs, sid).ok()) continue;
        const Reply got = Ask(*client, sid, 801, {uint8_t(t), uint8_t(r)});
        if (got.error == 0 && got.data == std::vector<uint8_t>{uint8_t(r), uint8_t(t)}) ++good;
        client->SessionClose(sid);
      }
      client->Deactivate();
    });
  for (auto& th : threads) th.join();
  done = true;
  reloads.join();
  EXPECT_EQ(good.load(), kThreads * kRounds);
  server.transport.Deactivate();
}

}  // namespace
