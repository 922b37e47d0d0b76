// The server cursor over a small table: navigation, key searches, ranges,
// bookmarks, record changes and their locks, counts.
#include "zrsrServerCursor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "support/zrsrRentTable.h"
#include "zrsdTaskStatus.h"
#include "zrsrSubEngine.h"
#include "zrsrTimeoutHandling.h"

namespace {

namespace fs = std::filesystem;

class CursorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitBlockLayer();
    InitSubEngines();
    std::string tmpl = (std::filesystem::temp_directory_path() / "zrcurXXXXXX").string();
    dir = mkdtemp(tmpl.data());
    engine.SetMaxRAM(16);
    engine.SetTempStoreSize(0);
    engine.Activate();
    ASSERT_EQ(engine.SessionOpen(session, "u", "p", 0), 0);
    db = Open(session);
    ASSERT_EQ(db->TableBuild(false, "Rent", *def), 0);
  }
  void TearDown() override {
    engine.Deactivate();
    fs::remove_all(dir);
    DoneSubEngines();
    DoneBlockLayer();
  }
  TzrServerDatabase* Open(TzrAbstractSession* s) {
    TzrAbstractDatabase* d = nullptr;
    EXPECT_EQ(s->DatabaseOpen(d, "Path", dir, 2, 1, 0), 0);
    return static_cast<TzrServerDatabase*>(d);
  }
  TzrServerCursor* Cursor(TzrServerDatabase* on, int32_t openMode = 2, int32_t share = 1) {
    TzrAbstractCursor* c = nullptr;
    EXPECT_EQ(on->CursorOpen(c, "Rent", openMode, share, 0, nullptr), 0);
    return static_cast<TzrServerCursor*>(c);
  }
  std::vector<uint8_t> Row(int32_t id, int32_t grp, int32_t amount = 100) {
    return rent.Row(id, grp, amount);
  }
  int32_t Field(const std::vector<uint8_t>& r, int f) { return rent.Field(r, f); }
  void Insert(TzrServerCursor* c, std::initializer_list<std::pair<int32_t, int32_t>> rows) {
    for (auto [id, grp] : rows) ASSERT_EQ(c->RecordInsert(0, Row(id, grp).data()), 0) << id;
  }
  // Ids met by moving through the cursor from where it stands.
  std::vector<int32_t> Walk(TzrServerCursor* c, bool forward = true) {
    std::vector<int32_t> ids;
    std::vector<uint8_t> r(size_t(def->GetRecordLength()));
    while ((forward ? c->RecordGetNext(0, r.data()) : c->RecordGetPrior(0, r.data())) == 0)
      ids.push_back(Field(r, 0));
    return ids;
  }

  std::string dir;
  TzrServerEngine engine;
  TzrAbstractSession* session = nullptr;
  TzrServerDatabase* db = nullptr;
  TzrRentTable rent{true};  // Amount required
  std::unique_ptr<TzrServerDataDict>& def = rent.def;
};

using Ids = std::vector<int32_t>;

TEST_F(CursorTest, IndexesOrderTheRecordsAndPhysicalOrderKeepsInsertionOrder) {
  TzrServerCursor* c = Cursor(db);
  Insert(c, {{3, 1}, {1, 2}, {2, 1}});
  int32_t index = 99;
  EXPECT_EQ(c->GetIndexID(index), 0);
  EXPECT_EQ(index, 0);  // the sequential access index first
  ASSERT_EQ(c->SwitchToIndex(nullptr, -1, false), 0);
  EXPECT_EQ(Walk(c), (Ids{3, 1, 2}));
  const std::string byId = "ById";
  ASSERT_EQ(c->SwitchToIndex(&byId, 0, false), 0);
  EXPECT_EQ(Walk(c), (Ids{1, 2, 3}));
  EXPECT_EQ(Walk(c, false), (Ids{3, 2, 1}));
  ASSERT_EQ(c->SwitchToIndex(nullptr, 2, false), 0);
  EXPECT_EQ(Walk(c), (Ids{2, 3, 1}));  // by group, then id
  EXPECT_EQ(c->SwitchToIndex(nullptr, 3, false), zrecIndexDoesNotExist);
  const std::string none = "Nope";
  EXPECT_EQ(c->SwitchToIndex(&none, 0, false), zrecIndexDoesNotExist);
  // Keeping the position: from the record with id 3 on ById to ByGrp.
  ASSERT_EQ(c->SwitchToIndex(&byId, 0, false), 0);
  std::vector<uint8_t> r(size_t(def->GetRecordLength()));
  ASSERT_EQ(c->SetToKey(zrksFirstEqual, 1, 0, Row(3, 0).data()), 0);
  ASSERT_EQ(c->RecordGetNext(0, r.data()), 0);
  ASSERT_EQ(c->SwitchToIndex(nullptr, 2, true), 0);
  ASSERT_EQ(c->RecordGet(0, r.data()), 0);
  EXPECT_EQ(Field(r, 0), 3);
  EXPECT_EQ(Walk(c), (Ids{1}));
  // A table without any index: 0 and -1 are physical order, 1 is none.
  TzrServerDataDict bare;
  bare.AddField("Id", "", zrtInt32, 0, 0, false);
  bare.RemoveIndex(0);
  ASSERT_EQ(db->TableBuild(false, "Bare", bare), 0);
  TzrAbstractCursor* plain = nullptr;
  ASSERT_EQ(db->CursorOpen(plain, "Bare", 2, 1, 0, nullptr), 0);
  ASSERT_EQ(plain->GetIndexID(index), 0);
  EXPECT_EQ(index, -1);
  EXPECT_EQ(plain->SwitchToIndex(nullptr, 0, false), 0);
  EXPECT_EQ(plain->SwitchToIndex(nullptr, 1, false), zrecIndexDoesNotExist);
  EXPECT_EQ(plain->RangeSet(0, 0, nullptr, true, 0, 0, nullptr, true), zrecNoAssociatedIndex);
}

// Keys 10, 20, 30; each action searched for an existing key (20) and for a
// key between two (25): the record the next move (actions 0-2) or the prior
// move (3-5) returns, 0 meaning the move failed.
TEST_F(CursorTest, TheSixSearchActions) {
  TzrServerCursor* c = Cursor(db);
  Insert(c, {{10, 0}, {20, 0}, {30, 0}});
  ASSERT_EQ(c->SwitchToIndex(nullptr, 1, false), 0);
  struct Case {
    TzrKeySearchAction action;
    int32_t key;
    int32_t code;
    int32_t next;
  } cases[] = {
      {zrksFirstEqual, 20, 0, 20},     {zrksFirstEqual, 25, zrecRecordNotFound, 0},
      {zrksFirstAtOrAbove, 20, 0, 20}, {zrksFirstAtOrAbove, 25, 0, 30},
      {zrksFirstAbove, 20, 0, 30},     {zrksFirstAbove, 25, 0, 30},
      {zrksLastEqual, 20, 0, 20},      {zrksLastEqual, 25, zrecRecordNotFound, 0},
      {zrksLastAtOrBelow, 20, 0, 20},  {zrksLastAtOrBelow, 25, 0, 20},
      {zrksLastBelow, 20, 0, 10},      {zrksLastBelow, 25, 0, 20},
      {zrksFirstAbove, 30, 0, 0},      {zrksLastBelow, 10, 0, 0},
  };
  std::vector<uint8_t> r(size_t(def->GetRecordLength()));
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "action " << int(k.action) << " key " << k.key);
    EXPECT_EQ(c->SetToKey(k.action, 1, 0, Row(k.key, 0).data()), k.code);
    const bool backward = k.action >= zrksLastEqual;
    int32_t code = backward ? c->RecordGetPrior(0, r.data()) : c->RecordGetNext(0, r.data());
    EXPECT_EQ(code == 0 ? Field(r, 0) : 0, k.next);
  }
  EXPECT_EQ(c->SwitchToIndex(nullptr, -1, false), 0);
  EXPECT_EQ(c->SetToKey(zrksFirstEqual, 1, 0, Row(10, 0).data()), zrecNoAssociatedIndex);
}

TEST_F(CursorTest, RangesLimitMovesCountsAndBookmarks) {
  TzrServerCursor* c = Cursor(db);
  Insert(c, {{1, 7}, {2, 7}, {3, 8}, {4, 8}, {5, 9}});
  ASSERT_EQ(c->SwitchToIndex(nullptr, 1, false), 0);
  // Low 2 exclusive, high 4 inclusive: 3 and 4 both ways.
  ASSERT_EQ(c->RangeSet(1, 0, Row(2, 0).data(), false, 1, 0, Row(4, 0).data(), true), 0);
  EXPECT_EQ(Walk(c), (Ids{3, 4}));
  ASSERT_EQ(c->SetToEnd(), 0);
  EXPECT_EQ(Walk(c, false), (Ids{4, 3}));
  int64_t n = 0;
  ASSERT_EQ(c->GetRecordCountEx(1, n), 0);
  EXPECT_EQ(n, 5);  // mode 1: the index's keys
  ASSERT_EQ(c->GetRecordCount(n), 0);
  EXPECT_EQ(n, 2);  // mode 4: the range
  // A bookmark taken outside the range does not land.
  ASSERT_EQ(c->RangeReset(), 0);
  ASSERT_EQ(c->SetToKey(zrksFirstEqual, 1, 0, Row(5, 0).data()), 0);
  std::vector<uint8_t> r(size_t(def->GetRecordLength()));
  ASSERT_EQ(c->RecordGetNext(0, r.data()), 0);
  std::vector<uint8_t> mark5(size_t(def->GetBookmarkSize(1)));
  ASSERT_EQ(c->GetBookmark(mark5.data(), int32_t(mark5.size())), 0);
  ASSERT_EQ(c->RangeSet(1, 0, Row(2, 0).data(), true, 1, 0, Row(4, 0).data(), true), 0);
  EXPECT_EQ(c->SetToBookmark(mark5.data(), int32_t(mark5.size())), zrecRecordNotFound);
  ASSERT_EQ(c->SetToBegin(), 0);
  ASSERT_EQ(c->RecordGetNext(0, r.data()), 0);
  std::vector<uint8_t> mark2(mark5.size());
  ASSERT_EQ(c->GetBookmark(mark2.data(), int32_t(mark2.size())), 0);
  int32_t order = 0;
  ASSERT_EQ(c->CompareBookmarks(mark2.data(), mark5.data(), int32_t(mark2.size()), order), 0);
  EXPECT_LT(order, 0);
  ASSERT_EQ(c->SetToEnd(), 0);
  ASSERT_EQ(c->SetToBookmark(mark2.data(), int32_t(mark2.size())), 0);
  ASSERT_EQ(c->RecordGet(0, r.data()), 0);
  EXPECT_EQ(Field(r, 0), 2);
  // A partial key: group 8 of the (group, id) index.
  ASSERT_EQ(c->SwitchToIndex(nullptr, 2, false), 0);  // switching clears the range
  EXPECT_EQ(Walk(c).size(), 5u);
  ASSERT_EQ(c->RangeSet(1, 0, Row(0, 8).data(), true, 1, 0, Row(0, 8).data(), true), 0);
  EXPECT_EQ(Walk(c), (Ids{3, 4}));
  // Both bounds none: no range, at the beginning.
  ASSERT_EQ(c->RangeSet(0, 0, nullptr, true, 0, 0, nullptr, true), 0);
  EXPECT_EQ(Walk(c).size(), 5u);
}

TEST_F(CursorTest, InsertModifyDeleteKeepIndexesAndRefuseBadRecords) {
  TzrServerCursor* c = Cursor(db);
  Insert(c, {{1, 1}, {2, 1}});
  EXPECT_EQ(c->RecordInsert(0, Row(2, 5).data()), zrecKeyViolation);
  auto missing = Row(9, 9);
  def->SetFieldNull(2, missing.data(), true);
  EXPECT_EQ(c->RecordInsert(0, missing.data()), zrecFieldValueRequired);
  ASSERT_EQ(c->SwitchToIndex(nullptr, 1, false), 0);
  std::vector<uint8_t> r(size_t(def->GetRecordLength()));
  ASSERT_EQ(c->RecordGetNext(0, r.data()), 0);
  ASSERT_EQ(c->RecordModify(Row(7, 1, 50).data(), true), 0);
  EXPECT_EQ(c->RecordModify(Row(2, 1, 50).data(), true), zrecKeyViolation);
  ASSERT_EQ(c->SetToBegin(), 0);
  EXPECT_EQ(Walk(c), (Ids{2, 7}));
  ASSERT_EQ(c->SetToKey(zrksFirstEqual, 1, 0, Row(2, 0).data()), 0);
  ASSERT_EQ(c->RecordGetNext(0, r.data()), 0);
  ASSERT_EQ(c->RecordDelete(nullptr), 0);
  EXPECT_EQ(c->RecordGet(0, r.data()), zrecRecordDeleted);
  EXPECT_EQ(Walk(c), (Ids{7}));
  int64_t n = 0;
  ASSERT_EQ(c->GetRecordCount(n), 0);
  EXPECT_EQ(n, 1);
  // A read-only cursor refuses every change.
  TzrServerCursor* ro = Cursor(db, 0);
  EXPECT_EQ(ro->RecordInsert(0, Row(8, 8).data()), zrecTableReadOnly);
}

// Reads ahead of a client's requests (what a server sends ahead) take
// nothing the client's own reads have not taken and wait for nothing: in a
// transaction a table it has not read yet is refused (10249) and left
// free for another session's writes; once the client's own read joined the
// transaction to it, reads ahead go on; outside a transaction a table whose
// commit is being written (its portal held) is refused at once.
TEST_F(CursorTest, ReadsAheadTakeNothingAndWaitForNothing) {
  TzrAbstractSession* other = nullptr;
  ASSERT_EQ(engine.SessionOpen(other, "v", "p", 0), 0);
  TzrServerDatabase* db2 = Open(other);
  TzrServerCursor* a = Cursor(db);
  TzrServerCursor* b = Cursor(db2);
  Insert(a, {{1, 1}, {2, 1}});
  std::vector<uint8_t> r(size_t(def->GetRecordLength()));
  auto aheadRead = [&] {
    TzrReadAheadScope ahead;
    const int32_t code = a->SetToBegin();
    return code ? code : a->RecordGetNext(0, r.data());
  };
  const uint64_t waits = zrLockWaitsBegun();
  ASSERT_EQ(db->TransactionStart(false, false), 0);
  EXPECT_EQ(aheadRead(), zrecLockTimeout);
  EXPECT_EQ(b->RecordInsert(0, Row(3, 1).data()), 0);  // time-out 0: refused were a link held
  EXPECT_EQ(zrLockWaitsBegun(), waits);
  ASSERT_EQ(a->SetToBegin(), 0);
  ASSERT_EQ(a->RecordGetNext(0, r.data()), 0);
  EXPECT_EQ(aheadRead(), 0);
  EXPECT_EQ(Field(r, 0), 1);
  EXPECT_EQ(b->RecordInsert(0, Row(4, 1).data()), zrecLockTimeout);  // the client's own read holds it
  ASSERT_EQ(db->TransactionRollback(), 0);
  // Outside a transaction, beside a commit being written.
  TzrServerCursor* fresh = Cursor(db);
  fresh->Table().m_portal.lock();
  {
    TzrReadAheadScope ahead;
    EXPECT_EQ(fresh->RecordGetNext(0, r.data()), zrecLockTimeout);
  }
  fresh->Table().m_portal.unlock();
  ASSERT_EQ(fresh->SetToBegin(), 0);
  EXPECT_EQ(Walk(fresh), (Ids{1, 2, 3}));
}

TEST_F(CursorTest, RecordLocksOfTwoSessions) {
  TzrAbstractSession* other = nullptr;
  ASSERT_EQ(engine.SessionOpen(other, "v", "p", 0), 0);
  TzrServerDatabase* db2 = Open(other);
  TzrServerCursor* a = Cursor(db);
  TzrServerCursor* b = Cursor(db2);
  Insert(a, {{1, 1}});
  std::vector<uint8_t> r(size_t(def->GetRecordLength()));
  ASSERT_EQ(a->SetToBegin(), 0);
  ASSERT_EQ(a->RecordGetNext(1, r.data()), 0);  // locked by a
  int32_t state = 0;
  ASSERT_EQ(a->RecordIsLocked(0, state), 0);
  EXPECT_EQ(state, zrlqMine);
  // The time-out 0 gives up at once.
  EXPECT_EQ(b->RecordGetNext(1, r.data()), zrecRecordLockedByOther);
  ASSERT_EQ(b->RecordGetNext(0, r.data()), 0);  // back before the record: read without lock
  EXPECT_EQ(Field(r, 0), 1);
  EXPECT_EQ(b->RecordModify(Row(1, 1, 5).data(), true), zrecRecordLockFailed);
  EXPECT_EQ(b->RecordDelete(nullptr), zrecRecordLockedByOther);
  ASSERT_EQ(a->RecordRelLock(false), 0);
  EXPECT_EQ(b->RecordModify(Row(1, 1, 5).data(), true), 0);
  ASSERT_EQ(a->RecordGet(0, r.data()), 0);
  EXPECT_EQ(Field(r, 2), 5);
  // A table read lock keeps the other session's writers out.
  ASSERT_EQ(a->TableLockAcquire(zrtlRead), 0);
  EXPECT_EQ(b->RecordInsert(0, Row(2, 2).data()), zrecFileLocked);
  ASSERT_EQ(a->TableLockRelease(zrtlRead, true), 0);
  EXPECT_EQ(b->RecordInsert(0, Row(2, 2).data()), 0);
}

TEST_F(CursorTest, ChangesInsideATransactionAreUndoneByRollback) {
  TzrServerCursor* c = Cursor(db);
  Insert(c, {{1, 1}});
  ASSERT_EQ(db->TransactionStart(false, false), 0);
  Insert(c, {{2, 1}, {3, 1}});
  int64_t n = 0;
  ASSERT_EQ(c->GetRecordCount(n), 0);
  EXPECT_EQ(n, 3);
  ASSERT_EQ(db->TransactionRollback(), 0);
  ASSERT_EQ(c->GetRecordCount(n), 0);
  EXPECT_EQ(n, 1);
  ASSERT_EQ(db->TransactionStart(false, false), 0);
  Insert(c, {{4, 1}});
  ASSERT_EQ(db->TransactionCommit(), 0);
  ASSERT_EQ(c->SetToBegin(), 0);
  EXPECT_EQ(Walk(c), (Ids{1, 4}));
  // The open table cannot be deleted under its cursor.
  EXPECT_EQ(db->TableDelete("Rent"), zrecTableIsOpen);
  FreeServerObject(c);
  EXPECT_EQ(db->TableDelete("Rent"), 0);
}

// A filter on the group field; each record it looks at moves the fake
// clock on by 100 ms.
struct GroupFilter {
  const TzrDataDictionary* def;
  int32_t group;
  int tested = 0;
  static bool Match(intptr_t self, const void* record) {
    auto* f = reinterpret_cast<GroupFilter*>(self);
    ++f->tested;
    g_now += 100;
    bool isNull = true;
    int32_t grp = 0;
    f->def->GetRecordField(1, record, isNull, &grp);
    return grp == f->group;
  }
  static inline uint64_t g_now = 1000;
  static uint64_t Now() { return g_now; }
};

TEST_F(CursorTest, CountsInEveryMode) {
  TzrServerCursor* c = Cursor(db);
  Insert(c, {{1, 7}, {2, 7}, {3, 8}, {4, 8}, {5, 9}});
  GroupFilter eight{def.get(), 8};
  TzrFilterHandle handle = nullptr;
  struct Case {
    int32_t index;
    bool range;   // ById from 2 to 4
    bool filter;  // group 8: ids 3 and 4
    int64_t modes[5];
  } cases[] = {
      // Physical order: the table's count unless modes 3, 4 scan a filter.
      {-1, false, false, {5, 5, 5, 5, 5}},
      {-1, false, true, {5, 5, 5, 2, 2}},
      // ById: mode 1 the keys; mode 2 the range alone; 3 and 4 range and filter.
      {1, false, false, {5, 5, 5, 5, 5}},
      {1, true, false, {5, 5, 3, 3, 3}},
      {1, false, true, {5, 5, 5, 2, 2}},
      {1, true, true, {5, 5, 3, 2, 2}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message()
                 << "index " << k.index << " range " << k.range << " filter " << k.filter);
    ASSERT_EQ(c->SwitchToIndex(nullptr, k.index, false), 0);
    if (k.range)
      ASSERT_EQ(c->RangeSet(1, 0, Row(2, 0).data(), true, 1, 0, Row(4, 0).data(), true), 0);
    if (k.filter) {
      ASSERT_EQ(
          c->FilterAddCallback(reinterpret_cast<intptr_t>(&eight), &GroupFilter::Match, handle), 0);
      ASSERT_EQ(c->FilterActivate(handle), 0);
    }
    for (int mode = 0; mode < 5; ++mode) {
      int64_t n = -1;
      ASSERT_EQ(c->GetRecordCountEx(mode, n), 0);
      EXPECT_EQ(n, k.modes[mode]) << "mode " << mode;
    }
    if (k.filter) ASSERT_EQ(c->FilterRemove(nullptr), 0);
  }
  EXPECT_EQ(c->FilterRemove(nullptr), zrecInvalidFilterHandle);
}

TEST_F(CursorTest, FilteredScanTimesOutAndResumes) {
  zrSetTickSource(&GroupFilter::Now);
  TzrServerCursor* c = Cursor(db);
  for (int32_t id = 1; id <= 20; ++id)
    ASSERT_EQ(c->RecordInsert(0, Row(id, id == 18 ? 3 : 1).data()), 0);
  GroupFilter three{def.get(), 3};
  TzrFilterHandle handle = nullptr;
  ASSERT_EQ(c->FilterAddCallback(reinterpret_cast<intptr_t>(&three), &GroupFilter::Match, handle),
            0);
  ASSERT_EQ(c->FilterActivate(handle), 0);
  ASSERT_EQ(c->FilterSetTimeout(500), 0);
  ASSERT_EQ(c->SwitchToIndex(nullptr, 1, false), 0);
  std::vector<uint8_t> r(size_t(def->GetRecordLength()));
  // 100 ms a record: the sixth failing record passes the 500 ms mark.
  EXPECT_EQ(c->RecordGetNext(0, r.data()), zrecFilterTimedOut);
  EXPECT_EQ(three.tested, 6);
  EXPECT_EQ(c->RecordGetNext(0, r.data()), zrecFilterTimedOut);
  EXPECT_EQ(three.tested, 12);  // went on from the sixth
  EXPECT_EQ(c->RecordGetNext(0, r.data()), 0);
  EXPECT_EQ(Field(r, 0), 18);
  EXPECT_EQ(three.tested, 18);
  // The same search by key: 15444, then resumed with first call false.
  ASSERT_EQ(c->SwitchToIndex(nullptr, 2, false), 0);
  three.group = 1;
  ASSERT_EQ(c->FilterDeactivate(handle), 0);
  GroupFilter never{def.get(), 99};
  TzrFilterHandle second = nullptr;
  ASSERT_EQ(c->FilterAddCallback(reinterpret_cast<intptr_t>(&never), &GroupFilter::Match, second),
            0);
  ASSERT_EQ(c->FilterActivate(second), 0);
  EXPECT_EQ(c->RecordGetForKey(1, 0, Row(0, 1).data(), r.data(), true, true), zrecFilterTimedOut);
  int rounds = 1;
  int32_t code = 0;
  while ((code = c->RecordGetForKey(1, 0, Row(0, 1).data(), r.data(), true, false)) ==
         zrecFilterTimedOut)
    ++rounds;
  EXPECT_EQ(code, zrecRecordNotFound);  // 19 records of group 1, six a round: 3 time-outs
  EXPECT_EQ(rounds, 3);
  // SetToFilterMatch with a filter nothing passes: 8709 at the end.
  GroupFilter nine{def.get(), 9};
  TzrCallbackFilter nothing(reinterpret_cast<intptr_t>(&nine), &GroupFilter::Match);
  ASSERT_TRUE(nothing.Activate(nullptr).ok());
  ASSERT_EQ(c->FilterRemove(second), 0);
  EXPECT_EQ(c->SetToFilterMatch(&nothing), zrecNoCurrentRecord);
  EXPECT_EQ(c->RecordGetNext(0, r.data()), zrecAtEndOfTable);
  nine.group = 3;
  ASSERT_EQ(c->FilterDeactivate(nullptr), 0);
  ASSERT_EQ(c->SetToFilterMatch(&nothing), 0);
  ASSERT_EQ(c->RecordGet(0, r.data()), 0);
  EXPECT_EQ(Field(r, 0), 18);
  zrSetTickSource(nullptr);
}

TEST_F(CursorTest, ClonesAndSetToCursor) {
  TzrServerCursor* ro = Cursor(db, 0);
  TzrServerCursor* rw = Cursor(db);
  Insert(rw, {{1, 5}, {2, 4}, {3, 3}, {4, 2}});
  ASSERT_EQ(ro->SwitchToIndex(nullptr, 1, false), 0);
  ASSERT_EQ(ro->RangeSet(1, 0, Row(2, 0).data(), true, 0, 0, nullptr, true), 0);
  std::vector<uint8_t> r(size_t(def->GetRecordLength()));
  ASSERT_EQ(ro->RecordGetNext(0, r.data()), 0);
  TzrAbstractCursor* made = nullptr;
  ASSERT_EQ(ro->CursorClone(2, made), 0);
  auto* clone = static_cast<TzrServerCursor*>(made);
  EXPECT_EQ(clone->RecordInsert(0, Row(9, 9).data()), zrecTableReadOnly);  // stays read-only
  int32_t index = -2;
  ASSERT_EQ(clone->GetIndexID(index), 0);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(Walk(clone), (Ids{3, 4}));  // same position, same range
  ASSERT_EQ(clone->SetToBegin(), 0);
  EXPECT_EQ(Walk(clone), (Ids{2, 3, 4}));
  // SetToCursor across indexes lands on the same record; outside this
  // cursor's range it ends at the beginning with result 0.
  ASSERT_EQ(rw->SwitchToIndex(nullptr, 2, false), 0);
  ASSERT_EQ(rw->SetToBegin(), 0);
  ASSERT_EQ(rw->RecordGetNext(0, r.data()), 0);  // group 2: id 4
  ASSERT_EQ(ro->SetToCursor(rw), 0);
  ASSERT_EQ(ro->RecordGet(0, r.data()), 0);
  EXPECT_EQ(Field(r, 0), 4);
  ASSERT_EQ(rw->SetToEnd(), 0);
  ASSERT_EQ(rw->RecordGetPrior(0, r.data()), 0);  // group 5: id 1, below ro's range
  ASSERT_EQ(ro->SetToCursor(rw), 0);
  EXPECT_EQ(Walk(ro), (Ids{2, 3, 4}));
}

TEST_F(CursorTest, InsertAndModifyAgainstTheRangeWithLocks) {
  TzrServerCursor* c = Cursor(db);
  Insert(c, {{1, 1}, {3, 1}});
  ASSERT_EQ(c->SwitchToIndex(nullptr, 1, false), 0);
  ASSERT_EQ(c->RangeSet(1, 0, Row(1, 0).data(), true, 1, 0, Row(3, 0).data(), true), 0);
  EXPECT_EQ(c->RecordInsert(1, Row(7, 1).data()), zrecRecordLockFailed);
  int64_t n = 0;
  ASSERT_EQ(c->GetRecordCountEx(0, n), 0);
  EXPECT_EQ(n, 2);  // nothing stored
  ASSERT_EQ(c->RecordInsert(1, Row(2, 1).data()), 0);
  int32_t state = 0;
  ASSERT_EQ(c->RecordIsLocked(0, state), 0);
  EXPECT_EQ(state, zrlqMine);
  ASSERT_EQ(c->RecordRelLock(true), 0);
  // Release lock false on a record not locked before: its lock goes again.
  std::vector<uint8_t> r(size_t(def->GetRecordLength()));
  ASSERT_EQ(c->SetToBegin(), 0);
  ASSERT_EQ(c->RecordGetNext(0, r.data()), 0);  // id 1
  ASSERT_EQ(c->RecordModify(Row(1, 1, 11).data(), false), 0);
  ASSERT_EQ(c->RecordIsLocked(0, state), 0);
  EXPECT_EQ(state, zrlqNone);
  // Locked by the read: the lock stays.
  ASSERT_EQ(c->RecordGet(1, r.data()), 0);
  ASSERT_EQ(c->RecordModify(Row(1, 1, 12).data(), false), 0);
  ASSERT_EQ(c->RecordIsLocked(0, state), 0);
  EXPECT_EQ(state, zrlqMine);
  // A new key outside the range: refused with release lock false...
  EXPECT_EQ(c->RecordModify(Row(9, 1, 12).data(), false), zrecRecordLockFailed);
  // ...done with release lock true, and the cursor stays where it was.
  ASSERT_EQ(c->RecordModify(Row(9, 1, 12).data(), true), 0);
  EXPECT_EQ(Walk(c), (Ids{2, 3}));
  ASSERT_EQ(c->RangeReset(), 0);
  ASSERT_EQ(c->SetToBegin(), 0);
  EXPECT_EQ(Walk(c), (Ids{2, 3, 9}));
}

TEST_F(CursorTest, RecordRevisionsRefuseAStaleEdit) {
  auto d = std::make_unique<TzrServerDataDict>();
  d->AddField("Id", "", zrtInt32, 0, 0, false);
  d->AddField("Rev", "", zrtRecRev, 0, 0, false);
  d->AddField("No", "", zrtAutoInc, 0, 0, false);
  ASSERT_EQ(db->TableBuild(false, "Revised", *d), 0);
  TzrAbstractCursor* a = nullptr;
  TzrAbstractCursor* b = nullptr;
  ASSERT_EQ(db->CursorOpen(a, "Revised", 2, 1, 0, nullptr), 0);
  ASSERT_EQ(db->CursorOpen(b, "Revised", 2, 1, 0, nullptr), 0);
  std::vector<uint8_t> r(size_t(d->GetRecordLength())), seen(r.size()), mine(r.size());
  d->InitRecord(r.data());
  for (int32_t id : {1, 2}) {
    d->SetRecordField(0, r.data(), &id);
    ASSERT_EQ(a->RecordInsert(0, r.data()), 0);
  }
  int32_t value = 0;
  ASSERT_EQ(db->TableGetAutoInc("Revised", value), 0);
  EXPECT_EQ(value, 2);  // numbered 1 and 2
  ASSERT_EQ(a->SetToBegin(), 0);
  ASSERT_EQ(b->SetToBegin(), 0);
  ASSERT_EQ(a->RecordGetNext(0, seen.data()), 0);
  ASSERT_EQ(b->RecordGetNext(0, mine.data()), 0);
  bool isNull = true;
  int32_t rev = -1;
  d->GetRecordField(1, seen.data(), isNull, &rev);
  EXPECT_EQ(rev, 0);                                 // a null revision is stored as 0
  ASSERT_EQ(b->RecordModify(mine.data(), true), 0);  // revision 1
  EXPECT_EQ(a->RecordModify(seen.data(), true), zrecRecordChangedByOther);
  ASSERT_EQ(a->RecordGet(0, seen.data()), 0);
  ASSERT_EQ(a->RecordModify(seen.data(), true), 0);
  ASSERT_EQ(a->RecordGet(0, seen.data()), 0);
  d->GetRecordField(1, seen.data(), isNull, &rev);
  EXPECT_EQ(rev, 2);
  ASSERT_EQ(a->AutoIncSet(40), 0);
  ASSERT_EQ(a->AutoIncGet(value), 0);
  EXPECT_EQ(value, 40);
}

// A table of an id and a memo (a BLOB field).
std::unique_ptr<TzrServerDataDict> MemoDefinition() {
  auto d = std::make_unique<TzrServerDataDict>();
  d->AddField("Id", "", zrtInt32, 0, 0, false);
  d->AddField("Memo", "", zrtBlobMemo, 0, 0, false);
  return d;
}

// BLOB offsets are 32-bit in the store: offsets (and truncation lengths)
// below 0 or at 2^32 and above are refused with 9998 before they could be cut
// to 32 bits (2^32 + 5 once overwrote bytes 5 to 7), and the BLOB keeps its
// bytes.
TEST_F(CursorTest, BlobOffsetsTheStoreCannotHoldAreRefused) {
  auto d = MemoDefinition();
  ASSERT_EQ(db->TableBuild(false, "Wide", *d), 0);
  TzrAbstractCursor* c = nullptr;
  ASSERT_EQ(db->CursorOpen(c, "Wide", 2, 1, 0, nullptr), 0);
  int64_t blob = 0;
  ASSERT_EQ(c->BlobCreate(blob), 0);
  const std::vector<uint8_t> text = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'};
  ASSERT_EQ(c->BlobWrite(blob, 0, 10, text.data()), 0);
  const uint8_t x[3] = {'X', 'X', 'X'};
  std::vector<uint8_t> got(10);
  int32_t read = 0;
  for (const int64_t offset : {int64_t(-1), int64_t(1) << 32, (int64_t(1) << 32) + 5, INT64_MAX, INT64_MIN}) {
    SCOPED_TRACE(offset);
    EXPECT_EQ(c->BlobWrite(blob, offset, 3, x), zrecInvalidBlobOffset);
    EXPECT_EQ(c->BlobRead(blob, offset, 3, got.data(), read), zrecInvalidBlobOffset);
    EXPECT_EQ(read, 0);
    EXPECT_EQ(c->BlobTruncate(blob, offset), zrecInvalidBlobOffset);
  }
  // Just below 2^32 the store's own rules answer: beyond the end.
  EXPECT_EQ(c->BlobWrite(blob, int64_t(UINT32_MAX), 3, x), zrecInvalidBlobOffset);
  EXPECT_EQ(c->BlobRead(blob, int64_t(UINT32_MAX), 3, got.data(), read), zrecEndOfBlob);
  EXPECT_EQ(c->BlobTruncate(blob, int64_t(UINT32_MAX)), zrecInvalidBlobLength);
  int64_t length = 0;
  ASSERT_EQ(c->BlobGetLength(blob, length), 0);
  EXPECT_EQ(length, 10);
  ASSERT_EQ(c->BlobRead(blob, 0, 10, got.data(), read), 0);
  EXPECT_EQ(got, text);
}

TEST_F(CursorTest, BlobsStreamsAndTemporaryCursors) {
  auto d = MemoDefinition();
  ASSERT_EQ(db->TableBuild(false, "Notes", *d), 0);
  TzrAbstractCursor* c = nullptr;
  ASSERT_EQ(db->CursorOpen(c, "Notes", 2, 1, 0, nullptr), 0);
  int64_t blob = 0;
  ASSERT_EQ(c->BlobCreate(blob), 0);
  std::vector<uint8_t> text(120);
  for (size_t i = 0; i < text.size(); ++i) text[i] = uint8_t(i);
  ASSERT_EQ(c->BlobWrite(blob, 0, 120, text.data()), 0);
  int64_t length = 0;
  ASSERT_EQ(c->BlobGetLength(blob, length), 0);
  EXPECT_EQ(length, 120);
  std::vector<uint8_t> got(100);
  int32_t read = 0;
  EXPECT_EQ(c->BlobRead(blob, 90, 100, got.data(), read), zrecEndOfBlob);
  EXPECT_EQ(read, 30);
  EXPECT_EQ(got[0], 90);
  ASSERT_EQ(c->BlobTruncate(blob, 0), 0);
  EXPECT_EQ(c->BlobFree(blob), zrecBlobModified);
  // A BLOB of another table through a link.
  int64_t target = 0;
  ASSERT_EQ(c->BlobCreate(target), 0);
  ASSERT_EQ(c->BlobWrite(target, 0, 10, text.data()), 0);
  auto* server = static_cast<TzrServerCursor*>(c);
  TzrAbstractCursor* other = nullptr;
  ASSERT_EQ(db->CursorOpen(other, "Notes", 2, 1, 0, nullptr), 0);
  ASSERT_EQ(db->TableBuild(false, "Copies", *d), 0);
  TzrAbstractCursor* copies = nullptr;
  ASSERT_EQ(db->CursorOpen(copies, "Copies", 2, 1, 0, nullptr), 0);
  int64_t linked = 0;
  ASSERT_EQ(static_cast<TzrServerCursor*>(copies)->BlobLinkTo("Notes", linked, target), 0);
  ASSERT_EQ(copies->BlobGetLength(linked, length), 0);
  EXPECT_EQ(length, 10);
  int64_t copied = 0;
  ASSERT_EQ(static_cast<TzrServerCursor*>(copies)->CopyBlobFrom(*server, target, copied), 0);
  ASSERT_EQ(copies->BlobRead(copied, 0, 10, got.data(), read), 0);
  EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 10),
            std::vector<uint8_t>(text.begin(), text.begin() + 10));
  // Named streams.
  const std::vector<uint8_t> bytes{1, 2, 3};
  ASSERT_EQ(c->StreamWrite("USERDATA", bytes), 0);
  std::vector<uint8_t> back;
  ASSERT_EQ(other->StreamRead("USERDATA", back), 0);
  EXPECT_EQ(back, bytes);
  TzrStringList names;
  ASSERT_EQ(c->StreamGetList(names), 0);
  EXPECT_NE(std::find(names.begin(), names.end(), "USERDATA"), names.end());
  ASSERT_EQ(c->StreamDelete("USERDATA"), 0);
  EXPECT_NE(c->StreamRead("USERDATA", back), 0);
  // A temporary cursor owns its table.
  TzrRentTable scratch(true);
  TzrServerCursor* temp = TzrServerCursor::CreateTemporary(*db, *scratch.def, 0);
  Insert(temp, {{2, 0}, {1, 0}});
  ASSERT_EQ(temp->SwitchToIndex(nullptr, 1, false), 0);
  EXPECT_EQ(Walk(temp), (Ids{1, 2}));
  FreeServerObject(temp);
}

// A temporary cursor's table shows its "DICT" stream like any table, however
// its first write of the streams ends.
TEST_F(CursorTest, TemporaryTableDefinitionStream) {
  TzrRentTable scratch(true);
  const auto defined = [&](const std::vector<uint8_t>& bytes) {
    TzrDataDictionary back;
    if (back.LoadFromStream(bytes) != 0 || back.FieldCount() != scratch.def->FieldCount())
      return false;
    for (int i = 0; i < back.FieldCount(); ++i)
      if (back.Field(i)->name != scratch.def->Field(i)->name) return false;
    return back.IndexCount() == scratch.def->IndexCount();
  };
  const auto listed = [](TzrServerCursor* c) {
    TzrStringList names;
    EXPECT_EQ(c->StreamGetList(names), 0);
    return std::count(names.begin(), names.end(), "DICT");
  };
  const std::vector<uint8_t> bytes{1, 2, 3};
  std::vector<uint8_t> got;
  struct Case {
    const char* what;
    int outcome;  // 0: the write commits, 1: it fails, 2: the caller's transaction rolls back
  };
  for (const Case& k : {Case{"committed", 0}, Case{"failed", 1}, Case{"rolled back", 2}}) {
    SCOPED_TRACE(k.what);
    TzrServerCursor* temp = TzrServerCursor::CreateTemporary(*db, *scratch.def, 0);
    Insert(temp, {{1, 0}});
    EXPECT_EQ(listed(temp), 1);
    ASSERT_EQ(temp->StreamRead("DICT", got), 0);
    EXPECT_TRUE(defined(got));
    if (k.outcome == 1) {
      EXPECT_NE(temp->StreamWrite(std::string(300, 'x'), bytes), 0);
    } else {
      if (k.outcome == 2) {
        ASSERT_EQ(db->TransactionStart(false, false), 0);
      }
      ASSERT_EQ(temp->StreamWrite("USERDATA", bytes), 0);
      if (k.outcome == 2) {
        ASSERT_EQ(db->TransactionRollback(), 0);
      }
    }
    EXPECT_EQ(listed(temp), 1);
    got.clear();
    ASSERT_EQ(temp->StreamRead("DICT", got), 0);
    EXPECT_TRUE(defined(got));
    EXPECT_EQ(temp->StreamRead("USERDATA", got), k.outcome == 0 ? 0 : zrecObjectNotFound);
    // Deleting the definition stream, pending or written, deletes it.
    ASSERT_EQ(temp->StreamDelete("DICT"), 0);
    EXPECT_EQ(listed(temp), 0);
    EXPECT_EQ(temp->StreamRead("DICT", got), zrecObjectNotFound);
    ASSERT_EQ(temp->SetToBegin(), 0);
    EXPECT_EQ(Walk(temp), (Ids{1}));
    FreeServerObject(temp);
  }
}

TEST_F(CursorTest, IndexesAddedAndDroppedThroughTheDatabase) {
  TzrServerCursor* c = Cursor(db);
  Insert(c, {{1, 3}, {2, 2}, {3, 1}});
  FreeServerObject(c);
  TzrServerDataDict withAmount;
  auto* index = withAmount.AddIndex("ByAmount", 0, true, "");
  withAmount.AddField("Id", "", zrtInt32, 0, 0, false);
  withAmount.AddField("Grp", "", zrtInt32, 0, 0, false);
  withAmount.AddField("Amount", "", zrtInt32, 0, 0, true);
  index = withAmount.Index(withAmount.GetIndexFromName("ByAmount"));
  index->CompKey()->AddKeyField(1);
  // A unique index over two records of one group fails whole and leaves
  // the table ready for the next index.
  c = Cursor(db);
  Insert(c, {{4, 2}});
  FreeServerObject(c);
  withAmount.AddIndex("UniqueGroup", 0, false, "");
  TzrIndexDescriptor* unique = withAmount.Index(withAmount.GetIndexFromName("UniqueGroup"));
  unique->CompKey()->AddKeyField(1);
  EXPECT_EQ(db->TableAddIndex("Rent", *unique), zrecKeyViolation);
  index = withAmount.Index(withAmount.GetIndexFromName("ByAmount"));
  ASSERT_EQ(db->TableAddIndex("Rent", *index), 0);
  EXPECT_EQ(db->TableAddIndex("Rent", *index), zrecIndexAlreadyExists);
  c = Cursor(db);
  const std::string name = "ByAmount";
  ASSERT_EQ(c->SwitchToIndex(&name, 0, false), 0);
  EXPECT_EQ(Walk(c), (Ids{3, 2, 4, 1}));
  FreeServerObject(c);
  ASSERT_EQ(db->TableDropIndex("Rent", name, 0), 0);
  EXPECT_EQ(db->TableDropIndex("Rent", name, 0), zrecIndexDoesNotExist);
  TzrServerDataDict read;
  ASSERT_EQ(db->TableGetDictionary("Rent", read), 0);
  EXPECT_EQ(read.GetIndexFromName("ByAmount"), -1);
  // The notify event lets a cursor go when its table must change.
  c = Cursor(db);
  bool asked = false;
  c->SetNotifyEvent([&](TzrServerCursor& cursor) {
    asked = true;
    FreeServerObject(&cursor);
  });
  EXPECT_EQ(db->TableEmpty("Rent"), 0);
  EXPECT_TRUE(asked);
}

TEST_F(CursorTest, TransactionsStartedWithCursorsAndInactiveTables) {
  TzrServerCursor* c = Cursor(db);
  Insert(c, {{1, 1}});
  // Share modes between cursors: an exclusive cursor is refused while c is open.
  TzrAbstractCursor* exclusive = nullptr;
  EXPECT_EQ(db->CursorOpen(exclusive, "Rent", 2, 0, 0, nullptr), zrecCannotOpenExclusive);
  EXPECT_EQ(db->CursorOpen(exclusive, "Missing", 2, 1, 0, nullptr), zrecTableDoesNotExist);
  // Started with a cursor: its table is joined for writing at once.
  TzrAbstractCursor* cursors[] = {c};
  ASSERT_EQ(db->TransactionStartWith(false, false, cursors), 0);
  EXPECT_EQ(db->Folder().TableLinks("Rent").GrantedCount(), 1);
  Insert(c, {{2, 1}});
  ASSERT_EQ(db->TransactionCommit(), 0);
  EXPECT_EQ(db->Folder().TableLinks("Rent").GrantedCount(), 0);
  // A cursor of another database is refused and nothing starts.
  TzrAbstractSession* other = nullptr;
  ASSERT_EQ(engine.SessionOpen(other, "v", "p", 0), 0);
  TzrServerCursor* foreign = Cursor(Open(other));
  TzrAbstractCursor* wrong[] = {foreign};
  EXPECT_EQ(db->TransactionStartWith(false, false, wrong), zrecInvalidHandle);
  int32_t level = -1;
  EXPECT_EQ(db->TransactionGetLevel(level), zrecNoTransactionInProgress);
  // The disk table stays open without cursors until inactive tables close.
  FreeServerObject(c);
  FreeServerObject(foreign);
  EXPECT_NE(db->Folder().FindOpenTable("Rent"), nullptr);
  ASSERT_EQ(session->CloseInactiveTables(), 0);
  EXPECT_EQ(db->Folder().FindOpenTable("Rent"), nullptr);
  // Reopened from its file, with what was committed.
  c = Cursor(db);
  int64_t n = 0;
  ASSERT_EQ(c->GetRecordCount(n), 0);
  EXPECT_EQ(n, 2);
  // A snapshot transaction reads but cannot write a stored table.
  ASSERT_EQ(db->TransactionStart(false, true), 0);
  EXPECT_EQ(c->RecordInsert(0, Row(3, 1).data()), zrecTableReadOnly);
  ASSERT_EQ(db->TransactionCommit(), 0);
}

// A cursor joins its table once per level, and joins again whenever the
// link it joined may have gone: a level rolled back and started anew at the
// same number, the transaction ended and another begun, or a read join
// followed by a write. Each case ends with the link held for writing.
TEST_F(CursorTest, TableIsJoinedAgainWhenTheLinkJoinedBeforeIsGone) {
  TzrTableLinks& links = db->Folder().TableLinks("Rent");
  // Whether a reader of another transaction is kept out of the table.
  auto readerKeptOut = [&] {
    int other = 0;
    TzrTableLink probe(&other, 0, false);
    EXPECT_EQ(links.Join(probe, nullptr, false), 0);
    const bool waiting = probe.State() == TzrLinkState::Waiting;
    links.Release(probe);
    return waiting;
  };
  int32_t id = 0;
  auto insert = [&](TzrServerCursor* c) { return c->RecordInsert(0, Row(++id, 1).data()); };
  auto start = [&] { return db->TransactionStart(false, false); };
  struct Case {
    const char* name;
    int levels;  // open when the case is done
    std::function<void(TzrServerCursor*)> run;
  } cases[] = {
      {"nested level rolled back and started again", 2,
       [&](TzrServerCursor* c) {
         ASSERT_EQ(start(), 0);
         ASSERT_EQ(start(), 0);
         ASSERT_EQ(insert(c), 0);
         ASSERT_EQ(db->TransactionRollback(), 0);
         ASSERT_EQ(links.GrantedCount(), 0);
         ASSERT_EQ(start(), 0);
         ASSERT_EQ(insert(c), 0);
       }},
      {"transaction committed and a new one started", 1,
       [&](TzrServerCursor* c) {
         ASSERT_EQ(start(), 0);
         ASSERT_EQ(insert(c), 0);
         ASSERT_EQ(db->TransactionCommit(), 0);
         ASSERT_EQ(links.GrantedCount(), 0);
         ASSERT_EQ(start(), 0);
         ASSERT_EQ(insert(c), 0);
       }},
      {"read join then a write at the same level", 1,
       [&](TzrServerCursor* c) {
         ASSERT_EQ(start(), 0);
         int64_t n = 0;
         ASSERT_EQ(c->GetRecordCount(n), 0);
         ASSERT_EQ(links.GrantedCount(), 1);
         ASSERT_FALSE(readerKeptOut());
         ASSERT_EQ(insert(c), 0);
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TzrServerCursor* c = Cursor(db);
    k.run(c);
    EXPECT_EQ(links.GrantedCount(), 1);
    EXPECT_TRUE(readerKeptOut());
    for (int l = 0; l < k.levels; ++l) EXPECT_EQ(db->TransactionCommit(), 0);
    EXPECT_EQ(links.GrantedCount(), 0);
    EXPECT_TRUE(links.CheckInvariants());
    FreeServerObject(c);
  }
}

// A table kept open for cursors stays in step with table-file work done
// beside the cursors (a pack replaces the file).
TEST_F(CursorTest, PackOfATableKeptOpenForCursors) {
  TzrServerCursor* c = Cursor(db);
  Insert(c, {{1, 1}, {2, 1}, {3, 1}});
  std::vector<uint8_t> r(size_t(def->GetRecordLength()));
  ASSERT_EQ(c->SetToBegin(), 0);
  ASSERT_EQ(c->RecordGetNext(0, r.data()), 0);
  ASSERT_EQ(c->RecordDelete(nullptr), 0);
  TzrAbstractTaskInfo* task = nullptr;
  EXPECT_EQ(db->TablePack("Rent", task), zrecCannotOpenExclusive);  // a cursor uses it
  FreeServerObject(c);
  ASSERT_NE(db->Folder().FindOpenTable("Rent"), nullptr);  // kept open
  ASSERT_EQ(db->TablePack("Rent", task), 0);
  bool completed = false;
  TzrTaskStatus status{};
  while (task->GetStatus(completed, status) == 0 && !completed) std::this_thread::yield();
  FreeServerObject(task);
  c = Cursor(db);
  ASSERT_EQ(c->SwitchToIndex(nullptr, 1, false), 0);
  EXPECT_EQ(Walk(c), (Ids{2, 3}));
  Insert(c, {{4, 1}});
  ASSERT_EQ(c->SetToBegin(), 0);
  EXPECT_EQ(Walk(c), (Ids{2, 3, 4}));
}

// A cursor reads without any extender for a while; one attached later hears
// every read after it (nothing cached "nobody listens").
TEST_F(CursorTest, AnExtenderAttachedLateHearsEveryLaterRead) {
  struct Reads final : TzrServerObjectExtender {
    explicit Reads(std::vector<int32_t>& s, const TzrRentTable& t) : seen(s), rent(t) {}
    int32_t Notify(TzrNotifyAction action, bool, std::span<const TzrNotifyArg> args) override {
      if (action != zrnaRecordRead || args.size() != 1) return 0;
      const auto* r = static_cast<const uint8_t*>(std::get<void*>(args[0]));
      seen.push_back(rent.Field(std::vector<uint8_t>(r, r + rent.def->GetRecordLength()), 0));
      return 0;
    }
    std::vector<int32_t>& seen;
    const TzrRentTable& rent;
  };
  TzrServerCursor* c = Cursor(db);
  Insert(c, {{1, 1}, {2, 1}, {3, 1}});
  ASSERT_EQ(c->SwitchToIndex(nullptr, -1, false), 0);
  std::vector<uint8_t> r(size_t(def->GetRecordLength()));
  ASSERT_EQ(c->RecordGetNext(0, r.data()), 0);
  std::vector<int32_t> seen;
  c->AttachExtender(std::make_unique<Reads>(seen, rent));
  EXPECT_EQ(Walk(c), (Ids{2, 3}));
  EXPECT_EQ(seen, (Ids{2, 3}));
}

}  // namespace

// A cursor stepping in physical order outside a transaction keeps the block
// it stands in pinned between steps. Every change made between two of its
// steps is seen all the same: a commit through another session's cursor,
// its own change, a change inside a transaction (and no longer after the
// rollback), and a table emptied and refilled.
TEST_F(CursorTest, ASteppingCursorSeesChangesMadeBetweenItsSteps) {
  TzrServerCursor* reader = Cursor(db);
  Insert(reader, {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}});
  TzrAbstractSession* session2 = nullptr;
  ASSERT_EQ(engine.SessionOpen(session2, "v", "p", 0), 0);
  TzrServerDatabase* db2 = Open(session2);
  TzrServerCursor* writer = Cursor(db2);
  TzrServerCursor* local = Cursor(db);
  ASSERT_EQ(writer->SwitchToIndex(nullptr, 1, false), 0);
  ASSERT_EQ(local->SwitchToIndex(nullptr, 1, false), 0);
  ASSERT_EQ(reader->SwitchToIndex(nullptr, -1, false), 0);  // physical order
  std::vector<uint8_t> r = rent.Buffer();
  // Sets the amount of record id through the cursor (on its id index).
  auto setAmount = [&](TzrServerCursor* c, int32_t id, int32_t amount) {
    const auto key = Row(id, 1);
    ASSERT_EQ(c->RecordGetForKey(1, 0, key.data(), r.data(), true, true), 0);
    ASSERT_EQ(c->RecordModify(Row(id, 1, amount).data(), true), 0);
  };
  // The next record as (id, amount).
  auto next = [&](bool forward = true) {
    EXPECT_EQ(forward ? reader->RecordGetNext(0, r.data()) : reader->RecordGetPrior(0, r.data()), 0);
    return std::pair{Field(r, 0), Field(r, 2)};
  };
  using P = std::pair<int32_t, int32_t>;

  ASSERT_EQ(reader->SetToBegin(), 0);
  EXPECT_EQ(next(), (P{1, 100}));
  setAmount(writer, 2, 200);  // another session commits
  EXPECT_EQ(next(), (P{2, 200}));
  ASSERT_EQ(writer->RecordDelete(nullptr), 0);  // record 2 goes
  EXPECT_EQ(next(false), (P{1, 100}));
  EXPECT_EQ(next(), (P{3, 100}));

  ASSERT_EQ(reader->RecordModify(Row(3, 1, 300).data(), true), 0);  // its own change
  EXPECT_EQ(next(false), (P{1, 100}));
  EXPECT_EQ(next(), (P{3, 300}));

  ASSERT_EQ(db->TransactionStart(false, false), 0);
  setAmount(local, 4, 400);  // the reader's own transaction sees it
  EXPECT_EQ(next(), (P{4, 400}));
  ASSERT_EQ(db->TransactionRollback(), 0);
  EXPECT_EQ(next(false), (P{3, 300}));
  EXPECT_EQ(next(), (P{4, 100}));

  // Another session's transaction: unseen until it commits.
  ASSERT_EQ(db2->TransactionStart(false, false), 0);
  setAmount(writer, 5, 500);
  EXPECT_EQ(next(), (P{5, 100}));
  EXPECT_EQ(next(false), (P{4, 100}));
  ASSERT_EQ(db2->TransactionCommit(), 0);
  EXPECT_EQ(next(), (P{5, 500}));

  // Emptied (its cursors closed first) and refilled under the same name.
  FreeServerObject(writer);
  FreeServerObject(local);
  FreeServerObject(reader);
  ASSERT_EQ(db->TableEmpty("Rent"), 0);
  reader = Cursor(db);
  ASSERT_EQ(reader->SwitchToIndex(nullptr, -1, false), 0);
  Insert(reader, {{7, 1}, {8, 1}});
  ASSERT_EQ(reader->SetToBegin(), 0);
  EXPECT_EQ(Walk(reader), (Ids{7, 8}));
  FreeServerObject(reader);
}

namespace {

// A reader stepping through an index outside any transaction, and a change
// made through a second cursor between two of its steps: the next step must
// see the change (keys and records are read from kept blocks between steps).
TEST_F(CursorTest, IndexStepsSeeChangesMadeBetweenThem) {
  struct Case {
    const char* what;
    std::function<void(TzrServerCursor*)> change;
    int32_t id, amount;  // what the step after the change reads (id 0: none)
  };
  auto at = [this](TzrServerCursor* w, int32_t id) {
    std::vector<uint8_t> r(size_t(def->GetRecordLength()));
    ASSERT_EQ(w->SetToKey(zrksFirstEqual, 1, 0, Row(id, 0).data()), 0);
    ASSERT_EQ(w->RecordGetNext(0, r.data()), 0);
  };
  const Case cases[] = {
      {"nothing", [](TzrServerCursor*) {}, 30, 300},
      {"a key inserted next", [this](TzrServerCursor* w) { ASSERT_EQ(w->RecordInsert(0, Row(25, 1, 7).data()), 0); },
       25, 7},
      {"keys inserted before", [this](TzrServerCursor* w) {
         for (int32_t id : {15, 5, 1, 2})
           ASSERT_EQ(w->RecordInsert(0, Row(id, 1, 7).data()), 0);
       }, 30, 300},
      {"the next record deleted", [&](TzrServerCursor* w) {
         at(w, 30);
         ASSERT_EQ(w->RecordDelete(nullptr), 0);
       }, 40, 400},
      {"the next record changed", [&](TzrServerCursor* w) {
         at(w, 30);
         ASSERT_EQ(w->RecordModify(Row(30, 1, 9).data(), true), 0);
       }, 30, 9},
      {"the next record's key changed", [&](TzrServerCursor* w) {
         at(w, 30);
         ASSERT_EQ(w->RecordModify(Row(35, 1, 300).data(), true), 0);
       }, 35, 300},
      {"keys after the reader's all deleted", [&](TzrServerCursor* w) {
         for (int32_t id = 30; id <= 100; id += 10) {
           at(w, id);
           ASSERT_EQ(w->RecordDelete(nullptr), 0);
         }
       }, 0, 0},
      {"a key inserted in a transaction still open", [this](TzrServerCursor* w) {
         ASSERT_EQ(db->TransactionStart(false, false), 0);
         ASSERT_EQ(w->RecordInsert(0, Row(21, 1, 5).data()), 0);
       }, 21, 5},
      {"the next record changed in a transaction still open", [&](TzrServerCursor* w) {
         ASSERT_EQ(db->TransactionStart(false, false), 0);
         at(w, 30);
         ASSERT_EQ(w->RecordModify(Row(30, 1, 9).data(), true), 0);
       }, 30, 9},
      {"a key inserted in a rolled-back transaction", [this](TzrServerCursor* w) {
         ASSERT_EQ(db->TransactionStart(false, false), 0);
         ASSERT_EQ(w->RecordInsert(0, Row(21, 1, 5).data()), 0);
         ASSERT_EQ(db->TransactionRollback(), 0);
       }, 30, 300},
  };
  std::vector<uint8_t> r(size_t(def->GetRecordLength()));
  const std::string byId = "ById";
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TzrServerCursor* w = Cursor(db);
    for (int32_t id = 10; id <= 100; id += 10) ASSERT_EQ(w->RecordInsert(0, Row(id, 1, id * 10).data()), 0);
    ASSERT_EQ(w->SwitchToIndex(&byId, 0, false), 0);
    TzrServerCursor* reader = Cursor(db);
    ASSERT_EQ(reader->SwitchToIndex(&byId, 0, false), 0);
    for (int32_t id : {10, 20}) {
      ASSERT_EQ(reader->RecordGetNext(0, r.data()), 0);
      ASSERT_EQ(Field(r, 0), id);
    }
    k.change(w);
    if (k.id == 0) {
      EXPECT_EQ(reader->RecordGetNext(0, r.data()), zrecAtEndOfTable);
    } else {
      ASSERT_EQ(reader->RecordGetNext(0, r.data()), 0);
      EXPECT_EQ(Field(r, 0), k.id);
      EXPECT_EQ(Field(r, 2), k.amount);
    }
    if (db->CurrentTransaction()) ASSERT_EQ(db->TransactionRollback(), 0);
    FreeServerObject(reader);
    ASSERT_EQ(w->SetToBegin(), 0);
    while (w->RecordGetNext(0, r.data()) == 0) ASSERT_EQ(w->RecordDelete(nullptr), 0);
    FreeServerObject(w);
  }
}

// A key range looked up again and again outside a transaction reads the
// index header and the pages above the leaves that its last search read,
// while they are unchanged: every change between two lookups (a key changed
// in the one leaf, that leaf split into a tree a level deeper, the leaves
// under the root split, keys gone, a transaction's own keys, one rolled
// back) shows in the next lookup. The table holds the even ids below
// 2 x rows first (200 rows: one leaf), each with amount id + 1; keys added
// later have amount -id.
TEST_F(CursorTest, KeyLookupsSeeChangesMadeBetweenThem) {
  struct Case {
    const char* what;
    int32_t rows;
    std::function<void(TzrServerCursor*)> change;
    std::vector<std::pair<int32_t, int32_t>> found;  // id looked up, amount found (-1: no record)
  };
  auto insert = [this](TzrServerCursor* w, int32_t from, int32_t to) {
    for (int32_t id = from; id <= to; id += 2) ASSERT_EQ(w->RecordInsert(0, Row(id, 1, -id).data()), 0) << id;
  };
  auto remove = [this](TzrServerCursor* w, int32_t id) {
    std::vector<uint8_t> r = rent.Buffer();
    ASSERT_EQ(w->RecordGetForKey(1, 0, Row(id, 0).data(), r.data(), true, true), 0) << id;
    ASSERT_EQ(w->RecordDelete(nullptr), 0);
  };
  const std::vector<Case> cases{
      {"nothing", 200, [](TzrServerCursor*) {}, {{0, 1}, {200, 201}, {398, 399}, {1, -1}, {400, -1}}},
      {"a key changed in the leaf", 200, [&](TzrServerCursor* w) {
         std::vector<uint8_t> r = rent.Buffer();
         ASSERT_EQ(w->RecordGetForKey(1, 0, Row(100, 0).data(), r.data(), true, true), 0);
         ASSERT_EQ(w->RecordModify(Row(401, 1, 5).data(), true), 0);
       }, {{100, -1}, {401, 5}, {102, 103}}},
      // by hand: 2,000 odd ids 1..3,999 between and after the even ones
      {"the leaf split into a deeper tree", 200, [&](TzrServerCursor* w) { insert(w, 1, 3999); },
       {{1, -1}, {2001, -2001}, {200, 201}, {3999, -3999}, {398, 399}}},
      // by hand: 2,000 odd ids 1..3,999 between the 2,000 even ones 0..3,998
      {"the leaves under the root split", 2000, [&](TzrServerCursor* w) { insert(w, 1, 3999); },
       {{1, -1}, {2001, -2001}, {2000, 2001}, {3999, -3999}, {3998, 3999}}},
      {"keys deleted", 200, [&](TzrServerCursor* w) {
         for (int32_t id : {0, 200, 398}) remove(w, id);
       }, {{0, -1}, {200, -1}, {398, -1}, {2, 3}, {396, 397}}},
      {"keys inserted in a transaction still open", 200, [&](TzrServerCursor* w) {
         ASSERT_EQ(db->TransactionStart(false, false), 0);
         insert(w, 1, 3999);
       }, {{2001, -2001}, {200, 201}, {3999, -3999}}},
      {"keys inserted in a rolled-back transaction", 200, [&](TzrServerCursor* w) {
         ASSERT_EQ(db->TransactionStart(false, false), 0);
         insert(w, 1, 3999);
         ASSERT_EQ(db->TransactionRollback(), 0);
       }, {{2001, -1}, {200, 201}, {3999, -1}}},
  };
  const std::string byId = "ById";
  std::vector<uint8_t> r = rent.Buffer();
  // The amount of the one record the range [id, id] holds; -1 for none.
  auto lookup = [&](TzrServerCursor* c, int32_t id) {
    const auto key = Row(id, 0);
    EXPECT_EQ(c->RangeSet(1, 0, key.data(), true, 1, 0, key.data(), true), 0);
    EXPECT_EQ(c->SetToBegin(), 0);
    if (c->RecordGetNext(0, r.data()) != 0) return -1;
    EXPECT_EQ(Field(r, 0), id);
    const int32_t amount = Field(r, 2);
    EXPECT_EQ(c->RecordGetNext(0, r.data()), zrecAtEndOfTable) << id;
    return amount;
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TzrServerCursor* w = Cursor(db);
    for (int32_t id = 0; id < 2 * k.rows; id += 2) ASSERT_EQ(w->RecordInsert(0, Row(id, 1, id + 1).data()), 0);
    ASSERT_EQ(w->SwitchToIndex(&byId, 0, false), 0);
    TzrServerCursor* reader = Cursor(db);
    ASSERT_EQ(reader->SwitchToIndex(&byId, 0, false), 0);
    for (int32_t id : {0, k.rows, 2 * k.rows - 2, k.rows / 2 * 2}) EXPECT_EQ(lookup(reader, id), id + 1) << id;
    k.change(w);
    for (auto [id, amount] : k.found) EXPECT_EQ(lookup(reader, id), amount) << id;
    if (db->CurrentTransaction()) ASSERT_EQ(db->TransactionRollback(), 0);
    FreeServerObject(reader);
    ASSERT_EQ(w->SetToBegin(), 0);
    while (w->RecordGetNext(0, r.data()) == 0) ASSERT_EQ(w->RecordDelete(nullptr), 0);
    FreeServerObject(w);
  }
}

}  // namespace

// Forward steps in record order that stay in one data block: every change
// committed between two steps shows in the next ones, another session's
// uncommitted change does not, and the reader's own transaction sees its own.
TEST_F(CursorTest, ForwardStepsInOneBlockSeeWhatWasCommittedBetweenThem) {
  TzrAbstractSession* session2 = nullptr;
  ASSERT_EQ(engine.SessionOpen(session2, "v", "p", 0), 0);
  TzrServerDatabase* db2 = Open(session2);
  std::vector<uint8_t> r = rent.Buffer();
  using P = std::pair<int32_t, int32_t>;
  TzrServerCursor* other = nullptr;  // another session's, on the id index
  TzrServerCursor* own = nullptr;    // the reader's session's, on the id index
  auto find = [&](TzrServerCursor* c, int32_t id) {
    const auto key = Row(id, 1);
    ASSERT_EQ(c->RecordGetForKey(1, 0, key.data(), r.data(), true, true), 0) << id;
  };
  auto setAmount = [&](TzrServerCursor* c, int32_t id, int32_t amount) {
    find(c, id);
    ASSERT_EQ(c->RecordModify(Row(id, 1, amount).data(), true), 0);
  };
  auto remove = [&](TzrServerCursor* c, int32_t id) {
    find(c, id);
    ASSERT_EQ(c->RecordDelete(nullptr), 0);
  };
  struct Case {
    const char* name;
    std::function<void()> change;  // after the reader's first step
    std::vector<P> rest;           // what the reader's next steps give
    std::function<void()> midway = [] {};  // after the first of those
  };
  const std::vector<P> untouched{{2, 100}, {3, 100}, {4, 100}, {5, 100}};
  const std::vector<Case> cases{
      {"nothing", [] {}, untouched},
      {"another session updates the next", [&] { setAmount(other, 2, 200); }, {{2, 200}, {3, 100}, {4, 100}, {5, 100}}},
      {"another session deletes the next", [&] { remove(other, 2); }, {{3, 100}, {4, 100}, {5, 100}}},
      {"another session deletes all after", [&] { for (int32_t id : {2, 3, 4, 5}) remove(other, id); }, {}},
      {"a slot freed and filled again",
       [&] {
         remove(other, 2);
         Insert(other, {{9, 1}});  // the freed slot is the first free one
       },
       {{9, 100}, {3, 100}, {4, 100}, {5, 100}}},
      {"another cursor of the same session", [&] { setAmount(own, 3, 300); }, {{2, 100}, {3, 300}, {4, 100}, {5, 100}}},
      {"a change in a later step", [] {}, {{2, 100}, {3, 100}, {4, 400}, {5, 100}}, [&] { setAmount(other, 4, 400); }},
      {"another session's transaction, committed midway",
       [&] {
         ASSERT_EQ(db2->TransactionStart(false, false), 0);
         setAmount(other, 2, 200);
         setAmount(other, 3, 300);
       },
       {{2, 100}, {3, 300}, {4, 100}, {5, 100}},
       [&] { ASSERT_EQ(db2->TransactionCommit(), 0); }},
      {"another session's transaction rolled back",
       [&] {
         ASSERT_EQ(db2->TransactionStart(false, false), 0);
         remove(other, 2);
         setAmount(other, 3, 300);
         ASSERT_EQ(db2->TransactionRollback(), 0);
       },
       untouched},
      {"the reader's own transaction, rolled back midway",
       [&] {
         ASSERT_EQ(db->TransactionStart(false, false), 0);
         setAmount(own, 2, 200);
         setAmount(own, 3, 300);
       },
       {{2, 200}, {3, 100}, {4, 100}, {5, 100}},
       [&] { ASSERT_EQ(db->TransactionRollback(), 0); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_EQ(db->TableEmpty("Rent"), 0);
    TzrServerCursor* reader = Cursor(db);
    other = Cursor(db2);
    own = Cursor(db);
    ASSERT_EQ(other->SwitchToIndex(nullptr, 1, false), 0);
    ASSERT_EQ(own->SwitchToIndex(nullptr, 1, false), 0);
    ASSERT_EQ(reader->SwitchToIndex(nullptr, -1, false), 0);  // physical order
    Insert(reader, {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}});
    ASSERT_EQ(reader->SetToBegin(), 0);
    ASSERT_EQ(reader->RecordGetNext(0, r.data()), 0);
    ASSERT_EQ(Field(r, 0), 1);
    k.change();
    std::vector<P> seen;
    while (reader->RecordGetNext(0, r.data()) == 0) {
      seen.push_back({Field(r, 0), Field(r, 2)});
      if (seen.size() == 1) k.midway();
    }
    EXPECT_EQ(seen, k.rest);
    FreeServerObject(reader);
    FreeServerObject(other);
    FreeServerObject(own);
  }
}
