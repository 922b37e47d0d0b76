/*
 * Copies the records of one table into two newly built ones, using nested transaction levels.
 * zrRecoverTable prepares the tables, holds them through exclusive cursors and puts notifications
 * around the copy. zrRecoverRecords then walks the source and calls CopyInto for each record, at
 * most once per target. An outer transaction gathers many records, while an inner level around
 * each attempt lets a failed copy be undone without losing the records before it.
 */
#include "zrsrTableRecover.h"

#include <cstring>
#include <memory>
#include <vector>

#include "zrsrServerCursor.h"
#include "zrsrServerEngine.h"
#include "zrsrServerTable.h"
#include "zrsrTimeoutHandling.h"

namespace {

constexpr uint32_t kRecoveryDeadlineMs = 86400000;  // 24 hours for the whole run
constexpr int32_t kRecoveryTransactionMB = 128;

// Puts record into the target's table: each BLOB copied from the source in
// a level of its own, then the record inserted as the target's insert
// does. stopAtBlob: a failing BLOB fails the record (recovered table);
// otherwise it only leaves its field null (failed table).
int32_t CopyInto(TzrServerCursor& source, const void* record, TzrServerCursor& target,
                 const std::vector<int>& blobs, bool stopAtBlob, std::vector<uint8_t>& buffer) {
  const TzrDataDictionary& dict = target.Table().Dictionary();
  // Works on a private copy, so the caller can offer the unchanged record to a second table after
  // a failure.
  std::memcpy(buffer.data(), record, buffer.size());
  for (int field : blobs) {
    if (dict.IsFieldNull(field, buffer.data())) continue;
    int64_t blob = 0, copy = 0;
    std::memcpy(&blob, buffer.data() + dict.Field(field)->offset, sizeof blob);
    const int32_t code = target.CopyBlobFrom(source, blob, copy);
    if (code == 0) {
      // The field held the source's BLOB number; the inserted record must carry the number of the
      // target's own copy.
      dict.SetRecordField(field, buffer.data(), &copy);
      continue;
    }
    dict.SetFieldNull(field, buffer.data(), true);
    if (stopAtBlob) return code;  // the record goes to the failed table
  }
  return target.RecordInsertInternal(0, true, buffer.data());
}

}  // namespace

int32_t zrRecoverRecords(TzrServerDatabase& db, TzrServerCursor& source, TzrServerCursor& recovered,
                         TzrServerCursor& failed, int32_t transactionMB) {
  TzrServerTable& table = source.Table();
  const uint32_t blockSize = static_cast<uint32_t>(table.Dictionary().File(0)->GetBlockSize());
  // The limit is counted in blocks: 128 MB with 4096-byte blocks gives 32768. A negative
  // transactionMB counts as 0.
  const uint64_t threshold = uint64_t(std::max(transactionMB, 0)) * 1048576 / blockSize;
  // Forced, so it takes effect even inside a scope that is already open. The scope opened next
  // keeps unforced SetTimeoutDeadline calls during the run from replacing it.
  SetTimeoutDeadline(kRecoveryDeadlineMs, true);
  TzrTimeoutScope scope;
  int32_t code = db.TransactionStartInternal(false, false, false);
  if (code != 0) return code;
  std::vector<int> blobs;
  // Collects the field numbers that CopyInto handles as BLOBs.
  table.Dictionary().IsCompatibleLayout(recovered.Table().Dictionary(), &blobs);
  int32_t counter = 0;
  code = source.AutoIncGet(counter);
  if (code == 0) code = recovered.AutoIncSet(counter);
  if (code == 0) code = failed.AutoIncSet(counter);
  bool stoppedByRecord = false;
  std::vector<uint8_t> scan(static_cast<size_t>(table.Dictionary().GetRecordLength()));
  std::vector<uint8_t> buffer(scan.size());
  if (code == 0) {
    // The source's cursor is exclusive: its table is walked without its
    // engine lock, which the BLOB copies take in turn.
    TzrStatus walk = table.Records().ScanAllBlocks(scan.data(), [&](uint64_t, const void* record) {
      // The record's own level, nested in the transaction started before the walk.
      code = db.TransactionStartInternal(false, false, false);
      if (code != 0) return false;
      int32_t stored = CopyInto(source, record, recovered, blobs, true, buffer);
      // The rollback also drops BLOBs already copied for this record, and a fresh level is opened
      // before the failed table is tried.
      if (stored != 0) {
        (void)db.TransactionRollbackInternal();
        code = db.TransactionStartInternal(false, false, false);
        if (code != 0) return false;
        stored = CopyInto(source, record, failed, blobs, false, buffer);
      }
      if (stored != 0) {
        (void)db.TransactionRollbackInternal();
        // code is still 0 here, so this flag is what tells the end of the function that a record
        // stopped the walk.
        stoppedByRecord = true;
        return false;
      }
      code = db.TransactionCommitInternal();
      if (code != 0) return false;
      TzrBaseTransaction* tx = db.CurrentTransaction();
      // Tested after the record's level is committed, so a record is never split between two
      // transactions. With a threshold of 0, the transaction is renewed as soon as it counts one
      // block.
      if (tx && static_cast<uint64_t>(tx->m_blockCount) > threshold) {
        code = db.TransactionCommitInternal();
        if (code == 0) code = db.TransactionStartInternal(false, false, false);
        if (code != 0) return false;
      }
      return true;
    });
    // An error met inside the callback takes precedence over the status of the walk.
    if (code == 0 && !walk.ok()) code = walk.Code();
  }
  // What was copied before a failure stays committed.
  if (db.CurrentTransaction()) {
    const int32_t commit = db.TransactionCommitInternal();
    if (commit != 0)
      while (db.CurrentTransaction()) (void)db.TransactionRollbackInternal();
    // A failed final commit is reported only when nothing went wrong earlier.
    if (code == 0 && !stoppedByRecord) code = commit;
  }
  if (stoppedByRecord) return zrecNoErrorCode;
  return code;
}

int32_t zrRecoverTable(TzrServerDatabase& db, const std::string& tableName) {
  if (db.OpenMode() == kzrOpenReadOnly || db.Folder().IsReadOnly()) return zrecDatabaseReadOnly;
  const std::string recoveredName = tableName + "_Recovered", failedName = tableName + "_Failed";
  // The three tables are held through exclusive cursors of this database.
  struct Held {
    // Freed by the destructor, so each early return below releases the cursors opened so far.
    TzrAbstractCursor* cursor = nullptr;
    ~Held() { FreeServerObject(cursor); }
    TzrServerCursor* Cursor() const { return static_cast<TzrServerCursor*>(cursor); }
    TzrServerTable& Table() const { return Cursor()->Table(); }
  } source, recovered, failed;
  int32_t code = db.CursorOpenInternal(source.cursor, tableName, kzrOpenReadOnly,
                                       kzrShareExclusive, false, 0, nullptr);
  if (code != 0) return code;
  TzrServerDataDict definition;
  // A separate definition, because its indexes are removed further down while the source's
  // dictionary is still needed.
  definition.Assign(source.Table().Dictionary());
  auto build = [&](const std::string& name) {
    return db.Folder()
        .WithTables(db.TemporaryTables(),
                    [&](TzrFolderTables& t) -> TzrStatus {
                      ZR_RETURN_IF_ERROR(TzrStatus::Error(
                          db.Folder().ReleaseForChange(db.TemporaryTables(), name)));
                      return t.Build(name, definition, true);
                    })
        .Code();
  };
  code = build(recoveredName);
  // The recovered table must be built before this point to keep its indexes. Without them, the
  // failed table can take records that an index of the recovered table refused. Removal runs from
  // the last index down to the first.
  if (code == 0) {
    while (definition.IndexCount() > 0) definition.RemoveIndex(definition.IndexCount() - 1);
    code = build(failedName);
  }
  if (code == 0)
    code = db.CursorOpenInternal(recovered.cursor, recoveredName, kzrOpenReadWrite,
                                 kzrShareExclusive, false, 0, nullptr);
  if (code == 0)
    code = db.CursorOpenInternal(failed.cursor, failedName, kzrOpenReadWrite, kzrShareExclusive,
                                 false, 0, nullptr);
  if (code != 0) return code;
  // A non-zero answer cancels the copy, but both target tables have been built by then and any
  // earlier ones of those names replaced.
  if (int32_t veto = db.Notify(zrnaTableRecover, true, {std::string_view(tableName)})) return veto;
  code = zrRecoverRecords(db, *source.Cursor(), *recovered.Cursor(), *failed.Cursor(),
                          kRecoveryTransactionMB);
  // Sent only after a complete run; its answer can no longer change the result.
  if (code == 0) (void)db.Notify(zrnaTableRecover, false, {std::string_view(tableName)});
  return code;
}
