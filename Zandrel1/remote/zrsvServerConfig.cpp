/*
 * Reads the server's INI text into a TzrServerConfig one line at a time and turns two of its
 * settings into counts of clients admitted. The load starts from defaults, checks a line and
 * stores its value at once, and notes the line number of sections and keys so that a repeat can be
 * refused with both places named. Checks between two keys, and defaults derived from other
 * settings, wait until the whole text is read, since keys may come in any order. The first problem
 * ends the load with an error. The number helpers and the table of bounds above the loader serve
 * both its checks and the wording of its refusals.
 */
#include "zrsvServerConfig.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <utility>

#include <arpa/inet.h>

#include "zrptBasePooledTransport.h"

namespace {

// Carriage return counts as a blank here because the file is opened in binary and getline takes
// off the newline alone; without it, values from a file with CRLF line ends would carry a stray
// '\r'. Text of blanks alone gives an empty string.
std::string TrimLine(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return std::string();
  const size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

// A whole decimal number of any length: false when text is not one. A
// number past `most` is a number all the same (`past` is then set), so
// that its refusal can name the bound rather than call it no number.
bool ParseNumber(const std::string& text, uint64_t most, uint64_t& out, bool* past = nullptr) {
  if (past) *past = false;
  if (text.empty()) return false;
  uint64_t v = 0;
  bool over = false;
  for (char c : text) {
    // The scan goes on after the bound is passed, so a later character that is no digit still
    // makes the text "not a number", with `past` left false.
    if (c < '0' || c > '9') return false;
    const uint64_t digit = uint64_t(c - '0');
    // Tests before multiplying, so v can't wrap. With most = 65534, "65534" reaches v = 6553 and
    // digit 4: (65534 - 4) / 10 is 6553, so it fits; "65535" gives (65534 - 5) / 10 = 6552, less
    // than 6553, so it is over. `most` must be at least 9, or most - digit would wrap; the
    // smallest bound passed is 64.
    if (over || v > (most - digit) / 10) over = true;
    else v = v * 10 + digit;
  }
  if (over) {
    if (past) *past = true;
    return false;
  }
  // Written on success alone: a refused text leaves the caller's value as it was.
  out = v;
  return true;
}

// The words are matched exactly, in lower case; for other text `out` keeps its value and the
// caller words the refusal.
bool ParseYesNo(const std::string& text, bool& out) {
  if (text == "yes" || text == "true" || text == "1") return out = true, true;
  if (text == "no" || text == "false" || text == "0") return out = false, true;
  return false;
}

// A value that holds a comment: one starting with ';' or '#', or holding
// one after a blank ("26901 ; my port"). Comments stand on lines of their
// own, so such a value is refused rather than cut, or taken with its
// comment.
bool HoldsComment(const std::string& value, std::string& comment) {
  for (size_t k = 0; k < value.size(); ++k) {
    // The mark counts at the start or after a blank, so "a#b" passes as a plain value while "a #b"
    // is refused. The comment handed back begins at the mark itself.
    if ((value[k] == ';' || value[k] == '#') && (k == 0 || value[k - 1] == ' ' || value[k - 1] == '\t')) {
      comment = value.substr(k);
      return true;
    }
  }
  return false;
}

// How [limits] bounds a key: `least` to `most`, and 0 too when zeroToo
// (0 then meaning "no bound" or "none").
struct LimitBound {
  uint64_t least = 0;
  uint64_t most = 0xFFFFFFFFu;
  bool zeroToo = false;
  // Must be set wherever zeroToo is: RangeText builds a string from it, which a null pointer would
  // break.
  const char* zeroMeans = nullptr;  // what 0 means, when zeroToo
};

// What a key takes: "1 to 10000", "0 (no watchdog) to 4294967295", "at
// least 1024 and at most 4294967295", "0 (no bound) or at least 1048576
// and at most 4294967295".
std::string RangeText(const LimitBound& b) {
  const auto n = [](uint64_t v) { return std::to_string(v); };
  // With least above 1 there is a gap between 0 and the range, hence "0 (...) or at least". With
  // least 1, 0 joins the range and the shorter form below, "0 (...) to", is true.
  if (b.most == 0xFFFFFFFFu && b.least > 1)
    return (b.zeroToo ? "0 (" + std::string(b.zeroMeans) + ") or " : std::string()) + "at least " + n(b.least) +
           " and at most " + n(b.most);
  if (b.zeroToo) return "0 (" + std::string(b.zeroMeans) + ") to " + n(b.most);
  return n(b.least) + " to " + n(b.most);
}

// The keys of [limits] and their bounds.
const std::map<std::string, LimitBound> kLimits = {
    {"connections", {1, 10000}},
    {"pending_connections", {1, 10000}},
    {"pending_per_address", {1, 10000}},
    {"connections_per_account", {2, 10000}},
    {"login_timeout_ms", {1, 0xFFFFFFFFu}},
    {"heartbeat_max_ms", {1, 0xFFFFFFFFu}},
    {"login_hashing", {1, 64}},
    {"packet_bytes", {1024, 0xFFFFFFFFu}},
    {"receive_bytes", {1024, 0xFFFFFFFFu}},
    {"heartbeat_ms", {1, 0xFFFFFFFFu}},
    {"watchdog_ms", {1, 0xFFFFFFFFu, true, "no watchdog"}},
    {"cursors_per_session", {1, 100000}},
    {"statements_per_session", {1, 100000}},
    {"statement_bytes", {1048576, 0xFFFFFFFFu}},
    {"transaction_bytes", {1048576, 0xFFFFFFFFu, true, "no bound"}},
    {"cache_mb", {1, 1048576}},
    {"temp_mb", {0, 10485760}},
    {"reply_bytes", {1024, 0xFFFFFFFFu}},
    {"login_delay_ms", {0, 0xFFFFFFFFu}},
    {"statement_ms", {1, 0xFFFFFFFFu, true, "no bound"}},
};

}  // namespace

TzrStatus zrLoadServerConfig(const std::string& path, TzrServerConfig& config) {
  // Clears whatever the caller had. After an error the struct holds defaults mixed with the lines
  // read so far, so a caller uses it only when the status is ok.
  config = TzrServerConfig();
  std::ifstream in(path, std::ios::binary);
  if (!in) return TzrStatus::Error(zrecCannotOpenFile, "Cannot read \"" + path + "\"");
  // Made absolute before its parent is taken: a bare file name has an empty parent, and relative
  // values would then hang on the working directory at the time they are used.
  const std::filesystem::path folder = std::filesystem::absolute(path).parent_path();
  auto resolve = [&](const std::string& p) {
    return std::filesystem::path(p).is_absolute() ? p : (folder / p).string();
  };
  std::string section, line;
  int number = 0;
  // Captures `number` by reference, so a refusal names the line being read at that moment. Blank
  // lines and comments are counted too, which keeps it equal to an editor's line number.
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
      // The front is '[' and the back is ']', so the line has at least two characters and size() -
      // 2 can't wrap. Blanks inside the brackets are dropped: "[ limits ]" is [limits].
      section = TrimLine(line.substr(1, line.size() - 2));
      if (section != "server" && section != "aliases" && section != "limits" && section != "backup")
        return bad("unknown section [" + section + "]");
      // emplace leaves an existing entry alone, so on a repeat at->second is still the line of the
      // first one.
      const auto [at, first] = sectionLines.emplace(section, number);
      if (!first) return twice(at->second, "the section [" + section + "]");
      continue;
    }
    // Splits at the first '=', so a value may hold more of them, while a key or an alias name
    // can't hold one.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return bad("expected key = value");
    const std::string key = TrimLine(line.substr(0, eq)), value = TrimLine(line.substr(eq + 1));
    // The server names aliases without regard to case, so "Data" and
    // "data" are one alias.
    std::string sameKey = key;
    if (section == "aliases")
      for (char& c : sameKey) c = char(std::tolower(static_cast<unsigned char>(c)));
    // Gives the line where this key first stood: the current line for a new key, an earlier one
    // for a repeat. The comparison waits until the end of the loop, so a repeat with a bad value
    // is refused for the value.
    const int keyLine = keyLines.emplace(std::make_pair(section, sameKey), number).first->second;
    uint64_t n = 0;
    std::string comment;
    if (HoldsComment(value, comment))
      return bad("a comment stands on a line of its own, and the value of " + key + " holds \"" + comment + "\"");
    if (section == "aliases") {
      if (key.empty() || value.empty()) return bad("an alias needs a name and a path");
      // Keeps the name's case as written; the lower-case form serves the check for repeats.
      config.aliases[key] = resolve(value);
    } else if (section == "server") {
      if (key == "name") {
        if (value.empty() || value.size() > 200) return bad("name has 1 to 200 characters");
        config.name = value;
      } else if (key == "address") {
        in_addr parsed{};
        // The parsed address is dropped: the call tests the form, and the text is what gets
        // stored. Empty text skips the test.
        if (!value.empty() && inet_pton(AF_INET, value.c_str(), &parsed) != 1)
          return bad("address is an IPv4 address (such as 127.0.0.1), or empty for every address of the host: \"" +
                     value + "\" is not one");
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
      // A key needs both an entry in kLimits and a branch in the chain below. With the entry alone
      // it would be accepted and its value silently lost.
      const auto bound = kLimits.find(key);
      if (bound == kLimits.end()) return bad("unknown key \"" + key + "\"");
      const LimitBound& lb = bound->second;
      bool past = false;
      if (!ParseNumber(value, lb.most, n, &past))
        return bad(past ? key + " is " + RangeText(lb) : key + " must be a whole number, " + RangeText(lb));
      // Zero gets past a least of 1 or more only where zeroToo is set. So receive_bytes = 0 and
      // reply_bytes = 0 are refused, and a 0 in those fields after the loop means the key was left
      // out.
      if (n < lb.least && !(lb.zeroToo && n == 0)) {
        // Fewer than a program's two connections for one account admit
        // no program of it at all.
        if (key == "connections_per_account")
          return bad(key + " is " + RangeText(lb) + ": a program needs two connections (its requests' and its "
                     "heartbeat's)");
        return bad(key + " is " + RangeText(lb));
      }
      // The casts lose nothing because the table's upper bounds fit the fields; raising a bound
      // there means checking the field's type here.
      if (key == "connections") config.connections = int(n);
      else if (key == "pending_connections") config.pendingConnections = int(n);
      else if (key == "pending_per_address") config.pendingPerAddress = int(n);
      else if (key == "connections_per_account") config.connectionsPerAccount = int(n);
      else if (key == "login_timeout_ms") config.loginTimeoutMs = uint32_t(n);
      else if (key == "heartbeat_max_ms") config.heartbeatMaxMs = uint32_t(n);
      else if (key == "login_hashing") config.loginHashing = int(n);
      else if (key == "packet_bytes") config.packetBytes = uint32_t(n);
      else if (key == "receive_bytes") config.receiveBytes = n;
      else if (key == "heartbeat_ms") config.heartbeatMs = uint32_t(n);
      else if (key == "watchdog_ms") config.watchdogMs = uint32_t(n);
      else if (key == "cursors_per_session") config.cursorsPerSession = int(n);
      else if (key == "statements_per_session") config.statementsPerSession = int(n);
      else if (key == "statement_bytes") config.statementBytes = n;
      else if (key == "transaction_bytes") config.transactionBytes = n;
      else if (key == "cache_mb") config.cacheMb = uint32_t(n);
      else if (key == "temp_mb") config.tempMb = int64_t(n);
      else if (key == "reply_bytes") config.replyBytes = n;
      else if (key == "login_delay_ms") config.loginDelayMs = uint32_t(n);
      else if (key == "statement_ms") config.statementMs = uint32_t(n);
    } else if (section == "backup") {
      if (key == "folder") {
        if (value.empty()) return bad("folder names the folder of the backups");
        config.backupFolder = resolve(value);
      } else if (key == "keep") {
        // The parser checks the upper bound alone, so 0 needs its own test.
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
  // Two keys of [limits] that do not go together: the lines of those given
  // (a key left out stands at its default).
  auto across = [&](const char* first, const char* second, const std::string& why) {
    // At least one of the two keys must be in the file, or the single-line case below would
    // dereference end(). The callers meet this because the defaults agree with one another: 10000
    // is below 60000, and a derived receive_bytes is four times packet_bytes.
    const auto a = keyLines.find({"limits", first}), b = keyLines.find({"limits", second});
    std::string where;
    if (a != keyLines.end() && b != keyLines.end())
      where = zrFormat("lines %d and %d", std::min(a->second, b->second), std::max(a->second, b->second));
    else
      where = zrFormat("line %d", (a != keyLines.end() ? a : b)->second);
    return TzrStatus::Error(zrecInvalidFileData, zrFormat("%s, %s: %s", path.c_str(), where.c_str(), why.c_str()));
  };
  auto given = [&](const char* key) { return keyLines.count({"limits", key}) ? "" : ", its default"; };
  // With heartbeat_ms = 90000 and no heartbeat_max_ms, 90000 is more than 60000, and the refusal
  // names the one line given and marks 60000 as the default.
  if (config.heartbeatMs > config.heartbeatMaxMs) {
    return across("heartbeat_ms", "heartbeat_max_ms",
                  zrFormat("heartbeat_ms (%u%s) is more than heartbeat_max_ms (%u%s)", config.heartbeatMs,
                           given("heartbeat_ms"), config.heartbeatMaxMs, given("heartbeat_max_ms")));
  }
  // Widened before multiplying: packet_bytes may be 4294967295, and four times that needs 64 bits.
  // This has to come before the comparison below, which would otherwise refuse a file without
  // receive_bytes because 0 is less than any packet size.
  if (config.receiveBytes == 0) config.receiveBytes = 4 * uint64_t(config.packetBytes);
  if (config.replyBytes == 0) config.replyBytes = 4 * uint64_t(config.packetBytes);
  if (config.receiveBytes < config.packetBytes) {
    return across("receive_bytes", "packet_bytes",
                  zrFormat("receive_bytes (%llu) is less than packet_bytes (%u%s), so the largest packet could "
                           "never be received",
                           static_cast<unsigned long long>(config.receiveBytes), config.packetBytes,
                           given("packet_bytes")));
  }
  if (config.certificate.empty()) config.certificate = (folder / "server.pem").string();
  if (config.accounts.empty()) config.accounts = (folder / "accounts").string();
  if (config.control.empty()) config.control = (folder / "run" / "control").string();
  std::error_code ec;
  // Resolves links, so that different spellings of the path give one name. Should that fail, the
  // absolute path tidied as text stands in and the load still succeeds.
  const std::filesystem::path real = std::filesystem::canonical(path, ec);
  config.file = ec ? std::filesystem::absolute(path).lexically_normal().string() : real.string();
  return TzrStatus::Ok();
}

int zrLoggedInPlaces(const TzrServerConfig& config) {
  // Half rounds down: 6 connections keep 3 for logins and leave 3, 5 keep 2 and leave 3, and a
  // single connection keeps none and leaves 1.
  return config.connections - std::min(zrConnectionsPerClientMost, config.connections / 2);
}

std::string zrProgramsAdmittedText(const TzrServerConfig& config) {
  // Both counts divide whole numbers, so an odd place left over admits no program: 6 connections
  // leave 3 places, which is one program. The share of an account is cut to the places first, so
  // it can't exceed the total.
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
