#include "zrsrTableRecover.h"

#include <cstring>
#include <memory>
#include <vector>

#include "zrsrRecordBatch.h"
#include "zrsrServerEngine.h"
#include "zrsrServerTable.h"
#include "zrsrTimeoutHandling.h"

namespace {

constexpr uint32_t kRecoveryDeadlineMs = 86400000;  // 24 hours for the whole run
constexpr int32_t kRecoveryTransactionMB = 128;

// Puts record into table within its own nested level, copying the BLOBs
// from source. stopAtBlob: a failing BLOB fails the record (recovered
// table); otherwise it only leaves its field null (failed table).
int32_t CopyInto(TzrServerDatabase& db, TzrServerTable& source, const void* record,
                 TzrServerTable& table, const std::string& name, const std::vector<int>& blobs,
                 bool stopAtBlob, std::vector<uint8_t>& buffer) {
  const TzrDataDictionary& dict = table.Dictionary();
  std::memcpy(buffer.data(), record, buffer.size());
  int32_t code = db.TableJoinInternal(name, true);
  for (int field : blobs) {
    if (code != 0) break;
    if (dict.IsFieldNull(field, buffer.data())) continue;
    uint64_t blob = 0, copy = 0;
    std::memcpy(&blob, buffer.data() + dict.Field(field)->offset, sizeof blob);
    code = db.TransactionStartInternal(false, false, false);
    if (code != 0) break;
    TzrStatus s = zrCopyBlobBetweenTables(source, blob, table, db.CurrentTransaction(), copy);
    if (s.ok()) s = TzrStatus::Error(db.TransactionCommitInternal());
    if (s.ok()) {
      dict.SetRecordField(field, buffer.data(), &copy);
      continue;
    }
    if (db.CurrentTransaction() && db.CurrentTransaction()->IsNested())
      (void)db.TransactionRollbackInternal();
    dict.SetFieldNull(field, buffer.data(), true);
    if (stopAtBlob) return s.Code();  // the record goes to the failed table
  }
  if (code != 0) return code;
  uint64_t ref = 0;
  return zrInsertTableRecord(table, db.CurrentTransaction(), buffer.data(), true, true, nullptr,
                             ref)
      .Code();
}

}  // namespace

int32_t zrRecoverRecords(TzrServerDatabase& db, TzrServerTable& source, TzrServerTable& recovered,
                         const std::string& recoveredName, TzrServerTable& failed,
                         const std::string& failedName, int32_t transactionMB) {
  const uint32_t blockSize = static_cast<uint32_t>(source.Dictionary().File(0)->GetBlockSize());
  const uint64_t threshold = uint64_t(std::max(transactionMB, 0)) * 1048576 / blockSize;
  SetTimeoutDeadline(kRecoveryDeadlineMs, true);
  TzrTimeoutScope scope;
  int32_t code = db.TransactionStartInternal(false, false, false);
  if (code != 0) return code;
  std::vector<int> blobs;
  source.Dictionary().IsCompatibleLayout(recovered.Dictionary(), &blobs);
  if (source.AutoInc() && recovered.AutoInc() && failed.AutoInc()) {
    uint32_t value = 0;
    TzrStatus s = source.AutoInc()->GetValue(nullptr, value);
    if (s.ok()) code = db.TableJoinInternal(recoveredName, true);
    if (s.ok() && code == 0) s = recovered.AutoInc()->SetValue(db.CurrentTransaction(), value);
    if (s.ok() && code == 0) code = db.TableJoinInternal(failedName, true);
    if (s.ok() && code == 0) s = failed.AutoInc()->SetValue(db.CurrentTransaction(), value);
    if (code == 0) code = s.Code();
  }
  bool stoppedByRecord = false;
  std::vector<uint8_t> scan(static_cast<size_t>(source.Dictionary().GetRecordLength()));
  std::vector<uint8_t> buffer(scan.size());
  if (code == 0) {
    TzrStatus walk = source.Records().ScanAllBlocks(scan.data(), [&](uint64_t, const void* record) {
      code = db.TransactionStartInternal(false, false, false);
      if (code != 0) return false;
      int32_t stored = CopyInto(db, source, record, recovered, recoveredName, blobs, true, buffer);
      if (stored != 0) {
        (void)db.TransactionRollbackInternal();
        code = db.TransactionStartInternal(false, false, false);
        if (code != 0) return false;
        stored = CopyInto(db, source, record, failed, failedName, blobs, false, buffer);
      }
      if (stored != 0) {
        (void)db.TransactionRollbackInternal();
        stoppedByRecord = true;
        return false;
      }
      code = db.TransactionCommitInternal();
      if (code != 0) return false;
      TzrBaseTransaction* tx = db.CurrentTransaction();
      if (tx && static_cast<uint64_t>(tx->m_blockCount) > threshold) {
        code = db.TransactionCommitInternal();
        if (code == 0) code = db.TransactionStartInternal(false, false, false);
        if (code != 0) return false;
      }
      return true;
    });
    if (code == 0 && !walk.ok()) code = walk.Code();
  }
  // What was copied before a failure stays committed.
  if (db.CurrentTransaction()) {
    const int32_t commit = db.TransactionCommitInternal();
    if (commit != 0)
      while (db.CurrentTransaction()) (void)db.TransactionRollbackInternal();
    if (code == 0 && !stoppedByRecord) code = commit;
  }
  if (stoppedByRecord) return zrecNoErrorCode;
  return code;
}

int32_t zrRecoverTable(TzrServerDatabase& db, const std::string& tableName) {
  if (db.OpenMode() == kzrOpenReadOnly || db.Folder().IsReadOnly()) return zrecDatabaseReadOnly;
  const std::string recoveredName = tableName + "_Recovered", failedName = tableName + "_Failed";
  std::unique_ptr<TzrServerTable> ownedSource, ownedRecovered, ownedFailed;
  TzrServerTable *source = nullptr, *recovered = nullptr, *failed = nullptr;
  TzrStatus s = db.Folder().WithTables(db.TemporaryTables(), [&](TzrFolderTables& t) {
    ZR_RETURN_IF_ERROR(t.OpenForWork(tableName, true, ownedSource, source));
    TzrServerDataDict definition;
    definition.Assign(source->Dictionary());
    ZR_RETURN_IF_ERROR(t.Build(recoveredName, definition, true));
    while (definition.IndexCount() > 0) definition.RemoveIndex(definition.IndexCount() - 1);
    ZR_RETURN_IF_ERROR(t.Build(failedName, definition, true));
    ZR_RETURN_IF_ERROR(t.OpenForWork(recoveredName, false, ownedRecovered, recovered));
    return t.OpenForWork(failedName, false, ownedFailed, failed);
  });
  if (!s.ok()) return s.Code();
  if (int32_t veto = db.Notify(zrnaTableRecover, true, {std::string_view(tableName)})) return veto;
  const int32_t code = zrRecoverRecords(db, *source, *recovered, recoveredName, *failed, failedName,
                                        kRecoveryTransactionMB);
  if (code == 0) (void)db.Notify(zrnaTableRecover, false, {std::string_view(tableName)});
  return code;
}
