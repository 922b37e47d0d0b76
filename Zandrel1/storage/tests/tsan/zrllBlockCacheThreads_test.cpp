// Randomized multi-threaded run of the block cache and block transactions
// against an in-memory model: writers with nested levels (commit or roll back
// each level), snapshot readers that must keep seeing the database as it was
// when they started, plain readers that must never see a torn or foreign
// image, pinning readers that hold committed images while other threads
// commit over them (with and without snapshots running) and check every
// byte again, and a cache limit small enough that trimming drops and spills
// images all the time. Meant for ThreadSanitizer as well.
//
// The test plays the server's part: a writer holds its table's lock for the
// whole transaction (one writer per file), and commits are ordered against
// snapshot starts by an epoch lock so the model knows what each snapshot saw.
#include <shared_mutex>
#include <thread>

#include "../support/zrBlockTestKit.h"

namespace {

constexpr int kFiles = 2;
constexpr uint32_t kBlocks = 48;       // per file, numbered 1..kBlocks
// File 0: 64 KB blocks (16 spill pieces each); file 1: encrypted 4 KB blocks.
constexpr uint8_t kSizeIndex[2] = {4, 0};
constexpr int kWriters = 4, kSnapshotReaders = 2, kPlainReaders = 2, kPinningReaders = 2;
constexpr int kTransactionsPerWriter = 80;
constexpr size_t kPinsPerRound = 8;

struct Table {
  TzrBaseFile* file = nullptr;
  std::mutex tableLock;                 // the server's table lock
  std::vector<uint32_t> model;          // committed version per block; GUARDED_BY(epoch)
};

class CacheThreadsTest : public BlockLayerTest {
 protected:
  // Fills the payload with the version and checks it back.
  // (The payload runs from 16 to the usable size, a multiple of 16.)
  static void Fill(uint8_t* image, uint32_t usable, uint32_t version) {
    for (uint32_t off = 16; off < 32; off += 4) Put32(image + off, version);
    for (uint32_t done = 16; 16 + done < usable;) {  // doubling copies
      const uint32_t n = std::min(done, usable - 16 - done);
      std::memcpy(image + 16 + done, image + 16, n);
      done += n;
    }
  }
  // Every 64th word and the last one: enough to catch a torn or foreign image.
  static bool Uniform(const uint8_t* image, uint32_t usable, uint32_t& version) {
    version = Get32(image + 16);
    for (uint32_t off = 16; off + 4 <= usable; off += 256)
      if (Get32(image + off) != version) return false;
    return Get32(image + usable - 4) == version;
  }

  uint32_t ReadVersion(Table& t, TzrBaseTransaction* tx, uint32_t n) {
    TzrBlockRef ref;
    TzrStatus s = m_bm->GetBlock(t.file, tx, ref, false, n);
    EXPECT_TRUE(s.ok()) << s.Text();
    if (!s.ok()) return 0xFFFFFFFF;
    uint32_t v = 0;
    EXPECT_TRUE(Uniform(ref.Data(), t.file->m_usableBlockSize, v)) << "torn image of block " << n;
    EXPECT_EQ(Get32(ref.Data() + 4), n);
    return v;
  }

  void Writer(int id) {
    std::mt19937 rng(1000 + id);
    for (int round = 0; round < kTransactionsPerWriter; ++round) {
      Table& t = m_tables[rng() % kFiles];
      std::lock_guard<std::mutex> tableLock(t.tableLock);
      std::vector<std::vector<uint32_t>> levels;
      {
        std::shared_lock<std::shared_mutex> e(m_epoch);
        levels.push_back(t.model);
      }
      TzrBaseTransaction tx(m_mgr.get(), false, false);
      const int steps = 4 + int(rng() % 12);
      for (int step = 0; step < steps; ++step) {
        const uint32_t n = 1 + rng() % kBlocks;
        switch (rng() % 6) {
          case 0:
          case 1: {  // write
            TzrBlockRef ref;
            TzrStatus s = m_bm->GetBlock(t.file, &tx, ref, true, n);
            ASSERT_TRUE(s.ok()) << s.Text();
            const uint32_t v = ++m_version;
            Fill(ref.Data(), t.file->m_usableBlockSize, v);
            levels.back()[n - 1] = v;
            break;
          }
          case 2:  // read own view
            EXPECT_EQ(ReadVersion(t, &tx, n), levels.back()[n - 1]) << "writer view of block " << n;
            break;
          case 3:
            if (levels.size() < 4) {
              tx.StartLevel();
              levels.push_back(levels.back());
            }
            break;
          case 4:
            if (levels.size() > 1) {
              ASSERT_TRUE(tx.CommitCurrentLevel().ok());
              levels[levels.size() - 2] = levels.back();
              levels.pop_back();
            }
            break;
          case 5:
            if (levels.size() > 1) {
              tx.RollbackCurrentLevel();
              levels.pop_back();
            }
            break;
        }
      }
      while (levels.size() > 1) {
        ASSERT_TRUE(tx.CommitCurrentLevel().ok());
        levels[levels.size() - 2] = levels.back();
        levels.pop_back();
      }
      if (rng() % 4 == 0) {
        tx.RollbackCurrentLevel();
        continue;
      }
      std::vector<std::string> stats;
      m_bm->GetStatistics(stats);
      if (stats[1] != "0 kbyte") m_sawSpill = true;
      std::unique_lock<std::shared_mutex> e(m_epoch);
      TzrStatus s = tx.CommitCurrentLevel();
      ASSERT_TRUE(s.ok()) << s.Text();
      t.model = levels.back();
      m_commits.fetch_add(1);
    }
  }

  void SnapshotReader(int id) {
    std::mt19937 rng(2000 + id);
    while (!m_stop.load()) {
      // No new snapshot while a pinning reader wants commits without any.
      if (m_quiet.load()) {
        std::this_thread::yield();
        continue;
      }
      m_activeSnapshots.fetch_add(1);
      if (!m_quiet.load()) OneSnapshot(rng);
      m_activeSnapshots.fetch_sub(1);
    }
  }

  void OneSnapshot(std::mt19937& rng) {
    Table& t = m_tables[rng() % kFiles];
    std::vector<uint32_t> seen;
    std::unique_ptr<TzrBaseTransaction> snap;
    {
      std::shared_lock<std::shared_mutex> e(m_epoch);
      snap = std::make_unique<TzrBaseTransaction>(m_mgr.get(), false, true);
      seen = t.model;
    }
    for (int k = 0; k < 20; ++k) {
      const uint32_t n = 1 + rng() % kBlocks;
      EXPECT_EQ(ReadVersion(t, snap.get(), n), seen[n - 1]) << "snapshot view of block " << n;
      std::this_thread::yield();
    }
    snap.reset();
    m_snapshotsEnded.fetch_add(1);
  }

  void PlainReader(int id) {
    std::mt19937 rng(3000 + id);
    while (!m_stop.load()) {
      Table& t = m_tables[rng() % kFiles];
      const uint32_t n = 1 + rng() % kBlocks;
      uint32_t floor;
      {
        std::shared_lock<std::shared_mutex> e(m_epoch);
        floor = t.model[n - 1];
      }
      TzrBlockRef ref;
      TzrStatus s = m_bm->GetBlock(t.file, nullptr, ref, false, n);
      ASSERT_TRUE(s.ok()) << s.Text();
      uint32_t v = 0, again = 0;
      EXPECT_TRUE(Uniform(ref.Data(), t.file->m_usableBlockSize, v)) << "torn image of block " << n;
      // Versions only grow on commit; a rolled-back or uncommitted one is never seen.
      EXPECT_GE(v, floor);
      // A pinned image stays as it was while commits replace the block.
      for (int k = 0; k < 3; ++k) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        EXPECT_TRUE(Uniform(ref.Data(), t.file->m_usableBlockSize, again));
        ASSERT_EQ(again, v) << "pinned image of block " << n << " changed under its reader";
      }
    }
  }

  // Pins committed images exactly as the model has them, keeps them while
  // writers commit over those blocks, and checks every byte again. Odd rounds
  // run with no snapshot transaction at all (a commit replaces the image at
  // once), even rounds beside the snapshot readers (the image moves to a
  // snapshot first and is let go when that snapshot ends).
  void PinningReader(int id) {
    std::mt19937 rng(4000 + id);
    for (int round = 0; !m_stop.load(); ++round) {
      const bool quiet = round % 2 == 1;
      if (quiet) {
        m_quiet.fetch_add(1);
        while (m_activeSnapshots.load() > 0) std::this_thread::yield();
      }
      PinRound(rng, quiet);
      if (quiet) m_quiet.fetch_sub(1);
    }
  }

  void PinRound(std::mt19937& rng, bool quiet) {
    struct Pin {
      Table* t;
      uint32_t n, version;
      TzrBlockRef ref;
      std::vector<uint8_t> bytes;  // the image as pinned
    };
    std::vector<Pin> pins(kPinsPerRound);
    {
      std::shared_lock<std::shared_mutex> e(m_epoch);  // no commit while pinning
      for (Pin& p : pins) {
        p.t = &m_tables[rng() % kFiles];
        p.n = 1 + rng() % kBlocks;
        p.version = p.t->model[p.n - 1];
        TzrStatus s = m_bm->GetBlock(p.t->file, nullptr, p.ref, false, p.n);
        EXPECT_TRUE(s.ok()) << s.Text();
        if (!s.ok()) return;
        const uint32_t usable = p.t->file->m_usableBlockSize;
        p.bytes.assign(p.ref.Data(), p.ref.Data() + usable);
        uint32_t v = 0;
        EXPECT_TRUE(Uniform(p.bytes.data(), usable, v)) << "torn image of block " << p.n;
        EXPECT_EQ(v, p.version) << "pinned image of block " << p.n << " is not the committed one";
        EXPECT_EQ(Get32(p.bytes.data() + 4), p.n);
      }
    }
    // Wait until most pinned blocks were committed over, by several
    // transactions, and (beside snapshots) until the snapshots of that time ended.
    const uint64_t commits = m_commits.load(), ended = m_snapshotsEnded.load();
    while (!m_stop.load()) {
      size_t replaced = 0;
      {
        std::shared_lock<std::shared_mutex> e(m_epoch);
        for (const Pin& p : pins) replaced += p.t->model[p.n - 1] != p.version;
      }
      if (2 * replaced >= pins.size() && m_commits.load() >= commits + 8 &&
          (quiet || m_snapshotsEnded.load() >= ended + 2 * kSnapshotReaders))
        break;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    size_t replaced = 0;
    {
      std::shared_lock<std::shared_mutex> e(m_epoch);
      for (const Pin& p : pins) replaced += p.t->model[p.n - 1] != p.version;
    }
    for (const Pin& p : pins)
      ASSERT_EQ(std::memcmp(p.ref.Data(), p.bytes.data(), p.bytes.size()), 0)
          << "pinned image of block " << p.n << " (version " << p.version << ") changed under its reader"
          << (quiet ? " without snapshots" : " beside snapshots");
    m_replacedWhilePinned[quiet ? 1 : 0].fetch_add(replaced);
  }

  Table m_tables[kFiles];
  std::shared_mutex m_epoch;
  std::atomic<uint32_t> m_version{0};
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_sawSpill{false};
  std::atomic<uint64_t> m_commits{0};
  std::atomic<uint64_t> m_snapshotsEnded{0};
  std::atomic<int> m_activeSnapshots{0};
  std::atomic<int> m_quiet{0};  // pinning readers that want no snapshot
  std::atomic<uint64_t> m_replacedWhilePinned[2] = {0, 0};  // beside snapshots, without
};

TEST_F(CacheThreadsTest, BlocksStayEqualToTheModel) {
  for (int k = 0; k < kFiles; ++k) {
    Table& t = m_tables[k];
    t.file = NewTable("t" + std::to_string(k) + ".zr1", kSizeIndex[k], k == 1 ? "zr1xDefault" : "");
    TzrBaseTransaction tx(m_mgr.get(), false, false);
    for (uint32_t n = 1; n <= kBlocks; ++n) {
      std::unique_ptr<TzrBaseFileHeaderAccess> access;
      ASSERT_TRUE(t.file->m_headerFactory->CreateHeaderAccess(&tx, true, access).ok());
      TzrBlockRef ref;
      ASSERT_TRUE(access->AllocateBlock(&tx, ref).ok());
      Fill(ref.Data(), t.file->m_usableBlockSize, 0);
    }
    ASSERT_TRUE(DurableCommit(&tx).ok());
    t.model.assign(kBlocks, 0);
  }
  m_bm->SetMaxRAM(1);
  ASSERT_TRUE(m_bm->SetTempStoreSize(16).ok());

  std::vector<std::thread> readers, writers;
  for (int k = 0; k < kSnapshotReaders; ++k) readers.emplace_back([this, k] { SnapshotReader(k); });
  for (int k = 0; k < kPlainReaders; ++k) readers.emplace_back([this, k] { PlainReader(k); });
  for (int k = 0; k < kPinningReaders; ++k) readers.emplace_back([this, k] { PinningReader(k); });
  for (int k = 0; k < kWriters; ++k) writers.emplace_back([this, k] { Writer(k); });
  for (auto& w : writers) w.join();
  m_stop = true;
  for (auto& r : readers) r.join();

  EXPECT_TRUE(m_sawSpill.load());  // the limit really forced images out to the storage
  // Commits really replaced pinned images, both with and without snapshots running.
  EXPECT_GT(m_replacedWhilePinned[0].load(), 0u);
  EXPECT_GT(m_replacedWhilePinned[1].load(), 0u);
  {
    std::lock_guard<std::mutex> lock(m_bm->Padlock());
    EXPECT_TRUE(m_bm->CheckInvariants());
  }
  for (int k = 0; k < kFiles; ++k)
    for (uint32_t n = 1; n <= kBlocks; ++n)
      EXPECT_EQ(ReadVersion(m_tables[k], nullptr, n), m_tables[k].model[n - 1]) << "file " << k << " block " << n;
  // And the same from disk.
  for (int k = 0; k < kFiles; ++k) {
    CloseTable(m_tables[k].file);
    TzrBaseFile* f = nullptr;
    ASSERT_TRUE(OpenTable("t" + std::to_string(k) + ".zr1", f).ok());
    m_tables[k].file = f;
    for (uint32_t n = 1; n <= kBlocks; ++n)
      EXPECT_EQ(ReadVersion(m_tables[k], nullptr, n), m_tables[k].model[n - 1]) << "disk: file " << k << " block " << n;
  }
}

}  // namespace
