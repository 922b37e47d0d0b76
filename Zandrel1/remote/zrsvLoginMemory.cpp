/*
 * Keeps a map from folded account name to the addresses it logged in from, each with the Unix
 * second of its last login. Load builds a fresh map from the state file and swaps it in, Remember
 * adds to it and writes it back whole, and the two lookups only read it. Lookups and rendering
 * test the age themselves, so an entry that expired since the last pruning already counts as
 * absent. The map's lock and the save lock are never held together; a version number taken under
 * the first decides under the second which text reaches the disk.
 */
#include "zrsvLoginMemory.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <vector>

#include "zrllCollation.h"
#include "zrllSocket.h"
#include "zrsvServerAccounts.h"

namespace {

// Load compares the first line with this text exactly, so changing it makes existing files be left
// out.
constexpr const char* kHeader = "zandrel-server login memory 1";

// The wall clock, not a steady one, because the times are stored and must keep their meaning after
// a restart.
int64_t WallSeconds() {
  return int64_t(std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count());
}

// A dotted IPv4 address exactly as the server writes one.
bool DottedAddress(const std::string& text) {
  in_addr a{};
  char back[INET_ADDRSTRLEN];
  // Only text that survives the round trip unchanged passes, so an address has one spelling as a
  // key. The comparison also refuses an embedded null, at which c_str() would cut the text short.
  return text.size() < sizeof back && inet_pton(AF_INET, text.c_str(), &a) == 1 &&
         inet_ntop(AF_INET, &a, back, sizeof back) && text == back;
}

// Unix seconds: 1 to 18 digits, nothing else.
bool Seconds(const std::string& text, int64_t& out) {
  // Eighteen nines stay below the int64_t limit of about 9.2e18, so the sum below cannot overflow.
  if (text.empty() || text.size() > 18) return false;
  out = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

// "3, 7 and 9", the first ten of many and how many more.
std::string LineList(const std::vector<size_t>& lines) {
  std::string out;
  const size_t shown = std::min<size_t>(lines.size(), 10);
  for (size_t k = 0; k < shown; ++k) {
    // " and " comes before the last number only when none is left out: twelve lines give ten
    // numbers with commas, then " and 2 more".
    if (k) out += k + 1 == shown && shown == lines.size() ? " and " : ", ";
    out += std::to_string(lines[k]);
  }
  if (lines.size() > shown) out += zrFormat(" and %zu more", lines.size() - shown);
  return out;
}

}  // namespace

TzrLoginMemory::TzrLoginMemory(std::function<int64_t()> wallSeconds)
    : m_wallSeconds(wallSeconds ? std::move(wallSeconds) : WallSeconds) {}

std::string TzrLoginMemory::PathBeside(const std::string& accountsPath) {
  return accountsPath + ".logins";
}

// An entry exactly 90 days (7,776,000 seconds) old is already forgotten; a time ahead of the clock
// gives a negative age and counts as current.
bool TzrLoginMemory::Current(int64_t lastLogin, int64_t now) const {
  return now - lastLogin < kForgetAfterSeconds;
}

// The members change only at the end, so a failed load leaves the earlier memory and save path in
// place. Damaged content is no failure: it gives warnings and Ok.
TzrStatus TzrLoginMemory::Load(const std::string& path, std::vector<std::string>& warnings) {
  const auto cannot = [&](const std::string& why) {
    return TzrStatus::Error(zrecCannotOpenFile, "Cannot read the login memory \"" + path + "\": " + why);
  };
  // Never through a symbolic link (zrOwnFileProblem); O_NONBLOCK so that a
  // pipe in its place is refused below instead of waited on.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno != ENOENT) return cannot(zrOwnFileProblem(path, errno));
  struct FdCloser {
    int fd;
    ~FdCloser() {
      if (fd >= 0) close(fd);
    }
  } closer{fd};
  struct stat st{};
  // Checked on the open descriptor rather than the path, so it holds for the very file that is
  // read.
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) return cannot("it is not a file");
  Logins loaded;
  if (fd >= 0) {
    // Never more than the bound is read, whatever the file claims to be.
    std::string text(kMaxFileBytes + 1, '\0');
    // The buffer is one byte larger than the bound of 4096 * 8 * 64 = 2,097,152 bytes, so a longer
    // file shows by filling it.
    size_t got = 0;
    while (got < text.size()) {
      const ssize_t n = read(fd, text.data() + got, text.size() - got);
      if (n == 0) break;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return cannot(zrErrnoText(errno));
      got += size_t(n);
    }
    text.resize(got);
    if (text.size() > kMaxFileBytes) {
      warnings.push_back(zrFormat("The login memory \"%s\" is longer than %zu bytes; the rest is left out",
                                  path.c_str(), kMaxFileBytes));
      text.resize(kMaxFileBytes);
      // Drops the line cut at the bound, which could otherwise pass as a valid one with a
      // shortened name.
      text.resize(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
    }
    const int64_t now = m_wallSeconds();
    std::vector<size_t> bad;
    size_t number = 0;
    for (size_t start = 0; start < text.size();) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      start = end + 1;
      ++number;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (number == 1) {
        if (line != kHeader) {
          warnings.push_back("The login memory \"" + path +
                             "\" is not one this server wrote (its first line); it is left out");
          break;
        }
        continue;
      }
      if (line.empty()) continue;
      const size_t gap1 = line.find(' ');
      const size_t gap2 = gap1 == std::string::npos ? gap1 : line.find(' ', gap1 + 1);
      int64_t at = 0;
      if (line.size() > kMaxLineBytes || gap2 == std::string::npos ||
          !DottedAddress(line.substr(0, gap1)) ||
          !Seconds(line.substr(gap1 + 1, gap2 - gap1 - 1), at) ||
          !TzrAccountsFile::ValidName(line.substr(gap2 + 1))) {
        bad.push_back(number);
        continue;
      }
      // A time ahead of the clock (a clock set back) counts as now.
      int64_t& kept = loaded[zr::Cp1252LowerCopy(line.substr(gap2 + 1))][line.substr(0, gap1)];
      // A new entry starts at 0, so of repeated lines, also those differing only in the name's
      // case, the latest login stays.
      kept = std::max(kept, std::min(at, now));
    }
    if (!bad.empty())
      warnings.push_back(zrFormat("The login memory \"%s\" is damaged at line%s %s; %s left out",
                                  path.c_str(), bad.size() > 1 ? "s" : "", LineList(bad).c_str(),
                                  bad.size() > 1 ? "they are" : "it is"));
  }
  std::lock_guard<std::mutex> lock(m_lock);
  m_logins = std::move(loaded);
  Bound(m_wallSeconds());
  m_path = path;
  ++m_version;
  return TzrStatus::Ok();
}

// Expired addresses go first, then the oldest beyond eight, then accounts left empty, so that only
// accounts with a current login count towards kMaxAccounts.
void TzrLoginMemory::Bound(int64_t now) {
  for (auto account = m_logins.begin(); account != m_logins.end();) {
    auto& addresses = account->second;
    for (auto a = addresses.begin(); a != addresses.end();)
      a = Current(a->second, now) ? std::next(a) : addresses.erase(a);
    while (addresses.size() > kAddressesPerAccount)
      addresses.erase(std::min_element(addresses.begin(), addresses.end(), [](const auto& x, const auto& y) {
        return x.second < y.second;
      }));
    account = addresses.empty() ? m_logins.erase(account) : std::next(account);
  }
  if (m_logins.size() <= kMaxAccounts) return;
  // The accounts that logged in least recently go first.
  std::vector<std::pair<int64_t, std::string>> latest;
  for (const auto& [account, addresses] : m_logins) {
    int64_t last = 0;
    for (const auto& [address, at] : addresses) last = std::max(last, at);
    latest.emplace_back(last, account);
  }
  std::sort(latest.begin(), latest.end());
  // With 4098 accounts, the entries at 0 and 1 go, the two with the oldest last login.
  for (size_t k = 0; k + kMaxAccounts < latest.size(); ++k) m_logins.erase(latest[k].second);
}

std::string TzrLoginMemory::Render(int64_t now) const {
  std::string text = std::string(kHeader) + "\n";
  for (const auto& [account, addresses] : m_logins)
    for (const auto& [address, at] : addresses)
      if (Current(at, now)) text += address + " " + std::to_string(at) + " " + account + "\n";
  return text;
}

bool TzrLoginMemory::Knows(const std::string& address, const std::string& account) const {
  const std::string key = zr::Cp1252LowerCopy(account);
  const int64_t now = m_wallSeconds();
  std::lock_guard<std::mutex> lock(m_lock);
  const auto it = m_logins.find(key);
  if (it == m_logins.end()) return false;
  const auto at = it->second.find(address);
  return at != it->second.end() && Current(at->second, now);
}

// The map is keyed by account, so this walks the accounts under the lock until one has the
// address.
bool TzrLoginMemory::KnowsAddress(const std::string& address) const {
  const int64_t now = m_wallSeconds();
  std::lock_guard<std::mutex> lock(m_lock);
  for (const auto& [account, addresses] : m_logins) {
    const auto at = addresses.find(address);
    if (at != addresses.end() && Current(at->second, now)) return true;
  }
  return false;
}

void TzrLoginMemory::Remember(const std::string& address, const std::string& account) {
  const std::string key = zr::Cp1252LowerCopy(account);
  // Load would refuse such a line, so it is never remembered or written.
  if (!DottedAddress(address) || !TzrAccountsFile::ValidName(key)) return;
  const int64_t now = m_wallSeconds();
  std::string text, path;
  uint64_t version = 0;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    auto& addresses = m_logins[key];
    const auto it = addresses.find(address);
    // Remembered at second 1,000,000, a login at 1,086,399 returns here and one at 1,086,400 is
    // saved. A remembered time ahead of the clock is replaced at once.
    if (it != addresses.end() && Current(it->second, now) && it->second <= now &&
        now - it->second < kRefreshAfterSeconds)
      return;  // remembered, recently enough
    addresses[address] = now;
    Bound(now);
    // Bound may have erased entries, so the reference and iterator taken above are not used from
    // here on.
    if (m_path.empty()) return;
    version = ++m_version;
    // Rendered under the same lock as its version, so a higher version always means a newer text.
    text = Render(now);
    path = m_path;
  }
  // Saved outside the lock: logins meanwhile are ranked by what is in
  // memory. Of two saves racing, the newer text is the one left.
  std::lock_guard<std::mutex> save(m_saveLock);
  // If version 6 is saved before version 5 gets this lock, 5 is dropped here, as the text of 6 was
  // rendered later.
  if (version <= m_savedVersion) return;
  if (const int err = zrSavePrivateFile(path, text)) {
    // Runs with m_saveLock held, so the callback must not call Remember, which may take that lock
    // again.
    if (eventLog) eventLog("Cannot write the login memory \"" + path + "\": " + zrErrnoText(err));
  } else {
    // Set only on success: after a failed save, an older text still waiting may be written.
    m_savedVersion = version;
  }
}

// Counts what is stored, including entries that expired since Bound last ran.
size_t TzrLoginMemory::Accounts() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_logins.size();
}

size_t TzrLoginMemory::Addresses() const {
  std::lock_guard<std::mutex> lock(m_lock);
  size_t n = 0;
  for (const auto& [account, addresses] : m_logins) n += addresses.size();
  return n;
}
