// Text conversions of the PISCES exchange: ISO dates, lenient numbers and
// booleans, the writer's number formats and PISCES periods
// ("days/months/years").
//
// Every function is free of state and reentrant. Numbers never depend on the
// process locale: the decimal separator is always "." and the thousands
// separator ",". Operations that can fail throw EConvertError (Kelvo.h) with
// the texts given below; those whose names begin with Safe never fail.

#ifndef KELVO_PISCES_PISCESCONVERT_H
#define KELVO_PISCES_PISCESCONVERT_H

#include <QDate>
#include <QString>

class PDataSet;
class PField;

namespace pisces {

// --- Numbers ----------------------------------------------------------------

// The lenient number of the reader: leading blanks, "(", "+" and "-" are
// skipped, each "-" toggling the sign; when the rest reads as a continental
// number (it starts with ",", holds "." more than once, or holds one "."
// before a ",") the two separators are exchanged; then every character other
// than digits and "." is dropped. "1,234.5" and "1.234,5" give 1234.5, "(75)"
// 75, "--3" 3, "12 kg" 12, "ca. 12" 0.12. Empty or junk gives 0.
double LenientNumber(const QString& text);

// Whether LenientNumber reads the text as it is written: a decimal number
// with an optional sign, its whole part grouped by "," or not ("-1,234.5",
// ".5"), or in the continental form LenientNumber turns round ("1.234,5",
// ",5"); also an empty text and "-", which stand for no figure (0). "1e999"
// (read as 1999), "12,5" (125), "(75)" (75) and "12 kg" are not.
bool ReadsAsWritten(const QString& text);

// LenientNumber rounded to the nearest integer, halves to the even neighbour.
// Throws "'%s' is not a valid integer value" outside the 32-bit range.
int LenientInteger(const QString& text);

// A strict integer: optional blanks, an optional sign and decimal digits,
// nothing else. Throws "'%s' is not a valid integer value".
int StrictInteger(const QString& text);

// Decimal number (optional sign, digits, one ".", optional exponent; blanks
// around allowed); 0 when the text is no such number.
double SafeStrToFloat(const QString& text);
// 32-bit integer with an optional sign; 0 when it does not parse.
int SafeStrToInt(const QString& text);

// Writer formats: "0", "0.000" and "0.00000", rounded half away from zero on
// the value's 15 significant digits ("-" for negatives, no thousands
// separator). FloatToXMLStr0(2.5) is "3", FloatToXMLStr0(-2.5) is "-3".
QString FloatToXMLStr0(double value);
QString FloatToXMLStr3(double value);
QString FloatToXMLStr5(double value);
// The value to 15 significant digits in plain decimal notation, never with an
// exponent (which the engine's expressions cannot read), without trailing
// zeros: 0.8, 0.909090909090909, 0.00000099999901000098, 2. Empty for a
// value that is not finite.
QString FloatToPlainStr(double value);

// --- Booleans ----------------------------------------------------------------

// A number (non-zero is true), else "true"/"false" ignoring case. Throws
// "'%s' is not a valid boolean value" for anything else, the empty text too.
bool StrictBool(const QString& text);
// StrictBool giving false instead of failing.
bool SafeStrToBool(const QString& text);
// "1", "true", "yes", "t", "y" / "0", "false", "no", "f", "n", ignoring case.
// Throws "Unable to convert the string "%s" to a boolean" otherwise.
bool WordBool(const QString& text);

// --- Dates -------------------------------------------------------------------

// ISO "yyyy-mm-dd" (month and day may have one digit). A null date when the
// text has no "-" or is no valid date; throws "'%s' is not a valid integer
// value" only when the year is not an integer.
QDate XMLStrToDate(const QString& text);
inline QDate XMLStrToDateTime(const QString& text) { return XMLStrToDate(text); }

// The short date format "dd/mm/yyyy" with the program's date separator (one-
// or two-digit day and month, four-digit year, blanks around allowed). A null
// date when the text is no such date.
QDate SafeStrToDate(const QString& text);
// SafeStrToDate that throws "'%s' is not a valid date" instead.
QDate StrToDate(const QString& text);

// --- Fields ------------------------------------------------------------------

// The field of that name, or field `base` + n of a numbered group (n from 1,
// "Description1"). Throws "Field 'Description31' not found" when the table
// has no such field.
PField* Field(PDataSet* table, const char* name);
PField* Field(PDataSet* table, const char* base, int n);

// Whether an integer field (long: 32 bits, short: 16 bits, date) holds the
// value; true for the other kinds of field, which take no integer.
bool FieldHoldsInteger(PField* field, long long value);
// "-32768 to 32767" for a short field, the 32-bit range for the others.
QString IntegerFieldRange(PField* field);

// Sets a date field from a short date text: an empty text stores 0, "+"
// leaves the field, a text that is no date leaves it too. A date in brackets
// ("[01/02/2003]") is stored only when the field already holds a date.
// Throws when the table has no such field.
void SetFieldDateFromStr(PDataSet* table, const char* fieldName, const QString& text);

// The short date text ("dd/mm/yyyy") of a date field; empty for no date and
// on any failure (no such field included).
QString FieldDateToStr(PDataSet* table, const char* fieldName);

// --- Periods -----------------------------------------------------------------

struct Period {
  int days = 0;
  int months = 0;
  int years = 0;
  bool IsZero() const { return days == 0 && months == 0 && years == 0; }
};

// days + "/" + months + "/" + years.
QString PeriodToStr(int years, int months, int days);

// Splits off the first part of a period text: up to the first "/" or "\"
// (the rest follows it), else the whole text (the rest is empty). The part
// is a strict integer; an empty text gives 0. Throws "'%s' is not a valid
// integer value" for a part that is no integer, an empty one between
// separators included.
int SplitPeriodPart(const QString& text, QString* rest);

// "d/m/y" (or with "\"; missing trailing parts are 0), or, without a
// separator, a number of years (LenientInteger). Throws as SplitPeriodPart.
Period StrToPeriod(const QString& text);
inline int PeriodYears(const QString& text) { return StrToPeriod(text).years; }
inline bool IsZeroPeriod(const QString& text) { return StrToPeriod(text).IsZero(); }

// The date moved on by the period: years first (29 February becomes
// 28 February in a year without it), then months (the day clamped to the
// month's last day), then days. A null date when the result falls outside
// the years 1 to 9999, the range of the engine's dates. Throws as
// StrToPeriod.
QDate AddPeriod(const QString& period, const QDate& date);

}  // namespace pisces

#endif  // KELVO_PISCES_PISCESCONVERT_H
