// Record batches and bulk work of the server cursor: reading a batch of
// records into one stream and inserting one, copying the view into another
// table, deleting the view, sorting a temporary table, and the record count
// as a background task. The stream layout is in zrsrRecordBatch.h.
#include <algorithm>
#include <climits>
#include <cstring>

#include "zr1xSortEngine.h"
#include "zrsrRecordBatch.h"
#include "zrsrServerCursor.h"
#include "zrsrServerTasks.h"
#include "zrsrTableNames.h"
#include "zrsrTimeoutHandling.h"

namespace {

void Store32(std::vector<uint8_t>& s, size_t at, int32_t v) { std::memcpy(s.data() + at, &v, 4); }
void Append32(std::vector<uint8_t>& s, int32_t v) {
  const size_t at = s.size();
  s.resize(at + 4);
  Store32(s, at, v);
}

constexpr size_t kUnlimitedBatchCapacity = 524288;
constexpr size_t kMaxReservedCapacity = 16u << 20;  // 16 MB
constexpr int kReleaseBehindRecords = 512;  // records a copy reads between drops of the blocks behind it

// The file's blocks nobody needs kept leave its cache.
void ReleaseCleanBlocks(TzrBaseFile& file) { file.m_bufferManager->ReleaseCleanFileBlocks(&file); }
void ReleaseBehind(TzrBaseFile& file) { file.m_bufferManager->ReleaseCleanBlocksOfLargeFile(&file); }

}  // namespace

void TzrServerCursor::ReleaseWrittenBlocksOfLargeTable() {
  if (m_table) ReleaseBehind(m_table->File());
}

// --- RecordGetBatch --------------------------------------------------------------------------

int32_t TzrServerCursor::RecordGetBatch(int32_t byteLimit, TzrRecordGetBatchExOptions options,
                                        std::vector<uint8_t>& stream, int32_t recordLimit) {
  auto held = [&] {
    HeldBatch(byteLimit, stream, recordLimit);
    return 0;
  };
  return ReadSlot(!(options & gboBookmarks), held, [&]() -> int32_t {
    if (int32_t code = EnsureTableLink(false)) return code;
    struct ReadEnd {
      TzrServerCursor& c;
      ~ReadEnd() { c.EndTableRead(); }
    } readEnd{*this};
    stream.clear();
    // The byte limit may come from a remote client: the stream's memory is
    // reserved up to a bound and grows past it only as records arrive.
    stream.reserve(byteLimit == INT32_MAX
                       ? kUnlimitedBatchCapacity
                       : std::min(static_cast<size_t>(std::max(byteLimit, 0)), kMaxReservedCapacity));
    const TzrServerDataDict& dict = m_table->Dictionary();
    const size_t L = static_cast<size_t>(dict.GetRecordLength());
    const size_t B = (options & gboBookmarks) ? m_path->BookmarkSize() : 0;
    std::vector<int> blobs;
    if (options & gboBlobs) dict.HasBlobFields(&blobs);
    Append32(stream, 0);  // status
    Append32(stream, 0);  // count
    // Reads without a record lock never wait: the table's engine lock is
    // taken once for the whole batch rather than once per record.
    auto engine = EngineLock();
    int32_t status = 0, count = 0;
    const size_t limit = static_cast<size_t>(std::max(byteLimit, 0));
    while (status == 0 && stream.size() < limit && (recordLimit <= 0 || count < recordLimit)) {
      const size_t entry = stream.size();
      Append32(stream, static_cast<int32_t>(L + B));
      stream.resize(entry + 4 + L + B);
      std::unique_ptr<TzrBaseIndexPath> before = blobs.empty() ? nullptr : SavePath();
      // In physical order without filters, a cursor standing on a record
      // steps straight to the next one; anything else takes the cursor's
      // full step.
      if (!m_index && !m_filter && m_path->IsOnRecord()) {
        uint64_t ref = 0;
        status = m_table->Records()
                     .NextRecord(Transaction(), ref, m_path->m_ref, stream.data() + entry + 4, &m_kept)
                     .Code();
        if (status == 0 && ref == 0) {
          m_path->SetToEnd();
          status = zrecAtEndOfTable;
        } else if (status == 0) {
          m_path->m_ref = ref;
          (void)Notify(zrnaRecordRead, false, {static_cast<void*>(stream.data() + entry + 4)});
        }
      } else {
        status = RecordGetNextInternal(0, stream.data() + entry + 4);
      }
      if (status == 0 && B)
        status = m_path->GetBookmark(stream.data() + entry + 4 + L, static_cast<uint32_t>(B)).Code();
      for (int field : blobs) {
        if (status != 0) break;
        uint8_t* record = stream.data() + entry + 4;
        if (dict.IsFieldNull(field, record)) continue;
        const size_t at = static_cast<size_t>(dict.Field(field)->offset);
        uint64_t blob = 0;
        std::memcpy(&blob, record + at, sizeof blob);
        uint32_t length = 0;
        {
          auto engine = EngineLock();
          auto links = LinkCallbacks();
          status = m_table->Blobs()->GetLength(Transaction(), length, blob, &links).Code();
        }
        if (status != 0) break;
        if (length == 0) {
          dict.SetFieldNull(field, record, true);
          continue;
        }
        const size_t block = stream.size();
        Append32(stream, static_cast<int32_t>(length));
        stream.resize(block + 4 + length);
        uint32_t read = 0;
        {
          auto engine = EngineLock();
          auto links = LinkCallbacks();
          status = m_table->Blobs()
                       ->Read(Transaction(), 0, blob, length, &links, stream.data() + block + 4,
                              read)
                       .Code();
        }
        if (status == 0 && read != length) status = zrecInvalidBlobLength;
        if (status != 0) break;
        record = stream.data() + entry + 4;  // the stream may have moved
        const int64_t offset = static_cast<int64_t>(block);
        std::memcpy(record + at, &offset, sizeof offset);
        Store32(stream, entry, static_cast<int32_t>(stream.size() - entry - 4));
      }
      if (status == 0) {
        ++count;
        continue;
      }
      // An unreadable BLOB ends the batch before its record, and the cursor
      // stands where it stood before reading it.
      if (before && m_path->IsOnRecord()) RestorePath(*before);
      stream.resize(entry + 4);
    }
    Store32(stream, 0, status);
    Store32(stream, 4, count);
    // Read in storage order, a table too big to stay cached beside others
    // passes through the cache: the blocks behind the read leave it.
    if (!m_index) ReleaseBehind(m_table->File());
    return status == zrecFilterTimedOut && count == 0 ? zrecFilterTimedOut : 0;
  });
}

// The batch the loop above makes of a table holding the rows: entries while
// the stream is under the byte limit and the count under the record limit,
// the one whose read ended the batch left as its length word alone.
void TzrServerCursor::HeldBatch(int32_t byteLimit, std::vector<uint8_t>& stream, int32_t recordLimit) {
  const size_t L = m_held->length;
  const size_t limit = static_cast<size_t>(std::max(byteLimit, 0));
  stream.clear();
  Append32(stream, 0);  // status
  Append32(stream, 0);  // count
  int32_t status = 0, count = 0;
  while (status == 0 && stream.size() < limit && (recordLimit <= 0 || count < recordLimit)) {
    Append32(stream, static_cast<int32_t>(L));
    if (m_held->pos + 1 >= m_held->count) {
      m_held->pos = m_held->count;
      status = zrecAtEndOfTable;
      break;
    }
    ++m_held->pos;
    const uint8_t* record = HeldRecord(m_held->pos);
    stream.insert(stream.end(), record, record + L);
    ++count;
  }
  Store32(stream, 0, status);
  Store32(stream, 4, count);
}

// --- RecordVisitNext ---------------------------------------------------------------------------

// The steps of RecordGetNext; a step that stays in the kept leaf and data
// block hands over the record where it lies, any other step reads it into
// the cursor's buffer. Extenders are told of each read with a buffer they
// may change: with any attached, the batch serves instead.
int32_t TzrServerCursor::RecordVisitNext(int32_t recordLimit, const TzrRecordVisit& visit) {
  return Slot([&]() -> int32_t {
    if (HasExtenders()) return zrecCapabilityNotSupported;
    if (int32_t code = EnsureTableLink(false)) return code;
    struct ReadEnd {
      TzrServerCursor& c;
      ~ReadEnd() { c.EndTableRead(); }
    } readEnd{*this};
    auto engine = EngineLock();  // as in RecordGetBatch: once for all the records
    std::vector<uint8_t> bookmark(m_path->BookmarkSize());
    for (int32_t n = 0; n < recordLimit; ++n) {
      const uint8_t* record = StepInKeptBlockInPlace(0);
      if (!record) record = StepIndexInKeptBlocksInPlace(0);
      if (!record) {
        if (int32_t code = Step(true, 0, m_record.data())) return code;
        record = m_record.data();
      }
      if (int32_t code = m_path->GetBookmark(bookmark.data(), uint32_t(bookmark.size())).Code()) return code;
      if (!visit(record, bookmark)) break;
    }
    return 0;
  });
}

// --- RecordInsertBatch -----------------------------------------------------------------------

int32_t TzrServerCursor::RecordInsertBatch(std::span<const uint8_t> stream) {
  return Slot([&] {
    // Batches from outside are bulk loads: as after each commit of a copy,
    // the blocks already written leave the cache, and their images serve
    // this batch. (A query filling its result table calls the internal form.)
    ReleaseCleanBlocks(m_table->File());
    return RecordInsertBatchInternal(stream);
  });
}

int32_t TzrServerCursor::RecordInsertBatchInternal(std::span<const uint8_t> stream) {
  if (m_writeRefused) return m_writeRefusal;
  if (int32_t code = CheckWritable()) return code;
  // The whole stream is checked before anything is locked or stored.
  std::vector<TzrBatchEntry> entries;
  if (TzrStatus s = zrCheckRecordBatch(stream, m_table->Dictionary(), entries); !s.ok())
    return s.Code();
  bool pseudoTaken = false;
  if (m_shareMode != kzrShareExclusive &&
      AcquireRecordLock(m_pseudoRecord, false, pseudoTaken) != 0)
    return zrecFileLocked;
  bool started = false;
  auto before = SavePath();
  int32_t code = StartOwnLevel(started);
  if (code == 0) code = EnsureTableLink(true);
  const TzrServerDataDict& dict = m_table->Dictionary();
  std::vector<int> blobs;
  dict.HasBlobFields(&blobs);
  std::vector<uint8_t> record(m_record.size());
  size_t first = 0;
  // A query's private result table filled in a level of its own: all but
  // the last record go in at once; the last one places the cursor below.
  if (code == 0 && started && m_privateTable && blobs.empty() && entries.size() > 1) {
    std::vector<const uint8_t*> records(entries.size() - 1);
    for (size_t i = 0; i < records.size(); ++i) records[i] = stream.data() + entries[i].record;
    if (PlainInserts(records)) {
      first = records.size();
      code = InsertBatchRecords(stream, entries, first);
    }
  }
  for (size_t i = first; code == 0 && i < entries.size(); ++i) {
    std::memcpy(record.data(), stream.data() + entries[i].record, record.size());
    for (int field : blobs) {
      if (code != 0) break;
      if (dict.IsFieldNull(field, record.data())) continue;
      uint8_t* value = record.data() + dict.Field(field)->offset;
      int64_t block = 0;
      std::memcpy(&block, value, sizeof block);
      int32_t n = 0;
      std::memcpy(&n, stream.data() + block, 4);
      if (n == 0) {
        dict.SetFieldNull(field, record.data(), true);
        continue;
      }
      auto engine = EngineLock();
      uint64_t blob = 0;
      TzrStatus s = m_table->Blobs()->CreateBlob(Transaction(), blob);
      if (s.ok())
        s = m_table->Blobs()->Write(Transaction(), 0, blob, static_cast<uint32_t>(n),
                                    stream.data() + block + 4);
      code = s.Code();
      if (code == 0) std::memcpy(value, &blob, sizeof blob);
    }
    // In a level of its own the cursor is placed once, on the last record:
    // a failure takes back the whole batch and the position before it.
    const bool place = !started || i + 1 == entries.size();
    if (code == 0) code = RecordInsertInPlace(0, true, record.data(), place);
  }
  code = EndOwnLevel(started, code);
  if (code && started) RestorePath(*before);
  if (pseudoTaken) ReleaseRecordLock(m_pseudoRecord, false);
  return code;
}

bool TzrServerCursor::PlainInserts(std::span<const uint8_t* const> records) const {
  const TzrServerDataDict& dict = m_table->Dictionary();
  int field = -1;
  // A counter field the records all fill themselves is stored as given (as
  // RecordInsertInPlace stores it), the counter untouched.
  const auto counted = [&](const uint8_t* record) {
    bool isNull = true;
    uint32_t value = 0;
    dict.GetRecordField(field, record, isNull, &value);
    return isNull || value == 0;
  };
  if (dict.HasAutoIncField(field) && m_table->AutoInc() && std::ranges::any_of(records, counted)) return false;
  return !dict.HasDefaultFields() && !dict.HasRequiredFields() && !dict.HasRecRevField(field) && !HasExtenders();
}

int32_t TzrServerCursor::InsertBatchRecords(std::span<const uint8_t> stream,
                                            const std::vector<TzrBatchEntry>& entries, size_t count) {
  std::vector<const uint8_t*> records(count);
  for (size_t i = 0; i < count; ++i) records[i] = stream.data() + entries[i].record;
  std::vector<uint64_t> refs(count, 0);
  return zrGuarded(*this, [&]() -> int32_t {
    auto engine = EngineLock();
    TzrBaseTransaction* tx = Transaction();
    TzrStatus s = m_table->Records().InsertRecords(tx, count, records.data(), refs.data());
    if (s.ok()) s = m_table->Indices().InsertRecordsKeys(tx, count, records.data(), refs.data());
    return s.ok() ? 0 : s.Code();
  });
}

// --- Copy ------------------------------------------------------------------------------------

int32_t TzrServerCursor::CopyRecords(TzrAbstractCursor* target, TzrBlobCopyMode blobMode,
                                     int32_t commitThreshold) {
  return Slot([&] { return CopyRecordsInternal(target, blobMode, commitThreshold, true); });
}

int32_t TzrServerCursor::CopyRecordsEx(TzrAbstractCursor* target, TzrBlobCopyMode blobMode,
                                       int32_t commitThreshold, bool checkRequired) {
  return Slot([&] { return CopyRecordsInternal(target, blobMode, commitThreshold, checkRequired); });
}

// A copy reads each source block once and writes each target block once:
// after a commit, the blocks both tables no longer need leave the cache, so
// the copy streams through a small set of reused images instead of caching
// both tables whole.
void TzrServerCursor::ReleaseCopiedBlocks(TzrServerCursor& target) {
  ReleaseCleanBlocks(m_table->File());
  ReleaseCleanBlocks(target.Table().File());
}

int32_t TzrServerCursor::CopyRecordsInternal(TzrAbstractCursor* targetCursor,
                                             TzrBlobCopyMode blobMode, int32_t commitThreshold,
                                             bool checkRequired) {
  auto* target = dynamic_cast<TzrServerCursor*>(targetCursor);
  if (!target) return zrecInvalidHandle;
  if (&target->Database().Session() != &Database().Session()) return zrecDifferentSessions;
  if (&target->Table() == m_table) return zrecSameTableCursors;
  const TzrServerDataDict& dict = m_table->Dictionary();
  const TzrServerDataDict& targetDict = target->Table().Dictionary();
  std::vector<int> blobs;
  if (!dict.IsCompatibleLayout(targetDict, &blobs)) return zrecIncompatibleCursorDictionaries;
  auto savedSource = SavePath();
  auto savedTarget = target->SavePath();
  // Target: writable, its pseudo-record lock, a level of its own.
  if (target->m_writeRefused) return target->m_writeRefusal;
  if (int32_t code = target->CheckWritable()) return code;
  if (targetDict.Version() == 1) return zrecHigherTableLevelRequired;
  bool pseudoTaken = false;
  if (target->m_shareMode != kzrShareExclusive &&
      target->AcquireRecordLock(target->m_pseudoRecord, false, pseudoTaken) != 0)
    return zrecFileLocked;
  TzrServerDatabase& tdb = target->ServerDatabase();
  int32_t code = tdb.TransactionStartInternal(false, false, false);
  const bool levelStarted = code == 0;
  if (code == 0) code = target->EnsureTableLink(true);
  bool readJoined = false;
  if (code == 0) {
    code = EnsureTableLink(false);
    readJoined = code == 0;
  }
  m_path->SetToBegin();
  EnterBulk();
  int autoIncField = -1;
  uint32_t highest = 0;
  const bool hasAutoInc = targetDict.HasAutoIncField(autoIncField) && target->Table().AutoInc();
  auto targetAutoInc = [&](bool set) -> int32_t {
    auto engine = target->EngineLock();
    return set ? target->Table().AutoInc()->SetValue(target->Transaction(), highest).Code()
               : target->Table().AutoInc()->GetValue(target->Transaction(), highest).Code();
  };
  if (code == 0 && hasAutoInc) code = targetAutoInc(false);
  const bool checkFields = checkRequired && targetDict.HasRequiredFields();
  // In storage order each source block is passed once: the blocks behind the
  // cursor leave the cache every few blocks, so their images come back hot
  // for the next reads.
  int sinceRelease = 0;
  while (code == 0) {
    code = RecordGetNextInternal(0, m_record.data());
    if (code != 0) break;
    if (!m_index && ++sinceRelease == kReleaseBehindRecords) {
      sinceRelease = 0;
      ReleaseCleanBlocks(m_table->File());
    }
    uint8_t* record = m_record.data();
    if (checkFields && !targetDict.HasAllRequiredFields(record)) {
      code = zrecFieldValueRequired;
      break;
    }
    for (int field : blobs) {
      if (code != 0) break;
      if (dict.IsFieldNull(field, record)) continue;
      uint8_t* value = record + dict.Field(field)->offset;
      int64_t blob = 0, made = 0;
      std::memcpy(&blob, value, sizeof blob);
      if (blobMode == zrbcEmpty) {
        targetDict.SetFieldNull(field, record, true);
        continue;
      }
      if (blobMode == zrbcCopy) {
        code = target->CopyBlobFrom(*this, blob, made, false);  // in the copy's own level
      } else {
        auto engine = target->EngineLock();
        uint64_t link = 0;
        code = target->Table()
                   .Blobs()
                   ->CreateBlobLink(target->Transaction(), m_table->m_key, uint64_t(blob), link)
                   .Code();
        made = int64_t(link);
      }
      if (code == 0) std::memcpy(value, &made, sizeof made);
    }
    if (code != 0) break;
    code = target->Notify(zrnaRecordInsert, true, {int64_t{0}, static_cast<void*>(record)});
    if (code != 0) break;
    {
      auto engine = target->EngineLock();
      zrInitRecordRevision(targetDict, record);
      uint64_t ref = 0;
      TzrStatus s = target->Table().Records().InsertRecord(target->Transaction(), ref, record);
      if (s.ok()) s = target->Table().Indices().InsertRecordKeys(target->Transaction(), record, ref, nullptr);
      code = s.Code();
    }
    if (code != 0) break;
    (void)target->Notify(zrnaRecordInsert, false, {int64_t{0}, static_cast<void*>(record)});
    if (hasAutoInc) {
      bool isNull = true;
      uint32_t value = 0;
      targetDict.GetRecordField(autoIncField, record, isNull, &value);
      if (!isNull && value > highest) highest = value;
    }
    TzrBaseTransaction* tx = target->Transaction();
    if (commitThreshold > 0 && tx && tx->m_level->m_copyCount > commitThreshold) {
      if (hasAutoInc) code = targetAutoInc(true);
      if (code == 0) code = tdb.TransactionCommitInternal();
      if (code == 0) ReleaseCopiedBlocks(*target);
      if (code == 0) code = tdb.TransactionStartInternal(false, false, false);
      if (code == 0) code = target->EnsureTableLink(true);
      if (code == 0 && hasAutoInc) code = targetAutoInc(false);
    }
  }
  if (code == zrecAtEndOfTable) code = 0;
  if (code == 0 && hasAutoInc) code = targetAutoInc(true);
  if (levelStarted && tdb.CurrentTransaction()) {
    if (code == 0) {
      code = tdb.TransactionCommitInternal();
      if (code != 0 && tdb.CurrentTransaction()) (void)tdb.TransactionRollbackInternal();
      if (code == 0) ReleaseCopiedBlocks(*target);
    } else {
      (void)tdb.TransactionRollbackInternal();
    }
  }
  LeaveBulk();
  if (pseudoTaken) target->ReleaseRecordLock(target->m_pseudoRecord, false);
  if (readJoined) EndTableRead();
  RestorePath(*savedSource);
  target->RestorePath(*savedTarget);
  return code;
}

// --- Delete ----------------------------------------------------------------------------------

int32_t TzrServerCursor::DeleteRecords() {
  return Slot([&] { return DeleteRecordsInternal(); });
}

int32_t TzrServerCursor::DeleteRecordsInternal() {
  if (m_writeRefused) return m_writeRefusal;
  if (int32_t code = CheckWritable()) return code;
  bool started = false;
  int32_t code = StartOwnLevel(started);
  if (code == 0) code = EnsureTableLink(true);
  m_path->SetToBegin();
  EnterBulk();
  const TzrServerDataDict& dict = m_table->Dictionary();
  std::vector<int> blobs;
  dict.HasBlobFields(&blobs);
  while (code == 0) {
    code = RecordGetNextInternal(0, m_record.data());
    if (code != 0) break;
    const uint64_t ref = m_path->m_ref;
    bool newly = false;
    if (AcquireRecordLock(int64_t(ref), false, newly) != 0) {
      code = zrecRecordLockedByOther;
      break;
    }
    code = Notify(zrnaRecordDelete, true, {static_cast<void*>(m_record.data())});
    if (code == 0) {
      auto engine = EngineLock();
      TzrBaseTransaction* tx = Transaction();
      auto* indexPath = m_index ? static_cast<Tzr1xIndexPath*>(m_path.get()) : nullptr;
      TzrStatus s = m_table->Indices().DeleteRecordKeys(tx, m_record.data(), ref, indexPath);
      for (int field : blobs) {
        if (!s.ok()) break;
        bool isNull = true;
        uint64_t blob = 0;
        dict.GetRecordField(field, m_record.data(), isNull, &blob);
        if (isNull || blob == 0) continue;
        s = m_table->Blobs()->DeleteBlob(tx, blob);
        if (!s.ok()) tx->MarkCorrupt();
      }
      if (s.ok()) s = m_table->Records().DeleteRecord(tx, ref);
      if (s.ok() && !m_index) m_path->SetDeleted();
      code = s.Code();
    }
    if (code == 0) {
      code = Notify(zrnaRecordDelete, false, {static_cast<void*>(m_record.data())});
      if (code != 0 && Transaction()) Transaction()->MarkCorrupt();
    }
    if (newly) ReleaseRecordLock(int64_t(ref), true);
  }
  if (code == zrecAtEndOfTable) code = 0;
  LeaveBulk();
  return EndOwnLevel(started, code);
}

// --- Sorting ---------------------------------------------------------------------------------

void TzrServerCursor::FeedSortEngine(void* record, const TzrRecordCallback& callback) {
  if (int32_t code = EnsureTableLink(false)) GetServerEngine()->RaiseEngineException(code);
  struct ReadEnd {
    TzrServerCursor& c;
    ~ReadEnd() { c.EndTableRead(); }
  } readEnd{*this};
  auto engine = EngineLock();
  TzrStatus s;
  if (m_index) {
    auto bound = [](const RangeBound& b) {
      TzrRangeBound r;
      r.key = b.key.get();
      r.fieldCount = b.fieldCount;
      r.partialLength = b.partialLength;
      r.exclusive = b.exclusive;
      r.present = b.active;
      return r;
    };
    s = m_index->ScanRange(Transaction(), static_cast<Tzr1xIndexPath&>(*m_path), record, callback,
                           bound(m_low), bound(m_high), FilterActive() ? m_filter.get() : nullptr);
  } else {
    m_path->Clear();
    uint64_t ref = 0;
    s = m_table->Records().ScanRecords(Transaction(), ref, record, callback,
                                       FilterActive() ? m_filter.get() : nullptr);
    if (ref == 0) m_path->SetToEnd();
  }
  if (!s.ok()) GetServerEngine()->RaiseEngineException(s.Code());
}

int32_t TzrServerCursor::SortRecords(const TzrIndexDescriptor& sortIndex) {
  // Only a cursor in physical order rewrites its table in place.
  if (m_index) return zrecInvalidParameter;
  TzrServerDatabase& db = ServerDatabase();
  const TzrServerDataDict& dict = m_table->Dictionary();
  TzrServerEngine& engine = static_cast<TzrServerEngine&>(*GetServerEngine());
  Tzr1xTableSortRunStore runs(engine.BufferManager(), &db.Folder().TransactionMgr(),
                              engine.Settings().tempStorePath, dict);
  Tzr1xSortEngine sorter(dict, sortIndex, runs);
  int32_t code = db.TransactionStartInternal(false, false, m_privateTable != nullptr);
  if (code != 0) return code;
  code = zrGuarded(*this, [&]() -> int32_t {
    FeedSortEngine(m_record.data(), [&](const void* record) {
      TzrStatus s = sorter.Add(record);
      if (!s.ok()) GetServerEngine()->RaiseEngineException(s.Code());
      return true;
    });
    return 0;
  });
  code = code == 0 ? db.TransactionCommitInternal() : code;
  if (code != 0) {
    if (db.CurrentTransaction()) (void)db.TransactionRollbackInternal();
    return code;
  }
  code = db.TransactionStartInternal(false, false, false);
  if (code != 0) return code;
  code = EnsureTableLink(true);
  if (code == 0) {
    auto lock = EngineLock();
    code = m_table->Records()
               .ForEachRecordForUpdate(Transaction(),
                                       [&](uint8_t* record) { return sorter.GetNext(record).Code(); })
               .Code();
    if (code == 0) {
      std::vector<uint8_t> extra(m_record.size());
      if (sorter.GetNext(extra.data()).Code() != zrecAtEndOfTable) code = zrecNoErrorCode;
    }
  }
  if (code == 0) {
    code = db.TransactionCommitInternal();
    if (code != 0 && db.CurrentTransaction()) (void)db.TransactionRollbackInternal();
  } else {
    (void)db.TransactionRollbackInternal();
  }
  if (code == 0) m_path->SetToBegin();
  return code;
}

// --- Record count task -----------------------------------------------------------------------

namespace {

// Counts a cursor's records on a thread of its own, holding the session's
// lock for the whole run (other calls on that session get 8455 meanwhile).
class CountTask final : public TzrServerTaskInfo {
 public:
  CountTask(TzrAbstractSession& session, TzrServerCursor& cursor, int32_t mode, uint32_t total)
      : TzrServerTaskInfo(session, kNormalPriority, total), m_cursor(&cursor), m_mode(mode) {}
  ~CountTask() override {
    if (m_cursor) m_cursor->CountTaskFreed(this);
  }
  void CursorGone() { m_cursor = nullptr; }

 protected:
  int32_t Work(uint32_t& done, uint32_t& committed) override {
    if (!m_cursor) return zrecInvalidHandle;
    TzrSimpleLockGuard session(m_cursor->SessionLock());
    SetTimeoutDeadline(0, true);
    const int32_t code = m_cursor->CountRecordsForTask(*this, m_mode, done);
    committed = done;
    return code;
  }

 private:
  TzrServerCursor* m_cursor;  // none once the cursor has gone
  const int32_t m_mode;
};

}  // namespace

int32_t TzrServerCursor::CountRecordsForTask(TzrServerTaskInfo& task, int32_t mode,
                                             uint32_t& done) {
  TzrTaskStatus status;
  bool completed = false;
  (void)task.GetStatus(completed, status);
  const uint32_t step = std::max<uint32_t>(1, status.total / 100);
  auto saved = SavePath();
  std::unique_ptr<TzrBaseFilterEngine> detached;
  if (mode < 3) detached = std::move(m_filter);
  m_path->SetToBegin();
  int32_t code = 0;
  while ((code = RecordGetNextInternal(0, nullptr)) == 0) {
    ++done;
    if (done % step == 0 && task.SetProgress(done, done, 0)) {
      code = zrecUpdateAborted;
      break;
    }
  }
  if (code == zrecAtEndOfTable) code = 0;
  if (detached) m_filter = std::move(detached);
  RestorePath(*saved);
  return code;
}

void TzrServerCursor::CountTaskFreed(TzrAbstractTaskInfo* task) {
  if (m_countTask == task) m_countTask = nullptr;
}

int32_t TzrServerCursor::GetRecordCountAsync(TzrAbstractTaskInfo*& task) {
  return GetRecordCountAsyncEx(4, task);
}

int32_t TzrServerCursor::GetRecordCountAsyncEx(int32_t mode, TzrAbstractTaskInfo*& task) {
  task = nullptr;
  CountTask* made = nullptr;
  int32_t code = Slot([&]() -> int32_t {
    // At most one count task per cursor: an earlier one stops and lets go.
    if (m_countTask) zrDetachCountTask(m_countTask);
    uint32_t total = 0;
    {
      auto engine = EngineLock();
      TzrStatus s = m_table->Records().GetRecordCount(Transaction(), total);
      if (!s.ok()) return s.Code();
    }
    made = zrCreateServerObject<CountTask>(Database().Session(), *this, mode, total);
    m_countTask = made;
    return 0;
  });
  if (code == 0) code = made->Start();
  if (code != 0) {
    FreeServerObject(made);
    return code;
  }
  task = made;
  return 0;
}

void zrDetachCountTask(TzrAbstractTaskInfo* task) {
  auto* count = static_cast<CountTask*>(task);
  count->StopAndWait();
  count->CursorGone();
}
