// zrllRoomLimitIO: see the header.
#include "zrllRoomLimitIO.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace {
std::string WithoutTrailingSlash(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}
}  // namespace

TzrRoomLimitIO::TzrRoomLimitIO(std::string folder, uint64_t limit, bool subFolders)
    : m_folder(WithoutTrailingSlash(std::move(folder))), m_subFolders(subFolders), m_limit(limit) {}

// Lowering the limit below what is in use removes nothing; it only makes writes that need new
// pages fail until room is given back.
void TzrRoomLimitIO::SetLimit(uint64_t limit) {
  std::lock_guard<std::mutex> g(m_lock);
  m_limit = limit;
}

uint64_t TzrRoomLimitIO::Used() {
  std::lock_guard<std::mutex> g(m_lock);
  return UsedLocked();
}

// Compares text only, so paths must be spelled as the folder was given. For the folder "/data" the
// slash test accepts "/data/F.zr1" and rejects "/database/F.zr1"; without sub-folders a further
// slash, as in "/data/sub/F.zr1", rejects too.
bool TzrRoomLimitIO::Mine(const std::string& path) const {
  return path.size() > m_folder.size() + 1 && path.compare(0, m_folder.size(), m_folder) == 0 &&
         path[m_folder.size()] == '/' && (m_subFolders || path.find('/', m_folder.size() + 1) == std::string::npos);
}

// Starts from an empty entry with inode 0, which is what remains when the file cannot be opened; a
// later inode comparison then counts it again. It calls the system's open directly because this
// class's Open takes m_lock, which the caller already holds.
void TzrRoomLimitIO::Count(const std::string& path, Taken& taken) {
  taken.pages.clear();
  taken.inode = 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  // Only a file's data takes room here: a folder opened to be synced
  // (a sub-folder's, counted with its files) holds none.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    taken.inode = st.st_ino;
    for (off_t at = 0; at < st.st_size;) {
      const off_t data = ::lseek(fd, at, SEEK_DATA);
      if (data < 0) break;  // no data past `at`
      off_t hole = ::lseek(fd, data, SEEK_HOLE);
      if (hole < 0) hole = st.st_size;
      // Each page the data touches counts whole: data from 8192 up to a hole at 10000 takes page 2
      // only, as page 3 starts at 12288.
      for (uint64_t p = uint64_t(data) / kPage; p * kPage < uint64_t(hole); ++p) taken.pages.insert(p);
      at = hole;
    }
  }
  ::close(fd);
}

TzrRoomLimitIO::Taken* TzrRoomLimitIO::EntryOf(int fd) {
  auto h = m_handles.find(fd);
  if (h == m_handles.end()) return nullptr;
  // The lookup makes a new entry when the path has none; its inode 0 then leads to a count below.
  Taken& taken = m_files[h->second];
  struct stat st;
  if (::fstat(fd, &st) == 0 && st.st_ino != taken.inode) Count(h->second, taken);
  return &taken;
}

// Works in two passes: the first adds files of the folder itself that have no entry yet, the
// second drops entries whose path is gone, recounts replaced files and sums the pages. Files in
// sub-folders get their entries from Open, since the folder scan does not descend.
uint64_t TzrRoomLimitIO::UsedLocked() {
  // Files this layer has not seen yet (made by an earlier process) take
  // their room too.
  if (DIR* folder = ::opendir(m_folder.c_str())) {
    while (const dirent* e = ::readdir(folder)) {
      const std::string path = m_folder + "/" + e->d_name;
      struct stat st;
      if (m_files.count(path) == 0 && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) Count(path, m_files[path]);
    }
    ::closedir(folder);
  }
  uint64_t pages = 0;
  for (auto it = m_files.begin(); it != m_files.end();) {
    struct stat st;
    if (::stat(it->first.c_str(), &st) != 0) {
      it = m_files.erase(it);  // removed behind the layer's back (renamed away)
      continue;
    }
    if (st.st_ino != it->second.inode) Count(it->first, it->second);
    pages += it->second.pages.size();
    ++it;
  }
  return pages * kPage;
}

// Only pages the file does not hold yet need room, so overwriting succeeds even when the limit is
// already exceeded, and without scanning the folder. With a limit of 40960, nine pages in use and
// a write to pages 3 and 4 of which 3 is held, one page is wanted: 36864 + 4096 = 40960 still
// fits. Nothing is reserved here; callers record the pages after the system call succeeds.
bool TzrRoomLimitIO::Fits(const Taken& taken, uint64_t first, uint64_t last) {
  uint64_t wanted = 0;
  for (uint64_t p = first; p <= last; ++p) wanted += taken.pages.count(p) == 0;
  if (wanted == 0 || UsedLocked() + wanted * kPage <= m_limit) return true;
  errno = ENOSPC;
  return false;
}

int TzrRoomLimitIO::Open(const char* path, int flags, mode_t mode) {
  const int fd = TzrFileIO::Open(path, flags, mode);
  if (fd < 0 || !Mine(path)) return fd;
  std::lock_guard<std::mutex> g(m_lock);
  m_handles[fd] = path;
  struct stat st;
  auto it = m_files.find(path);
  // A path already known under the same inode keeps its followed pages; a new or replaced file is
  // counted from disk.
  if (it == m_files.end() || (::fstat(fd, &st) == 0 && st.st_ino != it->second.inode)) Count(path, m_files[path]);
  return fd;
}

int TzrRoomLimitIO::Close(int fd) {
  {
    std::lock_guard<std::mutex> g(m_lock);
    // The handle is forgotten before the real close: once closed, its number may be given at once
    // to another thread's Open, whose new entry a later erase would remove.
    m_handles.erase(fd);
  }
  return TzrFileIO::Close(fd);
}

ssize_t TzrRoomLimitIO::PWrite(int fd, const void* buffer, size_t count, off_t position) {
  // The lock stays held from the check through the write to the recording, so two writers cannot
  // both claim the last free page.
  std::lock_guard<std::mutex> g(m_lock);
  Taken* taken = EntryOf(fd);
  if (!taken || count == 0) return ::pwrite(fd, buffer, count, position);
  // Position 4000 with 200 bytes spans pages 0 to 1 (4199 / 4096). A count of zero was sent off
  // above because the subtraction would then name the wrong last page.
  const uint64_t first = uint64_t(position) / kPage, last = (uint64_t(position) + count - 1) / kPage;
  if (!Fits(*taken, first, last)) return -1;
  const ssize_t n = ::pwrite(fd, buffer, count, position);
  // A short write records only the pages it reached: 50 bytes at 4000 end at 4049, so page 0
  // alone.
  if (n > 0)
    for (uint64_t p = first; p <= (uint64_t(position) + uint64_t(n) - 1) / kPage; ++p) taken->pages.insert(p);
  return n;
}

ssize_t TzrRoomLimitIO::PWriteV(int fd, const struct iovec* pieces, int count, off_t position) {
  size_t bytes = 0;
  // The pieces are summed first so that the whole vectored write is accepted or refused as one.
  for (int i = 0; i < count; ++i) bytes += pieces[i].iov_len;
  std::lock_guard<std::mutex> g(m_lock);
  Taken* taken = EntryOf(fd);
  if (!taken || bytes == 0) return ::pwritev(fd, pieces, count, position);
  const uint64_t first = uint64_t(position) / kPage, last = (uint64_t(position) + bytes - 1) / kPage;
  if (!Fits(*taken, first, last)) return -1;
  const ssize_t n = ::pwritev(fd, pieces, count, position);
  if (n > 0)
    for (uint64_t p = first; p <= (uint64_t(position) + uint64_t(n) - 1) / kPage; ++p) taken->pages.insert(p);
  return n;
}

int TzrRoomLimitIO::Allocate(int fd, off_t position, off_t count) {
  std::lock_guard<std::mutex> g(m_lock);
  Taken* taken = EntryOf(fd);
  if (!taken || count <= 0) return TzrFileIO::Allocate(fd, position, count);
  const uint64_t first = uint64_t(position) / kPage, last = (uint64_t(position) + uint64_t(count) - 1) / kPage;
  if (!Fits(*taken, first, last)) return -1;
  const int rc = TzrFileIO::Allocate(fd, position, count);
  if (rc == 0)
    for (uint64_t p = first; p <= last; ++p) taken->pages.insert(p);
  return rc;
}

int TzrRoomLimitIO::Truncate(int fd, off_t size) {
  std::lock_guard<std::mutex> g(m_lock);
  const int rc = TzrFileIO::Truncate(fd, size);
  // The size is rounded up so that a page cut in the middle stays counted: 5000 bytes keep pages 0
  // and 1 and drop those from 2 on. Growing a file drops none, as its pages lie below the new end.
  if (Taken* taken = rc == 0 ? EntryOf(fd) : nullptr)
    taken->pages.erase(taken->pages.lower_bound((uint64_t(size) + kPage - 1) / kPage), taken->pages.end());
  return rc;
}

int TzrRoomLimitIO::Unlink(const char* path) {
  std::lock_guard<std::mutex> g(m_lock);
  const int rc = TzrFileIO::Unlink(path);
  if (rc == 0) m_files.erase(path);
  return rc;
}

std::unique_ptr<TzrRoomLimitIO> zrRoomLimitFromEnvironment() {
  const char* bytes = std::getenv("ZANDREL_TEST_ROOM_BYTES");
  const char* folder = std::getenv("ZANDREL_TEST_ROOM_FOLDER");
  if (!bytes || !folder || !*folder) return nullptr;
  const char* sub = std::getenv("ZANDREL_TEST_ROOM_SUBFOLDERS");
  // Text that does not start with a number reads as 0, a limit under which no new page fits.
  auto io = std::make_unique<TzrRoomLimitIO>(folder, std::strtoull(bytes, nullptr, 10), sub && *sub == '1');
  SetFileIO(io.get());
  return io;
}
