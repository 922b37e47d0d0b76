// zrdbDataSetBase: the dataset framework the engine's datasets extend: states,
// the ring of record buffers, fields (data, calculated, lookup), parameters,
// data sources and data links, events, bookmarks, searches.
//
// A descendant supplies the record source through the protected virtual
// operations (AllocRecordBuffer ... InternalClose); the framework keeps a
// window of records in buffers and moves it over that source.
//
// States (TDataSetState) and the operations behind each step:
//
//   dsInactive --Open--> dsBrowse --Edit-----> dsEdit   --Post/Cancel--> dsBrowse
//                           |     --Insert---> dsInsert --Post/Cancel--> dsBrowse
//                           |     --SetKey---> dsSetKey --Post/Cancel--> dsBrowse (index datasets)
//                           |     --BlockReadSize>0--> dsBlockRead --BlockReadSize=0--> dsBrowse
//   dsBrowse --Close--> dsInactive
// Temporary states (SetTempState ... RestoreState): dsCalcFields while the
// calculated fields of a buffer are computed, dsFilter while a record is
// tested, dsOldValue/dsNewValue while the old or new value is read,
// dsInternalCalc.
//
// Record buffers: m_buffers holds BufferCount buffers of the window plus one
// spare at index BufferCount (TempBuffer, also where the next record is read
// before it joins the window). m_recordCount of the window are filled, the
// active record is m_activeRecord, and the source cursor stands on
// m_currentRecord (-1: unknown). A buffer's bookmark flag says whether it
// holds a record (bfCurrent), is the insertion buffer (bfInserted), or
// stands before the first / after the last record (bfBOF / bfEOF).
//
// Native value forms exchanged with GetFieldData/SetFieldData: zrdbFieldTypes.h.
//
// Datasets are used on one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zrdbErrors.h"
#include "zrdbFieldTypes.h"
#include "zrdbVariant.h"

class TDataSet;
class TDataSource;
class TField;

enum TDataSetState : uint8_t {
  dsInactive, dsBrowse, dsEdit, dsInsert, dsSetKey, dsCalcFields, dsFilter, dsNewValue, dsOldValue,
  dsCurValue, dsBlockRead, dsInternalCalc, dsOpening,
};
enum TGetMode : uint8_t { gmCurrent, gmNext, gmPrior };
enum TGetResult : uint8_t { grOK, grBOF, grEOF, grError };
enum TBookmarkFlag : uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };
enum TFieldKind : uint8_t { fkData, fkCalculated, fkLookup, fkInternalCalc };
enum TDataAction : uint8_t { daFail, daAbort, daRetry };
enum TLocateOption : uint8_t { loCaseInsensitive = 1, loPartialKey = 2 };
enum TResyncMode : uint8_t { rmExact = 1, rmCenter = 2 };
enum TDataEvent : uint8_t {
  deFieldChange, deRecordChange, deDataSetChange, deDataSetScroll, deLayoutChange, deUpdateRecord,
  deUpdateState, deCheckBrowseMode, dePropertyChange, deFocusControl,
};
enum TParamType : uint8_t { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

using TRecordBuffer = uint8_t*;
using TBookmark = std::vector<uint8_t>;  // empty: no bookmark

// Raised by Abort and by an error handler that answers daAbort: a silent end
// of the operation.
class EAbort : public std::runtime_error {
 public:
  EAbort() : std::runtime_error("Operation aborted") {}
};

// Raises EDatabaseError "<text>" or, with a component, "<name>: <text>".
[[noreturn]] void DatabaseError(const std::string& text, const TDataSet* dataSet = nullptr);

// --- Field definitions and index definitions of an open dataset ---

class TFieldDefs {
 public:
  void Clear() { m_items.clear(); }
  TFieldDef& Add(const TFieldDef& def) { return m_items.emplace_back(def); }
  int Count() const { return static_cast<int>(m_items.size()); }
  TFieldDef& operator[](int i) { return m_items[i]; }
  const TFieldDef& operator[](int i) const { return m_items[i]; }
  const TFieldDef* Find(std::string_view name) const;  // ignoring case
  bool Updated = false;
  auto begin() { return m_items.begin(); }
  auto end() { return m_items.end(); }
  auto begin() const { return m_items.begin(); }
  auto end() const { return m_items.end(); }

 private:
  std::vector<TFieldDef> m_items;
};

class TIndexDefs {
 public:
  void Clear() { m_items.clear(); }
  TIndexDef& Add(const TIndexDef& def) { return m_items.emplace_back(def); }
  int Count() const { return static_cast<int>(m_items.size()); }
  TIndexDef& operator[](int i) { return m_items[i]; }
  const TIndexDef& operator[](int i) const { return m_items[i]; }
  const TIndexDef* Find(std::string_view name) const;  // ignoring case; none when missing
  // The first index whose leading fields are these (names ";"-joined,
  // ignoring case); raises "No index for fields '%s'" when none.
  const TIndexDef& FindIndexForFields(std::string_view fields) const;
  bool Updated = false;
  auto begin() const { return m_items.begin(); }
  auto end() const { return m_items.end(); }

 private:
  std::vector<TIndexDef> m_items;
};

// --- Fields ---

// One field of a dataset. The value lives in the dataset's record buffers;
// the field reads and writes it through the dataset in native form.
class TField {
 public:
  TField(TDataSet& dataSet, std::string name, TFieldType type, int32_t size, TFieldKind kind = fkData);
  virtual ~TField();
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;

  TDataSet& DataSet() const { return m_dataSet; }
  const std::string& FieldName() const { return m_name; }
  std::string DisplayName() const { return DisplayLabel.empty() ? m_name : DisplayLabel; }
  TFieldType DataType() const { return m_type; }
  int32_t Size() const { return m_size; }
  int32_t DataSize() const { return zrNativeDataSize(m_type, m_size); }
  TFieldKind FieldKind() const { return m_kind; }
  bool Calculated() const { return m_kind == fkCalculated || m_kind == fkLookup; }
  bool IsBlob() const;
  int32_t FieldNo = 0;  // data fields: the definition's number (from 1); others 0
  int32_t Offset = 0;   // calculated fields: place in the calculated area
  bool ReadOnly = false;
  bool Required = false;
  bool Visible = true;
  std::string DisplayLabel;
  // Lookup fields: KeyFields of this dataset are searched as LookupKeyFields
  // of LookupDataSet, whose LookupResultField is the value.
  TDataSet* LookupDataSet = nullptr;
  std::string KeyFields, LookupKeyFields, LookupResultField;
  std::function<void(TField&)> OnChange;
  std::function<void(TField&)> OnValidate;

  // The value of the active record in native form; false when null.
  bool GetData(void* buffer) const;
  // Stores the native value (none: null).
  void SetData(const void* buffer);

  bool IsNull() const;
  TzrVariant Value() const;
  // A text longer than a data field holds is refused (the dataset's
  // CheckTextFits), never cut; the value is then unchanged. (Calculated and
  // lookup fields, which are never stored, show such a text cut.)
  void SetValue(const TzrVariant& value);
  void Clear() { SetData(nullptr); }
  std::string AsString() const;
  void SetAsString(const std::string& value);
  int64_t AsInteger() const;
  void SetAsInteger(int64_t value) { SetValue(TzrVariant(value)); }
  double AsFloat() const;
  void SetAsFloat(double value) { SetValue(TzrVariant(value)); }
  bool AsBoolean() const;
  void SetAsBoolean(bool value) { SetValue(TzrVariant(value)); }
  // BLOB fields: the content through the dataset's BLOB stream.
  std::string AsBytes() const;
  void SetAsBytes(std::string_view bytes);

  // Set when a BLOB stream changed the field (the dataset's caches).
  bool Modified = false;

  // Called by the dataset after the value changed.
  void Changed();
  // Called before a value is stored.
  void Validate(const void* buffer);

 private:
  TDataSet& m_dataSet;
  std::string m_name;
  TFieldType m_type;
  int32_t m_size;
  TFieldKind m_kind;
};

// --- Parameters ---

class TParam {
 public:
  std::string Name;
  TFieldType DataType = ftUnknown;
  TParamType ParamType = ptUnknown;
  int32_t Size = 0;
  bool Bound = false;
  TzrVariant Value;

  bool IsNull() const { return zrIsNull(Value); }
  void SetValue(TzrVariant v) {
    Value = std::move(v);
    Bound = true;
  }
  void Clear() { Value = TzrVariant(); }
  int32_t GetDataSize() const { return zrNativeDataSize(DataType, Size); }
  // The value in native form (buffer of GetDataSize bytes).
  void GetData(void* buffer) const;
  void AssignField(const TField& field);
};

class TParams {
 public:
  TParam& CreateParam(TFieldType type, const std::string& name, TParamType paramType);
  int Count() const { return static_cast<int>(m_items.size()); }
  TParam& operator[](int i) { return *m_items[i]; }
  const TParam& operator[](int i) const { return *m_items[i]; }
  TParam* FindParam(std::string_view name) const;  // ignoring case
  TParam& ParamByName(std::string_view name) const;  // raises "Parameter '%s' not found"
  void Clear() { m_items.clear(); }
  // Takes the values of the parameters of the same names.
  void AssignValues(const TParams& other);
  void Assign(const TParams& other);

 private:
  std::vector<std::unique_ptr<TParam>> m_items;
};

// --- Data sources and data links ---

class TDataLink {
 public:
  TDataLink() = default;
  virtual ~TDataLink();
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* DataSource() const { return m_source; }
  void SetDataSource(TDataSource* source);
  TDataSet* DataSet() const;
  // Active: the source's dataset is open and the link is not disabled.
  bool Active() const { return m_active; }
  int32_t BufferCount() const { return m_bufferCount; }
  void SetBufferCount(int32_t count);

 protected:
  friend class TDataSource;
  friend class TDataSet;
  virtual void ActiveChanged() {}
  virtual void CheckBrowseMode() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(int32_t /*distance*/) { DataSetChanged(); }
  virtual void EditingChanged() {}
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void RecordChanged(TField* /*field*/) {}
  virtual void UpdateData() {}
  void UpdateState();
  void DataEvent(TDataEvent event, intptr_t info);

 private:
  TDataSource* m_source = nullptr;
  bool m_active = false;
  int32_t m_bufferCount = 1;
};

class TDataSource {
 public:
  TDataSource() = default;
  ~TDataSource();
  TDataSource(const TDataSource&) = delete;
  TDataSource& operator=(const TDataSource&) = delete;

  std::string Name;
  TDataSet* DataSet() const { return m_dataSet; }
  void SetDataSet(TDataSet* dataSet);
  bool Enabled() const { return m_enabled; }
  void SetEnabled(bool value);
  TDataSetState State() const;
  // True when this source feeds the dataset (directly or through masters).
  bool IsLinkedTo(const TDataSet* dataSet) const;
  std::function<void(TDataSource&, TField*)> OnDataChange;
  std::function<void(TDataSource&)> OnStateChange;

 private:
  friend class TDataLink;
  friend class TDataSet;
  void NotifyDataLinks(TDataEvent event, intptr_t info);
  void UpdateState();
  TDataSet* m_dataSet = nullptr;
  bool m_enabled = true;
  std::vector<TDataLink*> m_links;
};

// The link of a detail dataset to its master: master fields by name.
class TMasterDataLink : public TDataLink {
 public:
  explicit TMasterDataLink(TDataSet& detail) : m_detail(detail) {}
  const std::string& FieldNames() const { return m_fieldNames; }
  void SetFieldNames(const std::string& names);
  // The master's fields (resolved while active).
  const std::vector<TField*>& Fields() const { return m_fields; }
  std::function<void()> OnMasterChange;
  std::function<void()> OnMasterDisable;

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void LayoutChanged() override;
  void RecordChanged(TField* field) override;

 private:
  void UpdateFields();
  TDataSet& m_detail;
  std::string m_fieldNames;
  std::vector<TField*> m_fields;
};

// --- The dataset ---

class TDataSet : public TzrComponent {
 public:
  using TNotifyEvent = std::function<void(TDataSet&)>;
  using TErrorEvent = std::function<void(TDataSet&, EDatabaseError&, TDataAction&)>;
  using TFilterRecordEvent = std::function<void(TDataSet&, bool& accept)>;

  TDataSet();
  ~TDataSet() override;
  TDataSet(const TDataSet&) = delete;
  TDataSet& operator=(const TDataSet&) = delete;

  const char* ClassName() const override { return "TDataSet"; }
  const std::string& Name() const override { return m_name; }
  virtual void SetName(const std::string& name) { m_name = name; }

  // --- Opening and state ---
  bool Active() const { return m_state != dsInactive && m_state != dsOpening; }
  virtual void SetActive(bool value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  TDataSetState State() const { return m_state; }
  void CheckActive() const;    // "Cannot perform this operation on a closed dataset"
  void CheckInactive() const;  // "Cannot perform this operation on an open dataset"
  // Posts or cancels a pending edit; posts a pending key.
  void CheckBrowseMode();

  // --- Navigation ---
  void First();
  void Last();
  void Next();
  void Prior();
  int32_t MoveBy(int32_t distance);
  void Resync(uint8_t mode);  // TResyncMode bits
  bool Bof() const { return m_bof; }
  bool Eof() const { return m_eof; }
  bool IsEmpty() const { return m_recordCount == 0 && m_state != dsInsert; }
  virtual int64_t GetRecordCount() { return -1; }
  virtual int32_t GetRecNo() { return -1; }
  virtual bool IsSequenced() { return false; }
  bool FindFirst() { return FindRecord(true, true); }
  bool FindNext() { return FindRecord(false, true); }
  bool FindPrior() { return FindRecord(false, false); }
  bool FindLast() { return FindRecord(true, false); }
  virtual bool FindRecord(bool restart, bool forward);
  bool Found = false;

  // --- Editing ---
  void Edit();
  void Insert();
  void Append();
  virtual void Post();
  virtual void Cancel();
  void Delete();
  bool Modified() const { return m_modified; }
  bool CanModify() { return GetCanModify(); }
  // Appends (or inserts) a whole record of values, in field order.
  void AppendRecord(const std::vector<TzrVariant>& values) { InsertRecordValues(values, true); }
  void InsertRecord(const std::vector<TzrVariant>& values) { InsertRecordValues(values, false); }

  // --- Fields ---
  TFieldDefs FieldDefs;
  int FieldCount() const { return static_cast<int>(m_fields.size()); }
  TField& Fields(int i) const { return *m_fields[i]; }
  TField* FindField(std::string_view name) const;  // ignoring case
  TField& FieldByName(std::string_view name) const;  // raises "Field '%s' not found"
  // The fields of a ";"-separated list.
  std::vector<TField*> GetFieldList(std::string_view names) const;
  // Persistent fields are added before opening; default fields are made
  // from FieldDefs at opening when there are none. The dataset owns both.
  TField& AddField(std::string name, TFieldType type, int32_t size = 0, TFieldKind kind = fkData);
  bool DefaultFields() const { return m_defaultFields; }
  bool AutoCalcFields = true;
  int32_t CalcFieldsSize() const { return m_calcFieldsSize; }

  // --- Bookmarks ---
  int32_t BookmarkSize() const { return m_bookmarkSize; }
  bool BookmarkAvailable() const;
  virtual TBookmark GetBookmark();
  void GotoBookmark(const TBookmark& bookmark);
  virtual bool BookmarkValid(const TBookmark& bookmark) { return false; }
  // -1, 0 or 1.
  virtual int32_t CompareBookmarks(const TBookmark& a, const TBookmark& b) { return 0; }

  // --- Searches ---
  // keyValues: one value per key field (a single field takes values[0]).
  virtual bool Locate(std::string_view keyFields, const std::vector<TzrVariant>& keyValues, uint8_t options);
  // The result fields' values (one per field) of the record with these key
  // values, without moving; empty when none.
  virtual std::vector<TzrVariant> Lookup(std::string_view keyFields, const std::vector<TzrVariant>& keyValues,
                                         std::string_view resultFields);

  // --- Filters ---
  const std::string& Filter() const { return m_filterText; }
  virtual void SetFilterText(const std::string& text) { m_filterText = text; }
  bool Filtered() const { return m_filtered; }
  virtual void SetFiltered(bool value) { m_filtered = value; }
  uint8_t FilterOptions() const { return m_filterOptions; }
  virtual void SetFilterOptions(uint8_t options) { m_filterOptions = options; }
  const TFilterRecordEvent& OnFilterRecord() const { return m_onFilterRecord; }
  virtual void SetOnFilterRecord(TFilterRecordEvent handler) { m_onFilterRecord = std::move(handler); }

  // --- Reading every record ---
  // Calls `visit` once per record in the dataset's order, as a walk from
  // First to Eof does, with the record's bookmark; while `visit` runs the
  // fields read that record, and it must only read them. Afterwards the
  // dataset stands as GotoBookmark of the record current before leaves it
  // (with no current record, at the end of the walk); a dataset of the
  // engine keeps the buffers it had rather than reading them again.
  // Browse mode only.
  using TRecordVisit = std::function<void(std::span<const uint8_t> bookmark)>;
  virtual void ReadRecords(const TRecordVisit& visit);

  // --- Block reads ---
  int32_t BlockReadSize() const { return m_blockReadSize; }
  virtual void SetBlockReadSize(int32_t value);
  virtual void BlockReadNext() { MoveBy(1); }

  // --- Master and links ---
  // The source this dataset follows (master), none for most datasets.
  virtual TDataSource* GetDataSource() const { return nullptr; }
  bool IsLinkedTo(const TDataSource* source) const;
  void DisableControls() { ++m_disableCount; }
  void EnableControls();
  bool ControlsDisabled() const { return m_disableCount > 0; }
  void UpdateCursorPos();
  void CursorPosChanged() { m_currentRecord = -1; }

  // --- Events ---
  TNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose, BeforeInsert, AfterInsert, BeforeEdit,
      AfterEdit, BeforePost, AfterPost, BeforeCancel, AfterCancel, BeforeDelete, AfterDelete, BeforeScroll,
      AfterScroll, OnNewRecord, OnCalcFields;
  TErrorEvent OnPostError, OnEditError, OnDeleteError;

  // --- For fields, links and streams ---
  // The buffer of the active record (none when the dataset is empty).
  TRecordBuffer ActiveBuffer() const;
  TRecordBuffer TempBuffer() const { return m_buffers.empty() ? nullptr : m_buffers[m_bufferCount]; }
  TRecordBuffer CalcBuffer() const { return m_calcBuffer; }
  int32_t ActiveRecord() const { return m_activeRecord; }
  virtual bool GetFieldData(const TField& field, void* buffer) = 0;
  virtual void SetFieldData(TField& field, const void* buffer) = 0;
  // Raises EzrDatabaseError (no code) "Field '<name>': Source string data
  // is too wide (<length>) for the target field (<Size>)" in the dataset's
  // name when a text of length characters is more than the text field
  // holds. A text is never cut to its field: the setters ask this before
  // any byte of the value is written, so a refused text leaves the record
  // (or key) as it was.
  virtual void CheckTextFits(const TField& field, size_t length) const;
  // The stream over a BLOB field's content (mode 0 read, 1 write, 2 both).
  class TStream;
  virtual std::unique_ptr<TStream> CreateBlobStream(TField& field, uint8_t mode);
  virtual void DataEvent(TDataEvent event, intptr_t info);
  // The buffer a temporary state reads from (TempBuffer in dsFilter etc.).
  TDataSetState SetTempState(TDataSetState state);
  void RestoreState(TDataSetState state);
  // Computes the calculated and lookup fields of a buffer.
  void GetCalcFields(TRecordBuffer buffer);
  void SetModified() { m_modified = true; }

 protected:
  // --- What a descendant supplies ---
  virtual TRecordBuffer AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(TRecordBuffer& buffer) = 0;
  virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool check) = 0;
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual bool IsCursorOpen() const = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalInitRecord(TRecordBuffer buffer) = 0;
  virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;
  virtual void InternalGotoBookmark(const uint8_t* bookmark) = 0;
  virtual void GetBookmarkData(TRecordBuffer buffer, uint8_t* data) = 0;
  virtual void SetBookmarkData(TRecordBuffer buffer, const uint8_t* data) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) = 0;
  virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) = 0;
  virtual void InternalPost();  // checks required fields
  virtual void InternalDelete() = 0;
  virtual void InternalEdit() {}
  virtual void InternalInsert() {}
  virtual void InternalCancel() {}
  virtual void InternalAddRecord(TRecordBuffer buffer, bool append) = 0;
  virtual void InternalInitFieldDefs() = 0;
  virtual void InternalHandleException() {}
  virtual bool GetCanModify() { return true; }
  // Opening and closing around InternalOpen / InternalClose.
  virtual void OpenCursor();
  virtual void CloseCursor();
  virtual void DoOnNewRecord();
  virtual void CalculateFields(TRecordBuffer buffer);
  virtual void ClearCalcFields(TRecordBuffer buffer) {}
  virtual void FreeFieldBuffers() {}
  virtual void SetBufListSize(int32_t count);
  virtual bool GetCurrentRecord(TRecordBuffer /*buffer*/) { return false; }
  virtual void DoBeforeScroll() { Fire(BeforeScroll); }
  virtual void DoAfterScroll() { Fire(AfterScroll); }
  virtual void SetState(TDataSetState state);

  // Default fields from FieldDefs (types without a field class are skipped);
  // calculated offsets are laid out.
  void CreateFields();
  void DestroyDefaultFields();
  void BindFields(bool binding);
  void InitRecord(TRecordBuffer buffer);
  void CheckRequiredFields();
  void CheckCanModify();
  void ClearBuffers();
  void ActivateBuffers();
  int32_t BufferCount() const { return m_bufferCount; }
  int32_t RecordCountInBuffers() const { return m_recordCount; }
  TRecordBuffer Buffer(int i) const { return m_buffers[i]; }
  void SetCurrentRecord(int32_t index);
  bool GetNextRecord();
  bool GetPriorRecord();
  int32_t GetNextRecords();
  int32_t GetPriorRecords();
  // Makes the buffers again for a new record layout; they are empty
  // afterwards (Resync reads them).
  void ReallocateBuffers();
  void Fire(const TNotifyEvent& event) {
    if (event) event(*this);
  }
  void CheckOperation(void (TDataSet::*operation)(), const TErrorEvent& errorEvent);
  // Holds a temporary state until it goes out of scope; with a buffer, that
  // buffer is the calculation buffer meanwhile.
  class TTempState {
   public:
    TTempState(TDataSet& dataSet, TDataSetState state, TRecordBuffer calcBuffer = nullptr)
        : m_dataSet(dataSet), m_old(dataSet.SetTempState(state)), m_oldCalc(dataSet.m_calcBuffer) {
      if (calcBuffer) dataSet.m_calcBuffer = calcBuffer;
    }
    ~TTempState() {
      m_dataSet.m_calcBuffer = m_oldCalc;
      m_dataSet.RestoreState(m_old);
    }
    TTempState(const TTempState&) = delete;
    TTempState& operator=(const TTempState&) = delete;

   private:
    TDataSet& m_dataSet;
    TDataSetState m_old;
    TRecordBuffer m_oldCalc;
  };
  void SetBofEof(bool bof, bool eof) {
    m_bof = bof;
    m_eof = eof;
  }
  int32_t m_bookmarkSize = 0;
  std::string m_name;
  TRecordBuffer m_calcBuffer = nullptr;
  bool m_internalOpenComplete = false;

 private:
  friend class TDataSource;
  friend class TDataLink;
  void SetBufferCount(int32_t count);
  void UpdateBufferCount();
  void MoveBuffer(int32_t from, int32_t to);
  void InsertRecordValues(const std::vector<TzrVariant>& values, bool append);
  void BeginInsertAppend();
  void EndInsertAppend();
  void DoInternalEdit() { InternalEdit(); }
  void DoInternalPost() { InternalPost(); }
  void DoInternalDelete() { InternalDelete(); }
  void CalculateLookupField(TField& field);

  TDataSetState m_state = dsInactive;
  std::vector<TRecordBuffer> m_buffers;
  int32_t m_bufferCount = 0;
  int32_t m_recordCount = 0;
  int32_t m_activeRecord = 0;
  int32_t m_currentRecord = -1;
  bool m_bof = true, m_eof = true;
  bool m_modified = false;
  bool m_defaultFields = false;
  int32_t m_calcFieldsSize = 0;
  int32_t m_disableCount = 0;
  int32_t m_blockReadSize = 0;
  std::vector<std::unique_ptr<TField>> m_fields;
  std::vector<TDataSource*> m_dataSources;
  std::string m_filterText;
  bool m_filtered = false;
  uint8_t m_filterOptions = 0;
  TFilterRecordEvent m_onFilterRecord;
};

// A byte stream with 64-bit positions (the BLOB streams).
class TDataSet::TStream {
 public:
  enum TSeekOrigin : uint8_t { soBeginning, soCurrent, soEnd };
  virtual ~TStream() = default;
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  // Cuts the stream at the position.
  virtual void Truncate() = 0;
  int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(int64_t p) { Seek(p, soBeginning); }
  int64_t Size();
  std::string ReadAll();
};
using TStream = TDataSet::TStream;
