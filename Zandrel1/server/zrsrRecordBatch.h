// zrsrRecordBatch: the record batch stream, in which many records travel in
// one piece (read from a cursor, inserted into a table, carried by the
// remote engine), and the table-level record work of the bulk operations.
//
// Batch stream, little-endian:
//
//   OFFSET  SIZE     MEANING
//   0       4        status: the code that ended the batch (0, 8706 at the
//                    end of the view, or another code); ignored on insert
//   4       4        count of entries that follow
//   8       ...      the entries, one after the other
//
// Entry:
//
//   SIZE     MEANING
//   4        E: bytes of the entry after this word
//   L        the record buffer (L = the definition's record length). With
//            BLOBs in the batch, a BLOB field with data holds the signed
//            64-bit offset, from the start of the stream, of its block
//            below; a BLOB field without data is null
//   B        with bookmarks only: the record's bookmark
//   4 + N    with BLOBs only, per BLOB field with data in field order: the
//            byte count N, then the N bytes
//
// E = L (+ B) (+ 4 + N per BLOB block). A stream may end with 4 more bytes
// (the length word of the entry whose read ended the batch); readers take
// the count from the header.
//
// The stream is hostile input: zrCheckRecordBatch walks all of it before a
// single record is stored (the cursor's RecordInsertBatch). Every entry must lie inside the stream and hold
// at least a record; every BLOB block must lie inside its entry, behind the
// record. A stream that breaks any of this is refused whole with 9986.
//
// Also here: the record-level helpers the background tasks share with the
// cursor's copy.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "zrllBlockTransaction.h"
#include "zrsdDataDictionary.h"

class TzrServerTable;

inline constexpr size_t kzrBatchHeaderSize = 8;

// One entry of a checked batch: where its record starts and where the entry
// ends (offsets from the start of the stream).
struct TzrBatchEntry {
  size_t record = 0;
  size_t end = 0;
};

// Checks a batch stream for a table of the definition (see above) and lists
// its entries; 9986 for a stream that does not hold what its header says.
TzrStatus zrCheckRecordBatch(std::span<const uint8_t> stream, const TzrDataDictionary& dict,
                             std::vector<TzrBatchEntry>& entries);

// A null record revision becomes 0.
void zrInitRecordRevision(const TzrDataDictionary& dict, uint8_t* record);

// Copies a BLOB of one table into a new BLOB of another, in pieces of at
// most 1 MB. A file BLOB stays a file BLOB on the same file and a linked
// BLOB a link to the same BLOB, as the source table had them.
TzrStatus zrCopyBlobBetweenTables(TzrServerTable& from, uint64_t blob, TzrServerTable& to,
                                  TzrBaseTransaction* tx, uint64_t& copy);

inline bool zrIsBlobFieldType(TzrFieldType t) {
  return t == zrtBlob || t == zrtBlobMemo || t == zrtBlobGraphic;
}
