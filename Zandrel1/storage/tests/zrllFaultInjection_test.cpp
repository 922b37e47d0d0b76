// A file layer that fails the k-th write or sync: every failure is reported
// by the commit that met it, sticks to the file (later commits and the close
// fail with 9218), and no commit reported as done is missing after reopening.
#include <map>
#include <mutex>
#include <thread>

#include "support/zrBlockTestKit.h"

namespace {

class FaultyIO final : public TzrFileIO {
 public:
  int failWriteAt = 0;  // 1-based; 0 = never
  int failSyncAt = 0;
  bool failSize = false;
  std::atomic<int> writes{0}, syncs{0};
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
    TzrStatus close;
  };

  // kCommits durable commits of two new blocks each through the given
  // layer; the blocks of commit c hold the byte 0x20 + c.
  Outcome Run(const std::string& name, FaultyIO& io, bool durable) {
    TzrBaseFile* f = NewTable(name);
    SetFileIO(&io);
    Outcome out;
    for (int c = 0; c < kCommits; ++c) {
      TzrBaseTransaction tx(m_mgr.get(), false, false);
      Allocate(f, &tx, uint8_t(0x20 + c));
      Allocate(f, &tx, uint8_t(0x20 + c));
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
        EXPECT_EQ(Read(g, nullptr, 1 + 2 * c), 0x20 + c) << name << " commit " << c;
        EXPECT_EQ(Read(g, nullptr, 2 + 2 * c), 0x20 + c) << name << " commit " << c;
      }
    CloseTable(g);
  }
};

TEST_F(FaultTest, FailedWriteIsReportedAndSticks) {
  FaultyIO dry;
  Run("dry.zr1", dry, true);
  const int total = dry.writes;
  ASSERT_GE(total, kCommits * 3);  // two blocks and the header per commit
  for (int k = 1; k <= total; ++k) {
    FaultyIO io;
    io.failWriteAt = k;
    const std::string name = "w" + std::to_string(k) + ".zr1";
    Outcome out = Run(name, io, true);
    // Done up to the failing commit, failed from it on.
    int firstFailed = kCommits;
    for (int c = 0; c < kCommits; ++c)
      if (!out.committed[c]) {
        firstFailed = c;
        break;
      }
    ASSERT_LT(firstFailed, kCommits) << "write " << k << " failed silently";
    for (int c = firstFailed; c < kCommits; ++c) EXPECT_FALSE(out.committed[c]) << "write " << k << " commit " << c;
    EXPECT_EQ(out.close.Code(), zrecWriteFailure) << "write " << k;
    ExpectDurable(name, out);
  }
}

TEST_F(FaultTest, FailedSyncIsReportedAndSticks) {
  FaultyIO dry;
  Run("dry.zr1", dry, true);
  const int total = dry.syncs;
  ASSERT_GE(total, kCommits);
  for (int k = 1; k <= total; ++k) {
    FaultyIO io;
    io.failSyncAt = k;
    const std::string name = "s" + std::to_string(k) + ".zr1";
    Outcome out = Run(name, io, true);
    EXPECT_FALSE(out.committed[k - 1]) << "sync " << k;
    for (int c = 0; c < kCommits; ++c) EXPECT_EQ(out.committed[c], c < k - 1) << "sync " << k << " commit " << c;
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

}  // namespace
