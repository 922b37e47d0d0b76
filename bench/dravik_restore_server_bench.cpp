// The backup dialog's restore into an empty database served by
// zandrel-server on 127.0.0.1, beside the same restore into an empty
// embedded database, in the same run, from the same backup, on the same
// disk. The argument is the number of revisions in the backup.
//   BM_RestoreOverServer  per iteration: the embedded restore, then the
//                         served one (both timed, tables dropped between)
// Counters: "vs_embedded" (the served restore's time over the embedded
// one's; goal: at most 2 at 20,000 revisions), "embedded_s", "server_s",
// and "max_still_s": the longest time the progress bar of the served
// restore stood still, from the press of Restore to "Restore complete."
// (goal: at most 2 s).
//
// The data: properties of four revisions each, every revision's file a
// copy of data/example.val (24 KB) with its own bytes at the end, in the
// program's own schema. Files go to $KELVO_BENCH_DIR, else the system's
// temporary folder; the server's database lies beside the embedded one.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <memory>

#include "BenchApplication.h"
#include "BenchDatabase.h"
#include "BenchPrompter.h"
#include "DBBackupFolder.h"
#include "DBBackupFrm.h"
#include "DBLoginFrm.h"
#include "DBMainDat.h"
#include "DBPropertyDat.h"
#include "DBServerProgram.h"
#include "DBValuationDat.h"
#include "FileUtil.h"
#include "Prompter.h"

namespace {

constexpr int kRevisionsPerProperty = 4;

using bench::Seconds;
using bench::SettingsIn;
using Clock = std::chrono::steady_clock;

// Logs in at the login dialog as ADMIN (a benchmark sets the fields).
int LogInAsAdmin(QDialog& d) {
  auto* login = dynamic_cast<TDBLoginForm*>(&d);
  if (!login) return 0;
  login->User->setEditText(QStringLiteral("ADMIN"));
  login->Password->setText(QStringLiteral("root"));
  login->btnLogin->click();
  return d.result();
}

QByteArray ExampleFile() {
  QFile f(QStringLiteral(KELVO_SOURCE_DIR "/data/example.val"));
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A backup of `revisions` revisions, an embedded database and a served one
// to restore it into.
struct Fixture {
  std::unique_ptr<QTemporaryDir> dir;
  dbtest::ServerProcess server;
  std::unique_ptr<TMainData> embedded, served;
  QString backup;
  QString error;

  explicit Fixture(int revisions) {
    const char* base = std::getenv("KELVO_BENCH_DIR");
    dir = std::make_unique<QTemporaryDir>(base && *base
                                              ? QString::fromLocal8Bit(base) + "/dravik_restore_server_bench-XXXXXX"
                                              : QDir::tempPath() + "/dravik_restore_server_bench-XXXXXX");
    const QString root = dir->path() + "/";
    backup = root + "backup";
    if (!MakeBackup(root + "source/", revisions)) return;
    embedded = std::make_unique<TMainData>(SettingsIn(root + "embedded/", "[Settings]\nMultiUser=0\n"));
    if (!embedded->Connect()) {
      error = "the embedded database does not open";
      return;
    }
    // The server's alias "Empty" is the empty folder beside the others.
    const std::string config = dbtest::WriteServerConfig(*dir);
    if (dbtest::RunTool(config, "user add ADMIN", "root\n") != 0 || !server.Start(config)) {
      error = "zandrel-server does not start";
      return;
    }
    served = std::make_unique<TMainData>(SettingsIn(
        root + "client/", ("[Settings]\nMultiUser=1\nServerName=127.0.0.1\nPort=" + QString::number(server.port) +
                           "\nAliasName=Empty\nServerFingerprint=" + server.fingerprint + "\n")
                              .toUtf8()));
    if (!served->Connect()) {
      error = "the served database does not open";
      return;
    }
    embedded->Admin = served->Admin = true;
  }

  bool MakeBackup(const QString& config, int revisions) {
    const QByteArray example = ExampleFile();
    if (example.isEmpty()) {
      error = "data/example.val cannot be read";
      return false;
    }
    TMainData source(SettingsIn(config, "[Settings]\nMultiUser=0\n"));
    if (!source.Connect()) {
      error = "the source database does not open";
      return false;
    }
    source.Admin = true;
    source.CreateDatabase();
    if (!source.OpenTables()) {
      error = "the source tables do not open";
      return false;
    }
    TzrTable& props = source.PropertyData().Table;
    TzrTable& vals = source.ValuationData().Table;
    TzrTable& blobs = source.ValuationData().BlobTable;
    std::string file(example.constData(), size_t(example.size()));
    const size_t tail = file.size() - 8;
    for (int i = 0; i < revisions; ++i) {
      const int revision = i % kRevisionsPerProperty;
      if (revision == 0) {
        props.Append();
        props.FieldByName("Name").SetAsString("Property " + std::to_string(i / kRevisionsPerProperty));
        props.FieldByName("Number").SetAsString("P" + std::to_string(i / kRevisionsPerProperty));
        props.FieldByName("Address1").SetAsString(std::to_string(i % 97) + " High Street");
        props.FieldByName("Portfolio").SetAsString(i % 2 ? "North" : "South");
        props.FieldByName("Revision").SetAsInteger(kRevisionsPerProperty - 1);
        props.FieldByName("ActiveRevision").SetAsInteger(kRevisionsPerProperty - 1);
        props.Post();
      }
      for (int k = 0; k < 8; ++k) file[tail + k] = char((i >> (k * 3)) & 0xff);
      blobs.Append();
      blobs.FieldByName("Data").SetAsBytes(file);
      blobs.Post();
      vals.Append();
      vals.FieldByName("PropertyID").SetAsInteger(props.FieldByName("ID").AsInteger());
      vals.FieldByName("Revision").SetAsInteger(revision);
      vals.FieldByName("Priority").SetAsInteger(3);
      vals.FieldByName("ValuationDataID").SetAsInteger(blobs.FieldByName("ID").AsInteger());
      vals.FieldByName("Gross").SetAsFloat(1000000 + i);
      vals.FieldByName("Net").SetAsFloat(950000 + i);
      vals.FieldByName("EquivalentYield").SetAsFloat(6.5);
      vals.Post();
    }
    source.Session().CloseInactiveTables();
    TDBBackupForm form(source);
    if (!form.DoBackup(backup)) {
      error = "the backup failed";
      return false;
    }
    return true;
  }

  bool Ready() const { return error.isEmpty() && embedded && served; }
};

// One restore through the dialog; the seconds it took and the longest time
// its progress bar stood still (from the start to the first change, between
// changes, and from the last change to the end).
struct Run {
  bool done = false;
  double seconds = 0;
  double stillSeconds = 0;
};

Run Restore(TMainData& data, const QString& backup) {
  backupfolder::DropAllTables(data.Database());
  TDBBackupForm form(data);
  Clock::time_point last;
  double still = 0;
  QObject::connect(form.Progress, &QProgressBar::valueChanged, [&](int) {
    const auto now = Clock::now();
    still = std::max(still, std::chrono::duration<double>(now - last).count());
    last = now;
  });
  const auto start = Clock::now();
  last = start;
  Run run;
  run.done = form.DoRestore(backup);
  run.seconds = Seconds(start);
  run.stillSeconds = std::max(still, Seconds(last));
  return run;
}

void BM_RestoreOverServer(benchmark::State& state) {
  bench::Application("dravik_restore_server_bench");
  static bench::SilentPrompter prompt;
  prompt.exec = LogInAsAdmin;
  SetPrompter(&prompt);
  // Made and dropped by this run (the engine's process-wide modules outlive it).
  Fixture f(int(state.range(0)));
  if (!f.Ready()) {
    state.SkipWithError(f.error.toStdString().c_str());
    return;
  }
  double embedded = 0, served = 0, still = 0;
  for (auto _ : state) {
    const Run a = Restore(*f.embedded, f.backup);
    const Run b = Restore(*f.served, f.backup);
    if (!a.done || !b.done) {
      state.SkipWithError(("restore failed: " + prompt.last).toStdString().c_str());
      return;
    }
    embedded += a.seconds;
    served += b.seconds;
    still = std::max(still, b.stillSeconds);
  }
  const double n = double(state.iterations());
  state.counters["embedded_s"] = embedded / n;
  state.counters["server_s"] = served / n;
  state.counters["vs_embedded"] = served / embedded;  // goal: at most 2 at 20,000
  state.counters["max_still_s"] = still;              // goal: at most 2
}

BENCHMARK(BM_RestoreOverServer)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

KELVO_BENCH_MAIN()
