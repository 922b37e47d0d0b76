// A background task's cancel (Cancel, or the destruction that comes with
// its session's end or the server's stop) reaches its work at the next
// time-out check, not only at its next progress report: a long step
// between two reports ends as an aborted statement does (15461). The work
// hook stands in for such a step: it loops on the time-out check, with no
// deadline, as the task's work runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/zrsrEngineFixture.h"
#include "support/zrsrRentTable.h"
#include "zrsrServerTasks.h"
#include "zrsrTimeoutHandling.h"

namespace {

enum TaskStep { kNotYet, kInStep, kAborted, kRanOut, kOtherFailure };

class TaskAbort : public TzrEngineFixture {
 protected:
  void TearDown() override {
    zrSetTaskWorkHook(nullptr);
    TzrEngineFixture::TearDown();
  }
  // Waits for cond at most a minute (the fixed engine needs about a second).
  template <class Cond>
  static bool WithinAMinute(Cond cond) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!cond() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return cond();
  }
};

TEST_F(TaskAbort, CancelAndDestructionEndALongStepAtItsNextTimeoutCheck) {
  TzrServerDatabase* db = OpenDatabase(dir);
  TzrRentTable rent(false);
  ASSERT_EQ(db->TableBuild(false, "Rent", *rent.def), 0);
  for (const bool freed : {false, true}) {
    SCOPED_TRACE(freed ? "task freed" : "task cancelled");
    std::atomic<int> step{kNotYet};
    zrSetTaskWorkHook([&step](TzrServerTaskInfo&) {
      SetTimeoutDeadline(0, true);  // the work runs without a deadline
      step.store(kInStep);
      // Far longer than the fixed engine needs (about a second), and short
      // enough that a broken one fails the test soon.
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      try {
        while (std::chrono::steady_clock::now() < end) (void)CheckTimeout();
        step.store(kRanOut);
      } catch (const EzrBaseException& e) {
        step.store(e.ErrorCode() == zrecOperationTimedOut ? kAborted : kOtherFailure);
      }
    });
    TzrAbstractTaskInfo* task = nullptr;
    ASSERT_EQ(db->TablePack("Rent", task), 0);
    ASSERT_TRUE(WithinAMinute([&] { return step.load() != kNotYet; }));
    if (freed) {
      FreeServerObject(task);  // waits until the thread has finished
    } else {
      ASSERT_EQ(task->Cancel(), 0);
      EXPECT_TRUE(WithinAMinute([&] { return step.load() != kInStep; }));
    }
    EXPECT_EQ(step.load(), kAborted);
    if (!freed) {
      TzrTaskStatus status;
      bool completed = false;
      EXPECT_TRUE(WithinAMinute([&] { return task->GetStatus(completed, status) == 0 && completed; }));
      EXPECT_EQ(status.status, zrecUpdateAborted);
      FreeServerObject(task);
    }
  }
  bool exists = true;
  ASSERT_EQ(db->TableExists("Rent", exists), 0);
  EXPECT_TRUE(exists) << "the source stays";
}

}  // namespace
