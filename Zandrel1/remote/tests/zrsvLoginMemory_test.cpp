// The server's memory of where accounts logged in from: names matched
// without regard to case, kept across restarts in a private state file
// saved safely, bounded per account and in accounts, forgotten after its
// time; a damaged or hostile file is read within its bounds, its bad lines
// told by number and left out.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "SafeFile.h"
#include "support/zrRemoteTestKit.h"
#include "zrsvLoginMemory.h"

using namespace zrtest;

namespace {

constexpr int64_t kDay = 24 * 3600;

std::string ReadText(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct WallClock {
  std::shared_ptr<std::atomic<int64_t>> now = std::make_shared<std::atomic<int64_t>>(1700000000);
  std::function<int64_t()> Fn() const {
    auto n = now;
    return [n] { return n->load(); };
  }
};

TEST(LoginMemory, RemembersAddressesOfAccountsAcrossRestartsInAPrivateFile) {
  TempDir dir;
  const std::string path = TzrLoginMemory::PathBeside((dir.path / "accounts").string());
  EXPECT_EQ(path, (dir.path / "accounts.logins").string());
  WallClock clock;
  TzrLoginMemory memory(clock.Fn());
  std::vector<std::string> warnings;
  ASSERT_TRUE(memory.Load(path, warnings).ok()) << "a missing file remembers nothing";
  EXPECT_TRUE(warnings.empty());
  memory.Remember("127.0.0.1", "VALUER");
  memory.Remember("10.1.2.3", "\xC9mile");  // Windows-1252 É, as the program sends it

  EXPECT_EQ(ReadText(path),
            "zandrel-server login memory 1\n"
            "127.0.0.1 1700000000 valuer\n"
            "10.1.2.3 1700000000 \xE9mile\n");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  TzrLoginMemory restarted(clock.Fn());
  ASSERT_TRUE(restarted.Load(path, warnings).ok());
  EXPECT_TRUE(warnings.empty());
  const struct {
    const char* address;
    const char* account;
    bool known;
  } cases[] = {{"127.0.0.1", "valuer", true}, {"127.0.0.1", "Valuer", true},
               {"10.1.2.3", "\xC9MILE", true}, {"127.0.0.2", "valuer", false},
               {"127.0.0.1", "emile", false},  {"10.1.2.3", "valuer", false}};
  for (const auto& c : cases)
    EXPECT_EQ(restarted.Knows(c.address, c.account), c.known) << c.address << " " << c.account;
  EXPECT_TRUE(restarted.KnowsAddress("10.1.2.3"));
  EXPECT_FALSE(restarted.KnowsAddress("10.1.2.4"));
}

// Eight addresses per account, the most recent; an address is forgotten 90
// days after its last login; a login from a known address rewrites the file
// only once a day has passed since the time it holds.
TEST(LoginMemory, BoundedPerAccountAndForgottenInTime) {
  TempDir dir;
  const std::string path = (dir.path / "accounts.logins").string();
  WallClock clock;
  TzrLoginMemory memory(clock.Fn());
  std::vector<std::string> warnings;
  ASSERT_TRUE(memory.Load(path, warnings).ok());
  for (int k = 1; k <= 9; ++k) {
    memory.Remember("10.0.0." + std::to_string(k), "alice");
    *clock.now += 60;
  }
  EXPECT_EQ(memory.Addresses(), TzrLoginMemory::kAddressesPerAccount);
  EXPECT_FALSE(memory.Knows("10.0.0.1", "alice")) << "the oldest of nine went";
  EXPECT_TRUE(memory.Knows("10.0.0.2", "alice"));

  const std::string before = ReadText(path);
  *clock.now += kDay - 61;  // 10.0.0.9 was remembered a second less than a day ago
  memory.Remember("10.0.0.9", "alice");
  EXPECT_EQ(ReadText(path), before);
  *clock.now += 1;
  memory.Remember("10.0.0.9", "alice");
  EXPECT_NE(ReadText(path), before);

  // 10.0.0.2 logged in last at 1700000060: known until 90 days after it.
  clock.now->store(1700000060 + TzrLoginMemory::kForgetAfterSeconds - 1);
  EXPECT_TRUE(memory.Knows("10.0.0.2", "alice"));
  *clock.now += 1;
  EXPECT_FALSE(memory.Knows("10.0.0.2", "alice"));
  EXPECT_TRUE(memory.Knows("10.0.0.9", "alice")) << "refreshed a day later";
}

// At most so many accounts: those that logged in least recently go first.
// (Not saved to a file: the bound is the point.)
TEST(LoginMemory, BoundedInAccounts) {
  WallClock clock;
  TzrLoginMemory memory(clock.Fn());
  for (size_t k = 0; k <= TzrLoginMemory::kMaxAccounts; ++k) {
    memory.Remember("10.0.0.1", "user" + std::to_string(k));
    *clock.now += 1;
  }
  EXPECT_EQ(memory.Accounts(), TzrLoginMemory::kMaxAccounts);
  EXPECT_FALSE(memory.Knows("10.0.0.1", "user0"));
  EXPECT_TRUE(memory.Knows("10.0.0.1", "user1"));
}

// Each bad line is left out and told by number; the good ones are kept. A
// file that does not begin with the header is left out whole, one that is
// not a file is refused, and one larger than the bound is read only up to
// it, whatever it holds.
TEST(LoginMemory, HostileFileIsReadWithinItsBounds) {
  TempDir dir;
  const std::string path = (dir.path / "accounts.logins").string();
  WallClock clock;
  std::vector<std::string> warnings;
  std::ofstream(path, std::ios::binary)
      << "zandrel-server login memory 1\n"
         "127.0.0.1 1699990000 alice\n"         // 2: good
         "300.1.1.1 1699990000 bob\n"           // 3: not an address
         "127.0.0.01 1699990000 bob\n"          // 4: not as the server writes one
         "127.0.0.2 16999x0000 bob\n"           // 5: not a time
         "127.0.0.2 -5 bob\n"                   // 6: not a time
         "127.0.0.2 1699990000 b\x01ob\n"       // 7: a control character
         "127.0.0.2 1699990000 a:b\n"           // 8: a colon
         "127.0.0.2 1699990000\n"               // 9: no name
         "127.0.0.2 1699990000 " + std::string(600, 'x') + "\n"  // 10: too long
         "\n"                                   // 11: empty, skipped
         "127.0.0.3 1999999999 carol smith\r\n";  // 12: good, ahead of the clock
  TzrLoginMemory memory(clock.Fn());
  ASSERT_TRUE(memory.Load(path, warnings).ok());
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("damaged at lines 3, 4, 5, 6, 7, 8, 9 and 10; they are left out"),
            std::string::npos)
      << warnings[0];
  EXPECT_NE(warnings[0].find(path), std::string::npos);
  EXPECT_TRUE(memory.Knows("127.0.0.1", "alice"));
  EXPECT_TRUE(memory.Knows("127.0.0.3", "Carol Smith"));
  EXPECT_FALSE(memory.KnowsAddress("127.0.0.2"));
  EXPECT_EQ(memory.Addresses(), 2u);
  // The time ahead of the clock counts as now: forgotten 90 days from now.
  *clock.now += TzrLoginMemory::kForgetAfterSeconds;
  EXPECT_FALSE(memory.Knows("127.0.0.3", "carol smith"));

  warnings.clear();
  std::ofstream(path, std::ios::binary) << "127.0.0.1 1699990000 alice\n";
  TzrLoginMemory headless(clock.Fn());
  ASSERT_TRUE(headless.Load(path, warnings).ok());
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("first line"), std::string::npos) << warnings[0];
  EXPECT_EQ(headless.Addresses(), 0u);

  TzrLoginMemory folder(clock.Fn());
  const TzrStatus s = folder.Load(dir.path.string(), warnings);
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.Text().find(dir.path.string()), std::string::npos) << s.Text();

  // Larger than the bound: good lines of many accounts, then bytes without
  // a line end; what is read stays within the memory's bounds.
  {
    std::ofstream out(path, std::ios::binary);
    out << "zandrel-server login memory 1\n";
    for (size_t k = 0; out.tellp() < std::streamoff(TzrLoginMemory::kMaxFileBytes); ++k)
      out << "10." << (k >> 16 & 0xFF) << "." << (k >> 8 & 0xFF) << "." << (k & 0xFF) << " 1699990000 u"
          << (k % 5000) << "\n";
    out << std::string(1 << 20, '\0');
  }
  warnings.clear();
  TzrLoginMemory large(WallClock().Fn());
  ASSERT_TRUE(large.Load(path, warnings).ok());
  ASSERT_FALSE(warnings.empty());
  EXPECT_NE(warnings[0].find("longer than"), std::string::npos) << warnings[0];
  EXPECT_LE(large.Accounts(), TzrLoginMemory::kMaxAccounts);
  EXPECT_LE(large.Addresses(), TzrLoginMemory::kMaxAccounts * TzrLoginMemory::kAddressesPerAccount);
  EXPECT_GT(large.Addresses(), 0u);
}

// A save that fails leaves the old file as it was and is told; the login
// is remembered in memory all the same.
TEST(LoginMemory, FailedSaveKeepsTheOldFile) {
  TempDir dir;
  const std::string path = (dir.path / "accounts.logins").string();
  WallClock clock;
  TzrLoginMemory memory(clock.Fn());
  std::vector<std::string> warnings, told;
  ASSERT_TRUE(memory.Load(path, warnings).ok());
  memory.eventLog = [&](const std::string& text) { told.push_back(text); };
  memory.Remember("127.0.0.1", "alice");
  const std::string before = ReadText(path);
  for (int step : {SafeFile::kCreate, SafeFile::kWrite, SafeFile::kRename}) {
    SafeFile::TEST_FailAt(step);
    memory.Remember("127.0.0." + std::to_string(10 + step), "alice");
    SafeFile::TEST_FailAt(SafeFile::kNoStep);
    EXPECT_EQ(ReadText(path), before) << step;
    EXPECT_TRUE(memory.Knows("127.0.0." + std::to_string(10 + step), "alice")) << step;
  }
  ASSERT_EQ(told.size(), 3u);
  EXPECT_NE(told[0].find("Cannot write the login memory \"" + path + "\""), std::string::npos) << told[0];
}

}  // namespace
