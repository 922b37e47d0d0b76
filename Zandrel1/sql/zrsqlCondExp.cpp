// Literals, aggregates, factors, terms, expressions, scalar functions,
// conditions and predicates: their syntax side.
#include <cstdio>

#include "zrsqlNames.h"
#include "zrsqlLike.h"
#include "zrsqlNodeHelpers.h"
#include "zrsqlExprEval.h"
#include "zrsqlNodes.h"
#include "zrsqlBlock.h"

using zrsql_detail::Enum;
using zrsql_detail::Eq;
using zrsql_detail::Text;

// Combines two aggregate kinds: 0 beats 1, and 1 beats 2. Callers start from 2, which changes
// nothing: folding 2 with 1 gives 1, and folding that with 0 gives 0. Once 0 is reached it stays,
// so the order of the operands does not matter.
int zrSqlFoldAggregateKind(int accumulated, int next) {
  if (accumulated == 0 || next == 0) return 0;
  if (accumulated == 1 || next == 1) return 1;
  return 2;
}

// --- literals ----------------------------------------------------------------------

bool TzrSqlLiteral::Equals(const TzrSqlNode* other) const {
  // The class test comes first because the cast is valid only after it. Texts that differ just in
  // letter case count as equal.
  return SameClass(other) && SameTextIgnoringCase(static_cast<const TzrSqlLiteral*>(other)->Text, Text);
}

bool TzrSqlBooleanLiteral::Equals(const TzrSqlNode* other) const {
  // Compares the truth value and leaves Text out.
  return SameClass(other) && static_cast<const TzrSqlBooleanLiteral*>(other)->Value == Value;
}

// Decodes the hex digits between the first and last character of Text, which are taken as
// delimiters and not checked. "[0AFF]" has 6 characters, so n is 2 and the bytes are 10 and 255. A
// character that is not a hex digit raises.
std::vector<uint8_t> TzrSqlBlobLiteral::Bytes() const {
  std::vector<uint8_t> bytes;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw EzrSqlError(std::string("Invalid character in BLOB literal:") + c);
  };
  // Without this test the unsigned subtraction below would wrap to a huge count.
  if (Text.size() < 2) return bytes;
  const size_t n = (Text.size() - 2) / 2;
  for (size_t i = 0; i < n; ++i)
    bytes.push_back(static_cast<uint8_t>(digit(Text[2 * i + 1]) * 16 + digit(Text[2 * i + 2])));
  return bytes;
}

// Prints from the decoded bytes, not from Text, so digits come out in upper case whatever the
// source used, and a bad digit raises here too. Byte 175 splits into 10 and 15 and prints as "AF".
std::string TzrSqlBlobLiteral::EmitSQL() const {
  static const char kHex[] = "0123456789ABCDEF";
  std::string s = "[";
  for (uint8_t b : Bytes()) {
    s.push_back(kHex[b >> 4]);
    s.push_back(kHex[b & 15]);
  }
  return s + "]";
}

// Unit numbers run from 1 for YEAR to 6 for SECOND. 0 means no unit and gives an empty text, as
// does a number outside the table. EXTRACT uses the same numbers for its part.
const char* zrSqlIntervalUnitName(int unit) {
  static const char* const kNames[] = {"", "YEAR", "MONTH", "DAY", "HOUR", "MINUTE", "SECOND"};
  return unit >= 0 && unit <= 6 ? kNames[unit] : "";
}

void TzrSqlIntervalLiteral::Assign(const TzrSqlNode& source) {
  const auto& s = SourceAs<TzrSqlIntervalLiteral>(source);
  Text = s.Text;
  // The parsed state is not taken over from the source: the copy counts as unparsed until its own
  // text is parsed.
  Parsed = false;
  StartUnit = s.StartUnit;
  EndUnit = s.EndUnit;
}

bool TzrSqlIntervalLiteral::Equals(const TzrSqlNode* other) const {
  // The base call has checked the class by the time the cast below runs, so it must stay first.
  if (!TzrSqlLiteral::Equals(other)) return false;
  const auto* o = static_cast<const TzrSqlIntervalLiteral*>(other);
  return o->StartUnit == StartUnit && o->EndUnit == EndUnit;
}

std::string TzrSqlIntervalLiteral::EmitSQL() const {
  std::string s = " INTERVAL " + Text + " " + zrSqlIntervalUnitName(StartUnit);
  // EndUnit 0 marks an interval of a single unit. StartUnit 3 with EndUnit 5 prints "DAY TO
  // MINUTE".
  if (EndUnit != 0) s += std::string(" TO ") + zrSqlIntervalUnitName(EndUnit);
  return s;
}

// --- aggregates -----------------------------------------------------------------------

const char* zrSqlAggregateName(int kind) {
  // The position in this table is the Kind number of the aggregate, so entries must not be
  // reordered.
  static const char* const kNames[] = {"COUNT", "MIN", "MAX", "SUM", "AVG"};
  return kind >= 0 && kind <= 4 ? kNames[kind] : "";
}

TzrSqlAggregate::TzrSqlAggregate(TzrSqlNode* owner) : TzrSqlNode(owner) {}
TzrSqlAggregate::~TzrSqlAggregate() = default;

void TzrSqlAggregate::Assign(const TzrSqlNode& source) {
  const auto& s = SourceAs<TzrSqlAggregate>(source);
  Kind = s.Kind;
  Distinct = s.Distinct;
  // The argument is cloned with this node as its owner, so the two trees share no nodes and can be
  // changed separately.
  Argument = zrSqlCloneChild(s.Argument, this);
}

bool TzrSqlAggregate::Equals(const TzrSqlNode* other) const {
  if (!SameClass(other)) return false;
  const auto* o = static_cast<const TzrSqlAggregate*>(other);
  return o->Kind == Kind && o->Distinct == Distinct && Eq(Argument, o->Argument);
}

std::string TzrSqlAggregate::EmitSQL() const {
  std::string s = std::string(" ") + zrSqlAggregateName(Kind) + "(";
  // A missing argument stands for "*", and DISTINCT is then not printed. Kind 0 without argument
  // gives " COUNT(*)". With an argument, ALL is written out even though it may not have been in
  // the source.
  if (Argument)
    s += (Distinct ? " DISTINCT" : " ALL") + Argument->EmitSQL();
  else
    s += "*";
  return s + ")";
}

void TzrSqlAggregate::EnumNodes(bool descend, const TzrSqlEnumCallback& callback) {
  // The node is reported before its children, and the argument is read after the callback returns,
  // so a child replaced by the callback is the one visited. The other EnumNodes methods here keep
  // the same order.
  callback(*this);
  Enum(Argument, descend, callback);
}

// --- factors ------------------------------------------------------------------------------

void TzrSqlFac::Assign(const TzrSqlNode& source) {
  // Derived factors such as TzrSqlFacParm come through here as well, so the test is against the
  // class of this object. It is what makes their later casts of the source valid.
  if (!SameClass(&source)) RaiseIncompatible(source);
  const auto& s = static_cast<const TzrSqlFac&>(source);
  MulOp = s.MulOp;
  Negated = s.Negated;
  Operand = zrSqlCloneChild(s.Operand, this);
}

bool TzrSqlFac::Equals(const TzrSqlNode* other) const {
  if (!SameClass(other)) return false;
  const auto* o = static_cast<const TzrSqlFac*>(other);
  return o->MulOp == MulOp && o->Negated == Negated && Eq(Operand, o->Operand);
}

// The operator in front of the factor is left to TzrSqlTerm::EmitSQL, because the first factor of
// a term has none to print.
std::string TzrSqlFac::EmitSQL() const { return SignText() + Text(Operand); }

void TzrSqlFac::EnumNodes(bool descend, const TzrSqlEnumCallback& callback) {
  callback(*this);
  Enum(Operand, descend, callback);
}

// Looks the value up through the root statement on each call and keeps nothing in the node, so the
// same tree can run again with new values. A parameter outside a statement raises, and so does a
// slot without a value; the result is therefore not null.
const TzrSqlValue* TzrSqlFacParm::Value() {
  auto* root = dynamic_cast<TzrSqlRootNode*>(Root());
  if (!root) throw EzrSqlError("Error: parameter outside a statement");
  const TzrSqlValue* v = root->GetParam(ParamIndex);
  // ParamIndex counts from 0 while the message counts from 1: index 0 is reported as parameter 1.
  if (!v) throw EzrSqlError("Error: No value was set for parameter " + std::to_string(ParamIndex + 1));
  return v;
}

void TzrSqlFacParm::Assign(const TzrSqlNode& source) {
  // Must run first: it checks the class on which the cast in the next line relies.
  TzrSqlFac::Assign(source);
  ParamIndex = static_cast<const TzrSqlFacParm&>(source).ParamIndex;
}

// Positions are not compared: a rewritten statement that repeats an operand
// holding "?" prints more placeholders than it has, and still equals its
// reparsed text.
bool TzrSqlFacParm::Equals(const TzrSqlNode* other) const { return TzrSqlFac::Equals(other); }

// The cast is unchecked, so Operand has to be a scalar function or empty. The callers test for
// empty.
TzrSqlSimpleFunc* TzrSqlFacFunc::Func() const { return static_cast<TzrSqlSimpleFunc*>(Operand.get()); }
// A factor without a function answers 1, which keeps a fold from staying at 2.
int TzrSqlFacFunc::GetAggregateKind() { return Func() ? Func()->GetAggregateKind() : 1; }
bool TzrSqlFacFunc::IsStaticValue() { return Func() && Func()->IsStaticValue(); }

// A qualified title takes the table name as written in the statement, then the one of the resolved
// field, and falls back to the bare field name when there is neither. An empty field name stands
// for all columns: table "T" gives "T.*".
std::string TzrSqlFacColumn::ColumnTitle(bool qualified) const {
  const TzrSqlFieldRef* r = Ref();
  if (!r) return std::string();
  if (!qualified) return r->FieldName;
  std::string table = r->TableName;
  if (table.empty() && r->ResolvedField()) table = r->ResolvedField()->TableName();
  if (table.empty()) return r->FieldName;
  return table + "." + (r->FieldName.empty() ? std::string("*") : r->FieldName);
}

// Builds the heading of a result column, so unlike EmitSQL it leaves out ALL and the leading
// blanks. Kind 3 with Distinct over a column titled Amount gives "SUM(DISTINCT Amount)"; without
// an argument the title ends in "(*)". The qualified flag goes on to the argument.
std::string TzrSqlFacAgg::ColumnTitle(bool qualified) const {
  const auto* a = static_cast<const TzrSqlAggregate*>(Operand.get());
  if (!a) return std::string();
  return std::string(zrSqlAggregateName(a->Kind)) + "(" + (a->Distinct ? "DISTINCT " : "") +
         (a->Argument ? a->Argument->ColumnTitle(qualified) : std::string("*")) + ")";
}

// The qualified flag has no effect on a function's title.
std::string TzrSqlFacFunc::ColumnTitle(bool) const { return Func() ? Func()->Title() : std::string(); }

// The sign stays outside the parentheses so that it covers the whole condition, and the
// parentheses keep an OR inside from joining the operators around it.
std::string TzrSqlFacCond::EmitSQL() const { return SignText() + " (" + Text(Operand) + ")"; }
std::string TzrSqlFacSub::EmitSQL() const { return SignText() + " (" + Text(Operand) + ")"; }

// --- terms and expressions ---------------------------------------------------------------

namespace {
// Two operator sets share this table: AddOp indexes entries 0 to 2 directly, and MulOp selects
// entry 3 or 4 through an offset of 3.
const char* const kOperatorTexts[] = {" + ", " - ", " || ", " * ", " / "};
}

// The term takes ownership; the returned pointer stays valid while the list grows, because the
// vector moves the owning pointers and not the factors. The factor must not be null, as the loops
// below use it without a test.
TzrSqlFac* TzrSqlTerm::AddFactor(std::unique_ptr<TzrSqlFac> factor) {
  Factors.push_back(std::move(factor));
  return Factors.back().get();
}

int TzrSqlTerm::GetAggregateKind() {
  // Starts at the neutral kind, so a term without factors answers 2.
  int kind = 2;
  for (auto& f : Factors) kind = zrSqlFoldAggregateKind(kind, f->GetAggregateKind());
  return kind;
}

TzrFieldType TzrSqlTerm::GetFieldType() { return zrSqlTermType(*this); }

void TzrSqlTerm::Assign(const TzrSqlNode& source) {
  const auto& s = SourceAs<TzrSqlTerm>(source);
  AddOp = s.AddOp;
  // Clearing first makes the assignment replace the list and not extend it. The source therefore
  // has to be a different term, since its factors are read afterwards.
  Factors.clear();
  for (const auto& f : s.Factors) Factors.push_back(zrSqlCloneChild(f, this));
}

bool TzrSqlTerm::Equals(const TzrSqlNode* other) const {
  if (!SameClass(other)) return false;
  const auto* o = static_cast<const TzrSqlTerm*>(other);
  // Equal sizes are established before the loop, which then indexes both lists with one counter.
  // Order counts: a * b does not equal b * a.
  if (o->AddOp != AddOp || o->Factors.size() != Factors.size()) return false;
  for (size_t i = 0; i < Factors.size(); ++i)
    if (!Eq(Factors[i], o->Factors[i])) return false;
  return true;
}

std::string TzrSqlTerm::EmitSQL() const {
  std::string s;
  for (size_t i = 0; i < Factors.size(); ++i) {
    // The first factor's MulOp is not printed. MulOp 1 gives 3 + 1, the " / " entry; other values
    // give " * ". Factors a, b with MulOp 1 and c with MulOp 0 print as a / b * c.
    if (i > 0) s += kOperatorTexts[3 + (Factors[i]->MulOp == 1 ? 1 : 0)];
    s += Factors[i]->EmitSQL();
  }
  return s;
}

void TzrSqlTerm::EnumNodes(bool descend, const TzrSqlEnumCallback& callback) {
  callback(*this);
  for (auto& f : Factors) f->EnumNodes(descend, callback);
}

TzrSqlTerm* TzrSqlSimpleExpression::AddTerm(std::unique_ptr<TzrSqlTerm> term) {
  Terms.push_back(std::move(term));
  return Terms.back().get();
}

int TzrSqlSimpleExpression::GetAggregateKind() {
  int kind = 2;
  for (auto& t : Terms) kind = zrSqlFoldAggregateKind(kind, t->GetAggregateKind());
  return kind;
}

// Answers 1 for an expression that does not consist of exactly one term, whatever its terms are,
// where GetAggregateKind would fold them.
int TzrSqlSimpleExpression::SingleTermAggregateKind() {
  if (Terms.size() != 1) return 1;
  return Terms[0]->GetAggregateKind();
}

// Finds the factor when the expression is nothing else: a qualifies, while a * b (two factors) and
// a + b (two terms) give null. The expression keeps ownership of the result.
TzrSqlFac* TzrSqlSimpleExpression::LoneFactor() const {
  if (Terms.size() != 1 || Terms[0]->Factors.size() != 1) return nullptr;
  return Terms[0]->Factors[0].get();
}

// Stops at the first factor that is not static. An expression without factors answers true.
bool TzrSqlSimpleExpression::AllFactorsStatic() const {
  for (const auto& t : Terms)
    for (const auto& f : t->Factors)
      if (!f->IsStaticValue()) return false;
  return true;
}

std::string TzrSqlSimpleExpression::ColumnTitle(bool qualified) const {
  const TzrSqlFac* f = LoneFactor();
  // A computed expression has no name of its own and is titled "EXPR", so two computed columns get
  // the same title here.
  return f ? f->ColumnTitle(qualified) : std::string("EXPR");
}

TzrFieldType TzrSqlSimpleExpression::GetFieldType() { return zrSqlExpressionType(*this); }

void TzrSqlSimpleExpression::Assign(const TzrSqlNode& source) {
  const auto& s = SourceAs<TzrSqlSimpleExpression>(source);
  Terms.clear();
  for (const auto& t : s.Terms) Terms.push_back(zrSqlCloneChild(t, this));
}

bool TzrSqlSimpleExpression::Equals(const TzrSqlNode* other) const {
  if (!SameClass(other)) return false;
  const auto* o = static_cast<const TzrSqlSimpleExpression*>(other);
  if (o->Terms.size() != Terms.size()) return false;
  for (size_t i = 0; i < Terms.size(); ++i)
    if (!Eq(Terms[i], o->Terms[i])) return false;
  return true;
}

std::string TzrSqlSimpleExpression::EmitSQL() const {
  std::string s;
  for (size_t i = 0; i < Terms.size(); ++i) {
    if (i > 0) {
      const int op = Terms[i]->AddOp;
      // AddOp 0, 1 and 2 print as "+", "-" and "||"; a value outside that range prints as "+" so
      // the table is not read out of bounds.
      s += kOperatorTexts[op >= 0 && op <= 2 ? op : 0];
    }
    s += Terms[i]->EmitSQL();
  }
  return s;
}

void TzrSqlSimpleExpression::EnumNodes(bool descend, const TzrSqlEnumCallback& callback) {
  callback(*this);
  for (auto& t : Terms) t->EnumNodes(descend, callback);
}

// --- scalar functions ------------------------------------------------------------------------

TzrSqlSimpleFunc::TzrSqlSimpleFunc(TzrSqlNode* owner, size_t slots) : TzrSqlExprNode(owner), Args(slots) {}
TzrSqlSimpleFunc::~TzrSqlSimpleFunc() = default;

// Grows the slot list when needed and leaves skipped slots empty: storing at index 2 with one slot
// present makes three slots, with slot 1 empty. An expression already in the slot is destroyed.
void TzrSqlSimpleFunc::SetArg(size_t i, std::unique_ptr<TzrSqlSimpleExpression> e) {
  if (i >= Args.size()) Args.resize(i + 1);
  Args[i] = std::move(e);
}

int TzrSqlsfTrim::GetAggregateKind() {
  if (Arg(0)) return Arg(0)->GetAggregateKind();
  return Arg(1) ? Arg(1)->GetAggregateKind() : 1;
}

// Folds the filled slots and skips empty ones. Without slots the answer is 1, not the neutral 2
// that the fold starts from.
int TzrSqlsfCoalesce::GetAggregateKind() {
  int kind = 2;
  for (auto& a : Args)
    if (a) kind = zrSqlFoldAggregateKind(kind, a->GetAggregateKind());
  return Args.empty() ? 1 : kind;
}

void TzrSqlSimpleFunc::Assign(const TzrSqlNode& source) {
  if (!SameClass(&source)) RaiseIncompatible(source);
  const auto& s = static_cast<const TzrSqlSimpleFunc&>(source);
  Args.clear();
  for (const auto& a : s.Args) Args.push_back(zrSqlCloneChild(a, this));
  // Hook for what a derived function holds besides its arguments. It runs after the class test
  // above, so overrides may cast the source without a test of their own.
  AssignScalars(s);
}

bool TzrSqlSimpleFunc::Equals(const TzrSqlNode* other) const {
  if (!SameClass(other)) return false;
  const auto* o = static_cast<const TzrSqlSimpleFunc*>(other);
  if (o->Args.size() != Args.size()) return false;
  for (size_t i = 0; i < Args.size(); ++i)
    if (!Eq(Args[i], o->Args[i])) return false;
  // Reached only for the same class and equal arguments, which lets the overrides cast directly.
  return ScalarsEqual(*o);
}

void TzrSqlSimpleFunc::EnumNodes(bool descend, const TzrSqlEnumCallback& callback) {
  callback(*this);
  for (auto& a : Args) Enum(a, descend, callback);
}

// An index beyond the slots gives an empty text, so callers may ask for an argument the function
// does not have.
std::string TzrSqlSimpleFunc::ArgText(size_t i) const { return i < Args.size() ? Text(Args[i]) : std::string(); }


std::string TzrSqlsfSubString::EmitSQL() const {
  std::string s = " SUBSTRING(" + ArgText(0) + " FROM " + ArgText(1);
  // The length part is optional and is left out when slot 2 is empty.
  if (Arg(2)) s += " FOR " + ArgText(2);
  return s + ")";
}

std::string TzrSqlsfTrim::EmitSQL() const {
  static const char* const kSides[] = {"BOTH", "LEADING", "TRAILING"};
  // The side is written out even where the source relied on the default; a number outside 0 to 2
  // prints as BOTH. Slot 0 goes before FROM and slot 1 after it, so TrimSide 1 gives "
  // TRIM(LEADING ... FROM ...)".
  std::string s = std::string(" TRIM(") + kSides[TrimSide >= 0 && TrimSide <= 2 ? TrimSide : 0] + " ";
  if (Arg(0)) s += ArgText(0);
  if (Arg(1)) s += " FROM " + ArgText(1);
  return s + ")";
}

std::string TzrSqlsfExtract::EmitSQL() const {
  return std::string(" EXTRACT(") + zrSqlIntervalUnitName(Part) + " FROM " + ArgText(0) + ")";
}

std::string TzrSqlsfCoalesce::EmitSQL() const {
  std::string s = " COALESCE(";
  for (size_t i = 0; i < Args.size(); ++i) {
    if (i > 0) s += ", ";
    s += ArgText(i);
  }
  return s + ")";
}

std::string TzrSqlsfCast::EmitSQL() const {
  // A missing operand is printed as NULL. Note the argument order of SqlTypeName: the decimals
  // come before the size.
  return " CAST(" + (Arg(0) ? ArgText(0) : std::string("NULL")) + " AS " +
         SqlTypeName(TargetType, TargetDecimals, TargetSize) + " )";
}

void TzrSqlsfCast::AssignScalars(const TzrSqlSimpleFunc& s) {
  const auto& c = static_cast<const TzrSqlsfCast&>(s);
  TargetType = c.TargetType;
  TargetSize = c.TargetSize;
  TargetDecimals = c.TargetDecimals;
}

bool TzrSqlsfCast::ScalarsEqual(const TzrSqlSimpleFunc& s) const {
  const auto& c = static_cast<const TzrSqlsfCast&>(s);
  // All three parts of the target type must match, so casts of one operand to the same type with
  // different sizes are not equal.
  return TargetType == c.TargetType && TargetSize == c.TargetSize && TargetDecimals == c.TargetDecimals;
}

TzrSqlWhenClause::TzrSqlWhenClause(TzrSqlNode* owner) : TzrSqlExprNode(owner) {}
TzrSqlWhenClause::~TzrSqlWhenClause() = default;

void TzrSqlWhenClause::Assign(const TzrSqlNode& source) {
  const auto& s = SourceAs<TzrSqlWhenClause>(source);
  Condition = zrSqlCloneChild(s.Condition, this);
  ThenResult = zrSqlCloneChild(s.ThenResult, this);
}

bool TzrSqlWhenClause::Equals(const TzrSqlNode* other) const {
  if (!SameClass(other)) return false;
  const auto* o = static_cast<const TzrSqlWhenClause*>(other);
  return Eq(Condition, o->Condition) && Eq(ThenResult, o->ThenResult);
}

std::string TzrSqlWhenClause::EmitSQL() const {
  // An empty ThenResult stands for a NULL result and is written out as such.
  return " WHEN " + Text(Condition) + " THEN " + (ThenResult ? ThenResult->EmitSQL() : std::string(" NULL"));
}

void TzrSqlWhenClause::EnumNodes(bool descend, const TzrSqlEnumCallback& callback) {
  callback(*this);
  Enum(Condition, descend, callback);
  Enum(ThenResult, descend, callback);
}

// Folds the THEN results and the ELSE value; the WHEN conditions take no part. Results of kind 2
// and 1 with an ELSE of kind 0 give 0.
int TzrSqlsfCase::GetAggregateKind() {
  int kind = 2;
  bool any = false;
  for (int i = 0; i < Clauses->Count(); ++i)
    if (auto& t = (*Clauses)[i]->ThenResult) {
      any = true;
      kind = zrSqlFoldAggregateKind(kind, t->GetAggregateKind());
    }
  if (Arg(0)) {
    any = true;
    kind = zrSqlFoldAggregateKind(kind, Arg(0)->GetAggregateKind());
  }
  // Tells a CASE without a single result expression, which answers 1, from one whose results all
  // fold to 2.
  return any ? kind : 1;
}

std::string TzrSqlsfCase::EmitSQL() const {
  // A CASE without ELSE is printed with ELSE NULL, which has the same meaning in SQL.
  return " CASE" + Clauses->EmitSQL() + " ELSE " + (Arg(0) ? ArgText(0) : std::string("NULL")) + " END";
}

// Replaces the base version so that the WHEN clauses, which are kept outside Args, are visited
// too, ahead of the ELSE value.
void TzrSqlsfCase::EnumNodes(bool descend, const TzrSqlEnumCallback& callback) {
  callback(*this);
  Clauses->EnumNodes(descend, callback);
  // Slot 0 is read without a range check, so a CASE must keep that slot even when it has no ELSE.
  // Assign preserves it by copying empty slots as well.
  Enum(Args[0], descend, callback);
}

void TzrSqlsfCase::AssignScalars(const TzrSqlSimpleFunc& s) {
  // Copies into the existing clause list, so Clauses must be present in both nodes.
  Clauses->Assign(*static_cast<const TzrSqlsfCase&>(s).Clauses);
}

bool TzrSqlsfCase::ScalarsEqual(const TzrSqlSimpleFunc& s) const {
  return Clauses->Equals(static_cast<const TzrSqlsfCase&>(s).Clauses.get());
}

// --- conditions -------------------------------------------------------------------------------

void TzrSqlCondFactor::Assign(const TzrSqlNode& source) {
  const auto& s = SourceAs<TzrSqlCondFactor>(source);
  Negated = s.Negated;
  // The predicate's clone gets this factor as owner.
  Predicate = zrSqlCloneChild(s.Predicate, this);
}

bool TzrSqlCondFactor::Equals(const TzrSqlNode* other) const {
  if (!SameClass(other)) return false;
  const auto* o = static_cast<const TzrSqlCondFactor*>(other);
  return o->Negated == Negated && Eq(Predicate, o->Predicate);
}

// NOT is printed in front of the whole predicate. It is separate from the Negated flag of
// predicates such as BETWEEN or LIKE, which print their own NOT after the tested operand.
std::string TzrSqlCondFactor::EmitSQL() const { return (Negated ? " NOT" : "") + Text(Predicate); }

void TzrSqlCondFactor::EnumNodes(bool descend, const TzrSqlEnumCallback& callback) {
  callback(*this);
  Enum(Predicate, descend, callback);
}

// As with the factors of a term, the list owns the node and the returned pointer survives later
// additions.
TzrSqlCondFactor* TzrSqlCondTerm::AddFactor(std::unique_ptr<TzrSqlCondFactor> f) {
  Factors.push_back(std::move(f));
  return Factors.back().get();
}

void TzrSqlCondTerm::Assign(const TzrSqlNode& source) {
  const auto& s = SourceAs<TzrSqlCondTerm>(source);
  Factors.clear();
  for (const auto& f : s.Factors) Factors.push_back(zrSqlCloneChild(f, this));
}

bool TzrSqlCondTerm::Equals(const TzrSqlNode* other) const {
  if (!SameClass(other)) return false;
  const auto* o = static_cast<const TzrSqlCondTerm*>(other);
  if (o->Factors.size() != Factors.size()) return false;
  for (size_t i = 0; i < Factors.size(); ++i)
    if (!Eq(Factors[i], o->Factors[i])) return false;
  return true;
}

std::string TzrSqlCondTerm::EmitSQL() const {
  std::string s;
  for (size_t i = 0; i < Factors.size(); ++i) {
    // No blank follows AND: the text of the next factor has to bring its own, as " NOT" and "
    // EXISTS (" do.
    if (i > 0) s += " AND";
    s += Factors[i]->EmitSQL();
  }
  return s;
}

void TzrSqlCondTerm::EnumNodes(bool descend, const TzrSqlEnumCallback& callback) {
  callback(*this);
  for (auto& f : Factors) f->EnumNodes(descend, callback);
}

TzrSqlCondTerm* TzrSqlCondExp::AddTerm(std::unique_ptr<TzrSqlCondTerm> t) {
  Terms.push_back(std::move(t));
  return Terms.back().get();
}


void TzrSqlCondExp::Assign(const TzrSqlNode& source) {
  const auto& s = SourceAs<TzrSqlCondExp>(source);
  Terms.clear();
  for (const auto& t : s.Terms) Terms.push_back(zrSqlCloneChild(t, this));
}

bool TzrSqlCondExp::Equals(const TzrSqlNode* other) const {
  if (!SameClass(other)) return false;
  const auto* o = static_cast<const TzrSqlCondExp*>(other);
  if (o->Terms.size() != Terms.size()) return false;
  // Terms are compared by position, so the same conditions joined in another order count as
  // different.
  for (size_t i = 0; i < Terms.size(); ++i)
    if (!Eq(Terms[i], o->Terms[i])) return false;
  return true;
}

// Joins the AND terms with OR and needs no parentheses, because AND binds tighter. A nested
// condition gets its parentheses from TzrSqlFacCond. As with AND, the following term supplies the
// blank.
std::string TzrSqlCondExp::EmitSQL() const {
  std::string s;
  for (size_t i = 0; i < Terms.size(); ++i) {
    if (i > 0) s += " OR";
    s += Terms[i]->EmitSQL();
  }
  return s;
}

void TzrSqlCondExp::EnumNodes(bool descend, const TzrSqlEnumCallback& callback) {
  callback(*this);
  for (auto& t : Terms) t->EnumNodes(descend, callback);
}

// --- predicates ----------------------------------------------------------------------------

const char* zrSqlOperatorText(int op) {
  // The index is the Operator number: 1 is "=", 6 is "<>". 0 means no comparison and gives an
  // empty text, like a number outside the table.
  static const char* const kTexts[] = {"", "=", "<=", "<", ">", ">=", "<>", "%", "%%", "IN", "NOTIN"};
  return op >= 0 && op <= 10 ? kTexts[op] : "";
}

TzrSqlAllOrAnyClause::TzrSqlAllOrAnyClause(TzrSqlNode* owner) : TzrSqlNode(owner) {}
TzrSqlAllOrAnyClause::~TzrSqlAllOrAnyClause() = default;

void TzrSqlAllOrAnyClause::Assign(const TzrSqlNode& source) {
  const auto& s = SourceAs<TzrSqlAllOrAnyClause>(source);
  All = s.All;
  SubQuery = zrSqlCloneChild(s.SubQuery, this);
}

bool TzrSqlAllOrAnyClause::Equals(const TzrSqlNode* other) const {
  if (!SameClass(other)) return false;
  const auto* o = static_cast<const TzrSqlAllOrAnyClause*>(other);
  return o->All == All && Eq(SubQuery, o->SubQuery);
}

std::string TzrSqlAllOrAnyClause::EmitSQL() const {
  // Supplies the parentheses itself, since the sub-query's text is inserted between them as it is.
  return std::string(All ? " ALL " : " ANY ") + "(" + Text(SubQuery) + ")";
}

void TzrSqlAllOrAnyClause::EnumNodes(bool descend, const TzrSqlEnumCallback& callback) {
  callback(*this);
  Enum(SubQuery, descend, callback);
}

TzrSqlCPSimple::TzrSqlCPSimple(TzrSqlNode* owner) : TzrSqlCP(owner) {}
TzrSqlCPSimple::~TzrSqlCPSimple() = default;

// Operator 0 means the predicate is just its left expression, so it takes that expression's type;
// a real comparison is Boolean. With neither an operator nor a left side the answer is Boolean
// too.
TzrFieldType TzrSqlCPSimple::GetFieldType() {
  if (Operator != 0) return zrtBoolean;
  return Left ? Left->GetFieldType() : zrtBoolean;
}

void TzrSqlCPSimple::Assign(const TzrSqlNode& source) {
  const auto& s = SourceAs<TzrSqlCPSimple>(source);
  Left = zrSqlCloneChild(s.Left, this);
  Operator = s.Operator;
  Right = zrSqlCloneChild(s.Right, this);
  Quantified = zrSqlCloneChild(s.Quantified, this);
}

bool TzrSqlCPSimple::Equals(const TzrSqlNode* other) const {
  if (!SameClass(other)) return false;
  const auto* o = static_cast<const TzrSqlCPSimple*>(other);
  return o->Operator == Operator && Eq(Left, o->Left) && Eq(Right, o->Right) && Eq(Quantified, o->Quantified);
}

std::string TzrSqlCPSimple::EmitSQL() const {
  std::string s = Text(Left);
  // Without an operator the right side and the quantified part are not printed.
  if (Operator == 0) return s;
  s += std::string(" ") + zrSqlOperatorText(Operator) + " ";
  // A quantified clause takes the place of the plain right side; if both were set, Right would not
  // appear in the text.
  s += Quantified ? Quantified->EmitSQL() : Text(Right);
  return s;
}

void TzrSqlCPSimple::EnumNodes(bool descend, const TzrSqlEnumCallback& callback) {
  callback(*this);
  Enum(Left, descend, callback);
  // Both possible right sides are offered to the visit, whatever the operator is.
  Enum(Right, descend, callback);
  Enum(Quantified, descend, callback);
}

TzrSqlCPBetween::TzrSqlCPBetween(TzrSqlNode* owner) : TzrSqlCP(owner) {}
TzrSqlCPBetween::~TzrSqlCPBetween() = default;

void TzrSqlCPBetween::Assign(const TzrSqlNode& source) {
  const auto& s = SourceAs<TzrSqlCPBetween>(source);
  Negated = s.Negated;
  Tested = zrSqlCloneChild(s.Tested, this);
  Low = zrSqlCloneChild(s.Low, this);
  High = zrSqlCloneChild(s.High, this);
}

bool TzrSqlCPBetween::Equals(const TzrSqlNode* other) const {
  if (!SameClass(other)) return false;
  const auto* o = static_cast<const TzrSqlCPBetween*>(other);
  return o->Negated == Negated && Eq(Tested, o->Tested) && Eq(Low, o->Low) && Eq(High, o->High);
}

std::string TzrSqlCPBetween::EmitSQL() const {
  // The AND printed here belongs to BETWEEN and separates the bounds. Low comes first; swapping
  // the two would change the test.
  return Text(Tested) + (Negated ? " NOT" : "") + " BETWEEN " + Text(Low) + " AND " + Text(High);
}

void TzrSqlCPBetween::EnumNodes(bool descend, const TzrSqlEnumCallback& callback) {
  callback(*this);
  Enum(Tested, descend, callback);
  Enum(Low, descend, callback);
  Enum(High, descend, callback);
}

void TzrSqlInSimple::Assign(const TzrSqlNode& source) {
  const auto& s = SourceAs<TzrSqlInSimple>(source);
  Negated = s.Negated;
  // Copies into the list this node already has, unlike the sub-query form below, which replaces
  // its child with a clone.
  Items->Assign(*s.Items);
}

bool TzrSqlInSimple::Equals(const TzrSqlNode* other) const {
  if (!SameClass(other)) return false;
  const auto* o = static_cast<const TzrSqlInSimple*>(other);
  return o->Negated == Negated && Items->Equals(o->Items.get());
}

void TzrSqlInSimple::EnumNodes(bool descend, const TzrSqlEnumCallback& callback) {
  callback(*this);
  Items->EnumNodes(descend, callback);
}

TzrSqlInSub::TzrSqlInSub(TzrSqlNode* owner) : TzrSqlIn(owner) {}
TzrSqlInSub::~TzrSqlInSub() = default;

void TzrSqlInSub::Assign(const TzrSqlNode& source) {
  const auto& s = SourceAs<TzrSqlInSub>(source);
  Negated = s.Negated;
  SubQuery = zrSqlCloneChild(s.SubQuery, this);
}

bool TzrSqlInSub::Equals(const TzrSqlNode* other) const {
  if (!SameClass(other)) return false;
  const auto* o = static_cast<const TzrSqlInSub*>(other);
  return o->Negated == Negated && Eq(SubQuery, o->SubQuery);
}

// Prints the sub-query alone. TzrSqlCPIn adds the parentheses and the NOT, so printing them here
// would double them.
std::string TzrSqlInSub::EmitSQL() const { return Text(SubQuery); }

void TzrSqlInSub::EnumNodes(bool descend, const TzrSqlEnumCallback& callback) {
  callback(*this);
  Enum(SubQuery, descend, callback);
}

TzrSqlCPIn::TzrSqlCPIn(TzrSqlNode* owner) : TzrSqlCP(owner) {}
TzrSqlCPIn::~TzrSqlCPIn() = default;

void TzrSqlCPIn::Assign(const TzrSqlNode& source) {
  const auto& s = SourceAs<TzrSqlCPIn>(source);
  Tested = zrSqlCloneChild(s.Tested, this);
  InPart = zrSqlCloneChild(s.InPart, this);
}

bool TzrSqlCPIn::Equals(const TzrSqlNode* other) const {
  if (!SameClass(other)) return false;
  const auto* o = static_cast<const TzrSqlCPIn*>(other);
  return Eq(Tested, o->Tested) && Eq(InPart, o->InPart);
}

std::string TzrSqlCPIn::EmitSQL() const {
  // The negation is stored in the list or sub-query part but belongs before IN in the text, so it
  // is read from there. A missing part counts as not negated.
  return Text(Tested) + (InPart && InPart->Negated ? " NOT" : "") + " IN (" + Text(InPart) + ")";
}

void TzrSqlCPIn::EnumNodes(bool descend, const TzrSqlEnumCallback& callback) {
  callback(*this);
  Enum(Tested, descend, callback);
  Enum(InPart, descend, callback);
}

TzrSqlCPIs::TzrSqlCPIs(TzrSqlNode* owner) : TzrSqlCP(owner) {}
TzrSqlCPIs::~TzrSqlCPIs() = default;

void TzrSqlCPIs::Assign(const TzrSqlNode& source) {
  const auto& s = SourceAs<TzrSqlCPIs>(source);
  Kind = s.Kind;
  Negated = s.Negated;
  Tested = zrSqlCloneChild(s.Tested, this);
}

bool TzrSqlCPIs::Equals(const TzrSqlNode* other) const {
  if (!SameClass(other)) return false;
  const auto* o = static_cast<const TzrSqlCPIs*>(other);
  return o->Kind == Kind && o->Negated == Negated && Eq(Tested, o->Tested);
}

std::string TzrSqlCPIs::EmitSQL() const {
  static const char* const kKinds[] = {"NULL", "TRUE", "FALSE", "UNKNOWN"};
  // Kind indexes the table, and a number outside 0 to 3 prints as NULL. Kind 2 with Negated gives
  // " IS NOT FALSE".
  return Text(Tested) + " IS" + (Negated ? " NOT" : "") + " " + kKinds[Kind >= 0 && Kind <= 3 ? Kind : 0];
}

void TzrSqlCPIs::EnumNodes(bool descend, const TzrSqlEnumCallback& callback) {
  callback(*this);
  Enum(Tested, descend, callback);
}

TzrSqlCPExists::TzrSqlCPExists(TzrSqlNode* owner) : TzrSqlCP(owner) {}
TzrSqlCPExists::~TzrSqlCPExists() = default;

void TzrSqlCPExists::Assign(const TzrSqlNode& source) {
  // The sub-query is the whole content of this node; a NOT before EXISTS is kept in the enclosing
  // condition factor.
  SubQuery = zrSqlCloneChild(SourceAs<TzrSqlCPExists>(source).SubQuery, this);
}

bool TzrSqlCPExists::Equals(const TzrSqlNode* other) const {
  return SameClass(other) && Eq(SubQuery, static_cast<const TzrSqlCPExists*>(other)->SubQuery);
}

std::string TzrSqlCPExists::EmitSQL() const { return " EXISTS (" + Text(SubQuery) + ")"; }

void TzrSqlCPExists::EnumNodes(bool descend, const TzrSqlEnumCallback& callback) {
  callback(*this);
  Enum(SubQuery, descend, callback);
}

TzrSqlCPUnique::TzrSqlCPUnique(TzrSqlNode* owner) : TzrSqlCP(owner) {}
TzrSqlCPUnique::~TzrSqlCPUnique() = default;

void TzrSqlCPUnique::Assign(const TzrSqlNode& source) {
  TableExpression = zrSqlCloneChild(SourceAs<TzrSqlCPUnique>(source).TableExpression, this);
}

bool TzrSqlCPUnique::Equals(const TzrSqlNode* other) const {
  // Here too the class test must come first, because the right side of the && casts without a
  // check.
  return SameClass(other) && Eq(TableExpression, static_cast<const TzrSqlCPUnique*>(other)->TableExpression);
}

std::string TzrSqlCPUnique::EmitSQL() const { return " UNIQUE (" + Text(TableExpression) + ")"; }

void TzrSqlCPUnique::EnumNodes(bool descend, const TzrSqlEnumCallback& callback) {
  callback(*this);
  Enum(TableExpression, descend, callback);
}

TzrSqlCPMatch::TzrSqlCPMatch(TzrSqlNode* owner) : TzrSqlCP(owner) {}
TzrSqlCPMatch::~TzrSqlCPMatch() = default;

void TzrSqlCPMatch::Assign(const TzrSqlNode& source) {
  const auto& s = SourceAs<TzrSqlCPMatch>(source);
  Tested = zrSqlCloneChild(s.Tested, this);
  SubQuery = zrSqlCloneChild(s.SubQuery, this);
  Unique = s.Unique;
  MatchKind = s.MatchKind;
}

bool TzrSqlCPMatch::Equals(const TzrSqlNode* other) const {
  if (!SameClass(other)) return false;
  const auto* o = static_cast<const TzrSqlCPMatch*>(other);
  return o->Unique == Unique && o->MatchKind == MatchKind && Eq(Tested, o->Tested) && Eq(SubQuery, o->SubQuery);
}

std::string TzrSqlCPMatch::EmitSQL() const {
  std::string s = Text(Tested) + " MATCH";
  if (Unique) s += " UNIQUE";
  // MatchKind 1 and 2 add PARTIAL and FULL; other values add nothing. The keywords follow UNIQUE,
  // so Unique with MatchKind 2 prints " MATCH UNIQUE FULL(" before the sub-query.
  if (MatchKind == 1) s += " PARTIAL";
  if (MatchKind == 2) s += " FULL";
  return s + "(" + Text(SubQuery) + ")";
}

void TzrSqlCPMatch::EnumNodes(bool descend, const TzrSqlEnumCallback& callback) {
  callback(*this);
  Enum(Tested, descend, callback);
  Enum(SubQuery, descend, callback);
}

TzrSqlCPLike::TzrSqlCPLike(TzrSqlNode* owner) : TzrSqlCP(owner) {}
TzrSqlCPLike::~TzrSqlCPLike() = default;

void TzrSqlCPLike::Assign(const TzrSqlNode& source) {
  const auto& s = SourceAs<TzrSqlCPLike>(source);
  Tested = zrSqlCloneChild(s.Tested, this);
  Pattern = zrSqlCloneChild(s.Pattern, this);
  Escape = zrSqlCloneChild(s.Escape, this);
  Negated = s.Negated;
  IgnoreCase = s.IgnoreCase;
}

// The flags are part of the comparison, so two patterns alike in text are different predicates
// when just one of them ignores case.
bool TzrSqlCPLike::Equals(const TzrSqlNode* other) const {
  if (!SameClass(other)) return false;
  const auto* o = static_cast<const TzrSqlCPLike*>(other);
  return o->Negated == Negated && o->IgnoreCase == IgnoreCase && Eq(Tested, o->Tested) &&
         Eq(Pattern, o->Pattern) && Eq(Escape, o->Escape);
}

std::string TzrSqlCPLike::EmitSQL() const {
  std::string s = Text(Tested) + (Negated ? " NOT" : "") + " LIKE " + Text(Pattern);
  // No blank after ESCAPE: the expression's own text has to begin with one. The clause is left out
  // when no escape was given, and IGNORE CASE follows it at the end.
  if (Escape) s += " ESCAPE" + Escape->EmitSQL();
  if (IgnoreCase) s += " IGNORE CASE";
  return s;
}

// Visits the tested value, the pattern and the escape in the order in which EmitSQL prints them.
void TzrSqlCPLike::EnumNodes(bool descend, const TzrSqlEnumCallback& callback) {
  callback(*this);
  Enum(Tested, descend, callback);
  Enum(Pattern, descend, callback);
  Enum(Escape, descend, callback);
}
