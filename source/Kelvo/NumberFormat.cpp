/*
 * Turns numbers into display text and typed text back into numbers. FormatNumber reads decimals,
 * grouping and percent sign from the picture and mostly leaves the digits to Fixed. ParseNumber
 * strips the decoration first and lets CommasSeparateThousands judge the commas before it removes
 * them.
 */
#include "NumberFormat.h"

#include <QRegularExpression>
#include <cmath>

namespace kelvo {
namespace {

// `value` rounded to `decimals`, optionally with thousands commas.
QString Fixed(double value, int decimals, bool grouped) {
  QString s = QString::number(std::fabs(value), 'f', decimals);
  if (grouped) {
    int point = s.indexOf('.');
    if (point < 0) point = s.size();
    // Works leftwards from the point, so an insertion does not shift the places still to come:
    // 1250000 gets commas at 4 and then 1, giving 1,250,000.
    for (int i = point - 3; i > 0; i -= 3) s.insert(i, ',');
  }
  // A value that rounds to zero shows no minus sign.
  const bool negative = value < 0 && s.contains(QRegularExpression(QStringLiteral("[1-9]")));
  return negative ? "-" + s : s;
}

int DecimalsAfterPoint(const QString& picture) {
  const int point = picture.indexOf('.');
  if (point < 0) return 0;
  int n = 0;
  for (int i = point + 1; i < picture.size() && (picture[i] == '0' || picture[i] == '#'); ++i) ++n;
  return n;
}

}  // namespace

QString FormatNumber(double value, const QString& format) {
  if (format.startsWith('%')) {  // printf picture "%.Nf" with an optional "%%"
    int decimals = 6;
    const int point = format.indexOf('.');
    // Takes the digits between "." and "f": "%.3f%%" gives 3.
    if (point >= 0) decimals = format.mid(point + 1).section('f', 0, 0).toInt();
    return Fixed(value, decimals, false) +
           (format.endsWith(QLatin1String("%%")) ? QStringLiteral("%") : QString());
  }
  if (format == QLatin1String("#,##0;(#,##0)")) {
    const QString s = Fixed(std::fabs(value), 0, true);
    // -1250 shows as (1,250), but -0.4 rounds to 0 and gets no parentheses.
    return (value < 0 && s != QLatin1String("0")) ? "(" + s + ")" : s;
  }
  if (format.isEmpty()) return QString::number(value, 'g', 15);
  const bool grouped = format.startsWith(',') || format.contains(QLatin1String("#,"));
  const bool percent = format.endsWith('%');
  return Fixed(value, DecimalsAfterPoint(format), grouped) +
         (percent ? QStringLiteral("%") : QString());
}

bool CommasSeparateThousands(const QString& number) {
  if (!number.contains(',')) return true;
  // Commas only group the whole part in threes: "1,5" is a typing slip (or
  // a decimal comma), never 15.
  static const QRegularExpression grouped(QStringLiteral("^[+-]?\\d{1,3}(,\\d{3})+(\\.\\d*)?$"));
  return grouped.match(number).hasMatch();
}

std::optional<double> ParseNumber(const QString& text) {
  QString s = text.trimmed();
  bool negative = false;
  if (s.startsWith('(') && s.endsWith(')')) {
    negative = true;
    s = s.mid(1, s.size() - 2).trimmed();
  }
  if (s.endsWith('%')) s.chop(1);
  s = s.trimmed();
  if (s.contains(',')) {
    if (!CommasSeparateThousands(s)) return std::nullopt;
    s.remove(',');
  }
  if (s.isEmpty()) return 0.0;
  bool ok = false;
  const double v = s.toDouble(&ok);  // QString::toDouble is locale-free
  if (!ok || !std::isfinite(v)) return std::nullopt;
  return negative ? -v : v;
}

}  // namespace kelvo
