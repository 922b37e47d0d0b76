// zrsqlValues: the value every SQL expression computes, the families of
// field types the type checks use, the comparison of two values, the truth
// values of conditions, and the date and time texts of literals.
//
// Truth: conditions use three-valued logic. A comparison that meets a NULL is
// UNKNOWN, NOT UNKNOWN is UNKNOWN, AND and OR follow Kleene's tables. A row
// is taken (WHERE, ON, HAVING, CASE WHEN, UPDATE, DELETE) only on TRUE.
//
// Date-times are days since 30 December 1899 as a double; the fraction is the
// time of day (for days before that date the fraction counts away from zero,
// so -1.25 is 29 December 1899 06:00). Texts are Windows-1252.
//
// Date and time texts never depend on the process locale: the ISO forms
// (yyyy-mm-dd, hh:nn:ss[:zzzz], yyyy-mm-dd hh:nn:ss[:zzzz]) are read by
// position, anything else must be in the engine's fixed form d/m/yyyy and
// h:n[:s].
//
// Every function here is stateless and may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zrsqlBase.h"

// --- Values -----------------------------------------------------------------------

enum class TzrSqlKind : uint8_t {
  Null,
  Boolean,
  Int8,
  UInt8,
  Int16,
  UInt16,
  Int32,
  UInt32,
  Int64,
  Single,
  Double,
  Currency,
  DateTime,
  String,
  WideString,
  Bytes,  // a BLOB value; its "upper bound" is its length
};

// One SQL value. Integers and Booleans live in Int (Currency scaled by
// 10 000), Single, Double and DateTime in Real (a Single holds the float's
// exact value), String and Bytes in Str, WideString in Wide.
struct TzrSqlVariant {
  TzrSqlKind Kind = TzrSqlKind::Null;
  int64_t Int = 0;
  double Real = 0;
  std::string Str;
  std::u16string Wide;

  bool IsNull() const { return Kind == TzrSqlKind::Null; }
  bool IsInteger() const { return Kind >= TzrSqlKind::Int8 && Kind <= TzrSqlKind::Int64; }
  bool IsFloat() const { return Kind == TzrSqlKind::Single || Kind == TzrSqlKind::Double; }
  // An integer of any width, Single, Double or Currency.
  bool IsNumeric() const { return IsInteger() || IsFloat() || Kind == TzrSqlKind::Currency; }

  static TzrSqlVariant Null() { return {}; }
  static TzrSqlVariant Boolean(bool b);
  static TzrSqlVariant Integer(int64_t i, TzrSqlKind kind = TzrSqlKind::Int64);
  static TzrSqlVariant Float(double d);  // Double
  static TzrSqlVariant Single(float f);
  static TzrSqlVariant Currency(int64_t scaled);  // value * 10 000
  static TzrSqlVariant DateTime(double days);
  static TzrSqlVariant String(std::string s);
  static TzrSqlVariant WideString(std::u16string w);
  static TzrSqlVariant Bytes(std::string bytes);
  // A parameter's value (NULL, Boolean, integer, double, string, bytes).
  static TzrSqlVariant FromParam(const TzrSqlValue& v);

  // As a number (Currency and DateTime by their value; a String must be a
  // number); raises "'%s' is not a valid floating point value" otherwise.
  double AsDouble() const;
  // As an 8-bit text (numbers in the engine's fixed form, wide texts in 1252).
  std::string AsString() const;
  // The truth of a non-NULL value: a Boolean as is, a number when not zero, a
  // String by "True"/"False" (any case) or a number; raises
  // "'%s' is not a valid boolean value" for any other text.
  bool AsBoolean() const;
};

// --- Truth values -------------------------------------------------------------------

enum class TzrSqlTruth : uint8_t { False = 0, True = 1, Unknown = 2 };

constexpr TzrSqlTruth zrSqlTruth(bool b) { return b ? TzrSqlTruth::True : TzrSqlTruth::False; }
constexpr TzrSqlTruth zrSqlNot(TzrSqlTruth t) {
  return t == TzrSqlTruth::Unknown ? t : (t == TzrSqlTruth::True ? TzrSqlTruth::False : TzrSqlTruth::True);
}
// Kleene: FALSE wins an AND, TRUE wins an OR, else UNKNOWN beats the other.
constexpr TzrSqlTruth zrSqlAnd(TzrSqlTruth a, TzrSqlTruth b) {
  if (a == TzrSqlTruth::False || b == TzrSqlTruth::False) return TzrSqlTruth::False;
  return (a == TzrSqlTruth::Unknown || b == TzrSqlTruth::Unknown) ? TzrSqlTruth::Unknown : TzrSqlTruth::True;
}
constexpr TzrSqlTruth zrSqlOr(TzrSqlTruth a, TzrSqlTruth b) {
  if (a == TzrSqlTruth::True || b == TzrSqlTruth::True) return TzrSqlTruth::True;
  return (a == TzrSqlTruth::Unknown || b == TzrSqlTruth::Unknown) ? TzrSqlTruth::Unknown : TzrSqlTruth::False;
}
// A condition used as a value: a Boolean, NULL for UNKNOWN.
TzrSqlVariant zrSqlTruthValue(TzrSqlTruth t);
// The truth of a value: UNKNOWN for NULL, else AsBoolean.
TzrSqlTruth zrSqlValueTruth(const TzrSqlVariant& v);

// --- Field type families ---------------------------------------------------------------

bool IsStringType(TzrFieldType t);
bool IsTextType(TzrFieldType t);
bool IsDateTimeType(TzrFieldType t);
bool IsIntegerType(TzrFieldType t);
bool IsSmallIntegerType(TzrFieldType t);
bool IsSignedSmallIntegerType(TzrFieldType t);
bool IsNumericType(TzrFieldType t);
bool IsAddableType(TzrFieldType t);
// Byte to Currency, the range the numeric type checks test.
inline bool IsByteToCurrencyType(TzrFieldType t) { return t >= zrtByte && t <= zrtCurrency; }

// The result type of arithmetic on two numeric operand types.
TzrFieldType CombineNumericTypes(TzrFieldType a, TzrFieldType b);

// --- Comparison ---------------------------------------------------------------------------

enum TzrSqlCompareOp : int {
  zrcoNone = 0,
  zrcoEqual = 1,
  zrcoLessOrEqual = 2,
  zrcoLess = 3,
  zrcoGreater = 4,
  zrcoGreaterOrEqual = 5,
  zrcoNotEqual = 6,
  zrcoStartsWith = 7,
  zrcoNotStartsWith = 8,
  zrcoIn = 9,
  zrcoNotIn = 10,
};
// The operator of NOT (a op b): 1<->6, 2<->4, 3<->5, 7<->8, 9<->10; 0 for codes outside.
int zrSqlNegateOp(int op);
// The operator of (b op' a) == (a op b); 0 when there is none ("%", "IN", ...).
int zrSqlSwapOp(int op);

// Absolute tolerance of "=" and "<>" between two Singles or two Doubles, and
// between two DateTimes (one millisecond in days).
inline constexpr long double kzrSqlNumericTolerance = 1e-10L;
inline constexpr long double kzrSqlDateTimeTolerance = 1.0L / 86400000.0L;

// Compares with the operator: UNKNOWN when either side is NULL; a BLOB value
// on either side compares as text (CompareAsText); "=" and "<>" between two
// Singles, two Doubles or two DateTimes use the tolerances above; the
// ordering operators and every other pair use the general ordering.
// op must not be zrcoNone (a caller defect).
TzrSqlTruth CompareValues(int op, const TzrSqlVariant& left, const TzrSqlVariant& right);
// The general ordering: -1, 0, +1; NULL equals NULL and is below every value.
// Raises a conversion error for a text that must be a number or a date.
int zrSqlCompareGeneral(const TzrSqlVariant& left, const TzrSqlVariant& right);
// Whether the operator holds for a general-ordering result c.
bool zrSqlOpHolds(int op, int c);
// Locale text comparison (the storage layer's default-locale collation,
// case-sensitive): a byte-array side by its raw bytes, the other as text.
bool CompareAsText(bool leftBytes, bool rightBytes, int op, const TzrSqlVariant& left, const TzrSqlVariant& right);

// --- Texts ----------------------------------------------------------------------------------

// Accumulates the decimal digits among the count characters from start
// (1-based), skipping every other character; false (out untouched) when the
// number passes 2^31 - 1.
bool ParseDigits(std::string_view text, int start, int count, int32_t& out);
std::string ByteArrayToString(const std::vector<uint8_t>& bytes);

bool IsValidDateText(std::string_view text);
bool IsValidTimeText(std::string_view text);
bool IsValidTimestampText(std::string_view text);
// Raise EzrSqlError "'%s' is not a valid date" / "... time" / "... date and time".
double DateTextToDateTime(std::string_view text);
double TimeTextToDateTime(std::string_view text);
double TimestampTextToDateTime(std::string_view text);

// Date-time arithmetic on the day numbers above.
bool zrSqlEncodeDate(int64_t year, int month, int day, double& out);  // false when invalid
void zrSqlDecodeDate(double dt, int64_t& year, int& month, int& day);
// A date-time as its day (the whole days, 30 December 1899 = 0) and its
// milliseconds into that day, rounded to the nearest one (at most
// 86399999); a day before 30 December 1899 counts its time forwards too
// (-1.25 is 29 December 1899, 06:00).
void zrSqlSplitDateTime(double dt, int64_t& day, int64_t& ms);
// The date-time of a day and milliseconds into it: the inverse of the split,
// giving exactly the value a date and time literal of them reads as.
double zrSqlJoinDateTime(int64_t day, int64_t ms);
// The date-time days later (earlier when negative) on the time line: before
// 30 December 1899 a later time of day has the more negative value, so
// plain addition would move such a value the wrong way through its day.
double zrSqlShiftDateTime(double dt, double days);
// The milliseconds since 1 January 0001 (day 1) that a zrtDateTime field
// stores for a date-time, and the date-time of stored milliseconds (rounded
// to a whole millisecond, then split into the day and its time).
double zrSqlDateTimeToStamp(double dt);
double zrSqlStampToDateTime(double ms);
// Shifts dt by signed hours, minutes and seconds, carrying into the days.
double AddTimeParts(int64_t hours, int64_t minutes, int64_t seconds, double dt);
// Adds signed months, keeping the time of day and the day of the month (the
// month's last day when the target month is shorter).
double zrSqlAddMonths(double dt, int64_t months);
