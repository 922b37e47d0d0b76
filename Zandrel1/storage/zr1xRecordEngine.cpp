// zr1xRecordEngine: see the header for the block layout and invariants.
#include "zr1xRecordEngine.h"

#include <cstring>

#include "zrllByteOrder.h"

namespace {

// The first row holds byte offsets in a data block; the bytes before 16 include the signature at 0
// and the block's own number at 4. The second row holds offsets in area 3 of the file header, five
// 32-bit values, so both sets start over at low numbers and must not be mixed. In the block,
// kFirstFree and kInUse are 16 bits wide, the links 32.
enum : size_t {
  kNext = 16, kPrev = 20, kNextFree = 24, kFirstFree = 28, kInUse = 30, kBitmap = 32,
  // header area 3
  kCount = 0, kFirst = 4, kLast = 8, kFreeSlots = 12, kFirstWithFree = 16,
};

constexpr char kDataSignature[4] = {'Z', 'R', 'D', 'H'};
constexpr const char* kNotDataBlock = "Block just read from file is not a valid data block";


// Slots count from 1, so slot 10 is bit 1 of the second bitmap byte. Slot 0 would wrap to a huge
// index; callers must rule it out first.
bool BitSet(const uint8_t* block, uint32_t slot) { return block[kBitmap + (slot - 1) / 8] >> ((slot - 1) % 8) & 1; }
void SetBit(uint8_t* block, uint32_t slot, bool on) {
  uint8_t& byte = block[kBitmap + (slot - 1) / 8];
  const uint8_t mask = uint8_t(1u << ((slot - 1) % 8));
  byte = on ? byte | mask : byte & ~mask;
}

// The block number fills the upper 32 bits and the slot the lower: block 3, slot 5 is 3 * 2^32 + 5
// = 12884901893. As slots start at 1, no record has reference 0, which is free to mean "none".
uint32_t BlockOf(uint64_t ref) { return uint32_t(ref >> 32); }
uint32_t SlotOf(uint64_t ref) { return uint32_t(ref); }
uint64_t MakeRef(uint32_t block, uint32_t slot) { return uint64_t(block) << 32 | slot; }

uint8_t* Area3(Tzr1xFileHeaderAccess* h) { return h->Area(3); }

// Every thousand slots examined in a block (count 2, 1002, ...) the time-out.
TzrStatus TimeoutStep(uint32_t examined) { return examined % 1000 == 2 ? zrCheckTimeout() : TzrStatus::Ok(); }

// May change the dictionary: the data file's block size index is raised to the first size that
// holds a record, while a larger size already chosen stays.
TzrStatus CheckRecordDescriptor(TzrDataDictionary& dict, const TzrDictionaryItem*) {
  ZR_RETURN_IF_ERROR(zrCheck1xSignature(dict, "Tzr1xRecordEngine"));
  if (dict.FileCount() == 0) return TzrStatus::Error(zrecInvalidDescriptor, "The definition has no data file");
  // The 33 bytes are the 32-byte block header and one bitmap byte, the least that a block with a
  // single slot needs.
  const int64_t need = int64_t(dict.GetRecordLength()) + 33;
  for (int i = 0; i < kzrBlockSizeCount; ++i) {
    if (dict.GetBlockSize(i) >= need) {
      TzrFileDescriptor* data = dict.File(0);
      if (data->blockSizeIndex < i) data->blockSizeIndex = uint8_t(i);
      return TzrStatus::Ok();
    }
  }
  return TzrStatus::Error(zrecMaxRecordSizeExceeded, "Maximum record size has been exceeded");
}

// Checks the length again, now against the file's usable block size, which the descriptor check
// does not look at. The test for length <= 0 must come before the cast to unsigned.
TzrStatus CreateRecordEngine(const TzrSubEngineArgs& args, std::unique_ptr<TzrBaseSubEngine>& out) {
  TzrBaseFile* file = args.dataFile;
  const int32_t length = args.dictionary->GetRecordLength();
  uint16_t r, b, s, f;
  if (length <= 0 || !Tzr1xRecordEngine::ComputeGeometry(file->m_usableBlockSize, uint32_t(length), r, b, s, f))
    return TzrStatus::Error(zrecMaxRecordSizeExceeded, "Maximum record size has been exceeded");
  auto engine = std::make_unique<Tzr1xRecordEngine>(file, uint32_t(length), r, b, s, f);
  // A transaction here means a new, empty file: zeroing area 3 drops the counts and both chains,
  // and the first insert then allocates a block. To open a file that holds records, pass no
  // transaction.
  if (args.transaction) {
    std::unique_ptr<TzrBaseFileHeaderAccess> access;
    Tzr1xFileHeaderAccess* h = nullptr;
    ZR_RETURN_IF_ERROR(zrHeaderAccess(file, args.transaction, true, access, h));
    std::memset(Area3(h), 0, 20);
  }
  out = std::move(engine);
  return TzrStatus::Ok();
}

const TzrSubEngineClass g_recordClass = {"Tzr1xRecordEngine", TzrSubEngineKind::Record, CheckRecordDescriptor,
                                   CreateRecordEngine};

}  // namespace

void Init1xRecordEngine() { (void)TzrBaseSubEngine::RegisterEngine(g_recordClass, "zr1xDefault"); }
void Done1xRecordEngine() { TzrBaseSubEngine::UnregisterEngine(g_recordClass); }

const TzrSubEngineClass& Tzr1xRecordEngine::Class() { return g_recordClass; }

// The downcast is unchecked, so an engine class registered under the Record kind has to create an
// object derived from TzrBaseRecordEngine.
TzrStatus TzrBaseRecordEngine::CreateForDictionary(TzrDataDictionary& dict, TzrBaseFile* dataFile,
                                                   TzrBaseTransaction* tx, std::unique_ptr<TzrBaseRecordEngine>& engine) {
  TzrSubEngineArgs args;
  args.dictionary = &dict;
  args.dataFile = dataFile;
  args.transaction = tx;
  std::unique_ptr<TzrBaseSubEngine> made;
  ZR_RETURN_IF_ERROR(CreateByName(TzrSubEngineKind::Record, EngineName(TzrSubEngineKind::Record, dict), args, made));
  engine.reset(static_cast<TzrBaseRecordEngine*>(made.release()));
  return TzrStatus::Ok();
}

// Works out how many slots fit and where they lie. With 4096 usable bytes and records of 100: 40
// slots, 5 bitmap bytes, stride 100, first slot at offset 96. The slots fill the block up to its
// end, and spare bytes lie between bitmap and first slot.
bool Tzr1xRecordEngine::ComputeGeometry(uint32_t usable, uint32_t length, uint16_t& perBlock, uint16_t& bitmap,
                                        uint16_t& stride, uint16_t& firstSlot) {
  if (length < 4 || usable <= 32 || usable > 65536) return false;  // a free slot holds 4 bytes
  // Each slot costs its length plus one bitmap bit, so the sum is done in bits: 4064 * 8 / 801
  // gives 40. Rounding the bitmap up to whole bytes still fits, because the bytes left beside the
  // records are a whole number too.
  const uint64_t r = (uint64_t(usable - 32) * 8) / (8 * uint64_t(length) + 1);
  if (r == 0 || r > 0xFFFF) return false;
  const uint32_t b = uint32_t((r + 7) / 8);
  uint32_t s = (usable - (b + 32)) / uint32_t(r);
  // Clears the stride's low bits from the lowest up while a record still fits, which rounds it
  // down to a multiple of a power of two. In the example 4059 / 40 gives 101; clearing bit 0 gives
  // 100, and clearing bit 2 would give 96, too short, so 100 stays.
  for (int k = 0; k < 16; ++k) {
    const uint32_t cleared = s & ~(1u << k);
    if (cleared < length) break;
    s = cleared;
  }
  perBlock = uint16_t(r);
  bitmap = uint16_t(b);
  stride = uint16_t(s);
  firstSlot = uint16_t(usable - s * uint32_t(r));
  return true;
}

TzrStatus Tzr1xRecordEngine::ReadDataBlock(TzrBaseTransaction* tx, bool forModify, uint32_t number, TzrBlockRef& block) {
  return zrReadSubEngineBlock(m_file, tx, forModify, number, kDataSignature, zrecNotDataBlock, kNotDataBlock,
                              block);
}

TzrStatus Tzr1xRecordEngine::ReadKeptDataBlock(TzrKeptBlock& kept, uint32_t number, const uint8_t*& data) {
  return zrReadKeptSubEngineBlock(m_file, kept, number, kDataSignature, zrecNotDataBlock, kNotDataBlock, data);
}

// Has to run before BitSet or Slot see a caller's reference, since neither checks its slot number.
// Block 0 is refused because 0 ends the block chains. With 40 slots per block, slot 40 passes and
// slot 41 does not. Whether the slot is in use is left to the caller.
TzrStatus Tzr1xRecordEngine::CheckRecordReference(uint64_t ref) {
  const uint32_t n = BlockOf(ref);
  if (n == 0 || n >= m_file->m_blockCount)
    return TzrStatus::Error(zrecBlockNumberOutOfRange,
                            zrFormat("Block number is either < 0, or >= number of blocks in file [%s, block %u]",
                                     m_file->m_name.c_str(), n));
  if (SlotOf(ref) == 0 || SlotOf(ref) > m_perBlock)
    return TzrStatus::Error(zrecInvalidRecordReference,
                            zrFormat("Number is not a valid Zandrel record reference number [%s, ref %llu]",
                                     m_file->m_name.c_str(), (unsigned long long)ref));
  return TzrStatus::Ok();
}

TzrStatus Tzr1xRecordEngine::Deleted(uint64_t ref) const {
  return TzrStatus::Error(zrecRecordDeleted, zrFormat("Record has been deleted, cannot read/delete/update it [%s, ref %llu]",
                                                      m_file->m_name.c_str(), (unsigned long long)ref));
}

TzrStatus Tzr1xRecordEngine::ChainLoops() const {
  return TzrStatus::Error(zrecCorruptFile, zrFormat("Corrupt file - other than header. [%s, data block chain loops]",
                                                    m_file->m_name.c_str()));
}

// Answers 0 for an empty range as well as for no hit, so callers may pass a range that has run off
// either end. Because from is at least 1, the downward loop ends when s reaches 0 and cannot wrap
// round.
uint32_t Tzr1xRecordEngine::FindUsed(const uint8_t* block, uint32_t from, uint32_t to, bool upward) const {
  if (from < 1 || to > m_perBlock || from > to) return 0;
  if (upward) {
    for (uint32_t s = from; s <= to; ++s)
      if (BitSet(block, s)) return s;
  } else {
    for (uint32_t s = to; s >= from; --s)
      if (BitSet(block, s)) return s;
  }
  return 0;
}

// Appends a block to the end of the data chain and makes it the head of the free-block chain. It
// writes 0 as the block's next free link, so it may only be called while that chain is empty, as
// InsertRecords does; otherwise the blocks on it would be lost.
TzrStatus Tzr1xRecordEngine::NewDataBlock(TzrBaseTransaction* tx, Tzr1xFileHeaderAccess* h, TzrBlockRef& block) {
  bool zeroed = false;
  ZR_RETURN_IF_ERROR(h->AllocateBlock(tx, block, &zeroed));
  uint8_t* b = block.Data();
  // AllocateBlock has already put the block's number at offset 4; the clearing below starts at 16
  // and so keeps it.
  const uint32_t n = zrLoad32(b + 4);
  // A reused block still carries its former contents: nothing of them may
  // survive in the slots (a freed block is never read again as data). An
  // appended block was zero-filled as it was taken.
  if (!zeroed) std::memset(b + 16, 0, m_file->m_usableBlockSize - 16);
  std::memcpy(b, "ZRDH", 4);
  uint8_t* area = Area3(h);
  const uint32_t last = zrLoad32(area + kLast);
  zrStore32(b + kNext, 0);
  zrStore32(b + kPrev, last);
  zrStore32(area + kLast, n);
  // The former last block must point forward to the new one. With no last block the file had no
  // data blocks, and the new one is also the first.
  if (last != 0) {
    TzrBlockRef prev;
    ZR_RETURN_IF_ERROR(ReadDataBlock(tx, true, last, prev));
    zrStore32(prev.Data() + kNext, n);
  } else {
    zrStore32(area + kFirst, n);
  }
  zrStore32(area + kFirstWithFree, n);
  zrStore32(b + kNextFree, 0);
  zrStore16(b + kFirstFree, 1);
  zrStore16(b + kInUse, 0);
  // Slot s links to s + 1, the last to none (the geometry is read once: the
  // stores through b could otherwise alias it).
  const uint32_t perBlock = m_perBlock, stride = m_stride;
  uint8_t* slot = Slot(b, 1);
  for (uint32_t s = 1; s <= perBlock; ++s, slot += stride) zrStore32(slot, s < perBlock ? s + 1 : 0);
  // All slots of the block count as free here; FillBlock takes off those it uses.
  zrStore32(area + kFreeSlots, zrLoad32(area + kFreeSlots) + m_perBlock);
  return TzrStatus::Ok();
}

// Stops at the first failure, leaving the records before it inserted and their references set.
// Tzr1xRecordEngine works the other way round, its InsertRecord calling InsertRecords, so it must
// keep its own InsertRecords or the two would call each other forever.
TzrStatus TzrBaseRecordEngine::InsertRecords(TzrBaseTransaction* tx, size_t count, const uint8_t* const* records,
                                             uint64_t* refs) {
  for (size_t i = 0; i < count; ++i) ZR_RETURN_IF_ERROR(InsertRecord(tx, refs[i], records[i]));
  return TzrStatus::Ok();
}

// Fallback for engines that make no use of a kept block: a plain read outside any transaction.
TzrStatus TzrBaseRecordEngine::ReadRecordKept(TzrKeptBlock&, void* buffer, uint64_t ref) {
  return ReadRecord(nullptr, buffer, ref);
}

TzrStatus Tzr1xRecordEngine::InsertRecord(TzrBaseTransaction* tx, uint64_t& ref, const void* record) {
  ref = 0;
  const auto* one = static_cast<const uint8_t*>(record);
  return InsertRecords(tx, 1, &one, &ref);
}

// Stores records from index next on until the block is full or none are left, and moves next
// along. The block must be the head of the free-block chain, because a full block is unlinked by
// overwriting that head.
TzrStatus Tzr1xRecordEngine::FillBlock(uint8_t* b, uint8_t* area, size_t count, const uint8_t* const* records,
                                       uint64_t* refs, size_t& next) {
  const uint32_t n = zrLoad32(b + 4);
  uint32_t added = 0;
  TzrStatus status = TzrStatus::Ok();
  while (next < count) {
    const uint32_t slot = zrLoad16(b + kFirstFree);
    // A block on the free-block chain must offer a slot that exists and is not in use. Going on
    // with a bad link could overwrite a live record or write outside the slots.
    if (slot == 0 || slot > m_perBlock || BitSet(b, slot)) {
      status = TzrStatus::Error(zrecCorruptFile,
                                zrFormat("Corrupt file - other than header. [%s, block %u has a broken free-slot list]",
                                         m_file->m_name.c_str(), n));
      break;
    }
    // The link lies in the free slot's own first bytes, so it has to be read before the record is
    // copied over it.
    const uint32_t nextFree = zrLoad32(Slot(b, slot)) & 0xFFFF;
    zrStore16(b + kFirstFree, uint16_t(nextFree));
    if (nextFree == 0) {  // full: off the free-block chain (upholds (2))
      zrStore32(area + kFirstWithFree, zrLoad32(b + kNextFree));
      zrStore32(b + kNextFree, 0);
    }
    std::memcpy(Slot(b, slot), records[next], m_recordLength);
    SetBit(b, slot, true);  // only now is the record visible
    refs[next++] = MakeRef(n, slot);
    ++added;
    // The block has left the free-block chain, so the caller must fetch the new head for the
    // remaining records.
    if (nextFree == 0) break;
  }
  // The counts are written once for the whole batch, and also after a broken list, so that they
  // match the records already stored.
  zrStore16(b + kInUse, uint16_t(zrLoad16(b + kInUse) + added));
  zrStore32(area + kCount, zrLoad32(area + kCount) + added);
  zrStore32(area + kFreeSlots, zrLoad32(area + kFreeSlots) - added);
  return status;
}

// For 100 records in an empty file with 40 slots per block, three rounds store 40, 40 and 20, and
// the third block stays on the free-block chain. Each round stores at least one record or fails,
// so the loop ends.
TzrStatus Tzr1xRecordEngine::InsertRecords(TzrBaseTransaction* tx, size_t count, const uint8_t* const* records,
                                           uint64_t* refs) {
  if (count == 0) return TzrStatus::Ok();
  std::unique_ptr<TzrBaseFileHeaderAccess> access;
  Tzr1xFileHeaderAccess* h = nullptr;
  ZR_RETURN_IF_ERROR(zrHeaderAccess(m_file, tx, true, access, h));
  uint8_t* area = Area3(h);
  // Each block is fetched once and filled with as many records as it takes.
  for (size_t next = 0; next < count;) {
    TzrBlockRef block;
    // Read anew in each round, since FillBlock moves the head on when a block fills up.
    const uint32_t head = zrLoad32(area + kFirstWithFree);
    if (head != 0) {
      ZR_RETURN_IF_ERROR(ReadDataBlock(tx, true, head, block));
    } else {
      ZR_RETURN_IF_ERROR(NewDataBlock(tx, h, block));
    }
    ZR_RETURN_IF_ERROR(FillBlock(block.Data(), area, count, records, refs, next));
  }
  return TzrStatus::Ok();
}

// The freed slot goes to the front of the block's free list and is the first to be used again, so
// a later insert can give the same reference to another record. A block that becomes empty stays
// in the data chain.
TzrStatus Tzr1xRecordEngine::DeleteRecord(TzrBaseTransaction* tx, uint64_t ref) {
  ZR_RETURN_IF_ERROR(CheckRecordReference(ref));
  std::unique_ptr<TzrBaseFileHeaderAccess> access;
  Tzr1xFileHeaderAccess* h = nullptr;
  ZR_RETURN_IF_ERROR(zrHeaderAccess(m_file, tx, true, access, h));
  TzrBlockRef block;
  ZR_RETURN_IF_ERROR(ReadDataBlock(tx, true, BlockOf(ref), block));
  uint8_t* b = block.Data();
  uint8_t* area = Area3(h);
  const uint32_t slot = SlotOf(ref);
  if (!BitSet(b, slot)) return Deleted(ref);
  // This test must come before kFirstFree is changed below: 0 is the sign that the block is on no
  // free-block chain. Linking a block that is already on it would make the chain loop.
  if (zrLoad16(b + kFirstFree) == 0) {  // was full: back on the free-block chain
    zrStore32(b + kNextFree, zrLoad32(area + kFirstWithFree));
    zrStore32(area + kFirstWithFree, BlockOf(ref));
  }
  // The deleted record's bytes are cleared, not left for a later reader of
  // the file to find; the first four hold the free list.
  std::memset(Slot(b, slot), 0, m_recordLength);
  // The link must be written after the clearing, which would wipe it. It is the old list head, 0
  // if the block was full.
  zrStore32(Slot(b, slot), zrLoad16(b + kFirstFree));
  zrStore16(b + kFirstFree, uint16_t(slot));
  zrStore16(b + kInUse, uint16_t(zrLoad16(b + kInUse) - 1));
  SetBit(b, slot, false);
  zrStore32(area + kFreeSlots, zrLoad32(area + kFreeSlots) + 1);
  zrStore32(area + kCount, zrLoad32(area + kCount) - 1);
  return TzrStatus::Ok();
}

TzrStatus Tzr1xRecordEngine::ReadRecord(TzrBaseTransaction* tx, void* buffer, uint64_t ref) {
  ZR_RETURN_IF_ERROR(CheckRecordReference(ref));
  TzrBlockRef block;
  ZR_RETURN_IF_ERROR(ReadDataBlock(tx, false, BlockOf(ref), block));
  if (!BitSet(block.Data(), SlotOf(ref))) return Deleted(ref);
  // Without a buffer the call only checks that the record exists.
  if (buffer) std::memcpy(buffer, Slot(block.Data(), SlotOf(ref)), m_recordLength);
  return TzrStatus::Ok();
}

TzrStatus Tzr1xRecordEngine::ReadRecordKept(TzrKeptBlock& kept, void* buffer, uint64_t ref) {
  ZR_RETURN_IF_ERROR(CheckRecordReference(ref));
  const uint8_t* b = nullptr;
  ZR_RETURN_IF_ERROR(ReadKeptDataBlock(kept, BlockOf(ref), b));
  if (!BitSet(b, SlotOf(ref))) return Deleted(ref);
  if (buffer) std::memcpy(buffer, Slot(b, SlotOf(ref)), m_recordLength);
  return TzrStatus::Ok();
}

// The record keeps its slot and reference, so no count or chain changes and the file header is not
// needed. The old contents are copied out before they are overwritten.
TzrStatus Tzr1xRecordEngine::UpdateRecord(TzrBaseTransaction* tx, const void* record, uint64_t ref, void* oldBuffer) {
  ZR_RETURN_IF_ERROR(CheckRecordReference(ref));
  TzrBlockRef block;
  ZR_RETURN_IF_ERROR(ReadDataBlock(tx, true, BlockOf(ref), block));
  if (!BitSet(block.Data(), SlotOf(ref))) return Deleted(ref);
  uint8_t* slot = Slot(block.Data(), SlotOf(ref));
  if (oldBuffer) std::memcpy(oldBuffer, slot, m_recordLength);
  // memmove, because the caller's record may overlap the slot itself.
  std::memmove(slot, record, m_recordLength);
  return TzrStatus::Ok();
}

TzrStatus Tzr1xRecordEngine::GetRecordCount(TzrBaseTransaction* tx, uint32_t& count) {
  std::unique_ptr<TzrBaseFileHeaderAccess> access;
  Tzr1xFileHeaderAccess* h = nullptr;
  ZR_RETURN_IF_ERROR(zrHeaderAccess(m_file, tx, false, access, h));
  count = zrLoad32(Area3(h) + kCount);
  return TzrStatus::Ok();
}

TzrStatus Tzr1xRecordEngine::NextRecord(TzrBaseTransaction* tx, uint64_t& ref, uint64_t current, void* buffer,
                                        TzrKeptBlock* kept) {
  return StepRecord(tx, ref, current, buffer, true, kept);
}

TzrStatus Tzr1xRecordEngine::PriorRecord(TzrBaseTransaction* tx, uint64_t& ref, uint64_t current, void* buffer,
                                         TzrKeptBlock* kept) {
  return StepRecord(tx, ref, current, buffer, false, kept);
}

// Accepts a null block and any slot number, and answers nullptr for these as for a free slot. The
// block number in ref is not compared with b; the caller must pass the image of that very block.
const uint8_t* Tzr1xRecordEngine::UsedSlot(const uint8_t* b, uint64_t ref) const {
  const uint32_t slot = SlotOf(ref);
  if (!b || slot == 0 || slot > m_perBlock || !BitSet(b, slot)) return nullptr;
  return Slot(b, slot);
}

const uint8_t* Tzr1xRecordEngine::CurrentKeptRecord(const TzrKeptBlock& kept, uint64_t ref) const {
  return UsedSlot(kept.CurrentImage(m_file, BlockOf(ref)), ref);
}

// False means only that the kept block could not supply the record, either for lack of an image or
// because the slot is free; ReadRecord tells which. The buffer is required here.
bool Tzr1xRecordEngine::ReadInKeptBlock(const TzrKeptBlock& kept, uint64_t ref, void* buffer) const {
  const uint8_t* record = CurrentKeptRecord(kept, ref);
  if (!record) return false;
  std::memcpy(buffer, record, m_recordLength);
  return true;
}

const uint8_t* Tzr1xRecordEngine::KeptRecord(const TzrKeptBlock& kept, uint64_t ref) const {
  const uint8_t* b = kept.KeptImage(m_file, BlockOf(ref));
  const uint8_t* record = UsedSlot(b, ref);
  if (!record) return nullptr;
  // The reader reads this record and then the next slot's: their bytes are
  // fetched at once rather than line by line as they are first read.
  const uint32_t slot = SlotOf(ref);
  // The minimum keeps the last slot from reaching past the block's end. A record of 100 bytes
  // takes two steps of 64, at 0 and 64.
  for (uint32_t s = slot; s <= std::min<uint32_t>(slot + 1, m_perBlock); ++s)
    for (uint32_t at = 0; at < m_recordLength; at += 64) __builtin_prefetch(Slot(b, s) + at);
  return record;
}

bool Tzr1xRecordEngine::NextInKeptBlock(const TzrKeptBlock& kept, uint64_t& ref, void* buffer) const {
  const uint8_t* record = NextKeptRecord(kept, ref);
  if (!record) return false;
  if (buffer) std::memcpy(buffer, record, m_recordLength);
  return true;
}

// Looks no further than the block of ref. nullptr therefore does not mean the end of the file, and
// ref is then unchanged, so the caller can go on from it with NextRecord.
const uint8_t* Tzr1xRecordEngine::NextKeptRecord(const TzrKeptBlock& kept, uint64_t& ref) const {
  const uint32_t n = BlockOf(ref), slot = SlotOf(ref);
  if (slot == 0 || slot >= m_perBlock) return nullptr;
  const uint8_t* b = kept.CurrentImage(m_file, n);
  if (!b) return nullptr;
  const uint32_t s = FindUsed(b, slot + 1, m_perBlock, true);
  if (s == 0) return nullptr;
  ref = MakeRef(n, s);
  return Slot(b, s);
}

// Starts at either end of the file when current is 0, else beside current, whose record may
// meanwhile have been deleted. Success with ref 0 means there are no more records. As current is
// passed by value, the caller may use one variable for both references.
TzrStatus Tzr1xRecordEngine::StepRecord(TzrBaseTransaction* tx, uint64_t& ref, uint64_t current, void* buffer,
                                        bool forward, TzrKeptBlock* kept) {
  ref = 0;
  // Inside a transaction the blocks must be read through it, so the kept block is given up.
  if (kept && tx) {
    kept->Release();
    kept = nullptr;
  }
  uint32_t n, from = 1, to = m_perBlock;  // the slots still to look at in block n
  if (current != 0) {
    ZR_RETURN_IF_ERROR(CheckRecordReference(current));
    n = BlockOf(current);
    // At a block's edge the range becomes empty: forward from slot 40 of 40 gives from = 41,
    // backward from slot 1 gives to = 0. The walk then passes to the neighbouring block.
    if (forward)
      from = SlotOf(current) + 1;
    else
      to = SlotOf(current) - 1;
  } else {
    std::unique_ptr<TzrBaseFileHeaderAccess> access;
    Tzr1xFileHeaderAccess* h = nullptr;
    ZR_RETURN_IF_ERROR(zrHeaderAccess(m_file, tx, false, access, h));
    n = zrLoad32(Area3(h) + (forward ? kFirst : kLast));
  }
  // The chain is followed at most once around the file: a damaged chain that
  // loops is reported, not walked forever.
  for (uint32_t steps = 0; n != 0; ++steps) {
    if (steps > m_file->m_blockCount) return ChainLoops();
    TzrBlockRef block;
    const uint8_t* b = nullptr;
    if (kept) {
      ZR_RETURN_IF_ERROR(ReadKeptDataBlock(*kept, n, b));
    } else {
      ZR_RETURN_IF_ERROR(ReadDataBlock(tx, false, n, block));
      b = block.Data();
    }
    // Blocks emptied by deletes are still in the chain; the count lets them be passed over without
    // searching the bitmap.
    if (zrLoad16(b + kInUse) != 0 && to >= 1) {
      if (uint32_t s = FindUsed(b, from, to, forward)) {
        ref = MakeRef(n, s);
        if (buffer) std::memcpy(buffer, Slot(b, s), m_recordLength);
        return TzrStatus::Ok();
      }
    }
    n = zrLoad32(b + (forward ? kNext : kPrev));
    from = 1;
    to = m_perBlock;
  }
  return TzrStatus::Ok();
}

// ref is set before the filter and the callback run, so a callback that can see the caller's
// variable knows which record it has. If the callback stops the scan, ref stays at that record;
// after a full scan it is 0.
TzrStatus Tzr1xRecordEngine::ScanRecords(TzrBaseTransaction* tx, uint64_t& ref, void* buffer,
                                         const TzrRecordCallback& callback, TzrBaseFilterEngine* filter) {
  ref = 0;
  const bool filtering = filter && filter->IsActive();
  std::unique_ptr<TzrBaseFileHeaderAccess> access;
  Tzr1xFileHeaderAccess* h = nullptr;
  ZR_RETURN_IF_ERROR(zrHeaderAccess(m_file, tx, false, access, h));
  uint32_t n = zrLoad32(Area3(h) + kFirst);
  // The header access is given up before the walk, so it is not held while callbacks run; h must
  // not be used after this.
  access.reset();
  for (uint32_t steps = 0; n != 0; ++steps) {
    if (steps > m_file->m_blockCount) return ChainLoops();
    TzrBlockRef block;
    ZR_RETURN_IF_ERROR(ReadDataBlock(tx, false, n, block));
    const uint8_t* b = block.Data();
    const uint32_t inUse = zrLoad16(b + kInUse);
    uint32_t seen = 0;
    // The count ends the search early: with two records in slots 1 and 3, slots 4 and up are not
    // examined.
    for (uint32_t s = 1; s <= m_perBlock && seen < inUse; ++s) {
      ZR_RETURN_IF_ERROR(TimeoutStep(s));
      if (!BitSet(b, s)) continue;
      ++seen;
      const uint8_t* record = Slot(block.Data(), s);
      ref = MakeRef(n, s);
      if (filtering && !filter->MatchRecord(record)) continue;
      // With a buffer the callback gets the copy and can change it without touching the block.
      if (buffer) {
        std::memcpy(buffer, record, m_recordLength);
        record = static_cast<const uint8_t*>(buffer);
      }
      if (!callback(record)) return TzrStatus::Ok();
    }
    n = zrLoad32(b + kNext);
  }
  ref = 0;
  return TzrStatus::Ok();
}

// Goes by block number through the whole file instead of along the chain, so it also reaches
// records in blocks that a damaged chain no longer leads to. Header counts are not used, and a
// partial block at the end is left out by the division.
TzrStatus Tzr1xRecordEngine::ScanAllBlocks(void* buffer,
                                           const std::function<bool(uint64_t ref, const void* record)>& callback) {
  uint64_t size = 0;
  ZR_RETURN_IF_ERROR(m_file->GetSize(size));
  const uint64_t blocks = size / m_file->BlockSize();
  for (uint64_t n = 0; n < blocks && n < 0xFFFFFFFFull; ++n) {
    TzrBlockRef block;
    // A block that cannot be read is skipped rather than ending the scan, so the records in the
    // others are still delivered.
    if (!m_file->m_bufferManager->GetBlock(m_file, nullptr, block, false, uint32_t(n)).ok()) continue;
    const uint8_t* b = block.Data();
    // Blocks of other kinds are passed over, as are those whose stored number does not match their
    // place in the file.
    if (std::memcmp(b, "ZRDH", 4) != 0 || zrLoad32(b + 4) != n) continue;
    const uint32_t inUse = zrLoad16(b + kInUse);
    uint32_t seen = 0;
    for (uint32_t s = 1; s <= m_perBlock && seen < inUse; ++s) {
      ZR_RETURN_IF_ERROR(TimeoutStep(s));
      if (!BitSet(b, s)) continue;
      ++seen;
      const void* record = Slot(block.Data(), s);
      if (buffer) {
        std::memcpy(buffer, record, m_recordLength);
        record = buffer;
      }
      if (!callback(MakeRef(uint32_t(n), s), record)) return TzrStatus::Ok();
    }
  }
  return TzrStatus::Ok();
}

// proceed turns false only when the callback says so. A record the filter rejects leaves it true
// with success, telling the caller to carry on; it is also true after an error, so the status must
// be looked at first.
TzrStatus Tzr1xRecordEngine::ReadRecordFiltered(TzrBaseTransaction* tx, void* buffer, uint64_t ref,
                                                const TzrRecordCallback& callback, TzrBaseFilterEngine* filter,
                                                bool& proceed) {
  proceed = true;
  ZR_RETURN_IF_ERROR(CheckRecordReference(ref));
  TzrBlockRef block;
  ZR_RETURN_IF_ERROR(ReadDataBlock(tx, false, BlockOf(ref), block));
  if (!BitSet(block.Data(), SlotOf(ref))) return Deleted(ref);
  const uint8_t* record = Slot(block.Data(), SlotOf(ref));
  if (filter && filter->IsActive() && !filter->MatchRecord(record)) return TzrStatus::Ok();
  if (buffer) {
    std::memcpy(buffer, record, m_recordLength);
    record = static_cast<const uint8_t*>(buffer);
  }
  proceed = callback(record);
  return TzrStatus::Ok();
}

// The callback works directly on the record in the block and must stay within the record length. A
// nonzero answer stops the walk and comes back as the error code; records changed before it are
// not restored here. Unlike ScanRecords, this keeps the header access until the end.
TzrStatus Tzr1xRecordEngine::ForEachRecordForUpdate(TzrBaseTransaction* tx, const TzrRecordUpdateCallback& callback) {
  std::unique_ptr<TzrBaseFileHeaderAccess> access;
  Tzr1xFileHeaderAccess* h = nullptr;
  ZR_RETURN_IF_ERROR(zrHeaderAccess(m_file, tx, true, access, h));
  uint32_t n = zrLoad32(Area3(h) + kFirst);
  for (uint32_t steps = 0; n != 0; ++steps) {
    if (steps > m_file->m_blockCount) return ChainLoops();
    TzrBlockRef block;
    // Each block in the chain is fetched for modification before its records are looked at, even
    // if the callback then changes none of them.
    ZR_RETURN_IF_ERROR(ReadDataBlock(tx, true, n, block));
    uint8_t* b = block.Data();
    const uint32_t inUse = zrLoad16(b + kInUse);
    uint32_t seen = 0;
    for (uint32_t s = 1; s <= m_perBlock && seen < inUse; ++s) {
      ZR_RETURN_IF_ERROR(TimeoutStep(s));
      if (!BitSet(b, s)) continue;
      ++seen;
      if (int32_t code = callback(Slot(b, s))) return TzrStatus::Error(code);
    }
    n = zrLoad32(b + kNext);
  }
  return TzrStatus::Ok();
}
