// Temporary storage: slot accounting, reuse, refusals, and a file that no
// other user can find by name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "zrllTempStorage.h"

namespace {

// Gives each test an empty folder and removes it with everything in it afterwards. The process id
// in the name keeps test processes running at the same time apart; tests within one process use
// the same path one after another, which works because TearDown clears it in between.
class TempStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = std::filesystem::temp_directory_path() / ("zrtmp_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(m_dir);
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }
  std::filesystem::path m_dir;
};

TEST_F(TempStorageTest, ThreeMegabytesGive1023UsableSlots) {
  std::unique_ptr<TzrBaseTempStorage> s;
  // 3 MiB is 3145728 bytes, or 768 pages of 4096, so the request is not itself a multiple of 512
  // and the rounding shows in the total.
  ASSERT_TRUE(Tzr1xTempStorage::Create(m_dir.string(), 0, 3u << 20, s).ok());
  auto* t = static_cast<Tzr1xTempStorage*>(s.get());
  EXPECT_EQ(t->TotalSlots(), 1024u);  // by hand: 768 slots rounded up to a multiple of 512
  EXPECT_EQ(s->GetSize(), 1024u * 4096);
  std::vector<uint8_t> page(4096, 0xAB);
  int32_t slot = 0;
  for (int k = 1; k <= 1023; ++k) {
    ASSERT_TRUE(s->WriteBlock(page.data(), slot).ok()) << k;
    EXPECT_EQ(slot, k);  // ascending from 1; slot 0 is never handed out
  }
  // Of the 1024 slots, slot 0 is reserved, so the storage is full after 1023 writes and GetUsed
  // leaves the reserved slot out.
  EXPECT_TRUE(s->IsFull());
  EXPECT_EQ(s->WriteBlock(page.data(), slot).Code(), zrecTempStorageFull);
  EXPECT_EQ(s->GetUsed(), 1023u * 4096);
}

TEST_F(TempStorageTest, SlotsRoundTripAreReusedAndRefusedTwice) {
  std::unique_ptr<TzrBaseTempStorage> s;
  ASSERT_TRUE(Tzr1xTempStorage::Create(m_dir.string(), 0, 1u << 20, s).ok());
  std::vector<uint8_t> a(4096, 1), b(4096, 2), back(4096);
  int32_t sa = 0, sb = 0;
  ASSERT_TRUE(s->WriteBlock(a.data(), sa).ok());
  ASSERT_TRUE(s->WriteBlock(b.data(), sb).ok());
  ASSERT_TRUE(s->ReadBlock(sb, back.data()).ok());
  EXPECT_EQ(back, b);
  // Reading a block also frees its slot, so a page can be fetched just once and the second read is
  // refused like a released slot.
  EXPECT_EQ(s->ReadBlock(sb, back.data()).Code(), zrecTempStorageInvalidBlock);
  ASSERT_TRUE(s->ReleaseBlock(sa).ok());
  EXPECT_EQ(s->ReleaseBlock(sa).Code(), zrecTempStorageInvalidBlock);
  EXPECT_EQ(s->ReadBlock(0, back.data()).Code(), zrecTempStorageInvalidBlock);
  int32_t again = 0;
  ASSERT_TRUE(s->WriteBlock(a.data(), again).ok());
  EXPECT_TRUE(again == sa || again == sb);  // freed slots come back before new ones
  // Both earlier slots are free by now, one through the read and one through the release, so a
  // single page counts as used.
  EXPECT_EQ(s->GetUsed(), 4096u);
}

TEST_F(TempStorageTest, FileHasNoNameInTheFolder) {
  std::unique_ptr<TzrBaseTempStorage> s1, s2;
  ASSERT_TRUE(Tzr1xTempStorage::Create(m_dir.string(), 0, 1u << 20, s1).ok());
  ASSERT_TRUE(Tzr1xTempStorage::Create(m_dir.string(), 0, 1u << 20, s2).ok());
  // Both storages are still open here, so the folder is empty while their files are in use, not
  // because they were cleaned up.
  EXPECT_TRUE(std::filesystem::is_empty(m_dir));
}

TEST_F(TempStorageTest, NullStorageNeverHasRoom) {
  TzrNullTempStorage s;
  int32_t slot;
  uint8_t page[4096] = {};
  EXPECT_FALSE(s.HasRoom(1));
  EXPECT_TRUE(s.IsFull());
  EXPECT_EQ(s.WriteBlock(page, slot).Code(), zrecCapabilityNotSupported);
  EXPECT_EQ(s.ReadBlock(1, page).Code(), zrecCapabilityNotSupported);
}

}  // namespace
