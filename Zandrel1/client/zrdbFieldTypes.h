// zrdbFieldTypes: the dataset framework's field types and field definitions.
//
// Native buffer forms the dataset fields exchange (what a field's value looks
// like in GetFieldData/SetFieldData):
//   ftString, ftFixedChar   zero-terminated 8-bit text, Size characters + 1
//   ftWideString            a std::u16string object
//   ftBoolean               int16_t, -1 true, 0 false
//   ftWord / ftSmallint     uint16_t / int16_t
//   ftInteger, ftAutoInc    int32_t
//   ftLargeint              int64_t
//   ftFloat, ftCurrency     double (currency in units, not scaled)
//   ftDate                  int32_t day count
//   ftTime                  int32_t milliseconds since midnight
//   ftDateTime              double milliseconds
//   ftBlob, ftMemo, ...     int64_t BLOB number
//   ftBytes                 Size bytes
#pragma once

#include <cstdint>
#include <string>

// The numbers are positions in the framework's list of field types.
enum TFieldType : uint8_t {
  ftUnknown, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, ftBCD,
  ftDate, ftTime, ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo, ftGraphic,
  ftFmtMemo, ftParadoxOle, ftDBaseOle, ftTypedBinary, ftCursor, ftFixedChar, ftWideString,
  ftLargeint, ftADT, ftArray, ftReference, ftDataSet, ftOraBlob, ftOraClob, ftVariant,
  ftInterface, ftIDispatch, ftGuid, ftTimeStamp, ftFMTBcd, ftFixedWideChar, ftWideMemo,
  ftOraTimeStamp, ftOraInterval,
};
inline constexpr int kFieldTypeCount = 42;

// "String", "Integer", ... as the framework names its types in messages.
const char* FieldTypeName(TFieldType type);

// A field definition: what a table is created from and what an open dataset
// reports of each engine field.
struct TFieldDef {
  std::string name;
  TFieldType dataType = ftUnknown;
  int32_t size = 0;       // characters or bytes for the variable types
  int32_t precision = 0;  // decimals
  bool required = false;
  int32_t fieldNo = 0;    // position in the table definition + 1
  bool internalCalc = false;
};

enum TIndexOption : uint8_t {
  ixPrimary = 1, ixUnique = 2, ixDescending = 4, ixCaseInsensitive = 8, ixExpression = 16,
  ixNonMaintained = 32,
};

struct TIndexDef {
  std::string name;
  std::string fields;          // field names joined by ";"
  std::string caseInsFields;   // the text key fields that ignore case
  std::string descFields;      // the key fields that are not ascending
  uint8_t options = 0;         // TIndexOption bits
};
