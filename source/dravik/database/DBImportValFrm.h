// TDBImportValForm ("Import Val Files"): fills a new, empty database with
// the valuation files of a folder and, optionally, of its sub-folders. Each
// file that loads becomes a new property with revision 0 holding the file,
// in one transaction per file; the walk can be cancelled between files and
// keeps what it committed.
//
// The folder: an existing folder is a folder, whatever its name holds;
// otherwise the last part of the path is the file mask ("*.val" when
// empty), matched without regard to case. Files are taken in name order;
// hidden files and folders (a leading ".") are passed over, and links to
// folders are not followed.

#ifndef DRAVIK_DATABASE_DBIMPORTVALFRM_H
#define DRAVIK_DATABASE_DBIMPORTVALFRM_H

#include <QDialog>

#include "DBFields.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TFolderEdit;
class TKelvo;
class TLongRun;
class TMainData;

class TDBImportValForm final : public QDialog {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TDBImportValForm)

 public:
  // `defaultFolder` is shown in the folder edit at first.
  TDBImportValForm(TMainData& data, const QString& defaultFolder, QWidget* parent = nullptr);

  bool Running() const { return m_run != nullptr; }
  // Closing is refused while the import runs (only Cancel acts).
  void reject() override;

  TFolderEdit* Path;
  QCheckBox* Subfolders;
  QLabel* lblFileName;
  QPushButton* cmdImport;
  QPushButton* cmdClose;
  db::TClock Clock;  // today's date of the revisions

 private:
  void cmdImportClick();
  void StartImport();
  // Imports the folder's files, then (when asked) its sub-folders; false
  // once cancelled.
  bool ImportFolder(const QString& folder, const QString& mask, bool subfolders);
  void ImportFile(TKelvo& kelvo, const QString& path);

  TMainData& m_data;
  TLongRun* m_run = nullptr;  // while the import runs
};

// Opens the dialog (administrators only) with the user's files folder.
void RunImportValuationFiles(QWidget* parent, TMainData& data);

#endif  // DRAVIK_DATABASE_DBIMPORTVALFRM_H
