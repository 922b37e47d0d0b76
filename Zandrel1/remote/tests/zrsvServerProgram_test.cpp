// The server program on 127.0.0.1: accounts administration, start-up line,
// logins against the accounts file, certificate pinning, a client killed
// with SIGKILL, and a clean stop on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "SafeFile.h"
#include "support/zrRemoteTestKit.h"
#include "zrreRemoteServerEngine.h"
#include "zrsvServerAccounts.h"
#include "zrsvServerConfig.h"

using namespace zrtest;

namespace {

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs "zandrel-server --config FILE args..." with input on stdin; answers the exit code.
int RunTool(const std::string& config, const std::string& args, const std::string& input) {
  const std::string cmd =
      std::string(ZANDREL_SERVER_PATH) + " --config '" + config + "' " + args + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "w");
  if (!p) return -1;
  fwrite(input.data(), 1, input.size(), p);
  const int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Heartbeat of the client processes that the tests kill. Long enough that a
// stall of a loaded machine never makes the watchdog drop a live client
// (twice this without a packet); the tests wait for the watchdog's log line,
// so it only sets how long they wait.
constexpr uint32_t kHolderHeartbeatMs = 1000;

// A running server program; its standard error is read line by line.
struct ServerProcess {
  pid_t pid = -1;
  FILE* out = nullptr;
  FILE* err = nullptr;
  uint16_t port = 0;
  std::string fingerprint;

  bool Start(const std::string& config) {
    int o[2], e[2];
    if (pipe(o) != 0 || pipe(e) != 0) return false;
    pid = fork();
    if (pid == 0) {
      dup2(o[1], 1);
      dup2(e[1], 2);
      close(o[0]);
      close(e[0]);
      execl(ZANDREL_SERVER_PATH, ZANDREL_SERVER_PATH, "--config", config.c_str(), nullptr);
      _exit(127);
    }
    close(o[1]);
    close(e[1]);
    out = fdopen(o[0], "r");
    err = fdopen(e[0], "r");
    char line[512];
    if (!fgets(line, sizeof line, out)) return false;
    char fp[80] = {};
    unsigned p = 0;
    if (sscanf(line, "zandrel-server ready address 127.0.0.1 port %u fingerprint %70s", &p, fp) != 2)
      return false;
    port = uint16_t(p);
    fingerprint = fp;
    return true;
  }
  // Waits for a line of standard error that contains text.
  bool WaitForLog(const std::string& text) {
    char line[512];
    while (fgets(line, sizeof line, err))
      if (std::string(line).find(text) != std::string::npos) return true;
    return false;
  }
  int Stop(int sig) {
    kill(pid, sig);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - WTERMSIG(status);
  }
  ~ServerProcess() {
    if (pid > 0) Stop(SIGKILL);
    if (out) fclose(out);
    if (err) fclose(err);
  }
};

class ServerProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    config = (dir.path / "server.ini").string();
    std::ofstream(config) << "; test server\n[server]\nname = Office\naddress = 127.0.0.1\n"
                             "port = 0\n[limits]\nwatchdog_ms = 50\nlogin_delay_ms = 20\n";
    ASSERT_EQ(RunTool(config, "user add alice", "s3cret pass\n"), 0);
  }
  // Names a data folder "Prop" in the configuration.
  void AddPropAlias() {
    const auto data = dir.path / "data";
    std::filesystem::create_directory(data);
    std::ofstream(config, std::ios::app) << "[aliases]\nProp = " << data.string() << "\n";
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
  static void LogIn(const ServerProcess& server, RemoteLogin& login) {
    login.transport = MakeClient(server.port, false, server.fingerprint);
    ASSERT_TRUE(login.transport->Activate().ok());
    login.engine.SetTransport(login.transport.get());
    login.engine.Activate();
    ASSERT_EQ(login.engine.SessionOpen(login.session, "alice", "s3cret pass", kTestRequestTimeoutMs), 0);
  }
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
  EXPECT_EQ(RunTool(config, "user remove alice", ""), 0);
  TzrAccountsFile file;
  ASSERT_TRUE(file.Load(accounts.string()).ok());
  EXPECT_EQ(file.Size(), 1u);
  EXPECT_TRUE(file.Authenticate("bob", "pw"));
  EXPECT_FALSE(file.Authenticate("bob", "pW"));
  EXPECT_FALSE(file.Authenticate("alice", "s3cret pass"));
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
  EXPECT_EQ(s.Code(), zrecCannotConnectToServer);
  EXPECT_NE(s.Text().find(server.fingerprint), std::string::npos);

  // Stops with clients still connected, holding a session.
  EXPECT_EQ(server.Stop(SIGTERM), 0);
  EXPECT_EQ(Ask(*client, sid, 801, {1}).error, zrecLostCommunication);
}

TEST_F(ServerProgram, PlainConnectionsOnlyWhenConfigured) {
  ServerProcess tls;
  ASSERT_TRUE(tls.Start(config));
  auto plainClient = MakeClient(tls.port, true, "");
  plainClient->SetTimeout(0);
  plainClient->SetReplyMargin(300);
  EXPECT_EQ(plainClient->Activate().Code(), zrecCannotConnectToServer);
  EXPECT_EQ(tls.Stop(SIGINT), 0);

  std::ofstream(config, std::ios::app) << "[server]\nsecurity = plain\n";
  ServerProcess plain;
  ASSERT_TRUE(plain.Start(config));
  EXPECT_EQ(plain.fingerprint, "none");
  auto client = MakeClient(plain.port, true, "");
  ASSERT_TRUE(client->Activate().ok());
  int32_t sid = 0;
  EXPECT_TRUE(client->SessionOpen("alice", "s3cret pass", kTestRequestTimeoutMs, sid).ok());
  EXPECT_EQ(plain.Stop(SIGTERM), 0);
}

TEST_F(ServerProgram, RefusesHostilePacketsServesParallelClientsAndGoesAway) {
  std::ofstream(config, std::ios::app) << "[server]\nsecurity = plain\n[limits]\npacket_bytes = 4096\n";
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
      {"[other]\n", "unknown section"},
      {"port = 1\n", "outside any section"},
      {"[server]\ncolour = blue\n", "unknown key"},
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
    } else {
      EXPECT_NE(s.Text().find(c.error), std::string::npos) << c.text << " -> " << s.Text();
    }
  }
}

}  // namespace
