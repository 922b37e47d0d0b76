/*
 * Converts between dates and text using the engine's date separator: two functions format a date
 * or a stored number, and one reads what a user typed and returns either a date or a message.
 */
#include "DateText.h"

#include <QRegularExpression>

#include "Kelvo.h"

namespace kelvo {

QString DateText(const QDate& date) {
  if (!date.isValid()) return QString();
  const QChar s = TKelvo::DateSeparator();
  return QStringLiteral("%1%2%3%4%5")
      .arg(date.day(), 2, 10, QLatin1Char('0'))
      .arg(s)
      .arg(date.month(), 2, 10, QLatin1Char('0'))
      .arg(s)
      .arg(date.year(), 4, 10, QLatin1Char('0'));
}

QString StoredDateText(int stored) {
  if (stored == 0) return QString();
  if (!TKelvo::IsRealPDate(stored)) return TKelvo::StoredPDateText(stored);
  // Numbers up to 999999 hold no day, so the first of the month is added: 202403 becomes 20240301.
  return DateText(TKelvo::PDateToDateTime(stored > 999999 ? stored : stored * 100 + 1));
}

TTypedDate ReadTypedDate(const QString& text) {
  static const QRegularExpression re(
      QStringLiteral("^\\s*([0-9]{1,2})(\\D)([0-9]{1,2})(\\D)([0-9]+)\\s*$"));
  const QRegularExpressionMatch m = re.match(text);
  const TTypedDate invalid{QDate(), QStringLiteral("Invalid date.")};
  if (!m.hasMatch()) return invalid;
  const QString separators = QStringLiteral("/.-") + TKelvo::DateSeparator();
  // Each separator is checked by itself, so "1/2.2024" is accepted.
  if (!separators.contains(m.captured(2)) || !separators.contains(m.captured(4))) return invalid;
  const QString digits = m.captured(5);
  if (digits.size() != 2 && digits.size() != 4) return invalid;
  int year = digits.toInt();
  // 49 becomes 2049 and 50 becomes 1950.
  if (digits.size() == 2) year += year < 50 ? 2000 : 1900;
  const QDate date(year, m.captured(3).toInt(), m.captured(1).toInt());
  if (year < 1 || !date.isValid()) return invalid;
  // A real calendar date can still be refused here, with the reason in the message.
  if (const QString problem = StoredDateProblem(date); !problem.isEmpty())
    return {QDate(), QStringLiteral("Invalid date: ") + problem + QLatin1Char('.')};
  return {date, QString()};
}

}  // namespace kelvo
