// Backing up a database of about 100 MB (one table of 1 KB records with a
// BLOB every tenth record) into an empty clone folder, on one engine and
// between two engines, beside a plain copy of the same table files measured
// in the same run and folder: the copy is the floor a backup cannot beat.
// Goal: a backup within 3x of the copy (counter "vs_copy").
//
// Files go to $KELVO_BENCH_DIR, else the current folder.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "zr1xFileHeader.h"
#include "../Zandrel1/client/tests/support/zrdbLocalEngine.h"
#include "zrdbBackupController.h"
#include "zrdbServerBinding.h"
#include "zrdbSession.h"
#include "zrdbTable.h"
#include "zrdbTableDefs.h"
#include "zrsdDataDictionary.h"
#include "zrsrServerEngine.h"
#include "zrsrSubEngine.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRecords = 100000;  // x about 1 KB

std::string BenchDir() {
  const char* d = std::getenv("KELVO_BENCH_DIR");
  return fs::absolute(d && *d ? d : ".").string() + "/zrbackup_bench";
}

using zrtest::Owner;

struct Engine : zrtest::LocalEngine {
  Engine() : LocalEngine(256) {}
};

struct Layers {
  Layers() {
    InitBlockLayer();
    InitSubEngines();
  }
  ~Layers() {
    DoneSubEngines();
    DoneBlockLayer();
  }
};

// Removes the bench folder when the program ends.
struct Cleanup {
  ~Cleanup() {
    std::error_code ignored;
    fs::remove_all(BenchDir(), ignored);
  }
} g_cleanup;

// The original folder, filled once per process.
const std::string& OriginalFolder() {
  static const std::string folder = [] {
    const std::string dir = BenchDir() + "/orig";
    fs::remove_all(BenchDir());
    fs::create_directories(dir);
    Layers layers;
    Engine e;
    TzrDatabase db;
    db.SetSession(&e.session);
    db.SetAliasPath(dir);
    db.Open();
    TFieldDef id{"ID", ftAutoInc}, text{"Text", ftString, 1000}, blob{"Plan", ftBlob};
    TzrDataDictionary dict;
    zrBuildTableDictionary(Owner(), {id, text, blob}, {{"ByID", "ID", "", "", ixPrimary | ixUnique}}, 16384, false,
                           dict);
    db.CheckError(db.BuildTable(false, "Lease", dict));
    TzrTable t;
    t.SetDatabase(&db);
    t.SetTableName("Lease");
    t.Open();
    const std::string body(990, 'x'), plan(2000, 'p');
    db.StartTransaction(false);
    for (int i = 0; i < kRecords; ++i) {
      t.AppendRecord({std::monostate(), body + std::to_string(i),
                      i % 10 == 0 ? TzrVariant(plan) : TzrVariant(std::monostate())});
      if (i % 5000 == 4999) {
        db.Commit();
        db.StartTransaction(false);
      }
    }
    db.Commit();
    t.Close();
    return dir;
  }();
  return folder;
}

double CopySeconds() {
  const std::string target = BenchDir() + "/copy";
  fs::remove_all(target);
  const auto start = std::chrono::steady_clock::now();
  fs::copy(OriginalFolder(), target, fs::copy_options::recursive);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Run(benchmark::State& state, bool twoEngines) {
  const std::string orig = OriginalFolder();
  const std::string cloneDir = BenchDir() + "/clone";
  Layers layers;
  Engine one, two;
  double backup = 0, copy = 0;
  int64_t bytes = 0;
  for (const auto& f : fs::directory_iterator(orig)) bytes += static_cast<int64_t>(f.file_size());
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(cloneDir);
    fs::create_directories(cloneDir);
    copy += CopySeconds();
    TzrDatabase original, clone;
    original.SetSession(&one.session);
    original.SetAliasPath(orig);
    clone.SetSession(twoEngines ? &two.session : &one.session);
    clone.SetAliasPath(cloneDir);
    TzrBackupController controller;
    controller.SetOriginalDatabase(&original);
    controller.SetCloneDatabase(&clone);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    controller.Backup();
    backup += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    controller.Close();
    clone.Close();
    original.Close();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(bytes * state.iterations());
  state.counters["copy_s"] = copy / static_cast<double>(state.iterations());
  state.counters["vs_copy"] = copy > 0 ? backup / copy : 0;  // goal: at most 3
}

void BM_BackupOneEngine(benchmark::State& state) { Run(state, false); }
void BM_BackupTwoEngines(benchmark::State& state) { Run(state, true); }

BENCHMARK(BM_BackupOneEngine)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BackupTwoEngines)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
