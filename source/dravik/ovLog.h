// The import log: every line an import logs, kept in memory for the log
// window and appended to one text file that collects the runs.
//
// The file holds UTF-8 text, one logged line per text line, CR LF after
// each, so that a log line can quote any character of an imported file (a
// "中" the valuation could not keep, say). Opening positions at the end, so
// each run appends after the previous ones; a file written by an older
// version in Windows-1252 (not valid UTF-8) is first turned into UTF-8,
// through the safe save, so that the one file stays in one encoding. Lines
// holds only the lines logged through this object.
// Error and Info write the line to the file (and flush it) before their box
// appears. UI thread only.

#ifndef DRAVIK_OVLOG_H
#define DRAVIK_OVLOG_H

#include <QFile>
#include <QString>
#include <QStringList>
#include <stdexcept>

class TovLog {
 public:
  virtual ~TovLog() = default;
  virtual void Log(const QString& line) = 0;
};

// The log file could not be opened or created.
class ELogFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TovTextFileLog final : public TovLog {
 public:
  // Opens the file for appending (creating it, or turning an older
  // Windows-1252 one into UTF-8); throws ELogFileError.
  explicit TovTextFileLog(const QString& fileName);
  TovTextFileLog(const TovTextFileLog&) = delete;
  TovTextFileLog& operator=(const TovTextFileLog&) = delete;

  void Log(const QString& line) override;
  // Log, then an error box / an information box showing the line.
  void Error(const QString& line);
  void Info(const QString& line);
  // An empty line in the file only (not added to Lines).
  void NewLine();
  // The text without a line end, in the file only.
  void Write(const QString& text);

  const QStringList& Lines() const { return m_lines; }
  QString FileName() const { return m_file.fileName(); }

 private:
  void WriteBytes(const QByteArray& bytes);

  QFile m_file;
  QStringList m_lines;
};

#endif  // DRAVIK_OVLOG_H
