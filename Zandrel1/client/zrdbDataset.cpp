/*
 * Connects a TDataSet-style component to an engine cursor that reads, edits, searches and filters
 * table records. Opening goes through the helper cursor component, which settles session and
 * database, then takes the engine cursor and builds one converter per dictionary field. Records
 * travel in raw buffers holding record, bookmark, calculated values and a flag, and field access
 * converts from whichever buffer suits the current state. Engine calls return codes, which Check
 * turns into exceptions. Searches and bulk reads move the engine cursor away from the displayed
 * record, so they call CursorPosChanged to have it repositioned later.
 */
#include "zrdbDataset.h"

#include <algorithm>
#include <cstring>

#include "zrdbBlobStreams.h"
#include "zrdbConversion.h"
#include "zrdbFilterText.h"
#include "zrsdFilter.h"
#include "zrsdTextFit.h"

namespace {

// Strips blanks, tabs and line ends from both sides: " db1 " gives "db1". A text of nothing else
// gives an empty string, which SetAliasName then treats as no alias.
std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  const size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Setting a search key counts as editing here, so SetOptions refuses blob or lock changes in that
// state too.
bool IsEditing(TDataSetState s) { return s == dsEdit || s == dsInsert || s == dsSetKey; }

}  // namespace

// Passes null through, so EngineCursor() is null while the dataset has no engine cursor and
// callers must check for that or call CheckActive first.
TzrAbstractCursor* zrServerCursor(const TzrClientEngineCursor* cursor) {
  return cursor ? cursor->ServerCursor() : nullptr;
}

// --- Cursor component ----------------------------------------------------------

TzrCursor::~TzrCursor() {
  // A destructor must not let an exception out, so a failing close is swallowed. Closing comes
  // first because SetDatabase below insists on an inactive cursor.
  try {
    Close();
  } catch (...) {
  }
  SetDatabase(nullptr);
  SetSession(nullptr);
}

// Setting the same database again is allowed at any time; a real change needs an inactive cursor.
// The dependency moves together with the pointer, so DependencyDestroyed hears about the database
// in use.
void TzrCursor::SetDatabase(TzrDatabase* database) {
  if (database == m_database) return;
  CheckInactive();
  if (m_database) RemoveDependency(*m_database);
  m_database = database;
  if (m_database) AddDependency(*m_database);
}

// Settles which database to use before the cursor comes up. An alias wins over a bound database of
// another alias: the session finds or creates the implicit one and it replaces the old. With no
// alias, the bound database stays.
void TzrCursor::Prepare() {
  TzrBaseSession* session = m_dataSet.m_session;
  const std::string& alias = m_dataSet.AliasName();
  if (!alias.empty() && session && (!m_database || !zrSameText(m_database->AliasName(), alias))) {
    TzrDatabase& implicit = session->FindOrCreateImplicitDatabase(alias);
    // The dependency walk brings the new database up before this step ends.
    if (m_database) RemoveDependency(*m_database);
    // Assigned directly and not through SetDatabase, whose CheckInactive would run in the middle
    // of this activation.
    m_database = &implicit;
    AddDependency(implicit);
    implicit.Activate();
  }
  // Reached without a database when none was bound and there was either no alias or no session to
  // resolve it.
  if (!m_database) m_dataSet.RaiseError("DataSet cannot open its database");
}

// Closes the dataset from the cursor's side. CloseFromCursor raises a flag so that the dataset
// does not deactivate this cursor again while it is stopping.
void TzrCursor::Stop() { m_dataSet.CloseFromCursor(); }

// Unlike SetDatabase this makes no inactive check of its own; TzrDataset::SetSession does that
// before it really changes the session.
void TzrCursor::SetSession(TzrBaseSession* session) {
  if (session == m_session) return;
  if (m_session) RemoveDependency(*m_session);
  m_session = session;
  if (m_session) AddDependency(*m_session);
}

// The other component is already going away, so the pointers are only cleared and no dependency is
// removed. The session pointer is cleared before the dataset is told, as SessionDestroyed goes on
// to release the database.
void TzrCursor::DependencyDestroyed(TzrStateComponent& other) {
  if (&other == m_database) m_database = nullptr;
  if (&other == m_session) {
    m_session = nullptr;
    m_dataSet.SessionDestroyed();
  }
}

// --- Dataset: binding ----------------------------------------------------------

TzrDataset::TzrDataset() : m_cursor(std::make_unique<TzrCursor>(*this)), m_dictionary(std::make_unique<TzrDataDictionary>()) {}

// Close needs the cursor component, which CloseCursor deactivates, so it runs before the component
// is freed. Errors are swallowed because a destructor must not throw.
TzrDataset::~TzrDataset() {
  try {
    Close();
  } catch (...) {
  }
  m_cursor.reset();
}

// The helper cursor follows the dataset's name: "Orders" gives "Orders_Cursor".
void TzrDataset::SetName(const std::string& name) {
  TDataSet::SetName(name);
  m_cursor->SetName(name + "_Cursor");
}

TzrDatabase* TzrDataset::Database() { return m_cursor->Database(); }

// Dataset and cursor component each hold a session pointer; setting both here keeps them in step.
void TzrDataset::BindSession(TzrBaseSession* session) {
  m_session = session;
  m_cursor->SetSession(session);
}

void TzrDataset::SessionDestroyed() {
  // The session's own close has closed the dataset already.
  try {
    Close();
  } catch (...) {
  }
  m_session = nullptr;
  // Comes after Close, since SetDatabase on the cursor demands that it is inactive.
  m_cursor->SetDatabase(nullptr);
}

void TzrDataset::SetDatabase(TzrDatabase* database) {
  if (database == m_cursor->Database()) return;
  CheckInactive();
  if (database) {
    BindSession(database->Session());
    // An implicit database is remembered by its alias, so that Prepare can find it again. For an
    // explicit one the alias is cleared, otherwise Prepare would see a differing alias and swap
    // the database for an implicit one.
    m_aliasName = database->Implicit() ? database->AliasName() : std::string();
  } else {
    m_aliasName.clear();
  }
  m_cursor->SetDatabase(database);
  DataEvent(dePropertyChange, 0);
}

// Not a plain getter: when a database is bound, its session wins, and a differing session is
// rebound before it is returned.
TzrBaseSession* TzrDataset::Session() {
  TzrDatabase* db = m_cursor->Database();
  if (db && db->Session() != m_session) BindSession(db->Session());
  return m_session;
}

// If the bound database already belongs to the new session, only the pointers are updated, even
// while open. Otherwise the dataset must be closed, and the database is let go because it belongs
// to another session.
void TzrDataset::SetSession(TzrBaseSession* session) {
  if (session == m_session) return;
  TzrDatabase* db = m_cursor->Database();
  if (db && db->Session() == session) {
    BindSession(session);
    return;
  }
  CheckInactive();
  if (db) m_cursor->SetDatabase(nullptr);
  BindSession(session);
}

void TzrDataset::SetAliasName(const std::string& alias) {
  const std::string value = Trim(alias);
  // A spelling that zrSameText takes as equal is stored without the inactive check, so it can
  // change on an open dataset and leaves the database bound.
  if (zrSameText(value, m_aliasName)) {
    m_aliasName = value;
    return;
  }
  CheckInactive();
  if (!value.empty() && m_cursor->Database()) {
    TzrDatabase* db = m_cursor->Database();
    // The old database's session is kept before that database is released; Prepare needs a session
    // to resolve the new alias.
    if (!m_session) BindSession(db->Session());
    m_cursor->SetDatabase(nullptr);
  }
  m_aliasName = value;
}

uint32_t TzrDataset::EffectiveTimeout() {
  return zrEffectiveTimeout(m_timeout, m_cursor->Database(), Session());
}

// The value is kept for the next opening and, if a cursor is open, sent at once. What is sent is
// the effective timeout, worked out from the dataset, database and session, not the bare argument.
void TzrDataset::SetTimeout(int32_t ms) {
  m_timeout = ms;
  if (m_engineCursor) EngineCursor()->SetTimeout(EffectiveTimeout());
}

// On a closed dataset the value is only stored; InternalOpen sends it when it differs from the
// default.
void TzrDataset::SetFilterTimeout(uint32_t ms) {
  m_filterTimeout = ms;
  if (m_engineCursor) Check(EngineCursor()->FilterSetTimeout(ms));
}

void TzrDataset::SetOptions(uint8_t options) {
  // Optimistic locking brings its own blob rules: caching is switched on and the
  // no-nested-transaction flag is dropped, whatever the caller passed. This happens before the
  // comparison below, so the edit check sees the options that will really apply.
  if (options & dsoOptimisticLocks) {
    options |= dsoCacheBlobs;
    options &= ~dsoNoNestedTransForCachedBlobs;
  }
  // XOR leaves just the flags that differ, so setting the same options again during an edit is no
  // error, and neither is changing other flags.
  const uint8_t changed = options ^ m_options;
  if ((changed & (dsoCacheBlobs | dsoOptimisticLocks)) && IsEditing(State())) RaiseError("DataSet in editing mode");
  m_options = options;
}

std::string TzrDataset::Version() const {
  char text[64];
  // The number is split at ten thousand and the rest padded to four digits: 50012 would give
  // "5.0012 Linux".
  snprintf(text, sizeof text, "%d.%04d %s", kzrClientVersion / 10000, kzrClientVersion % 10000, "Linux");
  return text;
}

TzrAbstractCursor* TzrDataset::EngineCursor() const { return zrServerCursor(m_engineCursor.get()); }

// --- Pass-throughs -------------------------------------------------------------

void TzrDataset::SetAutoIncValue(int32_t value) {
  // CheckActive goes first in these pass-throughs because EngineCursor() is null on a closed
  // dataset. The engine's return code then becomes an exception through Check.
  CheckActive();
  Check(EngineCursor()->AutoIncSet(value));
}

int32_t TzrDataset::GetAutoIncValue() {
  CheckActive();
  int32_t value = 0;
  Check(EngineCursor()->AutoIncGet(value));
  return value;
}

std::vector<std::string> TzrDataset::GetStreamNames() {
  CheckActive();
  TzrStringList names;
  Check(EngineCursor()->StreamGetList(names));
  return {names.begin(), names.end()};
}

std::vector<uint8_t> TzrDataset::ReadStream(const std::string& name) {
  CheckActive();
  std::vector<uint8_t> data;
  Check(EngineCursor()->StreamRead(name, data));
  return data;
}

void TzrDataset::WriteStream(const std::string& name, const std::vector<uint8_t>& data) {
  CheckActive();
  Check(EngineCursor()->StreamWrite(name, data));
}

int64_t TzrDataset::GetRecordCount() {
  CheckActive();
  int64_t count = 0;
  Check(EngineCursor()->GetRecordCount(count));
  return count;
}

void TzrDataset::CopyRecords(TzrDataset& source, TzrBlobCopyMode blobMode, int32_t commitThreshold,
                             bool checkRequired) {
  CheckActive();
  source.CheckActive();
  // Both datasets must be browsing, so that no half-edited record is involved, and share one
  // session; either failure raises the same error code.
  if (State() != dsBrowse || source.State() != dsBrowse || Session() != source.Session())
    RaiseError(zrecDifferentSessions);
  // The source's engine cursor does the copying and writes into this one. The record buffers know
  // nothing of the new records, hence the Resync afterwards.
  Check(source.EngineCursor()->CopyRecordsEx(EngineCursor(), blobMode, commitThreshold, checkRequired));
  Resync(0);
}

void TzrDataset::GotoCurrent(TzrDataset& other) {
  CheckActive();
  other.CheckActive();
  if (State() != dsBrowse || other.State() != dsBrowse || Session() != other.Session())
    RaiseError(zrecCursorOfOtherTable);
  // The other dataset's engine cursor may have wandered from its displayed record, so it is set
  // back first; otherwise this cursor would copy a wrong position.
  other.UpdateCursorPos();
  Check(EngineCursor()->SetToCursor(other.EngineCursor()));
  // The scroll handler runs only after the engine has accepted the move, so a failed SetToCursor
  // raises without any scroll event.
  DoBeforeScroll();
  Resync(rmExact | rmCenter);
  DoAfterScroll();
}

// --- Opening and closing -------------------------------------------------------

void TzrDataset::SetActive(bool value) {
  // A pending edit or insert is cancelled before closing, which releases the record lock while the
  // engine cursor still exists.
  if (!value && Active() && (State() == dsEdit || State() == dsInsert)) {
    try {
      Cancel();
    } catch (const EzrDatabaseError& e) {
      // The connection to the server is gone, and the record's lock with
      // it: nothing is left to undo, and the dataset closes quietly.
      if (e.ErrorCode() != zrecLostCommunication) throw;
    }
  }
  TDataSet::SetActive(value);
}

// The order matters: the cursor component first brings up the database, the engine cursor is
// opened on it, and the converters are built from the dictionary before the base class opens.
// Without an engine cursor the last two steps are skipped.
void TzrDataset::OpenCursor() {
  m_cursor->Activate();
  OpenEngineCursor();
  if (!m_engineCursor) return;
  CreateConverters();
  TDataSet::OpenCursor();
}

// Takes things down in the reverse direction, base class first. The cursor component is
// deactivated only when the close began at the dataset; when it began in TzrCursor::Stop, the
// component is already stopping.
void TzrDataset::CloseCursor() {
  TDataSet::CloseCursor();
  CloseEngineCursor();
  ResetLocateCursor();
  FreeConverters();
  if (!m_closingFromCursor) m_cursor->Deactivate();
}

void TzrDataset::CloseEngineCursor() {
  // The filter handles are dropped without FilterRemove because the engine cursor they were added
  // to goes as well.
  m_expressionFilter = m_callbackFilter = nullptr;
  try {
    m_engineCursor.reset();
  } catch (...) {
  }
  m_batch.clear();
  m_batchLoaded = m_batchEnd = false;
}

// Returns at once if nothing is open. The flag tells CloseCursor to leave the cursor component
// alone, and it is lowered on the error path too, or later closes would never deactivate the
// component.
void TzrDataset::CloseFromCursor() {
  if (!Active() && !m_engineCursor) return;
  m_closingFromCursor = true;
  try {
    Close();
  } catch (...) {
    m_closingFromCursor = false;
    throw;
  }
  m_closingFromCursor = false;
}

void TzrDataset::CreateConverters() {
  FreeConverters();
  // The vector is indexed by field number minus one and has a slot for each dictionary field, also
  // where no mapper exists; ConverterOf reports such a slot as null.
  m_converters.resize(m_dictionary->FieldCount());
  for (int i = 0; i < m_dictionary->FieldCount(); ++i) {
    const TzrFieldDescriptor& f = *m_dictionary->Field(i);
    std::unique_ptr<TzrBaseVclFieldMapper> owned;
    m_converters[i].mapper = TzrBaseVclFieldMapper::GetConvertersForField(f, owned);
    m_converters[i].offset = f.offset;
    // The converter holds a plain pointer. When the mapper was made for this field alone, the
    // dataset keeps it alive in m_ownedMappers.
    if (owned) m_ownedMappers.push_back(std::move(owned));
  }
}

void TzrDataset::FreeConverters() {
  m_converters.clear();
  m_ownedMappers.clear();
}

// The bookmark size depends on the active index, so it has to be known before InitBufferLayout
// places anything behind the bookmark.
void TzrDataset::InitBookmarkSize() {
  int32_t index = 0;
  Check(EngineCursor()->GetIndexID(index));
  m_bookmarkSize = m_dictionary->GetBookmarkSize(index);
}

// Lays out a buffer as record, bookmark, calculated fields, a four-byte word and one flag byte.
// With a record of 100, a bookmark of 24 and 10 bytes of calculated fields, the offsets are 124
// and 138 and the size is 139.
void TzrDataset::InitBufferLayout() {
  m_calcOffset = m_recordLength + m_bookmarkSize;
  m_flagOffset = m_calcOffset + CalcFieldsSize() + 4;
  m_bufferSize = m_flagOffset + 1;
}

void TzrDataset::InternalInitFieldDefs() {
  FieldDefs.Clear();
  for (int i = 0; i < m_dictionary->FieldCount(); ++i) {
    const TzrFieldDescriptor& f = *m_dictionary->Field(i);
    TFieldDef def;
    TzrBaseVclFieldMapper::GetVclFieldInfoForField(f, def.dataType, def.size);
    // A field with no counterpart type is left out, but numbering follows the dictionary: if the
    // second of three is skipped, the others keep the numbers 1 and 3, which ConverterOf relies
    // on.
    if (def.dataType == ftUnknown) continue;
    def.name = f.name;
    def.fieldNo = i + 1;
    def.required = f.required;
    def.internalCalc = f.fieldType == zrtRecRev;
    FieldDefs.Add(def);
  }
  FieldDefs.Updated = true;
}

void TzrDataset::InternalOpen() {
  m_recordLength = m_dictionary->GetRecordLength();
  InitBookmarkSize();
  InternalInitFieldDefs();
  CreateFields();
  // Must follow CreateFields, since the size of the calculated fields counts into the layout, and
  // InitBookmarkSize, which supplies the bookmark part.
  InitBufferLayout();
  InitKeyBuffers();
  InternalFirst();
  ApplyMasterRange();
  // Filters: the text's expression and the record event, active when Filtered.
  AddExpressionFilter();
  if (OnFilterRecord()) AddCallbackFilter();
  if (m_filterTimeout != kzrDefaultFilterTimeout) Check(EngineCursor()->FilterSetTimeout(m_filterTimeout));
  if (Filtered()) ActivateFilters();
}

void TzrDataset::InternalClose() {
  DestroyDefaultFields();
  FreeKeyBuffers();
  m_oldRecord.clear();
}

void TzrDataset::ApplyTimeouts() {
  if (m_engineCursor) EngineCursor()->SetTimeout(EffectiveTimeout());
}

// --- Record buffers -------------------------------------------------------------

TRecordBuffer TzrDataset::AllocRecordBuffer() { return new uint8_t[m_bufferSize](); }

// Takes the pointer by reference and nulls it, so a second call on the same variable does nothing.
void TzrDataset::FreeRecordBuffer(TRecordBuffer& buffer) {
  delete[] buffer;
  buffer = nullptr;
}

TBookmarkFlag TzrDataset::GetBookmarkFlag(TRecordBuffer buffer) { return TBookmarkFlag(buffer[m_flagOffset]); }

void TzrDataset::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) { buffer[m_flagOffset] = flag; }

void TzrDataset::GetBookmarkData(TRecordBuffer buffer, uint8_t* data) {
  std::memcpy(data, buffer + m_recordLength, m_bookmarkSize);
}

void TzrDataset::SetBookmarkData(TRecordBuffer buffer, const uint8_t* data) {
  std::memcpy(buffer + m_recordLength, data, m_bookmarkSize);
}

// Zeroing also clears the leading byte of each slot, which GetFieldData reads as null.
void TzrDataset::ClearCalcFields(TRecordBuffer buffer) {
  if (CalcFieldsSize() > 0) std::memset(buffer + m_calcOffset, 0, CalcFieldsSize());
}

// The stored error is cleared before it is thrown, so one failure in a filter handler is raised
// once and does not come back on a later read.
void TzrDataset::RethrowFilterError() {
  if (m_filterError) {
    std::exception_ptr e = m_filterError;
    m_filterError = nullptr;
    std::rethrow_exception(e);
  }
}

// Moves or rereads the engine cursor, then completes the buffer with flag, bookmark and calculated
// fields. Both table ends are ordinary results; other codes raise only if check is set, otherwise
// grError is returned.
TGetResult TzrDataset::GetRecord(TRecordBuffer buffer, TGetMode mode, bool check) {
  TzrAbstractCursor* c = EngineCursor();
  int32_t result;
  switch (mode) {
    // Stepping may pass over many records that the filters reject, so it goes through the filter
    // timeout wrapper; rereading the current record does not.
    case gmNext: result = WithFilterTimeout([&] { return c->RecordGetNext(0, buffer); }); break;
    case gmPrior: result = WithFilterTimeout([&] { return c->RecordGetPrior(0, buffer); }); break;
    default: result = c->RecordGet(0, buffer); break;
  }
  if (result == zrecAtBeginningOfTable) return grBOF;
  if (result == zrecAtEndOfTable) return grEOF;
  if (result != 0) {
    if (check) RaiseError(result);
    return grError;
  }
  std::memset(buffer + m_flagOffset - 4, 0, 5);  // the trailing word and the bookmark flag (bfCurrent)
  // The bookmark describes the engine's present position, so it is fetched right after the move,
  // before the calculated fields can run user code.
  Check(c->GetBookmark(buffer + m_recordLength, m_bookmarkSize));
  GetCalcFields(buffer);
  return grOK;
}

// Gives false when there is no real current record, including a buffer whose flag is not
// bfCurrent. The engine cursor is first brought back to the displayed record.
bool TzrDataset::GetCurrentRecord(TRecordBuffer buffer) {
  if (IsEmpty() || !ActiveBuffer() || GetBookmarkFlag(ActiveBuffer()) != bfCurrent) return false;
  UpdateCursorPos();
  return EngineCursor()->RecordGet(0, buffer) == 0;
}

void TzrDataset::InternalFirst() {
  Check(EngineCursor()->SetToBegin());
  m_batchLoaded = m_batchEnd = false;
}

void TzrDataset::InternalLast() { Check(EngineCursor()->SetToEnd()); }

void TzrDataset::InternalInitRecord(TRecordBuffer buffer) {
  m_dictionary->InitRecord(buffer);
  m_dictionary->ApplyDefaults(buffer);
  // Clears four bytes, not five as GetRecord does: the bookmark flag behind the word is left as it
  // was.
  std::memset(buffer + m_flagOffset - 4, 0, 4);
}

void TzrDataset::InternalSetToRecord(TRecordBuffer buffer) { InternalGotoBookmark(buffer + m_recordLength); }

void TzrDataset::InternalGotoBookmark(const uint8_t* bookmark) {
  if (!bookmark) RaiseError(zrecInvalidHandle);
  Check(EngineCursor()->SetToBookmark(bookmark, m_bookmarkSize));
}

// Picks the buffer that field reads and writes work on. A null result makes GetFieldData report
// null and SetFieldData raise an error.
TRecordBuffer TzrDataset::GetActiveRecordBuffer() {
  switch (State()) {
    case dsBrowse:
      // During ReadRecords the record comes straight from the engine or a batch and holds no
      // calculated area; that is why ReadRecords refuses datasets with calculated fields.
      if (m_visiting) return const_cast<uint8_t*>(m_visiting);
      [[fallthrough]];
    case dsEdit:
    case dsInsert: return ActiveBuffer();
    case dsCalcFields: return CalcBuffer();
    case dsFilter: return m_filterRecord;
    case dsOldValue: return m_oldRecord.empty() ? nullptr : m_oldRecord.data();
    case dsBlockRead:
      return m_batchLoaded && !Eof() ? const_cast<uint8_t*>(m_batchReader.Record().data()) : nullptr;
    default: return nullptr;
  }
}

// Copies the record on entering dsEdit, before the base class switches state, so that dsOldValue
// can read the values from before the edit. The copy goes when dsEdit is left.
void TzrDataset::SetState(TDataSetState state) {
  const TDataSetState old = State();
  if (state == dsEdit && old != dsEdit && ActiveBuffer())
    m_oldRecord.assign(ActiveBuffer(), ActiveBuffer() + m_bufferSize);
  else if (old == dsEdit && state != dsEdit)
    m_oldRecord.clear();
  TDataSet::SetState(state);
}

// --- Field values ------------------------------------------------------------------

const TzrDataset::TFieldConverter* TzrDataset::ConverterOf(const TField& field) const {
  // Field numbers start at 1. A field numbered 0 gives index -1 and so no converter.
  const int i = field.FieldNo - 1;
  if (i < 0 || i >= static_cast<int>(m_converters.size()) || !m_converters[i].mapper) return nullptr;
  return &m_converters[i];
}

// Returns false for null. With a null buffer the caller only asks whether there is a value, and
// nothing is copied.
bool TzrDataset::GetFieldData(const TField& field, void* buffer) {
  TRecordBuffer record = GetActiveRecordBuffer();
  if (!record) return false;
  if (IsDataField(field)) {
    const TFieldConverter* conv = ConverterOf(field);
    if (!conv || m_dictionary->IsFieldNull(field.FieldNo - 1, record)) return false;
    if (buffer) conv->mapper->EngineToVcl(record + conv->offset, buffer);
    return true;
  }
  switch (State()) {
    case dsBrowse: case dsEdit: case dsInsert: case dsCalcFields: case dsBlockRead: break;
    default: return false;
  }
  // A batch record has no room for calculated values; BlockReadNext puts them into TempBuffer, so
  // they are read from there.
  if (State() == dsBlockRead) record = TempBuffer();
  // A slot starts with one byte telling whether a value is present, and the value follows. A
  // 4-byte field at offset 5 has its flag at 5 and its data at 6 to 9 of the calculated area.
  const uint8_t* slot = record + m_calcOffset + field.Offset;
  if (!slot[0]) return false;
  if (buffer) std::memcpy(buffer, slot + 1, field.DataSize());
  return true;
}

void TzrDataset::CheckTextFits(const TField& field, size_t length) const {
  const TFieldConverter* conv = IsDataField(field) ? ConverterOf(field) : nullptr;
  // The engine's single-character types take at most one character, so "AB" is refused here
  // instead of being cut; the base class then checks the ordinary length.
  if (conv && length > 1) {
    const TzrFieldType type = conv->mapper->EngineFieldType();
    if (type == zrtChar || type == zrtWideChar)
      RaiseError("Field '" + field.DisplayName() + "': " + kzrInvalidCharFormatText);
  }
  TDataSet::CheckTextFits(field, length);
}

void TzrDataset::SetFieldData(TField& field, const void* buffer) {
  const TDataSetState state = State();
  // Relies on the order of the state enumeration: the states from dsEdit to dsNewValue may write,
  // plus dsInternalCalc.
  if (!(state >= dsEdit && state <= dsNewValue) && state != dsInternalCalc) RaiseError("DataSet not in editing mode");
  TRecordBuffer record = GetActiveRecordBuffer();
  if (!record) RaiseError("Could not retrieve the active buffer");
  if (!IsDataField(field)) {
    uint8_t* slot = record + m_calcOffset + field.Offset;
    slot[0] = buffer != nullptr;
    if (buffer) std::memcpy(slot + 1, buffer, field.DataSize());
  } else {
    // Stored fields cannot be written while fields are being calculated. Read-only fields can
    // still be set as search keys or within a filter, where no record is changed.
    if (state == dsCalcFields || (field.ReadOnly && state != dsSetKey && state != dsFilter))
      RaiseError(zrecReadOnlyField);
    const TFieldConverter* conv = ConverterOf(field);
    if (!conv) RaiseError(zrecReadOnlyField);
    // A wide text handed over as it is (not through the field's setters)
    // is checked here: the mapper would cut it to the field.
    if (buffer && (field.DataType() == ftWideString || field.DataType() == ftFixedWideChar))
      CheckTextFits(field, static_cast<const std::u16string*>(buffer)->size());
    // Validation comes before the record is touched, so a handler that throws leaves the old value
    // and null flag in place.
    field.Validate(buffer);
    m_dictionary->SetFieldNull(field.FieldNo - 1, record, buffer == nullptr);
    if (buffer) conv->mapper->VclToEngine(buffer, record + conv->offset);
  }
  if (state != dsCalcFields && state != dsFilter && state != dsNewValue) field.Changed();
}

// --- Editing -------------------------------------------------------------------------

void TzrDataset::InternalEdit() {
  // With optimistic locks the record is only reread, with the same lock argument as ordinary
  // reads, and a RecRev field is required. Otherwise the read also asks for a lock, so Edit fails
  // if it is not granted.
  if (m_options & dsoOptimisticLocks) {
    if (!m_hasRecRev) RaiseError(zrecCapabilityNotSupported, "A RecRev field is required for optimistic locking");
    Check(EngineCursor()->RecordGet(0, ActiveBuffer()));
  } else {
    Check(EngineCursor()->RecordGet(2, ActiveBuffer()));
  }
}

void TzrDataset::InternalCancel() {
  // Only an edit has a record lock to give back; a cancelled insert needs no engine call.
  if (State() != dsEdit) return;
  const int32_t result = EngineCursor()->RecordRelLock(false);
  // Without a held lock the record may have been deleted meanwhile. The user is abandoning the
  // edit anyway, so that is no error.
  if ((m_options & dsoOptimisticLocks) && (result == zrecRecordDeleted || result == zrecNoCurrentRecord)) return;
  Check(result);
}

void TzrDataset::PostRecord(TRecordBuffer buffer, bool insert) {
  if (!insert) {
    int32_t result = EngineCursor()->RecordModify(buffer, true);
    // Under optimistic locking a vanished record means that someone else deleted it during the
    // edit, so the error is translated into one that says so.
    if ((m_options & dsoOptimisticLocks) && (result == zrecRecordDeleted || result == zrecNoCurrentRecord))
      result = zrecRecordDeletedByOther;
    Check(result);
  } else {
    Check(EngineCursor()->RecordInsert(0, buffer));
  }
}

void TzrDataset::InternalPost() {
  TDataSet::InternalPost();  // required fields
  if (State() != dsEdit && State() != dsInsert) return;
  const bool insert = State() == dsInsert;
  // With no changed cached blobs a single engine call writes the record and needs no transaction
  // of its own. The blob caches and field streams are released first.
  if (!m_cachedBlobsModified) {
    FreeFieldBuffers();
    PostRecord(ActiveBuffer(), insert);
    return;
  }
  TzrDatabase* db = Database();
  bool started;
  if (m_options & dsoNoNestedTransForCachedBlobs) {
    // Joins a transaction that is already running; started is then false, and commit or rollback
    // stays with whoever began it. The other branch begins one in any case.
    started = db->StartTransactionIfNone(false);
  } else {
    db->StartTransaction(false);
    started = true;
  }
  std::vector<TzrBlobCache*> written;
  try {
    for (auto& cache : m_blobCaches)
      if (cache->Modified()) {
        // Noted before WriteBack, so a cache that fails halfway is restored along with those that
        // succeeded.
        written.push_back(cache.get());
        cache->WriteBack();
      }
    PostRecord(ActiveBuffer(), insert);
    if (started) db->Commit();
  } catch (...) {
    if (started) {
      // The caches are put back in the opposite order of writing, so the edit can go on with its
      // blob changes and be posted again.
      for (auto it = written.rbegin(); it != written.rend(); ++it) (*it)->Restore();
      // A failing rollback is swallowed so that the caller sees the error that stopped the post.
      try {
        db->Rollback();
      } catch (...) {
      }
    }
    throw;
  }
  // The marks are cleared only once everything has been written; after a failure the caches still
  // count as modified.
  for (auto& cache : m_blobCaches) cache->SetModified(false);
}

void TzrDataset::InternalAddRecord(TRecordBuffer buffer, bool) { PostRecord(buffer, true); }

void TzrDataset::InternalDelete() {
  const int32_t result = EngineCursor()->RecordDelete(nullptr);
  // Codes whose high byte is 0x22, from 0x2200 to 0x22FF, are accepted as if the delete had
  // worked; other non-zero codes raise an error.
  if (result != 0 && (result >> 8) != 0x22) Check(result);
  if (State() == dsEdit && ActiveBuffer()) InternalInitRecord(ActiveBuffer());
}

void TzrDataset::FreeFieldBuffers() {
  // The caches go first, then the streams of the blob fields that were modified are closed, which
  // is done only while editing or inserting.
  m_blobCaches.clear();  // disconnects the cached streams still open
  m_cachedBlobsModified = false;
  for (int i = 0; i < FieldCount(); ++i) {
    TField& f = Fields(i);
    if (f.IsBlob() && f.Modified) {
      if (State() == dsEdit || State() == dsInsert) CloseBlob(f);
      f.Modified = false;
    }
  }
}

// --- Bookmarks -----------------------------------------------------------------------

TBookmark TzrDataset::GetBookmark() {
  if (State() != dsBlockRead) return TDataSet::GetBookmark();
  // In a block read the bookmark comes from the batch, which carries bookmarks only if they were
  // asked for in BlockReadOptions.
  if (!(BlockReadOptions & gboBookmarks)) RaiseError(zrecCapabilityNotSupported);
  const auto bm = m_batchReader.Bookmark();
  return TBookmark(bm.begin(), bm.end());
}

// Tests by really going there, so the engine cursor moves and CursorPosChanged is called
// beforehand. Reading into TempBuffer leaves the displayed record alone, and a deleted record
// shows up as a failed read.
bool TzrDataset::BookmarkValid(const TBookmark& bookmark) {
  if (!m_engineCursor || bookmark.empty()) return false;
  CursorPosChanged();
  if (EngineCursor()->SetToBookmark(bookmark.data(), m_bookmarkSize) != 0) return false;
  return EngineCursor()->RecordGet(0, TempBuffer()) == 0;
}

// Two empty bookmarks are equal, and an empty one sorts after a filled one.
int32_t TzrDataset::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  if (a.empty() && b.empty()) return 0;
  if (a.empty()) return 1;
  if (b.empty()) return -1;
  int32_t order = 0;
  Check(EngineCursor()->CompareBookmarks(a.data(), b.data(), m_bookmarkSize, order));
  // Only the low byte of the answer counts, taken as signed and reduced to -1, 0 or 1: an order of
  // 255 becomes -1.
  return static_cast<int8_t>(order) < 0 ? -1 : (static_cast<int8_t>(order) > 0 ? 1 : 0);
}

// --- Searches ---------------------------------------------------------------------------

bool TzrDataset::FindRecord(bool restart, bool forward) {
  CheckBrowseMode();
  DoBeforeScroll();
  Found = false;
  // The engine cursor is first set to the displayed record, so that without restart the search
  // continues from there. It is then marked as moved, because the search leaves it elsewhere.
  UpdateCursorPos();
  CursorPosChanged();
  // Find works with the filters even when Filtered is off: they are switched on for this one step
  // and off again, also on an error.
  const bool temporary = !Filtered();
  if (temporary) ActivateFilters();
  int32_t result;
  try {
    TzrAbstractCursor* c = EngineCursor();
    // The ends lie before the first and after the last record, so the step that follows can also
    // return the first or last one.
    if (restart) Check(forward ? c->SetToBegin() : c->SetToEnd());
    result = WithFilterTimeout([&] {
      return forward ? c->RecordGetNext(0, TempBuffer()) : c->RecordGetPrior(0, TempBuffer());
    });
  } catch (...) {
    if (temporary) DeactivateFilters();
    throw;
  }
  if (temporary) DeactivateFilters();
  // Nothing was found or the step failed: the buffers stay as they are and Found remains false.
  if (result != 0) return false;
  Resync(rmExact | rmCenter);
  Found = true;
  DoAfterScroll();
  return true;
}

// Shared by Locate and Lookup. Builds a filter expression from the key fields and values and has
// the engine search for a match. Calculated fields are refused because the engine does not store
// them; surplus values are ignored.
bool TzrDataset::LocateRecord(std::string_view keyFields, const std::vector<TzrVariant>& keyValues, uint8_t options,
                              bool syncCursor) {
  CheckBrowseMode();
  CursorPosChanged();
  const std::vector<TField*> fields = GetFieldList(keyFields);
  if (fields.empty() || keyValues.size() < fields.size()) RaiseError("Locate needs one value per key field");
  std::vector<TzrLocateKey> keys;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (!IsDataField(*fields[i])) RaiseError("Field '" + fields[i]->FieldName() + "' cannot be searched");
    keys.push_back({{fields[i]->FieldNo, fields[i]->DataType()}, keyValues[i]});
  }
  const std::vector<uint8_t> expression =
      zrBuildLocateExpression(keys, (options & loCaseInsensitive) != 0, (options & loPartialKey) != 0);
  TzrAbstractCursor* c = EngineCursor();
  // The search's filter goes with the search alone, switched on, beside the
  // cursor's own filters: it is never one of them, so nothing adds, switches
  // or removes it (over the network each would be a round trip).
  TzrSimpleExpressionFilter search{std::span<const uint8_t>(expression)};
  search.SetDictionary(c->GetDictionary());
  Check(search.Activate(nullptr).Code());
  int32_t result = WithFilterTimeout([&] { return c->SetToFilterMatch(&search); });
  // Lookup passes false for syncCursor and gets the match in TempBuffer. Locate reads it through
  // Resync instead, so a read here would be wasted.
  if (result == 0 && !syncCursor) result = c->RecordGet(0, TempBuffer());
  return SearchFound(result);
}

// Separates "no such record" from real failures. A filter timeout also counts as not found; an
// unlisted code raises through Check.
bool TzrDataset::SearchFound(int32_t code) const {
  switch (code) {
    case 0: return true;
    case zrecAtBeginningOfTable:
    case zrecAtEndOfTable:
    case zrecRecordDeleted:
    case zrecNoCurrentRecord:
    case zrecRecordNotFound:
    case zrecFilterTimedOut: return false;
    default: Check(code); return false;
  }
}

bool TzrDataset::Locate(std::string_view keyFields, const std::vector<TzrVariant>& keyValues, uint8_t options) {
  CheckBrowseMode();
  DoBeforeScroll();
  // A deleted match starts a new search, at most 100 times; if the 101st attempt fails the same
  // way, the error goes to the caller.
  for (int retries = 0;; ++retries) {
    if (!LocateRecord(keyFields, keyValues, options, true)) return false;
    if (TEST_OnLocateFound) TEST_OnLocateFound();
    try {
      Resync(rmExact | rmCenter);
      break;
    } catch (const EzrDatabaseError& e) {
      // Deleted between the search and the read: search again.
      if (e.ErrorCode() != zrecRecordDeleted || retries >= 100) throw;
    }
  }
  DoAfterScroll();
  return true;
}

std::vector<TzrVariant> TzrDataset::Lookup(std::string_view keyFields, const std::vector<TzrVariant>& keyValues,
                                           std::string_view resultFields) {
  std::vector<TzrVariant> result;
  // Options of 0 mean a case-sensitive search for whole values. An empty result means not found,
  // while a null field in a found record still gives an element.
  if (!LocateRecord(keyFields, keyValues, 0, false)) return result;
  // In dsCalcFields field values are read from the calculation buffer, so with TempBuffer in that
  // place f->Value() returns the found record's values and the dataset does not move.
  TTempState calc(*this, dsCalcFields, TempBuffer());
  CalculateFields(TempBuffer());
  for (TField* f : GetFieldList(resultFields)) result.push_back(f->Value());
  return result;
}

// --- Filters ---------------------------------------------------------------------------

void TzrDataset::AddExpressionFilter() {
  const std::vector<uint8_t> expression =
      zrBuildFilterExpression(Filter(), FilterOptions(), [this](std::string_view name, TzrFilterField& out) {
        TField* f = FindField(name);
        // Unknown and calculated names are refused, because the engine evaluates the expression on
        // stored records only.
        if (!f || !IsDataField(*f)) return false;
        out = {f->FieldNo, f->DataType()};
        return true;
      });
  // An empty filter text yields no expression and leaves the handle null, which ActivateFilters
  // and DeactivateFilters skip.
  if (!expression.empty()) Check(EngineCursor()->FilterAddSimpleExpression(expression.data(), m_expressionFilter));
}

// The dataset's address travels through the engine as an integer and comes back as the first
// argument of FilterCallback, which must be static to fit a plain function pointer.
void TzrDataset::AddCallbackFilter() {
  Check(EngineCursor()->FilterAddCallback(reinterpret_cast<intptr_t>(this), &TzrDataset::FilterCallback,
                                          m_callbackFilter));
}

void TzrDataset::RemoveFilter(TzrFilterHandle& handle) {
  if (!handle) return;
  TzrFilterHandle h = handle;
  // The member is cleared before the engine call, so a failing removal does not leave a handle
  // that would be removed a second time.
  handle = nullptr;
  Check(EngineCursor()->FilterRemove(h));
}

// Called by the engine while it steps through records. The scope makes the given record the one
// that field reads see, and an exception must not pass through the engine, so it is stored
// instead.
bool TzrDataset::FilterCallback(intptr_t self, const void* record) {
  auto& ds = *reinterpret_cast<TzrDataset*>(self);
  bool accept = true;
  TFilterRecordScope scope(ds, static_cast<TRecordBuffer>(const_cast<void*>(record)));
  try {
    if (ds.OnFilterRecord()) ds.OnFilterRecord()(ds, accept);
  } catch (...) {
    // Raised again by the dataset once the engine call is back.
    if (!ds.m_filterError) ds.m_filterError = std::current_exception();
    accept = false;
  }
  return accept;
}

void TzrDataset::ActivateFilters() {
  if (m_expressionFilter) Check(EngineCursor()->FilterActivate(m_expressionFilter));
  if (m_callbackFilter) Check(EngineCursor()->FilterActivate(m_callbackFilter));
}

void TzrDataset::DeactivateFilters() {
  if (m_expressionFilter) Check(EngineCursor()->FilterDeactivate(m_expressionFilter));
  if (m_callbackFilter) Check(EngineCursor()->FilterDeactivate(m_callbackFilter));
}

bool TzrDataset::DoServerFilterTimeout() {
  bool cancel = false;
  // Without a handler the answer stays false, which means the operation is not cancelled.
  if (OnServerFilterTimeout) OnServerFilterTimeout(*this, cancel);
  return cancel;
}

void TzrDataset::SetFilterText(const std::string& text) {
  if (!Active()) return TDataSet::SetFilterText(text);
  CheckBrowseMode();
  ResetLocateCursor();
  // The new text is checked before the old filter goes.
  const std::string old = Filter();
  // The text is stored first because AddExpressionFilter builds from Filter(). If the text does
  // not compile, the old one is put back and the error raised.
  TDataSet::SetFilterText(text);
  try {
    TzrFilterHandle previous = m_expressionFilter;
    m_expressionFilter = nullptr;
    AddExpressionFilter();
    if (previous) EngineCursor()->FilterRemove(previous);
  } catch (...) {
    TDataSet::SetFilterText(old);
    throw;
  }
  if (Filtered() && m_expressionFilter) {
    // A newly added filter is not yet active, so it is switched on here, and the dataset goes to
    // the first record that passes.
    Check(EngineCursor()->FilterActivate(m_expressionFilter));
    First();
  }
}

void TzrDataset::SetFilterOptions(uint8_t options) {
  if (!Active()) return TDataSet::SetFilterOptions(options);
  TDataSet::SetFilterOptions(options);
  // Options take part in building the expression, so the unchanged text is set again to have it
  // rebuilt.
  SetFilterText(Filter());
}

void TzrDataset::SetFiltered(bool value) {
  if (!Active()) return TDataSet::SetFiltered(value);
  CheckBrowseMode();
  if (value != Filtered()) {
    ResetLocateCursor();
    InternalFirst();
    if (value)
      ActivateFilters();
    else
      DeactivateFilters();
    // The property changes only after the engine has accepted the switch; if that fails,
    // Filtered() still shows the old value.
    TDataSet::SetFiltered(value);
  }
  First();
}

void TzrDataset::SetOnFilterRecord(TFilterRecordEvent handler) {
  TDataSet::SetOnFilterRecord(std::move(handler));
  if (!Active()) return;
  CheckBrowseMode();
  // The engine filter exists only while there is a handler. A new handler therefore means a new
  // filter, and an empty one leaves the handle null.
  RemoveFilter(m_callbackFilter);
  if (OnFilterRecord()) AddCallbackFilter();
  if (Filtered()) {
    if (m_callbackFilter) Check(EngineCursor()->FilterActivate(m_callbackFilter));
    First();
  }
}

// --- Block reads ---------------------------------------------------------------------------

void TzrDataset::SetBlockReadSize(int32_t value) {
  m_batch.clear();
  m_batchLoaded = m_batchEnd = false;
  // Taken before the base class changes the state. Only the step into block reading loads the
  // first batch; changing the size later does not go back to the start.
  const bool entering = value > 0 && State() != dsBlockRead;
  if (value > 0) CheckBrowseMode();
  TDataSet::SetBlockReadSize(value);
  if (value <= 0) {
    // Back to browsing: the buffers are read again.
    if (Active()) First();
    return;
  }
  if (!entering) return;
  try {
    Check(EngineCursor()->SetToBegin());
    CursorPosChanged();
    BlockReadNext();
  } catch (...) {
    // If the first batch cannot be read, the dataset goes back to browsing at the first record
    // before the error is passed on.
    TDataSet::SetBlockReadSize(0);
    m_batch.clear();
    m_batchLoaded = false;
    First();
    throw;
  }
}

// Takes the next record from the loaded batch if there is one, ends if that batch was the last,
// and otherwise fetches a new batch and takes its first record.
void TzrDataset::BlockReadNext() {
  if (State() != dsBlockRead) return TDataSet::BlockReadNext();
  bool have = false;
  if (m_batchLoaded && !m_batchReader.AtEnd()) {
    Check(m_batchReader.Next(have).Code());
  } else if (m_batchEnd) {
    m_batchLoaded = false;
    // Bof and Eof are both set, so loops that run until Eof stop here.
    SetBofEof(true, true);
    return;
  } else {
    TzrAbstractCursor* c = EngineCursor();
    const int32_t result =
        WithFilterTimeout([&] { return c->RecordGetBatch(BlockReadSize(), BlockReadOptions, m_batch, 0); });
    Check(result);
    Check(m_batchReader.Reset(m_batch, m_recordLength, (BlockReadOptions & gboBookmarks) ? m_bookmarkSize : 0).Code());
    m_batchLoaded = true;
    // A batch that ends the table, or brings nothing, is the last.
    if (m_batchReader.Status() == zrecAtEndOfTable || m_batchReader.Count() == 0) m_batchEnd = true;
    if (m_batchReader.Count() > 0) Check(m_batchReader.Next(have).Code());
  }
  if (!have) {
    m_batchLoaded = false;
    SetBofEof(true, true);
    return;
  }
  SetBofEof(false, false);
  if (CalcFieldsSize() > 0) {
    // The batch record is copied into a full-sized buffer because GetCalcFields writes behind the
    // record, where the batch has no space.
    std::memcpy(TempBuffer(), m_batchReader.Record().data(), m_recordLength);
    GetCalcFields(TempBuffer());
  }
  DataEvent(deDataSetScroll, -1);
}

// Reads the records straight from the cursor, each once where the cursor
// hands it over (or, from a cursor that cannot, where its batch holds it),
// without the record buffers, the scroll events or one engine call per
// record. A walk would also call the scroll handlers and the calculated
// fields and ask on a filter's timeout: a dataset with any of those, or
// filtered, takes the walk.
void TzrDataset::ReadRecords(const TRecordVisit& visit) {
  // An empty bookmark means there is no current record, and a set m_visiting means a visitor has
  // called ReadRecords again; both go to the ordinary walk.
  const TBookmark here = GetBookmark();
  if (State() != dsBrowse || here.empty() || CalcFieldsSize() > 0 || Filtered() || BeforeScroll ||
      AfterScroll || m_visiting)
    return TDataSet::ReadRecords(visit);
  TzrAbstractCursor* c = EngineCursor();
  Check(c->SetToBegin());
  CursorPosChanged();
  // Resets m_visiting on any way out, exceptions included. A leftover pointer would make later
  // field reads in dsBrowse use memory that no longer holds the record.
  struct Visiting {
    const uint8_t*& slot;
    ~Visiting() { slot = nullptr; }
  } visiting{m_visiting};
  // The visitor's exception passes the cursor as a stop and is raised here.
  std::exception_ptr failed;
  bool any = false;
  // Hands one record to the visitor, with m_visiting pointing at it so that field reads see it.
  // Returning false stops the engine.
  auto show = [&](const uint8_t* record, std::span<const uint8_t> bookmark) {
    any = true;
    m_visiting = record;
    try {
      visit(bookmark);
    } catch (...) {
      failed = std::current_exception();
    }
    m_visiting = nullptr;
    return !failed;
  };
  constexpr int32_t kVisitRecords = 256;  // records per engine call
  int32_t code = 0;
  // The body is empty because show does the work. The loop ends with a non-zero code, normally the
  // end of the table, or when the visitor failed.
  while ((code = c->RecordVisitNext(kVisitRecords, show)) == 0 && !failed) {
  }
  if (failed) std::rethrow_exception(failed);
  // Falls back to batches only if no record was shown yet; starting over after that would show
  // records twice.
  if (code == zrecCapabilityNotSupported && !any) {
    constexpr int32_t kBatchBytes = 64 * 1024;  // a few dozen records that stay in the cache
    std::vector<uint8_t> batch;
    TzrBatchReader reader;
    for (bool last = false; !last;) {
      Check(c->RecordGetBatch(kBatchBytes, gboBookmarks, batch, 0));
      Check(reader.Reset(batch, m_recordLength, m_bookmarkSize).Code());
      // A batch with a non-zero status or without records is the last one. The records it does
      // hold are still shown before the status is looked at.
      last = reader.Status() != 0 || reader.Count() == 0;
      bool have = false;
      for (Check(reader.Next(have).Code()); have && show(reader.Record().data(), reader.Bookmark());
           Check(reader.Next(have).Code())) {
      }
      if (failed) std::rethrow_exception(failed);
      // The walk stops at the end and raises what ended the batch otherwise.
      if (reader.Status() != 0 && reader.Status() != zrecAtEndOfTable) RaiseError(reader.Status());
    }
  } else if (code != zrecAtEndOfTable) {
    RaiseError(code);
  }
  // The buffers still hold the records around the current one, as read
  // before: the engine cursor is set back to them by the next move that
  // needs it (no scroll handlers run here), not read again now. Bof and Eof
  // are left as a move to the current record leaves them.
  CursorPosChanged();
  SetBofEof(false, false);
}

// False means GetBlobNumber found no number for this field in the current record; bytes is then
// left untouched.
bool TzrDataset::GetBatchBlob(const TField& field, std::span<const uint8_t>& bytes) {
  int64_t offset = 0;
  if (!GetBlobNumber(field, GetActiveRecordBuffer(), offset)) return false;
  Check(m_batchReader.BlobAt(offset, bytes).Code());
  return true;
}

// --- Provider support ----------------------------------------------------------------------

bool TzrDataset::PSInTransaction() {
  TzrDatabase* db = Database();
  // A missing or inactive database simply counts as no transaction.
  return db && db->Active() && db->InTransaction();
}

// Needs a bound database, as does PSEndTransaction; PSInTransaction is the one that copes without.
void TzrDataset::PSStartTransaction() { Database()->StartTransaction(false); }

void TzrDataset::PSEndTransaction(bool commit) {
  if (commit)
    Database()->Commit();
  else
    Database()->Rollback();
}

// Opens the dataset if necessary and leaves it on the first record in either case.
void TzrDataset::PSReset() {
  if (!Active()) Open();
  First();
}
