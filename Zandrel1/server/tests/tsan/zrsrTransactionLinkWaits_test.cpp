// A transaction waiting for its table link, released by another thread.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "zrsrTimeoutHandling.h"
#include "zrsrTransactionLinks.h"

namespace {

int t1, t2;

void WaitUntilLinkQueued(const TzrTableLinks& table) {
  while (table.WaitingCount() == 0) std::this_thread::yield();
}

TEST(TransactionLinkWaits, ConversionGrantedWhenTheOtherReaderEnds) {
  TzrTableLinks table;
  // Two readers of different transactions, and a write link with which t1 converts its read.
  TzrTableLink r1(&t1, 0, false), r2(&t2, 0, false), w1(&t1, 0, true);
  ASSERT_EQ(table.Join(r1, nullptr, false), 0);
  ASSERT_EQ(table.Join(r2, nullptr, false), 0);
  auto writer = std::async(std::launch::async, [&] {
    SetTimeoutDeadline(60000, false);
    // Passing r1 as the previous link makes this a conversion; an error code returns before any
    // wait.
    if (int32_t code = table.Join(w1, &r1, false)) return code;
    return w1.WaitForGrant();
  });
  WaitUntilLinkQueued(table);
  table.Release(r2);
  EXPECT_EQ(writer.get(), 0);
  // r1 is not released on its own, since w1 took its place; w1 drops its reference to it before it
  // is released.
  table.ForgetPrevious(w1);
  table.Release(w1);
  EXPECT_TRUE(table.CheckInvariants());
}

TEST(TransactionLinkWaits, TimeOutGivesUp) {
  TzrTableLinks table;
  TzrTableLink w1(&t1, 0, true), w2(&t2, 0, true);
  ASSERT_EQ(table.Join(w1, nullptr, false), 0);
  auto waiter = std::async(std::launch::async, [&] {
    SetTimeoutDeadline(30, false);
    (void)table.Join(w2, nullptr, false);
    // The wait gives the verdict: w1 stays held until this thread is done, so only the 30 ms
    // deadline can end it.
    int32_t code = w2.WaitForGrant();
    table.Release(w2);  // the caller frees its link
    return code;
  });
  EXPECT_EQ(waiter.get(), zrecLockTimeout);
  EXPECT_EQ(table.WaitingCount(), 0);
  table.Release(w1);
}

}  // namespace
