// The server's own backups (`zandrel-server backup ALIAS`) and restores
// (`restore FOLDER ALIAS`), through the running server's control socket
// and, the server stopped, from the database's folder itself: a backup
// beside a writer committing is one moment and restores exactly; a backup
// killed part-way leaves the last whole generation in place and the next
// one whole; the generations kept as set; refused backups (an unknown
// alias, a file where the folder should be, a full disk) fail with their
// status and log line and leave the earlier ones; a restore takes only a
// whole backup, into a database without tables; the control socket is the
// server's own account's; its requests are read against their bounds.
//
// A test holds the backup at a chosen step by the server's test setting
// (ZANDREL_TEST_HOLD_BACKUP_AT), never by a time.
#include <gtest/gtest.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "../../client/tests/support/zrdbLocalEngine.h"
#include "support/zrRemoteTestKit.h"
#include "support/zrServerProgramKit.h"
#include "zr1xFileHeader.h"
#include "zrdbBackupFolder.h"
#include "zrdbTable.h"
#include "zrsrSubEngine.h"
#include "zrsvControl.h"
#include "zrsvServerBackup.h"
#include "zrsvServerConfig.h"

using namespace zrtest;
namespace fs = std::filesystem;

namespace {

// A run of the server program's command: its output (both streams, line
// by line as it comes) and its exit status; started with the environment
// the test sets, and as another user when asked.
struct Command {
  pid_t pid = -1;
  int out = -1;
  std::thread reader;
  std::mutex lock;
  std::condition_variable changed;
  std::string text;   // GUARDED_BY(lock)
  bool ended = false;  // GUARDED_BY(lock)

  Command(const std::string& config, const std::vector<std::string>& args, uid_t uid = 0) {
    int p[2];
    if (pipe(p) != 0) return;
    std::vector<std::string> all = {ZANDREL_SERVER_PATH, "--config", config};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid = fork();
    if (pid == 0) {
      dup2(p[1], 1);
      dup2(p[1], 2);
      close(p[0]);
      if (uid != 0 && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)) _exit(126);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(p[1]);
    out = p[0];
    reader = std::thread([this] {
      char chunk[4096];
      for (;;) {
        const ssize_t n = read(out, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        std::lock_guard<std::mutex> g(lock);
        if (n <= 0) {
          ended = true;
          changed.notify_all();
          return;
        }
        text.append(chunk, size_t(n));
        changed.notify_all();
      }
    });
  }
  // Waits for output holding `what` (at most two minutes).
  bool WaitFor(const std::string& what) {
    std::unique_lock<std::mutex> g(lock);
    return changed.wait_for(g, std::chrono::minutes(2),
                            [&] { return text.find(what) != std::string::npos || ended; }) &&
           text.find(what) != std::string::npos;
  }
  // The exit status (-1000 - signal when killed).
  int Finish() {
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    if (reader.joinable()) reader.join();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - WTERMSIG(status);
  }
  std::string Text() {
    std::lock_guard<std::mutex> g(lock);
    return text;
  }
  ~Command() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      Finish();
    }
    if (reader.joinable()) reader.join();
    if (out >= 0) close(out);
  }
};

struct Ran {
  int code;
  std::string said;
};

Ran RunCommand(const std::string& config, const std::vector<std::string>& args, uid_t uid = 0) {
  Command c(config, args, uid);
  const int code = c.Finish();
  return {code, c.Text()};
}

// The entries of a folder, hidden ones too.
std::set<std::string> Entries(const std::string& folder) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) out.insert(e.path().filename().string());
  return out;
}

// Every file below `folder` with the checksum of its bytes.
std::map<std::string, uint32_t> Files(const std::string& folder) {
  std::map<std::string, uint32_t> out;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(folder, ec)) {
    if (!e.is_regular_file()) continue;
    const std::string bytes = ReadFile(e.path());
    out[fs::relative(e.path(), folder).string()] =
        zrbackup::Crc32c(0, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  }
  return out;
}

// The rows of a table of a database folder, read by an engine of the test:
// k, and the text v when the table has one.
std::vector<std::pair<int64_t, std::string>> Rows(const std::string& folder, const std::string& table) {
  LocalEngine e(16);
  TzrDatabase db;
  db.SetName("Read");
  db.SetSession(&e.session);
  db.SetAliasPath(folder);
  db.Open();
  TzrTable t;
  t.SetDatabase(&db);
  t.SetTableName(table);
  t.Open();
  std::vector<std::pair<int64_t, std::string>> rows;
  const bool text = t.FindField("v") != nullptr;
  for (t.First(); !t.Eof(); t.Next())
    rows.push_back({t.FieldByName("k").AsInteger(), text ? t.FieldByName("v").AsString() : std::string()});
  t.Close();
  db.Close();
  std::sort(rows.begin(), rows.end());
  return rows;
}

class ServerBackup : public ::testing::Test {
 protected:
  void SetUp() override {
    InitBlockLayer();
    InitSubEngines();
    fs::create_directory(test);
    // A second database, empty: where the restores go.
    AmendIni(config) << "[aliases]\nTest = " << test << "\n[backup]\nfolder = " << backups << "\nkeep = 2\n";
  }
  void TearDown() override {
    for (const char* v : {"ZANDREL_TEST_HOLD_BACKUP_AT", "ZANDREL_TEST_HOLD_BACKUP_RELEASE", "ZANDREL_TEST_ROOM_BYTES",
                          "ZANDREL_TEST_ROOM_FOLDER", "ZANDREL_TEST_ROOM_SUBFOLDERS"})
      unsetenv(v);
    DoneSubEngines();
    DoneBlockLayer();
  }
  // Starts the server; with `holdAt`, its backups wait at that step until
  // the release file exists.
  void Start(ServerProcess& server, const std::string& holdAt = "") {
    if (!holdAt.empty()) {
      setenv("ZANDREL_TEST_HOLD_BACKUP_AT", holdAt.c_str(), 1);
      setenv("ZANDREL_TEST_HOLD_BACKUP_RELEASE", release.c_str(), 1);
    }
    const bool started = server.Start(config);
    unsetenv("ZANDREL_TEST_HOLD_BACKUP_AT");
    unsetenv("ZANDREL_TEST_HOLD_BACKUP_RELEASE");
    ASSERT_TRUE(started);
  }
  // Prop: A (k, v) and B (k), `rows` of each (by hand: k 1 to rows, v
  // "row k"), made through a server of its own.
  void MakeProp(int rows) {
    ServerProcess server;
    Start(server);
    if (HasFatalFailure()) return;
    SqlGuest guest(server.port);
    ASSERT_NE(guest.db, nullptr);
    ASSERT_EQ(guest.Run("CREATE TABLE A (k INTEGER, v VARCHAR(60))"), 0);
    ASSERT_EQ(guest.Run("CREATE TABLE B (k INTEGER)"), 0);
    for (int k = 1; k <= rows;) {
      std::string a = "INSERT INTO A VALUES ", b = "INSERT INTO B VALUES ";
      for (int n = 0; n < 200 && k <= rows; ++n, ++k) {
        a += (n ? ", (" : "(") + std::to_string(k) + ", 'row " + std::to_string(k) + "')";
        b += (n ? ", (" : "(") + std::to_string(k) + ")";
      }
      ASSERT_EQ(guest.Run(a), 0);
      ASSERT_EQ(guest.Run(b), 0);
    }
    guest.Close();
    ASSERT_EQ(server.Stop(SIGTERM), 0);
  }
  // The generations of Prop, by name (oldest first).
  std::vector<std::string> Generations() {
    std::vector<std::string> out;
    for (const std::string& name : Entries(backups))
      if (name.rfind("Prop-", 0) == 0) out.push_back(name);
    return out;
  }
  // The folder a backup's line names as whole.
  static std::string WholeIn(const std::string& said) {
    const size_t at = said.find(" whole in \"");
    if (at == std::string::npos) return std::string();
    const size_t from = at + 11;
    return said.substr(from, said.find('"', from) - from);
  }

  TestServerFolder folder;
  const std::string& config = folder.config;
  const std::string data = folder.data;
  const std::string test = (folder.dir.path / "test").string();
  const std::string backups = (folder.dir.path / "backups").string();
  const std::string release = (folder.dir.path / "release").string();
  const std::string control = (folder.dir.path / "run" / "control").string();
};

// The backup runs beside a writer whose every transaction adds row i to
// both tables; the backup is held after A's records until the writer has
// committed more. One moment: the restored A and B hold the same rows,
// 1 to n, n no later than the hold, each as the writer wrote it.
TEST_F(ServerBackup, ABackupBesideAWriterIsOneMomentAndRestoresExactly) {
  MakeProp(0);
  if (HasFatalFailure()) return;
  ServerProcess server;
  Start(server, "records A");
  if (HasFatalFailure()) return;
  std::atomic<int> committed{0};
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    SqlGuest guest(server.port);
    if (!guest.db) return;
    for (int i = 1; !stop; ++i) {
      const std::string k = std::to_string(i);
      if (guest.db->TransactionStart(false, false) != 0 ||
          guest.Run("INSERT INTO A VALUES (" + k + ", 'row " + k + "')") != 0 ||
          guest.Run("INSERT INTO B VALUES (" + k + ")") != 0 || guest.db->TransactionCommit() != 0) {
        ADD_FAILURE() << "the writer's transaction " << i << " failed";
        return;
      }
      committed = i;
    }
  });
  const auto waitFor = [&](int n) {
    for (int k = 0; k < 120000 && committed < n; ++k) usleep(1000);
    return committed >= n;
  };
  ASSERT_TRUE(waitFor(20));
  const int before = committed;
  Command backup(config, {"backup", "Prop"});
  ASSERT_TRUE(server.WaitForLog("test hold: the backup has reached records A"));
  const int atHold = committed;
  EXPECT_TRUE(waitFor(atHold + 20)) << "the writer commits while the backup holds";
  std::ofstream(release) << "go";
  EXPECT_EQ(backup.Finish(), 0) << backup.Text();
  stop = true;
  writer.join();
  const std::string generation = WholeIn(backup.Text());
  ASSERT_FALSE(generation.empty()) << backup.Text();
  EXPECT_NE(backup.Text().find("2 tables"), std::string::npos) << backup.Text();
  EXPECT_TRUE(server.WaitForLog("backup of \"Prop\" whole in \"" + generation + "\""));
  EXPECT_TRUE(zrbackup::Check(generation).ok);

  // Restored beside the practice's database, while the server serves it.
  const Ran restored = RunCommand(config, {"restore", generation, "Test"});
  EXPECT_EQ(restored.code, 0) << restored.said;
  EXPECT_NE(restored.said.find("whole: 2 tables"), std::string::npos) << restored.said;
  ASSERT_EQ(server.Stop(SIGTERM), 0);
  const auto a = Rows(test, "A"), b = Rows(test, "B");
  ASSERT_FALSE(a.empty());
  const int n = int(a.size());
  EXPECT_GE(n, before);
  EXPECT_LE(n, atHold + 1) << "rows the writer committed while the backup held are not in it";
  ASSERT_EQ(b.size(), a.size());
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(a[size_t(i)].first, i + 1);
    EXPECT_EQ(a[size_t(i)].second, "row " + std::to_string(i + 1));
    EXPECT_EQ(b[size_t(i)].first, i + 1);
  }
}

// A backup killed at a step (its server killed while the backup holds
// there) leaves the whole generations as they were and no new one; the
// next backup is whole, clears what the killed one left, and is counted
// among the generations kept; the killed one never is.
TEST_F(ServerBackup, ABackupKilledPartWayLeavesTheLastWholeOneAndTheNextIsWhole) {
  MakeProp(500);
  if (HasFatalFailure()) return;
  for (const char* step : {"records A", "manifest"}) {
    SCOPED_TRACE(step);
    fs::remove_all(backups);
    std::string first;
    {
      ServerProcess server;
      Start(server);
      if (HasFatalFailure()) return;
      const Ran made = RunCommand(config, {"backup", "Prop"});
      ASSERT_EQ(made.code, 0) << made.said;
      first = WholeIn(made.said);
      ASSERT_EQ(server.Stop(SIGTERM), 0);
    }
    const auto whole = Files(backups);
    {
      ServerProcess server;
      Start(server, step);
      if (HasFatalFailure()) return;
      Command backup(config, {"backup", "Prop"});
      ASSERT_TRUE(server.WaitForLog(std::string("test hold: the backup has reached ") + step));
      server.Stop(SIGKILL);
      EXPECT_NE(backup.Finish(), 0);
      EXPECT_NE(backup.Text().find("the server ended before it answered"), std::string::npos) << backup.Text();
    }
    // Only the whole generation is there under a generation's name.
    EXPECT_EQ(Generations(), std::vector<std::string>({fs::path(first).filename().string()}));
    EXPECT_GT(Entries(backups).size(), 1u) << "the killed backup's work folder is left";
    for (const auto& [file, sum] : whole) EXPECT_EQ(Files(backups)[file], sum) << file;
    EXPECT_TRUE(zrbackup::Check(first).ok);

    ServerProcess server;
    Start(server);
    if (HasFatalFailure()) return;
    const Ran next = RunCommand(config, {"backup", "Prop"});
    ASSERT_EQ(next.code, 0) << next.said;
    EXPECT_NE(next.said.find("2 whole generations kept"), std::string::npos) << next.said;
    EXPECT_EQ(Generations().size(), 2u);
    EXPECT_EQ(Entries(backups).size(), 2u) << "the killed backup's work folder is gone";
    EXPECT_TRUE(zrbackup::Check(WholeIn(next.said)).ok);
  }
}

// keep = 2: three backups leave the newest two (three made in one second
// are told apart by "-2", "-3", which sort after the first). A folder of a
// generation's name without a whole backup, and another alias's
// generation, are never counted nor removed. The server stopped, the
// command backs up from the folder itself, with the same manifest.
TEST_F(ServerBackup, TheNewestWholeGenerationsAreKeptAsSet) {
  MakeProp(50);
  if (HasFatalFailure()) return;
  fs::create_directories(fs::path(backups) / "Prop-20000101-000000");  // no manifest: not a whole backup
  fs::create_directories(fs::path(backups) / "Test-20000101-000000");
  std::ofstream(fs::path(backups) / "Test-20000101-000000" / zrbackup::kManifestName) << "another alias's";
  std::vector<std::string> made;
  for (int i = 0; i < 3; ++i) {
    const Ran r = RunCommand(config, {"backup", "Prop"});  // the server stopped
    ASSERT_EQ(r.code, 0) << r.said;
    EXPECT_NE(r.said.find("no server answers on the control socket"), std::string::npos) << r.said;
    made.push_back(fs::path(WholeIn(r.said)).filename().string());
    EXPECT_TRUE(zrbackup::Check(WholeIn(r.said)).ok);
  }
  EXPECT_EQ(Generations(),
            std::vector<std::string>({"Prop-20000101-000000", made[1], made[2]}))
      << made[0] << " " << made[1] << " " << made[2];
  EXPECT_TRUE(Entries(backups).count("Test-20000101-000000"));

  // Names: the time, then the number of a second backup in that second.
  std::string stamp;
  int number = 0;
  ASSERT_TRUE(zrGenerationName("Prop", "Prop-20261214-020000-12", stamp, number));
  EXPECT_EQ(stamp, "20261214-020000");
  EXPECT_EQ(number, 12);
  for (const char* other : {"Prop-20261214-02000", "Prop-20261214-020000-", "Prop-20261214-020000-1",
                            "Prop-20261214-020000-07", "Props-20261214-020000", "Prop-2026121x-020000",
                            "Prop-20261214-020000-12345"})
    EXPECT_FALSE(zrGenerationName("Prop", other, stamp, number)) << other;
}

// Refusals: each ends with a status other than 0 and its line, in the
// command's output and the server's log, and leaves the generations made
// before as they were.
TEST_F(ServerBackup, ARefusedBackupSaysWhyAndLeavesTheEarlierOnes) {
  MakeProp(3000);  // by hand: 3,000 rows of about 40 bytes in A, past 64 KB
  if (HasFatalFailure()) return;
  {
    ServerProcess server;
    Start(server);
    if (HasFatalFailure()) return;
    ASSERT_EQ(RunCommand(config, {"backup", "Prop"}).code, 0);
    const Ran unknown = RunCommand(config, {"backup", "Nothing"});
    EXPECT_NE(unknown.code, 0);
    EXPECT_NE(unknown.said.find("backup of \"Nothing\" refused: the server serves no database of that alias"),
              std::string::npos)
        << unknown.said;
    EXPECT_TRUE(server.WaitForLog("backup of \"Nothing\" refused"));
    // Another server.ini whose control socket is this server's: refused,
    // as this server serves other settings.
    const std::string other = (folder.dir.path / "other.ini").string();
    fs::copy_file(config, other);
    const Ran elsewhere = RunCommand(other, {"backup", "Prop"});
    EXPECT_NE(elsewhere.code, 0);
    EXPECT_NE(elsewhere.said.find("backup refused: this control socket is the server's of \"" + config + "\""),
              std::string::npos)
        << elsewhere.said;
    const Ran empty = RunCommand(config, {"backup", "test"});
    EXPECT_NE(empty.code, 0);
    EXPECT_NE(empty.said.find("backup of \"Test\" refused: the database holds no tables"), std::string::npos)
        << empty.said;
    ASSERT_EQ(server.Stop(SIGTERM), 0);
  }
  const auto earlier = Files(backups);
  ASSERT_EQ(Generations().size(), 1u);

  // A full disk: the backups' folder holds 64 KB more, no more.
  {
    setenv("ZANDREL_TEST_ROOM_BYTES", "65536", 1);
    setenv("ZANDREL_TEST_ROOM_FOLDER", backups.c_str(), 1);
    setenv("ZANDREL_TEST_ROOM_SUBFOLDERS", "1", 1);
    ServerProcess server;
    Start(server);
    for (const char* v : {"ZANDREL_TEST_ROOM_BYTES", "ZANDREL_TEST_ROOM_FOLDER", "ZANDREL_TEST_ROOM_SUBFOLDERS"})
      unsetenv(v);
    if (HasFatalFailure()) return;
    const Ran full = RunCommand(config, {"backup", "Prop"});
    EXPECT_NE(full.code, 0);
    EXPECT_NE(full.said.find("backup of \"Prop\" failed: "), std::string::npos) << full.said;
    EXPECT_NE(full.said.find("the disk holding the backup folder \"" + backups + "\" is full (9218)"),
              std::string::npos)
        << full.said;
    EXPECT_TRUE(server.WaitForLog("No room left on the disk: "));
    EXPECT_NE(full.said.find("nothing of it was kept, the earlier backups"), std::string::npos) << full.said;
    EXPECT_TRUE(server.WaitForLog("backup of \"Prop\" failed: "));
    ASSERT_EQ(server.Stop(SIGTERM), 0);
  }
  EXPECT_EQ(Files(backups), earlier);
  EXPECT_EQ(Entries(backups).size(), 1u) << "nothing left of the failed backup";

  // A file where the backups' folder should be, the server stopped.
  const std::string file = (folder.dir.path / "a-file").string();
  std::ofstream(file) << "x";
  AmendIni(config) << "[backup]\nfolder = " << file << "\n";
  const Ran notAFolder = RunCommand(config, {"backup", "Prop"});
  EXPECT_NE(notAFolder.code, 0);
  EXPECT_NE(notAFolder.said.find("the backup folder \"" + file + "\" is a file, not a folder"), std::string::npos)
      << notAFolder.said;
  EXPECT_EQ(ReadFile(file), "x");
  EXPECT_EQ(Files(backups), earlier);
}

// A restore takes only a whole backup with its manifest, into a database
// without tables; every refusal writes nothing. With the server stopped
// the command restores from the folder itself; while another engine holds
// the database's folder (a server whose control socket was removed), it
// refuses.
TEST_F(ServerBackup, ARestoreTakesOnlyAWholeBackupIntoADatabaseWithoutTables) {
  MakeProp(100);
  if (HasFatalFailure()) return;
  const Ran made = RunCommand(config, {"backup", "Prop"});
  ASSERT_EQ(made.code, 0) << made.said;
  const std::string generation = WholeIn(made.said);
  // A damaged copy (one byte of A changed) and a copy without its manifest.
  const std::string damaged = (folder.dir.path / "damaged").string(), bare = (folder.dir.path / "bare").string();
  fs::copy(generation, damaged);
  fs::copy(generation, bare);
  fs::remove(fs::path(bare) / zrbackup::kManifestName);
  {
    std::fstream f(fs::path(damaged) / "A.zr1", std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(0, std::ios::end);
    const std::streamoff at = f.tellg() - std::streamoff(100);
    f.seekg(at);
    const char c = char(f.get());
    f.seekp(at);
    f.put(char(c ^ 0x5a));
  }
  struct {
    std::string folder, alias, says;
  } const refusals[] = {
      {damaged, "Test", "does not match its manifest: A.zr1 comes from another backup or is damaged"},
      {bare, "Test", "the folder has no backup manifest"},
      {generation, "Prop", "the database holds tables; a restore fills only a database without tables"},
      {generation, "Nothing", "the server serves no database of that alias"},
      {(folder.dir.path / "none").string(), "Test", "there is no such folder"},
  };
  const auto propBefore = Files(data);
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.folder + " " + r.alias);
    const Ran ran = RunCommand(config, {"restore", r.folder, r.alias});
    EXPECT_NE(ran.code, 0);
    EXPECT_NE(ran.said.find(r.says), std::string::npos) << ran.said;
    EXPECT_NE(ran.said.find("nothing was restored"), std::string::npos) << ran.said;
    EXPECT_TRUE(Entries(test).empty() || !Entries(test).count("A.zr1"));
  }
  EXPECT_EQ(Files(data), propBefore);

  // From the folder itself, the server stopped; a relative folder is the
  // command's.
  ASSERT_EQ(chdir(backups.c_str()), 0);
  const Ran restored = RunCommand(config, {"restore", fs::path(generation).filename().string(), "Test"});
  ASSERT_EQ(chdir("/"), 0);
  EXPECT_EQ(restored.code, 0) << restored.said;
  EXPECT_EQ(Rows(test, "A"), Rows(data, "A"));
  EXPECT_EQ(Rows(test, "B"), Rows(data, "B"));
  EXPECT_EQ(Rows(test, "A").size(), 100u);

  // A server holds Prop's folder, its control socket gone: the command
  // takes no backup of a folder another engine holds.
  ServerProcess server;
  Start(server);
  if (HasFatalFailure()) return;
  SqlGuest guest(server.port);  // Prop opened by the server's engine
  ASSERT_NE(guest.db, nullptr);
  ASSERT_TRUE(fs::remove(control));
  const Ran held = RunCommand(config, {"backup", "Prop"});
  EXPECT_NE(held.code, 0);
  EXPECT_NE(held.said.find("in use by another program (10261)"), std::string::npos) << held.said;
  EXPECT_EQ(Generations().size(), 1u);
}

// The restore test of the manual, no session ended: an alias added and a
// backup folder changed in server.ini are taken at a reload (SIGHUP); the
// next backup goes to the new folder and the new database takes the
// restore while a valuer's session stays open.
TEST_F(ServerBackup, AReloadTakesANewAliasAndBackupFolderWithoutEndingASession) {
  MakeProp(100);
  if (HasFatalFailure()) return;
  ServerProcess server;
  Start(server);
  if (HasFatalFailure()) return;
  SqlGuest valuer(server.port);
  ASSERT_NE(valuer.db, nullptr);
  const std::string later = (folder.dir.path / "later").string(), moved = (folder.dir.path / "moved").string();
  fs::create_directory(later);
  AmendIni(config) << "[aliases]\nLater = " << later << "\n[backup]\nfolder = " << moved << "\n";
  kill(server.pid, SIGHUP);
  ASSERT_TRUE(server.WaitForLog("reload done (SIGHUP)"));
  const Ran made = RunCommand(config, {"backup", "Prop"});
  ASSERT_EQ(made.code, 0) << made.said;
  EXPECT_EQ(fs::path(WholeIn(made.said)).parent_path().string(), moved);
  const Ran restored = RunCommand(config, {"restore", WholeIn(made.said), "Later"});
  EXPECT_EQ(restored.code, 0) << restored.said;
  EXPECT_EQ(valuer.Run("INSERT INTO B VALUES (101)"), 0) << "the valuer's session goes on";
  valuer.Close();
  ASSERT_EQ(server.Stop(SIGTERM), 0);
  EXPECT_EQ(Rows(later, "A"), Rows(data, "A"));
  EXPECT_EQ(Rows(later, "B").size(), 100u);
}

// Only the server's own account and root reach the control socket: another
// account meets the socket's folder (mode 0700) and is told to run the
// command as the server's account; with the folder and the socket opened
// to everyone, the server itself refuses the peer, with a line in its log.
TEST_F(ServerBackup, ThePeersOfAnotherAccountAreRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run the command as another account (nobody)";
  MakeProp(10);
  if (HasFatalFailure()) return;
  ServerProcess server;
  Start(server);
  if (HasFatalFailure()) return;
  struct stat st {};
  ASSERT_EQ(stat(fs::path(control).parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(control.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The configuration readable, every folder on the way open, for nobody
  // (the folders above the test's own as they were afterwards).
  struct Opened {
    std::vector<std::pair<std::string, mode_t>> modes;
    ~Opened() {
      for (const auto& [path, mode] : modes) chmod(path.c_str(), mode);
    }
  } opened;
  for (fs::path p = folder.dir.path; p != p.root_path(); p = p.parent_path()) {
    if (stat(p.c_str(), &st) != 0 || (st.st_mode & 0001) != 0) continue;
    opened.modes.emplace_back(p.string(), st.st_mode & 07777);
    chmod(p.c_str(), (st.st_mode & 07777) | 0005);
  }
  chmod(config.c_str(), 0644);
  const uid_t nobody = 65534;
  const Ran denied = RunCommand(config, {"backup", "Prop"}, nobody);
  EXPECT_NE(denied.code, 0);
  EXPECT_NE(denied.said.find("cannot be reached by this account"), std::string::npos) << denied.said;
  EXPECT_TRUE(Generations().empty());

  chmod(fs::path(control).parent_path().c_str(), 0755);
  chmod(control.c_str(), 0666);
  const Ran refused = RunCommand(config, {"backup", "Prop"}, nobody);
  EXPECT_NE(refused.code, 0);
  EXPECT_NE(refused.said.find("refused: only the server's own account and root may ask"), std::string::npos)
      << refused.said;
  EXPECT_TRUE(server.WaitForLog("Control socket: a request from uid 65534"));
  EXPECT_TRUE(Generations().empty());
  // Root (the server's own account here) is answered.
  EXPECT_EQ(RunCommand(config, {"backup", "Prop"}).code, 0);
}

// The control socket's requests and answers are read against their bounds:
// whole ones come back as sent, anything else is refused without reading
// past the bytes.
TEST(ControlSocket, RequestsAndAnswersAreReadAgainstTheirBounds) {
  const std::vector<std::string> fields = {"restore", "/var/backups/zandrel-server/Prop-20261214-020000", "Test"};
  const std::vector<uint8_t> request = zrcontrol::EncodeRequest(fields);
  EXPECT_EQ(zrcontrol::DecodeRequest(request, nullptr), fields);
  std::string why;
  for (size_t cut = 0; cut < request.size(); ++cut) {
    EXPECT_FALSE(zrcontrol::DecodeRequest(std::span(request).first(cut), &why)) << cut;
    EXPECT_EQ(why, "the request ends early") << cut;
  }
  const auto with = [&](size_t at, std::initializer_list<uint8_t> bytes) {
    std::vector<uint8_t> out = request;
    std::copy(bytes.begin(), bytes.end(), out.begin() + ptrdiff_t(at));
    return out;
  };
  std::vector<uint8_t> trailing = request;
  trailing.push_back(0);
  struct {
    std::vector<uint8_t> bytes;
    const char* says;
  } const hostile[] = {
      {with(0, {'Z', 'R', 'C', '2'}), "not a control request"},
      {with(4, {0, 0, 0, 0}), "1 to 4 fields, not 0"},
      {with(4, {0, 0, 0, 5}), "1 to 4 fields, not 5"},
      {with(8, {0, 0, 0x10, 0x01}), "a field of 4097 bytes"},
      {with(8, {0xff, 0xff, 0xff, 0xff}), "a field of 4294967295 bytes"},
      {trailing, "bytes after the request"},
  };
  for (const auto& h : hostile) {
    EXPECT_FALSE(zrcontrol::DecodeRequest(h.bytes, &why));
    EXPECT_NE(why.find(h.says), std::string::npos) << why;
  }
  const std::vector<uint8_t> answer = zrcontrol::EncodeAnswer(10014, "backup of \"X\" refused");
  int32_t code = 0;
  std::string text;
  EXPECT_EQ(zrcontrol::DecodeAnswer(answer, code, text, &why), 1);
  EXPECT_EQ(code, 10014);
  EXPECT_EQ(text, "backup of \"X\" refused");
  EXPECT_EQ(zrcontrol::DecodeAnswer(std::span(answer).first(11), code, text, &why), 0);
  std::vector<uint8_t> huge = answer;
  huge[8] = 0x7f;
  EXPECT_EQ(zrcontrol::DecodeAnswer(huge, code, text, &why), -1);
}

// The settings' defaults: the control socket beside server.ini, the
// backups where the installed server keeps them, seven kept.
TEST(ServerBackupConfig, DefaultsAndPaths) {
  TempDir dir;
  const std::string path = (dir.path / "server.ini").string();
  std::ofstream(path) << "[server]\nport = 0\n";
  TzrServerConfig config;
  ASSERT_TRUE(zrLoadServerConfig(path, config).ok());
  EXPECT_EQ(config.control, (dir.path / "run" / "control").string());
  EXPECT_EQ(config.backupFolder, "/var/backups/zandrel-server");
  EXPECT_EQ(config.backupKeep, 7);
  std::ofstream(path) << "[server]\ncontrol = /run/zandrel-server/control\n[backup]\nfolder = kept\nkeep = 30\n";
  ASSERT_TRUE(zrLoadServerConfig(path, config).ok());
  EXPECT_EQ(config.control, "/run/zandrel-server/control");
  EXPECT_EQ(config.backupFolder, (dir.path / "kept").string());
  EXPECT_EQ(config.backupKeep, 30);
}

}  // namespace
