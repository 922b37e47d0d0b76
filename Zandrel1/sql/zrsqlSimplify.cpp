// One rewriting step of a statement (the block repeats it until nothing
// changes): the first operand, in the statement's order, whose own step
// changes something ends it.
#include "zrsqlNodes.h"

namespace {

bool Step(TzrSqlCondExp* c) { return c && c->Simplify(); }
bool Step(TzrSqlSimpleExpression* e) { return e && e->Simplify(); }

}  // namespace

bool TzrSqlSELECT::Simplify() {
  if (SelectionList)
    for (int i = 0; i < SelectionList->Count(); ++i)
      if (Step((*SelectionList)[i]->Expression.get())) return true;
  return Step(WhereCond.get()) || Step(HavingCond.get());
}

bool TzrSqlUPDATE::Simplify() {
  if (Step(WhereCond.get())) return true;
  if (Items)
    for (int i = 0; i < Items->Count(); ++i)
      if (Step((*Items)[i]->Expression.get())) return true;
  return false;
}

bool TzrSqlDELETE::Simplify() { return Step(WhereCond.get()); }

bool TzrSqlINSERT::Simplify() { return Source && Source->Simplify(); }

bool TzrSqlJoinTableExp::Simplify() { return Step(OnCondition.get()); }

bool TzrSqlNonJoinTablePrimary::Simplify() {
  if (Select) return Select->Simplify();
  return NestedExp && NestedExp->Simplify();
}

bool TzrSqlNonJoinTableTerm::Simplify() { return Primary && Primary->Simplify(); }
bool TzrSqlNonJoinTableExp::Simplify() { return Term && Term->Simplify(); }

bool TzrSqlTableExp::Simplify() {
  bool changed = (NestedExp && NestedExp->Simplify()) || (JoinExp && JoinExp->Simplify());
  if (NonJoinExp && NonJoinExp->Simplify()) changed = true;
  return changed;
}
