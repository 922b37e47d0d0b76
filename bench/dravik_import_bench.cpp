// The import of the older portfolio database (Database Admin > Import)
// through its dialog, over an export of 100,000 properties, 100,000
// valuation rows (every other property with two revisions; the rows share
// 100 valuation files, each a copy of data/example.val) and 1,000 users with
// passwords in 3 groups, into a new embedded database.
//
// Goal: the whole import within 10 minutes on 4 cores. The process keeps to
// 4 of the cores it may use (all of them when it may use fewer), so the
// password hashing pool has those 4; the counter "vs_limit" is the import's
// time divided by the limit of 600 s (goal: at most 1). Counters "p4_s" to
// "p10_s" give each phase's seconds (from its first row stored to the next
// phase's first), "cores" the cores used.
//
// KELVO_IMPORT_BENCH_ROWS (a number) sets the properties and valuation rows
// for a quicker look; the goal holds for the default only. Files go to
// $KELVO_BENCH_DIR, else the system's temporary folder.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <map>
#include <memory>

#include "DBFolderEdit.h"
#include "DBImportFrm.h"
#include "DBMainDat.h"
#include "DBUserDat.h"
#include "BenchDatabase.h"
#include "BenchPrompter.h"
#include "FileUtil.h"
#include "Prompter.h"

namespace {

constexpr int kDefaultRows = 100000;
constexpr int kUsers = 1000;
constexpr int kFiles = 100;
constexpr int kCores = 4;
constexpr double kLimitSeconds = 600;

using bench::Seconds;
using bench::SettingsIn;
using bench::SilentPrompter;

// Keeps the process to the first `cores` CPUs it may use; answers how many
// it has then.
int KeepToCores(int cores) {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return QThread::idealThreadCount();
  cpu_set_t kept;
  CPU_ZERO(&kept);
  int n = 0;
  for (int c = 0; c < CPU_SETSIZE && n < cores; ++c)
    if (CPU_ISSET(c, &allowed)) {
      CPU_SET(c, &kept);
      ++n;
    }
  if (sched_setaffinity(0, sizeof kept, &kept) != 0) return CPU_COUNT(&allowed);
  return n;
}

int Rows() {
  const int rows = qEnvironmentVariableIntValue("KELVO_IMPORT_BENCH_ROWS");
  return rows > 0 ? rows : kDefaultRows;
}

QByteArray Line(const std::map<int, QByteArray>& fields, int width) {
  QList<QByteArray> cells(width);
  for (const auto& [pos, value] : fields) cells[pos] = value;
  return cells.join('|') + "\r\n";
}

// The export: property i (1 to rows) named "Property i", its classes from
// short lists; valuation row j of property 2(j mod rows/2) + 1, revision
// j div (rows/2), naming file j mod 100.
bool WriteExport(const QString& folder, int rows) {
  QDir().mkpath(folder);
  const auto write = [&folder](const char* name, const QByteArray& bytes) {
    return kelvo::WriteFileAtomically(QDir(folder).filePath(name), bytes);
  };
  QByteArray properties, valuations, users;
  static const char* const kPortfolios[] = {"North", "South", "East", "West", "Central"};
  static const char* const kSectors[] = {"Retail", "Office", "Industrial", "Leisure"};
  for (int i = 1; i <= rows; ++i)
    properties += Line({{0, QByteArray::number(i)},
                        {2, "Property " + QByteArray::number(i)},
                        {3, "P-" + QByteArray::number(i)},
                        {4, "0"},
                        {5, QByteArray::number(i % 300) + " High Street"},
                        {7, "Town " + QByteArray::number(i % 50)},
                        {9, "AB1 2CD"},
                        {11, kPortfolios[i % 5]},
                        {12, kSectors[i % 4]},
                        {13, "Region " + QByteArray::number(i % 12)},
                        {15, "Fund " + QByteArray::number(i % 7)}},
                       20);
  const int half = std::max(1, rows / 2);
  for (int j = 0; j < rows; ++j)
    valuations += Line({{0, "v" + QByteArray::number(j % kFiles) + ".val"},
                        {1, QByteArray::number(2 * (j % half) + 1)},
                        {2, QByteArray::number(j / half)},
                        {4, "1583067600"},
                        {6, QByteArray::number(j % 3)},
                        {7, "ANN"},
                        {43, "20240331"},
                        {46, "2795796.008"},
                        {47, "2500000"},
                        {54, "285483.24"},
                        {55, "9.12"}},
                       60);
  for (int u = 0; u < kUsers; ++u)
    users += "user" + QByteArray::number(u) + "|" + (u % 3 == 0 ? "Valuers" : u % 3 == 1 ? "Managers" : "Read Only") +
             "|User " + QByteArray::number(u) + "|pass" + QByteArray::number(u) + "\r\n";
  QFile example(QStringLiteral(KELVO_SOURCE_DIR "/data/example.val"));
  if (!example.open(QIODevice::ReadOnly)) return false;
  const QByteArray file = example.readAll();
  bool ok = write("tavk1.zd0", "RDM") && write("property.txt", properties) && write("valuatio.txt", valuations) &&
            write("rights_r.txt", "Valuers|2|||2\r\nManagers|1|||1\r\nRead Only|2|||2\r\n") &&
            write("user_rec.txt", users);
  for (int f = 0; f < kFiles && ok; ++f) ok = write(("v" + std::to_string(f) + ".val").c_str(), file);
  return ok;
}

void BM_ImportOlderDatabase(benchmark::State& state) {
  static int argc = 1;
  static char name[] = "dravik_import_bench";
  static char* argv[] = {name, nullptr};
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const int cores = KeepToCores(kCores);
  QApplication app(argc, argv);
  SilentPrompter prompt;
  SetPrompter(&prompt);
  const char* base = std::getenv("KELVO_BENCH_DIR");
  QTemporaryDir dir(base && *base ? QString::fromLocal8Bit(base) + "/dravik_import_bench-XXXXXX"
                                  : QDir::tempPath() + "/dravik_import_bench-XXXXXX");
  const int rows = Rows();
  const QString exportFolder = dir.filePath("export");
  if (!WriteExport(exportFolder, rows)) {
    state.SkipWithError("the export could not be written");
    SetPrompter(nullptr);
    return;
  }
  double total = 0;
  std::map<int, double> phaseSeconds;
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TMainData data(SettingsIn(dir.filePath("config" + QString::number(run++)) + "/"));
    if (!data.Connect()) {
      state.SkipWithError("the database could not be opened");
      break;
    }
    data.Admin = true;
    data.UserName = "ADMIN";
    data.LoginPasswordHash = data.UserData().Hasher("old");
    TDBImportForm form(data, dir.filePath("work"));
    form.show();
    form.Path->Edit->setText(exportFolder);
    std::map<int, std::chrono::steady_clock::time_point> firstRow;
    form.TEST_RowStored = [&firstRow](int phase, int) {
      if (!firstRow.count(phase)) firstRow[phase] = std::chrono::steady_clock::now();
    };
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    form.cmdImport->click();
    const double seconds = Seconds(start);
    const auto end = std::chrono::steady_clock::now();
    total += seconds;
    if (form.Phase->text() != QLatin1String("Completed")) {
      const std::string why = ("the import did not complete: " + form.Phase->text() + " " + prompt.last).toStdString();
      state.SkipWithError(why.c_str());
      break;
    }
    for (auto it = firstRow.begin(); it != firstRow.end(); ++it) {
      const auto next = std::next(it);
      phaseSeconds[it->first] +=
          std::chrono::duration<double>((next == firstRow.end() ? end : next->second) - it->second).count();
    }
    state.PauseTiming();
    data.Disconnect();
    state.ResumeTiming();
  }
  SetPrompter(nullptr);
  if (state.iterations() == 0) return;
  const double n = double(state.iterations());
  state.counters["rows"] = rows;
  state.counters["users"] = kUsers;
  state.counters["cores"] = cores;
  state.counters["seconds"] = total / n;
  state.counters["vs_limit"] = total / n / kLimitSeconds;  // goal: at most 1
  for (const auto& [phase, s] : phaseSeconds) state.counters["p" + std::to_string(phase) + "_s"] = s / n;
}

BENCHMARK(BM_ImportOlderDatabase)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
