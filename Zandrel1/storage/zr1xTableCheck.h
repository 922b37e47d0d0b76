// zr1xTableCheck: walks a version-1 table file as committed and reports every
// broken chain or count.
//
// What it checks, each finding one line of text:
//   - the free-block chain: "DEAD" blocks with their own numbers, no loop,
//     as many as the header counts;
//   - the data blocks (zr1xRecordEngine invariants (1) to (4)): one doubly
//     linked chain ending where the header says, bitmap and slots-in-use
//     agree, every free-slot list covers exactly the clear bits, the chain of
//     blocks with free slots holds exactly the blocks with a free slot, and
//     the header's record and free-slot counts are the sums;
//   - the streams: the "DICT", name-map and user chains are "ZRSH" blocks of
//     their stream, long enough for their length;
//   - the heap: map blocks "ZRHM" name heap data blocks "ZRHD", whose
//     directories, segments and free areas stay inside the block and do not
//     overlap, with the free space the map records;
//   - simple BLOB chains ("ZRBH") end, do not cross, and carry their length;
//   - every block is reached by exactly one of these (index blocks "ZRIH"
//     count as reached).
// The file is read through the buffer manager as committed (no
// transaction); nothing is changed. Bytes are hostile: nothing is read past
// a block, no chain is walked longer than the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zrllBufferManager.h"
#include "zrsdErrors.h"

struct TzrTableCheckReport {
  std::vector<std::string> problems;  // empty = sound
  uint32_t blockCount = 0;            // header included
  uint32_t freeBlocks = 0;
  uint32_t dataBlocks = 0;
  uint32_t records = 0;               // counted in the bitmaps
  uint32_t streamBlocks = 0;
  uint32_t heapMapBlocks = 0;
  uint32_t heapDataBlocks = 0;
  uint32_t heapSegments = 0;          // live
  uint32_t simpleBlobBlocks = 0;
  uint32_t indexBlocks = 0;
};

// recordLength: the table's record length (the slot geometry depends on
// it). Answers a failure only when the file cannot be read at all.
TzrStatus zr1xCheckTableFile(TzrBaseFile* file, uint32_t recordLength, TzrTableCheckReport& report);
