// BLOB engines over real table files: the heap item ladder, segmented BLOBs,
// simple block chains, file BLOBs and links, checked against a byte-vector
// model and the table checker.
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "support/zrTableKit.h"
#include "zrllByteOrder.h"

namespace {

std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) b = uint8_t((x = x * 1103515245u + 12345u) >> 16);
  return v;
}

class BlobEngineTest : public TableTest {
 protected:
  TestTable* Make(const std::string& engine = "zr1xDefault", const std::string& name = "b.zr1",
                  const std::string& encryption = "") {
    auto dict = MakeDefinition({{"Id", zrtInt32, 0}, {"Memo", zrtBlobMemo, 0}});
    dict->SetBlobDescriptor()->engineName = engine;
    dict->encryptionEngine = encryption;
    TestTable* t = nullptr;
    TzrStatus s = CreateTable(name, std::move(dict), t);
    EXPECT_TRUE(s.ok()) << s.Text();
    return t;
  }
  std::vector<uint8_t> ReadAll(TestTable* t, TzrBaseTransaction* tx, uint64_t blob) {
    uint32_t length = 0;
    TzrStatus s = t->blobs->GetLength(tx, length, blob, nullptr);
    EXPECT_TRUE(s.ok()) << s.Text();
    std::vector<uint8_t> out(length);
    uint32_t read = 0;
    s = t->blobs->Read(tx, 0, blob, length, nullptr, out.data(), read);
    EXPECT_TRUE(s.ok()) << s.Text();
    EXPECT_EQ(read, length);
    return out;
  }
  uint8_t KindOf(TestTable* t, uint64_t blob, uint32_t* itemLength = nullptr) {
    uint8_t kind = 0xFF;
    uint32_t len = 0;
    EXPECT_TRUE(static_cast<Tzr1xBlobEngine*>(t->blobs.get())->Kind(nullptr, blob, kind, len).ok());
    if (itemLength) *itemLength = len;
    return kind;
  }
};

TEST_F(BlobEngineTest, HeapItemsClimbFromShortToInlineToSegmentedAndBack) {
  TestTable* t = Make();
  uint64_t blob = 0;
  {
    TzrBaseTransaction tx(m_mgr.get(), false, false);
    ASSERT_TRUE(t->blobs->CreateBlob(&tx, blob).ok());
    const uint8_t five[5] = {1, 2, 3, 4, 5}, seven[7] = {6, 7, 8, 9, 10, 11, 12};
    ASSERT_TRUE(t->blobs->Write(&tx, 0, blob, 5, five).ok());
    ASSERT_TRUE(DurableCommit(&tx).ok());
    uint32_t itemLength = 0;
    EXPECT_EQ(KindOf(t, blob, &itemLength), 3);
    TzrBaseTransaction tx2(m_mgr.get(), false, false);
    ASSERT_TRUE(t->blobs->Write(&tx2, 5, blob, 7, seven).ok());
    ASSERT_TRUE(DurableCommit(&tx2).ok());
    EXPECT_EQ(KindOf(t, blob, &itemLength), 4);
    EXPECT_EQ(itemLength, 13u);
    EXPECT_EQ(ReadAll(t, nullptr, blob), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  }
  TzrBaseTransaction tx(m_mgr.get(), false, false);
  const uint8_t one = 9;
  EXPECT_EQ(t->blobs->Write(&tx, 13, blob, 1, &one).Code(), zrecInvalidBlobOffset);
  EXPECT_EQ(t->blobs->Truncate(&tx, 13, blob).Code(), zrecInvalidBlobLength);
  // Larger than a heap block: segments, read back in any range.
  const auto big = Pattern(30000, 1);
  ASSERT_TRUE(t->blobs->Write(&tx, 12, blob, uint32_t(big.size()), big.data()).ok());
  ASSERT_TRUE(DurableCommit(&tx).ok());
  EXPECT_EQ(KindOf(t, blob), 5);
  std::vector<uint8_t> all = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  all.insert(all.end(), big.begin(), big.end());
  EXPECT_EQ(ReadAll(t, nullptr, blob), all);
  for (uint32_t from : {0u, 1u, 4063u, 4064u, 10000u, 29990u}) {
    std::vector<uint8_t> part(500);
    uint32_t read = 0;
    ASSERT_TRUE(t->blobs->Read(nullptr, from, blob, 500, nullptr, part.data(), read).ok());
    const uint32_t expect = std::min<uint32_t>(500, uint32_t(all.size()) - from);
    ASSERT_EQ(read, expect) << from;
    EXPECT_TRUE(std::equal(part.begin(), part.begin() + read, all.begin() + from)) << from;
  }
  EXPECT_EQ(Check(t), "");
  TzrBaseTransaction tx2(m_mgr.get(), false, false);
  ASSERT_TRUE(t->blobs->Truncate(&tx2, 10, blob).ok());
  ASSERT_TRUE(DurableCommit(&tx2).ok());
  EXPECT_EQ(KindOf(t, blob), 3);
  EXPECT_EQ(ReadAll(t, nullptr, blob), std::vector<uint8_t>(all.begin(), all.begin() + 10));
  TzrTableCheckReport r = Report(t);
  EXPECT_TRUE(r.problems.empty()) << Check(t);
  EXPECT_EQ(r.heapSegments, 1u);  // the segments went back
}

// Random writes, appends, truncations and deletions of many BLOBs, checked
// against a model after every transaction and again after reopening.
TEST_F(BlobEngineTest, RandomOperationsMatchAByteModelInBothEngines) {
  for (const std::string engine : {"zr1xDefault", "zr1xSimple"}) {
    SCOPED_TRACE(engine);
    TestTable* t = Make(engine, engine + ".zr1");
    std::map<uint64_t, std::vector<uint8_t>> model;
    std::mt19937 rng(7);
    for (int round = 0; round < 80; ++round) {
      TzrBaseTransaction tx(m_mgr.get(), false, false);
      for (int op = 0; op < 12; ++op) {
        const int what = int(rng() % 10);
        if (model.empty() || what == 0) {
          uint64_t blob = 0;
          ASSERT_TRUE(t->blobs->CreateBlob(&tx, blob).ok());
          ASSERT_FALSE(model.count(blob));
          model[blob];
          continue;
        }
        auto it = std::next(model.begin(), rng() % model.size());
        std::vector<uint8_t>& m = it->second;
        if (what == 1) {
          ASSERT_TRUE(t->blobs->DeleteBlob(&tx, it->first).ok());
          model.erase(it);
        } else if (what == 2) {
          const uint32_t n = m.empty() ? 0 : uint32_t(rng() % (m.size() + 1));
          ASSERT_TRUE(t->blobs->Truncate(&tx, n, it->first).ok());
          m.resize(n);
        } else {
          const uint32_t at = uint32_t(rng() % (m.size() + 1));
          const uint32_t sizes[] = {1, 7, 11, 40, 300, 4000, 9000, 25000};
          const auto data = Pattern(sizes[rng() % 8], rng());
          TzrStatus s = t->blobs->Write(&tx, at, it->first, uint32_t(data.size()), data.data());
          ASSERT_TRUE(s.ok()) << s.Text();
          if (at + data.size() > m.size()) m.resize(at + data.size());
          std::copy(data.begin(), data.end(), m.begin() + at);
        }
      }
      ASSERT_TRUE(DurableCommit(&tx).ok());
      t->blobs->AfterCommit();
      for (auto& [blob, bytes] : model) ASSERT_EQ(ReadAll(t, nullptr, blob), bytes) << "round " << round;
      ASSERT_EQ(Check(t), "") << "round " << round;
    }
    CloseTestTable(t);
    ASSERT_TRUE(OpenTestTable(engine + ".zr1", t).ok());
    for (auto& [blob, bytes] : model) EXPECT_EQ(ReadAll(t, nullptr, blob), bytes);
    // Deleting everything gives every block back to the file.
    TzrBaseTransaction tx(m_mgr.get(), false, false);
    for (auto& [blob, bytes] : model) ASSERT_TRUE(t->blobs->DeleteBlob(&tx, blob).ok());
    ASSERT_TRUE(DurableCommit(&tx).ok());
    TzrTableCheckReport r = Report(t);
    EXPECT_TRUE(r.problems.empty()) << Check(t);
    EXPECT_EQ(r.heapDataBlocks + r.heapMapBlocks + r.simpleBlobBlocks, 0u);
    EXPECT_EQ(r.freeBlocks, r.blockCount - 3);  // all but the header, the index header and the definition
  }
}

TEST_F(BlobEngineTest, SimpleBlobsTakeWholeBlocksAndDeletedOnesAreRefused) {
  TestTable* t = Make("zr1xSimple");
  const uint32_t per = 4096 - 27;
  uint64_t blob = 0;
  const auto data = Pattern(3 * per + 1, 5);
  {
    TzrBaseTransaction tx(m_mgr.get(), false, false);
    ASSERT_TRUE(t->blobs->CreateBlob(&tx, blob).ok());
    ASSERT_TRUE(t->blobs->Write(&tx, 0, blob, uint32_t(data.size()), data.data()).ok());
    ASSERT_TRUE(DurableCommit(&tx).ok());
  }
  EXPECT_EQ(Report(t).simpleBlobBlocks, 4u);
  {
    TzrBaseTransaction tx(m_mgr.get(), false, false);
    ASSERT_TRUE(t->blobs->Truncate(&tx, per, blob).ok());
    ASSERT_TRUE(DurableCommit(&tx).ok());
  }
  TzrTableCheckReport r = Report(t);
  EXPECT_EQ(r.simpleBlobBlocks, 1u);
  EXPECT_EQ(r.freeBlocks, 3u);
  EXPECT_EQ(ReadAll(t, nullptr, blob), std::vector<uint8_t>(data.begin(), data.begin() + per));
  TzrBaseTransaction tx(m_mgr.get(), false, false);
  ASSERT_TRUE(t->blobs->DeleteBlob(&tx, blob).ok());
  uint8_t b[4];
  uint32_t read;
  EXPECT_EQ(t->blobs->Read(&tx, 0, blob, 4, nullptr, b, read).Code(), zrecGeneralBlobError);
  EXPECT_EQ(t->blobs->Write(&tx, 0, blob, 4, b).Code(), zrecGeneralBlobError);
  EXPECT_EQ(t->blobs->DeleteBlob(&tx, blob).Code(), zrecGeneralBlobError);
  EXPECT_EQ(t->blobs->Read(&tx, 0, 0, 4, nullptr, b, read).Code(), zrecInvalidBlobHandle);
}

TEST_F(BlobEngineTest, FileBlobsReachOnlyFilesInTheTableFolder) {
  for (const std::string engine : {"zr1xDefault", "zr1xSimple"}) {
    SCOPED_TRACE(engine);
    TestTable* t = Make(engine, engine + ".zr1");
    {
      std::ofstream(Path("photo.jpg"), std::ios::binary) << "JPEGDATA";
    }
    std::filesystem::create_symlink("/etc/hostname", Path(engine + ".lnk"));
    TzrBaseTransaction tx(m_mgr.get(), false, false);
    uint64_t blob = 0, missing = 0, other = 0;
    ASSERT_TRUE(t->blobs->CreateFileBlob(&tx, "photo.jpg", blob).ok());
    ASSERT_TRUE(t->blobs->CreateFileBlob(&tx, Path("gone.jpg"), missing).ok());
    for (const std::string& outside : std::vector<std::string>{"/etc/passwd", "../x.jpg", engine + ".lnk", m_dir + "/../y"})
      EXPECT_EQ(t->blobs->CreateFileBlob(&tx, outside, other).Code(), zrecInsufficientRights) << outside;
    uint32_t length = 0;
    ASSERT_TRUE(t->blobs->GetLength(&tx, length, blob, nullptr).ok());
    EXPECT_EQ(length, 8u);
    uint8_t buf[8];
    uint32_t read = 0;
    ASSERT_TRUE(t->blobs->Read(&tx, 4, blob, 8, nullptr, buf, read).ok());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), read), "DATA");
    EXPECT_EQ(t->blobs->GetLength(&tx, length, missing, nullptr).Code(), zrecFileBlobOpenFailed);
    std::string name;
    bool isFile = false;
    ASSERT_TRUE(t->blobs->GetFileBlobName(&tx, name, blob, isFile).ok());
    EXPECT_TRUE(isFile);
    EXPECT_EQ(name, "photo.jpg");
    EXPECT_EQ(t->blobs->Write(&tx, 0, blob, 1, buf).Code(), zrecReadOnlyField);
    EXPECT_EQ(t->blobs->Truncate(&tx, 1, blob).Code(), zrecReadOnlyField);
    if (engine == "zr1xDefault") {  // the heap engine empties it on truncation to 0
      ASSERT_TRUE(t->blobs->Truncate(&tx, 0, blob).ok());
      ASSERT_TRUE(t->blobs->GetLength(&tx, length, blob, nullptr).ok());
      EXPECT_EQ(length, 0u);
    }
    ASSERT_TRUE(DurableCommit(&tx).ok());
  }
}

TEST_F(BlobEngineTest, FileBlobNamesStoredOutsideTheFolderAreNotRead) {
  // A table file from elsewhere may carry any name: reading it answers the
  // open failure instead of the other file's bytes.
  TestTable* t = Make();
  TzrBaseTransaction tx(m_mgr.get(), false, false);
  const uint8_t item[] = {1, '/', 'e', 't', 'c', '/', 'p', 'a', 's', 's', 'w', 'd'};
  uint64_t blob = 0;
  ASSERT_TRUE(static_cast<Tzr1xBlobEngine*>(t->blobs.get())->Heap().Insert(&tx, {{item, sizeof item}}, blob).ok());
  uint32_t length = 0, read = 0;
  uint8_t buf[16];
  EXPECT_EQ(t->blobs->GetLength(&tx, length, blob, nullptr).Code(), zrecFileBlobOpenFailed);
  EXPECT_EQ(t->blobs->Read(&tx, 0, blob, 16, nullptr, buf, read).Code(), zrecFileBlobOpenFailed);
  EXPECT_EQ(read, 0u);
}

TEST_F(BlobEngineTest, LinksAskTheCallerAndCannotBeWritten) {
  for (const std::string engine : {"zr1xDefault", "zr1xSimple"}) {
    SCOPED_TRACE(engine);
    TestTable* t = Make(engine, engine + ".zr1");
    TzrBaseTransaction tx(m_mgr.get(), false, false);
    uint64_t blob = 0;
    ASSERT_TRUE(t->blobs->CreateBlobLink(&tx, "Photos", 0x1234567890ull, blob).ok());
    std::string table;
    uint64_t linked = 0;
    bool isLink = false;
    ASSERT_TRUE(t->blobs->GetBlobLink(&tx, table, blob, linked, isLink).ok());
    EXPECT_TRUE(isLink);
    EXPECT_EQ(table, "Photos");
    EXPECT_EQ(linked, 0x1234567890ull);
    TzrBlobLinkCallbacks links;
    links.length = [](const std::string& tbl, uint32_t& length, uint64_t n) {
      length = tbl == "Photos" && n == 0x1234567890ull ? 77 : 0;
      return 0;
    };
    links.read = [](const std::string&, uint32_t offset, uint32_t& read, uint8_t* buf, uint32_t count, uint64_t) {
      for (read = 0; read < count; ++read) buf[read] = uint8_t(offset + read);
      return offset > 100 ? zrecInvalidBlobOffset : 0;
    };
    uint32_t length = 0, read = 0;
    ASSERT_TRUE(t->blobs->GetLength(&tx, length, blob, &links).ok());
    EXPECT_EQ(length, 77u);
    uint8_t buf[3];
    ASSERT_TRUE(t->blobs->Read(&tx, 5, blob, 3, &links, buf, read).ok());
    EXPECT_EQ(buf[2], 7);
    EXPECT_EQ(t->blobs->Read(&tx, 200, blob, 3, &links, buf, read).Code(), zrecInvalidBlobOffset);
    EXPECT_EQ(t->blobs->Write(&tx, 0, blob, 1, buf).Code(), zrecReadOnlyField);
    ASSERT_TRUE(DurableCommit(&tx).ok());
  }
}

TEST_F(BlobEngineTest, RolledBackHeapChangesAreForgottenWithTheCache) {
  TestTable* t = Make();
  uint64_t keep = 0;
  {
    TzrBaseTransaction tx(m_mgr.get(), false, false);
    ASSERT_TRUE(t->blobs->CreateBlob(&tx, keep).ok());
    const auto d = Pattern(2000, 1);
    ASSERT_TRUE(t->blobs->Write(&tx, 0, keep, 2000, d.data()).ok());
    ASSERT_TRUE(DurableCommit(&tx).ok());
  }
  {
    TzrBaseTransaction tx(m_mgr.get(), false, false);
    for (int k = 0; k < 20; ++k) {
      uint64_t b = 0;
      ASSERT_TRUE(t->blobs->CreateBlob(&tx, b).ok());
      const auto d = Pattern(3000, k);
      ASSERT_TRUE(t->blobs->Write(&tx, 0, b, 3000, d.data()).ok());
    }
    tx.RollbackCurrentLevel();
    t->blobs->AfterRollback();
  }
  TzrBaseTransaction tx(m_mgr.get(), false, false);
  uint64_t b = 0;
  ASSERT_TRUE(t->blobs->CreateBlob(&tx, b).ok());
  const auto d = Pattern(1000, 9);
  ASSERT_TRUE(t->blobs->Write(&tx, 0, b, 1000, d.data()).ok());
  ASSERT_TRUE(DurableCommit(&tx).ok());
  EXPECT_EQ(ReadAll(t, nullptr, b), d);
  EXPECT_EQ(ReadAll(t, nullptr, keep), Pattern(2000, 1));
  EXPECT_EQ(Check(t), "");
}

// A long BLOB's neighbouring blocks are read in one read ahead of their
// items, those with no block object used straight from it, uncached. What
// is read is what a read of one block at a time through the cache gives:
// with nothing cached, with runs broken by blocks already cached, inside a
// transaction that changed one of them (its own image; other readers the
// committed one), in an encrypted file, and with a block on disk carrying
// another number (refused), or damaged otherwise (refused as a fetch of its
// item alone is).
TEST_F(BlobEngineTest, ALongBlobReadsTheSameWhateverOfItIsCached) {
  for (const std::string encryption : {"", "zr1xDefault"}) {
    SCOPED_TRACE("encryption '" + encryption + "'");
    const std::string name = "long" + encryption + ".zr1";
    TestTable* t = Make("zr1xDefault", name, encryption);
    const auto data = Pattern(200000, 3);
    uint64_t blob = 0;
    {
      TzrBaseTransaction tx(m_mgr.get(), false, false);
      ASSERT_TRUE(t->blobs->CreateBlob(&tx, blob).ok());
      ASSERT_TRUE(t->blobs->Write(&tx, 0, blob, uint32_t(data.size()), data.data()).ok());
      ASSERT_TRUE(DurableCommit(&tx).ok());
    }
    auto dropCache = [&] { m_bm->ReleaseCleanFileBlocks(t->file); };

    dropCache();
    EXPECT_EQ(ReadAll(t, nullptr, blob), data) << "nothing cached";

    dropCache();
    for (uint32_t at : {10000u, 90000u, 150000u}) {
      uint8_t few[10];
      uint32_t read = 0;
      ASSERT_TRUE(t->blobs->Read(nullptr, at, blob, 10, nullptr, few, read).ok());
    }
    EXPECT_EQ(ReadAll(t, nullptr, blob), data) << "three blocks cached";

    {
      TzrBaseTransaction tx(m_mgr.get(), false, false);
      const auto patch = Pattern(100, 4);
      ASSERT_TRUE(t->blobs->Write(&tx, 50000, blob, 100, patch.data()).ok());
      dropCache();  // the changed block stays: the transaction holds it
      auto changed = data;
      std::copy(patch.begin(), patch.end(), changed.begin() + 50000);
      EXPECT_EQ(ReadAll(t, &tx, blob), changed) << "the writer";
      EXPECT_EQ(ReadAll(t, nullptr, blob), data) << "another reader";
      tx.RollbackCurrentLevel();
      t->blobs->AfterRollback();
    }

    // Leaf blocks in the middle of the BLOB, read straight from disk when
    // uncached.
    auto& heap = static_cast<Tzr1xBlobEngine*>(t->blobs.get())->Heap();
    uint32_t leaf = 0;
    uint64_t damagedRef = 0;
    {
      TzrBlockRef block;
      uint8_t* d = nullptr;
      uint32_t len = 0;
      ASSERT_TRUE(heap.Fetch(nullptr, false, blob, block, d, len).ok());
      ASSERT_EQ(d[0], 5);
      leaf = uint32_t(zrLoad64(d + 1 + 12 * 20) >> 32);
      damagedRef = zrLoad64(d + 1 + 12 * 30);
    }
    // Such a block damaged on disk (not a heap block; its item directory
    // overflowing; its item's slot pointing past the end) fails the read as
    // fetching that item alone does.
    const uint32_t damagedBlock = uint32_t(damagedRef >> 32), slot = uint32_t(damagedRef);
    const uint32_t usable = t->file->m_usableBlockSize;
    struct Damage {
      const char* what;
      uint32_t at;
      std::vector<uint8_t> bytes;
    } damages[] = {
        {"no heap block", 0, {'Z', 'R', 'B', 'H'}},
        {"directory overflowing", usable - 2, {0xFF, 0x7F}},
        {"slot past the end", usable - 6 - 2 * slot, {0xFC, 0x7F}},
    };
    for (const Damage& damage : damages) {
      SCOPED_TRACE(damage.what);
      const std::streamoff at = std::streamoff(uint64_t(damagedBlock) * t->file->BlockSize() + damage.at);
      std::vector<char> kept(damage.bytes.size());
      dropCache();
      {
        std::fstream f(Path(name), std::ios::in | std::ios::out | std::ios::binary);
        f.seekg(at);
        f.read(kept.data(), std::streamsize(kept.size()));
        f.seekp(at);
        f.write(reinterpret_cast<const char*>(damage.bytes.data()), std::streamsize(damage.bytes.size()));
      }
      std::vector<uint8_t> out(data.size());
      uint32_t read = 0;
      const int32_t viaRead = t->blobs->Read(nullptr, 0, blob, uint32_t(out.size()), nullptr, out.data(), read).Code();
      dropCache();
      TzrBlockRef block;
      uint8_t* d = nullptr;
      uint32_t len = 0;
      const int32_t alone = heap.Fetch(nullptr, false, damagedRef, block, d, len).Code();
      block.Release();
      EXPECT_NE(alone, 0);
      EXPECT_EQ(viaRead, alone);
      dropCache();
      {
        std::fstream f(Path(name), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(at);
        f.write(kept.data(), std::streamsize(kept.size()));
      }
      dropCache();
      EXPECT_EQ(ReadAll(t, nullptr, blob), data) << "mended";
    }

    // A leaf block carries another number on disk.
    dropCache();
    {
      std::fstream f(Path(name), std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(std::streamoff(uint64_t(leaf) * t->file->BlockSize() + 4));
      const char other[4] = {1, 2, 3, 4};
      f.write(other, 4);
    }
    std::vector<uint8_t> out(data.size());
    uint32_t read = 0;
    EXPECT_EQ(t->blobs->Read(nullptr, 0, blob, uint32_t(out.size()), nullptr, out.data(), read).Code(),
              zrecCorruptFile);
  }
}

// The depths at which a segmented BLOB's leaves lie (empty for other kinds).
std::set<int> LeafDepths(Tzr1xHeapEngine& heap, uint64_t ref, int depth = 0) {
  std::vector<uint64_t> children;
  {
    TzrBlockRef block;
    uint8_t* d = nullptr;
    uint32_t len = 0;
    EXPECT_TRUE(heap.Fetch(nullptr, false, ref, block, d, len).ok());
    if (len == 0) return {};
    if (d[0] != 5) return depth ? std::set<int>{depth} : std::set<int>{};
    for (uint32_t k = 0; k < (len - 1) / 12; ++k) children.push_back(zrLoad64(d + 1 + 12 * k));
  }
  std::set<int> depths;
  for (uint64_t c : children) depths.merge(LeafDepths(heap, c, depth + 1));
  return depths;
}

// BLOBs from empty to 64 MB written and read back in requests from 1 byte to
// 16 MB: the client stream's 524,288-byte chunk read across a subtree, and
// BLOBs that once grew a level per 700 KB, so that 24 MB no longer read back.
// Reads go into buffers of exactly the request's size (AddressSanitizer
// sees any byte written past them). "full" puts the BLOB's own item in a
// heap block with almost no room, so its list is pushed down early and the
// tree gains its deepest levels (three lists at 24 MB); those BLOBs are then
// deleted whole. The 64 MB one goes into a table's first heap block, as the
// 1 MB requests that once failed at offset 0.
TEST_F(BlobEngineTest, BlobsUpTo64MBReadBackInEveryRequestSize) {
  constexpr uint32_t KB = 1024, MB = 1024 * KB;
  struct Case {
    uint32_t size, request;
    bool full;
  } cases[] = {
      {0, 1, false},        {1, 1, false},       {11, 1, false},           {12, 1, false},
      {9000, 1, true},      {100 * KB, 7, false}, {2 * MB, 512 * KB, false}, {24 * MB + 5, 512 * KB, true},
      {24 * MB, 16 * MB, false}, {64 * MB, MB, false},
  };
  TestTable* t = Make();
  auto& heap = static_cast<Tzr1xBlobEngine*>(t->blobs.get())->Heap();
  int k = 0;
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.size) + " bytes in requests of " + std::to_string(c.request) +
                             (c.full ? ", item in a full block" : "");
    // Every 4-byte word differs from its neighbours, so bytes read from the
    // wrong place show (quicker than Pattern for 64 MB).
    std::vector<uint8_t> data(c.size);
    ++k;
    for (uint32_t at = 0; at < c.size; at += 4) {
      const uint32_t word = (at / 4 + 1) * 2654435761u ^ uint32_t(k) << 24;
      std::memcpy(&data[at], &word, std::min<uint32_t>(4, c.size - at));
    }
    uint64_t blob = 0;
    {
      TzrBaseTransaction tx(m_mgr.get(), false, false);
      ASSERT_TRUE(t->blobs->CreateBlob(&tx, blob).ok());
      // Small BLOBs made after it fill its block.
      for (uint64_t other = blob; c.full && (other >> 32) == (blob >> 32);) {
        ASSERT_TRUE(t->blobs->CreateBlob(&tx, other).ok());
        ASSERT_TRUE(t->blobs->Write(&tx, 0, other, 11, data.data()).ok());
      }
      for (uint32_t at = 0; at < c.size; at += c.request) {
        const uint32_t n = std::min(c.request, c.size - at);
        TzrStatus s = t->blobs->Write(&tx, at, blob, n, data.data() + at);
        ASSERT_TRUE(s.ok()) << what << " at " << at << ": " << s.Text();
      }
      ASSERT_TRUE(DurableCommit(&tx).ok()) << what;
    }
    uint32_t length = 0;
    ASSERT_TRUE(t->blobs->GetLength(nullptr, length, blob, nullptr).ok()) << what;
    ASSERT_EQ(length, c.size) << what;
    for (uint32_t at = 0; at < c.size + 1; at += c.request) {
      std::vector<uint8_t> buffer(c.request);
      uint32_t read = 0;
      TzrStatus s = t->blobs->Read(nullptr, at, blob, c.request, nullptr, buffer.data(), read);
      ASSERT_TRUE(s.ok()) << what << " at " << at << ": " << s.Text();
      ASSERT_EQ(read, std::min(c.request, c.size - std::min(at, c.size))) << what << " at " << at;
      ASSERT_TRUE(std::equal(buffer.begin(), buffer.begin() + read, data.begin() + at)) << what << " at " << at;
    }
    // Every leaf at one depth, and few levels: four lists above 4096-byte
    // leaves hold far more than 64 MB.
    const std::set<int> depths = LeafDepths(heap, blob);
    EXPECT_LE(depths.size(), 1u) << what;
    if (!depths.empty()) {
      EXPECT_LE(*depths.begin(), 4) << what;
    }
    if (c.full) {  // deleting frees the whole tree
      TzrBaseTransaction tx(m_mgr.get(), false, false);
      ASSERT_TRUE(t->blobs->DeleteBlob(&tx, blob).ok()) << what;
      ASSERT_TRUE(DurableCommit(&tx).ok());
      uint8_t kind = 0;
      uint32_t itemLength = 0;
      EXPECT_FALSE(static_cast<Tzr1xBlobEngine*>(t->blobs.get())->Kind(nullptr, blob, kind, itemLength).ok());
    }
  }
  EXPECT_EQ(Check(t), "");
}

// A BLOB ends at 2^31 - 1 at most. Its last bytes are reached without
// writing 2 GB: the item is made a list whose first entry claims all but the
// last 100 bytes (never read here) and whose second is a real 100-byte leaf.
// Writing up to the limit works and reads back; a write past it is refused
// with 15490 and changes no byte of the BLOB's items.
TEST_F(BlobEngineTest, AWritePastTheLargestBlobIsRefusedAndChangesNothing) {
  constexpr uint32_t kLimit = 0x7FFFFFFF, kEnd = kLimit - 10;
  TestTable* t = Make();
  auto& heap = static_cast<Tzr1xBlobEngine*>(t->blobs.get())->Heap();
  const auto tail = Pattern(100, 3);
  uint64_t blob = 0, head = 0, leaf = 0;
  {
    TzrBaseTransaction tx(m_mgr.get(), false, false);
    ASSERT_TRUE(heap.Use(&tx).ok());
    const uint8_t kind4 = 4;
    ASSERT_TRUE(heap.Insert(&tx, {{&kind4, 1}, {tail.data(), 50}}, head).ok());
    ASSERT_TRUE(heap.Insert(&tx, {{&kind4, 1}, {tail.data(), 100}}, leaf).ok());
    uint8_t list[25] = {5};
    zrStore64(list + 1, head);
    zrStore32(list + 9, kEnd - 100);
    zrStore64(list + 13, leaf);
    zrStore32(list + 21, kEnd);
    ASSERT_TRUE(heap.Insert(&tx, {{list, 25}}, blob).ok());
    ASSERT_TRUE(DurableCommit(&tx).ok());
  }
  auto items = [&] {
    std::vector<std::vector<uint8_t>> out;
    for (uint64_t ref : {blob, head, leaf}) {
      TzrBlockRef block;
      uint8_t* d = nullptr;
      uint32_t len = 0;
      EXPECT_TRUE(heap.Fetch(nullptr, false, ref, block, d, len).ok());
      out.emplace_back(d, d + len);
    }
    return out;
  };
  const auto before = items();
  const auto more = Pattern(20, 4);
  struct Case {
    uint32_t offset, count;
  } refused[] = {{kEnd, 11}, {kEnd - 5, 20}, {kEnd - 100, UINT32_MAX - kEnd + 200}};
  for (const Case& c : refused) {
    TzrBaseTransaction tx(m_mgr.get(), false, false);
    TzrStatus s = t->blobs->Write(&tx, c.offset, blob, c.count, more.data());
    EXPECT_EQ(s.Code(), zrecBlobTooLarge) << c.offset << "+" << c.count;
    EXPECT_NE(s.Text().find("exceeds maximum size"), std::string::npos) << s.Text();
    ASSERT_TRUE(DurableCommit(&tx).ok());
    EXPECT_EQ(items(), before) << c.offset << "+" << c.count;
  }
  {
    TzrBaseTransaction tx(m_mgr.get(), false, false);
    TzrStatus s = t->blobs->Write(&tx, kEnd, blob, 10, more.data());
    ASSERT_TRUE(s.ok()) << s.Text();
    ASSERT_TRUE(DurableCommit(&tx).ok());
  }
  uint32_t length = 0;
  ASSERT_TRUE(t->blobs->GetLength(nullptr, length, blob, nullptr).ok());
  EXPECT_EQ(length, kLimit);
  std::vector<uint8_t> got(120);
  uint32_t read = 0;
  ASSERT_TRUE(t->blobs->Read(nullptr, kEnd - 100, blob, 120, nullptr, got.data(), read).ok());
  ASSERT_EQ(read, 110u);
  std::vector<uint8_t> expect(tail);
  expect.insert(expect.end(), more.begin(), more.begin() + 10);
  EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 110), expect);
  TzrBaseTransaction tx(m_mgr.get(), false, false);
  EXPECT_EQ(t->blobs->Write(&tx, kLimit, blob, 1, more.data()).Code(), zrecBlobTooLarge);
}

// The inside of one heap block.
TEST(BlockHeap, SegmentsFillTheBlockAndFreedNumbersReturnAfterCompaction) {
  std::vector<uint8_t> block(4096);
  Tzr1xBlockHeapEngine heap(4096, 16, nullptr);
  heap.FormatBlock(block.data());
  EXPECT_EQ(heap.Capacity(), 4064u);
  EXPECT_EQ(heap.FreeSpace(block.data()), 4064u);
  uint8_t* data;
  uint32_t seg;
  ASSERT_TRUE(heap.AllocateSegment(block.data(), 4065, data, seg).ok());
  EXPECT_EQ(data, nullptr);
  ASSERT_TRUE(heap.AllocateSegment(block.data(), 4064, data, seg).ok());
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(seg, 1u);
  std::memset(data, 0xAB, 4064);
  uint32_t length;
  ASSERT_TRUE(heap.GetSegment(block.data(), 1, data, length).ok());
  EXPECT_EQ(length, 4064u);
  ASSERT_TRUE(heap.FreeSegment(block.data(), 1).ok());
  EXPECT_EQ(heap.FreeSegment(block.data(), 1).Code(), zrecSegmentDeleted);
  EXPECT_EQ(heap.GetSegment(block.data(), 1, data, length).Code(), zrecSegmentDeleted);
  EXPECT_EQ(heap.GetSegment(block.data(), 2, data, length).Code(), zrecInvalidSegmentNumber);

  heap.FormatBlock(block.data());
  uint32_t a, b, c;
  ASSERT_TRUE(heap.AllocateSegment(block.data(), 100, data, a).ok());
  ASSERT_TRUE(heap.AllocateSegment(block.data(), 100, data, b).ok());
  ASSERT_TRUE(heap.AllocateSegment(block.data(), 100, data, c).ok());
  ASSERT_TRUE(heap.FreeSegment(block.data(), b).ok());
  uint32_t d;
  ASSERT_TRUE(heap.AllocateSegment(block.data(), 100, data, d).ok());
  EXPECT_EQ(d, 4u);  // no compaction yet: a new number
  ASSERT_TRUE(heap.FreeSegment(block.data(), d).ok());
  // Asking for more than the free area forces a compaction, which turns the
  // deleted slot 2 into a free number (slot 4 is trailing and dropped).
  ASSERT_TRUE(heap.AllocateSegment(block.data(), 3700, data, d).ok());
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(d, 2u);
  // Shrinking by 3 bytes within the same 4-byte rounding reclaims nothing.
  const uint32_t before = heap.FreeSpace(block.data());
  ASSERT_TRUE(heap.ResizeSegment(block.data(), a, 98, data).ok());
  EXPECT_EQ(heap.FreeSpace(block.data()), before);
  ASSERT_TRUE(heap.ResizeSegment(block.data(), a, 95, data).ok());
  EXPECT_EQ(heap.FreeSpace(block.data()), before + 4 - 4);  // 4 reclaimable, less min(8, 4)
}

TEST(BlockHeap, GrowingTheLastSegmentNeverOverwritesTheDirectory) {
  // Two segments, then a third that fills the rest: its data ends right at
  // the word that says "no free area". Growing it by one byte fits its
  // 4-byte rounding but would overwrite that word; there is no room.
  std::vector<uint8_t> block(4096);
  Tzr1xBlockHeapEngine heap(4096, 16, nullptr);
  heap.FormatBlock(block.data());
  uint8_t* data;
  uint32_t a, b, c;
  ASSERT_TRUE(heap.AllocateSegment(block.data(), 100, data, a).ok());
  std::memset(data, 0xA1, 100);
  ASSERT_TRUE(heap.AllocateSegment(block.data(), 100, data, b).ok());
  std::memset(data, 0xB2, 100);
  const uint32_t rest = 4096 - 6 - 2 * 3 - (20 + 2 * 104) - 4;  // the free area's recorded length
  ASSERT_TRUE(heap.AllocateSegment(block.data(), rest, data, c).ok());
  ASSERT_NE(data, nullptr);
  std::memset(data, 0xC3, rest);
  ASSERT_TRUE(heap.ResizeSegment(block.data(), c, rest + 1, data).ok());
  EXPECT_EQ(data, nullptr);
  uint32_t length;
  for (uint32_t seg : {a, b, c}) {
    ASSERT_TRUE(heap.GetSegment(block.data(), seg, data, length).ok()) << seg;
    EXPECT_EQ(std::count(data, data + length, data[0]), length) << seg;
  }
  EXPECT_EQ(heap.FreeSpace(block.data()), 0u);
}

}  // namespace
