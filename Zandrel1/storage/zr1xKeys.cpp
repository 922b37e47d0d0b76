/*
 * Builds and compares the keys of indexes: composite keys made of several record fields, and
 * reference keys that hold only a 64-bit record reference. Engine classes are looked up by name in
 * process-wide registries, which are filled at module start, and the class found creates the
 * engine for an index. A composite engine fixes its layout once in its constructor; BuildKey and
 * CompareKeys then share the same slot offsets, null bitmap and field selection, which is what
 * makes built keys comparable. Names and descriptors that do not fit raise exceptions, while
 * building a key answers with a status.
 */
#include "zr1xKeys.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <strings.h>

#include "zrllCollation.h"
#include "zrsdConvert.h"
#include "zrsdNamedRegistry.h"

namespace {

// Created on first use, so a class can be registered during static initialisation without
// depending on the order in which globals are constructed.
TzrNamedRegistry<TzrKeyEngineClass>& KeyEngines() {
  static TzrNamedRegistry<TzrKeyEngineClass> registry;
  return registry;
}
TzrNamedRegistry<TzrKeyFieldEngineClass>& KeyFieldEngines() {
  static TzrNamedRegistry<TzrKeyFieldEngineClass> registry;
  return registry;
}

bool IsStringType(TzrFieldType t) { return t == zrtShortString || t == zrtNullString || t == zrtWideString; }

// Which key fields a field count n and a partial length p select (see the
// table in the header): the number of whole key fields, and whether the next
// one is compared partially.
struct Selection {
  int whole;
  bool partial;
};
// With 3 key fields, a count of 0 and no partial length select all 3. Count 1 with partial length
// 4 selects one whole field and 4 characters of the second; count 3 with partial length 4 is cut
// to two whole fields, leaving the third as the partial one. Without key fields the second test
// keeps the partial flag false.
Selection Select(int k, int n, int p) {
  if (p <= 0) return {n <= 0 ? k : std::min(n, k), false};
  const int whole = n <= 0 ? 0 : std::min(n, k - 1);
  return {std::max(whole, 0), whole >= 0 && whole < k};
}

// A set bit means null. Key field 9 has its flag in byte 1, bit 1.
bool KeyBitNull(const uint8_t* key, int i) { return (key[i / 8] >> (i % 8)) & 1; }
void ClearKeyBit(uint8_t* key, int i) { key[i / 8] &= static_cast<uint8_t>(~(1u << (i % 8))); }

// Makes sure that the field exists and that its bytes end before the null flags of the record, so
// that building a key later reads inside the data area without checking again.
const TzrFieldDescriptor& CheckedTableField(const TzrDataDictionary& dict, const TzrKeyFieldDescriptor& kf) {
  if (kf.fieldNumber < 0 || kf.fieldNumber >= dict.FieldCount())
    throw EzrCompositeKeyEngineException(zrecInvalidDescriptorNumber,
                                         zrFormat("Invalid field number: %d", kf.fieldNumber));
  const TzrFieldDescriptor& f = *dict.Field(kf.fieldNumber);
  // The sum is taken in 64 bits, as offset plus length could overflow 32 bits in a damaged
  // dictionary.
  if (f.offset < 0 || f.length < 0 || int64_t{f.offset} + f.length > dict.NullFlagsOffset())
    throw EzrCompositeKeyEngineException(zrecInvalidRecordStructure);
  return f;
}

}  // namespace

// --- Base key engine ----------------------------------------------------------

TzrBaseKeyEngine::TzrBaseKeyEngine(const TzrDataDictionary& dict, TzrBaseIndicesEngine* indices,
                                   int32_t indexNumber, int32_t keyLength)
    : m_dictionary(dict), m_indices(indices), m_indexNumber(indexNumber), m_keyLength(keyLength) {}

void TzrBaseKeyEngine::RegisterEngine(const TzrKeyEngineClass& cls, const std::string& name) {
  KeyEngines().Add(cls, name);
}

void TzrBaseKeyEngine::UnregisterEngine(const TzrKeyEngineClass& cls) {
  // Matched by address, not by name, so the very object that was registered has to be passed.
  KeyEngines().RemoveIf([&](const TzrKeyEngineClass& c) { return &c == &cls; });
}

const TzrKeyEngineClass* TzrBaseKeyEngine::FindEngineClass(std::string_view name) {
  return KeyEngines().Find(name);
}

// Shared by validation and creation, so that an unknown engine name fails with the same exception
// in both.
static const TzrKeyEngineClass& RequireKeyEngine(const std::string& name) {
  const TzrKeyEngineClass* cls = TzrBaseKeyEngine::FindEngineClass(name);
  if (!cls)
    throw EzrBaseKeyEngineException(zrecSubEngineNotSupported,
                                    zrFormat("Unknown %s engine: \"%s\"", "key", name.c_str()));
  return *cls;
}

// Takes a modifiable dictionary because the check may change it: for composite keys it writes the
// resolved locale into the key field descriptors. The first bad index throws, and changes made to
// the indexes before it remain.
void TzrBaseKeyEngine::ValidateDictionary(TzrDataDictionary& dict) {
  for (int i = 0; i < dict.IndexCount(); ++i) {
    TzrBaseKeyDescriptor* key = dict.Index(i)->KeyDescriptor();
    if (!key) throw EzrBaseKeyEngineException(zrecInvalidDescriptor);
    RequireKeyEngine(key->GetKeyEngineName()).checkDescriptor(*key);
  }
}

// Does not run checkDescriptor, so a dictionary that was never validated can arrive here; the
// composite engine therefore checks its descriptor and fields again in its constructor.
std::unique_ptr<TzrBaseKeyEngine> TzrBaseKeyEngine::CreateForIndex(const TzrDataDictionary& dict,
                                                                   TzrBaseIndicesEngine* indices,
                                                                   const TzrIndexDescriptor& index) {
  const TzrBaseKeyDescriptor* key = index.KeyDescriptor();
  if (!key) throw EzrBaseKeyEngineException(zrecInvalidDescriptor);
  return RequireKeyEngine(key->GetKeyEngineName()).create(dict, indices, index);
}

// Allocates at least one byte even when the key length is 0, and hands the buffer out already
// initialised by the engine's own InitKey.
std::unique_ptr<uint8_t[]> TzrBaseKeyEngine::AllocateKey() const {
  std::unique_ptr<uint8_t[]> key(new uint8_t[static_cast<size_t>(std::max(m_keyLength, 1))]);
  InitKey(key.get());
  return key;
}

void TzrBaseKeyEngine::CopyKey(const void* source, void* destination) const {
  std::memcpy(destination, source, static_cast<size_t>(m_keyLength));
}

// --- Composite key engine -----------------------------------------------------

const TzrKeyEngineClass& TzrCompositeKeyEngine::Class() {
  // A single static object, since its address is what UnregisterEngine compares.
  static const TzrKeyEngineClass cls{
      "TzrCompositeKeyEngine", &TzrCompositeKeyEngine::CheckDescriptor,
      [](const TzrDataDictionary& dict, TzrBaseIndicesEngine* indices,
         const TzrIndexDescriptor& index) -> std::unique_ptr<TzrBaseKeyEngine> {
        return std::make_unique<TzrCompositeKeyEngine>(dict, indices, index);
      }};
  return cls;
}

static const TzrCompKeyDescriptor& RequireCompKey(const TzrBaseKeyDescriptor* key) {
  const auto* comp = dynamic_cast<const TzrCompKeyDescriptor*>(key);
  if (!comp)
    throw EzrCompositeKeyEngineException(zrecInvalidDescriptor,
                                         "TzrCompositeKeyEngine requires a TzrCompKeyDescriptor");
  return *comp;
}

TzrCompositeKeyEngine::TzrCompositeKeyEngine(const TzrDataDictionary& dict, TzrBaseIndicesEngine* indices,
                                             const TzrIndexDescriptor& index)
    : TzrBaseKeyEngine(dict, indices, index.indexNumber, 0) {
  // The base class was given a key length of 0 because the real one is known only after the slots
  // are laid out. For an int32 and a short string of stored length 21, the bitmap takes 1 byte,
  // the slots start at 1 and 5, and the key is 26 bytes long.
  const TzrCompKeyDescriptor& comp = RequireCompKey(index.KeyDescriptor());
  const int k = comp.KeyFieldCount();
  m_bitmapBytes = (k + 7) / 8;
  // Summed in 64 bits so that many long fields cannot wrap around before the total is checked
  // against the maximum.
  int64_t position = m_bitmapBytes;
  for (int i = 0; i < k; ++i) {
    const TzrKeyFieldDescriptor& kf = *comp.GetKeyField(i);
    const TzrFieldDescriptor& field = CheckedTableField(dict, kf);
    m_fields.push_back(CreateKeyFieldEngine(kf, field));
    m_slotOffsets.push_back(static_cast<int32_t>(position));
    position += field.length;
  }
  if (position > kzrMaxRecordLength) throw EzrCompositeKeyEngineException(zrecMaxKeySizeExceeded);
  m_keyLength = static_cast<int32_t>(position);
  // Sorts the fields into the integer kinds that CompareWholeField can compare directly. Booleans,
  // floats, texts and byte arrays stay kByRules and go through their key field engine.
  for (int i = 0; i < k; ++i) {
    FieldKind kind = kByRules;
    switch (m_fields[i]->FieldType()) {
      case zrtInt8: kind = kInt8; break;
      case zrtByte: kind = kByte; break;
      case zrtInt16: kind = kInt16; break;
      case zrtWord16: kind = kWord16; break;
      case zrtInt32: case zrtDate: case zrtTime: kind = kInt32; break;
      case zrtWord32: case zrtAutoInc: case zrtRecRev: kind = kWord32; break;
      case zrtInt64: case zrtCurrency: kind = kInt64; break;
      default: break;
    }
    m_order.push_back({kind, m_fields[i]->Ascending(), m_slotOffsets[i]});
  }
}

TzrCompositeKeyEngine::~TzrCompositeKeyEngine() = default;

void TzrCompositeKeyEngine::CheckDescriptor(TzrBaseKeyDescriptor& key) {
  // This check must come first: the static_cast after it is valid only for a composite descriptor.
  // The loop then resolves the locale of each key field and refuses unknown field engines.
  RequireCompKey(&key);
  auto& comp = static_cast<TzrCompKeyDescriptor&>(key);
  for (int i = 0; i < comp.KeyFieldCount(); ++i) CheckKeyFieldEngine(*comp.GetKeyField(i));
}

void TzrCompositeKeyEngine::InitKey(void* key) const {
  if (!key) return;
  std::memset(key, 0, static_cast<size_t>(m_keyLength));
  // Marks every key field null, along with the spare bits after the last one, which therefore are
  // the same in all keys. It has to follow the zero fill, which covers the bitmap too.
  std::memset(key, 0xFF, static_cast<size_t>(m_bitmapBytes));
}

TzrStatus TzrCompositeKeyEngine::BuildKey(const void* record, void* key, int64_t /*recordRef*/, int fieldCount,
                                          int partialLength) const {
  if (!record) return TzrStatus::Error(zrecInvalidParameter);
  // Starting from all null and all zero, only selected fields that have a value are filled in
  // below. A null field and one left out by the selection thus look the same: bit set, slot zero.
  InitKey(key);
  auto* out = static_cast<uint8_t*>(key);
  const auto* rec = static_cast<const uint8_t*>(record);
  const Selection sel = Select(KeyFieldCount(), fieldCount, partialLength);
  for (int i = 0; i < sel.whole; ++i) {
    const TzrCompositeKeyFieldEngine& f = *m_fields[i];
    if (m_dictionary.IsFieldNull(f.FieldNumber(), record)) continue;
    // Whole fields are built with limit 0; only the one partial field gets the caller's limit.
    f.Build(rec + f.Offset(), out + m_slotOffsets[i], 0);
    ClearKeyBit(out, i);
  }
  if (sel.partial) {
    const int i = sel.whole;
    const TzrCompositeKeyFieldEngine& f = *m_fields[i];
    // The null test comes before the type test, so a null field succeeds even when its type cannot
    // be compared partially. A non-string field with a value fails, and by then the whole fields
    // are already in the key.
    if (m_dictionary.IsFieldNull(f.FieldNumber(), record)) return TzrStatus::Ok();
    if (!IsStringType(f.FieldType())) return TzrStatus::Error(zrecInvalidFieldType);
    f.Build(rec + f.Offset(), out + m_slotOffsets[i], partialLength);
    ClearKeyBit(out, i);
  }
  return TzrStatus::Ok();
}

namespace {
// Reads through Load because slots need not be aligned: behind a one-byte bitmap the first slot
// starts at offset 1. The difference of the two tests is 1, 0 or -1.
template <typename T>
int CompareSlots(const uint8_t* a, const uint8_t* b) {
  const T x = zr::Load<T>(a), y = zr::Load<T>(b);
  return (y < x) - (x < y);
}
}  // namespace

// A whole key field of two keys neither of which is null there: the same
// answer as the key field engine's Compare without a limit.
inline int TzrCompositeKeyEngine::CompareWholeField(int i, const uint8_t* a, const uint8_t* b) const {
  const FieldOrder& f = m_order[i];
  a += f.offset, b += f.offset;
  int c;
  // The integer kinds skip the call into the key field engine, so each case must order its values
  // just as CompareKeySlot does for the same field types.
  switch (f.kind) {
    case kInt8: c = CompareSlots<int8_t>(a, b); break;
    case kByte: c = CompareSlots<uint8_t>(a, b); break;
    case kInt16: c = CompareSlots<int16_t>(a, b); break;
    case kWord16: c = CompareSlots<uint16_t>(a, b); break;
    case kInt32: c = CompareSlots<int32_t>(a, b); break;
    case kWord32: c = CompareSlots<uint32_t>(a, b); break;
    case kInt64: c = CompareSlots<int64_t>(a, b); break;
    // Returned without the reversal below, since this answer already takes the direction into
    // account; negating it again would turn descending fields back to ascending.
    default: return m_fields[i]->Compare(a, b, 0);
  }
  return f.ascending ? c : -c;
}

// Tells a caller where the value lies when the whole key is one 32-bit signed integer, dates and
// times included. The offset is then 1, behind the bitmap byte. The null bit is not looked at
// here, and on false both outputs are left unchanged.
bool TzrCompositeKeyEngine::LoneInt32Field(int32_t& offset, bool& ascending) const {
  if (m_order.size() != 1 || m_order[0].kind != kInt32 || m_bitmapBytes < 1) return false;
  offset = m_order[0].offset;
  ascending = m_order[0].ascending;
  return true;
}

int TzrCompositeKeyEngine::CompareKeys(const void* key1, const void* key2, int fieldCount,
                                       int partialLength) const {
  const auto* a = static_cast<const uint8_t*>(key1);
  const auto* b = static_cast<const uint8_t*>(key2);
  // The same selection as in BuildKey, so a search key built with some field count and partial
  // length should be compared with the same two values. Fields beyond the selection do not take
  // part.
  const Selection sel = Select(KeyFieldCount(), fieldCount, partialLength);
  auto compareField = [&](int i, int32_t limit) {
    const bool na = KeyBitNull(a, i), nb = KeyBitNull(b, i);
    // Two nulls are equal here, and the comparison goes on to the next field. The answer leaves
    // before any reversal, hence nulls come first in descending fields as well.
    if (na || nb) return na == nb ? 0 : (na ? -1 : 1);  // nulls first in either direction
    return limit == 0 ? CompareWholeField(i, a, b)
                      : m_fields[i]->Compare(a + m_slotOffsets[i], b + m_slotOffsets[i], limit);
  };
  // The first field that differs decides; later ones matter only while all before them are equal.
  for (int i = 0; i < sel.whole; ++i)
    if (int c = compareField(i, 0)) return c;
  // A partial field that is no string is passed over and the keys count as equal, whereas BuildKey
  // reports an error for it.
  if (sel.partial && IsStringType(m_fields[sel.whole]->FieldType())) return compareField(sel.whole, partialLength);
  return 0;
}

// --- Reference key engine -----------------------------------------------------

const TzrKeyEngineClass& TzrRefKeyEngine::Class() {
  static const TzrKeyEngineClass cls{
      "TzrRefKeyEngine", &TzrRefKeyEngine::CheckDescriptor,
      [](const TzrDataDictionary& dict, TzrBaseIndicesEngine* indices,
         const TzrIndexDescriptor& index) -> std::unique_ptr<TzrBaseKeyEngine> {
        return std::make_unique<TzrRefKeyEngine>(dict, indices, index);
      }};
  return cls;
}

TzrRefKeyEngine::TzrRefKeyEngine(const TzrDataDictionary& dict, TzrBaseIndicesEngine* indices,
                                 const TzrIndexDescriptor& index)
    : TzrBaseKeyEngine(dict, indices, index.indexNumber, 8) {}

// Only checks the descriptor's type; unlike the composite check it changes nothing.
void TzrRefKeyEngine::CheckDescriptor(TzrBaseKeyDescriptor& key) {
  if (!dynamic_cast<TzrRefKeyDescriptor*>(&key))
    throw EzrRefKeyEngineException(zrecInvalidDescriptor, "TzrRefKeyEngine requires a TzrRefKeyDescriptor");
}

void TzrRefKeyEngine::InitKey(void* key) const {
  if (key) std::memset(key, 0, 8);
}

// The key is the record reference itself, in the machine's byte order. The record, the field count
// and the partial length have no effect, and it cannot fail.
TzrStatus TzrRefKeyEngine::BuildKey(const void*, void* key, int64_t recordRef, int, int) const {
  std::memcpy(key, &recordRef, 8);
  return TzrStatus::Ok();
}

int TzrRefKeyEngine::CompareKeys(const void* key1, const void* key2, int, int) const {
  int64_t a, b;
  // Copied out because a key buffer need not be aligned for a 64-bit integer. The values are then
  // compared as signed numbers, without a subtraction that could overflow.
  std::memcpy(&a, key1, 8);
  std::memcpy(&b, key2, 8);
  return a < b ? -1 : (a > b ? 1 : 0);
}

// --- Key field engines --------------------------------------------------------

void RegisterKeyFieldEngine(const TzrKeyFieldEngineClass& cls, const std::string& name) {
  KeyFieldEngines().Add(cls, name);
}

void UnregisterKeyFieldEngine(const TzrKeyFieldEngineClass& cls) {
  KeyFieldEngines().RemoveIf([&](const TzrKeyFieldEngineClass& c) {
    // Follows the parent chain, so removing a class also removes the classes derived from it:
    // unregistering TzrCompositeKeyFieldEngine takes TzrNumbersOnlyCKFE with it.
    for (const TzrKeyFieldEngineClass* p = &c; p; p = p->parent)
      if (p == &cls) return true;
    return false;
  });
}

static const TzrKeyFieldEngineClass& RequireKeyFieldEngine(const TzrKeyFieldDescriptor& keyField) {
  const TzrKeyFieldEngineClass* cls = KeyFieldEngines().Find(keyField.keyFieldEngine);
  if (!cls)
    throw EzrCompositeKeyFieldEngineException(
        zrecSubEngineNotSupported,
        zrFormat("CompositeKeyFieldEngine \"%s\" is not registered", keyField.keyFieldEngine.c_str()));
  return *cls;
}

std::unique_ptr<TzrCompositeKeyFieldEngine> CreateKeyFieldEngine(const TzrKeyFieldDescriptor& keyField,
                                                                 const TzrFieldDescriptor& field) {
  return RequireKeyFieldEngine(keyField).create(keyField, field);
}

// The resolved locale that is returned is dropped on purpose; what counts is that it is written
// into the descriptor, and that an unknown engine throws.
void CheckKeyFieldEngine(TzrKeyFieldDescriptor& keyField) {
  RequireKeyFieldEngine(keyField).resolveLocale(keyField);
}

const TzrKeyFieldEngineClass& TzrCompositeKeyFieldEngine::Class() {
  // The null parent ends the chain that UnregisterKeyFieldEngine walks.
  static const TzrKeyFieldEngineClass cls{
      "TzrCompositeKeyFieldEngine", nullptr,
      [](const TzrKeyFieldDescriptor& kf, const TzrFieldDescriptor& f) {
        return std::make_unique<TzrCompositeKeyFieldEngine>(kf, f);
      },
      &TzrCompositeKeyFieldEngine::ResolveLocale};
  return cls;
}

const TzrKeyFieldEngineClass& TzrNumbersOnlyCKFE::Class() {
  static const TzrKeyFieldEngineClass cls{
      "TzrNumbersOnlyCKFE", &TzrCompositeKeyFieldEngine::Class(),
      [](const TzrKeyFieldDescriptor& kf, const TzrFieldDescriptor& f) -> std::unique_ptr<TzrCompositeKeyFieldEngine> {
        return std::make_unique<TzrNumbersOnlyCKFE>(kf, f);
      },
      &TzrCompositeKeyFieldEngine::ResolveLocale};
  return cls;
}

// Only extended text key fields carry a locale. For them the resolved id replaces the one in the
// descriptor, so later users of the definition see a fixed locale; other key fields answer 0 and
// stay unchanged.
int32_t TzrCompositeKeyFieldEngine::ResolveLocale(TzrKeyFieldDescriptor& keyField) {
  auto* ext = dynamic_cast<TzrExtTextKeyFieldDescriptor*>(&keyField);
  if (!ext) return 0;
  ext->locale = zr::ResolveLocaleId(ext->locale);
  return ext->locale;
}

TzrCompositeKeyFieldEngine::TzrCompositeKeyFieldEngine(const TzrKeyFieldDescriptor& keyField,
                                                       const TzrFieldDescriptor& field)
    : m_offset(field.offset), m_fieldNumber(field.fieldNumber) {
  // Blobs and type numbers outside the known range are refused here, so Build and Compare need not
  // handle them.
  if (zrIsBlobType(field.fieldType) || field.fieldType >= kzrFieldTypeCount)
    throw EzrCompositeKeyFieldEngineException(zrecCapabilityNotSupported);
  m_rules.type = field.fieldType;
  m_rules.length = field.length;
  m_rules.ascending = keyField.ascending;
  if (const auto* text = dynamic_cast<const TzrTextKeyFieldDescriptor*>(&keyField)) {
    // Kept twice because the two kinds of comparison read different things: byte rules look at
    // ignoreCase, locale comparisons at compareFlags.
    m_rules.ignoreCase = text->ignoreCase;
    if (text->ignoreCase) m_rules.compareFlags |= zr::zrCmpIgnoreCase;
  }
  if (const auto* ext = dynamic_cast<const TzrExtTextKeyFieldDescriptor*>(&keyField)) {
    // A definition that was never checked may still hold a placeholder: it
    // resolves to the same fixed locale that CheckKeyFieldEngine records.
    m_rules.locale = zr::ResolveLocaleId(ext->locale);
    if (ext->ignoreKanaType) m_rules.compareFlags |= zr::zrCmpIgnoreKanaType;
    if (ext->ignoreNonSpace) m_rules.compareFlags |= zr::zrCmpIgnoreNonSpace;
    if (ext->ignoreSymbols) m_rules.compareFlags |= zr::zrCmpIgnoreSymbols;
    if (ext->ignoreWidth) m_rules.compareFlags |= zr::zrCmpIgnoreWidth;
    if (ext->stringSort) m_rules.compareFlags |= zr::zrCmpStringSort;
  }
}

void TzrCompositeKeyFieldEngine::Build(const uint8_t* fieldData, uint8_t* slot, int32_t limit) const {
  zr::BuildKeySlot(m_rules.type, m_rules.length, fieldData, slot, limit);
}

// Texts that differ only in other characters get identical slots: "12-34" and "1234" both store
// "1234". Fields that are not strings are copied as in the standard engine.
void TzrNumbersOnlyCKFE::Build(const uint8_t* fieldData, uint8_t* slot, int32_t limit) const {
  zr::BuildDigitsKeySlot(m_rules.type, m_rules.length, fieldData, slot, limit);
}

// --- Start-up registration -----------------------------------------------------

namespace {
// Guards g_registered and the whole sequence of registering or unregistering, so two threads
// cannot interleave halves of it.
std::mutex g_registrationLock;
bool g_registered = false;
}  // namespace

void zrRegisterKeyEngines() {
  std::lock_guard<std::mutex> guard(g_registrationLock);
  // Makes repeated calls harmless: the four classes are added once until zrUnregisterKeyEngines
  // clears the flag.
  if (g_registered) return;
  RegisterKeyFieldEngine(TzrCompositeKeyFieldEngine::Class(), "");
  RegisterKeyFieldEngine(TzrNumbersOnlyCKFE::Class(), "NumbersOnly");
  TzrBaseKeyEngine::RegisterEngine(TzrRefKeyEngine::Class(), "RefDefault");
  TzrBaseKeyEngine::RegisterEngine(TzrCompositeKeyEngine::Class(), "CompositeDefault");
  g_registered = true;
}

void zrUnregisterKeyEngines() {
  std::lock_guard<std::mutex> guard(g_registrationLock);
  if (!g_registered) return;
  // Runs in the reverse order of registration, the derived field engine before its parent.
  TzrBaseKeyEngine::UnregisterEngine(TzrCompositeKeyEngine::Class());
  TzrBaseKeyEngine::UnregisterEngine(TzrRefKeyEngine::Class());
  UnregisterKeyFieldEngine(TzrNumbersOnlyCKFE::Class());
  UnregisterKeyFieldEngine(TzrCompositeKeyFieldEngine::Class());
  // Cleared last, so that a later zrRegisterKeyEngines adds the classes again.
  g_registered = false;
}

namespace {
// Module start-up: the key engines are known before any table is opened.
struct KeyEngineStartup {
  // Runs during static initialisation. The lock and the flag are defined above it in this file,
  // and the registries create themselves on first use, so everything it needs exists by then.
  KeyEngineStartup() { zrRegisterKeyEngines(); }
} g_keyEngineStartup;
}  // namespace
