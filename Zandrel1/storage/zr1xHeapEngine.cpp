// zr1xHeapEngine: see the header for the block layouts and invariants.
#include "zr1xHeapEngine.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "zrllByteOrder.h"

namespace {

// Data blocks keep their live segment count at offset 16, where map blocks keep the number of the
// next map block. Map entries of 6 bytes start at 22: a 4-byte data block number, then that
// block's free space in 2 bytes.
enum : uint32_t { kLive = 16, kMapNext = 16, kMapCount = 20, kMapEntries = 22 };

// Rounds up to a multiple of 4, so 10 gives 12 and 12 stays 12. Segment offsets are multiples of
// 4, which leaves the two low bits of a slot word free to mark deleted (1) and free (2) slots.
uint32_t Round4(uint32_t v) { return (v + 3) & ~3u; }

// Records the free area running from offset `from` up to the word at `end`
// (the word after the last slot); one too small to be worth keeping is
// recorded as none.
void SetFreeArea(uint8_t* b, uint32_t end, uint32_t from) {
  // The caller must ensure end >= from, since the subtraction is unsigned. The recorded length
  // leaves out 4 bytes, 2 for the length word and 2 for a slot the next segment may need: end 4000
  // and from 3900 give 96.
  if (end - from > 6) {
    zrStore16(b + end, from);
    zrStore16(b + from, end - from - 4);
  } else {
    zrStore16(b + end, 0);
  }
}

// The two heap classes are registered so that descriptor names can be looked up; creation through
// the registry is refused, because a heap needs its owner's header handler.
TzrStatus NoCheck(TzrDataDictionary&, const TzrDictionaryItem*) { return TzrStatus::Ok(); }
TzrStatus NoCreate(const TzrSubEngineArgs&, std::unique_ptr<TzrBaseSubEngine>&) {
  return TzrStatus::Error(zrecNotApplicable, "heap engines are made by their owner");
}

const TzrSubEngineClass g_blockHeapClass = {"Tzr1xBlockHeapEngine", TzrSubEngineKind::BlockHeap, NoCheck, NoCreate};
const TzrSubEngineClass g_heapClass = {"Tzr1xHeapEngine", TzrSubEngineKind::Heap, NoCheck, NoCreate};

}  // namespace

void Init1xHeapEngines() {
  (void)TzrBaseSubEngine::RegisterEngine(g_blockHeapClass, "zr1xDefault");
  (void)TzrBaseSubEngine::RegisterEngine(g_heapClass, "zr1xDefault");
}
void Done1xHeapEngines() {
  TzrBaseSubEngine::UnregisterEngine(g_heapClass);
  TzrBaseSubEngine::UnregisterEngine(g_blockHeapClass);
}

const TzrSubEngineClass& Tzr1xBlockHeapEngine::Class() { return g_blockHeapClass; }
const TzrSubEngineClass& Tzr1xHeapEngine::Class() { return g_heapClass; }

// Succeeds when both engine names are registered; a null descriptor, or one without a block heap
// descriptor, stands for the default names. The classes found are dropped, as the lookup's status
// is the whole result.
TzrStatus zrCheckHeapDescriptor(const TzrBaseHeapDescriptor* heap) {
  const TzrSubEngineClass* cls = nullptr;
  ZR_RETURN_IF_ERROR(
      TzrBaseSubEngine::FindEngineClassOrFail(TzrSubEngineKind::Heap, heap ? heap->engineName : "zr1xDefault", cls));
  const TzrBaseBlockHeapDescriptor* blockHeap = heap ? heap->BlockHeapDescriptor() : nullptr;
  return TzrBaseSubEngine::FindEngineClassOrFail(TzrSubEngineKind::BlockHeap,
                                                 blockHeap ? blockHeap->engineName : "zr1xDefault", cls);
}

// The descriptor is only validated here: whatever registered name it carries, the engine made is a
// Tzr1xHeapEngine, which takes over the handler.
TzrStatus zrCreateHeapEngine(TzrBaseFile* file, const TzrBaseHeapDescriptor* heap,
                             std::unique_ptr<TzrHeapHeaderHandler> handler, std::unique_ptr<Tzr1xHeapEngine>& engine) {
  ZR_RETURN_IF_ERROR(zrCheckHeapDescriptor(heap));
  engine = std::make_unique<Tzr1xHeapEngine>(file, std::move(handler));
  return TzrStatus::Ok();
}

// --- Block heap ---------------------------------------------------------------

Tzr1xBlockHeapEngine::Tzr1xBlockHeapEngine(uint32_t usable, uint32_t headerSize, ChangedFn changed)
    : m_usable(usable), m_headerSize(headerSize), m_dataStart((headerSize + 7) & ~3u), m_changed(std::move(changed)),
      m_scratch(zrTakeBlockBuffer(4)) {}

Tzr1xBlockHeapEngine::~Tzr1xBlockHeapEngine() { zrGiveBlockBuffer(m_scratch, 4); }

// Leaves an empty block: no slots, no free-slot chain, nothing to reclaim, and one free area from
// the data start. The word after the last slot, here slot 1, holds the free area's offset.
// Clearing from the end of the owner's header also sets the live count to 0.
void Tzr1xBlockHeapEngine::FormatBlock(uint8_t* b) {
  std::memset(b + m_headerSize, 0, m_usable - m_headerSize);
  zrStore16(b + m_usable - 2, 0);
  zrStore16(b + m_usable - 4, 0);
  zrStore16(b + m_usable - 6, 0);
  zrStore16(b + SlotPos(1), m_dataStart);
  zrStore16(b + m_dataStart, Capacity());
}

// Estimates the longest item the block could take after compaction. Up to 8 reclaimable bytes are
// held back for the length word and rounding: with no free area and 40 bytes to reclaim it reports
// 32, and an item of 32 takes 36. The estimate can still be too high, so callers must handle a
// refused allocation.
uint32_t Tzr1xBlockHeapEngine::FreeSpace(const uint8_t* b) const {
  const uint32_t count = zrLoad16(b + m_usable - 2);
  // The count comes from disk and is bounded before it is used to compute an offset. A block of
  // 4096 bytes with data from 20 can have at most (4096 - 20 - 8) / 2 = 2034 slots; a larger count
  // reports no space.
  if (count > (m_usable - m_dataStart - 8) / 2) return 0;
  const uint32_t fo = zrLoad16(b + SlotPos(count + 1));
  const uint32_t freeArea = fo ? zrLoad16(b + fo) : 0;
  const uint32_t reclaim = zrLoad16(b + m_usable - 6);
  return freeArea + reclaim - std::min<uint32_t>(8, reclaim);
}

// Must run after all words of the block are updated, since the live count and free space are read
// back from the image. The callback may free the block when no live segment is left, so the image
// must not be used as a heap block afterwards.
TzrStatus Tzr1xBlockHeapEngine::Changed(uint8_t* b) {
  return m_changed ? m_changed(b, zrLoad16(b + kLive), FreeSpace(b)) : TzrStatus::Ok();
}

// Returns a pointer into the block image, valid until the segment moves or the block is released.
// The slot word decides the outcome: remainder 0 modulo 4 is a live offset, 1 a deleted segment, 2
// a free slot, which is reported like a number out of range.
TzrStatus Tzr1xBlockHeapEngine::GetSegment(uint8_t* b, uint32_t n, uint8_t*& data, uint32_t& length) const {
  data = nullptr;
  length = 0;
  const uint32_t count = zrLoad16(b + m_usable - 2);
  if (count > (m_usable - m_dataStart - 8) / 2)
    return TzrStatus::Error(zrecCorruptFile, zrFormat("Corrupt file - other than header. [heap block %u directory]",
                                                      zrLoad32(b + 4)));
  if (n < 1 || n > count || zrLoad16(b + SlotPos(n)) % 4 == 2)
    return TzrStatus::Error(zrecInvalidSegmentNumber, zrFormat("invalid segment number (%u)", n));
  const uint32_t v = zrLoad16(b + SlotPos(n));
  if (v % 4 == 1) return TzrStatus::Error(zrecSegmentDeleted, zrFormat("segment deleted (%u)", n));
  const uint32_t end = SlotPos(count + 1);
  // The length word must lie before the slot directory before it is read, and the data it
  // announces must end there too. The order of these tests keeps a damaged offset from being
  // followed.
  if (v % 4 != 0 || v < m_dataStart || v + 2 > end || v + 2 + zrLoad16(b + v) > end)
    return TzrStatus::Error(zrecCorruptFile, zrFormat("Corrupt file - other than header. [heap block %u, segment %u]",
                                                      zrLoad32(b + 4), n));
  length = zrLoad16(b + v);
  data = b + v + 2;
  return TzrStatus::Ok();
}

// Packs the live segments together in slot order, giving resizeSlot, if not 0, the new length on
// the way. Segment numbers do not change, so references held elsewhere stay valid, but data
// pointers do not. When the segments do not fit it returns false with the block untouched.
bool Tzr1xBlockHeapEngine::Compact(uint8_t* b, uint32_t resizeSlot, uint32_t newLength) {
  uint32_t count = zrLoad16(b + m_usable - 2);
  while (count > 0 && zrLoad16(b + SlotPos(count)) % 4 != 0) --count;  // trailing deleted and free slots go
  if (count == 0) {
    FormatBlock(b);
    return resizeSlot == 0;
  }
  const uint32_t end = SlotPos(count + 1);
  uint32_t total = 0;
  for (uint32_t i = 1; i <= count; ++i) {
    const uint32_t v = zrLoad16(b + SlotPos(i));
    if (v % 4 != 0) continue;
    // Sizes are summed before anything is written, with the resized segment counted at its new
    // length, because a failed attempt must leave the block as it was.
    total += Round4((i == resizeSlot ? newLength : zrLoad16(b + v)) + 2);
  }
  if (m_dataStart + total > end) return false;
  // Starting from a zeroed buffer makes padding, the free area and the tail of a grown segment
  // read as 0 without further clearing.
  std::memset(m_scratch, 0, m_usable);
  std::memcpy(m_scratch, b, m_dataStart);  // the owner's header and the live count
  uint32_t p = m_dataStart, firstFree = 0, lastFree = 0;
  for (uint32_t i = 1; i <= count; ++i) {
    const uint32_t v = zrLoad16(b + SlotPos(i));
    if (v % 4 != 0) {  // deleted or free: a free slot, chained in ascending order
      // A free slot holds the next free slot number times 4 plus 2, and plain 2 ends the chain.
      // With slots 2 and 5 free, the head is 2, slot 2 holds 22 and slot 5 holds 2.
      if (lastFree) zrStore16(m_scratch + SlotPos(lastFree), i * 4 + 2);
      else firstFree = i;
      zrStore16(m_scratch + SlotPos(i), 2);
      lastFree = i;
      continue;
    }
    const uint32_t old = zrLoad16(b + v);
    const uint32_t len = i == resizeSlot ? newLength : old;
    zrStore16(m_scratch + p, len);
    std::memcpy(m_scratch + p + 2, b + v + 2, std::min(old, len));
    zrStore16(m_scratch + SlotPos(i), p);
    p += Round4(len + 2);
  }
  SetFreeArea(m_scratch, end, p);
  zrStore16(m_scratch + m_usable - 2, count);
  zrStore16(m_scratch + m_usable - 4, firstFree);
  zrStore16(m_scratch + m_usable - 6, 0);
  std::memcpy(b + m_headerSize, m_scratch + m_headerSize, m_usable - m_headerSize);
  return true;
}

// No room is not an error: the status is Ok, data is null and segment is 0. On success the
// segment's bytes are 0, since free space is kept zeroed, and the owner has already been told of
// the change.
TzrStatus Tzr1xBlockHeapEngine::AllocateSegment(uint8_t* b, uint32_t length, uint8_t*& data, uint32_t& segment) {
  data = nullptr;
  segment = 0;
  if (length > Capacity()) return TzrStatus::Ok();
  const uint32_t need = Round4(length + 2);
  // Evaluated anew after Compact, which can drop trailing slots and so move the word that holds
  // the free area's offset.
  auto freeOffset = [&] { return uint32_t(zrLoad16(b + SlotPos(zrLoad16(b + m_usable - 2) + 1))); };
  const uint32_t reclaim = zrLoad16(b + m_usable - 6);
  uint32_t fo = freeOffset();
  if (fo == 0 || zrLoad16(b + fo) < length) {
    const uint32_t freeLen = fo ? zrLoad16(b + fo) : 0;
    // A cheap test avoids compacting when even all reclaimable bytes would not be enough; the
    // exact answer is taken from the free area after compaction.
    if ((fo == 0 ? reclaim < need : freeLen + reclaim < length) || !Compact(b, 0, 0)) return TzrStatus::Ok();
    fo = freeOffset();
    if (fo == 0 || zrLoad16(b + fo) < length) return TzrStatus::Ok();
  }
  uint32_t count = zrLoad16(b + m_usable - 2);
  uint32_t e = SlotPos(count + 1);
  const uint32_t firstFree = zrLoad16(b + m_usable - 4);
  zrStore16(b + fo, length);
  const uint32_t f = fo + need;
  // A free slot is reused before the directory grows. Its word gives the next one, 22 / 4 = 5 or 2
  // / 4 = 0 for the end, and a link beyond the count ends the chain.
  if (firstFree != 0 && firstFree <= count) {
    segment = firstFree;
    const uint32_t v = zrLoad16(b + SlotPos(segment));
    const uint32_t next = v % 4 == 2 ? v / 4 : 0;
    zrStore16(b + m_usable - 4, next <= count ? next : 0);
  } else {
    segment = ++count;  // the word that held the free area's offset
    zrStore16(b + m_usable - 2, count);
    // The directory grows downward by one word, so the free area now ends 2 bytes earlier.
    e -= 2;
  }
  zrStore16(b + SlotPos(segment), fo);
  // Rounding can carry f past the new end: with the old end at 4000, fo 3900 and length 96, f is
  // 4000 but e is 3998. The data ends at 3998 as well, so the zero word lands in the segment's
  // padding.
  if (e >= f)
    SetFreeArea(b, e, f);
  else
    zrStore16(b + e, 0);  // at or past the new segment's data (upholds (2))
  zrStore16(b + kLive, zrLoad16(b + kLive) + 1);
  data = b + fo + 2;
  return Changed(b);
}

// Deletion only marks the slot and counts the bytes as reclaimable; the space and the slot number
// come back into use at the next compaction.
TzrStatus Tzr1xBlockHeapEngine::FreeSegment(uint8_t* b, uint32_t n) {
  const uint32_t count = zrLoad16(b + m_usable - 2);
  if (n >= 1 && n <= count && zrLoad16(b + SlotPos(n)) % 4 == 1)
    return TzrStatus::Error(zrecSegmentDeleted, zrFormat("segment already deleted (%u)", n));
  uint8_t* data;
  uint32_t length;
  ZR_RETURN_IF_ERROR(GetSegment(b, n, data, length));
  std::memset(data, 0, length);  // upholds (3)
  zrStore16(b + m_usable - 6, zrLoad16(b + m_usable - 6) + Round4(length + 2));
  // Adding 1 to the offset marks the slot deleted: 120 becomes 121, whose remainder modulo 4 is 1.
  // Another attempt to free it is then recognised.
  zrStore16(b + SlotPos(n), zrLoad16(b + SlotPos(n)) + 1);
  zrStore16(b + kLive, zrLoad16(b + kLive) - 1);
  return Changed(b);
}

// Tries the cheapest way first: shrink in place, use the padding, grow into an adjoining free
// area, move into the free area, compact. The segment number is kept in all cases. When nothing
// fits, data is null, the status is Ok and the block is unchanged.
TzrStatus Tzr1xBlockHeapEngine::ResizeSegment(uint8_t* b, uint32_t n, uint32_t length, uint8_t*& data) {
  uint32_t oldLength;
  ZR_RETURN_IF_ERROR(GetSegment(b, n, data, oldLength));
  const uint32_t off = zrLoad16(b + SlotPos(n));
  const uint32_t oldSize = Round4(oldLength + 2), newSize = Round4(length + 2);
  const uint32_t e = SlotPos(zrLoad16(b + m_usable - 2) + 1);
  if (length <= oldLength) {
    std::memset(b + off + 2 + length, 0, oldLength - length);  // upholds (3)
    zrStore16(b + off, length);
    // Only whole freed words count: shrinking from 50 to 20 bytes takes the size from 52 to 24 and
    // adds 28. They lie between segments until a compaction joins them to the free area.
    zrStore16(b + m_usable - 6, zrLoad16(b + m_usable - 6) + (oldSize - newSize));
    return Changed(b);
  }
  if (length > Capacity()) {
    data = nullptr;
    return TzrStatus::Ok();
  }
  // The end test matters for the segment next to the directory, whose padding may hold the zero
  // word that says there is no free area.
  if (newSize == oldSize && off + 2 + length <= e) {  // the padding holds it
    zrStore16(b + off, length);
    return Changed(b);
  }
  const uint32_t fo = zrLoad16(b + e);
  const uint32_t freeLen = fo ? zrLoad16(b + fo) : 0;
  const uint32_t reclaim = zrLoad16(b + m_usable - 6);
  if ((fo ? freeLen + reclaim + oldSize + 2 : oldSize + reclaim) < newSize) {
    data = nullptr;
    return TzrStatus::Ok();
  }
  // The segment directly before the free area needs no copying. Growing from 10 to 30 bytes at
  // offset 20 moves the free area from 32 to 52; the clearing that follows covers 32 to 51 and so
  // removes the old free length word from the data.
  if (fo && fo == off + oldSize && off + newSize <= e) {  // grow into the free area
    zrStore16(b + off, length);
    const uint32_t f = off + newSize;
    SetFreeArea(b, e, f);
    std::memset(b + off + 2 + oldLength, 0, length - oldLength);
  } else if (fo && freeLen >= length) {  // move into the free area
    // The slot is pointed at the copy and the old place, length word included, is zeroed and added
    // to the reclaimable bytes. The directory does not change, so e still marks its end.
    std::memmove(b + fo + 2, b + off + 2, oldLength);
    std::memset(b + fo + 2 + oldLength, 0, length - oldLength);
    std::memset(b + off, 0, oldSize);
    zrStore16(b + fo, length);
    zrStore16(b + SlotPos(n), fo);
    zrStore16(b + m_usable - 6, reclaim + oldSize);
    const uint32_t f = fo + newSize;
    SetFreeArea(b, e, f);
  } else if (!Compact(b, n, length)) {
    data = nullptr;
    return TzrStatus::Ok();
  }
  // The offset is read again because moving or compacting may have changed it.
  data = b + zrLoad16(b + SlotPos(n)) + 2;
  return Changed(b);
}

// --- Heap -----------------------------------------------------------------------

Tzr1xHeapEngine::Tzr1xHeapEngine(TzrBaseFile* file, std::unique_ptr<TzrHeapHeaderHandler> handler)
    : m_file(file), m_handler(std::move(handler)), m_perMapBlock((file->m_usableBlockSize - kMapEntries) / 6) {
  // The callback captures this engine, so the engine must stay at one address while the block heap
  // exists. It reports allocations, frees and resizes, which is how the free-space map follows the
  // blocks.
  m_blockHeap = std::make_unique<Tzr1xBlockHeapEngine>(
      file->m_usableBlockSize, 16,
      [this](uint8_t* block, uint32_t live, uint32_t freeSpace) { return BlockChanged(block, live, freeSpace); });
}

// Forgets the in-memory map, so that the next LoadMap reads it from the file again.
void Tzr1xHeapEngine::ReleaseCache() {
  m_loaded = false;
  m_map.clear();
  m_tracked.clear();
  m_byFree.clear();
  m_firstWithRoom = SIZE_MAX;
}

TzrStatus Tzr1xHeapEngine::ReadHeapBlock(TzrBaseTransaction* tx, bool forModify, uint32_t number, const char* sig,
                                         TzrBlockRef& block) {
  return zrReadSubEngineBlock(m_file, tx, forModify, number, sig, zrecNotHeapBlock,
                              "Block just read from file is not a valid heap block", block);
}

void Tzr1xHeapEngine::FindFirstWithRoom() {
  m_firstWithRoom = SIZE_MAX;
  for (size_t i = 0; i < m_map.size(); ++i)
    if (m_map[i].entries.size() < m_perMapBlock) {
      m_firstWithRoom = i;
      return;
    }
}

// Builds three linked views of the map: the entries by map block, the position of each tracked
// data block, and a set ordered by free space whose last element is the roomiest block. A failure
// clears them all, so that a half-read map is not used.
TzrStatus Tzr1xHeapEngine::LoadMap(TzrBaseTransaction* tx) {
  if (m_loaded) return TzrStatus::Ok();
  ReleaseCache();
  std::unique_ptr<TzrBaseFileHeaderAccess> access;
  Tzr1xFileHeaderAccess* h = nullptr;
  ZR_RETURN_IF_ERROR(zrHeaderAccess(m_file, tx, false, access, h));
  uint32_t n = m_handler->GetFirstMapBlock(h);
  // The header access pins the header image, and the walk along the map blocks no longer needs it.
  access.reset();
  for (uint32_t steps = 0; n != 0; ++steps) {
    TzrBlockRef block;
    // Map blocks cannot outnumber the file's blocks, so a longer walk means the chain loops.
    TzrStatus s = steps > m_file->m_blockCount ? TzrStatus::Error(zrecCorruptFile, "heap map chain loops")
                                               : ReadHeapBlock(tx, false, n, "ZRHM", block);
    const uint32_t count = s.ok() ? zrLoad16(block.Data() + kMapCount) : 0;
    if (s.ok() && count > m_perMapBlock)
      s = TzrStatus::Error(zrecCorruptFile, zrFormat("Corrupt file - other than header. [%s, heap map block %u]",
                                                     m_file->m_name.c_str(), n));
    if (!s.ok()) {
      ReleaseCache();
      return s;
    }
    MapBlock mb{n, {}};
    for (uint32_t e = 0; e < count; ++e) {
      const uint8_t* p = block.Data() + kMapEntries + 6 * e;
      const uint32_t data = zrLoad32(p);
      const uint16_t space = zrLoad16(p + 4);
      if (m_tracked.count(data)) continue;  // a damaged map names a block twice: keep the first
      m_tracked[data] = {m_map.size(), mb.entries.size()};
      m_byFree.insert({space, data});
      mb.entries.push_back({data, space});
    }
    m_map.push_back(std::move(mb));
    n = zrLoad32(block.Data() + kMapNext);
  }
  FindFirstWithRoom();
  m_loaded = true;
  return TzrStatus::Ok();
}

// Copies one entry and the entry count from memory to the map block. A position past the end of
// the list is zeroed, which is how a removed entry disappears from disk. Uses m_tx, which the
// caller's public method must have set.
TzrStatus Tzr1xHeapEngine::WriteEntry(size_t mi, size_t ei) {
  TzrBlockRef block;
  ZR_RETURN_IF_ERROR(ReadHeapBlock(m_tx, true, m_map[mi].number, "ZRHM", block));
  uint8_t* p = block.Data() + kMapEntries + 6 * ei;
  if (ei < m_map[mi].entries.size()) {
    zrStore32(p, m_map[mi].entries[ei].first);
    zrStore16(p + 4, m_map[mi].entries[ei].second);
  } else {
    std::memset(p, 0, 6);
  }
  zrStore16(block.Data() + kMapCount, uint32_t(m_map[mi].entries.size()));
  return TzrStatus::Ok();
}

// The data block must be tracked, as the lookup result is used without a test. Removing the first
// of A, B, C gives C, B: position 0 is rewritten with C and position 2 is zeroed.
TzrStatus Tzr1xHeapEngine::RemoveEntry(uint32_t data) {
  auto it = m_tracked.find(data);
  const auto [mi, ei] = it->second;
  MapBlock& mb = m_map[mi];
  m_byFree.erase({mb.entries[ei].second, data});
  m_tracked.erase(it);
  const size_t last = mb.entries.size() - 1;
  if (ei != last) {  // the last entry of the map block takes its place
    mb.entries[ei] = mb.entries[last];
    m_tracked[mb.entries[ei].first] = {mi, ei};
  }
  mb.entries.pop_back();
  ZR_RETURN_IF_ERROR(WriteEntry(mi, ei));
  ZR_RETURN_IF_ERROR(WriteEntry(mi, last));
  // An empty map block in the middle stays linked and is refilled by AddEntry; releasing is
  // limited to the end of the chain, where just the new last block's link has to change.
  if (!mb.entries.empty() || mi + 1 != m_map.size()) {
    if (mi < m_firstWithRoom) m_firstWithRoom = mi;
    return TzrStatus::Ok();
  }
  // The last map block is empty: it and the empty ones before it go.
  std::unique_ptr<TzrBaseFileHeaderAccess> access;
  Tzr1xFileHeaderAccess* h = nullptr;
  ZR_RETURN_IF_ERROR(zrHeaderAccess(m_file, m_tx, true, access, h));
  while (!m_map.empty() && m_map.back().entries.empty()) {
    TzrBlockRef block;
    ZR_RETURN_IF_ERROR(ReadHeapBlock(m_tx, true, m_map.back().number, "ZRHM", block));
    ZR_RETURN_IF_ERROR(zrFreeBlockCleared(h, block.Data(), m_file->m_usableBlockSize));
    m_map.pop_back();
  }
  if (m_map.empty()) {
    m_handler->SetFirstMapBlock(h, 0);
  } else {
    TzrBlockRef block;
    ZR_RETURN_IF_ERROR(ReadHeapBlock(m_tx, true, m_map.back().number, "ZRHM", block));
    zrStore32(block.Data() + kMapNext, 0);
  }
  // Released map blocks may include the one remembered as having room, so it is searched for
  // again.
  FindFirstWithRoom();
  return TzrStatus::Ok();
}

TzrStatus Tzr1xHeapEngine::AddEntry(uint32_t data, uint16_t space) {
  // Reached when there is no map block or all are full. The new one goes to the end of the chain,
  // and its cleared bytes already say no next block and no entries.
  if (m_firstWithRoom == SIZE_MAX) {
    std::unique_ptr<TzrBaseFileHeaderAccess> access;
    Tzr1xFileHeaderAccess* h = nullptr;
    ZR_RETURN_IF_ERROR(zrHeaderAccess(m_file, m_tx, true, access, h));
    TzrBlockRef block;
    bool zeroed = false;
    ZR_RETURN_IF_ERROR(h->AllocateBlock(m_tx, block, &zeroed));
    uint8_t* b = block.Data();
    // An appended block is zero beyond the stamp taken with it.
    std::memset(b + 8, 0, zeroed ? 8 : m_file->m_usableBlockSize - 8);
    std::memcpy(b, "ZRHM", 4);
    const uint32_t n = zrLoad32(b + 4);
    if (m_map.empty()) {
      m_handler->SetFirstMapBlock(h, n);
    } else {
      TzrBlockRef last;
      ZR_RETURN_IF_ERROR(ReadHeapBlock(m_tx, true, m_map.back().number, "ZRHM", last));
      zrStore32(last.Data() + kMapNext, n);
    }
    m_map.push_back({n, {}});
    m_firstWithRoom = m_map.size() - 1;
  }
  const size_t mi = m_firstWithRoom;
  m_map[mi].entries.push_back({data, space});
  m_tracked[data] = {mi, m_map[mi].entries.size() - 1};
  m_byFree.insert({space, data});
  ZR_RETURN_IF_ERROR(WriteEntry(mi, m_map[mi].entries.size() - 1));
  // The remembered map block has just filled up, so the next one with room is looked for now.
  if (m_map[mi].entries.size() >= m_perMapBlock) FindFirstWithRoom();
  return TzrStatus::Ok();
}

TzrStatus Tzr1xHeapEngine::FreeDataBlock(uint8_t* image) {
  std::unique_ptr<TzrBaseFileHeaderAccess> access;
  Tzr1xFileHeaderAccess* h = nullptr;
  ZR_RETURN_IF_ERROR(zrHeaderAccess(m_file, m_tx, true, access, h));
  ZR_RETURN_IF_ERROR(m_handler->DataBlockFreed(h, zrLoad32(image + 4)));
  return zrFreeBlockCleared(h, image, m_file->m_usableBlockSize);
}

// Called by the block heap after each change to bring the map in line. A block is tracked while it
// has live segments and at least kTrackingThreshold free bytes; one without live segments goes
// back to the file's free chain.
TzrStatus Tzr1xHeapEngine::BlockChanged(uint8_t* block, uint32_t live, uint32_t freeSpace) {
  ZR_RETURN_IF_ERROR(LoadMap(m_tx));
  const uint32_t n = zrLoad32(block + 4);
  const uint16_t space = uint16_t(std::min<uint32_t>(freeSpace, 0xFFFF));
  auto it = m_tracked.find(n);
  if (it != m_tracked.end()) {
    auto& entry = m_map[it->second.first].entries[it->second.second];
    // Unchanged space needs no map write, but a block with no live segment must go on to be
    // removed and freed.
    if (entry.second == space && live > 0) return TzrStatus::Ok();
    if (live > 0 && space >= kTrackingThreshold) {
      m_byFree.erase({entry.second, n});
      entry.second = space;
      m_byFree.insert({space, n});
      return WriteEntry(it->second.first, it->second.second);
    }
    // The entry goes before the block is freed, since otherwise the map would offer a block that
    // may have found another use.
    ZR_RETURN_IF_ERROR(RemoveEntry(n));
    return live == 0 ? FreeDataBlock(block) : TzrStatus::Ok();
  }
  if (live == 0) return FreeDataBlock(block);
  if (space >= kTrackingThreshold) return AddEntry(n, space);
  return TzrStatus::Ok();
}

// Formatting does not report a change, so the new block enters the map when its first segment is
// allocated, if enough room is left.
TzrStatus Tzr1xHeapEngine::NewDataBlock(TzrBaseTransaction* tx, TzrBlockRef& block) {
  std::unique_ptr<TzrBaseFileHeaderAccess> access;
  Tzr1xFileHeaderAccess* h = nullptr;
  ZR_RETURN_IF_ERROR(zrHeaderAccess(m_file, tx, true, access, h));
  ZR_RETURN_IF_ERROR(h->AllocateBlock(tx, block));
  uint8_t* b = block.Data();
  std::memset(b + 8, 0, 8);
  std::memcpy(b, "ZRHD", 4);
  m_blockHeap->FormatBlock(b);
  return m_handler->DataBlockAllocated(h, zrLoad32(b + 4));
}

// Stores pieces (a null piece keeps old bytes from oldData at its position)
// as one item of size bytes: in the most spacious tracked block when
// allowTracked and it has at least minimumFree bytes, else in a new block.
TzrStatus Tzr1xHeapEngine::Place(TzrBaseTransaction* tx, const std::vector<TzrHeapPiece>& pieces, uint32_t size,
                                 bool allowTracked, uint32_t minimumFree, const uint8_t* oldData, uint32_t oldLength,
                                 uint64_t& ref) {
  ref = 0;
  TzrBlockRef block;
  uint8_t* data = nullptr;
  uint32_t segment = 0;
  // The last set element is the roomiest block, so if it is too small no other tracked block will
  // do.
  if (allowTracked && !m_byFree.empty() && m_byFree.rbegin()->first >= minimumFree) {
    ZR_RETURN_IF_ERROR(ReadHeapBlock(tx, true, m_byFree.rbegin()->second, "ZRHD", block));
    ZR_RETURN_IF_ERROR(m_blockHeap->AllocateSegment(block.Data(), size, data, segment));
    if (!data) block.Release();  // the map's figure was too hopeful: a new block
  }
  if (!data) {
    ZR_RETURN_IF_ERROR(NewDataBlock(tx, block));
    ZR_RETURN_IF_ERROR(m_blockHeap->AllocateSegment(block.Data(), size, data, segment));
    if (!data) return TzrStatus::Error(zrecGeneralBlobError, "a new heap block does not take the item");
  }
  uint32_t at = 0;
  for (const TzrHeapPiece& p : pieces) {
    // Pieces may add up to more than size when a partial item is stored; what lies beyond is left
    // out. A position covered by neither a piece nor old data keeps the 0 it was allocated with.
    if (at >= size) break;
    const uint32_t part = std::min(p.length, size - at);
    if (p.data) std::memcpy(data + at, p.data, part);
    else if (oldData && at < oldLength) std::memcpy(data + at, oldData + at, std::min(part, oldLength - at));
    at += part;
  }
  // Block number in the high half, segment in the low half: block 7, segment 3 gives 0x700000003.
  // Segments count from 1, so a stored item has a nonzero reference and 0 can mean not stored.
  ref = uint64_t(zrLoad32(block.Data() + 4)) << 32 | segment;
  return TzrStatus::Ok();
}

// An empty item, or one larger than a block can hold, leaves ref 0 with an Ok status. Summing in
// 64 bits keeps many long pieces from wrapping to a small total.
TzrStatus Tzr1xHeapEngine::Insert(TzrBaseTransaction* tx, const std::vector<TzrHeapPiece>& pieces, uint64_t& ref) {
  ref = 0;
  uint64_t total = 0;
  for (const TzrHeapPiece& p : pieces) total += p.length;
  if (total == 0 || total > Capacity()) return TzrStatus::Ok();
  // The change callback has no transaction parameter, so the current one is kept here before any
  // block is touched.
  m_tx = tx;
  ZR_RETURN_IF_ERROR(LoadMap(tx));
  return Place(tx, pieces, uint32_t(total), true, uint32_t(total), nullptr, 0, ref);
}

// Stores as much as fits in steps of unit after base, and reports the size in stored. A tracked
// block is used if it takes everything, or at least minimum when wholeOnly is false; otherwise a
// new block is.
TzrStatus Tzr1xHeapEngine::InsertPart(TzrBaseTransaction* tx, const std::vector<TzrHeapPiece>& pieces, bool wholeOnly,
                                      uint32_t unit, uint32_t base, uint32_t minimum, uint64_t& ref, uint32_t& stored) {
  ref = 0;
  stored = 0;
  uint64_t sum = 0;
  for (const TzrHeapPiece& p : pieces) sum += p.length;
  uint64_t wanted = std::max<uint64_t>(sum, minimum);
  const uint32_t cap = Capacity();
  // With minimum at least base + unit, the later wanted - base cannot go below 0 and at least one
  // unit is stored.
  if (unit == 0 || minimum < base + unit || cap < minimum) return TzrStatus::Ok();
  m_tx = tx;
  ZR_RETURN_IF_ERROR(LoadMap(tx));
  bool tracked = false;
  if (cap >= wanted && !m_byFree.empty()) {
    const uint32_t space = m_byFree.rbegin()->first;
    if (space >= minimum && (space >= wanted || !wholeOnly)) {
      wanted = std::min<uint64_t>(wanted, space);
      tracked = true;
    }
  }
  if (!tracked) wanted = std::min<uint64_t>(wanted, cap);
  // With base 10, unit 100, minimum 110, 560 bytes offered and 400 free in the tracked block,
  // wanted is 400 and stored is 10 + 100 * 3 = 310.
  stored = base + unit * uint32_t((wanted - base) / unit);
  return Place(tx, pieces, stored, tracked, stored, nullptr, 0, ref);
}

// Gives the item new contents and size, where a piece without data keeps the old bytes at its
// position. The reference changes if the item has to move to another block; stored 0 with an Ok
// status means nothing was changed.
TzrStatus Tzr1xHeapEngine::Resize(TzrBaseTransaction* tx, bool wholeOnly, uint32_t unit, uint32_t base,
                                  uint32_t minimum, const std::vector<TzrHeapPiece>& pieces, uint64_t& ref,
                                  uint32_t& stored) {
  stored = 0;
  uint64_t sum = 0;
  for (const TzrHeapPiece& p : pieces) sum += p.length;
  const uint64_t wanted = std::max<uint64_t>(sum, minimum);
  const uint32_t cap = Capacity();
  if (unit == 0 || minimum < base + unit) return TzrStatus::Ok();
  m_tx = tx;
  ZR_RETURN_IF_ERROR(LoadMap(tx));
  TzrBlockRef block;
  uint8_t* old;
  uint32_t oldLength;
  ZR_RETURN_IF_ERROR(Fetch(tx, true, ref, block, old, oldLength));
  const uint32_t segment = uint32_t(ref);
  // In place first.
  const uint32_t inPlace = base + unit * uint32_t((std::min<uint64_t>(wanted, cap) - base) / unit);
  uint8_t* data = nullptr;
  ZR_RETURN_IF_ERROR(m_blockHeap->ResizeSegment(block.Data(), segment, inPlace, data));
  if (data) {
    uint32_t at = 0;
    for (const TzrHeapPiece& p : pieces) {
      if (at >= inPlace) break;
      const uint32_t part = std::min(p.length, inPlace - at);
      // A null piece needs no copy here, because ResizeSegment carried the old bytes along.
      if (p.data) std::memcpy(data + at, p.data, part);
      at += part;
    }
    stored = inPlace;
    return TzrStatus::Ok();
  }
  // Elsewhere: as InsertPart, the old contents filling pieces without data.
  std::vector<uint8_t> keep(old, old + oldLength);
  block.Release();
  uint64_t want = wanted;
  bool tracked = false;
  if (cap >= want && !m_byFree.empty()) {
    const uint32_t space = m_byFree.rbegin()->first;
    // The item's own block has just refused the size in place, so it is not chosen as the new
    // home.
    if (space >= minimum && (space >= want || !wholeOnly) && m_byFree.rbegin()->second != uint32_t(ref >> 32)) {
      want = std::min<uint64_t>(want, space);
      tracked = true;
    }
  }
  if (!tracked) {
    if (cap < minimum) return TzrStatus::Ok();
    want = std::min<uint64_t>(want, cap);
  }
  const uint32_t size = base + unit * uint32_t((want - base) / unit);
  uint64_t newRef = 0;
  ZR_RETURN_IF_ERROR(Place(tx, pieces, size, tracked, size, keep.data(), uint32_t(keep.size()), newRef));
  // The old item is freed after the new one is stored, and ref changes last, so an error on the
  // way leaves the caller's reference as it was.
  ZR_RETURN_IF_ERROR(Free(tx, ref));
  ref = newRef;
  stored = size;
  return TzrStatus::Ok();
}

// The data pointer refers to the image pinned by block and is valid while the caller holds it.
// When the segment is refused, the block is released here.
TzrStatus Tzr1xHeapEngine::Fetch(TzrBaseTransaction* tx, bool forModify, uint64_t ref, TzrBlockRef& block,
                                 uint8_t*& data, uint32_t& length) {
  ZR_RETURN_IF_ERROR(ReadHeapBlock(tx, forModify, uint32_t(ref >> 32), "ZRHD", block));
  TzrStatus s = m_blockHeap->GetSegment(block.Data(), uint32_t(ref), data, length);
  if (!s.ok()) block.Release();
  return s;
}

void Tzr1xHeapEngine::ReadUncached(uint32_t first, uint32_t count, uint8_t* images, std::vector<uint8_t>& fresh) {
  m_file->m_bufferManager->ReadUncached(m_file, first, count, images, fresh);
}

TzrStatus Tzr1xHeapEngine::Free(TzrBaseTransaction* tx, uint64_t ref) {
  m_tx = tx;
  // Loading the map first makes a damaged map fail before the segment is changed, rather than in
  // the callback afterwards.
  ZR_RETURN_IF_ERROR(LoadMap(tx));
  TzrBlockRef block;
  ZR_RETURN_IF_ERROR(ReadHeapBlock(tx, true, uint32_t(ref >> 32), "ZRHD", block));
  return m_blockHeap->FreeSegment(block.Data(), uint32_t(ref));
}
