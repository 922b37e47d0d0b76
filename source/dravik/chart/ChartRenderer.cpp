/*
 * Draws a chart from its model with a painter and turns the result into PNG or PDF bytes. Render
 * lays out from the outside in: the title and then the legend each take a strip from the rectangle
 * that is left, and the rest goes either to one pie or to the bars and lines. Colours and texts
 * are looked up by series or slice index, so legend and drawing agree. Both savers build the whole
 * file in memory through Render and hand it to SaveBytes at the end.
 */
#include "ChartRenderer.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <algorithm>
#include <cmath>

#include "SafeFile.h"

namespace kchart {
namespace {

constexpr double kPi = 3.14159265358979323846;

// A "nice" step (1, 2 or 5 times a power of ten) giving about `ticks` steps.
double NiceStep(double range, int ticks) {
  // log10 below needs a positive number.
  if (range <= 0) return 1;
  const double raw = range / ticks;
  // The power of ten at or below the raw step: a range of 130000 in 5 ticks gives raw 26000 and
  // power 10000; 1 and 2 times that are too small, so the step is 50000.
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (raw <= m * power) return m * power;
  return 10 * power;
}

struct Legend {
  QStringList names;
  QStringList values;  // empty, or one per name
  std::vector<QColor> colors;
};

// With a pie the entries are its slices, otherwise the chart's series. Values are filled for a pie
// alone, and the colour fallback uses the same index as the drawing code, which keeps swatch and
// slice alike.
Legend LegendOf(const TChart& chart, const TSeries* pie) {
  Legend l;
  if (pie) {
    for (size_t i = 0; i < pie->points.size(); ++i) {
      l.names << pie->points[i].label;
      if (chart.legendValues) l.values << chart.FormatValue(pie->points[i].value);
      l.colors.push_back(pie->points[i].color.isValid() ? pie->points[i].color
                                                        : TChart::PaletteColor(i));
    }
  } else {
    for (size_t i = 0; i < chart.series.size(); ++i) {
      l.names << (chart.series[i].title.isEmpty() ? chart.series[i].name : chart.series[i].title);
      l.colors.push_back(chart.SeriesColor(i));
    }
  }
  return l;
}

// Draws the legend at the right of `area` and returns the width it took.
double DrawLegend(QPainter& p, const QRectF& area, const Legend& legend) {
  if (legend.names.isEmpty()) return 0;
  const QFontMetricsF fm(p.font());
  double width = 0;
  for (const QString& n : legend.names) width = std::max(width, fm.horizontalAdvance(n));
  double valueWidth = 0;
  for (const QString& v : legend.values) valueWidth = std::max(valueWidth, fm.horizontalAdvance(v));
  const double gap = legend.values.isEmpty() ? 0 : 2 * fm.averageCharWidth();
  const double swatch = fm.height() * 0.7;
  // The widest name and the widest value set the box's width, so that names and values each line
  // up in a column of their own.
  const double boxW = width + gap + valueWidth + swatch + 3 * fm.averageCharWidth() + 4;
  const double boxH = legend.names.size() * fm.height() + 8;
  const QRectF box(area.right() - boxW, area.top() + (area.height() - boxH) / 2, boxW, boxH);
  p.setPen(QPen(Qt::darkGray, 0));
  p.setBrush(Qt::white);
  p.drawRect(box);
  for (int i = 0; i < legend.names.size(); ++i) {
    const double y = box.top() + 4 + i * fm.height();
    p.setPen(Qt::NoPen);
    p.setBrush(legend.colors[i]);
    p.drawRect(QRectF(box.left() + 4, y + (fm.height() - swatch) / 2, swatch, swatch));
    p.setPen(Qt::black);
    p.drawText(QRectF(box.left() + 8 + swatch, y, width + 4, fm.height()), Qt::AlignVCenter,
               legend.names[i]);
    if (i < legend.values.size())
      p.drawText(QRectF(box.left() + 8 + swatch + width + gap, y, valueWidth + 4, fm.height()),
                 Qt::AlignVCenter | Qt::AlignRight, legend.values[i]);
  }
  // Two characters of space are counted in, so that the plot does not touch the box.
  return boxW + fm.averageCharWidth() * 2;
}

// Negative values count as zero. With a side of 300 and explodeBiggest 20, d is 240 / 1.2 = 200;
// the biggest slice moves out by 20 and its rim reaches 120 from the centre, just the radius of a
// pie that is not exploded.
void DrawPie(QPainter& p, const QRectF& area, const TChart& chart, size_t pieIndex) {
  const TSeries& pie = chart.series[pieIndex];
  double total = 0;
  for (const TPoint& pt : pie.points) total += std::max(0.0, pt.value);
  // An exploded slice needs room: the pie shrinks so that it stays inside.
  const double d = std::min(area.width(), area.height()) * 0.8 / (1 + pie.explodeBiggest / 100);
  const QRectF circle(area.center().x() - d / 2, area.center().y() - d / 2, d, d);
  // No points, or none above zero: only an outline is drawn. Returning here also keeps total from
  // being a zero divisor below and guarantees that points[0] exists.
  if (total <= 0) {
    p.setPen(QPen(Qt::darkGray, 0));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(circle);
    return;
  }
  double start = 90.0;  // degrees, counter-clockwise from 3 o'clock; first slice at 12
  // On a tie the first of the biggest slices is pulled out.
  size_t biggest = 0;
  for (size_t i = 1; i < pie.points.size(); ++i)
    if (pie.points[i].value > pie.points[biggest].value) biggest = i;
  for (size_t i = 0; i < pie.points.size(); ++i) {
    const TPoint& pt = pie.points[i];
    // The minus sign makes the slices run clockwise: 75 of 100 spans -270 degrees, from 90 to
    // -180, and the next slice starts there.
    const double span = -360.0 * std::max(0.0, pt.value) / total;
    // White edges part the slices; a slice that is the whole pie has no
    // neighbour, and its edge would be a white seam from the centre.
    p.setPen(std::abs(span) >= 359.99 ? QPen(Qt::NoPen) : QPen(Qt::white, 1));
    p.setBrush(pt.color.isValid() ? pt.color : TChart::PaletteColor(i));
    QRectF slice = circle;
    if (i == biggest && pie.explodeBiggest > 0) {  // pulled out along the middle of its arc
      const double mid = (start + span / 2) * kPi / 180, by = d / 2 * pie.explodeBiggest / 100;
      // Screen y grows downwards, so the sine is subtracted.
      slice.translate(std::cos(mid) * by, -std::sin(mid) * by);
    }
    // drawPie counts in sixteenths of a degree: a start of 90 becomes 1440.
    p.drawPie(slice, int(std::lround(start * 16)), int(std::lround(span * 16)));
    if (pie.showMarks && span != 0) {
      const double mid = (start + span / 2) * kPi / 180;
      // 0.62 of the diameter is 1.24 radii, which puts the middle of the mark outside the rim.
      const QPointF at(circle.center().x() + std::cos(mid) * d * 0.62,
                       circle.center().y() - std::sin(mid) * d * 0.62);
      const QString text = chart.MarkText(pieIndex, i);
      const QFontMetricsF fm(p.font());
      const QRectF r(at.x() - fm.horizontalAdvance(text) / 2 - 2, at.y() - fm.height() / 2,
                     fm.horizontalAdvance(text) + 4, fm.height());
      p.setPen(QPen(Qt::darkGray, 0));
      p.setBrush(QColor(255, 255, 225));
      p.drawRect(r);
      p.setPen(Qt::black);
      p.drawText(r, Qt::AlignCenter, text);
    }
    start += span;
  }
}

// The order matters: the value range gives the axis labels, their width gives the plot's left
// edge, and only then can values be placed. Later drawing covers earlier: grid, bars, lines,
// marks.
void DrawCartesian(QPainter& p, const QRectF& area, const TChart& chart) {
  const QFontMetricsF fm(p.font());
  // Categories: the labels of the longest series, by position.
  size_t count = 0;
  const TSeries* longest = nullptr;
  // Starting from zero keeps zero on the axis, where the bars have their foot, even when the
  // values all lie above or below it.
  double lo = 0, hi = 0;
  for (const TSeries& s : chart.series) {
    if (s.kind == SeriesKind::Pie) continue;
    if (s.points.size() > count || !longest) count = s.points.size(), longest = &s;
    for (const TPoint& pt : s.points) lo = std::min(lo, pt.value), hi = std::max(hi, pt.value);
  }
  // With no points, or only zeros, the range would be empty and yOf would divide by zero.
  if (hi == lo) hi = lo + 1;
  const double step = NiceStep(hi - lo, 5);
  // Both ends move outwards to a multiple of the step: -30 to 70 has step 20 and becomes -40 to
  // 80.
  lo = std::floor(lo / step) * step;
  hi = std::ceil(hi / step) * step;

  double valueLabelW = 0;
  // Half a step of tolerance keeps the topmost value when repeated additions overshoot hi by a
  // rounding error.
  for (double v = lo; v <= hi + step / 2; v += step)
    valueLabelW = std::max(valueLabelW, fm.horizontalAdvance(chart.FormatValue(v)));
  const double left =
      area.left() + valueLabelW + 8 + (chart.leftAxis.title.isEmpty() ? 0 : fm.height() + 4);
  const double bottom =
      area.bottom() - fm.height() - 6 - (chart.bottomAxis.title.isEmpty() ? 0 : fm.height() + 4);
  const QRectF plot(left, area.top() + fm.height() / 2, area.right() - left,
                    bottom - area.top() - fm.height() / 2);
  if (plot.width() <= 4 || plot.height() <= 4) return;
  // Maps lo to the plot's bottom and hi to its top, as screen y grows downwards.
  auto yOf = [&](double v) { return plot.bottom() - (v - lo) / (hi - lo) * plot.height(); };

  // Grid and value axis.
  for (double v = lo; v <= hi + step / 2; v += step) {
    const double y = yOf(v);
    p.setPen(QPen(QColor(225, 225, 225), 0));
    p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    p.setPen(Qt::black);
    p.drawText(QRectF(area.left(), y - fm.height() / 2, left - area.left() - 6, fm.height()),
               Qt::AlignRight | Qt::AlignVCenter, chart.FormatValue(v));
  }
  p.setPen(QPen(Qt::black, 0));
  p.drawLine(plot.bottomLeft(), plot.topLeft());
  p.drawLine(QPointF(plot.left(), yOf(std::clamp(0.0, lo, hi))),
             QPointF(plot.right(), yOf(std::clamp(0.0, lo, hi))));
  if (!chart.leftAxis.title.isEmpty()) {
    p.save();
    // The origin moves to the middle of the title's strip and the turn makes the text read
    // upwards; restore undoes both for what follows.
    p.translate(area.left() + fm.height() / 2 + 1, plot.center().y());
    p.rotate(-90);
    p.drawText(QRectF(-plot.height() / 2, -fm.height() / 2, plot.height(), fm.height()),
               Qt::AlignCenter, chart.leftAxis.title);
    p.restore();
  }
  if (!chart.bottomAxis.title.isEmpty())
    p.drawText(QRectF(plot.left(), area.bottom() - fm.height(), plot.width(), fm.height()),
               Qt::AlignCenter, chart.bottomAxis.title);
  // The axes and their titles are drawn by now; below, count is a divisor and longest is read.
  if (count == 0) return;

  // Category labels. Each label is centred under its category and shortened
  // with "..." to the room it has there, so that one long name takes no
  // room from its neighbours; none is longer than a quarter of the plot, and
  // every label stays inside the chart (the first one once ran off its left
  // edge). Only categories too narrow for even a short label ("Ab...") are
  // thinned out, every n-th keeping one.
  const double slot = plot.width() / count;
  const double widest = std::max(fm.averageCharWidth() * 8, plot.width() / 4);
  double longestLabel = 0;
  for (const TPoint& pt : longest->points) longestLabel = std::max(longestLabel, fm.horizontalAdvance(pt.label));
  // When even the longest label is narrower than "Ab...", its own width is enough.
  const double least = std::min(longestLabel, fm.horizontalAdvance(QStringLiteral("Ab\u2026")));
  // With a slot of 10 and a least width of 20, 26 / 10 rounds up to 3: every third category is
  // labelled, and room is at most 3 * 10 - 6 = 24.
  const size_t every = std::max<size_t>(1, size_t(std::ceil((least + 6) / slot)));
  const double room = std::min(widest, every * slot - 6);
  double lastRight = -1e300;
  for (size_t i = 0; i < count; i += every) {
    const QString text = fm.elidedText(longest->points[i].label, Qt::ElideRight, room);
    const double w = fm.horizontalAdvance(text);
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow.
    const double x = std::clamp(plot.left() + i * slot + slot / 2 - w / 2 - 3, area.left(),
                                std::max(area.left(), area.right() - w - 6));
    if (x < lastRight) continue;  // moved inwards onto its neighbour
    const QRectF r(x, plot.bottom() + 3, w + 6, fm.height());
    p.drawText(r, Qt::AlignCenter, text);
    lastRight = r.right();
  }

  // Bars side by side within each category, then lines over them.
  int bars = 0;
  for (const TSeries& s : chart.series) bars += s.kind == SeriesKind::Bar;
  // The bars of a category share the middle 70% of its slot: with a slot of 100 and two bar
  // series, each bar is 35 wide and they start at 15 and 50.
  const double barW = bars ? slot * 0.7 / bars : 0;
  // Bars narrower than a few device pixels get no outline: outlines of
  // thousands of thin bars would paint the plot black.
  const double devicePixels = barW * std::abs(p.deviceTransform().m11());
  const QPen outline = devicePixels >= 4 ? QPen(Qt::black, 0) : QPen(Qt::NoPen);
  int bar = 0;
  // Marks are collected here and drawn at the end, so that no bar or line covers them.
  std::vector<std::pair<QRectF, QString>> marks;
  for (size_t si = 0; si < chart.series.size(); ++si) {
    const TSeries& s = chart.series[si];
    if (s.kind != SeriesKind::Bar) continue;
    for (size_t i = 0; i < s.points.size(); ++i) {
      const double x = plot.left() + i * slot + slot * 0.15 + bar * barW;
      // For a negative value y1 lies below y0, so the corners are sorted when the bar is drawn,
      // and its mark sits above the zero line.
      const double y0 = yOf(std::clamp(0.0, lo, hi)), y1 = yOf(s.points[i].value);
      p.setPen(outline);
      p.setBrush(s.points[i].color.isValid() ? s.points[i].color : chart.SeriesColor(si));
      p.drawRect(QRectF(QPointF(x, std::min(y0, y1)), QPointF(x + barW, std::max(y0, y1))));
      if (s.showMarks) {
        const QString text = chart.MarkText(si, i);
        const double w = fm.horizontalAdvance(text) + 4;
        marks.push_back(
            {QRectF(x + barW / 2 - w / 2, std::min(y0, y1) - fm.height() - 2, w, fm.height()),
             text});
      }
    }
    // A bar series without points also uses up its place, as it was counted in bars.
    ++bar;
  }
  for (size_t si = 0; si < chart.series.size(); ++si) {
    const TSeries& s = chart.series[si];
    if (s.kind != SeriesKind::Line || s.points.empty()) continue;
    QPainterPath path;
    for (size_t i = 0; i < s.points.size(); ++i) {
      // The middle of the slot, where the bars and the category label are centred too.
      const QPointF at(plot.left() + i * slot + slot / 2, yOf(s.points[i].value));
      if (i == 0)
        path.moveTo(at);
      else
        path.lineTo(at);
      if (s.showMarks) {
        const QString text = chart.MarkText(si, i);
        const double w = fm.horizontalAdvance(text) + 4;
        marks.push_back({QRectF(at.x() - w / 2, at.y() - fm.height() - 4, w, fm.height()), text});
      }
    }
    p.setPen(QPen(chart.SeriesColor(si), 2));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    if (s.showPoints) {
      p.setBrush(chart.SeriesColor(si));
      for (size_t i = 0; i < s.points.size(); ++i)
        p.drawEllipse(QPointF(plot.left() + i * slot + slot / 2, yOf(s.points[i].value)), 2.5, 2.5);
    }
  }
  for (const auto& [r, text] : marks) {
    p.setPen(QPen(Qt::darkGray, 0));
    p.setBrush(QColor(255, 255, 225));
    p.drawRect(r);
    p.setPen(Qt::black);
    p.drawText(r, Qt::AlignCenter, text);
  }
}

// The path is converted to the platform's file name encoding, and the result of the write is
// passed on.
bool SaveBytes(const QString& path, const QByteArray& bytes) {
  return SafeFile::WriteFile(
      QFile::encodeName(path).toStdString(),
      std::span(reinterpret_cast<const unsigned char*>(bytes.constData()), size_t(bytes.size())));
}

}  // namespace

void Render(QPainter& p, const QRectF& area, const TChart& chart) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(area, Qt::white);
  const QFontMetricsF fm(p.font());
  QRectF rest = area.adjusted(fm.averageCharWidth(), fm.height() / 2, -fm.averageCharWidth(),
                              -fm.height() / 2);
  if (!chart.title.isEmpty()) {
    QFont bold = p.font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    p.setFont(bold);
    const QFontMetricsF tfm(bold);
    p.setPen(Qt::black);
    p.drawText(QRectF(rest.left(), rest.top(), rest.width(), tfm.height()), Qt::AlignCenter,
               chart.title);
    rest.setTop(rest.top() + tfm.height() * 1.5);
    // Drops the bold font, so that legend and axes use the caller's font. The render hint goes
    // with it and is set again.
    p.restore();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
  }
  const TSeries* pie = nullptr;
  size_t pieIndex = 0;
  for (size_t i = 0; i < chart.series.size(); ++i)
    if (chart.series[i].kind == SeriesKind::Pie) {
      pie = &chart.series[i];
      pieIndex = i;
      break;
    }
  // DrawLegend both paints and reports its width, so it has to run before the plot, which gets the
  // narrowed rectangle.
  if (chart.legendVisible) rest.setRight(rest.right() - DrawLegend(p, rest, LegendOf(chart, pie)));
  if (pie)
    DrawPie(p, rest, chart, pieIndex);
  else
    DrawCartesian(p, rest, chart);
  // Written last, over the empty circle or the bare axes.
  if (const QString note = chart.NothingToDraw(); !note.isEmpty()) {
    p.setPen(Qt::black);
    p.drawText(rest, Qt::AlignCenter | Qt::TextWordWrap, note);
  }
  p.restore();
}

QImage RenderImage(const TChart& chart, const QSize& size) {
  QImage image(size, QImage::Format_ARGB32);
  image.fill(Qt::white);
  QPainter p(&image);
  Render(p, QRectF(QPointF(0, 0), QSizeF(size)), chart);
  return image;
}

// Encoding goes to memory first, so when it fails the function returns before the target path is
// touched.
bool SavePng(const TChart& chart, const QSize& size, const QString& path) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!RenderImage(chart, size).save(&buffer, "PNG")) return false;
  return SaveBytes(path, bytes);
}

// The page is set up before the painter begins, because beginning starts the first page with that
// layout.
bool SavePdf(const TChart& chart, const QString& path) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  {
    QPdfWriter pdf(&buffer);
    pdf.setPageSize(QPageSize(QPageSize::A4));
    pdf.setPageOrientation(QPageLayout::Landscape);
    pdf.setResolution(96);  // the same scale as on screen
    pdf.setTitle(chart.title);
    QPainter p;
    if (!p.begin(&pdf)) return false;
    Render(p, QRectF(QPointF(0, 0), QSizeF(pdf.width(), pdf.height())), chart);
    // The document must be complete before bytes is saved: ending the painter finishes the PDF,
    // and the inner block destroys the writer while its buffer still exists.
    p.end();
  }
  return SaveBytes(path, bytes);
}

}  // namespace kchart
