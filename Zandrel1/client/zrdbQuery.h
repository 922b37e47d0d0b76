// zrdbQuery: the dataset over the result of one SQL statement, and the one
// direct execution behind it.
//
// An execution runs the engine text (zrdbSqlText.h) with its parameters in
// one engine call (prepare, set parameters, execute) and reports a failure
// by the stage it reached:
//   stage 1     "Query preparation failed: " CR LF + the prepare messages
//   stage 2     "Query set parameters failed: " CR LF + the parameter messages
//   stage 3     "Query execution failed: " CR LF + the result stream's text
//   stage 0, 4  the code alone
// A failing stage whose messages are empty raises its code alone; messages
// that are damaged raise 15360.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "zrdbEngine.h"
#include "zrdbErrors.h"
#include "zrdbSqlText.h"

// What one execution left.
struct TzrQueryExecution {
  std::unique_ptr<TzrClientEngineCursor> cursor;  // the result cursor; none for a statement without rows
  TzrSqlResult result;                            // live is set only when asked for
};

// Runs engineText ("No SQL statement specified" when empty) on database with
// the time-out, the parameters (none: not sent) and open mode 2 when
// requestLive, else 0. With a result cursor its definition is loaded into
// dictionary; without one dictionary is cleared. Failures are raised in
// component's name, and no result cursor survives a failure.
void zrQueryExecDirect(const TzrComponent& component, TzrClientEngineDatabase& database, uint32_t timeout,
                       const std::string& engineText, const TzrSqlParamList* params, bool requestLive,
                       TzrDataDictionary& dictionary, TzrQueryExecution& out);
