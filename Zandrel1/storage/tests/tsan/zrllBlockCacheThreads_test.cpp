// Randomized multi-threaded run of the block cache and block transactions
// against an in-memory model: writers with nested levels (commit or roll back
// each level), snapshot readers that must keep seeing the database as it was
// when they started, plain readers that must never see a torn or foreign
// image, pinning readers that hold committed images while other threads
// commit over them (with and without snapshots running) and check every
// byte again, and a cache limit small enough that trimming drops and spills
// images all the time. Meant for ThreadSanitizer as well.
//
// What the randomized run checks holds whatever the scheduling; how often a
// commit happens to land on a pinned block is left to chance there. The
// cases that must happen every time (a commit replacing a pinned image with
// and without snapshots, images spilled under the cache limit) are driven
// step by step by the test itself.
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
    for (const Pin& p : pins)
      ASSERT_EQ(std::memcmp(p.ref.Data(), p.bytes.data(), p.bytes.size()), 0)
          << "pinned image of block " << p.n << " (version " << p.version << ") changed under its reader"
          << (quiet ? " without snapshots" : " beside snapshots");
  }

  // A table of `blocks` blocks, all at version 0, with its model.
  void MakeTable(int k, const std::string& name, uint32_t blocks) {
    Table& t = m_tables[k];
    t.file = NewTable(name, kSizeIndex[k], k == 1 ? "zr1xDefault" : "");
    TzrBaseTransaction tx(m_mgr.get(), false, false);
    for (uint32_t n = 1; n <= blocks; ++n) {
      std::unique_ptr<TzrBaseFileHeaderAccess> access;
      ASSERT_TRUE(t.file->m_headerFactory->CreateHeaderAccess(&tx, true, access).ok());
      TzrBlockRef ref;
      ASSERT_TRUE(access->AllocateBlock(&tx, ref).ok());
      Fill(ref.Data(), t.file->m_usableBlockSize, 0);
    }
    ASSERT_TRUE(DurableCommit(&tx).ok());
    t.model.assign(blocks, 0);
  }

  // One committed transaction writing a new version into every given block
  // of a table; answers the temporary storage in use just before the commit.
  std::string CommitNewVersion(Table& t, const std::vector<uint32_t>& blocks) {
    TzrBaseTransaction tx(m_mgr.get(), false, false);
    std::vector<uint32_t> model = t.model;
    for (uint32_t n : blocks) {
      TzrBlockRef ref;
      TzrStatus s = m_bm->GetBlock(t.file, &tx, ref, true, n);
      EXPECT_TRUE(s.ok()) << s.Text();
      if (!s.ok()) return "";
      model[n - 1] = ++m_version;
      Fill(ref.Data(), t.file->m_usableBlockSize, model[n - 1]);
    }
    std::vector<std::string> stats;
    m_bm->GetStatistics(stats);
    TzrStatus s = tx.CommitCurrentLevel();
    EXPECT_TRUE(s.ok()) << s.Text();
    t.model = model;
    return stats[1];
  }

  Table m_tables[kFiles];
  std::shared_mutex m_epoch;
  std::atomic<uint32_t> m_version{0};
  std::atomic<bool> m_stop{false};
  std::atomic<uint64_t> m_commits{0};
  std::atomic<uint64_t> m_snapshotsEnded{0};
  std::atomic<int> m_activeSnapshots{0};
  std::atomic<int> m_quiet{0};  // pinning readers that want no snapshot
};

TEST_F(CacheThreadsTest, BlocksStayEqualToTheModel) {
  for (int k = 0; k < kFiles; ++k) ASSERT_NO_FATAL_FAILURE(MakeTable(k, "t" + std::to_string(k) + ".zr1", kBlocks));
  m_bm->SetMaxRAM(1);
  ASSERT_TRUE(m_bm->SetTempStoreSize(16).ok());
  // One transaction modifying all of file 0 (3 MB against a 1 MB limit) has
  // to spill its copies: the limit really forces images out to the storage.
  std::vector<uint32_t> all(kBlocks);
  for (uint32_t n = 1; n <= kBlocks; ++n) all[n - 1] = n;
  EXPECT_NE(CommitNewVersion(m_tables[0], all), "0 kbyte");

  std::vector<std::thread> readers, writers;
  for (int k = 0; k < kSnapshotReaders; ++k) readers.emplace_back([this, k] { SnapshotReader(k); });
  for (int k = 0; k < kPlainReaders; ++k) readers.emplace_back([this, k] { PlainReader(k); });
  for (int k = 0; k < kPinningReaders; ++k) readers.emplace_back([this, k] { PinningReader(k); });
  for (int k = 0; k < kWriters; ++k) writers.emplace_back([this, k] { Writer(k); });
  for (auto& w : writers) w.join();
  m_stop = true;
  for (auto& r : readers) r.join();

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

// Commits over blocks whose committed images a reader keeps pinned, the
// writer on a thread of its own that the test runs to its end before each
// check. Without a snapshot transaction a commit replaces the pinned image
// at once; beside one the image moves to the snapshot and is let go when the
// snapshot ends, still pinned. The pinned bytes never change either way, the
// snapshot keeps its view, and new readers see the new version.
TEST_F(CacheThreadsTest, CommitsReplacePinnedImagesWithAndWithoutSnapshots) {
  constexpr uint32_t kPinned = 24;  // 1.5 MB of 64 KB blocks against a 1 MB limit
  for (int k = 0; k < kFiles; ++k) ASSERT_NO_FATAL_FAILURE(MakeTable(k, "p" + std::to_string(k) + ".zr1", kPinned));
  m_bm->SetMaxRAM(1);
  ASSERT_TRUE(m_bm->SetTempStoreSize(16).ok());
  std::vector<uint32_t> all(kPinned);
  for (uint32_t n = 1; n <= kPinned; ++n) all[n - 1] = n;

  for (const bool withSnapshot : {false, true}) {
    for (int k = 0; k < kFiles; ++k) {
      SCOPED_TRACE(std::string(withSnapshot ? "beside a snapshot" : "without snapshots") + ", file " +
                   std::to_string(k));
      Table& t = m_tables[k];
      const uint32_t usable = t.file->m_usableBlockSize;
      struct Pin {
        TzrBlockRef ref;
        std::vector<uint8_t> bytes;
      };
      std::vector<Pin> pins(kPinned);
      const std::vector<uint32_t> pinnedModel = t.model;
      for (uint32_t n = 1; n <= kPinned; ++n) {
        Pin& p = pins[n - 1];
        TzrStatus s = m_bm->GetBlock(t.file, nullptr, p.ref, false, n);
        ASSERT_TRUE(s.ok()) << s.Text();
        p.bytes.assign(p.ref.Data(), p.ref.Data() + usable);
        uint32_t v = 0;
        ASSERT_TRUE(Uniform(p.bytes.data(), usable, v));
        ASSERT_EQ(v, pinnedModel[n - 1]);
      }
      auto pinsIntact = [&](const char* when) {
        for (uint32_t n = 1; n <= kPinned; ++n)
          EXPECT_EQ(std::memcmp(pins[n - 1].ref.Data(), pins[n - 1].bytes.data(), usable), 0)
              << "pinned image of block " << n << " changed " << when;
      };
      std::unique_ptr<TzrBaseTransaction> snap;
      if (withSnapshot) snap = std::make_unique<TzrBaseTransaction>(m_mgr.get(), false, true);

      std::thread first([&] { CommitNewVersion(t, all); });
      first.join();
      pinsIntact("by the first commit");
      for (uint32_t n = 1; n <= kPinned; ++n) {
        EXPECT_NE(t.model[n - 1], pinnedModel[n - 1]);
        EXPECT_EQ(ReadVersion(t, nullptr, n), t.model[n - 1]) << "new reader of block " << n;
        if (snap) {
          EXPECT_EQ(ReadVersion(t, snap.get(), n), pinnedModel[n - 1]) << "snapshot of block " << n;
        }
      }
      snap.reset();  // the snapshot's images go while the reader still holds them
      pinsIntact("when the snapshot ended");

      std::thread second([&] { CommitNewVersion(t, all); });
      second.join();
      pinsIntact("by the second commit");
      {
        std::lock_guard<std::mutex> lock(m_bm->Padlock());
        EXPECT_TRUE(m_bm->CheckInvariants());
      }
      pins.clear();
      for (uint32_t n = 1; n <= kPinned; ++n)
        EXPECT_EQ(ReadVersion(t, nullptr, n), t.model[n - 1]) << "block " << n << " after the pins went";
    }
  }
  std::lock_guard<std::mutex> lock(m_bm->Padlock());
  EXPECT_TRUE(m_bm->CheckInvariants());
}

// A transaction reads and writes the blocks it holds again and again (taken
// without the padlock once held) while another thread trims the cache by
// force all the time, spilling every copy it may. The transaction always
// finds its own latest bytes, a spill never takes an image from under a
// pinned reader, and what it commits is what it wrote.
TEST_F(CacheThreadsTest, HeldBlocksStayIntactWhileOtherThreadsSpillThem) {
  constexpr uint32_t kHeld = 24;  // 1.5 MB of 64 KB blocks against a 1 MB limit
  ASSERT_NO_FATAL_FAILURE(MakeTable(0, "h0.zr1", kHeld));
  m_bm->SetMaxRAM(1);
  ASSERT_TRUE(m_bm->SetTempStoreSize(16).ok());
  Table& t = m_tables[0];
  const uint32_t usable = t.file->m_usableBlockSize;
  std::thread trimmer([&] {
    while (!m_stop.load()) {
      {
        std::lock_guard<std::mutex> lock(m_bm->Padlock());
        m_bm->TrimCache(true);
      }
      std::this_thread::yield();
    }
  });
  std::mt19937 rng(5000);
  std::vector<uint32_t> model = t.model;
  {
    TzrBaseTransaction tx(m_mgr.get(), false, false);
    for (int step = 0; step < 3000; ++step) {
      const uint32_t n = 1 + rng() % kHeld;
      TzrBlockRef ref;
      const bool write = rng() % 3 == 0;
      TzrStatus s = m_bm->GetBlock(t.file, &tx, ref, write, n);
      ASSERT_TRUE(s.ok()) << s.Text();
      uint32_t v = 0;
      ASSERT_TRUE(Uniform(ref.Data(), usable, v)) << "torn image of held block " << n;
      ASSERT_EQ(v, model[n - 1]) << "held block " << n << " at step " << step;
      if (write) {
        model[n - 1] = ++m_version;
        Fill(ref.Data(), usable, model[n - 1]);
      }
      // A second reference to the same block while the first is held.
      TzrBlockRef again;
      ASSERT_TRUE(m_bm->GetBlock(t.file, &tx, again, false, n).ok());
      ASSERT_EQ(again.Data(), ref.Data());
    }
    TzrStatus s = tx.CommitCurrentLevel();
    ASSERT_TRUE(s.ok()) << s.Text();
  }
  m_stop = true;
  trimmer.join();
  t.model = model;
  for (uint32_t n = 1; n <= kHeld; ++n) EXPECT_EQ(ReadVersion(t, nullptr, n), model[n - 1]) << "block " << n;
  std::lock_guard<std::mutex> lock(m_bm->Padlock());
  EXPECT_TRUE(m_bm->CheckInvariants());
}

}  // namespace
