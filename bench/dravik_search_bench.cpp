// Times the file search with criteria over 10,000 valuation files (each
// loaded and its property and tenants tested) against `grep -rli` over the
// same files in the same run, which reads every byte but parses nothing:
//   BM_SearchWithCriteria  the search worker's walk with a tenant text
//   BM_GrepRl              grep -rli for the same text
// The counter "files_per_second" is comparable between the two; the ratio
// of the two times is what the search costs over a raw byte scan.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

#include "FindThread.h"
#include "ValFiles.h"

extern char** environ;

namespace {

constexpr int kFiles = 10000;

// The tree: 10,000 copies of four valuations of 20 tenants each, 100 to a
// folder; one kind in four has a tenant "J SMITH LTD".
const QString& Tree() {
  static std::unique_ptr<QTemporaryDir> dir;
  static QString root;
  if (dir) return root;
  dir = std::make_unique<QTemporaryDir>();
  root = dir->path() + "/tree/";
  const QString kinds = dir->path() + "/kinds/";
  QDir().mkpath(kinds);
  for (int k = 0; k < 4; ++k) {
    std::vector<valfiles::Fields> tenants;
    for (int t = 0; t < 20; ++t)
      tenants.push_back({{"Name", (k == 0 && t == 7) ? QString("J SMITH LTD") : QString("Tenant %1").arg(t)},
                         {"CurrentRent", "10000"}, {"TotERV", "12000"}, {"Remarks", "ground floor shop"}});
    valfiles::Write(kinds + QString::number(k), {{"Name", QString("Property %1").arg(k)}, {"Region", "North"}},
                    tenants);
  }
  for (int i = 0; i < kFiles; ++i) {
    const QString folder = root + QString("d%1/").arg(i / 100);
    if (i % 100 == 0) QDir().mkpath(folder);
    QFile::copy(kinds + QString::number(i % 4), folder + QString("v%1.val").arg(i));
  }
  return root;
}

void BM_SearchWithCriteria(benchmark::State& state) {
  TFindCriteria criteria;
  criteria.folder = Tree();
  criteria.text = "smith";
  criteria.searchTenant = true;
  int found = 0;
  for (auto _ : state) {
    found = 0;
    TFindThread worker(criteria, Tree(), [&](const QString&) { ++found; });
    worker.Run();
  }
  if (found != kFiles / 4) state.SkipWithError("wrong number of results");
  state.counters["files_per_second"] = benchmark::Counter(kFiles, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_GrepRl(benchmark::State& state) {
  const QByteArray root = QFile::encodeName(Tree());
  for (auto _ : state) {
    char* argv[] = {const_cast<char*>("grep"), const_cast<char*>("-rli"), const_cast<char*>("smith"),
                    const_cast<char*>(root.constData()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "grep", &actions, nullptr, argv, environ) != 0) {
      state.SkipWithError("grep did not start");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  state.counters["files_per_second"] = benchmark::Counter(kFiles, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_SearchWithCriteria)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GrepRl)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
