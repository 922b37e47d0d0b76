// zrsrSubEngine: registries of the sub-engine kinds and the shared helpers.
#include "zrsrSubEngine.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

#include "zr1xKeys.h"
#include "zrllByteOrder.h"
#include "zrsdNamedRegistry.h"

// The start-up routines of the version-1 engines (their own modules).
void Init1xStreamEngine();
void Done1xStreamEngine();
void Init1xAutoIncEngine();
void Done1xAutoIncEngine();
void Init1xBlobEngines();
void Done1xBlobEngines();
void Init1xHeapEngines();
void Done1xHeapEngines();
void Init1xRecordEngine();
void Done1xRecordEngine();
void Init1xIndexEngines();
void Done1xIndexEngines();

namespace {

// One registry for each kind, indexed by the enum value, so the same name, such as "zr1xDefault",
// can stand for a different class in each kind.
std::array<TzrNamedRegistry<TzrSubEngineClass>, kzrSubEngineKindCount> g_registries;

std::mutex g_kindLock;
// Kept apart from the engine classes: ValidateAllKinds visits only the kinds listed here, in this
// order.
std::vector<TzrSubEngineKind> g_kinds;  // GUARDED_BY(g_kindLock), registration order

TzrNamedRegistry<TzrSubEngineClass>& RegistryOf(TzrSubEngineKind kind) { return g_registries[size_t(kind)]; }

// Atomic, so the check can be replaced while other threads are calling zrCheckTimeout.
std::atomic<TzrTimeoutCheck> g_timeoutCheck{nullptr};

}  // namespace

namespace {
TzrStatus NoCheck(TzrDataDictionary&, const TzrDictionaryItem*) { return TzrStatus::Ok(); }
TzrStatus NoCreate(const TzrSubEngineArgs&, std::unique_ptr<TzrBaseSubEngine>&) {
  return TzrStatus::Error(zrecNotApplicable, "not a registered sub-engine class");
}
// The class the base ClassType reports. Its create function always fails, so no engine can be
// built from it.
const TzrSubEngineClass g_baseClass = {"TzrBaseSubEngine", TzrSubEngineKind::Key, NoCheck, NoCreate};
}  // namespace

const TzrSubEngineClass& TzrBaseSubEngine::ClassType() const { return g_baseClass; }

const char* zrSubEngineKindWord(TzrSubEngineKind kind) {
  switch (kind) {
    case TzrSubEngineKind::Stream: return "stream";
    case TzrSubEngineKind::AutoInc: return "autoinc";
    case TzrSubEngineKind::Blob: return "BLOB";
    case TzrSubEngineKind::BlockHeap: return "BlockHeap";
    case TzrSubEngineKind::Heap: return "Heap";
    case TzrSubEngineKind::Record: return "Record";
    case TzrSubEngineKind::Indices: return "indices";
    case TzrSubEngineKind::Index: return "index";
    case TzrSubEngineKind::Key: return "key";
  }
  return "";
}

// Duplicates are not filtered: a kind registered twice is validated twice, and one UnregisterKind
// call removes both entries.
void TzrBaseSubEngine::RegisterKind(TzrSubEngineKind kind) {
  std::lock_guard<std::mutex> lock(g_kindLock);
  g_kinds.push_back(kind);
}

void TzrBaseSubEngine::UnregisterKind(TzrSubEngineKind kind) {
  std::lock_guard<std::mutex> lock(g_kindLock);
  std::erase(g_kinds, kind);
}

// The registry keeps the address of cls, not a copy, so cls must live until UnregisterEngine. The
// exception for a duplicate name is turned into a status here.
TzrStatus TzrBaseSubEngine::RegisterEngine(const TzrSubEngineClass& cls, const std::string& name) {
  try {
    RegistryOf(cls.kind).Add(cls, name);
  } catch (const EzrBaseException& e) {
    return e.ToStatus();
  }
  return TzrStatus::Ok();
}

// Matches by address rather than by name, so a class registered under several names loses all of
// them in one call.
void TzrBaseSubEngine::UnregisterEngine(const TzrSubEngineClass& cls) {
  RegistryOf(cls.kind).RemoveIf([&cls](const TzrSubEngineClass& c) { return &c == &cls; });
}

const TzrSubEngineClass* TzrBaseSubEngine::FindEngineClass(TzrSubEngineKind kind, std::string_view name) {
  return RegistryOf(kind).Find(name);
}

TzrStatus TzrBaseSubEngine::FindEngineClassOrFail(TzrSubEngineKind kind, std::string_view name,
                                                  const TzrSubEngineClass*& cls) {
  cls = FindEngineClass(kind, name);
  if (cls) return TzrStatus::Ok();
  // The name is printed with an explicit length because a string_view need not end in a zero byte.
  return TzrStatus::Error(zrecSubEngineNotSupported, zrFormat("Unknown %s engine: \"%.*s\"", zrSubEngineKindWord(kind),
                                                              int(name.size()), name.data()));
}

// Record and BLOB descriptors are optional; a definition without one uses "zr1xDefault". Index
// engines are named per index, so ValidateDictionary reads those names itself.
std::string TzrBaseSubEngine::EngineName(TzrSubEngineKind kind, const TzrDataDictionary& dict) {
  switch (kind) {
    case TzrSubEngineKind::Record:
      return dict.RecordDescriptor() ? dict.RecordDescriptor()->engineName : "zr1xDefault";
    case TzrSubEngineKind::Blob:
      return dict.BlobDescriptor() ? dict.BlobDescriptor()->engineName : "zr1xDefault";
    case TzrSubEngineKind::AutoInc: return dict.autoIncEngine;
    case TzrSubEngineKind::Stream: return dict.streamEngine;
    case TzrSubEngineKind::Indices: return dict.indicesEngine;
    default: return "zr1xDefault";
  }
}

// Stops at the first failure. Most kinds name one engine per table, which is looked up and then
// given the dictionary with no item; the index kind does this for each index, passing that index,
// so a table without indexes succeeds.
TzrStatus TzrBaseSubEngine::ValidateDictionary(TzrSubEngineKind kind, TzrDataDictionary& dict) {
  const TzrSubEngineClass* cls = nullptr;
  switch (kind) {
    case TzrSubEngineKind::Heap:
    case TzrSubEngineKind::BlockHeap:
      return TzrStatus::Ok();  // checked through the BLOB engine that owns them
    case TzrSubEngineKind::Index:
      for (int i = 0; i < dict.IndexCount(); ++i) {
        TzrIndexDescriptor* index = dict.Index(i);
        ZR_RETURN_IF_ERROR(FindEngineClassOrFail(kind, index->indexEngine, cls));
        ZR_RETURN_IF_ERROR(cls->checkDescriptor(dict, index));
      }
      return TzrStatus::Ok();
    case TzrSubEngineKind::Key:
      // The key engines keep their own registry.
      try {
        TzrBaseKeyEngine::ValidateDictionary(dict);
      } catch (const EzrBaseException& e) {
        return e.ToStatus();
      }
      return TzrStatus::Ok();
    default:
      ZR_RETURN_IF_ERROR(FindEngineClassOrFail(kind, EngineName(kind, dict), cls));
      return cls->checkDescriptor(dict, nullptr);
  }
}

TzrStatus TzrBaseSubEngine::ValidateAllKinds(TzrDataDictionary& dict) {
  std::vector<TzrSubEngineKind> kinds;
  {
    // The list is copied so that the lock is not held while the engines' checks run; a check that
    // registers or unregisters a kind would otherwise deadlock.
    std::lock_guard<std::mutex> lock(g_kindLock);
    kinds = g_kinds;
  }
  for (TzrSubEngineKind kind : kinds) ZR_RETURN_IF_ERROR(ValidateDictionary(kind, dict));
  return TzrStatus::Ok();
}

// An unknown name returns before create is called, leaving engine as the caller passed it.
TzrStatus TzrBaseSubEngine::CreateByName(TzrSubEngineKind kind, std::string_view name, const TzrSubEngineArgs& args,
                                         std::unique_ptr<TzrBaseSubEngine>& engine) {
  const TzrSubEngineClass* cls = nullptr;
  ZR_RETURN_IF_ERROR(FindEngineClassOrFail(kind, name, cls));
  return cls->create(args, engine);
}

TzrStatus zrCheck1xSignature(const TzrDataDictionary& dict, const char* className) {
  if (std::memcmp(dict.signature, zr1xSignature, 4) == 0) return TzrStatus::Ok();
  return TzrStatus::Error(zrecSubEngineIncompatibleHeader, zrFormat("%s can only be used with Zandrel 1.x files", className));
}

namespace {

TzrStatus BlockNumberOutOfRange(const TzrBaseFile* file, uint32_t number) {
  return TzrStatus::Error(zrecBlockNumberOutOfRange,
                          zrFormat("Block number is either < 0, or >= number of blocks in file [%s, block %u]",
                                   file->m_name.c_str(), number));
}

// A block starts with its four-byte signature, followed by its own number at offset 4. Comparing
// the number too catches a block of the right type that belongs at another place in the file.
bool CarriesSignature(const uint8_t* b, const char signature[4], uint32_t number) {
  return std::memcmp(b, signature, 4) == 0 && zrLoad32(b + 4) == number;
}

TzrStatus WrongBlock(const TzrBaseFile* file, uint32_t number, int32_t wrongCode, const char* wrongText) {
  return TzrStatus::Error(wrongCode, zrFormat("%s [%s, block %u]", wrongText, file->m_name.c_str(), number));
}

}  // namespace

TzrStatus zrReadSubEngineBlock(TzrBaseFile* file, TzrBaseTransaction* tx, bool forModify, uint32_t number,
                               const char signature[4], int32_t wrongCode, const char* wrongText, TzrBlockRef& block) {
  // With a block count of 10, numbers 1 to 9 are accepted. Block 0 is refused here, before the
  // buffer manager is asked for anything.
  if (number == 0 || number >= file->m_blockCount) return BlockNumberOutOfRange(file, number);
  ZR_RETURN_IF_ERROR(file->m_bufferManager->GetBlock(file, tx, block, forModify, number));
  if (!CarriesSignature(block.Data(), signature, number)) {
    // Released before the error returns, so the caller is not left holding a block of the wrong
    // type.
    block.Release();
    return WrongBlock(file, number, wrongCode, wrongText);
  }
  return TzrStatus::Ok();
}

// Same range and signature tests as zrReadSubEngineBlock, but the block is held by kept and takes
// no transaction. data is null on every failure and is set only after the block has passed.
TzrStatus zrReadKeptSubEngineBlock(TzrBaseFile* file, TzrKeptBlock& kept, uint32_t number, const char signature[4],
                                   int32_t wrongCode, const char* wrongText, const uint8_t*& data) {
  data = nullptr;
  if (number == 0 || number >= file->m_blockCount) return BlockNumberOutOfRange(file, number);
  const uint8_t* b = nullptr;
  ZR_RETURN_IF_ERROR(file->m_bufferManager->GetKeptBlock(file, kept, number, b));
  if (!CarriesSignature(b, signature, number)) {
    kept.Release();
    return WrongBlock(file, number, wrongCode, wrongText);
  }
  data = b;
  return TzrStatus::Ok();
}

// v1 points into the object that access owns, so it is valid only while access holds that object.
// When the header is of another type, the call fails with v1 null.
TzrStatus zrHeaderAccess(TzrBaseFile* file, TzrBaseTransaction* tx, bool forModify,
                         std::unique_ptr<TzrBaseFileHeaderAccess>& access, Tzr1xFileHeaderAccess*& v1) {
  if (!file->m_headerFactory) return TzrStatus::Error(zrecCannotOpenFile, zrFormat("%s has no header", file->m_name.c_str()));
  ZR_RETURN_IF_ERROR(file->m_headerFactory->CreateHeaderAccess(tx, forModify, access));
  v1 = dynamic_cast<Tzr1xFileHeaderAccess*>(access.get());
  if (!v1)
    return TzrStatus::Error(zrecSubEngineIncompatibleHeader,
                            zrFormat("%s is not a Zandrel 1.x file", file->m_name.c_str()));
  return TzrStatus::Ok();
}

TzrStatus zrFreeBlockCleared(Tzr1xFileHeaderAccess* h, uint8_t* image, uint32_t usable) {
  // The first 16 bytes are kept and the rest of the usable area is zeroed: for usable 4096, that
  // is 4080 bytes from offset 16. usable must be at least 16, since the unsigned subtraction would
  // wrap below that.
  std::memset(image + 16, 0, usable - 16);
  return h->FreeBlock(image);
}

void zrSetTimeoutCheck(TzrTimeoutCheck check) { g_timeoutCheck.store(check); }

TzrStatus zrCheckTimeout() {
  // Loaded once into a local, so the null test and the call see the same pointer even if
  // zrSetTimeoutCheck runs in between. With no check set, the result is Ok.
  TzrTimeoutCheck check = g_timeoutCheck.load();
  return check ? check() : TzrStatus::Ok();
}

// Module order of the start-up routines; the kinds list ends up stream,
// autoinc, BLOB, block heap, heap, record, indices, index, key.
void InitSubEngines() {
  // ValidateAllKinds follows this registration order, so it also decides which error is reported
  // first for a definition with several faults.
  TzrBaseSubEngine::RegisterKind(TzrSubEngineKind::Stream);
  Init1xStreamEngine();
  TzrBaseSubEngine::RegisterKind(TzrSubEngineKind::AutoInc);
  Init1xAutoIncEngine();
  Init1xBlobEngines();  // with the BLOB, block-heap and heap kinds
  TzrBaseSubEngine::RegisterKind(TzrSubEngineKind::Record);
  zrRegisterKeyEngines();
  Init1xIndexEngines();  // with the indices, index and key kinds
  Init1xHeapEngines();
  Init1xRecordEngine();
}

// Takes the modules down in the reverse of their start-up order. For stream, autoinc and record,
// the engine goes first and its kind afterwards.
void DoneSubEngines() {
  Done1xRecordEngine();
  Done1xHeapEngines();
  Done1xIndexEngines();
  TzrBaseSubEngine::UnregisterKind(TzrSubEngineKind::Record);
  Done1xBlobEngines();
  Done1xAutoIncEngine();
  TzrBaseSubEngine::UnregisterKind(TzrSubEngineKind::AutoInc);
  Done1xStreamEngine();
  TzrBaseSubEngine::UnregisterKind(TzrSubEngineKind::Stream);
}
