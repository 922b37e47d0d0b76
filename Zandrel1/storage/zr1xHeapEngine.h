// zr1xHeapEngine: variable-length items in heap blocks.
//
// The block heap engine manages the inside of one heap data block: numbered
// segments of any length with a directory at the end of the block. The heap
// engine manages the heap data blocks of a file, keeps a map of the blocks
// that still have room, puts each new item where there is most room and
// frees blocks that become empty. An item is addressed by a 64-bit
// reference: block number (high 32 bits), segment number (low 32 bits).
//
// Heap data block ("ZRHD"), U = usable block size, little-endian:
//
//   OFFSET        SIZE  MEANING
//   0             4     "ZRHD"
//   4             4     block number
//   8             8     transaction number
//   16            2     live segments
//   18            2     0
//   20            ...   segments and the free area, growing upwards
//   ...           ...   directory slots, growing downwards
//   U - 6         2     reclaimable bytes (deleted segments, cut tails)
//   U - 4         2     first free directory slot (0 = none)
//   U - 2         2     directory slots (highest segment number in use)
//
// Slot i is the word at U - 6 - 2i: a live segment's offset (a multiple of
// 4), that offset + 1 once deleted, or 4 x (next free slot) + 2 when free.
// The word of slot count + 1, E, holds the free area's offset (0 = none).
// A segment is a 16-bit length L and L bytes, taking L + 2 rounded up to 4.
//
// Invariants (checked by zr1xTableCheck):
//   (1) a free area at F has the recorded length E - F - 4 (its length word
//       and room for one more slot), at least 3;
//   (2) every live segment's data ends at or before E, and live segments do
//       not overlap each other or the free area;
//   (3) freed segment bytes are zero (a freed item leaves nothing behind).
//
// Heap map block ("ZRHM"):
//
//   OFFSET  SIZE   MEANING
//   0       4      "ZRHM"
//   4       4      block number
//   8       8      transaction number
//   16      4      next map block (0 = last)
//   20      2      entries
//   22      6 n    entries: data block (32-bit), free space (16-bit)
//
// A block is on the map exactly when it has live segments and at least 40
// bytes of free space: free area + reclaimable - min(8, reclaimable).
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "zrsrSubEngine.h"

ZR_DECLARE_EXCEPTION(Ezr1xBlockHeapEngineException, EzrBaseSubEngineException);
ZR_DECLARE_EXCEPTION(Ezr1xHeapEngineException, EzrBaseSubEngineException);

// Where the owner keeps the heap's first map block; data block
// notifications come first.
class TzrHeapHeaderHandler {
 public:
  virtual ~TzrHeapHeaderHandler() = default;
  virtual TzrStatus DataBlockAllocated(Tzr1xFileHeaderAccess* h, uint32_t block) = 0;
  virtual TzrStatus DataBlockFreed(Tzr1xFileHeaderAccess* h, uint32_t block) = 0;
  virtual uint32_t GetFirstMapBlock(Tzr1xFileHeaderAccess* h) = 0;
  virtual void SetFirstMapBlock(Tzr1xFileHeaderAccess* h, uint32_t block) = 0;
};

// The inside of one heap data block. Operations change the image they are
// given (held for writing) and report the change through `changed`.
class Tzr1xBlockHeapEngine final : public TzrBaseSubEngine {
 public:
  using ChangedFn = std::function<TzrStatus(uint8_t* block, uint32_t live, uint32_t freeSpace)>;
  static const TzrSubEngineClass& Class();
  const TzrSubEngineClass& ClassType() const override { return Class(); }
  Tzr1xBlockHeapEngine(uint32_t usable, uint32_t headerSize, ChangedFn changed);
  ~Tzr1xBlockHeapEngine() override;

  uint32_t Capacity() const { return m_usable - m_dataStart - 12; }  // largest segment
  void FormatBlock(uint8_t* block);
  // data null when the block has no room; segment is then 0.
  TzrStatus AllocateSegment(uint8_t* block, uint32_t length, uint8_t*& data, uint32_t& segment);
  TzrStatus ResizeSegment(uint8_t* block, uint32_t segment, uint32_t length, uint8_t*& data);
  TzrStatus FreeSegment(uint8_t* block, uint32_t segment);
  // 15492 invalid segment number, 15493 deleted, 8962 a segment that leaves
  // its block.
  TzrStatus GetSegment(uint8_t* block, uint32_t segment, uint8_t*& data, uint32_t& length) const;
  uint32_t FreeSpace(const uint8_t* block) const;

 private:
  TzrStatus Changed(uint8_t* block);
  bool Compact(uint8_t* block, uint32_t resizeSlot, uint32_t newLength);
  uint32_t SlotPos(uint32_t i) const { return m_usable - 6 - 2 * i; }

  const uint32_t m_usable, m_headerSize, m_dataStart;
  ChangedFn m_changed;
  uint8_t* m_scratch;  // one 65536-byte pool buffer for compaction
};

// A piece of an item: its bytes, or null to reserve space without copying.
struct TzrHeapPiece {
  const uint8_t* data;
  uint32_t length;
};

class Tzr1xHeapEngine final : public TzrBaseSubEngine {
 public:
  static const TzrSubEngineClass& Class();
  const TzrSubEngineClass& ClassType() const override { return Class(); }
  Tzr1xHeapEngine(TzrBaseFile* file, std::unique_ptr<TzrHeapHeaderHandler> handler);

  static constexpr uint32_t kTrackingThreshold = 40;  // bytes
  Tzr1xBlockHeapEngine& BlockHeap() { return *m_blockHeap; }
  TzrBaseFile* File() const { return m_file; }
  uint32_t Capacity() const { return m_blockHeap->Capacity(); }

  // A new item of the pieces in one block; ref 0 when it cannot fit one.
  TzrStatus Insert(TzrBaseTransaction* tx, const std::vector<TzrHeapPiece>& pieces, uint64_t& ref);
  // A new item of as much as fits in one block: base + whole units, at least
  // minimum; ref 0 when not even the minimum fits.
  TzrStatus InsertPart(TzrBaseTransaction* tx, const std::vector<TzrHeapPiece>& pieces, bool wholeOnly,
                       uint32_t unit, uint32_t base, uint32_t minimum, uint64_t& ref, uint32_t& stored);
  // The item at ref given a new size (in place when its block allows, else
  // moved; pieces without data keep the old contents); ref may change.
  TzrStatus Resize(TzrBaseTransaction* tx, bool wholeOnly, uint32_t unit, uint32_t base, uint32_t minimum,
                   const std::vector<TzrHeapPiece>& pieces, uint64_t& ref, uint32_t& stored);
  // The item's block (held until block is released), data and length.
  TzrStatus Fetch(TzrBaseTransaction* tx, bool forModify, uint64_t ref, TzrBlockRef& block, uint8_t*& data,
                  uint32_t& length);
  // Reads those of the data blocks first .. first + count - 1 that have no
  // block object into images, uncached (see TzrBufferManager::ReadUncached).
  void ReadUncached(uint32_t first, uint32_t count, uint8_t* images, std::vector<uint8_t>& fresh);
  // As Fetch, from image, a fresh image of ref's block from ReadUncached:
  // false where it is no heap block or the item is not sound, which is left
  // to Fetch to report.
  bool FetchFromImage(uint8_t* image, uint64_t ref, uint8_t*& data, uint32_t& length) const {
    return std::memcmp(image, "ZRHD", 4) == 0 && m_blockHeap->GetSegment(image, uint32_t(ref), data, length).ok();
  }
  // Frees the item; its block goes back to the file when it was the last.
  TzrStatus Free(TzrBaseTransaction* tx, uint64_t ref);
  // Makes tx the transaction whose blocks change when a caller works on a
  // fetched block through BlockHeap() directly; loads the map.
  TzrStatus Use(TzrBaseTransaction* tx) {
    m_tx = tx;
    return LoadMap(tx);
  }
  // Forgets the in-memory map (after a rollback).
  void ReleaseCache();
  uint32_t FreeSpaceOfBlock(const uint8_t* block) const { return m_blockHeap->FreeSpace(block); }

 private:
  struct MapBlock {
    uint32_t number;
    std::vector<std::pair<uint32_t, uint16_t>> entries;  // data block, free space
  };
  TzrStatus ReadHeapBlock(TzrBaseTransaction* tx, bool forModify, uint32_t number, const char* sig, TzrBlockRef& block);
  TzrStatus LoadMap(TzrBaseTransaction* tx);
  TzrStatus BlockChanged(uint8_t* block, uint32_t live, uint32_t freeSpace);
  TzrStatus NewDataBlock(TzrBaseTransaction* tx, TzrBlockRef& block);
  TzrStatus MostSpacious(uint32_t& block, uint32_t& freeSpace) const;
  TzrStatus RemoveEntry(uint32_t block);
  TzrStatus AddEntry(uint32_t block, uint16_t freeSpace);
  TzrStatus WriteEntry(size_t mapIndex, size_t entry);
  TzrStatus FreeDataBlock(uint8_t* image);
  void FindFirstWithRoom();
  TzrStatus Place(TzrBaseTransaction* tx, const std::vector<TzrHeapPiece>& pieces, uint32_t size, bool allowTracked,
                  uint32_t minimumFree, const uint8_t* oldData, uint32_t oldLength, uint64_t& ref);

  TzrBaseFile* const m_file;  // not owned
  std::unique_ptr<TzrHeapHeaderHandler> m_handler;
  std::unique_ptr<Tzr1xBlockHeapEngine> m_blockHeap;
  const uint32_t m_perMapBlock;
  bool m_loaded = false;
  std::vector<MapBlock> m_map;
  size_t m_firstWithRoom = SIZE_MAX;
  std::map<uint32_t, std::pair<size_t, size_t>> m_tracked;  // block -> (map block, entry)
  std::set<std::pair<uint16_t, uint32_t>> m_byFree;         // (free space, block)
  TzrBaseTransaction* m_tx = nullptr;  // of the operation running; block notifications use it
};

// Checks a heap descriptor's engine names (15503 "Unknown Heap engine" /
// "Unknown BlockHeap engine").
TzrStatus zrCheckHeapDescriptor(const TzrBaseHeapDescriptor* heap);
TzrStatus zrCreateHeapEngine(TzrBaseFile* file, const TzrBaseHeapDescriptor* heap,
                             std::unique_ptr<TzrHeapHeaderHandler> handler, std::unique_ptr<Tzr1xHeapEngine>& engine);
