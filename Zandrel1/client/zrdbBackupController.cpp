#include "zrdbBackupController.h"

#include <algorithm>
#include <chrono>
#include <cstring>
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
// The copy needs no particular order: the target table is built without
// indexes (a restore and KeepIndexes rebuild them afterwards), and the
// auto-increment value is carried on its own. In storage order each data
// block is read once, in file order, and no index page is read at all.
// The client table is closed after the copy without being moved again.
void ReadInStorageOrder(TzrTable& source) {
  source.CheckError(source.EngineCursor()->SwitchToIndex(nullptr, -1, false));
}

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
    const std::vector<std::string> names = source.GetTableNames();
    for (const std::string& name : names) {
      bool use = true;
      if (OnIncludeTable) OnIncludeTable(*this, name, use);
      if (!use) continue;
      if (target.TableExists(name)) {
        if (OnOverwriteTable) OnOverwriteTable(*this, name, use);
        if (!use) continue;
      }
      for (;;) {
        try {
          CopyTable(source, target, sourceTable, targetTable, name);
          ++m_tablesDone;
          break;
        } catch (const EDatabaseError& e) {
          Release(sourceTable);
          Release(targetTable);
          int32_t action = 0;
          if (OnReportError) OnReportError(*this, name, e, action);
          if (action == 0) throw;
          if (action == 1) throw EAbort();
          if (action == 2) break;
          // any other answer copies the table again
        }
      }
    }
  } catch (...) {
    cleanUp();
    throw;
  }
  cleanUp();
}

void TzrBackupController::CopyTable(TzrDatabase& source, TzrDatabase& target, TzrTable& sourceTable,
                                    TzrTable& targetTable, const std::string& name) {
  m_stepText = "Copying data dictionary ...";
  sourceTable.Close();
  sourceTable.SetTableName(name);
  sourceTable.Open();
  if (OnAfterTableOpen) OnAfterTableOpen(*this, sourceTable, true);

  // The definition: the original one kept by a backup, else the table's own.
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
  TzrDataDictionary build, original;
  size_t at = 0;
  try {
    build.LoadFromStream(definition, at);
    at = 0;
    original.LoadFromStream(definition, at);
  } catch (const EzrBaseException& e) {
    RaiseError(e.ErrorCode() ? e.ErrorCode() : zrecInvalidFileData, "Table " + name + ": " + e.ErrorText());
  }
  for (int i = build.IndexCount() - 1; i >= 0; --i) build.RemoveIndex(i);
  for (int i = 0; i < build.FieldCount(); ++i) build.Field(i)->RemoveDefaultValue();
  Step("definition", name);

  // Everything goes into a work table until it is complete.
  const std::string workName = UnusedName(target, name + "_RESTORE");
  CheckError(target.BuildTable(true, workName, build));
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
        CopyBatches(target, sourceTable, targetTable);
      }
      Step("records", name);
    } catch (...) {
      Progress(100);
      targetTable.Close();
      throw;
    }
    Progress(100);
    targetTable.Close();

    if (m_mode == 2 || KeepIndexes) {
      m_stepText = "Rebuilding Table Indexes...";
      Progress(0);
      RebuildIndexes(target, workName, original);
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
}

void TzrBackupController::CopyBatches(TzrDatabase& target, TzrTable& sourceTable, TzrTable& targetTable) {
  sourceTable.SetTimeout(static_cast<int32_t>(std::min<int64_t>(int64_t(MaxTransSizeMB) * 5000, INT32_MAX)));
  targetTable.SetTimeout(static_cast<int32_t>(std::min<int64_t>(int64_t(MaxTransSizeMB) * 5000, INT32_MAX)));
  const int64_t limit = int64_t(MaxTransSizeMB) * 1048576;
  const int64_t total = sourceTable.GetRecordCount() * sourceTable.RecordLength();
  const std::vector<TzrTransactionTable> covered = {{targetTable.TableName(), targetTable.EngineClientCursor()}};
  target.StartTransactionWith(covered, false);
  try {
    TzrAbstractCursor* from = sourceTable.EngineCursor();
    TzrAbstractCursor* to = targetTable.EngineCursor();
    sourceTable.CheckError(from->SetToBegin());
    std::vector<uint8_t> stream;
    stream.reserve(static_cast<size_t>(BatchSize) * 4);
    int64_t sinceCommit = 0, done = 0;
    for (bool last = false; !last;) {
      stream.clear();
      sourceTable.CheckError(from->RecordGetBatch(static_cast<int32_t>(std::min<uint32_t>(BatchSize, INT32_MAX)),
                                                  gboBlobs, stream, 0));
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
      if (OnTableProgress) {
        done += static_cast<int64_t>(stream.size());
        if (total != 0) Progress(static_cast<int32_t>(std::min<int64_t>(done * 100 / total, 100)));
      }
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
                                         const TzrDataDictionary& original) {
  std::vector<std::string> map;
  for (int i = 0; i < original.FieldCount(); ++i) map.push_back(original.Field(i)->name + "=" + original.Field(i)->name);
  TzrServerObjectPtr<TzrAbstractTaskInfo> task = target.RestructureTable(workName, original, map);
  if (!task) return;
  for (;;) {
    bool completed = false;
    TzrTaskStatus status;
    CheckError(task->GetStatus(completed, status));
    if (completed) {
      CheckError(status.status);
      break;
    }
    Progress(status.percent);
    std::this_thread::sleep_for(std::chrono::milliseconds(kTaskPollInterval));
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
