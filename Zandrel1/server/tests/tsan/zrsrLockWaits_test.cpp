// Threads waiting on table locks and on the session lock. Each test forces
// its interleaving: the main thread waits until the other thread is queued
// (WaitingRequestCount) before it releases anything.
#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <thread>

#include "zrsdErrors.h"
#include "zrsdServerEngine.h"
#include "zrsrTableLockContainer.h"
#include "zrsrTimeoutHandling.h"

namespace {

constexpr uint32_t kLongWaitMs = 60000;  // only a broken wake-up ever waits this long

// Two instances serve as two distinct owners of the same cursor's lock; neither reports a failed
// level.
struct FakeTransaction : TzrLockTransaction {
  bool IsCurrentLevelFailed() const override { return false; }
};

// Spins until at least n requests are queued, so a release that follows is sure to meet a parked
// waiter. It has no limit of its own: if a request never queues, the test hangs here rather than
// failing.
void WaitUntilQueued(const TzrTableLockContainer& locks, int n) {
  while (locks.WaitingRequestCount() < n) std::this_thread::yield();
}

// Only the three distinct addresses matter, as cursor identities; the values are never read.
int c1, c2, c3;
const void* A = &c1;
const void* B = &c2;
const void* C = &c3;

TEST(LockWaits, ReleaseEndsTheWait) {
  TzrTableLockContainer locks;
  ASSERT_TRUE(locks.AcquireWriteLock(nullptr, A, true));
  auto reader = std::async(std::launch::async, [&] {
    // Set inside the lambda because the deadline has to belong to the thread that waits, not to
    // the one that starts it.
    SetTimeoutDeadline(kLongWaitMs, false);
    return locks.AcquireReadLock(nullptr, B, false);
  });
  WaitUntilQueued(locks, 1);
  ASSERT_TRUE(locks.ReleaseWriteLock(A));
  EXPECT_TRUE(reader.get());
  // Asked from A's side, the answer "others" shows both that B holds its read lock and that A kept
  // none.
  EXPECT_EQ(locks.IsReadLocked(A), zrlqOthers);
  EXPECT_EQ(locks.WaitingRequestCount(), 0);
}

TEST(LockWaits, ReadToWriteWhenTheOtherReaderEnds) {
  TzrTableLockContainer locks;
  ASSERT_TRUE(locks.AcquireReadLock(nullptr, A, true));
  ASSERT_TRUE(locks.AcquireReadLock(nullptr, B, true));
  auto writer = std::async(std::launch::async, [&] {
    SetTimeoutDeadline(kLongWaitMs, false);
    // A's own read lock does not stand in the way of its write request; only B's does, so ending B
    // is enough.
    return locks.AcquireWriteLock(nullptr, A, false);
  });
  WaitUntilQueued(locks, 1);
  locks.ReleaseCursorTableLocks(B);  // B's transaction ended
  EXPECT_TRUE(writer.get());
  EXPECT_EQ(locks.IsWriteLocked(B), zrlqOthers);
}

TEST(LockWaits, GrantedWaiterWakesTheNext) {
  TzrTableLockContainer locks;
  ASSERT_TRUE(locks.AcquireWriteLock(nullptr, A, true));
  auto first = std::async(std::launch::async, [&] {
    SetTimeoutDeadline(kLongWaitMs, false);
    return locks.AcquireReadLock(nullptr, B, false);
  });
  WaitUntilQueued(locks, 1);
  // Started only once the first request is queued, which fixes the queue order as B, then C.
  auto second = std::async(std::launch::async, [&] {
    SetTimeoutDeadline(kLongWaitMs, false);
    return locks.AcquireReadLock(nullptr, C, false);
  });
  WaitUntilQueued(locks, 2);
  ASSERT_TRUE(locks.ReleaseWriteLock(A));  // wakes the first only
  EXPECT_TRUE(first.get());
  // No further release follows, so C can only get through if B's grant passes the wake-up on.
  EXPECT_TRUE(second.get());
}

// Regression: a read lock granted through the cursor's existing entry used to
// leave the next waiter asleep on a free lock until its deadline.
TEST(LockWaits, ExistingReadEntryGrantWakesTheNext) {
  TzrTableLockContainer locks;
  FakeTransaction owner, other;
  ASSERT_TRUE(locks.AcquireReadLock(nullptr, A, true));
  // A's lock now belongs to owner, so the same cursor asking under other has to wait.
  locks.SetOwner(&owner);
  auto again = std::async(std::launch::async, [&] {
    SetTimeoutDeadline(kLongWaitMs, false);
    return locks.AcquireReadLock(&other, A, false);  // A's entry exists
  });
  WaitUntilQueued(locks, 1);
  auto next = std::async(std::launch::async, [&] {
    SetTimeoutDeadline(kLongWaitMs, false);
    return locks.AcquireReadLock(&other, B, false);
  });
  WaitUntilQueued(locks, 2);
  locks.ReleaseOwner(&owner);
  EXPECT_TRUE(again.get());
  EXPECT_TRUE(next.get());
}

TEST(LockWaits, DeadlineEndsTheWaitRefused) {
  TzrTableLockContainer locks;
  ASSERT_EQ(locks.AcquireRecordLock(nullptr, A, true, 42), zrrlGranted);
  auto waiter = std::async(std::launch::async, [&] {
    // Nobody releases record 42, so these 30 ms are the only way out of the wait.
    SetTimeoutDeadline(30, false);
    return locks.AcquireRecordLock(nullptr, B, false, 42);
  });
  EXPECT_EQ(waiter.get(), zrrlBusy);  // the cursor answers 10249 for this
  EXPECT_EQ(locks.WaitingRequestCount(), 0);
  EXPECT_EQ(locks.IsRecordLocked(B, 42), zrlqOthers);
}

TEST(SessionLock, SecondThreadIsRefusedAtOnce) {
  TzrSimpleLock lock;
  lock.Acquire();
  lock.Acquire();  // re-entrant for its owner
  // Runs op on a fresh thread and returns its error code, or 0 if nothing was thrown. The get()
  // blocks, so the checks run strictly one after another with the main thread's steps.
  auto refused = [&](auto op) {
    return std::async(std::launch::async,
                      [&, op] {
                        try {
                          op();
                        } catch (const EzrBaseException& e) {
                          return e.ErrorCode();
                        }
                        return 0;
                      })
        .get();
  };
  EXPECT_EQ(refused([&] { lock.Acquire(); }), zrecSystemReentered);
  EXPECT_EQ(refused([&] { lock.Release(); }), zrecSystemReentered);
  // Two takes need two releases: the depth goes from 2 to 1 here, and other threads are refused
  // until it reaches 0.
  lock.Release();
  EXPECT_EQ(refused([&] { lock.Acquire(); }), zrecSystemReentered);  // one level still held
  lock.Release();
  EXPECT_EQ(refused([&] {
              lock.Acquire();
              lock.Release();
            }),
            0);
}

TEST(SessionLock, FirstTakeClearsTheThreadsAbortFlag) {
  TzrSimpleLock lock;
  std::atomic<uint8_t>* flag = nullptr;
  std::thread worker([&] {
    flag = GetAbortFlagAddress();
    flag->store(1);
    lock.Acquire();
    EXPECT_EQ(flag->load(), 0);
    SetTimeoutDeadline(0, false);
    // With deadline 0 there is no time limit, reported as UINT32_MAX; a flag still set would make
    // this call throw instead.
    EXPECT_EQ(CheckTimeout(), UINT32_MAX);
    lock.Release();
  });
  worker.join();
  EXPECT_TRUE(lock.IsFree());
}

TEST(SessionLock, AnotherThreadAbortsTheRunningOperation) {
  std::atomic<std::atomic<uint8_t>*> flag{nullptr};
  std::latch ready(1), aborted(1);
  auto worker = std::async(std::launch::async, [&] {
    // No time limit, so the exception below can only come from the abort flag.
    SetTimeoutDeadline(0, false);
    flag = GetAbortFlagAddress();
    ready.count_down();
    // Parks the worker until the flag is set, which also keeps its thread, and so the flag's
    // address, alive while the main thread stores to it.
    aborted.wait();
    try {
      CheckTimeout();
    } catch (const EzrServerException& e) {
      return e.ErrorCode();
    }
    return 0;
  });
  ready.wait();
  flag.load()->store(1);
  aborted.count_down();
  EXPECT_EQ(worker.get(), zrecOperationTimedOut);
}

}  // namespace
