// What the server program keeps after a session ends, and SIGTERM beside
// long queries. A session that read or wrote a table leaves none of its
// blocks in the block cache and none of its buffers' pages with the
// process: while another client commits a counter throughout (its
// transactions' blocks taken and given back among the session's), the
// server's resident memory comes back near its idle figure once the session
// ends. SIGTERM while sessions sort a UNION of products in a derived table
// by a correlated sub-query stops their requests and the server, with the
// log's lines.
//
// On a loaded machine: every wait is for a condition (a log line, the
// memory figure, the process's end), bounded generously; no wall-clock
// figure is checked.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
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

// Back near idle after a session that went through M (by hand: 960,000 rows
// of two integers, about 27 MB of blocks, all of which fit the 32 MB cache
// that kept them before): well below what the cache kept.
constexpr long kNearIdleKb = 16 * 1024;

// The server program with Big (400 rows, k 0..399, v 1000 + k), an empty M
// and a one-row Counter, the accounts guest/guest and owner; a 32 MB cache
// and transaction_bytes of 40 MB; plain connections, clients left alone by
// the watchdog however slow the machine.
class AfterSessions : public ::testing::Test {
 protected:
  void StartServer(const std::string& limits = "") {
    const auto data = dir.path / "data";
    std::filesystem::create_directory(data);
    const std::string config = (dir.path / "server.ini").string();
    WriteTestConfig(config, data.string(),
                    std::string(kLongHeartbeat) + "cache_mb = 32\ntransaction_bytes = 41943040\n" + limits);
    SaveTestAccounts(dir.path / "accounts");
    ASSERT_TRUE(server.Start(config));
    SqlGuest maker(server.port);
    ASSERT_NE(maker.db, nullptr);
    for (const std::string& statement : BigOfTwoIntegers()) ASSERT_EQ(maker.Run(statement), 0);
    ASSERT_EQ(maker.Run("CREATE TABLE M (k INTEGER, v INTEGER)"), 0);
    ASSERT_EQ(maker.Run("CREATE TABLE Counter (n INTEGER)"), 0);
    ASSERT_EQ(maker.Run("INSERT INTO Counter VALUES (0)"), 0);
  }
  // Another client commits a one-row change of Counter, over and over, in
  // transactions of its own, until the test ends.
  void CommitBeside() {
    honest = std::jthread([this](std::stop_token stop) {
      SqlGuest client(server.port);
      if (!client.db) return;
      while (!stop.stop_requested()) {
        if (client.db->TransactionStart(false, false) != 0) return;
        if (client.Run("UPDATE Counter SET n = n + 1") != 0) return;
        if (client.db->TransactionCommit() != 0) return;
        commits.fetch_add(1);
      }
    });
    ASSERT_TRUE(WaitUntil([&] { return commits.load() >= 10; }));
  }
  long RssKb() const { return server.StatusKb("VmRSS"); }
  ::testing::AssertionResult ComesBackNear(long idleKb, const std::string& after) {
    long now = RssKb();
    if (WaitUntil([&] { return (now = RssKb()) <= idleKb + kNearIdleKb; })) {
      std::printf("server VmRSS %ld kB after %s, idle %ld kB\n", now, after.c_str(), idleKb);
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "after " << after << ": VmRSS " << now << " kB, idle " << idleKb << " kB";
  }
  // Rows of M that the statement selects.
  int64_t Rows(const std::string& select) {
    SqlGuest reader(server.port);
    TzrAbstractCursor* c = nullptr;
    EXPECT_EQ(reader.Run(select, c), 0) << select;
    const int64_t n = c ? reader.Rows(c) : -1;
    if (c) FreeServerObject(c);
    return n;
  }

  TempDir dir;
  ServerProcess server;
  std::atomic<int> commits{0};
  std::jthread honest;  // declared last: stops first, while the server runs
};

// By hand: 400 x 400 x 6 rows.
const char* const kFill = "INSERT INTO M SELECT a.k, b.v FROM Big a, Big b, Big c WHERE c.k < 6";
constexpr int64_t kFilled = 960000;

// Each session below ends, and the memory comes back near idle while the
// counter's commits go on: a transaction refused at transaction_bytes (by
// hand: 400 x 400 x 14 rows, about 64 MB of blocks) rolled back and one
// committed; a read of every row; an UPDATE and a DELETE of every row.
TEST_F(AfterSessions, WritesAndReadsOfEndedSessionsGiveTheirMemoryBack) {
  // Its figures are the allocator's, and under the address sanitizer its
  // statements over 960,000 rows run past their time-out.
  if (kAddressSanitized) GTEST_SKIP() << "memory figures only; the sanitizer's allocator keeps its own";
  StartServer();
  if (HasFatalFailure()) return;
  CommitBeside();
  if (HasFatalFailure()) return;
  const long idle = RssKb();

  const struct {
    const char* what;
    std::function<void(SqlGuest&)> run;
  } sessions[] = {
      {"a transaction refused at its bound, then one committed",
       [](SqlGuest& g) {
         ASSERT_EQ(g.db->TransactionStart(false, false), 0);
         std::string said;
         TzrAbstractCursor* none = nullptr;
         EXPECT_EQ(g.Run("INSERT INTO M SELECT a.k, b.v FROM Big a, Big b, Big c WHERE c.k < 14", none, &said),
                   zrecInsufficientMemory)
             << said;
         EXPECT_EQ(g.db->TransactionRollback(), 0);
         ASSERT_EQ(g.db->TransactionStart(false, false), 0);
         EXPECT_EQ(g.Run(kFill), 0);
         EXPECT_EQ(g.db->TransactionCommit(), 0);
       }},
      {"a read of every row",
       [](SqlGuest& g) {
         TzrAbstractCursor* c = nullptr;
         ASSERT_EQ(g.Run("SELECT k FROM M WHERE v = 1007", c), 0);
         EXPECT_EQ(g.Rows(c), 2400);  // by hand: 400 x 6
         FreeServerObject(c);
       }},
      {"an UPDATE of every row", [](SqlGuest& g) { EXPECT_EQ(g.Run("UPDATE M SET v = v + 1"), 0); }},
      {"a DELETE of every row", [](SqlGuest& g) { EXPECT_EQ(g.Run("DELETE FROM M"), 0); }},
  };
  for (const auto& s : sessions) {
    {
      SqlGuest guest(server.port);
      ASSERT_NE(guest.db, nullptr) << s.what;
      s.run(guest);
    }
    EXPECT_TRUE(ComesBackNear(idle, s.what));
  }
  EXPECT_EQ(Rows("SELECT k FROM M"), 0);
  const int before = commits.load();
  EXPECT_TRUE(WaitUntil([&] { return commits.load() > before; })) << "the counter's commits go on";
}

// The statements stored what they said, read back by a later session: the
// UPDATE's rows were read from the table files again, not from a cache
// that kept them.
TEST_F(AfterSessions, BlocksGivenBackAreReadAgainWhole) {
  StartServer();
  if (HasFatalFailure()) return;
  {
    SqlGuest guest(server.port);
    ASSERT_NE(guest.db, nullptr);
    ASSERT_EQ(guest.Run(kFill), 0);
  }
  EXPECT_EQ(Rows("SELECT k FROM M"), kFilled);
  {
    SqlGuest guest(server.port);
    ASSERT_NE(guest.db, nullptr);
    ASSERT_EQ(guest.Run("UPDATE M SET v = v + 1 WHERE k < 200"), 0);
  }
  // By hand: k < 200 and v = 1007 + 1 for 200 x 6 rows; k >= 200 kept 1007.
  EXPECT_EQ(Rows("SELECT k FROM M WHERE v = 1008 AND k < 200"), 1200);
  EXPECT_EQ(Rows("SELECT k FROM M WHERE v = 1007 AND k >= 200"), 1200);
}

// SIGTERM while two sessions sort a UNION of two 160,000-row products in a
// derived table by a correlated sub-query (their sorts, merges and
// sub-queries under way): both requests stop, every session ends, the
// server exits 0 and the log says so.
TEST_F(AfterSessions, SigtermStopsSessionsSortingUnions) {
  StartServer("statement_bytes = 1073741824\n");  // the sorts are not refused
  if (HasFatalFailure()) return;
  const std::string products = "SELECT a.k AS x, b.k AS y FROM Big a, Big b UNION SELECT b.k, a.k FROM Big a, Big b";
  const std::string sorted =
      "SELECT x, y, (SELECT COUNT(*) FROM Big c WHERE c.k < u.x) AS n FROM (" + products + ") u ORDER BY n, x, y";
  std::vector<std::unique_ptr<SqlGuest>> guests;
  for (int k = 0; k < 2; ++k) {
    guests.push_back(std::make_unique<SqlGuest>(server.port));
    ASSERT_NE(guests.back()->db, nullptr) << k;
  }
  std::vector<std::jthread> running;
  const long cpu = CpuMsOf(server.pid);
  for (auto& g : guests) running.emplace_back([guest = g.get(), &sorted] { (void)guest->Run(sorted); });
  // They run (the server works on them) before the signal.
  ASSERT_TRUE(WaitUntil([&] { return CpuMsOf(server.pid) - cpu >= 1500; }));
  kill(server.pid, SIGTERM);
  int status = 0;
  bool reaped = false;  // waitpid answers the pid once only
  const auto start = std::chrono::steady_clock::now();
  const bool ended = WaitUntil([&] {
    return (reaped = reaped || waitpid(server.pid, &status, WNOHANG) == server.pid) ||
           std::chrono::steady_clock::now() - start > std::chrono::seconds(20);  // a hang, not a figure
  }) && reaped;
  std::printf("the server stopped %.2f s after SIGTERM\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  EXPECT_TRUE(ended) << "the server did not stop";
  if (!ended) (void)server.Stop(SIGKILL);
  server.pid = -1;
  EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(server.WaitForLog("stopping (SIGTERM): 2 sessions open, 2 requests running"));
  EXPECT_TRUE(server.WaitForLog("(15461): its session ended"));
  EXPECT_TRUE(server.WaitForLog("(15461): its session ended"));
  EXPECT_TRUE(server.WaitForLog("stopped (SIGTERM): 2 sessions ended (their transactions rolled back), 2 running "
                                "requests stopped, databases closed; 0 sessions left open"));
  for (auto& g : guests) g->transport->Deactivate();
  running.clear();
}

}  // namespace
