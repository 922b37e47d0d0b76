// zrllBufferManager: see the header for block states and invariants.
#include "zrllBufferManager.h"

#include <time.h>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstring>

#include "zrllBlockTransaction.h"
#include "zrllByteOrder.h"

namespace {

constexpr uint32_t kTempPiece = 4096;  // the temporary storage's slot size

// The temporary-storage slots one image of the size takes; a spilled image is
// written and read back in this many pieces.
uint32_t TempPieces(uint8_t sizeIndex) { return std::min<uint32_t>(16, zrBlockSize(sizeIndex) / kTempPiece); }

}  // namespace

uint32_t zrTickCount() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint32_t(uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000);
}

// Same scale as zrTickCount, but read from the clock the kernel advances only at its timer tick.
// It is cheaper to read and may lag by some milliseconds, which is enough for throttling in
// TrimCache.
uint32_t zrCoarseTickCount() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return uint32_t(uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000);
}

// --- Block objects ----------------------------------------------------------------

bool TzrReadOnlyBlock::TryRelease() {
  // A dirty block's image is still to be written, and a pinned one is in use through a raw
  // pointer, so neither may leave memory.
  if (m_dirty || m_pins.load(std::memory_order_acquire) > 0) return false;
  if (m_file->MemoryOnly()) {
    // The only copy of a memory-only block: spill, never drop.
    TzrBaseTempStorage* storage = m_file->m_tempStorage ? m_file->m_tempStorage : m_bm->TempStorage();
    // The status of the spill is dropped on purpose: whether it found no room or a write failed,
    // the image is still in memory, and the flag alone tells the caller whether memory was given
    // up.
    bool spilled = false;
    if (m_committed.data) (void)m_bm->Spill(this, m_committed, m_sizeIndex, storage, spilled);
    return spilled;
  }
  // Copies, snapshots and links hang on this object, so it has to stay. Only the committed image
  // can go, and only if there is one in memory; GetImage or BeginModify reads it from the file
  // again.
  if (m_modifier || m_newestCopy || m_firstSnap || m_firstLink) {
    if (!m_committed.data) return false;
    m_bm->DropCommittedImage(this);  // read again when needed
    return true;
  }
  // Nothing refers to the block any more, so the whole object goes. It is deleted here, so a
  // caller must not touch it after a true result.
  m_bm->FreeBlockObject(this);
  return true;
}

namespace {

// Spills the image of a transaction's copy or of a snapshot to its file's
// temporary storage, unless a reader has its block pinned (a reader may hold
// exactly this image).
bool SpillUnlessPinned(TzrBufferManager* bm, TzrBlockObject* owner, TzrReadOnlyBlock* block, TzrImage& image) {
  if (block->m_pins.load(std::memory_order_acquire) > 0 || !image.data) return false;
  assert(!image.Spilled() && "Image already in temp store");
  TzrBaseFile* file = block->m_file;
  bool spilled = false;
  (void)bm->Spill(owner, image, block->m_sizeIndex, file->m_tempStorage ? file->m_tempStorage : bm->TempStorage(),
                  spilled);
  return spilled;
}

}  // namespace

bool TzrModifiedBlock::TryRelease() {
  // The image is taken back from the owning transaction's access without
  // the padlock first; a pin that came meanwhile keeps it (see the header).
  m_ownerImage.store(nullptr, std::memory_order_seq_cst);
  // TakeHeldBlock pins first and loads m_ownerImage second; here the pointer is cleared first and
  // the pins are read second. With sequentially consistent order at least one side sees the other,
  // so an image is never spilled under its owner. When a pin stops the spill the pointer stays
  // null, and the next access under the padlock sets it again in RememberHeldBlock.
  if (m_block->m_pins.load(std::memory_order_seq_cst) > 0) return false;
  return SpillUnlessPinned(m_bm, this, m_block, m_image);
}

// Snapshots have no counterpart to m_ownerImage: GetImage pins them under the padlock, so looking
// at the pins is enough.
bool TzrBlockSnapShot::TryRelease() { return SpillUnlessPinned(m_bm, this, m_block, m_image); }

// --- Buffer manager --------------------------------------------------------------

TzrBufferManager::TzrBufferManager(std::string tempPath)
    : m_tempPath(std::move(tempPath)), m_tempStorage(std::make_unique<TzrNullTempStorage>()) {}

TzrBufferManager::~TzrBufferManager() {
  assert(m_registeredTransactions.load() == 0);
  std::lock_guard<std::mutex> lock(m_padlock);
  while (m_firstBlock) FreeBlockObject(m_firstBlock);
  // With a bound of 0 the loop in TrimFreeImages runs until every kept buffer is returned.
  m_maxRAMBytes = 0;
  TrimFreeImages();
}

// Hands out a buffer of the size and counts it as in use. Its bytes are not cleared, and a reused
// buffer still holds an older block, so each caller must fill it completely. It does not evict
// anything: the bound is kept by TrimCache and may be exceeded meanwhile.
uint8_t* TzrBufferManager::TakeImage(uint8_t sizeIndex) {
  const uint32_t size = zrBlockSize(sizeIndex);
  m_bytesInMemory += size;
  auto& list = m_freeImages[sizeIndex];
  if (!list.empty()) {
    uint8_t* data = list.back();
    list.pop_back();
    m_freeImageBytes -= size;
    return data;
  }
  // m_bytesInMemory already includes the new image, so this frees just enough buffers of other
  // sizes to make up for it.
  if (m_freeImageBytes != 0) TrimFreeImages();  // kept buffers of other sizes
  return zrTakeBlockBuffer(sizeIndex);
}

// Takes a buffer back and sets the caller's pointer to null, so a second call does nothing. The
// buffer is kept for reuse only within the RAM bound. As its size moves from one counter to the
// other, the test in effect asks whether the total of used and kept bytes was within the bound
// before the call.
void TzrBufferManager::GiveImage(uint8_t*& data, uint8_t sizeIndex) {
  if (!data) return;
  const uint32_t size = zrBlockSize(sizeIndex);
  m_bytesInMemory -= size;
  if (m_bytesInMemory + m_freeImageBytes + size <= m_maxRAMBytes) {
    m_freeImages[sizeIndex].push_back(data);
    m_freeImageBytes += size;
  } else {
    zrGiveBlockBuffer(data, sizeIndex);
  }
  data = nullptr;
}

// Returns kept buffers, one size after the other, until used and kept bytes together fit the
// bound. Images in use are not touched, so the total may still be above it at the end.
void TzrBufferManager::TrimFreeImages() {
  for (uint8_t sizeIndex = 0; sizeIndex < 5; ++sizeIndex) {
    auto& list = m_freeImages[sizeIndex];
    const uint32_t size = zrBlockSize(sizeIndex);
    while (!list.empty() && m_bytesInMemory + m_freeImageBytes > m_maxRAMBytes) {
      zrGiveBlockBuffer(list.back(), sizeIndex);
      list.pop_back();
      m_freeImageBytes -= size;
    }
  }
}

// Puts the object at the newest end of the recency list, entering it if needed. Call it only for
// an object whose image is in memory, as CheckInvariants demands that the list holds exactly
// those.
void TzrBufferManager::Touch(TzrBlockObject* o) {
  if (o->m_inLru) {
    if (o == m_lruNewest) return;
    LeaveLru(o);
  }
  o->m_lruPrev = m_lruNewest;
  o->m_lruNext = nullptr;
  (m_lruNewest ? m_lruNewest->m_lruNext : m_lruOldest) = o;
  m_lruNewest = o;
  o->m_inLru = true;
}

// Harmless for an object that is not listed, so the callers need not check.
void TzrBufferManager::LeaveLru(TzrBlockObject* o) {
  if (!o->m_inLru) return;
  (o->m_lruPrev ? o->m_lruPrev->m_lruNext : m_lruOldest) = o->m_lruNext;
  (o->m_lruNext ? o->m_lruNext->m_lruPrev : m_lruNewest) = o->m_lruPrev;
  o->m_lruPrev = o->m_lruNext = nullptr;
  o->m_inLru = false;
}

// Gives up a spilled image without reading it back. A slot of -1 is unused, so an image that was
// never spilled passes through unchanged; a null storage means the manager's own.
void TzrBufferManager::ReleaseSlots(TzrImage& image) {
  TzrBaseTempStorage* storage = image.storage ? image.storage : m_tempStorage.get();
  for (int32_t& slot : image.slots)
    if (slot != -1) {
      (void)storage->ReleaseBlock(slot);
      slot = -1;
    }
  image.storage = nullptr;
}

void TzrBufferManager::DropCommittedImage(TzrReadOnlyBlock* block) {
  // Tells every TzrKeptBlock of this file that its remembered image may be outdated. It happens
  // even when no image is in memory, since the spilled one is dropped too.
  block->m_file->m_imageStamp.fetch_add(1, std::memory_order_acq_rel);
  if (block->m_committed.data) {
    LeaveLru(block);
    // A reader uses the image without the padlock, so a pinned buffer must not be handed out
    // again. It is set aside on the block, and m_withRetired lets TrimCache find it once the last
    // pin is gone.
    if (block->m_pins.load(std::memory_order_acquire) > 0) {
      block->m_retired.push_back(block->m_committed.data);  // still counted in m_bytesInMemory
      block->m_committed.data = nullptr;
      m_withRetired.insert(block);
    } else {
      GiveImage(block->m_committed.data, block->m_sizeIndex);
    }
  }
  ReleaseSlots(block->m_committed);
}

// REQUIRES: no pins on the block, as a reader may still be looking at one of these buffers. It
// also removes the block from m_withRetired, which matters to a caller walking that set.
void TzrBufferManager::FreeRetired(TzrReadOnlyBlock* block) {
  for (uint8_t* data : block->m_retired) GiveImage(data, block->m_sizeIndex);
  block->m_retired.clear();
  m_withRetired.erase(block);
}

// Moves an image from memory to temporary storage in pieces of 4096 bytes; a 32768-byte image
// takes 8 slots, the last one from offset 28672. Ok with spilled false means there was nothing to
// move or no room, which is no error. In every case but success the image stays in memory and its
// owner stays on the recency list.
TzrStatus TzrBufferManager::Spill(TzrBlockObject* owner, TzrImage& image, uint8_t sizeIndex,
                                  TzrBaseTempStorage* storage, bool& spilled) {
  spilled = false;
  if (!image.data || !storage) return TzrStatus::Ok();
  assert(storage == m_tempStorage.get() || !image.Spilled());
  const uint32_t pieces = TempPieces(sizeIndex);
  // Room for all pieces is asked for before the first write, so a full storage does not leave an
  // image half written.
  if (!storage->HasRoom(pieces)) return TzrStatus::Ok();
  for (uint32_t k = 0; k < pieces; ++k) {
    TzrStatus s = storage->WriteBlock(image.data + k * kTempPiece, image.slots[k]);
    if (!s.ok()) {
      // Undoes a partial spill: the pieces already written are released and their slots set back
      // to -1, so that the image is not both in memory and spilled.
      for (uint32_t q = 0; q < k; ++q) (void)storage->ReleaseBlock(image.slots[q]), image.slots[q] = -1;
      image.slots[k] = -1;
      return s;
    }
  }
  image.storage = storage;  // read back from where it went
  GiveImage(image.data, sizeIndex);
  LeaveLru(owner);
  spilled = true;
  return TzrStatus::Ok();
}

// Reverses Spill: the pieces are read into a fresh buffer and the owner returns to the recency
// list. An image that is not spilled is left alone, so callers need not ask first, but its data
// may then be null.
TzrStatus TzrBufferManager::BringBack(TzrBlockObject* owner, TzrImage& image, uint8_t sizeIndex) {
  if (!image.Spilled()) return TzrStatus::Ok();
  uint8_t* data = TakeImage(sizeIndex);
  // The slot numbers have a meaning only in the storage that Spill recorded with the image; null
  // stands for the manager's own.
  TzrBaseTempStorage* storage = image.storage ? image.storage : m_tempStorage.get();
  const uint32_t pieces = TempPieces(sizeIndex);
  for (uint32_t k = 0; k < pieces; ++k) {
    TzrStatus s = storage->ReadBlock(image.slots[k], data + k * kTempPiece);
    if (!s.ok()) {
      GiveImage(data, sizeIndex);
      return s;
    }
    image.slots[k] = -1;
  }
  image.storage = nullptr;
  image.data = data;
  Touch(owner);
  return TzrStatus::Ok();
}

// Block 0 has its own pointer and is not in the index. Returns null for a block that is not
// cached; the callers hold the padlock.
TzrReadOnlyBlock* TzrBufferManager::FindCachedBlock(TzrBaseFile* file, uint32_t n) const {
  return n == 0 ? file->m_block0 : file->IndexFind(n);
}

TzrReadOnlyBlock* TzrBufferManager::CreateBlockObject(TzrBaseFile* file, uint32_t n, bool isNew) {
  // Trimming comes before the block exists. Afterwards the new block, not yet pinned, could itself
  // be picked and freed.
  TrimCache(false);
  auto* block = new TzrReadOnlyBlock(this, file, n, isNew);
  // With isNew false the image buffer is taken but not filled; with true there is no committed
  // image at all until a commit or ReadCommitted supplies one.
  if (!isNew) {
    block->m_committed.data = TakeImage(block->m_sizeIndex);
    Touch(block);
  }
  block->m_allNext = m_firstBlock;
  if (m_firstBlock) m_firstBlock->m_allPrev = block;
  m_firstBlock = block;
  block->m_filePrev = file->m_lastBlock;
  (file->m_lastBlock ? file->m_lastBlock->m_fileNext : file->m_firstBlock) = block;
  file->m_lastBlock = block;
  if (n == 0)
    file->m_block0 = block;
  else
    file->IndexInsert(n, block);
  return block;
}

// Unlinks the copy from its level only. The caller must already have taken it off the block's
// m_newestCopy chain, as FreeBlockObject does.
void TzrBufferManager::FreeCopy(TzrModifiedBlock* copy) {
  TzrBaseTransactionLevel* level = copy->m_level;
  (copy->m_levelPrev ? copy->m_levelPrev->m_levelNext : level->m_firstCopy) = copy->m_levelNext;
  (copy->m_levelNext ? copy->m_levelNext->m_levelPrev : level->m_lastCopy) = copy->m_levelPrev;
  --level->m_copyCount;
  LeaveLru(copy);
  GiveImage(copy->m_image.data, copy->m_block->m_sizeIndex);
  ReleaseSlots(copy->m_image);
  delete copy;
}

void TzrBufferManager::FreeSnapshot(TzrBlockSnapShot* snap) {
  TzrReadOnlyBlock* block = snap->m_block;
  (snap->m_prev ? snap->m_prev->m_next : block->m_firstSnap) = snap->m_next;
  (snap->m_next ? snap->m_next->m_prev : block->m_lastSnap) = snap->m_prev;
  LeaveLru(snap);
  if (snap->m_image.data && block->m_pins.load(std::memory_order_acquire) > 0) {
    // A reader without a transaction may still hold this former committed image.
    block->m_retired.push_back(snap->m_image.data);
    snap->m_image.data = nullptr;
    m_withRetired.insert(block);
  }
  // If the image was set aside above, the pointer is null and this does nothing; the bytes then
  // stay counted until FreeRetired.
  GiveImage(snap->m_image.data, block->m_sizeIndex);
  ReleaseSlots(snap->m_image);
  if (block->m_file->m_snapshotCounter) block->m_file->m_snapshotCounter->fetch_sub(1);
  delete snap;
}

// Removes the block from every list it is on and deletes it together with its copies, links and
// snapshots. REQUIRES: padlock held and no pins. keepIndexEntry is for a caller that clears the
// whole index afterwards; otherwise the index would be left with a pointer to a deleted block.
void TzrBufferManager::FreeBlockObject(TzrReadOnlyBlock* block, bool keepIndexEntry) {
  assert(block->m_pins.load() == 0);
  TzrBaseFile* file = block->m_file;
  file->m_imageStamp.fetch_add(1, std::memory_order_acq_rel);
  // Leave the modifying transaction, dropping its copies.
  if (TzrBaseTransaction* tx = block->m_modifier) {
    // The transaction's held table has plain pointers to this block and its copy. Advancing the
    // generation invalidates all its entries before either is deleted.
    tx->ForgetHeldBlocks();
    (block->m_txPrev ? block->m_txPrev->m_txNext : tx->m_firstBlock) = block->m_txNext;
    (block->m_txNext ? block->m_txNext->m_txPrev : tx->m_lastBlock) = block->m_txPrev;
    --tx->m_blockCount;
    // Must take off the same amount BeginModify added for this block, or the total checked against
    // the transaction's byte limit would drift.
    tx->m_changedBytes.fetch_sub(zrChangedBytesOf(block), std::memory_order_relaxed);
    block->m_modifier = nullptr;
  }
  while (TzrModifiedBlock* copy = block->m_newestCopy) {
    block->m_newestCopy = copy->m_older;
    FreeCopy(copy);
  }
  // Each link is on two lists, its transaction's and the block's. The first needs a proper unlink;
  // the second is simply taken apart from the front. Links go before the snapshots because they
  // point to them.
  while (TzrBlockSnapShotLink* link = block->m_firstLink) {
    TzrBaseTransaction* tx = link->m_transaction;
    (link->m_txPrev ? link->m_txPrev->m_txNext : tx->m_firstLink) = link->m_txNext;
    (link->m_txNext ? link->m_txNext->m_txPrev : tx->m_lastLink) = link->m_txPrev;
    block->m_firstLink = link->m_blockNext;
    delete link;
  }
  block->m_lastLink = nullptr;
  while (block->m_firstSnap) FreeSnapshot(block->m_firstSnap);
  if (block->m_dirty) std::erase(file->m_dirty, block);
  LeaveLru(block);
  GiveImage(block->m_committed.data, block->m_sizeIndex);
  ReleaseSlots(block->m_committed);
  FreeRetired(block);
  (block->m_allPrev ? block->m_allPrev->m_allNext : m_firstBlock) = block->m_allNext;
  if (block->m_allNext) block->m_allNext->m_allPrev = block->m_allPrev;
  (block->m_filePrev ? block->m_filePrev->m_fileNext : file->m_firstBlock) = block->m_fileNext;
  (block->m_fileNext ? block->m_fileNext->m_filePrev : file->m_lastBlock) = block->m_filePrev;
  if (block->m_number == 0) {
    if (file->m_block0 == block) file->m_block0 = nullptr;
  } else if (!keepIndexEntry) {
    file->IndexRemove(block->m_number);
  }
  delete block;
}

// Reads the block's image from its file into a new buffer. REQUIRES: no committed image in memory
// or spilled. On failure GiveImage has set the pointer back to null and the block is not on the
// recency list, so a later access simply tries again.
TzrStatus TzrBufferManager::ReadCommitted(TzrReadOnlyBlock* block) {
  block->m_committed.data = TakeImage(block->m_sizeIndex);
  TzrStatus s = block->m_file->ReadBlock(block);
  // A block on disk always carries its own number at offset 4.
  if (s.ok() && zrLoad32(block->m_committed.data + 4) != block->m_number)
    s = TzrStatus::Error(zrecCorruptFile,
                         zrFormat("Corrupt file - other than header. [%s, block %u carries the number %u]",
                                  block->m_file->m_name.c_str(), block->m_number, zrLoad32(block->m_committed.data + 4)));
  if (!s.ok()) {
    GiveImage(block->m_committed.data, block->m_sizeIndex);
    return s;
  }
  Touch(block);
  return TzrStatus::Ok();
}

TzrStatus TzrBufferManager::FindOrReadBlock(TzrBaseFile* file, uint32_t n, TzrReadOnlyBlock*& block) {
  block = FindCachedBlock(file, n);
  if (block) return TzrStatus::Ok();
  // A memory-only file has no disk copy to read, so a block missing from the cache can only be one
  // that does not exist yet.
  if (file->MemoryOnly()) {
    block = CreateBlockObject(file, n, true);
    return TzrStatus::Ok();
  }
  // Created as new so that CreateBlockObject takes no buffer; ReadCommitted takes it. The flag is
  // then cleared because the block does exist on disk.
  block = CreateBlockObject(file, n, true);  // image taken and read below
  block->m_new = false;
  TzrStatus s = ReadCommitted(block);
  if (!s.ok()) {
    FreeBlockObject(block);
    block = nullptr;
  }
  return s;
}

// Reads runs of uncached blocks straight into the caller's buffer without adding them to the
// cache, and sets fresh for each block that arrived whole. With first 10, count 6 and only block
// 12 cached, it reads 10-11 and 13-15, and fresh becomes 1,1,0,1,1,1. Errors are not reported:
// such blocks stay 0, and so does a lone uncached block, which is not worth a combined read.
void TzrBufferManager::ReadUncached(TzrBaseFile* file, uint32_t first, uint32_t count, uint8_t* images,
                                    std::vector<uint8_t>& fresh) {
  fresh.assign(count, 0);
  if (file->MemoryOnly()) return;
  std::lock_guard<std::mutex> lock(m_padlock);
  // Added in 64 bits, so that a range near the highest block number does not wrap; the end is also
  // cut to the blocks the file has.
  const uint32_t end = uint32_t(std::min<uint64_t>(uint64_t(first) + count, file->m_blockCount.load()));
  const uint32_t size = file->BlockSize();
  // Starts at block 1 at the earliest; the header is left to GetHeaderBlock.
  for (uint32_t n = std::max(first, 1u); n < end;) {
    if (FindCachedBlock(file, n)) {
      ++n;
      continue;
    }
    uint32_t runEnd = n + 1;
    while (runEnd < end && !FindCachedBlock(file, runEnd)) ++runEnd;
    // The buffer has one place per requested block, cached or not, so the position depends on the
    // distance from first.
    uint8_t* run = images + size_t(n - first) * size;
    if (runEnd - n >= 2 && file->ReadNeighbours(n, runEnd - n, run).ok()) {
      for (uint32_t b = n; b < runEnd; ++b) {
        uint8_t* image = run + size_t(b - n) * size;
        // Neighbours are checked one by one: a block that does not decrypt or carries another
        // number stays 0 without spoiling the rest of the run.
        fresh[b - first] = file->DecryptImage(image, b).ok() && zrLoad32(image + 4) == b;
      }
    }
    n = runEnd;
  }
}

// Gives the transaction a private copy of the block at its current level. The first copy starts
// from the committed image, or from zeros for a block never committed; a copy at an inner level
// starts from the enclosing level's. Nothing is linked until all reads have succeeded, so a
// failure leaves block and transaction as they were. zeroed tells the caller that the image is all
// zeros apart from the transaction number.
TzrStatus TzrBufferManager::BeginModify(TzrReadOnlyBlock* block, TzrBaseTransaction* tx, bool* zeroed) {
  if (zeroed) *zeroed = false;
  if (!tx) return TzrStatus::Error(zrecInvalidParameter, "Must have a transaction in order to modify a Block.");
  if (tx->IsSnapshot()) return TzrStatus::Error(zrecInvalidParameter, "A snapshot transaction cannot modify a Block.");
  assert((!block->m_modifier || block->m_modifier == tx) && "Assertion failure");
  if (block->m_modifier && block->m_modifier != tx)
    return TzrStatus::Error(zrecInvalidParameter, "Assertion failure: block modified by another transaction");
  TzrBaseTransactionLevel* level = tx->m_level;
  const uint32_t size = zrBlockSize(block->m_sizeIndex);
  auto* copy = new TzrModifiedBlock(this, block, level);
  if (block->m_modifier == tx) {
    TzrModifiedBlock* older = block->m_newestCopy;
    // The current level already has its copy, and a level has at most one per block.
    if (older->m_level == level) {
      delete copy;
      return TzrStatus::Ok();
    }
    TzrStatus s = BringBack(older, older->m_image, block->m_sizeIndex);
    if (!s.ok()) {
      delete copy;
      return s;
    }
    copy->m_image.data = TakeImage(block->m_sizeIndex);
    std::memcpy(copy->m_image.data, older->m_image.data, size);
    // The enclosing level's copy stays unchanged beneath the new one, so rolling back the inner
    // level can return to it.
    copy->m_older = older;
  } else {
    if (!block->m_new) {
      TzrStatus s = block->m_committed.Spilled() ? BringBack(block, block->m_committed, block->m_sizeIndex)
                    : !block->m_committed.data  ? ReadCommitted(block)
                                                : TzrStatus::Ok();
      if (!s.ok()) {
        delete copy;
        return s;
      }
    }
    copy->m_image.data = TakeImage(block->m_sizeIndex);
    if (block->m_new || !block->m_committed.data) {
      std::memset(copy->m_image.data, 0, size);
      if (zeroed) *zeroed = true;
    } else
      std::memcpy(copy->m_image.data, block->m_committed.data, size);
    // The image carries the number of the transaction that changed it, at offset 8. Inner levels
    // copy it along with the rest.
    zrStore64(copy->m_image.data + 8, tx->m_number);
    block->m_modifier = tx;
    block->m_txPrev = tx->m_lastBlock;
    block->m_txNext = nullptr;
    (tx->m_lastBlock ? tx->m_lastBlock->m_txNext : tx->m_firstBlock) = block;
    tx->m_lastBlock = block;
    // A block is counted once per transaction, at its first copy. Copies at levels 0, 1 and 2 of
    // one block still make one block and one block's changed bytes.
    ++tx->m_blockCount;
    tx->m_changedBytes.fetch_add(zrChangedBytesOf(block), std::memory_order_relaxed);
  }
  block->m_newestCopy = copy;
  copy->m_levelPrev = level->m_lastCopy;
  (level->m_lastCopy ? level->m_lastCopy->m_levelNext : level->m_firstCopy) = copy;
  level->m_lastCopy = copy;
  ++level->m_copyCount;
  Touch(copy);
  return TzrStatus::Ok();
}

// Picks the image the caller may see and pins it: the transaction's own newest copy, else the
// snapshot linked to a snapshot transaction, else the committed image, fetched from temporary
// storage or the file if needed. Changes of another transaction are never returned; its block
// shows the committed image. REQUIRES: padlock held.
TzrStatus TzrBufferManager::GetImage(TzrReadOnlyBlock* block, TzrBaseTransaction* tx, TzrBlockRef& ref) {
  uint8_t* data = nullptr;
  if (tx && block->m_modifier == tx) {
    TzrModifiedBlock* copy = block->m_newestCopy;
    ZR_RETURN_IF_ERROR(BringBack(copy, copy->m_image, block->m_sizeIndex));
    Touch(copy);
    data = copy->m_image.data;
  } else {
    TzrBlockSnapShot* snap = nullptr;
    // A snapshot transaction without a link to this block sees the committed image like anyone
    // else.
    if (tx && tx->IsSnapshot())
      for (TzrBlockSnapShotLink* l = block->m_firstLink; l; l = l->m_blockNext)
        if (l->m_transaction == tx) {
          snap = l->m_snapshot;
          break;
        }
    if (snap) {
      ZR_RETURN_IF_ERROR(BringBack(snap, snap->m_image, block->m_sizeIndex));
      Touch(snap);
      data = snap->m_image.data;
    } else if (block->m_committed.Spilled()) {
      ZR_RETURN_IF_ERROR(BringBack(block, block->m_committed, block->m_sizeIndex));
      data = block->m_committed.data;
    } else if (block->m_committed.data) {
      Touch(block);
      data = block->m_committed.data;
    } else if (block->m_new) {
      // Such a block exists only in its modifier's copy, or not even there, so there is no image
      // to show to others.
      return TzrStatus::Error(zrecInvalidParameter,
                              zrFormat("block %u has not been committed yet", block->m_number));
    } else {
      ZR_RETURN_IF_ERROR(ReadCommitted(block));
      data = block->m_committed.data;
    }
  }
  // Pinned while the padlock is still held, so that no trim can take the image before the caller
  // has it.
  block->m_pins.fetch_add(1, std::memory_order_acq_rel);
  ref.Set(block, data);
  return TzrStatus::Ok();
}

// Tells whether the block can be written without a new copy. After StartLevel it is false for
// every block until BeginModify has run again, and it is false without a transaction, which
// BeginModify then refuses.
static bool HeldAtCurrentLevel(const TzrReadOnlyBlock* block, const TzrBaseTransaction* tx) {
  return tx && block->m_modifier == tx && block->m_newestCopy && block->m_newestCopy->m_level == tx->m_level;
}

// Neighbouring blocks get neighbouring slots. With 16 slots (mask 15) and a file at address
// 0x1230, the file adds 291 * 7 = 2037; block 5 gives 2042 & 15 = 10, and block 21 lands on 10
// too, so the later one replaces the earlier. The mask works only because the slot count is a
// power of two.
static uint32_t HeldSlot(const TzrBaseTransaction* tx, const TzrBaseFile* file, uint32_t n) {
  return (n + uint32_t(reinterpret_cast<uintptr_t>(file) >> 4) * 7) & tx->m_heldMask;
}

// Fast path without the padlock, for blocks already copied at the current level. A false result is
// no error; the caller takes the padlock and looks the block up. Must be called by the
// transaction's own thread.
bool TzrBufferManager::TakeHeldBlock(TzrBaseFile* file, TzrBaseTransaction* tx, uint32_t n, TzrBlockRef& ref) {
  TzrBaseTransaction::HeldBlock* held = tx->m_held.get();
  if (!held) return false;
  const uint32_t generation = tx->m_heldGeneration.load(std::memory_order_relaxed);
  const TzrBaseTransaction::HeldBlock& e = held[HeldSlot(tx, file, n)];
  // The generation must match before block or copy is followed, since an outdated entry may point
  // to deleted objects.
  if (e.file != file || e.number != n || e.generation != generation) return false;
  // Pin first, then take the image: a spill clears the image first, then
  // looks at the pins.
  e.block->m_pins.fetch_add(1, std::memory_order_seq_cst);
  uint8_t* data = e.copy->m_ownerImage.load(std::memory_order_seq_cst);
  // The image was spilled or is about to be. The pin is undone, and the path under the padlock
  // brings it back.
  if (!data) {
    e.block->m_pins.fetch_sub(1, std::memory_order_acq_rel);
    return false;
  }
  ref.Set(e.block, data);
  std::vector<TzrModifiedBlock*>& touched = tx->m_heldTouched;
  // The list is from an earlier generation, whose copies may be deleted, so it is dropped without
  // looking at them.
  if (tx->m_heldTouchedGeneration != generation) {
    touched.clear();
    tx->m_heldTouchedGeneration = generation;
    ++tx->m_heldTouchRound;
  }
  if (e.copy->m_touchRound != tx->m_heldTouchRound) {
    e.copy->m_touchRound = tx->m_heldTouchRound;
    touched.push_back(e.copy);
    // A transaction that keeps hitting held blocks would otherwise never take the padlock, and its
    // busiest copies would age on the recency list and be spilled.
    if (touched.size() >= 64) {
      std::lock_guard<std::mutex> lock(m_padlock);
      TouchHeldCopies(tx);
    }
  }
  return true;
}

// Enters the block into the held table, so that TakeHeldBlock finds it next time. Only copies of
// the current level qualify, which is why a hit there is good for writing too. REQUIRES: padlock
// held.
void TzrBufferManager::RememberHeldBlock(TzrBaseTransaction* tx, TzrReadOnlyBlock* block) {
  if (!HeldAtCurrentLevel(block, tx)) return;
  TzrModifiedBlock* copy = block->m_newestCopy;
  if (!copy->m_image.data) return;
  const uint32_t slots = tx->m_held ? tx->m_heldMask + 1 : 0;
  // Grows once the transaction has as many blocks as slots: the first block makes 16 slots, the
  // 16th makes 32, and with 100 blocks and 16 slots it goes straight to 128. Entries are not
  // carried over; they return one by one as their blocks are used again.
  if (slots < TzrBaseTransaction::kMaxHeldSlots && uint32_t(tx->m_blockCount) >= slots) {
    uint32_t grown = std::max(TzrBaseTransaction::kMinHeldSlots, slots * 2);
    while (grown < TzrBaseTransaction::kMaxHeldSlots && grown < uint32_t(tx->m_blockCount)) grown *= 2;
    tx->m_held = std::make_unique<TzrBaseTransaction::HeldBlock[]>(grown);
    tx->m_heldMask = grown - 1;
  }
  TzrBaseTransaction::HeldBlock& e = tx->m_held[HeldSlot(tx, block->m_file, block->m_number)];
  e.file = block->m_file;
  e.number = block->m_number;
  e.generation = tx->m_heldGeneration.load(std::memory_order_relaxed);
  e.block = block;
  e.copy = copy;
  // Lets the owner read the image without the padlock, also after an earlier TryRelease had
  // withdrawn it.
  copy->m_ownerImage.store(copy->m_image.data, std::memory_order_seq_cst);
}

// Makes up for the recency updates that TakeHeldBlock could not do without the padlock. REQUIRES:
// padlock held. Starting a new round lets each copy be listed once more.
void TzrBufferManager::TouchHeldCopies(TzrBaseTransaction* tx) {
  if (!tx || tx->m_heldTouched.empty()) return;
  // Copies of an older generation may be gone; a spilled one stays off the list.
  if (tx->m_heldTouchedGeneration == tx->m_heldGeneration.load(std::memory_order_relaxed))
    for (TzrModifiedBlock* copy : tx->m_heldTouched)
      if (copy->m_image.data) Touch(copy);
  tx->m_heldTouched.clear();
  ++tx->m_heldTouchRound;
}

TzrStatus TzrBufferManager::GetBlock(TzrBaseFile* file, TzrBaseTransaction* tx, TzrBlockRef& ref, bool forModify,
                                     uint32_t n) {
  ref.Release();
  // forModify need not be looked at here: a remembered block already has a copy at the current
  // level, so its image is writable.
  if (tx && TakeHeldBlock(file, tx, n, ref)) return TzrStatus::Ok();
  std::lock_guard<std::mutex> lock(m_padlock);
  TouchHeldCopies(tx);
  TzrReadOnlyBlock* block = nullptr;
  ZR_RETURN_IF_ERROR(FindOrReadBlock(file, n, block));
  if (forModify && !HeldAtCurrentLevel(block, tx)) ZR_RETURN_IF_ERROR(BeginModify(block, tx));
  ZR_RETURN_IF_ERROR(GetImage(block, tx, ref));
  if (n != 0) RememberHeldBlock(tx, block);
  // Runs after the pin was taken, so the block just handed out cannot be released by it.
  TrimCache(false);
  assert(CheckInvariants());
  return TzrStatus::Ok();
}

// Returns the remembered image only if file, number and stamp all match. The stamp belongs to the
// whole file, so a change to another of its blocks also gives null; that costs a lookup but never
// shows an outdated image.
const uint8_t* TzrKeptBlock::CurrentImage(const TzrBaseFile* file, uint32_t n) const {
  if (m_file != file || m_number != n || m_stamp != file->m_imageStamp.load(std::memory_order_acquire)) return nullptr;
  return m_ref.Data();
}

// Serves repeated reads of one block without the padlock while nothing in the file changes. It
// asks without a transaction, so it shows committed images only.
TzrStatus TzrBufferManager::GetKeptBlock(TzrBaseFile* file, TzrKeptBlock& kept, uint32_t n, const uint8_t*& data) {
  data = kept.CurrentImage(file, n);
  if (data) return TzrStatus::Ok();
  const uint64_t stamp = file->m_imageStamp.load(std::memory_order_acquire);
  kept.Release();
  ZR_RETURN_IF_ERROR(GetBlock(file, nullptr, kept.m_ref, false, n));
  data = kept.m_ref.Data();
  // The stamp was read before the block: a change in between is seen next time.
  kept.m_file = file, kept.m_number = n, kept.m_stamp = stamp;
  return TzrStatus::Ok();
}

// Gives a transaction a writable image of block n, creating the block if it is not cached and
// without reading the file. Without a transaction a block just created has no image yet, and
// GetImage refuses it.
TzrStatus TzrBufferManager::GetNewBlock(TzrBaseFile* file, TzrBaseTransaction* tx, TzrBlockRef& ref, uint32_t n,
                                       bool* zeroed) {
  if (zeroed) *zeroed = false;
  ref.Release();
  // A unique_lock, because RoomForNewImage has to let go of the padlock while it waits.
  std::unique_lock<std::mutex> lock(m_padlock);
  TouchHeldCopies(tx);
  TzrReadOnlyBlock* block = FindCachedBlock(file, n);
  if (!block) {
    ZR_RETURN_IF_ERROR(RoomForNewImage(file, lock));  // may wait, the padlock let go
    block = CreateBlockObject(file, n, true);  // a file's blocks are appended by its one writer
  }
  if (tx) {
    if (!file->m_tempStorage) file->m_tempStorage = m_tempStorage.get();
    if (!HeldAtCurrentLevel(block, tx)) ZR_RETURN_IF_ERROR(BeginModify(block, tx, zeroed));
  }
  ZR_RETURN_IF_ERROR(GetImage(block, tx, ref));
  if (n != 0) RememberHeldBlock(tx, block);
  return TzrStatus::Ok();
}

// Like GetBlock, but for block 0, whose first read goes through the file's ReadHeader. In a
// memory-only file a missing header is created, so the first access must be for writing: a new
// block has no committed image to read.
TzrStatus TzrBufferManager::GetHeaderBlock(TzrBaseFile* file, TzrBaseTransaction* tx, TzrBlockRef& ref,
                                           bool forModify) {
  ref.Release();
  // Block 0 is remembered only here, after the file's storage was set.
  if (tx && TakeHeldBlock(file, tx, 0, ref)) return TzrStatus::Ok();
  std::lock_guard<std::mutex> lock(m_padlock);
  TouchHeldCopies(tx);
  TzrReadOnlyBlock* block = file->m_block0;
  if (!block) {
    if (file->MemoryOnly()) {
      block = CreateBlockObject(file, 0, true);
    } else {
      // The header is read and checked once per open file; later the block
      // is simply read again.
      if (!file->m_headerFactory) ZR_RETURN_IF_ERROR(file->ReadHeader());
      ZR_RETURN_IF_ERROR(FindOrReadBlock(file, 0, block));
    }
  }
  if (forModify && !HeldAtCurrentLevel(block, tx)) ZR_RETURN_IF_ERROR(BeginModify(block, tx));
  if (!file->m_tempStorage) file->m_tempStorage = m_tempStorage.get();
  ZR_RETURN_IF_ERROR(GetImage(block, tx, ref));
  RememberHeldBlock(tx, block);
  return TzrStatus::Ok();
}

// Returns Ok with a null image when the block is not cached; nothing is read from the file then.
// The pointer carries no pin, so it is good only until the copy is next spilled or freed.
TzrStatus TzrBufferManager::GetBlockIfCachedForModify(TzrBaseFile* file, uint32_t n, TzrBaseTransaction* tx,
                                                      uint8_t*& image) {
  image = nullptr;
  std::lock_guard<std::mutex> lock(m_padlock);
  TzrReadOnlyBlock* block = FindCachedBlock(file, n);
  if (!block) return TzrStatus::Ok();
  if (!HeldAtCurrentLevel(block, tx)) ZR_RETURN_IF_ERROR(BeginModify(block, tx));
  TzrModifiedBlock* copy = block->m_newestCopy;
  ZR_RETURN_IF_ERROR(BringBack(copy, copy->m_image, block->m_sizeIndex));
  Touch(copy);
  image = copy->m_image.data;
  return TzrStatus::Ok();
}

// Drops everything cached for the file, dirty blocks included; nothing is written here, so
// whatever must reach the disk has to be flushed before. No block of the file may still be pinned.
void TzrBufferManager::ReleaseFileBlocks(TzrBaseFile* file) {
  std::lock_guard<std::mutex> lock(m_padlock);
  // This file was refused room earlier; its closing frees memory, so statements waiting in
  // RoomForNewImage are woken to try again.
  if (m_refusedFiles.erase(file)) m_refusedFileClosed.notify_all();
  while (TzrReadOnlyBlock* block = file->m_firstBlock) {
    // Keeps FreeBlockObject from searching the dirty list for every single block; the list is
    // cleared whole afterwards.
    block->m_dirty = false;
    FreeBlockObject(block, /*keepIndexEntry=*/true);  // the index goes whole below
  }
  file->m_dirty.clear();
  file->IndexClear();
  file->m_block0 = nullptr;
}

void TzrBufferManager::ReleaseCleanFileBlocks(TzrBaseFile* file) {
  std::lock_guard<std::mutex> lock(m_padlock);
  ReleaseCleanBlocksLocked(file);
}

void TzrBufferManager::ReleaseCleanBlocksOfLargeFile(TzrBaseFile* file) {
  std::lock_guard<std::mutex> lock(m_padlock);
  // Large means more than a quarter of the cache. With a bound of 64 MB the limit is 16777216
  // bytes: 5000 blocks of 4096 bytes make 20480000, so their clean blocks go, while 4000 blocks
  // make 16384000 and stay.
  const uint64_t bytes = uint64_t(file->m_blockCount.load(std::memory_order_relaxed)) << file->Shift();
  if (bytes > m_maxRAMBytes / 4) ReleaseCleanBlocksLocked(file);
}

void TzrBufferManager::ReleaseCleanBlocksLocked(TzrBaseFile* file) {
  if (file->MemoryOnly()) return;  // the cache holds their only copy
  for (TzrReadOnlyBlock* block = file->m_firstBlock; block;) {
    // Fetched first, because FreeBlockObject deletes the block along with its links.
    TzrReadOnlyBlock* next = block->m_fileNext;
    if (Spare(block)) FreeBlockObject(block);
    block = next;
  }
}

// True for a block whose loss costs no more than reading it from its file again.
bool TzrBufferManager::Spare(const TzrReadOnlyBlock* block) {
  // A memory-only file's image is its only copy; block 0 is the header of
  // an open file, read at every access.
  return !block->m_file->MemoryOnly() && block->m_number != 0 && !block->m_dirty && !block->m_new &&
         block->m_committed.data && !block->m_modifier && !block->m_newestCopy && !block->m_firstSnap &&
         !block->m_firstLink && block->m_retired.empty() && block->m_pins.load(std::memory_order_acquire) == 0;
}

// Only kept buffers are returned at once. Images in use beyond a lowered bound go with later calls
// of TrimCache.
void TzrBufferManager::SetMaxRAM(uint32_t megabytes) {
  std::lock_guard<std::mutex> lock(m_padlock);
  m_maxRAM = megabytes;
  m_maxRAMBytes = uint64_t(megabytes) << 20;
  TrimFreeImages();
}

// Frees spare blocks regardless of the bound. Their buffers may land in the free lists, so
// GiveBackFreeImages has to come after this call, not before, to return them too.
void TzrBufferManager::ReleaseSpareBlocks() {
  std::lock_guard<std::mutex> lock(m_padlock);
  for (TzrReadOnlyBlock* block = m_firstBlock; block;) {
    TzrReadOnlyBlock* next = block->m_allNext;
    if (Spare(block)) FreeBlockObject(block);
    block = next;
  }
}

void TzrBufferManager::GiveBackFreeImages() {
  std::lock_guard<std::mutex> lock(m_padlock);
  for (uint8_t sizeIndex = 0; sizeIndex < 5; ++sizeIndex) {
    zrReleaseBlockBuffers(m_freeImages[sizeIndex], sizeIndex);  // with the pool's
    m_freeImages[sizeIndex].shrink_to_fit();
  }
  m_freeImageBytes = 0;
}

TzrStatus TzrBufferManager::SetTempStoreSize(uint32_t megabytes) {
  std::lock_guard<std::mutex> lock(m_padlock);
  // Slot numbers of spilled images would mean nothing in another storage, so the swap is allowed
  // only while none are in use.
  if (m_tempStorage->GetUsed() != 0)
    return TzrStatus::Error(zrecObjectInUse, "the temporary storage holds spilled images");
  TzrBaseTempStorage* old = m_tempStorage.get();
  std::unique_ptr<TzrBaseTempStorage> fresh;
  TzrStatus s;
  const TzrTempStorageFactory factory = GetTempStorageClass();
  if (megabytes > 0 && factory) s = factory(m_tempPath, 0, uint64_t(megabytes) << 20, fresh);
  // Covers a size of 0, no factory, and a factory that failed, so m_tempStorage is never null. A
  // failure is still returned in s.
  if (!fresh) fresh = std::make_unique<TzrNullTempStorage>();
  // The old storage is destroyed by the assignment below, so files pointing to it must be
  // redirected first.
  for (TzrReadOnlyBlock* b = m_firstBlock; b; b = b->m_allNext)
    if (b->m_file->m_tempStorage == old) b->m_file->m_tempStorage = fresh.get();
  m_tempStorage = std::move(fresh);
  m_tempStoreMB = m_tempStorage->GetSize() ? megabytes : 0;
  return s;
}

void TzrBufferManager::SetBoundMemoryOnlyImages(bool on) {
  std::lock_guard<std::mutex> lock(m_padlock);
  m_boundMemoryOnly = on;
}

// Decides whether a memory-only file may get one more block, when that bound is switched on. If
// there is no room even after a forced trim, it waits for files refused earlier to close, then
// refuses. REQUIRES: padlock held through the given lock; it is let go during the wait, so the
// caller must not rely on what it looked up before.
TzrStatus TzrBufferManager::RoomForNewImage(TzrBaseFile* file, std::unique_lock<std::mutex>& padlock) {
  if (!m_boundMemoryOnly || !file->MemoryOnly()) return TzrStatus::Ok();
  const uint8_t sizeIndex = file->m_blockSizeIndex;
  const uint64_t size = zrBlockSize(sizeIndex);
  auto fits = [&] {
    TzrBaseTempStorage* storage = file->m_tempStorage ? file->m_tempStorage : m_tempStorage.get();
    // Room in either place is enough: an image over the RAM bound can be made up for by spilling
    // one.
    return m_bytesInMemory + size <= m_maxRAMBytes || storage->HasRoom(TempPieces(sizeIndex));
  };
  if (fits()) return TzrStatus::Ok();
  TrimCache(true);  // clean blocks of table files can always go
  if (fits()) return TzrStatus::Ok();
  m_refusedFiles.erase(file);  // a file still growing is not being given back
  // One deadline for the whole wait: being woken without gaining enough room does not extend it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRefusedRoomWaitMs);
  while (!m_refusedFiles.empty()) {
    if (m_refusedFileClosed.wait_until(padlock, deadline) == std::cv_status::timeout) {
      m_refusedFiles.clear();  // not closed in time: no longer waited for
      break;
    }
    TrimCache(true);
    if (fits()) return TzrStatus::Ok();
  }
  // Registers this file, so that later requests wait for it to close before they are refused too.
  m_refusedFiles.insert(file);
  return TzrStatus::Error(zrecTempStorageFull, FullText());
}

// REQUIRES: padlock held. RoomForNewImage must use this one, since TempStorageFullText locks the
// padlock itself and would deadlock there.
std::string TzrBufferManager::FullText() const {
  return zrFormat("Temporary Storage: Full. The statement's results need more room than the block cache of %u MB "
                  "and the temporary storage's bound of %u MB have left beside the results open now; narrow it "
                  "with WHERE or TOP, or run it again once other results are closed",
                  unsigned(m_maxRAM), unsigned(m_tempStoreMB));
}

std::string TzrBufferManager::TempStorageFullText() {
  std::lock_guard<std::mutex> lock(m_padlock);
  return FullText();
}

// The order has to match the values of GetStatistics and GetEmptyStatistics, which are paired with
// the names by position only.
void TzrBufferManager::GetStatisticsNames(std::vector<std::string>& names) const {
  names.push_back("Block Cache");
  names.push_back("Temporary Storage");
}

void TzrBufferManager::GetStatistics(std::vector<std::string>& values) {
  std::lock_guard<std::mutex> lock(m_padlock);
  values.push_back(std::to_string(m_bytesInMemory / 1024) + " kbyte");
  values.push_back(std::to_string(m_tempStorage->GetUsed() / 1024) + " kbyte");
}

void TzrBufferManager::GetEmptyStatistics(std::vector<std::string>& values) const {
  values.push_back("0 kbyte");
  values.push_back("0 kbyte");
}

// Includes images set aside for readers, but not the free buffers kept for reuse.
uint64_t TzrBufferManager::BytesInMemory() {
  std::lock_guard<std::mutex> lock(m_padlock);
  return m_bytesInMemory;
}

void TzrBufferManager::TrimCache(bool force) {
  // Retired images whose readers are gone go first.
  for (auto it = m_withRetired.begin(); it != m_withRetired.end();) {
    // Advanced before the call, because FreeRetired erases the block from this set and would
    // invalidate the iterator.
    TzrReadOnlyBlock* block = *it++;
    if (block->m_pins.load(std::memory_order_acquire) == 0) FreeRetired(block);
  }
  // Counted in whole megabytes, rounded down: with a bound of 64, anything below 65 MB gives 0 and
  // is not trimmed.
  auto excess = [this] { return int64_t(m_bytesInMemory >> 20) - int64_t(m_maxRAM); };
  if (excess() <= 0) return;
  // Throttling needs no finer clock than the system's tick.
  const uint32_t now = zrCoarseTickCount();
  // Unless forced, a trim that released nothing is not repeated for a second. The unsigned
  // difference stays right across the wrap: from 4294967000 to 200 it is 496.
  if (!force && m_lastTrimTick != 0 && now - m_lastTrimTick <= 1000) return;
  // 0 is reserved for "no need to wait", so a clock reading of exactly 0 is stored as 1.
  m_lastTrimTick = now == 0 ? 1 : now;
  const uint32_t start = now;
  // An object that stays (pinned, dirty, or a transaction's copy that no
  // temporary storage takes) moves to the newest end: the next trim does
  // not walk over it again, so a long transaction holding many copies costs
  // each trim only what it releases. The walk ends when it comes back to
  // the first object so moved.
  TzrBlockObject* firstKept = nullptr;
  for (TzrBlockObject* o = m_lruOldest; o && o != firstKept && excess() > 0;) {
    // Fetched first, because TryRelease may delete the object.
    TzrBlockObject* next = o->m_lruNext;
    ++m_trimVisits;
    if (o->TryRelease()) {
      // Something could be released, so the next call may go on at once instead of waiting out the
      // second.
      m_lastTrimTick = 0;
      // The padlock is held all this time, so an unforced trim stops after 150 ms and leaves the
      // rest to later calls.
      if (!force && zrCoarseTickCount() - start > 150) break;
    } else if (o->m_inLru) {
      if (!firstKept) firstKept = o;
      Touch(o);
    }
    o = next;
  }
}

// Recounts bytes and listed objects from the block lists and compares them with the running
// totals. It walks every cached block under the padlock, but is called inside an assert, so builds
// with NDEBUG do not pay for it.
bool TzrBufferManager::CheckInvariants() const {
  uint64_t bytes = 0;
  size_t inMemory = 0;
  auto image = [&](const TzrImage& im, uint8_t idx, const TzrBlockObject* o) {
    if (im.data && im.Spilled()) return false;                 // (1) never both
    if (bool(im.data) != o->m_inLru) return false;             // (1) recency list
    if (im.data) bytes += zrBlockSize(idx), ++inMemory;
    return true;
  };
  for (const TzrReadOnlyBlock* b = m_firstBlock; b; b = b->m_allNext) {
    if (!image(b->m_committed, b->m_sizeIndex, b)) return false;
    // Images set aside for readers still take memory but are on no recency list, so they add to
    // the bytes and not to the object count.
    bytes += uint64_t(b->m_retired.size()) * zrBlockSize(b->m_sizeIndex);
    for (const TzrModifiedBlock* c = b->m_newestCopy; c; c = c->m_older)
      if (!image(c->m_image, b->m_sizeIndex, c) || c->m_block != b) return false;
    for (const TzrBlockSnapShot* s = b->m_firstSnap; s; s = s->m_next)
      if (!image(s->m_image, b->m_sizeIndex, s) || s->m_refCount <= 0) return false;
    if (bool(b->m_modifier) != bool(b->m_newestCopy)) return false;  // (4) one writer with copies
  }
  size_t lru = 0;
  for (const TzrBlockObject* o = m_lruOldest; o; o = o->m_lruNext) ++lru;
  return bytes == m_bytesInMemory && lru == inMemory;  // (2)
}
