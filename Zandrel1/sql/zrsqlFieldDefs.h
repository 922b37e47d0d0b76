// zrsqlFieldDefs: column definitions of tables the SQL engine makes (result
// tables, CREATE TABLE, VALUES and UNION results), index segments to be
// created, and the conversion of a value into a field's stored form.
//
// The accessors give values in the form the data dictionary takes them:
// decimals only for floating and currency types, units only where the
// dictionary reads them.
//
// Not thread safe; made and freed within one statement operation.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zrsdDataDictionary.h"
#include "zrsqlValues.h"

// Default kinds of a column: 0 none, 1 constant value, 2 empty, 3 current
// date, 4 current time, 5 current date-time.
enum TzrSqlDefaultKind : int32_t {
  zrdkNone = 0,
  zrdkValue = 1,
  zrdkEmpty = 2,
  zrdkCurrentDate = 3,
  zrdkCurrentTime = 4,
  zrdkCurrentTimestamp = 5,
};

class TzrSqlFieldDefList {
 public:
  struct Item {
    std::string name;
    std::string description;
    TzrFieldType fieldType = zrtInt32;
    int32_t units = 0;  // ShortString, NullString, WideString given 0 keep 255
    int32_t decimals = 0;
    bool required = false;
    int32_t defaultKind = zrdkNone;
    std::optional<TzrSqlVariant> defaultValue;  // kind 1 only
  };

  void AddField(const std::string& name, const std::string& description, TzrFieldType type, int32_t units,
                int32_t decimals, bool required, int32_t defaultKind = zrdkNone,
                const TzrSqlVariant* defaultValue = nullptr);
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  const Item& operator[](int32_t i) const { return items_.at(static_cast<size_t>(i)); }

  const std::string& GetName(int32_t i) const { return (*this)[i].name; }
  TzrFieldType GetFieldType(int32_t i) const { return (*this)[i].fieldType; }
  int32_t GetDecimals(int32_t i) const;
  int32_t GetUnits(int32_t i) const;

  // Widens each column's type with other's column of the same position
  // (the field type combination table); string and byte-array results take
  // the larger units. Other must have at least as many columns (else
  // "Internal error: column lists of different length").
  void MergeTypes(const TzrSqlFieldDefList& other);

  // Adds every column to dict as a field (name, description, required,
  // decimals, units, type) with its default. A constant default is
  // converted into the field's stored form (out-of-range values raise).
  void AddToDictionary(TzrDataDictionary& dict, bool withRequired = true, bool withDefaults = true) const;

 private:
  std::vector<Item> items_;
};

// One segment of an index to be created.
struct TzrIndexFieldDef {
  int32_t fieldNumber = 0;
  bool descending = false;
  bool ignoreCase = false, ignoreKanaType = false, ignoreNonSpace = false, ignoreSymbols = false,
       ignoreWidth = false, useStringSort = false;
  int32_t locale = 0;  // 0 = none
  bool NeedsExtendedTextKey() const {
    return ignoreKanaType || ignoreNonSpace || ignoreSymbols || ignoreWidth || useStringSort || locale != 0;
  }
};

// A key of CREATE TABLE: its segments (ascending) and whether duplicates
// are allowed.
struct TzrSqlKeyDef {
  bool allowDuplicates = false;
  std::vector<TzrIndexFieldDef> segments;
};

// Fills index (composite key) with one key field per segment. Text fields
// take a text key field (case ignored as asked), and an extended one where
// the segment needs it.
void zrSqlAddKeySegments(TzrIndexDescriptor& index, const TzrDataDictionary& dict,
                         const std::vector<TzrIndexFieldDef>& segments);

// What becomes of a text too long for its field: refused, or, for the
// record images that key ranges are made from (where a longer search value
// only bounds the range), cut to the field; such a bound also takes a date
// before the first day a DATE field holds as that first day.
enum class TzrSqlTextFit { Refuse, Cut };

// Writes value into dst, the stored form of a field of type with length
// bytes. A value that does not fit the type (range, or a text that does not
// read as the type) raises "Error in statement: Value out of range for
// field of type %s" / the conversion's message; NULL must be handled by the
// caller. BLOB types are refused here ("BLOB values need the table"). A
// text longer than a string field raises EzrSqlProxyException "Source
// string data is too wide (%d) for the target field (%d)", and one of more
// than one character for a CHAR field "Invalid char format (length must be
// exactly 1)", unless fit is Cut (an empty text stores the field's zero
// character, which reads back as the empty text).
void zrSqlVariantToFieldBuffer(const TzrSqlVariant& value, TzrFieldType type, int32_t length, uint8_t* dst,
                               TzrSqlTextFit fit = TzrSqlTextFit::Refuse);
// False when value is a text that a field of type (a string or CHAR type)
// with length bytes cannot hold whole, or a date before the first day of a
// DATE field; true for every other pair.
bool zrSqlTextFits(const TzrSqlVariant& value, TzrFieldType type, int32_t length);
// The value of a stored field (not NULL).
TzrSqlVariant zrSqlFieldBufferToVariant(const uint8_t* src, TzrFieldType type, int32_t length);
// The bytes a short or null-terminated string field holds (the text
// zrSqlFieldBufferToVariant gives), where they lie; false for other types.
bool zrSqlFieldBufferText(const uint8_t* src, TzrFieldType type, int32_t length, std::string_view& text);
// The value a field of an integer type (BYTE to LARGEINT, AUTOINC, RecRev)
// holds, widened as zrSqlFieldBufferToVariant reads it, and its kind; false
// for the other types.
bool zrSqlFieldBufferInteger(const uint8_t* src, TzrFieldType type, int64_t& value, TzrSqlKind* kind = nullptr);

// Every type except the three BLOB types.
bool zrSqlIsSortableFieldType(TzrFieldType t);

// The type a result table's column takes for a value of type t. A result
// column only holds what was read: an AUTOINC or RECREV value is kept as
// the plain unsigned 32-bit number it reads as (zrtWord32), as the engine
// would otherwise number the column itself (a NULL on an outer join's
// padded side would become the next number) and refuse a second such
// column (15501). Every other type stays.
TzrFieldType zrSqlResultFieldType(TzrFieldType t);
// Test setting, for clients' tests against a server of an earlier release:
// with true, result columns keep the type they were read from, AUTOINC and
// RECREV included, as the engines of releases before the rule above did
// (a second numbered column refused with 15501, a padded NULL numbered).
// Process-wide; false (the rule above) by default.
void TEST_zrSqlResultsKeepNumbering(bool keep);
