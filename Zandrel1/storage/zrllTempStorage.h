// zrllTempStorage: the scratch file into which the block cache spills images
// it must keep but cannot hold within its memory limit.
//
// A slot is written once, then read back once (which frees it) or released
// unread. Slot 0 is never handed out; slots are numbered 1 .. total - 1.
//
// The file is set to its full length at once but takes disk only for the
// slots written: freed slots are reused first, and once no slot is in use
// the file's disk goes back to the system (a result read back or closed
// leaves nothing taken).
//
// The file is private: it is made with no name at all where the file system
// allows (O_TMPFILE), otherwise under a random name that is unlinked at once;
// either way mode 0600, and it vanishes when the object closes it.
//
// Thread safety: used under the buffer manager's padlock; the free-slot stack
// and the counters have their own mutex so that statistics may be read
// without that padlock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zrsdErrors.h"

class TzrBaseTempStorage {
 public:
  virtual ~TzrBaseTempStorage() = default;
  virtual uint64_t GetSize() const = 0;  // bytes of the file
  virtual uint64_t GetUsed() const = 0;  // slots in use x slot size, in bytes
  virtual bool IsFull() const { return !HasRoom(1); }
  virtual bool HasRoom(uint32_t slots) const = 0;
  // Reads one slot and frees it; 15496 when the slot is not in use.
  virtual TzrStatus ReadBlock(int32_t slot, uint8_t* buffer) = 0;
  // Frees a slot unread; 15496 when the slot is not in use.
  virtual TzrStatus ReleaseBlock(int32_t slot) = 0;
  // Stores one slot; 15497 when none is left.
  virtual TzrStatus WriteBlock(const uint8_t* buffer, int32_t& slot) = 0;
  uint8_t SlotSizeIndex() const { return m_slotSizeIndex; }

 protected:
  uint8_t m_slotSizeIndex = 0;  // 0..4 = 4096..65536 bytes
};

// No storage at all: never has room, refuses every slot operation (12289).
class TzrNullTempStorage final : public TzrBaseTempStorage {
 public:
  uint64_t GetSize() const override { return 0; }
  uint64_t GetUsed() const override { return 0; }
  bool HasRoom(uint32_t) const override { return false; }
  TzrStatus ReadBlock(int32_t, uint8_t*) override { return TzrStatus::Error(zrecCapabilityNotSupported); }
  TzrStatus ReleaseBlock(int32_t) override { return TzrStatus::Error(zrecCapabilityNotSupported); }
  TzrStatus WriteBlock(const uint8_t*, int32_t&) override {
    return TzrStatus::Error(zrecCapabilityNotSupported);
  }
};

class Tzr1xTempStorage final : public TzrBaseTempStorage {
 public:
  // Makes the file in the folder path with room for
  // ((size div slot size) div 512 + 1) x 512 slots, allocated at once.
  static TzrStatus Create(const std::string& path, uint8_t slotSizeIndex, uint64_t size,
                          std::unique_ptr<TzrBaseTempStorage>& storage);
  ~Tzr1xTempStorage() override;

  uint64_t GetSize() const override { return m_fileSize; }
  uint64_t GetUsed() const override;
  bool HasRoom(uint32_t slots) const override;
  TzrStatus ReadBlock(int32_t slot, uint8_t* buffer) override;
  TzrStatus ReleaseBlock(int32_t slot) override;
  TzrStatus WriteBlock(const uint8_t* buffer, int32_t& slot) override;
  uint32_t TotalSlots() const { return m_totalSlots; }

 private:
  Tzr1xTempStorage() = default;
  TzrStatus Free(int32_t slot);  // REQUIRES: m_lock held
  // The file's disk back to the system once no slot is in use; numbering
  // starts again from 1 (REQUIRES: m_lock held, no slot in use).
  void GiveBackDisk();

  uint32_t m_slotSize = 4096;  // in bytes
  int m_fd = -1;
  uint64_t m_fileSize = 0;  // in bytes
  uint32_t m_totalSlots = 0;
  mutable std::mutex m_lock;
  std::vector<int32_t> m_freeSlots;  // GUARDED_BY(m_lock) freed slot numbers, reused first
  std::vector<uint8_t> m_inUse;      // GUARDED_BY(m_lock) bitmap, one bit per slot
  uint32_t m_neverUsed = 0;          // GUARDED_BY(m_lock) slots never handed out yet
  uint32_t m_used = 0;               // GUARDED_BY(m_lock) slots in use
};

// The process-wide temporary storage kind; start-up sets it to the file
// storage when it is empty. Null = no storage can be made.
using TzrTempStorageFactory = TzrStatus (*)(const std::string& path, uint8_t slotSizeIndex,
                                            uint64_t size, std::unique_ptr<TzrBaseTempStorage>&);
void SetTempStorageClass(TzrTempStorageFactory factory);
TzrTempStorageFactory GetTempStorageClass();
void InitTempStorageClass();
void DoneTempStorageClass();
