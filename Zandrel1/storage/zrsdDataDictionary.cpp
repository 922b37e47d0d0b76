/*
 * Holds the definition of a table: its files, fields, indexes and keys, with engine and custom
 * descriptors beside them. Descriptor classes are described by static TzrDescriptorClass objects
 * kept in one registry per kind; a reader looks up the class name from the stream there and
 * creates the matching object through CreateDescriptor. Each descriptor saves and loads itself
 * layer by layer, base class first, with a version number before each layer. The owner pointer
 * links default value to field, key field to key, key to index and index to dictionary, and
 * lookups walk up that chain. TzrDataDictionary keeps field offsets, numbers and the record length
 * in step as items are added or removed, and CheckValid renumbers and verifies the whole.
 */
#include "zrsdDataDictionary.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <mutex>
#include <typeinfo>

#include "zrsdDictStream.h"

// --- Field types ----------------------------------------------------------

namespace {

// Indexed by the numeric value of TzrFieldType, so the order must follow the enum.
// zrFieldTypeFromName turns a position found here straight back into a type.
constexpr std::array<const char*, kzrFieldTypeCount> kTypeNames = {
    "zrtBoolean",  "zrtChar",     "zrtWideChar",   "zrtByte",        "zrtWord16",
    "zrtWord32",   "zrtInt8",     "zrtInt16",      "zrtInt32",       "zrtInt64",
    "zrtAutoInc",  "zrtSingle",   "zrtDouble",     "zrtExtended",    "zrtCurrency",
    "zrtDate",     "zrtTime",     "zrtDateTime",   "zrtInterval",    "zrtBlob",
    "zrtBlobMemo", "zrtBlobGraphic", "zrtByteArray", "zrtShortString", "zrtNullString",
    "zrtWideString", "zrtRecRev"};

// Same indexing as kTypeNames; a new type needs an entry at the same position in both tables.
constexpr std::array<const char*, kzrFieldTypeCount> kTypeDisplayNames = {
    "Boolean", "Char",     "Wide Char", "Byte",      "Word16",     "Word32",       "Int8",
    "Int16",   "Int32",    "Int64",     "AutoInc",   "Single",     "Double",       "Extended",
    "Currency", "Date",    "Time",      "DateTime",  "Interval",   "BLOB",         "BLOB Memo",
    "BLOB Graphic", "Byte Array", "ShortString", "NullString", "WideString", "RecRev"};

// Descriptors hold a position in this table, while streams hold the size in bytes, so a saved
// definition does not depend on the order here.
constexpr std::array<int32_t, kzrBlockSizeCount> kBlockSizes = {4096, 8192, 16384, 32768, 65536};

// Folds only ASCII letters, independent of the locale; other bytes must match exactly. Names of
// fields, indexes and files are unique under this comparison.
bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x -= 32;
    if (y >= 'a' && y <= 'z') y -= 32;
    if (x != y) return false;
  }
  return true;
}

// Folds to upper case like SameText, so a result of 0 means the same as SameText being true. When
// one text is the start of the other, the shorter sorts first.
int CompareText(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x -= 32;
    if (y >= 'a' && y <= 'z') y -= 32;
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// A value outside the range becomes the upper limit, not the nearest bound: with a limit of 5,
// both -1 and 9 give 5, and 0 stays 0.
int32_t Clamp(int32_t units, int32_t hi) { return units >= 0 && units <= hi ? units : hi; }

}  // namespace

const char* zrFieldTypeName(TzrFieldType type) {
  // A type number beyond the table gives an empty text, so error messages can print a bad type.
  return type < kzrFieldTypeCount ? kTypeNames[type] : "";
}

// The match is exact, including case, and type is left as it was when nothing matches.
bool zrFieldTypeFromName(std::string_view name, TzrFieldType& type) {
  for (int i = 0; i < kzrFieldTypeCount; ++i) {
    if (name == kTypeNames[i]) {
      type = static_cast<TzrFieldType>(i);
      return true;
    }
  }
  return false;
}

const char* zrFieldTypeDisplayName(TzrFieldType type) {
  return type < kzrFieldTypeCount ? kTypeDisplayNames[type] : "";
}

bool zrFieldTypesEquivalent(TzrFieldType a, TzrFieldType b) {
  if (a == b) return true;
  // Types in one group share a stored form, so their bytes can be exchanged. Group 0 means a type
  // is equivalent only to itself, which is why it is excluded below.
  auto group = [](TzrFieldType t) {
    switch (t) {
      case zrtWord32: case zrtAutoInc: case zrtRecRev: return 1;
      case zrtDateTime: case zrtInterval: return 2;
      case zrtBlob: case zrtBlobMemo: case zrtBlobGraphic: return 3;
      default: return 0;
    }
  };
  const int g = group(a);
  return g != 0 && g == group(b);
}

// units and decimals go in as requested and come out normalized for the type; length is the stored
// size in bytes. length is 64-bit so that a huge unit count can be reported to the caller instead
// of wrapping.
void zrCalcFieldLength(TzrFieldType type, int32_t& units, int32_t& decimals, int64_t& length) {
  length = 0;
  switch (type) {
    case zrtBoolean: length = 1; units = 0; decimals = 0; break;
    case zrtChar: length = 1; units = 1; decimals = 0; break;
    case zrtWideChar: length = 2; units = 1; decimals = 0; break;
    // For the integer types units is a count of digits, limited to the width of the largest value
    // (255 has 3), and has no effect on the length.
    case zrtByte: length = 1; units = Clamp(units, 3); decimals = 0; break;
    case zrtWord16: length = 2; units = Clamp(units, 5); decimals = 0; break;
    case zrtWord32: length = 4; units = Clamp(units, 10); decimals = 0; break;
    case zrtInt8: length = 1; units = Clamp(units, 3); decimals = 0; break;
    case zrtInt16: length = 2; units = Clamp(units, 5); decimals = 0; break;
    case zrtInt32: length = 4; units = Clamp(units, 10); decimals = 0; break;
    case zrtInt64: length = 8; units = Clamp(units, 20); decimals = 0; break;
    case zrtAutoInc: length = 4; units = 10; decimals = 0; break;
    // The floating-point and currency types keep the units and decimals they were given.
    case zrtSingle: length = 4; break;
    case zrtDouble: length = 8; break;
    case zrtExtended: length = 10; break;
    case zrtCurrency: length = 8; break;
    case zrtDate: case zrtTime: length = 4; units = 0; decimals = 0; break;
    case zrtDateTime: case zrtInterval:
    case zrtBlob: case zrtBlobMemo: case zrtBlobGraphic:
      length = 8; units = 0; decimals = 0; break;
    // The unit count is the length here, so a negative count gives a negative length.
    // TzrFieldDescriptor::CalcFieldLength refuses that.
    case zrtByteArray: length = units; decimals = 0; break;
    case zrtShortString:
      // The length is kept in one byte, so 300 units are cut to 255 and the field takes 256 bytes.
      if (units > 255) units = 255;
      length = int64_t{units} + 1;
      decimals = 0;
      break;
    case zrtNullString: length = int64_t{units} + 1; decimals = 0; break;
    // Two bytes per character plus a two-byte terminator: 20 units take 42 bytes.
    case zrtWideString: length = (int64_t{units} + 1) * 2; decimals = 0; break;
    case zrtRecRev: length = 4; units = 10; decimals = 0; break;
    default: break;  // unknown type: untouched
  }
}

int32_t zrBlockSizeOfIndex(int index) {
  // 0 marks an index outside the table.
  return index >= 0 && index < kzrBlockSizeCount ? kBlockSizes[index] : 0;
}

// The reverse of zrBlockSizeOfIndex: 8192 gives 1, and a size not in the table gives -1. The
// argument is 64-bit, so a large size is compared as it is and not cut down to a valid one.
int zrBlockSizeIndexOf(int64_t bytes) {
  for (int i = 0; i < kzrBlockSizeCount; ++i)
    if (kBlockSizes[i] == bytes) return i;
  return -1;
}

// --- Class references and registries --------------------------------------

bool TzrDescriptorClass::InheritsFrom(const TzrDescriptorClass& other) const {
  // Classes are compared by address, which works because each StaticClass returns one static
  // object. A class counts as inheriting from itself.
  for (const TzrDescriptorClass* c = this; c; c = c->parent)
    if (c == &other) return true;
  return false;
}

// Defines StaticClass with a function-local static, built on first call. A parent given as a
// StaticClass() call is therefore built before its child, whatever the order of static
// initialization. The lambda is the factory CreateDescriptor uses.
#define ZR_DEFINE_DESCRIPTOR_CLASS(Name, Kind, Parent)                                   \
  const TzrDescriptorClass& Name::StaticClass() {                                        \
    static const TzrDescriptorClass cls{                                                 \
        #Name, TzrDescriptorKind::Kind, Parent,                                          \
        [](TzrPersistent* owner) -> std::unique_ptr<TzrDictionaryItem> {                 \
          return std::make_unique<Name>(owner);                                          \
        }};                                                                              \
    return cls;                                                                          \
  }

const TzrDescriptorClass& TzrDictionaryItem::StaticClass() {
  // The null factory means CreateDescriptor refuses this class. The kind bases below have a null
  // parent and not this class, so InheritsFrom does not lead up to it.
  static const TzrDescriptorClass cls{"TzrDictionaryItem", TzrDescriptorKind::Custom, nullptr,
                                      nullptr};
  return cls;
}

// The Parent argument must mirror the real C++ inheritance: CreateDescriptor trusts this chain
// when it casts the new object with static_cast.
ZR_DEFINE_DESCRIPTOR_CLASS(TzrFileDescriptor, File, nullptr)
ZR_DEFINE_DESCRIPTOR_CLASS(TzrBaseDefaultValueDescriptor, DefaultValue, nullptr)
ZR_DEFINE_DESCRIPTOR_CLASS(TzrConstDefaultValueDescriptor, DefaultValue,
                           &TzrBaseDefaultValueDescriptor::StaticClass())
ZR_DEFINE_DESCRIPTOR_CLASS(TzrCurrentDateTimeDefaultValueDescriptor, DefaultValue,
                           &TzrBaseDefaultValueDescriptor::StaticClass())
ZR_DEFINE_DESCRIPTOR_CLASS(TzrEmptyDefaultValueDescriptor, DefaultValue,
                           &TzrBaseDefaultValueDescriptor::StaticClass())
ZR_DEFINE_DESCRIPTOR_CLASS(TzrFieldDescriptor, Field, nullptr)
ZR_DEFINE_DESCRIPTOR_CLASS(TzrBaseKeyDescriptor, Key, nullptr)
ZR_DEFINE_DESCRIPTOR_CLASS(TzrRefKeyDescriptor, Key, &TzrBaseKeyDescriptor::StaticClass())
ZR_DEFINE_DESCRIPTOR_CLASS(TzrCompKeyDescriptor, Key, &TzrBaseKeyDescriptor::StaticClass())
ZR_DEFINE_DESCRIPTOR_CLASS(TzrKeyFieldDescriptor, KeyField, nullptr)
ZR_DEFINE_DESCRIPTOR_CLASS(TzrTextKeyFieldDescriptor, KeyField,
                           &TzrKeyFieldDescriptor::StaticClass())
ZR_DEFINE_DESCRIPTOR_CLASS(TzrExtTextKeyFieldDescriptor, KeyField,
                           &TzrTextKeyFieldDescriptor::StaticClass())
ZR_DEFINE_DESCRIPTOR_CLASS(TzrIndexDescriptor, Index, nullptr)
ZR_DEFINE_DESCRIPTOR_CLASS(TzrBaseBlockHeapDescriptor, BlockHeap, nullptr)
ZR_DEFINE_DESCRIPTOR_CLASS(TzrBaseHeapDescriptor, Heap, nullptr)
ZR_DEFINE_DESCRIPTOR_CLASS(TzrBaseRecordDescriptor, Record, nullptr)
ZR_DEFINE_DESCRIPTOR_CLASS(TzrHeapRecordDescriptor, Record,
                           &TzrBaseRecordDescriptor::StaticClass())
ZR_DEFINE_DESCRIPTOR_CLASS(TzrBaseBlobDescriptor, Blob, nullptr)
ZR_DEFINE_DESCRIPTOR_CLASS(TzrHeapBlobDescriptor, Blob, &TzrBaseBlobDescriptor::StaticClass())
ZR_DEFINE_DESCRIPTOR_CLASS(TzrBaseCustomDescriptor, Custom, nullptr)

namespace {

using TzrClassList = std::vector<const TzrDescriptorClass*>;  // sorted by name

// One list per descriptor kind, indexed by the numeric value of the kind. The static sits inside a
// function so that it exists by the time the first class is registered.
std::array<TzrClassList, kzrDescriptorKindCount>& RegistryLists() {
  static std::array<TzrClassList, kzrDescriptorKindCount> lists;
  return lists;
}

// Inserts at the sorted position and answers false when the name is already there, ignoring case.
// Only the address is kept, so cls has to live as long as the registry. No lock is taken here.
bool AddToRegistry(const TzrDescriptorClass& cls) {
  TzrClassList& list = RegistryLists()[static_cast<int>(cls.kind)];
  auto it = std::lower_bound(list.begin(), list.end(), cls.name,
                             [](const TzrDescriptorClass* c, const char* n) {
                               return CompareText(c->name, n) < 0;
                             });
  if (it != list.end() && CompareText((*it)->name, cls.name) == 0) return false;
  list.insert(it, &cls);
  return true;
}

// The registries as the engine's start-up fills them; filled once, on first
// use, before any definition is read.
void EnsureBuiltInClasses() {
  static std::once_flag once;
  // Fills the lists through AddToRegistry directly, because RegisterDescriptorClass calls this
  // function and would re-enter the same call_once.
  std::call_once(once, [] {
    // The bases of the default value and key kinds are left out, so a stream that names one of
    // them finds no class.
    for (const TzrDescriptorClass* c : {
             &TzrFileDescriptor::StaticClass(),
             &TzrConstDefaultValueDescriptor::StaticClass(),
             &TzrCurrentDateTimeDefaultValueDescriptor::StaticClass(),
             &TzrEmptyDefaultValueDescriptor::StaticClass(),
             &TzrFieldDescriptor::StaticClass(),
             &TzrRefKeyDescriptor::StaticClass(),
             &TzrCompKeyDescriptor::StaticClass(),
             &TzrKeyFieldDescriptor::StaticClass(),
             &TzrTextKeyFieldDescriptor::StaticClass(),
             &TzrExtTextKeyFieldDescriptor::StaticClass(),
             &TzrIndexDescriptor::StaticClass(),
             &TzrBaseBlockHeapDescriptor::StaticClass(),
             &TzrBaseHeapDescriptor::StaticClass(),
             &TzrBaseRecordDescriptor::StaticClass(),
             &TzrHeapRecordDescriptor::StaticClass(),
             &TzrBaseBlobDescriptor::StaticClass(),
             &TzrHeapBlobDescriptor::StaticClass(),
             &TzrBaseCustomDescriptor::StaticClass(),
         })
      AddToRegistry(*c);
  });
}

// Creates an instance of cls, which must be base or derive from it.
template <class T>
std::unique_ptr<T> CreateDescriptor(const TzrDescriptorClass* cls, const TzrDescriptorClass& base,
                                    TzrPersistent* owner) {
  // A null class stands for the base itself, which is how callers ask for the default class.
  if (!cls) cls = &base;
  // Both tests are needed before the cast below: the class must be creatable, and its parent chain
  // must contain base.
  if (!cls->create || !cls->InheritsFrom(base))
    throw EzrDictionaryItemException(
        zrecInvalidDescriptor, zrFormat("%s is not a %s class", cls->name, base.name));
  std::unique_ptr<TzrDictionaryItem> item = cls->create(owner);
  // Ownership moves from the general pointer to the typed one; nothing between release and the new
  // unique_ptr can throw.
  return std::unique_ptr<T>(static_cast<T*>(item.release()));
}

}  // namespace

const TzrDescriptorClass* TzrDictionaryItem::FindDescriptorClass(TzrDescriptorKind kind,
                                                                 std::string_view name) {
  // The lists must be filled before the first search, or a definition read early would find no
  // built-in class.
  EnsureBuiltInClasses();
  const TzrClassList& list = RegistryLists()[static_cast<int>(kind)];
  // A plain scan that ignores case. A null result tells the readers that the class named in a
  // stream is unsupported.
  for (const TzrDescriptorClass* c : list)
    if (SameText(c->name, name)) return c;
  return nullptr;
}

namespace {

// The base class of each kind: every class registered under a kind derives
// from it, so the readers may treat any registered class as the kind's base.
const TzrDescriptorClass& KindBase(TzrDescriptorKind kind) {
  // Must agree with the Parent arguments of the class definitions above, since
  // RegisterDescriptorClass tests new classes against this base.
  switch (kind) {
    case TzrDescriptorKind::File: return TzrFileDescriptor::StaticClass();
    case TzrDescriptorKind::DefaultValue: return TzrBaseDefaultValueDescriptor::StaticClass();
    case TzrDescriptorKind::Field: return TzrFieldDescriptor::StaticClass();
    case TzrDescriptorKind::Key: return TzrBaseKeyDescriptor::StaticClass();
    case TzrDescriptorKind::KeyField: return TzrKeyFieldDescriptor::StaticClass();
    case TzrDescriptorKind::Index: return TzrIndexDescriptor::StaticClass();
    case TzrDescriptorKind::BlockHeap: return TzrBaseBlockHeapDescriptor::StaticClass();
    case TzrDescriptorKind::Heap: return TzrBaseHeapDescriptor::StaticClass();
    case TzrDescriptorKind::Record: return TzrBaseRecordDescriptor::StaticClass();
    case TzrDescriptorKind::Blob: return TzrBaseBlobDescriptor::StaticClass();
    case TzrDescriptorKind::Custom: break;
  }
  return TzrBaseCustomDescriptor::StaticClass();
}

}  // namespace

void TzrDictionaryItem::RegisterDescriptorClass(const TzrDescriptorClass& cls) {
  // The built-in classes go in first, so a new class that reuses a built-in name is the one
  // refused.
  EnsureBuiltInClasses();
  // This test is what lets a class found by FindDescriptorClass be created and cast to its kind's
  // base without a further check in the readers.
  if (!cls.create || !cls.InheritsFrom(KindBase(cls.kind)))
    throw EzrDictionaryItemException(
        zrecInvalidDescriptor,
        zrFormat("%s does not derive from %s", cls.name, KindBase(cls.kind).name));
  if (!AddToRegistry(cls))
    throw EzrDictionaryItemException(zrecNameNotUnique,
                                     zrFormat("Descriptor class already registered: %s", cls.name));
}

// --- TzrDictionaryItem ----------------------------------------------------

TzrDataDictionary* TzrDictionaryItem::OwnerDictionary() const {
  // Null when there is no owner or when the owner is something other than a dictionary, such as
  // the field that owns a default value.
  return dynamic_cast<TzrDataDictionary*>(owner_);
}

// Each class layer writes its own marker before its data, so a subclass layer is versioned apart
// from its base.
void TzrDictionaryItem::WritePartVersion(TzrFilerWriter& writer) { writer.WriteInteger(1); }

TzrStatus TzrDictionaryItem::ReadPartVersion(TzrFilerReader& reader) {
  // Taken before the read, so the message points at the start of the version number and not past
  // it.
  const size_t at = reader.Position();
  int32_t version = 0;
  ZR_RETURN_IF_ERROR(reader.ReadInteger(version));
  if (version != 1)
    return TzrStatus::Error(zrecIncompatibleStream,
                            zrFormat("Incompatible stream: descriptor part version %d at offset %zu",
                                     version, at));
  return TzrStatus::Ok();
}

// The base layer shared by the descriptors: version, then a list of free strings closed by an end
// mark, so no count is needed.
void TzrDictionaryItem::SaveToWriter(TzrFilerWriter& writer) const {
  WritePartVersion(writer);
  writer.WriteListBegin();
  for (const std::string& s : extra_) writer.WriteString(s);
  writer.WriteListEnd();
}

TzrStatus TzrDictionaryItem::LoadFromReader(TzrFilerReader& reader) {
  ZR_RETURN_IF_ERROR(ReadPartVersion(reader));
  ZR_RETURN_IF_ERROR(reader.ReadListBegin());
  // Loading replaces what was there; without this a second load would append to the old strings.
  extra_.clear();
  for (;;) {
    bool atEnd = false;
    ZR_RETURN_IF_ERROR(reader.EndOfList(atEnd));
    if (atEnd) break;
    std::string s;
    ZR_RETURN_IF_ERROR(reader.ReadString(s));
    extra_.push_back(std::move(s));
  }
  return TzrStatus::Ok();
}

bool TzrDictionaryItem::IsEqual(const TzrDictionaryItem& other) const {
  // Compares class objects by address. Overrides call this first and cast other only after it has
  // answered true.
  return &ClassType() == &other.ClassType();
}

// --- TzrFileDescriptor ----------------------------------------------------

void TzrFileDescriptor::Init(std::string ext, uint8_t type, int32_t number) {
  extension = std::move(ext);
  fileType = type;
  fileNumber = number;
}

int32_t TzrFileDescriptor::GetUsableBlockSize() const {
  const TzrDataDictionary* dict = OwnerDictionary();
  // Inside a dictionary the dictionary decides the size for the index; a file without one falls
  // back to its own block size.
  return dict ? dict->GetBlockSize(blockSizeIndex) : GetBlockSize();
}

void TzrFileDescriptor::SetBlockSize(int64_t bytes) {
  // Only sizes in kBlockSizes are accepted, and the old index stays when the size is refused.
  const int index = zrBlockSizeIndexOf(bytes);
  if (index < 0)
    throw EzrFileDescriptorException(
        zrecInvalidDescriptor, zrFormat("%lld is not a valid BlockSize", static_cast<long long>(bytes)));
  blockSizeIndex = static_cast<uint8_t>(index);
}

// The extension, type and number are not part of this layer; they are set through Init before the
// rest is loaded.
void TzrFileDescriptor::SaveToWriter(TzrFilerWriter& writer) const {
  TzrDictionaryItem::SaveToWriter(writer);
  WritePartVersion(writer);
  writer.WriteString(description);
  // The size is written in bytes and not as an index. The reader turns it back and refuses a size
  // that is not in the table.
  writer.WriteInteger(GetBlockSize());
  writer.WriteInteger(initialSize);
  writer.WriteInteger(growSize);
}

TzrStatus TzrFileDescriptor::LoadFromReader(TzrFilerReader& reader) {
  ZR_RETURN_IF_ERROR(TzrDictionaryItem::LoadFromReader(reader));
  ZR_RETURN_IF_ERROR(ReadPartVersion(reader));
  ZR_RETURN_IF_ERROR(reader.ReadString(description));
  int32_t blockSize = 0;
  ZR_RETURN_IF_ERROR(reader.ReadInteger(blockSize));
  // Checked at once, because the narrowing cast below would turn -1 into 255.
  const int index = zrBlockSizeIndexOf(blockSize);
  if (index < 0)
    return TzrStatus::Error(zrecInvalidDescriptor, zrFormat("%d is not a valid BlockSize", blockSize));
  blockSizeIndex = static_cast<uint8_t>(index);
  ZR_RETURN_IF_ERROR(reader.ReadInteger(initialSize));
  ZR_RETURN_IF_ERROR(reader.ReadInteger(growSize));
  return TzrStatus::Ok();
}

bool TzrFileDescriptor::IsEqual(const TzrDictionaryItem& other) const {
  // The class test must succeed before the cast. fileNumber is not compared, as it only tells the
  // file's position.
  if (!TzrDictionaryItem::IsEqual(other)) return false;
  const auto& o = static_cast<const TzrFileDescriptor&>(other);
  return extension == o.extension && description == o.description &&
         blockSizeIndex == o.blockSizeIndex && fileType == o.fileType &&
         initialSize == o.initialSize && growSize == o.growSize;
}

// --- Default values -------------------------------------------------------

namespace {

// Builds a set of field types with one bit per type number; the 27 types fit in 32 bits.
constexpr uint32_t Bits(std::initializer_list<int> types) {
  uint32_t b = 0;
  for (int t : types) b |= uint32_t{1} << t;
  return b;
}

// Day number of 1 January 1970 on the engine's day count (1 = 1 January of
// year 1): 693594 is 30 December 1899, and 1970-01-01 lies 25569 days later.
constexpr int64_t kDayOf1970 = 719163;
// An int64, so that day * kMsPerDay is computed in 64 bits; a present-day date would overflow 32.
constexpr int64_t kMsPerDay = 86400000;

// Local now as (day number, milliseconds since midnight).
void LocalNow(int32_t& day, int32_t& ms) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  const time_t secs = ts.tv_sec;
  localtime_r(&secs, &local);
  // Adding the zone offset turns UTC seconds into local seconds, so plain division then gives the
  // local day and time of day.
  const int64_t localSecs = static_cast<int64_t>(secs) + local.tm_gmtoff;
  int64_t days = localSecs / 86400;
  int64_t rem = localSecs % 86400;
  // Division rounds toward zero, so moments before 1970 need a correction: -1 second gives day 0
  // and rest -1, which becomes day -1 and 86399 seconds.
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  day = static_cast<int32_t>(days + kDayOf1970);
  ms = static_cast<int32_t>(rem * 1000 + ts.tv_nsec / 1000000);
}

}  // namespace

TzrFieldDescriptor* TzrBaseDefaultValueDescriptor::Field() const {
  // Null when the owner is not a field; the methods below then do nothing or treat the length as
  // 0.
  return dynamic_cast<TzrFieldDescriptor*>(Owner());
}

uint32_t TzrBaseDefaultValueDescriptor::UnsupportedFieldTypes() const {
  // The set for every default class that does not override this: BLOB fields take no default.
  return Bits({zrtBlob, zrtBlobMemo, zrtBlobGraphic});
}

void TzrBaseDefaultValueDescriptor::CheckValid() {
  const TzrFieldDescriptor* field = Field();
  if (!field) return;
  // The bound keeps the shift defined, since shifting a 32-bit value by 32 or more is not.
  if (field->fieldType < 32 && (UnsupportedFieldTypes() >> field->fieldType) & 1)
    throw EzrBaseDefaultValueDescriptorException(
        zrecInvalidFieldDescriptor, zrFormat("\"%s\" is not supported for field type \"%s\"",
                                             ClassName(), zrFieldTypeName(field->fieldType)));
}

TzrConstDefaultValueDescriptor::TzrConstDefaultValueDescriptor(TzrPersistent* owner)
    : TzrBaseDefaultValueDescriptor(owner) {
  const TzrFieldDescriptor* field = Field();
  // Sized from the owning field, so the field's length must be known before the default is
  // created. The value starts as zero bytes.
  value.assign(field && field->length > 0 ? static_cast<size_t>(field->length) : 0, 0);
}

bool TzrConstDefaultValueDescriptor::ApplyDefault(void* fieldData) const {
  const TzrFieldDescriptor* field = Field();
  if (!field || !fieldData) return false;
  const size_t n = static_cast<size_t>(std::max(field->length, 0));
  auto* out = static_cast<uint8_t*>(fieldData);
  // Copies what both sides have and clears the rest: a 4-byte value in a 10-byte field gives 4
  // bytes copied and 6 zeros, and a longer value is cut.
  const size_t copy = std::min(n, value.size());
  if (copy) std::memcpy(out, value.data(), copy);
  if (copy < n) std::memset(out + copy, 0, n - copy);
  return true;
}

void TzrConstDefaultValueDescriptor::SaveToWriter(TzrFilerWriter& writer) const {
  TzrDictionaryItem::SaveToWriter(writer);
  WritePartVersion(writer);
  // Exactly the field's stored length, whatever the caller left in value.
  const TzrFieldDescriptor* field = Field();
  std::vector<uint8_t> raw(field && field->length > 0 ? static_cast<size_t>(field->length) : 0, 0);
  std::copy_n(value.begin(), std::min(raw.size(), value.size()), raw.begin());
  // No length is written. The reader takes it from the field, which therefore has to be loaded
  // first.
  writer.WriteRaw(raw.data(), raw.size());
}

TzrStatus TzrConstDefaultValueDescriptor::LoadFromReader(TzrFilerReader& reader) {
  ZR_RETURN_IF_ERROR(TzrDictionaryItem::LoadFromReader(reader));
  ZR_RETURN_IF_ERROR(ReadPartVersion(reader));
  const TzrFieldDescriptor* field = Field();
  const size_t n = field && field->length > 0 ? static_cast<size_t>(field->length) : 0;
  // Tested before the buffer is allocated, so a length larger than the rest of the stream does not
  // cause the allocation.
  if (n > reader.Remaining()) return reader.ReadRaw(nullptr, n);  // reports the short stream
  value.assign(n, 0);
  return reader.ReadRaw(value.data(), n);
}

bool TzrConstDefaultValueDescriptor::IsEqual(const TzrDictionaryItem& other) const {
  if (!TzrDictionaryItem::IsEqual(other)) return false;
  const auto& o = static_cast<const TzrConstDefaultValueDescriptor&>(other);
  const TzrFieldDescriptor* a = Field();
  const TzrFieldDescriptor* b = o.Field();
  // Two defaults can hold the same bytes for fields of different sizes, so the field lengths are
  // compared as well.
  if ((a ? a->length : 0) != (b ? b->length : 0)) return false;
  return value == o.value;
}

uint32_t TzrCurrentDateTimeDefaultValueDescriptor::UnsupportedFieldTypes() const {
  // The inverted set refuses every type but these three; zrtInterval is refused although it is
  // stored like zrtDateTime.
  return ~Bits({zrtDate, zrtTime, zrtDateTime});
}

bool TzrCurrentDateTimeDefaultValueDescriptor::ApplyDefault(void* fieldData) const {
  const TzrFieldDescriptor* field = Field();
  if (!field || !fieldData) return false;
  int32_t day = 0, ms = 0;
  // Day and time come from a single clock reading, so a stamp taken near midnight cannot mix two
  // days.
  LocalNow(day, ms);
  switch (field->fieldType) {
    case zrtDate: std::memcpy(fieldData, &day, 4); return true;
    case zrtTime: std::memcpy(fieldData, &ms, 4); return true;
    case zrtDateTime: {
      // The product is formed in int64 and stays well below 2^53 for present dates, so the double
      // holds the milliseconds exactly.
      const double stamp = static_cast<double>(int64_t{day} * kMsPerDay + ms);
      std::memcpy(fieldData, &stamp, 8);
      return true;
    }
    default: return false;
  }
}

uint32_t TzrEmptyDefaultValueDescriptor::UnsupportedFieldTypes() const {
  // The date, time and BLOB types are refused; for the others ApplyDefault writes zero bytes.
  return Bits({zrtDate, zrtTime, zrtDateTime, zrtInterval, zrtBlob, zrtBlobMemo, zrtBlobGraphic});
}

bool TzrEmptyDefaultValueDescriptor::ApplyDefault(void* fieldData) const {
  const TzrFieldDescriptor* field = Field();
  if (!field || !fieldData) return false;
  // Clears the stored length only, so fieldData must have at least that many bytes.
  if (field->length > 0) std::memset(fieldData, 0, static_cast<size_t>(field->length));
  return true;
}

// --- TzrFieldDescriptor ---------------------------------------------------

TzrFieldDescriptor::~TzrFieldDescriptor() = default;

void TzrFieldDescriptor::Init(std::string n, std::string d, TzrFieldType type, int32_t u,
                              int32_t dec, bool req) {
  name = std::move(n);
  description = std::move(d);
  fieldType = type;
  units = u;
  decimals = dec;
  required = req;
  // Runs last because it reads the type and units set above. It may normalize units and decimals
  // and clear required.
  CalcFieldLength();
}

void TzrFieldDescriptor::CalcFieldLength() {
  int64_t len = 0;
  // The length is computed in 64 bits and tested before it is narrowed, so a huge unit count is
  // reported instead of wrapping to a small length.
  zrCalcFieldLength(fieldType, units, decimals, len);
  if (len < 0 || len > kzrMaxRecordLength)
    throw EzrFieldDescriptorException(
        zrecInvalidFieldDescriptor,
        zrFormat("Field %s: %d units give an invalid stored length", name.c_str(), units));
  // zrCalcFieldLength gives 0 for a type it does not know; in that case the old length is kept.
  if (fieldType < kzrFieldTypeCount) length = static_cast<int32_t>(len);
  // These two types are not marked required, whatever the caller asked for.
  if (fieldType == zrtAutoInc || fieldType == zrtRecRev) required = false;
}

// With no class given it creates a constant default, not the abstract-level base. The new object
// sees this field as its owner, so the field's type and length must be set before the call.
TzrBaseDefaultValueDescriptor* TzrFieldDescriptor::AddDefaultValue(const TzrDescriptorClass* cls) {
  auto def = CreateDescriptor<TzrBaseDefaultValueDescriptor>(
      cls ? cls : &TzrConstDefaultValueDescriptor::StaticClass(),
      TzrBaseDefaultValueDescriptor::StaticClass(), this);
  def->CheckValid();  // refuses the field's type: the old default stays
  defaultValue_ = std::move(def);
  return defaultValue_.get();
}

void TzrFieldDescriptor::SaveToWriter(TzrFilerWriter& writer) const {
  TzrDictionaryItem::SaveToWriter(writer);
  WritePartVersion(writer);
  // The name, type and units are not in this layer. A reader must have set them through Init,
  // since LoadFromReader checks the stored length against them.
  writer.WriteInteger(offset);
  writer.WriteInteger(length);
  writer.WriteBoolean(defaultValue_ != nullptr);
  if (defaultValue_) {
    // The class name goes ahead of the data, because the reader has to create the object before it
    // can load it.
    writer.WriteString(defaultValue_->ClassName());
    defaultValue_->SaveToWriter(writer);
  }
  writer.WriteBoolean(hidden);
}

TzrStatus TzrFieldDescriptor::LoadFromReader(TzrFilerReader& reader) {
  ZR_RETURN_IF_ERROR(TzrDictionaryItem::LoadFromReader(reader));
  ZR_RETURN_IF_ERROR(ReadPartVersion(reader));
  ZR_RETURN_IF_ERROR(reader.ReadInteger(offset));
  // Keeps the length worked out from type and units, since the next read overwrites the member.
  const int32_t computed = length;
  ZR_RETURN_IF_ERROR(reader.ReadInteger(length));
  // The stored length is used to size record buffers, keys and the constant
  // default below: it must be the one the type and units give.
  if (offset < 0 || length != computed)
    return TzrStatus::Error(
        zrecInvalidRecordStructure,
        zrFormat("Field %s: offset %d and stored length %d do not fit its type %s", name.c_str(),
                 offset, length, zrFieldTypeName(fieldType)));
  bool hasDefault = false;
  ZR_RETURN_IF_ERROR(reader.ReadBoolean(hasDefault));
  // Dropped first, so a stream without a default leaves the field without one.
  defaultValue_.reset();
  if (hasDefault) {
    std::string className;
    ZR_RETURN_IF_ERROR(reader.ReadString(className));
    const TzrDescriptorClass* cls =
        FindDescriptorClass(TzrDescriptorKind::DefaultValue, className);
    if (!cls)
      return TzrStatus::Error(zrecUnsupportedDescriptor,
                              zrFormat("%s class is not supported: %s", "DefaultValueDescriptor",
                                       className.c_str()));
    // Loading reports errors as statuses, while AddDefaultValue throws when the class does not
    // suit the field's type; the exception is turned into a status here.
    try {
      AddDefaultValue(cls);
    } catch (const EzrBaseException& e) {
      return e.ToStatus();
    }
    // A constant default reads exactly length bytes, so this must come after the length check
    // above.
    ZR_RETURN_IF_ERROR(defaultValue_->LoadFromReader(reader));
  }
  return reader.ReadBoolean(hidden);
}

void TzrFieldDescriptor::CheckValid() {
  // Lets the default test the field's type again, as fieldType may have changed since the default
  // was added.
  if (defaultValue_) defaultValue_->CheckValid();
}

bool TzrFieldDescriptor::IsEqual(const TzrDictionaryItem& other) const {
  if (!TzrDictionaryItem::IsEqual(other)) return false;
  const auto& o = static_cast<const TzrFieldDescriptor&>(other);
  if (name != o.name || description != o.description ||
      !zrFieldTypesEquivalent(fieldType, o.fieldType) || units != o.units ||
      decimals != o.decimals || offset != o.offset || length != o.length ||
      required != o.required || hidden != o.hidden)
    return false;
  // Two missing defaults are equal, one missing default is not.
  if (!defaultValue_ || !o.defaultValue_) return !defaultValue_ && !o.defaultValue_;
  return defaultValue_->IsEqual(*o.defaultValue_);
}

// --- Keys -----------------------------------------------------------------

TzrIndexDescriptor* TzrBaseKeyDescriptor::Index() const {
  return dynamic_cast<TzrIndexDescriptor*>(Owner());
}

TzrDataDictionary* TzrBaseKeyDescriptor::Dictionary() const {
  const TzrIndexDescriptor* index = Index();
  // A key reaches the dictionary through its index. The answer is null for a key without an index
  // and for an index without a dictionary.
  return index ? index->Dictionary() : nullptr;
}

// This key has no members to save, but its version marker keeps the layer pattern the reader
// expects.
void TzrRefKeyDescriptor::SaveToWriter(TzrFilerWriter& writer) const {
  TzrDictionaryItem::SaveToWriter(writer);
  WritePartVersion(writer);
}

TzrStatus TzrRefKeyDescriptor::LoadFromReader(TzrFilerReader& reader) {
  ZR_RETURN_IF_ERROR(TzrDictionaryItem::LoadFromReader(reader));
  return ReadPartVersion(reader);
}

TzrCompKeyDescriptor::~TzrCompKeyDescriptor() = default;

bool TzrCompKeyDescriptor::IsValidFor(const TzrDataDictionary& dict) const {
  // A composite key without fields is not valid in any dictionary.
  if (keyFields_.empty()) return false;
  for (const auto& kf : keyFields_)
    if (!kf->IsValidFor(dict)) return false;
  return true;
}

// Works against a given dictionary, so the length can be asked before the key belongs to it. Field
// numbers outside that dictionary add nothing to the sum.
int32_t TzrCompKeyDescriptor::GetKeyLengthFor(const TzrDataDictionary& dict) const {
  int64_t len = 0;
  for (const auto& kf : keyFields_)
    if (kf->fieldNumber >= 0 && kf->fieldNumber < dict.FieldCount())
      len += dict.Field(kf->fieldNumber)->length;
  // Adds one bit per key field, rounded up to whole bytes: 8 fields add 1 byte and 9 add 2. Two
  // fields of 4 and 21 bytes give a key of 26.
  len += (static_cast<int64_t>(keyFields_.size()) + 7) / 8;
  return static_cast<int32_t>(std::min<int64_t>(len, INT32_MAX));
}

int32_t TzrCompKeyDescriptor::GetKeyLength() const {
  // A negative value marks the cache as empty; AddKeyField, ClearKeyFields and CheckValid reset
  // it.
  if (cachedKeyLength_ >= 0) return cachedKeyLength_;
  const TzrDataDictionary* dict = Dictionary();
  // Without a dictionary the field lengths are unknown, so only the flag bytes are counted. This
  // answer is not cached, or it would remain after the key joined a dictionary.
  if (!dict) return static_cast<int32_t>((keyFields_.size() + 7) / 8);
  cachedKeyLength_ = GetKeyLengthFor(*dict);
  return cachedKeyLength_;
}

// The class AddKeyField uses when the caller names none.
const TzrDescriptorClass& TzrCompKeyDescriptor::KeyFieldDescriptorClass() const {
  return TzrKeyFieldDescriptor::StaticClass();
}

TzrKeyFieldDescriptor* TzrCompKeyDescriptor::AddKeyField(int32_t fieldNumber,
                                                         const TzrDescriptorClass* cls) {
  auto kf = CreateDescriptor<TzrKeyFieldDescriptor>(cls ? cls : &KeyFieldDescriptorClass(),
                                                    TzrKeyFieldDescriptor::StaticClass(), this);
  // The number is stored unchecked; CheckValid tests it against the dictionary later.
  kf->fieldNumber = fieldNumber;
  keyFields_.push_back(std::move(kf));
  // One more field changes both the sum and perhaps the flag bytes.
  cachedKeyLength_ = -1;
  return keyFields_.back().get();
}

void TzrCompKeyDescriptor::ClearKeyFields() {
  keyFields_.clear();
  cachedKeyLength_ = -1;
}

void TzrCompKeyDescriptor::SaveToWriter(TzrFilerWriter& writer) const {
  TzrDictionaryItem::SaveToWriter(writer);
  WritePartVersion(writer);
  writer.WriteInteger(KeyFieldCount());
  for (const auto& kf : keyFields_) {
    // Class and field number stand outside the key field's own data, because the reader needs both
    // to create the object through AddKeyField.
    writer.WriteString(kf->ClassName());
    writer.WriteInteger(kf->fieldNumber);
    kf->SaveToWriter(writer);
  }
}

TzrStatus TzrCompKeyDescriptor::LoadFromReader(TzrFilerReader& reader) {
  ZR_RETURN_IF_ERROR(TzrDictionaryItem::LoadFromReader(reader));
  ZR_RETURN_IF_ERROR(ReadPartVersion(reader));
  int32_t count = 0;
  ZR_RETURN_IF_ERROR(reader.ReadInteger(count));
  // A negative count would skip the loop and pass for an empty key, so it is reported instead.
  if (count < 0)
    return TzrStatus::Error(zrecIncompatibleStream,
                            zrFormat("Incompatible stream: key field count %d", count));
  // Clears the old fields only after the count has proved usable; it also resets the cached
  // length.
  ClearKeyFields();
  for (int32_t i = 0; i < count; ++i) {
    std::string className;
    ZR_RETURN_IF_ERROR(reader.ReadString(className));
    // Each key field carries its own class name, so plain and text key fields can be mixed in one
    // key.
    const TzrDescriptorClass* cls = FindDescriptorClass(TzrDescriptorKind::KeyField, className);
    if (!cls)
      return TzrStatus::Error(zrecUnsupportedDescriptor,
                              zrFormat("%s class is not supported: %s", "KeyFieldDescriptor",
                                       className.c_str()));
    int32_t fieldNumber = 0;
    ZR_RETURN_IF_ERROR(reader.ReadInteger(fieldNumber));
    // A class found under this kind has a factory and derives from the key field base, so
    // AddKeyField does not refuse it here.
    TzrKeyFieldDescriptor* kf = AddKeyField(fieldNumber, cls);
    ZR_RETURN_IF_ERROR(kf->LoadFromReader(reader));
  }
  return TzrStatus::Ok();
}

// Throws on the first problem. Without a dictionary the field numbers cannot be tested, and only
// the key fields' own checks run.
void TzrCompKeyDescriptor::CheckValid() {
  if (keyFields_.empty())
    throw EzrCompKeyDescriptorException(zrecInvalidDescriptor,
                                        "Composite key requires a minimum of one field");
  const TzrDataDictionary* dict = Dictionary();
  for (const auto& kf : keyFields_) {
    if (dict && !kf->IsValidFor(*dict))
      throw EzrKeyFieldDescriptorException(zrecInvalidDescriptorNumber,
                                           zrFormat("Invalid field number: %d", kf->fieldNumber));
    kf->CheckValid();
  }
  // Field lengths in the dictionary may have changed since the length was last asked for, so it is
  // worked out again on the next call.
  cachedKeyLength_ = -1;
}

bool TzrCompKeyDescriptor::IsEqual(const TzrDictionaryItem& other) const {
  if (!TzrDictionaryItem::IsEqual(other)) return false;
  const auto& o = static_cast<const TzrCompKeyDescriptor&>(other);
  // Equal counts are required before the loop, which indexes both lists. Key fields are compared
  // by position, so the same fields in another order make a different key.
  if (keyFields_.size() != o.keyFields_.size()) return false;
  for (size_t i = 0; i < keyFields_.size(); ++i)
    if (!keyFields_[i]->IsEqual(*o.keyFields_[i])) return false;
  return true;
}

TzrFieldDescriptor* TzrKeyFieldDescriptor::FieldDescriptor() const {
  // Climbs from key field to key to dictionary and gives null when a link is missing or the number
  // is out of range.
  const auto* key = dynamic_cast<const TzrBaseKeyDescriptor*>(Owner());
  const TzrDataDictionary* dict = key ? key->Dictionary() : nullptr;
  if (!dict || fieldNumber < 0 || fieldNumber >= dict->FieldCount()) return nullptr;
  return dict->Field(fieldNumber);
}

bool TzrKeyFieldDescriptor::IsValidFor(const TzrDataDictionary& dict) const {
  // Tests the number against the dictionary passed in, not the owner's, so a key can be tried
  // against a definition it does not belong to.
  return fieldNumber >= 0 && fieldNumber < dict.FieldCount();
}

// The field number is absent here because the composite key writes it ahead of this data.
void TzrKeyFieldDescriptor::SaveToWriter(TzrFilerWriter& writer) const {
  TzrDictionaryItem::SaveToWriter(writer);
  WritePartVersion(writer);
  writer.WriteString(text);
  writer.WriteString(keyFieldEngine);
  writer.WriteBoolean(ascending);
}

TzrStatus TzrKeyFieldDescriptor::LoadFromReader(TzrFilerReader& reader) {
  ZR_RETURN_IF_ERROR(TzrDictionaryItem::LoadFromReader(reader));
  ZR_RETURN_IF_ERROR(ReadPartVersion(reader));
  ZR_RETURN_IF_ERROR(reader.ReadString(text));
  ZR_RETURN_IF_ERROR(reader.ReadString(keyFieldEngine));
  return reader.ReadBoolean(ascending);
}

bool TzrKeyFieldDescriptor::IsEqual(const TzrDictionaryItem& other) const {
  if (!TzrDictionaryItem::IsEqual(other)) return false;
  const auto& o = static_cast<const TzrKeyFieldDescriptor&>(other);
  // The field is compared by number only, so equal keys of two dictionaries refer to the same
  // position, whatever field stands there.
  return fieldNumber == o.fieldNumber && text == o.text && keyFieldEngine == o.keyFieldEngine &&
         ascending == o.ascending;
}

void TzrTextKeyFieldDescriptor::SaveToWriter(TzrFilerWriter& writer) const {
  // The inherited layer goes first and this class adds its own version and flag. Readers must go
  // through the layers in the same order.
  TzrKeyFieldDescriptor::SaveToWriter(writer);
  WritePartVersion(writer);
  writer.WriteBoolean(ignoreCase);
}

TzrStatus TzrTextKeyFieldDescriptor::LoadFromReader(TzrFilerReader& reader) {
  ZR_RETURN_IF_ERROR(TzrKeyFieldDescriptor::LoadFromReader(reader));
  ZR_RETURN_IF_ERROR(ReadPartVersion(reader));
  return reader.ReadBoolean(ignoreCase);
}

bool TzrTextKeyFieldDescriptor::IsEqual(const TzrDictionaryItem& other) const {
  // The cast is reached only after the base comparison has found both objects to be of the same
  // class.
  return TzrKeyFieldDescriptor::IsEqual(other) &&
         ignoreCase == static_cast<const TzrTextKeyFieldDescriptor&>(other).ignoreCase;
}

void TzrExtTextKeyFieldDescriptor::SaveToWriter(TzrFilerWriter& writer) const {
  // Third layer over the key field and text key field layers. The order of the writes below is the
  // stream format, and LoadFromReader repeats it item by item.
  TzrTextKeyFieldDescriptor::SaveToWriter(writer);
  WritePartVersion(writer);
  writer.WriteInteger(locale);
  writer.WriteBoolean(ignoreKanaType);
  writer.WriteBoolean(ignoreNonSpace);
  writer.WriteBoolean(ignoreSymbols);
  writer.WriteBoolean(ignoreWidth);
  writer.WriteBoolean(stringSort);
}

TzrStatus TzrExtTextKeyFieldDescriptor::LoadFromReader(TzrFilerReader& reader) {
  ZR_RETURN_IF_ERROR(TzrTextKeyFieldDescriptor::LoadFromReader(reader));
  ZR_RETURN_IF_ERROR(ReadPartVersion(reader));
  ZR_RETURN_IF_ERROR(reader.ReadInteger(locale));
  ZR_RETURN_IF_ERROR(reader.ReadBoolean(ignoreKanaType));
  ZR_RETURN_IF_ERROR(reader.ReadBoolean(ignoreNonSpace));
  ZR_RETURN_IF_ERROR(reader.ReadBoolean(ignoreSymbols));
  ZR_RETURN_IF_ERROR(reader.ReadBoolean(ignoreWidth));
  return reader.ReadBoolean(stringSort);
}

bool TzrExtTextKeyFieldDescriptor::IsEqual(const TzrDictionaryItem& other) const {
  // Compares class, field and case flag through the base layers, so only this layer's options are
  // left to check.
  if (!TzrTextKeyFieldDescriptor::IsEqual(other)) return false;
  const auto& o = static_cast<const TzrExtTextKeyFieldDescriptor&>(other);
  return locale == o.locale && ignoreKanaType == o.ignoreKanaType &&
         ignoreNonSpace == o.ignoreNonSpace && ignoreSymbols == o.ignoreSymbols &&
         ignoreWidth == o.ignoreWidth && stringSort == o.stringSort;
}

// --- TzrIndexDescriptor ---------------------------------------------------

TzrIndexDescriptor::~TzrIndexDescriptor() = default;

void TzrIndexDescriptor::Init(std::string n, int32_t file, const TzrDescriptorClass* keyClass) {
  // The key is created before any member changes, so a refused key class leaves the index as it
  // was. Without a class it becomes a composite key.
  auto key = CreateDescriptor<TzrBaseKeyDescriptor>(
      keyClass ? keyClass : &TzrCompKeyDescriptor::StaticClass(),
      TzrBaseKeyDescriptor::StaticClass(), this);
  name = std::move(n);
  fileNumber = file;
  key_ = std::move(key);
}

// Makes an index that belongs to no dictionary. Its Dictionary() is null, so FileDescriptor()
// gives null and CheckValid does not test the file number. The caller supplies the index number
// that AddIndex would otherwise assign.
std::unique_ptr<TzrIndexDescriptor> TzrIndexDescriptor::CreateNumbered(
    int32_t number, std::string n, int32_t file, const TzrDescriptorClass* keyClass,
    const TzrDescriptorClass* cls) {
  auto index = CreateDescriptor<TzrIndexDescriptor>(cls, TzrIndexDescriptor::StaticClass(), nullptr);
  index->Init(std::move(n), file, keyClass);
  index->indexNumber = number;
  return index;
}

TzrDataDictionary* TzrIndexDescriptor::Dictionary() const { return OwnerDictionary(); }

TzrFileDescriptor* TzrIndexDescriptor::FileDescriptor() const {
  const TzrDataDictionary* dict = Dictionary();
  // A file number outside the dictionary gives null, not an error; CheckValid is where it is
  // reported.
  if (!dict || fileNumber < 0 || fileNumber >= dict->FileCount()) return nullptr;
  return dict->File(fileNumber);
}

TzrCompKeyDescriptor* TzrIndexDescriptor::CompKey() const {
  // Null for a reference key and for an index without a key, so callers use it to skip indexes
  // that have no key fields.
  return dynamic_cast<TzrCompKeyDescriptor*>(key_.get());
}

bool TzrIndexDescriptor::IsValidFor(const TzrDataDictionary& dict) const {
  // Needs a usable file number and a key that is itself valid for dict; an index without a key is
  // not valid.
  return fileNumber >= 0 && fileNumber < dict.FileCount() && key_ && key_->IsValidFor(dict);
}

// Name, file number and key class are not in this layer. The reader has to get them from Init,
// which also creates the key that LoadFromReader fills.
void TzrIndexDescriptor::SaveToWriter(TzrFilerWriter& writer) const {
  TzrDictionaryItem::SaveToWriter(writer);
  WritePartVersion(writer);
  writer.WriteString(indexEngine);
  writer.WriteString(description);
  writer.WriteBoolean(allowDuplicates);
  if (key_) key_->SaveToWriter(writer);
}

TzrStatus TzrIndexDescriptor::LoadFromReader(TzrFilerReader& reader) {
  ZR_RETURN_IF_ERROR(TzrDictionaryItem::LoadFromReader(reader));
  ZR_RETURN_IF_ERROR(ReadPartVersion(reader));
  ZR_RETURN_IF_ERROR(reader.ReadString(indexEngine));
  ZR_RETURN_IF_ERROR(reader.ReadString(description));
  ZR_RETURN_IF_ERROR(reader.ReadBoolean(allowDuplicates));
  // The key's class is not in this data, so without a key object there is nothing that could read
  // the rest.
  if (!key_) return TzrStatus::Error(zrecInvalidIndexDescriptor);
  return key_->LoadFromReader(reader);
}

void TzrIndexDescriptor::CheckValid() {
  const TzrDataDictionary* dict = Dictionary();
  // An index outside a dictionary has no file list to test against, so only its key is checked.
  if (dict && (fileNumber < 0 || fileNumber >= dict->FileCount()))
    throw EzrIndexDescriptorException(zrecInvalidDescriptorNumber,
                                      zrFormat("Invalid file number: %d", fileNumber));
  if (key_) key_->CheckValid();
}

bool TzrIndexDescriptor::IsEqual(const TzrDictionaryItem& other) const {
  if (!TzrDictionaryItem::IsEqual(other)) return false;
  const auto& o = static_cast<const TzrIndexDescriptor&>(other);
  if (name != o.name || indexEngine != o.indexEngine || description != o.description ||
      fileNumber != o.fileNumber || allowDuplicates != o.allowDuplicates)
    return false;
  // Two indexes without a key are equal so far; one without a key differs from one with.
  if (!key_ || !o.key_) return !key_ && !o.key_;
  return key_->IsEqual(*o.key_);
}

// --- Record, BLOB, heap and custom descriptors ----------------------------

namespace {

// Reads "Bool present; [Str class; data]" of an owned sub-descriptor of the
// given kind (kindWord names it in the 15499 text).
template <class T, class SetFn>
TzrStatus ReadOwned(TzrFilerReader& reader, TzrDescriptorKind kind, const char* kindWord,
                    SetFn set) {
  bool present = false;
  ZR_RETURN_IF_ERROR(reader.ReadBoolean(present));
  // An absent item is no error. The callers reset their pointer beforehand, so it stays empty.
  if (!present) return TzrStatus::Ok();
  std::string className;
  ZR_RETURN_IF_ERROR(reader.ReadString(className));
  const TzrDescriptorClass* cls = TzrDictionaryItem::FindDescriptorClass(kind, className);
  if (!cls)
    return TzrStatus::Error(zrecUnsupportedDescriptor,
                            zrFormat("%s class is not supported: %s", kindWord, className.c_str()));
  // set creates the object inside its owner and returns a plain pointer. The owner link therefore
  // exists while the item loads, and the owner keeps the item even if loading fails.
  T* item = set(cls);
  return item->LoadFromReader(reader);
}

// The counterpart of ReadOwned: a flag, then class name and data only when there is an item.
void WriteOwned(TzrFilerWriter& writer, const TzrDictionaryItem* item) {
  writer.WriteBoolean(item != nullptr);
  if (item) {
    writer.WriteString(item->ClassName());
    item->SaveToWriter(writer);
  }
}

bool OwnedEqual(const TzrDictionaryItem* a, const TzrDictionaryItem* b) {
  // Two missing items count as equal, and the early return keeps the call below from using a null
  // pointer.
  if (!a || !b) return !a && !b;
  return a->IsEqual(*b);
}

// Writes/reads "Int 1; Str engine name" after the base part.
void WriteEnginePart(TzrFilerWriter& writer, const std::string& engine) {
  // The same marker WritePartVersion writes; TzrEngineDescriptor reads it back with
  // ReadPartVersion.
  writer.WriteInteger(1);
  writer.WriteString(engine);
}

}  // namespace

void TzrEngineDescriptor::SaveToWriter(TzrFilerWriter& writer) const {
  TzrDictionaryItem::SaveToWriter(writer);
  WriteEnginePart(writer, engineName);
}

TzrStatus TzrEngineDescriptor::LoadFromReader(TzrFilerReader& reader) {
  ZR_RETURN_IF_ERROR(TzrDictionaryItem::LoadFromReader(reader));
  // Checks the 1 that WriteEnginePart put before the name.
  ZR_RETURN_IF_ERROR(ReadPartVersion(reader));
  return reader.ReadString(engineName);
}

bool TzrEngineDescriptor::IsEqual(const TzrDictionaryItem& other) const {
  // The class check in the base runs first, so the cast on the right is reached only for objects
  // of one class.
  return TzrDictionaryItem::IsEqual(other) &&
         engineName == static_cast<const TzrEngineDescriptor&>(other).engineName;
}

TzrBaseHeapDescriptor::~TzrBaseHeapDescriptor() = default;

TzrBaseBlockHeapDescriptor* TzrBaseHeapDescriptor::SetBlockHeapDescriptor(
    const TzrDescriptorClass* cls) {
  // The new object is created in full before the assignment frees the old one, so a refused class
  // keeps the current block heap. A null class gives the base class.
  blockHeap_ = CreateDescriptor<TzrBaseBlockHeapDescriptor>(
      cls, TzrBaseBlockHeapDescriptor::StaticClass(), this);
  return blockHeap_.get();
}

void TzrBaseHeapDescriptor::SaveToWriter(TzrFilerWriter& writer) const {
  TzrEngineDescriptor::SaveToWriter(writer);
  // Written even when there is no block heap, as a single false flag, so the reader knows whether
  // one follows.
  WriteOwned(writer, blockHeap_.get());
}

TzrStatus TzrBaseHeapDescriptor::LoadFromReader(TzrFilerReader& reader) {
  ZR_RETURN_IF_ERROR(TzrEngineDescriptor::LoadFromReader(reader));
  // Needed because ReadOwned leaves the pointer alone when the stream has no block heap.
  blockHeap_.reset();
  return ReadOwned<TzrBaseBlockHeapDescriptor>(
      reader, TzrDescriptorKind::BlockHeap, "BlockHeapDescriptor",
      [this](const TzrDescriptorClass* c) { return SetBlockHeapDescriptor(c); });
}

void TzrBaseHeapDescriptor::CheckValid() {
  if (blockHeap_) blockHeap_->CheckValid();
}

bool TzrBaseHeapDescriptor::IsEqual(const TzrDictionaryItem& other) const {
  return TzrEngineDescriptor::IsEqual(other) &&
         OwnedEqual(blockHeap_.get(), static_cast<const TzrBaseHeapDescriptor&>(other).blockHeap_.get());
}

template <class Base>
TzrBaseHeapDescriptor* TzrHeapOwningDescriptor<Base>::SetHeapDescriptor(const TzrDescriptorClass* cls) {
  // Same replacement rule as SetBlockHeapDescriptor, for the record and BLOB descriptors that own
  // a heap.
  heap_ = CreateDescriptor<TzrBaseHeapDescriptor>(cls, TzrBaseHeapDescriptor::StaticClass(), this);
  return heap_.get();
}

template <class Base>
void TzrHeapOwningDescriptor<Base>::SaveToWriter(TzrFilerWriter& writer) const {
  Base::SaveToWriter(writer);
  // The class name is spelled out because Base depends on the template parameter, and an
  // unqualified name would not be looked up in it.
  TzrDictionaryItem::WritePartVersion(writer);
  WriteOwned(writer, heap_.get());
}

template <class Base>
TzrStatus TzrHeapOwningDescriptor<Base>::LoadFromReader(TzrFilerReader& reader) {
  ZR_RETURN_IF_ERROR(Base::LoadFromReader(reader));
  ZR_RETURN_IF_ERROR(TzrDictionaryItem::ReadPartVersion(reader));
  // Clears the old heap, so the result reflects the stream even when it holds no heap.
  heap_.reset();
  return ReadOwned<TzrBaseHeapDescriptor>(
      reader, TzrDescriptorKind::Heap, "HeapDescriptor",
      [this](const TzrDescriptorClass* c) { return SetHeapDescriptor(c); });
}

template <class Base>
void TzrHeapOwningDescriptor<Base>::CheckValid() {
  if (heap_) heap_->CheckValid();
}

template <class Base>
bool TzrHeapOwningDescriptor<Base>::IsEqual(const TzrDictionaryItem& other) const {
  // The base part confirms the class before other is cast; the heaps are then compared with their
  // own block heaps.
  return Base::IsEqual(other) &&
         OwnedEqual(heap_.get(), static_cast<const TzrHeapOwningDescriptor&>(other).heap_.get());
}

// The member bodies live in this source file, so the two used instances must be generated here. A
// further Base would need its own line or fail to link.
template class TzrHeapOwningDescriptor<TzrBaseRecordDescriptor>;
template class TzrHeapOwningDescriptor<TzrBaseBlobDescriptor>;

bool TzrBaseCustomDescriptor::IsEqual(const TzrDictionaryItem& other) const {
  // The custom descriptor's name is compared exactly, case included, unlike field and index names.
  return TzrDictionaryItem::IsEqual(other) &&
         name == static_cast<const TzrBaseCustomDescriptor&>(other).name;
}

// --- TzrDataDictionary ----------------------------------------------------

namespace {

// An extension is refused when it is empty or contains a character that has a meaning in paths or
// file patterns: "zr1" passes, "a.b" does not.
bool ValidExtension(std::string_view ext) {
  if (ext.empty()) return false;
  for (char c : ext)
    if (std::strchr("\"*./:<>?\\|", c) || c == '\0') return false;
  return true;
}

}  // namespace

// A new dictionary is not empty: InternalClear gives it data file 0 and the sequential access
// index 0.
TzrDataDictionary::TzrDataDictionary() { InternalClear(false); }

TzrDataDictionary::~TzrDataDictionary() { InternalClear(true); }

// Does not return. Callers go on after their checks as though the condition held, so this has to
// keep throwing.
void TzrDataDictionary::Fail(int32_t code, std::string text) const {
  throw EzrDataDictionaryException(code, std::move(text));
}

void TzrDataDictionary::Clear() {
  // The check is made here because InternalClear itself resets readOnly_ and would otherwise wipe
  // a locked dictionary.
  if (readOnly_) Fail(zrecDictionaryReadOnly);
  InternalClear(false);
}

void TzrDataDictionary::InternalClear(bool destroying) {
  // These are plain pointers into fields_, so they are dropped before the fields they point to.
  defaultFields_.clear();
  customs_.clear();
  indexes_.clear();
  fields_.clear();
  files_.clear();
  record_.reset();
  blob_.reset();
  version_ = 2;
  defaultIndex_ = -1;
  blobFileNumber_ = 0;
  dataLength_ = 0;
  nullFlagsOffset_ = 0;
  // Must be cleared before the AddFile call below, which refuses to change a read-only dictionary.
  readOnly_ = false;
  // Exactly four bytes are copied, without a terminator, so signature is not to be read as a C
  // string.
  std::memcpy(signature, "ZR!1", 4);
  encryptionEngine.clear();
  streamEngine = "zr1xDefault";
  autoIncEngine = "zr1xDefault";
  indicesEngine = "zr1xDefault";
  // The destructor passes true, since there is no use in building new items while the object goes
  // away. The file is added before the index because AddIndex refuses a file number that does not
  // exist yet.
  if (!destroying) {
    AddFile("zr1", 0, 0, "Data/DataDict File");
    AddIndex("Sequential Access Index", 0, false, "Sequential Access Index",
             &TzrRefKeyDescriptor::StaticClass());
  }
}

// The checks run before anything is created, so a refused file leaves the dictionary unchanged.
TzrFileDescriptor* TzrDataDictionary::AddFile(const std::string& extension, uint8_t blockSizeIndex,
                                              uint8_t fileType, const std::string& description,
                                              const TzrDescriptorClass* cls) {
  if (readOnly_) Fail(zrecDictionaryReadOnly);
  if (!ValidExtension(extension))
    Fail(zrecInvalidFileExtension, zrFormat("Invalid file extension: \"%s\"", extension.c_str()));
  // Type 0 is the data file, and it can only be the first one, which makes its number 0.
  if (fileType == 0 && !files_.empty()) Fail(zrecInvalidDescriptor, "A data file has already been defined");
  if (GetFileFromExtension(extension) >= 0)
    Fail(zrecNameNotUnique, zrFormat("Duplicated file extension: \"%s\"", extension.c_str()));
  // 0 can mean "no BLOB file" because number 0 belongs to the data file.
  if (fileType == 2 && blobFileNumber_ != 0)
    Fail(zrecInvalidDescriptor, "A BLOB file has already been defined");
  if (blockSizeIndex >= kzrBlockSizeCount)
    Fail(zrecInvalidDescriptor, zrFormat("%d is not a valid BlockSize", int{blockSizeIndex}));
  auto file = CreateDescriptor<TzrFileDescriptor>(cls, TzrFileDescriptor::StaticClass(), this);
  // The file is not in the list yet, so FileCount() is the position it is about to take.
  file->Init(extension, fileType, FileCount());
  file->description = description;
  file->blockSizeIndex = blockSizeIndex;
  if (fileType == 2) blobFileNumber_ = file->fileNumber;
  files_.push_back(std::move(file));
  return files_.back().get();
}

void TzrDataDictionary::UpgradeToVersion2() {
  // Works in one direction and only from version 1. The null flags offset must follow, because its
  // rule depends on the version.
  if (version_ != 1) return;
  version_ = 2;
  RecomputeNullFlagsOffset();
}

void TzrDataDictionary::RecomputeNullFlagsOffset() {
  // From version 2 on the offset is rounded up to a multiple of 4: 13 data bytes put it at 16. In
  // version 1 it follows the data directly, at 13.
  nullFlagsOffset_ = version_ >= 2 ? (dataLength_ + 3) / 4 * 4 : dataLength_;
}

TzrFieldDescriptor* TzrDataDictionary::AddField(const std::string& name,
                                                const std::string& description, TzrFieldType type,
                                                int32_t units, int32_t decimals, bool required,
                                                const TzrDescriptorClass* cls) {
  if (readOnly_) Fail(zrecDictionaryReadOnly);
  // The lookup ignores case, so "Name" and "NAME" cannot both exist.
  if (GetFieldFromName(name) >= 0)
    Fail(zrecNameNotUnique, zrFormat("Duplicated field name: %s", name.c_str()));
  auto field = CreateDescriptor<TzrFieldDescriptor>(cls, TzrFieldDescriptor::StaticClass(), this);
  // Works out the stored length that the size test and the offsets below depend on, and throws
  // when the units do not suit the type.
  field->Init(name, description, type, units, decimals, required);
  // Summed in 64 bits so the test itself cannot overflow. A field that fails is freed by its
  // unique_ptr and the dictionary stays as it was.
  if (int64_t{dataLength_} + field->length > kzrMaxRecordLength)
    Fail(zrecMaxRecordSizeExceeded);
  field->fieldNumber = FieldCount();
  // Fields are packed without gaps: each starts where the data so far ends. After fields of 4 and
  // 21 bytes the next offset is 25.
  field->offset = dataLength_;
  dataLength_ += field->length;
  RecomputeNullFlagsOffset();
  fields_.push_back(std::move(field));
  return fields_.back().get();
}

TzrIndexDescriptor* TzrDataDictionary::AddIndex(const std::string& name, int32_t fileNumber,
                                                bool allowDuplicates,
                                                const std::string& description,
                                                const TzrDescriptorClass* keyClass,
                                                const TzrDescriptorClass* cls) {
  if (GetIndexFromName(name) >= 0)
    Fail(zrecIndexAlreadyExists, zrFormat("Duplicated index name: %s", name.c_str()));
  // A file has to be added before the indexes that are stored in it.
  if (fileNumber < 0 || fileNumber >= FileCount())
    Fail(zrecInvalidDescriptorNumber, zrFormat("Invalid file number: %d", fileNumber));
  auto index = CreateDescriptor<TzrIndexDescriptor>(cls, TzrIndexDescriptor::StaticClass(), this);
  index->Init(name, fileNumber, keyClass);
  index->allowDuplicates = allowDuplicates;
  index->description = description;
  // Taken before push_back, so it is the position the new index will have.
  index->indexNumber = IndexCount();
  indexes_.push_back(std::move(index));
  // The first index becomes the default one; -1 means there are no indexes.
  if (defaultIndex_ == -1) defaultIndex_ = 0;
  return indexes_.back().get();
}

// Copies by saving the source to memory and loading it into a new index, so subclasses of index
// and key carry over their own data. Key field numbers are taken unchanged, so they must suit the
// fields of this dictionary.
TzrIndexDescriptor* TzrDataDictionary::AddIndexCopy(const TzrIndexDescriptor& source) {
  const TzrBaseKeyDescriptor* key = source.KeyDescriptor();
  // The members that SaveToWriter leaves out (name, file number, key class) are passed here; the
  // rest arrives through the stream.
  TzrIndexDescriptor* index =
      AddIndex(source.name, source.fileNumber, source.allowDuplicates, source.description,
               key ? &key->ClassType() : nullptr, &source.ClassType());
  const int number = index->indexNumber;
  // Read after AddIndex, so this is the default as it stood once the new index had been added.
  const int32_t oldDefault = defaultIndex_;
  std::vector<uint8_t> bytes;
  TzrFilerWriter writer(bytes);
  source.SaveToWriter(writer);
  TzrFilerReader reader(bytes);
  TzrStatus s = index->LoadFromReader(reader);
  if (!s.ok()) {
    // The half-loaded index is the last one in the list, so removing it does not move the others.
    indexes_.erase(indexes_.begin() + number);
    defaultIndex_ = oldDefault;
    Fail(s.Code(), s.OwnText());
  }
  return index;
}

void TzrDataDictionary::RemoveField(int number) {
  if (readOnly_) Fail(zrecDictionaryReadOnly);
  if (number < 0 || number >= FieldCount()) return;
  // The first pass only looks. A field used by a key is refused before anything has been changed.
  for (const auto& index : indexes_) {
    const TzrCompKeyDescriptor* key = index->CompKey();
    if (!key) continue;
    for (int k = 0; k < key->KeyFieldCount(); ++k)
      if (key->GetKeyField(k)->fieldNumber == number)
        Fail(zrecObjectInUse,
             zrFormat("Cannot remove field %s because it is still referenced by an index",
                      fields_[number]->name.c_str()));
  }
  // The second pass closes the gap in the key field numbers: after removing field 2, a key on
  // field 5 refers to field 4. Key lengths stay the same, because each key still covers the same
  // fields.
  for (const auto& index : indexes_) {
    const TzrCompKeyDescriptor* key = index->CompKey();
    if (!key) continue;
    for (int k = 0; k < key->KeyFieldCount(); ++k)
      if (key->GetKeyField(k)->fieldNumber > number) --key->GetKeyField(k)->fieldNumber;
  }
  const TzrFieldDescriptor* removed = fields_[number].get();
  // Must happen while the field still exists, since the list holds plain pointers to fields.
  std::erase(defaultFields_, removed);
  // Saved before the erase, which destroys the removed field.
  int32_t offset = removed->offset;
  fields_.erase(fields_.begin() + number);
  // Moves later fields down into the freed space. With lengths 4, 10 and 8, removing the second
  // takes the third from offset 14 to 4 and leaves 12 data bytes.
  for (int i = number; i < FieldCount(); ++i) {
    fields_[i]->fieldNumber = i;
    fields_[i]->offset = offset;
    offset += fields_[i]->length;
  }
  dataLength_ = fields_.empty() ? 0 : fields_.back()->offset + fields_.back()->length;
  RecomputeNullFlagsOffset();
}

void TzrDataDictionary::RemoveIndex(int number) {
  if (number < 0 || number >= IndexCount()) return;
  indexes_.erase(indexes_.begin() + number);
  // Keeps the default on the same index after the shift: default 3 becomes 2 when index 1 goes. If
  // the default itself is removed, index 0 takes over, or -1 when none is left.
  if (defaultIndex_ > number)
    --defaultIndex_;
  else if (defaultIndex_ == number)
    defaultIndex_ = indexes_.empty() ? -1 : 0;
}

TzrBaseRecordDescriptor* TzrDataDictionary::SetRecordDescriptor(const TzrDescriptorClass* cls) {
  // Created first and moved in afterwards, so a class that is no record descriptor leaves the
  // present one in place.
  auto rec = CreateDescriptor<TzrBaseRecordDescriptor>(cls, TzrBaseRecordDescriptor::StaticClass(), this);
  record_ = std::move(rec);
  return record_.get();
}

TzrBaseBlobDescriptor* TzrDataDictionary::SetBlobDescriptor(const TzrDescriptorClass* cls) {
  auto blob = CreateDescriptor<TzrBaseBlobDescriptor>(cls, TzrBaseBlobDescriptor::StaticClass(), this);
  blob_ = std::move(blob);
  return blob_.get();
}

void TzrDataDictionary::FreeRecordDescriptor() { record_.reset(); }
void TzrDataDictionary::FreeBlobDescriptor() { blob_.reset(); }

// The new descriptor is owned by the dictionary and named after creation; the returned pointer
// stays usable until the dictionary is cleared.
TzrBaseCustomDescriptor* TzrDataDictionary::AddCustomDescriptor(const std::string& name,
                                                                const TzrDescriptorClass* cls) {
  auto custom = CreateDescriptor<TzrBaseCustomDescriptor>(cls, TzrBaseCustomDescriptor::StaticClass(), this);
  custom->name = name;
  customs_.push_back(std::move(custom));
  return customs_.back().get();
}

// Linear search ignoring case; -1 means not found, which the duplicate checks use as their "free"
// answer.
int TzrDataDictionary::GetFieldFromName(std::string_view name) const {
  for (int i = 0; i < FieldCount(); ++i)
    if (SameText(fields_[i]->name, name)) return i;
  return -1;
}

int TzrDataDictionary::GetFileFromExtension(std::string_view extension) const {
  for (int i = 0; i < FileCount(); ++i)
    if (SameText(files_[i]->extension, extension)) return i;
  return -1;
}

int TzrDataDictionary::GetIndexFromName(std::string_view name) const {
  for (int i = 0; i < IndexCount(); ++i)
    if (SameText(indexes_[i]->name, name)) return i;
  return -1;
}

bool TzrDataDictionary::HasAutoIncField(int& fieldNumber) const {
  // The output parameter is the loop counter itself, so it equals FieldCount() when there is no
  // such field. Use it only when the answer is true.
  for (fieldNumber = 0; fieldNumber < FieldCount(); ++fieldNumber)
    if (fields_[fieldNumber]->fieldType == zrtAutoInc) return true;
  return false;
}

bool TzrDataDictionary::HasRecRevField(int& fieldNumber) const {
  for (fieldNumber = 0; fieldNumber < FieldCount(); ++fieldNumber)
    if (fields_[fieldNumber]->fieldType == zrtRecRev) return true;
  return false;
}

bool TzrDataDictionary::HasBlobFields(std::vector<int>* list) const {
  if (list) list->clear();
  bool any = false;
  for (int i = 0; i < FieldCount(); ++i) {
    if (zrIsBlobType(fields_[i]->fieldType)) {
      any = true;
      // Without a list the first BLOB field settles the answer; with one the scan goes on to
      // collect every number.
      if (!list) break;
      list->push_back(i);
    }
  }
  return any;
}

bool TzrDataDictionary::HasRequiredFields() const {
  return std::any_of(fields_.begin(), fields_.end(), [](const auto& f) { return f->required; });
}

// Compares fields by position, length and stored form and ignores their names. Equal lengths in
// the same order also mean equal offsets, as fields are packed.
bool TzrDataDictionary::IsCompatibleLayout(const TzrDataDictionary& other,
                                           std::vector<int>* list) const {
  if (list) list->clear();
  if (FieldCount() != other.FieldCount()) return false;
  for (int i = 0; i < FieldCount(); ++i) {
    const TzrFieldDescriptor& a = *fields_[i];
    const TzrFieldDescriptor& b = *other.fields_[i];
    if (a.length != b.length || !zrFieldTypesEquivalent(a.fieldType, b.fieldType)) return false;
    // Filled while comparing, so after a false answer the list may hold only part of the BLOB
    // fields.
    if (list && zrIsBlobType(a.fieldType)) list->push_back(i);
  }
  return true;
}

bool TzrDataDictionary::IsEqual(const TzrDataDictionary& other) const {
  // Compares the actual classes, so a subclass is not equal to its base even with the same
  // content.
  if (typeid(*this) != typeid(other)) return false;
  // Equal counts come first because the loops below index both dictionaries with the same number.
  // Files, fields and indexes are compared; the record, BLOB and custom descriptors are not.
  if (FileCount() != other.FileCount() || FieldCount() != other.FieldCount() ||
      IndexCount() != other.IndexCount())
    return false;
  for (int i = 0; i < FileCount(); ++i)
    if (!files_[i]->IsEqual(*other.files_[i])) return false;
  for (int i = 0; i < FieldCount(); ++i)
    if (!fields_[i]->IsEqual(*other.fields_[i])) return false;
  for (int i = 0; i < IndexCount(); ++i)
    if (!indexes_[i]->IsEqual(*other.indexes_[i])) return false;
  return true;
}

// These overloads test a descriptor against this dictionary, even when it belongs to another one
// or to none.
bool TzrDataDictionary::IsDescriptorValid(const TzrIndexDescriptor& index) const {
  return index.IsValidFor(*this);
}
bool TzrDataDictionary::IsDescriptorValid(const TzrKeyFieldDescriptor& keyField) const {
  return keyField.IsValidFor(*this);
}
bool TzrDataDictionary::IsDescriptorValid(const TzrBaseKeyDescriptor& key) const {
  return key.IsValidFor(*this);
}

void TzrDataDictionary::Assign(const TzrDataDictionary& source) {
  // Tested before the self check, so assigning a read-only dictionary to itself is refused as
  // well.
  if (readOnly_) Fail(zrecDictionaryReadOnly);
  // Without this the dictionary would be rebuilt from its own saved bytes for nothing, replacing
  // its descriptors and leaving pointers held by callers dangling.
  if (&source == this) return;
  std::vector<uint8_t> bytes;
  source.SaveToStream(bytes);
  LoadFromStream(bytes);
}

// Checks the whole definition and also repairs derived data: numbers are set from positions, the
// list of fields with defaults is rebuilt and a missing default index is chosen. It throws at the
// first problem, so earlier items may already be renumbered.
void TzrDataDictionary::CheckValid() {
  if (fields_.empty()) Fail(zrecInvalidRecordStructure, "DataDictionary requires a minimum of one field");
  if (IndexCount() > 256) Fail(zrecTooManyIndexes);
  for (int i = 0; i < FileCount(); ++i) {
    // Compares with the earlier entries only, so each pair is looked at once. This catches names
    // changed directly on a descriptor after it was added.
    for (int j = 0; j < i; ++j)
      if (SameText(files_[j]->extension, files_[i]->extension))
        Fail(zrecNameNotUnique,
             zrFormat("Duplicated file extension: \"%s\"", files_[i]->extension.c_str()));
    files_[i]->fileNumber = i;
    files_[i]->CheckValid();
  }
  // Collected aside and moved in after the loop, so a field that fails leaves defaultFields_ as it
  // was.
  std::vector<TzrFieldDescriptor*> defaults;
  bool autoInc = false, recRev = false;
  for (int i = 0; i < FieldCount(); ++i) {
    TzrFieldDescriptor& f = *fields_[i];
    for (int j = 0; j < i; ++j)
      if (SameText(fields_[j]->name, f.name))
        Fail(zrecNameNotUnique, zrFormat("Duplicated field name: %s", f.name.c_str()));
    f.fieldNumber = i;
    // Tests the field's default value against its type before the field is listed among those with
    // defaults.
    f.CheckValid();
    if (f.DefaultValue()) defaults.push_back(&f);
    // A table may have one AutoInc field and one RecRev field at most; HasAutoIncField and
    // HasRecRevField report only the first they find.
    if (f.fieldType == zrtAutoInc) {
      if (autoInc) Fail(zrecDuplicatedAutoInc);
      autoInc = true;
    }
    if (f.fieldType == zrtRecRev) {
      if (recRev) Fail(zrecDuplicatedRecRev);
      recRev = true;
    }
  }
  defaultFields_ = std::move(defaults);
  for (int i = 0; i < IndexCount(); ++i) {
    for (int j = 0; j < i; ++j)
      if (SameText(indexes_[j]->name, indexes_[i]->name))
        Fail(zrecNameNotUnique, zrFormat("Duplicated index name: %s", indexes_[i]->name.c_str()));
    indexes_[i]->indexNumber = i;
    // Runs after the files and fields have been checked, because the index and its key test their
    // numbers against those lists.
    indexes_[i]->CheckValid();
  }
  // Without indexes the default is -1; with indexes a negative default becomes 0. A number past
  // the end is reported and not corrected.
  if (indexes_.empty())
    defaultIndex_ = -1;
  else if (defaultIndex_ < 0)
    defaultIndex_ = 0;
  else if (defaultIndex_ >= IndexCount())
    Fail(zrecInvalidDescriptorNumber, zrFormat("Invalid default index number: %d", defaultIndex_));
}
