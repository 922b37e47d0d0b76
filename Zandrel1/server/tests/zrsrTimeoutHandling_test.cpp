#include "zrsrTimeoutHandling.h"

#include <gtest/gtest.h>

#include "zrsdErrors.h"
#include "zrsdServerEngine.h"

namespace {

uint64_t g_now = 0;
uint64_t FakeTickCount() { return g_now; }

// Each test runs on its own fresh record: the thread's record is reset and
// the clock replaced.
class TimeoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zrSetTickSource(&FakeTickCount);
    g_now = 1'000'000;
    TzrThreadTimeoutState& s = zrThreadTimeoutState();
    s.deadline = kzrDeadlineUnset;
    s.nestingCount = 0;
    s.lastIdleTick = 0;
    s.abortFlag = 0;
    s.idleCallback = nullptr;
  }
  void TearDown() override {
    zrThreadTimeoutState().abortFlag = 0;
    zrThreadTimeoutState().idleCallback = nullptr;
    zrSetTickSource(nullptr);
  }
};

int32_t CheckCode() {
  try {
    CheckTimeout();
  } catch (const EzrServerException& e) {
    return e.ErrorCode();
  }
  return 0;
}

TEST_F(TimeoutTest, RemainingAndCheckAtTheEdges) {
  struct Case {
    const char* what;
    uint32_t timeoutMs;
    uint64_t elapsed;
    uint32_t remaining;  // GetTimeRemaining
    int32_t checkCode;   // CheckTimeout: 0 = returns
    uint32_t checkLeft;
  } cases[] = {
      {"10 ms left passes", 1000, 990, 10, 0, 10},
      {"9 ms left is too little", 1000, 991, 9, zrecOperationTimedOut, 0},
      {"plenty left", 5000, 0, 5000, 0, 5000},
      {"deadline reached this tick", 1000, 1000, 1, zrecOperationTimedOut, 0},
      {"deadline passed", 1000, 1001, 1, zrecOperationTimedOut, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_now = 1'000'000;
    SetTimeoutDeadline(c.timeoutMs, false);
    g_now += c.elapsed;
    EXPECT_EQ(GetTimeRemaining(), c.remaining);
    EXPECT_EQ(CheckCode(), c.checkCode);
    if (c.checkCode == 0) EXPECT_EQ(CheckTimeout(), c.checkLeft);
  }
}

TEST_F(TimeoutTest, NoDeadlineAndNeverSet) {
  // A thread that never set a deadline: no deadline for waits, but CheckTimeout
  // refuses to run.
  EXPECT_EQ(GetTimeRemaining(), 0u);
  EXPECT_EQ(CheckCode(), zrecOperationTimedOut);
  // Time-out 0: no deadline at all.
  SetTimeoutDeadline(0, false);
  EXPECT_EQ(GetTimeRemaining(), 0u);
  EXPECT_EQ(CheckTimeout(), UINT32_MAX);
  g_now += 100'000'000;
  EXPECT_EQ(CheckTimeout(), UINT32_MAX);
}

TEST_F(TimeoutTest, ScopeKeepsTheDeadlineUnlessForced) {
  SetTimeoutDeadline(1000, true);
  {
    TzrTimeoutScope scope;
    SetTimeoutDeadline(5000, false);
    EXPECT_EQ(GetTimeRemaining(), 1000u);
    {
      TzrTimeoutScope inner;
      SetTimeoutDeadline(0, false);
      EXPECT_EQ(GetTimeRemaining(), 1000u);
    }
    SetTimeoutDeadline(5000, true);
    EXPECT_EQ(GetTimeRemaining(), 5000u);
  }
  SetTimeoutDeadline(200, false);
  EXPECT_EQ(GetTimeRemaining(), 200u);
}

TEST_F(TimeoutTest, AbortFlagStopsWhateverTheDeadline) {
  SetTimeoutDeadline(0, false);
  GetAbortFlagAddress()->store(1);
  EXPECT_EQ(GetTimeRemaining(), 1u);
  EXPECT_EQ(CheckCode(), zrecOperationTimedOut);
  SetTimeoutDeadline(60000, false);
  EXPECT_EQ(CheckCode(), zrecOperationTimedOut);
  GetAbortFlagAddress()->store(0);
  EXPECT_EQ(CheckTimeout(), 60000u);
}

// A lock wait counts as begun whether it waits or not; in a read-ahead
// scope (nested too) it gives up at once however much time is left, and
// waits again once the scopes are closed.
TEST_F(TimeoutTest, WaitsAheadOfTheClientGiveUpAtOnce) {
  SetTimeoutDeadline(60000, false);
  int waited = 0;
  auto wait = [&](uint32_t) { return ++waited > 0; };
  const uint64_t before = zrLockWaitsBegun();
  EXPECT_FALSE(zrReadingAhead());
  {
    TzrReadAheadScope ahead;
    {
      TzrReadAheadScope inner;
      EXPECT_FALSE(WaitWithinDeadline(wait));
    }
    EXPECT_TRUE(zrReadingAhead());
    EXPECT_FALSE(WaitWithinDeadline(wait));
  }
  EXPECT_FALSE(zrReadingAhead());
  EXPECT_EQ(waited, 0);
  EXPECT_TRUE(WaitWithinDeadline(wait));
  EXPECT_EQ(waited, 1);
  EXPECT_EQ(zrLockWaitsBegun() - before, 3u);
}

TEST_F(TimeoutTest, IdleCallbackAtMostOncePerSecond) {
  int calls = 0;
  SetThreadIdleCallback([&] { ++calls; });
  SetTimeoutDeadline(0, false);
  (void)CheckTimeout();  // the first call on a thread runs it
  EXPECT_EQ(calls, 1);
  g_now += 500;
  (void)CheckTimeout();
  EXPECT_EQ(calls, 1);
  g_now += 500;  // exactly 1000 ms: not yet
  (void)CheckTimeout();
  EXPECT_EQ(calls, 1);
  g_now += 1;
  (void)CheckTimeout();
  EXPECT_EQ(calls, 2);
  // A clock that went back resets the last idle tick instead of stalling it.
  g_now -= 10'000;
  (void)CheckTimeout();
  EXPECT_EQ(calls, 2);
  g_now += 1001;
  (void)CheckTimeout();
  EXPECT_EQ(calls, 3);
  // The callback runs even when the check then times out.
  SetTimeoutDeadline(5, false);
  g_now += 2000;
  EXPECT_EQ(CheckCode(), zrecOperationTimedOut);
  EXPECT_EQ(calls, 4);
}

// RequestIdleCallbacks (a session ended, the server stops) runs the
// thread's idle callback at its next check however soon, once; then the
// once-a-second rule holds again.
TEST_F(TimeoutTest, RequestedIdleCallbackRunsAtTheNextCheck) {
  int calls = 0;
  SetThreadIdleCallback([&] { ++calls; });
  SetTimeoutDeadline(0, false);
  (void)CheckTimeout();
  EXPECT_EQ(calls, 1);
  g_now += 10;
  (void)CheckTimeout();
  EXPECT_EQ(calls, 1);
  RequestIdleCallbacks();
  g_now += 10;
  (void)CheckTimeout();
  EXPECT_EQ(calls, 2);
  g_now += 10;
  (void)CheckTimeout();
  EXPECT_EQ(calls, 2);
}

// A long loop's steps reach the check every kzrStepsPerCheck (1024) steps:
// an aborted thread raises at its next, and 1024 steps after that again.
TEST_F(TimeoutTest, StepsReachTheCheckEvery1024) {
  SetTimeoutDeadline(0, false);
  zrThreadTimeoutState().abortFlag = 1;
  auto stepsUntilRaised = [] {
    for (int steps = 1; steps <= 4096; ++steps) {
      try {
        CheckTimeoutStep();
      } catch (const EzrServerException& e) {
        EXPECT_EQ(e.ErrorCode(), zrecOperationTimedOut);
        return steps;
      }
    }
    return -1;
  };
  const int first = stepsUntilRaised();
  EXPECT_GE(first, 1);
  EXPECT_LE(first, 1024);
  EXPECT_EQ(stepsUntilRaised(), 1024);
}

TEST_F(TimeoutTest, HooksPointHereWhileInitialised) {
  TzrTimeoutHooks hooks = zrGetTimeoutHooks();
  ASSERT_NE(hooks.abortFlagAddress, nullptr);
  EXPECT_EQ(hooks.abortFlagAddress(), GetAbortFlagAddress());
  SetTimeoutDeadline(1000, false);
  hooks.enterScope();
  SetTimeoutDeadline(9000, false);
  EXPECT_EQ(GetTimeRemaining(), 1000u);
  hooks.leaveScope();
  zrRemoveTimeoutHooks();
  hooks = zrGetTimeoutHooks();
  EXPECT_EQ(hooks.abortFlagAddress, nullptr);
  EXPECT_EQ(hooks.enterScope, nullptr);
  zrInstallTimeoutHooks();
}

}  // namespace
