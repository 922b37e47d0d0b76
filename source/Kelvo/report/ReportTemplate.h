// TReportTemplate: a report layout read from a template file (".frf") of
// "reports/". The format is plain text, one statement a line; reports/README.md
// describes it in full. In short:
//
//   report "Title"                  document title
//   page A4 portrait                A4, A3 or Letter; portrait or landscape
//   margins 15 12 15 12             left top right bottom, in mm
//   font "DejaVu Sans" 8            default font and size in points
//   pageheader H ... end            bands, H = height in mm; items inside
//   pagefooter H ... end
//   band H ... end                  once where it stands (once a row in a group)
//   band H changes=Table.Field      in a group: only when the field's value
//                                   differs from the row before (a heading)
//   group SourceName ... end        the blocks inside once for each row of the
//                                   named data source
//     header H [repeat] ... end     before the first row (and on each new page)
//     footer H ... end              after the last row
//                                   (groups nest, at most kMaxReportGroupDepth deep)
//
// Items, positions in mm from the band's top-left corner:
//   text X Y W H "content" [align=left|right|center] [size=N] [bold] [italic]
//        [format="#,##0"] [color=#rrggbb] [fill=#rrggbb] [frame] [wrap] [name=N]
//   line X1 Y1 X2 Y2 [width=W]
//   box X Y W H [width=W] [fill=#rrggbb]
//   picture X Y W H [name=N] [field=Table.Field]
// Content holds literal text and expressions in brackets: [Table.Field],
// [SUM(Table.Field)], [COUNT(Table)], [PAGE#], [TOTALPAGES], [DATE], [LINE#];
// "[[" is a literal "[". There is no scripting.

#ifndef KELVO_REPORT_REPORTTEMPLATE_H
#define KELVO_REPORT_REPORTTEMPLATE_H

#include <QByteArray>
#include <QColor>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <memory>
#include <vector>

struct TTextPart {
  enum Kind { Literal, Field, Sum, Count, Page, TotalPages, Date, Line };
  Kind kind = Literal;
  QString text;   // literal text
  QString table;  // Field, Sum, Count
  QString field;  // Field, Sum
};

struct TReportObject {
  enum Kind { Text, Line, Box, Picture };
  Kind kind = Text;
  QString name;
  int line = 0;  // of its statement in the layout, from 1
  QRectF rect;   // mm within the band; a line runs from topLeft to bottomRight
  std::vector<TTextPart> parts;
  QString format;
  int align = 0;    // Qt::Alignment flags
  double size = 0;  // points; 0: the report's font size
  bool bold = false, italic = false, frame = false, wrap = false;
  QColor color, fill;
  double lineWidth = 0.25;             // mm
  QString pictureTable, pictureField;  // picture from a blob field
  QByteArray picture;                  // picture bytes set on the template
  bool visible = true;
};

struct TReportBlock {
  enum Kind { Band, Group, Header, Footer };
  Kind kind = Band;
  int line = 0;                      // of its statement in the layout, from 1
  double height = 0;                 // mm (bands)
  bool repeat = false;               // header: again on every new page
  QString source;                    // group: the data source
  QString changeTable, changeField;  // band: printed when this field changes
  std::vector<TReportObject> objects;
  std::vector<TReportBlock> children;  // group: header, bands, groups, footer
};

struct TReportTemplate {
  QString title;
  QSizeF pageSize{210, 297};  // mm
  double marginLeft = 15, marginTop = 12, marginRight = 15, marginBottom = 12;
  QString fontFamily = QStringLiteral("DejaVu Sans");
  double fontSize = 8;
  std::unique_ptr<TReportBlock> pageHeader, pageFooter;
  std::vector<TReportBlock> body;

  // Every object with this name (in bands, headers and footers).
  std::vector<TReportObject*> FindObjects(const QString& name);
};

// Groups nest at most this deep (a group at the top is level 1); the layout
// of a deeper one is refused, so that reading, laying out and freeing a
// layout never recurse without bound.
inline constexpr int kMaxReportGroupDepth = 32;

// The numbers a layout may hold. Margins are 0 to kMaxReportMargin mm; a
// band's height is 0 to the page's height; an item's X, W (a line's X1, X2)
// are 0 to the page's width and its Y, H (Y1, Y2) 0 to the page's height;
// font sizes are kMinReportFontSize to kMaxReportFontSize points; line
// widths 0 to kMaxReportLineWidth mm. Each item must also end inside the
// printable page: X + W (a line's X1 and X2) at most the page's width less
// the left and right margins, Y + H (Y1 and Y2) at most its band's height.
// The margins, page header and page footer must leave room for the bands
// between them, and a band of the body must fit in that room.
inline constexpr double kMaxReportMargin = 100;
inline constexpr double kMinReportFontSize = 1;
inline constexpr double kMaxReportFontSize = 144;
inline constexpr double kMaxReportLineWidth = 10;

// Reads a template; false with the line number and reason in `error`. A
// template without any band (an empty file, or comments only) is refused too:
// it would print a blank page; so is one with a number outside the ranges
// above or an item past the printable page (the first in the file is
// named), and one with a fixed text (a heading or label, no expression) that
// does not fit its box (CheckFixedTexts of ReportText.h).
bool ParseReportTemplate(const QByteArray& text, TReportTemplate* out, QString* error);
bool LoadReportTemplate(const QString& path, TReportTemplate* out, QString* error);
// Splits content into literal parts and expressions; false on a bad one.
bool ParseTextContent(const QString& content, std::vector<TTextPart>* parts, QString* error);

#endif  // KELVO_REPORT_REPORTTEMPLATE_H
