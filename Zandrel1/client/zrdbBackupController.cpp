#include "zrdbBackupController.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <strings.h>
#include <thread>

#include "zrdbTable.h"
#include "zrllByteOrder.h"
#include "zrsdDataDictionary.h"
#include "zrsdTaskStatus.h"

namespace {

constexpr const char* kOrgDictStream = "zrBackupOrgDict";
constexpr uint32_t kSameEngineTimeout = 3600000;  // ms
constexpr uint32_t kTaskPollInterval = 250;      // ms
constexpr size_t kReadAheadBytes = 2u << 20;     // record batches read ahead between two sessions

bool SameText(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// A table name not used in the database: base followed by 1, 2, ...
std::string UnusedName(TzrDatabase& db, const std::string& base) {
  for (int n = 1;; ++n) {
    std::string name = base + std::to_string(n);
    if (!db.TableExists(name)) return name;
  }
}

// Closes the table and clears its name, whatever state it is in.
void Release(TzrTable& table) {
  try {
    table.Close();
  } catch (...) {
  }
  table.SetTableName("");
}

// Puts the source table's engine cursor in storage order, at its beginning.
// The copy needs no particular order: the target table's indexes (when it
// has them while filling) order themselves, and the auto-increment value is
// carried on its own. In storage order each data
// block is read once, in file order, and no index page is read at all.
// The client table is closed after the copy without being moved again.
void ReadInStorageOrder(TzrTable& source) {
  source.CheckError(source.EngineCursor()->SwitchToIndex(nullptr, -1, false));
}

// Reads the source's record batches on a thread of its own, ahead of the
// caller, who inserts them in order: at most aheadBytes of batches (and 16)
// wait to go in. The reader uses only the source's engine cursor, from the
// first read to its last batch (the end of the table, a status or a
// failure) or until the prefetch is destroyed, which waits for the read in
// hand. Each batch costs the caller a lock and, rarely, a wait: a reader
// that ran out of room resumes only when half of it is free again.
class TzrBatchPrefetch {
 public:
  TzrBatchPrefetch(TzrAbstractCursor& from, int32_t byteLimit, size_t aheadBytes)
      : m_from(from),
        m_byteLimit(byteLimit),
        m_aheadBytes(aheadBytes),
        m_buffers(std::clamp<size_t>(aheadBytes / static_cast<size_t>(std::max(byteLimit, 1)), 2, 16)) {
    for (size_t i = 0; i < m_buffers; ++i) m_free.push_back(std::make_unique<std::vector<uint8_t>>());
    m_thread = std::thread([this] { Loop(); });
  }
  ~TzrBatchPrefetch() {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_stop = true;
    }
    m_room.notify_one();
    m_thread.join();
  }
  TzrBatchPrefetch(const TzrBatchPrefetch&) = delete;
  TzrBatchPrefetch& operator=(const TzrBatchPrefetch&) = delete;

  // The next batch and the code of its read; rethrows what the read raised.
  // The stream stays the caller's until the next call. Not called again
  // after the reader's last batch.
  std::vector<uint8_t>& Next(int32_t& code) {
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_handed) {
      // A batch that grew far past the limit (large BLOBs) gives its memory back.
      if (m_handed->capacity() > 4 * static_cast<size_t>(std::max(m_byteLimit, 1)))
        *m_handed = std::vector<uint8_t>();
      m_free.push_back(std::move(m_handed));
    }
    m_ready.wait(lock, [this] { return !m_filled.empty(); });
    Batch batch = std::move(m_filled.front());
    m_filled.pop_front();
    m_filledBytes -= batch.stream->size();
    if (Resumes()) m_room.notify_one();
    if (batch.failure) std::rethrow_exception(batch.failure);
    code = batch.code;
    m_handed = std::move(batch.stream);
    return *m_handed;
  }

 private:
  struct Batch {
    std::unique_ptr<std::vector<uint8_t>> stream;
    int32_t code = 0;
    std::exception_ptr failure;
  };

  bool HasRoom() const { return !m_free.empty() && m_filledBytes < m_aheadBytes; }
  bool Resumes() const { return m_free.size() >= m_buffers / 2 && m_filledBytes <= m_aheadBytes / 2; }

  void Loop() {
    for (;;) {
      std::unique_ptr<std::vector<uint8_t>> stream;
      {
        std::unique_lock<std::mutex> lock(m_lock);
        if (!HasRoom()) m_room.wait(lock, [this] { return m_stop || Resumes(); });
        if (m_stop) return;
        stream = std::move(m_free.back());
        m_free.pop_back();
      }
      Batch batch;
      try {
        batch.code = m_from.RecordGetBatch(m_byteLimit, gboBlobs, *stream, 0);
      } catch (...) {
        batch.failure = std::current_exception();
      }
      // The batch that ends the table, or reports anything, is the last.
      const bool last =
          batch.code != 0 || batch.failure || stream->size() < 8 || zrLoad32(stream->data()) != 0;
      batch.stream = std::move(stream);
      {
        std::lock_guard<std::mutex> lock(m_lock);
        m_filledBytes += batch.stream->size();
        m_filled.push_back(std::move(batch));
      }
      m_ready.notify_one();
      if (last) return;
    }
  }

  TzrAbstractCursor& m_from;
  const int32_t m_byteLimit;
  const size_t m_aheadBytes;
  const size_t m_buffers;
  std::mutex m_lock;
  std::condition_variable m_room;   // the reader waits for room
  std::condition_variable m_ready;  // the caller waits for a batch
  std::vector<std::unique_ptr<std::vector<uint8_t>>> m_free;  // GUARDED_BY(m_lock)
  std::deque<Batch> m_filled;                                 // GUARDED_BY(m_lock)
  size_t m_filledBytes = 0;                                   // GUARDED_BY(m_lock)
  std::unique_ptr<std::vector<uint8_t>> m_handed;             // the caller's
  bool m_stop = false;                                        // GUARDED_BY(m_lock)
  std::thread m_thread;
};

}  // namespace

TzrBackupController::~TzrBackupController() {
  try {
    Deactivate();
  } catch (...) {
  }
}

void TzrBackupController::SetOriginalDatabase(TzrDatabase* database) {
  if (database == m_original) return;
  CheckInactive();
  if (m_original && m_original != m_clone) RemoveDependency(*m_original);
  m_original = database;
  if (m_original) AddDependency(*m_original);
}

void TzrBackupController::SetCloneDatabase(TzrDatabase* database) {
  if (database == m_clone) return;
  CheckInactive();
  if (m_clone && m_clone != m_original) RemoveDependency(*m_clone);
  m_clone = database;
  if (m_clone) AddDependency(*m_clone);
}

void TzrBackupController::DependencyDestroyed(TzrStateComponent& other) {
  if (&other == m_original) m_original = nullptr;
  if (&other == m_clone) m_clone = nullptr;
}

void TzrBackupController::Prepare() {
  if (!m_original) RaiseError("OriginalDatabase must be assigned");
  if (!m_clone) RaiseError("CloneDatabase must be assigned");
}

void TzrBackupController::Backup() { Run(1); }
void TzrBackupController::Restore() { Run(2); }

void TzrBackupController::Run(int32_t mode) {
  Activate();
  if (m_mode != 0) RaiseError("A backup or restore is already running");
  m_mode = mode;
  try {
    if (mode == 1)
      CopyDatabase(*m_original, *m_clone);
    else
      CopyDatabase(*m_clone, *m_original);
  } catch (...) {
    m_mode = 0;
    throw;
  }
  m_mode = 0;
}

void TzrBackupController::CopyDatabase(TzrDatabase& source, TzrDatabase& target) {
  if (!m_original) RaiseError("OriginalDatabase must be assigned");
  if (!m_clone) RaiseError("CloneDatabase must be assigned");
  source.Open();
  target.Open();
  m_tablesDone = 0;
  m_unitsDone = -1;  // the first report, 0, is told
  m_unitsTotal = 1;
  m_stepText = "Copying data dictionary ...";
  source.StartTransaction(true);  // the source as it is now, for the whole run
  TzrTable sourceTable, targetTable;
  sourceTable.SetDatabase(&source);
  targetTable.SetDatabase(&target);
  const auto cleanUp = [&] {
    Release(sourceTable);
    Release(targetTable);
    m_stepText.clear();
    if (TzrBaseSession* s = target.Session()) {
      try {
        s->CloseInactiveTables();
        s->CloseInactiveFolders();
      } catch (...) {
      }
    }
    try {
      if (source.InTransaction()) source.Rollback();
    } catch (...) {
    }
  };
  try {
    const std::vector<TablePlan> plans = PlanTables(source, target, sourceTable);
    m_unitsTotal = 1;  // the end of the run
    for (const TablePlan& plan : plans) m_unitsTotal += plan.Units();
    RunProgress(0);
    for (const TablePlan& plan : plans) {
      for (;;) {
        try {
          CopyTable(source, target, sourceTable, targetTable, plan);
          ++m_tablesDone;
          break;
        } catch (const EDatabaseError& e) {
          Release(sourceTable);
          Release(targetTable);
          int32_t action = 0;
          if (OnReportError) OnReportError(*this, plan.name, e, action);
          if (action == 0) throw;
          if (action == 1) throw EAbort();
          if (action == 2) break;
          // any other answer copies the table again
        }
      }
      RunProgress(plan.first + plan.Units());  // copied or skipped
    }
  } catch (...) {
    cleanUp();
    throw;
  }
  cleanUp();
  RunProgress(m_unitsTotal);
}

std::vector<TzrBackupController::TablePlan> TzrBackupController::PlanTables(TzrDatabase& source,
                                                                            TzrDatabase& target,
                                                                            TzrTable& sourceTable) {
  std::vector<TablePlan> plans;
  int64_t units = 0;
  for (const std::string& name : source.GetTableNames()) {
    bool use = true;
    if (OnIncludeTable) OnIncludeTable(*this, name, use);
    if (!use) continue;
    if (target.TableExists(name)) {
      if (OnOverwriteTable) OnOverwriteTable(*this, name, use);
      if (!use) continue;
    }
    TablePlan plan;
    plan.name = name;
    plan.first = units;
    // Only the weight of the table: a table that cannot be read here meets
    // its error again where it is copied, and the error policy there.
    try {
      sourceTable.Close();
      sourceTable.SetTableName(name);
      sourceTable.Open();
      plan.records = std::max<int64_t>(sourceTable.GetRecordCount(), 0);
      if (m_mode == 2 || KeepIndexes) {
        TzrDataDictionary build, original;
        ReadDefinition(sourceTable, name, build, original);
        plan.rebuild = RebuildsIndexes(build);
      }
    } catch (const std::exception&) {
    }
    Release(sourceTable);
    units += plan.Units();
    plans.push_back(std::move(plan));
  }
  return plans;
}

std::vector<uint8_t> TzrBackupController::ReadDefinition(TzrTable& sourceTable, const std::string& name,
                                                         TzrDataDictionary& build, TzrDataDictionary& original) {
  std::vector<uint8_t> definition;
  definition.reserve(static_cast<size_t>(BatchSize) * 4);
  if (m_mode == 2) {
    try {
      definition = sourceTable.ReadStream(kOrgDictStream);
    } catch (...) {
      definition.clear();
    }
  }
  if (definition.empty()) definition = sourceTable.ReadStream("DICT");
  size_t at = 0;
  try {
    build.LoadFromStream(definition, at);
    at = 0;
    original.LoadFromStream(definition, at);
  } catch (const EzrBaseException& e) {
    RaiseError(e.ErrorCode() ? e.ErrorCode() : zrecInvalidFileData, "Table " + name + ": " + e.ErrorText());
  }
  return definition;
}

bool TzrBackupController::RebuildsIndexes(const TzrDataDictionary& definition) const {
  // A restore (or KeepIndexes) of a table without defaults builds the full
  // definition at once: its indexes grow as the records go in, which costs
  // far less than restructuring the filled table (a rewrite of every block,
  // BLOBs included). A table with defaults is built bare and restructured.
  if (m_mode != 2 && !KeepIndexes) return false;
  for (int i = 0; i < definition.FieldCount(); ++i)
    if (definition.Field(i)->DefaultValue()) return true;
  return false;
}

void TzrBackupController::RunProgress(int64_t done) {
  done = std::min(done, m_unitsTotal);
  if (done <= m_unitsDone) return;
  m_unitsDone = done;
  if (OnRunProgress) OnRunProgress(*this, m_unitsDone, m_unitsTotal);
}

void TzrBackupController::CopyTable(TzrDatabase& source, TzrDatabase& target, TzrTable& sourceTable,
                                    TzrTable& targetTable, const TablePlan& plan) {
  const std::string& name = plan.name;
  m_stepText = "Copying data dictionary ...";
  sourceTable.Close();
  sourceTable.SetTableName(name);
  sourceTable.Open();
  if (OnAfterTableOpen) OnAfterTableOpen(*this, sourceTable, true);

  // The definition: the original one kept by a backup, else the table's own.
  TzrDataDictionary build, original;
  const std::vector<uint8_t> definition = ReadDefinition(sourceTable, name, build, original);
  const bool rebuild = RebuildsIndexes(build);
  const bool indexesAtOnce = (m_mode == 2 || KeepIndexes) && !rebuild;
  if (!indexesAtOnce)
    for (int i = build.IndexCount() - 1; i >= 0; --i) build.RemoveIndex(i);
  for (int i = 0; i < build.FieldCount(); ++i) build.Field(i)->RemoveDefaultValue();
  Step("definition", name);

  // Everything goes into a work table until it is complete.
  const std::string workName = UnusedName(target, name + "_RESTORE");
  CheckError(target.BuildTable(true, workName, build));
  RunProgress(plan.first + 1);
  try {
    targetTable.SetTableName(workName);
    targetTable.Open();
    targetTable.First();
    if (OnAfterTableOpen) OnAfterTableOpen(*this, targetTable, false);
    if (m_mode == 1) targetTable.WriteStream(kOrgDictStream, definition);
    for (const std::string& stream : sourceTable.GetStreamNames()) {
      if (SameText(stream, "DICT") || SameText(stream, kOrgDictStream)) continue;
      targetTable.WriteStream(stream, sourceTable.ReadStream(stream));
    }
    Step("streams", name);
    // Tables without an auto-increment field have no counter to carry.
    const int32_t autoInc = sourceTable.GetAutoIncValue();
    if (autoInc != 0) targetTable.SetAutoIncValue(autoInc);
    RunProgress(plan.first + 2);

    Progress(0);
    m_stepText = "Copying records...";
    Progress(0);
    try {
      ReadInStorageOrder(sourceTable);
      // The engine copies between cursors of one session only; databases of
      // two sessions (on one engine or two) go through record batches.
      if (source.Session() && source.Session() == target.Session()) {
        sourceTable.SetTimeout(kSameEngineTimeout);
        targetTable.SetTimeout(kSameEngineTimeout);
        const int32_t blockSize = build.File(0)->GetBlockSize();
        const int64_t limit = int64_t(MaxTransSizeMB) * 1048576;
        const int32_t threshold = static_cast<int32_t>(std::min<int64_t>(limit / std::max(blockSize, 1), INT32_MAX));
        targetTable.CopyRecords(sourceTable, zrbcCopy, threshold, false);
      } else {
        CopyBatches(target, sourceTable, targetTable, plan);
      }
      Step("records", name);
    } catch (...) {
      Progress(100);
      targetTable.Close();
      throw;
    }
    Progress(100);
    targetTable.Close();
    RunProgress(plan.first + 2 + plan.records);

    if (rebuild) {
      m_stepText = "Rebuilding Table Indexes...";
      Progress(0);
      RebuildIndexes(target, workName, original, plan);
      if (autoInc != 0) {
        targetTable.Open();
        targetTable.SetAutoIncValue(autoInc);
        targetTable.Close();
      }
    }
    Step("replace", name);
    Release(targetTable);
    sourceTable.Close();
    Replace(target, workName, name);
  } catch (...) {
    Release(targetTable);
    Release(sourceTable);
    try {
      if (TzrBaseSession* s = target.Session()) s->CloseInactiveTables();
      target.DeleteTable(workName);
    } catch (...) {
    }
    throw;
  }
  Release(sourceTable);
  Release(targetTable);
  m_stepText.clear();
  RunProgress(plan.first + plan.Units());
}

void TzrBackupController::CopyBatches(TzrDatabase& target, TzrTable& sourceTable, TzrTable& targetTable,
                                      const TablePlan& plan) {
  sourceTable.SetTimeout(static_cast<int32_t>(std::min<int64_t>(int64_t(MaxTransSizeMB) * 5000, INT32_MAX)));
  targetTable.SetTimeout(static_cast<int32_t>(std::min<int64_t>(int64_t(MaxTransSizeMB) * 5000, INT32_MAX)));
  const int64_t limit = int64_t(MaxTransSizeMB) * 1048576;
  // Progress counts records: a table's bytes are mostly its BLOBs', which
  // no count tells beforehand.
  const int64_t total = plan.records;
  const std::vector<TzrTransactionTable> covered = {{targetTable.TableName(), targetTable.EngineClientCursor()}};
  target.StartTransactionWith(covered, false);
  try {
    TzrAbstractCursor* from = sourceTable.EngineCursor();
    TzrAbstractCursor* to = targetTable.EngineCursor();
    sourceTable.CheckError(from->SetToBegin());
    // A byte limit of 8 or less holds the batch header and never a record,
    // so the copy would not advance: such a BatchSize reads one record a batch.
    const uint32_t batchSize = std::clamp<uint32_t>(BatchSize, 9, INT32_MAX);
    TzrBatchPrefetch reader(*from, static_cast<int32_t>(batchSize), kReadAheadBytes);
    int64_t sinceCommit = 0, done = 0;  // done: records
    for (bool last = false; !last;) {
      int32_t code = 0;
      std::vector<uint8_t>& stream = reader.Next(code);
      sourceTable.CheckError(code);
      if (stream.size() < 8) sourceTable.RaiseError(zrecInvalidFileData, "Record batch shorter than its header");
      const int32_t status = static_cast<int32_t>(zrLoad32(stream.data()));
      if (status == zrecAtEndOfTable)
        last = true;
      else if (status != 0)
        sourceTable.RaiseError(status);
      zrStore32(stream.data(), 0);
      targetTable.CheckError(to->RecordInsertBatch(stream));
      sinceCommit += static_cast<int64_t>(stream.size());
      if (sinceCommit >= limit) {
        target.Commit();
        target.StartTransactionWith(covered, false);
        sinceCommit = 0;
      }
      done += std::max<int32_t>(static_cast<int32_t>(zrLoad32(stream.data() + 4)), 0);
      if (total != 0) Progress(static_cast<int32_t>(std::min<int64_t>(done * 100 / total, 100)));
      // The last record counts once the last commit is made.
      RunProgress(plan.first + 2 + std::min(done, total - 1));
    }
    target.Commit();
  } catch (...) {
    try {
      if (target.InTransaction()) target.Rollback();
    } catch (...) {
    }
    throw;
  }
}

void TzrBackupController::RebuildIndexes(TzrDatabase& target, const std::string& workName,
                                         const TzrDataDictionary& original, const TablePlan& plan) {
  std::vector<std::string> map;
  for (int i = 0; i < original.FieldCount(); ++i) map.push_back(original.Field(i)->name + "=" + original.Field(i)->name);
  TzrServerObjectPtr<TzrAbstractTaskInfo> task = target.RestructureTable(workName, original, map);
  if (!task) return;
  // Most rebuilds end within milliseconds: the polls start often and
  // space out to kTaskPollInterval, so a small table waits for no more than
  // its own rebuild, and a long one is asked a few times a second.
  uint32_t wait = 1;  // ms
  for (;;) {
    bool completed = false;
    TzrTaskStatus status;
    CheckError(task->GetStatus(completed, status));
    if (completed) {
      CheckError(status.status);
      break;
    }
    Progress(status.percent);
    if (plan.rebuild)
      RunProgress(plan.first + 2 + plan.records + plan.records * std::clamp<int64_t>(status.percent, 0, 100) / 100);
    std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    wait = std::min(wait * 2, kTaskPollInterval);
  }
}

void TzrBackupController::Replace(TzrDatabase& target, const std::string& workName, const std::string& name) {
  if (!target.TableExists(name)) {
    target.RenameTable(workName, name);
    return;
  }
  const std::string backupName = UnusedName(target, name + "_BACKUP");
  target.RenameTable(name, backupName);
  try {
    Step("swap", name);
    target.RenameTable(workName, name);
  } catch (...) {
    try {
      target.RenameTable(backupName, name);
    } catch (...) {
    }
    throw;
  }
  target.DeleteTable(backupName);
}
