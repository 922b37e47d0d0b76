// One session's large write against the server program: an INSERT ...
// SELECT of a three-way join of a 400-row table streams its rows from the
// query's result table into the target, its changed blocks spilling past
// the block cache, so the server's memory stays near the cache whatever
// the row count, and comes back once the session ends; past the bound on
// one transaction's changes (transaction_bytes) it is refused with 9473
// naming the bound, its rows rolled back (and, inside a client's
// transaction, only its own). A write whose connection closes, which runs
// past statement_ms, or whose server stops, ends while it writes, storing
// nothing, with a line in the log.
//
// Beside each case the owner of another account logs in: she must get in,
// her time is printed and bounded only against a hang.
//
// On a loaded machine: every wait is for a condition (a log line, an
// answer, the process's end), bounded generously; a statement is held at a
// row while it writes by the server's test hold (its environment's
// ZANDREL_TEST_HOLD_WRITE_AT_ROW), never by a sleep.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

#include "support/zrRemoteTestKit.h"
#include "support/zrServerProgramKit.h"
#include "zrreProtocol.h"
#include "zrreRemoteServerEngine.h"
#include "zrsvServerAccounts.h"
#include "zrsvServerConfig.h"

using namespace zrtest;

namespace {

// A resident figure "back near idle" after a session ended, in kB.
constexpr long kWrittenBackNearIdleKb = 64 * 1024;

// The rows each row of Cut's source makes: Big (k 0..399, v = 1000 + k)
// three times over, c limiting how many of its rows take part.
std::string InsertSelect(int cRows) {
  return "INSERT INTO Cut SELECT a.k, b.v FROM Big a, Big b, Big c WHERE c.k < " + std::to_string(cRows);
}

// guest (or another account) logged in through the remote engine, with
// "Prop" open; a statement may run on a thread of its own.
struct WriteClient {
  std::unique_ptr<TzrWinsockTransport> transport;
  TzrRemoteServerEngine engine;
  TzrAbstractSession* session = nullptr;
  TzrAbstractDatabase* db = nullptr;
  std::thread worker;
  std::atomic<bool> finished{false};
  std::atomic<int32_t> code{-1};  // of the statement on the worker

  explicit WriteClient(uint16_t port, const std::string& user = "guest", const std::string& password = "guest") {
    transport = MakeClient(port, true, "");
    transport->SetTimeout(kTestRequestTimeoutMs);
    // A statement of time-out 0 waits this long for its answer, not the
    // transport's few seconds: the client never gives up first.
    transport->SetReplyMargin(2 * kTestRequestTimeoutMs);
    EXPECT_TRUE(transport->Activate().ok());
    engine.SetTransport(transport.get());
    engine.Activate();
    EXPECT_EQ(engine.SessionOpen(session, user, password, kTestRequestTimeoutMs), 0);
    if (session) EXPECT_EQ(session->DatabaseOpen(db, "Name", "Prop", 2, kzrShareShared, 0), 0);
  }
  ~WriteClient() { Close(); }
  // Closes the client's connections at once, as a client that goes away
  // does (a statement still waiting for its answer fails).
  void Drop() {
    if (transport) transport->Deactivate();
    if (worker.joinable()) worker.join();
  }
  void Close() {
    if (worker.joinable()) worker.join();
    if (!transport) return;
    if (engine.IsStarted()) engine.Deactivate();
    transport->Deactivate();
    transport.reset();
  }
  // Runs sql (time-out 0: no bound of its own); `said` gets what the
  // statement's messages say.
  int32_t Run(const std::string& sql, std::string* said = nullptr, int64_t* rows = nullptr) {
    std::vector<uint8_t> prep, parmsg, result;
    int32_t stage = 0;
    TzrAbstractCursor* cursor = nullptr;
    int32_t c = db->ExecDirect(0, sql, prep, nullptr, parmsg, cursor, 0, result, stage);
    if (said) *said = std::string(prep.begin(), prep.end()) + std::string(result.begin(), result.end());
    if (c == 0 && rows) c = cursor ? cursor->GetRecordCount(*rows) : -2;
    if (cursor) FreeServerObject(cursor);
    return c;
  }
  int64_t Rows(const std::string& select) {
    int64_t n = -1;
    EXPECT_EQ(Run(select, nullptr, &n), 0) << select;
    return n;
  }
  void Start(const std::string& sql) {
    worker = std::thread([this, sql] {
      code.store(Run(sql));
      finished.store(true);
    });
  }
};

// The server program with a folder "Prop" holding Big (400 rows) and an
// empty Cut, the accounts guest/guest and owner, and the given [limits]
// lines; plain connections. The owner has logged in once, so her address
// is known to the server.
class Writes : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir.path / "data");
    config = (dir.path / "server.ini").string();
    SaveTestAccounts(dir.path / "accounts");
  }
  void TearDown() override {
    unsetenv("ZANDREL_TEST_HOLD_WRITE_AT_ROW");
    unsetenv("ZANDREL_TEST_HOLD_COMMIT_AT");
    unsetenv("ZANDREL_TEST_HOLD_COMMIT_RELEASE");
  }
  // Writes the configuration; clients that announce no heartbeat are held
  // to one of 10 minutes, so the watchdog leaves them alone however slow
  // the machine.
  void Configure(const std::string& limits) {
    WriteTestConfig(config, (dir.path / "data").string(), kLongHeartbeat + limits);
  }
  // Starts the server (with a statement held at `holdAtRow` rows when not
  // 0) and makes the tables once.
  void Start(ServerProcess& server, int holdAtRow = 0) {
    if (holdAtRow) setenv("ZANDREL_TEST_HOLD_WRITE_AT_ROW", std::to_string(holdAtRow).c_str(), 1);
    ASSERT_TRUE(server.Start(config));
    unsetenv("ZANDREL_TEST_HOLD_WRITE_AT_ROW");
    ASSERT_GE(OwnerLoginSeconds(server.port, "owner", "owner pass"), 0);
    if (made) return;
    WriteClient maker(server.port);
    ASSERT_NE(maker.db, nullptr);
    for (const std::string& statement : BigOfTwoIntegers()) ASSERT_EQ(maker.Run(statement), 0);
    ASSERT_EQ(maker.Run("CREATE TABLE Cut (k INTEGER, v INTEGER)"), 0);
    made = true;
  }
  // Starts the server with its first commit that reaches `at` ("journal:N":
  // N blocks journaled; "tables:N": N table blocks written) held there
  // until the release file exists (see ReleaseCommit).
  void StartWithCommitHeld(ServerProcess& server, const std::string& at) {
    std::filesystem::remove(ReleaseFile());
    setenv("ZANDREL_TEST_HOLD_COMMIT_AT", at.c_str(), 1);
    setenv("ZANDREL_TEST_HOLD_COMMIT_RELEASE", ReleaseFile().c_str(), 1);
    Start(server);
    unsetenv("ZANDREL_TEST_HOLD_COMMIT_AT");
    unsetenv("ZANDREL_TEST_HOLD_COMMIT_RELEASE");
  }
  std::string ReleaseFile() const { return (dir.path / "release").string(); }
  void ReleaseCommit() { std::ofstream(ReleaseFile()) << "go\n"; }
  // Cut filled by a server of its own, stopped cleanly: 160,000 rows (by
  // hand: 400 x 400; k 0 to 399 with each v of 1000 to 1399, so 400 rows of
  // each v); Other made empty.
  void FillCut() {
    Configure("");
    ServerProcess filling;
    Start(filling);
    if (HasFatalFailure()) return;
    {
      WriteClient maker(filling.port);
      ASSERT_EQ(maker.Run("INSERT INTO Cut SELECT a.k, b.v FROM Big a, Big b"), 0);
      ASSERT_EQ(maker.Run("CREATE TABLE Other (k INTEGER, v INTEGER)"), 0);
    }
    EXPECT_EQ(filling.Stop(SIGTERM), 0);
  }
  static void OwnerLogsIn(uint16_t port, const std::string& beside) {
    const double seconds = OwnerLoginSeconds(port, "owner", "owner pass");
    std::printf("owner's login %s: %.2f s\n", beside.c_str(), seconds);
    EXPECT_GE(seconds, 0) << "the owner's login " << beside;
    EXPECT_LT(seconds, kOwnerLoginHangBoundS) << "the owner's login hung " << beside;
  }
  // Waits until the resident memory is at most idleKb + kWrittenBackNearIdleKb;
  // false, with the figure, when it never comes back.
  static ::testing::AssertionResult ComesBackNear(const ServerProcess& server, long idleKb) {
    long now = server.StatusKb("VmRSS");
    if (WaitUntil([&] { return (now = server.StatusKb("VmRSS")) <= idleKb + kWrittenBackNearIdleKb; }))
      return ::testing::AssertionSuccess() << now;
    return ::testing::AssertionFailure() << "VmRSS " << now << " kB, idle " << idleKb << " kB";
  }

  TempDir dir;
  std::string config;
  bool made = false;
};

// 3,200,000 rows (by hand: 400 x 400 x 20) go into Cut in one statement
// with a block cache of 16 MB: all of them are stored, the server's memory
// stays far below what the rows would take held in memory, and comes back
// near idle once the session ends (the blocks the commit wrote leave the
// cache).
TEST_F(Writes, LargeInsertSelectSpillsPastTheCacheAndGivesItsMemoryBack) {
  Configure("cache_mb = 16\n");
  ServerProcess server;
  Start(server);
  if (HasFatalFailure()) return;
  const long idle = server.StatusKb("VmRSS");
  {
    WriteClient guest(server.port);
    ASSERT_NE(guest.db, nullptr);
    guest.Start(InsertSelect(20));
    OwnerLogsIn(server.port, "beside an INSERT ... SELECT of 3,200,000 rows");
    guest.worker.join();
    EXPECT_EQ(guest.code.load(), 0);
    const long peak = server.StatusKb("VmHWM");
    guest.Close();
    std::printf("server VmRSS %ld kB idle, peak %ld kB with an INSERT ... SELECT of 3,200,000 rows\n", idle, peak);
    if (!kAddressSanitized) {  // its allocator's figures say nothing of ours
      // By hand: the 16 MB cache; Cut's changed blocks (two integers a row,
      // about 30 bytes with the row's room: about 90 MB), spilled while
      // written and brought back to be written to the file at the commit;
      // the result table's blocks in temporary storage. The rows held in
      // memory, as the statement once held them, took over 700 MB.
      EXPECT_LT(peak - idle, 256 * 1024);
      EXPECT_TRUE(ComesBackNear(server, idle)) << "after the session ended";
    }
  }
  WriteClient reader(server.port);
  // By hand: each value of a, each of b: 400 x 20 rows.
  EXPECT_EQ(reader.Rows("SELECT k FROM Cut WHERE k = 7"), 8000);
  EXPECT_EQ(reader.Rows("SELECT k FROM Cut WHERE v = 1399"), 8000);
  EXPECT_EQ(reader.Rows("SELECT k FROM Cut WHERE k = 400"), 0);
}

// With transaction_bytes = 2 MB the INSERT of 320,000 rows (by hand: 400 x
// 400 x 2 rows of two integers, past 2 MB of blocks) is refused with 9473,
// its text naming the bound, and stores nothing; inside a client's
// transaction only the statement's rows go, the row written before stays
// and is committed. A statement within the bound runs.
TEST_F(Writes, InsertPastTheTransactionBoundIsRefusedAndRolledBack) {
  Configure("transaction_bytes = 2097152\ncache_mb = 16\n");
  ServerProcess server;
  Start(server);
  if (HasFatalFailure()) return;
  const long idle = server.StatusKb("VmRSS");
  {
    WriteClient guest(server.port);
    ASSERT_NE(guest.db, nullptr);
    std::string said;
    std::jthread owner([&] { OwnerLogsIn(server.port, "beside an INSERT ... SELECT refused at its bound"); });
    EXPECT_EQ(guest.Run(InsertSelect(2), &said), zrecInsufficientMemory);
    owner.join();
    EXPECT_NE(said.find("The transaction changes more than 2097152 bytes of table blocks, the most one "
                        "transaction may change (transaction_bytes)"),
              std::string::npos)
        << said;
    EXPECT_EQ(guest.Rows("SELECT k FROM Cut"), 0);

    ASSERT_EQ(guest.db->TransactionStart(false, false), 0);
    EXPECT_EQ(guest.Run("INSERT INTO Cut VALUES (1000, 1)"), 0);
    EXPECT_EQ(guest.Run(InsertSelect(2), &said), zrecInsufficientMemory);
    EXPECT_EQ(guest.db->TransactionCommit(), 0);
    EXPECT_EQ(guest.Rows("SELECT k FROM Cut"), 1);
    EXPECT_EQ(guest.Rows("SELECT k FROM Cut WHERE k = 1000"), 1);

    // By hand: 400 x 10 rows, a few blocks.
    EXPECT_EQ(guest.Run("INSERT INTO Cut SELECT a.k, b.v FROM Big a, Big b WHERE b.k < 10"), 0);
    EXPECT_EQ(guest.Rows("SELECT k FROM Cut"), 4001);
    const long peak = server.StatusKb("VmHWM");
    std::printf("server VmRSS %ld kB idle, peak %ld kB with INSERTs refused at 2 MB\n", idle, peak);
    guest.Close();
    if (kAddressSanitized) return;  // its allocator's figures say nothing of ours
    EXPECT_LT(peak - idle, 96 * 1024);
  }
  EXPECT_TRUE(ComesBackNear(server, idle));
}

// A write held at its 5,000th row is ended while it writes, by each way a
// request ends: its connection closing, statement_ms, SIGTERM. It stops at
// its next time-out check, its rows rolled back (a statement outside a
// transaction stores all or nothing), and the log names it.
TEST_F(Writes, WritesStopWhileTheyWriteAndStoreNothing) {
  // By hand: 400 x 400 rows to insert; Cut holds 400 x 20 rows to update.
  const std::string insert = "INSERT INTO Cut SELECT a.k, b.v FROM Big a, Big b";
  const std::string update = "UPDATE Cut SET v = 7";
  const struct {
    const char* how;
    const std::string& sql;
    const char* limits;
    const char* reason;
  } cases[] = {
      {"connection closed", insert, "", "its connection closed"},
      {"statement_ms", insert, "statement_ms = 10000\n", "it ran longer than the server's bound (statement_ms)"},
      {"SIGTERM", insert, "", "its session ended"},
      {"connection closed", update, "", "its connection closed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql + ", " + c.how);
    Configure(c.limits);
    if (&c.sql == &update) {  // 8,000 rows to update, k 0 to 399 and v 1000 to 1019
      ServerProcess filling;
      Start(filling);
      if (HasFatalFailure()) return;
      {
        WriteClient maker(filling.port);
        ASSERT_EQ(maker.Run("INSERT INTO Cut SELECT a.k, b.v FROM Big a, Big b WHERE b.k < 20"), 0);
        ASSERT_EQ(maker.Rows("SELECT k FROM Cut"), 8000);
      }
      EXPECT_EQ(filling.Stop(SIGTERM), 0);
    }
    ServerProcess server;
    Start(server, 5000);
    if (HasFatalFailure()) return;
    auto guest = std::make_unique<WriteClient>(server.port);
    ASSERT_NE(guest->db, nullptr);
    guest->Start(c.sql);
    ASSERT_TRUE(server.WaitForLog("test hold: a statement has changed 5000 rows"));
    OwnerLogsIn(server.port, std::string("beside a held ") + (&c.sql == &update ? "UPDATE" : "INSERT"));
    if (std::string(c.how) == "connection closed") {
      guest->Drop();
    } else if (std::string(c.how) == "SIGTERM") {
      kill(server.pid, SIGTERM);
      int status = 0;
      bool reaped = false;  // waitpid answers the pid once only
      const bool ended =
          WaitUntil([&] { return reaped = reaped || waitpid(server.pid, &status, WNOHANG) == server.pid; });
      EXPECT_TRUE(ended) << "the server did not stop";
      if (!ended) (void)server.Stop(SIGKILL);
      server.pid = -1;
      EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_TRUE(server.WaitForLog(std::string("(15461): ") + c.reason));
    if (std::string(c.how) == "statement_ms") {
      EXPECT_TRUE(WaitUntil([&] { return guest->finished.load(); }));
      EXPECT_EQ(guest->code.load(), zrecOperationTimedOut);
    }
    guest->Drop();
    EXPECT_NE(guest->code.load(), 0);
    guest.reset();
    ServerProcess again;
    ServerProcess* reading = &server;
    if (server.pid < 0) {
      ASSERT_TRUE(again.Start(config));
      reading = &again;
    }
    WriteClient reader(reading->port);
    if (&c.sql == &update) {
      EXPECT_EQ(reader.Rows("SELECT k FROM Cut"), 8000);
      EXPECT_EQ(reader.Rows("SELECT k FROM Cut WHERE v = 7"), 0) << "rows the stopped UPDATE changed";
      EXPECT_EQ(reader.Rows("SELECT k FROM Cut WHERE v < 1020"), 8000);
    } else {
      EXPECT_EQ(reader.Rows("SELECT k FROM Cut"), 0) << "rows the stopped INSERT wrote";
    }
    EXPECT_EQ(reader.Run("DELETE FROM Cut"), 0);
  }
}

// A large commit held in its middle -- while its journal is written, and
// while its table blocks are -- of an UPDATE of 160,000 rows outside a
// transaction and of a client's transaction: meanwhile the owner of
// another account logs in and another client's one-row INSERT into
// another table is committed and answered, while the large one is still
// held. Released, the large commit stores every row.
TEST_F(Writes, OthersLogInAndCommitBesideAHeldLargeCommit) {
  FillCut();
  if (HasFatalFailure()) return;
  const struct {
    const char* at;
    const char* log;
    bool clientTransaction;
  } cases[] = {
      {"journal:100", "test hold: a commit has journaled", false},
      {"tables:100", "test hold: a commit has written", false},
      {"journal:100", "test hold: a commit has journaled", true},
  };
  int updates = 0;  // each case adds 1 to every v
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.at) + (c.clientTransaction ? ", a client's COMMIT" : ", outside a transaction"));
    ServerProcess server;
    StartWithCommitHeld(server, c.at);
    if (HasFatalFailure()) return;
    WriteClient guest(server.port);
    ASSERT_NE(guest.db, nullptr);
    std::atomic<bool> bigDone{false};
    std::atomic<int32_t> bigCode{-1};
    std::thread big([&] {
      int32_t code = 0;
      if (c.clientTransaction) code = guest.db->TransactionStart(true, false);
      if (code == 0) code = guest.Run("UPDATE Cut SET v = v + 1");
      if (code == 0 && c.clientTransaction) code = guest.db->TransactionCommit();
      bigCode = code;
      bigDone = true;
    });
    const bool held = server.WaitForLog(c.log);
    EXPECT_TRUE(held) << "the commit never reached its hold";
    if (held) {
      OwnerLogsIn(server.port, "beside a held commit");
      WriteClient other(server.port, "owner", "owner pass");
      std::atomic<bool> smallDone{false};
      std::atomic<int32_t> smallCode{-1};
      std::thread small([&] {
        smallCode = other.Run("INSERT INTO Other VALUES (" + std::to_string(updates) + ", 1)");
        smallDone = true;
      });
      EXPECT_TRUE(WaitUntil([&] { return smallDone.load(); }))
          << "another client's one-row commit waited for the held commit";
      EXPECT_FALSE(bigDone.load()) << "the large commit was no longer held";
      ReleaseCommit();
      small.join();
      EXPECT_EQ(smallCode.load(), 0);
    } else {
      ReleaseCommit();
    }
    big.join();
    EXPECT_EQ(bigCode.load(), 0);
    ++updates;
    // By hand: every v went up by `updates`.
    EXPECT_EQ(guest.Rows("SELECT k FROM Cut"), 160000);
    EXPECT_EQ(guest.Rows("SELECT k FROM Cut WHERE v = " + std::to_string(1000 + updates)), 400);
    EXPECT_EQ(guest.Rows("SELECT k FROM Cut WHERE v < " + std::to_string(1000 + updates)), 0);
    EXPECT_EQ(guest.Rows("SELECT k FROM Other"), updates);
  }
}

// The server killed (SIGKILL) in the middle of the commit of a statement
// outside a transaction -- while its journal is written, or after part of
// its table blocks were -- and started again: the statement's rows are all
// as they were. Killed after its commit was answered: all of them changed.
TEST_F(Writes, StatementKilledInItsCommitStoresAllOrNothing) {
  FillCut();
  if (HasFatalFailure()) return;
  const struct {
    const char* sql;
    const char* at;
    const char* log;
  } cases[] = {
      {"UPDATE Cut SET v = v + 1", "journal:100", "test hold: a commit has journaled"},
      {"UPDATE Cut SET v = v + 1", "tables:100", "test hold: a commit has written"},
      {"DELETE FROM Cut WHERE k < 200", "tables:50", "test hold: a commit has written"},
      {"INSERT INTO Cut SELECT a.k, b.v + 1000 FROM Big a, Big b", "tables:100",
       "test hold: a commit has written"},
  };
  // Cut as the fill left it (by hand): 160,000 rows, 400 of v = 1000, none
  // above 1399; a part of any of the statements would change one of these.
  auto untouched = [&](WriteClient& reader) {
    EXPECT_EQ(reader.Rows("SELECT k FROM Cut"), 160000);
    EXPECT_EQ(reader.Rows("SELECT k FROM Cut WHERE v = 1000"), 400);
    EXPECT_EQ(reader.Rows("SELECT k FROM Cut WHERE k < 200"), 80000);
    EXPECT_EQ(reader.Rows("SELECT k FROM Cut WHERE v > 1399"), 0);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.sql) + " killed at " + c.at);
    {
      ServerProcess server;
      StartWithCommitHeld(server, c.at);
      if (HasFatalFailure()) return;
      WriteClient guest(server.port);
      ASSERT_NE(guest.db, nullptr);
      guest.Start(c.sql);
      EXPECT_TRUE(server.WaitForLog(c.log)) << "the commit never reached its hold";
      EXPECT_FALSE(guest.finished.load());
      (void)server.Stop(SIGKILL);
      guest.Drop();
    }
    ServerProcess again;
    ASSERT_TRUE(again.Start(config));
    WriteClient reader(again.port);
    untouched(reader);
  }
  // Answered, then killed: every row changed (by hand: 400 rows of each v
  // of 1001 to 1400).
  {
    ServerProcess server;
    Start(server);
    if (HasFatalFailure()) return;
    WriteClient guest(server.port);
    EXPECT_EQ(guest.Run("UPDATE Cut SET v = v + 1"), 0);
    (void)server.Stop(SIGKILL);
    guest.Drop();
  }
  ServerProcess again;
  ASSERT_TRUE(again.Start(config));
  WriteClient reader(again.port);
  EXPECT_EQ(reader.Rows("SELECT k FROM Cut"), 160000);
  EXPECT_EQ(reader.Rows("SELECT k FROM Cut WHERE v = 1000"), 0);
  EXPECT_EQ(reader.Rows("SELECT k FROM Cut WHERE v = 1400"), 400);
}

// The bound's key: its default, a value read, 0 for none, and a bad value
// refused naming the line.
TEST(WritesLimits, TransactionBytesIsReadAndChecked) {
  TempDir dir;
  const std::string path = (dir.path / "server.ini").string();
  TzrServerConfig config;
  std::ofstream(path) << "[limits]\ncache_mb = 64\n";
  ASSERT_TRUE(zrLoadServerConfig(path, config).ok());
  EXPECT_EQ(config.transactionBytes, 268435456u);
  std::ofstream(path) << "[limits]\ntransaction_bytes = 1048576\n";
  ASSERT_TRUE(zrLoadServerConfig(path, config).ok());
  EXPECT_EQ(config.transactionBytes, 1048576u);
  std::ofstream(path) << "[limits]\ntransaction_bytes = 0\n";
  ASSERT_TRUE(zrLoadServerConfig(path, config).ok());
  EXPECT_EQ(config.transactionBytes, 0u);
  std::ofstream(path) << "[limits]\n; the bound\ntransaction_bytes = 1000\n";
  const TzrStatus s = zrLoadServerConfig(path, config);
  EXPECT_EQ(s.Code(), zrecInvalidFileData);
  EXPECT_NE(s.Text().find("line 3: transaction_bytes is 0 (no bound) or at least 1048576"), std::string::npos)
      << s.Text();
}

}  // namespace
