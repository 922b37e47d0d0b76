#include "zrsvServerReload.h"

#include <cctype>
#include <map>
#include <utility>

#include "zrllBlockTransaction.h"
#include "zrllTransportCoding.h"
#include "zrsqlQueryRunner.h"
#include "zrsrFolderAccess.h"
#include "zrsrServerEngine.h"
#include "zrsvRequestDispatcher.h"
#include "zrsvServerAccounts.h"
#include "zrsvServerBackup.h"
#include "zrtwWinsockTransport.h"

namespace {

std::string Shown(const std::string& v) { return "\"" + v + "\""; }
std::string Shown(bool v) { return v ? "yes" : "no"; }
template <class N>
std::string Shown(N v) {
  return std::to_string(v);
}

// One setting of the file (the aliases apart): how it reads, whether a
// change of it is taken while the server runs, and how to keep it as it was.
struct Setting {
  const char* key;
  std::string (*text)(const TzrServerConfig&);
  // Whether the change from `was` to `now` is taken at once.
  bool (*live)(const TzrServerConfig& was, const TzrServerConfig& now);
  void (*keep)(const TzrServerConfig& from, TzrServerConfig& to);  // to.key = from.key
};

bool Always(const TzrServerConfig&, const TzrServerConfig&) { return true; }
bool Never(const TzrServerConfig&, const TzrServerConfig&) { return false; }
// Whether a watchdog runs is settled as the transport starts; its interval
// may change while it runs.
bool WatchdogStays(const TzrServerConfig& was, const TzrServerConfig& now) {
  return (was.watchdogMs == 0) == (now.watchdogMs == 0);
}

#define ZR_SETTING(key, member, live)                                                  \
  Setting {                                                                            \
    key, [](const TzrServerConfig& c) { return Shown(c.member); }, live,               \
        [](const TzrServerConfig& from, TzrServerConfig& to) { to.member = from.member; } \
  }

// In the order of the file's sections and of docs/server.md.
const Setting kSettings[] = {
    ZR_SETTING("name", name, Never),
    ZR_SETTING("address", address, Never),
    ZR_SETTING("port", port, Never),
    Setting{"security", [](const TzrServerConfig& c) { return std::string(c.plain ? "plain" : "tls"); }, Never,
            [](const TzrServerConfig& from, TzrServerConfig& to) { to.plain = from.plain; }},
    ZR_SETTING("certificate", certificate, Never),
    ZR_SETTING("accounts", accounts, Never),
    ZR_SETTING("discovery", discovery, Never),
    // A secret: compared, never shown (see zrCompareServerConfig).
    ZR_SETTING("login_key", loginKey, Always),
    ZR_SETTING("protocol", protocol, Always),
    // The control socket is bound as the server starts.
    ZR_SETTING("control", control, Never),
    ZR_SETTING("connections", connections, Always),
    ZR_SETTING("pending_connections", pendingConnections, Always),
    ZR_SETTING("pending_per_address", pendingPerAddress, Always),
    ZR_SETTING("connections_per_account", connectionsPerAccount, Always),
    ZR_SETTING("login_timeout_ms", loginTimeoutMs, Always),
    ZR_SETTING("packet_bytes", packetBytes, Always),
    ZR_SETTING("receive_bytes", receiveBytes, Always),
    ZR_SETTING("heartbeat_ms", heartbeatMs, Always),
    ZR_SETTING("heartbeat_max_ms", heartbeatMaxMs, Always),
    ZR_SETTING("watchdog_ms", watchdogMs, WatchdogStays),
    ZR_SETTING("login_delay_ms", loginDelayMs, Always),
    ZR_SETTING("login_hashing", loginHashing, Always),
    ZR_SETTING("statement_ms", statementMs, Always),
    ZR_SETTING("cursors_per_session", cursorsPerSession, Always),
    ZR_SETTING("statements_per_session", statementsPerSession, Always),
    ZR_SETTING("statement_bytes", statementBytes, Always),
    ZR_SETTING("transaction_bytes", transactionBytes, Always),
    ZR_SETTING("cache_mb", cacheMb, Never),
    Setting{"temp_mb",
            [](const TzrServerConfig& c) { return c.tempMb < 0 ? std::string("left out") : std::to_string(c.tempMb); },
            Never, [](const TzrServerConfig& from, TzrServerConfig& to) { to.tempMb = from.tempMb; }},
    ZR_SETTING("reply_bytes", replyBytes, Always),
    // The server's own backups: from the next one on.
    ZR_SETTING("folder", backupFolder, Always),
    ZR_SETTING("keep", backupKeep, Always),
};

#undef ZR_SETTING

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The aliases by their name in lower case (the server names them without
// regard to case): the name as written, and its folder.
std::map<std::string, std::pair<std::string, std::string>> ByName(const TzrServerConfig& config) {
  std::map<std::string, std::pair<std::string, std::string>> out;
  for (const auto& [name, path] : config.aliases) out[Lower(name)] = {name, path};
  return out;
}

}  // namespace

std::vector<TzrSettingChange> zrCompareServerConfig(const TzrServerConfig& was, const TzrServerConfig& now,
                                                    TzrServerConfig& inForce) {
  inForce = now;
  std::vector<TzrSettingChange> changes;
  for (const Setting& s : kSettings) {
    const std::string before = s.text(was), after = s.text(now);
    if (before == after) continue;
    TzrSettingChange c;
    c.key = s.key;
    c.live = s.live(was, now);
    const bool secret = c.key == "login_key";
    if (c.live) {
      c.text = secret ? c.key + " changed: taken for the next login"
                      : c.key + " = " + after + " taken (was " + before + ")";
    } else {
      s.keep(was, inForce);
      c.text = secret ? c.key + " changed: needs a restart; the one in force stays until then"
                      : c.key + " = " + after + " needs a restart; " + before + " stays in force until then";
      if (c.key == "watchdog_ms")
        c.text += was.watchdogMs == 0 ? " (a server started without a watchdog runs none)"
                                      : " (a watchdog that runs is not stopped; to change its interval, give one "
                                        "other than 0)";
    }
    changes.push_back(std::move(c));
  }
  return changes;
}

void zrApplyLiveSettings(const TzrServerConfig& config, const TzrRunningServer& running) {
  if (TzrServerBackups* b = running.backups) b->SetPlace(config.backupFolder, config.backupKeep);
  if (TzrWinsockTransport* t = running.transport) {
    t->SetMaxConnections(config.connections);
    t->SetMaxPendingConnections(config.pendingConnections);
    t->SetMaxPendingPerAddress(config.pendingPerAddress);
    // A client attaches what the program needs and a little more; one
    // account's clients hold a share; logged-in clients leave room for one
    // more client to log in (half the places on a server of fewer than 8).
    t->SetConnectionShares(zrConnectionsPerClientMost, config.connectionsPerAccount, zrLoggedInPlaces(config));
    t->SetLoginTimeout(config.loginTimeoutMs);
    t->SetPacketLimit(config.packetBytes);
    t->SetReceiveLimit(config.receiveBytes);
    t->SetReplyLimit(config.replyBytes);
    t->SetDefaultHeartbeat(config.heartbeatMs);
    t->SetMaxHeartbeat(config.heartbeatMaxMs);
    t->SetWatchdogInterval(config.watchdogMs);
    t->SetLoginFailureDelay(config.loginDelayMs);
    t->SetMaxLoginChecks(config.loginHashing);
    t->SetLoginKeyText(config.loginKey.empty() ? std::string_view(zrDefaultLoginKeyText) : config.loginKey);
    // What sessions are served beyond the plain layouts (to clients asking).
    t->SetProtocolOffer(config.protocol);
  }
  if (TzrRequestDispatcher* d = running.dispatcher) {
    d->SetRequestLimit(config.statementMs);
    d->SetLimits(config.cursorsPerSession, config.statementsPerSession);
  }
  if (running.accounts) running.accounts->SetMaxConcurrentHashing(config.loginHashing);
  // One statement's sort, DISTINCT or grouping holds at most this much.
  zrSqlSetStatementMemoryLimit(config.statementBytes);
  // What one transaction changes (held until it ends) is bounded too.
  zrSetTransactionByteLimit(config.transactionBytes);
}

TzrServerReload::TzrServerReload(std::string path, const TzrServerConfig& started, TzrRunningServer running,
                                 std::function<void(const std::string&)> log)
    : m_path(std::move(path)), m_running(running), m_log(std::move(log)), m_inForce(started) {}

TzrServerConfig TzrServerReload::InForce() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_inForce;
}

void TzrServerReload::TellFolderProblem(const std::string& alias, const std::string& path) {
  // As at the start (zrsrFolderAccess.h); a folder this server has open
  // already (under another alias, or kept for its sessions) carries its
  // own engine's mark, which is no other program's.
  const bool askHeldElsewhere = !(m_running.engine && m_running.engine->HoldsFolder(path));
  if (const std::string problem = zrAliasFolderProblem(alias, path, askHeldElsewhere); !problem.empty())
    m_log("reload: " + problem);
}

int TzrServerReload::ApplyAliases(const TzrServerConfig& was, const TzrServerConfig& now) {
  TzrBaseAliasHandler* handler = m_running.engine ? m_running.engine->AliasHandler() : nullptr;
  const auto before = ByName(was), after = ByName(now);
  int changes = 0;
  auto failed = [&](const std::string& alias, int32_t code) {
    m_log(zrFormat("reload: alias \"%s\" not changed: %s [%d]", alias.c_str(), GetErrorText(code).c_str(),
                   int(code)));
  };
  for (const auto& [key, old] : before) {
    const auto it = after.find(key);
    if (it == after.end()) {
      const int32_t code = handler ? handler->Delete(old.first) : 0;
      if (code != 0) {
        failed(old.first, code);
        continue;
      }
      ++changes;
      m_log("reload: alias \"" + old.first + "\" removed (it named " + old.second +
            "): opens of it are refused from now on");
    } else if (it->second != old) {
      const auto& [name, path] = it->second;
      const int32_t code = handler ? handler->Modify(old.first, name, path) : 0;
      if (code != 0) {
        failed(old.first, code);
        continue;
      }
      ++changes;
      const std::string named = name == old.first ? "" : " now written \"" + name + "\"";
      if (path == old.second) {
        m_log("reload: alias \"" + old.first + "\"" + named);
      } else {
        m_log("reload: alias \"" + old.first + "\"" + named + " moved from " + old.second + " to " + path +
              ": opens from now on take " + path);
        TellFolderProblem(name, path);
      }
    }
  }
  for (const auto& [key, entry] : after) {
    if (before.count(key)) continue;
    const int32_t code = handler ? handler->Add(entry.first, entry.second) : 0;
    if (code != 0) {
      failed(entry.first, code);
      continue;
    }
    ++changes;
    m_log("reload: alias \"" + entry.first + "\" added: " + entry.second);
    TellFolderProblem(entry.first, entry.second);
  }
  if (m_running.engine) {
    // Folders no alias names any more go once nothing has them open.
    std::vector<std::string> served;
    for (const auto& [name, path] : now.aliases) served.push_back(path);
    for (const auto& [folder, databases] : m_running.engine->LetGoOfFoldersBesides(served))
      m_log(zrFormat("reload: the folder %s, which no alias names now, stays open for the %d %s opened on it "
                     "before: they go on with it, and the server lets it go once they close",
                     folder.c_str(), databases, databases == 1 ? "database" : "databases"));
  }
  return changes;
}

bool TzrServerReload::Run(const std::string& cause) {
  TzrServerConfig now;
  const TzrStatus s = zrLoadServerConfig(m_path, now);
  if (!s.ok()) {
    m_log("reload refused (" + cause + "): " + s.Text() + "; the settings in force stay as they were");
    return false;
  }
  const TzrServerConfig was = InForce();
  TzrServerConfig inForce;
  const std::vector<TzrSettingChange> changes = zrCompareServerConfig(was, now, inForce);
  int taken = 0, waiting = 0;
  for (const TzrSettingChange& c : changes) {
    m_log("reload: " + c.text);
    ++(c.live ? taken : waiting);
  }
  zrApplyLiveSettings(inForce, m_running);
  taken += ApplyAliases(was, now);
  if (zrProgramsAdmittedText(inForce) != zrProgramsAdmittedText(was))
    m_log("reload: the server now " + zrProgramsAdmittedText(inForce));
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_inForce = inForce;
  }
  std::string summary = "reload done (" + cause + "): " + m_path + " read again: ";
  if (taken == 0 && waiting == 0)
    summary += "nothing changed";
  else
    summary += zrFormat("%d %s taken, %d needing a restart left as %s", taken, taken == 1 ? "change" : "changes",
                        waiting, waiting == 1 ? "it was" : "they were");
  m_log(summary);
  return true;
}
