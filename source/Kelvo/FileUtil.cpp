#include "FileUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvo {

namespace {

// Writes all of `bytes` to the descriptor, retrying short writes.
bool WriteAll(int fd, const char* data, qsizetype size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, static_cast<size_t>(size));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= n;
  }
  return true;
}

// Makes a temporary file beside `target`; returns its descriptor or -1.
int MakeTempBeside(const QString& target, QByteArray* tempName) {
  QFileInfo info(target);
  QByteArray pattern = QFile::encodeName(info.absolutePath() + "/." + info.fileName() + ".tmp-XXXXXX");
  int fd = ::mkstemp(pattern.data());
  if (fd >= 0) *tempName = pattern;
  return fd;
}

void SyncFolderOf(const QString& path) {
  QByteArray dir = QFile::encodeName(QFileInfo(path).absolutePath());
  int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

QString IncludeTrailingDelimiter(const QString& path) {
  if (path.isEmpty() || path.endsWith('/')) return path;
  return path + '/';
}

bool WriteFileAtomically(const QString& path, const QByteArray& bytes) {
  QByteArray tempName;
  int fd = MakeTempBeside(path, &tempName);
  if (fd < 0) return false;
  // mkstemp creates the file 0600; give it the usual mode of a new file.
  mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  bool ok = WriteAll(fd, bytes.constData(), bytes.size()) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok) {
    // Check what reached the disk before it replaces the old file.
    QFile check(QFile::decodeName(tempName));
    ok = check.open(QIODevice::ReadOnly) && check.readAll() == bytes;
  }
  if (ok) ok = ::rename(tempName.constData(), QFile::encodeName(path).constData()) == 0;
  if (!ok) {
    ::unlink(tempName.constData());
    return false;
  }
  SyncFolderOf(path);
  return true;
}

bool ForceDirectories(const QString& folder) {
  if (folder.isEmpty()) return false;
  QDir dir;
  return dir.mkpath(folder) && QFileInfo(folder).isDir();
}

bool CopyFileIfMissing(const QString& source, const QString& target) {
  QFileInfo src(source);
  if (!src.isFile() || QFileInfo::exists(target)) return false;
  QByteArray bytes;
  if (!ReadWholeFile(source, &bytes)) return false;
  QByteArray tempName;
  int fd = MakeTempBeside(target, &tempName);
  if (fd < 0) return false;
  mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  bool ok = WriteAll(fd, bytes.constData(), bytes.size()) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  // link() fails when the target exists, so a file made meanwhile is kept.
  if (ok) ok = ::link(tempName.constData(), QFile::encodeName(target).constData()) == 0;
  ::unlink(tempName.constData());
  if (ok) SyncFolderOf(target);
  return ok;
}

bool ReadWholeFile(const QString& path, QByteArray* bytes) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  *bytes = file.readAll();
  return file.error() == QFileDevice::NoError;
}

}  // namespace kelvo
