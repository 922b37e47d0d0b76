// Times the database cash-flow report over 1,000 stored valuations against
// the engine alone loading and calculating the same 1,000 files, in the
// same run:
//   BM_DatabaseCashflow  the window's Calculate: each active revision read
//                        from the database, copied to a private file,
//                        loaded, laid out, calculated (DCF and the exit
//                        valuation) and its lines written to the worksheet
//   BM_EngineAlone       one engine object loading each of the same files
//                        from disk with the same settings and making the
//                        same engine calls (the DCF, each tenant's cash
//                        flow, the DCF lines, the exit valuation), nothing
//                        written anywhere
//   BM_StoredFilesRead   the database's share: each stored file read from
//                        its row, nothing else
//   BM_ReportAgainstEngine  the first two in turn within each iteration; its
//                        counter "ratio" is the goal's figure (wall time);
//                        "cpu_ratio" compares the thread's CPU time of the
//                        two, and report_switches and engine_switches count
//                        the times the thread was put off its core, which is
//                        where a loaded machine stretches the wall time
//   BM_LongCashflowMemory  a long report: 400 properties over 99 years in
//                        monthly periods (22 rows each, 1,188 period
//                        columns: about ten million cells), in a database of
//                        its own, the window shown; peak_mb is the process's
//                        peak resident memory during the run (the peak is
//                        reset just before it; base_mb is the memory in use
//                        then), goal_mb the limit it is held to (500 MB) and
//                        peak_ratio the one over the other (the goal: below
//                        1); report_ms and engine_ms time the run and the
//                        engine alone on the same files within the same
//                        iteration, and ratio the one over the other;
//                        save_ms and save_peak_mb time the sheet's save as
//                        .xlsx and give the process's peak memory during it
// The counter "valuations_per_second" is comparable between them; the
// ratio of the two times is what the database, the files and the sheet add
// (the goal: within 1.5 times the engine alone).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <sys/resource.h>

#include "BenchApplication.h"
#include "ConsCashflow.h"
#include "DBCashflowFrm.h"
#include "DBMainDat.h"
#include "DBPropertyDat.h"
#include "DBValuationDat.h"
#include "Kelvo.h"
#include "FileUtil.h"
#include "XlsxSheet.h"

namespace {

constexpr int kValuations = 1000;
constexpr int kLongValuations = 400;
constexpr int kKinds = 4;
constexpr int kTenants = 10;

// Valuation kind k: kTenants tenants on flat rents, a ten-year DCF from
// 01/2020 in yearly periods, valued at a single yield.
QByteArray ValuationFile(int kind, const QString& folder) {
  TKelvo k;
  k.NewFromTemplate(QString());
  auto set = [](PDataSet* t, std::initializer_list<std::pair<const char*, QString>> fields) {
    for (const auto& [name, value] : fields) TKelvo::SetFieldString(t->FieldByName(name), value);
  };
  PDataSet* p = k.PropertyTable();
  p->First();
  p->Edit();
  set(p, {{"Name", QString("Property %1").arg(kind)}, {"ValuationDate", "01/01/2020"}, {"GrowthMethod", "0"},
          {"SingleGrowthRate", "2"}, {"DCFYears", "10"}, {"DCFPeriod", "12"}, {"CapMethod", "1"},
          {"SingleYield", QString::number(5 + kind)}});
  p->Post();
  PDataSet* c = k.CaptypeTable();
  c->Insert();
  set(c, {{"Name", "Retail"}, {"CurrentRate", "6"}, {"ReversionaryRate", "6.5"}, {"ExcessRate", "7"}});
  c->Post();
  PDataSet* t = k.TenantTable();
  for (int i = 0; i < kTenants; ++i) {
    const QString rent = QString::number(10000 + 1000 * i + 500 * kind);
    t->Insert();
    set(t, {{"Name", QString("Tenant %1").arg(i)}, {"Number", QString::number(i + 1)}, {"CurrentRent", rent},
            {"TotERV", rent}, {"Gearing", "100"}, {"Frequency", "5"}, {"Date1", "01/01/2020"}, {"Amount1", rent},
            {"Date2", "01/01/2025"}, {"Amount2", "erv"}, {"LeaseExpiryDate", "31/12/2045"},
            {"ActionName1", "Retail"}, {"ActionPerc1", "100"}});
    t->Post();
  }
  const QString path = folder + QString("/kind%1.val").arg(kind);
  k.SaveToFile(path);
  QFile f(path);
  f.open(QIODevice::ReadOnly);
  return f.readAll();
}

// The database of `count` properties, each with its valuation stored as
// the active revision, and the same files on disk.
struct Fixture {
  QTemporaryDir dir;
  std::unique_ptr<TMainData> data;
  QStringList files;
  QString temp;
  const int count;

  explicit Fixture(int valuations) : count(valuations) {
    bench::Application("dravik_dbcashflow_bench");
    const QString config = dir.filePath("config") + "/";
    QDir().mkpath(config);
    kelvo::WriteFileAtomically(config + "database.ini", "[Settings]\nMultiUser=0\n");
    temp = dir.filePath("temp") + "/";
    QDir().mkpath(temp);
    TMainData::Settings s;
    s.tempFolder = temp;
    s.iniFileName = config + "database.ini";
    s.configFolder = config;
    s.setUserFolder = [](const QString& f) { return QDir().mkpath(f); };
    data = std::make_unique<TMainData>(s);
    if (!data->Connect()) return;
    data->CreateDatabase();
    if (!data->OpenTables()) return;
    const QString onDisk = dir.filePath("files");
    QDir().mkpath(onDisk);
    QByteArray kinds[kKinds];
    for (int k = 0; k < kKinds; ++k) kinds[k] = ValuationFile(k, dir.path());
    TzrTable& props = data->PropertyData().Table;
    TzrTable& vals = data->ValuationData().Table;
    TzrTable& blobs = data->ValuationData().BlobTable;
    for (int i = 0; i < count; ++i) {
      const QByteArray& bytes = kinds[i % kKinds];
      const QString file = onDisk + QString("/v%1.val").arg(i);
      kelvo::WriteFileAtomically(file, bytes);
      files << file;
      blobs.Append();
      blobs.FieldByName("Data").SetAsBytes(std::string_view(bytes.constData(), size_t(bytes.size())));
      blobs.Post();
      const int64_t dataID = blobs.FieldByName("ID").AsInteger();
      props.Append();
      props.FieldByName("Name").SetAsString(QString("Property %1").arg(i, 4, 10, QChar('0')).toStdString());
      props.FieldByName("Portfolio").SetAsString(i % 2 ? "North" : "South");
      props.FieldByName("ActiveRevision").SetAsInteger(1);
      props.Post();
      vals.Append();
      vals.FieldByName("PropertyID").SetAsInteger(props.FieldByName("ID").AsInteger());
      vals.FieldByName("Revision").SetAsInteger(1);
      vals.FieldByName("ValuationDataID").SetAsInteger(dataID);
      vals.FieldByName("Gross").SetAsFloat(1000000);
      vals.Post();
    }
  }
  bool Ready() const { return data && data->TablesOpen && files.size() == count; }
};

// Each made once, and kept until the application ends.
Fixture& Data() {
  static Fixture& f = bench::KeptUntilEnd(std::make_unique<Fixture>(kValuations));
  return f;
}

Fixture& LongData() {
  static Fixture& f = bench::KeptUntilEnd(std::make_unique<Fixture>(kLongValuations));
  return f;
}

// The fixture, or null with the benchmark skipped when it could not be made.
Fixture* ReadyData(benchmark::State& state, Fixture& (*data)() = Data) {
  Fixture& f = data();
  if (f.Ready()) return &f;
  state.SkipWithError("the database could not be made");
  return nullptr;
}

// The report's window over the fixture's database, from 01/01/2020 for ten
// years, yearly: the date typed as the user would.
std::unique_ptr<TDBCashflowForm> ReportWindow(Fixture& f) {
  auto form = std::make_unique<TDBCashflowForm>(*f.data, nullptr);
  form->findChild<QWidget*>("StartDate")->setProperty("date", QDate(2020, 1, 1));
  return form;
}

void BM_DatabaseCashflow(benchmark::State& state) {
  Fixture* fixture = ReadyData(state);
  if (!fixture) return;
  Fixture& f = *fixture;
  const std::unique_ptr<TDBCashflowForm> form = ReportWindow(f);
  for (auto _ : state) form->ToolsCalculateExecute();
  if (form->Sheet().RowCount() < kValuations * (kTenants + 12)) state.SkipWithError("rows missing from the sheet");
  state.counters["valuations_per_second"] =
      benchmark::Counter(kValuations, benchmark::Counter::kIsIterationInvariantRate);
}

// One pass of the engine alone over every file, `years` from 01/2020 in
// periods of `interval` months: false when a file does not load.
bool EngineRun(const Fixture& f, double& sum, int years = 10, int interval = 12) {
  const int start = 20200101;
  TKelvo k;
  PConsInterface* cons = k.Consolidation();
  cons->SetPeriods(start, years, interval, 0, 0);
  const int first = cons->GetDates()->GetValue(0);
  for (const QString& file : f.files) {
    if (!k.LoadFromFile(file)) return false;
    PDataSet* p = k.PropertyTable();
    p->First();
    p->Edit();
    p->FieldByName("PurchasePrice")->SetAsFloat(0.0);
    p->FieldByName("ExitMethod")->SetAsInteger(0);
    p->FieldByName("SalePrice")->SetAsFloat(0.0);
    p->Post();
    k.CalculateDCFPeriods(start, years, interval, 0, 0);
    sum += k.FinalNetIncome();
    PDataSet* tenants = k.TenantTable();
    for (tenants->First(); !tenants->Eof(); tenants->Next()) {
      PFloats* rents = k.TenantCashflow();
      for (int j = 0; j < rents->GetCount(); ++j) sum += rents->GetValue(j);
      rents->Release();
    }
    PCashflowInterface* dcf = k.DCFCashflow();
    for (int j = 0; j < dcf->GetCount(); ++j) sum += ConsLinesOf(dcf->GetPoint(j))[8];
    k.CalculateAt(first, first + years * 12, false);
    sum += k.Gross();
  }
  return true;
}

void BM_EngineAlone(benchmark::State& state) {
  Fixture* fixture = ReadyData(state);
  if (!fixture) return;
  Fixture& f = *fixture;
  double sum = 0;
  for (auto _ : state)
    if (!EngineRun(f, sum)) return state.SkipWithError("a file did not load");
  benchmark::DoNotOptimize(sum);
  state.counters["valuations_per_second"] =
      benchmark::Counter(kValuations, benchmark::Counter::kIsIterationInvariantRate);
}

// The goal's ratio with both sides timed in turn within each iteration, so a
// machine whose speed drifts between the two benchmarks above does not skew
// it: report_ms and engine_ms per pass, ratio = report_ms / engine_ms.
void BM_ReportAgainstEngine(benchmark::State& state) {
  Fixture* fixture = ReadyData(state);
  if (!fixture) return;
  Fixture& f = *fixture;
  const std::unique_ptr<TDBCashflowForm> form = ReportWindow(f);
  const auto ms = [](std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
  };
  // The thread's CPU time in ms and its involuntary context switches.
  const auto cpu = [] {
    rusage u{};
    ::getrusage(RUSAGE_THREAD, &u);
    const auto msOf = [](const timeval& t) { return double(t.tv_sec) * 1000 + double(t.tv_usec) / 1000; };
    return std::pair<double, long>(msOf(u.ru_utime) + msOf(u.ru_stime), u.ru_nivcsw);
  };
  double sum = 0, report = 0, engine = 0, reportCpu = 0, engineCpu = 0;
  long reportSwitches = 0, engineSwitches = 0;
  for (auto _ : state) {
    auto at = std::chrono::steady_clock::now();
    auto used = cpu();
    form->ToolsCalculateExecute();
    report += ms(at);
    auto now = cpu();
    reportCpu += now.first - used.first;
    reportSwitches += now.second - used.second;
    at = std::chrono::steady_clock::now();
    used = now;
    if (!EngineRun(f, sum)) return state.SkipWithError("a file did not load");
    engine += ms(at);
    now = cpu();
    engineCpu += now.first - used.first;
    engineSwitches += now.second - used.second;
  }
  benchmark::DoNotOptimize(sum);
  const double n = double(state.iterations());
  state.counters["report_ms"] = report / n;
  state.counters["engine_ms"] = engine / n;
  state.counters["ratio"] = engine > 0 ? report / engine : 0;
  state.counters["cpu_ratio"] = engineCpu > 0 ? reportCpu / engineCpu : 0;
  state.counters["report_switches"] = double(reportSwitches) / n;
  state.counters["engine_switches"] = double(engineSwitches) / n;
}

// The database's share: each stored file read from its row, nothing else.
void BM_StoredFilesRead(benchmark::State& state) {
  Fixture* fixture = ReadyData(state);
  if (!fixture) return;
  Fixture& f = *fixture;
  TzrTable& blobs = f.data->ValuationData().BlobTable;
  size_t bytes = 0;
  for (auto _ : state) {
    for (int id = 1; id <= kValuations; ++id) {
      if (!blobs.Locate("ID", {TzrVariant(int64_t{id})}, 0)) {
        state.SkipWithError("a stored file is missing");
        return;
      }
      bytes += f.data->ValuationData().BlobTableData().AsBytes().size();
    }
  }
  benchmark::DoNotOptimize(bytes);
  state.counters["valuations_per_second"] =
      benchmark::Counter(kValuations, benchmark::Counter::kIsIterationInvariantRate);
}

// The process's peak resident memory in bytes since the last ResetPeak
// (VmHWM); 0 when it cannot be read.
double PeakResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) * 1024;  // "VmHWM:  123 kB"
  return 0;
}

// Starts the peak afresh from the memory in use now; false when the system
// does not allow it (the peak then counts from the process's start).
bool ResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return bool(clear);
}

// The long report's memory and time. The window is made before the peak is
// reset, so peak_mb holds what the run adds on top of the program, the
// database and the window, as a user sees it after opening the window.
void BM_LongCashflowMemory(benchmark::State& state) {
  constexpr double kGoalBytes = 500.0 * 1024 * 1024;
  constexpr int kYears = 99, kMonthly = 1;
  Fixture* fixture = ReadyData(state, LongData);
  if (!fixture) return;
  Fixture& f = *fixture;
  const auto ms = [](std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
  };
  double base = 0, peak = 0, report = 0, engine = 0, sum = 0, save = 0, savePeak = 0;
  bool peakReset = true;
  for (auto _ : state) {
    // A new window each time: each run is measured as the first in its window.
    std::unique_ptr<TDBCashflowForm> form = ReportWindow(f);
    form->findChild<QWidget*>("Term")->setProperty("value", kYears);
    form->findChild<QWidget*>("Interval")->setProperty("value", kMonthly);
    form->show();
    QApplication::processEvents();
    peakReset = ResetPeak() && peakReset;
    base = std::max(base, PeakResidentBytes());
    auto at = std::chrono::steady_clock::now();
    form->ToolsCalculateExecute();
    QApplication::processEvents();  // the sheet drawn
    report += ms(at);
    peak = std::max(peak, PeakResidentBytes());
    if (form->Sheet().RowCount() < kLongValuations * (kTenants + 12) || form->Sheet().ColumnCount() < kYears * 12)
      return state.SkipWithError("rows or periods missing from the sheet");
    // The long sheet saved as the user saves it.
    const QString file = f.temp + "long.xlsx";
    ResetPeak();
    at = std::chrono::steady_clock::now();
    if (!SaveSheetAsXlsx(form->Sheet(), file)) return state.SkipWithError("the sheet could not be saved");
    save += ms(at);
    savePeak = std::max(savePeak, PeakResidentBytes());
    QFile::remove(file);
    form.reset();
    at = std::chrono::steady_clock::now();
    if (!EngineRun(f, sum, kYears, kMonthly)) return state.SkipWithError("a file did not load");
    engine += ms(at);
  }
  benchmark::DoNotOptimize(sum);
  if (!peakReset) state.SetLabel("peak counted from the process start");
  const double n = double(state.iterations());
  state.counters["base_mb"] = base / (1024 * 1024);
  state.counters["peak_mb"] = peak / (1024 * 1024);
  state.counters["goal_mb"] = kGoalBytes / (1024 * 1024);
  state.counters["peak_ratio"] = peak / kGoalBytes;
  state.counters["report_ms"] = report / n;
  state.counters["engine_ms"] = engine / n;
  state.counters["ratio"] = engine > 0 ? report / engine : 0;
  state.counters["save_ms"] = save / n;
  state.counters["save_peak_mb"] = savePeak / (1024 * 1024);
}

}  // namespace

BENCHMARK(BM_DatabaseCashflow)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EngineAlone)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StoredFilesRead)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReportAgainstEngine)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LongCashflowMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

KELVO_BENCH_MAIN()
