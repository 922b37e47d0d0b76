// The table component against the engine cursor it sits on, in the same run
// over the same table of 100,000 records (ID integer, AMOUNT float, NAME
// text of 20), each read summing AMOUNT:
//
//   BM_TableNext       TzrTable First/Next, one record at a time
//   BM_TableBlockRead  TzrTable in block reads (BlockReadSize 64 KB)
//
// Each reports table_ms, cursor_ms (a loop of RecordGetNext on an engine
// cursor of the same table and session) and overhead = table_ms / cursor_ms;
// the goal is an overhead below 1.5.
//
// Files go to $KELVO_BENCH_DIR, else the current folder.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "zr1xFileHeader.h"
#include "zrdbServerBinding.h"
#include "zrdbTable.h"
#include "zrsrServerEngine.h"
#include "zrsrSubEngine.h"

namespace {

constexpr int32_t kRecords = 100000;

std::string BenchDir() {
  const char* d = std::getenv("KELVO_BENCH_DIR");
  return d && *d ? d : ".";
}

double Millis(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

// One engine, session, database and filled table for the whole program.
struct World {
  World() {
    InitBlockLayer();
    InitSubEngines();
    dir = BenchDir() + "/zandrel_dataset_bench." + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    engine.SetMaxRAM(64);
    engine.SetTempStoreSize(0);
    engine.Activate();
    session.SetServerEngine(&binding);
    db.SetSession(&session);
    db.SetAliasPath(dir);
    db.Open();
    table.SetDatabase(&db);
    table.SetTableName("Rents");
    table.FieldDefs.Add({"ID", ftInteger, 0, 0, true});
    table.FieldDefs.Add({"AMOUNT", ftFloat});
    table.FieldDefs.Add({"NAME", ftString, 20});
    table.IndexDefs.Add({"ById", "ID", "", "", ixPrimary | ixUnique});
    table.CreateTable();
    table.Open();
    db.StartTransaction(false);
    TField& id = table.FieldByName("ID");
    TField& amount = table.FieldByName("AMOUNT");
    TField& name = table.FieldByName("NAME");
    for (int32_t i = 0; i < kRecords; ++i) {
      table.Append();
      id.SetAsInteger(i);
      amount.SetAsFloat(i * 0.5);
      name.SetAsString("Unit " + std::to_string(i));
      table.Post();
    }
    db.Commit();
  }
  ~World() {
    table.Close();
    session.Close();
    engine.Deactivate();
    std::filesystem::remove_all(dir);
    DoneSubEngines();
    DoneBlockLayer();
  }

  // The engine's own loop over the same table: every record into one buffer.
  double CursorLoop(double& sum) {
    const auto start = std::chrono::steady_clock::now();
    TzrAbstractCursor* c = table.EngineCursor();
    TzrAbstractCursor* clone = nullptr;
    c->CursorClone(0, clone);
    std::unique_ptr<TzrClientEngineCursor> owner = zrBindServerCursor(clone);
    const TzrDataDictionary& dict = table.DataDictionary();
    std::vector<uint8_t> record(dict.GetRecordLength());
    const int amountField = dict.GetFieldFromName("AMOUNT");
    clone->SetToBegin();
    sum = 0;
    while (clone->RecordGetNext(0, record.data()) == 0) {
      bool isNull = false;
      double v = 0;
      dict.GetRecordField(amountField, record.data(), isNull, &v);
      sum += v;
    }
    return Millis(start);
  }

  std::string dir;
  TzrServerEngine engine;
  TzrServerEngineBinding binding{engine};
  TzrSession session;
  TzrDatabase db;
  TzrTable table;
};

World& TheWorld() {
  static World world;
  return world;
}

void Report(benchmark::State& state, double tableMs, double cursorMs) {
  state.counters["table_ms"] = tableMs;
  state.counters["cursor_ms"] = cursorMs;
  state.counters["overhead"] = tableMs / cursorMs;
}

void BM_TableNext(benchmark::State& state) {
  World& w = TheWorld();
  double tableMs = 0, cursorMs = 0;
  for (auto _ : state) {
    double sum = 0, expected = 0;
    cursorMs += w.CursorLoop(expected);
    const auto start = std::chrono::steady_clock::now();
    TField& amount = w.table.FieldByName("AMOUNT");
    for (w.table.First(); !w.table.Eof(); w.table.Next()) sum += amount.AsFloat();
    tableMs += Millis(start);
    if (sum != expected) state.SkipWithError("the table and the cursor read different sums");
  }
  Report(state, tableMs, cursorMs);
}

void BM_TableBlockRead(benchmark::State& state) {
  World& w = TheWorld();
  double tableMs = 0, cursorMs = 0;
  for (auto _ : state) {
    double sum = 0, expected = 0;
    cursorMs += w.CursorLoop(expected);
    const auto start = std::chrono::steady_clock::now();
    TField& amount = w.table.FieldByName("AMOUNT");
    w.table.SetBlockReadSize(65536);
    for (; !w.table.Eof(); w.table.Next()) sum += amount.AsFloat();
    w.table.SetBlockReadSize(0);
    tableMs += Millis(start);
    if (sum != expected) state.SkipWithError("the block reads and the cursor read different sums");
  }
  Report(state, tableMs, cursorMs);
}

}  // namespace

BENCHMARK(BM_TableNext)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableBlockRead)->Iterations(3)->Unit(benchmark::kMillisecond);
