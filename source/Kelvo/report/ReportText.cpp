#include "ReportText.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "ReportTemplate.h"

namespace {

const QChar kEllipsis(0x2026);

// Widths compare with this much slack (pixels at kMeasurePxPerMm), so that
// a text measured as exactly its box's width fits.
constexpr double kSlackPx = 1e-6;

// One line of a wrapped text: where it starts in the text and what it shows.
struct Line {
  int start = 0;
  QString text;
};

// The text (its line breaks as LineSeparator) as lines of at most `width`
// pixels: broken between words, and inside a word longer than a line; a line
// break in the text starts a line.
std::vector<Line> BreakLines(const QString& s, const QFont& font, double width) {
  QTextLayout layout(s, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  std::vector<Line> lines;
  layout.beginLayout();
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(std::max(width, 1.0));
    QString part = s.mid(line.textStart(), line.textLength());
    part.remove(QChar::LineSeparator);
    while (!part.isEmpty() && part.back().isSpace()) part.chop(1);
    lines.push_back({line.textStart(), part});
  }
  layout.endLayout();
  if (lines.empty()) lines.push_back({});
  return lines;
}

// The text as BreakLines takes it.
QString WithLineSeparators(const QString& text) {
  QString s = text;
  s.remove('\r');
  s.replace('\n', QChar::LineSeparator);
  return s;
}

// The longest start of `text` that fits `width` pixels with "…" after it
// (blanks before the "…" dropped); "…" alone when no character does.
QString CutWithEllipsis(const QString& text, const QFontMetricsF& fm, double width) {
  auto with = [&](int n) {
    QString s = text.left(n);
    while (!s.isEmpty() && s.back().isSpace()) s.chop(1);
    return s + kEllipsis;
  };
  int lo = 0, hi = static_cast<int>(text.size());  // with(lo) is kept; search up to hi
  while (lo < hi) {
    const int mid = (lo + hi + 1) / 2;
    if (fm.horizontalAdvance(with(mid)) <= width + kSlackPx)
      lo = mid;
    else
      hi = mid - 1;
  }
  return with(lo);
}

// The height in pixels of `n` lines as the painters draw them (Qt puts each
// line on a whole pixel, so n lines take a little more than n line spacings).
double LinesHeight(const QFontMetricsF& fm, int n) {
  return fm
      .boundingRect(QRectF(0, 0, 1e7, 1e7), Qt::AlignLeft | Qt::AlignTop,
                    QStringList(n, QStringLiteral("x")).join('\n'))
      .height();
}

double InnerWidthPx(double boxWidth) { return (boxWidth - 2 * kTextPadMm) * kMeasurePxPerMm; }

}  // namespace

QFont ReportFont(const QString& family, double points, bool bold, bool italic, double pxPerMm) {
  QFont f(family);
  f.setPixelSize(std::max(1, static_cast<int>(std::lround(points * kPointMm * pxPerMm))));
  f.setBold(bold);
  f.setItalic(italic);
  return f;
}

bool CanMeasureReportText() {
  return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

TFittedText FitReportText(const QString& text, bool figure, bool wrap, const QFont& font,
                          QSizeF box) {
  TFittedText out;
  out.text = text;
  if (text.isEmpty() || !CanMeasureReportText()) return out;
  const QFontMetricsF fm(font);
  const double width = InnerWidthPx(box.width());
  if (!wrap || figure) {
    QString line = text;
    line.remove('\r');
    line.replace('\n', ' ');
    out.text = line;
    if (fm.horizontalAdvance(line) <= width + kSlackPx) return out;
    out.whole = false;
    if (figure) {
      const double hash = fm.horizontalAdvance(QLatin1Char('#'));
      const int n = std::max(1, static_cast<int>(std::floor((width + kSlackPx) / hash)));
      out.text = QString(n, QLatin1Char('#'));
    } else {
      out.text = CutWithEllipsis(line, fm, width);
    }
    return out;
  }
  const QString s = WithLineSeparators(text);
  const std::vector<Line> lines = BreakLines(s, font, width);
  out.lines = static_cast<int>(lines.size());
  const double height = box.height() * kMeasurePxPerMm + kSlackPx;
  out.room = 1;
  while (out.room < out.lines && LinesHeight(fm, out.room + 1) <= height) ++out.room;
  QStringList shown;
  for (int i = 0; i < std::min(out.lines, out.room); ++i)
    shown << lines[static_cast<size_t>(i)].text;
  if (out.lines > out.room) {
    // The last line that fits takes as much of the rest of the text as it
    // can before its "…".
    out.whole = false;
    QString rest = s.mid(lines[static_cast<size_t>(out.room - 1)].start);
    rest.replace(QChar::LineSeparator, ' ');
    shown.back() = CutWithEllipsis(rest, fm, width);
  }
  out.text = shown.join('\n');
  return out;
}

double WrappedTextHeight(const QString& text, const QFont& font, double width) {
  if (text.isEmpty() || !CanMeasureReportText()) return 0;
  const std::vector<Line> lines = BreakLines(WithLineSeparators(text), font, InnerWidthPx(width));
  return LinesHeight(QFontMetricsF(font), static_cast<int>(lines.size())) / kMeasurePxPerMm;
}

bool CheckFixedTexts(const TReportTemplate& t, QString* error) {
  if (!CanMeasureReportText()) return true;
  // The most a band may take between the page header and the page footer.
  const double room = t.pageSize.height() - t.marginTop - t.marginBottom -
                      (t.pageHeader ? t.pageHeader->height : 0) -
                      (t.pageFooter ? t.pageFooter->height : 0);
  int faultLine = 0;
  QString fault;
  const std::function<void(const TReportBlock&, bool)> block = [&](const TReportBlock& b,
                                                                   bool grows) {
    for (const TReportObject& o : b.objects) {
      if (o.kind != TReportObject::Text || (faultLine > 0 && faultLine <= o.line)) continue;
      QString text;
      bool fixed = true;
      for (const TTextPart& p : o.parts) {
        fixed = fixed && p.kind == TTextPart::Literal;
        text += p.text;
      }
      if (!fixed || text.isEmpty()) continue;
      const QFont font = ReportFont(t.fontFamily, o.size > 0 ? o.size : t.fontSize, o.bold,
                                    o.italic, kMeasurePxPerMm);
      QSizeF box = o.rect.size();
      if (o.wrap && grows && o.rect.bottom() >= b.height - 0.01)
        box.setHeight(std::max(box.height(), box.height() + room - b.height));
      const TFittedText fit = FitReportText(text, false, o.wrap, font, box);
      if (fit.whole) continue;
      const QString shown =
          text.size() > 40 ? text.left(40) + kEllipsis : text;  // the message stays short
      faultLine = o.line;
      if (!o.wrap) {
        fault = QStringLiteral(
                    "line %1: the text \"%2\" is %3 mm wide; its box of %4 mm leaves "
                    "%5 mm")
                    .arg(o.line)
                    .arg(shown)
                    .arg(QFontMetricsF(font).horizontalAdvance(text) / kMeasurePxPerMm, 0, 'f', 1)
                    .arg(QString::number(o.rect.width()),
                         QString::number(o.rect.width() - 2 * kTextPadMm));
      } else {
        fault = QStringLiteral(
                    "line %1: the text \"%2\" takes %3 lines; its box, %4 mm wide and "
                    "at most %5 mm high, holds %6")
                    .arg(o.line)
                    .arg(shown)
                    .arg(fit.lines)
                    .arg(QString::number(o.rect.width()), QString::number(box.height()))
                    .arg(fit.room);
      }
    }
    for (const TReportBlock& c : b.children) block(c, grows);
  };
  if (t.pageHeader) block(*t.pageHeader, false);
  if (t.pageFooter) block(*t.pageFooter, false);
  for (const TReportBlock& b : t.body) block(b, true);
  if (faultLine == 0) return true;
  *error = fault;
  return false;
}
