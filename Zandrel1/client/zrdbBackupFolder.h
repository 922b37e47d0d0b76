// zrdbBackupFolder: the files of a backup folder and the marks that keep a
// backup or a restore whole when the process is killed part-way. Shared by
// the program's backup dialog and the database server's own backups, so
// that either takes the other's backups: the same manifest, the same steps.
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
// A backup into a folder that does not exist yet is made whole in its work
// folder and then renamed into place: the folder appears whole or not at
// all.
//
// The work folder of a backup (".<name>.backup-XXXXXX" beside the target)
// holds the lock file ".lock", flock-ed while the backup runs; a later
// backup into the same target (or into the same parent, RemoveStaleWork
// Folders with a pattern) removes the work folders nobody holds.
//
// A restore into a database first builds the marker table "TRestoring"
// (one column, "KelvoTessivarRestore") and drops it last; a database opened
// with that table in its list is one whose restore was killed, and
// FinishInterruptedRestore empties it again.
//
// Paths and file names are the system's bytes. Texts (reasons) are whole
// sentences naming the folder as given. Plain functions, no prompts; one
// thread per folder.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TzrDatabase;
class TzrTable;

namespace zrbackup {

inline constexpr const char* kManifestName = "KelvoTessivar.manifest";
inline constexpr const char* kIncompleteName = "KelvoTessivar.incomplete";
inline constexpr const char* kRestoreMarkerTable = "TRestoring";

struct TableFile {
  std::string file;  // as in the folder, e.g. "TProperty.zr1"
  int64_t size = 0;  // in bytes
  std::string sum;   // CRC-32C of the bytes, 4 bytes, most significant first
  bool operator==(const TableFile&) const = default;
};

struct Manifest {
  std::string generation;  // 32 lower-case hex digits, new for every backup
  std::string made;        // UTC, ISO 8601
  std::vector<TableFile> tables;
};

// Told, as a folder's table files are read, the bytes read so far of all
// there are to read.
using BytesProgress = std::function<void(int64_t done, int64_t total)>;

// CRC-32C (Castagnoli, as iSCSI and ext4 use it) of `n` bytes, continuing
// `crc` (0 to start).
uint32_t Crc32c(uint32_t crc, const unsigned char* p, size_t n);
// A new generation stamp (random). Raises std::runtime_error without a
// source of random numbers.
std::string NewGeneration();
// The table files of the folder ("*.zr1", by name) with their sizes and
// checksums. Raises std::runtime_error naming the file that cannot be read.
std::vector<TableFile> DescribeTables(const std::string& folder, const BytesProgress& progress = {});
std::string Encode(const Manifest& manifest);
// Nothing, with *reason naming the line ("line 3: ..."), for bytes that
// are not a manifest. Never reads past `bytes`.
std::optional<Manifest> Decode(std::string_view bytes, std::string* reason);

// What a restore may take from a folder.
struct Verdict {
  bool ok = false;
  std::string reason;               // why not, a sentence, when !ok
  bool manifest = false;            // the folder has a manifest (checked)
  std::vector<std::string> tables;  // the manifest's table names; empty: every table (no manifest)
};
// Reads every table file the manifest names (progress told as it goes).
Verdict Check(const std::string& folder, const BytesProgress& progress = {});

// Why a backup may not go into `target`: a file, or a folder that holds
// anything but an earlier backup (its manifest, or the mark of one killed
// part-way), such as a database's tables; empty for a folder that does not
// exist yet, an empty folder, and an earlier backup.
std::string TargetRefusal(const std::string& target);

// The work folders of earlier backups into `target` that no backup holds
// any more, removed. Answers the folders that could not be removed.
std::vector<std::string> RemoveStaleWorkFolders(const std::string& target);
// The same for every target in `parent` whose name starts with `prefix`
// (".<prefix>*.backup-*").
std::vector<std::string> RemoveStaleWorkFolders(const std::string& parent, const std::string& prefix);

// Holds the lock file of a work folder for its life.
class WorkFolderLock {
 public:
  explicit WorkFolderLock(const std::string& workFolder);  // raises std::runtime_error
  ~WorkFolderLock();
  WorkFolderLock(const WorkFolderLock&) = delete;
  WorkFolderLock& operator=(const WorkFolderLock&) = delete;

 private:
  int m_fd = -1;
};

// What a backup into a folder needs of its caller.
struct BackupWork {
  // Copies the database's tables into `folder` (new and empty), as one
  // moment (TzrBackupController::Backup); raises on failure.
  std::function<void(const std::string& folder)> copy;
  // UTC time of the backup, ISO 8601 ("2026-12-14T02:00:00Z"): the
  // manifest's "made".
  std::string made;
  // Told as the copied files are read for the manifest.
  BytesProgress describing;
  // Told of each step after the copy: "copied", "manifest" (written in the
  // work folder), and over an earlier backup "marked", "moved <file>" for
  // each table, "manifest in"; may raise (tests stop there).
  std::function<void(const std::string& step)> step;
};

// Makes a whole backup in `target` (TargetRefusal must have found nothing
// against it): the tables copied into a work folder beside it and
// described in a manifest, then moved into the target (a new target
// renamed into place whole; over an earlier backup as above), the work
// folder removed. Work folders killed backups into the target left are
// removed first. A failure (raised: the copy's exception, or
// std::runtime_error) leaves the earlier backup as it was and no work
// folder. Answers the manifest written.
Manifest BackupInto(const std::string& target, const BackupWork& work);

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

// Whether `name` is listed in `tables`, without regard to case.
bool Listed(const std::vector<std::string>& tables, std::string_view name);

}  // namespace zrbackup
