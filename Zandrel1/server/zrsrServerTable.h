// zrsrServerTable: a table of a server folder (its file, definition and
// sub-engines) and the table-file operations of a folder.
//
// Where a table lives, by its name (see zrsrTableNames):
//
//   "<name>"            a temporary table of one database, memory only; it
//                       goes when the database is freed.
//   name, disk folder   the file "<folder>/<name>.zr1", found without regard
//                       to case.
//   name, "#" folder    a memory-only table of the in-memory folder, shared
//                       by every database on it until the folder closes.
//
// Every operation that turns a name into a file name first applies the name
// rule (10039); memory tables are keyed case-insensitively the same way.
//
//   operation      missing table    existing table
//   Build          created          13060, or replaced when overwrite
//   Delete/Empty   10024            file removed / rebuilt from its definition
//   Rename         10024            10009 when the new name is taken
//
// A replaced or emptied disk table is built beside the old file under a
// fresh name and renamed over it, so a failure leaves the old table intact.
//
// Thread safety: TzrServerTable is used by one thread at a time. A
// TzrMemoryTables is guarded by its owner (the folder's table lock, or the
// database's session lock).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "zr1xAutoIncEngine.h"
#include "zr1xBlobEngine.h"
#include "zr1xIndexEngine.h"
#include "zr1xRecordEngine.h"
#include "zr1xStreamEngine.h"
#include "zrllBlockTransaction.h"
#include "zrsdServerDataDict.h"
#include "zrsrTableLockContainer.h"
#include "zrsrTransactionLinks.h"

class TzrServerCursor;

class TzrServerTable {
 public:
  ~TzrServerTable();
  // No cursor and no transaction link uses the table.
  bool IsUnused();

  // Makes the file at path from definition (checked first) and commits it
  // durably; memory: a memory-only file.
  static TzrStatus Create(TzrBaseTransactionMgr& mgr, const std::string& path, bool memory,
                          const TzrDataDictionary& definition,
                          std::unique_ptr<TzrServerTable>& out);
  // The same with a definition the table takes over instead of copying.
  // deferDictionary: the "DICT" stream is written only when the table's
  // streams are first used (see WritePendingDictionary); for a private table.
  static TzrStatus Create(TzrBaseTransactionMgr& mgr, const std::string& path, bool memory,
                          std::unique_ptr<TzrServerDataDict> definition,
                          std::unique_ptr<TzrServerTable>& out, bool deferDictionary = false);
  // Opens an existing table file (read-only when readOnly); the definition
  // comes from the file.
  static TzrStatus Open(TzrBufferManager& bm, const std::string& path, bool readOnly,
                        std::unique_ptr<TzrServerTable>& out);

  const TzrServerDataDict& Dictionary() const { return *m_dict; }
  TzrServerDataDict& MutableDictionary() { return *m_dict; }
  TzrBaseFile& File() const { return *m_file; }
  TzrBaseRecordEngine& Records() const { return *m_records; }
  TzrBaseBlobEngine* Blobs() const { return m_blobs.get(); }
  // The table's named streams. A table made with a deferred definition has
  // no "DICT" stream until WritePendingDictionary writes it: callers that list,
  // read or change streams go through the three calls below.
  TzrBaseStreamEngine& Streams() const { return *m_streams; }
  // The stream names under tx, with "DICT" while it is pending.
  TzrStatus GetStreamNames(TzrBaseTransaction* tx, std::vector<std::string>& names);
  // Reads a stream under tx; a pending "DICT" comes from the definition.
  TzrStatus ReadStream(TzrBaseTransaction* tx, const std::string& name, TzrMemoryStream& stream);
  // Writes a pending "DICT" stream under tx (before a change of the streams
  // in the same transaction). Whether it is pending is read from the file, so
  // a rolled-back write leaves it pending again.
  TzrStatus WritePendingDictionary(TzrBaseTransaction* tx);
  // The caller deleted the "DICT" stream: it is no longer pending.
  void DictionaryDeleted() { m_dictDeferred = false; }
  TzrBaseAutoIncEngine* AutoInc() const { return m_autoInc.get(); }
  // Always present (with no index engine while the definition has no index).
  Tzr1xIndicesEngine& Indices() const { return *m_indices; }
  TzrStatus Close();

  // --- Sharing between cursors (see zrsrServerCursor) ----------------------------
  // Lock order: folder table lock, then m_cursorLock; m_engineLock is held
  // only around sub-engine work, never while waiting for a lock or link;
  // m_locks' lock is innermost.
  std::string m_key;          // name without ".zr1"; empty for a private table
  TzrTableLinks* m_links = nullptr;  // the folder's links of the table; none: not linked
  bool m_readOnly = false;    // opened read-only (read-only folder or file)
  bool m_private = false;     // a temporary cursor's own table
  bool m_linked = true;       // takes part in transactions through table links
  std::recursive_timed_mutex m_engineLock;  // serialises use of the sub-engines
  std::mutex m_cursorLock;            // guards m_cursors
  std::vector<TzrServerCursor*> m_cursors;  // oldest first
  std::shared_mutex m_portal;  // reads outside transactions: shared; commits: exclusive
  std::mutex m_commitLock;     // held by a committing transaction
  TzrTableLockContainer m_locks;

 private:
  TzrServerTable() = default;
  TzrStatus AttachEngines(TzrBaseTransaction* tx);
  // Deferred and not yet in the file (names: the file's stream names).
  bool DictionaryPending(const std::vector<std::string>& names) const;

  bool m_dictDeferred = false;  // made with a deferred definition, not deleted since

  std::unique_ptr<TzrBaseFile> m_file;
  std::unique_ptr<TzrServerDataDict> m_dict;
  std::unique_ptr<TzrBaseStreamEngine> m_streams;
  std::unique_ptr<TzrBaseBlobEngine> m_blobs;
  std::unique_ptr<TzrBaseRecordEngine> m_records;
  std::unique_ptr<TzrBaseAutoIncEngine> m_autoInc;
  std::unique_ptr<Tzr1xIndicesEngine> m_indices;
};

// Memory-only tables by name, compared without regard to case.
class TzrMemoryTables {
 public:
  struct Less {
    bool operator()(const std::string& a, const std::string& b) const;
  };
  std::map<std::string, std::unique_ptr<TzrServerTable>, Less> tables;
};

// The table-file operations of one folder. temporary: the calling
// database's "<name>" tables; memory: the in-memory folder's tables (null
// for a disk folder).
class TzrFolderTables {
 public:
  // open: the folder's disk tables held open for cursors (none: not kept).
  TzrFolderTables(TzrBaseTransactionMgr& mgr, std::string folderPath, TzrMemoryTables* memory,
                  TzrMemoryTables& temporary, TzrMemoryTables* open = nullptr)
      : m_mgr(mgr),
        m_path(std::move(folderPath)),
        m_memory(memory),
        m_temporary(temporary),
        m_open(open) {}

  TzrStatus Build(const std::string& name, const TzrDataDictionary& definition, bool overwrite);
  TzrStatus Delete(const std::string& name);
  TzrStatus Empty(const std::string& name);
  TzrStatus Rename(const std::string& oldName, const std::string& newName);
  TzrStatus Exists(const std::string& name, bool& exists);
  // refusal (when given) receives the failure of a table file that exists
  // but does not open (as TzrServerFolder::OpenTable's).
  TzrStatus ReadDictionary(const std::string& name, TzrDataDictionary& definition,
                           TzrStatus* refusal = nullptr);
  // Disk or in-memory folder tables (not temporary ones), names without ".zr1".
  TzrStatus List(std::vector<std::string>& names);
  // base when no table of that name exists, else base followed by 1, 2, ...
  TzrStatus UniqueName(const std::string& base, std::string& name);
  // Removes the files of builds that never finished ("<table>.zr1.<pid>.<n>
  // .building", left by a process killed while it built a table). Only for
  // a folder opened for writing, which no other engine then builds in.
  static void RemoveUnfinishedBuilds(const std::string& folderPath);

 private:
  // Where name lives: a memory store and its key, or a disk file.
  struct Place {
    TzrMemoryTables* store = nullptr;
    std::string key;   // the name without ".zr1"
    std::string path;  // disk file (store == null)
    bool exists = false;
  };
  TzrStatus Locate(const std::string& name, Place& place);
  TzrStatus BuildOnDisk(const Place& place, const TzrDataDictionary& definition);
  // Before a disk table's file is opened for work, replaced, deleted or
  // renamed: the object kept open for cursors is closed; 10031 while a
  // cursor uses it.
  TzrStatus LetGo(const Place& place);

  TzrBaseTransactionMgr& m_mgr;
  const std::string m_path;
  TzrMemoryTables* const m_memory;
  TzrMemoryTables& m_temporary;
  TzrMemoryTables* const m_open;
};
