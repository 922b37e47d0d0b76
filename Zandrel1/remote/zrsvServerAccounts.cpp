/*
 * Checks logins against an in-memory map of account names to argon2id hashes, and opens and closes
 * the engine sessions those logins lead to. Load, Add, Remove and the re-read at login each build
 * a whole new map, and Publish swaps it in under m_accountsLock, so Authenticate keeps working on
 * the snapshot it took from Current. Add and Remove change memory alone; Save is what writes the
 * file. The session host gives the authenticator to the engine, and the command handler opens the
 * engine session before the plug-ins hear of it and frees it after they have let go.
 */
#include "zrsvServerAccounts.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <sstream>
#include <algorithm>

#include "SafeFile.h"
#include "zrllBufferManager.h"
#include "zrllCollation.h"
#include "zrllSocket.h"
#include "zrsvFreeMemory.h"

namespace {

// The static makes sodium_init run once, even with several threads arriving together, and keeps
// its result for the life of the process. Both 0 (initialised now) and 1 (initialised before)
// count as ready; -1 is failure.
bool SodiumReady() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

// The whole file; 0, or the errno of the failure.
int ReadWhole(const std::string& path, std::string& bytes) {
  bytes.clear();
  // O_NOFOLLOW makes open fail with ELOOP when the last part of the path is a symbolic link;
  // zrOwnFileProblem turns that into a readable reason.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  char chunk[65536];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first because close may overwrite errno.
      const int err = errno;
      close(fd);
      return err;
    }
    bytes.append(chunk, size_t(n));
  }
  close(fd);
  return 0;
}

// The accounts of a file's bytes; 15360 naming the first damaged line.
TzrStatus Parse(const std::string& bytes, const std::string& path,
                std::map<std::string, std::string>& accounts) {
  // Reads one "name:hash" record a line, split at the first colon; a line without a colon gives an
  // empty name, which ValidName refuses. When a name occurs twice the later line wins. On an error
  // the map may already hold the lines before the damaged one, so callers must drop it, as Load
  // and ReadAgainIfChanged do.
  std::istringstream in(bytes);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    // Accepts files with CRLF line ends; a line holding just the carriage return then counts as
    // blank.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const size_t colon = line.find(':');
    const std::string name = colon == std::string::npos ? "" : line.substr(0, colon);
    const std::string hash = colon == std::string::npos ? "" : line.substr(colon + 1);
    if (!TzrAccountsFile::ValidName(name) || hash.rfind("$argon2id$", 0) != 0)
      return TzrStatus::Error(zrecInvalidFileData,
                              zrFormat("The accounts file \"%s\" is damaged at line %d",
                                       path.c_str(), number));
    accounts[name] = hash;
  }
  return TzrStatus::Ok();
}

std::string CannotRead(const std::string& path, int err) {
  return "Cannot read the accounts file \"" + path + "\": " + zrOwnFileProblem(path, err);
}

}  // namespace

std::string zrOwnFileProblem(const std::string& path, int err) {
  struct stat st{};
  // ELOOP also comes from a chain of too many links among the folders of the path, so lstat
  // confirms that the file itself is a link before saying so.
  if (err == ELOOP && lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    return "it is a symbolic link, and the server reads and writes its own files only in their own "
           "place, never through a link";
  return zrErrnoText(err);
}

// A missing file is accepted and gives an empty set of accounts, with the problem remembered. Any
// other read failure or a damaged line returns before Publish, so the accounts, path and seen
// bytes of an earlier Load stay as they were.
TzrStatus TzrAccountsFile::Load(const std::string& path) {
  std::string bytes;
  const int err = ReadWhole(path, bytes);
  if (err != 0 && err != ENOENT) return TzrStatus::Error(zrecCannotOpenFile, CannotRead(path, err));
  auto accounts = std::make_shared<Accounts>();
  const TzrStatus s = Parse(bytes, path, *accounts);
  if (!s.ok()) return s;
  Publish(std::move(accounts));
  std::lock_guard<std::mutex> guard(m_fileLock);
  m_path = path;
  // The baseline ReadAgainIfChanged compares with; for a missing file it is empty, so accounts
  // written there later count as a change.
  m_seenBytes = bytes;
  // A file missing from the start is no news when it is still missing.
  m_problem = err == 0 ? std::string() : CannotRead(path, err);
  return TzrStatus::Ok();
}

// Writes the text to a temporary file and then puts that in place of the old one, so a failed
// write leaves the old file standing. The chain stops at its first failing step, which keeps errno
// that step's own.
int zrSavePrivateFile(const std::string& path, const std::string& text) {
  SafeFile::TempFile file;
  bool ok = file.Create(path, SafeFile::Links::kReplace);
  // Owner-only access is set before the first byte is written, so the hashes are at no moment
  // readable through a wider mode.
  ok = ok && fchmod(fileno(file.stream()), 0600) == 0;
  ok = ok && std::fwrite(text.data(), 1, text.size(), file.stream()) == text.size();
  ok = ok && file.Finish() && file.Replace();
  return ok ? 0 : errno;  // read before the temporary file goes
}

// Keeps names fit for the "name:hash" line format: a colon would move the split in Parse and a
// newline would cut the record in two.
bool TzrAccountsFile::ValidName(const std::string& name) {
  if (name.empty() || name.size() > 255) return false;
  // Unsigned, so that letters above 0x7F pass: 0xE9 as a signed char would be -23 and fall under
  // the 0x20 test.
  for (unsigned char c : name)
    if (c == ':' || c < 0x20 || c == 0x7F) return false;
  return true;
}

TzrStatus TzrAccountsFile::Save(const std::string& path) const {
  std::string text;
  for (const auto& [name, hash] : *Current()) text += name + ":" + hash + "\n";
  if (const int err = zrSavePrivateFile(path, text))
    return TzrStatus::Error(zrecWriteFailure,
                            "Cannot write the accounts file \"" + path + "\": " + zrErrnoText(err));
  return TzrStatus::Ok();
}

std::shared_ptr<const TzrAccountsFile::Accounts> TzrAccountsFile::Current() const {
  std::lock_guard<std::mutex> guard(m_accountsLock);
  return m_accounts;
}

void TzrAccountsFile::Publish(std::shared_ptr<const Accounts> accounts) {
  std::lock_guard<std::mutex> guard(m_accountsLock);
  m_accounts = std::move(accounts);
}

// An exact match wins alone; otherwise every account equal without regard to case is returned.
// With "val01" and "Val01" stored, "val01" gives one name while "VAL01" gives both, which callers
// treat as ambiguous. An unknown name gives an empty list.
std::vector<std::string> TzrAccountsFile::Matches(const Accounts& accounts, const std::string& userName) {
  if (accounts.count(userName)) return {userName};
  std::vector<std::string> out;
  const std::string folded = zr::Cp1252LowerCopy(userName);
  for (const auto& [name, hash] : accounts)
    if (zr::Cp1252LowerCopy(name) == folded) out.push_back(name);
  return out;
}

TzrStatus TzrAccountsFile::Add(const std::string& userName, const std::string& password, std::string* account) {
  if (!ValidName(userName))
    return TzrStatus::Error(zrecInvalidParameter,
                            "A user name has 1 to 255 characters, without ':' or control characters");
  // The account the name means keeps its name as stored: the program's
  // user VAL01 and the account "val01" stay one account.
  const std::vector<std::string> same = Matches(*Current(), userName);
  if (same.size() > 1)
    return TzrStatus::Error(zrecNameNotUnique, "The accounts \"" + same[0] + "\" and \"" + same[1] +
                                                   "\" differ only in case: give the name of the one whose "
                                                   "password to change exactly");
  const std::string stored = same.empty() ? userName : same.front();
  if (password.empty() || password.size() > 255)
    return TzrStatus::Error(zrecInvalidParameter, "A password has 1 to 255 characters");
  if (!SodiumReady()) return TzrStatus::Error(zrecUnknownOSError, "libsodium cannot start");
  // Receives a zero-terminated string that carries the salt and the cost limits with the hash, so
  // a later verify needs nothing else and accounts made with different limits can stand side by
  // side.
  char hash[crypto_pwhash_STRBYTES];
  const unsigned long long ops =
      m_fast ? crypto_pwhash_OPSLIMIT_MIN : crypto_pwhash_OPSLIMIT_INTERACTIVE;
  const size_t mem = m_fast ? crypto_pwhash_MEMLIMIT_MIN : crypto_pwhash_MEMLIMIT_INTERACTIVE;
  if (crypto_pwhash_str_alg(hash, password.data(), password.size(), ops, mem,
                            crypto_pwhash_ALG_ARGON2ID13) != 0)
    return TzrStatus::Error(zrecInsufficientMemory);
  // Works on a copy because logins may be reading the current map without a lock.
  auto next = std::make_shared<Accounts>(*Current());
  (*next)[stored] = hash;
  Publish(std::move(next));
  if (account) *account = stored;
  return TzrStatus::Ok();
}

TzrStatus TzrAccountsFile::Remove(const std::string& userName) {
  const std::vector<std::string> same = Matches(*Current(), userName);
  if (same.empty())
    return TzrStatus::Error(zrecUnknownUserOrPassword, "There is no account \"" + userName + "\"");
  if (same.size() > 1)
    return TzrStatus::Error(zrecNameNotUnique, "The accounts \"" + same[0] + "\" and \"" + same[1] +
                                                   "\" differ only in case: give the name of the one to "
                                                   "remove exactly");
  auto next = std::make_shared<Accounts>(*Current());
  next->erase(same.front());
  Publish(std::move(next));
  return TzrStatus::Ok();
}

// Both members are set without a lock, so call this before logins can run on other threads.
void TzrAccountsFile::FollowFile(std::function<void(const std::string&)> eventLog) {
  m_eventLog = std::move(eventLog);
  m_follow = true;
}

// Runs at each login once FollowFile was called, and does nothing until Load has set a path.
// m_fileLock is held throughout, including while m_eventLog runs, so the log function must not
// call back into Load or Authenticate.
void TzrAccountsFile::ReadAgainIfChanged() {
  std::lock_guard<std::mutex> guard(m_fileLock);
  if (m_path.empty()) return;
  // The file is small and a login check costs an argon2id hash, so reading
  // it whole each time costs nothing worth saving; unlike its size and
  // times, its bytes tell every change apart.
  std::string bytes;
  const int err = ReadWhole(m_path, bytes);
  std::string problem;
  if (err != 0) {
    problem = CannotRead(m_path, err);
  } else if (bytes == m_seenBytes) {
    return;  // taken already, or refused already and told
  } else {
    // Remembered before parsing, so a damaged file is parsed and reported once and not again at
    // every login.
    m_seenBytes = bytes;
    auto accounts = std::make_shared<Accounts>();
    const TzrStatus s = Parse(bytes, m_path, *accounts);
    if (s.ok()) {
      const size_t count = accounts->size();
      Publish(std::move(accounts));
      m_problem.clear();
      if (m_eventLog)
        m_eventLog(zrFormat("accounts file \"%s\" read again: %zu accounts", m_path.c_str(), count));
      return;
    }
    problem = s.Text();
  }
  // A file that stays missing for ten logins gives one log line, not ten; a different problem, or
  // the same one after a good read, is told again.
  if (problem == m_problem) return;  // told already
  m_problem = problem;
  if (err != 0) m_seenBytes.clear();  // a file back with its old bytes is news
  if (m_eventLog)
    m_eventLog(zrFormat("%s; the %zu accounts read before stay in force", problem.c_str(),
                        Current()->size()));
}

// Gives Authenticate a hash to verify against when the name picks no single account. It is chosen
// once and kept even when the accounts change later, so the returned reference stays valid. If
// making one fails it stays empty, which Authenticate treats as a failed check.
const std::string& TzrAccountsFile::DummyHash(const Accounts& accounts) {
  std::call_once(m_dummyOnce, [&] {
    // Any stored hash costs what the accounts cost; with none, one made
    // with the limits Add uses.
    if (!accounts.empty()) {
      m_dummy = accounts.begin()->second;
      return;
    }
    unsigned char secret[32];
    randombytes_buf(secret, sizeof secret);
    char hash[crypto_pwhash_STRBYTES];
    const unsigned long long ops =
        m_fast ? crypto_pwhash_OPSLIMIT_MIN : crypto_pwhash_OPSLIMIT_INTERACTIVE;
    const size_t mem = m_fast ? crypto_pwhash_MEMLIMIT_MIN : crypto_pwhash_MEMLIMIT_INTERACTIVE;
    if (crypto_pwhash_str_alg(hash, reinterpret_cast<const char*>(secret), sizeof secret, ops, mem,
                              crypto_pwhash_ALG_ARGON2ID13) == 0)
      m_dummy = hash;
  });
  return m_dummy;
}

void TzrAccountsFile::SetMaxConcurrentHashing(int n) {
  {
    std::lock_guard<std::mutex> lock(m_hashingLock);
    // At least 1, since with 0 the wait in BeginHashing would never end.
    m_maxHashing = n < 1 ? 1 : n;
  }
  // Wakes all waiters because a raised limit may admit several at once. A lowered one interrupts
  // nobody: new logins wait until enough running ones have finished.
  m_hashingFree.notify_all();
}

// Takes one of m_maxHashing slots, waiting while all are in use, which bounds the memory and
// processor time that simultaneous argon2id checks take. Each call needs its EndHashing.
void TzrAccountsFile::BeginHashing() {
  std::unique_lock<std::mutex> lock(m_hashingLock);
  m_hashingFree.wait(lock, [this] { return m_hashing < m_maxHashing; });
  ++m_hashing;
  int peak = m_peakHashing.load();
  // Raises the recorded peak to the present count. A failed exchange reloads peak, so the loop
  // ends once the value is stored or is already as high.
  while (peak < m_hashing && !m_peakHashing.compare_exchange_weak(peak, m_hashing)) {
  }
}

void TzrAccountsFile::EndHashing() {
  {
    std::lock_guard<std::mutex> lock(m_hashingLock);
    --m_hashing;
  }
  // One slot came free, so one waiter is enough.
  m_hashingFree.notify_one();
}

namespace {
// One per thread, so logins running side by side don't overwrite each other's reason. It must be
// read on the thread that ran Authenticate, before that thread's next login.
thread_local std::string t_lastRefusal;  // TzrAccountsFile::LastRefusal
}  // namespace

std::string TzrAccountsFile::LastRefusal() const { return t_lastRefusal; }

bool TzrAccountsFile::Authenticate(const std::string& userName, const std::string& password) {
  t_lastRefusal.clear();
  if (!SodiumReady()) {
    t_lastRefusal = "libsodium cannot start";
    return false;
  }
  BeginHashing();
  if (m_follow) ReadAgainIfChanged();
  // Held until the end of the function because hash below may refer to a string inside this map,
  // which another thread can replace meanwhile.
  const std::shared_ptr<const Accounts> accounts = Current();
  const std::vector<std::string> same = Matches(*accounts, userName);
  // An unknown name (or one meaning two accounts) costs the same work, then
  // is refused.
  const std::string& hash = same.size() == 1 ? accounts->at(same.front()) : DummyHash(*accounts);
  ++m_hashCount;
  const bool ok =
      !hash.empty() && crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
  EndHashing();
  if (same.empty())
    t_lastRefusal = "unknown account";
  else if (same.size() > 1)
    t_lastRefusal = "the name is not exact, and the accounts \"" + zrLoggedName(same[0]) + "\" and \"" +
                    zrLoggedName(same[1]) + "\" differ from it only in case";
  else if (!ok)
    t_lastRefusal = "wrong password";
  // The count must be tested as well as ok: the dummy may be a real account's hash, so an unknown
  // name given with that account's password verifies and is refused only here.
  return ok && same.size() == 1;
}

// --- Session host ------------------------------------------------------------------

TzrEngineSessionHost::TzrEngineSessionHost(TzrSessionAuthenticator* authenticator)
    : m_authenticator(authenticator) {}

TzrEngineSessionHost::~TzrEngineSessionHost() { Stop(); }

// Options, server name and authenticator are set before Activate, the aliases after it. The first
// alias that fails ends the start with the engine still active; Stop, which the destructor calls
// too, deactivates it.
TzrStatus TzrEngineSessionHost::Start(const std::string& serverName,
                                      const std::map<std::string, std::string>& aliases) {
  try {
    TzrServerEngineOptions options;
    options.Set(seoIsSecure);
    m_engine.SetOptions(options);
    m_engine.SetServerName(serverName);
    m_engine.SetAuthenticator(m_authenticator);
    m_engine.Activate();
    for (const auto& [alias, path] : aliases) {
      const int32_t code = m_engine.AliasHandler()->Add(alias, path);
      if (code != 0)
        return TzrStatus::Error(code, "Alias \"" + alias + "\": " + GetErrorText(code));
    }
  } catch (const EzrBaseException& e) {
    return e.ToStatus();
  }
  return TzrStatus::Ok();
}

void TzrEngineSessionHost::Stop() {
  try {
    // The test lets Stop run twice, once called directly and once from the destructor, and the
    // catch below keeps an exception from leaving the destructor.
    if (m_engine.IsStarted()) m_engine.Deactivate();
  } catch (...) {
    // Deactivation failures are ignored: the process is on its way out.
  }
}

int32_t TzrEngineSessionHost::OpenSession(const TzrLoginRecord& login, TzrRemoteSession& session) {
  TzrAbstractSession* engineSession = nullptr;
  // A negative time-out is taken as 0; cast directly, -1 would become 4294967295 ms.
  const int32_t code = m_engine.SessionOpenEx(engineSession, login.userName, login.password,
                                              uint32_t(std::max(login.timeoutMs, 0)),
                                              login.clientVersion);
  if (code == 0) session.hostHandle = engineSession;
  // Asked at once on this same thread, since the reason is kept per thread and the next login on
  // it clears it.
  if (code == zrecUnknownUserOrPassword && m_authenticator) session.refusal = m_authenticator->LastRefusal();
  return code;
}

void TzrEngineSessionHost::CloseSession(TzrRemoteSession& session) {
  FreeServerObject(static_cast<TzrAbstractSession*>(session.hostHandle));
  session.hostHandle = nullptr;
  // The table blocks the session read or wrote leave the cache (the
  // system's file cache keeps them), and the buffers of its result tables
  // are not kept for reuse.
  if (TzrBufferManager* cache = m_engine.BufferManager()) {
    cache->ReleaseSpareBlocks();
    cache->GiveBackFreeImages();
  }
}

int TzrEngineSessionHost::OpenSessions() const {
  return m_engine.LiveCount(TzrServerObjectKind::Session);
}

int32_t TzrServerCommandHandler::AddSession(const TzrLoginRecord& login,
                                            TzrRemoteSession& session) {
  // The engine session comes first so that plug-ins find hostHandle set; if it cannot be opened
  // they are not told of the session at all.
  const int32_t code = m_host->OpenSession(login, session);
  if (code != 0) return code;
  NotifyPlugins("AddSession", session, &TzrCommandHandlerPlugin::AddSession);
  return 0;
}

int32_t TzrServerCommandHandler::RemoveSession(TzrRemoteSession& session) {
  // Plug-ins such as the request dispatcher hold pointers to objects the engine session owns, so
  // they must drop them before CloseSession frees it. The session is closed whatever code this
  // returns.
  const int32_t code = TzrBaseCommandHandler::RemoveSession(session);  // plug-ins first
  m_host->CloseSession(session);
  zrReturnFreeMemory();  // what the session's statements and results held
  return code;
}
