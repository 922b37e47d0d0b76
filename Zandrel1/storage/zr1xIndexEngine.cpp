// zr1xIndexEngine: see the header for the layouts and invariants.
#include "zr1xIndexEngine.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>

#include "zr1xKeys.h"
#include "zrllByteOrder.h"

namespace {

// Offsets in the fixed part of an index block, whose signature is at 0 and block number at 4.
// Entries start at 40. A leaf keeps its run of entries anywhere in its slot array, beginning at
// slot kStart, so it can grow and shrink at both ends; an inner page keeps kStart at 0. The
// stamp's high half is set when the page is made and its low half changes with each read for
// modifying.
enum : uint32_t { kStamp = 16, kPrev = 24, kNext = 28, kStart = 32, kCount = 34, kType = 36, kIndexNo = 37 };
// Tables of the index header block, each with 256 places picked by index number: 2-byte key
// lengths from 40 (40 + 512 = 552), then 4-byte key counts, roots and page counts (552 + 1024 =
// 1576, and so on up to 3624). Moving one offset moves all that follow.
enum : uint32_t { kHdrKeyLen = 40, kHdrKeys = 552, kHdrRoot = 1576, kHdrPages = 2600, kHdrEnd = 3624 };
// The index header block has type 0, left by the clearing in IndexAdded, so a page number that
// leads to the header, or the other way round, is caught by the type checks.
constexpr uint8_t kInner = 1, kLeaf = 2;
// Bounds each descent and recursion. A damaged file whose child pointers form a loop then ends in
// zrecCorruptFile instead of running on or using up the stack.
constexpr int kMaxIndexDepth = 32;

uint32_t Start(const uint8_t* page) { return zrLoad16(page + kStart); }
uint32_t Count(const uint8_t* page) { return zrLoad16(page + kCount); }

// A reference key is its own record reference, so its leaf entries carry no separate 8-byte
// reference. A missing key descriptor gives false, because dynamic_cast of a null pointer is null.
bool IsRefKey(const TzrIndexDescriptor& index) {
  return dynamic_cast<const TzrRefKeyDescriptor*>(index.KeyDescriptor()) != nullptr;
}

// Called with dictionary items of whatever kind; an item that is not an index descriptor passes,
// since there is nothing here to check in it.
TzrStatus CheckIndexClass(TzrDataDictionary& dict, const TzrDictionaryItem* item) {
  auto* index = dynamic_cast<const TzrIndexDescriptor*>(item);
  if (!index) return TzrStatus::Ok();
  return zrCheckIndexDescriptor(dict, *index);
}
TzrStatus CheckIndicesClass(TzrDataDictionary& dict, const TzrDictionaryItem*) {
  return zrCheck1xSignature(dict, "Tzr1xIndicesEngine");
}
// Both classes are registered so that their names and checks can be found, but an index engine
// needs its indices engine, key engine and file, which the general creation call does not carry.
// Creation goes through Tzr1xIndicesEngine::Create and MakeIndex.
TzrStatus NoIndexCreate(const TzrSubEngineArgs&, std::unique_ptr<TzrBaseSubEngine>&) {
  return TzrStatus::Error(zrecNotApplicable, "index engines are made by the indices engine");
}

const TzrSubEngineClass g_indexClass = {"Tzr1xIndexEngine", TzrSubEngineKind::Index, CheckIndexClass, NoIndexCreate};
const TzrSubEngineClass g_indicesClass = {"Tzr1xIndicesEngine", TzrSubEngineKind::Indices, CheckIndicesClass, NoIndexCreate};

// Gives 16 random bits for the high half of a new page's stamp. The generator is per thread and
// seeded once, so no lock is needed.
uint32_t RandomHigh() {
  thread_local std::mt19937 rng{std::random_device{}()};
  return rng() & 0xFFFF;
}

TzrStatus OutOfRange(uint32_t i) {
  return TzrStatus::Error(zrecIndexNumberOutOfRange, zrFormat("Index number passed to routine is out of range [%u]", i));
}

}  // namespace

// The kinds are registered before the engines that belong to them, and Done1xIndexEngines undoes
// it all in the reverse order. A new registration here needs its counterpart there.
void Init1xIndexEngines() {
  TzrBaseSubEngine::RegisterKind(TzrSubEngineKind::Indices);
  TzrBaseSubEngine::RegisterKind(TzrSubEngineKind::Index);
  TzrBaseSubEngine::RegisterKind(TzrSubEngineKind::Key);
  (void)TzrBaseSubEngine::RegisterEngine(g_indexClass, "zr1xDefault");
  (void)TzrBaseSubEngine::RegisterEngine(g_indicesClass, "zr1xDefault");
}
void Done1xIndexEngines() {
  TzrBaseSubEngine::UnregisterEngine(g_indicesClass);
  TzrBaseSubEngine::UnregisterEngine(g_indexClass);
  TzrBaseSubEngine::UnregisterKind(TzrSubEngineKind::Key);
  TzrBaseSubEngine::UnregisterKind(TzrSubEngineKind::Index);
  TzrBaseSubEngine::UnregisterKind(TzrSubEngineKind::Indices);
}

const TzrSubEngineClass& Tzr1xIndexEngine::Class() { return g_indexClass; }
const TzrSubEngineClass& Tzr1xIndicesEngine::Class() { return g_indicesClass; }

// --- Geometry and checks ------------------------------------------------------------

void Tzr1xIndexEngine::Geometry(uint32_t usable, uint32_t keyLength, bool duplicates, bool refKey, uint32_t& k,
                                uint32_t& ci, uint32_t& cl) {
  // Keys over 32 bytes are padded to a multiple of 4, so 33 takes 36 bytes while 32 stays 32.
  // zrCheckIndexDescriptor has the same rule and must change with this one, as must the file
  // format.
  k = keyLength > 32 ? (keyLength + 3) & ~3u : keyLength;
  // Separators carry a reference only where equal keys can occur, since there the key alone does
  // not tell which child holds an entry. Leaf entries carry one unless the key is the reference.
  const bool innerRef = duplicates && !refKey, leafRef = !refKey;
  const uint32_t ki = k + (innerRef ? 8 : 0), el = k + (leafRef ? 8 : 0);
  // An inner page has one child more than it has keys: the first child takes 4 bytes at 40 and
  // each entry after it is a key and the child to its right. With 4096 usable bytes, a 10-byte key
  // and duplicates, ki and el are both 18, so ci = 4052 / 22 = 184 and cl = 4056 / 18 = 225. A
  // block too small for its header gives 0 instead of wrapping around.
  ci = usable > 44 ? (usable - 44) / (ki + 4) : 0;
  cl = usable > 40 && el ? (usable - 40) / el : 0;
}

TzrStatus zrCheckIndexDescriptor(TzrDataDictionary& dict, const TzrIndexDescriptor& index) {
  ZR_RETURN_IF_ERROR(zrCheck1xSignature(dict, "Tzr1xIndexEngine"));
  const TzrBaseKeyDescriptor* key = index.KeyDescriptor();
  const uint32_t length = key ? uint32_t(std::max(0, key->GetKeyLengthFor(dict))) : 0;
  const bool refKey = IsRefKey(index), innerRef = index.allowDuplicates && !refKey;
  const uint32_t k = length > 32 ? (length + 3) & ~3u : length;
  const uint64_t el = k + (refKey ? 0 : 8);
  // The space for three entries in either kind of page: 44 + 3 (k + 4) for an inner page, with 24
  // more for three references, and 40 + 3 el for a leaf. A 100-byte key with duplicates needs
  // max(56 + 300 + 24, 40 + 324) = 380 bytes.
  const uint64_t need = std::max<uint64_t>(56 + 3ull * k + (innerRef ? 24 : 0), 40 + 3 * el);
  TzrFileDescriptor* file = index.FileDescriptor();
  for (int i = 0; i < kzrBlockSizeCount; ++i) {
    if (uint64_t(dict.GetBlockSize(i)) >= need) {
      // The first size that suffices is taken in the order the dictionary numbers them. The file's
      // size index is raised but not lowered, so that one file can serve several indexes, the one
      // with the largest need deciding.
      if (file && file->blockSizeIndex < i) file->blockSizeIndex = uint8_t(i);
      return TzrStatus::Ok();
    }
  }
  return TzrStatus::Error(zrecMaxKeySizeExceeded, zrFormat("Maximum key size has been exceeded. Index: #%d %s",
                                                           index.indexNumber, index.name.c_str()));
}

// --- Header access -------------------------------------------------------------------

uint32_t Tzr1xIndexHeaderAccess::Root() const { return zrLoad32(m_block.Data() + kHdrRoot + 4 * m_index); }
// The setters write straight into the held header block, so the access must have been made with
// forModify. m_index picks the place in each table and is set by CreateHeaderAccess.
void Tzr1xIndexHeaderAccess::SetRoot(uint32_t page) { zrStore32(m_block.Data() + kHdrRoot + 4 * m_index, page); }
uint32_t Tzr1xIndexHeaderAccess::PageCount() const { return zrLoad32(m_block.Data() + kHdrPages + 4 * m_index); }
void Tzr1xIndexHeaderAccess::SetPageCount(uint32_t n) { zrStore32(m_block.Data() + kHdrPages + 4 * m_index, n); }
uint32_t Tzr1xIndexHeaderAccess::KeyCount() const { return zrLoad32(m_block.Data() + kHdrKeys + 4 * m_index); }
void Tzr1xIndexHeaderAccess::SetKeyCount(uint32_t n) { zrStore32(m_block.Data() + kHdrKeys + 4 * m_index, n); }

// --- Index engine -----------------------------------------------------------------------

Tzr1xIndexEngine::Tzr1xIndexEngine(Tzr1xIndicesEngine* indices, std::unique_ptr<TzrBaseKeyEngine> key,
                                   TzrBaseFile* file, uint32_t number, bool duplicates, bool refKey)
    : TzrBaseIndexEngine(indices, std::move(key), file, number, duplicates, refKey) {
  // The sizes computed here fix the layout of this index's pages and are used without further
  // checks by the slot arithmetic below. They follow from the key length, the duplicates flag and
  // the block size, so none of these can change while pages exist.
  m_usable = file->m_usableBlockSize;
  Geometry(m_usable, uint32_t(m_keyEngine->KeyLength()), duplicates, refKey, m_k, m_ci, m_cl);
  m_innerRef = duplicates && !refKey;
  m_leafRef = !refKey;
  m_ki = m_k + (m_innerRef ? 8 : 0);
  m_ei = m_ki + 4;
  m_el = m_k + (m_leafRef ? 8 : 0);
  // At least one byte long, so that data() is a real address for InitKey even when the key length
  // is 0.
  m_nullKey.assign(std::max<uint32_t>(m_k, 1), 0);
  m_keyEngine->InitKey(m_nullKey.data());
  // When the composite key is one 32-bit integer field, its offset and direction are kept here,
  // and Compare can order keys without calling the key engine.
  if (const auto* c = dynamic_cast<const TzrCompositeKeyEngine*>(m_keyEngine.get()))
    m_int32Key = c->LoneInt32Field(m_int32Offset, m_int32Ascending);
}

// Reads a tree page and checks its type and bounds before anyone computes a slot address from
// them. The slot loops elsewhere rely on this: a leaf's run must end within m_cl slots and an
// inner page must start at 0 with at most m_ci keys. The header block, of type 0, fails here.
TzrStatus Tzr1xIndexEngine::ReadPage(TzrBaseTransaction* tx, bool forModify, uint32_t n, TzrBlockRef& page) {
  ZR_RETURN_IF_ERROR(Tzr1xIndicesEngine::ReadIndexBlock(m_file, tx, forModify, n, page));
  const uint8_t type = page.Data()[kType];
  const uint32_t count = Count(page.Data()), start = Start(page.Data());
  const bool sound = (type == kLeaf && start + count <= m_cl) || (type == kInner && start == 0 && count <= m_ci);
  // (The index number byte is not checked: it goes stale when an earlier
  // index is removed and the later ones move down.)
  if (!sound) {
    page.Release();
    return TzrStatus::Error(zrecNotIndexBlock, zrFormat("Block just read from file is not a valid index block [%s, block %u]",
                                                        m_file->m_name.c_str(), n));
  }
  return TzrStatus::Ok();
}

// The counterpart of ReadPage for a block held by a TzrKeptBlock, with the same checks. The
// returned pointer leads into the kept image and is good only while kept goes on holding it; on an
// unsound page kept is released, so the bad image is not used again.
TzrStatus Tzr1xIndexEngine::ReadKeptPage(TzrKeptBlock& kept, uint32_t n, const uint8_t*& page) {
  page = nullptr;
  const uint8_t* b = nullptr;
  ZR_RETURN_IF_ERROR(zrReadKeptSubEngineBlock(m_file, kept, n, "ZRIH", zrecNotIndexBlock,
                                              "Block just read from file is not a valid index block", b));
  const uint8_t type = b[kType];
  const uint32_t count = Count(b), start = Start(b);
  const bool sound = (type == kLeaf && start + count <= m_cl) || (type == kInner && start == 0 && count <= m_ci);
  if (!sound) {
    kept.Release();
    return TzrStatus::Error(zrecNotIndexBlock, zrFormat("Block just read from file is not a valid index block [%s, block %u]",
                                                        m_file->m_name.c_str(), n));
  }
  page = b;
  return TzrStatus::Ok();
}

TzrStatus Tzr1xIndexHeaderAccess::FileHeader(Tzr1xFileHeaderAccess*& v1) {
  // The file header is fetched for modifying at the first page allocation or release and then
  // reused for the life of this access. Most key changes neither add nor free a page and so do not
  // touch it.
  if (!m_v1) ZR_RETURN_IF_ERROR(zrHeaderAccess(m_file, m_tx, true, m_fileHeader, m_v1));
  v1 = m_v1;
  return TzrStatus::Ok();
}

TzrStatus Tzr1xIndexEngine::CreateHeaderAccess(TzrBaseTransaction* tx, bool forModify, Tzr1xIndexHeaderAccess& h) {
  h.m_index = m_indexNumber;
  h.m_file = m_file;
  h.m_tx = tx;
  // The index header block stays where it was made for the life of the
  // file; its number is looked up once (and again should the block read
  // not be an index header).
  if (m_headerBlock != zrNoBlock) {
    // The block is taken only when its type is 0. Any failure of this first attempt, a read error
    // included, falls through to the lookup in the file header, whose own error is the one
    // reported.
    TzrStatus s = Tzr1xIndicesEngine::ReadIndexBlock(m_file, tx, forModify, m_headerBlock, h.m_block);
    if (s.ok() && h.m_block.Data()[kType] == 0) return s;
    h.m_block.Release();
  }
  uint32_t block = zrNoBlock;
  ZR_RETURN_IF_ERROR(m_indices->IndexHeaderBlock(m_file, tx, block));
  ZR_RETURN_IF_ERROR(Tzr1xIndicesEngine::ReadIndexBlock(m_file, tx, forModify, block, h.m_block));
  if (h.m_block.Data()[kType] != 0) {
    h.m_block.Release();
    return TzrStatus::Error(zrecNotIndexBlock, zrFormat("Block just read from file is not a valid index block [%s, block %u]",
                                                        m_file->m_name.c_str(), block));
  }
  // Remembered only after the block has passed the type check, so that KeptRoot and later calls
  // start from a number that was right once.
  m_headerBlock = block;
  return TzrStatus::Ok();
}

// Takes a block from the file, makes it an empty page with no neighbours and counts it in the
// index header. The caller links it into the leaf chain or the tree and sets its start and count,
// which are 0 here. h must be held for modifying.
TzrStatus Tzr1xIndexEngine::NewPage(TzrBaseTransaction* tx, Tzr1xIndexHeaderAccess& h, uint8_t type, TzrBlockRef& page) {
  Tzr1xFileHeaderAccess* v1 = nullptr;
  ZR_RETURN_IF_ERROR(h.FileHeader(v1));
  ZR_RETURN_IF_ERROR(v1->AllocateBlock(tx, page));
  uint8_t* b = page.Data();
  // The first 8 bytes are left out because the block number at 4 belongs to the allocated block
  // and is read back later as the page's own number.
  std::memset(b + 8, 0, m_usable - 8);
  std::memcpy(b, "ZRIH", 4);
  // The high 32 bits are 16 random bits and the low 16 bits of the transaction number. They stay
  // with the page for its life and tell it from another page made later in the same block;
  // RememberLastLeaf keeps them for that comparison.
  zrStore64(b + kStamp, uint64_t(RandomHigh() << 16 | (tx->m_number & 0xFFFF)) << 32);
  zrStore32(b + kPrev, zrNoBlock);
  zrStore32(b + kNext, zrNoBlock);
  b[kType] = type;
  b[kIndexNo] = uint8_t(m_indexNumber);
  h.SetPageCount(h.PageCount() + 1);
  return TzrStatus::Ok();
}

// Counts the page out and gives its block back to the file. The page must already be unlinked from
// its parent and from the leaf chain, since its contents are not usable afterwards.
TzrStatus Tzr1xIndexEngine::FreePage(Tzr1xIndexHeaderAccess& h, uint8_t* page) {
  Tzr1xFileHeaderAccess* v1 = nullptr;
  ZR_RETURN_IF_ERROR(h.FileHeader(v1));
  h.SetPageCount(h.PageCount() - 1);
  return zrFreeBlockCleared(v1, page, m_usable);
}

int Tzr1xIndexEngine::Compare(const uint8_t* k1, uint64_t r1, const uint8_t* k2, uint64_t r2, int n, int p,
                              bool useRef) const {
  // The integer shortcut is skipped when p is positive, as a partial comparison is then asked for,
  // which the key engine has to do.
  int c = m_int32Key && p <= 0 ? Int32KeyOrder(k1, k2, m_int32Offset, m_int32Ascending)
                               : m_keyEngine->CompareKeys(k1, k2, n, p);
  // Equal keys are ordered by reference, compared as signed numbers: a reference with the top bit
  // set comes before 1. Insertion, search and the tree check all go through this order, so a
  // change here would make existing trees unsearchable.
  if (c == 0 && useRef) c = int64_t(r1) < int64_t(r2) ? -1 : int64_t(r1) > int64_t(r2) ? 1 : 0;
  return c;
}

uint64_t Tzr1xIndexEngine::LeafRef(const uint8_t* page, uint32_t slot) const {
  const uint8_t* e = page + 40 + slot * m_el;
  return m_leafRef ? zrLoad64(e + m_k) : zrLoad64(e);  // a reference key is its own reference
}
uint32_t Tzr1xIndexEngine::Child(const uint8_t* page, uint32_t i) const { return zrLoad32(page + 40 + i * m_ei); }
void Tzr1xIndexEngine::SetChild(uint8_t* page, uint32_t i, uint32_t child) const {
  zrStore32(page + 40 + i * m_ei, child);
}

void Tzr1xIndexEngine::WriteLeaf(uint8_t* page, uint32_t slot, const uint8_t* key, uint64_t ref) const {
  uint8_t* e = LeafKey(page, slot);
  // Clearing the whole entry first keeps the padding zero: a 33-byte key has its reference at 36,
  // and bytes 33 to 35 would otherwise hold whatever the slot had before.
  std::memset(e, 0, m_el);
  std::memcpy(e, key, m_keyEngine->KeyLength());
  if (m_leafRef) zrStore64(e + m_k, ref);
}

// Copies a leaf entry in the form of a separator. This works because the leaf stores the reference
// directly behind the padded key, as a separator does, so the first m_ki bytes are the key and,
// where duplicates need it, the reference.
void Tzr1xIndexEngine::EntryBytes(uint8_t* page, uint32_t slot, std::vector<uint8_t>& out) const {
  out.assign(LeafKey(page, slot), LeafKey(page, slot) + m_ki);
}

// Binary search in either kind of page. Without a match pos is the first entry greater than the
// key, or one past the last. In an inner page that is the child to descend to in both cases,
// because a separator equals the greatest entry of the child on its left: with separators 10 and
// 20, key 20 gives child 1 and key 21 gives child 2. Leaf positions are absolute slots, not counts
// from kStart.
bool Tzr1xIndexEngine::FindInPage(const uint8_t* page, const uint8_t* key, uint64_t ref, int n, int p, bool useRef,
                                  uint32_t& pos) const {
  const bool leaf = page[kType] == kLeaf;
  // Signed, because an empty page gives hi = lo - 1, which is -1 at start 0.
  int64_t lo = leaf ? Start(page) : 0, hi = lo + int64_t(Count(page)) - 1;
  while (lo <= hi) {
    const int64_t mid = (lo + hi) / 2;
    const uint8_t* e = leaf ? page + 40 + mid * m_el : page + 44 + mid * m_ei;
    const uint64_t r = !useRef ? 0 : leaf ? LeafRef(page, uint32_t(mid)) : zrLoad64(e + m_k);
    const int c = Compare(key, ref, e, r, n, p, useRef);
    if (c < 0) hi = mid - 1;
    else if (c > 0) lo = mid + 1;
    else {
      pos = uint32_t(mid);
      return true;
    }
  }
  pos = uint32_t(lo);
  return false;
}

// Puts the path on one leaf entry and copies what is needed to find it again: page, stamp and slot
// for the quick way, key and reference for the case that the page changes. The copies let the
// caller release the page. Callers that want a crack set m_state after this call.
void Tzr1xIndexEngine::PlacePath(Tzr1xIndexPath& path, uint8_t* page, uint32_t slot) const {
  path.m_page = zrLoad32(page + 4);
  path.m_stamp = zrLoad64(page + kStamp);
  path.m_slot = slot;
  path.m_state = zrpsOnEntry;
  path.m_deleted = false;
  path.m_ref = LeafRef(page, slot);
  std::memcpy(path.m_key.get(), LeafKey(page, slot), m_keyEngine->KeyLength());
  path.m_keyValid = true;
}

// --- Search and stepping ---------------------------------------------------------------

TzrStatus Tzr1xIndexEngine::Search(TzrBaseTransaction* tx, Tzr1xIndexHeaderAccess& h, uint32_t root, uint8_t action,
                                   Tzr1xIndexPath& path, uint64_t ref, const uint8_t* key, int n, int p, bool& found,
                                   TzrKeptBlock* levels) {
  path.Clear();
  found = false;
  // Reference 0 means that any entry with the key will do. In an index without duplicates the
  // reference is not compared at all.
  const bool useRef = m_innerRef && ref != 0;
  uint32_t pageNo = root;
  TzrBlockRef page;
  // The page of each level; the top levels come through the kept blocks
  // outside a transaction (the committed image, as the cache would give it),
  // and stay valid while those keep them.
  const uint8_t* data = nullptr;
  for (int depth = 0;; ++depth) {
    if (depth > kMaxIndexDepth) return TzrStatus::Error(zrecCorruptFile, "index tree too deep");
    // Kept blocks show committed contents, so they are used only without a transaction; inside one
    // the pages must come through ReadPage, which sees the transaction's own changes. Deeper
    // levels than there are kept blocks for also take the ordinary read.
    if (levels && !tx && depth < kKeptDescentBlocks - 1) {
      ZR_RETURN_IF_ERROR(ReadKeptPage(levels[depth], pageNo, data));
    } else {
      ZR_RETURN_IF_ERROR(ReadPage(tx, false, pageNo, page));
      data = page.Data();
    }
    if (data[kType] == kLeaf) break;
    uint32_t pos;
    FindInPage(data, key, ref, n, p, useRef, pos);
    pageNo = Child(data, pos);
    page.Release();
  }
  uint8_t* b = const_cast<uint8_t*>(data);  // read only
  const uint32_t start = Start(b), count = Count(b);
  if (count == 0) {
    // A leaf without entries gives no neighbour to place the path on, so it is left at the end
    // with found false.
    path.SetToEnd();
    return TzrStatus::Ok();
  }
  uint32_t slot;
  if (FindInPage(b, key, ref, n, p, useRef, slot)) {
    // The three actions whose result lies at or before the start of the equal run walk backwards;
    // the others walk forwards. With 10 20 20 20 30 and key 20, first-equal ends on the first 20,
    // last-less on 10, last-equal on the third 20 and first-greater on 30.
    const bool backward = action == zrkaFirstEqual || action == zrkaFirstGreaterOrEqual || action == zrkaLastLess;
    // The walk is needed when the entry itself is not wanted, or when several entries can match:
    // duplicates searched without a reference, or a comparison of part of the key. Otherwise the
    // entry found is the only one and the path goes straight on it.
    if (action == zrkaFirstGreater || action == zrkaLastLess || (m_duplicates && !useRef) || n != 0 || p != 0) {
      // The run of equal keys is walked in this leaf first: when a key that
      // differs follows it here, the path goes straight where the steps
      // below would leave it (on that key, or back on the run's last one).
      // A run that reaches the leaf's edge is walked on from its last key.
      const uint32_t end = start + count;
      uint32_t s = slot;
      auto equal = [&](uint32_t at) { return m_keyEngine->CompareKeys(b + 40 + at * m_el, key, n, p) == 0; };
      if (backward)
        while (s > start && equal(s - 1)) --s;
      else
        while (s + 1 < end && equal(s + 1)) ++s;
      if (backward ? s > start : s + 1 < end) {
        const uint32_t differing = backward ? s - 1 : s + 1;
        const bool back = action == zrkaFirstEqual || action == zrkaFirstGreaterOrEqual ||
                          action == zrkaLastEqual || action == zrkaLastLessOrEqual;
        PlacePath(path, b, back ? s : differing);
        found = true;
        return TzrStatus::Ok();
      }
      PlacePath(path, b, s);
      page.Release();
      // The header may not have been read yet when the root came from a kept block. The steps need
      // it once the path has run off either end, as they then start again from the root.
      if (!h.m_block) ZR_RETURN_IF_ERROR(CreateHeaderAccess(tx, false, h));
      bool ok = true;
      while (ok) {
        ZR_RETURN_IF_ERROR(backward ? StepPrior(tx, h, path, ok) : StepNext(tx, h, path, ok));
        // The steps leave the path on the first differing entry, or at the begin or end when the
        // run reaches the end of the chain. The actions that want the run's own edge take one step
        // back below, which also works from the begin or end.
        if (ok && m_keyEngine->CompareKeys(path.m_key.get(), key, n, p) != 0) break;
      }
      if (action == zrkaFirstEqual || action == zrkaFirstGreaterOrEqual) ZR_RETURN_IF_ERROR(StepNext(tx, h, path, ok));
      if (action == zrkaLastEqual || action == zrkaLastLessOrEqual) ZR_RETURN_IF_ERROR(StepPrior(tx, h, path, ok));
    } else {
      PlacePath(path, b, slot);
    }
    // True even when the path ran off the chain, as for last-less on the smallest key. Callers
    // that need an entry must look at the path as well, as ScanRange does with IsOnRecord.
    found = true;
    return TzrStatus::Ok();
  }
  // Not found: the path is put in the gap where the key would be. With entries 10 and 30, key 20
  // gives a crack before 30; key 40 gives a crack after 30, since there is no slot to stand
  // before.
  if (slot < start + count) {
    PlacePath(path, b, slot);
    path.m_state = zrpsCrackBefore;
  } else {
    PlacePath(path, b, start + count - 1);
    path.m_state = zrpsCrackAfter;
  }
  page.Release();
  if (!h.m_block) ZR_RETURN_IF_ERROR(CreateHeaderAccess(tx, false, h));
  bool ok;
  // From a crack one step reaches the wanted neighbour: the entry behind the gap going forward,
  // the one in front of it going back. The equality actions take no step and stay on the crack,
  // which makes found false.
  if (action == zrkaFirstGreaterOrEqual || action == zrkaFirstGreater) ZR_RETURN_IF_ERROR(StepNext(tx, h, path, ok));
  if (action == zrkaLastLessOrEqual || action == zrkaLastLess) ZR_RETURN_IF_ERROR(StepPrior(tx, h, path, ok));
  found = !path.IsOnCrack();
  return TzrStatus::Ok();
}

// One entry forward. From the begin it descends along child 0 to the leftmost leaf and needs the
// header; from an entry or a crack it reads the path's page and leaves the rest to StepNextFrom.
// It trusts the page and slot in the path, so callers must have checked or just placed them. At
// the end ok is false and the path is at the end.
TzrStatus Tzr1xIndexEngine::StepNext(TzrBaseTransaction* tx, Tzr1xIndexHeaderAccess& h, Tzr1xIndexPath& path, bool& ok) {
  ok = false;
  TzrBlockRef page;
  uint32_t target;
  if (path.m_state == zrpsBegin) {
    uint32_t n = h.Root();
    if (n == zrNoBlock) return path.SetToEnd(), TzrStatus::Ok();
    for (int depth = 0;; ++depth) {
      if (depth > kMaxIndexDepth) return TzrStatus::Error(zrecCorruptFile, "index tree too deep");
      ZR_RETURN_IF_ERROR(ReadPage(tx, false, n, page));
      if (page.Data()[kType] == kLeaf) break;
      n = Child(page.Data(), 0);
      page.Release();
    }
    target = Start(page.Data());
  } else {
    if (path.m_state < zrpsCrackBefore || path.m_state > zrpsOnEntry) return TzrStatus::Ok();
    ZR_RETURN_IF_ERROR(ReadPage(tx, false, path.m_page, page));
    return StepNextFrom(tx, page, path, ok);
  }
  if (Count(page.Data()) == 0) return path.SetToEnd(), TzrStatus::Ok();
  PlacePath(path, page.Data(), target);
  ok = true;
  return TzrStatus::Ok();
}

// Steps on from a leaf already read. A path on the crack before a slot moves onto that same slot,
// which is how a scan returns the entry after a deleted one without skipping it. Otherwise the
// next slot is taken, or, past the leaf's last entry, the first slot of the next leaf in the
// chain. page may hold another leaf on return.
TzrStatus Tzr1xIndexEngine::StepNextFrom(TzrBaseTransaction* tx, TzrBlockRef& page, Tzr1xIndexPath& path, bool& ok) {
  ok = false;
  uint32_t target;
  const uint32_t start = Start(page.Data()), end = start + Count(page.Data());
  if (path.m_state == zrpsCrackBefore && path.m_slot >= start && path.m_slot < end) {
    target = path.m_slot;
  } else if (path.m_slot + 1 < end && path.m_slot + 1 >= start) {
    target = path.m_slot + 1;
  } else {
    const uint32_t next = zrLoad32(page.Data() + kNext);
    page.Release();
    if (next == zrNoBlock) return path.SetToEnd(), TzrStatus::Ok();
    ZR_RETURN_IF_ERROR(ReadPage(tx, false, next, page));
    target = Start(page.Data());
  }
  if (Count(page.Data()) == 0) return path.SetToEnd(), TzrStatus::Ok();
  PlacePath(path, page.Data(), target);
  ok = true;
  return TzrStatus::Ok();
}

// The mirror image of StepNext: from the end it descends along each page's last child, whose
// number equals the key count because there is one child more than keys.
TzrStatus Tzr1xIndexEngine::StepPrior(TzrBaseTransaction* tx, Tzr1xIndexHeaderAccess& h, Tzr1xIndexPath& path, bool& ok) {
  ok = false;
  TzrBlockRef page;
  uint32_t target;
  if (path.m_state == zrpsEnd) {
    uint32_t n = h.Root();
    if (n == zrNoBlock) return path.SetToBegin(), TzrStatus::Ok();
    for (int depth = 0;; ++depth) {
      if (depth > kMaxIndexDepth) return TzrStatus::Error(zrecCorruptFile, "index tree too deep");
      ZR_RETURN_IF_ERROR(ReadPage(tx, false, n, page));
      if (page.Data()[kType] == kLeaf) break;
      n = Child(page.Data(), Count(page.Data()));
      page.Release();
    }
    if (Count(page.Data()) == 0) return path.SetToBegin(), TzrStatus::Ok();
    target = Start(page.Data()) + Count(page.Data()) - 1;
  } else {
    if (path.m_state < zrpsCrackBefore || path.m_state > zrpsOnEntry) return TzrStatus::Ok();
    ZR_RETURN_IF_ERROR(ReadPage(tx, false, path.m_page, page));
    return StepPriorFrom(tx, page, path, ok);
  }
  PlacePath(path, page.Data(), target);
  ok = true;
  return TzrStatus::Ok();
}

// A path on the crack after a slot steps onto that slot; otherwise the slot before is taken, or
// the last entry of the previous leaf.
TzrStatus Tzr1xIndexEngine::StepPriorFrom(TzrBaseTransaction* tx, TzrBlockRef& page, Tzr1xIndexPath& path, bool& ok) {
  ok = false;
  uint32_t target;
  const uint32_t start = Start(page.Data()), end = start + Count(page.Data());
  if (path.m_state == zrpsCrackAfter && path.m_slot >= start && path.m_slot < end) {
    target = path.m_slot;
  } else if (path.m_slot > start && path.m_slot - 1 < end) {
    target = path.m_slot - 1;
  } else {
    const uint32_t prev = zrLoad32(page.Data() + kPrev);
    page.Release();
    if (prev == zrNoBlock) return path.SetToBegin(), TzrStatus::Ok();
    ZR_RETURN_IF_ERROR(ReadPage(tx, false, prev, page));
    if (Count(page.Data()) == 0) return path.SetToBegin(), TzrStatus::Ok();
    target = Start(page.Data()) + Count(page.Data()) - 1;
  }
  PlacePath(path, page.Data(), target);
  ok = true;
  return TzrStatus::Ok();
}

TzrStatus Tzr1xIndexEngine::FindKey(TzrBaseTransaction* tx, const uint8_t* key, int n, int p, uint64_t ref,
                                    Tzr1xIndexPath& path, uint8_t action, bool& found, TzrKeptBlock* descent) {
  found = false;
  // The search needs the header for the root only.
  uint32_t root = zrNoBlock;
  TzrStatus s;
  Tzr1xIndexHeaderAccess h;  // read here unless the kept header answers
  // descent[0] holds the index header and the following kept blocks the top levels of the tree,
  // which is why Search gets descent + 1. Whenever the kept header cannot answer, the ordinary
  // header access is made.
  if (!(descent && !tx && KeptRoot(descent[0], root, s))) {
    s = CreateHeaderAccess(tx, false, h);
    if (s.ok()) root = h.Root();
  }
  ZR_RETURN_IF_ERROR(s);
  // In an empty index the range actions succeed with the path at the end or the beginning, just as
  // when no entry lies on the wanted side. The equality actions find nothing and leave the path
  // cleared.
  if (root == zrNoBlock) {
    if (action == zrkaFirstGreaterOrEqual || action == zrkaFirstGreater) path.SetToEnd(), found = true;
    else if (action == zrkaLastLessOrEqual || action == zrkaLastLess) path.SetToBegin(), found = true;
    else path.Clear();
    return TzrStatus::Ok();
  }
  return Search(tx, h, root, action, path, ref, key, n, p, found, descent ? descent + 1 : nullptr);
}

// Reads the root number from a kept header block. False means no answer rather than an error: the
// status is set back to ok and the caller looks the header up in the usual way, which reports a
// real read error itself.
bool Tzr1xIndexEngine::KeptRoot(TzrKeptBlock& header, uint32_t& root, TzrStatus& status) {
  if (m_headerBlock == zrNoBlock) return false;
  const uint8_t* b = nullptr;
  status = zrReadKeptSubEngineBlock(m_file, header, m_headerBlock, "ZRIH", zrecNotIndexBlock,
                                    "Block just read from file is not a valid index block", b);
  // Not an index header (any more): CreateHeaderAccess looks its place up again.
  if (!status.ok() || b[kType] != 0) {
    header.Release();
    status = TzrStatus::Ok();
    return false;
  }
  root = zrLoad32(b + kHdrRoot + 4 * m_indexNumber);
  return true;
}

// The quick check before each step: the path's page is read once and its stamp compared with the
// one in the path. Equal stamps mean that the page has not been read for modifying since, so the
// slot still stands for the same entry. On true the page stays held for the step; a failed read
// counts as changed, and the caller goes through RepositionPath.
bool Tzr1xIndexEngine::ReadUnchangedLeaf(TzrBaseTransaction* tx, const Tzr1xIndexPath& path, TzrBlockRef& page) {
  if (path.m_state < zrpsCrackBefore || path.m_state > zrpsOnEntry || !path.m_keyValid) return false;
  // The path may be older than a change in the file's size, so its page number is checked against
  // the block count before the read.
  if (path.m_page == zrNoBlock || path.m_page >= m_file->m_blockCount) return false;
  if (ReadPage(tx, false, path.m_page, page).ok() && page.Data()[kType] == kLeaf &&
      zrLoad64(page.Data() + kStamp) == path.m_stamp)
    return true;
  page.Release();
  return false;
}

// Works out the slot a forward step would reach, without moving the path. It is false when the
// leaf has changed and also at the leaf's last entry, as going on to the next leaf takes another
// read.
bool Tzr1xIndexEngine::NextSlotInLeaf(const uint8_t* d, const Tzr1xIndexPath& path, uint32_t& slot) const {
  // The same checks as ReadPage and ReadUnchangedLeaf make.
  const uint32_t start = Start(d), end = start + Count(d);
  if (std::memcmp(d, "ZRIH", 4) != 0 || d[kType] != kLeaf || end > m_cl || zrLoad64(d + kStamp) != path.m_stamp)
    return false;
  if (path.m_state == zrpsCrackBefore && path.m_slot >= start && path.m_slot < end)
    slot = path.m_slot;
  else if (path.m_slot + 1 < end && path.m_slot + 1 >= start)
    slot = path.m_slot + 1;
  else
    return false;
  return true;
}

// Looks at the next entry without moving the path and without a read of its own. page, key and ref
// are set only on true, and the two pointers lead into the kept image, so they last no longer than
// that does.
bool Tzr1xIndexEngine::PeekNextInKeptLeaf(const TzrKeptBlock& kept, const Tzr1xIndexPath& path,
                                          const uint8_t*& page, uint32_t& slot, const uint8_t*& key,
                                          uint64_t& ref) const {
  if (path.m_state < zrpsCrackBefore || path.m_state > zrpsOnEntry || !path.m_keyValid) return false;
  const uint8_t* d = kept.CurrentImage(m_file, path.m_page);
  if (!d || !NextSlotInLeaf(d, path, slot)) return false;
  page = d;
  key = d + 40 + slot * m_el;
  ref = LeafRef(d, slot);
  return true;
}

// The cheapest step of a scan outside a transaction. False is not an error and leaves the path as
// it was; NextKey then takes the ordinary way, which handles changed leaves, leaf ends and read
// errors.
bool Tzr1xIndexEngine::StepNextInKeptLeaf(TzrKeptBlock& kept, Tzr1xIndexPath& path) {
  if (path.m_state < zrpsCrackBefore || path.m_state > zrpsOnEntry || !path.m_keyValid) return false;
  if (path.m_page == zrNoBlock || path.m_page >= m_file->m_blockCount) return false;
  const uint8_t* d = nullptr;
  if (!m_file->m_bufferManager->GetKeptBlock(m_file, kept, path.m_page, d).ok()) {
    kept.Release();
    return false;
  }
  uint32_t target;
  if (!NextSlotInLeaf(d, path, target)) return false;
  PlaceOnKept(path, d, target);
  return true;
}

// Moves to the next entry, trying the cheap ways first: the kept leaf, then the unchanged leaf
// through the cache, then a new search for the path's key. A path not yet placed starts at the
// beginning, and one at the end stays there with found false.
TzrStatus Tzr1xIndexEngine::NextKey(TzrBaseTransaction* tx, Tzr1xIndexPath& path, bool& found, TzrKeptBlock* kept) {
  found = false;
  if (path.IsAtEnd()) return TzrStatus::Ok();
  if (!tx && kept && StepNextInKeptLeaf(*kept, path)) {
    found = true;
    return TzrStatus::Ok();
  }
  // Usual case in a scan: the path's leaf has not changed since the last
  // step, so the step goes on from that one read of it.
  TzrBlockRef page;
  if (ReadUnchangedLeaf(tx, path, page)) return StepNextFrom(tx, page, path, found);
  if (path.m_state == zrpsNone) path.SetToBegin();
  else if (!path.IsAtBegin()) ZR_RETURN_IF_ERROR(RepositionPath(tx, path));
  // Only a step from the beginning needs the root.
  Tzr1xIndexHeaderAccess h;
  // RepositionPath can also leave the path at the beginning, when the index has become empty, so
  // this is tested after it and not before.
  if (path.IsAtBegin()) ZR_RETURN_IF_ERROR(CreateHeaderAccess(tx, false, h));
  return StepNext(tx, h, path, found);
}

TzrStatus Tzr1xIndexEngine::PriorKey(TzrBaseTransaction* tx, Tzr1xIndexPath& path, bool& found) {
  found = false;
  if (path.IsAtBegin()) return TzrStatus::Ok();
  TzrBlockRef page;
  if (ReadUnchangedLeaf(tx, path, page)) return StepPriorFrom(tx, page, path, found);
  if (path.m_state == zrpsNone) path.SetToEnd();
  else if (!path.IsAtEnd()) ZR_RETURN_IF_ERROR(RepositionPath(tx, path));
  Tzr1xIndexHeaderAccess h;
  if (path.IsAtEnd()) ZR_RETURN_IF_ERROR(CreateHeaderAccess(tx, false, h));
  return StepPrior(tx, h, path, found);
}

// Puts a path back where it belongs after its leaf has changed, by searching for its key and
// reference. If the entry is still there, the path stands on it with its former state. If not, it
// stands in the gap the entry left and is marked deleted, so the next step in either direction
// gives the right neighbour.
TzrStatus Tzr1xIndexEngine::RepositionPath(TzrBaseTransaction* tx, Tzr1xIndexPath& path) {
  if (path.m_state < zrpsCrackBefore || path.m_state > zrpsOnEntry) return TzrStatus::Ok();
  if (!path.m_keyValid) {  // rebuilt from its record
    TzrBaseRecordEngine* records = m_indices->RecordEngine();
    std::vector<uint8_t> record(records->RecordLength());
    ZR_RETURN_IF_ERROR(records->ReadRecord(tx, record.data(), path.m_ref));
    ZR_RETURN_IF_ERROR(m_keyEngine->BuildKey(record.data(), path.m_key.get(), int64_t(path.m_ref), 0, 0));
    path.m_keyValid = true;
  }
  {
    TzrBlockRef page;
    if (ReadUnchangedLeaf(tx, path, page)) return TzrStatus::Ok();  // the page has not changed since
  }
  Tzr1xIndexHeaderAccess h;
  ZR_RETURN_IF_ERROR(CreateHeaderAccess(tx, false, h));
  if (h.Root() == zrNoBlock) return path.SetToBegin(), TzrStatus::Ok();
  const uint8_t state = path.m_state;
  const bool wasDeleted = path.m_deleted;
  const uint64_t ref = path.m_ref;
  // A copy, because Search clears the path and then overwrites its key buffer with that of the
  // entry it lands on.
  std::vector<uint8_t> key(path.m_key.get(), path.m_key.get() + m_keyEngine->KeyLength());
  bool found = false;
  ZR_RETURN_IF_ERROR(Search(tx, h, zrkaFirstEqual, path, ref, key.data(), 0, 0, found));
  if (found) {
    // Search leaves the path on the entry; a path that stood on the crack before or after it must
    // get that state back, or the next step would skip or repeat the entry.
    path.m_state = state;
    path.m_deleted = wasDeleted;
  } else if (path.IsOnCrack()) {
    path.m_deleted = wasDeleted || state == zrpsOnEntry;
  }
  if (path.m_deleted) {
    // A deleted position keeps the key and reference of the vanished entry, not those of the
    // neighbour. The next repositioning then searches for the same gap again, even if other
    // entries have been put in beside it.
    path.m_ref = ref;
    std::memcpy(path.m_key.get(), key.data(), key.size());
    path.m_keyValid = true;
  }
  return TzrStatus::Ok();
}

TzrStatus Tzr1xIndexEngine::GetKeyCount(TzrBaseTransaction* tx, uint32_t& count) {
  Tzr1xIndexHeaderAccess h;
  ZR_RETURN_IF_ERROR(CreateHeaderAccess(tx, false, h));
  count = h.KeyCount();
  return TzrStatus::Ok();
}

TzrStatus Tzr1xIndexEngine::GetPageCount(TzrBaseTransaction* tx, uint32_t& count) {
  Tzr1xIndexHeaderAccess h;
  ZR_RETURN_IF_ERROR(CreateHeaderAccess(tx, false, h));
  count = h.PageCount();
  return TzrStatus::Ok();
}

// --- Insertion ---------------------------------------------------------------------------

void Tzr1xIndexEngine::InsertIntoLeaf(uint8_t* page, uint32_t p, const uint8_t* key, uint64_t ref) const {
  const uint32_t start = Start(page), count = Count(page);
  auto slots = [&](uint32_t s) { return page + 40 + s * m_el; };
  uint32_t at;
  if (p > start + count / 2 && start + count < m_cl) {  // upper half, room above
    std::memmove(slots(p + 1), slots(p), (start + count - p) * m_el);
    at = p;
  } else if (p <= start + count / 2 && start > 0) {  // lower half, room below
    std::memmove(slots(start - 1), slots(start), (p - start) * m_el);
    // The entries below p moved down by one, so the gap is at p - 1.
    at = p - 1;
    zrStore16(page + kStart, start - 1);
  } else {  // re-centre the run with the new entry in it
    // No space on the side wanted, so the run is rebuilt in the middle with a gap for the new
    // entry. With m_cl = 10, start 4, count 6 and p = 10, n is 1: the old entries go to slots 1 to
    // 6, the new one to 7, and two slots stay free above it. A series of rising keys thus moves
    // the run down only now and then.
    const uint32_t n = (m_cl - count - 1) / 2;
    std::vector<uint8_t> run(slots(start), slots(start + count));
    std::memset(slots(0), 0, m_cl * m_el);
    std::memcpy(slots(n), run.data(), (p - start) * m_el);
    std::memcpy(slots(n + (p - start) + 1), run.data() + (p - start) * m_el, (start + count - p) * m_el);
    at = n + (p - start);
    zrStore16(page + kStart, n);
  }
  WriteLeaf(page, at, key, ref);
  zrStore16(page + kCount, count + 1);
}

// Descends to the leaf, inserts there and on the way back puts a separator into the parent for
// each page that was split. split tells the caller that its child now has a new right neighbour
// and which entry lies between them. An equal entry leaves inserted false and the tree's contents
// as they were.
TzrStatus Tzr1xIndexEngine::InsertInto(TzrBaseTransaction* tx, Tzr1xIndexHeaderAccess& h, uint32_t pageNo,
                                       const uint8_t* key, uint64_t ref, bool useRef, Tzr1xIndexPath* path,
                                       bool& inserted, Split& split, int depth) {
  if (depth > kMaxIndexDepth) return TzrStatus::Error(zrecCorruptFile, "index tree too deep");
  TzrBlockRef page;
  // Leaves all lie at one depth: a page there is taken for modifying at
  // once instead of being read first (a wrong guess after the tree grew or
  // shrank only costs a stamp).
  const bool leafLevel = depth == m_leafDepth;
  ZR_RETURN_IF_ERROR(ReadPage(tx, leafLevel, pageNo, page));
  uint32_t pos;
  const bool found = FindInPage(page.Data(), key, ref, 0, 0, useRef, pos);
  if (page.Data()[kType] == kLeaf) {
    m_leafDepth = depth;
    if (found) {
      inserted = false;
      return TzrStatus::Ok();
    }
    // The page number was right but it was read without the intent to modify. It is read again for
    // modifying; pos stays valid, since nothing has changed the page in between.
    if (!leafLevel) {
      page.Release();
      ZR_RETURN_IF_ERROR(ReadPage(tx, true, pageNo, page));
    }
    uint8_t* b = page.Data();
    inserted = true;
    if (Count(b) < m_cl) {
      InsertIntoLeaf(b, pos, key, ref);
      if (zrLoad32(b + kNext) == zrNoBlock) RememberLastLeaf(b);
      return TzrStatus::Ok();
    }
    // Split: the upper half moves to a new page after this one.
    TzrBlockRef right;
    ZR_RETURN_IF_ERROR(NewPage(tx, h, kLeaf, right));
    uint8_t* r = right.Data();
    // A full leaf starts at slot 0, as start + count cannot exceed m_cl. With m_cl = 9, half is 4:
    // slots 0 to 3 stay, and 4 to 8 go to slots 2 to 6 of the new page, leaving free slots on both
    // sides.
    const uint32_t half = m_cl / 2;
    std::memcpy(r + 40 + (half / 2) * m_el, b + 40 + half * m_el, (m_cl - half) * m_el);
    std::memset(b + 40 + half * m_el, 0, (m_cl - half) * m_el);
    zrStore16(r + kStart, half / 2);
    zrStore16(r + kCount, m_cl - half);
    zrStore16(b + kStart, 0);
    zrStore16(b + kCount, half);
    const uint32_t rightNo = zrLoad32(r + 4), next = zrLoad32(b + kNext);
    zrStore32(r + kNext, next);
    zrStore32(r + kPrev, pageNo);
    zrStore32(b + kNext, rightNo);
    // The leaf after the new one must point back to it, or backward scans would jump over the new
    // leaf.
    if (next != zrNoBlock) {
      TzrBlockRef following;
      ZR_RETURN_IF_ERROR(ReadPage(tx, true, next, following));
      zrStore32(following.Data() + kPrev, rightNo);
    }
    // pos counts in the old leaf and is moved along with the entries: with m_cl = 9, position 7
    // becomes 7 + 2 - 4 = 5. A key at exactly half goes to the end of the left leaf, where no
    // entry has to be moved.
    if (pos > half) InsertIntoLeaf(r, pos + half / 2 - half, key, ref);
    else InsertIntoLeaf(b, pos, key, ref);
    if (next == zrNoBlock) RememberLastLeaf(r);
    split.happened = true;
    // Taken after the insertion, because the new entry may have become the last one of the left
    // leaf, and the separator must equal that.
    EntryBytes(b, Start(b) + Count(b) - 1, split.separator);
    split.right = rightNo;
    return TzrStatus::Ok();
  }
  const uint32_t child = Child(page.Data(), pos);
  page.Release();
  Split below;
  ZR_RETURN_IF_ERROR(InsertInto(tx, h, child, key, ref, useRef, path, inserted, below, depth + 1));
  if (!below.happened) return TzrStatus::Ok();
  // The parent is not held during the descent and is read again only when it has to change. pos is
  // still right, as the insertion below changes pages of lower levels.
  ZR_RETURN_IF_ERROR(ReadPage(tx, true, pageNo, page));
  uint8_t* b = page.Data();
  const uint32_t count = Count(b);
  if (count < m_ci) {
    // Entry pos becomes the new separator with the new page to its right. The old separator at pos
    // moves up one place and now bounds the new page, whose greatest entry it was the bound of
    // before.
    std::memmove(InnerKey(b, pos + 1), InnerKey(b, pos), (count - pos) * m_ei);
    std::memcpy(InnerKey(b, pos), below.separator.data(), m_ki);
    SetChild(b, pos + 1, below.right);
    zrStore16(b + kCount, count + 1);
    return TzrStatus::Ok();
  }
  // Split the inner page: child 0 and Ci + 1 entries in a scratch copy.
  std::vector<uint8_t> tmp(4 + (m_ci + 1) * m_ei);
  std::memcpy(tmp.data(), b + 40, 4 + m_ci * m_ei);
  uint8_t* keyAt = tmp.data() + 4;
  std::memmove(keyAt + (pos + 1) * m_ei, keyAt + pos * m_ei, (m_ci - pos) * m_ei);
  std::memcpy(keyAt + pos * m_ei, below.separator.data(), m_ki);
  zrStore32(tmp.data() + (pos + 1) * m_ei, below.right);
  const uint32_t half = m_ci / 2;
  TzrBlockRef right;
  ZR_RETURN_IF_ERROR(NewPage(tx, h, kInner, right));
  uint8_t* r = right.Data();
  zrStore32(r + 40, zrLoad32(tmp.data() + (half + 1) * m_ei));
  std::memcpy(r + 44, keyAt + (half + 1) * m_ei, (m_ci - half) * m_ei);
  zrStore16(r + kCount, m_ci - half);
  std::memset(b + 40, 0, m_usable - 40);
  std::memcpy(b + 40, tmp.data(), 4 + half * m_ei);
  zrStore16(b + kCount, half);
  split.happened = true;
  split.separator.assign(keyAt + half * m_ei, keyAt + half * m_ei + m_ki);
  split.right = zrLoad32(r + 4);
  return TzrStatus::Ok();
}

// Inserts one key, with inserted false when an equal entry exists. The last leaf is tried first,
// then the full descent. A split that reaches the root puts a new inner page above the two halves,
// which is the one way the tree grows in depth. The header is read for modifying from the start,
// since the key count changes.
TzrStatus Tzr1xIndexEngine::InsertKey(TzrBaseTransaction* tx, const uint8_t* key, uint64_t ref, Tzr1xIndexPath* path,
                                      bool& inserted) {
  inserted = false;
  Tzr1xIndexHeaderAccess h;
  ZR_RETURN_IF_ERROR(CreateHeaderAccess(tx, true, h));
  const uint32_t root = h.Root();
  if (root == zrNoBlock) {
    TzrBlockRef page;
    ZR_RETURN_IF_ERROR(NewPage(tx, h, kLeaf, page));
    // The first entry goes in the middle of the leaf, so keys arriving on either side find free
    // slots next to it.
    zrStore16(page.Data() + kStart, m_cl / 2);
    zrStore16(page.Data() + kCount, 1);
    WriteLeaf(page.Data(), m_cl / 2, key, ref);
    h.SetRoot(zrLoad32(page.Data() + 4));
    RememberLastLeaf(page.Data());
    inserted = true;
  } else {
    ZR_RETURN_IF_ERROR(AppendToLastLeaf(tx, key, ref, path, inserted));
    if (inserted) {
      h.SetKeyCount(h.KeyCount() + 1);
      return TzrStatus::Ok();
    }
    Split split;
    ZR_RETURN_IF_ERROR(InsertInto(tx, h, root, key, ref, m_innerRef && ref != 0, path, inserted, split, 0));
    if (split.happened) {
      TzrBlockRef page;
      ZR_RETURN_IF_ERROR(NewPage(tx, h, kInner, page));
      SetChild(page.Data(), 0, root);
      std::memcpy(InnerKey(page.Data(), 0), split.separator.data(), m_ki);
      SetChild(page.Data(), 1, split.right);
      zrStore16(page.Data() + kCount, 1);
      h.SetRoot(zrLoad32(page.Data() + 4));
    }
  }
  if (!inserted) return TzrStatus::Ok();
  h.SetKeyCount(h.KeyCount() + 1);
  // Splits may have moved the entry to another page since it was written, so the path is placed by
  // a new search. The append above places its path itself.
  if (path) {
    bool found;
    ZR_RETURN_IF_ERROR(Search(tx, h, zrkaFirstEqual, *path, ref, key, 0, 0, found));
  }
  return TzrStatus::Ok();
}

void Tzr1xIndexEngine::RememberLastLeaf(const uint8_t* page) {
  m_lastLeaf = zrLoad32(page + 4);
  // The high half alone is kept, because the low half changes at each read for modifying while the
  // high half stays as NewPage made it.
  m_lastLeafMark = uint32_t(zrLoad64(page + kStamp) >> 32);
}

// Read only, before the last leaf is fetched for modifying: it must still
// be the page this index made (the high half of its stamp), a leaf, the
// last one of the chain, with room, and the key must go after its last
// entry. Whatever changed the tree since (a split, a free, a rollback)
// fails one of these and the key takes the descent.
bool Tzr1xIndexEngine::LastLeafTakes(TzrBaseTransaction* tx, const uint8_t* key, uint64_t ref) {
  if (m_lastLeaf == zrNoBlock || m_lastLeaf >= m_file->m_blockCount) return false;
  TzrBlockRef page;
  if (!ReadPage(tx, false, m_lastLeaf, page).ok()) return false;
  uint8_t* b = page.Data();
  const uint32_t count = Count(b);
  if (b[kType] != kLeaf || zrLoad32(b + kNext) != zrNoBlock || uint32_t(zrLoad64(b + kStamp) >> 32) != m_lastLeafMark ||
      count == 0 || count >= m_cl)
    return false;
  const uint32_t last = Start(b) + count - 1;
  const bool useRef = m_innerRef && ref != 0;
  // Strictly greater: an equal key must take the descent, where it is found and refused. A key
  // that passes therefore cannot be a duplicate.
  return Compare(key, ref, LeafKey(b, last), useRef ? LeafRef(b, last) : 0, 0, 0, useRef) > 0;
}

TzrStatus Tzr1xIndexEngine::AppendToLastLeaf(TzrBaseTransaction* tx, const uint8_t* key, uint64_t ref,
                                             Tzr1xIndexPath* path, bool& appended) {
  appended = false;
  if (!LastLeafTakes(tx, key, ref)) return TzrStatus::Ok();
  TzrBlockRef page;
  ZR_RETURN_IF_ERROR(ReadPage(tx, true, m_lastLeaf, page));
  uint8_t* b = page.Data();
  InsertIntoLeaf(b, Start(b) + Count(b), key, ref);
  appended = true;
  // Start and count are read again here, since the insertion may have moved the whole run to the
  // middle of the page.
  if (path) PlacePath(*path, b, Start(b) + Count(b) - 1);
  return TzrStatus::Ok();
}

// Appends as many of the given keys as go behind the last entry and fit in the last leaf, with one
// read of header and leaf for all of them. done says how many; 0 is a normal result, and the
// caller then inserts the next key by InsertKey. It makes no new page.
TzrStatus Tzr1xIndexEngine::AppendKeys(TzrBaseTransaction* tx, const uint8_t* keys, size_t stride,
                                       const uint64_t* refs, size_t count, size_t& done) {
  done = 0;
  if (count == 0 || !LastLeafTakes(tx, keys, refs[0])) return TzrStatus::Ok();
  Tzr1xIndexHeaderAccess h;
  ZR_RETURN_IF_ERROR(CreateHeaderAccess(tx, true, h));
  TzrBlockRef page;
  ZR_RETURN_IF_ERROR(ReadPage(tx, true, m_lastLeaf, page));
  uint8_t* b = page.Data();
  for (const uint8_t* key = keys; done < count && Count(b) < m_cl; key += stride) {
    const uint64_t ref = refs[done];
    const bool useRef = m_innerRef && ref != 0;
    const uint32_t last = Start(b) + Count(b) - 1;
    // The first key was compared by LastLeafTakes. Each later one must be greater than the one
    // just appended; the first that is not, equal keys included, ends the run and is left to the
    // caller.
    if (done > 0 && Compare(key, ref, LeafKey(b, last), useRef ? LeafRef(b, last) : 0, 0, 0, useRef) <= 0) break;
    InsertIntoLeaf(b, Start(b) + Count(b), key, ref);
    ++done;
  }
  h.SetKeyCount(h.KeyCount() + uint32_t(done));
  return TzrStatus::Ok();
}

// --- Deletion ------------------------------------------------------------------------------

void Tzr1xIndexEngine::RemoveInnerEntry(uint8_t* page, uint32_t i) const {
  const uint32_t count = Count(page);
  std::memmove(InnerKey(page, i), InnerKey(page, i + 1), (count - 1 - i) * m_ei);
  std::memset(InnerKey(page, count - 1), 0, m_ei);
  zrStore16(page + kCount, count - 1);
}

// Brings a child that is less than half full back up, with the left sibling's help, or the right
// one's for the first child. A sibling more than half full gives entries away; otherwise the two
// are merged if they fit in one page, and if neither is possible the child stays as it is. parent
// must be held for modifying, and a merge takes one entry out of it, so positions in it are stale
// afterwards.
TzrStatus Tzr1xIndexEngine::Rebalance(TzrBaseTransaction* tx, Tzr1xIndexHeaderAccess& h, uint8_t* parent, uint32_t pos) {
  const uint32_t pcount = Count(parent);
  if (pcount == 0) return TzrStatus::Ok();
  const uint32_t sp = pos > 0 ? pos - 1 : pos + 1;
  TzrBlockRef childRef, sibRef;
  ZR_RETURN_IF_ERROR(ReadPage(tx, true, Child(parent, pos), childRef));
  ZR_RETURN_IF_ERROR(ReadPage(tx, true, Child(parent, sp), sibRef));
  uint8_t* c = childRef.Data();
  uint8_t* s = sibRef.Data();
  const uint32_t cc = Count(c), sc = Count(s);
  const bool fromRight = sp > pos;
  if (c[kType] == kLeaf) {
    auto slot = [&](uint8_t* pg, uint32_t i) { return pg + 40 + i * m_el; };
    if (sc > (m_cl + 1) / 2) {
      // Evens the two leaves out, so that the next deletions do not come straight back here. With
      // 112 entries in the child and 200 in the sibling, e = 156 - 112 = 44 and both end with 156.
      // A difference of one gives 0, and nothing is moved.
      const uint32_t e = (sc + cc) / 2 - cc;
      if (e == 0) return TzrStatus::Ok();
      uint32_t cs = Start(c);
      if (fromRight) {
        if (cs + cc + e > m_cl) {  // re-centre to make room after the run
          const uint32_t n = (m_cl - cc - e) / 2;
          std::vector<uint8_t> run(slot(c, cs), slot(c, cs + cc));
          std::memset(slot(c, 0), 0, m_cl * m_el);
          std::memcpy(slot(c, n), run.data(), run.size());
          cs = n;
        }
        const uint32_t ss = Start(s);
        std::memcpy(slot(c, cs + cc), slot(s, ss), e * m_el);
        std::memset(slot(s, ss), 0, e * m_el);
        zrStore16(s + kStart, ss + e);
        zrStore16(s + kCount, sc - e);
        zrStore16(c + kStart, cs);
        zrStore16(c + kCount, cc + e);
        // The separator must equal the last entry of the left page. Here the child is the left one
        // and has gained entries at its end, so its new last entry is copied; in the other branch
        // the sibling has lost its last entries and supplies it.
        std::memcpy(InnerKey(parent, pos), slot(c, cs + cc + e - 1), m_ki);
      } else {
        // Entries from the left go in front of the run, so the run is moved up when there are
        // fewer than e free slots below it.
        if (cs < e) {
          std::vector<uint8_t> run(slot(c, cs), slot(c, cs + cc));
          std::memset(slot(c, 0), 0, m_cl * m_el);
          std::memcpy(slot(c, e), run.data(), run.size());
          cs = e;
        }
        const uint32_t ss = Start(s);
        std::memcpy(slot(c, cs - e), slot(s, ss + sc - e), e * m_el);
        std::memset(slot(s, ss + sc - e), 0, e * m_el);
        zrStore16(s + kCount, sc - e);
        zrStore16(c + kStart, cs - e);
        zrStore16(c + kCount, cc + e);
        std::memcpy(InnerKey(parent, sp), slot(s, ss + sc - e - 1), m_ki);
      }
      return TzrStatus::Ok();
    }
    if (sc + cc > m_cl) return TzrStatus::Ok();
    // From here on it does not matter which of the two was short: the right page is emptied into
    // the left one, which keeps its place in the parent and in the chain.
    uint8_t* left = fromRight ? c : s;
    uint8_t* right = fromRight ? s : c;
    const uint32_t leftPos = fromRight ? pos : sp;
    const uint32_t lc = Count(left), rc = Count(right);
    uint32_t ls = Start(left);
    if (ls + lc + rc > m_cl) {
      const uint32_t n = (m_cl - rc - lc) / 2;
      std::vector<uint8_t> run(slot(left, ls), slot(left, ls + lc));
      std::memset(slot(left, 0), 0, m_cl * m_el);
      std::memcpy(slot(left, n), run.data(), run.size());
      ls = n;
    }
    std::memcpy(slot(left, ls + lc), slot(right, Start(right)), rc * m_el);
    zrStore16(left + kStart, ls);
    zrStore16(left + kCount, lc + rc);
    const uint32_t next = zrLoad32(right + kNext);
    zrStore32(left + kNext, next);
    // The right page leaves the chain, so the leaf behind it must point back to the merged page
    // before the right one is freed.
    if (next != zrNoBlock) {
      TzrBlockRef following;
      ZR_RETURN_IF_ERROR(ReadPage(tx, true, next, following));
      zrStore32(following.Data() + kPrev, zrLoad32(left + 4));
    }
    // The pair (separator, right page) goes; the next separator bounds the
    // merged page.
    RemoveInnerEntry(parent, leftPos);
    return FreePage(h, right);
  }
  // Inner pages.
  if (sc > (m_ci + 1) / 2) {
    if (fromRight) {
      std::memcpy(InnerKey(c, cc), InnerKey(parent, pos), m_ki);
      SetChild(c, cc + 1, Child(s, 0));
      std::memcpy(InnerKey(parent, pos), InnerKey(s, 0), m_ki);
      SetChild(s, 0, Child(s, 1));
      std::memmove(InnerKey(s, 0), InnerKey(s, 1), (sc - 1) * m_ei);
      std::memset(InnerKey(s, sc - 1), 0, m_ei);
    } else {
      std::memmove(c + 40 + m_ei, c + 40, 4 + cc * m_ei);
      SetChild(c, 0, Child(s, sc));
      std::memcpy(InnerKey(c, 0), InnerKey(parent, sp), m_ki);
      std::memcpy(InnerKey(parent, sp), InnerKey(s, sc - 1), m_ki);
      std::memset(InnerKey(s, sc - 1), 0, m_ei);
    }
    zrStore16(c + kCount, cc + 1);
    zrStore16(s + kCount, sc - 1);
    return TzrStatus::Ok();
  }
  // The separator between the two comes down into the merged page, hence the 1. With m_ci = 184,
  // pages of 91 and 92 keys make 184 and just fit.
  if (sc + cc + 1 > m_ci) return TzrStatus::Ok();
  uint8_t* left = fromRight ? c : s;
  uint8_t* right = fromRight ? s : c;
  const uint32_t leftPos = fromRight ? pos : sp;
  const uint32_t lc = Count(left), rc = Count(right);
  std::memcpy(InnerKey(left, lc), InnerKey(parent, leftPos), m_ki);
  SetChild(left, lc + 1, Child(right, 0));
  std::memcpy(InnerKey(left, lc + 1), InnerKey(right, 0), rc * m_ei);
  zrStore16(left + kCount, lc + 1 + rc);
  RemoveInnerEntry(parent, leftPos);
  return FreePage(h, right);
}

// Descends to the leaf and removes the entry, then on the way back corrects separators and refills
// pages that have become less than half full. removed carries the leaf's new last entry upwards
// until a parent is reached that has a separator for it.
TzrStatus Tzr1xIndexEngine::DeleteFrom(TzrBaseTransaction* tx, Tzr1xIndexHeaderAccess& h, uint32_t pageNo,
                                       const uint8_t* key, uint64_t ref, bool useRef, bool& deleted, Removed& removed,
                                       int depth) {
  if (depth > kMaxIndexDepth) return TzrStatus::Error(zrecCorruptFile, "index tree too deep");
  TzrBlockRef page;
  ZR_RETURN_IF_ERROR(ReadPage(tx, false, pageNo, page));
  uint32_t pos;
  const bool found = FindInPage(page.Data(), key, ref, 0, 0, useRef, pos);
  if (page.Data()[kType] == kLeaf) {
    if (!found) {
      deleted = false;
      return TzrStatus::Ok();
    }
    page.Release();
    // The leaf is first read without modifying, so a key that is not there leaves the page and its
    // stamp alone, and paths on it stay good.
    ZR_RETURN_IF_ERROR(ReadPage(tx, true, pageNo, page));
    uint8_t* b = page.Data();
    const uint32_t start = Start(b), count = Count(b);
    auto slot = [&](uint32_t i) { return b + 40 + i * m_el; };
    const bool wasLast = pos == start + count - 1;
    // The shorter part of the run is moved over the gap, and the slot that falls free is cleared,
    // so slots outside the run hold no old keys.
    if (pos - start < count / 2) {
      std::memmove(slot(start + 1), slot(start), (pos - start) * m_el);
      std::memset(slot(start), 0, m_el);
      zrStore16(b + kStart, start + 1);
    } else {
      std::memmove(slot(pos), slot(pos + 1), (start + count - 1 - pos) * m_el);
      std::memset(slot(start + count - 1), 0, m_el);
    }
    zrStore16(b + kCount, count - 1);
    deleted = true;
    removed.lastChanged = wasLast;
    removed.newLast.clear();
    if (wasLast && count > 1) EntryBytes(b, Start(b) + count - 2, removed.newLast);
    return TzrStatus::Ok();
  }
  const uint32_t child = Child(page.Data(), pos);
  page.Release();
  ZR_RETURN_IF_ERROR(DeleteFrom(tx, h, child, key, ref, useRef, deleted, removed, depth + 1));
  if (!deleted) return TzrStatus::Ok();
  ZR_RETURN_IF_ERROR(ReadPage(tx, true, pageNo, page));
  uint8_t* b = page.Data();
  // The rightmost child has no separator in this page. Its bound is in a page higher up, so
  // lastChanged stays set and the caller goes on with it. A leaf that became empty has no new last
  // entry, and the old separator remains as a valid bound.
  if (removed.lastChanged && pos < Count(b)) {
    // The separator above the child's last entry follows it down.
    if (!removed.newLast.empty()) std::memcpy(InnerKey(b, pos), removed.newLast.data(), m_ki);
    removed.lastChanged = false;
  }
  TzrBlockRef childPage;
  ZR_RETURN_IF_ERROR(ReadPage(tx, false, child, childPage));
  const bool leaf = childPage.Data()[kType] == kLeaf;
  const uint32_t cc = Count(childPage.Data());
  childPage.Release();
  // Done after the separator is corrected, since Rebalance moves separators down into inner pages
  // and changes the entries that pos refers to. With m_cl = 225 a leaf is refilled when it has 112
  // entries or fewer.
  if (cc < ((leaf ? m_cl : m_ci) + 1) / 2) ZR_RETURN_IF_ERROR(Rebalance(tx, h, b, pos));
  return TzrStatus::Ok();
}

TzrStatus Tzr1xIndexEngine::DeleteKey(TzrBaseTransaction* tx, const uint8_t* key, uint64_t ref, Tzr1xIndexPath* path,
                                      bool& deleted) {
  deleted = false;
  Tzr1xIndexHeaderAccess h;
  ZR_RETURN_IF_ERROR(CreateHeaderAccess(tx, true, h));
  const uint32_t root = h.Root();
  if (root == zrNoBlock) return TzrStatus::Ok();
  Removed removed;
  ZR_RETURN_IF_ERROR(DeleteFrom(tx, h, root, key, ref, m_innerRef && ref != 0, deleted, removed, 0));
  if (!deleted) return TzrStatus::Ok();
  h.SetKeyCount(h.KeyCount() - 1);
  TzrBlockRef page;
  ZR_RETURN_IF_ERROR(ReadPage(tx, true, root, page));
  // An empty root has no sibling to be refilled from and is dealt with here. An empty leaf means
  // an empty index; an inner page without keys has one child left, which becomes the root, and the
  // tree loses a level.
  if (Count(page.Data()) == 0) {
    if (page.Data()[kType] == kLeaf) {
      h.SetRoot(zrNoBlock);
    } else {
      h.SetRoot(Child(page.Data(), 0));
    }
    ZR_RETURN_IF_ERROR(FreePage(h, page.Data()));
  }
  page.Release();
  if (path) {
    if (h.Root() == zrNoBlock) {
      path->SetToBegin();
      return TzrStatus::Ok();
    }
    // Copied before the search, as key may be the path's own buffer, which the search overwrites.
    std::vector<uint8_t> old(key, key + m_keyEngine->KeyLength());
    bool found;
    ZR_RETURN_IF_ERROR(Search(tx, h, zrkaFirstEqual, *path, ref, old.data(), 0, 0, found));
    if (path->IsOnCrack() || path->IsOnRecord()) {
      // The path is left in the gap of the deleted entry. If the search met another entry with an
      // equal key, the crack before that one is used, so that the next step returns it.
      if (path->IsOnRecord()) path->m_state = zrpsCrackBefore;
      path->m_deleted = true;
      path->m_ref = ref;
      std::memcpy(path->m_key.get(), old.data(), old.size());
    }
  }
  return TzrStatus::Ok();
}

// Frees a whole subtree, children before their parent. It does not count the pages down one by
// one, because DropIndex has already set the counts to 0.
TzrStatus Tzr1xIndexEngine::FreePages(TzrBaseTransaction* tx, Tzr1xIndexHeaderAccess& h, uint32_t n, int depth) {
  if (depth > kMaxIndexDepth) return TzrStatus::Error(zrecCorruptFile, "index tree too deep");
  TzrBlockRef page;
  ZR_RETURN_IF_ERROR(ReadPage(tx, true, n, page));
  if (page.Data()[kType] == kInner) {
    std::vector<uint32_t> children;
    for (uint32_t i = 0; i <= Count(page.Data()); ++i) children.push_back(Child(page.Data(), i));
    for (uint32_t c : children) ZR_RETURN_IF_ERROR(FreePages(tx, h, c, depth + 1));
  }
  Tzr1xFileHeaderAccess* v1 = nullptr;
  ZR_RETURN_IF_ERROR(h.FileHeader(v1));
  return zrFreeBlockCleared(v1, page.Data(), m_usable);
}

TzrStatus Tzr1xIndexEngine::DropIndex(TzrBaseTransaction* tx) {
  Tzr1xIndexHeaderAccess h;
  ZR_RETURN_IF_ERROR(CreateHeaderAccess(tx, true, h));
  // The root is noted before the header is reset. The header place is kept and reads as an empty
  // index afterwards; RemoveIndex then closes the gap with IndexRemoved.
  const uint32_t root = h.Root();
  h.SetRoot(zrNoBlock);
  h.SetPageCount(0);
  h.SetKeyCount(0);
  return root == zrNoBlock ? TzrStatus::Ok() : FreePages(tx, h, root, 0);
}

// --- Range scans -----------------------------------------------------------------------------

TzrStatus Tzr1xIndexEngine::ScanRange(TzrBaseTransaction* tx, Tzr1xIndexPath& path, void* buffer,
                                      const TzrRecordCallback& callback, const TzrRangeBound& low,
                                      const TzrRangeBound& high, TzrBaseFilterEngine* filter) {
  Tzr1xIndexHeaderAccess h;
  ZR_RETURN_IF_ERROR(CreateHeaderAccess(tx, false, h));
  if (h.Root() == zrNoBlock) return path.SetToEnd(), TzrStatus::Ok();
  bool found = false, bounded = false;
  uint64_t lastRef = 0;
  if (high.present) {
    ZR_RETURN_IF_ERROR(Search(tx, h, high.exclusive ? zrkaLastLess : zrkaLastLessOrEqual, path, 0, high.key,
                              high.fieldCount, high.partialLength, found));
    if (!found || !path.IsOnRecord()) return path.SetToEnd(), TzrStatus::Ok();
    lastRef = path.m_ref;
    bounded = true;
  }
  if (low.present) {
    ZR_RETURN_IF_ERROR(Search(tx, h, low.exclusive ? zrkaFirstGreater : zrkaFirstGreaterOrEqual, path, 0, low.key,
                              low.fieldCount, low.partialLength, found));
    if (!found || !path.IsOnRecord()) return path.SetToEnd(), TzrStatus::Ok();
    if (high.present) {
      // Needed when no key lies within the bounds. With keys 10, 20 and 30 and the range 21 to 25,
      // the upper search gives 20 and the lower one 30; the scan would start behind its stopping
      // place and run on to the end of the index.
      const int c = m_keyEngine->CompareKeys(path.m_key.get(), high.key, high.fieldCount, high.partialLength);
      if (c > 0 || (c == 0 && high.exclusive)) return path.SetToEnd(), TzrStatus::Ok();
    }
    // The first step of the loop then lands on the entry just found instead of the one after it.
    path.SetCrackBefore();
  } else {
    path.SetToBegin();
  }
  TzrBaseRecordEngine* records = m_indices->RecordEngine();
  for (;;) {
    bool ok = false;
    ZR_RETURN_IF_ERROR(StepNext(tx, h, path, ok));
    if (!ok) return TzrStatus::Ok();
    const uint64_t ref = path.m_ref;
    bool proceed = true;
    // With a buffer each record is read into it and filtered here. Without one the record engine
    // does the reading, the filtering and the callback, and gives back in proceed whether to go
    // on.
    if (buffer) {
      ZR_RETURN_IF_ERROR(records->ReadRecord(tx, buffer, ref));
      if (!filter || !filter->IsActive() || filter->MatchRecord(buffer)) proceed = callback(buffer);
    } else {
      ZR_RETURN_IF_ERROR(records->ReadRecordFiltered(tx, nullptr, ref, callback, filter, proceed));
    }
    if (!proceed) return TzrStatus::Ok();
    if (bounded && ref == lastRef) return path.SetToEnd(), TzrStatus::Ok();
  }
}

// --- Tree check (tests) ----------------------------------------------------------------------

TzrStatus Tzr1xIndexEngine::CheckPage(TzrBaseTransaction* tx, uint32_t n, int depth, const uint8_t* low, bool lowSet,
                                      const uint8_t* high, bool highSet, std::vector<std::string>& problems,
                                      uint32_t& pages, std::vector<uint32_t>& leaves, bool isRoot) {
  if (depth > kMaxIndexDepth) return TzrStatus::Error(zrecCorruptFile, "index tree too deep");
  TzrBlockRef page;
  ZR_RETURN_IF_ERROR(ReadPage(tx, false, n, page));
  ++pages;
  uint8_t* b = page.Data();
  const uint32_t count = Count(b);
  auto refOf = [&](const uint8_t* e) { return m_innerRef ? zrLoad64(e + m_k) : 0; };
  if (b[kType] == kLeaf) {
    leaves.push_back(n);
    if (!isRoot && count < (m_cl + 1) / 2 && count == 0) problems.push_back(zrFormat("leaf %u is empty", n));
    for (uint32_t i = Start(b); i < Start(b) + count; ++i) {
      const uint8_t* e = LeafKey(b, i);
      const uint64_t r = m_innerRef ? LeafRef(b, i) : 0;
      if (i > Start(b) && Compare(LeafKey(b, i - 1), m_innerRef ? LeafRef(b, i - 1) : 0, e, r, 0, 0, m_innerRef) >= 0)
        problems.push_back(zrFormat("leaf %u: slot %u out of order", n, i));
      if (lowSet && Compare(e, r, low, refOf(low), 0, 0, m_innerRef) <= 0)
        problems.push_back(zrFormat("leaf %u: slot %u not above its separator", n, i));
      if (highSet && Compare(e, r, high, refOf(high), 0, 0, m_innerRef) > 0)
        problems.push_back(zrFormat("leaf %u: slot %u above its separator", n, i));
    }
    return TzrStatus::Ok();
  }
  if (count == 0 && !isRoot) problems.push_back(zrFormat("inner page %u is empty", n));
  // The keys of this page serve as bounds for its children, so they are copied; the page itself
  // can then be released instead of being held through the recursion.
  std::vector<uint8_t> copy(b, b + m_usable);
  page.Release();
  for (uint32_t i = 0; i <= count; ++i) {
    const uint8_t* lo = i == 0 ? low : InnerKey(copy.data(), i - 1);
    const uint8_t* hi = i == count ? high : InnerKey(copy.data(), i);
    ZR_RETURN_IF_ERROR(CheckPage(tx, Child(copy.data(), i), depth + 1, lo, i == 0 ? lowSet : true, hi,
                                 i == count ? highSet : true, problems, pages, leaves, false));
  }
  return TzrStatus::Ok();
}

// Compares what the tree contains with what the header says: page count, key count and the links
// of each leaf in both directions. Findings go into problems, while the returned status reports
// only reads that failed.
TzrStatus Tzr1xIndexEngine::CheckTree(TzrBaseTransaction* tx, std::vector<std::string>& problems, uint32_t& pages) {
  pages = 0;
  Tzr1xIndexHeaderAccess h;
  ZR_RETURN_IF_ERROR(CreateHeaderAccess(tx, false, h));
  if (h.Root() == zrNoBlock) {
    if (h.PageCount() != 0 || h.KeyCount() != 0) problems.push_back("empty index with pages or keys counted");
    return TzrStatus::Ok();
  }
  std::vector<uint32_t> leaves;
  ZR_RETURN_IF_ERROR(CheckPage(tx, h.Root(), 0, nullptr, false, nullptr, false, problems, pages, leaves, true));
  if (pages != h.PageCount()) problems.push_back(zrFormat("%u pages in the tree, %u counted", pages, h.PageCount()));
  uint32_t keys = 0;
  for (size_t i = 0; i < leaves.size(); ++i) {
    TzrBlockRef leaf;
    ZR_RETURN_IF_ERROR(ReadPage(tx, false, leaves[i], leaf));
    keys += Count(leaf.Data());
    const uint32_t prev = i ? leaves[i - 1] : zrNoBlock, next = i + 1 < leaves.size() ? leaves[i + 1] : zrNoBlock;
    if (zrLoad32(leaf.Data() + kPrev) != prev || zrLoad32(leaf.Data() + kNext) != next)
      problems.push_back(zrFormat("leaf %u is chained out of order", leaves[i]));
  }
  if (keys != h.KeyCount()) problems.push_back(zrFormat("%u keys in the leaves, %u counted", keys, h.KeyCount()));
  return TzrStatus::Ok();
}

// --- Indices engine --------------------------------------------------------------------------

TzrStatus Tzr1xIndicesEngine::ReadIndexBlock(TzrBaseFile* file, TzrBaseTransaction* tx, bool forModify, uint32_t n,
                                             TzrBlockRef& block) {
  ZR_RETURN_IF_ERROR(zrReadSubEngineBlock(file, tx, forModify, n, "ZRIH", zrecNotIndexBlock,
                                          "Block just read from file is not a valid index block", block));
  if (forModify) {
    // The low half of the change stamp takes a value no page of this
    // process has had: a rolled-back change restores the page's earlier
    // stamp, and the next change must not give it the undone one again, or a
    // path placed on the undone contents would take the new ones for them.
    static std::atomic<uint32_t> clock{0};
    const uint64_t stamp = zrLoad64(block.Data() + kStamp);
    uint32_t seen = clock.load(std::memory_order_relaxed), next;
    // Taking the greater of clock and page covers pages stamped by an earlier run: clock 50 and
    // page 80 give 81, and the clock goes on from there. A failed exchange reloads seen and the
    // number is worked out again, so two threads do not get the same one.
    do next = std::max(seen, uint32_t(stamp)) + 1;
    while (!clock.compare_exchange_weak(seen, next, std::memory_order_relaxed));
    zrStore64(block.Data() + kStamp, (stamp & 0xFFFFFFFF00000000ull) | next);
  }
  return TzrStatus::Ok();
}

// Area 5 of the file header holds the number of the file's index header block, or zrNoBlock while
// no index has been added to the file.
TzrStatus Tzr1xIndicesEngine::IndexHeaderBlock(TzrBaseFile* file, TzrBaseTransaction* tx, uint32_t& block) {
  std::unique_ptr<TzrBaseFileHeaderAccess> access;
  Tzr1xFileHeaderAccess* h = nullptr;
  ZR_RETURN_IF_ERROR(zrHeaderAccess(file, tx, false, access, h));
  block = zrLoad32(h->Area(5));
  return TzrStatus::Ok();
}

TzrStatus Tzr1xIndicesEngine::MakeIndex(uint32_t i, std::unique_ptr<Tzr1xIndexEngine>& engine) {
  const TzrIndexDescriptor& index = *m_dict.Index(int(i));
  if (index.fileNumber < 0 || size_t(index.fileNumber) >= m_files.size() || !m_files[index.fileNumber])
    return TzrStatus::Error(zrecInvalidDescriptorNumber, zrFormat("Invalid file number: %d", index.fileNumber));
  std::unique_ptr<TzrBaseKeyEngine> key;
  try {
    // Building the key engine reports errors by exceptions, while this layer returns a status, so
    // they are turned over here.
    key = TzrBaseKeyEngine::CreateForIndex(m_dict, nullptr, index);
  } catch (const EzrBaseException& e) {
    return e.ToStatus();
  }
  engine = std::make_unique<Tzr1xIndexEngine>(this, std::move(key), m_files[index.fileNumber], i,
                                              index.allowDuplicates, IsRefKey(index));
  return TzrStatus::Ok();
}

// Gives each index two key buffers and a changed flag, found by index position. It must run again
// whenever the list of indexes changes. In an update m_first holds the new keys and m_second the
// old ones.
void Tzr1xIndicesEngine::AllocateKeyBuffers() {
  m_first.clear();
  m_second.clear();
  for (auto& index : m_indexes) {
    m_first.push_back(index->KeyEngine().AllocateKey());
    m_second.push_back(index->KeyEngine().AllocateKey());
  }
  m_changed.assign(m_indexes.size(), false);
}

TzrStatus Tzr1xIndicesEngine::Create(TzrDataDictionary& dict, std::vector<TzrBaseFile*> files, TzrBaseTransaction* tx,
                                     TzrBaseRecordEngine* records, std::unique_ptr<Tzr1xIndicesEngine>& engine) {
  std::unique_ptr<Tzr1xIndicesEngine> made(new Tzr1xIndicesEngine(dict, std::move(files), records));
  // With a transaction the files are being set up: the header block number is cleared first, so
  // that IndexAdded makes a new block in each file that gets an index. Without one, existing files
  // are opened and nothing is written.
  if (tx) {
    for (TzrBaseFile* f : made->m_files) {
      if (!f) continue;
      std::unique_ptr<TzrBaseFileHeaderAccess> access;
      Tzr1xFileHeaderAccess* h = nullptr;
      ZR_RETURN_IF_ERROR(zrHeaderAccess(f, tx, true, access, h));
      zrStore32(h->Area(5), zrNoBlock);
    }
  }
  for (int i = 0; i < dict.IndexCount(); ++i) {
    std::unique_ptr<Tzr1xIndexEngine> index;
    ZR_RETURN_IF_ERROR(made->MakeIndex(uint32_t(i), index));
    made->m_indexes.push_back(std::move(index));
  }
  if (tx)
    for (uint32_t i = 0; i < made->m_indexes.size(); ++i) ZR_RETURN_IF_ERROR(made->IndexAdded(tx, i));
  made->AllocateKeyBuffers();
  engine = std::move(made);
  return TzrStatus::Ok();
}

// Enters index i in its file's header block as empty, making that block when this is the first
// index of the file. The number i is its place in the tables, so it must agree with the engine's
// index number.
TzrStatus Tzr1xIndicesEngine::IndexAdded(TzrBaseTransaction* tx, uint32_t i) {
  Tzr1xIndexEngine& index = *m_indexes[i];
  TzrBaseFile* file = index.File();
  std::unique_ptr<TzrBaseFileHeaderAccess> access;
  Tzr1xFileHeaderAccess* h = nullptr;
  ZR_RETURN_IF_ERROR(zrHeaderAccess(file, tx, true, access, h));
  uint32_t n = zrLoad32(h->Area(5));
  TzrBlockRef block;
  if (n == zrNoBlock) {
    ZR_RETURN_IF_ERROR(h->AllocateBlock(tx, block));
    uint8_t* b = block.Data();
    std::memset(b + 8, 0, file->m_usableBlockSize - 8);
    std::memcpy(b, "ZRIH", 4);
    // An unused place must read as zrNoBlock, which the clearing above does not give. The type
    // byte stays 0 and marks the block as the index header.
    for (uint32_t k = 0; k < 256; ++k) zrStore32(b + kHdrRoot + 4 * k, zrNoBlock);
    n = zrLoad32(b + 4);
    zrStore32(h->Area(5), n);
    block.Release();
  }
  ZR_RETURN_IF_ERROR(ReadIndexBlock(file, tx, true, n, block));
  zrStore16(block.Data() + kHdrKeyLen + 2 * i, uint32_t(index.KeyEngine().KeyLength()));
  zrStore32(block.Data() + kHdrRoot + 4 * i, zrNoBlock);
  zrStore32(block.Data() + kHdrKeys + 4 * i, 0);
  zrStore32(block.Data() + kHdrPages + 4 * i, 0);
  return TzrStatus::Ok();
}

// Closes the gap that index i leaves in the tables: with indexes 0 to 4 and i = 2, the entries of
// 3 and 4 move to 2 and 3. This is done in every file with a header block, not just the removed
// index's own, because index numbers run across all files. The last place is reset, as nothing
// moves into it.
TzrStatus Tzr1xIndicesEngine::IndexRemoved(TzrBaseTransaction* tx, uint32_t i) {
  for (TzrBaseFile* file : m_files) {
    if (!file) continue;
    uint32_t n = zrNoBlock;
    ZR_RETURN_IF_ERROR(IndexHeaderBlock(file, tx, n));
    if (n == zrNoBlock) continue;
    TzrBlockRef block;
    ZR_RETURN_IF_ERROR(ReadIndexBlock(file, tx, true, n, block));
    uint8_t* b = block.Data();
    if (i < 255) {
      std::memmove(b + kHdrKeyLen + 2 * i, b + kHdrKeyLen + 2 * (i + 1), 2 * (255 - i));
      for (uint32_t off : {uint32_t(kHdrKeys), uint32_t(kHdrRoot), uint32_t(kHdrPages)})
        std::memmove(b + off + 4 * i, b + off + 4 * (i + 1), 4 * (255 - i));
    }
    zrStore16(b + kHdrKeyLen + 2 * 255, 0);
    zrStore32(b + kHdrKeys + 4 * 255, 0);
    zrStore32(b + kHdrRoot + 4 * 255, zrNoBlock);
    zrStore32(b + kHdrPages + 4 * 255, 0);
  }
  return TzrStatus::Ok();
}

// Puts one record's keys into all indexes, or into none: when index i refuses its key, the keys
// already put into indexes 0 to i - 1 are taken out again. If that fails too, the indexes no
// longer agree, and the transaction is marked corrupt.
TzrStatus Tzr1xIndicesEngine::InsertRecordKeys(TzrBaseTransaction* tx, const void* record, uint64_t ref,
                                               Tzr1xIndexPath* path) {
  for (uint32_t i = 0; i < m_indexes.size(); ++i) {
    Tzr1xIndexEngine& index = *m_indexes[i];
    TzrStatus s = index.KeyEngine().BuildKey(record, m_first[i].get(), int64_t(ref), 0, 0);
    bool inserted = false;
    // A path belongs to one index and is passed on to that one alone; the others get null.
    if (s.ok()) s = index.InsertKey(tx, m_first[i].get(), ref, path && path->Index() == &index ? path : nullptr, inserted);
    if (s.ok() && !inserted) s = TzrStatus::Error(zrecKeyViolation);
    if (s.ok()) continue;
    for (uint32_t j = i; j-- > 0;) {  // take out the keys put in before
      bool deleted = false;
      if (!m_indexes[j]->DeleteKey(tx, m_first[j].get(), ref, nullptr, deleted).ok() || !deleted) {
        tx->MarkCorrupt();
        break;
      }
    }
    return s;
  }
  return TzrStatus::Ok();
}

// The same for many records, but one index after the other, so that rising keys can go into the
// last leaf together. Keys already inserted are not taken out on an error, unlike in
// InsertRecordKeys.
TzrStatus Tzr1xIndicesEngine::InsertRecordsKeys(TzrBaseTransaction* tx, size_t count, const uint8_t* const* records,
                                                const uint64_t* refs) {
  std::vector<uint8_t> keys;
  for (uint32_t i = 0; i < m_indexes.size(); ++i) {
    Tzr1xIndexEngine& index = *m_indexes[i];
    const TzrBaseKeyEngine& ke = index.KeyEngine();
    const size_t stride = size_t(std::max(ke.KeyLength(), 1));
    keys.assign(count * stride, 0);
    for (size_t r = 0; r < count; ++r) {
      ke.InitKey(keys.data() + r * stride);
      ZR_RETURN_IF_ERROR(ke.BuildKey(records[r], keys.data() + r * stride, int64_t(refs[r]), 0, 0));
    }
    // Keys are appended in runs, with a single insertion wherever a run stops. For 1 2 3 2.5 4
    // behind a last entry of 0 and with room in the leaf, 1 to 3 are appended, 2.5 takes a
    // descent, and 4 is appended again.
    for (size_t r = 0; r < count;) {
      size_t done = 0;
      ZR_RETURN_IF_ERROR(index.AppendKeys(tx, keys.data() + r * stride, stride, refs + r, count - r, done));
      r += done;
      if (r == count) break;
      // Not after the last key, or the last leaf is full: one descent.
      bool inserted = false;
      ZR_RETURN_IF_ERROR(index.InsertKey(tx, keys.data() + r * stride, refs[r], nullptr, inserted));
      if (!inserted) return TzrStatus::Error(zrecKeyViolation);
      ++r;
    }
  }
  return TzrStatus::Ok();
}

// Removes one record's keys from all indexes. A key that is not there means that index and record
// disagree, which cannot be undone here, so the transaction is marked corrupt.
TzrStatus Tzr1xIndicesEngine::DeleteRecordKeys(TzrBaseTransaction* tx, const void* record, uint64_t ref,
                                               Tzr1xIndexPath* path) {
  for (uint32_t i = 0; i < m_indexes.size(); ++i) {
    Tzr1xIndexEngine& index = *m_indexes[i];
    ZR_RETURN_IF_ERROR(index.KeyEngine().BuildKey(record, m_first[i].get(), int64_t(ref), 0, 0));
    bool deleted = false;
    TzrStatus s = index.DeleteKey(tx, m_first[i].get(), ref, path && path->Index() == &index ? path : nullptr, deleted);
    if (s.ok() && !deleted) s = TzrStatus::Error(zrecKeyViolation);
    if (!s.ok()) {
      tx->MarkCorrupt();
      return s;
    }
  }
  return TzrStatus::Ok();
}

// Replaces the keys of a changed record, index by index. The old key is deleted before the new one
// goes in; otherwise, in an index without duplicates, an unchanged key with a new reference would
// collide with itself.
TzrStatus Tzr1xIndicesEngine::UpdateRecordKeys(TzrBaseTransaction* tx, const void* oldRecord, uint64_t oldRef,
                                               uint64_t newRef, const void* newRecord, Tzr1xIndexPath* path) {
  std::fill(m_changed.begin(), m_changed.end(), false);
  for (uint32_t i = 0; i < m_indexes.size(); ++i) {
    Tzr1xIndexEngine& index = *m_indexes[i];
    TzrBaseKeyEngine& keys = index.KeyEngine();
    ZR_RETURN_IF_ERROR(keys.BuildKey(oldRecord, m_second[i].get(), int64_t(oldRef), 0, 0));
    ZR_RETURN_IF_ERROR(keys.BuildKey(newRecord, m_first[i].get(), int64_t(newRef), 0, 0));
    // Leaf entries hold the record's reference, so a record that has moved needs a new entry in
    // each index even where its key is the same. Otherwise indexes with equal keys are left alone.
    m_changed[i] = keys.CompareKeys(m_first[i].get(), m_second[i].get(), 0, 0) != 0 || oldRef != newRef;
    if (!m_changed[i]) continue;
    bool done = false;
    TzrStatus s = index.DeleteKey(tx, m_second[i].get(), oldRef, nullptr, done);
    if (!s.ok() || !done) {
      tx->MarkCorrupt();
      return TzrStatus::Error(zrecKeyViolation);
    }
    s = index.InsertKey(tx, m_first[i].get(), newRef, path && path->Index() == &index ? path : nullptr, done);
    if (s.ok() && done) continue;
    // Undo: index i gets its old key back; earlier changed ones lose the new
    // key and get the old one back.
    for (uint32_t j = i + 1; j-- > 0;) {
      if (!m_changed[j]) continue;
      bool ok = true, d = false;
      if (j < i) ok = m_indexes[j]->DeleteKey(tx, m_first[j].get(), newRef, nullptr, d).ok() && d;
      if (ok) ok = m_indexes[j]->InsertKey(tx, m_second[j].get(), oldRef, nullptr, d).ok() && d;
      if (!ok) {
        tx->MarkCorrupt();
        break;
      }
    }
    return s.ok() ? TzrStatus::Error(zrecKeyViolation) : s;
  }
  return TzrStatus::Ok();
}

// The dictionary must already contain the new index as its last one, while the engine list is
// still one shorter. The index starts empty; keys of existing records are not added here.
TzrStatus Tzr1xIndicesEngine::AddIndex(TzrBaseTransaction* tx, uint32_t i) {
  if (int(i) != m_dict.IndexCount() - 1 || m_indexes.size() + 1 != size_t(m_dict.IndexCount())) return OutOfRange(i);
  std::unique_ptr<Tzr1xIndexEngine> index;
  ZR_RETURN_IF_ERROR(MakeIndex(i, index));
  m_indexes.push_back(std::move(index));
  ZR_RETURN_IF_ERROR(IndexAdded(tx, i));
  AllocateKeyBuffers();
  return TzrStatus::Ok();
}

TzrStatus Tzr1xIndicesEngine::RemoveIndex(TzrBaseTransaction* tx, uint32_t i) {
  // Here the dictionary must already have lost the index, so it counts one less than the engine
  // list.
  if (i >= m_indexes.size() || m_indexes.size() != size_t(m_dict.IndexCount()) + 1) return OutOfRange(i);
  // The order matters: DropIndex finds the root in header place i, which IndexRemoved then
  // overwrites with that of the next index.
  ZR_RETURN_IF_ERROR(m_indexes[i]->DropIndex(tx));
  ZR_RETURN_IF_ERROR(IndexRemoved(tx, i));
  m_indexes.erase(m_indexes.begin() + i);
  // The later engines move down by one, as their header places did. Without the new number they
  // would read the root and counts of their neighbour.
  for (uint32_t k = i; k < m_indexes.size(); ++k) m_indexes[k]->SetIndexNumber(k);
  AllocateKeyBuffers();
  return TzrStatus::Ok();
}
