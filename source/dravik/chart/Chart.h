// A small chart layer: a chart model (plain data) drawn by a QPainter
// renderer on screen, into a PNG image or onto a PDF page, the same way on
// each.
//
//   kchart::TChart chart;
//   chart.title = "Rental Income";
//   kchart::TSeries& rent = chart.AddSeries("Rent", kchart::SeriesKind::Bar, Qt::green);
//   rent.showMarks = true;
//   rent.Add(100000, "01/2024");
//   kchart::SavePng(chart, QSize(800, 500), "rent.png");
//
// A chart holds bar and line series over shared categories (the labels of
// the points, by position) or pie series (the first pie series is drawn
// alone as a pie). The model owns its data and is a value type; the renderer
// keeps no state. Thread safety: a model is used by one thread at a time;
// rendering into images and PDF files may run on any thread that owns its
// model, on-screen drawing only on the UI thread.

#ifndef DRAVIK_CHART_CHART_H
#define DRAVIK_CHART_CHART_H

#include <QColor>
#include <QString>
#include <deque>
#include <functional>
#include <vector>

namespace kchart {

enum class SeriesKind { Bar, Line, Pie };

// What the mark beside a point says (the numbers are those stored in chart
// files, 0 to 8).
enum class MarksStyle {
  Value = 0,              // "1,250"
  Percent = 1,            // share of the series' total: "25.00%"
  Label = 2,              // the point's label
  LabelPercent = 3,       // "Shops 25.00%"
  LabelValue = 4,         // "Shops 1,250"
  Legend = 5,             // the point's legend text (its label)
  PercentTotal = 6,       // share of all series' values at that point
  LabelPercentTotal = 7,  // "Shops 25.00%" of all series at that point
  XValue = 8,             // the point's position (0, 1, 2, ...)
};
constexpr int kMarksStyleCount = 9;

// Where a series takes its points from: the labels and values of the rows
// of a named data set (empty when it has none). Filled by a data provider.
struct TSeriesSource {
  QString dataSet;
  QString labelsField;
  QString valuesField;
};

struct TPoint {
  double value = 0;
  QString label;  // category (bar, line) or slice name (pie)
  QColor color;   // invalid: the series colour (pie: a palette colour)
};

struct TSeries {
  QString name;
  SeriesKind kind = SeriesKind::Bar;
  QColor color;            // invalid: the next palette colour
  QString title;           // shown in the legend and the setup dialog; the name when empty
  bool showMarks = false;  // the mark written beside each point / bar / slice
  MarksStyle marksStyle = MarksStyle::Value;
  double explodeBiggest = 0;  // pie: the biggest slice pulled out by this percent of the radius
  TSeriesSource source;
  bool showPoints = true;  // line series: a dot on each point
  std::vector<TPoint> points;

  void Clear() { points.clear(); }
  void Add(double value, const QString& label, const QColor& color = QColor()) {
    points.push_back({value, label, color});
  }
};

struct TAxis {
  QString title;
  bool visible = true;
};

class TChart {
 public:
  QString title;
  bool legendVisible = true;
  // The legend of a pie shows each slice's value (in valueFormat) at the
  // right of its label.
  bool legendValues = false;
  TAxis bottomAxis;            // categories
  TAxis leftAxis;              // values
  std::deque<TSeries> series;  // a deque: references stay valid as series are added
  // How values appear on the value axis and in marks; default: grouped
  // thousands without decimals ("1,250,000"), independent of the locale.
  std::function<QString(double)> valueFormat;

  // Appends a series and returns it (the reference stays valid while the
  // series is in the chart).
  TSeries& AddSeries(const QString& name, SeriesKind kind, const QColor& color = QColor());
  // The series of that name, or null.
  TSeries* FindSeries(const QString& name);
  void ClearSeriesData();  // every series emptied, kept
  QString FormatValue(double value) const;
  // The mark of point `point` of series `series` in that series' style.
  QString MarkText(size_t series, size_t point) const;
  // Why the chart draws nothing, shown in its middle: it has no series, or
  // none of its series has a point; empty when there is something to draw.
  QString NothingToDraw() const;
  // The colour a series or pie slice is drawn in.
  QColor SeriesColor(size_t index) const;
  static QColor PaletteColor(size_t index);
};

}  // namespace kchart

#endif  // DRAVIK_CHART_CHART_H
