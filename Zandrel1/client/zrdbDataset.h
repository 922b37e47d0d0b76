// zrdbDataset: the engine's dataset (TzrDataset) over one engine cursor, and
// the cursor component (TzrCursor) that ties a dataset to its database.
//
// Opening: the cursor component is activated (bringing session and database
// up), the descendant opens the engine cursor and fills the table
// definition, the converters are made per field, then the framework opens
// (record layout, field definitions, fields, first records, filters).
//
// Record buffer (one per buffered record, size fixed at open):
//
//   OFFSET                      SIZE            CONTENT
//   0                           record length   the engine record (engine layout, null flags)
//   record length               bookmark size   the record's bookmark
//   + bookmark size             calc size       calculated/lookup fields: per field a has-value
//                                               byte and the native value
//   + calc size                 4               a word zeroed whenever a record is read or initialised
//   + 4                         1               the bookmark flag (TBookmarkFlag)
//
// Locks: by default editing takes the record lock at Edit (a record locked by
// another cursor fails there with 10241) and the modify at Post releases it.
// With dsoOptimisticLocks no lock is taken; a record changed or deleted
// meanwhile fails at Post with 10260 (the table needs a RecRev field).
//
// BLOB fields with dsoCacheBlobs are edited in memory (zrdbBlobStreams.h) and
// written back by Post inside a transaction; a failed Post rolls that back
// and puts the record's former BLOB numbers back.
//
// Datasets are used on one thread; the engine serialises calls per session.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "zrdbBatchReader.h"
#include "zrdbDataSetBase.h"
#include "zrdbSession.h"
#include "zrsdServerEngine.h"

class TzrBaseVclFieldMapper;
class TzrDataset;
class TzrBlobCache;

enum TzrDataSetOption : uint8_t {
  dsoCacheBlobs = 1,                   // BLOB fields edited through an in-memory cache
  dsoNoNestedTransForCachedBlobs = 2,  // writing caches starts a transaction only when none runs
  dsoOptimisticLocks = 4,              // no record lock while editing; needs a RecRev field
};

inline constexpr int32_t kzrClientVersion = 10800;
inline constexpr uint32_t kzrDefaultFilterTimeout = 500;  // ms

// Ties a dataset to its database; its state follows the dataset's open state.
class TzrCursor final : public TzrDataAccessComponent {
 public:
  explicit TzrCursor(TzrDataset& dataSet) : m_dataSet(dataSet) {}
  ~TzrCursor() override;
  const char* ClassName() const override { return "TzrCursor"; }
  TzrDataset& DataSet() const { return m_dataSet; }
  TzrDatabase* Database() const { return m_database; }
  // Check inactive; relinks the dependency.
  void SetDatabase(TzrDatabase* database);
  // The dataset's session: its destruction closes the dataset and unbinds it.
  void SetSession(TzrBaseSession* session);

 protected:
  // Resolves the implicit database of the dataset's alias; raises "DataSet
  // cannot open its database" in the dataset's name without one.
  void Prepare() override;
  // Closes the dataset.
  void Stop() override;
  void DependencyDestroyed(TzrStateComponent& other) override;

 private:
  TzrDataset& m_dataSet;
  TzrDatabase* m_database = nullptr;  // not owned
  TzrBaseSession* m_session = nullptr;  // not owned
};

class TzrDataset : public TDataSet {
 public:
  using TServerFilterTimeoutEvent = std::function<void(TzrDataset&, bool& cancel)>;

  TzrDataset();
  ~TzrDataset() override;
  const char* ClassName() const override { return "TzrDataset"; }
  void SetName(const std::string& name) override;

  // --- Binding ---
  TzrDatabase* Database();
  void SetDatabase(TzrDatabase* database);
  TzrBaseSession* Session();
  void SetSession(TzrBaseSession* session);
  const std::string& AliasName() const { return m_aliasName; }
  void SetAliasName(const std::string& alias);
  TzrCursor& CursorComponent() const { return *m_cursor; }

  int32_t Timeout() const { return m_timeout; }
  void SetTimeout(int32_t ms);
  uint32_t EffectiveTimeout();
  uint8_t Options() const { return m_options; }
  // dsoOptimisticLocks forces dsoCacheBlobs on and
  // dsoNoNestedTransForCachedBlobs off; changing dsoCacheBlobs or
  // dsoOptimisticLocks while editing raises "DataSet in editing mode".
  void SetOptions(uint8_t options);
  uint32_t FilterTimeout() const { return m_filterTimeout; }
  void SetFilterTimeout(uint32_t ms);
  TServerFilterTimeoutEvent OnServerFilterTimeout;
  // Called by Locate between finding a record and reading it (tests).
  std::function<void()> TEST_OnLocateFound;
  TzrRecordGetBatchExOptions BlockReadOptions = gboBlobs | gboBookmarks;
  // "1.0800 <build>".
  std::string Version() const;

  // --- Engine pass-throughs (open dataset; engine errors raise) ---
  void SetAutoIncValue(int32_t value);
  int32_t GetAutoIncValue();
  std::vector<std::string> GetStreamNames();
  std::vector<uint8_t> ReadStream(const std::string& name);
  void WriteStream(const std::string& name, const std::vector<uint8_t>& data);
  int64_t GetRecordCount() override;
  // Copies the source's records (from its position) into this dataset's
  // table; both in browse mode and of one session (else 10760).
  void CopyRecords(TzrDataset& source, TzrBlobCopyMode blobMode, int32_t commitThreshold, bool checkRequired);
  // Moves to the other dataset's record (same table, browse mode, one
  // session; else 10020).
  void GotoCurrent(TzrDataset& other);

  // --- Framework overrides ---
  bool GetFieldData(const TField& field, void* buffer) override;
  void SetFieldData(TField& field, const void* buffer) override;
  // A one-character engine field (CHAR, WIDECHAR) refuses a longer text
  // with "Field '<name>': Invalid char format (length must be exactly 1)".
  void CheckTextFits(const TField& field, size_t length) const override;
  bool BookmarkValid(const TBookmark& bookmark) override;
  // Raises the engine's error instead of passing it off as an order.
  int32_t CompareBookmarks(const TBookmark& a, const TBookmark& b) override;
  TBookmark GetBookmark() override;
  bool FindRecord(bool restart, bool forward) override;
  bool Locate(std::string_view keyFields, const std::vector<TzrVariant>& keyValues, uint8_t options) override;
  std::vector<TzrVariant> Lookup(std::string_view keyFields, const std::vector<TzrVariant>& keyValues,
                                 std::string_view resultFields) override;
  std::unique_ptr<TStream> CreateBlobStream(TField& field, uint8_t mode) override;
  void SetActive(bool value) override;
  void SetFilterText(const std::string& text) override;
  void SetFiltered(bool value) override;
  void SetFilterOptions(uint8_t options) override;
  void SetOnFilterRecord(TFilterRecordEvent handler) override;
  void SetBlockReadSize(int32_t value) override;
  void BlockReadNext() override;
  void ReadRecords(const TRecordVisit& visit) override;

  // --- Provider support ---
  bool PSIsSQLBased() const { return true; }
  bool PSIsSQLSupported() const { return true; }
  char PSGetQuoteChar() const { return '"'; }
  bool PSInTransaction();
  void PSStartTransaction();
  void PSEndTransaction(bool commit);
  void PSReset();

  // --- For the BLOB streams, the index dataset and the query ---
  TzrAbstractCursor* EngineCursor() const;
  // The engine cursor as a transaction names it (none while closed).
  TzrClientEngineCursor* EngineClientCursor() const { return m_engineCursor.get(); }
  const TzrDataDictionary& DataDictionary() const { return *m_dictionary; }
  int32_t RecordLength() const { return m_recordLength; }
  bool HasRecRevField() const { return m_hasRecRev; }
  // The record buffer of the current state (see GetActiveRecordBuffer).
  virtual TRecordBuffer GetActiveRecordBuffer();
  // A BLOB field's number in the record; false when null (0 counts as null).
  bool GetBlobNumber(const TField& field, TRecordBuffer record, int64_t& number) const;
  // The field's number, or a new BLOB stored in the record; engine code.
  int32_t GetBlobNumberForWrite(const TField& field, TRecordBuffer record, int64_t& number);
  int32_t TruncateBlob(const TField& field, TRecordBuffer record, int64_t length);
  void CloseBlob(TField& field);
  // The BLOB bytes of a field of the current batch record (none when null).
  bool GetBatchBlob(const TField& field, std::span<const uint8_t>& bytes);
  // Raises engine codes in the dataset's name.
  using TDataSet::CursorPosChanged;

 protected:
  friend class TzrCursor;
  friend class TzrBlobCache;
  friend class TzrCachedBlobStream;

  // --- Own virtual operations ---
  virtual void OpenEngineCursor() = 0;
  virtual void CloseEngineCursor();
  virtual void CloseFromCursor();
  virtual void CreateConverters();
  virtual void FreeConverters();
  virtual void InitBookmarkSize();
  virtual void InitBufferLayout();
  virtual void InitKeyBuffers() {}
  virtual void FreeKeyBuffers() {}
  virtual void ActivateFilters();
  virtual void DeactivateFilters();
  virtual bool DoServerFilterTimeout();
  virtual void ResetLocateCursor() {}
  virtual bool LocateRecord(std::string_view keyFields, const std::vector<TzrVariant>& keyValues, uint8_t options,
                            bool syncCursor);
  virtual void ApplyMasterRange() {}

  // --- Framework steps ---
  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& buffer) override;
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool check) override;
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return m_engineCursor != nullptr; }
  void InternalFirst() override;
  void InternalLast() override;
  void InternalInitRecord(TRecordBuffer buffer) override;
  void InternalSetToRecord(TRecordBuffer buffer) override;
  void InternalGotoBookmark(const uint8_t* bookmark) override;
  void GetBookmarkData(TRecordBuffer buffer, uint8_t* data) override;
  void SetBookmarkData(TRecordBuffer buffer, const uint8_t* data) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override;
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override;
  void InternalPost() override;
  void InternalDelete() override;
  void InternalEdit() override;
  void InternalCancel() override;
  void InternalAddRecord(TRecordBuffer buffer, bool append) override;
  void InternalInitFieldDefs() override;
  bool GetCanModify() override { return false; }
  void OpenCursor() override;
  void CloseCursor() override;
  void ClearCalcFields(TRecordBuffer buffer) override;
  void FreeFieldBuffers() override;
  bool GetCurrentRecord(TRecordBuffer buffer) override;
  void SetState(TDataSetState state) override;

  // dsFilter with a record under test until it goes out of scope.
  class TFilterRecordScope {
   public:
    TFilterRecordScope(TzrDataset& dataSet, TRecordBuffer record)
        : m_dataSet(dataSet), m_old(dataSet.m_filterRecord), m_state(dataSet, dsFilter) {
      dataSet.m_filterRecord = record;
    }
    ~TFilterRecordScope() { m_dataSet.m_filterRecord = m_old; }

   private:
    TzrDataset& m_dataSet;
    TRecordBuffer m_old;
    TTempState m_state;
  };
  // Engine result -> EzrDatabaseError in the dataset's name.
  void Check(int32_t code) const { CheckError(code); }
  // The result of a search: true when found, false when no record matches
  // (or a filter's time-out ended it); any other failure, a lost connection
  // above all, is raised and never taken for a missing record.
  bool SearchFound(int32_t code) const;
  // Repeats a filtered scan step while it times out and the handler lets it.
  template <class Step>
  int32_t WithFilterTimeout(Step step) {
    int32_t result;
    do {
      result = step();
      RethrowFilterError();
    } while (result == zrecFilterTimedOut && !DoServerFilterTimeout());
    return result;
  }
  // The engine record write of InternalPost (modify or insert).
  void PostRecord(TRecordBuffer buffer, bool insert);
  void AddExpressionFilter();
  void AddCallbackFilter();
  void RemoveFilter(TzrFilterHandle& handle);
  void RethrowFilterError();
  void ApplyTimeouts();
  // Key field -> locate key of the filter search.
  struct TFieldConverter {
    const TzrBaseVclFieldMapper* mapper = nullptr;  // none: no framework field
    int32_t offset = 0;                             // in the engine record
  };
  const TFieldConverter* ConverterOf(const TField& field) const;
  bool IsDataField(const TField& field) const {
    return field.FieldNo > 0 && field.FieldKind() != fkCalculated && field.FieldKind() != fkLookup;
  }

  std::unique_ptr<TzrCursor> m_cursor;
  std::unique_ptr<TzrClientEngineCursor> m_engineCursor;  // exists while open
  std::unique_ptr<TzrDataDictionary> m_dictionary;
  bool m_hasRecRev = false;
  int32_t m_recordLength = 0;
  int32_t m_calcOffset = 0;  // in a record buffer
  int32_t m_flagOffset = 0;
  int32_t m_bufferSize = 0;
  std::vector<TFieldConverter> m_converters;  // by field number - 1
  std::vector<std::unique_ptr<TzrBaseVclFieldMapper>> m_ownedMappers;
  TzrFilterHandle m_expressionFilter = nullptr, m_callbackFilter = nullptr;
  TRecordBuffer m_filterRecord = nullptr;  // the record the callback filter tests
  std::exception_ptr m_filterError;        // thrown by OnFilterRecord inside the engine
  std::vector<uint8_t> m_oldRecord;        // the record as it was on entering dsEdit
  // Block reads.
  std::vector<uint8_t> m_batch;
  TzrBatchReader m_batchReader;
  // The record ReadRecords shows its visitor (none outside it).
  const uint8_t* m_visiting = nullptr;
  bool m_batchLoaded = false;
  bool m_batchEnd = false;
  // BLOB caches of the record being edited, in creation order.
  std::vector<std::unique_ptr<TzrBlobCache>> m_blobCaches;
  bool m_cachedBlobsModified = false;
  bool m_closingFromCursor = false;

 private:
  static bool FilterCallback(intptr_t self, const void* record);
  void BindSession(TzrBaseSession* session);
  // The session component is being destroyed: close, forget it and its database.
  void SessionDestroyed();
  std::string m_aliasName;
  TzrBaseSession* m_session = nullptr;  // not owned
  int32_t m_timeout = -1;
  uint8_t m_options = dsoCacheBlobs | dsoNoNestedTransForCachedBlobs;
  uint32_t m_filterTimeout = kzrDefaultFilterTimeout;
};

// The cursor of the engine cursor binding, or null.
TzrAbstractCursor* zrServerCursor(const TzrClientEngineCursor* cursor);
