// zrdbConversion: field mappers between the engine's field types and record
// layout and the dataset framework's fields (zrdbFieldTypes.h).
//
// A mapper answers: which framework type and size stand for an engine field;
// how a value is copied from the engine record into the framework's native
// buffer and back; which engine field a framework field definition becomes
// when a table is created; and which engine type and length a query
// parameter is sent as.
//
//   TzrBaseVclFieldMapper
//     TzrSimpleVclFieldMapper        one shared instance per fixed-size type
//     TzrVariableSizeVclFieldMapper  one instance per engine field (Units)
//
// Two process-wide registries (by engine type, by framework type) are filled
// at start-up and never change afterwards, so they may be read from any
// thread; mapper instances are used by one thread.
#pragma once

#include <cstdint>
#include <memory>

#include "zrdbFieldTypes.h"
#include "zrsdDataDictionary.h"

class TzrBaseVclFieldMapper {
 public:
  virtual ~TzrBaseVclFieldMapper() = default;

  virtual TzrFieldType EngineFieldType() const = 0;
  virtual void GetVclFieldInfo(const TzrFieldDescriptor& field, TFieldType& vclType, int32_t& size) const = 0;
  // The mapper whose conversions serve this field: this one (simple), or a
  // new instance made with the field's units, handed to owned.
  virtual const TzrBaseVclFieldMapper* GetConverters(const TzrFieldDescriptor& field,
                                                     std::unique_ptr<TzrBaseVclFieldMapper>& owned) const = 0;
  // Adds an engine field for the definition (name, no description, this
  // mapper's type, size as units, precision as decimals, required).
  virtual TzrFieldDescriptor* AddDictionaryField(TzrDataDictionary& dictionary, const TFieldDef& def) const;
  virtual void GetParamFieldInfo(int32_t dataSize, int32_t& length, TzrFieldType& engineType) const = 0;
  virtual void ConvertParamValue(const void* source, void* destination) const = 0;

  // The conversions of one value (native buffer forms: zrdbFieldTypes.h).
  // Engine to framework never fails; framework to engine raises
  // EzrDatabaseError where the engine refuses the value.
  virtual void EngineToVcl(const void* source, void* destination) const = 0;
  virtual void VclToEngine(const void* source, void* destination) const = 0;

  // --- Lookups through the registries ---
  // None when the definition's type has no mapper.
  static TzrFieldDescriptor* AddFieldForDef(TzrDataDictionary& dictionary, const TFieldDef& def);
  // The converter of a field, or none for a hidden field or a type without
  // mapper; owned receives a per-field instance when one is made.
  static const TzrBaseVclFieldMapper* GetConvertersForField(const TzrFieldDescriptor& field,
                                                            std::unique_ptr<TzrBaseVclFieldMapper>& owned);
  // (ftUnknown, 0) for a hidden field: the dataset shows no field for it.
  static void GetVclFieldInfoForField(const TzrFieldDescriptor& field, TFieldType& vclType, int32_t& size);
  // Length 0 when the type has no mapper.
  static void GetParamFieldInfo(TFieldType vclType, int32_t dataSize, int32_t& length, TzrFieldType& engineType);
  // Nothing when the type has no mapper. For the variable types source and
  // destination must span the parameter's data size and length.
  static void ConvertParamValue(TFieldType vclType, int32_t dataSize, const void* source, void* destination);

  static const TzrBaseVclFieldMapper* ForEngineType(TzrFieldType type);
  static const TzrBaseVclFieldMapper* ForVclType(TFieldType type);
};

class TzrSimpleVclFieldMapper : public TzrBaseVclFieldMapper {
 public:
  virtual TFieldType VclFieldType() const = 0;
  virtual int32_t VclFieldSize() const { return 0; }

  void GetVclFieldInfo(const TzrFieldDescriptor& field, TFieldType& vclType, int32_t& size) const override;
  const TzrBaseVclFieldMapper* GetConverters(const TzrFieldDescriptor& field,
                                             std::unique_ptr<TzrBaseVclFieldMapper>& owned) const override;
  void GetParamFieldInfo(int32_t dataSize, int32_t& length, TzrFieldType& engineType) const override;
  void ConvertParamValue(const void* source, void* destination) const override {
    VclToEngine(source, destination);
  }
};

class TzrVariableSizeVclFieldMapper : public TzrBaseVclFieldMapper {
 public:
  explicit TzrVariableSizeVclFieldMapper(int32_t units) : m_units(units) {}
  int32_t Units() const { return m_units; }

  virtual int32_t UnitsFromDataSize(int32_t size) const = 0;
  virtual TFieldType VclFieldType() const = 0;
  virtual std::unique_ptr<TzrBaseVclFieldMapper> Create(int32_t units) const = 0;

  void GetVclFieldInfo(const TzrFieldDescriptor& field, TFieldType& vclType, int32_t& size) const override;
  const TzrBaseVclFieldMapper* GetConverters(const TzrFieldDescriptor& field,
                                             std::unique_ptr<TzrBaseVclFieldMapper>& owned) const override;
  void GetParamFieldInfo(int32_t dataSize, int32_t& length, TzrFieldType& engineType) const override;
  // Made with units of the parameter: use ConvertParamValue(type, size, ...).
  void ConvertParamValue(const void* source, void* destination) const override {
    VclToEngine(source, destination);
  }

 protected:
  int32_t m_units;  // characters (strings) or bytes (byte arrays)
};

// Scaled currency: value x 10000 rounded to the nearest integer, halves to
// even. Raises EzrDatabaseError 10002 for a value outside the 64-bit range.
int64_t zrCurrencyToScaled(double value);
