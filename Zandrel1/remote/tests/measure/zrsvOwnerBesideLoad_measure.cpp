// Figures of the server under load in docs/performance.md: how long the owner
// of another account takes to log in (a new client, from 127.0.0.1, which
// her account logged in from before) while one account's sessions use the
// server heavily, and the server's resident memory meanwhile and 30 s after
// those sessions ended. The server runs at its defaults (plain connections,
// accounts hashed as "user add" does).
//
// Not a test: it asserts nothing of time and runs for minutes. Built on
// request only (target zandrel_server_measure) and run by hand:
//   build/tests/zandrel_server_measure [--gtest_filter=OwnerBesideLoad.Unread*]
// with MEASURE_TRIES (default 5) tries of each case, each on a new server.
// LargeWritesBesideCommits runs once; MEASURE_GDB=1 writes the server's
// threads (gdb) to the working folder when a login or a commit beside it
// waits 1.5 s and 0.8 s after SIGTERM; MEASURE_SIGTERM_ONLY=1 leaves the
// writes out.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/zrRemoteTestKit.h"
#include "../support/zrServerProgramKit.h"
#include "zrreProtocol.h"
#include "zrreRemoteServerEngine.h"

using namespace zrtest;

namespace {

int Tries() {
  const char* s = std::getenv("MEASURE_TRIES");
  return s && std::atoi(s) > 0 ? std::atoi(s) : 5;
}

// The program's heartbeat: its clients send one every 10 s on a connection
// of their own.
constexpr uint32_t kProgramHeartbeatMs = 10000;

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Starts the process's peak resident figure (VmHWM) afresh.
void ResetPeak(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

// A client of the program logged in, with "Prop" open.
struct Client {
  std::unique_ptr<TzrWinsockTransport> transport;
  TzrRemoteServerEngine engine;
  TzrAbstractSession* session = nullptr;
  TzrAbstractDatabase* db = nullptr;
  std::vector<TzrAbstractCursor*> kept;  // never closed: they go with the session

  bool LogIn(uint16_t port, const std::string& user, const std::string& password) {
    transport = MakeClient(port, true, "", kProgramHeartbeatMs);
    transport->SetReplyMargin(600000);  // a time-out of 0 waits for its answer
    if (!transport->Activate().ok()) return false;
    engine.SetTransport(transport.get());
    engine.Activate();
    return engine.SessionOpen(session, user, password, kTestRequestTimeoutMs) == 0 &&
           session->DatabaseOpen(db, "Name", "Prop", kzrOpenReadWrite, kzrShareShared, 0) == 0;
  }
  void Close() {
    if (!transport) return;
    engine.Deactivate();
    transport->Deactivate();
    transport.reset();
  }
  ~Client() { Close(); }
  int32_t Run(const std::string& sql, uint32_t timeoutMs, TzrAbstractCursor** keep = nullptr) {
    std::vector<uint8_t> prep, parmsg, result;
    int32_t stage = 0;
    TzrAbstractCursor* cursor = nullptr;
    int32_t code = db->ExecDirect(timeoutMs, sql, prep, nullptr, parmsg, cursor, 0, result, stage);
    if (code == 0 && cursor) {
      int64_t rows = 0;
      code = cursor->GetRecordCount(rows);  // the answer read
    }
    if (keep)
      *keep = cursor;
    else if (cursor)
      FreeServerObject(cursor);
    return code;
  }
};

struct Figures {
  std::vector<double> logins;
  std::vector<long> idle, peak, after;
  int failed = 0;
  void Print(const char* what) const {
    auto mm = [](const auto& v) {
      std::ostringstream s;
      if (v.empty()) return std::string("-");
      s << *std::min_element(v.begin(), v.end()) << "-" << *std::max_element(v.begin(), v.end());
      return s.str();
    };
    std::ostringstream l;
    l.precision(2);
    l << std::fixed;
    if (!logins.empty())
      l << *std::min_element(logins.begin(), logins.end()) << "-" << *std::max_element(logins.begin(), logins.end());
    std::printf("SUMMARY %s: owner's login %s s over %zu logins (%d failed); VmRSS idle %s kB, "
                "peak %s kB, 30 s after %s kB\n",
                what, l.str().c_str(), logins.size(), failed, mm(idle).c_str(), mm(peak).c_str(),
                mm(after).c_str());
  }
};

// A server at its defaults with accounts guest, clerk and owner, table Big
// (400 rows of a number and a text of 30 characters), and the owner's
// address known to it.
class OwnerBesideLoad : public ::testing::Test {
 protected:
  void StartServer() {
    const auto data = dir.path / "data";
    std::filesystem::create_directory(data);
    config = (dir.path / "server.ini").string();
    std::ofstream(config) << "[server]\nname = Office\naddress = 127.0.0.1\nport = 0\nsecurity = plain\n"
                             "[aliases]\nProp = "
                          << data.string() << "\n";
    if (!std::filesystem::exists(dir.path / "accounts")) {
      ASSERT_EQ(RunTool(config, "user add guest", "guest\n"), 0);
      ASSERT_EQ(RunTool(config, "user add clerk", "clerk pass\n"), 0);
      ASSERT_EQ(RunTool(config, "user add owner", "owner pass\n"), 0);
    }
    server = std::make_unique<ServerProcess>();
    ASSERT_TRUE(server->Start(config));
    {
      Client maker;
      ASSERT_TRUE(maker.LogIn(server->port, "guest", "guest"));
      bool exists = false;
      ASSERT_EQ(maker.db->TableExists("Big", exists), 0);
      if (!exists) {
        ASSERT_EQ(maker.Run("CREATE TABLE Big (k INTEGER, t VARCHAR(40))", kTestRequestTimeoutMs), 0);
        std::string insert = "INSERT INTO Big VALUES ";
        for (int k = 0; k < 400; ++k)
          insert += (k ? ", (" : "(") + std::to_string(k) + ", 'a text of thirty characters..')";
        ASSERT_EQ(maker.Run(insert, kTestRequestTimeoutMs), 0);
      }
    }
    ASSERT_GE(OwnerLoginSeconds(server->port, "owner", "owner pass"), 0)
        << "her first login: her address is known from then on";
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
  void StopServer() {
    if (server) server->Stop(SIGTERM);
    server.reset();
  }
  long Kb(const char* key) const { return server->StatusKb(key); }
  // After the sessions ended: 30 s, then the resident figure.
  void After30s(Figures& f) {
    std::this_thread::sleep_for(std::chrono::seconds(30));
    f.after.push_back(Kb("VmRSS"));
  }
  void Login(Figures& f, const char* when) {
    const double s = OwnerLoginSeconds(server->port, "owner", "owner pass");
    std::printf("  owner's login %s: %.2f s\n", when, s);
    if (s >= 0)
      f.logins.push_back(s);
    else
      ++f.failed;
  }

  TempDir dir;
  std::string config;
  std::unique_ptr<ServerProcess> server;
};

// (a) One guest session repeating a query of 2,000 rows, reading its
// answers and never closing a cursor (256 are kept, the rest refused).
TEST_F(OwnerBesideLoad, UnclosedCursors) {
  Figures f;
  for (int t = 0; t < Tries(); ++t) {
    StartServer();
    if (HasFatalFailure()) return;
    f.idle.push_back(Kb("VmRSS"));
    auto guest = std::make_unique<Client>();
    ASSERT_TRUE(guest->LogIn(server->port, "guest", "guest"));
    ResetPeak(server->pid);
    std::atomic<int> kept{0}, refused{0};
    std::atomic<bool> stop{false};
    std::thread worker([&] {
      while (!stop.load()) {
        TzrAbstractCursor* c = nullptr;
        const int32_t code = guest->Run("SELECT * FROM Big a, Big b WHERE a.k < 5", kTestRequestTimeoutMs, &c);
        if (code == 0 && c) {
          guest->kept.push_back(c);
          ++kept;
        } else {
          ++refused;
        }
      }
    });
    WaitUntil([&] { return kept.load() >= 32; });
    Login(f, ("beside " + std::to_string(kept.load()) + " cursors").c_str());
    WaitUntil([&] { return refused.load() > 0; });
    Login(f, ("beside refusals, " + std::to_string(kept.load()) + " kept").c_str());
    stop = true;
    worker.join();
    f.peak.push_back(Kb("VmHWM"));
    std::printf("try %d: %d cursors kept, %d refused; VmRSS %ld kB idle, %ld kB now, peak %ld kB\n", t + 1,
                kept.load(), refused.load(), f.idle.back(), Kb("VmRSS"), f.peak.back());
    guest.reset();
    After30s(f);
    std::printf("  30 s after: %ld kB\n", f.after.back());
    StopServer();
  }
  f.Print("(a) unclosed cursors");
}

// (b) Eight sessions of two accounts (4 guest, 4 clerk) each running an
// ORDER BY and a DISTINCT over a three-way join of Big (64 million rows)
// with no time-out, over and over: each is refused at statement_bytes.
TEST_F(OwnerBesideLoad, SortsOfEightSessions) {
  Figures f;
  for (int t = 0; t < Tries(); ++t) {
    StartServer();
    if (HasFatalFailure()) return;
    f.idle.push_back(Kb("VmRSS"));
    std::vector<std::unique_ptr<Client>> clients;
    for (int k = 0; k < 8; ++k) {
      clients.push_back(std::make_unique<Client>());
      ASSERT_TRUE(k < 4 ? clients.back()->LogIn(server->port, "guest", "guest")
                        : clients.back()->LogIn(server->port, "clerk", "clerk pass"));
    }
    ResetPeak(server->pid);
    const long cpu = CpuMsOf(server->pid);
    std::atomic<bool> stop{false};
    std::atomic<int> statements{0}, refusedStatements{0};
    std::vector<std::thread> workers;
    for (auto& c : clients)
      workers.emplace_back([&, c = c.get()] {
        const std::string from = " FROM Big a, Big b, Big c";
        for (int k = 0; !stop.load(); ++k) {
          const int32_t code = c->Run(k % 2 ? "SELECT DISTINCT a.k, b.k, c.k" + from
                                            : "SELECT *" + from + " ORDER BY b.t DESC, a.k",
                                      0);
          ++statements;
          if (code == zrecInsufficientMemory) ++refusedStatements;
        }
      });
    WaitUntil([&] { return CpuMsOf(server->pid) - cpu >= 2000; });
    Login(f, "beside 8 sorts");
    Login(f, "beside 8 sorts, again");
    stop = true;
    for (auto& w : workers) w.join();
    f.peak.push_back(Kb("VmHWM"));
    std::printf("try %d: %d statements, %d refused at the bound; VmRSS %ld kB idle, %ld kB now, peak %ld kB\n",
                t + 1, statements.load(), refusedStatements.load(), f.idle.back(), Kb("VmRSS"), f.peak.back());
    clients.clear();
    After30s(f);
    std::printf("  30 s after: %ld kB\n", f.after.back());
    StopServer();
  }
  f.Print("(b) sorts and DISTINCT on 8 sessions");
}

// (c) Sixteen connections of guest (its share) each with a result of
// 320,000 rows (about 45 MB) asking for three batches of 24 MB without
// reading the answers: about 1.1 GB asked, reply_bytes (256 MB) held.
TEST_F(OwnerBesideLoad, UnreadAnswers) {
  Figures f;
  for (int t = 0; t < Tries(); ++t) {
    StartServer();
    if (HasFatalFailure()) return;
    f.idle.push_back(Kb("VmRSS"));
    std::vector<std::unique_ptr<RawGuest>> clients;
    for (int k = 0; k < 16; ++k) {
      clients.push_back(
          std::make_unique<RawGuest>(server->port, "SELECT * FROM Big a, Big b, Big c WHERE c.k < 2"));
      ASSERT_TRUE(clients.back()->raw.LoggedIn()) << k;
    }
    ResetPeak(server->pid);
    for (auto& c : clients) ASSERT_NE(c->cursor, 0);
    for (int round = 0; round < 3; ++round)
      for (auto& c : clients) c->AskForBatch(24 << 20);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    Login(f, "beside 16 connections not reading");
    Login(f, "beside 16 connections not reading, again");
    f.peak.push_back(Kb("VmHWM"));
    std::printf("try %d: VmRSS %ld kB idle, %ld kB now, peak %ld kB; refused answers logged: %s\n", t + 1,
                f.idle.back(), Kb("VmRSS"), f.peak.back(),
                server->WaitForLog("(reply_bytes)", 1000) ? "yes" : "no");
    // Their connections closed, the sessions stay until the watchdog drops
    // their silent clients (twice the heartbeat they announced, 60 s).
    std::vector<int32_t> ids;
    for (auto& c : clients) ids.push_back(c->raw.clientId);
    const auto closed = std::chrono::steady_clock::now();
    clients.clear();
    std::printf("  connections closed: %ld kB\n", Kb("VmRSS"));
    for (const int32_t id : ids)
      ASSERT_TRUE(server->WaitForLog("Client " + std::to_string(id) + " closed: silent", 300000)) << id;
    std::printf("  sessions dropped %.1f s after their connections closed: %ld kB\n", SecondsSince(closed),
                Kb("VmRSS"));
    After30s(f);
    std::printf("  30 s after: %ld kB\n", f.after.back());
    StopServer();
  }
  f.Print("(c) 16 connections not reading their answers");
}


// Beside the large writes below: the owner logging in every 2 s and a
// client of clerk committing a one-row change of Counter throughout, each
// figure kept under the name of the shape that ran meanwhile.
struct Beside {
  struct Shape {
    std::vector<double> logins, commits;
    int failed = 0;
  };
  std::mutex lock;
  std::map<std::string, Shape> shapes;
  std::string now = "idle";
  std::vector<std::string> order{"idle"};
  std::atomic<bool> stop{false};
  std::atomic<int64_t> loginSince{0}, commitSince{0};  // steady ms of the one under way, 0: none
  std::jthread owner, honest, watcher;

  static int64_t Ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void Enter(const std::string& shape) {
    std::lock_guard<std::mutex> g(lock);
    now = shape;
    order.push_back(shape);
  }
  void Add(bool login, double s) {
    std::lock_guard<std::mutex> g(lock);
    auto& shape = shapes[now];
    if (s < 0)
      ++shape.failed;
    else
      (login ? shape.logins : shape.commits).push_back(s);
  }
  // pid: the server, whose threads are written out (gdb) the first time in
  // a shape a login or a commit has waited 1.5 s, when MEASURE_GDB is set.
  void Start(uint16_t port, pid_t pid) {
    owner = std::jthread([this, port] {
      while (!stop.load()) {
        const auto next = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        loginSince = Ms();
        const double s = OwnerLoginSeconds(port, "owner", "owner pass");
        loginSince = 0;
        Add(true, s);
        std::this_thread::sleep_until(next);
      }
    });
    honest = std::jthread([this, port] {
      Client c;
      if (!c.LogIn(port, "clerk", "clerk pass")) return Add(false, -1);
      while (!stop.load()) {
        const auto start = std::chrono::steady_clock::now();
        commitSince = Ms();
        const bool ok = c.db->TransactionStart(false, false) == 0 && c.Run("UPDATE Counter SET n = n + 1", 0) == 0 &&
                        c.db->TransactionCommit() == 0;
        commitSince = 0;
        Add(false, ok ? SecondsSince(start) : -1);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
    if (!std::getenv("MEASURE_GDB")) return;
    watcher = std::jthread([this, pid] {
      std::string dumped;
      while (!stop.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const int64_t l = loginSince.load(), c = commitSince.load(), t = Ms();
        std::string shape;
        {
          std::lock_guard<std::mutex> g(lock);
          shape = now;
        }
        if (shape == dumped || !((l && t - l > 1500) || (c && t - c > 1500))) continue;
        dumped = shape;
        std::string file = "gdb-" + shape + ".txt";
        for (char& ch : file)
          if (ch == ' ' || ch == ',') ch = '_';
        std::printf("  slow %s in \"%s\": threads written to %s\n", l && t - l > 1500 ? "login" : "commit",
                    shape.c_str(), file.c_str());
        (void)!std::system(("gdb -p " + std::to_string(pid) + " -batch -ex 'thread apply all bt' > " + file +
                            " 2>/dev/null")
                               .c_str());
      }
    });
  }
  void Stop() {
    stop = true;
    owner = {};
    honest = {};
    watcher = {};
  }
  void Print() {
    std::lock_guard<std::mutex> g(lock);
    for (const auto& name : order) {
      if (!shapes.count(name)) continue;
      auto& s = shapes[name];
      auto mx = [](const std::vector<double>& v) { return v.empty() ? -1 : *std::max_element(v.begin(), v.end()); };
      std::printf("BESIDE %-44s owner's logins %3zu, at most %5.2f s, %d failed; one-row commits %5zu, at most %5.2f s\n",
                  name.c_str(), s.logins.size(), mx(s.logins), s.failed, s.commits.size(), mx(s.commits));
    }
  }
};

// The large writes, one after the other on one server at the defaults,
// beside the owner's logins and the counter's commits: an UPDATE of 4.8
// million rows of two integers outside a transaction, the same inside a
// client's transaction and its COMMIT, a DELETE of them, four sessions
// each updating 4.8 million rows of a table of its own at once, and a
// transaction growing by 960,000 rows a statement until refused at
// transaction_bytes; each session's peak, time and memory 30 s after it
// ended. Last, SIGTERM while four sessions sort a UNION of two
// 160,000-row products in a derived table by a correlated sub-query
// (MEASURE_SIGTERM_ONLY set: that alone, beside the logins and commits).
TEST_F(OwnerBesideLoad, LargeWritesBesideCommits) {
  StartServer();
  if (HasFatalFailure()) return;
  const bool writes = !std::getenv("MEASURE_SIGTERM_ONLY");
  const std::string fill = " SELECT a.k, b.k FROM Big a, Big b, Big c WHERE c.k < 30";  // 400 x 400 x 30
  {
    Client maker;
    ASSERT_TRUE(maker.LogIn(server->port, "guest", "guest"));
    ASSERT_EQ(maker.Run("CREATE TABLE Counter (n INTEGER)", 0), 0);
    ASSERT_EQ(maker.Run("INSERT INTO Counter VALUES (0)", 0), 0);
    ASSERT_EQ(maker.Run("CREATE TABLE G (k INTEGER, v INTEGER)", 0), 0);
    for (const char* t : {"M", "M1", "M2", "M3", "M4"}) {
      if (!writes) break;
      ASSERT_EQ(maker.Run(std::string("CREATE TABLE ") + t + " (k INTEGER, v INTEGER)", 0), 0);
      ASSERT_EQ(maker.Run(std::string("INSERT INTO ") + t + fill, 0), 0) << t;
    }
  }
  if (writes) std::this_thread::sleep_for(std::chrono::seconds(30));
  Beside beside;
  beside.Start(server->port, server->pid);
  std::this_thread::sleep_for(std::chrono::seconds(writes ? 10 : 3));
  // The owner's password check takes 64 MB for a moment every 2 s: the
  // lowest figure over 2.5 s is the server's own.
  auto QuietKb = [&] {
    long low = Kb("VmRSS");
    for (int k = 0; k < 25; ++k) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      low = std::min(low, Kb("VmRSS"));
    }
    return low;
  };
  const long idle = QuietKb();
  std::printf("idle (the counter's commits and the owner's logins going on): %ld kB\n", idle);

  // sessions: each one's statements, run at once on sessions of guest.
  auto shape = [&](const std::string& name, const std::vector<std::function<void(Client&)>>& sessions) {
    beside.Enter(name);
    ResetPeak(server->pid);
    const auto start = std::chrono::steady_clock::now();
    {
      std::vector<std::unique_ptr<Client>> clients;
      for (size_t k = 0; k < sessions.size(); ++k) {
        clients.push_back(std::make_unique<Client>());
        ASSERT_TRUE(clients.back()->LogIn(server->port, "guest", "guest"));
      }
      std::vector<std::jthread> running;
      for (size_t k = 0; k < sessions.size(); ++k)
        running.emplace_back([&, k] { sessions[k](*clients[k]); });
    }
    const double took = SecondsSince(start);
    const long peak = Kb("VmHWM");
    beside.Enter(name + ", 30 s after");
    std::this_thread::sleep_for(std::chrono::seconds(30));
    std::printf("SHAPE %-44s %6.1f s, peak %7ld kB, 30 s after %6ld kB (idle %ld kB)\n", name.c_str(), took, peak,
                QuietKb(), idle);
  };
  auto timed = [](Client& c, const std::string& sql) {
    const auto start = std::chrono::steady_clock::now();
    const int32_t code = c.Run(sql, 0);
    std::printf("  %s: %d after %.1f s\n", sql.c_str(), code, SecondsSince(start));
  };
  if (writes) {
    shape("UPDATE 4.8 M outside a transaction", {[&](Client& c) { timed(c, "UPDATE M SET v = v + 1"); }});
    shape("UPDATE 4.8 M in a transaction, COMMIT", {[&](Client& c) {
            ASSERT_EQ(c.db->TransactionStart(false, false), 0);
            timed(c, "UPDATE M SET v = v + 1");
            const auto start = std::chrono::steady_clock::now();
            const int32_t code = c.db->TransactionCommit();
            std::printf("  COMMIT: %d after %.1f s\n", code, SecondsSince(start));
          }});
    shape("DELETE 4.8 M", {[&](Client& c) { timed(c, "DELETE FROM M"); }});
    std::vector<std::function<void(Client&)>> four;
    for (const char* t : {"M1", "M2", "M3", "M4"})
      four.push_back([&, t = std::string(t)](Client& c) { timed(c, "UPDATE " + t + " SET v = v + 1"); });
    shape("four sessions each UPDATE 4.8 M", four);
    shape("a transaction growing until refused", {[&](Client& c) {
            ASSERT_EQ(c.db->TransactionStart(false, false), 0);
            int32_t code = 0;
            int statements = 0;
            const auto start = std::chrono::steady_clock::now();
            while (code == 0 && statements < 40) {
              code = c.Run("INSERT INTO G SELECT a.k, b.k FROM Big a, Big b, Big c WHERE c.k < 6", 0);
              ++statements;
            }
            std::printf("  %d statements of 960,000 rows, the last answered %d after %.1f s\n", statements, code,
                        SecondsSince(start));
            EXPECT_EQ(c.db->TransactionRollback(), 0);
          }});
  }

  // SIGTERM while four sessions sort UNIONs.
  beside.Enter("four sessions sorting UNIONs");
  const std::string products = "SELECT a.k AS x, b.k AS y FROM Big a, Big b UNION SELECT b.k, a.k FROM Big a, Big b";
  const std::string sorted =
      "SELECT x, y, (SELECT COUNT(*) FROM Big c WHERE c.k < u.x) AS n FROM (" + products + ") u ORDER BY n, x, y";
  std::vector<std::unique_ptr<Client>> sorters;
  for (int k = 0; k < 4; ++k) {
    sorters.push_back(std::make_unique<Client>());
    ASSERT_TRUE(sorters.back()->LogIn(server->port, "guest", "guest"));
  }
  std::atomic<int> answered{0};
  std::vector<std::jthread> sorting;
  const long cpu = CpuMsOf(server->pid);
  for (auto& c : sorters)
    sorting.emplace_back([&, c = c.get()] {
      (void)c->Run(sorted, 0);
      ++answered;
    });
  WaitUntil([&] { return CpuMsOf(server->pid) - cpu >= 3000; });
  beside.Stop();
  beside.Print();
  const int before = answered.load();
  const auto term = std::chrono::steady_clock::now();
  kill(server->pid, SIGTERM);
  int status = 0;
  if (std::getenv("MEASURE_GDB")) {  // what the server still does 0.8 s after
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    if (waitpid(server->pid, &status, WNOHANG) == 0)
      (void)!std::system(("gdb -p " + std::to_string(server->pid) +
                          " -batch -ex 'thread apply all bt' > gdb-sigterm.txt 2>/dev/null")
                             .c_str());
  }
  if (waitpid(server->pid, &status, WNOHANG) == 0) waitpid(server->pid, &status, 0);
  std::printf("SIGTERM with %d of 4 sorts running: the server exited %d after %.2f s\n", 4 - before,
              WIFEXITED(status) ? WEXITSTATUS(status) : -1, SecondsSince(term));
  server->pid = -1;
  for (auto& c : sorters) c->transport->Deactivate();
  sorting.clear();
  server.reset();
}

}  // namespace
