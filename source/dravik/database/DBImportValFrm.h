// TDBImportValForm ("Import Val Files"): fills a new, empty database with
// the valuation files of a folder and, optionally, of its sub-folders. Each
// file that loads whole becomes a new property with revision 0 holding the
// file, in one transaction per file; the walk can be cancelled between files
// and keeps what it committed. A run cancelled or stopped by the database
// (a lost connection told in the program's words) says so, with how many
// files it stored and the last one stored.
//
// The folder: an existing folder is a folder, whatever its name holds;
// otherwise the last part of the path is the file mask ("*.val" when
// empty), matched without regard to case. Files are taken in name order;
// hidden files and folders (a leading ".") are passed over, and links to
// folders are not followed.

#ifndef DRAVIK_DATABASE_DBIMPORTVALFRM_H
#define DRAVIK_DATABASE_DBIMPORTVALFRM_H

#include <QStringList>

#include "DBFields.h"
#include "DBImportDialog.h"

class QCheckBox;
class QLabel;
class TKelvo;
class TLongRun;

class TDBImportValForm final : public TDBImportDialog {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TDBImportValForm)

 public:
  // `defaultFolder` is shown in the folder edit at first.
  TDBImportValForm(TMainData& data, const QString& defaultFolder, QWidget* parent = nullptr);

  QCheckBox* Subfolders;
  QLabel* lblFileName;
  db::TClock Clock;  // today's date of the revisions

 private:
  void StartImport() override;
  // Imports the folder's files, then (when asked) its sub-folders; false
  // once cancelled.
  bool ImportFolder(TLongRun& run, const QString& folder, const QString& mask, bool subfolders);
  // Imports one valuation file; a file whose DCF is refused is passed over
  // and listed in m_notImported with the reason, one with a text longer
  // than its property column in m_tooLong, one cut short in m_damaged.
  // True once the file's transaction was committed.
  bool ImportFile(TKelvo& kelvo, const QString& path);
  // "n valuation files were stored, each whole; the last one stored: <file>."
  QString StoredText() const;

  QStringList m_notImported;  // "<file>: <reason>", shown after the run
  QStringList m_tooLong;      // "<file>: the <column> "<text>" is longer than <n> characters
  QStringList m_noDate;       // "<file>: the valuation date <yyyymmdd> is no date": imported without one
  QStringList m_damaged;      // "<file>: it ends inside a <kind> record", "<file>: it is empty"
  int m_stored = 0;           // files stored by the run
  QString m_lastStored;       // the last of them (native separators)
};

// Opens the dialog (administrators only) with the user's files folder.
void RunImportValuationFiles(QWidget* parent, TMainData& data);

#endif  // DRAVIK_DATABASE_DBIMPORTVALFRM_H
