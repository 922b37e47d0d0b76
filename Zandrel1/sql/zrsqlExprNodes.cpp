// The structural operations of expressions, terms, factors and scalar
// functions: coercion to the type a context needs, table dependency, the
// column questions of the optimizer, sizes, rewriting, reset, binding of
// HAVING operands to the grouped table, and the IN value list.
#include <algorithm>

#include "zrsqlExprEval.h"
#include "zrsqlNames.h"
#include "zrsqlNodes.h"
#include "zrsqlProxies.h"

// Each question or change runs down the same chain: an expression asks its terms, a term its
// factors, and a factor its operand, which may be a function, a condition or a sub-query that
// starts the chain again. Constancy is worked out on the first request and kept in Folding, so a
// rewrite has to clear it. Simplify makes one rewrite and returns true at once, so it takes
// repeated calls until false to finish a tree. Reset drops the resolved fields of columns. The
// base context has no grouped table, so reading a grouped column through it is an error.
void TzrSqlEvalContext::GroupedColumnValue(TzrSqlSELECT&, int32_t, TzrSqlVariant&) {
  throw EzrSqlError("Internal error: no grouped table to read");
}

// Expression nodes and value lists are tested separately because a list keeps its own all-constant
// answer beside those of its items.
void zrSqlClearConstants(TzrSqlNode& root) {
  root.EnumNodes(true, [](TzrSqlNode& n) {
    if (auto* e = dynamic_cast<TzrSqlExprNode*>(&n)) e->ClearConstant();
    if (auto* l = dynamic_cast<TzrSqlSimpleExpressionList*>(&n)) l->ClearConstant();
  });
}

namespace {

// An absent expression depends on no table, so callers can pass optional arguments and THEN
// results unchecked.
bool Depends(TzrSqlSimpleExpression* e, const std::string& table) { return e && e->DependsOnTable(table); }
bool SimplifyNode(TzrSqlSimpleExpression* e) { return e && e->Simplify(); }
void ResetNode(TzrSqlSimpleExpression* e) {
  if (e) e->Reset();
}

bool IsStringValue(const TzrSqlVariant& v) { return v.Kind == TzrSqlKind::String || v.Kind == TzrSqlKind::WideString; }

// The cast is unchecked: the caller must already know that f is a condition factor, and must test
// Operand before using the result.
TzrSqlCondExp* CondOf(const TzrSqlFac& f) { return static_cast<TzrSqlCondExp*>(f.Operand.get()); }

}  // namespace

// --- Factors ----------------------------------------------------------------------------------

bool TzrSqlFac::IsConstant() {
  // Computed once, then answered from Folding. Columns, parameters, aggregates and sub-queries
  // match no branch below and so are not constant.
  if (!Folding.Checked) {
    // The factor classes are final: the exact type tells them apart.
    bool c = false;
    const std::type_info& type = typeid(*this);
    if (type == typeid(TzrSqlFacLit)) {
      // An interval literal is the one kind of literal that does not count as constant.
      c = !Operand || dynamic_cast<const TzrSqlIntervalLiteral*>(Operand.get()) == nullptr;
    } else if (type == typeid(TzrSqlFacFunc)) {
      auto* fn = static_cast<TzrSqlFacFunc*>(this);
      c = fn->Func() && fn->Func()->IsConstant();
    } else if (type == typeid(TzrSqlFacCond)) {
      c = Operand && CondOf(*this)->IsConstant();
    }
    Folding.Constant = c;
    Folding.Checked = true;
  }
  return Folding.Constant;
}

// Passes the wanted type down to whatever can adopt it. A column cannot change its type, so it is
// only checked for compatibility.
void TzrSqlFac::CoerceTo(TzrFieldType type) {
  if (auto* lit = dynamic_cast<TzrSqlFacLit*>(this)) {
    static_cast<TzrSqlLiteral*>(lit->Operand.get())->CoerceTo(type);
  } else if (auto* col = dynamic_cast<TzrSqlFacColumn*>(this)) {
    if (col->Ref()) col->Ref()->CheckTypeCompatible(type);
  } else if (dynamic_cast<TzrSqlFacCond*>(this)) {
    if (Operand) CondOf(*this)->CoerceTo(type);
  } else if (dynamic_cast<TzrSqlFacAgg*>(this)) {
    if (Operand) static_cast<TzrSqlAggregate*>(Operand.get())->CoerceTo(type);
  } else if (auto* fn = dynamic_cast<TzrSqlFacFunc*>(this)) {
    if (fn->Func()) fn->Func()->CoerceTo(type);
  }
  // A parameter takes the type of its value; a sub-query's column is checked
  // by its SELECT.
}

// True means that something inside the operand was rewritten; the factor itself is replaced only
// by its term, in TzrSqlTerm::Simplify.
bool TzrSqlFac::Simplify() {
  if (!Operand) return false;
  // Exact types for the final classes (a column, the commonest operand, has
  // nothing inside); only the function family needs a dynamic_cast.
  TzrSqlNode& operand = *Operand;
  const std::type_info& type = typeid(operand);
  if (type == typeid(TzrSqlFieldRef)) return false;
  if (type == typeid(TzrSqlAggregate)) return SimplifyNode(static_cast<TzrSqlAggregate&>(operand).Argument.get());
  if (type == typeid(TzrSqlCondExp)) return static_cast<TzrSqlCondExp&>(operand).Simplify();
  if (type == typeid(TzrSqlSELECT)) return static_cast<TzrSqlSELECT&>(operand).Simplify();
  if (auto* fn = dynamic_cast<TzrSqlSimpleFunc*>(&operand)) return fn->Simplify();
  return false;
}

bool TzrSqlFac::DependsOnTable(const std::string& table) {
  // A literal names no table, so it is answered before its operand is examined.
  if (!Operand || dynamic_cast<TzrSqlFacLit*>(this)) return false;
  if (auto* agg = dynamic_cast<TzrSqlAggregate*>(Operand.get())) return agg->DependsOnTable(table);
  if (auto* fn = dynamic_cast<TzrSqlSimpleFunc*>(Operand.get())) return fn->DependsOnTable(table);
  if (auto* cond = dynamic_cast<TzrSqlCondExp*>(Operand.get())) return cond->DependsOnTable(table);
  return zrSqlReferencesTable(*Operand, table);  // a column, or a sub-query correlated with the table
}

// Literals and parameters match no branch and stay as they are; a column forgets its resolved
// field and has to be resolved again at its next use.
void TzrSqlFac::Reset() {
  if (!Operand) return;
  if (auto* ref = dynamic_cast<TzrSqlFieldRef*>(Operand.get())) {
    ref->ClearResolved();
  } else if (auto* agg = dynamic_cast<TzrSqlAggregate*>(Operand.get())) {
    ResetNode(agg->Argument.get());
  } else if (auto* fn = dynamic_cast<TzrSqlSimpleFunc*>(Operand.get())) {
    fn->Reset();
  } else if (auto* cond = dynamic_cast<TzrSqlCondExp*>(Operand.get())) {
    cond->Reset();
  } else if (auto* sel = dynamic_cast<TzrSqlSELECT*>(Operand.get())) {
    sel->Reset();
  }
}

bool TzrSqlFac::IsColumnReference() const { return dynamic_cast<const TzrSqlFacColumn*>(this) != nullptr; }

// A negated column is a computed value and has no column name. On false, table and field are left
// untouched.
bool TzrSqlFac::GetColumnName(std::string& table, std::string& field) const {
  auto* col = dynamic_cast<const TzrSqlFacColumn*>(this);
  if (!col || Negated || !col->Ref()) return false;
  table = col->Ref()->TableName;
  field = col->Ref()->FieldName;
  return true;
}

// Resolves the name if needed, and a failure to resolve reaches the caller, unlike in
// GetFieldOfTable.
TzrSqlFieldProxy* TzrSqlFac::GetPlainField() {
  auto* col = dynamic_cast<TzrSqlFacColumn*>(this);
  if (!col || Negated || !col->Ref()) return nullptr;
  return col->Ref()->GetResolvedField();
}

// Finds the column of the given table that this factor could be looked up by. A bare NAME gives
// its field with exact true; UPPER(NAME) or LOWER(NAME) gives the same field with exact false,
// since the stored text may differ in case from the computed one. A negated factor gives none.
TzrSqlFieldProxy* TzrSqlFac::GetFieldOfTable(const std::string& table, bool& exact) {
  if (Negated) return nullptr;
  if (auto* fn = dynamic_cast<TzrSqlFacFunc*>(this)) {
    TzrSqlSimpleFunc* func = fn->Func();
    if (!dynamic_cast<TzrSqlsfUpper*>(func) && !dynamic_cast<TzrSqlsfLower*>(func)) return nullptr;
    TzrSqlFac* inner = func->Arg(0) ? func->Arg(0)->LoneFactor() : nullptr;
    // The argument must be one unsigned factor that is not itself a function, so
    // UPPER(LOWER(NAME)) offers no field.
    if (!inner || func->Arg(0)->Terms[0]->AddOp != 0 || dynamic_cast<TzrSqlFacFunc*>(inner)) return nullptr;
    TzrSqlFieldProxy* field = inner->GetFieldOfTable(table, exact);
    // Must follow the inner call, which sets exact to true when it finds the column.
    exact = false;
    return field;
  }
  auto* col = dynamic_cast<TzrSqlFacColumn*>(this);
  if (!col || !col->Ref()) return nullptr;
  // A field resolved earlier is used as it is; only without one is the name resolved, which can
  // throw.
  TzrSqlFieldProxy* field = col->Ref()->ResolvedField();
  if (!field) {
    try {
      field = col->Ref()->GetResolvedField();
    } catch (const std::exception&) {
      return nullptr;  // a name that does not resolve offers no key
    }
  }
  // Table names match without regard to case. A column of another table gives no field and leaves
  // exact unchanged.
  if (!field || !SameTextIgnoringCase(field->TableName(), table)) return nullptr;
  exact = true;
  return field;
}

// The size comes from the parameter's present value, so it can change when another value is set.
// Types other than these three report 0.
int32_t TzrSqlFacParm::GetSize() {
  const TzrFieldType t = GetFieldType();
  if (t != zrtBlob && t != zrtNullString && t != zrtWideString) return 0;
  const TzrSqlVariant v = TzrSqlVariant::FromParam(*Value());
  return static_cast<int32_t>(v.AsString().size());  // a byte array's text is its bytes
}

// --- Terms ------------------------------------------------------------------------------------

int32_t TzrSqlTerm::GetSize() { return Factors.empty() ? 0 : Factors[0]->GetSize(); }

// The largest count among the factors, not their sum: factors with 2 and 4 decimals give 4.
int32_t TzrSqlTerm::GetDecimals() {
  int32_t d = 0;
  for (auto& f : Factors) d = std::max(d, f->GetDecimals());
  return d;
}

bool TzrSqlTerm::IsConstant() {
  if (!Folding.Checked) {
    // Stops at the first factor that is not constant. A term without factors counts as constant.
    Folding.Constant = std::all_of(Factors.begin(), Factors.end(), [](auto& f) { return f->IsConstant(); });
    Folding.Checked = true;
  }
  return Folding.Constant;
}

void TzrSqlTerm::CoerceTo(TzrFieldType type) {
  for (auto& f : Factors) f->CoerceTo(type);
}

bool TzrSqlTerm::DependsOnTable(const std::string& table) {
  return std::any_of(Factors.begin(), Factors.end(), [&](auto& f) { return f->DependsOnTable(table); });
}

void TzrSqlTerm::Reset() {
  for (auto& f : Factors) f->Reset();
}

namespace {

// The lone factor inside "( operand )": a parenthesised condition of one
// term of one factor without NOT whose predicate is a bare expression of
// one term of one factor.
TzrSqlFac* ParenthesisedOperand(TzrSqlFac& f) {
  auto* fc = dynamic_cast<TzrSqlFacCond*>(&f);
  if (!fc || !fc->Operand) return nullptr;
  TzrSqlCondExp* cond = CondOf(*fc);
  if (cond->Terms.size() != 1 || cond->Terms[0]->Factors.size() != 1) return nullptr;
  TzrSqlCondFactor* cf = cond->Terms[0]->Factors[0].get();
  // NOT or a real comparison makes the parentheses yield a truth value, so they cannot be dropped.
  if (cf->Negated || !cf->Predicate || !cf->Predicate->IsBareExpression()) return nullptr;
  auto* simple = dynamic_cast<TzrSqlCPSimple*>(cf->Predicate.get());
  // A leading sign belongs to the term, not to the factor returned here; unwrapping (-A) would
  // lose it, so such an operand is left alone.
  if (!simple || !simple->Left || simple->Left->Terms[0]->AddOp != 0) return nullptr;
  return simple->Left->LoneFactor();
}

}  // namespace

// Takes one pair of parentheses off one factor per call. ((A)) becomes (A) on the first call and A
// on the second; a third finds nothing to unwrap.
bool TzrSqlTerm::Simplify() {
  for (auto& f : Factors) {
    if (TzrSqlFac* inner = ParenthesisedOperand(*f)) {
      // The inner factor is owned by the one being replaced, so it is cloned before f.reset
      // destroys both.
      std::unique_ptr<TzrSqlNode> copy = inner->Clone(this);
      auto* nf = static_cast<TzrSqlFac*>(copy.release());
      // The operator belongs to the place in the term, so it comes from the outer factor: in B *
      // (A) the copy of A takes over the multiplication.
      nf->MulOp = f->MulOp;
      // Two minus signs cancel and a single one survives: both flags set give false, just one set
      // gives true.
      nf->Negated = f->Negated != inner->Negated;
      f.reset(nf);
      // The kept constant answer was worked out for the old factors.
      Folding.Clear();
      return true;
    }
    if (f->Simplify()) return true;
  }
  return false;
}

// --- Simple expressions -----------------------------------------------------------------------

int32_t TzrSqlSimpleExpression::GetSize() {
  int32_t size = 0;
  // Lengths add up because text terms joined by plus are concatenated: sizes 10 and 5 give 15.
  // Each term contributes the size of its first factor.
  for (auto& t : Terms) size += t->GetSize();
  return size;
}

int32_t TzrSqlSimpleExpression::GetDecimals() {
  int32_t d = 0;
  for (auto& t : Terms) d = std::max(d, t->GetDecimals());
  return d;
}

void TzrSqlSimpleExpression::CoerceTo(TzrFieldType type) {
  for (auto& t : Terms) t->CoerceTo(type);
}

bool TzrSqlSimpleExpression::DependsOnTable(const std::string& table) {
  return std::any_of(Terms.begin(), Terms.end(), [&](auto& t) { return t->DependsOnTable(table); });
}

// Looks only at the direct factors: a column inside a function or parentheses, as in UPPER(A), is
// not reported.
bool TzrSqlSimpleExpression::HasColumnReference() const {
  for (const auto& t : Terms)
    for (const auto& f : t->Factors)
      if (f->IsColumnReference()) return true;
  return false;
}

// LoneFactor gives null for anything larger than one factor, and the cast of null is null, so such
// expressions answer false.
bool TzrSqlSimpleExpression::IsLoneParameter() const {
  return dynamic_cast<const TzrSqlFacParm*>(LoneFactor()) != nullptr;
}

bool TzrSqlSimpleExpression::GetColumnName(std::string& table, std::string& field) const {
  const TzrSqlFac* f = LoneFactor();
  return f && f->GetColumnName(table, field);
}

TzrSqlFieldProxy* TzrSqlSimpleExpression::GetPlainField() {
  TzrSqlFac* f = LoneFactor();
  return f ? f->GetPlainField() : nullptr;
}

TzrSqlFieldProxy* TzrSqlSimpleExpression::GetFieldOfTable(const std::string& table, bool& exact) {
  TzrSqlFac* f = LoneFactor();
  // A leading sign changes the value, so the signed column no longer stands for the field.
  // Terms[0] is read only once a lone factor is known to exist.
  return f && Terms[0]->AddOp == 0 ? f->GetFieldOfTable(table, exact) : nullptr;
}

bool TzrSqlSimpleExpression::Simplify() {
  for (auto& t : Terms)
    if (t->Simplify()) {
      // The change lies below this expression, so what it kept about being constant has to be
      // worked out again.
      Folding.Clear();
      return true;
    }
  return false;
}

void TzrSqlSimpleExpression::Reset() {
  for (auto& t : Terms) t->Reset();
}

// Ties a HAVING operand to the select-list item that supplies its value, leaving the item's index
// in BoundColumn.
void TzrSqlSimpleExpression::BindToResultColumn() {
  // Lowers the Binding flag on every way out, including the early returns and the error at the
  // end.
  struct Guard {
    bool& flag;
    ~Guard() { flag = false; }
  } guard{Binding};
  Binding = true;
  // Stays -1 for constants and lone parameters, which need no column of the grouped table.
  BoundColumn = -1;
  if (IsConstant() || IsLoneParameter()) return;
  TzrSqlSELECT* select = GetSelect();
  std::string text = EmitSQL();
  // The emitted text is compared with alias names as a whole, so surrounding blanks would prevent
  // a match.
  text.erase(0, text.find_first_not_of(' '));
  text.erase(text.find_last_not_of(' ') + 1);
  if (select && select->SelectionList) {
    for (int i = 0; i < select->SelectionList->Count(); ++i) {
      TzrSqlSelection* item = (*select->SelectionList)[i];
      // An item matches by structure or by alias, and the first match wins. With SUM(X) AS T as
      // the first item, an operand SUM(X) matches by Equals and one emitted as T by its alias;
      // both bind to column 0.
      const bool same = item->Expression && item->Expression->Equals(this);
      const bool named = item->AliasColumn && SameTextIgnoringCase(item->AliasColumn->Name, text);
      if (same || named) {
        BoundColumn = i;
        return;
      }
    }
  }
  zrSqlStatementError("Expression in HAVING clause (" + EmitSQL() + ") doesn't match any columns");
}

// --- IN value lists ---------------------------------------------------------------------------

bool TzrSqlSimpleExpressionList::AllConstant() {
  // The answer is kept after the first request. The loop ends at the first item that is not
  // constant, and an empty list counts as constant.
  if (!allConstantKnown_) {
    allConstant_ = true;
    for (int i = 0; i < Count() && allConstant_; ++i) allConstant_ = (*this)[i]->IsConstant();
    allConstantKnown_ = true;
  }
  return allConstant_;
}

// Looser than AllConstant, since an item that is just a parameter also passes. The answer is not
// kept, so each call walks the list.
bool TzrSqlSimpleExpressionList::AllConstantOrParameters() {
  for (int i = 0; i < Count(); ++i)
    if (!(*this)[i]->IsConstant() && !(*this)[i]->IsLoneParameter()) return false;
  return true;
}

// Computes the items in order and stops at the first match, so later items may never be computed.
bool TzrSqlSimpleExpressionList::Contains(const TzrSqlVariant& value, TzrSqlEvalContext& ctx) {
  for (int i = 0; i < Count(); ++i) {
    TzrSqlVariant v;
    ctx.ComputeExpression(*(*this)[i], v);
    if (v.IsNull() || value.IsNull()) {
      // Here NULL matches NULL but nothing else: 3 against (1, NULL, 3) passes over the NULL and
      // matches the last item.
      if (v.IsNull() && value.IsNull()) return true;
    } else if (IsStringValue(v) == IsStringValue(value) && zrSqlCompareGeneral(v, value) == 0) {  // a text never equals a number
      return true;
    }
  }
  return false;
}

bool TzrSqlSimpleExpressionList::DependsOnTable(const std::string& table) {
  for (int i = 0; i < Count(); ++i)
    if ((*this)[i]->DependsOnTable(table)) return true;
  return false;
}

void TzrSqlSimpleExpressionList::CoerceTo(TzrFieldType type) {
  for (int i = 0; i < Count(); ++i) (*this)[i]->CoerceTo(type);
}

bool TzrSqlSimpleExpressionList::Simplify() {
  for (int i = 0; i < Count(); ++i)
    if ((*this)[i]->Simplify()) return true;
  return false;
}

void TzrSqlSimpleExpressionList::Reset() {
  for (int i = 0; i < Count(); ++i) (*this)[i]->Reset();
}

// --- Scalar functions -------------------------------------------------------------------------

int32_t TzrSqlSimpleFunc::GetSize() {
  // A missing argument counts as size 0.
  auto sizeOf = [](TzrSqlSimpleExpression* e) { return e ? e->GetSize() : 0; };
  TzrSqlSimpleFunc* self = this;
  if (dynamic_cast<TzrSqlsfLower*>(self) || dynamic_cast<TzrSqlsfUpper*>(self) ||
      dynamic_cast<TzrSqlsfSubString*>(self))
    return sizeOf(Arg(0));
  // With two arguments the text to trim is the second one; with one argument it is the first.
  if (dynamic_cast<TzrSqlsfTrim*>(self)) return Arg(1) ? sizeOf(Arg(1)) : sizeOf(Arg(0));
  if (dynamic_cast<TzrSqlsfChr*>(self)) return 1;
  if (dynamic_cast<TzrSqlsfCurrentUser*>(self) || dynamic_cast<TzrSqlsfSessionUser*>(self)) {
    // The length of the name of the session that owns the bound database.
    auto* root = dynamic_cast<TzrSqlRootNode*>(Root());
    // Without a root node or a bound database there is no user name to measure, and the size is 0.
    TzrSqlDatabaseProxy* proxy = root ? root->DatabaseProxy() : nullptr;
    return proxy ? static_cast<int32_t>(proxy->GetUserName().size()) : 0;
  }
  if (dynamic_cast<TzrSqlsfIdentity*>(self)) return 4;
  if (dynamic_cast<TzrSqlsfNullIf*>(self)) return sizeOf(Arg(0));
  if (dynamic_cast<TzrSqlsfCoalesce*>(self)) {
    int32_t size = 0;
    // Any argument may supply the result, so the widest one decides: sizes 5, 20 and 8 give 20.
    for (auto& a : Args) size = std::max(size, sizeOf(a.get()));
    return size;
  }
  if (auto* c = dynamic_cast<TzrSqlsfCase*>(self)) {
    // Likewise for CASE: the widest among the first argument and all THEN results.
    int32_t size = sizeOf(Arg(0));
    for (int i = 0; i < c->Clauses->Count(); ++i) size = std::max(size, sizeOf((*c->Clauses)[i]->ThenResult.get()));
    return size;
  }
  return 0;
}

bool TzrSqlSimpleFunc::Simplify() {
  // The WHEN clauses are held outside Args, so they need a walk of their own here, in
  // DependsOnTable and in Reset.
  if (auto* c = dynamic_cast<TzrSqlsfCase*>(this)) {
    for (int i = 0; i < c->Clauses->Count(); ++i) {
      TzrSqlWhenClause* w = (*c->Clauses)[i];
      // The short circuit keeps to one rewrite per call: a changed condition returns before its
      // THEN result is touched.
      if ((w->Condition && w->Condition->Simplify()) || SimplifyNode(w->ThenResult.get())) return true;
    }
  }
  for (auto& a : Args)
    if (SimplifyNode(a.get())) return true;
  return false;
}

bool TzrSqlSimpleFunc::DependsOnTable(const std::string& table) {
  if (auto* c = dynamic_cast<TzrSqlsfCase*>(this)) {
    for (int i = 0; i < c->Clauses->Count(); ++i) {
      TzrSqlWhenClause* w = (*c->Clauses)[i];
      if ((w->Condition && w->Condition->DependsOnTable(table)) || Depends(w->ThenResult.get(), table)) return true;
    }
  }
  return std::any_of(Args.begin(), Args.end(), [&](auto& a) { return Depends(a.get(), table); });
}

void TzrSqlSimpleFunc::Reset() {
  if (auto* c = dynamic_cast<TzrSqlsfCase*>(this))
    for (int i = 0; i < c->Clauses->Count(); ++i) {
      TzrSqlWhenClause* w = (*c->Clauses)[i];
      // Unlike the two searches above, Reset never stops early: every condition, result and
      // argument must be reached.
      if (w->Condition) w->Condition->Reset();
      ResetNode(w->ThenResult.get());
    }
  for (auto& a : Args) ResetNode(a.get());
}
