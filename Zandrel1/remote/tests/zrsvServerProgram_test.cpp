// The server program on 127.0.0.1: accounts administration (names matched
// without regard to case), start-up line, logins against the accounts file
// (each a line of the log), certificate pinning, a client killed with
// SIGKILL, a clean stop on SIGTERM, and logins of an account's owner among
// guesses from her own and from other addresses (127.0.0.2 and 127.0.0.3
// reach the server too).
//
// On a loaded machine: the tests wait for what they need to see (a log
// line, an answer, a count), each wait bounded generously, never for a set
// time; where a time is the point (how long the owner waits), its bound is
// several times what the fixed server needs and well short of what the
// faults cost.
#include <gtest/gtest.h>
#include <poll.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "SafeFile.h"
#include "../../storage/tests/support/zrHeaderBlocks.h"
#include "support/zrRemoteTestKit.h"
#include "support/zrServerProgramKit.h"
#include "zrreRemoteServerEngine.h"
#include "zrsvServerAccounts.h"
#include "zrsvServerConfig.h"

using namespace zrtest;

namespace {

// How much the server's peak memory may grow while logins are checked: at
// most two checks of 64 MB at once, with room for threads and buffers. An
// address-sanitized server also keeps what it frees in quarantine (256 MB
// by default) before the memory goes back, so it is allowed that much more.
constexpr long kQuarantineKb = kAddressSanitized ? 256 * 1024 : 0;
constexpr long kLoginGrowthKb = 224 * 1024 + kQuarantineKb;

// Heartbeat of the client processes that the tests kill. Long enough that a
// stall of a loaded machine never makes the watchdog drop a live client
// (twice this without a packet); the tests wait for the watchdog's log line,
// so it only sets how long they wait.
constexpr uint32_t kHolderHeartbeatMs = 1000;

// Records the server's peak memory after a run (`after` says what came in)
// and checks that it grew less than `boundKb` from `startKb`.
void ExpectPeakGrowthBelow(const ServerProcess& server, long startKb, long boundKb, const std::string& after) {
  const long hwm = server.StatusKb("VmHWM");
  std::printf("server VmHWM %ld kB at start, %ld kB after %s\n", startKb, hwm, after.c_str());
  ::testing::Test::RecordProperty("ServerVmHWMkB", std::to_string(hwm));
  EXPECT_LT(hwm - startKb, boundKb);
}

class GuessingClients;

// The server's largest heartbeat by default, which the test clients that
// are not about heartbeats announce.
constexpr uint32_t kLongHeartbeatMs = 60000;

class ServerProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    config = (dir.path / "server.ini").string();
    // A login time-out of a minute, so that a client of a loaded machine
    // always sends its login in time; the tests about the time-out set
    // their own.
    std::ofstream(config) << "; test server\n[server]\nname = Office\naddress = 127.0.0.1\n"
                             "port = 0\n[limits]\nwatchdog_ms = 50\nlogin_delay_ms = 20\n"
                             "login_timeout_ms = 60000\n";
    ASSERT_EQ(RunTool(config, "user add alice", "s3cret pass\n"), 0);
  }
  // Names a data folder "Prop" in the configuration.
  void AddPropAlias() {
    const auto data = dir.path / "data";
    std::filesystem::create_directory(data);
    AmendIni(config) << "[aliases]\nProp = " << data.string() << "\n";
  }
  // A client of the running server through the remote engine, logged in as
  // alice: its transport, engine and session.
  struct RemoteLogin {
    std::unique_ptr<TzrBasePooledTransport> transport;
    TzrRemoteServerEngine engine;
    TzrAbstractSession* session = nullptr;
    ~RemoteLogin() { LogOut(); }
    void LogOut() {
      if (!transport) return;
      engine.Deactivate();
      transport->Deactivate();
      transport.reset();
    }
  };
  // Its heartbeat, by default the server's largest (sent as often), keeps
  // the watchdog off it for two minutes of a slow machine's silence.
  static void LogIn(const ServerProcess& server, RemoteLogin& login, uint32_t heartbeatMs = kLongHeartbeatMs) {
    const bool plain = server.fingerprint == "none";
    login.transport = MakeClient(server.port, plain, plain ? "" : server.fingerprint, heartbeatMs);
    ASSERT_TRUE(login.transport->Activate().ok());
    login.engine.SetTransport(login.transport.get());
    login.engine.Activate();
    ASSERT_EQ(login.engine.SessionOpen(login.session, "alice", "s3cret pass", kTestRequestTimeoutMs), 0);
  }
  // A database request of a logged-in client: opens "Prop" and asks for a
  // table.
  static int32_t Work(RemoteLogin& login) {
    TzrAbstractDatabase* db = nullptr;
    int32_t code = login.session->DatabaseOpen(db, "Name", "Prop", 2, kzrShareShared, 0);
    bool exists = true;
    if (code == 0) code = db->TableExists("Nothing", exists);
    if (code == 0 && exists) code = -1;
    if (db) FreeServerObject(db);
    return code;
  }
  // Alice logs in and works while `guessers`, each refused once already,
  // go on guessing; then they stop. Her login goes before their waiting
  // guesses: at most the guess under check and the one answered as her turn
  // came are refused meanwhile. The server's memory stays bounded.
  static void OwnerLogsInAheadOfGuessers(ServerProcess& server, GuessingClients& guessers, long startHwm);
  TempDir dir;
  std::string config;
};

TEST_F(ServerProgram, AccountsFileKeepsOnlyHashesAndRefusesBadInput) {
  const auto accounts = dir.path / "accounts";
  const std::string text = ReadFile(accounts);
  EXPECT_EQ(text.rfind("alice:$argon2id$", 0), 0u) << text;
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
  struct stat st;
  ASSERT_EQ(stat(accounts.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_NE(RunTool(config, "user add bob", ""), 0) << "no password";
  EXPECT_NE(RunTool(config, "user add a:b", "pw\n"), 0) << "':' in a name";
  EXPECT_NE(RunTool(config, "user remove nobody", ""), 0);
  EXPECT_NE(RunTool(config, "user rename alice", ""), 0);
  EXPECT_EQ(RunTool(config, "user add bob", "pw\n"), 0);
  EXPECT_EQ(RunTool(config, "user remove ALICE", ""), 0);
  TzrAccountsFile file;
  ASSERT_TRUE(file.Load(accounts.string()).ok());
  EXPECT_EQ(file.Size(), 1u);
  EXPECT_TRUE(file.Authenticate("bob", "pw"));
  EXPECT_TRUE(file.Authenticate("BOB", "pw"));
  EXPECT_FALSE(file.Authenticate("bob", "pW"));
  EXPECT_FALSE(file.Authenticate("alice", "s3cret pass"));
}

// Names and passwords come from a UTF-8 terminal; the program sends them in
// Windows-1252, so they are kept as it sends them, and what it could not
// send is refused.
TEST_F(ServerProgram, UserCommandsTakeTerminalTextAsTheProgramSendsIt) {
  EXPECT_EQ(RunTool(config, "user add 'jos\xC3\xA9'", "p\xC3\xA4ss \xE2\x82\xAC" "5\n"), 0);  // josé, päss €5
  EXPECT_NE(RunTool(config, "user add '\xC5\x81ukasz'", "pw\n"), 0) << "U+0141 is not in Windows-1252";
  EXPECT_NE(RunTool(config, "user add carol", "\xF0\x9F\x94\x91\n"), 0) << "U+1F511 is not in Windows-1252";
  EXPECT_NE(RunTool(config, "user add 'd\xE9" "bora'", "pw\n"), 0) << "not UTF-8";
  // What the command prints back names accounts as the terminal shows
  // them: the stored Windows-1252 name decoded.
  const struct {
    const char* args;
    const char* input;
    int code;
    const char* said;
  } said[] = {
      // JOSÉ is josé's account: its password is set, its name kept.
      {"user add 'JOS\xC3\x89'", "pw\n", 0, "password of account \"jos\xC3\xA9\" changed"},
      {"user remove 'n\xC3\xB3" "body'", "", 1, "There is no account \"n\xC3\xB3""body\""},
      {"user add 'jos\xC3\xA9'", "p\xC3\xA4ss \xE2\x82\xAC" "5\n", 0, "password of account \"jos\xC3\xA9\" changed"},
      {"user add '\xC3\xA9mile'", "pw\n", 0, "account \"\xC3\xA9mile\" added"},
      {"user remove '\xC3\x89MILE'", "", 0, "account \"\xC3\x89MILE\" removed"},
  };
  for (const auto& c : said) {
    std::string text;
    EXPECT_EQ(RunTool(config, c.args, c.input, &text), c.code) << c.args;
    EXPECT_NE(text.find(c.said), std::string::npos) << c.args << " said: " << text;
  }
  TzrAccountsFile file;
  ASSERT_TRUE(file.Load((dir.path / "accounts").string()).ok());
  EXPECT_EQ(file.Size(), 2u);  // alice and josé
  EXPECT_TRUE(file.Authenticate("JOS\xC9", "p\xE4ss \x80" "5"));  // the program's bytes
  EXPECT_FALSE(file.Authenticate("jos\xC3\xA9", "p\xC3\xA4ss \xE2\x82\xAC" "5"));
  EXPECT_EQ(RunTool(config, "user remove 'Jos\xC3\xA9'", ""), 0);
  ASSERT_TRUE(file.Load((dir.path / "accounts").string()).ok());
  EXPECT_EQ(file.Size(), 1u);
}

// Two user commands at once: each reads, changes and saves the whole file,
// so they take turns on the lock beside it. The test holds that lock, starts
// a command, makes a change of its own and lets go: the command, which could
// not read before, keeps that change (without the lock it read the file
// first and saved it over).
TEST_F(ServerProgram, UserCommandsTakeTurnsOnTheAccountsFile) {
  const std::string accountsPath = (dir.path / "accounts").string();
  const int lock = open((accountsPath + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  int code = -1;
  std::thread command([&] { code = RunTool(config, "user add zoe", "zoe pass\n"); });
  TzrAccountsFile file;
  ASSERT_TRUE(file.Load(accountsPath).ok());
  ASSERT_TRUE(file.Add("yvonne", "yvonne pass").ok());
  ASSERT_TRUE(file.Save(accountsPath).ok());
  close(lock);
  command.join();
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(file.Load(accountsPath).ok());
  EXPECT_EQ(file.Size(), 3u);  // alice, yvonne and zoe
  EXPECT_TRUE(file.Authenticate("YVONNE", "yvonne pass"));
  EXPECT_TRUE(file.Authenticate("ZOE", "zoe pass"));
}

// The User dialog gives the command with the program's user in capitals
// ("user add VAL01"), for an account made in lower case: the command sets
// that account's password, its name kept as stored, says whose password
// changed, and a running server takes it at the next login (the new
// password logs in, the old one is refused). Only a name meaning two
// accounts that differ from it only in case (a file written before names
// were matched so) is refused, naming both; the exact name reaches one.
TEST_F(ServerProgram, UserAddInAnotherCaseSetsThatAccountsPassword) {
  ASSERT_EQ(RunTool(config, "user add val01", "old pass\n"), 0);
  ServerProcess server;
  ASSERT_TRUE(server.Start(config));
  std::string said;
  EXPECT_EQ(RunTool(config, "user add VAL01", "new pass\n", &said), 0);
  EXPECT_NE(said.find("zandrel-server: password of account \"val01\" changed"), std::string::npos) << said;
  const std::string accountsPath = (dir.path / "accounts").string();
  const std::string text = ReadFile(accountsPath);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;  // alice and val01
  EXPECT_NE(text.find("\nval01:$argon2id$"), std::string::npos) << text;
  const struct {
    const char* password;
    int32_t code;
  } logins[] = {{"old pass", zrecUnknownUserOrPassword}, {"new pass", 0}};
  for (const auto& l : logins) {
    auto client = MakeClient(server.port, false, server.fingerprint);
    ASSERT_TRUE(client->Activate().ok());
    int32_t sid = 0;
    EXPECT_EQ(client->SessionOpen("VAL01", l.password, kTestRequestTimeoutMs, sid).Code(), l.code) << l.password;
    client->Deactivate();
  }
  EXPECT_EQ(server.Stop(SIGTERM), 0);

  // Two accounts differing only in case, as an earlier release could keep.
  const std::string hash = text.substr(text.find("\nval01:") + 7);
  {
    std::ofstream(accountsPath) << "ann:" << hash << "Ann:" << hash;
  }
  EXPECT_EQ(RunTool(config, "user add ANN", "pw\n", &said), 1);
  EXPECT_NE(said.find("The accounts \"Ann\" and \"ann\" differ only in case"), std::string::npos) << said;
  EXPECT_EQ(RunTool(config, "user add Ann", "pw\n", &said), 0);
  EXPECT_NE(said.find("password of account \"Ann\" changed"), std::string::npos) << said;
  TzrAccountsFile file;
  ASSERT_TRUE(file.Load(accountsPath).ok());
  EXPECT_EQ(file.Size(), 2u);
  EXPECT_TRUE(file.Authenticate("Ann", "pw"));
  EXPECT_TRUE(file.Authenticate("ann", "new pass"));
  // Refused at a login, saying why in the log (the client is told no more).
  EXPECT_FALSE(file.Authenticate("ANN", "pw"));
  EXPECT_EQ(file.LastRefusal(),
            "the name is not exact, and the accounts \"Ann\" and \"ann\" differ from it only in case");
}

// A client whose registration the server let go before any login (its
// connection closed for want of one, as a flood's newcomers may push it
// out) while another of its connections was busy: the login's new
// connection registers again instead of being refused as unknown (9990).
// The time-out is long enough that the new registration's login, sent
// right after it, is never late on a loaded machine.
TEST_F(ServerProgram, ARegistrationLetGoBeforeAnyLoginIsMadeAgainAtTheLogin) {
  AmendIni(config) << "[limits]\nlogin_timeout_ms = 3000\n";
  ServerProcess server;
  ASSERT_TRUE(server.Start(config));
  auto client = MakeClient(server.port, false, server.fingerprint);
  ASSERT_TRUE(client->Activate().ok());
  // The registering connection is held, as the heartbeat holds it while it
  // beats, when the server closes the client for want of a login.
  ASSERT_TRUE(client->TEST_HoldConnection().ok());
  ASSERT_TRUE(server.WaitForLog("no login within 3000 ms"));
  int32_t sid = 0;
  const TzrStatus login = client->SessionOpen("alice", "s3cret pass", kTestRequestTimeoutMs, sid);
  EXPECT_TRUE(login.ok()) << login.Text();
  EXPECT_NE(sid, 0);
  client->TEST_DropHeld();
  client->Deactivate();
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

// The connection a client registered on, idle in its pool, closed by the
// server for want of a login: the login goes on a new connection (the
// client registering again), not on the closed one.
TEST_F(ServerProgram, ALoginIsNotSentOnAnIdleConnectionTheServerClosed) {
  AmendIni(config) << "[limits]\nlogin_timeout_ms = 3000\n";
  ServerProcess server;
  ASSERT_TRUE(server.Start(config));
  auto client = MakeClient(server.port, false, server.fingerprint);  // no heartbeat
  ASSERT_TRUE(client->Activate().ok());
  ASSERT_EQ(client->IdleConnections(), 1);
  // The server closes the connection before it writes the line.
  ASSERT_TRUE(server.WaitForLog("no login within 3000 ms"));
  int32_t sid = 0;
  const TzrStatus login = client->SessionOpen("alice", "s3cret pass", kTestRequestTimeoutMs, sid);
  EXPECT_TRUE(login.ok()) << login.Text();
  EXPECT_NE(sid, 0);
  client->Deactivate();
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

// A client transport whose connections fail the send of a login, the
// first `failures` times, as a connection reset under the send does: the
// connection is closed and nothing of the login leaves.
class LoginSendsFail final : public TzrWinsockTransport {
 public:
  int failures = 0;

 protected:
  TzrStatus OpenConnection(std::unique_ptr<TzrBaseClientConnection>& out) override {
    std::unique_ptr<TzrBaseClientConnection> real;
    ZR_RETURN_IF_ERROR(TzrWinsockTransport::OpenConnection(real));
    out = std::make_unique<Failing>(std::move(real), failures);
    return TzrStatus::Ok();
  }

 private:
  struct Failing final : TzrBaseClientConnection {
    Failing(std::unique_ptr<TzrBaseClientConnection> c, int& f) : real(std::move(c)), failures(f) {}
    TzrStatus Send(const TzrTransportHeader& h, std::span<const uint8_t> data) override {
      if (h.Type() == TzrPacketType::SessionOpen && failures > 0) {
        --failures;
        real->Close();
        return TzrStatus::Error(zrecLostCommunication, "send: Broken pipe (errno 32)");
      }
      return real->Send(h, data);
    }
    TzrStatus Receive(TzrTransportHeader& h, std::vector<uint8_t>& data) override {
      return real->Receive(h, data);
    }
    void SetReplyTimeout(uint32_t ms) override { real->SetReplyTimeout(ms); }
    void Close() override { real->Close(); }
    bool PeerGone() const override { return real->PeerGone(); }
    std::unique_ptr<TzrBaseClientConnection> real;
    int& failures;
  };
};

// A login whose send failed reached nothing at the server: it goes once
// more on a new connection; a second failure is the answer.
TEST_F(ServerProgram, ALoginWhoseSendFailedGoesOnceMoreOnANewConnection) {
  ServerProcess server;
  ASSERT_TRUE(server.Start(config));
  const struct {
    int failures;
    int32_t code;
  } cases[] = {{1, 0}, {2, zrecLostCommunication}};
  for (const auto& c : cases) {
    LoginSendsFail client;
    (void)client.SetServerName("127.0.0.1");
    (void)client.SetPort(server.port);
    client.SetHeartbeatInterval(0);
    client.SetClientSocketSettings({false, server.fingerprint});
    client.failures = c.failures;
    ASSERT_TRUE(client.Activate().ok());
    int32_t sid = 0;
    const TzrStatus login = client.SessionOpen("alice", "s3cret pass", kTestRequestTimeoutMs, sid);
    EXPECT_EQ(login.Code(), c.code) << c.failures << ": " << login.Text();
    EXPECT_EQ(sid != 0, c.code == 0) << c.failures;
    if (c.code != 0) {
      EXPECT_NE(login.Text().find("Broken pipe"), std::string::npos) << login.Text();
    }
    EXPECT_EQ(client.failures, 0) << c.failures;
    client.Deactivate();
  }
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

TEST_F(ServerProgram, ServesLoginsOverPinnedTlsAndStopsOnSigterm) {
  ServerProcess server;
  ASSERT_TRUE(server.Start(config));
  ASSERT_EQ(server.fingerprint.size(), 64u);
  struct stat st;
  ASSERT_EQ(stat((dir.path / "server.pem").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto client = MakeClient(server.port, false, server.fingerprint);
  ASSERT_TRUE(client->Activate().ok());
  struct {
    const char* user;
    const char* password;
    int32_t code;
  } const logins[] = {{"alice", "s3cret pass", 0},
                      {"ALICE", "s3cret pass", 0},  // as the program sends names
                      {"alice", "s3cret", zrecUnknownUserOrPassword},
                      {"bob", "s3cret pass", zrecUnknownUserOrPassword},
                      {"", "", zrecUnknownUserOrPassword}};
  int32_t sid = 0;
  for (const auto& l : logins) {
    int32_t got = 0;
    EXPECT_EQ(client->SessionOpen(l.user, l.password, kTestRequestTimeoutMs, got).Code(), l.code) << l.user;
    if (l.code == 0) sid = got;
  }
  // The dispatcher answers: a request that breaks its layout gets 9986, a
  // message id the protocol does not have 15522.
  EXPECT_EQ(Ask(*client, sid, 801, {1}).error, zrecInvalidParameter);
  EXPECT_EQ(Ask(*client, sid, 4242, {}).error, zrecMessageUnrecognized);

  // A client with another login key fails the check value: 10036.
  auto foreign = MakeClient(server.port, false, server.fingerprint);
  foreign->SetLoginKeyText("not the server's key");
  ASSERT_TRUE(foreign->Activate().ok());
  int32_t none = 0;
  EXPECT_EQ(foreign->SessionOpen("alice", "s3cret pass", kTestRequestTimeoutMs, none).Code(),
            zrecUnknownUserOrPassword);

  auto wrongPin = MakeClient(server.port, false, std::string(64, '0'));
  const TzrStatus s = wrongPin->Activate();
  EXPECT_EQ(s.Code(), zrecCertificateRefused);
  EXPECT_NE(s.Text().find(server.fingerprint), std::string::npos);

  // Stops with clients still connected, holding a session.
  EXPECT_EQ(server.Stop(SIGTERM), 0);
  EXPECT_EQ(Ask(*client, sid, 801, {1}).error, zrecLostCommunication);
}

// Each line of the server's log starts with the local time it was written
// (to the millisecond), so an administrator can set it beside what a user
// saw; the ready line on standard output keeps its form (Start reads its
// fields). A client that closed its session and then its connections (as
// the program does at File > Exit) is logged as ended as it goes, not as
// silent a watchdog pass later.
TEST_F(ServerProgram, EachLogLineCarriesItsMomentAndAClientThatEndedIsSaidToHaveEnded) {
  ServerProcess server;
  ASSERT_TRUE(server.Start(config));
  auto client = MakeClient(server.port, false, server.fingerprint, /*heartbeatMs=*/10000);
  ASSERT_TRUE(client->Activate().ok());
  int32_t sid = 0;
  ASSERT_TRUE(client->SessionOpen("ALICE", "s3cret pass", kTestRequestTimeoutMs, sid).ok());
  const std::string id = std::to_string(client->ClientId());
  client->SessionClose(sid);
  client->EndConnections(kTestRequestTimeoutMs);
  client->Deactivate();
  EXPECT_TRUE(server.WaitForLog("zandrel-server: Client " + id +
                                " ended: its sessions closed and its connections gone (account \"alice\" from "
                                "127.0.0.1)"));
  EXPECT_EQ(server.Stop(SIGTERM), 0);
  ASSERT_TRUE(server.WaitForLog("stopped (SIGTERM)"));
  const std::vector<std::string> lines = server.LogLines();
  ASSERT_GE(lines.size(), 3u);
  const std::regex stamped(R"(^(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)\.\d{3} zandrel-server: .+)");
  const time_t now = time(nullptr);
  for (const std::string& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, stamped)) << line;
    tm written{};
    written.tm_year = std::stoi(m[1]) - 1900;
    written.tm_mon = std::stoi(m[2]) - 1;
    written.tm_mday = std::stoi(m[3]);
    written.tm_hour = std::stoi(m[4]);
    written.tm_min = std::stoi(m[5]);
    written.tm_sec = std::stoi(m[6]);
    written.tm_isdst = -1;
    // Local time, within the test's run (an upper bound, not a wait).
    EXPECT_LT(std::abs(difftime(mktime(&written), now)), 600.0) << line;
  }
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("silent") != std::string::npos; }),
            0);
}

// Every login answered is a line of the log: admitted (the account as
// given, the client, the address, the session) or refused (the account as
// given, the address and why), while the client is told no more than
// before: an unknown account and a wrong password get the same answer. A
// name is written as the UTF-8 of the Windows-1252 received, its control
// characters (and the quotes' own) escaped, so no peer's name starts a
// line of the log or reaches a terminal showing it. A program's login is
// one line: its heartbeat's connection logs in with it.
TEST_F(ServerProgram, EveryLoginAnsweredIsALineOfTheLog) {
  AmendIni(config) << "[server]\nsecurity = plain\n[limits]\nconnections_per_account = 2\n";
  ServerProcess server;
  ASSERT_TRUE(server.Start(config));
  auto program = MakeClient(server.port, true, "", /*heartbeatMs=*/10000);  // the program's heartbeat
  ASSERT_TRUE(program->Activate().ok());
  int32_t sid = 0;
  ASSERT_TRUE(program->SessionOpen("ALICE", "s3cret pass", kTestRequestTimeoutMs, sid).ok());
  const std::string programId = std::to_string(program->ClientId());
  EXPECT_TRUE(server.WaitForLog("zandrel-server: Login of \"ALICE\" on client " + programId +
                                " from 127.0.0.1 admitted: session " + std::to_string(sid)));

  const std::string unknownOrWrong = " refused (10036, \"Unknown user name or password.\"): ";
  const struct {
    std::string user, password;
    int32_t code;
    std::string logged, outcome;
  } cases[] = {
      {"alice", "wrong", zrecUnknownUserOrPassword, "alice", unknownOrWrong + "wrong password"},
      {"nobody", "s3cret pass", zrecUnknownUserOrPassword, "nobody", unknownOrWrong + "unknown account"},
      // A line of its own forged in a name.
      {"eve\n2025-03-04 09:12:07.415 zandrel-server: Login of \"alice\"", "x", zrecUnknownUserOrPassword,
       "eve\\x0A2025-03-04 09:12:07.415 zandrel-server: Login of \\x22alice\\x22", unknownOrWrong + "unknown account"},
      // A terminal's escape, é, and a byte Windows-1252 leaves undefined.
      {"\x1B[2Jjos\xE9\x9D", "x", zrecUnknownUserOrPassword, "\\x1B[2Jjos\xC3\xA9\\x9D",
       unknownOrWrong + "unknown account"},
      // The program holds alice's share (connections_per_account).
      {"alice", "s3cret pass", zrecObjectInUse, "alice",
       " refused (15502, \"Object is currently in use\"): account \"alice\" would hold 4 connections, at most 2"},
  };
  for (const auto& c : cases) {
    RawSession raw(server.port, c.user, c.password);
    EXPECT_EQ(raw.code, c.code) << c.logged;
    EXPECT_TRUE(server.WaitForLog("zandrel-server: Login of \"" + c.logged + "\" on client " +
                                  std::to_string(raw.clientId) + " from 127.0.0.1" + c.outcome))
        << c.logged;
  }
  program->Deactivate();
  EXPECT_EQ(server.Stop(SIGTERM), 0);
  ASSERT_TRUE(server.WaitForLog("stopped (SIGTERM)"));
  const std::vector<std::string> lines = server.LogLines();
  const std::regex stamped(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} zandrel-server: [^\x1B]+)");
  for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, stamped)) << line;
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& l) { return l.find("on client " + programId + " ") != std::string::npos; }),
            1)
      << "the program's heartbeat connection made a line of its own";
}

TEST_F(ServerProgram, PlainConnectionsOnlyWhenConfigured) {
  ServerProcess tls;
  ASSERT_TRUE(tls.Start(config));
  auto plainClient = MakeClient(tls.port, true, "");
  plainClient->SetTimeout(0);
  plainClient->SetReplyMargin(300);
  EXPECT_EQ(plainClient->Activate().Code(), zrecCannotConnectToServer);
  EXPECT_EQ(tls.Stop(SIGINT), 0);

  AmendIni(config) << "[server]\nsecurity = plain\n";
  ServerProcess plain;
  ASSERT_TRUE(plain.Start(config));
  EXPECT_EQ(plain.fingerprint, "none");
  auto client = MakeClient(plain.port, true, "");
  ASSERT_TRUE(client->Activate().ok());
  int32_t sid = 0;
  EXPECT_TRUE(client->SessionOpen("alice", "s3cret pass", kTestRequestTimeoutMs, sid).ok());
  EXPECT_EQ(plain.Stop(SIGTERM), 0);
}

// The user commands run beside the server: each change is in force from
// the next login on, without a restart. A session opened before its
// account was removed stays; a damaged or missing accounts file leaves the
// accounts read last in force, and the log says why.
TEST_F(ServerProgram, AccountChangesReachTheNextLoginOfARunningServer) {
  AmendIni(config) << "[server]\nsecurity = plain\n";
  ServerProcess server;
  ASSERT_TRUE(server.Start(config));
  auto client = MakeClient(server.port, true, "");
  ASSERT_TRUE(client->Activate().ok());
  const auto login = [&](const char* user, const char* password) {
    int32_t sid = 0;
    return client->SessionOpen(user, password, kTestRequestTimeoutMs, sid).Code();
  };
  int32_t aliceSession = 0;
  ASSERT_TRUE(client->SessionOpen("alice", "s3cret pass", kTestRequestTimeoutMs, aliceSession).ok());
  EXPECT_EQ(login("GHOST", "boo"), zrecUnknownUserOrPassword);

  ASSERT_EQ(RunTool(config, "user add ghost", "boo\n"), 0);
  EXPECT_EQ(login("GHOST", "boo"), 0) << "added while the server runs";
  EXPECT_TRUE(server.WaitForLog("read again: 2 accounts"));

  ASSERT_EQ(RunTool(config, "user remove alice", ""), 0);
  EXPECT_EQ(login("ALICE", "s3cret pass"), zrecUnknownUserOrPassword) << "removed while the server runs";
  EXPECT_EQ(Ask(*client, aliceSession, 801, {1}).error, zrecInvalidParameter)
      << "her session opened before stays (the dispatcher still answers it)";

  ASSERT_EQ(RunTool(config, "user add ghost", "new boo\n"), 0);
  EXPECT_EQ(login("GHOST", "boo"), zrecUnknownUserOrPassword) << "the old password";
  EXPECT_EQ(login("GHOST", "new boo"), 0);

  const auto accounts = dir.path / "accounts";
  std::ofstream(accounts, std::ios::app) << "carol:not-a-hash\n";
  EXPECT_EQ(login("GHOST", "new boo"), 0) << "a damaged file keeps the accounts read last";
  EXPECT_TRUE(server.WaitForLog("damaged at line 2; the 1 accounts read before stay in force"));
  std::filesystem::rename(accounts, dir.path / "accounts.moved");
  EXPECT_EQ(login("GHOST", "new boo"), 0) << "so does a missing one";
  EXPECT_TRUE(server.WaitForLog("No such file or directory (errno 2); the 1 accounts read before stay in force"));
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

// The server never writes through a symbolic link into a file it did not
// make. A link in the place of one of its own files, pointing to someone
// else's file or to a name not made yet, stops the server (or the user
// command) at once, naming the file and that it is a link; the file it
// points to stays as it was and the name is not made. A link put in the
// login memory's place while the server runs is replaced by the server's
// own file at its next save.
TEST_F(ServerProgram, OwnFilesAreNeverWrittenThroughALink) {
  const auto elsewhere = dir.path / "elsewhere";
  std::filesystem::create_directory(elsewhere);
  // Someone else's file: a copy of the accounts, so that a server reading
  // through the link would take it as its own.
  const auto theirs = elsewhere / "theirs";
  std::filesystem::copy_file(dir.path / "accounts", theirs);
  ASSERT_EQ(chmod(theirs.c_str(), 0644), 0);
  const std::string theirText = ReadFile(theirs);
  const auto unmade = elsewhere / "unmade";
  const struct {
    const char* file;
    const char* command;  // empty: the server starts
    const char* said;
  } cases[] = {
      {"accounts", "", "Cannot read the accounts file"},
      {"accounts", "user add bob", "Cannot read the accounts file"},
      {"accounts.logins", "", "Cannot read the login memory"},
      {"server.pem", "", "Cannot read the server certificate"},
      {"accounts.lock", "user add bob", "cannot lock"},
  };
  for (const auto& c : cases) {
    for (const auto& target : {theirs, unmade}) {
      const auto path = dir.path / c.file;
      const std::string trace = std::string(c.file) + " -> " + target.filename().string() + " " + c.command;
      SCOPED_TRACE(trace);
      const auto aside = dir.path / "aside";
      const bool existed = std::filesystem::exists(path);
      if (existed) std::filesystem::rename(path, aside);
      std::filesystem::create_symlink(target, path);
      const std::string expected = std::string(c.said) + " \"" + path.string() + "\": it is a symbolic link";
      if (*c.command) {
        std::string said;
        EXPECT_EQ(RunTool(config, c.command, "pw\n", &said), 1);
        EXPECT_NE(said.find(expected), std::string::npos) << said;
      } else {
        ServerProcess server;
        EXPECT_FALSE(server.Start(config)) << "it started";
        EXPECT_TRUE(server.WaitForLog(expected, 10000));
        EXPECT_EQ(server.Stop(SIGKILL), 1);
      }
      EXPECT_TRUE(std::filesystem::is_symlink(path));
      EXPECT_EQ(ReadFile(theirs), theirText);
      EXPECT_FALSE(std::filesystem::exists(unmade));
      std::filesystem::remove(path);
      if (existed) std::filesystem::rename(aside, path);
    }
  }
  struct stat st;
  ASSERT_EQ(stat(theirs.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  AmendIni(config) << "[server]\nsecurity = plain\n";
  ServerProcess server;
  ASSERT_TRUE(server.Start(config));
  const auto logins = dir.path / "accounts.logins";
  std::filesystem::create_symlink(theirs, logins);
  RawSession owner(server.port);
  ASSERT_TRUE(owner.LoggedIn());
  ASSERT_TRUE(owner.Answered()) << "her first login from 127.0.0.1 is saved before this is answered";
  EXPECT_EQ(ReadFile(theirs), theirText);
  EXPECT_FALSE(std::filesystem::is_symlink(logins));
  EXPECT_EQ(ReadFile(logins).rfind("zandrel-server login memory 1\n127.0.0.1 ", 0), 0u);
  ASSERT_EQ(stat(logins.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

TEST_F(ServerProgram, RefusesHostilePacketsServesParallelClientsAndGoesAway) {
  AmendIni(config) << "[server]\nsecurity = plain\n[limits]\npacket_bytes = 4096\n";
  ServerProcess server;
  ASSERT_TRUE(server.Start(config));
  {
    RawPeer peer(server.port);
    peer.SendHeader(32 + 4097, 10);  // over the configured limit
    EXPECT_FALSE(peer.Next());
  }
  {
    RawPeer peer(server.port);
    TzrTransportHeader h;
    h.clientId = peer.Register();
    h.packetType = 99;
    peer.Send(h, {});
    auto r = peer.Next();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->packetType, 255);
    EXPECT_EQ(r->errorCode, zrecCapabilityNotSupported);
  }
  // Requests of several threads, each on a connection of its own.
  auto client = MakeClient(server.port, true, "");
  ASSERT_TRUE(client->Activate().ok());
  int32_t sid = 0;
  ASSERT_TRUE(client->SessionOpen("alice", "s3cret pass", kTestRequestTimeoutMs, sid).ok());
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int n = 0; n < 10; ++n)
        if (Ask(*client, sid, 801, {1}).error == zrecInvalidParameter) ++answered;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(answered.load(), 40);
  EXPECT_EQ(client->IdleConnections(), client->ClientConnections());

  // The server goes away: the idle connections break, then four attempts
  // fail and the registered client reports 11276.
  EXPECT_EQ(server.Stop(SIGTERM), 0);
  for (int k = 0; k < 10 && !client->Dead(); ++k) (void)Ask(*client, sid, 801, {});
  EXPECT_TRUE(client->Dead());
  int32_t again = 0;
  EXPECT_EQ(client->SessionOpen("alice", "s3cret pass", kTestRequestTimeoutMs, again).Code(), zrecLostCommunication);
  auto fresh = MakeClient(server.port, true, "");
  EXPECT_EQ(fresh->Activate().Code(), zrecCannotConnectToServer) << "not registered yet: 11278";
}

TEST_F(ServerProgram, ClientKilledWithSigkillLosesItsRecord) {
  ServerProcess server;
  ASSERT_TRUE(server.Start(config));
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  // The client runs in a child process (this process has no threads yet).
  const pid_t child = fork();
  if (child == 0) {
    auto c = MakeClient(server.port, false, server.fingerprint, kHolderHeartbeatMs);
    int32_t sid = 0;
    const char ok = c->Activate().ok() && c->SessionOpen("alice", "s3cret pass", kTestRequestTimeoutMs, sid).ok();
    (void)!write(ready[1], &ok, 1);
    if (!ok) _exit(1);
    for (;;) pause();
  }
  // The child is killed whatever the checks below find, so it never outlives
  // the test holding the test runner's output open.
  struct ChildGuard {
    pid_t pid;
    ~ChildGuard() {
      if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  } guard{child};
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 1);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  guard.pid = -1;
  // Within twice its heartbeat and one watchdog interval the watchdog drops
  // it; the test waits for the server's word, not for a time.
  EXPECT_TRUE(server.WaitForLog("silent for longer than twice its heartbeat"));
  EXPECT_EQ(server.Stop(SIGTERM), 0);
  EXPECT_TRUE(server.WaitForLog("0 sessions left open"));
}

// The program serves SQL: a remote client's statements run on the server's
// SQL engine (a table made, a row put in, a query's result cursor read).
TEST_F(ServerProgram, RunsTheSqlOfRemoteClients) {
  AddPropAlias();
  ServerProcess server;
  ASSERT_TRUE(server.Start(config));
  RemoteLogin login;
  LogIn(server, login);
  if (HasFatalFailure()) return;
  TzrAbstractSession* s = login.session;
  TzrAbstractDatabase* db = nullptr;
  ASSERT_EQ(s->DatabaseOpen(db, "Name", "Prop", 2, kzrShareShared, 0), 0);
  auto run = [&](const std::string& sql, TzrAbstractCursor*& cursor) {
    std::vector<uint8_t> prep, parmsg, result;
    int32_t stage = 0;
    const int32_t code =
        db->ExecDirect(kTestRequestTimeoutMs, sql, prep, nullptr, parmsg, cursor, 0, result, stage);
    EXPECT_EQ(stage, 4) << sql;
    return code;
  };
  TzrAbstractCursor* none = nullptr;
  ASSERT_EQ(run("CREATE TABLE Rent (Id INTEGER, Amount FLOAT)", none), 0);
  ASSERT_EQ(run("INSERT INTO Rent VALUES (1, 2500.5), (2, 100)", none), 0);
  bool exists = false;
  ASSERT_EQ(db->TableExists("Rent", exists), 0);
  EXPECT_TRUE(exists);
  TzrAbstractCursor* rows = nullptr;
  ASSERT_EQ(run("SELECT Id FROM Rent WHERE Amount > 1000", rows), 0);
  ASSERT_NE(rows, nullptr);
  int64_t count = 0;
  ASSERT_EQ(rows->GetRecordCount(count), 0);
  EXPECT_EQ(count, 1);  // only the row of 2500.5
  login.LogOut();
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

// A table file cut short while the server was stopped: the server refuses
// it at the client's open with the code of a damaged file, and its log names
// the database, the table, the file, its size and the size its header gives.
TEST_F(ServerProgram, ATableFileCutShortIsRefusedAndLogged) {
  AddPropAlias();
  {
    ServerProcess server;
    ASSERT_TRUE(server.Start(config));
    RemoteLogin login;
    LogIn(server, login);
    if (HasFatalFailure()) return;
    TzrAbstractDatabase* db = nullptr;
    ASSERT_EQ(login.session->DatabaseOpen(db, "Name", "Prop", 2, kzrShareShared, 0), 0);
    std::vector<uint8_t> prep, parmsg, result;
    int32_t stage = 0;
    TzrAbstractCursor* none = nullptr;
    ASSERT_EQ(db->ExecDirect(kTestRequestTimeoutMs, "CREATE TABLE Rent (Id INTEGER, Amount FLOAT)", prep, nullptr,
                             parmsg, none, 0, result, stage),
              0);
    login.LogOut();
    ASSERT_EQ(server.Stop(SIGTERM), 0);
  }
  const std::string file = zrTableFileIn(dir.path / "data");
  ASSERT_FALSE(file.empty());
  const zrHeaderSize header = zrReadHeaderSize(file);
  ASSERT_EQ(header.blockSize, 4096u);
  const uint32_t blocks = header.blocks;
  ASSERT_GE(blocks, 2u);
  std::filesystem::resize_file(file, 4096);  // the header block alone
  ServerProcess server;
  ASSERT_TRUE(server.Start(config));
  RemoteLogin login;
  LogIn(server, login);
  if (HasFatalFailure()) return;
  TzrAbstractDatabase* db = nullptr;
  ASSERT_EQ(login.session->DatabaseOpen(db, "Name", "Prop", 2, kzrShareShared, 0), 0);
  TzrAbstractCursor* cursor = nullptr;
  EXPECT_EQ(db->CursorOpen(cursor, "Rent", 2, kzrShareShared, kTestRequestTimeoutMs, nullptr), zrecCorruptFile);
  EXPECT_TRUE(server.WaitForLog("database \"Prop\": table \"Rent\" cannot be opened: Corrupt file - other than "
                                "header. [" + file + ": the file holds 4096 bytes, but its header counts " +
                                std::to_string(blocks) + " blocks of 4096 bytes (" +
                                std::to_string(uint64_t(blocks) * 4096) + " bytes)"));
  login.LogOut();
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

// Two client processes through the program's dispatcher: while one holds
// the database exclusively inside an open transaction the other is refused;
// once the holder is killed, the watchdog frees its session (rolling back)
// and the database opens.
TEST_F(ServerProgram, KilledHolderReleasesItsDatabase) {
  AddPropAlias();
  ServerProcess server;
  ASSERT_TRUE(server.Start(config));
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    auto t = MakeClient(server.port, false, server.fingerprint, kHolderHeartbeatMs);
    TzrRemoteServerEngine engine;
    engine.SetTransport(t.get());
    TzrAbstractSession* s = nullptr;
    TzrAbstractDatabase* db = nullptr;
    char ok = t->Activate().ok();
    if (ok) {
      engine.Activate();
      ok = engine.SessionOpen(s, "alice", "s3cret pass", kTestRequestTimeoutMs) == 0 &&
           s->DatabaseOpen(db, "Name", "Prop", 2, kzrShareExclusive, 0) == 0 &&
           db->TransactionStart(false, false) == 0;
    }
    (void)!write(ready[1], &ok, 1);
    if (!ok) _exit(1);
    for (;;) pause();
  }
  struct ChildGuard {
    pid_t pid;
    ~ChildGuard() {
      if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  } guard{child};
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 1);

  RemoteLogin login;
  LogIn(server, login);
  if (HasFatalFailure()) return;
  TzrAbstractSession* s = login.session;
  TzrAbstractDatabase* db = nullptr;
  EXPECT_EQ(s->DatabaseOpen(db, "Name", "Prop", 2, kzrShareShared, 0), zrecCannotOpenExclusive);

  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  guard.pid = -1;
  EXPECT_TRUE(server.WaitForLog("silent for longer than twice its heartbeat"));
  ASSERT_EQ(s->DatabaseOpen(db, "Name", "Prop", 2, kzrShareShared, 0), 0);
  int32_t level = 0;
  EXPECT_EQ(db->TransactionGetLevel(level), zrecNoTransactionInProgress);
  login.LogOut();
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

// A client process that runs numbered steps on the parent's word (one byte
// down a pipe) and answers each with its result code.
struct StepChild {
  pid_t pid = -1;
  int down = -1, up = -1;
  template <class Steps>
  bool Start(Steps steps) {
    int d[2], u[2];
    if (pipe(d) != 0 || pipe(u) != 0) return false;
    pid = fork();
    if (pid == 0) {
      close(d[1]);
      close(u[0]);
      char step = 0;
      while (read(d[0], &step, 1) == 1) {
        const int32_t code = steps(step);
        (void)!write(u[1], &code, sizeof code);
      }
      _exit(0);
    }
    close(d[0]);
    close(u[1]);
    down = d[1];
    up = u[0];
    return pid > 0;
  }
  int32_t Run(char step) {
    int32_t code = -1;
    if (write(down, &step, 1) != 1 || read(up, &code, sizeof code) != sizeof code) return -1;
    return code;
  }
  void Kill() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      pid = -1;
    }
  }
  ~StepChild() {
    Kill();
    close(down);
    close(up);
  }
};

// Id (key "ById"); rows are records of it.
std::unique_ptr<TzrDataDictionary> RentDefinition() {
  auto d = std::make_unique<TzrDataDictionary>();
  d->AddField("Id", "", zrtInt32, 0, 0, false);
  d->AddIndex("ById", 0, false, "")->CompKey()->AddKeyField(0);
  return d;
}
std::vector<uint8_t> RentRow(int32_t id) {
  auto d = RentDefinition();
  std::vector<uint8_t> r(static_cast<size_t>(d->GetRecordLength()));
  d->InitRecord(r.data());
  d->SetRecordField(0, r.data(), &id);
  return r;
}

// The locks of one client process as another sees them through the server:
// a record lock (10241), a table lock (10245), a write transaction that a
// reading transaction waits for (10249) while a read outside one sees the
// committed rows; after SIGKILL of the holder everything is free again and
// its uncommitted insert is gone.
TEST_F(ServerProgram, LocksOfAnotherProcessAndOfAKilledOne) {
  AddPropAlias();
  ServerProcess server;
  ASSERT_TRUE(server.Start(config));

  // The holder: its own transport, engine, database and
  // two cursors, all made in the child after the fork.
  StepChild holder;
  std::unique_ptr<TzrWinsockTransport> ht;
  std::unique_ptr<TzrRemoteServerEngine> he;
  TzrAbstractDatabase* hdb = nullptr;
  TzrAbstractCursor *rows = nullptr, *table = nullptr;
  ASSERT_TRUE(holder.Start([&](char step) -> int32_t {
    std::vector<uint8_t> r = RentRow(0);
    switch (step) {
      case 'o': {  // connect, build "Rent" with rows 1 and 2, open the cursors
        ht = MakeClient(server.port, false, server.fingerprint, kHolderHeartbeatMs);
        if (!ht->Activate().ok()) return -2;
        he = std::make_unique<TzrRemoteServerEngine>();
        he->SetTransport(ht.get());
        he->Activate();
        TzrAbstractSession* s = nullptr;
        int32_t code = he->SessionOpen(s, "alice", "s3cret pass", kTestRequestTimeoutMs);
        if (code == 0) code = s->DatabaseOpen(hdb, "Name", "Prop", 2, kzrShareShared, 0);
        if (code == 0) code = hdb->TableBuild(false, "Rent", *RentDefinition());
        if (code == 0) code = hdb->CursorOpen(rows, "Rent", 2, kzrShareShared, 0, nullptr);
        if (code == 0) code = hdb->CursorOpen(table, "Rent", 2, kzrShareShared, 0, nullptr);
        for (int id : {1, 2})
          if (code == 0) code = rows->RecordInsert(0, RentRow(id).data());
        return code;
      }
      case 'l': {  // lock the record with id 1
        const std::string byId = "ById";
        int32_t code = rows->SwitchToIndex(&byId, 0, false);
        if (code == 0) code = rows->SetToKey(zrksFirstEqual, 1, 0, RentRow(1).data());
        if (code == 0) code = rows->RecordGetNext(1, r.data());
        return code;
      }
      case 'u': return rows->RecordRelLock(true);
      case 't': return table->TableLockAcquire(zrtlWrite);
      case 'r': return table->TableLockRelease(zrtlWrite, true);
      case 'x': {  // a write transaction with an uncommitted row 3
        int32_t code = hdb->TransactionStart(false, false);
        if (code == 0) code = rows->RecordInsert(0, RentRow(3).data());
        return code;
      }
    }
    return -3;
  }));
  ASSERT_EQ(holder.Run('o'), 0);

  RemoteLogin login;
  LogIn(server, login);
  if (HasFatalFailure()) return;
  TzrAbstractSession* s = login.session;
  TzrAbstractDatabase* db = nullptr;
  // Time-out 0: a conflicting request gives up at once instead of waiting.
  ASSERT_EQ(s->DatabaseOpen(db, "Name", "Prop", 2, kzrShareShared, 0), 0);
  TzrAbstractCursor* c = nullptr;
  ASSERT_EQ(db->CursorOpen(c, "Rent", 2, kzrShareShared, 0, nullptr), 0);
  const std::string byId = "ById";
  ASSERT_EQ(c->SwitchToIndex(&byId, 0, false), 0);
  std::vector<uint8_t> r = RentRow(0);
  auto ids = [&] {
    std::vector<int32_t> out;
    if (c->SetToBegin() != 0) return out;
    while (c->RecordGetNext(0, r.data()) == 0) out.push_back(int32_t(zrLoad32(r.data())));
    return out;
  };
  auto lockFirst = [&] {
    int32_t code = c->SetToKey(zrksFirstEqual, 1, 0, RentRow(1).data());
    if (code == 0) code = c->RecordGetNext(1, r.data());
    if (code == 0) (void)c->RecordRelLock(true);
    return code;
  };

  ASSERT_EQ(holder.Run('l'), 0);
  EXPECT_EQ(lockFirst(), zrecRecordLockedByOther);
  ASSERT_EQ(holder.Run('u'), 0);
  EXPECT_EQ(lockFirst(), 0);

  ASSERT_EQ(holder.Run('t'), 0);
  EXPECT_EQ(c->TableLockAcquire(zrtlWrite), zrecFileLocked);
  ASSERT_EQ(holder.Run('r'), 0);

  ASSERT_EQ(holder.Run('x'), 0);
  ASSERT_EQ(db->TransactionStart(false, false), 0);
  EXPECT_EQ(c->SetToBegin(), 0);
  EXPECT_EQ(c->RecordGetNext(0, r.data()), zrecLockTimeout);
  EXPECT_EQ(db->TransactionRollback(), 0);
  EXPECT_EQ(ids(), (std::vector<int32_t>{1, 2}));

  ASSERT_EQ(holder.Run('l'), 0);  // and hold a record lock too
  holder.Kill();
  // The watchdog closes the silent client: its transaction rolls back and
  // its locks go. The test waits for the server's word, not for a time.
  EXPECT_TRUE(server.WaitForLog("silent for longer than twice its heartbeat"));
  EXPECT_EQ(lockFirst(), 0);
  EXPECT_EQ(c->TableLockAcquire(zrtlWrite), 0);
  EXPECT_EQ(c->TableLockRelease(zrtlWrite, true), 0);
  EXPECT_EQ(ids(), (std::vector<int32_t>{1, 2}));
  login.LogOut();
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

// --- Hostile peers against the program ----------------------------------------------

// A plain TCP connection to the server that sends what the test says.
struct RawSocket {
  int fd = -1;
  explicit RawSocket(uint16_t port) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      close(fd);
      fd = -1;
    }
    const timeval bound{60, 0};  // an upper bound for a wait, not a wait
    if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  }
  ~RawSocket() {
    if (fd >= 0) close(fd);
  }
  void Write(const std::vector<uint8_t>& bytes) {
    if (fd >= 0) (void)!send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
  // True when the server closed the connection (end of stream or reset),
  // false when the bound ran out first.
  bool ClosedByServer() {
    if (fd < 0) return true;
    uint8_t buf[4096];
    for (;;) {
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
      if (n < 0 && errno != EINTR) return false;
    }
  }
};

std::vector<uint8_t> HeaderBytes(const TzrTransportHeader& h) {
  std::vector<uint8_t> raw(32);
  zrEncodeHeader(h, raw.data());
  return raw;
}

// Held idle and half-open connections and finished TLS handshakes: a
// logged-in client is served, a new one logs in while they are held, the
// server closes every one of them (the oldest give way to newcomers, the
// rest at the login time-out of fifteen seconds, which leaves a real client
// on a loaded machine room to connect and send its login) and its memory
// stays bounded.
TEST_F(ServerProgram, HeldConnectionsNeitherLockLoginsOutNorGrowTheServer) {
  AddPropAlias();
  AmendIni(config)
      << "[limits]\nlogin_timeout_ms = 15000\npending_connections = 8\npending_per_address = 4\n"
         "connections = 32\n";
  ServerProcess server;
  ASSERT_TRUE(server.Start(config));
  const long startHwm = server.StatusKb("VmHWM");
  RemoteLogin first;
  LogIn(server, first);
  if (HasFatalFailure()) return;

  constexpr int kEach = 16;
  std::vector<std::unique_ptr<RawSocket>> raw;          // idle, or half a TLS record
  std::vector<std::unique_ptr<TzrSocketStream>> tls;    // finished handshakes
  for (int k = 0; k < kEach; ++k) {
    raw.push_back(std::make_unique<RawSocket>(server.port));  // idle
    raw.push_back(std::make_unique<RawSocket>(server.port));  // half-open handshake
    raw.back()->Write({0x16, 0x03, 0x01, 0x02, 0x00, 0x01, 0x00});
    std::unique_ptr<TzrSocketStream> s;
    if (!TzrSocketStream::Connect("127.0.0.1", server.port, {false, server.fingerprint}, s).ok())
      continue;  // already pushed out by a newer connection
    s->SetReceiveTimeout(60000);  // an upper bound, not a wait
    tls.push_back(std::move(s));
  }
  // While they are held: the logged-in client works, a new one logs in.
  EXPECT_EQ(Work(first), 0);
  RemoteLogin second;
  LogIn(server, second);
  if (HasFatalFailure()) return;
  EXPECT_EQ(Work(second), 0);

  int closed = 0;
  for (auto& r : raw) closed += r->ClosedByServer();
  for (auto& t : tls) {
    TzrTransportHeader h;
    const TzrStatus st = t->ReceiveHeader(h, 64, zrecLostCommunication);
    closed += !st.ok() && st.Text().find("no reply in time") == std::string::npos;
  }
  EXPECT_EQ(closed, int(raw.size() + tls.size()));
  EXPECT_EQ(Work(first), 0);
  // Two logins hash with 64 MB each, one at a time.
  ExpectPeakGrowthBelow(server, startHwm, 160 * 1024,
                        std::to_string(raw.size() + tls.size()) + " hostile connections");
  first.LogOut();
  second.LogOut();
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

// Headers that claim 64 MB: before login each is refused at once, with
// nothing allocated; after login memory follows the bytes that arrive.
// Sixteen connections of four logged-in clients each claim 64 MB and send
// 1,000 bytes; the server's memory grows by far less than what they claim,
// and another client is served meanwhile (all of one account, which may
// hold that many here).
TEST_F(ServerProgram, ClaimedLengthsCostOnlyWhatArrives) {
  AddPropAlias();
  AmendIni(config) << "[server]\nsecurity = plain\n[limits]\nconnections_per_account = 32\n";
  ServerProcess server;
  ASSERT_TRUE(server.Start(config));
  const long startRss = server.StatusKb("VmRSS");
  {
    std::vector<std::unique_ptr<RawSocket>> early;
    TzrTransportHeader c;
    c.packetType = 10;
    c.totalLength = 32 + 64u * 1024 * 1024;
    for (int k = 0; k < 64; ++k) {
      early.push_back(std::make_unique<RawSocket>(server.port));
      early.back()->Write(HeaderBytes(c));
    }
    int closed = 0;
    for (auto& r : early) closed += r->ClosedByServer();
    EXPECT_EQ(closed, 64);
  }
  const long earlyRss = server.StatusKb("VmRSS");
  std::printf("server VmRSS %ld kB at start, %ld kB after 64 claims of 64 MB before login\n",
              startRss, earlyRss);
  EXPECT_LT(earlyRss - startRss, 32 * 1024);
  // Registration and login by hand: the client's id, key and session.
  struct HandLogin {
    int32_t clientId = 0, sid = 0;
    std::vector<uint8_t> keyData;
  };
  auto logInByHand = [](RawPeer& peer, HandLogin& out) {
    out.clientId = RegisterByHand(peer, &out.keyData);
    ASSERT_TRUE(out.clientId != 0 && out.keyData.size() == 4);
    TzrBlowFishRC4 cipher(zrDefaultLoginKeyText);
    std::vector<uint8_t> login;
    ASSERT_TRUE(zrEncipherLogin({"alice", "s3cret pass", kTestRequestTimeoutMs, zrClientVersion}, cipher,
                                login)
                    .ok());
    TzrTransportHeader h;
    h.clientId = out.clientId;
    h.packetType = 20;
    h.messageId = zrSessionOpenMessageId;
    peer.Send(h, login);
    std::vector<uint8_t> sidData;
    const auto opened = peer.Next(&sidData);
    ASSERT_TRUE(opened && opened->errorCode == 0 && sidData.size() >= 4);
    out.sid = int32_t(zrLoad32(sidData.data()));
  };

  RemoteLogin other;
  LogIn(server, other);
  if (HasFatalFailure()) return;
  EXPECT_EQ(Work(other), 0);
  const long before = server.StatusKb("VmRSS");
  // Four clients, each with as many connections as one client may hold.
  std::vector<std::unique_ptr<RawPeer>> claims;
  HandLogin client;
  for (int k = 0; k < 16; ++k) {
    auto p = std::make_unique<RawPeer>(server.port);
    if (k % zrConnectionsPerClientMost == 0) {
      logInByHand(*p, client);
      if (HasFatalFailure()) return;
    } else {
      TzrTransportHeader a;
      a.clientId = client.clientId;
      a.packetType = 12;
      p->Send(a, client.keyData);
      const auto attached = p->Next();
      ASSERT_TRUE(attached && attached->errorCode == 0);
    }
    // A request that answers shows the connection is served as logged in.
    TzrTransportHeader q;
    q.clientId = client.clientId;
    q.sessionId = client.sid;
    q.packetType = 1;
    q.messageId = 4242;
    p->Send(q, {});
    const auto answered = p->Next();
    ASSERT_TRUE(answered && answered->errorCode == zrecMessageUnrecognized);
    q.totalLength = 32 + 64u * 1024 * 1024;
    std::vector<uint8_t> bytes = HeaderBytes(q);
    bytes.resize(bytes.size() + 1000, 0x5A);
    ASSERT_EQ(send(p->s->Fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    claims.push_back(std::move(p));
  }
  EXPECT_EQ(Work(other), 0);  // served while the claims are pending
  const long after = server.StatusKb("VmRSS");
  std::printf("server VmRSS %ld kB before, %ld kB with 16 claims of 64 MB pending\n", before,
              after);
  RecordProperty("ServerVmRSSkB", std::to_string(after));
  EXPECT_LT(after - before, 64 * 1024) << "16 x 64 MB claimed, 16 x 1,000 bytes sent";
  claims.clear();
  other.LogOut();
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

// Sends bytes on a socket as far as the peer takes them; false when the
// peer closed the connection first.
bool SendAll(int fd, const std::vector<uint8_t>& bytes, size_t from = 0) {
  for (size_t at = from; at < bytes.size();) {
    const ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += size_t(n);
  }
  return true;
}

// The memory of packets being received is bounded in all, and a large
// packet's memory goes back when it has been served. Packets of at most 8
// MiB, 16 MiB for those being received: two sessions send 7.5 MiB of an 8
// MiB packet each and hold it there (the server's socket buffers hold far
// less than the 3.5 MiB past the last doubling to 8 MiB, so when the sends
// return the server holds 8 MiB for each); four more sessions, each trying
// the same, have their connections closed, with a line each in the log.
// The held packets are finished and served: the server's memory is back
// near its idle figure while their connections stay open, and the room is
// back too, since an 8 MiB packet of another session is served.
TEST_F(ServerProgram, PacketsBeingReceivedShareABoundedMemoryAndGiveItBack) {
  constexpr uint32_t kPacket = 8u << 20;           // packet_bytes
  constexpr uint64_t kRoom = 16u << 20;            // receive_bytes
  constexpr size_t kSent = kPacket - (512u << 10);  // 7.5 MiB sent of each packet
  AmendIni(config) << "[server]\nsecurity = plain\n[limits]\npacket_bytes = " << kPacket
                                       << "\nreceive_bytes = " << kRoom << "\n";
  ServerProcess server;
  ASSERT_TRUE(server.Start(config));
  std::vector<std::unique_ptr<RawSession>> sessions;
  for (int k = 0; k < 7; ++k) {
    sessions.push_back(std::make_unique<RawSession>(server.port));
    ASSERT_TRUE(sessions.back()->LoggedIn()) << k;
    ASSERT_TRUE(sessions.back()->Answered()) << k;
  }
  const long idleRss = server.StatusKb("VmRSS");  // logins and their password checks done

  TzrTransportHeader q = sessions[0]->Request();
  q.totalLength = 32 + kPacket;
  std::vector<uint8_t> packet = HeaderBytes(q);
  packet.resize(32 + kPacket, 0x5A);
  const auto packetOf = [&](RawSession& session) {
    std::vector<uint8_t> bytes = packet;
    TzrTransportHeader h = session.Request();
    h.totalLength = 32 + kPacket;
    zrEncodeHeader(h, bytes.data());
    return bytes;
  };
  std::vector<std::vector<uint8_t>> held;
  for (int k = 0; k < 2; ++k) {
    held.push_back(packetOf(*sessions[k]));
    ASSERT_TRUE(SendAll(sessions[k]->peer->s->Fd(), {held[k].begin(), held[k].begin() + 32 + kSent}));
  }
  for (int k = 2; k < 6; ++k) {
    (void)SendAll(sessions[k]->peer->s->Fd(), packetOf(*sessions[k]));
    EXPECT_FALSE(sessions[k]->peer->Next()) << "closed: " << k;
    EXPECT_TRUE(server.WaitForLog("Connection from 127.0.0.1 closed: its packet of 8388608 bytes would take the "
                                  "memory of packets being received past 16777216 bytes"))
        << k;
  }
  const long duringRss = server.StatusKb("VmRSS");

  for (int k = 0; k < 2; ++k) {
    ASSERT_TRUE(SendAll(sessions[k]->peer->s->Fd(), held[k], 32 + kSent));
    const auto answer = sessions[k]->peer->Next();
    ASSERT_TRUE(answer && answer->errorCode == zrecMessageUnrecognized) << k;
    ASSERT_TRUE(sessions[k]->Answered()) << k;
  }
  const long afterRss = server.StatusKb("VmRSS");
  ASSERT_TRUE(SendAll(sessions[6]->peer->s->Fd(), packetOf(*sessions[6])));
  const auto answer = sessions[6]->peer->Next();
  EXPECT_TRUE(answer && answer->errorCode == zrecMessageUnrecognized) << "the room is back";

  std::printf("server VmRSS %ld kB idle, %ld kB with two 8 MiB packets held and four refused, %ld kB after\n",
              idleRss, duringRss, afterRss);
  RecordProperty("ServerVmRSSkB", std::to_string(duringRss));
  // By hand: the room's 16 MiB, and 6 MiB for what else the connections
  // keep (64 KB each, thread stacks, a sanitizer's own); one 8 MiB packet
  // kept after it was served passes the second bound.
  EXPECT_LT(duringRss - idleRss, 22 * 1024);
  EXPECT_LT(afterRss - idleRss, 6 * 1024) << "the served packets' memory stays with the server";
  sessions.clear();
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

// Sends a heartbeat on a client's transport every half second until it
// goes, beside the heartbeat the client announced: the watchdog holds the
// client to what it announced, and this keeps it from ever seeming silent
// while the machine is slow.
class ExtraBeats {
 public:
  explicit ExtraBeats(TzrBasePooledTransport& t) : m_thread([this, &t] {
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_stop) {
      lock.unlock();
      t.SendHeartbeat();
      lock.lock();
      m_changed.wait_for(lock, std::chrono::milliseconds(500), [this] { return m_stop; });
    }
  }) {}
  ~ExtraBeats() {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_stop = false;  // GUARDED_BY(m_lock)
  std::thread m_thread;  // last: it starts with the members above in place
};

// A client that announces a heartbeat of 0xFFFFFFFF ms and is killed while
// it holds the database: the server holds it to heartbeat_max_ms and frees
// the database; a client that registers and never logs in loses its record.
// Both clients send heartbeats twice a second until the holder is killed,
// so nothing here depends on how fast the machine answers: the holder is
// closed only once it is gone, the other client never.
TEST_F(ServerProgram, UnboundedHeartbeatAndClientsThatNeverLogIn) {
  AddPropAlias();
  AmendIni(config)
      << "[limits]\nheartbeat_ms = 1000\nheartbeat_max_ms = 5000\nlogin_timeout_ms = 2000\n";
  ServerProcess server;
  ASSERT_TRUE(server.Start(config));
  StepChild holder;
  std::unique_ptr<TzrWinsockTransport> ht;
  std::unique_ptr<TzrRemoteServerEngine> he;
  std::unique_ptr<ExtraBeats> holderBeats;
  ASSERT_TRUE(holder.Start([&](char) -> int32_t {
    ht = MakeClient(server.port, false, server.fingerprint, 0xFFFFFFFFu);
    if (!ht->Activate().ok()) return -2;
    holderBeats = std::make_unique<ExtraBeats>(*ht);
    he = std::make_unique<TzrRemoteServerEngine>();
    he->SetTransport(ht.get());
    he->Activate();
    TzrAbstractSession* s = nullptr;
    TzrAbstractDatabase* db = nullptr;
    int32_t code = he->SessionOpen(s, "alice", "s3cret pass", kTestRequestTimeoutMs);
    if (code == 0) code = s->DatabaseOpen(db, "Name", "Prop", 2, kzrShareExclusive, 0);
    if (code == 0) code = db->TransactionStart(false, false);
    return code;
  }));
  RemoteLogin login;
  LogIn(server, login, /*heartbeatMs=*/5000);  // the server's largest
  if (HasFatalFailure()) return;
  auto beats = std::make_unique<ExtraBeats>(*login.transport);
  ASSERT_EQ(holder.Run('o'), 0);
  EXPECT_EQ(Work(login), zrecCannotOpenExclusive);
  std::unique_ptr<TzrSocketStream> idle;
  ASSERT_TRUE(TzrSocketStream::Connect("127.0.0.1", server.port, {false, server.fingerprint}, idle).ok());
  TzrTransportHeader h;
  h.packetType = 10;  // registers, then never logs in
  ASSERT_TRUE(idle->SendPacket(h, std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}).ok());
  holder.Kill();
  EXPECT_TRUE(server.WaitForLog("silent for longer than twice its heartbeat"));
  EXPECT_TRUE(server.WaitForLog("no login within 2000 ms"));
  EXPECT_EQ(Work(login), 0);
  beats.reset();
  login.LogOut();
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

// Parallel wrong logins (a known name with a wrong password, and an unknown
// name) from many connections of one address: a correct login still gets
// through and works, and the server's memory stays bounded (password checks
// take turns per address and account, at most login_hashing at once).
TEST_F(ServerProgram, ParallelWrongLoginsAreThrottled) {
  AddPropAlias();
  AmendIni(config)
      << "[limits]\nlogin_delay_ms = 50\nlogin_hashing = 2\npending_per_address = 16\n"
         "login_timeout_ms = 600000\n";  // queued logins never time out here
  ServerProcess server;
  ASSERT_TRUE(server.Start(config));
  const long startHwm = server.StatusKb("VmHWM");
  constexpr int kAttackers = 2;
  std::atomic<bool> stop{false};
  std::atomic<int> refused{0}, other{0};
  std::vector<std::thread> attackers;
  for (int k = 0; k < kAttackers; ++k)
    attackers.emplace_back([&, k] {
      auto t = MakeClient(server.port, false, server.fingerprint, kLongHeartbeatMs);
      if (!t->Activate().ok()) {
        ++other;
        return;
      }
      while (!stop.load()) {
        int32_t sid = 0;
        const int32_t code =
            t->SessionOpen(k % 2 ? "alice" : "mallory", "guess", kTestRequestTimeoutMs, sid).Code();
        ++(code == zrecUnknownUserOrPassword ? refused : other);
      }
      t->Deactivate();
    });
  // Once every attacker has been refused at least once in all, the real
  // client logs in among them.
  for (int k = 0; k < 600000 && refused.load() < kAttackers && other.load() == 0; ++k)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  RemoteLogin login;
  LogIn(server, login);
  const bool loggedIn = !HasFatalFailure();
  if (loggedIn) EXPECT_EQ(Work(login), 0);
  stop = true;
  for (auto& t : attackers) t.join();
  EXPECT_GE(refused.load(), kAttackers);
  EXPECT_EQ(other.load(), 0);
  // At most two checks of 64 MB at once.
  ExpectPeakGrowthBelow(server, startHwm, kLoginGrowthKb, std::to_string(refused.load()) + " refused logins");
  login.LogOut();
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

// Clients that keep guessing alice's password from her own address, each
// refused at least once before she logs in. One pushed out of a full
// address (11276) registers again at once; one whose address has its most
// logins waiting (15502) asks again.
class GuessingClients {
 public:
  GuessingClients(const ServerProcess& server, int count) : m_refusedOnce(size_t(count), false) {
    for (int k = 0; k < count; ++k)
      m_threads.emplace_back([this, &server, k] {
        // Announcing the longest heartbeat: one the watchdog closed would
        // come back as a client never refused, whose guess rightly goes
        // before hers.
        auto t = MakeClient(server.port, false, server.fingerprint, kLongHeartbeatMs);
        while (!m_stop.load()) {
          if (!t->Active() || t->Dead()) {
            t->Deactivate();
            if (!t->Activate().ok()) continue;  // pushed out while registering
          }
          int32_t sid = 0;
          const int32_t code = t->SessionOpen("alice", "guess", kTestRequestTimeoutMs, sid).Code();
          if (code == zrecUnknownUserOrPassword) {
            ++m_refused;
            std::lock_guard<std::mutex> lock(m_lock);
            m_refusedOnce[size_t(k)] = true;
            m_changed.notify_all();
          } else if (code == zrecObjectInUse) {
            // The address has its most logins waiting, none behind this
            // one: asked again soon, as a guesser would (the pause only
            // spares the machine).
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          } else if (code != zrecLostCommunication) {
            ++m_unexpected;
          }
        }
        t->Deactivate();
      });
  }
  ~GuessingClients() { Stop(); }
  // Waits until each client has been refused (its logins then wait behind
  // those of clients never refused).
  void AwaitEachRefused() {
    std::unique_lock<std::mutex> lock(m_lock);
    m_changed.wait(lock, [this] {
      return std::all_of(m_refusedOnce.begin(), m_refusedOnce.end(), [](bool r) { return r; });
    });
  }
  int Refused() const { return m_refused.load(); }
  int Unexpected() const { return m_unexpected.load(); }
  void Stop() {
    m_stop = true;
    for (auto& t : m_threads)
      if (t.joinable()) t.join();
  }

 private:
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_refused{0}, m_unexpected{0};
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<bool> m_refusedOnce;  // GUARDED_BY(m_lock)
  std::vector<std::thread> m_threads;
};

void ServerProgram::OwnerLogsInAheadOfGuessers(ServerProcess& server, GuessingClients& guessers, long startHwm) {
  // Her client registers first; the guesses are counted while her login
  // waits and is checked, however long the machine takes to connect.
  RemoteLogin owner;
  owner.transport = MakeClient(server.port, false, server.fingerprint, kLongHeartbeatMs);
  ASSERT_TRUE(owner.transport->Activate().ok());
  owner.engine.SetTransport(owner.transport.get());
  owner.engine.Activate();
  const int before = guessers.Refused();
  ASSERT_EQ(owner.engine.SessionOpen(owner.session, "alice", "s3cret pass", kTestRequestTimeoutMs), 0);
  const int during = guessers.Refused() - before;
  EXPECT_EQ(Work(owner), 0);
  EXPECT_LE(during, 3);
  guessers.Stop();
  EXPECT_EQ(guessers.Unexpected(), 0);
  ExpectPeakGrowthBelow(server, startHwm, kLoginGrowthKb, std::to_string(guessers.Refused()) + " refused guesses");
  owner.LogOut();
}

// Eight clients guess alice's password from her address: she logs in
// ahead of the seven or eight waiting guesses (behind them she would wait
// eight delays), and the server's memory stays bounded. The time-out is
// long: a guesser the watchdog closed would come back as a client never
// refused, whose guess rightly goes before hers.
TEST_F(ServerProgram, GuessersDoNotHoldBackTheAccountsOwner) {
  AddPropAlias();
  AmendIni(config) << "[limits]\nlogin_delay_ms = 1000\nlogin_timeout_ms = 60000\n";
  ServerProcess server;
  ASSERT_TRUE(server.Start(config));
  const long startHwm = server.StatusKb("VmHWM");
  GuessingClients guessers(server, 8);
  guessers.AwaitEachRefused();
  // Seven waiting guesses went before her when turns went by age alone.
  OwnerLogsInAheadOfGuessers(server, guessers, startHwm);
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

// Four guessers on an address of three pending places, and held
// connections that fill its places before alice's own connection arrives:
// her connection comes in beside them (none of them is pushed out within
// its grace, nor hers by the three that came before it) and her login goes
// before the waiting guesses. Before the fix a newcomer always pushed the
// oldest pending connection out, and the guessers, registering again at
// once whenever they were pushed out, could keep pushing one another out
// for good (the run then never ended); now the fourth comes in beside the
// three, so every guesser is refused once and the test goes on.
TEST_F(ServerProgram, FullAddressAmongGuessersLetsANewcomerLogIn) {
  AddPropAlias();
  AmendIni(config)
      << "[limits]\nlogin_delay_ms = 1000\nlogin_timeout_ms = 60000\npending_per_address = 3\n"
         "connections = 16\n";
  ServerProcess server;
  ASSERT_TRUE(server.Start(config));
  const long startHwm = server.StatusKb("VmHWM");
  GuessingClients guessers(server, 4);
  guessers.AwaitEachRefused();
  // Held connections from alice's address, accepted before hers (the
  // server accepts in the order the connections were made).
  std::vector<std::unique_ptr<RawSocket>> held;
  for (int k = 0; k < 3; ++k) held.push_back(std::make_unique<RawSocket>(server.port));
  // Four waiting guesses would go before her when turns went by age alone.
  OwnerLogsInAheadOfGuessers(server, guessers, startHwm);
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

// --- Logins from other addresses than the owner's -------------------------------------

// A plain connection from a local address of the test's choice (every
// 127.0.0.x reaches the server on 127.0.0.1), speaking packets by hand: it
// registers, sends one login and reads its answer.
struct PeerFromAddress {
  std::unique_ptr<TzrSocketStream> s;
  PeerFromAddress(const char* address, uint16_t port) {
    const int fd = ConnectFrom(address, port);
    if (fd >= 0) (void)TzrSocketStream::Accept(fd, nullptr, s);  // a plain stream over it
  }
  // Registers a new client announcing heartbeatMs (0: the server's
  // default); false when the server did not let it.
  bool Register(uint32_t heartbeatMs = kHandHeartbeatMs) {
    if (!s) return false;
    s->SetReceiveTimeout(kTestRequestTimeoutMs);  // an upper bound, not a wait
    TzrTransportHeader h;
    h.packetType = 10;
    TzrTransportHeader reply;
    std::vector<uint8_t> data, announced(4);
    zrStore32(announced.data(), heartbeatMs);
    if (!s->SendPacket(h, announced).ok() ||
        !s->ReceiveHeader(reply, 64, zrecLostCommunication).ok() ||
        !s->ReceiveData(reply.DataLength(), data).ok() || reply.clientId == 0 || data.size() < 4)
      return false;
    clientId = reply.clientId;
    key = zrLoad32(data.data());
    return true;
  }
  // Attaches the connection to a registered client.
  bool Attach(int32_t id, uint32_t clientKey) {
    if (!s) return false;
    s->SetReceiveTimeout(kTestRequestTimeoutMs);
    TzrTransportHeader h;
    h.packetType = 12;
    h.clientId = id;
    std::vector<uint8_t> k(4);
    zrStore32(k.data(), clientKey);
    TzrTransportHeader reply;
    std::vector<uint8_t> data;
    attachCode = -1;
    if (!s->SendPacket(h, k).ok() || !s->ReceiveHeader(reply, 64, zrecLostCommunication).ok() ||
        !s->ReceiveData(reply.DataLength(), data).ok())
      return false;
    attachCode = reply.errorCode;
    if (reply.errorCode != 0) return false;
    clientId = id;
    key = clientKey;
    return true;
  }
  // The code of the last attach's answer; -1 when the connection ended first.
  int32_t attachCode = 0;
  // Sends a login of the registered client.
  bool Login(const std::string& user, const std::string& password = "guess") {
    TzrBlowFishRC4 cipher(zrDefaultLoginKeyText);
    std::vector<uint8_t> login;
    if (!s || !zrEncipherLogin({user, password, kTestRequestTimeoutMs, zrClientVersion}, cipher, login).ok())
      return false;
    TzrTransportHeader h;
    h.clientId = clientId;
    h.packetType = 20;
    h.messageId = zrSessionOpenMessageId;
    return s->SendPacket(h, login).ok();
  }
  // Registers and sends the login; false when the server did not let it.
  bool SendLogin(const std::string& user) { return Register() && Login(user); }
  int32_t clientId = 0;
  uint32_t key = 0;
  // The answer's code; -1 when the connection ended first, -2 when the
  // bound of the wait (the receive time-out) ran out first.
  int32_t Answer() {
    TzrTransportHeader h;
    std::vector<uint8_t> data;
    if (!s) return -1;
    TzrStatus r = s->ReceiveHeader(h, 64, zrecLostCommunication);
    if (r.ok()) r = s->ReceiveData(h.DataLength(), data);
    if (!r.ok()) return r.Text().find("no reply in time") != std::string::npos ? -2 : -1;
    return h.errorCode;
  }
  // Closes the connection (the peer goes).
  void Close() { s.reset(); }
};

// Her logins whose connection was lost (and sent once more), in this run.
std::atomic<int> ownersLostConnections{0};

// How long the owner of alice waits for her login (from 127.0.0.1, her
// client registered, sending its heartbeat as the program does), in ms; -1
// when she is refused. With client, on that client (registered already).
int64_t OwnersLoginMs(const ServerProcess& server, TzrWinsockTransport* client = nullptr,
                      const char* password = "s3cret pass") {
  const auto start = std::chrono::steady_clock::now();
  TzrStatus s;
  // On a connection of her own, a login whose connection is lost is sent
  // once more over a new one, as the program's login dialog does; the wait
  // counts from her first try.
  for (int attempt = 0; attempt < (client ? 1 : 2); ++attempt) {
    std::unique_ptr<TzrWinsockTransport> own;
    TzrWinsockTransport* on = client;
    if (!on) {
      const bool plain = server.fingerprint == "none";
      own = MakeClient(server.port, plain, plain ? "" : server.fingerprint, 10000);
      if (const TzrStatus a = own->Activate(); !a.ok()) {
        std::printf("the owner could not connect: %d %s\n", a.Code(), a.Text().c_str());
        return -1;
      }
      on = own.get();
    }
    int32_t sid = 0;
    s = on->SessionOpen("alice", password, kTestRequestTimeoutMs, sid);
    if (own) own->Deactivate();
    if (s.ok() || s.Code() != zrecLostCommunication) break;
    ++ownersLostConnections;
    std::printf("the owner's login lost its connection: %s\n", s.Text().c_str());
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  std::printf("the owner waited %lld ms for her login%s%s\n", static_cast<long long>(ms.count()),
              s.ok() ? "" : ", refused: ", s.ok() ? "" : s.Text().c_str());
  ::testing::Test::RecordProperty("OwnersLoginMs", std::to_string(ms.count()));
  return s.ok() ? ms.count() : -1;
}

// Starts the server and lets alice log in once from 127.0.0.1: her address
// is known to the server from then on.
void StartWithOwnerKnown(ServerProcess& server, const std::string& config) {
  ASSERT_TRUE(server.Start(config));
  ASSERT_GE(OwnersLoginMs(server), 0);
}

// The bound of her wait where the order of logins is the point: she waits
// for the check under way on her account and one delay (3 s) after it, then
// for her own check; the bound leaves room for a loaded machine, and is well
// short of what the faults held her (a delay for each of a dozen queued
// guesses).
constexpr int64_t kOwnersBoundMs = 20000;
// The bound where the faults refused her, reset her connection or held her
// for good (a delay of ten minutes): an upper bound only, for a slow machine.
constexpr int64_t kOwnersGenerousBoundMs = 120000;

// The owner logs in within the bound.
void ExpectOwnerLogsInInTime(const ServerProcess& server, TzrWinsockTransport* client = nullptr,
                             const std::string& what = "", int64_t boundMs = kOwnersBoundMs) {
  const int64_t waited = OwnersLoginMs(server, client);
  EXPECT_GE(waited, 0) << "refused " << what;
  EXPECT_LT(waited, boundMs) << what;
}

class GuessesFromElsewhere : public ServerProgram {
 protected:
  void SetUp() override {
    ServerProgram::SetUp();
    AmendIni(config) << "[server]\nsecurity = plain\n[limits]\nlogin_delay_ms = 3000\n";
  }
  // From 127.0.0.2, twelve logins for an unknown name on twelve
  // connections, then one wrong login for alice: the first refused closes
  // the address for the delay, the others wait behind it; the guess for
  // alice waits for the address, not for her account. With `close`, the
  // twelve connections are closed at once: their logins leave the queues.
  void Run(bool close) {
    ServerProcess server;
    ASSERT_TRUE(server.Start(config));
    std::vector<std::unique_ptr<PeerFromAddress>> mallory;
    for (int k = 0; k < 12; ++k) {
      mallory.push_back(std::make_unique<PeerFromAddress>("127.0.0.2", server.port));
      ASSERT_TRUE(mallory.back()->SendLogin("mallory"));
    }
    if (close)
      for (auto& m : mallory) m->Close();
    PeerFromAddress guess("127.0.0.2", server.port);
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(guess.SendLogin("alice"));

    ExpectOwnerLogsInInTime(server);
    if (close) {
      // The closed ones were never checked: the guess's turn came at the
      // first delay's end, and its answer one delay later.
      EXPECT_EQ(guess.Answer(), zrecUnknownUserOrPassword);
      EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(kOwnersBoundMs));
    }
    EXPECT_EQ(server.Stop(SIGTERM), 0);
  }
};

TEST_F(GuessesFromElsewhere, QueuedGuessesLeftWaitingDoNotHoldTheOwnerOff) { Run(false); }

TEST_F(GuessesFromElsewhere, QueuedGuessesWhoseConnectionsClosedLeaveAtOnce) { Run(true); }

// Threads that guess alice's password from the given addresses, a new
// connection (a client never refused) for each guess, until the server
// stops; refusals are counted per address. A guess waits behind the others
// of its address, a login delay each (16 threads, 3 s: some 50 s, more on
// a loaded machine), so its answer is awaited for up to five minutes, an
// upper bound only: the stopping server ends every waiting guess.
class FreshGuessers {
 public:
  FreshGuessers(uint16_t port, std::vector<std::string> addresses, int threads)
      : m_addresses(std::move(addresses)) {
    for (int k = 0; k < threads; ++k)
      m_threads.emplace_back([this, port, k] {
        const std::string& address = m_addresses[size_t(k) % m_addresses.size()];
        while (!m_stop.load()) {
          PeerFromAddress p(address.c_str(), port);
          if (!p.SendLogin("alice")) continue;  // the server is stopping
          // Waits for the answer in slices, so that a test ending early
          // does not wait for the bound.
          const auto bound = std::chrono::steady_clock::now() + std::chrono::minutes(5);
          pollfd f{p.s->Fd(), POLLIN | POLLRDHUP, 0};
          while (poll(&f, 1, 200) == 0 && !m_abandon.load() && std::chrono::steady_clock::now() < bound) {
          }
          const int32_t code = f.revents ? p.Answer() : -2;
          std::lock_guard<std::mutex> g(m_lock);
          if (code == zrecUnknownUserOrPassword) {
            ++m_refused[address];
            m_changed.notify_all();
          } else if (code == zrecObjectInUse) {
            // The address has its most logins waiting: refused at once, as
            // the server's rules say.
          } else if (!m_stop.load() || (code != -1 && code != zrecLostCommunication)) {
            // (A stopping server ends a waiting login with 11276, or drops it.)
            m_unexpected.push_back(code);
          }
        }
      });
  }
  ~FreshGuessers() {
    m_abandon = true;  // the test ended early: nobody waits for answers
    Join();
  }
  // Before the server stops: its answers then are no longer unexpected.
  void Stopping() { m_stop = true; }
  // Waits (bounded generously) until each address has been refused.
  bool AwaitEachAddressRefused() {
    std::unique_lock<std::mutex> g(m_lock);
    return m_changed.wait_for(g, std::chrono::minutes(2),
                              [&] { return m_refused.size() == m_addresses.size(); });
  }
  // Once the server has stopped (every waiting guess ends): the answers
  // that were neither a refusal nor, after Stopping, the server going
  // (-1: the connection closed, -2: no answer within the bound).
  std::vector<int32_t> Join() {
    m_stop = true;
    for (auto& t : m_threads)
      if (t.joinable()) t.join();
    std::lock_guard<std::mutex> g(m_lock);
    return m_unexpected;
  }

 private:
  const std::vector<std::string> m_addresses;
  std::atomic<bool> m_stop{false}, m_abandon{false};
  std::vector<int32_t> m_unexpected;     // GUARDED_BY(m_lock)
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::map<std::string, int> m_refused;  // GUARDED_BY(m_lock)
  std::vector<std::thread> m_threads;    // last: they start with the members above in place
};

// Sixteen threads guess alice's password from 127.0.0.2 and 127.0.0.3 with
// a new connection (a client never refused) for each guess. Once each
// address has been refused, their guesses go after her login, however long
// they have waited.
TEST_F(GuessesFromElsewhere, FreshConnectionsOfGuessingAddressesGoAfterTheOwner) {
  ServerProcess server;
  ASSERT_TRUE(server.Start(config));
  FreshGuessers guessers(server.port, {"127.0.0.2", "127.0.0.3"}, 16);
  EXPECT_TRUE(guessers.AwaitEachAddressRefused());
  ExpectOwnerLogsInInTime(server);
  guessers.Stopping();
  EXPECT_EQ(server.Stop(SIGTERM), 0);
  EXPECT_EQ(guessers.Join(), std::vector<int32_t>{});
}

// --- An owner logging in from an address her account used before -------------------

// Alice logged in from 127.0.0.1 once, before the server was started again
// (it remembers across a restart): her logins from there go first.
class KnownOwner : public GuessesFromElsewhere {
 protected:
  void StartRemembered(ServerProcess& server) {
    {
      ServerProcess first;
      StartWithOwnerKnown(first, config);
      ASSERT_EQ(first.Stop(SIGTERM), 0);
    }
    ASSERT_TRUE(server.Start(config));
  }
};

// A wrong login for alice from each of twenty addresses never refused
// (127.0.1.1 to .20) waits behind the first, which is refused and closes
// her account for the delay (3 s). The owner goes ahead of all of them;
// ranked by age she waited a delay for each (a minute).
TEST_F(KnownOwner, GuessesFromManyAddressesDoNotHoldHerOff) {
  ServerProcess server;
  StartRemembered(server);
  if (HasFatalFailure()) return;
  std::vector<std::unique_ptr<PeerFromAddress>> guesses;
  for (int k = 1; k <= 20; ++k) {
    guesses.push_back(std::make_unique<PeerFromAddress>(("127.0.1." + std::to_string(k)).c_str(), server.port));
    ASSERT_TRUE(guesses.back()->SendLogin("alice"));
  }
  ExpectOwnerLogsInInTime(server);
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

// Sixteen threads guess alice's password from 127.0.0.2, a new connection
// for each guess. The owner types one wrong password, then the right one
// on the same client: her address and her client are refused once now,
// yet her login still goes ahead of the waiting guesses (behind them she
// waited a delay for each).
TEST_F(KnownOwner, HerOwnTypoDoesNotPutHerBehindGuesses) {
  ServerProcess server;
  StartRemembered(server);
  if (HasFatalFailure()) return;
  FreshGuessers guessers(server.port, {"127.0.0.2"}, 16);
  EXPECT_TRUE(guessers.AwaitEachAddressRefused());
  auto client = MakeClient(server.port, true, "", 10000);
  ASSERT_TRUE(client->Activate().ok());
  EXPECT_EQ(OwnersLoginMs(server, client.get(), "her typo"), -1);
  ExpectOwnerLogsInInTime(server, client.get());
  client->Deactivate();
  guessers.Stopping();
  EXPECT_EQ(server.Stop(SIGTERM), 0);
  EXPECT_EQ(guessers.Join(), std::vector<int32_t>{});
}

// Forty logins for an unknown name from 127.0.0.2 behind one under check
// (refused, it closes the address for the whole test): sixteen
// (pending_per_address) wait and the other twenty-four are refused at once
// with 15502, so they do not fill the server's connections; alice logs in
// from 127.0.0.1 meanwhile.
TEST_F(ServerProgram, LoginsBeyondTheWaitingBoundOfAnAddressAreRefusedAtOnce) {
  AmendIni(config)
      << "[server]\nsecurity = plain\n[limits]\nlogin_delay_ms = 600000\nlogin_timeout_ms = 600000\n";
  ServerProcess server;
  ASSERT_TRUE(server.Start(config));
  std::vector<std::unique_ptr<PeerFromAddress>> peers;
  for (int k = 0; k < 41; ++k) {
    peers.push_back(std::make_unique<PeerFromAddress>("127.0.0.2", server.port));
    ASSERT_TRUE(peers.back()->SendLogin("mallory"));
  }
  // One is checked (its answer waits out the delay), sixteen wait: the
  // answers that come are those refused at once.
  std::map<int32_t, int> answers;
  std::vector<pollfd> fds;
  for (auto& p : peers) fds.push_back({p->s->Fd(), POLLIN, 0});
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  int answered = 0;
  while (answered < 24 && std::chrono::steady_clock::now() < end) {
    if (poll(fds.data(), nfds_t(fds.size()), 1000) <= 0) continue;
    for (size_t k = 0; k < fds.size(); ++k) {
      if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR)) || fds[k].fd < 0) continue;
      ++answers[peers[k]->Answer()];
      ++answered;
      fds[k].fd = -1;  // poll leaves it out from now on
    }
  }
  EXPECT_EQ(answers, (std::map<int32_t, int>{{zrecObjectInUse, 24}}));

  ExpectOwnerLogsInInTime(server, nullptr, "", kOwnersGenerousBoundMs);
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

// --- Connections of guessers that fill the server ---------------------------------

// Polls the connections of a peer address; `renew` (from the poll thread)
// replaces one that the server closed or answered. Stops with the test.
class Flood {
 public:
  using Renew = std::function<int(int fd)>;  // closes fd if open; answers the new one (-1: none)
  Flood(int count, Renew renew) : m_fds(size_t(count), -1), m_renew(std::move(renew)) {
    m_thread = std::thread([this] { Run(); });
  }
  ~Flood() {
    m_stop = true;
    m_thread.join();
    for (int fd : m_fds)
      if (fd >= 0) m_renew(fd);
  }
  // True once every connection stood at least once (bounded generously).
  bool AwaitFull() const { return WaitUntil([&] { return m_full.load(); }); }
  int Renewed() const { return m_renewed.load(); }

 private:
  void Run() {
    for (int& fd : m_fds) fd = m_renew(-1);
    m_full = true;
    std::vector<pollfd> polled(m_fds.size());
    while (!m_stop.load()) {
      for (size_t k = 0; k < m_fds.size(); ++k) polled[k] = {m_fds[k], POLLIN | POLLRDHUP, 0};
      if (poll(polled.data(), nfds_t(polled.size()), 20) < 0) continue;
      for (size_t k = 0; k < m_fds.size(); ++k)  // also those that could not be made
        if (m_fds[k] < 0 || (polled[k].revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR | POLLNVAL))) {
          m_renew(m_fds[k]);
          m_fds[k] = m_renew(-1);
          ++m_renewed;
        }
    }
  }
  std::vector<int> m_fds;  // used by the poll thread only, then by the destructor
  Renew m_renew;
  std::atomic<bool> m_stop{false}, m_full{false};
  std::atomic<int> m_renewed{0};
  std::thread m_thread;  // last: it starts with the members above in place
};

// Connections (plain) that the server closed, of those given, now.
int ClosedOnes(const std::vector<std::unique_ptr<PeerFromAddress>>& peers) {
  int closed = 0;
  for (const auto& p : peers) {
    pollfd f{p->s->Fd(), POLLIN | POLLRDHUP, 0};
    closed += poll(&f, 1, 0) > 0 && (f.revents & (POLLRDHUP | POLLHUP | POLLERR));
  }
  return closed;
}

// A client from 127.0.0.2 keeps two wrong logins in flight (for an unknown
// name: the first refused, its answer held for the long delay, the second
// waiting for the address) and attaches 48 more connections that send
// nothing, all within its heartbeat. Those await a login like any other: of them the server keeps
// twice pending_per_address (32) at most while they are new, and closes
// the rest at the login time-out (15 s, which leaves the owner's client on
// a loaded machine room to send its login); the owner logs in meanwhile.
// Before the fix they counted as waiting for the client's login: none was
// ever closed.
TEST_F(ServerProgram, ConnectionsAttachedBesideWaitingLoginsStillAwaitALogin) {
  AmendIni(config) << "[server]\nsecurity = plain\n[limits]\nlogin_delay_ms = 600000\n"
                                          "login_timeout_ms = 15000\n";
  ServerProcess server;
  ASSERT_TRUE(server.Start(config));
  PeerFromAddress refused("127.0.0.2", server.port), waiting("127.0.0.2", server.port);
  // Its heartbeat announced as the longest the server takes: the watchdog
  // leaves it alone for two minutes.
  ASSERT_TRUE(refused.Register(60000));
  ASSERT_TRUE(refused.Login("mallory"));
  ASSERT_TRUE(waiting.Attach(refused.clientId, refused.key));
  ASSERT_TRUE(waiting.Login("mallory"));
  std::vector<std::unique_ptr<PeerFromAddress>> idle;
  for (int k = 0; k < 48; ++k) {
    idle.push_back(std::make_unique<PeerFromAddress>("127.0.0.2", server.port));
    ASSERT_TRUE(idle.back()->Attach(refused.clientId, refused.key)) << k;
  }
  EXPECT_TRUE(WaitUntil([&] { return ClosedOnes(idle) >= 16; })) << ClosedOnes(idle);
  ExpectOwnerLogsInInTime(server, nullptr, "", kOwnersGenerousBoundMs);
  EXPECT_TRUE(WaitUntil([&] { return ClosedOnes(idle) == 48; })) << ClosedOnes(idle);
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

// Four addresses (127.0.0.2 to .5) fill every connection (64) with logins
// for an unknown name, sixteen each: the first refused (its answer held for
// the long delay), the others waiting. Each address opens a new one at once
// whenever the server closes one of its connections. The owner's
// connection pushes out one of theirs, theirs never push hers out, and she
// logs in every time; before the fix her connection was reset at once.
TEST_F(ServerProgram, FourAddressesFillingTheConnectionsDoNotShutTheOwnerOut) {
  AmendIni(config) << "[server]\nsecurity = plain\n[limits]\nlogin_delay_ms = 600000\n"
                                          "login_timeout_ms = 600000\n";
  ServerProcess server;
  StartWithOwnerKnown(server, config);
  if (HasFatalFailure()) return;
  std::vector<std::unique_ptr<Flood>> floods;
  for (int a = 2; a <= 5; ++a) {
    const std::string address = "127.0.0." + std::to_string(a);
    auto peers = std::make_shared<std::map<int, std::unique_ptr<PeerFromAddress>>>();
    floods.push_back(std::make_unique<Flood>(16, [address, peers, port = server.port](int fd) {
      if (fd >= 0) {
        peers->erase(fd);
        return -1;
      }
      auto p = std::make_unique<PeerFromAddress>(address.c_str(), port);
      if (!p->SendLogin("mallory")) return -1;
      const int opened = p->s->Fd();
      (*peers)[opened] = std::move(p);
      return opened;
    }));
  }
  for (auto& f : floods) ASSERT_TRUE(f->AwaitFull());
  for (int k = 0; k < 5; ++k) {
    ExpectOwnerLogsInInTime(server, nullptr, "try " + std::to_string(k), kOwnersGenerousBoundMs);
  }
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

// A server of 16 connections, full with the owner's first connection from
// 127.0.0.1 (her login under way, say) and one connection from each of 15
// addresses no account used: her client's second connection takes the
// place of one of theirs. Before the fix her own first connection counted
// against her (no address held more than hers), and the second was reset
// at once: the program's login then failed now and then under a flood of
// idle connections from many addresses.
TEST_F(ServerProgram, KnownAddressesSecondConnectionFindsRoomAmongOneFromEachNewAddress) {
  AmendIni(config) << "[server]\nsecurity = plain\n[limits]\nconnections = 16\n"
                                          "login_timeout_ms = 600000\n";
  ServerProcess server;
  StartWithOwnerKnown(server, config);
  if (HasFatalFailure()) return;
  PeerFromAddress first("127.0.0.1", server.port);
  ASSERT_TRUE(first.Register());
  // New addresses, one connection each, until the server is full: each
  // newcomer then pushes out the oldest of them, never hers.
  std::vector<std::unique_ptr<PeerFromAddress>> others;
  for (int k = 1; ClosedOnes(others) == 0; ++k) {
    ASSERT_LE(k, 40) << "the server never filled";
    others.push_back(std::make_unique<PeerFromAddress>(("127.0.3." + std::to_string(k)).c_str(), server.port));
    ASSERT_TRUE(others.back()->Register()) << k;
  }
  const int closedBefore = ClosedOnes(others);
  PeerFromAddress second("127.0.0.1", server.port);
  EXPECT_TRUE(second.Register()) << "her second connection was reset";
  EXPECT_LE(ClosedOnes(others), closedBefore + 1) << "more than one pushed out for her";
  pollfd f{first.s->Fd(), POLLIN | POLLRDHUP, 0};
  EXPECT_EQ(poll(&f, 1, 0), 0) << "her first connection was pushed out";
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

// 200 idle connections from four addresses (127.0.0.2 to .5), then from 200
// (127.0.3.1 to .200), each opened again at once when the server closes
// it, fill every connection of a server of 16 (fewer than its pending
// places, so idle connections alone fill it however fast they come): the
// owner's connection pushes out one of theirs and is not reset for them,
// and she logs in every time. Before the fix her connection was reset at
// once until the login time-out had closed some of theirs.
TEST_F(ServerProgram, IdleConnectionsReopenedAtOnceDoNotShutTheOwnerOut) {
  AmendIni(config) << "[server]\nsecurity = plain\n[limits]\nconnections = 16\n";
  ServerProcess server;
  StartWithOwnerKnown(server, config);
  if (HasFatalFailure()) return;
  for (const int addresses : {4, 200}) {
    SCOPED_TRACE(addresses);
    int next = 0;
    Flood flood(200, [&next, addresses, port = server.port](int fd) {
      if (fd >= 0) {
        close(fd);
        return -1;
      }
      const int k = next++ % addresses;
      return ConnectFrom(addresses == 4 ? "127.0.0." + std::to_string(2 + k)
                                           : "127.0.3." + std::to_string(1 + k),
                            port);
    });
    ASSERT_TRUE(flood.AwaitFull());
    // Connected is not yet accepted: the listen queue is short, and the
    // connections it could not take are accepted as the kernel retries
    // them. The server is full once it has closed one of them.
    ASSERT_TRUE(WaitUntil([&] { return flood.Renewed() > 0; })) << "the server pushed no idle connection out";
    const int lostBefore = ownersLostConnections.load();
    for (int k = 0; k < 5; ++k) {
      ExpectOwnerLogsInInTime(server, nullptr, "try " + std::to_string(k), kOwnersGenerousBoundMs);
    }
    EXPECT_EQ(ownersLostConnections.load(), lostBefore) << "the server reset her connection";
  }
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

// 56 connections from 56 addresses (127.0.2.1 to .56) keep guessing unknown
// names, never alice's: each guess costs a password check, two at once at
// most. The owner's login takes the first check slot that frees, ahead of
// the queued guesses, so few guesses are answered while she waits; before
// the fix (the slots to whoever came first) she waited behind most of them.
TEST_F(ServerProgram, OwnerTakesTheFirstFreeCheckSlotAheadOfGuesses) {
  AmendIni(config) << "[server]\nsecurity = plain\n[limits]\nlogin_hashing = 2\n"
                                          "login_timeout_ms = 600000\n";
  ServerProcess server;
  StartWithOwnerKnown(server, config);
  if (HasFatalFailure()) return;
  std::atomic<bool> stop{false};
  std::atomic<int> answered{0};
  std::vector<std::thread> guessers;
  for (int k = 1; k <= 56; ++k)
    guessers.emplace_back([&, k] {
      PeerFromAddress p(("127.0.2." + std::to_string(k)).c_str(), server.port);
      if (!p.Register()) return;
      for (int n = 0; !stop.load() && p.Login("nobody" + std::to_string(k) + "." + std::to_string(n)); ++n) {
        if (p.Answer() != zrecUnknownUserOrPassword) return;
        ++answered;
      }
    });
  // Every guesser's login has been answered once on average: they queue.
  ASSERT_TRUE(WaitUntil([&] { return answered.load() >= 56; }));
  const int before = answered.load();
  const int64_t waited = OwnersLoginMs(server);
  const int during = answered.load() - before;
  EXPECT_GE(waited, 0) << "refused";
  std::printf("%d guesses were answered while the owner waited\n", during);
  // The two checks under way when she came, one beside hers, and answers
  // on their way: a handful, against some 50 queued ahead of her.
  EXPECT_LE(during, 12);
  stop = true;
  EXPECT_EQ(server.Stop(SIGTERM), 0);
  for (auto& t : guessers) t.join();
}

// --- What one account's clients hold ------------------------------------------------

// guest/guest is a weak account whose password an attacker knows. Its
// clients announce a heartbeat of a minute, so the watchdog leaves them
// alone for the run.
class OneAccountsClients : public ServerProgram {
 protected:
  void SetUp() override {
    ServerProgram::SetUp();
    ASSERT_EQ(RunTool(config, "user add guest", "guest\n"), 0);
    AmendIni(config) << "[server]\nsecurity = plain\n[limits]\nlogin_timeout_ms = 600000\n";
  }
  // A new client of guest logs in on the connection p; the answer's code
  // (-1: the connection was closed first).
  static int32_t GuestLogsIn(PeerFromAddress& p) {
    if (!p.Register(60000) || !p.Login("guest", "guest")) return -1;
    return p.Answer();
  }
  static bool IsClosed(const PeerFromAddress& p) {
    pollfd f{p.s->Fd(), POLLIN | POLLRDHUP, 0};
    return poll(&f, 1, 0) > 0 && (f.revents & (POLLRDHUP | POLLHUP | POLLERR));
  }
  // alice logs in within the bound from her known address (as the program
  // does, with its heartbeat's connection) and from one she never used.
  static void OwnerLogsInFromKnownAndNewAddress(const ServerProcess& server, const std::string& what) {
    ExpectOwnerLogsInInTime(server, nullptr, what, kOwnersGenerousBoundMs);
    const auto start = std::chrono::steady_clock::now();
    PeerFromAddress elsewhere("127.0.0.9", server.port);
    EXPECT_TRUE(elsewhere.Register() && elsewhere.Login("alice", "s3cret pass")) << what;
    EXPECT_EQ(elsewhere.Answer(), 0) << what;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kOwnersGenerousBoundMs)) << what;
  }
};

// At the default limits (64 connections, 16 for one account's clients),
// 24 new clients log in as guest one after the other, from one address
// (127.0.1.1) and then from four (.1 to .4), each announcing a heartbeat
// as the program does, so each weighs its program's two connections (its
// heartbeat's place kept): 8 log in and stay, the other 16 are refused
// with 15502 (the log says why) and go; alice then logs in from her known
// address and from a new one. Before the first fix all 24 logged in (of
// 80, 64: every connection, and hers was reset at once); before the
// second 16 did, and the heartbeat attaches of the last 8 were refused.
TEST_F(OneAccountsClients, NewClientsOfOneAccountHoldItsShareOnly) {
  for (const int addresses : {1, 4}) {
    SCOPED_TRACE(std::to_string(addresses) + " addresses");
    ServerProcess server;
    StartWithOwnerKnown(server, config);
    if (HasFatalFailure()) return;
    std::vector<std::unique_ptr<PeerFromAddress>> in;
    std::map<int32_t, int> answers;
    for (int k = 0; k < 24; ++k) {
      auto p = std::make_unique<PeerFromAddress>(("127.0.1." + std::to_string(1 + k % addresses)).c_str(),
                                                 server.port);
      const int32_t code = GuestLogsIn(*p);
      ++answers[code];
      if (code == 0) in.push_back(std::move(p));
    }
    EXPECT_EQ(answers[0], 16 / zrProgramConnectionsPerClient);
    EXPECT_EQ(answers[zrecObjectInUse], 24 - 16 / zrProgramConnectionsPerClient);
    EXPECT_TRUE(server.WaitForLog("Login of \"guest\" on client"));
    OwnerLogsInFromKnownAndNewAddress(server, "beside guest's 16 clients");
    for (const auto& p : in) EXPECT_FALSE(IsClosed(*p)) << "a logged-in client of guest lost its connection";
    EXPECT_EQ(server.Stop(SIGTERM), 0);
  }
}

// guest logs in once from 127.0.1.1 and attaches 80 more connections to
// that client: it holds four at most (the program opens two), every
// further attach is refused with 15502 and closed (the log says why), and
// alice logs in. A connection the client closes makes room for another.
// Before the fix 63 attached and stayed, and every other connection, hers
// too, was reset at once.
TEST_F(OneAccountsClients, OneClientAttachesAFewConnectionsOnly) {
  ServerProcess server;
  StartWithOwnerKnown(server, config);
  if (HasFatalFailure()) return;
  PeerFromAddress guest("127.0.1.1", server.port);
  ASSERT_EQ(GuestLogsIn(guest), 0);
  constexpr int kFurther = zrConnectionsPerClientMost - 1;  // beside the one it logged in on
  std::vector<std::unique_ptr<PeerFromAddress>> attached, refused;
  for (int k = 0; k < 80; ++k) {
    auto p = std::make_unique<PeerFromAddress>("127.0.1.1", server.port);
    const bool ok = p->Attach(guest.clientId, guest.key);
    EXPECT_EQ(p->attachCode, k < kFurther ? 0 : zrecObjectInUse) << k;
    (ok ? attached : refused).push_back(std::move(p));
  }
  EXPECT_EQ(int(attached.size()), kFurther);
  EXPECT_TRUE(WaitUntil([&] { return ClosedOnes(refused) == int(refused.size()); }));
  EXPECT_TRUE(server.WaitForLog("refused to client"));
  OwnerLogsInFromKnownAndNewAddress(server, "beside guest's attached connections");
  EXPECT_EQ(ClosedOnes(attached), 0);
  // One goes: another takes its place once the server has seen it go
  // (tried again until then, within a generous bound).
  // The one attached is kept: WaitUntil asks once more after the last
  // try, and a second attach would find the client's places full again.
  attached.pop_back();
  std::unique_ptr<PeerFromAddress> taken;
  EXPECT_TRUE(WaitUntil([&] {
    if (taken) return true;
    auto p = std::make_unique<PeerFromAddress>("127.0.1.1", server.port);
    if (p->Attach(guest.clientId, guest.key)) {
      taken = std::move(p);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return false;
  }));
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

// A server of 8 connections keeps 4 of them for logged-in clients. Two
// clients of guest with two connections each (programs, with their
// heartbeats) hold those four. alice's login pushes out the newest client
// of guest, which holds most, both its connections (never an older one,
// never hers): her program's two places; her client's second connection
// then takes the place kept for it; a third client of guest is then
// refused with 15502, since guest would hold more than she does. Before
// the fix a logged-in connection was never pushed out, and her connection
// was reset at once.
TEST_F(OneAccountsClients, LoginOfAnAccountHoldingNoneFindsAPlaceOnAFullServer) {
  AmendIni(config) << "[limits]\nconnections = 8\n";
  ServerProcess server;
  ASSERT_TRUE(server.Start(config));
  std::vector<std::unique_ptr<PeerFromAddress>> guests;  // in the order they joined
  for (int c = 0; c < 2; ++c) {
    auto first = std::make_unique<PeerFromAddress>("127.0.1.1", server.port);
    ASSERT_EQ(GuestLogsIn(*first), 0);
    auto second = std::make_unique<PeerFromAddress>("127.0.1.1", server.port);
    ASSERT_TRUE(second->Attach(first->clientId, first->key));
    guests.push_back(std::move(first));
    guests.push_back(std::move(second));
  }
  PeerFromAddress alice("127.0.0.1", server.port);
  ASSERT_TRUE(alice.Register(60000) && alice.Login("alice", "s3cret pass"));
  EXPECT_EQ(alice.Answer(), 0);
  EXPECT_TRUE(WaitUntil([&] { return IsClosed(*guests[3]) && IsClosed(*guests[2]); }));
  EXPECT_TRUE(server.WaitForLog("holds most of the logged-in connections"));
  PeerFromAddress aliceSecond("127.0.0.1", server.port);
  EXPECT_TRUE(aliceSecond.Attach(alice.clientId, alice.key));
  PeerFromAddress third("127.0.1.1", server.port);
  EXPECT_EQ(GuestLogsIn(third), zrecObjectInUse);
  EXPECT_FALSE(IsClosed(*guests[0]));
  EXPECT_FALSE(IsClosed(*guests[1]));
  EXPECT_FALSE(IsClosed(alice));
  EXPECT_FALSE(IsClosed(aliceSecond));
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

TEST(ServerAccounts, FailedSaveKeepsTheOldFileAndSavesArePrivate) {
  TempDir dir;
  const std::string path = (dir.path / "accounts").string();
  std::ofstream(path) << "";
  chmod(path.c_str(), 0644);  // an older file others could read
  TzrAccountsFile file;
  file.TEST_UseFastHashing();
  ASSERT_TRUE(file.Add("alice", "one").ok());
  ASSERT_TRUE(file.Save(path).ok());
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string before = ReadFile(path);
  ASSERT_TRUE(file.Add("bob", "two").ok());
  for (int step : {SafeFile::kCreate, SafeFile::kWrite, SafeFile::kRename}) {
    SafeFile::TEST_FailAt(step);
    EXPECT_EQ(file.Save(path).Code(), zrecWriteFailure) << step;
    SafeFile::TEST_FailAt(SafeFile::kNoStep);
    EXPECT_EQ(ReadFile(path), before) << step;
  }
  std::ofstream(path, std::ios::app) << "carol:not-a-hash\n";
  TzrAccountsFile damaged;
  EXPECT_NE(damaged.Load(path).Text().find("line 2"), std::string::npos);
}

// A followed file is read again at each login check and taken when it
// changed; one that cannot be read or is damaged leaves the accounts read
// last in force, told once for each cause. It starts missing, as before the
// first "user add".
TEST(ServerAccounts, FollowedFileIsTakenWhenChangedAndKeptWhenBroken) {
  TempDir dir;
  const std::string path = (dir.path / "accounts").string();
  TzrAccountsFile server;
  server.TEST_UseFastHashing();
  ASSERT_TRUE(server.Load(path).ok());
  std::vector<std::string> log;
  server.FollowFile([&](const std::string& text) { log.push_back(text); });
  TzrAccountsFile admin;  // the user command's side
  admin.TEST_UseFastHashing();
  const auto save = [&](auto change) {
    change();
    return admin.Save(path).ok();
  };
  struct Login {
    const char* user;
    const char* password;
    bool ok;
  };
  const struct {
    const char* what;
    std::function<bool()> change;
    std::vector<Login> logins;
    const char* told;  // nullptr: nothing
  } steps[] = {
      {"still missing", [] { return true; }, {{"ghost", "boo", false}}, nullptr},
      {"ghost added", [&] { return save([&] { (void)admin.Add("ghost", "boo"); }); },
       {{"GHOST", "boo", true}}, "read again: 1 accounts"},
      {"valuer added", [&] { return save([&] { (void)admin.Add("valuer", "v1"); }); },
       {{"VALUER", "v1", true}, {"GHOST", "boo", true}}, "read again: 2 accounts"},
      {"valuer's password changed", [&] { return save([&] { (void)admin.Add("valuer", "v2"); }); },
       {{"VALUER", "v1", false}, {"VALUER", "v2", true}}, "read again: 2 accounts"},
      {"valuer removed", [&] { return save([&] { (void)admin.Remove("valuer"); }); },
       {{"VALUER", "v2", false}, {"GHOST", "boo", true}}, "read again: 1 accounts"},
      {"damaged", [&] { return bool(std::ofstream(path, std::ios::app) << "carol\n"); },
       {{"GHOST", "boo", true}, {"carol", "", false}},
       "is damaged at line 2; the 1 accounts read before stay in force"},
      {"removed", [&] { return std::filesystem::remove(path); }, {{"GHOST", "boo", true}},
       "No such file or directory (errno 2); the 1 accounts read before stay in force"},
      {"back, as it was before", [&] { return admin.Save(path).ok(); }, {{"GHOST", "boo", true}},
       "read again: 1 accounts"},
  };
  for (const auto& step : steps) {
    ASSERT_TRUE(step.change()) << step.what;
    const size_t before = log.size();
    for (int round = 0; round < 2; ++round)  // told once, not at every login
      for (const auto& l : step.logins)
        EXPECT_EQ(server.Authenticate(l.user, l.password), l.ok) << step.what << ": " << l.user << " " << l.password;
    ASSERT_EQ(log.size() - before, step.told ? 1u : 0u) << step.what;
    if (step.told) EXPECT_NE(log.back().find(step.told), std::string::npos) << step.what << ": " << log.back();
  }
}

TEST(ServerAccounts, EngineHostAdmitsOnlyAccountsAndFreesSessions) {
  TzrAccountsFile accounts;
  accounts.TEST_UseFastHashing();
  ASSERT_TRUE(accounts.Add("alice", "pw").ok());
  TempDir dir;
  TzrEngineSessionHost host(&accounts);
  ASSERT_TRUE(host.Start("test", {{"Data", dir.path.string()}}).ok());
  TzrServerCommandHandler handler(&host);
  struct {
    TzrLoginRecord login;
    int32_t code;
  } const cases[] = {{{"alice", "pw", 1000, zrClientVersion}, 0},
                     {{"alice", "PW", 1000, zrClientVersion}, zrecUnknownUserOrPassword},
                     {{"bob", "pw", 1000, zrClientVersion}, zrecUnknownUserOrPassword}};
  std::vector<TzrRemoteSession> open;
  for (const auto& c : cases) {
    TzrRemoteSession s;
    EXPECT_EQ(handler.AddSession(c.login, s), c.code) << c.login.userName;
    if (c.code == 0) {
      EXPECT_NE(s.hostHandle, nullptr);
      open.push_back(s);
    }
  }
  EXPECT_EQ(host.OpenSessions(), 1);
  for (auto& s : open) EXPECT_EQ(handler.RemoveSession(s), 0);
  EXPECT_EQ(host.OpenSessions(), 0);
  host.Stop();
}

// An unknown name costs one password check like a known one (so the answer's
// time tells nothing), and at most the configured number run at once.
TEST(ServerAccounts, UnknownNamesCostAHashAndHashingIsBounded) {
  TzrAccountsFile empty;
  empty.TEST_UseFastHashing();
  EXPECT_FALSE(empty.Authenticate("nobody", "pw"));
  EXPECT_EQ(empty.TEST_HashCount(), 1) << "a dummy hash when there are no accounts";

  TzrAccountsFile accounts;
  accounts.TEST_UseFastHashing();
  ASSERT_TRUE(accounts.Add("alice", "pw").ok());
  accounts.SetMaxConcurrentHashing(2);
  struct {
    const char* user;
    const char* password;
    bool ok;
  } const cases[] = {{"alice", "pw", true}, {"alice", "PW", false}, {"bob", "pw", false}, {"", "", false}};
  for (const auto& c : cases) {
    const int before = accounts.TEST_HashCount();
    EXPECT_EQ(accounts.Authenticate(c.user, c.password), c.ok) << c.user;
    EXPECT_EQ(accounts.TEST_HashCount() - before, 1) << c.user;
  }
  std::atomic<int> right{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int n = 0; n < 3; ++n) {
        const auto& c = cases[(t + n) % 4];
        right += accounts.Authenticate(c.user, c.password) == c.ok;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(right.load(), 24);
  EXPECT_LE(accounts.TEST_PeakHashing(), 2);
}

// Names are matched without regard to case. A file written before that
// rule may hold two names that differ only in case: each is reached by its
// exact name, neither by another spelling, and removing needs the exact one.
TEST(ServerAccounts, NamesDifferingOnlyInCaseOfAnOlderFileAreReachedExactly) {
  TempDir dir;
  const std::string path = (dir.path / "accounts").string();
  std::string text;
  for (const auto& [name, password] : {std::pair{"valuer", "one"}, std::pair{"VALUER", "two"}}) {
    TzrAccountsFile one;
    one.TEST_UseFastHashing();
    ASSERT_TRUE(one.Add(name, password).ok());
    ASSERT_TRUE(one.Save(path).ok());
    text += ReadFile(path);
  }
  std::ofstream(path) << text;
  TzrAccountsFile file;
  file.TEST_UseFastHashing();
  ASSERT_TRUE(file.Load(path).ok());
  EXPECT_EQ(file.Size(), 2u);
  const struct {
    const char* user;
    const char* password;
    bool ok;
  } cases[] = {{"valuer", "one", true}, {"VALUER", "two", true}, {"Valuer", "one", false}, {"Valuer", "two", false}};
  for (const auto& c : cases) EXPECT_EQ(file.Authenticate(c.user, c.password), c.ok) << c.user << " " << c.password;
  EXPECT_EQ(file.Add("Valuer", "three").Code(), zrecNameNotUnique);
  EXPECT_EQ(file.Remove("Valuer").Code(), zrecNameNotUnique);
  EXPECT_TRUE(file.Remove("VALUER").ok());
  EXPECT_TRUE(file.Authenticate("Valuer", "one")) << "one account left of that name";
  EXPECT_TRUE(file.Add("valuer", "four").ok()) << "its exact name changes its password";
  EXPECT_TRUE(file.Authenticate("VALUER", "four"));
}

TEST(ServerConfig, RefusesBadLinesWithTheirNumber) {
  TempDir dir;
  const std::string path = (dir.path / "s.ini").string();
  struct {
    const char* text;
    const char* error;  // empty = accepted
  } const cases[] = {
      {"[server]\nport = 0\nsecurity = plain\n[aliases]\nData = data\n", ""},
      {"[server]\nport = 70000\n", "line 2: port"},
      {"[server]\nsecurity = none\n", "line 2: security"},
      {"[limits]\nconnections = 0\n", "line 2: connections"},
      {"[limits]\nheartbeat_ms = 1,000\n", "whole number"},
      {"[limits]\nlogin_timeout_ms = 0\n", "line 2: login_timeout_ms"},
      {"[limits]\nlogin_hashing = 0\n", "line 2: login_hashing"},
      {"[limits]\npending_per_address = 0\n", "line 2: pending_per_address"},
      {"[limits]\nconnections_per_account = 0\n", "line 2: connections_per_account"},
      {"[limits]\nheartbeat_ms = 70000\n", "more than heartbeat_max_ms"},
      {"[limits]\nreceive_bytes = 8192\npacket_bytes = 16384\n", "receive_bytes (8192) is less than packet_bytes (16384)"},
      {"[other]\n", "unknown section"},
      {"port = 1\n", "outside any section"},
      {"[server]\ncolour = blue\n", "unknown key"},
      // The offer is one of the two levels; no other is guessed at.
      {"[server]\nprotocol = 10802\n", "s.ini, line 2: protocol is 10800"},
      {"[server]\nname = x\nprotocol = 1.0800\n", "s.ini, line 3: protocol is 10800"},
      {"[server]\nprotocol =\n", "line 2: protocol"},
      {"[backup]\nkeep = 0\n", "line 2: keep is 1 to 1000"},
      {"[backup]\nkeep = 1001\n", "line 2: keep is 1 to 1000"},
      {"[backup]\nfolder =\n", "line 2: folder names"},
      {"[backup]\nhours = 2\n", "line 2: unknown key"},
  };
  for (const auto& c : cases) {
    std::ofstream(path) << c.text;
    TzrServerConfig config;
    const TzrStatus s = zrLoadServerConfig(path, config);
    if (*c.error == 0) {
      EXPECT_TRUE(s.ok()) << s.Text();
      EXPECT_TRUE(config.plain);
      EXPECT_EQ(config.aliases["Data"], (dir.path / "data").string());
      EXPECT_EQ(config.accounts, (dir.path / "accounts").string());
      EXPECT_EQ(config.receiveBytes, 268435456u) << "4 x 64 MiB when not set";
      EXPECT_EQ(config.protocol, 10801) << "the extensions offered when not set";
    } else {
      EXPECT_NE(s.Text().find(c.error), std::string::npos) << c.text << " -> " << s.Text();
    }
  }
  std::ofstream(path) << "[server]\nprotocol = 10800\n";
  TzrServerConfig plain;
  ASSERT_TRUE(zrLoadServerConfig(path, plain).ok());
  EXPECT_EQ(plain.protocol, 10800);
}

// A section or a key given twice stops the server naming the file, both
// lines and what was repeated: the later line never silently undoes the
// earlier one. The same key in two sections is two keys.
TEST(ServerConfig, RefusesASectionOrAKeyGivenTwiceNamingBothLines) {
  TempDir dir;
  const std::string path = (dir.path / "s.ini").string();
  struct {
    const char* text;
    const char* error;  // after the file's path; empty = accepted
  } const cases[] = {
      {"[server]\nname = a\n; the offer\n\nprotocol = 10800\nprotocol = 10801\n",
       ", lines 5 and 6: protocol in [server] is given twice"},
      {"[server]\nport = 0\n[limits]\nconnections = 4\n[server]\nsecurity = tls\n",
       ", lines 1 and 5: the section [server] is given twice"},
      // The second [server] would have made a TLS server plain.
      {"[server]\nsecurity = tls\n[aliases]\nData = data\n[server]\nsecurity = plain\n",
       ", lines 1 and 5: the section [server] is given twice"},
      {"[limits]\nconnections = 8\nwatchdog_ms = 0\n  connections=9\n",
       ", lines 2 and 4: connections in [limits] is given twice"},
      {"[aliases]\nData = one\nOther = two\nData = three\n", ", lines 2 and 4: Data in [aliases] is given twice"},
      // The server names aliases without regard to case.
      {"[aliases]\nData = one\ndata = two\n", ", lines 2 and 3: data in [aliases] is given twice"},
      // A repeated line with a bad value is refused for its value.
      {"[server]\nport = 1\nport = x\n", ", line 3: port is 0 to 65534"},
      // One key name in two sections, and lines of one section apart.
      {"[server]\nname = connections\n[aliases]\nname = n\nconnections = c\n[limits]\nconnections = 3\n", ""},
  };
  for (const auto& c : cases) {
    std::ofstream(path) << c.text;
    TzrServerConfig config;
    const TzrStatus s = zrLoadServerConfig(path, config);
    if (*c.error == 0) {
      ASSERT_TRUE(s.ok()) << s.Text();
      EXPECT_EQ(config.name, "connections");
      EXPECT_EQ(config.connections, 3);
      EXPECT_EQ(config.aliases.size(), 2u);
    } else {
      EXPECT_EQ(s.Code(), zrecInvalidFileData) << c.text;
      EXPECT_EQ(s.Text(), path + c.error) << c.text;
    }
  }

  // Every key of every section, each with a value it takes, given twice
  // in a row; and every section given twice.
  const std::map<std::string, std::vector<std::pair<std::string, std::string>>> keys = {
      {"server",
       {{"name", "a"}, {"address", "127.0.0.1"}, {"port", "0"}, {"security", "tls"}, {"certificate", "c.pem"},
        {"accounts", "accounts"}, {"discovery", "no"}, {"login_key", "k"}, {"protocol", "10801"},
        {"control", "run/control"}}},
      {"limits",
       {{"connections", "4"}, {"pending_connections", "4"}, {"pending_per_address", "4"},
        {"connections_per_account", "4"}, {"login_timeout_ms", "1000"}, {"heartbeat_max_ms", "600000"},
        {"login_hashing", "2"}, {"packet_bytes", "2048"}, {"receive_bytes", "4294967295"}, {"heartbeat_ms", "1000"},
        {"watchdog_ms", "0"}, {"cursors_per_session", "5"}, {"statements_per_session", "5"},
        {"statement_bytes", "1048576"}, {"transaction_bytes", "0"}, {"cache_mb", "8"}, {"temp_mb", "0"},
        {"reply_bytes", "2048"}, {"login_delay_ms", "0"}, {"statement_ms", "1000"}}},
      {"aliases", {{"Data", "data"}}},
      {"backup", {{"folder", "backups"}, {"keep", "3"}}},
  };
  for (const auto& [section, entries] : keys) {
    for (const auto& [key, value] : entries) {
      SCOPED_TRACE(section + " " + key);
      // Taken once (the value is one the key takes), refused twice.
      std::ofstream(path) << "[" << section << "]\n" << key << " = " << value << "\n";
      TzrServerConfig once;
      EXPECT_TRUE(zrLoadServerConfig(path, once).ok());
      std::ofstream(path) << "[" << section << "]\n" << key << " = " << value << "\n" << key << " = " << value << "\n";
      TzrServerConfig twice;
      const TzrStatus s = zrLoadServerConfig(path, twice);
      EXPECT_EQ(s.Code(), zrecInvalidFileData);
      EXPECT_EQ(s.Text(), path + ", lines 2 and 3: " + key + " in [" + section + "] is given twice");
    }
    SCOPED_TRACE(section);
    std::ofstream(path) << "[" << section << "]\n" << entries.front().first << " = " << entries.front().second
                        << "\n[" << section << "]\n";
    TzrServerConfig twice;
    const TzrStatus s = zrLoadServerConfig(path, twice);
    EXPECT_EQ(s.Code(), zrecInvalidFileData);
    EXPECT_EQ(s.Text(), path + ", lines 1 and 3: the section [" + section + "] is given twice");
  }
}

}  // namespace
