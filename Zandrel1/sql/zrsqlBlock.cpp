/*
 * Runs a parsed SQL script as a unit: it holds the statements in order, hands them the database
 * proxy, stores the values for their placeholders, and binds, simplifies and executes them through
 * an executor passed in by the caller. Bind and Execute bracket their executor calls with the
 * statement's BeginUse and EndUse, so a reset requested from another session is refused meanwhile.
 * Execute reads the clock once, so the whole run shares one date and time, and stops at the first
 * statement with a nonzero code. Simplify rewrites statements one at a time and then folds
 * neighbouring constant INSERTs together. The log is optional, and its lines are kept only while
 * it is switched on.
 */
#include "zrsqlBlock.h"

#include <cassert>
#include <chrono>
#include <charconv>
#include <cmath>
#include <ctime>

#include "zrsqlNames.h"
#include "zrsqlNodes.h"

// --- clock ---------------------------------------------------------------------------

namespace {

class SystemClock final : public TzrSqlClock {
 public:
  double Now() override {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    // Days from 30 December 1899 to the local date (civil-from-days arithmetic).
    const int y = local.tm_year + 1900 - (local.tm_mon < 2 ? 1 : 0);
    // The year is counted from March, so January and February belong to the year before and a leap
    // day falls at the year's end. For 1 January 2000: y 1999, era 4, yoe 399, doy 306, doe
    // 146037, hence 10957 days since 1970 and, after adding 25569, day 36526.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int m = local.tm_mon + 1;
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + local.tm_mday - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const long daysSince1970 = static_cast<long>(era) * 146097 + doe - 719468;
    const double days = static_cast<double>(daysSince1970 + 25569);
    const double secs = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + static_cast<double>(ms) / 1000;
    // The time of day becomes the fraction of a day: 18:00 adds 0.75.
    return days + secs / 86400.0;
  }
  int64_t TickCountMs() override {
    using namespace std::chrono;
    // The steady clock keeps elapsed times right when the system time is changed between two
    // readings.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  }
};

}  // namespace

TzrSqlClock& zrSqlSystemClock() {
  static SystemClock clock;
  return clock;
}

// --- TzrVariantList -------------------------------------------------------------------

void TzrVariantList::SetValue(int32_t index, const TzrSqlValue& value) {
  // The index counts from 0 but the message from 1: index 2 in a list of two reports parameter 3.
  if (index < 0 || index >= Count())
    throw EzrSqlError("Error: Parameter " + std::to_string(index + 1) + " is beyond the query's " +
                      std::to_string(Count()) + " parameters");
  slots_[static_cast<size_t>(index)] = value;
}

// Answers null both for an index out of range and for a slot never stored. A stored SQL NULL is a
// value and gives a non-null pointer.
const TzrSqlValue* TzrVariantList::GetItem(int32_t index) const {
  if (index < 0 || index >= Count()) return nullptr;
  const auto& slot = slots_[static_cast<size_t>(index)];
  return slot ? &*slot : nullptr;
}

// --- TzrSqlBlock ------------------------------------------------------------------------

TzrSqlBlock::TzrSqlBlock(TzrSqlNode* owner) : TzrSqlNode(owner), clock_(&zrSqlSystemClock()) {}
TzrSqlBlock::~TzrSqlBlock() = default;

void TzrSqlBlock::AddStatement(std::unique_ptr<TzrSqlRootNode> statement) {
  assert(statement);
  statements_.push_back(std::move(statement));
}

void TzrSqlBlock::SetParam(int32_t index, const TzrSqlValue& value) {
  if (placeholderCount_ == 0) throw EzrSqlError("Error: Attempt to set parameter on non-parameterized query");
  // The list is sized from the placeholder count at the first value set and is not resized here,
  // so the placeholders must have been counted before.
  if (!params_) params_ = std::make_unique<TzrVariantList>(placeholderCount_);
  params_->SetValue(index, value);
}

void TzrSqlBlock::SetLogging(bool on) {
  if (on && !logLines_) logLines_ = std::make_unique<std::vector<std::string>>();
  if (!on) logLines_.reset();
}

void TzrSqlBlock::Log(const std::string& text) {
  if (!logLines_) return;
  // An empty text is logged as one blank after the indent, which serves as a separator line.
  logLines_->push_back(std::string(static_cast<size_t>(logIndent_), ' ') + (text.empty() ? " " : text));
}

const std::vector<std::string>& TzrSqlBlock::LogLines() const {
  static const std::vector<std::string> kNone;
  return logLines_ ? *logLines_ : kNone;
}

// An installed resolver answers alone; without one the base asks the block's owner or raises its
// error.
TzrSqlFieldProxy* TzrSqlBlock::ResolveField(const std::string& table, const std::string& field) {
  if (fieldResolver_) return fieldResolver_(table, field);
  return TzrSqlNode::ResolveField(table, field);
}

void TzrSqlBlock::ClearLog() {
  if (logLines_) logLines_->clear();
}

void TzrSqlBlock::Bind(TzrSqlDatabaseProxy* proxy, TzrSqlExecutor& executor) {
  databaseProxy_ = proxy;
  for (auto& st : statements_) {
    st->SetDatabaseProxy(proxy);
    // Descending reaches the sub-queries too, since each statement-level node keeps its own proxy
    // pointer. All of them are set before the first statement is bound.
    st->EnumNodes(true, [proxy](TzrSqlNode& n) {
      if (n.IsStatementLevel()) static_cast<TzrSqlRootNode&>(n).SetDatabaseProxy(proxy);
    });
  }
  for (auto& st : statements_) {
    st->BeginUse();
    try {
      executor.BindStatement(*st, true);
    } catch (...) {
      // The count must drop on this path as well; left above 0, it would make ResetWhenIdle refuse
      // every later reset of this statement.
      st->EndUse();
      throw;
    }
    st->EndUse();
  }
}

int32_t TzrSqlBlock::Execute(TzrSqlExecutor& executor, bool& live, TzrSqlCursor*& cursor, int32_t& rowsAffected,
                             int32_t& recordsRead) {
  // "#T": a positive value forces this execution's deadline; 0 (or a text
  // that is no 32-bit integer) leaves the statement's own time-out in force.
  if (!timeoutText_.empty()) {
    int32_t ms = -1;
    const auto r = std::from_chars(timeoutText_.data(), timeoutText_.data() + timeoutText_.size(), ms);
    // The whole text must be a number: "250" sets a deadline of 250 ms, while "250ms" stops before
    // the end and is ignored.
    if (r.ec != std::errc() || r.ptr != timeoutText_.data() + timeoutText_.size()) ms = -1;
    if (ms > 0) executor.SetTimeoutDeadline(ms, true);
  }

  const double now = clock_->Now();
  currentDateTime_ = now;
  currentDate_ = std::trunc(now);
  currentTime_ = now - currentDate_;
  // For a clock value before day 0 the fraction is negative: -1.25 gives date -1 and time 0.25.
  if (currentTime_ < 0) currentTime_ = -currentTime_;

  cursor = nullptr;
  for (size_t i = 0; i < statements_.size(); ++i) {
    TzrSqlRootNode& st = *statements_[i];
    if (st.InvalidatesEarlier()) {
      // Walks back from the nearest earlier statement to the first, dropping bindings this
      // statement is about to make stale.
      for (size_t j = i; j-- > 0;) {
        TzrSqlRootNode& earlier = *statements_[j];
        earlier.BeginUse();
        try {
          executor.ResetStatement(earlier);
        } catch (...) {
          earlier.EndUse();
          throw;
        }
        earlier.EndUse();
      }
    }
    // Cleared per statement, so the caller gets the counts of the last statement run, not a sum.
    recordsRead = 0;
    rowsAffected = 0;
    int64_t start = 0;
    if (Logging()) {
      Log("Executing " + st.EmitSQL() + ";");
      start = clock_->TickCountMs();
    }
    st.BeginUse();
    int32_t code = 0;
    try {
      code = executor.ExecuteStatement(st, live, cursor, recordsRead, rowsAffected);
    } catch (...) {
      st.EndUse();
      throw;
    }
    st.EndUse();
    if (Logging()) {
      Log("Records read:" + std::to_string(recordsRead) + " RowsAffected:" + std::to_string(rowsAffected));
      Log("Elapsed time (ms):" + std::to_string(clock_->TickCountMs() - start));
    }
    if (code != 0) return code;
  }
  return 0;
}

void TzrSqlBlock::Simplify() {
  Log(std::string());
  int inserts = 0;
  for (auto& st : statements_) {
    if (!st->SimplifyFlag()) continue;
    Log(std::string());
    if (Logging()) Log("Simplifying: " + st->EmitSQL() + ";");
    bool first = true;
    bool changed = false;
    // Each call makes one step, so this repeats until the statement reports no change; a Simplify
    // that kept answering true would never let the loop end.
    while (st->Simplify()) {
      changed = true;
      if (Logging()) {
        Log("New form:" + st->EmitSQL() + ";");
        Log(std::string());
      }
      first = false;
    }
    if (first && !changed) {
      Log("  no change");
      Log(std::string());
    }
    if (dynamic_cast<TzrSqlINSERT*>(st.get())) ++inserts;
  }
  Log(std::string());
  if (inserts <= 1) return;
  MergeInsertRuns();
}

namespace {

// An INSERT with its simplify flag whose rows are a constant VALUES list.
TzrSqlINSERT* ConstantValuesInsert(TzrSqlRootNode* st) {
  auto* ins = dynamic_cast<TzrSqlINSERT*>(st);
  if (!ins || !ins->SimplifyFlag() || !ins->Source || !ins->Source->IsConstantValues()) return nullptr;
  return ins;
}

}  // namespace

void TzrSqlBlock::MergeInsertRuns() {
  // The last statement of the block never starts a run nor joins one.
  for (size_t j = 0; j + 2 < statements_.size(); ++j) {
    TzrSqlINSERT* head = ConstantValuesInsert(statements_[j].get());
    if (!head) continue;
    TzrSqlValueListList* rows = head->Source->PlainValues();
    bool merged = false;
    // Since k stops before the last statement, four matching INSERTs end as two: the first with
    // the rows of three, and the last untouched.
    for (size_t k = j + 1; k + 1 < statements_.size();) {
      if (!statements_[k]) {
        ++k;
        continue;
      }
      TzrSqlINSERT* next = ConstantValuesInsert(statements_[k].get());
      // Only an unbroken run merges: the first statement that doesn't fit ends it, which keeps the
      // order of execution. Two absent column lists count as equal.
      if (!next || !SameTextIgnoringCase(next->TableName, head->TableName) ||
          !TzrSqlNode::NodesEqual(next->ColumnList.get(), head->ColumnList.get()))
        break;
      TzrSqlValueListList* more = next->Source->PlainValues();
      for (int r = 0; r < more->Count(); ++r)
        rows->Add(std::unique_ptr<TzrSqlValueList>(static_cast<TzrSqlValueList*>((*more)[r]->Clone(rows->Owner()).release())));
      // The rows were cloned because this destroys the statement holding them. k stays put, as the
      // next statement slides into its place.
      statements_.erase(statements_.begin() + static_cast<std::ptrdiff_t>(k));
      merged = true;
    }
    if (merged && Logging()) {
      Log("New form:" + head->EmitSQL() + ";");
      Log(std::string());
    }
  }
  std::erase_if(statements_, [](const auto& st) { return !st; });
}

// Copies the statements only, as clones owned by this block; its parameter values, log, clock and
// resolver stay as they are.
void TzrSqlBlock::Assign(const TzrSqlNode& source) {
  const auto& s = SourceAs<TzrSqlBlock>(source);
  statements_.clear();
  for (const auto& st : s.statements_) statements_.push_back(zrSqlCloneChild(st, this));
}

bool TzrSqlBlock::Equals(const TzrSqlNode* other) const {
  const auto* o = dynamic_cast<const TzrSqlBlock*>(other);
  if (!o || o->statements_.size() != statements_.size()) return false;
  for (size_t i = 0; i < statements_.size(); ++i)
    if (!NodesEqual(statements_[i].get(), o->statements_[i].get())) return false;
  return true;
}

std::string TzrSqlBlock::EmitSQL() const {
  std::string s;
  for (const auto& st : statements_) s += st->EmitSQL() + ";";
  return s;
}

void TzrSqlBlock::EnumNodes(bool descend, const TzrSqlEnumCallback& callback) {
  callback(*this);
  for (auto& st : statements_) st->EnumNodes(descend, callback);
}
