/*
 * Turns a number into text by choosing one section of the pattern and filling in its digits.
 * FormatPattern picks the section by sign and by whether the value rounds to zero, then passes
 * FormatSection a value without its sign. FormatSection treats the span from the first to the last
 * unquoted placeholder as the number and the rest as literal text. Sections keeps the quotes in
 * place because the later steps still need them to tell literal characters from placeholders.
 */
#include "PatternFormat.h"

#include <QStringList>
#include <cmath>

namespace {

// Splits on ';' outside quotes.
QStringList Sections(const QString& pattern) {
  // Starting with one empty section means the list is never empty, so callers may read index 0
  // unchecked.
  QStringList out{QString()};
  QChar quote;
  for (QChar c : pattern) {
    if (!quote.isNull()) {
      if (c == quote) quote = QChar();
      out.last() += c;
    } else if (c == '"' || c == '\'') {
      quote = c;
      out.last() += c;
    } else if (c == ';') {
      out << QString();
    } else {
      out.last() += c;
    }
  }
  return out;
}

bool IsPlaceholder(QChar c) { return c == '0' || c == '#' || c == '.' || c == ','; }

// Copies literal text, dropping the quotes around quoted parts.
QString Literal(const QString& s) {
  QString out;
  QChar quote;
  for (QChar c : s) {
    if (!quote.isNull()) {
      if (c == quote)
        quote = QChar();
      else
        out += c;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else {
      out += c;
    }
  }
  return out;
}

// Formats a non-negative value with one section.
QString FormatSection(double value, const QString& section) {
  int first = -1, last = -1;
  QChar quote;
  for (int i = 0; i < section.size(); ++i) {
    const QChar c = section[i];
    if (!quote.isNull()) {
      if (c == quote) quote = QChar();
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      continue;
    }
    if (IsPlaceholder(c)) {
      if (first < 0) first = i;
      last = i;
    }
  }
  // A section without placeholders is pure text: a zero section of "nil" prints nil, without the
  // value.
  if (first < 0) return Literal(section);
  const QString prefix = Literal(section.left(first));
  const QString suffix = Literal(section.mid(last + 1));
  const QString core = section.mid(first, last - first + 1);
  const int point = core.indexOf('.');
  const QString intPart = point < 0 ? core : core.left(point);
  const QString fracPart = point < 0 ? QString() : core.mid(point + 1);
  const int minInt = intPart.count('0');
  const bool thousands = intPart.contains(',');
  const int maxDec = fracPart.count('0') + fracPart.count('#');
  const int minDec = fracPart.count('0');

  // Rounds to the most decimals allowed, then trims zeros down to the required ones: 2.5 with
  // "0.0##" goes from "2.500" to "2.5".
  QString digits = QString::number(value, 'f', maxDec);
  QString whole = digits, frac;
  if (maxDec > 0) {
    whole = digits.section('.', 0, 0);
    frac = digits.section('.', 1, 1);
    while (frac.size() > minDec && frac.endsWith('0')) frac.chop(1);
  }
  if (whole == QLatin1String("0") && minInt == 0) whole.clear();
  while (whole.size() < minInt) whole.prepend('0');
  // Works from the right so that an insertion does not shift the positions still to come:
  // "1234567" becomes "1234,567", then "1,234,567".
  if (thousands)
    for (int i = whole.size() - 3; i > 0; i -= 3) whole.insert(i, ',');
  QString out = prefix + whole;
  if (!frac.isEmpty()) out += '.' + frac;
  // A zero under "#.##" has lost both parts by now; this keeps one digit visible.
  if (whole.isEmpty() && frac.isEmpty()) out += '0';
  return out + suffix;
}

// True when the value shows as zero with the section's decimals.
bool ShowsAsZero(double value, const QString& section) {
  const int point = section.indexOf('.');
  int decimals = 0;
  if (point >= 0)
    for (int i = point + 1; i < section.size() && (section[i] == '0' || section[i] == '#'); ++i)
      ++decimals;
  const QString s = QString::number(std::fabs(value), 'f', decimals);
  for (QChar c : s)
    if (c != '0' && c != '.') return false;
  return true;
}

}  // namespace

QString FormatPattern(double value, const QString& pattern) {
  if (!std::isfinite(value)) return QString();
  if (pattern.isEmpty()) return QString::number(value, 'g', 15);
  const QStringList sections = Sections(pattern);
  // Tested before the sign, so -0.004 with "0.00" prints "0.00" and not "-0.00".
  if (ShowsAsZero(value, sections[0])) {
    if (sections.size() >= 3) return FormatSection(0, sections[2]);
    return FormatSection(0, sections[0]);
  }
  if (value < 0) {
    // An empty negative section falls back to the first with a minus sign, whereas an empty zero
    // section prints nothing.
    if (sections.size() >= 2 && !sections[1].isEmpty()) return FormatSection(-value, sections[1]);
    return '-' + FormatSection(-value, sections[0]);
  }
  return FormatSection(value, sections[0]);
}

QString FormatMissing(const QString& pattern) {
  const QStringList sections = Sections(pattern);
  return sections.size() >= 4 ? Literal(sections[3]) : QString();
}
