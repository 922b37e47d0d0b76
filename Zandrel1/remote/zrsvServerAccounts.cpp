#include "zrsvServerAccounts.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <algorithm>

#include "SafeFile.h"
#include "zrllCollation.h"
#include "zrllSocket.h"

namespace {

bool SodiumReady() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

bool ValidName(const std::string& name) {
  if (name.empty() || name.size() > 255) return false;
  for (unsigned char c : name)
    if (c == ':' || c < 0x20 || c == 0x7F) return false;
  return true;
}

}  // namespace

TzrStatus TzrAccountsFile::Load(const std::string& path) {
  m_accounts.clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (errno == ENOENT) return TzrStatus::Ok();
    return TzrStatus::Error(zrecCannotOpenFile,
                            "Cannot read the accounts file \"" + path + "\": " + zrErrnoText(errno));
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const size_t colon = line.find(':');
    const std::string name = colon == std::string::npos ? "" : line.substr(0, colon);
    const std::string hash = colon == std::string::npos ? "" : line.substr(colon + 1);
    if (!ValidName(name) || hash.rfind("$argon2id$", 0) != 0)
      return TzrStatus::Error(zrecInvalidFileData,
                              zrFormat("The accounts file \"%s\" is damaged at line %d",
                                       path.c_str(), number));
    m_accounts[name] = hash;
  }
  return TzrStatus::Ok();
}

TzrStatus TzrAccountsFile::Save(const std::string& path) const {
  std::string text;
  for (const auto& [name, hash] : m_accounts) text += name + ":" + hash + "\n";
  SafeFile::TempFile file;
  bool ok = file.Create(path);
  // Private to its owner, whatever mode an older file had.
  ok = ok && fchmod(fileno(file.stream()), 0600) == 0;
  ok = ok && std::fwrite(text.data(), 1, text.size(), file.stream()) == text.size();
  ok = ok && file.Finish() && file.Replace();
  if (!ok)
    return TzrStatus::Error(zrecWriteFailure,
                            "Cannot write the accounts file \"" + path + "\": " + zrErrnoText(errno));
  return TzrStatus::Ok();
}

std::vector<std::string> TzrAccountsFile::Matches(const std::string& userName) const {
  if (m_accounts.count(userName)) return {userName};
  std::vector<std::string> out;
  const std::string folded = zr::Cp1252LowerCopy(userName);
  for (const auto& [name, hash] : m_accounts)
    if (zr::Cp1252LowerCopy(name) == folded) out.push_back(name);
  return out;
}

TzrStatus TzrAccountsFile::Add(const std::string& userName, const std::string& password) {
  if (!ValidName(userName))
    return TzrStatus::Error(zrecInvalidParameter,
                            "A user name has 1 to 255 characters, without ':' or control characters");
  const std::vector<std::string> same = Matches(userName);
  if (!same.empty() && same.front() != userName)
    return TzrStatus::Error(zrecNameNotUnique,
                            "There is an account \"" + same.front() + "\" already (names are matched without "
                            "regard to case): give its name to change its password");
  if (password.empty() || password.size() > 255)
    return TzrStatus::Error(zrecInvalidParameter, "A password has 1 to 255 characters");
  if (!SodiumReady()) return TzrStatus::Error(zrecUnknownOSError, "libsodium cannot start");
  char hash[crypto_pwhash_STRBYTES];
  const unsigned long long ops =
      m_fast ? crypto_pwhash_OPSLIMIT_MIN : crypto_pwhash_OPSLIMIT_INTERACTIVE;
  const size_t mem = m_fast ? crypto_pwhash_MEMLIMIT_MIN : crypto_pwhash_MEMLIMIT_INTERACTIVE;
  if (crypto_pwhash_str_alg(hash, password.data(), password.size(), ops, mem,
                            crypto_pwhash_ALG_ARGON2ID13) != 0)
    return TzrStatus::Error(zrecInsufficientMemory);
  m_accounts[userName] = hash;
  return TzrStatus::Ok();
}

TzrStatus TzrAccountsFile::Remove(const std::string& userName) {
  const std::vector<std::string> same = Matches(userName);
  if (same.empty())
    return TzrStatus::Error(zrecUnknownUserOrPassword, "There is no account \"" + userName + "\"");
  if (same.size() > 1)
    return TzrStatus::Error(zrecNameNotUnique, "The accounts \"" + same[0] + "\" and \"" + same[1] +
                                                   "\" differ only in case: give the name of the one to "
                                                   "remove exactly");
  m_accounts.erase(same.front());
  return TzrStatus::Ok();
}

const std::string& TzrAccountsFile::DummyHash() {
  std::call_once(m_dummyOnce, [this] {
    // Any stored hash costs what the accounts cost; with none, one made
    // with the limits Add uses.
    if (!m_accounts.empty()) {
      m_dummy = m_accounts.begin()->second;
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

bool TzrAccountsFile::Verify(const std::string& hash, const std::string& password) {
  {
    std::unique_lock<std::mutex> lock(m_hashingLock);
    m_hashingFree.wait(lock, [this] { return m_hashing < m_maxHashing; });
    ++m_hashing;
    int peak = m_peakHashing.load();
    while (peak < m_hashing && !m_peakHashing.compare_exchange_weak(peak, m_hashing)) {
    }
  }
  ++m_hashCount;
  const bool ok =
      !hash.empty() && crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
  {
    std::lock_guard<std::mutex> lock(m_hashingLock);
    --m_hashing;
  }
  m_hashingFree.notify_one();
  return ok;
}

bool TzrAccountsFile::Authenticate(const std::string& userName, const std::string& password) {
  if (!SodiumReady()) return false;
  const std::vector<std::string> same = Matches(userName);
  if (same.size() != 1) {
    (void)Verify(DummyHash(), password);  // the same work, then refused
    return false;
  }
  return Verify(m_accounts.at(same.front()), password);
}

// --- Session host ------------------------------------------------------------------

TzrEngineSessionHost::TzrEngineSessionHost(TzrSessionAuthenticator* authenticator)
    : m_authenticator(authenticator) {}

TzrEngineSessionHost::~TzrEngineSessionHost() { Stop(); }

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
    if (m_engine.IsStarted()) m_engine.Deactivate();
  } catch (...) {
    // Deactivation failures are ignored: the process is on its way out.
  }
}

int32_t TzrEngineSessionHost::OpenSession(const TzrLoginRecord& login, TzrRemoteSession& session) {
  TzrAbstractSession* engineSession = nullptr;
  const int32_t code = m_engine.SessionOpenEx(engineSession, login.userName, login.password,
                                              uint32_t(std::max(login.timeoutMs, 0)),
                                              login.clientVersion);
  if (code == 0) session.hostHandle = engineSession;
  return code;
}

void TzrEngineSessionHost::CloseSession(TzrRemoteSession& session) {
  FreeServerObject(static_cast<TzrAbstractSession*>(session.hostHandle));
  session.hostHandle = nullptr;
}

int TzrEngineSessionHost::OpenSessions() const {
  return m_engine.LiveCount(TzrServerObjectKind::Session);
}

int32_t TzrServerCommandHandler::AddSession(const TzrLoginRecord& login,
                                            TzrRemoteSession& session) {
  const int32_t code = m_host->OpenSession(login, session);
  if (code != 0) return code;
  NotifyPlugins("AddSession", session, &TzrCommandHandlerPlugin::AddSession);
  return 0;
}

int32_t TzrServerCommandHandler::RemoveSession(TzrRemoteSession& session) {
  const int32_t code = TzrBaseCommandHandler::RemoveSession(session);  // plug-ins first
  m_host->CloseSession(session);
  return code;
}
