/*
 * Parses INI text into an ordered list of sections, each an ordered list of lines, and prints that
 * list back as text. The constructor or FromText fills the list, the Read and Write calls work on
 * it in memory, and UpdateFile takes it to disk. Typed reads go through ReadString and then a
 * number parser; typed writes end in WriteString. Lookups by name stop at the first match, so a
 * later duplicate stays in the text but they do not reach it.
 */
#include "IniFile.h"

#include "FileUtil.h"
#include "Kelvo.h"

#include <QStringDecoder>

#include <charconv>
#include <cmath>
#include <limits>

namespace {

bool SameName(const QString& a, const QString& b) {
  return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Removes one pair of matching surrounding quotes, as Windows does.
QString Unquote(const QString& value) {
  // The length test keeps a lone quote, which is its own first and last character, from passing as
  // a pair. Only the outer pair goes; inner quotes stay.
  if (value.size() >= 2) {
    QChar first = value.front();
    if ((first == '"' || first == '\'') && value.back() == first) return value.mid(1, value.size() - 2);
  }
  return value;
}

}  // namespace

TIniFile::TIniFile(QString fileName) : m_fileName(std::move(fileName)) {
  // Without a name no file is touched: the document starts empty, to be filled by FromText or the
  // Write calls.
  if (m_fileName.isEmpty()) return;
  QByteArray bytes;
  QString reason;
  if (kelvo::ReadWholeFile(m_fileName, &bytes, kMaxFileBytes, &reason)) {
    FromText(bytes);
  } else {
    m_unreadable = !kelvo::PathMissing(m_fileName);
    if (m_unreadable) m_unreadableReason = reason;
  }
}

void TIniFile::FromText(const QByteArray& text) {
  m_sections.clear();
  // The nameless section comes first so that back() has somewhere to put lines that precede any
  // header; it is dropped again at the end when it stayed empty.
  m_sections.push_back(Section{});
  // This program writes UTF-8. A file brought over from the Windows version
  // is Windows-1252: text that is not valid UTF-8 is read as such, so its
  // accented letters survive (and are written as UTF-8 on the next save).
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString decoded = utf8.decode(text);
  if (utf8.hasError()) decoded = FromWindows1252(text);  // every byte, NULs too
  const QStringList lines = decoded.split('\n');
  for (int i = 0; i < lines.size(); ++i) {
    QString raw = lines[i];
    if (raw.endsWith('\r')) raw.chop(1);
    // Splitting "a=1\n" gives "a=1" and an empty piece. Keeping that piece would add a blank line
    // at each load and save.
    if (i == lines.size() - 1 && raw.isEmpty()) break;  // text ends with a line feed
    const QString trimmed = raw.trimmed();
    // Tested before the search for "=", so "[a=b]" is a section header and not a key.
    if (trimmed.startsWith('[') && trimmed.endsWith(']')) {
      m_sections.push_back(Section{trimmed.mid(1, trimmed.size() - 2).trimmed(), {}});
      continue;
    }
    // The first "=" divides the line: "a=b=c" gives key "a" with value "b=c". A line with nothing
    // before the "=" is kept raw.
    const int eq = raw.indexOf('=');
    if (eq > 0 && !trimmed.startsWith(';') && !raw.left(eq).trimmed().isEmpty()) {
      m_sections.back().lines.push_back(Line{raw.left(eq).trimmed(), raw.mid(eq + 1).trimmed()});
    } else {
      m_sections.back().lines.push_back(Line{QString(), raw});
    }
  }
  if (m_sections.front().lines.empty()) m_sections.erase(m_sections.begin());
}

QByteArray TIniFile::ToText() const {
  QString out;
  bool first = true;
  for (const Section& s : m_sections) {
    if (!s.name.isEmpty() || !first) {
      out += '[' + s.name + "]\n";
    }
    first = false;
    for (const Line& l : s.lines) {
      // Key lines are rebuilt from their trimmed parts, so "a = 1" is saved as "a=1"; quotes
      // around a value stay, as they come off only in ReadString.
      out += l.key.isEmpty() ? l.value : l.key + '=' + l.value;
      out += '\n';
    }
  }
  return out.toUtf8();
}

bool TIniFile::UpdateFile() const { return !m_unreadable && kelvo::WriteFileAtomically(m_fileName, ToText()); }

// The section before the first header has an empty name and is passed over, so asking for "" finds
// nothing. The pointer refers into m_sections and must not be kept across a change to it.
const TIniFile::Section* TIniFile::FindSection(const QString& name) const {
  for (const Section& s : m_sections)
    if (!s.name.isEmpty() && SameName(s.name, name)) return &s;
  return nullptr;
}

TIniFile::Section* TIniFile::FindSection(const QString& name) {
  for (Section& s : m_sections)
    if (!s.name.isEmpty() && SameName(s.name, name)) return &s;
  return nullptr;
}

const TIniFile::Line* TIniFile::FindKey(const QString& section, const QString& key) const {
  const Section* s = FindSection(section);
  if (!s) return nullptr;
  for (const Line& l : s->lines)
    if (!l.key.isEmpty() && SameName(l.key, key)) return &l;
  return nullptr;
}

bool TIniFile::SectionExists(const QString& section) const { return FindSection(section) != nullptr; }

bool TIniFile::ValueExists(const QString& section, const QString& key) const {
  return FindKey(section, key) != nullptr;
}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& def) const {
  const Line* l = FindKey(section, key);
  // The default comes back exactly as given; only a stored value loses its quotes.
  return l ? Unquote(l->value) : def;
}

// from_chars takes no leading "+", so one is skipped here. The parse must use up the whole text
// and fit an int. Use *value only on true: "12a" stores 12 before the end test fails.
bool TIniFile::ParseInteger(const QString& text, int* value) {
  const QByteArray t = text.trimmed().toLatin1();
  if (t.isEmpty()) return false;
  const char* begin = t.constData();
  if (*begin == '+') ++begin;
  const char* end = t.constData() + t.size();
  auto [ptr, ec] = std::from_chars(begin, end, *value);
  return ec == std::errc() && ptr == end;
}

bool TIniFile::ParseFloat(const QString& text, double* value) {
  const QByteArray t = text.trimmed().toLatin1();
  if (t.isEmpty()) return false;
  const char* begin = t.constData();
  if (*begin == '+') ++begin;
  const char* end = t.constData() + t.size();
  double v = 0;
  auto [ptr, ec] = std::from_chars(begin, end, v, std::chars_format::general);
  // from_chars also accepts "inf" and "nan", which are refused here. The result goes through a
  // local, so *value is untouched on false.
  if (ec != std::errc() || ptr != end || !std::isfinite(v)) return false;
  *value = v;
  return true;
}

QString TIniFile::FormatFloat(double value) {
  char buf[64];
  // Without a precision to_chars gives the shortest text that reads back as the same double, such
  // as "0.1".
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return ec == std::errc() ? QString::fromLatin1(buf, ptr - buf) : QStringLiteral("0");
}

int TIniFile::ReadInteger(const QString& section, const QString& key, int def) const {
  int v = 0;
  // The empty default does not parse, so a missing key, an empty value and a malformed one all end
  // in def.
  return ParseInteger(ReadString(section, key, QString()), &v) ? v : def;
}

bool TIniFile::ReadBool(const QString& section, const QString& key, bool def) const {
  // Any non-zero integer is true; a word such as "yes" does not parse and gives the default.
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

double TIniFile::ReadFloat(const QString& section, const QString& key, double def) const {
  double v = 0;
  return ParseFloat(ReadString(section, key, QString()), &v) ? v : def;
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value) {
  Section* s = FindSection(section);
  if (!s) {
    m_sections.push_back(Section{section, {}});
    // Fetched after the push_back, which may move the sections in memory.
    s = &m_sections.back();
  }
  for (Line& l : s->lines) {
    if (!l.key.isEmpty() && SameName(l.key, key)) {
      // The key keeps the spelling and place it has in the file.
      l.value = value;
      return;
    }
  }
  // New keys go after the last key of the section, before trailing blank lines.
  auto pos = s->lines.end();
  while (pos != s->lines.begin() && std::prev(pos)->key.isEmpty() && std::prev(pos)->value.trimmed().isEmpty()) --pos;
  // A trailing comment stops the walk back: after "a=1", ";x" and a blank line, the new key lands
  // between ";x" and the blank.
  s->lines.insert(pos, Line{key, value});
}

void TIniFile::WriteInteger(const QString& section, const QString& key, int value) {
  WriteString(section, key, QString::number(value));
}

void TIniFile::WriteBool(const QString& section, const QString& key, bool value) {
  WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void TIniFile::WriteFloat(const QString& section, const QString& key, double value) {
  WriteString(section, key, FormatFloat(value));
}

QStringList TIniFile::ReadSection(const QString& section) const {
  QStringList keys;
  if (const Section* s = FindSection(section))
    for (const Line& l : s->lines)
      if (!l.key.isEmpty()) keys << l.key;
  return keys;
}

QStringList TIniFile::ReadSectionValues(const QString& section) const {
  QStringList values;
  if (const Section* s = FindSection(section))
    for (const Line& l : s->lines)
      if (!l.key.isEmpty()) values << l.key + '=' + l.value;
  return values;
}

QStringList TIniFile::ReadSections() const {
  QStringList names;
  for (const Section& s : m_sections)
    if (!s.name.isEmpty()) names << s.name;
  return names;
}

void TIniFile::EraseSection(const QString& section) {
  for (auto it = m_sections.begin(); it != m_sections.end(); ++it) {
    if (!it->name.isEmpty() && SameName(it->name, section)) {
      // The section's comments and blank lines go with it. The erase invalidates the iterator, so
      // the loop must end here.
      m_sections.erase(it);
      return;
    }
  }
}

void TIniFile::DeleteKey(const QString& section, const QString& key) {
  Section* s = FindSection(section);
  if (!s) return;
  for (auto it = s->lines.begin(); it != s->lines.end(); ++it) {
    if (!it->key.isEmpty() && SameName(it->key, key)) {
      s->lines.erase(it);
      return;
    }
  }
}
