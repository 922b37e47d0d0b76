#include "ChartXML.h"

#include <QApplication>
#include <QFile>
#include <cctype>
#include <memory>

#include "ChartData.h"
#include "Kelvo.h"
#include "KelvoXML.h"

namespace {

struct DocumentReleaser {
  void operator()(xml::XMLDocumentInterface* d) const {
    if (d) d->Release();
  }
};
using Document = std::unique_ptr<xml::XMLDocumentInterface, DocumentReleaser>;

// The busy cursor while a file is read or written (when there is a GUI).
class BusyCursor {
 public:
  BusyCursor() : m_on(qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
    if (m_on) QApplication::setOverrideCursor(Qt::WaitCursor);
  }
  ~BusyCursor() {
    if (m_on) QApplication::restoreOverrideCursor();
  }
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;

 private:
  bool m_on;
};

QString Text(xml::XMLElementInterface* e, const char* attribute) { return FromEngineText(e->GetAttribute(attribute)); }

// What the XML reader's code `code` means.
QString ReadFault(int code) {
  switch (code) {
    case xml::kXMLNoOpeningQuote:
      return QStringLiteral("an attribute's value does not start with a quote");
    case xml::kXMLNoClosingQuote:
      return QStringLiteral("an attribute's value is not closed on its line");
    case xml::kXMLNoEqualsSign:
      return QStringLiteral("a quote stands where no attribute's value can");
    case xml::kXMLNestedTooDeeply:
      return QStringLiteral("elements are nested too deeply");
    default:
      return QStringLiteral("the file could not be read");
  }
}

// "Line N: " for the byte `offset` of the file at `path`; empty when it
// cannot be told.
QString LineOf(const QString& path, int offset) {
  if (offset < 0) return QString();
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return QString();
  // The offset is where the reader stopped, just past the fault.
  const QByteArray before = f.read(offset > 0 ? offset - 1 : 0);
  return QStringLiteral("Line %1: ").arg(before.count('\n') + 1);
}

// The line of attribute `attribute` of the `index`-th (from 0) "Series"
// element after the "Chart" element in the file at `path` (the line of the
// element when it lacks the attribute); 0 when it cannot be told. Comments
// are skipped; values in quotes are not searched.
int SeriesLine(const QString& path, int index, const char* attribute) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return 0;
  const QByteArray text = f.readAll();
  const QByteArray name(attribute);
  auto lineAt = [&](qsizetype at) { return int(text.left(at).count('\n')) + 1; };
  auto isNameChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == ':' || c == '.'; };
  bool inChart = false;
  int seen = -1;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] != '<') continue;
    if (text.mid(i, 4) == "<!--") {
      const qsizetype end = text.indexOf("-->", i + 4);
      if (end < 0) return 0;
      i = end + 2;
      continue;
    }
    qsizetype j = i + 1;
    while (j < text.size() && isNameChar(text[j])) ++j;
    const QByteArray tag = text.mid(i + 1, j - i - 1);
    if (!inChart) {
      inChart = tag == "Chart";
      continue;
    }
    if (tag != "Series" || ++seen < index) continue;
    // The tag's attributes, up to its ">" outside quotes.
    char quote = 0;
    for (qsizetype k = j; k < text.size(); ++k) {
      const char c = text[k];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      } else if (!isNameChar(text[k - 1]) && text.mid(k, name.size()) == name &&
                 !isNameChar(k + name.size() < text.size() ? text[k + name.size()] : ' ')) {
        return lineAt(k);
      }
    }
    return lineAt(i);
  }
  return 0;
}

// Checks a series read from `e` (the `index`-th of the file at `path`)
// against the data sets of `data`: its data set, label and value fields
// must be there, the values a number field; its marks style 0 to 8.
// Empty when all is well, else the fault with its line.
QString CheckSeries(const QString& path, int index, xml::XMLElementInterface* e,
                    const IChartData* data) {
  auto at = [&](const char* attribute, const QString& why) {
    const int line = SeriesLine(path, index, attribute);
    const QString text = line > 0 ? QStringLiteral("Line %1: %2").arg(line).arg(why)
                                  : why.left(1).toUpper() + why.mid(1);
    return text + '.';
  };
  const QString style = Text(e, "MarksStyle").trimmed();
  bool ok = true;
  const int n = style.isEmpty() ? 0 : style.toInt(&ok);
  if (!ok || n < 0 || n >= kchart::kMarksStyleCount)
    return at("MarksStyle", QStringLiteral("the marks style %1 is outside 0 to %2")
                                .arg(style)
                                .arg(kchart::kMarksStyleCount - 1));
  if (!data) return QString();
  const QString dataSet = Text(e, "DataSource");
  if (dataSet.isEmpty()) return QString();  // a series without data, as saved
  const QStringList sets = data->DataSets();
  if (!sets.contains(dataSet))
    return at("DataSource", QStringLiteral("the data set %1 does not exist; the data sets are %2")
                                .arg(dataSet, sets.join(QStringLiteral(", "))));
  const QStringList fields = data->Fields(dataSet);
  auto unknown = [&](const QString& field) {
    return QStringLiteral("the field %1.%2 does not exist; the data set %1 has %3")
        .arg(dataSet, field, fields.join(QStringLiteral(", ")));
  };
  const QString labels = Text(e, "XLabelsSource");
  if (!labels.isEmpty() && !fields.contains(labels)) return at("XLabelsSource", unknown(labels));
  const QString values = Text(e, "YValuesSource");
  if (values.isEmpty())
    return at("YValuesSource", QStringLiteral("the series over %1 names no values field").arg(dataSet));
  if (!fields.contains(values)) return at("YValuesSource", unknown(values));
  if (data->IsTextField(dataSet, values))
    return at("YValuesSource",
              QStringLiteral("the field %1.%2 holds text, not the numbers a series draws").arg(dataSet, values));
  return QString();
}

}  // namespace

QString SeriesTypeName(kchart::SeriesKind kind) {
  switch (kind) {
    case kchart::SeriesKind::Pie: return QStringLiteral("Pie");
    case kchart::SeriesKind::Line: return QStringLiteral("Line");
    case kchart::SeriesKind::Bar: return QStringLiteral("Bar");
  }
  return QStringLiteral("Bar");
}

bool LoadChartFile(const QString& path, kchart::TChart& chart, const IChartData* data,
                   QString* error) {
  BusyCursor busy;
  Document doc(NewXMLDocument());
  if (!doc || !doc->Open(QFile::encodeName(path).constData())) {
    if (error) *error = QStringLiteral("The file cannot be opened.");
    return false;
  }
  if (const int code = doc->Parse(); code != xml::kXMLReadOk) {
    if (error) {
      const QString fault = ReadFault(code), where = LineOf(path, doc->ErrorOffset());
      *error = (where.isEmpty() ? fault.left(1).toUpper() + fault.mid(1) : where + fault) + '.';
    }
    return false;
  }
  xml::XMLElementInterface* root = doc->Root()->Find("Chart");
  if (!root) return true;
  // Every series is checked before the chart is touched: a name the data do
  // not hold, or a number out of range, refuses the file.
  for (int i = 0, index = 0; i < root->ChildCount(); ++i) {
    xml::XMLElementInterface* e = root->Child(i);
    if (std::string_view(e->Name()) != "Series") continue;
    if (const QString fault = CheckSeries(path, index++, e, data); !fault.isEmpty()) {
      if (error) *error = fault;
      return false;
    }
  }
  chart.series.clear();
  chart.title = Text(root, "Title");
  const QStringList dataSets = data ? data->DataSets() : QStringList();
  for (int i = 0; i < root->ChildCount(); ++i) {
    xml::XMLElementInterface* e = root->Child(i);
    if (std::string_view(e->Name()) != "Series") continue;
    const std::string_view type = e->GetAttribute("Type");
    const kchart::SeriesKind kind = type == "Pie"    ? kchart::SeriesKind::Pie
                                    : type == "Line" ? kchart::SeriesKind::Line
                                                     : kchart::SeriesKind::Bar;
    const QString values = Text(e, "YValuesSource");
    kchart::TSeries& s = chart.AddSeries(values, kind);
    s.title = values;
    if (kind == kchart::SeriesKind::Pie) s.explodeBiggest = 25;
    const int style = e->GetAttributeInt("MarksStyle");
    s.marksStyle = style >= 0 && style < kchart::kMarksStyleCount ? static_cast<kchart::MarksStyle>(style)
                                                                   : kchart::MarksStyle::Value;
    s.showMarks = e->GetAttributeBool("MarksVisible");
    const QString dataSet = Text(e, "DataSource");
    if (dataSets.contains(dataSet)) s.source.dataSet = dataSet;  // with no data: none
    s.source.labelsField = Text(e, "XLabelsSource");
    s.source.valuesField = values;
    if (data && !s.source.dataSet.isEmpty()) data->Fill(s);
  }
  return true;
}

bool SaveChartFile(const QString& path, const kchart::TChart& chart) {
  BusyCursor busy;
  Document doc(NewXMLDocument());
  if (!doc) return false;
  xml::XMLElementInterface* root = doc->Root();
  root->AddDeclaration();
  root->AddComment("Kelvo Tessivar Chart");
  xml::XMLElementInterface* e = root->AddChild("Chart");
  if (!e) return false;
  const QString title = chart.title.section('\n', 0, 0);  // the first line
  if (!title.isEmpty()) e->SetAttribute("Title", ToEngineText(title).constData());
  for (const kchart::TSeries& s : chart.series) {
    xml::XMLElementInterface* c = e->AddChild("Series");
    if (!c) return false;
    c->SetAttribute("Type", SeriesTypeName(s.kind).toLatin1().constData());
    c->SetAttributeInt("MarksStyle", static_cast<int>(s.marksStyle));
    c->SetAttributeBool("MarksVisible", s.showMarks);
    c->SetAttribute("DataSource", ToEngineText(s.source.dataSet).constData());
    c->SetAttribute("XLabelsSource", ToEngineText(s.source.labelsField).constData());
    c->SetAttribute("YValuesSource", ToEngineText(s.source.valuesField).constData());
  }
  return doc->Save(QFile::encodeName(path).constData());
}
