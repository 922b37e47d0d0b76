// zr1xStreamEngine: see the header for the block layout and the name map.
#include "zr1xStreamEngine.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "zrllByteOrder.h"

namespace {

// Keeps named byte streams as linked chains of fixed-size blocks and finds them again through two
// roots in header area 1. ReadStream, WriteStream and DeleteStream turn a name into a chain's
// first block, straight from the root for the definition and through the name map for other names,
// and then read, rewrite or free that chain. The map is stored with the same block code as the
// streams it lists. A header root is stored only after the blocks behind it were written or freed
// without error, and 0 stands for nothing stored.
enum : size_t { kNext = 16, kTag = 20, kLength = 24, kFirst = 28, kData = 32 };
constexpr size_t kDictRoot = 0, kMapRoot = 4;  // in header area 1

// Callers pass the first block when the damage concerns a whole chain or the map, and the block at
// hand when one link is wrong.
TzrStatus Corrupt(const TzrBaseFile* file, const char* what, uint32_t block) {
  return TzrStatus::Error(zrecCorruptFile, zrFormat("Corrupt file - other than header. [%s, stream block %u: %s]",
                                                    file->m_name.c_str(), block, what));
}

TzrStatus NotStored(const std::string&) { return TzrStatus::Error(zrecObjectNotFound); }

TzrStatus CheckStreamDescriptor(TzrDataDictionary& dict, const TzrDictionaryItem*) {
  return zrCheck1xSignature(dict, "Tzr1xStreamEngine");
}

// The transaction decides whether the header is touched. With one, both roots are set to 0, so a
// file that already held streams would lose them without their blocks being freed. Without one,
// the engine is only built and the stored roots stay.
TzrStatus CreateStreamEngine(const TzrSubEngineArgs& args, std::unique_ptr<TzrBaseSubEngine>& out) {
  auto engine = std::make_unique<Tzr1xStreamEngine>(args.dataFile);
  if (args.transaction) {
    std::unique_ptr<TzrBaseFileHeaderAccess> access;
    Tzr1xFileHeaderAccess* h = nullptr;
    ZR_RETURN_IF_ERROR(zrHeaderAccess(args.dataFile, args.transaction, true, access, h));
    std::memset(h->Area(1), 0, 8);
  }
  out = std::move(engine);
  return TzrStatus::Ok();
}

const TzrSubEngineClass g_streamClass = {"Tzr1xStreamEngine", TzrSubEngineKind::Stream, CheckStreamDescriptor,
                                   CreateStreamEngine};

}  // namespace

bool zrIsDictStream(const std::string& name) { return strcasecmp(name.c_str(), "DICT") == 0; }

// The second name is the one CreateForFile falls back on when the file names no engine, so this
// must run before such a file is opened.
void Init1xStreamEngine() { (void)TzrBaseSubEngine::RegisterEngine(g_streamClass, "zr1xDefault"); }
void Done1xStreamEngine() { TzrBaseSubEngine::UnregisterEngine(g_streamClass); }

const TzrSubEngineClass& Tzr1xStreamEngine::Class() { return g_streamClass; }

TzrStatus TzrBaseStreamEngine::CreateForFile(TzrBaseFile* file, TzrBaseTransaction* tx,
                                             std::unique_ptr<TzrBaseStreamEngine>& engine) {
  TzrSubEngineArgs args;
  args.dataFile = file;
  args.transaction = tx;
  std::unique_ptr<TzrBaseSubEngine> made;
  const std::string name = file->m_streamEngineName.empty() ? "zr1xDefault" : file->m_streamEngineName;
  ZR_RETURN_IF_ERROR(CreateByName(TzrSubEngineKind::Stream, name, args, made));
  // The cast relies on the lookup having asked for the Stream kind. Ownership moves from made to
  // engine here, so a failed CreateByName leaves the caller's engine as it was.
  engine.reset(static_cast<TzrBaseStreamEngine*>(made.release()));
  return TzrStatus::Ok();
}

TzrStatus Tzr1xStreamEngine::ReadStreamBlock(TzrBaseTransaction* tx, bool forModify, uint32_t number, TzrBlockRef& block) {
  return zrReadSubEngineBlock(m_file, tx, forModify, number, "ZRSH", zrecNotStreamBlock,
                              "Block just read from file is not a valid stream block", block);
}

// Appends a zeroed block to the chain whose last block is previous, or starts a chain when
// previous is null. The caller still has to fill in the tag and the first-block number.
TzrStatus Tzr1xStreamEngine::NewStreamBlock(TzrBaseTransaction* tx, Tzr1xFileHeaderAccess* h, uint8_t* previous,
                                            TzrBlockRef& block) {
  ZR_RETURN_IF_ERROR(h->AllocateBlock(tx, block));
  uint8_t* b = block.Data();
  // Clearing starts at 8 because AllocateBlock has already put the block's number at offset 4,
  // which is read below and by WriteBlocks. It also leaves the length at 0, as ReadChain demands
  // of every block after the first.
  std::memset(b + 8, 0, m_file->m_usableBlockSize - 8);
  std::memcpy(b, "ZRSH", 4);
  zrStore32(b + kNext, zrNoBlock);
  if (previous) zrStore32(previous + kNext, zrLoad32(b + 4));
  return TzrStatus::Ok();
}

// Frees a chain block by block. With keepFirst the first block stays allocated but still holds its
// old link and contents, which WriteBlocks then resets.
TzrStatus Tzr1xStreamEngine::FreeBlocks(TzrBaseTransaction* tx, Tzr1xFileHeaderAccess* h, bool keepFirst,
                                        uint32_t first) {
  const uint32_t usable = m_file->m_usableBlockSize;
  uint32_t n = first;
  for (uint32_t steps = 0; n != zrNoBlock; ++steps) {
    // A chain cannot have more blocks than the file, so passing that count means it loops.
    if (steps > m_file->m_blockCount) return Corrupt(m_file, "chain loops", first);
    TzrBlockRef block;
    ZR_RETURN_IF_ERROR(ReadStreamBlock(tx, true, n, block));
    // The link must be read before the block is freed, since freeing clears it.
    const uint32_t next = zrLoad32(block.Data() + kNext);
    // Stops before a block of another stream is freed through a wrong link. The first block is
    // exempt because it is the reference for the others.
    if (steps > 0 && zrLoad32(block.Data() + kFirst) != first) return Corrupt(m_file, "chain leaves its stream", n);
    if (!(keepFirst && steps == 0)) ZR_RETURN_IF_ERROR(zrFreeBlockCleared(h, block.Data(), usable));
    n = next;
  }
  return TzrStatus::Ok();
}

// Writes the whole stream, replacing any old contents. A rewrite frees all blocks but the first
// and allocates the rest anew, so root changes only when newChain is set. With a usable size of
// 4096 a block holds 4064 bytes, and 10000 bytes go out as 4064, 4064 and 1872.
TzrStatus Tzr1xStreamEngine::WriteBlocks(TzrBaseTransaction* tx, Tzr1xFileHeaderAccess* h, const char tag[4],
                                         bool newChain, const TzrMemoryStream& stream, uint32_t& root) {
  // The length field in the first block has 32 bits.
  if (stream.size() > 0xFFFFFFFFull) return TzrStatus::Error(zrecInvalidParameter, "stream too long");
  const uint32_t per = m_file->m_usableBlockSize - kData;
  TzrBlockRef block;
  if (newChain) {
    ZR_RETURN_IF_ERROR(NewStreamBlock(tx, h, nullptr, block));
    root = zrLoad32(block.Data() + 4);
  } else {
    ZR_RETURN_IF_ERROR(FreeBlocks(tx, h, true, root));
    ZR_RETURN_IF_ERROR(ReadStreamBlock(tx, true, root, block));
    std::memset(block.Data() + kData, 0, per);  // nothing of the old contents stays
  }
  uint8_t* b = block.Data();
  // After a rewrite this link still names a block that was just freed, so it has to be reset even
  // when no further block follows.
  zrStore32(b + kNext, zrNoBlock);
  zrStore32(b + kFirst, root);
  std::memcpy(b + kTag, tag, 4);
  zrStore32(b + kLength, uint32_t(stream.size()));
  size_t done = std::min<size_t>(per, stream.size());
  // An empty stream keeps its one block with length 0; the copy is skipped because data() of an
  // empty vector may be null.
  if (done) std::memcpy(b + kData, stream.data(), done);
  while (done < stream.size()) {
    TzrBlockRef next;
    ZR_RETURN_IF_ERROR(NewStreamBlock(tx, h, block.Data(), next));
    uint8_t* nb = next.Data();
    zrStore32(nb + kFirst, root);
    std::memcpy(nb + kTag, tag, 4);
    const size_t part = std::min<size_t>(per, stream.size() - done);
    std::memcpy(nb + kData, stream.data() + done, part);
    done += part;
    // The block just filled becomes the previous one, which the next round links to its new block.
    block = std::move(next);
  }
  return TzrStatus::Ok();
}

TzrStatus Tzr1xStreamEngine::FreeChain(TzrBaseTransaction* tx, uint32_t firstBlock) {
  std::unique_ptr<TzrBaseFileHeaderAccess> access;
  Tzr1xFileHeaderAccess* h = nullptr;
  ZR_RETURN_IF_ERROR(zrHeaderAccess(m_file, tx, true, access, h));
  return FreeBlocks(tx, h, false, firstBlock);
}

// Reads a chain into stream, trusting neither its length nor its links. On failure stream is left
// empty, so a caller does not get part of the data.
TzrStatus Tzr1xStreamEngine::ReadChain(TzrBaseTransaction* tx, uint32_t firstBlock, TzrMemoryStream& stream) {
  stream.clear();
  const uint32_t per = m_file->m_usableBlockSize - kData;
  TzrBlockRef block;
  ZR_RETURN_IF_ERROR(ReadStreamBlock(tx, false, firstBlock, block));
  const uint32_t length = zrLoad32(block.Data() + kLength);
  // A length no chain of this file could hold is damage, not a request for
  // memory.
  if (uint64_t(length) > uint64_t(m_file->m_blockCount) * per) return Corrupt(m_file, "length beyond the file", firstBlock);
  stream.resize(length);
  size_t done = 0;
  uint32_t n = firstBlock;
  // A sound chain has exactly the blocks its length needs, each after the
  // first naming the first and carrying no length, the last ending the
  // chain; a chain that loops or runs on fails one of these.
  for (;;) {
    const size_t part = std::min<size_t>(per, length - done);
    if (part) std::memcpy(stream.data() + done, block.Data() + kData, part);
    done += part;
    const uint32_t next = zrLoad32(block.Data() + kNext);
    // Tested before the link is followed, so a zero-length stream ends at its first block and a
    // chain looping back into its middle is caught once the length is used up.
    if (done == length) {
      if (next == zrNoBlock) break;
      stream.clear();
      return Corrupt(m_file, "chain runs on past its length", n);
    }
    if (next == zrNoBlock || next == firstBlock) {
      stream.clear();
      return Corrupt(m_file, "chain ends before its length", n);
    }
    block.Release();
    TzrStatus s = ReadStreamBlock(tx, false, next, block);
    if (s.ok() && (zrLoad32(block.Data() + kFirst) != firstBlock || zrLoad32(block.Data() + kLength) != 0))
      s = Corrupt(m_file, "chain leaves its stream", next);
    if (!s.ok()) {
      stream.clear();
      return s;
    }
    n = next;
  }
  return TzrStatus::Ok();
}

TzrStatus Tzr1xStreamEngine::WriteChain(TzrBaseTransaction* tx, uint32_t& root, const TzrMemoryStream& stream,
                                        bool newChain, const char tag[4]) {
  std::unique_ptr<TzrBaseFileHeaderAccess> access;
  Tzr1xFileHeaderAccess* h = nullptr;
  ZR_RETURN_IF_ERROR(zrHeaderAccess(m_file, tx, true, access, h));
  return WriteBlocks(tx, h, tag, newChain, stream, root);
}

// Decodes the map in its stored order, which WriteStream's binary search relies on. An entry takes
// 5 bytes plus the name, so "Notes" takes 10. Each size is checked before the bytes are read, and
// damage leaves map empty.
TzrStatus Tzr1xStreamEngine::ReadStreamMap(TzrBaseTransaction* tx, uint32_t mapRoot, std::vector<MapEntry>& map) {
  map.clear();
  if (mapRoot == 0) return TzrStatus::Ok();
  TzrMemoryStream bytes;
  ZR_RETURN_IF_ERROR(ReadChain(tx, mapRoot, bytes));
  auto bad = [&] {
    map.clear();
    return Corrupt(m_file, "damaged stream name map", mapRoot);
  };
  if (bytes.size() < 4) return bad();
  const uint32_t count = zrLoad32(bytes.data());
  size_t p = 4;
  for (uint32_t i = 0; i < count; ++i) {
    if (p + 1 > bytes.size()) return bad();
    const size_t len = bytes[p++];
    if (p + len + 4 > bytes.size()) return bad();
    map.push_back({std::string(reinterpret_cast<const char*>(bytes.data() + p), len), zrLoad32(bytes.data() + p + len)});
    p += len + 4;
  }
  return TzrStatus::Ok();
}

TzrStatus Tzr1xStreamEngine::WriteStreamMap(TzrBaseTransaction* tx, Tzr1xFileHeaderAccess* h,
                                            const std::vector<MapEntry>& map) {
  uint8_t* area = h->Area(1);
  uint32_t root = zrLoad32(area + kMapRoot);
  // An empty map is not stored as a stream: its chain is freed and the root goes back to 0, which
  // ReadStreamMap takes as no entries.
  if (map.empty()) {
    if (root != 0) ZR_RETURN_IF_ERROR(FreeBlocks(tx, h, false, root));
    zrStore32(area + kMapRoot, 0);
    return TzrStatus::Ok();
  }
  TzrMemoryStream bytes(4);
  zrStore32(bytes.data(), uint32_t(map.size()));
  for (const MapEntry& e : map) {
    // One byte is enough because WriteStream refuses names over 255 characters.
    bytes.push_back(uint8_t(e.name.size()));
    bytes.insert(bytes.end(), e.name.begin(), e.name.end());
    uint8_t first[4];
    zrStore32(first, e.first);
    bytes.insert(bytes.end(), first, first + 4);
  }
  ZR_RETURN_IF_ERROR(WriteBlocks(tx, h, "SMAP", root == 0, bytes, root));
  zrStore32(area + kMapRoot, root);
  return TzrStatus::Ok();
}

TzrStatus Tzr1xStreamEngine::GetStreamNames(TzrBaseTransaction* tx, std::vector<std::string>& names) {
  names.clear();
  std::unique_ptr<TzrBaseFileHeaderAccess> access;
  Tzr1xFileHeaderAccess* h = nullptr;
  ZR_RETURN_IF_ERROR(zrHeaderAccess(m_file, tx, false, access, h));
  const uint32_t dictRoot = zrLoad32(h->Area(1) + kDictRoot);
  std::vector<MapEntry> map;
  ZR_RETURN_IF_ERROR(ReadStreamMap(tx, zrLoad32(h->Area(1) + kMapRoot), map));
  for (const MapEntry& e : map) names.push_back(e.name);
  if (dictRoot != 0) names.push_back("DICT");
  return TzrStatus::Ok();
}

TzrStatus Tzr1xStreamEngine::ReadStream(TzrBaseTransaction* tx, const std::string& name, TzrMemoryStream& stream) {
  stream.clear();
  uint32_t root = 0;
  {
    // The header access lives only in this scope, so it is gone before the chain itself is read.
    std::unique_ptr<TzrBaseFileHeaderAccess> access;
    Tzr1xFileHeaderAccess* h = nullptr;
    ZR_RETURN_IF_ERROR(zrHeaderAccess(m_file, tx, false, access, h));
    if (zrIsDictStream(name)) {
      root = zrLoad32(h->Area(1) + kDictRoot);
    } else {
      std::vector<MapEntry> map;
      ZR_RETURN_IF_ERROR(ReadStreamMap(tx, zrLoad32(h->Area(1) + kMapRoot), map));
      for (const MapEntry& e : map)
        if (strcasecmp(e.name.c_str(), name.c_str()) == 0) root = e.first;
    }
  }
  if (root == 0) return NotStored(name);
  return ReadChain(tx, root, stream);
}

TzrStatus Tzr1xStreamEngine::WriteStream(TzrBaseTransaction* tx, const std::string& name, const TzrMemoryStream& stream) {
  if (name.empty() || name.size() > 255)
    return TzrStatus::Error(zrecInvalidParameter,
                            zrFormat("A stream name must have 1 to 255 characters (\"%.40s\" has %zu)", name.c_str(), name.size()));
  std::unique_ptr<TzrBaseFileHeaderAccess> access;
  Tzr1xFileHeaderAccess* h = nullptr;
  ZR_RETURN_IF_ERROR(zrHeaderAccess(m_file, tx, true, access, h));
  uint8_t* area = h->Area(1);
  if (zrIsDictStream(name)) {
    uint32_t root = zrLoad32(area + kDictRoot);
    ZR_RETURN_IF_ERROR(WriteBlocks(tx, h, "DICT", root == 0, stream, root));
    zrStore32(area + kDictRoot, root);
    return TzrStatus::Ok();
  }
  std::vector<MapEntry> map;
  ZR_RETURN_IF_ERROR(ReadStreamMap(tx, zrLoad32(area + kMapRoot), map));
  // Finds the first entry not below the name, regardless of case. That is either the stream itself
  // or the place where a new entry keeps the map sorted.
  auto it = std::lower_bound(map.begin(), map.end(), name, [](const MapEntry& e, const std::string& n) {
    return strcasecmp(e.name.c_str(), n.c_str()) < 0;
  });
  if (it != map.end() && strcasecmp(it->name.c_str(), name.c_str()) == 0) {
    // The first block is kept on a rewrite, so the map entry stays valid as it is.
    ZR_RETURN_IF_ERROR(WriteBlocks(tx, h, "USER", false, stream, it->first));
  } else {
    uint32_t root = 0;
    // The stream is written before the map, so the map does not name a chain that failed to be
    // written.
    ZR_RETURN_IF_ERROR(WriteBlocks(tx, h, "USER", true, stream, root));
    map.insert(it, MapEntry{name, root});
  }
  return WriteStreamMap(tx, h, map);
}

TzrStatus Tzr1xStreamEngine::DeleteStream(TzrBaseTransaction* tx, const std::string& name) {
  std::unique_ptr<TzrBaseFileHeaderAccess> access;
  Tzr1xFileHeaderAccess* h = nullptr;
  ZR_RETURN_IF_ERROR(zrHeaderAccess(m_file, tx, true, access, h));
  uint8_t* area = h->Area(1);
  if (zrIsDictStream(name)) {
    const uint32_t root = zrLoad32(area + kDictRoot);
    if (root == 0) return NotStored(name);
    ZR_RETURN_IF_ERROR(FreeBlocks(tx, h, false, root));
    zrStore32(area + kDictRoot, 0);
    return TzrStatus::Ok();
  }
  std::vector<MapEntry> map;
  ZR_RETURN_IF_ERROR(ReadStreamMap(tx, zrLoad32(area + kMapRoot), map));
  auto it = std::find_if(map.begin(), map.end(),
                         [&](const MapEntry& e) { return strcasecmp(e.name.c_str(), name.c_str()) == 0; });
  if (it == map.end()) return NotStored(name);
  // Freed while the entry still gives the first block; the shortened map is written afterwards.
  ZR_RETURN_IF_ERROR(FreeBlocks(tx, h, false, it->first));
  map.erase(it);
  return WriteStreamMap(tx, h, map);
}
