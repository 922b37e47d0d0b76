// TUserSettings: the per-user files folder, kept in "User.ini" ([Paths] Files).

#ifndef KELVO_USERSETTINGS_H
#define KELVO_USERSETTINGS_H

#include <QString>

class TUserSettings final {
 public:
  // Stores both; reads nothing. `documentsFolder` is the user's documents
  // folder, empty when the system cannot give one.
  TUserSettings(QString exeDir, QString userIniFile, QString documentsFolder);

  // A file that exists but cannot be read gives the defaults, and false.
  bool LoadUserSettings();
  // Writes [Paths] Files; false when the file could not be written, and
  // never over a file that LoadUserSettings could not read.
  bool SaveUserSettings() const;

  // Documents + "Kelvo Tessivar/", else program folder + "Files/".
  QString DefaultFilesFolder() const;
  // Documents + "PISCES Files/", else program folder + "PISCES Files/".
  QString DefaultPISCESFolder() const;
  // Creates FilesFolder with all missing parents.
  bool EnsureFilesFolder() const;

  QString UserIniFile;
  QString ExeDir;
  QString FilesFolder;

 private:
  QString m_documents;
  bool m_unreadable = false;  // LoadUserSettings found the file but could not read it
};

#endif  // KELVO_USERSETTINGS_H
