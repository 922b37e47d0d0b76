// Block layer costs: a read of a cached block, a durable commit of one block
// without and with a journal (fail-safe), and -- measured in the same run and
// folder -- the disk's own rate of write+sync pairs, the physical limit no
// durable commit can beat, and SQLite's rate of durable one-row updates
// (rollback journal, synchronous=FULL), a peer doing the same work.
//
// Files go to $KELVO_BENCH_DIR, else the current folder (a tmpfs such as /tmp
// would make syncs free and the comparison meaningless).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sqlite3.h>

#include "zr1xFileHeader.h"
#include "zr1xJournal.h"
#include "zrllBlockTransaction.h"
#include "zrllBufferManager.h"

namespace {

class BenchTransactionMgr final : public TzrBaseTransactionMgr {
 public:
  using TzrBaseTransactionMgr::TzrBaseTransactionMgr;
  uint64_t NextTransactionNumber() override { return ++m_n; }
  uint64_t OldestTransactionNumber() override { return m_n; }
  // A rollback journal in journalFolder when that is set.
  std::unique_ptr<TzrJournal> CreateJournal(TzrBaseTransaction*) override {
    if (journalFolder.empty()) return nullptr;
    return CreateJournalEngine(journalFolder + "/" + std::to_string(++m_journals) + ".z$1");
  }
  std::string journalFolder;

 private:
  std::atomic<uint64_t> m_n{0};
  uint64_t m_journals = 0;
};

std::string BenchDir() {
  const char* d = std::getenv("KELVO_BENCH_DIR");
  return d && *d ? d : ".";
}

// One table file of 64 blocks, created fresh.
struct Fixture {
  explicit Fixture(const std::string& name, const std::string& encryption = "")
      : path(BenchDir() + "/" + name), bm(BenchDir()), mgr(&bm) {
    InitBlockLayer();
    file = TzrBaseFile::CreateFileObject(true, path, &bm);
    file->m_encryptionName = encryption;
    ok = file->Open(zrAccessReadWrite, zrShareExclusive, true, false).ok();
    TzrBaseTransaction tx(&mgr, false, false);
    ok = ok && file->CreateHeader(&tx, zr1xSignature).ok();
    for (int k = 0; ok && k < 64; ++k) {
      std::unique_ptr<TzrBaseFileHeaderAccess> access;
      TzrBlockRef block;
      ok = file->m_headerFactory->CreateHeaderAccess(&tx, true, access).ok() && access->AllocateBlock(&tx, block).ok();
    }
    TzrFlushList list;
    ok = ok && tx.CommitCurrentLevel(&list).ok() && list.Flush(true).ok();
  }
  ~Fixture() {
    (void)file->Close();
    bm.ReleaseFileBlocks(file.get());
    file.reset();
    ::unlink(path.c_str());
  }
  std::string path;
  TzrBufferManager bm;
  BenchTransactionMgr mgr;
  std::unique_ptr<TzrBaseFile> file;
  bool ok = false;
};

void BM_CachedBlockRead(benchmark::State& state) {
  Fixture f("bench_read.zr1");
  if (!f.ok) return state.SkipWithError("setup failed");
  uint32_t n = 1;
  for (auto _ : state) {
    TzrBlockRef ref;
    if (!f.bm.GetBlock(f.file.get(), nullptr, ref, false, n).ok()) return state.SkipWithError("read failed");
    benchmark::DoNotOptimize(ref.Data()[16]);
    n = n % 64 + 1;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CachedBlockRead);

// One block changed and committed durably (written and synced before return).
// Arg 1: encrypted; arg 2: fail-safe, through a rollback journal.
void BM_DurableCommit(benchmark::State& state) {
  const bool encrypted = state.range(0) == 1, journaled = state.range(0) == 2;
  Fixture f(encrypted ? "bench_commit_enc.zr1" : "bench_commit.zr1", encrypted ? "zr1xDefault" : "");
  if (!f.ok) return state.SkipWithError("setup failed");
  if (journaled) f.mgr.journalFolder = BenchDir();
  uint8_t fill = 0;
  for (auto _ : state) {
    TzrBaseTransaction tx(&f.mgr, journaled, false);
    {
      TzrBlockRef ref;
      if (!f.bm.GetBlock(f.file.get(), &tx, ref, true, 1 + fill % 64).ok()) return state.SkipWithError("modify failed");
      std::memset(ref.Data() + 16, ++fill, 256);
    }
    TzrFlushList list;
    if (!tx.CommitCurrentLevel(&list).ok() || !list.Flush(true).ok()) return state.SkipWithError("commit failed");
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(encrypted ? "encrypted" : journaled ? "fail-safe (journal)" : "plain");
}
BENCHMARK(BM_DurableCommit)->Arg(0)->Arg(1)->Arg(2)->UseRealTime();

// The peer: one 256-byte value of a 64-row table updated in its own durable
// transaction (rollback journal, synchronous=FULL), in the same folder.
void BM_SqliteDurableUpdate(benchmark::State& state) {
  const std::string path = BenchDir() + "/bench_peer.sqlite";
  ::unlink(path.c_str());
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return state.SkipWithError("cannot open the database");
  bool ok = sqlite3_exec(db,
                         "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;"
                         "CREATE TABLE t(id INTEGER PRIMARY KEY, v BLOB);"
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 64)"
                         " INSERT INTO t SELECT i, zeroblob(256) FROM n;",
                         nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_stmt* update = nullptr;
  ok = ok && sqlite3_prepare_v2(db, "UPDATE t SET v = ?1 WHERE id = ?2", -1, &update, nullptr) == SQLITE_OK;
  uint8_t value[256] = {};
  uint32_t k = 0;
  for (auto _ : state) {
    if (!ok) break;
    value[0] = uint8_t(++k);
    sqlite3_bind_blob(update, 1, value, sizeof value, SQLITE_STATIC);
    sqlite3_bind_int(update, 2, int(1 + k % 64));
    ok = sqlite3_step(update) == SQLITE_DONE;
    sqlite3_reset(update);
  }
  if (!ok) state.SkipWithError(sqlite3_errmsg(db));
  sqlite3_finalize(update);
  sqlite3_close(db);
  ::unlink(path.c_str());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SqliteDurableUpdate)->UseRealTime();

// The disk itself: one 4 KB write and one data sync per iteration.
void BM_DiskWriteSyncRate(benchmark::State& state) {
  const std::string path = BenchDir() + "/bench_sync.raw";
  const int fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return state.SkipWithError("cannot create the file");
  alignas(4096) static uint8_t page[4096];
  uint64_t k = 0;
  for (auto _ : state) {
    page[0] = uint8_t(k);
    if (::pwrite(fd, page, sizeof page, off_t((k++ % 64) * 4096)) != ssize_t(sizeof page) || ::fdatasync(fd) != 0) {
      state.SkipWithError("write or sync failed");
      break;
    }
  }
  ::close(fd);
  ::unlink(path.c_str());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DiskWriteSyncRate)->UseRealTime();

void BM_EncryptBlock(benchmark::State& state) {
  InitEncryptionEngines();
  std::unique_ptr<TzrBaseEncryptionEngine> engine;
  if (!CreateEncryptionEngine("zr1xDefault", 0, engine).ok()) return state.SkipWithError("no engine");
  std::vector<uint8_t> plain(4096, 7), out(4096);
  for (auto _ : state) {
    (void)engine->EncryptBlock(plain.data(), out.data(), 4096, 4096);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 4096);
}
BENCHMARK(BM_EncryptBlock);

}  // namespace
