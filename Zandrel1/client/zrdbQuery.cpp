/*
 * Turns SQL text and parameter values into one engine call and keeps the cursor, dictionary and
 * counts that come back. SetSQL prepares the engine text and the parameter list in advance;
 * opening goes through OpenEngineCursor to Execute, while ExecSQL calls Execute itself and drops
 * the cursor afterwards. Execute collects a run in locals and moves it into the members only once
 * it has succeeded. The data link closes and reopens an active query when its master changes, so
 * that Execute reads the master's fields again.
 */
#include "zrdbQuery.h"

#include <algorithm>
#include <climits>

#include "zrdbConversion.h"
#include "zrsdDataDictionary.h"

namespace {

// Raises the failure of a stage from its message stream.
[[noreturn]] void RaiseStage(const TzrComponent& component, int32_t code, const char* what,
                             const std::vector<uint8_t>& stream) {
  std::string text;
  const TzrStatus s = zrReadSqlErrorText(stream, text);
  // The status comes first because text means something only after a good read; a bad one is
  // raised under the reader's own code instead of the stage's.
  if (!s.ok()) component.RaiseError(s.Code(), std::string(what) + s.Text());
  if (text.empty()) component.RaiseError(code);
  component.RaiseError(std::string(what) + "\r\n" + text);
}

}  // namespace

void zrQueryExecDirect(const TzrComponent& component, TzrClientEngineDatabase& database, uint32_t timeout,
                       const std::string& engineText, const TzrSqlParamList* params, bool requestLive,
                       TzrDataDictionary& dictionary, TzrQueryExecution& out) {
  out = TzrQueryExecution();
  if (engineText.empty()) component.RaiseError("No SQL statement specified");
  std::vector<uint8_t> prepareMessages, paramMessages, result;
  int32_t stage = 0;
  const int32_t code = database.ExecDirect(timeout, engineText, prepareMessages, params, paramMessages, out.cursor,
                                           requestLive ? 2 : 0, result, stage);
  if (code != 0) {
    // The cursor must go before the raises below, since each of them leaves the function.
    out.cursor.reset();
    if (stage == 0 || stage == 4) component.RaiseError(code);
    if (stage == 1) RaiseStage(component, code, "Query preparation failed: ", prepareMessages);
    if (stage == 2) RaiseStage(component, code, "Query set parameters failed: ", paramMessages);
    // Stage 3 and any unlisted stage end here. RaiseStage does not return, so the code below runs
    // only for code 0.
    RaiseStage(component, code, "Query execution failed: ", result);
  }
  // A successful call can still fail here: when its result stream cannot be read, the cursor is
  // dropped and the reader's code raised.
  const TzrStatus s = zrReadSqlResult(result, out.cursor != nullptr, &dictionary, out.result);
  if (!s.ok()) {
    out.cursor.reset();
    component.RaiseError(s.Code(), "Query execution failed: " + s.Text());
  }
  if (!out.cursor) dictionary.Clear();
  out.result.live = out.result.live && requestLive;
}

// --- TzrQuery ----------------------------------------------------------------

namespace {

bool IsBlobEngineType(TzrFieldType t) { return t == zrtBlob || t == zrtBlobMemo || t == zrtBlobGraphic; }

// The type a parameter the program set without a type takes from its value.
TFieldType TypeOfValue(const TzrVariant& v) {
  if (std::holds_alternative<bool>(v)) return ftBoolean;
  // The size of the integer picks the type: 2147483647 gives ftInteger, 2147483648 gives
  // ftLargeint.
  if (const int64_t* i = std::get_if<int64_t>(&v))
    return *i >= INT32_MIN && *i <= INT32_MAX ? ftInteger : ftLargeint;
  if (std::holds_alternative<double>(v)) return ftFloat;
  if (std::holds_alternative<std::string>(v)) return ftString;
  return ftUnknown;
}

}  // namespace

void TzrQueryDataLink::ActiveChanged() { Refresh(); }

// Only a change of the whole record, reported without a field, reruns the query; a change to a
// single master field does not.
void TzrQueryDataLink::RecordChanged(TField* field) {
  if (!field) Refresh();
}

void TzrQueryDataLink::CheckBrowseMode() {
  if (m_query.Active()) m_query.CheckBrowseMode();
}

// A closed query stays closed when the master moves. Controls are disabled around the close and
// open so they do not show the gap, and both exits enable them again to keep the calls paired. A
// master in dsSetKey is skipped because its buffer then holds search values, not a record.
void TzrQueryDataLink::Refresh() {
  if (!m_query.Active()) return;
  m_query.DisableControls();
  try {
    if (Active() && DataSet() && DataSet()->State() != dsSetKey) {
      m_query.Close();
      m_query.Open();
    }
  } catch (...) {
    m_query.EnableControls();
    throw;
  }
  m_query.EnableControls();
}

TzrQuery::TzrQuery() = default;

TzrQuery::~TzrQuery() {
  try {
    // An exception leaving a destructor would end the program, so a failing close is swallowed.
    Close();
  } catch (...) {
  }
}

void TzrQuery::SetSQL(const std::string& text) {
  // An equal text returns early, so the query stays open and its parameters stay untouched.
  // ParamCheck is read only when a different text arrives.
  if (text == m_sql) return;
  Close();
  CursorComponent().Deactivate();
  m_sql = text;
  if (ParamCheck) {
    std::vector<std::string> names;
    m_engineText = zrSqlEngineText(m_sql, &names);
    TParams fresh;
    for (const std::string& name : names) fresh.CreateParam(ftUnknown, name, ptUnknown);
    // Values move into the new list before it replaces the old one: going from :x to :x and :y
    // keeps the value of x and leaves y without one.
    fresh.AssignValues(m_params);
    m_params.Assign(fresh);
  } else {
    // Without ParamCheck the references stay in the text as written and m_params is not rebuilt.
    // The text is cut at its first NUL; with none, find gives npos and substr takes it all.
    m_engineText = m_sql.substr(0, m_sql.find('\0'));
  }
  DataEvent(dePropertyChange, 0);
}

void TzrQuery::SetRequestLive(bool value) {
  if (value == m_requestLive) return;
  CheckInactive();
  m_requestLive = value;
}

void TzrQuery::SetDataSource(TDataSource* source) {
  // The test precedes the assignment, so a refused source leaves the present link in place. Null
  // passes and unlinks.
  if (source && source->IsLinkedTo(this))
    RaiseErrorFmt("Circular data link with data source [%s]", source->Name.c_str());
  m_dataLink.SetDataSource(source);
}

bool TzrQuery::GetCanModify() {
  TzrDatabase* db = Database();
  return Active() && m_live && !m_readOnly && !(db && db->ReadOnly());
}

TzrSqlParamList TzrQuery::BuildParamList() const {
  TzrSqlParamList list;
  for (int i = 0; i < m_params.Count(); ++i) {
    const TParam& p = m_params[i];
    TzrSqlParamDesc d;
    d.Name = p.Name;
    // Type and size are inferred on a copy, so every run infers them anew: an untyped parameter
    // holding 5 goes as ftInteger, and as ftString once it holds "abc", with size 3.
    TParam typed = p;
    if (typed.DataType == ftUnknown) typed.DataType = TypeOfValue(p.Value);
    if (typed.DataType == ftString && typed.Size == 0)
      if (const std::string* s = std::get_if<std::string>(&p.Value)) typed.Size = static_cast<int32_t>(s->size());
    const int32_t dataSize = typed.GetDataSize();
    int32_t length = 0;
    TzrFieldType engineType{};
    TzrBaseVclFieldMapper::GetParamFieldInfo(typed.DataType, dataSize, length, engineType);
    d.DataType = engineType;
    if (IsBlobEngineType(engineType)) {
      // A BLOB value travels as its bytes (a memo's text without the
      // terminator its native form would carry).
      if (const std::string* s = std::get_if<std::string>(&p.Value)) d.Data.assign(s->begin(), s->end());
    } else if (length > 0) {
      // The max keeps a negative size from becoming a huge size_t. The value is written here in
      // native form, then converted into the length the mapper answered.
      std::vector<uint8_t> native(static_cast<size_t>(std::max(dataSize, 0)));
      typed.GetData(native.data());
      d.Data.resize(static_cast<size_t>(length));
      TzrBaseVclFieldMapper::ConvertParamValue(typed.DataType, dataSize, native.data(), d.Data.data());
    }
    list.push_back(std::move(d));
  }
  return list;
}

void TzrQuery::Execute() {
  if (m_dataLink.Active() && m_dataLink.DataSet()) {
    TDataSet& master = *m_dataLink.DataSet();
    for (int i = 0; i < m_params.Count(); ++i) {
      TParam& p = m_params[i];
      // Bound marks a value the master must not replace. It is cleared again after the assignment,
      // because a parameter left bound would be skipped on the next run and keep the old master
      // value.
      if (p.Bound) continue;
      p.AssignField(master.FieldByName(p.Name));
      p.Bound = false;
    }
  }
  // Parameters are converted and the text checked before Activate, so a failure in either leaves
  // the cursor component as it was.
  const TzrSqlParamList list = BuildParamList();
  m_logLines.clear();
  if (m_engineText.empty()) RaiseError("No SQL statement specified");
  CursorComponent().Activate();
  // Reset before the call, so a failed run shows -1, 0 and false rather than the figures of the
  // run before.
  m_rowsAffected = -1;
  m_recordsRead = 0;
  m_live = false;
  auto dictionary = std::make_unique<TzrDataDictionary>();
  TzrQueryExecution run;
  zrQueryExecDirect(*this, *Database()->EngineDatabase(), EffectiveTimeout(), m_engineText,
                    list.empty() ? nullptr : &list, m_requestLive, *dictionary, run);
  m_rowsAffected = run.result.rowsAffected;
  m_recordsRead = run.result.recordsRead;
  m_live = run.result.live;
  m_logLines = std::move(run.result.logLines);
  m_dictionary = std::move(dictionary);
  m_engineCursor = std::move(run.cursor);
  if (m_engineCursor) {
    int recRev = 0;
    // Only the presence of the field is kept; its position in recRev is not used.
    m_hasRecRev = m_dictionary->HasRecRevField(recRev);
  }
}

void TzrQuery::OpenEngineCursor() { Execute(); }

void TzrQuery::ExecSQL() {
  CheckInactive();
  try {
    Execute();
  } catch (...) {
    m_engineCursor.reset();
    CursorComponent().Deactivate();
    throw;
  }
  try {
    // The cursor is released while the component is still active. A failure here is swallowed
    // because the statement has already run and its rows affected stand.
    m_engineCursor.reset();
  } catch (...) {
  }
  CursorComponent().Deactivate();
}

void TzrQuery::PSSetParams(const TParams& params) {
  // An empty list changes nothing, not even closing the query.
  if (params.Count() == 0) return;
  m_params.Assign(params);
  Close();
}

std::string TzrQuery::PSGetTableName() const { return zrSqlTableName(m_sql); }

TIndexDef TzrQuery::PSGetDefaultOrder() const { return zrSqlOrderByIndex(m_sql); }

int32_t zrPSExecuteStatement(TzrDataset& dataSet, const std::string& text, const TParams& params,
                             std::unique_ptr<TzrQuery>* resultSet) {
  auto query = std::make_unique<TzrQuery>();
  query->SetDatabase(dataSet.Database());
  std::string sql = text;
  int n = 0;
  // Each marker is replaced and the search resumes behind the new name: "a = ? AND b = ?" becomes
  // "a = :P1 AND b = :P2".
  for (size_t at = sql.find('?'); at != std::string::npos; at = sql.find('?', at)) {
    const std::string name = ":P" + std::to_string(++n);
    sql.replace(at, 1, name);
    at += name.size();
  }
  query->SetSQL(sql);
  query->Params().AssignValues(params);
  for (int i = 0; i < params.Count() && i < query->Params().Count(); ++i) {
    // By position: the provider's parameters stand for the markers in order.
    TParam& p = query->Params()[i];
    // Copying the whole parameter also brings the provider's name, so the :Pn name is put back.
    // The loop stops at the shorter list: three parameters for two markers use the first two.
    const std::string name = p.Name;
    p = params[i];
    p.Name = name;
  }
  query->Open();
  // Read before the move below, which leaves query null.
  const int32_t rows = query->RowsAffected();
  if (resultSet) *resultSet = std::move(query);
  return rows;
}
