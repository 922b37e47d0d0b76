// The server program at its default connection limits (64 in all, 16 for
// the clients of one account), full with the clients of eight accounts
// that all come from 127.0.0.1, sixteen each (each announcing a heartbeat,
// so weighed as a program's two connections: eight of an account fit, and
// eight such accounts fill the 60 logged-in places), and retry at once whenever
// the server refuses a login (15502) or closes a connection: the owner of
// another account logs in from that same address, known to the server, on
// a new client each time, and every one of her logins is answered with a
// session; every connection the server closed is a line in its log.
//
// On a loaded machine: the test waits for what it needs (a log line, an
// answer), each wait bounded generously; nothing depends on how fast the
// machine runs or how the threads are scheduled, and no time is checked
// (her login times are printed, for the figures in docs/performance.md).
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/zrRemoteTestKit.h"
#include "support/zrServerProgramKit.h"
#include "zrsvServerAccounts.h"

using namespace zrtest;

namespace {

constexpr int kRetryingAccounts = 8;
constexpr int kClientsPerRetryingAccount = 16;  // connections_per_account at the defaults
constexpr int kOwnersLogins = 8;
// A hang guard only: the most one of her logins (connect, register, login)
// may take before the test gives up on it. Her client itself gives up on a
// connection that gets no answer to its registration within its connect
// time-out (its time-out and reply margin: the program's 8 s, here the
// tests' minute and 5 s, since on a busy machine the server among 112
// retrying clients has taken longer than 8 s to answer even when it gave
// her a place); the guard turns a login that is never answered (60 s of
// its own) into a failure instead of a stuck test.
constexpr auto kOwnersHangGuard = std::chrono::seconds(90);

// What the retrying clients saw, over all their threads.
struct RetryTally {
  std::atomic<int> loggedIn{0};
  std::atomic<int> refusedInUse{0};      // logins answered with 15502
  std::atomic<int> closedUnanswered{0};  // closed by the server before an answer
  std::atomic<int> pushedOut{0};         // closed by the server after the login
  std::atomic<int> otherAnswers{0};      // any other answer: a fault of the test's setup
  std::atomic<int> noAnswerInTime{0};    // the receive's upper bound ran out
};

// Where a client sends its login again after a refusal: on the same
// connection, as the program's transport does (it keeps the connection for
// the next try), or on a new one (a new client), closing the old.
enum class RetryOn { SameConnection, NewConnection };

// One client of an account, retrying from 127.0.0.1 until `stop`: a new
// connection registers a new client and logs in; a login refused with
// 15502 is sent again at once (`retryOn`); a login answered with a session
// holds its connection until the server closes it; a connection the server
// closes is replaced at once. Apart from the new connection after a
// refusal, its client never closes a connection of its own while the test
// runs.
class RetryingAccountClient {
 public:
  RetryingAccountClient(uint16_t port, std::string account, RetryOn retryOn, RetryTally& tally,
                        const std::atomic<bool>& stop)
      : m_port(port),
        m_account(std::move(account)),
        m_retryOn(retryOn),
        m_tally(tally),
        m_stop(stop) {
    m_thread = std::thread([this] { Run(); });
  }
  ~RetryingAccountClient() { m_thread.join(); }

 private:
  enum class Outcome { Answered, Closed, TimedOut };

  Outcome Receive(TzrTransportHeader& h, std::vector<uint8_t>& data) {
    TzrStatus r = m_stream->ReceiveHeader(h, 64, zrecLostCommunication);
    if (r.ok()) r = m_stream->ReceiveData(h.DataLength(), data);
    if (r.ok()) return Outcome::Answered;
    return r.Text().find("no reply in time") != std::string::npos ? Outcome::TimedOut
                                                                  : Outcome::Closed;
  }
  // Counts an exchange that got no answer and lets the connection go;
  // false.
  bool Unanswered(Outcome o) {
    ++(o == Outcome::TimedOut ? m_tally.noAnswerInTime : m_tally.closedUnanswered);
    m_stream.reset();
    return false;
  }
  bool Register() {
    TzrTransportHeader h;
    h.packetType = 10;
    std::vector<uint8_t> announced(4), data;
    zrStore32(announced.data(), kHandHeartbeatMs);
    if (!m_stream->SendPacket(h, announced).ok()) return Unanswered(Outcome::Closed);
    const Outcome o = Receive(h, data);
    if (o != Outcome::Answered) return Unanswered(o);
    m_clientId = h.clientId;
    if (m_clientId == 0) ++m_tally.otherAnswers;
    return m_clientId != 0;
  }
  // Sends the login and reads its answer's code; false when the connection
  // is gone first.
  bool LogIn(int32_t& code) {
    TzrBlowFishRC4 cipher(zrDefaultLoginKeyText);
    std::vector<uint8_t> login, data;
    if (!zrEncipherLogin({m_account, m_account + " pass", kTestRequestTimeoutMs, zrClientVersion},
                         cipher, login)
             .ok())
      return false;
    TzrTransportHeader h;
    h.clientId = m_clientId;
    h.packetType = 20;
    h.messageId = zrSessionOpenMessageId;
    if (!m_stream->SendPacket(h, login).ok()) return Unanswered(Outcome::Closed);
    const Outcome o = Receive(h, data);
    if (o != Outcome::Answered) return Unanswered(o);
    code = h.errorCode;
    return true;
  }
  // Waits, a look every 20 ms for the end of the test, until the server
  // closes the connection; false when the test ended first.
  bool AwaitClose() {
    while (!m_stop.load()) {
      pollfd f{m_stream->Fd(), POLLIN | POLLRDHUP, 0};
      if (poll(&f, 1, 20) > 0) return true;
    }
    return false;
  }
  void Run() {
    while (!m_stop.load()) {
      if (!TzrSocketStream::Connect("127.0.0.1", m_port, {true, ""}, m_stream).ok()) continue;
      // An upper bound on each wait for an answer, never reached by a
      // server that works.
      m_stream->SetReceiveTimeout(kTestRequestTimeoutMs);
      if (!Register()) continue;
      int32_t code = 0;
      while (!m_stop.load() && LogIn(code)) {
        if (code == zrecObjectInUse) {
          ++m_tally.refusedInUse;
          if (m_retryOn == RetryOn::SameConnection) continue;
          m_stream.reset();
          break;
        }
        // Its connection pushed out while the login waited for its turn:
        // the server's answer may slip out before the connection closes.
        if (code == zrecLostCommunication) {
          ++m_tally.closedUnanswered;
          m_stream.reset();
          break;
        }
        if (code != 0) {
          ++m_tally.otherAnswers;
          break;
        }
        ++m_tally.loggedIn;
        if (AwaitClose()) {
          ++m_tally.pushedOut;
          m_stream.reset();
        }
        break;
      }
    }
    // The test has ended: a connection the server closed meanwhile (and not
    // counted yet) still counts, so that the log's lines can be held against
    // every close.
    if (m_stream) {
      pollfd f{m_stream->Fd(), POLLIN | POLLRDHUP, 0};
      if (poll(&f, 1, 0) > 0 && (f.revents & (POLLRDHUP | POLLHUP | POLLERR)))
        ++m_tally.closedUnanswered;
      m_stream.reset();  // its place goes to a connection still waiting for an answer
    }
  }

  const uint16_t m_port;
  const std::string m_account;
  const RetryOn m_retryOn;
  RetryTally& m_tally;
  const std::atomic<bool>& m_stop;
  std::unique_ptr<TzrSocketStream> m_stream;  // used by the thread only
  int32_t m_clientId = 0;
  std::thread m_thread;  // last: it starts with the members above in place
};

// One login of alice on a new client of the program's transport (plain,
// sending its heartbeat as the program does): connect, register, login.
struct OwnersAttempt {
  TzrStatus activated, login;
  int64_t ms = -1;  // from her connect to her login's answer
};

OwnersAttempt OwnerLogsInOnANewClient(uint16_t port) {
  OwnersAttempt a;
  const auto start = std::chrono::steady_clock::now();
  auto client = MakeClient(port, true, "", 10000);
  client->SetTimeout(kTestRequestTimeoutMs);
  a.activated = client->Activate();
  if (a.activated.ok()) {
    int32_t sid = 0;
    a.login = client->SessionOpen("alice", "alice pass", kTestRequestTimeoutMs, sid);
  }
  a.ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
             .count();
  client->Deactivate();
  return a;
}

// Lines of the log that tell of a connection (or a client's connections)
// closed or turned away by the server (not one whose peer went).
int ClosingLinesOf(const std::vector<std::string>& log) {
  int n = 0;
  for (const std::string& line : log)
    if (line.find("its peer went") == std::string::npos)
      for (const char* text : {"Connection from 127.0.0.1 closed",
                               "Connection from 127.0.0.1 refused:", "Connection of client ",
                               " closed: no login within", " closed: silent for"})
        if (line.find(text) != std::string::npos) {
          ++n;
          break;
        }
  return n;
}

class OwnerAmongRetries : public ::testing::Test {
 protected:
  void SetUp() override {
    config = (dir.path / "server.ini").string();
    // The limits at their defaults; plain connections, so that the
    // retrying clients cost the server what their logins cost, not TLS
    // handshakes.
    std::ofstream(config)
        << "[server]\nname = Office\naddress = 127.0.0.1\nport = 0\nsecurity = plain\n";
    // The accounts hashed cheaply (the server checks each with the cost its
    // hash names): the retrying clients log in thousands of times.
    TzrAccountsFile accounts;
    accounts.TEST_UseFastHashing();
    ASSERT_TRUE(accounts.Add("alice", "alice pass").ok());
    for (int k = 1; k <= kRetryingAccounts; ++k) {
      const std::string name = "team" + std::to_string(k);
      ASSERT_TRUE(accounts.Add(name, name + " pass").ok());
    }
    ASSERT_TRUE(accounts.Save((dir.path / "accounts").string()).ok());
  }
  // The retrying clients fill the server; the owner logs in kOwnersLogins
  // times on a new client each; then every close is held against the log.
  void Run(RetryOn retryOn) {
    ServerProcess server;
    ASSERT_TRUE(server.Start(config));
    // Her first login makes 127.0.0.1 an address her account logged in from.
    const OwnersAttempt first = OwnerLogsInOnANewClient(server.port);
    ASSERT_TRUE(first.activated.ok() && first.login.ok())
        << first.activated.Text() << first.login.Text();

    RetryTally tally;
    std::atomic<bool> stop{false};
    std::vector<std::unique_ptr<RetryingAccountClient>> clients;
    for (int k = 1; k <= kRetryingAccounts; ++k)
      for (int c = 0; c < kClientsPerRetryingAccount; ++c)
        clients.push_back(std::make_unique<RetryingAccountClient>(
            server.port, "team" + std::to_string(k), retryOn, tally, stop));
    // The logged-in places are all taken once a login has pushed one out,
    // and the retries run once logins are refused for the accounts' shares.
    EXPECT_TRUE(server.WaitForLog("holds most of the logged-in connections"));
    EXPECT_TRUE(WaitUntil([&] {
      return tally.refusedInUse.load() >= kRetryingAccounts * kClientsPerRetryingAccount;
    }));

    std::vector<int64_t> waited;
    for (int k = 0; k < kOwnersLogins; ++k) {
      auto attempt = std::async(std::launch::async, OwnerLogsInOnANewClient, server.port);
      if (attempt.wait_for(kOwnersHangGuard) != std::future_status::ready) {
        ADD_FAILURE() << "login " << k << " of the owner got no answer";
        stop = true;
        server.Stop(SIGKILL);  // her connection ends with the server, and the attempt with it
        attempt.wait();
        clients.clear();
        return;
      }
      const OwnersAttempt a = attempt.get();
      EXPECT_TRUE(a.activated.ok()) << "login " << k << ": her connection: " << a.activated.Text();
      EXPECT_TRUE(a.activated.ok() && a.login.ok()) << "login " << k << ": " << a.login.Text();
      std::printf("the owner's login %d took %lld ms%s\n", k, static_cast<long long>(a.ms),
                  a.activated.ok() && a.login.ok() ? "" : ", and failed");
      waited.push_back(a.ms);
    }
    stop = true;
    clients.clear();
    ASSERT_EQ(server.Stop(SIGTERM), 0);
    EXPECT_TRUE(server.WaitForLog("stopped (SIGTERM)"));

    std::sort(waited.begin(), waited.end());
    std::printf("the owner's logins, fastest first:");
    for (const int64_t ms : waited) std::printf(" %lld", static_cast<long long>(ms));
    std::printf(" ms\n");
    ::testing::Test::RecordProperty("OwnersLoginMaxMs", std::to_string(waited.back()));
    const std::vector<std::string> log = server.LogLines();
    // The whole log for a reader of a failure (the kit shows its last lines).
    if (const char* dump = getenv("OWNER_AMONG_RETRIES_LOG")) {
      std::ofstream out(dump);
      for (const auto& line : log) out << line << "\n";
    }
    const int closingLines = ClosingLinesOf(log);
    std::printf(
        "retrying clients: %d logins in, %d refused with 15502, %d connections closed unanswered, "
        "%d pushed out; %d closing lines in the log\n",
        tally.loggedIn.load(), tally.refusedInUse.load(), tally.closedUnanswered.load(),
        tally.pushedOut.load(), closingLines);
    // The scenario happened: the accounts pushed one another out.
    EXPECT_GT(tally.pushedOut.load(), 0);
    EXPECT_EQ(tally.otherAnswers.load(), 0);
    EXPECT_EQ(tally.noAnswerInTime.load(), 0);
    // No connection closed in silence.
    EXPECT_GE(closingLines, tally.closedUnanswered.load() + tally.pushedOut.load());
  }
  TempDir dir;
  std::string config;
};

// Seven accounts keep every logged-in place taken (16 clients each against
// the 60 places, so each login pushes out a connection of the account
// holding most, or is refused), and their clients keep the connections
// that await a login young: each login refused is sent again at once.
// Before the fix her new connection was closed at once, nearly every time
// ("Connection reset by peer" before a byte was answered).
TEST_F(OwnerAmongRetries, ClientsRetryingOnNewConnections) { Run(RetryOn::NewConnection); }

// The same with clients that send their refused login again on the same
// connection, as the program's transport does. Before the fix the four
// places beside the logged-in ones stayed with four such clients, whose
// connections never left their grace (it started afresh with every
// answer), and her connection, waiting for a place, was never given one:
// her client gave up after its connect time-out (8 s).
TEST_F(OwnerAmongRetries, ClientsRetryingOnTheirConnection) {
  Run(RetryOn::SameConnection);
}

}  // namespace
