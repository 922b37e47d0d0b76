// zr1xRecordEngine: fixed-length records in the data blocks of a table file.
//
// A record reference is 64-bit: data block number in the high 32 bits, the
// 1-based slot number in the low 32 bits; 0 = no record.
//
// Slot geometry, from the usable block size U and the record length L:
//   R = ((U - 32) * 8) / (8 L + 1)     records per block
//   B = (R + 7) / 8                    bitmap bytes
//   S = (U - (B + 32)) / R, then bits 0, 1, 2, ... cleared while S stays >= L
//   F = U - S * R                      first slot; slot n at F + (n - 1) S
//
// Data block ("ZRDH"), little-endian:
//
//   OFFSET  SIZE   MEANING
//   0       4      "ZRDH"
//   4       4      block number
//   8       8      transaction number
//   16      4      next data block (0 = last)
//   20      4      previous data block (0 = first)
//   24      4      next data block with free slots (0 = end of that chain)
//   28      2      first free slot (0 = block full)
//   30      2      slots in use
//   32      B      in-use bitmap: bit (n-1) % 8 of byte (n-1) / 8 = slot n
//   F       R x S  slots; a free slot holds the next free slot of the block
//                  in its first 4 bytes (0 ends the list)
//
// Header area 3 (offset 1024 of block 0):
//
//   OFFSET  SIZE  MEANING
//   0       4     records in the table
//   4       4     first data block (0 = none)
//   8       4     last data block (0 = none)
//   12      4     free slots in all data blocks
//   16      4     first data block with free slots (0 = none)
//
// Invariants (checked by zr1xTableCheck):
//   (1) the data blocks form one doubly linked chain in creation order;
//   (2) a block is on the free-block chain (offset 24, headed by area 16)
//       exactly when its first free slot is not 0;
//   (3) the free-slot count is 0 exactly when that chain is empty, and equals
//       the sum over blocks of R minus slots in use;
//   (4) a slot's bitmap bit is set exactly when it is not on its block's free
//       list, and slots in use is the number of set bits;
//   (5) data blocks are never freed.
// A record is copied into its slot before its bit is set, so a failed insert
// leaves nothing visible.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "zrsdFilter.h"
#include "zrsrSubEngine.h"

// A scan delivers each record (the caller's buffer when one was given, else
// the image inside the block, valid during the call); false stops the scan.
using TzrRecordCallback = std::function<bool(const void* record)>;
// For-update callback: may change the record in place; a non-zero code stops
// and is answered.
using TzrRecordUpdateCallback = std::function<int32_t(uint8_t* record)>;

class TzrBaseRecordEngine : public TzrBaseSubEngine {
 public:
  static TzrStatus CreateForDictionary(TzrDataDictionary& dict, TzrBaseFile* dataFile, TzrBaseTransaction* tx,
                                       std::unique_ptr<TzrBaseRecordEngine>& engine);

  virtual TzrStatus InsertRecord(TzrBaseTransaction* tx, uint64_t& ref, const void* record) = 0;
  // Inserts count records in order, as count InsertRecord calls would (the
  // same slots, refs[i] for records[i]). A failure leaves the records before
  // it stored: the caller runs it in a level it rolls back on failure.
  virtual TzrStatus InsertRecords(TzrBaseTransaction* tx, size_t count, const uint8_t* const* records,
                                  uint64_t* refs);
  virtual TzrStatus DeleteRecord(TzrBaseTransaction* tx, uint64_t ref) = 0;
  // The record after current (0: the first); ref 0 at the end. current need
  // not exist any more. buffer may be null. A reader stepping record by
  // record may pass its kept block: outside a transaction the block the step
  // ends in stays pinned there for the next step; inside one it is released.
  virtual TzrStatus NextRecord(TzrBaseTransaction* tx, uint64_t& ref, uint64_t current, void* buffer,
                               TzrKeptBlock* kept = nullptr) = 0;
  virtual TzrStatus PriorRecord(TzrBaseTransaction* tx, uint64_t& ref, uint64_t current, void* buffer,
                                TzrKeptBlock* kept = nullptr) = 0;
  // The record ref from the reader's kept block when that is still the
  // committed image of the record's block (nothing fetched); false
  // otherwise, or when the record is not there.
  virtual bool ReadInKeptBlock(const TzrKeptBlock&, uint64_t /*ref*/, void* /*buffer*/) const { return false; }
  // The same record where it lies in the kept image (valid while kept holds
  // that image); null where ReadInKeptBlock answers false.
  virtual const uint8_t* CurrentKeptRecord(const TzrKeptBlock&, uint64_t /*ref*/) const { return nullptr; }
  // The step after ref outside a transaction when it stays in ref's block
  // and kept still holds that block's committed image: ref becomes the next
  // record's and the record lands in buffer (when one is given). False when
  // the step needs the full NextRecord (another block, nothing kept, or any
  // committed image of the file changed since): nothing is changed then.
  // Takes no lock: a kept committed image is never changed in place.
  virtual bool NextInKeptBlock(const TzrKeptBlock&, uint64_t& ref, void* buffer) const {
    (void)ref, (void)buffer;
    return false;
  }
  // The same step answering where the next record lies in the kept image
  // (valid while kept holds that image) instead of copying it; null where
  // NextInKeptBlock answers false (ref is then unchanged).
  virtual const uint8_t* NextKeptRecord(const TzrKeptBlock&, uint64_t& /*ref*/) const { return nullptr; }
  // Where record ref lies in the data block kept pinned in kept, when the
  // last step through kept ended in that block and the slot is in use
  // (whatever has been committed since: the kept image is what that step
  // read); else null. Valid until kept is released or used again.
  virtual const uint8_t* KeptRecord(const TzrKeptBlock&, uint64_t /*ref*/) const { return nullptr; }
  // 8708 when the record is deleted; buffer null only tests existence.
  virtual TzrStatus ReadRecord(TzrBaseTransaction* tx, void* buffer, uint64_t ref) = 0;
  // ReadRecord outside any transaction through the reader's kept block (see
  // TzrBufferManager::GetKeptBlock): a reader going from record to record of
  // one block fetches the block once.
  virtual TzrStatus ReadRecordKept(TzrKeptBlock& kept, void* buffer, uint64_t ref);
  virtual TzrStatus UpdateRecord(TzrBaseTransaction* tx, const void* record, uint64_t ref, void* oldBuffer) = 0;
  virtual TzrStatus GetRecordCount(TzrBaseTransaction* tx, uint32_t& count) = 0;
  // Every record in chain order through the filter (none or inactive: all);
  // ref stays on the record where the callback stopped, else 0.
  virtual TzrStatus ScanRecords(TzrBaseTransaction* tx, uint64_t& ref, void* buffer, const TzrRecordCallback& callback,
                                TzrBaseFilterEngine* filter) = 0;
  // Salvage: every record of every committed data block, by block number,
  // without the chains; unreadable or foreign blocks are skipped.
  virtual TzrStatus ScanAllBlocks(void* buffer, const std::function<bool(uint64_t ref, const void* record)>& callback) = 0;
  // proceed: the callback's answer, or true when the filter refused.
  virtual TzrStatus ReadRecordFiltered(TzrBaseTransaction* tx, void* buffer, uint64_t ref,
                                       const TzrRecordCallback& callback, TzrBaseFilterEngine* filter,
                                       bool& proceed) = 0;
  virtual TzrStatus ForEachRecordForUpdate(TzrBaseTransaction* tx, const TzrRecordUpdateCallback& callback) = 0;

  TzrBaseFile* DataFile() const { return m_file; }
  uint32_t RecordLength() const { return m_recordLength; }

 protected:
  TzrBaseRecordEngine(TzrBaseFile* file, uint32_t recordLength)
      : m_file(file), m_recordLength(recordLength), m_scratch(recordLength) {}
  TzrBaseFile* const m_file;       // not owned
  const uint32_t m_recordLength;   // L, in bytes
  std::vector<uint8_t> m_scratch;  // one record
};

class Tzr1xRecordEngine final : public TzrBaseRecordEngine {
 public:
  static const TzrSubEngineClass& Class();
  const TzrSubEngineClass& ClassType() const override { return Class(); }
  // Geometry for a usable block size and record length (see above); false
  // when not even one record fits.
  static bool ComputeGeometry(uint32_t usable, uint32_t recordLength, uint16_t& perBlock, uint16_t& bitmap,
                              uint16_t& stride, uint16_t& firstSlot);

  Tzr1xRecordEngine(TzrBaseFile* file, uint32_t recordLength, uint16_t perBlock, uint16_t bitmap, uint16_t stride,
                    uint16_t firstSlot)
      : TzrBaseRecordEngine(file, recordLength), m_perBlock(perBlock), m_bitmap(bitmap), m_stride(stride),
        m_firstSlot(firstSlot) {}

  TzrStatus InsertRecord(TzrBaseTransaction* tx, uint64_t& ref, const void* record) override;
  TzrStatus InsertRecords(TzrBaseTransaction* tx, size_t count, const uint8_t* const* records,
                          uint64_t* refs) override;
  TzrStatus DeleteRecord(TzrBaseTransaction* tx, uint64_t ref) override;
  TzrStatus NextRecord(TzrBaseTransaction* tx, uint64_t& ref, uint64_t current, void* buffer,
                       TzrKeptBlock* kept = nullptr) override;
  TzrStatus PriorRecord(TzrBaseTransaction* tx, uint64_t& ref, uint64_t current, void* buffer,
                        TzrKeptBlock* kept = nullptr) override;
  bool NextInKeptBlock(const TzrKeptBlock& kept, uint64_t& ref, void* buffer) const override;
  const uint8_t* NextKeptRecord(const TzrKeptBlock& kept, uint64_t& ref) const override;
  bool ReadInKeptBlock(const TzrKeptBlock& kept, uint64_t ref, void* buffer) const override;
  const uint8_t* KeptRecord(const TzrKeptBlock& kept, uint64_t ref) const override;
  const uint8_t* CurrentKeptRecord(const TzrKeptBlock& kept, uint64_t ref) const override;
  TzrStatus ReadRecord(TzrBaseTransaction* tx, void* buffer, uint64_t ref) override;
  TzrStatus ReadRecordKept(TzrKeptBlock& kept, void* buffer, uint64_t ref) override;
  TzrStatus UpdateRecord(TzrBaseTransaction* tx, const void* record, uint64_t ref, void* oldBuffer) override;
  TzrStatus GetRecordCount(TzrBaseTransaction* tx, uint32_t& count) override;
  TzrStatus ScanRecords(TzrBaseTransaction* tx, uint64_t& ref, void* buffer, const TzrRecordCallback& callback,
                        TzrBaseFilterEngine* filter) override;
  TzrStatus ScanAllBlocks(void* buffer, const std::function<bool(uint64_t ref, const void* record)>& callback) override;
  TzrStatus ReadRecordFiltered(TzrBaseTransaction* tx, void* buffer, uint64_t ref, const TzrRecordCallback& callback,
                               TzrBaseFilterEngine* filter, bool& proceed) override;
  TzrStatus ForEachRecordForUpdate(TzrBaseTransaction* tx, const TzrRecordUpdateCallback& callback) override;

  uint16_t PerBlock() const { return m_perBlock; }    // R
  uint16_t BitmapBytes() const { return m_bitmap; }   // B
  uint16_t Stride() const { return m_stride; }        // S
  uint16_t FirstSlot() const { return m_firstSlot; }  // F

 private:
  TzrStatus ReadDataBlock(TzrBaseTransaction* tx, bool forModify, uint32_t number, TzrBlockRef& block);
  TzrStatus ReadKeptDataBlock(TzrKeptBlock& kept, uint32_t number, const uint8_t*& data);
  TzrStatus CheckRecordReference(uint64_t ref);
  TzrStatus NewDataBlock(TzrBaseTransaction* tx, Tzr1xFileHeaderAccess* header, TzrBlockRef& block);
  // Stores records from *next into the free slots of block b (the first
  // block with free slots) until it is full or none is left.
  TzrStatus FillBlock(uint8_t* b, uint8_t* area, size_t count, const uint8_t* const* records, uint64_t* refs,
                      size_t& next);
  TzrStatus Deleted(uint64_t ref) const;
  TzrStatus ChainLoops() const;
  // The record after (forward) or before `current` (0 = from the first / last).
  TzrStatus StepRecord(TzrBaseTransaction* tx, uint64_t& ref, uint64_t current, void* buffer, bool forward,
                       TzrKeptBlock* kept);
  uint8_t* Slot(uint8_t* block, uint32_t slot) const { return block + m_firstSlot + (slot - 1) * m_stride; }
  const uint8_t* Slot(const uint8_t* block, uint32_t slot) const { return block + m_firstSlot + (slot - 1) * m_stride; }
  // Record ref's bytes in block image b when b is given and ref's slot is
  // in range and in use; else null.
  const uint8_t* UsedSlot(const uint8_t* b, uint64_t ref) const;
  // The first / last slot in use in [from, to] (0 when none).
  uint32_t FindUsed(const uint8_t* block, uint32_t from, uint32_t to, bool upward) const;

  const uint16_t m_perBlock, m_bitmap, m_stride, m_firstSlot;
};
