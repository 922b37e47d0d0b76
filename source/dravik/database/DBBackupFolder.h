// The files of a backup folder and the marks that keep a backup or a
// restore whole when the process is killed part-way.
//
// A backup folder holds the table files ("*.zr1") and, written last, the
// manifest "KelvoTessivar.manifest": one generation stamp and, per table
// file, its size and checksum (CRC-32C). A backup that replaces the
// tables of an earlier one first writes the mark "KelvoTessivar.incomplete"
// and moves the earlier manifest out, then moves the tables in one by one,
// then the new manifest, and only then removes the mark:
//
//   state of the folder                        a restore
//   manifest, every file matching it           takes the manifest's tables
//   manifest, a file missing or different      refused (mixed or damaged)
//   no manifest, the mark present              refused (interrupted)
//   no manifest, no mark, a work folder        refused (interrupted before
//     ".<name>.backup-*" beside it               manifests were written)
//   no manifest, no mark, nothing beside it    every table (older backup)
//
// The work folder of a backup (".<name>.backup-XXXXXX" beside the target)
// holds the lock file ".lock", flock-ed while the backup runs; a later
// backup into the same target removes the work folders nobody holds.
//
// A restore into a database first builds the marker table "TRestoring"
// (one column, "KelvoTessivarRestore") and drops it last; a database opened
// with that table in its list is one whose restore was killed, and
// FinishInterruptedRestore empties it again.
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

class TzrDatabase;
class TzrTable;

namespace backupfolder {

inline const QString kManifestName = QStringLiteral("KelvoTessivar.manifest");
inline const QString kIncompleteName = QStringLiteral("KelvoTessivar.incomplete");
inline constexpr const char* kRestoreMarkerTable = "TRestoring";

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

// The work folders of earlier backups into `target` that no backup holds
// any more, removed. Answers the folders that could not be removed.
QStringList RemoveStaleWorkFolders(const QString& target);

// Holds the lock file of a work folder for its life.
class WorkFolderLock {
 public:
  explicit WorkFolderLock(const QString& workFolder);
  ~WorkFolderLock();
  WorkFolderLock(const WorkFolderLock&) = delete;
  WorkFolderLock& operator=(const WorkFolderLock&) = delete;

 private:
  int m_fd = -1;
};

// The marker of a restore running into an open database: built, then held
// open exclusively for the object's life, so another session never takes a
// running restore for a killed one. Finish drops it (the restore is
// complete); otherwise the table stays for FinishInterruptedRestore.
class RestoreMarker {
 public:
  explicit RestoreMarker(TzrDatabase& database);  // raises when it cannot be built
  ~RestoreMarker();
  RestoreMarker(const RestoreMarker&) = delete;
  RestoreMarker& operator=(const RestoreMarker&) = delete;
  void Finish();

 private:
  TzrDatabase& m_database;
  std::unique_ptr<TzrTable> m_table;
};

// Drops every table of the database, the restore marker last (after a
// failed or killed restore).
void DropAllTables(TzrDatabase& database);

enum class Interrupted {
  None,     // no marker
  Cleared,  // a killed restore's marker: every table was dropped
  Running,  // a restore of another session is running
};
// Looks for the restore marker in the open database (in `tables`, its
// table list, when the caller has read it).
Interrupted FinishInterruptedRestore(TzrDatabase& database, const std::vector<std::string>* tables = nullptr);

}  // namespace backupfolder

#endif  // DRAVIK_DATABASE_DBBACKUPFOLDER_H
