// The server cursor over a small table: navigation, key searches, ranges,
// bookmarks, record changes and their locks, counts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "zrsrServerCursor.h"
#include "zrsrSubEngine.h"
#include "zrsrTimeoutHandling.h"

namespace {

namespace fs = std::filesystem;

// Id (unique key "ById"), Grp (key with duplicates "ByGrp"), Amount
// (required); index 0 is the sequential access index.
std::unique_ptr<TzrServerDataDict> Definition() {
  auto d = std::make_unique<TzrServerDataDict>();
  d->AddField("Id", "", zrtInt32, 0, 0, false);
  d->AddField("Grp", "", zrtInt32, 0, 0, false);
  d->AddField("Amount", "", zrtInt32, 0, 0, true);
  d->AddIndex("ById", 0, false, "")->CompKey()->AddKeyField(0);
  auto* grp = d->AddIndex("ByGrp", 0, true, "")->CompKey();
  grp->AddKeyField(1);
  grp->AddKeyField(0);
  return d;
}

class CursorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitBlockLayer();
    InitSubEngines();
    char tmpl[] = "/tmp/zrcurXXXXXX";
    dir = mkdtemp(tmpl);
    engine.SetMaxRAM(16);
    engine.SetTempStoreSize(0);
    engine.Activate();
    ASSERT_EQ(engine.SessionOpen(session, "u", "p", 0), 0);
    db = Open(session);
    def = Definition();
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
    std::vector<uint8_t> r(size_t(def->GetRecordLength()));
    def->InitRecord(r.data());
    def->SetRecordField(0, r.data(), &id);
    def->SetRecordField(1, r.data(), &grp);
    def->SetRecordField(2, r.data(), &amount);
    return r;
  }
  int32_t Field(const std::vector<uint8_t>& r, int f) {
    bool isNull = true;
    int32_t v = 0;
    def->GetRecordField(f, r.data(), isNull, &v);
    return isNull ? -1 : v;
  }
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
  std::unique_ptr<TzrServerDataDict> def;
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
      {zrksFirstEqual, 20, 0, 20},      {zrksFirstEqual, 25, zrecRecordNotFound, 0},
      {zrksFirstAtOrAbove, 20, 0, 20},  {zrksFirstAtOrAbove, 25, 0, 30},
      {zrksFirstAbove, 20, 0, 30},      {zrksFirstAbove, 25, 0, 30},
      {zrksLastEqual, 20, 0, 20},       {zrksLastEqual, 25, zrecRecordNotFound, 0},
      {zrksLastAtOrBelow, 20, 0, 20},   {zrksLastAtOrBelow, 25, 0, 20},
      {zrksLastBelow, 20, 0, 10},       {zrksLastBelow, 25, 0, 20},
      {zrksFirstAbove, 30, 0, 0},       {zrksLastBelow, 10, 0, 0},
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

}  // namespace
