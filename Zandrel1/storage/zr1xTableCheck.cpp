// zr1xTableCheck: see the header for what is checked.
#include "zr1xTableCheck.h"

#include <cstring>
#include <algorithm>
#include <map>
#include <set>

#include "zr1xRecordEngine.h"
#include "zrllByteOrder.h"

namespace {

// Checks the block structures of a table file by walking each one and recording which structure
// owns each block. Run copies the header, then follows the free chain, data blocks and streams
// from their roots there, while heap data and simple BLOB blocks are found by scanning the blocks
// still unowned. The order matters, because each scan skips what earlier steps claimed and the
// final pass reports what nobody did. Findings are collected as text in the report and do not stop
// the run.
enum Owner : uint8_t { kNone, kHeader, kFree, kData, kStream, kHeapMap, kHeapData, kSimpleBlob, kIndex };


// Holds the state of one run: the header copy, the owner of each block and the heap's free space.
// It reads without a transaction and asks for no block to modify.
class Checker {
 public:
  Checker(TzrBaseFile* file, uint32_t recordLength, TzrTableCheckReport& report)
      : m_file(file), m_recordLength(recordLength), m_r(report), m_usable(file->m_usableBlockSize) {}

  // Fails only when the header block cannot be had. Ok therefore means that the check ran, not
  // that the file is sound; the answer is in the report's problems.
  TzrStatus Run() {
    TzrBlockRef header;
    ZR_RETURN_IF_ERROR(m_file->m_bufferManager->GetHeaderBlock(m_file, nullptr, header, false));
    std::memcpy(m_header, header.Data(), sizeof m_header);
    header.Release();
    m_count = zrLoad32(m_header + 32);
    m_r.blockCount = m_count;
    m_owner.assign(m_count, kNone);
    // Block 0 is the header and is owned from the start; the guard covers a header that counts no
    // blocks.
    if (m_count) m_owner[0] = kHeader;
    CheckFreeChain();
    CheckData();
    CheckStreams();
    CheckHeap();
    CheckSimpleBlobs();
    for (uint32_t n = 1; n < m_count; ++n) {
      if (m_owner[n] != kNone) continue;
      TzrBlockRef b;
      // Index blocks are recognised by signature and number alone, and their contents are not
      // examined. They come last, when all other structures have taken their blocks.
      if (Read(n, b) && std::memcmp(b.Data(), "ZRIH", 4) == 0 && zrLoad32(b.Data() + 4) == n) {
        m_owner[n] = kIndex;
        ++m_r.indexBlocks;
        continue;
      }
      Problem("block %u belongs to no structure", n);
    }
    return TzrStatus::Ok();
  }

 private:
  template <class... A>
  void Problem(const char* format, A... args) {
    m_r.problems.push_back(zrFormat(format, args...));
  }

  // Block 0 and numbers beyond the header's count are refused, so a result of true also means that
  // n is a valid index into m_owner.
  bool Read(uint32_t n, TzrBlockRef& block) {
    if (n == 0 || n >= m_count) return false;
    return m_file->m_bufferManager->GetBlock(m_file, nullptr, block, false, n).ok();
  }
  // Reads a block of a structure: right signature and number, not claimed.
  bool Claim(uint32_t n, const char* sig, Owner owner, const char* what, TzrBlockRef& block) {
    if (n == 0 || n >= m_count) {
      Problem("%s names block %u, outside the file (%u blocks)", what, n, m_count);
      return false;
    }
    if (!Read(n, block)) {
      Problem("%s: block %u cannot be read", what, n);
      return false;
    }
    if (std::memcmp(block.Data(), sig, 4) != 0 || zrLoad32(block.Data() + 4) != n) {
      Problem("%s: block %u is not a \"%s\" block of that number", what, n, sig);
      return false;
    }
    // A block can be claimed once only. This finds blocks shared by two structures and also ends
    // any walk over a looping chain, so the chain walks that use Claim need no step counter.
    if (m_owner[n] != kNone) {
      Problem("%s: block %u is reached twice", what, n);
      return false;
    }
    m_owner[n] = owner;
    return true;
  }

  void CheckFreeChain() {
    const uint32_t expected = zrLoad32(m_header + 28);
    uint32_t n = zrLoad32(m_header + 24), seen = 0;
    while (n != zrNoBlock) {
      TzrBlockRef b;
      // A broken chain leaves the count unset and skips the comparison below, which would only
      // repeat the same damage.
      if (!Claim(n, "DEAD", kFree, "free-block chain", b)) return;
      ++seen;
      n = zrLoad32(b.Data() + 16);
    }
    m_r.freeBlocks = seen;
    if (seen != expected) Problem("free-block chain holds %u blocks, the header counts %u", seen, expected);
  }

  // Walks the data blocks and compares three views of the free slots: the bitmap, the list inside
  // each block and the totals in the header. A break in the chain also shows up in the header
  // comparisons, so one fault may give several problems.
  void CheckData() {
    const uint8_t* area = m_header + 1024;
    uint16_t R, B, S, F;
    if (!Tzr1xRecordEngine::ComputeGeometry(m_usable, m_recordLength, R, B, S, F)) {
      // A length that fits no block matters only when the file has data blocks; without any there
      // is nothing to check.
      if (zrLoad32(area + 4) != 0) Problem("record length %u does not fit a block", m_recordLength);
      return;
    }
    uint32_t n = zrLoad32(area + 4), prev = 0, records = 0, freeSlots = 0;
    std::set<uint32_t> withFree;
    while (n != 0) {
      TzrBlockRef block;
      if (!Claim(n, "ZRDH", kData, "data block chain", block)) break;
      const uint8_t* b = block.Data();
      ++m_r.dataBlocks;
      if (zrLoad32(b + 20) != prev) Problem("data block %u: previous is %u, not %u", n, zrLoad32(b + 20), prev);
      uint32_t bits = 0;
      // Slots count from 1, hence R + 1 entries with index 0 unused. Slot 10 is bit 1 of byte 33:
      // 9 / 8 is 1 and 9 % 8 is 1.
      std::vector<bool> used(R + 1);
      for (uint32_t s = 1; s <= R; ++s)
        if (b[32 + (s - 1) / 8] >> ((s - 1) % 8) & 1) used[s] = true, ++bits;
      if (zrLoad16(b + 30) != bits) Problem("data block %u: %u slots in use, bitmap has %u", n, zrLoad16(b + 30), bits);
      uint32_t slot = zrLoad16(b + 28), onList = 0;
      std::vector<bool> listed(R + 1);
      while (slot != 0) {
        // A slot on the free list must exist, be clear in the bitmap and not have been listed
        // before. The last test also ends a list that loops.
        if (slot > R || used[slot] || listed[slot]) {
          Problem("data block %u: free-slot list broken at slot %u", n, slot);
          break;
        }
        listed[slot] = true;
        ++onList;
        // A free slot holds the number of the next one in its own first bytes; 0 ends the list.
        slot = zrLoad32(b + F + (slot - 1) * S) & 0xFFFF;
      }
      if (onList != R - bits) Problem("data block %u: %u slots on the free list, %u free", n, onList, R - bits);
      // Remembers blocks whose free list has a head, for comparison with the chain through such
      // blocks below.
      if (zrLoad16(b + 28) != 0) withFree.insert(n);
      records += bits;
      freeSlots += R - bits;
      prev = n;
      n = zrLoad32(b + 16);
    }
    if (zrLoad32(area + 8) != prev) Problem("header names %u as last data block, the chain ends at %u", zrLoad32(area + 8), prev);
    m_r.records = records;
    if (zrLoad32(area) != records) Problem("header counts %u records, the blocks hold %u", zrLoad32(area), records);
    if (zrLoad32(area + 12) != freeSlots)
      Problem("header counts %u free slots, the blocks have %u", zrLoad32(area + 12), freeSlots);
    uint32_t f = zrLoad32(area + 16), steps = 0;
    std::set<uint32_t> onChain;
    while (f != 0 && steps++ <= m_count) {
      if (!withFree.count(f)) {
        Problem("free-block chain of the data names block %u, which has no free slot or is no data block", f);
        break;
      }
      if (!onChain.insert(f).second) {
        Problem("free-block chain of the data loops at %u", f);
        break;
      }
      TzrBlockRef b;
      if (!Read(f, b)) break;
      f = zrLoad32(b.Data() + 24);
    }
    // Blocks enter onChain only when they are in withFree, so equal sizes mean that both sets are
    // the same.
    if (onChain.size() != withFree.size())
      Problem("%zu data blocks have free slots, %zu are on their chain", withFree.size(), onChain.size());
  }

  // One stream chain from its first block; answers its length.
  void CheckStreamChain(uint32_t first, const char* tag, const char* what) {
    const uint32_t per = m_usable - 32;
    uint32_t n = first, blocks = 0, length = 0;
    while (n != zrNoBlock) {
      TzrBlockRef b;
      if (!Claim(n, "ZRSH", kStream, what, b)) return;
      ++m_r.streamBlocks;
      if (zrLoad32(b.Data() + 28) != first) Problem("%s: block %u belongs to stream %u", what, n, zrLoad32(b.Data() + 28));
      if (std::memcmp(b.Data() + 20, tag, 4) != 0) Problem("%s: block %u carries another tag", what, n);
      if (blocks == 0) length = zrLoad32(b.Data() + 24);
      ++blocks;
      n = zrLoad32(b.Data() + 16);
    }
    // Rounds up to whole blocks, with one block for an empty stream. At 4064 bytes per block,
    // 10000 bytes need (10000 + 4063) / 4064 = 3. The 64-bit sum keeps lengths near 4 GB from
    // wrapping.
    const uint64_t need = length == 0 ? 1 : (uint64_t(length) + per - 1) / per;
    if (need != blocks) Problem("%s: %u bytes need %llu blocks, the chain has %u", what, length, (unsigned long long)need, blocks);
  }

  void CheckStreams() {
    const uint8_t* area = m_header + 512;
    if (uint32_t dict = zrLoad32(area)) CheckStreamChain(dict, "DICT", "definition stream");
    const uint32_t map = zrLoad32(area + 4);
    if (!map) return;
    CheckStreamChain(map, "SMAP", "stream name map");
    // The map's entries, read through the same bounds.
    std::vector<uint8_t> bytes;
    uint32_t n = map;
    uint32_t length = 0;
    // The map's blocks were claimed just above, so they are read here without claiming them again.
    // That is why this walk needs its own step limit.
    for (uint32_t steps = 0; n != zrNoBlock && steps <= m_count; ++steps) {
      TzrBlockRef b;
      if (!Read(n, b) || std::memcmp(b.Data(), "ZRSH", 4) != 0) return;
      if (steps == 0) length = zrLoad32(b.Data() + 24);
      bytes.insert(bytes.end(), b.Data() + 32, b.Data() + m_usable);
      n = zrLoad32(b.Data() + 16);
    }
    if (bytes.size() < length || length < 4) return;
    const uint32_t count = zrLoad32(bytes.data());
    size_t p = 4;
    for (uint32_t i = 0; i < count; ++i) {
      // The first test has to come first, as it makes sure that the length byte read by the second
      // lies inside the map.
      if (p + 1 > length || p + 1 + bytes[p] + 4 > length) {
        Problem("stream name map is cut short at entry %u", i);
        return;
      }
      const size_t len = bytes[p];
      // Each user stream is claimed in turn, so two entries with the same first block show up as a
      // block reached twice.
      CheckStreamChain(zrLoad32(bytes.data() + p + 1 + len), "USER", "user stream");
      p += 1 + len + 4;
    }
  }

  // Heap data block: directory and segments within bounds, no overlap.
  // Answers the block's free space and live count.
  bool CheckHeapBlock(uint32_t n, const uint8_t* b, uint32_t& freeSpace) {
    const uint32_t U = m_usable;
    const uint32_t count = zrLoad16(b + U - 2), reclaim = zrLoad16(b + U - 6), live = zrLoad16(b + 16);
    // Keeps the subtraction for dirStart below from wrapping around.
    if (count > (U - 26) / 2) {
      Problem("heap block %u: %u directory slots cannot fit", n, count);
      return false;
    }
    // The directory grows down from the block's end, with one more slot below it for the free
    // area's offset. With U = 4096 and 3 slots, these lie at 4088, 4086 and 4084, and dirStart is
    // 4082.
    const uint32_t dirStart = U - 6 - 2 * (count + 1);
    std::vector<std::pair<uint32_t, uint32_t>> spans;
    uint32_t liveSeen = 0, deletedBytes = 0;
    for (uint32_t i = 1; i <= count; ++i) {
      // The low two bits give the state: 2 is a free slot number, 1 a deleted segment, anything
      // else is taken as live. The rest is the offset, so 101 is a deleted segment at 100.
      const uint32_t v = zrLoad16(b + U - 6 - 2 * i);
      if (v % 4 == 2) continue;  // free slot number
      const uint32_t off = v & ~3u;
      if (off < 20 || off + 2 > dirStart) {
        Problem("heap block %u: segment %u at %u lies outside the data area", n, i, off);
        return false;
      }
      // A segment is a 2-byte length and its data, rounded up to 4: 5 bytes occupy 8. The test
      // below lets the rounding, but not the data, pass dirStart by 2, since dirStart need not be
      // a multiple of 4.
      const uint32_t len = zrLoad16(b + off), occupied = (len + 2 + 3) & ~3u;
      if (off + 2 + len > dirStart || off + occupied > dirStart + 2) {
        Problem("heap block %u: segment %u runs into the directory", n, i);
        return false;
      }
      if (v % 4 == 1) {
        deletedBytes += occupied;
        continue;
      }
      ++liveSeen;
      spans.push_back({off, off + occupied});
    }
    std::sort(spans.begin(), spans.end());
    // Sorted by offset, an overlap always shows between neighbours. Deleted segments are not in
    // the list.
    for (size_t k = 1; k < spans.size(); ++k)
      if (spans[k].first < spans[k - 1].second) Problem("heap block %u: segments overlap at %u", n, spans[k].first);
    if (liveSeen != live) Problem("heap block %u: %u live segments counted, %u in the block", n, liveSeen, live);
    const uint32_t fo = zrLoad16(b + dirStart);
    uint32_t freeArea = 0;
    if (fo != 0 && fo + 4 <= dirStart && fo >= 20) {
      freeArea = zrLoad16(b + fo);
      if (fo + freeArea + 4 != dirStart)
        Problem("heap block %u: free area at %u of %u bytes does not reach the directory", n, fo, freeArea);
      for (auto& s : spans)
        if (s.second > fo && s.first < fo + freeArea) Problem("heap block %u: free area overlaps a segment", n);
    }
    // Reclaimable bytes count only beyond the first 8, and the minimum keeps the result from
    // wrapping: 100 free and 30 reclaimable give 122, 100 and 5 give 100.
    freeSpace = freeArea + reclaim - std::min<uint32_t>(8, reclaim);
    m_r.heapSegments += liveSeen;
    (void)deletedBytes;
    return true;
  }

  void CheckHeap() {
    // Every heap data block, tracked or not.
    std::vector<uint32_t> dataBlocks;
    for (uint32_t n = 1; n < m_count; ++n) {
      if (m_owner[n] != kNone) continue;
      TzrBlockRef b;
      if (!Read(n, b) || std::memcmp(b.Data(), "ZRHD", 4) != 0 || zrLoad32(b.Data() + 4) != n) continue;
      m_owner[n] = kHeapData;
      ++m_r.heapDataBlocks;
      uint32_t space = 0;
      // Only blocks with a sound layout get an entry, so a map entry for a damaged block is
      // reported as well.
      if (CheckHeapBlock(n, b.Data(), space)) m_heapFree[n] = space;
      if (zrLoad16(b.Data() + 16) == 0) Problem("heap block %u has no live segment but was not freed", n);
    }
    uint32_t mapBlock = zrLoad32(m_header + 1280);
    std::set<uint32_t> tracked;
    while (mapBlock != 0) {
      TzrBlockRef b;
      // Leaving here also skips the search for untracked blocks, which would be misleading with
      // half a map.
      if (!Claim(mapBlock, "ZRHM", kHeapMap, "heap map chain", b)) return;
      ++m_r.heapMapBlocks;
      const uint32_t entries = zrLoad16(b.Data() + 20);
      if (22 + 6ull * entries > m_usable) {
        Problem("heap map block %u: %u entries do not fit", mapBlock, entries);
        return;
      }
      for (uint32_t e = 0; e < entries; ++e) {
        const uint8_t* p = b.Data() + 22 + 6 * e;
        const uint32_t block = zrLoad32(p), space = zrLoad16(p + 4);
        auto it = m_heapFree.find(block);
        if (it == m_heapFree.end()) {
          Problem("heap map block %u names block %u, which is no heap data block", mapBlock, block);
          continue;
        }
        if (!tracked.insert(block).second) Problem("heap block %u is tracked twice", block);
        if (it->second != space)
          Problem("heap map records %u free bytes for block %u, it has %u", space, block, it->second);
      }
      mapBlock = zrLoad32(b.Data() + 16);
    }
    // The reverse test: blocks with 40 or more free bytes must be on the map. Blocks without live
    // segments are left out because the scan above has already reported them.
    for (auto& [block, space] : m_heapFree)
      if (!tracked.count(block) && space >= 40 && Load16Block(block, 16) != 0)
        Problem("heap block %u has %u free bytes but is not on the map", block, space);
  }

  // An unreadable block gives 0, which makes the caller pass over it.
  uint32_t Load16Block(uint32_t n, uint32_t offset) {
    TzrBlockRef b;
    return Read(n, b) ? zrLoad16(b.Data() + offset) : 0;
  }

  // Works without a root. With links 5 to 9 to 12, blocks 9 and 12 are named by others, so only 5
  // starts a chain. A closed loop has no such start and is found by the last pass.
  void CheckSimpleBlobs() {
    // Chains start at blocks no other BLOB block names as its next.
    std::map<uint32_t, uint32_t> next;
    for (uint32_t n = 1; n < m_count; ++n) {
      if (m_owner[n] != kNone) continue;
      TzrBlockRef b;
      if (!Read(n, b) || std::memcmp(b.Data(), "ZRBH", 4) != 0 || zrLoad32(b.Data() + 4) != n) continue;
      next[n] = zrLoad32(b.Data() + 17);
    }
    std::set<uint32_t> named;
    for (auto& [n, nx] : next)
      if (nx != zrNoBlock) named.insert(nx);
    const uint32_t per = m_usable - 27;
    for (auto& [first, nx] : next) {
      if (named.count(first)) continue;
      uint32_t n = first, total = 0, length = 0, kind = 0;
      while (n != zrNoBlock) {
        TzrBlockRef b;
        if (!Claim(n, "ZRBH", kSimpleBlob, "simple BLOB chain", b)) break;
        ++m_r.simpleBlobBlocks;
        const uint32_t used = zrLoad16(b.Data() + 25);
        if (used > per) Problem("simple BLOB block %u uses %u bytes of %u", n, used, per);
        if (n == first) length = zrLoad32(b.Data() + 21), kind = b.Data()[16];
        total += used;
        n = zrLoad32(b.Data() + 17);
      }
      // The stored length is compared only for kind 0, the kind being byte 16 of the first block.
      if (kind == 0 && total != length) Problem("simple BLOB %u: length %u, its blocks hold %u", first, length, total);
    }
    // Blocks reported here stay unowned, so Run lists them again as belonging to no structure.
    for (auto& [n, nx] : next)
      if (m_owner[n] == kNone) Problem("simple BLOB block %u is on a chain that loops", n);
  }

  TzrBaseFile* const m_file;
  const uint32_t m_recordLength;
  TzrTableCheckReport& m_r;
  const uint32_t m_usable;
  // A copy, so that the header block can be released before the other blocks are read.
  uint8_t m_header[1792] = {};
  uint32_t m_count = 0;
  std::vector<uint8_t> m_owner;
  std::map<uint32_t, uint32_t> m_heapFree;  // heap data block -> its free space
};

}  // namespace

TzrStatus zr1xCheckTableFile(TzrBaseFile* file, uint32_t recordLength, TzrTableCheckReport& report) {
  // Clears what an earlier run left, since the counters and problems are added to.
  report = TzrTableCheckReport();
  return Checker(file, recordLength, report).Run();
}
