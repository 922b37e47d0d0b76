// zrsqlNodes: the parse-tree nodes of the SQL dialect, their syntax side.
//
// Every class keeps the parts the parser found, copies itself deeply
// (Assign, Clone), compares structurally (Equals), prints itself back as SQL
// (EmitSQL) and reports itself and its parts (EnumNodes). The printed forms
// are those of the engine's log and simplification pass: most begin with a
// blank, and a few (CHAR_LENGTH as CHARLEN, POSITION with a comma, CASE with
// several WHEN clauses joined by commas, CREATE TABLE's "BLOCKSIZE: n K")
// are not syntax the parser accepts back.
//
// Execution (binding to tables, values, the rewriting of conditions) belongs
// to the engine that runs the statements; the nodes here are that engine's
// tree.
#pragma once

#include "zrsqlBase.h"
#include "zrsqlLike.h"
#include "zrsqlValues.h"

class TzrSqlFieldRef;
class TzrSqlSELECT;
class TzrSqlTableExp;
class TzrSqlSimpleExpression;
class TzrSqlTableProxy;

// What evaluation reads from outside the tree: the current values of the
// columns, the answers of sub-queries (each run once per execution by the
// implementation), and the values of expressions beyond a lone operand.
class TzrSqlEvalContext {
 public:
  virtual ~TzrSqlEvalContext() = default;
  virtual void FieldValue(TzrSqlFieldRef& ref, TzrSqlVariant& value) = 0;
  // The column's value when it is a non-NULL integer the context reads
  // straight from its row (no value made); false leaves it to FieldValue.
  virtual bool IntegerFieldValue(TzrSqlFieldRef&, int64_t&) { return false; }
  // Whether the column is a short or null-terminated string field the
  // context reads straight from its row; then null, or text: the value's
  // bytes, valid until the row moves. False leaves it to FieldValue.
  virtual bool TextFieldValue(TzrSqlFieldRef&, std::string_view&, bool&) { return false; }
  // The table whose current row the context reads the column from, and its
  // field there, when it reads it straight from the row (as the two above
  // do); false otherwise. Within one run (RunSerial, not 0) the answer stays
  // while the reference stays resolved to the same field.
  virtual bool ColumnSource(TzrSqlFieldRef&, const TzrSqlTableProxy*&, int32_t&) { return false; }
  // A number no other run of a statement has: an operand made only of
  // literals and parameters has one value while it stays the same. 0 when
  // the context cannot tell (such values are then computed each time).
  virtual uint64_t RunSerial() const { return 0; }
  // The first column of the sub-query's result rows, in order.
  virtual const std::vector<TzrSqlVariant>& SubQueryColumn(TzrSqlSELECT& query) = 0;
  virtual bool SubQueryHasRows(TzrSqlSELECT& query) { return !SubQueryColumn(query).empty(); }
  // Calls each with the first column of the rows in order until it answers
  // false (the remaining rows are then not produced); true when it stopped.
  virtual bool SubQueryRows(TzrSqlSELECT& query, const std::function<bool(const TzrSqlVariant&)>& each);
  // x IN (query) by the three-valued rules: TRUE when a row equals x, else
  // UNKNOWN when x or a row is NULL and there are rows, else FALSE.
  virtual TzrSqlTruth SubQueryContains(TzrSqlSELECT& query, const TzrSqlVariant& x);
  // MATCH: how many non-NULL rows equal x (not NULL), counted up to limit.
  virtual int32_t SubQueryMatches(TzrSqlSELECT& query, const TzrSqlVariant& x, int32_t limit);
  // The value of a sub-query used as a value: NULL without rows; more than
  // one row is the error "Sub-query returned more than one row".
  virtual void SubQueryScalar(TzrSqlSELECT& query, TzrSqlVariant& value);
  // Whether the table expression's result holds no two equal rows.
  virtual bool TableExpressionIsUnique(TzrSqlTableExp& expression) = 0;
  // An expression that is more than one literal, column, parameter or
  // parenthesized condition (arithmetic, functions, scalar sub-queries); the
  // base refuses it with "Expression cannot be evaluated here".
  virtual void ComputeExpression(TzrSqlSimpleExpression& expression, TzrSqlVariant& value);
  // The user name of the session that runs the statement (CURRENT_USER).
  virtual std::string SessionUserName() { return std::string(); }
  // The last auto-increment value assigned through the statement's database,
  // NULL when none was (IDENTITY).
  virtual void LastIdentity(TzrSqlVariant& value) { value = TzrSqlVariant::Null(); }
  // The number of the result row being built (SYSTEM_ROW#); NULL when the
  // statement numbers no rows.
  virtual void SystemRowNumber(TzrSqlVariant& value) { value = TzrSqlVariant::Null(); }
  // Column `column` (from 0) of the grouped table of `select` in the current
  // group: a HAVING operand bound by BindToResultColumn reads its value here.
  // The base raises "Internal error: no grouped table to read".
  virtual void GroupedColumnValue(TzrSqlSELECT& select, int32_t column, TzrSqlVariant& value);
};

// Whether any column the node references belongs to the table (by name,
// ignoring case); sub-queries inside are searched too.
bool zrSqlReferencesTable(TzrSqlNode& node, const std::string& table);

class TzrSqlSimpleExpression;
class TzrSqlCondExp;
class TzrSqlTableExp;
class TzrSqlTableRef;

// --- Expression-node base -----------------------------------------------------------

// Constant folding of one node: whether its value can change while the
// statement runs (decided once), and the value kept once it was computed.
struct TzrSqlFolding {
  bool Checked = false;   // Constant is decided
  bool Constant = false;
  bool Kept = false;      // Value holds the node's value
  TzrSqlVariant Value;
  void Clear() {
    Checked = Constant = Kept = false;
    Value = TzrSqlVariant::Null();
  }
};

// The base of computing nodes (conditions, predicates, expressions, terms,
// factors, functions).
class TzrSqlExprNode : public TzrSqlNode {
 public:
  using TzrSqlNode::TzrSqlNode;
  // 0 contains an aggregate function, 1 depends on the current row, 2 constant.
  virtual int GetAggregateKind() { return 1; }
  // Forgets the constancy decided so far and any value kept with it; the
  // next evaluation decides and computes again.
  virtual void ClearConstant() { Folding.Clear(); }
  TzrSqlFolding Folding;
};

// ClearConstant on every computing node of the tree (a statement does this
// when its nodes must be evaluated afresh).
void zrSqlClearConstants(TzrSqlNode& root);

// Folds children's aggregate kinds: 0 as soon as one is 0, else 1 when one is
// 1, else 2.
int zrSqlFoldAggregateKind(int accumulated, int next);

// --- Literals --------------------------------------------------------------------------

// A constant as written. A literal parses its text on first use, converts
// itself where its context needs another type (CoerceTo, "Type mismatch"
// otherwise) and yields its value.
class TzrSqlLiteral : public TzrSqlNode {
 public:
  using TzrSqlNode::TzrSqlNode;
  std::string Text;  // the token as written (quotes and all)
  void Assign(const TzrSqlNode& source) override {
    Text = SourceAs<TzrSqlLiteral>(source).Text;
    Parsed = false;
  }
  bool Equals(const TzrSqlNode* other) const override;  // same class, texts equal ignoring case
  std::string EmitSQL() const override { return Text; }
  void EnumNodes(bool, const TzrSqlEnumCallback& callback) override { callback(*this); }

  virtual void GetValue(TzrSqlVariant& value) = 0;
  // Takes the type its context needs; "Type mismatch" when it cannot.
  virtual void CoerceTo(TzrFieldType type) = 0;
  // Interval literals shift date-times; every other kind raises
  // "Internal error: Type Mismatch".
  virtual double AddToDateTime(double dt);
  virtual double SubtractFromDateTime(double dt);

 protected:
  bool Parsed = false;
};

// Made only as the other side of the key relation of IS [NOT] NULL; never
// part of a tree: it cannot be copied (an error with an empty message),
// equals nothing and reports nothing.
class TzrSqlNullLiteral final : public TzrSqlLiteral {
  ZRSQL_NODE_CLASS(TzrSqlNullLiteral)
 public:
  using TzrSqlLiteral::TzrSqlLiteral;
  void Assign(const TzrSqlNode&) override { throw EzrSqlError(""); }
  bool Equals(const TzrSqlNode*) const override { return false; }
  void EnumNodes(bool, const TzrSqlEnumCallback&) override {}
  std::string EmitSQL() const override { return "NULL"; }
  void GetValue(TzrSqlVariant& value) override { value = TzrSqlVariant::Null(); }
  void CoerceTo(TzrFieldType) override {}
};

class TzrSqlBooleanLiteral final : public TzrSqlLiteral {
  ZRSQL_NODE_CLASS(TzrSqlBooleanLiteral)
 public:
  using TzrSqlLiteral::TzrSqlLiteral;
  bool Value = false;
  TzrFieldType GetFieldType() override { return zrtBoolean; }
  void Assign(const TzrSqlNode& source) override { Value = SourceAs<TzrSqlBooleanLiteral>(source).Value; }
  bool Equals(const TzrSqlNode* other) const override;
  std::string EmitSQL() const override { return Value ? " TRUE" : " FALSE"; }
  void GetValue(TzrSqlVariant& value) override { value = TzrSqlVariant::Boolean(Value); }
  void CoerceTo(TzrFieldType type) override;
};

class TzrSqlIntegerLiteral final : public TzrSqlLiteral {
  ZRSQL_NODE_CLASS(TzrSqlIntegerLiteral)
 public:
  using TzrSqlLiteral::TzrSqlLiteral;
  TzrFieldType GetFieldType() override { return zrtInt64; }
  void GetValue(TzrSqlVariant& value) override;  // "'%s' is not a valid integer value" when out of range
  void CoerceTo(TzrFieldType type) override;

 private:
  int64_t value_ = 0;
};

class TzrSqlFloatLiteral final : public TzrSqlLiteral {
  ZRSQL_NODE_CLASS(TzrSqlFloatLiteral)
 public:
  using TzrSqlLiteral::TzrSqlLiteral;
  TzrFieldType GetFieldType() override { return zrtDouble; }
  int32_t GetDecimals() override { return 2; }
  void GetValue(TzrSqlVariant& value) override;
  void CoerceTo(TzrFieldType type) override;

 private:
  double value_ = 0;
};

// A quoted string. Its type starts as zrtNullString; CoerceTo turns it into
// a character, a short or wide string, or a date, time or time stamp when
// its text is one. Each pair of single quotes inside stands for one quote.
class TzrSqlStringLiteral final : public TzrSqlLiteral {
  ZRSQL_NODE_CLASS(TzrSqlStringLiteral)
 public:
  using TzrSqlLiteral::TzrSqlLiteral;
  TzrFieldType Type = zrtNullString;
  void Assign(const TzrSqlNode& source) override {
    TzrSqlLiteral::Assign(source);
    Type = zrtNullString;
  }
  TzrFieldType GetFieldType() override { return Type; }
  int32_t GetSize() override;
  void GetValue(TzrSqlVariant& value) override;
  void CoerceTo(TzrFieldType type) override;
  // The text without its quotes, quote pairs made single.
  std::string Unquoted() const;

 private:
  void Parse();
  std::string text_;         // Char, ShortString, NullString
  std::u16string wide_;      // WideChar, WideString
  double dateTime_ = 0;      // Date, Time, DateTime
};

// DATE 'text', TIME 'text', TIMESTAMP 'text'.
class TzrSqlDateTimeLiteral : public TzrSqlLiteral {
 public:
  using TzrSqlLiteral::TzrSqlLiteral;
  void GetValue(TzrSqlVariant& value) override;
  void CoerceTo(TzrFieldType type) override;

 protected:
  double value_ = 0;
};

#define ZRSQL_DATETIME_LITERAL(Cls, Type, Prefix)                           \
  class Cls final : public TzrSqlDateTimeLiteral {                          \
    ZRSQL_NODE_CLASS(Cls)                                                   \
   public:                                                                  \
    using TzrSqlDateTimeLiteral::TzrSqlDateTimeLiteral;                     \
    TzrFieldType GetFieldType() override { return Type; }                  \
    std::string EmitSQL() const override { return Prefix + Text; }          \
  };
ZRSQL_DATETIME_LITERAL(TzrSqlDateLiteral, zrtDate, std::string(" DATE "))
ZRSQL_DATETIME_LITERAL(TzrSqlTimeLiteral, zrtTime, std::string(" TIME "))
ZRSQL_DATETIME_LITERAL(TzrSqlTimestampLiteral, zrtDateTime, std::string(" TIMESTAMP "))
#undef ZRSQL_DATETIME_LITERAL

// A BLOB written as "[" hexadecimal digit pairs "]".
class TzrSqlBlobLiteral final : public TzrSqlLiteral {
  ZRSQL_NODE_CLASS(TzrSqlBlobLiteral)
 public:
  using TzrSqlLiteral::TzrSqlLiteral;
  TzrFieldType GetFieldType() override { return zrtBlob; }
  int32_t GetSize() override { return static_cast<int32_t>(Bytes().size()); }
  // The bytes of the text; a character that is no hexadecimal digit raises
  // "Invalid character in BLOB literal:%s".
  std::vector<uint8_t> Bytes() const;
  std::string EmitSQL() const override;  // "[" upper-case hex pairs "]"
  void GetValue(TzrSqlVariant& value) override;
  void CoerceTo(TzrFieldType) override {}
};

// Units of interval literals and EXTRACT: 1 YEAR ... 6 SECOND; 0 none.
const char* zrSqlIntervalUnitName(int unit);

// INTERVAL 'text' unit [TO unit]: a shift of date-times, not a value.
class TzrSqlIntervalLiteral final : public TzrSqlLiteral {
  ZRSQL_NODE_CLASS(TzrSqlIntervalLiteral)
 public:
  using TzrSqlLiteral::TzrSqlLiteral;
  int StartUnit = 0;
  int EndUnit = 0;  // 0 when no TO unit
  TzrFieldType GetFieldType() override { return zrtInterval; }
  void Assign(const TzrSqlNode& source) override;
  bool Equals(const TzrSqlNode* other) const override;
  std::string EmitSQL() const override;
  void GetValue(TzrSqlVariant& value) override { value = TzrSqlVariant::String(std::string()); }
  void CoerceTo(TzrFieldType type) override;
  double AddToDateTime(double dt) override;
  double SubtractFromDateTime(double dt) override;
  // The counts the text sets (parsed on demand; "Syntax error in interval
  // literal" for a form the units do not allow).
  int32_t Years = 0, Months = 0, Days = 0, Hours = 0, Minutes = 0, Seconds = 0;
  void Parse();

 private:
  double Shift(double dt, int sign);
};

// --- Aggregates ------------------------------------------------------------------------------

// The values one group adds to an aggregate.
class TAggCounter {
 public:
  void Add(const TzrSqlVariant& v);
  // Add for a counter whose Minimum and Maximum are never read (COUNT, SUM,
  // AVG): the same Sum and Count, without the comparisons.
  void AddToSum(const TzrSqlVariant& v) {
    if (count_ == 0) sum_ = 0;
    if (v.IsNumeric()) sum_ += v.AsDouble();
    count_ += 1;
  }
  void Reset() { count_ = 0; }
  double Count() const { return count_; }
  // Each is NULL while nothing was added.
  TzrSqlVariant Minimum() const { return count_ ? min_ : TzrSqlVariant::Null(); }
  TzrSqlVariant Maximum() const { return count_ ? max_ : TzrSqlVariant::Null(); }
  TzrSqlVariant Sum() const { return count_ ? TzrSqlVariant::Float(sum_) : TzrSqlVariant::Null(); }
  TzrSqlVariant Average() const { return count_ ? TzrSqlVariant::Float(sum_ / count_) : TzrSqlVariant::Null(); }

 private:
  TzrSqlVariant min_, max_;
  double sum_ = 0;
  double count_ = 0;
};

// The field of the grouping table whose current value an aggregate reads.
class TzrSqlAggregateSource {
 public:
  virtual ~TzrSqlAggregateSource() = default;
  // The value in the current row; valid until the row changes.
  virtual const TzrSqlVariant& CurrentValue() = 0;
};

class TzrSqlAggregate final : public TzrSqlNode {
  ZRSQL_NODE_CLASS(TzrSqlAggregate)
 public:
  explicit TzrSqlAggregate(TzrSqlNode* owner);
  ~TzrSqlAggregate() override;
  int Kind = 0;  // 0 COUNT, 1 MIN, 2 MAX, 3 SUM, 4 AVG
  bool Distinct = false;
  std::unique_ptr<TzrSqlSimpleExpression> Argument;  // none for COUNT(*)

  int32_t GetDecimals() override { return Kind == 0 ? 0 : 2; }
  int32_t GetSize() override;
  TzrFieldType GetFieldType() override;
  // SUM and AVG take only Byte to Currency; the other kinds every type.
  bool CheckArgumentType(TzrFieldType type) const;
  // "The %s aggregate function requires a numeric field." (wrapped) when
  // the argument's type is refused; nothing for COUNT(*).
  void CheckArgument();
  // Adds the aggregate to a query's list of aggregates.
  void RegisterIn(std::vector<TzrSqlAggregate*>& aggregates) { aggregates.push_back(this); }
  // Records on the query that it has aggregates.
  void MarkAggregated(TzrSqlSELECT& select);
  // "Type mismatch" unless the type lies from Byte to Currency.
  static void RequireNumeric(TzrFieldType type);
  // The aggregate where the context needs type: Byte to Currency always
  // stand; MIN and MAX, whose value is one of their argument's, also stand
  // where their argument does (a text for UPPER, a date for a date);
  // otherwise "Type mismatch".
  void CoerceTo(TzrFieldType type);
  // Counting over the source's current values; none for COUNT(*). The
  // source must outlive StopCounting.
  void StartCounting(TzrSqlAggregateSource* source);
  void ResetCounter();
  void Accumulate();
  // The group's result: COUNT as a Double (0 for an empty group); MIN, MAX,
  // SUM (a Double) and AVG (a Double) NULL for an empty group; the integer 0
  // when not counting.
  void GetAggregateValue(TzrSqlVariant& value) const;
  void StopCounting();
  bool IsCounting() const { return counter_ != nullptr; }
  // The argument references a column of the table.
  bool DependsOnTable(const std::string& table);
  std::string GetColumnTitle() const;
  void Assign(const TzrSqlNode& source) override;
  bool Equals(const TzrSqlNode* other) const override;
  std::string EmitSQL() const override;
  void EnumNodes(bool descend, const TzrSqlEnumCallback& callback) override;

 private:
  std::unique_ptr<TAggCounter> counter_;
  TzrSqlAggregateSource* source_ = nullptr;
};
const char* zrSqlAggregateName(int kind);

// --- Factors ---------------------------------------------------------------------------------------

// A factor: an operand with the operator before it in its term and a sign.
class TzrSqlFac : public TzrSqlExprNode {
 public:
  using TzrSqlExprNode::TzrSqlExprNode;
  int MulOp = 0;  // 0 "*", 1 "/" (the first factor of a term: 0)
  bool Negated = false;
  std::unique_ptr<TzrSqlNode> Operand;  // none for a parameter

  TzrFieldType GetFieldType() override { return Operand ? Operand->GetFieldType() : zrtBlobGraphic; }
  int32_t GetDecimals() override { return Operand ? Operand->GetDecimals() : 0; }
  int32_t GetSize() override { return Operand ? Operand->GetSize() : 0; }
  // Computable without any table row.
  virtual bool IsStaticValue() { return false; }
  // The default name of a result column computed by the factor; qualified
  // gives column references their table.
  virtual std::string ColumnTitle(bool qualified) const = 0;

  // The operations below dispatch on the kind (zrsqlExprNodes.cpp).
  // The value never changes while the statement runs: a literal other than
  // an INTERVAL, a constant function or a constant condition.
  bool IsConstant();
  // Checks or adapts the operand to the type its context needs; "Type
  // mismatch" when it cannot take it. A parameter takes any type.
  void CoerceTo(TzrFieldType type);
  // One rewriting step inside the operand; true when something changed.
  bool Simplify();
  // Whether the value depends on a row of the table (by name).
  bool DependsOnTable(const std::string& table);
  // Forgets what the operand resolved for the last binding.
  void Reset();
  bool IsColumnReference() const;
  // A column reference without a minus sign: its names as written.
  bool GetColumnName(std::string& table, std::string& field) const;
  // A column reference without a minus sign: its resolved field.
  TzrSqlFieldProxy* GetPlainField();
  // The column of the table the factor stands for: a column reference
  // without a minus sign (exact) or UPPER or LOWER of one (not exact).
  TzrSqlFieldProxy* GetFieldOfTable(const std::string& table, bool& exact);

  void Assign(const TzrSqlNode& source) override;
  bool Equals(const TzrSqlNode* other) const override;
  std::string EmitSQL() const override;  // sign text (" - ") and the operand's text
  void EnumNodes(bool descend, const TzrSqlEnumCallback& callback) override;

 protected:
  std::string SignText() const { return Negated ? " - " : ""; }
};

class TzrSqlFacColumn final : public TzrSqlFac {
  ZRSQL_NODE_CLASS(TzrSqlFacColumn)
 public:
  using TzrSqlFac::TzrSqlFac;
  TzrSqlFieldRef* Ref() const { return static_cast<TzrSqlFieldRef*>(Operand.get()); }
  std::string ColumnTitle(bool qualified) const override;
};

class TzrSqlFacLit final : public TzrSqlFac {
  ZRSQL_NODE_CLASS(TzrSqlFacLit)
 public:
  using TzrSqlFac::TzrSqlFac;
  int GetAggregateKind() override { return 2; }
  bool IsStaticValue() override { return true; }
  std::string ColumnTitle(bool) const override { return "LIT"; }
};

class TzrSqlFacParm final : public TzrSqlFac {
  ZRSQL_NODE_CLASS(TzrSqlFacParm)
 public:
  using TzrSqlFac::TzrSqlFac;
  int32_t ParamIndex = 0;  // position of the "?" in the block, from 0
  bool IsStaticValue() override { return true; }
  // Typed by the kind of the stored value (see zrsqlExprEval.cpp).
  TzrFieldType GetFieldType() override;
  // A BLOB: its bytes (or the length of its text); a string type: the
  // length of its text; anything else 0.
  int32_t GetSize() override;
  int32_t GetDecimals() override { return 0; }
  // The value stored for the placeholder (refused when never stored).
  const TzrSqlValue* Value();
  void Assign(const TzrSqlNode& source) override;
  bool Equals(const TzrSqlNode* other) const override;
  std::string EmitSQL() const override { return SignText() + "?"; }
  std::string ColumnTitle(bool) const override { return "PARAM"; }
};

class TzrSqlFacAgg final : public TzrSqlFac {
  ZRSQL_NODE_CLASS(TzrSqlFacAgg)
 public:
  using TzrSqlFac::TzrSqlFac;
  int GetAggregateKind() override { return 0; }
  std::string ColumnTitle(bool qualified) const override;
};

class TzrSqlSimpleFunc;
class TzrSqlFacFunc final : public TzrSqlFac {
  ZRSQL_NODE_CLASS(TzrSqlFacFunc)
 public:
  using TzrSqlFac::TzrSqlFac;
  TzrSqlSimpleFunc* Func() const;
  int GetAggregateKind() override;
  bool IsStaticValue() override;
  std::string ColumnTitle(bool) const override;
};

class TzrSqlFacCond final : public TzrSqlFac {
  ZRSQL_NODE_CLASS(TzrSqlFacCond)
 public:
  using TzrSqlFac::TzrSqlFac;
  std::string EmitSQL() const override;  // sign, " (", condition, ")"
  std::string ColumnTitle(bool) const override { return "COND"; }
};

class TzrSqlFacSub final : public TzrSqlFac {
  ZRSQL_NODE_CLASS(TzrSqlFacSub)
 public:
  using TzrSqlFac::TzrSqlFac;
  std::string EmitSQL() const override;  // sign, " (", sub-query, ")"
  std::string ColumnTitle(bool) const override { return "SUB"; }
};

// --- Terms and simple expressions -----------------------------------------------------

class TzrSqlTerm final : public TzrSqlExprNode {
  ZRSQL_NODE_CLASS(TzrSqlTerm)
 public:
  using TzrSqlExprNode::TzrSqlExprNode;
  int AddOp = 0;  // operator before the term: 0 "+", 1 "-", 2 "||"
  std::vector<std::unique_ptr<TzrSqlFac>> Factors;

  TzrSqlFac* AddFactor(std::unique_ptr<TzrSqlFac> factor);
  int GetAggregateKind() override;
  TzrFieldType GetFieldType() override;
  int32_t GetSize() override;      // the first factor's
  int32_t GetDecimals() override;  // the largest of the factors'
  bool IsConstant();               // every factor is constant
  void CoerceTo(TzrFieldType type);
  bool DependsOnTable(const std::string& table);
  void Reset();
  // One step: a factor that is a parenthesised lone operand becomes that
  // operand, else the first factor whose Simplify changes something.
  bool Simplify();
  void Assign(const TzrSqlNode& source) override;
  bool Equals(const TzrSqlNode* other) const override;
  std::string EmitSQL() const override;
  void EnumNodes(bool descend, const TzrSqlEnumCallback& callback) override;
};

class TzrSqlSimpleExpression final : public TzrSqlExprNode {
  ZRSQL_NODE_CLASS(TzrSqlSimpleExpression)
 public:
  using TzrSqlExprNode::TzrSqlExprNode;
  std::vector<std::unique_ptr<TzrSqlTerm>> Terms;

  TzrSqlTerm* AddTerm(std::unique_ptr<TzrSqlTerm> term);
  int GetAggregateKind() override;
  int32_t GetSize() override;      // the sum of the terms'
  int32_t GetDecimals() override;  // the largest of the terms'
  // Hands the type to every factor of every term.
  void CoerceTo(TzrFieldType type);
  bool DependsOnTable(const std::string& table);
  bool HasColumnReference() const;
  bool IsLoneParameter() const;
  // The lone factor's answers (see TzrSqlFac); false or none otherwise.
  bool GetColumnName(std::string& table, std::string& field) const;
  TzrSqlFieldProxy* GetPlainField();
  TzrSqlFieldProxy* GetFieldOfTable(const std::string& table, bool& exact);
  // One rewriting step in the first term that changes; true then.
  bool Simplify();
  void Reset();
  // Binds a HAVING operand of a grouped SELECT to the select item it
  // repeats (equal expression, or an AS name equal to its text ignoring
  // case); its value is then read from that column of the grouped table.
  // A constant or a lone parameter is not bound. No match raises
  // "Expression in HAVING clause (%s) doesn't match any columns".
  void BindToResultColumn();
  int32_t BoundColumn = -1;  // the grouped table's column; -1 when unbound
  bool Binding = false;      // BindToResultColumn runs: no value is kept
  // 1 when the expression has more than one term, else the term's kind.
  int SingleTermAggregateKind();
  // The lone factor of a one-term, one-factor expression; none otherwise.
  TzrSqlFac* LoneFactor() const;
  // Every factor of every term answers true to IsStaticValue.
  bool AllFactorsStatic() const;
  // The lone factor's title; "EXPR" for several terms or factors.
  std::string ColumnTitle(bool qualified) const;
  TzrFieldType GetFieldType() override;
  void Assign(const TzrSqlNode& source) override;
  bool Equals(const TzrSqlNode* other) const override;
  std::string EmitSQL() const override;
  void EnumNodes(bool descend, const TzrSqlEnumCallback& callback) override;

  // Constant folding (zrsqlExprEval.cpp): the value cannot change while the
  // statement runs; it is then computed once and kept until ClearConstant.
  bool IsConstant();
};

// An IN value list.
class TzrSqlSimpleExpressionList final : public TzrSqlTypedList<TzrSqlSimpleExpression> {
  ZRSQL_NODE_CLASS(TzrSqlSimpleExpressionList)
 public:
  using TzrSqlTypedList<TzrSqlSimpleExpression>::TzrSqlTypedList;
  // Every item is constant (decided once, until ClearConstant).
  bool AllConstant();
  // Every item is constant or a lone parameter (decided at each call).
  bool AllConstantOrParameters();
  // Some item's value equals the value exactly (no tolerance, same family;
  // NULL equals NULL), items in order, stopping at the first match.
  bool Contains(const TzrSqlVariant& value, TzrSqlEvalContext& ctx);
  bool DependsOnTable(const std::string& table);
  void CoerceTo(TzrFieldType type);
  bool Simplify();
  void Reset();
  void ClearConstant() { allConstantKnown_ = false; }

 private:
  bool allConstantKnown_ = false;
  bool allConstant_ = false;
};

// --- Scalar functions -------------------------------------------------------------------------------

// A function with its arguments in fixed slots (an absent optional argument
// is an empty slot) and the scalar fields of its class.
class TzrSqlSimpleFunc : public TzrSqlExprNode {
 public:
  TzrSqlSimpleFunc(TzrSqlNode* owner, size_t slots);
  ~TzrSqlSimpleFunc() override;
  std::vector<std::unique_ptr<TzrSqlSimpleExpression>> Args;

  TzrSqlSimpleExpression* Arg(size_t i) const { return i < Args.size() ? Args[i].get() : nullptr; }
  void SetArg(size_t i, std::unique_ptr<TzrSqlSimpleExpression> e);
  virtual bool IsStaticValue() { return true; }
  // Coerces the arguments and answers the result type (zrsqlExprEval.cpp).
  TzrFieldType GetFieldType() override;
  // The size and decimals of the result (zrsqlExprNodes.cpp). The size of
  // CURRENT_USER and SESSION_USER is the length of the user name of the
  // bound database's session (0 before the statement is bound).
  int32_t GetSize() override;
  int32_t GetDecimals() override { return 0; }
  // Never-changing value: every present argument constant (the clock,
  // session, RAND, IDENTITY, SYSTEM_ROW# and COALESCE never are).
  bool IsConstant();
  // "Type mismatch" unless the result may stand where type is needed.
  void CoerceTo(TzrFieldType type);
  // Its arguments' (and CASE's conditions') answers.
  bool Simplify();
  bool DependsOnTable(const std::string& table);
  void Reset();
  // The default name of a result column computed by the function.
  virtual std::string Title() const = 0;

  void Assign(const TzrSqlNode& source) override;
  bool Equals(const TzrSqlNode* other) const override;
  void EnumNodes(bool descend, const TzrSqlEnumCallback& callback) override;

 protected:
  std::string ArgText(size_t i) const;
  virtual void AssignScalars(const TzrSqlSimpleFunc&) {}
  virtual bool ScalarsEqual(const TzrSqlSimpleFunc&) const { return true; }
};

#define ZRSQL_FUNC_CLASS(Cls, Slots)                                 \
  ZRSQL_NODE_CLASS(Cls)                                              \
 public:                                                             \
  explicit Cls(TzrSqlNode* owner) : TzrSqlSimpleFunc(owner, Slots) {}

// One argument. ArgKind: the aggregate kind is the argument's (else 1).
#define ZRSQL_UNARY_FUNC(Cls, Text, TitleText, ArgKind)                                            \
  class Cls final : public TzrSqlSimpleFunc {                                                       \
    ZRSQL_FUNC_CLASS(Cls, 1)                                                                        \
    std::string EmitSQL() const override { return std::string(" " Text "(") + ArgText(0) + ")"; } \
    std::string Title() const override { return TitleText; }                                      \
    int GetAggregateKind() override { return ArgKind && Arg(0) ? Arg(0)->GetAggregateKind() : 1; } \
  };
ZRSQL_UNARY_FUNC(TzrSqlsfAbs, "ABS", "ABS", true)
ZRSQL_UNARY_FUNC(TzrSqlsfCeil, "CEIL", "CEILING", true)
ZRSQL_UNARY_FUNC(TzrSqlsfFloor, "FLOOR", "FLOOR", true)
ZRSQL_UNARY_FUNC(TzrSqlsfLog, "LOG", "LOG", true)
ZRSQL_UNARY_FUNC(TzrSqlsfRound, "ROUND", "ROUND", true)
ZRSQL_UNARY_FUNC(TzrSqlsfLower, "LOWER", "LOWER", true)
ZRSQL_UNARY_FUNC(TzrSqlsfUpper, "UPPER", "UPPER", true)
ZRSQL_UNARY_FUNC(TzrSqlsfChr, "CHR", "CHR", false)
ZRSQL_UNARY_FUNC(TzrSqlsfCharLen, "CHARLEN", "CHARACTER_LENGTH", true)
ZRSQL_UNARY_FUNC(TzrSqlsfExp, "EXP", "EXP", false)
#undef ZRSQL_UNARY_FUNC

#define ZRSQL_NULLARY_FUNC(Cls, Text)                                    \
  class Cls final : public TzrSqlSimpleFunc {                            \
    ZRSQL_FUNC_CLASS(Cls, 0)                                             \
    std::string EmitSQL() const override { return " " Text; }           \
    std::string Title() const override { return Text; }                  \
  };
ZRSQL_NULLARY_FUNC(TzrSqlsfRand, "RAND")
ZRSQL_NULLARY_FUNC(TzrSqlsfSystemRow, "SYSTEM_ROW#")
ZRSQL_NULLARY_FUNC(TzrSqlsfCurrentDate, "CURRENT_DATE")
ZRSQL_NULLARY_FUNC(TzrSqlsfCurrentTime, "CURRENT_TIME")
ZRSQL_NULLARY_FUNC(TzrSqlsfCurrentTimeStamp, "CURRENT_TIMESTAMP")
ZRSQL_NULLARY_FUNC(TzrSqlsfCurrentUser, "CURRENT_USER")
ZRSQL_NULLARY_FUNC(TzrSqlsfSessionUser, "SESSION_USER")
#undef ZRSQL_NULLARY_FUNC

class TzrSqlsfIdentity final : public TzrSqlSimpleFunc {
  ZRSQL_FUNC_CLASS(TzrSqlsfIdentity, 0)
  bool IsStaticValue() override { return false; }
  std::string EmitSQL() const override { return " IDENTITY"; }
  std::string Title() const override { return "IDENTITY"; }
};

// Two arguments printed with " , " between them.
#define ZRSQL_BINARY_FUNC(Cls, Text)                                                               \
  class Cls final : public TzrSqlSimpleFunc {                                                      \
    ZRSQL_FUNC_CLASS(Cls, 2)                                                                       \
    int GetAggregateKind() override { return 1; }                                                  \
    std::string EmitSQL() const override {                                                         \
      return std::string(" " Text "(") + ArgText(0) + " , " + ArgText(1) + ")";                   \
    }                                                                                              \
    std::string Title() const override { return Text; }                                           \
  };
ZRSQL_BINARY_FUNC(TzrSqlsfNullIf, "NULLIF")
ZRSQL_BINARY_FUNC(TzrSqlsfPower, "POWER")
ZRSQL_BINARY_FUNC(TzrSqlsfPosition, "POSITION")
#undef ZRSQL_BINARY_FUNC

// SUBSTRING(Argument FROM StartPosition [FOR ForLength]).
class TzrSqlsfSubString final : public TzrSqlSimpleFunc {
  ZRSQL_FUNC_CLASS(TzrSqlsfSubString, 3)
  std::string EmitSQL() const override;
  std::string Title() const override { return "SUBSTRING"; }
};

// TRIM([side] [TrimCharacter] [FROM TrimSource]): slot 0 the trim character,
// slot 1 the source.
class TzrSqlsfTrim final : public TzrSqlSimpleFunc {
  ZRSQL_FUNC_CLASS(TzrSqlsfTrim, 2)
  int TrimSide = 0;  // 0 BOTH, 1 LEADING, 2 TRAILING
  std::string EmitSQL() const override;
  std::string Title() const override { return "TRIM"; }
  int GetAggregateKind() override;

 protected:
  void AssignScalars(const TzrSqlSimpleFunc& s) override { TrimSide = static_cast<const TzrSqlsfTrim&>(s).TrimSide; }
  bool ScalarsEqual(const TzrSqlSimpleFunc& s) const override {
    return TrimSide == static_cast<const TzrSqlsfTrim&>(s).TrimSide;
  }
};

class TzrSqlsfExtract final : public TzrSqlSimpleFunc {
  ZRSQL_FUNC_CLASS(TzrSqlsfExtract, 1)
  int Part = 1;  // interval unit code: 1 YEAR ... 6 SECOND
  std::string EmitSQL() const override;
  std::string Title() const override { return "EXTRACT"; }

 protected:
  void AssignScalars(const TzrSqlSimpleFunc& s) override { Part = static_cast<const TzrSqlsfExtract&>(s).Part; }
  bool ScalarsEqual(const TzrSqlSimpleFunc& s) const override {
    return Part == static_cast<const TzrSqlsfExtract&>(s).Part;
  }
};

// COALESCE: any number of arguments (all present).
class TzrSqlsfCoalesce final : public TzrSqlSimpleFunc {
  ZRSQL_FUNC_CLASS(TzrSqlsfCoalesce, 0)
  std::string EmitSQL() const override;
  std::string Title() const override { return "COALESCE"; }
  int GetAggregateKind() override;
};

// CAST(operand or NULL AS type): slot 0 the operand, empty for NULL.
class TzrSqlsfCast final : public TzrSqlSimpleFunc {
  ZRSQL_FUNC_CLASS(TzrSqlsfCast, 1)
  TzrFieldType TargetType = zrtInt32;
  int32_t TargetSize = 0;
  int32_t TargetDecimals = 0;
  TzrFieldType GetFieldType() override { return TargetType; }
  int32_t GetSize() override { return TargetSize; }
  int32_t GetDecimals() override { return TargetDecimals; }
  std::string EmitSQL() const override;
  std::string Title() const override { return "CAST"; }
  int GetAggregateKind() override { return Arg(0) ? Arg(0)->GetAggregateKind() : 1; }

 protected:
  void AssignScalars(const TzrSqlSimpleFunc& s) override;
  bool ScalarsEqual(const TzrSqlSimpleFunc& s) const override;
};

class TzrSqlWhenClause final : public TzrSqlExprNode {
  ZRSQL_NODE_CLASS(TzrSqlWhenClause)
 public:
  explicit TzrSqlWhenClause(TzrSqlNode* owner);
  ~TzrSqlWhenClause() override;
  std::unique_ptr<TzrSqlCondExp> Condition;
  std::unique_ptr<TzrSqlSimpleExpression> ThenResult;  // none for THEN NULL

  void Assign(const TzrSqlNode& source) override;
  bool Equals(const TzrSqlNode* other) const override;
  std::string EmitSQL() const override;
  void EnumNodes(bool descend, const TzrSqlEnumCallback& callback) override;
};
ZRSQL_LIST_CLASS(TzrSqlWhenClauseList, TzrSqlWhenClause)

// CASE WHEN ... [ELSE ...] END: the clauses and slot 0 the ELSE result.
class TzrSqlsfCase final : public TzrSqlSimpleFunc {
  ZRSQL_FUNC_CLASS(TzrSqlsfCase, 1)
  std::unique_ptr<TzrSqlWhenClauseList> Clauses = std::make_unique<TzrSqlWhenClauseList>(this);
  int GetAggregateKind() override;
  std::string EmitSQL() const override;
  std::string Title() const override { return "CASE"; }
  void EnumNodes(bool descend, const TzrSqlEnumCallback& callback) override;

 protected:
  void AssignScalars(const TzrSqlSimpleFunc& s) override;
  bool ScalarsEqual(const TzrSqlSimpleFunc& s) const override;
};
#undef ZRSQL_FUNC_CLASS

// --- Conditions and predicates ------------------------------------------------------------------

// The base of predicates.
//
// Predicates answer TRUE, FALSE or UNKNOWN (see zrsqlValues.h). Key
// relations: the column of the table one side stands for, the other side
// (an expression or, for IN, an expression list) and the operator code.
class TzrSqlCP : public TzrSqlExprNode {
 public:
  using TzrSqlExprNode::TzrSqlExprNode;
  TzrFieldType GetFieldType() override { return zrtBoolean; }
  int32_t GetSize() override { return 1; }

  virtual TzrSqlTruth Evaluate(TzrSqlEvalContext& ctx) = 0;
  // The predicate as a value: a Boolean, NULL for UNKNOWN.
  virtual void GetValue(TzrSqlEvalContext& ctx, TzrSqlVariant& value) { value = zrSqlTruthValue(Evaluate(ctx)); }
  virtual bool GetKeyRelation(const std::string& table, TzrSqlFieldProxy*& field, bool& exact, TzrSqlNode*& other,
                              int& op) {
    (void)table, (void)field, (void)exact, (void)other, (void)op;
    return false;
  }
  virtual bool IsBareExpression() const { return false; }
  // "Type mismatch" unless the type is Boolean.
  virtual void CoerceTo(TzrFieldType type);
  // Raises when the predicate may not stand in a HAVING clause.
  virtual void CheckHaving() {}
  virtual bool DependsOnTable(const std::string& table) { return zrSqlReferencesTable(*this, table); }
  // One rewriting step of the operands; true when one changed.
  virtual bool Simplify() { return false; }
  virtual void Reset() {}
  // Whether the answer never changes (computed once, then cached).
  virtual bool IsConstant() { return false; }
  void ClearConstant() override {
    TzrSqlExprNode::ClearConstant();
    constantKnown_ = false;
  }
  virtual std::string GetColumnTitle() { return "COND"; }
  // Evaluate's answer for the run's current row when the predicate found
  // itself to be "integer column op kept integer" in this run (run: the
  // context's RunSerial, not 0): the column read from its row's bytes.
  // False when it did not (Evaluate answers then). zrsqlConditions.cpp.
  inline bool IntegerFilterTruth(uint64_t run, TzrSqlTruth& truth) const;

 protected:
  // The cached answer of a constant predicate.
  TzrSqlTruth ConstantTruth(TzrSqlEvalContext& ctx, const std::function<TzrSqlTruth()>& compute);
  bool typesChecked_ = false;
  // Where an integer filter's column lies, found at the first row of a run
  // (Run) by a comparison of that form; Row none: of another form in that
  // run. Valid while the run lasts and the reference stays resolved to
  // Resolved.
  struct IntegerFilterPlace {
    uint64_t Run = 0;  // 0: not looked for in this run
    const TzrSqlFieldRef* Ref = nullptr;
    const TzrSqlFieldProxy* Resolved = nullptr;
    const uint8_t* const* Row = nullptr;  // the column's table's current row
    const TzrSqlFolding* Kept = nullptr;  // the constant's
    int Operator = 0;
    int32_t Offset = 0;                   // of the field in the row
    TzrFieldType Type = zrtInt32;
    int32_t NullByte = 0;                 // of the field's NULL flag in the row
    uint8_t NullMask = 0;
  };
  IntegerFilterPlace filter_;

 private:
  bool constantKnown_ = false;
  TzrSqlTruth constant_ = TzrSqlTruth::Unknown;
};

class TzrSqlCondFactor final : public TzrSqlExprNode {
  ZRSQL_NODE_CLASS(TzrSqlCondFactor)
 public:
  using TzrSqlExprNode::TzrSqlExprNode;
  bool Negated = false;
  std::unique_ptr<TzrSqlCP> Predicate;
  int Level = 0;  // set by AssignLevels
  // Set by AssignLevels: the factor gives the same answer each time it is
  // evaluated over the same rows (it draws no random number and reads no
  // row number or last identity).
  bool Repeatable = true;
  TzrFieldType GetFieldType() override;
  int32_t GetSize() override;
  int32_t GetDecimals() override;
  TzrSqlTruth Evaluate(TzrSqlEvalContext& ctx);
  void GetValue(TzrSqlEvalContext& ctx, TzrSqlVariant& value);
  void CoerceTo(TzrFieldType type);
  bool IsConstant();
  bool GetKeyRelation(const std::string& table, TzrSqlFieldProxy*& field, bool& exact, TzrSqlNode*& other, int& op);
  bool Simplify();
  bool DependsOnTable(const std::string& table) { return Predicate && Predicate->DependsOnTable(table); }
  std::string GetColumnTitle() { return Predicate ? Predicate->GetColumnTitle() : "COND"; }
  void Reset() {
    if (Predicate) Predicate->Reset();
  }
  void ClearConstant() override {
    TzrSqlExprNode::ClearConstant();
    constantKnown_ = false;
    variableRun_ = 0;
  }

 private:
  bool constantKnown_ = false;
  TzrSqlTruth constant_ = TzrSqlTruth::Unknown;
  uint64_t variableRun_ = 0;  // the run (RunSerial) in which the factor was found not constant; 0 none

 public:
  void Assign(const TzrSqlNode& source) override;
  bool Equals(const TzrSqlNode* other) const override;
  std::string EmitSQL() const override;
  void EnumNodes(bool descend, const TzrSqlEnumCallback& callback) override;
};

class TzrSqlCondTerm final : public TzrSqlExprNode {
  ZRSQL_NODE_CLASS(TzrSqlCondTerm)
 public:
  using TzrSqlExprNode::TzrSqlExprNode;
  std::vector<std::unique_ptr<TzrSqlCondFactor>> Factors;
  TzrSqlCondFactor* AddFactor(std::unique_ptr<TzrSqlCondFactor> f);
  TzrFieldType GetFieldType() override;
  int32_t GetSize() override;
  int32_t GetDecimals() override;
  TzrSqlTruth Evaluate(TzrSqlEvalContext& ctx);
  void GetValue(TzrSqlEvalContext& ctx, TzrSqlVariant& value);
  void CoerceTo(TzrFieldType type);
  bool IsConstant();
  // tables: the table of each range of the row builder, in order.
  void AssignLevels(const std::vector<std::string>& tables);
  // Whether the term may still be TRUE once the tables from level on are
  // current: the factors of those tables are evaluated, the rest skipped.
  bool EvaluateAtLevel(int level, TzrSqlEvalContext& ctx);
  // The same for a loop that calls it at every level on the way in, from
  // top (the outermost level) down, and goes in only on TRUE: a repeatable
  // factor of a table between this level and top passed when that table's
  // row was read and still does, so it is skipped. Above level 0 the
  // answer is TRUE or not as EvaluateAtLevel's; at level 0 it is Evaluate's.
  // implied: factors of this level that the key range the level's table is
  // read through holds exactly (every row read passes them, no other row
  // would): they are skipped as passed.
  TzrSqlTruth EvaluateEnteringLevel(int level, int top, TzrSqlEvalContext& ctx,
                                    const std::vector<const TzrSqlCondFactor*>* implied = nullptr);
  void CheckHaving();
  bool DependsOnTable(const std::string& table);
  std::string GetColumnTitle();  // one factor: its title; else "COND"
  void Reset();
  bool Simplify();
  void Assign(const TzrSqlNode& source) override;
  bool Equals(const TzrSqlNode* other) const override;
  std::string EmitSQL() const override;
  void EnumNodes(bool descend, const TzrSqlEnumCallback& callback) override;
};

class TzrSqlCondExp final : public TzrSqlExprNode {
  ZRSQL_NODE_CLASS(TzrSqlCondExp)
 public:
  using TzrSqlExprNode::TzrSqlExprNode;
  std::vector<std::unique_ptr<TzrSqlCondTerm>> Terms;
  TzrSqlCondTerm* AddTerm(std::unique_ptr<TzrSqlCondTerm> t);
  TzrFieldType GetFieldType() override;
  int32_t GetSize() override;
  int32_t GetDecimals() override;
  TzrSqlTruth Evaluate(TzrSqlEvalContext& ctx);
  // A row is taken only on TRUE.
  bool Accepts(TzrSqlEvalContext& ctx) { return Evaluate(ctx) == TzrSqlTruth::True; }
  void GetValue(TzrSqlEvalContext& ctx, TzrSqlVariant& value);
  void CoerceTo(TzrFieldType type);
  bool IsConstant();
  void AssignLevels(const std::vector<std::string>& tables);
  bool EvaluateAtLevel(int level, TzrSqlEvalContext& ctx);
  void CheckHaving();
  bool DependsOnTable(const std::string& table);
  std::string GetColumnTitle();  // one term: its title; else "COND"
  void Reset();
  // One rewriting step; true when the tree changed. Distribution stops
  // before the condition would pass kMaxDistributedTerms OR terms, and
  // before the outermost condition of the step (the one Simplify was called
  // on from outside a condition; nested conditions, sub-queries' included,
  // are rewritten within its step) would grow past kMaxNormalFormFactors
  // factors in all; a condition that holds more as written is not grown
  // further. What is not distributed stays as written, so the number of
  // steps, and every step's work, is bounded by the statement's size.
  bool Simplify();
  static constexpr size_t kMaxDistributedTerms = 64;
  static constexpr size_t kMaxNormalFormFactors = 256;
  void Assign(const TzrSqlNode& source) override;
  bool Equals(const TzrSqlNode* other) const override;
  std::string EmitSQL() const override;
  void EnumNodes(bool descend, const TzrSqlEnumCallback& callback) override;
};

// Texts of the comparison operator codes 0 to 10.
const char* zrSqlOperatorText(int op);

class TzrSqlSELECT;

// ALL / ANY / SOME (sub-query) on the right of a comparison.
class TzrSqlAllOrAnyClause final : public TzrSqlNode {
  ZRSQL_NODE_CLASS(TzrSqlAllOrAnyClause)
 public:
  explicit TzrSqlAllOrAnyClause(TzrSqlNode* owner);
  ~TzrSqlAllOrAnyClause() override;
  bool All = false;  // false for ANY and SOME
  std::unique_ptr<TzrSqlSELECT> SubQuery;
  void Assign(const TzrSqlNode& source) override;
  bool Equals(const TzrSqlNode* other) const override;
  std::string EmitSQL() const override;
  void EnumNodes(bool descend, const TzrSqlEnumCallback& callback) override;
};

// x op y, x op ALL/ANY (sub-query), or a bare x (Operator 0).
class TzrSqlCPSimple final : public TzrSqlCP {
  ZRSQL_NODE_CLASS(TzrSqlCPSimple)
 public:
  explicit TzrSqlCPSimple(TzrSqlNode* owner);
  ~TzrSqlCPSimple() override;
  std::unique_ptr<TzrSqlSimpleExpression> Left;
  int Operator = 0;
  std::unique_ptr<TzrSqlSimpleExpression> Right;
  std::unique_ptr<TzrSqlAllOrAnyClause> Quantified;
  TzrFieldType GetFieldType() override;
  TzrSqlTruth Evaluate(TzrSqlEvalContext& ctx) override;
  bool IsConstant() override;
  bool Simplify() override;
  void Reset() override;
  // Binds both operands to the grouped table (BindToResultColumn).
  void CheckHaving() override;
  void GetValue(TzrSqlEvalContext& ctx, TzrSqlVariant& value) override;
  int32_t GetDecimals() override;
  int32_t GetSize() override;
  bool GetKeyRelation(const std::string& table, TzrSqlFieldProxy*& field, bool& exact, TzrSqlNode*& other,
                      int& op) override;
  bool IsBareExpression() const override { return Operator == 0; }
  void CoerceTo(TzrFieldType type) override;
  std::string GetColumnTitle() override;
  void CheckTypes();
  void Assign(const TzrSqlNode& source) override;
  bool Equals(const TzrSqlNode* other) const override;
  std::string EmitSQL() const override;
  void EnumNodes(bool descend, const TzrSqlEnumCallback& callback) override;

 private:
  // "integer column op kept integer" (the commonest filter) answered from
  // the column's bytes in its row, filling filter_ at the run's first row:
  // false leaves the row to the other paths.
  bool IntegerFilter(TzrSqlEvalContext& ctx, TzrSqlTruth& truth);
};

class TzrSqlCPBetween final : public TzrSqlCP {
  ZRSQL_NODE_CLASS(TzrSqlCPBetween)
 public:
  explicit TzrSqlCPBetween(TzrSqlNode* owner);
  ~TzrSqlCPBetween() override;
  bool Negated = false;
  std::unique_ptr<TzrSqlSimpleExpression> Tested, Low, High;
  TzrSqlTruth Evaluate(TzrSqlEvalContext& ctx) override;
  bool IsConstant() override;
  bool Simplify() override;
  void Reset() override;
  void CheckHaving() override;
  std::string GetColumnTitle() override { return "BETWEEN"; }
  void Assign(const TzrSqlNode& source) override;
  bool Equals(const TzrSqlNode* other) const override;
  std::string EmitSQL() const override;
  void EnumNodes(bool descend, const TzrSqlEnumCallback& callback) override;
};

// The part after IN: a list or a sub-query, with NOT IN's negation.
class TzrSqlIn : public TzrSqlExprNode {
 public:
  using TzrSqlExprNode::TzrSqlExprNode;
  bool Negated = false;
};

class TzrSqlInSimple final : public TzrSqlIn {
  ZRSQL_NODE_CLASS(TzrSqlInSimple)
 public:
  using TzrSqlIn::TzrSqlIn;
  std::unique_ptr<TzrSqlSimpleExpressionList> Items = std::make_unique<TzrSqlSimpleExpressionList>(this);
  void Assign(const TzrSqlNode& source) override;
  bool Equals(const TzrSqlNode* other) const override;
  std::string EmitSQL() const override { return Items->EmitSQL(); }
  void EnumNodes(bool descend, const TzrSqlEnumCallback& callback) override;
};

class TzrSqlInSub final : public TzrSqlIn {
  ZRSQL_NODE_CLASS(TzrSqlInSub)
 public:
  explicit TzrSqlInSub(TzrSqlNode* owner);
  ~TzrSqlInSub() override;
  std::unique_ptr<TzrSqlSELECT> SubQuery;
  void Assign(const TzrSqlNode& source) override;
  bool Equals(const TzrSqlNode* other) const override;
  std::string EmitSQL() const override;
  void EnumNodes(bool descend, const TzrSqlEnumCallback& callback) override;
};

class TzrSqlCPIn final : public TzrSqlCP {
  ZRSQL_NODE_CLASS(TzrSqlCPIn)
 public:
  explicit TzrSqlCPIn(TzrSqlNode* owner);
  ~TzrSqlCPIn() override;
  std::unique_ptr<TzrSqlSimpleExpression> Tested;
  std::unique_ptr<TzrSqlIn> InPart;
  TzrSqlTruth Evaluate(TzrSqlEvalContext& ctx) override;
  bool IsConstant() override;
  bool Simplify() override;
  void Reset() override;
  void CheckHaving() override;
  bool GetKeyRelation(const std::string& table, TzrSqlFieldProxy*& field, bool& exact, TzrSqlNode*& other,
                      int& op) override;
  void Assign(const TzrSqlNode& source) override;
  bool Equals(const TzrSqlNode* other) const override;
  std::string EmitSQL() const override;
  void EnumNodes(bool descend, const TzrSqlEnumCallback& callback) override;
};

class TzrSqlCPIs final : public TzrSqlCP {
  ZRSQL_NODE_CLASS(TzrSqlCPIs)
 public:
  explicit TzrSqlCPIs(TzrSqlNode* owner);
  ~TzrSqlCPIs() override;
  int Kind = 0;  // 0 NULL, 1 TRUE, 2 FALSE, 3 UNKNOWN
  bool Negated = false;
  std::unique_ptr<TzrSqlSimpleExpression> Tested;
  TzrSqlTruth Evaluate(TzrSqlEvalContext& ctx) override;
  bool IsConstant() override;
  bool Simplify() override;
  void Reset() override;
  void CheckHaving() override;  // binds the tested operand
  bool GetKeyRelation(const std::string& table, TzrSqlFieldProxy*& field, bool& exact, TzrSqlNode*& other,
                      int& op) override;
  std::string GetColumnTitle() override { return "IS"; }
  void Assign(const TzrSqlNode& source) override;
  bool Equals(const TzrSqlNode* other) const override;
  std::string EmitSQL() const override;
  void EnumNodes(bool descend, const TzrSqlEnumCallback& callback) override;
 private:
  std::unique_ptr<TzrSqlSimpleExpression> keyLiteral_;
};

class TzrSqlCPExists final : public TzrSqlCP {
  ZRSQL_NODE_CLASS(TzrSqlCPExists)
 public:
  explicit TzrSqlCPExists(TzrSqlNode* owner);
  ~TzrSqlCPExists() override;
  std::unique_ptr<TzrSqlSELECT> SubQuery;
  TzrSqlTruth Evaluate(TzrSqlEvalContext& ctx) override;
  void CheckHaving() override;
  bool Simplify() override;
  std::string GetColumnTitle() override { return "EXISTS"; }
  void Assign(const TzrSqlNode& source) override;
  bool Equals(const TzrSqlNode* other) const override;
  std::string EmitSQL() const override;
  void EnumNodes(bool descend, const TzrSqlEnumCallback& callback) override;
};

class TzrSqlCPUnique final : public TzrSqlCP {
  ZRSQL_NODE_CLASS(TzrSqlCPUnique)
 public:
  explicit TzrSqlCPUnique(TzrSqlNode* owner);
  ~TzrSqlCPUnique() override;
  std::unique_ptr<TzrSqlTableExp> TableExpression;
  TzrSqlTruth Evaluate(TzrSqlEvalContext& ctx) override;
  void CheckHaving() override;
  bool Simplify() override;
  void Reset() override;
  std::string GetColumnTitle() override { return "UNIQUE"; }
  void Assign(const TzrSqlNode& source) override;
  bool Equals(const TzrSqlNode* other) const override;
  std::string EmitSQL() const override;
  void EnumNodes(bool descend, const TzrSqlEnumCallback& callback) override;
};

class TzrSqlCPMatch final : public TzrSqlCP {
  ZRSQL_NODE_CLASS(TzrSqlCPMatch)
 public:
  explicit TzrSqlCPMatch(TzrSqlNode* owner);
  ~TzrSqlCPMatch() override;
  std::unique_ptr<TzrSqlSimpleExpression> Tested;
  std::unique_ptr<TzrSqlSELECT> SubQuery;
  bool Unique = false;
  int MatchKind = 0;  // 0 none written, 1 PARTIAL, 2 FULL
  TzrSqlTruth Evaluate(TzrSqlEvalContext& ctx) override;
  void CheckHaving() override;
  bool Simplify() override;
  void Reset() override;
  std::string GetColumnTitle() override { return "MATCH"; }
  void Assign(const TzrSqlNode& source) override;
  bool Equals(const TzrSqlNode* other) const override;
  std::string EmitSQL() const override;
  void EnumNodes(bool descend, const TzrSqlEnumCallback& callback) override;
};

class TzrSqlCPLike final : public TzrSqlCP {
  ZRSQL_NODE_CLASS(TzrSqlCPLike)
 public:
  explicit TzrSqlCPLike(TzrSqlNode* owner);
  ~TzrSqlCPLike() override;
  std::unique_ptr<TzrSqlSimpleExpression> Tested, Pattern, Escape;
  bool Negated = false;
  bool IgnoreCase = false;
  TzrSqlTruth Evaluate(TzrSqlEvalContext& ctx) override;
  bool IsConstant() override;
  bool Simplify() override;
  void Reset() override;
  void CheckHaving() override;
  bool GetKeyRelation(const std::string& table, TzrSqlFieldProxy*& field, bool& exact, TzrSqlNode*& other,
                      int& op) override;
  std::string GetColumnTitle() override { return "LIKE"; }
  void CheckTypes();
  // How often a pattern was compiled (a changing pattern is compiled only
  // when its text changes).
  int CompileCount() const { return compileCount_; }
  void Assign(const TzrSqlNode& source) override;
  bool Equals(const TzrSqlNode* other) const override;
  std::string EmitSQL() const override;
  void EnumNodes(bool descend, const TzrSqlEnumCallback& callback) override;
 private:
  std::unique_ptr<TzrSqlLikePattern> matcher_;
  std::string matcherPattern_, matcherEscape_;
  TzrSqlLikeFold matcherFold_ = TzrSqlLikeFold::None;
  uint64_t matcherRun_ = 0;  // the run whose fixed pattern matcher_ holds; 0 none
  std::unique_ptr<TzrSqlSimpleExpression> prefixExpression_;
  int compileCount_ = 0;
};

// --- Queries and table expressions -------------------------------------------------------

// One select item.
class TzrSqlSelection final : public TzrSqlColumnDefiner {
  ZRSQL_NODE_CLASS(TzrSqlSelection)
 public:
  explicit TzrSqlSelection(TzrSqlNode* owner);
  ~TzrSqlSelection() override;
  std::unique_ptr<TzrSqlColumn> AliasColumn;  // the AS name
  std::unique_ptr<TzrSqlSimpleExpression> Expression;
  bool Generated = false;  // made by star expansion

  int DefineColumn(TzrSqlColumnListOwner& owner) override;
  void Assign(const TzrSqlNode& source) override;
  bool Equals(const TzrSqlNode* other) const override;
  std::string EmitSQL() const override;
  void EnumNodes(bool descend, const TzrSqlEnumCallback& callback) override;
};
ZRSQL_LIST_CLASS(TzrSqlSelectionList, TzrSqlSelection)

// One FROM-list entry: a named table or a derived table.
class TzrSqlTableRef final : public TzrSqlNode {
  ZRSQL_NODE_CLASS(TzrSqlTableRef)
 public:
  explicit TzrSqlTableRef(TzrSqlNode* owner);
  ~TzrSqlTableRef() override;
  std::string Alias;
  std::string TableName;  // empty for a derived table
  std::unique_ptr<TzrSqlTableExp> DerivedTable;
  std::unique_ptr<TzrSqlNodeList> ColumnAliases;  // insert items after a derived table's alias

  // The alias, else the table name, else "UNNAMED".
  std::string DisplayName() const;
  void Assign(const TzrSqlNode& source) override;
  bool Equals(const TzrSqlNode* other) const override;
  std::string EmitSQL() const override;
  void EnumNodes(bool descend, const TzrSqlEnumCallback& callback) override;
};

class TzrSqlTableRefList final : public TzrSqlTypedList<TzrSqlTableRef> {
  ZRSQL_NODE_CLASS(TzrSqlTableRefList)
 public:
  using TzrSqlTypedList<TzrSqlTableRef>::TzrSqlTypedList;
  // Table name of the first reference whose alias equals the text exactly.
  std::string TableNameOfAlias(const std::string& alias) const;
};

class TzrSqlGroupColumn final : public TzrSqlBaseColumn {
  ZRSQL_NODE_CLASS(TzrSqlGroupColumn)
 public:
  using TzrSqlBaseColumn::TzrSqlBaseColumn;
  // The column as its SELECT's result tables name it (see the .cpp).
  std::string QualifiedName();
  void Assign(const TzrSqlNode& source) override;
  bool Equals(const TzrSqlNode* other) const override;
  std::string EmitSQL() const override;
  void EnumNodes(bool, const TzrSqlEnumCallback& callback) override { callback(*this); }
};

class TzrSqlGroupColumnList final : public TzrSqlTypedList<TzrSqlGroupColumn> {
  ZRSQL_NODE_CLASS(TzrSqlGroupColumnList)
 public:
  using TzrSqlTypedList<TzrSqlGroupColumn>::TzrSqlTypedList;
  // Whether a group column's qualified name equals (ignoring case) the name
  // or the selection's own name.
  bool Contains(const std::string& name, TzrSqlSelection& selection);
};

class TzrSqlOrderColumn final : public TzrSqlBaseColumn {
  ZRSQL_NODE_CLASS(TzrSqlOrderColumn)
 public:
  using TzrSqlBaseColumn::TzrSqlBaseColumn;
  // [table "."] column, the column quoted when it holds a blank or is reserved.
  std::string QualifiedName() const;
  void Assign(const TzrSqlNode& source) override;
  bool Equals(const TzrSqlNode* other) const override;
  std::string EmitSQL() const override;
  void EnumNodes(bool, const TzrSqlEnumCallback& callback) override { callback(*this); }
};

class TzrSqlOrderItem final : public TzrSqlNode {
  ZRSQL_NODE_CLASS(TzrSqlOrderItem)
 public:
  using TzrSqlNode::TzrSqlNode;
  std::unique_ptr<TzrSqlOrderColumn> Column;  // none when the item is a position
  std::string Position;                       // the column number as written
  bool Descending = false;
  bool IgnoreSymbols = false, IgnoreCase = false, IgnoreNonSpace = false, IgnoreWidth = false,
       IgnoreKanaType = false;
  std::string Locale;  // the digits after LOCALE
  bool UseStringSort = false;

  int32_t LocaleID() const;  // 0 when empty
  // Copies the column, position and direction; the collation options are not
  // copied.
  void Assign(const TzrSqlNode& source) override;
  bool Equals(const TzrSqlNode* other) const override;
  std::string EmitSQL() const override;
  void EnumNodes(bool descend, const TzrSqlEnumCallback& callback) override;
};
ZRSQL_LIST_CLASS(TzrSqlOrderList, TzrSqlOrderItem)

class TzrSqlSELECT final : public TzrSqlColumnListOwner {
  ZRSQL_NODE_CLASS(TzrSqlSELECT)
 public:
  explicit TzrSqlSELECT(TzrSqlNode* owner);
  ~TzrSqlSELECT() override;
  // Used as a value: type, size and decimals of the first result column
  // (zrsqlSubQuery.cpp); zrtBlobGraphic ("no type yet") before the
  // statement has a database.
  TzrFieldType GetFieldType() override;
  int32_t GetSize() override;
  int32_t GetDecimals() override;
  bool Distinct = false;
  std::string TopText;  // as written; empty without TOP
  bool TopPercent = false;
  std::unique_ptr<TzrSqlSelectionList> SelectionList;
  std::string IntoName;
  std::unique_ptr<TzrSqlTableRefList> TableRefList;
  std::unique_ptr<TzrSqlCondExp> WhereCond;
  std::unique_ptr<TzrSqlGroupColumnList> GroupColumns;
  std::unique_ptr<TzrSqlCondExp> HavingCond;
  std::unique_ptr<TzrSqlOrderList> OrderList;
  bool InWhere = false;  // set by the parser while it reads WHERE
  bool HasAggregates = false;  // an aggregate occurs in the selection list (set when binding)
  // One rewriting step of the select items, the FROM list, WHERE and
  // HAVING, in this order (zrsqlSimplify.cpp). In the FROM list an inner
  // join ON a condition without OR at its top becomes its two tables, the
  // ON factors going into every OR term of WHERE.
  bool Simplify() override;

  void Assign(const TzrSqlNode& source) override;
  bool Equals(const TzrSqlNode* other) const override;
  std::string EmitSQL() const override;  // TOP and INTO are not printed
  void EnumNodes(bool descend, const TzrSqlEnumCallback& callback) override;
};

class TzrSqlUsingItem final : public TzrSqlNode {
  ZRSQL_NODE_CLASS(TzrSqlUsingItem)
 public:
  using TzrSqlNode::TzrSqlNode;
  std::string ColumnName;
  void Assign(const TzrSqlNode& source) override { ColumnName = SourceAs<TzrSqlUsingItem>(source).ColumnName; }
  bool Equals(const TzrSqlNode* other) const override;
  std::string EmitSQL() const override { return " " + ColumnName; }
  void EnumNodes(bool, const TzrSqlEnumCallback& callback) override { callback(*this); }
};
ZRSQL_LIST_CLASS(TzrSqlUsingList, TzrSqlUsingItem)

// A join of two table references.
class TzrSqlJoinTableExp final : public TzrSqlLockNode {
  ZRSQL_NODE_CLASS(TzrSqlJoinTableExp)
 public:
  explicit TzrSqlJoinTableExp(TzrSqlNode* owner);
  ~TzrSqlJoinTableExp() override;
  std::unique_ptr<TzrSqlTableRef> Left, Right;
  std::unique_ptr<TzrSqlCondExp> OnCondition;
  std::unique_ptr<TzrSqlUsingList> UsingList;
  int JoinType = 1;  // 0 CROSS, 1 INNER, 2 LEFT OUTER, 3 RIGHT OUTER, 4 FULL OUTER, 5 UNION
  bool Natural = false;
  bool Simplify();  // the ON condition, then the two tables' expressions

  void Assign(const TzrSqlNode& source) override;
  bool Equals(const TzrSqlNode* other) const override;
  std::string EmitSQL() const override;
  void EnumNodes(bool descend, const TzrSqlEnumCallback& callback) override;
};

class TzrSqlValueItem final : public TzrSqlNode {
  ZRSQL_NODE_CLASS(TzrSqlValueItem)
 public:
  explicit TzrSqlValueItem(TzrSqlNode* owner);
  ~TzrSqlValueItem() override;
  bool IsDefault = false;
  std::unique_ptr<TzrSqlSimpleExpression> Expression;  // none for NULL and DEFAULT
  void Assign(const TzrSqlNode& source) override;
  bool Equals(const TzrSqlNode* other) const override;
  std::string EmitSQL() const override;
  void EnumNodes(bool descend, const TzrSqlEnumCallback& callback) override;
};

class TzrSqlValueList final : public TzrSqlTypedList<TzrSqlValueItem> {
  ZRSQL_NODE_CLASS(TzrSqlValueList)
 public:
  using TzrSqlTypedList<TzrSqlValueItem>::TzrSqlTypedList;
  std::string EmitSQL() const override;  // "(" items ")"
};

class TzrSqlValueListList final : public TzrSqlTypedList<TzrSqlValueList> {
  ZRSQL_NODE_CLASS(TzrSqlValueListList)
 public:
  using TzrSqlTypedList<TzrSqlValueList>::TzrSqlTypedList;
  std::string EmitSQL() const override;  // "VALUES " rows, ",\r\n" between them
};

class TzrSqlNonJoinTableExp;

class TzrSqlNonJoinTablePrimary final : public TzrSqlNode {
  ZRSQL_NODE_CLASS(TzrSqlNonJoinTablePrimary)
 public:
  explicit TzrSqlNonJoinTablePrimary(TzrSqlNode* owner);
  ~TzrSqlNonJoinTablePrimary() override;
  // Exactly one is set.
  std::unique_ptr<TzrSqlNonJoinTableExp> NestedExp;
  std::unique_ptr<TzrSqlSELECT> Select;
  std::unique_ptr<TzrSqlTableRef> Table;
  std::unique_ptr<TzrSqlValueListList> Values;
  bool Simplify();  // the query or the nested expression

  void Assign(const TzrSqlNode& source) override;
  bool Equals(const TzrSqlNode* other) const override;
  std::string EmitSQL() const override;
  void EnumNodes(bool descend, const TzrSqlEnumCallback& callback) override;
};

class TzrSqlNonJoinTableTerm final : public TzrSqlNode {
  ZRSQL_NODE_CLASS(TzrSqlNonJoinTableTerm)
 public:
  explicit TzrSqlNonJoinTableTerm(TzrSqlNode* owner);
  ~TzrSqlNonJoinTableTerm() override;
  std::unique_ptr<TzrSqlNonJoinTablePrimary> Primary;
  bool Simplify();
  void Assign(const TzrSqlNode& source) override;
  bool Equals(const TzrSqlNode* other) const override;
  std::string EmitSQL() const override;
  void EnumNodes(bool descend, const TzrSqlEnumCallback& callback) override;
};

class TzrSqlNonJoinTableExp final : public TzrSqlNode {
  ZRSQL_NODE_CLASS(TzrSqlNonJoinTableExp)
 public:
  explicit TzrSqlNonJoinTableExp(TzrSqlNode* owner);
  ~TzrSqlNonJoinTableExp() override;
  std::unique_ptr<TzrSqlNonJoinTableTerm> Term;
  bool Simplify();
  void Assign(const TzrSqlNode& source) override;
  bool Equals(const TzrSqlNode* other) const override;
  std::string EmitSQL() const override;
  void EnumNodes(bool descend, const TzrSqlEnumCallback& callback) override;
};

// A table expression: a join, a non-join expression or a nested table
// expression, optionally followed by UNION [ALL] and a term.
class TzrSqlTableExp final : public TzrSqlRootNode {
  ZRSQL_NODE_CLASS(TzrSqlTableExp)
 public:
  explicit TzrSqlTableExp(TzrSqlNode* owner);
  ~TzrSqlTableExp() override;
  std::unique_ptr<TzrSqlJoinTableExp> JoinExp;
  std::unique_ptr<TzrSqlNonJoinTableExp> NonJoinExp;
  std::unique_ptr<TzrSqlTableExp> NestedExp;
  std::unique_ptr<TzrSqlNonJoinTableTerm> UnionTerm;
  bool UnionAll = false;
  // The nested or join part, then the non-join part; not the UNION term.
  bool Simplify() override;

  // The VALUES rows when the expression is a plain VALUES list (no query, no
  // join, no set operation); none otherwise.
  TzrSqlValueListList* PlainValues() const;
  // A plain VALUES list whose every item is DEFAULT, NULL or an expression
  // of factors computable without a row.
  bool IsConstantValues() const;

  void Assign(const TzrSqlNode& source) override;
  bool Equals(const TzrSqlNode* other) const override;
  std::string EmitSQL() const override;
  void EnumNodes(bool descend, const TzrSqlEnumCallback& callback) override;
};

// --- INSERT, UPDATE, DELETE -----------------------------------------------------------------

class TzrSqlINSERT final : public TzrSqlColumnListOwner {
  ZRSQL_NODE_CLASS(TzrSqlINSERT)
 public:
  explicit TzrSqlINSERT(TzrSqlNode* owner);
  ~TzrSqlINSERT() override;
  std::string TableName;
  bool DefaultValues = false;
  std::unique_ptr<TzrSqlNodeList> ColumnList;  // insert items; none when not written
  std::unique_ptr<TzrSqlTableExp> Source;
  bool Simplify() override;  // the source's step

  void Assign(const TzrSqlNode& source) override;
  bool Equals(const TzrSqlNode* other) const override;
  std::string EmitSQL() const override;
  void EnumNodes(bool descend, const TzrSqlEnumCallback& callback) override;
};

class TzrSqlUpdateItem final : public TzrSqlColumnDefiner {
  ZRSQL_NODE_CLASS(TzrSqlUpdateItem)
 public:
  explicit TzrSqlUpdateItem(TzrSqlNode* owner);
  ~TzrSqlUpdateItem() override;
  std::string ColumnName;
  bool IsDefault = false;
  std::unique_ptr<TzrSqlSimpleExpression> Expression;  // none for NULL and DEFAULT

  int DefineColumn(TzrSqlColumnListOwner& owner) override;
  void Assign(const TzrSqlNode& source) override;
  bool Equals(const TzrSqlNode* other) const override;
  std::string EmitSQL() const override;
  void EnumNodes(bool descend, const TzrSqlEnumCallback& callback) override;
};
ZRSQL_LIST_CLASS(TzrSqlUpdateList, TzrSqlUpdateItem)

class TzrSqlUPDATE final : public TzrSqlColumnListOwner {
  ZRSQL_NODE_CLASS(TzrSqlUPDATE)
 public:
  explicit TzrSqlUPDATE(TzrSqlNode* owner);
  ~TzrSqlUPDATE() override;
  std::unique_ptr<TzrSqlTableRef> Target;
  std::unique_ptr<TzrSqlUpdateList> Items;
  std::unique_ptr<TzrSqlCondExp> WhereCond;
  bool Simplify() override;  // WHERE, then the SET expressions
  void Assign(const TzrSqlNode& source) override;
  bool Equals(const TzrSqlNode* other) const override;
  std::string EmitSQL() const override;
  void EnumNodes(bool descend, const TzrSqlEnumCallback& callback) override;
};

class TzrSqlDELETE final : public TzrSqlColumnListOwner {
  ZRSQL_NODE_CLASS(TzrSqlDELETE)
 public:
  explicit TzrSqlDELETE(TzrSqlNode* owner);
  ~TzrSqlDELETE() override;
  std::unique_ptr<TzrSqlTableRef> Target;
  std::unique_ptr<TzrSqlCondExp> WhereCond;
  bool Simplify() override;  // WHERE
  void Assign(const TzrSqlNode& source) override;
  bool Equals(const TzrSqlNode* other) const override;
  std::string EmitSQL() const override;
  void EnumNodes(bool descend, const TzrSqlEnumCallback& callback) override;
};

// --- Table and index definition -------------------------------------------------------------

// Default kinds of column definitions: 0 NULL (also none), 1 literal, 2 EMPTY,
// 3 CURRENT_DATE, 4 CURRENT_TIME, 5 CURRENT_TIMESTAMP.
class TzrSqlTableElement final : public TzrSqlNode {
  ZRSQL_NODE_CLASS(TzrSqlTableElement)
 public:
  using TzrSqlNode::TzrSqlNode;
  std::unique_ptr<TzrSqlColumn> Column;
  TzrFieldType FieldType = zrtInt32;
  std::string Description;
  int32_t Units = 0;
  int32_t Decimals = 0;
  bool NotNull = false, PrimaryKey = false, Unique = false;
  int DefaultKind = 0;
  std::unique_ptr<TzrSqlLiteral> DefaultLiteral;

  void Assign(const TzrSqlNode& source) override;
  bool Equals(const TzrSqlNode* other) const override;
  std::string EmitSQL() const override;
  void EnumNodes(bool descend, const TzrSqlEnumCallback& callback) override;
};
ZRSQL_LIST_CLASS(TzrSqlTableElementList, TzrSqlTableElement)
ZRSQL_LIST_CLASS(TzrSqlColumnList, TzrSqlColumn)

class TzrSqlTableConstraint final : public TzrSqlNode {
  ZRSQL_NODE_CLASS(TzrSqlTableConstraint)
 public:
  using TzrSqlNode::TzrSqlNode;
  bool PrimaryKey = false, Unique = false;
  std::unique_ptr<TzrSqlColumnList> Columns = std::make_unique<TzrSqlColumnList>(this);
  void Assign(const TzrSqlNode& source) override;
  bool Equals(const TzrSqlNode* other) const override;
  std::string EmitSQL() const override;
  void EnumNodes(bool, const TzrSqlEnumCallback&) override {}
};
ZRSQL_LIST_CLASS(TzrSqlTableConstraintList, TzrSqlTableConstraint)

class TzrSqlIndexElement final : public TzrSqlNode {
  ZRSQL_NODE_CLASS(TzrSqlIndexElement)
 public:
  using TzrSqlNode::TzrSqlNode;
  std::unique_ptr<TzrSqlColumn> Column;
  bool Descending = false, IgnoreCase = false, IgnoreKanaType = false, IgnoreNonSpace = false,
       IgnoreSymbols = false, IgnoreWidth = false, UseStringSort = false;
  std::string Locale;
  void Assign(const TzrSqlNode& source) override;
  bool Equals(const TzrSqlNode* other) const override;
  std::string EmitSQL() const override;
  void EnumNodes(bool, const TzrSqlEnumCallback&) override {}
};
ZRSQL_LIST_CLASS(TzrSqlIndexElementList, TzrSqlIndexElement)

class TzrSqlAssertion final : public TzrSqlRootNode {
  ZRSQL_NODE_CLASS(TzrSqlAssertion)
 public:
  using TzrSqlRootNode::TzrSqlRootNode;
  std::string FirstTable, SecondTable;
  void Assign(const TzrSqlNode& source) override;
  bool Equals(const TzrSqlNode* other) const override;
  std::string EmitSQL() const override { return "ASSERT TABLE " + FirstTable + " = " + SecondTable; }
  void EnumNodes(bool, const TzrSqlEnumCallback& callback) override { callback(*this); }
};

class TzrSqlCREATE : public TzrSqlRootNode {
 public:
  using TzrSqlRootNode::TzrSqlRootNode;
};
class TzrSqlDROP : public TzrSqlRootNode {
 public:
  using TzrSqlRootNode::TzrSqlRootNode;
};
class TzrSqlALTER : public TzrSqlRootNode {
 public:
  using TzrSqlRootNode::TzrSqlRootNode;
};

class TzrSqlCREATETABLE final : public TzrSqlCREATE {
  ZRSQL_NODE_CLASS(TzrSqlCREATETABLE)
 public:
  using TzrSqlCREATE::TzrSqlCREATE;
  std::string TableName, LikeName;
  int32_t BlockSize = 4;    // in KB
  int32_t InitialSize = 4;
  int32_t GrowSize = 1;
  std::string Description;
  std::string Encryption;  // engine name, empty when none
  std::unique_ptr<TzrSqlTableElementList> Elements = std::make_unique<TzrSqlTableElementList>(this);
  std::unique_ptr<TzrSqlTableConstraintList> Constraints = std::make_unique<TzrSqlTableConstraintList>(this);
  void Assign(const TzrSqlNode& source) override;
  bool Equals(const TzrSqlNode* other) const override;
  std::string EmitSQL() const override;
  void EnumNodes(bool, const TzrSqlEnumCallback&) override {}
};

class TzrSqlCREATEINDEX final : public TzrSqlCREATE {
  ZRSQL_NODE_CLASS(TzrSqlCREATEINDEX)
 public:
  using TzrSqlCREATE::TzrSqlCREATE;
  std::string IndexName, TableName;
  bool Unique = false;
  std::unique_ptr<TzrSqlIndexElementList> Elements = std::make_unique<TzrSqlIndexElementList>(this);
  void Assign(const TzrSqlNode& source) override;
  bool Equals(const TzrSqlNode* other) const override;
  std::string EmitSQL() const override;
  void EnumNodes(bool, const TzrSqlEnumCallback&) override {}
};

class TzrSqlDROPTABLE final : public TzrSqlDROP {
  ZRSQL_NODE_CLASS(TzrSqlDROPTABLE)
 public:
  using TzrSqlDROP::TzrSqlDROP;
  std::string TableName;
  bool InvalidatesEarlier() const override { return true; }
  void Assign(const TzrSqlNode& source) override { TableName = SourceAs<TzrSqlDROPTABLE>(source).TableName; }
  bool Equals(const TzrSqlNode* other) const override;
  std::string EmitSQL() const override { return "DROP TABLE " + TableName; }
  void EnumNodes(bool, const TzrSqlEnumCallback&) override {}
};

class TzrSqlDROPINDEX final : public TzrSqlDROP {
  ZRSQL_NODE_CLASS(TzrSqlDROPINDEX)
 public:
  using TzrSqlDROP::TzrSqlDROP;
  std::string TableName, IndexName;
  void Assign(const TzrSqlNode& source) override;
  bool Equals(const TzrSqlNode* other) const override;
  std::string EmitSQL() const override { return "DROP INDEX " + TableName + "." + IndexName; }
  void EnumNodes(bool, const TzrSqlEnumCallback&) override {}
};

class TzrSqlALTERTABLE final : public TzrSqlALTER {
  ZRSQL_NODE_CLASS(TzrSqlALTERTABLE)
 public:
  using TzrSqlALTER::TzrSqlALTER;
  std::string TableName;
  int Action = 0;  // 0 ADD, 1 ALTER, 2 DROP
  std::unique_ptr<TzrSqlColumn> Column;         // ALTER and DROP
  int DefaultKind = 0;                          // ALTER ... SET DEFAULT
  std::unique_ptr<TzrSqlLiteral> DefaultLiteral;
  bool DropDefault = false;
  std::unique_ptr<TzrSqlTableElement> Element;  // ADD
  bool InvalidatesEarlier() const override { return true; }
  void Assign(const TzrSqlNode& source) override;
  bool Equals(const TzrSqlNode* other) const override;
  std::string EmitSQL() const override;
  void EnumNodes(bool descend, const TzrSqlEnumCallback& callback) override;
};
