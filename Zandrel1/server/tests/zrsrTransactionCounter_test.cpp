#include "zrsrTransactionCounter.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "zrllByteOrder.h"

namespace {

namespace fs = std::filesystem;

class CounterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zrcntXXXXXX").string();
    dir = mkdtemp(tmpl.data());
  }
  void TearDown() override { fs::remove_all(dir); }

  // A table file whose header records transaction number n at offset 8.
  void WriteTable(const std::string& name, int64_t n) const {
    uint8_t header[16] = {'Z', 'R', '!', '1'};
    zrStore64(header + 8, static_cast<uint64_t>(n));
    std::ofstream(dir + "/" + name, std::ios::binary)
        .write(reinterpret_cast<char*>(header), sizeof header);
  }
  void WriteCounter(const std::vector<uint8_t>& bytes) const {
    std::ofstream(dir + "/zrTrans.cfg", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  static std::vector<uint8_t> Number(int64_t n) {
    std::vector<uint8_t> b(8);
    zrStore64(b.data(), static_cast<uint64_t>(n));
    return b;
  }
  int64_t CounterFileValue() const {
    std::ifstream in(dir + "/zrTrans.cfg", std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(b.size(), 8u);
    return b.size() == 8 ? static_cast<int64_t>(zrLoad64(b.data())) : -1;
  }
  // Makes the table files look much newer than the counter file.
  void AgeCounterFile() const {
    fs::last_write_time(dir + "/zrTrans.cfg",
                        fs::last_write_time(dir + "/zrTrans.cfg") - std::chrono::hours(48));
  }

  std::string dir;
};

TEST_F(CounterTest, Rules) {
  struct Case {
    const char* what;
    std::vector<uint8_t> counterFile;  // empty: none
    bool aged;                         // table files far newer than the counter file
    int64_t expected;
  } cases[] = {
      {"missing: largest header + 1", {}, false, 301},
      {"9 bytes: not valid, recomputed", {1, 2, 3, 4, 5, 6, 7, 8, 9}, false, 301},
      {"valid and ahead: kept", Number(5000), false, 5000},
      {"valid but behind the headers: never reuses a number", Number(100), false, 301},
      {"older than the tables: recomputed", Number(5000), true, 301},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir);
    fs::create_directory(dir);
    WriteTable("Tenants.zr1", 300);
    WriteTable("Leases.ZR1", 12);
    WriteTable("other.dat", 9999);  // not a table file
    if (!c.counterFile.empty()) WriteCounter(c.counterFile);
    if (c.aged) AgeCounterFile();
    bool readOnly = false;
    TzrTransactionCounter counter;
    counter.Open(dir, false, readOnly);
    EXPECT_FALSE(readOnly);
    EXPECT_EQ(counter.Next(), c.expected);
    EXPECT_EQ(CounterFileValue(), c.expected);  // written back at opening
    counter.Close();
    EXPECT_EQ(CounterFileValue(), c.expected + 1);
  }
}

TEST_F(CounterTest, InMemoryAndReadOnly) {
  WriteTable("Tenants.zr1", 41);
  bool readOnly = false;
  TzrTransactionCounter memory;
  memory.Open(dir, true, readOnly);
  EXPECT_EQ(memory.Next(), 1);
  EXPECT_EQ(memory.Next(), 2);
  memory.Close();
  EXPECT_FALSE(fs::exists(dir + "/zrTrans.cfg"));

  readOnly = true;
  TzrTransactionCounter reader;
  reader.Open(dir, false, readOnly);
  EXPECT_EQ(reader.Next(), 42);
  reader.Close();
  EXPECT_FALSE(fs::exists(dir + "/zrTrans.cfg"));  // a read-only folder writes nothing

  WriteCounter(Number(77));
  reader.Open(dir, false, readOnly);
  EXPECT_EQ(reader.Next(), 77);
  reader.Close();
  EXPECT_EQ(CounterFileValue(), 77);
}

TEST_F(CounterTest, EmptyFolderStartsAtOne) {
  bool readOnly = false;
  TzrTransactionCounter counter;
  counter.Open(dir, false, readOnly);
  EXPECT_EQ(counter.Peek(), 1);
}

// A process killed while it commits leaves table headers ahead of its counter
// file (which it wrote only when it opened the folder). Reopening must never
// hand out a number a table header already carries.
TEST_F(CounterTest, KilledProcessNeverCausesReuse) {
  WriteTable("Tenants.zr1", 10);
  WriteTable("Leases.zr1", 20);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    bool readOnly = false;
    TzrTransactionCounter counter;
    counter.Open(dir, false, readOnly);
    for (int i = 0; i < 50; ++i) {
      int64_t n = counter.Next();  // a commit stamps its table with its number
      WriteTable(i % 2 ? "Tenants.zr1" : "Leases.zr1", n);
    }
    char done = 1;
    (void)!write(ready[1], &done, 1);
    for (;;) pause();  // killed here, the folder still open
  }
  close(ready[1]);
  char done = 0;
  ASSERT_EQ(read(ready[0], &done, 1), 1);
  close(ready[0]);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));

  int64_t largestHeader = TzrTransactionCounter::ComputeFromTables(dir) - 1;
  EXPECT_EQ(largestHeader, 70);
  EXPECT_EQ(CounterFileValue(), 21);  // the stale file passes the time-stamp test
  bool readOnly = false;
  TzrTransactionCounter counter;
  counter.Open(dir, false, readOnly);
  EXPECT_GT(counter.Next(), largestHeader);
}

TEST(PackedDateTime, FieldsInPlace) {
  // 2026-12-12 17:40:30 local time.
  struct tm tm {};
  tm.tm_year = 126;
  tm.tm_mon = 11;
  tm.tm_mday = 12;
  tm.tm_hour = 17;
  tm.tm_min = 40;
  tm.tm_sec = 30;
  tm.tm_isdst = -1;
  uint32_t packed = zrPackedDateTime(mktime(&tm));
  EXPECT_EQ(packed >> 25, 46u);
  EXPECT_EQ((packed >> 21) & 0xF, 12u);
  EXPECT_EQ((packed >> 16) & 0x1F, 12u);
  EXPECT_EQ((packed >> 11) & 0x1F, 17u);
  EXPECT_EQ((packed >> 5) & 0x3F, 40u);
  EXPECT_EQ(packed & 0x1F, 15u);
}

}  // namespace

// The open-folder marker: seen from this process and from another while the
// folder is open for writing, gone once it closes or its holder is killed,
// and testing it never makes the holder's next opening read-only.
class CounterMarkerTest : public CounterTest {};

TEST_F(CounterMarkerTest, SeenWhileOpenFromAnyProcessAndGoneAfterClosingOrAKill) {
  EXPECT_FALSE(TzrTransactionCounter::IsHeldOpen(dir));  // no counter file yet
  EXPECT_FALSE(TzrTransactionCounter::IsHeldOpen(dir + "/missing"));
  bool readOnly = false;
  {
    TzrTransactionCounter counter;
    counter.Open(dir, false, readOnly);
    ASSERT_FALSE(readOnly);
    EXPECT_TRUE(TzrTransactionCounter::IsHeldOpen(dir));
    // A second opening (of this process) can only read; the first still holds it.
    bool secondReadOnly = false;
    TzrTransactionCounter second;
    second.Open(dir, false, secondReadOnly);
    EXPECT_TRUE(secondReadOnly);
    EXPECT_TRUE(second.HeldElsewhere());
    EXPECT_FALSE(counter.HeldElsewhere());
    second.Close();
    EXPECT_TRUE(TzrTransactionCounter::IsHeldOpen(dir));
  }
  EXPECT_FALSE(TzrTransactionCounter::IsHeldOpen(dir));
  {
    TzrTransactionCounter read;
    readOnly = true;
    read.Open(dir, false, readOnly);  // a read-only folder marks nothing
    EXPECT_FALSE(TzrTransactionCounter::IsHeldOpen(dir));
  }

  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    bool childReadOnly = false;
    TzrTransactionCounter counter;
    counter.Open(dir, false, childReadOnly);
    char done = childReadOnly ? 0 : 1;
    (void)!write(ready[1], &done, 1);
    for (;;) pause();
  }
  close(ready[1]);
  char done = 0;
  ASSERT_EQ(read(ready[0], &done, 1), 1);
  close(ready[0]);
  EXPECT_EQ(done, 1);
  EXPECT_TRUE(TzrTransactionCounter::IsHeldOpen(dir));
  {
    bool heldReadOnly = false;
    TzrTransactionCounter held;
    held.Open(dir, false, heldReadOnly);
    EXPECT_TRUE(heldReadOnly);
    EXPECT_TRUE(held.HeldElsewhere());  // told apart from a folder that can only be read
  }
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_FALSE(TzrTransactionCounter::IsHeldOpen(dir));
  readOnly = false;
  TzrTransactionCounter counter;
  counter.Open(dir, false, readOnly);
  EXPECT_FALSE(readOnly);  // the tests above took nothing
  EXPECT_FALSE(counter.HeldElsewhere());
}
