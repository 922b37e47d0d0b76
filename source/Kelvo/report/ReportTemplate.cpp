/*
 * Turns the text of a layout into a TReportTemplate in one forward pass, then checks it as a
 * whole. Tokenize cuts each line into words, Parser builds blocks and items from them by
 * recursion, and ParseTextContent splits the content of text items into literals and expressions.
 * Syntax errors stop the pass at once, while numbers out of range are collected, because the page
 * size and margins they are measured against may come later in the file. CheckNumbers then reports
 * the earliest of these, and CheckFixedTexts runs last. The caller's template is written only when
 * all of this succeeds.
 */
#include "ReportTemplate.h"

#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <functional>

#include "ReportText.h"

namespace {

// Splits a line into words; quoted strings ("...", with "" for a quote) are
// one word, and key="value" keeps the value whole.
bool Tokenize(const QString& line, QStringList* words, QString* error) {
  words->clear();
  int i = 0;
  const int n = line.size();
  while (i < n) {
    while (i < n && line[i].isSpace()) ++i;
    // A # opens a comment only where a word would start. Inside a word it is kept, which lets
    // color=#ff0000 and format="#,##0" through.
    if (i >= n || line[i] == '#') break;
    QString word;
    bool quoted = false;
    while (i < n && !line[i].isSpace()) {
      // Quotes may open in the middle of a word: format="#,##0 m" becomes the single word
      // format=#,##0 m, marked as quoted as a whole. Options therefore go through Unquote before
      // they are split at the "=".
      if (line[i] == '"') {
        quoted = true;
        ++i;
        for (;;) {
          if (i >= n) {
            *error = QStringLiteral("unterminated text");
            return false;
          }
          if (line[i] == '"') {
            // A doubled quote stays inside the text: "6"" pipe" gives 6" pipe.
            if (i + 1 < n && line[i + 1] == '"') {
              word += '"';
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          word += line[i++];
        }
      } else {
        word += line[i++];
      }
    }
    // A quoted word is marked so that "end" in quotes is not the keyword.
    *words << (quoted ? QChar(0x1F) + word : word);
  }
  return true;
}

bool IsQuoted(const QString& w) { return w.startsWith(QChar(0x1F)); }
QString Unquote(const QString& w) { return IsQuoted(w) ? w.mid(1) : w; }

bool Number(const QString& w, double* v) {
  bool ok = false;
  *v = Unquote(w).toDouble(&ok);  // QString::toDouble is locale-free
  return ok;
}

bool Color(const QString& w, QColor* c) {
  *c = QColor::fromString(w);
  return c->isValid();
}

}  // namespace

// Walks the content once, gathering plain characters in `literal` until an expression interrupts
// them, so the parts come out in reading order. "Page [PAGE#] of [TOTALPAGES]" gives the literal
// "Page ", Page, the literal " of " and TotalPages. A "]" outside an expression is plain text. On
// failure `parts` still holds what was split before the bad expression.
bool ParseTextContent(const QString& content, std::vector<TTextPart>* parts, QString* error) {
  parts->clear();
  // Both patterns are anchored, so they must match the whole expression: one dot between two plain
  // identifiers here. They are static so that they are built once rather than for each text item.
  static const QRegularExpression kField(
      QStringLiteral("^([A-Za-z_][A-Za-z0-9_]*)\\.([A-Za-z_][A-Za-z0-9_]*)$"));
  static const QRegularExpression kFunc(QStringLiteral("^(SUM|COUNT)\\((.*)\\)$"),
                                        QRegularExpression::CaseInsensitiveOption);
  QString literal;
  // Closes the literal gathered so far. Skipping an empty one keeps "[A.B][C.D]" at two parts,
  // without an empty literal before, between or after them.
  auto flush = [&] {
    if (!literal.isEmpty()) parts->push_back({TTextPart::Literal, literal, {}, {}});
    literal.clear();
  };
  for (int i = 0; i < content.size(); ++i) {
    const QChar c = content[i];
    if (c != '[') {
      literal += c;
      continue;
    }
    // Must be tested before looking for the closing bracket, or "[[" would open an expression.
    // "[[x]" gives the literal "[x]".
    if (i + 1 < content.size() && content[i + 1] == '[') {
      literal += '[';
      ++i;
      continue;
    }
    const int close = content.indexOf(']', i);
    if (close < 0) {
      *error = QStringLiteral("missing ] in \"%1\"").arg(content);
      return false;
    }
    const QString expr = content.mid(i + 1, close - i - 1).trimmed();
    // The loop's own ++i then steps past the "]".
    i = close;
    // The text before the bracket has to be stored ahead of the expression, or the parts would
    // change places.
    flush();
    TTextPart part;
    const QString upper = expr.toUpper();
    if (upper == QLatin1String("PAGE#")) {
      part.kind = TTextPart::Page;
    } else if (upper == QLatin1String("TOTALPAGES")) {
      part.kind = TTextPart::TotalPages;
    } else if (upper == QLatin1String("DATE")) {
      part.kind = TTextPart::Date;
    } else if (upper == QLatin1String("LINE#")) {
      part.kind = TTextPart::Line;
    } else if (auto m = kFunc.match(expr); m.hasMatch()) {
      const QString arg = m.captured(2).trimmed();
      // COUNT takes its argument as the table name without looking at its shape; SUM insists on
      // Table.Field. Whether the names exist is not known here and is left to CheckReportNames.
      if (m.captured(1).toUpper() == QLatin1String("COUNT")) {
        part.kind = TTextPart::Count;
        part.table = arg;
      } else if (auto f = kField.match(arg); f.hasMatch()) {
        part.kind = TTextPart::Sum;
        part.table = f.captured(1);
        part.field = f.captured(2);
      } else {
        *error = QStringLiteral("SUM needs Table.Field: [%1]").arg(expr);
        return false;
      }
    } else if (auto f = kField.match(expr); f.hasMatch()) {
      part.kind = TTextPart::Field;
      part.table = f.captured(1);
      part.field = f.captured(2);
    } else {
      *error = QStringLiteral("unknown expression [%1]").arg(expr);
      return false;
    }
    parts->push_back(part);
  }
  flush();
  return true;
}

namespace {

// Recursive descent over the lines: Run reads the top-level statements, Block reads up to the
// matching "end" and calls itself for nested blocks, and Object reads one item from its words. All
// of them advance the same m_line through Next, so a parser serves for one run. Two kinds of error
// exist: Fail ends the parse on the spot, Note only remembers the fault with the lowest line
// number for CheckNumbers to report.
class Parser {
 public:
  // Blank lines are kept by the split, so an index in m_lines plus one is the line number in the
  // file. The CR of a CRLF ending counts as white space in Tokenize and disappears there.
  explicit Parser(const QByteArray& text) : m_lines(QString::fromUtf8(text).split('\n')) {}

  // Top-level statements may come in any order, and a repeated title, page, margins, font, page
  // header or page footer replaces the earlier one. Body blocks add up in file order.
  bool Run(TReportTemplate* t, QString* error) {
    QStringList w;
    while (Next(&w)) {
      const QString key = w[0].toLower();
      if (key == QLatin1String("report") && w.size() >= 2) {
        t->title = Unquote(w[1]);
      } else if (key == QLatin1String("page") && w.size() >= 2) {
        const QString size = w[1].toLower();
        if (size == QLatin1String("a4"))
          t->pageSize = {210, 297};
        else if (size == QLatin1String("a3"))
          t->pageSize = {297, 420};
        else if (size == QLatin1String("letter"))
          t->pageSize = {215.9, 279.4};
        else
          return Fail(error, "unknown page size " + w[1]);
        // The size was set afresh just above, so a second page statement cannot turn the page
        // twice. A4 landscape swaps 210 x 297 into 297 x 210.
        if (w.size() >= 3 && w[2].toLower() == QLatin1String("landscape"))
          t->pageSize = t->pageSize.transposed();
      } else if (key == QLatin1String("margins") && w.size() == 5) {
        if (!Number(w[1], &t->marginLeft) || !Number(w[2], &t->marginTop) ||
            !Number(w[3], &t->marginRight) || !Number(w[4], &t->marginBottom))
          return Fail(error, "margins need four numbers");
        // Remembered so that a bad margin can be blamed on its statement, since margins are
        // checked only after the whole file is read.
        m_marginsLine = m_line;
      } else if (key == QLatin1String("font") && w.size() == 3) {
        t->fontFamily = Unquote(w[1]);
        if (!Number(w[2], &t->fontSize)) return Fail(error, "font needs its size");
        m_fontLine = m_line;
      } else if (key == QLatin1String("pageheader") || key == QLatin1String("pagefooter")) {
        // Parsed as an ordinary Band; what makes it a page header or footer is the member it is
        // moved into, which happens only once the block has been read to its end.
        auto block = std::make_unique<TReportBlock>();
        if (!Block(w, TReportBlock::Band, block.get(), error, 0)) return false;
        (key == QLatin1String("pageheader") ? t->pageHeader : t->pageFooter) = std::move(block);
      } else if (key == QLatin1String("band") || key == QLatin1String("group")) {
        TReportBlock block;
        // Block has already filled `error` when it fails, so the result is passed on without
        // another Fail.
        if (!Block(w, key == QLatin1String("band") ? TReportBlock::Band : TReportBlock::Group,
                   &block, error, key == QLatin1String("group") ? 1 : 0))
          return false;
        t->body.push_back(std::move(block));
      } else {
        // A known keyword with a word count its branch does not accept ends here too, as does the
        // marker word that Next returns for a line Tokenize refused.
        return Fail(error, "unknown statement " + w[0]);
      }
    }
    // Page headers or footers alone are enough to pass. The message has no line number because no
    // statement is at fault.
    if (!t->pageHeader && !t->pageFooter && t->body.empty()) {
      *error = QStringLiteral("the layout holds no band: there is nothing to print");
      return false;
    }
    // Fixed texts are measured once every size in them is known to be sound.
    return CheckNumbers(*t, error) && CheckFixedTexts(*t, error);
  }

 private:
  // Gives the words of the next line that has any, skipping blank and comment lines; false at the
  // end of the text. m_line is advanced before the words are used, so it is then the current
  // line's number, counted from 1.
  bool Next(QStringList* w) {
    while (m_line < m_lines.size()) {
      QString error;
      if (!Tokenize(m_lines[m_line++], w, &error)) {
        // A line that cannot be split is returned as one word that matches no keyword. Whichever
        // caller gets it ends in its "unknown" branch and calls Fail, which shows m_tokenError
        // instead of the caller's own message. Next can so keep false for the end of the text
        // alone.
        m_tokenError = error;
        w->clear();
        *w << QStringLiteral("\x01");
        return true;
      }
      if (!w->isEmpty()) return true;
    }
    return false;
  }

  // Returns false in every case so that callers can write "return Fail(...)". The line named is
  // the last one read, so an error about an earlier line must build its own message.
  bool Fail(QString* error, const QString& why) {
    *error =
        QStringLiteral("line %1: %2").arg(m_line).arg(m_tokenError.isEmpty() ? why : m_tokenError);
    return false;
  }

  // A band, header, footer or group starting with the words `w`; `groupDepth`
  // counts the groups it is (a group: 1 at the top) or stands in.
  bool Block(const QStringList& w, TReportBlock::Kind kind, TReportBlock* b, QString* error,
             int groupDepth) {
    // Kept because m_line moves on while the contents are read; a missing "end" is noticed at the
    // end of the file but belongs to this line.
    const int startLine = m_line;
    b->kind = kind;
    b->line = startLine;
    if (kind == TReportBlock::Group) {
      if (w.size() != 2) return Fail(error, "group needs a data source name");
      b->source = Unquote(w[1]);
    } else {
      // Only the form of the number is checked here. Its range depends on the page's height, which
      // a later statement may still set.
      if (w.size() < 2 || !Number(w[1], &b->height))
        return Fail(error, "band needs its height");
      for (int i = 2; i < w.size(); ++i) {
        const QString option = Unquote(w[i]);
        // Each option is tied to one kind of block, so "repeat" on a band or "changes=" on a
        // header falls through to the error below.
        if (option.toLower() == QLatin1String("repeat") && kind == TReportBlock::Header) {
          b->repeat = true;
        } else if (option.startsWith(QLatin1String("changes="), Qt::CaseInsensitive) &&
                   kind == TReportBlock::Band) {
          // 8 is the length of "changes=". For changes=Tenants.Name the split at the first dot
          // gives table Tenants and field Name; a missing dot (-1) and a leading one (0) are both
          // refused.
          const QString field = option.mid(8);
          const int dot = field.indexOf('.');
          if (dot <= 0) return Fail(error, "changes needs Table.Field");
          b->changeTable = field.left(dot);
          b->changeField = field.mid(dot + 1);
        } else {
          return Fail(error, "unknown band option " + option);
        }
      }
    }
    QStringList l;
    while (Next(&l)) {
      const QString key = l[0].toLower();
      if (key == QLatin1String("end")) return true;
      // The two contents never mix: a group holds blocks only, the other kinds hold items only. A
      // band's block therefore ends the recursion.
      if (kind == TReportBlock::Group) {
        TReportBlock child;
        TReportBlock::Kind k;
        // The test for depth has to stand before the plain "group" case and before the recursive
        // call. `groupDepth` is the level of the group being read, so at level 32 one more group
        // is refused without entering it, which bounds the recursion here and in the later walks
        // over the children.
        if (key == QLatin1String("band"))
          k = TReportBlock::Band;
        else if (key == QLatin1String("group") && groupDepth >= kMaxReportGroupDepth)
          return Fail(error, QStringLiteral("groups nest deeper than %1 levels")
                                 .arg(kMaxReportGroupDepth));
        else if (key == QLatin1String("group"))
          k = TReportBlock::Group;
        else if (key == QLatin1String("header"))
          k = TReportBlock::Header;
        else if (key == QLatin1String("footer"))
          k = TReportBlock::Footer;
        else
          return Fail(error, "a group holds band, header, footer or group, not " + l[0]);
        // Only a group adds a level; bands, headers and footers pass on the depth of the group
        // they stand in.
        if (!Block(l, k, &child, error, k == TReportBlock::Group ? groupDepth + 1 : groupDepth))
          return false;
        b->children.push_back(std::move(child));
      } else {
        TReportObject o;
        if (!Object(l, &o, error)) return false;
        b->objects.push_back(std::move(o));
      }
    }
    *error = QStringLiteral("line %1: missing end").arg(startLine);
    return false;
  }

  // The words have fixed places at the front: the item's keyword, four numbers and, for a text,
  // its quoted content. What follows are options in any order, and a repeated option overrides the
  // earlier one.
  bool Object(const QStringList& w, TReportObject* o, QString* error) {
    const QString key = w[0].toLower();
    if (key == QLatin1String("text"))
      o->kind = TReportObject::Text;
    else if (key == QLatin1String("line"))
      o->kind = TReportObject::Line;
    else if (key == QLatin1String("box"))
      o->kind = TReportObject::Box;
    else if (key == QLatin1String("picture"))
      o->kind = TReportObject::Picture;
    else
      return Fail(error, "unknown item " + w[0]);
    o->line = m_line;
    double v[4];
    if (w.size() < 5) return Fail(error, w[0] + " needs four numbers");
    for (int i = 0; i < 4; ++i)
      if (!Number(w[i + 1], &v[i])) return Fail(error, w[0] + " needs four numbers");
    if (o->kind == TReportObject::Line)
      o->rect = QRectF(QPointF(v[0], v[1]), QPointF(v[2], v[3]));
    else
      o->rect = QRectF(v[0], v[1], v[2], v[3]);
    int i = 5;
    if (o->kind == TReportObject::Text) {
      // Requiring quotes catches forgotten content: in "text 0 0 50 5 bold" the option would
      // otherwise be printed as the text.
      if (w.size() < 6 || !IsQuoted(w[5])) return Fail(error, "text needs its content in quotes");
      QString why;
      if (!ParseTextContent(Unquote(w[5]), &o->parts, &why)) return Fail(error, why);
      o->align = Qt::AlignLeft | Qt::AlignVCenter;
      i = 6;
    }
    for (; i < w.size(); ++i) {
      const QString word = Unquote(w[i]);
      // Splits at the first "=", so a value may itself contain one. The option's name is matched
      // in any case; its value stays as typed.
      const int eq = word.indexOf('=');
      const QString name = (eq < 0 ? word : word.left(eq)).toLower();
      const QString value = eq < 0 ? QString() : word.mid(eq + 1);
      if (name == QLatin1String("bold")) {
        o->bold = true;
      } else if (name == QLatin1String("italic")) {
        o->italic = true;
      } else if (name == QLatin1String("frame")) {
        o->frame = true;
      } else if (name == QLatin1String("wrap")) {
        o->wrap = true;
      } else if (name == QLatin1String("align")) {
        // The names are matched in lower case only. -1 cannot be confused with one of the
        // alignment flags, which are positive.
        const int v = value == QLatin1String("right")    ? Qt::AlignRight
                      : value == QLatin1String("center") ? Qt::AlignHCenter
                      : value == QLatin1String("left")   ? Qt::AlignLeft
                                                         : -1;
        if (v < 0) return Fail(error, "align is left, right or center");
        o->align = v | Qt::AlignVCenter;
      } else if (name == QLatin1String("size")) {
        if (!Number(value, &o->size)) return Fail(error, "size needs a number");
        // Can be noted at once because its limits do not depend on the page. An explicit size=0 is
        // refused; 0 is left for items that give no size and take the report's.
        NoteRange(m_line, "the size", o->size, kMinReportFontSize, kMaxReportFontSize, "points");
      } else if (name == QLatin1String("width")) {
        if (!Number(value, &o->lineWidth)) return Fail(error, "width needs a number");
        NoteRange(m_line, "the line width", o->lineWidth, 0, kMaxReportLineWidth, "mm");
      } else if (name == QLatin1String("format")) {
        o->format = value;
      } else if (name == QLatin1String("name")) {
        o->name = value;
      } else if (name == QLatin1String("color")) {
        if (!Color(value, &o->color)) return Fail(error, "bad color " + value);
      } else if (name == QLatin1String("fill")) {
        if (!Color(value, &o->fill)) return Fail(error, "bad fill " + value);
      } else if (name == QLatin1String("field") && o->kind == TReportObject::Picture) {
        // Accepted for pictures only; on other items "field" is an unknown option.
        const int dot = value.indexOf('.');
        if (dot <= 0) return Fail(error, "field needs Table.Field");
        o->pictureTable = value.left(dot);
        o->pictureField = value.mid(dot + 1);
      } else {
        return Fail(error, "unknown option " + word);
      }
    }
    return true;
  }

  // Notes a number outside [lo, hi] (NaN is outside every range) as a fault
  // of `line`; the first in the file is kept.
  void NoteRange(int line, const QString& what, double v, double lo, double hi,
                 const QString& unit, const QString& range = QString()) {
    // Written as "inside the range" on purpose: both comparisons are false for NaN, so it is
    // noted. Testing v < lo || v > hi would let it pass.
    if (v >= lo && v <= hi) return;
    Note(line, QStringLiteral("%1 %2 is outside %3 to %4 %5%6")
                   .arg(what, QString::number(v), QString::number(lo), QString::number(hi), unit,
                        range.isEmpty() ? QString() : QStringLiteral(" (") + range + ')'));
  }

  // Notes `why` as the fault of `line`; the first in the file is kept (the
  // first noted when a line has several).
  void Note(int line, const QString& why) {
    if (m_faultLine > 0 && m_faultLine <= line) return;
    m_faultLine = line;
    m_fault = QStringLiteral("line %1: %2").arg(line).arg(why);
  }

  // Notes an item of a band `height` mm high that reaches past the band's
  // bottom or past `right`, the width between the page's margins. Items
  // whose numbers are out of range were noted already.
  void NoteEdges(const TReportObject& o, const QString& item, const QString& band, double height,
                 double right, const QString& across) {
    constexpr double kSlack = 1e-6;  // mm: sums such as 0.5 + 5.5 land on the edge
    const QRectF& r = o.rect;
    const bool isLine = o.kind == TReportObject::Line;
    // A line may run either way, so its far end is the larger of its two ends. For a text with X
    // 100 and W 90 on A4 with side margins of 15 mm, the end at 190 is past the 180 mm available
    // and is noted.
    const double x = isLine ? std::max(r.left(), r.right()) : r.x() + r.width();
    const double y = isLine ? std::max(r.top(), r.bottom()) : r.y() + r.height();
    if (x > right + kSlack)
      Note(o.line, QStringLiteral("%1 ends %2 mm across, past the %3").arg(item, QString::number(x), across));
    if (y > height + kSlack)
      Note(o.line, QStringLiteral("%1 ends %2 mm down, past the %3's height of %4 mm")
                       .arg(item, QString::number(y), band, QString::number(height)));
  }

  // The numbers that depend on the page, which may be given anywhere in the
  // file; then the first number out of range, or the first item past the
  // printable page (its band's height, the width between the margins), if
  // any, refuses the layout.
  bool CheckNumbers(const TReportTemplate& t, QString* error) {
    const double width = t.pageSize.width(), height = t.pageSize.height();
    const QString pageWidth = QStringLiteral("the page's width");
    const QString pageHeight = QStringLiteral("the page's height");
    const double right = width - t.marginLeft - t.marginRight;
    const QString across =
        QStringLiteral("%1 mm between the margins (the page's %2 mm less %3 and %4 mm)")
            .arg(QString::number(right), QString::number(width), QString::number(t.marginLeft),
                 QString::number(t.marginRight));
    // What a page leaves for the bands of the body; a band taller than that
    // would run past the page footer on a page of its own.
    const double pageBands = (t.pageHeader ? t.pageHeader->height : 0) +
                             (t.pageFooter ? t.pageFooter->height : 0);
    // For A4 with margins of 12 and 12 mm, a page header of 20 and a footer of 10, this is 297 -
    // 24 - 30 = 243 mm. It can be zero or negative, which is dealt with further down.
    const double room = height - t.marginTop - t.marginBottom - pageBands;
    // A std::function so that the lambda can call itself for the children. `what` names the block
    // in messages and must begin with "the ", since four characters are cut off it below.
    const std::function<void(const TReportBlock&, const QString&, bool)> block =
        [&](const TReportBlock& b, const QString& what, bool body) {
          // A group has neither height nor items of its own, so for it only the loop over the
          // children has an effect.
          if (b.kind != TReportBlock::Group) {
            NoteRange(b.line, what + QStringLiteral("'s height"), b.height, 0, height, "mm",
                      pageHeight);
            // Skipped when no room is left at all: each band would then be blamed for what the
            // margins and page bands take, and the check at the end names the statement
            // responsible instead.
            if (body && room > 0 && b.height > room + 1e-6)
              Note(b.line, QStringLiteral("%1's height %2 mm is more than the %3 mm a page leaves "
                                          "for bands between its margins, page header and page "
                                          "footer")
                               .arg(what, QString::number(b.height), QString::number(room)));
          }
          const QString band = what.mid(4);  // without "the "
          for (const TReportObject& o : b.objects) {
            const QRectF& r = o.rect;
            // For a line, right() and bottom() give back X2 and Y2, so its ends are checked as
            // positions, not as a width and height.
            if (o.kind == TReportObject::Line) {
              NoteRange(o.line, "the line's X1", r.left(), 0, width, "mm", pageWidth);
              NoteRange(o.line, "the line's Y1", r.top(), 0, height, "mm", pageHeight);
              NoteRange(o.line, "the line's X2", r.right(), 0, width, "mm", pageWidth);
              NoteRange(o.line, "the line's Y2", r.bottom(), 0, height, "mm", pageHeight);
              NoteEdges(o, QStringLiteral("the line"), band, b.height, right, across);
              continue;
            }
            const QString item = o.kind == TReportObject::Text  ? QStringLiteral("the text")
                                 : o.kind == TReportObject::Box ? QStringLiteral("the box")
                                                                : QStringLiteral("the picture");
            NoteRange(o.line, item + QStringLiteral("'s X"), r.x(), 0, width, "mm", pageWidth);
            NoteRange(o.line, item + QStringLiteral("'s Y"), r.y(), 0, height, "mm", pageHeight);
            NoteRange(o.line, item + QStringLiteral("'s W"), r.width(), 0, width, "mm", pageWidth);
            NoteRange(o.line, item + QStringLiteral("'s H"), r.height(), 0, height, "mm", pageHeight);
            // Comes after the range checks because Note keeps the first fault of a line: a W of
            // 500 is reported as outside the page's width, not as a text ending past the margin.
            NoteEdges(o, item, band, b.height, right, across);
          }
          for (const TReportBlock& c : b.children)
            block(c,
                  c.kind == TReportBlock::Header   ? QStringLiteral("the header")
                  : c.kind == TReportBlock::Footer ? QStringLiteral("the footer")
                                                   : QStringLiteral("the band"),
                  true);
        };
    // Without the statement the defaults apply, and there would be no line to name.
    if (m_marginsLine > 0) {
      NoteRange(m_marginsLine, "the left margin", t.marginLeft, 0, kMaxReportMargin, "mm");
      NoteRange(m_marginsLine, "the top margin", t.marginTop, 0, kMaxReportMargin, "mm");
      NoteRange(m_marginsLine, "the right margin", t.marginRight, 0, kMaxReportMargin, "mm");
      NoteRange(m_marginsLine, "the bottom margin", t.marginBottom, 0, kMaxReportMargin, "mm");
    }
    if (m_fontLine > 0)
      NoteRange(m_fontLine, "the font size", t.fontSize, kMinReportFontSize, kMaxReportFontSize,
                "points");
    // The order of these walks does not affect which line is reported, since Note keeps the
    // lowest.
    if (t.pageHeader) block(*t.pageHeader, QStringLiteral("the page header"), false);
    if (t.pageFooter) block(*t.pageFooter, QStringLiteral("the page footer"), false);
    for (const TReportBlock& b : t.body) block(b, QStringLiteral("the band"), true);
    // Also brings out the font sizes and line widths noted while the items were being parsed.
    if (m_faultLine > 0) {
      *error = m_fault;
      return false;
    }
    // Every number is in range, but margins and page bands may still fill
    // the page: each band would then print on a page of its own over them.
    // The statement that takes the most of it is named (the later one of
    // two that take as much): the one to mend.
    const double margins = t.marginTop + t.marginBottom;
    const double used = margins + pageBands;
    // Equality is refused as well, since it leaves 0 mm. On A4 landscape, 210 mm high, margins of
    // 100 and 100 with a page header of 10 use exactly 210, and the margins statement is named.
    if (used >= height) {
      struct Taker {
        int line;
        double mm;
      };
      // Default margins start at -1, so a page header or footer of whatever height takes over from
      // them and the message has a real line. One of the two must exist in that case, as the
      // default 24 mm alone cannot fill a page.
      Taker most{m_marginsLine, m_marginsLine > 0 ? margins : -1};
      for (const TReportBlock* b : {t.pageHeader.get(), t.pageFooter.get()})
        if (b && (b->height > most.mm || (b->height == most.mm && b->line > most.line)))
          most = {b->line, b->height};
      *error = QStringLiteral(
                   "line %1: the margins, page header and page footer take %2 of the page's "
                   "%3 mm: no room is left for the bands")
                   .arg(most.line)
                   .arg(QString::number(used), QString::number(height));
      return false;
    }
    return true;
  }

  QStringList m_lines;
  // Lines read so far, which is also the number of the current one.
  int m_line = 0;
  // Set by Next, shown by Fail; empty while every line could be split.
  QString m_tokenError;
  int m_marginsLine = 0, m_fontLine = 0;  // of the statements, 0 when absent
  int m_faultLine = 0;                    // of the first number out of range
  QString m_fault;                        // and what it is
};

// Adds a block's own items before those of its children, so the matches follow that order. Objects
// without a name are found when `name` is empty.
void Collect(TReportBlock& b, const QString& name, std::vector<TReportObject*>* out) {
  for (TReportObject& o : b.objects)
    if (o.name.compare(name, Qt::CaseInsensitive) == 0) out->push_back(&o);
  for (TReportBlock& c : b.children) Collect(c, name, out);
}

}  // namespace

// Gives pointers into the template itself, so changes made through them show in later layouts.
// They stay owned by the template and must not be used after blocks or objects are added to or
// removed from the vectors holding them. Page header matches come first, then the page footer's,
// then the body's.
std::vector<TReportObject*> TReportTemplate::FindObjects(const QString& name) {
  std::vector<TReportObject*> out;
  if (pageHeader) Collect(*pageHeader, name, &out);
  if (pageFooter) Collect(*pageFooter, name, &out);
  for (TReportBlock& b : body) Collect(b, name, &out);
  return out;
}

bool ParseReportTemplate(const QByteArray& text, TReportTemplate* out, QString* error) {
  // Built in a local and moved out at the end, so a refused layout leaves `*out` as it was.
  TReportTemplate t;
  Parser parser(text);
  if (!parser.Run(&t, error)) return false;
  *out = std::move(t);
  return true;
}

bool LoadReportTemplate(const QString& path, TReportTemplate* out, QString* error) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    *error = QStringLiteral("Cannot open %1").arg(path);
    return false;
  }
  // Checked before readAll so that a huge file is never taken into memory; a file of exactly 4 MiB
  // still passes.
  if (f.size() > 4 * 1024 * 1024) {
    *error = QStringLiteral("%1 is too large for a report template").arg(path);
    return false;
  }
  if (!ParseReportTemplate(f.readAll(), out, error)) {
    *error = path + QStringLiteral(", ") + *error;
    return false;
  }
  return true;
}
