// TPiscesFile: the one entry through which the program opens and saves
// PISCES files: plain XML (".pie", ".xml") and zip archives (".cpi") holding
// one ".pie" entry, optionally behind a password.
//
// Opening validates the file in memory, refuses versions other than 1.4 and
// 1.5, reads it with the 1.4/1.5 reader and checks its checksum; saving
// writes PISCES 1.6.1 through the safe save, so a failed save leaves the
// previous file as it was. The notes and errors of every step are collected
// in one log, shown in the "PISCES" message window. Every box and dialog goes
// through Prompt(). One service serves one open or one save.

#ifndef DRAVIK_PISCESFILE_H
#define DRAVIK_PISCESFILE_H

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "PiscesLog.h"
#include "PiscesReader.h"
#include "PiscesWriter.h"

class QWidget;
class TKelvo;

class TPiscesFile final {
 public:
  TPiscesFile();

  bool ShowWarnings = false;  // show the message list after a successful open or save
  QString TempFolder;         // kept for callers; files are validated in memory, no copy is written
  // Defaults from the program options and folders (StartupData); callers and
  // tests may change them.
  QString DefaultTemplate;
  int DefaultReviewFrequency = 5;
  QString Company;     // written as the Job's Company
  QString SchemaPath;  // folder of "v161_schema.xsd"
  // The main window: owns the message window, the property chooser and the
  // password dialog, which are centred on it. Not owned; may be null.
  QWidget* Owner = nullptr;

  // Reads one property of the file into kelvo (replacing what it held); a
  // file of several properties asks which one. True when a property was read.
  // Texts the read kept only in part are listed in the message window even
  // when ShowWarnings is off.
  bool Import(const QString& fileName, TKelvo& kelvo);
  // Writes the calculated valuation as PISCES 1.6.1; ".cpi" (any case) as a
  // zip archive whose entry is the file's name with ".pie", AES-256 encrypted
  // when `password` is not empty. True only when the file is complete.
  bool Export(const QString& fileName, TKelvo& kelvo, const QString& password = QString());
  // Writes one document of several valuations the same way: `body` loads
  // and calculates each valuation into `kelvo` and writes it through the
  // writer. A false body ends the export without a file and without a
  // message of this service (the body has told the user why). Warnings the
  // body adds to Log() (a valuation it passed over) are listed in the
  // message window even when ShowWarnings is off.
  bool ExportDocument(const QString& fileName, TKelvo& kelvo, const QString& password,
                      const std::function<bool(pisces::PiscesWriter&)>& body);

  // Opens, validates, version-checks, loads and checksum-checks a file; the
  // reader, or nothing after telling the user why.
  std::unique_ptr<pisces::PiscesReader> Open(const QString& fileName);
  bool ReadProperty(pisces::PiscesReader& reader, int index, TKelvo& kelvo);
  // The file's bytes (the first entry of an archive); nothing after telling
  // the user why.
  std::optional<QByteArray> OpenStream(const QString& fileName);
  void ShowMessages(const QString& caption, const QString& message);
  // The same window listing `lines` instead of the whole message list.
  void ShowMessages(const QString& caption, const QString& message, const QStringList& lines);

  pisces::PiscesLog& Log() { return m_log; }

 private:
  pisces::PiscesLog m_log;
};

#endif  // DRAVIK_PISCESFILE_H
