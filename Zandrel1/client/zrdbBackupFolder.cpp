/*
 * Makes and checks backups that are plain folders of table files, each described by a manifest of
 * sizes and CRC-32C sums. BackupInto lets the caller's copy function fill a locked work folder
 * beside the target, describes the result, then moves it in by renames, so the target is touched
 * only once the new copy is complete. Check reads such a folder back and compares each listed file
 * with the manifest. The restore side uses a marker table held open exclusively:
 * FinishInterruptedRestore tells from that hold whether a restore is still running or died, and in
 * the latter case empties the database.
 */
#include "zrdbBackupFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sodium.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "SafeFile.h"
#include "zrdbSession.h"
#include "zrdbTable.h"

namespace zrbackup {

namespace {

namespace fs = std::filesystem;

constexpr int kSumBytes = 4;                // CRC-32C
constexpr int64_t kManifestLimit = 1 << 20;  // bytes; a manifest of eight tables is a few hundred
// Decode compares the first line with this text exactly, so changing it makes manifests already
// written unreadable.
constexpr std::string_view kHeader = "KelvoTessivar backup manifest 1";
// WorkFolderLock creates and locks this file, and RemoveUnheld tries the same lock; both must use
// the one name.
constexpr const char* kLockName = ".lock";
constexpr const char* kMarkerColumn = "KelvoTessivarRestore";  // the restore marker's one column

// sodium_init returns 0 the first time, 1 when the library was already set up and -1 on failure,
// hence ">= 0". The static keeps the first answer, a failure included, for the life of the
// process.
bool Ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The sizes are compared first, so strncasecmp is never given a length beyond either view, neither
// of which needs a terminating zero.
bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Without the size test the subtraction would wrap for a name shorter than the tail and substr
// would throw.
bool EndsWithNoCase(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && SameText(s.substr(s.size() - tail.size()), tail);
}

// Also applied to names read from a manifest: a '/' would let Join lead out of the backup folder,
// and a zero byte would cut the path short at c_str().
bool IsTableFileName(std::string_view name) {
  return !name.empty() && name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos &&
         name != "." && name != ".." && EndsWithNoCase(name, ".zr1");
}

std::string Hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // The bytes are taken as unsigned char so that values above 127 give indexes 0 to 15 rather than
  // negative ones. Byte 0xA7 becomes "a7".
  for (const unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The bytes of lower-case hex digits; nothing for any other character or
// an odd count.
std::optional<std::string> FromHex(std::string_view hex) {
  // An empty input passes and gives an empty string, not nullopt; callers that need a length check
  // it themselves.
  if (hex.size() % 2) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int v = 0;
    for (size_t k = i; k < i + 2; ++k) {
      const char c = hex[k];
      const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (d < 0) return std::nullopt;
      // The first digit is the high half: "1f" gives 1, then 1 * 16 + 15 = 31.
      v = v * 16 + d;
    }
    out += char(v);
  }
  return out;
}

// An empty folder yields the bare name, a path relative to the current directory; a folder ending
// in '/' gets no second one.
std::string Join(const std::string& folder, const std::string& name) {
  return folder.empty() || folder.back() == '/' ? folder + name : folder + '/' + name;
}

// Works byte by byte on any processor and must give the same value as Crc32cSse42, since a
// manifest written on one machine may be checked on another.
uint32_t Crc32cTable(uint32_t crc, const unsigned char* p, size_t n) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = c & 1 ? (c >> 1) ^ 0x82F63B78u : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  // Inverting on entry and again on return lets calls be chained: the result for one piece, passed
  // as `crc` with the next piece, gives the checksum of both together. SumFile relies on this,
  // starting from 0.
  crc = ~crc;
  while (n--) crc = table[(crc ^ *p++) & 0xff] ^ (crc >> 8);
  return ~crc;
}

#if defined(__x86_64__)
// The attribute allows SSE4.2 instructions in this function alone, so the rest of the program
// still runs on processors without them. Call it only after the processor test in Crc32c.
__attribute__((target("sse4.2"))) uint32_t Crc32cSse42(uint32_t crc, const unsigned char* p, size_t n) {
  uint64_t c = ~crc & 0xffffffffu;
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t word;
    // memcpy, because `p` may have any alignment; the loop takes eight bytes at a time and the one
    // below it the remaining zero to seven.
    std::memcpy(&word, p, 8);
    c = __builtin_ia32_crc32di(c, word);
  }
  uint32_t c32 = static_cast<uint32_t>(c);
  for (; n; ++p, --n) c32 = __builtin_ia32_crc32qi(c32, *p);
  return ~c32;
}
#endif

// The checksum of a whole file (CRC-32C, 4 bytes, most significant first)
// and its size; false when it cannot be read.
bool SumFile(const std::string& path, int64_t& size, std::string& sum,
             const std::function<void(int64_t)>& onRead = {}) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::vector<unsigned char> buffer(1 << 20);
  uint32_t crc = 0;
  size = 0;
  bool ok = true;
  for (;;) {
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      // A signal that interrupts the read is no error; the same read is tried again.
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (n == 0) break;
    crc = Crc32c(crc, buffer.data(), static_cast<size_t>(n));
    size += n;
    // Told the bytes of this piece, not a running total; the callers add them up.
    if (onRead) onRead(n);
  }
  close(fd);
  // Highest byte first, so that Hex prints the sum as the number is written: 0x01020304 becomes
  // "01020304". After a failed read `size` and `sum` cover only the part read, so the return value
  // must be looked at first.
  const char out[kSumBytes] = {char(crc >> 24), char(crc >> 16), char(crc >> 8), char(crc)};
  sum.assign(out, kSumBytes);
  return ok;
}

// Reads a whole regular file of at most `limit` bytes; false, saying why in
// a sentence, otherwise. A named pipe or device is never read.
bool ReadSmallFile(const std::string& path, int64_t limit, std::string& out, std::string& why) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a named pipe. The type is
  // then asked of the open descriptor, so it is the type of the very file that will be read.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    why = std::string(std::strerror(errno)) + ".";
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    why = "It is not a regular file.";
    return false;
  }
  const std::string tooLarge = "It is larger than " + std::to_string(limit) + " bytes.";
  std::string data;
  char piece[65536];
  for (;;) {
    const ssize_t n = read(fd, piece, sizeof piece);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = std::string(std::strerror(errno)) + ".";
      close(fd);
      return false;
    }
    if (n == 0) break;
    data.append(piece, size_t(n));
    // Counts the bytes really read instead of trusting a size asked beforehand, so a file that
    // grows meanwhile is still stopped at most one 64 KB piece past the limit.
    if (int64_t(data.size()) > limit) {
      close(fd);
      why = tooLarge;
      return false;
    }
  }
  close(fd);
  out = std::move(data);
  return true;
}

// The entries of a folder (hidden ones too, not "." and ".."), by name;
// nothing when it cannot be read.
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> out;
  DIR* d = opendir(folder.c_str());
  if (!d) return out;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") out.push_back(name);
  }
  closedir(d);
  // readdir gives no particular order; sorting makes the order of a manifest's tables and of the
  // moves repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

// Follows symbolic links, so a link to a regular file counts as a file.
bool IsFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// lstat does not follow links: a symbolic link named like a work folder is not taken for one, and
// so is not offered for removal.
bool IsFolderNoLink(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// The table files of a folder ("*.zr1", any case, hidden ones too), by name.
std::vector<std::string> TableFiles(const std::string& folder) {
  std::vector<std::string> out;
  for (const std::string& name : Entries(folder))
    if (IsTableFileName(name) && IsFile(Join(folder, name))) out.push_back(name);
  return out;
}

// The target's absolute path without "." and ".." parts: its parent folder
// and its own name.
std::pair<std::string, std::string> ParentAndName(const std::string& target) {
  // Works on the text of the path without resolving links. "/data/x/../b/" becomes "/data/b/",
  // whose file name is empty; dropping the trailing '/' leaves parent "/data" and name "b".
  fs::path p = fs::absolute(fs::path(target)).lexically_normal();
  if (!p.has_filename() && p.has_parent_path()) p = p.parent_path();  // a trailing '/'
  return {p.parent_path().string(), p.filename().string()};
}

// The work folders in `parent` whose names start with ".<prefix>" and
// hold ".backup-" after it (".<name>.backup-*" of every target named so).
std::vector<std::string> WorkFoldersIn(const std::string& parent, const std::string& prefix, bool exact) {
  std::vector<std::string> out;
  const std::string start = "." + prefix;
  for (const std::string& name : Entries(parent)) {
    if (name.compare(0, start.size(), start) != 0) continue;
    // With `exact`, ".backup-" must follow the prefix directly; otherwise it may come later. For
    // prefix "db" the folder ".db2.backup-k" has it at 4 while ".db" is 3 long: skipped when
    // exact, so that a backup into "db" leaves the work of "db2" alone, and taken when not.
    const size_t at = name.find(".backup-", exact ? start.size() : 1);
    if (at == std::string::npos || (exact && at != start.size())) continue;
    const std::string path = Join(parent, name);
    if (IsFolderNoLink(path)) out.push_back(path);
  }
  return out;
}

// Deletes the work folders whose lock nobody holds and returns those it could not delete
// completely. Folders still locked are skipped and do not appear in the result.
std::vector<std::string> RemoveUnheld(const std::vector<std::string>& work) {
  std::vector<std::string> left;
  for (const std::string& w : work) {
    const int fd = open(Join(w, kLockName).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);  // a backup running now
      continue;
    }
    std::error_code ec;
    fs::remove_all(w, ec);
    if (ec) left.push_back(w);
    // Closed only after the removal, so the lock is held while the folder is being deleted and a
    // second cleaner passes it by.
    if (fd >= 0) close(fd);
  }
  return left;
}

// rename replaces an existing file of the new name in one step and fails across file systems,
// which is why work folders are made beside the target.
bool Rename(const std::string& from, const std::string& to) { return std::rename(from.c_str(), to.c_str()) == 0; }

// Syncs a folder, so that the names just moved into it are on disk.
void SyncFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)fsync(fd);
  close(fd);
}

// Moves the complete backup in `work` (its tables and, last, its manifest)
// into `target`, over an earlier backup there. The mark "incomplete" goes in
// first and the earlier manifest moves out, so that a folder killed half-way
// is never taken for a whole backup; each file replaced waits in `aside`
// until everything is in. A failure puts everything back as it was and
// raises. `step` is told of each move (tests stop there).
void MoveBackupIn(const std::string& work, const std::string& aside, const std::string& target,
                  const std::function<void(const std::string&)>& step) {
  struct Move {
    std::string from, to;
  };
  // The moves carried out so far, in order; undo depends on this order.
  std::vector<Move> done;
  const std::string mark = Join(target, kIncompleteName);
  // Goes backwards because a replaced table makes two moves: the old file out, then the new one
  // in. The new file must leave the name first, or the old one would come back over it. Clearing
  // the list makes a second call harmless, which happens when `move` fails: it undoes and throws,
  // and the catch below undoes again.
  const auto undo = [&done, &mark] {
    for (auto it = done.rbegin(); it != done.rend(); ++it) Rename(it->to, it->from);
    done.clear();
    std::remove(mark.c_str());
  };
  const auto move = [&done, &undo](const std::string& from, const std::string& to) {
    if (!Rename(from, to)) {
      undo();
      throw std::runtime_error("cannot move " + from + " to " + to);
    }
    done.push_back({from, to});
  };
  static constexpr std::string_view kMarkText = "a backup is being moved in\n";
  if (!SafeFile::WriteFile(mark, {reinterpret_cast<const unsigned char*>(kMarkText.data()), kMarkText.size()}))
    throw std::runtime_error("cannot write into " + target);
  try {
    if (step) step("marked");
    // Listed once, before anything moves, so that files of the new backup are never mistaken for
    // old ones.
    std::vector<std::string> present;
    for (const std::string& name : Entries(target))
      if (IsFile(Join(target, name))) present.push_back(name);
    // Compares without regard to case: an old "Items.ZR1" gives way to a new "items.zr1" instead
    // of staying beside it. Old files without a counterpart in the new backup stay where they are.
    const auto moveAside = [&](const std::string& file) {
      for (const std::string& old : present)
        if (SameText(old, file)) move(Join(target, old), Join(aside, old));
    };
    moveAside(kManifestName);
    for (const std::string& file : TableFiles(work)) {
      moveAside(file);
      move(Join(work, file), Join(target, file));
      if (step) step("moved " + file);
    }
    // The manifest goes in last, as its presence is what Check takes for a finished backup; until
    // then Check finds only the mark and reports an interrupted one.
    move(Join(work, kManifestName), Join(target, kManifestName));
    if (step) step("manifest in");
  } catch (...) {
    undo();
    throw;
  }
  // Being killed just before this does no harm: Check looks for the manifest first and considers
  // the mark only when there is none.
  std::remove(mark.c_str());
  SyncFolder(target);
}

// A new work folder ".<name>.backup-XXXXXX" in `parent`, removed with its
// contents when the object goes.
class WorkFolder {
 public:
  WorkFolder(const std::string& parent, const std::string& name) {
    std::string pattern = Join(parent, "." + name + ".backup-XXXXXX");
    // mkdtemp writes the chosen characters over the X's in place, so it needs the string's own
    // writable buffer; the folder is created for its owner alone.
    if (!mkdtemp(pattern.data()))
      throw std::runtime_error("cannot create a work folder in " + parent + ": " + std::strerror(errno));
    m_path = pattern;
  }
  // Uses the error code form, since a destructor must not throw. After a successful move this is
  // also what deletes the replaced files of the earlier backup.
  ~WorkFolder() {
    std::error_code ec;
    fs::remove_all(m_path, ec);
  }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
};

}  // namespace

uint32_t Crc32c(uint32_t crc, const unsigned char* p, size_t n) {
#if defined(__x86_64__)
  // The processor is asked once and the answer kept for all later calls.
  static const bool hardware = __builtin_cpu_supports("sse4.2");
  if (hardware) return Crc32cSse42(crc, p, n);
#endif
  return Crc32cTable(crc, p, n);
}

// Ignores case, as the other table name comparisons here do.
bool Listed(const std::vector<std::string>& tables, std::string_view name) {
  return std::any_of(tables.begin(), tables.end(), [name](const std::string& t) { return SameText(t, name); });
}

// Sixteen random bytes become 32 hex digits, the exact length Decode demands. The library must be
// initialised before randombytes_buf is used, hence the Ready test.
std::string NewGeneration() {
  if (!Ready()) throw std::runtime_error("no source of random numbers");
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  return Hex(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

// Goes over the files twice: first for their sizes, so that progress has a total from the start,
// then to read and sum them. One unreadable file raises, so no partial description is returned.
std::vector<TableFile> DescribeTables(const std::string& folder, const BytesProgress& progress) {
  std::vector<TableFile> out;
  const std::vector<std::string> names = TableFiles(folder);
  int64_t total = 0, done = 0;
  for (const std::string& name : names) {
    struct stat st {};
    if (stat(Join(folder, name).c_str(), &st) == 0) total += st.st_size;
  }
  const auto read = [&](int64_t n) {
    done += n;
    // Capped at the total, as a file may have grown since its size was taken.
    if (progress) progress(std::min(done, total), total);
  };
  for (const std::string& name : names) {
    TableFile t;
    t.file = name;
    if (!SumFile(Join(folder, name), t.size, t.sum, read)) throw std::runtime_error("cannot read " + Join(folder, name));
    out.push_back(std::move(t));
  }
  return out;
}

std::string Encode(const Manifest& m) {
  std::string out = std::string(kHeader) + '\n';
  out += "generation " + m.generation + '\n';
  out += "made " + m.made + '\n';
  // The file name stands last because it may contain spaces: in "table 4096 0a1b2c3d my items.zr1"
  // Decode takes everything after the second space as the name.
  for (const TableFile& t : m.tables) out += "table " + std::to_string(t.size) + ' ' + Hex(t.sum) + ' ' + t.file + '\n';
  out += "end\n";
  return out;
}

// Strict: an unknown entry or a malformed value rejects the whole manifest, and `reason`, which
// may be null, gets the line, counted from 1.
std::optional<Manifest> Decode(std::string_view bytes, std::string* reason) {
  const auto fail = [reason](size_t line, const std::string& why) -> std::optional<Manifest> {
    if (reason) *reason = "line " + std::to_string(line) + ": " + why;
    return std::nullopt;
  };
  std::vector<std::string_view> lines;
  // Text with n newlines gives n + 1 pieces, the last one empty when the text ends in a newline.
  // Even empty input gives one piece, so lines[0] below exists.
  for (size_t from = 0;;) {
    const size_t nl = bytes.find('\n', from);
    lines.push_back(bytes.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from));
    if (nl == std::string_view::npos) break;
    from = nl + 1;
  }
  Manifest m;
  if (lines[0] != kHeader) return fail(1, "not a backup manifest");
  bool ended = false;
  // Stops at "end"; anything after it is not looked at. A manifest cut off earlier leaves `ended`
  // false and is refused below, even if each of its remaining lines is well formed.
  for (size_t i = 1; i < lines.size() && !ended; ++i) {
    const std::string_view line = lines[i];
    const size_t n = i + 1;
    if (line.empty() && i + 1 == lines.size()) break;  // after the last newline
    if (line == "end") {
      ended = true;
    } else if (line.substr(0, 11) == "generation ") {
      m.generation = std::string(line.substr(11));
      if (m.generation.size() != 32 || !FromHex(m.generation)) return fail(n, "the generation is not 32 hex digits");
    } else if (line.substr(0, 5) == "made ") {
      m.made = std::string(line.substr(5));
    } else if (line.substr(0, 6) == "table ") {
      const std::string_view rest = line.substr(6);
      const size_t a = rest.find(' ');
      // When the first space is missing `b` becomes npos as well, so the one test below covers
      // both.
      const size_t b = a == std::string_view::npos ? a : rest.find(' ', a + 1);
      if (b == std::string_view::npos) return fail(n, "a table needs a size, a checksum and a file name");
      const std::string_view size = rest.substr(0, a), sum = rest.substr(a + 1, b - a - 1);
      TableFile t;
      // At most 18 digits: the largest int64_t has 19, so stoll below cannot overflow.
      if (size.empty() || size.size() > 18 ||
          !std::all_of(size.begin(), size.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return fail(n, "the size is not a number");
      t.size = std::stoll(std::string(size));
      const std::optional<std::string> bytesOfSum = FromHex(sum);
      if (sum.size() != 2 * kSumBytes || !bytesOfSum)
        return fail(n, "the checksum is not " + std::to_string(2 * kSumBytes) + " hex digits");
      t.sum = *bytesOfSum;
      t.file = std::string(rest.substr(b + 1));
      if (!IsTableFileName(t.file)) return fail(n, "not a table file name");
      m.tables.push_back(std::move(t));
    } else {
      return fail(n, "unknown entry");
    }
  }
  if (!ended) return fail(lines.size(), "the manifest ends early");
  if (m.generation.empty()) return fail(lines.size(), "no generation");
  if (m.tables.empty()) return fail(lines.size(), "no tables");
  return m;
}

// Decides in a fixed order: a manifest, if there is one, settles the matter alone; without it the
// "incomplete" mark means an interrupted backup, and so does a work folder left beside this one.
// With none of these the folder passes with `manifest` false and no tables listed, as nothing in
// it could be compared. A failed verdict carries a whole sentence in `reason`.
Verdict Check(const std::string& folder, const BytesProgress& progress) {
  Verdict v;
  const std::string manifestPath = Join(folder, kManifestName);
  if (Exists(manifestPath)) {
    v.manifest = true;
    std::string bytes, why;
    if (!ReadSmallFile(manifestPath, kManifestLimit, bytes, why)) {
      v.reason = "The manifest of the backup in " + folder + " cannot be read: " + why;
      return v;
    }
    const std::optional<Manifest> m = Decode(bytes, &why);
    if (!m) {
      v.reason = "The manifest of the backup in " + folder + " is damaged (" + why + ").";
      return v;
    }
    int64_t total = 0, done = 0;
    for (const TableFile& t : m->tables) total += t.size;
    const auto read = [&](int64_t n) {
      done += n;
      if (progress) progress(std::min(done, total), total);
    };
    for (const TableFile& t : m->tables) {
      TableFile found;
      // The name is copied from the manifest, so the comparison below turns on size and checksum.
      found.file = t.file;
      const std::string path = Join(folder, t.file);
      if (!IsFile(path) || !SumFile(path, found.size, found.sum, read)) {
        v.reason = "The backup in " + folder + " is incomplete: " + t.file + " is missing.";
        return v;
      }
      if (found != t) {
        v.reason = "The backup in " + folder + " does not match its manifest: " + t.file +
                   " comes from another backup or is damaged.";
        return v;
      }
      // Cuts the four characters of ".zr1", which Decode has made sure are there: "items.zr1"
      // gives "items".
      v.tables.push_back(t.file.substr(0, t.file.size() - 4));
    }
    v.ok = true;
    return v;
  }
  if (Exists(Join(folder, kIncompleteName))) {
    v.reason = "The backup in " + folder + " is incomplete: a backup into it was interrupted.";
    return v;
  }
  // Neither manifest nor mark: the folder may hold an older backup, or tables of two if work on it
  // was broken off. A leftover work folder is the only sign of that.
  const auto [parent, name] = ParentAndName(folder);
  const std::vector<std::string> work = WorkFoldersIn(parent, name, true);
  if (!work.empty()) {
    v.reason = "The backup in " + folder + " may hold tables of two backups: a backup into it was interrupted (" +
               work.front() + ").";
    return v;
  }
  v.ok = true;  // a backup made before manifests were written
  return v;
}

// An empty string means the target may be used, which includes a path that does not exist;
// otherwise the text is the end of a sentence for the caller to complete.
std::string TargetRefusal(const std::string& target) {
  struct stat st {};
  if (stat(target.c_str(), &st) != 0) return std::string();
  if (!S_ISDIR(st.st_mode)) return "it is a file, not a folder";
  const std::vector<std::string> entries = Entries(target);
  if (entries.empty()) return std::string();
  // The names are enough here; whether the earlier backup is intact does not matter, as it is
  // about to be replaced.
  for (const std::string& name : entries)
    if (SameText(name, kManifestName) || SameText(name, kIncompleteName))
      return std::string();  // an earlier backup, whole or killed part-way
  if (!TableFiles(target).empty())
    return "it holds a database's tables that are not a backup (no backup manifest); a backup goes into an empty "
           "folder or over an earlier backup";
  return "it holds other files; a backup goes into an empty folder or over an earlier backup";
}

std::vector<std::string> RemoveStaleWorkFolders(const std::string& target) {
  const auto [parent, name] = ParentAndName(target);
  return RemoveUnheld(WorkFoldersIn(parent, name, true));
}

std::vector<std::string> RemoveStaleWorkFolders(const std::string& parent, const std::string& prefix) {
  return RemoveUnheld(WorkFoldersIn(parent, prefix, false));
}

// The kernel drops a flock when the process ends, however it ends, so a killed backup's folder can
// be told from a running one without storing a process number. O_CLOEXEC keeps a program started
// meanwhile from carrying the lock on.
WorkFolderLock::WorkFolderLock(const std::string& workFolder) {
  m_fd = open(Join(workFolder, kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (m_fd < 0 || flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
    // The destructor does not run when a constructor throws, so the descriptor is closed here.
    if (m_fd >= 0) close(m_fd);
    throw std::runtime_error("cannot lock the work folder " + workFolder);
  }
}

WorkFolderLock::~WorkFolderLock() {
  if (m_fd >= 0) close(m_fd);
}

// Until the final move nothing in the target changes: a failing copy or description raises and the
// work folder goes with its object. The target is not judged here; a caller that wants to refuse a
// folder with foreign files asks TargetRefusal beforehand.
Manifest BackupInto(const std::string& target, const BackupWork& backup) {
  const auto [parent, name] = ParentAndName(target);
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) throw std::runtime_error("cannot create " + parent + ": " + ec.message());
  // What killed backups into this folder left beside it goes first.
  RemoveStaleWorkFolders(target);
  // The new copy is made beside the target, on the same file system.
  const WorkFolder work(parent, name);
  // Held until the function returns, so that another backup's cleanup leaves this work folder
  // alone.
  const WorkFolderLock held(work.Path());
  // A folder of its own inside the work folder, so that neither the lock file nor the replaced
  // files become part of the backup when it is renamed into place.
  const std::string tables = Join(work.Path(), "tables");
  const std::string aside = Join(work.Path(), "replaced");
  if (mkdir(tables.c_str(), 0700) != 0 || mkdir(aside.c_str(), 0700) != 0)
    throw std::runtime_error("cannot create the work folder " + work.Path() + ": " + std::strerror(errno));
  backup.copy(tables);
  if (backup.step) backup.step("copied");
  Manifest manifest;
  manifest.generation = NewGeneration();
  manifest.made = backup.made;
  // Read back from the copied files, so the manifest describes what is in the folder, not what the
  // source held. It must come after the copy is finished, since any later write would break the
  // sums.
  manifest.tables = DescribeTables(tables, backup.describing);
  const std::string text = Encode(manifest);
  if (!SafeFile::WriteFile(Join(tables, kManifestName),
                           {reinterpret_cast<const unsigned char*>(text.data()), text.size()}))
    throw std::runtime_error("cannot write the manifest: " + std::string(std::strerror(errno)));
  if (backup.step) backup.step("manifest");
  struct stat st {};
  if (stat(target.c_str(), &st) != 0) {
    // A new folder: it appears whole, by one rename.
    if (!Rename(tables, target))
      throw std::runtime_error("cannot move the backup to " + target + ": " + std::strerror(errno));
    SyncFolder(target);
    SyncFolder(parent);
  } else {
    // A rename cannot put one folder over another that has files in it, so an existing target is
    // filled file by file.
    MoveBackupIn(tables, aside, target, backup.step);
  }
  return manifest;
}

// Creates the marker table and keeps it open exclusively for as long as the restore runs. The
// table's presence says that a restore began, the exclusive hold that it is still alive. Create it
// before the first change to the database.
RestoreMarker::RestoreMarker(TzrDatabase& database) : m_database(database), m_table(std::make_unique<TzrTable>()) {
  m_table->SetName(kRestoreMarkerTable);
  m_table->SetDatabase(&database);
  m_table->SetTableName(kRestoreMarkerTable);
  TFieldDef column;
  column.name = kMarkerColumn;
  column.dataType = ftInteger;
  m_table->FieldDefs.Add(column);
  m_table->CreateTable();
  m_table->SetExclusive(true);
  m_table->Open();
}

// Closes without deleting: a restore that fails before Finish leaves the marker, and
// FinishInterruptedRestore finds it later. Errors are swallowed because a destructor must not
// throw.
RestoreMarker::~RestoreMarker() {
  try {
    m_table->Close();
  } catch (...) {
  }
}

// Call it only once the restore is complete, as after this nothing shows that one took place. The
// table is closed first because the marker's own exclusive hold would stand in the way of deleting
// it.
void RestoreMarker::Finish() {
  m_table->Close();
  if (TzrBaseSession* s = m_database.Session()) s->CloseInactiveTables();
  m_database.DeleteTable(kRestoreMarkerTable);
}

// The marker goes last: if this is interrupted, the marker is still there and the next
// FinishInterruptedRestore starts the clearing again.
void DropAllTables(TzrDatabase& database) {
  if (TzrBaseSession* s = database.Session()) s->CloseInactiveTables();
  for (const std::string& name : database.GetTableNames())
    if (!SameText(name, kRestoreMarkerTable)) database.DeleteTable(name);
  database.DeleteTable(kRestoreMarkerTable);
}

// `tables` is a list of names the caller already has; with null the database is asked. None and
// Running leave the database as it is, and only Cleared means that its tables were deleted.
Interrupted FinishInterruptedRestore(TzrDatabase& database, const std::vector<std::string>* tables) {
  const bool listed = tables ? Listed(*tables, kRestoreMarkerTable) : Listed(database.GetTableNames(), kRestoreMarkerTable);
  if (!listed) return Interrupted::None;
  {
    TzrTable marker;
    marker.SetName(kRestoreMarkerTable);
    marker.SetDatabase(&database);
    marker.SetTableName(kRestoreMarkerTable);
    // The exclusive open is the test itself: it cannot succeed while a RestoreMarker holds the
    // table. Any standard exception from it counts as Running, so in doubt nothing is deleted.
    marker.SetExclusive(true);
    try {
      marker.Open();
    } catch (const std::exception&) {
      return Interrupted::Running;  // held by the session that restores
    }
    // Another program's table of that name is no marker of ours.
    const bool ours = marker.FieldCount() == 1 && marker.Fields(0).FieldName() == kMarkerColumn;
    // Closed before DropAllTables, which deletes this same table.
    marker.Close();
    if (!ours) return Interrupted::None;
  }
  DropAllTables(database);
  return Interrupted::Cleared;
}

}  // namespace zrbackup
