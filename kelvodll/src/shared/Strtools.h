// Number and text tools shared by the calculation engine and the XML library.
//
// Every function works on zero-terminated 8-bit texts, in place on the
// caller's buffer unless it returns a new value. A "width" is a character
// count: the caller's buffer holds width characters plus the terminating
// zero, and one more where ApplyNumberFormat adds a closing bracket or a
// percent sign.
//
// Numbers never depend on the process locale: the decimal point is always
// ".", whatever LC_NUMERIC says. Texts are compared and case-mapped in ASCII
// only, so 8-bit (Windows-1252) letters above 127 pass unchanged.
//
// Thread safety: every function is reentrant; none keeps state between calls.
#pragma once

#include <string>

namespace Strtools {

// --- Rounding and number <-> text ------------------------------------------

// value rounded to a multiple: the whole number of multiples (truncated toward
// zero) plus one more when the remainder is greater than half the multiple. A
// remainder of exactly half rounds down; a negative value rounds toward zero
// (-8 to a multiple of 5 gives -5). A multiple of 0 returns value unchanged.
double RoundToMultiple(double value, double multiple);

// Replaces out by the fixed-point text of value with `decimals` decimals
// ("-" only for negatives; "0" before the point when there is no whole part;
// no "." when decimals is 0). At most 19 significant digits are produced, so
// decimals beyond the 19th digit are left out, and a value whose whole part
// needs more than 19 digits (or is not finite) gives an empty text.
// decimals is taken within 0..100.
void DoubleToText(std::string& out, double value, int decimals);

// Writes the fixed-point text of value into out as DoubleToText does, except
// that the "." is always written (12.5 with 0 decimals gives "13.") and a
// whole part of more than 19 digits keeps its first 19 digits. out must hold
// 23 + decimals characters. A value that is not finite writes "". Returns out.
char* DoubleToFixed(double value, char* out, int decimals);

// The value of a number text as typed by users: one trailing "%" is dropped,
// commas are ignored, blanks around the number are ignored, and a text holding
// both "(" and ")" is negative ("(250)" gives -250). The rest is read as Atof.
double TextToDouble(const char* text);

// The C run-time text-to-double conversion (leading white space, sign,
// decimal or 0x-hex digits, exponent, inf/nan; the longest valid prefix; 0
// when nothing is numeric; +-HUGE_VAL or 0 out of range), always with "." as
// decimal point.
double Atof(const char* text);

// --- Number formats --------------------------------------------------------
//
// A format is a string of flag characters, applied in this order:
//   N      negate the value
//   0-9    number of decimals (the last digit wins); the text is then
//          right-aligned in the width
//   ,      thousands separators; the text is then left-aligned
//   U      upper case
//   < > ^  align left, right or centre in the width (the last wins)
//   ( )    negative values in brackets: "(5.00)" instead of "-5.00"
//   C      compact: blanks around the text are removed
//   %      blanks removed and a "%" appended
// Any other character is ignored.

// Formats value with 8 decimals and applies format in width. Without a
// decimals digit in the format the text is first cut to width - 1
// characters; with one, the rounding to those decimals sees every digit
// (12345.678 with "2" in width 8 gives "12345.68"). The result keeps at most
// width + 1 characters, so out must hold width + 2. A width below 1 gives an
// empty text. Returns out.
char* FormatNumber(char* out, const char* format, int width, double value);

// Applies format (see above) to a number text. A null or empty format leaves
// the text unchanged. Returns text.
char* ApplyNumberFormat(char* text, const char* format, int width);

// Gives the number text exactly `decimals` decimals, rounding half up on the
// digits (RoundDigits) or appending zeros, and never more decimals than the
// width allows. A text holding an exponent letter is left unchanged; when no
// decimal fits, the text becomes its whole value rounded. Returns text.
char* SetDecimals(char* text, int decimals, int width);

// Keeps the text up to and including `last`, rounding half up on the first
// digit dropped: "9.96" kept to one decimal gives "10.0", "-9.96" gives
// "-10.0". May make the text one character longer than the kept part, never
// longer than the text was. Returns begin.
char* RoundDigits(char* begin, char* last);

// Inserts "," between every group of three digits of the whole part of a
// right-aligned number text, taking one leading blank per comma (without room
// the leading characters are overwritten); misplaced commas are removed.
// Returns text.
char* InsertThousands(char* text);

// When the text's value (Atof) is negative, its first "-" becomes "(" and ")"
// is appended. Returns text.
char* BracketNegative(char* text);

// Writes the negated value of the text with 8 decimals (DoubleToFixed), cut to
// width characters; a text whose value is 0 stays. Returns text.
char* NegateText(char* text, int width);

// --- Blanks, alignment and characters --------------------------------------

char* TrimRight(char* text);                 // removes trailing blanks
char* TrimLeft(char* text);                  // removes leading blanks
char* PadRight(char* text, int width);       // blanks up to width, then cut at width
char* AlignLeft(char* text, int width);      // TrimLeft, then PadRight
// TrimRight; a shorter text is moved right and blanks fill the front up to
// width characters. A longer text is not cut.
char* AlignRight(char* text, int width);
// Trims both ends; when shorter than width by d > 1 characters, d / 2 blanks
// go in front; then PadRight to width.
char* CentreText(char* text, int width);
char* StripBlanks(char* text);               // removes every blank, tab, CR and LF
char* RemoveChar(char* text, char c);        // removes every c
// Removes every comma keeping the length: the text before each comma moves
// one place right and a blank enters at the front ("2,345" gives " 2345").
char* RemoveCommas(char* text);

// Looks for the decimal point `point` in text. Returns 1 when the text holds
// an exponent letter "E" or "e"; otherwise 0. In both cases *pointAt is the
// first point (nullptr when none) and *end the terminating zero.
int FindDecimalPoint(char* text, char point, char** pointAt, char** end);

// The first place in text where pattern occurs, comparing in lower case;
// text itself for an empty pattern; nullptr when absent.
const char* FindTextNoCase(const char* text, const char* pattern);

// --- Run-time wrappers -----------------------------------------------------
// Each does what the C run-time function of the same name does, without any
// dependence on the process locale.

double Pow(double base, double exponent);                       // pow
long double PowL(long double base, long double exponent);       // powl
// itoa(value, out, 10): decimal text of value into out (12 characters
// suffice). Returns out.
char* Itoa(int value, char* out);
// fcvt(value, decimals, decpt, sign): the digits of value rounded to
// `decimals` decimals (at most 19 significant digits, without leading zeros),
// *decpt the position of the decimal point within them (zero or negative when
// the point lies before the digits), *sign 1 for a negative value.
std::string Fcvt(double value, int decimals, int* decpt, int* sign);
double Modf(double value, double* whole);                       // modf
double Fmod(double value, double divisor);                      // fmod
// stricmp: <0, 0, >0 comparing the texts in lower case (ASCII).
int Stricmp(const char* a, const char* b);
char* Strupr(char* text);                                       // strupr (ASCII), returns text
// strdup: a copy in memory from malloc, which the caller frees with free().
char* Strdup(const char* text);

}  // namespace Strtools
