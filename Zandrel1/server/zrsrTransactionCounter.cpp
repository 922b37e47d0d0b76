#include "zrsrTransactionCounter.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

#include "zrllBlockFile.h"
#include "zrllByteOrder.h"

namespace {

constexpr uint32_t kStampSlack = 1000;    // packed date-time units
constexpr off_t kHeaderNumberOffset = 8;  // of a table file

struct CounterDirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

bool IsTableFile(const char* name) {
  size_t n = strlen(name);
  return n > 4 && strcasecmp(name + n - 4, ".zr1") == 0;
}

// Calls f(path) for every table file of the folder.
template <class F>
void ForEachTableFile(const std::string& folder, F f) {
  std::unique_ptr<DIR, CounterDirCloser> dir(opendir(folder.c_str()));
  if (!dir) return;
  while (dirent* entry = readdir(dir.get()))
    if (IsTableFile(entry->d_name)) f(JoinPath(folder, entry->d_name));
}

bool ReadNumber(int fd, off_t offset, int64_t& value) {
  uint8_t bytes[8];
  if (pread(fd, bytes, sizeof bytes, offset) != static_cast<ssize_t>(sizeof bytes)) return false;
  value = static_cast<int64_t>(zrLoad64(bytes));
  return true;
}

// Opens read-write and takes the file exclusively (another process that
// holds it makes the open fail). The file also gets a write lock of its own
// open file description over all its bytes: the open-folder marker that
// IsHeldOpen tests without taking anything. On failure -1, and `held` says
// whether the file opened but another opener holds it.
int OpenExclusive(const std::string& path, bool create, bool& held) {
  held = false;
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0644);
  if (fd < 0) return -1;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    held = errno == EWOULDBLOCK;
    close(fd);
    return -1;
  }
  struct flock marker {};
  marker.l_type = F_WRLCK;
  marker.l_whence = SEEK_SET;
  (void)fcntl(fd, F_OFD_SETLK, &marker);  // the flock above already makes it ours alone
  return fd;
}

}  // namespace

uint32_t zrPackedDateTime(int64_t unixSeconds) {
  time_t t = static_cast<time_t>(unixSeconds);
  struct tm tm {};
  if (!localtime_r(&t, &tm) || tm.tm_year < 80) return 0;
  return static_cast<uint32_t>(tm.tm_year - 80) << 25 | static_cast<uint32_t>(tm.tm_mon + 1) << 21 |
         static_cast<uint32_t>(tm.tm_mday) << 16 | static_cast<uint32_t>(tm.tm_hour) << 11 |
         static_cast<uint32_t>(tm.tm_min) << 5 | static_cast<uint32_t>(tm.tm_sec / 2);
}

int64_t TzrTransactionCounter::ComputeFromTables(const std::string& folder) {
  int64_t largest = 0;
  ForEachTableFile(folder, [&](const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int64_t value = 0;
    if (fd >= 0) {
      if (!ReadNumber(fd, kHeaderNumberOffset, value)) value = 0;
      close(fd);
    }
    largest = std::max(largest, value);
  });
  return largest + 1;
}

bool TzrTransactionCounter::IsValidCounterFile(const std::string& folder, const std::string& path) {
  struct stat counter {};
  if (stat(path.c_str(), &counter) != 0 || !S_ISREG(counter.st_mode) || counter.st_size != 8)
    return false;
  uint32_t limit = zrPackedDateTime(counter.st_mtime) + kStampSlack;
  bool valid = true;
  ForEachTableFile(folder, [&](const std::string& table) {
    struct stat st {};
    if (stat(table.c_str(), &st) == 0 && zrPackedDateTime(st.st_mtime) > limit) valid = false;
  });
  return valid;
}

void TzrTransactionCounter::Open(const std::string& folder, bool inMemory, bool& readOnly) {
  Close();
  m_heldElsewhere = false;
  if (inMemory) {
    m_next = 1;
    return;
  }
  const std::string path = JoinPath(folder, kzrCounterFileName);
  const int64_t fromTables = ComputeFromTables(folder);  // upholds (1)
  const bool valid = IsValidCounterFile(folder, path);
  int64_t fromFile = 0;
  bool haveFile = false;
  if (!readOnly) {
    if (valid) {
      m_fd = OpenExclusive(path, false, m_heldElsewhere);
      haveFile = m_fd >= 0 && ReadNumber(m_fd, 0, fromFile);
    }
    if (m_fd < 0) m_fd = OpenExclusive(path, true, m_heldElsewhere);
    if (m_fd < 0) readOnly = true;  // the folder can only be read, or is another's
    m_writable = m_fd >= 0;
  }
  if (readOnly && valid) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      haveFile = ReadNumber(fd, 0, fromFile);
      close(fd);
    }
  }
  m_next = haveFile ? std::max(fromFile, fromTables) : fromTables;
  WriteBack();
}

bool TzrTransactionCounter::IsHeldOpen(const std::string& folder) {
  int fd = open(JoinPath(folder, kzrCounterFileName).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct flock probe {};
  probe.l_type = F_RDLCK;
  probe.l_whence = SEEK_SET;
  const bool held = fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  close(fd);
  return held;
}

void TzrTransactionCounter::WriteBack() {
  if (m_fd < 0 || !m_writable) return;
  uint8_t bytes[8];
  zrStore64(bytes, static_cast<uint64_t>(m_next.load()));
  // A failure is ignored: the next opening recomputes the number.
  if (pwrite(m_fd, bytes, sizeof bytes, 0) == static_cast<ssize_t>(sizeof bytes))
    (void)ftruncate(m_fd, 8);
}

void TzrTransactionCounter::Close() {
  if (m_fd < 0) return;
  WriteBack();
  close(m_fd);  // also drops the exclusive hold
  m_fd = -1;
  m_writable = false;
}
