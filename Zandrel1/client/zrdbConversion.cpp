/*
 * Turns field values from engine record bytes into the framework's native buffers and back, and
 * tells which type, size and length stand for a field or parameter. The static lookups at the end
 * of the file pick a mapper from one of two tables, by engine type or by framework type, and hand
 * the work to it. Fixed-size mappers are shared and hold no state. Variable-size ones carry their
 * unit count, so the shared table entry, made with zero units, serves as a prototype whose Create
 * makes the instance that converts.
 */
#include "zrdbConversion.h"

#include <array>
#include <cassert>
#include <cmath>
#include <cstring>
#include <string>

#include "zrdbErrors.h"
#include "zrsdConvert.h"

// The table is indexed by the enum value, so its texts must stay in the order of TFieldType; a
// type inserted in the middle of the enum shifts the names after it. Values from kFieldTypeCount
// upwards give an empty text instead of reading past the table.
const char* FieldTypeName(TFieldType type) {
  static const char* const kNames[kFieldTypeCount] = {
      "Unknown", "String", "Smallint", "Integer", "Word", "Boolean", "Float", "Currency", "BCD",
      "Date", "Time", "DateTime", "Bytes", "VarBytes", "AutoInc", "Blob", "Memo", "Graphic",
      "FmtMemo", "ParadoxOle", "DBaseOle", "TypedBinary", "Cursor", "FixedChar", "WideString",
      "Largeint", "ADT", "Array", "Reference", "DataSet", "OraBlob", "OraClob", "Variant",
      "Interface", "IDispatch", "Guid", "TimeStamp", "FMTBcd", "FixedWideChar", "WideMemo",
      "OraTimeStamp", "OraInterval"};
  return type < kFieldTypeCount ? kNames[type] : "";
}

int64_t zrCurrencyToScaled(double value) {
  const double scaled = value * 10000.0;
  // 2^63 as a double; anything at or beyond it (or NaN) has no 64-bit form.
  if (!(scaled > -9223372036854775808.0 && scaled < 9223372036854775808.0))
    throw EzrDatabaseError(zrecInvalidFieldTransformation);
  // Floor plus fraction works the same for both signs: a scaled 2.5 has the even floor 2 and stays
  // 2, 3.5 has the odd floor 3 and becomes 4, and -2.5 has the odd floor -3 and becomes -2.
  double whole = std::floor(scaled);
  const double fraction = scaled - whole;
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(whole, 2.0) != 0.0)) whole += 1.0;
  // The cast below is undefined for a double of 2^63 or more, so the rounded value is tested
  // again.
  if (whole >= 9223372036854775808.0) throw EzrDatabaseError(zrecInvalidFieldTransformation);
  return static_cast<int64_t>(whole);
}

TzrFieldDescriptor* TzrBaseVclFieldMapper::AddDictionaryField(TzrDataDictionary& dictionary,
                                                              const TFieldDef& def) const {
  // The engine type is that of the mapper found for the framework type, so a definition of type
  // ftFixedChar becomes a zrtNullString field, just as ftString does.
  return dictionary.AddField(def.name, std::string(), EngineFieldType(), def.size, def.precision, def.required);
}

// --- Simple branch ---------------------------------------------------------

void TzrSimpleVclFieldMapper::GetVclFieldInfo(const TzrFieldDescriptor&, TFieldType& vclType,
                                              int32_t& size) const {
  vclType = VclFieldType();
  size = VclFieldSize();
}

// The mapper needs nothing from the field and can hand out itself. Resetting owned frees a
// converter left there by an earlier call, so a pointer returned with it must no longer be used.
const TzrBaseVclFieldMapper* TzrSimpleVclFieldMapper::GetConverters(
    const TzrFieldDescriptor&, std::unique_ptr<TzrBaseVclFieldMapper>& owned) const {
  owned.reset();
  return this;
}

// The data size is ignored: the length follows from the engine type alone, with zero units and
// decimals passed in.
void TzrSimpleVclFieldMapper::GetParamFieldInfo(int32_t, int32_t& length, TzrFieldType& engineType) const {
  engineType = EngineFieldType();
  int32_t units = 0, decimals = 0;
  int64_t len = 0;
  zrCalcFieldLength(engineType, units, decimals, len);
  length = static_cast<int32_t>(len);
}

// --- Variable branch ---------------------------------------------------------

void TzrVariableSizeVclFieldMapper::GetVclFieldInfo(const TzrFieldDescriptor& field, TFieldType& vclType,
                                                    int32_t& size) const {
  vclType = VclFieldType();
  // The size is read from the field and not from m_units, because this runs on the table's
  // prototype, whose units are zero.
  size = field.units;
}

const TzrBaseVclFieldMapper* TzrVariableSizeVclFieldMapper::GetConverters(
    const TzrFieldDescriptor& field, std::unique_ptr<TzrBaseVclFieldMapper>& owned) const {
  // The new converter belongs to owned, and the returned pointer is valid only as long as owned
  // keeps it.
  owned = Create(field.units);
  return owned.get();
}

void TzrVariableSizeVclFieldMapper::GetParamFieldInfo(int32_t dataSize, int32_t& length,
                                                      TzrFieldType& engineType) const {
  engineType = EngineFieldType();
  // The data size counts bytes including the terminator or length byte, which the mapper takes off
  // again: 22 bytes for a wide string give 22 / 2 - 1 = 10 units.
  int32_t units = UnitsFromDataSize(dataSize), decimals = 0;
  // A data size of 0 gives -1 for the string mappers, which must not reach the length calculation.
  if (units < 0) units = 0;
  int64_t len = 0;
  zrCalcFieldLength(engineType, units, decimals, len);
  length = static_cast<int32_t>(len);
}

namespace {

// Copies bytes instead of casting the pointer, since a value inside a packed record may lie at an
// address not aligned for T.
template <typename T>
T Get(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
// T decides how many bytes are written, so callers name it. Left to deduction, Put(d, flag ? -1 :
// 0) would write a four-byte int over a two-byte slot.
template <typename T>
void Put(void* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// Fixed-size types whose engine and framework forms are the same bytes.
template <TzrFieldType E, TFieldType V, size_t N>
class CopyMapper : public TzrSimpleVclFieldMapper {
 public:
  TzrFieldType EngineFieldType() const override { return E; }
  TFieldType VclFieldType() const override { return V; }
  // N is the width on both sides, so both buffers must span N bytes; nothing is checked or
  // swapped.
  void EngineToVcl(const void* s, void* d) const override { std::memcpy(d, s, N); }
  void VclToEngine(const void* s, void* d) const override { std::memcpy(d, s, N); }
};

// The widths differ: one byte in the record, a 16-bit value in the framework. Whatever is not zero
// counts as true and is written in one fixed form, so a stored 1 reads as -1 and goes back as
// 0xFF.
class BooleanMapper final : public TzrSimpleVclFieldMapper {
 public:
  TzrFieldType EngineFieldType() const override { return zrtBoolean; }
  TFieldType VclFieldType() const override { return ftBoolean; }
  void EngineToVcl(const void* s, void* d) const override {
    Put<int16_t>(d, *static_cast<const uint8_t*>(s) != 0 ? -1 : 0);
  }
  void VclToEngine(const void* s, void* d) const override {
    *static_cast<uint8_t*>(d) = Get<int16_t>(s) != 0 ? 0xFF : 0;
  }
};

class AnsiCharMapper final : public TzrSimpleVclFieldMapper {
 public:
  TzrFieldType EngineFieldType() const override { return zrtChar; }
  TFieldType VclFieldType() const override { return ftString; }
  int32_t VclFieldSize() const override { return 1; }
  void EngineToVcl(const void* s, void* d) const override {
    auto* out = static_cast<char*>(d);
    out[0] = *static_cast<const char*>(s);
    // The framework side is a terminated text, so the destination needs two bytes for this one
    // character.
    out[1] = 0;
  }
  void VclToEngine(const void* s, void* d) const override { *static_cast<char*>(d) = *static_cast<const char*>(s); }
};

// The framework buffer of the wide types is a std::u16string object, not raw characters. Both
// directions cast to it, so the caller must pass a live string.
class WideCharMapper final : public TzrSimpleVclFieldMapper {
 public:
  TzrFieldType EngineFieldType() const override { return zrtWideChar; }
  TFieldType VclFieldType() const override { return ftWideString; }
  int32_t VclFieldSize() const override { return 1; }
  void EngineToVcl(const void* s, void* d) const override {
    *static_cast<std::u16string*>(d) = std::u16string(1, static_cast<char16_t>(Get<uint16_t>(s)));
  }
  void VclToEngine(const void* s, void* d) const override {
    const auto& text = *static_cast<const std::u16string*>(s);
    // An empty text is stored as character 0, and anything after the first UTF-16 unit is dropped.
    Put<uint16_t>(d, text.empty() ? 0 : static_cast<uint16_t>(text[0]));
  }
};

// Reading widens the byte to a word. Writing keeps the low byte, so 300 (0x012C) is stored as
// 0x2C, which is 44.
class Byte8Mapper final : public TzrSimpleVclFieldMapper {
 public:
  TzrFieldType EngineFieldType() const override { return zrtByte; }
  TFieldType VclFieldType() const override { return ftWord; }
  void EngineToVcl(const void* s, void* d) const override { Put<uint16_t>(d, *static_cast<const uint8_t*>(s)); }
  void VclToEngine(const void* s, void* d) const override {
    *static_cast<uint8_t*>(d) = static_cast<uint8_t>(Get<uint16_t>(s) & 0xFF);
  }
};

// Reading extends the sign: the byte 0xFE becomes -2. Writing takes the low byte of the 16-bit
// value, so -2 (0xFFFE) goes back as 0xFE, while 200 is stored as 0xC8 and reads back as -56.
class Int8Mapper final : public TzrSimpleVclFieldMapper {
 public:
  TzrFieldType EngineFieldType() const override { return zrtInt8; }
  TFieldType VclFieldType() const override { return ftSmallint; }
  void EngineToVcl(const void* s, void* d) const override { Put<int16_t>(d, *static_cast<const int8_t*>(s)); }
  void VclToEngine(const void* s, void* d) const override {
    *static_cast<uint8_t*>(d) = static_cast<uint8_t>(Get<uint16_t>(s) & 0xFF);
  }
};

class RecRevMapper final : public CopyMapper<zrtRecRev, ftInteger, 4> {
 public:
  // Reading is inherited from the plain copy; writing always raises. Parameters do not get here,
  // because ftInteger is registered to the int32 mapper.
  void VclToEngine(const void*, void*) const override {
    throw EzrDatabaseError(zrecCapabilityNotSupported, "RecRev fields are read-only");
  }
};

class SingleMapper final : public TzrSimpleVclFieldMapper {
 public:
  TzrFieldType EngineFieldType() const override { return zrtSingle; }
  TFieldType VclFieldType() const override { return ftFloat; }
  void EngineToVcl(const void* s, void* d) const override { Put<double>(d, Get<float>(s)); }
  // Narrowing to float rounds the value: 0.1 reads back as about 0.100000001.
  void VclToEngine(const void* s, void* d) const override { Put<float>(d, static_cast<float>(Get<double>(s))); }
};

// Both directions pass through a double, so digits of the stored value beyond double precision are
// lost once it is read and written back.
class ExtendedMapper final : public TzrSimpleVclFieldMapper {
 public:
  TzrFieldType EngineFieldType() const override { return zrtExtended; }
  TFieldType VclFieldType() const override { return ftFloat; }
  void EngineToVcl(const void* s, void* d) const override {
    Put<double>(d, static_cast<double>(zr::ReadExtended(static_cast<const unsigned char*>(s))));
  }
  void VclToEngine(const void* s, void* d) const override {
    zr::WriteExtended(static_cast<unsigned char*>(d), Get<double>(s));
  }
};

// The record holds ten-thousandths in a 64-bit integer: 125000 reads as 12.5 and 12.5 is written
// as 125000. A double holds integers exactly up to 2^53, so larger stored amounts may lose their
// last digits when read.
class CurrencyMapper final : public TzrSimpleVclFieldMapper {
 public:
  TzrFieldType EngineFieldType() const override { return zrtCurrency; }
  TFieldType VclFieldType() const override { return ftCurrency; }
  void EngineToVcl(const void* s, void* d) const override {
    Put<double>(d, static_cast<double>(Get<int64_t>(s)) / 10000.0);
  }
  void VclToEngine(const void* s, void* d) const override { Put<int64_t>(d, zrCurrencyToScaled(Get<double>(s))); }
};

// --- Variable-size mappers -----------------------------------------------------

template <class Self>
class VariableMapper : public TzrVariableSizeVclFieldMapper {
 public:
  using TzrVariableSizeVclFieldMapper::TzrVariableSizeVclFieldMapper;
  // Self is the deriving class, so each variable mapper gets a Create of its own type without
  // writing one. It relies on the inherited constructor that takes the units.
  std::unique_ptr<TzrBaseVclFieldMapper> Create(int32_t units) const override {
    return std::make_unique<Self>(units);
  }
};

// No length and no terminator is stored: exactly m_units bytes are copied either way, and both
// buffers must span them.
class ByteArrayMapper final : public VariableMapper<ByteArrayMapper> {
 public:
  using VariableMapper::VariableMapper;
  TzrFieldType EngineFieldType() const override { return zrtByteArray; }
  TFieldType VclFieldType() const override { return ftBytes; }
  int32_t UnitsFromDataSize(int32_t size) const override { return size; }
  void EngineToVcl(const void* s, void* d) const override { std::memcpy(d, s, static_cast<size_t>(m_units)); }
  void VclToEngine(const void* s, void* d) const override { std::memcpy(d, s, static_cast<size_t>(m_units)); }
};

class ShortStringMapper final : public VariableMapper<ShortStringMapper> {
 public:
  using VariableMapper::VariableMapper;
  TzrFieldType EngineFieldType() const override { return zrtShortString; }
  TFieldType VclFieldType() const override { return ftString; }
  // One byte of the size is not text: the length byte in the record, the terminator in the
  // framework's buffer.
  int32_t UnitsFromDataSize(int32_t size) const override { return size - 1; }
  void EngineToVcl(const void* s, void* d) const override {
    const auto* in = static_cast<const uint8_t*>(s);
    // A stored length beyond the field's units is cut to them.
    const size_t n = std::min<size_t>(in[0], static_cast<size_t>(m_units));
    auto* out = static_cast<char*>(d);
    std::memcpy(out, in + 1, n);
    // The destination must hold m_units + 1 bytes, as the terminator comes after the longest text.
    out[n] = 0;
  }
  void VclToEngine(const void* s, void* d) const override {
    const auto* in = static_cast<const char*>(s);
    // The length has to fit the single byte in front of the text, hence the cap at 255 even when
    // the field has more units.
    const size_t n = strnlen(in, std::min<size_t>(static_cast<size_t>(m_units), 255));
    auto* out = static_cast<uint8_t*>(d);
    out[0] = static_cast<uint8_t>(n);
    std::memcpy(out + 1, in, n);
  }
};

class NullStringMapper final : public VariableMapper<NullStringMapper> {
 public:
  using VariableMapper::VariableMapper;
  TzrFieldType EngineFieldType() const override { return zrtNullString; }
  TFieldType VclFieldType() const override { return ftString; }
  int32_t UnitsFromDataSize(int32_t size) const override { return size - 1; }
  void EngineToVcl(const void* s, void* d) const override { Copy(s, d); }
  void VclToEngine(const void* s, void* d) const override { Copy(s, d); }

 private:
  // Serves both directions, as both sides hold a terminated text. A source without terminator is
  // read for m_units bytes at most, and the destination must have room for one byte more.
  void Copy(const void* s, void* d) const {
    const auto* in = static_cast<const char*>(s);
    const size_t n = strnlen(in, static_cast<size_t>(m_units));
    auto* out = static_cast<char*>(d);
    std::memcpy(out, in, n);
    out[n] = 0;
  }
};

class WideStringMapper final : public VariableMapper<WideStringMapper> {
 public:
  using VariableMapper::VariableMapper;
  TzrFieldType EngineFieldType() const override { return zrtWideString; }
  TFieldType VclFieldType() const override { return ftWideString; }
  int32_t UnitsFromDataSize(int32_t size) const override { return size / 2 - 1; }
  void EngineToVcl(const void* s, void* d) const override {
    const auto* in = static_cast<const uint8_t*>(s);
    std::u16string text;
    for (int32_t i = 0; i < m_units; ++i) {
      // The character is put together from its bytes, low byte first, so neither the alignment of
      // the record nor the byte order of the machine matters.
      const auto c = static_cast<char16_t>(in[2 * i] | (in[2 * i + 1] << 8));
      if (c == 0) break;
      text.push_back(c);
    }
    *static_cast<std::u16string*>(d) = std::move(text);
  }
  void VclToEngine(const void* s, void* d) const override {
    const auto& text = *static_cast<const std::u16string*>(s);
    // A longer text is cut at m_units UTF-16 units.
    const size_t n = std::min(text.size(), static_cast<size_t>(m_units));
    auto* out = static_cast<uint8_t*>(d);
    for (size_t i = 0; i < n; ++i) {
      out[2 * i] = static_cast<uint8_t>(text[i] & 0xFF);
      out[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
    }
    // The terminator takes two bytes more, so the record field must span 2 * (m_units + 1) bytes.
    out[2 * n] = out[2 * n + 1] = 0;
  }
};

// An empty entry means that the type has no mapper, which the lookups pass on as null.
struct Registries {
  std::array<const TzrBaseVclFieldMapper*, kzrFieldTypeCount> byEngine{};
  std::array<const TzrBaseVclFieldMapper*, kFieldTypeCount> byVcl{};
};

// Built on the first call and constant from then on; the language guarantees that a local static
// is set up once even when threads race. The mappers are static as well, because the tables keep
// their addresses after the lambda has returned.
const Registries& TheRegistries() {
  static const Registries registries = [] {
    static const BooleanMapper boolean;
    static const AnsiCharMapper ansiChar;
    static const WideCharMapper wideChar;
    static const Byte8Mapper byte8;
    static const CopyMapper<zrtWord16, ftWord, 2> word16;
    static const CopyMapper<zrtWord32, ftInteger, 4> word32;
    static const Int8Mapper int8;
    static const CopyMapper<zrtInt16, ftSmallint, 2> int16;
    static const CopyMapper<zrtInt32, ftInteger, 4> int32;
    static const CopyMapper<zrtInt64, ftLargeint, 8> int64;
    static const CopyMapper<zrtAutoInc, ftAutoInc, 4> autoInc;
    static const RecRevMapper recRev;
    static const SingleMapper single;
    static const CopyMapper<zrtDouble, ftFloat, 8> dbl;
    static const ExtendedMapper extended;
    static const CurrencyMapper currency;
    static const CopyMapper<zrtDate, ftDate, 4> date;
    static const CopyMapper<zrtTime, ftTime, 4> time;
    static const CopyMapper<zrtDateTime, ftDateTime, 8> dateTime;
    static const CopyMapper<zrtInterval, ftDateTime, 8> interval;
    // The blob mappers move just the eight bytes that stand in the record.
    static const CopyMapper<zrtBlob, ftBlob, 8> blob;
    static const CopyMapper<zrtBlobMemo, ftMemo, 8> memo;
    static const CopyMapper<zrtBlobGraphic, ftGraphic, 8> graphic;
    // Zero units mark these as prototypes. They answer type questions and create converters, but
    // converting with them directly would move no text or bytes.
    static const ByteArrayMapper byteArray(0);
    static const ShortStringMapper shortString(0);
    static const NullStringMapper nullString(0);
    static const WideStringMapper wideString(0);
    Registries r;
    // Each mapper files itself under its own engine type. One declared above but left out of this
    // list cannot be found by engine type.
    for (const TzrBaseVclFieldMapper* m :
         std::initializer_list<const TzrBaseVclFieldMapper*>{
             &boolean, &ansiChar, &wideChar, &byte8, &word16, &word32, &int8, &int16, &int32, &int64,
             &autoInc, &recRev, &single, &dbl, &extended, &currency, &date, &time, &dateTime, &interval,
             &blob, &memo, &graphic, &byteArray, &shortString, &nullString, &wideString})
      r.byEngine[m->EngineFieldType()] = m;
    // This table is set by hand because several engine types share a framework type, and one of
    // them must be chosen for new fields and parameters: ftInteger fits word32, int32 and recRev
    // and goes to int32; ftFloat goes to the double.
    r.byVcl[ftBoolean] = &boolean;
    r.byVcl[ftWord] = &word16;
    r.byVcl[ftSmallint] = &int16;
    r.byVcl[ftInteger] = &int32;
    r.byVcl[ftLargeint] = &int64;
    r.byVcl[ftAutoInc] = &autoInc;
    r.byVcl[ftFloat] = &dbl;
    r.byVcl[ftCurrency] = &currency;
    r.byVcl[ftDate] = &date;
    r.byVcl[ftTime] = &time;
    r.byVcl[ftDateTime] = &dateTime;
    // These kinds are all stored as zrtBlob, so a field created from one of them is later shown as
    // plain ftBlob.
    for (TFieldType t : {ftBlob, ftFmtMemo, ftParadoxOle, ftDBaseOle, ftTypedBinary}) r.byVcl[t] = &blob;
    r.byVcl[ftMemo] = &memo;
    r.byVcl[ftGraphic] = &graphic;
    r.byVcl[ftBytes] = &byteArray;
    r.byVcl[ftString] = &nullString;
    r.byVcl[ftFixedChar] = &nullString;
    r.byVcl[ftWideString] = &wideString;
    return r;
  }();
  return registries;
}

}  // namespace

const TzrBaseVclFieldMapper* TzrBaseVclFieldMapper::ForEngineType(TzrFieldType type) {
  return type < kzrFieldTypeCount ? TheRegistries().byEngine[type] : nullptr;
}

const TzrBaseVclFieldMapper* TzrBaseVclFieldMapper::ForVclType(TFieldType type) {
  return type < kFieldTypeCount ? TheRegistries().byVcl[type] : nullptr;
}

// A type such as ftGuid has no entry in the table: the result is then null and the dictionary
// stays unchanged, so callers must test it.
TzrFieldDescriptor* TzrBaseVclFieldMapper::AddFieldForDef(TzrDataDictionary& dictionary, const TFieldDef& def) {
  const TzrBaseVclFieldMapper* mapper = ForVclType(def.dataType);
  return mapper ? mapper->AddDictionaryField(dictionary, def) : nullptr;
}

const TzrBaseVclFieldMapper* TzrBaseVclFieldMapper::GetConvertersForField(
    const TzrFieldDescriptor& field, std::unique_ptr<TzrBaseVclFieldMapper>& owned) {
  // Done before the early returns, so a converter of a previous field does not survive a call that
  // finds none.
  owned.reset();
  if (field.hidden) return nullptr;
  const TzrBaseVclFieldMapper* mapper = ForEngineType(field.fieldType);
  return mapper ? mapper->GetConverters(field, owned) : nullptr;
}

void TzrBaseVclFieldMapper::GetVclFieldInfoForField(const TzrFieldDescriptor& field, TFieldType& vclType,
                                                    int32_t& size) {
  // Set first, so both results are defined on the paths that find no mapper.
  vclType = ftUnknown;
  size = 0;
  if (field.hidden) return;
  if (const TzrBaseVclFieldMapper* mapper = ForEngineType(field.fieldType))
    mapper->GetVclFieldInfo(field, vclType, size);
}

void TzrBaseVclFieldMapper::GetParamFieldInfo(TFieldType vclType, int32_t dataSize, int32_t& length,
                                              TzrFieldType& engineType) {
  // Without a mapper just the length is set and engineType keeps what the caller had in it, so
  // test the length before using the type.
  length = 0;
  const TzrBaseVclFieldMapper* mapper = ForVclType(vclType);
  if (mapper) mapper->GetParamFieldInfo(dataSize, length, engineType);
}

void TzrBaseVclFieldMapper::ConvertParamValue(TFieldType vclType, int32_t dataSize, const void* source,
                                              void* destination) {
  const TzrBaseVclFieldMapper* mapper = ForVclType(vclType);
  if (!mapper) return;
  // The table's entry has zero units and would cut a text to nothing, so a temporary mapper is
  // made with the units of this parameter's data size.
  if (const auto* variable = dynamic_cast<const TzrVariableSizeVclFieldMapper*>(mapper)) {
    const std::unique_ptr<TzrBaseVclFieldMapper> temporary =
        variable->Create(std::max(0, variable->UnitsFromDataSize(dataSize)));
    temporary->VclToEngine(source, destination);
    return;
  }
  mapper->ConvertParamValue(source, destination);
}
