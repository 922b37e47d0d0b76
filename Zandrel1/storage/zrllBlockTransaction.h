// zrllBlockTransaction: transactions at the level of blocks.
//
// A transaction is a set of private block copies that become visible to all
// at once when it commits, or vanish when it rolls back. Levels nest: an
// inner level commits into its enclosing level or rolls back alone. Snapshot
// transactions are read-only views of the database as it was when they
// started.
//
//                 StartLevel                     StartLevel
//   Create --> [level 0] ------> [level 1] ------> [level 2] ...
//                 |   ^  CommitCurrentLevel /        |
//                 |   +--- RollbackCurrentLevel -----+   (merge into / drop
//                 |                                        the outer level)
//                 | CommitCurrentLevel (outermost) / RollbackCurrentLevel
//                 v
//             [ended] --> destroyed (unregistered, snapshot links freed)
//
// Durable order of an outermost commit (journaled):
//   (1) every modified block of a disk file is written to the journal, which
//       is marked complete before any table file is touched;
//   (2) the blocks become the committed images in the cache (snapshot
//       transactions keep the images they saw);
//   (3) the header block of every touched file is stamped with the
//       transaction number (offset 8) and committed with them;
//   (4) all dirty blocks are written, header blocks last, and each file is
//       synced to the medium (without a journal: handed to the flush thread);
//   (5) only then is the journal deleted.
// So recovery finds a journal exactly when a crash came between (1) and (5).
//
// Step (1) takes the buffer manager's padlock only to reach each block and
// its images, never while the journal is written or synced; (2) and (3) run
// under it; (4) takes it only to pin the images it writes. So a large
// commit holds no other session's reads or commits to other tables.
//
// Thread safety: a transaction is used by one thread at a time. Registration
// takes the manager's padlock (never while holding the buffer manager's);
// all block work takes the buffer manager's padlock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zrllBufferManager.h"
#include "zrsdErrors.h"

class TzrBaseTransaction;

// The journal of one commit, as the commit sees it. Destroying it closes and
// deletes its file.
class TzrJournal {
 public:
  virtual ~TzrJournal() = default;
  virtual TzrStatus Start() = 0;
  // Writes the before-image of a block the transaction changed. Called
  // without the buffer manager's padlock, which it takes to read images.
  virtual TzrStatus WriteBlock(TzrBaseTransaction* tx, TzrReadOnlyBlock* block) = 0;
  // Marks the journal complete and forces it to the medium.
  virtual TzrStatus Complete() = 0;
  // Called when the table files of a completed journal could not all be
  // written: the journal file must then survive this object, so that
  // recovery replays it.
  virtual void KeepFile() {}
  // Called once every table write and sync of the commit succeeded: the
  // journal must stop counting. A failure means it may still count; the
  // commit then fails and the journal is kept.
  virtual TzrStatus Discard() { return TzrStatus::Ok(); }
  // Called when a table write or sync of the completed journal's commit
  // failed, before KeepFile: puts the tables (files: the commit's, open)
  // where recovery at open would -- the before images written back, or the
  // after images where the journal holds no before images -- syncs them
  // and discards the journal. committed: the commit now stands whole on
  // disk (after images). A failure (the disk still failing) leaves the
  // journal to be kept.
  virtual TzrStatus Recover(const std::vector<TzrBaseFile*>& files, bool& committed) {
    (void)files;
    committed = false;
    return TzrStatus::Error(zrecWriteFailure, "the journal cannot be applied in place");
  }
  // For a kept journal (KeepFile) whose tables are all closed: recovers it
  // as the recovery at open does (the tables opened exclusively), removing
  // it. A failure leaves it kept, to be tried again.
  virtual TzrStatus RecoverInFolder() {
    return TzrStatus::Error(zrecWriteFailure, "the journal cannot be recovered");
  }
  // A kept journal whose commit can no longer be put back in place (a
  // table of it closed): its handle is closed, the file stays, so that the
  // recovery at open can take it.
  virtual void CloseKept() {}
};

class TzrBaseTransactionMgr {
 public:
  explicit TzrBaseTransactionMgr(TzrBufferManager* bm) : m_bufferManager(bm) {}
  virtual ~TzrBaseTransactionMgr() = default;
  // A new number, larger than every earlier one.
  virtual uint64_t NextTransactionNumber() = 0;
  // The number of the oldest running transaction.
  virtual uint64_t OldestTransactionNumber() = 0;
  // The journal for a transaction's commit; null when nothing is journaled.
  virtual std::unique_ptr<TzrJournal> CreateJournal(TzrBaseTransaction* tx) = 0;

  TzrBufferManager* const m_bufferManager;
  std::mutex m_padlock;
  TzrBaseTransaction* m_oldest = nullptr;          // GUARDED_BY(m_padlock)
  TzrBaseTransaction* m_newest = nullptr;          // GUARDED_BY(m_padlock)
  TzrBaseTransaction* m_oldestSnapshot = nullptr;  // GUARDED_BY(buffer manager padlock)
  TzrBaseTransaction* m_newestSnapshot = nullptr;  // GUARDED_BY(buffer manager padlock)
};

inline constexpr uint8_t zrLevelCorrupt = 1, zrLevelDeadlocked = 2;

class TzrBaseTransactionLevel {
 public:
  explicit TzrBaseTransactionLevel(TzrBaseTransaction* tx);
  virtual ~TzrBaseTransactionLevel();

  TzrBaseTransactionLevel* const m_previous;  // enclosing level; null for level 0
  const int32_t m_number;                     // 0 = outermost
  TzrBaseTransaction* const m_transaction;
  TzrModifiedBlock* m_firstCopy = nullptr;    // copies made at this level, in order
  TzrModifiedBlock* m_lastCopy = nullptr;
  int32_t m_copyCount = 0;
  uint8_t m_failure = 0;  // zrLevelCorrupt, zrLevelDeadlocked
};

inline constexpr uint8_t zrTxJournaled = 1, zrTxSnapshot = 2;

class TzrFlushList;

class TzrBaseTransaction {
 public:
  // Registers at once; a snapshot transaction never has a journal.
  TzrBaseTransaction(TzrBaseTransactionMgr* mgr, bool journaled, bool snapshot);
  virtual ~TzrBaseTransaction();
  TzrBaseTransaction(const TzrBaseTransaction&) = delete;
  TzrBaseTransaction& operator=(const TzrBaseTransaction&) = delete;

  virtual std::unique_ptr<TzrBaseTransactionLevel> MakeLevel() {
    return std::make_unique<TzrBaseTransactionLevel>(this);
  }
  // Starts a nested level (becomes the current one).
  void StartLevel();
  // Level 0 is made by the constructor, before a derived class exists; a
  // derived transaction calls this once from its own constructor so that
  // level 0 is of its own level class too (REQUIRES: nothing modified yet).
  void RestartOutermostLevel();
  // Commits the current level: a nested one into its enclosing level (then
  // freed), the outermost one durably (see the order above). The level's
  // failure code is refused first.
  TzrStatus CommitCurrentLevel(TzrFlushList* flushList = nullptr);
  // Rolls the current level back (a nested one is then freed).
  void RollbackCurrentLevel();

  bool IsNested() const { return m_level->m_number > 0; }
  bool IsSnapshot() const { return m_flags & zrTxSnapshot; }
  // 10255 deadlocked, 15443 corrupt, else 0.
  int32_t GetFailureCode() const;
  void MarkCorrupt() { m_level->m_failure |= zrLevelCorrupt; }
  void MarkCorruptLevels(TzrBaseTransactionLevel* level);
  void MarkDeadlocked(TzrBaseTransactionLevel* level);

  TzrBaseTransactionMgr* const m_manager;
  uint8_t m_flags = 0;
  std::unique_ptr<TzrJournal> m_journal;  // only when journaled
  uint64_t m_number = 0;                  // from NextTransactionNumber
  uint64_t m_oldestAtStart = 0;           // snapshot transactions only
  TzrBaseTransactionLevel* m_level = nullptr;  // current (innermost)
  std::vector<std::unique_ptr<TzrBaseTransactionLevel>> m_levels;
  // The buffer manager's put-back count when the transaction began (see
  // zrRetryKeptCommits): a commit to a table of a folder where a kept commit
  // was put back since (or is being put back) is refused (15443), as the
  // transaction may have read part of that commit from the disk.
  uint64_t m_putBacksAtStart = 0;
  // Blocks taken for writing, in first-taken order: GUARDED_BY(bm padlock).
  TzrReadOnlyBlock* m_firstBlock = nullptr;
  TzrReadOnlyBlock* m_lastBlock = nullptr;
  int32_t m_blockCount = 0;
  // Bytes of those blocks that belong to files on disk (a query's result
  // tables and other memory-only files are not counted): what the
  // transaction changes in the database, held as copies in the block cache
  // or spilled to temporary storage until it ends. Changed under the
  // buffer manager's padlock; the owning thread reads it without.
  std::atomic<uint64_t> m_changedBytes{0};
  // Snapshot links: GUARDED_BY(bm padlock).
  TzrBlockSnapShotLink* m_firstLink = nullptr;
  TzrBlockSnapShotLink* m_lastLink = nullptr;
  TzrBaseTransaction* m_prev = nullptr;  // manager's list
  TzrBaseTransaction* m_next = nullptr;
  TzrBaseTransaction* m_snapPrev = nullptr;  // manager's snapshot list
  TzrBaseTransaction* m_snapNext = nullptr;

  // Blocks held at the current level, remembered for access without the
  // buffer manager's padlock (see zrllBufferManager.h). Direct-mapped by
  // file and block number; an entry counts only while its generation is
  // m_heldGeneration, which every new level, commit and rollback advances
  // (and the freeing of a held block, under the padlock). Used by the
  // transaction's thread only, but for that counter.
  struct HeldBlock {
    const TzrBaseFile* file = nullptr;
    uint32_t number = 0;
    uint32_t generation = 0;
    TzrReadOnlyBlock* block = nullptr;
    TzrModifiedBlock* copy = nullptr;
  };
  // The table grows with the blocks held (16 slots to start, at most
  // kMaxHeldSlots); a grown table starts empty.
  static constexpr uint32_t kMinHeldSlots = 16, kMaxHeldSlots = 16384;
  std::unique_ptr<HeldBlock[]> m_held;  // made at the first remembered block
  uint32_t m_heldMask = 0;              // slots - 1
  std::atomic<uint32_t> m_heldGeneration{1};
  // Copies taken without the padlock since the last access under it, for
  // the recency list, with the generation they were taken in.
  // Each copy is listed once per round (a round ends when the list is
  // applied or dropped).
  std::vector<TzrModifiedBlock*> m_heldTouched;
  uint32_t m_heldTouchedGeneration = 0;
  uint32_t m_heldTouchRound = 1;
  void ForgetHeldBlocks() { m_heldGeneration.fetch_add(1, std::memory_order_relaxed); }

 private:
  void Register();
  void Unregister();
};

// Files of one commit that must be written, and the commit's journal.
class TzrFlushList {
 public:
  ~TzrFlushList();
  bool Add(TzrBaseFile* file);  // false when listed already
  // Stamps and commits the header block of every listed file and prepares
  // its dirty list; on failure every listed file's dirty blocks are
  // discarded. REQUIRES: buffer manager padlock held.
  TzrStatus UpdateHeaders(TzrBaseTransaction* tx);
  // Writes every file (synced when force or when a journal is held), then
  // deletes the journal -- only when every file succeeded. When a write or
  // sync fails, the files are put back from the journal at once, as
  // recovery at open would (TzrJournal::Recover), so that a one-off failure
  // of the disk leaves them whole and taking commits; only when that fails
  // too is the journal kept and the files refuse commits (upholds (J2)),
  // until the commit is put back later (zrRetryKeptCommits).
  TzrStatus Flush(bool force);

  std::vector<TzrBaseFile*> m_files;
  std::unique_ptr<TzrJournal> m_journal;
};

// Kept commits: a journaled commit whose tables could not be put back from
// its journal at once (the disk still failing) keeps its journal, its
// tables a sticky failure and its folder awaits recovery (upholds (J2)).
// Such a commit is put back later, as soon as the disk works again, by the
// same code: before every transaction that is not a snapshot begins, and
// before a file of a folder awaiting recovery opens for writing.
//
//   kept, tables open ──zrRetryKeptCommits (no transaction holds a block of
//     │                  its tables)──> put back in place (TzrJournal::
//     │                  Recover, the cache forgets the commit's blocks,
//     │                  the failures are forgotten) ──> gone
//     │ a table of it closes (zrKeptFileClosed)
//     v
//   kept, a table closed ──zrRetryKeptCommits (all its tables closed)──>
//                          recovered as at open (TzrJournal::RecoverInFolder)
//                          ──> gone
//
// While a transaction holds a block of its tables the commit is not put
// back (that transaction may have built on what the failed commit left on
// the disk, and its commit stays refused). Once a kept commit is put back,
// a commit of disk files by any transaction of the same buffer manager
// that began before is refused (15443): it may have read part of the failed
// commit from the disk. A put-back that fails again leaves everything kept,
// the folder naming the disk's failure (SetFolderRecoveryFailure).
//
// While a put-back in place runs (without the buffer manager's padlock, as
// the immediate one), no commit to a table of its folder is taken (15443),
// and at its end the cache forgets the commit's blocks, so that none read
// meanwhile stays. Lock order: the kept commits' lock comes before the
// buffer manager's padlock.
void zrRetryKeptCommits();
// A file of a kept commit is closed or destroyed (REQUIRES: no lock of the
// block layer held).
void zrKeptFileClosed(TzrBaseFile* file);
// Shutdown: the kept commits are let go (their journals stay on disk for
// the recovery at the next open).
void zrForgetKeptCommits();

// The bound on what one transaction changes (0: none, the default): a
// change of records begun while the transaction has changed more than this
// many bytes of table blocks is refused with 9473 and leaves nothing, so a
// transaction holds at most the bound and one change's blocks. The server
// program sets it from its configuration (transaction_bytes).
void zrSetTransactionByteLimit(uint64_t bytes);
uint64_t zrTransactionByteLimit();
// Whether a change must be refused: the transaction has changed more than
// the bound.
bool zrTransactionPastBound(const TzrBaseTransaction* tx);
// The refusal's text, naming the bound and its setting.
std::string zrTransactionBoundText();

// Commits the transaction's current level; without a flush list of the
// caller's, the files are written here too.
TzrStatus CommitTransaction(TzrBufferManager* bm, TzrBaseTransaction* tx, TzrFlushList* flushList);
void RollbackTransaction(TzrBufferManager* bm, TzrBaseTransaction* tx);

// Pinned images to release together.
class TzrReleaseList {
 public:
  ~TzrReleaseList() { ReleaseAll(); }
  void Add(TzrBlockRef&& ref) { m_refs.push_back(std::move(ref)); }
  void ReleaseAll() {
    for (auto& r : m_refs) r.Release();
    m_refs.clear();
  }

 private:
  std::vector<TzrBlockRef> m_refs;
};
