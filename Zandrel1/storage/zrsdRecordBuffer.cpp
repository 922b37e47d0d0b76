// Record buffers of a TzrDataDictionary: geometry, single fields, null flags
// and default values.
//
// A record travels through the whole engine as one flat buffer:
//
//   OFFSET                 SIZE                    MEANING
//   0                      data length             the fields, packed in field
//                                                  order without gaps or alignment
//   data length            0..3 (version 2 only)   padding up to a multiple of 4
//   null-flags offset      4 * ((n + 31) / 32)     null flags: 32-bit little-endian
//                                                  words, field i = bit (i mod 32)
//                                                  of word i / 32; set = null
//
// Null-flags offset: version 2 the data length rounded up to 4, version 1 the
// data length itself. Record length: version 2 null-flags offset + bitmap;
// version 1 the data length rounded up to 4 plus the bitmap. Because the
// words are little-endian, field i is also bit (i mod 8) of bitmap byte i / 8,
// which is how the flags are addressed here.
//
// A null field's data bytes are zero wherever these operations write them.
// Buffers belong to the callers and must be GetRecordLength bytes long.
//
// The field descriptors are checked before use: a field whose offset and
// length do not lie within the data area (a damaged definition) fails with
// 10003 instead of being followed outside the buffer.

#include <algorithm>
#include <cstring>

#include "zrsdDataDictionary.h"

namespace {

constexpr int32_t kBookmarkBase = 24;  // bytes of a bookmark before the key

int32_t RoundUp4(int32_t v) { return (v + 3) & ~3; }
int32_t BitmapBytes(int fieldCount) { return 4 * ((fieldCount + 31) / 32); }

uint8_t* Bytes(void* record) { return static_cast<uint8_t*>(record); }
const uint8_t* Bytes(const void* record) { return static_cast<const uint8_t*>(record); }

}  // namespace

int32_t TzrDataDictionary::GetRecordLength() const {
  const int32_t bitmap = BitmapBytes(FieldCount());
  if (version_ == 1) return RoundUp4(dataLength_) + bitmap;
  return nullFlagsOffset_ + bitmap;
}

int32_t TzrDataDictionary::GetBookmarkSize(int indexNumber) const {
  if (IndexCount() == 0) return kBookmarkBase;
  if (indexNumber < 0 || indexNumber >= IndexCount())
    Fail(zrecInvalidDescriptorNumber, zrFormat("Index out of bounds: %d", indexNumber));
  const TzrBaseKeyDescriptor* key = Index(indexNumber)->KeyDescriptor();
  return kBookmarkBase + (key ? key->GetKeyLengthFor(*this) : 0);
}

void TzrDataDictionary::InitRecord(void* record) const {
  if (!record || FieldCount() == 0) return;
  std::memset(record, 0, static_cast<size_t>(GetRecordLength()));
  std::memset(Bytes(record) + nullFlagsOffset_, 0xFF, static_cast<size_t>((FieldCount() + 7) / 8));
}

namespace {

// Field i's bit in the bitmap (FieldNullBit reads it).
void SetNullBit(uint8_t* record, int32_t flagsOffset, int field, bool isNull) {
  uint8_t& b = record[flagsOffset + field / 8];
  const uint8_t mask = static_cast<uint8_t>(1u << (field % 8));
  b = isNull ? (b | mask) : (b & ~mask);
}

}  // namespace

bool TzrDataDictionary::IsFieldNull(int field, const void* record) const {
  if (field < 0 || field >= FieldCount())
    Fail(zrecInvalidDescriptorNumber, zrFormat("Index out of bounds: %d", field));
  if (!record) return true;
  return FieldNullBit(field, record);
}

void TzrDataDictionary::GetRecordField(int field, const void* record, bool& isNull, void* value) const {
  if (field < 0 || field >= FieldCount())
    Fail(zrecInvalidDescriptorNumber, zrFormat("Index out of bounds: %d", field));
  isNull = !record || FieldNullBit(field, record);
  if (isNull || !value) return;
  const TzrFieldDescriptor& f = *Field(field);
  if (f.offset < 0 || f.length < 0 || int64_t{f.offset} + f.length > nullFlagsOffset_)
    Fail(zrecInvalidRecordStructure);
  std::memcpy(value, Bytes(record) + f.offset, static_cast<size_t>(f.length));
}

void TzrDataDictionary::SetRecordField(int field, void* record, const void* value) const {
  if (field < 0 || field >= FieldCount())
    Fail(zrecInvalidDescriptorNumber, zrFormat("Index out of bounds: %d", field));
  if (!record) return;
  const TzrFieldDescriptor& f = *Field(field);
  if (f.offset < 0 || f.length < 0 || int64_t{f.offset} + f.length > nullFlagsOffset_)
    Fail(zrecInvalidRecordStructure);
  uint8_t* data = Bytes(record) + f.offset;
  if (value) {
    std::memcpy(data, value, static_cast<size_t>(f.length));
    SetNullBit(Bytes(record), nullFlagsOffset_, field, false);
  } else {
    std::memset(data, 0, static_cast<size_t>(f.length));
    SetNullBit(Bytes(record), nullFlagsOffset_, field, true);
  }
}

void TzrDataDictionary::SetFieldNull(int field, void* record, bool isNull) const {
  if (field < 0 || field >= FieldCount())
    Fail(zrecInvalidDescriptorNumber, zrFormat("Index out of bounds: %d", field));
  if (!record) return;
  if (isNull) {
    const TzrFieldDescriptor& f = *Field(field);
    if (f.offset < 0 || f.length < 0 || int64_t{f.offset} + f.length > nullFlagsOffset_)
      Fail(zrecInvalidRecordStructure);
    std::memset(Bytes(record) + f.offset, 0, static_cast<size_t>(f.length));
  }
  SetNullBit(Bytes(record), nullFlagsOffset_, field, isNull);
}

bool TzrDataDictionary::GetFieldInfo(int field, const void* record, TzrFieldType& type, uint16_t& units,
                                     bool& isNull, const uint8_t*& data) const {
  if (field < 0 || field >= FieldCount()) return false;
  const TzrFieldDescriptor& f = *Field(field);
  if (f.offset < 0 || f.length < 0 || int64_t{f.offset} + f.length > nullFlagsOffset_) return false;
  type = f.fieldType;
  if (!record) {
    units = static_cast<uint16_t>(f.units);
    isNull = true;
    data = nullptr;
    return true;
  }
  isNull = FieldNullBit(field, record);
  data = Bytes(record) + f.offset;
  units = static_cast<uint16_t>(f.units);
  if (f.fieldType == zrtShortString && f.length >= 1) {
    // The current length, never more than the field holds.
    units = std::min<uint16_t>(data[0], static_cast<uint16_t>(f.length - 1));
    ++data;
  }
  return true;
}

void TzrDataDictionary::ApplyFieldDefault(void* record, int field) const {
  if (!record || field < 0 || field >= FieldCount()) return;
  const TzrFieldDescriptor& f = *Field(field);
  const TzrBaseDefaultValueDescriptor* def = f.DefaultValue();
  if (!def || !FieldNullBit(field, record)) return;
  if (f.offset < 0 || f.length < 0 || int64_t{f.offset} + f.length > nullFlagsOffset_)
    Fail(zrecInvalidRecordStructure);
  if (def->ApplyDefault(Bytes(record) + f.offset)) SetNullBit(Bytes(record), nullFlagsOffset_, field, false);
}

void TzrDataDictionary::ApplyDefaults(void* record) const {
  if (!record) return;
  // The list is the one CheckValid last built. A field removed since then is
  // skipped: its entry is matched against the current fields by identity and
  // never followed.
  for (const TzrFieldDescriptor* listed : DefaultFields()) {
    for (int i = 0; i < FieldCount(); ++i) {
      if (Field(i) == listed) {
        ApplyFieldDefault(record, i);
        break;
      }
    }
  }
}

bool TzrDataDictionary::HasAllRequiredFields(const void* record) const {
  if (!record) return false;
  for (int i = 0; i < FieldCount(); ++i)
    if (Field(i)->required && FieldNullBit(i, record)) return false;
  return true;
}
