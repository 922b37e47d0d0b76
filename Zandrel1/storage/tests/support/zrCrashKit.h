// Crash trials of the block layer: a file layer that records every create,
// write, size change, sync and removal in a folder, a model of what a stop
// at any point of that record leaves on disk, and a run of commits whose
// committed states are known, with the checks of a table after the stop.
//
// What a stop leaves (Stop):
//   kKill   the process ends: every operation so far has reached the file
//           system;
//   kPower  the power fails: every file holds what it held at its last sync
//           and exists as it did at the folder's last sync (a write-through
//           write is synced by itself); with headerLands also the table's
//           header writes after its last sync land, the worst reordering for
//           a header written last;
//   kTorn   as kKill, but the last write, when longer than one 512-byte
//           sector, reached only its first half (whole sectors).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "zrBlockTestKit.h"

namespace crashkit {

struct Op {
  enum Kind { kCreate, kWrite, kTruncate, kSync, kUnlink } kind;
  std::string path;
  off_t position = 0;  // kWrite: where; kTruncate: the new size
  std::vector<uint8_t> bytes;
};

// Records the operations on the files of one folder (and syncs of the
// folder itself). Runs whose syncs come from the flush thread, at moments
// of its own, record no syncs (logSyncs false) and are stopped by kKill only.
// What a stop leaves is worked out from the record, so nothing waits for the
// medium: a sync is recorded, not done, and write-through writes are
// recorded as synced.
class RecordingIO final : public TzrFileIO {
 public:
  RecordingIO(std::string folder, bool logSyncs)
      : m_folder(std::move(folder)), m_logSyncs(logSyncs) {}
  int Open(const char* path, int flags, mode_t mode) override {
    const bool existed = ::access(path, F_OK) == 0;
    const int fd = TzrFileIO::Open(path, flags & ~O_DSYNC, mode);
    if (fd < 0 || !Mine(path)) return fd;
    std::lock_guard<std::mutex> g(m_lock);
    m_paths[fd] = {path, (flags & O_DSYNC) != 0};
    if (!existed && (flags & O_CREAT)) ops.push_back({Op::kCreate, path, 0, {}});
    return fd;
  }
  int Close(int fd) override {
    {
      std::lock_guard<std::mutex> g(m_lock);
      m_paths.erase(fd);
    }
    return TzrFileIO::Close(fd);
  }
  ssize_t PWrite(int fd, const void* b, size_t n, off_t pos) override {
    const ssize_t done = TzrFileIO::PWrite(fd, b, n, pos);
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_paths.find(fd);
    if (it != m_paths.end() && done > 0) {
      const auto* p = static_cast<const uint8_t*>(b);
      ops.push_back({Op::kWrite, it->second.path, pos, std::vector<uint8_t>(p, p + done)});
      if (it->second.writeThrough && m_logSyncs) ops.push_back({Op::kSync, it->second.path, 0, {}});
    }
    return done;
  }
  int Truncate(int fd, off_t size) override {
    const int rc = TzrFileIO::Truncate(fd, size);
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_paths.find(fd);
    if (it != m_paths.end() && rc == 0) ops.push_back({Op::kTruncate, it->second.path, size, {}});
    return rc;
  }
  // Room taken past the end extends the file as a size change does.
  int Allocate(int fd, off_t position, off_t count) override {
    const off_t before = TzrFileIO::Size(fd);
    const int rc = TzrFileIO::Allocate(fd, position, count);
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_paths.find(fd);
    if (it != m_paths.end() && rc == 0 && position + count > before)
      ops.push_back({Op::kTruncate, it->second.path, position + count, {}});
    return rc;
  }
  int Sync(int fd) override {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_paths.find(fd);
    if (it != m_paths.end() && m_logSyncs) ops.push_back({Op::kSync, it->second.path, 0, {}});
    return 0;
  }
  int Unlink(const char* path) override {
    const int rc = TzrFileIO::Unlink(path);
    std::lock_guard<std::mutex> g(m_lock);
    if (rc == 0 && Mine(path)) ops.push_back({Op::kUnlink, path, 0, {}});
    return rc;
  }

  std::vector<Op> ops;  // GUARDED_BY(m_lock) while the run goes on

 private:
  bool Mine(const std::string& path) const {
    return path == m_folder ||
           (path.size() > m_folder.size() && path.compare(0, m_folder.size(), m_folder) == 0 &&
            path[m_folder.size()] == '/');
  }
  struct Handle {
    std::string path;
    bool writeThrough = false;
  };
  const std::string m_folder;
  const bool m_logSyncs;
  std::mutex m_lock;
  std::map<int, Handle> m_paths;
};

// A file layer that never waits for the medium: for checking files after
// a trial, where their way to the medium does not matter.
class NoSyncIO final : public TzrFileIO {
 public:
  int Open(const char* path, int flags, mode_t mode) override {
    return TzrFileIO::Open(path, flags & ~O_DSYNC, mode);
  }
  int Sync(int) override { return 0; }
};

// A file layer that ends the process at its k-th sync, for a forked child:
// its parent then finds the folder as a killed process leaves it. Every
// write of a killed process reaches the file system, so no write waits for
// the medium.
class ExitAtSyncIO final : public TzrFileIO {
 public:
  explicit ExitAtSyncIO(int k) : m_k(k) {}
  int Open(const char* path, int flags, mode_t mode) override {
    return TzrFileIO::Open(path, flags & ~O_DSYNC, mode);
  }
  int Sync(int) override {
    if (++m_syncs == m_k) _exit(0);
    return 0;
  }

 private:
  const int m_k;
  int m_syncs = 0;
};

enum class Stop { kKill, kPower, kTorn };

// Calls trial(k, stop, what) for a stop after every count k = 0 ..
// ops.size() of operations and every way of stopping that differs there (a
// torn write only after a write longer than one sector); `what` names the
// stop. A trial answering false ends the run.
template <typename Trial>
void ForEachStop(const std::vector<Op>& ops, Trial trial) {
  for (size_t k = 0; k <= ops.size(); ++k)
    for (Stop stop : {Stop::kKill, Stop::kPower, Stop::kTorn}) {
      if (stop == Stop::kTorn &&
          (k == 0 || ops[k - 1].kind != Op::kWrite || ops[k - 1].bytes.size() <= 512))
        continue;
      const std::string what = std::string(stop == Stop::kPower  ? "power lost"
                                           : stop == Stop::kTorn ? "write torn"
                                                                 : "stopped") +
                               " after operation " + std::to_string(k) + " of " +
                               std::to_string(ops.size());
      if (!trial(k, stop, what)) return;
    }
}

inline std::vector<uint8_t> FileBytes(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return bytes;
  uint8_t buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
    bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(f);
  return bytes;
}

// The files of a folder, by name.
using Folder = std::map<std::string, std::vector<uint8_t>>;

inline Folder ReadFolder(const std::string& folder) {
  Folder files;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.is_regular_file()) files[e.path().filename().string()] = FileBytes(e.path().string());
  return files;
}

// The folder a stop after the first `count` operations leaves, starting
// from `base` (the folder, synced, before the first operation).
inline Folder Leave(const std::string& folder, const Folder& base, const std::vector<Op>& ops,
                    size_t count, Stop stop, bool headerLands = false,
                    const std::string& table = "") {
  auto name = [&](const std::string& path) {
    return std::filesystem::path(path).filename().string();
  };
  Folder current = base, durable = base;
  std::set<std::string> durableNames;
  for (const auto& f : base) durableNames.insert(f.first);
  std::vector<const Op*> lateHeaderWrites;
  for (size_t i = 0; i < count; ++i) {
    const Op& op = ops[i];
    const bool last = i + 1 == count;
    if (op.path == folder) {  // the folder synced: its names are durable now
      if (op.kind == Op::kSync) {
        durableNames.clear();
        for (const auto& f : current) durableNames.insert(f.first);
      }
      continue;
    }
    const std::string n = name(op.path);
    switch (op.kind) {
      case Op::kCreate:
        current[n].clear();
        durable[n].clear();
        break;
      case Op::kWrite: {
        std::vector<uint8_t>& b = current[n];
        // A disk writes a 512-byte sector whole: a longer write may stop
        // between sectors.
        const size_t length = stop == Stop::kTorn && last && op.bytes.size() > 512
                                  ? (op.bytes.size() / 2) & ~size_t(511)
                                  : op.bytes.size();
        if (b.size() < size_t(op.position) + length) b.resize(size_t(op.position) + length);
        std::copy(op.bytes.begin(), op.bytes.begin() + long(length), b.begin() + op.position);
        if (headerLands && n == table && op.position == 0) lateHeaderWrites.push_back(&op);
        break;
      }
      case Op::kTruncate:
        current[n].resize(size_t(op.position));
        break;
      case Op::kSync:
        durable[n] = current[n];
        if (n == table) lateHeaderWrites.clear();
        break;
      case Op::kUnlink:
        current.erase(n);
        break;
    }
  }
  if (stop != Stop::kPower) return current;
  Folder left;
  for (const std::string& n : durableNames)
    left[n] = durable.count(n) ? durable[n] : std::vector<uint8_t>();
  for (const Op* op : lateHeaderWrites) {
    std::vector<uint8_t>& b = left[table];
    if (b.size() < op->position + op->bytes.size()) b.resize(op->position + op->bytes.size());
    std::copy(op->bytes.begin(), op->bytes.end(), b.begin() + op->position);
  }
  return left;
}

// Replaces the contents of a folder by the given files.
inline void Materialize(const std::string& folder, const Folder& files) {
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  for (const auto& [n, bytes] : files) {
    FILE* f = std::fopen((folder + "/" + n).c_str(), "wb");
    ASSERT_TRUE(f);
    if (!bytes.empty()) {
      ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    }
    std::fclose(f);
  }
}

// What a committed state of a table holds.
struct TableState {
  uint64_t tx = 0;  // the header's transaction number
  uint32_t count = 1;
  std::map<uint32_t, std::pair<uint64_t, uint8_t>> live;  // block -> (written by tx, payload byte)
  std::set<uint32_t> free;
  size_t returnedAt = 0;  // operations recorded when its commit answered
};

class CrashFixture : public BlockLayerTest {
 protected:
  void TearDown() override {
    SetFileIO(nullptr);
    BlockLayerTest::TearDown();
  }

  uint64_t HeaderTx(TzrBaseFile* f) {
    TzrBlockRef h;
    EXPECT_TRUE(m_bm->GetHeaderBlock(f, nullptr, h, false).ok());
    return h ? Get64(h.Data() + 8) : 0;
  }

  TzrStatus AllocateFilled(TzrBaseFile* f, TzrBaseTransaction* tx, uint8_t fill, uint32_t& n) {
    std::unique_ptr<TzrBaseFileHeaderAccess> access;
    ZR_RETURN_IF_ERROR(f->m_headerFactory->CreateHeaderAccess(tx, true, access));
    TzrBlockRef block;
    ZR_RETURN_IF_ERROR(access->AllocateBlock(tx, block));
    std::memcpy(block.Data(), "TEST", 4);
    std::memset(block.Data() + 16, fill, f->m_usableBlockSize - 16);
    n = Get32(block.Data() + 4);
    return TzrStatus::Ok();
  }

  TzrStatus Free(TzrBaseFile* f, TzrBaseTransaction* tx, uint32_t n) {
    std::unique_ptr<TzrBaseFileHeaderAccess> access;
    ZR_RETURN_IF_ERROR(f->m_headerFactory->CreateHeaderAccess(tx, true, access));
    TzrBlockRef block;
    ZR_RETURN_IF_ERROR(m_bm->GetBlock(f, tx, block, true, n));
    return access->FreeBlock(block.Data());
  }

  // Five commits that append, rewrite, free and reuse blocks, the last
  // rewriting data blocks only; answers the committed states (the one before
  // the first commit included). durable: each commit syncs the files before
  // it answers (a journaled commit always does).
  // io, when given, stamps each state with the operations recorded when its
  // commit answered.
  std::vector<TableState> Scenario(TzrBaseFile* f, bool durable, bool journaled,
                                   RecordingIO* io = nullptr) {
    std::vector<TableState> states(1);
    states[0].tx = HeaderTx(f);
    states[0].count = f->m_blockCount;
    TableState s = states[0];
    auto commit = [&](TzrBaseTransaction& tx) {
      TzrStatus st = durable ? DurableCommit(&tx) : tx.CommitCurrentLevel();
      EXPECT_TRUE(st.ok()) << st.Text();
      s.tx = tx.m_number;
      s.count = f->m_blockCount;
      s.returnedAt = io ? io->ops.size() : 0;
      states.push_back(s);
    };
    auto alloc = [&](TzrBaseTransaction& tx, uint8_t fill) {
      uint32_t n = 0;
      TzrStatus st = AllocateFilled(f, &tx, fill, n);
      EXPECT_TRUE(st.ok()) << st.Text();
      s.free.erase(n);
      s.live[n] = {tx.m_number, fill};
    };
    auto rewrite = [&](TzrBaseTransaction& tx, uint32_t n, uint8_t fill) {
      Write(f, &tx, n, fill);
      s.live[n] = {tx.m_number, fill};
    };
    auto release = [&](TzrBaseTransaction& tx, uint32_t n) {
      TzrStatus st = Free(f, &tx, n);
      EXPECT_TRUE(st.ok()) << st.Text();
      s.live.erase(n);
      s.free.insert(n);
    };
    {
      TzrBaseTransaction tx(m_mgr.get(), journaled, false);
      alloc(tx, 0x11), alloc(tx, 0x11), alloc(tx, 0x11);  // blocks 1..3
      commit(tx);
    }
    {
      TzrBaseTransaction tx(m_mgr.get(), journaled, false);
      rewrite(tx, 1, 0x22);
      release(tx, 2);
      alloc(tx, 0x22), alloc(tx, 0x22);  // blocks 4, 5 beyond the end
      commit(tx);
    }
    {
      TzrBaseTransaction tx(m_mgr.get(), journaled, false);
      alloc(tx, 0x33);  // block 2 again, from the free list
      release(tx, 3);
      rewrite(tx, 5, 0x33);
      commit(tx);
    }
    {
      TzrBaseTransaction tx(m_mgr.get(), journaled, false);
      release(tx, 1);
      release(tx, 4);
      commit(tx);
    }
    {
      TzrBaseTransaction tx(m_mgr.get(), journaled, false);
      rewrite(tx, 2, 0x44);  // data blocks only: the header changes by its stamp alone
      rewrite(tx, 5, 0x44);
      commit(tx);
    }
    return states;
  }

  // Checks a table a stop left. exact: the table must be in one committed
  // state in every block (a journaled run after recovery); otherwise a block
  // may be newer than the header, and a free list a stopped commit broke by
  // reusing a block may refuse allocation (8962). stoppedAt: the stop came
  // after that many operations, so no commit that had answered by then may
  // be missing (pass SIZE_MAX when commits did not wait for the medium).
  // `where` names the trial.
  void Verify(const std::string& path, const std::vector<TableState>& states,
              const std::string& where, bool exact, bool journaled, size_t stoppedAt = SIZE_MAX) {
    TzrBaseFile* g = nullptr;
    {
      auto file = TzrBaseFile::CreateFileObject(true, path, m_bm.get());
      TzrStatus s = file->Open(zrAccessReadWrite, zrShareExclusive, false, false);
      ASSERT_TRUE(s.ok()) << where << ": " << s.Text();
      m_files.push_back(std::move(file));
      g = m_files.back().get();
    }
    const uint64_t headerTx = HeaderTx(g);
    const TableState* state = nullptr;
    for (const TableState& st : states)
      if (st.tx == headerTx) state = &st;
    ASSERT_TRUE(state) << where << ": the header carries transaction " << headerTx
                       << ", no committed state";
    for (const TableState& st : states)
      if (stoppedAt != SIZE_MAX && st.returnedAt != 0 && st.returnedAt <= stoppedAt) {
        ASSERT_GE(state - states.data(), &st - states.data())
            << where << ": the commit of transaction " << st.tx << " had answered and is missing";
      }
    bool torn = false;
    {
      std::unique_ptr<TzrBaseFileHeaderAccess> access;
      ASSERT_TRUE(g->m_headerFactory->CreateHeaderAccess(nullptr, false, access).ok());
      auto* h = static_cast<Tzr1xFileHeaderAccess*>(access.get());
      EXPECT_EQ(h->BlockCount(), state->count) << where;
      EXPECT_EQ(h->FreeBlockCount(), state->free.size()) << where;
      // The free list names free blocks only.
      uint32_t n = h->FirstFreeBlock();
      for (size_t i = 0; i < state->free.size() && !torn; ++i) {
        ASSERT_TRUE(state->free.count(n)) << where << ": the free list names block " << n;
        TzrBlockRef b;
        TzrStatus s = m_bm->GetBlock(g, nullptr, b, false, n);
        ASSERT_TRUE(s.ok()) << where << ": free block " << n << ": " << s.Text();
        if (!exact && Get64(b.Data() + 8) > headerTx) {
          torn = true;  // reused by a stopped commit; only a journal undoes that
        } else {
          ASSERT_EQ(std::memcmp(b.Data(), "DEAD", 4), 0) << where << ": free block " << n;
          n = Get32(b.Data() + 16);
        }
      }
      if (!torn) {
        EXPECT_EQ(n, zrNoBlock) << where;
      }
    }
    // Every live block is on disk as the header's state wrote it (or newer,
    // when not exact).
    for (const auto& [n, written] : state->live) {
      TzrBlockRef b;
      TzrStatus s = m_bm->GetBlock(g, nullptr, b, false, n);
      ASSERT_TRUE(s.ok()) << where << ": live block " << n << ": " << s.Text();
      const uint64_t tx = Get64(b.Data() + 8);
      if (exact) {
        EXPECT_EQ(tx, written.first) << where << ": block " << n;
      } else {
        EXPECT_GE(tx, written.first)
            << where << ": block " << n << " is older than the header says";
      }
      if (tx == written.first) {
        EXPECT_EQ(b.Data()[16], written.second) << where << ": block " << n;
      }
    }
    // Later commits work: every live block rewritten, two blocks allocated
    // and the result read back after reopening.
    std::set<uint32_t> live;
    for (const auto& e : state->live) live.insert(e.first);
    TzrStatus s;
    {
      TzrBaseTransaction tx(m_mgr.get(), journaled, false);
      for (uint32_t b : live) Write(g, &tx, b, 0x77);
      for (int i = 0; i < 2 && s.ok(); ++i) {
        uint32_t n = 0;
        s = AllocateFilled(g, &tx, 0x78, n);
        if (s.ok()) live.insert(n);
      }
      if (s.ok()) s = DurableCommit(&tx);
    }
    if (!s.ok()) {
      EXPECT_TRUE(torn) << where << ": " << s.Text();
      EXPECT_EQ(s.Code(), zrecCorruptFile) << where;
      TzrBaseTransaction again(m_mgr.get(), journaled, false);
      live.clear();
      for (const auto& e : state->live) {
        Write(g, &again, e.first, 0x77);
        live.insert(e.first);
      }
      s = DurableCommit(&again);
    }
    ASSERT_TRUE(s.ok()) << where << ": " << s.Text();
    ASSERT_TRUE(g->Close().ok()) << where;
    m_bm->ReleaseFileBlocks(g);
    {
      auto file = TzrBaseFile::CreateFileObject(true, path, m_bm.get());
      ASSERT_TRUE(file->Open(zrAccessReadWrite, zrShareExclusive, false, false).ok()) << where;
      m_files.push_back(std::move(file));
      g = m_files.back().get();
    }
    HeaderTx(g);  // the header first: it names the encryption
    for (uint32_t b : live) {
      const int got = Read(g, nullptr, b);
      EXPECT_TRUE(got == 0x77 || got == 0x78) << where << ": block " << b << " reads " << got;
    }
    ASSERT_TRUE(g->Close().ok()) << where;
    m_bm->ReleaseFileBlocks(g);
  }
};

}  // namespace crashkit
