// zrsrServerEngine: the in-process database engine, its sessions, the
// folders (one per open database directory, shared by every database on it)
// and the server database.
//
//   TzrServerEngine ──owns──> sessions (TzrServerSession) ──own──> databases
//         │                                                   (TzrServerDatabase)
//         └──owns──> folders (TzrServerFolder), by canonical path ───┘ attached
//
// Engine states: Inactive (settings may change) -> Stopped (buffer manager
// made, sized from MaxRAM / TempStoreSize) -> Started (sessions may open).
// Deactivation frees every session (and so every database), then every
// folder, then the buffer manager.
//
// Folders: a path that is empty or begins with "#" is an in-memory folder
// (no files); any other path is made canonical, so two spellings of one
// directory share one folder. The first database attached to a writable
// disk folder replays the folder's journals left by a crash. A disk folder
// this process cannot write (no file can be made in it, or its counter file
// cannot be written) opens read-only and goes with its last database
// (TzrServerFolder::IsUnwritable); so does a table whose file it cannot
// write, with its last cursor.
//
// Tables: the database's table-file slots (build, rename, delete, empty,
// exists, definition, list) work through the folder's TzrFolderTables; a
// folder serialises them with its table lock. A table with cursors on it
// cannot be built over, emptied, deleted or renamed (10031). Cursors
// (zrsrServerCursor) share one open table object per table: "<name>" tables
// live in their database, the tables of a "#" folder in the folder's memory,
// and a disk table is opened on its first cursor and stays open (until
// CloseInactiveTables, or its last cursor with seoCloseInactiveTables or
// when it opened read-only in a writable folder).
// Pack, restructure and index rebuild answer 12289.
//
// Thread safety: the engine's folder lock serialises folder lookup, creation,
// freeing and database opening; a folder's database lock guards its database
// list. Session slots take no session lock; database slots hold it.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zrllBufferManager.h"
#include "zrsdServerEngine.h"
#include "zrsrAliasHandler.h"
#include "zrsrEngineSettings.h"
#include "zrsrServerTable.h"
#include "zrsrTransactionLinks.h"
#include "zrsrTransactionMgr.h"

ZR_DECLARE_EXCEPTION(EzrServerEngineException, EzrServerException);

class TzrServerFolder;
class TzrServerDatabase;
class TzrServerCursor;

// The statement base the SQL engine derives its statements from.
class TzrServerStatement : public TzrAbstractStatement {
 protected:
  TzrServerStatement(TzrServerDatabase& database, uint32_t timeout);
};

// The SQL engine component: makes statements for server databases.
class TzrBaseSqlEngine : public TzrStateComponent {
 public:
  // On success statement is a new statement of database (owned by it).
  virtual int32_t CreateStatement(TzrServerDatabase& database, TzrAbstractStatement*& statement,
                                  uint32_t timeout) = 0;
};

// Decides whether a user may log in (engines with seoIsSecure).
class TzrSessionAuthenticator {
 public:
  virtual ~TzrSessionAuthenticator() = default;
  virtual bool Authenticate(const std::string& userName, const std::string& password) = 0;
  // Why the last Authenticate of the calling thread said no, for the
  // server's log only (the client is told no more than the refusal):
  // empty when it does not say. Never the password.
  virtual std::string LastRefusal() const { return std::string(); }
};

// Where a table file that exists but does not open for a cursor is told
// as it happens (the server's log): the database (its alias, else its
// folder), the table and the engine's text, which names the file and why
// (for a file cut short, its size and the size its header gives). So is a
// database refused for its folder (10018: missing, not a folder, not
// reached; 10261: open for writing in another program), and a change
// refused because this process cannot write the database's folder or a
// table's file (10501, 10763), each with what stands in the way and what
// the administrator does (zrsrFolderAccess.h). At most once a minute for
// each table, or each kind of refusal, of a database, so that clients
// refused again and again do not flood it. Null (the default) tells
// nobody.
using TzrTableRefusalLog = void (*)(const std::string& text);
void zrSetTableRefusalLog(TzrTableRefusalLog log);

class TzrServerEngine final : public TzrBaseServerEngine {
 public:
  TzrServerEngine();
  ~TzrServerEngine() override;

  const char* ClassName() const override { return "TzrServerEngine"; }
  [[noreturn]] void RaiseEngineException(int32_t code) const override {
    throw EzrServerEngineException(code);
  }
  int32_t SessionOpenEx(TzrAbstractSession*& session, const std::string& userName,
                        const std::string& password, uint32_t timeout,
                        int32_t clientVersion) override;

  // Settings: changing one requires the engine to be inactive (an unchanged
  // value is always accepted).
  const TzrServerEngineSettings& Settings() const { return m_settings; }
  void SetMaxRAM(int32_t mb);
  void SetTempStorePath(const std::string& path);
  void SetTempStoreSize(int32_t mb);
  void SetServerName(const std::string& name);
  void SetOptions(TzrServerEngineOptions options);
  void WriteSettings(TzrFilerWriter& writer) const;
  TzrStatus ReadSettings(TzrFilerReader& reader);  // requires inactive
  // Renames the alias handler to "<name>_AliasHandler" as well.
  void SetEngineName(const std::string& name);

  TzrBaseAliasHandler* AliasHandler() const { return m_aliasHandler.get(); }
  // Not owned; none = statements are not available (12289).
  TzrBaseSqlEngine* SqlEngine() const { return m_sqlEngine; }
  void SetSqlEngine(TzrBaseSqlEngine* sqlEngine);
  // Not owned; none = every open of an engine with seoIsSecure fails.
  void SetAuthenticator(TzrSessionAuthenticator* authenticator) { m_authenticator = authenticator; }

  void GetStatisticNames(std::vector<std::string>& names) const override;
  void GetStatisticValues(std::vector<std::string>& values) const override;

  TzrBufferManager* BufferManager() const { return m_bufferManager.get(); }
  int32_t FolderCount() const { return m_liveFolders.load(); }
  int64_t CacheSizeMB() const { return m_cacheMB; }

  // Session and database work (callers: the session and database slots).
  // OpenDatabase: 10261 (nothing read or changed in the folder, nothing
  // kept) when an engine of another process, or another engine of this
  // one, has the folder open for writing (TzrServerFolder::IsHeldElsewhere).
  int32_t OpenDatabase(TzrAbstractSession& session, TzrAbstractDatabase*& database,
                       const std::string& kind, const std::string& aliasOrPath, int32_t openMode,
                       int32_t shareMode, uint32_t timeout);
  int32_t CloseInactiveFoldersInternal();
  int32_t CloseInactiveTablesInternal();
  // A database left its folder (with seoCloseInactiveFolders, or when the
  // folder is let go, the folder may go).
  void DatabaseDetached(TzrServerFolder& folder);
  // After the aliases changed while the engine runs: every disk folder open
  // now that none of `served` (the folders the aliases name, as given)
  // names is let go: freed now when no database has it open, else as its
  // last database closes (those databases go on with it meanwhile); a
  // folder named again is kept again. Answers each folder let go that
  // databases still hold, with how many hold it.
  std::vector<std::pair<std::string, int>> LetGoOfFoldersBesides(const std::vector<std::string>& served);
  // Whether this engine has the disk folder `path` open (as given; compared
  // as its canonical path), for any database.
  bool HoldsFolder(const std::string& path);

 protected:
  void Prepare() override;
  void Unprepare() override;

 private:
  void CheckInactiveFor(bool changed) const {
    if (changed) CheckInactive();
  }
  void FreeFolder(TzrServerFolder* folder);  // REQUIRES: m_folderLock

  TzrServerEngineSettings m_settings;
  std::unique_ptr<TzrSimpleAliasHandler> m_aliasHandler;
  TzrSessionAuthenticator* m_authenticator = nullptr;  // not owned
  TzrBaseSqlEngine* m_sqlEngine = nullptr;             // not owned
  std::unique_ptr<TzrBufferManager> m_bufferManager;   // exists while active
  int64_t m_cacheMB = 0;
  std::recursive_mutex m_folderLock;                        // guards m_folders
  std::vector<std::unique_ptr<TzrServerFolder>> m_folders;  // in creation order
  std::atomic<int32_t> m_liveFolders{0};
  std::atomic<int32_t> m_liveTables{0};
};

class TzrServerSession final : public TzrAbstractSession {
 public:
  TzrServerSession(TzrServerEngine& engine, const std::string& userName,
                   const std::string& password, uint32_t timeout, int32_t clientVersion);

  int32_t ClientVersion() const { return m_clientVersion; }
  bool IsLoggedIn() const { return m_loggedIn; }
  void MarkLoggedIn() { m_loggedIn = true; }

  int32_t AliasAdd(const std::string& alias, const std::string& path) override;
  int32_t AliasDelete(const std::string& alias) override;
  int32_t AliasModify(const std::string& alias, const std::string& newAlias,
                      const std::string& newPath) override;
  int32_t AliasGetList(std::vector<TzrAliasDescriptor>& list) override;
  int32_t AliasGetPath(const std::string& alias, std::string& path) override;
  int32_t CloseInactiveFolders() override;
  int32_t CloseInactiveTables() override;
  int32_t DatabaseOpen(TzrAbstractDatabase*& database, const std::string& aliasKind,
                       const std::string& aliasNameOrPath, int32_t openMode, int32_t shareMode,
                       uint32_t timeout) override;

 private:
  TzrServerEngine& Engine() const { return *static_cast<TzrServerEngine*>(GetServerEngine()); }
  // Runs an operation under the session's deadline, with its extender
  // notifications around it.
  template <class Work>
  int32_t Slot(TzrNotifyAction action, std::initializer_list<TzrNotifyArg> args, Work work);

  const int32_t m_clientVersion;
  bool m_loggedIn = false;
};

// One open database directory.
class TzrServerFolder {
 public:
  TzrServerFolder(TzrServerEngine& engine, std::string path, bool inMemory,
                  TzrServerEngineOptions options);
  ~TzrServerFolder();

  const std::string& Path() const { return m_path; }
  bool IsInMemory() const { return m_inMemory; }
  bool IsReadOnly() const { return m_readOnly; }
  // Read-only though nobody asked for it (seoReadOnly): this process cannot
  // write the folder (no file can be made in it) or its counter file. Such
  // a folder is freed once its last database closes, so that an open after
  // the folder was mended takes it writable.
  bool IsUnwritable() const { return m_unwritable; }
  // The folder was to be writable, but an engine of another process (or
  // another engine of this one) has it open for writing: it holds the
  // folder's counter file. Such a folder is never kept (see OpenDatabase).
  bool IsHeldElsewhere() const { return m_transactionMgr->Counter().HeldElsewhere(); }
  bool ForceFailSafe() const { return m_forceFailSafe; }
  TzrServerTransactionMgr& TransactionMgr() { return *m_transactionMgr; }

  // Opens a database on the folder (share-mode rules; 10253 on conflict).
  int32_t OpenDatabase(TzrServerSession& session, const std::string& aliasName, int32_t openMode,
                       int32_t shareMode, uint32_t timeout, bool skipShareCheck,
                       TzrServerDatabase*& database);
  void Detach(TzrServerDatabase& database);
  bool CanClose();
  int DatabaseCount();
  // Let go (TzrServerEngine::LetGoOfFoldersBesides): freed once no
  // database has it open. GUARDED_BY(the engine's folder lock).
  bool letGo = false;
  // Closes the open disk tables that no cursor and no transaction uses.
  int32_t CloseInactiveTables();
  std::unique_lock<std::recursive_mutex> LockTables() {
    return std::unique_lock<std::recursive_mutex>(m_tableLock);
  }
  // The open table object of name, opened now when it is a disk table that
  // is not open yet (10024 when it does not exist). refusal (when given)
  // receives the engine's failure of a table file that exists but does not
  // open (its text names the file and why: a damaged header, a file cut
  // short). REQUIRES: LockTables().
  int32_t OpenTable(TzrMemoryTables& temporary, const std::string& name, TzrServerTable*& table,
                    TzrStatus* refusal = nullptr);
  // Before a table-file change of name: the table's cursors are asked to let
  // go (their notify events); 10031 while cursors or transactions still use
  // it; an open disk table without them is closed. REQUIRES: LockTables().
  int32_t ReleaseForChange(TzrMemoryTables& temporary, const std::string& name);
  // A cursor left table: with seoCloseInactiveTables an unused disk table
  // closes.
  void TableUnused(TzrServerTable& table);
  // The open disk table of a link key, or none.
  TzrServerTable* FindOpenTable(const std::string& key);
  TzrServerTable* FindOpenTableLocked(const std::string& key);  // REQUIRES: LockTables()
  // The link lists of a stored table (key: its name without ".zr1"); they
  // live as long as the folder.
  TzrTableLinks& TableLinks(const std::string& key);
  // Runs work(tables) under the folder's table lock; temporary: the calling
  // database's "<name>" tables.
  template <class Work>
  TzrStatus WithTables(TzrMemoryTables& temporary, Work work) {
    std::lock_guard<std::recursive_mutex> guard(m_tableLock);
    TzrFolderTables tables(*m_transactionMgr, m_path, m_inMemory ? &m_memoryTables : nullptr,
                           temporary, &m_openTables);
    return work(tables);
  }

 private:
  // The store and key of an existing memory table, or of the open disk
  // tables. REQUIRES: m_tableLock.
  TzrMemoryTables* StoreOf(TzrMemoryTables& temporary, const std::string& name, std::string& key);
  bool IsUnused(TzrServerTable& table);
  TzrServerEngine& m_engine;
  const std::string m_path;
  const bool m_inMemory;
  bool m_readOnly;
  bool m_unwritable = false;  // see IsUnwritable
  bool m_journalRecovered = false;  // GUARDED_BY(m_databaseLock)
  const bool m_forceFailSafe;
  const bool m_closeInactiveTables;
  std::unique_ptr<TzrServerTransactionMgr> m_transactionMgr;
  std::mutex m_linksLock;
  std::map<std::string, std::unique_ptr<TzrTableLinks>, TzrMemoryTables::Less>
      m_tableLinks;  // GUARDED_BY(m_linksLock)
  std::recursive_mutex m_tableLock;  // re-entered when a cursor let go on request closes its table
  TzrMemoryTables m_memoryTables;  // in-memory folder; GUARDED_BY(m_tableLock)
  TzrMemoryTables m_openTables;    // open disk tables; GUARDED_BY(m_tableLock)
  std::mutex m_databaseLock;
  std::vector<TzrServerDatabase*> m_databases;  // oldest first; GUARDED_BY(m_databaseLock)
};

class TzrServerDatabase final : public TzrAbstractDatabase {
 public:
  TzrServerDatabase(TzrServerSession& session, std::string aliasName, TzrServerFolder& folder,
                    uint32_t timeout, int32_t openMode, int32_t shareMode);
  ~TzrServerDatabase() override;

  int32_t OpenMode() const { return m_openMode; }
  int32_t ShareMode() const { return m_shareMode; }
  const std::string& AliasName() const { return m_aliasName; }
  TzrServerFolder& Folder() const { return m_folder; }
  // The running transaction (none outside one); for work inside a level
  // this database started. GUARDED_BY(session lock).
  TzrBaseTransaction* CurrentTransaction() const { return m_transaction.get(); }
  // The "<name>" tables of this database. GUARDED_BY(session lock).
  TzrMemoryTables& TemporaryTables() { return m_temporaryTables; }

  // Internal entry points (the caller holds the session lock).
  int32_t TransactionStartInternal(bool failSafe, bool snapshot, bool forTemporaryTable);
  int32_t TransactionCommitInternal();
  int32_t TransactionRollbackInternal();
  // What a client is told of the last TransactionCommitInternal that
  // failed, beyond its code; empty when the code's own text says it all. An
  // outermost commit refused for want of room on the disk (9218) says that
  // the disk holding this database is full; one refused for another failed
  // write, sync or create of a file (9218) names it and the system's error.
  // GUARDED_BY(session lock).
  const std::string& CommitFailureText() const { return m_commitFailureText; }
  // What a client is told of the last CursorOpenInternal (or
  // TableGetDictionary) refused because the table's file exists but does
  // not open, beyond its code: the
  // engine's text, naming the file and why (a damaged header, a file
  // shorter than its header says, with both sizes); empty otherwise.
  // GUARDED_BY(session lock).
  const std::string& OpenFailureText() const { return m_openFailureText; }
  // The current transaction level takes part in a stored table, for
  // reading or writing, waiting for its turn within the time-out (10249).
  // A level covered by its own or an enclosing link joins nothing; a write
  // over an enclosing read converts that read (10255 when another
  // conversion is pending: the caller must roll back). Temporary tables
  // belong to their database alone and need no link.
  int32_t TableJoinInternal(const std::string& tableName, bool write);
  int32_t StatementAllocInternal(TzrAbstractStatement*& statement, uint32_t timeout);
  // Opens a cursor on a table (10024 missing, 10253 share conflict, 10763 a
  // read-write cursor on a read-only table); dictionary receives a copy of
  // the definition when given.
  int32_t CursorOpenInternal(TzrAbstractCursor*& cursor, const std::string& tableName,
                             int32_t openMode, int32_t shareMode, bool skipShareCheck,
                             uint32_t cursorTimeout, TzrDataDictionary* dictionary);
  // The transaction as the lock containers know it; none outside one.
  const TzrLockTransaction* LockTransaction() const {
    return m_transaction ? &m_lockTransaction : nullptr;
  }
  // The transaction became table's owner; released when its outermost level ends.
  void NoteTableOwned(TzrServerTable& table);
  // Prepare (stage 1), parameters (2), execute (3) inside one time-out
  // scope; stage 4 when all succeeded, else the stage that failed (0: no
  // statement). The statement is freed in every case; on failure so is the
  // cursor.
  int32_t ExecDirectInternal(uint32_t timeout, const std::string& query,
                             std::vector<uint8_t>& prepareMessages, const TzrSqlParamList* params,
                             std::vector<uint8_t>& paramMessages, TzrAbstractCursor*& cursor,
                             int32_t openMode, std::vector<uint8_t>& result, int32_t& stage);

  int32_t TransactionStart(bool failSafe, bool snapshot) override;
  int32_t TransactionStartWith(bool failSafe, bool snapshot,
                               std::span<TzrAbstractCursor* const> cursors) override;
  int32_t TransactionCommit() override;
  int32_t TransactionRollback() override;
  int32_t TransactionCorrupted() override;
  int32_t TransactionGetLevel(int32_t& level) override;
  // TableJoinInternal under the database's deadline and session lock (the
  // entry point the cursors use).
  int32_t TableJoin(const std::string& tableName, bool write);
  int32_t TableBuild(bool overwrite, const std::string& tableName,
                     const TzrDataDictionary& dictionary) override;
  int32_t TablePack(const std::string& tableName, TzrAbstractTaskInfo*& task) override;
  int32_t IndexRebuild(const std::string& tableName, const std::string& indexName,
                       int32_t indexNumber, TzrAbstractTaskInfo*& task) override;
  int32_t TableRestructure(const std::string& tableName, const TzrDataDictionary& newDictionary,
                           const TzrStringList& fieldMap, TzrAbstractTaskInfo*& task) override;
  int32_t TableAddIndex(const std::string& tableName, const TzrIndexDescriptor& index) override;
  int32_t TableDropIndex(const std::string& tableName, const std::string& indexName,
                         int32_t indexNumber) override;
  int32_t TableRename(const std::string& oldName, const std::string& newName) override;
  int32_t TableRecover(const std::string& tableName) override;
  int32_t TableDelete(const std::string& tableName) override;
  int32_t TableEmpty(const std::string& tableName) override;
  int32_t TableExists(const std::string& tableName, bool& exists) override;
  int32_t TableGetDictionary(const std::string& tableName, TzrDataDictionary& dictionary) override;
  int32_t TableList(TzrStringList& names) override;
  int32_t TableGetAutoInc(const std::string& tableName, int32_t& value) override;
  int32_t CursorOpen(TzrAbstractCursor*& cursor, const std::string& tableName, int32_t openMode,
                     int32_t shareMode, uint32_t timeout, TzrDataDictionary* dictionary) override;
  int32_t StatementAlloc(TzrAbstractStatement*& statement, uint32_t timeout) override;
  int32_t ExecDirect(uint32_t timeout, const std::string& query,
                     std::vector<uint8_t>& prepareMessages, const TzrSqlParamList* params,
                     std::vector<uint8_t>& paramMessages, TzrAbstractCursor*& cursor,
                     int32_t openMode, std::vector<uint8_t>& result, int32_t& stage) override;
  int32_t GetFreeSpace(int64_t& kilobytes) override;
  int32_t GetPath(std::string& path) override;

 private:
  friend class TzrServerCursor;
  // Deadline, session lock, exception conversion.
  template <class Work>
  int32_t Slot(Work work);
  void EndTransaction();
  // Before a transaction starts: every cursor of this database holding rows
  // stores them (TzrServerCursor::HoldRows).
  int32_t StoreHeldRows();
  // The end of the outermost level: owned tables let go.
  void ReleaseOwnedTables();
  // After a rollback the BLOB engines of this database's tables drop what
  // they cached of the undone blocks.
  void ForgetBlobCaches();
  // Commit of the outermost level: the linked tables' commit locks and
  // read portals taken in table-name order around the block commit.
  TzrStatus CommitOutermost(TzrFlushList& flushList);
  // Link bookkeeping of the levels (see the diagram in the source).
  void CommitLevelLinks(size_t level);
  void ReleaseLevelLinks(size_t level);
  void ReleaseAllLinks();
  // How the log names this database: its alias, else its folder.
  const std::string& Label() const { return m_aliasName.empty() ? m_folder.Path() : m_aliasName; }
  // A table-file operation: 10501 for a change of a stored table of a
  // read-only database.
  template <class Work>
  int32_t TableSlot(const std::string& name, bool changes, Work work);

  const std::string m_aliasName;
  TzrServerFolder& m_folder;
  const int32_t m_openMode;
  const int32_t m_shareMode;
  std::unique_ptr<TzrBaseTransaction> m_transaction;  // none = no transaction
  std::string m_commitFailureText;                    // see CommitFailureText
  std::string m_openFailureText;                      // see OpenFailureText
  // This database's cursors holding their rows in memory (TzrServerCursor::HoldRows).
  std::atomic<int32_t> m_heldRowCursors{0};
  TzrMemoryTables m_temporaryTables;                  // "<name>" tables; GUARDED_BY(session lock)
  struct HeldLink {
    std::string table;  // key of the folder's link lists
    TzrTableLinks* links;
    std::unique_ptr<TzrTableLink> link;
  };
  std::vector<std::vector<HeldLink>> m_levelLinks;  // per level; GUARDED_BY(session lock)
  // Counts every release or move of held links (a level committed or rolled
  // back, the transaction ended): a link a cursor saw granted at a level and
  // count is still held. GUARDED_BY(session lock)
  uint64_t m_linkEpoch = 0;
  struct LockTransactionView final : TzrLockTransaction {
    const TzrServerDatabase* database;
    bool IsCurrentLevelFailed() const override;
  } m_lockTransaction;
  std::vector<TzrServerTable*> m_ownedTables;  // GUARDED_BY(session lock)
};
