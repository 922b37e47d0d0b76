/*
 * Keeps the user's files folder in an ini file and works out default folders. Loading comes first:
 * it sets FilesFolder and notes whether the file could be read, which decides whether saving may
 * go ahead.
 */
#include "UserSettings.h"

#include "FileUtil.h"
#include "IniFile.h"

TUserSettings::TUserSettings(QString exeDir, QString userIniFile, QString documentsFolder)
    : UserIniFile(std::move(userIniFile)), ExeDir(std::move(exeDir)), m_documents(std::move(documentsFolder)) {}

bool TUserSettings::LoadUserSettings() {
  TIniFile ini(UserIniFile);
  m_unreadable = ini.Unreadable();
  FilesFolder = ini.ReadString(QStringLiteral("Paths"), QStringLiteral("Files"), DefaultFilesFolder());
  return !m_unreadable;
}

// After an unreadable load nothing is written, so the existing file is left as it is.
bool TUserSettings::SaveUserSettings() const {
  if (m_unreadable) return false;
  TIniFile ini(UserIniFile);
  ini.WriteString(QStringLiteral("Paths"), QStringLiteral("Files"), FilesFolder);
  return ini.UpdateFile();
}

// Without a documents folder the default falls back to a folder beside the program.
QString TUserSettings::DefaultFilesFolder() const {
  if (m_documents.isEmpty()) return kelvo::IncludeTrailingDelimiter(ExeDir) + "Files/";
  return kelvo::IncludeTrailingDelimiter(m_documents) + "Kelvo Tessivar/";
}

QString TUserSettings::DefaultPISCESFolder() const {
  if (m_documents.isEmpty()) return kelvo::IncludeTrailingDelimiter(ExeDir) + "PISCES Files/";
  return kelvo::IncludeTrailingDelimiter(m_documents) + "PISCES Files/";
}

bool TUserSettings::EnsureFilesFolder() const { return kelvo::ForceDirectories(FilesFolder); }
