// Figures for the README's database-server paragraphs: how long the owner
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
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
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

}  // namespace
