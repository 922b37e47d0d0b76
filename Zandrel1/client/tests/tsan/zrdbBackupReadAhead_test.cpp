// The record copy between two sessions: a second thread reads the source's
// batches ahead while the calling thread inserts them, commits and reports
// progress -- between two sessions of one engine and between two engines,
// to the end and up to a failure part-way.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>

#include "../../../server/tests/support/zrsrStorageLayers.h"
#include "../support/zrdbLocalEngine.h"
#include "zrdbBackupController.h"
#include "zrdbServerBinding.h"
#include "zrdbSession.h"
#include "zrdbTable.h"
#include "zrdbTableDefs.h"
#include "zrsdDataDictionary.h"
#include "zrsrServerEngine.h"

namespace {

namespace fs = std::filesystem;

using zrtest::Owner;

// The tables stream through a small cache.
struct Engine : zrtest::LocalEngine {
  Engine() : LocalEngine(1) {}
};

// Every record of the table as "id|text|blob", sorted.
std::vector<std::string> Records(TzrDatabase& db, const std::string& name) {
  TzrTable t;
  t.SetDatabase(&db);
  t.SetTableName(name);
  t.Open();
  std::vector<std::string> out;
  for (t.First(); !t.Eof(); t.Next())
    out.push_back(t.Fields(0).AsString() + "|" + t.Fields(1).AsString() + "|" +
                  t.Fields(2).AsBytes());
  t.Close();
  std::sort(out.begin(), out.end());
  return out;
}

TEST(BackupReadAhead, CopiesBetweenSessionsWhileTheReaderRunsAhead) {
  zrtest::StorageLayers layers;
  std::string tmpl = (std::filesystem::temp_directory_path() / "zrraXXXXXX").string();
  const std::string dir = mkdtemp(tmpl.data());
  {
    Engine one, two;
    TzrSession otherSession;
    otherSession.SetServerEngine(&one.binding);
    TzrDatabase orig;
    fs::create_directories(dir + "/orig");
    orig.SetSession(&one.session);
    orig.SetAliasPath(dir + "/orig");
    orig.Open();
    TFieldDef id{"ID", ftInteger}, text{"Text", ftString, 300}, plan{"Plan", ftBlob};
    TzrDataDictionary dict;
    zrBuildTableDictionary(Owner(), {id, text, plan}, {}, 4096, false, dict);
    orig.CheckError(orig.BuildTable(false, "Lease", dict));
    {
      TzrTable t;
      t.SetDatabase(&orig);
      t.SetTableName("Lease");
      t.Open();
      orig.StartTransaction(false);
      for (int i = 0; i < 3000; ++i)
        t.AppendRecord(
            {int64_t{i}, std::string(300, char('a' + i % 26)),
             i % 7 == 0 ? TzrVariant(std::string(1000 + i, 'p')) : TzrVariant(std::monostate())});
      orig.Commit();
      t.Close();
    }
    const std::vector<std::string> lease = Records(orig, "Lease");
    ASSERT_EQ(lease.size(), 3000u);

    int n = 0;
    for (TzrSession* target : {&otherSession, &two.session}) {
      SCOPED_TRACE(target == &otherSession ? "other session" : "other engine");
      const std::string cloneDir = dir + "/clone" + std::to_string(++n);
      fs::create_directories(cloneDir);
      TzrDatabase clone;
      clone.SetSession(target);
      clone.SetAliasPath(cloneDir);
      TzrBackupController controller;
      controller.SetOriginalDatabase(&orig);
      controller.SetCloneDatabase(&clone);
      controller.BatchSize = 4096;  // hundreds of batches, many of them ahead
      controller.MaxTransSizeMB = 1;
      std::vector<int32_t> progress;
      controller.OnTableProgress = [&](TzrBackupController&, int32_t p) { progress.push_back(p); };
      controller.Backup();
      const std::vector<std::string> copied = Records(clone, "Lease");
      EXPECT_EQ(copied.size(), lease.size());
      EXPECT_TRUE(copied == lease);
      EXPECT_GT(progress.size(), 100u);
      EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
      clone.DeleteTable("Lease");

      // Progress that fails part-way, with the reader ahead or done.
      for (int failAt : {1, 50, 300}) {
        SCOPED_TRACE(failAt);
        int reports = 0;
        controller.OnTableProgress = [&](TzrBackupController&, int32_t p) {
          if (p > 0 && ++reports == failAt) throw EzrDatabaseError(zrecInvalidFileData);
        };
        EXPECT_THROW(controller.Backup(), EzrDatabaseError);
        EXPECT_TRUE(clone.GetTableNames().empty());
      }
      controller.Close();
      clone.Close();
    }
    orig.Close();
  }
  fs::remove_all(dir);
}

}  // namespace
