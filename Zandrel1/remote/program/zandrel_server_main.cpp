// zandrel-server: the database server that remote clients reach.
//
//   zandrel-server --config FILE                  serve until SIGTERM or SIGINT
//                                                 (SIGHUP: FILE read again)
//   zandrel-server --config FILE user add NAME    password from standard input
//                                                 (an existing NAME, in any case: a new
//                                                 password, the account's name kept)
//   zandrel-server --config FILE user remove NAME
//   zandrel-server --config FILE backup ALIAS     a new generation in [backup] folder
//   zandrel-server --config FILE restore FOLDER ALIAS   into a database without tables
//                                                 (both through the running server's control
//                                                 socket, else from the folder itself:
//                                                 zrsvServerBackup.h)
//   zandrel-server --version                      its release
//
// When ready it prints one line:
//   zandrel-server ready address <a> port <p> fingerprint <sha256 hex | none> admits <n> programs
//   ...
// the rest saying how many programs (two connections each) its connection
// limits admit at once, in all and of one account. Everything else it says
// while it serves goes to standard error, one line each, starting with the
// local time it was written ("2025-03-04 09:12:07.415 zandrel-server: ...").
// Sessions are sessions of the in-process server engine, which admits only
// users of the accounts file. The user commands may run while the server
// does: it reads the file again when it changed, so an account added or
// removed, or a new password, is in force from the next login on (sessions
// already open stay). Where each account logged in from lately is kept
// beside that file ("<accounts>.logins", zrsvLoginMemory.h): logins from
// there go first. The server's own files (the accounts file, the login
// memory, the lock of the user commands, the certificate) are refused when
// a symbolic link stands in their place: nothing is written through one. On SIGTERM or SIGINT it
// stops accepting, stops every running request at its next time-out check, drops every client
// (their sessions are freed: transactions rolled back, locks freed), closes
// the databases and exits 0, the log saying how many sessions and requests
// it ended. A request runs at most statement_ms (zrsvServerConfig.h), and
// one whose session ends or whose connection closes stops likewise. On
// SIGHUP it reads its configuration again and takes what it can while it
// serves (zrsvServerReload.h); it never ends on a signal without its lines.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <sys/time.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <unicode/ustring.h>

#include "zr1xFileHeader.h"
#include "zrllBufferManager.h"
#include "zrllCollation.h"
#include "zrllFailOnceIO.h"
#include "zrllRoomLimitIO.h"
#include "zrllSocket.h"
#include "zrllBlockTransaction.h"
#include "zrsqlDataManipExec.h"
#include "zrsqlEngine.h"
#include "zrsqlQueryRunner.h"
#include "zrsrFolderAccess.h"
#include "zrsrSubEngine.h"
#include "zrsrTimeoutHandling.h"
#include "zrsvFreeMemory.h"
#include "zrsvLoginMemory.h"
#include "zrsvServerAccounts.h"
#include "zrsvControl.h"
#include "zrsvServerBackup.h"
#include "zrsvServerConfig.h"
#include "zrsvServerReload.h"
#include "zrsvRequestDispatcher.h"
#include "zrtwWinsockTransport.h"

namespace {

// A line of the server's log, on standard error, after the local time it
// is written at (to the millisecond), so that an administrator can set it
// beside what a user saw.
void LogLine(const std::string& text) {
  timeval now{};
  gettimeofday(&now, nullptr);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::fprintf(stderr, "%s.%03d zandrel-server: %s\n", stamp, int(now.tv_usec / 1000), text.c_str());
}

// For the server's tests only: with ZANDREL_TEST_HOLD_WRITE_AT_ROW=N in
// its environment, the first statement that has changed N rows logs so and
// is held there (its request's watch looking as the engine's checks do)
// until its request is to stop, at most two minutes; it then goes on to its
// own next time-out check. So a test acts while a statement writes.
std::atomic<int32_t> g_holdWriteAtRow{0};

void HoldWriteAtRow(int32_t rowsChanged) {
  int32_t at = rowsChanged;
  if (rowsChanged == 0 || !g_holdWriteAtRow.compare_exchange_strong(at, 0)) return;
  LogLine(zrFormat("test hold: a statement has changed %d rows", int(rowsChanged)));
  TzrThreadTimeoutState& state = zrThreadTimeoutState();
  for (int k = 0; k < 1200 && state.abortFlag.load() == 0; ++k) {
    if (state.idleCallback) state.idleCallback();
    usleep(100000);
  }
}

// For the server's tests only: with ZANDREL_TEST_HOLD_COMMIT_AT=journal:N
// (or tables:N) in its environment, the first commit whose journal has
// taken N block images (or that has written N blocks of a table) logs so
// and is held there, no lock of the block cache held, until the file named
// by ZANDREL_TEST_HOLD_COMMIT_RELEASE exists (at most two minutes). So a
// test acts beside a large commit, or stops the server in its middle.
std::atomic<int64_t> g_holdCommitAt{0};
TzrCommitPoint g_holdCommitPoint = TzrCommitPoint::Journaled;
std::string g_holdCommitRelease;

void HoldCommit(TzrCommitPoint point, int64_t count) {
  if (point != g_holdCommitPoint) return;
  int64_t at = g_holdCommitAt.load();
  if (at == 0 || count < at || !g_holdCommitAt.compare_exchange_strong(at, 0)) return;
  LogLine(zrFormat("test hold: a commit has %s %lld blocks", point == TzrCommitPoint::Journaled ? "journaled" : "written",
                   static_cast<long long>(count)));
  for (int k = 0; k < 1200 && (g_holdCommitRelease.empty() || access(g_holdCommitRelease.c_str(), F_OK) != 0); ++k)
    usleep(100000);
}

// For the server's tests only: with ZANDREL_TEST_HOLD_LOGINS=FILE in its
// environment, every password check waits (its turn and check slot taken)
// until FILE exists, at most two minutes, making FILE.held as it begins to
// wait. So a test keeps logins queued behind a check as long as it likes.
class HeldLogins final : public TzrSessionAuthenticator {
 public:
  HeldLogins(TzrSessionAuthenticator& checks, std::string release)
      : m_checks(checks), m_release(std::move(release)) {}
  bool Authenticate(const std::string& userName, const std::string& password) override {
    if (access(m_release.c_str(), F_OK) != 0) {
      const std::string held = m_release + ".held";
      const int fd = open(held.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) close(fd);
      for (int k = 0; k < 1200 && access(m_release.c_str(), F_OK) != 0; ++k) usleep(100000);
    }
    return m_checks.Authenticate(userName, password);
  }
  std::string LastRefusal() const override { return m_checks.LastRefusal(); }

 private:
  TzrSessionAuthenticator& m_checks;
  const std::string m_release;
};

int Usage() {
  std::fprintf(stderr,
               "usage: zandrel-server --config FILE\n"
               "       zandrel-server --config FILE user add NAME   (password on standard input; for an existing\n"
               "                                                     account: a new password)\n"
               "       zandrel-server --config FILE user remove NAME\n"
               "       zandrel-server --config FILE backup ALIAS\n"
               "       zandrel-server --config FILE restore FOLDER ALIAS\n"
               "       zandrel-server --version\n");
  return 2;
}

int Fail(const TzrStatus& s) {
  std::fprintf(stderr, "zandrel-server: %s\n", s.Text().c_str());
  return 1;
}

// One line from standard input, without echo on a terminal.
bool ReadPassword(std::string& out) {
  termios old{};
  const bool tty = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &old) == 0;
  if (tty) {
    termios quiet = old;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    std::fprintf(stderr, "Password: ");
  }
  const bool ok = bool(std::getline(std::cin, out));
  if (tty) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    std::fprintf(stderr, "\n");
  }
  if (!out.empty() && out.back() == '\r') out.pop_back();
  return ok && !out.empty();
}

// The program sends its users' names and passwords in Windows-1252, while a
// terminal gives UTF-8: the text as the program will send it. False, saying
// why, when the text is not UTF-8 or holds a character Windows-1252 lacks
// (the program could not send it).
bool FromTerminal(const std::string& text, const char* what, std::string& out) {
  std::u16string wide(text.size(), u'\0');  // never more UTF-16 units than UTF-8 bytes
  int32_t length = 0;
  UErrorCode error = U_ZERO_ERROR;
  u_strFromUTF8(wide.data(), int32_t(wide.size()), &length, text.data(), int32_t(text.size()), &error);
  if (U_FAILURE(error)) {
    std::fprintf(stderr, "zandrel-server: the %s is not UTF-8 text\n", what);
    return false;
  }
  wide.resize(size_t(length));
  for (const char16_t c : wide) {
    if (c != u'?' && zr::Utf16ToCp1252(c) == '?') {
      std::fprintf(stderr, "zandrel-server: the %s holds a character outside Windows-1252 (U+%04X), which the "
                   "program cannot send\n", what, unsigned(c));
      return false;
    }
  }
  out = zr::WideToCp1252(wide);
  return true;
}

// Windows-1252 text (an account's name as stored, or a refusal naming one)
// as a UTF-8 terminal shows it.
std::string ToTerminal(const std::string& text) {
  const std::u16string wide = zr::Cp1252ToWide(text);
  std::string out(wide.size() * 3, '\0');  // at most 3 UTF-8 bytes for a UTF-16 unit
  int32_t length = 0;
  UErrorCode error = U_ZERO_ERROR;
  u_strToUTF8(out.data(), int32_t(out.size()), &length, wide.data(), int32_t(wide.size()), &error);
  out.resize(U_SUCCESS(error) ? size_t(length) : 0);
  return out;
}

int UserCommand(const TzrServerConfig& config, const std::string& verb, const std::string& typedName) {
  if (verb != "add" && verb != "remove") return Usage();
  std::string name;
  if (!FromTerminal(typedName, "name", name)) return 1;
  std::string password;
  if (verb == "add") {
    std::string typed;
    if (!ReadPassword(typed)) {
      std::fprintf(stderr, "zandrel-server: no password on standard input\n");
      return 1;
    }
    const bool sendable = FromTerminal(typed, "password", password);
    typed.assign(typed.size(), '\0');
    if (!sendable) return 1;
  }
  // Two commands run at once would each read, change and save the whole
  // file, the later save losing the earlier change: they take turns on a
  // lock file beside it, held from the read to the save.
  // Never made or opened through a symbolic link (zrOwnFileProblem).
  const std::string lockPath = config.accounts + ".lock";
  const int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock < 0 || flock(lock, LOCK_EX) != 0) {
    std::fprintf(stderr, "zandrel-server: cannot lock \"%s\": %s\n", lockPath.c_str(),
                 zrOwnFileProblem(lockPath, errno).c_str());
    if (lock >= 0) close(lock);
    password.assign(password.size(), '\0');
    return 1;
  }
  struct Unlock {
    int fd;
    ~Unlock() { close(fd); }  // closing releases the lock
  } unlock{lock};
  TzrAccountsFile accounts;
  TzrStatus s = accounts.Load(config.accounts);
  if (!s.ok()) {
    password.assign(password.size(), '\0');
    return Fail(s);
  }
  const size_t before = accounts.Size();
  std::string account = name;  // as stored: an existing account's name keeps its own case
  if (verb == "add") {
    s = accounts.Add(name, password, &account);
    password.assign(password.size(), '\0');
  } else {
    s = accounts.Remove(name);
  }
  if (!s.ok()) return Fail(TzrStatus::Error(s.Code(), ToTerminal(s.Text())));
  s = accounts.Save(config.accounts);
  if (!s.ok()) return Fail(s);
  const std::string shown = "\"" + ToTerminal(account) + "\"";
  const std::string done = verb == "remove"               ? "account " + shown + " removed"
                           : accounts.Size() == before ? "password of account " + shown + " changed"
                                                       : "account " + shown + " added";
  std::fprintf(stderr, "zandrel-server: %s; a running server takes the change at the next login\n", done.c_str());
  return 0;
}

// A failure that ends the server, in its log.
int Failed(const TzrStatus& s) {
  LogLine(s.Text());
  return 1;
}

int Serve(const std::string& configPath, const TzrServerConfig& config) {
  // Signals are taken by sigwait below only: block them before any thread
  // starts, so every thread inherits the mask. A hangup (the terminal that
  // started the server closed) never ends it: it reads the file again.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);

  const auto log = [](const std::string& text) { LogLine(text); };
  TzrAccountsFile accounts;
  TzrStatus s = accounts.Load(config.accounts);
  if (!s.ok()) return Failed(s);
  accounts.FollowFile(log);  // `user add` and `user remove` reach the next login
  // Where each account logged in from lately: its owner's logins from there
  // go before guesses from elsewhere.
  TzrLoginMemory logins;
  std::vector<std::string> warnings;
  s = logins.Load(TzrLoginMemory::PathBeside(config.accounts), warnings);
  if (!s.ok()) return Failed(s);
  for (const std::string& w : warnings) log(w);
  std::shared_ptr<TzrTlsIdentity> identity;
  if (!config.plain) {
    s = TzrTlsIdentity::LoadOrCreate(config.certificate, config.name, identity);
    if (!s.ok()) return Failed(s);
  }
  // The tests' small disk (see zrllRoomLimitIO), set while no file is open;
  // it outlives the engine below.
  const std::unique_ptr<TzrRoomLimitIO> testRoom = zrRoomLimitFromEnvironment();
  if (testRoom) log("test setting: a disk of ZANDREL_TEST_ROOM_BYTES under ZANDREL_TEST_ROOM_FOLDER");
  // The tests' failing disk (see zrllFailOnceIO): one call, or a run of
  // them, fails.
  const std::unique_ptr<TzrFailOnceIO> testFault = testRoom ? nullptr : zrFailOnceFromEnvironment();
  if (testFault) log("test setting: one call fails once as ZANDREL_TEST_FAIL_ONCE says");
  // A full or failing disk is told in the log (naming the file and the
  // system's error), for the administrator.
  zrSetDiskFailureLog(LogLine);
  // So is a table file that does not open (a damaged header, a file cut
  // short), naming the database, the table, the file and why.
  zrSetTableRefusalLog(LogLine);
  // The storage engine's registries (table files, journals, sub-engines).
  InitBlockLayer();
  InitSubEngines();
  std::unique_ptr<HeldLogins> held;
  if (const char* release = std::getenv("ZANDREL_TEST_HOLD_LOGINS")) {
    held = std::make_unique<HeldLogins>(accounts, release);
    log("test setting: password checks wait for the file ZANDREL_TEST_HOLD_LOGINS names");
  }
  // The server's own sessions (its backups) are admitted beside the accounts.
  TzrOwnSessions own(held ? static_cast<TzrSessionAuthenticator*>(held.get()) : &accounts);
  TzrEngineSessionHost host(&own);
  // Table blocks and query results past the block cache go to temporary
  // storage, not to memory.
  host.Engine().SetMaxRAM(int32_t(config.cacheMb));
  host.Engine().SetTempStoreSize(int32_t(std::min<int64_t>(config.tempMb, INT32_MAX)));
  if (const char* hold = std::getenv("ZANDREL_TEST_HOLD_WRITE_AT_ROW")) {
    g_holdWriteAtRow = std::atoi(hold);
    if (g_holdWriteAtRow > 0) TEST_zrSqlSetRowChangedHook(&HoldWriteAtRow);
  }
  if (const char* hold = std::getenv("ZANDREL_TEST_HOLD_COMMIT_AT")) {
    const std::string at = hold;
    const size_t colon = at.find(':');
    g_holdCommitPoint = at.compare(0, colon, "tables") == 0 ? TzrCommitPoint::TableWritten : TzrCommitPoint::Journaled;
    if (colon != std::string::npos) g_holdCommitAt = std::atoll(at.c_str() + colon + 1);
    if (const char* release = std::getenv("ZANDREL_TEST_HOLD_COMMIT_RELEASE")) g_holdCommitRelease = release;
    if (g_holdCommitAt > 0) TEST_zrSetCommitHook(&HoldCommit);
  }
  zrSqlEngineStartup();
  TzrSqlEngine sql;  // the engine's SQL statements and queries
  host.Engine().SetSqlEngine(&sql);
  // Each alias whose folder this account cannot serve as a database it
  // reads and writes is named in the log with what the account needs
  // (zrsrFolderAccess.h). The server starts all the same: its other
  // aliases may be fine, and a program opening such a database is told.
  for (const auto& [alias, path] : config.aliases)
    if (const std::string problem = zrAliasFolderProblem(alias, path); !problem.empty()) log(problem);
  s = host.Start(config.name, config.aliases);
  if (!s.ok()) return Failed(s);
  // `zandrel-server backup` and `restore` of the server's own account reach
  // it through its control socket.
  TzrServerBackups backups(host.Engine(), config, log);
  zrBackupHoldFromEnvironment(backups, log);
  zrcontrol::Server control(
      config.control, [&backups](const auto& fields, const auto& peer) { return backups.Handle(fields, peer); }, log);
  control.Start();
  // Results of all sessions together stay within the block cache and the
  // temporary storage: one that would pass both is refused (15497), not
  // kept in memory.
  if (TzrBufferManager* cache = host.Engine().BufferManager()) cache->SetBoundMemoryOnlyImages(true);
  TzrServerCommandHandler handler(&host);
  TzrRequestDispatcher dispatcher;  // runs the remote engine's requests
  handler.RegisterPlugin(&dispatcher);
  TzrWinsockTransport transport;
  (void)transport.SetMode(TzrTransportMode::Listen);
  (void)transport.SetServerName(config.name);
  (void)transport.SetPort(config.port);
  (void)transport.SetCommandHandler(&handler);
  (void)transport.SetRespondToBroadcasts(config.discovery);
  transport.SetListenAddress(config.address);
  transport.SetIdentity(identity);
  transport.SetReturnFreeMemory(zrReturnFreeMemory);
  transport.SetLoginHistory(&logins);
  // The limits, the login key and the offer: the same code gives them at a
  // reload (SIGHUP).
  const TzrRunningServer running{&host.Engine(), &transport, &dispatcher, &accounts, &backups};
  zrApplyLiveSettings(config, running);
  transport.eventLog = log;
  handler.eventLog = transport.eventLog;
  dispatcher.eventLog = transport.eventLog;
  logins.eventLog = transport.eventLog;
  s = transport.Activate();
  if (!s.ok()) return Failed(s);

  std::printf("zandrel-server ready address %s port %u fingerprint %s %s\n",
              config.address.empty() ? "0.0.0.0" : config.address.c_str(),
              unsigned(transport.BoundPort()), identity ? identity->Fingerprint().c_str() : "none",
              zrProgramsAdmittedText(config).c_str());
  std::fflush(stdout);

  TzrServerReload reload(configPath, config, running, log);
  int sig = 0;
  while (sigwait(&stop, &sig) == 0 && sig == SIGHUP) reload.Run("SIGHUP");
  const char* const signalName = sig == SIGTERM ? "SIGTERM" : "SIGINT";
  const int sessions = host.OpenSessions();
  log(zrFormat("stopping (%s): %d sessions open, %d requests running", signalName, sessions,
               transport.BusyDispatches()));
  // A backup or restore running stops at its next step, told to its command.
  backups.RequestStop();
  control.Stop();
  const int stoppedBefore = dispatcher.StoppedRequests();
  // Every session ends: running requests stop at their next time-out check
  // (within about a second), then the connection threads are joined and the
  // sessions closed (their transactions rolled back, their locks freed).
  transport.Deactivate();
  const int stopped = dispatcher.StoppedRequests() - stoppedBefore;
  const int left = host.OpenSessions();
  host.Stop();  // closes the databases (background tasks stop first)
  log(zrFormat("stopped (%s): %d sessions ended (their transactions rolled back), %d running requests stopped, "
               "databases closed; %d sessions left open",
               signalName, sessions - left, stopped, left));
  zrSqlEngineShutdown();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("zandrel-server %s\n", KELVO_VERSION);
    return 0;
  }
  std::string configPath;
  int k = 1;
  if (k + 1 < argc && std::strcmp(argv[k], "--config") == 0) {
    configPath = argv[k + 1];
    k += 2;
  }
  if (configPath.empty()) return Usage();
  TzrServerConfig config;
  const TzrStatus s = zrLoadServerConfig(configPath, config);
  if (!s.ok()) return Fail(s);
  if (k == argc) return Serve(configPath, config);
  if (argc - k == 3 && std::strcmp(argv[k], "user") == 0) return UserCommand(config, argv[k + 1], argv[k + 2]);
  if ((argc - k == 2 && std::strcmp(argv[k], "backup") == 0) || (argc - k == 3 && std::strcmp(argv[k], "restore") == 0)) {
    zrSetDiskFailureLog(LogLine);
    return zrBackupCommand(config, std::vector<std::string>(argv + k, argv + argc), LogLine);
  }
  return Usage();
}
