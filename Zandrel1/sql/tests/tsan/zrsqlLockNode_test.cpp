// The use lock of statement nodes under threads: the lock is created once
// even when threads race to create it, and a reset asked for from another
// thread runs only while no use of the node is in progress.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "zrsqlParser.h"

TEST(SqlLockNode, ResetFromAnotherThreadOnlyWhenIdle) {
  TzrsqlParser p;
  p.ParseText("SELECT a FROM t");
  ASSERT_TRUE(p.Successful());
  TzrSqlRootNode* st = p.Block()->Statement(0);

  std::latch start(3);
  std::atomic<int> resetsWhileBusy{0};
  auto user = [&] {
    start.arrive_and_wait();
    for (int i = 0; i < 2000; ++i) {
      st->BeginUse();
      st->EndUse();
    }
  };
  auto resetter = [&] {
    start.arrive_and_wait();
    for (int i = 0; i < 2000; ++i)
      st->ResetWhenIdle([&] {
        if (st->UseCount() != 0) resetsWhileBusy.fetch_add(1);
      });
  };
  std::thread a(user), b(user), c(resetter);
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(resetsWhileBusy.load(), 0);
  EXPECT_EQ(st->UseCount(), 0);
  st->BeginUse();
  std::thread other([&] { EXPECT_FALSE(st->ResetWhenIdleCallback()); });
  other.join();
  st->EndUse();
  EXPECT_TRUE(st->ResetWhenIdleCallback());
}
