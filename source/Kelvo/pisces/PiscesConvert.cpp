/*
 * Turns the texts of a PISCES exchange into numbers, booleans, dates and periods, and turns such
 * values back into text. Lenient readers pick the digits out of almost any text, strict ones throw
 * EConvertError, and the Safe ones answer 0, false or a null date instead. The number writers all
 * end in RoundedFixed, which works on decimal digits rather than on the binary value. Short dates
 * go through ParseShortDate, and periods are taken apart piece by piece by SplitPeriodPart. Apart
 * from a few constant patterns compiled once, nothing is kept between calls.
 */
#include "PiscesConvert.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cmath>
#include <limits>
#include <string>

#include <QRegularExpression>

#include "Kelvo.h"
#include "KelvoDLL.h"

namespace pisces {

namespace {

[[noreturn]] void NotAnInteger(const QString& text) {
  throw EConvertError(("'" + text + "' is not a valid integer value").toStdString());
}

// Accepts ASCII digits only; QChar::isDigit would also take the digits of other scripts.
bool IsDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// Optional sign, digits, one optional "." with digits, optional exponent;
// at least one digit before the exponent. Blanks around are the caller's.
bool IsDecimalNumber(const QString& s) {
  int i = 0;
  const int n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  int digits = 0;
  while (i < n && IsDigit(s[i])) ++i, ++digits;
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && IsDigit(s[i])) ++i, ++digits;
  }
  // Digits on either side of the point are enough: "5." and ".5" pass, "." and "+" do not.
  if (digits == 0) return false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    int expDigits = 0;
    while (i < n && IsDigit(s[i])) ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  // Anything left over, such as a unit or a second point, makes the text no number.
  return i == n;
}

// The value's fixed-point text with `decimals` decimals, rounded half away
// from zero on its 15 significant digits (as a valuer reads the figure, so
// 1.0005 gives 1.001 with three decimals).
QString RoundedFixed(double value, int decimals) {
  if (!std::isfinite(value)) return QString();
  char buf[64];
  // d.dddddddddddddde±x: 15 significant digits.
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific, 14);
  const std::string sci(buf, res.ptr);
  const size_t e = sci.find('e');
  // Drops the point after the first digit, leaving bare digits: 1.0005 gives "100050000000000"
  // with exponent 0.
  std::string digits = sci.substr(0, 1) + sci.substr(2, e - 2);  // 15 digits
  const int exponent = std::stoi(sci.substr(e + 1));
  // digits d0 d1 ... stand for d0.d1d2... x 10^exponent. Position of the
  // decimal point within `digits`: exponent + 1 (may be <= 0 or > 15).
  int point = exponent + 1;
  // Puts leading zeros in front of a value below 1, so that one whole digit exists. For 0.05 the
  // exponent is -2 and `point` -1, so two zeros go in and the digits "005..." read as 0.05.
  if (point <= 0) {
    digits.insert(0, static_cast<size_t>(1 - point), '0');
    point = 1;
  }
  if (static_cast<int>(digits.size()) < point + decimals + 1)
    digits.append(static_cast<size_t>(point + decimals + 1 - static_cast<int>(digits.size())), '0');
  // Keep point + decimals digits, rounding on the next one.
  const size_t keep = static_cast<size_t>(point + decimals);
  // Looks at one digit only, already rounded to 15 places. For 1.0005 with three decimals `keep`
  // is 4 and digits[4] is '5', so "1000" becomes "1001". The padding above guarantees that this
  // digit exists.
  const bool up = digits[keep] >= '5';
  digits.resize(keep);
  if (up) {
    int i = static_cast<int>(keep) - 1;
    while (i >= 0 && digits[static_cast<size_t>(i)] == '9') digits[static_cast<size_t>(i--)] = '0';
    // The carry ran through every digit: 9.9996 with three decimals keeps "9999", which turns to
    // "0000", gets a leading 1 and moves the point on, giving "10.000".
    if (i < 0) {
      digits.insert(0, 1, '1');
      ++point;
    } else {
      ++digits[static_cast<size_t>(i)];
    }
  }
  std::string whole = digits.substr(0, static_cast<size_t>(point));
  const size_t nz = whole.find_first_not_of('0');
  whole = nz == std::string::npos ? "0" : whole.substr(nz);
  std::string out = whole;
  if (decimals > 0) out += "." + digits.substr(static_cast<size_t>(point));
  // A value that rounds to zero loses its sign: -0.0004 with three decimals is "0.000", not
  // "-0.000".
  const bool zero = out.find_first_not_of("0.") == std::string::npos;
  if (value < 0 && !zero) out.insert(0, 1, '-');
  return QString::fromStdString(out);
}

// Reads day, month and year in that order, with the year in exactly four digits. `*date` is
// written only on success.
bool ParseShortDate(const QString& text, QDate* date) {
  const QString t = text.trimmed();
  const QChar sep = TKelvo::DateSeparator();
  const QStringList parts = t.split(sep);
  if (parts.size() != 3) return false;
  int values[3];
  for (int i = 0; i < 3; ++i) {
    const QString& p = parts[i];
    const int maxLen = i == 2 ? 4 : 2;
    const int minLen = i == 2 ? 4 : 1;
    if (p.size() < minLen || p.size() > maxLen) return false;
    for (QChar c : p)
      if (!IsDigit(c)) return false;
    // Cannot fail: the part is one to four ASCII digits.
    values[i] = p.toInt();
  }
  const QDate d(values[2], values[1], values[0]);
  if (!d.isValid()) return false;
  *date = d;
  return true;
}

}  // namespace

// Works in three steps: consume the leading signs, decide which separator is the decimal one, then
// keep only digits and points. It never throws; a text that yields no finite number gives 0.
double LenientNumber(const QString& text) {
  int i = 0;
  const int n = text.size();
  bool negative = false;
  while (i < n && (text[i] == ' ' || text[i] == '\t' || text[i] == '(' || text[i] == '+' || text[i] == '-')) {
    if (text[i] == '-') negative = !negative;
    ++i;
  }
  QString s = text.mid(i);
  bool swap = false;
  if (!s.isEmpty() && s[0] == ',') {
    swap = true;
  } else {
    const int points = s.count(QLatin1Char('.'));
    if (points > 1) swap = true;
    else if (points == 1) {
      // Only a comma after the point marks the continental form: "1.234,5" is exchanged, while
      // "1,234.5" is not because its comma comes first.
      const int comma = s.indexOf(QLatin1Char(','), s.indexOf(QLatin1Char('.')));
      swap = comma >= 0;
    }
  }
  QString kept;
  kept.reserve(s.size());
  for (QChar c : s) {
    // After the exchange the decimal comma is kept as a point, and the former points become
    // commas, which the next test drops: "1.234,5" leaves "1234.5".
    if (swap && c == ',') c = QLatin1Char('.');
    else if (swap && c == '.') c = QLatin1Char(',');
    if (IsDigit(c) || c == '.') kept += c;
  }
  if (kept.isEmpty()) return 0.0;
  if (kept.startsWith('.')) kept.prepend('0');
  if (kept.endsWith('.')) kept.append('0');
  bool ok = false;
  const double v = kept.toDouble(&ok);  // QString::toDouble reads "." whatever the locale
  if (!ok || !std::isfinite(v)) return 0.0;  // "1.2.3" after the exchange: junk
  return negative ? -v : v;
}

// Interprets the text a second time by strict patterns and compares the two results. A change to
// the rules of LenientNumber has to be matched in the patterns here.
bool ReadsAsWritten(const QString& text) {
  const QString t = text.trimmed();
  if (t.isEmpty() || t == QLatin1String("-")) return true;
  // The figure as a reader takes it, compared with what LenientNumber makes
  // of it (which drops every character but digits and separators).
  static const QRegularExpression english(QStringLiteral(R"(^([+-]?)((?:\d+|\d{1,3}(?:,\d{3})+)?(?:\.\d*)?)$)"));
  static const QRegularExpression continental(
      QStringLiteral(R"(^([+-]?)((?:\d{1,3}(?:\.\d{3})+(?:,\d*)?|\d*,\d+))$)"));
  // The English form is tried first because some texts fit both patterns: "1.234" is 1.234 and
  // "1,234" is 1234, which is also how LenientNumber takes them.
  QRegularExpressionMatch m = english.match(t);
  QString digits;
  if (m.hasMatch()) {
    digits = m.captured(2).remove(QLatin1Char(','));
  } else {
    m = continental.match(t);
    if (!m.hasMatch()) return false;
    // "12,5" gets here as 12.5, while LenientNumber, seeing no point, drops the comma and makes
    // 125; the final comparison then gives false.
    digits = m.captured(2).remove(QLatin1Char('.')).replace(QLatin1Char(','), QLatin1Char('.'));
  }
  static const QRegularExpression digit(QStringLiteral("\\d"));  // made once: each new one is compiled anew
  // The English pattern also matches a text without digits, such as "+" or ".", which is refused
  // here.
  if (!digits.contains(digit)) return false;
  if (digits.startsWith(QLatin1Char('.'))) digits.prepend(QLatin1Char('0'));
  if (digits.endsWith(QLatin1Char('.'))) digits.append(QLatin1Char('0'));
  bool ok = false;
  double v = digits.toDouble(&ok);
  if (!ok || !std::isfinite(v)) return false;
  if (m.captured(1) == QLatin1String("-")) v = -v;
  return v == LenientNumber(text);
}

int LenientInteger(const QString& text) {
  const double v = std::nearbyint(LenientNumber(text));  // default rounding: halves to even
  // The range is tested on the double, before the cast, because casting a value that does not fit
  // an int is undefined. 2.5 gives 2 and 3.5 gives 4.
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) NotAnInteger(text);
  return static_cast<int>(v);
}

// Skips leading blanks only, so "12 " throws; SafeStrToInt trims the text before calling.
int StrictInteger(const QString& text) {
  QString t = text;
  while (!t.isEmpty() && t[0] == ' ') t.remove(0, 1);
  int i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  // Reached by an empty text and by a lone sign.
  if (i == t.size()) NotAnInteger(text);
  for (int k = i; k < t.size(); ++k)
    if (!IsDigit(t[k])) NotAnInteger(text);
  bool ok = false;
  const int v = t.toInt(&ok);
  // With the form already checked, only overflow is left to fail: "2147483648" throws.
  if (!ok) NotAnInteger(text);
  return v;
}

double SafeStrToFloat(const QString& text) {
  const QString t = text.trimmed();
  if (!IsDecimalNumber(t)) return 0.0;
  bool ok = false;
  const double v = t.toDouble(&ok);
  // A well-formed number too large for a double, such as "1e999", also gives 0.
  return ok && std::isfinite(v) ? v : 0.0;
}

int SafeStrToInt(const QString& text) {
  try {
    return StrictInteger(text.trimmed());
  } catch (const EConvertError&) {
    return 0;
  }
}

QString FloatToXMLStr0(double value) { return RoundedFixed(value, 0); }
QString FloatToXMLStr3(double value) { return RoundedFixed(value, 3); }
QString FloatToXMLStr5(double value) { return RoundedFixed(value, 5); }

QString FloatToPlainStr(double value) {
  if (!std::isfinite(value)) return QString();
  // Zero is answered first because its logarithm below would be minus infinity.
  if (value == 0) return QStringLiteral("0");
  // Decimals that leave 15 significant digits; a value of 10^15 or more
  // has more whole digits than that and is written whole.
  const int magnitude = static_cast<int>(std::floor(std::log10(std::fabs(value))));
  // For 0.8 the magnitude is -1, so 15 decimals are asked for and the zeros are cut off
  // afterwards; for 1234.5 it is 3, giving 11 decimals.
  QString text = RoundedFixed(value, std::max(0, 14 - magnitude));
  // Zeros are cut only behind a point, so that 100 does not shrink to 1.
  if (text.contains(QLatin1Char('.'))) {
    while (text.endsWith(QLatin1Char('0'))) text.chop(1);
    if (text.endsWith(QLatin1Char('.'))) text.chop(1);
  }
  return text;
}

bool StrictBool(const QString& text) {
  const QString t = text.trimmed();
  // Tested before the words, so "0.0" is false and "-1" is true; this check also ensures that the
  // conversion gets a well-formed number.
  if (IsDecimalNumber(t)) return t.toDouble() != 0.0;
  if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) return true;
  if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) return false;
  throw EConvertError(("'" + text + "' is not a valid boolean value").toStdString());
}

bool SafeStrToBool(const QString& text) {
  try {
    return StrictBool(text);
  } catch (const EConvertError&) {
    return false;
  }
}

// Compares the text as it stands, without trimming, so " yes" throws.
bool WordBool(const QString& text) {
  static const char* const kTrue[] = {"1", "true", "yes", "t", "y"};
  static const char* const kFalse[] = {"0", "false", "no", "f", "n"};
  for (const char* w : kTrue)
    if (text.compare(QLatin1String(w), Qt::CaseInsensitive) == 0) return true;
  for (const char* w : kFalse)
    if (text.compare(QLatin1String(w), Qt::CaseInsensitive) == 0) return false;
  throw EConvertError(("Unable to convert the string \"" + text + "\" to a boolean").toStdString());
}

QDate XMLStrToDate(const QString& text) {
  const int a = text.indexOf(QLatin1Char('-'));
  if (a < 0) return QDate();
  // Stands outside the try block and before the search for the second "-", so a bad year throws
  // even when the rest is no date: "abc-1" throws, while "2003-1" gives a null date.
  const int year = StrictInteger(text.left(a));
  const int c = text.indexOf(QLatin1Char('-'), a + 1);
  if (c < 0) return QDate();
  int month = 0, day = 0;
  try {
    // Month and day are read leniently, so stray characters around the digits are dropped; the
    // QDate check below still refuses a month of 13.
    month = LenientInteger(text.mid(a + 1, c - a - 1));
    day = LenientInteger(text.mid(c + 1));
  } catch (const EConvertError&) {
    return QDate();  // out of range: no date
  }
  if (year == 0 || month == 0 || day == 0) return QDate();
  const QDate d(year, month, day);
  return d.isValid() ? d : QDate();
}

QDate SafeStrToDate(const QString& text) {
  QDate d;
  return ParseShortDate(text, &d) ? d : QDate();
}

QDate StrToDate(const QString& text) {
  QDate d;
  if (!ParseShortDate(text, &d)) throw EConvertError(("'" + text + "' is not a valid date").toStdString());
  return d;
}

PField* Field(PDataSet* table, const char* name) {
  PField* f = table->FieldByName(name);
  if (!f) throw EConvertError(std::string("Field '") + name + "' not found");
  return f;
}

PField* Field(PDataSet* table, const char* base, int n) {
  // Names count from 1 but the table's index from 0: n = 1 asks for index 0. An n below 1 is not
  // looked up and ends in the same exception.
  PField* f = n >= 1 ? table->IndexedFieldByName(base, n - 1) : nullptr;
  if (!f) throw EConvertError(std::string("Field '") + base + std::to_string(n) + "' not found");
  return f;
}

// Takes a long long so that a caller can test a value before narrowing it to the field's type. The
// type codes must agree with those GetDataType returns.
bool FieldHoldsInteger(PField* field, long long value) {
  switch (field->GetDataType()) {
    case 0:  // long
    case 2:  // date
      return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
    case 1:  // short
      return value >= std::numeric_limits<std::int16_t>::min() && value <= std::numeric_limits<std::int16_t>::max();
    default:
      return true;
  }
}

QString IntegerFieldRange(PField* field) {
  if (field->GetDataType() == 1) return QStringLiteral("-32768 to 32767");
  return QStringLiteral("-2147483648 to 2147483647");
}

void SetFieldDateFromStr(PDataSet* table, const char* fieldName, const QString& text) {
  PField* field = Field(table, fieldName);
  QString t = text.trimmed();
  // Tested before the brackets come off: an empty text clears the date, but "[]" is no date and
  // leaves the field as it is.
  if (t.isEmpty()) {
    field->SetAsInteger(0);
    return;
  }
  if (t == QLatin1String("+")) return;
  const bool bracketed = t.startsWith('[');
  if (bracketed) t.remove('[').remove(']');
  QDate d;
  if (!ParseShortDate(t, &d)) return;
  // An integer value of 0 stands for no date, so a bracketed date replaces an existing one but
  // never fills an empty field.
  if (bracketed && field->AsInteger() == 0) return;
  TKelvo::SetFieldDate(table, fieldName, d);
}

QString FieldDateToStr(PDataSet* table, const char* fieldName) {
  try {
    PField* f = table->FieldByName(fieldName);
    return f ? TKelvo::PDateToStr(f->AsDate()) : QString();
  } catch (const std::exception&) {
    return QString();
  }
}

// The parameters run from years to days, the text from days to years: PeriodToStr(1, 2, 3) gives
// "3/2/1".
QString PeriodToStr(int years, int months, int days) {
  return QStringLiteral("%1/%2/%3").arg(days).arg(months).arg(years);
}

int SplitPeriodPart(const QString& text, QString* rest) {
  // Cleared before `text` is read, so `rest` must not point to the same string as `text`;
  // StrToPeriod alternates between two strings for this reason.
  rest->clear();
  if (text.isEmpty()) return 0;
  for (int i = 0; i < text.size(); ++i) {
    if (text[i] == '/' || text[i] == '\\') {
      *rest = text.mid(i + 1);
      return StrictInteger(text.left(i));
    }
  }
  return StrictInteger(text);
}

Period StrToPeriod(const QString& text) {
  Period p;
  if (!text.contains('/') && !text.contains('\\')) {
    // A text without a separator counts years, not days, and is read leniently: "5" is five years,
    // whereas "5/" is five days.
    p.years = LenientInteger(text);
    return p;
  }
  QString rest;
  // For "10/6/2" this takes 10 days and leaves "6/2", then come 6 months and last 2 years. A
  // missing part arrives as an empty text and gives 0.
  p.days = SplitPeriodPart(text, &rest);
  QString next;
  p.months = SplitPeriodPart(rest, &next);
  p.years = SplitPeriodPart(next, &rest);
  return p;
}

QDate AddPeriod(const QString& period, const QDate& date) {
  const Period p = StrToPeriod(period);
  // Parts beyond the whole range of dates are refused before Qt's date
  // arithmetic sees them (a month count near the int limit overflows it).
  constexpr long long kLastYear = 9999;
  // llabs widens to long long first, so even the smallest int has an absolute value. The
  // comparisons use long long limits for the same reason.
  if (std::llabs(p.years) > kLastYear || std::llabs(p.months) > 12 * kLastYear ||
      std::llabs(p.days) > 366 * kLastYear)
    return QDate();
  // QDate::addYears keeps month and day and turns 29 February into
  // 28 February in a year without it; addMonths clamps the day likewise.
  const QDate moved = date.addYears(p.years).addMonths(p.months).addDays(p.days);
  // The order of the steps shows in the result: 30/01/2003 plus one month and one day goes to 28
  // February and then 1 March, while adding the day first would end on 28 February. A null start
  // date stays null and comes out as a null date.
  return moved.isValid() && moved.year() >= 1 && moved.year() <= kLastYear ? moved : QDate();
}

}  // namespace pisces
