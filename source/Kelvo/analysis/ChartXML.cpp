#include "ChartXML.h"

#include <QApplication>
#include <QFile>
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
    if (dataSets.contains(dataSet)) s.source.dataSet = dataSet;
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
