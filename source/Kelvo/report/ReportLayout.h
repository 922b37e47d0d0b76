// The layout step: a template run over report data sources gives pages of
// positioned items (mm from the page's top-left corner), ready for any
// painter. Pure: it reads the tables (moving their cursors) and nothing else.
//
// Bands go down the page in template order; a band that does not fit below
// the last one starts a new page (page footer, page header, then the headers
// marked "repeat" of the groups in progress). A group walks the visible rows
// of its source, moving the source's cursor, so detail tables filtered on it
// show the current row's rows. Field texts take the item's number format;
// dates show as dd/mm/yyyy; booleans as Yes/No.

#ifndef KELVO_REPORT_REPORTLAYOUT_H
#define KELVO_REPORT_REPORTLAYOUT_H

#include <QByteArray>
#include <QColor>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <optional>
#include <vector>

#include "ReportSources.h"
#include "ReportTemplate.h"
#include "ReportText.h"

// A text item marked "wrap" breaks into lines at its width; when it reaches
// its band's bottom, the band grows to show them all (items reaching the
// band's bottom stretch with it), up to the room a page leaves for bands.
// What each text shows, whole or not, is decided by FitReportText
// (ReportText.h) once the pages are laid out.
struct TReportItem {
  enum Kind { Text, Line, Box, Picture };
  Kind kind = Text;
  QRectF rect;  // mm on the page; a line from topLeft to bottomRight
  QString text;
  int align = 0;
  double size = 8;  // points
  bool bold = false, italic = false, frame = false, wrap = false;
  QColor color, fill;
  double lineWidth = 0.25;  // mm
  QByteArray picture;
  std::optional<double> number;  // the value when the text is one number
  QString format;                // its format pattern
  bool figure = false;           // a text that is one number ([Table.Field] of a number, SUM,
                                 // COUNT, PAGE#, TOTALPAGES, LINE#): shown whole or as "#"s
  int line = 0;                  // of its statement in the layout, from 1
};

struct TReportPage {
  std::vector<TReportItem> items;
};

struct TPreparedReport {
  QString title;
  QString fontFamily;
  QSizeF pageSize{210, 297};  // mm
  std::vector<TReportPage> pages;
  // The lines of the layout holding a figure wider than its box, shown as
  // "#"s somewhere in the report; ascending, each once.
  std::vector<int> figuresNotFitting;
};

// What one run may produce. A layout that nests a group inside another over
// the same source (or repeats a source further down a master/detail chain)
// prints every row again for each row around it, rows^depth bands: six
// levels over 50 tenants would be 15,625,000,000 bands, a run that never
// ends and takes memory without end. The bounds stop such a run. They are
// far above what the delivered layouts print for a large property: Tenant
// Details, the longest, prints 15 bands a tenant and one an area (about
// 100,000 for 5,000 tenants with 25,000 areas) and walks one row a tenant
// and an area (30,000).
inline constexpr int kMaxReportBands = 500000;  // bands of the body laid out
                                                // (page headers and footers
                                                // not counted)
inline constexpr int kMaxReportRows = 1000000;  // rows walked by all groups,
                                                // printing or not

// Lays the template out over the sources. A group naming an unknown source,
// or a field of an unknown table, prints nothing for it: CheckReportNames
// refuses such a template first. A run that would
// pass a bound above stops there: the result has no pages and `error` (when
// given) says why, with the line of the group that was being walked
// ("line 9: the report runs past 500,000 bands: ..."); otherwise `error` is
// left as it is.
TPreparedReport LayoutReport(const TReportTemplate& tmpl, const TReportSources& sources,
                             QString* error = nullptr);

// Checks every name the template gives against the sources it is to run
// over: the source of each group, the table and field of each [Table.Field],
// SUM (which must add a number field), COUNT, changes= and picture field=.
// False at the first unknown one, `error` naming its line and what there is
// instead ("line 12: the field Valuation.RoundNet does not exist; the table
// Valuation has ..."). A known field without a value prints the format's
// missing section; a known source without rows prints nothing.
bool CheckReportNames(const TReportTemplate& tmpl, const TReportSources& sources, QString* error);

// The text of one value in a report: numbers by the pattern, dates as
// dd/mm/yyyy, booleans as Yes/No, null as empty.
QString ReportValueText(const QVariant& value, const QString& format);

#endif  // KELVO_REPORT_REPORTLAYOUT_H
