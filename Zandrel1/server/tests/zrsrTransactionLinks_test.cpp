#include "zrsrTransactionLinks.h"

#include <gtest/gtest.h>

#include "zrsrTimeoutHandling.h"

namespace {

int t1, t2, t3;  // transaction identities
const void* T1 = &t1;
const void* T2 = &t2;
const void* T3 = &t3;

class LinksTest : public ::testing::Test {
 protected:
  void SetUp() override { SetTimeoutDeadline(0, false); }  // no deadline: no waiting
  void TearDown() override { EXPECT_TRUE(table.CheckInvariants()); }
  TzrTableLinks table;
};

TEST_F(LinksTest, ReadersShareAndWritersWaitInOrder) {
  TzrTableLink r1(T1, 0, false), r2(T2, 0, false), w3(T3, 0, true), r1b(T1, 1, false);
  ASSERT_EQ(table.Join(r1, nullptr, false), 0);
  ASSERT_EQ(table.Join(r2, nullptr, false), 0);
  EXPECT_EQ(r2.State(), TzrLinkState::Granted);
  ASSERT_EQ(table.Join(w3, nullptr, false), 0);
  EXPECT_EQ(w3.State(), TzrLinkState::Waiting);
  EXPECT_EQ(w3.WaitForGrant(), zrecLockTimeout);  // no deadline: no wait
  table.Release(r1);
  EXPECT_EQ(w3.State(), TzrLinkState::Waiting);  // r2 still reads
  table.Release(r2);
  EXPECT_EQ(w3.State(), TzrLinkState::Granted);
  EXPECT_EQ(w3.WaitForGrant(), 0);
  // A reader waits behind a granted writer.
  ASSERT_EQ(table.Join(r1b, nullptr, false), 0);
  EXPECT_EQ(r1b.State(), TzrLinkState::Waiting);
  table.Release(w3);
  EXPECT_EQ(r1b.State(), TzrLinkState::Granted);
  table.Release(r1b);
}

// A new reader does not pass a pending conversion (nor links already
// waiting): readers arriving one after another never starve a writer.
TEST_F(LinksTest, NewReaderQueuesBehindAPendingConversion) {
  TzrTableLink r1(T1, 0, false), r2(T2, 0, false), w1(T1, 0, true), r3(T3, 0, false);
  ASSERT_EQ(table.Join(r1, nullptr, false), 0);
  ASSERT_EQ(table.Join(r2, nullptr, false), 0);
  ASSERT_EQ(table.Join(w1, &r1, false), 0);
  ASSERT_TRUE(table.HasPendingConversion());
  ASSERT_EQ(table.Join(r3, nullptr, false), 0);
  EXPECT_EQ(r3.State(), TzrLinkState::Waiting);
  table.Release(r2);
  EXPECT_EQ(w1.State(), TzrLinkState::Granted);
  EXPECT_EQ(r3.State(), TzrLinkState::Waiting);  // behind the writer now
  table.ForgetPrevious(w1);
  table.Release(w1);
  EXPECT_EQ(r3.State(), TzrLinkState::Granted);
  table.Release(r3);
}

TEST_F(LinksTest, QueueStopsAtTheFirstRefusal) {
  TzrTableLink w1(T1, 0, true), w2(T2, 0, true), r3(T3, 0, false);
  ASSERT_EQ(table.Join(w1, nullptr, false), 0);
  ASSERT_EQ(table.Join(w2, nullptr, false), 0);
  ASSERT_EQ(table.Join(r3, nullptr, false), 0);
  EXPECT_EQ(table.WaitingCount(), 2);
  table.Release(w1);
  EXPECT_EQ(w2.State(), TzrLinkState::Granted);
  EXPECT_EQ(r3.State(), TzrLinkState::Waiting);  // behind the writer
  table.Release(w2);
  EXPECT_EQ(r3.State(), TzrLinkState::Granted);
  table.Release(r3);
}

TEST_F(LinksTest, ConversionWaitsForTheOtherReaderThenReplacesTheRead) {
  TzrTableLink r1(T1, 0, false), r2(T2, 0, false), w1(T1, 1, true);
  ASSERT_EQ(table.Join(r1, nullptr, false), 0);
  ASSERT_EQ(table.Join(r2, nullptr, false), 0);
  ASSERT_EQ(table.Join(w1, &r1, false), 0);
  EXPECT_EQ(w1.State(), TzrLinkState::Converting);
  EXPECT_TRUE(table.HasPendingConversion());
  table.Release(r2);  // T2 ends
  EXPECT_EQ(w1.State(), TzrLinkState::Granted);
  EXPECT_EQ(table.GrantedCount(), 1);  // the read link was replaced
  // Rolling the converting level back gives the read link its place again.
  table.Release(w1);
  EXPECT_EQ(table.GrantedCount(), 1);
  TzrTableLink w2(T2, 0, true);
  ASSERT_EQ(table.Join(w2, nullptr, false), 0);
  EXPECT_EQ(w2.State(), TzrLinkState::Waiting);
  table.Release(r1);
  EXPECT_EQ(w2.State(), TzrLinkState::Granted);
  table.Release(w2);
}

TEST_F(LinksTest, SecondConversionIsADeadlock) {
  TzrTableLink r1(T1, 0, false), r2(T2, 0, false), w1(T1, 0, true), w2(T2, 0, true);
  ASSERT_EQ(table.Join(r1, nullptr, false), 0);
  ASSERT_EQ(table.Join(r2, nullptr, false), 0);
  ASSERT_EQ(table.Join(w1, &r1, false), 0);
  EXPECT_EQ(table.Join(w2, &r2, false), zrecDeadlock);
  // The deadlocked transaction releases its links: the first is granted.
  table.Release(r2);
  EXPECT_EQ(w1.State(), TzrLinkState::Granted);
  table.ForgetPrevious(w1);  // same level: the read link is freed
  table.Release(w1);
  EXPECT_EQ(table.GrantedCount(), 0);
}

TEST_F(LinksTest, SnapshotReadsDoNotWait) {
  TzrTableLink w1(T1, 0, true), s2(T2, 0, false);
  ASSERT_EQ(table.Join(w1, nullptr, false), 0);
  ASSERT_EQ(table.Join(s2, nullptr, true), 0);
  EXPECT_EQ(s2.State(), TzrLinkState::Granted);
  EXPECT_TRUE(s2.IsSnapshot());
  EXPECT_EQ(table.GrantedCount(), 1);  // outside the grant rule
  table.Release(s2);
  table.Release(w1);
}

}  // namespace
