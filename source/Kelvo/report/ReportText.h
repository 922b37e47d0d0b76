// What a text box of a report shows. One function decides it, when the
// report is laid out, so that the preview, the printout, the PDF and the
// HTML, RTF and spreadsheet exports all show the same text:
//
//   - a figure (a text that is one number: a numeric field, SUM, COUNT,
//     PAGE#, TOTALPAGES or LINE#) shows whole or, when it is wider than its
//     box, as the box filled with "#" (as spreadsheets do), so that it is
//     never read as another figure;
//   - any other text without "wrap" shows whole or, when it is wider than its
//     box, cut with "…" at its end;
//   - a text with "wrap" breaks into lines at its box's width (between words,
//     and inside a word longer than the width); when the lines take more
//     than its box's height, the last line that fits ends in "…".
//
// Texts are measured with the report's font at kMeasurePxPerMm; the
// painters draw the decided lines and squeeze them, when the device's font
// sizes round larger, to stay inside the box (ReportWriters). Measuring
// needs a QGuiApplication (a font database): without one texts are left as
// they are.

#ifndef KELVO_REPORT_REPORTTEXT_H
#define KELVO_REPORT_REPORTTEXT_H

#include <QFont>
#include <QSizeF>
#include <QString>

struct TReportTemplate;

inline constexpr double kPointMm = 25.4 / 72;   // one point in mm
inline constexpr double kMeasurePxPerMm = 100;  // pixels a mm where texts are measured
inline constexpr double kTextPadMm = 0.6;       // the painters' margin left and right of a text

// The report's font at `points`, `pxPerMm` device pixels to the millimetre.
QFont ReportFont(const QString& family, double points, bool bold, bool italic, double pxPerMm);

// True when texts can be measured (a QGuiApplication runs).
bool CanMeasureReportText();

struct TFittedText {
  QString text;       // what the box shows; the lines of a wrapped text joined by '\n'
  bool whole = true;  // false: the text did not fit and is shown as "#"s or cut with "…"
  int lines = 1;      // lines the whole text takes (wrapped texts; 1 otherwise)
  int room = 1;       // lines the box holds (wrapped texts; 1 otherwise)
};

// What a box `box` mm (its padding included) shows of `text` in `font`
// (made by ReportFont at kMeasurePxPerMm). Not measured (returned whole)
// when CanMeasureReportText is false.
TFittedText FitReportText(const QString& text, bool figure, bool wrap, const QFont& font,
                          QSizeF box);

// The height in mm the lines of a wrapped `text` take at `width` mm (the
// box's width, its padding included); 0 when texts cannot be measured.
double WrappedTextHeight(const QString& text, const QFont& font, double width);

// Checks every fixed text of a template (one without an expression: a
// heading or label) against its box: without wrap it must be no wider than
// the box less its padding; with wrap its lines must fit the box's height,
// or, for a text reaching the bottom of a band between the page header and
// footer (which grows with it), the room a page leaves for that band. False
// at the first text (by line) that does not fit, `error` naming the line
// ("line 30: the text "Unexpired term (years)" is 29.4 mm wide; its box of
// 20 mm leaves 18.8 mm"). True without checking when texts cannot be
// measured.
bool CheckFixedTexts(const TReportTemplate& t, QString* error);

#endif  // KELVO_REPORT_REPORTTEXT_H
