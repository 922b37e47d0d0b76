// zr1xKeys: key engines and key field engines.
//
// Every index orders its keys with a key engine: the sub-engine that builds a
// key from a record buffer, initialises keys and compares them. An index whose
// key descriptor is a composite key uses TzrCompositeKeyEngine, which hands
// each key field to a key field engine chosen by name; the table's sequential
// access index (record-reference key) uses TzrRefKeyEngine.
//
// Composite key layout, k key fields:
//
//   OFFSET          SIZE             MEANING
//   0               (k + 7) / 8      null bitmap: key field i = bit (i mod 8) of
//                                    byte i / 8; set = null (slot bytes zero)
//   bitmap end      sum of lengths   one slot per key field, each the stored
//                                    length of its table field, no gaps
//
// A reference key is the 8-byte record reference, signed 64-bit little-endian.
//
// Field count n and partial length p select what BuildKey and CompareKeys use:
//
//   n    p    WHOLE KEY FIELDS        THEN
//   0    0    all k                   -
//   >0   0    first min(n, k)         -
//   >0   >0   first min(n, k - 1)     next key field, first p characters
//   0    >0   none                    first key field, first p characters
//
// Nulls sort first whatever the direction. Text comparison with a locale uses
// the fixed ICU collation of that locale (zrllCollation); the locale is the
// one recorded in the table definition, so the order never follows the
// machine's locale. Floats compare in a total order (NaN after every number).
//
// Thread safety: key engines hold only their configuration and may be used by
// one thread at a time under the table's locks. The key field engine registry
// and the key engine registry have their own lock.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zr1xKeySlots.h"
#include "zrsdDataDictionary.h"
#include "zrsrSubEngine.h"

class TzrBaseIndicesEngine;  // the indices engine that owns an index's key engine
class TzrBaseKeyEngine;
class TzrCompositeKeyFieldEngine;

// --- Key engines ------------------------------------------------------------

// A key engine class as the key kind's registry holds it.
struct TzrKeyEngineClass {
  const char* className;
  // The engine's own check of a key descriptor; raises on failure.
  void (*checkDescriptor)(TzrBaseKeyDescriptor& key);
  // Creates the engine for an index of dict (indices may be none).
  std::unique_ptr<TzrBaseKeyEngine> (*create)(const TzrDataDictionary& dict, TzrBaseIndicesEngine* indices,
                                              const TzrIndexDescriptor& index);
};

class TzrBaseKeyEngine : public TzrBaseSubEngine {
 public:
  TzrBaseKeyEngine(const TzrDataDictionary& dict, TzrBaseIndicesEngine* indices, int32_t indexNumber,
                   int32_t keyLength);

  // --- The key kind's registry (names compared without regard to case) ---
  // Adds an engine class under a name; a name present already raises 10009.
  static void RegisterEngine(const TzrKeyEngineClass& cls, const std::string& name);
  // Removes every entry of this class.
  static void UnregisterEngine(const TzrKeyEngineClass& cls);
  // The class registered under name, or nullptr.
  static const TzrKeyEngineClass* FindEngineClass(std::string_view name);
  // For every index of dict: finds the engine its key names (15503 "Unknown
  // key engine: "%s"") and runs the engine's CheckDescriptor on the key.
  static void ValidateDictionary(TzrDataDictionary& dict);
  // The engine named by the index's key descriptor (15503 when unknown).
  static std::unique_ptr<TzrBaseKeyEngine> CreateForIndex(const TzrDataDictionary& dict,
                                                          TzrBaseIndicesEngine* indices,
                                                          const TzrIndexDescriptor& index);

  // A new key buffer of the key length, prepared by InitKey.
  std::unique_ptr<uint8_t[]> AllocateKey() const;
  // Gives a buffer of AllocateKey back.
  void FreeKey(std::unique_ptr<uint8_t[]>& key) const { key.reset(); }
  // Copies key-length bytes.
  void CopyKey(const void* source, void* destination) const;

  // Sets a key to its empty state.
  virtual void InitKey(void* key) const = 0;
  // Builds the key of a record (n = field count, p = partial length; 0 = all
  // and none). Answers 0, 9986 without record, 10000 for a partial length on
  // a key field that is not a string.
  virtual TzrStatus BuildKey(const void* record, void* key, int64_t recordRef, int fieldCount,
                             int partialLength) const = 0;
  // -1, 0 or +1.
  virtual int CompareKeys(const void* key1, const void* key2, int fieldCount, int partialLength) const = 0;

  int32_t KeyLength() const { return m_keyLength; }
  int32_t IndexNumber() const { return m_indexNumber; }
  const TzrDataDictionary& Dictionary() const { return m_dictionary; }
  TzrBaseIndicesEngine* IndicesEngine() const { return m_indices; }

 protected:
  const TzrDataDictionary& m_dictionary;  // not owned; outlives the engine
  TzrBaseIndicesEngine* m_indices;        // not owned; may be none
  int32_t m_indexNumber;
  int32_t m_keyLength;  // bytes
};

// Keys made of fields, each handled by its key field engine.
class TzrCompositeKeyEngine final : public TzrBaseKeyEngine {
 public:
  static const TzrKeyEngineClass& Class();  // registered as "CompositeDefault"

  // Raises 10004 when the index's key is not a composite key, 9999 for a key
  // field naming no field, 10003 for a field outside the record, 15503 for
  // an unknown key field engine, 12289 for a BLOB key field.
  TzrCompositeKeyEngine(const TzrDataDictionary& dict, TzrBaseIndicesEngine* indices,
                        const TzrIndexDescriptor& index);
  ~TzrCompositeKeyEngine() override;

  // 10004 "TzrCompositeKeyEngine requires a TzrCompKeyDescriptor"; then
  // CheckKeyFieldEngine for every key field.
  static void CheckDescriptor(TzrBaseKeyDescriptor& key);

  void InitKey(void* key) const override;
  TzrStatus BuildKey(const void* record, void* key, int64_t recordRef, int fieldCount,
                     int partialLength) const override;
  int CompareKeys(const void* key1, const void* key2, int fieldCount, int partialLength) const override;

  int KeyFieldCount() const { return static_cast<int>(m_fields.size()); }
  const TzrCompositeKeyFieldEngine& KeyField(int i) const { return *m_fields[i]; }
  // Whether the key is one 32-bit signed integer field compared inline, and
  // then where its slot lies and its direction: CompareKeys with no partial
  // length then answers as Int32KeyOrder does.
  bool LoneInt32Field(int32_t& offset, bool& ascending) const;

 private:
  // How a whole key field compares: kinds for the fixed-width integer types
  // (compared inline, in the order their slot rules give), else by its key
  // field engine.
  enum FieldKind : uint8_t { kByRules, kInt8, kByte, kInt16, kWord16, kInt32, kWord32, kInt64 };
  struct FieldOrder {
    FieldKind kind;
    bool ascending;
    int32_t offset;  // of the slot in the key
  };
  int CompareWholeField(int i, const uint8_t* a, const uint8_t* b) const;

  std::vector<std::unique_ptr<TzrCompositeKeyFieldEngine>> m_fields;  // owned
  std::vector<int32_t> m_slotOffsets;  // where each key field's slot starts in the key
  std::vector<FieldOrder> m_order;     // per key field
  int32_t m_bitmapBytes;
};

// CompareKeys(a, b, n, p) of a key that LoneInt32Field describes, for any n
// and p <= 0: NULL first in either direction, else the integers' order.
inline int Int32KeyOrder(const uint8_t* a, const uint8_t* b, int32_t offset, bool ascending) {
  const bool na = a[0] & 1, nb = b[0] & 1;  // the field's NULL bit
  if (na || nb) return na == nb ? 0 : (na ? -1 : 1);
  int32_t x, y;
  std::memcpy(&x, a + offset, sizeof x);
  std::memcpy(&y, b + offset, sizeof y);
  const int c = (y < x) - (x < y);
  return ascending ? c : -c;
}

// The 8-byte record reference as key.
class TzrRefKeyEngine final : public TzrBaseKeyEngine {
 public:
  static const TzrKeyEngineClass& Class();  // registered as "RefDefault"

  TzrRefKeyEngine(const TzrDataDictionary& dict, TzrBaseIndicesEngine* indices, const TzrIndexDescriptor& index);
  // 10004 "TzrRefKeyEngine requires a TzrRefKeyDescriptor".
  static void CheckDescriptor(TzrBaseKeyDescriptor& key);

  void InitKey(void* key) const override;
  // Copies recordRef into the key; the rest is ignored. Answers 0.
  TzrStatus BuildKey(const void* record, void* key, int64_t recordRef, int fieldCount,
                     int partialLength) const override;
  int CompareKeys(const void* key1, const void* key2, int fieldCount, int partialLength) const override;
};

// --- Key field engines ------------------------------------------------------

// A key field engine class as the key field engine registry holds it.
struct TzrKeyFieldEngineClass {
  const char* className;
  const TzrKeyFieldEngineClass* parent;  // nullptr for TzrCompositeKeyFieldEngine
  std::unique_ptr<TzrCompositeKeyFieldEngine> (*create)(const TzrKeyFieldDescriptor& keyField,
                                                        const TzrFieldDescriptor& field);
  // Replaces the placeholder locales 2048 and 1024 of an extended text key
  // field by the concrete locale; answers the locale (0 for other kinds).
  int32_t (*resolveLocale)(TzrKeyFieldDescriptor& keyField);
};

// Adds a class under a name (compared without regard to case; a name present
// already raises 10009).
void RegisterKeyFieldEngine(const TzrKeyFieldEngineClass& cls, const std::string& name);
// Removes every entry whose class is cls or derives from it.
void UnregisterKeyFieldEngine(const TzrKeyFieldEngineClass& cls);
// A new engine of the class registered under the key field's engine name for
// the table field field. 15503 "CompositeKeyFieldEngine "%s" is not
// registered" for an unknown name; 12289 for a BLOB or unknown field type.
std::unique_ptr<TzrCompositeKeyFieldEngine> CreateKeyFieldEngine(const TzrKeyFieldDescriptor& keyField,
                                                                 const TzrFieldDescriptor& field);
// The same lookup and failure, then the class's ResolveLocale on keyField.
void CheckKeyFieldEngine(TzrKeyFieldDescriptor& keyField);

// The standard key field engine (registered under the empty name).
class TzrCompositeKeyFieldEngine {
 public:
  static const TzrKeyFieldEngineClass& Class();
  static int32_t ResolveLocale(TzrKeyFieldDescriptor& keyField);

  TzrCompositeKeyFieldEngine(const TzrKeyFieldDescriptor& keyField, const TzrFieldDescriptor& field);
  virtual ~TzrCompositeKeyFieldEngine() = default;

  // Builds the slot from the field's bytes (slot zero-filled by the caller).
  virtual void Build(const uint8_t* fieldData, uint8_t* slot, int32_t limit) const;
  int Compare(const uint8_t* slot1, const uint8_t* slot2, int32_t limit) const {
    return zr::CompareKeySlot(m_rules, slot1, slot2, limit);
  }

  TzrFieldType FieldType() const { return m_rules.type; }
  int32_t Length() const { return m_rules.length; }
  int32_t Offset() const { return m_offset; }
  int32_t FieldNumber() const { return m_fieldNumber; }
  bool Ascending() const { return m_rules.ascending; }
  bool IgnoreCase() const { return m_rules.ignoreCase; }
  int32_t Locale() const { return m_rules.locale; }
  uint32_t CompareFlags() const { return m_rules.compareFlags; }

 protected:
  zr::TzrKeySlotRules m_rules;
  int32_t m_offset;       // the table field's offset in the record
  int32_t m_fieldNumber;  // the table field's number
};

// Key field engine "NumbersOnly": string key fields keep only their digits,
// so "A1-2b3", "1 23" and "12-3" give equal keys.
class TzrNumbersOnlyCKFE final : public TzrCompositeKeyFieldEngine {
 public:
  static const TzrKeyFieldEngineClass& Class();
  using TzrCompositeKeyFieldEngine::TzrCompositeKeyFieldEngine;
  void Build(const uint8_t* fieldData, uint8_t* slot, int32_t limit) const override;
};

// Registers the key engines ("CompositeDefault", "RefDefault") and the key
// field engines ("" and "NumbersOnly"); done once at start-up, safe to call
// again. zrUnregisterKeyEngines undoes it.
void zrRegisterKeyEngines();
void zrUnregisterKeyEngines();
