// zr1xBlobEngine: the values of BLOB fields. A record holds a 64-bit BLOB
// number; a BLOB engine keeps the bytes in the table's BLOB file.
//
// Tzr1xBlobEngine ("zr1xDefault") keeps each BLOB as an item of the file's
// heap (its number is the item's heap reference). The first byte of the item
// is its kind:
//
//   KIND  NAME       ITEM LENGTH  AFTER THE KIND BYTE             BLOB LENGTH
//   0     empty      13           12 unused bytes                 0
//   1     file BLOB  1 + n        the external file name          the file's size
//   2     link       9 + n        linked BLOB number (8), table   asked of the caller
//   3     short      13           data in 1..11, length in 12     byte 12 (1..11)
//   4     inline     >= 13        the data                        item length - 1
//   5     segmented  1 + 12 m     m entries: heap reference (8),  end of the last entry
//                                 end offset (4)
//
// A segment is an item of kind 4 (data) or kind 5 (a further list whose end
// offsets continue the same numbering), so a large BLOB is a tree whose
// leaves are kind-4 items. The heap's first map block is kept in the first
// 4 bytes of header area 4 (offset 1280).
//
// Tzr1xSimpleBlobEngine ("zr1xSimple") keeps each BLOB in its own chain of
// "ZRBH" blocks; its number is the first block's:
//
//   OFFSET  SIZE    MEANING
//   0       4       "ZRBH"
//   4       4       block number
//   8       8       transaction number
//   16      1       kind: 0 data, 1 file BLOB, 2 link (first block only)
//   17      4       next block; 4294967295 = last
//   21      4       length (first block): data length; name length + 1 for a
//                   file BLOB; name length + 12 for a link
//   25      2       data bytes used in this block
//   27      U - 27  data. File BLOB: name length (2) at 27, name from 29.
//                   Link: name length (4) at 27, name from 31, then the
//                   linked BLOB number (8)
//
// File BLOBs name a file whose contents are the value, read-only. Only files
// inside the table's own folder are reached: a name that leads elsewhere
// (an absolute path outside it, "..", a symbolic link out of it) is refused
// when the BLOB is made and answered with 15440 when it is read, so a table
// file from elsewhere cannot make the server read other files.
//
// Freed items and blocks are cleared before they are written. A BLOB number
// of a deleted BLOB gives the engine's error code, never an assertion.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zr1xHeapEngine.h"
#include "zrsrSubEngine.h"

// How the caller reaches a linked BLOB in another table. Each answers an
// error code, 0 on success.
struct TzrBlobLinkCallbacks {
  std::function<int32_t(const std::string& table, uint32_t& length, uint64_t linked)> length;
  std::function<int32_t(const std::string& table, uint32_t offset, uint32_t& read, uint8_t* buffer, uint32_t count,
                        uint64_t linked)>
      read;
};

class TzrBaseBlobEngine : public TzrBaseSubEngine {
 public:
  static TzrStatus CreateForDictionary(TzrDataDictionary& dict, TzrBaseFile* dataFile, TzrBaseFile* blobFile,
                                       TzrBaseTransaction* tx, std::unique_ptr<TzrBaseBlobEngine>& engine);

  virtual TzrStatus CreateBlob(TzrBaseTransaction* tx, uint64_t& blob) = 0;
  virtual TzrStatus CreateBlobLink(TzrBaseTransaction* tx, const std::string& table, uint64_t linked, uint64_t& blob) = 0;
  // 10498 for a name that leads outside the table's folder.
  virtual TzrStatus CreateFileBlob(TzrBaseTransaction* tx, const std::string& fileName, uint64_t& blob) = 0;
  virtual TzrStatus DeleteBlob(TzrBaseTransaction* tx, uint64_t blob) = 0;
  virtual TzrStatus FreeIfEmpty(TzrBaseTransaction* tx, uint64_t blob, bool& freed) = 0;
  virtual TzrStatus GetLength(TzrBaseTransaction* tx, uint32_t& length, uint64_t blob,
                              const TzrBlobLinkCallbacks* links) = 0;
  virtual TzrStatus GetFileBlobName(TzrBaseTransaction* tx, std::string& fileName, uint64_t blob, bool& isFile) = 0;
  virtual TzrStatus GetBlobLink(TzrBaseTransaction* tx, std::string& table, uint64_t blob, uint64_t& linked,
                                bool& isLink) = 0;
  virtual TzrStatus Read(TzrBaseTransaction* tx, uint32_t offset, uint64_t blob, uint32_t count,
                         const TzrBlobLinkCallbacks* links, uint8_t* buffer, uint32_t& read) = 0;
  virtual TzrStatus Truncate(TzrBaseTransaction* tx, uint32_t length, uint64_t blob) = 0;
  virtual TzrStatus Write(TzrBaseTransaction* tx, uint32_t offset, uint64_t blob, uint32_t count,
                          const uint8_t* source) = 0;
  virtual void AfterCommit() {}
  virtual void AfterRollback() {}

  // The external file of a file BLOB: 15440 cannot be opened (or lies
  // outside the folder), 15441 cannot be read, 15442 cannot be closed.
  TzrStatus ReadFileBlob(const std::string& fileName, uint32_t offset, uint32_t& read, uint8_t* buffer, uint32_t count);
  TzrStatus GetFileBlobLength(const std::string& fileName, uint32_t& length);
  // The full path of a file BLOB name when it lies inside the table's
  // folder; false otherwise.
  bool ResolveFileBlobName(const std::string& fileName, std::string& path) const;

 protected:
  TzrBaseBlobEngine(TzrBaseFile* dataFile, TzrBaseFile* blobFile) : m_dataFile(dataFile), m_blobFile(blobFile) {}
  TzrStatus Offset(uint64_t blob, uint32_t offset, uint32_t length) const;  // 9998
  TzrStatus TooLong(uint64_t blob, uint32_t length, uint32_t current) const;  // 10029
  // 15490: a BLOB ends at 2^31 - 1 at most (lengths and offsets are signed
  // 32-bit in the engine interface's remote form and the client's streams).
  TzrStatus TooLarge(uint64_t blob, uint32_t offset, uint32_t count) const;
  TzrBaseFile* const m_dataFile;  // not owned
  TzrBaseFile* const m_blobFile;  // not owned; the data file when there is no BLOB file
};

class Tzr1xBlobEngine final : public TzrBaseBlobEngine {
 public:
  static const TzrSubEngineClass& Class();
  const TzrSubEngineClass& ClassType() const override { return Class(); }
  Tzr1xBlobEngine(TzrBaseFile* dataFile, TzrBaseFile* blobFile, std::unique_ptr<Tzr1xHeapEngine> heap)
      : TzrBaseBlobEngine(dataFile, blobFile), m_heap(std::move(heap)) {}

  TzrStatus CreateBlob(TzrBaseTransaction* tx, uint64_t& blob) override;
  TzrStatus CreateBlobLink(TzrBaseTransaction* tx, const std::string& table, uint64_t linked, uint64_t& blob) override;
  TzrStatus CreateFileBlob(TzrBaseTransaction* tx, const std::string& fileName, uint64_t& blob) override;
  TzrStatus DeleteBlob(TzrBaseTransaction* tx, uint64_t blob) override;
  TzrStatus FreeIfEmpty(TzrBaseTransaction* tx, uint64_t blob, bool& freed) override;
  TzrStatus GetLength(TzrBaseTransaction* tx, uint32_t& length, uint64_t blob, const TzrBlobLinkCallbacks* links) override;
  TzrStatus GetFileBlobName(TzrBaseTransaction* tx, std::string& fileName, uint64_t blob, bool& isFile) override;
  TzrStatus GetBlobLink(TzrBaseTransaction* tx, std::string& table, uint64_t blob, uint64_t& linked,
                        bool& isLink) override;
  TzrStatus Read(TzrBaseTransaction* tx, uint32_t offset, uint64_t blob, uint32_t count,
                 const TzrBlobLinkCallbacks* links, uint8_t* buffer, uint32_t& read) override;
  TzrStatus Truncate(TzrBaseTransaction* tx, uint32_t length, uint64_t blob) override;
  TzrStatus Write(TzrBaseTransaction* tx, uint32_t offset, uint64_t blob, uint32_t count,
                  const uint8_t* source) override;
  void AfterRollback() override { m_heap->ReleaseCache(); }

  Tzr1xHeapEngine& Heap() { return *m_heap; }
  // The kind byte of a BLOB's item (tests and the checker).
  TzrStatus Kind(TzrBaseTransaction* tx, uint64_t blob, uint8_t& kind, uint32_t& itemLength);

 private:
  struct Entry {
    uint64_t ref;
    uint32_t end;
  };
  TzrStatus Corrupt(uint64_t blob, const char* what) const;
  TzrStatus Entries(uint64_t blob, const uint8_t* item, uint32_t itemLength, uint32_t start, std::vector<Entry>& list) const;
  TzrStatus ReadTree(TzrBaseTransaction* tx, uint64_t blob, const std::vector<Entry>& list, uint32_t start,
                     uint32_t offset, uint32_t count, uint8_t* buffer, uint32_t& read, int depth);
  // Block images of a run of neighbouring blocks read at once.
  struct RunImages {
    uint32_t first = 0, size = 0;
    std::unique_ptr<uint8_t[]> images;  // room for `room` bytes, left uninitialised
    size_t room = 0;
    std::vector<uint8_t> fresh;
    // The image of block n when it was read fresh (no block object), else null.
    uint8_t* Fresh(uint32_t n) {
      return n >= first && n - first < fresh.size() && fresh[n - first] ? images.get() + size_t(n - first) * size
                                                                         : nullptr;
    }
  };
  // Reads into run, uncached, the blocks with no block object of the
  // entries from i on that lie in neighbouring blocks and start before byte
  // end; the index of the first entry left out.
  size_t ReadRun(const std::vector<Entry>& list, size_t i, uint32_t end, RunImages& run);
  TzrStatus WriteTree(TzrBaseTransaction* tx, uint64_t blob, const std::vector<Entry>& list, uint32_t start,
                      uint32_t offset, uint32_t count, const uint8_t* source, int depth);
  TzrStatus StoreLeaves(TzrBaseTransaction* tx, const std::vector<TzrHeapPiece>& data, uint32_t start,
                        std::vector<Entry>& list);
  TzrStatus PushDown(TzrBaseTransaction* tx, std::vector<Entry>& list);
  TzrStatus SetList(TzrBaseTransaction* tx, uint64_t blob, std::vector<Entry> list);
  TzrStatus Append(TzrBaseTransaction* tx, uint64_t blob, uint32_t length, const uint8_t* source, uint32_t count);
  TzrStatus GrowLast(TzrBaseTransaction* tx, uint64_t blob, uint64_t& listRef, bool isTop, uint32_t start,
                     const uint8_t*& source, uint32_t& count, uint32_t& newEnd, int depth);
  TzrStatus FreeTree(TzrBaseTransaction* tx, uint64_t blob, uint64_t segment, int depth);
  TzrStatus CutTree(TzrBaseTransaction* tx, uint64_t blob, std::vector<Entry>& list, uint32_t start, uint32_t length,
                    int depth);
  TzrStatus SetItem(TzrBaseTransaction* tx, uint64_t blob, uint32_t length, const std::function<void(uint8_t*)>& fill);

  std::unique_ptr<Tzr1xHeapEngine> m_heap;
};

class Tzr1xSimpleBlobEngine final : public TzrBaseBlobEngine {
 public:
  static const TzrSubEngineClass& Class();
  const TzrSubEngineClass& ClassType() const override { return Class(); }
  Tzr1xSimpleBlobEngine(TzrBaseFile* dataFile, TzrBaseFile* blobFile) : TzrBaseBlobEngine(dataFile, blobFile) {}

  TzrStatus CreateBlob(TzrBaseTransaction* tx, uint64_t& blob) override;
  TzrStatus CreateBlobLink(TzrBaseTransaction* tx, const std::string& table, uint64_t linked, uint64_t& blob) override;
  TzrStatus CreateFileBlob(TzrBaseTransaction* tx, const std::string& fileName, uint64_t& blob) override;
  TzrStatus DeleteBlob(TzrBaseTransaction* tx, uint64_t blob) override;
  TzrStatus FreeIfEmpty(TzrBaseTransaction* tx, uint64_t blob, bool& freed) override;
  TzrStatus GetLength(TzrBaseTransaction* tx, uint32_t& length, uint64_t blob, const TzrBlobLinkCallbacks* links) override;
  TzrStatus GetFileBlobName(TzrBaseTransaction* tx, std::string& fileName, uint64_t blob, bool& isFile) override;
  TzrStatus GetBlobLink(TzrBaseTransaction* tx, std::string& table, uint64_t blob, uint64_t& linked,
                        bool& isLink) override;
  TzrStatus Read(TzrBaseTransaction* tx, uint32_t offset, uint64_t blob, uint32_t count,
                 const TzrBlobLinkCallbacks* links, uint8_t* buffer, uint32_t& read) override;
  TzrStatus Truncate(TzrBaseTransaction* tx, uint32_t length, uint64_t blob) override;
  TzrStatus Write(TzrBaseTransaction* tx, uint32_t offset, uint64_t blob, uint32_t count,
                  const uint8_t* source) override;

 private:
  TzrStatus ReadBlobBlock(TzrBaseTransaction* tx, bool forModify, uint32_t number, TzrBlockRef& block);
  TzrStatus First(TzrBaseTransaction* tx, bool forModify, uint64_t blob, TzrBlockRef& block);
  TzrStatus NewBlobBlock(TzrBaseTransaction* tx, Tzr1xFileHeaderAccess* h, TzrBlockRef& block);
  TzrStatus NewNamed(TzrBaseTransaction* tx, uint8_t kind, const std::vector<uint8_t>& record, uint32_t length,
                     uint64_t& blob);
  uint32_t PerBlock() const { return m_blobFile->m_usableBlockSize - 27; }
};
