// The server's configuration read again while it runs (SIGHUP): what is
// taken at once and what waits for a restart, a file with a fault leaving
// everything in force, aliases added, moved and removed under sessions that
// have their databases open (those go on, nothing of theirs lost, and the
// folder is let go once they close), and the configuration's refusals
// naming the file, the line and what the key takes.
//
// The server program's tests wait for the log line that ends each reload,
// never for a time.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/zrServerProgramKit.h"
#include "zr1xFileHeader.h"
#include "zrreRemoteServerEngine.h"
#include "zrsrSubEngine.h"
#include "zrsrServerEngine.h"
#include "zrsvServerConfig.h"
#include "zrsvServerReload.h"

using namespace zrtest;

namespace {

// Each refusal names the file and the line, and says what the key takes;
// a value holding a comment is refused whatever its key.
TEST(ServerConfig, RefusalsNameTheFileTheLineAndWhatTheKeyTakes) {
  TempDir dir;
  const std::string path = (dir.path / "s.ini").string();
  struct {
    const char* text;
    const char* error;  // after "<path>, "; empty = accepted
  } const cases[] = {
      {"[server]\naddress = localhost\n",
       "line 2: address is an IPv4 address (such as 127.0.0.1), or empty for every address of the host: "
       "\"localhost\" is not one"},
      {"[server]\nname = a\naddress = 10.0.0.300\n", "line 3: address is an IPv4 address"},
      // A number past the largest one taken is still a number: the bound is said.
      {"[limits]\nwatchdog_ms = 4294967296\n", "line 2: watchdog_ms is 0 (no watchdog) to 4294967295"},
      {"[limits]\nstatement_bytes = 184467440737095516160\n", "line 2: statement_bytes is at least 1048576 and at most 4294967295"},
      {"[limits]\nconnections = 10001\n", "line 2: connections is 1 to 10000"},
      {"[limits]\nheartbeat_ms = 1,000\n", "line 2: heartbeat_ms must be a whole number, 1 to 4294967295"},
      {"[limits]\ntransaction_bytes = 4096\n", "line 2: transaction_bytes is 0 (no bound) or at least 1048576 and at most 4294967295"},
      // Comments stand on lines of their own, after any key.
      {"[server]\nport = 26901 ; my port\n",
       "line 2: a comment stands on a line of its own, and the value of port holds \"; my port\""},
      {"[server]\nname = Office\t# the second\n",
       "line 2: a comment stands on a line of its own, and the value of name holds \"# the second\""},
      {"[aliases]\nProp = /srv/kelvo/db ; main\n",
       "line 2: a comment stands on a line of its own, and the value of Prop holds \"; main\""},
      {"[limits]\n\nconnections = ;64\n", "line 3: a comment stands on a line of its own"},
      {"[limits]\ncolour = blue\n", "line 2: unknown key \"colour\""},
      // One account needs a program's two connections.
      {"[limits]\nconnections_per_account = 1\n",
       "line 2: connections_per_account is 2 to 10000: a program needs two connections (its requests' and its "
       "heartbeat's)"},
      // Two keys that do not go together: the lines of both, or the one given.
      {"[limits]\nheartbeat_ms = 70000\n", "line 2: heartbeat_ms (70000) is more than heartbeat_max_ms (60000, its "
                                          "default)"},
      {"[limits]\nheartbeat_max_ms = 5000\nconnections = 8\nheartbeat_ms = 6000\n",
       "lines 2 and 4: heartbeat_ms (6000) is more than heartbeat_max_ms (5000)"},
      {"[limits]\nreceive_bytes = 8192\n",
       "line 2: receive_bytes (8192) is less than packet_bytes (67108864, its default), so the largest packet "
       "could never be received"},
      // Taken: an address, '#' and ';' not after a blank, the bounds themselves.
      {"[server]\naddress = 10.0.0.7\nname = Office#2;a\n[limits]\nconnections_per_account = 2\n"
       "watchdog_ms = 4294967295\nstatement_bytes = 4294967295\n",
       ""},
  };
  for (const auto& c : cases) {
    std::ofstream(path) << c.text;
    TzrServerConfig config;
    const TzrStatus s = zrLoadServerConfig(path, config);
    if (*c.error == 0) {
      ASSERT_TRUE(s.ok()) << s.Text();
      EXPECT_EQ(config.address, "10.0.0.7");
      EXPECT_EQ(config.name, "Office#2;a");
      EXPECT_EQ(config.connectionsPerAccount, 2);
      EXPECT_EQ(config.watchdogMs, 4294967295u);
      EXPECT_EQ(config.statementBytes, 4294967295u);
    } else {
      EXPECT_EQ(s.Code(), zrecInvalidFileData) << c.text;
      EXPECT_EQ(s.Text().rfind(path + ", " + c.error, 0), 0u) << c.text << " -> " << s.Text();
    }
  }
}

// What a reload takes at once and what waits for a restart, key by key (as
// docs/server.md lists them); those waiting stay in force as they were.
TEST(ServerReloadCompare, TakesWhatRunsAndLeavesWhatNeedsARestart) {
  TempDir dir;
  const std::string path = (dir.path / "s.ini").string();
  const std::string base = "[server]\nport = 16000\n[limits]\nwatchdog_ms = 10000\n";
  std::ofstream(path) << base;
  TzrServerConfig was;
  ASSERT_TRUE(zrLoadServerConfig(path, was).ok());
  struct {
    const char* line;  // amends the base
    const char* key;
    bool live;
  } const cases[] = {
      {"[server]\nname = Office\n", "name", false},
      {"[server]\naddress = 127.0.0.1\n", "address", false},
      {"[server]\nport = 16001\n", "port", false},
      {"[server]\nsecurity = plain\n", "security", false},
      {"[server]\ncertificate = other.pem\n", "certificate", false},
      {"[server]\naccounts = other\n", "accounts", false},
      {"[server]\ndiscovery = yes\n", "discovery", false},
      {"[server]\nlogin_key = another key\n", "login_key", true},
      {"[server]\nprotocol = 10800\n", "protocol", true},
      {"[server]\ncontrol = /run/other/control\n", "control", false},
      {"[backup]\nfolder = /srv/backups\n", "folder", true},
      {"[backup]\nkeep = 30\n", "keep", true},
      {"[limits]\nconnections = 84\n", "connections", true},
      {"[limits]\npending_connections = 40\n", "pending_connections", true},
      {"[limits]\npending_per_address = 40\n", "pending_per_address", true},
      {"[limits]\nconnections_per_account = 80\n", "connections_per_account", true},
      {"[limits]\nlogin_timeout_ms = 5000\n", "login_timeout_ms", true},
      {"[limits]\nheartbeat_ms = 5000\n", "heartbeat_ms", true},
      {"[limits]\nheartbeat_max_ms = 30000\n", "heartbeat_max_ms", true},
      {"[limits]\nwatchdog_ms = 500\n", "watchdog_ms", true},
      {"[limits]\nwatchdog_ms = 0\n", "watchdog_ms", false},
      {"[limits]\nlogin_delay_ms = 10\n", "login_delay_ms", true},
      {"[limits]\nlogin_hashing = 4\n", "login_hashing", true},
      {"[limits]\nstatement_ms = 0\n", "statement_ms", true},
      {"[limits]\ncursors_per_session = 8\n", "cursors_per_session", true},
      {"[limits]\nstatements_per_session = 8\n", "statements_per_session", true},
      {"[limits]\nstatement_bytes = 1048576\n", "statement_bytes", true},
      {"[limits]\ntransaction_bytes = 0\n", "transaction_bytes", true},
      {"[limits]\ncache_mb = 256\n", "cache_mb", false},
      {"[limits]\ntemp_mb = 100\n", "temp_mb", false},
      {"[limits]\nreply_bytes = 1048576\n", "reply_bytes", true},
      {"[limits]\nreceive_bytes = 1073741824\n", "receive_bytes", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::ofstream(path) << base;
    AmendIni(path) << c.line;
    TzrServerConfig now, inForce;
    ASSERT_TRUE(zrLoadServerConfig(path, now).ok());
    const std::vector<TzrSettingChange> changes = zrCompareServerConfig(was, now, inForce);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].key, c.key);
    EXPECT_EQ(changes[0].live, c.live) << changes[0].text;
    // In force: the new value when taken, the old one when it waits.
    TzrServerConfig again;
    EXPECT_EQ(zrCompareServerConfig(c.live ? now : was, inForce, again).size(), 0u);
  }
  // The texts, a secret never shown.
  std::ofstream(path) << base;
  AmendIni(path) << "[server]\nport = 16001\nlogin_key = a secret text\n[limits]\nconnections = 84\n";
  TzrServerConfig now, inForce;
  ASSERT_TRUE(zrLoadServerConfig(path, now).ok());
  std::vector<std::string> texts;
  for (const TzrSettingChange& c : zrCompareServerConfig(was, now, inForce)) texts.push_back(c.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"port = 16001 needs a restart; 16000 stays in force until then",
                                             "login_key changed: taken for the next login",
                                             "connections = 84 taken (was 64)"}));
}

// The engine's part: a folder whose alias moved stays open for the database
// opened on it before (another engine is refused it meanwhile) and goes once
// that closes; a folder named again by a later reload is kept.
TEST(ServerReloadFolders, AFolderNoAliasNamesGoesOnceItsDatabasesClose) {
  TempDir dir;
  std::filesystem::create_directory(dir.path / "a");
  std::filesystem::create_directory(dir.path / "b");
  const std::string path = (dir.path / "s.ini").string();
  std::ofstream(path) << "[aliases]\nProp = a\n";
  TzrServerConfig started;
  ASSERT_TRUE(zrLoadServerConfig(path, started).ok());
  TzrServerEngine engine;
  engine.Activate();
  ASSERT_EQ(engine.AliasHandler()->Add("Prop", started.aliases["Prop"]), 0);
  std::vector<std::string> log;
  TzrServerReload reload(path, started, TzrRunningServer{&engine}, [&](const std::string& l) { log.push_back(l); });
  TzrAbstractSession* session = nullptr;
  ASSERT_EQ(engine.SessionOpenEx(session, "alice", "", kTestRequestTimeoutMs, 0), 0);
  TzrAbstractDatabase* before = nullptr;
  ASSERT_EQ(session->DatabaseOpen(before, "Name", "Prop", 2, kzrShareShared, 0), 0);
  // Whether another engine may write the folder a (this engine lets it go).
  auto othersMayWrite = [&] {
    TzrServerEngine other;
    other.Activate();
    TzrAbstractSession* s = nullptr;
    TzrAbstractDatabase* db = nullptr;
    EXPECT_EQ(other.SessionOpenEx(s, "bob", "", kTestRequestTimeoutMs, 0), 0);
    const int32_t code = s->DatabaseOpen(db, "Path", (dir.path / "a").string(), 2, kzrShareShared, 0);
    other.Deactivate();
    return code == 0;
  };
  ASSERT_FALSE(othersMayWrite());

  std::ofstream(path) << "[aliases]\nProp = b\n";
  ASSERT_TRUE(reload.Run("test"));
  const std::string a = std::filesystem::canonical(dir.path / "a").string();
  EXPECT_EQ(log, (std::vector<std::string>{
                     "reload: alias \"Prop\" moved from " + (dir.path / "a").string() + " to " +
                         (dir.path / "b").string() + ": opens from now on take " + (dir.path / "b").string(),
                     "reload: the folder " + a +
                         ", which no alias names now, stays open for the 1 database opened on it before: they go on "
                         "with it, and the server lets it go once they close",
                     "reload done (test): " + path + " read again: 1 change taken, 0 needing a restart left as they "
                                                     "were"}));
  EXPECT_EQ(reload.InForce().aliases.at("Prop"), (dir.path / "b").string());
  EXPECT_FALSE(othersMayWrite()) << "held for the database opened before";
  TzrAbstractDatabase* after = nullptr;
  ASSERT_EQ(session->DatabaseOpen(after, "Name", "Prop", 2, kzrShareShared, 0), 0);
  EXPECT_EQ(&static_cast<TzrServerDatabase*>(after)->Folder() == &static_cast<TzrServerDatabase*>(before)->Folder(),
            false);
  EXPECT_EQ(engine.FolderCount(), 2);
  FreeServerObject(before);
  EXPECT_EQ(engine.FolderCount(), 1) << "a let go as its last database closed";
  EXPECT_TRUE(othersMayWrite());

  // Removed while open, then named again before the database closes: kept.
  log.clear();
  std::ofstream(path) << "[aliases]\nOther = a\n";
  ASSERT_TRUE(reload.Run("test"));
  EXPECT_EQ(log.size(), 4u);  // Prop removed, Other added, b held, done
  EXPECT_EQ(log[0], "reload: alias \"Prop\" removed (it named " + (dir.path / "b").string() +
                        "): opens of it are refused from now on");
  TzrAbstractDatabase* gone = nullptr;
  EXPECT_EQ(session->DatabaseOpen(gone, "Name", "Prop", 2, kzrShareShared, 0), zrecUnknownDatabase);
  std::ofstream(path) << "[aliases]\nOther = a\nProp = b\n";
  ASSERT_TRUE(reload.Run("test"));
  FreeServerObject(after);
  EXPECT_EQ(engine.FolderCount(), 1) << "b is named again: kept though unused";
  // Nothing changed: nothing said but the end.
  log.clear();
  ASSERT_TRUE(reload.Run("test"));
  EXPECT_EQ(log, (std::vector<std::string>{"reload done (test): " + path + " read again: nothing changed"}));
  engine.Deactivate();
}

// The server program on SIGHUP. Its configuration as ServerProgram's, with
// the alias "Prop".
class ServerReload : public ::testing::Test {
 protected:
  void SetUp() override {
    config = (dir.path / "server.ini").string();
    std::filesystem::create_directory(dir.path / "data");
    std::filesystem::create_directory(dir.path / "data2");
    Write("");
    ASSERT_EQ(RunTool(config, "user add alice", "s3cret pass\n"), 0);
  }
  // The base configuration and `more` after it.
  void Write(const std::string& more) {
    std::ofstream(config) << "[server]\nname = Office\naddress = 127.0.0.1\nport = 0\n[limits]\nwatchdog_ms = 50\n"
                             "login_delay_ms = 20\nlogin_timeout_ms = 60000\n"
                          << more;
  }
  // A client of the server logged in as alice through the remote engine.
  struct Login {
    std::unique_ptr<TzrWinsockTransport> transport;
    TzrRemoteServerEngine engine;
    TzrAbstractSession* session = nullptr;
    Login(const ServerProcess& server) {
      transport = MakeClient(server.port, false, server.fingerprint, /*heartbeatMs=*/60000);
      EXPECT_TRUE(transport->Activate().ok());
      engine.SetTransport(transport.get());
      engine.Activate();
      EXPECT_EQ(engine.SessionOpen(session, "alice", "s3cret pass", kTestRequestTimeoutMs), 0);
    }
    // Ends as the program does, so that the server has closed the session
    // when its "ended" line comes.
    void LogOut(ServerProcess& server) {
      const std::string id = std::to_string(transport->ClientId());
      engine.Deactivate();
      transport->EndConnections(kTestRequestTimeoutMs);
      transport->Deactivate();
      EXPECT_TRUE(server.WaitForLog("Client " + id + " ended"));
    }
    ~Login() {
      engine.Deactivate();
      transport->Deactivate();
    }
  };
  static int32_t Sql(TzrAbstractDatabase* db, const std::string& sql, TzrAbstractCursor** rows = nullptr) {
    std::vector<uint8_t> prep, parmsg, result;
    int32_t stage = 0;
    TzrAbstractCursor* cursor = nullptr;
    const int32_t code = db->ExecDirect(kTestRequestTimeoutMs, sql, prep, nullptr, parmsg, cursor, 0, result, stage);
    if (rows) *rows = cursor;
    return code;
  }
  static int64_t Rows(TzrAbstractDatabase* db, const std::string& table) {
    TzrAbstractCursor* rows = nullptr;
    int64_t count = -1;
    if (Sql(db, "SELECT * FROM " + table, &rows) == 0 && rows) EXPECT_EQ(rows->GetRecordCount(count), 0);
    if (rows) FreeServerObject(rows);
    return count;
  }
  // Sends SIGHUP and waits for the line that ends the reload ("reload
  // done (SIGHUP): ..." or "reload refused (SIGHUP): ...", the only lines
  // that hold "(SIGHUP): "); that line.
  static std::string Reload(ServerProcess& server) {
    last.clear();
    EXPECT_EQ(kill(server.pid, SIGHUP), 0);
    if (!server.WaitForLog("(SIGHUP): ")) return last;
    for (const std::string& line : server.LogLines())
      if (line.find("(SIGHUP): ") != std::string::npos) last = line;
    return last;
  }
  // Whether a line of the log so far holds `text`.
  static bool Logged(ServerProcess& server, const std::string& text) {
    for (const std::string& line : server.LogLines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  static inline std::string last;
  TempDir dir;
  std::string config;
};

// An alias added and a limit changed are taken at once (a client logging
// in after the reload opens the new alias and meets the new limit), a
// port changed is named as needing a restart, and a session open before
// the reload goes on working.
TEST_F(ServerReload, TakesAnAliasAndALimitAndNamesWhatNeedsARestart) {
  Write("[aliases]\nProp = " + (dir.path / "data").string() + "\n");
  ServerProcess server;
  ASSERT_TRUE(server.Start(config));
  Login before(server);
  TzrAbstractDatabase* db = nullptr;
  ASSERT_EQ(before.session->DatabaseOpen(db, "Name", "Prop", 2, kzrShareShared, 0), 0);
  ASSERT_EQ(Sql(db, "CREATE TABLE Rent (Id INTEGER)"), 0);
  ASSERT_EQ(Sql(db, "INSERT INTO Rent VALUES (1)"), 0);
  TzrAbstractDatabase* second = nullptr;
  EXPECT_EQ(before.session->DatabaseOpen(second, "Name", "Second", 2, kzrShareShared, 0), zrecUnknownDatabase);

  // A third alias names a file: taken, and named in the log as at a start.
  const std::string notAFolder = (dir.path / "file").string();
  std::ofstream(notAFolder) << "x";
  Write("[aliases]\nProp = " + (dir.path / "data").string() + "\nSecond = " + (dir.path / "data2").string() +
        "\nThird = " + notAFolder + "\n");
  AmendIni(config) << "[server]\nport = 1\n[limits]\nstatements_per_session = 1\n";
  const std::string done = Reload(server);
  EXPECT_TRUE(Logged(server, "zandrel-server: reload: alias Third: " + notAFolder + " is not a folder"));
  EXPECT_FALSE(Logged(server, "reload: alias Prop:"));
  EXPECT_NE(done.find("zandrel-server: reload done (SIGHUP): " + config +
                      " read again: 3 changes taken, 1 needing a restart left as it was"),
            std::string::npos)
      << done;
  EXPECT_TRUE(Logged(server, "zandrel-server: reload: port = 1 needs a restart; 0 stays in force until then"));
  EXPECT_TRUE(Logged(server, "zandrel-server: reload: statements_per_session = 1 taken (was 256)"));
  EXPECT_TRUE(Logged(server, "zandrel-server: reload: alias \"Second\" added: " + (dir.path / "data2").string()));

  // A client logging in after: the new alias, the new limit.
  Login after(server);
  TzrAbstractDatabase* added = nullptr;
  ASSERT_EQ(after.session->DatabaseOpen(added, "Name", "Second", 2, kzrShareShared, 0), 0);
  TzrAbstractStatement* one = nullptr;
  TzrAbstractStatement* two = nullptr;
  EXPECT_EQ(added->StatementAlloc(one, kTestRequestTimeoutMs), 0);
  EXPECT_EQ(added->StatementAlloc(two, kTestRequestTimeoutMs), zrecInsufficientMemory);
  EXPECT_TRUE(server.WaitForLog("a statement refused: it holds 1 open already (statements_per_session)"));
  if (one) FreeServerObject(one);
  // The session open before goes on, its statements now one at a time.
  ASSERT_EQ(Sql(db, "INSERT INTO Rent VALUES (2)"), 0);
  EXPECT_EQ(Rows(db, "Rent"), 2);
  // Still serving: another SIGHUP, then a stop with its lines.
  EXPECT_NE(Reload(server).find("reload done (SIGHUP)"), std::string::npos);
  EXPECT_EQ(server.Stop(SIGTERM), 0);
  EXPECT_TRUE(server.WaitForLog("stopped (SIGTERM)"));
}

// A file with a fault read at SIGHUP leaves everything in force (the alias
// it would remove still opens, the one it would add does not) and the log
// names the file, the line and the fault.
TEST_F(ServerReload, AFileWithAFaultLeavesEverythingInForce) {
  Write("[aliases]\nProp = " + (dir.path / "data").string() + "\n");
  ServerProcess server;
  ASSERT_TRUE(server.Start(config));
  Write("[aliases]\nOther = " + (dir.path / "data2").string() + "\n");
  AmendIni(config) << "[limits]\nconnections_per_account = 1\n";  // line 9, the end of [limits]
  EXPECT_NE(Reload(server).find("zandrel-server: reload refused (SIGHUP): " + config +
                                ", line 9: connections_per_account is 2 to 10000: a program needs two connections "
                                "(its requests' and its heartbeat's); the settings in force stay as they were"),
            std::string::npos)
      << last;
  Login client(server);
  TzrAbstractDatabase* db = nullptr;
  EXPECT_EQ(client.session->DatabaseOpen(db, "Name", "Prop", 2, kzrShareShared, 0), 0);
  TzrAbstractDatabase* other = nullptr;
  EXPECT_EQ(client.session->DatabaseOpen(other, "Name", "Other", 2, kzrShareShared, 0), zrecUnknownDatabase);
  EXPECT_FALSE(Logged(server, "reload: alias"));
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

// An alias moved to another folder while a session has its database open:
// that session goes on with the folder it opened (its rows stored there),
// a session opening the alias after takes the new folder, and the old one
// is let go once the first session closes (the server's own folder lock
// gone: the test's engine may then write it, and finds every row).
TEST_F(ServerReload, AnAliasMovedUnderAnOpenSessionLosesNothing) {
  const std::string data = (dir.path / "data").string(), data2 = (dir.path / "data2").string();
  Write("[aliases]\nProp = " + data + "\n");
  ServerProcess server;
  ASSERT_TRUE(server.Start(config));
  auto before = std::make_unique<Login>(server);
  TzrAbstractDatabase* db = nullptr;
  ASSERT_EQ(before->session->DatabaseOpen(db, "Name", "Prop", 2, kzrShareShared, 0), 0);
  ASSERT_EQ(Sql(db, "CREATE TABLE Rent (Id INTEGER)"), 0);
  ASSERT_EQ(Sql(db, "INSERT INTO Rent VALUES (1)"), 0);

  Write("[aliases]\nProp = " + data2 + "\n");
  EXPECT_NE(Reload(server).find("1 change taken"), std::string::npos) << last;
  EXPECT_TRUE(Logged(server, "reload: alias \"Prop\" moved from " + data + " to " + data2 +
                                 ": opens from now on take " + data2));
  const std::string held = "reload: the folder " + std::filesystem::canonical(data).string() +
                           ", which no alias names now, stays open for the 1 database opened on it before";
  EXPECT_TRUE(Logged(server, held));

  ASSERT_EQ(Sql(db, "INSERT INTO Rent VALUES (2)"), 0);
  EXPECT_EQ(Rows(db, "Rent"), 2);
  {
    Login after(server);
    TzrAbstractDatabase* moved = nullptr;
    ASSERT_EQ(after.session->DatabaseOpen(moved, "Name", "Prop", 2, kzrShareShared, 0), 0);
    bool exists = true;
    EXPECT_EQ(moved->TableExists("Rent", exists), 0);
    EXPECT_FALSE(exists) << "the new folder holds no table yet";
    after.LogOut(server);
  }
  before->LogOut(server);
  before.reset();
  // The old folder is no longer held: another reload says nothing of it,
  // and another engine (this test's) opens it for writing.
  EXPECT_NE(Reload(server).find("nothing changed"), std::string::npos) << last;
  int heldLines = 0;
  for (const std::string& line : server.LogLines()) heldLines += line.find(held) != std::string::npos;
  EXPECT_EQ(heldLines, 1);
  struct Layers {  // the table files' registries of this process
    Layers() {
      InitBlockLayer();
      InitSubEngines();
    }
    ~Layers() {
      DoneSubEngines();
      DoneBlockLayer();
    }
  } layers;
  TzrServerEngine engine;
  engine.Activate();
  TzrAbstractSession* s = nullptr;
  ASSERT_EQ(engine.SessionOpenEx(s, "test", "", kTestRequestTimeoutMs, 0), 0);
  TzrAbstractDatabase* old = nullptr;
  ASSERT_EQ(s->DatabaseOpen(old, "Path", data, 2, kzrShareShared, 0), 0);
  TzrAbstractCursor* cursor = nullptr;
  ASSERT_EQ(old->CursorOpen(cursor, "Rent", 0, kzrShareShared, kTestRequestTimeoutMs, nullptr), 0);
  int64_t count = 0;
  EXPECT_EQ(cursor->GetRecordCount(count), 0);
  EXPECT_EQ(count, 2) << "the row written after the reload is there";
  engine.Deactivate();
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

// SIGHUP never ends the server, however many come and whatever the file
// holds; and --version prints the release the program shows.
TEST_F(ServerReload, SighupNeverEndsTheServer) {
  ServerProcess server;
  ASSERT_TRUE(server.Start(config));
  std::filesystem::remove(config);
  EXPECT_NE(Reload(server).find("reload refused (SIGHUP): Cannot read \"" + config + "\""), std::string::npos)
      << last;
  Write("");
  for (int k = 0; k < 3; ++k) EXPECT_NE(Reload(server).find("nothing changed"), std::string::npos) << last;
  Login client(server);
  EXPECT_NE(client.session, nullptr);
  EXPECT_EQ(server.Stop(SIGTERM), 0);
  EXPECT_TRUE(server.WaitForLog("stopped (SIGTERM)"));

  const std::string out = (dir.path / "version").string();
  ASSERT_EQ(std::system((std::string(ZANDREL_SERVER_PATH) + " --version >'" + out + "'").c_str()), 0);
  EXPECT_EQ(ReadFile(out), std::string("zandrel-server ") + KELVO_VERSION + "\n");
}

}  // namespace
