/*
 * Checks how a transaction manager numbers transactions, reports the oldest live one and decides
 * whether to create a journal. The disk managers work in a fresh temporary folder, so numbering
 * starts at 1 in each test, and they share a buffer manager that the fixture keeps alive around
 * them.
 */
#include "zrsrTransactionMgr.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "zr1xJournal.h"
#include "zrllBufferManager.h"

namespace {

namespace fs = std::filesystem;

class TransactionMgrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zrmgrXXXXXX").string();
    // mkdtemp writes the unique name over the six X characters in place, which is why it gets the
    // string's own writable buffer.
    dir = mkdtemp(tmpl.data());
    InitJournalClasses();
  }
  void TearDown() override {
    DoneJournalClasses();
    fs::remove_all(dir);
  }
  std::string dir;
  TzrBufferManager bm{std::filesystem::temp_directory_path().string()};
};

TEST_F(TransactionMgrTest, NumbersTransactionsAndKnowsTheOldest) {
  bool readOnly = false;
  TzrServerTransactionMgr mgr(&bm, dir, false, readOnly);
  EXPECT_FALSE(readOnly);
  // With no transaction alive the answer is INT64_MAX, which is above the numbers handed out here.
  EXPECT_EQ(mgr.OldestTransactionNumber(), static_cast<uint64_t>(INT64_MAX));
  {
    TzrBaseTransaction first(&mgr, false, false);
    TzrBaseTransaction second(&mgr, false, false);
    EXPECT_EQ(first.m_number, 1u);
    EXPECT_EQ(second.m_number, 2u);
    EXPECT_EQ(mgr.OldestTransactionNumber(), 1u);
  }
  EXPECT_EQ(mgr.OldestTransactionNumber(), static_cast<uint64_t>(INT64_MAX));
}

TEST_F(TransactionMgrTest, JournalsOnlyForWritableDiskFolders) {
  bool readOnly = false;
  TzrServerTransactionMgr disk(&bm, dir, false, readOnly);
  // This transaction of the disk manager is also passed to the other two managers, so the
  // differing results come from the managers alone.
  TzrBaseTransaction tx(&disk, false, false);
  EXPECT_NE(disk.CreateJournal(&tx), nullptr);
  TzrServerTransactionMgr memory(&bm, "#mem", true, readOnly);
  EXPECT_EQ(memory.CreateJournal(&tx), nullptr);
  bool ro = true;
  TzrServerTransactionMgr reader(&bm, dir, false, ro);
  EXPECT_EQ(reader.CreateJournal(&tx), nullptr);
}

// The counter file outlives the manager: a folder opened again numbers on
// from where the last manager stopped, never from 1.
TEST_F(TransactionMgrTest, NumbersContinueAfterTheFolderIsOpenedAgain) {
  bool readOnly = false;
  {
    TzrServerTransactionMgr mgr(&bm, dir, false, readOnly);
    TzrBaseTransaction first(&mgr, false, false);
    TzrBaseTransaction second(&mgr, false, false);
    EXPECT_EQ(second.m_number, 2u);
  }
  TzrServerTransactionMgr again(&bm, dir, false, readOnly);
  TzrBaseTransaction third(&again, false, false);
  EXPECT_EQ(third.m_number, 3u);
}

}  // namespace
