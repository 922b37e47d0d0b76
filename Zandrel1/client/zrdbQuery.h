// zrdbQuery: the dataset over the result of one SQL statement (TzrQuery),
// the link that takes its parameters from a master, and the one direct
// execution behind it.
//
// A query is run again on every open; closing it frees its result cursor. A
// statement that returns no rows leaves the query closed after the run, with
// its rows affected. The result is modifiable only when RequestLive asked for
// it and the engine made it live, and neither the query nor its database is
// read-only.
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

#include "zrdbDataset.h"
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

// --- The query dataset ---

class TzrQuery;

// Takes a query's parameter values from a master data source and runs the
// query again when the master moves.
class TzrQueryDataLink final : public TDataLink {
 public:
  explicit TzrQueryDataLink(TzrQuery& query) : m_query(query) {}
  TzrQuery& DetailDataSet() const { return m_query; }

 protected:
  void ActiveChanged() override;
  void RecordChanged(TField* field) override;
  void CheckBrowseMode() override;

 private:
  void Refresh();
  TzrQuery& m_query;
};

class TzrQuery : public TzrDataset {
 public:
  TzrQuery();
  ~TzrQuery() override;
  const char* ClassName() const override { return "TzrQuery"; }

  // The SQL text. A different text closes the query; with ParamCheck the
  // parameters are made again from it (values carried over by name).
  const std::string& SQL() const { return m_sql; }
  void SetSQL(const std::string& text);
  // The text the engine runs: each parameter reference replaced by "?".
  const std::string& EngineText() const { return m_engineText; }
  bool ParamCheck = true;

  TParams& Params() { return m_params; }
  // Takes the values of parameters with equal names.
  void SetParams(const TParams& params) { m_params.AssignValues(params); }
  // Raises "Parameter '%s' not found" for an unknown name.
  TParam& ParamByName(std::string_view name) { return m_params.ParamByName(name); }

  bool RequestLive() const { return m_requestLive; }
  void SetRequestLive(bool value);  // inactive check when it changes
  bool ReadOnly() const { return m_readOnly; }
  void SetReadOnly(bool value) { m_readOnly = value; }

  TDataSource* GetDataSource() const override { return m_dataLink.DataSource(); }
  // A source linked back to this query raises "Circular data link with data
  // source [%s]".
  void SetDataSource(TDataSource* source);

  // Runs a statement that returns no rows; the query must be closed.
  void ExecSQL();

  // Of the last execution.
  int32_t RowsAffected() const { return m_rowsAffected; }
  int32_t RecordsRead() const { return m_recordsRead; }
  bool Live() const { return m_live; }
  const std::vector<std::string>& LogLines() const { return m_logLines; }

  // --- Provider support ---
  TParams& PSGetParams() { return m_params; }
  void PSSetParams(const TParams& params);
  void PSSetCommandText(const std::string& text) {
    if (!text.empty()) SetSQL(text);
  }
  // The one table after FROM, "" when there is none or more than one.
  std::string PSGetTableName() const;
  // An index over the ORDER BY columns (descending ones in DescFields);
  // empty Fields when the text has no ORDER BY.
  TIndexDef PSGetDefaultOrder() const;

 protected:
  void OpenEngineCursor() override;
  bool GetCanModify() override;

 private:
  friend class TzrQueryDataLink;
  // Parameters from the master, the list, one direct execution.
  void Execute();
  TzrSqlParamList BuildParamList() const;

  std::string m_sql, m_engineText;
  TParams m_params;
  bool m_requestLive = false, m_readOnly = false;
  TzrQueryDataLink m_dataLink{*this};
  int32_t m_rowsAffected = -1;
  int32_t m_recordsRead = 0;
  bool m_live = false;
  std::vector<std::string> m_logLines;
};

// The provider's statement: a query on the dataset's database whose "?"
// markers become :P1, :P2, ... in turn, given the parameters and opened.
// Answers its rows affected; resultSet (when given) receives the query,
// which is freed otherwise.
int32_t zrPSExecuteStatement(TzrDataset& dataSet, const std::string& text, const TParams& params,
                             std::unique_ptr<TzrQuery>* resultSet);
