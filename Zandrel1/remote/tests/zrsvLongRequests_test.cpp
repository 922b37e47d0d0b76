// The server program while remote clients' statements run without end (a
// four-way join of 400 rows, time-out 0): SIGTERM and SIGINT stop it within
// seconds, rolling back and logging what they ended; a statement whose
// connection closes, whose session is closed or whose client's heartbeat is
// lost stops and gives its thread back; a time-out of 0 (and a lock wait) is
// bounded by statement_ms.
//
// On a loaded machine: every wait is bounded by a condition (a log line, a
// thread count, the server's CPU time, an answer) with a generous limit,
// never a set time. The owner's login beside running statements must
// succeed; its time is printed, and bounded only against a hang.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/zrRemoteTestKit.h"
#include "support/zrServerProgramKit.h"
#include "zrreRemoteServerEngine.h"

using namespace zrtest;

namespace {

// 400^4 combinations: far longer than any bound of these tests.
constexpr const char* kEndlessJoin = "SELECT COUNT(*) FROM Big a, Big b, Big c, Big d";

// Clients that announce no heartbeat are held to one of 10 minutes: the
// watchdog does not drop them while a test runs, however slow the machine.
constexpr const char* kNoWatchdogDrop = "heartbeat_ms = 600000\nheartbeat_max_ms = 600000\n";

// The longest any wait of these tests lasts; the fixed server needs a few
// seconds at most.
constexpr int kBoundMs = 60000;

template <class Pred>
bool WaitAtMost(int boundMs, Pred pred) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Threads of a process (its entries in /proc/PID/task).
int ThreadsOf(pid_t pid) {
  DIR* d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (!d) return -1;
  int n = 0;
  while (const dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

// Sends sig and waits at most boundMs for the server to end; its exit code,
// or -1 when it did not end in time (it is then killed).
int ExitCodeAfter(ServerProcess& server, int sig, int boundMs) {
  kill(server.pid, sig);
  int status = 0;
  const bool ended = WaitAtMost(boundMs, [&] { return waitpid(server.pid, &status, WNOHANG) == server.pid; });
  if (!ended) {
    kill(server.pid, SIGKILL);
    waitpid(server.pid, &status, 0);
  }
  server.pid = -1;
  return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A remote client of the server logged in, with the database "Prop" open;
// a statement may run on a thread of its own meanwhile.
struct JoinClient {
  std::unique_ptr<TzrWinsockTransport> transport;
  TzrRemoteServerEngine engine;
  TzrAbstractSession* session = nullptr;
  TzrAbstractDatabase* db = nullptr;
  std::thread worker;
  std::atomic<bool> finished{false};
  std::atomic<int32_t> code{-1};  // of the statement on the worker

  // 0, or the code of the failing step. A request of time-out 0 waits for
  // its answer as long as the tests' bound (not the transport's few
  // seconds), so the client never gives up first.
  int32_t LogIn(uint16_t port, const char* user, const char* password, uint32_t heartbeatMs = 0) {
    transport = MakeClient(port, true, "", heartbeatMs);
    transport->SetReplyMargin(2 * kBoundMs);
    if (!transport->Activate().ok()) return -1;
    engine.SetTransport(transport.get());
    engine.Activate();
    int32_t c = engine.SessionOpen(session, user, password, kTestRequestTimeoutMs);
    if (c == 0) c = session->DatabaseOpen(db, "Name", "Prop", kzrOpenReadWrite, kzrShareShared, 0);
    return c;
  }
  int32_t Run(const std::string& sql, uint32_t timeoutMs = kTestRequestTimeoutMs,
              int64_t* rows = nullptr) {
    std::vector<uint8_t> prepared, parameters, result;
    TzrAbstractCursor* cursor = nullptr;
    int32_t stage = 0;
    int32_t c = db->ExecDirect(timeoutMs, sql, prepared, nullptr, parameters, cursor, 0, result, stage);
    if (c == 0 && rows) c = cursor ? cursor->GetRecordCount(*rows) : -2;
    if (cursor) FreeServerObject(cursor);
    return c;
  }
  void Start(const std::string& sql, uint32_t timeoutMs) {
    worker = std::thread([this, sql, timeoutMs] {
      code.store(Run(sql, timeoutMs));
      finished.store(true);
    });
  }
  // Closes the client's connections at once, as a client that goes away
  // does (a statement still waiting for its answer fails).
  void Drop() {
    if (transport) transport->Deactivate();
    if (worker.joinable()) worker.join();
  }
  // Closes the session (with nothing running), then the connections.
  void LogOut() {
    if (worker.joinable()) worker.join();
    if (engine.IsStarted()) engine.Deactivate();
    Drop();
  }
  ~JoinClient() {
    Drop();
    if (engine.IsStarted()) engine.Deactivate();
  }
};

class LongRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    config = (dir.path / "server.ini").string();
    std::filesystem::create_directory(dir.path / "data");
    Configure("");
    ASSERT_EQ(RunTool(config, "user add guest", "guest\n"), 0);
    ASSERT_EQ(RunTool(config, "user add owner", "owner pass\n"), 0);
  }
  // The configuration: plain, on 127.0.0.1, alias "Prop", with `limits`
  // lines after the tests' own.
  void Configure(const std::string& limits) {
    std::ofstream(config) << "[server]\nname = Office\naddress = 127.0.0.1\nport = 0\nsecurity = plain\n"
                          << "[aliases]\nProp = " << (dir.path / "data").string() << "\n"
                          << "[limits]\nwatchdog_ms = 50\nlogin_delay_ms = 20\n"
                          << limits;
  }
  // Starts the server with table Big of 400 rows (made by the first start)
  // and waits until the client that made it has gone; `idleThreads` is the
  // server's thread count then.
  void StartWithBig(ServerProcess& server) {
    ASSERT_TRUE(server.Start(config));
    const int atStart = ThreadsOf(server.pid);
    {
      JoinClient maker;
      ASSERT_EQ(maker.LogIn(server.port, "guest", "guest"), 0);
      bool exists = false;
      ASSERT_EQ(maker.db->TableExists("Big", exists), 0);
      if (!exists) {
        ASSERT_EQ(maker.Run("CREATE TABLE Big (K INTEGER)"), 0);
        std::string insert = "INSERT INTO Big VALUES (1)";
        for (int k = 2; k <= 400; ++k) insert += ", (" + std::to_string(k) + ")";
        ASSERT_EQ(maker.Run(insert), 0);
      }
      int64_t rows = 0;
      ASSERT_EQ(maker.Run("SELECT K FROM Big", kTestRequestTimeoutMs, &rows), 0);
      ASSERT_EQ(rows, 400);
      maker.LogOut();
    }
    // The maker's connection threads end once its connections have closed.
    ASSERT_TRUE(WaitAtMost(kBoundMs, [&] { return ThreadsOf(server.pid) == atStart; }))
        << ThreadsOf(server.pid) << " threads, " << atStart << " at start";
    idleThreads = atStart;
  }
  // Starts the endless join on each client and waits until the server has
  // worked on it for a while (its CPU time grew), so it runs.
  static void StartJoins(const ServerProcess& server, std::vector<std::unique_ptr<JoinClient>>& clients) {
    const long cpu = CpuMsOf(server.pid);
    for (auto& c : clients) c->Start(kEndlessJoin, 0);
    ASSERT_TRUE(WaitAtMost(kBoundMs, [&] { return CpuMsOf(server.pid) - cpu >= 300; }));
    for (auto& c : clients) EXPECT_FALSE(c->finished.load()) << "the join ended by itself";
  }

  TempDir dir;
  std::string config;
  int idleThreads = 0;
};

// SIGTERM and SIGINT while a session runs the join inside a transaction that
// added a row: the server ends within seconds, saying what it ended; the
// row is gone when it starts again (rolled back), and the databases open.
TEST_F(LongRequests, StopEndsARunningStatementAndRollsBack) {
  Configure(kNoWatchdogDrop);
  for (const int sig : {SIGTERM, SIGINT}) {
    const std::string name = sig == SIGTERM ? "SIGTERM" : "SIGINT";
    SCOPED_TRACE(name);
    ServerProcess server;
    StartWithBig(server);
    if (HasFatalFailure()) return;
    std::vector<std::unique_ptr<JoinClient>> guest;
    guest.push_back(std::make_unique<JoinClient>());
    ASSERT_EQ(guest[0]->LogIn(server.port, "guest", "guest"), 0);
    ASSERT_EQ(guest[0]->db->TransactionStart(false, false), 0);
    ASSERT_EQ(guest[0]->Run("INSERT INTO Big VALUES (999)"), 0);
    StartJoins(server, guest);
    if (HasFatalFailure()) return;

    EXPECT_EQ(ExitCodeAfter(server, sig, kBoundMs), 0) << "still running after " << kBoundMs << " ms";
    EXPECT_TRUE(server.WaitForLog("stopping (" + name + "): 1 sessions open, 1 requests running"));
    EXPECT_TRUE(server.WaitForLog("its session ended"));
    EXPECT_TRUE(server.WaitForLog("stopped (" + name + "): 1 sessions ended (their transactions rolled back), "
                                  "1 running requests stopped, databases closed; 0 sessions left open"));
    guest[0]->worker.join();
    EXPECT_NE(guest[0]->code.load(), 0);

    ServerProcess again;
    ASSERT_TRUE(again.Start(config));
    JoinClient reader;
    ASSERT_EQ(reader.LogIn(again.port, "guest", "guest"), 0);
    int64_t rows = -1;
    EXPECT_EQ(reader.Run("SELECT K FROM Big WHERE K = 999", kTestRequestTimeoutMs, &rows), 0);
    EXPECT_EQ(rows, 0) << "the row of the unfinished transaction";
    reader.LogOut();
    EXPECT_EQ(ExitCodeAfter(again, SIGTERM, kBoundMs), 0);
  }
}

// Four clients run the join and go away, three times over (each client
// closes its connections): each statement stops and its thread ends, so the
// server is back to its idle threads each time. The owner's login is
// measured beside the running statements and after.
TEST_F(LongRequests, StatementsOfClosedConnectionsStopAndGiveBackTheirThreads) {
  Configure(kNoWatchdogDrop);
  ServerProcess server;
  StartWithBig(server);
  if (HasFatalFailure()) return;
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<std::unique_ptr<JoinClient>> clients;
    for (int k = 0; k < 4; ++k) {
      clients.push_back(std::make_unique<JoinClient>());
      ASSERT_EQ(clients.back()->LogIn(server.port, "guest", "guest"), 0);
    }
    StartJoins(server, clients);
    if (HasFatalFailure()) return;
    const double during = OwnerLoginSeconds(server.port, "owner", "owner pass");
    EXPECT_GE(during, 0) << "the owner's login beside the joins";
    EXPECT_LT(during, kOwnerLoginHangBoundS) << "the owner's login hung beside the joins";
    for (auto& c : clients) c->Drop();
    EXPECT_TRUE(WaitAtMost(kBoundMs, [&] { return ThreadsOf(server.pid) == idleThreads; }))
        << ThreadsOf(server.pid) << " threads, " << idleThreads << " idle";
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(server.WaitForLog("its connection closed")) << k;
    const double after = OwnerLoginSeconds(server.port, "owner", "owner pass");
    EXPECT_GE(after, 0) << "the owner's login after the joins";
    std::printf("owner's login: %.2f s beside 4 running joins, %.2f s after they stopped\n", during, after);
    RecordProperty("OwnerLoginDuringRound" + std::to_string(round), std::to_string(during));
  }
  EXPECT_EQ(ExitCodeAfter(server, SIGTERM, kBoundMs), 0);
  EXPECT_TRUE(server.WaitForLog("0 requests running"));
}

// The session of a running join ends while its client stays connected: the
// client closes the session from another connection (the join is answered
// with 15461), or its heartbeat stops and the watchdog drops it.
TEST_F(LongRequests, RequestsOfEndedSessionsStop) {
  {
    SCOPED_TRACE("session closed");
    ServerProcess server;
    StartWithBig(server);
    if (HasFatalFailure()) return;
    std::vector<std::unique_ptr<JoinClient>> guest;
    guest.push_back(std::make_unique<JoinClient>());
    ASSERT_EQ(guest[0]->LogIn(server.port, "guest", "guest"), 0);
    StartJoins(server, guest);
    if (HasFatalFailure()) return;
    guest[0]->transport->SessionClose(static_cast<TzrRemoteEngineSession*>(guest[0]->session)->ServerId());
    EXPECT_TRUE(WaitAtMost(kBoundMs, [&] { return guest[0]->finished.load(); }));
    EXPECT_EQ(guest[0]->code.load(), zrecOperationTimedOut);
    EXPECT_TRUE(server.WaitForLog("its session ended"));
    EXPECT_EQ(ExitCodeAfter(server, SIGTERM, kBoundMs), 0);
  }
  {
    SCOPED_TRACE("heartbeat lost");
    ServerProcess server;
    StartWithBig(server);
    if (HasFatalFailure()) return;
    // Its heartbeat, every 3 s, holds it through the login; once the join
    // runs the heartbeat stops (the next one is 10 minutes away), and the
    // watchdog drops the client after twice the announced interval.
    std::vector<std::unique_ptr<JoinClient>> guest;
    guest.push_back(std::make_unique<JoinClient>());
    ASSERT_EQ(guest[0]->LogIn(server.port, "guest", "guest", 3000), 0);
    StartJoins(server, guest);
    if (HasFatalFailure()) return;
    guest[0]->transport->SetHeartbeatInterval(600000);
    // The watchdog logs the drop once the client's sessions are removed,
    // which waits for the join to stop.
    EXPECT_TRUE(server.WaitForLog("silent for longer than twice its heartbeat"));
    EXPECT_TRUE(server.WaitForLog("stopped after"));
    EXPECT_TRUE(WaitAtMost(kBoundMs, [&] { return guest[0]->finished.load(); }));
    EXPECT_NE(guest[0]->code.load(), 0);
    EXPECT_TRUE(WaitAtMost(kBoundMs, [&] { return ThreadsOf(server.pid) == idleThreads; }))
        << ThreadsOf(server.pid) << " threads, " << idleThreads << " idle";
    EXPECT_EQ(ExitCodeAfter(server, SIGTERM, kBoundMs), 0);
  }
}

// With statement_ms = 1500 a request of time-out 0 ends with 15461, and so
// does a lock wait whose own time-out is ten minutes; a request within the
// bound is answered as usual, and the client's session goes on.
TEST_F(LongRequests, StatementMsBoundsTimeOutZeroAndLockWaits) {
  Configure("statement_ms = 1500\n");
  ServerProcess server;
  StartWithBig(server);
  if (HasFatalFailure()) return;
  JoinClient guest;
  ASSERT_EQ(guest.LogIn(server.port, "guest", "guest"), 0);
  guest.Start(kEndlessJoin, 0);
  EXPECT_TRUE(WaitAtMost(kBoundMs, [&] { return guest.finished.load(); }));
  EXPECT_EQ(guest.code.load(), zrecOperationTimedOut);
  EXPECT_TRUE(server.WaitForLog("ran longer than the server's bound (statement_ms)"));
  guest.worker.join();
  int64_t rows = 0;
  EXPECT_EQ(guest.Run("SELECT K FROM Big WHERE K < 11", kTestRequestTimeoutMs, &rows), 0);
  EXPECT_EQ(rows, 10);

  // The owner holds Big's write lock; the guest's cursor waits for it.
  JoinClient owner;
  ASSERT_EQ(owner.LogIn(server.port, "owner", "owner pass"), 0);
  TzrAbstractCursor* held = nullptr;
  ASSERT_EQ(owner.db->CursorOpen(held, "Big", kzrOpenReadWrite, kzrShareShared, 0, nullptr), 0);
  ASSERT_EQ(held->TableLockAcquire(zrtlWrite), 0);
  TzrAbstractCursor* waiting = nullptr;
  ASSERT_EQ(guest.db->CursorOpen(waiting, "Big", kzrOpenReadWrite, kzrShareShared, 600000, nullptr), 0);
  std::atomic<int32_t> lockCode{-1};
  std::thread waiter([&] { lockCode.store(waiting->TableLockAcquire(zrtlWrite)); });
  const bool answered = WaitAtMost(kBoundMs, [&] { return lockCode.load() != -1; });
  EXPECT_TRUE(answered) << "the lock wait was not stopped";
  if (!answered) (void)server.Stop(SIGKILL);  // lets the waiting request fail
  waiter.join();
  EXPECT_EQ(lockCode.load(), zrecFileLocked);
  EXPECT_TRUE(server.WaitForLog("ran longer than the server's bound (statement_ms)"));
}

}  // namespace
