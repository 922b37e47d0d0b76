// The server program as the tests run it: its user commands, a running
// zandrel-server whose standard error is read line by line, and a client of
// it that speaks packets by hand. A test target
// that includes this defines ZANDREL_SERVER_PATH (Zandrel1/CMakeLists.txt).
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zrRemoteTestKit.h"
#include "zrllByteOrder.h"
#include "zrllTransportCoding.h"

namespace zrtest {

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
  // Waits for a line of standard error that contains text, at most boundMs
  // (an upper bound, not a wait); lines read while waiting for another text
  // are kept for a later wait.
  bool WaitForLog(const std::string& text, int boundMs = 120000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    for (;;) {
      for (auto it = seen.begin(); it != seen.end(); ++it)
        if (it->find(text) != std::string::npos) {
          seen.erase(it);
          return true;
        }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      pollfd p{fileno(err), POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) return false;
      char chunk[512];
      const ssize_t n = read(fileno(err), chunk, sizeof chunk);
      if (n <= 0) return false;  // the server has gone
      partial.append(chunk, size_t(n));
      for (size_t nl; (nl = partial.find('\n')) != std::string::npos; partial.erase(0, nl + 1))
        seen.push_back(partial.substr(0, nl));
    }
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
  std::vector<std::string> seen;  // whole lines not waited for yet
  std::string partial;            // the start of a line still arriving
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

// A client logged in by hand on one plain connection (as alice with her
// password unless told otherwise), so that the test sends packets of its
// own making on it.
struct RawSession {
  std::unique_ptr<RawPeer> peer;
  int32_t clientId = 0;
  int32_t sid = 0;
  explicit RawSession(uint16_t port, const std::string& user = "alice", const std::string& password = "s3cret pass")
      : peer(std::make_unique<RawPeer>(port)) {
    clientId = peer->Register();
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

}  // namespace zrtest
