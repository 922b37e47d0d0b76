// Journals of fail-safe commits and the recovery of a folder: the file a
// commit leaves when its table writes fail, what recovery makes of it for
// each kind, what it refuses, and a writer stopped at every point of a run
// of journaled commits (support/zrCrashKit.h), which must recover to the old
// or the new state every time.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "support/zrBlockTestKit.h"
#include "support/zrCrashKit.h"

namespace {

// Fails every write to one file (opened after it is set).
class FailWritesIO final : public TzrFileIO {
 public:
  explicit FailWritesIO(std::string path) : m_path(std::move(path)) {}
  int Open(const char* path, int flags, mode_t mode) override {
    const int fd = TzrFileIO::Open(path, flags, mode);
    if (fd >= 0 && m_path == path) m_fds.insert(fd);
    return fd;
  }
  ssize_t PWrite(int fd, const void* b, size_t n, off_t pos) override {
    if (m_fds.count(fd)) {
      errno = EIO;
      return -1;
    }
    return TzrFileIO::PWrite(fd, b, n, pos);
  }

 private:
  const std::string m_path;
  std::set<int> m_fds;
};

std::vector<std::string> Journals(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.path().extension() == ".z$1") names.push_back(e.path().filename().string());
  return names;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

class JournalTest : public BlockLayerTest {
 protected:
  void SetUp() override {
    BlockLayerTest::SetUp();
    m_mgr->m_journalFolder = m_dir;
  }
  void TearDown() override {
    SetFileIO(nullptr);
    SetFolderAwaitsRecovery(FolderOf(Path("x")), false);
    SetJournalClass(&zr1xRollbackJournalEngineClass);
    BlockLayerTest::TearDown();
  }

  // State A: blocks 1..3 hold 1. Then a journaled commit towards state B
  // (block 1 holds 2, block 2 freed, block 4 appended holding 2) whose first
  // table write fails: the table stays at A and the journal is kept.
  // Answers the failed transaction's number.
  uint64_t FailedCommit(const std::string& name, bool encrypted) {
    CloseTable(NewTable(name, 0, encrypted ? "zr1xDefault" : ""));
    TzrBaseFile* f = nullptr;
    EXPECT_TRUE(OpenTable(name, f).ok());
    const size_t journals = Journals(m_dir).size();
    {
      TzrBaseTransaction tx(m_mgr.get(), true, false);
      for (int b = 1; b <= 3; ++b) Allocate(f, &tx, 1);
      TzrStatus s = DurableCommit(&tx);
      EXPECT_TRUE(s.ok()) << s.Text();
    }
    EXPECT_EQ(Journals(m_dir).size(), journals);  // a commit that succeeds leaves none
    CloseTable(f);
    FailWritesIO io(Path(name));
    SetFileIO(&io);
    EXPECT_TRUE(OpenTable(name, f).ok());
    uint64_t number = 0;
    {
      TzrBaseTransaction tx(m_mgr.get(), true, false);
      number = tx.m_number;
      Write(f, &tx, 1, 2);
      EXPECT_EQ(Allocate(f, &tx, 2), 4u);
      std::unique_ptr<TzrBaseFileHeaderAccess> access;
      EXPECT_TRUE(f->m_headerFactory->CreateHeaderAccess(&tx, true, access).ok());
      TzrBlockRef block;
      EXPECT_TRUE(m_bm->GetBlock(f, &tx, block, true, 2).ok());
      EXPECT_TRUE(access->FreeBlock(block.Data()).ok());
      block.Release();
      access.reset();
      EXPECT_EQ(DurableCommit(&tx).Code(), zrecWriteFailure);
    }
    // The commit's table refuses further commits until it is reopened.
    {
      TzrBaseTransaction tx(m_mgr.get(), false, false);
      Write(f, &tx, 3, 9);
      EXPECT_EQ(DurableCommit(&tx).Code(), zrecWriteFailure);
    }
    EXPECT_EQ(f->Close().Code(), zrecWriteFailure);
    m_bm->ReleaseFileBlocks(f);
    SetFileIO(nullptr);
    return number;
  }

  // The table's blocks 1..4 as read after opening it, and its block count.
  std::vector<int> Contents(const std::string& name, uint32_t& count) {
    TzrBaseFile* g = nullptr;
    TzrStatus s = OpenTable(name, g);
    EXPECT_TRUE(s.ok()) << s.Text();
    if (!s.ok()) return {};
    std::unique_ptr<TzrBaseFileHeaderAccess> access;
    EXPECT_TRUE(g->m_headerFactory->CreateHeaderAccess(nullptr, false, access).ok());
    count = static_cast<Tzr1xFileHeaderAccess*>(access.get())->BlockCount();
    access.reset();
    std::vector<int> blocks;
    for (uint32_t b = 1; b < count; ++b) {
      TzrBlockRef ref;
      s = m_bm->GetBlock(g, nullptr, ref, false, b);
      blocks.push_back(!s.ok()                                   ? -s.Code()
                       : std::memcmp(ref.Data(), "DEAD", 4) == 0 ? 0
                                                                 : ref.Data()[16]);
    }
    CloseTable(g);
    return blocks;
  }
};

const std::vector<int> kOld = {1, 1, 1};     // state A: blocks 1..3
const std::vector<int> kNew = {2, 0, 1, 2};  // state B: block 2 free (0), block 4 appended

TEST_F(JournalTest, AKeptJournalHoldsTheBeforeImagesAndItsFolderAwaitsRecovery) {
  for (bool encrypted : {false, true}) {
    const std::string name = encrypted ? "ke.zr1" : "kp.zr1";
    const uint64_t number = FailedCommit(name, encrypted);
    const std::vector<std::string> journals = Journals(m_dir);
    ASSERT_EQ(journals.size(), 1u);
    const std::vector<uint8_t> j = crashkit::FileBytes(Path(journals[0]));
    ASSERT_GE(j.size(), 20u);
    EXPECT_EQ(std::memcmp(j.data(), "ZRJH", 4), 0);
    EXPECT_EQ(Get32(&j[4]), 0xFFFFFFFFu);  // complete
    EXPECT_EQ(Get32(&j[8]), 2u);           // rollback journal
    EXPECT_EQ(Get64(&j[12]), number);
    // Before images of the blocks that were on disk: the header and blocks 1
    // and 2, in the order the commit took them; the appended block 4 has none.
    std::vector<uint32_t> blocks;
    for (size_t pos = 20; pos + 524 <= j.size(); pos += 524 + 4096) {
      const uint8_t* r = &j[pos];
      EXPECT_EQ(std::memcmp(r, "ZRJR", 4), 0);
      EXPECT_EQ(r[8], 0);    // 4096-byte blocks
      EXPECT_EQ(r[9], 255);  // before image
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(r + 13), r[12]),
                name);  // relative to the folder
      const uint32_t n = Get32(r + 4);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(r + 269), r[268]),
                encrypted && n != 0 ? "zr1xDefault" : "");
      EXPECT_EQ(Get32(r + 524 + 4), n);  // the plain image
      blocks.push_back(n);
    }
    EXPECT_EQ(blocks, (std::vector<uint32_t>{1, 0, 2})) << name;
    // Until the folder is recovered nothing in it opens for writing, and no
    // new table or journal is made there.
    TzrBaseFile* g = nullptr;
    EXPECT_EQ(OpenTable(name, g).Code(), zrecCannotAccessFile);
    auto other = TzrBaseFile::CreateFileObject(true, Path("other.zr1"), m_bm.get());
    EXPECT_EQ(other->Open(zrAccessReadWrite, zrShareExclusive, true, false).Code(),
              zrecCannotAccessFile);
    auto reader = TzrBaseFile::CreateFileObject(true, Path(name), m_bm.get());
    EXPECT_TRUE(reader->Open(zrAccessRead, zrShareReadWrite, false, false).ok());
    EXPECT_TRUE(reader->Close().ok());
    // Recovery rolls the commit back and removes the journal.
    TzrStatus s = RecoverJournals(zr1xRollbackJournalEngineClass, m_dir);
    ASSERT_TRUE(s.ok()) << s.Text();
    EXPECT_TRUE(Journals(m_dir).empty());
    uint32_t count = 0;
    EXPECT_EQ(Contents(name, count), kOld) << name;
    EXPECT_EQ(count, 4u);
  }
}

// A complete journal is applied as its kind and the recovering class say:
// before images roll the commit back, after images roll it forward. Block 0
// is restored in plain, the others encrypted again with the table's engine.
TEST_F(JournalTest, RecoveryRollsBackOrForwardByKind) {
  struct Case {
    const TzrJournalClass* writer;
    const TzrJournalClass* recoverer;
    bool forward;
  } cases[] = {
      {&zr1xRollbackJournalEngineClass, &zr1xRollbackJournalEngineClass, false},
      {&zr1xRollbackJournalEngineClass, &zr1xCommitJournalEngineClass, false},
      {&zr1xCommitJournalEngineClass, &zr1xRollbackJournalEngineClass, true},
      {&zr1xJournalEngineClass, &zr1xRollbackJournalEngineClass, false},
      {&zr1xJournalEngineClass, &zr1xCommitJournalEngineClass, true},
      {&zr1xJournalEngineClass, &zr1xJournalEngineClass, true},
  };
  int k = 0;
  for (const Case& c : cases)
    for (bool encrypted : {false, true}) {
      const std::string what = std::string(c.writer->className) + " recovered by " +
                               c.recoverer->className + (encrypted ? ", encrypted" : "");
      const std::string name = "kind" + std::to_string(k++) + ".zr1";
      SetJournalClass(c.writer);
      FailedCommit(name, encrypted);
      ASSERT_EQ(Journals(m_dir).size(), 1u) << what;
      TzrStatus s = RecoverJournals(*c.recoverer, m_dir);
      ASSERT_TRUE(s.ok()) << what << ": " << s.Text();
      EXPECT_TRUE(Journals(m_dir).empty()) << what;
      uint32_t count = 0;
      EXPECT_EQ(Contents(name, count), c.forward ? kNew : kOld) << what;
      EXPECT_EQ(count, c.forward ? 5u : 4u) << what;
      if (encrypted) {
        const std::vector<uint8_t> table = crashkit::FileBytes(Path(name));
        EXPECT_EQ(std::memcmp(table.data(), "ZR!1", 4), 0) << what;
        const uint8_t fill = c.forward ? 2 : 1;
        EXPECT_FALSE(std::all_of(table.begin() + 4096 + 16, table.begin() + 4096 + 4080,
                                 [fill](uint8_t b) { return b == fill; }))
            << what << ": block 1 is stored in clear";
      }
    }
}

// An incomplete journal (stopped before its commit wrote any table block)
// is removed unapplied, also when its header was cut short.
TEST_F(JournalTest, IncompleteJournalIsRemovedUnapplied) {
  struct Case {
    const char* what;
    size_t keep;  // bytes of the journal left; 0 = all, with the complete flag cleared
  } cases[] = {{"flag cleared", 0}, {"header cut after 6 bytes", 6}, {"empty file", 1}};
  int k = 0;
  for (const Case& c : cases) {
    SetJournalClass(&zr1xCommitJournalEngineClass);  // applied, it would change the table
    const std::string name = "inc" + std::to_string(k++) + ".zr1";
    FailedCommit(name, false);
    const std::string journal = Path(Journals(m_dir).at(0));
    std::vector<uint8_t> bytes = crashkit::FileBytes(journal);
    if (c.keep == 0)
      Put32(&bytes[4], 0);
    else
      bytes.resize(c.keep - 1);
    WriteFile(journal, bytes);
    TzrStatus s = RecoverJournals(zr1xRollbackJournalEngineClass, m_dir);
    ASSERT_TRUE(s.ok()) << c.what << ": " << s.Text();
    EXPECT_TRUE(Journals(m_dir).empty()) << c.what;
    uint32_t count = 0;
    EXPECT_EQ(Contents(name, count), kOld) << c.what;
  }
}

// What recovery refuses: a folder that is not there, a file that is no
// journal (kept, and the folder keeps refusing writes while the other
// journals are still applied), a record naming a file outside the folder,
// and a journal cut short inside a record.
TEST_F(JournalTest, RecoveryRefusesWhatItCannotTrust) {
  EXPECT_EQ(RecoverJournals(zr1xRollbackJournalEngineClass, Path("missing")).Code(),
            zrecAliasDirectoryMissing);
  EXPECT_TRUE(RecoverJournals(zr1xRollbackJournalEngineClass, m_dir).ok());  // nothing to do

  struct Case {
    const char* what;
    int32_t code;
    void (*damage)(std::vector<uint8_t>& journal);
  } cases[] = {
      {"not a journal", zrecCannotOpenFile,
       [](std::vector<uint8_t>& j) { std::memcpy(j.data(), "ZRJX", 4); }},
      {"a record naming ../outside.zr1", zrecCannotOpenFile,
       [](std::vector<uint8_t>& j) {
         const std::string outside = "../outside.zr1";
         j[20 + 12] = uint8_t(outside.size());
         std::memcpy(&j[20 + 13], outside.data(), outside.size());
       }},
      {"a record naming an absolute path", zrecCannotOpenFile,
       [](std::vector<uint8_t>& j) {
         const std::string outside = "/tmp/outside.zr1";
         j[20 + 12] = uint8_t(outside.size());
         std::memcpy(&j[20 + 13], outside.data(), outside.size());
       }},
      {"cut inside a record", zrecReadFailure,
       [](std::vector<uint8_t>& j) { j.resize(20 + 524 + 100); }},
  };
  int k = 0;
  for (const Case& c : cases) {
    const std::string name = "ref" + std::to_string(k) + ".zr1";
    FailedCommit(name, false);
    const std::string journal = Path(Journals(m_dir).at(0));
    std::vector<uint8_t> bytes = crashkit::FileBytes(journal);
    c.damage(bytes);
    const std::string damaged = Path("damaged" + std::to_string(k++) + ".z$1");
    WriteFile(damaged, bytes);
    std::filesystem::remove(journal);
    // A sound journal beside it is still applied. (A new process finds the
    // folder unmarked, as here.)
    SetFolderAwaitsRecovery(FolderOf(Path("x")), false);
    const std::string good = "good" + std::to_string(k) + ".zr1";
    FailedCommit(good, false);
    TzrStatus s = RecoverJournals(zr1xRollbackJournalEngineClass, m_dir);
    EXPECT_EQ(s.Code(), c.code) << c.what << ": " << s.Text();
    EXPECT_EQ(Journals(m_dir),
              std::vector<std::string>{std::filesystem::path(damaged).filename().string()})
        << c.what;
    EXPECT_FALSE(std::filesystem::exists(Path("../outside.zr1"))) << c.what;
    TzrBaseFile* g = nullptr;
    EXPECT_EQ(OpenTable(name, g).Code(), zrecCannotAccessFile) << c.what;
    std::filesystem::remove(damaged);
    ASSERT_TRUE(RecoverJournals(zr1xRollbackJournalEngineClass, m_dir).ok()) << c.what;
    uint32_t count = 0;
    EXPECT_EQ(Contents(good, count), kOld) << c.what;
  }
}

// A journal copied back into the folder after later commits is never
// applied over them: the table's header is newer than the journal.
TEST_F(JournalTest, StaleJournalCopiedBackIsNeverApplied) {
  for (const TzrJournalClass* cls :
       {&zr1xRollbackJournalEngineClass, &zr1xCommitJournalEngineClass}) {
    SetJournalClass(cls);
    const std::string name =
        std::string("stale") + (cls->kind == zrJournalCommit ? "c" : "r") + ".zr1";
    FailedCommit(name, false);
    const std::string journal = Path(Journals(m_dir).at(0));
    const std::vector<uint8_t> saved = crashkit::FileBytes(journal);
    ASSERT_TRUE(RecoverJournals(*cls, m_dir).ok());
    uint32_t count = 0;
    const std::vector<int> recovered = Contents(name, count);
    TzrBaseFile* f = nullptr;
    ASSERT_TRUE(OpenTable(name, f).ok());
    {
      TzrBaseTransaction tx(m_mgr.get(), true, false);
      Write(f, &tx, 1, 7);
      Write(f, &tx, 3, 7);
      ASSERT_TRUE(DurableCommit(&tx).ok());
    }
    CloseTable(f);
    std::vector<int> later = recovered;
    later[0] = later[2] = 7;
    WriteFile(journal, saved);
    TzrStatus s = RecoverJournals(*cls, m_dir);
    ASSERT_TRUE(s.ok()) << s.Text();
    EXPECT_TRUE(Journals(m_dir).empty());
    EXPECT_EQ(Contents(name, count), later) << cls->className;
  }
}

// A stale journal of a commit that spanned two tables, copied back after a
// later commit to one of them, is applied to neither: applying it to the
// other would undo a finished commit there.
TEST_F(JournalTest, StaleJournalOfTwoTablesIsAppliedToNeither) {
  class KeepCopyIO final : public TzrFileIO {
   public:
    int Unlink(const char* path) override {
      if (std::string(path).ends_with(".z$1")) copies.push_back(crashkit::FileBytes(path));
      return TzrFileIO::Unlink(path);
    }
    std::vector<std::vector<uint8_t>> copies;
  };
  TzrBaseFile* p = NewTable("p.zr1");
  TzrBaseFile* q = NewTable("q.zr1");
  {
    TzrBaseTransaction tx(m_mgr.get(), true, false);
    for (int b = 1; b <= 3; ++b) Allocate(p, &tx, 1), Allocate(q, &tx, 1);
    ASSERT_TRUE(DurableCommit(&tx).ok());
  }
  KeepCopyIO io;
  SetFileIO(&io);
  {
    TzrBaseTransaction tx(m_mgr.get(), true, false);
    Write(p, &tx, 1, 2);
    Write(q, &tx, 1, 2);
    ASSERT_TRUE(DurableCommit(&tx).ok());
  }
  SetFileIO(nullptr);
  ASSERT_EQ(io.copies.size(), 1u);
  {
    TzrBaseTransaction tx(m_mgr.get(), true, false);
    Write(p, &tx, 3, 7);  // a later commit to p only
    ASSERT_TRUE(DurableCommit(&tx).ok());
  }
  CloseTable(p);
  CloseTable(q);
  WriteFile(Path("stale.z$1"), io.copies[0]);
  TzrStatus s = RecoverJournals(zr1xRollbackJournalEngineClass, m_dir);
  ASSERT_TRUE(s.ok()) << s.Text();
  EXPECT_TRUE(Journals(m_dir).empty());
  uint32_t count = 0;
  EXPECT_EQ(Contents("p.zr1", count), (std::vector<int>{2, 1, 7}));
  EXPECT_EQ(Contents("q.zr1", count), (std::vector<int>{2, 1, 1}));
}

// The end of a commit: a journal that cannot be removed is made incomplete
// instead (the commit stands); one that can be neither removed nor made
// incomplete may still count, so the commit fails and the journal is kept
// for recovery, which rolls the commit back.
TEST_F(JournalTest, AJournalThatCannotBeRemovedNeverOutlivesItsCommitAsComplete) {
  class StuckJournalIO final : public TzrFileIO {
   public:
    explicit StuckJournalIO(bool flagFails) : m_flagFails(flagFails) {}
    int Open(const char* path, int flags, mode_t mode) override {
      const int fd = TzrFileIO::Open(path, flags, mode);
      if (fd >= 0 && std::string(path).ends_with(".z$1")) m_journalFds.insert(fd);
      return fd;
    }
    int Unlink(const char* path) override {
      if (!std::string(path).ends_with(".z$1")) return TzrFileIO::Unlink(path);
      m_unlinkFailed = true;
      errno = EACCES;
      return -1;
    }
    ssize_t PWrite(int fd, const void* b, size_t n, off_t pos) override {
      if (m_flagFails && m_unlinkFailed && m_journalFds.count(fd)) {
        errno = EIO;
        return -1;
      }
      return TzrFileIO::PWrite(fd, b, n, pos);
    }

   private:
    const bool m_flagFails;
    bool m_unlinkFailed = false;
    std::set<int> m_journalFds;
  };
  for (bool flagFails : {false, true}) {
    const std::string name = flagFails ? "stuckf.zr1" : "stucks.zr1";
    CloseTable(NewTable(name));
    StuckJournalIO io(flagFails);
    SetFileIO(&io);
    TzrBaseFile* f = nullptr;
    ASSERT_TRUE(OpenTable(name, f).ok());
    TzrStatus s;
    {
      TzrBaseTransaction tx(m_mgr.get(), true, false);
      for (int b = 1; b <= 3; ++b) Allocate(f, &tx, 1);
      s = DurableCommit(&tx);
    }
    (void)f->Close();
    m_bm->ReleaseFileBlocks(f);
    SetFileIO(nullptr);
    ASSERT_EQ(Journals(m_dir).size(), 1u) << name;
    const std::vector<uint8_t> journal = crashkit::FileBytes(Path(Journals(m_dir)[0]));
    if (flagFails) {
      EXPECT_EQ(s.Code(), zrecWriteFailure) << s.Text();
      EXPECT_EQ(Get32(&journal[4]), 0xFFFFFFFFu);
      TzrBaseFile* g = nullptr;
      EXPECT_EQ(OpenTable(name, g).Code(), zrecCannotAccessFile);  // the folder awaits recovery
    } else {
      EXPECT_TRUE(s.ok()) << s.Text();
      EXPECT_EQ(Get32(&journal[4]), 0u);
    }
    ASSERT_TRUE(RecoverJournals(zr1xRollbackJournalEngineClass, m_dir).ok()) << name;
    EXPECT_TRUE(Journals(m_dir).empty()) << name;
    uint32_t count = 0;
    EXPECT_EQ(Contents(name, count), flagFails ? std::vector<int>{} : kOld) << name;
    EXPECT_EQ(count, flagFails ? 1u : 4u) << name;
  }
}

// A child process that runs a journaled commit and is killed right after
// its k-th sync, for every k: recovery then shows the old or the new state,
// and the new one whenever the commit answered.
TEST_F(JournalTest, AChildKilledAtEverySyncOfACommitLeavesTheOldOrTheNewState) {
  class ExitAtSync final : public TzrFileIO {
   public:
    explicit ExitAtSync(int k) : m_k(k) {}
    int Sync(int fd) override {
      const int rc = TzrFileIO::Sync(fd);
      if (++m_syncs == m_k) _exit(0);
      return rc;
    }

   private:
    const int m_k;
    int m_syncs = 0;
  };
  std::filesystem::create_directories(Path("child"));
  m_mgr->m_journalFolder = Path("child");
  {
    TzrBaseFile* f = NewTable("child/t.zr1");
    TzrBaseTransaction tx(m_mgr.get(), true, false);
    for (int b = 1; b <= 3; ++b) Allocate(f, &tx, 1);
    ASSERT_TRUE(DurableCommit(&tx).ok());
    CloseTable(f);
  }
  const crashkit::Folder base = crashkit::ReadFolder(Path("child"));
  DoneFileClasses();  // no flush thread while forking: the child has only this thread
  bool finished = false;
  for (int k = 1; k < 100 && !finished; ++k) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ExitAtSync io(k);
      SetFileIO(&io);
      TzrBaseFile* f = nullptr;
      if (!OpenTable("child/t.zr1", f).ok()) _exit(2);
      TzrBaseTransaction tx(m_mgr.get(), true, false);
      Write(f, &tx, 1, 2);
      if (Allocate(f, &tx, 2) != 4) _exit(2);
      std::unique_ptr<TzrBaseFileHeaderAccess> access;
      TzrBlockRef block;
      if (!f->m_headerFactory->CreateHeaderAccess(&tx, true, access).ok() ||
          !m_bm->GetBlock(f, &tx, block, true, 2).ok() || !access->FreeBlock(block.Data()).ok())
        _exit(2);
      block.Release();
      access.reset();
      _exit(DurableCommit(&tx).ok() ? 1 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    const int code = WEXITSTATUS(status);
    ASSERT_NE(code, 2) << "sync " << k << ": the commit failed in the child";
    finished = code == 1;
    TzrStatus s = RecoverJournals(zr1xRollbackJournalEngineClass, Path("child"));
    ASSERT_TRUE(s.ok()) << "sync " << k << ": " << s.Text();
    EXPECT_TRUE(Journals(Path("child")).empty()) << "sync " << k;
    uint32_t count = 0;
    const std::vector<int> got = Contents("child/t.zr1", count);
    if (finished) {
      EXPECT_EQ(got, kNew) << "the commit answered after " << k - 1 << " syncs";
    } else {
      EXPECT_TRUE(got == kOld || got == kNew) << "killed after sync " << k;
    }
    crashkit::Materialize(Path("child"), base);
  }
  InitFileClasses();
  EXPECT_TRUE(finished) << "the commit never finished";
}

// --- Crash trials --------------------------------------------------------------------

class JournalCrashTest : public crashkit::CrashFixture {
 protected:
  void TearDown() override {
    SetFolderAwaitsRecovery(FolderOf(Path("crash/x")), false);
    CrashFixture::TearDown();
  }
};

// A writer stopped at every create, write, size change, sync and removal of
// a run of journaled commits -- as a stopped process leaves the folder, as
// a lost power supply may leave it (only what was synced), and with the last
// write torn -- recovers to exactly the old or the new state, leaves no
// journal behind, and takes later commits.
TEST_F(JournalCrashTest, EveryStopRecoversToTheOldOrTheNewState) {
  using namespace crashkit;
  for (bool encrypted : {false, true}) {
    const std::string variant = encrypted ? "encrypted" : "plain";
    const std::string run = encrypted ? "rune" : "runp";
    std::filesystem::create_directories(Path(run));
    CloseTable(NewTable(run + "/t.zr1", 0, encrypted ? "zr1xDefault" : ""));
    const Folder base = ReadFolder(Path(run));
    m_mgr->m_journalFolder = Path(run);
    RecordingIO io(Path(run), true);
    SetFileIO(&io);
    TzrBaseFile* f = nullptr;
    ASSERT_TRUE(OpenTable(run + "/t.zr1", f).ok());
    // Commits as without a journal: the journal alone must make them durable.
    const std::vector<TableState> states = Scenario(f, false, true, &io);
    ASSERT_TRUE(f->Close().ok());
    m_bm->ReleaseFileBlocks(f);
    SetFileIO(nullptr);
    ASSERT_TRUE(ReadFolder(Path(run)).size() == 1) << "a journal was left behind";
    m_mgr->m_journalFolder = Path("crash");
    NoSyncIO fast;  // what follows checks the files, not their way to the medium
    SetFileIO(&fast);
    for (size_t k = 0; k <= io.ops.size(); ++k)
      for (Stop stop : {Stop::kKill, Stop::kPower, Stop::kTorn}) {
        if (stop == Stop::kTorn &&
            (k == 0 || io.ops[k - 1].kind != Op::kWrite || io.ops[k - 1].bytes.size() <= 512))
          continue;
        const std::string where = variant +
                                  (stop == Stop::kPower  ? ", power lost"
                                   : stop == Stop::kTorn ? ", write torn"
                                                         : ", stopped") +
                                  " after operation " + std::to_string(k) + " of " +
                                  std::to_string(io.ops.size());
        Materialize(Path("crash"), Leave(Path(run), base, io.ops, k, stop));
        TzrStatus s = RecoverJournals(*GetJournalClass(), Path("crash"));
        ASSERT_TRUE(s.ok()) << where << ": " << s.Text();
        ASSERT_TRUE(Journals(Path("crash")).empty()) << where;
        Verify(Path("crash/t.zr1"), states, where, true, true, k);
        if (HasFatalFailure()) return;
      }
    SetFileIO(nullptr);
  }
}

}  // namespace
