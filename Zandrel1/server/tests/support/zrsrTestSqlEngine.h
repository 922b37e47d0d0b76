// A small SQL engine for tests of direct execution and of the client query,
// speaking the SQL engine's contract: prepare, parameters by position ("?"
// markers), execute writing the result stream; on failure each stream holds a
// 32-bit length and the message.
//
// Statements it understands (words separated by blanks):
//   SELECT <table> [?]       a result cursor on the table, opened with the
//                            open mode given; live only in mode 2
//   SELECT LIVE <table> [?]  the same, always claiming a live result
//   UPDATE <n> [?]           no cursor; n rows affected (with "?": the first
//                            parameter's 32-bit value); log lines
//                            "Updated <n> rows", "" and "done"
//   DELETE                   no cursor, 0 rows affected, one log line "done"
//   FAIL EXECUTE [QUIET]     execution fails with 9986 and the message
//                            "Execution failed" (QUIET: an empty message)
// Text after "--" is ignored. Records read is the first parameter's 32-bit
// value for a SELECT with one, else the number of parameters. Anything else fails to prepare
// with "SQL syntax error"; a parameter count other than the markers', or a
// parameter of the interval or byte-array type, fails to set.
#pragma once

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "zrllByteOrder.h"
#include "zrsdDataDictionary.h"
#include "zrsrServerEngine.h"
#include "zrsrTimeoutHandling.h"

namespace zrtest {

inline void Put32(std::vector<uint8_t>& out, int32_t v) {
  uint8_t b[4];
  zrStore32(b, static_cast<uint32_t>(v));
  out.insert(out.end(), b, b + 4);
}
inline void PutText(std::vector<uint8_t>& out, const std::string& text) {
  Put32(out, static_cast<int32_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

// What the statements saw, for the tests to check.
struct TestSqlRecorder {
  int liveStatements = 0;
  int executions = 0;
  std::string lastQuery;
  TzrSqlParamList lastParams;
  int32_t lastOpenMode = -1;
  uint32_t remainingInsideExecute = 0;  // the deadline seen inside Execute
};
inline TestSqlRecorder g_testSql;

class TestSqlStatement final : public TzrServerStatement {
 public:
  TestSqlStatement(TzrServerDatabase& db, uint32_t timeout) : TzrServerStatement(db, timeout) {
    ++g_testSql.liveStatements;
    SetTimeoutDeadline(timeout, true);  // the statement holds its own deadline
  }
  ~TestSqlStatement() override { --g_testSql.liveStatements; }

  int32_t Prepare(const std::string& query, std::vector<uint8_t>& messages) override {
    g_testSql.lastQuery = query;
    std::istringstream in(query.substr(0, query.find("--")));
    std::string w;
    while (in >> w) m_words.push_back(w);
    m_markers = 0;
    if (!m_words.empty() && m_words.back() == "?") {
      m_markers = 1;
      m_words.pop_back();
    }
    const size_t n = m_words.size();
    const std::string verb = n ? m_words[0] : "";
    bool ok = false;
    if (verb == "SELECT") {
      ok = n == 2 || (n == 3 && m_words[1] == "LIVE");
    } else if (verb == "UPDATE") {
      ok = n == 2 && m_words[1].find_first_not_of("0123456789") == std::string::npos;
    } else if (verb == "DELETE") {
      ok = n == 1 && m_markers == 0;
    } else if (verb == "FAIL") {
      ok = (n == 2 || (n == 3 && m_words[2] == "QUIET")) && m_words[1] == "EXECUTE";
    }
    if (!ok) {
      PutText(messages, "SQL syntax error");
      return zrecInvalidParameter;
    }
    return 0;
  }

  int32_t SetParams(const TzrSqlParamList& params, std::vector<uint8_t>& messages) override {
    g_testSql.lastParams = params;
    for (const TzrSqlParamDesc& p : params) {
      if (p.DataType == zrtInterval || p.DataType == zrtByteArray) {
        PutText(messages, "Unsupported field type");
        return zrecInvalidFieldType;
      }
    }
    if (static_cast<int>(params.size()) != m_markers) {
      PutText(messages, "Parameter count mismatch");
      return zrecInvalidParameter;
    }
    m_params = params;
    return 0;
  }

  int32_t Execute(TzrAbstractCursor** cursor, int32_t openMode, std::vector<uint8_t>& result) override {
    ++g_testSql.executions;
    g_testSql.lastOpenMode = openMode;
    // A cursor or database operation inside tries to set its own deadline.
    SetTimeoutDeadline(1, false);
    g_testSql.remainingInsideExecute = GetTimeRemaining();
    if (cursor) *cursor = nullptr;
    const std::string& verb = m_words[0];
    int32_t recordsRead = static_cast<int32_t>(m_params.size());
    if (verb == "SELECT" && !m_params.empty() && m_params[0].Data.size() >= 4)
      recordsRead = static_cast<int32_t>(zrLoad32(m_params[0].Data.data()));
    if (verb == "FAIL") {
      PutText(result, m_words.size() == 3 ? "" : "Execution failed");
      return zrecInvalidParameter;
    }
    if (verb == "SELECT") {
      const bool claimLive = m_words.size() == 3;
      TzrAbstractCursor* c = nullptr;
      const int32_t code =
          Database().CursorOpen(c, m_words.back(), openMode == 2 ? 2 : 0, 1, 60000, nullptr);
      if (code != 0) {
        PutText(result, "Cannot open " + m_words.back());
        return code;
      }
      Put32(result, 1);
      c->GetDictionary()->SaveToStream(result);
      result.push_back(claimLive || openMode == 2 ? 1 : 0);
      if (cursor) *cursor = c;
    }
    int32_t rows = 0;
    if (verb != "SELECT") {
      if (verb == "UPDATE") {
        rows = std::stoi(m_words[1]);
        if (!m_params.empty() && m_params[0].Data.size() >= 4)
          rows = static_cast<int32_t>(zrLoad32(m_params[0].Data.data()));
      }
      Put32(result, 0);     // no result cursor
      Put32(result, rows);  // rows affected
    }
    Put32(result, recordsRead);
    if (verb == "UPDATE") {
      Put32(result, 3);
      PutText(result, "Updated " + std::to_string(rows) + " rows");
      PutText(result, "");
      PutText(result, "done");
    } else {
      Put32(result, 1);
      PutText(result, "done");
    }
    return 0;
  }

 private:
  std::vector<std::string> m_words;
  int m_markers = 0;
  TzrSqlParamList m_params;
};

class TestSqlEngine final : public TzrBaseSqlEngine {
 public:
  const char* ClassName() const override { return "TestSqlEngine"; }
  int32_t CreateStatement(TzrServerDatabase& db, TzrAbstractStatement*& statement,
                          uint32_t timeout) override {
    statement = zrCreateServerObject<TestSqlStatement>(db, timeout);
    return 0;
  }
};

}  // namespace zrtest
