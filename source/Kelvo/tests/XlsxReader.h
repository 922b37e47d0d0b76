// Reads back the first sheet of an .xlsx workbook for tests: each cell's
// type, value, formula, number format and boldness, from the package's XML
// (unpacked with the unzip tool).

#ifndef KELVO_TESTS_XLSXREADER_H
#define KELVO_TESTS_XLSXREADER_H

#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QXmlStreamReader>
#include <vector>

// One cell as the sheet stores it, with shared strings and style indexes already resolved, so a
// reader needs no other part of the package.
struct XlsxCell {
  QString type;     // "s" shared string, "n" number, "str" formula text, "inlineStr"; empty: number
  QString value;    // the text, or the number as stored
  QString formula;  // without "="; empty when none
  QString format;   // number format code; empty: General
  bool bold = false;
  bool IsText() const { return type == "s" || type == "inlineStr" || type == "str"; }
  // Gives 0 when the value is not a number, so a test for 0 should also look at the type.
  double Number() const { return value.toDouble(); }
};

class XlsxSheet {
 public:
  // Shared strings and styles are read before the sheet, because ReadSheet looks its indexes up in
  // the lists they fill. Only an empty sheet part fails the load.
  bool Load(const QString& path) {
    const QByteArray shared = Part(path, "xl/sharedStrings.xml");
    const QByteArray styles = Part(path, "xl/styles.xml");
    const QByteArray sheet = Part(path, "xl/worksheets/sheet1.xml");
    if (sheet.isEmpty()) return false;
    ReadShared(shared);
    ReadStyles(styles);
    ReadSheet(sheet);
    return true;
  }
  // Null when the sheet has no such cell; otherwise the pointer goes into `cells` and lasts only
  // while that map is unchanged.
  const XlsxCell* At(const QString& ref) const {
    auto it = cells.find(ref);
    return it == cells.end() ? nullptr : &it.value();
  }
  QString Text(const QString& ref) const { return At(ref) ? At(ref)->value : QString(); }
  QMap<QString, XlsxCell> cells;

 private:
  // With -p, unzip writes the part's bytes to standard output. A part that is absent comes back
  // empty, which is how Load detects a workbook without its sheet.
  static QByteArray Part(const QString& path, const char* name) {
    QProcess unzip;
    unzip.start("unzip", {"-p", path, QString::fromLatin1(name)});
    unzip.waitForFinished(-1);
    return unzip.readAllStandardOutput();
  }
  // A rich text string is split into several runs, so all the `t` texts in one `si` are joined. An
  // empty `si` still adds an entry, which keeps the later indexes right.
  void ReadShared(const QByteArray& xml) {
    QXmlStreamReader r(xml);
    QString current;
    bool inSi = false;
    while (!r.atEnd()) {
      r.readNext();
      if (r.isStartElement() && r.name() == u"si") inSi = true, current.clear();
      else if (r.isStartElement() && r.name() == u"t" && inSi) current += r.readElementText();
      else if (r.isEndElement() && r.name() == u"si") inSi = false, m_shared << current;
    }
  }
  void ReadStyles(const QByteArray& xml) {
    QXmlStreamReader r(xml);
    // Built-in format ids are used without being declared in the styles part, so they are seeded
    // here; declared `numFmt` codes are added to them.
    QMap<int, QString> codes = {{0, ""}, {1, "0"}, {2, "0.00"}, {3, "#,##0"}, {4, "#,##0.00"}, {9, "0%"},
                                {10, "0.00%"}, {14, "mm-dd-yy"}, {49, "@"}};
    std::vector<bool> fontBold;
    // Fonts and `xf` elements also occur in other parts of the styles, and counting those would
    // shift the indexes that cells and fonts refer to.
    QString section;
    while (!r.atEnd()) {
      r.readNext();
      if (r.isStartElement()) {
        const QString n = r.name().toString();
        if (n == "numFmt") codes[r.attributes().value("numFmtId").toInt()] = r.attributes().value("formatCode").toString();
        else if (n == "fonts" || n == "cellXfs" || n == "cellStyleXfs") section = n;
        else if (n == "font" && section == "fonts") fontBold.push_back(false);
        else if (n == "b" && section == "fonts" && !fontBold.empty()) fontBold.back() = true;
        else if (n == "xf" && section == "cellXfs") {
          const int font = r.attributes().value("fontId").toInt();
          m_xfFormat << codes.value(r.attributes().value("numFmtId").toInt());
          m_xfBold.push_back(font < static_cast<int>(fontBold.size()) && fontBold[static_cast<size_t>(font)]);
        }
      } else if (r.isEndElement() && (r.name() == u"fonts" || r.name() == u"cellXfs")) {
        section.clear();
      }
    }
  }
  void ReadSheet(const QByteArray& xml) {
    QXmlStreamReader r(xml);
    XlsxCell cell;
    QString ref;
    while (!r.atEnd()) {
      r.readNext();
      if (r.isStartElement() && r.name() == u"c") {
        cell = XlsxCell();
        ref = r.attributes().value("r").toString();
        cell.type = r.attributes().value("t").toString();
        const int s = r.attributes().value("s").toInt();
        // Both style lists grow together, so one bounds check covers both. A cell without `s` gets
        // index 0, the first style.
        if (s < m_xfFormat.size()) cell.format = m_xfFormat[s], cell.bold = m_xfBold[static_cast<size_t>(s)];
      } else if (r.isStartElement() && r.name() == u"f") {
        cell.formula = r.readElementText();
      } else if (r.isStartElement() && r.name() == u"v") {
        cell.value = r.readElementText();
        // Here the stored value is an index: with strings "A" and "B", 1 becomes "B".
        if (cell.type == "s") cell.value = m_shared.value(cell.value.toInt());
      } else if (r.isStartElement() && r.name() == u"t") {
        cell.value += r.readElementText();  // inline string
      } else if (r.isEndElement() && r.name() == u"c") {
        cells.insert(ref, cell);
      }
    }
  }
  QStringList m_shared;
  QStringList m_xfFormat;
  std::vector<bool> m_xfBold;
};

#endif  // KELVO_TESTS_XLSXREADER_H
