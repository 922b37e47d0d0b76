// A file layer that fails the k-th write or sync: every failure is reported
// by the commit that met it, and no commit reported as done is missing after
// reopening. Without a journal a failure sticks to the file (later commits
// and the close fail with 9218) unless it came before any block the header
// on disk counts was written: the file then still holds its last commit
// whole and takes the next one. With a journal, a failure that has passed
// leaves nothing behind: the tables are put back from the journal at once
// and the next commit is stored.
#include <fcntl.h>
#include <sys/uio.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <ranges>
#include <set>
#include <thread>

#include "support/zrBlockTestKit.h"
#include "support/zrCrashKit.h"
#include "zrllFailOnceIO.h"
#include "zrsrServerEngine.h"
#include "zrsrSubEngine.h"

namespace {

class FaultyIO final : public TzrFileIO {
 public:
  int failWriteAt = 0;  // 1-based; 0 = never
  int failSyncAt = 0;
  bool failSize = false;
  bool failWriteBack = false;
  std::atomic<int> writes{0}, syncs{0}, writeBacks{0};
  // Paths opened and synced, in order (the folder of a created file too).
  std::mutex lock;
  std::map<int, std::string> paths;
  std::vector<std::string> synced;
  int Open(const char* path, int flags, mode_t mode) override {
    const int fd = TzrFileIO::Open(path, flags, mode);
    std::lock_guard<std::mutex> g(lock);
    if (fd >= 0) paths[fd] = path;
    return fd;
  }
  off_t Size(int fd) override {
    if (failSize) {
      errno = EIO;
      return -1;
    }
    return TzrFileIO::Size(fd);
  }
  ssize_t PWrite(int fd, const void* b, size_t n, off_t pos) override {
    if (++writes == failWriteAt) {
      errno = EIO;
      return -1;
    }
    return TzrFileIO::PWrite(fd, b, n, pos);
  }
  int StartWriteBack(int fd, off_t position, off_t count) override {
    ++writeBacks;
    if (failWriteBack) {
      errno = EIO;
      return -1;
    }
    return TzrFileIO::StartWriteBack(fd, position, count);
  }
  int Sync(int fd) override {
    {
      std::lock_guard<std::mutex> g(lock);
      synced.push_back(paths[fd]);
    }
    if (++syncs == failSyncAt) {
      errno = EIO;
      return -1;
    }
    return TzrFileIO::Sync(fd);
  }
};

constexpr int kCommits = 4;

class FaultTest : public BlockLayerTest {
 protected:
  void TearDown() override {
    SetFileIO(nullptr);
    BlockLayerTest::TearDown();
  }

  struct Outcome {
    std::vector<bool> committed;  // per commit: reported done
    std::vector<std::pair<uint32_t, uint32_t>> blocks;  // per commit: the two it allocated
    TzrStatus close;
  };

  // kCommits durable commits of two new blocks each through the given
  // layer; the blocks of commit c hold the byte 0x20 + c.
  Outcome Run(const std::string& name, TzrFileIO& io, bool durable) {
    TzrBaseFile* f = NewTable(name);
    SetFileIO(&io);
    Outcome out;
    for (int c = 0; c < kCommits; ++c) {
      TzrBaseTransaction tx(m_mgr.get(), false, false);
      const uint32_t first = Allocate(f, &tx, uint8_t(0x20 + c));
      out.blocks.emplace_back(first, Allocate(f, &tx, uint8_t(0x20 + c)));
      TzrStatus s = durable ? DurableCommit(&tx) : tx.CommitCurrentLevel();
      out.committed.push_back(s.ok());
      if (!s.ok()) {
        EXPECT_EQ(s.Code(), zrecWriteFailure) << s.Text();
      }
    }
    out.close = f->Close();
    m_bm->ReleaseFileBlocks(f);
    SetFileIO(nullptr);
    return out;
  }

  // Every commit reported done is on disk.
  void ExpectDurable(const std::string& name, const Outcome& out) {
    TzrBaseFile* g = nullptr;
    TzrStatus s = OpenTable(name, g);
    ASSERT_TRUE(s.ok()) << s.Text();
    for (int c = 0; c < kCommits; ++c)
      if (out.committed[c]) {
        EXPECT_EQ(Read(g, nullptr, out.blocks[c].first), 0x20 + c) << name << " commit " << c;
        EXPECT_EQ(Read(g, nullptr, out.blocks[c].second), 0x20 + c) << name << " commit " << c;
      }
    CloseTable(g);
  }
};

TEST_F(FaultTest, FailedWriteIsReportedAndSticksOnceTheLastCommitIsTouched) {
  FaultyIO dry;
  Run("dry.zr1", dry, true);
  const int total = dry.writes;
  ASSERT_EQ(total, kCommits * 3);  // two new blocks, then the header, per commit
  for (int k = 1; k <= total; ++k) {
    FaultyIO io;
    io.failWriteAt = k;
    const std::string name = "w" + std::to_string(k) + ".zr1";
    Outcome out = Run(name, io, true);
    const int failing = (k - 1) / 3;
    // A new block's write: only its own commit fails. The header's: the
    // file may be torn, so every later commit and the close fail too.
    const bool sticks = k % 3 == 0;
    for (int c = 0; c < kCommits; ++c)
      EXPECT_EQ(out.committed[c], c < failing || (!sticks && c > failing)) << "write " << k << " commit " << c;
    EXPECT_EQ(out.close.Code(), sticks ? zrecWriteFailure : 0) << "write " << k;
    ExpectDurable(name, out);
  }
}

// Blocks in a row reach the file with one vectored write. A failed or
// short vectored write fails its commit like a failed single write (here
// of the first commit's new blocks: that commit alone), and what was
// committed before stays readable.
class VectoredIO final : public TzrFileIO {
 public:
  int failAt = 0, shortAt = 0;  // 1-based write of several blocks to fail / cut short
  std::atomic<int> vectored{0};
  ssize_t PWriteV(int fd, const struct iovec* pieces, int count, off_t pos) override {
    const int k = count > 1 ? ++vectored : 0;
    if (k == failAt) {
      errno = EIO;
      return -1;
    }
    return ::pwritev(fd, pieces, k == shortAt ? 1 : count, pos);  // cut short: the first block only
  }
};

TEST_F(FaultTest, FailedOrShortVectoredWriteFailsItsCommit) {
  for (bool cut : {false, true}) {
    const std::string name = cut ? "vshort.zr1" : "vfail.zr1";
    VectoredIO io;
    (cut ? io.shortAt : io.failAt) = 1;
    const Outcome out = Run(name, io, true);
    ASSERT_GE(io.vectored.load(), 1) << name;
    std::vector<bool> expected(kCommits, true);
    expected[0] = false;
    EXPECT_EQ(out.committed, expected) << name;
    EXPECT_TRUE(out.close.ok()) << name << " " << out.close.Text();
    ExpectDurable(name, out);
  }
}

// A commit whose sync comes later starts the medium on its blocks at once.
// That start is only a hint: one that fails changes nothing, and a durable
// commit (synced at once) gives none.
TEST_F(FaultTest, WriteBackStartIsOnlyAHint) {
  for (bool durable : {false, true})
    for (bool failing : {false, true}) {
      const std::string name = std::string(durable ? "d" : "l") + (failing ? "f.zr1" : "s.zr1");
      FaultyIO io;
      io.failWriteBack = failing;
      Outcome out = Run(name, io, durable);
      EXPECT_EQ(out.committed, std::vector<bool>(kCommits, true)) << name;
      EXPECT_TRUE(out.close.ok()) << name << " " << out.close.Text();
      EXPECT_EQ(io.writeBacks, durable ? 0 : kCommits) << name;
      ExpectDurable(name, out);
    }
}

TEST_F(FaultTest, FailedSyncIsReportedAndSticks) {
  FaultyIO dry;
  Run("dry.zr1", dry, true);
  const int total = dry.syncs;
  // Each commit syncs its blocks, then its header.
  ASSERT_EQ(total, 2 * kCommits);
  for (int k = 1; k <= total; ++k) {
    FaultyIO io;
    io.failSyncAt = k;
    const std::string name = "s" + std::to_string(k) + ".zr1";
    Outcome out = Run(name, io, true);
    const int failing = (k - 1) / 2;
    for (int c = 0; c < kCommits; ++c) EXPECT_EQ(out.committed[c], c < failing) << "sync " << k << " commit " << c;
    EXPECT_EQ(out.close.Code(), zrecWriteFailure);
    ExpectDurable(name, out);
  }
}

TEST_F(FaultTest, FlushThreadSyncFailureFailsTheNextCommitAndTheClose) {
  TzrBaseFile* f = NewTable("bg.zr1");
  FaultyIO io;
  io.failSyncAt = 1;
  SetFileIO(&io);
  {
    TzrBaseTransaction tx(m_mgr.get(), false, false);
    Allocate(f, &tx, 1);
    ASSERT_TRUE(tx.CommitCurrentLevel().ok());  // written; the sync is the flush thread's
  }
  for (int wait = 0; wait < 300 && f->StickyError().ok(); ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(f->StickyError().Code(), zrecWriteFailure);
  TzrBaseTransaction tx(m_mgr.get(), false, false);
  Allocate(f, &tx, 2);
  EXPECT_EQ(tx.CommitCurrentLevel().Code(), zrecWriteFailure);
  EXPECT_EQ(f->Close().Code(), zrecWriteFailure);
  SetFileIO(nullptr);
}

// A file closed while its last commit still waits for the flush thread is
// synced by the close: a failing sync fails the close instead of vanishing,
// and a sound one makes the commit durable before the close returns.
TEST_F(FaultTest, CloseSyncsAFileStillWaitingForTheFlushThread) {
  for (bool failing : {false, true}) {
    TzrBaseFile* f = NewTable(failing ? "cf.zr1" : "cs.zr1");
    FaultyIO io;
    io.failSyncAt = failing ? 1 : 0;
    SetFileIO(&io);
    {
      TzrBaseTransaction tx(m_mgr.get(), false, false);
      Allocate(f, &tx, 1);
      ASSERT_TRUE(tx.CommitCurrentLevel().ok());  // handed to the flush thread (due in 500 ms)
    }
    const int syncsBefore = io.syncs;
    TzrStatus s = f->Close();  // well within the 500 ms
    m_bm->ReleaseFileBlocks(f);
    SetFileIO(nullptr);
    EXPECT_EQ(io.syncs, syncsBefore + 1) << (failing ? "failing" : "sound");
    if (failing) {
      EXPECT_EQ(s.Code(), zrecWriteFailure) << s.Text();
    } else {
      EXPECT_TRUE(s.ok()) << s.Text();
    }
  }
}

// Shutting the block layer down while a file waits for the flush thread
// syncs that file; the close that follows reports how that sync went.
TEST_F(FaultTest, ShutdownSyncsFilesStillWaitingForTheFlushThread) {
  for (bool failing : {false, true}) {
    TzrBaseFile* f = NewTable(failing ? "df.zr1" : "ds.zr1");
    FaultyIO io;
    io.failSyncAt = failing ? 1 : 0;
    SetFileIO(&io);
    {
      TzrBaseTransaction tx(m_mgr.get(), false, false);
      Allocate(f, &tx, 1);
      ASSERT_TRUE(tx.CommitCurrentLevel().ok());  // handed to the flush thread
    }
    DoneFileClasses();
    EXPECT_EQ(io.syncs, 1) << (failing ? "failing" : "sound");
    TzrStatus s = f->Close();
    m_bm->ReleaseFileBlocks(f);
    SetFileIO(nullptr);
    InitFileClasses();
    EXPECT_EQ(io.syncs, 1) << (failing ? "failing" : "sound");
    if (failing) {
      EXPECT_EQ(s.Code(), zrecWriteFailure) << s.Text();
    } else {
      EXPECT_TRUE(s.ok()) << s.Text();
    }
  }
}

// A commit that fails before any block is written is forgotten, and the
// cache falls back to what the file holds -- not to an older image that a
// snapshot transaction keeps from an earlier commit.
TEST_F(FaultTest, FailedCommitFallsBackToTheFileNotToAnOlderSnapshot) {
  TzrBaseFile* f = NewTable("fb.zr1");
  uint32_t n;
  {
    TzrBaseTransaction tx(m_mgr.get(), false, false);
    n = Allocate(f, &tx, 1);
    ASSERT_TRUE(DurableCommit(&tx).ok());
  }
  TzrBaseTransaction snapshot(m_mgr.get(), false, true);  // keeps the image holding 1
  {
    TzrBaseTransaction tx(m_mgr.get(), false, false);
    Write(f, &tx, n, 2);
    Allocate(f, &tx, 5);                   // header, block n, this block: 3 blocks
    ASSERT_TRUE(DurableCommit(&tx).ok());  // the file now holds 2
  }
  FaultyIO io;
  io.failSize = true;  // preparing the writes of the next commit fails
  SetFileIO(&io);
  {
    TzrBaseTransaction tx(m_mgr.get(), false, false);
    Write(f, &tx, n, 3);
    EXPECT_EQ(DurableCommit(&tx).Code(), zrecReadFailure);
  }
  SetFileIO(nullptr);
  EXPECT_EQ(Read(f, nullptr, n), 2);  // what the file holds
  EXPECT_EQ(Read(f, &snapshot, n), 1);
  {
    // The header too: 3 blocks as on disk, not the 2 of the snapshot's header
    // (with 2, the next allocation would hand out block 2 a second time).
    std::unique_ptr<TzrBaseFileHeaderAccess> access;
    ASSERT_TRUE(f->m_headerFactory->CreateHeaderAccess(nullptr, false, access).ok());
    EXPECT_EQ(static_cast<Tzr1xFileHeaderAccess*>(access.get())->BlockCount(), 3u);
  }
  std::lock_guard<std::mutex> lock(m_bm->Padlock());
  EXPECT_TRUE(m_bm->CheckInvariants());
}

// Creating a file syncs its folder, so that a durable commit to the new file
// is found again after a crash; a folder that cannot be synced fails the
// create.
TEST_F(FaultTest, CreatingAFileSyncsItsFolder) {
  for (bool failing : {false, true}) {
    FaultyIO io;
    io.failSyncAt = failing ? 1 : 0;
    SetFileIO(&io);
    TzrBaseWin32File f(Path(failing ? "nf.zr1" : "ns.zr1"), nullptr);
    TzrStatus s = f.Open(zrAccessReadWrite, zrShareExclusive, true, false);
    SetFileIO(nullptr);
    EXPECT_EQ(io.synced, std::vector<std::string>{m_dir}) << (failing ? "failing" : "sound");
    if (failing) {
      EXPECT_EQ(s.Code(), zrecWriteFailure) << s.Text();
      EXPECT_FALSE(f.IsOpen());
    } else {
      EXPECT_TRUE(s.ok()) << s.Text();
      EXPECT_TRUE(f.Close().ok());
    }
  }
}

// --- One-off failures of journaled commits ----------------------------------------
//
// A journaled commit that meets one input/output error -- creating its
// journal, writing or syncing a table file after the journal is complete --
// is refused with 9218 naming the file and the system's error; its tables
// are put back from the journal at once (no journal stays, the folder awaits
// no recovery, the file keeps no failure), readers see the last commit, and
// the next commit, the fault gone, is stored. After reopening every
// acknowledged commit is there. A failure lasting through that put-back
// keeps the journal until the disk works: the next transaction puts the
// commit back first and is stored, as long as no transaction holds a block
// of its table; one that began before the put-back is refused.

class OnceTest : public BlockLayerTest {
 protected:
  void SetUp() override {
    BlockLayerTest::SetUp();
    m_mgr->m_journalFolder = m_dir;
  }
  void TearDown() override {
    SetFileIO(nullptr);
    BlockLayerTest::TearDown();
  }
  std::vector<std::string> JournalsLeft() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(m_dir))
      if (e.path().extension() == ".z$1") names.push_back(e.path().filename().string());
    return names;
  }
  uint32_t HeaderCount(TzrBaseFile* f) {
    std::unique_ptr<TzrBaseFileHeaderAccess> access;
    EXPECT_TRUE(f->m_headerFactory->CreateHeaderAccess(nullptr, false, access).ok());
    return access ? static_cast<Tzr1xFileHeaderAccess*>(access.get())->BlockCount() : 0;
  }

  // The table's first commit: blocks 1 and 2 holding 1 (4 blocks in the
  // file with the header and its block 3 of room). Then, through io, a
  // commit writing 2 over block 1 and appending a block; answers its status.
  TzrStatus FailingRun(const std::string& name, bool encrypted, TzrFileIO& io, TzrBaseFile*& f,
                       uint32_t& a, uint32_t& added) {
    f = NewTable(name, 0, encrypted ? "zr1xDefault" : "");
    {
      TzrBaseTransaction tx(m_mgr.get(), true, false);
      a = Allocate(f, &tx, 1);
      Allocate(f, &tx, 1);
      EXPECT_TRUE(DurableCommit(&tx).ok());
    }
    SetFileIO(&io);
    TzrBaseTransaction tx(m_mgr.get(), true, false);
    Write(f, &tx, a, 2);
    added = Allocate(f, &tx, 2);
    return DurableCommit(&tx);
  }
};

TEST_F(OnceTest, OneOffFailureOfAJournaledCommitIsPutBackAtOnce) {
  using Call = TzrFailOnceIO::Call;
  struct Kind {
    Call call;
    std::string file;  // "" = the table
    const char* what;
  } kinds[] = {{Call::kOpen, "*.z$1", "File could not be created"},
               {Call::kWrite, "", "Error when writing to file"},
               {Call::kSync, "", "Error when flushing file"}};
  int run = 0;
  for (bool encrypted : {false, true})
    for (const Kind& kind : kinds) {
      // How many such calls the commit makes.
      int total = 0;
      {
        const std::string name = "dry" + std::to_string(run++) + ".zr1";
        TzrFailOnceIO dry(kind.call, kind.file.empty() ? name : kind.file, INT32_MAX);
        TzrBaseFile* f = nullptr;
        uint32_t a = 0, added = 0;
        ASSERT_TRUE(FailingRun(name, encrypted, dry, f, a, added).ok());
        SetFileIO(nullptr);
        total = dry.Seen();
      }
      ASSERT_GE(total, 1) << kind.what;
      for (int k = 1; k <= total; ++k) {
        const std::string name = "t" + std::to_string(run++) + ".zr1";
        const std::string where = std::string(encrypted ? "encrypted, " : "") + kind.what +
                                  ", call " + std::to_string(k) + " of " + std::to_string(total);
        TzrFailOnceIO io(kind.call, kind.file.empty() ? name : kind.file, k);
        TzrBaseFile* f = nullptr;
        uint32_t a = 0, added = 0;
        TzrStatus s = FailingRun(name, encrypted, io, f, a, added);
        ASSERT_TRUE(io.Failed()) << where;
        EXPECT_EQ(s.Code(), zrecWriteFailure) << where << ": " << s.Text();
        EXPECT_NE(s.Text().find(kind.what), std::string::npos) << where << ": " << s.Text();
        EXPECT_NE(s.Text().find("Input/output error"), std::string::npos)
            << where << ": " << s.Text();
        if (!kind.file.empty()) {
          EXPECT_NE(s.Text().find(".z$1"), std::string::npos) << where << ": " << s.Text();
        } else {
          EXPECT_NE(s.Text().find(Path(name)), std::string::npos) << where << ": " << s.Text();
        }
        // Put back: nothing awaits recovery, and readers see the first commit.
        EXPECT_EQ(JournalsLeft(), std::vector<std::string>{}) << where;
        EXPECT_FALSE(FolderAwaitsRecovery(m_dir)) << where;
        EXPECT_TRUE(f->StickyError().ok()) << where << ": " << f->StickyError().Text();
        EXPECT_EQ(Read(f, nullptr, a), 1) << where;
        EXPECT_EQ(HeaderCount(f), 3u) << where;  // header and blocks 1, 2
        // The fault has passed: the same commit is stored.
        {
          TzrBaseTransaction tx(m_mgr.get(), true, false);
          Write(f, &tx, a, 2);
          EXPECT_EQ(Allocate(f, &tx, 2), added) << where;
          s = DurableCommit(&tx);
          EXPECT_TRUE(s.ok()) << where << ": " << s.Text();
        }
        SetFileIO(nullptr);
        CloseTable(f);
        TzrBaseFile* g = nullptr;
        ASSERT_TRUE(OpenTable(name, g).ok()) << where;
        EXPECT_EQ(Read(g, nullptr, a), 2) << where;
        EXPECT_EQ(Read(g, nullptr, a + 1), 1) << where;  // the first commit's other block
        EXPECT_EQ(Read(g, nullptr, added), 2) << where;
        EXPECT_EQ(HeaderCount(g), 4u) << where;
        CloseTable(g);
      }
    }
}

// The disk fails the commit's write or sync and the put-back's as well:
// the journal is kept and the folder waits, until the next transaction,
// the disk working again, puts the commit back and is stored -- the table
// still open, or closed meanwhile and opened again.
TEST_F(OnceTest, AFailureLastingThroughThePutBackIsPutBackOnceTheDiskWorks) {
  using Call = TzrFailOnceIO::Call;
  struct Kind {
    Call call;
    const char* what;
  } kinds[] = {{Call::kWrite, "Error when writing to file"},
               {Call::kSync, "Error when flushing file"}};
  int run = 0;
  for (bool encrypted : {false, true})
    for (bool reopen : {false, true})
      for (const Kind& kind : kinds) {
        int total = 0;  // such calls of the commit
        {
          const std::string name = "dry" + std::to_string(run++) + ".zr1";
          TzrFailOnceIO dry(kind.call, name, INT32_MAX);
          TzrBaseFile* f = nullptr;
          uint32_t a = 0, added = 0;
          ASSERT_TRUE(FailingRun(name, encrypted, dry, f, a, added).ok());
          SetFileIO(nullptr);
          total = dry.Seen();
        }
        for (int k = 1; k <= total; ++k) {
          const std::string name = "t" + std::to_string(run++) + ".zr1";
          const std::string where = std::string(encrypted ? "encrypted, " : "") +
                                    (reopen ? "reopened, " : "") + kind.what + ", calls " +
                                    std::to_string(k) + " and " + std::to_string(k + 1) + " of " +
                                    std::to_string(total);
          // The commit's k-th call fails, and the put-back's first such call.
          TzrFailOnceIO io(kind.call, name, k, 2);
          TzrBaseFile* f = nullptr;
          uint32_t a = 0, added = 0;
          TzrStatus s = FailingRun(name, encrypted, io, f, a, added);
          ASSERT_EQ(io.Seen(), k + 1) << where;  // the failure ran out at the put-back
          EXPECT_EQ(s.Code(), zrecWriteFailure) << where << ": " << s.Text();
          EXPECT_NE(s.Text().find(Path(name) + ", error 5, Input/output error"), std::string::npos)
              << where << ": " << s.Text();
          EXPECT_EQ(JournalsLeft().size(), 1u) << where;
          EXPECT_TRUE(FolderAwaitsRecovery(m_dir)) << where;
          EXPECT_FALSE(f->StickyError().ok()) << where;
          if (reopen) {
            EXPECT_EQ(f->Close().Code(), zrecWriteFailure) << where;
            m_bm->ReleaseFileBlocks(f);
            ASSERT_TRUE(OpenTable(name, f).ok()) << where;  // the open puts it back
            EXPECT_EQ(JournalsLeft(), std::vector<std::string>{}) << where;
          }
          // The disk works again: the next commit is stored.
          {
            TzrBaseTransaction tx(m_mgr.get(), true, false);
            EXPECT_EQ(Read(f, &tx, a), 1) << where;  // the table as its first commit left it
            EXPECT_EQ(HeaderCount(f), 3u) << where;
            Write(f, &tx, a, 2);
            EXPECT_EQ(Allocate(f, &tx, 2), added) << where;
            s = DurableCommit(&tx);
            EXPECT_TRUE(s.ok()) << where << ": " << s.Text();
          }
          EXPECT_EQ(JournalsLeft(), std::vector<std::string>{}) << where;
          EXPECT_FALSE(FolderAwaitsRecovery(m_dir)) << where;
          SetFileIO(nullptr);
          CloseTable(f);
          TzrBaseFile* g = nullptr;
          ASSERT_TRUE(OpenTable(name, g).ok()) << where;
          EXPECT_EQ(Read(g, nullptr, a), 2) << where;
          EXPECT_EQ(Read(g, nullptr, a + 1), 1) << where;  // the first commit's other block
          EXPECT_EQ(Read(g, nullptr, added), 2) << where;
          EXPECT_EQ(HeaderCount(g), 4u) << where;
          CloseTable(g);
        }
      }
}

// A kept commit is not put back while a transaction holds a block of its
// table (that transaction may rest on what the failed commit left on the
// disk: its commit stays refused), and a transaction that began before
// the put-back may not commit to the table after it (15443); the
// transactions after those are stored.
TEST_F(OnceTest, AKeptCommitIsPutBackOnlyBesideNoTransactionThatMayHaveReadIt) {
  // The commit's first write fails, the put-back's, and that of the
  // put-back tried as the next transaction begins.
  TzrFailOnceIO io(TzrFailOnceIO::Call::kWrite, "k.zr1", 1, 3);
  TzrBaseFile* f = nullptr;
  uint32_t a = 0, added = 0;
  EXPECT_EQ(FailingRun("k.zr1", false, io, f, a, added).Code(), zrecWriteFailure);
  {
    TzrBaseTransaction holder(m_mgr.get(), true, false);
    EXPECT_EQ(io.Seen(), 3);
    Write(f, &holder, a + 1, 7);
    {
      // The disk works, but the holder's block keeps the commit kept.
      TzrBaseTransaction tx(m_mgr.get(), true, false);
      EXPECT_EQ(JournalsLeft().size(), 1u);
      Write(f, &tx, a, 5);
      TzrStatus s = DurableCommit(&tx);
      EXPECT_EQ(s.Code(), zrecWriteFailure) << s.Text();
      EXPECT_NE(s.Text().find(Path("k.zr1") + ", error 5, Input/output error"), std::string::npos)
          << s.Text();
    }
    EXPECT_EQ(DurableCommit(&holder).Code(), zrecWriteFailure);
  }
  // A transaction begun while the disk still fails (so the commit stays
  // kept), then one begun once it works, which puts the commit back.
  TzrFailOnceIO again(TzrFailOnceIO::Call::kWrite, "k.zr1", 1);
  SetFileIO(&again);
  TzrBaseTransaction early(m_mgr.get(), true, false);
  EXPECT_TRUE(again.Failed());
  SetFileIO(nullptr);
  EXPECT_EQ(JournalsLeft().size(), 1u);
  TzrBaseTransaction later(m_mgr.get(), true, false);
  EXPECT_EQ(JournalsLeft(), std::vector<std::string>{});
  EXPECT_FALSE(FolderAwaitsRecovery(m_dir));
  EXPECT_TRUE(f->StickyError().ok()) << f->StickyError().Text();
  Write(f, &early, a + 1, 8);
  TzrStatus s = DurableCommit(&early);
  EXPECT_EQ(s.Code(), zrecTransactionCorrupt) << s.Text();
  EXPECT_NE(s.Text().find(Path("k.zr1")), std::string::npos) << s.Text();
  Write(f, &later, a, 3);
  s = DurableCommit(&later);
  EXPECT_TRUE(s.ok()) << s.Text();
  CloseTable(f);
  TzrBaseFile* g = nullptr;
  ASSERT_TRUE(OpenTable("k.zr1", g).ok());
  EXPECT_EQ(Read(g, nullptr, a), 3);
  EXPECT_EQ(Read(g, nullptr, a + 1), 1);  // neither the holder's nor the early one's
  EXPECT_EQ(HeaderCount(g), 3u);
  CloseTable(g);
}

// No commit to a table of the folder is taken while a kept commit is put
// back (it might rest on a block read meanwhile): one tried from within the
// put-back's first write is refused (15443); after it, commits are stored.
TEST_F(OnceTest, NoCommitToItsFolderIsTakenWhileAKeptCommitIsPutBack) {
  // Writes of p.zr1: the commit's first and its put-back's fail; the third,
  // the put-back tried as the next transaction begins, first runs `during`.
  class PutBackIO final : public TzrFileIO {
   public:
    std::function<void()> during;
    ssize_t PWrite(int fd, const void* b, size_t n, off_t pos) override {
      if (Counts(fd)) return -1;
      return TzrFileIO::PWrite(fd, b, n, pos);
    }
    ssize_t PWriteV(int fd, const struct iovec* pieces, int count, off_t pos) override {
      if (Counts(fd)) return -1;
      return ::pwritev(fd, pieces, count, pos);
    }

   private:
    bool Counts(int fd) {
      char path[PATH_MAX];
      const ssize_t len =
          ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path - 1);
      if (len <= 0 || !std::string(path, size_t(len)).ends_with("/p.zr1")) return false;
      if (++m_writes <= 2) {
        errno = EIO;
        return true;
      }
      if (m_writes == 3 && during) during();
      return false;
    }
    int m_writes = 0;
  };
  TzrBaseFile* g = NewTable("q.zr1");  // another table of the folder
  PutBackIO io;
  TzrBaseFile* f = nullptr;
  uint32_t a = 0, added = 0;
  EXPECT_EQ(FailingRun("p.zr1", false, io, f, a, added).Code(), zrecWriteFailure);
  EXPECT_EQ(JournalsLeft().size(), 1u);
  TzrStatus meanwhile;
  io.during = [&] {
    TzrBaseTransaction other(m_mgr.get(), false, false);
    Allocate(g, &other, 9);
    meanwhile = DurableCommit(&other);
  };
  TzrBaseTransaction tx(m_mgr.get(), true, false);  // puts the commit back
  SetFileIO(nullptr);
  EXPECT_EQ(meanwhile.Code(), zrecTransactionCorrupt) << meanwhile.Text();
  EXPECT_EQ(JournalsLeft(), std::vector<std::string>{});
  Write(f, &tx, a, 4);
  TzrStatus s = DurableCommit(&tx);
  EXPECT_TRUE(s.ok()) << s.Text();
  uint32_t b = 0;
  {
    TzrBaseTransaction later(m_mgr.get(), false, false);
    b = Allocate(g, &later, 5);
    s = DurableCommit(&later);
    EXPECT_TRUE(s.ok()) << s.Text();
  }
  CloseTable(f);
  CloseTable(g);
  TzrBaseFile* f2 = nullptr;
  TzrBaseFile* g2 = nullptr;
  ASSERT_TRUE(OpenTable("p.zr1", f2).ok());
  ASSERT_TRUE(OpenTable("q.zr1", g2).ok());
  EXPECT_EQ(Read(f2, nullptr, a), 4);
  EXPECT_EQ(HeaderCount(f2), 3u);
  EXPECT_EQ(Read(g2, nullptr, b), 5);
  EXPECT_EQ(HeaderCount(g2),
            2u);  // the header and the later commit's block: none of the refused one
  CloseTable(f2);
  CloseTable(g2);
}

// A table file whose open fails once is told so (the disk's error, not a
// file in use), and opens and takes commits on the next try.
TEST_F(OnceTest, OneOffFailureOfAnOpenPassesWithTheFault) {
  CloseTable(NewTable("o.zr1"));
  for (int k : {1, 2}) {  // the writing handle, then the reading one
    TzrFailOnceIO io(TzrFailOnceIO::Call::kOpen, "o.zr1", k);
    SetFileIO(&io);
    TzrBaseFile* f = nullptr;
    TzrStatus s = OpenTable("o.zr1", f);
    EXPECT_EQ(s.Code(), zrecReadFailure) << k << ": " << s.Text();
    EXPECT_NE(s.Text().find(Path("o.zr1") + ", error 5, Input/output error"), std::string::npos)
        << s.Text();
    m_files.pop_back();
    ASSERT_TRUE(OpenTable("o.zr1", f).ok());
    SetFileIO(nullptr);
    uint32_t n = 0;
    {
      TzrBaseTransaction tx(m_mgr.get(), true, false);
      n = Allocate(f, &tx, uint8_t(k));
      ASSERT_TRUE(DurableCommit(&tx).ok());
    }
    CloseTable(f);
    TzrBaseFile* g = nullptr;
    ASSERT_TRUE(OpenTable("o.zr1", g).ok());
    EXPECT_EQ(Read(g, nullptr, n), k);
    CloseTable(g);
  }
}

}  // namespace

// --- Crash trials -------------------------------------------------------------------
//
// A writer stopped at every point of a run of commits without a journal:
// after each create, write, size change and sync of the table (support/
// zrCrashKit.h), as a stopped process leaves the file and, for durable
// commits, as a lost power supply may leave it with the header writes after
// the last sync landing first. Each such file must open; its header must
// describe one of the committed states and no block newer than those on
// disk; its free list must name no live block; and a later commit must work.

namespace {

class CrashTest : public crashkit::CrashFixture {};

TEST_F(CrashTest, EveryStopLeavesAConsistentTable) {
  using namespace crashkit;
  for (bool encrypted : {false, true})
    for (bool durable : {true, false}) {
      const std::string variant = std::string(encrypted ? "encrypted" : "plain") + (durable ? ", durable" : ", not durable");
      const std::string run = std::string("run") + (encrypted ? "e" : "p") + (durable ? "d" : "n");
      std::filesystem::create_directories(Path(run));
      CloseTable(NewTable(run + "/t.zr1", 0, encrypted ? "zr1xDefault" : ""));
      const Folder base = ReadFolder(Path(run));
      RecordingIO io(Path(run), durable);
      SetFileIO(&io);
      TzrBaseFile* f = nullptr;
      ASSERT_TRUE(OpenTable(run + "/t.zr1", f).ok());
      const std::vector<TableState> states = Scenario(f, durable, false, &io);
      ASSERT_TRUE(f->Close().ok());
      m_bm->ReleaseFileBlocks(f);
      SetFileIO(nullptr);
      ASSERT_GE(io.ops.size(), 12u) << variant;
      NoSyncIO fast;  // what follows checks the files, not their way to the medium
      SetFileIO(&fast);
      for (size_t k = 0; k <= io.ops.size(); ++k)
        for (Stop stop : {Stop::kKill, Stop::kPower}) {
          if (stop == Stop::kPower && !durable) continue;
          const std::string where = variant + (stop == Stop::kPower ? ", power lost" : ", stopped") +
                                    " after operation " + std::to_string(k) + " of " + std::to_string(io.ops.size());
          Materialize(Path("crash"), Leave(Path(run), base, io.ops, k, stop, true, "t.zr1"));
          Verify(Path("crash/t.zr1"), states, where, false, false, durable ? k : SIZE_MAX);
          if (HasFatalFailure()) return;
        }
      SetFileIO(nullptr);
    }
}

}  // namespace

// --- A full disk --------------------------------------------------------------------
//
// A volume with room for a given number of further 4096-byte pages: taking
// room for a table's new blocks ahead takes pages, or, on a volume that
// cannot (ahead false), the extension only sets the size (the new blocks
// are holes, as on a real file system); a write into a page not yet on the
// volume takes one. Past the room both fail with "no space left". Only the
// table under test is written while it is in use.

namespace {

class FullDiskIO final : public TzrFileIO {
 public:
  FullDiskIO(off_t sizeOnDisk, int roomInPages, bool ahead) : m_room(roomInPages), m_ahead(ahead) {
    for (off_t p = 0; p < sizeOnDisk / 4096; ++p) m_pages.insert(p);
  }
  ssize_t PWrite(int fd, const void* b, size_t n, off_t pos) override {
    if (!Take(pos, off_t(n))) return -1;
    return TzrFileIO::PWrite(fd, b, n, pos);
  }
  int Allocate(int fd, off_t pos, off_t n) override {
    if (!m_ahead) {
      errno = EOPNOTSUPP;
      return -1;
    }
    if (!Take(pos, n)) return -1;
    return TzrFileIO::Allocate(fd, pos, n);
  }

 private:
  bool Take(off_t pos, off_t n) {
    std::set<off_t> fresh;
    for (off_t p = pos / 4096; p < (pos + n + 4095) / 4096; ++p)
      if (!m_pages.count(p)) fresh.insert(p);
    if (int(fresh.size()) > m_room) {
      errno = ENOSPC;
      return false;
    }
    m_room -= int(fresh.size());
    m_pages.insert(fresh.begin(), fresh.end());
    return true;
  }
  int m_room;
  const bool m_ahead;
  std::set<off_t> m_pages;
};

class FullDiskTest : public BlockLayerTest {
 protected:
  void TearDown() override {
    SetFileIO(nullptr);
    BlockLayerTest::TearDown();
  }
};

// Readers -- of the open file and after reopening -- see only what reached
// the disk: the commit that met the full disk is gone from the cache, the
// earlier one is there, and the header counts the blocks on disk. The
// failure says the disk is full and does not stick: with room again the
// file takes the same commit, and holds it after reopening.
TEST_F(FullDiskTest, ReadersSeeOnlyTheDiskAfterACommitMeetsAFullDisk) {
  for (bool ahead : {true, false})
    for (int room : {0, 1, 2}) {
      const std::string name = std::string(ahead ? "ahead" : "holes") + std::to_string(room) + ".zr1";
      const std::string where = name;
      TzrBaseFile* f = NewTable(name);
      uint32_t a, b;
      {
        TzrBaseTransaction tx(m_mgr.get(), false, false);
        a = Allocate(f, &tx, 1);
        b = Allocate(f, &tx, 1);
        ASSERT_TRUE(DurableCommit(&tx).ok());  // blocks 1 and 2 of the 4 the file holds
      }
      FullDiskIO io(off_t(std::filesystem::file_size(Path(name))), room, ahead);
      SetFileIO(&io);
      auto commit = [&] {
        TzrBaseTransaction tx(m_mgr.get(), false, false);
        Write(f, &tx, a, 2);
        for (int i = 0; i < 4; ++i) Allocate(f, &tx, 2);  // blocks 3..6: 4 to 6 need room
        return DurableCommit(&tx);
      };
      TzrStatus s = commit();
      EXPECT_EQ(s.Code(), zrecWriteFailure) << where << ": " << s.Text();
      EXPECT_TRUE(zrIsNoRoom(s)) << where << ": " << s.Text();
      SetFileIO(nullptr);
      EXPECT_EQ(Read(f, nullptr, a), 1) << where;
      EXPECT_EQ(Read(f, nullptr, b), 1) << where;
      {
        std::unique_ptr<TzrBaseFileHeaderAccess> access;
        ASSERT_TRUE(f->m_headerFactory->CreateHeaderAccess(nullptr, false, access).ok());
        EXPECT_EQ(static_cast<Tzr1xFileHeaderAccess*>(access.get())->BlockCount(), 3u) << where;
      }
      EXPECT_TRUE(f->StickyError().ok()) << where << ": " << f->StickyError().Text();
      s = commit();
      EXPECT_TRUE(s.ok()) << where << ": " << s.Text();
      EXPECT_TRUE(f->Close().ok()) << where;
      m_bm->ReleaseFileBlocks(f);
      TzrBaseFile* g = nullptr;
      ASSERT_TRUE(OpenTable(name, g).ok());
      EXPECT_EQ(Read(g, nullptr, a), 2) << where;
      EXPECT_EQ(Read(g, nullptr, b), 1) << where;
      for (uint32_t n = 3; n <= 6; ++n) EXPECT_EQ(Read(g, nullptr, n), 2) << where << " block " << n;
      CloseTable(g);
    }
}

}  // namespace

// --- Commits without a journal cut off by a failed write ---------------------------
//
// A commit without a journal that fails once it may have changed a block the
// header on disk counts (a write of it went through, or a write of several
// blocks failed part-way) leaves a file that may mix two commits, whose
// chains name blocks the header does not count. The table says so from then
// on, in the same run and after every later start, with 8962 -- not with
// 15409 or 9729 as it once did -- and its header carries the mark. A commit
// that fails before that leaves the table whole and usable; a journalled one
// is put right by its journal and never marked.

namespace {

// Fails the k-th write (1-based) of one file with EIO and records that
// file's writes: the block each aimed at, and whether it was one piece of a
// vectored write of several (written piece by piece, see TzrFileIO::PWriteV).
class CutOffIO final : public TzrFileIO {
 public:
  struct Write {
    uint64_t block;
    bool piece;
  };
  explicit CutOffIO(const std::string& target) : m_target(std::filesystem::weakly_canonical(target)) {}
  int failWriteAt = 0;  // 0 = never
  std::vector<Write> writes;
  ssize_t PWrite(int fd, const void* b, size_t n, off_t pos) override {
    std::error_code ec;
    if (std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec) != m_target)
      return TzrFileIO::PWrite(fd, b, n, pos);
    writes.push_back({uint64_t(pos) / 4096, m_inVector});
    if (int(writes.size()) == failWriteAt) {
      errno = EIO;
      return -1;
    }
    return TzrFileIO::PWrite(fd, b, n, pos);
  }
  ssize_t PWriteV(int fd, const struct iovec* pieces, int count, off_t pos) override {
    m_inVector = count > 1;
    const ssize_t n = TzrFileIO::PWriteV(fd, pieces, count, pos);
    m_inVector = false;
    return n;
  }

 private:
  const std::filesystem::path m_target;
  bool m_inVector = false;
};

// The header bytes of a table file on disk.
std::vector<uint8_t> DiskHeader(const std::string& path) {
  std::vector<uint8_t> h(4096);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return {};
  const size_t n = std::fread(h.data(), 1, h.size(), f);
  std::fclose(f);
  h.resize(n);
  return h;
}

// One start of the engine over a folder, with its database open.
struct CutOffEngine {
  TzrServerEngine engine;
  TzrAbstractSession* session = nullptr;
  TzrServerDatabase* db = nullptr;
  explicit CutOffEngine(const std::string& dir) {
    engine.SetMaxRAM(16);
    engine.SetTempStoreSize(0);
    engine.Activate();
    EXPECT_EQ(engine.SessionOpen(session, "valuer", "p", 0), 0);
    TzrAbstractDatabase* d = nullptr;
    if (session) EXPECT_EQ(session->DatabaseOpen(d, "Path", dir, 2, 1, 0), 0);
    db = static_cast<TzrServerDatabase*>(d);
  }
  ~CutOffEngine() { engine.Deactivate(); }
};

class InterruptedCommitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitBlockLayer();
    InitSubEngines();
    m_dir = MakeScratchDir("cut");
    m_def.AddField("Id", "", zrtInt32, 0, 0, false);
    m_def.AddField("Amount", "", zrtInt32, 0, 0, false);
    m_def.AddIndex("ById", 0, false, "")->CompKey()->AddKeyField(0);
  }
  void TearDown() override {
    SetFileIO(nullptr);
    SetFolderAwaitsRecovery(FolderOf(m_dir + "/x"), false);
    std::filesystem::remove_all(m_dir);
    DoneSubEngines();
    DoneBlockLayer();
  }
  std::vector<uint8_t> Row(int32_t id) const {
    std::vector<uint8_t> r(size_t(m_def.GetRecordLength()));
    m_def.InitRecord(r.data());
    m_def.SetRecordField(0, r.data(), &id);
    m_def.SetRecordField(1, r.data(), &id);
    return r;
  }
  // The ids of T read in physical order through a new cursor, or the code
  // that opening or reading it answered.
  int32_t Scan(TzrServerDatabase* db, std::vector<int32_t>& ids) const {
    ids.clear();
    TzrAbstractCursor* c = nullptr;
    if (int32_t code = db->CursorOpen(c, "T", 2, 1, 0, nullptr)) return code;
    std::vector<uint8_t> r(size_t(m_def.GetRecordLength()));
    int32_t code;
    while ((code = c->RecordGetNext(0, r.data())) == 0) {
      int32_t id = 0;
      bool isNull = true;
      m_def.GetRecordField(0, r.data(), isNull, &id);
      ids.push_back(id);
    }
    FreeServerObject(c);
    return code == zrecAtEndOfTable ? 0 : code;
  }
  // In folder dir: T with ids 0..299 committed, then ids 1000..1399 in a
  // transaction (fail-safe or not) whose commit meets the layer io over T's
  // file; answers that commit's code. The layer is in use for that commit
  // only. A failed commit without a journal is followed in the same run by
  // a scan of T and the insert of id 5000 (m_sameRun...).
  int32_t BuildAndCommit(const std::string& dir, bool failSafe, CutOffIO& io) {
    CutOffEngine run(dir);
    EXPECT_EQ(run.db->TableBuild(false, "T", m_def), 0);
    TzrAbstractCursor* c = nullptr;
    EXPECT_EQ(run.db->CursorOpen(c, "T", 2, 1, 0, nullptr), 0);
    if (!c) return -1;
    EXPECT_EQ(run.db->TransactionStart(false, false), 0);
    for (int32_t id = 0; id < 300; ++id) EXPECT_EQ(c->RecordInsert(0, Row(id).data()), 0);
    EXPECT_EQ(run.db->TransactionCommit(), 0);
    m_countedBefore = zrLoad32(DiskHeader(dir + "/T.zr1").data() + 32);
    EXPECT_EQ(run.db->TransactionStart(failSafe, false), 0);
    for (int32_t id = 1000; id < 1400; ++id) EXPECT_EQ(c->RecordInsert(0, Row(id).data()), 0);
    SetFileIO(&io);
    const int32_t code = run.db->TransactionCommit();
    SetFileIO(nullptr);
    if (code != 0) (void)run.db->TransactionRollback();
    if (!failSafe && code != 0) {
      // What this run says of T from now on.
      std::vector<int32_t> ids;
      m_sameRunScan = Scan(run.db, ids);
      m_sameRunInsert = c->RecordInsert(0, Row(5000).data());
    }
    FreeServerObject(c);
    return code;
  }

  std::string m_dir;
  TzrServerDataDict m_def;
  uint32_t m_countedBefore = 0;  // in blocks: the header's count before the failing commit
  int32_t m_sameRunScan = 0, m_sameRunInsert = 0;
};

std::vector<int32_t> IdsUpTo(int32_t n) {
  std::vector<int32_t> ids(size_t(n), 0);
  for (int32_t i = 0; i < n; ++i) ids[size_t(i)] = i;
  return ids;
}

// Every write of T's file in the commit of 400 rows fails in turn. Without a
// journal, a failure once a block T's header counted may have changed marks
// T: this run and every later start answer 8962. Before that, T stays as
// its last commit left it (ids 0..299), unmarked, and takes rows. With a
// journal, T is never marked and is whole again after a start.
TEST_F(InterruptedCommitTest, EveryFailedWriteLeavesTheTableWholeOrSaysItMayBeDamaged) {
  for (bool failSafe : {false, true}) {
    const std::string mode = failSafe ? "fail-safe" : "without a journal";
    const std::string dryDir = m_dir + "/dry" + (failSafe ? "f" : "n");
    std::filesystem::create_directories(dryDir);
    CutOffIO dry(dryDir + "/T.zr1");
    ASSERT_EQ(BuildAndCommit(dryDir, failSafe, dry), 0) << mode;
    const size_t total = dry.writes.size();
    ASSERT_GE(total, 4u) << mode;
    int marked = 0, whole = 0;
    for (size_t k = 1; k <= total; ++k) {
      const std::string dir = m_dir + "/" + (failSafe ? "f" : "n") + std::to_string(k);
      const std::string where = mode + ", write " + std::to_string(k) + " of " + std::to_string(total);
      std::filesystem::create_directories(dir);
      CutOffIO io(dir + "/T.zr1");
      io.failWriteAt = int(k);
      ASSERT_EQ(BuildAndCommit(dir, failSafe, io), zrecWriteFailure) << where;
      // By the writes' record: a counted block written before, or the
      // failing write a piece of a vectored write of counted blocks.
      bool mayHaveChanged = io.writes[k - 1].piece && io.writes[k - 1].block < m_countedBefore;
      for (size_t j = 0; j + 1 < k; ++j) mayHaveChanged |= io.writes[j].block < m_countedBefore;
      const bool damaged = mayHaveChanged && !failSafe;
      const std::vector<uint8_t> header = DiskHeader(dir + "/T.zr1");
      ASSERT_GT(header.size(), zrInterruptedCommitOffset) << where;
      EXPECT_EQ(header[zrInterruptedCommitOffset], damaged ? 1 : 0) << where;
      if (!failSafe) {
        EXPECT_EQ(m_sameRunScan, damaged ? zrecCorruptFile : 0) << where;
        EXPECT_EQ(m_sameRunInsert, damaged ? zrecCorruptFile : 0) << where;
      }
      CutOffEngine later(dir);
      std::vector<int32_t> ids;
      const int32_t scan = Scan(later.db, ids);
      if (damaged) {
        ++marked;
        EXPECT_EQ(scan, zrecCorruptFile) << where;  // T does not even open
        continue;
      }
      ++whole;
      ASSERT_EQ(scan, 0) << where;
      std::vector<int32_t> expected = IdsUpTo(300);
      if (!failSafe) expected.push_back(5000);  // taken in the failing commit's run
      EXPECT_EQ(ids, expected) << where;
      TzrAbstractCursor* c = nullptr;
      ASSERT_EQ(later.db->CursorOpen(c, "T", 2, 1, 0, nullptr), 0) << where;
      EXPECT_EQ(later.db->TransactionStart(failSafe, false), 0) << where;
      EXPECT_EQ(c->RecordInsert(0, Row(1000).data()), 0) << where;
      EXPECT_EQ(later.db->TransactionCommit(), 0) << where;
      FreeServerObject(c);
      EXPECT_EQ(Scan(later.db, ids), 0) << where;
      EXPECT_EQ(ids.size(), expected.size() + 1) << where;
    }
    // Both kinds of point occur, so neither branch above went unchecked.
    if (!failSafe) EXPECT_GT(marked, 0);
    EXPECT_GT(whole, 0) << mode;
  }
}

// The same at the level of blocks. The mark is the one byte of the header
// on disk; the refusal names the file and what happened, in the run that
// met the failure and after opening the file again.
class InterruptedCommitFileTest : public BlockLayerTest {
 protected:
  void TearDown() override {
    SetFileIO(nullptr);
    BlockLayerTest::TearDown();
  }
};

TEST_F(InterruptedCommitFileTest, TheMarkIsOneByteAndTheRefusalNamesTheFile) {
  TzrBaseFile* f = NewTable("m.zr1");
  uint32_t a;
  {
    TzrBaseTransaction tx(m_mgr.get(), false, false);
    a = Allocate(f, &tx, 1);
    Allocate(f, &tx, 1);
    ASSERT_TRUE(DurableCommit(&tx).ok());
  }
  const std::vector<uint8_t> before = DiskHeader(Path("m.zr1"));
  CutOffIO io(Path("m.zr1"));
  io.failWriteAt = 3;  // the new block, block a, then the header
  SetFileIO(&io);
  {
    TzrBaseTransaction tx(m_mgr.get(), false, false);
    Write(f, &tx, a, 2);
    Allocate(f, &tx, 2);
    EXPECT_EQ(tx.CommitCurrentLevel().Code(), zrecWriteFailure);
  }
  SetFileIO(nullptr);
  ASSERT_EQ(io.writes.size(), 4u);  // the three, then the mark
  EXPECT_EQ(io.writes[1].block, a);
  std::vector<uint8_t> expected = before;
  expected[zrInterruptedCommitOffset] = 1;
  EXPECT_EQ(DiskHeader(Path("m.zr1")), expected);
  const auto said = [&](const TzrStatus& s, const char* when) {
    EXPECT_EQ(s.Code(), zrecCorruptFile) << when << ": " << s.Text();
    EXPECT_NE(s.Text().find(Path("m.zr1")), std::string::npos) << when << ": " << s.Text();
    EXPECT_NE(s.Text().find("commit without a journal was cut off by a failed write"), std::string::npos)
        << when << ": " << s.Text();
  };
  said(f->HeaderError(), "same run");
  EXPECT_EQ(Read(f, nullptr, a), -zrecCorruptFile);  // the failed commit's blocks left the cache
  EXPECT_EQ(f->Close().Code(), zrecWriteFailure);
  m_bm->ReleaseFileBlocks(f);
  TzrBaseFile* g = nullptr;
  said(OpenTable("m.zr1", g), "opened again");
}

// A file as every earlier engine wrote it, its header laid out by hand
// (the reserved bytes 0), opens, reads and takes commits as before, and
// commits that succeed never set the mark.
TEST_F(InterruptedCommitFileTest, FilesWithoutTheMarkOpenAsBefore) {
  std::vector<uint8_t> file(2 * 4096, 0);
  uint8_t* h = file.data();
  std::memcpy(h, "ZR!1", 4);
  h[16] = 0;                      // 4096-byte blocks
  Put32(h + 20, 4096);            // usable block size
  Put32(h + 24, 0xFFFFFFFFu);     // no free block
  Put32(h + 32, 2);               // blocks, header included
  Put32(h + 36, 10800);           // engine version 1.0800
  std::memcpy(h + 4096, "TEST", 4);
  Put32(h + 4096 + 4, 1);
  std::memset(h + 4096 + 16, 7, 4096 - 16);
  {
    std::FILE* out = std::fopen(Path("old.zr1").c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(std::fwrite(file.data(), 1, file.size(), out), file.size());
    std::fclose(out);
  }
  TzrBaseFile* f = nullptr;
  ASSERT_TRUE(OpenTable("old.zr1", f).ok());
  EXPECT_EQ(Read(f, nullptr, 1), 7);
  uint32_t b;
  {
    TzrBaseTransaction tx(m_mgr.get(), false, false);
    Write(f, &tx, 1, 8);
    b = Allocate(f, &tx, 9);
    ASSERT_TRUE(tx.CommitCurrentLevel().ok());
  }
  CloseTable(f);
  EXPECT_EQ(DiskHeader(Path("old.zr1"))[zrInterruptedCommitOffset], 0);
  ASSERT_TRUE(OpenTable("old.zr1", f).ok());
  EXPECT_EQ(Read(f, nullptr, 1), 8);
  EXPECT_EQ(Read(f, nullptr, b), 9);
  CloseTable(f);
}

}  // namespace
