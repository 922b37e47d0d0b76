// zrsqlBlock: one parsed SQL text: its statements, the text's directives,
// the "?" placeholders with their values, one clock snapshot per execution
// and the optional log.
//
// Directives:
//   "#L" +/-   first in the text: collect log lines (off by default)
//   "#T" n     before the first statement: each execution's deadline is now
//              plus n ms, forced; "#T 0" leaves the statement's own time-out
//   "#I" +/-   before a statement: use indexes (on), for it and its sub-queries
//   "#S" +/-   before a statement: take part in the simplification pass (on)
//   "#B" +/-   before a statement: copy BLOB data into result tables (off)
//
// The block runs its statements through a TzrSqlExecutor: the engine that
// binds statements to the server's tables and executes them. The block owns
// the order, the resets before DROP/ALTER, the log and the first failing code.
//
// Thread safety: used by one statement under its session lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zrsqlBase.h"

class TzrSqlCursor;  // a result cursor of the server layer

// The engine side of running statements.
class TzrSqlExecutor {
 public:
  virtual ~TzrSqlExecutor() = default;
  // Binds a statement to its tables (at prepare: tables made by earlier
  // statements of the block may be missing yet).
  virtual void BindStatement(TzrSqlRootNode& statement, bool atPrepare) = 0;
  // Runs one statement; a non-zero result is an engine error code. May raise.
  virtual int32_t ExecuteStatement(TzrSqlRootNode& statement, bool& live, TzrSqlCursor*& cursor,
                                   int32_t& recordsRead, int32_t& rowsAffected) = 0;
  // Drops what binding and execution set up for a statement.
  virtual void ResetStatement(TzrSqlRootNode& statement) = 0;
  // Sets the calling thread's time-out deadline to now plus ms.
  virtual void SetTimeoutDeadline(int32_t ms, bool forced) = 0;
};

// The clock the block reads once per execution, and the tick counter of the
// log's timings.
class TzrSqlClock {
 public:
  virtual ~TzrSqlClock() = default;
  // Local date and time: days since 30 December 1899 with the time as fraction.
  virtual double Now() = 0;
  virtual int64_t TickCountMs() = 0;
};
TzrSqlClock& zrSqlSystemClock();

// Parameter values, one slot per placeholder; a slot may be empty.
class TzrVariantList {
 public:
  explicit TzrVariantList(int32_t count) : slots_(static_cast<size_t>(count)) {}
  int32_t Count() const { return static_cast<int32_t>(slots_.size()); }
  // Stores a copy; an index outside the slots raises.
  void SetValue(int32_t index, const TzrSqlValue& value);
  // The stored value; none when the slot was never stored or is outside.
  const TzrSqlValue* GetItem(int32_t index) const;

 private:
  std::vector<std::optional<TzrSqlValue>> slots_;
};

class TzrSqlBlock final : public TzrSqlNode {
  ZRSQL_NODE_CLASS(TzrSqlBlock)
 public:
  explicit TzrSqlBlock(TzrSqlNode* owner = nullptr);
  ~TzrSqlBlock() override;

  // --- statements -------------------------------------------------------------
  void AddStatement(std::unique_ptr<TzrSqlRootNode> statement);
  int32_t StatementCount() const { return static_cast<int32_t>(statements_.size()); }
  TzrSqlRootNode* Statement(int32_t i) const { return statements_[static_cast<size_t>(i)].get(); }

  // --- placeholders and values --------------------------------------------
  int32_t PlaceholderCount() const { return placeholderCount_; }
  int32_t AddPlaceholder() { return placeholderCount_++; }
  // Stores a copy of the value in slot index; a block without placeholders
  // raises "Error: Attempt to set parameter on non-parameterized query".
  void SetParam(int32_t index, const TzrSqlValue& value);
  const TzrVariantList* ParamValues() const { return params_.get(); }

  // --- directives --------------------------------------------------------------
  bool Logging() const { return logLines_ != nullptr; }
  void SetLogging(bool on);
  const std::string& TimeoutText() const { return timeoutText_; }
  void SetTimeoutText(std::string text) { timeoutText_ = std::move(text); }

  // --- log -------------------------------------------------------------------------
  // Appends the indent and the text (an empty text makes a line of one blank).
  void Log(const std::string& text);
  void Indent() { ++logIndent_; }
  void Outdent() {
    if (logIndent_ > 0) --logIndent_;
  }
  int32_t LogIndent() const { return logIndent_; }
  // The log lines (empty when logging is off); the statement clears them after
  // delivering them.
  const std::vector<std::string>& LogLines() const;
  void ClearLog();

  // --- clock -----------------------------------------------------------------------
  void SetClock(TzrSqlClock* clock) { clock_ = clock ? clock : &zrSqlSystemClock(); }
  double CurrentDate() const { return currentDate_; }
  double CurrentDateTime() const { return currentDateTime_; }
  double CurrentTime() const { return currentTime_; }

  // --- running ---------------------------------------------------------------------
  // Records the proxy on every statement-level node, then binds each statement.
  void Bind(TzrSqlDatabaseProxy* proxy, TzrSqlExecutor& executor);
  TzrSqlDatabaseProxy* DatabaseProxy() const { return databaseProxy_; }
  // Runs the statements in order; answers the first non-zero code (later
  // statements do not run) or 0. cursor and the counters are those of the
  // statements that ran (see the .cpp).
  int32_t Execute(TzrSqlExecutor& executor, bool& live, TzrSqlCursor*& cursor, int32_t& rowsAffected,
                  int32_t& recordsRead);
  // The simplification pass: rewrites each statement with its simplify flag
  // and merges runs of constant single-row INSERTs into the same table.
  void Simplify();

  // --- name resolution --------------------------------------------------------------
  // Answers the field references of the running statement (the engine sets
  // it to the statement's open tables); without one the base refuses.
  using FieldResolver = std::function<TzrSqlFieldProxy*(const std::string& table, const std::string& field)>;
  void SetFieldResolver(FieldResolver resolver) { fieldResolver_ = std::move(resolver); }
  const FieldResolver& GetFieldResolver() const { return fieldResolver_; }
  TzrSqlFieldProxy* ResolveField(const std::string& table, const std::string& field) override;

  // --- node operations --------------------------------------------------------------
  void Assign(const TzrSqlNode& source) override;
  bool Equals(const TzrSqlNode* other) const override;
  std::string EmitSQL() const override;
  void EnumNodes(bool descend, const TzrSqlEnumCallback& callback) override;

 private:
  void MergeInsertRuns();

  std::vector<std::unique_ptr<TzrSqlRootNode>> statements_;
  FieldResolver fieldResolver_;
  int32_t placeholderCount_ = 0;
  std::unique_ptr<TzrVariantList> params_;  // created by the first store
  TzrSqlDatabaseProxy* databaseProxy_ = nullptr;
  std::unique_ptr<std::vector<std::string>> logLines_;  // exists while logging is on
  int32_t logIndent_ = 0;                               // blanks before each line
  std::string timeoutText_;                             // the "#T" integer as written
  TzrSqlClock* clock_;
  double currentDate_ = 0;      // date of the execution's start, time part 0
  double currentDateTime_ = 0;  // date and time
  double currentTime_ = 0;      // time of day, date part 0
};
