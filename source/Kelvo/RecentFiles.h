// TRecentFileList: the main window's list of recently closed valuation files,
// stored in section "Recent File List" of "kt.ini" as File1, File2, ...
//
// Rules: adding a name the list holds (compared ignoring case) moves it to the
// top; a new name goes to the top; after an add the list holds at most
// kMaxEntries. Loading appends every stored entry without that limit. Saving
// rewrites File1.. in list order and leaves keys beyond the list untouched.

#ifndef KELVO_RECENTFILES_H
#define KELVO_RECENTFILES_H

#include <QString>
#include <QStringList>

class TIniFile;

class TRecentFileList final {
 public:
  static constexpr int kMaxEntries = 8;

  const QStringList& Entries() const { return m_entries; }
  void Add(const QString& fileName);
  void Clear() { m_entries.clear(); }

  // Appends every value of the section in file order (text after the first "=").
  void LoadFrom(const TIniFile& ini);
  void SaveTo(TIniFile& ini) const;

  // Load from / save to the named file (saving writes the file at once).
  void Load(const QString& iniFileName);
  bool Save(const QString& iniFileName) const;

 private:
  QStringList m_entries;
};

#endif  // KELVO_RECENTFILES_H
