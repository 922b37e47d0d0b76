// The SQLite side of the engine's benchmarks, and what they share: the
// folder they write in, the timing and the counters. The table is
// t(id INTEGER, amount REAL, name TEXT) with a unique index on id; row k of
// a fill holds (id, id * 0.5, "Unit <id>"), as the engine side's rows do.
#pragma once

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace zrbench {

// KELVO_BENCH_DIR, else the working folder.
inline std::string BenchDir() {
  const char* d = std::getenv("KELVO_BENCH_DIR");
  return d && *d ? d : ".";
}

inline double Ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

// speed_ratio: SQLite's time over ours (above 1 means faster than SQLite).
inline void Report(benchmark::State& state, double ours, double theirs) {
  state.counters["zandrel_ms"] = ours;
  state.counters["sqlite_ms"] = theirs;
  state.counters["speed_ratio"] = theirs / ours;
}

// The ids 0 .. rows-1 in a fixed random order.
inline std::vector<int32_t> ShuffledIds(int32_t rows) {
  std::vector<int32_t> ids(static_cast<size_t>(rows));
  for (int32_t k = 0; k < rows; ++k) ids[static_cast<size_t>(k)] = k;
  std::shuffle(ids.begin(), ids.end(), std::mt19937(1));
  return ids;
}

// The benchmarks link the allocator the program uses; SQLite is measured
// as it runs in a plain process, on the C library's own allocator (each
// block carries its size in front, as SQLite's own wrapper keeps it).
extern "C" {
void* __libc_malloc(size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
}
inline void UseTheCLibraryAllocator() {
  static const bool done = [] {
    static const sqlite3_mem_methods methods = {
        [](int n) -> void* {
          auto* p = static_cast<sqlite3_int64*>(__libc_malloc(size_t(n) + 8));
          if (!p) return nullptr;
          *p = n;
          return p + 1;
        },
        [](void* p) {
          if (p) __libc_free(static_cast<sqlite3_int64*>(p) - 1);
        },
        [](void* p, int n) -> void* {
          auto* q = static_cast<sqlite3_int64*>(__libc_realloc(static_cast<sqlite3_int64*>(p) - 1, size_t(n) + 8));
          if (!q) return nullptr;
          *q = n;
          return q + 1;
        },
        [](void* p) -> int { return p ? int(static_cast<sqlite3_int64*>(p)[-1]) : 0; },
        [](int n) -> int { return (n + 7) & ~7; },
        [](void*) -> int { return SQLITE_OK; },
        [](void*) {},
        nullptr};
    return sqlite3_config(SQLITE_CONFIG_MALLOC, &methods) == SQLITE_OK;
  }();
  (void)done;
}

struct SqlitePeer {
  SqlitePeer(std::string file, int cacheKiB) : path(std::move(file)) {
    UseTheCLibraryAllocator();
    ::unlink(path.c_str());
    const std::string setup = "PRAGMA cache_size=-" + std::to_string(cacheKiB) +
                              "; CREATE TABLE t(id INTEGER, amount REAL, name TEXT);"
                              " CREATE UNIQUE INDEX byid ON t(id);";
    ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK && Exec(setup.c_str());
  }
  ~SqlitePeer() {
    sqlite3_close(db);
    ::unlink(path.c_str());
    ::unlink((path + "-journal").c_str());
  }
  bool Exec(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
  // One transaction of prepared inserts.
  bool Fill(const std::vector<int32_t>& ids) {
    sqlite3_stmt* st = nullptr;
    bool good = Exec("BEGIN") &&
                sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?)", -1, &st, nullptr) == SQLITE_OK;
    char name[24];
    for (size_t k = 0; good && k < ids.size(); ++k) {
      std::snprintf(name, sizeof name, "Unit %d", ids[k]);
      sqlite3_bind_int(st, 1, ids[k]);
      sqlite3_bind_double(st, 2, ids[k] * 0.5);
      sqlite3_bind_text(st, 3, name, -1, SQLITE_STATIC);
      good = sqlite3_step(st) == SQLITE_DONE && sqlite3_reset(st) == SQLITE_OK;
    }
    sqlite3_finalize(st);
    return good && Exec("COMMIT");
  }
  // Every row in table order through one prepared statement.
  double SumAll() {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT amount, name FROM t", -1, &st, nullptr);
    double sum = 0;
    while (sqlite3_step(st) == SQLITE_ROW) sum += sqlite3_column_double(st, 0);
    sqlite3_finalize(st);
    return sum;
  }
  // One keyed read per id through one prepared statement.
  double SumForIds(const std::vector<int32_t>& ids) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT amount, name FROM t WHERE id=?", -1, &st, nullptr);
    double sum = 0;
    for (int32_t id : ids) {
      sqlite3_bind_int(st, 1, id);
      if (sqlite3_step(st) == SQLITE_ROW) sum += sqlite3_column_double(st, 0);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    return sum;
  }
  std::string path;
  sqlite3* db = nullptr;
  bool ok = false;
};

}  // namespace zrbench
