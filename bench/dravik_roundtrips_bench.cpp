// Database mode over a slow network: the login, File > Open's property
// list, opening a revision from it and a Save as a new revision, each run as
// the user runs it (the program's start routine, main window, property
// browser and document window, offscreen) against a real zandrel-server on
// 127.0.0.1 (TLS, the account ADMIN added with its user command), through
// the test relay holding each piece back `delay_ms` each way (0: passed on
// at once). The database holds data/example.val as one property of four
// revisions.
//   BM_Login         the start routine: connect, log in at the server, open
//                    the database and its tables, the user's rights
//   BM_OpenList      File > Open until the browser shows its lists
//   BM_OpenRevision  the browser's Open until the revision's window shows
//   BM_Save          File > Save, a new revision, until the window shows it
// Counters of each (per iteration): "requests", the requests that waited
// for an answer (each a round trip over the network); "seconds", the
// action's time (also the benchmark's manual time); and with a delay
// "vs_goal", the seconds over the action's limit, 2 s (the login's 1.5 s,
// so that it holds on a busy machine); goal: at most 1 at 50 ms each way.
// Files go to $KELVO_BENCH_DIR, else the system's temporary folder.
// The program is torn down after the last benchmark, while its application
// exists (not among the process's static objects, which Qt's own may
// precede): the run ends with status 0.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>

#include "BenchPrompter.h"
#include "CommandLine.h"
#include "CrashReporter.h"
#include "DBDialogFrm.h"
#include "DBLoginFrm.h"
#include "DBMainDat.h"
#include "DBSaveDialogFrm.h"
#include "DBServerProgram.h"
#include "FileUtil.h"
#include "Kelvo.h"
#include "MainFrm.h"
#include "ProjFrm.h"
#include "Services.h"
#include "StartupDat.h"
#include "zrTestRelay.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRevisions = 4;
constexpr double kLimitSeconds = 2;
constexpr double kLoginLimitSeconds = 1.5;

uint64_t Exchanges() { return TzrBasePooledTransport::ExchangesMade(); }

// The program in database mode over the relay, logged in as ADMIN, made
// once for the whole run (at its first Get) and torn down by End.
class Program {
 public:
  static Program& Get() {
    if (!Instance()) Instance().reset(new Program);
    return *Instance();
  }
  // The windows, the program's globals, the server and the application go,
  // in that order; nothing when the program was never made.
  static void End() { Instance().reset(); }
  ~Program() {
    m_main.reset();
    MainForm = nullptr;
    DBDialogForm = nullptr;
    m_browser.reset();
    MainData = nullptr;
    m_data.reset();
    StartupData = nullptr;
    m_startup.reset();
    m_relay.reset();
    SetPrompter(nullptr);
  }
  const QString& Error() const { return m_error; }
  TzrTestRelay& Relay() { return *m_relay; }
  TMainForm& Main() { return *m_main; }
  bench::SilentPrompter& Prompt() { return m_prompt; }

  // What the browser does once File > Open has shown it: its result.
  std::function<int(TDBDialogForm&)> onBrowser;

  // The start routine, logging in as ADMIN; true when the tables are open.
  bool Start() {
    return StartupData->Start(*m_main, TCommandLine({})) && MainData->TablesOpen && MainData->UserName == "ADMIN";
  }
  void Disconnect() { MainData->Disconnect(); }
  // Closes the document windows (changes dropped): database mode opens one
  // valuation at a time.
  void CloseWindows() {
    for (TProjectForm* f : m_main->ProjectForms()) {
      f->SetModified(false);
      f->close();
    }
    QApplication::processEvents();
  }
  // A revision's window open, through File > Open.
  TProjectForm* OpenWindow() {
    if (TProjectForm* f = m_main->GetActiveProjectForm()) return f;
    onBrowser = [](TDBDialogForm&) { return int(QDialog::Accepted); };
    m_main->Action("DBFileOpen")->trigger();
    onBrowser = nullptr;
    QApplication::processEvents();
    return m_main->GetActiveProjectForm();
  }

 private:
  Program() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "dravik_roundtrips_bench";
    static char* argv[] = {name, nullptr};
    m_app = std::make_unique<TKelvoApplication>(argc, argv);
    m_prompt.exec = [this](QDialog& d) { return Answer(d); };
    SetPrompter(&m_prompt);
    const char* base = std::getenv("KELVO_BENCH_DIR");
    m_dir = std::make_unique<QTemporaryDir>((base && *base ? QString::fromLocal8Bit(base) : QDir::tempPath()) +
                                            "/dravik_roundtrips_bench-XXXXXX");
    if (!m_dir->isValid()) {
      m_error = "no temporary folder";
      return;
    }
    const std::string config = dbtest::WriteServerConfig(*m_dir);
    if (dbtest::RunTool(config, "user add ADMIN", "root\n") != 0 || !m_server.Start(config)) {
      m_error = "zandrel-server does not start";
      return;
    }
    m_relay = std::make_unique<TzrTestRelay>(m_server.port);
    if (!m_relay->Listening()) {
      m_error = "the relay does not listen";
      return;
    }
    TStartupEnvironment env;
    env.programPath = m_dir->filePath("bin/dravik");
    env.folders.home = m_dir->filePath("home");
    env.folders.tempPath = m_dir->filePath("tmp");
    env.folders.documents = m_dir->filePath("home/Documents");
    env.detectNetwork = false;
    env.showSplash = false;
    for (const char* f : {"bin", "home/Documents", "tmp"}) kelvo::ForceDirectories(m_dir->filePath(f));
    m_startup = std::make_unique<TStartupData>(env);
    StartupData = m_startup.get();
    if (!kelvo::WriteFileAtomically(m_startup->Options->DataDir + "database.ini",
                                    ("[Settings]\nMultiUser=1\nServerName=127.0.0.1\nPort=" +
                                     QString::number(m_relay->Port()) +
                                     "\nServerFingerprint=" + m_server.fingerprint + "\n")
                                        .toUtf8())) {
      m_error = "database.ini cannot be written";
      return;
    }
    m_data = std::make_unique<TMainData>(MainDataSettings(*m_startup));
    MainData = m_data.get();
    m_browser = std::make_unique<TDBDialogForm>(*MainData);
    DBDialogForm = m_browser.get();
    m_main = std::make_unique<TMainForm>();
    MainForm = m_main.get();
    m_main->resize(1000, 700);
    // The first start makes the database; the property is stored over it.
    if (!Start()) {
      m_error = "the first login failed: " + m_prompt.last;
      return;
    }
    if (!StoreExample()) m_error = "data/example.val is not stored: " + m_prompt.last;
  }
  static std::unique_ptr<Program>& Instance() {
    static std::unique_ptr<Program> program;
    return program;
  }

  // data/example.val as the property "Example" with revisions 0 to 3, the
  // last one active.
  bool StoreExample() {
    TKelvo kelvo;
    if (!kelvo.LoadFromFile(QStringLiteral(KELVO_SOURCE_DIR "/data/example.val"))) return false;
    int propertyID = 0, valuationID = 0;
    if (!MainData->SaveAsNewProperty(QStringLiteral("Example"), QStringLiteral("E1"), true, kelvo, 3, &valuationID,
                                     &propertyID))
      return false;
    for (int r = 1; r < kRevisions; ++r)
      if (!MainData->SaveNewRevision(propertyID, &valuationID, kelvo, true, 3)) return false;
    return true;
  }

  // The dialogs the actions show: the login (ADMIN), the browser
  // (onBrowser), the save (a new revision); the welcome dialog is closed.
  int Answer(QDialog& d) {
    if (auto* login = dynamic_cast<TDBLoginForm*>(&d)) {
      login->User->setEditText(QStringLiteral("ADMIN"));
      login->Password->setText(QStringLiteral("root"));
      login->btnLogin->click();
      return d.result();
    }
    if (auto* browser = dynamic_cast<TDBDialogForm*>(&d)) {
      // Shown and painted, as the user sees it.
      browser->show();
      QApplication::processEvents();
      const int result = onBrowser ? onBrowser(*browser) : int(QDialog::Rejected);
      browser->hide();
      return result;
    }
    if (auto* save = dynamic_cast<TDBSaveDialogForm*>(&d)) {
      save->btnNew->setChecked(true);
      save->btnOK->click();
      return d.result();
    }
    return 0;
  }

  std::unique_ptr<TKelvoApplication> m_app;
  bench::SilentPrompter m_prompt;
  std::unique_ptr<QTemporaryDir> m_dir;
  dbtest::ServerProcess m_server;
  std::unique_ptr<TzrTestRelay> m_relay;
  std::unique_ptr<TStartupData> m_startup;
  std::unique_ptr<TMainData> m_data;
  std::unique_ptr<TDBDialogForm> m_browser;
  std::unique_ptr<TMainForm> m_main;
  QString m_error;
};

// One action's totals over the iterations.
struct Totals {
  double limit = kLimitSeconds;  // of the action, in seconds
  double seconds = 0;
  uint64_t requests = 0;

  void Add(benchmark::State& state, double s, uint64_t r) {
    state.SetIterationTime(s);
    seconds += s;
    requests += r;
  }
  void Report(benchmark::State& state) const {
    const double n = double(state.iterations());
    state.counters["requests"] = double(requests) / n;
    state.counters["seconds"] = seconds / n;
    if (state.range(0) > 0) state.counters["vs_goal"] = seconds / n / limit;
  }
};

// The program, the relay set to the benchmark's delay; null (the benchmark
// skipped) when it is not ready.
Program* Ready(benchmark::State& state) {
  Program& p = Program::Get();
  if (!p.Error().isEmpty()) {
    state.SkipWithError(p.Error().toStdString().c_str());
    return nullptr;
  }
  if (state.range(0) > 0)
    p.Relay().Delay(uint32_t(state.range(0)));
  else
    p.Relay().Pass();
  return &p;
}

void Fail(benchmark::State& state, Program& p, const char* what) {
  state.SkipWithError((what + (": " + p.Prompt().last)).toStdString().c_str());
}

void BM_Login(benchmark::State& state) {
  Program* p = Ready(state);
  if (!p) return;
  Totals t{kLoginLimitSeconds};
  for (auto _ : state) {
    p->CloseWindows();
    p->Disconnect();
    const uint64_t before = Exchanges();
    const auto start = Clock::now();
    const bool done = p->Start();
    t.Add(state, bench::Seconds(start), Exchanges() - before);
    if (!done) return Fail(state, *p, "the login failed");
  }
  t.Report(state);
}

// File > Open: the list until the browser shows (`open` false), or the
// browser's Open of its current revision until its window shows.
void RunOpen(benchmark::State& state, bool open) {
  Program* p = Ready(state);
  if (!p) return;
  Totals t;
  for (auto _ : state) {
    p->CloseWindows();
    QAction* action = p->Main().Action("DBFileOpen");
    if (!action->isEnabled()) return Fail(state, *p, "File > Open is disabled");
    Clock::time_point start = Clock::now();
    uint64_t before = Exchanges();
    bool shown = false;
    p->onBrowser = [&](TDBDialogForm&) {
      shown = true;
      if (!open) {
        t.Add(state, bench::Seconds(start), Exchanges() - before);
        return int(QDialog::Rejected);
      }
      start = Clock::now();
      before = Exchanges();
      return int(QDialog::Accepted);
    };
    action->trigger();
    if (open) {
      QApplication::processEvents();
      t.Add(state, bench::Seconds(start), Exchanges() - before);
    }
    p->onBrowser = nullptr;
    if (!shown) return Fail(state, *p, "the browser did not show");
    if (open && !p->Main().GetActiveProjectForm()) return Fail(state, *p, "the revision did not open");
  }
  t.Report(state);
}

void BM_OpenList(benchmark::State& state) { RunOpen(state, false); }
void BM_OpenRevision(benchmark::State& state) { RunOpen(state, true); }

void BM_Save(benchmark::State& state) {
  Program* p = Ready(state);
  if (!p) return;
  Totals t;
  for (auto _ : state) {
    TProjectForm* form = p->OpenWindow();
    if (!form) return Fail(state, *p, "no revision opens");
    form->SetModified(true);
    const QString caption = form->windowTitle();
    QAction* action = p->Main().Action("DBFileSave");
    if (!action->isEnabled()) return Fail(state, *p, "File > Save is disabled");
    const uint64_t before = Exchanges();
    const auto start = Clock::now();
    action->trigger();
    QApplication::processEvents();
    t.Add(state, bench::Seconds(start), Exchanges() - before);
    if (form->IsModified() || form->windowTitle() == caption) return Fail(state, *p, "the save failed");
  }
  t.Report(state);
}

void Args(benchmark::internal::Benchmark* b) {
  b->ArgName("delay_ms")->Arg(0)->Arg(50)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
}

BENCHMARK(BM_Login)->Apply(Args);
BENCHMARK(BM_OpenList)->Apply(Args);
BENCHMARK(BM_OpenRevision)->Apply(Args);
BENCHMARK(BM_Save)->Apply(Args);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  Program::End();
  benchmark::Shutdown();
  return 0;
}
