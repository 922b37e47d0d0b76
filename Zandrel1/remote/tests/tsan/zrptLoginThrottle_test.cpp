// The login throttle: logins sharing an address or an account take turns
// across connections, and a refused one closes both keys for the delay.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
  ASSERT_TRUE(throttle.Enter("10.0.0.1", "alice", ticket));
  throttle.Leave(ticket, /*failed=*/false);
  EXPECT_EQ(throttle.ClosedUntil("10.0.0.1", "alice"), 0u) << "a success closes nothing";

  ASSERT_TRUE(throttle.Enter("10.0.0.1", "alice", ticket));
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
  ASSERT_TRUE(throttle.Enter("10.0.0.1", "bob", ticket)) << "open again after the delay";
  throttle.Leave(ticket, false);
}

TEST(LoginThrottle, AttemptsOnOneKeyTakeTurnsAndOthersPass) {
  ManualClock clock;
  TzrLoginThrottle throttle(clock.Fn());
  throttle.SetFailureDelay(0);
  uint64_t first = 0;
  ASSERT_TRUE(throttle.Enter("10.0.0.1", "alice", first));

  // Another connection of the same address waits for the first attempt.
  std::atomic<bool> secondIn{false};
  uint64_t second = 0;
  std::thread t([&] {
    if (throttle.Enter("10.0.0.1", "bob", second)) secondIn = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return throttle.Waiting() == 1; }));
  EXPECT_FALSE(secondIn.load());
  // Another address and account passes at once.
  uint64_t other = 0;
  ASSERT_TRUE(throttle.Enter("10.0.0.2", "carol", other));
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
  ASSERT_TRUE(throttle.Enter("10.0.0.1", "alice", ticket));
  throttle.Leave(ticket, true);
  std::atomic<int> result{-1};
  std::thread t([&] {
    uint64_t again = 0;
    result = throttle.Enter("10.0.0.9", "alice", again) ? 1 : 0;
  });
  ASSERT_TRUE(WaitUntil([&] { return throttle.Waiting() == 1; }));
  EXPECT_EQ(result.load(), -1);
  throttle.Stop();  // a stopping server ends every wait
  t.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(throttle.Waiting(), 0);
}

}  // namespace
