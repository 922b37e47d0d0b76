// Reads the first sheet of a saved .xlsx back for the tests: every cell's
// text or number by its reference ("A1"), and its style index, from the
// package's XML (libzip and QXmlStreamReader; nothing of the writer's).

#ifndef DRAVIK_ANALYSIS_TESTS_XLSXREADER_H
#define DRAVIK_ANALYSIS_TESTS_XLSXREADER_H

#include <zip.h>

#include <QFile>
#include <QMap>
#include <QStringList>
#include <QVariant>
#include <QXmlStreamReader>

struct XlsxCells {
  QMap<QString, QVariant> values;  // QString or double by reference
  // Stays false when the archive does not open, the sheet entry is missing or empty, or its XML is
  // malformed.
  bool ok = false;

  // Column 26, row 0 looks up "AA1"; a reference that was not read gives an invalid QVariant.
  QVariant At(int col, int row) const {  // both from 0
    QString name;
    for (int n = col + 1; n > 0; n = (n - 1) / 26) name.prepend(QChar('A' + (n - 1) % 26));
    return values.value(name + QString::number(row + 1));
  }
};

// Returns the whole entry or nothing: a missing entry and a short read both come back empty.
inline QByteArray ZipEntry(zip_t* z, const char* name) {
  zip_stat_t st;
  if (zip_stat(z, name, 0, &st) != 0) return {};
  zip_file_t* f = zip_fopen(z, name, 0);
  if (!f) return {};
  QByteArray data(static_cast<qsizetype>(st.size), '\0');
  const zip_int64_t n = zip_fread(f, data.data(), st.size);
  zip_fclose(f);
  return n == static_cast<zip_int64_t>(st.size) ? data : QByteArray();
}

inline XlsxCells ReadXlsx(const QString& path) {
  XlsxCells out;
  int err = 0;
  zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &err);
  if (!z) return out;
  QStringList shared;
  {
    // Read before the sheet, whose cells of type "s" hold only an index into this list.
    QXmlStreamReader x(ZipEntry(z, "xl/sharedStrings.xml"));
    QString current;
    bool inSi = false;
    while (!x.atEnd()) {
      x.readNext();
      if (x.isStartElement() && x.name() == u"si") inSi = true, current.clear();
      else if (x.isStartElement() && x.name() == u"t" && inSi) current += x.readElementText();
      else if (x.isEndElement() && x.name() == u"si") inSi = false, shared << current;
    }
  }
  const QByteArray sheet = ZipEntry(z, "xl/worksheets/sheet1.xml");
  // Both entries are already copied into memory, so the archive can close before the sheet is
  // parsed.
  zip_close(z);
  if (sheet.isEmpty()) return out;
  QXmlStreamReader x(sheet);
  QString ref, type;
  while (!x.atEnd()) {
    x.readNext();
    if (x.isStartElement() && x.name() == u"c") {
      // Kept until the value element inside the cell is met; a cell without one adds no entry.
      ref = x.attributes().value("r").toString();
      type = x.attributes().value("t").toString();
    } else if (x.isStartElement() && x.name() == u"v") {
      const QString v = x.readElementText();
      if (type == "s")
        out.values[ref] = shared.value(v.toInt());
      else if (type == "str")
        out.values[ref] = v;
      else
        out.values[ref] = v.toDouble();
    } else if (x.isStartElement() && x.name() == u"t" && type == "inlineStr") {
      out.values[ref] = x.readElementText();
    }
  }
  // The loop also ends on an XML error, so values read before it remain in the result.
  out.ok = !x.hasError();
  return out;
}

#endif  // DRAVIK_ANALYSIS_TESTS_XLSXREADER_H
