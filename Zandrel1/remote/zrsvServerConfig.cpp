#include "zrsvServerConfig.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <utility>

#include "zrptBasePooledTransport.h"

namespace {

std::string TrimLine(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return std::string();
  const size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

bool ParseNumber(const std::string& text, uint64_t most, uint64_t& out) {
  if (text.empty() || text.size() > 12) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint64_t(c - '0');
  }
  if (v > most) return false;
  out = v;
  return true;
}

bool ParseYesNo(const std::string& text, bool& out) {
  if (text == "yes" || text == "true" || text == "1") return out = true, true;
  if (text == "no" || text == "false" || text == "0") return out = false, true;
  return false;
}

}  // namespace

TzrStatus zrLoadServerConfig(const std::string& path, TzrServerConfig& config) {
  config = TzrServerConfig();
  std::ifstream in(path, std::ios::binary);
  if (!in) return TzrStatus::Error(zrecCannotOpenFile, "Cannot read \"" + path + "\"");
  const std::filesystem::path folder = std::filesystem::absolute(path).parent_path();
  auto resolve = [&](const std::string& p) {
    return std::filesystem::path(p).is_absolute() ? p : (folder / p).string();
  };
  std::string section, line;
  int number = 0;
  auto bad = [&](const std::string& why) {
    return TzrStatus::Error(zrecInvalidFileData,
                            zrFormat("%s, line %d: %s", path.c_str(), number, why.c_str()));
  };
  // A section or a key given twice is refused rather than the later line
  // silently winning: the first would otherwise read as in force (a
  // second [server] with "security = plain" below one with "tls").
  auto twice = [&](int first, const std::string& what) {
    return TzrStatus::Error(zrecInvalidFileData, zrFormat("%s, lines %d and %d: %s is given twice", path.c_str(),
                                                          first, number, what.c_str()));
  };
  std::map<std::string, int> sectionLines;                      // section -> its line
  std::map<std::pair<std::string, std::string>, int> keyLines;  // (section, key) -> its line
  while (std::getline(in, line)) {
    ++number;
    line = TrimLine(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[') {
      if (line.back() != ']') return bad("a section name ends with ']'");
      section = TrimLine(line.substr(1, line.size() - 2));
      if (section != "server" && section != "aliases" && section != "limits" && section != "backup")
        return bad("unknown section [" + section + "]");
      const auto [at, first] = sectionLines.emplace(section, number);
      if (!first) return twice(at->second, "the section [" + section + "]");
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return bad("expected key = value");
    const std::string key = TrimLine(line.substr(0, eq)), value = TrimLine(line.substr(eq + 1));
    // The server names aliases without regard to case, so "Data" and
    // "data" are one alias.
    std::string sameKey = key;
    if (section == "aliases")
      for (char& c : sameKey) c = char(std::tolower(static_cast<unsigned char>(c)));
    const int keyLine = keyLines.emplace(std::make_pair(section, sameKey), number).first->second;
    uint64_t n = 0;
    if (section == "aliases") {
      if (key.empty() || value.empty()) return bad("an alias needs a name and a path");
      config.aliases[key] = resolve(value);
    } else if (section == "server") {
      if (key == "name") {
        if (value.empty() || value.size() > 200) return bad("name has 1 to 200 characters");
        config.name = value;
      } else if (key == "address") {
        config.address = value;
      } else if (key == "port") {
        if (!ParseNumber(value, 65534, n)) return bad("port is 0 to 65534");
        config.port = uint16_t(n);
      } else if (key == "security") {
        if (value != "tls" && value != "plain") return bad("security is tls or plain");
        config.plain = value == "plain";
      } else if (key == "certificate") {
        config.certificate = resolve(value);
      } else if (key == "accounts") {
        config.accounts = resolve(value);
      } else if (key == "discovery") {
        if (!ParseYesNo(value, config.discovery)) return bad("discovery is yes or no");
      } else if (key == "login_key") {
        config.loginKey = value;
      } else if (key == "protocol") {
        if (value == "10800" || value == "10801")
          config.protocol = value == "10800" ? 10800 : 10801;
        else
          return bad("protocol is 10800 (the plain layouts only) or 10801 (also what saves round trips)");
      } else if (key == "control") {
        if (value.empty()) return bad("control names the control socket's path");
        config.control = resolve(value);
      } else {
        return bad("unknown key \"" + key + "\"");
      }
    } else if (section == "limits") {
      if (!ParseNumber(value, 0xFFFFFFFFu, n)) return bad(key + " must be a whole number");
      if (key == "connections") {
        if (n < 1 || n > 10000) return bad("connections is 1 to 10000");
        config.connections = int(n);
      } else if (key == "pending_connections") {
        if (n < 1 || n > 10000) return bad("pending_connections is 1 to 10000");
        config.pendingConnections = int(n);
      } else if (key == "pending_per_address") {
        if (n < 1 || n > 10000) return bad("pending_per_address is 1 to 10000");
        config.pendingPerAddress = int(n);
      } else if (key == "connections_per_account") {
        if (n < 1 || n > 10000) return bad("connections_per_account is 1 to 10000");
        config.connectionsPerAccount = int(n);
      } else if (key == "login_timeout_ms") {
        if (n == 0) return bad("login_timeout_ms must not be 0");
        config.loginTimeoutMs = uint32_t(n);
      } else if (key == "heartbeat_max_ms") {
        if (n == 0) return bad("heartbeat_max_ms must not be 0");
        config.heartbeatMaxMs = uint32_t(n);
      } else if (key == "login_hashing") {
        if (n < 1 || n > 64) return bad("login_hashing is 1 to 64");
        config.loginHashing = int(n);
      } else if (key == "packet_bytes") {
        if (n < 1024) return bad("packet_bytes is at least 1024");
        config.packetBytes = uint32_t(n);
      } else if (key == "receive_bytes") {
        if (n < 1024) return bad("receive_bytes is at least 1024");
        config.receiveBytes = n;
      } else if (key == "heartbeat_ms") {
        if (n == 0) return bad("heartbeat_ms must not be 0");
        config.heartbeatMs = uint32_t(n);
      } else if (key == "watchdog_ms") {
        config.watchdogMs = uint32_t(n);
      } else if (key == "cursors_per_session") {
        if (n < 1 || n > 100000) return bad("cursors_per_session is 1 to 100000");
        config.cursorsPerSession = int(n);
      } else if (key == "statements_per_session") {
        if (n < 1 || n > 100000) return bad("statements_per_session is 1 to 100000");
        config.statementsPerSession = int(n);
      } else if (key == "statement_bytes") {
        if (n < 1048576) return bad("statement_bytes is at least 1048576");
        config.statementBytes = n;
      } else if (key == "transaction_bytes") {
        if (n != 0 && n < 1048576) return bad("transaction_bytes is 0 (no bound) or at least 1048576");
        config.transactionBytes = n;
      } else if (key == "cache_mb") {
        if (n < 1 || n > 1048576) return bad("cache_mb is 1 to 1048576");
        config.cacheMb = uint32_t(n);
      } else if (key == "temp_mb") {
        if (n > 10485760) return bad("temp_mb is 0 to 10485760");
        config.tempMb = int64_t(n);
      } else if (key == "reply_bytes") {
        if (n < 1024) return bad("reply_bytes is at least 1024");
        config.replyBytes = n;
      } else if (key == "login_delay_ms") {
        config.loginDelayMs = uint32_t(n);
      } else if (key == "statement_ms") {
        config.statementMs = uint32_t(n);
      } else {
        return bad("unknown key \"" + key + "\"");
      }
    } else if (section == "backup") {
      if (key == "folder") {
        if (value.empty()) return bad("folder names the folder of the backups");
        config.backupFolder = resolve(value);
      } else if (key == "keep") {
        if (!ParseNumber(value, 1000, n) || n < 1) return bad("keep is 1 to 1000");
        config.backupKeep = int(n);
      } else {
        return bad("unknown key \"" + key + "\"");
      }
    } else {
      return bad("a key outside any section");
    }
    if (keyLine != number) return twice(keyLine, key + " in [" + section + "]");
  }
  if (config.heartbeatMs > config.heartbeatMaxMs) {
    return TzrStatus::Error(zrecInvalidFileData,
                            zrFormat("%s: heartbeat_ms (%u) is more than heartbeat_max_ms (%u)",
                                     path.c_str(), config.heartbeatMs, config.heartbeatMaxMs));
  }
  if (config.receiveBytes == 0) config.receiveBytes = 4 * uint64_t(config.packetBytes);
  if (config.replyBytes == 0) config.replyBytes = 4 * uint64_t(config.packetBytes);
  if (config.receiveBytes < config.packetBytes) {
    return TzrStatus::Error(zrecInvalidFileData,
                            zrFormat("%s: receive_bytes (%llu) is less than packet_bytes (%u), so the largest "
                                     "packet could never be received",
                                     path.c_str(), static_cast<unsigned long long>(config.receiveBytes),
                                     config.packetBytes));
  }
  if (config.certificate.empty()) config.certificate = (folder / "server.pem").string();
  if (config.accounts.empty()) config.accounts = (folder / "accounts").string();
  if (config.control.empty()) config.control = (folder / "run" / "control").string();
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(path, ec);
  config.file = ec ? std::filesystem::absolute(path).lexically_normal().string() : real.string();
  return TzrStatus::Ok();
}

int zrLoggedInPlaces(const TzrServerConfig& config) {
  return config.connections - std::min(zrConnectionsPerClientMost, config.connections / 2);
}

std::string zrProgramsAdmittedText(const TzrServerConfig& config) {
  const int places = zrLoggedInPlaces(config);
  return zrFormat(
      "admits %d programs at once (connections = %d: %d each, %d kept for logins), %d of one "
      "account "
      "(connections_per_account = %d)",
      places / zrProgramConnectionsPerClient, config.connections, zrProgramConnectionsPerClient,
      config.connections - places,
      std::min(places, config.connectionsPerAccount) / zrProgramConnectionsPerClient,
      config.connectionsPerAccount);
}
