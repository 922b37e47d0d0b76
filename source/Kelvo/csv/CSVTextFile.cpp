#include "CSVTextFile.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include "Kelvo.h"

namespace csv {

namespace {

constexpr qint64 kBufferBytes = 4096;

bool IsBlank(QChar c) { return c.unicode() <= 0x20; }

[[noreturn]] void Fail(const QString& text) { throw ECSVError(text.toStdString()); }

// Opens a regular file for reading (a pipe or a device would hold the
// program up); throws ECSVError naming the file otherwise.
void OpenForReading(QFile& file) {
  const QFileInfo info(file.fileName());
  if (info.exists() && !info.isFile())
    Fail(QStringLiteral("Cannot open file \"%1\". It is not a regular file.").arg(file.fileName()));
  if (!file.open(QIODevice::ReadOnly))
    Fail(QStringLiteral("Cannot open file \"%1\". %2").arg(file.fileName(), file.errorString()));
}

// Calls `line` with each line of the device (without its CR LF, LF or lone
// CR), read through a 4096-byte buffer, until it returns false. A last line
// without an end counts; an empty file has no lines.
template <typename LineFn>
void ForEachLine(QIODevice& device, LineFn line) {
  QByteArray pending;
  char buffer[kBufferBytes];
  bool afterCR = false;  // the last byte read ended a line with CR: an LF now belongs to it
  for (;;) {
    const qint64 n = device.read(buffer, kBufferBytes);
    if (n < 0) Fail(QStringLiteral("Read error: %1").arg(device.errorString()));
    if (n == 0) break;
    qint64 start = 0;
    for (qint64 i = 0; i < n; ++i) {
      const char c = buffer[i];
      if (c != '\n' && c != '\r') {
        afterCR = false;
        continue;
      }
      const bool lfOfCRLF = c == '\n' && afterCR;
      afterCR = c == '\r';
      if (lfOfCRLF) {
        start = i + 1;
        continue;
      }
      pending.append(buffer + start, i - start);
      start = i + 1;
      if (!line(pending)) return;
      pending.clear();
    }
    pending.append(buffer + start, n - start);
  }
  if (!pending.isEmpty()) line(pending);
}

const QByteArray kUtf8Mark("\xEF\xBB\xBF");

// Well-formed UTF-8: no overlong form, no surrogate, nothing past U+10FFFF,
// no sequence cut short.
bool IsUtf8(const QByteArray& bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
  const qsizetype n = bytes.size();
  for (qsizetype i = 0; i < n;) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    int more = 0;
    unsigned char low = 0x80, high = 0xBF;  // the bounds of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      more = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2;
      if (c == 0xE0) low = 0xA0;   // overlong
      if (c == 0xED) high = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3;
      if (c == 0xF0) low = 0x90;   // overlong
      if (c == 0xF4) high = 0x8F;  // past U+10FFFF
    } else {
      return false;
    }
    if (n - i <= more) return false;
    if (p[i + 1] < low || p[i + 1] > high) return false;
    for (int k = 2; k <= more; ++k)
      if ((p[i + k] & 0xC0) != 0x80) return false;
    i += more + 1;
  }
  return true;
}

// How the lines of a file are read: as UTF-8 when every line is, else as
// Windows-1252 (an ASCII file reads the same either way). A file that
// begins with the UTF-8 byte-order mark is UTF-8 whatever follows; its
// first line that is not is `badLine` (0: none). Reads the device to its
// end.
struct TextEncoding {
  bool utf8 = true;
  int badLine = 0;
};

TextEncoding DetectEncoding(QIODevice& device) {
  TextEncoding e;
  bool marked = false;
  int lineNumber = 0;
  ForEachLine(device, [&](const QByteArray& raw) {
    ++lineNumber;
    if (lineNumber == 1) marked = raw.startsWith(kUtf8Mark);
    if (IsUtf8(raw)) return true;
    if (marked) {
      e.badLine = lineNumber;
    } else {
      e.utf8 = false;
    }
    return false;
  });
  return e;
}

// The text of one line read with `encoding`; the byte-order mark of the
// first line is dropped.
QString DecodeLine(const TextEncoding& encoding, QByteArray raw, int lineNumber) {
  if (!encoding.utf8) return FromWindows1252(raw);
  if (lineNumber == 1 && raw.startsWith(kUtf8Mark)) raw.remove(0, kUtf8Mark.size());
  return QString::fromUtf8(raw);
}

// Runs `body`(lines, encoding) after reading `device` once from where it
// stands for its encoding; `lines` is the device to read the lines from,
// back where it stood. A device that cannot go back is read into memory
// first, and `lines` is then that copy.
template <typename Body>
void WithEncoding(QIODevice& device, Body body) {
  if (device.isSequential()) {
    QByteArray all = device.readAll();
    QBuffer buffer(&all);
    buffer.open(QIODevice::ReadOnly);
    WithEncoding(buffer, body);
    return;
  }
  const qint64 start = device.pos();
  const TextEncoding encoding = DetectEncoding(device);
  if (!device.seek(start)) Fail(QStringLiteral("Read error: %1").arg(device.errorString()));
  body(device, encoding);
}

}  // namespace

void ReadTextLines(QIODevice& device, const TextLineFn& line) {
  WithEncoding(device, [&](QIODevice& lines, const TextEncoding& encoding) {
    int lineNumber = 0;
    ForEachLine(lines, [&](const QByteArray& raw) {
      ++lineNumber;
      return line(lineNumber, DecodeLine(encoding, raw, lineNumber), lineNumber == encoding.badLine);
    });
  });
}

QString TrimLine(const QString& text) {
  qsizetype begin = 0, end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.mid(begin, end - begin);
}

QStringList SplitLine(const QString& line, int* unclosedQuote) {
  QStringList fields;
  const qsizetype n = line.size();
  qsizetype i = 0;
  auto skipBlanks = [&] {
    while (i < n && IsBlank(line[i])) ++i;
  };
  skipBlanks();
  if (i == n) return fields;
  for (;;) {
    if (line[i] == QLatin1Char('"')) {
      QString value;
      bool closed = false;
      ++i;
      while (i < n) {
        if (line[i] == QLatin1Char('"')) {
          if (i + 1 < n && line[i + 1] == QLatin1Char('"')) {
            value += QLatin1Char('"');
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        value += line[i++];
      }
      if (!closed && unclosedQuote && *unclosedQuote == 0) *unclosedQuote = static_cast<int>(fields.size()) + 1;
      fields.append(value);
    } else {
      qsizetype comma = line.indexOf(QLatin1Char(','), i);
      if (comma < 0) comma = n;
      fields.append(TrimLine(line.mid(i, comma - i)));
      i = comma;
    }
    skipBlanks();
    if (i == n) break;
    if (line[i] == QLatin1Char(',')) {
      ++i;
      skipBlanks();
      if (i == n) {
        fields.append(QString());
        break;
      }
    }
    // Text right after a closing quote (not a comma) begins a new field.
  }
  return fields;
}

QString TCSVTextRecord::GetValue(const QString& fieldName, const QStringList& fields) const {
  for (qsizetype i = 0; i < m_fields.size(); ++i) {
    if (i + 1 >= fields.size()) return QString();
    if (m_fields[i].compare(fieldName, Qt::CaseInsensitive) == 0) return fields[i + 1];
  }
  return QString();
}

TCSVTextRecord* TCSVTextFile::AddRecord(const QString& name) {
  m_records.push_back(std::make_unique<TCSVTextRecord>(name));
  return m_records.back().get();
}

TCSVTextRecord* TCSVTextFile::FindRecord(const QString& name) const {
  for (const auto& r : m_records)
    if (r->Name().compare(name, Qt::CaseInsensitive) == 0) return r.get();
  return nullptr;
}

bool TCSVTextFile::LoadMap(const QString& fileName) {
  QFile file(fileName);
  OpenForReading(file);
  LoadMapText(file.readAll(), QFileInfo(fileName).fileName());
  if (file.error() != QFileDevice::NoError) Fail(QStringLiteral("Read error: %1").arg(file.errorString()));
  return true;
}

void TCSVTextFile::LoadMapText(const QByteArray& bytes, const QString& mapName) {
  QByteArray copy = bytes;
  QBuffer buffer(&copy);
  buffer.open(QIODevice::ReadOnly);
  const QString where = mapName.isEmpty() ? QString() : QStringLiteral(" of ") + mapName;
  TCSVTextRecord* current = nullptr;
  QHash<QString, int> kindLines;   // case-folded kind name -> its "record" line
  QHash<QString, int> fieldLines;  // the current kind's case-folded field names -> their lines
  ReadTextLines(buffer, [&](int lineNumber, const QString& text, bool) {
    const QString t = TrimLine(text);
    if (t.left(6).compare(QLatin1String("record"), Qt::CaseInsensitive) == 0) {
      const QString name = TrimLine(t.mid(6));
      // A second definition would never be read (rows find the first), so
      // its columns would go unread without a word.
      const auto first = kindLines.constFind(name.toCaseFolded());
      if (!name.isEmpty() && first != kindLines.cend())
        Fail(QStringLiteral("Record %1 is defined twice, in line %2%3 (first in line %4)")
                 .arg(MessageExcerpt(name), QString::number(lineNumber), where, QString::number(*first)));
      if (!name.isEmpty()) kindLines.insert(name.toCaseFolded(), lineNumber);
      fieldLines.clear();
      current = AddRecord(name);
    } else {
      if (!current || current->Name().isEmpty())
        Fail(QStringLiteral("Error: No record specified in line %1").arg(lineNumber));
      // A field named twice: only its first column would be read. Empty
      // lines reserve columns and may repeat.
      if (!t.isEmpty()) {
        const auto first = fieldLines.constFind(t.toCaseFolded());
        if (first != fieldLines.cend())
          Fail(QStringLiteral("Field %1 of record %2 is named twice, in line %3%4 (first in line %5)")
                   .arg(MessageExcerpt(t), MessageExcerpt(current->Name()), QString::number(lineNumber), where,
                        QString::number(*first)));
        fieldLines.insert(t.toCaseFolded(), lineNumber);
      }
      current->AddField(t, lineNumber);
      m_maxFields = std::max(m_maxFields, current->FieldCount());
    }
    return true;
  });
}

int TCSVTextFile::CountLines(const QString& fileName) {
  QFile file(fileName);
  OpenForReading(file);
  int count = 0;
  ForEachLine(file, [&count](const QByteArray&) {
    ++count;
    return true;
  });
  return count;
}

bool TCSVTextFile::Process(const QString& fileName) {
  QFile file(fileName);
  OpenForReading(file);
  Process(file);
  return true;
}

void TCSVTextFile::Process(QIODevice& device) {
  // A quote left open at its line's end: a spreadsheet writes a cell typed
  // on two lines with the line break inside its quotes. The lines after it
  // are only searched for the closing quote, so that the message can say
  // which of the two it is.
  struct OpenQuote {
    int line = 0;    // the line the quote opens on; 0: none open
    int column = 0;  // its column (0: the row kind)
  } open;
  bool ended = false;  // the loop stopped on a line: nothing more is told
  ReadTextLines(device, [&](int lineNumber, const QString& text, bool notUtf8) {
    if (open.line != 0) {
      for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != QLatin1Char('"')) continue;
        if (i + 1 < text.size() && text[i + 1] == QLatin1Char('"')) {
          ++i;  // two quotes stand for one inside the quoted text
          continue;
        }
        OnBadLine(*this, open.line,
                  QStringLiteral("column %1 holds a line break inside its quoted text, which starts on line %2 "
                                 "and ends on line %3; the import does not take line breaks inside cells: "
                                 "remove them (join each cell's lines into one) and save the file again")
                      .arg(open.column)
                      .arg(open.line)
                      .arg(lineNumber));
        ended = true;
        return false;
      }
      return true;
    }
    QString reason;
    if (notUtf8) reason = QStringLiteral("it is not UTF-8, and the file begins with the UTF-8 byte-order mark");
    int unclosed = 0;
    const QStringList fields = SplitLine(text, &unclosed);
    if (unclosed != 0 && reason.isEmpty() && OnBadLine) {
      open = {lineNumber, unclosed - 1};
      return true;
    }
    if (!reason.isEmpty() && OnBadLine) {
      OnBadLine(*this, lineNumber, reason);
      ended = true;
      return false;
    }
    bool stop = false;
    if (OnLine) OnLine(*this, lineNumber, stop, fields);
    if (stop) {
      ended = true;
      return false;
    }
    return true;
  });
  if (open.line != 0 && !ended)
    OnBadLine(*this, open.line, QStringLiteral("the quote of column %1 is never closed").arg(open.column));
  if (OnEnd) OnEnd(*this);
}

}  // namespace csv
