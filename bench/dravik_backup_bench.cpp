// Backup and restore of a database of about 200 MB through the backup
// dialog's operations, each beside its peer in the same run and on the same
// disk:
//   BM_Backup   the dialog's backup of the open database into a new folder
//               (copy, manifest, move in), against "copy + fsync": the same
//               database folder copied file by file (cp -r), every file and
//               the folder then synced
//   BM_Restore  the dialog's restore of that backup into an empty database
//               (manifest check, copy, indexes rebuilt), against "copy +
//               fsync" of the backup folder
// Counters: "vs_copy_fsync" (goal: at most 3) and "vs_copy" (the copy
// without its syncs, for comparison with older figures).
//
// The data: 4,000 properties, each with one revision whose stored file is a
// 50 KB BLOB, in the program's own schema. Files go to $KELVO_BENCH_DIR,
// else the system's temporary folder.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <memory>

#include "BenchApplication.h"
#include "BenchDatabase.h"
#include "BenchPrompter.h"
#include "DBBackupFolder.h"
#include "DBBackupFrm.h"
#include "DBMainDat.h"
#include "DBPropertyDat.h"
#include "DBValuationDat.h"
#include "FileUtil.h"
#include "Prompter.h"

namespace {

namespace fs = std::filesystem;

constexpr int kProperties = 4000;
constexpr int kFileBytes = 50 * 1024;

using bench::Seconds;
using bench::SettingsIn;
using bench::SilentPrompter;

void SyncPath(const std::string& path, bool folder) {
  const int fd = open(path.c_str(), (folder ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return;
  (void)fsync(fd);
  close(fd);
}

// The peer: "cp -r" of the folder, then every file and the folder synced.
// Answers the seconds of the copy alone in *copyOnly.
double CopyAndSync(const QString& from, const QString& to, double* copyOnly) {
  std::error_code ignored;
  fs::remove_all(to.toStdString(), ignored);
  const auto start = std::chrono::steady_clock::now();
  fs::copy(from.toStdString(), to.toStdString(), fs::copy_options::recursive);
  *copyOnly = Seconds(start);
  for (const auto& f : fs::directory_iterator(to.toStdString())) SyncPath(f.path().string(), false);
  SyncPath(to.toStdString(), true);
  return Seconds(start);
}

int64_t FolderBytes(const QString& folder) {
  int64_t bytes = 0;
  for (const auto& f : fs::directory_iterator(folder.toStdString()))
    if (f.is_regular_file()) bytes += static_cast<int64_t>(f.file_size());
  return bytes;
}

struct Fixture {
  std::unique_ptr<QTemporaryDir> dir;
  SilentPrompter prompt;
  std::unique_ptr<TMainData> source;  // the database backed up
  std::unique_ptr<TMainData> empty;   // the database restored into
  QString sourceFolder, backup, copy;

  Fixture() {
    bench::Application("dravik_backup_bench");
    SetPrompter(&prompt);
    const char* base = std::getenv("KELVO_BENCH_DIR");
    dir = std::make_unique<QTemporaryDir>(base && *base ? QString::fromLocal8Bit(base) + "/dravik_backup_bench-XXXXXX"
                                                        : QDir::tempPath() + "/dravik_backup_bench-XXXXXX");
    const QString root = dir->path() + "/";
    sourceFolder = root + "a/data";
    backup = root + "backup";
    copy = root + "copy";
    source = std::make_unique<TMainData>(SettingsIn(root + "a/"));
    empty = std::make_unique<TMainData>(SettingsIn(root + "b/"));
    if (!source->Connect() || !empty->Connect()) return;
    source->Admin = empty->Admin = true;
    source->CreateDatabase();
    if (!source->OpenTables()) return;
    TzrTable& props = source->PropertyData().Table;
    TzrTable& vals = source->ValuationData().Table;
    TzrTable& blobs = source->ValuationData().BlobTable;
    std::string file(kFileBytes, '\0');
    for (int i = 0; i < kProperties; ++i) {
      for (size_t j = 0; j < file.size(); ++j) file[j] = char((i * 131 + j * 7 + (j >> 9)) & 0xff);
      blobs.Append();
      blobs.FieldByName("Data").SetAsBytes(file);
      blobs.Post();
      props.Append();
      props.FieldByName("Name").SetAsString("Property " + std::to_string(i));
      props.FieldByName("Portfolio").SetAsString(i % 2 ? "North" : "South");
      props.FieldByName("ActiveRevision").SetAsInteger(1);
      props.Post();
      vals.Append();
      vals.FieldByName("PropertyID").SetAsInteger(props.FieldByName("ID").AsInteger());
      vals.FieldByName("Revision").SetAsInteger(1);
      vals.FieldByName("ValuationDataID").SetAsInteger(blobs.FieldByName("ID").AsInteger());
      vals.FieldByName("Gross").SetAsFloat(1000000 + i);
      vals.Post();
    }
    source->Session().CloseInactiveTables();
  }
  bool Ready() const { return source && source->TablesOpen && empty->DatabaseOpen; }
};

// Made once, and kept until the application ends.
Fixture& Data() {
  static Fixture& f = bench::KeptUntilEnd(std::make_unique<Fixture>());
  return f;
}

void BM_Backup(benchmark::State& state) {
  Fixture& f = Data();
  if (!f.Ready()) {
    state.SkipWithError("the database could not be made");
    return;
  }
  TDBBackupForm form(*f.source);
  double ours = 0, peer = 0, peerCopy = 0;
  for (auto _ : state) {
    state.PauseTiming();  // the time column is ours alone
    std::error_code ignored;
    fs::remove_all(f.backup.toStdString(), ignored);
    double copyOnly = 0;
    peer += CopyAndSync(f.sourceFolder, f.copy, &copyOnly);
    peerCopy += copyOnly;
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    const bool done = form.DoBackup(f.backup);
    ours += Seconds(start);
    if (!done) {
      state.SkipWithError(("backup failed: " + f.prompt.last).toStdString().c_str());
      return;
    }
  }
  state.SetBytesProcessed(FolderBytes(f.sourceFolder) * state.iterations());
  state.counters["MB"] = double(FolderBytes(f.sourceFolder)) / 1e6;
  state.counters["copy_fsync_s"] = peer / double(state.iterations());
  state.counters["vs_copy_fsync"] = ours / peer;  // goal: at most 3
  state.counters["vs_copy"] = ours / peerCopy;
}

void BM_Restore(benchmark::State& state) {
  Fixture& f = Data();
  if (!f.Ready()) {
    state.SkipWithError("the database could not be made");
    return;
  }
  if (!QFileInfo::exists(f.backup + "/" + backupfolder::kManifestName)) {
    TDBBackupForm form(*f.source);
    if (!form.DoBackup(f.backup)) {
      state.SkipWithError("backup failed");
      return;
    }
  }
  TDBBackupForm form(*f.empty);
  double ours = 0, peer = 0, peerCopy = 0;
  for (auto _ : state) {
    state.PauseTiming();  // the time column is ours alone
    backupfolder::DropAllTables(f.empty->Database());
    double copyOnly = 0;
    peer += CopyAndSync(f.backup, f.copy, &copyOnly);
    peerCopy += copyOnly;
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    const bool done = form.DoRestore(f.backup);
    ours += Seconds(start);
    if (!done) {
      state.SkipWithError(("restore failed: " + f.prompt.last).toStdString().c_str());
      return;
    }
  }
  state.SetBytesProcessed(FolderBytes(f.backup) * state.iterations());
  state.counters["copy_fsync_s"] = peer / double(state.iterations());
  state.counters["vs_copy_fsync"] = ours / peer;  // goal: at most 3
  state.counters["vs_copy"] = ours / peerCopy;
}

BENCHMARK(BM_Backup)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Restore)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

KELVO_BENCH_MAIN()
