// zrsdDataDictionary: the definition of one table.
//
// A TzrDataDictionary holds a table's physical files, its fields with their
// types, sizes and record offsets, its indexes with their keys, the names of
// the engines that store records, BLOBs, index pages, streams and
// auto-increment values, and free-form custom descriptors. Client datasets,
// the server tables and the SQL engine all use this one class; its stream form
// (zrsdDictStream) is the only serialised form of a definition.
//
// Every item of the definition is a descriptor derived from TzrDictionaryItem.
// Descriptor classes are found again by class name when a definition is read
// back, through one registry per descriptor kind (TzrDescriptorClass below).
//
// Ownership: the dictionary owns its file, field, index, record, BLOB and
// custom descriptors; a field owns its default value, an index its key, a
// composite key its key fields, a heap-owning record or BLOB descriptor its
// heap descriptor, a heap descriptor its block-heap descriptor. Pointers
// handed out stay valid until the descriptor is removed or the dictionary is
// cleared, loaded, assigned or destroyed.
//
// Failures are exceptions (zrsdErrors) of the dictionary's or the
// descriptor's class carrying the engine code; a failing Add leaves the
// dictionary unchanged.
//
// Thread safety: a dictionary is not synchronised; a table's definition is
// only read while it is shared. The descriptor registries are filled once
// before first use and only read afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zrsdErrors.h"

class TzrFilerWriter;
class TzrFilerReader;
class TzrDataDictionary;
class TzrDictionaryItem;

// --- Field types ----------------------------------------------------------

// The engine's field types; the numbers are stored and fixed.
enum TzrFieldType : uint8_t {
  zrtBoolean = 0,
  zrtChar = 1,
  zrtWideChar = 2,
  zrtByte = 3,
  zrtWord16 = 4,
  zrtWord32 = 5,
  zrtInt8 = 6,
  zrtInt16 = 7,
  zrtInt32 = 8,
  zrtInt64 = 9,
  zrtAutoInc = 10,
  zrtSingle = 11,
  zrtDouble = 12,
  zrtExtended = 13,
  zrtCurrency = 14,
  zrtDate = 15,
  zrtTime = 16,
  zrtDateTime = 17,
  zrtInterval = 18,
  zrtBlob = 19,
  zrtBlobMemo = 20,
  zrtBlobGraphic = 21,
  zrtByteArray = 22,
  zrtShortString = 23,
  zrtNullString = 24,
  zrtWideString = 25,
  zrtRecRev = 26,
};
inline constexpr int kzrFieldTypeCount = 27;

// The enumeration name of a type ("zrtBoolean" ... "zrtRecRev"); "" above 26.
const char* zrFieldTypeName(TzrFieldType type);
// The type of an enumeration name (exact spelling); false when none.
bool zrFieldTypeFromName(std::string_view name, TzrFieldType& type);
// The display name of a type for messages ("Boolean", "Wide Char", ...); ""
// above 26.
const char* zrFieldTypeDisplayName(TzrFieldType type);
// Equal, or both in one of {Word32, AutoInc, RecRev}, {DateTime, Interval},
// {Blob, BlobMemo, BlobGraphic}.
bool zrFieldTypesEquivalent(TzrFieldType a, TzrFieldType b);
constexpr bool zrIsBlobType(TzrFieldType t) { return t >= zrtBlob && t <= zrtBlobGraphic; }

// The stored length of a field of this type declared with these units, with
// units and decimals clamped as the type requires (a type above 26 leaves all
// three untouched, length then 0). The length is 64-bit so that a hostile
// units value cannot overflow it; callers refuse lengths outside 0 ..
// kzrMaxRecordLength.
void zrCalcFieldLength(TzrFieldType type, int32_t& units, int32_t& decimals, int64_t& length);

// Upper bound of a record's data length and so of any field's stored length
// (in bytes). Keeps every offset and length computation within 32 bits.
inline constexpr int64_t kzrMaxRecordLength = int64_t{1} << 30;

// --- Block sizes ----------------------------------------------------------

inline constexpr int kzrBlockSizeCount = 5;
// Bytes of a block-size index 0..4 (4096 ... 65536); 0 for any other index.
int32_t zrBlockSizeOfIndex(int index);
// The index of a block size in bytes; -1 when it is not one of the five.
int zrBlockSizeIndexOf(int64_t bytes);

// --- Common bases ---------------------------------------------------------

// Plain base of the engine's non-component objects.
class TzrObject {
 public:
  virtual ~TzrObject() = default;
};

// Base of the engine's persistent (assignable) objects.
class TzrPersistent : public TzrObject {};

// --- Descriptor classes and registries ------------------------------------

// The registry a descriptor class belongs to; a subclass belongs to its
// base's kind.
enum class TzrDescriptorKind : uint8_t {
  File,
  DefaultValue,
  Field,
  Key,
  KeyField,
  Index,
  BlockHeap,
  Heap,
  Record,
  Blob,
  Custom,
};
inline constexpr int kzrDescriptorKindCount = 11;

// A class reference: what the registries hold and what Add operations take to
// choose the class of a new descriptor. One static instance per class.
struct TzrDescriptorClass {
  const char* name;                  // the class name, as streamed
  TzrDescriptorKind kind;
  const TzrDescriptorClass* parent;  // nullptr for the base of a kind
  // Creates an instance with the given owner (may be nullptr); the caller
  // then initialises it through the kind's Init operation.
  std::unique_ptr<TzrDictionaryItem> (*create)(TzrPersistent* owner);

  // True when this class is other or derives from it.
  bool InheritsFrom(const TzrDescriptorClass& other) const;
};

// Declares the class-reference members of a descriptor class.
#define ZR_DESCRIPTOR_CLASS(Name)                                   \
 public:                                                            \
  static const TzrDescriptorClass& StaticClass();                   \
  const TzrDescriptorClass& ClassType() const override {            \
    return StaticClass();                                           \
  }

// Base of every descriptor.
class TzrDictionaryItem : public TzrPersistent {
 public:
  explicit TzrDictionaryItem(TzrPersistent* owner) : owner_(owner) {}
  ~TzrDictionaryItem() override = default;
  TzrDictionaryItem(const TzrDictionaryItem&) = delete;
  TzrDictionaryItem& operator=(const TzrDictionaryItem&) = delete;

  static const TzrDescriptorClass& StaticClass();
  virtual const TzrDescriptorClass& ClassType() const { return StaticClass(); }
  const char* ClassName() const { return ClassType().name; }

  // The stream form of the descriptor's data (each class writes its base's
  // part first). See zrsdDictStream for the layout.
  virtual void SaveToWriter(TzrFilerWriter& writer) const;
  // Reads what SaveToWriter wrote. Never reads past the reader's bytes; a
  // wrong part version or value answers 15498 (or the code named by the
  // class), leaving the descriptor partly filled for the caller to discard.
  virtual TzrStatus LoadFromReader(TzrFilerReader& reader);
  // Hook called after a change; empty.
  virtual void Changed() {}
  // Raises the descriptor's failure (code and text per class); the base has
  // nothing to check.
  virtual void CheckValid() {}
  // Same class and equal members (texts compared with regard to case).
  virtual bool IsEqual(const TzrDictionaryItem& other) const;

  // The dictionary or descriptor that owns this one (nullptr when free).
  TzrPersistent* Owner() const { return owner_; }
  // The owner as a dictionary (file, field, index, record, BLOB and custom
  // descriptors), else nullptr.
  TzrDataDictionary* OwnerDictionary() const;
  // Extra strings that travel with the descriptor in the stream.
  std::vector<std::string>& ExtraStrings() { return extra_; }
  const std::vector<std::string>& ExtraStrings() const { return extra_; }

  // The registered class of this kind with this name (compared without
  // regard to case), or nullptr.
  static const TzrDescriptorClass* FindDescriptorClass(TzrDescriptorKind kind, std::string_view name);
  // Adds a class to the registry of its kind. Raises 10009 when a class of
  // that name is registered already. Call before any definition is read.
  static void RegisterDescriptorClass(const TzrDescriptorClass& cls);

 protected:
  // Writes/reads the leading part version (always 1 in this engine).
  static void WritePartVersion(TzrFilerWriter& writer);
  static TzrStatus ReadPartVersion(TzrFilerReader& reader);

 private:
  TzrPersistent* owner_;
  std::vector<std::string> extra_;
};

// --- File descriptor ------------------------------------------------------

class TzrFileDescriptor : public TzrDictionaryItem {
  ZR_DESCRIPTOR_CLASS(TzrFileDescriptor)
 public:
  using TzrDictionaryItem::TzrDictionaryItem;
  void Init(std::string extension, uint8_t fileType, int32_t fileNumber);

  void SaveToWriter(TzrFilerWriter& writer) const override;
  TzrStatus LoadFromReader(TzrFilerReader& reader) override;
  bool IsEqual(const TzrDictionaryItem& other) const override;

  int32_t GetBlockSize() const { return zrBlockSizeOfIndex(blockSizeIndex); }
  // The owning dictionary's usable size for this file's block-size index.
  int32_t GetUsableBlockSize() const;
  // Sets the index of 4096, 8192, 16384, 32768 or 65536 bytes; any other value
  // raises 10004 "%d is not a valid BlockSize".
  void SetBlockSize(int64_t bytes);

  std::string extension;
  std::string description;
  uint8_t blockSizeIndex = 0;  // 0..4
  uint8_t fileType = 0;        // 0 data, 1 index, 2 BLOB
  int32_t initialSize = 4;     // in blocks
  int32_t growSize = 1;        // in blocks
  int32_t fileNumber = 0;
};

// --- Default values -------------------------------------------------------

class TzrFieldDescriptor;

// Base of the default-value kinds; owner is the field.
class TzrBaseDefaultValueDescriptor : public TzrDictionaryItem {
  ZR_DESCRIPTOR_CLASS(TzrBaseDefaultValueDescriptor)
 public:
  using TzrDictionaryItem::TzrDictionaryItem;
  // Bit i set = field type i is refused by this kind. Base: the BLOB types.
  virtual uint32_t UnsupportedFieldTypes() const;
  // Writes the default into the field's data (its stored length); true after
  // writing. The base writes nothing and answers false.
  virtual bool ApplyDefault(void* fieldData) const { return false; }
  // Raises 10001 ""%s" is not supported for field type "%s"" when this kind
  // refuses the field's type.
  void CheckValid() override;

  TzrFieldDescriptor* Field() const;
};

// A constant value: a buffer of the field's stored length, zero-filled at
// creation and filled by the creator.
class TzrConstDefaultValueDescriptor : public TzrBaseDefaultValueDescriptor {
  ZR_DESCRIPTOR_CLASS(TzrConstDefaultValueDescriptor)
 public:
  explicit TzrConstDefaultValueDescriptor(TzrPersistent* owner);
  bool ApplyDefault(void* fieldData) const override;
  void SaveToWriter(TzrFilerWriter& writer) const override;
  TzrStatus LoadFromReader(TzrFilerReader& reader) override;
  bool IsEqual(const TzrDictionaryItem& other) const override;

  std::vector<uint8_t> value;  // exactly the field's stored length
};

// The current date (zrtDate), time (zrtTime) or date-time (zrtDateTime).
class TzrCurrentDateTimeDefaultValueDescriptor : public TzrBaseDefaultValueDescriptor {
  ZR_DESCRIPTOR_CLASS(TzrCurrentDateTimeDefaultValueDescriptor)
 public:
  using TzrBaseDefaultValueDescriptor::TzrBaseDefaultValueDescriptor;
  uint32_t UnsupportedFieldTypes() const override;
  bool ApplyDefault(void* fieldData) const override;
};

// Zero bytes.
class TzrEmptyDefaultValueDescriptor : public TzrBaseDefaultValueDescriptor {
  ZR_DESCRIPTOR_CLASS(TzrEmptyDefaultValueDescriptor)
 public:
  using TzrBaseDefaultValueDescriptor::TzrBaseDefaultValueDescriptor;
  uint32_t UnsupportedFieldTypes() const override;
  bool ApplyDefault(void* fieldData) const override;
};

// --- Field descriptor -----------------------------------------------------

class TzrFieldDescriptor : public TzrDictionaryItem {
  ZR_DESCRIPTOR_CLASS(TzrFieldDescriptor)
 public:
  using TzrDictionaryItem::TzrDictionaryItem;
  ~TzrFieldDescriptor() override;
  // Sets the members and runs CalcFieldLength (AutoInc and RecRev are never
  // required). Raises 10001 when the stored length would be negative or above
  // kzrMaxRecordLength.
  void Init(std::string name, std::string description, TzrFieldType type, int32_t units,
            int32_t decimals, bool required);
  // Stored length from type and units; clamps units and decimals.
  virtual void CalcFieldLength();

  void SaveToWriter(TzrFilerWriter& writer) const override;
  TzrStatus LoadFromReader(TzrFilerReader& reader) override;
  void CheckValid() override;
  bool IsEqual(const TzrDictionaryItem& other) const override;

  // Replaces the default value by a new one of the class (nullptr =
  // TzrConstDefaultValueDescriptor) and returns it; a kind that refuses this
  // field's type raises 10001 and leaves the old default in place.
  TzrBaseDefaultValueDescriptor* AddDefaultValue(const TzrDescriptorClass* cls = nullptr);
  void RemoveDefaultValue() { defaultValue_.reset(); }
  TzrBaseDefaultValueDescriptor* DefaultValue() const { return defaultValue_.get(); }

  std::string name;
  int32_t fieldNumber = 0;
  std::string description;
  TzrFieldType fieldType = zrtBoolean;
  int32_t units = 0;
  int32_t decimals = 0;
  int32_t offset = 0;  // in the record buffer, bytes
  int32_t length = 0;  // stored length, bytes
  bool required = false;
  bool hidden = false;  // the client dataset components expose no field for it

 private:
  std::unique_ptr<TzrBaseDefaultValueDescriptor> defaultValue_;
};

// --- Keys -----------------------------------------------------------------

class TzrIndexDescriptor;

// Base of the key kinds; owner is the index.
class TzrBaseKeyDescriptor : public TzrDictionaryItem {
  ZR_DESCRIPTOR_CLASS(TzrBaseKeyDescriptor)
 public:
  using TzrDictionaryItem::TzrDictionaryItem;
  virtual bool IsValidFor(const TzrDataDictionary& dict) const { return true; }
  // Name of the key engine that builds this kind of key.
  virtual std::string GetKeyEngineName() const { return std::string(); }
  // Key length in bytes, using the owning index's dictionary.
  virtual int32_t GetKeyLength() const { return 0; }
  // Key length in bytes over the fields of dict (for free-standing indexes).
  virtual int32_t GetKeyLengthFor(const TzrDataDictionary& dict) const { return GetKeyLength(); }

  TzrIndexDescriptor* Index() const;
  // The dictionary of the owning index, or nullptr.
  TzrDataDictionary* Dictionary() const;
};

// The record reference (8 bytes) as key.
class TzrRefKeyDescriptor : public TzrBaseKeyDescriptor {
  ZR_DESCRIPTOR_CLASS(TzrRefKeyDescriptor)
 public:
  using TzrBaseKeyDescriptor::TzrBaseKeyDescriptor;
  std::string GetKeyEngineName() const override { return "RefDefault"; }
  int32_t GetKeyLength() const override { return 8; }
  int32_t GetKeyLengthFor(const TzrDataDictionary&) const override { return 8; }
  void SaveToWriter(TzrFilerWriter& writer) const override;
  TzrStatus LoadFromReader(TzrFilerReader& reader) override;
};

class TzrKeyFieldDescriptor;

// Keys built from fields.
class TzrCompKeyDescriptor : public TzrBaseKeyDescriptor {
  ZR_DESCRIPTOR_CLASS(TzrCompKeyDescriptor)
 public:
  using TzrBaseKeyDescriptor::TzrBaseKeyDescriptor;
  ~TzrCompKeyDescriptor() override;

  bool IsValidFor(const TzrDataDictionary& dict) const override;
  std::string GetKeyEngineName() const override { return "CompositeDefault"; }
  // Sum of the key fields' stored lengths + (key field count + 7) / 8 null
  // bytes; cached until a key field is added or the list cleared. A key field
  // whose field number is out of range counts 0 bytes (CheckValid refuses it).
  int32_t GetKeyLength() const override;
  int32_t GetKeyLengthFor(const TzrDataDictionary& dict) const override;
  void SaveToWriter(TzrFilerWriter& writer) const override;
  TzrStatus LoadFromReader(TzrFilerReader& reader) override;
  // 10004 "Composite key requires a minimum of one field"; each key field's
  // own check.
  void CheckValid() override;
  bool IsEqual(const TzrDictionaryItem& other) const override;

  // Appends a key field of the class (nullptr = KeyFieldDescriptorClass()).
  virtual TzrKeyFieldDescriptor* AddKeyField(int32_t fieldNumber,
                                             const TzrDescriptorClass* cls = nullptr);
  virtual const TzrDescriptorClass& KeyFieldDescriptorClass() const;
  TzrKeyFieldDescriptor* GetKeyField(int position) const { return keyFields_[position].get(); }
  int KeyFieldCount() const { return static_cast<int>(keyFields_.size()); }
  void ClearKeyFields();

 private:
  std::vector<std::unique_ptr<TzrKeyFieldDescriptor>> keyFields_;
  mutable int32_t cachedKeyLength_ = -1;  // -1 = not known
};

// One field of a composite key; owner is the composite key.
class TzrKeyFieldDescriptor : public TzrDictionaryItem {
  ZR_DESCRIPTOR_CLASS(TzrKeyFieldDescriptor)
 public:
  using TzrDictionaryItem::TzrDictionaryItem;
  // The dictionary's field for fieldNumber; nullptr when the key has no
  // dictionary or the number is out of range.
  TzrFieldDescriptor* FieldDescriptor() const;
  // 0 <= field number < field count.
  virtual bool IsValidFor(const TzrDataDictionary& dict) const;
  void SaveToWriter(TzrFilerWriter& writer) const override;
  TzrStatus LoadFromReader(TzrFilerReader& reader) override;
  bool IsEqual(const TzrDictionaryItem& other) const override;

  int32_t fieldNumber = 0;
  std::string text;             // free text: stored, streamed and compared only
  std::string keyFieldEngine;   // empty = the standard key field engine
  bool ascending = true;
};

// Text key field with case-insensitive comparison.
class TzrTextKeyFieldDescriptor : public TzrKeyFieldDescriptor {
  ZR_DESCRIPTOR_CLASS(TzrTextKeyFieldDescriptor)
 public:
  using TzrKeyFieldDescriptor::TzrKeyFieldDescriptor;
  void SaveToWriter(TzrFilerWriter& writer) const override;
  TzrStatus LoadFromReader(TzrFilerReader& reader) override;
  bool IsEqual(const TzrDictionaryItem& other) const override;

  bool ignoreCase = false;
};

// Locale text key field.
class TzrExtTextKeyFieldDescriptor : public TzrTextKeyFieldDescriptor {
  ZR_DESCRIPTOR_CLASS(TzrExtTextKeyFieldDescriptor)
 public:
  using TzrTextKeyFieldDescriptor::TzrTextKeyFieldDescriptor;
  void SaveToWriter(TzrFilerWriter& writer) const override;
  TzrStatus LoadFromReader(TzrFilerReader& reader) override;
  bool IsEqual(const TzrDictionaryItem& other) const override;

  int32_t locale = 2048;  // 2048 system default, 1024 user default, else an LCID
  bool ignoreKanaType = false;
  bool ignoreNonSpace = false;
  bool ignoreSymbols = false;
  bool ignoreWidth = false;
  bool stringSort = false;
};

// --- Index descriptor -----------------------------------------------------

class TzrIndexDescriptor : public TzrDictionaryItem {
  ZR_DESCRIPTOR_CLASS(TzrIndexDescriptor)
 public:
  using TzrDictionaryItem::TzrDictionaryItem;
  ~TzrIndexDescriptor() override;
  // Sets name and file number and creates the key descriptor of the class
  // (nullptr = TzrCompKeyDescriptor).
  void Init(std::string name, int32_t fileNumber, const TzrDescriptorClass* keyClass = nullptr);
  // A descriptor without owner (sort keys, the remote protocol, the SQL
  // engine) of the class (nullptr = TzrIndexDescriptor) with its number set.
  static std::unique_ptr<TzrIndexDescriptor> CreateNumbered(
      int32_t indexNumber, std::string name, int32_t fileNumber,
      const TzrDescriptorClass* keyClass = nullptr, const TzrDescriptorClass* cls = nullptr);

  // The dictionary's file for fileNumber, or nullptr.
  TzrFileDescriptor* FileDescriptor() const;
  // 0 <= file number < file count and the key is valid.
  virtual bool IsValidFor(const TzrDataDictionary& dict) const;
  void SaveToWriter(TzrFilerWriter& writer) const override;
  TzrStatus LoadFromReader(TzrFilerReader& reader) override;
  // 9999 "Invalid file number: %d", then the key's check.
  void CheckValid() override;
  bool IsEqual(const TzrDictionaryItem& other) const override;

  TzrBaseKeyDescriptor* KeyDescriptor() const { return key_.get(); }
  // The key as a composite key, or nullptr for another kind.
  TzrCompKeyDescriptor* CompKey() const;
  TzrDataDictionary* Dictionary() const;

  std::string name;
  std::string indexEngine = "zr1xDefault";
  std::string description;
  int32_t fileNumber = 0;
  bool allowDuplicates = false;
  int32_t indexNumber = 0;

 private:
  std::unique_ptr<TzrBaseKeyDescriptor> key_;
};

// --- Record, BLOB, heap and custom descriptors ----------------------------

// The common part of the block-heap, heap, record and BLOB descriptors: the
// name of the engine that serves them, streamed after the base part as
// "Int 1; Str engine name". Not a registered class of its own.
class TzrEngineDescriptor : public TzrDictionaryItem {
 public:
  using TzrDictionaryItem::TzrDictionaryItem;
  void SaveToWriter(TzrFilerWriter& writer) const override;
  TzrStatus LoadFromReader(TzrFilerReader& reader) override;
  bool IsEqual(const TzrDictionaryItem& other) const override;
  std::string engineName = "zr1xDefault";
};

class TzrBaseBlockHeapDescriptor : public TzrEngineDescriptor {
  ZR_DESCRIPTOR_CLASS(TzrBaseBlockHeapDescriptor)
 public:
  using TzrEngineDescriptor::TzrEngineDescriptor;
};

class TzrBaseHeapDescriptor : public TzrEngineDescriptor {
  ZR_DESCRIPTOR_CLASS(TzrBaseHeapDescriptor)
 public:
  using TzrEngineDescriptor::TzrEngineDescriptor;
  ~TzrBaseHeapDescriptor() override;
  void SaveToWriter(TzrFilerWriter& writer) const override;
  TzrStatus LoadFromReader(TzrFilerReader& reader) override;
  void CheckValid() override;
  bool IsEqual(const TzrDictionaryItem& other) const override;
  // Replaces the block-heap descriptor (nullptr class = the base class).
  TzrBaseBlockHeapDescriptor* SetBlockHeapDescriptor(const TzrDescriptorClass* cls = nullptr);
  void FreeBlockHeapDescriptor() { blockHeap_.reset(); }
  TzrBaseBlockHeapDescriptor* BlockHeapDescriptor() const { return blockHeap_.get(); }

 private:
  std::unique_ptr<TzrBaseBlockHeapDescriptor> blockHeap_;
};

// A record or BLOB descriptor that owns a heap descriptor, streamed after
// its base's part as "Int 1; Bool present; [Str class; data]".
template <class Base>
class TzrHeapOwningDescriptor : public Base {
 public:
  using Base::Base;
  void SaveToWriter(TzrFilerWriter& writer) const override;
  TzrStatus LoadFromReader(TzrFilerReader& reader) override;
  void CheckValid() override;
  bool IsEqual(const TzrDictionaryItem& other) const override;
  // Replaces the heap descriptor (nullptr class = the base class).
  TzrBaseHeapDescriptor* SetHeapDescriptor(const TzrDescriptorClass* cls = nullptr);
  void FreeHeapDescriptor() { heap_.reset(); }
  TzrBaseHeapDescriptor* HeapDescriptor() const { return heap_.get(); }

 private:
  std::unique_ptr<TzrBaseHeapDescriptor> heap_;
};

class TzrBaseRecordDescriptor : public TzrEngineDescriptor {
  ZR_DESCRIPTOR_CLASS(TzrBaseRecordDescriptor)
 public:
  using TzrEngineDescriptor::TzrEngineDescriptor;
};

extern template class TzrHeapOwningDescriptor<TzrBaseRecordDescriptor>;

class TzrHeapRecordDescriptor : public TzrHeapOwningDescriptor<TzrBaseRecordDescriptor> {
  ZR_DESCRIPTOR_CLASS(TzrHeapRecordDescriptor)
 public:
  using TzrHeapOwningDescriptor::TzrHeapOwningDescriptor;
};

class TzrBaseBlobDescriptor : public TzrEngineDescriptor {
  ZR_DESCRIPTOR_CLASS(TzrBaseBlobDescriptor)
 public:
  using TzrEngineDescriptor::TzrEngineDescriptor;
};

extern template class TzrHeapOwningDescriptor<TzrBaseBlobDescriptor>;

class TzrHeapBlobDescriptor : public TzrHeapOwningDescriptor<TzrBaseBlobDescriptor> {
  ZR_DESCRIPTOR_CLASS(TzrHeapBlobDescriptor)
 public:
  using TzrHeapOwningDescriptor::TzrHeapOwningDescriptor;
};

class TzrBaseCustomDescriptor : public TzrDictionaryItem {
  ZR_DESCRIPTOR_CLASS(TzrBaseCustomDescriptor)
 public:
  using TzrDictionaryItem::TzrDictionaryItem;
  bool IsEqual(const TzrDictionaryItem& other) const override;
  std::string name;
};

// --- The dictionary -------------------------------------------------------

class TzrDataDictionary : public TzrPersistent {
 public:
  // A new, cleared definition: version 2, the data file "zr1" and the default
  // index "Sequential Access Index" (record-reference key), no field.
  TzrDataDictionary();
  ~TzrDataDictionary() override;
  TzrDataDictionary(const TzrDataDictionary&) = delete;
  TzrDataDictionary& operator=(const TzrDataDictionary&) = delete;

  // 15500 when read-only, else back to the new state.
  void Clear();
  // Frees every descriptor and resets the members; unless destroying, adds
  // the data file and the sequential access index again.
  void InternalClear(bool destroying);

  // Appends a file (class nullptr = TzrFileDescriptor). Raises 15500
  // (read-only), 10042 (invalid extension), 10004 (second data file, data
  // file not first, second BLOB file), 10009 (duplicated extension).
  TzrFileDescriptor* AddFile(const std::string& extension, uint8_t blockSizeIndex, uint8_t fileType,
                             const std::string& description,
                             const TzrDescriptorClass* cls = nullptr);
  // Appends a field at offset = data length (class nullptr =
  // TzrFieldDescriptor). Raises 15500, 10009 "Duplicated field name: %s",
  // 10001 for units that give a negative length, 15495 when the data length
  // would pass kzrMaxRecordLength.
  TzrFieldDescriptor* AddField(const std::string& name, const std::string& description,
                               TzrFieldType type, int32_t units, int32_t decimals, bool required,
                               const TzrDescriptorClass* cls = nullptr);
  // Appends an index (key class nullptr = TzrCompKeyDescriptor, class nullptr
  // = TzrIndexDescriptor); the first index becomes the default. Raises 10027
  // "Duplicated index name: %s", 9999 "Invalid file number: %d". Does not
  // look at the read-only state.
  TzrIndexDescriptor* AddIndex(const std::string& name, int32_t fileNumber, bool allowDuplicates,
                               const std::string& description,
                               const TzrDescriptorClass* keyClass = nullptr,
                               const TzrDescriptorClass* cls = nullptr);
  // A new index with the source's name, file, duplicates flag, description
  // and classes, and a copy of its content through the stream form. On
  // failure the new index is removed and the failure passes on.
  TzrIndexDescriptor* AddIndexCopy(const TzrIndexDescriptor& source);
  // Removes field number i: 15500 read-only; 15502 when a composite key uses
  // it; later fields move up and are repacked. Out of range: nothing.
  void RemoveField(int number);
  // Removes index i and adjusts the default index. Out of range: nothing.
  void RemoveIndex(int number);

  TzrBaseRecordDescriptor* SetRecordDescriptor(const TzrDescriptorClass* cls = nullptr);
  TzrBaseBlobDescriptor* SetBlobDescriptor(const TzrDescriptorClass* cls = nullptr);
  void FreeRecordDescriptor();
  void FreeBlobDescriptor();
  TzrBaseRecordDescriptor* RecordDescriptor() const { return record_.get(); }
  TzrBaseBlobDescriptor* BlobDescriptor() const { return blob_.get(); }

  // Appends a custom descriptor (class nullptr = TzrBaseCustomDescriptor).
  TzrBaseCustomDescriptor* AddCustomDescriptor(const std::string& name,
                                               const TzrDescriptorClass* cls = nullptr);

  // Number by name/extension without regard to case; -1 when none.
  int GetFieldFromName(std::string_view name) const;
  int GetFileFromExtension(std::string_view extension) const;
  int GetIndexFromName(std::string_view name) const;

  // True with the first such field's number; else false with the field count.
  bool HasAutoIncField(int& fieldNumber) const;
  bool HasRecRevField(int& fieldNumber) const;
  // True when a BLOB field exists; list (optional) receives all their numbers.
  bool HasBlobFields(std::vector<int>* list = nullptr) const;
  // The default-field list as CheckValid last built it is not empty.
  bool HasDefaultFields() const { return !defaultFields_.empty(); }
  bool HasRequiredFields() const;
  // Same field count and, field by field, the same stored length and
  // equivalent types; list (optional) receives the BLOB fields compared.
  bool IsCompatibleLayout(const TzrDataDictionary& other, std::vector<int>* list = nullptr) const;
  // Same class, counts and equal file, field and index descriptors.
  virtual bool IsEqual(const TzrDataDictionary& other) const;
  virtual bool IsDescriptorValid(const TzrIndexDescriptor& index) const;
  virtual bool IsDescriptorValid(const TzrKeyFieldDescriptor& keyField) const;
  virtual bool IsDescriptorValid(const TzrBaseKeyDescriptor& key) const;
  // Bytes of a block-size index; the server dictionary subtracts the
  // encryption overhead.
  virtual int32_t GetBlockSize(int blockSizeIndex) const { return zrBlockSizeOfIndex(blockSizeIndex); }
  // Replaces this definition by a copy of source (through the stream form).
  // 15500 when read-only.
  void Assign(const TzrDataDictionary& source);
  // Validates and renumbers; builds the default-field list. Raises the first
  // failure (10003, 9487, 10009, 10001, 15501, 15506, 9999, 10004).
  virtual void CheckValid();

  // Stream form (zrsdDictStream.cpp). SaveToStream appends the definition to
  // out. LoadFromStream reads a definition from data at position and advances
  // position past it; on any failure the dictionary is back in the new state
  // and the exception (EzrDataDictionaryException for stream faults) passes
  // on. Answers 0.
  void SaveToStream(std::vector<uint8_t>& out) const;
  int32_t LoadFromStream(std::span<const uint8_t> data, size_t& position);
  int32_t LoadFromStream(std::span<const uint8_t> data) {
    size_t position = 0;
    return LoadFromStream(data, position);
  }
  void WriteToWriter(TzrFilerWriter& writer) const;
  TzrStatus ReadFromReader(TzrFilerReader& reader);

  // Record buffers (layout, null flags, defaults: zrsdRecordBuffer.cpp).
  int32_t GetRecordLength() const;
  int32_t NullFlagsOffset() const { return nullFlagsOffset_; }
  int32_t GetBookmarkSize(int indexNumber) const;
  void InitRecord(void* record) const;
  bool IsFieldNull(int field, const void* record) const;
  // IsFieldNull of a valid field number in a record, inline for per-row reads.
  bool FieldNullBit(int field, const void* record) const {
    return (static_cast<const uint8_t*>(record)[nullFlagsOffset_ + field / 8] >> (field % 8)) & 1;
  }
  void GetRecordField(int field, const void* record, bool& isNull, void* value) const;
  void SetRecordField(int field, void* record, const void* value) const;
  void SetFieldNull(int field, void* record, bool isNull) const;
  bool GetFieldInfo(int field, const void* record, TzrFieldType& type, uint16_t& units,
                    bool& isNull, const uint8_t*& data) const;
  void ApplyFieldDefault(void* record, int field) const;
  void ApplyDefaults(void* record) const;
  bool HasAllRequiredFields(const void* record) const;

  // --- Contents ---
  int32_t Version() const { return version_; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }
  int32_t BlobFileNumber() const { return blobFileNumber_; }
  int32_t DataLength() const { return dataLength_; }

  int FileCount() const { return static_cast<int>(files_.size()); }
  TzrFileDescriptor* File(int i) const { return files_[i].get(); }
  int FieldCount() const { return static_cast<int>(fields_.size()); }
  TzrFieldDescriptor* Field(int i) const { return fields_[i].get(); }
  int IndexCount() const { return static_cast<int>(indexes_.size()); }
  TzrIndexDescriptor* Index(int i) const { return indexes_[i].get(); }
  int CustomCount() const { return static_cast<int>(customs_.size()); }
  TzrBaseCustomDescriptor* Custom(int i) const { return customs_[i].get(); }
  // Fields with a default value, as CheckValid last built the list.
  const std::vector<TzrFieldDescriptor*>& DefaultFields() const { return defaultFields_; }

  int32_t DefaultIndex() const { return defaultIndex_; }
  void SetDefaultIndex(int32_t index) { defaultIndex_ = index; }

  char signature[4] = {'Z', 'R', '!', '1'};  // file-header signature
  std::string encryptionEngine;              // empty = not encrypted
  std::string streamEngine = "zr1xDefault";
  std::string autoIncEngine = "zr1xDefault";
  std::string indicesEngine = "zr1xDefault";

 protected:
  // The exception class of this dictionary's failures.
  [[noreturn]] virtual void Fail(int32_t code, std::string text = {}) const;
  // A version-1 definition becomes version 2 with its null flags at the
  // data length rounded up to 4, which keeps the record length; a version-2
  // one is left as it is.
  void UpgradeToVersion2();

 private:
  void RecomputeNullFlagsOffset();

  int32_t version_ = 2;
  bool readOnly_ = false;
  int32_t blobFileNumber_ = 0;
  int32_t dataLength_ = 0;       // bytes
  int32_t nullFlagsOffset_ = 0;  // bytes
  std::unique_ptr<TzrBaseBlobDescriptor> blob_;
  std::unique_ptr<TzrBaseRecordDescriptor> record_;
  std::vector<std::unique_ptr<TzrFileDescriptor>> files_;
  std::vector<std::unique_ptr<TzrFieldDescriptor>> fields_;
  std::vector<TzrFieldDescriptor*> defaultFields_;  // not owned
  std::vector<std::unique_ptr<TzrIndexDescriptor>> indexes_;
  int32_t defaultIndex_ = -1;
  std::vector<std::unique_ptr<TzrBaseCustomDescriptor>> customs_;
};
