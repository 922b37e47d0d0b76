// ValFile.h - the valuation file (".val") byte format.
//
//   offset  size      content
//   0       136       header: written as zeros, never read
//   136     ...       chunks to the end of the file
//
//   chunk:  0  u16 kind   (0 Property, 1 Tenant, 2 Captype, 3 Lease, 5 Cost)
//           2  u16 size   of the whole chunk, header included (data + 8)
//           4  u32 flags  kept as read, 0 in records the engine makes
//           8  size - 8   the record's data bytes
//
// Reading scans the whole chunk area once per kind, so chunks may come in any
// order and records of one kind keep their file order. A scan stops at the
// first incomplete chunk header, at a chunk of size 0, or at a chunk of its
// own kind whose size is below 9. Chunks of other kinds are skipped by their
// size. A short chunk (older, smaller record) loads with the missing bytes
// zero and keeps its short size; a chunk cut by the end of the file keeps the
// bytes present; a chunk larger than its kind is read up to the kind's data
// size and its surplus skipped. Unknown kinds are skipped (and dropped on the
// next save).
//
// A short chunk is whole: its size says where it ends. A file whose end falls
// inside a chunk (its header incomplete, or its size running past the end) is
// damaged; CutChunkKind tells which kind of record it ends in, so that the
// caller can say so instead of taking what loaded for the whole valuation.
// AccountChunks tells the rest of what the scans leave unread: where they
// stop before the end (a chunk of size 0, or below 9, with bytes after its
// header) and the chunks they pass over (unknown kinds, the surplus of a
// chunk longer than its kind), so that no save drops them unsaid.
//
// Writing puts the lists in the order Property, Lease, Tenant, Captype, Cost.
// A record is written with its stored size (PDataRecord::StoredSize). The
// image is saved through SafeFile::WriteFile, so a failed save leaves the old
// file intact.

#ifndef KELVO_VALFILE_H
#define KELVO_VALFILE_H

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "KelvoDLL.h"
#include "Records.h"

constexpr size_t kValHeaderSize = 136;

// Appends to list the records of its kind found in a whole file image.
void ReadRecords(std::span<const unsigned char> file, PDataRecordList& list);

// The kind of the chunk in which a whole file image ends, the chunks followed
// as the scans follow them (by size, up to a chunk of size 0): kLoadWhole
// when the image ends after a whole chunk (or has no chunk area), else the
// cut chunk's kind, or kLoadCutUnreadKind when less than its two kind bytes
// remain.
int CutChunkKind(std::span<const unsigned char> file);

// Where the scans of a whole file image stop before its end, and the chunks
// they do not keep (PLoadAccount in KelvoDLL.h), followed as CutChunkKind
// follows them up to the first stop or cut.
PLoadAccount AccountChunks(std::span<const unsigned char> file);

// The whole file image of the lists, written in the given order.
std::vector<unsigned char> EncodeValuation(std::span<const PDataRecordList* const> lists);

// Reads a whole regular file; false when it cannot be opened or read, or is
// not a regular file (a named pipe is never waited on).
bool ReadWholeFile(const std::string& path, std::vector<unsigned char>& bytes);

#endif  // KELVO_VALFILE_H
