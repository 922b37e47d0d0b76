#include "DBBackupFolder.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "DBFields.h"
#include "FileUtil.h"
#include "ZandrelClient.h"

namespace backupfolder {

namespace {

constexpr int kSumBytes = 4;  // CRC-32C
constexpr qint64 kManifestLimit = 1 << 20;  // bytes; a manifest of eight tables is a few hundred
const QByteArray kHeader = "KelvoTessivar backup manifest 1";
const QString kLockName = QStringLiteral(".lock");
constexpr const char* kMarkerColumn = "KelvoTessivarRestore";  // the restore marker's one column

bool Ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

QString Shown(const QString& path) { return QDir::toNativeSeparators(path); }

// CRC-32C (Castagnoli, reflected, as iSCSI and ext4 use it) of `n` bytes,
// continuing `crc`; the processor's instruction where it has one.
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
  crc = ~crc;
  while (n--) crc = table[(crc ^ *p++) & 0xff] ^ (crc >> 8);
  return ~crc;
}

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) uint32_t Crc32cSse42(uint32_t crc, const unsigned char* p, size_t n) {
  uint64_t c = ~crc & 0xffffffffu;
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    c = __builtin_ia32_crc32di(c, word);
  }
  uint32_t c32 = static_cast<uint32_t>(c);
  for (; n; ++p, --n) c32 = __builtin_ia32_crc32qi(c32, *p);
  return ~c32;
}
#endif

uint32_t Crc32c(uint32_t crc, const unsigned char* p, size_t n) {
#if defined(__x86_64__)
  static const bool hardware = __builtin_cpu_supports("sse4.2");
  if (hardware) return Crc32cSse42(crc, p, n);
#endif
  return Crc32cTable(crc, p, n);
}

// The checksum of a whole file (CRC-32C, 4 bytes, most significant first)
// and its size; false when it cannot be read.
bool SumFile(const QString& path, qint64& size, QByteArray& sum, const std::function<void(qint64)>& onRead = {}) {
  const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::vector<unsigned char> buffer(1 << 20);
  uint32_t crc = 0;
  size = 0;
  bool ok = true;
  for (;;) {
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (n == 0) break;
    crc = Crc32c(crc, buffer.data(), static_cast<size_t>(n));
    size += n;
    if (onRead) onRead(n);
  }
  close(fd);
  const unsigned char out[kSumBytes] = {static_cast<unsigned char>(crc >> 24), static_cast<unsigned char>(crc >> 16),
                                        static_cast<unsigned char>(crc >> 8), static_cast<unsigned char>(crc)};
  sum = QByteArray(reinterpret_cast<const char*>(out), kSumBytes);
  return ok;
}

// The work folders of backups into `target`: ".<name>.backup-*" beside it.
QStringList WorkFolders(const QString& target) {
  const QFileInfo info(QDir::cleanPath(QDir(target).absolutePath()));
  const QDir parent = info.dir();
  QStringList out;
  for (const QString& name : parent.entryList({"." + info.fileName() + ".backup-*"},
                                              QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks))
    out << parent.filePath(name);
  return out;
}

bool IsTableFileName(const QString& name) {
  return !name.isEmpty() && !name.contains('/') && name != "." && name != ".." &&
         name.endsWith(QStringLiteral(".zr1"), Qt::CaseInsensitive);
}

bool Listed(TzrDatabase& database, const char* table) {
  for (const std::string& name : database.GetTableNames())
    if (QString::fromLatin1(name).compare(QLatin1String(table), Qt::CaseInsensitive) == 0) return true;
  return false;
}

}  // namespace

QByteArray NewGeneration() {
  if (!Ready()) throw std::runtime_error("no source of random numbers");
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  return QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes).toHex();
}

std::vector<TableFile> DescribeTables(const QString& folder, const BytesProgress& progress) {
  std::vector<TableFile> out;
  const QDir dir(folder);
  const QStringList names = dir.entryList({QStringLiteral("*.zr1")}, QDir::Files | QDir::Hidden, QDir::Name);
  qint64 total = 0, done = 0;
  for (const QString& name : names) total += QFileInfo(dir.filePath(name)).size();
  const auto read = [&](qint64 n) {
    done += n;
    if (progress) progress(std::min(done, total), total);
  };
  for (const QString& name : names) {
    TableFile t;
    t.file = name;
    if (!SumFile(dir.filePath(name), t.size, t.sum, read))
      throw std::runtime_error("cannot read " + QFile::encodeName(dir.filePath(name)).toStdString());
    out.push_back(std::move(t));
  }
  return out;
}

QByteArray Encode(const Manifest& m) {
  QByteArray out = kHeader + '\n';
  out += "generation " + m.generation + '\n';
  out += "made " + m.made.toLatin1() + '\n';
  for (const TableFile& t : m.tables)
    out += "table " + QByteArray::number(t.size) + ' ' + t.sum.toHex() + ' ' + QFile::encodeName(t.file) + '\n';
  out += "end\n";
  return out;
}

std::optional<Manifest> Decode(const QByteArray& bytes, QString* reason) {
  const auto fail = [reason](int line, const QString& why) -> std::optional<Manifest> {
    if (reason) *reason = QStringLiteral("line %1: %2").arg(line).arg(why);
    return std::nullopt;
  };
  const QList<QByteArray> lines = bytes.split('\n');
  Manifest m;
  if (lines.isEmpty() || lines[0] != kHeader) return fail(1, QStringLiteral("not a backup manifest"));
  bool ended = false;
  for (int i = 1; i < lines.size() && !ended; ++i) {
    const QByteArray& line = lines[i];
    const int n = i + 1;
    if (line.isEmpty() && i + 1 == lines.size()) break;  // after the last newline
    if (line == "end") {
      ended = true;
    } else if (line.startsWith("generation ")) {
      m.generation = line.mid(11);
      if (m.generation.size() != 32 || QByteArray::fromHex(m.generation).toHex() != m.generation)
        return fail(n, QStringLiteral("the generation is not 32 hex digits"));
    } else if (line.startsWith("made ")) {
      m.made = QString::fromLatin1(line.mid(5));
    } else if (line.startsWith("table ")) {
      const QList<QByteArray> parts = line.mid(6).split(' ');
      if (parts.size() < 3) return fail(n, QStringLiteral("a table needs a size, a checksum and a file name"));
      TableFile t;
      bool number = false;
      t.size = parts[0].toLongLong(&number);
      if (!number || t.size < 0) return fail(n, QStringLiteral("the size is not a number"));
      t.sum = QByteArray::fromHex(parts[1]);
      if (parts[1].size() != 2 * kSumBytes || t.sum.toHex() != parts[1])
        return fail(n, QStringLiteral("the checksum is not %1 hex digits").arg(2 * kSumBytes));
      t.file = QFile::decodeName(line.mid(6 + parts[0].size() + 1 + parts[1].size() + 1));
      if (!IsTableFileName(t.file)) return fail(n, QStringLiteral("not a table file name"));
      m.tables.push_back(std::move(t));
    } else {
      return fail(n, QStringLiteral("unknown entry"));
    }
  }
  if (!ended) return fail(lines.size(), QStringLiteral("the manifest ends early"));
  if (m.generation.isEmpty()) return fail(lines.size(), QStringLiteral("no generation"));
  if (m.tables.empty()) return fail(lines.size(), QStringLiteral("no tables"));
  return m;
}

Verdict Check(const QString& folder, const BytesProgress& progress) {
  Verdict v;
  const QString manifestPath = QDir(folder).filePath(kManifestName);
  if (QFileInfo::exists(manifestPath)) {
    QByteArray bytes;
    QString why;
    if (!kelvo::ReadWholeFile(manifestPath, &bytes, kManifestLimit, &why)) {
      v.reason = "The manifest of the backup in " + Shown(folder) + " cannot be read: " + why;
      return v;
    }
    const std::optional<Manifest> m = Decode(bytes, &why);
    if (!m) {
      v.reason = "The manifest of the backup in " + Shown(folder) + " is damaged (" + why + ").";
      return v;
    }
    qint64 total = 0, done = 0;
    for (const TableFile& t : m->tables) total += t.size;
    const auto read = [&](qint64 n) {
      done += n;
      if (progress) progress(std::min(done, total), total);
    };
    for (const TableFile& t : m->tables) {
      TableFile found;
      found.file = t.file;
      const QString path = QDir(folder).filePath(t.file);
      if (!QFileInfo(path).isFile() || !SumFile(path, found.size, found.sum, read)) {
        v.reason = "The backup in " + Shown(folder) + " is incomplete: " + t.file + " is missing.";
        return v;
      }
      if (found != t) {
        v.reason = "The backup in " + Shown(folder) + " does not match its manifest: " + t.file +
                   " comes from another backup or is damaged.";
        return v;
      }
      v.tables << t.file.left(t.file.size() - 4);
    }
    v.ok = true;
    return v;
  }
  if (QFileInfo::exists(QDir(folder).filePath(kIncompleteName))) {
    v.reason = "The backup in " + Shown(folder) + " is incomplete: a backup into it was interrupted.";
    return v;
  }
  const QStringList work = WorkFolders(folder);
  if (!work.isEmpty()) {
    v.reason = "The backup in " + Shown(folder) + " may hold tables of two backups: a backup into it was interrupted (" +
               Shown(work.first()) + ").";
    return v;
  }
  v.ok = true;  // a backup made before manifests were written
  return v;
}

QString TargetRefusal(const QString& target) {
  const QFileInfo info(target);
  if (!info.exists()) return QString();
  if (!info.isDir()) return QStringLiteral("it is a file, not a folder");
  const QDir dir(target);
  const QStringList entries = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  if (entries.isEmpty()) return QString();
  for (const QString& name : entries)
    if (name.compare(kManifestName, Qt::CaseInsensitive) == 0 || name.compare(kIncompleteName, Qt::CaseInsensitive) == 0)
      return QString();  // an earlier backup, whole or killed part-way
  if (!dir.entryList({QStringLiteral("*.zr1")}, QDir::Files | QDir::Hidden).isEmpty())
    return QStringLiteral("it holds a database's tables that are not a backup (no backup manifest); a backup goes "
                          "into an empty folder or over an earlier backup");
  return QStringLiteral("it holds other files; a backup goes into an empty folder or over an earlier backup");
}

QStringList RemoveStaleWorkFolders(const QString& target) {
  QStringList left;
  for (const QString& work : WorkFolders(target)) {
    const int fd = open(QFile::encodeName(QDir(work).filePath(kLockName)).constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);  // a backup running now
      continue;
    }
    if (!QDir(work).removeRecursively()) left << work;
    if (fd >= 0) close(fd);
  }
  return left;
}

WorkFolderLock::WorkFolderLock(const QString& workFolder) {
  m_fd = open(QFile::encodeName(QDir(workFolder).filePath(kLockName)).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (m_fd < 0 || flock(m_fd, LOCK_EX | LOCK_NB) != 0)
    throw std::runtime_error("cannot lock the work folder " + QFile::encodeName(workFolder).toStdString());
}

WorkFolderLock::~WorkFolderLock() {
  if (m_fd >= 0) close(m_fd);
}

RestoreMarker::RestoreMarker(TzrDatabase& database) : m_database(database), m_table(std::make_unique<TzrTable>()) {
  db::Bind(*m_table, database, kRestoreMarkerTable);
  db::AddColumn(*m_table, kMarkerColumn, db::Column::Integer);
  m_table->CreateTable();
  m_table->SetExclusive(true);
  m_table->Open();
}

RestoreMarker::~RestoreMarker() {
  try {
    m_table->Close();
  } catch (...) {
  }
}

void RestoreMarker::Finish() {
  m_table->Close();
  if (TzrBaseSession* s = m_database.Session()) s->CloseInactiveTables();
  m_database.DeleteTable(kRestoreMarkerTable);
}

void DropAllTables(TzrDatabase& database) {
  if (TzrBaseSession* s = database.Session()) s->CloseInactiveTables();
  for (const std::string& name : database.GetTableNames())
    if (QString::fromLatin1(name).compare(QLatin1String(kRestoreMarkerTable), Qt::CaseInsensitive) != 0)
      database.DeleteTable(name);
  database.DeleteTable(kRestoreMarkerTable);
}

Interrupted FinishInterruptedRestore(TzrDatabase& database, const std::vector<std::string>* tables) {
  const bool listed =
      tables ? std::any_of(tables->begin(), tables->end(),
                           [](const std::string& name) {
                             return QString::fromLatin1(name).compare(QLatin1String(kRestoreMarkerTable),
                                                                      Qt::CaseInsensitive) == 0;
                           })
             : Listed(database, kRestoreMarkerTable);
  if (!listed) return Interrupted::None;
  {
    TzrTable marker;
    db::Bind(marker, database, kRestoreMarkerTable);
    marker.SetExclusive(true);
    try {
      marker.Open();
    } catch (const std::exception&) {
      return Interrupted::Running;  // held by the session that restores
    }
    // Another program's table of that name is no marker of ours.
    const bool ours = marker.FieldCount() == 1 && marker.Fields(0).FieldName() == kMarkerColumn;
    marker.Close();
    if (!ours) return Interrupted::None;
  }
  DropAllTables(database);
  return Interrupted::Cleared;
}

}  // namespace backupfolder
