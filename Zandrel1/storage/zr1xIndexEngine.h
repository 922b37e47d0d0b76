// zr1xIndexEngine: the indexes of a table: the indices engine that keeps
// every index's keys in step with the records, the index header block of
// each file, and the B+-tree index engine.
//
// Index header block ("ZRIH", type 0; its number in header area 5 of the
// file, 4294967295 = none), little-endian:
//
//   OFFSET  SIZE     MEANING
//   0       4        "ZRIH"
//   4       4        block number
//   8       8        transaction number
//   16      8        change counter (+1 at every fetch for modifying)
//   36      1        block type 0
//   40      256 x 2  key length of index i
//   552     256 x 4  number of keys of index i
//   1576    256 x 4  root page of index i (4294967295 = empty)
//   2600    256 x 4  number of pages of index i
//
// B-tree page ("ZRIH"):
//
//   OFFSET  SIZE  MEANING
//   0       4     "ZRIH"
//   4       4     block number
//   8       8     transaction number
//   16      8     change stamp: high half tells pages apart (transaction
//                 number and a random value), low half +1 at every fetch for
//                 modifying
//   24      4     previous leaf (4294967295 = none; inner pages: none)
//   28      4     next leaf
//   32      2     first used slot ("start"; inner pages 0)
//   34      2     entries ("count")
//   36      1     type: 1 inner, 2 leaf
//   37      1     index number
//   40      ...   inner: child 0, then count x [key K, reference 8 when inner
//                 entries carry one, child]; leaf: Cl slots of [key K,
//                 reference 8 unless the key is the reference], the used
//                 run [start, start + count)
//
// Geometry: K = key length (above 32 rounded up to 4); Ki = K + 8 when inner
// entries carry references (duplicates allowed, key not a reference), else
// K; Ei = Ki + 4; Ci = (U - 44) / Ei; El = K + 8 unless the key is the
// reference; Cl = (U - 40) / El.
//
// Invariants (checked by the tests' tree walk):
//   (1) entries ascend by key, then by record reference (signed);
//   (2) keys of child i <= separator i < keys of child i + 1;
//   (3) leaves are chained both ways in key order;
//   (4) every page but the root holds at least (C + 1) / 2 entries after a
//       deletion has rebalanced it.
//
// Index paths of this engine remember the leaf page, the slot and the page's
// stamp so that a path is found again cheaply after other changes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "zr1xRecordEngine.h"
#include "zrsrIndexPath.h"

ZR_DECLARE_EXCEPTION(EzrBaseIndicesEngineException, EzrBaseSubEngineException);
ZR_DECLARE_EXCEPTION(EzrBaseIndexEngineException, EzrBaseSubEngineException);

class Tzr1xIndexEngine;
class Tzr1xIndicesEngine;

enum TzrKeyAction : uint8_t {
  zrkaFirstEqual, zrkaFirstGreaterOrEqual, zrkaFirstGreater, zrkaLastEqual, zrkaLastLessOrEqual, zrkaLastLess
};

// A bound of a range scan.
struct TzrRangeBound {
  const uint8_t* key = nullptr;
  int partialLength = 0;
  int fieldCount = 0;
  bool exclusive = false;
  bool present = false;
};

class TzrBaseIndexEngine : public TzrBaseSubEngine {
 public:
  virtual ~TzrBaseIndexEngine() override = default;
  TzrBaseKeyEngine& KeyEngine() const { return *m_keyEngine; }
  uint32_t IndexNumber() const { return m_indexNumber; }
  void SetIndexNumber(uint32_t n) { m_indexNumber = n; }
  TzrBaseFile* File() const { return m_file; }

 protected:
  TzrBaseIndexEngine(Tzr1xIndicesEngine* indices, std::unique_ptr<TzrBaseKeyEngine> key, TzrBaseFile* file,
                     uint32_t number, bool duplicates, bool refKey)
      : m_indices(indices), m_keyEngine(std::move(key)), m_file(file), m_indexNumber(number),
        m_duplicates(duplicates), m_refKey(refKey) {}
  Tzr1xIndicesEngine* const m_indices;  // not owned
  std::unique_ptr<TzrBaseKeyEngine> m_keyEngine;
  TzrBaseFile* const m_file;  // not owned
  uint32_t m_indexNumber;
  const bool m_duplicates, m_refKey;
};

class Tzr1xIndexPath final : public TzrBaseIndexPath {
 public:
  using TzrBaseIndexPath::TzrBaseIndexPath;
  TzrStatus Assign(const TzrBaseIndexPath& other) override;
  void Clear() override;
  uint32_t m_page = zrNoBlock;
  uint32_t m_slot = 0;
  uint64_t m_stamp = 0;
};

// The header entry of one index, on the file's index header block.
class Tzr1xIndexHeaderAccess {
 public:
  uint32_t Root() const;
  void SetRoot(uint32_t page);
  uint32_t PageCount() const;
  void SetPageCount(uint32_t n);
  uint32_t KeyCount() const;
  void SetKeyCount(uint32_t n);

  // The file's header for modifying, fetched on first use (only new and
  // freed pages need it).
  TzrStatus FileHeader(Tzr1xFileHeaderAccess*& v1);

  TzrBlockRef m_block;
  uint32_t m_index = 0;
  TzrBaseFile* m_file = nullptr;
  TzrBaseTransaction* m_tx = nullptr;
  std::unique_ptr<TzrBaseFileHeaderAccess> m_fileHeader;
  Tzr1xFileHeaderAccess* m_v1 = nullptr;
};

class Tzr1xIndexEngine final : public TzrBaseIndexEngine {
 public:
  static const TzrSubEngineClass& Class();
  const TzrSubEngineClass& ClassType() const override { return Class(); }
  Tzr1xIndexEngine(Tzr1xIndicesEngine* indices, std::unique_ptr<TzrBaseKeyEngine> key, TzrBaseFile* file,
                   uint32_t number, bool duplicates, bool refKey);

  std::unique_ptr<Tzr1xIndexPath> CreatePath() { return std::make_unique<Tzr1xIndexPath>(this); }
  TzrStatus CreateHeaderAccess(TzrBaseTransaction* tx, bool forModify, Tzr1xIndexHeaderAccess& access);
  TzrStatus RepositionPath(TzrBaseTransaction* tx, Tzr1xIndexPath& path);
  TzrStatus DropIndex(TzrBaseTransaction* tx);
  TzrStatus DeleteKey(TzrBaseTransaction* tx, const uint8_t* key, uint64_t ref, Tzr1xIndexPath* path, bool& deleted);
  TzrStatus InsertKey(TzrBaseTransaction* tx, const uint8_t* key, uint64_t ref, Tzr1xIndexPath* path, bool& inserted);
  // descent, outside a transaction: the reader's kept blocks, the index
  // header's first, then one per level from the root down (kKeptDescentBlocks
  // in all), through which a search reads a block it read last time in that
  // place, while unchanged, without the cache; null: every block through the
  // cache.
  static constexpr int kKeptDescentBlocks = 5;
  TzrStatus FindKey(TzrBaseTransaction* tx, const uint8_t* key, int fieldCount, int partialLength, uint64_t ref,
                    Tzr1xIndexPath& path, uint8_t action, bool& found, TzrKeptBlock* descent = nullptr);
  // kept, outside a transaction: the reader's kept block (see
  // TzrBufferManager::GetKeptBlock), through which a step inside the path's
  // unchanged leaf reads the leaf without the cache.
  TzrStatus NextKey(TzrBaseTransaction* tx, Tzr1xIndexPath& path, bool& found, TzrKeptBlock* kept = nullptr);
  // The entry a forward step from the path goes to when it stays in the
  // path's leaf and kept still holds that leaf's committed image, unchanged
  // since the path was placed (nothing is fetched); false otherwise. page:
  // the kept image (valid while kept holds it); key and ref: the entry's;
  // PlaceOnKept then moves the path there.
  bool PeekNextInKeptLeaf(const TzrKeptBlock& kept, const Tzr1xIndexPath& path, const uint8_t*& page,
                          uint32_t& slot, const uint8_t*& key, uint64_t& ref) const;
  void PlaceOnKept(Tzr1xIndexPath& path, const uint8_t* page, uint32_t slot) const {
    PlacePath(path, const_cast<uint8_t*>(page), slot);  // reads the page only
  }
  TzrStatus PriorKey(TzrBaseTransaction* tx, Tzr1xIndexPath& path, bool& found);
  TzrStatus GetKeyCount(TzrBaseTransaction* tx, uint32_t& count);
  TzrStatus GetPageCount(TzrBaseTransaction* tx, uint32_t& count);
  // Each entry between the bounds in index order, its record read into
  // buffer (null: handed out from the block) and passed through the filter.
  TzrStatus ScanRange(TzrBaseTransaction* tx, Tzr1xIndexPath& path, void* buffer, const TzrRecordCallback& callback,
                      const TzrRangeBound& low, const TzrRangeBound& high, TzrBaseFilterEngine* filter);

  uint32_t K() const { return m_k; }
  uint32_t Ci() const { return m_ci; }
  uint32_t Cl() const { return m_cl; }
  uint32_t Ki() const { return m_ki; }
  bool InnerRefs() const { return m_innerRef; }
  // Every page of the tree in key order, checked against the invariants;
  // problems are appended (tests).
  TzrStatus CheckTree(TzrBaseTransaction* tx, std::vector<std::string>& problems, uint32_t& pages);

  // Geometry of an index (see the header comment).
  static void Geometry(uint32_t usable, uint32_t keyLength, bool duplicates, bool refKey, uint32_t& k, uint32_t& ci,
                       uint32_t& cl);

 private:
  struct Split {
    bool happened = false;
    std::vector<uint8_t> separator;  // Ki bytes
    uint32_t right = 0;
  };
  struct Removed {
    bool lastChanged = false;  // the subtree's last entry went
    std::vector<uint8_t> newLast;
  };

  TzrStatus ReadPage(TzrBaseTransaction* tx, bool forModify, uint32_t n, TzrBlockRef& page);
  TzrStatus NewPage(TzrBaseTransaction* tx, Tzr1xIndexHeaderAccess& h, uint8_t type, TzrBlockRef& page);
  TzrStatus FreePage(Tzr1xIndexHeaderAccess& h, uint8_t* page);
  int Compare(const uint8_t* key1, uint64_t ref1, const uint8_t* key2, uint64_t ref2, int n, int p, bool useRef) const;
  // Binary search; pos = the slot found or the insertion point.
  bool FindInPage(const uint8_t* page, const uint8_t* key, uint64_t ref, int n, int p, bool useRef, uint32_t& pos) const;
  uint8_t* LeafKey(uint8_t* page, uint32_t slot) const { return page + 40 + slot * m_el; }
  uint64_t LeafRef(const uint8_t* page, uint32_t slot) const;
  uint8_t* InnerKey(uint8_t* page, uint32_t i) const { return page + 44 + i * m_ei; }
  uint32_t Child(const uint8_t* page, uint32_t i) const;
  void SetChild(uint8_t* page, uint32_t i, uint32_t child) const;
  void WriteLeaf(uint8_t* page, uint32_t slot, const uint8_t* key, uint64_t ref) const;
  void EntryBytes(uint8_t* page, uint32_t slot, std::vector<uint8_t>& out) const;  // Ki bytes of a leaf entry
  void PlacePath(Tzr1xIndexPath& path, uint8_t* page, uint32_t slot) const;

  TzrStatus Search(TzrBaseTransaction* tx, Tzr1xIndexHeaderAccess& h, uint8_t action, Tzr1xIndexPath& path,
                   uint64_t ref, const uint8_t* key, int n, int p, bool& found) {
    return Search(tx, h, h.Root(), action, path, ref, key, n, p, found, nullptr);
  }
  // From the root page given; h is read (when it holds no block yet) only
  // for a step the search takes from the leaf it found. levels: the kept
  // blocks of the levels (see FindKey), outside a transaction, or null.
  TzrStatus Search(TzrBaseTransaction* tx, Tzr1xIndexHeaderAccess& h, uint32_t root, uint8_t action,
                   Tzr1xIndexPath& path, uint64_t ref, const uint8_t* key, int n, int p, bool& found,
                   TzrKeptBlock* levels);
  // The root page through the kept header block, outside a transaction;
  // false when the header's place is not known yet (then nothing is read).
  bool KeptRoot(TzrKeptBlock& header, uint32_t& root, TzrStatus& status);
  // Page n through kept (outside a transaction), checked as ReadPage checks it.
  TzrStatus ReadKeptPage(TzrKeptBlock& kept, uint32_t n, const uint8_t*& page);
  TzrStatus StepNext(TzrBaseTransaction* tx, Tzr1xIndexHeaderAccess& h, Tzr1xIndexPath& path, bool& ok);
  TzrStatus StepPrior(TzrBaseTransaction* tx, Tzr1xIndexHeaderAccess& h, Tzr1xIndexPath& path, bool& ok);
  // The step from the path's leaf page, already read.
  TzrStatus StepNextFrom(TzrBaseTransaction* tx, TzrBlockRef& page, Tzr1xIndexPath& path, bool& ok);
  TzrStatus StepPriorFrom(TzrBaseTransaction* tx, TzrBlockRef& page, Tzr1xIndexPath& path, bool& ok);
  // True with the page read when the path stands in a leaf that has not
  // changed since the path was placed there (same stamp).
  bool ReadUnchangedLeaf(TzrBaseTransaction* tx, const Tzr1xIndexPath& path, TzrBlockRef& page);
  // The forward step to the next entry of the path's unchanged leaf, its
  // committed image read through kept; false when the step must leave the
  // leaf or the leaf has changed.
  bool StepNextInKeptLeaf(TzrKeptBlock& kept, Tzr1xIndexPath& path);
  // The slot a forward step from the path goes to in leaf image d when d is
  // still the leaf the path was placed in (same stamp) and the step stays
  // in it; false otherwise.
  bool NextSlotInLeaf(const uint8_t* d, const Tzr1xIndexPath& path, uint32_t& slot) const;
  TzrStatus InsertInto(TzrBaseTransaction* tx, Tzr1xIndexHeaderAccess& h, uint32_t pageNo, const uint8_t* key,
                       uint64_t ref, bool useRef, Tzr1xIndexPath* path, bool& inserted, Split& split, int depth);
  void InsertIntoLeaf(uint8_t* page, uint32_t p, const uint8_t* key, uint64_t ref) const;
  // Whether key (with ref) goes straight after the last entry of the
  // index's last leaf, which has room (read only).
  bool LastLeafTakes(TzrBaseTransaction* tx, const uint8_t* key, uint64_t ref);
  // Keys after the last one of the index (a record-order index) go
  // straight into the last leaf while it has room.
  TzrStatus AppendToLastLeaf(TzrBaseTransaction* tx, const uint8_t* key, uint64_t ref, Tzr1xIndexPath* path,
                             bool& appended);
  void RememberLastLeaf(const uint8_t* page);

 public:
  // Appends keys (count of them, stride bytes apart, refs[i] for the i-th)
  // to the last leaf while each goes after the leaf's last entry and the
  // leaf has room, under one fetch of the header and the leaf; done = the
  // keys appended (0 when the last leaf is not known or has changed). The
  // rest is for InsertKey.
  TzrStatus AppendKeys(TzrBaseTransaction* tx, const uint8_t* keys, size_t stride, const uint64_t* refs,
                       size_t count, size_t& done);

 private:
  TzrStatus DeleteFrom(TzrBaseTransaction* tx, Tzr1xIndexHeaderAccess& h, uint32_t pageNo, const uint8_t* key,
                       uint64_t ref, bool useRef, bool& deleted, Removed& removed, int depth);
  TzrStatus Rebalance(TzrBaseTransaction* tx, Tzr1xIndexHeaderAccess& h, uint8_t* parent, uint32_t pos);
  void RemoveInnerEntry(uint8_t* page, uint32_t i) const;
  TzrStatus FreePages(TzrBaseTransaction* tx, Tzr1xIndexHeaderAccess& h, uint32_t n, int depth);
  TzrStatus CheckPage(TzrBaseTransaction* tx, uint32_t n, int depth, const uint8_t* low, bool lowSet,
                      const uint8_t* high, bool highSet, std::vector<std::string>& problems, uint32_t& pages,
                      std::vector<uint32_t>& leaves, bool isRoot);

  uint32_t m_usable, m_k, m_ki, m_ei, m_ci, m_el, m_cl;
  uint32_t m_headerBlock = zrNoBlock;  // the file's index header block, once seen
  int m_leafDepth = -1;                // depth of the leaves at the last insertion (-1 unknown)
  uint32_t m_lastLeaf = zrNoBlock;     // the last leaf seen at an insertion, and the high half of
  uint32_t m_lastLeafMark = 0;         // its stamp then (tells a page made since apart)
  bool m_innerRef, m_leafRef;
  std::vector<uint8_t> m_nullKey;  // the key engine's empty key
  // A key of one 32-bit integer field is compared inline (Int32KeyOrder).
  bool m_int32Key = false;
  bool m_int32Ascending = true;
  int32_t m_int32Offset = 0;  // of the field's slot in the key
};

// The indices engine: one index engine and key engine per index of the
// definition, the key upkeep of records and the index header blocks.
class Tzr1xIndicesEngine final : public TzrBaseSubEngine {
 public:
  static const TzrSubEngineClass& Class();
  const TzrSubEngineClass& ClassType() const override { return Class(); }
  // files: by file number (the data file first); tx given for a new table.
  static TzrStatus Create(TzrDataDictionary& dict, std::vector<TzrBaseFile*> files, TzrBaseTransaction* tx,
                          TzrBaseRecordEngine* records, std::unique_ptr<Tzr1xIndicesEngine>& engine);

  uint32_t IndexEngineCount() const { return uint32_t(m_indexes.size()); }
  Tzr1xIndexEngine& GetIndexEngine(uint32_t i) const { return *m_indexes[i]; }
  TzrBaseRecordEngine* RecordEngine() const { return m_records; }

  // 9729 when a unique index has the key already (the keys already inserted
  // are taken out again); key build errors pass on.
  TzrStatus InsertRecordKeys(TzrBaseTransaction* tx, const void* record, uint64_t ref, Tzr1xIndexPath* path);
  // The keys of count records, index by index, in record order; keys that go
  // after an index's last key are appended to its last leaf in runs. A
  // failure (9729 included) leaves keys inserted before it: the caller runs
  // it in a level it rolls back on failure.
  TzrStatus InsertRecordsKeys(TzrBaseTransaction* tx, size_t count, const uint8_t* const* records,
                              const uint64_t* refs);
  TzrStatus UpdateRecordKeys(TzrBaseTransaction* tx, const void* oldRecord, uint64_t oldRef, uint64_t newRef,
                             const void* newRecord, Tzr1xIndexPath* path);
  TzrStatus DeleteRecordKeys(TzrBaseTransaction* tx, const void* record, uint64_t ref, Tzr1xIndexPath* path);
  // The definition has the new index as its last one / has lost index i
  // already; 15425 when the numbers do not agree.
  TzrStatus AddIndex(TzrBaseTransaction* tx, uint32_t index);
  TzrStatus RemoveIndex(TzrBaseTransaction* tx, uint32_t index);

  // Reads any "ZRIH" block (15409, 15424); +1 to the counter at 16 when
  // fetched for modifying.
  static TzrStatus ReadIndexBlock(TzrBaseFile* file, TzrBaseTransaction* tx, bool forModify, uint32_t n,
                                  TzrBlockRef& block);
  TzrStatus IndexHeaderBlock(TzrBaseFile* file, TzrBaseTransaction* tx, uint32_t& block);

 private:
  Tzr1xIndicesEngine(TzrDataDictionary& dict, std::vector<TzrBaseFile*> files, TzrBaseRecordEngine* records)
      : m_dict(dict), m_files(std::move(files)), m_records(records) {}
  TzrStatus MakeIndex(uint32_t i, std::unique_ptr<Tzr1xIndexEngine>& engine);
  TzrStatus IndexAdded(TzrBaseTransaction* tx, uint32_t i);
  TzrStatus IndexRemoved(TzrBaseTransaction* tx, uint32_t i);
  void AllocateKeyBuffers();

  TzrDataDictionary& m_dict;
  std::vector<TzrBaseFile*> m_files;  // not owned
  TzrBaseRecordEngine* m_records;     // not owned
  std::vector<std::unique_ptr<Tzr1xIndexEngine>> m_indexes;
  std::vector<std::unique_ptr<uint8_t[]>> m_first, m_second;  // key buffers per index
  std::vector<bool> m_changed;
};

TzrStatus zrCheckIndexDescriptor(TzrDataDictionary& dict, const TzrIndexDescriptor& index);
