// zr1xJournal: see the header for the file layout and the invariants
// (J1)..(J5).
#include "zr1xJournal.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>

#include <sodium.h>

#include "zr1xCipher.h"
#include "zrllBufferManager.h"
#include "zrllByteOrder.h"

namespace {

constexpr uint32_t kHeaderSize = 40;
constexpr uint32_t kOldHeaderSize = 20;  // journals without count and checksums
constexpr uint32_t kRecordHeaderSize = 524;
constexpr uint32_t kDigestSize = 16;
constexpr uint8_t kFormat = 1;
constexpr uint32_t kComplete = 0xFFFFFFFFu;
constexpr uint8_t kBeforeImage = 255, kAfterImage = 0;
enum : size_t {
  kOffFlag = 4,
  kOffKind = 8,
  kOffFormat = 9,
  kOffTransaction = 12,
  kOffCount = 20,
  kOffHeaderDigest = 24,  // journal header
  kOffBlock = 4,
  kOffSizeIndex = 8,
  kOffImageKind = 9,
  kOffName = 12,
  kOffEngine = 268,  // record
};

std::atomic<const TzrJournalClass*> g_journalClass{nullptr};
std::mutex g_extensionLock;
std::string g_extension = "z$1";  // GUARDED_BY(g_extensionLock)

TzrStatus NotAJournal(const std::string& path) {
  return TzrStatus::Error(
      zrecCannotOpenFile,
      zrFormat("\"%s\" is not a Zandrel formatted file, or its file header is corrupt",
               path.c_str()));
}

TzrStatus ShortJournal(const std::string& path) {
  return TzrStatus::Error(
      zrecReadFailure,
      zrFormat("INTERNAL: Could not read exact number of bytes from file [%s, %u bytes]",
               path.c_str(), kRecordHeaderSize));
}

TzrStatus DamagedJournal(const std::string& path, const char* what) {
  return TzrStatus::Error(
      zrecCorruptFile,
      zrFormat("The journal \"%s\" is damaged (%s); it is kept and its folder is not recovered",
               path.c_str(), what));
}

// The checksum of a journal header (its first 24 bytes) or of a record
// (record header and image): BLAKE2b, 16 bytes.
void Digest(const uint8_t* data, size_t size, uint8_t* out) {
  static const bool ready = sodium_init() >= 0;
  (void)ready;
  crypto_generichash(out, kDigestSize, data, size, nullptr, 0);
}

bool DigestMatches(const uint8_t* data, size_t size, const uint8_t* stored) {
  uint8_t digest[kDigestSize];
  Digest(data, size, digest);
  return std::memcmp(digest, stored, kDigestSize) == 0;
}

// A journal header: complete flag, kind, format, transaction (0 unless
// complete), record count, checksum.
void SealHeader(uint8_t* header, bool complete, uint32_t kind, uint64_t transaction, uint32_t count) {
  std::memset(header, 0, kHeaderSize);
  std::memcpy(header, "ZRJH", 4);
  zrStore32(header + kOffFlag, complete ? kComplete : 0);
  header[kOffKind] = uint8_t(kind);
  header[kOffFormat] = kFormat;
  zrStore64(header + kOffTransaction, complete ? transaction : 0);
  zrStore32(header + kOffCount, complete ? count : 0);
  Digest(header, kOffHeaderDigest, header + kOffHeaderDigest);
}

void StoreText(uint8_t* p, const std::string& text) {
  p[0] = uint8_t(text.size());
  std::memcpy(p + 1, text.data(), text.size());
}

// Removes a journal file and syncs its folder: upholds (J5).
TzrStatus RemoveJournalFile(const std::string& path) {
  if (zrFileIO().Unlink(path.c_str()) != 0 && errno != ENOENT)
    return TzrStatus::Error(zrecFileDeleteFailed,
                            zrFormat("Error when deleting a file (\"%s\")", path.c_str()));
  return SyncFolderOf(path);
}

}  // namespace

const TzrJournalClass zr1xJournalEngineClass = {"Tzr1xJournalEngine", zrJournalBoth};
const TzrJournalClass zr1xCommitJournalEngineClass = {"Tzr1xCommitJournalEngine", zrJournalCommit};
const TzrJournalClass zr1xRollbackJournalEngineClass = {"Tzr1xRollbackJournalEngine",
                                                        zrJournalRollback};

const TzrJournalClass* GetJournalClass() { return g_journalClass.load(); }
void SetJournalClass(const TzrJournalClass* cls) { g_journalClass.store(cls); }

const TzrJournalClass* FindJournalClass(std::string_view className) {
  for (const TzrJournalClass* cls :
       {&zr1xJournalEngineClass, &zr1xCommitJournalEngineClass, &zr1xRollbackJournalEngineClass})
    if (className.size() == std::strlen(cls->className) &&
        strncasecmp(className.data(), cls->className, className.size()) == 0)
      return cls;
  return nullptr;
}

std::string GetJournalExtension() {
  std::lock_guard<std::mutex> lock(g_extensionLock);
  return g_extension;
}

void SetJournalExtension(const std::string& extension) {
  std::lock_guard<std::mutex> lock(g_extensionLock);
  g_extension = extension;
}

void InitJournalClasses() {
  const TzrJournalClass* none = nullptr;
  g_journalClass.compare_exchange_strong(none, &zr1xRollbackJournalEngineClass);
}

void DoneJournalClasses() {
  const TzrJournalClass* cls = g_journalClass.load();
  if (cls == &zr1xJournalEngineClass || cls == &zr1xCommitJournalEngineClass ||
      cls == &zr1xRollbackJournalEngineClass)
    g_journalClass.store(nullptr);
}

std::unique_ptr<TzrJournal> CreateJournalEngine(const std::string& fileName) {
  const TzrJournalClass* cls = GetJournalClass();
  if (!cls) return nullptr;
  return std::make_unique<Tzr1xJournalEngine>(fileName, cls->kind);
}

// --- Writing ------------------------------------------------------------------------

Tzr1xJournalEngine::Tzr1xJournalEngine(std::string fileName, uint32_t kind)
    : m_fileName(std::move(fileName)), m_kind(kind), m_folder(FolderOf(m_fileName)) {}

Tzr1xJournalEngine::~Tzr1xJournalEngine() {
  if (!m_file) return;  // never started: there is no file
  if (m_keep) {
    (void)m_file->Close();
    return;
  }
  if (m_file->IsOpen()) {
    (void)WriteHeader(false);
    (void)m_file->Close();
  }
  (void)RemoveJournalFile(m_fileName);
}

TzrStatus Tzr1xJournalEngine::Start() {
  if (m_file) return TzrStatus::Error(zrecInvalidParameter, "the journal has been started already");
  m_file = std::make_unique<TzrBaseWin32File>(m_fileName, nullptr);
  // Creating the file syncs the folder: upholds (J5).
  TzrStatus s = m_file->Open(zrAccessReadWrite, zrShareExclusive, true, true);
  if (!s.ok()) {
    m_file.reset();  // the file is not ours: nothing to delete
    return s;
  }
  m_end = kHeaderSize;
  m_count = 0;
  uint8_t header[kHeaderSize];
  SealHeader(header, false, m_kind, 0, 0);
  return m_file->WriteAtExact(kHeaderSize, header, 0);
}

TzrStatus Tzr1xJournalEngine::WriteHeader(bool complete) {
  // Upholds (J1): the records are on the medium before the flag, and the
  // flag before Complete answers.
  ZR_RETURN_IF_ERROR(m_file->SyncHandle());
  uint8_t header[kHeaderSize];
  SealHeader(header, complete, m_kind, m_transaction, m_count);
  ZR_RETURN_IF_ERROR(m_file->WriteAtExact(kHeaderSize, header, 0));
  return m_file->SyncHandle();
}

TzrStatus Tzr1xJournalEngine::Complete() {
  if (!m_file) return TzrStatus::Error(zrecInvalidParameter, "the journal has not been started");
  return WriteHeader(true);
}

void Tzr1xJournalEngine::KeepFile() {
  if (!m_file) return;
  m_keep = true;
  SetFolderAwaitsRecovery(m_folder, true);
}

TzrStatus Tzr1xJournalEngine::Discard() {
  if (!m_file || m_keep) return TzrStatus::Ok();
  if (RemoveJournalFile(m_fileName).ok()) {
    (void)m_file->Close();
    m_file.reset();
    return TzrStatus::Ok();
  }
  // Still there: an incomplete journal is removed unapplied by recovery.
  uint8_t header[kHeaderSize];
  SealHeader(header, false, m_kind, 0, 0);
  TzrStatus s = m_file->WriteAtExact(kHeaderSize, header, 0);
  if (s.ok()) s = m_file->SyncHandle();
  if (!s.ok()) return s;
  (void)m_file->Close();
  m_file.reset();
  return TzrStatus::Ok();
}

TzrStatus Tzr1xJournalEngine::Recover(const std::vector<TzrBaseFile*>& files, bool& committed) {
  committed = false;
  if (!m_file || !m_file->IsOpen())
    return TzrStatus::Error(zrecInvalidParameter, "the journal is not open");
  // The images recovery at open chooses (with the default class, before
  // images for a journal of both kinds): the commit is undone unless the
  // journal holds after images only.
  const bool after = m_kind == zrJournalCommit;
  std::map<std::string, TzrBaseFile*> tables;  // by the name the records carry
  for (TzrBaseFile* file : files) {
    auto it = m_names.find(file);
    if (it != m_names.end()) tables.emplace(it->second, file);
  }
  std::vector<uint8_t> record;
  for (uint64_t pos = kHeaderSize; pos < m_end;) {
    record.resize(kRecordHeaderSize);
    ZR_RETURN_IF_ERROR(m_file->ReadAtExact(kRecordHeaderSize, record.data(), pos));
    const uint8_t sizeIndex = record[kOffSizeIndex];
    if (std::memcmp(record.data(), "ZRJR", 4) != 0 || sizeIndex > 4) return NotAJournal(m_fileName);
    const uint32_t size = zrBlockSize(sizeIndex);
    record.resize(kRecordHeaderSize + size + kDigestSize);
    ZR_RETURN_IF_ERROR(m_file->ReadAtExact(size + kDigestSize, record.data() + kRecordHeaderSize, pos + kRecordHeaderSize));
    if (!DigestMatches(record.data(), kRecordHeaderSize + size, record.data() + kRecordHeaderSize + size))
      return DamagedJournal(m_fileName, "a record read back does not match its checksum");
    pos += record.size();
    if ((record[kOffImageKind] == kAfterImage) != after) continue;
    const std::string name(reinterpret_cast<const char*>(record.data() + kOffName + 1), record[kOffName]);
    auto it = tables.find(name);
    if (it == tables.end())
      return TzrStatus::Error(zrecInvalidParameter,
                              zrFormat("the journal \"%s\" names \"%s\", no table of its commit", m_fileName.c_str(),
                                       name.c_str()));
    const uint32_t block = zrLoad32(record.data() + kOffBlock);
    ZR_RETURN_IF_ERROR(it->second->WriteBlockAt(size, record.data() + kRecordHeaderSize, uint64_t(block) << zrBlockShift(sizeIndex)));
  }
  for (const auto& [name, file] : tables) {
    auto* handle = dynamic_cast<TzrBaseWin32File*>(file);
    if (!handle) return TzrStatus::Error(zrecInvalidParameter, "a table of the commit has no handle to sync");
    ZR_RETURN_IF_ERROR(handle->SyncHandle());
  }
  // A kept journal is kept no more once its commit is put back.
  const bool kept = m_keep;
  m_keep = false;
  if (TzrStatus s = Discard(); !s.ok()) {
    m_keep = kept;
    return s;
  }
  committed = after;
  return TzrStatus::Ok();
}

TzrStatus Tzr1xJournalEngine::RecoverInFolder() {
  const TzrJournalClass* cls = GetJournalClass();
  if (!cls) return TzrStatus::Error(zrecInvalidParameter, "no journal class is set");
  CloseKept();
  std::error_code ec;
  if (!std::filesystem::exists(m_fileName, ec) && !ec)
    return TzrStatus::Ok();  // recovered at an open
  ZR_RETURN_IF_ERROR(RecoverJournalFile(*cls, m_folder, m_fileName));
  return TzrStatus::Ok();
}

void Tzr1xJournalEngine::CloseKept() {
  if (!m_file) return;
  (void)m_file->Close();  // the file stays, as the recovery at open finds it
  m_file.reset();
}

TzrStatus Tzr1xJournalEngine::TableName(TzrBaseFile* file, std::string& name) {
  auto it = m_names.find(file);
  if (it != m_names.end()) {
    name = it->second;
    return TzrStatus::Ok();
  }
  // Upholds (J4): a table is named by its place in the journal's folder.
  if (FolderOf(file->m_name) != m_folder)
    return TzrStatus::Error(zrecInvalidParameter,
                            zrFormat("the table \"%s\" is not in the folder of its journal \"%s\"",
                                     file->m_name.c_str(), m_fileName.c_str()));
  name = std::filesystem::path(file->m_name).filename().string();
  if (name.empty() || name.size() > 255)
    return TzrStatus::Error(
        zrecInvalidParameter,
        zrFormat("the table name \"%s\" is too long for a journal", name.c_str()));
  m_names.emplace(file, name);
  return TzrStatus::Ok();
}

TzrStatus Tzr1xJournalEngine::WriteImage(TzrReadOnlyBlock* block, const uint8_t* image,
                                         bool before) {
  TzrBaseFile* file = block->m_file;
  std::string name;
  ZR_RETURN_IF_ERROR(TableName(file, name));
  const uint32_t size = zrBlockSize(block->m_sizeIndex);
  m_record.resize(kRecordHeaderSize + size + kDigestSize);
  uint8_t* r = m_record.data();
  std::memset(r, 0, kRecordHeaderSize);
  std::memcpy(r, "ZRJR", 4);
  zrStore32(r + kOffBlock, block->m_number);
  r[kOffSizeIndex] = block->m_sizeIndex;
  r[kOffImageKind] = before ? kBeforeImage : kAfterImage;
  StoreText(r + kOffName, name);
  if (block->m_number != 0) StoreText(r + kOffEngine, file->m_encryptionName);
  if (image != r + kRecordHeaderSize) std::memcpy(r + kRecordHeaderSize, image, size);
  Digest(r, kRecordHeaderSize + size, r + kRecordHeaderSize + size);
  ZR_RETURN_IF_ERROR(m_file->WriteAtExact(uint32_t(m_record.size()), r, m_end));
  m_end += m_record.size();
  ++m_count;
  return TzrStatus::Ok();
}

TzrStatus Tzr1xJournalEngine::WriteBlock(TzrBaseTransaction* tx, TzrReadOnlyBlock* block) {
  if (!m_file) return TzrStatus::Error(zrecInvalidParameter, "the journal has not been started");
  m_transaction = tx->m_number;
  TzrBufferManager* bm = block->m_bm;
  const uint8_t sizeIndex = block->m_sizeIndex;
  const uint32_t size = zrBlockSize(sizeIndex);
  // An image is copied into the record under the padlock (the cache may
  // spill or drop it meanwhile otherwise) and written without it.
  m_record.resize(kRecordHeaderSize + size + kDigestSize);  // as WriteImage's
  uint8_t* target = m_record.data() + kRecordHeaderSize;
  bool before = false;
  {
    std::lock_guard<std::mutex> lock(bm->Padlock());
    before = m_kind != zrJournalCommit && !block->m_new;
    if (before) {
      // The before image: the committed image, read again from the file
      // when the cache has let it go.
      if (block->m_committed.Spilled())
        ZR_RETURN_IF_ERROR(bm->BringBack(block, block->m_committed, sizeIndex));
      if (block->m_committed.data)
        std::memcpy(target, block->m_committed.data, size);
      else
        ZR_RETURN_IF_ERROR(
            block->m_file->ReadAt(size, target, uint64_t(block->m_number) << zrBlockShift(sizeIndex)));
    }
  }
  if (before) ZR_RETURN_IF_ERROR(WriteImage(block, target, true));
  if (m_kind != zrJournalRollback) {
    {
      std::lock_guard<std::mutex> lock(bm->Padlock());
      TzrModifiedBlock* copy = block->m_newestCopy;
      if (!copy)
        return TzrStatus::Error(zrecInvalidParameter,
                                zrFormat("block %u has no changes to journal", block->m_number));
      ZR_RETURN_IF_ERROR(bm->BringBack(copy, copy->m_image, sizeIndex));
      std::memcpy(target, copy->m_image.data, size);
    }
    ZR_RETURN_IF_ERROR(WriteImage(block, target, false));
  }
  return TzrStatus::Ok();
}

// --- Recovery -------------------------------------------------------------------------

namespace {

// One table a journal writes to.
struct RecoveredTable {
  std::unique_ptr<TzrBaseWin32File> file;
  uint8_t sizeIndex = 0;
  uint32_t highest = 0;          // the highest block of a chosen image
  bool hasBlock0 = false;        // a chosen image of block 0 ...
  uint32_t block0Count = 0;      // ... and the block count it names
};

// Writes the chosen images of a complete journal into its tables. A first
// pass reads and checks every record (its checksum, and their number
// against the header's count) and opens every table named. Nothing is
// written unless all of it holds, and each chosen image lies below the
// block count of its table: the one named by the journal's own image of
// block 0 (the commit stamps every table's header), else the one the
// table's header on disk names. When any table carries a newer transaction
// than the journal, the journal's commit had finished (a later commit to
// one of its tables waits for it), so nothing is written at all -- upholds
// (J3). The second pass writes.
TzrStatus ApplyJournal(TzrBaseWin32File& journal, const std::string& folder, uint64_t size,
                       uint32_t count, uint8_t chosen, uint64_t transaction) {
  std::map<std::string, RecoveredTable> tables;
  std::vector<uint8_t> record(kRecordHeaderSize + zrBlockSize(4) + kDigestSize);
  TzrStatus s;
  for (int pass = 0; pass < 2 && s.ok(); ++pass) {
    uint32_t seen = 0;
    for (uint64_t pos = kHeaderSize; s.ok() && pos < size;) {
      if (size - pos < kRecordHeaderSize) return ShortJournal(journal.m_name);
      uint8_t* r = record.data();
      ZR_RETURN_IF_ERROR(journal.ReadAtExact(kRecordHeaderSize, r, pos));
      const uint8_t sizeIndex = r[kOffSizeIndex], imageKind = r[kOffImageKind];
      const std::string name(reinterpret_cast<const char*>(r + kOffName + 1), r[kOffName]);
      const std::string engine(reinterpret_cast<const char*>(r + kOffEngine + 1), r[kOffEngine]);
      // Upholds (J4): a bare file name in this folder, nothing else.
      const bool sound = std::memcmp(r, "ZRJR", 4) == 0 && sizeIndex <= 4 &&
                         (imageKind == kBeforeImage || imageKind == kAfterImage) && !name.empty() &&
                         name != "." && name != ".." && name.find('/') == std::string::npos &&
                         name.find('\0') == std::string::npos;
      if (!sound) return NotAJournal(journal.m_name);
      const uint32_t blockSize = zrBlockSize(sizeIndex);
      if (size - pos - kRecordHeaderSize < uint64_t(blockSize) + kDigestSize)
        return ShortJournal(journal.m_name);
      uint8_t* image = r + kRecordHeaderSize;
      ZR_RETURN_IF_ERROR(journal.ReadAtExact(blockSize + kDigestSize, image, pos + kRecordHeaderSize));
      if (!DigestMatches(r, kRecordHeaderSize + blockSize, image + blockSize))
        return DamagedJournal(journal.m_name, zrFormat("record %u does not match its checksum", seen).c_str());
      pos += kRecordHeaderSize + blockSize + kDigestSize;
      if (++seen > count) return DamagedJournal(journal.m_name, "more records than its header counts");
      if (imageKind != chosen) continue;
      RecoveredTable& t = tables[name];
      const uint32_t blockNumber = zrLoad32(r + kOffBlock);
      if (pass == 0) {
        if (t.file && t.sizeIndex != sizeIndex) return NotAJournal(journal.m_name);
        t.highest = std::max(t.highest, blockNumber);
        if (blockNumber == 0) {
          t.hasBlock0 = true;
          t.block0Count = zrHeaderBlockCount(image, blockSize);
        }
        if (t.file) continue;
        t.sizeIndex = sizeIndex;
        t.file = std::make_unique<TzrBaseWin32File>(JoinPath(folder, name), nullptr);
        t.file->m_blockSizeIndex = sizeIndex;
        ZR_RETURN_IF_ERROR(t.file->Open(zrAccessReadWrite, zrShareExclusive, false, true));
        continue;
      }
      if (!engine.empty() && !t.file->m_encryption)
        ZR_RETURN_IF_ERROR(
            CreateEncryptionEngine(engine, zrEncryptionUserList, t.file->m_encryption));
      s = t.file->WriteBlockAt(blockSize, image, uint64_t(blockNumber) << zrBlockShift(sizeIndex));
    }
    if (pass == 0 && seen != count)
      return DamagedJournal(journal.m_name, zrFormat("%u of its %u records", seen, count).c_str());
    if (pass != 0) continue;
    std::map<std::string, uint32_t> onDisk;  // the block count each table's header names
    for (auto& [name, t] : tables) {
      uint64_t tableSize = 0;
      ZR_RETURN_IF_ERROR(t.file->GetSize(tableSize));
      uint8_t prefix[36] = {};
      const uint32_t have = uint32_t(std::min<uint64_t>(tableSize, sizeof prefix));
      if (have >= 16) ZR_RETURN_IF_ERROR(t.file->ReadAtExact(have, prefix, 0));
      if (have >= 16 && zrLoad64(prefix + 8) > transaction) return TzrStatus::Ok();  // stale: applied nowhere
      onDisk[name] = zrHeaderBlockCount(prefix, have);
    }
    for (auto& [name, t] : tables) {
      const uint32_t limit = t.hasBlock0 ? t.block0Count : onDisk[name];
      if (t.highest >= limit)
        return DamagedJournal(journal.m_name, zrFormat("an image of block %u of \"%s\", which holds %u blocks",
                                                       t.highest, name.c_str(), limit)
                                                  .c_str());
    }
  }
  for (auto& [name, t] : tables) {
    TzrStatus c = t.file->SyncHandle();
    if (s.ok()) s = c;
    c = t.file->Close();
    if (s.ok()) s = c;
  }
  return s;
}

// A journal of an earlier format (a 20-byte header, records without
// checksums) cannot show that it is intact. One that is not complete was
// never applied and its commit wrote no table block: it goes as before. A
// complete one is kept and refused.
TzrStatus OldJournal(const std::string& path, const uint8_t* header, bool& remove) {
  remove = zrLoad32(header + kOffFlag) == 0;
  if (remove) return TzrStatus::Ok();
  return TzrStatus::Error(
      zrecCorruptFile,
      zrFormat("The journal \"%s\" was left by an earlier version, whose journals carry no checksums: it "
               "cannot be checked, so it is kept and its folder is not recovered",
               path.c_str()));
}

}  // namespace

TzrStatus RecoverJournalFile(const TzrJournalClass& cls, const std::string& folder,
                             const std::string& path) {
  TzrBaseWin32File journal(path, nullptr);
  ZR_RETURN_IF_ERROR(journal.Open(zrAccessRead, zrShareExclusive, false, false));
  uint64_t size = 0;
  TzrStatus s = journal.GetSize(size);
  uint8_t header[kHeaderSize] = {};
  if (s.ok()) s = journal.ReadAtExact(uint32_t(std::min<uint64_t>(size, kHeaderSize)), header, 0);
  bool complete = false;
  // A header of zeros was never written: a crash came between creating the
  // file and its first header reaching the medium, so no table block of the
  // commit was written either (upholds (J1)).
  const bool neverWritten = std::all_of(header, header + kHeaderSize, [](uint8_t b) { return b == 0; });
  if (s.ok() && !neverWritten) {
    const bool flagRead = size >= kOffFlag + 4;
    if (std::memcmp(header, "ZRJH", std::min<uint64_t>(size, 4)) != 0) {
      s = NotAJournal(path);
    } else if (size >= kOldHeaderSize && header[kOffFormat] == 0) {
      bool remove = false;
      s = OldJournal(path, header, remove);
    } else if (size < kHeaderSize) {
      // Stopped while Start wrote its header: not complete (the flag is set
      // only once the records are on the medium, over a whole header).
      if (flagRead && zrLoad32(header + kOffFlag) != 0) s = DamagedJournal(path, "its header is cut short");
    } else if (header[kOffFormat] != kFormat) {
      s = NotAJournal(path);
    } else if (!DigestMatches(header, kOffHeaderDigest, header + kOffHeaderDigest)) {
      // A header cut short by a crash while it was written: the complete
      // flag it shows is 0 only when its write had not set it yet, and an
      // incomplete journal is never applied. One that shows the flag set
      // cannot be trusted either way.
      if (zrLoad32(header + kOffFlag) != 0) s = DamagedJournal(path, "its header does not match its checksum");
    } else {
      complete = zrLoad32(header + kOffFlag) != 0;
    }
  }
  if (s.ok() && complete) {
    const uint32_t kind = header[kOffKind];
    const uint64_t transaction = zrLoad64(header + kOffTransaction);
    if (kind > zrJournalRollback || transaction == 0 || zrLoad32(header + kOffFlag) != kComplete) {
      s = NotAJournal(path);
    } else {
      const bool after =
          kind == zrJournalCommit || (kind == zrJournalBoth && cls.kind != zrJournalRollback);
      s = ApplyJournal(journal, folder, size, zrLoad32(header + kOffCount),
                       after ? kAfterImage : kBeforeImage, transaction);
    }
  }
  TzrStatus c = journal.Close();
  if (!s.ok()) return s;  // the journal stays for another try
  ZR_RETURN_IF_ERROR(c);
  return RemoveJournalFile(path);
}

TzrStatus RecoverJournals(const TzrJournalClass& cls, const std::string& directory) {
  std::error_code ec;
  if (!std::filesystem::is_directory(directory, ec))
    return TzrStatus::Error(zrecAliasDirectoryMissing,
                            "The alias references a directory that does not exist.");
  const std::string folder = FolderOf(JoinPath(directory, "journal"));
  const std::string suffix = "." + GetJournalExtension();
  std::vector<std::string> journals;  // listed first: the loop removes entries
  for (const auto& entry : std::filesystem::directory_iterator(directory, ec)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_directory(ec) || name.size() <= suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    journals.push_back(entry.path().string());
  }
  if (ec)
    return TzrStatus::Error(zrecReadFailure,
                            zrFormat("INTERNAL: Error when reading from file [%s, error %d, %s]",
                                     directory.c_str(), ec.value(), ec.message().c_str()));
  SetFolderAwaitsRecovery(folder, false);  // the tables open for writing again
  TzrStatus first;
  for (const std::string& path : journals) {
    TzrStatus s = RecoverJournalFile(cls, folder, path);
    if (first.ok() && !s.ok()) first = s;
  }
  if (!first.ok()) SetFolderRecoveryRefused(folder);
  return first;
}
