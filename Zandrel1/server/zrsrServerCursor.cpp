/*
 * Implements the server's cursor on one table: it keeps a position in an index or in physical
 * record order, and reads, changes, locks, counts and filters records from there. A read first
 * joins the table or takes its read portal, then takes the engine lock, and only then moves the
 * path. A record change runs in a frame that supplies a transaction level when none is running and
 * commits or rolls it back by the result code. The range and the filter belong to the cursor and
 * are tested while it steps. Rows held in memory stand in for the path in plain reading moves
 * until they are stored in the table.
 */
#include "zrsrServerCursor.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

#include "zrsrRecordBatch.h"
#include "zrsrServerTasks.h"
#include "zrsrTableNames.h"
#include "zrsrTimeoutHandling.h"

namespace {

// Success becomes 0 without asking an ok status for its code, so results can be chained with if
// (code). Only the number survives; other details a status carries are dropped here.
int32_t CodeOf(const TzrStatus& s) { return s.ok() ? 0 : s.Code(); }

// The identities of the cursors' pseudo records.
std::atomic<uint32_t> g_cursorIdentity{0};

// A read of the table: the join for reading and, outside a transaction,
// the table's read portal until the scope ends.
class ReadScope {
 public:
  // The constructor cannot return a result, so it leaves the outcome in code. Whoever opens a
  // scope must test code before touching the table: when it is not 0, neither a join nor a portal
  // is held.
  explicit ReadScope(TzrServerCursor& cursor) : m_cursor(cursor) {
    code = cursor.EnsureTableLink(false);
  }
  ~ReadScope() { End(); }
  // May be called before the scope closes, as Step does to let go of the portal before it waits
  // for a record lock; m_ended then keeps the destructor from ending the read twice. Nothing is
  // given back after a failed join.
  void End() {
    if (code == 0 && !m_ended) m_cursor.EndTableRead();
    m_ended = true;
  }
  int32_t code;

 private:
  TzrServerCursor& m_cursor;
  bool m_ended = false;
};

}  // namespace

// --- Creation ---------------------------------------------------------------------

TzrServerCursor::TzrServerCursor(TzrServerDatabase& database, TzrServerTable& table,
                                 uint32_t timeout, int32_t openMode, int32_t shareMode)
    : TzrAbstractCursor(database, timeout),
      m_table(&table),
      m_openMode(openMode == 1 ? kzrOpenReadWrite : openMode),
      m_shareMode(shareMode),
      m_pseudoRecord(int64_t{0x7FFFFFFF} << 32 | int64_t{++g_cursorIdentity}) {
  // The refusal is kept as a code and returned by the record changes before they lock anything. It
  // has two sources, the cursor's open mode and the table's own read-only mark, and both answer
  // zrecTableReadOnly.
  if (m_openMode == kzrOpenReadOnly || table.m_readOnly) {
    m_writeRefused = true;
    m_writeRefusal = zrecTableReadOnly;
  }
  m_record.resize(size_t(table.Dictionary().GetRecordLength()));
  {
    // The table's list of cursors is shared by the threads that open and close cursors on it, so
    // it is changed only under m_cursorLock. DropIndex walks the same list to find cursors that
    // stand on an index.
    std::lock_guard<std::mutex> guard(table.m_cursorLock);
    table.m_cursors.push_back(this);
  }
  // Index 0 is asked for even if the table has none; SwitchToIndexInternal then takes 0 as
  // physical order. A constructor that throws gets no destructor call, so the entry made in the
  // table's list above must be taken out by hand first.
  if (int32_t code = SwitchToIndexInternal(nullptr, 0, false)) {
    DetachFromTable();
    throw EzrServerEngineException(code);
  }
}

// Definitions below version 2 can be read but not changed. A read-only refusal set earlier is
// kept, because AddIndex and DropIndex look for exactly that code and handle the version by a test
// of their own.
void TzrServerCursor::AfterConstruction() {
  TzrAbstractCursor::AfterConstruction();
  if (!m_writeRefused && m_table->Dictionary().Version() < 2) {
    m_writeRefused = true;
    m_writeRefusal = zrecHigherTableLevelRequired;
  }
}

// The order matters: pinned blocks, a running count task, locks and the read portal all refer to
// the table and must be gone before DetachFromTable, which may destroy it.
TzrServerCursor::~TzrServerCursor() {
  if (m_held) --ServerDatabase().m_heldRowCursors;
  m_kept.Release();  // their blocks must not be pinned when the table closes
  m_keptLeaf.Release();
  for (TzrKeptBlock& k : m_keptDescent) k.Release();
  if (m_freeHook) m_freeHook();
  // A record-count task still running stops before the cursor goes; the
  // task itself stays its owner's.
  if (m_countTask) zrDetachCountTask(m_countTask);
  m_table->m_locks.ReleaseCursorTableLocks(this);
  m_table->m_locks.ReleaseCursorRecordLocks(this);
  while (m_portalHeld) EndTableRead();
  // The linked cursors are children of the database too, and freeing the
  // database may reach them first: each unhooks itself from this map then.
  if (m_linkOwner) std::erase_if(m_linkOwner->m_linkedTables, [this](const auto& entry) {
      return entry.second == this;
    });
  // The map is emptied before the linked cursors are freed and their m_linkOwner is cleared.
  // Otherwise each one's destructor would erase its entry from the very map being walked.
  auto linked = std::move(m_linkedTables);
  m_linkedTables.clear();
  for (auto& [name, cursor] : linked) {
    cursor->m_linkOwner = nullptr;
    FreeServerObject(cursor);
  }
  // The filter holds a pointer to the table's definition, and the path and key buffers came from
  // its index engine, so they are released while the table still exists.
  if (m_filter) m_filter->Detach();
  m_filter.reset();
  m_path.reset();
  m_searchKey.reset();
  m_low.key.reset();
  m_high.key.reset();
  DetachFromTable();
}

void TzrServerCursor::DetachFromTable() {
  {
    std::lock_guard<std::mutex> guard(m_table->m_cursorLock);
    std::erase(m_table->m_cursors, this);
  }
  // The guard's block is closed before this point because m_cursorLock is a member of the table
  // that may be destroyed here. A private table belongs to this cursor alone; for a shared one the
  // folder is told that a user has gone.
  if (m_privateTable) {
    m_privateTable.reset();
  } else {
    ServerDatabase().Folder().TableUnused(*m_table);
  }
}

TzrServerCursor* TzrServerCursor::CreateTemporary(TzrServerDatabase& database,
                                                  TzrDataDictionary& dictionary, uint32_t timeout) {
  // This changes the caller's own dictionary, not just the copy made below. The overload that
  // takes ownership sets the same value again, since it can also be called directly.
  for (int i = 0; i < dictionary.FileCount(); ++i) dictionary.File(i)->blockSizeIndex = 0;
  auto copy = std::make_unique<TzrServerDataDict>();
  try {
    // Assign reports trouble by exception; it is turned into the engine's exception type with the
    // same code, so callers of either overload meet one type only.
    copy->Assign(dictionary);
  } catch (const EzrBaseException& e) {
    throw EzrServerEngineException(e.ToStatus().Code());
  }
  return CreateTemporary(database, std::move(copy), timeout);
}

TzrServerCursor* TzrServerCursor::CreateTemporary(TzrServerDatabase& database,
                                                  std::unique_ptr<TzrServerDataDict> dictionary,
                                                  uint32_t timeout) {
  for (int i = 0; i < dictionary->FileCount(); ++i) dictionary->File(i)->blockSizeIndex = 0;
  std::unique_ptr<TzrServerTable> table;
  TzrStatus s = TzrServerTable::Create(database.Folder().TransactionMgr(), std::string(), true,
                                       std::move(dictionary), table, true);
  if (!s.ok()) throw EzrServerEngineException(s.Code());
  // With m_linked off, EnsureTableLink neither takes the read portal nor joins the table to a
  // transaction: nobody but this one cursor uses it.
  table->m_private = true;
  table->m_linked = false;
  TzrServerTable& shared = *table;
  TzrServerCursor* cursor = zrCreateServerObject<TzrServerCursor>(
      database, shared, timeout, kzrOpenReadWrite, kzrShareExclusive);
  // Moving the pointer does not move the table, so the reference the cursor was built with stays
  // good. From here the cursor's destructor frees the table.
  cursor->m_privateTable = std::move(table);
  return cursor;
}

// Opens a second cursor on the same table and carries over index, position, range, filter and
// filter time limit. A read-only cursor yields a read-only clone whatever mode is asked for,
// unless keepReadOnly is set, in which case the given mode is passed on.
int32_t TzrServerCursor::Clone(int32_t openMode, TzrServerCursor*& cursor, bool keepReadOnly) {
  cursor = nullptr;
  if (!keepReadOnly && m_openMode == kzrOpenReadOnly) openMode = kzrOpenReadOnly;
  if (m_privateTable) return zrecCapabilityNotSupported;  // a temporary table has one cursor
  TzrAbstractCursor* made = nullptr;
  int32_t code = ServerDatabase().CursorOpenInternal(made, m_table->m_key, openMode, kzrShareShared,
                                                     true, Timeout(), nullptr);
  if (code) return code;
  // The clone is owned from here on, so each early return below frees it; release at the end hands
  // it to the caller.
  TzrServerObjectPtr<TzrServerCursor> clone(static_cast<TzrServerCursor*>(made));
  // The index has to be chosen before the path and the bounds are copied, because the switch
  // creates a path of the matching kind and allocates the key buffers that CopyKey writes into.
  // Without an index, -1 selects physical order.
  code =
      clone->SwitchToIndexInternal(nullptr, m_index ? int32_t(m_index->IndexNumber()) : -1, false);
  if (code) return code;
  code = CodeOf(clone->m_path->Assign(*m_path));
  if (code) return code;
  for (auto [from, to] : {std::pair{&m_low, &clone->m_low}, std::pair{&m_high, &clone->m_high}}) {
    to->fieldCount = from->fieldCount;
    to->partialLength = from->partialLength;
    to->exclusive = from->exclusive;
    to->active = from->active;
    if (m_index) {
      if (from->active)
        m_index->KeyEngine().CopyKey(from->key.get(), to->key.get());
      else
        m_index->KeyEngine().InitKey(to->key.get());
    }
  }
  if (m_filter) {
    clone->m_filter = m_filter->Clone();
    // The copied filter would still read records by the source cursor's definition; it is pointed
    // at the one the clone's table uses.
    clone->m_filter->SetDictionary(&clone->m_table->Dictionary());
  }
  clone->m_filterTimeout = m_filterTimeout;
  cursor = clone.release();
  return 0;
}

// --- Helpers ----------------------------------------------------------------------

const TzrLockTransaction* TzrServerCursor::LockTransaction() const {
  return ServerDatabase().LockTransaction();
}

// Locks the engine of a table reached through a BLOB link. The thread already holds the engine
// lock of the table the link came from, so an endless wait could deadlock with a thread going the
// other way; the wait is therefore bounded. Of the time remaining, 1 means it has run out and
// fails at once, 0 means no limit and waits 2000 ms, and 500 waits 500 ms.
int32_t TzrServerCursor::LinkedEngineLock(
    std::unique_lock<std::recursive_timed_mutex>& lock) const {
  const uint32_t remaining = GetTimeRemaining();
  if (remaining == 1) return zrecLockTimeout;
  lock = std::unique_lock<std::recursive_timed_mutex>(m_table->m_engineLock, std::defer_lock);
  const uint32_t ms = remaining == 0 ? 2000 : remaining;
  return lock.try_lock_for(std::chrono::milliseconds(ms)) ? 0 : zrecLockTimeout;
}

// Throws instead of returning a code when the table keeps no BLOBs, so call it where exceptions
// are turned into codes or may pass through.
TzrBaseBlobEngine& TzrServerCursor::BlobEngine() const {
  if (!m_table->Blobs()) throw EzrServerEngineException(zrecCapabilityNotSupported);
  return *m_table->Blobs();
}

std::unique_lock<std::recursive_timed_mutex> TzrServerCursor::EngineLock() const {
  return std::unique_lock<std::recursive_timed_mutex>(m_table->m_engineLock);
}

// --- Rows held in memory ----------------------------------------------------------------------

void TzrServerCursor::HoldRows(std::vector<uint8_t> batch) {
  // Takes over a batch stream as rows that are not yet in the table. The count is copied from
  // offset 4 of the header; a stream shorter than the 8 header bytes counts as 0 rows.
  auto held = std::make_unique<HeldRows>();
  held->length = m_record.size();
  int32_t count = 0;
  if (batch.size() >= kzrBatchHeaderSize) std::memcpy(&count, batch.data() + 4, sizeof count);
  held->count = count;
  held->batch = std::move(batch);
  // The database counts cursors with held rows, not batches, so replacing rows already held must
  // not count this cursor again. StoreHeldRows and the destructor take the count back.
  if (!m_held) ++ServerDatabase().m_heldRowCursors;
  m_held = std::move(held);
}

const uint8_t* TzrServerCursor::HeldRecord(int64_t row) const {
  // The entries are taken to be of one fixed size, so this works only for a batch without
  // bookmarks or BLOB blocks. With a record length of 100, row 2 starts at 8 + 2 * 104 + 4 = 220.
  // The row is not checked: callers pass 0 to count - 1.
  const size_t entry = sizeof(int32_t) + m_held->length;
  return m_held->batch.data() + kzrBatchHeaderSize + static_cast<size_t>(row) * entry + sizeof(int32_t);
}

// The position runs from -1, before the first row, to count, behind the last. With 3 rows, forward
// steps from -1 give 0, 1 and 2, then the position becomes 3 and the answer is the end. Stepping
// back from 3 gives 2 again. With no rows either direction answers its end at once.
int32_t TzrServerCursor::HeldStep(bool forward, void* buffer) {
  HeldRows& h = *m_held;
  if (forward) {
    if (h.pos + 1 >= h.count) {
      h.pos = h.count;
      return zrecAtEndOfTable;
    }
    ++h.pos;
  } else {
    if (h.pos <= 0 || h.count == 0) {
      h.pos = -1;
      return zrecAtBeginningOfTable;
    }
    h.pos = std::min(h.pos, h.count) - 1;
  }
  if (buffer) std::memcpy(buffer, HeldRecord(h.pos), h.length);
  return 0;
}

int32_t TzrServerCursor::StoreHeldRows() {
  if (!m_held) return 0;
  // Taken off the cursor first: the level the store starts must not find
  // them held again.
  std::unique_ptr<HeldRows> held = std::move(m_held);
  --ServerDatabase().m_heldRowCursors;
  int32_t code = held->count > 0 ? RecordInsertBatchInternal(held->batch) : 0;
  // The insert failed, so the rows go back on the cursor with their old position and are counted
  // again; the caller can read on or try the store once more.
  if (code) {
    m_held = std::move(held);
    ++ServerDatabase().m_heldRowCursors;
    return code;
  }
  // Where the cursor stood among the rows: on the row as a step onto it
  // from the beginning leaves it.
  if (held->pos >= held->count) {
    SetToEndInternal();
    return 0;
  }
  // A position of 2 takes three steps from the beginning, to rows 0, 1 and 2; a position of -1
  // takes none and leaves the cursor at the beginning.
  SetToBeginInternal();
  for (int64_t n = 0; n <= held->pos && code == 0; ++n) code = RecordGetNextInternal(0, m_record.data());
  return code;
}

// Builds a key of the current index from a record buffer, so an index must be selected. A field
// count and partial length of 0 are what the insert and modify paths pass for the complete key;
// other values build a key for a search or a range bound.
int32_t TzrServerCursor::BuildKey(const void* record, uint8_t* key, int32_t fieldCount,
                                  int32_t partialLength, uint64_t ref) const {
  return CodeOf(
      m_index->KeyEngine().BuildKey(record, key, int64_t(ref), fieldCount, partialLength));
}

// Answers -1 below the low bound, 1 above the high bound and 0 inside. Physical order has no keys,
// so everything counts as inside there.
int TzrServerCursor::KeyInRange(const uint8_t* key) const {
  if (!m_index) return 0;
  return BelowLow(key) ? -1 : AboveHigh(key) ? 1 : 0;
}

// Only as many fields, and as much of the last one, are compared as the bound was given with, so a
// bound on the first field covers all keys that share its value. With a low bound of 10, key 9 is
// below; key 10 is below only if the bound is exclusive.
bool TzrServerCursor::BelowLow(const uint8_t* key) const {
  if (!m_low.active) return false;
  const int c = m_index->KeyEngine().CompareKeys(key, m_low.key.get(), m_low.fieldCount, m_low.partialLength);
  return c < 0 || (c == 0 && m_low.exclusive);
}

bool TzrServerCursor::AboveHigh(const uint8_t* key) const {
  if (!m_high.active) return false;
  const int c = m_index->KeyEngine().CompareKeys(key, m_high.key.get(), m_high.fieldCount, m_high.partialLength);
  return c > 0 || (c == 0 && m_high.exclusive);
}

// For moves that set the position directly and so may land outside the range: a key below it sends
// the path to the beginning, a key above it to the end. A path without a valid key, or one already
// at either end, is left alone.
void TzrServerCursor::ApplyRangeToPath() {
  if (!m_index || !m_path->m_keyValid) return;
  if (!m_path->IsOnRecord() && !m_path->IsOnCrack()) return;
  int where = KeyInRange(m_path->m_key.get());
  if (where < 0) m_path->SetToBegin();
  if (where > 0) m_path->SetToEnd();
}

// The copy must be of the kind the current index creates, or Assign could not carry over the index
// position. For the same reason a saved path may only be restored while the same index is
// selected.
std::unique_ptr<TzrBaseIndexPath> TzrServerCursor::SavePath() const {
  std::unique_ptr<TzrBaseIndexPath> copy;
  if (m_index)
    copy = m_index->CreatePath();
  else
    copy = std::make_unique<TzrBaseIndexPath>(nullptr);
  (void)copy->Assign(*m_path);
  return copy;
}

void TzrServerCursor::RestorePath(const TzrBaseIndexPath& saved) { (void)m_path->Assign(saved); }

// Key buffers have the size of one index's keys, so each switch makes new ones. Assigning empty
// bounds also drops any range that was set: a range does not outlive a change of index.
void TzrServerCursor::MakeKeyBuffers() {
  m_searchKey.reset();
  m_low = RangeBound{};
  m_high = RangeBound{};
  if (!m_index) return;
  m_searchKey = m_index->KeyEngine().AllocateKey();
  m_low.key = m_index->KeyEngine().AllocateKey();
  m_high.key = m_index->KeyEngine().AllocateKey();
}

// Answers 0 without joining where the write join does not apply: outside a transaction, for a
// cursor kept out of it, when writing is refused, for an unlinked table, and in a snapshot.
int32_t TzrServerCursor::JoinToLockRecords() {
  TzrBaseTransaction* tx = Transaction();
  if (!tx || m_excluded || m_writeRefused || !m_table->m_linked || tx->IsSnapshot()) return 0;
  return EnsureTableLink(true);
}

// newlyTaken tells a lock taken by this call from one the cursor had before, so a caller that
// fails later gives back only its own. A call with noWait skips the join; the changes use it after
// they have joined for writing.
int32_t TzrServerCursor::AcquireRecordLock(int64_t record, bool noWait, bool& newlyTaken) {
  newlyTaken = false;
  // Inside a user transaction a record is locked to be changed: the table is
  // joined for writing first. Otherwise two transactions can each hold a
  // record and a read link, one waiting for the other's record (a wait the
  // link queue's deadlock check never sees) while the other waits to convert
  // its link, until the first time-out breaks the cycle. Joined first, the
  // second transaction waits in the link queue, which wakes it in order when
  // the first ends.
  if (!noWait && record != m_pseudoRecord) {
    if (int32_t code = JoinToLockRecords()) return code;
  }
  switch (m_table->m_locks.AcquireRecordLock(LockTransaction(), this, noWait, record)) {
    case zrrlGranted:
      newlyTaken = true;
      return 0;
    case zrrlAlreadyHeld:
      return 0;
    default:
      return zrecRecordLockedByOther;
  }
}

// With withTransaction, and a linked table, the release names the current lock transaction and the
// database is told of the table too. Without it, as after a failed read or for the pseudo record,
// only the cursor's hold is named.
void TzrServerCursor::ReleaseRecordLock(int64_t record, bool withTransaction) {
  const TzrLockTransaction* tx = withTransaction && m_table->m_linked ? LockTransaction() : nullptr;
  m_table->m_locks.ReleaseRecordLock(this, tx, record);
  if (tx) ServerDatabase().NoteTableOwned(*m_table);
}

// --- Joining the table ------------------------------------------------------------------

int32_t TzrServerCursor::EnsureTableLink(bool forWrite) {
  // There are two ways in. Without a transaction only reading is possible, guarded by the table's
  // shared portal; with one, the table is joined to the transaction at its current level. An
  // exclusive cursor or an unlinked table takes no portal.
  TzrServerDatabase& db = ServerDatabase();
  TzrBaseTransaction* tx = db.m_transaction.get();
  if (!tx) {
    if (forWrite) return zrecNoTransactionInProgress;
    if (m_shareMode != kzrShareExclusive && m_table->m_linked) {
      // Taken once per outermost read: a second shared take could queue
      // behind a committer waiting for the write side. Work ahead of the
      // client's requests does not wait for a committer (zrReadingAhead).
      if (m_portalDepth == 0) {
        if (!zrReadingAhead())
          m_table->m_portal.lock_shared();
        else if (!m_table->m_portal.try_lock_shared())
          return zrecLockTimeout;
      }
      // Counts nested reads: the second scope inside a first raises the depth to 2 and does not
      // touch the portal. Every successful take here needs one EndTableRead.
      ++m_portalDepth;
      m_portalHeld = true;
    }
    return 0;
  }
  if (int32_t failure = tx->GetFailureCode()) return failure;
  if (!m_table->m_linked) return 0;
  // A join is remembered so that record after record need not ask the database. It holds for the
  // same transaction, level and link epoch only, and a join for writing also serves reads: joined
  // for writing at level 1, a read at level 1 returns here, while a read at level 2 joins again.
  const int32_t level = static_cast<int32_t>(tx->m_level->m_number);
  if (m_joined.tx == tx && m_joined.level == level && m_joined.epoch == db.m_linkEpoch &&
      (m_joined.write || !forWrite))
    return 0;
  int32_t code = db.TableJoinInternal(m_table->m_key, forWrite);
  // The victim of a deadlock gets its level marked, so the failure code tested above stops later
  // work in it. Only a join that succeeded is remembered.
  if (code == zrecDeadlock) tx->MarkDeadlocked(tx->m_level);
  if (code == 0) m_joined = {tx, level, db.m_linkEpoch, forWrite};
  return code;
}

// Only the outermost read unlocks; at depth 2 this just counts down to 1. Calls at depth 0 do
// nothing, which is what lets ReadScope end a read inside a transaction or on an exclusive cursor
// without asking which kind it was.
void TzrServerCursor::EndTableRead() {
  if (m_portalDepth == 0) return;
  if (--m_portalDepth > 0) return;
  m_portalHeld = false;
  m_table->m_portal.unlock_shared();
}

// Without a transaction the answer is 0, since the change will start a level of its own. Inside
// one, a snapshot is refused unless the file is the kind described below, and a transaction that
// has already failed hands back its failure code.
int32_t TzrServerCursor::CheckWritable() {
  TzrBaseTransaction* tx = Transaction();
  if (!tx) return 0;
  // A memory-only file that keeps no older images cannot serve a snapshot
  // anyway, so a snapshot transaction may write it.
  const uint8_t flags = m_table->File().m_flags;
  const bool noImages = (flags & zrFileMemoryOnly) && !(flags & zrFileSnapshotsInMemory);
  if (tx->IsSnapshot() && !noImages) return zrecTableReadOnly;
  return tx->GetFailureCode();
}

// The frame of a record change: a level of the cursor's own when no
// transaction runs, the table joined for writing, exceptions turned into
// codes, the level ended, and the position put back when the change fails.
template <class Work>
int32_t TzrServerCursor::RunChange(Work work, bool keepPath) {
  std::unique_ptr<TzrBaseIndexPath> saved;
  if (keepPath) saved = SavePath();
  bool started = false;
  int32_t code = StartOwnLevel(started);
  // The level must be started first, because a join for writing is refused when no transaction
  // runs.
  if (code == 0) code = EnsureTableLink(true);
  // A transaction that has changed more than its bound takes no further
  // change; refused before it begins, the change leaves nothing half done.
  if (code == 0 && zrTransactionPastBound(Transaction())) code = zrecInsufficientMemory;
  if (code == 0) code = zrGuarded(*this, [&]() -> int32_t { return work(started); });
  // The work learned through started whether this level is its own. If so, a failure is undone by
  // the rollback here; if not, the caller's level lives on and the work has to undo its own
  // half-finished steps or mark the transaction. The path is restored only after that.
  code = EndOwnLevel(started, code);
  if (code && saved) RestorePath(*saved);
  return code;
}

int32_t TzrServerCursor::StartOwnLevel(bool& started, bool always) {
  started = false;
  TzrServerDatabase& db = ServerDatabase();
  // A running transaction is used as it is, unless the caller insists on a level or the cursor was
  // excluded from it. started stays false when the start fails, so EndOwnLevel then rolls nothing
  // back.
  if (!always && db.m_transaction && !m_excluded) return 0;
  int32_t code = db.TransactionStartInternal(false, false, m_privateTable != nullptr);
  started = code == 0;
  return code;
}

// Commits on 0 and rolls back otherwise. If the commit fails and leaves the transaction open, it
// is rolled back too. The answer is the work's or the commit's code; the result of the rollback is
// ignored so that it cannot hide the first cause.
int32_t TzrServerCursor::EndOwnLevel(bool started, int32_t code) {
  if (!started) return code;
  TzrServerDatabase& db = ServerDatabase();
  if (code == 0) {
    code = db.TransactionCommitInternal();
    if (code && db.m_transaction) (void)db.TransactionRollbackInternal();
  } else {
    (void)db.TransactionRollbackInternal();
  }
  return code;
}

// --- Index selection ----------------------------------------------------------------------

int32_t TzrServerCursor::SwitchToIndexInternal(const std::string* indexName, int32_t indexNumber,
                                               bool keepPosition) {
  // A non-empty name wins over the number, and -1 means physical order. A table without indexes
  // accepts -1 or 0, both as physical order. The new index and path are prepared in locals and
  // stored only at the end, so a refused switch leaves the old ones in use.
  Tzr1xIndicesEngine& indices = m_table->Indices();
  const int32_t count = int32_t(indices.IndexEngineCount());
  if (count > 0) {
    if (indexName && !indexName->empty()) {
      indexNumber = m_table->Dictionary().GetIndexFromName(*indexName);
      if (indexNumber < 0) return zrecIndexDoesNotExist;
    }
    if (indexNumber < -1 || indexNumber >= count) return zrecIndexDoesNotExist;
  } else {
    if ((indexName && !indexName->empty()) || (indexNumber != -1 && indexNumber != 0))
      return zrecIndexDoesNotExist;
    indexNumber = -1;
  }
  Tzr1xIndexEngine* index =
      indexNumber >= 0 ? &indices.GetIndexEngine(uint32_t(indexNumber)) : nullptr;
  std::unique_ptr<TzrBaseIndexPath> path;
  if (index)
    path = index->CreatePath();
  else
    path = std::make_unique<TzrBaseIndexPath>(nullptr);
  if (keepPosition && m_path) {
    // A path of one index says nothing about the place in another. The current record is read so
    // that its key in the new index can be built from its fields, and RepositionPath then looks
    // that key up in the index.
    if (RecordGetInternal(0, m_record.data()) != 0) return zrecNoCurrentRecord;
    int32_t code = CodeOf(path->SetToRecord(m_record.data(), m_path->m_ref));
    if (code == 0 && index) {
      ReadScope read(*this);
      if (read.code) return read.code;
      auto engine = EngineLock();
      code = CodeOf(index->RepositionPath(Transaction(), static_cast<Tzr1xIndexPath&>(*path)));
      if (code == 0) code = path->GetStatus();
    }
    if (code) return code;
  } else {
    path->SetToBegin();
  }
  m_index = index;
  m_path = std::move(path);
  MakeKeyBuffers();
  return 0;
}

int32_t TzrServerCursor::SwitchToIndex(const std::string* indexName, int32_t indexNumber,
                                       bool keepPosition) {
  return Slot([&] { return SwitchToIndexInternal(indexName, indexNumber, keepPosition); });
}

int32_t TzrServerCursor::GetIndexID(int32_t& indexNumber) {
  indexNumber = m_index ? int32_t(m_index->IndexNumber()) : -1;
  return 0;
}

const TzrDataDictionary* TzrServerCursor::GetDictionary() { return &m_table->Dictionary(); }

// From now on each record change of this cursor gets a level of its own even while a transaction
// runs (StartOwnLevel), and its record locks no longer join the table for writing first.
void TzrServerCursor::ExcludeFromTransaction() { m_excluded = true; }

// Adds the index to the definition, saves it, registers the empty index and fills it, all in one
// level that is started even inside a running transaction, so a failure undoes just this work. The
// number of the new index is the old index count: with 3 indexes, numbers 0 to 2, it becomes 3.
int32_t TzrServerCursor::AddIndex(const TzrIndexDescriptor& index) {
  if (m_writeRefused && m_writeRefusal == zrecTableReadOnly) return m_writeRefusal;
  if (int32_t code = CheckWritable()) return code;
  TzrServerDataDict& dict = m_table->MutableDictionary();
  if (dict.Version() < 2) return zrecHigherTableLevelRequired;
  if (!dict.IsDescriptorValid(index)) return zrecInvalidIndexDescriptor;
  if (dict.GetIndexFromName(index.name) >= 0) return zrecIndexAlreadyExists;
  if (dict.IndexCount() >= 256) return zrecTooManyIndexes;
  TzrServerDatabase& db = ServerDatabase();
  int32_t code = db.TransactionStartInternal(false, false, m_privateTable != nullptr);
  if (code) return code;
  code = EnsureTableLink(true);
  if (code == 0) {
    auto engine = EngineLock();
    const int added = dict.IndexCount();
    try {
      dict.AddIndexCopy(index);
      dict.CheckValid();
      dict.SaveToTable(m_table->Streams(), Transaction());
      code = CodeOf(m_table->Indices().AddIndex(Transaction(), uint32_t(added)));
      if (code == 0) code = FillIndex(m_table->Indices().GetIndexEngine(uint32_t(added)));
    } catch (const EzrBaseException& e) {
      code = e.ToStatus().Code();
    }
    // The definition is an object in memory, and the rollback of blocks does not reach it; the new
    // entry has to be taken out by hand. The test on the count skips this when the entry was never
    // added.
    if (code && dict.IndexCount() > added) {
      // The indices engine lets go of an index the definition has lost
      // already; the rollback below undoes its blocks.
      dict.RemoveIndex(added);
      if (m_table->Indices().IndexEngineCount() > uint32_t(added))
        (void)CodeOf(m_table->Indices().RemoveIndex(Transaction(), uint32_t(added)));
    }
  }
  if (code == 0) return db.TransactionCommitInternal();
  (void)db.TransactionRollbackInternal();
  return code;
}

int32_t TzrServerCursor::FillIndex(Tzr1xIndexEngine& index) {
  // The indices engine registers a new index empty: every record gets its
  // key here; a second record with one key in a unique index is 9729.
  TzrBaseTransaction* tx = Transaction();
  TzrBaseRecordEngine& records = m_table->Records();
  std::vector<uint8_t> record(m_record.size());
  auto key = index.KeyEngine().AllocateKey();
  uint64_t ref = 0;
  for (;;) {
    CheckTimeout();
    // NextRecord gives the record behind ref: starting from 0 yields the first one, and a next of
    // 0 says there are no more. Records are read into a buffer of their own, so the cursor's
    // m_record stays as it was.
    uint64_t next = 0;
    if (int32_t code = CodeOf(records.NextRecord(tx, next, ref, record.data()))) return code;
    if (next == 0) return 0;
    ref = next;
    if (int32_t code =
            CodeOf(index.KeyEngine().BuildKey(record.data(), key.get(), int64_t(ref), 0, 0)))
      return code;
    bool inserted = false;
    if (int32_t code = CodeOf(index.InsertKey(tx, key.get(), ref, nullptr, inserted))) return code;
    if (!inserted) return zrecKeyViolation;
  }
}

int32_t TzrServerCursor::DropIndex(const std::string* indexName, int32_t indexNumber) {
  if (m_writeRefused && m_writeRefusal == zrecTableReadOnly) return m_writeRefusal;
  if (int32_t code = CheckWritable()) return code;
  TzrServerDataDict& dict = m_table->MutableDictionary();
  // An unknown name gives a negative number, which the range test below refuses like any other bad
  // number.
  if (indexName && !indexName->empty()) indexNumber = dict.GetIndexFromName(*indexName);
  if (dict.Version() < 2) return zrecHigherTableLevelRequired;
  if (indexNumber < 0 || indexNumber >= dict.IndexCount()) return zrecIndexDoesNotExist;
  {
    // A cursor standing on the index would keep a dropped engine.
    std::lock_guard<std::mutex> guard(m_table->m_cursorLock);
    // The test covers all cursors on the table, this one included: switch to another index or to
    // physical order before dropping the one in use.
    for (const TzrServerCursor* cursor : m_table->m_cursors)
      if (cursor->m_index && int32_t(cursor->m_index->IndexNumber()) == indexNumber)
        return zrecTableIsOpen;
  }
  TzrServerDatabase& db = ServerDatabase();
  int32_t code = db.TransactionStartInternal(false, false, m_privateTable != nullptr);
  if (code) return code;
  code = EnsureTableLink(true);
  if (code == 0) {
    auto engine = EngineLock();
    try {
      dict.RemoveIndex(indexNumber);
      dict.SaveToTable(m_table->Streams(), Transaction());
      code = CodeOf(m_table->Indices().RemoveIndex(Transaction(), uint32_t(indexNumber)));
    } catch (const EzrBaseException& e) {
      code = e.ToStatus().Code();
    }
  }
  if (code == 0) return db.TransactionCommitInternal();
  (void)db.TransactionRollbackInternal();
  return code;
}

// --- Positioning ----------------------------------------------------------------------------

void TzrServerCursor::SetToBeginInternal() {
  if (m_held)
    m_held->pos = -1;
  else
    m_path->SetToBegin();
}

void TzrServerCursor::SetToEndInternal() {
  if (m_held)
    m_held->pos = m_held->count;
  else
    m_path->SetToEnd();
}

int32_t TzrServerCursor::SetToBegin() {
  // Both bodies are the same one, because SetToBeginInternal itself tells held rows from a path.
  auto begin = [&] {
    SetToBeginInternal();
    return 0;
  };
  return ReadSlot(true, begin, begin);
}

int32_t TzrServerCursor::SetToEnd() {
  auto end = [&] {
    SetToEndInternal();
    return 0;
  };
  return ReadSlot(true, end, end);
}

// Both cursors must be on the same table object and share one session lock. With the same index
// the path is copied; otherwise the other cursor's current record is read and a path is set from
// its fields and reference. The range of this cursor then applies, so it may end up at the
// beginning or end instead of on the record.
int32_t TzrServerCursor::SetToCursor(TzrAbstractCursor* other) {
  if (other == this) return 0;
  return Slot([&]() -> int32_t {
    auto* source = dynamic_cast<TzrServerCursor*>(other);
    if (!source) return zrecInvalidHandle;
    if (source->m_table != m_table) return zrecCursorOfOtherTable;
    if (&source->SessionLock() != &SessionLock()) return zrecDifferentSessions;
    if (source->m_index == m_index) {
      int32_t code = CodeOf(m_path->Assign(*source->m_path));
      if (code) return code;
    } else {
      int32_t code = source->RecordGetInternal(0, m_record.data());
      if (code) return code;
      code = CodeOf(m_path->SetToRecord(m_record.data(), source->m_path->m_ref));
      if (code) return code;
    }
    ApplyRangeToPath();
    return 0;
  });
}

int32_t TzrServerCursor::GetBookmark(void* bookmark, int32_t size) {
  return Slot(
      [&] { return CodeOf(m_path->GetBookmark(static_cast<uint8_t*>(bookmark), uint32_t(size))); });
}

int32_t TzrServerCursor::CompareBookmarks(const void* bookmark1, const void* bookmark2,
                                          int32_t size, int32_t& result) {
  return Slot([&] {
    int order = 0;
    int32_t code = CodeOf(m_path->CompareBookmarks(static_cast<const uint8_t*>(bookmark1),
                                                   static_cast<const uint8_t*>(bookmark2),
                                                   uint32_t(size), order));
    result = order;
    return code;
  });
}

// The path is set first and tested afterwards: a bookmark whose key lies outside the range answers
// zrecRecordNotFound with the path already moved.
int32_t TzrServerCursor::SetToBookmark(const void* bookmark, int32_t size) {
  return Slot([&]() -> int32_t {
    int32_t code =
        CodeOf(m_path->SetToBookmark(static_cast<const uint8_t*>(bookmark), uint32_t(size)));
    if (code) return code;
    if (m_index && m_path->m_keyValid && KeyInRange(m_path->m_key.get()) != 0)
      return zrecRecordNotFound;
    return 0;
  });
}

// key is a record buffer from which the search key is built. After a hit the cursor stands just
// before the entry, or just after it for a backward search, so the next step in that direction
// returns the record found.
int32_t TzrServerCursor::SetToKey(TzrKeySearchAction action, int32_t fieldCount,
                                  int32_t partialLength, const void* key) {
  return Slot([&]() -> int32_t {
    if (!m_index) return zrecNoAssociatedIndex;
    int32_t code = BuildKey(key, m_searchKey.get(), fieldCount, partialLength);
    if (code) return code;
    ReadScope read(*this);
    if (read.code) return read.code;
    auto engine = EngineLock();
    bool found = false;
    auto& path = static_cast<Tzr1xIndexPath&>(*m_path);
    code = CodeOf(m_index->FindKey(Transaction(), m_searchKey.get(), fieldCount, partialLength, 0,
                                   path, uint8_t(action), found));
    if (code) return code;
    // Only the two equal searches report zrecRecordNotFound. The others answer 0 even without a
    // hit and leave the cursor at the end, or at the beginning for a backward search, so that the
    // next step reports it. The backward test relies on the order of the enumeration's values.
    const bool exact = action == zrksFirstEqual || action == zrksLastEqual;
    const bool backward = action >= zrksLastEqual && action <= zrksLastBelow;
    if (found) {
      ApplyRangeToPath();
      if (m_path->IsOnRecord()) {
        if (backward)
          m_path->SetCrackAfter();
        else
          m_path->SetCrackBefore();
        return 0;
      }
      // The entry was found but lies outside the range, and ApplyRangeToPath has already moved the
      // path to the beginning or the end.
      return exact ? zrecRecordNotFound : 0;
    }
    if (backward)
      m_path->SetToBegin();
    else
      m_path->SetToEnd();
    return exact ? zrecRecordNotFound : 0;
  });
}

// --- Reading moves --------------------------------------------------------------------------

void TzrServerCursor::StartFilterTimer() {
  // The limit is counted per move, not per record. With a tick count of 5000 and a limit of 500
  // the deadline is 5500; a record tested at 5501 is past it, one at 5500 is not.
  m_filterDeadline = zrGetTickCount64() + m_filterTimeout;
}

// Bulk work such as a count by scan ignores the filter's limit and ends only when the time of the
// whole request has run out, which a remaining time of 1 stands for. A filter limit of 0 means no
// limit.
int32_t TzrServerCursor::FilterTimedOut() const {
  if (m_bulkDepth > 0) return GetTimeRemaining() == 1 ? zrecOperationTimedOut : 0;
  if (m_filterTimeout == 0) return 0;
  return zrGetTickCount64() > m_filterDeadline ? zrecFilterTimedOut : 0;
}

// Moves one entry and reads its record, with no regard to the filter. When a key has passed the
// far bound, the path stands on that key already; Step then sends it to the end or beginning to
// match the code.
int32_t TzrServerCursor::StepOnce(bool forward, void* buffer) {
  TzrBaseTransaction* tx = Transaction();
  if (m_index) {
    auto& path = static_cast<Tzr1xIndexPath&>(*m_path);
    bool found = false;
    int32_t code =
        CodeOf(forward ? m_index->NextKey(tx, path, found, &m_keptLeaf) : m_index->PriorKey(tx, path, found));
    if (code) return code;
    if (!found) return forward ? zrecAtEndOfTable : zrecAtBeginningOfTable;
    if (forward && AboveHigh(path.m_key.get())) return zrecAtEndOfTable;
    if (!forward && BelowLow(path.m_key.get())) return zrecAtBeginningOfTable;
    if (!buffer) return 0;
    // Outside a transaction neighbouring keys mostly lead into one block.
    if (!tx) return CodeOf(m_table->Records().ReadRecordKept(m_kept, buffer, path.m_ref));
    return CodeOf(m_table->Records().ReadRecord(tx, buffer, path.m_ref));
  }
  // Physical order: the path holds the record reference it stands by.
  TzrBaseRecordEngine& records = m_table->Records();
  TzrBaseIndexPath& path = *m_path;
  uint64_t ref = 0;
  // A crack beside a record means that a step towards it returns that record itself. Standing
  // before record 5, a forward step gives 5; standing on 5, it gives the one behind it. If the
  // record cannot be read any more, the search goes on from its reference.
  const bool onOwnCrack = !path.m_deleted && path.m_ref != 0 &&
                          path.m_state == (forward ? zrpsCrackBefore : zrpsCrackAfter);
  if (onOwnCrack && records.ReadRecord(tx, buffer, path.m_ref).ok()) {
    ref = path.m_ref;
  } else {
    // A reference of 0 makes the record engine start from the first record, or from the last for a
    // backward step.
    uint64_t current = 0;
    if (path.IsOnRecord() || path.IsOnCrack()) current = path.m_ref;
    int32_t code = CodeOf(forward ? records.NextRecord(tx, ref, current, buffer, &m_kept)
                                  : records.PriorRecord(tx, ref, current, buffer, &m_kept));
    if (code) return code;
  }
  if (ref == 0) return forward ? zrecAtEndOfTable : zrecAtBeginningOfTable;
  path.Clear();
  path.m_ref = ref;
  path.m_state = zrpsOnEntry;
  return 0;
}

// A forward step in record order outside a transaction that stays in the
// data block the last step kept pinned. While no committed image of the
// table's file has changed since, that image is what the full step would
// read, so the next record is found in it without the table's read portal
// and engine lock; any change, a transaction, a filter, a record lock or
// another block takes the full step.
bool TzrServerCursor::StepInKeptBlock(uint8_t lock, void* buffer) {
  const uint8_t* record = StepInKeptBlockInPlace(lock);
  if (!record) return false;
  if (buffer) std::memcpy(buffer, record, m_table->Records().RecordLength());
  return true;
}

const uint8_t* TzrServerCursor::StepInKeptBlockInPlace(uint8_t lock) {
  // The answer points into the pinned block and is good only while m_kept still holds that block;
  // copy the record before the cursor is used again. A null answer means no more than that the
  // full step has to be taken.
  TzrBaseIndexPath& path = *m_path;
  if (m_index || lock != 0 || path.m_state != zrpsOnEntry || path.m_deleted || FilterActive() || Transaction())
    return nullptr;
  // The reference is advanced in a local and stored in the path only on success, so after a null
  // the full step starts from an unchanged position.
  uint64_t ref = path.m_ref;
  const uint8_t* record = m_table->Records().NextKeptRecord(m_kept, ref);
  if (!record) return nullptr;
  // As the full step leaves it: on the record, no key (the state and the
  // deleted mark are as required above).
  path.m_ref = ref;
  path.m_keyValid = false;
  return record;
}

// The same for a forward step in index order that stays in the leaf the
// last step kept pinned and reads its record from the kept data block: the
// kept images are what the full step would read while no committed image of
// the file has changed, so the step needs neither the read portal nor the
// engine lock. Anything else (a bound passed, another leaf or block, a
// change, a transaction, a filter, a lock) takes the full step.
bool TzrServerCursor::StepIndexInKeptBlocks(uint8_t lock, void* buffer) {
  if (!buffer) return false;
  const uint8_t* record = StepIndexInKeptBlocksInPlace(lock);
  if (!record) return false;
  std::memcpy(buffer, record, m_table->Records().RecordLength());
  return true;
}

const uint8_t* TzrServerCursor::StepIndexInKeptBlocksInPlace(uint8_t lock, bool* pastHigh) {
  if (!m_index || lock != 0 || FilterActive() || Transaction()) return nullptr;
  auto& path = static_cast<Tzr1xIndexPath&>(*m_path);
  const uint8_t* page = nullptr;
  const uint8_t* key = nullptr;
  uint32_t slot = 0;
  uint64_t ref = 0;
  // This only looks at the next entry. The path is moved by PlaceOnKept once the record has been
  // found in the kept data block as well; until then a null leaves it where it was, ready for the
  // full step.
  if (!m_index->PeekNextInKeptLeaf(m_keptLeaf, path, page, slot, key, ref)) return nullptr;
  // Null alone cannot say whether the range is over or the blocks just did not serve; pastHigh
  // lets RecordGetNextInPlace end there without a full step.
  if (AboveHigh(key)) {
    if (pastHigh) *pastHigh = true;
    return nullptr;
  }
  const uint8_t* record = m_table->Records().CurrentKeptRecord(m_kept, ref);
  if (!record) return nullptr;
  m_index->PlaceOnKept(path, page, slot);
  return record;
}

// The common way of the reading moves: try the kept blocks, then join, lock the engine, jump to
// the near range bound if the cursor comes from outside, step until a record passes the filter,
// and lock the record if asked. A cursor already at the end in question keeps answering the same
// code.
int32_t TzrServerCursor::Step(bool forward, uint8_t lock, void* buffer) {
  if (forward && (StepInKeptBlock(lock, buffer) || StepIndexInKeptBlocks(lock, buffer))) {
    (void)Notify(zrnaRecordRead, false, {static_cast<void*>(buffer)});
    return 0;
  }
  if (forward && m_path->IsAtEnd()) return zrecAtEndOfTable;
  if (!forward && m_path->IsAtBegin()) return zrecAtBeginningOfTable;
  // A read that locks joins for writing before it reads: a read link taken
  // first would have to be converted, and two such conversions deadlock.
  if (lock != 0) {
    if (int32_t code = JoinToLockRecords()) return code;
  }
  ReadScope read(*this);
  if (read.code) return read.code;
  int32_t code = 0;
  {
    std::lock_guard<std::recursive_timed_mutex> engine(m_table->m_engineLock);
    TzrBaseTransaction* tx = Transaction();
    if (m_index) {
      auto& path = static_cast<Tzr1xIndexPath&>(*m_path);
      // Coming from the beginning with a low bound, the cursor searches for the bound instead of
      // reading up to it. For a low bound of 10 the search takes the first key not below 10, or
      // the first above 10 if the bound is exclusive. Backwards the high bound serves in the same
      // way.
      const RangeBound& bound = forward ? m_low : m_high;
      if (bound.active && (forward ? path.IsAtBegin() : path.IsAtEnd())) {
        bool found = false;
        uint8_t action = forward ? (bound.exclusive ? zrkaFirstGreater : zrkaFirstGreaterOrEqual)
                                 : (bound.exclusive ? zrkaLastLess : zrkaLastLessOrEqual);
        code = CodeOf(m_index->FindKey(tx, bound.key.get(), bound.fieldCount, bound.partialLength,
                                       0, path, action, found, m_keptDescent));
        if (code) return code;
        if (!found || (forward ? path.IsAtEnd() : path.IsAtBegin())) {
          if (forward) {
            path.SetToEnd();
            return zrecAtEndOfTable;
          }
          path.SetToBegin();
          return zrecAtBeginningOfTable;
        }
        // The search has landed on the first entry of the range. Put beside it, the path makes the
        // following StepOnce return this entry and not its neighbour.
        if (forward)
          path.SetCrackBefore();
        else
          path.SetCrackAfter();
      }
    }
    // The filter tests a whole record, so a caller who wants only the move still needs a buffer to
    // read into.
    if (!buffer && (FilterActive() || (forward ? m_high.active : m_low.active)))
      buffer = m_record.data();
    if (m_filter) StartFilterTimer();
    for (;;) {
      code = StepOnce(forward, buffer);
      if (code == zrecAtEndOfTable) m_path->SetToEnd();
      if (code == zrecAtBeginningOfTable) m_path->SetToBegin();
      if (code || !FilterActive() || m_filter->MatchRecord(buffer)) break;
      // On a time-out the path stays on the last record tested, so calling again goes on from
      // there and does not start over.
      if ((code = FilterTimedOut()) != 0) break;
    }
  }
  // The portal is let go before waiting for a record lock: whoever holds the record may need the
  // portal's write side to commit, and would wait for this reader while this reader waits for the
  // record.
  read.End();
  if (code == 0 && lock != 0) {
    bool newly = false;
    if (AcquireRecordLock(int64_t(m_path->m_ref), false, newly) != 0) {
      // The record could not be locked, so it does not count as read. The path goes back beside
      // it, and the next step in the same direction tries the same record again.
      if (forward)
        m_path->SetCrackBefore();
      else
        m_path->SetCrackAfter();
      return zrecRecordLockedByOther;
    }
  }
  if (code == 0) (void)Notify(zrnaRecordRead, false, {static_cast<void*>(buffer)});
  return code;
}

int32_t TzrServerCursor::RecordGetNextInternal(uint8_t lock, void* buffer) {
  return Step(true, lock, buffer);
}

// A forward step that avoids copying where it can: record points either into a pinned block or at
// buffer. The caller must always read through record, since buffer is not filled when a kept block
// answers, and must be done with it before the cursor moves on.
int32_t TzrServerCursor::RecordGetNextInPlace(void* buffer, const uint8_t*& record) {
  record = static_cast<const uint8_t*>(buffer);
  const bool plain = !FilterActive() && !HasExtenders() && !Transaction();
  // A step that stays in the kept data block (record order) or in the kept
  // leaf and data block (index order) answers the record where it lies, as
  // Step's own fast steps would copy it (nobody is notified of a read).
  if (plain) {
    bool pastHigh = false;
    if (const uint8_t* kept = m_index ? StepIndexInKeptBlocksInPlace(0, &pastHigh) : StepInKeptBlockInPlace(0)) {
      record = kept;
      return 0;
    }
    // The next key in the kept leaf lies above the range: the full step
    // would read it, find it above the range, end there and answer the end.
    if (pastHigh) {
      m_path->SetToEnd();
      return zrecAtEndOfTable;
    }
  }
  if (m_index || !plain) return RecordGetNextInternal(0, buffer);
  // Outside a transaction the step in physical order ends with the record's
  // block in m_kept.
  if (const int32_t code = Step(true, 0, nullptr)) return code;
  // If the block was not kept after all, the record the path now stands on is read again, this
  // time into the buffer.
  if (const uint8_t* kept = m_table->Records().KeptRecord(m_kept, m_path->m_ref)) {
    record = kept;
    return 0;
  }
  return RecordGetInternal(0, buffer);
}

int32_t TzrServerCursor::RecordGetPriorInternal(uint8_t lock, void* buffer) {
  return Step(false, lock, buffer);
}

int32_t TzrServerCursor::RecordGetNext(uint8_t lock, void* buffer) {
  return ReadSlot(
      lock == 0, [&] { return HeldStep(true, buffer); }, [&] { return RecordGetNextInternal(lock, buffer); });
}

int32_t TzrServerCursor::RecordGetPrior(uint8_t lock, void* buffer) {
  return ReadSlot(
      lock == 0, [&] { return HeldStep(false, buffer); }, [&] { return RecordGetPriorInternal(lock, buffer); });
}

// Walks the records whose key equals the given one. The first call searches for the first or last
// of them, later calls move on from the current position, so the same key and counts must be
// passed each time: the search key is rebuilt on every call.
int32_t TzrServerCursor::RecordGetForKey(int32_t fieldCount, int32_t partialLength, const void* key,
                                         void* buffer, bool forward, bool firstCall) {
  return Slot([&]() -> int32_t {
    if (!m_index) return zrecNoAssociatedIndex;
    int32_t code = BuildKey(key, m_searchKey.get(), fieldCount, partialLength);
    if (code) return code;
    ReadScope read(*this);
    if (read.code) return read.code;
    auto engine = EngineLock();
    TzrBaseTransaction* tx = Transaction();
    auto& path = static_cast<Tzr1xIndexPath&>(*m_path);
    const TzrBaseKeyEngine& ke = m_index->KeyEngine();
    if (!buffer && FilterActive()) buffer = m_record.data();
    if (FilterActive()) StartFilterTimer();
    for (;;) {
      bool found = false;
      if (firstCall) {
        code = CodeOf(m_index->FindKey(tx, m_searchKey.get(), fieldCount, partialLength, 0, path,
                                       forward ? zrkaFirstEqual : zrkaLastEqual, found));
        found = found && path.IsOnRecord();
        firstCall = false;
      } else {
        code = CodeOf(forward ? m_index->NextKey(tx, path, found)
                              : m_index->PriorKey(tx, path, found));
        // Moving to a neighbour can leave the group of equal keys, so each one is compared with
        // the search key again.
        found = found &&
                ke.CompareKeys(path.m_key.get(), m_searchKey.get(), fieldCount, partialLength) == 0;
      }
      if (code) return code;
      if (found && KeyInRange(path.m_key.get()) != 0) found = false;
      if (!found) {
        // After the last match the path is put at the end, or at the beginning for a backward
        // walk, and not left on a record with another key.
        if (forward)
          path.SetToEnd();
        else
          path.SetToBegin();
        return zrecRecordNotFound;
      }
      if (buffer) {
        code = CodeOf(m_table->Records().ReadRecord(tx, buffer, path.m_ref));
        if (code) return code;
      }
      if (!FilterActive() || m_filter->MatchRecord(buffer)) break;
      if ((code = FilterTimedOut()) != 0) return code;
    }
    (void)Notify(zrnaRecordRead, false, {buffer});
    return 0;
  });
}

// --- Ranges and keys ------------------------------------------------------------------------

void TzrServerCursor::RangeResetInternal() {
  m_low.active = false;
  m_high.active = false;
}

int32_t TzrServerCursor::RangeSetInternal(int32_t lowFieldCount, int32_t lowPartialLength,
                                          const void* lowKey, bool lowInclusive,
                                          int32_t highFieldCount, int32_t highPartialLength,
                                          const void* highKey, bool highInclusive) {
  // The old range is gone even if the new one is refused. A null record leaves its side open, so a
  // call with only a low key sets a range without an upper limit.
  RangeResetInternal();
  if (!m_index) return zrecNoAssociatedIndex;
  struct Side {
    RangeBound& bound;
    int32_t fieldCount, partialLength;
    const void* record;
    bool inclusive;
  };
  for (Side side : {Side{m_low, lowFieldCount, lowPartialLength, lowKey, lowInclusive},
                    Side{m_high, highFieldCount, highPartialLength, highKey, highInclusive}}) {
    if (!side.record) continue;
    int32_t code = BuildKey(side.record, side.bound.key.get(), side.fieldCount, side.partialLength);
    if (code) {
      // The low side may already be active when the high key fails; both are cleared so that no
      // half-set range stays.
      RangeResetInternal();
      return code;
    }
    side.bound.fieldCount = side.fieldCount;
    side.bound.partialLength = side.partialLength;
    side.bound.exclusive = !side.inclusive;
    side.bound.active = true;
  }
  // A position from the old range may lie outside the new one. From the beginning, the next
  // forward step searches for the low bound.
  m_path->SetToBegin();
  return 0;
}

int32_t TzrServerCursor::RangeSet(int32_t lowFieldCount, int32_t lowPartialLength,
                                  const void* lowKey, bool lowInclusive, int32_t highFieldCount,
                                  int32_t highPartialLength, const void* highKey,
                                  bool highInclusive) {
  return Slot([&] {
    int32_t code = RangeSetInternal(lowFieldCount, lowPartialLength, lowKey, lowInclusive,
                                    highFieldCount, highPartialLength, highKey, highInclusive);
    if (code) RangeResetInternal();
    return code;
  });
}

int32_t TzrServerCursor::RangeReset() {
  return Slot([&] {
    RangeResetInternal();
    return 0;
  });
}

int32_t TzrServerCursor::CompareKeys(int32_t fieldCount, int32_t partialLength, const void* key1,
                                     const void* key2, int32_t& result) {
  return Slot([&]() -> int32_t {
    if (!m_index) return zrecNoAssociatedIndex;
    auto a = m_index->KeyEngine().AllocateKey();
    auto b = m_index->KeyEngine().AllocateKey();
    int32_t code = BuildKey(key1, a.get(), fieldCount, partialLength);
    if (code == 0) code = BuildKey(key2, b.get(), fieldCount, partialLength);
    if (code) return code;
    result = m_index->KeyEngine().CompareKeys(a.get(), b.get(), fieldCount, partialLength);
    return 0;
  });
}

// --- Counts -----------------------------------------------------------------------------------

int32_t TzrServerCursor::CountByScan(int32_t mode, int64_t& count) {
  count = 0;
  auto saved = SavePath();
  std::unique_ptr<TzrBaseFilterEngine> detached;
  if (mode < 3) detached = std::move(m_filter);
  // While the bulk depth is raised, FilterTimedOut looks at the time of the request: a long count
  // would otherwise end at the filter's limit, which is meant for one move.
  EnterBulk();
  m_path->SetToBegin();
  int32_t code = 0;
  while ((code = RecordGetNextInternal(0, nullptr)) == 0) ++count;
  // Reaching the end is how the scan normally finishes and is no error; any other code is handed
  // on along with the count so far.
  if (code == zrecAtEndOfTable) code = 0;
  LeaveBulk();
  if (detached) m_filter = std::move(detached);
  RestorePath(*saved);
  return code;
}

int32_t TzrServerCursor::GetRecordCountInternal(int32_t mode, int64_t& count) {
  count = 0;
  // Picks the cheapest way that fits the mode. With an index, mode 1 takes the index's key count,
  // mode 2 scans by range without the filter, and higher modes scan with both. In mode 0 or
  // without an index the table's record count serves, unless the mode is above 2 and a filter is
  // active. With neither range nor filter nothing is scanned.
  const bool ranged = m_low.active || m_high.active;
  bool scan = false;
  if (mode == 0 || !m_index)
    scan = mode > 2 && FilterActive();
  else
    scan = mode >= 2 && (ranged || FilterActive());
  if (scan) return CountByScan(mode, count);
  ReadScope read(*this);
  if (read.code) return read.code;
  auto engine = EngineLock();
  uint32_t n = 0;
  int32_t code = (mode == 0 || !m_index)
                     ? CodeOf(m_table->Records().GetRecordCount(Transaction(), n))
                     : CodeOf(m_index->GetKeyCount(Transaction(), n));
  count = n;
  return code;
}

int32_t TzrServerCursor::GetRecordCount(int64_t& count) {
  return GetRecordCountEx(4, count);
}

// Held rows have no filter or range: every mode counts them all.
int32_t TzrServerCursor::GetRecordCountEx(int32_t mode, int64_t& count) {
  return ReadSlot(
      true,
      [&] {
        count = m_held->count;
        return 0;
      },
      [&] { return GetRecordCountInternal(mode, count); });
}

// --- Records ----------------------------------------------------------------------------------

int32_t TzrServerCursor::ReadAtPath(void* buffer) {
  // The index may have changed since the path was set, so the place is looked up again before its
  // status is trusted. With a null buffer the method only makes sure that the cursor still stands
  // on a record.
  if (m_index) {
    int32_t code =
        CodeOf(m_index->RepositionPath(Transaction(), static_cast<Tzr1xIndexPath&>(*m_path)));
    if (code) return code;
  }
  if (int32_t status = m_path->GetStatus()) return status;
  if (!buffer) return 0;
  return CodeOf(m_table->Records().ReadRecord(Transaction(), buffer, m_path->m_ref));
}

// The lock comes before the read, so that the record returned cannot be changed by another cursor
// in between, and before the read portal, so that waiting for the lock holds up no committer. A
// record the filter rejects answers zrecNoCurrentRecord.
int32_t TzrServerCursor::RecordGetInternal(uint8_t lock, void* buffer) {
  bool newly = false;
  if (lock != 0) {
    if (int32_t status = m_path->GetStatus()) return status;
    if (int32_t code = JoinToLockRecords()) return code;  // 10255 or 10249 as they are
    if (AcquireRecordLock(int64_t(m_path->m_ref), false, newly)) return zrecRecordLockedByOther;
  }
  int32_t code = 0;
  {
    ReadScope read(*this);
    code = read.code;
    if (code == 0) {
      auto engine = EngineLock();
      if (!buffer && FilterActive()) buffer = m_record.data();
      code = ReadAtPath(buffer);
      if (code == 0 && buffer && FilterActive() && !m_filter->MatchRecord(buffer))
        code = zrecNoCurrentRecord;
    }
  }
  if (code == 0 && buffer) (void)Notify(zrnaRecordRead, false, {buffer});
  // Only a lock taken by this very call is given back; one the cursor held before stays.
  if (code && newly) ReleaseRecordLock(int64_t(m_path->m_ref), false);
  return code;
}

int32_t TzrServerCursor::RecordGet(uint8_t lock, void* buffer) {
  auto held = [&] {
    if (m_held->pos < 0) return zrecAtBeginningOfTable;
    if (m_held->pos >= m_held->count) return zrecAtEndOfTable;
    if (buffer) std::memcpy(buffer, HeldRecord(m_held->pos), m_held->length);
    return 0;
  };
  return ReadSlot(lock == 0, held, [&] { return RecordGetInternal(lock, buffer); });
}

int32_t TzrServerCursor::RecordInsertInternal(uint8_t lock, bool applyDefaults,
                                              const void* buffer, bool place) {
  // The insert fills in defaults, the auto-increment value and the revision. It works on a copy,
  // so the caller's buffer stays as it was; RecordInsertInPlace writes these values into the
  // caller's data. The buffer must hold at least one record length.
  std::vector<uint8_t> record(static_cast<const uint8_t*>(buffer),
                              static_cast<const uint8_t*>(buffer) + m_record.size());
  return RecordInsertInPlace(lock, applyDefaults, record.data(), place);
}

int32_t TzrServerCursor::RecordInsertInPlace(uint8_t lock, bool applyDefaults, uint8_t* data, bool place) {
  if (m_writeRefused) return m_writeRefusal;
  if (int32_t code = CheckWritable()) return code;
  bool pseudoTaken = false;
  // A new record has no reference to lock yet, so the cursor locks its pseudo record for the time
  // of the insert. That number has 0x7FFFFFFF in the upper half and the cursor's own number below,
  // 0x7FFFFFFF00000001 for the first cursor, so cursors do not wait for each other here. An
  // exclusive cursor needs none of this.
  if (m_shareMode != kzrShareExclusive &&
      AcquireRecordLock(m_pseudoRecord, false, pseudoTaken) != 0)
    return zrecFileLocked;
  const TzrServerDataDict& dict = m_table->Dictionary();
  const std::span<uint8_t> record(data, m_record.size());
  int32_t code = RunChange([&](bool started) -> int32_t {
      int32_t code = 0;
      auto engine = EngineLock();
      TzrBaseTransaction* tx = Transaction();
      if (applyDefaults && dict.HasDefaultFields()) dict.ApplyDefaults(record.data());
      int field = -1;
      // A value other than 0 given by the caller is kept; null or 0 takes the next number. This
      // must come before the test for required fields, which would otherwise refuse an
      // auto-increment field that is about to be filled.
      if (dict.HasAutoIncField(field) && m_table->AutoInc()) {
        bool isNull = true;
        uint32_t value = 0;
        dict.GetRecordField(field, record.data(), isNull, &value);
        if (isNull || value == 0) {
          code = CodeOf(m_table->AutoInc()->NextValue(tx, value));
          if (code == 0) dict.SetRecordField(field, record.data(), &value);
        }
      }
      if (code == 0 && dict.HasRequiredFields() && !dict.HasAllRequiredFields(record.data()))
        code = zrecFieldValueRequired;
      // A caller who wants the new record locked expects the cursor to stand on it. A record
      // outside the range or rejected by the filter could not be stood on, so it is refused before
      // anything is stored.
      if (code == 0 && lock != 0) {
        if (m_index) {
          auto key = m_index->KeyEngine().AllocateKey();
          code = BuildKey(record.data(), key.get(), 0, 0);
          if (code == 0 && KeyInRange(key.get()) != 0) code = zrecRecordLockFailed;
        }
        if (code == 0 && FilterActive() && !m_filter->MatchRecord(record.data()))
          code = zrecRecordLockFailed;
      }
      if (code == 0)
        code = Notify(zrnaRecordInsert, true, {int64_t{lock}, static_cast<void*>(record.data())});
      if (code == 0 && dict.HasRecRevField(field) && dict.IsFieldNull(field, record.data())) {
        int32_t zero = 0;
        dict.SetRecordField(field, record.data(), &zero);
      }
      uint64_t ref = 0;
      if (code == 0) code = CodeOf(m_table->Records().InsertRecord(tx, ref, record.data()));
      if (code == 0) {
        auto* indexPath = m_index && place ? static_cast<Tzr1xIndexPath*>(m_path.get()) : nullptr;
        code = CodeOf(m_table->Indices().InsertRecordKeys(tx, record.data(), ref, indexPath));
        if (code == 0 && !m_index && place) code = CodeOf(m_path->SetToRecord(record.data(), ref));
        // In a level of its own the rollback removes the record. In the caller's transaction no
        // rollback follows, so the record that got no complete set of keys is deleted here.
        if (code && !started) (void)m_table->Records().DeleteRecord(tx, ref);
      }
      engine.unlock();
      if (code == 0 && lock != 0) {
        bool newly = false;
        // The record is stored by now and must not be waited for under these conditions, hence
        // noWait. If it cannot be locked, the insert cannot be reported as done, and marking the
        // transaction corrupt keeps it from being committed with the record in it.
        if (!m_path->IsOnRecord() || AcquireRecordLock(int64_t(ref), true, newly) != 0) {
          code = zrecRecordLockFailed;
          tx->MarkCorrupt();
        }
      }
      if (code == 0) {
        (void)Notify(zrnaRecordInsert, false, {int64_t{lock}, static_cast<void*>(record.data())});
      }
      return code;
    }, place);
  if (code == 0 && place) ApplyRangeToPath();
  if (pseudoTaken) ReleaseRecordLock(m_pseudoRecord, false);
  return code;
}

int32_t TzrServerCursor::RecordInsert(uint8_t lock, const void* buffer) {
  return Slot([&] { return RecordInsertInternal(lock, true, buffer); });
}

int32_t TzrServerCursor::RecordModifyInternal(const void* buffer, bool releaseLock) {
  if (m_writeRefused) return m_writeRefusal;
  if (int32_t code = CheckWritable()) return code;
  const TzrServerDataDict& dict = m_table->Dictionary();
  // Changed on a copy, because the new revision number is written into the record and the caller's
  // buffer is constant.
  std::vector<uint8_t> record(static_cast<const uint8_t*>(buffer),
                              static_cast<const uint8_t*>(buffer) + m_record.size());
  // Keeping the lock means the cursor stays on the record, so the new version must still lie in
  // the range and pass the filter. This is tested before anything is locked or written.
  if (!releaseLock) {
    if (m_index) {
      auto key = m_index->KeyEngine().AllocateKey();
      int32_t code = BuildKey(record.data(), key.get(), 0, 0);
      if (code) return code;
      if (KeyInRange(key.get()) != 0) return zrecRecordLockFailed;
    }
    if (FilterActive() && !m_filter->MatchRecord(record.data())) return zrecRecordLockFailed;
  }
  if (dict.HasRequiredFields() && !dict.HasAllRequiredFields(record.data()))
    return zrecFieldValueRequired;
  if (int32_t status = m_path->GetStatus()) return status;
  const int64_t ref = int64_t(m_path->m_ref);
  bool newly = false;
  if (AcquireRecordLock(ref, false, newly)) return zrecRecordLockFailed;
  int32_t code = RunChange([&](bool started) -> int32_t {
      int32_t code = 0;
      auto engine = EngineLock();
      TzrBaseTransaction* tx = Transaction();
      code = ReadAtPath(nullptr);
      int field = -1;
      const bool revisions = dict.HasRecRevField(field);
      // The stored version is read only when something needs it here: the filter, which must
      // accept the record as it stands now, or the revision check.
      if (code == 0 && (FilterActive() || revisions)) {
        code = CodeOf(m_table->Records().ReadRecord(tx, m_record.data(), uint64_t(ref)));
        if (code == 0 && FilterActive() && !m_filter->MatchRecord(m_record.data()))
          code = zrecNoCurrentRecord;
        if (code == 0 && revisions) {
          bool nullOld = true, nullNew = true;
          int32_t stored = 0, given = 0;
          dict.GetRecordField(field, m_record.data(), nullOld, &stored);
          dict.GetRecordField(field, record.data(), nullNew, &given);
          if (nullOld) stored = 0;
          if (nullNew) given = 0;
          // The caller must give back the revision it read. Stored 7 and given 7 writes 8; stored
          // 8 and given 7 means that somebody changed the record in between, and the change is
          // refused. Null counts as 0 on both sides.
          if (stored != given) {
            code = zrecRecordChangedByOther;
          } else {
            int32_t next = stored + 1;
            dict.SetRecordField(field, record.data(), &next);
          }
        }
      }
      if (code == 0)
        code =
            Notify(zrnaRecordModify, true,
                   {static_cast<void*>(record.data()), static_cast<void*>(nullptr), releaseLock});
      auto before = SavePath();
      // The last argument receives the old version of the record. The index update below compares
      // old and new with it, and it is also what gets written back when the keys cannot be
      // changed.
      if (code == 0)
        code = CodeOf(
            m_table->Records().UpdateRecord(tx, record.data(), uint64_t(ref), m_record.data()));
      if (code == 0) {
        auto* indexPath = m_index ? static_cast<Tzr1xIndexPath*>(m_path.get()) : nullptr;
        code = CodeOf(m_table->Indices().UpdateRecordKeys(
            tx, m_record.data(), uint64_t(ref), uint64_t(ref), record.data(), indexPath));
        // Without a level of its own there is no rollback to rely on, so the old version of the
        // record is put back by hand.
        if (code && !started)
          (void)m_table->Records().UpdateRecord(tx, m_record.data(), uint64_t(ref), nullptr);
      }
      engine.unlock();
      if (code == 0) {
        // A new key may have carried the path out of the range, or the filter may no longer accept
        // the record. The path then returns to where it stood before the update, so that the next
        // move goes on from the old place.
        const bool outside =
            (m_index && m_path->m_keyValid && (m_path->IsOnRecord() || m_path->IsOnCrack()) &&
             KeyInRange(m_path->m_key.get()) != 0) ||
            (FilterActive() && !m_filter->MatchRecord(record.data()));
        if (outside) RestorePath(*before);
        bool held = false;
        if (!releaseLock && m_path->IsOnRecord()) {
          bool again = false;
          held = AcquireRecordLock(ref, true, again) == 0;
        }
        if (releaseLock || held) {
          code = Notify(zrnaRecordModify, false,
                        {static_cast<void*>(record.data()), static_cast<void*>(m_record.data()),
                         releaseLock});
          // The change is already stored. If the event refuses it inside the caller's transaction,
          // it cannot be taken back alone, so the whole transaction is marked.
          if (code && !started) tx->MarkCorrupt();
        } else {
          code = zrecRecordLockFailed;
          tx->MarkCorrupt();
        }
      }
      return code;
    });
  // The lock goes when the caller asked for it and the change succeeded, or when this call had
  // taken it itself. A lock held before a failed change stays with the caller.
  if ((code == 0 && releaseLock) || newly) ReleaseRecordLock(ref, true);
  return code;
}

int32_t TzrServerCursor::RecordModify(const void* buffer, bool releaseLock) {
  return Slot([&] { return RecordModifyInternal(buffer, releaseLock); });
}

int32_t TzrServerCursor::RecordDeleteInternal() {
  if (m_writeRefused) return m_writeRefusal;
  if (int32_t code = CheckWritable()) return code;
  if (int32_t status = m_path->GetStatus()) return status;
  const int64_t ref = int64_t(m_path->m_ref);
  bool newly = false;
  if (AcquireRecordLock(ref, false, newly)) return zrecRecordLockedByOther;
  const TzrServerDataDict& dict = m_table->Dictionary();
  int32_t code = RunChange([&](bool started) -> int32_t {
      int32_t code = 0;
      auto engine = EngineLock();
      TzrBaseTransaction* tx = Transaction();
      // The record is read in full because both its index keys and its BLOB numbers come from its
      // fields. It has to happen before the first of them is deleted.
      code = ReadAtPath(m_record.data());
      if (code == 0 && FilterActive() && !m_filter->MatchRecord(m_record.data()))
        code = zrecNoCurrentRecord;
      if (code == 0) code = Notify(zrnaRecordDelete, true, {static_cast<void*>(m_record.data())});
      if (code == 0) {
        auto* indexPath = m_index ? static_cast<Tzr1xIndexPath*>(m_path.get()) : nullptr;
        code = CodeOf(
            m_table->Indices().DeleteRecordKeys(tx, m_record.data(), uint64_t(ref), indexPath));
      }
      std::vector<int> blobFields;
      if (code == 0 && dict.HasBlobFields(&blobFields) && m_table->Blobs()) {
        // Keys go first, then the BLOBs, then the record that refers to them. A field that is null
        // or 0 has no BLOB; the first failure ends the loop and keeps the record from being
        // deleted.
        for (int field : blobFields) {
          bool isNull = true;
          int64_t blob = 0;
          dict.GetRecordField(field, m_record.data(), isNull, &blob);
          if (!isNull && blob != 0) code = CodeOf(BlobEngine().DeleteBlob(tx, uint64_t(blob)));
          if (code) break;
        }
      }
      if (code == 0) code = CodeOf(m_table->Records().DeleteRecord(tx, uint64_t(ref)));
      // In physical order the path keeps the reference and is only marked as deleted, so the next
      // step finds the neighbour from there. With an index, the key deletion above was given the
      // path to adjust.
      if (code == 0 && !m_index) m_path->SetDeleted();
      engine.unlock();
      if (code == 0) {
        code = Notify(zrnaRecordDelete, false, {static_cast<void*>(m_record.data())});
        if (code && !started) tx->MarkCorrupt();
      }
      return code;
    });
  // After a successful delete the lock is released with the transaction named; after a failure
  // only a lock this call took is released, and from the cursor alone.
  if (code == 0 || newly) ReleaseRecordLock(ref, code == 0);
  return code;
}

int32_t TzrServerCursor::RecordDelete(void*) {
  return Slot([&] { return RecordDeleteInternal(); });
}

int32_t TzrServerCursor::RecordIsLocked(uint8_t, int32_t& state) {
  state = 0;
  return Slot([&]() -> int32_t {
    if (int32_t status = m_path->GetStatus()) return status;
    state = m_table->m_locks.IsRecordLocked(this, int64_t(m_path->m_ref));
    return 0;
  });
}

int32_t TzrServerCursor::RecordRelLock(bool all) {
  return Slot([&]() -> int32_t {
    if (all) {
      m_table->m_locks.ReleaseCursorRecordLocks(this);
      return 0;
    }
    if (int32_t status = m_path->GetStatus()) return status;
    m_table->m_locks.ReleaseRecordLock(this, nullptr, int64_t(m_path->m_ref));
    return 0;
  });
}

// --- Table locks --------------------------------------------------------------------------

int32_t TzrServerCursor::TableIsLocked(TzrTableLockType lockType, int32_t& state) {
  state = 0;
  return Slot([&] {
    if (lockType == zrtlRead) state = m_table->m_locks.IsReadLocked(this);
    if (lockType == zrtlWrite) state = m_table->m_locks.IsWriteLocked(this);
    return 0;
  });
}

// A type that is neither read nor write locks nothing and answers 0.
int32_t TzrServerCursor::TableLockAcquire(TzrTableLockType lockType) {
  return Slot([&]() -> int32_t {
    bool granted = true;
    if (lockType == zrtlRead)
      granted = m_table->m_locks.AcquireReadLock(LockTransaction(), this, false);
    else if (lockType == zrtlWrite)
      granted = m_table->m_locks.AcquireWriteLock(LockTransaction(), this, false);
    return granted ? 0 : zrecFileLocked;
  });
}

int32_t TzrServerCursor::TableLockRelease(TzrTableLockType lockType, bool all) {
  return Slot([&] {
    if (all)
      m_table->m_locks.ReleaseCursorTableLocks(this);
    else if (lockType == zrtlRead)
      (void)m_table->m_locks.ReleaseReadLock(this);
    else if (lockType == zrtlWrite)
      (void)m_table->m_locks.ReleaseWriteLock(this);
    return 0;
  });
}

// --- Auto-increment -------------------------------------------------------------------------

uint32_t TzrServerCursor::GetAutoIncValue() {
  uint32_t value = 0;
  if (!m_table->AutoInc()) return 0;
  auto engine = EngineLock();
  TzrStatus s = m_table->AutoInc()->GetValue(Transaction(), value);
  if (!s.ok()) throw EzrServerEngineException(s.Code());
  return value;
}

int32_t TzrServerCursor::AutoIncGet(int32_t& value) {
  value = 0;
  return Slot([&]() -> int32_t {
    ReadScope read(*this);
    if (read.code) return read.code;
    // The counter is unsigned, the interface signed: a stored 3000000000 is returned as
    // -1294967296, and AutoIncSet turns that back into the same counter.
    value = int32_t(GetAutoIncValue());
    return 0;
  });
}

int32_t TzrServerCursor::AutoIncSet(int32_t value) {
  return Slot([&] {
    return Change([&]() -> int32_t {
      if (!m_table->AutoInc()) return zrecCapabilityNotSupported;
      auto engine = EngineLock();
      return CodeOf(m_table->AutoInc()->SetValue(Transaction(), uint32_t(value)));
    });
  });
}

// --- Filters ----------------------------------------------------------------------------------

int32_t TzrServerCursor::FilterAdd(std::unique_ptr<TzrBaseFilterEngine> filter,
                                   TzrFilterHandle& handle) {
  handle = nullptr;
  return Slot([&]() -> int32_t {
    if (!filter) return zrecInvalidFilterHandle;
    filter->SetDictionary(&m_table->Dictionary());
    handle = filter.get();
    if (!m_filter) {
      m_filter = std::move(filter);
    } else if (auto* hub = dynamic_cast<TzrFilterHub*>(m_filter.get())) {
      hub->AddFilter(std::move(filter));
    } else {
      auto made = std::make_unique<TzrFilterHub>(std::move(m_filter), std::move(filter));
      // The hub is a filter too and needs the definition of the table itself; its two members have
      // theirs already.
      made->SetDictionary(&m_table->Dictionary());
      m_filter = std::move(made);
    }
    return 0;
  });
}

int32_t TzrServerCursor::FilterAddSimpleExpression(const void* expression,
                                                   TzrFilterHandle& handle) {
  return FilterAdd(std::make_unique<TzrSimpleExpressionFilter>(expression), handle);
}

int32_t TzrServerCursor::FilterAddCallback(intptr_t userData, TzrCursorFilterCallback callback,
                                           TzrFilterHandle& handle) {
  return FilterAdd(std::make_unique<TzrCallbackFilter>(userData, callback), handle);
}

int32_t TzrServerCursor::FilterSetTimeout(uint32_t ms) {
  return Slot([&] {
    m_filterTimeout = ms;
    return 0;
  });
}

namespace {
TzrBaseFilterEngine* Member(TzrFilterHandle handle) {
  // A handle is nothing but the address FilterAdd gave out. The top filter gets it to find the
  // member meant, whether that is itself or one inside a hub.
  return const_cast<TzrBaseFilterEngine*>(static_cast<const TzrBaseFilterEngine*>(handle));
}
}  // namespace

int32_t TzrServerCursor::FilterActivate(TzrFilterHandle handle) {
  return Slot([&]() -> int32_t {
    if (!m_filter) return zrecInvalidFilterHandle;
    return CodeOf(m_filter->Activate(Member(handle)));
  });
}

int32_t TzrServerCursor::FilterDeactivate(TzrFilterHandle handle) {
  return Slot([&]() -> int32_t {
    if (!m_filter) return zrecInvalidFilterHandle;
    return CodeOf(m_filter->Deactivate(Member(handle)));
  });
}

int32_t TzrServerCursor::FilterRemove(TzrFilterHandle handle) {
  return Slot([&]() -> int32_t {
    if (!m_filter) return zrecInvalidFilterHandle;
    // A null handle removes the whole filter, hub and members alike.
    if (!handle) {
      m_filter->Detach();
      m_filter.reset();
      return 0;
    }
    // Release gets the owning pointer by reference because removing a member may replace or empty
    // it. The top filter is therefore fetched first and not called through the pointer that may
    // change.
    TzrBaseFilterEngine* top = m_filter.get();
    return CodeOf(top->Release(Member(handle), m_filter));
  });
}

// Moves to the first record that passes the given filter, along with the cursor's own filter if
// that is active. The given filter is not added to the cursor. Without a match the path is left at
// the end and the answer is zrecNoCurrentRecord.
int32_t TzrServerCursor::SetToFilterMatchInternal(TzrBaseFilterEngine& filter) {
  filter.SetDictionary(&m_table->Dictionary());
  ReadScope read(*this);
  if (read.code) return read.code;
  auto engine = EngineLock();
  TzrBaseTransaction* tx = Transaction();
  // Each record is tested where it lies; only the one found is copied.
  const size_t length = size_t(m_table->Records().RecordLength());
  // The scan goes on while the test answers true. On a match the record is copied to m_record,
  // since SetToRecord below needs its fields after the scan has let go of the block.
  auto test = [&](const void* record) {
    if (!filter.MatchRecord(record)) return true;
    std::memcpy(m_record.data(), record, length);
    return false;
  };
  // For an index with this key engine the records are scanned directly, as in physical order, and
  // the path is placed in the index afterwards from the record found.
  const bool refIndex =
      m_index && dynamic_cast<const TzrRefKeyEngine*>(&m_index->KeyEngine()) != nullptr;
  int32_t code = 0;
  if (!m_index || refIndex) {
    m_path->Clear();
    uint64_t ref = 0;
    code = CodeOf(m_table->Records().ScanRecords(tx, ref, nullptr, test,
                                                 FilterActive() ? m_filter.get() : nullptr));
    if (code) return code;
    if (ref == 0) {
      m_path->SetToEnd();
    } else {
      code = CodeOf(m_path->SetToRecord(m_record.data(), ref));
      if (code == 0 && m_index)
        code = CodeOf(m_index->RepositionPath(tx, static_cast<Tzr1xIndexPath&>(*m_path)));
    }
  } else {
    auto& path = static_cast<Tzr1xIndexPath&>(*m_path);
    path.SetToBegin();
    // The index engine takes the bounds in its own struct, where the partial length comes before
    // the field count; keep the order when changing either struct.
    TzrRangeBound low{m_low.key.get(), m_low.partialLength, m_low.fieldCount, m_low.exclusive,
                      m_low.active};
    TzrRangeBound high{m_high.key.get(), m_high.partialLength, m_high.fieldCount, m_high.exclusive,
                       m_high.active};
    bool matched = false;
    code = CodeOf(m_index->ScanRange(
        tx, path, m_record.data(),
        [&](const void* record) {
          matched = filter.MatchRecord(record);
          return !matched;
        },
        low, high, FilterActive() ? m_filter.get() : nullptr));
    if (code) return code;
    // The scan can also end because the range is used up; the path then stands on no match and
    // must not look like one.
    if (!matched) path.SetToEnd();
  }
  return m_path->IsOnRecord() ? 0 : zrecNoCurrentRecord;
}

int32_t TzrServerCursor::SetToFilterMatch(TzrFilterHandle filter) {
  return Slot([&]() -> int32_t {
    if (!filter) return zrecInvalidFilterHandle;
    return SetToFilterMatchInternal(*Member(filter));
  });
}

// --- BLOBs ------------------------------------------------------------------------------------

int32_t TzrServerCursor::OpenLinkedTable(const std::string& tableName, TzrServerCursor*& cursor) {
  auto it = m_linkedTables.find(tableName);
  if (it != m_linkedTables.end()) {
    cursor = it->second;
    return 0;
  }
  TzrAbstractCursor* made = nullptr;
  int32_t code = ServerDatabase().CursorOpenInternal(made, tableName, kzrOpenReadOnly,
                                                     kzrShareShared, false, Timeout(), nullptr);
  if (code) return zrecTableDoesNotExist;
  cursor = static_cast<TzrServerCursor*>(made);
  cursor->m_linkOwner = this;
  m_linkedTables.emplace(tableName, cursor);
  return 0;
}

// The callbacks the BLOB engine uses to follow a link into another table. Each passes on callbacks
// of the linked cursor, so a link to a link is followed too. They hold a pointer to this cursor
// and must not be kept beyond its life.
TzrBlobLinkCallbacks TzrServerCursor::LinkCallbacks() {
  TzrBlobLinkCallbacks callbacks;
  callbacks.length = [this](const std::string& table, uint32_t& length, uint64_t linked) {
    TzrServerCursor* other = nullptr;
    if (int32_t code = OpenLinkedTable(table, other)) return code;
    if (!other->m_table->Blobs()) return zrecCapabilityNotSupported;
    ReadScope read(*other);
    if (read.code) return read.code;
    std::unique_lock<std::recursive_timed_mutex> engine;
    if (int32_t code = other->LinkedEngineLock(engine)) return code;
    auto links = other->LinkCallbacks();
    return CodeOf(other->BlobEngine().GetLength(other->Transaction(), length, linked, &links));
  };
  callbacks.read = [this](const std::string& table, uint32_t offset, uint32_t& read,
                          uint8_t* buffer, uint32_t count, uint64_t linked) {
    TzrServerCursor* other = nullptr;
    if (int32_t code = OpenLinkedTable(table, other)) return code;
    if (!other->m_table->Blobs()) return zrecCapabilityNotSupported;
    ReadScope scope(*other);
    if (scope.code) return scope.code;
    std::unique_lock<std::recursive_timed_mutex> engine;
    if (int32_t code = other->LinkedEngineLock(engine)) return code;
    auto links = other->LinkCallbacks();
    int32_t code = CodeOf(other->BlobEngine().Read(other->Transaction(), offset, linked, count,
                                                   &links, buffer, read));
    // Running into the end is no failure here: read carries the number of bytes obtained, and
    // BlobRead itself compares that with the length asked for.
    return code == zrecEndOfBlob ? 0 : code;
  };
  return callbacks;
}

int32_t TzrServerCursor::BlobCreate(int64_t& blob) {
  blob = 0;
  return Slot([&] {
    return Change([&]() -> int32_t {
      uint64_t made = 0;
      auto engine = EngineLock();
      int32_t code = CodeOf(BlobEngine().CreateBlob(Transaction(), made));
      blob = int64_t(made);
      return code;
    });
  });
}

int32_t TzrServerCursor::BlobCreateFile(const std::string& fileName, int64_t& blob) {
  blob = 0;
  return Slot([&] {
    return Change([&]() -> int32_t {
      uint64_t made = 0;
      auto engine = EngineLock();
      int32_t code = CodeOf(BlobEngine().CreateFileBlob(Transaction(), fileName, made));
      blob = int64_t(made);
      return code;
    });
  });
}

int32_t TzrServerCursor::BlobDelete(int64_t blob) {
  return Slot([&] {
    return Change([&] {
      auto engine = EngineLock();
      return CodeOf(BlobEngine().DeleteBlob(Transaction(), uint64_t(blob)));
    });
  });
}

int32_t TzrServerCursor::BlobFree(int64_t blob) {
  return Slot([&]() -> int32_t {
    bool freed = false;
    int32_t code = Change([&] {
      auto engine = EngineLock();
      return CodeOf(BlobEngine().FreeIfEmpty(Transaction(), uint64_t(blob), freed));
    });
    // zrecBlobModified is the answer of a successful call that did free the BLOB: it tells the
    // caller that the number must not stay in the record. 0 means that the BLOB was not empty and
    // still exists.
    return code == 0 && freed ? zrecBlobModified : code;
  });
}

namespace {
// BLOB offsets and lengths are 32-bit in the store: anything outside 0 ..
// 2^32 - 1 is refused here, before it is cut to 32 bits.
bool BlobOffsetHeld(int64_t offset) { return offset >= 0 && offset <= int64_t(UINT32_MAX); }
}  // namespace

int32_t TzrServerCursor::BlobWrite(int64_t blob, int64_t offset, int32_t length,
                                   const void* buffer) {
  if (!BlobOffsetHeld(offset)) return zrecInvalidBlobOffset;
  if (length < 0) return zrecInvalidParameter;
  return Slot([&] {
    return Change([&] {
      auto engine = EngineLock();
      return CodeOf(BlobEngine().Write(Transaction(), uint32_t(offset), uint64_t(blob),
                                       uint32_t(length), static_cast<const uint8_t*>(buffer)));
    });
  });
}

int32_t TzrServerCursor::BlobTruncate(int64_t blob, int64_t length) {
  if (!BlobOffsetHeld(length)) return zrecInvalidBlobOffset;
  return Slot([&] {
    return Change([&] {
      auto engine = EngineLock();
      return CodeOf(BlobEngine().Truncate(Transaction(), uint32_t(length), uint64_t(blob)));
    });
  });
}

int32_t TzrServerCursor::BlobGetLength(int64_t blob, int64_t& length) {
  length = 0;
  return Slot([&]() -> int32_t {
    ReadScope read(*this);
    if (read.code) return read.code;
    auto engine = EngineLock();
    auto links = LinkCallbacks();
    uint32_t n = 0;
    int32_t code = CodeOf(BlobEngine().GetLength(Transaction(), n, uint64_t(blob), &links));
    length = n;
    return code;
  });
}

// A read that reaches the end early returns what there is together with zrecEndOfBlob. From a BLOB
// of 100 bytes, offset 80 and length 50 give 20 bytes and that code; offset 80 and length 20 give
// 20 bytes and 0.
int32_t TzrServerCursor::BlobRead(int64_t blob, int64_t offset, int32_t length, void* buffer,
                                  int32_t& bytesRead) {
  bytesRead = 0;
  if (!BlobOffsetHeld(offset)) return zrecInvalidBlobOffset;
  if (length < 0) return zrecInvalidParameter;
  return Slot([&]() -> int32_t {
    ReadScope read(*this);
    if (read.code) return read.code;
    auto engine = EngineLock();
    auto links = LinkCallbacks();
    uint32_t n = 0;
    int32_t code =
        CodeOf(BlobEngine().Read(Transaction(), uint32_t(offset), uint64_t(blob), uint32_t(length),
                                 &links, static_cast<uint8_t*>(buffer), n));
    bytesRead = int32_t(n);
    if (code == 0 && n < uint32_t(length)) code = zrecEndOfBlob;
    return code;
  });
}

int32_t TzrServerCursor::BlobLinkTo(const std::string& tableName, int64_t& blob,
                                    int64_t linkedBlob) {
  blob = 0;
  return Change([&]() -> int32_t {
    uint64_t made = 0;
    auto engine = EngineLock();
    int32_t code =
        CodeOf(BlobEngine().CreateBlobLink(Transaction(), tableName, uint64_t(linkedBlob), made));
    blob = int64_t(made);
    return code;
  });
}

// False covers both an ordinary BLOB and a failed look-up, so it does not prove that the BLOB
// exists.
bool TzrServerCursor::BlobGetLink(std::string& tableName, int64_t& linkedBlob, int64_t blob) {
  auto engine = EngineLock();
  uint64_t linked = 0;
  bool isLink = false;
  TzrStatus s = BlobEngine().GetBlobLink(Transaction(), tableName, uint64_t(blob), linked, isLink);
  linkedBlob = int64_t(linked);
  return s.ok() && isLink;
}

// Copies a BLOB from another cursor's table. A file BLOB becomes a new file BLOB on the same name;
// otherwise the bytes are copied, also those behind a link. The engine locks of source and target
// are held in turn and never together, so two copies running in opposite directions cannot block
// each other.
int32_t TzrServerCursor::CopyBlobFrom(TzrServerCursor& source, int64_t sourceBlob, int64_t& blob,
                                      bool ownLevel) {
  blob = 0;
  std::string fileName;
  bool isFile = false;
  {
    auto engine = source.EngineLock();
    int32_t code = CodeOf(source.BlobEngine().GetFileBlobName(source.Transaction(), fileName,
                                                              uint64_t(sourceBlob), isFile));
    if (code) return code;
  }
  auto copy = [&]() -> int32_t {
    TzrBaseTransaction* tx = Transaction();
    uint64_t made = 0;
    if (isFile) {
      auto engine = EngineLock();
      int32_t code = CodeOf(BlobEngine().CreateFileBlob(tx, fileName, made));
      blob = int64_t(made);
      return code;
    }
    uint32_t length = 0;
    {
      auto engine = source.EngineLock();
      auto links = source.LinkCallbacks();
      int32_t code = CodeOf(source.BlobEngine().GetLength(source.Transaction(), length,
                                                          uint64_t(sourceBlob), &links));
      if (code) return code;
    }
    {
      auto engine = EngineLock();
      int32_t code = CodeOf(BlobEngine().CreateBlob(tx, made));
      if (code) return code;
    }
    blob = int64_t(made);
    // The piece is at most 1 MB and at least 1 byte, so an empty BLOB still gets a usable buffer.
    // A length of 3000000 is read as 1048576, 1048576 and 902848 bytes; the next read gives 0 and
    // ends the loop. It is the empty read, not the length, that ends the copy.
    std::vector<uint8_t> chunk(std::min<uint32_t>(std::max<uint32_t>(length, 1), 1048576));
    uint32_t offset = 0;
    for (;;) {
      uint32_t got = 0;
      {
        auto engine = source.EngineLock();
        auto links = source.LinkCallbacks();
        TzrStatus s = source.BlobEngine().Read(source.Transaction(), offset, uint64_t(sourceBlob),
                                               uint32_t(chunk.size()), &links, chunk.data(), got);
        if (!s.ok() && s.Code() != zrecEndOfBlob) return s.Code();
      }
      if (got == 0) return 0;
      auto engine = EngineLock();
      int32_t code = CodeOf(BlobEngine().Write(tx, offset, made, got, chunk.data()));
      if (code) return code;
      offset += got;
    }
  };
  // With ownLevel the copy is a change of its own; without it, the work runs in the transaction
  // the caller already has, and the caller must have joined the table for writing.
  return ownLevel ? Change(copy) : zrGuarded(*this, copy);
}

// --- Named streams ----------------------------------------------------------------------------

int32_t TzrServerCursor::StreamGetList(TzrStringList& names) {
  names.clear();
  return Slot([&]() -> int32_t {
    ReadScope read(*this);
    if (read.code) return read.code;
    auto engine = EngineLock();
    return CodeOf(m_table->GetStreamNames(Transaction(), names));
  });
}

int32_t TzrServerCursor::StreamRead(const std::string& name, std::vector<uint8_t>& stream) {
  stream.clear();
  return Slot([&]() -> int32_t {
    ReadScope read(*this);
    if (read.code) return read.code;
    auto engine = EngineLock();
    return CodeOf(m_table->ReadStream(Transaction(), name, stream));
  });
}

int32_t TzrServerCursor::StreamWrite(const std::string& name, std::span<const uint8_t> stream) {
  return Slot([&] {
    return Change([&] {
      auto engine = EngineLock();
      TzrMemoryStream data(stream.begin(), stream.end());
      // A definition still waiting to be written goes to the table first, in the same change,
      // before any named stream is written or deleted.
      if (int32_t code = CodeOf(m_table->WritePendingDictionary(Transaction()))) return code;
      return CodeOf(m_table->Streams().WriteStream(Transaction(), name, data));
    });
  });
}

int32_t TzrServerCursor::StreamDelete(const std::string& name) {
  return Slot([&] {
    return Change([&] {
      auto engine = EngineLock();
      if (int32_t code = CodeOf(m_table->WritePendingDictionary(Transaction()))) return code;
      const int32_t code = CodeOf(m_table->Streams().DeleteStream(Transaction(), name));
      // Deleting the stream that holds the definition leaves the table object with one that is no
      // longer stored, so the table is told.
      if (code == 0 && zrIsDictStream(name)) m_table->DictionaryDeleted();
      return code;
    });
  });
}

// --- Clones and the notify event ----------------------------------------------------------------

int32_t TzrServerCursor::CursorClone(int32_t openMode, TzrAbstractCursor*& cursor) {
  cursor = nullptr;
  return Slot([&] {
    TzrServerCursor* clone = nullptr;
    int32_t code = Clone(openMode, clone, false);
    cursor = clone;
    return code;
  });
}

// The event is guarded by the table's cursor lock because FireNotifyEvent may read it from another
// thread.
void TzrServerCursor::SetNotifyEvent(TzrCursorNotifyEvent event) {
  std::lock_guard<std::mutex> guard(m_table->m_cursorLock);
  m_notifyEvent = std::move(event);
}

void TzrServerCursor::FireNotifyEvent() {
  // The event is copied under the lock and called after it is released. The mutex is not
  // recursive, so an event that sets a new event, or opens or closes a cursor on this table, would
  // otherwise block itself. A cursor being destroyed fires nothing.
  TzrCursorNotifyEvent event;
  {
    std::lock_guard<std::mutex> guard(m_table->m_cursorLock);
    if (IsDestroying()) return;
    event = m_notifyEvent;
  }
  if (event) event(*this);
}
