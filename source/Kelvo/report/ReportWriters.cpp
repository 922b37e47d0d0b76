/*
 * Turns a prepared report, whose pages hold items already placed in millimetres, into painted
 * pages, PDF, HTML, RTF or a workbook. PaintReportPages paints through PaintReportPage and
 * DrawFittedText, and the PDF takes the same path. HTML places each item at its own rectangle; RTF
 * and the workbook carry text items only, grouped into lines by TextLines and set across by
 * Anchor, as tab stops or columns. Each export builds its complete result first and hands the
 * bytes to Save, the one step that writes to `path`.
 */
#include "ReportWriters.h"

#include <xlsxwriter.h>

#include <QBuffer>
#include <QFile>
#include <QFontMetricsF>
#include <QImage>
#include <QMap>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <set>

#include "FileUtil.h"

namespace {


// Nothing touches `path` before this call, so an export that fails while building leaves an
// existing file as it was. `error` may be null.
bool Save(const QString& path, const QByteArray& bytes, QString* error) {
  if (kelvo::WriteFileAtomically(path, bytes)) return true;
  if (error) *error = QStringLiteral("Unable to write %1").arg(path);
  return false;
}

// QPageLayout takes the sheet upright and turns it by the orientation, so a wide size is
// transposed first: 297 x 210 mm goes in as 210 x 297 with Landscape. The margins are zero because
// the items' rectangles count from the sheet's corner.
QPageLayout PageLayout(const TPreparedReport& r) {
  const QSizeF s = r.pageSize;
  const bool landscape = s.width() > s.height();
  return QPageLayout(QPageSize(landscape ? s.transposed() : s, QPageSize::Millimeter),
                     landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                     QMarginsF(0, 0, 0, 0));
}

// Items of a page grouped into lines of text by their top edge.
struct TextLine {
  // `top` is that of the item added last, `height` that of the tallest item.
  double top = 0, height = 0;
  // These point into the page's own items, so a TextLine must not outlive the page it was made
  // from.
  std::vector<const TReportItem*> items;  // left to right
};

// QMap iterates in key order, so the lines come out from top to bottom whatever the order of the
// page's items. Tops of 12.26 and 12.34 mm both round to key 123 and share a line; 12.36 gives 124
// and starts another.
std::vector<TextLine> TextLines(const TReportPage& page) {
  QMap<long, TextLine> lines;  // key: top in 0.1 mm
  for (const TReportItem& i : page.items) {
    if (i.kind != TReportItem::Text || i.text.isEmpty()) continue;
    TextLine& l = lines[std::lround(i.rect.top() * 10)];
    l.top = i.rect.top();
    l.height = std::max(l.height, i.rect.height());
    l.items.push_back(&i);
  }
  std::vector<TextLine> out;
  for (TextLine& l : lines) {
    std::sort(l.items.begin(), l.items.end(), [](const TReportItem* a, const TReportItem* b) {
      return a->rect.left() < b->rect.left();
    });
    out.push_back(std::move(l));
  }
  return out;
}

// Where an item's text is anchored across: its left, right or middle edge.
double Anchor(const TReportItem& i) {
  // Right is tested before centre, and everything else, justified text included, counts as left.
  // RTF tab stops and workbook columns both rest on this one position.
  if (i.align & Qt::AlignRight) return i.rect.right();
  if (i.align & Qt::AlignHCenter) return i.rect.center().x();
  return i.rect.left();
}

// Draws the item's text, as the layout decided it (its lines as they
// stand), inside `inner`. The text fits its box at the size it was
// measured; a device whose font sizes round larger, or whose glyphs are
// hinted wider, would cut it at the box's edge: it is squeezed to the box
// instead, across (and down, for the lines of a wrapped text).
void DrawFittedText(QPainter& p, const QRectF& inner, const TReportItem& i) {
  // Measured with the metrics of the device being painted, in a rectangle so large that nothing
  // wraps or is cut. The painter's font must therefore be set before this function is called.
  const QSizeF need =
      QFontMetricsF(p.font(), p.device())
          .boundingRect(QRectF(0, 0, 1e7, 1e7), Qt::AlignLeft | Qt::AlignTop, i.text)
          .size();
  const double sx =
      need.width() > inner.width() && need.width() > 0 ? inner.width() / need.width() : 1;
  // Only a text of several lines is squeezed down; a single line taller than its box keeps its
  // height.
  const double sy = i.text.contains('\n') && need.height() > inner.height() && need.height() > 0
                        ? inner.height() / need.height()
                        : 1;
  if (sx >= 1 && sy >= 1) {
    p.drawText(inner, i.align, i.text);
    return;
  }
  p.save();
  p.translate(inner.topLeft());
  p.scale(sx, sy);
  // The rectangle is enlarged by what the scale takes away, so that it lands exactly on `inner`
  // and the alignment still holds. With 200 px of room and a need of 250, sx is 0.8: the text is
  // laid out in 250 px and drawn in 200.
  p.drawText(QRectF(0, 0, inner.width() / sx, inner.height() / sy), i.align, i.text);
  p.restore();
}

}  // namespace

// `k` is device pixels per millimetre. An index outside the report draws nothing, and the
// painter's state is restored at the end, so callers can paint page after page with one painter.
void PaintReportPage(QPainter& p, const TPreparedReport& r, int index, double k) {
  if (index < 0 || index >= static_cast<int>(r.pages.size())) return;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  auto px = [k](const QRectF& mm) {
    return QRectF(mm.x() * k, mm.y() * k, mm.width() * k, mm.height() * k);
  };
  for (const TReportItem& i : r.pages[index].items) {
    const QRectF rect = px(i.rect);
    switch (i.kind) {
      case TReportItem::Text: {
        if (i.fill.isValid()) p.fillRect(rect, i.fill);
        p.setFont(ReportFont(r.fontFamily, i.size, i.bold, i.italic, k));
        p.setPen(i.color.isValid() ? i.color : QColor(Qt::black));
        // This is the same padding the layout subtracts before it measures, so the text gets the
        // width it was fitted to.
        DrawFittedText(p, rect.adjusted(kTextPadMm * k, 0, -kTextPadMm * k, 0), i);
        // The frame comes after the fill and the text so that neither covers it. The brush is
        // cleared because a Box item painted earlier may have left one set, and drawRect would
        // then paint over the text.
        if (i.frame) {
          p.setPen(QPen(Qt::black, std::max(1.0, 0.2 * k)));
          p.setBrush(Qt::NoBrush);
          p.drawRect(rect);
        }
        break;
      }
      case TReportItem::Line:
        // At least one pixel wide, so that thin lines survive on coarse devices: 0.2 mm at 4
        // pixels a mm would be 0.8.
        p.setPen(
            QPen(i.color.isValid() ? i.color : QColor(Qt::black), std::max(1.0, i.lineWidth * k)));
        p.drawLine(QPointF(rect.left(), rect.top()), QPointF(rect.right(), rect.bottom()));
        break;
      case TReportItem::Box:
        // A box without a line width needs NoPen, since the one-pixel minimum would otherwise give
        // it a border.
        p.setPen(i.lineWidth > 0 ? QPen(i.color.isValid() ? i.color : QColor(Qt::black),
                                        std::max(1.0, i.lineWidth * k))
                                 : QPen(Qt::NoPen));
        p.setBrush(i.fill.isValid() ? QBrush(i.fill) : QBrush(Qt::NoBrush));
        p.drawRect(rect);
        break;
      case TReportItem::Picture: {
        const QImage img = QImage::fromData(i.picture);
        if (img.isNull()) break;
        // The picture keeps its proportions and sits at the top left: 400 x 200 pixels in a box of
        // 100 x 100 fill 100 x 50. Data that does not decode leaves the place empty.
        const QSizeF fit = QSizeF(img.size()).scaled(rect.size(), Qt::KeepAspectRatio);
        p.drawImage(QRectF(rect.topLeft(), fit), img);
        break;
      }
    }
  }
  p.restore();
}

void PaintReportPages(QPagedPaintDevice& device, const TPreparedReport& r, int first, int last) {
  QPainter p(&device);
  // One factor serves both directions, taken from the width, so the device's page should have the
  // report's proportions; ExportPdf sets its page layout for this.
  const double k = device.width() / r.pageSize.width();
  first = std::max(first, 0);
  last = std::min(last, static_cast<int>(r.pages.size()) - 1);
  for (int i = first; i <= last; ++i) {
    // The device starts with its first page open, so a new one is begun only before the later
    // pages; doing it each time would put a blank sheet in front.
    if (i > first) device.newPage();
    PaintReportPage(p, r, i, k);
  }
}

bool ExportPdf(const TPreparedReport& r, const QString& path, const TPdfInfo& info,
               QString* error) {
  // The writer lives in the inner block so that it is finished and gone before the buffer's bytes
  // are saved.
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  {
    QPdfWriter w(&buffer);
    w.setResolution(300);
    w.setPageLayout(PageLayout(r));
    w.setTitle(info.title.isEmpty() ? r.title : info.title);
    w.setCreator(info.creator);
    // This packet replaces the metadata Qt would generate, so title and creator are repeated in
    // it, and author and subject enter the PDF only here. The four values go into a single arg
    // call: with chained calls a "%2" inside a title would be taken for a placeholder.
    const QString xmp =
        QStringLiteral(
            "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>"
            "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
            "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
            "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/' "
            "xmlns:xmp='http://ns.adobe.com/xap/1.0/'>"
            "<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>%1</rdf:li></rdf:Alt></dc:title>"
            "<dc:creator><rdf:Seq><rdf:li>%2</rdf:li></rdf:Seq></dc:creator>"
            "<dc:description><rdf:Alt><rdf:li xml:lang='x-default'>%3</rdf:li></rdf:Alt>"
            "</dc:description><xmp:CreatorTool>%4</xmp:CreatorTool>"
            "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>")
            .arg((info.title.isEmpty() ? r.title : info.title).toHtmlEscaped(),
                 info.author.toHtmlEscaped(), info.subject.toHtmlEscaped(),
                 info.creator.toHtmlEscaped());
    w.setDocumentXmpMetadata(xmp.toUtf8());
    PaintReportPages(w, r, 0, static_cast<int>(r.pages.size()) - 1);
  }
  return Save(path, buffer.data(), error);
}

bool ExportHtml(const TPreparedReport& r, const QString& path, QString* error) {
  const double w = r.pageSize.width(), h = r.pageSize.height();
  QString s;
  s +=
      QStringLiteral(
          "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>%1</title>\n<style>\n")
          .arg(r.title.toHtmlEscaped());
  // The 0.6mm padding equals kTextPadMm and, with border-box, lies inside the item's width. Change
  // the two together, or the browser's room for a text no longer matches the layout's.
  s += QStringLiteral(
           "body{background:#ccc;margin:0;padding:8mm 0}\n"
           ".page{position:relative;width:%1mm;height:%2mm;margin:0 auto "
           "8mm;background:#fff;overflow:hidden;"
           "font-family:'%3',sans-serif}\n"
           ".t{position:absolute;white-space:nowrap;overflow:visible;box-sizing:border-box;padding:"
           "0 0.6mm}\n"
           ".g{position:absolute;box-sizing:border-box}\n</style>\n</head>\n<body>\n")
           .arg(w)
           .arg(h)
           .arg(r.fontFamily.toHtmlEscaped());
  auto mm = [](double v) { return QString::number(v, 'f', 2) + QStringLiteral("mm"); };
  for (const TReportPage& page : r.pages) {
    s += QStringLiteral("<div class=\"page\">\n");
    for (const TReportItem& i : page.items) {
      // A line may run leftwards or upwards, which gives its rectangle a negative size; CSS needs
      // positive ones.
      const QRectF q = i.rect.normalized();
      const QString box = QStringLiteral("left:%1;top:%2;width:%3;height:%4;")
                              .arg(mm(q.left()), mm(q.top()), mm(q.width()), mm(q.height()));
      switch (i.kind) {
        case TReportItem::Text: {
          // A line height equal to the box centres a single line vertically. For wrapped text a
          // later declaration in the same style overrides it.
          QString style =
              box +
              QStringLiteral("line-height:%1;font-size:%2pt;").arg(mm(q.height())).arg(i.size);
          if (i.align & Qt::AlignRight) style += QStringLiteral("text-align:right;");
          if (i.align & Qt::AlignHCenter) style += QStringLiteral("text-align:center;");
          if (i.bold) style += QStringLiteral("font-weight:bold;");
          if (i.italic) style += QStringLiteral("font-style:italic;");
          // The lines of a wrapped text as the layout broke them.
          if (i.wrap) style += QStringLiteral("white-space:pre;line-height:normal;");
          if (i.color.isValid()) style += QStringLiteral("color:%1;").arg(i.color.name());
          if (i.fill.isValid()) style += QStringLiteral("background:%1;").arg(i.fill.name());
          if (i.frame) style += QStringLiteral("border:0.2mm solid #000;");
          s += QStringLiteral("<div class=\"t\" style=\"%1\">%2</div>\n")
                   .arg(style, i.text.toHtmlEscaped());
          break;
        }
        case TReportItem::Line: {
          // The longer side decides which border draws the line: 180 x 0 mm becomes a top border
          // 180 mm wide, 0 x 50 mm a left border 50 mm high.
          const bool across = std::fabs(i.rect.height()) < std::fabs(i.rect.width());
          const QString style =
              across ? QStringLiteral("left:%1;top:%2;width:%3;height:0;border-top:%4 solid #000;")
                           .arg(mm(q.left()), mm(q.top()), mm(q.width()), mm(i.lineWidth))
                     : QStringLiteral("left:%1;top:%2;width:0;height:%3;border-left:%4 solid #000;")
                           .arg(mm(q.left()), mm(q.top()), mm(q.height()), mm(i.lineWidth));
          s += QStringLiteral("<div class=\"g\" style=\"%1\"></div>\n").arg(style);
          break;
        }
        case TReportItem::Box: {
          QString style = box;
          if (i.lineWidth > 0)
            style += QStringLiteral("border:%1 solid #000;").arg(mm(i.lineWidth));
          if (i.fill.isValid()) style += QStringLiteral("background:%1;").arg(i.fill.name());
          s += QStringLiteral("<div class=\"g\" style=\"%1\"></div>\n").arg(style);
          break;
        }
        case TReportItem::Picture: {
          // Re-encoding as PNG lets any format Qt can read be shown by a browser, and the data URI
          // keeps the page a single file.
          const QImage img = QImage::fromData(i.picture);
          if (img.isNull()) break;
          QByteArray png;
          QBuffer b(&png);
          b.open(QIODevice::WriteOnly);
          img.save(&b, "PNG");
          s += QStringLiteral(
                   "<img class=\"g\" style=\"%1object-fit:contain;object-position:left top\" "
                   "alt=\"\" "
                   "src=\"data:image/png;base64,%2\">\n")
                   .arg(box, QString::fromLatin1(png.toBase64()));
          break;
        }
      }
    }
    s += QStringLiteral("</div>\n");
  }
  s += QStringLiteral("</body>\n</html>\n");
  return Save(path, s.toUtf8(), error);
}

namespace {

QByteArray RtfText(const QString& text) {
  QByteArray out;
  for (QChar c : text) {
    const ushort u = c.unicode();
    if (c == '\n') {  // a wrapped text's lines run on in their paragraph
      out += ' ';
    } else if (c == '\\' || c == '{' || c == '}') {
      out += '\\';
      out += char(u);
    } else if (u >= 0x20 && u < 0x80) {
      out += char(u);
    } else if (u >= 0x80) {
      out += "\\u" + QByteArray::number(static_cast<short>(u)) + "?";
    }
  }
  return out;
}

// A twip is 1/1440 inch, so 10 mm give 567.
int Twips(double mm) { return static_cast<int>(std::lround(mm * 1440 / 25.4)); }

}  // namespace

bool ExportRtf(const TPreparedReport& r, const QString& path, QString* error) {
  // Each line of text is one paragraph whose tab stops sit at the items'
  // anchors, so columns line up as on the page.
  const double left = 10;  // mm of left page margin in the document
  QByteArray s =
      "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss " + RtfText(r.fontFamily) + ";}}\n";
  s += "\\paperw" + QByteArray::number(Twips(r.pageSize.width())) + "\\paperh" +
       QByteArray::number(Twips(r.pageSize.height()));
  if (r.pageSize.width() > r.pageSize.height()) s += "\\landscape";
  s += "\\margl" + QByteArray::number(Twips(left)) + "\\margr" + QByteArray::number(Twips(left)) +
       "\\margt" + QByteArray::number(Twips(5)) + "\\margb" + QByteArray::number(Twips(5)) + "\n";
  for (size_t p = 0; p < r.pages.size(); ++p) {
    if (p > 0) s += "\\page\n";
    double y = 5;  // mm: where the last paragraph ended
    for (const TextLine& line : TextLines(r.pages[p])) {
      s += "\\pard\\plain\\f0";
      // The space before a paragraph is the gap from the end of the previous one: after a line at
      // 20 mm, 5 high, one at 27 gets 2 mm, or 113 twips. Lines that overlap get 0. The first is
      // measured from the 5 mm top margin, where `y` starts.
      s += "\\sb" + QByteArray::number(Twips(std::max(0.0, line.top - y)));
      // A negative \sl sets the line height exactly, whatever the font needs. The 1 mm minimum is
      // repeated where `y` advances, so that both stay in step.
      s += "\\sl-" + QByteArray::number(Twips(std::max(line.height, 1.0)));
      QByteArray tabs, text;
      for (const TReportItem* i : line.items) {
        // Tab stops count from the left margin, so the margin is taken off; an anchor inside it
        // moves to 0.
        const int at = std::max(0, Twips(Anchor(*i) - left));
        // \tqr and \tqc apply to the \tx that follows, so the kind has to be written first.
        if (i->align & Qt::AlignRight)
          tabs += "\\tqr";
        else if (i->align & Qt::AlignHCenter)
          tabs += "\\tqc";
        tabs += "\\tx" + QByteArray::number(at);
        // Every item starts with a tab, the first included, so the nth item meets the nth stop.
        // \fs counts half points: 10 pt is 20.
        text += "\\tab{\\fs" + QByteArray::number(std::lround(i->size * 2));
        if (i->bold) text += "\\b";
        if (i->italic) text += "\\i";
        text += " " + RtfText(i->text) + "}";
      }
      s += tabs + " " + text + "\\par\n";
      y = line.top + std::max(line.height, 1.0);
    }
  }
  s += "}\n";
  return Save(path, s, error);
}

namespace {

// Our pattern as a spreadsheet number format: the same placeholders; every
// literal is quoted, so that "%" stays a sign and does not scale the value.
QByteArray SheetFormat(const QString& pattern) {
  // Literal characters collect in `literal` and are written as one quoted run when a placeholder
  // or the end comes: #,##0.00 kr becomes #,##0.00" kr".
  QString out;
  QString literal;
  auto flush = [&] {
    if (!literal.isEmpty()) out += '"' + literal + '"';
    literal.clear();
  };
  QChar quote;
  for (QChar c : pattern) {
    // Inside quotes of either kind placeholders count as text too. A double quote within single
    // quotes is dropped, as it would end the quoted run in the result.
    if (!quote.isNull()) {
      if (c == quote)
        quote = QChar();
      else if (c != '"')
        literal += c;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '0' || c == '#' || c == '.' || c == ',' || c == ';') {
      flush();
      out += c;
    } else {
      literal += c;
    }
  }
  flush();
  return out.toUtf8();
}

}  // namespace

bool ExportXlsx(const TPreparedReport& r, const QString& path, QString* error) {
  QTemporaryDir dir;  // private: made with mode 0700 under a random name
  if (!dir.isValid()) {
    if (error) *error = QStringLiteral("No temporary folder for the workbook");
    return false;
  }
  // The library writes to a file by name, so the workbook is made in the temporary folder, read
  // back and passed to Save. The folder goes with `dir` on every return.
  const QByteArray temp = QFile::encodeName(dir.filePath(QStringLiteral("report.xlsx")));
  lxw_workbook* wb = workbook_new(temp.constData());
  if (!wb) {
    if (error) *error = QStringLiteral("Unable to make the workbook");
    return false;
  }
  lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
  // Columns: every distinct anchor (to the mm) across the report, in order.
  std::set<long> anchors;
  for (const TReportPage& page : r.pages)
    for (const TReportItem& i : page.items)
      if (i.kind == TReportItem::Text && !i.text.isEmpty()) anchors.insert(std::lround(Anchor(i)));
  const std::vector<long> columns(anchors.begin(), anchors.end());
  // Cells that look alike share one format. The workbook owns the formats, so nothing here frees
  // them.
  QMap<QString, lxw_format*> formats;
  auto format = [&](const TReportItem& i) {
    const QString key =
        QStringLiteral("%1|%2|%3").arg(i.bold).arg(i.align).arg(i.number ? i.format : QString());
    auto it = formats.find(key);
    if (it != formats.end()) return it.value();
    lxw_format* f = workbook_add_format(wb);
    if (i.bold) format_set_bold(f);
    if (i.align & Qt::AlignRight) format_set_align(f, LXW_ALIGN_RIGHT);
    if (i.align & Qt::AlignHCenter) format_set_align(f, LXW_ALIGN_CENTER);
    if (i.number && !i.format.isEmpty())
      format_set_num_format(f, SheetFormat(i.format).constData());
    formats.insert(key, f);
    return f;
  };
  lxw_row_t row = 0;
  for (const TReportPage& page : r.pages) {
    for (const TextLine& line : TextLines(page)) {
      for (const TReportItem* i : line.items) {
        // Each anchor was put in the set with the same rounding, so the search finds it exactly:
        // with columns 10, 60 and 120, an anchor at 60.3 goes to column 1.
        const auto col = static_cast<lxw_col_t>(
            std::lower_bound(columns.begin(), columns.end(), std::lround(Anchor(*i))) -
            columns.begin());
        // A number is written as its value, not as the text the layout decided, so a figure shown
        // as "#"s on the page is still complete in its cell.
        if (i->number)
          worksheet_write_number(ws, row, col, *i->number, format(*i));
        else
          worksheet_write_string(
              ws, row, col, QString(i->text).replace('\n', ' ').toUtf8().constData(), format(*i));
      }
      ++row;
    }
    ++row;  // a blank row between pages
  }
  // Column widths from the gaps between anchors (about 2 mm a character).
  for (size_t c = 0; c < columns.size(); ++c) {
    // A gap of 60 mm gives 30 characters and one of 4 mm the minimum of 4; the first column, with
    // none before it, counts as 20 mm.
    const double gap = c == 0 ? 20 : columns[c] - columns[c - 1];
    worksheet_set_column(ws, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c),
                         std::clamp(gap / 2, 4.0, 40.0), nullptr);
  }
  // Closing writes the file and frees the workbook with its sheet and formats, so none of them may
  // be used after this, and the file can be read only now.
  if (workbook_close(wb) != LXW_NO_ERROR) {
    if (error) *error = QStringLiteral("Unable to write the workbook");
    return false;
  }
  QByteArray bytes;
  if (!kelvo::ReadWholeFile(dir.filePath(QStringLiteral("report.xlsx")), &bytes)) {
    if (error) *error = QStringLiteral("Unable to read the workbook back");
    return false;
  }
  return Save(path, bytes, error);
}
