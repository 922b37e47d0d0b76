// The server cursor against SQLite prepared statements, measured in the same
// run on the same data (1,000,000 rows: id INTEGER with a unique index,
// amount REAL, name text of 20) with the same cache (16 MB), files in the
// same folder:
//
//   BM_KeyedRead     100,000 random reads of one row by id (cursor on the
//                    id index, RecordGetForKey / SELECT ... WHERE id=?)
//   BM_ScanOneByOne  every row, one RecordGetNext per row / sqlite3_step
//   BM_ScanBatched   every row, RecordGetBatch of 512 KB streams / the same
//                    sqlite3_step loop
//
// Each reports zandrel_ms, sqlite_ms and speed_ratio = sqlite_ms /
// zandrel_ms (1 or more: at least SQLite's speed). The engine reads outside
// a transaction through an exclusive read-only cursor.
//
// Files go to $KELVO_BENCH_DIR, else the current folder.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "ZandrelSqlitePeer.h"
#include "zrsrRecordBatch.h"
#include "zrsrServerEngine.h"
#include "zrsrSubEngine.h"

namespace {

using zrbench::Ms;
using zrbench::Report;

constexpr int32_t kRows = 1000000;
constexpr int32_t kCacheMB = 16;

// The engine's database folder (the SQLite file lies beside it).
std::string CursorDir() { return zrbench::BenchDir() + "/bench_cursor"; }

// The engine side: a folder with the table "t", filled through batches.
struct Engine {
  Engine() {
    InitBlockLayer();
    InitSubEngines();
    std::filesystem::remove_all(CursorDir());
    std::filesystem::create_directories(CursorDir());
    engine.SetMaxRAM(kCacheMB);
    engine.SetTempStoreSize(0);
    engine.Activate();
    TzrAbstractDatabase* d = nullptr;
    ok = engine.SessionOpen(session, "bench", "", 0) == 0 &&
         session->DatabaseOpen(d, "Path", CursorDir(), 2, 0, 0) == 0;
    db = static_cast<TzrServerDatabase*>(d);
    dict.AddField("id", "", zrtInt32, 0, 0, false);
    dict.AddField("amount", "", zrtDouble, 0, 0, false);
    dict.AddField("name", "", zrtShortString, 20, 0, false);
    dict.AddIndex("ById", 0, false, "")->CompKey()->AddKeyField(0);
    ok = ok && db->TableBuild(false, "t", dict) == 0;
  }
  ~Engine() {
    engine.Deactivate();
    std::filesystem::remove_all(CursorDir());
    DoneSubEngines();
    DoneBlockLayer();
  }
  std::vector<uint8_t> Row(int32_t id) const {
    std::vector<uint8_t> r(static_cast<size_t>(dict.GetRecordLength()));
    dict.InitRecord(r.data());
    const double amount = id * 0.5;
    char name[22] = {};
    name[0] = char(std::snprintf(name + 1, 21, "Unit %d", id));
    dict.SetRecordField(0, r.data(), &id);
    dict.SetRecordField(1, r.data(), &amount);
    dict.SetRecordField(2, r.data(), name);
    return r;
  }
  // Inserts the rows in batches of 10,000 inside one transaction.
  bool Fill(const std::vector<int32_t>& ids) {
    TzrAbstractCursor* c = nullptr;
    if (db->CursorOpen(c, "t", 2, 0, 0, nullptr) != 0) return false;
    bool good = db->TransactionStart(false, false) == 0;
    const size_t L = static_cast<size_t>(dict.GetRecordLength());
    for (size_t at = 0; good && at < ids.size(); at += 10000) {
      const size_t n = std::min<size_t>(10000, ids.size() - at);
      std::vector<uint8_t> stream(kzrBatchHeaderSize);
      const int32_t count = int32_t(n);
      std::memcpy(stream.data() + 4, &count, 4);
      for (size_t k = 0; k < n; ++k) {
        const int32_t e = int32_t(L);
        const auto r = Row(ids[at + k]);
        stream.insert(stream.end(), reinterpret_cast<const uint8_t*>(&e),
                      reinterpret_cast<const uint8_t*>(&e) + 4);
        stream.insert(stream.end(), r.begin(), r.end());
      }
      good = c->RecordInsertBatch(stream) == 0;
    }
    good = good && db->TransactionCommit() == 0;
    FreeServerObject(c);
    return good;
  }
  TzrServerEngine engine;
  TzrAbstractSession* session = nullptr;
  TzrServerDatabase* db = nullptr;
  TzrServerDataDict dict;
  bool ok = false;
};

struct Filled {
  Filled() {
    const auto ids = zrbench::ShuffledIds(kRows);
    ok = e.ok && l.ok && e.Fill(ids) && l.Fill(ids);
    ok = ok && e.db->CursorOpen(cursor, "t", 0, 0, 0, nullptr) == 0;
    // Scans read in physical order, as SQLite's full scan reads its rows.
    ok = ok && cursor->SwitchToIndex(nullptr, -1, false) == 0;
  }
  ~Filled() { FreeServerObject(cursor); }
  Engine e;
  zrbench::SqlitePeer l{CursorDir() + ".sqlite", kCacheMB * 1024};
  TzrAbstractCursor* cursor = nullptr;
  bool ok;
};

double AmountOf(const uint8_t* record) {
  double amount;
  std::memcpy(&amount, record + 4, 8);
  return amount;
}

void BM_KeyedRead(benchmark::State& state) {
  Filled f;
  if (!f.ok) return state.SkipWithError("setup failed");
  const std::string index = "ById";
  if (f.cursor->SwitchToIndex(&index, 0, false) != 0) return state.SkipWithError("no index");
  std::vector<int32_t> probes(100000);
  std::mt19937 rng(2);
  for (auto& p : probes) p = int32_t(rng() % kRows);
  std::vector<uint8_t> row(static_cast<size_t>(f.e.dict.GetRecordLength()));
  for (auto _ : state) {
    double sum = 0;
    auto start = std::chrono::steady_clock::now();
    for (int32_t id : probes) {
      const auto key = f.e.Row(id);
      if (f.cursor->RecordGetForKey(1, 0, key.data(), row.data(), true, true) != 0)
        return state.SkipWithError("keyed read failed");
      sum += AmountOf(row.data());
    }
    const double ours = Ms(start);
    start = std::chrono::steady_clock::now();
    const double liteSum = f.l.SumForIds(probes);
    const double theirs = Ms(start);
    if (sum != liteSum) return state.SkipWithError("the two sides disagree");
    Report(state, ours, theirs);
  }
}

void BM_ScanOneByOne(benchmark::State& state) {
  Filled f;
  if (!f.ok) return state.SkipWithError("setup failed");
  std::vector<uint8_t> row(static_cast<size_t>(f.e.dict.GetRecordLength()));
  for (auto _ : state) {
    double sum = 0;
    auto start = std::chrono::steady_clock::now();
    f.cursor->SetToBegin();
    int32_t code;
    while ((code = f.cursor->RecordGetNext(0, row.data())) == 0) sum += AmountOf(row.data());
    const double ours = Ms(start);
    if (code != zrecAtEndOfTable) return state.SkipWithError("scan failed");
    start = std::chrono::steady_clock::now();
    const double liteSum = f.l.SumAll();
    const double theirs = Ms(start);
    if (sum != liteSum) return state.SkipWithError("the two sides disagree");
    Report(state, ours, theirs);
  }
}

void BM_ScanBatched(benchmark::State& state) {
  Filled f;
  if (!f.ok) return state.SkipWithError("setup failed");
  const size_t L = static_cast<size_t>(f.e.dict.GetRecordLength());
  std::vector<uint8_t> stream;
  for (auto _ : state) {
    double sum = 0;
    auto start = std::chrono::steady_clock::now();
    f.cursor->SetToBegin();
    for (int32_t status = 0; status == 0;) {
      if (f.cursor->RecordGetBatch(524288, 0, stream, 0) != 0)
        return state.SkipWithError("batch failed");
      int32_t count;
      std::memcpy(&status, stream.data(), 4);
      std::memcpy(&count, stream.data() + 4, 4);
      size_t at = kzrBatchHeaderSize;
      for (int32_t k = 0; k < count; ++k, at += 4 + L) sum += AmountOf(stream.data() + at + 4);
    }
    const double ours = Ms(start);
    start = std::chrono::steady_clock::now();
    const double liteSum = f.l.SumAll();
    const double theirs = Ms(start);
    if (sum != liteSum) return state.SkipWithError("the two sides disagree");
    Report(state, ours, theirs);
  }
}

}  // namespace

BENCHMARK(BM_KeyedRead)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ScanOneByOne)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ScanBatched)->Unit(benchmark::kMillisecond)->Iterations(3);
