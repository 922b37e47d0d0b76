#include "ReportLayout.h"

#include <QDate>
#include <cmath>
#include <map>
#include <set>

#include "PatternFormat.h"

namespace {

// Stands for the page count until the last page is known.
const QString kTotalMark = QStringLiteral("\x01TP\x01");

class Layouter {
 public:
  Layouter(const TReportTemplate& t, const TReportSources& s) : m_t(t), m_sources(s) {}

  // The pages, or none when the run stopped at a bound (`error` says why).
  TPreparedReport Run(QString* error) {
    m_out.title = m_t.title;
    m_out.fontFamily = m_t.fontFamily;
    m_out.pageSize = m_t.pageSize;
    const double footer = m_t.pageFooter ? m_t.pageFooter->height : 0;
    m_bottom = m_t.pageSize.height() - m_t.marginBottom - footer;
    StartPage();
    for (const TReportBlock& b : m_t.body) Block(b);
    if (!m_stop.isEmpty()) {
      if (error) *error = m_stop;
      return TPreparedReport();
    }
    FinishPage();
    const QString total = QString::number(m_out.pages.size());
    std::set<int> notFitting;
    for (TReportPage& p : m_out.pages)
      for (TReportItem& i : p.items) {
        if (i.kind != TReportItem::Text) continue;
        if (i.text.contains(kTotalMark)) i.text.replace(kTotalMark, total);
        const TFittedText fit = FitReportText(
            i.text, i.figure, i.wrap,
            ReportFont(m_t.fontFamily, i.size, i.bold, i.italic, kMeasurePxPerMm), i.rect.size());
        i.text = fit.text;
        if (!fit.whole && i.figure) notFitting.insert(i.line);
      }
    m_out.figuresNotFitting.assign(notFitting.begin(), notFitting.end());
    return std::move(m_out);
  }

 private:
  void StartPage() {
    m_out.pages.emplace_back();
    ++m_pageNo;
    m_y = m_t.marginTop;
    if (m_t.pageHeader) {
      Place(*m_t.pageHeader, m_y);
      m_y += m_t.pageHeader->height;
    }
    for (const TReportBlock* h : m_repeat) {
      const double grow = Growth(*h);
      Place(*h, m_y, grow);
      m_y += h->height + grow;
    }
    m_pageHasBody = false;
  }

  void FinishPage() {
    if (m_t.pageFooter) Place(*m_t.pageFooter, m_bottom);
  }

  void Band(const TReportBlock& b) {
    if (!m_stop.isEmpty()) return;
    if (!b.changeTable.isEmpty()) {
      TMemTable* t = m_sources.Table(b.changeTable);
      const QString value =
          t && t->Count() > 0 ? t->Value(Row(*t), b.changeField).toString() : QString();
      auto it = m_lastValue.find(&b);
      if (it != m_lastValue.end() && it->second == value) return;
      m_lastValue[&b] = value;
    }
    if (++m_bands > kMaxReportBands) {
      Stop(b, QStringLiteral("the report runs past %1 bands")
                  .arg(FormatPattern(kMaxReportBands, QStringLiteral("#,##0"))));
      return;
    }
    const double grow = Growth(b);
    if (m_pageHasBody && m_y + b.height + grow > m_bottom + 1e-9) {
      FinishPage();
      StartPage();
    }
    Place(b, m_y, grow);
    m_y += b.height + grow;
    m_pageHasBody = true;
  }

  // How much taller than its template the band must be for its wrapped texts
  // reaching its bottom (which stretch with it) to show every line (mm), at
  // most as much as leaves the band on a page of its own below the page
  // header; 0 without a GUI to measure fonts.
  double Growth(const TReportBlock& b) {
    double grow = 0;
    for (const TReportObject& o : b.objects) {
      if (!o.visible || o.kind != TReportObject::Text || !o.wrap ||
          o.rect.bottom() < b.height - 0.01)
        continue;
      std::optional<double> number;
      const QString text = Text(o, &number);
      if (IsFigure(o, number)) continue;  // one line, whole or "#"s
      const double points = o.size > 0 ? o.size : m_t.fontSize;
      const double need = WrappedTextHeight(
          text, ReportFont(m_t.fontFamily, points, o.bold, o.italic, kMeasurePxPerMm),
          o.rect.width());
      grow = std::max(grow, need - o.rect.height());
    }
    const double top = m_t.marginTop + (m_t.pageHeader ? m_t.pageHeader->height : 0);
    return std::min(grow, std::max(0.0, m_bottom - top - b.height));
  }

  void Block(const TReportBlock& b) {
    if (b.kind != TReportBlock::Group) {
      Band(b);
      return;
    }
    TMemTable* table = m_sources.Source(b.source);
    if (!table) return;
    const int n = table->Count();
    if (n == 0) return;
    const TReportBlock* header = nullptr;
    const TReportBlock* footer = nullptr;
    for (const TReportBlock& c : b.children) {
      if (c.kind == TReportBlock::Header) header = &c;
      if (c.kind == TReportBlock::Footer) footer = &c;
    }
    const int outerLine = m_line;
    const size_t repeatDepth = m_repeat.size();
    for (const TReportBlock& c : b.children) m_lastValue.erase(&c);
    m_groups.push_back({&b, table});
    for (int r = 0; r < n && m_stop.isEmpty(); ++r) {
      if (++m_rows > kMaxReportRows) {
        Stop(b, QStringLiteral("the report's groups walk past %1 rows")
                    .arg(FormatPattern(kMaxReportRows, QStringLiteral("#,##0"))));
        break;
      }
      table->MoveTo(r);
      m_line = r + 1;
      if (r == 0 && header) {
        Band(*header);
        if (header->repeat) m_repeat.push_back(header);
      }
      for (const TReportBlock& c : b.children)
        if (c.kind == TReportBlock::Band || c.kind == TReportBlock::Group) Block(c);
    }
    m_groups.pop_back();
    m_repeat.resize(repeatDepth);
    if (footer) Band(*footer);
    m_line = outerLine;
  }

  // Ends the run at a bound, `what` saying which. The message names the
  // group that repeats the rows of a group around it over the same table
  // (the usual cause), else the innermost group being walked, else the band.
  void Stop(const TReportBlock& at, const QString& what) {
    const TReportBlock* where = &at;
    QString why;
    for (size_t i = 0; i < m_groups.size() && why.isEmpty(); ++i)
      for (size_t j = 0; j < i; ++j)
        if (m_groups[j].table == m_groups[i].table) {
          where = m_groups[i].block;
          why = QStringLiteral(
                    ": group %1 repeats all its rows for each row of the group "
                    "over the same source at line %2")
                    .arg(where->source)
                    .arg(m_groups[j].block->line);
          break;
        }
    if (why.isEmpty() && !m_groups.empty()) {
      where = m_groups.back().block;
      why = QStringLiteral(" in group %1").arg(where->source);
    }
    m_stop = QStringLiteral("line %1: %2%3").arg(where->line).arg(what, why);
  }

  // Whether the text of `o`, whose value is `number` when it is one, is a
  // figure (one number: a field or SUM holding one, COUNT, PAGE#,
  // TOTALPAGES or LINE#).
  static bool IsFigure(const TReportObject& o, const std::optional<double>& number) {
    const TTextPart::Kind k = o.parts.size() == 1 ? o.parts[0].kind : TTextPart::Literal;
    return number.has_value() || k == TTextPart::Count || k == TTextPart::Page ||
           k == TTextPart::TotalPages || k == TTextPart::Line;
  }

  // The row a field of `table` is read from: its cursor, else the first row.
  static int Row(const TMemTable& table) { return table.Current() >= 0 ? table.Current() : 0; }

  QString Text(const TReportObject& o, std::optional<double>* number) {
    QString s;
    const bool single = o.parts.size() == 1;
    for (const TTextPart& p : o.parts) {
      switch (p.kind) {
        case TTextPart::Literal:
          s += p.text;
          break;
        case TTextPart::Field: {
          TMemTable* t = m_sources.Table(p.table);
          if (!t || t->Count() == 0) break;
          const int f = t->FieldIndex(p.field);
          if (f < 0) break;
          const QVariant& v = t->Value(Row(*t), f);
          s += ReportValueText(v, o.format);
          const int type = v.userType();
          if (single && (type == QMetaType::Double || type == QMetaType::Int))
            *number = v.toDouble();
          break;
        }
        case TTextPart::Sum: {
          TMemTable* t = m_sources.Table(p.table);
          const int f = t ? t->FieldIndex(p.field) : -1;
          double sum = 0;
          if (f >= 0)
            for (int r = 0; r < t->Count(); ++r) sum += t->Value(r, f).toDouble();
          s += FormatPattern(sum, o.format);
          if (single) *number = sum;
          break;
        }
        case TTextPart::Count: {
          TMemTable* t = m_sources.Table(p.table);
          s += QString::number(t ? t->Count() : 0);
          break;
        }
        case TTextPart::Page:
          s += QString::number(m_pageNo);
          break;
        case TTextPart::TotalPages:
          s += kTotalMark;
          break;
        case TTextPart::Date:
          s += QDate::currentDate().toString(QStringLiteral("dd/MM/yyyy"));
          break;
        case TTextPart::Line:
          s += QString::number(m_line);
          break;
      }
    }
    return s;
  }

  // Places the band's items at `top`; with `grow` the band is that much
  // taller: items reaching its bottom edge stretch (texts, boxes) or move
  // down (lines) with it.
  void Place(const TReportBlock& b, double top, double grow = 0) {
    TReportPage& page = m_out.pages.back();
    const QPointF at(m_t.marginLeft, top);
    for (const TReportObject& o : b.objects) {
      if (!o.visible) continue;
      TReportItem item;
      item.kind = static_cast<TReportItem::Kind>(o.kind);
      item.rect = o.rect.translated(at);
      if (grow > 0 && o.rect.bottom() >= b.height - 0.01) {
        if (o.kind == TReportObject::Line && o.rect.top() >= b.height - 0.01)
          item.rect.translate(0, grow);
        else if (o.kind != TReportObject::Picture)
          item.rect.setBottom(item.rect.bottom() + grow);
      }
      item.lineWidth = o.lineWidth;
      item.color = o.color;
      item.fill = o.fill;
      item.frame = o.frame;
      if (o.kind == TReportObject::Text) {
        item.text = Text(o, &item.number);
        item.format = o.format;
        item.align = o.align;
        item.size = o.size > 0 ? o.size : m_t.fontSize;
        item.bold = o.bold;
        item.italic = o.italic;
        item.wrap = o.wrap;
        item.line = o.line;
        item.figure = IsFigure(o, item.number);
      } else if (o.kind == TReportObject::Picture) {
        item.picture = o.picture;
        if (item.picture.isEmpty() && !o.pictureTable.isEmpty()) {
          TMemTable* t = m_sources.Table(o.pictureTable);
          if (t && t->Count() > 0) item.picture = t->Value(Row(*t), o.pictureField).toByteArray();
        }
        if (item.picture.isEmpty()) continue;
      }
      page.items.push_back(std::move(item));
    }
  }

  const TReportTemplate& m_t;
  const TReportSources& m_sources;
  TPreparedReport m_out;
  std::map<const TReportBlock*, QString> m_lastValue;  // bands printed on a change
  std::vector<const TReportBlock*> m_repeat;           // headers repeated on each new page
  struct Walk {
    const TReportBlock* block;
    const TMemTable* table;
  };
  std::vector<Walk> m_groups;  // the groups being walked, outermost first
  int m_bands = 0;             // bands of the body laid out so far
  int m_rows = 0;              // rows walked by the groups so far
  QString m_stop;              // why the run stopped at a bound; empty while it goes on
  double m_y = 0;                                      // mm: top of the next band
  double m_bottom = 0;                                 // mm: where the page footer starts
  int m_pageNo = 0;
  int m_line = 0;  // row number within the innermost group
  bool m_pageHasBody = false;
};

}  // namespace

QString ReportValueText(const QVariant& value, const QString& format) {
  if (!value.isValid()) return FormatMissing(format);
  switch (value.userType()) {
    case QMetaType::Double:
    case QMetaType::Int:
      return FormatPattern(value.toDouble(), format);
    case QMetaType::Bool:
      return value.toBool() ? QStringLiteral("Yes") : QStringLiteral("No");
    case QMetaType::QDate:
      return value.toDate().toString(QStringLiteral("dd/MM/yyyy"));
    case QMetaType::QByteArray:
      return QString();
    default:
      return value.toString();
  }
}

namespace {

// The names in a list, the first `most` of them and how many more.
QString NameList(const QStringList& names, int most = 40) {
  if (names.size() <= most) return names.join(QStringLiteral(", "));
  return names.first(most).join(QStringLiteral(", ")) +
         QStringLiteral(" and %1 more").arg(names.size() - most);
}

class NameChecker {
 public:
  explicit NameChecker(const TReportSources& s) : m_sources(s) {}

  bool Run(const TReportTemplate& t, QString* error) {
    if (t.pageHeader) Block(*t.pageHeader);
    if (t.pageFooter) Block(*t.pageFooter);
    for (const TReportBlock& b : t.body) Block(b);
    if (m_line == 0) return true;
    *error = QStringLiteral("line %1: %2").arg(m_line).arg(m_fault);
    return false;
  }

 private:
  void Block(const TReportBlock& b) {
    if (b.kind == TReportBlock::Group && !m_sources.Source(b.source)) {
      QStringList names;
      for (const auto& [name, table] : m_sources.All()) names << name;
      Note(b.line, QStringLiteral("the data source %1 does not exist; the report's data sources "
                                  "are %2")
                       .arg(b.source, NameList(names)));
    }
    if (!b.changeTable.isEmpty()) Field(b.line, b.changeTable, b.changeField);
    for (const TReportObject& o : b.objects) {
      if (o.kind == TReportObject::Picture && !o.pictureTable.isEmpty())
        Field(o.line, o.pictureTable, o.pictureField);
      if (o.kind != TReportObject::Text) continue;
      for (const TTextPart& p : o.parts) {
        if (p.kind == TTextPart::Field) {
          Field(o.line, p.table, p.field);
        } else if (p.kind == TTextPart::Count) {
          Table(o.line, p.table);
        } else if (p.kind == TTextPart::Sum) {
          const TMemTable* t = Field(o.line, p.table, p.field);
          const int f = t ? t->FieldIndex(p.field) : -1;
          if (f < 0) continue;
          const FieldKind kind = t->Fields()[static_cast<size_t>(f)].kind;
          if (kind != FieldKind::Double && kind != FieldKind::Integer)
            Note(o.line, QStringLiteral("SUM(%1.%2) adds a field that holds no numbers")
                             .arg(p.table, p.field));
        }
      }
    }
    for (const TReportBlock& c : b.children) Block(c);
  }

  const TMemTable* Table(int line, const QString& name) {
    if (const TMemTable* t = m_sources.Table(name)) return t;
    QStringList names;
    for (const auto& [source, table] : m_sources.All()) names << table->Name();
    Note(line, QStringLiteral("the table %1 does not exist; the report's tables are %2")
                   .arg(name, NameList(names)));
    return nullptr;
  }

  // The table when it has the field; null (noted) otherwise.
  const TMemTable* Field(int line, const QString& table, const QString& field) {
    const TMemTable* t = Table(line, table);
    if (!t || t->FieldIndex(field) >= 0) return t;
    QStringList names;
    for (const TMemField& f : t->Fields()) names << f.name;
    Note(line, QStringLiteral("the field %1.%2 does not exist; the table %3 has %4")
                   .arg(table, field, t->Name(), NameList(names)));
    return nullptr;
  }

  // Keeps the fault of the first line.
  void Note(int line, const QString& why) {
    if (m_line > 0 && m_line <= line) return;
    m_line = line;
    m_fault = why;
  }

  const TReportSources& m_sources;
  int m_line = 0;
  QString m_fault;
};

}  // namespace

bool CheckReportNames(const TReportTemplate& tmpl, const TReportSources& sources,
                      QString* error) {
  QString why;
  if (NameChecker(sources).Run(tmpl, &why)) return true;
  if (error) *error = why;
  return false;
}

TPreparedReport LayoutReport(const TReportTemplate& tmpl, const TReportSources& sources,
                             QString* error) {
  return Layouter(tmpl, sources).Run(error);
}
