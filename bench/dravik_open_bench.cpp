// Opening valuations of 1,000, 20,000 and 100,000 tenants: the engine alone
// (the file read into an engine object) beside the program (the same file
// opened into a document window, offscreen, with its tree of records).
//
// Each open runs in a child process of its own, so the peak memory it
// reports is that open's alone: the growth of the child's peak resident size
// across the open. Counters:
//   us_per_tenant        time of the open per tenant (the iteration time is the open alone)
//   peak_kb_per_tenant   peak memory growth per tenant
//   held_kb_per_tenant   resident memory still held once the open is done, per tenant
//   memory_vs_engine     (program only) its peak growth over the engine's in the same iteration
// Goals: the time per tenant stays flat from 1,000 to 100,000 tenants (the
// open is linear in the tenants), and memory_vs_engine stays within 2.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "BenchChild.h"
#include "Kelvo.h"
#include "KelvoDLL.h"
#include "MainFrm.h"
#include "ProjFrm.h"

namespace fs = std::filesystem;

namespace {

// Writes a valuation of `tenants` tenants with names, rents and a few rent
// steps to `path`.
bool WriteValuation(const std::string& path, int tenants) {
  PKelvoTessivarInterface* engine = NewKelvo();
  engine->NewValuation("");
  PDataSet* t = engine->GetTable("Tenant");
  for (int i = 0; i < tenants; ++i) {
    t->Insert();
    t->FieldByName("Name")->SetAsString(("Tenant " + std::to_string(i)).c_str());
    t->FieldByName("Number")->SetAsString(std::to_string(i).c_str());
    t->FieldByName("CurrentRent")->SetAsFloat(10000.0 + i);
    t->FieldByName("LeaseExpiryDate")->SetAsInteger(20300101 + i % 12 * 100);
    for (int s = 0; s < 4; ++s) t->IndexedFieldByName("Amount", s)->SetAsString("current*1.05");
    t->Post();
  }
  const bool saved = engine->SaveFile(path.c_str());
  engine->Release();
  return saved;
}

// The valuation of `tenants` tenants, written once per size for the whole
// run, by a child process: this process stays small, so the children that
// measure start from a small heap of their own.
std::string ValuationOf(int tenants) {
  static std::map<int, std::string> made;
  auto it = made.find(tenants);
  if (it != made.end()) return it->second;
  const std::string path = (fs::temp_directory_path() / ("kelvo_open_bench_" + std::to_string(::getpid()) + "_" +
                                                         std::to_string(tenants) + ".val"))
                               .string();
  const pid_t pid = ::fork();
  if (pid < 0) return std::string();
  if (pid == 0) ::_exit(WriteValuation(path, tenants) ? 0 : 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::string();
  if (made.empty()) {
    std::atexit([] {
      for (const auto& entry : made) fs::remove(entry.second);
    });
  }
  return made[tenants] = path;
}

struct Measured {
  double seconds = -1;   // of the open
  double peakKb = -1;    // growth of the peak resident size across the open
  double heldKb = -1;    // growth of the resident size across the open
};

long ResidentKb() {
  long pages = 0, resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// Runs `prepare` and then `open` in a child process; what the open took.
Measured InChild(const std::function<void()>& prepare, const std::function<bool()>& open) {
  return bench::InChild<Measured>([&] {
    prepare();
    const long before = bench::PeakKb(), residentBefore = ResidentKb();
    const auto start = std::chrono::steady_clock::now();
    const bool ok = open();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return Measured{ok ? seconds : -1, static_cast<double>(bench::PeakKb() - before),
                    static_cast<double>(ResidentKb() - residentBefore)};
  });
}

Measured EngineOpen(const std::string& path) {
  std::unique_ptr<TKelvo> kelvo;
  return InChild([&] { kelvo = std::make_unique<TKelvo>(); },
                 [&] { return kelvo->LoadFromFile(QString::fromStdString(path)); });
}

Measured ProgramOpen(const std::string& path) {
  static int argc = 1;
  static char name[] = "dravik_open_bench";
  static char* argv[] = {name, nullptr};
  std::unique_ptr<QApplication> app;
  std::unique_ptr<TMainForm> main;
  return InChild(
      [&] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        app = std::make_unique<QApplication>(argc, argv);
        main = std::make_unique<TMainForm>();
        main->resize(1100, 720);
        main->show();
        QApplication::processEvents();
      },
      [&] {
        const QString file = QString::fromStdString(path);
        main->OpenFile(file);
        QApplication::processEvents();  // the window and its tree shown
        return main->FindProjectForm(file) != nullptr;
      });
}

void Report(benchmark::State& state, int tenants, const Measured& m) {
  state.SetIterationTime(m.seconds);
  state.counters["us_per_tenant"] = benchmark::Counter(m.seconds * 1e6 / tenants, benchmark::Counter::kAvgIterations);
  state.counters["peak_kb_per_tenant"] = benchmark::Counter(m.peakKb / tenants, benchmark::Counter::kAvgIterations);
  state.counters["held_kb_per_tenant"] = benchmark::Counter(m.heldKb / tenants, benchmark::Counter::kAvgIterations);
}

void BM_EngineOpen(benchmark::State& state) {
  const int tenants = static_cast<int>(state.range(0));
  const std::string path = ValuationOf(tenants);
  for (auto _ : state) {
    const Measured m = EngineOpen(path);
    if (m.seconds < 0) {
      state.SkipWithError("the engine could not open the valuation");
      return;
    }
    Report(state, tenants, m);
  }
}

void BM_ProgramOpen(benchmark::State& state) {
  const int tenants = static_cast<int>(state.range(0));
  const std::string path = ValuationOf(tenants);
  for (auto _ : state) {
    const Measured engine = EngineOpen(path);
    const Measured program = ProgramOpen(path);
    if (engine.seconds < 0 || program.seconds < 0) {
      state.SkipWithError("the valuation could not be opened");
      return;
    }
    Report(state, tenants, program);
    state.counters["memory_vs_engine"] =
        benchmark::Counter(program.peakKb / std::max(1.0, engine.peakKb), benchmark::Counter::kAvgIterations);
  }
}

}  // namespace

BENCHMARK(BM_EngineOpen)->Arg(1000)->Arg(20000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ProgramOpen)->Arg(1000)->Arg(20000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
