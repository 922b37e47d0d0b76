// Dates where the user sees and types them: every date box, every date cell
// and every date shown beside them reads and writes its text here, so that
// all of them show a year with its four digits and take the same typed
// forms.
//
// A stored date is the engine's integer: yyyymmdd, or the month form yyyymm
// for a value up to 999999 (a month stands for its first day). The month
// form takes every value below 1000000, so a day of the years 1 to 99
// (00990101 is 990101) cannot be stored as a day: the engine reads it as a
// month of another year (990101 is January 9901). Such years are refused
// where they are typed; years 100 to 9999 are stored as typed.

#ifndef KELVO_DATETEXT_H
#define KELVO_DATETEXT_H

#include <QDate>
#include <QString>

namespace kelvo {

// The first and last years a typed date may have: the days a stored date
// holds as yyyymmdd.
inline constexpr int kFirstStoredYear = 100;
inline constexpr int kLastStoredYear = 9999;

// Why a date field cannot hold `date`, as a phrase ("a date before the
// year 100 cannot be stored"); empty for a real day of the years
// kFirstStoredYear to kLastStoredYear, the days a stored date holds as
// yyyymmdd. The one rule of the date boxes (ReadTypedDate) and the imports.
inline QString StoredDateProblem(const QDate& date) {
  if (!date.isValid()) return QStringLiteral("no such day");
  if (date.year() < kFirstStoredYear)
    return QStringLiteral("a date before the year %1 cannot be stored").arg(kFirstStoredYear);
  if (date.year() > kLastStoredYear)
    return QStringLiteral("a date after the year %1 cannot be stored").arg(kLastStoredYear);
  return QString();
}

// "dd/mm/yyyy" with the program's date separator, the year with four digits
// (01/01/0100); empty for a null date.
QString DateText(const QDate& date);

// The text of a stored date field's integer: a real date as DateText (a
// month form as its first day), 0 as the empty text, and a value that is no
// real date as stored (TKelvo::StoredPDateText: 31/02/2025, 13/2025, -1).
QString StoredDateText(int stored);

// A typed date: "d/m/yyyy" (also with "." or "-" and the program's date
// separator between the parts), the year with two digits (00-49 = 20xx,
// 50-99 = 19xx) or with four (taken as typed: 0999 is the year 999).
// `refusal` says why the text is not taken and `date` is then null:
// "Invalid date." for text that is no date (a day the month lacks, a year
// of one, three or more than four digits, the year 0), and a sentence
// saying so for a year before the first a stored date holds. A year being
// typed ("01/04/202") is thus no date until its last digit.
struct TTypedDate {
  QDate date;
  QString refusal;
};
TTypedDate ReadTypedDate(const QString& text);

}  // namespace kelvo

#endif  // KELVO_DATETEXT_H
