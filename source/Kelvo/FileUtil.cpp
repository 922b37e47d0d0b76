#include "FileUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  *bytes = file.readAll();
  return file.error() == QFileDevice::NoError;
}

}  // namespace kelvo
