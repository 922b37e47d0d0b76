// Table engine against SQLite, both measured in the same run on the same
// schema (id INTEGER with a unique index, amount REAL, name text of 20) and
// the same cache size (10 MB), files in the same folder:
//
//   BM_BulkInsert     1,000,000 rows in one transaction
//   BM_PointLookup    100,000 random lookups by id, each reading its row
//   BM_RangeScan      the rows of 10% of the ids, in id order
//   BM_FullScan       every row, summing amount
//
// Each reports zandrel_ms, sqlite_ms and speed_ratio = sqlite_ms /
// zandrel_ms (1 or more: at least SQLite's speed). SQLite runs with its
// defaults otherwise (rollback journal, synchronous FULL).
//
// Files go to $KELVO_BENCH_DIR, else the current folder.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "ZandrelSqlitePeer.h"
#include "zr1xAutoIncEngine.h"
#include "zr1xIndexEngine.h"
#include "zr1xRecordEngine.h"
#include "zr1xStreamEngine.h"
#include "zrsdServerDataDict.h"

namespace {

using zrbench::BenchDir;
using zrbench::Ms;
using zrbench::Report;

// Ids are expected to run from 0 to 999,999: the lookups draw from that range and fail on an id
// that was not stored.
constexpr int32_t kRows = 1000000;

// Hands out transaction numbers from a counter, 1 first. The benchmarks run one transaction at a
// time, so the last number given also serves as the oldest.
class BenchTransactionMgr final : public TzrBaseTransactionMgr {
 public:
  using TzrBaseTransactionMgr::TzrBaseTransactionMgr;
  uint64_t NextTransactionNumber() override { return ++m_n; }
  uint64_t OldestTransactionNumber() override { return m_n; }
  std::unique_ptr<TzrJournal> CreateJournal(TzrBaseTransaction*) override { return nullptr; }

 private:
  std::atomic<uint64_t> m_n{0};
};

// The table engine side: one table file with its engines.
struct Table {
  // Builds an empty table file in one transaction. bm is constructed before mgr, which takes its
  // address. Each step runs only if the ones before it succeeded, and ok ends true only once the
  // commit has been flushed.
  Table() : path(BenchDir() + "/bench_index.zr1"), bm(BenchDir()), mgr(&bm) {
    InitBlockLayer();
    InitSubEngines();
    ::unlink(path.c_str());
    // The field order matters to the readers below: they copy amount from byte 4 of the record,
    // right after the four bytes of id.
    dict.AddField("id", "", zrtInt32, 0, 0, false);
    dict.AddField("amount", "", zrtDouble, 0, 0, false);
    dict.AddField("name", "", zrtShortString, 20, 0, false);
    // The benchmarks fetch this index as number 1 from GetIndexEngine.
    dict.AddIndex("ById", 0, false, "")->CompKey()->AddKeyField(0);
    dict.CheckValid();
    file = TzrBaseFile::CreateFileObject(true, path, &bm);
    ok = file->Open(zrAccessReadWrite, zrShareExclusive, true, false).ok();
    TzrBaseTransaction tx(&mgr, false, false);
    // The engines are made in the order they depend on each other: the header first, then streams
    // and records over the file, then the indices, which are given the record engine.
    ok = ok && file->CreateHeader(&tx, zr1xSignature).ok() && TzrBaseStreamEngine::CreateForFile(file.get(), &tx, streams).ok() &&
         TzrBaseRecordEngine::CreateForDictionary(dict, file.get(), &tx, records).ok() &&
         Tzr1xIndicesEngine::Create(dict, {file.get()}, &tx, records.get(), indices).ok();
    if (ok) dict.SaveToTable(*streams, &tx);
    TzrFlushList list;
    ok = ok && tx.CommitCurrentLevel(&list).ok() && list.Flush(true).ok();
  }
  // Takes things down in reverse: the engines before the file they were made over, and the file's
  // blocks out of the buffer manager while the file object still exists.
  ~Table() {
    indices.reset();
    records.reset();
    streams.reset();
    (void)file->Close();
    bm.ReleaseFileBlocks(file.get());
    file.reset();
    ::unlink(path.c_str());
    DoneSubEngines();
    DoneBlockLayer();
  }
  // Builds the whole record for an id from the id alone, so the lookups and range bounds can
  // rebuild the same key fields later without keeping any rows.
  std::vector<uint8_t> Row(int32_t id) {
    std::vector<uint8_t> r(dict.GetRecordLength());
    dict.InitRecord(r.data());
    const double amount = id * 0.5;
    char name[22] = {};
    // A short string carries its length in the first byte. For id 42 the text "Unit 42" goes in
    // from name[1] and name[0] becomes 7. The 22 bytes hold the length, 20 characters and the
    // final zero that snprintf writes.
    name[0] = char(std::snprintf(name + 1, 21, "Unit %d", id));
    dict.SetRecordField(0, r.data(), &id);
    dict.SetRecordField(1, r.data(), &amount);
    dict.SetRecordField(2, r.data(), name);
    return r;
  }
  // Inserts all ids in one transaction and flushes before returning, so a caller's timing covers
  // the writing too. A failed insert returns false without committing.
  bool Fill(const std::vector<int32_t>& ids) {
    TzrBaseTransaction tx(&mgr, false, false);
    for (int32_t id : ids) {
      const auto r = Row(id);
      // InsertRecord sets ref and InsertRecordKeys files the keys under it, so the record has to
      // go in first.
      uint64_t ref;
      if (!records->InsertRecord(&tx, ref, r.data()).ok() || !indices->InsertRecordKeys(&tx, r.data(), ref, nullptr).ok())
        return false;
    }
    TzrFlushList list;
    return tx.CommitCurrentLevel(&list).ok() && list.Flush(true).ok();
  }
  std::string path;
  TzrBufferManager bm;
  BenchTransactionMgr mgr;
  TzrServerDataDict dict;
  std::unique_ptr<TzrBaseFile> file;
  std::unique_ptr<TzrBaseStreamEngine> streams;
  std::unique_ptr<TzrBaseRecordEngine> records;
  std::unique_ptr<Tzr1xIndicesEngine> indices;
  bool ok = false;
};

// SQLite with a cache of the engine's size.
struct Lite : zrbench::SqlitePeer {
  Lite() : SqlitePeer(BenchDir() + "/bench_index.sqlite", 10240) {}
};

// Each pass makes new files on both sides before the clock starts, then inserts the same shuffled
// ids into each.
void BM_BulkInsert(benchmark::State& state) {
  const auto ids = zrbench::ShuffledIds(kRows);
  for (auto _ : state) {
    Table t;
    Lite l;
    if (!t.ok || !l.ok) return state.SkipWithError("setup failed");
    auto start = std::chrono::steady_clock::now();
    if (!t.Fill(ids)) return state.SkipWithError("insert failed");
    const double ours = Ms(start);
    start = std::chrono::steady_clock::now();
    if (!l.Fill(ids)) return state.SkipWithError("sqlite insert failed");
    Report(state, ours, Ms(start));
  }
}

// Both sides filled once for the read benchmarks.
struct Filled {
  // Runs before the measured loops, so filling does not count in the read figures. The chain stops
  // at the first side that fails.
  Filled() {
    const auto ids = zrbench::ShuffledIds(kRows);
    ok = t.ok && l.ok && t.Fill(ids) && l.Fill(ids);
  }
  Table t;
  Lite l;
  bool ok;
};

void BM_PointLookup(benchmark::State& state) {
  Filled f;
  if (!f.ok) return state.SkipWithError("setup failed");
  std::vector<int32_t> probes(100000);
  // The fixed seed gives the same probes in every run.
  std::mt19937 rng(2);
  for (auto& p : probes) p = int32_t(rng() % kRows);
  Tzr1xIndexEngine& index = f.t.indices->GetIndexEngine(1);
  auto path = index.CreatePath();
  std::vector<uint8_t> key(index.KeyEngine().KeyLength()), row(f.t.dict.GetRecordLength());
  for (auto _ : state) {
    double sum = 0;
    auto start = std::chrono::steady_clock::now();
    for (int32_t id : probes) {
      // BuildKey takes its fields from a record, so each probe needs one holding its id.
      const auto r = f.t.Row(id);
      bool found = false;
      // A missing key is reported through found rather than the status, so both are tested. The
      // match leaves its record reference in the path, and ReadRecord fetches the row by it.
      if (!index.KeyEngine().BuildKey(r.data(), key.data(), 0, 0, 0).ok() ||
          !index.FindKey(nullptr, key.data(), 0, 0, 0, *path, zrkaFirstEqual, found).ok() || !found ||
          !f.t.records->ReadRecord(nullptr, row.data(), path->m_ref).ok())
        return state.SkipWithError("lookup failed");
      double amount;
      // Byte 4 is not aligned for a double, hence the copy instead of a cast.
      std::memcpy(&amount, row.data() + 4, 8);
      sum += amount;
    }
    const double ours = Ms(start);
    start = std::chrono::steady_clock::now();
    const double liteSum = f.l.SumForIds(probes);
    const double theirs = Ms(start);
    // An exact comparison works here: amounts are multiples of 0.5 and the sums stay far below
    // 2^53, so no addition rounds.
    if (sum != liteSum) return state.SkipWithError("the two sides disagree");
    Report(state, ours, theirs);
  }
}

void BM_RangeScan(benchmark::State& state) {
  Filled f;
  if (!f.ok) return state.SkipWithError("setup failed");
  Tzr1xIndexEngine& index = f.t.indices->GetIndexEngine(1);
  auto path = index.CreatePath();
  // With 1,000,000 rows this is 333,333 to 433,332, both ends included: 100,000 ids.
  const int32_t from = kRows / 3, to = from + kRows / 10 - 1;
  std::vector<uint8_t> low(index.KeyEngine().KeyLength()), high(low.size()), row(f.t.dict.GetRecordLength());
  (void)index.KeyEngine().BuildKey(f.t.Row(from).data(), low.data(), 0, 0, 0);
  (void)index.KeyEngine().BuildKey(f.t.Row(to).data(), high.data(), 0, 0, 0);
  TzrRangeBound lo, hi;
  // The bounds point into low and high, so those vectors must stay alive and unresized during the
  // scans.
  lo.key = low.data(), lo.present = true;
  hi.key = high.data(), hi.present = true;
  for (auto _ : state) {
    double sum = 0;
    auto start = std::chrono::steady_clock::now();
    if (!index.ScanRange(nullptr, *path, row.data(), [&](const void* r) {
          double amount;
          std::memcpy(&amount, static_cast<const uint8_t*>(r) + 4, 8);
          sum += amount;
          return true;
        }, lo, hi, nullptr).ok())
      return state.SkipWithError("scan failed");
    const double ours = Ms(start);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(f.l.db, "SELECT amount, name FROM t WHERE id BETWEEN ? AND ? ORDER BY id", -1, &st, nullptr);
    sqlite3_bind_int(st, 1, from);
    sqlite3_bind_int(st, 2, to);
    double liteSum = 0;
    // The clock starts after the statement is prepared and bound, so only stepping through the
    // rows is timed.
    start = std::chrono::steady_clock::now();
    while (sqlite3_step(st) == SQLITE_ROW) liteSum += sqlite3_column_double(st, 0);
    const double theirs = Ms(start);
    sqlite3_finalize(st);
    if (sum != liteSum) return state.SkipWithError("the two sides disagree");
    Report(state, ours, theirs);
  }
}

void BM_FullScan(benchmark::State& state) {
  Filled f;
  if (!f.ok) return state.SkipWithError("setup failed");
  for (auto _ : state) {
    double sum = 0;
    // Declared inside the loop so that each pass starts again from 0.
    uint64_t ref = 0;
    auto start = std::chrono::steady_clock::now();
    if (!f.t.records->ScanRecords(nullptr, ref, nullptr, [&](const void* r) {
          double amount;
          std::memcpy(&amount, static_cast<const uint8_t*>(r) + 4, 8);
          sum += amount;
          return true;
        }, nullptr).ok())
      return state.SkipWithError("scan failed");
    const double ours = Ms(start);
    start = std::chrono::steady_clock::now();
    const double liteSum = f.l.SumAll();
    const double theirs = Ms(start);
    // Rows may arrive in a different order on each side, but with exact additions the order cannot
    // change the total.
    if (sum != liteSum) return state.SkipWithError("the two sides disagree");
    Report(state, ours, theirs);
  }
}

}  // namespace

// One pass, since each pass builds and fills both stores from nothing; the read benchmarks repeat
// three times over one filled pair.
BENCHMARK(BM_BulkInsert)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PointLookup)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RangeScan)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullScan)->Iterations(3)->Unit(benchmark::kMillisecond);
