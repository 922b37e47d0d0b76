// The database server program for the multi-user tests and benchmarks,
// without a test framework: its account tool, a configuration over a
// folder, the server itself started on a free port of 127.0.0.1 (its ready
// line read for the port and the certificate's fingerprint) and stopped
// with SIGTERM. ZANDREL_SERVER_PATH names the program.

#ifndef DRAVIK_DATABASE_TESTS_DBSERVERPROGRAM_H
#define DRAVIK_DATABASE_TESTS_DBSERVERPROGRAM_H

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "../../../../Zandrel1/remote/tests/support/zrIniAmend.h"
#include "zrsvServerAccounts.h"

namespace dbtest {

// Runs "zandrel-server --config FILE args..." with input on stdin.
inline int RunTool(const std::string& config, const std::string& args, const std::string& input) {
  const std::string cmd =
      std::string(ZANDREL_SERVER_PATH) + " --config '" + config + "' " + args + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "w");
  if (!p) return -1;
  fwrite(input.data(), 1, input.size(), p);
  const int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The server program, started on a free port; stopped with SIGTERM.
struct ServerProcess {
  pid_t pid = -1;
  FILE* out = nullptr;
  uint16_t port = 0;
  QString fingerprint;
  std::string logPath;
  // What runs the program, before its own path and arguments (one that
  // starts it as another account: zrServerAccount.h); empty: it runs itself.
  std::vector<std::string> launcher;

  // The first start takes a free port below the system's range of ports
  // it hands out for port 0 (listeners and the local ends of connections
  // of the other tests running meanwhile), so that while the server is
  // stopped nothing else takes its port and Restart finds it free. A port
  // another such test holds is passed over for the next.
  bool Start(const std::string& config) {
    if (port != 0) return StartOnce(config);
    const uint16_t low = EphemeralLow();
    const uint16_t first = low > 13024 ? uint16_t(low - 12000) : 1024;
    const uint32_t span = low > first ? uint32_t(low - first) : 1;
    uint32_t at = uint32_t(getpid()) * 7919u;
    for (int attempt = 0; attempt < 64; ++attempt, at += 104729u) {
      const uint16_t candidate = uint16_t(first + at % span);
      AmendIni(config) << "[server]\nport = " << candidate << "\n";
      if (StartOnce(config)) return true;
      Reap();
    }
    return false;
  }
  // The lowest port the system hands out for port 0.
  static uint16_t EphemeralLow() {
    unsigned low = 32768, high = 60999;
    if (FILE* f = fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
      if (fscanf(f, "%u %u", &low, &high) != 2) low = 32768;
      fclose(f);
    }
    return low > 2048 && low <= 65535 ? uint16_t(low) : 32768;
  }
  // A start that failed: the program has ended (or is ended).
  void Reap() {
    Kill();
    if (out) fclose(out);
    out = nullptr;
    port = 0;
  }
  static std::string LogPath(const std::string& config) {
    const size_t slash = config.rfind('/');
    return (slash == std::string::npos ? std::string(".") : config.substr(0, slash)) + "/server.log";
  }
  bool StartOnce(const std::string& config) {
    logPath = LogPath(config);
    int o[2];
    if (pipe(o) != 0) return false;
    // Made before the fork: the child only execs.
    std::vector<const char*> argv;
    for (const std::string& a : launcher) argv.push_back(a.c_str());
    for (const char* a : {ZANDREL_SERVER_PATH, "--config", config.c_str()}) argv.push_back(a);
    argv.push_back(nullptr);
    pid = fork();
    if (pid == 0) {
      dup2(o[1], 1);
      close(o[0]);
      // Its log goes beside its configuration, printed when the test fails.
      if (!freopen(logPath.c_str(), "a", stderr)) _exit(127);
      execvp(argv[0], const_cast<char* const*>(argv.data()));
      _exit(127);
    }
    close(o[1]);
    out = fdopen(o[0], "r");
    char line[512];
    if (!fgets(line, sizeof line, out)) return false;
    char fp[80] = {};
    unsigned p = 0;
    if (sscanf(line, "zandrel-server ready address 127.0.0.1 port %u fingerprint %70s", &p, fp) !=
        2)
      return false;
    port = uint16_t(p);
    fingerprint = QString::fromLatin1(fp);
    return true;
  }
  // Kills the server at once (SIGKILL), as a crash or a power cut would.
  void Kill() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    if (out) fclose(out);
    out = nullptr;
  }
  // Stops the server as its service manager does (SIGTERM), waiting until
  // it has ended.
  void Stop() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    if (out) fclose(out);
    out = nullptr;
  }
  // Starts it again on the port it had (its certificate is kept).
  bool Restart(const std::string& config) {
    AmendIni(config) << "[server]\nport = " << port << "\n";
    return Start(config);
  }
  // The last lines of the server's log, for a failed test's reader.
  void PrintLog() const {
    std::ifstream in(logPath);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    const size_t from = lines.size() > 200 ? lines.size() - 200 : 0;
    for (size_t k = from; k < lines.size(); ++k) std::printf("server log: %s\n", lines[k].c_str());
  }
  ~ServerProcess() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      int status = 0;
      waitpid(pid, &status, 0);
    }
    if (out) fclose(out);
  }
};

// "server.ini" in the folder: the server "Office" on 127.0.0.1, any free
// port, the alias KelvoTessivar over "<folder>/db", no delay after a
// refused login. Answers the file's path.
inline std::string WriteServerConfig(const QTemporaryDir& dir) {
  QDir().mkpath(dir.filePath("db"));
  QDir().mkpath(dir.filePath("empty"));
  const std::string config = dir.filePath("server.ini").toStdString();
  std::ofstream(config) << "[server]\nname = Office\naddress = 127.0.0.1\nport = 0\n"
                           "[aliases]\nKelvoTessivar = "
                        << dir.filePath("db").toStdString() << "\nEmpty = " << dir.filePath("empty").toStdString()
                        << "\n[limits]\nlogin_delay_ms = 0\n";
  return config;
}

// The accounts file of the configuration in `dir` with ADMIN (password
// "root") and ANN ("Sesame"), their hashes made with the least argon2id
// limits: a password check then takes about a millisecond, not the
// interactive limits' 64 MB and tenth of a second, for tests that log in
// again hundreds of times. The server reads the limits from each hash.
inline bool WriteCheapAccounts(const QTemporaryDir& dir) {
  TzrAccountsFile accounts;
  accounts.TEST_UseFastHashing();
  return accounts.Add("ADMIN", "root").ok() && accounts.Add("ANN", "Sesame").ok() &&
         accounts.Save(dir.filePath("accounts").toStdString()).ok();
}

// A template for the server's folder on the memory file system where the
// machine has one (/dev/shm), else in the temporary folder: there a commit's
// syncs cost nothing, where a busy disk makes each take milliseconds. A
// server killed with SIGKILL loses nothing the kernel holds, so a test of
// lost connections finds the same files either way.
inline QString MemoryBackedTemplate() {
  const QFileInfo shm(QStringLiteral("/dev/shm"));
  return (shm.isDir() && shm.isWritable() ? shm.filePath() : QDir::tempPath()) +
         QStringLiteral("/kelvo-server-XXXXXX");
}

}  // namespace dbtest

#endif  // DRAVIK_DATABASE_TESTS_DBSERVERPROGRAM_H
