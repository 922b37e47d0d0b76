// Account transfers with record locks on the in-process server, on 1, 2, 4
// and 8 threads: ten accounts in one table; each transfer starts a
// transaction, reads two distinct random accounts with a record lock, moves
// an amount from one to the other (two modifies that release their locks)
// and commits. Every session, database and cursor has a time-out of
// 1,000 ms. A transfer refused by a lock (a time-out, or a deadlock refused
// at once) is rolled back and counted, then the thread goes on.
//
// Each run lasts kRunMs of wall time and reports commits_per_s (commits per
// second of all threads), timeouts (transfers refused after waiting out the
// time-out), deadlocks_per_s (conflicts refused at once: two transactions
// that both read the table and then both want to write it) and
// timeout_ratio = timeouts / (commits + timeouts), the figure the goal is
// set on (0): a waiter that is woken when its lock is released never times
// out on a lock that another transfer gives back within the time-out.
// The sum of the balances is checked after each run (money is neither made
// nor lost).
//
// Files go to $KELVO_BENCH_DIR, else the current folder.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "ZandrelSqlitePeer.h"
#include "zrsrServerEngine.h"
#include "zrsrSubEngine.h"

namespace {

constexpr int32_t kAccounts = 10;
constexpr uint32_t kTimeoutMs = 1000;
constexpr int kRunMs = 3000;

std::string LocksDir() { return zrbench::BenchDir() + "/bench_locks"; }

struct Bank {
  Bank() {
    InitBlockLayer();
    InitSubEngines();
    std::filesystem::remove_all(LocksDir());
    std::filesystem::create_directories(LocksDir());
    engine.SetMaxRAM(16);
    engine.SetTempStoreSize(0);
    engine.Activate();
    dict.AddField("Id", "", zrtInt32, 0, 0, false);
    dict.AddField("Balance", "", zrtDouble, 0, 0, false);
    dict.AddIndex("ById", 0, false, "")->CompKey()->AddKeyField(0);
    TzrAbstractSession* s = nullptr;
    TzrAbstractDatabase* db = nullptr;
    TzrAbstractCursor* c = nullptr;
    ok = engine.SessionOpen(s, "bench", "", kTimeoutMs) == 0 &&
         s->DatabaseOpen(db, "Path", LocksDir(), 2, kzrShareShared, kTimeoutMs) == 0 &&
         db->TableBuild(false, "Accounts", dict) == 0 &&
         db->CursorOpen(c, "Accounts", 2, kzrShareShared, kTimeoutMs, nullptr) == 0;
    for (int32_t id = 0; ok && id < kAccounts; ++id) ok = c->RecordInsert(0, Row(id, 1000).data()) == 0;
    if (s) FreeServerObject(s);
  }
  ~Bank() {
    engine.Deactivate();
    std::filesystem::remove_all(LocksDir());
    DoneSubEngines();
    DoneBlockLayer();
  }
  std::vector<uint8_t> Row(int32_t id, double balance) const {
    std::vector<uint8_t> r(static_cast<size_t>(dict.GetRecordLength()));
    dict.InitRecord(r.data());
    dict.SetRecordField(0, r.data(), &id);
    dict.SetRecordField(1, r.data(), &balance);
    return r;
  }
  double BalanceOf(const std::vector<uint8_t>& r) const {
    bool isNull = true;
    double v = 0;
    dict.GetRecordField(1, r.data(), isNull, &v);
    return v;
  }
  TzrServerEngine engine;
  TzrServerDataDict dict;
  bool ok = false;
};

// One teller: its own session, database and cursor.
struct Teller {
  Teller(Bank& bank) : bank(bank) {
    TzrAbstractDatabase* d = nullptr;
    ok = bank.engine.SessionOpen(session, "bench", "", kTimeoutMs) == 0 &&
         session->DatabaseOpen(d, "Path", LocksDir(), 2, kzrShareShared, kTimeoutMs) == 0 &&
         d->CursorOpen(cursor, "Accounts", 2, kzrShareShared, kTimeoutMs, nullptr) == 0;
    db = d;
    const std::string index = "ById";
    ok = ok && cursor->SwitchToIndex(&index, 0, false) == 0;
  }
  ~Teller() {
    if (session) FreeServerObject(session);
  }
  // Reads account id with a record lock into r.
  int32_t Lock(int32_t id, std::vector<uint8_t>& r) {
    int32_t code = cursor->SetToKey(zrksFirstEqual, 1, 0, bank.Row(id, 0).data());
    if (code == 0) code = cursor->RecordGetNext(1, r.data());
    return code;
  }
  int32_t Move(int32_t id, std::vector<uint8_t>& r, double delta) {
    int32_t code = cursor->SetToKey(zrksFirstEqual, 1, 0, bank.Row(id, 0).data());
    std::vector<uint8_t> now(r.size());
    if (code == 0) code = cursor->RecordGetNext(0, now.data());  // positions on it
    if (code == 0) code = cursor->RecordModify(bank.Row(id, bank.BalanceOf(r) + delta).data(), true);
    return code;
  }
  // 0 committed; otherwise the code that refused the transfer.
  int32_t Transfer(int32_t from, int32_t to, double amount) {
    int32_t code = db->TransactionStart(false, false);
    if (code) return code;
    std::vector<uint8_t> a(static_cast<size_t>(bank.dict.GetRecordLength()));
    std::vector<uint8_t> b(a.size());
    code = Lock(from, a);
    if (code == 0) code = Lock(to, b);
    if (code == 0) code = Move(from, a, -amount);
    if (code == 0) code = Move(to, b, amount);
    if (code == 0) code = db->TransactionCommit();
    if (code) {
      (void)db->TransactionRollback();
      (void)cursor->RecordRelLock(true);
    }
    return code;
  }
  Bank& bank;
  TzrAbstractSession* session = nullptr;
  TzrAbstractDatabase* db = nullptr;
  TzrAbstractCursor* cursor = nullptr;
  bool ok = false;
};

// Refused after waiting for a lock until the time-out.
bool IsTimeout(int32_t code) {
  return code == zrecLockTimeout || code == zrecRecordLockedByOther ||
         code == zrecRecordLockFailed || code == zrecFileLocked;
}

void BM_Transfers(benchmark::State& state) {
  const int threads = int(state.range(0));
  Bank bank;
  if (!bank.ok) return state.SkipWithError("setup failed");
  std::vector<std::unique_ptr<Teller>> tellers;
  for (int t = 0; t < threads; ++t) {
    tellers.push_back(std::make_unique<Teller>(bank));
    if (!tellers.back()->ok) return state.SkipWithError("teller setup failed");
  }
  std::atomic<int64_t> commits{0}, timeouts{0}, deadlocks{0}, failures{0};
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::milliseconds(kRunMs);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
      workers.emplace_back([&, t] {
        std::mt19937 random(uint32_t(1234 + t));
        std::uniform_int_distribution<int32_t> pick(0, kAccounts - 1);
        while (std::chrono::steady_clock::now() < end) {
          const int32_t from = pick(random);
          int32_t to = pick(random);
          if (to == from) to = (to + 1) % kAccounts;
          const int32_t code = tellers[size_t(t)]->Transfer(from, to, 1 + from);
          if (code == 0)
            ++commits;
          else if (IsTimeout(code))
            ++timeouts;
          else if (code == zrecDeadlock)
            ++deadlocks;
          else if (failures++ == 0)
            std::fprintf(stderr, "transfer failed with %d\n", code);
        }
      });
    for (auto& w : workers) w.join();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
  }
  // Money is neither made nor lost.
  double sum = 0;
  std::vector<uint8_t> r(static_cast<size_t>(bank.dict.GetRecordLength()));
  Teller auditor(bank);
  for (int32_t id = 0; id < kAccounts; ++id) {
    if (auditor.cursor->SetToKey(zrksFirstEqual, 1, 0, bank.Row(id, 0).data()) != 0 ||
        auditor.cursor->RecordGetNext(0, r.data()) != 0)
      return state.SkipWithError("audit read failed");
    sum += bank.BalanceOf(r);
  }
  if (sum != 1000.0 * kAccounts) return state.SkipWithError("balances do not add up");
  if (failures.load() != 0) return state.SkipWithError("a transfer failed other than by a lock");
  const double total = double(commits.load() + timeouts.load());
  state.counters["commits_per_s"] = double(commits.load()) / seconds;
  state.counters["timeouts"] = double(timeouts.load());
  state.counters["deadlocks_per_s"] = double(deadlocks.load()) / seconds;
  state.counters["timeout_ratio"] = total > 0 ? double(timeouts.load()) / total : 0;
}
BENCHMARK(BM_Transfers)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
