// The message list of one PISCES exchange (notes, warnings and errors, in
// the order added) and the element counts behind the file's checksum.
//
// One PiscesLog serves one open, import or export; the reader, the writer
// and the file service all report to it. Nothing here shows anything: the
// caller decides how the list reaches the user.

#ifndef KELVO_PISCES_PISCESLOG_H
#define KELVO_PISCES_PISCESLOG_H

#include <QHash>
#include <QString>
#include <QStringList>
#include <vector>

namespace pisces {

// Number of elements read per name; names compare ignoring case and keep the
// spelling first met, in the order first met.
class PiscesMap {
 public:
  struct Entry {
    QString name;
    int count = 0;
  };
  void Add(const QString& name, int times = 1);
  int CountOf(const QString& name) const;  // 0 for a name never added
  int Count() const { return static_cast<int>(m_entries.size()); }
  const Entry& Item(int i) const { return m_entries.at(static_cast<size_t>(i)); }

 private:
  std::vector<Entry> m_entries;
  QHash<QString, int> m_index;  // case-folded name -> position in m_entries
};

class PiscesLog {
 public:
  void AddMessage(const QString& text) { m_messages.append(text); }
  // A message that also counts as an error.
  void AddError(const QString& text) {
    m_messages.append(text);
    ++m_errorCount;
  }
  // A message the user is told even when the notes are not shown: a text of
  // the file was kept only in part. Not an error.
  void AddWarning(const QString& text) {
    m_messages.append(text);
    m_warnings.append(text);
  }
  // False (and the error "<name> checksum failed") when the declared count
  // differs from the number of elements of that name read.
  bool CheckCount(const QString& name, int declared);

  const QStringList& Messages() const { return m_messages; }
  const QStringList& Warnings() const { return m_warnings; }  // the warnings among the messages, in order
  int ErrorCount() const { return m_errorCount; }
  void ResetErrorCount() { m_errorCount = 0; }
  PiscesMap& Map() { return m_map; }
  const PiscesMap& Map() const { return m_map; }

 private:
  QStringList m_messages;
  QStringList m_warnings;
  int m_errorCount = 0;
  PiscesMap m_map;
};

}  // namespace pisces

#endif  // KELVO_PISCES_PISCESLOG_H
