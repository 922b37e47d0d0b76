// What one session of the server program may hold, and that its memory goes
// back to the system when it ends: cursors and statements it never closes
// stop at their bounds; a sort, DISTINCT or grouping past its bound is
// refused while a large plain result spills past the block cache; answers
// a client does not read share a bounded room; and within a bounded wait
// after the session (or connection) ends, the server's resident memory is
// back near its idle figure.
//
// Beside each case the owner of another account logs in: she must get in,
// her time is printed and bounded only against a hang.
//
// On a loaded machine: every wait is for a condition, bounded generously;
// the memory bounds have wide margins over what the fixed server needs and
// stay well under what the faults cost.
#include <gtest/gtest.h>
#include <sys/ioctl.h>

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

// A resident figure "back near idle": what a session leaves behind after it
// ended, in kB.
constexpr long kBackNearIdleKb = 64 * 1024;

// The server program with a folder "Prop", the accounts guest/guest,
// clerk and owner, and the given [limits] lines; plain connections. The
// owner has logged in once, so her address is known to the server.
class SessionMemory : public ::testing::Test {
 protected:
  void StartServer(const std::string& limits) {
    const auto data = dir.path / "data";
    std::filesystem::create_directory(data);
    const std::string config = (dir.path / "server.ini").string();
    WriteTestConfig(config, data.string(), limits);
    SaveTestAccounts(dir.path / "accounts", {{"clerk", "clerk pass"}});
    ASSERT_TRUE(server.Start(config));
    ASSERT_GE(OwnerLoginSeconds(server.port, "owner", "owner pass"), 0);
  }
  // The owner logs in beside what the test's clients run.
  void OwnerLogsIn(const std::string& beside) {
    const double seconds = OwnerLoginSeconds(server.port, "owner", "owner pass");
    std::printf("owner's login %s: %.2f s\n", beside.c_str(), seconds);
    EXPECT_GE(seconds, 0) << "the owner's login " << beside;
    EXPECT_LT(seconds, kOwnerLoginHangBoundS) << "the owner's login hung " << beside;
  }
  long RssKb() const { return server.StatusKb("VmRSS"); }
  // Waits until the resident memory is at most idleKb + kBackNearIdleKb;
  // false, with the figure, when it never comes back.
  ::testing::AssertionResult ComesBackNear(long idleKb) {
    long now = RssKb();
    if (WaitUntil([&] { return (now = RssKb()) <= idleKb + kBackNearIdleKb; }))
      return ::testing::AssertionSuccess() << now;
    return ::testing::AssertionFailure() << "VmRSS " << now << " kB, idle " << idleKb << " kB";
  }
  TempDir dir;
  ServerProcess server;
};

using Guest = SqlGuest;

// A client that never closes what it opens: the 25th cursor and the 9th
// statement are refused with 9473 and logged; a cursor closed makes room
// again; the memory the session held stays small and goes with it. The
// owner logs in while the guest repeats its query.
TEST_F(SessionMemory, UnclosedCursorsAndStatementsStopAtTheirBounds) {
  StartServer("cursors_per_session = 24\nstatements_per_session = 8\n");
  Guest guest(server.port);
  ASSERT_NE(guest.db, nullptr);
  guest.MakeBig();
  if (HasFatalFailure()) return;
  const long idle = RssKb();

  const std::string query = "SELECT * FROM Big a, Big b WHERE a.k < 5";
  std::vector<TzrAbstractCursor*> cursors;
  std::jthread owner([&] { OwnerLogsIn("beside a session repeating a query"); });
  for (int k = 0; k < 24; ++k) {
    TzrAbstractCursor* c = nullptr;
    ASSERT_EQ(guest.Run(query, c), 0) << k;
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(guest.Rows(c), 2000) << k;  // by hand: 5 x 400
    cursors.push_back(c);
  }
  owner.join();
  TzrAbstractCursor* refused = nullptr;
  EXPECT_EQ(guest.Run(query, refused), zrecInsufficientMemory);
  EXPECT_EQ(refused, nullptr);
  EXPECT_TRUE(server.WaitForLog("a cursor refused: it holds 24 open already (cursors_per_session)"));
  TzrAbstractCursor* table = nullptr;
  EXPECT_EQ(guest.db->CursorOpen(table, "Big", 0, kzrShareShared, 0, nullptr), zrecInsufficientMemory);
  EXPECT_EQ(table, nullptr);

  FreeServerObject(cursors.back());  // closed: room for one more
  cursors.pop_back();
  TzrAbstractCursor* again = nullptr;
  ASSERT_EQ(guest.Run(query, again), 0);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(guest.Rows(again), 2000);

  std::vector<TzrAbstractStatement*> statements(8);
  for (auto& st : statements) ASSERT_EQ(guest.db->StatementAlloc(st, 0), 0);
  TzrAbstractStatement* ninth = nullptr;
  EXPECT_EQ(guest.db->StatementAlloc(ninth, 0), zrecInsufficientMemory);
  EXPECT_TRUE(server.WaitForLog("a statement refused: it holds 8 open already (statements_per_session)"));

  // By hand: 24 results of 2,000 rows of about 100 bytes held in memory
  // with their cursors, about 5 MB; the bound is many times that and a
  // fraction of what the cursors of an unbounded session took.
  const long during = RssKb();
  std::printf("server VmRSS %ld kB idle, %ld kB with 24 cursors open\n", idle, during);
  guest.Close();
  if (kAddressSanitized) return;  // its allocator's figures say nothing of ours
  EXPECT_LT(during - idle, 64 * 1024);
  EXPECT_TRUE(ComesBackNear(idle));
}

// Sorts, DISTINCT and grouping of 800,000 rows pass the statement's bound
// of 64 MB and are refused with 9473, their text naming the bound; narrowed,
// they run. A plain result of those rows (about 110 MB) runs whole, past
// the 16 MB block cache into temporary storage. The server's memory stays
// far below what the rows would take, and comes back once the session ends.
TEST_F(SessionMemory, SortsPastTheirBoundAreRefusedAndLargeResultsSpill) {
  StartServer("statement_bytes = 67108864\ncache_mb = 16\n");
  Guest guest(server.port);
  ASSERT_NE(guest.db, nullptr);
  guest.MakeBig();
  if (HasFatalFailure()) return;
  const long idle = RssKb();

  const std::string from = " FROM Big a, Big b, Big c WHERE c.k < 5";  // by hand: 400 x 400 x 5 rows
  TzrAbstractCursor* all = nullptr;
  ASSERT_EQ(guest.Run("SELECT *" + from, all), 0);
  EXPECT_EQ(guest.Rows(all), 800000);
  const long withResult = RssKb();
  FreeServerObject(all);

  const struct {
    const char* what;
    std::string select;
  } refusals[] = {
      {"sort (ORDER BY)", "SELECT *" + from + " ORDER BY b.t DESC, a.k"},
      {"DISTINCT", "SELECT DISTINCT a.k, b.k, c.k" + from},
      {"grouping", "SELECT a.k, b.k, COUNT(*) AS n" + from + " GROUP BY a.k, b.k"},
  };
  for (const auto& r : refusals) {
    TzrAbstractCursor* c = nullptr;
    std::string said;
    EXPECT_EQ(guest.Run(r.select, c, &said), zrecInsufficientMemory) << r.what;
    EXPECT_EQ(c, nullptr) << r.what;
    EXPECT_NE(said.find(std::string("The statement's ") + r.what + " needs more than 67108864 bytes"),
              std::string::npos)
        << r.what << " said: " << said;
  }
  TzrAbstractCursor* narrowed = nullptr;
  ASSERT_EQ(guest.Run("SELECT DISTINCT a.k, b.k FROM Big a, Big b WHERE b.k < 10 ORDER BY b.k", narrowed), 0);
  EXPECT_EQ(guest.Rows(narrowed), 4000);  // by hand: 400 x 10
  FreeServerObject(narrowed);
  const long sortPeak = server.StatusKb("VmHWM");

  std::printf("server VmRSS %ld kB idle, %ld kB holding the result, peak %ld kB after the refused sorts\n",
              idle, withResult, sortPeak);
  guest.Close();
  if (kAddressSanitized) return;  // its allocator's figures say nothing of ours
  // The result's 800,000 rows of about 140 bytes would hold about 110 MB
  // in memory; past the 16 MB cache they are in temporary storage.
  EXPECT_LT(withResult - idle, 80 * 1024);
  // By hand: the refused statements hold up to twice their 64 MB while a
  // row list doubles; the unbounded sort of these rows takes over 400 MB.
  EXPECT_LT(sortPeak - idle, 320 * 1024);
  EXPECT_TRUE(ComesBackNear(idle));
}

// Eight sessions of two accounts each sort and DISTINCT a three-way join of
// Big (64 million rows) with no time-out, over and over: every statement is
// refused at the 8 MB bound with 9473, the owner of a third account logs in
// while they run, and once the sessions end the memory comes back.
TEST_F(SessionMemory, SortsOfEightSessionsWithNoTimeOutStopAtTheirBound) {
  // Silent clients are left alone however long a statement takes.
  StartServer("statement_bytes = 8388608\nheartbeat_ms = 600000\nheartbeat_max_ms = 600000\n");
  {
    Guest maker(server.port);
    ASSERT_NE(maker.db, nullptr);
    maker.MakeBig();
    if (HasFatalFailure()) return;
  }
  const long idle = RssKb();
  std::vector<std::unique_ptr<Guest>> sorters;
  for (int k = 0; k < 8; ++k) {
    sorters.push_back(k < 4 ? std::make_unique<Guest>(server.port)
                            : std::make_unique<Guest>(server.port, "clerk", "clerk pass"));
    ASSERT_NE(sorters.back()->db, nullptr) << k;
  }
  const std::string from = " FROM Big a, Big b, Big c";
  const std::string statements[] = {"SELECT *" + from + " ORDER BY b.t DESC, a.k",
                                    "SELECT DISTINCT a.k, b.k, c.k" + from};
  // Each session runs on until the owner is in and it has had a statement
  // of each kind answered.
  std::atomic<bool> ownerIn{false};
  std::atomic<int> answered{0};
  {
    std::vector<std::jthread> running;
    for (auto& sorter : sorters)
      running.emplace_back([&, guest = sorter.get()] {
        for (int k = 0; k < 2 || !ownerIn.load(); ++k) {
          TzrAbstractCursor* c = nullptr;
          std::string said;
          EXPECT_EQ(guest->Run(statements[k % 2], c, &said, 0), zrecInsufficientMemory) << said;
          EXPECT_EQ(c, nullptr);
          if (c) FreeServerObject(c);
          if (k == 0) ++answered;
        }
      });
    // Every session has had its first statement refused and runs its next.
    EXPECT_TRUE(WaitUntil([&] { return answered.load() == 8; })) << answered.load() << " of 8 answered";
    OwnerLogsIn("beside eight sessions sorting");
    ownerIn = true;
  }
  const long peak = server.StatusKb("VmHWM");
  std::printf("server VmRSS %ld kB idle, peak %ld kB beside eight sessions sorting\n", idle, peak);
  sorters.clear();
  if (kAddressSanitized) return;  // its allocator's figures say nothing of ours
  EXPECT_TRUE(ComesBackNear(idle));
}

// Two clients ask for answers of 24 MB that they do not read, with room for
// 32 MB of answers being sent: the first answer waits in the room, the
// second is refused with 9473 and logged, and the owner's login (a small
// answer) still goes. Once the first client reads, the room is free again;
// and once both have gone, so is the memory.
TEST_F(SessionMemory, AnswersAClientDoesNotReadShareABoundedRoom) {
  constexpr int32_t kAnswer = 24 << 20;  // more than the kernel's socket buffers take
  StartServer("reply_bytes = 33554432\ncache_mb = 32\n");
  {
    Guest maker(server.port);
    ASSERT_NE(maker.db, nullptr);
    maker.MakeBig();
    if (HasFatalFailure()) return;
  }
  const long idle = RssKb();
  // By hand: 400 x 400 x 2 rows of about 140 bytes, about 45 MB.
  const std::string select = "SELECT * FROM Big a, Big b, Big c WHERE c.k < 2";
  auto first = std::make_unique<RawGuest>(server.port, select);
  auto second = std::make_unique<RawGuest>(server.port, select);
  ASSERT_NE(first->cursor, 0);
  ASSERT_NE(second->cursor, 0);

  first->AskForBatch(kAnswer);  // not read
  // The server takes an answer's room before it sends a byte of it: once
  // the first answer's bytes arrive, it holds its room.
  EXPECT_TRUE(WaitUntil([&] {
    int waiting = 0;
    return ioctl(first->raw.peer->s->Fd(), FIONREAD, &waiting) == 0 && waiting > 0;
  }));
  second->AskForBatch(kAnswer);
  std::vector<uint8_t> data;
  auto refused = second->raw.peer->Next(&data);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->errorCode, zrecInsufficientMemory);
  EXPECT_TRUE(data.empty());
  EXPECT_TRUE(server.WaitForLog("to 127.0.0.1 refused: answers being sent would hold more than 33554432 bytes "
                                "(reply_bytes)"));
  const long during = RssKb();
  OwnerLogsIn("beside an unread answer holding the room");

  auto answered = first->raw.peer->Next(&data);  // read now
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->errorCode, 0);
  EXPECT_GE(data.size(), size_t(kAnswer));
  second->AskForBatch(kAnswer);
  answered = second->raw.peer->Next(&data);
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->errorCode, 0) << "the room is free again";

  std::printf("server VmRSS %ld kB idle, %ld kB with one answer of 24 MB unread\n", idle, during);
  // By hand: the 32 MB room, the 32 MB cache holding the two results, a
  // batch being built; far below 16 connections' unbounded answers.
  first.reset();
  second.reset();
  if (kAddressSanitized) return;  // its allocator's figures say nothing of ours
  EXPECT_LT(during - idle, 192 * 1024);
  EXPECT_TRUE(ComesBackNear(idle));
}

}  // namespace

namespace {

// The bounds' keys: their defaults, values read, and bad values refused
// naming the line.
TEST(SessionMemoryLimits, KeysOfTheBoundsAreReadAndCheckedLikeTheOthers) {
  TempDir dir;
  const std::string path = (dir.path / "server.ini").string();
  TzrServerConfig config;
  std::ofstream(path) << "[limits]\npacket_bytes = 1048576\n";
  ASSERT_TRUE(zrLoadServerConfig(path, config).ok());
  EXPECT_EQ(config.cursorsPerSession, 256);
  EXPECT_EQ(config.statementsPerSession, 256);
  EXPECT_EQ(config.statementBytes, 33554432u);
  EXPECT_EQ(config.cacheMb, 128u);
  EXPECT_EQ(config.replyBytes, 4194304u);  // 4 x packet_bytes

  std::ofstream(path) << "[limits]\ncursors_per_session = 3\nstatements_per_session = 4\n"
                         "statement_bytes = 2000000\ncache_mb = 5\nreply_bytes = 6000\n";
  ASSERT_TRUE(zrLoadServerConfig(path, config).ok());
  EXPECT_EQ(config.cursorsPerSession, 3);
  EXPECT_EQ(config.statementsPerSession, 4);
  EXPECT_EQ(config.statementBytes, 2000000u);
  EXPECT_EQ(config.cacheMb, 5u);
  EXPECT_EQ(config.replyBytes, 6000u);

  const struct {
    const char* line;
    const char* said;
  } bad[] = {
      {"cursors_per_session = 0", "line 3: cursors_per_session is 1 to 100000"},
      {"statements_per_session = 100001", "line 3: statements_per_session is 1 to 100000"},
      {"statement_bytes = 1000", "line 3: statement_bytes is at least 1048576"},
      {"cache_mb = 0", "line 3: cache_mb is 1 to 1048576"},
      {"reply_bytes = 10", "line 3: reply_bytes is at least 1024"},
      {"reply_bytes = -1", "line 3: reply_bytes must be a whole number"},
  };
  for (const auto& b : bad) {
    std::ofstream(path) << "[limits]\n; the bound\n" << b.line << "\n";
    const TzrStatus s = zrLoadServerConfig(path, config);
    EXPECT_EQ(s.Code(), zrecInvalidFileData) << b.line;
    EXPECT_NE(s.Text().find(b.said), std::string::npos) << s.Text();
  }
}

}  // namespace
