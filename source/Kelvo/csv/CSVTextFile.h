// The comma-separated text file of the CSV import and its column map
// ("CSVImport.map").
//
// A data line is split into fields: a field that begins with a double quote
// runs to the closing quote (two quotes inside stand for one); any other
// field runs to the next comma and is trimmed, so "AB1 2CD" stays one field.
// Column 0 of a data line names its row kind; the map says, for each kind,
// which field name each further column holds.
//
// A line ends at CR LF, LF or a lone CR. A file (or map) that is valid UTF-8,
// with or without the UTF-8 byte-order mark, is read as UTF-8; any other as
// Windows-1252, so a file saved by an older spreadsheet reads as it always
// did. A file that begins with the mark but holds a line that is not UTF-8
// stops at that line (OnBadLine). Characters Windows-1252 cannot hold reach
// the fields as they are: whoever stores them refuses them. Nothing here
// depends on the process locale. One thread at a time uses a TCSVTextFile.

#ifndef KELVO_CSV_CSVTEXTFILE_H
#define KELVO_CSV_CSVTEXTFILE_H

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

class QIODevice;

namespace csv {

// A map that cannot be used ("Error: No record specified in line 1") or a
// file that cannot be opened or read.
class ECSVError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The text without the characters up to blank (codes 0 to 32) at both ends.
QString TrimLine(const QString& text);

// The fields of one data line (rules above). An empty line, or one of blanks
// only, gives no fields; a comma at the very end gives one empty last field.
// A quoted field whose closing quote never comes runs to the line's end and
// sets *unclosedQuote (when given) to the field's 1-based column.
QStringList SplitLine(const QString& line, int* unclosedQuote = nullptr);

// One row kind of the map: its name and its field names in column order.
// Field i (from 0) is column i + 1 of a data row.
class TCSVTextRecord {
 public:
  explicit TCSVTextRecord(QString name) : m_name(std::move(name)) {}

  const QString& Name() const { return m_name; }
  const QStringList& FieldNames() const { return m_fields; }
  int FieldCount() const { return static_cast<int>(m_fields.size()); }
  // `mapLine` is the field's line in the map file (0: not from a file).
  void AddField(const QString& name, int mapLine = 0) {
    m_fields.append(name);
    m_mapLines.append(mapLine);
  }
  int MapLine(int field) const { return m_mapLines.value(field); }

  // The column of `fieldName` (ignoring case) in `fields`; empty when the
  // map has no such field or the row is too short for it.
  QString GetValue(const QString& fieldName, const QStringList& fields) const;

 private:
  QString m_name;
  QStringList m_fields;
  QList<int> m_mapLines;  // parallel to m_fields
};

// The lines of a text file as the CSV import reads them (line ends and
// encodings above), for readers that split their lines themselves, such as
// the older database's dumps. Calls `line` with each line's 1-based number
// and text (without its end; the first line without the byte-order mark)
// until it returns false. `notUtf8` is set for the first line that is not
// UTF-8 in a file that begins with the UTF-8 byte-order mark (its text then
// holds replacement characters). An empty file has no lines; a last line
// without an end counts. Throws ECSVError when the device cannot be read.
// The device is read from where it stands, twice (once for the encoding);
// a sequential one is read into memory first.
using TextLineFn = std::function<bool(int lineNumber, const QString& text, bool notUtf8)>;
void ReadTextLines(QIODevice& device, const TextLineFn& line);

class TCSVTextFile {
 public:
  // Called per data line with its 1-based number; setting `stop` ends the
  // loop after this line.
  using LineEvent = std::function<void(TCSVTextFile& sender, int lineNumber, bool& stop, const QStringList& fields)>;
  using EndEvent = std::function<void(TCSVTextFile& sender)>;
  // Called instead of OnLine for a line that cannot be read, with the
  // reason; the loop ends after it. Such a line is one without UTF-8 in a
  // file marked as UTF-8, or one whose quoted field is still open at the
  // line's end: the reason then tells a line break inside the quotes (the
  // quote closes on a later line, which a data line may not span) from a
  // quote never closed to the end of the file.
  using BadLineEvent = std::function<void(TCSVTextFile& sender, int lineNumber, const QString& reason)>;

  LineEvent OnLine;
  EndEvent OnEnd;
  // When unassigned, a bad line is passed to OnLine as split.
  BadLineEvent OnBadLine;

  // Appends a new kind; the returned record belongs to this file.
  TCSVTextRecord* AddRecord(const QString& name);
  // The kind of that name, ignoring case; null when none.
  TCSVTextRecord* FindRecord(const QString& name) const;
  int RecordCount() const { return static_cast<int>(m_records.size()); }
  int MaxFields() const { return m_maxFields; }

  // Reads the map file. Throws ECSVError when it cannot be read, with
  // "Error: No record specified in line " + n for a column line outside any
  // kind, and naming the line (and the file) for a kind defined twice or a
  // field named twice in one kind (ignoring case; empty lines may repeat);
  // the kinds read before that line stay, but the caller must not use them.
  bool LoadMap(const QString& fileName);
  // The same from the bytes of a map file; `mapName`, when given, follows
  // the line number in the errors ("in line 7 of CSVImport.map").
  void LoadMapText(const QByteArray& bytes, const QString& mapName = QString());

  // Number of lines of the file; throws ECSVError when it cannot be read.
  static int CountLines(const QString& fileName);

  // Splits every line and calls OnLine until the end or a stop, then OnEnd
  // (also after a stop). True; throws ECSVError when the file cannot be
  // opened or read (before any line is passed when it cannot be opened).
  bool Process(const QString& fileName);
  // The same over an open device, from where it stands (it is read twice:
  // once for the encoding; a sequential device is read into memory).
  void Process(QIODevice& device);

 private:
  std::vector<std::unique_ptr<TCSVTextRecord>> m_records;  // in map order
  int m_maxFields = 0;  // largest field count of one kind
};

}  // namespace csv

#endif  // KELVO_CSV_CSVTEXTFILE_H
