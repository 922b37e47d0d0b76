// Background tasks between their thread and the caller: a pack polled and
// cancelled while it works, a record count started and polled, and a task
// freed before its work begins. The interleavings come from the task-start
// hook, never from sleeping.
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <thread>

#include "../support/zrsrEngineFixture.h"
#include "zrsrServerCursor.h"
#include "zrsrServerTasks.h"

namespace {

class TaskThreads : public TzrEngineFixture {
 protected:
  void TearDown() override {
    zrSetTaskWorkHook(nullptr);
    TzrEngineFixture::TearDown();
  }
  // Table T: Id (Int32), 500 records.
  TzrServerDatabase* Filled() {
    TzrServerDatabase* db = OpenDatabase(dir, 2, 10000);
    TzrServerDataDict def;
    def.AddField("Id", "", zrtInt32, 0, 0, false);
    EXPECT_EQ(db->TableBuild(false, "T", def), 0);
    TzrAbstractCursor* c = nullptr;
    EXPECT_EQ(db->CursorOpen(c, "T", 2, 0, 0, nullptr), 0);
    std::vector<uint8_t> rec(static_cast<size_t>(c->GetDictionary()->GetRecordLength()));
    EXPECT_EQ(db->TransactionStart(false, false), 0);
    for (int32_t i = 1; i <= 500; ++i) {
      c->GetDictionary()->InitRecord(rec.data());
      c->GetDictionary()->SetRecordField(0, rec.data(), &i);
      EXPECT_EQ(c->RecordInsert(0, rec.data()), 0);
    }
    EXPECT_EQ(db->TransactionCommit(), 0);
    FreeServerObject(c);
    return db;
  }
};

// The caller reads the status while the pack reports progress, then
// cancels once the work has begun; the source keeps its 500 records.
TEST_F(TaskThreads, StatusAndCancelWhileAPackWorks) {
  TzrServerDatabase* db = Filled();
  std::promise<void> begun, go;
  std::shared_future<void> goFuture = go.get_future().share();
  zrSetTaskWorkHook([&begun, goFuture](TzrServerTaskInfo&) {
    begun.set_value();
    goFuture.wait();
  });
  TzrAbstractTaskInfo* task = nullptr;
  ASSERT_EQ(db->TablePack("T", task), 0);
  begun.get_future().wait();
  go.set_value();
  TzrTaskStatus status;
  bool completed = false;
  for (int i = 0; i < 50 && !completed; ++i) ASSERT_EQ(task->GetStatus(completed, status), 0);
  ASSERT_EQ(task->Cancel(), 0);
  ASSERT_EQ(task->GetStatus(completed, status), 0);
  EXPECT_TRUE(completed);
  FreeServerObject(task);  // waits for the thread
  // Either the cancel came in time (13062) or the pack had finished; the
  // table holds its records both ways.
  TzrAbstractCursor* c = nullptr;
  ASSERT_EQ(db->CursorOpen(c, "T", 0, 1, 0, nullptr), 0);
  int64_t count = 0;
  ASSERT_EQ(c->GetRecordCount(count), 0);
  EXPECT_EQ(count, 500);
  FreeServerObject(c);
}

// A record count runs on its own thread while the caller polls it; once it
// is done the session is free again.
TEST_F(TaskThreads, CountPolledFromTheCaller) {
  TzrServerDatabase* db = Filled();
  TzrAbstractCursor* c = nullptr;
  ASSERT_EQ(db->CursorOpen(c, "T", 0, 1, 0, nullptr), 0);
  std::promise<void> inside, go;
  std::shared_future<void> goFuture = go.get_future().share();
  zrSetTaskWorkHook([&inside, goFuture](TzrServerTaskInfo&) {
    inside.set_value();
    goFuture.wait();
  });
  TzrAbstractTaskInfo* task = nullptr;
  ASSERT_EQ(c->GetRecordCountAsync(task), 0);
  inside.get_future().wait();
  go.set_value();
  TzrTaskStatus status;
  bool completed = false;
  while (task->GetStatus(completed, status) == 0 && !completed) std::this_thread::yield();
  FreeServerObject(task);
  EXPECT_EQ(status.status, 0);
  EXPECT_EQ(status.done, 500u);
  int64_t count = 0;
  EXPECT_EQ(c->GetRecordCount(count), 0);
  EXPECT_EQ(count, 500);
  FreeServerObject(c);
}

// Freeing a task whose thread has not begun its work yet waits for it.
TEST_F(TaskThreads, FreeBeforeTheWorkBegins) {
  TzrServerDatabase* db = Filled();
  std::promise<void> go;
  std::shared_future<void> goFuture = go.get_future().share();
  zrSetTaskWorkHook([goFuture](TzrServerTaskInfo&) { goFuture.wait(); });
  TzrAbstractTaskInfo* task = nullptr;
  ASSERT_EQ(db->IndexRebuild("T", "", 0, task), 0);
  std::thread freer([&] { FreeServerObject(task); });
  go.set_value();
  freer.join();
  EXPECT_EQ(session->FirstTask(), nullptr);
}

}  // namespace
