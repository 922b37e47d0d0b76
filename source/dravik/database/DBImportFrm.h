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
// The new database gets the Admin group and ADMIN in it, with the password
// of the administrator importing (TMainData::LoginPasswordHash), before any
// other table is made, and keeps them through every phase: phases 9 and 10
// add the older database's groups and users beside them (its "Admin" group
// gives the Admin group its priorities, its ADMIN user only a name; ADMIN
// keeps the importing administrator's password, or, having none, takes the
// older one's). So a stop at any moment (a kill, a power loss, a lost
// server) leaves a database its administrator can log in to. The users'
// passwords are hashed in the background on every core from phase 4 on.
//
// A cancel ends the row loops of the phases still to come at once (phases
// 6 and 7 run in full). Whatever ends a run early (a cancel, a lost
// connection to the server, a failure) leaves what was stored in place, as
// each row is committed on its own: the label and a message then say in
// which phase it stopped, how many rows of each table are stored, that the
// database is no longer empty, and that a new import needs a new, empty
// database. Otherwise the label reads "Completed".

#ifndef DRAVIK_DATABASE_DBIMPORTFRM_H
#define DRAVIK_DATABASE_DBIMPORTFRM_H

#include <functional>
#include <optional>
#include <utility>

#include "DBImportDialog.h"
#include "Prompter.h"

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

  // Test hook (none in the program): after each row a phase stores (phases
  // 6 and 7: after each property walked), with the phase (4 to 10) and the
  // rows done in it, from 1.
  std::function<void(int phase, int done)> TEST_RowStored;

 private:
  // Rows stored by the run, counted as each commit is answered.
  struct Stored {
    int properties = 0;
    int lookups = 0;     // lookup values
    int valuations = 0;  // revisions
    int files = 0;       // stored valuation files
    int groups = 0;      // the Admin group included
    int users = 0;       // ADMIN included
  };
  enum class End { Completed, Cancelled, Lost, Failed };

  void StartImport() override;
  void RunImport(TLongRun& run, const QString& folder, QChar separator);
  void IncPhase(const QString& text);
  // Phases 4 to 10 and the administrator; raises on failure.
  void ImportRows(TLongRun& run, const QString& folder, const dbimport::Dumps& dumps);
  // Before each row: false once the user confirmed a cancel (the phase of
  // the cancel is kept).
  bool Proceed(TLongRun& run);
  void RowStored(int done);
  void Finish(const QString& text);
  // The label and message of a run that ended early; `why` the failure.
  void TellStop(End end, const QString& why, bool unanswered);
  // Writes the values the dumps did not give as written to the log and
  // shows them (the first ones) in a warning; nothing when there are none.
  void TellNotes(QFile& log, const QStringList& notes);

  QString m_workFolder;
  int m_phase = 0;
  QString m_phaseText;  // of m_phase
  int m_cancelPhase = 0;  // the phase a cancel was confirmed in; 0: none
  QString m_cancelPhaseText;
  Stored m_stored;
  // The message of a run that ended early, shown once the run is over.
  std::optional<std::pair<MsgKind, QString>> m_stopMessage;
};

// Opens the dialog (administrators only), its log going to the private
// temporary folder.
void RunImportDatabase(QWidget* parent, TMainData& data);

#endif  // DRAVIK_DATABASE_DBIMPORTFRM_H
