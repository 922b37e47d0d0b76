// Database transactions taking part in a table, one session per thread:
// waits ended by the other transaction's end, read-to-write conversion,
// deadlock, time-out, snapshot reads and nested levels.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "zrsrServerEngine.h"

namespace {

class DatabaseLinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine.SetMaxRAM(16);
    engine.SetTempStoreSize(0);
    engine.Activate();
  }
  void TearDown() override { engine.Deactivate(); }

  // A database of its own session on the shared in-memory folder; the
  // default time-out is never reached (every wait is ended by a release).
  TzrServerDatabase* Open(uint32_t timeout = 600000) {
    TzrAbstractSession* s = nullptr;
    EXPECT_EQ(engine.SessionOpen(s, "u", "p", 0), 0);
    TzrAbstractDatabase* db = nullptr;
    EXPECT_EQ(s->DatabaseOpen(db, "Path", "#links", 2, 1, timeout), 0);
    return static_cast<TzrServerDatabase*>(db);
  }
  TzrTableLinks& Table(TzrServerDatabase* db) { return db->Folder().TableLinks("Tenants"); }
  // Returns once some link of the table waits (the other thread is parked).
  void WaitUntilQueued(TzrServerDatabase* db) {
    while (Table(db).WaitingCount() == 0) std::this_thread::yield();
  }

  TzrServerEngine engine;
};

TEST_F(DatabaseLinksTest, WriterWaitsUntilTheOtherTransactionCommits) {
  TzrServerDatabase *a = Open(), *b = Open();
  ASSERT_EQ(a->TransactionStart(false, false), 0);
  ASSERT_EQ(a->TableJoin("Tenants", true), 0);
  auto writer = std::async(std::launch::async, [&] {
    if (int32_t code = b->TransactionStart(false, false)) return code;
    if (int32_t code = b->TableJoin("tenants.zr1", true)) return code;
    return b->TransactionCommit();
  });
  WaitUntilQueued(a);
  EXPECT_EQ(a->TransactionCommit(), 0);
  EXPECT_EQ(writer.get(), 0);
  EXPECT_EQ(Table(a).GrantedCount(), 0);
  EXPECT_TRUE(Table(a).CheckInvariants());
}

TEST_F(DatabaseLinksTest, ConversionGrantedWhenTheOtherReaderEnds) {
  TzrServerDatabase *a = Open(), *b = Open();
  for (TzrServerDatabase* db : {a, b}) {
    ASSERT_EQ(db->TransactionStart(false, false), 0);
    ASSERT_EQ(db->TableJoin("Tenants", false), 0);
  }
  auto converter = std::async(std::launch::async, [&] { return a->TableJoin("Tenants", true); });
  WaitUntilQueued(a);
  EXPECT_EQ(b->TransactionRollback(), 0);
  EXPECT_EQ(converter.get(), 0);
  EXPECT_EQ(Table(a).GrantedCount(), 1);  // the write replaced the read
  EXPECT_EQ(a->TransactionCommit(), 0);
  EXPECT_EQ(Table(a).GrantedCount(), 0);
}

TEST_F(DatabaseLinksTest, SecondConversionIsADeadlock) {
  TzrServerDatabase *a = Open(), *b = Open();
  for (TzrServerDatabase* db : {a, b}) {
    ASSERT_EQ(db->TransactionStart(false, false), 0);
    ASSERT_EQ(db->TableJoin("Tenants", false), 0);
  }
  auto converter = std::async(std::launch::async, [&] { return a->TableJoin("Tenants", true); });
  WaitUntilQueued(a);
  EXPECT_EQ(b->TableJoin("Tenants", true), zrecDeadlock);
  EXPECT_EQ(b->TransactionRollback(), 0);  // the loser's rollback lets the other through
  EXPECT_EQ(converter.get(), 0);
  EXPECT_EQ(a->TransactionCommit(), 0);
  EXPECT_TRUE(Table(a).CheckInvariants());
}

// Nobody releases, so the wait can only end by the database's time-out.
TEST_F(DatabaseLinksTest, TimeOutAndSnapshotReads) {
  TzrServerDatabase *a = Open(), *b = Open(20);
  ASSERT_EQ(a->TransactionStart(false, false), 0);
  ASSERT_EQ(a->TableJoin("Tenants", true), 0);
  ASSERT_EQ(b->TransactionStart(false, true), 0);
  EXPECT_EQ(b->TableJoin("Tenants", false), 0);  // a snapshot read does not wait for the writer
  EXPECT_EQ(b->TransactionCommit(), 0);
  ASSERT_EQ(b->TransactionStart(false, false), 0);
  EXPECT_EQ(b->TableJoin("Tenants", false), zrecLockTimeout);
  EXPECT_EQ(Table(a).WaitingCount(), 0);  // the given-up link is gone
  EXPECT_EQ(b->TransactionRollback(), 0);
  EXPECT_EQ(a->TransactionCommit(), 0);
  EXPECT_EQ(Table(a).GrantedCount(), 0);
}

// An inner level's conversion rolled back gives the read back; committed,
// it is held by the enclosing level until the transaction ends.
TEST_F(DatabaseLinksTest, NestedLevels) {
  TzrServerDatabase *a = Open(), *b = Open(20);
  ASSERT_EQ(a->TransactionStart(false, false), 0);
  ASSERT_EQ(a->TableJoin("Tenants", false), 0);
  ASSERT_EQ(a->TransactionStart(false, false), 0);
  ASSERT_EQ(a->TableJoin("Tenants", true), 0);
  ASSERT_EQ(a->TransactionRollback(), 0);
  ASSERT_EQ(b->TransactionStart(false, false), 0);
  EXPECT_EQ(b->TableJoin("Tenants", false), 0);  // a reads again, so b may read
  ASSERT_EQ(b->TransactionCommit(), 0);

  ASSERT_EQ(a->TransactionStart(false, false), 0);
  ASSERT_EQ(a->TableJoin("Tenants", true), 0);
  ASSERT_EQ(a->TransactionCommit(), 0);         // into level 0
  EXPECT_EQ(a->TableJoin("Tenants", true), 0);  // covered: joins nothing
  EXPECT_EQ(Table(a).GrantedCount(), 1);
  ASSERT_EQ(b->TransactionStart(false, false), 0);
  EXPECT_EQ(b->TableJoin("Tenants", false), zrecLockTimeout);
  ASSERT_EQ(b->TransactionRollback(), 0);
  ASSERT_EQ(a->TransactionCommit(), 0);
  EXPECT_EQ(Table(a).GrantedCount(), 0);
  EXPECT_TRUE(Table(a).CheckInvariants());
}

TEST_F(DatabaseLinksTest, FreeingADatabaseReleasesItsLinks) {
  TzrServerDatabase *a = Open(), *b = Open();
  ASSERT_EQ(a->TransactionStart(false, false), 0);
  ASSERT_EQ(a->TableJoin("Tenants", true), 0);
  auto waiter = std::async(std::launch::async, [&] {
    if (int32_t code = b->TransactionStart(false, false)) return code;
    return b->TableJoin("Tenants", true);
  });
  WaitUntilQueued(a);
  TzrServerFolder& folder = a->Folder();
  FreeServerObject(&a->Session());
  EXPECT_EQ(waiter.get(), 0);
  EXPECT_EQ(b->TransactionCommit(), 0);
  EXPECT_EQ(folder.TableLinks("Tenants").GrantedCount(), 0);
}

}  // namespace
