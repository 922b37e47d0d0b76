#include "zrsvServerAccounts.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "SafeFile.h"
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

TzrStatus TzrAccountsFile::Add(const std::string& userName, const std::string& password) {
  if (!ValidName(userName))
    return TzrStatus::Error(zrecInvalidParameter,
                            "A user name has 1 to 255 characters, without ':' or control characters");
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
  if (m_accounts.erase(userName) == 0)
    return TzrStatus::Error(zrecUnknownUserOrPassword, "There is no account \"" + userName + "\"");
  return TzrStatus::Ok();
}

bool TzrAccountsFile::Authenticate(const std::string& userName, const std::string& password) const {
  if (!SodiumReady()) return false;
  const auto it = m_accounts.find(userName);
  if (it == m_accounts.end()) return false;
  return crypto_pwhash_str_verify(it->second.c_str(), password.data(), password.size()) == 0;
}

// --- Session host ------------------------------------------------------------------

TzrStatus TzrCountingSessionHost::OpenSession(const TzrRemoteSession&, void*& handle) {
  std::lock_guard<std::mutex> lock(m_lock);
  ++m_open;
  handle = nullptr;
  return TzrStatus::Ok();
}

void TzrCountingSessionHost::CloseSession(void*) {
  std::lock_guard<std::mutex> lock(m_lock);
  --m_open;
}

int TzrCountingSessionHost::OpenSessions() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_open;
}

int32_t TzrServerCommandHandler::AddSession(const TzrLoginRecord& login,
                                            TzrRemoteSession& session) {
  if (!m_authenticator || !m_authenticator->Authenticate(login.userName, login.password))
    return zrecUnknownUserOrPassword;
  void* handle = nullptr;
  const TzrStatus s = m_host->OpenSession(session, handle);
  if (!s.ok()) return s.Code();
  session.hostHandle = handle;
  NotifyPlugins("AddSession", session, &TzrCommandHandlerPlugin::AddSession);
  return 0;
}

int32_t TzrServerCommandHandler::RemoveSession(TzrRemoteSession& session) {
  const int32_t code = TzrBaseCommandHandler::RemoveSession(session);  // plug-ins first
  m_host->CloseSession(session.hostHandle);
  return code;
}
