// The statement block: directives, placeholders, the simplification pass with
// its merging of constant single-row INSERTs, and running the statements
// through an executor (here a recording double) under an injected clock.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "zrsqlParser.h"

namespace {

// Checks how a parsed block of SQL statements is simplified, logged and executed, by comparing
// exact texts. Parse turns SQL into a block that has already been through the simplification pass,
// and RunBlock executes it against the recording executor, which notes each callback in order and
// can be told to fail or throw at a chosen execution. The fake clock makes dates and elapsed times
// predictable; a test that checks them must set it on the block before executing. Results are read
// back from the recorded calls, the block's log and its emitted SQL.
class RecordingExecutor final : public TzrSqlExecutor {
 public:
  std::vector<std::string> calls;
  // The default -1 matches no execution, because the count starts at 0.
  int failAtExecution = -1;  // 0-based execution that answers failCode
  int32_t failCode = 0;
  // The execution that throws instead of answering; it is tested before failAtExecution, so it
  // wins if both name the same one.
  int throwAtExecution = -1;

  // Binding outside the prepare step is recorded as "rebind", so an unexpected one breaks the
  // comparisons of the whole call list.
  void BindStatement(TzrSqlRootNode& st, bool atPrepare) override {
    calls.push_back(std::string(atPrepare ? "bind " : "rebind ") + st.EmitSQL());
  }
  int32_t ExecuteStatement(TzrSqlRootNode& st, bool&, TzrSqlCursor*&, int32_t& recordsRead,
                           int32_t& rowsAffected) override {
    calls.push_back("exec " + st.EmitSQL());
    EXPECT_EQ(st.UseCount(), 1);  // the block holds the statement while it runs
    const int n = executions++;
    // A different figure for each execution (3, 4, 5, ...) lets a test tell whose count it was
    // given.
    recordsRead = 3 + n;
    rowsAffected = 1;
    if (n == throwAtExecution) throw EzrSqlError("Error in statement: boom");
    return n == failAtExecution ? failCode : 0;
  }
  void ResetStatement(TzrSqlRootNode& st) override { calls.push_back("reset " + st.EmitSQL()); }
  void SetTimeoutDeadline(int32_t ms, bool forced) override {
    calls.push_back("deadline " + std::to_string(ms) + (forced ? " forced" : ""));
  }

 private:
  // Never set back, so running a block again with the same executor goes on counting.
  int executions = 0;
};

class FakeClock final : public TzrSqlClock {
 public:
  double now = 38000.75;  // 14 January 2004, 18:00
  int nowCalls = 0;
  int64_t tick = 1000;
  double Now() override {
    ++nowCalls;
    return now;
  }
  // Each reading is 7 later than the last, so two consecutive readings differ by 7; a further
  // reading in between would make the logged time 14.
  int64_t TickCountMs() override { return tick += 7; }
};

// The parser ends with this function, so the block is taken out of it and owned by the caller. A
// parse error is reported with the parser's listing but does not stop the test.
std::unique_ptr<TzrSqlBlock> Parse(const std::string& sql) {
  TzrsqlParser p;
  p.ParseText(sql);
  EXPECT_TRUE(p.Successful()) << sql << "\n" << p.ListStream();
  return p.TakeBlock();
}

// Drops the live flag, cursor and counts; a test that needs them calls Execute itself.
int32_t RunBlock(TzrSqlBlock& b, RecordingExecutor& ex) {
  bool live = false;
  TzrSqlCursor* cursor = nullptr;
  int32_t rows = -1, records = -1;
  return b.Execute(ex, live, cursor, rows, records);
}

TEST(SqlBlock, LogOfTheSimplificationPassAndOfTwoExecutions) {
  // "#S-" keeps only the statement after it out of the pass: the UPDATE has no "Simplifying" line,
  // while the DELETE behind it has one again.
  auto b = Parse("#L+ SELECT a FROM t; #S- UPDATE t SET a = 1; DELETE FROM t");
  FakeClock clock;
  b->SetClock(&clock);
  const std::vector<std::string> pass = {" ",
                                         " ",
                                         "Simplifying: SELECT ALL a FROM t;",
                                         "  no change",
                                         " ",
                                         " ",
                                         "Simplifying: DELETE FROM  t ;",
                                         "  no change",
                                         " ",
                                         " "};
  EXPECT_EQ(b->LogLines(), pass);
  // Removes the lines of the pass, so that what follows holds those of the execution alone.
  b->ClearLog();
  RecordingExecutor ex;
  ASSERT_EQ(RunBlock(*b, ex), 0);
  // One level of indentation puts one space before "inner". The empty text logged at level 0 is
  // still stored as a single space.
  b->Indent();
  b->Log("inner");
  b->Outdent();
  b->Outdent();  // never below 0
  b->Log("");
  const std::vector<std::string> first = {"Executing SELECT ALL a FROM t;",  "Records read:3 RowsAffected:1",
                                          "Elapsed time (ms):7",             "Executing UPDATE  t SET a = 1;",
                                          "Records read:4 RowsAffected:1",   "Elapsed time (ms):7",
                                          "Executing DELETE FROM  t ;",      "Records read:5 RowsAffected:1",
                                          "Elapsed time (ms):7",             " inner",
                                          " "};
  EXPECT_EQ(b->LogLines(), first);
  b->ClearLog();
  ASSERT_EQ(RunBlock(*b, ex), 0);
  // Three statements with three lines each; the simplification pass is not repeated for a second
  // execution.
  EXPECT_EQ(b->LogLines().size(), 9u);
  // The executor has already run three statements, so the fourth answers 3 + 3 = 6.
  EXPECT_EQ(b->LogLines()[1], "Records read:6 RowsAffected:1");
  // Switching logging off also empties the log: the nine lines above are gone without a ClearLog.
  b->SetLogging(false);
  b->Log("dropped");
  EXPECT_TRUE(b->LogLines().empty());
}

TEST(SqlBlock, TimeoutDirective) {
  struct Case {
    std::string sql;
    std::vector<std::string> calls;
  };
  // A time-out that takes effect reaches the executor before the statement runs; in the other
  // cases no deadline call may appear at all.
  const std::vector<Case> cases = {
      {"#T 500 DELETE FROM t", {"deadline 500 forced", "exec DELETE FROM  t "}},
      // "#T 0" keeps the statement's own time-out instead of removing it.
      {"#T 0 DELETE FROM t", {"exec DELETE FROM  t "}},
      {"#T 99999999999 DELETE FROM t", {"exec DELETE FROM  t "}},  // no 32-bit integer: ignored
      {"DELETE FROM t", {"exec DELETE FROM  t "}},
  };
  for (const Case& c : cases) {
    auto b = Parse(c.sql);
    FakeClock clock;
    b->SetClock(&clock);
    RecordingExecutor ex;
    EXPECT_EQ(RunBlock(*b, ex), 0);
    EXPECT_EQ(ex.calls, c.calls) << c.sql;
    EXPECT_EQ(b->CurrentDateTime(), clock.now);
  }
}

// One reading serves all statements of an execution, so a date and a time taken in different
// statements belong to the same moment.
TEST(SqlBlock, ClockIsReadOncePerExecution) {
  auto b = Parse("SELECT CURRENT_TIME FROM t; SELECT CURRENT_DATE FROM t");
  FakeClock clock;
  b->SetClock(&clock);
  RecordingExecutor ex;
  ASSERT_EQ(RunBlock(*b, ex), 0);
  EXPECT_EQ(clock.nowCalls, 1);
  EXPECT_EQ(b->CurrentDateTime(), 38000.75);
  // The whole part of the reading is the day and the fraction the time of day: 0.75 of 24 hours is
  // 18:00.
  EXPECT_EQ(b->CurrentDate(), 38000.0);
  EXPECT_EQ(b->CurrentTime(), 0.75);
}

// Placeholders are numbered from 0 through the whole block, not per statement: b gets 0, c gets 1
// and the negated one 2.
TEST(SqlBlock, PlaceholdersAcrossStatements) {
  auto b = Parse("SELECT a FROM t WHERE b = ?; DELETE FROM t WHERE c = ? AND d = -?");
  ASSERT_EQ(b->PlaceholderCount(), 3);
  std::vector<TzrSqlFacParm*> params;
  b->EnumNodes(true, [&](TzrSqlNode& n) {
    if (auto* p = dynamic_cast<TzrSqlFacParm*>(&n)) params.push_back(p);
  });
  ASSERT_EQ(params.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(params[static_cast<size_t>(i)]->ParamIndex, i);
  // Parameter 1 is left out on purpose, for the refusal checked below.
  b->SetParam(0, TzrSqlValue(int64_t{5}));
  b->SetParam(2, TzrSqlValue(std::string("x")));
  EXPECT_EQ(std::get<int64_t>(*params[0]->Value()), 5);
  EXPECT_EQ(std::get<std::string>(*params[2]->Value()), "x");
  // A placeholder whose value was never stored is refused, not read.
  try {
    params[1]->Value();
    FAIL();
  } catch (const EzrSqlError& e) {
    // Messages count parameters from 1, so index 1 is reported as parameter 2.
    EXPECT_STREQ(e.what(), "Error: No value was set for parameter 2");
  }
  // With three placeholders the last valid index is 2.
  EXPECT_THROW(b->SetParam(3, TzrSqlValue()), EzrSqlError);
  auto none = Parse("SELECT a FROM t");
  try {
    none->SetParam(0, TzrSqlValue(true));
    FAIL();
  } catch (const EzrSqlError& e) {
    EXPECT_STREQ(e.what(), "Error: Attempt to set parameter on non-parameterized query");
  }
}

// Neighbouring INSERTs into the same table with the same column list become one statement with
// several rows, worded like the first of them. Table names match without regard to case, and
// without a column list the rows may differ in length. The block's last statement stays out, so
// two INSERTs merge only when something follows them, as the SELECT does in the final case.
TEST(SqlBlock, ConstantSingleRowInsertRunsAreMerged) {
  struct Case {
    std::string sql;
    std::string after;  // the block's text after the simplification pass
  };
  const std::vector<Case> cases = {
      // The last statement is never merged: three INSERTs give a run of two.
      {"INSERT INTO t (a) VALUES (1); INSERT INTO t (a) VALUES (2); INSERT INTO t (a) VALUES (3)",
       "INSERT INTO t (a) VALUES (1),\r\n(2);INSERT INTO t (a) VALUES (3);"},
      {"INSERT INTO T VALUES (1); insert into t VALUES ('x', DEFAULT, NULL); INSERT INTO t VALUES (3); "
       "INSERT INTO t VALUES (4)",
       "INSERT INTO T VALUES (1),\r\n('x', DEFAULT , NULL ),\r\n(3);INSERT INTO t VALUES (4);"},
      // Too short: with two INSERTs nothing merges.
      {"INSERT INTO t VALUES (1); INSERT INTO t VALUES (2)", "INSERT INTO t VALUES (1);INSERT INTO t VALUES (2);"},
      // A different column list, a non-constant value, "#S-" and another table end a run.
      {"INSERT INTO t (a) VALUES (1); INSERT INTO t (a, b) VALUES (2, 3); INSERT INTO t (a) VALUES (4)",
       "INSERT INTO t (a) VALUES (1);INSERT INTO t (a, b) VALUES (2, 3);INSERT INTO t (a) VALUES (4);"},
      {"INSERT INTO t VALUES (1); INSERT INTO t VALUES (x); INSERT INTO t VALUES (2)",
       "INSERT INTO t VALUES (1);INSERT INTO t VALUES ( x);INSERT INTO t VALUES (2);"},
      {"INSERT INTO t VALUES (1); #S- INSERT INTO t VALUES (2); INSERT INTO t VALUES (3)",
       "INSERT INTO t VALUES (1);INSERT INTO t VALUES (2);INSERT INTO t VALUES (3);"},
      {"INSERT INTO t VALUES (1); INSERT INTO u VALUES (2); INSERT INTO t VALUES (3)",
       "INSERT INTO t VALUES (1);INSERT INTO u VALUES (2);INSERT INTO t VALUES (3);"},
      {"INSERT INTO t SELECT a FROM u; INSERT INTO t VALUES (2); INSERT INTO t VALUES (3)",
       "INSERT INTO t SELECT ALL a FROM u;INSERT INTO t VALUES (2);INSERT INTO t VALUES (3);"},
      // Placeholders are constant for one execution and keep their numbers.
      {"INSERT INTO t VALUES (?); INSERT INTO t VALUES (? * 2); SELECT a FROM t",
       "INSERT INTO t VALUES (?),\r\n(? * 2);SELECT ALL a FROM t;"},
  };
  for (const Case& c : cases) {
    auto b = Parse(c.sql);
    EXPECT_EQ(b->EmitSQL(), c.after) << c.sql;
  }
  auto logged = Parse("#L+ INSERT INTO t VALUES (1); INSERT INTO t VALUES (2); INSERT INTO t VALUES (3)");
  const auto& lines = logged->LogLines();
  // Guards the index below, as size() - 2 would wrap around on a shorter log.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "New form:INSERT INTO t VALUES (1),\r\n(2);");
  EXPECT_EQ(lines.back(), " ");
}

// Before a DROP or ALTER, every earlier statement is reset, the latest first. This does not depend
// on the table named or on an earlier reset: the DROP causes two resets, the ALTER four, among
// them the two statements already reset for the DROP.
TEST(SqlBlock, EarlierStatementsAreResetBeforeDropAndAlter) {
  auto b = Parse("SELECT a FROM t; UPDATE t SET a = 1; DROP TABLE t; SELECT b FROM u; ALTER TABLE u DROP b");
  RecordingExecutor ex;
  // Binds all five statements up front, which is why their "bind" lines come before the first
  // "exec" and the run adds none.
  b->Bind(nullptr, ex);
  ASSERT_EQ(RunBlock(*b, ex), 0);
  const std::vector<std::string> expected = {
      "bind SELECT ALL a FROM t", "bind UPDATE  t SET a = 1", "bind DROP TABLE t", "bind SELECT ALL b FROM u",
      "bind ALTER TABLE u DROP  b", "exec SELECT ALL a FROM t", "exec UPDATE  t SET a = 1",
      "reset UPDATE  t SET a = 1", "reset SELECT ALL a FROM t", "exec DROP TABLE t", "exec SELECT ALL b FROM u",
      "reset SELECT ALL b FROM u", "reset DROP TABLE t", "reset UPDATE  t SET a = 1", "reset SELECT ALL a FROM t",
      "exec ALTER TABLE u DROP  b"};
  EXPECT_EQ(ex.calls, expected);
}

TEST(SqlBlock, FirstFailingCodeEndsTheBlock) {
  auto b = Parse("#L+ DELETE FROM t; DELETE FROM u; DELETE FROM v");
  b->ClearLog();
  RecordingExecutor ex;
  ex.failAtExecution = 1;
  ex.failCode = zrecKeyViolation;
  bool live = false;
  TzrSqlCursor* cursor = nullptr;
  int32_t rows = 0, records = 0;
  EXPECT_EQ(b->Execute(ex, live, cursor, rows, records), zrecKeyViolation);
  EXPECT_EQ(ex.calls.size(), 2u);  // the third statement does not run
  // The count is that of the failing statement, 3 + 1, not a sum over both.
  EXPECT_EQ(records, 4);
  EXPECT_EQ(b->LogLines().size(), 6u);  // the failing statement's lines are written

  RecordingExecutor raising;
  raising.throwAtExecution = 0;
  b->ClearLog();
  EXPECT_THROW(RunBlock(*b, raising), EzrSqlError);
  // The exception leaves before the lines for records and elapsed time are written.
  EXPECT_EQ(b->LogLines(), std::vector<std::string>{"Executing DELETE FROM  t ;"});
  // The block gives up its hold on the statement even when the executor throws; otherwise it could
  // never be reset as idle.
  EXPECT_EQ(b->Statement(0)->UseCount(), 0);
}

TEST(SqlBlock, ResetOnlyWhenIdle) {
  auto b = Parse("SELECT a FROM t");
  TzrSqlRootNode* st = b->Statement(0);
  st->BeginUse();
  EXPECT_FALSE(st->ResetWhenIdleCallback());
  st->EndUse();
  EXPECT_TRUE(st->ResetWhenIdleCallback());
}

TEST(SqlBlock, CloneIsEqualAndIndependent) {
  auto b = Parse("SELECT a FROM t WHERE b IN (SELECT c FROM u); INSERT INTO t (a) VALUES (1)");
  auto copy = b->Clone(nullptr);
  EXPECT_TRUE(copy->Equals(b.get()));
  EXPECT_EQ(copy->EmitSQL(), b->EmitSQL());
  // Differs only in one column inside the sub-query, so Equals has to compare nested queries too.
  auto other = Parse("SELECT a FROM t WHERE b IN (SELECT d FROM u); INSERT INTO t (a) VALUES (1)");
  EXPECT_FALSE(other->Equals(b.get()));
  // The original is destroyed first, so the copy's text can come only from nodes of its own.
  b.reset();
  EXPECT_EQ(copy->EmitSQL(), "SELECT ALL a FROM t WHERE b IN (SELECT ALL c FROM u);INSERT INTO t (a) VALUES (1);");
}

}  // namespace
