// zr1xFileHeader: the table file header (block 0), the free-block list and
// the registry of header formats.
//
// Every block of a table file begins with the same 16 bytes (little-endian):
//
//   OFFSET  SIZE  MEANING
//   0       4     signature of the block kind (4 characters)
//   4       4     the block's own number
//   8       8     number of the last committed transaction that changed it
//
// Header block (block 0, never encrypted), version-1 format "ZR!1":
//
//   OFFSET  SIZE     MEANING                                   NEW FILE
//   0       4        signature "ZR!1"                          "ZR!1"
//   4       4        block number                              0
//   8       8        transaction number of the last commit     0
//   16      1        block size index (0..4)                   from the file
//   17      3        reserved                                  0
//   20      4        usable block size (block size - the       4096, or 4080
//                    encryption engine's per-block overhead)   when encrypted
//   24      4        first free block; 4294967295 = none       4294967295
//   28      4        number of free blocks                     0
//   32      4        number of blocks, header included         1
//   36      4        engine version that created the file      10800
//   40      32       encryption engine name: length byte       from the file
//                    (0..31) + characters; empty = plain
//   72      32       stream engine name, same form             from the file
//   104     1        interrupted commit: 1 = a commit without   0
//                    a journal was cut off after changing
//                    blocks this header counts (see
//                    zrllBlockFile.h); refused with 8962
//   105     151      reserved                                  0
//   256     6 x 256  sub-engine areas, area i at 256 + 256 i:  0
//                    1 stream, 2 auto-increment, 3 record,
//                    4 BLOB heap, 5 indices, 0 unused
//   1792    rest     not used by the header                    0
//
// Free block (any block but 0 that the file does not use):
//
//   OFFSET  SIZE  MEANING
//   0       4     "DEAD"
//   4       4     its block number (unchanged)
//   8       8     transaction number (as every block)
//   16      4     next free block; 4294967295 ends the chain
//   20      rest  former contents, untouched
//
// The free blocks form a stack threaded through offset 16; the header names
// the most recently freed one. Header fields and free blocks read from disk
// are checked before use: a damaged header gives 9992, a damaged free chain
// 8962, never an out-of-range access or an endless walk.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "zrllBlockTransaction.h"
#include "zrllBufferManager.h"
#include "zrsdErrors.h"

inline constexpr char zr1xSignature[4] = {'Z', 'R', '!', '1'};

class TzrBaseFileHeaderAccess;

// Understands the header of one file format; kept by the file object.
class TzrBaseFileHeaderAccessFactory {
 public:
  explicit TzrBaseFileHeaderAccessFactory(TzrBaseFile* file) : m_file(file) {}
  virtual ~TzrBaseFileHeaderAccessFactory() = default;
  // A header access object for this factory's file; its header image is
  // fetched (for writing when forModify) and stays pinned until it is freed.
  virtual TzrStatus CreateHeaderAccess(TzrBaseTransaction* tx, bool forModify,
                                       std::unique_ptr<TzrBaseFileHeaderAccess>& access) = 0;
  TzrBaseFile* const m_file;
};

class TzrBaseFileHeaderAccess {
 public:
  TzrBaseFileHeaderAccess(TzrBaseFile* file, bool forModify) : m_file(file), m_forModify(forModify) {}
  virtual ~TzrBaseFileHeaderAccess() = default;  // releases the header image
  virtual TzrStatus ReadHeader(TzrBaseTransaction* tx);
  // A block for a new use, taken into the transaction for writing: the top
  // of the free chain, else a new block appended (9479 at the block limit).
  // Its number is written at offset 4; the caller writes the rest. zeroed,
  // when given, tells whether every byte past offset 16 is already 0 (a
  // block appended and zero-filled just now), so the caller need not clear it.
  virtual TzrStatus AllocateBlock(TzrBaseTransaction* tx, TzrBlockRef& block, bool* zeroed = nullptr) = 0;
  // Puts a block (held for writing in the same transaction) on the chain.
  virtual TzrStatus FreeBlock(uint8_t* image) = 0;

  TzrBaseFile* const m_file;
  const bool m_forModify;
  TzrBlockRef m_header;  // the header image and its release
};

class Tzr1xFileHeaderAccess final : public TzrBaseFileHeaderAccess {
 public:
  using TzrBaseFileHeaderAccess::TzrBaseFileHeaderAccess;
  TzrStatus AllocateBlock(TzrBaseTransaction* tx, TzrBlockRef& block, bool* zeroed = nullptr) override;
  TzrStatus FreeBlock(uint8_t* image) override;
  // Sub-engine area i (0..5), 256 bytes.
  uint8_t* Area(int i) const { return m_header.Data() + 256 + 256 * i; }
  uint32_t FirstFreeBlock() const;
  uint32_t FreeBlockCount() const;
  uint32_t BlockCount() const;
};

class Tzr1xFileHeaderAccessFactory final : public TzrBaseFileHeaderAccessFactory {
 public:
  using TzrBaseFileHeaderAccessFactory::TzrBaseFileHeaderAccessFactory;
  TzrStatus CreateHeaderAccess(TzrBaseTransaction* tx, bool forModify,
                               std::unique_ptr<TzrBaseFileHeaderAccess>& access) override;
  // New file: formats the image from the file object's settings.
  TzrStatus Format(uint8_t* image, const char signature[4]);
  // Existing file: checks the image and copies its fields into the file.
  TzrStatus Read(const uint8_t* image);
};

// What the registry keeps per format.
struct TzrFileHeaderFactoryClass {
  const char* className;
  std::unique_ptr<TzrBaseFileHeaderAccessFactory> (*create)(TzrBaseFile* file);
  // Formats (signature given) or reads (null) a header image.
  TzrStatus (*setUp)(TzrBaseFileHeaderAccessFactory* factory, uint8_t* image, const char* signature);
};
extern const TzrFileHeaderFactoryClass zr1xFileHeaderFactoryClass;

// Duplicate signatures are refused (10009).
TzrStatus RegisterFileHeaderAccessFactory(const TzrFileHeaderFactoryClass* cls, const char signature[4]);
void UnregisterFileHeaderAccessFactory(const TzrFileHeaderFactoryClass* cls);
// With a signature (new file) formats the image; with null (existing file)
// looks up the image's own signature and reads it. 15414 with no factory at
// all, 9992 for an unknown signature or a damaged header.
TzrStatus CreateFileHeaderAccess(const char* signature, uint8_t* image, TzrBaseFile* file,
                                 std::unique_ptr<TzrBaseFileHeaderAccessFactory>& factory);
// A table definition's file signature must be registered (15504; 15414 with
// no factory at all).
TzrStatus CheckFileHeaderAccess(const char signature[4]);

// Start-up of the whole block layer in order (file classes and flush
// thread, temporary storage class, encryption engines, the "ZR!1" header
// format, the journal class) and its shutdown in reverse order.
void InitBlockLayer();
void DoneBlockLayer();
