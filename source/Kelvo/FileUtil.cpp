#include "FileUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

namespace {

// The descriptor of `path` opened for reading, with its status, when it is
// a regular file; else -1 and *reason says why. Opened without waiting, so
// a named pipe with no writer cannot block.
int OpenRegularFile(const QString& path, struct stat* st, QString* reason) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *reason = QString::fromLocal8Bit(std::strerror(errno)) + QLatin1Char('.');
    return -1;
  }
  if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
    ::close(fd);
    *reason = QStringLiteral("It is not a regular file.");
    return -1;
  }
  return fd;
}

}  // namespace

QString FileOpenRefusal(const QString& path) {
  struct stat st {};
  QString reason;
  const int fd = OpenRegularFile(path, &st, &reason);
  if (fd >= 0) ::close(fd);
  return reason;
}

bool ReadWholeFile(const QString& path, QByteArray* bytes, qint64 maxBytes, QString* reason) {
  const auto fail = [reason](const QString& why) {
    if (reason) *reason = why;
    return false;
  };
  // Only a regular file is read.
  struct stat st {};
  QString refusal;
  const int fd = OpenRegularFile(path, &st, &refusal);
  if (fd < 0) return fail(refusal);
  const QString tooLarge = QStringLiteral("It is larger than %1 bytes.").arg(maxBytes);
  if (maxBytes >= 0 && st.st_size > maxBytes) {
    ::close(fd);
    return fail(tooLarge);
  }
  QFile file;
  if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return fail(file.errorString());
  }
  // Read in pieces, so a file that grows while it is read is still held to
  // the limit.
  QByteArray data;
  data.reserve(static_cast<qsizetype>(st.st_size));
  char piece[65536];
  for (;;) {
    const qint64 n = file.read(piece, sizeof piece);
    if (n < 0) return fail(file.errorString());
    if (n == 0) break;
    data.append(piece, static_cast<qsizetype>(n));
    if (maxBytes >= 0 && data.size() > maxBytes) return fail(tooLarge);
  }
  *bytes = std::move(data);
  return true;
}

bool PathMissing(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

}  // namespace kelvo
