// Background tasks: the status record, progress and cancel, and pack,
// restructure and index rebuild on disk, in-memory and temporary tables.
#include "zrsrServerTasks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <thread>

#include <fstream>

#include "zr1xTableCheck.h"
#include "support/zrsrEngineFixture.h"
#include "zrsrServerEngine.h"
#include "zrsrServerTable.h"
#include "zrsrTimeoutHandling.h"
#include "zrsrSubEngine.h"

namespace {

namespace fs = std::filesystem;

// --- Status record and percent -------------------------------------------------------------

TEST(TaskStatus, LayoutIs26BytesInOrder) {
  EXPECT_EQ(offsetof(TzrTaskStatus, startTick), 0u);
  EXPECT_EQ(offsetof(TzrTaskStatus, lastUpdateTick), 4u);
  EXPECT_EQ(offsetof(TzrTaskStatus, total), 8u);
  EXPECT_EQ(offsetof(TzrTaskStatus, done), 12u);
  EXPECT_EQ(offsetof(TzrTaskStatus, committed), 16u);
  EXPECT_EQ(offsetof(TzrTaskStatus, status), 20u);
  EXPECT_EQ(offsetof(TzrTaskStatus, percent), 24u);
  EXPECT_EQ(offsetof(TzrTaskStatus, completed), 25u);
}

TEST(TaskStatus, PercentPlainAndScaled) {
  struct Case {
    uint32_t done, total;
    uint8_t previous, expected;
  } cases[] = {
      {0, 0, 0, 0},                  // no total: unchanged
      {5, 0, 7, 7},                  // no total: unchanged
      {5, 10, 0, 50},                // 5 * 100 / 10
      {1, 3, 0, 33},                 // 100 / 3 truncates
      {16777215, 16777215, 0, 100},  // last value of the plain rule: 1677721500 / 16777215
      // 16777216 = 0x1000000 switches to the scaled rule:
      // (16777216 / 128) * 100 / (33554432 / 128) = 131072 * 100 / 262144 = 50
      {16777216, 33554432, 0, 50},
      // (20000000 / 128) * 100 / (40000000 / 128) = 156250 * 100 / 312500 = 50
      {20000000, 40000000, 0, 50},
      // (30000000 / 128) * 100 / (40000000 / 128) = 234375 * 100 / 312500 = 75
      {30000000, 40000000, 0, 75},
      {20000000, 100, 9, 9},  // total / 128 = 0: unchanged
  };
  for (const Case& c : cases)
    EXPECT_EQ(zrTaskPercent(c.done, c.total, c.previous), c.expected)
        << c.done << " of " << c.total;
}

TEST(TaskStatus, BatchLimit) {
  EXPECT_EQ(zrTaskBatchLimit(16, 4096), 5u * 1048576 / 4096);        // 16 / 3 = 5 MB
  EXPECT_EQ(zrTaskBatchLimit(3000, 65536), 256u * 1048576 / 65536);  // capped at 256 MB
  EXPECT_EQ(zrTaskBatchLimit(2, 4096), 0u);                          // commit after every record
}

// --- Fixture -------------------------------------------------------------------------------

class TaskTest : public TzrEngineFixture {
 protected:
  void TearDown() override {
    zrSetTaskWorkHook(nullptr);
    TzrEngineFixture::TearDown();
  }
  TzrServerDatabase* Open(const std::string& path, int32_t mode = 2) {
    return OpenDatabase(path, mode, 10000);
  }

  // Waits until the task has completed, frees it and answers its status.
  static TzrTaskStatus Finish(TzrAbstractTaskInfo* task) {
    TzrTaskStatus status;
    bool completed = false;
    while (task->GetStatus(completed, status) == 0 && !completed) std::this_thread::yield();
    FreeServerObject(task);
    return status;
  }


 public:
  // The folder's open table object of name (opened now when it is not).
  static TzrServerTable* Borrow(TzrServerDatabase* db, const std::string& name) {
    auto lock = db->Folder().LockTables();
    TzrServerTable* table = nullptr;
    return db->Folder().OpenTable(db->TemporaryTables(), name, table) == 0 ? table : nullptr;
  }
  // Runs fn on the table's engines inside one committed transaction.
  template <class Fn>
  static void Change(TzrServerDatabase* db, const std::string& name, Fn fn) {
    TzrServerTable* table = Borrow(db, name);
    ASSERT_NE(table, nullptr);
    TzrBaseTransaction tx(&db->Folder().TransactionMgr(), false, false);
    fn(*table, &tx);
    TzrFlushList list;
    TzrStatus c = tx.CommitCurrentLevel(&list);
    TzrStatus f = list.Flush(true);
    ASSERT_TRUE(c.ok() && f.ok()) << c.Code() << " " << f.Code();
  }
  template <class Fn>
  static void Read(TzrServerDatabase* db, const std::string& name, Fn fn) {
    TzrServerTable* table = Borrow(db, name);
    ASSERT_NE(table, nullptr);
    fn(*table);
  }

};

void MustSucceed(const TzrStatus& s) { ASSERT_TRUE(s.ok()) << s.Code(); }

// Id (auto-increment), Name (short string 20, unique index), Memo (BLOB).
std::unique_ptr<TzrServerDataDict> Tenants() {
  auto d = std::make_unique<TzrServerDataDict>();
  d->AddField("Id", "", zrtAutoInc, 0, 0, false);
  d->AddField("Name", "", zrtShortString, 20, 0, false);
  d->AddField("Memo", "", zrtBlobMemo, 0, 0, false);
  d->SetBlobDescriptor()->engineName = "zr1xDefault";
  d->AddIndex("ByName", 0, false, "")->CompKey()->AddKeyField(1);
  return d;
}

std::string NameOf(int i) {
  char name[8];
  std::snprintf(name, sizeof name, "N%02d", i);
  return name;
}
std::string MemoOf(int i) { return "memo of tenant " + std::to_string(i); }

// One record as the tests compare them.
struct Row {
  uint32_t id;
  std::string name, memo;
  bool memoNull;
  bool operator==(const Row&) const = default;
};
void PrintTo(const Row& r, std::ostream* os) {
  *os << "{" << r.id << " " << r.name << " " << (r.memoNull ? "null" : r.memo) << "}";
}

// 30 tenants, Id 1..30 from the counter, a memo on the odd ones; every
// third is deleted again (gaps to pack). A user stream "Notes" too.
void FillTenants(TzrServerDatabase* db, const std::string& name) {
  TaskTest::Change(db, name, [](TzrServerTable& t, TzrBaseTransaction* tx) {
    const TzrDataDictionary& d = t.Dictionary();
    std::vector<uint8_t> rec(static_cast<size_t>(d.GetRecordLength()));
    std::vector<uint64_t> refs;
    for (int i = 1; i <= 30; ++i) {
      d.InitRecord(rec.data());
      uint32_t id = 0;
      MustSucceed(t.AutoInc()->NextValue(tx, id));
      d.SetRecordField(0, rec.data(), &id);
      uint8_t text[21] = {};
      const std::string n = NameOf(i);
      text[0] = static_cast<uint8_t>(n.size());
      std::memcpy(text + 1, n.data(), n.size());
      d.SetRecordField(1, rec.data(), text);
      if (i % 2) {
        uint64_t blob = 0;
        const std::string m = MemoOf(i);
        MustSucceed(t.Blobs()->CreateBlob(tx, blob));
        MustSucceed(t.Blobs()->Write(tx, 0, blob, static_cast<uint32_t>(m.size()),
                              reinterpret_cast<const uint8_t*>(m.data())));
        d.SetRecordField(2, rec.data(), &blob);
      }
      uint64_t ref = 0;
      MustSucceed(t.Records().InsertRecord(tx, ref, rec.data()));
      MustSucceed(t.Indices().InsertRecordKeys(tx, rec.data(), ref, nullptr));
      refs.push_back(ref);
    }
    for (int i = 3; i <= 30; i += 3) {
      uint64_t ref = refs[static_cast<size_t>(i - 1)];
      MustSucceed(t.Records().ReadRecord(tx, rec.data(), ref));
      MustSucceed(t.Indices().DeleteRecordKeys(tx, rec.data(), ref, nullptr));
      MustSucceed(t.Records().DeleteRecord(tx, ref));
    }
    MustSucceed(t.Streams().WriteStream(tx, "Notes", TzrMemoryStream{'k', 'e', 'p', 't'}));
  });
}

std::vector<Row> ExpectedTenants() {
  std::vector<Row> rows;
  for (int i = 1; i <= 30; ++i)
    if (i % 3) rows.push_back({uint32_t(i), NameOf(i), i % 2 ? MemoOf(i) : "", i % 2 == 0});
  return rows;
}

// Reads every record of a Tenants-shaped table (Id, Name, Memo by name).
std::vector<Row> Rows(TzrServerTable& t) {
  const TzrDataDictionary& d = t.Dictionary();
  const int id = d.GetFieldFromName("Id"), name = d.GetFieldFromName("Name"),
            memo = d.GetFieldFromName("Memo");
  std::vector<uint8_t> rec(static_cast<size_t>(d.GetRecordLength()));
  std::vector<Row> rows;
  for (uint64_t ref = 0;;) {
    MustSucceed(t.Records().NextRecord(nullptr, ref, ref, rec.data()));
    if (ref == 0) break;
    Row r{};
    bool isNull = true;
    d.GetRecordField(id, rec.data(), isNull, &r.id);
    uint8_t text[256] = {};
    d.GetRecordField(name, rec.data(), isNull, text);
    r.name.assign(reinterpret_cast<const char*>(text + 1), text[0]);
    uint64_t blob = 0;
    d.GetRecordField(memo, rec.data(), r.memoNull, &blob);
    if (!r.memoNull) {
      uint32_t length = 0, read = 0;
      MustSucceed(t.Blobs()->GetLength(nullptr, length, blob, nullptr));
      r.memo.resize(length);
      MustSucceed(t.Blobs()->Read(nullptr, 0, blob, length, nullptr,
                           reinterpret_cast<uint8_t*>(r.memo.data()), read));
    }
    rows.push_back(r);
  }
  return rows;
}

// The disk file checks clean and every index holds one key per record.
void ExpectSound(TzrServerTable& t) {
  TzrTableCheckReport report;
  MustSucceed(zr1xCheckTableFile(&t.File(), static_cast<uint32_t>(t.Dictionary().GetRecordLength()),
                          report));
  EXPECT_TRUE(report.problems.empty()) << report.problems.front();
  uint32_t records = 0;
  MustSucceed(t.Records().GetRecordCount(nullptr, records));
  for (uint32_t i = 0; i < t.Indices().IndexEngineCount(); ++i) {
    uint32_t keys = 0, pages = 0;
    std::vector<std::string> problems;
    MustSucceed(t.Indices().GetIndexEngine(i).GetKeyCount(nullptr, keys));
    MustSucceed(t.Indices().GetIndexEngine(i).CheckTree(nullptr, problems, pages));
    EXPECT_EQ(keys, records) << "index " << i;
    EXPECT_TRUE(problems.empty()) << problems.front();
  }
}

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// --- Task object ---------------------------------------------------------------------------

// A task that reports progress until it is cancelled, after a gate opens.
class GatedTask final : public TzrServerTaskInfo {
 public:
  GatedTask(TzrAbstractSession& s, std::shared_future<void> gate, bool* finished)
      : TzrServerTaskInfo(s, kNormalPriority, 100), m_gate(std::move(gate)), m_finished(finished) {}

 protected:
  int32_t Work(uint32_t& done, uint32_t&) override {
    m_gate.wait();
    while (!SetProgress(++done, 0, 0)) std::this_thread::yield();
    *m_finished = true;
    return 0;
  }

 private:
  std::shared_future<void> m_gate;
  bool* m_finished;
};

TEST_F(TaskTest, CancelTwiceAndFreeWaitsForTheThread) {
  std::promise<void> open;
  bool finished = false;
  auto* task = zrCreateServerObject<GatedTask>(*session, open.get_future().share(), &finished);
  ASSERT_EQ(task->Start(), 0);
  EXPECT_TRUE(task->IsRunning());
  TzrTaskStatus status;
  bool completed = true;
  ASSERT_EQ(task->GetStatus(completed, status), 0);
  EXPECT_FALSE(completed);
  EXPECT_EQ(status.total, 100u);

  ASSERT_EQ(task->Cancel(), 0);
  ASSERT_EQ(task->GetStatus(completed, status), 0);
  EXPECT_TRUE(completed);
  EXPECT_EQ(status.status, zrecUpdateAborted);
  const uint32_t tick = status.lastUpdateTick;
  ASSERT_EQ(task->Cancel(), 0);  // changes nothing
  ASSERT_EQ(task->GetStatus(completed, status), 0);
  EXPECT_EQ(status.status, zrecUpdateAborted);
  EXPECT_EQ(status.lastUpdateTick, tick);
  EXPECT_EQ(status.done, 0u);  // a cancelled task stores no more progress

  open.set_value();
  FreeServerObject(task);  // returns only once the work has ended
  EXPECT_TRUE(finished);
}

TEST_F(TaskTest, FreeingARunningTaskStopsIt) {
  std::promise<void> open;
  open.set_value();
  bool finished = false;
  auto* task = zrCreateServerObject<GatedTask>(*session, open.get_future().share(), &finished);
  ASSERT_EQ(task->Start(), 0);
  FreeServerObject(task);  // asks the work to stop and waits for it
  EXPECT_TRUE(finished);
}

// --- Pack ----------------------------------------------------------------------------------

TEST_F(TaskTest, PackKeepsEveryRecordInEveryPlace) {
  struct Place {
    std::string folder, name;
  } places[] = {{dir, "Tenants"}, {"#mem", "Tenants"}, {dir, "<work>"}};
  for (const Place& p : places) {
    SCOPED_TRACE(p.folder + " " + p.name);
    TzrServerDatabase* db = Open(p.folder);
    ASSERT_EQ(db->TableBuild(false, p.name, *Tenants()), 0);
    FillTenants(db, p.name);
    TzrAbstractTaskInfo* task = nullptr;
    ASSERT_EQ(db->TablePack(p.name, task), 0);
    ASSERT_NE(task, nullptr);
    TzrTaskStatus status = Finish(task);
    EXPECT_EQ(status.status, 0);
    EXPECT_EQ(status.total, 20u);
    EXPECT_EQ(status.done, 20u);
    EXPECT_EQ(status.committed, 20u);
    EXPECT_EQ(status.percent, 100);
    Read(db, p.name, [&](TzrServerTable& t) {
      EXPECT_EQ(Rows(t), ExpectedTenants());
      uint32_t counter = 0;
      MustSucceed(t.AutoInc()->GetValue(nullptr, counter));
      EXPECT_EQ(counter, 30u);  // the next tenant gets 31
      TzrMemoryStream notes;
      MustSucceed(t.Streams().ReadStream(nullptr, "Notes", notes));
      EXPECT_EQ(notes, (TzrMemoryStream{'k', 'e', 'p', 't'}));
      if (p.folder == dir && p.name[0] != '<') ExpectSound(t);
    });
    TzrStringList names;
    ASSERT_EQ(db->TableList(names), 0);
    if (p.name[0] == '<')
      EXPECT_TRUE(db->TemporaryTables().tables.size() == 1);  // no work or backup table left
    else
      EXPECT_EQ(names, TzrStringList{p.name});
    FreeServerObject(db);
  }
  EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"Tenants.zr1", "zrTrans.cfg"}));
}

TEST_F(TaskTest, PackCommitsInBatchesWhenTheCacheIsSmall) {
  // 2 MB of cache: a limit of 0 blocks, so every record commits its batch.
  engine.Deactivate();
  engine.SetMaxRAM(2);
  engine.Activate();
  ASSERT_EQ(engine.SessionOpen(session, "u", "p", 0), 0);
  TzrServerDatabase* db = Open(dir);
  ASSERT_EQ(db->TableBuild(false, "Tenants", *Tenants()), 0);
  FillTenants(db, "Tenants");
  TzrAbstractTaskInfo* task = nullptr;
  ASSERT_EQ(db->TablePack("Tenants", task), 0);
  TzrTaskStatus status = Finish(task);
  EXPECT_EQ(status.status, 0);
  EXPECT_EQ(status.committed, 20u);
  Read(db, "Tenants", [&](TzrServerTable& t) {
    EXPECT_EQ(Rows(t), ExpectedTenants());
    ExpectSound(t);
  });
}

TEST_F(TaskTest, CancelledPackLeavesTheSourceAsItWas) {
  TzrServerDatabase* db = Open(dir);
  ASSERT_EQ(db->TableBuild(false, "Tenants", *Tenants()), 0);
  FillTenants(db, "Tenants");
  const std::vector<std::string> before = FilesIn(dir);
  const auto bytes = fs::file_size(fs::path(dir) / "Tenants.zr1");
  std::promise<void> cancelled;
  std::shared_future<void> gate = cancelled.get_future().share();
  zrSetTaskWorkHook([gate](TzrServerTaskInfo&) { gate.wait(); });
  TzrAbstractTaskInfo* task = nullptr;
  ASSERT_EQ(db->TablePack("Tenants", task), 0);
  ASSERT_EQ(task->Cancel(), 0);  // before the work copies anything
  cancelled.set_value();
  TzrTaskStatus status = Finish(task);
  EXPECT_EQ(status.status, zrecUpdateAborted);
  EXPECT_EQ(status.completed, 1);
  EXPECT_EQ(FilesIn(dir), before);  // the "_PACK" table is gone again
  EXPECT_EQ(fs::file_size(fs::path(dir) / "Tenants.zr1"), bytes);
  Read(db, "Tenants", [&](TzrServerTable& t) { EXPECT_EQ(Rows(t), ExpectedTenants()); });
}

// With fewer than ten records the work makes no progress report before
// its end: a cancel that came meanwhile still keeps the source.
TEST_F(TaskTest, CancelSeenOnlyAtTheEndStillKeepsTheSource) {
  TzrServerDatabase* db = Open(dir);
  ASSERT_EQ(db->TableBuild(false, "Few", *Tenants()), 0);
  {
    TzrAbstractCursor* c = nullptr;
    ASSERT_EQ(db->CursorOpen(c, "Few", 2, 0, 0, nullptr), 0);
    std::vector<uint8_t> rec(static_cast<size_t>(c->GetDictionary()->GetRecordLength()));
    for (int i = 1; i <= 5; ++i) {
      c->GetDictionary()->InitRecord(rec.data());
      uint8_t text[21] = {3, 'F', '0', uint8_t('0' + i)};
      c->GetDictionary()->SetRecordField(1, rec.data(), text);
      ASSERT_EQ(c->RecordInsert(0, rec.data()), 0);
    }
    FreeServerObject(c);
  }
  const std::vector<std::string> before = FilesIn(dir);
  std::promise<void> cancelled;
  std::shared_future<void> gate = cancelled.get_future().share();
  zrSetTaskWorkHook([gate](TzrServerTaskInfo&) { gate.wait(); });
  TzrAbstractTaskInfo* task = nullptr;
  ASSERT_EQ(db->TablePack("Few", task), 0);
  ASSERT_EQ(task->Cancel(), 0);
  cancelled.set_value();
  EXPECT_EQ(Finish(task).status, zrecUpdateAborted);
  EXPECT_EQ(FilesIn(dir), before);
  bool exists = false;
  ASSERT_EQ(db->TableExists("_PACK", exists), 0);
  EXPECT_FALSE(exists);
}

TEST_F(TaskTest, PackPreparationFailures) {
  TzrServerDatabase* db = Open(dir);
  ASSERT_EQ(db->TableBuild(false, "Tenants", *Tenants()), 0);
  TzrAbstractTaskInfo* task = reinterpret_cast<TzrAbstractTaskInfo*>(1);
  EXPECT_EQ(db->TablePack("Missing", task), zrecTableDoesNotExist);
  EXPECT_EQ(task, nullptr);
  EXPECT_EQ(session->FirstTask(), nullptr);  // nothing left behind
  TzrServerDatabase* readOnly = Open(dir, 0);
  EXPECT_EQ(readOnly->TablePack("Tenants", task), zrecDatabaseReadOnly);
  EXPECT_EQ(task, nullptr);
  EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"Tenants.zr1", "zrTrans.cfg"}));
}

// --- Restructure ---------------------------------------------------------------------------

// The new layout: Code (auto-increment, from Id), Tenant (null string 30,
// from Name), Note (BLOB, from Name), Status (Int32 with default 7, new),
// Memo (kept by name but not mapped: stays null).
std::unique_ptr<TzrServerDataDict> Restructured() {
  auto d = std::make_unique<TzrServerDataDict>();
  d->AddField("Code", "", zrtAutoInc, 0, 0, false);
  d->AddField("Tenant", "", zrtNullString, 30, 0, false);
  d->AddField("Note", "", zrtBlob, 0, 0, false);
  auto* status = d->AddField("Status", "", zrtInt32, 0, 0, false);
  const int32_t seven = 7;
  std::memcpy(static_cast<TzrConstDefaultValueDescriptor*>(status->AddDefaultValue())->value.data(),
              &seven, 4);
  d->AddField("Memo", "", zrtBlobMemo, 0, 0, false);
  d->SetBlobDescriptor()->engineName = "zr1xDefault";
  d->AddIndex("ByTenant", 0, false, "")->CompKey()->AddKeyField(1);
  return d;
}

TEST_F(TaskTest, RestructureConvertsThroughTheFieldMap) {
  TzrServerDatabase* db = Open(dir);
  ASSERT_EQ(db->TableBuild(false, "Tenants", *Tenants()), 0);
  FillTenants(db, "Tenants");
  TzrAbstractTaskInfo* task = nullptr;
  ASSERT_EQ(db->TableRestructure("Tenants", *Restructured(),
                                 {"Code=Id", "tenant=NAME", "Note=Name"}, task),
            0);
  TzrTaskStatus status = Finish(task);
  ASSERT_EQ(status.status, 0);
  Read(db, "Tenants", [&](TzrServerTable& t) {
    const TzrDataDictionary& d = t.Dictionary();
    ASSERT_EQ(d.FieldCount(), 5);
    std::vector<uint8_t> rec(static_cast<size_t>(d.GetRecordLength()));
    std::vector<Row> expected = ExpectedTenants();
    size_t n = 0;
    for (uint64_t ref = 0;; ++n) {
      MustSucceed(t.Records().NextRecord(nullptr, ref, ref, rec.data()));
      if (ref == 0) break;
      ASSERT_LT(n, expected.size());
      bool isNull = true;
      uint32_t code = 0;
      d.GetRecordField(0, rec.data(), isNull, &code);
      EXPECT_EQ(code, expected[n].id);  // the values came through the map
      char tenant[31] = {};
      d.GetRecordField(1, rec.data(), isNull, tenant);
      EXPECT_EQ(std::string(tenant), expected[n].name);
      uint64_t note = 0;
      d.GetRecordField(2, rec.data(), isNull, &note);
      ASSERT_FALSE(isNull);
      std::string text(3, '\0');
      uint32_t read = 0;
      MustSucceed(t.Blobs()->Read(nullptr, 0, note, 3, nullptr, reinterpret_cast<uint8_t*>(text.data()),
                           read));
      EXPECT_EQ(text, expected[n].name);  // the characters of the short string
      int32_t st = 0;
      d.GetRecordField(3, rec.data(), isNull, &st);
      EXPECT_FALSE(isNull);
      EXPECT_EQ(st, 7);  // a new field takes its default
      EXPECT_TRUE(d.IsFieldNull(4, rec.data()));  // found by name, not mapped
    }
    EXPECT_EQ(n, expected.size());
    uint32_t counter = 0;
    MustSucceed(t.AutoInc()->GetValue(nullptr, counter));
    EXPECT_EQ(counter, 30u);  // from the source's counter, not the highest copied (29)
    ExpectSound(t);
  });
}

TEST_F(TaskTest, RestructureFailuresKeepTheTable) {
  TzrServerDatabase* db = Open(dir);
  ASSERT_EQ(db->TableBuild(false, "Tenants", *Tenants()), 0);
  FillTenants(db, "Tenants");
  const std::vector<std::string> files = FilesIn(dir);
  struct Case {
    TzrStringList map;
    int32_t start, status;
  } cases[] = {
      {{}, zrecInvalidParameter, 0},  // an empty map would empty the table: refused
      {{"Code=Id", "Tenant=Nobody"}, 0, zrecInvalidFieldName},
      {{"Nothing=Id"}, 0, zrecInvalidFieldName},
      {{"Status=Memo"}, 0, zrecInvalidFieldTransformation},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.map.empty() ? "empty" : c.map.back());
    TzrAbstractTaskInfo* task = nullptr;
    ASSERT_EQ(db->TableRestructure("Tenants", *Restructured(), c.map, task), c.start);
    if (c.start != 0) {
      EXPECT_EQ(task, nullptr);
      continue;
    }
    EXPECT_EQ(Finish(task).status, c.status);
  }
  EXPECT_EQ(FilesIn(dir), files);
  Read(db, "Tenants", [&](TzrServerTable& t) { EXPECT_EQ(Rows(t), ExpectedTenants()); });
}

// A caller that holds its session lock (an SQL statement does) runs the
// restructure and the rebuild in its own thread: a task thread would wait
// for that lock.
TEST_F(TaskTest, TasksRunInTheCallerUnderItsSessionLock) {
  TzrServerDatabase* db = Open(dir);
  ASSERT_EQ(db->TableBuild(false, "Tenants", *Tenants()), 0);
  FillTenants(db, "Tenants");
  const uint64_t deadline = 123456789;
  {
    TzrSimpleLockGuard held(db->SessionLock());
    zrThreadTimeoutState().deadline = deadline;
    EnterTimeoutScope();  // as a statement keeps its own deadline
    EXPECT_EQ(zrRunTaskInCaller([&](TzrServerTaskInfo*& task) {
                return zrPrepareRestructureTask(*db, "Tenants", *Restructured(),
                                                {"Code=Id", "Tenant=Name"}, task);
              }),
              0);
    EXPECT_EQ(zrRunTaskInCaller([&](TzrServerTaskInfo*& task) {
                return zrPrepareRebuildIndexTask(*db, "Tenants", "ByTenant", 0, task);
              }),
              0);
    // The preparation's refusal comes back as it is.
    EXPECT_EQ(zrRunTaskInCaller([&](TzrServerTaskInfo*& task) {
                return zrPrepareRebuildIndexTask(*db, "Tenants", "", 9, task);
              }),
              zrecIndexDoesNotExist);
    EXPECT_EQ(zrThreadTimeoutState().deadline, deadline);  // the caller's deadline is back
    LeaveTimeoutScope();
    zrThreadTimeoutState().deadline = kzrDeadlineUnset;
  }
  Read(db, "Tenants", [&](TzrServerTable& t) {
    const TzrDataDictionary& d = t.Dictionary();
    ASSERT_EQ(d.FieldCount(), 5);
    std::vector<uint8_t> rec(static_cast<size_t>(d.GetRecordLength()));
    const std::vector<Row> expected = ExpectedTenants();
    size_t n = 0;
    for (uint64_t ref = 0;; ++n) {
      MustSucceed(t.Records().NextRecord(nullptr, ref, ref, rec.data()));
      if (ref == 0) break;
      ASSERT_LT(n, expected.size());
      bool isNull = true;
      char tenant[31] = {};
      d.GetRecordField(1, rec.data(), isNull, tenant);
      EXPECT_EQ(std::string(tenant), expected[n].name);  // data kept
      int32_t st = 0;
      d.GetRecordField(3, rec.data(), isNull, &st);
      EXPECT_EQ(st, 7);  // the new field's default applied
    }
    EXPECT_EQ(n, expected.size());
    ExpectSound(t);
  });
}

// --- Index rebuild -------------------------------------------------------------------------

TEST_F(TaskTest, RebuildRefillsEmptiedIndexes) {
  TzrServerDatabase* db = Open(dir);
  ASSERT_EQ(db->TableBuild(false, "Tenants", *Tenants()), 0);
  FillTenants(db, "Tenants");
  Change(db, "Tenants", [](TzrServerTable& t, TzrBaseTransaction* tx) {
    // Both indexes (0: the sequential access index, 1: ByName) lose every key.
    MustSucceed(t.Indices().GetIndexEngine(0).DropIndex(tx));
    MustSucceed(t.Indices().GetIndexEngine(1).DropIndex(tx));
  });
  TzrAbstractTaskInfo* task = nullptr;
  ASSERT_EQ(db->IndexRebuild("Tenants", "BYNAME", 0, task), 0);  // by name
  TzrTaskStatus status = Finish(task);
  EXPECT_EQ(status.status, 0);
  EXPECT_EQ(status.done, 20u);
  ASSERT_EQ(db->IndexRebuild("Tenants", "", 0, task), 0);  // by number
  EXPECT_EQ(Finish(task).status, 0);
  Read(db, "Tenants", [&](TzrServerTable& t) {
    EXPECT_EQ(Rows(t), ExpectedTenants());
    ExpectSound(t);
  });
}

TEST_F(TaskTest, RebuildOfAMissingIndexStartsNothing) {
  TzrServerDatabase* db = Open(dir);
  ASSERT_EQ(db->TableBuild(false, "Tenants", *Tenants()), 0);
  TzrAbstractTaskInfo* task = nullptr;
  EXPECT_EQ(db->IndexRebuild("Tenants", "", 5, task), zrecIndexDoesNotExist);
  EXPECT_EQ(db->IndexRebuild("Tenants", "NoSuch", 0, task), zrecIndexDoesNotExist);
  EXPECT_EQ(task, nullptr);
  EXPECT_EQ(session->FirstTask(), nullptr);
}


// --- The caller's database going while a task runs -----------------------------------------

// The work uses the caller's database ("<name>" tables and their cursors,
// its folder for the replacement): freeing that database first stops the
// task, which ends as cancelled and leaves the table as it was. The work
// waits at its start until it is asked to stop, or until the database has
// gone without asking it (the fault: its work would then use a freed
// database).
TEST_F(TaskTest, FreeingTheCallersDatabaseStopsItsTasksFirst) {
  struct Case {
    const char* name;
    bool rebuild;
  } cases[] = {{"Tenants", false}, {"<work>", false}, {"<work>", true}, {"Tenants", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.rebuild ? " rebuild" : " pack"));
    TzrServerDatabase* db = Open(dir);
    ASSERT_EQ(db->TableBuild(true, c.name, *Tenants()), 0);
    FillTenants(db, c.name);
    const std::vector<std::string> before = FilesIn(dir);
    auto freed = std::make_shared<std::atomic<bool>>(false);
    zrSetTaskWorkHook([freed](TzrServerTaskInfo& t) {
      while (!t.SetProgress(0, 0, 0) && !freed->load()) std::this_thread::yield();
    });
    TzrAbstractTaskInfo* task = nullptr;
    ASSERT_EQ(c.rebuild ? db->IndexRebuild(c.name, "", 1, task) : db->TablePack(c.name, task), 0);
    FreeServerObject(db);  // returns once the task has stopped
    freed->store(true);
    EXPECT_EQ(Finish(task).status, zrecUpdateAborted);
    zrSetTaskWorkHook(nullptr);
    EXPECT_EQ(FilesIn(dir), before);  // no "_PACK" table left
    if (c.name[0] == '<') continue;   // gone with its database
    db = Open(dir);
    Read(db, c.name, [&](TzrServerTable& t) {
      EXPECT_EQ(Rows(t), ExpectedTenants());
      ExpectSound(t);
    });
    FreeServerObject(db);
  }
}

// --- Recovery ------------------------------------------------------------------------------

TEST_F(TaskTest, RecoverSplitsReadableRecordsAndSkipsABadBlock) {
  TzrServerDatabase* db = Open(dir);
  ASSERT_EQ(db->TableBuild(false, "Tenants", *Tenants()), 0);
  // 200 tenants over several data blocks; a memo on the odd ones, and on
  // every 50th from 7 a BLOB number whose BLOB was deleted (unreadable).
  {
    TzrAbstractCursor* c = nullptr;
    ASSERT_EQ(db->CursorOpen(c, "Tenants", 2, 0, 0, nullptr), 0);
    const TzrDataDictionary& d = *c->GetDictionary();
    std::vector<uint8_t> rec(static_cast<size_t>(d.GetRecordLength()));
    for (int i = 1; i <= 200; ++i) {
      d.InitRecord(rec.data());
      uint8_t text[21] = {4};
      std::snprintf(reinterpret_cast<char*>(text + 1), 20, "R%03d", i);
      d.SetRecordField(1, rec.data(), text);
      int64_t blob = 0;
      if (i % 50 == 7 || i % 2) {
        const std::string m = i % 50 == 7 ? "gone" : MemoOf(i);
        ASSERT_EQ(c->BlobCreate(blob), 0);
        ASSERT_EQ(c->BlobWrite(blob, 0, int32_t(m.size()), m.data()), 0);
        if (i % 50 == 7) ASSERT_EQ(c->BlobDelete(blob), 0);
        d.SetRecordField(2, rec.data(), &blob);
      }
      ASSERT_EQ(c->RecordInsert(0, rec.data()), 0);
    }
    FreeServerObject(c);
  }
  std::map<int, uint32_t> blockOf;  // data block of each tenant
  Read(db, "Tenants", [&](TzrServerTable& t) {
    std::vector<uint8_t> rec(static_cast<size_t>(t.Dictionary().GetRecordLength()));
    for (uint64_t ref = 0;;) {
      MustSucceed(t.Records().NextRecord(nullptr, ref, ref, rec.data()));
      if (ref == 0) break;
      uint32_t id = 0;
      bool isNull = true;
      t.Dictionary().GetRecordField(0, rec.data(), isNull, &id);
      blockOf[int(id)] = static_cast<uint32_t>(ref >> 32);
    }
  });
  ASSERT_EQ(blockOf.size(), 200u);
  // The first data block loses its signature (the table is closed first,
  // so that the damage is read from the file).
  db->Folder().CloseInactiveTables();
  const uint32_t bad = blockOf[1];
  ASSERT_NE(bad, blockOf[200]);
  {
    std::fstream f(fs::path(dir) / "Tenants.zr1", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(bad) * 4096);
    f.write("XXXX", 4);
  }
  ASSERT_EQ(db->TableRecover("Tenants"), 0);

  std::vector<Row> recovered, failed;
  for (int i = 1; i <= 200; ++i) {
    if (blockOf[i] == bad) continue;
    char name[8];
    std::snprintf(name, sizeof name, "R%03d", i);
    if (i % 50 == 7)
      failed.push_back({uint32_t(i), name, "", true});  // the BLOB is lost, the record kept
    else
      recovered.push_back({uint32_t(i), name, i % 2 ? MemoOf(i) : "", i % 2 == 0});
  }
  ASSERT_FALSE(failed.empty());
  auto byId = [](std::vector<Row> rows) {
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.id < b.id; });
    return rows;
  };
  Read(db, "Tenants_Recovered", [&](TzrServerTable& t) {
    EXPECT_EQ(byId(Rows(t)), recovered);
    uint32_t counter = 0;
    MustSucceed(t.AutoInc()->GetValue(nullptr, counter));
    EXPECT_EQ(counter, 200u);  // the source's counter value
    ExpectSound(t);
  });
  Read(db, "Tenants_Failed", [&](TzrServerTable& t) {
    EXPECT_EQ(byId(Rows(t)), failed);
    EXPECT_EQ(t.Dictionary().IndexCount(), 0);
    ExpectSound(t);
  });
}

}  // namespace
