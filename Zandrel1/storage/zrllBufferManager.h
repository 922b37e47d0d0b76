// zrllBufferManager: the one block cache of a server engine.
//
// Every block access of every table file goes through a TzrBufferManager. It
// caches block images, gives each transaction level its own copy of every
// block it writes, keeps older committed images for snapshot transactions,
// and keeps images in memory within MaxRAM by dropping clean images or
// spilling kept ones to temporary storage.
//
// States of a cached block (TzrReadOnlyBlock):
//
//            GetBlock/GetNewBlock                BeginModify
//   (none) ----------------------> CLEAN -----------------------> MODIFIED
//     ^        TryRelease (trim)     |  ^   RollbackTransaction      |
//     +------------------------------+  +----------------------------+
//                                       |                            |
//                         WriteDirtyBlocks       CommitTransactionBlocks (level 0)
//                                       |                            v
//                                       +-------------------------- DIRTY
//   A block committed while snapshot transactions run keeps its older
//   image in a TzrBlockSnapShot until the last link to it is freed.
//
// Invariants (checked by CheckInvariants in debug builds):
//   (1) a block object is in the recency list exactly when its image is in
//       memory; an image is in memory or spilled in whole, never both;
//   (2) m_bytesInMemory is the sum of the sizes of all image buffers held,
//       retired images included (buffers kept free for reuse are not held);
//   (3) a block object is never freed while pinned, dirty, or referred to by
//       a transaction, a modified copy or a snapshot;
//   (4) a block is modified by at most one transaction at a time.
//
// A committed image replaced while a reader holds it pinned is retired, not
// given back: it stays valid until that block's pins drop to 0.
//
// Thread safety: every operation takes the padlock for its whole duration;
// pins change atomically because a release runs without the padlock. Lock
// order: see zrllBlockFile.h.
//
// Held blocks without the padlock: a block a transaction holds at its
// current level can be modified by no other transaction, and its copy
// leaves memory only by a spill (any thread's trim) or by that transaction's
// own commit, rollback or new level. GetBlock and GetHeaderBlock remember
// such blocks in the transaction (TzrBaseTransaction::m_held) and publish
// the copy's image in TzrModifiedBlock::m_ownerImage; a later access of the
// same block by the same transaction pins the block, then takes the
// published image, without the padlock. A spill first takes the image back
// from m_ownerImage and then checks the pins again (both sequentially
// consistent), so either the reader sees no image and takes the padlock, or
// the spill sees the pin and keeps the image. The recency list is moved for
// such accesses at the transaction's next access under the padlock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "zrllBlockFile.h"
#include "zrllTempStorage.h"
#include "zrsdErrors.h"

class TzrBaseTransaction;
class TzrBaseTransactionLevel;
class TzrBlockSnapShotLink;

// Where an image lives: a pool buffer in memory, or up to 16 slots of the
// temporary storage (4096-byte pieces), never both.
struct TzrImage {
  uint8_t* data = nullptr;  // null when spilled or absent
  int32_t slots[16] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  TzrBaseTempStorage* storage = nullptr;  // holding the slots (null: the manager's)
  bool Spilled() const { return slots[0] != -1; }
};

class TzrBlockObject {
 public:
  explicit TzrBlockObject(TzrBufferManager* bm) : m_bm(bm) {}
  virtual ~TzrBlockObject() = default;
  // Gives up this object's image memory if possible (REQUIRES: padlock).
  virtual bool TryRelease() = 0;

  TzrBufferManager* const m_bm;
  TzrBlockObject* m_lruPrev = nullptr;  // towards least recently used
  TzrBlockObject* m_lruNext = nullptr;  // towards most recently used
  bool m_inLru = false;
};

class TzrModifiedBlock;
class TzrBlockSnapShot;

// One cached block of a file. All fields GUARDED_BY(padlock) except m_pins.
class TzrReadOnlyBlock final : public TzrBlockObject {
 public:
  TzrReadOnlyBlock(TzrBufferManager* bm, TzrBaseFile* file, uint32_t number, bool isNew)
      : TzrBlockObject(bm), m_file(file), m_sizeIndex(file->m_blockSizeIndex), m_number(number), m_new(isNew) {}
  bool TryRelease() override;

  TzrBaseFile* const m_file;
  TzrReadOnlyBlock* m_filePrev = nullptr;
  TzrReadOnlyBlock* m_fileNext = nullptr;
  TzrImage m_committed;  // absent for a new block until its first commit
  const uint8_t m_sizeIndex;
  const uint32_t m_number;
  std::atomic<int32_t> m_pins{0};  // callers holding an image of this block
  bool m_new;                      // never on disk: never read
  bool m_dirty = false;            // in its file's dirty list
  TzrReadOnlyBlock* m_allPrev = nullptr;  // manager's list of all blocks
  TzrReadOnlyBlock* m_allNext = nullptr;
  TzrBaseTransaction* m_modifier = nullptr;  // at most one
  TzrReadOnlyBlock* m_txPrev = nullptr;      // in the modifier's list
  TzrReadOnlyBlock* m_txNext = nullptr;
  TzrModifiedBlock* m_newestCopy = nullptr;  // chain towards outer levels
  TzrBlockSnapShotLink* m_firstLink = nullptr;
  TzrBlockSnapShotLink* m_lastLink = nullptr;
  TzrBlockSnapShot* m_firstSnap = nullptr;
  TzrBlockSnapShot* m_lastSnap = nullptr;
  std::vector<uint8_t*> m_retired;  // replaced committed images still pinned
};

// What a block taken for writing adds to its transaction's changed bytes
// (TzrBaseTransaction::m_changedBytes): its size, or 0 for a memory-only
// file's block.
inline uint64_t zrChangedBytesOf(const TzrReadOnlyBlock* block) {
  return block->m_file->MemoryOnly() ? 0 : zrBlockSize(block->m_sizeIndex);
}

// A transaction level's own copy of a block.
class TzrModifiedBlock final : public TzrBlockObject {
 public:
  TzrModifiedBlock(TzrBufferManager* bm, TzrReadOnlyBlock* block, TzrBaseTransactionLevel* level)
      : TzrBlockObject(bm), m_block(block), m_level(level) {}
  bool TryRelease() override;

  TzrImage m_image;
  // m_image.data as the owning transaction may take it without the padlock;
  // null when it may not (see "Held blocks without the padlock").
  std::atomic<uint8_t*> m_ownerImage{nullptr};
  // The owning transaction's round of recency moves this copy is listed in
  // (that transaction's thread only).
  uint32_t m_touchRound = 0;
  TzrReadOnlyBlock* const m_block;
  TzrModifiedBlock* m_older = nullptr;  // copy of the next outer level
  TzrBaseTransactionLevel* m_level;
  TzrModifiedBlock* m_levelPrev = nullptr;
  TzrModifiedBlock* m_levelNext = nullptr;
};

// An older committed image kept for snapshot transactions.
class TzrBlockSnapShot final : public TzrBlockObject {
 public:
  TzrBlockSnapShot(TzrBufferManager* bm, TzrReadOnlyBlock* block) : TzrBlockObject(bm), m_block(block) {}
  bool TryRelease() override;

  int32_t m_refCount = 0;  // one per link
  TzrReadOnlyBlock* const m_block;
  TzrBlockSnapShot* m_prev = nullptr;
  TzrBlockSnapShot* m_next = nullptr;
  TzrImage m_image;
};

// One snapshot seen by one snapshot transaction.
class TzrBlockSnapShotLink {
 public:
  TzrBlockSnapShot* m_snapshot = nullptr;
  TzrBaseTransaction* m_transaction = nullptr;
  TzrReadOnlyBlock* m_block = nullptr;
  TzrBlockSnapShotLink* m_blockPrev = nullptr;
  TzrBlockSnapShotLink* m_blockNext = nullptr;
  TzrBlockSnapShotLink* m_txPrev = nullptr;
  TzrBlockSnapShotLink* m_txNext = nullptr;
};

// A pinned image and its release. The image stays valid (and is not spilled
// or given back) until Release or destruction.
class TzrBlockRef {
 public:
  TzrBlockRef() = default;
  ~TzrBlockRef() { Release(); }
  TzrBlockRef(TzrBlockRef&& o) noexcept : m_block(o.m_block), m_data(o.m_data) { o.m_block = nullptr, o.m_data = nullptr; }
  TzrBlockRef& operator=(TzrBlockRef&& o) noexcept {
    if (this != &o) {
      Release();
      m_block = o.m_block, m_data = o.m_data;
      o.m_block = nullptr, o.m_data = nullptr;
    }
    return *this;
  }
  uint8_t* Data() const { return m_data; }
  explicit operator bool() const { return m_data != nullptr; }
  // Clears the reference and unpins the block; no padlock needed.
  void Release() {
    if (m_block) m_block->m_pins.fetch_sub(1, std::memory_order_acq_rel);
    m_block = nullptr;
    m_data = nullptr;
  }
  // Used by the cache only.
  void Set(TzrReadOnlyBlock* block, uint8_t* data) {
    Release();
    m_block = block;
    m_data = data;
  }

 private:
  TzrReadOnlyBlock* m_block = nullptr;
  uint8_t* m_data = nullptr;
};

// A committed block image that a reader outside any transaction keeps
// pinned between its calls, so that its next read of the same block skips
// the cache (see TzrBufferManager::GetKeptBlock). It stands for the block
// only while the file's image stamp is unchanged; a pinned committed image
// is never changed in place, and a replaced one stays valid until unpinned.
// The holder releases it before the block's file is closed.
class TzrKeptBlock {
 public:
  void Release() {
    m_ref.Release();
    m_file = nullptr;
  }
  // The kept image when it is still the committed image of block n of file
  // (the file's image stamp unchanged since it was kept), else null.
  const uint8_t* CurrentImage(const TzrBaseFile* file, uint32_t n) const;
  // The image kept for block n of file, whatever has been committed since
  // (it stays valid while kept), else null.
  const uint8_t* KeptImage(const TzrBaseFile* file, uint32_t n) const {
    return m_file == file && m_number == n ? m_ref.Data() : nullptr;
  }

 private:
  friend class TzrBufferManager;
  TzrBlockRef m_ref;
  TzrBaseFile* m_file = nullptr;  // null: nothing kept
  uint32_t m_number = 0;
  uint64_t m_stamp = 0;
};

class TzrBufferManager {
 public:
  // MaxRAM 10 MB, null temporary storage.
  explicit TzrBufferManager(std::string tempPath);
  virtual ~TzrBufferManager();
  TzrBufferManager(const TzrBufferManager&) = delete;
  TzrBufferManager& operator=(const TzrBufferManager&) = delete;

  // --- block access (each takes the padlock) --------------------------------
  // The image of a block as the transaction (or none) sees it; forModify
  // takes the block into the transaction's current level first.
  TzrStatus GetBlock(TzrBaseFile* file, TzrBaseTransaction* tx, TzrBlockRef& ref, bool forModify,
                     uint32_t blockNumber);
  // A read outside any transaction through the reader's kept block: the
  // kept image when it is still that block's committed image, else
  // GetBlock's image, which kept then holds. data stays valid until kept is
  // released or used again. (Inside a transaction a reader must not keep a
  // pin between calls: a rollback frees the blocks it appended.)
  TzrStatus GetKeptBlock(TzrBaseFile* file, TzrKeptBlock& kept, uint32_t blockNumber, const uint8_t*& data);
  // A block being appended: never read; zero-filled in the transaction.
  // zeroed, when given, tells whether its image was zero-filled by this call
  // (bytes 8..15 then hold the transaction's number); a block the
  // transaction already held keeps what was written into it.
  TzrStatus GetNewBlock(TzrBaseFile* file, TzrBaseTransaction* tx, TzrBlockRef& ref, uint32_t blockNumber,
                        bool* zeroed = nullptr);
  // Reads those of the blocks first .. first + count - 1 that have no block
  // object into images (count block images in a row), each run of such
  // neighbours in one read rather than a read per block: a reader about to
  // go through them (a long BLOB) calls this first. fresh[k] is 1 where
  // block first + k was read, decrypted and carries its own number (as
  // ReadCommitted checks); such an image is the block's committed one, as
  // a block with no object has no transaction's change, snapshot or dirty
  // image. Nothing is cached: every other block (cached, failing its check,
  // a run of one) is left to GetBlock, which reads and reports it. images
  // holds count blocks; only the fresh ones are written.
  void ReadUncached(TzrBaseFile* file, uint32_t first, uint32_t count, uint8_t* images, std::vector<uint8_t>& fresh);
  // Block 0; reads and checks the header first when the file is not cached.
  TzrStatus GetHeaderBlock(TzrBaseFile* file, TzrBaseTransaction* tx, TzrBlockRef& ref, bool forModify);
  // Only for a cached block: takes it for writing and answers the
  // transaction's image (not pinned), else null.
  TzrStatus GetBlockIfCachedForModify(TzrBaseFile* file, uint32_t blockNumber, TzrBaseTransaction* tx,
                                      uint8_t*& image);
  // Frees every cached block object of the file (closing, or a failed create).
  void ReleaseFileBlocks(TzrBaseFile* file);
  // Drops from the cache the file's blocks that nobody needs kept: written,
  // unpinned, and neither held by a transaction nor under a snapshot (block 0
  // stays). They are read again when next asked for, and their images go
  // back to the free-image pool for the next blocks. A bulk copy calls this
  // after each commit so that streaming a table through the cache neither
  // grows the process nor pushes other tables' blocks out.
  void ReleaseCleanFileBlocks(TzrBaseFile* file);
  // The same for a file bigger than a quarter of MaxRAM, else nothing: batch
  // reads in storage order stream such a table through the cache, while
  // smaller tables stay cached as they are.
  void ReleaseCleanBlocksOfLargeFile(TzrBaseFile* file);

  void SetMaxRAM(uint32_t megabytes);
  // ReleaseCleanFileBlocks for every file: the committed images of table
  // files that nobody needs kept leave the cache (results, temporary tables
  // and transactions' changes stay). A server calls this when a session
  // ends, so that what the session read or wrote does not stay with an idle
  // process up to MaxRAM; the system's file cache still holds those blocks.
  void ReleaseSpareBlocks();
  // Frees the image buffers kept for reuse (they stay up to MaxRAM after
  // their blocks went) and the block buffer pool's, e.g. when a server
  // session ends, so that a result table's memory does not stay with an
  // idle process. Takes the padlock.
  void GiveBackFreeImages();
  // Replaces the temporary storage: a file storage of that many MB (null
  // storage for 0, or when none can be made -- then the failure is answered).
  TzrStatus SetTempStoreSize(uint32_t megabytes);
  // Bounds the images of memory-only files (result and temporary tables):
  // a new block of such a file that would take the cache past MaxRAM while
  // the temporary storage has no room to spill it is refused with 15497,
  // saying both bounds, instead of staying in memory beyond MaxRAM. Off by
  // default: a process that trusts its statements lets the cache grow. A
  // server of many clients turns it on so that their results together stay
  // within the cache and the temporary storage.
  void SetBoundMemoryOnlyImages(bool on);
  // The text of that refusal, naming both bounds (takes the padlock).
  std::string TempStorageFullText();

  virtual void GetStatisticsNames(std::vector<std::string>& names) const;
  virtual void GetStatistics(std::vector<std::string>& values);
  virtual void GetEmptyStatistics(std::vector<std::string>& values) const;

  uint64_t BytesInMemory();  // takes the padlock
  std::mutex& Padlock() { return m_padlock; }

  // --- used under the padlock by the block files and transactions ----------
  TzrReadOnlyBlock* FindCachedBlock(TzrBaseFile* file, uint32_t blockNumber) const;
  void TrimCache(bool force);
  // Test hook: the objects the trims have tried to release so far.
  uint64_t TEST_TrimVisits() const { return m_trimVisits; }
  // zeroed, when given, tells whether the new copy was zero-filled.
  TzrStatus BeginModify(TzrReadOnlyBlock* block, TzrBaseTransaction* tx, bool* zeroed = nullptr);
  // Brings a spilled image back into memory.
  TzrStatus BringBack(TzrBlockObject* owner, TzrImage& image, uint8_t sizeIndex);
  uint8_t* TakeImage(uint8_t sizeIndex);
  void GiveImage(uint8_t*& data, uint8_t sizeIndex);
  // Gives back a committed image, or retires it while the block is pinned.
  void DropCommittedImage(TzrReadOnlyBlock* block);
  void ReleaseSlots(TzrImage& image);
  void Touch(TzrBlockObject* object);  // most recently used
  void LeaveLru(TzrBlockObject* object);
  // Removes a block object from the index and lists and frees it with all
  // it holds (REQUIRES: not pinned). keepIndexEntry leaves the file's index
  // entry behind: only for a caller that clears the whole index right after.
  void FreeBlockObject(TzrReadOnlyBlock* block, bool keepIndexEntry = false);
  void FreeCopy(TzrModifiedBlock* copy);
  void FreeSnapshot(TzrBlockSnapShot* snap);
  void FreeRetired(TzrReadOnlyBlock* block);
  TzrStatus Spill(TzrBlockObject* owner, TzrImage& image, uint8_t sizeIndex, TzrBaseTempStorage* storage,
                  bool& spilled);
  bool CheckInvariants() const;  // side-effect free; for assert only
  TzrStatus FindOrReadBlock(TzrBaseFile* file, uint32_t blockNumber, TzrReadOnlyBlock*& block);
  // Moves the copies a transaction used without the padlock up the recency
  // list (REQUIRES: padlock).
  void TouchHeldCopies(TzrBaseTransaction* tx);

  TzrBaseTempStorage* TempStorage() { return m_tempStorage.get(); }
  std::atomic<int32_t> m_registeredTransactions{0};
  // Kept commits of this manager's files put back so far and being put back
  // now (both change under the padlock; see zrRetryKeptCommits), and for
  // each folder one was put back in, the count after its last one
  // (UINT64_MAX while one is put back there). GUARDED_BY(m_padlock)
  std::atomic<uint64_t> m_putBacks{0};
  std::atomic<uint32_t> m_putBacksRunning{0};
  std::map<std::string, uint64_t> m_folderPutBacks;

 private:
  TzrReadOnlyBlock* CreateBlockObject(TzrBaseFile* file, uint32_t blockNumber, bool isNew);
  TzrStatus GetImage(TzrReadOnlyBlock* block, TzrBaseTransaction* tx, TzrBlockRef& ref);
  TzrStatus ReadCommitted(TzrReadOnlyBlock* block);  // fills an absent committed image
  // A block the transaction holds at its current level, pinned without the
  // padlock; false when it is not remembered or its image is not published.
  bool TakeHeldBlock(TzrBaseFile* file, TzrBaseTransaction* tx, uint32_t blockNumber, TzrBlockRef& ref);
  // Remembers the block for TakeHeldBlock when the transaction holds it at
  // its current level (REQUIRES: padlock; the copy's image in memory).
  void RememberHeldBlock(TzrBaseTransaction* tx, TzrReadOnlyBlock* block);

  mutable std::mutex m_padlock;
  void ReleaseCleanBlocksLocked(TzrBaseFile* file);  // REQUIRES(m_padlock)
  // A block of a table file that nobody needs kept (REQUIRES(m_padlock)).
  static bool Spare(const TzrReadOnlyBlock* block);
  const std::string m_tempPath;
  std::unique_ptr<TzrBaseTempStorage> m_tempStorage;  // GUARDED_BY(m_padlock)
  TzrReadOnlyBlock* m_firstBlock = nullptr;           // GUARDED_BY(m_padlock) all blocks
  TzrBlockObject* m_lruOldest = nullptr;              // GUARDED_BY(m_padlock)
  TzrBlockObject* m_lruNewest = nullptr;              // GUARDED_BY(m_padlock)
  uint64_t m_trimVisits = 0;                          // GUARDED_BY(m_padlock); see TEST_TrimVisits
  uint32_t m_lastTrimTick = 0;                        // in ms; 0 = no throttling
  uint32_t m_maxRAM = 10;                             // in MB
  uint64_t m_maxRAMBytes = 10ull << 20;
  uint64_t m_bytesInMemory = 0;                       // GUARDED_BY(m_padlock)
  uint32_t m_tempStoreMB = 0;                         // GUARDED_BY(m_padlock) as last set
  bool m_boundMemoryOnly = false;                     // GUARDED_BY(m_padlock) see SetBoundMemoryOnlyImages
  // Whether a new image of the file's block may be taken: always, unless
  // the bound is on, the file is memory-only, the cache is full even after
  // a forced trim and the temporary storage cannot take a spilled image.
  // A statement refused a moment ago gives its room back as its table
  // closes: one that meets the bound meanwhile waits for that room (at most
  // kRefusedRoomWaitMs) rather than being refused as well.
  TzrStatus RoomForNewImage(TzrBaseFile* file, std::unique_lock<std::mutex>& padlock);
  static constexpr int kRefusedRoomWaitMs = 5000;
  std::unordered_set<const TzrBaseFile*> m_refusedFiles;  // GUARDED_BY(m_padlock) refused, not yet closed
  std::condition_variable m_refusedFileClosed;             // with m_padlock
  std::string FullText() const;                   // REQUIRES: padlock
  // Image buffers given back and kept for the next TakeImage, so that a
  // cache that fills again after files close does not fault fresh memory
  // in. Held images plus these stay within MaxRAM.
  std::vector<uint8_t*> m_freeImages[5];  // GUARDED_BY(m_padlock)
  uint64_t m_freeImageBytes = 0;          // GUARDED_BY(m_padlock)
  void TrimFreeImages();                  // REQUIRES: padlock
  std::unordered_set<TzrReadOnlyBlock*> m_withRetired;  // GUARDED_BY(m_padlock)
};

// Milliseconds of a monotonic clock, low 32 bits.
uint32_t zrTickCount();
// The same clock as kept by the system's tick (a few milliseconds coarse,
// far cheaper to read): for throttling.
uint32_t zrCoarseTickCount();
