// zrsrServerCursor: the in-process cursor, a position in one open table.
//
// A cursor sees its table through one index (or in physical order), limited
// by an optional key range and optional filters. Its only position is its
// index path (zrsrIndexPath): at the beginning, at the end, on a record, or
// on a crack between two keys.
//
// Reads and writes and their companions:
//
//   read   EnsureTableLink(read): in a transaction the transaction's read
//          link on the table; outside one a shared cursor holds the table's
//          read portal until EndTableRead, an exclusive cursor needs nothing.
//          A read ahead of the client's requests (zrReadingAhead) takes no
//          new link and waits for no portal: it fails with 10249 instead.
//   write  the change protocol:
//            1 write refused (read-only cursor 10763, version-1 table 12040)
//            2 CheckWritable (snapshot transaction 10763, failed transaction)
//            3 shared cursor: its pseudo-record lock, waiting (10245 refused)
//            4 a transaction level (own one when there is no user transaction)
//            5 EnsureTableLink(write) (10257, 10255, 10249)
//            6 the work; commit the own level, or roll it back on failure
//            7 the pseudo-record lock released when step 3 took it
//          Record changes lock real records instead of the pseudo record for
//          modify and delete, and start their own level only when excluded
//          from transactions or without a user transaction.
//
// Storage work on a table's sub-engines is serialised by the table's engine
// lock (the sub-engines keep small caches of their own); lock and link waits
// happen with it released.
//
// Time-outs: every slot sets the thread's deadline from the cursor's
// time-out, and a lock or link request waits for the time that remains. A
// time-out of 0 sets no deadline, and a conflicting request then gives up at
// once (10241, 10245, 10249): nothing ever waits for ever.
//
// Thread safety: a cursor is used under its session lock, one thread at a
// time; the internal operations (…Internal, Clone, AddIndex …) expect the
// caller to hold that lock and to have set the deadline.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "zr1xIndexEngine.h"
#include "zrsdFilter.h"
#include "zrsrServerEngine.h"
#include "zrsrTimeoutHandling.h"

class TzrServerCursor;
class TzrServerTaskInfo;
struct TzrBatchEntry;

// The notify event of a cursor: asked to let go of the cursor when its table
// must close.
using TzrCursorNotifyEvent = std::function<void(TzrServerCursor& cursor)>;

class TzrServerCursor final : public TzrAbstractCursor {
 public:
  // One end of a key range.
  struct RangeBound {
    std::unique_ptr<uint8_t[]> key;  // of the active index's key length
    int32_t fieldCount = 0;
    int32_t partialLength = 0;
    bool exclusive = false;  // the bound itself is outside the range
    bool active = false;
  };

  // Use zrCreateServerObject (the database's cursor opening does).
  TzrServerCursor(TzrServerDatabase& database, TzrServerTable& table, uint32_t timeout,
                  int32_t openMode, int32_t shareMode);
  ~TzrServerCursor() override;

  // After construction: a version-1 definition refuses writes (12040).
  void AfterConstruction() override;

  // --- Creation --------------------------------------------------------------
  // A cursor on a new private memory table of dictionary (its block sizes
  // become 4096 bytes, in place); the table goes with the cursor.
  static TzrServerCursor* CreateTemporary(TzrServerDatabase& database,
                                          TzrDataDictionary& dictionary, uint32_t timeout);
  // The same with a dictionary the table takes over instead of copying.
  static TzrServerCursor* CreateTemporary(TzrServerDatabase& database,
                                          std::unique_ptr<TzrServerDataDict> dictionary,
                                          uint32_t timeout);
  // A shared cursor on the same table at the same index, position, range and
  // filters (a copy of them). A read-only original gives a read-only clone
  // whatever openMode asks, unless keepReadOnly is true. A temporary cursor
  // cannot be cloned (12289). On failure cursor is none.
  int32_t Clone(int32_t openMode, TzrServerCursor*& cursor, bool keepReadOnly);

  // --- Rows held in memory ---------------------------------------------------
  // A query's result cursor may keep its rows in memory instead of its
  // private table, as the record batch that would have filled the table
  // (zrsrRecordBatch.h): storing and reading back every row costs more than
  // the query itself. Reading forward and back from either end, the current
  // record, the record count and record batches without bookmarks serve
  // from them. Every other use (a bookmark, a key, a filter, a write, a
  // lock...) first stores them in the table, as the query would have, and
  // puts the cursor where it stood among them; so does the database before
  // a transaction starts, and rows are held only outside one, so they are
  // never stored in a level a rollback could take back.
  // batch: a record batch of the table's records, without BLOBs; the
  // cursor must be a temporary one whose table is still empty, and none of
  // its database's transactions running. The cursor stands at the beginning.
  void HoldRows(std::vector<uint8_t> batch);
  bool HoldsRows() const { return m_held != nullptr; }
  // Stores the held rows in the table (0 when none are held); on failure
  // they stay held and the cursor where it was.
  int32_t StoreHeldRows();

  // --- Internal operations (caller holds the session lock) ---------------------
  int32_t SwitchToIndexInternal(const std::string* indexName, int32_t indexNumber,
                                bool keepPosition);
  void SetToBeginInternal();
  // Called once when the cursor is freed, before any of it goes (a caller
  // that keeps a name for the cursor forgets it there).
  void SetFreeHook(std::function<void()> hook) { m_freeHook = std::move(hook); }
  void SetToEndInternal();
  int32_t RangeSetInternal(int32_t lowFieldCount, int32_t lowPartialLength, const void* lowKey,
                           bool lowInclusive, int32_t highFieldCount, int32_t highPartialLength,
                           const void* highKey, bool highInclusive);
  void RangeResetInternal();
  int32_t RecordGetNextInternal(uint8_t lock, void* buffer);
  // RecordGetNextInternal without a lock that leaves a record read outside
  // a transaction where it lies: in physical order, and in index order when
  // the step stays in the kept leaf and data block, record then points at
  // its bytes in the data block the cursor keeps pinned (the committed
  // image the step read), valid until the cursor moves or is freed. Any
  // other read (another index step, a filter, an extender, a transaction)
  // lands in buffer as RecordGetNextInternal's, and record points at buffer.
  int32_t RecordGetNextInPlace(void* buffer, const uint8_t*& record);
  int32_t RecordGetPriorInternal(uint8_t lock, void* buffer);
  int32_t RecordGetInternal(uint8_t lock, void* buffer);
  // place: the cursor ends on the new record. A batch inside its own level
  // places it after the last record only; a failure rolls the level back.
  int32_t RecordInsertInternal(uint8_t lock, bool applyDefaults, const void* buffer, bool place = true);
  // The same on a record the caller owns: defaults, the auto-increment value
  // and the revision are filled into it rather than into a copy.
  int32_t RecordInsertInPlace(uint8_t lock, bool applyDefaults, uint8_t* record, bool place);
  // RecordInsertBatch without the slot: the caller holds the session lock,
  // and the time-out deadline it set stays. All records or none are stored.
  int32_t RecordInsertBatchInternal(std::span<const uint8_t> stream);
  int32_t RecordModifyInternal(const void* buffer, bool releaseLock);
  int32_t RecordDeleteInternal();
  int32_t GetRecordCountInternal(int32_t mode, int64_t& count);
  int32_t SetToFilterMatchInternal(TzrBaseFilterEngine& filter);
  int32_t AddIndex(const TzrIndexDescriptor& index);
  int32_t DropIndex(const std::string* indexName, int32_t indexNumber);
  uint32_t GetAutoIncValue();
  int32_t BlobLinkTo(const std::string& tableName, int64_t& blob, int64_t linkedBlob);
  bool BlobGetLink(std::string& tableName, int64_t& linkedBlob, int64_t blob);
  // Copies one BLOB of source's table into a new BLOB of this table. With
  // ownLevel false the copy runs in the level the caller holds (the record
  // copy, which has this table joined for writing, its pseudo-record lock
  // taken and rolls its whole level back on any failure) instead of a level
  // of its own per BLOB.
  int32_t CopyBlobFrom(TzrServerCursor& source, int64_t sourceBlob, int64_t& blob,
                       bool ownLevel = true);
  void SetNotifyEvent(TzrCursorNotifyEvent event);
  void FireNotifyEvent();
  // -1 below the range, 0 inside, 1 above (always 0 in physical order).
  int KeyInRange(const uint8_t* key) const;
  // Whether a key of the active index lies before the range's low bound /
  // after its high bound (false for a bound not set).
  bool BelowLow(const uint8_t* key) const;
  bool AboveHigh(const uint8_t* key) const;

  // Joining the table (see the header comment). EndTableRead ends a read
  // outside a transaction.
  int32_t EnsureTableLink(bool forWrite);
  void EndTableRead();
  int32_t CheckWritable();

  // --- Bulk work (zrsrServerCursorBatch.cpp; the caller holds the session lock) --
  int32_t CopyRecordsInternal(TzrAbstractCursor* target, TzrBlobCopyMode blobMode,
                              int32_t commitThreshold, bool checkRequired);
  int32_t DeleteRecordsInternal();
  // Hands every record of the view to callback (record: the buffer it is
  // copied into, none = the record in place); raises the engine's exception
  // when the table cannot be joined for reading.
  void FeedSortEngine(void* record, const TzrRecordCallback& callback);
  // Rewrites the table of a cursor in physical order sorted by sortIndex.
  int32_t SortRecords(const TzrIndexDescriptor& sortIndex);
  // The record-count task's run (on its thread, session lock held).
  int32_t CountRecordsForTask(TzrServerTaskInfo& task, int32_t mode, uint32_t& done);
  void CountTaskFreed(TzrAbstractTaskInfo* task);

  // --- What the bulk operations build on --------------------------------------
  TzrServerTable& Table() const { return *m_table; }
  TzrServerDatabase& ServerDatabase() const;
  // The transaction the cursor's reads and writes use (none outside one).
  TzrBaseTransaction* Transaction() const;
  Tzr1xIndexEngine* ActiveIndex() const { return m_index; }
  TzrBaseIndexPath& Path() const { return *m_path; }
  uint8_t* RecordBuffer() { return m_record.data(); }
  TzrBaseFilterEngine* Filter() const { return m_filter.get(); }
  bool FilterActive() const { return m_filter && m_filter->IsActive(); }
  int32_t OpenMode() const { return m_openMode; }
  int32_t ShareMode() const { return m_shareMode; }
  bool IsExcluded() const { return m_excluded; }
  // Raised while a bulk operation runs (thread deadline instead of filter clock).
  void EnterBulk() { ++m_bulkDepth; }
  void LeaveBulk() { --m_bulkDepth; }
  // Runs work as one change (the change protocol around it).
  template <class Work>
  int32_t Change(Work work);
  // Copies the path (the caller restores it on failure).
  std::unique_ptr<TzrBaseIndexPath> SavePath() const;
  void RestorePath(const TzrBaseIndexPath& saved);

  // --- Slots ---------------------------------------------------------------------
  const TzrDataDictionary* GetDictionary() override;
  void ExcludeFromTransaction() override;
  int32_t SetToBegin() override;
  int32_t SetToCursor(TzrAbstractCursor* other) override;
  int32_t SetToEnd() override;
  int32_t SetToFilterMatch(TzrFilterHandle filter) override;
  int32_t GetBookmark(void* bookmark, int32_t size) override;
  int32_t CompareBookmarks(const void* bookmark1, const void* bookmark2, int32_t size,
                           int32_t& result) override;
  int32_t SetToBookmark(const void* bookmark, int32_t size) override;
  int32_t RecordGet(uint8_t lock, void* buffer) override;
  int32_t RecordGetNext(uint8_t lock, void* buffer) override;
  int32_t RecordGetPrior(uint8_t lock, void* buffer) override;
  int32_t RecordInsert(uint8_t lock, const void* buffer) override;
  int32_t RecordModify(const void* buffer, bool releaseLock) override;
  int32_t RecordDelete(void* buffer) override;
  int32_t RecordIsLocked(uint8_t lockType, int32_t& state) override;
  int32_t RecordRelLock(bool all) override;
  int32_t AutoIncGet(int32_t& value) override;
  int32_t AutoIncSet(int32_t value) override;
  int32_t FilterAddSimpleExpression(const void* expression, TzrFilterHandle& handle) override;
  int32_t FilterAddCallback(intptr_t userData, TzrCursorFilterCallback callback,
                            TzrFilterHandle& handle) override;
  int32_t FilterAdd(std::unique_ptr<TzrBaseFilterEngine> filter, TzrFilterHandle& handle) override;
  int32_t FilterSetTimeout(uint32_t ms) override;
  int32_t FilterActivate(TzrFilterHandle handle) override;
  int32_t FilterDeactivate(TzrFilterHandle handle) override;
  int32_t FilterRemove(TzrFilterHandle handle) override;
  int32_t SwitchToIndex(const std::string* indexName, int32_t indexNumber,
                        bool keepPosition) override;
  int32_t GetIndexID(int32_t& indexNumber) override;
  int32_t SetToKey(TzrKeySearchAction action, int32_t fieldCount, int32_t partialLength,
                   const void* key) override;
  int32_t RecordGetForKey(int32_t fieldCount, int32_t partialLength, const void* key, void* buffer,
                          bool forward, bool firstCall) override;
  int32_t RangeReset() override;
  int32_t RangeSet(int32_t lowFieldCount, int32_t lowPartialLength, const void* lowKey,
                   bool lowInclusive, int32_t highFieldCount, int32_t highPartialLength,
                   const void* highKey, bool highInclusive) override;
  int32_t CompareKeys(int32_t fieldCount, int32_t partialLength, const void* key1, const void* key2,
                      int32_t& result) override;
  // Record batches and bulk work (zrsrServerCursorBatch.cpp).
  int32_t RecordGetBatch(int32_t byteLimit, TzrRecordGetBatchExOptions options,
                         std::vector<uint8_t>& stream, int32_t recordLimit) override;
  int32_t RecordVisitNext(int32_t recordLimit, const TzrRecordVisit& visit) override;
  int32_t RecordInsertBatch(std::span<const uint8_t> stream) override;
  // Drops the table's written blocks that nobody needs kept from the cache
  // when the table is larger than a quarter of it: a statement that changed
  // many rows calls this after its commit, as bulk copies do, so that its
  // blocks do not stay with the process.
  void ReleaseWrittenBlocksOfLargeTable();
  int32_t CopyRecords(TzrAbstractCursor* target, TzrBlobCopyMode blobMode,
                      int32_t commitThreshold) override;
  int32_t CopyRecordsEx(TzrAbstractCursor* target, TzrBlobCopyMode blobMode,
                        int32_t commitThreshold, bool checkRequired) override;
  int32_t DeleteRecords() override;
  int32_t BlobCreate(int64_t& blob) override;
  int32_t BlobCreateFile(const std::string& fileName, int64_t& blob) override;
  int32_t BlobDelete(int64_t blob) override;
  int32_t BlobFree(int64_t blob) override;
  int32_t BlobRead(int64_t blob, int64_t offset, int32_t length, void* buffer,
                   int32_t& bytesRead) override;
  int32_t BlobWrite(int64_t blob, int64_t offset, int32_t length, const void* buffer) override;
  int32_t BlobTruncate(int64_t blob, int64_t length) override;
  int32_t BlobGetLength(int64_t blob, int64_t& length) override;
  int32_t StreamGetList(TzrStringList& names) override;
  int32_t StreamWrite(const std::string& name, std::span<const uint8_t> stream) override;
  int32_t StreamRead(const std::string& name, std::vector<uint8_t>& stream) override;
  int32_t StreamDelete(const std::string& name) override;
  int32_t TableIsLocked(TzrTableLockType lockType, int32_t& state) override;
  int32_t TableLockAcquire(TzrTableLockType lockType) override;
  int32_t TableLockRelease(TzrTableLockType lockType, bool all) override;
  int32_t CursorClone(int32_t openMode, TzrAbstractCursor*& cursor) override;
  int32_t GetRecordCount(int64_t& count) override;
  int32_t GetRecordCountAsync(TzrAbstractTaskInfo*& task) override;
  int32_t GetRecordCountEx(int32_t mode, int64_t& count) override;
  int32_t GetRecordCountAsyncEx(int32_t mode, TzrAbstractTaskInfo*& task) override;

 private:
  // Deadline from the cursor's time-out, session lock, exception conversion;
  // held rows are stored first.
  template <class Work>
  int32_t Slot(Work work);
  // The frame of a read that held rows may serve: when plain (no record
  // lock, nothing the rows lack) and rows are held with no extender to tell,
  // held() answers under the session lock alone (reading memory never
  // waits, so no deadline); else Slot's frame runs read().
  template <class Held, class Read>
  int32_t ReadSlot(bool plain, Held held, Read read);
  // A step through the held rows, as Step answers it.
  int32_t HeldStep(bool forward, void* buffer);
  const uint8_t* HeldRecord(int64_t row) const;
  // RecordGetBatch from the held rows, without bookmarks.
  void HeldBatch(int32_t byteLimit, std::vector<uint8_t>& stream, int32_t recordLimit);
  // The lock-container identity of the database's transaction (none).
  const TzrLockTransaction* LockTransaction() const;
  std::unique_lock<std::recursive_timed_mutex> EngineLock() const;
  // The same for a linked table, taken while this table's is held: gives
  // up (10249) after the thread's remaining time, or 2000 ms without a
  // deadline, so two tables whose BLOBs link both ways cannot hang.
  int32_t LinkedEngineLock(std::unique_lock<std::recursive_timed_mutex>& lock) const;
  // The table's BLOB engine; 12289 (raised) for a table without one.
  TzrBaseBlobEngine& BlobEngine() const;
  void MakeKeyBuffers();
  int32_t BuildKey(const void* record, uint8_t* key, int32_t fieldCount, int32_t partialLength,
                   uint64_t ref = 0) const;
  // Moves through the records; forward: next, else prior.
  int32_t Step(bool forward, uint8_t lock, void* buffer);
  // One step of the loop of Step (0, 8705/8706 or another code); the record
  // lands in buffer when there is one.
  int32_t StepOnce(bool forward, void* buffer);
  // The next record without the table's locks when it lies in the block the
  // last step kept (see the definition); false: take the full step.
  bool StepInKeptBlock(uint8_t lock, void* buffer);
  bool StepIndexInKeptBlocks(uint8_t lock, void* buffer);
  // The same steps handing back the record where it lies in the kept block
  // (valid while it stays kept); null: take the full step. pastHigh (when
  // given) is set when the next key in the kept leaf lies above the range:
  // the full step would then end the range (see RecordGetNextInPlace).
  const uint8_t* StepInKeptBlockInPlace(uint8_t lock);
  const uint8_t* StepIndexInKeptBlocksInPlace(uint8_t lock, bool* pastHigh = nullptr);
  int32_t ReadAtPath(void* buffer);
  int32_t FilterTimedOut() const;
  void StartFilterTimer();
  // Moves the path to an end when it stands on a key outside the range.
  void ApplyRangeToPath();
  int32_t CountByScan(int32_t mode, int64_t& count);
  // Inside a user transaction this cursor takes part in (not a snapshot, the
  // cursor may write): joins the table for writing, which a record lock that
  // waits needs first (see AcquireRecordLock). 0 otherwise.
  int32_t JoinToLockRecords();
  int32_t AcquireRecordLock(int64_t record, bool noWait, bool& newlyTaken);
  void ReleaseRecordLock(int64_t record, bool withTransaction);
  int32_t OpenLinkedTable(const std::string& tableName, TzrServerCursor*& cursor);
  TzrBlobLinkCallbacks LinkCallbacks();
  int32_t StartOwnLevel(bool& started, bool always = false);
  template <class Work>
  // work(started) -> code. keepPath: a failure puts the cursor back where it
  // was; a caller whose work leaves the cursor alone passes false.
  int32_t RunChange(Work work, bool keepPath = true);
  // Whether records go in exactly as given: no defaults, counter, required
  // fields, revision number or extender that would see or change each one.
  // A counter field counts only when a record leaves it to the counter
  // (NULL or 0); records: the records to store.
  bool PlainInserts(std::span<const uint8_t* const> records) const;
  // Stores the first count records of a checked batch in one pass: the
  // records, then their keys. Only in a level of the cursor's own, which
  // takes the whole batch back on failure.
  int32_t InsertBatchRecords(std::span<const uint8_t> stream, const std::vector<TzrBatchEntry>& entries,
                             size_t count);
  int32_t EndOwnLevel(bool started, int32_t code);
  // After a copy's commit: drops from the cache the blocks of this table
  // and of the target that the copy has finished with.
  void ReleaseCopiedBlocks(TzrServerCursor& target);
  void DetachFromTable();
  int32_t FillIndex(Tzr1xIndexEngine& index);

  TzrServerTable* m_table;                         // shared with the table's other cursors
  std::unique_ptr<TzrServerTable> m_privateTable;  // a temporary cursor's own table
  const int32_t m_openMode;
  const int32_t m_shareMode;
  bool m_writeRefused = false;
  int32_t m_writeRefusal = 0;    // 10763 or 12040
  const int64_t m_pseudoRecord;  // a record reference no record has
  bool m_excluded = false;
  TzrCursorNotifyEvent m_notifyEvent;   // GUARDED_BY(table cursor lock)
  Tzr1xIndexEngine* m_index = nullptr;  // none = physical order
  std::unique_ptr<TzrBaseIndexPath> m_path;
  std::vector<uint8_t> m_record;  // the cursor's own buffer
  // The data block a physical-order step ended in, kept pinned for the next
  // step outside a transaction (released before the table can go).
  TzrKeptBlock m_kept;
  TzrKeptBlock m_keptLeaf;  // the index leaf a step outside a transaction read last
  // The index header and the pages a key search outside a transaction read
  // last, one per level from the root down (released before the table can go).
  TzrKeptBlock m_keptDescent[Tzr1xIndexEngine::kKeptDescentBlocks];
  std::unique_ptr<uint8_t[]> m_searchKey;
  RangeBound m_low, m_high;
  std::unique_ptr<TzrBaseFilterEngine> m_filter;  // a filter or a hub; none
  uint32_t m_filterTimeout = 0;                   // in ms; 0 = none
  uint64_t m_filterDeadline = 0;                  // in ticks
  int32_t m_bulkDepth = 0;
  bool m_portalHeld = false;  // the table's read portal, for a read outside a transaction
  int32_t m_portalDepth = 0;  // nested reads holding the portal
  // The table's link last joined in a transaction: while the transaction,
  // its level and the database's link count are the same, it is still held.
  struct JoinedLink {
    const TzrBaseTransaction* tx = nullptr;
    int32_t level = -1;
    uint64_t epoch = 0;
    bool write = false;
  } m_joined;
  std::map<std::string, TzrServerCursor*, TzrMemoryTables::Less> m_linkedTables;
  // Set on a cursor opened to read another table's linked BLOBs: the cursor
  // whose map holds it, so whichever of the two goes first unhooks the other.
  TzrServerCursor* m_linkOwner = nullptr;
  TzrAbstractTaskInfo* m_countTask = nullptr;  // the last record-count task
  std::function<void()> m_freeHook;  // none: nothing to tell
  struct HeldRows {
    std::vector<uint8_t> batch;  // a record batch (zrsrRecordBatch.h) of equal entries
    int64_t count = 0;
    int64_t pos = -1;  // -1 before the first row, count after the last
    size_t length = 0;  // of a record
  };
  std::unique_ptr<HeldRows> m_held;  // none: the rows are in the table
};

// Called several times per record read: kept inline.
inline TzrServerDatabase& TzrServerCursor::ServerDatabase() const {
  return static_cast<TzrServerDatabase&>(Database());
}

inline TzrBaseTransaction* TzrServerCursor::Transaction() const {
  return ServerDatabase().m_transaction.get();
}

template <class Work>
int32_t TzrServerCursor::Change(Work work) {
  if (m_writeRefused) return m_writeRefusal;
  if (int32_t code = CheckWritable()) return code;
  bool pseudoTaken = false;
  if (m_shareMode != kzrShareExclusive) {
    int32_t code = AcquireRecordLock(m_pseudoRecord, false, pseudoTaken);
    if (code) return zrecFileLocked;
  }
  bool started = false;
  int32_t code = StartOwnLevel(started, true);
  if (code == 0) code = EnsureTableLink(true);
  if (code == 0 && zrTransactionPastBound(Transaction())) code = zrecInsufficientMemory;  // see RunChange
  if (code == 0) code = zrGuarded(*this, work);
  code = EndOwnLevel(started, code);
  if (pseudoTaken) ReleaseRecordLock(m_pseudoRecord, false);
  return code;
}

template <class Held, class Read>
int32_t TzrServerCursor::ReadSlot(bool plain, Held held, Read read) {
  return zrGuarded(*this, [&]() -> int32_t {
    TzrSimpleLockGuard session(SessionLock());
    if (plain && m_held && !HasExtenders()) return held();
    SetTimeoutDeadline(Timeout(), false);
    if (int32_t code = StoreHeldRows()) return code;
    return read();
  });
}

template <class Work>
int32_t TzrServerCursor::Slot(Work work) {
  return ReadSlot(false, [] { return 0; }, work);
}
