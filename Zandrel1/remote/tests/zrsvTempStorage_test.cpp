// The server program at the temporary storage's bound: results past the
// block cache spill to the temporary storage, a statement whose results
// would pass both is refused at once with 15497 naming the bound (its rows
// given back, so the others go on), the server's resident memory stays
// near the block cache meanwhile, and the temporary storage's disk goes
// back once nothing is spilled. Beside each case the owner of another
// account logs in.
//
// Every wait is for a condition, bounded generously; the memory bounds
// have wide margins over what the server needs and stay well under what
// the rows would take in memory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "support/zrRemoteTestKit.h"
#include "support/zrServerProgramKit.h"
#include "zrreProtocol.h"
#include "zrreRemoteServerEngine.h"
#include "zrsvServerAccounts.h"
#include "zrsvServerConfig.h"

using namespace zrtest;

namespace {

// By hand: 400 x 400 x 2 rows of about 140 bytes, about 45 MB; more than
// the 16 MB cache, less than the cache and 64 MB of temporary storage.
const char* const kSpillingSelect = "SELECT * FROM Big a, Big b, Big c WHERE c.k < 2";
constexpr int64_t kSpillingRows = 320000;

// guest logged in through the remote engine, with "Prop" open.
struct SpillingGuest : SqlGuest {
  // heartbeatMs: announced and sent (0: the server's heartbeat_ms).
  explicit SpillingGuest(uint16_t port, uint32_t heartbeatMs = 0) : SqlGuest(port, "guest", "guest", heartbeatMs) {}
};

// The server program with a 16 MB block cache and tempMb MB of temporary
// storage, a folder "Prop" holding Big, the accounts guest/guest and
// owner; plain connections.
class TempStorageBound : public ::testing::Test {
 protected:
  void StartServer(int tempMb, const std::string& limits = "") {
    boundText = "the temporary storage's bound of " + std::to_string(tempMb) + " MB";
    const auto data = dir.path / "data";
    std::filesystem::create_directory(data);
    const std::string config = (dir.path / "server.ini").string();
    WriteTestConfig(config, data.string(), "cache_mb = 16\ntemp_mb = " + std::to_string(tempMb) + "\n" + limits);
    SaveTestAccounts(dir.path / "accounts");
    ASSERT_TRUE(server.Start(config));
    ASSERT_GE(OwnerLoginSeconds(server.port, "owner", "owner pass"), 0);
    SpillingGuest maker(server.port);
    ASSERT_NE(maker.db, nullptr);
    maker.MakeBig();
  }
  void OwnerLogsIn(const std::string& beside) {
    const double seconds = OwnerLoginSeconds(server.port, "owner", "owner pass");
    std::printf("owner's login %s: %.2f s\n", beside.c_str(), seconds);
    EXPECT_GE(seconds, 0) << "the owner's login " << beside;
    EXPECT_LT(seconds, kOwnerLoginHangBoundS) << "the owner's login hung " << beside;
  }
  long RssKb() const { return server.StatusKb("VmRSS"); }
  // Disk the server's temporary storage file takes, in kB (it has no name:
  // found among the server's open files as one deleted).
  long TempDiskKb() const {
    long kb = 0;
    const std::string fds = "/proc/" + std::to_string(server.pid) + "/fd";
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(fds, ec)) {
      const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
      if (ec || target.find("(deleted)") == std::string::npos) continue;
      struct stat st {};
      if (stat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) kb += long(st.st_blocks) / 2;
    }
    return kb;
  }
  ::testing::AssertionResult TempDiskGoesBack() {
    long now = TempDiskKb();
    if (WaitUntil([&] { return (now = TempDiskKb()) <= 1024; })) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the temporary storage still takes " << now << " kB of disk";
  }
  ::testing::AssertionResult ComesBackNear(long idleKb) {
    long now = RssKb();
    if (WaitUntil([&] { return (now = RssKb()) <= idleKb + 64 * 1024; })) {
      std::printf("server VmRSS %ld kB after, idle %ld kB\n", now, idleKb);
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "VmRSS " << now << " kB, idle " << idleKb << " kB";
  }
  // A refusal at the bound: 15497, its text naming the bound.
  void ExpectRefusedAtTheBound(int32_t code, const std::string& said) const {
    EXPECT_EQ(code, zrecTempStorageFull) << said;
    EXPECT_NE(said.find(boundText), std::string::npos) << said;
  }
  std::string boundText;
  TempDir dir;
  ServerProcess server;
};

// One result fills most of the temporary storage and is kept: the same
// statement of a second session, which would need more than is left, is
// refused at once naming the bound, while the server holds little more
// than its cache; with the first result closed it runs, and once both
// sessions end the temporary storage's disk and the memory go back.
TEST_F(TempStorageBound, AStatementNeedingMoreThanIsLeftIsRefusedAtOnce) {
  StartServer(64);  // by hand: one result of 45 MB fits in 16 + 64 MB, two do not
  if (HasFatalFailure()) return;
  const long idle = RssKb();
  SpillingGuest first(server.port), second(server.port);
  ASSERT_NE(first.db, nullptr);
  ASSERT_NE(second.db, nullptr);
  TzrAbstractCursor* kept = nullptr;
  ASSERT_EQ(first.Run(kSpillingSelect, kept), 0);
  EXPECT_EQ(first.Rows(kept), kSpillingRows);
  const long spilledKb = TempDiskKb();
  EXPECT_GT(spilledKb, 16 * 1024) << "the result past the cache is in the temporary storage";

  std::jthread owner([&] { OwnerLogsIn("beside a statement refused at the temporary storage's bound"); });
  const long cpu = CpuMsOf(server.pid);
  TzrAbstractCursor* refused = nullptr;
  std::string said;
  ExpectRefusedAtTheBound(second.Run(kSpillingSelect, refused, &said), said);
  EXPECT_EQ(refused, nullptr);
  const long refusalCpu = CpuMsOf(server.pid) - cpu;
  owner.join();
  const long peak = server.StatusKb("VmHWM");

  FreeServerObject(kept);
  // A close is posted: the first's next request comes after it.
  std::string path;
  EXPECT_EQ(first.db->GetPath(path), 0);
  TzrAbstractCursor* again = nullptr;
  ASSERT_EQ(second.Run(kSpillingSelect, again), 0) << "room again once the first result is closed";
  EXPECT_EQ(second.Rows(again), kSpillingRows);
  FreeServerObject(again);
  std::printf("server VmRSS %ld kB idle, peak %ld kB; temporary storage %ld kB with one result; the refusal took "
              "%ld ms of CPU\n", idle, peak, spilledKb, refusalCpu);
  first.Close();
  second.Close();
  EXPECT_TRUE(TempDiskGoesBack());
  if (kAddressSanitized) return;  // its allocator's figures say nothing of ours
  // By hand: the 16 MB cache, two results' 256 KB in memory, batches
  // being built; the second result kept in memory would add 45 MB.
  EXPECT_LT(peak - idle, 40 * 1024);
  EXPECT_TRUE(ComesBackNear(idle));
}

// Three sessions run that statement at once and keep their results: the
// three need about 135 MB, more than the cache and the temporary storage
// hold (112 MB), two fit. Each is answered in full or refused at the bound:
// at least one is refused, and a refusal gives its room to the others, so
// at least one is answered. The server stays near its cache meanwhile, and
// the disk and memory go back after.
TEST_F(TempStorageBound, ThreeSessionsPastTheBoundAreAnsweredOrRefused) {
  StartServer(96);
  if (HasFatalFailure()) return;
  const long idle = RssKb();
  std::vector<std::unique_ptr<SpillingGuest>> guests;
  for (int k = 0; k < 3; ++k) {
    guests.push_back(std::make_unique<SpillingGuest>(server.port));
    ASSERT_NE(guests.back()->db, nullptr) << k;
  }
  std::vector<TzrAbstractCursor*> cursors(3, nullptr);
  std::vector<int32_t> codes(3, -1);
  std::vector<std::string> said(3);
  const long cpu = CpuMsOf(server.pid);
  {
    std::vector<std::jthread> running;
    for (int k = 0; k < 3; ++k)
      running.emplace_back([&, k] { codes[k] = guests[k]->Run(kSpillingSelect, cursors[k], &said[k]); });
    OwnerLogsIn("beside three sessions at the temporary storage's bound");
  }
  const long spentCpu = CpuMsOf(server.pid) - cpu;
  int refusals = 0;
  for (int k = 0; k < 3; ++k) {
    if (codes[k] == 0) {
      ASSERT_NE(cursors[k], nullptr);
      EXPECT_EQ(guests[k]->Rows(cursors[k]), kSpillingRows) << k;
      FreeServerObject(cursors[k]);
    } else {
      ++refusals;
      ExpectRefusedAtTheBound(codes[k], said[k]);
    }
  }
  EXPECT_GE(refusals, 1) << "three results of 45 MB do not fit in 112 MB";
  EXPECT_LE(refusals, 2) << "one result of 45 MB fits in 112 MB: the refused ones give it their room";
  const long peak = server.StatusKb("VmHWM");
  std::printf("server VmRSS %ld kB idle, peak %ld kB; %d of 3 refused; %ld ms of CPU\n", idle, peak, refusals,
              spentCpu);
  guests.clear();
  EXPECT_TRUE(TempDiskGoesBack());
  if (kAddressSanitized) return;  // its allocator's figures say nothing of ours
  EXPECT_LT(peak - idle, 48 * 1024);
  EXPECT_TRUE(ComesBackNear(idle));
}

// Reads of four sessions, as a client that goes away leaves them: two
// sort a UNION of two 160,000-row products by a correlated sub-query and
// are refused at statement_bytes, two run a long UNION of such products
// and are stopped when their connections close (their sessions then end
// by the watchdog). Within a bounded wait after the sessions ended the
// server's resident memory is back within 64 MB of its idle figure.
TEST_F(TempStorageBound, ReadsOfEndedSessionsGiveTheirMemoryBack) {
  // Its figures are the allocator's, and under the address sanitizer the
  // sorts run too slowly to reach statement_bytes within their time-out.
  if (kAddressSanitized) GTEST_SKIP() << "memory figures only; the sanitizer's allocator keeps its own";
  StartServer(1024, "heartbeat_ms = 1000\n");
  if (HasFatalFailure()) return;
  const long idle = RssKb();
  const std::string products = "SELECT a.k AS x, b.k AS y FROM Big a, Big b UNION SELECT b.k, a.k FROM Big a, Big b";
  const std::string sorted =
      "SELECT x, y, (SELECT COUNT(*) FROM Big c WHERE c.k < u.x) AS n FROM (" + products + ") u ORDER BY n, x, y";
  // By hand: 400 x 400 x 400 x 2 rows, each counting 400: runs for hours.
  const std::string endless = "SELECT a.k, (SELECT COUNT(*) FROM Big c WHERE c.k < b.k) AS n FROM Big a, Big b, Big d "
                              "UNION SELECT b.k, a.k FROM Big a, Big b, Big d";
  // Sending their heartbeat until they go; then silent, so the watchdog
  // ends their sessions 2 s later.
  std::vector<std::unique_ptr<SpillingGuest>> guests;
  for (int k = 0; k < 4; ++k) {
    guests.push_back(std::make_unique<SpillingGuest>(server.port, 500));
    ASSERT_NE(guests.back()->db, nullptr) << k;
  }
  std::vector<std::jthread> dropped;
  const long cpu = CpuMsOf(server.pid);
  for (int k = 2; k < 4; ++k) dropped.emplace_back([&, k] { (void)guests[k]->Run(endless); });
  // They run (the server works on them) before their connections close.
  ASSERT_TRUE(WaitUntil([&] { return CpuMsOf(server.pid) - cpu >= 300; }));
  {
    // The sorts reach statement_bytes in seconds, beside the two endless
    // reads; on a busy machine that has taken over the tests' usual minute,
    // and a time-out answers 15461 instead of the refusal. Their time-out is
    // a hang guard only: 5 minutes, the server's longest (statement_ms).
    constexpr uint32_t kSortHangGuardMs = 5 * 60 * 1000;
    std::vector<std::jthread> refused;
    for (int k = 0; k < 2; ++k)
      refused.emplace_back([&, k] {
        TzrAbstractCursor* c = nullptr;
        std::string said;
        EXPECT_EQ(guests[k]->Run(sorted, c, &said, kSortHangGuardMs), zrecInsufficientMemory) << said;
        EXPECT_NE(said.find("needs more than 33554432 bytes"), std::string::npos) << said;
        if (c) FreeServerObject(c);
      });
    OwnerLogsIn("beside four sessions reading");
  }
  const long peak = server.StatusKb("VmHWM");
  for (int k = 2; k < 4; ++k) guests[k]->transport->Deactivate();  // gone without a word
  dropped.clear();
  // Stopped as their connections closed, or as their sessions ended
  // (whichever the server saw first).
  for (int k = 0; k < 2; ++k) EXPECT_TRUE(server.WaitForLog("stopped after")) << k;
  for (int k = 0; k < 2; ++k) EXPECT_TRUE(server.WaitForLog("silent for longer than twice its heartbeat")) << k;
  guests.clear();  // the refused ones close their sessions
  std::printf("server VmRSS %ld kB idle, peak %ld kB beside four sessions reading\n", idle, peak);
  if (kAddressSanitized) return;  // its allocator's figures say nothing of ours
  EXPECT_TRUE(ComesBackNear(idle));
}

}  // namespace

namespace {

// temp_mb: left out it is computed at start (-1 here), else read; a bad
// value is refused naming the line.
TEST(TempStorageLimit, TheKeyIsReadAndChecked) {
  TempDir dir;
  const std::string path = (dir.path / "server.ini").string();
  TzrServerConfig config;
  std::ofstream(path) << "[limits]\ncache_mb = 8\n";
  ASSERT_TRUE(zrLoadServerConfig(path, config).ok());
  EXPECT_EQ(config.tempMb, -1);
  std::ofstream(path) << "[limits]\ntemp_mb = 0\n";
  ASSERT_TRUE(zrLoadServerConfig(path, config).ok());
  EXPECT_EQ(config.tempMb, 0);
  std::ofstream(path) << "[limits]\ntemp_mb = 2048\n";
  ASSERT_TRUE(zrLoadServerConfig(path, config).ok());
  EXPECT_EQ(config.tempMb, 2048);
  for (const char* line : {"temp_mb = -1", "temp_mb = 10485761"}) {
    std::ofstream(path) << "[limits]\n" << line << "\n";
    const TzrStatus s = zrLoadServerConfig(path, config);
    EXPECT_EQ(s.Code(), zrecInvalidFileData) << line;
    EXPECT_NE(s.Text().find("line 2: temp_mb"), std::string::npos) << s.Text();
  }
}

}  // namespace
