// A second thread that enters a session another thread is using is refused
// at once with 8455; once the first leaves, it may enter.
#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <latch>
#include <thread>

#include "zrsrServerEngine.h"

namespace {

TEST(BusySession, SecondThreadGets8455) {
  TzrServerEngine engine;
  engine.SetMaxRAM(16);
  engine.SetTempStoreSize(0);
  engine.Activate();
  TzrAbstractSession* session = nullptr;
  ASSERT_EQ(engine.SessionOpen(session, "u", "p", 0), 0);
  TzrAbstractDatabase* db = nullptr;
  ASSERT_EQ(session->DatabaseOpen(db, "Path", "#busy", 2, 1, 0), 0);

  std::latch inside(1), checked(1);
  std::thread owner([&] {
    db->SessionLock().Acquire();  // as an operation in progress does
    inside.count_down();
    checked.wait();
    db->SessionLock().Release();
  });
  inside.wait();
  int32_t level = 0;
  auto other =
      std::async(std::launch::async, [&] { return db->TransactionStart(false, false); }).get();
  EXPECT_EQ(other, zrecSystemReentered);
  checked.count_down();
  owner.join();
  EXPECT_EQ(
      std::async(std::launch::async, [&] { return db->TransactionStart(false, false); }).get(), 0);
  EXPECT_EQ(db->TransactionGetLevel(level), 0);
  engine.Deactivate();
}

}  // namespace
