/*
 * Opens a stored table as a dataset, keeps its current index, and narrows or searches it by keys.
 * Six key buffers carry the work: field values written in dsSetKey land in the buffer being
 * edited, DoApplyRange compares buffers 1 and 2 with the applied 3 and 4, and the engine gets a
 * new range when they differ. Opening has a fixed order: OpenEngineCursor loads the dictionary and
 * resolves the index name, then InitKeyBuffers makes the buffers and does the pending switch. The
 * list m_indexFields ties index positions to field numbers and has to be rebuilt on each switch,
 * since key entry, ranges and locating all read it. A master link reuses the same range path with
 * equal bounds.
 */
#include "zrdbTable.h"

#include <algorithm>
#include <cstring>

#include "zrdbServerBinding.h"
#include "zrdbTableDefs.h"

namespace {

bool IsTextFieldType(TFieldType t) { return t == ftString || t == ftFixedChar || t == ftWideString; }

bool IsTextEngineType(TzrFieldType t) {
  return t == zrtChar || t == zrtWideChar || t == zrtShortString || t == zrtNullString || t == zrtWideString;
}

// Key fields that are not text descriptors answer false, so numbers and dates count as case
// sensitive here. Callers therefore test for a text type before comparing this with the wanted
// case handling.
bool KeyFieldIgnoresCase(const TzrKeyFieldDescriptor& kf) {
  const auto* text = dynamic_cast<const TzrTextKeyFieldDescriptor*>(&kf);
  return text && text->ignoreCase;
}

// The count at offset 2 is not aligned for an int32_t, so it is read and written with memcpy
// throughout.
constexpr int kKeyHeader = 6;

}  // namespace

// --- Index dataset: index choice -------------------------------------------------------

TzrIndexDataSet::~TzrIndexDataSet() {
  // Closing here, not just in the base destructor, lets this class's overrides still run. An
  // exception leaving a destructor would end the program, so it is swallowed.
  try {
    Close();
  } catch (...) {
  }
}

void TzrIndexDataSet::UpdateIndexDefs() {
  if (IndexDefs.Updated) return;
  // With an open cursor the dictionary loaded at opening is used; otherwise the virtual call has
  // to supply one first.
  if (!IsCursorOpen()) UpdateDataDictionary();
  IndexDefs.Clear();
  for (const TIndexDef& def : zrIndexDefsFromDictionary(*m_dictionary)) IndexDefs.Add(def);
  // Set last, so that a failure above leaves the list marked stale and the next call builds it
  // again.
  IndexDefs.Updated = true;
}

// An empty value gives the default index's name, or an empty string when the dictionary has no
// valid default. A field list is left to FindIndexForFields, and an unknown name raises.
std::string TzrIndexDataSet::ResolveIndexName(const std::string& value, bool fields) {
  UpdateIndexDefs();
  if (value.empty()) {
    const int d = m_dictionary->DefaultIndex();
    return d >= 0 && d < m_dictionary->IndexCount() ? m_dictionary->Index(d)->name : std::string();
  }
  if (fields) return IndexDefs.FindIndexForFields(value).name;
  if (const TIndexDef* def = IndexDefs.Find(value)) return def->name;
  RaiseError(zrecIndexDoesNotExist);
}

void TzrIndexDataSet::SetIndex(const std::string& value, bool fields) {
  // The last test tells a default index from a chosen one. After opening without a choice,
  // m_indexName may already be "ByCity" while m_noIndex is true; setting "ByCity" must still go
  // through, so that IndexName() reports it from then on.
  if (fields == m_fieldsSetLast && value == (fields ? m_indexFieldNames : m_indexName) && m_noIndex == value.empty())
    return;
  if (Active()) {
    CheckBrowseMode();
    const std::string name = ResolveIndexName(value, fields);  // raises before anything changes
    SwitchEngineIndex(name);
    m_indexName = name;
  } else {
    // While closed the value is stored unchecked and OpenEngineCursor resolves it. A field list
    // has no engine name yet, so m_indexName stays empty until then.
    m_indexName = fields ? std::string() : value;
  }
  m_noIndex = value.empty();
  m_fieldsSetLast = fields;
  m_indexFieldNames = fields ? value : std::string();
  IndexDefs.Updated = false;
  if (Active()) {
    // The switch dropped the range, so a detail table must get its master's range back on the new
    // index's leading fields before the records are read again.
    ApplyMasterRange();
    Resync(0);
  }
}

// Moves the open cursor to another index. The range goes first because its keys are laid out for
// the old index's fields.
void TzrIndexDataSet::SwitchEngineIndex(const std::string& name) {
  ResetRange();
  UpdateCursorPos();
  TzrAbstractCursor* c = EngineCursor();
  int32_t result = c->SwitchToIndex(&name, -1, true);
  // These four codes mean that there is no record to hold on to, so the switch is repeated without
  // asking to keep the position. Any other code goes to Check.
  if (result == zrecAtBeginningOfTable || result == zrecAtEndOfTable || result == zrecRecordDeleted ||
      result == zrecNoCurrentRecord)
    result = c->SwitchToIndex(&name, -1, false);
  Check(result);
  ResetLocateCursor();
  // The engine is already on the new index here. If the bookmark, layout or buffers cannot follow,
  // the dataset no longer matches its cursor, so it is closed before the error goes on.
  try {
    InitBookmarkSize();
    InitBufferLayout();
    ReallocateBuffers();
  } catch (...) {
    Close();
    throw;
  }
}

// Also rebuilds the two parallel lists about the current index's key. They stay empty when the
// index number is outside the dictionary or the index has no composite key, and IndexFieldCount()
// is then 0.
void TzrIndexDataSet::InitBookmarkSize() {
  TzrDataset::InitBookmarkSize();
  m_indexFields.clear();
  m_indexCaseInsensitive.clear();
  int32_t index = 0;
  Check(EngineCursor()->GetIndexID(index));
  if (index < 0 || index >= m_dictionary->IndexCount()) return;
  if (const TzrCompKeyDescriptor* key = m_dictionary->Index(index)->CompKey())
    for (int k = 0; k < key->KeyFieldCount(); ++k) {
      // The engine counts fields from 0 and FieldNo from 1, so engine field 2 is stored as 3.
      m_indexFields.push_back(key->GetKeyField(k)->fieldNumber + 1);
      m_indexCaseInsensitive.push_back(KeyFieldIgnoresCase(*key->GetKeyField(k)));
    }
}

TField& TzrIndexDataSet::IndexField(int position) {
  if (position < 0 || position >= IndexFieldCount()) DatabaseError("Field index out of range", this);
  const int32_t number = m_indexFields[position];
  for (int i = 0; i < FieldCount(); ++i)
    if (Fields(i).FieldNo == number && IsDataField(Fields(i))) return Fields(i);
  // The index may use a table field for which the dataset has no field object. The message takes
  // its name from the dictionary, going back to the engine's numbering.
  RaiseErrorFmt("Cannot access index field '%s'", m_dictionary->Field(number - 1)->name.c_str());
}

bool TzrIndexDataSet::GetIsIndexField(const TField& field) const {
  return IsDataField(field) &&
         std::find(m_indexFields.begin(), m_indexFields.end(), field.FieldNo) != m_indexFields.end();
}

// --- Key buffers ---------------------------------------------------------------------------

void TzrIndexDataSet::InitKeyBuffers() {
  for (auto& b : m_keyBuffers) b.assign(kKeyHeader + m_recordLength, 0);
  for (int i = 0; i < 6; ++i) ClearKeyBuffer(i);
  // Set by OpenEngineCursor and cleared before the work, so the switch is tried once per opening.
  // If the engine already opened on the wanted index, nothing more is done.
  if (m_switchPending) {
    m_switchPending = false;
    int32_t current = 0;
    Check(EngineCursor()->GetIndexID(current));
    const int wanted = m_indexName.empty() ? current : m_dictionary->GetIndexFromName(m_indexName);
    if (wanted != current) {
      Check(EngineCursor()->SwitchToIndex(&m_indexName, -1, false));
      // Bookmark size, index field lists and layout were worked out for the index the cursor
      // opened on, so they are done again.
      InitBookmarkSize();
      InitBufferLayout();
    }
  }
}

// An empty buffer is the sign of a closed dataset that RangeApplied, ApplyMasterRange and
// GetActiveRecordBuffer test for.
void TzrIndexDataSet::FreeKeyBuffers() {
  for (auto& b : m_keyBuffers) b.clear();
}

// A zeroed header means no key entered, bound inclusive, no fields counted. The buffer must
// already have its full size.
void TzrIndexDataSet::ClearKeyBuffer(int number) {
  uint8_t* b = KeyBuffer(number);
  std::memset(b, 0, kKeyHeader);
  m_dictionary->InitRecord(b + kKeyHeader);
  m_dictionary->ApplyDefaults(b + kKeyHeader);
}

// In dsSetKey the key buffer stands in for the active record, which is how ordinary field
// assignments end up in a key.
TRecordBuffer TzrIndexDataSet::GetActiveRecordBuffer() {
  if (State() == dsSetKey) return m_keyBuffers[m_keyBuffer].empty() ? nullptr : KeyBuffer(m_keyBuffer) + kKeyHeader;
  return TzrDataset::GetActiveRecordBuffer();
}

void TzrIndexDataSet::SetKeyBuffer(int number, bool clear) {
  CheckBrowseMode();
  m_keyBuffer = number;
  // Saved before any clearing, so that Cancel brings back the key as it was.
  m_keyBuffers[5] = m_keyBuffers[number];
  if (clear) ClearKeyBuffer(number);
  SetState(dsSetKey);
  // An existing key counts as modified from the start, so Post keeps it even if no field is
  // touched.
  if (KeyBuffer(number)[0]) SetModified();
  DataEvent(deDataSetChange, 0);
}

void TzrIndexDataSet::SetKeyExclusive(bool value) {
  if (State() != dsSetKey) DatabaseError("Dataset not in edit or insert mode", this);
  KeyBuffer(m_keyBuffer)[1] = value;
}

void TzrIndexDataSet::SetFieldData(TField& field, const void* buffer) {
  if (State() == dsSetKey) {
    // A value outside the index could not take part in the key, so it is refused. Without a known
    // index key, any data field is accepted.
    if (!IsDataField(field) || (!m_indexFields.empty() && !GetIsIndexField(field)))
      RaiseErrorFmt("Field '%s' is not indexed and cannot be modified", field.DisplayName().c_str());
    // The entered key runs up to the last index field given a value.
    const auto at = std::find(m_indexFields.begin(), m_indexFields.end(), field.FieldNo);
    // With an index on A, B, C, setting B gives 2 and covers A as well. Setting A afterwards gives
    // 1, and the larger count stays.
    const int32_t count = static_cast<int32_t>(at - m_indexFields.begin()) + 1;
    uint8_t* b = KeyBuffer(m_keyBuffer);
    int32_t have;
    std::memcpy(&have, b + 2, 4);
    if (count > have) std::memcpy(b + 2, &count, 4);
  }
  TzrDataset::SetFieldData(field, buffer);
}

// In dsSetKey this ends key entry without writing a record. The range takes effect when ApplyRange
// is called.
void TzrIndexDataSet::Post() {
  if (State() != dsSetKey) return TzrDataset::Post();
  KeyBuffer(m_keyBuffer)[0] = Modified() ? 1 : KeyBuffer(m_keyBuffer)[0];
  SetState(dsBrowse);
  DataEvent(deDataSetChange, 0);
}

void TzrIndexDataSet::Cancel() {
  if (State() != dsSetKey) return TzrDataset::Cancel();
  m_keyBuffers[m_keyBuffer] = m_keyBuffers[5];
  SetState(dsBrowse);
  DataEvent(deDataSetChange, 0);
}

// Values go to the index fields by position. More values than index fields make IndexField raise,
// and Cancel then restores the buffer's earlier key.
void TzrIndexDataSet::PutKeyValues(int number, const std::vector<TzrVariant>& values) {
  SetKeyBuffer(number, true);
  try {
    for (size_t i = 0; i < values.size(); ++i) IndexField(static_cast<int>(i)).SetValue(values[i]);
    // Set directly, so an empty value list also counts as an entered key, with a field count of 0.
    KeyBuffer(number)[0] = 1;
  } catch (...) {
    Cancel();
    throw;
  }
  SetState(dsBrowse);
}

// --- Ranges ---------------------------------------------------------------------------------

bool TzrIndexDataSet::RangeApplied() const {
  // Buffers 3 and 4 are sized and freed together, so one emptiness test covers both. One bound is
  // enough to make a range.
  return !m_keyBuffers[3].empty() && (m_keyBuffers[3][0] || m_keyBuffers[4][0]);
}

bool TzrIndexDataSet::DoApplyRange() {
  // The headers are compared too, so a change of the exclusive flag alone also sets the range
  // anew.
  if (m_keyBuffers[1] == m_keyBuffers[3] && m_keyBuffers[2] == m_keyBuffers[4]) return false;
  auto bound = [this](int n, int32_t& count, const void*& key, bool& inclusive) {
    const uint8_t* b = KeyBuffer(n);
    std::memcpy(&count, b + 2, 4);
    // A bound without an entered key is passed as null with count 0, which leaves that end open.
    key = b[0] ? b + kKeyHeader : nullptr;
    if (!key) count = 0;
    inclusive = !b[1];
  };
  int32_t lowCount, highCount;
  const void *low, *high;
  bool lowIn, highIn;
  bound(1, lowCount, low, lowIn);
  bound(2, highCount, high, highIn);
  Check(EngineCursor()->RangeSet(lowCount, 0, low, lowIn, highCount, 0, high, highIn));
  // Copied after Check, so buffers 3 and 4 still describe the engine's range when the call fails.
  m_keyBuffers[3] = m_keyBuffers[1];
  m_keyBuffers[4] = m_keyBuffers[2];
  ResetLocateCursor();
  return true;
}

void TzrIndexDataSet::ApplyRange() {
  CheckBrowseMode();
  if (DoApplyRange()) First();
}

// Clears the applied bounds but leaves the entered ones in buffers 1 and 2, so a later ApplyRange
// sees a difference and sets the same range again.
bool TzrIndexDataSet::ResetRange() {
  if (!RangeApplied()) return false;
  Check(EngineCursor()->RangeReset());
  ClearKeyBuffer(3);
  ClearKeyBuffer(4);
  ResetLocateCursor();
  return true;
}

void TzrIndexDataSet::CancelRange() {
  CheckBrowseMode();
  // The engine cursor is brought in line with the dataset before the range goes, so that Resync
  // works from the current record.
  UpdateCursorPos();
  if (ResetRange()) Resync(0);
}

// Both buffers are cleared first, which makes both bounds inclusive: start 5 and end 9 keep
// records with 5 and 9.
void TzrIndexDataSet::SetRange(const std::vector<TzrVariant>& start, const std::vector<TzrVariant>& end) {
  CheckBrowseMode();
  PutKeyValues(1, start);
  PutKeyValues(2, end);
  ApplyRange();
}

// --- Locate through an index ------------------------------------------------------------------

void TzrIndexDataSet::ResetLocateCursor() {
  m_locateCursor.reset();
  m_locateFields.clear();
}

void TzrIndexDataSet::CloseCursor() {
  TzrDataset::CloseCursor();
  IndexDefs.Updated = false;
}

// Finds an index whose key begins with these fields in this order and opens a clone of the cursor
// on it. City;Name fits an index on City, Name, Zip but not one on Name, City. The clone is kept
// for the next call with the same fields and case handling; m_locateCursor owns it, so the
// returned pointer ends with ResetLocateCursor. Null means that no index fits.
TzrAbstractCursor* TzrIndexDataSet::GetLocateCursor(const std::vector<TField*>& fields, bool caseInsensitive) {
  std::string names;
  for (TField* f : fields) names += f->FieldName() + ";";
  if (m_locateCursor && zrSameText(names, m_locateFields) && caseInsensitive == m_locateCaseInsensitive)
    return zrServerCursor(m_locateCursor.get());
  ResetLocateCursor();
  for (int i = 0; i < m_dictionary->IndexCount(); ++i) {
    const TzrCompKeyDescriptor* key = m_dictionary->Index(i)->CompKey();
    if (!key || key->KeyFieldCount() < static_cast<int>(fields.size())) continue;
    bool match = true;
    for (size_t k = 0; k < fields.size() && match; ++k) {
      const TzrKeyFieldDescriptor& kf = *key->GetKeyField(static_cast<int>(k));
      match = kf.fieldNumber + 1 == fields[k]->FieldNo;
      const TzrFieldDescriptor* fd = kf.FieldDescriptor();
      // Case handling matters for text fields alone; for other types the field number decides.
      if (match && fd && IsTextEngineType(fd->fieldType)) match = KeyFieldIgnoresCase(kf) == caseInsensitive;
    }
    if (!match) continue;
    const std::string& name = m_dictionary->Index(i)->name;
    TzrAbstractCursor* clone = nullptr;
    EngineClientCursor()->SetIndexOfNextClone(name);
    Check(EngineCursor()->CursorClone(0, clone));
    // Ownership is taken before the next Check, so a failed switch does not leave the clone
    // behind. The members are set once everything has succeeded.
    std::unique_ptr<TzrClientEngineCursor> bound = zrBindServerCursor(clone);
    Check(clone->SwitchToIndex(&name, -1, false));
    m_locateCursor = std::move(bound);
    m_locateFields = names;
    m_locateCaseInsensitive = caseInsensitive;
    return clone;
  }
  return nullptr;
}

// Searches through the dataset's own index if it fits, else through a clone on another index, else
// by the base class's way.
bool TzrIndexDataSet::LocateRecord(std::string_view keyFields, const std::vector<TzrVariant>& keyValues,
                                   uint8_t options, bool syncCursor) {
  CheckBrowseMode();
  CursorPosChanged();
  const std::vector<TField*> fields = GetFieldList(keyFields);
  const bool caseInsensitive = (options & loCaseInsensitive) != 0;
  if (fields.empty() || keyValues.size() < fields.size()) RaiseError("Locate needs one value per key field");
  for (TField* f : fields)
    if (!IsDataField(*f)) return TzrDataset::LocateRecord(keyFields, keyValues, options, syncCursor);

  // The dataset's own index when it starts with exactly these fields.
  TzrAbstractCursor* cursor = nullptr;
  bool own = m_indexFields.size() >= fields.size();
  for (size_t i = 0; i < fields.size() && own; ++i) {
    own = m_indexFields[i] == fields[i]->FieldNo;
    if (own && IsTextFieldType(fields[i]->DataType())) own = m_indexCaseInsensitive[i] == caseInsensitive;
  }
  if (own)
    cursor = EngineCursor();
  else if (!RangeApplied())
    cursor = GetLocateCursor(fields, caseInsensitive);
  // With a range applied no other index is tried, since the range was set on the dataset's own
  // cursor. The base class then does the search.
  if (!cursor) return TzrDataset::LocateRecord(keyFields, keyValues, options, syncCursor);

  // The key, in TempBuffer, entered as the filter state does.
  TRecordBuffer key = TempBuffer();
  m_dictionary->InitRecord(key);
  int32_t count = static_cast<int32_t>(fields.size()), partial = 0;
  {
    TFilterRecordScope scope(*this, key);
    for (size_t i = 0; i < fields.size(); ++i) {
      const TzrVariant& v = keyValues[i];
      const auto* text = std::get_if<std::string>(&v);
      // An empty string cannot be converted to a number or date, so it stands for a cleared field.
      if (text && text->empty() && !IsTextFieldType(fields[i]->DataType()))
        fields[i]->Clear();
      else
        fields[i]->SetValue(v);
    }
  }
  if ((options & loPartialKey) && IsTextFieldType(fields.back()->DataType())) {
    // The last text field is matched by its first characters and leaves the count of whole fields.
    // For City;Name with "Oslo" and "An", count becomes 1 and partial 2.
    --count;
    partial = static_cast<int32_t>(zrVariantToString(keyValues[fields.size() - 1]).size());
  }
  bool first = true;
  const int32_t result = WithFilterTimeout([&] {
    // The flag is true for the first call and false if the timeout wrapper calls again, so the
    // engine can tell a continued search from a new one.
    const int32_t r = cursor->RecordGetForKey(count, partial, key, key, true, first);
    first = false;
    return r;
  });
  if (!SearchFound(result)) return false;
  // A clone did the searching, so the dataset's own cursor still has to be moved to the record
  // found.
  if (syncCursor && cursor != EngineCursor()) Check(EngineCursor()->SetToCursor(cursor));
  return true;
}

// --- Provider support ----------------------------------------------------------------------------

std::vector<TIndexDef> TzrIndexDataSet::PSGetIndexDefs() {
  UpdateIndexDefs();
  std::vector<TIndexDef> out;
  for (const TIndexDef& d : IndexDefs)
    if (!zrSameText(d.name, kzrSequentialAccessIndex)) out.push_back(d);
  return out;
}

TIndexDef TzrIndexDataSet::PSGetDefaultOrder() {
  UpdateIndexDefs();
  if (!IndexName().empty())
    if (const TIndexDef* d = IndexDefs.Find(IndexName())) return *d;
  if (!IndexFieldNames().empty()) return IndexDefs.FindIndexForFields(IndexFieldNames());
  // The test for an empty list is needed because all_of is true for no elements, which would
  // accept an index without fields.
  auto allExist = [this](const TIndexDef& d) {
    const auto names = zrSplitFieldNames(d.fields);
    return !names.empty() &&
           std::all_of(names.begin(), names.end(), [this](const std::string& n) { return FindField(n) != nullptr; });
  };
  // Two passes, so a primary index wins even when a unique one comes before it in the list.
  for (uint8_t option : {uint8_t(ixPrimary), uint8_t(ixUnique)})
    for (const TIndexDef& d : IndexDefs)
      if ((d.options & option) && allExist(d)) return d;
  return {};
}

std::vector<std::string> TzrIndexDataSet::PSGetKeyFields() {
  UpdateIndexDefs();
  for (const TIndexDef& d : IndexDefs) {
    if (!(d.options & ixUnique)) continue;
    const auto names = zrSplitFieldNames(d.fields);
    if (!names.empty() &&
        std::all_of(names.begin(), names.end(), [this](const std::string& n) { return FindField(n) != nullptr; }))
      return names;
  }
  return {};
}

// Turns parameters into a range with equal bounds, which leaves the records whose leading index
// fields equal the values.
void TzrIndexDataSet::PSSetParams(const TParams& params) {
  if (params.Count() == 0) {
    if (Active()) CancelRange();
    return;
  }
  // The index fields are known once the table is open, and the loop below needs them.
  if (!Active()) Open();
  std::vector<TzrVariant> values;
  for (int i = 0; i < params.Count() && i < IndexFieldCount(); ++i) {
    // A named parameter is looked up by the index field's name; failing that, the one at the same
    // position is taken. Parameters beyond the index fields are ignored.
    const TParam* byName = params[i].Name.empty() ? nullptr : params.FindParam(IndexField(i).FieldName());
    values.push_back(byName ? byName->Value : params[i].Value);
  }
  SetRange(values, values);
}

// --- Table -------------------------------------------------------------------------------------------

TzrTable::TzrTable() {
  m_masterLink.OnMasterChange = [this] { MasterChanged(); };
  m_masterLink.OnMasterDisable = [this] { MasterDisabled(); };
}

TzrTable::~TzrTable() {
  // Closes while this class's overrides and members, the master link among them, still exist.
  try {
    Close();
  } catch (...) {
  }
}

template <class F>
auto TzrTable::WithCursorActive(F f) {
  const TzrComponentState was = m_cursor->State();
  m_cursor->Activate();
  // The destructor puts the component's state back on return and on an exception alike. It may run
  // during unwinding, so it must not throw itself.
  struct Restore {
    TzrCursor& c;
    TzrComponentState s;
    ~Restore() {
      try {
        c.SetState(s);
      } catch (...) {
      }
    }
  } restore{*m_cursor, was};
  return f(*Database());
}

void TzrTable::SetTableName(const std::string& name) {
  // A name that zrSameText takes as equal is stored even while the table is open; a different one
  // needs it closed and makes the index definitions stale.
  if (zrSameText(name, m_tableName)) {
    m_tableName = name;
    return;
  }
  CheckInactive();
  m_tableName = name;
  IndexDefs.Updated = false;
  DataEvent(dePropertyChange, 0);
}

void TzrTable::SetReadOnly(bool value) {
  if (value != m_readOnly) CheckInactive();
  m_readOnly = value;
}

void TzrTable::SetExclusive(bool value) {
  if (value != m_exclusive) CheckInactive();
  m_exclusive = value;
}

void TzrTable::SetMasterSource(TDataSource* source) {
  if (source && source->IsLinkedTo(this))
    RaiseErrorFmt("Circular data link with data source [%s]", source->Name.c_str());
  m_masterLink.SetDataSource(source);
}

bool TzrTable::GetCanModify() {
  TzrDatabase* db = Database();
  return Active() && !m_readOnly && !(db && db->ReadOnly());
}

TzrCursorOpenAhead TzrTable::CursorOpenArgs(TzrDatabase& db) {
  TzrCursorOpenAhead open;
  open.tableName = m_tableName;
  open.openMode = m_readOnly || db.ReadOnly() ? 0 : 2;
  open.shareMode = m_exclusive ? 0 : 1;
  open.timeout = EffectiveTimeout();
  // The index the key buffers switch to once open (see InitKeyBuffers):
  // named, or the default one; one named by its fields is found later.
  if (!m_fieldsSetLast) open.index = m_noIndex ? std::string() : m_indexName;
  return open;
}

// The request made ahead is an extra: a single unsuitable table empties the list, and the plain
// Open calls below still do the whole job.
void TzrTable::OpenAll(std::span<TzrTable* const> tables) {
  std::vector<TzrCursorOpenAhead> ahead;
  TzrDatabase* db = nullptr;
  for (TzrTable* t : tables) {
    if (t->Active()) continue;
    TzrDatabase* own = t->Database();
    if (!own || !own->Active() || !own->EngineDatabase() || (db && own != db)) {
      ahead.clear();  // each opens on its own
      break;
    }
    db = own;
    ahead.push_back(t->CursorOpenArgs(*own));
  }
  if (ahead.size() > 1) db->EngineDatabase()->OpenCursorsAhead(ahead);
  for (TzrTable* t : tables) t->Open();
}

// Runs at most twice. A read-only answer sets m_readOnly and tries again, and the second time that
// same flag stops the loop.
void TzrTable::OpenEngineCursor() {
  for (;;) {
    TzrDatabase* db = Database();
    const TzrCursorOpenAhead open = CursorOpenArgs(*db);
    m_dictionary = std::make_unique<TzrDataDictionary>();
    if (open.index) db->EngineDatabase()->SetIndexOfNextOpen(*open.index);
    const int32_t result = db->EngineDatabase()->CursorOpen(m_engineCursor, m_tableName, open.openMode,
                                                            open.shareMode, open.timeout, m_dictionary.get());
    if (result == 0) {
      int recRev = 0;
      m_hasRecRev = m_dictionary->HasRecRevField(recRev);
      // Must come before resolving, so that the names are looked up in the dictionary just loaded
      // and not in an older list.
      IndexDefs.Updated = false;
      m_indexName = m_noIndex ? ResolveIndexName(std::string(), false)
                              : ResolveIndexName(m_fieldsSetLast ? m_indexFieldNames : m_indexName, m_fieldsSetLast);
      // The resolved index may differ from the one the cursor opened on; InitKeyBuffers compares
      // them and switches.
      m_switchPending = true;
      return;
    }
    m_engineCursor.reset();
    if ((result == zrecDatabaseReadOnly || result == zrecTableReadOnly) && !m_readOnly) {
      m_readOnly = true;  // for good: later opens are read-only from the start
      continue;
    }
    if (std::string text = db->EngineDatabase()->TableOpenFailureText(); !text.empty())
      RaiseError(result, std::move(text));
    RaiseError(result);
  }
}

void TzrTable::UpdateDataDictionary() {
  if (IsCursorOpen()) return;
  WithCursorActive([this](TzrDatabase& db) {
    // Loaded into a separate object, so a failed read leaves the previous dictionary in place.
    auto dict = std::make_unique<TzrDataDictionary>();
    if (const int32_t code = db.GetDataDictionary(m_tableName, *dict)) {
      if (std::string text = db.EngineDatabase()->TableOpenFailureText(); !text.empty())
        RaiseError(code, std::move(text));
      RaiseError(code);
    }
    m_dictionary = std::move(dict);
    return 0;
  });
}

void TzrTable::CreateTable(int64_t blockSize, bool withoutIndexes) {
  CheckInactive();
  if (m_tableName.empty()) RaiseError(zrecInvalidTableName);
  // Without definitions they are made from the data fields, numbered from 1 in field order, and
  // they stay in FieldDefs afterwards.
  if (FieldDefs.Count() == 0)
    for (int i = 0; i < FieldCount(); ++i)
      if (Fields(i).FieldKind() == fkData)
        FieldDefs.Add({Fields(i).FieldName(), Fields(i).DataType(), Fields(i).Size(), 0, Fields(i).Required,
                       static_cast<int32_t>(FieldDefs.Count() + 1)});
  const std::vector<TFieldDef> fields(FieldDefs.begin(), FieldDefs.end());
  const std::vector<TIndexDef> indexes(IndexDefs.begin(), IndexDefs.end());
  WithCursorActive([&](TzrDatabase& db) {
    TzrDataDictionary dict;
    zrBuildTableDictionary(*this, fields, indexes, blockSize, withoutIndexes, dict);
    Check(db.BuildTable(true, m_tableName, dict));
    return 0;
  });
}

void TzrTable::EmptyTable() {
  auto empty = [this] {
    WithCursorActive([this](TzrDatabase& db) {
      db.EmptyTable(m_tableName);
      return 0;
    });
  };
  if (!Active()) return empty();
  CheckBrowseMode();
  Close();
  try {
    empty();
  } catch (...) {
    // The table was open before the call, so it is opened again before the error is passed on.
    Open();
    throw;
  }
  Open();
}

void TzrTable::DeleteTable() {
  CheckInactive();
  WithCursorActive([this](TzrDatabase& db) {
    db.DeleteTable(m_tableName);
    return 0;
  });
}

// Any failure while asking, such as a database that cannot be reached, also answers false.
bool TzrTable::Exists() {
  if (Active()) return true;
  if (m_tableName.empty()) return false;
  try {
    return WithCursorActive([this](TzrDatabase& db) { return db.TableExists(m_tableName); });
  } catch (...) {
    return false;
  }
}

// The master's values go in before the inherited step, so a new detail record belongs to the
// current master record.
void TzrTable::DoOnNewRecord() {
  if (m_masterLink.Active())
    for (size_t i = 0; i < m_masterLink.Fields().size(); ++i)
      IndexField(static_cast<int>(i)).SetValue(m_masterLink.Fields()[i]->Value());
  TzrIndexDataSet::DoOnNewRecord();
}

void TzrTable::ApplyMasterRange() {
  if (!m_masterLink.Active() || m_masterLink.Fields().empty() || m_keyBuffers[1].empty()) return;
  const bool opening = State() == dsOpening;
  std::vector<TzrVariant> values;
  for (TField* f : m_masterLink.Fields()) values.push_back(f->Value());
  if (opening) {
    // Inside the open step: the key is entered without the browse checks.
    ClearKeyBuffer(1);
    // The temporary state sends the field values to the buffer named by m_keyBuffer, so that must
    // be 1 before the first SetValue.
    TTempState key(*this, dsSetKey);
    m_keyBuffer = 1;
    for (size_t i = 0; i < values.size(); ++i) IndexField(static_cast<int>(i)).SetValue(values[i]);
    KeyBuffer(1)[0] = 1;
  } else {
    PutKeyValues(1, values);
  }
  const int32_t count = static_cast<int32_t>(values.size());
  // The count is set outright to the number of master fields: two linked fields give 2.
  std::memcpy(KeyBuffer(1) + 2, &count, 4);
  // Equal bounds leave the detail records that match the master. If the values have not changed,
  // DoApplyRange answers false and the detail keeps its position.
  m_keyBuffers[2] = m_keyBuffers[1];
  if (DoApplyRange()) {
    if (opening)
      InternalFirst();
    else
      First();
  }
}

void TzrTable::MasterChanged() {
  if (!Active()) return;
  CheckBrowseMode();
  ApplyMasterRange();
}

void TzrTable::MasterDisabled() {
  if (Active()) CancelRange();
}
