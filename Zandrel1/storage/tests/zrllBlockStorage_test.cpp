// Block files, the header and free list, the cache and block transactions,
// end to end on real files in a scratch folder.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "support/zrBlockTestKit.h"

namespace {

std::vector<uint8_t> RawBlock(const std::string& path, uint32_t n, uint32_t size = 4096) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> b(size);
  in.seekg(std::streamoff(n) * size);
  in.read(reinterpret_cast<char*>(b.data()), size);
  return b;
}

void PatchBlockFile(const std::string& path, uint64_t offset, const void* bytes, size_t n) {
  std::fstream io(path, std::ios::binary | std::ios::in | std::ios::out);
  io.seekp(std::streamoff(offset));
  io.write(static_cast<const char*>(bytes), std::streamsize(n));
}

uint64_t FileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

using StorageTest = BlockLayerTest;

TEST_F(StorageTest, NewFileHasFourBlocksAndTheFormattedHeader) {
  TzrBaseFile* f = NewTable("a.zr1");
  EXPECT_EQ(FileSize(Path("a.zr1")), 4u * 4096);  // pre-extension starts at max(3, initial size)
  auto h = RawBlock(Path("a.zr1"), 0);
  EXPECT_EQ(0, std::memcmp(h.data(), "ZR!1", 4));
  EXPECT_EQ(h[16], 0);
  EXPECT_EQ(Get32(&h[20]), 4096u);
  EXPECT_EQ(Get32(&h[24]), 0xFFFFFFFFu);
  EXPECT_EQ(Get32(&h[28]), 0u);
  EXPECT_EQ(Get32(&h[32]), 1u);
  EXPECT_EQ(Get32(&h[36]), 10800u);
  EXPECT_EQ(Get64(&h[8]), 1u);  // stamped by the creating transaction
  EXPECT_EQ(f->m_usableBlockSize, 4096u);
}

TEST_F(StorageTest, UsableSizeAndNamesFollowTheEncryptionEngine) {
  struct Case {
    uint8_t sizeIndex;
    std::string encryption;
    uint32_t usable;
  } cases[] = {{0, "", 4096}, {0, "zr1xDefault", 4080}, {1, "zr1xDefault", 8176}};
  int k = 0;
  for (const Case& c : cases) {
    TzrBaseFile* f = NewTable("u" + std::to_string(k++) + ".zr1", c.sizeIndex, c.encryption);
    EXPECT_EQ(f->m_usableBlockSize, c.usable) << c.encryption << " " << int(c.sizeIndex);
  }
  auto file = TzrBaseFile::CreateFileObject(true, Path("long.zr1"), m_bm.get());
  file->m_streamEngineName = std::string(40, 's');
  ASSERT_TRUE(file->Open(zrAccessReadWrite, zrShareExclusive, true, false).ok());
  TzrBaseTransaction tx(m_mgr.get(), false, false);
  ASSERT_TRUE(file->CreateHeader(&tx, zr1xSignature).ok());
  ASSERT_TRUE(DurableCommit(&tx).ok());
  auto h = RawBlock(Path("long.zr1"), 0);
  EXPECT_EQ(h[72], 31);
  EXPECT_EQ(file->m_streamEngineName, std::string(31, 's'));
  m_files.push_back(std::move(file));
}

TEST_F(StorageTest, FreedBlocksAreReusedLastFreedFirst) {
  TzrBaseFile* f = NewTable("free.zr1");
  {
    TzrBaseTransaction tx(m_mgr.get(), false, false);
    for (int k = 1; k <= 10; ++k) EXPECT_EQ(Allocate(f, &tx, uint8_t(k)), uint32_t(k));
    ASSERT_TRUE(DurableCommit(&tx).ok());
  }
  {
    TzrBaseTransaction tx(m_mgr.get(), false, false);
    std::unique_ptr<TzrBaseFileHeaderAccess> access;
    ASSERT_TRUE(f->m_headerFactory->CreateHeaderAccess(&tx, true, access).ok());
    for (uint32_t n : {7u, 9u}) {
      TzrBlockRef b;
      ASSERT_TRUE(m_bm->GetBlock(f, &tx, b, true, n).ok());
      ASSERT_TRUE(access->FreeBlock(b.Data()).ok());
    }
    auto* v1 = static_cast<Tzr1xFileHeaderAccess*>(access.get());
    EXPECT_EQ(v1->FirstFreeBlock(), 9u);
    EXPECT_EQ(v1->FreeBlockCount(), 2u);
    access.reset();
    ASSERT_TRUE(DurableCommit(&tx).ok());
  }
  EXPECT_EQ(Get32(&RawBlock(Path("free.zr1"), 9)[16]), 7u);  // 7 follows 9 on the chain
  TzrBaseTransaction tx(m_mgr.get(), false, false);
  EXPECT_EQ(Allocate(f, &tx, 1), 9u);
  EXPECT_EQ(Allocate(f, &tx, 1), 7u);
  EXPECT_EQ(Allocate(f, &tx, 1), 11u);
  ASSERT_TRUE(DurableCommit(&tx).ok());
}

TEST_F(StorageTest, CommitStampsTheHeaderEvenWhenOnlyADataBlockChanged) {
  TzrBaseFile* f = NewTable("stamp.zr1");
  uint32_t n;
  {
    TzrBaseTransaction tx(m_mgr.get(), false, false);
    n = Allocate(f, &tx, 1);
    ASSERT_TRUE(DurableCommit(&tx).ok());
  }
  TzrBaseTransaction tx(m_mgr.get(), false, false);
  Write(f, &tx, n, 2);  // the header itself is not taken
  const uint64_t number = tx.m_number;
  ASSERT_TRUE(DurableCommit(&tx).ok());
  EXPECT_EQ(Get64(&RawBlock(Path("stamp.zr1"), 0)[8]), number);  // header: newest commit to the file
  EXPECT_EQ(Get64(&RawBlock(Path("stamp.zr1"), n)[8]), number);  // the block: last change
  EXPECT_EQ(RawBlock(Path("stamp.zr1"), n)[16], 2);
}

TEST_F(StorageTest, AppendingAtTheBlockLimitIsRefusedAndLeavesTheHeader) {
  // A FAT volume allows 4294967294 bytes: 4294967294 >> 12 = 1048575 blocks of
  // 4096 bytes (numbers 0 to 1048574), so appending block 1048575 is refused.
  EXPECT_EQ(4294967294ull >> 12, 1048575u);
  TzrBaseFile* f = NewTable("limit.zr1");
  f->m_blockLimit = 3;  // the same rule with a limit of 3: blocks 0, 1, 2
  TzrBaseTransaction tx(m_mgr.get(), false, false);
  EXPECT_EQ(Allocate(f, &tx, 1), 1u);
  EXPECT_EQ(Allocate(f, &tx, 2), 2u);
  std::unique_ptr<TzrBaseFileHeaderAccess> access;
  ASSERT_TRUE(f->m_headerFactory->CreateHeaderAccess(&tx, true, access).ok());
  TzrBlockRef block;
  TzrStatus s = access->AllocateBlock(&tx, block);
  EXPECT_EQ(s.Code(), zrecTableFull);
  EXPECT_EQ(s.Text(), "Table is full.");
  EXPECT_EQ(static_cast<Tzr1xFileHeaderAccess*>(access.get())->BlockCount(), 3u);
  EXPECT_EQ(f->m_blockCount, 3u);
}

TEST_F(StorageTest, BlockLimitComesFromTheVolumeAndAMemoryFileHasNone) {
  // A disk file takes its volume's largest file size in blocks; a memory-only
  // file lies on no volume and is not limited (0), wherever its name points.
  TzrBaseFile* disk = NewTable("vol.zr1");
  EXPECT_EQ(disk->m_blockLimit, uint32_t(std::min<uint64_t>(GetMaxFileSizeForPath(Path("vol.zr1")) >> 12, 0xFFFFFFFFull)));
  TzrBaseFile* memory = NewTable("mem.zr1", 0, "", zrFileMemoryOnly);
  EXPECT_EQ(memory->m_blockLimit, 0u);
  TzrBaseTransaction tx(m_mgr.get(), false, false);
  EXPECT_EQ(Allocate(memory, &tx, 1), 1u);
}

TEST_F(StorageTest, BlocksSurviveCloseAndReopenAndEncryptedOnesAreCipheredOnDisk) {
  for (const std::string enc : {"", "zr1xDefault"}) {
    const std::string name = enc.empty() ? "plain.zr1" : "enc.zr1";
    TzrBaseFile* f = NewTable(name, 0, enc);
    {
      TzrBaseTransaction tx(m_mgr.get(), false, false);
      for (int k = 1; k <= 5; ++k) Allocate(f, &tx, uint8_t(0x40 + k));
      ASSERT_TRUE(DurableCommit(&tx).ok());
    }
    CloseTable(f);
    auto raw = RawBlock(Path(name), 3);
    // Ciphered only when encrypted (one byte may match by chance, a whole
    // payload does not).
    EXPECT_EQ(std::all_of(raw.begin() + 16, raw.begin() + 4080, [](uint8_t b) { return b == 0x43; }), enc.empty())
        << name;
    EXPECT_EQ(0, std::memcmp(RawBlock(Path(name), 0).data(), "ZR!1", 4));  // header always plain
    TzrBaseFile* g = nullptr;
    ASSERT_TRUE(OpenTable(name, g).ok());
    for (int k = 1; k <= 5; ++k) EXPECT_EQ(Read(g, nullptr, k), 0x40 + k) << name << " block " << k;
  }
}

TEST_F(StorageTest, DamagedFilesAreRefusedWithTheirCodes) {
  struct Case {
    const char* what;
    uint64_t offset;
    uint32_t value;
    int32_t code;
  } cases[] = {
      {"foreign signature", 0, 0x58585858, zrecCannotOpenFile},
      {"block count 0", 32, 0, zrecCannotOpenFile},
      {"free count beyond the blocks", 28, 99, zrecCannotOpenFile},
      {"newer engine", 36, 10801, zrecNewerTableVersion},
      // 2^31 and above are versions too, not negative numbers: 214748.3648 > 1.0800
      {"newest engine", 36, 0x80000000u, zrecNewerTableVersion},
      {"block 2 carries another number", 2 * 4096 + 4, 5, -zrecCorruptFile},
  };
  int k = 0;
  for (const Case& c : cases) {
    const std::string name = "bad" + std::to_string(k++) + ".zr1";
    TzrBaseFile* f = NewTable(name);
    {
      TzrBaseTransaction tx(m_mgr.get(), false, false);
      for (int b = 1; b <= 3; ++b) Allocate(f, &tx, 1);
      ASSERT_TRUE(DurableCommit(&tx).ok());
    }
    CloseTable(f);
    PatchBlockFile(Path(name), c.offset, &c.value, 4);
    TzrBaseFile* g = nullptr;
    TzrStatus s = OpenTable(name, g);
    if (c.code > 0) {
      EXPECT_EQ(s.Code(), c.code) << c.what << ": " << s.Text();
    } else {
      ASSERT_TRUE(s.ok()) << c.what;
      EXPECT_EQ(Read(g, nullptr, 2), c.code) << c.what;
    }
  }
  // An encrypted file whose header gives its sub-engines the cipher's last 16
  // bytes of each block (usable 4096 instead of 4096 - 16 = 4080).
  {
    TzrBaseFile* f = NewTable("encbad.zr1", 0, "zr1xDefault");
    CloseTable(f);
    const uint32_t usable = 4096;
    PatchBlockFile(Path("encbad.zr1"), 20, &usable, 4);
    TzrBaseFile* g = nullptr;
    EXPECT_EQ(OpenTable("encbad.zr1", g).Code(), zrecCannotOpenFile);
  }
  // Version 10800 itself opens.
  TzrBaseFile* f = NewTable("v.zr1");
  CloseTable(f);
  TzrBaseFile* g = nullptr;
  EXPECT_TRUE(OpenTable("v.zr1", g).ok());
}

// A file shorter than the blocks its header counts (a copy that ran out of
// room) is refused at open, naming the file, its size and the size the
// header gives -- wherever it was cut, also inside the header block -- and
// stays refused until opened again; one longer than its header (blocks a
// stopped commit left past it) opens.
TEST_F(StorageTest, FileShorterThanItsHeaderIsRefusedNamingBothSizes) {
  struct Case {
    const char* what;
    uint8_t sizeIndex;
    uint64_t keep;      // bytes left
    const char* sizes;  // worked out from the layout: 7 blocks counted
  } cases[] = {
      {"at a block boundary", 0, 5 * 4096, "holds 20480 bytes, but its header counts 7 blocks of 4096 bytes (28672 bytes)"},
      {"mid-block", 0, 5 * 4096 + 1000, "holds 21480 bytes, but its header counts 7 blocks of 4096 bytes (28672 bytes)"},
      {"one byte short", 0, 7 * 4096 - 1, "holds 28671 bytes, but its header counts 7 blocks of 4096 bytes (28672 bytes)"},
      {"to the header block", 0, 4096, "holds 4096 bytes, but its header counts 7 blocks of 4096 bytes (28672 bytes)"},
      {"inside the header block", 0, 2000, "holds 2000 bytes, but its header counts 7 blocks of 4096 bytes (28672 bytes)"},
      {"8 KB blocks, mid-block", 1, 3 * 8192 + 100, "holds 24676 bytes, but its header counts 7 blocks of 8192 bytes (57344 bytes)"},
  };
  int k = 0;
  for (const Case& c : cases) {
    const std::string name = "cut" + std::to_string(k++) + ".zr1";
    TzrBaseFile* f = NewTable(name, c.sizeIndex);
    {
      TzrBaseTransaction tx(m_mgr.get(), false, false);
      for (int b = 1; b <= 6; ++b) Allocate(f, &tx, uint8_t(b));
      ASSERT_TRUE(DurableCommit(&tx).ok());
    }
    CloseTable(f);
    const uint64_t whole = FileSize(Path(name));
    ASSERT_EQ(whole, 7u * (4096u << c.sizeIndex)) << c.what;
    const std::vector<uint8_t> tail = RawBlock(Path(name), 0, uint32_t(whole));
    std::filesystem::resize_file(Path(name), c.keep);
    TzrBaseFile* g = nullptr;
    TzrStatus s = OpenTable(name, g);
    EXPECT_EQ(s.Code(), zrecCorruptFile) << c.what << ": " << s.Text();
    EXPECT_NE(s.Text().find(Path(name) + ": the file " + c.sizes), std::string::npos) << c.what << ": " << s.Text();
    EXPECT_NE(s.Text().find("restore it from a backup"), std::string::npos) << c.what;
    ASSERT_TRUE(g) << c.what;
    EXPECT_EQ(Read(g, nullptr, 1), -zrecCorruptFile) << c.what;  // still refused, also for a block on disk
    CloseTable(g);
    // Put back whole, the same file opens and holds its blocks.
    PatchBlockFile(Path(name), 0, tail.data(), tail.size());
    ASSERT_TRUE(OpenTable(name, g).ok()) << c.what;
    for (int b = 1; b <= 6; ++b) EXPECT_EQ(Read(g, nullptr, b), b) << c.what << " block " << b;
    CloseTable(g);
  }
  // Longer than its header says: opens, and takes commits.
  TzrBaseFile* f = NewTable("long.zr1");
  {
    TzrBaseTransaction tx(m_mgr.get(), false, false);
    for (int b = 1; b <= 3; ++b) Allocate(f, &tx, uint8_t(b));
    ASSERT_TRUE(DurableCommit(&tx).ok());
  }
  CloseTable(f);
  std::filesystem::resize_file(Path("long.zr1"), 9 * 4096 + 123);
  TzrBaseFile* g = nullptr;
  TzrStatus s = OpenTable("long.zr1", g);
  ASSERT_TRUE(s.ok()) << s.Text();
  {
    TzrBaseTransaction tx(m_mgr.get(), false, false);
    EXPECT_EQ(Allocate(g, &tx, 4), 4u);
    ASSERT_TRUE(DurableCommit(&tx).ok());
  }
  for (int b = 1; b <= 4; ++b) EXPECT_EQ(Read(g, nullptr, b), b) << "block " << b;
}

// A header refused once stays refused -- for the header, every block and
// every write -- until the file is opened again: nothing is read or written
// without the header's encryption. Opened again after the damage is
// repaired, the file holds its data as before.
TEST_F(StorageTest, RefusedHeaderStaysRefusedUntilReopened) {
  struct Case {
    const char* what;
    uint64_t offset;
    uint32_t value;
    int32_t code;
  } cases[] = {
      {"unknown encryption engine", 44, 0x58585858, zrecSubEngineNotSupported},  // "zr1xXXXXult"
      {"foreign signature", 0, 0x58585858, zrecCannotOpenFile},
      {"newer engine", 36, 10801, zrecNewerTableVersion},
      {"usable size claims the cipher's bytes", 20, 4096, zrecCannotOpenFile},
  };
  int k = 0;
  for (const Case& c : cases) {
    const std::string name = "refused" + std::to_string(k++) + ".zr1";
    TzrBaseFile* f = NewTable(name, 0, "zr1xDefault");
    {
      TzrBaseTransaction tx(m_mgr.get(), false, false);
      for (int b = 1; b <= 3; ++b) Allocate(f, &tx, 1);
      ASSERT_TRUE(DurableCommit(&tx).ok());
    }
    CloseTable(f);
    uint32_t original = 0;
    std::memcpy(&original, RawBlock(Path(name), 0).data() + c.offset, 4);
    PatchBlockFile(Path(name), c.offset, &c.value, 4);
    TzrBaseFile* g = nullptr;
    EXPECT_EQ(OpenTable(name, g).Code(), c.code) << c.what;
    ASSERT_TRUE(g) << c.what;
    for (int attempt = 0; attempt < 2; ++attempt) {
      TzrBlockRef header;
      EXPECT_EQ(m_bm->GetHeaderBlock(g, nullptr, header, false).Code(), c.code) << c.what << " attempt " << attempt;
      EXPECT_EQ(Read(g, nullptr, 1), -c.code) << c.what << " attempt " << attempt;
      TzrBaseTransaction tx(m_mgr.get(), false, false);
      TzrBlockRef block;
      EXPECT_EQ(m_bm->GetBlock(g, &tx, block, true, 2).Code(), c.code) << c.what << " attempt " << attempt;
    }
    EXPECT_FALSE(g->m_headerFactory) << c.what;
    EXPECT_FALSE(g->m_encryption) << c.what;
    EXPECT_TRUE(g->m_encryptionName.empty()) << c.what;
    EXPECT_EQ(g->m_blockCount, 0u) << c.what;  // as a file object starts
    EXPECT_EQ(g->m_engineVersion, zrCurrentEngineVersion) << c.what;
    CloseTable(g);
    PatchBlockFile(Path(name), c.offset, &original, 4);
    ASSERT_TRUE(OpenTable(name, g).ok()) << c.what;
    for (int b = 1; b <= 3; ++b) EXPECT_EQ(Read(g, nullptr, b), 1) << c.what << " block " << b;
    CloseTable(g);
  }
}

TEST_F(StorageTest, BrokenFreeChainGivesCorruptionNotALoop) {
  TzrBaseFile* f = NewTable("chain.zr1");
  {
    TzrBaseTransaction tx(m_mgr.get(), false, false);
    for (int k = 1; k <= 4; ++k) Allocate(f, &tx, 1);
    std::unique_ptr<TzrBaseFileHeaderAccess> access;
    ASSERT_TRUE(f->m_headerFactory->CreateHeaderAccess(&tx, true, access).ok());
    TzrBlockRef b;
    ASSERT_TRUE(m_bm->GetBlock(f, &tx, b, true, 3).ok());
    ASSERT_TRUE(access->FreeBlock(b.Data()).ok());
    b.Release();
    access.reset();
    ASSERT_TRUE(DurableCommit(&tx).ok());
  }
  CloseTable(f);
  PatchBlockFile(Path("chain.zr1"), 3 * 4096, "LIVE", 4);  // the free block is no longer marked free
  TzrBaseFile* g = nullptr;
  ASSERT_TRUE(OpenTable("chain.zr1", g).ok());
  TzrBaseTransaction tx(m_mgr.get(), false, false);
  std::unique_ptr<TzrBaseFileHeaderAccess> access;
  ASSERT_TRUE(g->m_headerFactory->CreateHeaderAccess(&tx, true, access).ok());
  TzrBlockRef b;
  EXPECT_EQ(access->AllocateBlock(&tx, b).Code(), zrecCorruptFile);
}

TEST_F(StorageTest, NestedLevelsCommitAndRollBackAlone) {
  TzrBaseFile* f = NewTable("nest.zr1");
  TzrBaseTransaction tx(m_mgr.get(), false, false);
  const uint32_t n = Allocate(f, &tx, 0x10);
  tx.StartLevel();
  Write(f, &tx, n, 0x11);
  tx.StartLevel();
  Write(f, &tx, n, 0x12);
  EXPECT_EQ(Read(f, &tx, n), 0x12);
  ASSERT_TRUE(tx.CommitCurrentLevel().ok());  // level 2 into level 1
  EXPECT_EQ(Read(f, &tx, n), 0x12);
  tx.RollbackCurrentLevel();  // level 1
  EXPECT_EQ(Read(f, &tx, n), 0x10);
  ASSERT_TRUE(DurableCommit(&tx).ok());
  EXPECT_EQ(Read(f, nullptr, n), 0x10);
}

TEST_F(StorageTest, DerivedTransactionsUseTheirOwnLevelClassAndFailureCodes) {
  struct Level : TzrBaseTransactionLevel {
    using TzrBaseTransactionLevel::TzrBaseTransactionLevel;
  };
  struct Tx : TzrBaseTransaction {
    Tx(TzrBaseTransactionMgr* m) : TzrBaseTransaction(m, false, false) { RestartOutermostLevel(); }
    std::unique_ptr<TzrBaseTransactionLevel> MakeLevel() override { return std::make_unique<Level>(this); }
  };
  TzrBaseFile* f = NewTable("lvl.zr1");
  Tx tx(m_mgr.get());
  EXPECT_NE(dynamic_cast<Level*>(tx.m_level), nullptr);
  EXPECT_EQ(tx.m_level->m_number, 0);
  const uint32_t n = Allocate(f, &tx, 4);
  tx.StartLevel();
  EXPECT_NE(dynamic_cast<Level*>(tx.m_level), nullptr);
  tx.MarkDeadlocked(tx.m_level);
  EXPECT_EQ(tx.CommitCurrentLevel().Code(), zrecDeadlock);
  tx.RollbackCurrentLevel();
  tx.MarkCorrupt();
  EXPECT_EQ(tx.CommitCurrentLevel().Code(), zrecTransactionCorrupt);
  tx.RollbackCurrentLevel();
  EXPECT_EQ(Read(f, nullptr, n), -zrecCorruptFile);  // never written: the zeros of the pre-extension
}

TEST_F(StorageTest, SnapshotsSeeTheDatabaseAsItWasWhenTheyStarted) {
  TzrBaseFile* f = NewTable("snap.zr1");
  uint32_t n;
  {
    TzrBaseTransaction tx(m_mgr.get(), false, false);
    n = Allocate(f, &tx, 1);
    ASSERT_TRUE(DurableCommit(&tx).ok());
  }
  TzrBaseTransaction before(m_mgr.get(), false, true);
  {
    TzrBaseTransaction tx(m_mgr.get(), false, false);
    Write(f, &tx, n, 2);
    EXPECT_EQ(Read(f, nullptr, n), 1);  // others see the committed image meanwhile
    EXPECT_EQ(Read(f, &before, n), 1);
    ASSERT_TRUE(DurableCommit(&tx).ok());
  }
  TzrBaseTransaction between(m_mgr.get(), false, true);
  {
    TzrBaseTransaction tx(m_mgr.get(), false, false);
    Write(f, &tx, n, 3);
    ASSERT_TRUE(DurableCommit(&tx).ok());
  }
  EXPECT_EQ(Read(f, &before, n), 1);
  EXPECT_EQ(Read(f, &between, n), 2);
  EXPECT_EQ(Read(f, nullptr, n), 3);
  std::lock_guard<std::mutex> lock(m_bm->Padlock());
  EXPECT_TRUE(m_bm->CheckInvariants());
}

// Regression: a committed image replaced while a reader without a
// transaction still held it pinned was given back to the buffer pool and
// reused under the reader.
TEST_F(StorageTest, PinnedImageSurvivesCommitsAndTheEndOfSnapshots) {
  TzrBaseFile* f = NewTable("pin.zr1");
  uint32_t n;
  {
    TzrBaseTransaction tx(m_mgr.get(), false, false);
    n = Allocate(f, &tx, 1);
    ASSERT_TRUE(DurableCommit(&tx).ok());
  }
  for (bool withSnapshot : {false, true}) {
    TzrBlockRef pinned;
    ASSERT_TRUE(m_bm->GetBlock(f, nullptr, pinned, false, n).ok());
    const int before = pinned.Data()[16];
    auto snap = withSnapshot ? std::make_unique<TzrBaseTransaction>(m_mgr.get(), false, true) : nullptr;
    for (int round = 0; round < 3; ++round) {  // each commit takes fresh buffers from the pool
      TzrBaseTransaction tx(m_mgr.get(), false, false);
      Write(f, &tx, n, uint8_t(0x50 + round));
      ASSERT_TRUE(DurableCommit(&tx).ok());
      snap.reset();  // its snapshot image is the former committed image
    }
    EXPECT_EQ(pinned.Data()[16], before) << (withSnapshot ? "with" : "without") << " a snapshot";
    EXPECT_EQ(pinned.Data()[f->m_usableBlockSize - 1], before);
    pinned.Release();
    EXPECT_EQ(Read(f, nullptr, n), 0x52);
    std::lock_guard<std::mutex> lock(m_bm->Padlock());
    m_bm->TrimCache(true);
    EXPECT_TRUE(m_bm->CheckInvariants());
  }
}

TEST_F(StorageTest, RollbackOfAppendedBlocksRestoresCountAndFreeList) {
  TzrBaseFile* f = NewTable("rb.zr1");
  {
    TzrBaseTransaction tx(m_mgr.get(), false, false);
    for (int k = 0; k < 3; ++k) Allocate(f, &tx, 1);
    ASSERT_TRUE(DurableCommit(&tx).ok());
  }
  const uint32_t before = f->m_blockCount;
  {
    TzrBaseTransaction tx(m_mgr.get(), false, false);
    const uint32_t n = Allocate(f, &tx, 9);
    EXPECT_EQ(n, before);
    tx.RollbackCurrentLevel();
    std::lock_guard<std::mutex> lock(m_bm->Padlock());
    EXPECT_EQ(m_bm->FindCachedBlock(f, n), nullptr);  // gone from the cache entirely
  }
  EXPECT_EQ(f->m_blockCount, before);
  TzrBaseTransaction tx(m_mgr.get(), false, false);
  EXPECT_EQ(Allocate(f, &tx, 1), before);
  ASSERT_TRUE(DurableCommit(&tx).ok());
}

// The images a rollback gives back are kept for reuse; one handed out again
// for an appended block is zero-filled like a fresh one, sizes mixed.
TEST_F(StorageTest, ImagesReusedForAppendedBlocksHoldNothingOfTheirFormerUse) {
  TzrBaseFile* small = NewTable("reuse0.zr1");
  TzrBaseFile* large = NewTable("reuse1.zr1", 1);
  for (int round = 0; round < 2; ++round) {
    TzrBaseTransaction tx(m_mgr.get(), false, false);
    for (int k = 0; k < 6; ++k) {
      Allocate(small, &tx, 0xEE);
      Allocate(large, &tx, 0xDD);
    }
    tx.RollbackCurrentLevel();
  }
  TzrBaseTransaction tx(m_mgr.get(), false, false);
  for (TzrBaseFile* f : {small, large}) {
    std::unique_ptr<TzrBaseFileHeaderAccess> access;
    ASSERT_TRUE(f->m_headerFactory->CreateHeaderAccess(&tx, true, access).ok());
    for (int k = 0; k < 6; ++k) {
      TzrBlockRef block;
      bool zeroed = false;
      ASSERT_TRUE(access->AllocateBlock(&tx, block, &zeroed).ok());
      EXPECT_TRUE(zeroed);
      const uint8_t* b = block.Data();
      const uint32_t n = Get32(b + 4);
      const uint8_t* stale = std::find_if(b + 16, b + f->m_usableBlockSize, [](uint8_t v) { return v != 0; });
      EXPECT_EQ(stale, b + f->m_usableBlockSize) << "block " << n << ": byte at " << (stale - b);
      EXPECT_EQ(Get64(b + 8), tx.m_number);
    }
  }
  ASSERT_TRUE(DurableCommit(&tx).ok());
}

TEST_F(StorageTest, MemoryOnlyFileTouchesNoDisk) {
  auto file = TzrBaseFile::CreateFileObject(true, Path("mem.zr1"), m_bm.get());
  file->m_flags = zrFileMemoryOnly;
  ASSERT_TRUE(file->Open(zrAccessReadWrite, zrShareExclusive, true, false).ok());
  TzrBaseTransaction tx(m_mgr.get(), false, false);
  ASSERT_TRUE(file->CreateHeader(&tx, zr1xSignature).ok());
  m_files.push_back(std::move(file));
  TzrBaseFile* f = m_files.back().get();
  const uint32_t n = Allocate(f, &tx, 7);
  ASSERT_TRUE(DurableCommit(&tx).ok());
  EXPECT_EQ(Read(f, nullptr, n), 7);
  EXPECT_FALSE(std::filesystem::exists(Path("mem.zr1")));
}

TEST_F(StorageTest, GrowSizeRoundsThePreExtension) {
  TzrBaseFile* f = NewTable("grow.zr1");
  f->m_growSize = 8;
  TzrBaseTransaction tx(m_mgr.get(), false, false);
  for (int k = 1; k <= 9; ++k) Allocate(f, &tx, 1);
  ASSERT_TRUE(DurableCommit(&tx).ok());
  EXPECT_EQ(FileSize(Path("grow.zr1")), 16u * 4096);  // block 9 in a 4-block file
}

TEST_F(StorageTest, TrimmingFreesCleanBlocksButNotPinnedOnes) {
  TzrBaseFile* f = NewTable("trim.zr1", 4);  // 64 KB blocks
  {
    TzrBaseTransaction tx(m_mgr.get(), false, false);
    for (int k = 1; k <= 40; ++k) Allocate(f, &tx, uint8_t(k));
    ASSERT_TRUE(DurableCommit(&tx).ok());
  }
  CloseTable(f);
  TzrBaseFile* g = nullptr;
  ASSERT_TRUE(OpenTable("trim.zr1", g).ok());
  m_bm->SetMaxRAM(1);
  TzrBlockRef pinned;
  ASSERT_TRUE(m_bm->GetBlock(g, nullptr, pinned, false, 1).ok());
  for (int k = 2; k <= 40; ++k) EXPECT_EQ(Read(g, nullptr, k), k);
  {
    std::lock_guard<std::mutex> lock(m_bm->Padlock());
    m_bm->TrimCache(true);
    EXPECT_TRUE(m_bm->CheckInvariants());
    EXPECT_NE(m_bm->FindCachedBlock(g, 1), nullptr);  // pinned: kept
    EXPECT_EQ(m_bm->FindCachedBlock(g, 2), nullptr);  // least recently used: freed
  }
  EXPECT_LT(m_bm->BytesInMemory(), 2u << 20);
  EXPECT_EQ(pinned.Data()[16], 1);
}

// A bulk copy drops the blocks it has finished with after each commit, and
// a server drops every file's spare blocks when a session ends; a block
// someone still needs stays: pinned by a reader, seen by a snapshot in its
// former state, or changed by an open transaction.
TEST_F(StorageTest, ReleasingCleanBlocksKeepsEveryBlockStillNeeded) {
 for (const bool everyFile : {false, true}) {
  SCOPED_TRACE(everyFile ? "ReleaseSpareBlocks" : "ReleaseCleanFileBlocks");
  TzrBaseFile* f = NewTable(everyFile ? "spare.zr1" : "release.zr1");
  uint32_t n[5];
  {
    TzrBaseTransaction tx(m_mgr.get(), false, false);
    for (int k = 0; k < 5; ++k) n[k] = Allocate(f, &tx, uint8_t(k + 1));
    ASSERT_TRUE(DurableCommit(&tx).ok());
  }
  TzrBlockRef pinned;
  ASSERT_TRUE(m_bm->GetBlock(f, nullptr, pinned, false, n[0]).ok());
  TzrBaseTransaction snap(m_mgr.get(), false, true);
  {
    TzrBaseTransaction tx(m_mgr.get(), false, false);
    Write(f, &tx, n[1], 0x22);
    ASSERT_TRUE(DurableCommit(&tx).ok());
  }
  EXPECT_EQ(Read(f, &snap, n[1]), 2);  // the snapshot image exists now
  TzrBaseTransaction open(m_mgr.get(), false, false);
  Write(f, &open, n[2], 0x33);
  // Another file's clean block: dropped by ReleaseSpareBlocks only.
  TzrBaseFile* g = NewTable(everyFile ? "spare2.zr1" : "release2.zr1");
  uint32_t other = 0;
  {
    TzrBaseTransaction tx(m_mgr.get(), false, false);
    other = Allocate(g, &tx, 9);
    ASSERT_TRUE(DurableCommit(&tx).ok());
  }
  EXPECT_EQ(Read(g, nullptr, other), 9);
  const uint64_t before = m_bm->BytesInMemory();

  if (everyFile) m_bm->ReleaseSpareBlocks();
  else m_bm->ReleaseCleanFileBlocks(f);
  {
    std::lock_guard<std::mutex> lock(m_bm->Padlock());
    EXPECT_EQ(m_bm->FindCachedBlock(g, other) == nullptr, everyFile);
  }
  EXPECT_EQ(Read(g, nullptr, other), 9);
  {
    std::lock_guard<std::mutex> lock(m_bm->Padlock());
    EXPECT_TRUE(m_bm->CheckInvariants());
    EXPECT_NE(m_bm->FindCachedBlock(f, 0), nullptr);     // the header
    EXPECT_NE(m_bm->FindCachedBlock(f, n[0]), nullptr);  // pinned
    EXPECT_NE(m_bm->FindCachedBlock(f, n[1]), nullptr);  // under a snapshot
    EXPECT_NE(m_bm->FindCachedBlock(f, n[2]), nullptr);  // changed, not committed
    EXPECT_EQ(m_bm->FindCachedBlock(f, n[3]), nullptr);  // clean: dropped
    EXPECT_EQ(m_bm->FindCachedBlock(f, n[4]), nullptr);
  }
  EXPECT_LT(m_bm->BytesInMemory(), before);
  EXPECT_EQ(pinned.Data()[16], 1);
  EXPECT_EQ(Read(f, &snap, n[1]), 2);
  EXPECT_EQ(Read(f, nullptr, n[1]), 0x22);
  EXPECT_EQ(Read(f, &open, n[2]), 0x33);
  EXPECT_EQ(Read(f, nullptr, n[3]), 4);  // read again from the file
  EXPECT_EQ(Read(f, nullptr, n[4]), 5);
  ASSERT_TRUE(DurableCommit(&open).ok());
  EXPECT_EQ(Read(f, nullptr, n[2]), 0x33);
  pinned.Release();
  std::lock_guard<std::mutex> lock(m_bm->Padlock());
  EXPECT_TRUE(m_bm->CheckInvariants());
 }
}

// Batch reads and inserts release a table's clean blocks only when its file
// is bigger than a quarter of MaxRAM: a small table stays cached.
TEST_F(StorageTest, OnlyAFileBiggerThanAQuarterOfTheCacheReleasesItsCleanBlocks) {
  TzrBaseFile* f = NewTable("quarter.zr1");
  m_bm->SetMaxRAM(1);  // a quarter: 64 blocks of 4096 bytes
  std::vector<uint32_t> blocks;
  auto grow = [&](int count) {
    TzrBaseTransaction tx(m_mgr.get(), false, false);
    for (int k = 0; k < count; ++k) blocks.push_back(Allocate(f, &tx, uint8_t(blocks.size() + 1)));
    ASSERT_TRUE(DurableCommit(&tx).ok());
  };
  auto cached = [&] {
    std::lock_guard<std::mutex> lock(m_bm->Padlock());
    return std::count_if(blocks.begin(), blocks.end(), [&](uint32_t n) { return m_bm->FindCachedBlock(f, n); });
  };
  grow(50);
  ASSERT_LE(f->m_blockCount.load() * 4096u, 256u * 1024);
  m_bm->ReleaseCleanBlocksOfLargeFile(f);
  EXPECT_EQ(cached(), 50);
  grow(20);
  ASSERT_GT(f->m_blockCount.load() * 4096u, 256u * 1024);
  m_bm->ReleaseCleanBlocksOfLargeFile(f);
  EXPECT_EQ(cached(), 0);
  for (size_t k = 0; k < blocks.size(); ++k) EXPECT_EQ(Read(f, nullptr, blocks[k]), int(k + 1));
  std::lock_guard<std::mutex> lock(m_bm->Padlock());
  EXPECT_TRUE(m_bm->CheckInvariants());
}

// A transaction changing many more blocks than the cache holds, with no
// temporary storage to spill its copies to: the trims after each block
// access walk over the copies they cannot release once each, not on every
// access, so their work grows with the blocks changed, not with its square
// (1,200 blocks: about 720,000 tries before).
TEST_F(StorageTest, TrimsOfALongTransactionPassItsKeptCopiesOnce) {
  TzrBaseFile* f = NewTable("long.zr1");  // 4 KB blocks
  constexpr uint64_t kBlocks = 1200;
  std::vector<uint32_t> blocks;
  {
    TzrBaseTransaction tx(m_mgr.get(), false, false);
    for (uint64_t k = 0; k < kBlocks; ++k) blocks.push_back(Allocate(f, &tx, 1));
    ASSERT_TRUE(DurableCommit(&tx).ok());
  }
  m_bm->SetMaxRAM(1);  // 256 blocks of 4 KB
  const uint64_t before = m_bm->TEST_TrimVisits();
  TzrBaseTransaction tx(m_mgr.get(), false, false);
  for (uint32_t n : blocks) Write(f, &tx, n, 2);
  EXPECT_LT(m_bm->TEST_TrimVisits() - before, 20 * kBlocks);
  {
    std::lock_guard<std::mutex> lock(m_bm->Padlock());
    EXPECT_TRUE(m_bm->CheckInvariants());
  }
  ASSERT_TRUE(DurableCommit(&tx).ok());
  for (uint32_t n : blocks) ASSERT_EQ(Read(f, nullptr, n), 2);
}

TEST_F(StorageTest, LargeTransactionSpillsToTemporaryStorage) {
  TzrBaseFile* f = NewTable("spill.zr1", 4);
  m_bm->SetMaxRAM(1);
  ASSERT_TRUE(m_bm->SetTempStoreSize(8).ok());
  TzrBaseTransaction tx(m_mgr.get(), false, false);
  std::vector<uint32_t> blocks;
  for (int k = 1; k <= 40; ++k) blocks.push_back(Allocate(f, &tx, uint8_t(k)));
  {
    std::lock_guard<std::mutex> lock(m_bm->Padlock());
    m_bm->TrimCache(true);
    EXPECT_TRUE(m_bm->CheckInvariants());
  }
  std::vector<std::string> stats;
  m_bm->GetStatistics(stats);
  ASSERT_EQ(stats.size(), 2u);
  EXPECT_NE(stats[1], "0 kbyte");  // 16 pieces of 4 KB per spilled 64 KB copy
  EXPECT_LT(m_bm->BytesInMemory(), 3u << 20);
  for (int k = 1; k <= 40; ++k) EXPECT_EQ(Read(f, &tx, blocks[k - 1]), k);
  ASSERT_TRUE(DurableCommit(&tx).ok());
  for (int k = 1; k <= 40; ++k) EXPECT_EQ(Read(f, nullptr, blocks[k - 1]), k);
}

// Images are brought back from the storage they were spilled to, also when
// the file was handed a temporary storage of its own.
TEST_F(StorageTest, SpilledImagesComeBackIntactWhenTheFileHasItsOwnStorage) {
  TzrBaseFile* f = NewTable("own.zr1", 4);
  m_bm->SetMaxRAM(1);
  ASSERT_TRUE(m_bm->SetTempStoreSize(8).ok());
  std::unique_ptr<TzrBaseTempStorage> own;
  ASSERT_TRUE(Tzr1xTempStorage::Create(m_dir, 0, 8u << 20, own).ok());
  f->m_tempStorage = own.get();
  {
    TzrBaseTransaction tx(m_mgr.get(), false, false);
    std::vector<uint32_t> blocks;
    for (int k = 1; k <= 40; ++k) blocks.push_back(Allocate(f, &tx, uint8_t(k)));
    {
      std::lock_guard<std::mutex> lock(m_bm->Padlock());
      m_bm->TrimCache(true);  // 40 x 64 KB copies against 1 MB: most are spilled
    }
    for (int k = 1; k <= 40; ++k) EXPECT_EQ(Read(f, &tx, blocks[k - 1]), k) << "block " << blocks[k - 1];
    tx.RollbackCurrentLevel();
  }
  m_bm->ReleaseFileBlocks(f);
  f->m_tempStorage = nullptr;
}

TEST_F(StorageTest, StatisticsNameTheCacheAndTheStorage) {
  std::vector<std::string> names, empty;
  m_bm->GetStatisticsNames(names);
  m_bm->GetEmptyStatistics(empty);
  EXPECT_EQ(names, (std::vector<std::string>{"Block Cache", "Temporary Storage"}));
  EXPECT_EQ(empty, (std::vector<std::string>{"0 kbyte", "0 kbyte"}));
}

// The block index clears whole, also when its blocks lie on different
// branches of the radix tree, and takes blocks again afterwards; releasing a
// file's blocks leaves none of them findable.
TEST_F(StorageTest, BlockIndexClearsEveryBranch) {
  TzrBaseFile* f = NewTable("index.zr1");
  // Low numbers (a small file's blocks) and the tree's branches alike.
  const uint32_t numbers[] = {1, 31, 32, 255, 256, 65537, 0x01000002u, 0xFF0000FFu};
  auto block = [](size_t i) { return reinterpret_cast<TzrReadOnlyBlock*>(uintptr_t(0x1000 + 16 * i)); };
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < std::size(numbers); ++i) f->IndexInsert(numbers[i], block(i));
    for (size_t i = 0; i < std::size(numbers); ++i) EXPECT_EQ(f->IndexFind(numbers[i]), block(i));
    EXPECT_EQ(f->IndexFind(2), nullptr);
    EXPECT_EQ(f->IndexFind(33), nullptr);
    // Removing one number leaves its neighbours on either side of the split.
    for (size_t r : {size_t(1), size_t(2)}) {
      f->IndexRemove(numbers[r]);
      for (size_t i = 0; i < std::size(numbers); ++i)
        EXPECT_EQ(f->IndexFind(numbers[i]), i == r ? nullptr : block(i)) << "without " << numbers[r];
      f->IndexInsert(numbers[r], block(r));
    }
    f->IndexClear();
    for (uint32_t n : numbers) EXPECT_EQ(f->IndexFind(n), nullptr) << "round " << round << " block " << n;
  }
  {
    TzrBaseTransaction tx(m_mgr.get(), false, false);
    for (int k = 1; k <= 3; ++k) Allocate(f, &tx, uint8_t(k));
    ASSERT_TRUE(DurableCommit(&tx).ok());
  }
  m_bm->ReleaseFileBlocks(f);
  for (uint32_t n = 1; n <= 3; ++n) EXPECT_EQ(f->IndexFind(n), nullptr) << "block " << n;
  std::lock_guard<std::mutex> lock(m_bm->Padlock());
  EXPECT_TRUE(m_bm->CheckInvariants());
}

// Share modes bind plain files and table files (two handles) alike: an
// exclusive table file keeps every other opener out, readers included,
// while its own reading handle still reads.
TEST_F(StorageTest, ShareModesAreHonouredBetweenOpeners) {
  TzrBaseFile* f = NewTable("share.zr1");
  CloseTable(f);
  struct Case {
    uint8_t firstAccess, firstShare, secondAccess, secondShare;
    bool secondOpens;
  } cases[] = {
      {zrAccessReadWrite, zrShareExclusive, zrAccessRead, zrShareReadWrite, false},
      {zrAccessReadWrite, zrShareExclusive, zrAccessReadWrite, zrShareReadWrite, false},
      {zrAccessRead, zrShareExclusive, zrAccessRead, zrShareReadWrite, false},
      {zrAccessReadWrite, zrShareReadWrite, zrAccessReadWrite, zrShareReadWrite, true},
      {zrAccessReadWrite, zrShareRead, zrAccessRead, zrShareReadWrite, true},
      {zrAccessReadWrite, zrShareRead, zrAccessReadWrite, zrShareReadWrite, false},
      // A reader that lets others write does not stop a writer that only
      // lets others read: the reader never writes.
      {zrAccessRead, zrShareReadWrite, zrAccessReadWrite, zrShareRead, true},
      {zrAccessReadWrite, zrShareReadWrite, zrAccessRead, zrShareExclusive, false},
      {zrAccessRead, zrShareReadWrite, zrAccessRead, zrShareExclusive, false},
  };
  for (const Case& c : cases)
    for (bool tableFirst : {false, true})
      for (bool tableSecond : {false, true}) {
        const std::string what = std::to_string(c.firstAccess) + "/" + std::to_string(c.firstShare) +
                                 (tableFirst ? " table" : " plain") + " then " + std::to_string(c.secondAccess) +
                                 "/" + std::to_string(c.secondShare) + (tableSecond ? " table" : " plain");
        auto a = TzrBaseFile::CreateFileObject(tableFirst, Path("share.zr1"), m_bm.get());
        auto b = TzrBaseFile::CreateFileObject(tableSecond, Path("share.zr1"), m_bm.get());
        ASSERT_TRUE(a->Open(c.firstAccess, c.firstShare, false, false).ok()) << what;
        uint8_t header[16];
        EXPECT_TRUE(a->ReadAtExact(16, header, 0).ok()) << what;
        TzrStatus s = b->Open(c.secondAccess, c.secondShare, false, false);
        EXPECT_EQ(s.ok(), c.secondOpens) << what << ": " << s.Text();
        if (!s.ok()) {
          EXPECT_EQ(s.Code(), zrecCannotAccessFile) << what;
        }
      }
  // A table file opened exclusively keeps others from opening it at all for
  // writing, and a refused create leaves the file's contents alone.
  TzrBaseFile* g = nullptr;
  ASSERT_TRUE(OpenTable("share.zr1", g).ok());
  TzrBaseWin32File intruder(Path("share.zr1"), nullptr);
  EXPECT_EQ(intruder.Open(zrAccessReadWrite, zrShareReadWrite, true, false).Code(), zrecCannotAccessFile);
  EXPECT_EQ(FileSize(Path("share.zr1")), 4u * 4096);
}

// An existing file that nobody may write opens for reading when writing is
// asked for, for root as for anyone; the permission bits decide.
TEST_F(StorageTest, FileWithoutWritePermissionOpensForReading) {
  CloseTable(NewTable("ro.zr1"));
  struct Case {
    mode_t mode;
    uint8_t access;
  } cases[] = {
      {0444, zrAccessRead}, {0400, zrAccessRead}, {0440, zrAccessRead},
      {0644, zrAccessReadWrite}, {0600, zrAccessReadWrite}, {0464, zrAccessReadWrite},
  };
  for (const Case& c : cases)
    for (bool table : {true, false}) {
      ASSERT_EQ(::chmod(Path("ro.zr1").c_str(), c.mode), 0);
      auto file = TzrBaseFile::CreateFileObject(table, Path("ro.zr1"), m_bm.get());
      TzrStatus s = file->Open(zrAccessReadWrite, zrShareReadWrite, false, false);
      ASSERT_TRUE(s.ok()) << std::oct << c.mode << ": " << s.Text();
      EXPECT_EQ(file->m_accessMode, c.access) << std::oct << c.mode << (table ? " table file" : " plain file");
      if (c.access == zrAccessRead) {
        const std::vector<uint8_t> block(4096);
        EXPECT_EQ(file->WriteAtExact(4096, block.data(), 4096).Code(), zrecWriteFailure) << std::oct << c.mode;
      }
      (void)file->Close();
    }
  ASSERT_EQ(::chmod(Path("ro.zr1").c_str(), 0644), 0);
}

TEST_F(StorageTest, PathHelpers) {
  EXPECT_EQ(JoinPath("", "a.zr1"), "a.zr1");
  EXPECT_EQ(JoinPath("/d/", "a.zr1"), "/d/a.zr1");
  EXPECT_EQ(JoinPath("/d", "a.zr1"), "/d/a.zr1");
  EXPECT_EQ(AddExtension("1234", "z$1"), "1234.z$1");
  EXPECT_THROW(DeleteFileOrRaise(Path("missing")), EzrFileManagementException);
  try {
    RenameFileOrRaise(Path("missing"), Path("other"));
    FAIL();
  } catch (const EzrFileManagementException& e) {
    EXPECT_EQ(e.ErrorCode(), zrecFileRenameFailed);
  }
}

}  // namespace
