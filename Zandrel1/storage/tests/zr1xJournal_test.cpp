// Journals of fail-safe commits and the recovery of a folder: the file a
// commit leaves when its table writes fail, what recovery makes of it for
// each kind, what it refuses, and a writer stopped at every point of a run
// of journaled commits (support/zrCrashKit.h), which must recover to the old
// or the new state every time.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include <sodium.h>

#include "support/zrCrashKit.h"
#include "support/zrTableKit.h"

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

// The journal's layout: a 40-byte header (its checksum, BLAKE2b of 16 bytes
// over the first 24, at 24), records of a 524-byte header, the image and a
// checksum of both.
constexpr size_t kJournalHeader = 40, kRecordHeader = 524, kDigest = 16;
constexpr size_t kRecord = kRecordHeader + 4096 + kDigest;  // with 4096-byte blocks

void Digest(const uint8_t* data, size_t size, uint8_t* out) {
  ASSERT_GE(sodium_init(), 0);
  crypto_generichash(out, kDigest, data, size, nullptr, 0);
}

// Gives a changed journal the checksums a writer would have given it.
void Reseal(std::vector<uint8_t>& j) {
  if (j.size() >= kJournalHeader) Digest(j.data(), 24, &j[24]);
  for (size_t pos = kJournalHeader; pos + kRecordHeader <= j.size();) {
    const size_t image = size_t(4096) << j[pos + 8];
    if (pos + kRecordHeader + image + kDigest > j.size()) break;
    Digest(&j[pos], kRecordHeader + image, &j[pos + kRecordHeader + image]);
    pos += kRecordHeader + image + kDigest;
  }
}

// The same journal as an earlier version wrote it: a 20-byte header (the
// kind a 32-bit field) and records without checksums.
std::vector<uint8_t> EarlierFormat(const std::vector<uint8_t>& j) {
  std::vector<uint8_t> old(j.begin(), j.begin() + 20);
  old[9] = 0;
  for (size_t pos = kJournalHeader; pos + kRecord <= j.size(); pos += kRecord)
    old.insert(old.end(), j.begin() + long(pos), j.begin() + long(pos + kRecordHeader + 4096));
  return old;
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
    ASSERT_EQ(j.size(), kJournalHeader + 3 * kRecord);
    EXPECT_EQ(std::memcmp(j.data(), "ZRJH", 4), 0);
    EXPECT_EQ(Get32(&j[4]), 0xFFFFFFFFu);  // complete
    EXPECT_EQ(j[8], 2u);                   // rollback journal
    EXPECT_EQ(j[9], 1u);                   // with a count and checksums
    EXPECT_EQ(Get64(&j[12]), number);
    EXPECT_EQ(Get32(&j[20]), 3u);  // records
    std::vector<uint8_t> resealed = j;
    Reseal(resealed);
    EXPECT_EQ(resealed, j);  // every checksum as computed independently
    // Before images of the blocks that were on disk: the header and blocks 1
    // and 2, in the order the commit took them; the appended block 4 has none.
    std::vector<uint32_t> blocks;
    for (size_t pos = kJournalHeader; pos + kRecord <= j.size(); pos += kRecord) {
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
    // new table or journal is made there: each such open first tries to put
    // the commit back, which fails while the disk still fails, and is then
    // refused naming that failure.
    {
      FailWritesIO io(Path(name));
      SetFileIO(&io);
      TzrBaseFile* g = nullptr;
      TzrStatus refused = OpenTable(name, g);
      EXPECT_EQ(refused.Code(), zrecWriteFailure);
      EXPECT_NE(refused.Text().find(Path(name) + ", error 5, Input/output error"),
                std::string::npos)
          << refused.Text();
      auto other = TzrBaseFile::CreateFileObject(true, Path("other.zr1"), m_bm.get());
      EXPECT_EQ(other->Open(zrAccessReadWrite, zrShareExclusive, true, false).Code(),
                zrecWriteFailure);
      auto reader = TzrBaseFile::CreateFileObject(true, Path(name), m_bm.get());
      EXPECT_TRUE(reader->Open(zrAccessRead, zrShareReadWrite, false, false).ok());
      EXPECT_TRUE(reader->Close().ok());
      SetFileIO(nullptr);
      EXPECT_EQ(Journals(m_dir), journals);
      EXPECT_TRUE(FolderAwaitsRecovery(m_dir));
    }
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

// A lost power supply may keep the header a journaled commit wrote without
// the block it appended (the table's blocks were not yet synced): the table
// is then shorter than its header says. Its commit's journal makes it
// whole, so it is not refused: neither when the open for writing puts the
// kept commit back first, nor after the folder's recovery at start.
TEST_F(JournalTest, ATableLeftShorterThanItsHeaderOpensWholeAfterRecovery) {
  SetJournalClass(&zr1xJournalEngineClass);
  for (bool atStart : {false, true}) {
    const std::string name = atStart ? "start.zr1" : "open.zr1";
    FailedCommit(name, false);
    ASSERT_EQ(Journals(m_dir).size(), 1u) << name;
    const uint32_t newCount = 5;  // state B: header and blocks 1..4
    std::fstream io(Path(name), std::ios::binary | std::ios::in | std::ios::out);
    io.seekp(32);
    io.write(reinterpret_cast<const char*>(&newCount), 4);
    io.close();
    std::filesystem::resize_file(Path(name), 4 * 4096);  // blocks 0..3 of state A
    if (atStart) {
      TzrStatus s = RecoverJournals(*GetJournalClass(), m_dir);
      ASSERT_TRUE(s.ok()) << s.Text();
      SetFolderAwaitsRecovery(FolderOf(Path("x")), false);
    }
    uint32_t count = 0;
    EXPECT_EQ(Contents(name, count), kNew) << name;
    EXPECT_EQ(count, newCount) << name;
    EXPECT_TRUE(Journals(m_dir).empty()) << name;
    EXPECT_GE(std::filesystem::file_size(Path(name)), 5u * 4096) << name;
  }
}

// An incomplete journal (stopped before its commit wrote any table block)
// is removed unapplied, also when its header was cut short.
// A crash in the first moments of a commit leaves a journal whose header
// is missing, cut short, or never reached the medium (the file's length did,
// its bytes did not: zeros), with or without records after it: none of it
// was complete, so no table block was written, and each is removed.
TEST_F(JournalTest, IncompleteJournalIsRemovedUnapplied) {
  struct Case {
    const char* what;
    size_t keep;  // bytes of the journal left; 0 = all, with the complete flag cleared
    bool earlier;  // as an earlier version wrote it
    size_t zeros = 0;  // then this many bytes from offset 0 zeroed
    size_t torn = 0;   // or: Start's header, then the complete one from this offset on
  } cases[] = {{"flag cleared", 0, false},
               {"header cut after 6 bytes", 6, false},
               {"empty file", 1, false},
               {"header cut after 30 bytes", 30, false},
               {"flag cleared, earlier format", 0, true},
               {"a header of zeros, the records written", 0, false, kJournalHeader},
               {"a header of zeros only", kJournalHeader + 1, false, kJournalHeader},
               {"a header and a record of zeros", kJournalHeader + kRecord + 1, false,
                kJournalHeader + kRecord},
               {"Start's header torn by the complete one from byte 12", 0, false, 0, 12},
               {"Start's header torn by the complete one from byte 24", 0, false, 0, 24}};
  int k = 0;
  for (const Case& c : cases) {
    SetJournalClass(&zr1xCommitJournalEngineClass);  // applied, it would change the table
    const std::string name = "inc" + std::to_string(k++) + ".zr1";
    FailedCommit(name, false);
    const std::string journal = Path(Journals(m_dir).at(0));
    std::vector<uint8_t> bytes = crashkit::FileBytes(journal);
    if (c.torn) {
      // Start's header (flag clear, no transaction or count, its own
      // checksum) up to the tear, the complete header's bytes after it.
      std::vector<uint8_t> start = bytes;
      Put32(&start[4], 0);
      std::memset(&start[12], 0, 12);
      Reseal(start);
      std::copy(start.begin(), start.begin() + static_cast<std::ptrdiff_t>(c.torn), bytes.begin());
    } else if (c.keep == 0) {
      Put32(&bytes[4], 0);
      Reseal(bytes);
    } else {
      Put32(&bytes[4], 0);  // Start's header
      bytes.resize(c.keep - 1);
    }
    std::fill(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(c.zeros), uint8_t(0));
    if (c.earlier) bytes = EarlierFormat(bytes);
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
// journals are still applied), a record naming a file outside the folder, a
// journal cut short inside a record or at a record's end, a byte changed
// under a checksum, an image of a block beyond its table's block count, and
// a complete journal of the earlier format, which cannot show it is intact.
// Not a byte of the table changes.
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
         j[kJournalHeader + 12] = uint8_t(outside.size());
         std::memcpy(&j[kJournalHeader + 13], outside.data(), outside.size());
         Reseal(j);
       }},
      {"a record naming an absolute path", zrecCannotOpenFile,
       [](std::vector<uint8_t>& j) {
         const std::string outside = "/tmp/outside.zr1";
         j[kJournalHeader + 12] = uint8_t(outside.size());
         std::memcpy(&j[kJournalHeader + 13], outside.data(), outside.size());
         Reseal(j);
       }},
      {"cut inside a record", zrecReadFailure,
       [](std::vector<uint8_t>& j) { j.resize(kJournalHeader + kRecordHeader + 100); }},
      // Damaged or inconsistent: applied, each would mix or spoil the table.
      {"cut at a record boundary", zrecCorruptFile,
       [](std::vector<uint8_t>& j) { j.resize(kJournalHeader + 2 * kRecord); }},
      {"a flipped byte in a before image", zrecCorruptFile,
       [](std::vector<uint8_t>& j) { j[kJournalHeader + kRecordHeader + 100] ^= 0x10; }},
      {"a before image for block 0x7FFFFFF0", zrecCorruptFile,
       [](std::vector<uint8_t>& j) {
         Put32(&j[kJournalHeader + 4], 0x7FFFFFF0);
         Put32(&j[kJournalHeader + kRecordHeader + 4], 0x7FFFFFF0);
         Reseal(j);
       }},
      {"a before image of block 0 naming fewer blocks", zrecCorruptFile,
       [](std::vector<uint8_t>& j) {
         Put32(&j[kJournalHeader + kRecord + kRecordHeader + 32], 2);  // block 2 is journaled too
         Reseal(j);
       }},
      {"a record more than the header counts", zrecCorruptFile,
       [](std::vector<uint8_t>& j) {
         Put32(&j[20], 2);
         Reseal(j);
       }},
      {"a changed header", zrecCorruptFile, [](std::vector<uint8_t>& j) { Put32(&j[20], 4); }},
      {"complete, as an earlier version wrote it", zrecCorruptFile,
       [](std::vector<uint8_t>& j) { j = EarlierFormat(j); }},
  };
  int k = 0;
  for (const Case& c : cases) {
    const std::string name = "ref" + std::to_string(k) + ".zr1";
    FailedCommit(name, false);
    const std::string journal = Path(Journals(m_dir).at(0));
    std::vector<uint8_t> bytes = crashkit::FileBytes(journal);
    c.damage(bytes);
    const std::vector<uint8_t> table = crashkit::FileBytes(Path(name));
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
    EXPECT_EQ(crashkit::FileBytes(Path(name)), table) << c.what;  // not a byte written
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
      // The folder awaits recovery: the next open for writing, the disk
      // working, recovers it first, as the recovery at open would.
      EXPECT_TRUE(FolderAwaitsRecovery(m_dir));
      TzrBaseFile* g = nullptr;
      ASSERT_TRUE(OpenTable(name, g).ok());
      CloseTable(g);
      EXPECT_FALSE(FolderAwaitsRecovery(m_dir));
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
      crashkit::ExitAtSyncIO io(k);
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
    bool stopped = false;
    ForEachStop(io.ops, [&](size_t k, Stop stop, const std::string& what) {
      const std::string where = variant + ", " + what;
      Materialize(Path("crash"), Leave(Path(run), base, io.ops, k, stop));
      TzrStatus s = RecoverJournals(*GetJournalClass(), Path("crash"));
      EXPECT_TRUE(s.ok()) << where << ": " << s.Text();
      EXPECT_TRUE(Journals(Path("crash")).empty()) << where;
      if (s.ok()) Verify(Path("crash/t.zr1"), states, where, true, true, k);
      stopped = HasFailure();
      return !stopped;
    });
    if (stopped) return;
    SetFileIO(nullptr);
  }
}

// --- Crash trials of records ---------------------------------------------------------

// One row of the trial table as its committed states know it.
struct Row {
  std::string name;
  int32_t amount = 0;
  std::vector<uint8_t> memo;  // empty: no BLOB, the field is null
  bool operator==(const Row&) const = default;
};

// A committed state of the trial table.
struct RowState {
  std::vector<uint64_t> tx;     // each table's header's transaction number
  std::map<int32_t, Row> rows;  // by Id
  size_t returnedAt = 0;        // operations recorded when its commit answered
};

std::vector<uint8_t> JournalPattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) b = uint8_t((x = x * 1103515245u + 12345u) >> 16);
  return v;
}

// Fields Id (Int32), Name (ShortString 60), Amount (Int32) and Memo (BLOB
// memo). Indexes: 0 the sequential access index, 1 unique on Id, 2
// duplicates on Name, whose long keys (56 a leaf) split and merge leaves
// within a few dozen records.
std::unique_ptr<TzrServerDataDict> TrialDefinition(bool encrypted) {
  auto d = MakeDefinition({{"Id", zrtInt32, 0},
                           {"Name", zrtShortString, 60},
                           {"Amount", zrtInt32, 0},
                           {"Memo", zrtBlobMemo, 0}});
  d->SetBlobDescriptor()->engineName = "zr1xDefault";
  d->AddIndex("ById", 0, false, "")->CompKey()->AddKeyField(0);
  d->AddIndex("ByName", 0, true, "")->CompKey()->AddKeyField(1);
  if (encrypted) d->encryptionEngine = "zr1xDefault";
  return d;
}

class RecordCrashTest : public TableTest {
 protected:
  void TearDown() override {
    SetFileIO(nullptr);
    for (const char* folder : {"run", "crash", "child"})
      SetFolderAwaitsRecovery(FolderOf(Path(folder) + "/x"), false);
    SetJournalClass(&zr1xRollbackJournalEngineClass);
    TableTest::TearDown();
  }

  std::vector<uint8_t> RecordOf(TestTable* t, int32_t id, const Row& row, uint64_t blob) {
    std::vector<uint8_t> r(t->dict->GetRecordLength());
    t->dict->InitRecord(r.data());
    t->dict->SetRecordField(0, r.data(), &id);
    char name[62] = {};
    name[0] = char(row.name.size());
    std::memcpy(name + 1, row.name.data(), row.name.size());
    t->dict->SetRecordField(1, r.data(), name);
    t->dict->SetRecordField(2, r.data(), &row.amount);
    if (blob) t->dict->SetRecordField(3, r.data(), &blob);
    return r;
  }

  // The run of journaled commits of the trials and their committed states
  // (the empty table's first). Commits are issued without the durable flag:
  // the journal alone must make them durable. Every step's failure is
  // counted in `failures` (a forked child answers it through its exit code).
  class Writer {
   public:
    // Every change goes to each table alike, in one transaction.
    Writer(RecordCrashTest* test, std::vector<TestTable*> tables, crashkit::RecordingIO* io)
        : m_test(test), m_tables(std::move(tables)), m_io(io), m_where(m_tables.size()) {
      m_states.resize(1);
      for (TestTable* t : m_tables) m_states[0].tx.push_back(test->HeaderTx(t));
    }
    void Insert(int32_t id, Row row) {
      for (size_t i = 0; i < m_tables.size(); ++i) {
        TestTable* t = m_tables[i];
        uint64_t blob = 0;
        if (!row.memo.empty()) {
          Must(t->blobs->CreateBlob(m_tx.get(), blob));
          Must(t->blobs->Write(m_tx.get(), 0, blob, uint32_t(row.memo.size()), row.memo.data()));
        }
        const auto r = m_test->RecordOf(t, id, row, blob);
        uint64_t ref = 0;
        Must(t->records->InsertRecord(m_tx.get(), ref, r.data()));
        Must(t->indices->InsertRecordKeys(m_tx.get(), r.data(), ref, nullptr));
        m_where[i][id] = {ref, blob};
      }
      m_rows[id] = std::move(row);
    }
    // The row of oldId becomes row under newId; its memo is written anew,
    // made or removed as the rows say.
    void Change(int32_t oldId, int32_t newId, Row row) {
      const Row& old = m_rows.at(oldId);
      for (size_t i = 0; i < m_tables.size(); ++i) {
        TestTable* t = m_tables[i];
        auto [ref, blob] = m_where[i].at(oldId);
        if (old.memo != row.memo) {
          if (row.memo.empty()) {
            Must(t->blobs->DeleteBlob(m_tx.get(), blob));
            blob = 0;
          } else {
            if (!blob) Must(t->blobs->CreateBlob(m_tx.get(), blob));
            Must(t->blobs->Truncate(m_tx.get(), 0, blob));
            Must(t->blobs->Write(m_tx.get(), 0, blob, uint32_t(row.memo.size()), row.memo.data()));
          }
        }
        const auto r = m_test->RecordOf(t, newId, row, blob);
        std::vector<uint8_t> before(r.size());
        Must(t->records->UpdateRecord(m_tx.get(), r.data(), ref, before.data()));
        Must(t->indices->UpdateRecordKeys(m_tx.get(), before.data(), ref, ref, r.data(), nullptr));
        m_where[i].erase(oldId);
        m_where[i][newId] = {ref, blob};
      }
      m_rows.erase(oldId);
      m_rows[newId] = std::move(row);
    }
    void Remove(int32_t id) {
      for (size_t i = 0; i < m_tables.size(); ++i) {
        TestTable* t = m_tables[i];
        auto [ref, blob] = m_where[i].at(id);
        std::vector<uint8_t> before(t->dict->GetRecordLength());
        Must(t->records->ReadRecord(m_tx.get(), before.data(), ref));
        Must(t->indices->DeleteRecordKeys(m_tx.get(), before.data(), ref, nullptr));
        Must(t->records->DeleteRecord(m_tx.get(), ref));
        if (blob) Must(t->blobs->DeleteBlob(m_tx.get(), blob));
        m_where[i].erase(id);
      }
      m_rows.erase(id);
    }
    const Row& Get(int32_t id) const { return m_rows.at(id); }
    bool Has(int32_t id) const { return m_rows.count(id) != 0; }

    void Begin() { m_tx = std::make_unique<TzrBaseTransaction>(m_test->m_mgr.get(), true, false); }
    // Answers false when the commit failed.
    bool Commit() {
      const TzrStatus committed = m_tx->CommitCurrentLevel();
      if (!committed.ok() && commitsMayFail) {
        failedCommit = committed;
        m_tx.reset();
        return false;
      }
      Must(committed);
      RowState s;
      s.tx.assign(m_tables.size(), m_tx->m_number);
      s.rows = m_rows;
      s.returnedAt = m_io ? m_io->ops.size() : 0;
      m_tx.reset();
      m_states.push_back(std::move(s));
      return failures == 0;
    }
    std::vector<RowState> States() const { return m_states; }
    // Commits that answered done (the empty table's state not counted).
    size_t Answered() const { return m_states.size() - 1; }
    int failures = 0;
    bool commitsMayFail = false;  // a failed commit ends the run without counting as a failure
    TzrStatus failedCommit;

   private:
    void Must(TzrStatus s) {
      EXPECT_TRUE(s.ok()) << s.Text();
      if (!s.ok()) ++failures;
    }
    RecordCrashTest* const m_test;
    const std::vector<TestTable*> m_tables;
    crashkit::RecordingIO* const m_io;
    std::unique_ptr<TzrBaseTransaction> m_tx;
    std::vector<std::map<int32_t, std::pair<uint64_t, uint64_t>>>
        m_where;  // per table: Id -> (record, BLOB)
    std::map<int32_t, Row> m_rows;
    std::vector<RowState> m_states;
  };

  // Five commits: inserts with memos of every size (short, inline,
  // segmented); names, Ids and memos changed; deletions that empty leaves
  // and free heap space, with inserts; inserts that split leaves; and a
  // change of amounts alone (data blocks only). afterCommit is called when
  // a commit has answered; it answers false to end the run.
  static void Scenario(Writer& w, const std::function<bool()>& afterCommit) {
    auto name = [](int k) { return std::string(50, char('a' + k % 6)); };
    auto memo = [](int k) {
      static const size_t sizes[] = {20, 700, 6000};
      return k % 4 == 0 ? JournalPattern(sizes[(k / 4) % 3], uint32_t(k)) : std::vector<uint8_t>();
    };
    w.Begin();
    for (int k = 1; k <= 60; ++k) w.Insert(k, {name(k), k * 10, memo(k)});
    if (!w.Commit() || !afterCommit()) return;
    w.Begin();
    for (int k = 1; k <= 60; k += 4) {
      Row row = w.Get(k);
      row.name = name(k + 1);
      if (k % 8 == 1)
        row.memo = row.memo.empty() ? JournalPattern(300, uint32_t(k + 1000)) : std::vector<uint8_t>();
      w.Change(k, k, row);
    }
    for (int k : {3, 33, 36}) {
      Row row = w.Get(k);
      if (!row.memo.empty()) row.memo = JournalPattern(row.memo.size() + 50, uint32_t(k + 2000));
      w.Change(k, 100 + k, row);
    }
    if (!w.Commit() || !afterCommit()) return;
    w.Begin();
    for (int k = 1; k <= 60; ++k)
      if (k % 3 == 0 && w.Has(k)) w.Remove(k);
    for (int k = 200; k < 210; ++k) w.Insert(k, {name(k), k, memo(k)});
    if (!w.Commit() || !afterCommit()) return;
    w.Begin();
    for (int k = 300; k < 340; ++k) w.Insert(k, {name(k), k, memo(k)});
    if (!w.Commit() || !afterCommit()) return;
    w.Begin();
    for (int k : {1, 2, 200, 300, 339}) {
      Row row = w.Get(k);
      row.amount = -row.amount;
      w.Change(k, k, row);
    }
    if (!w.Commit()) return;
    afterCommit();
  }

  uint64_t HeaderTx(TestTable* t) {
    TzrBlockRef h;
    EXPECT_TRUE(m_bm->GetHeaderBlock(t->file, nullptr, h, false).ok());
    return h ? Get64(h.Data() + 8) : 0;
  }

  // The rows the table answers, each way it answers them: a full scan, the
  // record count, every index's key count and order and its tree, and the
  // table checker. Disagreements are appended to problems.
  std::map<int32_t, Row> Observe(TestTable* t, std::string& problems) {
    auto fail = [&](const std::string& p) { problems += p + "\n"; };
    auto rowOf = [&](const uint8_t* record, int32_t& id, Row& row) {
      bool isNull = false;
      t->dict->GetRecordField(0, record, isNull, &id);
      char name[62] = {};
      t->dict->GetRecordField(1, record, isNull, name);
      row.name.assign(name + 1, uint8_t(name[0]));
      t->dict->GetRecordField(2, record, isNull, &row.amount);
      uint64_t blob = 0;
      t->dict->GetRecordField(3, record, isNull, &blob);
      if (isNull) return;
      uint32_t length = 0, read = 0;
      TzrStatus s = t->blobs->GetLength(nullptr, length, blob, nullptr);
      row.memo.resize(length);
      if (s.ok()) s = t->blobs->Read(nullptr, 0, blob, length, nullptr, row.memo.data(), read);
      if (!s.ok() || read != length) fail("the memo of Id " + std::to_string(id) + ": " + s.Text());
    };
    std::map<int32_t, Row> rows;
    uint64_t at = 0;
    std::vector<uint8_t> buffer(t->dict->GetRecordLength());
    TzrStatus s = t->records->ScanRecords(
        nullptr, at, buffer.data(),
        [&](const void* record) {
          int32_t id = 0;
          Row row;
          rowOf(static_cast<const uint8_t*>(record), id, row);
          if (!rows.emplace(id, std::move(row)).second)
            fail("the scan meets Id " + std::to_string(id) + " twice");
          return true;
        },
        nullptr);
    if (!s.ok()) fail("scan: " + s.Text());
    uint32_t count = 0;
    s = t->records->GetRecordCount(nullptr, count);
    if (!s.ok() || count != rows.size())
      fail("record count " + std::to_string(count) + ", the scan meets " +
           std::to_string(rows.size()) + " " + s.Text());
    // Each index in key order: the sequential index by reference (each
    // record once), then by Id, then by Name (equal names by reference).
    std::vector<std::pair<uint64_t, int32_t>> byRef;  // (reference, Id)
    std::map<uint64_t, int32_t> idOf;
    for (uint32_t i = 0; i < 3; ++i) {
      Tzr1xIndexEngine& e = t->indices->GetIndexEngine(i);
      const std::string index = "index " + std::to_string(i);
      auto path = e.CreatePath();
      std::vector<uint64_t> refs;
      for (bool found = true;;) {
        s = e.NextKey(nullptr, *path, found);
        if (!s.ok()) fail(index + ": " + s.Text());
        if (!s.ok() || !found || refs.size() > rows.size()) break;
        refs.push_back(path->m_ref);
      }
      if (refs.size() != rows.size())
        fail(index + " holds " + std::to_string(refs.size()) + " keys, the scan meets " +
             std::to_string(rows.size()));
      uint32_t keys = 0;
      s = e.GetKeyCount(nullptr, keys);
      if (!s.ok() || keys != rows.size())
        fail(index + " counts " + std::to_string(keys) + " keys, the scan meets " +
             std::to_string(rows.size()));
      std::vector<std::string> tree;
      uint32_t pages = 0;
      s = e.CheckTree(nullptr, tree, pages);
      if (!s.ok()) fail(index + ": " + s.Text());
      for (const std::string& p : tree) fail(index + ": " + p);
      std::vector<int32_t> got, expected;
      for (uint64_t ref : refs) {
        if (i == 0) {
          int32_t id = -1;
          bool isNull = false;
          s = t->records->ReadRecord(nullptr, buffer.data(), ref);
          if (s.ok())
            t->dict->GetRecordField(0, buffer.data(), isNull, &id);
          else
            fail(index + ": record " + std::to_string(ref) + ": " + s.Text());
          idOf[ref] = id;
          byRef.push_back({ref, id});
        }
        got.push_back(idOf.count(ref) ? idOf[ref] : -1);
      }
      if (i == 0) {  // every record once, in reference order
        std::sort(got.begin(), got.end());
        for (auto& [id, row] : rows) expected.push_back(id);
        if (std::adjacent_find(refs.begin(), refs.end(), std::greater_equal<uint64_t>()) !=
            refs.end())
          fail(index + ": references out of order");
      } else if (i == 1) {
        for (auto& [id, row] : rows) expected.push_back(id);
      } else {
        std::vector<std::tuple<std::string, uint64_t, int32_t>> byName;
        for (auto& [ref, id] : byRef)
          if (rows.count(id)) byName.emplace_back(rows[id].name, ref, id);
        std::sort(byName.begin(), byName.end());
        for (auto& e : byName) expected.push_back(std::get<2>(e));
      }
      if (got != expected) fail(index + ": the keys are not in the order of the records");
    }
    TzrTableCheckReport report;
    s = zr1xCheckTableFile(t->file, uint32_t(t->dict->GetRecordLength()), report);
    if (!s.ok()) fail("cannot check: " + s.Text());
    for (const std::string& p : report.problems) fail("checker: " + p);
    if (s.ok() && report.records != rows.size())
      fail("the checker counts " + std::to_string(report.records) + " records");
    return rows;
  }

  // Checks the table at path after a stop and recovery: it shows exactly
  // the rows of one committed state, each way it is read, and that is
  // states[answered] (the last commit that had answered) or the next one
  // (the commit under way); found, when given, is set to its index. A
  // later journaled commit then works.
  void Verify(const std::string& name, const std::vector<RowState>& states, size_t answered,
              const std::string& where, size_t* found = nullptr, size_t table = 0) {
    TestTable* t = nullptr;
    TzrStatus s = OpenTestTable(name, t);
    ASSERT_TRUE(s.ok()) << where << ": " << s.Text();
    std::string problems;
    const std::map<int32_t, Row> rows = Observe(t, problems);
    ASSERT_EQ(problems, "") << where;
    const uint64_t tx = HeaderTx(t);
    size_t state = states.size();
    for (size_t i = 0; i < states.size(); ++i)
      if (states[i].rows == rows) state = i;
    ASSERT_LT(state, states.size()) << where << ": " << rows.size() << " rows, no committed state";
    if (found) *found = state;
    EXPECT_EQ(tx, states[state].tx[table])
        << where << ": the header is not of the state its rows are in";
    ASSERT_TRUE(state == answered || state == answered + 1)
        << where << ": the rows of state " << state << ", but " << answered
        << " commits had answered";
    // A later journaled commit: one row inserted, one removed.
    {
      TzrBaseTransaction later(m_mgr.get(), true, false);
      const Row row{"later", 1, JournalPattern(900, 5)};
      uint64_t blob = 0, ref = 0;
      s = t->blobs->CreateBlob(&later, blob);
      if (s.ok()) s = t->blobs->Write(&later, 0, blob, uint32_t(row.memo.size()), row.memo.data());
      const auto r = RecordOf(t, 999999, row, blob);
      if (s.ok()) s = t->records->InsertRecord(&later, ref, r.data());
      if (s.ok()) s = t->indices->InsertRecordKeys(&later, r.data(), ref, nullptr);
      if (s.ok()) s = DurableCommit(&later);
      ASSERT_TRUE(s.ok()) << where << ", a later commit: " << s.Text();
    }
    std::map<int32_t, Row> after = Observe(t, problems);
    ASSERT_EQ(problems, "") << where << ", after a later commit";
    EXPECT_EQ(after.size(), rows.size() + 1) << where;
    CloseTestTable(t);
  }

  // Makes the trial table folder/name, empty.
  void MakeTable(const std::string& folder, bool encrypted, const std::string& name = "t.zr1") {
    std::filesystem::create_directories(Path(folder));
    TestTable* t = nullptr;
    TzrStatus s = CreateTable(folder + "/" + name, TrialDefinition(encrypted), t);
    ASSERT_TRUE(s.ok()) << s.Text();
    CloseTestTable(t);
  }

  // The two tables of a commit spanning files: t.zr1 plain, u.zr1
  // encrypted.
  static constexpr const char* kPair[] = {"t.zr1", "u.zr1"};
  void MakePair(const std::string& folder) {
    MakeTable(folder, false, kPair[0]);
    MakeTable(folder, true, kPair[1]);
  }
  TzrStatus OpenPair(const std::string& folder, std::vector<TestTable*>& tables) {
    tables.assign(2, nullptr);
    for (int i = 0; i < 2; ++i)
      ZR_RETURN_IF_ERROR(OpenTestTable(folder + "/" + kPair[i], tables[i]));
    return TzrStatus::Ok();
  }
  // Both tables after a stop and recovery: each in one committed state (see
  // Verify), and the same one.
  void VerifyPair(const std::string& folder, const std::vector<RowState>& states, size_t answered,
                  const std::string& where) {
    size_t found[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
      Verify(folder + "/" + kPair[i], states, answered, where + ", " + kPair[i], &found[i], i);
      if (HasFailure()) return;
    }
    EXPECT_EQ(found[0], found[1]) << where << ": the tables of one commit are in different states";
  }
};

// A writer of records stopped at every create, write, size change, sync and
// removal of a run of journaled commits (stopped process, lost power, torn
// write) recovers to the rows of exactly one committed state, agreed by the
// scan, the record count, every index and the checker; no commit that had
// answered is missing. A rollback journal on a plain table, and a commit
// journal (rolled forward) on an encrypted one. A journal copied back after
// later commits is never applied.
TEST_F(RecordCrashTest, EveryStopRecoversTheRecordsOfOneCommittedState) {
  using namespace crashkit;
  struct Variant {
    const TzrJournalClass* cls;
    bool encrypted;
  } variants[] = {{&zr1xRollbackJournalEngineClass, false}, {&zr1xCommitJournalEngineClass, true}};
  for (const Variant& v : variants) {
    const std::string variant = std::string(v.cls->className) + (v.encrypted ? ", encrypted" : "");
    SetJournalClass(v.cls);
    std::filesystem::remove_all(Path("run"));
    MakeTable("run", v.encrypted);
    const Folder base = ReadFolder(Path("run"));
    m_mgr->m_journalFolder = Path("run");
    RecordingIO io(Path("run"), true);
    SetFileIO(&io);
    std::vector<RowState> states;
    {
      TestTable* t = nullptr;
      ASSERT_TRUE(OpenTestTable("run/t.zr1", t).ok());
      Writer w(this, {t}, &io);
      Scenario(w, [] { return true; });
      ASSERT_EQ(w.failures, 0) << variant;
      states = w.States();
      CloseTestTable(t);
    }
    SetFileIO(nullptr);
    ASSERT_EQ(states.size(), 6u);
    ASSERT_EQ(ReadFolder(Path("run")).size(), 1u) << variant << ": a journal was left behind";
    m_mgr->m_journalFolder = Path("crash");
    NoSyncIO fast;  // what follows checks the files, not their way to the medium
    SetFileIO(&fast);
    bool stopped = false;
    Folder lastPowerLoss;  // a power loss leaves the same files until the next sync
    size_t lastPowerLossAnswered = 0;
    ForEachStop(io.ops, [&](size_t k, Stop stop, const std::string& what) {
      const std::string where = variant + ", " + what;
      size_t answered = 0;
      while (answered + 1 < states.size() && states[answered + 1].returnedAt <= k) ++answered;
      const Folder left = Leave(Path("run"), base, io.ops, k, stop);
      if (stop == Stop::kPower) {
        if (k > 0 && left == lastPowerLoss && answered == lastPowerLossAnswered) return true;
        lastPowerLoss = left;
        lastPowerLossAnswered = answered;
      }
      Materialize(Path("crash"), left);
      TzrStatus s = RecoverJournals(*v.cls, Path("crash"));
      EXPECT_TRUE(s.ok()) << where << ": " << s.Text();
      EXPECT_TRUE(Journals(Path("crash")).empty()) << where;
      if (s.ok()) Verify("crash/t.zr1", states, answered, where);
      stopped = HasFailure();
      return !stopped;
    });
    if (stopped) return;
    // The journal of each commit but the last, copied back complete after
    // the last commit, is stale: recovery applies none of it. (The last
    // commit's journal copied back is what a stop just before its removal
    // leaves, tried above.)
    const Folder last = Leave(Path("run"), base, io.ops, io.ops.size(), Stop::kKill);
    for (size_t k = 0; k < states[states.size() - 2].returnedAt; ++k) {
      const std::string journal = std::filesystem::path(io.ops[k].path).filename().string();
      if (io.ops[k].kind != Op::kUnlink || !journal.ends_with(".z$1")) continue;
      Folder copied = last;
      copied[journal] = Leave(Path("run"), base, io.ops, k, Stop::kKill).at(journal);
      Materialize(Path("crash"), copied);
      TzrStatus s = RecoverJournals(*v.cls, Path("crash"));
      ASSERT_TRUE(s.ok()) << variant << ", " << journal << " copied back: " << s.Text();
      EXPECT_TRUE(Journals(Path("crash")).empty()) << variant;
      Verify("crash/t.zr1", states, states.size() - 1, variant + ", " + journal + " copied back");
      if (HasFailure()) return;
    }
    SetFileIO(nullptr);
  }
}

// A child process writing the same run of commits to two tables (a plain
// and an encrypted one) is killed right after its k-th sync, for every k:
// recovery then shows in both the records of the last commit that had
// answered or of the one under way.
TEST_F(RecordCrashTest, AChildKilledAtEverySyncRecoversTheRecordsOfOneCommittedState) {
  MakePair("child");
  const crashkit::Folder base = crashkit::ReadFolder(Path("child"));
  m_mgr->m_journalFolder = Path("child");
  const uint64_t before = m_mgr->OldestTransactionNumber();
  std::vector<RowState> states;
  {
    std::vector<TestTable*> tables;
    ASSERT_TRUE(OpenPair("child", tables).ok());
    Writer w(this, tables, nullptr);
    Scenario(w, [] { return true; });
    ASSERT_EQ(w.failures, 0);
    states = w.States();
    for (TestTable* t : tables) CloseTestTable(t);
  }
  crashkit::Materialize(Path("child"), base);
  DoneFileClasses();  // no flush thread while forking: the child has only this thread
  bool finished = false;
  for (int k = 1; k < 1000 && !finished; ++k) {
    int answers[2];
    ASSERT_EQ(::pipe(answers), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(answers[0]);
      crashkit::ExitAtSyncIO io(k);
      SetFileIO(&io);
      m_mgr->SetLastNumber(before);
      std::vector<TestTable*> tables;
      if (!OpenPair("child", tables).ok()) _exit(2);
      Writer w(this, tables, nullptr);
      Scenario(w, [&] { return ::write(answers[1], "c", 1) == 1; });
      _exit(w.failures ? 2 : 1);
    }
    ::close(answers[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    size_t answered = 0;
    for (char c; ::read(answers[0], &c, 1) == 1;) ++answered;
    ::close(answers[0]);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 2) << "sync " << k << ": a commit failed in the child";
    finished = WEXITSTATUS(status) == 1;
    const std::string where = "killed after sync " + std::to_string(k);
    crashkit::NoSyncIO fast;  // what follows checks the files, not their way to the medium
    SetFileIO(&fast);
    TzrStatus s = RecoverJournals(zr1xRollbackJournalEngineClass, Path("child"));
    ASSERT_TRUE(s.ok()) << where << ": " << s.Text();
    EXPECT_TRUE(Journals(Path("child")).empty()) << where;
    VerifyPair("child", states, answered, where);
    SetFileIO(nullptr);
    if (HasFailure()) break;
    crashkit::Materialize(Path("child"), base);
  }
  InitFileClasses();
  EXPECT_TRUE(finished) << "the run never finished";
}

// A disk that fails the k-th write of the run to two tables, for every k:
// the commit that meets it says so; while its journal is kept nothing in the
// folder opens for writing; recovery then shows in both tables the rows of
// the last commit that answered, or of the failed one.
TEST_F(RecordCrashTest, AFailedWriteIsReportedAndRecoveryShowsACommittedState) {
  class FailWriteIO final : public TzrFileIO {
   public:
    explicit FailWriteIO(int k) : m_k(k) {}
    int Open(const char* path, int flags, mode_t mode) override {
      return TzrFileIO::Open(path, flags & ~O_DSYNC, mode);  // failures are tried here, not syncs
    }
    int Sync(int) override { return 0; }
    ssize_t PWrite(int fd, const void* b, size_t n, off_t pos) override {
      if (++writes == m_k) {
        errno = EIO;
        return -1;
      }
      return TzrFileIO::PWrite(fd, b, n, pos);
    }
    int writes = 0;

   private:
    const int m_k;
  };
  MakePair("fail");
  const crashkit::Folder base = crashkit::ReadFolder(Path("fail"));
  m_mgr->m_journalFolder = Path("fail");
  const uint64_t before = m_mgr->OldestTransactionNumber();
  // Runs the commits on the tables as made, through io; answers its writer.
  std::vector<TestTable*> tables;
  auto run = [&](FailWriteIO& io) {
    crashkit::Materialize(Path("fail"), base);
    m_mgr->SetLastNumber(before);  // every run numbers its commits alike
    SetFileIO(&io);
    EXPECT_TRUE(OpenPair("fail", tables).ok());
    auto w = std::make_unique<Writer>(this, tables, nullptr);
    w->commitsMayFail = true;
    Scenario(*w, [] { return true; });
    EXPECT_EQ(w->failures, 0);
    return w;
  };
  FailWriteIO whole(0);
  const std::vector<RowState> states = run(whole)->States();
  for (TestTable* t : tables) CloseTestTable(t);
  SetFileIO(nullptr);
  ASSERT_EQ(states.size(), 6u);
  for (int k = 1; k <= whole.writes; ++k) {
    const std::string where =
        "write " + std::to_string(k) + " of " + std::to_string(whole.writes) + " failed";
    FailWriteIO io(k);
    const auto w = run(io);
    ASSERT_FALSE(w->failedCommit.ok()) << where << ": no commit failed";
    EXPECT_EQ(w->failedCommit.Code(), zrecWriteFailure) << where << ": " << w->failedCommit.Text();
    for (TestTable* t : tables) {
      (void)t->file->Close();  // the failure sticks to the tables of the commit
      m_bm->ReleaseFileBlocks(t->file);
      std::erase_if(m_tables, [t](const auto& p) { return p.get() == t; });
    }
    crashkit::NoSyncIO fast;  // what follows checks the files, not their way to the medium
    SetFileIO(&fast);
    if (!Journals(Path("fail")).empty()) {
      TzrBaseFile* g = nullptr;
      EXPECT_EQ(OpenTable("fail/t.zr1", g).Code(), zrecCannotAccessFile)
          << where << ": the journal is kept";
    }
    TzrStatus s = RecoverJournals(zr1xRollbackJournalEngineClass, Path("fail"));
    ASSERT_TRUE(s.ok()) << where << ": " << s.Text();
    EXPECT_TRUE(Journals(Path("fail")).empty()) << where;
    VerifyPair("fail", states, w->Answered(), where);
    SetFileIO(nullptr);
    if (HasFailure()) break;
  }
}

}  // namespace
