#include "CSVTextFile.h"

#include <QFile>
#include <QFileInfo>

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

// Calls `line` with each line of the device (without its CR LF or LF), read
// through a 4096-byte buffer, until it returns false. A last line without
// an end counts; an empty file has no lines.
template <typename LineFn>
void ForEachLine(QIODevice& device, LineFn line) {
  QByteArray pending;
  char buffer[kBufferBytes];
  for (;;) {
    const qint64 n = device.read(buffer, kBufferBytes);
    if (n < 0) Fail(QStringLiteral("Read error: %1").arg(device.errorString()));
    if (n == 0) break;
    qint64 start = 0;
    for (qint64 i = 0; i < n; ++i) {
      if (buffer[i] != '\n') continue;
      pending.append(buffer + start, i - start);
      start = i + 1;
      if (pending.endsWith('\r')) pending.chop(1);
      if (!line(pending)) return;
      pending.clear();
    }
    pending.append(buffer + start, n - start);
  }
  if (!pending.isEmpty()) line(pending);
}

}  // namespace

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
  LoadMapText(file.readAll());
  if (file.error() != QFileDevice::NoError) Fail(QStringLiteral("Read error: %1").arg(file.errorString()));
  return true;
}

void TCSVTextFile::LoadMapText(const QByteArray& bytes) {
  int lineNumber = 1;
  TCSVTextRecord* current = nullptr;
  const QList<QByteArray> lines = bytes.split('\n');
  for (qsizetype k = 0; k < lines.size(); ++k) {
    QByteArray raw = lines[k];
    if (k == lines.size() - 1 && raw.isEmpty()) break;  // after the last line end
    if (raw.endsWith('\r')) raw.chop(1);
    const QString t = TrimLine(FromWindows1252(raw));
    if (t.left(6).compare(QLatin1String("record"), Qt::CaseInsensitive) == 0) {
      current = AddRecord(TrimLine(t.mid(6)));
    } else {
      if (!current || current->Name().isEmpty())
        Fail(QStringLiteral("Error: No record specified in line %1").arg(lineNumber));
      current->AddField(t, lineNumber);
      m_maxFields = std::max(m_maxFields, current->FieldCount());
    }
    ++lineNumber;
  }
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
  int lineNumber = 1;
  ForEachLine(device, [&](const QByteArray& raw) {
    int unclosed = 0;
    const QStringList fields = SplitLine(FromWindows1252(raw), &unclosed);
    if (unclosed != 0 && OnBadLine) {
      OnBadLine(*this, lineNumber, QStringLiteral("the quote of column %1 is never closed").arg(unclosed - 1));
      return false;
    }
    bool stop = false;
    if (OnLine) OnLine(*this, lineNumber, stop, fields);
    if (stop) return false;
    ++lineNumber;
    return true;
  });
  if (OnEnd) OnEnd(*this);
}

}  // namespace csv
