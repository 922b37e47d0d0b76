/*
 * Implements the part of a dataset that does not depend on where its records come from: fields,
 * parameters, the links to controls and detail datasets, and a window of record buffers moved over
 * a cursor that descendants supply through virtual methods. Navigation and editing change the
 * window and m_state, then DataEvent passes the change to the data sources, which pass it to their
 * links. A field reads and writes through its dataset and reports changes the same way.
 * m_activeRecord is the row the user is on, m_currentRecord the row the cursor stands on;
 * UpdateCursorPos brings them together before an operation on the record.
 */
#include "zrdbDataSetBase.h"

#include <algorithm>
#include <cstring>

#include "zrdbTableDefs.h"
#include "zrllCollation.h"
#include "zrsdTextFit.h"

using zr::WideToCp1252;

namespace {

std::vector<std::string> SplitNames(std::string_view names) { return zrSplitFieldNames(std::string(names)); }

bool IsStringType(TFieldType t) { return t == ftString || t == ftFixedChar || t == ftGuid; }

}  // namespace

// Throws on both paths, which is why functions such as FieldByName end with this call and have no
// return after it.
void DatabaseError(const std::string& text, const TDataSet* dataSet) {
  if (dataSet && !dataSet->Name().empty()) throw EDatabaseError(dataSet->Name() + ": " + text);
  throw EDatabaseError(text);
}

// --- Definitions ---

const TFieldDef* TFieldDefs::Find(std::string_view name) const {
  // The result points into m_items and holds only until the list is changed.
  for (const TFieldDef& d : m_items)
    if (zrSameText(d.name, name)) return &d;
  return nullptr;
}

const TIndexDef* TIndexDefs::Find(std::string_view name) const {
  for (const TIndexDef& d : m_items)
    if (zrSameText(d.name, name)) return &d;
  return nullptr;
}

// An index fits when its leading fields are the wanted ones in the same order: A, B is served by
// an index on A, B, C but not by one on B, A. The first fit in list order wins, and an empty list
// of names fits none, so it raises.
const TIndexDef& TIndexDefs::FindIndexForFields(std::string_view fields) const {
  const std::vector<std::string> wanted = SplitNames(fields);
  for (const TIndexDef& d : m_items) {
    const std::vector<std::string> have = SplitNames(d.fields);
    if (wanted.empty() || have.size() < wanted.size()) continue;
    bool match = true;
    for (size_t i = 0; i < wanted.size() && match; ++i) match = zrSameText(wanted[i], have[i]);
    if (match) return d;
  }
  DatabaseError("No index for fields '" + std::string(fields) + "'");
}

// --- Fields ---

TField::TField(TDataSet& dataSet, std::string name, TFieldType type, int32_t size, TFieldKind kind)
    : m_dataSet(dataSet), m_name(std::move(name)), m_type(type), m_size(size), m_kind(kind) {}

TField::~TField() = default;

bool TField::IsBlob() const {
  switch (m_type) {
    case ftBlob: case ftMemo: case ftGraphic: case ftFmtMemo: case ftParadoxOle: case ftDBaseOle:
    case ftTypedBinary: case ftOraBlob: case ftOraClob: case ftWideMemo:
      return true;
    default:
      return false;
  }
}

bool TField::GetData(void* buffer) const { return m_dataSet.GetFieldData(*this, buffer); }

void TField::SetData(const void* buffer) { m_dataSet.SetFieldData(*this, buffer); }

// Passes no buffer: the result alone tells whether there is a value.
bool TField::IsNull() const { return !GetData(nullptr); }

// Takes one of three routes by type: blobs through a stream, wide texts through a string object,
// the rest through a raw buffer of DataSize bytes. A null value comes back as an empty variant on
// each of them.
TzrVariant TField::Value() const {
  if (IsBlob()) return IsNull() ? TzrVariant() : TzrVariant(AsBytes());
  if (m_type == ftWideString || m_type == ftFixedWideChar) {
    std::u16string s;
    return GetData(&s) ? TzrVariant(WideToCp1252(s)) : TzrVariant();
  }
  // Most values, texts up to 255 characters among them, fit the stack
  // buffer; longer texts and byte arrays take the heap.
  alignas(8) uint8_t small[256];
  std::vector<uint8_t> large;
  uint8_t* buf = small;
  if (DataSize() > static_cast<int32_t>(sizeof small)) {
    large.resize(DataSize());
    buf = large.data();
  }
  if (!GetData(buf)) return TzrVariant();
  return zrNativeToVariant(m_type, m_size, buf);
}

void TField::SetValue(const TzrVariant& value) {
  if (zrIsNull(value)) return Clear();
  if (IsBlob()) return SetAsBytes(zrVariantToString(value));
  if (m_kind == fkData && (IsStringType(m_type) || m_type == ftWideString || m_type == ftFixedWideChar)) {
    // Texts go into the wide types one character per byte (Windows-1252).
    // Calculated and lookup values are only shown: they keep being cut to
    // their field.
    const std::string* text = std::get_if<std::string>(&value);
    // Checked before the conversion, so a text that is too long raises an error and leaves the
    // field as it was.
    m_dataSet.CheckTextFits(*this, text ? text->size() : zrVariantToString(value).size());
  }
  if (m_type == ftWideString || m_type == ftFixedWideChar) {
    std::u16string s;
    zrVariantToNative(m_type, m_size, value, &s, m_name);
    return SetData(&s);
  }
  // At least eight bytes, so the pointer handed on is not null even for a type with a data size of
  // 0.
  std::vector<uint8_t> buf(std::max(DataSize(), 8));
  zrVariantToNative(m_type, m_size, value, buf.data(), m_name);
  SetData(buf.data());
}

std::string TField::AsString() const { return zrVariantToString(Value()); }

void TField::SetAsString(const std::string& value) {
  // An empty text clears a field that holds no text.
  if (value.empty() && !IsStringType(m_type) && m_type != ftWideString && !IsBlob()) return Clear();
  SetValue(TzrVariant(value));
}

// Null reads as 0 here, as 0.0 in AsFloat and as false in AsBoolean. A caller that must tell null
// from a stored zero has to ask IsNull.
int64_t TField::AsInteger() const {
  const TzrVariant v = Value();
  return zrIsNull(v) ? 0 : zrVariantToInteger(v, m_name);
}

double TField::AsFloat() const {
  const TzrVariant v = Value();
  return zrIsNull(v) ? 0 : zrVariantToFloat(v, m_name);
}

bool TField::AsBoolean() const {
  const TzrVariant v = Value();
  return zrIsNull(v) ? false : zrVariantToBoolean(v, m_name);
}

std::string TField::AsBytes() const {
  // Mode 0 opens the stream for reading, mode 1 in SetAsBytes for writing. The base
  // CreateBlobStream raises, so this works just for datasets that override it.
  auto stream = m_dataSet.CreateBlobStream(const_cast<TField&>(*this), 0);
  return stream->ReadAll();
}

void TField::SetAsBytes(std::string_view bytes) {
  auto stream = m_dataSet.CreateBlobStream(*this, 1);
  // With no bytes the write stream is still opened and closed; just the write is left out.
  if (!bytes.empty()) stream->Write(bytes.data(), static_cast<int64_t>(bytes.size()));
}

// The dataset hears of the change first, so m_modified and the calculated fields are up to date
// when OnChange runs.
void TField::Changed() {
  m_dataSet.DataEvent(deFieldChange, reinterpret_cast<intptr_t>(this));
  if (OnChange) OnChange(*this);
}

void TField::Validate(const void* /*buffer*/) {
  if (OnValidate) OnValidate(*this);
}

// --- Parameters ---

void TParam::GetData(void* buffer) const {
  // A null parameter is sent as zero bytes, so the buffer must span GetDataSize() and does not by
  // itself show the difference between null and zero.
  if (IsNull()) {
    std::memset(buffer, 0, GetDataSize());
    return;
  }
  zrVariantToNative(DataType, Size, Value, buffer, Name);
}

void TParam::AssignField(const TField& field) {
  DataType = field.DataType();
  Size = field.Size();
  // A parameter that already has a name keeps it, so it can still be found by that name after
  // taking a field's value.
  if (Name.empty()) Name = field.FieldName();
  SetValue(field.Value());
}

TParam& TParams::CreateParam(TFieldType type, const std::string& name, TParamType paramType) {
  auto p = std::make_unique<TParam>();
  p->DataType = type;
  p->Name = name;
  p->ParamType = paramType;
  // The list holds pointers, so the reference stays valid while more parameters are added, until
  // Assign clears the list or the parameter is removed.
  return *m_items.emplace_back(std::move(p));
}

TParam* TParams::FindParam(std::string_view name) const {
  for (const auto& p : m_items)
    if (zrSameText(p->Name, name)) return p.get();
  return nullptr;
}

TParam& TParams::ParamByName(std::string_view name) const {
  if (TParam* p = FindParam(name)) return *p;
  DatabaseError("Parameter '" + std::string(name) + "' not found");
}

// Matches by name and copies type, size, value and the bound flag. Parameters found in just one of
// the lists are left alone, and ParamType is kept; Assign, in contrast, replaces the whole list
// with copies.
void TParams::AssignValues(const TParams& other) {
  for (const auto& o : other.m_items)
    if (TParam* p = FindParam(o->Name)) {
      p->DataType = o->DataType;
      p->Size = o->Size;
      p->Value = o->Value;
      p->Bound = o->Bound;
    }
}

void TParams::Assign(const TParams& other) {
  m_items.clear();
  for (const auto& o : other.m_items) m_items.push_back(std::make_unique<TParam>(*o));
}

// --- Data links ---

TDataLink::~TDataLink() { SetDataSource(nullptr); }

// The link leaves the old source before it joins the new one, and each dataset involved counts its
// buffers again, as the window follows the largest BufferCount among the links. UpdateState comes
// last, so ActiveChanged already sees the new source.
void TDataLink::SetDataSource(TDataSource* source) {
  if (source == m_source) return;
  if (m_source) {
    auto& links = m_source->m_links;
    links.erase(std::remove(links.begin(), links.end(), this), links.end());
    if (m_source->m_dataSet) m_source->m_dataSet->UpdateBufferCount();
  }
  m_source = source;
  if (m_source) {
    m_source->m_links.push_back(this);
    if (m_source->m_dataSet) m_source->m_dataSet->UpdateBufferCount();
  }
  UpdateState();
}

TDataSet* TDataLink::DataSet() const { return m_source ? m_source->DataSet() : nullptr; }

void TDataLink::SetBufferCount(int32_t count) {
  m_bufferCount = std::max(count, 1);
  if (TDataSet* ds = DataSet()) ds->UpdateBufferCount();
}

void TDataLink::UpdateState() {
  const bool active = m_source && m_source->Enabled() && m_source->DataSet() && m_source->DataSet()->Active();
  if (active != m_active) {
    // Stored before the call, so a nested UpdateState finds no difference and does not announce
    // the same change twice.
    m_active = active;
    ActiveChanged();
  }
}

void TDataLink::DataEvent(TDataEvent event, intptr_t info) {
  // Handled before the test for m_active, because this event is what makes an inactive link
  // active.
  if (event == deUpdateState) return UpdateState();
  if (!m_active) return;
  switch (event) {
    case deFieldChange:
    // For these two events info carries a field pointer, with 0 meaning the whole record; for a
    // scroll it carries the distance.
    case deRecordChange: RecordChanged(reinterpret_cast<TField*>(info)); break;
    case deDataSetChange: DataSetChanged(); break;
    case deDataSetScroll: DataSetScrolled(static_cast<int32_t>(info)); break;
    case deLayoutChange: LayoutChanged(); break;
    case deUpdateRecord: UpdateData(); break;
    case deCheckBrowseMode: CheckBrowseMode(); break;
    default: break;
  }
}

TDataSource::~TDataSource() {
  SetDataSet(nullptr);
  // Walks a copy, since each SetDataSource(nullptr) removes the link from m_links.
  for (TDataLink* l : std::vector<TDataLink*>(m_links)) l->SetDataSource(nullptr);
}

void TDataSource::SetDataSet(TDataSet* dataSet) {
  if (dataSet == m_dataSet) return;
  // Refuses a dataset whose chain of master sources leads back to this source: master events would
  // otherwise run in a circle.
  if (dataSet && dataSet->IsLinkedTo(this)) DatabaseError("Circular datalinks are not allowed");
  if (m_dataSet) {
    auto& v = m_dataSet->m_dataSources;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
  }
  m_dataSet = dataSet;
  if (m_dataSet) {
    m_dataSet->m_dataSources.push_back(this);
    m_dataSet->UpdateBufferCount();
  }
  UpdateState();
}

void TDataSource::SetEnabled(bool value) {
  m_enabled = value;
  UpdateState();
}

TDataSetState TDataSource::State() const { return m_dataSet && m_enabled ? m_dataSet->State() : dsInactive; }

// Climbs from this source to its dataset, from there to the dataset's own master source, and so
// on. Coming back to the start counts as linked, which also ends the loop.
bool TDataSource::IsLinkedTo(const TDataSet* dataSet) const {
  for (const TDataSource* s = this; s && s->m_dataSet;) {
    if (s->m_dataSet == dataSet) return true;
    s = s->m_dataSet->GetDataSource();
    if (s == this) return true;
  }
  return false;
}

void TDataSource::UpdateState() {
  for (TDataLink* l : std::vector<TDataLink*>(m_links)) l->UpdateState();
  if (OnStateChange) OnStateChange(*this);
}

// The links are told before the handlers, so OnStateChange and OnDataChange find them up to date.
// The list is copied first, because a link may attach or detach others while it reacts.
void TDataSource::NotifyDataLinks(TDataEvent event, intptr_t info) {
  for (TDataLink* l : std::vector<TDataLink*>(m_links)) l->DataEvent(event, info);
  if (event == deUpdateState && OnStateChange) OnStateChange(*this);
  if ((event == deFieldChange || event == deRecordChange || event == deDataSetChange ||
       event == deDataSetScroll) &&
      OnDataChange)
    OnDataChange(*this, event == deFieldChange ? reinterpret_cast<TField*>(info) : nullptr);
}

void TMasterDataLink::SetFieldNames(const std::string& names) {
  m_fieldNames = names;
  UpdateFields();
}

// The list holds pointers to the master's fields, so it must be rebuilt when these may have been
// replaced; LayoutChanged does so by way of ActiveChanged. An unknown name raises in GetFieldList.
void TMasterDataLink::UpdateFields() {
  m_fields.clear();
  if (Active() && DataSet()) m_fields = DataSet()->GetFieldList(m_fieldNames);
}

void TMasterDataLink::ActiveChanged() {
  // Cleared before anything else, since the pointers may belong to a dataset that has closed.
  m_fields.clear();
  if (Active()) {
    UpdateFields();
    if (OnMasterChange) OnMasterChange();
  } else if (OnMasterDisable) {
    OnMasterDisable();
  }
}

void TMasterDataLink::CheckBrowseMode() {
  // Lets the detail post or cancel its own edit before the master leaves the record it belongs to.
  if (m_detail.Active()) m_detail.CheckBrowseMode();
}

void TMasterDataLink::LayoutChanged() { ActiveChanged(); }

void TMasterDataLink::RecordChanged(TField* field) {
  // While the master is being edited the detail stays where it is, so half-typed key values do not
  // move it.
  if (!Active() || DataSource()->State() != dsBrowse) return;
  // A change to a field that does not link the two is ignored; a null field stands for the whole
  // record and passes.
  if (field && std::find(m_fields.begin(), m_fields.end(), field) == m_fields.end()) return;
  if (OnMasterChange && !m_fields.empty()) OnMasterChange();
}

// --- Streams ---

int64_t TStream::Size() {
  // The size is found by seeking to the end, so the old position is kept and restored; ReadAll
  // relies on that when it reads on from there.
  const int64_t pos = Seek(0, soCurrent);
  const int64_t size = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return size;
}

// Reads from the current position to the end, not from the start. If Read delivers less than
// asked, the text is cut to what came, and a negative result gives an empty text.
std::string TStream::ReadAll() {
  const int64_t size = Size() - Position();
  std::string out(static_cast<size_t>(std::max<int64_t>(size, 0)), '\0');
  const int64_t n = out.empty() ? 0 : Read(out.data(), static_cast<int64_t>(out.size()));
  out.resize(static_cast<size_t>(std::max<int64_t>(n, 0)));
  return out;
}

// --- Dataset ---

TDataSet::TDataSet() = default;

// The cursor is not closed here: in a base destructor the overrides of a descendant no longer run,
// so the descendant has to close before this point.
TDataSet::~TDataSet() {
  for (TDataSource* s : std::vector<TDataSource*>(m_dataSources)) s->SetDataSet(nullptr);
}

void TDataSet::CheckTextFits(const TField& field, size_t length) const {
  // A negative size counts as no room. With a size of 10, ten characters pass and eleven raise.
  const auto room = static_cast<size_t>(std::max(field.Size(), 0));
  if (length > room) RaiseError("Field '" + field.DisplayName() + "': " + zrTextTooWideText(length, room));
}

void TDataSet::CheckActive() const {
  if (!Active()) DatabaseError("Cannot perform this operation on a closed dataset", this);
}

void TDataSet::CheckInactive() const {
  if (m_state != dsInactive) DatabaseError("Cannot perform this operation on an open dataset", this);
}

void TDataSet::SetActive(bool value) {
  if (value == Active()) return;
  if (value) {
    Fire(BeforeOpen);
    try {
      // Set directly and not through SetState, so the links hear nothing until the cursor is open
      // and the state is dsBrowse.
      m_state = dsOpening;
      OpenCursor();
    } catch (...) {
      m_state = dsInactive;
      // A failure while cleaning up is dropped, so the caller gets the error that stopped the
      // open.
      try {
        CloseCursor();
      } catch (...) {
      }
      throw;
    }
    if (!m_internalOpenComplete) {  // the open found nothing to show (a statement without rows)
      m_state = dsInactive;
      CloseCursor();
      return;
    }
    SetState(dsBrowse);
    Fire(AfterOpen);
  } else {
    Fire(BeforeClose);
    try {
      // The links are told first, while the buffers still exist; CloseCursor then frees them.
      SetState(dsInactive);
    } catch (...) {
      // A control or detail that fails on the change (reading over a lost
      // connection, say) does not keep the cursor open: the dataset closes
      // whole, then the failure passes on.
      try {
        CloseCursor();
      } catch (...) {
      }
      throw;
    }
    CloseCursor();
    Fire(AfterClose);
  }
}

// The order matters: UpdateBufferCount does nothing until m_internalOpenComplete is set, and it
// then allocates the window and reads the first records. Reading clears m_bof, so that flag is set
// last.
void TDataSet::OpenCursor() {
  InternalOpen();
  m_internalOpenComplete = true;
  UpdateBufferCount();
  m_bof = true;
}

void TDataSet::CloseCursor() {
  m_blockReadSize = 0;
  // Cleared early, so a link that changes its buffer count during the close does not bring the
  // window back. The buffers are then freed while the cursor is still open.
  m_internalOpenComplete = false;
  FreeFieldBuffers();
  ClearBuffers();
  SetBufferCount(0);
  InternalClose();
}

void TDataSet::SetState(TDataSetState state) {
  if (state == m_state) return;
  m_state = state;
  // Each change of state starts unmodified, so a new edit that nobody touches is cancelled and not
  // posted by CheckBrowseMode.
  m_modified = false;
  DataEvent(deUpdateState, 0);
}

// Switches the state without telling the links or clearing m_modified. Each use needs a
// RestoreState with the returned value.
TDataSetState TDataSet::SetTempState(TDataSetState state) {
  const TDataSetState old = m_state;
  m_state = state;
  return old;
}

void TDataSet::RestoreState(TDataSetState state) { m_state = state; }

void TDataSet::DataEvent(TDataEvent event, intptr_t info) {
  if (event == deFieldChange) {
    auto* field = reinterpret_cast<TField*>(info);
    // Data fields alone mark the record as modified; CheckBrowseMode uses the flag to choose
    // between Post and Cancel.
    if (field && field->FieldKind() == fkData &&
        (m_state == dsEdit || m_state == dsInsert || m_state == dsSetKey))
      m_modified = true;
    // A changed data field may feed calculated ones, so these are worked out again. The
    // dsCalcFields test keeps values set during a calculation from starting another one.
    if (field && m_state != dsSetKey && m_state != dsCalcFields && m_state != dsFilter && field->FieldKind() == fkData &&
        AutoCalcFields && (m_calcFieldsSize > 0) && ActiveBuffer())
      GetCalcFields(ActiveBuffer());
  }
  // While controls are disabled just state changes get through, so deUpdateRecord and
  // deCheckBrowseMode do not reach the links either. EnableControls makes up for the lost events
  // with one deDataSetChange.
  if (m_disableCount > 0 && event != deUpdateState) return;
  if (m_state == dsBlockRead && event != deUpdateState) return;
  for (TDataSource* s : std::vector<TDataSource*>(m_dataSources)) s->NotifyDataLinks(event, info);
}

void TDataSet::EnableControls() {
  // Calls nest: after two disables just the second enable sends the event. A call without a
  // matching disable does nothing.
  if (m_disableCount > 0 && --m_disableCount == 0) DataEvent(deDataSetChange, 0);
}

// The counterpart of TDataSource::IsLinkedTo, starting from a dataset. It ends when there is no
// further master source or when the chain returns to this dataset.
bool TDataSet::IsLinkedTo(const TDataSource* source) const {
  for (const TDataSet* ds = this; ds;) {
    const TDataSource* s = ds->GetDataSource();
    if (!s) return false;
    if (s == source) return true;
    ds = s->DataSet();
    if (ds == this) return true;
  }
  return false;
}

// --- Buffers ---

void TDataSet::UpdateBufferCount() {
  if (!m_internalOpenComplete) return;
  // The window has to satisfy the most demanding link, and holds one record when there is none.
  int32_t count = 1;
  for (TDataSource* s : m_dataSources)
    for (TDataLink* l : s->m_links) count = std::max(count, l->BufferCount());
  SetBufferCount(count);
}

void TDataSet::SetBufferCount(int32_t count) {
  // The second test covers buffers that are missing or left over although the count is unchanged.
  if (count == m_bufferCount && !m_buffers.empty() == (count > 0)) return;
  const int32_t oldActive = m_activeRecord;
  // One buffer more than the window is the spare into which the next record is read: a window of
  // 10 rows takes 11 buffers.
  SetBufListSize(count > 0 ? count + 1 : 0);
  m_bufferCount = count;
  if (count == 0) {
    m_recordCount = m_activeRecord = 0;
    m_currentRecord = -1;
    return;
  }
  if (m_recordCount > count) {
    // Keep the active record inside the smaller window.
    const int32_t shift = std::max(0, oldActive - (count - 1));
    for (int32_t i = 0; i < shift; ++i) MoveBuffer(0, m_recordCount - 1);
    m_activeRecord = oldActive - shift;
    m_recordCount = count;
    m_currentRecord = -1;
  }
  // Not during an edit or insert, since reading more rows would move the cursor away from the
  // record being worked on.
  if (m_state != dsInsert && m_state != dsEdit) GetNextRecords();
}

void TDataSet::SetBufListSize(int32_t count) {
  while (static_cast<int32_t>(m_buffers.size()) > count) {
    // The spare (temp) buffer is always the last: freed first.
    TRecordBuffer b = m_buffers.back();
    m_buffers.pop_back();
    FreeRecordBuffer(b);
  }
  while (static_cast<int32_t>(m_buffers.size()) < count) m_buffers.push_back(AllocRecordBuffer());
}

// Frees each buffer before allocating again, so the rows are lost and the window is empty
// afterwards. The caller has to read the records again.
void TDataSet::ReallocateBuffers() {
  const int32_t count = m_bufferCount;
  SetBufListSize(0);
  SetBufListSize(count > 0 ? count + 1 : 0);
  m_recordCount = 0;
  m_activeRecord = 0;
  m_currentRecord = -1;
}

// Moves the pointer and not the record, and the buffers in between close the gap. With A, B, C and
// a spare S, moving 0 to 3 gives B, C, S, A; moving 3 to 0 gives S, A, B, C.
void TDataSet::MoveBuffer(int32_t from, int32_t to) {
  if (from == to) return;
  TRecordBuffer b = m_buffers[from];
  if (from < to)
    std::copy(m_buffers.begin() + from + 1, m_buffers.begin() + to + 1, m_buffers.begin() + from);
  else
    std::copy_backward(m_buffers.begin() + to, m_buffers.begin() + from, m_buffers.begin() + from + 1);
  m_buffers[to] = b;
}

void TDataSet::ClearBuffers() {
  m_recordCount = 0;
  m_activeRecord = 0;
  // With -1 no buffer counts as the cursor's row, so the next SetCurrentRecord really moves the
  // cursor.
  m_currentRecord = -1;
  // An empty window is at both ends at once, which ends a loop over Eof straight away;
  // ActivateBuffers clears both flags when a record arrives.
  m_bof = true;
  m_eof = true;
}

void TDataSet::ActivateBuffers() {
  m_recordCount = 1;
  m_activeRecord = 0;
  m_currentRecord = 0;
  m_bof = false;
  m_eof = false;
}

TRecordBuffer TDataSet::ActiveBuffer() const {
  // During an insert there is a buffer to work on even when no record has been counted yet.
  if (m_buffers.empty() || (m_recordCount == 0 && m_state != dsInsert)) return nullptr;
  return m_buffers[m_activeRecord];
}

void TDataSet::SetCurrentRecord(int32_t index) {
  if (m_currentRecord == index) return;
  TRecordBuffer b = m_buffers[index];
  // A row flagged bfBOF or bfEOF is a new one without a neighbour to stand on, set up by Insert on
  // an empty dataset or by Append. The cursor then goes to that end instead of to a bookmark.
  switch (GetBookmarkFlag(b)) {
    case bfCurrent:
    case bfInserted: InternalSetToRecord(b); break;
    case bfBOF: InternalFirst(); break;
    case bfEOF: InternalLast(); break;
  }
  m_currentRecord = index;
}

void TDataSet::UpdateCursorPos() {
  if (m_recordCount > 0) SetCurrentRecord(m_activeRecord);
}

bool TDataSet::GetNextRecord() {
  TGetMode mode = gmNext;
  if (m_recordCount > 0) {
    SetCurrentRecord(m_recordCount - 1);
    if (m_state == dsInsert && m_currentRecord == m_activeRecord && GetBookmarkFlag(ActiveBuffer()) == bfCurrent)
      mode = gmCurrent;
  }
  // The record goes into the spare buffer, so a failed read leaves the window as it was. The
  // cursor may have moved all the same, hence the CursorPosChanged.
  if (GetRecord(m_buffers[m_recordCount], mode, true) != grOK) {
    CursorPosChanged();
    return false;
  }
  // A first record starts the window and one with room grows it. In a full window the oldest row
  // moves to the end and becomes the new spare, so m_activeRecord then stands for the record after
  // the one it stood for before.
  if (m_recordCount == 0)
    ActivateBuffers();
  else if (m_recordCount < m_bufferCount)
    ++m_recordCount;
  else
    MoveBuffer(0, m_recordCount);
  m_currentRecord = m_recordCount - 1;
  return true;
}

bool TDataSet::GetPriorRecord() {
  if (m_recordCount > 0) SetCurrentRecord(0);
  if (GetRecord(m_buffers[m_recordCount], gmPrior, true) != grOK) {
    CursorPosChanged();
    return false;
  }
  if (m_recordCount == 0) {
    ActivateBuffers();
  } else {
    MoveBuffer(m_recordCount, 0);
    // The new row went to the front. With room left the active index moves along and stays on its
    // record; in a full window the last row has become the spare and the index is kept.
    if (m_recordCount < m_bufferCount) {
      ++m_recordCount;
      ++m_activeRecord;
    }
  }
  m_currentRecord = 0;
  return true;
}

int32_t TDataSet::GetNextRecords() {
  int32_t n = 0;
  while (m_recordCount < m_bufferCount && GetNextRecord()) ++n;
  return n;
}

int32_t TDataSet::GetPriorRecords() {
  int32_t n = 0;
  while (m_recordCount < m_bufferCount && GetPriorRecord()) ++n;
  return n;
}

// --- Navigation ---

void TDataSet::CheckBrowseMode() {
  CheckActive();
  // Sent before the own edit is settled, so detail datasets finish theirs first.
  DataEvent(deCheckBrowseMode, 0);
  switch (m_state) {
    case dsEdit:
    case dsInsert:
      if (m_modified)
        Post();
      else
        Cancel();
      break;
    case dsSetKey: Post(); break;
    default: break;
  }
}

void TDataSet::First() {
  CheckBrowseMode();
  DoBeforeScroll();
  // The old rows are dropped before the cursor moves, so the window is filled afresh from the
  // first record.
  ClearBuffers();
  try {
    InternalFirst();
    GetNextRecords();
  } catch (...) {
    // The window may be partly filled, so the links are told to redraw before the error goes on;
    // DoAfterScroll is left out.
    m_bof = true;
    DataEvent(deDataSetChange, 0);
    throw;
  }
  // Set after the reading, because the first record read clears the flag in ActivateBuffers.
  m_bof = true;
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalLast();
    // Fills the window backwards from the end, each record going in front of the others, so the
    // last one ends at the bottom.
    GetPriorRecords();
    if (m_recordCount > 0) m_activeRecord = m_recordCount - 1;
  } catch (...) {
    m_eof = true;
    DataEvent(deDataSetChange, 0);
    throw;
  }
  m_eof = true;
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

void TDataSet::Next() {
  if (m_blockReadSize > 0)
    BlockReadNext();
  else
    MoveBy(1);
}

void TDataSet::Prior() { MoveBy(-1); }

int32_t TDataSet::MoveBy(int32_t distance) {
  CheckBrowseMode();
  int32_t result = 0;
  DoBeforeScroll();
  if ((distance > 0 && !m_eof) || (distance < 0 && !m_bof)) {
    // Both flags start cleared and are set again when a read fails. Eof therefore turns true on
    // the attempt to go past the last record, not on reaching it, so a loop over Eof still handles
    // that record.
    m_bof = m_eof = false;
    int32_t scroll = 0;
    auto finish = [&] {
      DataEvent(deDataSetScroll, scroll);
      DoAfterScroll();
    };
    try {
      while (distance > 0) {
        if (m_activeRecord < m_recordCount - 1) {
          ++m_activeRecord;
        } else {
          const int32_t i = m_recordCount < m_bufferCount ? 0 : 1;
          if (GetNextRecord()) {
            scroll -= i;
          } else {
            m_eof = true;
            break;
          }
        }
        --distance;
        ++result;
      }
      while (distance < 0) {
        if (m_activeRecord > 0) {
          --m_activeRecord;
        } else {
          const int32_t i = m_recordCount < m_bufferCount ? 0 : 1;
          if (GetPriorRecord()) {
            scroll += i;
          } else {
            m_bof = true;
            break;
          }
        }
        ++distance;
        --result;
      }
    } catch (...) {
      DataEvent(deDataSetScroll, scroll);
      throw;
    }
    finish();
  }
  return result;
}

// Rebuilds the window around the cursor's record. With rmExact that record must still exist;
// without it the next and then the prior record may take its place, and when none can be read the
// dataset shows as empty.
void TDataSet::Resync(uint8_t mode) {
  if (mode & rmExact) {
    CursorPosChanged();
    if (GetRecord(m_buffers[m_recordCount], gmCurrent, true) != grOK) DatabaseError("Record not found", this);
  } else if (GetRecord(m_buffers[m_recordCount], gmCurrent, false) != grOK &&
             GetRecord(m_buffers[m_recordCount], gmNext, false) != grOK &&
             GetRecord(m_buffers[m_recordCount], gmPrior, false) != grOK) {
    ClearBuffers();
    DataEvent(deDataSetChange, 0);
    return;
  }
  // The number of rows wanted above the record: half the window when centred, so 5 of 11,
  // otherwise as many as before, so the record stays on its line.
  int32_t count = (mode & rmCenter) ? (m_bufferCount - 1) / 2 : m_activeRecord;
  // The record just read sits in the spare buffer; it moves to the front and ActivateBuffers makes
  // it the whole window.
  MoveBuffer(m_recordCount, 0);
  ActivateBuffers();
  try {
    while (count > 0 && GetPriorRecord()) --count;
    GetNextRecords();
    // Near the end of the data there are too few rows below, so the rest of the window is filled
    // from above.
    GetPriorRecords();
  } catch (...) {
    DataEvent(deDataSetChange, 0);
    throw;
  }
  DataEvent(deDataSetChange, 0);
}

bool TDataSet::FindRecord(bool, bool) { return false; }

// --- Editing ---

void TDataSet::CheckCanModify() {
  if (!GetCanModify()) DatabaseError("Cannot modify a read-only dataset", this);
}

// Repeats the operation until it succeeds or the handler gives up. Without a handler the action
// stays daFail and the error passes on, daAbort turns it into EAbort, and another action tries
// again. The cursor is set before each attempt, as a handler may have moved it. Exceptions other
// than EDatabaseError bypass the handler.
void TDataSet::CheckOperation(void (TDataSet::*operation)(), const TErrorEvent& errorEvent) {
  for (;;) {
    try {
      UpdateCursorPos();
      (this->*operation)();
      return;
    } catch (EDatabaseError& e) {
      TDataAction action = daFail;
      if (errorEvent) errorEvent(*this, e, action);
      if (action == daFail) throw;
      if (action == daAbort) throw EAbort();
    }
  }
}

void TDataSet::Edit() {
  if (m_state == dsEdit || m_state == dsInsert) return;
  // There is no record to edit in an empty dataset, so a new one is started.
  if (m_recordCount == 0) return Insert();
  CheckBrowseMode();
  CheckCanModify();
  Fire(BeforeEdit);
  // Done while the state is still dsBrowse, so a refused edit leaves the dataset browsing and the
  // links are told nothing.
  CheckOperation(&TDataSet::DoInternalEdit, OnEditError);
  GetCalcFields(ActiveBuffer());
  SetState(dsEdit);
  DataEvent(deRecordChange, 0);
  Fire(AfterEdit);
}

void TDataSet::InitRecord(TRecordBuffer buffer) {
  InternalInitRecord(buffer);
  ClearCalcFields(buffer);
  SetBookmarkFlag(buffer, bfInserted);
}

// The steps that may refuse, such as an edit that cannot be posted or a read-only dataset, come
// before Insert and Append touch the buffers.
void TDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  CheckCanModify();
  Fire(BeforeInsert);
  DoBeforeScroll();
}

void TDataSet::EndInsertAppend() {
  // The state changes before OnNewRecord, so its handler can already give fields their default
  // values.
  SetState(dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    // A failing handler undoes the insert as Cancel would: the window is read again around the old
    // place, and the error goes on.
    UpdateCursorPos();
    FreeFieldBuffers();
    SetState(dsBrowse);
    Resync(0);
    throw;
  }
  // Defaults set by OnNewRecord do not count as input, so moving off an untouched new record
  // cancels it instead of posting it.
  m_modified = false;
  DataEvent(deDataSetChange, 0);
  Fire(AfterInsert);
  DoAfterScroll();
}

void TDataSet::DoOnNewRecord() { Fire(OnNewRecord); }

void TDataSet::Insert() {
  BeginInsertAppend();
  std::vector<uint8_t> oldCurrent;
  const bool hadRecord = m_recordCount > 0;
  if (hadRecord) {
    // The bookmark of the record under the new row is saved first, since the row gets it below as
    // its place in the data.
    oldCurrent.resize(m_bookmarkSize);
    GetBookmarkData(ActiveBuffer(), oldCurrent.data());
  }
  // The spare buffer becomes the new row at the active position and the rows from there on move
  // down; in a full window the last one drops out and is the spare.
  MoveBuffer(m_recordCount, m_activeRecord);
  TRecordBuffer b = m_buffers[m_activeRecord];
  InitRecord(b);
  if (!hadRecord)
    SetBookmarkFlag(b, bfBOF);
  else
    SetBookmarkData(b, oldCurrent.data());
  if (m_recordCount < m_bufferCount) ++m_recordCount;
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::Append() {
  BeginInsertAppend();
  ClearBuffers();
  TRecordBuffer b = m_buffers[0];
  InitRecord(b);
  // Makes SetCurrentRecord go to the end of the data, so the reads below fetch the last records
  // and put them above the new row. In a window of 5 rows that is four records and the new one at
  // index 4.
  SetBookmarkFlag(b, bfEOF);
  m_recordCount = 1;
  m_bof = false;
  GetPriorRecords();
  m_activeRecord = m_recordCount - 1;  // the new buffer moved to the end
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::InsertRecordValues(const std::vector<TzrVariant>& values, bool append) {
  if (append)
    Append();
  else
    Insert();
  try {
    // Values go by position. One that falls on a calculated or read-only field is skipped but
    // still uses up its place, and surplus values are ignored.
    for (size_t i = 0; i < values.size() && i < m_fields.size(); ++i)
      if (m_fields[i]->FieldKind() == fkData && !m_fields[i]->ReadOnly) m_fields[i]->SetValue(values[i]);
    Post();
  } catch (...) {
    // A refused value or post cancels the new record, so the caller does not get back a dataset
    // that is still inserting.
    Cancel();
    throw;
  }
}

void TDataSet::CheckRequiredFields() {
  for (const auto& f : m_fields)
    if (f->Required && !f->ReadOnly && f->FieldKind() == fkData && f->IsNull())
      DatabaseError("Field '" + f->DisplayName() + "' must have a value", this);
}

// An override that does not call this one loses the check for required fields.
void TDataSet::InternalPost() { CheckRequiredFields(); }

void TDataSet::Post() {
  // Sent while the state still allows writing, so controls can put their pending input into the
  // fields before the record is checked.
  DataEvent(deUpdateRecord, 0);
  switch (m_state) {
    case dsEdit:
    case dsInsert:
      DataEvent(deCheckBrowseMode, 0);
      Fire(BeforePost);
      CheckOperation(&TDataSet::DoInternalPost, OnPostError);
      FreeFieldBuffers();
      SetState(dsBrowse);
      // The window is read again, since a posted record may have a different place in the order.
      Resync(0);
      Fire(AfterPost);
      break;
    default: break;
  }
}

void TDataSet::Cancel() {
  switch (m_state) {
    case dsEdit:
    case dsInsert: {
      DataEvent(deCheckBrowseMode, 0);
      Fire(BeforeCancel);
      // Remembered here because SetState changes m_state before it is needed again.
      const bool wasInsert = m_state == dsInsert;
      UpdateCursorPos();
      if (m_state == dsEdit) InternalCancel();
      FreeFieldBuffers();
      SetState(dsBrowse);
      // The row the cursor was matched to was the cancelled one, so its index no longer says
      // anything about the cursor.
      if (wasInsert) CursorPosChanged();
      Resync(0);
      Fire(AfterCancel);
      break;
    }
    default: break;
  }
}

void TDataSet::Delete() {
  CheckActive();
  // A record that is not posted yet has nothing to delete, so the insert is cancelled instead.
  if (m_state == dsInsert || m_state == dsSetKey) return Cancel();
  if (m_recordCount == 0) DatabaseError("Cannot perform this operation on an empty dataset", this);
  DataEvent(deCheckBrowseMode, 0);
  Fire(BeforeDelete);
  DoBeforeScroll();
  CheckOperation(&TDataSet::DoInternalDelete, OnDeleteError);
  FreeFieldBuffers();
  SetState(dsBrowse);
  // The row is gone, so the next record takes its place, or the prior one when the last was
  // deleted, or the window is left empty.
  Resync(0);
  Fire(AfterDelete);
  DoAfterScroll();
}

// --- Fields ---

TField* TDataSet::FindField(std::string_view name) const {
  for (const auto& f : m_fields)
    if (zrSameText(f->FieldName(), name)) return f.get();
  return nullptr;
}

TField& TDataSet::FieldByName(std::string_view name) const {
  if (TField* f = FindField(name)) return *f;
  DatabaseError("Field '" + std::string(name) + "' not found", this);
}

std::vector<TField*> TDataSet::GetFieldList(std::string_view names) const {
  std::vector<TField*> out;
  for (const std::string& n : SplitNames(names)) out.push_back(&FieldByName(n));
  return out;
}

TField& TDataSet::AddField(std::string name, TFieldType type, int32_t size, TFieldKind kind) {
  CheckInactive();
  if (FindField(name)) DatabaseError("Duplicate field name '" + name + "'", this);
  return *m_fields.emplace_back(std::make_unique<TField>(*this, std::move(name), type, size, kind));
}

void TDataSet::CreateFields() {
  if (!m_fields.empty()) {
    // Persistent fields: data fields take their definition's number and,
    // for strings, its size.
    for (auto& f : m_fields) {
      if (f->FieldKind() != fkData) continue;
      const TFieldDef* def = FieldDefs.Find(f->FieldName());
      if (!def) DatabaseError("Field '" + f->FieldName() + "' not found", this);
      f->FieldNo = def->fieldNo;
      // The size is fixed when a field is made, so a text field of another size is replaced by a
      // new object. Pointers and references to the old one end here, and a property added to
      // TField has to be copied here as well to survive.
      if (f->DataType() == ftString && f->Size() != def->size) {
        auto g = std::make_unique<TField>(*this, f->FieldName(), f->DataType(), def->size, fkData);
        g->FieldNo = def->fieldNo;
        g->ReadOnly = f->ReadOnly;
        g->Required = def->required;
        g->Visible = f->Visible;
        g->DisplayLabel = f->DisplayLabel;
        g->OnChange = f->OnChange;
        g->OnValidate = f->OnValidate;
        f = std::move(g);
      }
    }
    // Tells DestroyDefaultFields to keep these fields; it removes just those made from the
    // definitions below.
    m_defaultFields = false;
  } else {
    for (const TFieldDef& def : FieldDefs) {
      // GetVclFieldInfoForField gives ftUnknown for hidden fields and types without mapper; such a
      // definition gets no field.
      if (def.dataType == ftUnknown) continue;
      auto& f = *m_fields.emplace_back(
          std::make_unique<TField>(*this, def.name, def.dataType, def.size, def.internalCalc ? fkInternalCalc : fkData));
      f.FieldNo = def.fieldNo;
      f.Required = def.required;
      if (def.internalCalc) f.ReadOnly = true;
    }
    m_defaultFields = true;
  }
  // Lays the calculated values out one after another, each with one byte more than its data.
  // Fields of 8 and 21 bytes get the offsets 0 and 9, and the total is 31.
  m_calcFieldsSize = 0;
  for (auto& f : m_fields)
    if (f->Calculated()) {
      f->Offset = m_calcFieldsSize;
      m_calcFieldsSize += 1 + f->DataSize();
    }
}

void TDataSet::DestroyDefaultFields() {
  if (m_defaultFields) m_fields.clear();
  m_defaultFields = false;
}

void TDataSet::BindFields(bool /*binding*/) {}

// --- Calculated fields ---

void TDataSet::GetCalcFields(TRecordBuffer buffer) {
  // With no calculated fields the size is 0 and reading a record costs nothing here.
  if (!buffer || m_calcFieldsSize == 0) return;
  TTempState calc(*this, dsCalcFields, buffer);
  CalculateFields(buffer);
}

void TDataSet::CalculateFields(TRecordBuffer buffer) {
  // Buffers are used again for other records, so old results must go first; a lookup that finds
  // nothing then leaves its field empty.
  ClearCalcFields(buffer);
  for (auto& f : m_fields)
    if (f->FieldKind() == fkLookup) CalculateLookupField(*f);
  // Runs after the lookups, so the handler can work with their results.
  if (AutoCalcFields || m_state != dsInternalCalc) Fire(OnCalcFields);
}

void TDataSet::CalculateLookupField(TField& field) {
  if (!field.LookupDataSet || !field.LookupDataSet->Active()) return;
  std::vector<TzrVariant> keys;
  for (TField* k : GetFieldList(field.KeyFields)) {
    keys.push_back(k->Value());
    // One missing key value is enough to give up, and the field stays empty.
    if (zrIsNull(keys.back())) return;
  }
  std::vector<TzrVariant> r = field.LookupDataSet->Lookup(field.LookupKeyFields, keys, field.LookupResultField);
  if (!r.empty() && !zrIsNull(r[0])) field.SetValue(r[0]);
}

// --- Bookmarks ---

bool TDataSet::BookmarkAvailable() const {
  // A new row is flagged differently from bfCurrent and so has no bookmark until it is posted.
  return m_state == dsBrowse || m_state == dsEdit || m_state == dsBlockRead || m_state == dsInsert
             ? (ActiveBuffer() && m_recordCount > 0 &&
                const_cast<TDataSet*>(this)->GetBookmarkFlag(ActiveBuffer()) == bfCurrent)
             : false;
}

TBookmark TDataSet::GetBookmark() {
  TBookmark b;
  // The empty result is a valid answer that GotoBookmark ignores, so the two can be paired without
  // a test.
  if (!BookmarkAvailable()) return b;
  b.resize(m_bookmarkSize);
  GetBookmarkData(ActiveBuffer(), b.data());
  return b;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  if (bookmark.empty()) return;
  CheckBrowseMode();
  DoBeforeScroll();
  InternalGotoBookmark(bookmark.data());
  // With rmExact a record that has vanished raises an error instead of showing a neighbour.
  Resync(rmExact | rmCenter);
  DoAfterScroll();
}

// --- Reading every record ---

void TDataSet::ReadRecords(const TRecordVisit& visit) {
  // The position is kept to return to after the pass. An empty dataset gives no bookmark and no
  // visit, as First leaves Eof set.
  const TBookmark here = GetBookmark();
  for (First(); !Eof(); Next()) {
    const TBookmark b = GetBookmark();
    visit(b);
  }
  if (!here.empty()) GotoBookmark(here);
}

// --- Searches, streams, block reads ---

bool TDataSet::Locate(std::string_view, const std::vector<TzrVariant>&, uint8_t) { return false; }

// No result means not found, so a lookup field on a dataset that does not override this stays
// empty.
std::vector<TzrVariant> TDataSet::Lookup(std::string_view, const std::vector<TzrVariant>&, std::string_view) {
  return {};
}

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField& field, uint8_t) {
  DatabaseError("Field '" + field.FieldName() + "' is not a BLOB", this);
}

void TDataSet::SetBlockReadSize(int32_t value) {
  if (value > 0) {
    CheckActive();
    m_blockReadSize = value;
    // In this state DataEvent holds back everything but state changes, and Next goes through
    // BlockReadNext, so rows pass without redrawing controls.
    SetState(dsBlockRead);
  } else {
    m_blockReadSize = value;
    // Resets the state just when it was block reading, so a call with 0 does not end an edit in
    // progress.
    if (m_state == dsBlockRead) SetState(dsBrowse);
  }
}
