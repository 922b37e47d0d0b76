#include "FileUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <span>
#include <string>

#include "SafeFile.h"

namespace kelvo {

namespace {

std::span<const unsigned char> Bytes(const QByteArray& bytes) {
  return {reinterpret_cast<const unsigned char*>(bytes.constData()), static_cast<size_t>(bytes.size())};
}

std::string LocalPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

}  // namespace

QString IncludeTrailingDelimiter(const QString& path) {
  if (path.isEmpty() || path.endsWith('/')) return path;
  return path + '/';
}

bool WriteFileAtomically(const QString& path, const QByteArray& bytes) {
  // What reached the disk is read back before it replaces the old file.
  return SafeFile::WriteFile(LocalPath(path), Bytes(bytes), SafeFile::ReadBack::kYes);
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
  return SafeFile::WriteNewFile(LocalPath(target), Bytes(bytes));
}

bool ReadWholeFile(const QString& path, QByteArray* bytes) {
  // Opened without waiting, so a named pipe with no writer cannot block; only
  // a regular file is read.
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  QFile file;
  if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return false;
  }
  *bytes = file.readAll();
  return file.error() == QFileDevice::NoError;
}

bool PathMissing(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

}  // namespace kelvo
