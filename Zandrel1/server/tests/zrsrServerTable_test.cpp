// The database's table-file slots over disk folders, in-memory folders and
// temporary "<name>" tables.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "zr1xFileHeader.h"
#include "zr1xTableCheck.h"
#include "zrsrServerEngine.h"
#include "zrsrSubEngine.h"
#include "zrsrTableNames.h"
#include "zrsrTimeoutHandling.h"

namespace {

namespace fs = std::filesystem;

// The fixed two-field layout the tests build from. Several checks rely on it: Name must stay the
// last field, and the count must stay 2.
std::unique_ptr<TzrServerDataDict> TableDefinition() {
  auto d = std::make_unique<TzrServerDataDict>();
  d->AddField("Id", "", zrtInt32, 0, 0, false);
  d->AddField("Name", "", zrtShortString, 24, 0, false);
  return d;
}

// Gives each test a new, empty disk folder and an active engine with one open session, so file
// listings and sizes seen in a test come from that test alone.
class ServerTableTest : public ::testing::Test {
 protected:
  // The block layer and the sub-engines are set up before the engine is activated, and TearDown
  // undoes them in reverse. A fatal failure here skips the test body, but TearDown still runs.
  void SetUp() override {
    InitBlockLayer();
    InitSubEngines();
    std::string tmpl = (std::filesystem::temp_directory_path() / "zrtblXXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so it needs a writable buffer that it can
    // change, not a literal.
    dir = mkdtemp(tmpl.data());
    engine.SetMaxRAM(16);
    engine.SetTempStoreSize(0);
    engine.Activate();
    ASSERT_EQ(engine.SessionOpen(session, "u", "p", 0), 0);
  }
  void TearDown() override {
    // The engine stops before its folder is removed, so it is no longer active on files that are
    // being deleted.
    engine.Deactivate();
    fs::remove_all(dir);
    DoneSubEngines();
    DoneBlockLayer();
  }
  // A failed open is reported with EXPECT, because ASSERT cannot be used in a function that
  // returns a value. The caller then goes on with whatever pointer DatabaseOpen left, which starts
  // as null.
  TzrServerDatabase* Open(const std::string& path, int32_t mode = 2) {
    TzrAbstractDatabase* db = nullptr;
    EXPECT_EQ(session->DatabaseOpen(db, "Path", path, mode, 1, 0), 0) << path;
    return static_cast<TzrServerDatabase*>(db);
  }

  std::string dir;
  TzrServerEngine engine;
  TzrAbstractSession* session = nullptr;
};

// One life of a table, run for a stored table of a disk folder, of an
// in-memory folder, and for a temporary table.
TEST_F(ServerTableTest, TableLifeInEveryPlace) {
  // The otherSpelling entry must name the same table as name, differing only in letter case and,
  // for the stored tables, in the added ending. Two places share the disk folder, so each pass has
  // to leave it empty for the next one.
  struct Place {
    std::string folder, name, renamed, otherSpelling;
  } places[] = {
      {dir, "Tenants", "Units", "TENANTS.zr1"},
      {"#scratch", "Tenants", "Units", "tenants.ZR1"},
      {dir, "<work>", "<done>", "<WORK>"},
  };
  for (const Place& p : places) {
    SCOPED_TRACE(p.folder + " " + p.name);
    TzrServerDatabase* db = Open(p.folder);
    auto def = TableDefinition();
    // Starts as the opposite of the expected answer, so a call that returns 0 without setting it
    // fails the next check.
    bool exists = true;
    ASSERT_EQ(db->TableExists(p.name, exists), 0);
    EXPECT_FALSE(exists);
    ASSERT_EQ(db->TableBuild(false, p.name, *def), 0);
    ASSERT_EQ(db->TableExists(p.otherSpelling, exists), 0);
    EXPECT_TRUE(exists);
    EXPECT_EQ(db->TableBuild(false, p.otherSpelling, *def), zrecTableAlreadyExists);
    // With true an existing table is replaced, where false was refused just above. The replacement
    // uses the other spelling, yet the list below still expects the table under its first name.
    EXPECT_EQ(db->TableBuild(true, p.otherSpelling, *def), 0);

    TzrServerDataDict read;
    ASSERT_EQ(db->TableGetDictionary(p.otherSpelling, read), 0);
    ASSERT_EQ(read.FieldCount(), def->FieldCount());
    EXPECT_EQ(read.Field(read.FieldCount() - 1)->name, "Name");
    EXPECT_EQ(db->TableEmpty(p.name), 0);

    TzrStringList names;
    ASSERT_EQ(db->TableList(names), 0);
    // Temporary tables are left out of TableList, so the expected list is empty for them even
    // though the table exists.
    const bool temporary = p.name[0] == '<';
    EXPECT_EQ(names, temporary ? TzrStringList{} : TzrStringList{p.name});

    ASSERT_EQ(db->TableBuild(false, p.renamed, *def), 0);
    // Both tables exist at this point, so the rename has to refuse rather than overwrite its
    // target. Only after the target is deleted does the same rename succeed.
    EXPECT_EQ(db->TableRename(p.name, p.renamed), zrecNameNotUnique);
    ASSERT_EQ(db->TableDelete(p.renamed), 0);
    ASSERT_EQ(db->TableRename(p.name, p.renamed), 0);
    ASSERT_EQ(db->TableExists(p.name, exists), 0);
    EXPECT_FALSE(exists);
    ASSERT_EQ(db->TableExists(p.renamed, exists), 0);
    EXPECT_TRUE(exists);
    EXPECT_EQ(db->TableGetDictionary(p.name, read), zrecTableDoesNotExist);
    EXPECT_EQ(db->TableEmpty(p.name), zrecTableDoesNotExist);
    // The source is gone in each place, but the results differ: "Other" has no angle brackets, so
    // for a temporary table the mismatch of name kinds is reported ahead of the missing table.
    EXPECT_EQ(db->TableRename(p.name, "Other"),
              temporary ? zrecInvalidTableName : zrecTableDoesNotExist);
    ASSERT_EQ(db->TableDelete(p.renamed), 0);
    EXPECT_EQ(db->TableDelete(p.renamed), zrecTableDoesNotExist);
  }
  // Nothing but the counter file reached the disk folder.
  for (const auto& e : fs::directory_iterator(dir)) EXPECT_EQ(e.path().filename(), "zrTrans.cfg");
}

// Every slot that turns a name into a file name applies the name rule, so
// no name can reach outside the folder.
TEST_F(ServerTableTest, NameRuleOnEverySlot) {
  TzrServerDatabase* db = Open(dir);
  auto def = TableDefinition();
  ASSERT_EQ(db->TableBuild(false, "Good", *def), 0);
  // "<name>.zr1" longer than a file name may be: 10039, not the file
  // system's refusal (9221).
  const std::string bad[] = {"",        "../Escape", "a/b", "x.y", std::string("a\0b", 3),
                             "C:Drive", "<>",        std::string(300, 'n'),
                             std::string(kzrMaxTableNameLength + 1, 'n')};
  // The entry built with an explicit length of 3 keeps its embedded zero character. Without that
  // length the string would end there and become "a", which breaks no rule tested here.
  for (const std::string& name : bad) {
    SCOPED_TRACE(name);
    bool exists = false;
    TzrServerDataDict read;
    EXPECT_EQ(db->TableBuild(true, name, *def), zrecInvalidTableName);
    // Good exists, so this refusal can only come from the target name. The next call swaps the
    // roles and gives a well-formed target, so there the source name is at fault.
    EXPECT_EQ(db->TableRename("Good", name), zrecInvalidTableName);
    EXPECT_EQ(db->TableRename(name, "Fine"), zrecInvalidTableName);
    EXPECT_EQ(db->TableDelete(name), zrecInvalidTableName);
    EXPECT_EQ(db->TableEmpty(name), zrecInvalidTableName);
    EXPECT_EQ(db->TableExists(name, exists), zrecInvalidTableName);
    EXPECT_EQ(db->TableGetDictionary(name, read), zrecInvalidTableName);
  }
  // "../Escape" with the ending added would have landed beside the test folder, so that is the
  // place to look for a stray file.
  EXPECT_FALSE(fs::exists(fs::path(dir).parent_path() / "Escape.zr1"));
  bool exists = false;
  ASSERT_EQ(db->TableExists("Good.zr1", exists), 0);  // the ending is dropped first
  EXPECT_TRUE(exists);
  const std::string longest(kzrMaxTableNameLength, 'L');
  ASSERT_EQ(db->TableBuild(false, longest, *def), 0);
  // The text passed here is four characters over the limit and is still accepted, because the
  // length is judged after the ending is dropped.
  ASSERT_EQ(db->TableExists(longest + ".zr1", exists), 0);
  EXPECT_TRUE(exists);
  ASSERT_EQ(db->TableDelete(longest), 0);
}

// A new table file takes the initial size of its definition's file
// descriptor at once and grows in steps of its grow size: blocks
// max(3, initial) + 1, rounded up to whole steps (sizes below 1 count as 1).
TEST_F(ServerTableTest, TableFilesTakeTheDescriptorsSizes) {
  TzrServerDatabase* db = Open(dir);
  // For 10/8, max(3, 10) + 1 gives 11 blocks, rounded up to two steps of 8, so 16. For 0/0, the
  // minimum of 3 gives 4 blocks, and the grow size counts as 1.
  struct Case {
    int32_t initial, grow;
    uint64_t freshBlocks;
  } cases[] = {{4, 1, 5}, {1, 1, 4}, {0, 0, 4}, {10, 8, 16}, {40, 1, 41}};
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.initial << "/" << c.grow);
    auto def = TableDefinition();
    def->CheckValid();
    def->File(0)->initialSize = c.initial;
    def->File(0)->growSize = c.grow;
    // Each case gets its own name, so the size measured next is that of a newly created file and
    // not of one an earlier case has grown.
    const std::string name = "Sized" + std::to_string(k++);
    ASSERT_EQ(db->TableBuild(false, name, *def), 0);
    const fs::path file = fs::path(dir) / (name + ".zr1");
    EXPECT_EQ(fs::file_size(file), c.freshBlocks * 4096);
    // Growing: whole steps of the grow size.
    TzrAbstractCursor* cursor = nullptr;
    ASSERT_EQ(db->CursorOpen(cursor, name, 2, 1, 0, nullptr), 0);
    std::vector<uint8_t> record(size_t(def->GetRecordLength()));
    def->InitRecord(record.data());
    for (int32_t id = 0; id < 2000; ++id) {
      def->SetRecordField(0, record.data(), &id);
      ASSERT_EQ(cursor->RecordInsert(0, record.data()), 0);
    }
    FreeServerObject(cursor);
    const uint64_t blocks = fs::file_size(file) / 4096;
    // At least, not more than: a file whose first blocks already hold all the records need not
    // grow.
    EXPECT_GE(blocks, c.freshBlocks);
    // The guard keeps a grow size of 0 out of the modulo, and a step of 1 would hold for any size.
    // Only the 10/8 case is therefore checked here.
    if (c.grow > 1) EXPECT_EQ(blocks % uint64_t(c.grow), 0u);
  }
}

TEST_F(ServerTableTest, FilesDifferingOnlyInCaseAreRefused) {
  TzrServerDatabase* db = Open(dir);
  ASSERT_EQ(db->TableBuild(false, "Tenants", *TableDefinition()), 0);
  // Needs a file system that tells letter case apart. Where case is ignored, both paths are the
  // same file and copy_file throws.
  fs::copy_file(dir + "/Tenants.zr1", dir + "/TENANTS.zr1");
  bool exists = false;
  TzrServerDataDict read;
  EXPECT_EQ(db->TableExists("tenants", exists), zrecNameNotUnique);
  // Either file would match "tenants", so the delete must refuse instead of choosing one. Both
  // files are checked to be still there below.
  EXPECT_EQ(db->TableDelete("tenants"), zrecNameNotUnique);
  EXPECT_EQ(db->TableGetDictionary("tenants", read), zrecNameNotUnique);
  EXPECT_TRUE(fs::exists(dir + "/Tenants.zr1"));
  EXPECT_TRUE(fs::exists(dir + "/TENANTS.zr1"));
}

// Emptying drops the records and keeps the definition; the file checks clean.
TEST_F(ServerTableTest, EmptyDropsRecordsKeepsDefinition) {
  TzrServerDatabase* db = Open(dir);
  ASSERT_EQ(db->TableBuild(false, "Tenants", *TableDefinition()), 0);
  const std::string path = dir + "/Tenants.zr1";
  auto count = [&](std::unique_ptr<TzrServerTable>& t) {
    // 99 is neither of the expected counts, so a count that was never written cannot pass as 0 or
    // 1.
    uint32_t n = 99;
    EXPECT_TRUE(t->Records().GetRecordCount(nullptr, n).ok());
    return n;
  };
  {
    // This table object lives only inside the block. It is released at the closing brace, so the
    // test holds no open table of its own when TableEmpty runs.
    std::unique_ptr<TzrServerTable> t;
    ASSERT_TRUE(TzrServerTable::Open(*engine.BufferManager(), path, false, t).ok());
    TzrBaseTransaction tx(&db->Folder().TransactionMgr(), false, false);
    std::vector<uint8_t> record(t->Records().RecordLength(), 0);
    uint64_t ref = 0;
    ASSERT_TRUE(t->Records().InsertRecord(&tx, ref, record.data()).ok());
    // The commit is handed the list first, and Flush then runs on that same list, so the two steps
    // cannot be swapped.
    TzrFlushList list;
    ASSERT_TRUE(tx.CommitCurrentLevel(&list).ok());
    ASSERT_TRUE(list.Flush(true).ok());
    EXPECT_EQ(count(t), 1u);
  }
  ASSERT_EQ(db->TableEmpty("TENANTS"), 0);
  std::unique_ptr<TzrServerTable> t;
  ASSERT_TRUE(TzrServerTable::Open(*engine.BufferManager(), path, true, t).ok());
  EXPECT_EQ(count(t), 0u);
  EXPECT_EQ(t->Dictionary().FieldCount(), 2);
  TzrTableCheckReport report;
  ASSERT_TRUE(
      zr1xCheckTableFile(&t->File(), uint32_t(t->Dictionary().GetRecordLength()), report).ok());
  EXPECT_TRUE(report.problems.empty());
}

// The tick source is a plain function without a context argument, so the fake time has to live in
// a global that the test can move forward.
uint64_t g_ticks = 0;
uint64_t FakeTicks() { return g_ticks; }

// A storage scan under an expired deadline ends with 15461 (injected clock).
TEST_F(ServerTableTest, TimeOutEndsAStorageScan) {
  TzrServerDatabase* db = Open(dir);
  ASSERT_EQ(db->TableBuild(false, "Tenants", *TableDefinition()), 0);
  std::unique_ptr<TzrServerTable> t;
  ASSERT_TRUE(TzrServerTable::Open(*engine.BufferManager(), dir + "/Tenants.zr1", false, t).ok());
  // The three records are never committed. The scan sees them because it runs in this same
  // transaction, and the rollback at the end discards them.
  TzrBaseTransaction tx(&db->Folder().TransactionMgr(), false, false);
  std::vector<uint8_t> record(t->Records().RecordLength(), 0);
  for (int i = 0; i < 3; ++i) {
    uint64_t ref = 0;
    ASSERT_TRUE(t->Records().InsertRecord(&tx, ref, record.data()).ok());
  }
  int visited = 0;
  auto scan = [&] {
    // Reset on each run, so the second count does not include the first. The comma expression
    // counts the record and returns 0, which lets the scan go on.
    visited = 0;
    return t->Records().ForEachRecordForUpdate(&tx, [&](uint8_t*) { return ++visited, 0; }).Code();
  };
  // The fake clock is set and installed before the deadline, which counts from the current tick:
  // 1000 + 100 gives 1100. Tick 1000 is still within it, and 5000 is well past it.
  g_ticks = 1000;
  zrSetTickSource(&FakeTicks);
  SetTimeoutDeadline(100, true);
  EXPECT_EQ(scan(), 0);  // within the deadline every record is visited
  EXPECT_EQ(visited, 3);
  g_ticks = 5000;
  EXPECT_EQ(scan(), zrecOperationTimedOut);
  EXPECT_LT(visited, 3);
  // The deadline and the tick source outlive this test's objects, so both are put back here,
  // before the rollback and before later tests run.
  SetTimeoutDeadline(0, true);
  zrSetTickSource(nullptr);
  tx.RollbackCurrentLevel();
}

// A read-only database changes no stored table, but keeps its own
// temporary tables; temporary tables go with their database.
TEST_F(ServerTableTest, ReadOnlyAndTemporaryTables) {
  TzrServerDatabase* writer = Open(dir);
  ASSERT_EQ(writer->TableBuild(false, "Tenants", *TableDefinition()), 0);
  // Opened on the same folder while the writer is still open, so the refusals below come from this
  // database's own mode and not from the folder.
  TzrServerDatabase* reader = Open(dir, kzrOpenReadOnly);
  auto def = TableDefinition();
  // Other does not exist yet, so the build has no reason to fail except the read-only mode.
  EXPECT_EQ(reader->TableBuild(false, "Other", *def), zrecDatabaseReadOnly);
  EXPECT_EQ(reader->TableDelete("Tenants"), zrecDatabaseReadOnly);
  EXPECT_EQ(reader->TableEmpty("Tenants"), zrecDatabaseReadOnly);
  EXPECT_EQ(reader->TableRename("Tenants", "Other"), zrecDatabaseReadOnly);
  ASSERT_EQ(reader->TableBuild(false, "<mine>", *def), 0);
  bool exists = true;
  ASSERT_EQ(writer->TableExists("<mine>", exists),
            0);  // another database's temporaries are not seen
  EXPECT_FALSE(exists);
  // Freeing the reader takes its temporary table along, but must leave the stored table's file in
  // the shared folder.
  FreeServerObject(reader);
  EXPECT_TRUE(fs::exists(dir + "/Tenants.zr1"));
}

}  // namespace
