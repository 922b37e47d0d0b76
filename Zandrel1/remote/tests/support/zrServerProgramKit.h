// The server program as the tests run it: its user commands, a running
// zandrel-server whose standard error is read line by line, and a client of
// it that speaks packets by hand. A test target
// that includes this defines ZANDREL_SERVER_PATH (Zandrel1/CMakeLists.txt).
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "zrIniAmend.h"
#include "zrRemoteTestKit.h"
#include "zrreProtocol.h"
#include "zrreRemoteServerEngine.h"
#include "zrllByteOrder.h"
#include "zrllTransportCoding.h"
#include "zrsvServerAccounts.h"

namespace zrtest {

// Whether the tests (and so the server they run) are built with
// AddressSanitizer, whose allocator keeps what is freed in quarantine
// (256 MB by default) and in pools of its own: the server's resident memory
// then neither stays near what the program holds nor goes back when freed.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitized = true;
#else
inline constexpr bool kAddressSanitized = false;
#endif
#else
inline constexpr bool kAddressSanitized = false;
#endif

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs "zandrel-server --config FILE args..." with input on stdin; answers
// the exit code. With `said`, its standard error goes there.
inline int RunTool(const std::string& config, const std::string& args, const std::string& input,
                   std::string* said = nullptr) {
  const std::string errFile = config + ".stderr";
  const std::string cmd = std::string(ZANDREL_SERVER_PATH) + " --config '" + config + "' " + args +
                          (said ? " 2>'" + errFile + "'" : " 2>/dev/null");
  FILE* p = popen(cmd.c_str(), "w");
  if (!p) return -1;
  fwrite(input.data(), 1, input.size(), p);
  const int status = pclose(p);
  if (said) *said = ReadFile(errFile);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A running server program. A thread of its own reads its standard error
// line by line as it comes, so the server never waits on a full pipe
// however much it logs while the test does not look.
struct ServerProcess {
  pid_t pid = -1;
  FILE* out = nullptr;
  int err = -1;
  uint16_t port = 0;
  std::string fingerprint;
  // What runs the program, before its own path and arguments (one that
  // starts it as another account: zrServerAccount.h); empty: it runs itself.
  std::vector<std::string> launcher;

  bool Start(const std::string& config) {
    int o[2], e[2];
    if (pipe(o) != 0 || pipe(e) != 0) return false;
    // Made before the fork: the child only execs.
    std::vector<const char*> argv;
    for (const std::string& a : launcher) argv.push_back(a.c_str());
    for (const char* a : {ZANDREL_SERVER_PATH, "--config", config.c_str()}) argv.push_back(a);
    argv.push_back(nullptr);
    pid = fork();
    if (pid == 0) {
      dup2(o[1], 1);
      dup2(e[1], 2);
      close(o[0]);
      close(e[0]);
      execvp(argv[0], const_cast<char* const*>(argv.data()));
      _exit(127);
    }
    close(o[1]);
    close(e[1]);
    out = fdopen(o[0], "r");
    err = e[0];
    reader = std::thread([this] { ReadLog(); });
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
  // Waits for a line of standard error that contains text, at most boundMs
  // (an upper bound, not a wait); lines read while waiting for another text
  // are kept for a later wait.
  bool WaitForLog(const std::string& text, int boundMs = 120000) {
    std::unique_lock<std::mutex> lock(logLock);
    bool found = false;
    logChanged.wait_for(lock, std::chrono::milliseconds(boundMs), [&] {
      for (auto it = seen.begin(); it != seen.end(); ++it)
        if (it->find(text) != std::string::npos) {
          seen.erase(it);
          found = true;
          return true;
        }
      return ended;  // the server has gone
    });
    return found;
  }
  // Every line of standard error read so far, waited for or not.
  std::vector<std::string> LogLines() {
    std::lock_guard<std::mutex> lock(logLock);
    return all;
  }
  // A figure of /proc/PID/status in kB ("VmRSS", "VmHWM"); -1 when unread.
  long StatusKb(const char* key) const {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string k;
    long v = -1;
    while (in >> k) {
      if (k == std::string(key) + ":" && in >> v) return v;
      in.ignore(1 << 20, '\n');
    }
    return -1;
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
    if (reader.joinable()) reader.join();  // ends with the pipe once the server has gone
    if (::testing::Test::HasFailure()) {  // what the server said, for the failure's reader
      const size_t from = all.size() > 200 ? all.size() - 200 : 0;
      for (size_t k = from; k < all.size(); ++k) std::printf("server log: %s\n", all[k].c_str());
    }
    if (out) fclose(out);
    if (err >= 0) close(err);
  }

 private:
  void ReadLog() {
    std::string partial;  // the start of a line still arriving
    char chunk[4096];
    for (;;) {
      const ssize_t n = read(err, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      std::lock_guard<std::mutex> lock(logLock);
      if (n <= 0) {
        ended = true;
        logChanged.notify_all();
        return;
      }
      partial.append(chunk, size_t(n));
      for (size_t nl; (nl = partial.find('\n')) != std::string::npos; partial.erase(0, nl + 1)) {
        seen.push_back(partial.substr(0, nl));
        all.push_back(seen.back());
      }
      logChanged.notify_all();
    }
  }
  std::thread reader;
  std::mutex logLock;
  std::condition_variable logChanged;
  std::vector<std::string> seen;  // GUARDED_BY(logLock); whole lines not waited for yet
  std::vector<std::string> all;   // GUARDED_BY(logLock); every line
  bool ended = false;             // GUARDED_BY(logLock); the pipe has closed
};

// The heartbeat that clients speaking by hand announce: the server's
// largest by default, so that the watchdog leaves them alone for two
// minutes of silence, however slowly a loaded machine runs the test.
constexpr uint32_t kHandHeartbeatMs = 60000;

// Registers a new client on a raw connection, announcing kHandHeartbeatMs;
// its id (0: refused), and its key in `key` when given.
inline int32_t RegisterByHand(RawPeer& peer, std::vector<uint8_t>* key = nullptr) {
  TzrTransportHeader h;
  h.packetType = 10;
  std::vector<uint8_t> announced(4), keyData;
  zrStore32(announced.data(), kHandHeartbeatMs);
  if (!peer.s->SendPacket(h, announced).ok()) return 0;
  const auto r = peer.Next(&keyData);
  if (key) *key = keyData;
  return r ? r->clientId : 0;
}

// The owner of another account logging in while a test's clients keep the
// server busy: a new client of the program's transport on 127.0.0.1,
// sending its heartbeat as the program does. The seconds she took, or -1
// when she could not connect or was refused (said on standard output).
inline double OwnerLoginSeconds(uint16_t port, const std::string& user, const std::string& password) {
  const auto start = std::chrono::steady_clock::now();
  auto client = MakeClient(port, true, "", 10000);
  int32_t sid = 0;
  TzrStatus s = client->Activate();
  if (s.ok()) s = client->SessionOpen(user, password, kTestRequestTimeoutMs, sid);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  client->Deactivate();
  if (!s.ok()) std::printf("the owner's login failed after %.2f s: %d %s\n", seconds, s.Code(), s.Text().c_str());
  return s.ok() ? seconds : -1;
}

// Where her login beside a busy server is checked, only a hang is a fault:
// the bound leaves a loaded machine room many times over (she takes about a
// second on a shared machine).
constexpr double kOwnerLoginHangBoundS = 20;

// A client logged in by hand on one plain connection (as alice with her
// password unless told otherwise), so that the test sends packets of its
// own making on it.
struct RawSession {
  std::unique_ptr<RawPeer> peer;
  int32_t clientId = 0;
  int32_t sid = 0;
  int32_t code = -1;  // the login's answer; -1: none came
  explicit RawSession(uint16_t port, const std::string& user = "alice", const std::string& password = "s3cret pass")
      : peer(std::make_unique<RawPeer>(port)) {
    clientId = RegisterByHand(*peer);
    TzrBlowFishRC4 cipher(zrDefaultLoginKeyText);
    std::vector<uint8_t> login;
    if (clientId == 0 ||
        !zrEncipherLogin({user, password, kTestRequestTimeoutMs, zrClientVersion}, cipher, login).ok())
      return;
    TzrTransportHeader h;
    h.clientId = clientId;
    h.packetType = 20;
    h.messageId = zrSessionOpenMessageId;
    peer->Send(h, login);
    std::vector<uint8_t> sidData;
    const auto opened = peer->Next(&sidData);
    if (opened) code = opened->errorCode;
    if (opened && opened->errorCode == 0 && sidData.size() >= 4) sid = int32_t(zrLoad32(sidData.data()));
  }
  bool LoggedIn() const { return sid != 0; }
  // A request's header: message 4242, which the server answers with 15522.
  TzrTransportHeader Request() const {
    TzrTransportHeader q;
    q.clientId = clientId;
    q.sessionId = sid;
    q.packetType = 1;
    q.messageId = 4242;
    return q;
  }
  // A request answered: the connection's thread has finished with every
  // packet before it (and with what their answers left to do).
  bool Answered() {
    peer->Send(Request(), {});
    const auto r = peer->Next();
    return r && r->errorCode == zrecMessageUnrecognized;
  }
};

// CPU time (user and system) a process has used, in ms.
inline long CpuMsOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = all.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(all.substr(close + 2));  // from field 3 (state) on
  std::string f;
  long utime = 0, stime = 0;
  for (int k = 3; k <= 15 && fields >> f; ++k) {
    if (k == 14) utime = std::stol(f);
    if (k == 15) stime = std::stol(f);
  }
  return (utime + stime) * 1000 / sysconf(_SC_CLK_TCK);
}

// guest by hand: "Prop" opened and a query run on a raw session, so that
// the test asks for answers and chooses whether to read them.
struct RawGuest {
  RawSession raw;
  int32_t cursor = 0;
  explicit RawGuest(uint16_t port, const std::string& select) : raw(port, "guest", "guest") {
    if (!raw.LoggedIn()) return;
    TzrPackWriter open;
    open.Name("Name").Name("Prop").Byte(2).Byte(uint8_t(kzrShareShared)).Int32(0);
    std::vector<uint8_t> reply;
    const auto opened = Ask(zrmDatabaseOpen, open.Data(), &reply);
    if (!opened || opened->errorCode != 0 || reply.size() != 4) return;
    std::vector<uint8_t> exec;
    TzrFilerWriter w(exec);
    w.WriteInteger(int32_t(zrLoad32(reply.data())));
    w.WriteInteger(kTestRequestTimeoutMs);
    w.WriteString(select);
    zrWriteParamList(w, {});
    w.WriteInteger(0);
    const auto ran = Ask(zrmExecDirect, exec, &reply);
    std::vector<uint8_t> prepare, params, result;
    int32_t stage = 0;
    if (!ran || ran->errorCode != 0 || !zrReadExecDirectReply(reply, stage, prepare, params, result).ok() ||
        result.size() < 4)
      return;
    cursor = int32_t(zrLoad32(result.data()));
  }
  // Asks for a batch of the cursor's records of about `bytes`, without
  // reading the answer.
  void AskForBatch(int32_t bytes) {
    TzrPackWriter batch;
    batch.Int32(cursor).Int32(bytes).Byte(0);
    Send(zrmRecordGetBatch, batch.Data());
  }
  void Send(int32_t messageId, const std::vector<uint8_t>& data) {
    TzrTransportHeader h = raw.Request();
    h.messageId = messageId;
    raw.peer->Send(h, data);
  }
  // The reply as the client takes it: of a combined one (replies sent
  // ahead after the request's own), the request's own entry.
  std::optional<TzrTransportHeader> Ask(int32_t messageId, const std::vector<uint8_t>& data,
                                        std::vector<uint8_t>* reply) {
    Send(messageId, data);
    std::optional<TzrTransportHeader> h = raw.peer->Next(reply);
    std::vector<TzrCombinedEntry> entries;
    if (h && reply && h->messageId == zrCombinedReplyMessageId && zrSplitCombinedReply(*reply, entries).ok() &&
        !entries.empty()) {
      h->messageId = entries.front().messageId;
      h->errorCode = uint16_t(entries.front().errorCode);
      std::vector<uint8_t> own(entries.front().data.begin(), entries.front().data.end());
      *reply = std::move(own);
    }
    return h;
  }
};

// The accounts guest/"guest" and owner/"owner pass", and any more given,
// hashed fast, saved at `path`.
inline void SaveTestAccounts(const std::filesystem::path& path,
                             const std::vector<std::pair<std::string, std::string>>& more = {}) {
  TzrAccountsFile accounts;
  accounts.TEST_UseFastHashing();
  ASSERT_TRUE(accounts.Add("guest", "guest").ok());
  for (const auto& [user, password] : more) ASSERT_TRUE(accounts.Add(user, password).ok());
  ASSERT_TRUE(accounts.Add("owner", "owner pass").ok());
  ASSERT_TRUE(accounts.Save(path.string()).ok());
}

// Clients that announce no heartbeat are held to one of 10 minutes, so the
// watchdog leaves them alone however slow the machine.
inline constexpr const char* kLongHeartbeat = "heartbeat_ms = 600000\nheartbeat_max_ms = 600000\n";

// The server's configuration: plain connections on 127.0.0.1 at a port of
// the system's choice, the folder `data` as "Prop", the watchdog every
// 50 ms, then the given [limits] lines.
inline void WriteTestConfig(const std::string& config, const std::string& data, const std::string& limits) {
  std::ofstream(config) << "[server]\nname = Office\naddress = 127.0.0.1\nport = 0\nsecurity = plain\n"
                           "[aliases]\nProp = "
                        << data << "\n[limits]\nwatchdog_ms = 50\n" << limits;
}

// Big of two integers: 400 rows, k 0 to 399, v = 1000 + k.
inline std::vector<std::string> BigOfTwoIntegers() {
  std::string insert = "INSERT INTO Big VALUES ";
  for (int k = 0; k < 400; ++k)
    insert += (k ? ", (" : "(") + std::to_string(k) + ", " + std::to_string(1000 + k) + ")";
  return {"CREATE TABLE Big (k INTEGER, v INTEGER)", insert};
}

// A server's folders for a test: "data" (the alias "Prop"), the accounts
// of SaveTestAccounts and "server.ini" with the long heartbeat, in a
// temporary folder of its own.
struct TestServerFolder {
  TempDir dir;
  std::string data = (dir.path / "data").string();
  std::string config = (dir.path / "server.ini").string();
  TestServerFolder() {
    std::filesystem::create_directory(data);
    SaveTestAccounts(dir.path / "accounts");
    WriteTestConfig(config, data, kLongHeartbeat);
  }
};

// guest (or another account) logged in through the remote engine, with
// "Prop" open.
struct SqlGuest {
  std::unique_ptr<TzrWinsockTransport> transport;
  TzrRemoteServerEngine engine;
  TzrAbstractSession* session = nullptr;
  TzrAbstractDatabase* db = nullptr;

  // heartbeatMs: announced and sent (0: the server's heartbeat_ms).
  explicit SqlGuest(uint16_t port, const std::string& user = "guest", const std::string& password = "guest",
                    uint32_t heartbeatMs = 0) {
    transport = MakeClient(port, true, "", heartbeatMs);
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
  ~SqlGuest() { Close(); }
  void Close() {
    if (!transport) return;
    engine.Deactivate();
    transport->Deactivate();
    transport.reset();
  }
  // Runs sql; cursor gets its result cursor, if any. `said` gets what the
  // statement's messages say.
  int32_t Run(const std::string& sql, TzrAbstractCursor*& cursor, std::string* said = nullptr,
              uint32_t timeoutMs = kTestRequestTimeoutMs) {
    std::vector<uint8_t> prep, parmsg, result;
    int32_t stage = 0;
    cursor = nullptr;
    const int32_t code = db->ExecDirect(timeoutMs, sql, prep, nullptr, parmsg, cursor, 0, result, stage);
    if (said) *said = std::string(prep.begin(), prep.end()) + std::string(result.begin(), result.end());
    return code;
  }
  int32_t Run(const std::string& sql) {
    TzrAbstractCursor* none = nullptr;
    const int32_t code = Run(sql, none);
    if (none) FreeServerObject(none);
    return code;
  }
  int64_t Rows(TzrAbstractCursor* cursor) {
    int64_t n = -1;
    EXPECT_EQ(cursor->GetRecordCount(n), 0);
    return n;
  }
  // Big: 400 rows, k 0 to 399, each with a text of 30 characters.
  void MakeBig() {
    ASSERT_EQ(Run("CREATE TABLE Big (k INTEGER, t VARCHAR(40))"), 0);
    std::string insert = "INSERT INTO Big VALUES ";
    for (int k = 0; k < 400; ++k)
      insert += (k ? ", (" : "(") + std::to_string(k) + ", 'a text of thirty characters..')";
    ASSERT_EQ(Run(insert), 0);
  }
};

}  // namespace zrtest
