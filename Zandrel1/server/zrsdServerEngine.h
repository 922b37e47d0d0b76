// zrsdServerEngine: the contract between a database engine and everything
// above it.
//
// An engine component opens sessions; below a session hangs a tree of server
// objects. The in-process engine and the remote engine both implement this
// contract; the client components, the backup controller and the SQL engine
// call it.
//
//   engine ──owns──> sessions ──owns──> tasks, databases ──owns──> statements, cursors
//
// Ownership rules:
//   - Every list is doubly linked; a new object goes to the head of its
//     parent's list, under the parent's list lock.
//   - A parent frees its children one at a time through FreeServerObject
//     (session: tasks first, then databases; database: statements first,
//     then cursors); each child unlinks itself. The list lock is not held
//     while a child is destroyed. The engine frees every session when it is
//     deactivated.
//   - Objects are created through zrCreateServerObject (it runs the
//     after-construction step) and freed only through FreeServerObject (or a
//     TzrServerObjectPtr, which calls it).
//   - The engine's four live counters (sessions, databases, cursors,
//     statements) rise when an object of the kind has been constructed and
//     fall when its destruction begins.
//
// Results: every operation answers a result code (0 = success, else an
// engine error code) and lets no exception out: an implementation wraps its
// body in zrGuarded, which turns any exception into the object's
// ConvertException of it. Database, cursor and statement operations run
// holding the session lock (TzrSimpleLock): one thread at a time per session,
// a second thread gets 8455 at once.
//
// Extenders: an extender attached to a server object is told about every
// operation on it and may veto it (Notify; the actions are TzrNotifyAction).
// Before-notifications run after the operation's own argument checks and
// before any change; a non-zero result vetoes the operation, which answers
// that code. After-notifications run only on success and their result is
// ignored, except for modify and delete, whose result becomes the
// operation's (and marks the caller's transaction failed). Reads notify only
// after. With no extenders every notification answers 0 at once.
//
// Slot order: the order of the virtual operations of each class below is the
// interface; add new ones only at the end of a class.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zrsdDataDictionary.h"
#include "zrsdErrors.h"
#include "zrsdStateComponent.h"

class TzrBaseServerEngine;
class TzrAbstractSession;
class TzrAbstractDatabase;
class TzrAbstractCursor;
class TzrAbstractStatement;
class TzrAbstractTaskInfo;
class TzrBaseFilterEngine;
struct TzrTaskStatus;  // the 26-byte status record of a background task

// --- Time-out hooks -----------------------------------------------------------
// Set by the time-out module while it is initialised; the defaults do nothing
// and give no abort flag.
struct TzrTimeoutHooks {
  void (*enterScope)() = nullptr;
  void (*leaveScope)() = nullptr;
  std::atomic<uint8_t>* (*abortFlagAddress)() = nullptr;
};
void zrSetTimeoutHooks(const TzrTimeoutHooks& hooks);
TzrTimeoutHooks zrGetTimeoutHooks();

// --- The session lock -----------------------------------------------------------
// Admits one owner thread, re-entrantly; another thread is refused at once
// with 8455 (no waiting).
//
//      free ──Acquire()──> held(1) ──Acquire()──> held(n+1)
//        ^                  │  ^                    │
//        └────Release()─────┘  └─────Release()──────┘
//   Acquire from another thread while held: 8455. Release from a thread that
//   does not own it: 8455.
//
// On the first take the lock writes its abort byte (always 0) into the
// thread's abort flag, so a thread starts every session call un-aborted.
//
// Thread safety: any thread may call; the owner id is atomic, the nesting
// count is touched only by the owner.
class TzrSimpleLock {
 public:
  TzrSimpleLock() = default;
  ~TzrSimpleLock();  // must be free (assertion)
  TzrSimpleLock(const TzrSimpleLock&) = delete;
  TzrSimpleLock& operator=(const TzrSimpleLock&) = delete;

  void Acquire();  // EzrBaseException 8455 when another thread owns it
  void Release();  // EzrBaseException 8455 when the caller does not own it
  bool IsFree() const { return m_owner.load(std::memory_order_acquire) == 0; }

 private:
  void Spin();
  void Unspin();

  std::atomic<uint64_t> m_owner{0};                  // thread token of the owner; 0 = free
  int32_t m_nesting = 0;                             // takes by the owner
  std::atomic<uint32_t> m_spin{0};                   // 1 while the abort-flag link changes
  std::atomic<uint8_t>* m_ownerAbortFlag = nullptr;  // owner thread's flag; none
  uint8_t m_abortByte = 0;  // written into the owner's abort flag on the first take
};

class TzrSimpleLockGuard {
 public:
  explicit TzrSimpleLockGuard(TzrSimpleLock& lock) : m_lock(lock) { m_lock.Acquire(); }
  ~TzrSimpleLockGuard() noexcept(false) { m_lock.Release(); }
  TzrSimpleLockGuard(const TzrSimpleLockGuard&) = delete;
  TzrSimpleLockGuard& operator=(const TzrSimpleLockGuard&) = delete;

 private:
  TzrSimpleLock& m_lock;
};

// --- Value domains ------------------------------------------------------------

inline constexpr int32_t kzrOpenReadOnly = 0;
inline constexpr int32_t kzrOpenReadWrite = 2;  // 1 is taken as 2
inline constexpr int32_t kzrShareExclusive = 0;
inline constexpr int32_t kzrShareShared = 1;
inline constexpr int32_t kzrShareThird = 2;

enum TzrTableLockType : int32_t { zrtlRead = 1, zrtlWrite = 2 };

enum TzrKeySearchAction : uint8_t {
  zrksFirstEqual = 0,
  zrksFirstAtOrAbove = 1,
  zrksFirstAbove = 2,
  zrksLastEqual = 3,
  zrksLastAtOrBelow = 4,
  zrksLastBelow = 5,
};

enum TzrBlobCopyMode : int32_t { zrbcEmpty = 0, zrbcCopy = 1, zrbcLink = 2 };

// Set of record batch options.
using TzrRecordGetBatchExOptions = uint8_t;
inline constexpr TzrRecordGetBatchExOptions gboBlobs = 1u << 0;
inline constexpr TzrRecordGetBatchExOptions gboBookmarks = 1u << 1;

// A filter of a cursor, as handed out by its filter operations; none = all.
using TzrFilterHandle = const void*;
using TzrCursorFilterCallback = bool (*)(intptr_t userData, const void* record);

using TzrStringList = std::vector<std::string>;

struct TzrAliasDescriptor {
  std::string name;
  std::string path;
};

// One parameter of an SQL statement: the value in the engine's record form
// of its field type.
struct TzrSqlParamDesc {
  std::string Name;
  TzrFieldType DataType{};
  std::vector<uint8_t> Data;
};
using TzrSqlParamList = std::vector<TzrSqlParamDesc>;

// --- Extenders ----------------------------------------------------------------

enum TzrNotifyAction : int32_t {
  zrnaConstructed = 0,
  zrnaDestroying = 1,
  zrnaAliasAdd = 2,
  zrnaAliasDelete = 3,
  zrnaAliasModify = 4,
  zrnaAliasGetList = 5,
  zrnaAliasGetPath = 6,
  zrnaCloseInactiveFolders = 7,
  zrnaCloseInactiveTables = 8,
  zrnaTransactionStart = 9,
  zrnaTransactionCommit = 10,
  zrnaTransactionRollback = 11,
  zrnaTableBuild = 12,
  zrnaTablePack = 13,
  zrnaIndexRebuild = 14,
  zrnaTableRestructure = 15,
  zrnaTableAddIndex = 16,
  zrnaTableDropIndex = 17,
  zrnaTableRename = 18,
  zrnaTableRecover = 19,
  zrnaTableDelete = 20,
  zrnaTableEmpty = 21,
  zrnaTableExists = 22,
  zrnaTableGetDictionary = 23,
  zrnaTableList = 24,
  zrnaRecordRead = 25,
  zrnaRecordInsert = 26,
  zrnaRecordModify = 27,
  zrnaRecordDelete = 28,
};

// An object argument of a notification (a dictionary, a list, a transaction).
struct TzrNotifyObject {
  const void* object;
};
// Text, boolean, integer, object or pointer (a place for a result, a record).
using TzrNotifyArg = std::variant<std::string_view, bool, int64_t, TzrNotifyObject, void*>;

class TzrExtendableServerObject;

class TzrServerObjectExtender {
 public:
  virtual ~TzrServerObjectExtender() = default;
  // 0 lets the operation go on; any other code vetoes it (before) or, for
  // modify and delete, becomes its result (after).
  virtual int32_t Notify(TzrNotifyAction action, bool before,
                         std::span<const TzrNotifyArg> args) = 0;
};

// A component of the engine that attaches extenders to server objects while
// it is started.
class TzrEngineExtenderComponent : public TzrStateComponent {
 public:
  // none = nothing to attach to this object.
  virtual std::unique_ptr<TzrServerObjectExtender> CreateExtender(
      TzrExtendableServerObject& object) = 0;
};

// --- Server objects ---------------------------------------------------------------

enum class TzrServerObjectKind { Session, Database, Cursor, Statement, Task };

// Intrusive doubly linked list of children, newest first, with its lock (the
// lock is re-entrant: a parent holds it while freeing children that take it
// again to unlink themselves).
template <class T>
struct TzrServerObjectList {
  std::recursive_mutex lock;
  T* head = nullptr;
  T* tail = nullptr;
};

// An object's place in its parent's list; changed only under that list's lock.
template <class T>
struct TzrListLinks {
  T* prev = nullptr;
  T* next = nullptr;
};

// Links object in at the head (under the list lock).
template <class T>
void zrListLinkHead(TzrServerObjectList<T>& list, T* object) {
  std::lock_guard<std::recursive_mutex> guard(list.lock);
  object->links.prev = nullptr;
  object->links.next = list.head;
  if (list.head) list.head->links.prev = object;
  list.head = object;
  if (!list.tail) list.tail = object;
}

// Unlinks object (under the list lock); an object not in the list is left.
template <class T>
void zrListUnlink(TzrServerObjectList<T>& list, T* object) {
  std::lock_guard<std::recursive_mutex> guard(list.lock);
  if (object->links.prev)
    object->links.prev->links.next = object->links.next;
  else if (list.head == object)
    list.head = object->links.next;
  else
    return;
  if (object->links.next)
    object->links.next->links.prev = object->links.prev;
  else
    list.tail = object->links.prev;
  object->links.prev = object->links.next = nullptr;
}

class TzrAbstractServerObject {
 public:
  TzrAbstractServerObject(const TzrAbstractServerObject&) = delete;
  TzrAbstractServerObject& operator=(const TzrAbstractServerObject&) = delete;

  virtual TzrBaseServerEngine* GetServerEngine() const = 0;
  // The code of a caught exception (the engine's conversion).
  virtual int32_t ConvertException(std::exception_ptr e) const;

  virtual TzrServerObjectKind Kind() const = 0;
  bool IsDestroying() const { return m_destroying; }

 protected:
  TzrAbstractServerObject() = default;
  virtual ~TzrAbstractServerObject() = default;

  // After the constructor: attaches extenders, tells them (action 0; a veto
  // raises the engine's exception with that code) and counts the object.
  virtual void AfterConstruction();
  // Before the destructor: uncounts the object, tells the extenders (action
  // 1) and sets the destroying flag.
  virtual void BeforeDestruction();

 private:
  friend void FreeServerObject(TzrAbstractServerObject* object);
  template <class T, class... Args>
  friend T* zrCreateServerObject(Args&&... args);

  bool m_destroying = false;  // set when destruction begins
  bool m_counted = false;     // the engine's live counter includes this object
};

// Frees the object unless it is none or already being destroyed.
void FreeServerObject(TzrAbstractServerObject* object);

struct TzrServerObjectDeleter {
  void operator()(TzrAbstractServerObject* object) const { FreeServerObject(object); }
};
template <class T>
using TzrServerObjectPtr = std::unique_ptr<T, TzrServerObjectDeleter>;

// Constructs a server object and runs its after-construction step; when that
// fails (an extender vetoes) the object is freed again and the exception
// goes on. The result is owned by its parent.
template <class T, class... Args>
T* zrCreateServerObject(Args&&... args) {
  T* object = new T(std::forward<Args>(args)...);
  try {
    static_cast<TzrAbstractServerObject*>(object)->AfterConstruction();  // virtual
  } catch (...) {
    FreeServerObject(object);
    throw;
  }
  return object;
}

class TzrExtendableServerObject : public TzrAbstractServerObject {
 public:
  // Tells every extender in turn; stops at the first non-zero result and
  // answers it (an extender's exception counts as its conversion).
  // Inline: most objects have nobody to tell (every record read of a plain
  // cursor notifies).
  int32_t Notify(TzrNotifyAction action, bool before, std::initializer_list<TzrNotifyArg> args = {}) {
    if (m_extenderCount.load(std::memory_order_acquire) == 0) return 0;
    return NotifyExtenders(action, before, args);
  }
  // For a test or a component: attaches one more extender.
  void AttachExtender(std::unique_ptr<TzrServerObjectExtender> extender);
  // Whether any extender is attached (notifications then do nothing).
  bool HasExtenders() const { return m_extenderCount.load(std::memory_order_acquire) != 0; }

 protected:
  TzrExtendableServerObject() = default;
  ~TzrExtendableServerObject() override;
  void AfterConstruction() override;
  void BeforeDestruction() override;

 private:
  int32_t NotifyExtenders(TzrNotifyAction action, bool before, std::initializer_list<TzrNotifyArg> args);

  std::recursive_mutex m_extenderLock;  // held for a whole notification
  std::vector<std::unique_ptr<TzrServerObjectExtender>> m_extenders;  // in order
  // m_extenders.size(), written under m_extenderLock: lets a notification
  // with nobody to tell (every record read of a plain cursor) skip the lock.
  std::atomic<size_t> m_extenderCount{0};
};

class TzrAbstractTimeoutObject : public TzrExtendableServerObject {
 public:
  uint32_t Timeout() const { return m_timeout.load(std::memory_order_relaxed); }
  // Slot: stores the time-out in ms (0 = no deadline).
  virtual void SetTimeout(uint32_t ms) { m_timeout.store(ms, std::memory_order_relaxed); }

 protected:
  explicit TzrAbstractTimeoutObject(uint32_t timeout) : m_timeout(timeout) {}

 private:
  std::atomic<uint32_t> m_timeout;  // in ms; 0 = no deadline
};

class TzrAbstractSession : public TzrAbstractTimeoutObject {
 public:
  TzrBaseServerEngine* GetServerEngine() const override { return m_engine; }
  TzrListLinks<TzrAbstractSession> links;  // in the parent's list
  TzrServerObjectKind Kind() const final { return TzrServerObjectKind::Session; }
  TzrSimpleLock& SessionLock() const { return *m_sessionLock; }
  const std::string& UserName() const { return m_userName; }
  const std::string& Password() const { return m_password; }

  // Slots, in order.
  virtual int32_t AliasAdd(const std::string& alias, const std::string& path) = 0;
  virtual int32_t AliasDelete(const std::string& alias) = 0;
  virtual int32_t AliasModify(const std::string& alias, const std::string& newAlias,
                              const std::string& newPath) = 0;
  virtual int32_t AliasGetList(std::vector<TzrAliasDescriptor>& list) = 0;
  virtual int32_t AliasGetPath(const std::string& alias, std::string& path) = 0;
  virtual int32_t CloseInactiveFolders() = 0;
  virtual int32_t CloseInactiveTables() = 0;
  // aliasKind "Name" or "Path"; on failure database is none.
  virtual int32_t DatabaseOpen(TzrAbstractDatabase*& database, const std::string& aliasKind,
                               const std::string& aliasNameOrPath, int32_t openMode,
                               int32_t shareMode, uint32_t timeout) = 0;

  // Children (newest first); for the engine and tests.
  TzrAbstractDatabase* FirstDatabase() const { return m_databases.head; }
  TzrAbstractTaskInfo* FirstTask() const { return m_tasks.head; }

 protected:
  TzrAbstractSession(TzrBaseServerEngine& engine, std::string userName, std::string password,
                     uint32_t timeout);
  ~TzrAbstractSession() override;

 private:
  friend class TzrBaseServerEngine;
  friend class TzrAbstractDatabase;
  friend class TzrAbstractTaskInfo;

  std::unique_ptr<TzrSimpleLock> m_sessionLock;  // owned
  TzrBaseServerEngine* m_engine;                 // not owned
  TzrServerObjectList<TzrAbstractDatabase> m_databases;
  TzrServerObjectList<TzrAbstractTaskInfo> m_tasks;
  std::string m_userName;
  std::string m_password;
};

class TzrAbstractDatabase : public TzrAbstractTimeoutObject {
 public:
  TzrBaseServerEngine* GetServerEngine() const override;
  TzrListLinks<TzrAbstractDatabase> links;  // in the parent's list
  TzrServerObjectKind Kind() const final { return TzrServerObjectKind::Database; }
  TzrAbstractSession& Session() const { return *m_session; }
  TzrSimpleLock& SessionLock() const { return m_sessionLock; }

  // Slots, in order.
  virtual int32_t TransactionStart(bool failSafe, bool snapshot) = 0;
  virtual int32_t TransactionStartWith(bool failSafe, bool snapshot,
                                       std::span<TzrAbstractCursor* const> cursors) = 0;
  virtual int32_t TransactionCommit() = 0;
  virtual int32_t TransactionRollback() = 0;
  virtual int32_t TransactionCorrupted() = 0;
  virtual int32_t TransactionGetLevel(int32_t& level) = 0;
  virtual int32_t TableBuild(bool overwrite, const std::string& tableName,
                             const TzrDataDictionary& dictionary) = 0;
  virtual int32_t TablePack(const std::string& tableName, TzrAbstractTaskInfo*& task) = 0;
  virtual int32_t IndexRebuild(const std::string& tableName, const std::string& indexName,
                               int32_t indexNumber, TzrAbstractTaskInfo*& task) = 0;
  virtual int32_t TableRestructure(const std::string& tableName,
                                   const TzrDataDictionary& newDictionary,
                                   const TzrStringList& fieldMap, TzrAbstractTaskInfo*& task) = 0;
  virtual int32_t TableAddIndex(const std::string& tableName, const TzrIndexDescriptor& index) = 0;
  virtual int32_t TableDropIndex(const std::string& tableName, const std::string& indexName,
                                 int32_t indexNumber) = 0;
  virtual int32_t TableRename(const std::string& oldName, const std::string& newName) = 0;
  virtual int32_t TableRecover(const std::string& tableName) = 0;
  virtual int32_t TableDelete(const std::string& tableName) = 0;
  virtual int32_t TableEmpty(const std::string& tableName) = 0;
  virtual int32_t TableExists(const std::string& tableName, bool& exists) = 0;
  virtual int32_t TableGetDictionary(const std::string& tableName,
                                     TzrDataDictionary& dictionary) = 0;
  virtual int32_t TableList(TzrStringList& names) = 0;
  virtual int32_t TableGetAutoInc(const std::string& tableName, int32_t& value) = 0;
  // dictionary: filled with the table's definition when given.
  virtual int32_t CursorOpen(TzrAbstractCursor*& cursor, const std::string& tableName,
                             int32_t openMode, int32_t shareMode, uint32_t timeout,
                             TzrDataDictionary* dictionary) = 0;
  virtual int32_t StatementAlloc(TzrAbstractStatement*& statement, uint32_t timeout) = 0;
  // stage: where it ended (1 prepare, 2 parameters, 3 execute, 4 done).
  virtual int32_t ExecDirect(uint32_t timeout, const std::string& query,
                             std::vector<uint8_t>& prepareMessages, const TzrSqlParamList* params,
                             std::vector<uint8_t>& paramMessages, TzrAbstractCursor*& cursor,
                             int32_t openMode, std::vector<uint8_t>& result, int32_t& stage) = 0;
  virtual int32_t GetFreeSpace(int64_t& kilobytes) = 0;
  virtual int32_t GetPath(std::string& path) = 0;

  TzrAbstractCursor* FirstCursor() const { return m_cursors.head; }
  std::recursive_mutex& CursorListLock() { return m_cursors.lock; }
  TzrAbstractStatement* FirstStatement() const { return m_statements.head; }

 protected:
  TzrAbstractDatabase(TzrAbstractSession& session, uint32_t timeout);
  ~TzrAbstractDatabase() override;
  // Frees the statements, then the cursors (the destructor does it too; a
  // derived database calls it first when it must outlive its children).
  void FreeChildObjects();

 private:
  friend class TzrAbstractSession;
  friend class TzrAbstractCursor;
  friend class TzrAbstractStatement;

  TzrSimpleLock& m_sessionLock;  // the session's
  TzrAbstractSession* m_session;
  TzrServerObjectList<TzrAbstractCursor> m_cursors;
  TzrServerObjectList<TzrAbstractStatement> m_statements;
};

class TzrAbstractCursor : public TzrAbstractTimeoutObject {
 public:
  TzrBaseServerEngine* GetServerEngine() const override;
  TzrListLinks<TzrAbstractCursor> links;  // in the parent's list
  TzrServerObjectKind Kind() const final { return TzrServerObjectKind::Cursor; }
  TzrAbstractDatabase& Database() const { return *m_database; }
  TzrSimpleLock& SessionLock() const { return m_sessionLock; }

  // Slots, in order.
  virtual const TzrDataDictionary* GetDictionary() = 0;
  // The base cannot: raises 12289.
  virtual void ExcludeFromTransaction();
  virtual int32_t SetToBegin() = 0;
  virtual int32_t SetToCursor(TzrAbstractCursor* other) = 0;
  virtual int32_t SetToEnd() = 0;
  virtual int32_t SetToFilterMatch(TzrFilterHandle filter) = 0;
  virtual int32_t GetBookmark(void* bookmark, int32_t size) = 0;
  virtual int32_t CompareBookmarks(const void* bookmark1, const void* bookmark2, int32_t size,
                                   int32_t& result) = 0;
  virtual int32_t SetToBookmark(const void* bookmark, int32_t size) = 0;
  virtual int32_t RecordGet(uint8_t lock, void* buffer) = 0;
  virtual int32_t RecordGetNext(uint8_t lock, void* buffer) = 0;
  virtual int32_t RecordGetPrior(uint8_t lock, void* buffer) = 0;
  virtual int32_t RecordInsert(uint8_t lock, const void* buffer) = 0;
  virtual int32_t RecordModify(const void* buffer, bool releaseLock) = 0;
  virtual int32_t RecordDelete(void* buffer) = 0;
  virtual int32_t RecordIsLocked(uint8_t lockType, int32_t& state) = 0;
  virtual int32_t RecordRelLock(bool all) = 0;
  virtual int32_t AutoIncGet(int32_t& value) = 0;
  virtual int32_t AutoIncSet(int32_t value) = 0;
  virtual int32_t FilterAddSimpleExpression(const void* expression, TzrFilterHandle& handle) = 0;
  virtual int32_t FilterAddCallback(intptr_t userData, TzrCursorFilterCallback callback,
                                    TzrFilterHandle& handle) = 0;
  virtual int32_t FilterAdd(std::unique_ptr<TzrBaseFilterEngine> filter,
                            TzrFilterHandle& handle) = 0;
  virtual int32_t FilterSetTimeout(uint32_t ms) = 0;
  virtual int32_t FilterActivate(TzrFilterHandle handle) = 0;
  virtual int32_t FilterDeactivate(TzrFilterHandle handle) = 0;
  virtual int32_t FilterRemove(TzrFilterHandle handle) = 0;
  // indexName empty: by number.
  virtual int32_t SwitchToIndex(const std::string* indexName, int32_t indexNumber,
                                bool keepPosition) = 0;
  virtual int32_t GetIndexID(int32_t& indexNumber) = 0;
  virtual int32_t SetToKey(TzrKeySearchAction action, int32_t fieldCount, int32_t partialLength,
                           const void* key) = 0;
  virtual int32_t RecordGetForKey(int32_t fieldCount, int32_t partialLength, const void* key,
                                  void* buffer, bool forward, bool firstCall) = 0;
  virtual int32_t RangeReset() = 0;
  virtual int32_t RangeSet(int32_t lowFieldCount, int32_t lowPartialLength, const void* lowKey,
                           bool lowInclusive, int32_t highFieldCount, int32_t highPartialLength,
                           const void* highKey, bool highInclusive) = 0;
  virtual int32_t CompareKeys(int32_t fieldCount, int32_t partialLength, const void* key1,
                              const void* key2, int32_t& result) = 0;
  virtual int32_t RecordGetBatch(int32_t byteLimit, TzrRecordGetBatchExOptions options,
                                 std::vector<uint8_t>& stream, int32_t recordLimit) = 0;
  // Reads on as RecordGetNext(0, ...) does, at most recordLimit records,
  // handing each to `visit` with its bookmark, both valid during the call
  // only; stops early when `visit` answers false. 0, 8706 at the end, or the
  // error. `visit` must not call the cursor. A cursor that reads only into
  // buffers answers zrecCapabilityNotSupported before reading anything
  // (RecordGetBatch serves then).
  using TzrRecordVisit = std::function<bool(const uint8_t* record, std::span<const uint8_t> bookmark)>;
  virtual int32_t RecordVisitNext(int32_t recordLimit, const TzrRecordVisit& visit) {
    (void)recordLimit, (void)visit;
    return zrecCapabilityNotSupported;
  }
  virtual int32_t RecordInsertBatch(std::span<const uint8_t> stream) = 0;
  virtual int32_t CopyRecords(TzrAbstractCursor* target, TzrBlobCopyMode blobMode,
                              int32_t commitThreshold) = 0;
  virtual int32_t CopyRecordsEx(TzrAbstractCursor* target, TzrBlobCopyMode blobMode,
                                int32_t commitThreshold, bool checkRequired) = 0;
  virtual int32_t DeleteRecords() = 0;
  virtual int32_t BlobCreate(int64_t& blob) = 0;
  virtual int32_t BlobCreateFile(const std::string& fileName, int64_t& blob) = 0;
  virtual int32_t BlobDelete(int64_t blob) = 0;
  virtual int32_t BlobFree(int64_t blob) = 0;
  virtual int32_t BlobRead(int64_t blob, int64_t offset, int32_t length, void* buffer,
                           int32_t& bytesRead) = 0;
  virtual int32_t BlobWrite(int64_t blob, int64_t offset, int32_t length, const void* buffer) = 0;
  virtual int32_t BlobTruncate(int64_t blob, int64_t length) = 0;
  virtual int32_t BlobGetLength(int64_t blob, int64_t& length) = 0;
  virtual int32_t StreamGetList(TzrStringList& names) = 0;
  virtual int32_t StreamWrite(const std::string& name, std::span<const uint8_t> stream) = 0;
  virtual int32_t StreamRead(const std::string& name, std::vector<uint8_t>& stream) = 0;
  virtual int32_t StreamDelete(const std::string& name) = 0;
  virtual int32_t TableIsLocked(TzrTableLockType lockType, int32_t& state) = 0;
  virtual int32_t TableLockAcquire(TzrTableLockType lockType) = 0;
  virtual int32_t TableLockRelease(TzrTableLockType lockType, bool all) = 0;
  virtual int32_t CursorClone(int32_t openMode, TzrAbstractCursor*& cursor) = 0;
  virtual int32_t GetRecordCount(int64_t& count) = 0;
  virtual int32_t GetRecordCountAsync(TzrAbstractTaskInfo*& task) = 0;
  virtual int32_t GetRecordCountEx(int32_t mode, int64_t& count) = 0;
  virtual int32_t GetRecordCountAsyncEx(int32_t mode, TzrAbstractTaskInfo*& task) = 0;

 protected:
  TzrAbstractCursor(TzrAbstractDatabase& database, uint32_t timeout);
  ~TzrAbstractCursor() override;

 private:
  friend class TzrAbstractDatabase;

  TzrSimpleLock& m_sessionLock;  // the session's
  TzrAbstractDatabase* m_database;
};

class TzrAbstractStatement : public TzrAbstractTimeoutObject {
 public:
  TzrBaseServerEngine* GetServerEngine() const override;
  TzrListLinks<TzrAbstractStatement> links;  // in the parent's list
  TzrServerObjectKind Kind() const final { return TzrServerObjectKind::Statement; }
  TzrAbstractDatabase& Database() const { return *m_database; }
  TzrSimpleLock& SessionLock() const { return m_sessionLock; }

  // Slots, in order.
  virtual int32_t Prepare(const std::string& query, std::vector<uint8_t>& messages) = 0;
  virtual int32_t Execute(TzrAbstractCursor** cursor, int32_t openMode,
                          std::vector<uint8_t>& result) = 0;
  virtual int32_t SetParams(const TzrSqlParamList& params, std::vector<uint8_t>& messages) = 0;

 protected:
  TzrAbstractStatement(TzrAbstractDatabase& database, uint32_t timeout);
  ~TzrAbstractStatement() override;

 private:
  friend class TzrAbstractDatabase;

  TzrSimpleLock& m_sessionLock;  // the session's
  TzrAbstractDatabase* m_database;
};

// A background task; not extendable, no time-out of its own, not counted.
class TzrAbstractTaskInfo : public TzrAbstractServerObject {
 public:
  TzrBaseServerEngine* GetServerEngine() const override;
  TzrListLinks<TzrAbstractTaskInfo> links;  // in the parent's list
  TzrServerObjectKind Kind() const final { return TzrServerObjectKind::Task; }
  TzrAbstractSession& Session() const { return *m_session; }

  // Slots, in order.
  virtual int32_t GetStatus(bool& completed, TzrTaskStatus& status) = 0;
  virtual int32_t Cancel() = 0;

 protected:
  explicit TzrAbstractTaskInfo(TzrAbstractSession& session);
  ~TzrAbstractTaskInfo() override;

 private:
  friend class TzrAbstractSession;

  TzrAbstractSession* m_session;
};

// --- The engine ---------------------------------------------------------------

// Thread safety: sessions may be opened and freed from any thread (the
// session list has its own lock); counters are atomic; the extender-component
// list sits behind a shared/exclusive portal. State changes follow the
// component base (one thread).
class TzrBaseServerEngine : public TzrStateComponent {
 public:
  ~TzrBaseServerEngine() override;

  // Slots, in order.
  // Exception -> code: an engine exception its code (15520 when it carries
  // none), an operating-system failure (std::system_error) 11047, out of
  // memory 9473, anything else 15521. Writes "Exception Cvt: %s" to the event
  // log first.
  virtual int32_t ConvertException(std::exception_ptr e) const;
  // Raises the exception class of this engine with the code.
  [[noreturn]] virtual void RaiseEngineException(int32_t code) const = 0;
  // SessionOpenEx with the client version 10800.
  virtual int32_t SessionOpen(TzrAbstractSession*& session, const std::string& userName,
                              const std::string& password, uint32_t timeout);
  // On failure session is none.
  virtual int32_t SessionOpenEx(TzrAbstractSession*& session, const std::string& userName,
                                const std::string& password, uint32_t timeout,
                                int32_t clientVersion) = 0;

  // "Sessions", "Databases", "Cursors", "Statements" after the base's.
  void GetStatisticNames(std::vector<std::string>& names) const override;
  void GetStatisticValues(std::vector<std::string>& values) const override;

  // A linked component; an extender component also joins the extender list.
  void AddLinkedComponent(TzrStateComponent& component);
  void RemoveLinkedComponent(TzrStateComponent& component);
  // Asks every started extender component to attach an extender to object.
  void AttachExtenders(TzrExtendableServerObject& object);

  int32_t LiveCount(TzrServerObjectKind kind) const;
  void CountObject(TzrServerObjectKind kind, int delta);

  TzrAbstractSession* FirstSession() const { return m_sessions.head; }
  TzrServerObjectList<TzrAbstractSession>& Sessions() { return m_sessions; }

 protected:
  TzrBaseServerEngine() = default;
  // Frees every session (under the session-list lock) after the base's step.
  void Unprepare() override;
  void FreeAllSessions();

 private:
  TzrServerObjectList<TzrAbstractSession> m_sessions;
  mutable std::shared_mutex m_extenderPortal;                     // guards m_extenderComponents
  std::vector<TzrEngineExtenderComponent*> m_extenderComponents;  // sorted by address; not owned
  std::atomic<int32_t> m_liveSessions{0};
  std::atomic<int32_t> m_liveDatabases{0};
  std::atomic<int32_t> m_liveCursors{0};
  std::atomic<int32_t> m_liveStatements{0};
};

// "%.0n": an integer with thousands separators (",") and no decimals,
// whatever the process locale.
std::string zrFormatThousands(int64_t value);

// Runs body (returning a code) and turns any exception it raises into the
// object's code.
template <class Body>
int32_t zrGuarded(const TzrAbstractServerObject& object, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    try {
      return object.ConvertException(std::current_exception());
    } catch (...) {
      return zrecUnexpectedException;
    }
  }
}
