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

#include "DBImportDialog.h"

class QFile;
class QLabel;
class QLineEdit;
class QProgressBar;
class TLongRun;
namespace dbimport {
struct Dumps;
}

class TDBImportForm final : public TDBImportDialog {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TDBImportForm)

 public:
  // `workFolder` (private to the user) receives the import's log.
  TDBImportForm(TMainData& data, const QString& workFolder, QWidget* parent = nullptr);

  QLineEdit* Separator;
  QLabel* Phase;
  QProgressBar* Progress;

 private:
  void StartImport() override;
  void RunImport(TLongRun& run, const QString& folder, QChar separator);
  void IncPhase(const QString& text);
  // Phases 4 to 10 and the administrator; raises on failure.
  void ImportRows(TLongRun& run, const QString& folder, const dbimport::Dumps& dumps);
  void Finish(const QString& text);
  // Writes the values the dumps did not give as written to the log and
  // shows them (the first ones) in a warning; nothing when there are none.
  void TellNotes(QFile& log, const QStringList& notes);

  QString m_workFolder;
  int m_phase = 0;
};

// Opens the dialog (administrators only), its log going to the private
// temporary folder.
void RunImportDatabase(QWidget* parent, TMainData& data);

#endif  // DRAVIK_DATABASE_DBIMPORTFRM_H
