/*
 * Keeps file names with the latest first and copies them to and from numbered keys of an ini
 * section.
 */
#include "RecentFiles.h"

#include "IniFile.h"

namespace {
const char kSection[] = "Recent File List";
}

void TRecentFileList::Add(const QString& fileName) {
  for (int i = 0; i < m_entries.size(); ++i) {
    if (m_entries[i].compare(fileName, Qt::CaseInsensitive) == 0) {
      // The old entry goes, and the name returns at the top in its new spelling.
      m_entries.removeAt(i);
      break;
    }
  }
  m_entries.prepend(fileName);
  while (m_entries.size() > kMaxEntries) m_entries.removeLast();
}

void TRecentFileList::LoadFrom(const TIniFile& ini) {
  for (const QString& line : ini.ReadSectionValues(QLatin1String(kSection))) {
    // Without a "=", indexOf gives -1 and mid(0) keeps the whole line.
    m_entries << line.mid(line.indexOf('=') + 1);
  }
}

void TRecentFileList::SaveTo(TIniFile& ini) const {
  for (int i = 0; i < m_entries.size(); ++i) {
    ini.WriteString(QLatin1String(kSection), QStringLiteral("File%1").arg(i + 1), m_entries[i]);
  }
}

void TRecentFileList::Load(const QString& iniFileName) { LoadFrom(TIniFile(iniFileName)); }

bool TRecentFileList::Save(const QString& iniFileName) const {
  TIniFile ini(iniFileName);
  SaveTo(ini);
  return ini.UpdateFile();
}
