/*
 * Works out where the program keeps its shared settings, per-user settings and temporary files,
 * and whether a path lies on a network mount. The folder functions take a FolderEnvironment
 * instead of reading the process environment themselves, so the same input gives the same path.
 * They only build names ending in '/'; EnsurePrivateFolder is the one that creates a folder and
 * checks its type, owner and mode.
 */
#include "Folders.h"

#include "FileUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvo {

namespace {

const char kCompanyPath[] = "Orvane/Kelvo Tessivar/";

QString EnvVar(const char* name) { return QFile::decodeName(qgetenv(name)); }

// Mount points in /proc/self/mounts write blank, tab, newline and backslash
// as octal escapes.
QString UnescapeMountPoint(const QString& field) {
  QString out;
  for (int i = 0; i < field.size(); ++i) {
    // Three characters must follow the backslash and read as octal: \040 is 32, a blank. Anything
    // else is copied unchanged.
    if (field[i] == '\\' && i + 3 < field.size()) {
      bool ok = false;
      int code = field.mid(i + 1, 3).toInt(&ok, 8);
      if (ok) {
        out += QChar(code);
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

bool IsNetworkType(const QString& type) {
  static const QStringList kTypes = {"nfs", "nfs4", "cifs", "smb", "smbfs", "smb3", "fuse.sshfs", "sshfs"};
  return kTypes.contains(type);
}

// The added '/' keeps /mnt/a from covering /mnt/ab. The root is handled apart, since "/" plus '/'
// would match no ordinary path.
bool PathIsBelow(const QString& path, const QString& mountPoint) {
  if (mountPoint == "/") return path.startsWith('/');
  return path == mountPoint || path.startsWith(mountPoint + '/');
}

}  // namespace

FolderEnvironment FolderEnvironment::FromProcess() {
  FolderEnvironment env;
  env.home = EnvVar("HOME");
  env.xdgDataHome = EnvVar("XDG_DATA_HOME");
  env.xdgConfigHome = EnvVar("XDG_CONFIG_HOME");
  env.tempPath = EnvVar("TMPDIR");
  if (env.tempPath.isEmpty()) env.tempPath = QStringLiteral("/tmp");
  env.documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  return env;
}

QString ProgramFolder(const QString& programPath) {
  return IncludeTrailingDelimiter(QFileInfo(programPath).absolutePath());
}

bool IsOnNetworkMount(const QString& path, const QString& mounts) {
  const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  // The longest mount point containing the path decides: with / on ext4 and /srv on nfs, /srv/x
  // counts as network and /home/x does not.
  int bestLength = -1;
  bool network = false;
  for (const QString& line : mounts.split('\n', Qt::SkipEmptyParts)) {
    const QStringList f = line.split(' ', Qt::SkipEmptyParts);
    // The fields used are the second, the mount point, and the third, the file system type;
    // shorter lines are skipped.
    if (f.size() < 3) continue;
    const QString point = UnescapeMountPoint(f[1]);
    if (PathIsBelow(clean, point) && point.size() > bestLength) {
      bestLength = point.size();
      network = IsNetworkType(f[2]);
    }
  }
  return network;
}

bool IsOnNetworkMount(const QString& path) {
  QByteArray mounts;
  QFile file(QStringLiteral("/proc/self/mounts"));
  // When the mount table cannot be opened, the path counts as local.
  if (!file.open(QIODevice::ReadOnly)) return false;
  mounts = file.readAll();  // a proc file reports no size: read to the end
  return IsOnNetworkMount(path, QString::fromUtf8(mounts));
}

QString SharedConfigFolder(const QString& programFolder, bool networkInstall, const FolderEnvironment& env) {
  // A network install keeps its shared settings beside the program, whatever the user's
  // environment says.
  if (networkInstall) return IncludeTrailingDelimiter(programFolder);
  QString base = env.xdgDataHome;
  if (base.isEmpty() && !env.home.isEmpty()) base = IncludeTrailingDelimiter(env.home) + ".local/share";
  if (base.isEmpty()) return IncludeTrailingDelimiter(programFolder) + "Application Data/";
  return IncludeTrailingDelimiter(base) + kCompanyPath;
}

QString PerUserFolder(const QString& programFolder, const FolderEnvironment& env) {
  QString base = env.xdgConfigHome;
  if (base.isEmpty() && !env.home.isEmpty()) base = IncludeTrailingDelimiter(env.home) + ".config";
  if (base.isEmpty()) return IncludeTrailingDelimiter(programFolder) + "Application Data/";
  return IncludeTrailingDelimiter(base) + kCompanyPath;
}

QString TempFolder(const FolderEnvironment& env) {
  QString base = env.tempPath.isEmpty() ? QStringLiteral("/tmp") : env.tempPath;
  // The effective user id in the name gives users who share one temporary folder separate
  // subfolders.
  return IncludeTrailingDelimiter(base) + "Kelvo Tessivar-" + QString::number(::geteuid()) + '/';
}

bool EnsurePrivateFolder(const QString& folder, QString* reason) {
  // Trailing slashes must go, because lstat on "link/" would follow the link and report its
  // target; a lone "/" is kept.
  QByteArray path = QFile::encodeName(folder);
  while (path.size() > 1 && path.endsWith('/')) path.chop(1);
  // An existing entry is no failure here; the checks below decide whether it can be used.
  if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
    *reason = QString::fromLocal8Bit(std::strerror(errno));
    return false;
  }
  struct stat st {};
  // lstat does not follow a link, so a link to a folder is refused as "not a folder".
  if (::lstat(path.constData(), &st) != 0) {
    *reason = QString::fromLocal8Bit(std::strerror(errno));
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *reason = QStringLiteral("not a folder");
    return false;
  }
  if (st.st_uid != ::geteuid()) {
    *reason = QStringLiteral("owned by another user");
    return false;
  }
  // Reached only for the user's own folder: an existing one with wider or narrower permissions is
  // set to 0700, and failing that it is refused.
  if ((st.st_mode & 0777) != 0700 && ::chmod(path.constData(), 0700) != 0) {
    *reason = QString::fromLocal8Bit(std::strerror(errno));
    return false;
  }
  return true;
}

}  // namespace kelvo
