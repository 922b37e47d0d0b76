// The program's side of a backup folder: the shared backup folder logic
// (zrdbBackupFolder.h: the manifest, the generation, the incomplete mark,
// the work folder, the restore marker), which the database server's own
// backups use too, in Qt's types. Paths go to and from the system's bytes
// through QFile's encoding; texts are the shared module's.
//
// UI thread only; plain functions, no prompts.

#ifndef DRAVIK_DATABASE_DBBACKUPFOLDER_H
#define DRAVIK_DATABASE_DBBACKUPFOLDER_H

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "zrdbBackupFolder.h"

namespace backupfolder {

inline const QString kManifestName = QString::fromLatin1(zrbackup::kManifestName);
inline const QString kIncompleteName = QString::fromLatin1(zrbackup::kIncompleteName);
inline constexpr const char* kRestoreMarkerTable = zrbackup::kRestoreMarkerTable;

struct TableFile {
  QString file;     // as in the folder, e.g. "TProperty.zr1"
  qint64 size = 0;  // in bytes
  QByteArray sum;   // CRC-32C of the bytes, 4 bytes, most significant first
  bool operator==(const TableFile&) const = default;
};

struct Manifest {
  QByteArray generation;  // 32 hex digits, new for every backup
  QString made;           // UTC, ISO 8601
  std::vector<TableFile> tables;
};

// Told, as a folder's table files are read, the bytes read so far of all
// there are to read.
using BytesProgress = std::function<void(qint64 done, qint64 total)>;

// A new generation stamp (random).
QByteArray NewGeneration();
// The table files of the folder with their sizes and checksums. Raises
// std::runtime_error naming the file that cannot be read.
std::vector<TableFile> DescribeTables(const QString& folder, const BytesProgress& progress = {});
QByteArray Encode(const Manifest& manifest);
// Nothing, with *reason naming the line, for bytes that are not a manifest.
std::optional<Manifest> Decode(const QByteArray& bytes, QString* reason);

// What a restore may take from a folder.
struct Verdict {
  bool ok = false;
  QString reason;      // why not, a sentence, when !ok
  QStringList tables;  // the manifest's table names; empty: every table (no manifest)
};
// Reads every table file the manifest names (progress told as it goes).
Verdict Check(const QString& folder, const BytesProgress& progress = {});

// Why a backup may not go into `target`: a file, or a folder that holds
// anything but an earlier backup (its manifest, or the mark of one killed
// part-way), such as a database's tables; empty for a folder that does not
// exist yet, an empty folder, and an earlier backup.
QString TargetRefusal(const QString& target);

// Makes a whole backup in `target` (zrbackup::BackupInto): `copy` fills
// the work folder it is given with the database's tables; `describing` is
// told as the copied files are read for the manifest, `step` of each step
// after the copy ("copied", "manifest", "marked", "moved <file>",
// "manifest in"). Raises on failure, the earlier backup left as it was.
void BackupInto(const QString& target, const QString& madeUtc, const std::function<void(const QString&)>& copy,
                const BytesProgress& describing, const std::function<void(const QString&)>& step);

using zrbackup::Interrupted;
using zrbackup::RestoreMarker;
using zrbackup::DropAllTables;
using zrbackup::FinishInterruptedRestore;

}  // namespace backupfolder

#endif  // DRAVIK_DATABASE_DBBACKUPFOLDER_H
