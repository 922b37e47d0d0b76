// zr1xFileHeader: see the header for the block layouts.
#include "zr1xFileHeader.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "zr1xJournal.h"
#include "zrllByteOrder.h"

namespace {

// kOffNextFree shares offset 16 with kOffSizeIndex because it applies to free blocks, not to the
// header block. Each name slot is 32 bytes, a length byte and up to 31 characters, so the
// encryption name at 40 ends where the stream name at 72 begins.
enum : size_t {
  kOffSizeIndex = 16, kOffUsable = 20, kOffFirstFree = 24, kOffFreeCount = 28, kOffBlockCount = 32,
  kOffVersion = 36, kOffEncryption = 40, kOffStream = 72, kHeaderEnd = 1792, kOffNextFree = 16,
};

// Writes a length byte and then the characters, without a terminator. A 40-character name is cut
// to 31, so the slot is never overrun. Bytes behind a shorter name are left as they were, so
// Format clears the header first.
void StoreName(uint8_t* p, const std::string& name) {
  const size_t n = std::min<size_t>(name.size(), 31);
  p[0] = uint8_t(n);
  std::memcpy(p + 1, name.data(), n);
}

std::mutex g_lock;
// Null means that no signature is registered at all, which callers report differently from a
// signature that is merely unknown.
std::map<std::string, const TzrFileHeaderFactoryClass*>* g_headerRegistry = nullptr;  // GUARDED_BY(g_lock)

// Takes exactly four bytes from the signature, so it may point straight into a block image and
// needs no terminator. The class pointer is used after the lock is released, so a registered class
// record must outlive its users.
const TzrFileHeaderFactoryClass* Lookup(const char* signature, bool& anyRegistered) {
  std::lock_guard<std::mutex> lock(g_lock);
  anyRegistered = g_headerRegistry != nullptr;
  if (!g_headerRegistry) return nullptr;
  auto it = g_headerRegistry->find(std::string(signature, 4));
  return it == g_headerRegistry->end() ? nullptr : it->second;
}

TzrStatus NotFormatted(const TzrBaseFile* file) {
  return TzrStatus::Error(zrecCannotOpenFile, zrFormat("\"%s\" is not a Zandrel formatted file, or its file header is corrupt",
                                                       file->m_name.c_str()));
}

// The last four decimal digits are the minor part, padded with zeros: 10203 gives "1.0203" and
// 20015 gives "2.0015".
std::string VersionText(uint32_t v) { return zrFormat("%u.%04u", v / 10000, v % 10000); }

// A table file shorter than the blocks its header counts: a copy that ran
// out of room, or a file cut by hand. Every commit writes (and takes room
// for) the blocks it counts before the header that counts them, so no stop
// leaves a file so: a file may be longer than its header says, never
// shorter. Blocks past the end cannot be read, so the file is refused as a
// whole rather than ending a read of its records part-way.
TzrStatus CutShort(const TzrBaseFile* file, uint64_t size, uint32_t blocks, uint8_t sizeIndex) {
  // Widened before the shift, since a byte size can pass 32 bits: 2,000,000 blocks of 4096 bytes
  // are 8,192,000,000 bytes.
  const uint64_t expected = uint64_t(blocks) << zrBlockShift(sizeIndex);
  return TzrStatus::Error(
      zrecCorruptFile,
      zrFormat("Corrupt file - other than header. [%s: the file holds %llu bytes, but its header counts %u "
               "blocks of %u bytes (%llu bytes): the file was cut short and part of the table is missing; "
               "restore it from a backup]",
               file->m_name.c_str(), static_cast<unsigned long long>(size), blocks, zrBlockSize(sizeIndex),
               static_cast<unsigned long long>(expected)));
}

// The same for a file too short to hold its header block whole, when what
// is left of it still names the block size and count.
TzrStatus CheckHeaderPart(TzrBaseFile* file, uint64_t size) {
  // The first 36 bytes reach just past the block count at offset 32. A file shorter than that says
  // nothing usable about its size, so Ok is returned and the caller's full read decides the
  // outcome.
  uint8_t head[kOffVersion] = {};
  if (size < sizeof head) return TzrStatus::Ok();
  ZR_RETURN_IF_ERROR(file->ReadAtExact(sizeof head, head, 0));
  const uint32_t blocks = zrHeaderBlockCount(head, sizeof head);
  // The index must be in range before CutShort uses it to work out block sizes. Ok here does not
  // mean a good header, only that this check has nothing to report.
  if (blocks == 0 || head[kOffSizeIndex] > 4) return TzrStatus::Ok();
  return CutShort(file, size, blocks, head[kOffSizeIndex]);
}

std::unique_ptr<TzrBaseFileHeaderAccessFactory> Make1x(TzrBaseFile* file) {
  return std::make_unique<Tzr1xFileHeaderAccessFactory>(file);
}
// A signature means a new header is to be written into the image; null means an existing one is to
// be read from it. The cast holds because Make1x, paired with this function in the same class
// record, made the object.
TzrStatus SetUp1x(TzrBaseFileHeaderAccessFactory* f, uint8_t* image, const char* signature) {
  auto* factory = static_cast<Tzr1xFileHeaderAccessFactory*>(f);
  return signature ? factory->Format(image, signature) : factory->Read(image);
}

}  // namespace

const TzrFileHeaderFactoryClass zr1xFileHeaderFactoryClass = {"Tzr1xFileHeaderAccessFactory", Make1x, SetUp1x};

// --- Registry ----------------------------------------------------------------------

TzrStatus RegisterFileHeaderAccessFactory(const TzrFileHeaderFactoryClass* cls, const char signature[4]) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (!g_headerRegistry) g_headerRegistry = new std::map<std::string, const TzrFileHeaderFactoryClass*>();
  // emplace leaves an existing entry alone, so the first class registered for a signature stays in
  // force when a second one is refused.
  if (!g_headerRegistry->emplace(std::string(signature, 4), cls).second)
    return TzrStatus::Error(zrecNameNotUnique, "Duplicate file header signature");
  return TzrStatus::Ok();
}

// Removes every signature that the class was registered under; a class that is not listed changes
// nothing.
void UnregisterFileHeaderAccessFactory(const TzrFileHeaderFactoryClass* cls) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (!g_headerRegistry) return;
  std::erase_if(*g_headerRegistry, [cls](const auto& e) { return e.second == cls; });
  // Dropping the empty map brings back the null state, so later lookups again report that no
  // factories exist.
  if (g_headerRegistry->empty()) {
    delete g_headerRegistry;
    g_headerRegistry = nullptr;
  }
}

// With a null signature the first four bytes of the image choose the class. The caller's factory
// pointer is set only after setUp succeeds, but setUp may already have changed fields of the file
// when it fails.
TzrStatus CreateFileHeaderAccess(const char* signature, uint8_t* image, TzrBaseFile* file,
                                 std::unique_ptr<TzrBaseFileHeaderAccessFactory>& factory) {
  bool any = false;
  const TzrFileHeaderFactoryClass* cls = Lookup(signature ? signature : reinterpret_cast<const char*>(image), any);
  if (!any) return TzrStatus::Error(zrecNoHeaderFactories);
  if (!cls) return NotFormatted(file);
  auto made = cls->create(file);
  ZR_RETURN_IF_ERROR(cls->setUp(made.get(), image, signature));
  factory = std::move(made);
  return TzrStatus::Ok();
}

// Makes the same lookup as CreateFileHeaderAccess but needs neither a file nor an image, so a
// signature can be checked beforehand.
TzrStatus CheckFileHeaderAccess(const char signature[4]) {
  bool any = false;
  const TzrFileHeaderFactoryClass* cls = Lookup(signature, any);
  if (!any) return TzrStatus::Error(zrecNoHeaderFactories);
  if (!cls) return TzrStatus::Error(zrecHeaderAccessNotSupported);
  return TzrStatus::Ok();  // the version-1 format needs no preparation of the definition
}

// --- Version-1 factory ------------------------------------------------------------------

TzrStatus Tzr1xFileHeaderAccessFactory::Format(uint8_t* image, const char signature[4]) {
  TzrBaseFile* file = m_file;
  if (file->m_blockSizeIndex > 4) return TzrStatus::Error(zrecInvalidParameter, "block size index above 4");
  uint32_t overhead = 0;
  // The engine's own bytes come off the end of the block: with an overhead of 16, a 4096-byte
  // block leaves 4080 usable. An unknown engine name fails here, before the image is touched.
  if (!file->m_encryptionName.empty())
    ZR_RETURN_IF_ERROR(GetEncryptionBlockOverhead(file->m_encryptionName, zrEncryptionUserList,
                                                  file->m_blockSizeIndex, overhead));
  // Bytes 4 to 7 are not written again below and so stay zero, which Read demands.
  std::memset(image, 0, kHeaderEnd);
  std::memcpy(image, signature, 4);
  image[kOffSizeIndex] = file->m_blockSizeIndex;
  const uint32_t usable = file->BlockSize() - overhead;
  zrStore32(image + kOffUsable, usable);
  StoreName(image + kOffEncryption, file->m_encryptionName);
  StoreName(image + kOffStream, file->m_streamEngineName);
  // An empty free chain is the pair zrNoBlock and count 0; Read refuses a header where the two
  // disagree.
  zrStore32(image + kOffFirstFree, zrNoBlock);
  zrStore32(image + kOffFreeCount, 0);
  // The header block counts itself, so a new table starts with one block and the first block
  // allocated gets number 1.
  zrStore32(image + kOffBlockCount, 1);
  zrStore32(image + kOffVersion, uint32_t(file->m_engineVersion));
  file->m_usableBlockSize = usable;
  file->m_blockCount = 1;
  // Cut to the 31 characters that were stored, so the open file object holds the same names that
  // Read would load later.
  file->m_encryptionName.resize(std::min<size_t>(file->m_encryptionName.size(), 31));
  file->m_streamEngineName.resize(std::min<size_t>(file->m_streamEngineName.size(), 31));
  return TzrStatus::Ok();
}

TzrStatus Tzr1xFileHeaderAccessFactory::Read(const uint8_t* image) {
  TzrBaseFile* file = m_file;
  const uint8_t sizeIndex = image[kOffSizeIndex];
  const uint32_t usable = zrLoad32(image + kOffUsable);
  const uint32_t firstFree = zrLoad32(image + kOffFirstFree);
  const uint32_t freeCount = zrLoad32(image + kOffFreeCount);
  const uint32_t blockCount = zrLoad32(image + kOffBlockCount);
  const uint8_t encLen = image[kOffEncryption], streamLen = image[kOffStream];
  // Tested before the other fields are judged, so a file with this mark gets its own status
  // instead of being called not formatted.
  if (image[zrInterruptedCommitOffset] != 0) return zrInterruptedCommitStatus(file->m_name);
  // The disk is not trusted: every field must make sense before it is used.
  const bool sound = sizeIndex <= 4 && usable > kHeaderEnd && usable <= zrBlockSize(sizeIndex) &&
                     blockCount >= 1 && freeCount < blockCount && encLen <= 31 && streamLen <= 31 &&
                     zrLoad32(image + 4) == 0 &&
                     (freeCount == 0 ? firstFree == zrNoBlock : firstFree >= 1 && firstFree < blockCount);
  // Block 0 is the header and can never be free, so a file of 5 blocks has at most 4 free ones,
  // and the chain must start in 1 to 4. No field of the file object has been changed when this
  // refuses.
  if (!sound) return NotFormatted(file);
  file->m_blockSizeIndex = sizeIndex;
  file->m_usableBlockSize = usable;
  file->m_blockCount = blockCount;
  file->m_encryptionName.assign(reinterpret_cast<const char*>(image + kOffEncryption + 1), encLen);
  file->m_streamEngineName.assign(reinterpret_cast<const char*>(image + kOffStream + 1), streamLen);
  file->m_engineVersion = int32_t(zrLoad32(image + kOffVersion));
  return TzrStatus::Ok();
}

// The access object is handed over only once its header block is held, so its methods can rely on
// a loaded image.
TzrStatus Tzr1xFileHeaderAccessFactory::CreateHeaderAccess(TzrBaseTransaction* tx, bool forModify,
                                                           std::unique_ptr<TzrBaseFileHeaderAccess>& access) {
  auto made = std::make_unique<Tzr1xFileHeaderAccess>(m_file, forModify);
  ZR_RETURN_IF_ERROR(made->ReadHeader(tx));
  access = std::move(made);
  return TzrStatus::Ok();
}

// --- Header access ---------------------------------------------------------------------

TzrStatus TzrBaseFileHeaderAccess::ReadHeader(TzrBaseTransaction* tx) {
  return m_file->m_bufferManager->GetHeaderBlock(m_file, tx, m_header, m_forModify);
}

// These getters read the held image directly, so they also see changes made earlier through
// AllocateBlock or FreeBlock. ReadHeader must have succeeded first.
uint32_t Tzr1xFileHeaderAccess::FirstFreeBlock() const { return zrLoad32(m_header.Data() + kOffFirstFree); }
uint32_t Tzr1xFileHeaderAccess::FreeBlockCount() const { return zrLoad32(m_header.Data() + kOffFreeCount); }
uint32_t Tzr1xFileHeaderAccess::BlockCount() const { return zrLoad32(m_header.Data() + kOffBlockCount); }

// Reuses the head of the free chain if there is one and otherwise extends the file by one block. A
// reused block still carries "DEAD" and its old link, with zeroed false, so the caller must set up
// its contents.
TzrStatus Tzr1xFileHeaderAccess::AllocateBlock(TzrBaseTransaction* tx, TzrBlockRef& block, bool* zeroed) {
  if (zeroed) *zeroed = false;
  if (!m_forModify) return TzrStatus::Error(zrecInvalidParameter, "header access not made for modify");
  uint8_t* h = m_header.Data();
  TzrBufferManager* bm = m_file->m_bufferManager;
  const uint32_t count = zrLoad32(h + kOffBlockCount);
  uint32_t n;
  if (zrLoad32(h + kOffFreeCount) != 0) {
    n = zrLoad32(h + kOffFirstFree);
    // Number 0 would hand out the header block itself, and a number at or above the count lies
    // outside the table.
    if (n == 0 || n >= count)
      return TzrStatus::Error(zrecCorruptFile, zrFormat("Corrupt file - other than header. [%s, free chain names block %u of %u]",
                                                        m_file->m_name.c_str(), n, count));
    ZR_RETURN_IF_ERROR(bm->GetBlock(m_file, tx, block, true, n));
    const uint8_t* b = block.Data();
    const uint32_t next = zrLoad32(b + kOffNextFree);
    // A free block must carry the "DEAD" mark, its own number and a plausible link. The header is
    // changed only after these tests, so a damaged chain is reported without being altered
    // further.
    if (std::memcmp(b, "DEAD", 4) != 0 || zrLoad32(b + 4) != n || (next != zrNoBlock && (next == 0 || next >= count))) {
      block.Release();
      return TzrStatus::Error(zrecCorruptFile, zrFormat("Corrupt file - other than header. [%s, block %u on the free chain is not a free block]",
                                                        m_file->m_name.c_str(), n));
    }
    // The chain loses its head: with 7 linked to 3 and a count of 2, block 7 is handed out, the
    // head becomes 3 and the count 1.
    zrStore32(h + kOffFirstFree, next);
    zrStore32(h + kOffFreeCount, zrLoad32(h + kOffFreeCount) - 1);
  } else {
    // Blocks are numbered from 0, so the count is also the next number: with 10 blocks, the new
    // one is block 10 and the count becomes 11.
    n = count;
    // zrNoBlock marks the end of the free chain, so it can never serve as a real block number.
    if (n == m_file->m_blockLimit || n == zrNoBlock) return TzrStatus::Error(zrecTableFull, "Table is full.");
    // The block is obtained before the count is raised, so a failure here leaves the header
    // without a block that does not exist.
    ZR_RETURN_IF_ERROR(bm->GetNewBlock(m_file, tx, block, n, zeroed));
    zrStore32(h + kOffBlockCount, count + 1);
    m_file->m_blockCount = count + 1;
  }
  // Every allocated block carries its own number at offset 4. FreeBlock takes the number from
  // there, and the chain check above compares against it.
  zrStore32(block.Data() + 4, n);
  return TzrStatus::Ok();
}

// Puts the block at the front of the chain, so the block freed last is reused first. The block
// count stays the same: freeing does not shrink the file.
TzrStatus Tzr1xFileHeaderAccess::FreeBlock(uint8_t* image) {
  if (!m_forModify) return TzrStatus::Error(zrecInvalidParameter, "header access not made for modify");
  uint8_t* h = m_header.Data();
  const uint32_t n = zrLoad32(image + 4);
  if (n == 0 || n >= zrLoad32(h + kOffBlockCount))
    return TzrStatus::Error(zrecInvalidParameter, zrFormat("block %u cannot be freed", n));
  std::memcpy(image, "DEAD", 4);
  // The old head must be saved in the block before the header is overwritten, or the rest of the
  // chain is lost. Freeing 7 while the head is 3 links 7 to 3 and makes 7 the head.
  zrStore32(image + kOffNextFree, zrLoad32(h + kOffFirstFree));
  zrStore32(h + kOffFirstFree, n);
  zrStore32(h + kOffFreeCount, zrLoad32(h + kOffFreeCount) + 1);
  return TzrStatus::Ok();
}

// --- The file's header (declared in zrllBlockFile.h) -----------------------------------

TzrStatus TzrBaseFile::CreateHeader(TzrBaseTransaction* tx, const char signature[4]) {
  TzrBlockRef block;
  ZR_RETURN_IF_ERROR(m_bufferManager->GetNewBlock(this, tx, block, 0));
  std::unique_ptr<TzrBaseFileHeaderAccessFactory> factory;
  // The signature is passed on, so the factory formats the image and sets the usable size and
  // block count of this object.
  ZR_RETURN_IF_ERROR(CreateFileHeaderAccess(signature, block.Data(), this, factory));
  m_headerFactory = std::move(factory);
  std::memcpy(m_signature, signature, 4);
  m_diskBlockCount = 0;  // the file holds no header until its first commit
  block.Release();
  // Turns the size limit in bytes into a number of blocks, capped to 32 bits. With 4096-byte
  // blocks, 1 GiB allows 262144 blocks, numbered 0 to 262143.
  m_blockLimit = uint32_t(std::min<uint64_t>(GetMaxFileSize() >> Shift(), 0xFFFFFFFFull));
  m_encryption.reset();
  if (!m_encryptionName.empty()) ZR_RETURN_IF_ERROR(CreateEncryptionEngine(m_encryptionName, m_encryptionList, m_encryption));
  return TzrStatus::Ok();
}

TzrStatus TzrBaseFile::ReadHeader() {
  {
    std::lock_guard<std::mutex> lock(m_padlock);
    if (!m_headerError.ok()) return m_headerError;  // refused before: refused until reopened
  }
  // The factory copies the header fields into this object as it reads them;
  // a refused header must leave none of them behind.
  struct Saved {
    char signature[4];
    uint8_t sizeIndex;
    uint32_t usable, count, limit;
    int32_t version;
    std::string encryption, stream;
  } saved{{m_signature[0], m_signature[1], m_signature[2], m_signature[3]},
          m_blockSizeIndex, m_usableBlockSize, m_blockCount, m_blockLimit, m_engineVersion,
          m_encryptionName, m_streamEngineName};
  // Held in locals until every check has passed, so a refused header leaves the factory and engine
  // members untouched.
  std::unique_ptr<TzrBaseFileHeaderAccessFactory> factory;
  std::unique_ptr<TzrBaseEncryptionEngine> encryption;
  uint64_t size = 0;
  // From here each step runs only while s is ok, so a failure falls through to the one place that
  // gives the buffer back and the one that restores the fields.
  TzrStatus s = GetSize(size);
  if (s.ok() && size < 4096) s = CheckHeaderPart(this, size);
  uint8_t* buffer = zrTakeBlockBuffer(0);
  // The real block size is still unknown at this point, but the header fields end at 1792, so the
  // first 4096 bytes are enough.
  if (s.ok()) s = ReadAtExact(4096, buffer, 0);
  if (s.ok()) {
    std::memcpy(m_signature, buffer, 4);
    s = CreateFileHeaderAccess(nullptr, buffer, this, factory);
  }
  zrGiveBlockBuffer(buffer, 0);
  // Compared unsigned, so a stored version with the top bit set counts as newer than this one
  // instead of passing as a negative number.
  if (s.ok() && uint32_t(m_engineVersion) > uint32_t(zrCurrentEngineVersion))  // stored unsigned
    s = TzrStatus::Error(zrecNewerTableVersion,
                         zrFormat("Table \"%s\" was created with version %s of Zandrel, which is newer than this server's version (%s).",
                                  m_name.c_str(), VersionText(uint32_t(m_engineVersion)).c_str(),
                                  VersionText(zrCurrentEngineVersion).c_str()));
  if (s.ok() && !m_encryptionName.empty()) s = CreateEncryptionEngine(m_encryptionName, m_encryptionList, encryption);
  // The engine's bytes at the end of each block are not the sub-engines': a
  // header claiming them would have their data overwritten on every write.
  if (s.ok() && encryption && m_usableBlockSize > BlockSize() - encryption->BlockOverhead(m_blockSizeIndex))
    s = NotFormatted(this);
  // Recovery from a journal has run before any table of its folder opens
  // (and a kept commit is put back when its file opens for writing), so
  // what is checked here is the file as recovery left it.
  if (s.ok() && size < uint64_t(m_blockCount) << Shift()) s = CutShort(this, size, m_blockCount, m_blockSizeIndex);
  // The failure is also remembered in m_headerError, so later calls return it at once without
  // reading the file again.
  if (!s.ok()) {
    std::memcpy(m_signature, saved.signature, 4);
    m_blockSizeIndex = saved.sizeIndex;
    m_usableBlockSize = saved.usable;
    m_blockCount = saved.count;
    m_blockLimit = saved.limit;
    m_engineVersion = saved.version;
    m_encryptionName = std::move(saved.encryption);
    m_streamEngineName = std::move(saved.stream);
    std::lock_guard<std::mutex> lock(m_padlock);
    m_headerError = s;
    return s;
  }
  m_headerFactory = std::move(factory);
  m_encryption = std::move(encryption);
  // The header just read describes the file as it stands on disk, so both counts start out equal.
  m_diskBlockCount = m_blockCount;
  // Worked out only now because Shift() depends on the block size index that the header supplied.
  m_blockLimit = uint32_t(std::min<uint64_t>(GetMaxFileSize() >> Shift(), 0xFFFFFFFFull));
  return TzrStatus::Ok();
}

// --- Start-up and shutdown -----------------------------------------------------------------

void InitBlockLayer() {
  InitFileClasses();
  InitTempStorageClass();
  // Engines must be registered before a table with an encryption name is created or opened, since
  // both paths look the engine up by that name.
  InitEncryptionEngines();
  (void)RegisterFileHeaderAccessFactory(&zr1xFileHeaderFactoryClass, zr1xSignature);
  InitJournalClasses();
}

// Takes the layer down in the reverse order of InitBlockLayer, after the kept commits are
// forgotten.
void DoneBlockLayer() {
  zrForgetKeptCommits();
  DoneJournalClasses();
  UnregisterFileHeaderAccessFactory(&zr1xFileHeaderFactoryClass);
  DoneEncryptionEngines();
  DoneTempStorageClass();
  DoneFileClasses();
}
