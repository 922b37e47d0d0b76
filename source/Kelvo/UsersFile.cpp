#include "UsersFile.h"

#include <QFileInfo>
#include <QStringDecoder>

#include "FileUtil.h"
#include "Kelvo.h"
#include "PasswordHash.h"

namespace {

const QString kPassword = QStringLiteral("Password");
const QString kFolder = QStringLiteral("ValuationFilePath");

// The section name as written in the file, matched ignoring case; empty when
// there is none.
QString SectionOf(const TIniFile& ini, const QString& name) {
  for (const QString& s : ini.ReadSections())
    if (s.compare(name, Qt::CaseInsensitive) == 0) return s;
  return QString();
}

}  // namespace

TUsersFile::TUsersFile(QString fileName) : m_fileName(std::move(fileName)), m_ini(QString()) {
  if (!QFileInfo::exists(m_fileName)) return;  // also a dangling link: no users
  QByteArray bytes;
  if (!kelvo::ReadWholeFile(m_fileName, &bytes)) {
    m_state = State::Unreadable;
    return;
  }
  m_ini.FromText(bytes);
  m_state = State::Read;
}

QStringList TUsersFile::Users() const { return m_ini.ReadSections(); }

bool TUsersFile::UserExists(const QString& name) const { return !SectionOf(m_ini, name).isEmpty(); }

QString TUsersFile::UserFolder(const QString& name, const QString& defaultFolder) const {
  return m_ini.ReadString(name, kFolder, defaultFolder);
}

std::optional<QString> TUsersFile::DescramblePassword(const QString& text, int key) {
  QByteArray plain;
  for (qsizetype pos = 0; pos < text.size(); pos += 3) {
    const QString group = text.mid(pos, 3);
    int value = 0;
    for (QChar c : group) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c.unicode() - '0');
    }
    const char code = static_cast<char>((value - key) & 0xFF);
    if (code == 0) return std::nullopt;  // no password holds a NUL
    plain.append(code);
  }
  return FromEngineText(plain.constData());
}

TUsersFile::Check TUsersFile::CheckPassword(const QString& name, const QString& typedText) {
  const QString section = SectionOf(m_ini, name);
  if (section.isEmpty()) return Check::NoSuchUser;
  // The password's case does not count: it is compared lower-cased. The
  // text as typed (trimmed) is also accepted where an earlier version of
  // this program took it: for a hash that version made of it, and for a
  // scrambled entry holding capitals; such an entry is then hashed again
  // from the lower-cased text, so that every later login follows the rule.
  const QString asTyped = typedText.trimmed();
  const QString typed = asTyped.toLower();
  const bool hasCapitals = asTyped != typed;
  const QString stored = m_ini.ReadString(section, kPassword, QString());
  if (kelvo::IsPasswordHash(stored)) {
    if (kelvo::VerifyPassword(stored, typed)) return Check::Accepted;
    if (!hasCapitals || !kelvo::VerifyPassword(stored, asTyped)) return Check::WrongPassword;
    StorePasswordHash(section, typed);
    return Check::Accepted;
  }

  const std::optional<QString> plain = DescramblePassword(stored, kScrambleKey);
  if (!plain || (*plain != typed && *plain != asTyped)) return Check::WrongPassword;
  StorePasswordHash(section, typed);
  return Check::Accepted;
}

bool TUsersFile::StorePasswordHash(const QString& name, const QString& password) {
  const QString hash = kelvo::HashPassword(password);
  if (hash.isEmpty()) return false;
  // Read the file again: the administration tool may have changed it since.
  // A file that cannot be read now is never replaced.
  QByteArray bytes;
  if (!kelvo::ReadWholeFile(m_fileName, &bytes)) return false;
  TIniFile current{QString()};
  current.FromText(bytes);
  const QString section = SectionOf(current, name);
  if (section.isEmpty()) return false;
  current.WriteString(section, kPassword, hash);
  // The administration tool writes Windows-1252 with CR LF: such a file
  // stays in them, so the tool still reads its user names.
  QByteArray text = current.ToText();
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString decoded = utf8.decode(bytes);  // decoding happens on conversion
  if (utf8.hasError()) text = ToEngineText(QString::fromUtf8(text));
  // Its line endings stay too: a file with CR LF keeps CR LF.
  if (bytes.contains("\r\n")) text.replace("\n", "\r\n");
  if (!kelvo::WriteFileAtomically(m_fileName, text)) return false;
  const QString mine = SectionOf(m_ini, name);
  if (!mine.isEmpty()) m_ini.WriteString(mine, kPassword, hash);
  return true;
}
