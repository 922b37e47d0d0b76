// The SQL engine against SQLite on the same data in the same run, both sides
// given the query as text (parse, plan, run, read every result row):
//
//   t(id INTEGER, amount REAL, name, grp INTEGER), 100,000 rows, a unique
//   index on id; row k holds (k, k * 0.5, "Unit <k>", k % 100).
//   u(id INTEGER, t_id INTEGER, rent REAL), 100,000 rows, an index on t_id;
//   row k holds (k, (k * 7) % 100,000, k % 1000).
//
//   BM_KeyLookup    2,000 queries "... WHERE id = <k>", random k
//   BM_Range1Pct    50 queries "... WHERE id >= <a> AND id < <a + 1000>"
//   BM_GroupBySum   "SELECT grp, SUM(amount) FROM t GROUP BY grp" (100 groups)
//   BM_JoinFilterOrder  "FROM t, u WHERE u.t_id = t.id AND t.grp = 7",
//                   ORDER BY u.rent (1,000 rows)
//   BM_Correlated   "SELECT id, amount FROM t WHERE grp = 7 AND amount >
//                   (SELECT SUM(rent) FROM u WHERE u.t_id = t.id)"
//   BM_CountStar    1,000 queries "SELECT COUNT(*) FROM t"
//   BM_CountStar1M  1,000 queries "SELECT COUNT(*) FROM c", c(id INTEGER)
//                   holding t's ids ten times (1,000,000 rows)
//   BM_StarJoin/n   20 star joins of n tables of two rows, none indexed
//   BM_NestedCondition/d  5 queries over 10 rows whose WHERE nests AND and
//                   OR d levels deep (2^d comparisons): planning time
//                   against the number of tables and of terms
//
// Each reports zandrel_ms, sqlite_ms and speed_ratio = sqlite_ms /
// zandrel_ms (1 or more: at least SQLite's speed). Both sides sum a column
// of their results, and the sums must agree.
//
// Files go to $KELVO_BENCH_DIR, else the current folder.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ZandrelSqlitePeer.h"
#include "zrsqlEngine.h"
#include "zrsqlFieldDefs.h"
#include "zrsrServerEngine.h"
#include "zrsrSubEngine.h"

namespace {

using zrbench::Ms;
using zrbench::Report;

constexpr int32_t kRows = 100000;
constexpr int32_t kCacheMB = 16;

std::string SqlDir() { return zrbench::BenchDir() + "/bench_sql"; }

// The rows of both tables as SQL VALUES lists of 1,000 rows each.
std::vector<std::string> InsertTexts(bool second) {
  std::vector<std::string> texts;
  std::string s;
  char row[96];
  for (int32_t k = 0; k < kRows; ++k) {
    if (k % 1000 == 0) s = second ? "INSERT INTO u VALUES " : "INSERT INTO t VALUES ";
    if (second)
      std::snprintf(row, sizeof row, "(%d, %d, %d)", k, int32_t((int64_t(k) * 7) % kRows), k % 1000);
    else
      std::snprintf(row, sizeof row, "(%d, %.1f, 'Unit %d', %d)", k, k * 0.5, k, k % 100);
    s += row;
    if (k % 1000 == 999 || k == kRows - 1) texts.push_back(s);
    else s += ", ";
  }
  return texts;
}

struct Engine {
  Engine() {
    InitBlockLayer();
    InitSubEngines();
    std::filesystem::remove_all(SqlDir());
    std::filesystem::create_directories(SqlDir());
    engine.SetMaxRAM(kCacheMB);
    engine.SetTempStoreSize(0);
    engine.SetSqlEngine(&sql);
    engine.Activate();
    TzrAbstractDatabase* d = nullptr;
    ok = engine.SessionOpen(session, "bench", "", 0) == 0 && session->DatabaseOpen(d, "Path", SqlDir(), 2, 0, 0) == 0;
    db = static_cast<TzrServerDatabase*>(d);
  }
  ~Engine() {
    engine.Deactivate();
    std::filesystem::remove_all(SqlDir());
    DoneSubEngines();
    DoneBlockLayer();
  }
  bool Exec(const std::string& text) {
    std::vector<uint8_t> prep, params, result;
    TzrAbstractCursor* cursor = nullptr;
    int32_t stage = 0;
    const int32_t code = db->ExecDirect(60000, text, prep, nullptr, params, cursor, 0, result, stage);
    FreeServerObject(cursor);
    return code == 0;
  }
  // Runs a query; the sum of column `column` over its rows (NaN on failure).
  double Sum(const std::string& text, int column) {
    std::vector<uint8_t> prep, params, result;
    TzrAbstractCursor* c = nullptr;
    int32_t stage = 0;
    if (db->ExecDirect(60000, text, prep, nullptr, params, c, 0, result, stage) != 0 || !c) return std::nan("");
    const TzrDataDictionary* d = c->GetDictionary();
    const TzrFieldDescriptor& f = *d->Field(column);
    rec.resize(static_cast<size_t>(d->GetRecordLength()));
    double sum = 0;
    c->SetToBegin();
    while (c->RecordGetNext(0, rec.data()) == 0)
      if (!d->IsFieldNull(column, rec.data()))
        sum += zrSqlFieldBufferToVariant(rec.data() + f.offset, f.fieldType, f.length).AsDouble();
    FreeServerObject(c);
    return sum;
  }
  TzrSqlEngine sql;
  TzrServerEngine engine;
  TzrAbstractSession* session = nullptr;
  TzrServerDatabase* db = nullptr;
  std::vector<uint8_t> rec;
  bool ok = false;
};

struct Lite {
  explicit Lite(zrbench::SqlitePeer& p) : peer(p) {}
  // Runs a query; the sum of column `column` over its rows (NaN on failure).
  double Sum(const std::string& text, int column) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(peer.db, text.c_str(), -1, &st, nullptr) != SQLITE_OK) return std::nan("");
    double sum = 0;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) sum += sqlite3_column_double(st, column);
    sqlite3_finalize(st);
    return rc == SQLITE_DONE ? sum : std::nan("");
  }
  zrbench::SqlitePeer& peer;
};

// Both sides filled once for every benchmark of the run.
struct Filled {
  Filled() {
    const char* ddl[] = {"CREATE TABLE u (id INTEGER, t_id INTEGER, rent REAL)", "CREATE INDEX byt ON u (t_id)"};
    ok = e.ok && p.ok && e.Exec("CREATE TABLE t (id INTEGER, amount REAL, name VARCHAR(20), grp INTEGER)") &&
         e.Exec("CREATE UNIQUE INDEX byid ON t (id)") && e.Exec(ddl[0]) && e.Exec(ddl[1]);
    // The peer's t has no grp column yet.
    ok = ok && p.Exec("DROP TABLE t; CREATE TABLE t(id INTEGER, amount REAL, name TEXT, grp INTEGER);"
                      " CREATE UNIQUE INDEX byid ON t(id)") &&
         p.Exec(ddl[0]) && p.Exec(ddl[1]) && p.Exec("BEGIN");
    for (bool second : {false, true})
      for (const std::string& text : InsertTexts(second)) ok = ok && e.Exec(text) && p.Exec(text.c_str());
    ok = ok && p.Exec("COMMIT") && p.Exec("ANALYZE");
  }
  static Filled& Get() {
    static Filled f;
    return f;
  }
  Engine e;
  zrbench::SqlitePeer p{SqlDir() + ".sqlite", kCacheMB * 1024};
  Lite l{p};
  bool ok;
};

// Times the same queries on both sides; their sums must agree.
void Compare(benchmark::State& state, const std::vector<std::string>& queries, int column) {
  Filled& f = Filled::Get();
  if (!f.ok) return state.SkipWithError("setup failed");
  for (auto _ : state) {
    double ours = 0, theirs = 0;
    auto start = std::chrono::steady_clock::now();
    for (const std::string& q : queries) ours += f.e.Sum(q, column);
    const double oursMs = Ms(start);
    start = std::chrono::steady_clock::now();
    for (const std::string& q : queries) theirs += f.l.Sum(q, column);
    const double theirsMs = Ms(start);
    if (!(ours == theirs)) return state.SkipWithError(("the two sides disagree on " + queries[0]).c_str());
    Report(state, oursMs, theirsMs);
  }
}

void BM_KeyLookup(benchmark::State& state) {
  std::vector<std::string> q;
  std::mt19937 rng(2);
  for (int i = 0; i < 2000; ++i) q.push_back("SELECT amount, name FROM t WHERE id = " + std::to_string(rng() % kRows));
  Compare(state, q, 0);
}

void BM_Range1Pct(benchmark::State& state) {
  std::vector<std::string> q;
  std::mt19937 rng(3);
  for (int i = 0; i < 50; ++i) {
    const int32_t a = int32_t(rng() % (kRows - kRows / 100));
    q.push_back("SELECT amount, name FROM t WHERE id >= " + std::to_string(a) + " AND id < " +
                std::to_string(a + kRows / 100));
  }
  Compare(state, q, 0);
}

void BM_GroupBySum(benchmark::State& state) {
  Compare(state, {"SELECT grp, SUM(amount) FROM t GROUP BY grp"}, 1);
}

void BM_JoinFilterOrder(benchmark::State& state) {
  Compare(state, {"SELECT t.name, u.rent FROM t, u WHERE u.t_id = t.id AND t.grp = 7 ORDER BY u.rent"}, 1);
}

void BM_Correlated(benchmark::State& state) {
  Compare(state, {"SELECT id, amount FROM t WHERE grp = 7 AND amount > (SELECT SUM(rent) FROM u WHERE u.t_id = t.id)"},
          1);
}

void BM_CountStar(benchmark::State& state) {
  Compare(state, std::vector<std::string>(1000, "SELECT COUNT(*) FROM t"), 0);
}

void BM_CountStar1M(benchmark::State& state) {
  Filled& f = Filled::Get();
  static const bool filled = [&f] {
    bool ok = f.ok && f.e.Exec("CREATE TABLE c (id INTEGER)") && f.p.Exec("CREATE TABLE c(id INTEGER)");
    for (int k = 0; ok && k < 10; ++k)
      ok = f.e.Exec("INSERT INTO c SELECT id FROM t") && f.p.Exec("INSERT INTO c SELECT id FROM t");
    return ok;
  }();
  if (!filled) return state.SkipWithError("setup failed");
  Compare(state, std::vector<std::string>(1000, "SELECT COUNT(*) FROM c"), 0);
}

// Planning against the statement's size, on tables of a few rows.
// BM_StarJoin/n: "SELECT f.id FROM f, s1, ..., s<n-1> WHERE f.k<i> = s<i>.k",
// the centre f listed first, none of the tables indexed; f holds (1, 1, ...)
// and (2, 2, ...), each s<i> the keys 1 and 2. A loop order that followed the
// FROM list would read 2^(n-1) combinations.
bool MakeStarTables(Filled& f) {
  static const bool made = [&f] {
    std::string create = "CREATE TABLE f (id INTEGER", one = "1", two = "2";
    for (int i = 1; i < 64; ++i) create += ", k" + std::to_string(i) + " INTEGER", one += ", 1", two += ", 2";
    const std::string fill = "INSERT INTO f VALUES (" + one + "), (" + two + ")";
    bool ok = f.ok && f.e.Exec(create + ")") && f.p.Exec((create + ")").c_str()) && f.e.Exec(fill) &&
              f.p.Exec(fill.c_str());
    for (int i = 1; ok && i < 64; ++i) {
      const std::string s = "s" + std::to_string(i);
      const std::string ddl = "CREATE TABLE " + s + " (k INTEGER)", rows = "INSERT INTO " + s + " VALUES (1), (2)";
      ok = f.e.Exec(ddl) && f.p.Exec(ddl.c_str()) && f.e.Exec(rows) && f.p.Exec(rows.c_str());
    }
    return ok;
  }();
  return made;
}

void BM_StarJoin(benchmark::State& state) {
  if (!MakeStarTables(Filled::Get())) return state.SkipWithError("setup failed");
  const int n = static_cast<int>(state.range(0));
  std::string from = "f", where;
  for (int i = 1; i < n; ++i)
    from += ", s" + std::to_string(i), where += (i > 1 ? " AND f.k" : "f.k") + std::to_string(i) + " = s" +
                                              std::to_string(i) + ".k";
  Compare(state, std::vector<std::string>(20, "SELECT f.id FROM " + from + " WHERE " + where), 0);
}

// BM_NestedCondition/d: "SELECT c0 FROM nc WHERE ..." over 10 rows, the
// condition a tree of 2^d comparisons d levels deep, OR and AND in turn
// (d = 8: about 3,900 characters).
std::string NestedText(int depth, bool orHere, int& leaf) {
  if (depth == 0) {
    const int k = leaf++;
    static const char* const kOps[] = {" = ", " < ", " >= "};
    return "c" + std::to_string(k % 4) + kOps[(k / 4) % 3] + std::to_string((k * 3) % 7);
  }
  const std::string l = NestedText(depth - 1, !orHere, leaf), r = NestedText(depth - 1, !orHere, leaf);
  return "(" + l + (orHere ? " OR " : " AND ") + r + ")";
}

void BM_NestedCondition(benchmark::State& state) {
  Filled& f = Filled::Get();
  static const bool filled = [&f] {
    const std::string ddl = "CREATE TABLE nc (c0 INTEGER, c1 INTEGER, c2 INTEGER, c3 INTEGER)";
    bool ok = f.ok && f.e.Exec(ddl) && f.p.Exec(ddl.c_str());
    for (int i = 0; ok && i < 10; ++i) {
      const std::string row = "INSERT INTO nc VALUES (" + std::to_string(i % 7) + ", " + std::to_string((i + 1) % 7) +
                              ", " + std::to_string((i + 2) % 7) + ", " + std::to_string((i + 3) % 7) + ")";
      ok = f.e.Exec(row) && f.p.Exec(row.c_str());
    }
    return ok;
  }();
  if (!filled) return state.SkipWithError("setup failed");
  int leaf = 0;
  const std::string where = NestedText(static_cast<int>(state.range(0)), true, leaf);
  Compare(state, std::vector<std::string>(5, "SELECT c0 FROM nc WHERE " + where), 0);
}

}  // namespace

BENCHMARK(BM_StarJoin)->Arg(8)->Arg(16)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_NestedCondition)->DenseRange(4, 10, 2)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_KeyLookup)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Range1Pct)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GroupBySum)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_JoinFilterOrder)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Correlated)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CountStar)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CountStar1M)->Unit(benchmark::kMillisecond)->Iterations(3);
