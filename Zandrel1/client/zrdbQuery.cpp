#include "zrdbQuery.h"

#include "zrsdDataDictionary.h"

namespace {

// Raises the failure of a stage from its message stream.
[[noreturn]] void RaiseStage(const TzrComponent& component, int32_t code, const char* what,
                             const std::vector<uint8_t>& stream) {
  std::string text;
  const TzrStatus s = zrReadSqlErrorText(stream, text);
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
    out.cursor.reset();
    if (stage == 0 || stage == 4) component.RaiseError(code);
    if (stage == 1) RaiseStage(component, code, "Query preparation failed: ", prepareMessages);
    if (stage == 2) RaiseStage(component, code, "Query set parameters failed: ", paramMessages);
    RaiseStage(component, code, "Query execution failed: ", result);
  }
  const TzrStatus s = zrReadSqlResult(result, out.cursor != nullptr, &dictionary, out.result);
  if (!s.ok()) {
    out.cursor.reset();
    component.RaiseError(s.Code(), "Query execution failed: " + s.Text());
  }
  if (!out.cursor) dictionary.Clear();
  out.result.live = out.result.live && requestLive;
}
