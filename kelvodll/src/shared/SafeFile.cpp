// SafeFile.cpp - the safe save (steps and guarantees in SafeFile.h).

#include "SafeFile.h"

#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

namespace SafeFile {

namespace {

std::atomic<int> g_failAt{kNoStep};         // test hook, see TEST_FailAt
std::atomic<unsigned> g_tempCounter{0};     // makes temporary names unique within the process
constexpr size_t kMaxNameInTemp = 200;      // bytes of the target's name kept in the temporary name

bool Failing(Step step) { return g_failAt.load() == step; }

// True when the file at path holds exactly bytes.
bool FileHolds(const std::string& path, std::span<const unsigned char> bytes) noexcept {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return false;
  unsigned char buf[65536];
  size_t at = 0;
  bool same = true;
  for (;;) {
    const size_t n = std::fread(buf, 1, sizeof buf, in);
    if (n == 0) break;
    if (n > bytes.size() - at || std::memcmp(buf, bytes.data() + at, n) != 0) {
      same = false;
      break;
    }
    at += n;
  }
  same = same && !std::ferror(in) && at == bytes.size();
  std::fclose(in);
  return same;
}

bool WriteBytes(TempFile& temp, std::span<const unsigned char> bytes) {
  return bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), temp.stream()) == bytes.size();
}

// Whether whoever saves may write into the existing file at path, as writing
// in place would need: a save refuses what a direct write would refuse, and
// never takes over (by renaming over it) a file that is read-only to its user.
// For an ordinary user the kernel answers (mode bits and access lists). The
// superuser may write anything, so for it the mode bits of the class it falls
// in decide: its own file by the owner's bits, a file of one of its groups by
// the group's, anyone else's by the others'.
bool MayWrite(const std::string& path, const struct stat& st) {
  if (::geteuid() != 0) return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
  if (st.st_uid == 0) return (st.st_mode & S_IWUSR) != 0;
  bool inGroup = st.st_gid == ::getegid();
  const int count = ::getgroups(0, nullptr);
  if (!inGroup && count > 0) {
    std::vector<gid_t> groups(static_cast<size_t>(count));
    const int got = ::getgroups(count, groups.data());
    for (int k = 0; k < got && !inGroup; ++k) inGroup = groups[static_cast<size_t>(k)] == st.st_gid;
  }
  return (st.st_mode & (inGroup ? S_IWGRP : S_IWOTH)) != 0;
}

}  // namespace

void TEST_FailAt(int step) { g_failAt = step; }

bool TempFile::Create(const std::string& targetName, Links links) {
  Discard();
  m_folderSyncError = 0;
  if (targetName.empty() || Failing(kCreate)) return false;
  // Saving through a symbolic link updates the file it points to (in that
  // file's folder), as writing in place would; the link itself stays. A
  // caller that replaces links looks at the name itself only: a link there
  // is neither resolved nor checked (the rename replaces the link, never
  // what it points to, and needs only the folder's permission).
  std::string target = targetName;
  struct stat link;
  const bool isLink = ::lstat(targetName.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
  if (isLink && links == Links::kFollow) {
    if (char* real = ::realpath(targetName.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
  }
  const bool lookAtTarget = !isLink || links == Links::kFollow;
  struct stat existing;
  if (lookAtTarget && ::stat(target.c_str(), &existing) == 0 && !MayWrite(target, existing)) {
    errno = EACCES;
    return false;
  }
  const size_t slash = target.find_last_of('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  const std::string name =
      target.substr(slash == std::string::npos ? 0 : slash + 1, kMaxNameInTemp);
  const std::string stem = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + "." +
                           name + "." + std::to_string(::getpid()) + ".";
  std::string targetCopy = target;
  std::string temp;
  int fd = -1;
  // O_EXCL never opens a file someone else made; the kernel applies the
  // umask to 0666, as for any new file.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = stem + std::to_string(g_tempCounter++) + ".tmp";
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return false;
  // From here on nothing allocates through operator new.
  m_path = std::move(temp);
  m_target = std::move(targetCopy);
  m_folder = std::move(folder);

  // Replacing a file keeps its permissions.
  struct stat st;
  if (lookAtTarget && ::stat(target.c_str(), &st) == 0 && ::fchmod(fd, st.st_mode & 07777) != 0) {
    ::close(fd);
    return Fail();
  }
  m_stream = ::fdopen(fd, "wb");
  if (m_stream == nullptr) {
    ::close(fd);
    return Fail();
  }
  return true;
}

bool TempFile::Finish() noexcept {
  if (m_stream == nullptr) return Fail();
  bool ok = std::fflush(m_stream) == 0 && !std::ferror(m_stream) && !Failing(kWrite);
  ok = ok && !Failing(kSync) && ::fsync(::fileno(m_stream)) == 0;
  const bool closed = std::fclose(m_stream) == 0 && !Failing(kClose);
  m_stream = nullptr;
  return (ok && closed) || Fail();
}

bool TempFile::Replace() noexcept {
  if (m_stream != nullptr || m_path.empty() || Failing(kRename) ||
      ::rename(m_path.c_str(), m_target.c_str()) != 0) {
    return Fail();
  }
  m_path.clear();
  m_folderSyncError = SyncFolder();
  return true;
}

bool TempFile::LinkNew() noexcept {
  const bool linked = m_stream == nullptr && !m_path.empty() && !Failing(kRename) &&
                      ::link(m_path.c_str(), m_target.c_str()) == 0;
  Discard();
  if (linked) m_folderSyncError = SyncFolder();
  return linked;
}

void TempFile::Discard() noexcept {
  if (m_stream != nullptr) {
    std::fclose(m_stream);
    m_stream = nullptr;
  }
  if (!m_path.empty()) {
    ::unlink(m_path.c_str());
    m_path.clear();
  }
}

bool TempFile::Fail() noexcept {
  Discard();
  return false;
}

int TempFile::SyncFolder() const noexcept {
  // Makes the new name itself durable.
  if (Failing(kSyncFolder)) return EIO;
  const int dir = ::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return errno;
  const int error = ::fsync(dir) == 0 ? 0 : errno;
  ::close(dir);
  return error;
}

bool WriteFile(const std::string& path, std::span<const unsigned char> bytes, ReadBack check,
               int* folderSyncError) {
  if (folderSyncError) *folderSyncError = 0;
  TempFile temp;
  if (!temp.Create(path) || !WriteBytes(temp, bytes) || !temp.Finish()) return false;
  if (check == ReadBack::kYes && !FileHolds(temp.path(), bytes)) return false;
  if (!temp.Replace()) return false;
  if (folderSyncError) *folderSyncError = temp.FolderSyncError();
  return true;
}

bool WriteNewFile(const std::string& path, std::span<const unsigned char> bytes) {
  TempFile temp;
  return temp.Create(path) && WriteBytes(temp, bytes) && temp.Finish() && temp.LinkNew();
}

}  // namespace SafeFile
