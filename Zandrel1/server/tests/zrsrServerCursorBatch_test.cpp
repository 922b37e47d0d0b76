// Record batches and bulk work of the server cursor over small tables:
// batch streams byte for byte, batch inserts, copies, deletion, sorting and
// the record-count task.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "support/zrsrEngineFixture.h"
#include "zrsrRecordBatch.h"
#include "zrsrServerCursor.h"
#include "zrsrServerTasks.h"
#include "zrsrSubEngine.h"

namespace {

namespace fs = std::filesystem;

// Id (Int32, offset 0) and Memo (BLOB, offset 4): data length 12, null
// flags at 12 (12 rounded up to 4), one 4-byte flag word, so L = 16.
// Flag bit 0 is Id, bit 1 Memo; a set bit means null.
std::unique_ptr<TzrServerDataDict> Units(bool autoInc = false) {
  auto d = std::make_unique<TzrServerDataDict>();
  d->AddField("Id", "", autoInc ? zrtAutoInc : zrtInt32, 0, 0, false);
  d->AddField("Memo", "", zrtBlob, 0, 0, false);
  d->SetBlobDescriptor()->engineName = "zr1xDefault";
  d->AddIndex("ById", 0, false, "")->CompKey()->AddKeyField(0);
  return d;
}
constexpr size_t L = 16;

class CursorBatchTest : public TzrEngineFixture {
 protected:
  void SetUp() override {
    TzrEngineFixture::SetUp();
    db = Open(session);
  }
  TzrServerDatabase* Open(TzrAbstractSession* s) { return OpenDatabase(dir, 2, 1000, s); }
  TzrServerCursor* Cursor(const std::string& table, int32_t share = 1, TzrServerDatabase* on = nullptr) {
    TzrAbstractCursor* c = nullptr;
    EXPECT_EQ((on ? on : db)->CursorOpen(c, table, 2, share, 1000, nullptr), 0) << table;
    return static_cast<TzrServerCursor*>(c);
  }
 public:
  // Inserts (id, memo) through the cursor; memo none = null, "" = an empty BLOB.
  static void Insert(TzrServerCursor* c, int32_t id, const char* memo) {
    std::vector<uint8_t> rec(L);
    c->GetDictionary()->InitRecord(rec.data());
    if (id) c->GetDictionary()->SetRecordField(0, rec.data(), &id);
    if (memo) {
      int64_t blob = 0;
      ASSERT_EQ(c->BlobCreate(blob), 0);
      if (*memo) ASSERT_EQ(c->BlobWrite(blob, 0, int32_t(std::strlen(memo)), memo), 0);
      c->GetDictionary()->SetRecordField(1, rec.data(), &blob);
    }
    ASSERT_EQ(c->RecordInsert(0, rec.data()), 0);
  }
  // Every record of the cursor's view as "id:memo" ("-" for a null memo).
  static std::vector<std::string> Contents(TzrServerCursor* c) {
    std::vector<std::string> out;
    std::vector<uint8_t> rec(L);
    EXPECT_EQ(c->SetToBegin(), 0);
    while (c->RecordGetNext(0, rec.data()) == 0) {
      bool isNull = true;
      int32_t id = 0;
      int64_t blob = 0;
      c->GetDictionary()->GetRecordField(0, rec.data(), isNull, &id);
      c->GetDictionary()->GetRecordField(1, rec.data(), isNull, &blob);
      std::string memo = "-";
      if (!isNull) {
        int64_t n = 0;
        EXPECT_EQ(c->BlobGetLength(blob, n), 0);
        memo.assign(size_t(n), '\0');
        int32_t read = 0;
        if (n) EXPECT_EQ(c->BlobRead(blob, 0, int32_t(n), memo.data(), read), 0);
      }
      out.push_back(std::to_string(id) + ":" + memo);
    }
    return out;
  }

 protected:
  TzrServerDatabase* db = nullptr;
};

// Little-endian bytes of the stream, built by hand.
struct Bytes {
  std::vector<uint8_t> b;
  Bytes& i32(int32_t v) { return raw(&v, 4); }
  Bytes& i64(int64_t v) { return raw(&v, 8); }
  Bytes& text(const char* s) { return raw(s, std::strlen(s)); }
  Bytes& raw(const void* p, size_t n) {
    const auto* q = static_cast<const uint8_t*>(p);
    b.insert(b.end(), q, q + n);
    return *this;
  }
};

int32_t At32(const std::vector<uint8_t>& s, size_t at) {
  int32_t v;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}

// The units table: (1, "ab"), (2, null), (3, "xyz"), (4, empty BLOB).
TzrServerCursor* FillUnits(TzrServerCursor* c) {
  CursorBatchTest::Insert(c, 1, "ab");
  CursorBatchTest::Insert(c, 2, nullptr);
  CursorBatchTest::Insert(c, 3, "xyz");
  CursorBatchTest::Insert(c, 4, "");
  return c;
}

TEST_F(CursorBatchTest, BatchWithBlobsMatchesTheStreamLayout) {
  ASSERT_EQ(db->TableBuild(false, "Units", *Units()), 0);
  TzrServerCursor* c = FillUnits(Cursor("Units"));
  ASSERT_EQ(int(c->GetDictionary()->GetRecordLength()), int(L));
  ASSERT_EQ(c->SetToBegin(), 0);
  std::vector<uint8_t> s;
  ASSERT_EQ(c->RecordGetBatch(INT32_MAX, gboBlobs, s, 0), 0);
  // Worked out from the layout: header (8); entry 1 at 8: E = 16 + 4 + 2,
  // its record at 12 with Memo = offset 28 of its block (12 + 16); entry 2
  // at 34: E = 16, Memo null (flag bit 1); entry 3 at 54: E = 16 + 4 + 3,
  // block at 58 + 16 = 74; entry 4 at 81: the empty BLOB travels as a null
  // field; the read that met the end left its length word (16) at 101.
  // Flag words: a new record has every bit of its flag byte set (0xFF);
  // Id and Memo with values clear bits 0 and 1 (0xFC), Memo null keeps bit
  // 1 (0xFE).
  const std::vector<uint8_t> expected =
      Bytes()
          .i32(8706).i32(4)
          .i32(22).i32(1).i64(28).i32(0xFC).i32(2).text("ab")
          .i32(16).i32(2).i64(0).i32(0xFE)
          .i32(23).i32(3).i64(74).i32(0xFC).i32(3).text("xyz")
          .i32(16).i32(4).i64(0).i32(0xFE)
          .i32(16)
          .b;
  EXPECT_EQ(s, expected);

  // Inserted into another table the entries give the same records, whatever
  // the status word says.
  ASSERT_EQ(db->TableBuild(false, "Copy", *Units()), 0);
  TzrServerCursor* copy = Cursor("Copy");
  s[0] = 0x55;
  ASSERT_EQ(copy->RecordInsertBatch(s), 0);
  EXPECT_EQ(Contents(copy), (std::vector<std::string>{"1:ab", "2:-", "3:xyz", "4:-"}));
}

TEST_F(CursorBatchTest, LimitsEndABatch) {
  ASSERT_EQ(db->TableBuild(false, "Units", *Units()), 0);
  TzrServerCursor* c = FillUnits(Cursor("Units"));
  const size_t entry = 4 + L;  // 20 bytes without BLOBs or bookmarks
  struct Case {
    int32_t byteLimit, recordLimit;
    int32_t status, count;
  } cases[] = {
      {1, 0, 0, 0},  {8, 0, 0, 0},                  // the header fills the limit
      {9, 0, 0, 1},                                 // one entry past the limit
      {int32_t(8 + entry), 0, 0, 1},                // exactly one entry
      {int32_t(8 + entry + 1), 0, 0, 2},            // just above one entry
      {INT32_MAX, 1, 0, 1},                         // record limit
      {INT32_MAX, 0, zrecAtEndOfTable, 4},          // no limit: to the end
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.byteLimit) + "/" + std::to_string(k.recordLimit));
    ASSERT_EQ(c->SetToBegin(), 0);
    std::vector<uint8_t> s;
    ASSERT_EQ(c->RecordGetBatch(k.byteLimit, 0, s, k.recordLimit), 0);
    EXPECT_EQ(At32(s, 0), k.status);
    EXPECT_EQ(At32(s, 4), k.count);
    EXPECT_EQ(s.size(), 8 + k.count * entry + (k.status ? 4 : 0));
    for (int32_t i = 0; i < k.count; ++i) EXPECT_EQ(At32(s, 8 + i * entry + 4), i + 1);  // the Ids
  }
  // A batch ended by a limit continues with the next record; at the end:
  // result 0, status 8706, count 0.
  ASSERT_EQ(c->SetToBegin(), 0);
  std::vector<uint8_t> s;
  std::vector<int32_t> ids;
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(c->RecordGetBatch(9, 0, s, 0), 0);
    if (At32(s, 4) == 1) ids.push_back(At32(s, 12));
  }
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3, 4}));
  ASSERT_EQ(c->RecordGetBatch(INT32_MAX, 0, s, 0), 0);
  EXPECT_EQ(At32(s, 0), zrecAtEndOfTable);
  EXPECT_EQ(At32(s, 4), 0);
}

TEST_F(CursorBatchTest, BookmarksInPhysicalOrder) {
  ASSERT_EQ(db->TableBuild(false, "Units", *Units()), 0);
  TzrServerCursor* c = FillUnits(Cursor("Units"));
  ASSERT_EQ(c->SwitchToIndex(nullptr, -1, false), 0);
  ASSERT_EQ(c->SetToBegin(), 0);
  std::vector<uint8_t> s;
  ASSERT_EQ(c->RecordGetBatch(INT32_MAX, gboBookmarks, s, 0), 0);
  ASSERT_EQ(At32(s, 4), 4);
  const size_t entry = 4 + L + 24;  // a bookmark without a key: 24 bytes
  TzrServerCursor* other = Cursor("Units");
  ASSERT_EQ(other->SwitchToIndex(nullptr, -1, false), 0);
  ASSERT_EQ(other->SetToBegin(), 0);
  std::vector<uint8_t> rec(L), mark(24);
  for (size_t i = 0; i < 4; ++i) {
    const size_t at = 8 + i * entry;
    EXPECT_EQ(At32(s, at), int32_t(L + 24));
    ASSERT_EQ(other->RecordGetNext(0, rec.data()), 0);
    ASSERT_EQ(other->GetBookmark(mark.data(), 24), 0);
    EXPECT_TRUE(std::equal(mark.begin(), mark.end(), s.begin() + long(at + 4 + L))) << i;
  }
}

TEST_F(CursorBatchTest, UnreadableBlobEndsTheBatchBeforeItsRecord) {
  ASSERT_EQ(db->TableBuild(false, "Units", *Units()), 0);
  TzrServerCursor* c = FillUnits(Cursor("Units"));
  // Record 3's BLOB goes while the record still names it.
  std::vector<uint8_t> rec(L);
  ASSERT_EQ(c->SetToBegin(), 0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(c->RecordGetNext(0, rec.data()), 0);
  int64_t blob = 0;
  bool isNull = true;
  c->GetDictionary()->GetRecordField(1, rec.data(), isNull, &blob);
  ASSERT_EQ(c->BlobDelete(blob), 0);
  ASSERT_EQ(c->SetToBegin(), 0);
  std::vector<uint8_t> s;
  ASSERT_EQ(c->RecordGetBatch(INT32_MAX, gboBlobs, s, 0), 0);
  EXPECT_NE(At32(s, 0), 0);  // the BLOB's failure, not a quiet null
  EXPECT_NE(At32(s, 0), zrecAtEndOfTable);
  EXPECT_EQ(At32(s, 4), 2);
  // The cursor stands before record 3.
  ASSERT_EQ(c->RecordGetNext(0, rec.data()), 0);
  int32_t id = 0;
  c->GetDictionary()->GetRecordField(0, rec.data(), isNull, &id);
  EXPECT_EQ(id, 3);
}

TEST_F(CursorBatchTest, BatchInsertTakesCounterValuesAndStopsAtAFailure) {
  ASSERT_EQ(db->TableBuild(false, "Seq", *Units(true)), 0);
  TzrServerCursor* c = Cursor("Seq");
  // Id null (flag bit 0 set): the counter's next value; Id 40 is kept.
  auto entry = [](Bytes& b, int32_t id) {
    b.i32(int32_t(L)).i32(id).i64(0).i32(id ? 0xFE : 0xFF);
  };
  Bytes counted;
  counted.i32(0).i32(3);
  entry(counted, 0);
  entry(counted, 40);
  entry(counted, 0);
  ASSERT_EQ(c->RecordInsertBatch(counted.b), 0);
  // In insertion order: the first null Id takes 1, 40 stays, the next null 2.
  EXPECT_EQ(Contents(c), (std::vector<std::string>{"1:-", "40:-", "2:-"}));

  // Id 50 twice: the unique index refuses the second. In a level of the
  // batch's own nothing stays; inside a user transaction the first stays.
  Bytes twice;
  twice.i32(0).i32(3);
  entry(twice, 50);
  entry(twice, 50);
  entry(twice, 51);
  EXPECT_EQ(c->RecordInsertBatch(twice.b), zrecKeyViolation);
  EXPECT_EQ(Contents(c).size(), 3u);
  ASSERT_EQ(db->TransactionStart(false, false), 0);
  EXPECT_EQ(c->RecordInsertBatch(twice.b), zrecKeyViolation);
  ASSERT_EQ(db->TransactionCommit(), 0);
  EXPECT_EQ(Contents(c), (std::vector<std::string>{"1:-", "40:-", "2:-", "50:-"}));
}

// After a batch the cursor is on its last record, in record order and in an
// index's order; a refused batch leaves it where it was.
TEST_F(CursorBatchTest, BatchLeavesTheCursorOnItsLastRecord) {
  auto batch = [](const std::vector<int32_t>& ids) {
    Bytes b;
    b.i32(0).i32(int32_t(ids.size()));
    for (int32_t id : ids) b.i32(int32_t(L)).i32(id).i64(0).i32(0xFE);
    return b.b;
  };
  // 300 falling ids: more than one index page, so the trees split on the way.
  // Index -1 is record order, 1 the unique index on Id.
  std::vector<int32_t> falling;
  for (int32_t id = 1000; id > 700; --id) falling.push_back(id);
  for (int32_t index : {-1, 1}) {
    SCOPED_TRACE(index);
    const std::string name = "Pos" + std::to_string(index + 1);
    ASSERT_EQ(db->TableBuild(false, name, *Units()), 0);
    TzrServerCursor* c = Cursor(name);
    if (index >= 0) {
      ASSERT_EQ(c->SwitchToIndex(nullptr, index, false), 0);
    }
    auto current = [&] {
      std::vector<uint8_t> rec(L);
      int32_t id = 0;
      bool isNull = true;
      if (c->RecordGet(0, rec.data()) != 0) return -1;
      c->GetDictionary()->GetRecordField(0, rec.data(), isNull, &id);
      return id;
    };
    Insert(c, 10, nullptr);
    ASSERT_EQ(c->RecordInsertBatch(batch({20, 5, 30})), 0);
    EXPECT_EQ(current(), 30);
    ASSERT_EQ(c->RecordInsertBatch(batch(falling)), 0);
    EXPECT_EQ(current(), 701);
    EXPECT_EQ(c->RecordInsertBatch(batch({60, 60})), zrecKeyViolation);
    EXPECT_EQ(current(), 701);
    std::vector<uint8_t> rec(L);
    int32_t id = 0;
    bool isNull = true;
    // The next record in the cursor's order: 700 in record order is none,
    // in id order 702.
    const int32_t next = c->RecordGetNext(0, rec.data());
    if (index < 0) {
      EXPECT_NE(next, 0);
    } else {
      ASSERT_EQ(next, 0);
      c->GetDictionary()->GetRecordField(0, rec.data(), isNull, &id);
      EXPECT_EQ(id, 702);
    }
    EXPECT_EQ(Contents(c).size(), 304u);
  }
}

TEST_F(CursorBatchTest, BadInsertStreamStoresNothing) {
  ASSERT_EQ(db->TableBuild(false, "Units", *Units()), 0);
  TzrServerCursor* c = Cursor("Units");
  // One good entry, then one whose length runs past the stream.
  const std::vector<uint8_t> bad =
      Bytes().i32(0).i32(2).i32(16).i32(7).i64(0).i32(0x2).i32(400).i32(8).i64(0).i32(0x2).b;
  ASSERT_EQ(db->TransactionStart(false, false), 0);  // not even inside a user transaction
  EXPECT_EQ(c->RecordInsertBatch(bad), zrecInvalidParameter);
  ASSERT_EQ(db->TransactionCommit(), 0);
  EXPECT_TRUE(Contents(c).empty());
}

TEST_F(CursorBatchTest, CopyKeepsCounterValuesAndHandlesBlobs) {
  ASSERT_EQ(db->TableBuild(false, "Seq", *Units(true)), 0);
  TzrServerCursor* source = Cursor("Seq");
  for (int i = 1; i <= 100; ++i) Insert(source, 0, i % 10 == 0 ? "memo" : nullptr);
  struct Case {
    TzrBlobCopyMode mode;
    int32_t threshold;
  } cases[] = {{zrbcCopy, 0}, {zrbcCopy, 1}, {zrbcEmpty, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.mode) + "/" + std::to_string(k.threshold));
    ASSERT_EQ(db->TableBuild(true, "Target", *Units(true)), 0);
    TzrServerCursor* target = Cursor("Target");
    ASSERT_EQ(source->CopyRecords(target, k.mode, k.threshold), 0);
    const auto copied = Contents(target);
    ASSERT_EQ(copied.size(), 100u);
    for (int i = 1; i <= 100; ++i)
      EXPECT_EQ(copied[size_t(i - 1)],
                std::to_string(i) + (i % 10 == 0 && k.mode == zrbcCopy ? ":memo" : ":-"));
    int32_t counter = 0;
    ASSERT_EQ(target->AutoIncGet(counter), 0);
    EXPECT_EQ(counter, 100);  // the next insert gets 101
    Insert(target, 0, nullptr);
    EXPECT_EQ(Contents(target).back(), "101:-");
    FreeServerObject(target);
  }
  TzrServerCursor* same = Cursor("Seq");
  EXPECT_EQ(source->CopyRecords(same, zrbcCopy, 0), zrecSameTableCursors);
  EXPECT_EQ(source->CopyRecords(source, zrbcCopy, 0), zrecSameTableCursors);
  EXPECT_EQ(Contents(source).size(), 100u);
}

// A copy in storage order drops the source blocks behind it and the target
// blocks it has committed; a source block another session has changed but
// not committed stays with that session, whose commit then still lands.
TEST_F(CursorBatchTest, CopyInStorageOrderLeavesAnotherSessionsChangeAlone) {
  ASSERT_EQ(db->TableBuild(false, "Big", *Units()), 0);
  TzrServerCursor* source = Cursor("Big");
  constexpr int kRecords = 2000;  // many blocks, many drops behind the copy
  for (int i = 1; i <= kRecords; ++i) Insert(source, i, i % 100 == 0 ? "memo" : nullptr);
  TzrAbstractSession* other = nullptr;
  ASSERT_EQ(engine.SessionOpen(other, "v", "p", 0), 0);
  TzrServerDatabase* theirDb = Open(other);
  TzrServerCursor* theirs = Cursor("Big", 1, theirDb);
  ASSERT_EQ(theirs->SwitchToIndex(nullptr, -1, false), 0);
  ASSERT_EQ(theirDb->TransactionStart(false, false), 0);
  std::vector<uint8_t> rec(L);
  ASSERT_EQ(theirs->SetToBegin(), 0);
  for (int k = 0; k < 1501; ++k) ASSERT_EQ(theirs->RecordGetNext(0, rec.data()), 0);
  const int32_t changed = -1501;
  theirs->GetDictionary()->SetRecordField(0, rec.data(), &changed);
  ASSERT_EQ(theirs->RecordModify(rec.data(), true), 0);

  // As a backup does: the source read in a snapshot, the target in another
  // folder of the same session.
  fs::create_directories(dir + "/clone");
  TzrServerDatabase* cloneDb = OpenDatabase(dir + "/clone");
  ASSERT_EQ(cloneDb->TableBuild(true, "Copy", *Units()), 0);
  TzrServerCursor* target = Cursor("Copy", 1, cloneDb);
  ASSERT_EQ(source->SwitchToIndex(nullptr, -1, false), 0);
  ASSERT_EQ(db->TransactionStart(false, true), 0);
  ASSERT_EQ(source->CopyRecords(target, zrbcCopy, 2), 0);  // a commit every few blocks
  ASSERT_EQ(db->TransactionCommit(), 0);
  auto copied = Contents(target);
  ASSERT_EQ(copied.size(), size_t(kRecords));
  std::sort(copied.begin(), copied.end());
  auto expected = copied;
  expected.clear();
  for (int i = 1; i <= kRecords; ++i) expected.push_back(std::to_string(i) + (i % 100 == 0 ? ":memo" : ":-"));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(copied, expected);  // the change was not committed: the copy has 1501

  ASSERT_EQ(theirDb->TransactionCommit(), 0);
  const auto now = Contents(source);
  EXPECT_EQ(std::count(now.begin(), now.end(), "-1501:-"), 1);
  EXPECT_EQ(std::count(now.begin(), now.end(), "1501:-"), 0);
  ASSERT_EQ(cloneDb->TableBuild(true, "Again", *Units()), 0);
  TzrServerCursor* again = Cursor("Again", 1, cloneDb);
  ASSERT_EQ(source->CopyRecords(again, zrbcCopy, 2), 0);  // the blocks read again hold it
  const auto second = Contents(again);
  EXPECT_EQ(second.size(), size_t(kRecords));
  EXPECT_EQ(std::count(second.begin(), second.end(), "-1501:-"), 1);
  FreeServerObject(again);
  FreeServerObject(target);
  FreeServerObject(theirs);
}

// A table bigger than a quarter of the cache streams through it in batches:
// a batch read in storage order leaves none of the table's clean blocks
// behind it, and a batch insert drops those committed before it. Read along
// an index the table stays cached. Every record read and stored is there.
TEST_F(CursorBatchTest, BatchesStreamATableBiggerThanAQuarterOfTheCache) {
  TzrBufferManager& cache = *engine.BufferManager();
  cache.SetMaxRAM(1);  // a quarter: 256 KB
  auto wide = [] {
    auto d = std::make_unique<TzrServerDataDict>();
    d->AddField("Id", "", zrtInt32, 0, 0, false);
    d->AddField("Name", "", zrtShortString, 250, 0, false);
    d->AddIndex("ById", 0, false, "")->CompKey()->AddKeyField(0);
    return d;
  };
  constexpr int kRecords = 1500;  // about 380 KB of records
  ASSERT_EQ(db->TableBuild(false, "Wide", *wide()), 0);
  TzrServerCursor* source = Cursor("Wide");
  const TzrDataDictionary& dict = *source->GetDictionary();
  std::vector<uint8_t> rec(size_t(dict.GetRecordLength()));
  const std::string name(250, 'n');
  ASSERT_EQ(db->TransactionStart(false, false), 0);
  for (int32_t i = 1; i <= kRecords; ++i) {
    dict.InitRecord(rec.data());
    dict.SetRecordField(0, rec.data(), &i);
    dict.SetRecordField(1, rec.data(), name.c_str());
    ASSERT_EQ(source->RecordInsert(0, rec.data()), 0);
  }
  ASSERT_EQ(db->TransactionCommit(), 0);
  // Every batch of the table from its start; the Ids read, sorted.
  const size_t entry = 4 + rec.size();
  auto readAll = [&](std::vector<std::vector<uint8_t>>& batches) {
    std::vector<int32_t> ids;
    EXPECT_EQ(source->SetToBegin(), 0);
    for (;;) {
      batches.emplace_back();
      EXPECT_EQ(source->RecordGetBatch(32768, 0, batches.back(), 0), 0);
      const std::vector<uint8_t>& b = batches.back();
      for (int32_t i = 0; i < At32(b, 4); ++i) ids.push_back(At32(b, 8 + i * entry + 4));
      if (At32(b, 0) != 0) break;
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  std::vector<int32_t> all(kRecords);
  for (int32_t i = 0; i < kRecords; ++i) all[size_t(i)] = i + 1;

  std::vector<std::vector<uint8_t>> batches;
  EXPECT_EQ(readAll(batches), all);  // along ById
  EXPECT_GT(cache.BytesInMemory(), 300u * 1024);
  batches.clear();
  ASSERT_EQ(source->SwitchToIndex(nullptr, -1, false), 0);
  EXPECT_EQ(readAll(batches), all);
  EXPECT_LT(cache.BytesInMemory(), 100u * 1024);

  ASSERT_EQ(db->TableBuild(false, "Copy", *wide()), 0);
  TzrServerCursor* target = Cursor("Copy");
  for (const auto& b : batches) ASSERT_EQ(target->RecordInsertBatch(b), 0);
  EXPECT_LT(cache.BytesInMemory(), 160u * 1024);  // the last batch's blocks
  std::vector<int32_t> copied;
  ASSERT_EQ(target->SetToBegin(), 0);
  while (target->RecordGetNext(0, rec.data()) == 0) {
    bool isNull = true;
    int32_t id = 0;
    dict.GetRecordField(0, rec.data(), isNull, &id);
    copied.push_back(id);
  }
  EXPECT_EQ(copied, all);
  FreeServerObject(target);
  FreeServerObject(source);
}

TEST_F(CursorBatchTest, DeleteRecordsAndItsLockConflict) {
  ASSERT_EQ(db->TableBuild(false, "Units", *Units()), 0);
  TzrServerCursor* c = FillUnits(Cursor("Units"));
  // Another session holds a lock on record 2: nothing is deleted.
  TzrAbstractSession* other = nullptr;
  ASSERT_EQ(engine.SessionOpen(other, "v", "p", 0), 0);
  TzrServerCursor* theirs = Cursor("Units", 1, Open(other));
  std::vector<uint8_t> rec(L);
  ASSERT_EQ(theirs->SetToBegin(), 0);
  ASSERT_EQ(theirs->RecordGetNext(0, rec.data()), 0);
  ASSERT_EQ(theirs->RecordGetNext(1, rec.data()), 0);  // locks record 2
  EXPECT_EQ(c->DeleteRecords(), zrecRecordLockedByOther);
  EXPECT_EQ(Contents(c).size(), 4u);
  ASSERT_EQ(theirs->RecordRelLock(true), 0);
  ASSERT_EQ(c->DeleteRecords(), 0);
  EXPECT_TRUE(Contents(c).empty());
}

TEST_F(CursorBatchTest, DeleteRecordsKeepsToItsRange) {
  ASSERT_EQ(db->TableBuild(false, "Units", *Units()), 0);
  TzrServerCursor* c = FillUnits(Cursor("Units"));
  const std::string byId = "ById";
  ASSERT_EQ(c->SwitchToIndex(&byId, 0, false), 0);
  std::vector<uint8_t> low(L), high(L);
  const int32_t two = 2, three = 3;
  c->GetDictionary()->InitRecord(low.data());
  c->GetDictionary()->SetRecordField(0, low.data(), &two);
  c->GetDictionary()->InitRecord(high.data());
  c->GetDictionary()->SetRecordField(0, high.data(), &three);
  ASSERT_EQ(c->RangeSet(1, 0, low.data(), true, 1, 0, high.data(), true), 0);
  ASSERT_EQ(c->DeleteRecords(), 0);
  std::vector<uint8_t> rec(L);
  EXPECT_EQ(c->RecordGetNext(0, rec.data()), zrecAtEndOfTable);  // left at the end
  ASSERT_EQ(c->RangeReset(), 0);
  EXPECT_EQ(Contents(c), (std::vector<std::string>{"1:ab", "4:"}));
}

TEST_F(CursorBatchTest, SortRewritesATemporaryTable) {
  auto def = Units();
  ASSERT_EQ(db->TableBuild(false, "<work>", *def), 0);
  TzrServerCursor* c = Cursor("<work>");
  ASSERT_EQ(c->SwitchToIndex(nullptr, -1, false), 0);
  TzrIndexDescriptor* byId = def->Index(def->GetIndexFromName("ById"));
  ASSERT_EQ(c->SortRecords(*byId), 0);  // empty: nothing to do
  for (int32_t id : {5, 3, 9, 1, 7}) Insert(c, id, nullptr);
  ASSERT_EQ(c->SortRecords(*byId), 0);
  EXPECT_EQ(Contents(c), (std::vector<std::string>{"1:-", "3:-", "5:-", "7:-", "9:-"}));
}

TEST_F(CursorBatchTest, RecordCountTask) {
  ASSERT_EQ(db->TableBuild(false, "Units", *Units()), 0);
  TzrServerCursor* c = FillUnits(Cursor("Units"));
  TzrAbstractTaskInfo* task = nullptr;
  ASSERT_EQ(c->GetRecordCountAsync(task), 0);
  TzrTaskStatus status;
  bool completed = false;
  while (task->GetStatus(completed, status) == 0 && !completed) std::this_thread::yield();
  FreeServerObject(task);
  EXPECT_EQ(status.status, 0);
  EXPECT_EQ(status.total, 4u);
  EXPECT_EQ(status.done, 4u);
  EXPECT_EQ(status.committed, 4u);
  EXPECT_EQ(status.percent, 100);
  EXPECT_EQ(Contents(c).size(), 4u);  // the session is free again

  // The cursor may go first: its task stops and stays the caller's to free.
  ASSERT_EQ(c->GetRecordCountAsync(task), 0);
  FreeServerObject(c);
  ASSERT_EQ(task->GetStatus(completed, status), 0);
  FreeServerObject(task);
}

}  // namespace

namespace {

// Two private tables of (Id, Twice), the first filled in batches and the
// second one record at a time: every way of reading them must agree.
class PrivateTableBatchTest : public CursorBatchTest {
 protected:
  void SetUp() override {
    CursorBatchTest::SetUp();
    for (TzrServerCursor*& c : pair) {
      auto d = std::make_unique<TzrServerDataDict>();
      d->AddField("Id", "", idType, 0, 0, false);
      d->AddField("Twice", "", zrtInt32, 0, 0, false);
      c = TzrServerCursor::CreateTemporary(*db, std::move(d), 0);
    }
    len = size_t(pair[0]->GetDictionary()->GetRecordLength());
  }
  void TearDown() override {
    for (TzrServerCursor* c : pair) FreeServerObject(c);
    CursorBatchTest::TearDown();
  }
  std::vector<uint8_t> Record(int32_t id) const {
    std::vector<uint8_t> rec(len);
    const TzrDataDictionary* d = pair[0]->GetDictionary();
    d->InitRecord(rec.data());
    const int32_t twice = 2 * id;
    d->SetRecordField(0, rec.data(), &id);
    d->SetRecordField(1, rec.data(), &twice);
    return rec;
  }
  // The same rows into both tables; both answers.
  std::pair<int32_t, int32_t> Add(const std::vector<int32_t>& ids) {
    Bytes b;
    b.i32(0).i32(int32_t(ids.size()));
    for (int32_t id : ids) b.i32(int32_t(len)).raw(Record(id).data(), len);
    const int32_t batched = pair[0]->RecordInsertBatch(b.b);
    int32_t single = 0;
    // One record at a time inside one level, which takes a failed batch
    // back whole as the batch's own level does.
    EXPECT_EQ(db->TransactionStart(false, false), 0);
    for (int32_t id : ids)
      if ((single = pair[1]->RecordInsert(0, Record(id).data())) != 0) break;
    EXPECT_EQ(single ? db->TransactionRollback() : db->TransactionCommit(), 0);
    return {batched, single};
  }
  static int32_t IdOf(TzrServerCursor* c, const std::vector<uint8_t>& rec) {
    int32_t id = 0, twice = 0;
    bool isNull = true;
    c->GetDictionary()->GetRecordField(0, rec.data(), isNull, &id);
    c->GetDictionary()->GetRecordField(1, rec.data(), isNull, &twice);
    return twice == 2 * id ? id : -1;
  }
  // The ids in the cursor's order, forward then backward.
  std::vector<int32_t> Walk(TzrServerCursor* c) const {
    std::vector<int32_t> out;
    std::vector<uint8_t> rec(len);
    EXPECT_EQ(c->SetToBegin(), 0);
    while (c->RecordGetNext(0, rec.data()) == 0) out.push_back(IdOf(c, rec));
    out.push_back(0);
    EXPECT_EQ(c->SetToEnd(), 0);
    while (c->RecordGetPrior(0, rec.data()) == 0) out.push_back(IdOf(c, rec));
    int64_t count = 0;
    EXPECT_EQ(c->GetRecordCount(count), 0);
    out.push_back(int32_t(count));
    return out;
  }
  // Deletes the records at these places of the cursor's order (ascending).
  void DeleteAt(TzrServerCursor* c, const std::vector<int>& places) const {
    std::vector<uint8_t> rec(len);
    for (size_t k = places.size(); k-- > 0;) {
      ASSERT_EQ(c->SetToBegin(), 0);
      for (int i = 0; i <= places[k]; ++i) ASSERT_EQ(c->RecordGetNext(0, rec.data()), 0);
      ASSERT_EQ(c->RecordDelete(nullptr), 0);
    }
  }
  void ExpectSame() const {
    const std::vector<int32_t> batched = Walk(pair[0]), single = Walk(pair[1]);
    EXPECT_EQ(batched, single);
    EXPECT_EQ(std::count(batched.begin(), batched.end(), -1), 0);
  }
  TzrServerCursor* pair[2] = {nullptr, nullptr};
  size_t len = 0;
  TzrFieldType idType = zrtInt32;
};

// The same with the id a counter field.
class PrivateCounterBatchTest : public PrivateTableBatchTest {
 protected:
  void SetUp() override {
    idType = zrtAutoInc;
    PrivateTableBatchTest::SetUp();
  }
  // The ids as stored, in record order.
  std::vector<uint32_t> Ids(TzrServerCursor* c) const {
    std::vector<uint32_t> out;
    std::vector<uint8_t> rec(len);
    EXPECT_EQ(c->SetToBegin(), 0);
    while (c->RecordGetNext(0, rec.data()) == 0) {
      uint32_t id = 0;
      bool isNull = true;
      c->GetDictionary()->GetRecordField(0, rec.data(), isNull, &id);
      out.push_back(isNull ? 0 : id);
    }
    return out;
  }
};

TEST_F(PrivateTableBatchTest, BatchesStoreWhatSingleInsertsStore) {
  std::vector<int32_t> rising, falling;
  for (int32_t id = 1; id <= 700; ++id) rising.push_back(id);
  for (int32_t id = 9000; id > 8400; --id) falling.push_back(id);
  // Over many data blocks and index leaves, in batches of mixed sizes.
  EXPECT_EQ(Add({rising.begin(), rising.begin() + 300}), std::make_pair(0, 0));
  EXPECT_EQ(Add({rising[300]}), std::make_pair(0, 0));
  EXPECT_EQ(Add({rising.begin() + 301, rising.end()}), std::make_pair(0, 0));
  ExpectSame();
  // A bookmark taken in the middle leads back to its record.
  std::vector<uint8_t> rec(len), mark(64);
  ASSERT_EQ(pair[0]->SetToBegin(), 0);
  for (int i = 0; i < 450; ++i) ASSERT_EQ(pair[0]->RecordGetNext(0, rec.data()), 0);
  ASSERT_EQ(pair[0]->GetBookmark(mark.data(), int32_t(mark.size())), 0);
  ASSERT_EQ(pair[0]->SetToEnd(), 0);
  ASSERT_EQ(pair[0]->SetToBookmark(mark.data(), int32_t(mark.size())), 0);
  ASSERT_EQ(pair[0]->RecordGet(0, rec.data()), 0);
  EXPECT_EQ(IdOf(pair[0], rec), 450);
  // Slots freed in the first blocks are taken again by the next batch.
  for (TzrServerCursor* c : pair) DeleteAt(c, {0, 5, 6, 7, 200, 699});
  EXPECT_EQ(Add({3000, 3001, 3002, 3003, 3004, 3005, 3006, 3007, 3008}), std::make_pair(0, 0));
  ExpectSame();
  // A unique index made later; a batch that breaks it is taken back whole,
  // keys already appended to the record-order index included.
  TzrServerDataDict defs;
  defs.AddField("Id", "", zrtInt32, 0, 0, false);
  defs.AddIndex("ById", 0, false, "")->CompKey()->AddKeyField(0);
  const TzrIndexDescriptor& byId = *defs.Index(defs.GetIndexFromName("ById"));
  for (TzrServerCursor* c : pair) ASSERT_EQ(c->AddIndex(byId), 0);
  EXPECT_EQ(Add({4000, 4001, 4002, 2}), std::make_pair(zrecKeyViolation, zrecKeyViolation));
  ExpectSame();
  // Falling ids above every id so far: appended in record order; in the new
  // index only the first goes after the last key, the rest need descents.
  EXPECT_EQ(Add(falling), std::make_pair(0, 0));
  EXPECT_EQ(Add({5000, 5001}), std::make_pair(0, 0));
  ExpectSame();
  // In index order, and in the order the records lie in their blocks.
  for (int32_t index : {1, -1}) {
    for (TzrServerCursor* c : pair) ASSERT_EQ(c->SwitchToIndex(nullptr, index, false), 0);
    ExpectSame();
  }
}

// Ids the records give are stored as given; a record that leaves its id to
// the counter (0) takes the counter's next value, in a batch as alone.
TEST_F(PrivateCounterBatchTest, GivenIdsAreKeptAndMissingOnesCounted) {
  EXPECT_EQ(Add({5, 7, 9, 11}), std::make_pair(0, 0));
  EXPECT_EQ(Add({20, 0, 22, 23}), std::make_pair(0, 0));
  EXPECT_EQ(Add({0, 30}), std::make_pair(0, 0));
  const std::vector<uint32_t> batched = Ids(pair[0]);
  EXPECT_EQ(batched, Ids(pair[1]));
  ASSERT_EQ(batched.size(), 10u);
  EXPECT_EQ(std::vector<uint32_t>(batched.begin(), batched.begin() + 5), (std::vector<uint32_t>{5, 7, 9, 11, 20}));
  EXPECT_NE(batched[5], 0u);
  EXPECT_EQ(batched[6], 22u);
  EXPECT_NE(batched[8], 0u);
  EXPECT_NE(batched[8], batched[5]);
  EXPECT_EQ(batched[9], 30u);
}

}  // namespace
