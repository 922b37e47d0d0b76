// zrsrSubEngine: the sub-engines of a table file and their registries.
//
// A table file is served by small replaceable sub-engines, one per concern:
// records, indexes, BLOBs, the auto-increment counter, named streams, and the
// heap and block heap under the BLOB engine. Each concern is a *kind*; each
// kind has engines registered under a name, and a table definition names per
// kind the engine its table uses:
//
//   KIND        NAME TAKEN FROM                                WHEN ABSENT
//   record      the record descriptor's engine name            "zr1xDefault"
//   BLOB        the BLOB descriptor's engine name              "zr1xDefault"
//   autoinc     the definition's autoIncEngine                 (always set)
//   stream      validation: the definition's streamEngine;     (always set)
//               creation: the name kept in the file header
//   indices     the definition's indicesEngine                 (always set)
//   index       each index descriptor's indexEngine            (always set)
//   key         each key descriptor's key engine name          -
//   heap,       the heap / block-heap descriptor's engine      "zr1xDefault"
//   block heap  name (checked by the BLOB engine, not here)
//
// Header areas of block 0 used by the version-1 engines (area i at
// 256 + 256 i):
//
//   AREA  OFFSET  USER          CONTENTS
//   1     512     stream        first block of "DICT", first block of the map
//   2     768     autoinc       the 32-bit counter
//   3     1024    record        count, first/last data block, free slots,
//                               first block with free slots
//   4     1280    BLOB heap     the heap's first map block
//   5     1536    indices       the index header block
//
// An engine constructor given a transaction creates the engine's header data
// for a new table inside that transaction; without one it attaches to an
// existing file. Engines hold no locks and no blocks between calls.
//
// Thread safety: the registries are filled at start-up and emptied at
// shutdown on one thread; lookups in between take each registry's own lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zr1xFileHeader.h"
#include "zrllBlockTransaction.h"
#include "zrllBufferManager.h"
#include "zrsdDataDictionary.h"
#include "zrsdErrors.h"

ZR_DECLARE_EXCEPTION(EzrBaseRecordEngineException, EzrBaseSubEngineException);
ZR_DECLARE_EXCEPTION(Ezr1xRecordEngineException, EzrBaseRecordEngineException);
ZR_DECLARE_EXCEPTION(EzrBaseBlobEngineException, EzrBaseSubEngineException);
ZR_DECLARE_EXCEPTION(Ezr1xBlobEngineException, EzrBaseBlobEngineException);
ZR_DECLARE_EXCEPTION(Ezr1xSimpleBlobEngineException, EzrBaseBlobEngineException);
ZR_DECLARE_EXCEPTION(EzrBaseAutoIncEngineException, EzrBaseSubEngineException);
ZR_DECLARE_EXCEPTION(Ezr1xAutoIncEngineException, EzrBaseAutoIncEngineException);
ZR_DECLARE_EXCEPTION(EzrStreamEngineException, EzrBaseSubEngineException);
ZR_DECLARE_EXCEPTION(Ezr1xStreamEngineException, EzrStreamEngineException);

// The kinds, in the order the start-up routines register them.
enum class TzrSubEngineKind : uint8_t { Stream, AutoInc, Blob, BlockHeap, Heap, Record, Indices, Index, Key };
inline constexpr int kzrSubEngineKindCount = 9;

// The word messages use for a kind ("Record", "BLOB", "stream", ...).
const char* zrSubEngineKindWord(TzrSubEngineKind kind);

class TzrBaseSubEngine;
class TzrBaseHeapEngine;
class TzrHeapHeaderHandler;

// What a constructor may need; each kind uses its own part.
struct TzrSubEngineArgs {
  TzrDataDictionary* dictionary = nullptr;
  TzrBaseFile* dataFile = nullptr;
  TzrBaseFile* blobFile = nullptr;            // BLOB engines
  TzrBaseTransaction* transaction = nullptr;  // set only while a table is created
  const TzrDictionaryItem* descriptor = nullptr;  // heap engines: their descriptor
  std::unique_ptr<TzrHeapHeaderHandler>* headerHandler = nullptr;  // heap engine (taken over)
  uint32_t headerSize = 0;                    // block heap: the owner's block header size
  std::function<void(uint8_t* block, uint32_t live, uint32_t freeArea, uint32_t reclaimable)>
      changed;                                // block heap: the owner's notification
};

// One registered engine class.
struct TzrSubEngineClass {
  const char* className;  // e.g. "Tzr1xRecordEngine"
  TzrSubEngineKind kind;
  // The engine's own check of a definition (whole definition; an index, key,
  // heap or block-heap descriptor for those kinds). May adjust the
  // definition (the record engine raises the data block size).
  TzrStatus (*checkDescriptor)(TzrDataDictionary& dict, const TzrDictionaryItem* descriptor);
  TzrStatus (*create)(const TzrSubEngineArgs& args, std::unique_ptr<TzrBaseSubEngine>& engine);
};

// Base of every sub-engine object. The key engines keep their own registry
// (zr1xKeys) and answer the base's class record here.
class TzrBaseSubEngine : public TzrObject {
 public:
  ~TzrBaseSubEngine() override = default;
  virtual const TzrSubEngineClass& ClassType() const;

  // --- registries -------------------------------------------------------
  // The list of kinds serves only ValidateAllKinds; a kind's registry exists
  // independently of it (an engine may be registered before its kind).
  static void RegisterKind(TzrSubEngineKind kind);
  static void UnregisterKind(TzrSubEngineKind kind);  // every occurrence
  // 10009 "Duplicate name: ..." when the kind has that name already (case
  // ignored); the first entry stays.
  static TzrStatus RegisterEngine(const TzrSubEngineClass& cls, const std::string& name);
  static void UnregisterEngine(const TzrSubEngineClass& cls);
  static const TzrSubEngineClass* FindEngineClass(TzrSubEngineKind kind, std::string_view name);
  // Like FindEngineClass, 15503 "Unknown <kind> engine: "<name>"" when absent.
  static TzrStatus FindEngineClassOrFail(TzrSubEngineKind kind, std::string_view name,
                                         const TzrSubEngineClass*& cls);
  // Every kind in the list checks the engine the definition names for it.
  static TzrStatus ValidateAllKinds(TzrDataDictionary& dict);
  // One kind's check.
  static TzrStatus ValidateDictionary(TzrSubEngineKind kind, TzrDataDictionary& dict);
  // The engine name of a kind in a definition (record, BLOB, autoinc,
  // stream, indices).
  static std::string EngineName(TzrSubEngineKind kind, const TzrDataDictionary& dict);
  // Finds the engine and calls its constructor.
  static TzrStatus CreateByName(TzrSubEngineKind kind, std::string_view name, const TzrSubEngineArgs& args,
                                std::unique_ptr<TzrBaseSubEngine>& engine);
};

// Every version-1 engine requires a "ZR!1" definition: 15491 "<class> can
// only be used with Zandrel 1.x files".
TzrStatus zrCheck1xSignature(const TzrDataDictionary& dict, const char* className);

// Reads a block of a sub-engine for reading or (within tx) for modifying:
// 15409 for block 0 or a number not below the file's block count; wrongCode
// with "<wrongText> [<file>, block <n>]" when the block does not carry the
// signature and its own number.
TzrStatus zrReadSubEngineBlock(TzrBaseFile* file, TzrBaseTransaction* tx, bool forModify, uint32_t number,
                               const char signature[4], int32_t wrongCode, const char* wrongText,
                               TzrBlockRef& block);
// The same for reading outside any transaction through a reader's kept
// block (see TzrKeptBlock): data stays valid until kept is used again or
// released.
TzrStatus zrReadKeptSubEngineBlock(TzrBaseFile* file, TzrKeptBlock& kept, uint32_t number, const char signature[4],
                                   int32_t wrongCode, const char* wrongText, const uint8_t*& data);
// The version-1 header access of a file (the header fetched for modifying
// when asked).
TzrStatus zrHeaderAccess(TzrBaseFile* file, TzrBaseTransaction* tx, bool forModify,
                         std::unique_ptr<TzrBaseFileHeaderAccess>& access, Tzr1xFileHeaderAccess*& v1);

// Frees a block of a sub-engine (held for writing in the same transaction)
// with its contents after the 16-byte prefix cleared first, so that no stale
// data stays in a free block on disk.
TzrStatus zrFreeBlockCleared(Tzr1xFileHeaderAccess* h, uint8_t* image, uint32_t usable);

// Long loops call this every thousand steps; it answers the calling thread's
// time-out failure (15461) once the operation's time is up. Until a
// time-out handler is installed it always answers success.
using TzrTimeoutCheck = TzrStatus (*)();
void zrSetTimeoutCheck(TzrTimeoutCheck check);
TzrStatus zrCheckTimeout();

// Start-up of the sub-engine modules in their fixed order (kinds and the
// version-1 engines); shutdown in reverse. REQUIRES: InitBlockLayer first.
void InitSubEngines();
void DoneSubEngines();
