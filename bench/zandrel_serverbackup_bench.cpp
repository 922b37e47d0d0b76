// The server's own backup (zandrel-server backup ALIAS: TzrServerBackups, as
// the server runs it, on an engine of this process) of a database of about
// 200 MB (4,000 property rows and 4,000 stored files of 50 KB, as the
// program keeps revisions), beside "copy + fsync" of the same database
// files in the same run, on the same disk: a recursive copy of the
// database's folder, then every file and the folder synced, which is what a
// backup must at least do. Each backup is a whole generation (the one
// moment, the manifest, the rename into place) and keep = 1 removes the one
// before, as a night's backup does.
//
// Counters: "vs_copy_fsync" (goal: at most 3), "copy_fsync_s".
//
// Files go to $KELVO_BENCH_DIR, else the current folder.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "../Zandrel1/client/tests/support/zrdbLocalEngine.h"
#include "zr1xFileHeader.h"
#include "zrdbSession.h"
#include "zrdbTable.h"
#include "zrdbTableDefs.h"
#include "zrsdDataDictionary.h"
#include "zrsrServerEngine.h"
#include "zrsrSubEngine.h"
#include "zrsvServerBackup.h"
#include "zrsvServerConfig.h"

namespace {

namespace fs = std::filesystem;

constexpr int kProperties = 4000;
constexpr int kFileBytes = 50 * 1024;

std::string BenchDir() {
  const char* d = std::getenv("KELVO_BENCH_DIR");
  return fs::absolute(d && *d ? d : ".").string() + "/zrserverbackup_bench";
}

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

struct Cleanup {
  ~Cleanup() {
    std::error_code ignored;
    fs::remove_all(BenchDir(), ignored);
  }
} g_cleanup;

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The database folder, filled once per process: TProperty (ID, Name) and
// TValuationData (ID, Data: a stored file of 50 KB).
const std::string& DatabaseFolder() {
  static const std::string folder = [] {
    const std::string dir = BenchDir() + "/db";
    fs::remove_all(BenchDir());
    fs::create_directories(dir);
    Layers layers;
    zrtest::LocalEngine e(256);
    TzrDatabase db;
    db.SetSession(&e.session);
    db.SetAliasPath(dir);
    db.Open();
    TFieldDef id{"ID", ftAutoInc}, name{"Name", ftString, 60}, data{"Data", ftBlob};
    TzrDataDictionary property, files;
    zrBuildTableDictionary(zrtest::Owner(), {id, name}, {{"ByID", "ID", "", "", ixPrimary | ixUnique}}, 4096, false,
                           property);
    zrBuildTableDictionary(zrtest::Owner(), {id, data}, {{"ByID", "ID", "", "", ixPrimary | ixUnique}}, 16384, false,
                           files);
    db.CheckError(db.BuildTable(false, "TProperty", property));
    db.CheckError(db.BuildTable(false, "TValuationData", files));
    TzrTable p, v;
    p.SetDatabase(&db);
    p.SetTableName("TProperty");
    p.Open();
    v.SetDatabase(&db);
    v.SetTableName("TValuationData");
    v.Open();
    std::string file(kFileBytes, '\0');
    for (int i = 0; i < kFileBytes; ++i) file[size_t(i)] = char((i * 7919) >> 3);
    db.StartTransaction(false);
    for (int i = 0; i < kProperties; ++i) {
      p.AppendRecord({std::monostate(), "Property " + std::to_string(i)});
      file[0] = char(i);
      v.AppendRecord({std::monostate(), TzrVariant(file)});
      if (i % 500 == 499) {
        db.Commit();
        db.StartTransaction(false);
      }
    }
    db.Commit();
    p.Close();
    v.Close();
    db.Close();
    return dir;
  }();
  return folder;
}

void SyncPath(const std::string& path, bool folder) {
  const int fd = open(path.c_str(), (folder ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return;
  (void)fsync(fd);
  close(fd);
}

// The peer: the database's folder copied, then every file and the folder
// synced.
double CopyAndSync(const std::string& from, const std::string& to) {
  std::error_code ignored;
  fs::remove_all(to, ignored);
  const auto start = std::chrono::steady_clock::now();
  fs::copy(from, to, fs::copy_options::recursive);
  for (const auto& f : fs::directory_iterator(to)) SyncPath(f.path().string(), false);
  SyncPath(to, true);
  return Seconds(start);
}

void BM_ServerBackupAgainstCopyAndSync(benchmark::State& state) {
  const std::string db = DatabaseFolder();
  int64_t bytes = 0;
  for (const auto& f : fs::directory_iterator(db))
    if (f.is_regular_file()) bytes += static_cast<int64_t>(f.file_size());
  Layers layers;
  TzrServerEngine engine;
  engine.SetMaxRAM(128);  // the server's default cache_mb
  engine.SetTempStoreSize(0);
  engine.Activate();
  (void)engine.AliasHandler()->Add("Prop", db);
  TzrServerConfig config;
  config.backupFolder = BenchDir() + "/backups";
  config.backupKeep = 1;
  TzrServerBackups backups(engine, config, [](const std::string&) {});
  double ours = 0, peer = 0;
  for (auto _ : state) {
    state.PauseTiming();
    peer += CopyAndSync(db, BenchDir() + "/copy");
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    const TzrBackupResult r = backups.Backup("Prop");
    ours += Seconds(start);
    if (r.code != 0) state.SkipWithError(r.line.c_str());
  }
  engine.Deactivate();
  state.SetBytesProcessed(bytes * state.iterations());
  state.counters["database_mb"] = double(bytes) / 1048576.0;
  state.counters["copy_fsync_s"] = peer / double(state.iterations());
  state.counters["vs_copy_fsync"] = peer > 0 ? ours / peer : 0;  // goal: at most 3
}

BENCHMARK(BM_ServerBackupAgainstCopyAndSync)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
