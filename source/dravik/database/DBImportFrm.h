// TDBImportForm ("Import Database"): fills a new, empty database from the
// older portfolio product's database (Halvern), in ten phases with a
// progress bar; the row loops can be cancelled between rows.
//
// The older database is exported with that product's own tools (see
// DBImportDumps.h); the user chooses the folder holding the four dumps and
// the valuation files they name. The phases:
//
//    1  Reading the exported files...    the four dumps are read
//    2  Checking the exported rows...    whole numbers, property IDs
//    3  Checking the valuation files...  plain names of files in the folder
//       (nothing is written before this point; a refusal says why)
//    4  Importing properties...          TProperty and the lookup lists
//    5  Importing valuations...          TValuation
//    6  Checking revisions...            each property's highest revision
//    7  Setting active revisions...      ... becomes its active revision
//    8  Importing valuation data...      the files into TValuationData
//    9  Importing user groups...         TUserGroup
//   10  Importing users...               TUser, passwords hashed
//
// then the Admin group and ADMIN user are made sure of. A cancel ends the
// row loops of the phases still to come at once (phases 6 and 7 run in
// full; phases 9 and 10 still empty their tables); the label then reads
// "Cancelled", else "Completed". A failure after phase 3 drops the tables
// of the import, so the database is empty again, and says so.

#ifndef DRAVIK_DATABASE_DBIMPORTFRM_H
#define DRAVIK_DATABASE_DBIMPORTFRM_H

#include <QDialog>
#include <vector>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class TFolderEdit;
class TLongRun;
class TMainData;
namespace dbimport {
struct Dumps;
}

class TDBImportForm final : public QDialog {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TDBImportForm)

 public:
  // `workFolder` (private to the user) receives the import's log.
  TDBImportForm(TMainData& data, const QString& workFolder, QWidget* parent = nullptr);

  bool Running() const { return m_run != nullptr; }
  // Closing is refused while the import runs (only Cancel acts).
  void reject() override;

  TFolderEdit* Path;
  QLineEdit* Separator;
  QLabel* Phase;
  QProgressBar* Progress;
  QPushButton* cmdImport;
  QPushButton* cmdClose;

 private:
  void cmdImportClick();
  void RunImport(const QString& folder, QChar separator);
  void IncPhase(const QString& text);
  // Phases 4 to 10 and the administrator; raises on failure.
  void ImportRows(const QString& folder, const dbimport::Dumps& dumps);
  void Finish(const QString& text);

  TMainData& m_data;
  QString m_workFolder;
  int m_phase = 0;
  TLongRun* m_run = nullptr;  // while the import runs
};

// Opens the dialog (administrators only), its log going to the private
// temporary folder.
void RunImportDatabase(QWidget* parent, TMainData& data);

#endif  // DRAVIK_DATABASE_DBIMPORTFRM_H
