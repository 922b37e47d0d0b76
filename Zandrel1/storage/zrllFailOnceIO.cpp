/*
 * Decides for each open, write and sync whether it fails with EIO or goes on to the system. An
 * override tests the kind of call first, then the file's name (from the path for an open, from the
 * handle for the rest), and FailsNow last. That order matters: FailsNow advances m_seen, so a call
 * that does not match must not reach it. The environment function parses one setting string, then
 * builds and installs the layer.
 */
#include "zrllFailOnceIO.h"

#include <errno.h>
#include <limits.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdlib>

TzrFailOnceIO::TzrFailOnceIO(Call call, std::string name, int at, int count)
    : m_call(call), m_name(std::move(name)), m_at(at), m_count(count) {}

bool TzrFailOnceIO::ParseCall(const std::string& text, Call& call) {
  if (text == "open")
    call = Call::kOpen;
  else if (text == "write")
    call = Call::kWrite;
  else if (text == "sync")
    call = Call::kSync;
  else
    return false;
  return true;
}

bool TzrFailOnceIO::Matches(const std::string& path) const {
  const size_t slash = path.find_last_of('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (!m_name.empty() && m_name[0] == '*') {
    const std::string ending = m_name.substr(1);
    // The size test comes first because the subtraction would wrap for a name shorter than the
    // ending. A lone "*" leaves an empty ending and matches every name.
    return base.size() >= ending.size() &&
           base.compare(base.size() - ending.size(), ending.size(), ending) == 0;
  }
  return base == m_name;
}

bool TzrFailOnceIO::MatchesHandle(int fd) const {
  char path[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
  if (n <= 0) return false;
  // readlink writes no terminating zero, so the length comes from n.
  return Matches(std::string(path, size_t(n)));
}

bool TzrFailOnceIO::FailsNow() {
  const int64_t n = ++m_seen;
  // With m_at 3 and m_count 2, calls 3 and 4 fail. The 64-bit sum cannot overflow.
  if (n < m_at || n >= int64_t(m_at) + m_count) return false;
  m_failed = true;
  errno = EIO;
  return true;
}

int TzrFailOnceIO::Open(const char* path, int flags, mode_t mode) {
  if (m_call == Call::kOpen && Matches(path) && FailsNow()) return -1;
  return TzrFileIO::Open(path, flags, mode);
}

ssize_t TzrFailOnceIO::PWrite(int fd, const void* buffer, size_t count, off_t position) {
  if (m_call == Call::kWrite && MatchesHandle(fd) && FailsNow()) return -1;
  return TzrFileIO::PWrite(fd, buffer, count, position);
}

ssize_t TzrFailOnceIO::PWriteV(int fd, const struct iovec* pieces, int count, off_t position) {
  if (m_call == Call::kWrite && MatchesHandle(fd) && FailsNow()) return -1;
  return ::pwritev(fd, pieces, count, position);
}

int TzrFailOnceIO::Sync(int fd) {
  if (m_call == Call::kSync && MatchesHandle(fd) && FailsNow()) return -1;
  return TzrFileIO::Sync(fd);
}

std::unique_ptr<TzrFailOnceIO> zrFailOnceFromEnvironment() {
  const char* setting = std::getenv("ZANDREL_TEST_FAIL_ONCE");
  if (!setting) return nullptr;
  const std::string text = setting;
  // "write:F.zr1:2-4" gives at 2, through 4 and a count of 3. Splitting at the outer colons lets
  // the name itself hold colons.
  const size_t first = text.find(':'), last = text.rfind(':');
  if (first == std::string::npos || last == first) return nullptr;
  TzrFailOnceIO::Call call;
  if (!TzrFailOnceIO::ParseCall(text.substr(0, first), call)) return nullptr;
  const int at = std::atoi(text.c_str() + last + 1);
  const size_t dash = text.find('-', last);
  const int through = dash == std::string::npos ? at : std::atoi(text.c_str() + dash + 1);
  const std::string name = text.substr(first + 1, last - first - 1);
  if (at <= 0 || through < at || name.empty()) return nullptr;
  auto io = std::make_unique<TzrFailOnceIO>(call, name, at, through - at + 1);
  SetFileIO(io.get());
  return io;
}
