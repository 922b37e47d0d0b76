// zrllBlockTransaction: see the header for the level diagram and the durable
// commit order (1)..(5).
#include "zrllBlockTransaction.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "zrllByteOrder.h"

namespace {

void UnlinkCopyFromLevel(TzrModifiedBlock* copy) {
  TzrBaseTransactionLevel* level = copy->m_level;
  (copy->m_levelPrev ? copy->m_levelPrev->m_levelNext : level->m_firstCopy) = copy->m_levelNext;
  (copy->m_levelNext ? copy->m_levelNext->m_levelPrev : level->m_lastCopy) = copy->m_levelPrev;
  copy->m_levelPrev = copy->m_levelNext = nullptr;
  --level->m_copyCount;
}

void AppendCopyToLevel(TzrModifiedBlock* copy, TzrBaseTransactionLevel* level) {
  copy->m_level = level;
  copy->m_levelPrev = level->m_lastCopy;
  copy->m_levelNext = nullptr;
  (level->m_lastCopy ? level->m_lastCopy->m_levelNext : level->m_firstCopy) = copy;
  level->m_lastCopy = copy;
  ++level->m_copyCount;
}

void LeaveTransaction(TzrReadOnlyBlock* block) {
  TzrBaseTransaction* tx = block->m_modifier;
  if (!tx) return;
  (block->m_txPrev ? block->m_txPrev->m_txNext : tx->m_firstBlock) = block->m_txNext;
  (block->m_txNext ? block->m_txNext->m_txPrev : tx->m_lastBlock) = block->m_txPrev;
  block->m_txPrev = block->m_txNext = nullptr;
  --tx->m_blockCount;
  tx->m_changedBytes.fetch_sub(zrChangedBytesOf(block), std::memory_order_relaxed);
  block->m_modifier = nullptr;
}

// The file object's block count follows the header image that now counts.
void ResyncBlockCount(TzrBufferManager* bm, TzrReadOnlyBlock* header) {
  TzrImage* image = header->m_newestCopy ? &header->m_newestCopy->m_image : &header->m_committed;
  TzrBlockObject* owner = header->m_newestCopy ? static_cast<TzrBlockObject*>(header->m_newestCopy) : header;
  if (image->Spilled() && !bm->BringBack(owner, *image, header->m_sizeIndex).ok()) return;
  if (image->data) header->m_file->m_blockCount = zrLoad32(image->data + 32);
}

void FreeLink(TzrBufferManager* bm, TzrBlockSnapShotLink* link) {
  TzrBaseTransaction* tx = link->m_transaction;
  TzrReadOnlyBlock* block = link->m_block;
  (link->m_txPrev ? link->m_txPrev->m_txNext : tx->m_firstLink) = link->m_txNext;
  (link->m_txNext ? link->m_txNext->m_txPrev : tx->m_lastLink) = link->m_txPrev;
  (link->m_blockPrev ? link->m_blockPrev->m_blockNext : block->m_firstLink) = link->m_blockNext;
  (link->m_blockNext ? link->m_blockNext->m_blockPrev : block->m_lastLink) = link->m_blockPrev;
  if (--link->m_snapshot->m_refCount == 0) bm->FreeSnapshot(link->m_snapshot);
  delete link;
}

// Makes the level-0 copy of a block its committed image (REQUIRES: padlock).
TzrStatus CommitBlock(TzrBufferManager* bm, TzrBaseTransaction* tx, TzrReadOnlyBlock* block) {
  TzrModifiedBlock* copy = block->m_newestCopy;
  assert(copy && !copy->m_older && copy->m_level->m_number == 0);
  TzrBaseFile* file = block->m_file;
  const bool keepSnapshots =
      !block->m_new && (!file->MemoryOnly() || (file->m_flags & zrFileSnapshotsInMemory) != 0);
  bool movedToSnapshot = false;
  if (keepSnapshots) {
    TzrBaseTransaction* t = block->m_lastLink ? block->m_lastLink->m_transaction->m_snapNext
                                              : tx->m_manager->m_oldestSnapshot;
    TzrBlockSnapShot* snap = nullptr;
    for (; t; t = t->m_snapNext) {
      if (!snap) {
        // The current committed image now belongs to the snapshot.
        if (!block->m_committed.data && !block->m_committed.Spilled()) {
          block->m_committed.data = bm->TakeImage(block->m_sizeIndex);
          TzrStatus s = file->ReadBlock(block);
          if (!s.ok()) {
            bm->GiveImage(block->m_committed.data, block->m_sizeIndex);
            return s;
          }
        }
        snap = new TzrBlockSnapShot(bm, block);
        snap->m_image = block->m_committed;
        block->m_committed = TzrImage();
        if (block->m_inLru) bm->LeaveLru(block);
        if (snap->m_image.data) bm->Touch(snap);
        snap->m_prev = block->m_lastSnap;
        (block->m_lastSnap ? block->m_lastSnap->m_next : block->m_firstSnap) = snap;
        block->m_lastSnap = snap;
        if (file->m_snapshotCounter) file->m_snapshotCounter->fetch_add(1);
        movedToSnapshot = true;
      }
      auto* link = new TzrBlockSnapShotLink();
      link->m_snapshot = snap;
      link->m_transaction = t;
      link->m_block = block;
      link->m_blockPrev = block->m_lastLink;
      (block->m_lastLink ? block->m_lastLink->m_blockNext : block->m_firstLink) = link;
      block->m_lastLink = link;
      link->m_txPrev = t->m_lastLink;
      (t->m_lastLink ? t->m_lastLink->m_txNext : t->m_firstLink) = link;
      t->m_lastLink = link;
      ++snap->m_refCount;
    }
  }
  if (!movedToSnapshot) bm->DropCommittedImage(block);
  block->m_committed = copy->m_image;
  file->m_imageStamp.fetch_add(1, std::memory_order_acq_rel);
  copy->m_image = TzrImage();
  bm->LeaveLru(copy);
  if (block->m_committed.data) bm->Touch(block);
  if (!file->MemoryOnly()) file->AddDirtyBlock(block);
  UnlinkCopyFromLevel(copy);
  delete copy;
  block->m_newestCopy = nullptr;
  LeaveTransaction(block);
  block->m_new = false;
  return TzrStatus::Ok();
}

// Step (1) of an outermost commit with a journal: the image of every block
// of a disk file the transaction changed goes to the journal, which is then
// marked complete. Upholds "a block is overwritten only after its
// before-image is safely in a completed journal". The padlock is taken
// only to reach the blocks and their images, never while the journal is
// written or synced, so that other sessions read and commit meanwhile: the
// blocks are the transaction's own (no other transaction changes them) and
// nothing is committed until the journal is complete.
TzrStatus JournalBlocks(TzrBufferManager* bm, TzrBaseTransaction* tx) {
  TzrReadOnlyBlock* b = nullptr;
  {
    std::lock_guard<std::mutex> lock(bm->Padlock());
    bm->TouchHeldCopies(tx);
    tx->ForgetHeldBlocks();
    // The header of every file touched joins the transaction now (stamped
    // with its number), so that the journal holds its images as well and
    // recovery leaves no header stamped by a commit it undid.
    std::vector<TzrBaseFile*> files;
    for (TzrReadOnlyBlock* t = tx->m_firstBlock; t; t = t->m_txNext)
      if (!t->m_file->MemoryOnly() && std::find(files.begin(), files.end(), t->m_file) == files.end())
        files.push_back(t->m_file);
    for (TzrBaseFile* file : files) {
      TzrReadOnlyBlock* header = file->m_block0;
      if (!header) ZR_RETURN_IF_ERROR(bm->FindOrReadBlock(file, 0, header));
      if (header->m_modifier != tx) ZR_RETURN_IF_ERROR(bm->BeginModify(header, tx));
    }
    b = tx->m_firstBlock;
  }
  int64_t journaled = 0;
  while (b) {
    if (!b->m_file->MemoryOnly()) {
      if (journaled == 0) ZR_RETURN_IF_ERROR(tx->m_journal->Start());
      ZR_RETURN_IF_ERROR(tx->m_journal->WriteBlock(tx, b));  // takes the padlock for the images
      zrCommitReached(TzrCommitPoint::Journaled, ++journaled);
    }
    std::lock_guard<std::mutex> lock(bm->Padlock());
    b = b->m_txNext;
  }
  return journaled != 0 ? tx->m_journal->Complete() : TzrStatus::Ok();
}

// Steps (2)..(4) of an outermost commit, or the merge of a nested level.
// REQUIRES: padlock.
TzrStatus CommitTransactionBlocks(TzrBufferManager* bm, TzrBaseTransaction* tx, TzrFlushList* list) {
  TzrBaseTransactionLevel* level = tx->m_level;
  if (level->m_number != 0) {
    TzrBaseTransactionLevel* outer = level->m_previous;
    for (TzrModifiedBlock* copy = level->m_firstCopy; copy;) {
      TzrModifiedBlock* next = copy->m_levelNext;
      TzrModifiedBlock* older = copy->m_older;
      UnlinkCopyFromLevel(copy);
      if (older && older->m_level == outer) {
        // The outer copy takes over the newer image; no image is copied.
        bm->LeaveLru(older);
        bm->GiveImage(older->m_image.data, copy->m_block->m_sizeIndex);
        bm->ReleaseSlots(older->m_image);
        older->m_image = copy->m_image;
        copy->m_image = TzrImage();
        bm->LeaveLru(copy);
        if (older->m_image.data) bm->Touch(older);
        copy->m_block->m_newestCopy = older;
        delete copy;
      } else {
        AppendCopyToLevel(copy, outer);
      }
      copy = next;
    }
    return TzrStatus::Ok();
  }
  // (1), the journal, was written before the padlock was taken (JournalBlocks).
  // (2) blocks
  for (TzrReadOnlyBlock* b = tx->m_firstBlock; b;) {
    TzrReadOnlyBlock* next = b->m_txNext;
    TzrBaseFile* file = b->m_file;
    ZR_RETURN_IF_ERROR(CommitBlock(bm, tx, b));
    if (!file->MemoryOnly()) list->Add(file);
    b = next;
  }
  list->m_journal = std::move(tx->m_journal);
  // (3) headers
  return list->UpdateHeaders(tx);
}

}  // namespace

// --- Levels and transactions --------------------------------------------------------

TzrBaseTransactionLevel::TzrBaseTransactionLevel(TzrBaseTransaction* tx)
    : m_previous(tx->m_level), m_number(tx->m_level ? tx->m_level->m_number + 1 : 0), m_transaction(tx) {
  tx->m_level = this;
}

TzrBaseTransactionLevel::~TzrBaseTransactionLevel() {
  assert(m_copyCount == 0 && !m_firstCopy);
  m_transaction->m_level = m_previous;
}

TzrBaseTransaction::TzrBaseTransaction(TzrBaseTransactionMgr* mgr, bool journaled, bool snapshot)
    : m_manager(mgr) {
  if (snapshot) {
    m_flags |= zrTxSnapshot;
  } else if (journaled) {
    m_journal = mgr->CreateJournal(this);
    if (m_journal) m_flags |= zrTxJournaled;
  }
  StartLevel();
  // A commit that a failure of the disk cut off is put back first, so that
  // this transaction reads none of what it left on the disk.
  if (!snapshot) zrRetryKeptCommits();
  if (TzrBufferManager* bm = mgr->m_bufferManager) m_putBacksAtStart = bm->m_putBacks.load();
  Register();
}

TzrBaseTransaction::~TzrBaseTransaction() {
  TzrBufferManager* bm = m_manager->m_bufferManager;
  while (m_level && m_level->m_number > 0) RollbackCurrentLevel();
  if (m_firstBlock) RollbackTransaction(bm, this);
  Unregister();
  m_journal.reset();
  m_levels.clear();
}

void TzrBaseTransaction::StartLevel() {
  ForgetHeldBlocks();  // the blocks held so far are held at an outer level now
  m_levels.push_back(MakeLevel());
}

void TzrBaseTransaction::RestartOutermostLevel() {
  assert(m_levels.size() == 1 && !m_firstBlock);
  m_levels.clear();  // the level's destructor leaves m_level empty
  StartLevel();
}

void TzrBaseTransaction::Register() {
  {
    std::lock_guard<std::mutex> lock(m_manager->m_padlock);
    m_number = m_manager->NextTransactionNumber();
    m_prev = m_manager->m_newest;
    (m_manager->m_newest ? m_manager->m_newest->m_next : m_manager->m_oldest) = this;
    m_manager->m_newest = this;
  }
  TzrBufferManager* bm = m_manager->m_bufferManager;
  bm->m_registeredTransactions.fetch_add(1);
  if (IsSnapshot()) {
    std::lock_guard<std::mutex> lock(bm->Padlock());
    m_oldestAtStart = m_manager->OldestTransactionNumber();
    m_snapPrev = m_manager->m_newestSnapshot;
    (m_manager->m_newestSnapshot ? m_manager->m_newestSnapshot->m_snapNext : m_manager->m_oldestSnapshot) = this;
    m_manager->m_newestSnapshot = this;
  }
}

void TzrBaseTransaction::Unregister() {
  TzrBufferManager* bm = m_manager->m_bufferManager;
  {
    std::lock_guard<std::mutex> lock(bm->Padlock());
    if (IsSnapshot()) {
      (m_snapPrev ? m_snapPrev->m_snapNext : m_manager->m_oldestSnapshot) = m_snapNext;
      (m_snapNext ? m_snapNext->m_snapPrev : m_manager->m_newestSnapshot) = m_snapPrev;
    }
    while (m_firstLink) FreeLink(bm, m_firstLink);
  }
  {
    std::lock_guard<std::mutex> lock(m_manager->m_padlock);
    (m_prev ? m_prev->m_next : m_manager->m_oldest) = m_next;
    (m_next ? m_next->m_prev : m_manager->m_newest) = m_prev;
  }
  bm->m_registeredTransactions.fetch_sub(1);
}

int32_t TzrBaseTransaction::GetFailureCode() const {
  if (m_level->m_failure & zrLevelDeadlocked) return zrecDeadlock;
  if (m_level->m_failure & zrLevelCorrupt) return zrecTransactionCorrupt;
  return 0;
}

void TzrBaseTransaction::MarkCorruptLevels(TzrBaseTransactionLevel* level) {
  for (TzrBaseTransactionLevel* l = m_level; l; l = l->m_previous) {
    l->m_failure |= zrLevelCorrupt;
    if (l == level) break;
  }
}

void TzrBaseTransaction::MarkDeadlocked(TzrBaseTransactionLevel* level) {
  for (TzrBaseTransactionLevel* l = m_level; l; l = l->m_previous) {
    l->m_failure |= zrLevelDeadlocked;
    if (l == level) break;
  }
}

TzrStatus TzrBaseTransaction::CommitCurrentLevel(TzrFlushList* flushList) {
  if (const int32_t code = GetFailureCode()) return TzrStatus::Error(code);
  const bool nested = IsNested();
  TzrStatus s = CommitTransaction(m_manager->m_bufferManager, this, flushList);
  if (nested) m_levels.pop_back();
  return s;
}

void TzrBaseTransaction::RollbackCurrentLevel() {
  const bool nested = IsNested();
  RollbackTransaction(m_manager->m_bufferManager, this);
  if (nested) m_levels.pop_back();
}

// --- The bound on one transaction's changes ---------------------------------------

namespace {
std::atomic<uint64_t> g_transactionByteLimit{0};
}  // namespace

void zrSetTransactionByteLimit(uint64_t bytes) { g_transactionByteLimit.store(bytes); }
uint64_t zrTransactionByteLimit() { return g_transactionByteLimit.load(); }

bool zrTransactionPastBound(const TzrBaseTransaction* tx) {
  const uint64_t limit = g_transactionByteLimit.load(std::memory_order_relaxed);
  return tx && limit != 0 && tx->m_changedBytes.load(std::memory_order_relaxed) > limit;
}

std::string zrTransactionBoundText() {
  return "The transaction changes more than " + std::to_string(zrTransactionByteLimit()) +
         " bytes of table blocks, the most one transaction may change (transaction_bytes); the statement's "
         "changes were rolled back: change fewer rows at a time, committing between";
}

// --- Commit and rollback ---------------------------------------------------------------

TzrStatus CommitTransaction(TzrBufferManager* bm, TzrBaseTransaction* tx, TzrFlushList* flushList) {
  if (!tx) return TzrStatus::Ok();
  TzrFlushList own;
  TzrFlushList* list = flushList ? flushList : &own;
  // (1) outside the padlock: a large commit's journal holds nobody up.
  if (tx->m_level->m_number == 0 && tx->m_journal) ZR_RETURN_IF_ERROR(JournalBlocks(bm, tx));
  TzrStatus s;
  {
    std::lock_guard<std::mutex> lock(bm->Padlock());
    bm->TouchHeldCopies(tx);
    tx->ForgetHeldBlocks();
    s = CommitTransactionBlocks(bm, tx, list);
    bm->TrimCache(true);
  }
  // (4), (5): the files are written outside the padlock.
  if (s.ok() && !flushList && tx->m_level->m_number == 0) s = own.Flush(false);
  return s;
}

void RollbackTransaction(TzrBufferManager* bm, TzrBaseTransaction* tx) {
  if (!tx) return;
  std::lock_guard<std::mutex> lock(bm->Padlock());
  bm->TouchHeldCopies(tx);
  tx->ForgetHeldBlocks();
  TzrBaseTransactionLevel* level = tx->m_level;
  if (level->m_number != 0) {
    for (TzrModifiedBlock* copy = level->m_firstCopy; copy;) {
      TzrModifiedBlock* next = copy->m_levelNext;
      TzrReadOnlyBlock* block = copy->m_block;
      block->m_newestCopy = copy->m_older;
      bm->FreeCopy(copy);
      if (!block->m_newestCopy) {
        LeaveTransaction(block);
        if (block->m_new && !block->m_committed.data && !block->m_committed.Spilled()) {
          bm->FreeBlockObject(block);
          copy = next;
          continue;
        }
      }
      if (block->m_number == 0) ResyncBlockCount(bm, block);
      copy = next;
    }
    return;
  }
  tx->m_journal.reset();  // deletes the journal file
  for (TzrReadOnlyBlock* block = tx->m_firstBlock; block;) {
    TzrReadOnlyBlock* next = block->m_txNext;
    while (TzrModifiedBlock* copy = block->m_newestCopy) {
      block->m_newestCopy = copy->m_older;
      bm->FreeCopy(copy);
    }
    LeaveTransaction(block);
    if (block->m_new && !block->m_committed.data && !block->m_committed.Spilled())
      bm->FreeBlockObject(block);
    else if (block->m_number == 0)
      ResyncBlockCount(bm, block);
    block = next;
  }
  bm->TrimCache(true);
}

// --- Flush list ------------------------------------------------------------------------------

TzrFlushList::~TzrFlushList() = default;

bool TzrFlushList::Add(TzrBaseFile* file) {
  for (TzrBaseFile* f : m_files)
    if (f == file) return false;
  m_files.push_back(file);
  return true;
}

TzrStatus TzrFlushList::UpdateHeaders(TzrBaseTransaction* tx) {
  TzrBufferManager* bm = tx->m_manager->m_bufferManager;
  TzrStatus s;
  // A transaction that began before a kept commit in the folder of one of
  // its files was put back may have read part of that commit from the disk.
  if (!m_files.empty() &&
      (tx->m_putBacksAtStart < bm->m_putBacks.load() || bm->m_putBacksRunning.load() != 0))
    for (TzrBaseFile* file : m_files) {
      auto it = bm->m_folderPutBacks.find(FolderOf(file->m_name));
      if (it == bm->m_folderPutBacks.end() || it->second <= tx->m_putBacksAtStart) continue;
      s = TzrStatus::Error(
          zrecTransactionCorrupt,
          zrFormat("INTERNAL: The transaction began before a commit that a failure of the disk "
                   "had cut off was put back from its journal [%s]; it may have read part of "
                   "that commit, so nothing of it was stored",
                   file->m_name.c_str()));
      break;
    }
  for (TzrBaseFile* file : m_files) {
    if (!s.ok()) break;
    TzrReadOnlyBlock* header = file->m_block0;
    bool stamp = true;
    if (header) {
      if (header->m_committed.Spilled()) s = bm->BringBack(header, header->m_committed, header->m_sizeIndex);
      if (s.ok() && header->m_committed.data) stamp = zrLoad64(header->m_committed.data + 8) < tx->m_number;
    } else {
      s = bm->FindOrReadBlock(file, 0, header);  // not cached: read it for writing
    }
    if (s.ok() && stamp) {
      s = bm->BeginModify(header, tx);
      if (s.ok()) s = CommitBlock(bm, tx, header);
    }
    if (s.ok()) s = file->PrepareDirtyBlocks();
    if (!s.ok()) break;
  }
  if (!s.ok())
    for (TzrBaseFile* file : m_files) file->DiscardDirtyBlocks();
  return s;
}

namespace {
// Puts the files back from the journal after a failed commit (written:
// each file's block numbers the commit wrote; sound: the file had no
// sticky failure before, so its failure is forgotten meanwhile; committed:
// the journal completed the commit instead); the cache then forgets those
// blocks (under the buffer manager's padlock, taken here).
TzrStatus UndoFromJournal(TzrJournal& journal, const std::vector<TzrBaseFile*>& files,
                          const std::vector<std::vector<uint32_t>>& written,
                          const std::vector<bool>& sound, bool& committed);
// Adds a commit whose put-back failed to the kept commits.
void KeepCommit(std::unique_ptr<TzrJournal> journal, const std::vector<TzrBaseFile*>& files,
                std::vector<std::vector<uint32_t>> written, std::vector<bool> sound,
                const TzrStatus& failure);
}  // namespace

TzrStatus TzrFlushList::Flush(bool force) {
  // With a journal, what each file is to be written (block numbers) and
  // whether it was sound before: a failed commit is undone from the
  // journal, and the cache then forgets those blocks.
  std::vector<std::vector<uint32_t>> written;
  std::vector<bool> sound;
  if (m_journal)
    for (TzrBaseFile* file : m_files) {
      std::vector<uint32_t>& numbers = written.emplace_back();
      for (const TzrReadOnlyBlock* block : file->m_dirty) numbers.push_back(block->m_number);
      sound.push_back(file->StickyError().ok());
    }
  TzrStatus first;
  // Every file gets its chance, so none is left with unwritten blocks that
  // its own failure does not explain.
  for (TzrBaseFile* file : m_files) {
    TzrStatus s = file->WriteDirtyBlocks(force || m_journal != nullptr);
    // Without a journal nothing can undo a commit written in part.
    if (!s.ok() && !m_journal) file->MarkInterruptedCommit();
    if (first.ok() && !s.ok()) first = s;
  }
  if (m_journal && first.ok()) first = m_journal->Discard();
  bool committed = false;
  if (m_journal && !first.ok() &&
      UndoFromJournal(*m_journal, m_files, written, sound, committed).ok()) {
    // Undone, the commit failed whole; completed from a journal of after
    // images only, it stands whole.
    m_journal.reset();
    return committed ? TzrStatus::Ok() : first;
  }
  if (m_journal && !first.ok()) {
    // The commit may be on disk in part and could not be undone now (the
    // disk still failing): its journal stays for recovery, which the folder
    // now awaits, and no table of the commit takes another commit that the
    // recovery would overwrite -- until it is put back (zrRetryKeptCommits).
    m_journal->KeepFile();
    for (TzrBaseFile* file : m_files) file->KeepFailure(first);
    KeepCommit(std::move(m_journal), m_files, std::move(written), std::move(sound), first);
  }
  m_journal.reset();
  return first;
}

// --- Kept commits ----------------------------------------------------------------------------

namespace {

struct KeptCommit {
  std::unique_ptr<TzrJournal> journal;  // kept (KeepFile)
  // The commit's tables, null once closed (then closed counts them).
  std::vector<TzrBaseFile*> files;
  size_t closed = 0;
  std::vector<std::vector<uint32_t>> written;  // per file: the block numbers the commit wrote
  // Per file: it had no sticky failure before the commit. A failure it had
  // before (a commit without a journal whose write or sync failed) is not
  // the kept commit's to forget: such a file keeps it until it is opened
  // again, and the commit waits until then.
  std::vector<bool> sound;
  std::string folder;  // canonical (FolderOf)
  TzrStatus failure;   // the last failure of the disk it met
};

std::mutex g_keptLock;                            // before the buffer manager's padlock
std::vector<std::unique_ptr<KeptCommit>> g_kept;  // GUARDED_BY(g_keptLock)
std::atomic<size_t> g_keptCount{0};
// Set on the thread putting kept commits back: the opens a recovery makes
// do not ask for it again.
thread_local bool t_puttingBack = false;

// Whether a transaction holds a block of the file, or a commit of it is
// being written (REQUIRES: buffer manager padlock).
bool InUse(const TzrBaseFile* file) {
  if (!file->m_dirty.empty()) return true;
  if (const TzrReadOnlyBlock* b = file->m_block0; b && (b->m_modifier || b->m_newestCopy))
    return true;
  for (const TzrReadOnlyBlock* b = file->m_firstBlock; b; b = b->m_fileNext)
    if (b->m_modifier || b->m_newestCopy) return true;
  return false;
}

// Puts a kept commit back (see zrRetryKeptCommits); its failure when it is
// not put back now.
TzrStatus PutBack(KeptCommit& kept) {
  if (kept.closed != 0) {
    if (kept.closed != kept.files.size()) return kept.failure;  // wait until they all close
    // The recovery at open opens the tables for writing: not refused
    // meanwhile (zrRetryKeptCommits marks the folder again as needed).
    const bool refused = FolderRecoveryRefused(kept.folder);
    SetFolderAwaitsRecovery(kept.folder, false);
    TzrStatus s = kept.journal->RecoverInFolder();
    if (refused) SetFolderRecoveryRefused(kept.folder);
    return s;
  }
  TzrBufferManager* bm = kept.files.front()->m_bufferManager;
  uint64_t before = 0;  // the folder's put-back mark before this one
  {
    std::lock_guard<std::mutex> lock(bm->Padlock());
    for (const TzrBaseFile* file : kept.files)
      if (InUse(file)) return kept.failure;
    // Until the put-back ends no transaction commits to a table of the
    // folder (UpdateHeaders), so none writes a file meanwhile, nor rests on
    // a block read while it was put back.
    before = bm->m_folderPutBacks[kept.folder];
    bm->m_folderPutBacks[kept.folder] = UINT64_MAX;
    bm->m_putBacksRunning.fetch_add(1);
  }
  bool committed = false;
  TzrStatus s = UndoFromJournal(*kept.journal, kept.files, kept.written, kept.sound, committed);
  std::lock_guard<std::mutex> lock(bm->Padlock());
  if (!s.ok()) {
    // Put back in part, maybe: readers read what the files hold, which
    // refuse commits as before.
    for (size_t i = 0; i < kept.files.size(); ++i) {
      kept.files[i]->KeepFailure(kept.failure);
      kept.files[i]->ForgetWrittenBlocks(kept.written[i], 0);
    }
    bm->m_folderPutBacks[kept.folder] = before;
    bm->m_putBacksRunning.fetch_sub(1);
    return s;
  }
  // Every transaction begun so far is refused a commit to the folder.
  bm->m_folderPutBacks[kept.folder] = bm->m_putBacks.fetch_add(1) + 1;
  bm->m_putBacksRunning.fetch_sub(1);
  return TzrStatus::Ok();
}

void KeepCommit(std::unique_ptr<TzrJournal> journal, const std::vector<TzrBaseFile*>& files,
                std::vector<std::vector<uint32_t>> written, std::vector<bool> sound,
                const TzrStatus& failure) {
  if (files.empty()) return;
  auto kept = std::make_unique<KeptCommit>();
  kept->journal = std::move(journal);
  kept->files = files;
  kept->written = std::move(written);
  kept->sound = std::move(sound);
  kept->folder = FolderOf(files.front()->m_name);
  kept->failure = failure;
  std::lock_guard<std::mutex> lock(g_keptLock);
  SetFolderRecoveryFailure(kept->folder, failure);  // KeepFile marked it
  for (TzrBaseFile* file : files) file->m_inKeptCommit = true;
  g_kept.push_back(std::move(kept));
  g_keptCount = g_kept.size();
}

}  // namespace

void zrRetryKeptCommits() {
  if (g_keptCount.load() == 0 || t_puttingBack) return;
  std::lock_guard<std::mutex> lock(g_keptLock);
  t_puttingBack = true;
  std::vector<std::string> done;  // folders a commit was put back in
  for (auto it = g_kept.begin(); it != g_kept.end();) {
    KeptCommit& kept = **it;
    TzrStatus s = PutBack(kept);
    if (!s.ok()) {
      // The folder names the disk's latest failure (not, say, a table
      // still open elsewhere that the recovery at open waits for).
      if (s.Code() == zrecWriteFailure || s.Code() == zrecReadFailure) kept.failure = s;
      ++it;
      continue;
    }
    for (TzrBaseFile* file : kept.files)
      if (file) file->m_inKeptCommit = false;
    done.push_back(kept.folder);
    it = g_kept.erase(it);
  }
  // A folder waits no more once no kept commit of it is left; one that
  // still holds one names the disk's latest failure.
  for (const std::string& folder : done) ClearFolderRecoveryFailure(folder);
  for (const auto& kept : g_kept) SetFolderRecoveryFailure(kept->folder, kept->failure);
  g_keptCount = g_kept.size();
  t_puttingBack = false;
}

void zrKeptFileClosed(TzrBaseFile* file) {
  std::lock_guard<std::mutex> lock(g_keptLock);
  for (const auto& kept : g_kept)
    for (TzrBaseFile*& f : kept->files)
      if (f == file) {
        f = nullptr;
        if (kept->closed++ == 0) kept->journal->CloseKept();
      }
  file->m_inKeptCommit = false;
}

void zrForgetKeptCommits() {
  std::lock_guard<std::mutex> lock(g_keptLock);
  for (const auto& kept : g_kept)
    for (TzrBaseFile* f : kept->files)
      if (f) f->m_inKeptCommit = false;
  g_kept.clear();
  g_keptCount = 0;
}

// --- Putting a failed commit back ------------------------------------------------------

namespace {

TzrStatus UndoFromJournal(TzrJournal& journal, const std::vector<TzrBaseFile*>& files,
                          const std::vector<std::vector<uint32_t>>& written,
                          const std::vector<bool>& sound, bool& committed) {
  // The failures this commit met are forgotten while its tables are put
  // back; one met again sticks again (and so fails the put-back).
  for (size_t i = 0; i < files.size(); ++i)
    if (sound[i]) files[i]->ForgetFailure();
  ZR_RETURN_IF_ERROR(journal.Recover(files, committed));
  // The header each file now holds on disk counts its blocks.
  std::vector<uint32_t> counts(files.size(), 0);
  for (size_t i = 0; i < files.size(); ++i) {
    // (A table's header counts itself, so 0 is no table header.)
    uint8_t header[36] = {};
    if (files[i]->ReadAtExact(sizeof header, header, 0).ok())
      counts[i] = zrHeaderBlockCount(header, sizeof header);
    if (counts[i] == 0)
      files[i]->KeepFailure(TzrStatus::Error(
          zrecReadFailure,
          zrFormat(
              "INTERNAL: the header of \"%s\" could not be read back after its commit was undone",
              files[i]->m_name.c_str())));
  }
  TzrBufferManager* bm = files.empty() ? nullptr : files.front()->m_bufferManager;
  if (bm) {
    std::lock_guard<std::mutex> lock(bm->Padlock());
    for (size_t i = 0; i < files.size(); ++i) files[i]->ForgetWrittenBlocks(written[i], counts[i]);
  }
  return TzrStatus::Ok();
}

}  // namespace
