// Shared fixture pieces of the block layer tests: a scratch folder, a
// transaction manager numbering from 1, and table-file helpers.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "zr1xFileHeader.h"
#include "zr1xJournal.h"
#include "zrllBlockTransaction.h"
#include "zrllBufferManager.h"

class TestTransactionMgr final : public TzrBaseTransactionMgr {
 public:
  using TzrBaseTransactionMgr::TzrBaseTransactionMgr;
  uint64_t NextTransactionNumber() override { return ++m_counter; }
  uint64_t OldestTransactionNumber() override { return m_counter.load(); }
  // Journals of the configured class in m_journalFolder ("<n>.z$1"); none
  // while that is empty.
  std::unique_ptr<TzrJournal> CreateJournal(TzrBaseTransaction*) override {
    if (m_journalFolder.empty()) return nullptr;
    return CreateJournalEngine(JoinPath(m_journalFolder, std::to_string(++m_journals) + "." + GetJournalExtension()));
  }
  std::string m_journalFolder;
  // The next transaction is numbered n + 1 (a forked child repeating a run
  // of its parent numbers its commits as the parent did).
  void SetLastNumber(uint64_t n) { m_counter = n; }

 private:
  std::atomic<uint64_t> m_counter{0};
  int m_journals = 0;
};

inline std::string MakeScratchDir(const char* tag) {
  static std::atomic<int> n{0};
  std::random_device rd;
  auto dir = std::filesystem::temp_directory_path() /
             ("zrblk_" + std::string(tag) + "_" + std::to_string(::getpid()) + "_" + std::to_string(n++) + "_" +
              std::to_string(rd()));
  std::filesystem::create_directories(dir);
  return dir.string();
}

inline uint32_t Get32(const uint8_t* p) { uint32_t v; std::memcpy(&v, p, 4); return v; }
inline uint64_t Get64(const uint8_t* p) { uint64_t v; std::memcpy(&v, p, 8); return v; }
inline void Put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Commits the outermost level and syncs every file before answering.
inline TzrStatus DurableCommit(TzrBaseTransaction* tx) {
  TzrFlushList list;
  TzrStatus s = tx->CommitCurrentLevel(&list);
  TzrStatus f = list.Flush(true);
  return s.ok() ? f : s;
}

class BlockLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitBlockLayer();
    m_dir = MakeScratchDir("t");
    m_bm = std::make_unique<TzrBufferManager>(m_dir);
    m_mgr = std::make_unique<TestTransactionMgr>(m_bm.get());
  }
  void TearDown() override {
    for (auto& f : m_files) {
      if (f->IsOpen()) (void)f->Close();
      m_bm->ReleaseFileBlocks(f.get());
    }
    m_files.clear();
    m_mgr.reset();
    m_bm.reset();
    DoneBlockLayer();
    std::filesystem::remove_all(m_dir);
  }
  std::string Path(const std::string& name) const { return m_dir + "/" + name; }

  // A new table file with its header committed durably.
  TzrBaseFile* NewTable(const std::string& name, uint8_t sizeIndex = 0, const std::string& encryption = "",
                        uint8_t flags = 0) {
    auto file = TzrBaseFile::CreateFileObject(true, Path(name), m_bm.get());
    file->m_blockSizeIndex = sizeIndex;
    file->m_encryptionName = encryption;
    file->m_flags = flags;
    EXPECT_TRUE(file->Open(zrAccessReadWrite, zrShareExclusive, true, false).ok());
    TzrBaseTransaction tx(m_mgr.get(), false, false);
    TzrStatus s = file->CreateHeader(&tx, zr1xSignature);
    EXPECT_TRUE(s.ok()) << s.Text();
    s = DurableCommit(&tx);
    EXPECT_TRUE(s.ok()) << s.Text();
    m_files.push_back(std::move(file));
    return m_files.back().get();
  }

  // An existing table file opened again.
  TzrStatus OpenTable(const std::string& name, TzrBaseFile*& out, uint8_t share = zrShareExclusive) {
    auto file = TzrBaseFile::CreateFileObject(true, Path(name), m_bm.get());
    ZR_RETURN_IF_ERROR(file->Open(zrAccessReadWrite, share, false, false));
    m_files.push_back(std::move(file));
    out = m_files.back().get();
    TzrBlockRef header;
    return m_bm->GetHeaderBlock(out, nullptr, header, false);
  }

  void CloseTable(TzrBaseFile* file) {
    TzrStatus s = file->Close();
    EXPECT_TRUE(s.ok()) << s.Text();
    m_bm->ReleaseFileBlocks(file);
  }

  // Allocates a block and fills its payload (after the 16-byte prefix).
  uint32_t Allocate(TzrBaseFile* file, TzrBaseTransaction* tx, uint8_t fill) {
    std::unique_ptr<TzrBaseFileHeaderAccess> access;
    TzrStatus s = file->m_headerFactory->CreateHeaderAccess(tx, true, access);
    EXPECT_TRUE(s.ok()) << s.Text();
    TzrBlockRef block;
    s = access->AllocateBlock(tx, block);
    EXPECT_TRUE(s.ok()) << s.Text();
    if (!s.ok()) return 0;
    std::memcpy(block.Data(), "TEST", 4);
    std::memset(block.Data() + 16, fill, file->m_usableBlockSize - 16);
    return Get32(block.Data() + 4);
  }

  void Write(TzrBaseFile* file, TzrBaseTransaction* tx, uint32_t n, uint8_t fill) {
    TzrBlockRef block;
    TzrStatus s = m_bm->GetBlock(file, tx, block, true, n);
    ASSERT_TRUE(s.ok()) << s.Text();
    std::memset(block.Data() + 16, fill, file->m_usableBlockSize - 16);
  }

  // The payload byte of a block as the transaction (or none) sees it.
  int Read(TzrBaseFile* file, TzrBaseTransaction* tx, uint32_t n) {
    TzrBlockRef block;
    TzrStatus s = m_bm->GetBlock(file, tx, block, false, n);
    if (!s.ok()) return -s.Code();
    return block.Data()[16];
  }

  std::string m_dir;
  std::unique_ptr<TzrBufferManager> m_bm;
  std::unique_ptr<TestTransactionMgr> m_mgr;
  std::vector<std::unique_ptr<TzrBaseFile>> m_files;
};
