// Cursors of several sessions, one thread each, on one shared table: record
// and table locks, stale revisions, the two-writer deadlock, snapshot reads,
// and three writers checked against a model after every commit.
//
// Waits that must end are ended by the other session's release, which the
// test starts only once the waiter is queued; refusals come from databases
// whose short time-out nobody is going to beat (the holder never lets go
// while they wait).
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "../support/zrsrRentTable.h"
#include "zrsrServerCursor.h"
#include "zrsrSubEngine.h"

namespace {

constexpr uint32_t kForever = 600000;  // never reached: every wait is ended by a release
constexpr uint32_t kShort = 20;        // a refusal after a short wait

class CursorSessionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitBlockLayer();
    InitSubEngines();
    engine.SetMaxRAM(16);
    engine.SetTempStoreSize(0);
    engine.Activate();
    ASSERT_EQ(Open()->TableBuild(false, "Rent", *def), 0);
  }
  void TearDown() override {
    engine.Deactivate();
    DoneSubEngines();
    DoneBlockLayer();
  }

  TzrServerDatabase* Open(uint32_t timeout = kForever) {
    TzrAbstractSession* s = nullptr;
    EXPECT_EQ(engine.SessionOpen(s, "u", "p", 0), 0);
    TzrAbstractDatabase* db = nullptr;
    EXPECT_EQ(s->DatabaseOpen(db, "Path", "#cursors", 2, 1, timeout), 0);
    return static_cast<TzrServerDatabase*>(db);
  }
  TzrServerCursor* Cursor(TzrServerDatabase* db, uint32_t timeout = kForever) {
    TzrAbstractCursor* c = nullptr;
    EXPECT_EQ(db->CursorOpen(c, "Rent", 2, 1, timeout, nullptr), 0);
    return static_cast<TzrServerCursor*>(c);
  }
  std::vector<uint8_t> Row(int32_t id, int32_t grp, int32_t amount = 0) const {
    return rent.Row(id, grp, amount);
  }
  int32_t Field(const std::vector<uint8_t>& r, int f) const { return rent.Field(r, f, 0); }
  std::vector<uint8_t> Buffer() const { return rent.Buffer(); }
  TzrTableLockContainer& Locks(TzrServerCursor* c) { return c->Table().m_locks; }
  TzrTableLinks& Links(TzrServerDatabase* db) { return db->Folder().TableLinks("Rent"); }
  // Record 1 is stored; then a and b each start a transaction and read it
  // (a read link each).
  void ReadRecordOneInTwoTransactions(TzrServerDatabase* a, TzrServerCursor* ca,
                                      TzrServerDatabase* b, TzrServerCursor* cb) {
    ASSERT_EQ(ca->RecordInsert(0, Row(1, 1).data()), 0);
    auto r = Buffer();
    for (auto [db, c] : {std::pair{a, ca}, std::pair{b, cb}}) {
      ASSERT_EQ(db->TransactionStart(false, false), 0);
      ASSERT_EQ(c->SetToBegin(), 0);
      ASSERT_EQ(c->RecordGetNext(0, r.data()), 0);
    }
  }
  static void Until(const std::function<bool()>& condition) {
    while (!condition()) std::this_thread::yield();
  }

  TzrServerEngine engine;
  TzrRentTable rent{false, true};  // with a record revision
  std::unique_ptr<TzrServerDataDict>& def = rent.def;
};

TEST_F(CursorSessionsTest, RecordLockWaitsAndRefusals) {
  TzrServerDatabase *a = Open(), *b = Open();
  TzrServerCursor* ca = Cursor(a);
  TzrServerCursor* cb = Cursor(b);
  TzrServerCursor* impatient = Cursor(Open(), kShort);
  ASSERT_EQ(ca->RecordInsert(0, Row(1, 1).data()), 0);
  auto r = Buffer();
  ASSERT_EQ(ca->SetToBegin(), 0);
  ASSERT_EQ(ca->RecordGetNext(1, r.data()), 0);  // a holds the record's lock
  ASSERT_EQ(impatient->RecordGetNext(0, r.data()), 0);
  EXPECT_EQ(impatient->RecordGet(1, r.data()), zrecRecordLockedByOther);
  EXPECT_EQ(impatient->RecordModify(Row(1, 1, 9).data(), true), zrecRecordLockFailed);
  EXPECT_EQ(impatient->RecordDelete(nullptr), zrecRecordLockedByOther);
  // b waits on its own thread until a lets go.
  auto waiter = std::async(std::launch::async, [&] {
    auto mine = Buffer();
    if (int32_t code = cb->RecordGetNext(1, mine.data())) return code;
    return cb->RecordModify(Row(1, 1, 7).data(), true);
  });
  Until([&] { return Locks(ca).WaitingRequestCount() > 0; });
  ASSERT_EQ(ca->RecordRelLock(false), 0);
  EXPECT_EQ(waiter.get(), 0);
  ASSERT_EQ(ca->RecordGet(0, r.data()), 0);
  EXPECT_EQ(Field(r, 2), 7);
}

TEST_F(CursorSessionsTest, TableLockKeepsOtherWritersOutUntilReleased) {
  TzrServerDatabase* a = Open();
  TzrServerCursor* ca = Cursor(a);
  TzrServerCursor* cb = Cursor(Open());
  TzrServerCursor* impatient = Cursor(Open(), kShort);
  ASSERT_EQ(ca->TableLockAcquire(zrtlWrite), 0);
  EXPECT_EQ(impatient->RecordInsert(0, Row(5, 1).data()), zrecFileLocked);
  EXPECT_EQ(impatient->TableLockAcquire(zrtlRead), zrecFileLocked);
  auto writer =
      std::async(std::launch::async, [&] { return cb->RecordInsert(0, Row(6, 1).data()); });
  Until([&] { return Locks(ca).WaitingRequestCount() > 0; });
  ASSERT_EQ(ca->TableLockRelease(zrtlWrite, false), 0);
  EXPECT_EQ(writer.get(), 0);
  int64_t n = 0;
  ASSERT_EQ(ca->GetRecordCount(n), 0);
  EXPECT_EQ(n, 1);
}

TEST_F(CursorSessionsTest, StaleRevisionFromAnotherThread) {
  TzrServerCursor* ca = Cursor(Open());
  TzrServerCursor* cb = Cursor(Open());
  ASSERT_EQ(ca->RecordInsert(0, Row(1, 1).data()), 0);
  auto seen = Buffer();
  ASSERT_EQ(ca->SetToBegin(), 0);
  ASSERT_EQ(ca->RecordGetNext(0, seen.data()), 0);
  auto other = std::async(std::launch::async, [&] {
    auto mine = Buffer();
    if (int32_t code = cb->RecordGetNext(0, mine.data())) return code;
    const int32_t amount = 42;
    def->SetRecordField(2, mine.data(), &amount);
    return cb->RecordModify(mine.data(), true);
  });
  ASSERT_EQ(other.get(), 0);
  EXPECT_EQ(ca->RecordModify(seen.data(), true), zrecRecordChangedByOther);
  ASSERT_EQ(ca->RecordGet(0, seen.data()), 0);
  EXPECT_EQ(Field(seen, 2), 42);
  EXPECT_EQ(Field(seen, 3), 1);  // one edit
}

// Both transactions read the table, then both write: the first conversion
// waits for the other reader, the second is a deadlock (10255); the loser
// rolls back and the first writer goes through.
TEST_F(CursorSessionsTest, TwoWritersDeadlock) {
  TzrServerDatabase *a = Open(), *b = Open();
  TzrServerCursor* ca = Cursor(a);
  TzrServerCursor* cb = Cursor(b);
  ReadRecordOneInTwoTransactions(a, ca, b, cb);
  if (HasFatalFailure()) return;
  auto r = Buffer();
  auto first =
      std::async(std::launch::async, [&] { return ca->RecordInsert(0, Row(2, 1).data()); });
  Until([&] { return Links(a).HasPendingConversion(); });
  EXPECT_EQ(cb->RecordInsert(0, Row(3, 1).data()), zrecDeadlock);
  EXPECT_EQ(b->TransactionCommit(), zrecDeadlock);  // only a rollback ends it
  ASSERT_EQ(b->TransactionRollback(), 0);
  EXPECT_EQ(first.get(), 0);
  ASSERT_EQ(a->TransactionCommit(), 0);
  int64_t n = 0;
  ASSERT_EQ(cb->GetRecordCount(n), 0);
  EXPECT_EQ(n, 2);
  EXPECT_TRUE(Links(a).CheckInvariants());
}

// Regression (account transfers that mostly timed out): both transactions
// read the table, then each locks a record to change it. A record lock
// inside a transaction joins the table for writing first, so the second
// locker meets the first one's pending conversion and is refused at once
// (10255), the first goes through. Before, the first took its record and
// then waited to convert its link while the second waited for that record:
// a cycle nobody detected, ended only by a time-out.
TEST_F(CursorSessionsTest, RecordLocksOfTwoReadingTransactionsEndInADetectedDeadlock) {
  // A bound only: the refusal comes at once; the undetected cycle waited for it.
  constexpr uint32_t kBound = 30000;
  TzrServerDatabase *a = Open(), *b = Open(kBound);
  TzrServerCursor* ca = Cursor(a);
  TzrServerCursor* cb = Cursor(b, kBound);
  ReadRecordOneInTwoTransactions(a, ca, b, cb);
  if (HasFatalFailure()) return;
  auto r = Buffer();
  auto first = std::async(std::launch::async, [&] {
    auto mine = Buffer();
    int32_t code = ca->SetToBegin();
    if (code == 0) code = ca->RecordGetNext(1, mine.data());  // lock record 1
    if (code == 0) code = ca->RecordModify(Row(1, 1, 50).data(), true);
    return code;
  });
  Until([&] { return Links(a).HasPendingConversion(); });
  ASSERT_EQ(cb->SetToBegin(), 0);
  EXPECT_EQ(cb->RecordGetNext(1, r.data()), zrecDeadlock);  // refused at once
  EXPECT_EQ(b->TransactionCommit(), zrecDeadlock);
  ASSERT_EQ(b->TransactionRollback(), 0);
  EXPECT_EQ(first.get(), 0);
  ASSERT_EQ(a->TransactionCommit(), 0);
  // The loser tries again and waits for nothing.
  ASSERT_EQ(b->TransactionStart(false, false), 0);
  ASSERT_EQ(cb->SetToBegin(), 0);
  ASSERT_EQ(cb->RecordGetNext(1, r.data()), 0);
  EXPECT_EQ(Field(r, 2), 50);
  ASSERT_EQ(b->TransactionCommit(), 0);
  EXPECT_TRUE(Links(a).CheckInvariants());
}

// A transaction waiting to lock a record that another transaction holds is
// woken when that transaction ends, and then holds the record.
TEST_F(CursorSessionsTest, RecordLockWaiterIsWokenWhenTheHolderCommits) {
  // A bound only: the wait ends with the holder's commit, long before.
  constexpr uint32_t kBound = 30000;
  TzrServerDatabase *a = Open(kBound), *b = Open(kBound);
  TzrServerCursor* ca = Cursor(a, kBound);
  TzrServerCursor* cb = Cursor(b, kBound);
  ASSERT_EQ(ca->RecordInsert(0, Row(1, 1).data()), 0);
  auto r = Buffer();
  ASSERT_EQ(a->TransactionStart(false, false), 0);
  ASSERT_EQ(ca->SetToBegin(), 0);
  ASSERT_EQ(ca->RecordGetNext(1, r.data()), 0);  // a holds record 1
  auto waiter = std::async(std::launch::async, [&] {
    auto mine = Buffer();
    int32_t code = b->TransactionStart(false, false);
    if (code == 0) code = cb->SetToBegin();
    if (code == 0) code = cb->RecordGetNext(1, mine.data());
    return code == 0 ? Field(mine, 2) : -code;
  });
  Until([&] { return Links(a).WaitingCount() > 0 || Locks(ca).WaitingRequestCount() > 0; });
  ASSERT_EQ(ca->RecordModify(Row(1, 1, 70).data(), true), 0);
  ASSERT_EQ(a->TransactionCommit(), 0);
  EXPECT_EQ(waiter.get(), 70);  // woken, locked, and sees the committed value
  EXPECT_EQ(Locks(cb).WaitingRequestCount(), 0);
  ASSERT_EQ(b->TransactionCommit(), 0);
}

TEST_F(CursorSessionsTest, SnapshotAndUnlinkedReadsDoNotWaitForAWriter) {
  TzrServerDatabase *writer = Open(), *reader = Open(), *impatient = Open(kShort);
  TzrServerCursor* cw = Cursor(writer);
  TzrServerCursor* cr = Cursor(reader);
  TzrServerCursor* ci = Cursor(impatient, kShort);
  ASSERT_EQ(cw->RecordInsert(0, Row(1, 1).data()), 0);
  ASSERT_EQ(writer->TransactionStart(false, false), 0);
  ASSERT_EQ(cw->RecordInsert(0, Row(2, 1).data()), 0);  // a write link, not committed
  // Another thread reads the committed state without waiting.
  auto read = std::async(std::launch::async, [&]() -> std::pair<int64_t, int64_t> {
    int64_t outside = -1, snapshot = -1;
    if (cr->GetRecordCount(outside)) return {-1, -1};
    if (reader->TransactionStart(false, true)) return {-1, -1};
    if (cr->GetRecordCount(snapshot)) return {-1, -1};
    if (reader->TransactionCommit()) return {-1, -1};
    return {outside, snapshot};
  });
  EXPECT_EQ(read.get(), (std::pair<int64_t, int64_t>{1, 1}));
  // A plain transaction's read must wait for the writer: it times out.
  ASSERT_EQ(impatient->TransactionStart(false, false), 0);
  int64_t n = 0;
  EXPECT_EQ(ci->GetRecordCount(n), zrecLockTimeout);
  ASSERT_EQ(impatient->TransactionRollback(), 0);
  ASSERT_EQ(writer->TransactionCommit(), 0);
  ASSERT_EQ(cr->GetRecordCount(n), 0);
  EXPECT_EQ(n, 2);
}

// Three writers change the table in transactions (inserts, changes,
// deletes; commits and rollbacks), reading through indexes and ranges on
// the way; after every commit the committed table, read by key and in
// physical order, equals the model. A fourth session scans meanwhile.
TEST_F(CursorSessionsTest, ThreeWritersAgreeWithAModel) {
  struct Value {
    int32_t grp, amount;
    bool operator==(const Value&) const = default;
  };
  using Model = std::map<int32_t, Value>;
  Model model;
  std::mutex modelLock;  // held from a commit until its check is done
  std::atomic<int> failures{0};
  std::atomic<int> commits{0};

  // index -1 reads in physical order (each step keeping its block pinned
  // for the next one outside a transaction, while other sessions commit).
  auto readAll = [&](TzrServerCursor* c, Model& out, int32_t index = 1) -> int32_t {
    out.clear();
    if (int32_t code = c->SwitchToIndex(nullptr, index, false)) return code;
    auto r = Buffer();
    int32_t code = 0;
    while ((code = c->RecordGetNext(0, r.data())) == 0)
      out[Field(r, 0)] = {Field(r, 1), Field(r, 2)};
    return code == zrecAtEndOfTable ? 0 : code;
  };

  auto worker = [&](int thread) {
    TzrServerDatabase* db = Open();
    TzrServerCursor* c = Cursor(db);
    TzrServerCursor* checker = Cursor(Open());
    std::mt19937 rng(1234 + thread);
    int32_t next = thread * 100000;
    auto r = Buffer();
    for (int round = 0; round < 40 && failures == 0; ++round) {
      auto fail = [&](const char* what, int32_t code) {
        ADD_FAILURE() << "thread " << thread << " round " << round << ": " << what << " " << code;
        ++failures;
      };
      if (int32_t code = db->TransactionStart(false, false)) return fail("start", code);
      // A write first: the write link keeps the others' commits out.
      Model local;
      int32_t code = c->RecordInsert(0, Row(++next, int32_t(rng() % 5), 1).data());
      if (code) return fail("first insert", code);
      {
        std::lock_guard<std::mutex> guard(modelLock);
        local = model;
      }
      local[next] = {0, 1};
      if ((code = readAll(c, local)) != 0) return fail("read", code);  // own view
      for (int op = 0; op < 6; ++op) {
        switch (rng() % 4) {
          case 0: {
            const int32_t grp = int32_t(rng() % 5);
            if ((code = c->RecordInsert(0, Row(++next, grp, 0).data())) != 0)
              return fail("insert", code);
            local[next] = {grp, 0};
            break;
          }
          case 1:
          case 2: {  // change or delete a record found by its key
            if (local.empty()) break;
            auto it = local.begin();
            std::advance(it, rng() % local.size());
            const int32_t id = it->first;
            if ((code = c->SwitchToIndex(nullptr, 1, false)) != 0) return fail("switch", code);
            if ((code = c->SetToKey(zrksFirstEqual, 1, 0, Row(id, 0).data())) != 0)
              return fail("key", code);
            if ((code = c->RecordGetNext(0, r.data())) != 0) return fail("get", code);
            if (rng() % 2) {
              const Value v{int32_t(rng() % 5), int32_t(rng() % 1000)};
              auto changed = r;
              def->SetRecordField(1, changed.data(), &v.grp);
              def->SetRecordField(2, changed.data(), &v.amount);
              if ((code = c->RecordModify(changed.data(), true)) != 0) return fail("modify", code);
              it->second = v;
            } else {
              if ((code = c->RecordDelete(nullptr)) != 0) return fail("delete", code);
              local.erase(it);
            }
            break;
          }
          default: {  // a range over one group
            const int32_t grp = int32_t(rng() % 5);
            if ((code = c->SwitchToIndex(nullptr, 2, false)) != 0) return fail("switch", code);
            if ((code = c->RangeSet(1, 0, Row(0, grp).data(), true, 1, 0, Row(0, grp).data(),
                                    true)) != 0)
              return fail("range", code);
            int64_t n = 0;
            if ((code = c->GetRecordCount(n)) != 0) return fail("count", code);
            int64_t expected = 0;
            for (auto& [id, v] : local) expected += v.grp == grp;
            if (n != expected) return fail("range count", int32_t(n));
            break;
          }
        }
        if (local.empty()) break;
      }
      if (rng() % 4 == 0) {
        if ((code = db->TransactionRollback()) != 0) return fail("rollback", code);
        continue;
      }
      std::lock_guard<std::mutex> guard(modelLock);
      if ((code = db->TransactionCommit()) != 0) return fail("commit", code);
      model = local;
      ++commits;
      for (int32_t index : {1, -1}) {
        Model seen;
        if ((code = readAll(checker, seen, index)) != 0) return fail("check read", code);
        if (seen != model)
          return fail("committed table differs from the model", int32_t(seen.size()));
      }
    }
  };
  // A fourth session scans outside any transaction while the writers
  // commit, in physical order and along the key index by turns (both steps
  // read from the blocks they kept while nothing was committed since): every
  // record it meets is a whole committed one.
  std::atomic<bool> writing{true};
  auto scanner = [&] {
    TzrServerCursor* c = Cursor(Open());
    auto r = Buffer();
    for (int pass = 0; writing && failures == 0; ++pass) {
      Model seen;
      if (int32_t code = readAll(c, seen, pass % 2 ? 1 : -1)) {
        ADD_FAILURE() << "scan " << code;
        ++failures;
        return;
      }
      for (auto& [id, v] : seen)
        if (v.grp < 0 || v.grp >= 5 || v.amount < 0 || v.amount >= 1000) {
          ADD_FAILURE() << "scan met record " << id << " as " << v.grp << "/" << v.amount;
          ++failures;
          return;
        }
    }
  };
  std::thread scan(scanner);
  std::vector<std::thread> threads;
  for (int t = 1; t <= 3; ++t) threads.emplace_back(worker, t);
  for (auto& t : threads) t.join();
  writing = false;
  scan.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(commits.load(), 60);  // about three in four of the 120 rounds
  EXPECT_GT(model.size(), 20u);
}

}  // namespace
