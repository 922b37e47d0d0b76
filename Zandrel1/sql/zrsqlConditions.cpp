// Evaluation, typing, key relations and rewriting of conditions and
// predicates, in three-valued logic (see zrsqlValues.h).
//
// The rewrites keep the truth value of every row, UNKNOWN included: Kleene's
// AND and OR distribute over each other, NOT of a comparison is the
// comparison with the negated operator (NULL stays UNKNOWN), BETWEEN is
// x >= low AND x <= high, and "<>" is split into "<" OR ">" only where it
// has no tolerance.
#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <typeinfo>

#include "zrsqlExprEval.h"
#include "zrsqlFieldDefs.h"
#include "zrsqlTableProxy.h"
#include "zrsqlKeyRelations.h"
#include "zrsqlLike.h"
#include "zrsqlNames.h"
#include "zrsqlNodes.h"

// --- Expressions as the conditions see them ----------------------------------------------

void TzrSqlEvalContext::ComputeExpression(TzrSqlSimpleExpression& e, TzrSqlVariant& value) {
  zrSqlComputeExpression(e, *this, value);
}

namespace {

// The field a reference resolves to, or none when it cannot be resolved.
TzrSqlFieldProxy* TryResolve(TzrSqlFieldRef& ref) {
  if (ref.ResolvedField()) return ref.ResolvedField();
  try {
    return ref.GetResolvedField();
  } catch (const std::exception&) {
    return nullptr;
  }
}

bool RefOfTable(TzrSqlFieldRef& ref, const std::string& table) {
  if (TzrSqlFieldProxy* f = TryResolve(ref)) return SameTextIgnoringCase(f->TableName(), table);
  return !ref.TableName.empty() && SameTextIgnoringCase(ref.TableName, table);
}

}  // namespace

bool zrSqlReferencesTable(TzrSqlNode& node, const std::string& table) {
  bool found = false;
  node.EnumNodes(true, [&](TzrSqlNode& n) {
    if (found) return;
    if (TzrSqlFieldRef* ref = zrSqlAsFieldRef(n)) found = RefOfTable(*ref, table);
  });
  return found;
}

namespace {

TzrSqlFieldProxy* zrSqlFieldOfTable(TzrSqlSimpleExpression* e, const std::string& table, bool& exact) {
  return e ? e->GetFieldOfTable(table, exact) : nullptr;
}

bool zrSqlExpressionIsConstant(TzrSqlSimpleExpression* e) { return !e || e->IsConstant(); }

void zrSqlCoerceExpression(TzrSqlSimpleExpression& e, TzrFieldType type) { e.CoerceTo(type); }

}  // namespace

namespace {

TzrSqlVariant Value(TzrSqlSimpleExpression* e, TzrSqlEvalContext& ctx) {
  TzrSqlVariant v;
  if (e) ctx.ComputeExpression(*e, v);
  return v;
}

bool Simp(TzrSqlSimpleExpression* e) { return e && e->Simplify(); }
void ResetOf(TzrSqlSimpleExpression* e) {
  if (e) e->Reset();
}
void Bind(TzrSqlSimpleExpression* e) {
  if (e) e->BindToResultColumn();
}

// The condition of a bare expression that is one parenthesized condition.
TzrSqlCondExp* ParenCondition(TzrSqlCP* p) {
  auto* simple = dynamic_cast<TzrSqlCPSimple*>(p);
  if (!simple || simple->Operator != 0 || simple->Quantified || !simple->Left) return nullptr;
  TzrSqlFac* f = simple->Left->LoneFactor();
  auto* cond = dynamic_cast<TzrSqlFacCond*>(f);
  if (!cond || cond->Negated || simple->Left->Terms[0]->AddOp != 0) return nullptr;
  return static_cast<TzrSqlCondExp*>(cond->Operand.get());
}

// A type is known only when the expression can be typed now.
bool TypeOf(TzrSqlSimpleExpression* e, TzrFieldType& t) {
  if (!e) return false;
  try {
    t = e->GetFieldType();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool HoldsConditionOrQuery(TzrSqlSimpleExpression* e) {
  bool found = false;
  if (e)
    e->EnumNodes(true, [&](TzrSqlNode& n) {
      found = found || dynamic_cast<TzrSqlCondExp*>(&n) || dynamic_cast<TzrSqlSELECT*>(&n);
    });
  return found;
}

// Whether "<>" between the two may use a tolerance (or the types are unknown).
bool MayHaveTolerance(TzrSqlSimpleExpression* a, TzrSqlSimpleExpression* b) {
  for (auto* e : {a, b}) {
    TzrFieldType t;
    if (!TypeOf(e, t)) return true;
    if (t == zrtSingle || t == zrtDouble || t == zrtExtended || IsDateTimeType(t) || t == zrtBlobGraphic) return true;
  }
  return false;
}

// Whether the expression references any column.
bool zrSqlReferencesAnyColumn(TzrSqlNode& node) {
  bool found = false;
  node.EnumNodes(false, [&](TzrSqlNode& n) { found = found || dynamic_cast<TzrSqlFieldRef*>(&n) != nullptr; });
  return found;
}

// The general equality of two non-NULL values (no tolerance).
bool SameValue(const TzrSqlVariant& a, const TzrSqlVariant& b) { return zrSqlCompareGeneral(a, b) == 0; }

// x IN (rows): TRUE on a match, else UNKNOWN when x or a row is NULL, else
// FALSE (also for no rows).
TzrSqlTruth InRows(const TzrSqlVariant& x, const std::vector<TzrSqlVariant>& rows) {
  if (rows.empty()) return TzrSqlTruth::False;
  bool sawNull = x.IsNull();
  for (const auto& r : rows) {
    if (r.IsNull()) {
      sawNull = true;
    } else if (!x.IsNull() && SameValue(x, r)) {
      return TzrSqlTruth::True;
    }
  }
  return sawNull ? TzrSqlTruth::Unknown : TzrSqlTruth::False;
}

[[noreturn]] void NotInHaving(const char* what) { zrSqlStatementError(std::string(what) + " not supported in a HAVING clause"); }

// A new one-literal expression owned by owner.
std::unique_ptr<TzrSqlSimpleExpression> LiteralExpression(TzrSqlNode* owner, std::unique_ptr<TzrSqlLiteral> make(TzrSqlNode*)) {
  auto e = std::make_unique<TzrSqlSimpleExpression>(owner);
  auto t = std::make_unique<TzrSqlTerm>(e.get());
  auto f = std::make_unique<TzrSqlFacLit>(t.get());
  f->Operand = make(f.get());
  t->AddFactor(std::move(f));
  e->AddTerm(std::move(t));
  return e;
}

std::unique_ptr<TzrSqlLiteral> MakeNull(TzrSqlNode* o) { return std::make_unique<TzrSqlNullLiteral>(o); }
std::unique_ptr<TzrSqlLiteral> MakeString(TzrSqlNode* o) { return std::make_unique<TzrSqlStringLiteral>(o); }
std::unique_ptr<TzrSqlLiteral> MakeBoolean(TzrSqlNode* o, bool value) {
  auto b = std::make_unique<TzrSqlBooleanLiteral>(o);
  b->Value = value;
  b->Text = value ? "TRUE" : "FALSE";
  return b;
}
std::unique_ptr<TzrSqlLiteral> MakeTrue(TzrSqlNode* o) { return MakeBoolean(o, true); }
std::unique_ptr<TzrSqlLiteral> MakeFalse(TzrSqlNode* o) { return MakeBoolean(o, false); }

}  // namespace

void TzrSqlCP::CoerceTo(TzrFieldType type) {
  if (type != zrtBoolean) zrSqlTypeMismatch();
}

TzrSqlTruth TzrSqlCP::ConstantTruth(TzrSqlEvalContext&, const std::function<TzrSqlTruth()>& compute) {
  if (constantKnown_) return constant_;
  const TzrSqlTruth t = compute();
  if (IsConstant()) {
    constant_ = t;
    constantKnown_ = true;
  }
  return t;
}

// --- Comparison -----------------------------------------------------------------------------------

bool TzrSqlCPSimple::IsConstant() {
  return zrSqlExpressionIsConstant(Left.get()) && (Operator == 0 || (!Quantified && zrSqlExpressionIsConstant(Right.get())));
}

void TzrSqlCPSimple::CheckTypes() {
  typesChecked_ = true;
  if (Operator == 0 || !Left) return;
  if (Quantified) return;  // the sub-query's column is checked by its SELECT
  TzrFieldType t;
  if (Right && TypeOf(Left.get(), t) && t != zrtBlobGraphic) zrSqlCoerceExpression(*Right, t);
}

namespace {

// "column op value" whose value is a constant computed already (the commonest
// filter): the column is compared with the kept value in place, without the
// copies and the constant checks of the general path. False when the
// comparison is of another form (the general path answers it).
bool ColumnAgainstKeptValue(TzrSqlCPSimple& c, TzrSqlEvalContext& ctx, TzrSqlTruth& truth) {
  if (c.Quantified || c.Operator < zrcoEqual || c.Operator > zrcoNotEqual || !c.Left || !c.Right) return false;
  if (!c.Right->Folding.Kept || c.Right->BoundColumn >= 0 || c.Left->BoundColumn >= 0) return false;
  TzrSqlFieldRef* ref = zrSqlLoneColumnRef(*c.Left);
  if (!ref) return false;
  const TzrSqlVariant& r = c.Right->Folding.Value;
  // An integer column against an integer: compared as read from the row.
  if (int64_t li = 0; r.IsInteger() && zrSqlLoneColumnInteger(*ref, ctx, li)) {
    truth = zrSqlTruth(zrSqlOpHolds(c.Operator, li < r.Int ? -1 : (li > r.Int ? 1 : 0)));
    return true;
  }
  TzrSqlVariant l;
  ctx.ComputeExpression(*c.Left, l);
  if (l.IsInteger() && r.IsInteger()) {
    // Two integers compare exactly, as the general comparison compares them.
    truth = zrSqlTruth(zrSqlOpHolds(c.Operator, l.Int < r.Int ? -1 : (l.Int > r.Int ? 1 : 0)));
    return true;
  }
  truth = CompareValues(c.Operator, l, r);
  return true;
}

// "column op column" over two integer columns (a join's commonest test):
// compared as read from the rows, as the general comparison compares two
// integers. False when either is of another type or NULL (the general
// path answers it).
bool IntegerColumns(TzrSqlCPSimple& c, TzrSqlEvalContext& ctx, TzrSqlTruth& truth) {
  if (c.Quantified || c.Operator < zrcoEqual || c.Operator > zrcoNotEqual || !c.Left || !c.Right) return false;
  if (c.Right->BoundColumn >= 0 || c.Left->BoundColumn >= 0) return false;
  TzrSqlFieldRef* left = zrSqlLoneColumnRef(*c.Left);
  TzrSqlFieldRef* right = left ? zrSqlLoneColumnRef(*c.Right) : nullptr;
  int64_t l = 0, r = 0;
  if (!right || !zrSqlLoneColumnIntegers(*right, *left, ctx, r, l)) return false;
  truth = zrSqlTruth(zrSqlOpHolds(c.Operator, l < r ? -1 : (l > r ? 1 : 0)));
  return true;
}

}  // namespace

namespace {

// An integer field's value from its bytes (its type one that
// zrSqlFieldBufferInteger reads).
inline int64_t IntegerOfField(const uint8_t* p, TzrFieldType type) {
  auto load = [p](auto v) {
    std::memcpy(&v, p, sizeof v);
    return static_cast<int64_t>(v);
  };
  switch (type) {
    case zrtByte: return p[0];
    case zrtWord16: return load(uint16_t{});
    case zrtInt8: return static_cast<int8_t>(p[0]);
    case zrtInt16: return load(int16_t{});
    case zrtInt32: return load(int32_t{});
    case zrtInt64: return load(int64_t{});
    default: return load(uint32_t{});  // zrtWord32, zrtAutoInc, zrtRecRev
  }
}

// Whether l op r holds, as zrSqlOpHolds answers for their order.
inline bool ComparisonHolds(int op, int64_t l, int64_t r) {
  switch (op) {
    case zrcoEqual: return l == r;
    case zrcoLess: return l < r;
    case zrcoGreater: return l > r;
    case zrcoLessOrEqual: return l <= r;
    case zrcoGreaterOrEqual: return l >= r;
    default: return zrSqlOpHolds(op, l < r ? -1 : (l > r ? 1 : 0));
  }
}

}  // namespace

inline bool TzrSqlCP::IntegerFilterTruth(uint64_t run, TzrSqlTruth& truth) const {
  const IntegerFilterPlace& f = filter_;
  if (f.Run != run || !f.Row || f.Ref->ResolvedField() != f.Resolved || !f.Kept->Kept || !f.Kept->Value.IsInteger())
    return false;
  const uint8_t* row = *f.Row;
  if (row[f.NullByte] & f.NullMask) return false;  // NULL: UNKNOWN, from the general path
  zrSqlCountLoneColumnRead();
  truth = zrSqlTruth(ComparisonHolds(f.Operator, IntegerOfField(row + f.Offset, f.Type), f.Kept->Value.Int));
  return true;
}

bool TzrSqlCPSimple::IntegerFilter(TzrSqlEvalContext& ctx, TzrSqlTruth& truth) {
  const uint64_t run = ctx.RunSerial();
  if (run == 0) return false;
  if (filter_.Run != run) {
    // Looked for once per run, when the value is kept (from the run's first
    // row on): the form is ColumnAgainstKeptValue's integer case.
    if (!Right || !Right->Folding.Kept) return false;
    IntegerFilterPlace& f = filter_;
    f = IntegerFilterPlace{};
    f.Run = run;
    if (Quantified || Operator < zrcoEqual || Operator > zrcoNotEqual || !Left || Right->BoundColumn >= 0 ||
        Left->BoundColumn >= 0)
      return false;
    TzrSqlFieldRef* ref = zrSqlLoneColumnRef(*Left);
    const TzrSqlTableProxy* table = nullptr;
    int32_t field = -1;
    if (!ref || !ctx.ColumnSource(*ref, table, field)) return false;
    const TzrDataDictionary& dict = table->Dictionary();
    const TzrFieldDescriptor& d = *dict.Field(field);
    int64_t probe = 0;
    uint8_t zeros[8] = {};
    if (!zrSqlFieldBufferInteger(zeros, d.fieldType, probe)) return false;
    f.Ref = ref;
    f.Resolved = ref->ResolvedField();
    f.Row = table->RecordImageSlot();
    f.Kept = &Right->Folding;
    f.Operator = Operator;
    f.Offset = d.offset;
    f.Type = d.fieldType;
    f.NullByte = dict.NullFlagsOffset() + field / 8;  // as FieldNullBit reads it
    f.NullMask = static_cast<uint8_t>(1u << (field % 8));
  }
  return IntegerFilterTruth(run, truth);
}

TzrSqlTruth TzrSqlCPSimple::Evaluate(TzrSqlEvalContext& ctx) {
  if (TzrSqlTruth t; typesChecked_ && IntegerFilter(ctx, t)) return t;
  if (TzrSqlTruth t; typesChecked_ && (ColumnAgainstKeptValue(*this, ctx, t) || IntegerColumns(*this, ctx, t)))
    return t;
  return ConstantTruth(ctx, [&] {
    if (!typesChecked_) CheckTypes();
    if (Operator == 0) return zrSqlValueTruth(Value(Left.get(), ctx));
    if (!Quantified) {
      const TzrSqlVariant r = Value(Right.get(), ctx);
      const TzrSqlVariant l = Value(Left.get(), ctx);
      return CompareValues(Operator, l, r);
    }
    const TzrSqlVariant x = Value(Left.get(), ctx);
    const bool ordinaryOp = Operator >= zrcoEqual && Operator <= zrcoNotEqual;
    // The rows are read only up to the one that decides; a NULL x decides
    // at the first row (UNKNOWN), none at all leaves the empty answer.
    bool sawNull = false;
    if (Quantified->All) {
      // Empty: TRUE; a failing row: FALSE; else UNKNOWN when x or a row is NULL.
      TzrSqlTruth t = TzrSqlTruth::True;
      ctx.SubQueryRows(*Quantified->SubQuery, [&](const TzrSqlVariant& r) {
        if (x.IsNull() || r.IsNull()) {
          sawNull = true;
          return !x.IsNull();
        }
        if (ordinaryOp && !zrSqlOpHolds(Operator, zrSqlCompareGeneral(x, r))) t = TzrSqlTruth::False;
        return t == TzrSqlTruth::True;
      });
      return t == TzrSqlTruth::True && sawNull ? TzrSqlTruth::Unknown : t;
    }
    // ANY / SOME: a passing row: TRUE; else UNKNOWN when x or a row is NULL.
    TzrSqlTruth t = TzrSqlTruth::False;
    ctx.SubQueryRows(*Quantified->SubQuery, [&](const TzrSqlVariant& r) {
      if (x.IsNull() || r.IsNull()) {
        sawNull = true;
        return !x.IsNull();
      }
      if (!ordinaryOp || zrSqlOpHolds(Operator, zrSqlCompareGeneral(x, r))) t = TzrSqlTruth::True;
      return t == TzrSqlTruth::False;
    });
    return t == TzrSqlTruth::False && sawNull ? TzrSqlTruth::Unknown : t;
  });
}

void TzrSqlCPSimple::GetValue(TzrSqlEvalContext& ctx, TzrSqlVariant& value) {
  TzrFieldType t = zrtBoolean;
  if (Operator == 0 && TypeOf(Left.get(), t) && t != zrtBoolean) {
    ctx.ComputeExpression(*Left, value);
    return;
  }
  value = zrSqlTruthValue(Evaluate(ctx));
}

int32_t TzrSqlCPSimple::GetDecimals() { return Left ? Left->GetDecimals() : 0; }
int32_t TzrSqlCPSimple::GetSize() { return Operator != 0 ? 1 : (Left ? Left->GetSize() : 0); }

void TzrSqlCPSimple::CoerceTo(TzrFieldType type) {
  if (Operator == 0) {
    if (Left) zrSqlCoerceExpression(*Left, type);
    return;
  }
  if (Quantified) return;
  if (!typesChecked_) CheckTypes();
  if (type != zrtBoolean) zrSqlTypeMismatch();
}

std::string TzrSqlCPSimple::GetColumnTitle() { return Operator != 0 || !Left ? "COND" : Left->ColumnTitle(false); }

bool TzrSqlCPSimple::GetKeyRelation(const std::string& table, TzrSqlFieldProxy*& field, bool& exact, TzrSqlNode*& other,
                                    int& op) {
  if (Operator == 0 || !Right || Quantified) return false;
  if ((field = zrSqlFieldOfTable(Left.get(), table, exact))) {
    other = Right.get();
    op = Operator;
    return true;
  }
  if ((field = zrSqlFieldOfTable(Right.get(), table, exact)) && zrSqlSwapOp(Operator) != 0) {
    other = Left.get();
    op = zrSqlSwapOp(Operator);
    return true;
  }
  return false;
}

bool TzrSqlCPSimple::Simplify() {
  return Simp(Left.get()) || Simp(Right.get()) || (Quantified && Quantified->SubQuery->Simplify());
}

void TzrSqlCPSimple::Reset() {
  ResetOf(Left.get());
  ResetOf(Right.get());
  if (Quantified) Quantified->SubQuery->Reset();
}

void TzrSqlCPSimple::CheckHaving() {
  Bind(Left.get());
  Bind(Right.get());
}

// --- BETWEEN ---------------------------------------------------------------------------------------

bool TzrSqlCPBetween::IsConstant() {
  return zrSqlExpressionIsConstant(Tested.get()) && zrSqlExpressionIsConstant(Low.get()) &&
         zrSqlExpressionIsConstant(High.get());
}

TzrSqlTruth TzrSqlCPBetween::Evaluate(TzrSqlEvalContext& ctx) {
  return ConstantTruth(ctx, [&] {
    if (!typesChecked_) {
      typesChecked_ = true;
      TzrFieldType t;
      if (TypeOf(Tested.get(), t) && t != zrtBlobGraphic) {
        zrSqlCoerceExpression(*Low, t);
        zrSqlCoerceExpression(*High, t);
      }
    }
    const TzrSqlVariant x = Value(Tested.get(), ctx);
    const TzrSqlTruth low = CompareValues(zrcoGreaterOrEqual, x, Value(Low.get(), ctx));
    const TzrSqlTruth both =
        low == TzrSqlTruth::False ? low : zrSqlAnd(low, CompareValues(zrcoLessOrEqual, x, Value(High.get(), ctx)));
    return Negated ? zrSqlNot(both) : both;
  });
}

void TzrSqlCPBetween::CheckHaving() { NotInHaving("BETWEEN"); }
bool TzrSqlCPBetween::Simplify() { return Simp(Tested.get()) || Simp(Low.get()) || Simp(High.get()); }
void TzrSqlCPBetween::Reset() {
  for (auto* e : {Tested.get(), Low.get(), High.get()}) ResetOf(e);
}

// --- IN --------------------------------------------------------------------------------------------------

bool TzrSqlCPIn::IsConstant() {
  auto* list = dynamic_cast<TzrSqlInSimple*>(InPart.get());
  if (!list || !zrSqlExpressionIsConstant(Tested.get())) return false;
  for (int i = 0; i < list->Items->Count(); ++i)
    if (!zrSqlExpressionIsConstant((*list->Items)[i])) return false;
  return true;
}

TzrSqlTruth TzrSqlCPIn::Evaluate(TzrSqlEvalContext& ctx) {
  return ConstantTruth(ctx, [&] {
    const TzrSqlVariant x = Value(Tested.get(), ctx);
    TzrSqlTruth t;
    if (auto* list = dynamic_cast<TzrSqlInSimple*>(InPart.get())) {
      if (!typesChecked_) {
        typesChecked_ = true;
        TzrFieldType type;
        if (TypeOf(Tested.get(), type) && type != zrtBlobGraphic)
          for (int i = 0; i < list->Items->Count(); ++i) zrSqlCoerceExpression(*(*list->Items)[i], type);
      }
      std::vector<TzrSqlVariant> items;
      for (int i = 0; i < list->Items->Count(); ++i) items.push_back(Value((*list->Items)[i], ctx));
      t = InRows(x, items);
    } else {
      t = ctx.SubQueryContains(*static_cast<TzrSqlInSub*>(InPart.get())->SubQuery, x);
    }
    return InPart->Negated ? zrSqlNot(t) : t;
  });
}

void TzrSqlCPIn::CheckHaving() { NotInHaving("IN"); }
bool TzrSqlCPIn::Simplify() {
  if (Simp(Tested.get())) return true;
  if (auto* list = dynamic_cast<TzrSqlInSimple*>(InPart.get())) return list->Items->Simplify();
  if (auto* sub = dynamic_cast<TzrSqlInSub*>(InPart.get())) return sub->SubQuery->Simplify();
  return false;
}

void TzrSqlCPIn::Reset() {
  ResetOf(Tested.get());
  if (auto* list = dynamic_cast<TzrSqlInSimple*>(InPart.get())) list->Items->Reset();
  if (auto* sub = dynamic_cast<TzrSqlInSub*>(InPart.get())) sub->SubQuery->Reset();
}

bool TzrSqlCPIn::GetKeyRelation(const std::string& table, TzrSqlFieldProxy*& field, bool& exact, TzrSqlNode*& other,
                                int& op) {
  auto* list = dynamic_cast<TzrSqlInSimple*>(InPart.get());
  if (!list || list->Negated || !(field = zrSqlFieldOfTable(Tested.get(), table, exact))) return false;
  other = list->Items.get();
  op = zrcoIn;
  return true;
}

// --- IS --------------------------------------------------------------------------------------------------

bool TzrSqlCPIs::IsConstant() { return zrSqlExpressionIsConstant(Tested.get()); }

TzrSqlTruth TzrSqlCPIs::Evaluate(TzrSqlEvalContext& ctx) {
  return ConstantTruth(ctx, [&] {
    const TzrSqlVariant v = Value(Tested.get(), ctx);
    bool holds;
    if (Kind == 0) {
      holds = v.IsNull();
    } else {
      const TzrSqlTruth truth = zrSqlValueTruth(v);
      holds = truth == (Kind == 1 ? TzrSqlTruth::True : Kind == 2 ? TzrSqlTruth::False : TzrSqlTruth::Unknown);
    }
    return zrSqlTruth(holds != Negated);
  });
}

bool TzrSqlCPIs::Simplify() { return Simp(Tested.get()); }
void TzrSqlCPIs::Reset() { ResetOf(Tested.get()); }
void TzrSqlCPIs::CheckHaving() { Bind(Tested.get()); }

bool TzrSqlCPIs::GetKeyRelation(const std::string& table, TzrSqlFieldProxy*& field, bool& exact, TzrSqlNode*& other,
                                int& op) {
  if (Kind == 3 || !(field = zrSqlFieldOfTable(Tested.get(), table, exact))) return false;
  if (Kind == 0) {
    if (!keyLiteral_) keyLiteral_ = LiteralExpression(this, MakeNull);
    op = Negated ? zrcoNotEqual : zrcoEqual;
  } else {
    const bool value = (Kind == 1) != Negated;
    keyLiteral_ = LiteralExpression(this, value ? MakeTrue : MakeFalse);
    op = zrcoEqual;
  }
  other = keyLiteral_.get();
  return true;
}

// --- EXISTS, UNIQUE, MATCH ----------------------------------------------------------------------------

TzrSqlTruth TzrSqlCPExists::Evaluate(TzrSqlEvalContext& ctx) { return zrSqlTruth(ctx.SubQueryHasRows(*SubQuery)); }
void TzrSqlCPExists::CheckHaving() { NotInHaving("EXISTS"); }
bool TzrSqlCPExists::Simplify() { return SubQuery && SubQuery->Simplify(); }

TzrSqlTruth TzrSqlCPUnique::Evaluate(TzrSqlEvalContext& ctx) {
  return zrSqlTruth(ctx.TableExpressionIsUnique(*TableExpression));
}
void TzrSqlCPUnique::CheckHaving() { NotInHaving("UNIQUE"); }
bool TzrSqlCPUnique::Simplify() { return TableExpression && TableExpression->Simplify(); }
void TzrSqlCPUnique::Reset() {
  if (TableExpression) TableExpression->Reset();
}

TzrSqlTruth TzrSqlCPMatch::Evaluate(TzrSqlEvalContext& ctx) {
  const TzrSqlVariant x = Value(Tested.get(), ctx);
  if (x.IsNull()) return TzrSqlTruth::True;
  const int32_t found = ctx.SubQueryMatches(*SubQuery, x, Unique ? 2 : 1);
  return zrSqlTruth(Unique ? found == 1 : found > 0);
}
void TzrSqlCPMatch::CheckHaving() { NotInHaving("MATCH"); }
bool TzrSqlCPMatch::Simplify() { return Simp(Tested.get()) || (SubQuery && SubQuery->Simplify()); }
void TzrSqlCPMatch::Reset() {
  ResetOf(Tested.get());
  if (SubQuery) SubQuery->Reset();
}

// --- LIKE -------------------------------------------------------------------------------------------------

bool TzrSqlCPLike::IsConstant() {
  return zrSqlExpressionIsConstant(Tested.get()) && zrSqlExpressionIsConstant(Pattern.get()) &&
         zrSqlExpressionIsConstant(Escape.get());
}

void TzrSqlCPLike::CheckTypes() {
  typesChecked_ = true;
  const TzrFieldType t = Tested->GetFieldType();
  if (t == zrtChar || t == zrtBlob || t == zrtBlobMemo || t == zrtBlobGraphic) {
    // A pattern longer than one character is the rule, so a character
    // column's pattern stays a string.
    zrSqlCoerceExpression(*Pattern, zrtNullString);
  } else if (t == zrtWideChar) {
    zrSqlCoerceExpression(*Pattern, zrtWideString);
  } else if (IsStringType(t)) {
    zrSqlCoerceExpression(*Pattern, t);
  } else {
    zrSqlStatementError(std::string("The LIKE operator may not be applied to ") + zrFieldTypeDisplayName(t) + " fields");
  }
}

namespace {

// The column of a tested operand that is a lone column, or UPPER or LOWER
// of one (fold then says which); none for anything else.
TzrSqlFieldRef* TestedColumn(TzrSqlSimpleExpression& tested, TzrSqlLikeFold& fold) {
  fold = TzrSqlLikeFold::None;
  if (TzrSqlFieldRef* ref = zrSqlLoneColumnRef(tested)) return ref;
  TzrSqlFac* f = tested.LoneFactor();
  if (!f || f->Negated || typeid(*f) != typeid(TzrSqlFacFunc)) return nullptr;
  TzrSqlSimpleFunc* fn = static_cast<TzrSqlFacFunc*>(f)->Func();
  if (!fn || !fn->Arg(0)) return nullptr;
  if (typeid(*fn) == typeid(TzrSqlsfUpper)) fold = TzrSqlLikeFold::Upper;
  else if (typeid(*fn) == typeid(TzrSqlsfLower)) fold = TzrSqlLikeFold::Lower;
  else return nullptr;
  return zrSqlLoneColumnRef(*fn->Arg(0));
}

// Whether an operand has one value through a run: none, a constant, or a
// parameter, or UPPER or LOWER of one.
bool FixedThroughARun(TzrSqlSimpleExpression* e) {
  if (!e || e->IsConstant()) return true;
  TzrSqlFac* f = e->LoneFactor();
  if (f && !f->Negated && typeid(*f) == typeid(TzrSqlFacFunc)) {
    TzrSqlSimpleFunc* fn = static_cast<TzrSqlFacFunc*>(f)->Func();
    if (!fn || (typeid(*fn) != typeid(TzrSqlsfUpper) && typeid(*fn) != typeid(TzrSqlsfLower)) || !fn->Arg(0))
      return false;
    f = fn->Arg(0)->LoneFactor();
  }
  return f && !f->Negated && typeid(*f) == typeid(TzrSqlFacParm);
}

}  // namespace

TzrSqlTruth TzrSqlCPLike::Evaluate(TzrSqlEvalContext& ctx) {
  return ConstantTruth(ctx, [&] {
    if (!typesChecked_) CheckTypes();
    // A text column (or UPPER or LOWER of one) the context reads in place is
    // matched where its bytes lie, the matcher applying UPPER's or LOWER's
    // mapping; the truth is that of the value computed and matched.
    TzrSqlLikeFold fold = TzrSqlLikeFold::None;
    TzrSqlFieldRef* column = Tested ? TestedColumn(*Tested, fold) : nullptr;
    std::string_view text;
    bool textNull = false;
    const bool inPlace = column && ctx.TextFieldValue(*column, text, textNull);
    TzrSqlVariant v;
    if (inPlace) {
      if (textNull) return TzrSqlTruth::Unknown;
    } else {
      fold = TzrSqlLikeFold::None;
      v = Value(Tested.get(), ctx);
      if (v.IsNull()) return TzrSqlTruth::Unknown;
    }
    // A pattern and escape fixed through the run are computed at its first
    // row (that reaches them) only.
    const uint64_t run = ctx.RunSerial();
    if (!(run != 0 && matcherRun_ == run && matcher_ && fold == matcherFold_)) {
      matcherRun_ = 0;
      const TzrSqlVariant p = Value(Pattern.get(), ctx);
      const TzrSqlVariant e = Escape ? Value(Escape.get(), ctx) : TzrSqlVariant::String(std::string());
      if (p.IsNull() || e.IsNull()) return TzrSqlTruth::Unknown;
      const std::string pattern = p.AsString(), escape = e.AsString();
      if (!matcher_ || pattern != matcherPattern_ || escape != matcherEscape_ || fold != matcherFold_) {
        matcher_ = std::make_unique<TzrSqlLikePattern>(pattern, IgnoreCase, escape, fold);
        matcherPattern_ = pattern;
        matcherEscape_ = escape;
        matcherFold_ = fold;
        ++compileCount_;
      }
      if (run != 0 && FixedThroughARun(Pattern.get()) && FixedThroughARun(Escape.get())) matcherRun_ = run;
    }
    const bool m = inPlace ? matcher_->MatchesText(text) : matcher_->Matches(v);
    return zrSqlTruth(m != Negated);
  });
}

void TzrSqlCPLike::CheckHaving() { NotInHaving("LIKE"); }
bool TzrSqlCPLike::Simplify() { return Simp(Tested.get()) || Simp(Pattern.get()) || Simp(Escape.get()); }
void TzrSqlCPLike::Reset() {
  for (auto* e : {Tested.get(), Pattern.get(), Escape.get()}) ResetOf(e);
  matcher_.reset();
  matcherRun_ = 0;
}

bool TzrSqlCPLike::GetKeyRelation(const std::string& table, TzrSqlFieldProxy*& field, bool& exact, TzrSqlNode*& other,
                                  int& op) {
  if (Escape || !zrSqlExpressionIsConstant(Pattern.get()) || !Pattern) return false;
  // Only a string literal offers its prefix; any other constant pattern (a
  // function of literals, a CAST, a parameter) is matched row by row.
  auto* fac = dynamic_cast<TzrSqlFacLit*>(Pattern->LoneFactor());
  auto* lit = fac ? dynamic_cast<TzrSqlStringLiteral*>(fac->Operand.get()) : nullptr;
  if (!lit) return false;
  const std::string text = lit->Unquoted();
  if (text.size() < 2 || text.find('_') != std::string::npos || text.find('%') != text.size() - 1) return false;
  if (!(field = zrSqlFieldOfTable(Tested.get(), table, exact))) return false;
  if (IgnoreCase) exact = false;  // the prefix holds only ignoring case
  if (!prefixExpression_) {
    std::string quoted = "'";
    for (char c : text.substr(0, text.size() - 1)) {
      quoted.push_back(c);
      if (c == '\'') quoted.push_back('\'');
    }
    quoted.push_back('\'');
    prefixExpression_ = LiteralExpression(this, MakeString);
    static_cast<TzrSqlLiteral*>(prefixExpression_->LoneFactor()->Operand.get())->Text = quoted;
  }
  other = prefixExpression_.get();
  op = Negated ? zrcoNotStartsWith : zrcoStartsWith;
  return true;
}

// --- Condition factors --------------------------------------------------------------------------------

TzrFieldType TzrSqlCondFactor::GetFieldType() {
  if (Negated || !Predicate) return zrtBoolean;
  return Predicate->GetFieldType();
}
int32_t TzrSqlCondFactor::GetSize() { return Negated || !Predicate ? 1 : Predicate->GetSize(); }
int32_t TzrSqlCondFactor::GetDecimals() { return Predicate ? Predicate->GetDecimals() : 0; }

bool TzrSqlCondFactor::IsConstant() { return Predicate && Predicate->IsConstant(); }

TzrSqlTruth TzrSqlCondFactor::Evaluate(TzrSqlEvalContext& ctx) {
  if (constantKnown_) return constant_;
  const uint64_t run = ctx.RunSerial();
  // An integer filter found in this run answers inline.
  if (TzrSqlTruth q; run != 0 && Predicate->IntegerFilterTruth(run, q)) return Negated ? zrSqlNot(q) : q;
  const TzrSqlTruth p = Predicate->Evaluate(ctx);
  const TzrSqlTruth t = Negated ? zrSqlNot(p) : p;
  // Whether the factor is constant is asked once per run.
  if (run != 0 && run == variableRun_) return t;
  if (!IsConstant()) {
    variableRun_ = run;
  } else {
    constant_ = t;
    constantKnown_ = true;
  }
  return t;
}

void TzrSqlCondFactor::GetValue(TzrSqlEvalContext& ctx, TzrSqlVariant& value) {
  if (Negated || constantKnown_) {
    value = zrSqlTruthValue(Evaluate(ctx));
    return;
  }
  Predicate->GetValue(ctx, value);
}

void TzrSqlCondFactor::CoerceTo(TzrFieldType type) {
  if (Negated) {
    if (type != zrtBoolean) zrSqlTypeMismatch();
    return;
  }
  Predicate->CoerceTo(type);
}

bool TzrSqlCondFactor::GetKeyRelation(const std::string& table, TzrSqlFieldProxy*& field, bool& exact,
                                      TzrSqlNode*& other, int& op) {
  other = nullptr;
  if (!Predicate || !Predicate->GetKeyRelation(table, field, exact, other, op)) return false;
  if (other && zrSqlReferencesTable(*other, table)) return false;
  if (Negated) op = zrSqlNegateOp(op);
  return true;
}

bool TzrSqlCondFactor::Simplify() {
  zrSqlCountPlanStep();
  bool changed = false;
  // Parenthesis removal: NOT? ( NOT? p ) becomes NOT? p.
  if (TzrSqlCondExp* inner = ParenCondition(Predicate.get())) {
    if (inner->Terms.size() == 1 && inner->Terms[0]->Factors.size() == 1) {
      TzrSqlCondFactor* f = inner->Terms[0]->Factors[0].get();
      const bool negated = Negated != f->Negated;
      std::unique_ptr<TzrSqlCP> p(static_cast<TzrSqlCP*>(f->Predicate->Clone(this).release()));
      Predicate = std::move(p);
      Negated = negated;
      return true;
    }
  }
  changed = Predicate->Simplify();
  if (changed) return true;
  auto* cmp = dynamic_cast<TzrSqlCPSimple*>(Predicate.get());
  if (!cmp || cmp->Operator == 0 || cmp->Quantified || !cmp->Right) return false;
  // NOT folding: NOT (a op b) is a op' b, NULLs staying UNKNOWN.
  if (Negated && zrSqlNegateOp(cmp->Operator) != 0) {
    cmp->Operator = zrSqlNegateOp(cmp->Operator);
    Negated = false;
    return true;
  }
  // Inequality split: a <> b becomes (a < b OR a > b) where "<>" has no tolerance.
  if (!Negated && cmp->Operator == zrcoNotEqual && (zrSqlReferencesAnyColumn(*cmp->Left) || zrSqlReferencesAnyColumn(*cmp->Right)) &&
      !MayHaveTolerance(cmp->Left.get(), cmp->Right.get())) {
    auto bare = std::make_unique<TzrSqlCPSimple>(this);
    auto e = std::make_unique<TzrSqlSimpleExpression>(bare.get());
    auto t = std::make_unique<TzrSqlTerm>(e.get());
    auto fc = std::make_unique<TzrSqlFacCond>(t.get());
    auto cond = std::make_unique<TzrSqlCondExp>(fc.get());
    for (int op : {zrcoLess, zrcoGreater}) {
      auto term = std::make_unique<TzrSqlCondTerm>(cond.get());
      auto factor = std::make_unique<TzrSqlCondFactor>(term.get());
      factor->Predicate.reset(static_cast<TzrSqlCP*>(cmp->Clone(factor.get()).release()));
      static_cast<TzrSqlCPSimple*>(factor->Predicate.get())->Operator = op;
      term->AddFactor(std::move(factor));
      cond->AddTerm(std::move(term));
    }
    fc->Operand = std::move(cond);
    t->AddFactor(std::move(fc));
    e->AddTerm(std::move(t));
    bare->Left = std::move(e);
    Predicate = std::move(bare);
    return true;
  }
  return false;
}

// --- Condition terms (AND) -------------------------------------------------------------------------------

TzrFieldType TzrSqlCondTerm::GetFieldType() {
  if (Factors.size() == 1) return Factors[0]->GetFieldType();
  for (auto& f : Factors) f->GetFieldType();
  return zrtBoolean;
}
int32_t TzrSqlCondTerm::GetSize() { return Factors.size() == 1 ? Factors[0]->GetSize() : 1; }
int32_t TzrSqlCondTerm::GetDecimals() {
  if (Factors.size() != 1) zrSqlTypeMismatch();
  return Factors[0]->GetDecimals();
}

bool TzrSqlCondTerm::IsConstant() {
  for (auto& f : Factors)
    if (!f->IsConstant()) return false;
  return true;
}

namespace {

// A factor's answer as Evaluate gives it, an integer filter found in this
// run (run: the context's RunSerial) answered inline without the calls.
inline TzrSqlTruth FactorTruth(TzrSqlCondFactor& f, uint64_t run, TzrSqlEvalContext& ctx) {
  TzrSqlTruth t;
  if (run != 0 && !f.Negated && f.Predicate && f.Predicate->IntegerFilterTruth(run, t)) return t;
  return f.Evaluate(ctx);
}

}  // namespace

TzrSqlTruth TzrSqlCondTerm::Evaluate(TzrSqlEvalContext& ctx) {
  TzrSqlTruth t = TzrSqlTruth::True;
  const uint64_t run = ctx.RunSerial();
  for (auto& f : Factors) {
    t = zrSqlAnd(t, FactorTruth(*f, run, ctx));
    if (t == TzrSqlTruth::False) break;
  }
  return t;
}

void TzrSqlCondTerm::GetValue(TzrSqlEvalContext& ctx, TzrSqlVariant& value) {
  if (Factors.size() == 1) return Factors[0]->GetValue(ctx, value);
  value = zrSqlTruthValue(Evaluate(ctx));
}

void TzrSqlCondTerm::CoerceTo(TzrFieldType type) {
  if (Factors.size() == 1) return Factors[0]->CoerceTo(type);
  if (type != zrtBoolean) zrSqlTypeMismatch();
  const TzrFieldType first = Factors[0]->GetFieldType();
  for (size_t i = 1; i < Factors.size(); ++i) Factors[i]->CoerceTo(first);
}

void TzrSqlCondTerm::AssignLevels(const std::vector<std::string>& tables) {
  for (auto& f : Factors) {
    f->Level = static_cast<int>(tables.size());
    for (int p = static_cast<int>(tables.size()) - 1; p >= 0; --p)
      if (f->Predicate && f->Predicate->DependsOnTable(tables[static_cast<size_t>(p)])) f->Level = p;
    f->Repeatable = true;
    if (f->Predicate)
      f->Predicate->EnumNodes(true, [&](TzrSqlNode& n) {
        if (dynamic_cast<TzrSqlsfRand*>(&n) || dynamic_cast<TzrSqlsfSystemRow*>(&n) ||
            dynamic_cast<TzrSqlsfIdentity*>(&n))
          f->Repeatable = false;
      });
  }
}

bool TzrSqlCondTerm::EvaluateAtLevel(int level, TzrSqlEvalContext& ctx) {
  // Skipped factors count as TRUE; the term can still pass only while the
  // evaluated ones are all TRUE (an UNKNOWN can never turn TRUE).
  const uint64_t run = ctx.RunSerial();
  for (auto& f : Factors)
    if (f->Level >= level && FactorTruth(*f, run, ctx) != TzrSqlTruth::True) return false;
  return true;
}

TzrSqlTruth TzrSqlCondTerm::EvaluateEnteringLevel(int level, int top, TzrSqlEvalContext& ctx,
                                                  const std::vector<const TzrSqlCondFactor*>* implied) {
  // The factors are taken in order and stop where EvaluateAtLevel (above
  // level 0) or Evaluate (at level 0) stops; the skipped ones are TRUE.
  TzrSqlTruth t = TzrSqlTruth::True;
  const uint64_t run = ctx.RunSerial();
  for (auto& f : Factors) {
    if (f->Level < level || (f->Level > level && f->Level <= top && f->Repeatable)) continue;
    if (implied && f->Level == level && std::ranges::find(*implied, f.get()) != implied->end()) continue;
    t = zrSqlAnd(t, FactorTruth(*f, run, ctx));
    if (t == TzrSqlTruth::False || (level > 0 && t != TzrSqlTruth::True)) break;
  }
  return t;
}

void TzrSqlCondTerm::CheckHaving() {
  for (auto& f : Factors)
    if (f->Predicate) f->Predicate->CheckHaving();
}

bool TzrSqlCondTerm::Simplify() {
  zrSqlCountPlanStep();
  for (size_t i = 0; i < Factors.size(); ++i) {
    TzrSqlCondFactor* f = Factors[i].get();
    // BETWEEN expansion: x BETWEEN low AND high is x >= low AND x <= high.
    // x is copied, so an x holding conditions or queries stays as written:
    // BETWEENs nested in x would otherwise double at every level.
    if (auto* b = dynamic_cast<TzrSqlCPBetween*>(f->Predicate.get());
        b && f->Negated == b->Negated && !HoldsConditionOrQuery(b->Tested.get())) {
      auto geFactor = std::make_unique<TzrSqlCondFactor>(this);
      auto ge = std::make_unique<TzrSqlCPSimple>(geFactor.get());
      ge->Left = zrSqlCloneChild(b->Tested, ge.get());
      ge->Operator = zrcoGreaterOrEqual;
      ge->Right = zrSqlCloneChild(b->Low, ge.get());
      geFactor->Predicate = std::move(ge);
      auto le = std::make_unique<TzrSqlCPSimple>(f);
      le->Left = zrSqlCloneChild(b->Tested, le.get());
      le->Operator = zrcoLessOrEqual;
      le->Right = zrSqlCloneChild(b->High, le.get());
      f->Predicate = std::move(le);
      f->Negated = false;
      Factors.insert(Factors.begin() + static_cast<std::ptrdiff_t>(i), std::move(geFactor));
      return true;
    }
    // Flattening: a AND (b AND c) is a AND b AND c.
    if (TzrSqlCondExp* inner = ParenCondition(f->Predicate.get()); inner && !f->Negated && inner->Terms.size() == 1) {
      // T's factors move up, the first into factor i's place.
      std::vector<std::unique_ptr<TzrSqlCondFactor>> moved = std::move(inner->Terms[0]->Factors);
      for (auto& m : moved) m->SetOwner(this);
      Factors[i] = std::move(moved[0]);  // frees the old factor and the emptied inner condition with it
      for (size_t k = 1; k < moved.size(); ++k) Factors.push_back(std::move(moved[k]));
      return true;
    }
    if (f->Simplify()) return true;
  }
  return false;
}

// --- Condition expressions (OR) ------------------------------------------------------------------------------

TzrFieldType TzrSqlCondExp::GetFieldType() {
  if (Terms.size() == 1) return Terms[0]->GetFieldType();
  for (auto& t : Terms) t->GetFieldType();
  return zrtBoolean;
}
int32_t TzrSqlCondExp::GetSize() { return Terms.size() == 1 ? Terms[0]->GetSize() : 1; }
int32_t TzrSqlCondExp::GetDecimals() {
  if (Terms.size() != 1) zrSqlTypeMismatch();
  return Terms[0]->GetDecimals();
}

bool TzrSqlCondExp::IsConstant() {
  for (auto& t : Terms)
    if (!t->IsConstant()) return false;
  return true;
}

TzrSqlTruth TzrSqlCondExp::Evaluate(TzrSqlEvalContext& ctx) {
  if (Terms.size() == 1) return Terms[0]->Evaluate(ctx);  // FALSE OR t is t
  TzrSqlTruth t = TzrSqlTruth::False;
  for (auto& term : Terms) {
    t = zrSqlOr(t, term->Evaluate(ctx));
    if (t == TzrSqlTruth::True) break;
  }
  return t;
}

void TzrSqlCondExp::GetValue(TzrSqlEvalContext& ctx, TzrSqlVariant& value) {
  if (Terms.size() == 1) return Terms[0]->GetValue(ctx, value);
  value = zrSqlTruthValue(Evaluate(ctx));
}

void TzrSqlCondExp::CoerceTo(TzrFieldType type) {
  if (Terms.size() == 1) return Terms[0]->CoerceTo(type);
  if (GetFieldType() != type) zrSqlTypeMismatch();
}

void TzrSqlCondExp::AssignLevels(const std::vector<std::string>& tables) {
  for (auto& t : Terms) t->AssignLevels(tables);
}

bool TzrSqlCondExp::EvaluateAtLevel(int level, TzrSqlEvalContext& ctx) {
  for (auto& t : Terms)
    if (t->EvaluateAtLevel(level, ctx)) return true;
  return false;
}

void TzrSqlCondExp::CheckHaving() {
  for (auto& t : Terms) t->CheckHaving();
}

namespace {

// The outermost condition whose rewriting step is running, and its factor
// count (nested ones included), counted when a distribution first asks for
// it; none between steps. Nested conditions are rewritten inside that step
// on the same thread, and the tree changes only as the step ends.
struct RewritingStep {
  TzrSqlCondExp& outermost;
  std::optional<size_t> factors;
};
thread_local RewritingStep* g_step = nullptr;

size_t FactorCount(TzrSqlNode& node) {
  size_t n = 0;
  node.EnumNodes(true, [&](TzrSqlNode& x) {
    if (typeid(x) == typeid(TzrSqlCondFactor)) ++n;  // the class is final
  });
  return n;
}

// Whether distributing factor j of the term over its inner condition keeps
// the outermost condition within the normal form's bound: the term becomes
// one term per inner term, each holding that term and the other factors.
bool MayDistribute(TzrSqlCondTerm& term, TzrSqlCondExp& inner) {
  if (!g_step->factors) g_step->factors = FactorCount(g_step->outermost);
  const size_t all = *g_step->factors;
  // With other factors beside it and two or more inner terms the condition
  // grows: refused at once when it holds the bound's factors already.
  if (all >= TzrSqlCondExp::kMaxNormalFormFactors && term.Factors.size() > 1 && inner.Terms.size() > 1) return false;
  const size_t termFactors = FactorCount(term), innerFactors = FactorCount(inner);
  const size_t rest = termFactors - 1 - innerFactors;  // the other factors, nested ones included
  const size_t after = all - termFactors + innerFactors + inner.Terms.size() * rest;
  return after <= std::max(all, TzrSqlCondExp::kMaxNormalFormFactors);
}

}  // namespace

bool TzrSqlCondExp::Simplify() {
  zrSqlCountPlanStep();
  if (!g_step) {
    RewritingStep step{*this, std::nullopt};
    g_step = &step;
    struct EndOfStep {
      ~EndOfStep() { g_step = nullptr; }
    } end;
    return Simplify();
  }
  for (size_t i = 0; i < Terms.size(); ++i) {
    TzrSqlCondTerm* term = Terms[i].get();
    // Term unwrapping: a term that is only (p AND q ...) becomes p AND q ...
    if (term->Factors.size() == 1 && !term->Factors[0]->Negated) {
      TzrSqlCondExp* inner = ParenCondition(term->Factors[0]->Predicate.get());
      if (inner && inner->Terms.size() == 1) {
        // The inner factors move up; the old factor goes with the emptied condition.
        std::vector<std::unique_ptr<TzrSqlCondFactor>> factors = std::move(inner->Terms[0]->Factors);
        for (auto& f : factors) f->SetOwner(term);
        term->Factors = std::move(factors);
        return true;
      }
    }
    if (term->Simplify()) return true;
    // Distribution: A AND (X OR Y) becomes ... OR X AND A OR Y AND A.
    for (size_t j = 0; j < term->Factors.size(); ++j) {
      TzrSqlCondFactor* f = term->Factors[j].get();
      TzrSqlCondExp* inner = f->Negated ? nullptr : ParenCondition(f->Predicate.get());
      if (!inner) continue;
      if (Terms.size() - 1 + inner->Terms.size() > kMaxDistributedTerms || !MayDistribute(*term, *inner))
        break;  // stays as written
      std::vector<std::unique_ptr<TzrSqlCondTerm>> added;
      for (auto& t : inner->Terms) {
        std::unique_ptr<TzrSqlCondTerm> n(static_cast<TzrSqlCondTerm*>(t->Clone(this).release()));
        for (size_t k = 0; k < term->Factors.size(); ++k)
          if (k != j) n->AddFactor(std::unique_ptr<TzrSqlCondFactor>(static_cast<TzrSqlCondFactor*>(term->Factors[k]->Clone(n.get()).release())));
        added.push_back(std::move(n));
      }
      Terms.erase(Terms.begin() + static_cast<std::ptrdiff_t>(i));
      for (auto& n : added) Terms.push_back(std::move(n));
      return true;
    }
  }
  return false;
}

// --- Pass-through operations ---------------------------------------------------------------------------------

bool TzrSqlCondTerm::DependsOnTable(const std::string& table) {
  for (auto& f : Factors)
    if (f->DependsOnTable(table)) return true;
  return false;
}
std::string TzrSqlCondTerm::GetColumnTitle() { return Factors.size() == 1 ? Factors[0]->GetColumnTitle() : "COND"; }
void TzrSqlCondTerm::Reset() {
  for (auto& f : Factors) f->Reset();
}

bool TzrSqlCondExp::DependsOnTable(const std::string& table) {
  for (auto& t : Terms)
    if (t->DependsOnTable(table)) return true;
  return false;
}
std::string TzrSqlCondExp::GetColumnTitle() { return Terms.size() == 1 ? Terms[0]->GetColumnTitle() : "COND"; }
void TzrSqlCondExp::Reset() {
  for (auto& t : Terms) t->Reset();
}
