/*
 * Keeps the series of a chart and works out what is written and which colours are used for them.
 * AddSeries hands back the stored series, which the caller then fills with points. MarkText builds
 * on FormatValue, and SeriesColor falls back on PaletteColor. Nothing is cached, so shares follow
 * the points as they are at the call.
 */
#include "Chart.h"

#include <cmath>

namespace kchart {

TSeries& TChart::AddSeries(const QString& name, SeriesKind kind, const QColor& color) {
  TSeries s;
  s.name = name;
  s.kind = kind;
  s.color = color;
  series.push_back(std::move(s));
  return series.back();
}

TSeries* TChart::FindSeries(const QString& name) {
  for (TSeries& s : series)
    if (s.name == name) return &s;
  return nullptr;
}

void TChart::ClearSeriesData() {
  for (TSeries& s : series) s.Clear();
}

// By default the magnitude is rounded first, halves away from zero, then commas go in from the
// right: 1234567 becomes 1234,567 and then 1,234,567. The sign comes last, and -0.4 gives "0", not
// "-0".
QString TChart::FormatValue(double value) const {
  if (valueFormat) return valueFormat(value);
  QString digits = QString::number(std::llround(std::fabs(value)));
  for (int i = digits.size() - 3; i > 0; i -= 3) digits.insert(i, ',');
  return (value < 0 && digits != QLatin1String("0")) ? "-" + digits : digits;
}

// Both indexes must be in range; they are not checked. Shares are taken of absolute values, so 75
// and -25 give 75.00% and 25.00%, and a total of zero gives 0.00%.
QString TChart::MarkText(size_t seriesIndex, size_t point) const {
  const TSeries& s = series[seriesIndex];
  const TPoint& pt = s.points[point];
  auto percent = [](double part, double whole) {
    return QString::number(whole != 0 ? part / whole * 100 : 0, 'f', 2) + '%';
  };
  auto seriesShare = [&] {
    double total = 0;
    for (const TPoint& p : s.points) total += std::fabs(p.value);
    return percent(std::fabs(pt.value), total);
  };
  auto pointShare = [&] {
    double total = 0;
    // A series too short to have this point adds nothing.
    for (const TSeries& other : series)
      if (point < other.points.size()) total += std::fabs(other.points[point].value);
    return percent(std::fabs(pt.value), total);
  };
  switch (s.marksStyle) {
    case MarksStyle::Value: return FormatValue(pt.value);
    case MarksStyle::Percent: return seriesShare();
    case MarksStyle::Label:
    case MarksStyle::Legend: return pt.label;
    case MarksStyle::LabelPercent: return pt.label + ' ' + seriesShare();
    case MarksStyle::LabelValue: return pt.label + ' ' + FormatValue(pt.value);
    case MarksStyle::PercentTotal: return pointShare();
    case MarksStyle::LabelPercentTotal: return pt.label + ' ' + pointShare();
    case MarksStyle::XValue: return QString::number(point);
  }
  // Reached when marksStyle holds a number outside the enum.
  return FormatValue(pt.value);
}

QString TChart::NothingToDraw() const {
  if (series.empty()) return QStringLiteral("Nothing to draw: the chart has no series.");
  for (const TSeries& s : series)
    if (!s.points.empty()) return QString();
  return QStringLiteral("Nothing to draw: no series of the chart has a point.");
}

QColor TChart::SeriesColor(size_t index) const {
  const QColor c = index < series.size() ? series[index].color : QColor();
  return c.isValid() ? c : PaletteColor(index);
}

// The index wraps round: with eight colours, index 8 gets the first one again.
QColor TChart::PaletteColor(size_t index) {
  static const QColor kPalette[] = {QColor(0x2e, 0x7d, 0x32), QColor(0xc6, 0x28, 0x28),
                                    QColor(0x15, 0x65, 0xc0), QColor(0xf9, 0xa8, 0x25),
                                    QColor(0x6a, 0x1b, 0x9a), QColor(0x00, 0x83, 0x8f),
                                    QColor(0xef, 0x6c, 0x00), QColor(0x5d, 0x40, 0x37)};
  return kPalette[index % (sizeof kPalette / sizeof kPalette[0])];
}

}  // namespace kchart
