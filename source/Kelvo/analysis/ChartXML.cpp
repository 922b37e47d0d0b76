#include "ChartXML.h"

#include <QApplication>
#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTemporaryFile>
#include <cctype>
#include <memory>

#include "ChartData.h"
#include "Folders.h"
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

// How the texts of a chart file are read. The XML library works on bytes:
// a file in UTF-8 or Windows-1252 is handed to it as it is, one in UTF-16
// or UTF-32 as a UTF-8 copy; the attribute values are decoded here.
struct TChartText {
  bool utf8 = false;     // the bytes the library reads are UTF-8, else Windows-1252
  bool copied = false;   // it reads a UTF-8 copy of the file
  QByteArray bytes;      // the bytes it reads, where a fault's line is found
};

QString Text(xml::XMLElementInterface* e, const char* attribute, const TChartText& how) {
  const char* value = e->GetAttribute(attribute);
  return how.utf8 ? QString::fromUtf8(value) : FromEngineText(value);
}

// The line (from 1) of byte `at` of `bytes`.
int LineAt(const QByteArray& bytes, qsizetype at) { return int(bytes.left(at).count('\n')) + 1; }

// Decides how the bytes `raw` of a chart file are read: in the encoding its
// byte-order mark or, without one, its XML declaration names; a file with
// neither as UTF-8 when it is valid UTF-8, else as Windows-1252 (as the
// program always read it). Empty when the file can be read, else why not,
// with the line where that can be told.
QString DecideEncoding(QByteArray raw, TChartText* out) {
  struct Mark {
    QByteArray bytes;
    QStringConverter::Encoding encoding;
    bool mark;  // a byte-order mark (else the start of a declaration)
  };
  // UTF-32LE's mark first: it starts as UTF-16LE's does.
  const Mark marks[] = {
      {QByteArray("\xFF\xFE\0\0", 4), QStringConverter::Utf32LE, true},
      {QByteArray("\0\0\xFE\xFF", 4), QStringConverter::Utf32BE, true},
      {QByteArray("\xEF\xBB\xBF"), QStringConverter::Utf8, true},
      {QByteArray("\xFF\xFE"), QStringConverter::Utf16LE, true},
      {QByteArray("\xFE\xFF"), QStringConverter::Utf16BE, true},
      // A declaration in UTF-16 without a mark, which XML allows.
      {QByteArray("<\0?\0", 4), QStringConverter::Utf16LE, false},
      {QByteArray("\0<\0?", 4), QStringConverter::Utf16BE, false},
  };
  QString named;  // what names the encoding; empty when nothing does
  QStringConverter::Encoding encoding = QStringConverter::Utf8;
  for (const Mark& m : marks) {
    if (!raw.startsWith(m.bytes)) continue;
    encoding = m.encoding;
    named = m.mark ? QStringLiteral("byte-order mark") : QStringLiteral("declaration");
    break;
  }
  if (named.isEmpty()) {
    // The declaration stands first: <?xml version="1.0" encoding="UTF-8"?>.
    static const QRegularExpression kDeclaration(
        QStringLiteral("^<\\?xml\\s[^>]*?\\bencoding\\s*=\\s*[\"']([^\"']*)[\"']"));
    const QRegularExpressionMatch m = kDeclaration.match(QString::fromLatin1(raw.left(256)));
    if (m.hasMatch()) {
      named = QStringLiteral("declaration");
      const QString given = m.captured(1).trimmed();
      const QString name = given.toLower();
      // As web browsers do, files declared ISO-8859-1 or ASCII are read as
      // Windows-1252, which holds both.
      static const QStringList k1252{"windows-1252", "cp1252",     "x-cp1252", "iso-8859-1", "iso8859-1",
                                     "iso_8859-1",   "iso-ir-100", "latin1",   "l1",         "us-ascii",
                                     "ascii"};
      if (k1252.contains(name)) {
        out->bytes = std::move(raw);
        return QString();
      }
      if (name.startsWith(QLatin1String("utf-16")) || name.startsWith(QLatin1String("utf-32")))
        // The declaration read as ASCII: the file is in neither.
        return QStringLiteral("Line 1: the declaration names %1, but the file is not in %1.").arg(given);
      if (name != QLatin1String("utf-8") && name != QLatin1String("utf8"))
        return QStringLiteral("Line 1: the declaration names the encoding %1; chart files are read in "
                              "UTF-8, UTF-16 or Windows-1252.")
            .arg(given);
    }
  }
  QStringDecoder decoder(encoding, QStringDecoder::Flag::Stateless);
  const QString text = decoder.decode(raw);
  if (decoder.hasError()) {
    if (named.isEmpty()) {  // not UTF-8, and nothing says what it is
      out->bytes = std::move(raw);
      return QString();
    }
    const QString name = encoding == QStringConverter::Utf8 ? QStringLiteral("UTF-8")
                         : encoding == QStringConverter::Utf16LE || encoding == QStringConverter::Utf16BE
                             ? QStringLiteral("UTF-16")
                             : QStringLiteral("UTF-32");
    const QString why = QStringLiteral("the file is not in %1, the encoding its %2 names.").arg(name, named);
    // The first character that could not be decoded is on this line.
    const qsizetype bad = text.indexOf(QChar(QChar::ReplacementCharacter));
    if (bad < 0) return why.left(1).toUpper() + why.mid(1);
    return QStringLiteral("Line %1: ").arg(text.left(bad).count('\n') + 1) + why;
  }
  out->utf8 = true;
  if (encoding == QStringConverter::Utf8) {
    out->bytes = std::move(raw);
  } else {
    out->bytes = text.toUtf8();
    if (out->bytes.startsWith("\xEF\xBB\xBF")) out->bytes.remove(0, 3);  // the mark, decoded
    out->copied = true;
  }
  return QString();
}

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

// "Line N: " for the byte `offset` of `bytes`; empty when it cannot be told.
QString LineOf(const QByteArray& bytes, int offset) {
  if (offset < 0) return QString();
  // The offset is where the reader stopped, just past the fault.
  return QStringLiteral("Line %1: ").arg(LineAt(bytes, offset > 0 ? offset - 1 : 0));
}

// The line of attribute `attribute` of the `index`-th (from 0) "Series"
// element after the "Chart" element in `text` (the line of the element when
// it lacks the attribute); 0 when it cannot be told. Comments are skipped;
// values in quotes are not searched.
int SeriesLine(const QByteArray& text, int index, const char* attribute) {
  const QByteArray name(attribute);
  auto lineAt = [&](qsizetype at) { return LineAt(text, at); };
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

// Checks a series read from `e` (the `index`-th of the file read as `how`)
// against the data sets of `data`: its data set, label and value fields
// must be there, the values a number field; its marks style 0 to 8.
// Empty when all is well, else the fault with its line.
QString CheckSeries(const TChartText& how, int index, xml::XMLElementInterface* e,
                    const IChartData* data) {
  auto at = [&](const char* attribute, const QString& why) {
    const int line = SeriesLine(how.bytes, index, attribute);
    const QString text = line > 0 ? QStringLiteral("Line %1: %2").arg(line).arg(why)
                                  : why.left(1).toUpper() + why.mid(1);
    return text + '.';
  };
  const QString style = Text(e, "MarksStyle", how).trimmed();
  bool ok = true;
  const int n = style.isEmpty() ? 0 : style.toInt(&ok);
  if (!ok || n < 0 || n >= kchart::kMarksStyleCount)
    return at("MarksStyle", QStringLiteral("the marks style %1 is outside 0 to %2")
                                .arg(style)
                                .arg(kchart::kMarksStyleCount - 1));
  if (!data) return QString();
  const QString dataSet = Text(e, "DataSource", how);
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
  const QString labels = Text(e, "XLabelsSource", how);
  if (!labels.isEmpty() && !fields.contains(labels)) return at("XLabelsSource", unknown(labels));
  const QString values = Text(e, "YValuesSource", how);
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
  TChartText how;
  {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
      if (error) *error = QStringLiteral("The file cannot be opened.");
      return false;
    }
    if (const QString why = DecideEncoding(f.readAll(), &how); !why.isEmpty()) {
      if (error) *error = why;
      return false;
    }
  }
  // A file in UTF-16 or UTF-32 is read from its UTF-8 copy, made in the
  // program's private temporary folder and removed at once.
  QTemporaryFile copy;
  if (how.copied) {
    QString reason;
    const QString folder = kelvo::TempFolder(kelvo::FolderEnvironment::FromProcess());
    copy.setFileTemplate(folder + QStringLiteral("chart-XXXXXX.cht"));
    if (!kelvo::EnsurePrivateFolder(folder, &reason) || !copy.open() || copy.write(how.bytes) != how.bytes.size() ||
        !copy.flush()) {
      if (error) *error = QStringLiteral("The file cannot be read: no copy of it in UTF-8 could be made.");
      return false;
    }
  }
  const QString source = how.copied ? copy.fileName() : path;
  Document doc(NewXMLDocument());
  if (!doc || !doc->Open(QFile::encodeName(source).constData())) {
    if (error) *error = QStringLiteral("The file cannot be opened.");
    return false;
  }
  if (const int code = doc->Parse(); code != xml::kXMLReadOk) {
    if (error) {
      const QString fault = ReadFault(code), where = LineOf(how.bytes, doc->ErrorOffset());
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
    if (const QString fault = CheckSeries(how, index++, e, data); !fault.isEmpty()) {
      if (error) *error = fault;
      return false;
    }
  }
  chart.series.clear();
  chart.title = Text(root, "Title", how);
  const QStringList dataSets = data ? data->DataSets() : QStringList();
  for (int i = 0; i < root->ChildCount(); ++i) {
    xml::XMLElementInterface* e = root->Child(i);
    if (std::string_view(e->Name()) != "Series") continue;
    const std::string_view type = e->GetAttribute("Type");
    const kchart::SeriesKind kind = type == "Pie"    ? kchart::SeriesKind::Pie
                                    : type == "Line" ? kchart::SeriesKind::Line
                                                     : kchart::SeriesKind::Bar;
    const QString values = Text(e, "YValuesSource", how);
    kchart::TSeries& s = chart.AddSeries(values, kind);
    s.title = values;
    if (kind == kchart::SeriesKind::Pie) s.explodeBiggest = 25;
    const int style = e->GetAttributeInt("MarksStyle");
    s.marksStyle = style >= 0 && style < kchart::kMarksStyleCount ? static_cast<kchart::MarksStyle>(style)
                                                                   : kchart::MarksStyle::Value;
    s.showMarks = e->GetAttributeBool("MarksVisible");
    const QString dataSet = Text(e, "DataSource", how);
    if (dataSets.contains(dataSet)) s.source.dataSet = dataSet;  // with no data: none
    s.source.labelsField = Text(e, "XLabelsSource", how);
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
  // The texts are written in UTF-8, and the declaration says so.
  root->AddDeclaration();
  if (root->ChildCount() != 1) return false;
  root->Child(0)->SetText("xml version=\"1.0\" encoding=\"UTF-8\"");
  root->AddComment("Kelvo Tessivar Chart");
  xml::XMLElementInterface* e = root->AddChild("Chart");
  if (!e) return false;
  const QString title = chart.title.section('\n', 0, 0);  // the first line
  if (!title.isEmpty()) e->SetAttribute("Title", title.toUtf8().constData());
  for (const kchart::TSeries& s : chart.series) {
    xml::XMLElementInterface* c = e->AddChild("Series");
    if (!c) return false;
    c->SetAttribute("Type", SeriesTypeName(s.kind).toLatin1().constData());
    c->SetAttributeInt("MarksStyle", static_cast<int>(s.marksStyle));
    c->SetAttributeBool("MarksVisible", s.showMarks);
    c->SetAttribute("DataSource", s.source.dataSet.toUtf8().constData());
    c->SetAttribute("XLabelsSource", s.source.labelsField.toUtf8().constData());
    c->SetAttribute("YValuesSource", s.source.valuesField.toUtf8().constData());
  }
  return doc->Save(QFile::encodeName(path).constData());
}
