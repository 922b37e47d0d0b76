// Backup and restore of a small database (indexes, defaults, BLOBs, named
// streams, auto-increment) on one engine and between two engines, the
// progress reports, the error policy, and restores that fail part-way.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "zrdbBackupController.h"
#include "zrdbServerBinding.h"
#include "zrdbSession.h"
#include "zrdbTable.h"
#include "zrdbTableDefs.h"
#include "zrsdDataDictionary.h"
#include "../../server/tests/support/zrsrStorageLayers.h"
#include "support/zrdbLocalEngine.h"
#include "zrsrServerEngine.h"

namespace {

namespace fs = std::filesystem;

using zrtest::Owner;

TFieldDef Def(const std::string& name, TFieldType type, int32_t size = 0) {
  TFieldDef d;
  d.name = name;
  d.dataType = type;
  d.size = size;
  return d;
}

// One engine with a session and databases on folders of a temporary dir.
struct Engine : zrtest::LocalEngine {
  Engine() : LocalEngine(32) {}
};

// What a table holds: its definition, streams, next auto-increment value
// and records (each record its fields' texts, BLOBs as bytes), sorted.
struct TableImage {
  std::vector<uint8_t> definition;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> streams;
  int32_t autoInc = 0;
  std::vector<std::string> records;
  bool operator==(const TableImage&) const = default;
};

TableImage Image(TzrDatabase& db, const std::string& name) {
  TableImage image;
  TzrDataDictionary dict;
  db.CheckError(db.GetDataDictionary(name, dict));
  dict.SaveToStream(image.definition);
  TzrTable t;
  t.SetDatabase(&db);
  t.SetTableName(name);
  t.Open();
  for (const std::string& s : t.GetStreamNames())
    if (s != "DICT") image.streams.emplace_back(s, t.ReadStream(s));
  std::sort(image.streams.begin(), image.streams.end());
  image.autoInc = t.GetAutoIncValue();
  for (t.First(); !t.Eof(); t.Next()) {
    std::string r;
    for (int i = 0; i < t.FieldCount(); ++i) r += (t.Fields(i).IsBlob() ? t.Fields(i).AsBytes() : t.Fields(i).AsString()) + "|";
    image.records.push_back(r);
  }
  std::sort(image.records.begin(), image.records.end());
  return image;
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

class Backup : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zrbkXXXXXX").string();
    dir = mkdtemp(tmpl.data());
    fs::create_directories(dir + "/orig");
    fs::create_directories(dir + "/clone");
    orig.SetName("Orig");
    orig.SetSession(&one.session);
    orig.SetAliasPath(dir + "/orig");
    orig.Open();
    BuildFixture();
    controller.SetName("Backup");
    controller.SetOriginalDatabase(&orig);
  }
  void TearDown() override {
    controller.Close();
    orig.Close();
    clone.Close();
    fs::remove_all(dir);
  }
  // Where the clone is served: by the original's session, by another
  // session of its engine, or by a second engine.
  enum Place { kSameSession, kOtherSession, kOtherEngine };
  std::string clonePath;
  void UseClone(Place place) {
    clone.SetName("Clone");
    otherSession.SetServerEngine(&one.binding);
    clone.SetSession(place == kSameSession ? &one.session : place == kOtherSession ? &otherSession : &two.session);
    // A second engine is another writer: it takes a folder of its own, as
    // the first engine keeps the clone folder (and its counter lock) open.
    clonePath = dir + (place == kOtherEngine ? "/clone2" : "/clone");
    fs::create_directories(clonePath);
    clone.SetAliasPath(clonePath);
    controller.SetCloneDatabase(&clone);
  }

  // Tenant: auto-increment key, a name with a default, a rent, a memo and a
  // BLOB, two indexes, a named stream, three records, auto-increment at 10.
  // Unit: one indexed field, no records.
  void BuildFixture() {
    TzrDataDictionary tenant;
    zrBuildTableDictionary(Owner(),
                           {Def("ID", ftAutoInc), Def("Name", ftString, 30), Def("Rent", ftFloat), Def("Notes", ftMemo),
                            Def("Plan", ftBlob)},
                           {{"ByID", "ID", "", "", ixPrimary | ixUnique}, {"ByName", "Name", "Name", "", 0}}, 4096,
                           false, tenant);
    TzrFieldDescriptor* name = tenant.Field(1);
    auto* def = static_cast<TzrConstDefaultValueDescriptor*>(name->AddDefaultValue());
    def->value.assign(static_cast<size_t>(name->length), 0);
    std::memcpy(def->value.data(), "n/a", 3);
    orig.CheckError(orig.BuildTable(false, "Tenant", tenant));
    TzrDataDictionary unit;
    zrBuildTableDictionary(Owner(), {Def("Floor", ftInteger)}, {{"ByFloor", "Floor", "", "", 0}}, 4096, false, unit);
    orig.CheckError(orig.BuildTable(false, "Unit", unit));

    TzrTable t;
    t.SetDatabase(&orig);
    t.SetTableName("Tenant");
    t.Open();
    const std::string plan(5000, '\x7f');  // a BLOB over one block
    t.AppendRecord({std::monostate(), std::string("Harbour Stores"), 125000.5, std::string("Lease to 2031"), plan});
    t.AppendRecord({std::monostate(), std::string("Quay Cafe"), 18250.0, std::monostate(), std::monostate()});
    t.AppendRecord({std::monostate(), std::monostate(), 0.0, std::string(""), std::string("\0\1\2", 3)});
    t.SetAutoIncValue(10);
    t.WriteStream("USERDATA", {1, 2, 3, 4});
    t.Close();
    before = {Image(orig, "Tenant"), Image(orig, "Unit")};
  }

  // Big: 2400 records of an integer and a 1000-byte text, no indexes, in
  // 4096-byte blocks; gives the record length.
  int32_t BuildBig() {
    TzrDataDictionary big;
    zrBuildTableDictionary(Owner(), {Def("ID", ftInteger), Def("Text", ftString, 1000)}, {}, 4096, false, big);
    orig.CheckError(orig.BuildTable(false, "Big", big));
    TzrTable t;
    t.SetDatabase(&orig);
    t.SetTableName("Big");
    t.Open();
    orig.StartTransaction(false);
    for (int i = 0; i < 2400; ++i) t.AppendRecord({int64_t{i}, std::string(1000, 'a' + i % 26)});
    orig.Commit();
    const int32_t length = t.RecordLength();
    t.Close();
    return length;
  }

  zrtest::StorageLayers layers;
  std::string dir;
  Engine one, two;
  TzrSession otherSession;
  TzrDatabase orig, clone;
  TzrBackupController controller;
  std::vector<TableImage> before;
};

TEST_F(Backup, BackupThenRestoreGivesTheTablesBackOnOneEngineAndBetweenTwo) {
  for (Place place : {kSameSession, kOtherSession, kOtherEngine}) {
    SCOPED_TRACE(place);
    UseClone(place);
    std::vector<std::pair<std::string, int32_t>> progress;
    std::string current;
    controller.OnAfterTableOpen = [&](TzrBackupController&, TzrTable& table, bool isSource) {
      if (isSource) current = table.TableName();
    };
    controller.OnTableProgress = [&](TzrBackupController&, int32_t p) { progress.emplace_back(current, p); };
    controller.Backup();
    EXPECT_EQ(controller.TablesDone(), 2);
    EXPECT_EQ(controller.Mode(), 0);
    EXPECT_EQ(Sorted(clone.GetTableNames()), (std::vector<std::string>{"Tenant", "Unit"}));
    // The clone tables have no indexes or defaults, and keep the original
    // definition in their stream.
    TzrDataDictionary cloned;
    clone.CheckError(clone.GetDataDictionary("Tenant", cloned));
    EXPECT_EQ(cloned.IndexCount(), 0);
    EXPECT_EQ(cloned.Field(1)->DefaultValue(), nullptr);
    TzrTable ct;
    ct.SetDatabase(&clone);
    ct.SetTableName("Tenant");
    ct.Open();
    EXPECT_EQ(ct.ReadStream("zrBackupOrgDict"), before[0].definition);
    EXPECT_EQ(ct.ReadStream("USERDATA"), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(ct.GetAutoIncValue(), 10);
    ct.Close();
    // The empty table reports 0, 0 and 100 and nothing between. Between
    // sessions Tenant's three records come in one batch: 100 is reported
    // once for the batch and once at the end.
    std::vector<int32_t> unit, tenant;
    for (auto& [table, p] : progress) (table == "Unit" ? unit : tenant).push_back(p);
    EXPECT_EQ(unit, (std::vector<int32_t>{0, 0, 100}));
    const std::vector<int32_t> expected =
        place == kSameSession ? std::vector<int32_t>{0, 0, 100} : std::vector<int32_t>{0, 0, 100, 100};
    EXPECT_EQ(tenant, expected);

    // Change the live database, then restore it from the clone.
    TzrTable t;
    t.SetDatabase(&orig);
    t.SetTableName("Tenant");
    t.Open();
    t.First();
    t.Delete();
    t.Close();
    orig.DeleteTable("Unit");
    controller.Restore();
    EXPECT_EQ(controller.TablesDone(), 2);
    EXPECT_EQ(Image(orig, "Tenant"), before[0]);
    EXPECT_EQ(Image(orig, "Unit"), before[1]);
    EXPECT_EQ(Sorted(orig.GetTableNames()), (std::vector<std::string>{"Tenant", "Unit"}));  // no work table left
    // The next auto-increment value continues where it was.
    t.Open();
    t.AppendRecord({std::monostate(), std::string("New"), 1.0, std::monostate(), std::monostate()});
    EXPECT_EQ(t.FieldByName("ID").AsInteger(), 11);
    t.Last();
    t.Delete();
    t.SetAutoIncValue(10);
    t.Close();

    controller.Close();
    clone.Close();
    for (const char* n : {"Tenant", "Unit"}) fs::remove(clonePath + "/" + std::string(n) + ".zr1");
  }
}

// Progress counts records, not bytes: a table of large BLOBs moves record by
// record. The run's count is fixed before the first table, never goes back
// (a table copied again counts on from where it was), and reaches its
// total with the last report, once the last table is in place and the run
// is over: each step of a table is followed by a report before the next
// table, so none of the work after a table's records goes uncounted.
TEST_F(Backup, ProgressCountsRecordsAndReachesTheEndOnlyWhenTheRunIsOver) {
  // Plans: 40 records, each a 20,000-byte BLOB; no indexes, no defaults.
  TzrDataDictionary plans;
  zrBuildTableDictionary(Owner(), {Def("Plan", ftBlob)}, {}, 4096, false, plans);
  orig.CheckError(orig.BuildTable(false, "Plans", plans));
  {
    TzrTable t;
    t.SetDatabase(&orig);
    t.SetTableName("Plans");
    t.Open();
    for (int i = 0; i < 40; ++i) t.AppendRecord({std::string(20000, char('a' + i % 26))});
    t.Close();
  }
  // By hand: a table's units are its records (twice when its indexes are
  // rebuilt after them: Tenant's, in a restore, for its default) and 3
  // steps; the run adds 1. Backup: Tenant 3 + 3, Unit 0 + 3, Plans 40 + 3,
  // end 1. Restore: Tenant 6 + 3.
  const int64_t backupTotal = 6 + 3 + 43 + 1, restoreTotal = 9 + 3 + 43 + 1;
  // Plans one record a batch (a limit of 9 bytes): after its i-th batch,
  // i * 100 / 40 percent; the batch that finds the end and the end of the
  // copy say 100 again.
  std::vector<int32_t> plansPercent = {0, 0};
  for (int i = 1; i <= 40; ++i) plansPercent.push_back(i * 100 / 40);
  plansPercent.insert(plansPercent.end(), {100, 100});

  for (Place place : {kSameSession, kOtherSession, kOtherEngine}) {
    for (const bool restore : {false, true}) {
      SCOPED_TRACE(std::string(restore ? "restore" : "backup") + " place " + std::to_string(place));
      UseClone(place);
      if (restore) controller.Backup();
      controller.BatchSize = 9;
      // A log of steps ("step <name> <table>") and counts (done, total).
      std::vector<std::string> log;
      std::vector<std::pair<int64_t, int64_t>> counts;
      std::string current;
      std::vector<int32_t> plansSeen;
      controller.OnAfterTableOpen = [&](TzrBackupController&, TzrTable& table, bool isSource) {
        if (isSource) current = table.TableName();
      };
      controller.OnTableProgress = [&](TzrBackupController&, int32_t p) {
        if (current == "Plans") plansSeen.push_back(p);
      };
      controller.OnRunProgress = [&](TzrBackupController&, int64_t done, int64_t total) {
        counts.emplace_back(done, total);
        log.push_back("count");
      };
      // Unit's streams fail once (that step's work is redone, not counted);
      // the table is copied again.
      int faults = 0;
      controller.OnStepForTesting = [&](const std::string& step, const std::string& table) {
        if (step == "streams" && table == "Unit" && faults++ == 0) throw EzrDatabaseError(zrecInvalidFileData);
        log.push_back("step " + step + " " + table);
      };
      controller.OnReportError = [](TzrBackupController&, const std::string&, const EDatabaseError&,
                                    int32_t& action) { action = 3; };
      if (restore)
        controller.Restore();
      else
        controller.Backup();

      ASSERT_FALSE(counts.empty());
      const int64_t total = restore ? restoreTotal : backupTotal;
      EXPECT_EQ(counts.front(), std::make_pair(int64_t{0}, total));
      EXPECT_EQ(counts.back(), std::make_pair(total, total));
      for (size_t i = 1; i < counts.size(); ++i) {
        EXPECT_GT(counts[i].first, counts[i - 1].first) << "report " << i;
        EXPECT_EQ(counts[i].second, total);
      }
      EXPECT_EQ(log.back(), "count");  // nothing after the last report
      // Every step is followed by a report before the next table starts.
      for (size_t i = 0; i < log.size(); ++i) {
        if (log[i] == "count") continue;
        size_t next = i + 1;
        while (next < log.size() && log[next] != "count" && log[next].rfind("step definition", 0) != 0) ++next;
        EXPECT_TRUE(next < log.size() && log[next] == "count") << log[i] << " is not counted";
      }
      if (place == kSameSession)
        EXPECT_EQ(plansSeen, (std::vector<int32_t>{0, 0, 100}));  // the engine's copy tells nothing between
      else
        EXPECT_EQ(plansSeen, plansPercent);
      EXPECT_EQ(Image(restore ? orig : clone, "Plans").records, Image(orig, "Plans").records);

      controller.OnStepForTesting = nullptr;
      controller.OnReportError = nullptr;
      controller.OnRunProgress = nullptr;
      controller.OnTableProgress = nullptr;
      controller.OnAfterTableOpen = nullptr;
      controller.BatchSize = 131072;
      controller.Close();
      clone.Close();
      for (const char* n : {"Tenant", "Unit", "Plans"}) fs::remove(clonePath + "/" + std::string(n) + ".zr1");
    }
  }
}

// Records are copied in storage order: a table whose freed slot was taken by
// a later record (storage order no longer the key order) comes over whole,
// once per record, and back again.
TEST_F(Backup, ATableStoredOutOfKeyOrderIsCopiedWhole) {
  TzrTable t;
  t.SetDatabase(&orig);
  t.SetTableName("Tenant");
  t.Open();
  t.First();
  t.Delete();
  t.AppendRecord({std::monostate(), std::string("Dock Office"), 990.0, std::string("new"), std::string(7000, 'd')});
  t.AppendRecord({std::monostate(), std::string("Yard"), 12.5, std::monostate(), std::monostate()});
  t.Close();
  const TableImage live = Image(orig, "Tenant");
  ASSERT_EQ(live.records.size(), 4u);
  for (Place place : {kSameSession, kOtherEngine}) {
    SCOPED_TRACE(place);
    UseClone(place);
    controller.Backup();
    EXPECT_EQ(Image(clone, "Tenant").records, live.records);
    orig.DeleteTable("Tenant");
    controller.Restore();
    EXPECT_EQ(Image(orig, "Tenant"), live);
    controller.Close();
    clone.Close();
    for (const char* n : {"Tenant", "Unit"}) fs::remove(clonePath + "/" + std::string(n) + ".zr1");
  }
}

TEST_F(Backup, KeepIndexesRebuildsTheCloneIndexes) {
  UseClone(kSameSession);
  controller.KeepIndexes = true;
  controller.Backup();
  TzrDataDictionary cloned;
  clone.CheckError(clone.GetDataDictionary("Tenant", cloned));
  EXPECT_EQ(cloned.IndexCount(), 3);  // the sequential access index, ByID and ByName
  EXPECT_EQ(Image(clone, "Tenant").records, before[0].records);
}

TEST_F(Backup, ErrorPolicy) {
  UseClone(kSameSession);
  // A run that stops keeps the tables listed before Tenant.
  std::vector<std::string> beforeTenant = orig.GetTableNames();
  beforeTenant.erase(std::find(beforeTenant.begin(), beforeTenant.end(), "Tenant"), beforeTenant.end());
  struct Case {
    int32_t action;
    bool raises, aborts;
    std::vector<std::string> cloneTables;
  } cases[] = {
      {0, true, false, beforeTenant},
      {1, false, true, beforeTenant},
      {2, false, false, {"Unit"}},
      {3, false, false, {"Tenant", "Unit"}},  // copied again; the fault came once
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    int faults = 0;
    controller.OnStepForTesting = [&](const std::string& step, const std::string& table) {
      if (step == "records" && table == "Tenant" && faults++ == 0) throw EzrDatabaseError(zrecInvalidFileData);
    };
    std::vector<std::string> reported;
    controller.OnReportError = [&](TzrBackupController&, const std::string& table, const EDatabaseError&,
                                   int32_t& action) {
      reported.push_back(table);
      action = c.action;
    };
    bool raised = false, aborted = false;
    try {
      controller.Backup();
    } catch (const EAbort&) {
      aborted = true;
    } catch (const EzrDatabaseError& e) {
      raised = e.ErrorCode() == zrecInvalidFileData;
    }
    EXPECT_EQ(raised, c.raises);
    EXPECT_EQ(aborted, c.aborts);
    EXPECT_EQ(reported, std::vector<std::string>{"Tenant"});
    EXPECT_EQ(Sorted(clone.GetTableNames()), c.cloneTables);  // and no work table
    EXPECT_EQ(controller.Mode(), 0);
    for (const std::string& n : clone.GetTableNames()) clone.DeleteTable(n);
  }
}

TEST_F(Backup, ARestoreThatFailsPartWayLeavesTheLiveTables) {
  UseClone(kOtherEngine);
  controller.Backup();
  // The clone's records differ from the live ones, so a replaced table shows.
  TzrTable ct;
  ct.SetDatabase(&clone);
  ct.SetTableName("Tenant");
  ct.Open();
  ct.First();
  ct.Delete();
  ct.Close();
  for (const char* failAt : {"definition", "streams", "records", "replace", "swap"}) {
    SCOPED_TRACE(failAt);
    controller.OnStepForTesting = [&](const std::string& step, const std::string&) {
      if (step == failAt) throw EzrDatabaseError(zrecInvalidFileData);
    };
    EXPECT_THROW(controller.Restore(), EzrDatabaseError);
    EXPECT_EQ(Image(orig, "Tenant"), before[0]);
    EXPECT_EQ(Image(orig, "Unit"), before[1]);
    EXPECT_EQ(Sorted(orig.GetTableNames()), (std::vector<std::string>{"Tenant", "Unit"}));
  }
}

// Counts the commits of the engine's databases.
class CommitCounter final : public TzrEngineExtenderComponent {
 public:
  const char* ClassName() const override { return "CommitCounter"; }
  std::unique_ptr<TzrServerObjectExtender> CreateExtender(TzrExtendableServerObject&) override {
    return std::make_unique<Extender>(*this);
  }
  int commits = 0;

 private:
  struct Extender final : TzrServerObjectExtender {
    explicit Extender(CommitCounter& o) : owner(o) {}
    int32_t Notify(TzrNotifyAction action, bool before, std::span<const TzrNotifyArg>) override {
      if (action == zrnaTransactionCommit && !before) ++owner.commits;
      return 0;
    }
    CommitCounter& owner;
  };
};

TEST_F(Backup, BatchCopyCommitsEveryMaxTransSizeMB) {
  // 2400 records of about 1010 bytes: each batch ends at the first entry
  // that takes it to 131072 bytes or more (130 entries of 4 + about 1010
  // bytes), so 8 batches pass 1 MB (1048576) and a commit follows, the sum
  // starting again; 2400 / 130 gives 19 batches: commits after the 8th and
  // the 16th, and one at the end.
  const int32_t recordLength = BuildBig();
  ASSERT_GE(recordLength, 1004);
  ASSERT_LE(recordLength, 1020);

  CommitCounter counter;
  two.engine.AddLinkedComponent(counter);
  counter.Activate();
  UseClone(kOtherEngine);
  controller.MaxTransSizeMB = 1;
  controller.OnIncludeTable = [](TzrBackupController&, const std::string& name, bool& use) { use = name == "Big"; };
  // The commits of the record copy: those between the streams and the end
  // of the records.
  int atStreams = -1, atRecords = -1;
  controller.OnStepForTesting = [&](const std::string& step, const std::string&) {
    if (step == "streams") atStreams = counter.commits;
    if (step == "records") atRecords = counter.commits;
  };
  controller.Backup();
  EXPECT_EQ(atRecords - atStreams, 3);
  EXPECT_EQ(Image(clone, "Big").records, Image(orig, "Big").records);
  controller.Close();
  clone.Close();
  counter.Deactivate();
  two.engine.RemoveLinkedComponent(counter);
}

// Between two sessions the source is read ahead on a second thread. Every
// batch size gives the same records (a size of 8 bytes or less, which holds
// no record, reads one a batch instead of never ending), and a copy that
// fails part-way -- its progress handler raises, or the source is damaged
// in the middle -- ends with the error, no clone table and no work table,
// and can run again.
TEST_F(Backup, BatchCopyBetweenSessionsReadsAheadAndStopsWhereItFails) {
  BuildBig();
  const TableImage big = Image(orig, "Big");
  UseClone(kOtherEngine);
  for (uint32_t size : {1u, 8u, 9u, 3000u, 131072u}) {
    SCOPED_TRACE(size);
    controller.BatchSize = size;
    controller.Backup();
    EXPECT_EQ(Image(clone, "Tenant").records, before[0].records);
    EXPECT_EQ(Image(clone, "Big").records, big.records);
    for (const std::string& n : clone.GetTableNames()) clone.DeleteTable(n);
  }
  controller.BatchSize = 8192;  // many batches, several of them ahead

  int reports = 0;
  controller.OnTableProgress = [&](TzrBackupController&, int32_t p) {
    if (p > 0 && p < 100 && ++reports == 3) throw EzrDatabaseError(zrecInvalidFileData);
  };
  controller.OnIncludeTable = [](TzrBackupController&, const std::string& name, bool& use) { use = name == "Big"; };
  EXPECT_THROW(controller.Backup(), EzrDatabaseError);
  EXPECT_EQ(reports, 3);
  EXPECT_TRUE(clone.GetTableNames().empty());
  controller.OnTableProgress = nullptr;
  controller.Backup();
  EXPECT_EQ(Image(clone, "Big").records, big.records);
  clone.DeleteTable("Big");

  // A data block in the middle of Big is overwritten with noise.
  controller.Close();
  orig.Close();
  one.session.CloseInactiveTables();
  {
    const std::string file = dir + "/orig/Big.zr1";
    ASSERT_GT(fs::file_size(file), 200u * 4096);
    FILE* f = fopen(file.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    const std::string noise(4096, '\x5a');
    ASSERT_EQ(fseek(f, 150 * 4096, SEEK_SET), 0);
    ASSERT_EQ(fwrite(noise.data(), 1, noise.size(), f), noise.size());
    fclose(f);
  }
  orig.Open();
  std::vector<std::string> steps;
  controller.OnStepForTesting = [&](const std::string& step, const std::string&) { steps.push_back(step); };
  try {
    controller.Backup();
    ADD_FAILURE() << "the damage went unnoticed";
  } catch (const EzrDatabaseError& e) {
    EXPECT_EQ(e.ErrorCode(), zrecCorruptFile) << e.what();
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"definition", "streams"}));  // it failed in the records
  EXPECT_TRUE(clone.GetTableNames().empty());
}

TEST_F(Backup, NothingIncludedAndMissingDatabases) {
  try {
    controller.Backup();
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("CloneDatabase must be assigned"), std::string::npos) << e.what();
  }
  UseClone(kSameSession);
  controller.OnIncludeTable = [](TzrBackupController&, const std::string&, bool& use) { use = false; };
  controller.Backup();
  EXPECT_EQ(controller.TablesDone(), 0);
  EXPECT_TRUE(clone.GetTableNames().empty());
}

}  // namespace
