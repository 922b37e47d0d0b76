// zrdbBackupController: copies every table of one database into another
// through the client components: definitions, named streams, auto-increment
// values and records. Backup copies the original database into the clone,
// Restore copies the clone back.
//
// One table's copy:
//
//   definition   the source's "zrBackupOrgDict" stream (restore) or its
//                "DICT" stream; the target is built from it without indexes
//                and defaults (but see indexes), and a backup keeps the full definition in the
//                clone table's "zrBackupOrgDict" stream
//   streams      every named stream but "DICT" and "zrBackupOrgDict"
//   records      databases of one session: the engine's record copy;
//                otherwise (two sessions, on one engine or two): record
//                batches of BatchSize bytes, committed every MaxTransSizeMB
//                megabytes; a second thread reads the source's batches a
//                few ahead while they go in
//   indexes      a restore (or a backup with KeepIndexes) builds a table
//                without default values with its full definition at once,
//                the indexes growing as the records go in; a table with
//                defaults is built bare and restructured to the full
//                definition afterwards
//
// Work table: the target is built, filled and restructured under a work name
// ("<name>_RESTORE<n>"); only when it is complete does it replace the
// existing target table, by renames (existing -> "<name>_BACKUP<n>", work ->
// name, then the backup is deleted; a failed second rename renames the
// backup back). A failure anywhere leaves the existing table as it was and
// deletes the work table.
//
// Errors: a database error on one table goes to OnReportError, whose action
// decides: 0 raise it again (the run stops), 1 stop silently (EAbort), 2 skip
// the table, any other value copy the table again.
//
// Progress: OnTableProgress tells the current table's percent: 0 as its
// records start, then the share of its records copied (between engines,
// after each batch; the engine's own copy tells nothing between), 100 once
// they are in, and the index rebuild's own percent from 0 where there is
// one. OnRunProgress tells the whole run in work units, the total fixed
// before the first table: one per record of each table taking part (twice
// for a table whose indexes are rebuilt after its records), one for each of
// a table's steps around them (its build, its streams, the renames that put
// it in place) and one for the end of the run (the target session's tables
// closed). A unit is told done once its work is; the count never goes back
// (a table copied again counts from where it was) and reaches the total
// only with the last, when the run is over. The tables taking part
// (OnIncludeTable, OnOverwriteTable) and their record counts are settled
// before the first table is copied.
//
// Used on one thread. Between two sessions the read-ahead thread uses the
// source table's engine cursor while the records are copied, events
// included: a handler of OnTableProgress or OnRunProgress must leave the source
// table alone (the source session refuses a second thread with an error).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "zrdbSession.h"

class TzrTable;
class TzrDataset;
class EDatabaseError;

class TzrBackupController final : public TzrDataAccessComponent {
 public:
  using TzrOnTableNameEvent = std::function<void(TzrBackupController& aSender, const std::string& aTableName,
                                                 bool& aUseTable)>;
  using TzrAfterTableOpenEvent = std::function<void(TzrBackupController& aSender, TzrTable& aTable, bool aIsSource)>;
  using TzrOnTableProgressEvent = std::function<void(TzrBackupController& aSender, int32_t aPercentDone)>;
  // aDone of aTotal work units (see Progress above); aTotal is at least 1.
  using TzrOnRunProgressEvent = std::function<void(TzrBackupController& aSender, int64_t aDone, int64_t aTotal)>;
  // aAction: 0 fail, 1 abort, 2 skip, anything else retry.
  using TzrOnReportErrorEvent = std::function<void(TzrBackupController& aSender, const std::string& aTableName,
                                                   const EDatabaseError& aException, int32_t& aAction)>;

  TzrBackupController() = default;
  ~TzrBackupController() override;
  const char* ClassName() const override { return "TzrBackupController"; }

  TzrDatabase* OriginalDatabase() const { return m_original; }
  // Inactive check when the value changes; moves the dependency.
  void SetOriginalDatabase(TzrDatabase* database);
  TzrDatabase* CloneDatabase() const { return m_clone; }
  void SetCloneDatabase(TzrDatabase* database);
  uint32_t BatchSize = 131072;  // bytes of one record batch between engines
  uint32_t MaxTransSizeMB = 10;  // megabytes copied between commits
  TzrOnTableNameEvent OnIncludeTable;
  TzrOnTableNameEvent OnOverwriteTable;
  TzrAfterTableOpenEvent OnAfterTableOpen;
  TzrOnTableProgressEvent OnTableProgress;
  TzrOnRunProgressEvent OnRunProgress;
  TzrOnReportErrorEvent OnReportError;
  bool KeepIndexes = false;

  void Backup();
  void Restore();

  // 0 idle, 1 backup, 2 restore.
  int32_t Mode() const { return m_mode; }
  // "Copying data dictionary ...", "Copying records...", "Rebuilding Table
  // Indexes..." or empty between tables.
  const std::string& StepText() const { return m_stepText; }
  int32_t TablesDone() const { return m_tablesDone; }
  bool UsesDatabase(const TzrDatabase* database) const {
    return database && (database == m_original || database == m_clone);
  }

  // Test hook: called at each step of a table's copy ("definition",
  // "streams", "records", "replace" before the renames, "swap" between them);
  // may raise.
  std::function<void(const std::string& step, const std::string& table)> OnStepForTesting;

 protected:
  void Prepare() override;
  void DependencyDestroyed(TzrStateComponent& other) override;

 private:
  // A table taking part in the run: its work units start at `first`.
  struct TablePlan {
    std::string name;
    int64_t records = 0;   // in the source, as the run's snapshot sees it
    bool rebuild = false;  // its indexes are rebuilt after its records
    int64_t first = 0;     // units done before it
    int64_t Units() const { return kTableSteps + records * (rebuild ? 2 : 1); }
  };
  static constexpr int64_t kTableSteps = 3;  // build, streams, renames

  void Run(int32_t mode);
  void CopyDatabase(TzrDatabase& source, TzrDatabase& target);
  std::vector<TablePlan> PlanTables(TzrDatabase& source, TzrDatabase& target, TzrTable& sourceTable);
  // The source table's definition (a restore's kept original one, else its
  // own), loaded twice: to build from, and as it was.
  std::vector<uint8_t> ReadDefinition(TzrTable& sourceTable, const std::string& name, TzrDataDictionary& build,
                                      TzrDataDictionary& original);
  // Whether a table of this definition has its indexes rebuilt after its
  // records (rather than growing them as the records go in).
  bool RebuildsIndexes(const TzrDataDictionary& definition) const;
  void CopyTable(TzrDatabase& source, TzrDatabase& target, TzrTable& sourceTable, TzrTable& targetTable,
                 const TablePlan& plan);
  void CopyBatches(TzrDatabase& target, TzrTable& sourceTable, TzrTable& targetTable, const TablePlan& plan);
  void RebuildIndexes(TzrDatabase& target, const std::string& workName, const TzrDataDictionary& original,
                      const TablePlan& plan);
  void Replace(TzrDatabase& target, const std::string& workName, const std::string& name);
  void Progress(int32_t percent) {
    if (OnTableProgress) OnTableProgress(*this, percent);
  }
  // Units done reach `done` (told when more than before, at most the total).
  void RunProgress(int64_t done);
  void Step(const char* step, const std::string& table) {
    if (OnStepForTesting) OnStepForTesting(step, table);
  }

  TzrDatabase* m_original = nullptr;  // not owned
  TzrDatabase* m_clone = nullptr;     // not owned
  int32_t m_mode = 0;
  std::string m_stepText;
  int32_t m_tablesDone = 0;
  int64_t m_unitsDone = -1;  // told through OnRunProgress; -1: nothing yet
  int64_t m_unitsTotal = 1;  // of the run
};
