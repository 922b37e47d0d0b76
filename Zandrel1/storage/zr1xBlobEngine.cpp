// zr1xBlobEngine: heap BLOBs, simple BLOB chains, file BLOBs and links; see
// the header for the item kinds and the block layout.
#include "zr1xBlobEngine.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "zrllByteOrder.h"

namespace {

// Stores BLOBs in a table's blocks in two ways. The heap engine keeps a BLOB as one heap item
// whose first byte tells its form, from empty through short and longer inline data to a list of
// segments that may itself point at further lists. Write moves an item to a larger form as it
// grows and Truncate brings it back, and the lists they walk pass through Entries, which checks
// them first. The simple engine keeps a BLOB as a chain of whole blocks and uses the first block's
// number as its handle. In both, file BLOBs are read through the base class and links through the
// caller's callbacks, and Write refuses both.
constexpr int kMaxDepth = 32;  // of a segment tree; deeper means damage
// Largest BLOB, 2147483647 bytes. Both Write methods refuse to end beyond it and a longer file
// reports this as its length, so BLOB ends fit the 32-bit fields that hold them.
constexpr uint32_t kMaxBlobLength = 0x7FFFFFFF;


// --- Heap header handler: the first map block in area 4 ------------------------

class BlobHeapHeaderHandler final : public TzrHeapHeaderHandler {
 public:
  // Nothing about data blocks is recorded in the header for this heap, so both notices are
  // accepted without work. Only the first map block is kept there.
  TzrStatus DataBlockAllocated(Tzr1xFileHeaderAccess*, uint32_t) override { return TzrStatus::Ok(); }
  TzrStatus DataBlockFreed(Tzr1xFileHeaderAccess*, uint32_t) override { return TzrStatus::Ok(); }
  uint32_t GetFirstMapBlock(Tzr1xFileHeaderAccess* h) override { return zrLoad32(h->Area(4)); }
  void SetFirstMapBlock(Tzr1xFileHeaderAccess* h, uint32_t block) override { zrStore32(h->Area(4), block); }
};

// Answers null both for a dictionary without a BLOB descriptor and for one whose descriptor is not
// the heap kind. The check and the factory both go through here, so they see the same heap
// descriptor.
const TzrBaseHeapDescriptor* HeapDescriptorOf(const TzrDataDictionary& dict) {
  auto* blob = dynamic_cast<const TzrHeapBlobDescriptor*>(dict.BlobDescriptor());
  return blob ? blob->HeapDescriptor() : nullptr;
}

TzrStatus CheckHeapBlob(TzrDataDictionary& dict, const TzrDictionaryItem*) {
  ZR_RETURN_IF_ERROR(zrCheck1xSignature(dict, "Tzr1xBlobEngine"));
  return zrCheckHeapDescriptor(HeapDescriptorOf(dict));
}
TzrStatus CheckSimpleBlob(TzrDataDictionary& dict, const TzrDictionaryItem*) {
  return zrCheck1xSignature(dict, "Tzr1xSimpleBlobEngine");
}

TzrStatus CreateHeapBlob(const TzrSubEngineArgs& args, std::unique_ptr<TzrBaseSubEngine>& out) {
  std::unique_ptr<Tzr1xHeapEngine> heap;
  ZR_RETURN_IF_ERROR(zrCreateHeapEngine(args.blobFile, HeapDescriptorOf(*args.dictionary),
                                        std::make_unique<BlobHeapHeaderHandler>(), heap));
  // Only a table being made comes with a transaction. Area 4 is then set to 0, the start value of
  // the first map block; doing this to an existing file would cut the heap off from its map.
  if (args.transaction) {
    std::unique_ptr<TzrBaseFileHeaderAccess> access;
    Tzr1xFileHeaderAccess* h = nullptr;
    ZR_RETURN_IF_ERROR(zrHeaderAccess(args.blobFile, args.transaction, true, access, h));
    zrStore32(h->Area(4), 0);
  }
  out = std::make_unique<Tzr1xBlobEngine>(args.dataFile, args.blobFile, std::move(heap));
  return TzrStatus::Ok();
}
TzrStatus CreateSimpleBlob(const TzrSubEngineArgs& args, std::unique_ptr<TzrBaseSubEngine>& out) {
  out = std::make_unique<Tzr1xSimpleBlobEngine>(args.dataFile, args.blobFile);
  return TzrStatus::Ok();
}

const TzrSubEngineClass g_heapBlob = {"Tzr1xBlobEngine", TzrSubEngineKind::Blob, CheckHeapBlob, CreateHeapBlob};
const TzrSubEngineClass g_simpleBlob = {"Tzr1xSimpleBlobEngine", TzrSubEngineKind::Blob, CheckSimpleBlob,
                                        CreateSimpleBlob};

TzrStatus FileBlobCode(int32_t code, const std::string& name) {
  return TzrStatus::Error(code, zrFormat("%s [%s]", GetErrorText(code).c_str(), name.c_str()));
}

TzrStatus NoLinkFollower() { return TzrStatus::Error(zrecNotApplicable, "BLOB link without a way to follow it"); }

// The file name of a file item (kind 1) and the table of a link item (kind 2,
// at least 9 bytes: the linked BLOB comes first).
std::string FileItemName(const uint8_t* d, uint32_t len) {
  // The name has no stored length: it runs from the kind byte to the end of the item. Callers must
  // have checked that len is at least 1, or len - 1 would wrap.
  return std::string(reinterpret_cast<const char*>(d + 1), len - 1);
}
// As above, with 9 bytes before the name: the kind and the 8-byte number of the linked BLOB.
// Callers check for len >= 9 first.
std::string LinkItemTable(const uint8_t* d, uint32_t len) {
  return std::string(reinterpret_cast<const char*>(d + 9), len - 9);
}

}  // namespace

void Init1xBlobEngines() {
  // The kinds are registered before the classes that belong to them, and Done1xBlobEngines removes
  // the classes before the kinds.
  TzrBaseSubEngine::RegisterKind(TzrSubEngineKind::Blob);
  TzrBaseSubEngine::RegisterKind(TzrSubEngineKind::BlockHeap);
  TzrBaseSubEngine::RegisterKind(TzrSubEngineKind::Heap);
  (void)TzrBaseSubEngine::RegisterEngine(g_heapBlob, "zr1xDefault");
  (void)TzrBaseSubEngine::RegisterEngine(g_simpleBlob, "zr1xSimple");
}
void Done1xBlobEngines() {
  TzrBaseSubEngine::UnregisterEngine(g_simpleBlob);
  TzrBaseSubEngine::UnregisterEngine(g_heapBlob);
  TzrBaseSubEngine::UnregisterKind(TzrSubEngineKind::Heap);
  TzrBaseSubEngine::UnregisterKind(TzrSubEngineKind::BlockHeap);
  TzrBaseSubEngine::UnregisterKind(TzrSubEngineKind::Blob);
}

const TzrSubEngineClass& Tzr1xBlobEngine::Class() { return g_heapBlob; }
const TzrSubEngineClass& Tzr1xSimpleBlobEngine::Class() { return g_simpleBlob; }

// --- Base ------------------------------------------------------------------------

TzrStatus TzrBaseBlobEngine::CreateForDictionary(TzrDataDictionary& dict, TzrBaseFile* dataFile, TzrBaseFile* blobFile,
                                                 TzrBaseTransaction* tx, std::unique_ptr<TzrBaseBlobEngine>& engine) {
  TzrSubEngineArgs args;
  args.dictionary = &dict;
  args.dataFile = dataFile;
  // Without a separate BLOB file the BLOBs share the data file, so the engines can use their BLOB
  // file without asking which case holds.
  args.blobFile = blobFile ? blobFile : dataFile;
  args.transaction = tx;
  std::unique_ptr<TzrBaseSubEngine> made;
  ZR_RETURN_IF_ERROR(CreateByName(TzrSubEngineKind::Blob, EngineName(TzrSubEngineKind::Blob, dict), args, made));
  // The caller takes ownership. The cast is unchecked and relies on classes of the Blob kind
  // creating a TzrBaseBlobEngine.
  engine.reset(static_cast<TzrBaseBlobEngine*>(made.release()));
  return TzrStatus::Ok();
}

// Turns a stored name into a full path and accepts it only below the folder of the data file. A
// relative name is taken from that folder, not from the process's current one. With the table in
// /data/t, "pics/a.bmp" gives /data/t/pics/a.bmp, while "../a.bmp" is refused. path is written
// only on success.
bool TzrBaseBlobEngine::ResolveFileBlobName(const std::string& fileName, std::string& path) const {
  namespace fs = std::filesystem;
  // A zero byte inside the name would end it early once it is passed to Open as a C string, so a
  // different file than the one checked would be meant.
  if (fileName.empty() || fileName.find('\0') != std::string::npos) return false;
  std::error_code ec;
  // weakly_canonical resolves links and ".." in the part of a path that exists and accepts a
  // missing rest. Both sides go through it, so that the comparison below works on like forms.
  const fs::path folder = fs::weakly_canonical(fs::absolute(fs::path(m_dataFile->m_name), ec).parent_path(), ec);
  if (ec) return false;
  const fs::path named(fileName);
  const fs::path full = fs::weakly_canonical(named.is_absolute() ? named : folder / named, ec);
  if (ec) return false;
  // Relative to the folder, an empty result means no common root, "." is the folder itself, and a
  // leading ".." lies outside it.
  const fs::path rel = full.lexically_relative(folder);
  if (rel.empty() || rel == "." || *rel.begin() == "..") return false;
  path = full.string();
  return true;
}

// Resolves the name on every read, since items store the name as it was given. A file shorter than
// asked for is no error: read then tells how many bytes came. If a later read fails, read still
// counts the bytes already in the buffer.
TzrStatus TzrBaseBlobEngine::ReadFileBlob(const std::string& fileName, uint32_t offset, uint32_t& read, uint8_t* buffer,
                                          uint32_t count) {
  read = 0;
  std::string path;
  if (!ResolveFileBlobName(fileName, path)) return FileBlobCode(zrecFileBlobOpenFailed, fileName);
  TzrFileIO& io = zrFileIO();
  const int fd = io.Open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return FileBlobCode(zrecFileBlobOpenFailed, fileName);
  while (read < count) {
    // PRead may return fewer bytes than asked, so the loop continues from what has arrived until
    // count is reached or 0 marks the end of the file.
    const ssize_t n = io.PRead(fd, buffer + read, count - read, off_t(offset) + read);
    if (n < 0) {
      io.Close(fd);
      return FileBlobCode(zrecFileBlobReadFailed, fileName);
    }
    if (n == 0) break;
    read += uint32_t(n);
  }
  if (io.Close(fd) != 0) return FileBlobCode(zrecFileBlobCloseFailed, fileName);
  return TzrStatus::Ok();
}

TzrStatus TzrBaseBlobEngine::GetFileBlobLength(const std::string& fileName, uint32_t& length) {
  length = 0;
  std::string path;
  if (!ResolveFileBlobName(fileName, path)) return FileBlobCode(zrecFileBlobOpenFailed, fileName);
  TzrFileIO& io = zrFileIO();
  const int fd = io.Open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return FileBlobCode(zrecFileBlobOpenFailed, fileName);
  // The size is kept until the file is closed, so that a failed size query doesn't leave the
  // descriptor open.
  const off_t size = io.Size(fd);
  if (io.Close(fd) != 0) return FileBlobCode(zrecFileBlobCloseFailed, fileName);
  if (size < 0) return FileBlobCode(zrecFileBlobReadFailed, fileName);
  length = uint32_t(std::min<off_t>(size, kMaxBlobLength));
  return TzrStatus::Ok();
}

TzrStatus TzrBaseBlobEngine::Offset(uint64_t blob, uint32_t offset, uint32_t length) const {
  return TzrStatus::Error(zrecInvalidBlobOffset,
                          zrFormat("Offset value is greater than the length of the BLOB [%s, (%llu), offset %u, length %u]",
                                   m_blobFile->m_name.c_str(), (unsigned long long)blob, offset, length));
}

TzrStatus TzrBaseBlobEngine::TooLong(uint64_t blob, uint32_t length, uint32_t current) const {
  return TzrStatus::Error(zrecInvalidBlobLength,
                          zrFormat("Truncate length is greater than length of BLOB [%s, (%llu), offset %u, length %u]",
                                   m_blobFile->m_name.c_str(), (unsigned long long)blob, length, current));
}

TzrStatus TzrBaseBlobEngine::TooLarge(uint64_t blob, uint32_t offset, uint32_t count) const {
  return TzrStatus::Error(zrecBlobTooLarge,
                          zrFormat("BLOB size exceeds maximum size. [%s, (%llu), offset %u, %u bytes, at most %u bytes]",
                                   m_blobFile->m_name.c_str(), (unsigned long long)blob, offset, count,
                                   kMaxBlobLength));
}

// --- Heap BLOBs ----------------------------------------------------------------------

TzrStatus Tzr1xBlobEngine::Corrupt(uint64_t blob, const char* what) const {
  return TzrStatus::Error(zrecGeneralBlobError, zrFormat("General BLOB error [%s, (%llu): %s]", m_blobFile->m_name.c_str(),
                                                         (unsigned long long)blob, what));
}

// Looks at an item's first byte only. itemLength counts that byte too, so a leaf of 100 data bytes
// reports 101. An item without any byte is an error, which lets callers use kind without a further
// check.
TzrStatus Tzr1xBlobEngine::Kind(TzrBaseTransaction* tx, uint64_t blob, uint8_t& kind, uint32_t& itemLength) {
  TzrBlockRef block;
  uint8_t* d;
  ZR_RETURN_IF_ERROR(m_heap->Fetch(tx, false, blob, block, d, itemLength));
  if (itemLength == 0) return Corrupt(blob, "empty item");
  kind = d[0];
  return TzrStatus::Ok();
}

// Unpacks a kind-5 item: the kind byte, then 12 bytes per entry, an 8-byte reference and a 4-byte
// end. An end is the BLOB offset just past the segment, so with start 0 the ends 100 and 250
// describe bytes 0 to 99 and 100 to 249. Ends must rise strictly from start and references must
// not be 0, so a list that passes has at least one entry and no empty segment; callers use
// list.back() on that basis.
TzrStatus Tzr1xBlobEngine::Entries(uint64_t blob, const uint8_t* item, uint32_t itemLength, uint32_t start,
                                   std::vector<Entry>& list) const {
  list.clear();
  if (itemLength < 13 || (itemLength - 1) % 12 != 0 || item[0] != 5) return Corrupt(blob, "damaged segment list");
  uint32_t last = start;
  for (uint32_t k = 0; k < (itemLength - 1) / 12; ++k) {
    const Entry e{zrLoad64(item + 1 + 12 * k), zrLoad32(item + 1 + 12 * k + 8)};
    if (e.end <= last || e.ref == 0) return Corrupt(blob, "segment ends out of order");
    list.push_back(e);
    last = e.end;
  }
  return TzrStatus::Ok();
}

// Resizes an item and lets fill write its new contents. Callers rely on the resize keeping the
// leading bytes: CutTree shortens a leaf with an empty fill, and Write fills in only the bytes
// that change. An item that can't grow in its block gives zrecTableFull, and fill is not called.
TzrStatus Tzr1xBlobEngine::SetItem(TzrBaseTransaction* tx, uint64_t blob, uint32_t length,
                                   const std::function<void(uint8_t*)>& fill) {
  ZR_RETURN_IF_ERROR(m_heap->Use(tx));
  TzrBlockRef block;
  uint8_t* d;
  uint32_t len;
  ZR_RETURN_IF_ERROR(m_heap->Fetch(tx, true, blob, block, d, len));
  // The low 32 bits of a reference select the segment inside its block; the high 32 bits are the
  // block number, as ReadRun uses them.
  ZR_RETURN_IF_ERROR(m_heap->BlockHeap().ResizeSegment(block.Data(), uint32_t(blob), length, d));
  if (!d) return TzrStatus::Error(zrecTableFull, "no room");  // callers fall back on segments
  fill(d);
  return TzrStatus::Ok();
}

TzrStatus Tzr1xBlobEngine::CreateBlob(TzrBaseTransaction* tx, uint64_t& blob) {
  // 13 zero bytes are kind 0. The size is also that of a short item and of a list with one entry
  // (1 + 12), so an empty BLOB can take either form without growing.
  const uint8_t empty[13] = {0};
  ZR_RETURN_IF_ERROR(m_heap->Insert(tx, {{empty, 13}}, blob));
  return blob ? TzrStatus::Ok() : Corrupt(0, "no room for a new item");
}

// The item is the kind byte 2, the linked BLOB's number and the table name up to the item's end.
// It must fit one heap item, since a link can't be split into segments.
TzrStatus Tzr1xBlobEngine::CreateBlobLink(TzrBaseTransaction* tx, const std::string& table, uint64_t linked,
                                          uint64_t& blob) {
  uint8_t head[9] = {2};
  zrStore64(head + 1, linked);
  if (table.size() + 9 > m_heap->Capacity()) return TzrStatus::Error(zrecInvalidParameter, "table name too long");
  ZR_RETURN_IF_ERROR(
      m_heap->Insert(tx, {{head, 9}, {reinterpret_cast<const uint8_t*>(table.data()), uint32_t(table.size())}}, blob));
  return blob ? TzrStatus::Ok() : Corrupt(0, "no room for a new item");
}

// Resolving the name here only tests it. The item stores the name as given, not the resolved path,
// and the file need not exist yet.
TzrStatus Tzr1xBlobEngine::CreateFileBlob(TzrBaseTransaction* tx, const std::string& fileName, uint64_t& blob) {
  std::string path;
  if (!ResolveFileBlobName(fileName, path))
    return TzrStatus::Error(zrecInsufficientRights,
                            zrFormat("A file BLOB may only name a file inside the table's folder [%s]", fileName.c_str()));
  if (fileName.size() + 1 > m_heap->Capacity()) return TzrStatus::Error(zrecInvalidParameter, "file name too long");
  const uint8_t kind = 1;
  ZR_RETURN_IF_ERROR(m_heap->Insert(
      tx, {{&kind, 1}, {reinterpret_cast<const uint8_t*>(fileName.data()), uint32_t(fileName.size())}}, blob));
  return blob ? TzrStatus::Ok() : Corrupt(0, "no room for a new item");
}

// Finds the length from the item alone for data in the table: a short item holds it in byte 12, a
// long one in its own size, and a segmented one in the end of its last entry, so no leaf is read.
// Files and links have to be asked elsewhere.
TzrStatus Tzr1xBlobEngine::GetLength(TzrBaseTransaction* tx, uint32_t& length, uint64_t blob,
                                     const TzrBlobLinkCallbacks* links) {
  length = 0;
  TzrBlockRef block;
  uint8_t* d;
  uint32_t len;
  ZR_RETURN_IF_ERROR(m_heap->Fetch(tx, false, blob, block, d, len));
  if (len == 0) return Corrupt(blob, "empty item");
  switch (d[0]) {
    case 0: return TzrStatus::Ok();
    case 1: {
      const std::string name = FileItemName(d, len);
      // d points into the block, so the name is copied out before the block is given back, and the
      // block isn't held during file access. The link case below does the same before its
      // callback.
      block.Release();
      return GetFileBlobLength(name, length);
    }
    case 2: {
      if (len < 9) return Corrupt(blob, "damaged link");
      const uint64_t linked = zrLoad64(d + 1);
      const std::string table = LinkItemTable(d, len);
      block.Release();
      if (!links || !links->length) return NoLinkFollower();
      const int32_t code = links->length(table, length, linked);
      return code ? TzrStatus::Error(code) : TzrStatus::Ok();
    }
    case 3:
      // A short item is 13 bytes whatever it holds: the kind, 11 bytes of room and the length in
      // byte 12.
      if (len != 13 || d[12] > 11) return Corrupt(blob, "damaged short item");
      length = d[12];
      return TzrStatus::Ok();
    case 4: length = len - 1; return TzrStatus::Ok();
    case 5: {
      std::vector<Entry> list;
      ZR_RETURN_IF_ERROR(Entries(blob, d, len, 0, list));
      length = list.back().end;
      return TzrStatus::Ok();
    }
  }
  return Corrupt(blob, "unknown item kind");
}

TzrStatus Tzr1xBlobEngine::GetFileBlobName(TzrBaseTransaction* tx, std::string& fileName, uint64_t blob, bool& isFile) {
  fileName.clear();
  TzrBlockRef block;
  uint8_t* d;
  uint32_t len;
  ZR_RETURN_IF_ERROR(m_heap->Fetch(tx, false, blob, block, d, len));
  // An item of another kind is not an error here: isFile is false and the name stays empty.
  isFile = len >= 1 && d[0] == 1;
  if (isFile) fileName = FileItemName(d, len);
  return TzrStatus::Ok();
}

TzrStatus Tzr1xBlobEngine::GetBlobLink(TzrBaseTransaction* tx, std::string& table, uint64_t blob, uint64_t& linked,
                                       bool& isLink) {
  table.clear();
  linked = 0;
  TzrBlockRef block;
  uint8_t* d;
  uint32_t len;
  ZR_RETURN_IF_ERROR(m_heap->Fetch(tx, false, blob, block, d, len));
  isLink = len >= 9 && d[0] == 2;
  if (isLink) {
    linked = zrLoad64(d + 1);
    table = LinkItemTable(d, len);
  }
  return TzrStatus::Ok();
}

// Copies count bytes from BLOB offset offset, where list covers the tree from start on. Offsets
// stay those of the whole BLOB at every level; only start moves as the walk goes down. The caller
// keeps the range inside the list's last end and passes read as 0, and a subtree gets its own
// buffer position and counter.
TzrStatus Tzr1xBlobEngine::ReadTree(TzrBaseTransaction* tx, uint64_t blob, const std::vector<Entry>& list, uint32_t start,
                                    uint32_t offset, uint32_t count, uint8_t* buffer, uint32_t& read, int depth) {
  if (depth > kMaxDepth) return Corrupt(blob, "segment tree too deep");
  // Finds the first segment whose end lies beyond offset. With ends 100, 250 and 300, offset 100
  // selects the second, because an end is not part of its own segment.
  size_t i = std::upper_bound(list.begin(), list.end(), offset, [](uint32_t o, const Entry& e) { return o < e.end; }) -
             list.begin();
  // A long BLOB's segments mostly fill neighbouring blocks: each run of
  // them is read in one go, and a segment whose block has no block object
  // is taken straight from that read, uncached (its image on disk is the
  // committed one every reader sees); any other comes through Fetch.
  RunImages run;
  size_t prefetched = i;
  for (; i < list.size() && read < count; ++i) {
    // Starts a new run once the entries of the last one are used up.
    if (i >= prefetched) prefetched = ReadRun(list, i, offset + count, run);
    const uint32_t segStart = i == 0 ? start : list[i - 1].end;
    TzrBlockRef block;
    uint8_t* d;
    uint32_t len;
    uint8_t* image = run.Fresh(uint32_t(list[i].ref >> 32));
    if (!image || !m_heap->FetchFromImage(image, list[i].ref, d, len))
      ZR_RETURN_IF_ERROR(m_heap->Fetch(tx, false, list[i].ref, block, d, len));
    // A leaf's size must agree with the distance between the ends around it. Otherwise the copy
    // would read past the item or shift all bytes that follow.
    if (len >= 1 && d[0] == 4 && len - 1 == list[i].end - segStart) {
      const uint32_t from = offset + read - segStart;
      const uint32_t part = std::min(count - read, list[i].end - segStart - from);
      std::memcpy(buffer + read, d + 1 + from, part);
      read += part;
    } else if (len >= 1 && d[0] == 5) {
      std::vector<Entry> sub;
      ZR_RETURN_IF_ERROR(Entries(blob, d, len, segStart, sub));
      // A lower list has to end where its entry says. Without this a short subtree would deliver
      // too few bytes and the next segment would be copied to the wrong place.
      if (sub.back().end != list[i].end) return Corrupt(blob, "segment list ends elsewhere than its entry");
      block.Release();
      uint32_t got = 0;  // the subtree's own count: buffer + read is where its bytes start
      ZR_RETURN_IF_ERROR(ReadTree(tx, blob, sub, segStart, offset + read, count - read, buffer + read, got, depth + 1));
      read += got;
    } else {
      return Corrupt(blob, "damaged segment");
    }
  }
  return TzrStatus::Ok();
}

// Collects the entries from i on whose blocks are the same as or directly after the one before, up
// to 64 blocks, and reads those blocks at once. Entries in blocks 10, 10, 11, 12 and 20 give a run
// of three blocks. Returns the first entry outside the run; end, a BLOB offset, keeps the run from
// going past what was asked for.
size_t Tzr1xBlobEngine::ReadRun(const std::vector<Entry>& list, size_t i, uint32_t end, RunImages& run) {
  constexpr uint32_t kMaxBlocks = 64;  // at most this many blocks at once
  const uint32_t first = uint32_t(list[i].ref >> 32);
  uint32_t last = first;
  size_t j = i + 1;
  for (; j < list.size() && list[j - 1].end < end; ++j) {  // entry j starts at list[j - 1].end
    const uint32_t block = uint32_t(list[j].ref >> 32);
    if ((block != last && block != last + 1) || block - first >= kMaxBlocks) break;
    last = block;
  }
  run.first = first;
  run.size = m_heap->File()->BlockSize();
  // A single block gains nothing from a joint read. With fresh empty, the caller takes the segment
  // through Fetch.
  if (last > first) {
    const size_t bytes = size_t(last - first + 1) * run.size;
    if (run.room < bytes) {
      run.images.reset(new uint8_t[bytes]);  // no zeroing: only fresh images are read back
      run.room = bytes;
    }
    m_heap->ReadUncached(first, last - first + 1, run.images.get(), run.fresh);
  } else
    run.fresh.clear();
  return j;
}

// Reads as many of the count bytes as exist and reports the number in read. An offset at or beyond
// the end gives read 0 and no error for data held in the table.
TzrStatus Tzr1xBlobEngine::Read(TzrBaseTransaction* tx, uint32_t offset, uint64_t blob, uint32_t count,
                                const TzrBlobLinkCallbacks* links, uint8_t* buffer, uint32_t& read) {
  read = 0;
  TzrBlockRef block;
  uint8_t* d;
  uint32_t len;
  ZR_RETURN_IF_ERROR(m_heap->Fetch(tx, false, blob, block, d, len));
  if (len == 0) return Corrupt(blob, "empty item");
  switch (d[0]) {
    case 0: return TzrStatus::Ok();
    case 1: {
      const std::string name = FileItemName(d, len);
      block.Release();
      return ReadFileBlob(name, offset, read, buffer, count);
    }
    case 2: {
      if (len < 9) return Corrupt(blob, "damaged link");
      const uint64_t linked = zrLoad64(d + 1);
      const std::string table = LinkItemTable(d, len);
      block.Release();
      if (!links || !links->read) return NoLinkFollower();
      const int32_t code = links->read(table, offset, read, buffer, count, linked);
      return code ? TzrStatus::Error(code) : TzrStatus::Ok();
    }
    case 3:
    case 4: {
      if (d[0] == 3 && (len != 13 || d[12] > 11)) return Corrupt(blob, "damaged short item");
      const uint32_t length = d[0] == 3 ? d[12] : len - 1;
      if (offset < length) {
        read = std::min(length - offset, count);
        std::memcpy(buffer, d + 1 + offset, read);
      }
      return TzrStatus::Ok();
    }
    case 5: {
      std::vector<Entry> list;
      ZR_RETURN_IF_ERROR(Entries(blob, d, len, 0, list));
      block.Release();
      // ReadTree expects a range inside the list, so an offset past the end is answered here and
      // the count is cut to what remains.
      if (offset >= list.back().end) return TzrStatus::Ok();
      return ReadTree(tx, blob, list, 0, offset, std::min(count, list.back().end - offset), buffer, read, 0);
    }
  }
  return Corrupt(blob, "unknown item kind");
}

// Stores data as new leaves and appends one entry per leaf to list, with ends counted from start.
// InsertPart may take only part of what it is offered, so each round offers all that is left. If
// 4001 bytes of an item are stored, one is the kind byte, the entry ends 4000 further on, and the
// next round begins there.
TzrStatus Tzr1xBlobEngine::StoreLeaves(TzrBaseTransaction* tx, const std::vector<TzrHeapPiece>& data, uint32_t start,
                                       std::vector<Entry>& list) {
  static const uint8_t kLeaf = 4;
  std::vector<TzrHeapPiece> rest;
  // Empty pieces are dropped, such as the head of a write at offset 0; the loop below needs each
  // remaining piece to hold at least one byte.
  for (const TzrHeapPiece& p : data)
    if (p.length) rest.push_back(p);
  uint32_t end = start;
  while (!rest.empty()) {
    std::vector<TzrHeapPiece> pieces{{&kLeaf, 1}};
    pieces.insert(pieces.end(), rest.begin(), rest.end());
    uint64_t ref = 0;
    uint32_t stored = 0;
    ZR_RETURN_IF_ERROR(m_heap->InsertPart(tx, pieces, false, 1, 1, 2, ref, stored));
    // Fewer than 2 bytes would be a leaf with no data, and the loop would make no progress.
    if (!ref || stored < 2) return TzrStatus::Error(zrecGeneralBlobError, "a BLOB segment could not be stored");
    uint32_t taken = stored - 1;
    end += taken;
    list.push_back({ref, end});
    while (taken && !rest.empty()) {  // drop what was stored
      const uint32_t part = std::min(taken, rest.front().length);
      rest.front().data += part;
      rest.front().length -= part;
      taken -= part;
      if (rest.front().length == 0) rest.erase(rest.begin());
    }
  }
  return TzrStatus::Ok();
}

// Moves all entries of list into new kind-5 items and leaves in list one entry for each of them,
// ending where its last child ends. If 500 entries are split into items of 300 and 200, list
// becomes two entries with the ends of the old entries 300 and 500. The ends are BLOB offsets, so
// they need no change on the lower level.
TzrStatus Tzr1xBlobEngine::PushDown(TzrBaseTransaction* tx, std::vector<Entry>& list) {
  static const uint8_t kList = 5;
  std::vector<uint8_t> bytes(12 * list.size());
  for (size_t k = 0; k < list.size(); ++k) {
    zrStore64(&bytes[12 * k], list[k].ref);
    zrStore32(&bytes[12 * k + 8], list[k].end);
  }
  std::vector<Entry> upper;
  size_t at = 0;
  while (at < list.size()) {
    uint64_t ref = 0;
    uint32_t stored = 0;
    // Entries are stored whole: 12 is the size of one entry and 13 that of the smallest list, so
    // (stored - 1) / 12 is the number of entries taken.
    ZR_RETURN_IF_ERROR(m_heap->InsertPart(tx, {{&kList, 1}, {bytes.data() + 12 * at, uint32_t(bytes.size() - 12 * at)}},
                                          true, 12, 1, 13, ref, stored));
    if (!ref) return TzrStatus::Error(zrecGeneralBlobError, "a BLOB segment list could not be stored");
    at += (stored - 1) / 12;
    upper.push_back({ref, list[at - 1].end});
  }
  list = std::move(upper);
  return TzrStatus::Ok();
}

// The item becomes a kind-5 list of these entries, pushed down a level as
// often as its block needs.
TzrStatus Tzr1xBlobEngine::SetList(TzrBaseTransaction* tx, uint64_t blob, std::vector<Entry> list) {
  for (int round = 0;; ++round) {
    const uint32_t size = uint32_t(1 + 12 * list.size());
    TzrStatus s = SetItem(tx, blob, size, [&](uint8_t* d) {
      d[0] = 5;
      for (size_t k = 0; k < list.size(); ++k) {
        zrStore64(d + 1 + 12 * k, list[k].ref);
        zrStore32(d + 1 + 12 * k + 8, list[k].end);
      }
    });
    // Only a lack of room leads to another level; other errors go to the caller. A single entry
    // needs 13 bytes, the size of an empty item, so pushing down soon gives a list that fits, and
    // the round limit stops a heap that never lets it.
    if (s.ok() || s.Code() != zrecTableFull || round > kMaxDepth) return s;
    ZR_RETURN_IF_ERROR(PushDown(tx, list));
  }
}

// Overwrites count existing bytes at BLOB offset offset without changing any size, reference or
// end, so no list has to be rewritten. The range must lie inside the list; growing is the work of
// GrowLast and Append.
TzrStatus Tzr1xBlobEngine::WriteTree(TzrBaseTransaction* tx, uint64_t blob, const std::vector<Entry>& list,
                                     uint32_t start, uint32_t offset, uint32_t count, const uint8_t* source, int depth) {
  if (depth > kMaxDepth) return Corrupt(blob, "segment tree too deep");
  size_t i = std::upper_bound(list.begin(), list.end(), offset, [](uint32_t o, const Entry& e) { return o < e.end; }) -
             list.begin();
  uint32_t done = 0;
  for (; i < list.size() && done < count; ++i) {
    const uint32_t segStart = i == 0 ? start : list[i - 1].end;
    TzrBlockRef block;
    uint8_t* d;
    uint32_t len;
    ZR_RETURN_IF_ERROR(m_heap->Fetch(tx, true, list[i].ref, block, d, len));
    // The part of the write that falls into this segment. With ends 100 and 250, 80 bytes at
    // offset 60 split into 40 and 40.
    const uint32_t here = std::min(count - done, list[i].end - (offset + done));
    if (len >= 1 && d[0] == 4 && len - 1 == list[i].end - segStart) {
      std::memcpy(d + 1 + (offset + done - segStart), source + done, here);
    } else if (len >= 1 && d[0] == 5) {
      std::vector<Entry> sub;
      ZR_RETURN_IF_ERROR(Entries(blob, d, len, segStart, sub));
      // The block is released before going down, so that a deep tree doesn't keep a block per
      // level in use. sub is a copy and stays valid.
      block.Release();
      ZR_RETURN_IF_ERROR(WriteTree(tx, blob, sub, segStart, offset + done, here, source + done, depth + 1));
    } else {
      return Corrupt(blob, "damaged segment");
    }
    done += here;
  }
  return TzrStatus::Ok();
}

// Grows the last leaf under the list at listRef by as much of source as its
// heap block allows; the list's last entry (and every list above it, through
// the callers) takes the leaf's new reference and end.
TzrStatus Tzr1xBlobEngine::GrowLast(TzrBaseTransaction* tx, uint64_t blob, uint64_t& listRef, bool isTop,
                                    uint32_t start, const uint8_t*& source, uint32_t& count, uint32_t& newEnd,
                                    int depth) {
  if (depth > kMaxDepth) return Corrupt(blob, "segment tree too deep");
  std::vector<Entry> list;
  {
    TzrBlockRef block;
    uint8_t* d;
    uint32_t len;
    ZR_RETURN_IF_ERROR(m_heap->Fetch(tx, false, listRef, block, d, len));
    ZR_RETURN_IF_ERROR(Entries(blob, d, len, start, list));
  }
  Entry& last = list.back();
  // The last segment begins where the one before it ends, or at the list's own start when there is
  // only one.
  const uint32_t segStart = list.size() > 1 ? list[list.size() - 2].end : start;
  uint8_t kind;
  uint32_t itemLength;
  ZR_RETURN_IF_ERROR(Kind(tx, last.ref, kind, itemLength));
  if (kind == 5) {
    // The lower call writes the new end straight into this list's last entry, so each level passes
    // the change up to the one above.
    ZR_RETURN_IF_ERROR(GrowLast(tx, blob, last.ref, false, segStart, source, count, last.end, depth + 1));
  } else if (kind == 4 && itemLength - 1 == last.end - segStart) {
    uint32_t stored = 0;
    // The null piece of itemLength bytes stands for the present contents and source follows it.
    // The leaf may get a new reference, which lands in last.ref, and may take only some of the
    // bytes; source and count then move on to the rest.
    ZR_RETURN_IF_ERROR(m_heap->Resize(tx, false, 1, 1, itemLength, {{nullptr, itemLength}, {source, count}}, last.ref,
                                      stored));
    const uint32_t taken = stored > itemLength ? stored - itemLength : 0;
    source += taken;
    count -= taken;
    last.end += taken;
  } else {
    return Corrupt(blob, "damaged segment");
  }
  newEnd = last.end;
  // Rewrite this list's last entry in place (the list keeps its size).
  TzrBlockRef block;
  uint8_t* d;
  uint32_t len;
  // The list is fetched again, now for modifying: the first fetch was only for reading, and the
  // leaf has been resized since.
  ZR_RETURN_IF_ERROR(m_heap->Fetch(tx, true, listRef, block, d, len));
  uint8_t* e = d + 1 + 12 * (list.size() - 1);
  zrStore64(e, last.ref);
  zrStore32(e + 8, last.end);
  (void)isTop;
  return TzrStatus::Ok();
}

// Overwrites and appends in one call. offset may be at most the current length, so a BLOB never
// gets a gap. An item without segments is kept whole as long as it fits, in the short form up to
// 11 bytes and then as kind 4; after that it becomes a list. A segmented BLOB has its existing
// bytes overwritten first and the remainder appended.
TzrStatus Tzr1xBlobEngine::Write(TzrBaseTransaction* tx, uint32_t offset, uint64_t blob, uint32_t count,
                                 const uint8_t* source) {
  ZR_RETURN_IF_ERROR(m_heap->Use(tx));
  uint8_t kind;
  uint32_t itemLength;
  ZR_RETURN_IF_ERROR(Kind(tx, blob, kind, itemLength));
  if (kind == 1 || kind == 2)
    return TzrStatus::Error(zrecReadOnlyField, zrFormat("Cannot write to a file BLOB [%s, (%llu)]", m_blobFile->m_name.c_str(),
                                                        (unsigned long long)blob));
  if (kind > 5) return Corrupt(blob, "unknown item kind");
  uint32_t length = 0;
  ZR_RETURN_IF_ERROR(GetLength(tx, length, blob, nullptr));
  if (offset > length) return Offset(blob, offset, length);
  if (count == 0) return TzrStatus::Ok();
  // The sum is formed in 64 bits, because two 32-bit values could wrap and pass the test.
  if (uint64_t(offset) + count > kMaxBlobLength) return TooLarge(blob, offset, count);
  // A write inside the BLOB doesn't shorten it: 5 bytes at offset 2 of a 100-byte BLOB leave total
  // at 100.
  const uint32_t total = std::max(offset + count, length);
  if (kind != 5) {
    if (total <= 11) {
      // The copy runs before byte 12 and the kind are set, and bytes outside the written range
      // keep their value. For an empty item those are zeros, and offset is then 0.
      return SetItem(tx, blob, 13, [&](uint8_t* d) {
        std::memcpy(d + 1 + offset, source, count);
        d[12] = uint8_t(total);
        d[0] = 3;
      });
    }
    bool inPlace = total == length;
    if (!inPlace) {
      TzrBlockRef block;
      uint8_t* d;
      uint32_t len;
      ZR_RETURN_IF_ERROR(m_heap->Fetch(tx, false, blob, block, d, len));
      // The item may use its own present bytes again, so they count as free. The new size is the
      // data plus the kind byte, and it must also stay within the largest item the heap allows.
      inPlace = uint64_t(m_heap->FreeSpaceOfBlock(block.Data())) + len >= uint64_t(total) + 1 &&
                total + 1 <= m_heap->Capacity();
    }
    if (inPlace) {
      // When a short item becomes kind 4, its old length in byte 12 turns into a data byte. The
      // write covers it: offset is at most 11 and total at least 12.
      TzrStatus s = SetItem(tx, blob, total + 1, [&](uint8_t* d) {
        std::memcpy(d + 1 + offset, source, count);
        d[0] = 4;
      });
      if (s.Code() != zrecTableFull) return s;
    }
    // Into segments: the bytes before the offset, then the new ones.
    std::vector<uint8_t> head(offset);
    uint32_t got = 0;
    // A growing write replaces everything from offset on, so only the bytes before it are saved.
    // They are read before the item changes, and the item keeps its old contents until SetList
    // replaces them with the list.
    if (offset) ZR_RETURN_IF_ERROR(Read(tx, 0, blob, offset, nullptr, head.data(), got));
    std::vector<Entry> list;
    ZR_RETURN_IF_ERROR(StoreLeaves(tx, {{head.data(), offset}, {source, count}}, 0, list));
    return SetList(tx, blob, std::move(list));
  }
  // Segmented: overwrite what exists, grow the last leaf, then new leaves.
  const uint32_t inside = std::min(count, length - offset);
  if (inside) {
    std::vector<Entry> list;
    {
      TzrBlockRef block;
      uint8_t* d;
      uint32_t len;
      ZR_RETURN_IF_ERROR(m_heap->Fetch(tx, false, blob, block, d, len));
      ZR_RETURN_IF_ERROR(Entries(blob, d, len, 0, list));
    }
    ZR_RETURN_IF_ERROR(WriteTree(tx, blob, list, 0, offset, inside, source, 0));
  }
  source += inside;
  count -= inside;
  if (count == 0) return TzrStatus::Ok();
  return Append(tx, blob, length, source, count);
}

// New bytes after the end of a segmented BLOB: the last leaf grows as far as
// its heap block allows, the rest goes into new leaves. These join the lists
// along the BLOB's right edge from the bottom up; what a list cannot take is
// pushed down into new lists of the same height and handed to its parent, and
// only the item itself gains a level when it overflows. Every leaf therefore
// stays at the same depth, and the tree's height grows with the logarithm of
// the BLOB's size (three lists above 4096-byte leaves hold 2 GB).
TzrStatus Tzr1xBlobEngine::Append(TzrBaseTransaction* tx, uint64_t blob, uint32_t length, const uint8_t* source,
                                  uint32_t count) {
  uint64_t top = blob;
  uint32_t end = length;
  // Moves source and count past the bytes the last leaf took and sets end to the BLOB's new end,
  // where the first new leaf will start.
  ZR_RETURN_IF_ERROR(GrowLast(tx, blob, top, true, 0, source, count, end, 0));
  if (count == 0) return TzrStatus::Ok();
  struct Level {
    uint64_t ref;
    std::vector<Entry> list;
  };
  std::vector<Level> edge;  // edge[0] is the item; each next one its predecessor's last entry
  // Walks down the last entries from the item to the leaf and keeps a copy of each list. This has
  // to follow GrowLast, which may have changed the references and ends along this edge.
  for (uint64_t ref = blob, start = 0;;) {
    if (edge.size() > kMaxDepth) return Corrupt(blob, "segment tree too deep");
    TzrBlockRef block;
    uint8_t* d;
    uint32_t len;
    ZR_RETURN_IF_ERROR(m_heap->Fetch(tx, false, ref, block, d, len));
    if (len == 0) return Corrupt(blob, "empty item");
    if (d[0] != 5) break;  // a leaf
    Level level{ref, {}};
    ZR_RETURN_IF_ERROR(Entries(blob, d, len, uint32_t(start), level.list));
    // The start of the last child, which Entries needs on the next level to check the child's
    // first end.
    start = level.list.size() > 1 ? level.list[level.list.size() - 2].end : start;
    ref = level.list.back().ref;
    edge.push_back(std::move(level));
  }
  if (edge.empty()) return Corrupt(blob, "damaged segment list");
  std::vector<Entry> pending;
  ZR_RETURN_IF_ERROR(StoreLeaves(tx, {{source, count}}, end, pending));
  // Goes from the lowest list up to the one below the item. Each list takes as many of the pending
  // entries as its block allows, and what is left becomes the pending entries of its parent.
  for (size_t k = edge.size() - 1; k > 0; --k) {
    Level& level = edge[k];
    const size_t before = level.list.size();
    level.list.insert(level.list.end(), pending.begin(), pending.end());
    std::vector<uint8_t> bytes(1 + 12 * level.list.size());
    bytes[0] = 5;
    for (size_t e = 0; e < level.list.size(); ++e) {
      zrStore64(&bytes[1 + 12 * e], level.list[e].ref);
      zrStore32(&bytes[1 + 12 * e + 8], level.list[e].end);
    }
    uint32_t stored = 0;
    const uint32_t keep = uint32_t(1 + 12 * before);
    ZR_RETURN_IF_ERROR(m_heap->Resize(tx, true, 12, 1, keep, {{bytes.data(), uint32_t(bytes.size())}}, level.ref,
                                      stored));
    // Fewer bytes than before would drop entries that already belong to the BLOB.
    if (stored < keep) return TzrStatus::Error(zrecGeneralBlobError, "a BLOB segment list could not be stored");
    const size_t taken = (stored - 1) / 12;
    // If a list of 300 entries gets 5 more and 302 are stored, the last 3 go on. PushDown wraps
    // them in new lists, so that they arrive at the parent with the same height as its other
    // children.
    pending.assign(level.list.begin() + taken, level.list.end());
    level.list.resize(taken);
    if (!pending.empty()) ZR_RETURN_IF_ERROR(PushDown(tx, pending));
    // The resize may have moved this list and its end has grown, so the parent's last entry is
    // renewed before the parent is written, even when nothing is pending.
    edge[k - 1].list.back() = {level.ref, level.list.back().end};
  }
  std::vector<Entry>& list = edge[0].list;
  list.insert(list.end(), pending.begin(), pending.end());
  // Only the item itself may gain a level, because its reference is the BLOB's handle and must not
  // change.
  return SetList(tx, blob, std::move(list));
}

// Frees a segment and everything below it, children first, since the list that names them is lost
// with its item. Leaves, and items that are no lists, have no children and are freed directly. For
// a file BLOB or link only the item goes; the file and the linked BLOB are not touched.
TzrStatus Tzr1xBlobEngine::FreeTree(TzrBaseTransaction* tx, uint64_t blob, uint64_t segment, int depth) {
  if (depth > kMaxDepth) return Corrupt(blob, "segment tree too deep");
  std::vector<Entry> sub;
  {
    TzrBlockRef block;
    uint8_t* d;
    uint32_t len;
    ZR_RETURN_IF_ERROR(m_heap->Fetch(tx, false, segment, block, d, len));
    // Start 0 is enough here: only the references are used, and the ends are tested just for their
    // order.
    if (len >= 1 && d[0] == 5) ZR_RETURN_IF_ERROR(Entries(blob, d, len, 0, sub));
  }
  for (const Entry& e : sub) ZR_RETURN_IF_ERROR(FreeTree(tx, blob, e.ref, depth + 1));
  return m_heap->Free(tx, segment);
}

// Cuts the tree under list (starting at start) to length bytes, freeing what
// lies beyond; list keeps the surviving entries.
TzrStatus Tzr1xBlobEngine::CutTree(TzrBaseTransaction* tx, uint64_t blob, std::vector<Entry>& list, uint32_t start,
                                   uint32_t length, int depth) {
  if (depth > kMaxDepth) return Corrupt(blob, "segment tree too deep");
  while (!list.empty()) {
    Entry& last = list.back();
    const uint32_t segStart = list.size() > 1 ? list[list.size() - 2].end : start;
    // Works from the right. With ends 4000, 8000 and 12000 and length 5000, the last segment
    // starts at 8000 and is freed whole; the second starts at 4000, is cut to 1000 bytes, and its
    // end becomes 5000.
    if (segStart >= length) {
      ZR_RETURN_IF_ERROR(FreeTree(tx, blob, last.ref, depth + 1));
      list.pop_back();
      continue;
    }
    if (last.end > length) {
      uint8_t kind;
      uint32_t itemLength;
      ZR_RETURN_IF_ERROR(Kind(tx, last.ref, kind, itemLength));
      if (kind == 4) {
        // Shortening keeps the kind byte and the leading data, so there is nothing to fill in.
        ZR_RETURN_IF_ERROR(SetItem(tx, last.ref, 1 + (length - segStart), [](uint8_t*) {}));
      } else if (kind == 5) {
        std::vector<Entry> sub;
        {
          TzrBlockRef block;
          uint8_t* d;
          uint32_t len;
          ZR_RETURN_IF_ERROR(m_heap->Fetch(tx, false, last.ref, block, d, len));
          ZR_RETURN_IF_ERROR(Entries(blob, d, len, segStart, sub));
        }
        ZR_RETURN_IF_ERROR(CutTree(tx, blob, sub, segStart, length, depth + 1));
        // sub can't be empty, because length lies beyond segStart. The item only gets smaller and
        // its kind byte is already 5, so just the entries are written.
        ZR_RETURN_IF_ERROR(SetItem(tx, last.ref, uint32_t(1 + 12 * sub.size()), [&](uint8_t* d) {
          for (size_t k = 0; k < sub.size(); ++k) {
            zrStore64(d + 1 + 12 * k, sub[k].ref);
            zrStore32(d + 1 + 12 * k + 8, sub[k].end);
          }
        }));
      } else {
        return Corrupt(blob, "damaged segment");
      }
      last.end = length;
    }
    break;
  }
  return TzrStatus::Ok();
}

// Shortens a BLOB and brings it back to the smallest form that suits the new length; a greater
// length is refused. File items and links accept only length 0, which turns the item into an empty
// BLOB and leaves the named file or linked BLOB alone.
TzrStatus Tzr1xBlobEngine::Truncate(TzrBaseTransaction* tx, uint32_t length, uint64_t blob) {
  ZR_RETURN_IF_ERROR(m_heap->Use(tx));
  uint8_t kind;
  uint32_t itemLength;
  ZR_RETURN_IF_ERROR(Kind(tx, blob, kind, itemLength));
  if (kind > 5) return Corrupt(blob, "unknown item kind");
  uint32_t current = 0;
  if (kind == 1 || kind == 2) {
    current = itemLength - 1;
    if (length != 0)
      return TzrStatus::Error(zrecReadOnlyField, zrFormat("Cannot write to a file BLOB [%s, (%llu)]",
                                                          m_blobFile->m_name.c_str(), (unsigned long long)blob));
  } else {
    ZR_RETURN_IF_ERROR(GetLength(tx, current, blob, nullptr));
  }
  if (length > current) return TooLong(blob, length, current);
  if (length == current && kind != 1 && kind != 2) return TzrStatus::Ok();
  // Writes the item as empty, short or kind 4 according to the size of data. At least 13 bytes are
  // always allotted, so clearing bytes 1 to 12 stays inside the item; it removes old contents that
  // a shorter value would not cover.
  auto inlineItem = [&](const std::vector<uint8_t>& data) {
    const uint32_t n = uint32_t(data.size());
    return SetItem(tx, blob, n > 11 ? n + 1 : 13, [&](uint8_t* d) {
      std::memset(d + 1, 0, 12);
      if (n) std::memcpy(d + 1, data.data(), n);
      if (n == 0) d[0] = 0;
      else if (n <= 11) d[0] = 3, d[12] = uint8_t(n);
      else d[0] = 4;
    });
  };
  if (kind != 5) {
    std::vector<uint8_t> keep(kind == 1 || kind == 2 ? 0 : length);
    uint32_t got = 0;
    // The surviving bytes are copied out first, because inlineItem clears the start of the item
    // before writing.
    if (!keep.empty()) ZR_RETURN_IF_ERROR(Read(tx, 0, blob, length, nullptr, keep.data(), got));
    return inlineItem(keep);
  }
  std::vector<Entry> list;
  {
    TzrBlockRef block;
    uint8_t* d;
    uint32_t len;
    ZR_RETURN_IF_ERROR(m_heap->Fetch(tx, false, blob, block, d, len));
    ZR_RETURN_IF_ERROR(Entries(blob, d, len, 0, list));
  }
  // From here on list describes the cut tree, but the item still holds the old list. Each way out
  // below must therefore rewrite the item.
  ZR_RETURN_IF_ERROR(CutTree(tx, blob, list, 0, length, 0));
  if (list.size() >= 2) return SetList(tx, blob, list);
  if (list.empty()) return inlineItem({});
  // One entry left: inline when the item's block can take the data.
  bool fits = length + 1 <= m_heap->Capacity();
  if (fits) {
    TzrBlockRef block;
    uint8_t* d;
    uint32_t len;
    ZR_RETURN_IF_ERROR(m_heap->Fetch(tx, false, blob, block, d, len));
    // Up to 11 bytes need the 13-byte item, which a list of one entry or more already fills.
    // Longer data may use the block's free space together with the item's present bytes.
    fits = length <= 11 || uint64_t(m_heap->FreeSpaceOfBlock(block.Data())) + len >= uint64_t(length) + 1;
  }
  if (fits) {
    std::vector<uint8_t> data(length);
    uint32_t got = 0;
    // The data is collected before the item is overwritten, and the segments are freed only after
    // the inline copy has been stored. If the block turns out to have no room, the list is still
    // intact and the code below goes on with it.
    ZR_RETURN_IF_ERROR(ReadTree(tx, blob, list, 0, 0, length, data.data(), got, 0));
    TzrStatus s = inlineItem(data);
    if (s.ok()) return FreeTree(tx, blob, list[0].ref, 1);
    if (s.Code() != zrecTableFull) return s;
  }
  // While the single entry is a list, its entries move up into the item.
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    uint8_t k;
    uint32_t l;
    ZR_RETURN_IF_ERROR(Kind(tx, list[0].ref, k, l));
    if (k != 5) break;
    std::vector<Entry> sub;
    {
      TzrBlockRef block;
      uint8_t* d;
      uint32_t len;
      ZR_RETURN_IF_ERROR(m_heap->Fetch(tx, false, list[0].ref, block, d, len));
      ZR_RETURN_IF_ERROR(Entries(blob, d, len, 0, sub));
    }
    // The child's entries are copied into the item before the child is freed. Only the list item
    // itself goes, through Free and not FreeTree, since its children now belong to the BLOB's
    // item.
    const uint64_t child = list[0].ref;
    ZR_RETURN_IF_ERROR(SetList(tx, blob, sub));
    ZR_RETURN_IF_ERROR(m_heap->Free(tx, child));
    if (sub.size() != 1) return TzrStatus::Ok();
    list = sub;
  }
  // Reached with a single leaf: its shortened end still has to be stored in the item.
  return SetList(tx, blob, list);
}

TzrStatus Tzr1xBlobEngine::DeleteBlob(TzrBaseTransaction* tx, uint64_t blob) {
  ZR_RETURN_IF_ERROR(m_heap->Use(tx));
  return FreeTree(tx, blob, blob, 0);
}

TzrStatus Tzr1xBlobEngine::FreeIfEmpty(TzrBaseTransaction* tx, uint64_t blob, bool& freed) {
  freed = false;
  // Without a transaction nothing can be freed, and that counts as success with freed false.
  if (!tx) return TzrStatus::Ok();
  uint8_t kind;
  uint32_t itemLength;
  // Only kind 0 counts as empty, so a link or a file BLOB stays even if what it names has no
  // bytes. Truncate turns an item it cuts to 0 into kind 0, which makes it eligible here.
  ZR_RETURN_IF_ERROR(Kind(tx, blob, kind, itemLength));
  if (kind != 0) return TzrStatus::Ok();
  ZR_RETURN_IF_ERROR(m_heap->Free(tx, blob));
  freed = true;
  return TzrStatus::Ok();
}

// --- Simple BLOBs ----------------------------------------------------------------------

namespace {
// Byte offsets in a BLOB block. The first block's kind and length speak for the whole chain; the
// next block and the number of bytes used belong to each block, and the data starts at 27.
enum : uint32_t { kKind = 16, kNext = 17, kLength = 21, kUsed = 25, kData = 27 };
}

// Fetches a block and accepts it only with the BLOB signature and a used count that fits the data
// area. Read copies by that count, so a larger one would lead past the block.
TzrStatus Tzr1xSimpleBlobEngine::ReadBlobBlock(TzrBaseTransaction* tx, bool forModify, uint32_t number,
                                               TzrBlockRef& block) {
  TzrStatus s = zrReadSubEngineBlock(m_blobFile, tx, forModify, number, "ZRBH", zrecGeneralBlobError,
                                     "Block just read from file is not a valid BLOB data block", block);
  if (s.ok() && zrLoad16(block.Data() + kUsed) > PerBlock()) {
    // The block is given back, so that a caller who gets an error doesn't also hold a block.
    block.Release();
    s = TzrStatus::Error(zrecGeneralBlobError, zrFormat("Block just read from file is not a valid BLOB data block [%s, %u]",
                                                        m_blobFile->m_name.c_str(), number));
  }
  return s;
}

// A handle is a 32-bit block number in a 64-bit value. Block 0 holds the file header, so 0 is no
// BLOB, and larger values would be cut to some other block by the cast.
TzrStatus Tzr1xSimpleBlobEngine::First(TzrBaseTransaction* tx, bool forModify, uint64_t blob, TzrBlockRef& block) {
  if (blob == 0 || blob > 0xFFFFFFFFull)
    return TzrStatus::Error(zrecInvalidBlobHandle, zrFormat("Number is not a valid Zandrel BLOB number [%s, (%llu)]",
                                                            m_blobFile->m_name.c_str(), (unsigned long long)blob));
  return ReadBlobBlock(tx, forModify, uint32_t(blob), block);
}

TzrStatus Tzr1xSimpleBlobEngine::NewBlobBlock(TzrBaseTransaction* tx, Tzr1xFileHeaderAccess* h, TzrBlockRef& block) {
  ZR_RETURN_IF_ERROR(h->AllocateBlock(tx, block));
  uint8_t* b = block.Data();
  // Clears from byte 8 on, which makes the block kind 0 with length and used count 0. The block's
  // own number in bytes 4 to 7 stays, as callers read it from there for the handle or the link to
  // the next block.
  std::memset(b + 8, 0, m_blobFile->m_usableBlockSize - 8);
  std::memcpy(b, "ZRBH", 4);
  zrStore32(b + kNext, zrNoBlock);
  return TzrStatus::Ok();
}

TzrStatus Tzr1xSimpleBlobEngine::CreateBlob(TzrBaseTransaction* tx, uint64_t& blob) {
  std::unique_ptr<TzrBaseFileHeaderAccess> access;
  Tzr1xFileHeaderAccess* h = nullptr;
  ZR_RETURN_IF_ERROR(zrHeaderAccess(m_blobFile, tx, true, access, h));
  TzrBlockRef block;
  ZR_RETURN_IF_ERROR(NewBlobBlock(tx, h, block));
  blob = zrLoad32(block.Data() + 4);
  return TzrStatus::Ok();
}

// Makes a one-block BLOB whose data area holds a name record instead of data. The record can't
// continue in a second block, so its size is checked before a block is allocated. The used count
// stays 0; readers take the size from the record itself.
TzrStatus Tzr1xSimpleBlobEngine::NewNamed(TzrBaseTransaction* tx, uint8_t kind, const std::vector<uint8_t>& record,
                                          uint32_t length, uint64_t& blob) {
  if (record.size() > PerBlock()) return TzrStatus::Error(zrecInvalidParameter, "name too long for a BLOB block");
  std::unique_ptr<TzrBaseFileHeaderAccess> access;
  Tzr1xFileHeaderAccess* h = nullptr;
  ZR_RETURN_IF_ERROR(zrHeaderAccess(m_blobFile, tx, true, access, h));
  TzrBlockRef block;
  ZR_RETURN_IF_ERROR(NewBlobBlock(tx, h, block));
  uint8_t* b = block.Data();
  b[kKind] = kind;
  zrStore32(b + kLength, length);
  std::memcpy(b + kData, record.data(), record.size());
  blob = zrLoad32(b + 4);
  return TzrStatus::Ok();
}

TzrStatus Tzr1xSimpleBlobEngine::CreateBlobLink(TzrBaseTransaction* tx, const std::string& table, uint64_t linked,
                                                uint64_t& blob) {
  // The record is the 4-byte length of the table name, the name, and the 8-byte number of the
  // linked BLOB. For a 5-letter name that is 17 bytes, with the number at offset 9.
  std::vector<uint8_t> r(4 + table.size() + 8);
  zrStore32(r.data(), uint32_t(table.size()));
  std::memcpy(r.data() + 4, table.data(), table.size());
  zrStore64(r.data() + 4 + table.size(), linked);
  return NewNamed(tx, 2, r, uint32_t(table.size() + 12), blob);
}

TzrStatus Tzr1xSimpleBlobEngine::CreateFileBlob(TzrBaseTransaction* tx, const std::string& fileName, uint64_t& blob) {
  std::string path;
  if (!ResolveFileBlobName(fileName, path))
    return TzrStatus::Error(zrecInsufficientRights,
                            zrFormat("A file BLOB may only name a file inside the table's folder [%s]", fileName.c_str()));
  // The record stores the name's length in 2 bytes, so a longer one could not be recorded.
  if (fileName.size() > 0xFFFF) return TzrStatus::Error(zrecInvalidParameter, "file name too long");
  std::vector<uint8_t> r(2 + fileName.size());
  zrStore16(r.data(), uint32_t(fileName.size()));
  std::memcpy(r.data() + 2, fileName.data(), fileName.size());
  return NewNamed(tx, 1, r, uint32_t(fileName.size() + 1), blob);
}

TzrStatus Tzr1xSimpleBlobEngine::GetFileBlobName(TzrBaseTransaction* tx, std::string& fileName, uint64_t blob,
                                                 bool& isFile) {
  fileName.clear();
  TzrBlockRef block;
  ZR_RETURN_IF_ERROR(First(tx, false, blob, block));
  const uint8_t* b = block.Data();
  isFile = b[kKind] == 1;
  if (!isFile) return TzrStatus::Ok();
  const uint32_t n = zrLoad16(b + kData);
  // The stored length is tested against the data area before it is used, so a damaged value can't
  // lead past the block.
  if (2 + n > PerBlock()) return TzrStatus::Error(zrecGeneralBlobError, "damaged file BLOB name");
  fileName.assign(reinterpret_cast<const char*>(b + kData + 2), n);
  return TzrStatus::Ok();
}

TzrStatus Tzr1xSimpleBlobEngine::GetBlobLink(TzrBaseTransaction* tx, std::string& table, uint64_t blob,
                                             uint64_t& linked, bool& isLink) {
  table.clear();
  linked = 0;
  TzrBlockRef block;
  ZR_RETURN_IF_ERROR(First(tx, false, blob, block));
  const uint8_t* b = block.Data();
  isLink = b[kKind] == 2;
  if (!isLink) return TzrStatus::Ok();
  const uint32_t n = zrLoad32(b + kData);
  // The sum is formed in 64 bits, as n comes from the file and n + 12 could wrap in 32.
  if (uint64_t(n) + 12 > PerBlock()) return TzrStatus::Error(zrecGeneralBlobError, "damaged BLOB link");
  table.assign(reinterpret_cast<const char*>(b + kData + 4), n);
  linked = zrLoad64(b + kData + 4 + n);
  return TzrStatus::Ok();
}

TzrStatus Tzr1xSimpleBlobEngine::GetLength(TzrBaseTransaction* tx, uint32_t& length, uint64_t blob,
                                           const TzrBlobLinkCallbacks* links) {
  length = 0;
  TzrBlockRef block;
  ZR_RETURN_IF_ERROR(First(tx, false, blob, block));
  const uint8_t kind = block.Data()[kKind];
  // The helpers for files and links fetch the block again, so it isn't kept during file access or
  // a callback.
  block.Release();
  if (kind == 1) {
    std::string name;
    bool isFile;
    ZR_RETURN_IF_ERROR(GetFileBlobName(tx, name, blob, isFile));
    return GetFileBlobLength(name, length);
  }
  if (kind == 2) {
    std::string table;
    uint64_t linked;
    bool isLink;
    ZR_RETURN_IF_ERROR(GetBlobLink(tx, table, blob, linked, isLink));
    if (!links || !links->length) return NoLinkFollower();
    const int32_t code = links->length(table, length, linked);
    return code ? TzrStatus::Error(code) : TzrStatus::Ok();
  }
  ZR_RETURN_IF_ERROR(First(tx, false, blob, block));
  length = zrLoad32(block.Data() + kLength);
  return TzrStatus::Ok();
}

TzrStatus Tzr1xSimpleBlobEngine::Read(TzrBaseTransaction* tx, uint32_t offset, uint64_t blob, uint32_t count,
                                      const TzrBlobLinkCallbacks* links, uint8_t* buffer, uint32_t& read) {
  read = 0;
  TzrBlockRef block;
  ZR_RETURN_IF_ERROR(First(tx, false, blob, block));
  const uint8_t kind = block.Data()[kKind];
  // Comes after the block fetch, so a bad handle is reported even when nothing is to be read.
  if (count == 0) return TzrStatus::Ok();
  if (kind == 1 || kind == 2) {
    block.Release();
    if (kind == 1) {
      std::string name;
      bool isFile;
      ZR_RETURN_IF_ERROR(GetFileBlobName(tx, name, blob, isFile));
      return ReadFileBlob(name, offset, read, buffer, count);
    }
    std::string table;
    uint64_t linked;
    bool isLink;
    ZR_RETURN_IF_ERROR(GetBlobLink(tx, table, blob, linked, isLink));
    if (!links || !links->read) return NoLinkFollower();
    const int32_t code = links->read(table, offset, read, buffer, count, linked);
    return code ? TzrStatus::Error(code) : TzrStatus::Ok();
  }
  const uint32_t length = zrLoad32(block.Data() + kLength);
  if (offset >= length) return TzrStatus::Ok();
  const uint32_t want = std::min(count, length - offset);
  // The chain has no index: the walk starts at the first block and adds up used counts to learn
  // where each block begins. A read far into a long BLOB therefore visits all blocks before it.
  uint32_t pos = 0;  // BLOB offset of the current block's first byte
  for (uint32_t steps = 0; read < want; ++steps) {
    const uint32_t used = zrLoad16(block.Data() + kUsed);
    // With 4000 bytes in each block and offset 4100, the first block is passed over and the
    // second, at pos 4000, is copied from byte 100 of its data.
    if (offset + read < pos + used) {
      const uint32_t from = offset + read - pos;
      const uint32_t part = std::min(want - read, used - from);
      std::memcpy(buffer + read, block.Data() + kData + from, part);
      read += part;
    }
    if (read == want) break;
    const uint32_t next = zrLoad32(block.Data() + kNext);
    // The stored length promises more bytes than the chain has, or the chain runs in a circle: it
    // can't have more blocks than the file.
    if (next == zrNoBlock || steps > m_blobFile->m_blockCount)
      return TzrStatus::Error(zrecGeneralBlobError, "BLOB chain ends before its length");
    pos += used;
    block.Release();
    ZR_RETURN_IF_ERROR(ReadBlobBlock(tx, false, next, block));
  }
  return TzrStatus::Ok();
}

// Walks the chain to offset, overwrites what is there and adds blocks at the end as needed. A
// block is filled up before a new one is linked, so the last block alone may be partly used. The
// length in the first block is updated at the end, once all bytes are placed.
TzrStatus Tzr1xSimpleBlobEngine::Write(TzrBaseTransaction* tx, uint32_t offset, uint64_t blob, uint32_t count,
                                       const uint8_t* source) {
  TzrBlockRef first;
  ZR_RETURN_IF_ERROR(First(tx, true, blob, first));
  if (uint64_t(offset) + count > kMaxBlobLength) return TooLarge(blob, offset, count);
  // A link is as read-only as a file BLOB: writing would overwrite its
  // record.
  if (first.Data()[kKind] != 0)
    return TzrStatus::Error(zrecReadOnlyField, zrFormat("Cannot write to a file BLOB [%s, (%llu)]",
                                                        m_blobFile->m_name.c_str(), (unsigned long long)blob));
  const uint32_t length = zrLoad32(first.Data() + kLength);
  if (offset > length) return Offset(blob, offset, length);
  if (count == 0) return TzrStatus::Ok();
  std::unique_ptr<TzrBaseFileHeaderAccess> access;
  Tzr1xFileHeaderAccess* h = nullptr;
  ZR_RETURN_IF_ERROR(zrHeaderAccess(m_blobFile, tx, true, access, h));
  const uint32_t per = PerBlock();
  TzrBlockRef block;
  // Fetches the first block a second time: block moves along the chain, while first stays for the
  // length.
  ZR_RETURN_IF_ERROR(ReadBlobBlock(tx, true, uint32_t(blob), block));
  uint32_t pos = 0, done = 0;
  for (uint32_t steps = 0; done < count; ++steps) {
    // The walk may pass all existing blocks and the ones this write adds, so both go into the
    // limit.
    if (steps > m_blobFile->m_blockCount + count / per + 1)
      return TzrStatus::Error(zrecGeneralBlobError, "BLOB chain loops");
    uint8_t* b = block.Data();
    const uint32_t used = zrLoad16(b + kUsed);
    const uint32_t at = offset + done;
    // True if the position lies in this block's data or directly at its end with room left. With
    // 4000 bytes per block and 3900 used, writing 500 at offset 3900 puts 100 here and 400 into a
    // new block.
    const bool here = at < pos + used || (at == pos + used && used < per);
    if (here) {
      const uint32_t from = at - pos;
      const uint32_t part = std::min(count - done, per - from);
      std::memcpy(b + kData + from, source + done, part);
      // The larger value counts, because overwriting bytes at the start of a block must not drop
      // those after them.
      zrStore16(b + kUsed, std::max(used, from + part));
      done += part;
      if (done == count) break;
    }
    pos += zrLoad16(b + kUsed);
    const uint32_t next = zrLoad32(b + kNext);
    TzrBlockRef nextBlock;
    if (next == zrNoBlock) {
      ZR_RETURN_IF_ERROR(NewBlobBlock(tx, h, nextBlock));
      // Links the new block by its own number, which NewBlobBlock left in bytes 4 to 7.
      zrStore32(b + kNext, zrLoad32(nextBlock.Data() + 4));
    } else {
      ZR_RETURN_IF_ERROR(ReadBlobBlock(tx, true, next, nextBlock));
    }
    block = std::move(nextBlock);
  }
  block.Release();
  zrStore32(first.Data() + kLength, std::max(length, offset + count));
  return TzrStatus::Ok();
}

// Shortens the chain: finds the block with the last byte to keep, clears what follows in it, ends
// the chain there and frees the blocks behind. The first block always stays, even for length 0,
// since its number is the handle. File BLOBs and links are refused, unlike in the heap engine,
// where length 0 empties them.
TzrStatus Tzr1xSimpleBlobEngine::Truncate(TzrBaseTransaction* tx, uint32_t length, uint64_t blob) {
  std::unique_ptr<TzrBaseFileHeaderAccess> access;
  Tzr1xFileHeaderAccess* h = nullptr;
  ZR_RETURN_IF_ERROR(zrHeaderAccess(m_blobFile, tx, true, access, h));
  TzrBlockRef first;
  ZR_RETURN_IF_ERROR(First(tx, true, blob, first));
  const uint32_t current = zrLoad32(first.Data() + kLength);
  if (length == current) return TzrStatus::Ok();
  if (first.Data()[kKind] != 0)
    return TzrStatus::Error(zrecReadOnlyField, zrFormat("Cannot write to a file BLOB [%s, (%llu)]",
                                                        m_blobFile->m_name.c_str(), (unsigned long long)blob));
  if (length > current) return TooLong(blob, length, current);
  zrStore32(first.Data() + kLength, length);
  TzrBlockRef block;
  ZR_RETURN_IF_ERROR(ReadBlobBlock(tx, true, uint32_t(blob), block));
  uint32_t pos = 0;
  for (uint32_t steps = 0;; ++steps) {
    const uint32_t used = zrLoad16(block.Data() + kUsed);
    const uint32_t next = zrLoad32(block.Data() + kNext);
    // Stops as soon as the block reaches length, so a cut on a block boundary ends in the full
    // block. With 4000 bytes per block and length 4000, the first block keeps all its bytes and
    // the second is freed.
    if (pos + used >= length || next == zrNoBlock || steps > m_blobFile->m_blockCount) break;
    pos += used;
    block.Release();
    ZR_RETURN_IF_ERROR(ReadBlobBlock(tx, true, next, block));
  }
  uint8_t* b = block.Data();
  const uint32_t keep = length - pos;
  std::memset(b + kData + keep, 0, PerBlock() - keep);  // cut bytes are cleared
  zrStore16(b + kUsed, keep);
  // Remembered before the link is cut, as it is the only way to the blocks to be freed.
  uint32_t next = zrLoad32(b + kNext);
  zrStore32(b + kNext, zrNoBlock);
  block.Release();
  for (uint32_t steps = 0; next != zrNoBlock && steps <= m_blobFile->m_blockCount; ++steps) {
    TzrBlockRef victim;
    ZR_RETURN_IF_ERROR(ReadBlobBlock(tx, true, next, victim));
    next = zrLoad32(victim.Data() + kNext);
    ZR_RETURN_IF_ERROR(zrFreeBlockCleared(h, victim.Data(), m_blobFile->m_usableBlockSize));
  }
  return TzrStatus::Ok();
}

// Frees the whole chain, beginning with the first block. Fetching it up front checks the handle
// before anything is freed. File BLOBs and links consist of one block, and only that is freed, not
// the file or the linked BLOB.
TzrStatus Tzr1xSimpleBlobEngine::DeleteBlob(TzrBaseTransaction* tx, uint64_t blob) {
  std::unique_ptr<TzrBaseFileHeaderAccess> access;
  Tzr1xFileHeaderAccess* h = nullptr;
  ZR_RETURN_IF_ERROR(zrHeaderAccess(m_blobFile, tx, true, access, h));
  TzrBlockRef first;
  ZR_RETURN_IF_ERROR(First(tx, true, blob, first));
  uint32_t next = uint32_t(blob);
  first.Release();
  for (uint32_t steps = 0; next != zrNoBlock && steps <= m_blobFile->m_blockCount; ++steps) {
    TzrBlockRef victim;
    ZR_RETURN_IF_ERROR(ReadBlobBlock(tx, true, next, victim));
    // The next number is read before the block is freed and its contents are cleared.
    next = zrLoad32(victim.Data() + kNext);
    ZR_RETURN_IF_ERROR(zrFreeBlockCleared(h, victim.Data(), m_blobFile->m_usableBlockSize));
  }
  return TzrStatus::Ok();
}

TzrStatus Tzr1xSimpleBlobEngine::FreeIfEmpty(TzrBaseTransaction* tx, uint64_t blob, bool& freed) {
  freed = false;
  TzrBlockRef first;
  ZR_RETURN_IF_ERROR(First(tx, false, blob, first));
  // A file BLOB or link never counts as empty, because its kind is not 0.
  const bool empty = first.Data()[kKind] == 0 && zrLoad32(first.Data() + kLength) == 0;
  // Given back before DeleteBlob fetches the same block for modifying.
  first.Release();
  if (!empty) return TzrStatus::Ok();
  ZR_RETURN_IF_ERROR(DeleteBlob(tx, blob));
  freed = true;
  return TzrStatus::Ok();
}
