// The login throttle: logins sharing an address or an account take turns
// across connections, those of clients never refused before the guesses of
// refused ones; a refused one closes both keys for the delay; a login whose
// connection closed while it waited gives up without holding the others.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>
#include <thread>

#include "../support/zrRemoteTestKit.h"
#include "zrptLoginThrottle.h"

using namespace zrtest;

namespace {

TEST(LoginThrottle, RefusedLoginClosesItsAddressAndAccountForTheDelay) {
  ManualClock clock;
  TzrLoginThrottle throttle(clock.Fn());
  throttle.SetFailureDelay(1000);
  const uint64_t t0 = clock.now->load();
  uint64_t ticket = 0;
  ASSERT_TRUE(throttle.Enter("10.0.0.1", "alice", 0, ticket));
  throttle.Leave(ticket, /*failed=*/false);
  EXPECT_EQ(throttle.ClosedUntil("10.0.0.1", "alice"), 0u) << "a success closes nothing";

  ASSERT_TRUE(throttle.Enter("10.0.0.1", "alice", 0, ticket));
  throttle.Leave(ticket, /*failed=*/true);
  struct {
    const char* address;
    const char* account;
    uint64_t closedUntil;
  } const cases[] = {{"10.0.0.1", "bob", t0 + 1000},     // the same address
                     {"10.0.0.2", "alice", t0 + 1000},   // the same account
                     {"10.0.0.2", "bob", 0}};            // neither
  for (const auto& c : cases)
    EXPECT_EQ(throttle.ClosedUntil(c.address, c.account), c.closedUntil)
        << c.address << " " << c.account;
  clock.Advance(1000);
  EXPECT_EQ(throttle.ClosedUntil("10.0.0.1", "bob"), 0u);
  ASSERT_TRUE(throttle.Enter("10.0.0.1", "bob", 0, ticket)) << "open again after the delay";
  throttle.Leave(ticket, false);
}

TEST(LoginThrottle, AttemptsOnOneKeyTakeTurnsAndOthersPass) {
  ManualClock clock;
  TzrLoginThrottle throttle(clock.Fn());
  throttle.SetFailureDelay(0);
  uint64_t first = 0;
  ASSERT_TRUE(throttle.Enter("10.0.0.1", "alice", 0, first));

  // Another connection of the same address waits for the first attempt.
  std::atomic<bool> secondIn{false};
  uint64_t second = 0;
  std::thread t([&] {
    if (throttle.Enter("10.0.0.1", "bob", 0, second)) secondIn = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return throttle.Waiting() == 1; }));
  EXPECT_FALSE(secondIn.load());
  // Another address and account passes at once.
  uint64_t other = 0;
  ASSERT_TRUE(throttle.Enter("10.0.0.2", "carol", 0, other));
  throttle.Leave(other, false);
  EXPECT_FALSE(secondIn.load());
  throttle.Leave(first, false);
  t.join();
  EXPECT_TRUE(secondIn.load());
  throttle.Leave(second, true);  // with a delay of 0 nothing stays closed
  EXPECT_EQ(throttle.ClosedUntil("10.0.0.1", "bob"), 0u);
}

TEST(LoginThrottle, ClosedKeyHoldsTheNextAttemptUntilStop) {
  ManualClock clock;
  TzrLoginThrottle throttle(clock.Fn());
  throttle.SetFailureDelay(3600 * 1000);  // the manual clock never gets there
  uint64_t ticket = 0;
  ASSERT_TRUE(throttle.Enter("10.0.0.1", "alice", 0, ticket));
  throttle.Leave(ticket, true);
  std::atomic<int> result{-1};
  std::thread t([&] {
    uint64_t again = 0;
    result = throttle.Enter("10.0.0.9", "alice", 0, again) ? 1 : 0;
  });
  ASSERT_TRUE(WaitUntil([&] { return throttle.Waiting() == 1; }));
  EXPECT_EQ(result.load(), -1);
  throttle.Stop();  // a stopping server ends every wait
  t.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(throttle.Waiting(), 0);
}

// Turns are forced by a login held under check: the waiting ones queue in a
// known order, then the held one is refused.
TEST(LoginThrottle, NeverRefusedClientGoesBeforeWaitingGuesses) {
  ManualClock clock;
  TzrLoginThrottle throttle(clock.Fn());
  throttle.SetFailureDelay(0);  // turns only
  uint64_t held = 0;
  ASSERT_TRUE(throttle.Enter("10.0.0.1", "alice", 3, held));

  std::mutex lock;
  std::vector<std::string> order;
  std::vector<std::thread> logins;
  auto login = [&](std::string who, int rank) {
    logins.emplace_back([&, who, rank] {
      uint64_t ticket = 0;
      if (!throttle.Enter("10.0.0.1", "alice", rank, ticket)) return;
      {
        std::lock_guard<std::mutex> g(lock);
        order.push_back(who);
      }
      throttle.Leave(ticket, who != "owner");
    });
  };
  // Guesses of clients refused 1, 5, 2 and 1 times wait first, one after
  // the other; the owner's client (never refused) comes last, from the
  // guessers' address.
  const struct {
    const char* who;
    int rank;
  } guesses[] = {{"rank 1", 1}, {"rank 5", 5}, {"rank 2", 2}, {"rank 1, later", 1}};
  int waiting = 0;
  for (const auto& g : guesses) {
    login(g.who, g.rank);
    ++waiting;
    ASSERT_TRUE(WaitUntil([&] { return throttle.Waiting() == waiting; }));
  }
  login("owner", 0);
  ASSERT_TRUE(WaitUntil([&] { return throttle.Waiting() == waiting + 1; }));

  throttle.Leave(held, true);
  for (auto& t : logins) t.join();
  EXPECT_EQ(order, (std::vector<std::string>{"owner", "rank 1", "rank 1, later", "rank 2", "rank 5"}));
  EXPECT_EQ(throttle.Waiting(), 0);
}

TEST(LoginThrottle, LoginOfAClosedConnectionGivesUpAndHoldsNobody) {
  ManualClock clock;
  TzrLoginThrottle throttle(clock.Fn());
  throttle.SetFailureDelay(0);
  uint64_t held = 0;
  ASSERT_TRUE(throttle.Enter("10.0.0.1", "alice", 0, held));

  std::atomic<bool> closed{false};
  std::atomic<int> goneResult{-1};
  std::thread gone([&] {
    uint64_t ticket = 0;
    goneResult = throttle.Enter("10.0.0.1", "alice", 0, ticket, [&] { return closed.load(); }) ? 1 : 0;
  });
  ASSERT_TRUE(WaitUntil([&] { return throttle.Waiting() == 1; }));
  std::atomic<bool> nextIn{false};
  std::thread next([&] {
    uint64_t ticket = 0;
    if (!throttle.Enter("10.0.0.1", "alice", 0, ticket)) return;
    nextIn = true;
    throttle.Leave(ticket, false);
  });
  ASSERT_TRUE(WaitUntil([&] { return throttle.Waiting() == 2; }));

  closed = true;
  throttle.Wake();
  gone.join();
  EXPECT_EQ(goneResult.load(), 0) << "a closed connection's login is not checked";
  EXPECT_EQ(throttle.Waiting(), 1);
  EXPECT_FALSE(nextIn.load()) << "the key is still held";
  throttle.Leave(held, false);
  next.join();
  EXPECT_TRUE(nextIn.load()) << "the login that gave up held nobody";
}

}  // namespace
