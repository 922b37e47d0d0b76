// The login throttle's turns: a login whose client was never refused goes
// before waiting guesses, the guesses keep their order, and a login whose
// connection closed while it waited gives up without holding the others.
// Turns are forced by holding the key with a login under check; the clock
// is the test's own.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zrptLoginThrottle.h"

namespace {

// Waits until the throttle has n logins waiting (they block in Enter).
void AwaitWaiting(const TzrLoginThrottle& throttle, int n) {
  while (throttle.Waiting() != n) std::this_thread::yield();
}

TEST(LoginThrottleTurns, NeverRefusedClientGoesBeforeWaitingGuesses) {
  TzrLoginThrottle throttle([] { return uint64_t(1000); });
  throttle.SetFailureDelay(0);  // turns only; the clock never moves
  uint64_t held = 0;
  ASSERT_TRUE(throttle.Enter("10.0.0.1", "alice", 3, held));

  std::mutex lock;
  std::vector<std::string> order;
  std::vector<std::thread> logins;
  auto login = [&](std::string who, std::string address, int rank) {
    logins.emplace_back([&, who, address, rank] {
      uint64_t ticket = 0;
      ASSERT_TRUE(throttle.Enter(address, "alice", rank, ticket));
      {
        std::lock_guard<std::mutex> g(lock);
        order.push_back(who);
      }
      throttle.Leave(ticket, who != "owner");
    });
  };
  // Guesses of refused clients queue first (each waits before the next
  // starts, so their order is fixed); the owner (never refused) comes last,
  // from the guessers' address.
  const struct {
    const char* who;
    int rank;
  } guesses[] = {{"guess rank 1", 1}, {"guess rank 5", 5}, {"guess rank 2", 2}, {"guess rank 1 later", 1}};
  int waiting = 0;
  for (const auto& g : guesses) {
    login(g.who, "10.0.0.1", g.rank);
    AwaitWaiting(throttle, ++waiting);
  }
  login("owner", "10.0.0.1", 0);
  AwaitWaiting(throttle, ++waiting);

  throttle.Leave(held, true);
  for (auto& t : logins) t.join();
  EXPECT_EQ(order, (std::vector<std::string>{"owner", "guess rank 1", "guess rank 1 later",
                                             "guess rank 2", "guess rank 5"}));
  EXPECT_EQ(throttle.Waiting(), 0);
}

TEST(LoginThrottleTurns, RefusalClosesBothKeysForTheDelay) {
  std::atomic<uint64_t> now{5000};
  TzrLoginThrottle throttle([&] { return now.load(); });
  throttle.SetFailureDelay(1000);
  uint64_t ticket = 0;
  ASSERT_TRUE(throttle.Enter("10.0.0.1", "alice", 0, ticket));
  throttle.Leave(ticket, true);
  // by hand: refused at 5000 with a delay of 1000 -> closed until 6000
  EXPECT_EQ(throttle.ClosedUntil("10.0.0.1", "bob"), 6000u);
  EXPECT_EQ(throttle.ClosedUntil("10.0.0.2", "alice"), 6000u);
  EXPECT_EQ(throttle.ClosedUntil("10.0.0.2", "bob"), 0u);
  now = 6000;
  EXPECT_EQ(throttle.ClosedUntil("10.0.0.1", "alice"), 0u);
  // A successful login closes nothing.
  ASSERT_TRUE(throttle.Enter("10.0.0.1", "alice", 0, ticket));
  throttle.Leave(ticket, false);
  EXPECT_EQ(throttle.ClosedUntil("10.0.0.1", "alice"), 0u);
}

TEST(LoginThrottleTurns, LoginOfAClosedConnectionGivesUpAndHoldsNobody) {
  TzrLoginThrottle throttle([] { return uint64_t(1000); });
  throttle.SetFailureDelay(0);
  uint64_t held = 0;
  ASSERT_TRUE(throttle.Enter("10.0.0.1", "alice", 0, held));

  std::atomic<bool> closed{false};
  std::atomic<int> abandonedResult{-1};
  std::thread gone([&] {
    uint64_t ticket = 0;
    abandonedResult = throttle.Enter("10.0.0.1", "alice", 0, ticket, [&] { return closed.load(); }) ? 1 : 0;
  });
  AwaitWaiting(throttle, 1);
  std::atomic<bool> nextIn{false};
  std::thread next([&] {
    uint64_t ticket = 0;
    ASSERT_TRUE(throttle.Enter("10.0.0.1", "alice", 0, ticket));
    nextIn = true;
    throttle.Leave(ticket, false);
  });
  AwaitWaiting(throttle, 2);

  closed = true;
  throttle.Wake();
  gone.join();
  EXPECT_EQ(abandonedResult.load(), 0) << "a closed connection's login is not checked";
  AwaitWaiting(throttle, 1);
  EXPECT_FALSE(nextIn.load()) << "the key is still held";
  throttle.Leave(held, false);
  next.join();
  EXPECT_TRUE(nextIn.load());

  // Stop ends every wait; Restart admits logins again.
  ASSERT_TRUE(throttle.Enter("10.0.0.1", "alice", 0, held));
  std::thread stopped([&] {
    uint64_t ticket = 0;
    EXPECT_FALSE(throttle.Enter("10.0.0.1", "alice", 0, ticket));
  });
  AwaitWaiting(throttle, 1);
  throttle.Stop();
  stopped.join();
  throttle.Leave(held, false);
  throttle.Restart();
  EXPECT_TRUE(throttle.Enter("10.0.0.3", "bob", 0, held));
}

}  // namespace
