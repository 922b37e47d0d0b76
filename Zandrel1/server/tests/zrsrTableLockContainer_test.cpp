#include "zrsrTableLockContainer.h"

#include <gtest/gtest.h>

#include "zrsrTimeoutHandling.h"

namespace {

struct FakeTransaction : TzrLockTransaction {
  bool failed = false;
  bool IsCurrentLevelFailed() const override { return failed; }
};

// Two cursors (identities only) and two transactions.
class LockContainerTest : public ::testing::Test {
 protected:
  void SetUp() override { SetTimeoutDeadline(0, false); }  // no deadline: nothing waits
  TzrTableLockContainer locks;
  int cursorA = 0, cursorB = 0;
  const void* a = &cursorA;
  const void* b = &cursorB;
  FakeTransaction tx1, tx2;
};

TEST_F(LockContainerTest, ReadLocksCountPerCursor) {
  EXPECT_TRUE(locks.AcquireReadLock(nullptr, a, true));
  EXPECT_TRUE(locks.AcquireReadLock(nullptr, a, true));
  EXPECT_TRUE(locks.ReleaseReadLock(a));
  EXPECT_EQ(locks.IsReadLocked(a), zrlqMine);
  EXPECT_EQ(locks.IsReadLocked(b), zrlqOthers);
  EXPECT_TRUE(locks.ReleaseReadLock(a));
  EXPECT_EQ(locks.IsReadLocked(a), zrlqNone);
  EXPECT_FALSE(locks.ReleaseReadLock(a));
}

TEST_F(LockContainerTest, WriteLockGrantRules) {
  // The only reader may take the write lock; with a second reader it may not.
  ASSERT_TRUE(locks.AcquireReadLock(nullptr, a, true));
  ASSERT_TRUE(locks.AcquireReadLock(nullptr, b, true));
  EXPECT_FALSE(locks.AcquireWriteLock(nullptr, a, false));  // no deadline: gives up at once
  EXPECT_EQ(locks.WaitingRequestCount(), 0);
  ASSERT_TRUE(locks.ReleaseReadLock(b));
  EXPECT_TRUE(locks.AcquireWriteLock(nullptr, a, true));
  EXPECT_TRUE(locks.AcquireWriteLock(nullptr, a, true));  // nested
  EXPECT_EQ(locks.IsWriteLocked(a), zrlqMine);
  EXPECT_EQ(locks.IsWriteLocked(b), zrlqOthers);
  // Others can neither read nor write; the owner can read.
  EXPECT_FALSE(locks.AcquireReadLock(nullptr, b, true));
  EXPECT_FALSE(locks.AcquireWriteLock(nullptr, b, true));
  EXPECT_TRUE(locks.AcquireReadLock(nullptr, a, true));
  EXPECT_FALSE(locks.ReleaseWriteLock(b));
  EXPECT_TRUE(locks.ReleaseWriteLock(a));
  EXPECT_EQ(locks.IsWriteLocked(b), zrlqOthers);  // one level left
  EXPECT_TRUE(locks.ReleaseWriteLock(a));
  EXPECT_EQ(locks.IsWriteLocked(b), zrlqNone);
  EXPECT_FALSE(locks.ReleaseWriteLock(a));
  // Record locks of another cursor block both table locks.
  locks.ReleaseCursorTableLocks(a);
  ASSERT_EQ(locks.AcquireRecordLock(nullptr, b, true, 7), zrrlGranted);
  EXPECT_FALSE(locks.AcquireReadLock(nullptr, a, true));
  EXPECT_FALSE(locks.AcquireWriteLock(nullptr, a, true));
  EXPECT_TRUE(locks.AcquireWriteLock(nullptr, b, true));
}

TEST_F(LockContainerTest, RecordLockRules) {
  EXPECT_EQ(locks.AcquireRecordLock(nullptr, a, true, 5), zrrlGranted);
  EXPECT_EQ(locks.AcquireRecordLock(nullptr, a, true, 5), zrrlAlreadyHeld);
  EXPECT_EQ(locks.AcquireRecordLock(nullptr, b, true, 5), zrrlBusy);
  EXPECT_EQ(locks.AcquireRecordLock(nullptr, b, true, 6), zrrlGranted);
  EXPECT_EQ(locks.IsRecordLocked(a, 5), zrlqMine);
  EXPECT_EQ(locks.IsRecordLocked(a, 6), zrlqOthers);
  EXPECT_EQ(locks.IsRecordLocked(a, 4), zrlqNone);
  // Any read lock refuses record locks, the requester's own included.
  locks.ReleaseCursorRecordLocks(b);
  ASSERT_TRUE(locks.AcquireReadLock(nullptr, a, true));
  EXPECT_EQ(locks.AcquireRecordLock(nullptr, a, true, 9), zrrlBusy);
  locks.ReleaseCursorTableLocks(a);
  // References order as signed values.
  EXPECT_EQ(locks.AcquireRecordLock(nullptr, a, true, INT64_MIN), zrrlGranted);
  EXPECT_EQ(locks.AcquireRecordLock(nullptr, a, true, -1), zrrlGranted);
  EXPECT_EQ(locks.AcquireRecordLock(nullptr, a, true, 1), zrrlGranted);
  EXPECT_EQ(locks.IsRecordLocked(b, INT64_MIN), zrlqOthers);
  EXPECT_TRUE(locks.CheckInvariants());
  EXPECT_FALSE(locks.ReleaseRecordLock(b, nullptr, 1));
  EXPECT_TRUE(locks.ReleaseRecordLock(a, nullptr, 1));
  EXPECT_FALSE(locks.ReleaseRecordLock(a, nullptr, 1));
}

TEST_F(LockContainerTest, OwnerKeepsOtherTransactionsOut) {
  ASSERT_EQ(locks.AcquireRecordLock(&tx1, a, true, 3), zrrlGranted);
  ASSERT_TRUE(locks.ReleaseRecordLock(a, &tx1, 3));  // changed inside tx1: tx1 owns the table
  EXPECT_EQ(locks.Owner(), &tx1);
  EXPECT_FALSE(locks.AcquireReadLock(&tx2, b, true));
  EXPECT_FALSE(locks.AcquireWriteLock(&tx2, b, true));
  EXPECT_EQ(locks.AcquireRecordLock(&tx2, b, true, 4), zrrlBusy);
  EXPECT_EQ(locks.AcquireRecordLock(nullptr, b, true, 4),
            zrrlBusy);                                   // no transaction counts as another
  EXPECT_TRUE(locks.AcquireReadLock(nullptr, b, true));  // table locks without one pass
  locks.ReleaseCursorTableLocks(b);
  EXPECT_EQ(locks.AcquireRecordLock(&tx1, a, true, 4), zrrlGranted);
  locks.ReleaseCursorRecordLocks(a);
  locks.ReleaseOwner(&tx2);  // not the owner: nothing
  EXPECT_EQ(locks.Owner(), &tx1);
  locks.ReleaseOwner(&tx1);
  EXPECT_TRUE(locks.AcquireReadLock(&tx2, b, true));
  // A transaction whose level failed never becomes owner.
  locks.ReleaseCursorTableLocks(b);
  tx2.failed = true;
  locks.SetOwner(&tx2);
  EXPECT_EQ(locks.Owner(), nullptr);
}

TEST_F(LockContainerTest, CursorWideReleases) {
  ASSERT_TRUE(locks.AcquireReadLock(nullptr, a, true));
  ASSERT_TRUE(locks.AcquireReadLock(nullptr, a, true));
  ASSERT_TRUE(locks.AcquireWriteLock(nullptr, a, true));
  ASSERT_TRUE(locks.AcquireWriteLock(nullptr, a, true));
  locks.ReleaseCursorTableLocks(a);
  EXPECT_EQ(locks.IsReadLocked(b), zrlqNone);
  EXPECT_EQ(locks.IsWriteLocked(b), zrlqNone);
  for (int64_t r = 0; r < 100; ++r)
    ASSERT_EQ(locks.AcquireRecordLock(nullptr, r % 2 ? a : b, true, r), zrrlGranted);
  locks.ReleaseCursorRecordLocks(a);
  EXPECT_EQ(locks.IsRecordLocked(a, 1), zrlqNone);
  EXPECT_EQ(locks.IsRecordLocked(a, 2), zrlqOthers);
  EXPECT_TRUE(locks.CheckInvariants());
}

TEST_F(LockContainerTest, ExpiredDeadlineDoesNotQueue) {
  ASSERT_TRUE(locks.AcquireWriteLock(nullptr, a, true));
  SetTimeoutDeadline(5, true);  // 5 ms or less: no wait at all
  EXPECT_FALSE(locks.AcquireReadLock(nullptr, b, false));
  EXPECT_EQ(locks.WaitingRequestCount(), 0);
}

}  // namespace
