// zrdbTable: the dataset with index handling (TzrIndexDataSet) and the
// dataset over one stored table (TzrTable).
//
// Key buffers (record length + 6 bytes each):
//
//   OFFSET  SIZE           CONTENT
//   0       1              modified flag (a key was entered)
//   1       1              exclusive flag (the bound itself is outside the range)
//   2       4              number of key fields entered
//   6       record length  a record in the engine layout holding the key values
//
// Buffers by number: 0 lookup key, 1 range start, 2 range end, 3 and 4 the
// applied range start and end, 5 the key saved on entering dsSetKey.
//
// A detail table follows its master through a range: the master's fields
// (MasterFields) give the leading fields of the detail's current index.
#pragma once

#include <array>
#include <span>
#include <string>
#include <vector>

#include "zrdbDataset.h"

class TzrIndexDataSet : public TzrDataset {
 public:
  TzrIndexDataSet() = default;
  ~TzrIndexDataSet() override;
  const char* ClassName() const override { return "TzrIndexDataSet"; }

  TIndexDefs IndexDefs;
  // Empty unless it was set last and an index is chosen.
  std::string IndexName() const { return !m_fieldsSetLast && !m_noIndex ? m_indexName : std::string(); }
  std::string IndexFieldNames() const {
    return m_fieldsSetLast && !m_noIndex ? m_indexFieldNames : std::string();
  }
  // The engine index the cursor is on (resolved while open).
  const std::string& CurrentIndexName() const { return m_indexName; }
  // An unknown name raises 9997; a field list without index raises.
  void SetIndexName(const std::string& value) { SetIndex(value, false); }
  void SetIndexFieldNames(const std::string& value) { SetIndex(value, true); }
  void UpdateIndexDefs();

  int IndexFieldCount() const { return static_cast<int>(m_indexFields.size()); }
  // "Field index out of range"; "Cannot access index field '%s'".
  TField& IndexField(int position);
  bool GetIsIndexField(const TField& field) const;

  // --- Ranges ---
  void SetRangeStart() { SetKeyBuffer(1, true); }
  void SetRangeEnd() { SetKeyBuffer(2, true); }
  void EditRangeStart() { SetKeyBuffer(1, false); }
  void EditRangeEnd() { SetKeyBuffer(2, false); }
  // The bound's own key excluded (set while in dsSetKey on that bound).
  void SetKeyExclusive(bool value);
  // Applies the entered range and goes to its first record when it changed.
  void ApplyRange();
  void CancelRange();
  // Both bounds from values of the leading index fields.
  void SetRange(const std::vector<TzrVariant>& start, const std::vector<TzrVariant>& end);
  bool RangeApplied() const;

  void Post() override;
  void Cancel() override;
  void SetFieldData(TField& field, const void* buffer) override;
  TRecordBuffer GetActiveRecordBuffer() override;

  // Provider support.
  std::vector<TIndexDef> PSGetIndexDefs();
  // A copy of the current order's index, else the first primary (or unique)
  // index whose fields all exist; none: name empty.
  TIndexDef PSGetDefaultOrder();
  std::vector<std::string> PSGetKeyFields();
  void PSSetParams(const TParams& params);

 protected:
  // Reads the table definition while closed (the table does).
  virtual void UpdateDataDictionary() {}
  void InitBookmarkSize() override;
  void InitKeyBuffers() override;
  void FreeKeyBuffers() override;
  void ResetLocateCursor() override;
  bool LocateRecord(std::string_view keyFields, const std::vector<TzrVariant>& keyValues, uint8_t options,
                    bool syncCursor) override;
  void CloseCursor() override;

  // The engine index for a value (empty: the default index).
  std::string ResolveIndexName(const std::string& value, bool fields);
  void SetIndex(const std::string& value, bool fields);
  void SwitchEngineIndex(const std::string& name);
  // Range buffers 1 and 2 against the applied ones; answers whether it changed.
  bool DoApplyRange();
  bool ResetRange();
  void SetKeyBuffer(int number, bool clear);
  uint8_t* KeyBuffer(int number) { return m_keyBuffers[number].data(); }
  void ClearKeyBuffer(int number);
  // Fills buffer 1 (and 2) from the values, in dsSetKey.
  void PutKeyValues(int number, const std::vector<TzrVariant>& values);
  TzrAbstractCursor* GetLocateCursor(const std::vector<TField*>& fields, bool caseInsensitive);

  std::string m_indexName;        // resolved engine index name
  std::string m_indexFieldNames;  // the list given last
  bool m_fieldsSetLast = false;
  bool m_noIndex = true;
  bool m_switchPending = false;  // the cursor goes to m_indexName once the key buffers exist
  std::vector<int32_t> m_indexFields;  // field numbers (from 1) of the current index's key
  std::vector<bool> m_indexCaseInsensitive;
  std::array<std::vector<uint8_t>, 6> m_keyBuffers;
  int m_keyBuffer = 0;  // the buffer dsSetKey edits
  std::unique_ptr<TzrClientEngineCursor> m_locateCursor;
  std::string m_locateFields;
  bool m_locateCaseInsensitive = false;
};

class TzrTable : public TzrIndexDataSet {
 public:
  TzrTable();
  ~TzrTable() override;
  const char* ClassName() const override { return "TzrTable"; }
  // Without a name of its own, its errors name its table.
  std::string ErrorName() const override { return Name().empty() ? m_tableName : Name(); }

  const std::string& TableName() const { return m_tableName; }
  void SetTableName(const std::string& name);
  bool ReadOnly() const { return m_readOnly; }
  void SetReadOnly(bool value);
  bool Exclusive() const { return m_exclusive; }
  void SetExclusive(bool value);
  bool StoreDefs = false;

  TDataSource* MasterSource() const { return m_masterLink.DataSource(); }
  // A source linked back to this table raises "Circular data link with data
  // source [%s]".
  void SetMasterSource(TDataSource* source);
  const std::string& MasterFields() const { return m_masterLink.FieldNames(); }
  void SetMasterFields(const std::string& names) { m_masterLink.SetFieldNames(names); }
  TDataSource* GetDataSource() const override { return m_masterLink.DataSource(); }

  // Opens the tables as each one's Open does, one after the other (those
  // open already stay as they are; a failure raises, the tables after it
  // left closed). The cursors of the tables of one database across the
  // network are asked for together: one round trip for all of them
  // (TzrClientEngineDatabase::OpenCursorsAhead).
  static void OpenAll(std::span<TzrTable* const> tables);

  // Creates the table from FieldDefs and IndexDefs (10039 without a name).
  void CreateTable() { CreateTable(m_blockSize, false); }
  void CreateTable(int64_t blockSize, bool withoutIndexes);
  // Block size in bytes of a table CreateTable makes.
  void SetBlockSize(int64_t bytes) { m_blockSize = bytes; }
  void EmptyTable();
  void DeleteTable();  // a missing table is no error
  bool Exists();

  std::string PSGetTableName() const { return m_tableName; }
  void PSSetCommandText(const std::string& text) {
    if (!text.empty()) SetTableName(text);
  }

 protected:
  void OpenEngineCursor() override;
  void UpdateDataDictionary() override;
  bool GetCanModify() override;
  void DoOnNewRecord() override;
  void ApplyMasterRange() override;

 private:
  // Brings the cursor component up for one call and back afterwards.
  template <class F>
  auto WithCursorActive(F f);
  // The CursorOpen that OpenEngineCursor makes (its first try) as things
  // stand, with the index it names first.
  TzrCursorOpenAhead CursorOpenArgs(TzrDatabase& db);
  void MasterChanged();
  void MasterDisabled();
  std::string m_tableName;
  bool m_readOnly = false, m_exclusive = false;
  int64_t m_blockSize = 4096;
  TMasterDataLink m_masterLink{*this};
};
