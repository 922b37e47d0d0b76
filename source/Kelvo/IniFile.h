// TIniFile: the program's INI text files ("kt.ini", "User.ini", "remote.ini",
// "database.ini", "users.ini").
//
// Behaviour the program relies on:
//  - section and key names compare ignoring ASCII case;
//  - sections and keys keep their file order; a new key is appended to the end
//    of its section, a new section to the end of the file, so writing the rows
//    of "kt.ini" in a fixed order gives a fixed file layout;
//  - comment lines, blank lines and lines without "=" are kept as they were;
//  - booleans are "1"/"0", integers decimal, doubles in the shortest decimal
//    form with "." whatever the process locale; a value that does not parse as
//    the asked type gives the caller's default;
//  - the file is read when the object is made and written only by UpdateFile,
//    atomically (temporary file, fsync, rename); a failed write leaves the old
//    file intact;
//  - a file that exists but could not be read (no permission, not a regular
//    file, larger than kMaxFileBytes) is never written: what it holds is
//    unknown, and writing would replace it with whatever this object was
//    given.
// Texts are UTF-8 in the file (a file that is not valid UTF-8 is read as
// Windows-1252). Not thread-safe; one object per use.

#ifndef KELVO_INIFILE_H
#define KELVO_INIFILE_H

#include <QString>
#include <QStringList>
#include <vector>

class TIniFile final {
 public:
  // The largest file read: the program's INI files hold a few kilobytes, and
  // one of hundreds of megabytes would hold the start-up and memory for
  // nothing.
  static constexpr qint64 kMaxFileBytes = 1024 * 1024;

  // Reads `fileName` when it exists; a missing or unreadable file gives an
  // empty document.
  explicit TIniFile(QString fileName);

  const QString& FileName() const { return m_fileName; }
  // True when the file exists but could not be read; UpdateFile then refuses.
  bool Unreadable() const { return m_unreadable; }
  // Why, in a sentence ("It is larger than 1048576 bytes."); empty when the
  // file was read or is missing.
  QString UnreadableReason() const { return m_unreadableReason; }

  bool SectionExists(const QString& section) const;
  bool ValueExists(const QString& section, const QString& key) const;

  QString ReadString(const QString& section, const QString& key, const QString& def) const;
  int ReadInteger(const QString& section, const QString& key, int def) const;
  bool ReadBool(const QString& section, const QString& key, bool def) const;
  double ReadFloat(const QString& section, const QString& key, double def) const;

  void WriteString(const QString& section, const QString& key, const QString& value);
  void WriteInteger(const QString& section, const QString& key, int value);
  void WriteBool(const QString& section, const QString& key, bool value);
  void WriteFloat(const QString& section, const QString& key, double value);

  // Keys of a section in file order.
  QStringList ReadSection(const QString& section) const;
  // "key=value" lines of a section in file order.
  QStringList ReadSectionValues(const QString& section) const;
  // Section names in file order.
  QStringList ReadSections() const;

  void EraseSection(const QString& section);
  void DeleteKey(const QString& section, const QString& key);

  // Writes the document to the file atomically; false when it failed or the
  // file could not be read when this object was made.
  bool UpdateFile() const;

  // The document as file text (what UpdateFile writes).
  QByteArray ToText() const;
  // Replaces the document by the parsed text.
  void FromText(const QByteArray& text);

  // Number forms used in every INI file of the program.
  static QString FormatFloat(double value);
  static bool ParseInteger(const QString& text, int* value);
  static bool ParseFloat(const QString& text, double* value);

 private:
  struct Line {
    QString key;    // empty for a line that is not a key (comment, blank)
    QString value;  // the value, or the raw line when key is empty
  };
  struct Section {
    QString name;            // empty for lines before the first section
    std::vector<Line> lines;
  };

  const Section* FindSection(const QString& name) const;
  Section* FindSection(const QString& name);
  const Line* FindKey(const QString& section, const QString& key) const;

  QString m_fileName;
  bool m_unreadable = false;  // the file existed but could not be read
  QString m_unreadableReason;
  std::vector<Section> m_sections;
};

#endif  // KELVO_INIFILE_H
