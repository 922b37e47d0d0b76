// One rewriting step of a statement (the block repeats it until nothing
// changes): the first operand, in the statement's order, whose own step
// changes something ends it.
#include <algorithm>
#include <string>
#include <vector>

#include "zrsqlNames.h"
#include "zrsqlNodes.h"

namespace {

bool Step(TzrSqlCondExp* c) { return c && c->Simplify(); }
bool Step(TzrSqlSimpleExpression* e) { return e && e->Simplify(); }
bool Step(TzrSqlTableRef* r) { return r && r->DerivedTable && r->DerivedTable->Simplify(); }

// The qualifiers a reference's columns answer to: its alias, else its table
// name; an unnamed join those of its two tables.
void Qualifiers(const TzrSqlTableRef& ref, std::vector<std::string>& out) {
  if (!ref.Alias.empty()) return out.push_back(ref.Alias);
  if (!ref.TableName.empty()) return out.push_back(ref.TableName);
  const TzrSqlTableExp* exp = ref.DerivedTable.get();
  if (!exp || !exp->JoinExp || exp->UnionTerm) return;
  if (exp->JoinExp->Left) Qualifiers(*exp->JoinExp->Left, out);
  if (exp->JoinExp->Right) Qualifiers(*exp->JoinExp->Right, out);
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::ranges::any_of(names, [&](const std::string& n) { return SameTextIgnoringCase(n, name); });
}

// The inner join of FROM entry i when it may become two FROM entries with
// its ON factors moved to WHERE without any column reference of the
// statement finding another column than before. The join's columns are
// reached through its tables' names, never through the join itself: a join
// with an alias or column names of its own stays a join. As a join its
// tables hide the other FROM entries from its ON condition: when there are
// others, every column of the ON must name one of the join's tables, and
// no other entry may answer to those names.
TzrSqlJoinTableExp* FlattenableJoin(const TzrSqlTableRefList& list, int i) {
  const TzrSqlTableRef& ref = *list[i];
  if (!ref.TableName.empty() || !ref.Alias.empty() || !ref.DerivedTable) return nullptr;
  if (ref.ColumnAliases && ref.ColumnAliases->Count() > 0) return nullptr;
  const TzrSqlTableExp& exp = *ref.DerivedTable;
  TzrSqlJoinTableExp* join = exp.JoinExp.get();
  if (!join || exp.UnionTerm || !join->Left || !join->Right) return nullptr;
  // Without ON an INNER JOIN is an error, which stays reported.
  if (join->JoinType != 1 || join->Natural || join->UsingList || !join->OnCondition) return nullptr;
  if (join->OnCondition->Terms.size() != 1 || join->OnCondition->Terms[0]->Factors.empty()) return nullptr;
  if (list.Count() == 1) return join;
  std::vector<std::string> names;
  Qualifiers(*join->Left, names);
  Qualifiers(*join->Right, names);
  for (int k = 0; k < list.Count(); ++k) {
    if (k == i) continue;
    std::vector<std::string> others;
    Qualifiers(*list[k], others);
    if (std::ranges::any_of(others, [&](const std::string& n) { return Contains(names, n); })) return nullptr;
  }
  bool own = true;
  join->OnCondition->EnumNodes(true, [&](TzrSqlNode& n) {
    if (const TzrSqlFieldRef* r = zrSqlAsFieldRef(n); r && (r->TableName.empty() || !Contains(names, r->TableName)))
      own = false;
  });
  return own ? join : nullptr;
}

// FROM entry i, an inner join, becomes its two tables in its place; the
// factors of its ON condition are added to every OR term of WHERE.
void Flatten(TzrSqlSELECT& select, int i, TzrSqlJoinTableExp& join) {
  TzrSqlTableRefList& list = *select.TableRefList;
  if (!select.WhereCond) select.WhereCond = std::make_unique<TzrSqlCondExp>(&select);
  TzrSqlCondExp& where = *select.WhereCond;
  if (where.Terms.empty()) where.AddTerm(std::make_unique<TzrSqlCondTerm>(&where));
  const TzrSqlCondTerm& on = *join.OnCondition->Terms[0];
  for (auto& term : where.Terms)
    for (const auto& factor : on.Factors) term->AddFactor(zrSqlCloneChild(factor, term.get()));
  auto left = zrSqlCloneChild(join.Left, &select);
  auto right = zrSqlCloneChild(join.Right, &select);
  list.Extract(i);  // frees the join
  list.Insert(i, std::move(left));
  list.Insert(i + 1, std::move(right));
}

}  // namespace

bool TzrSqlSELECT::Simplify() {
  if (SelectionList)
    for (int i = 0; i < SelectionList->Count(); ++i)
      if (Step((*SelectionList)[i]->Expression.get())) return true;
  if (TableRefList) {
    for (int i = 0; i < TableRefList->Count(); ++i)
      if (TzrSqlJoinTableExp* join = FlattenableJoin(*TableRefList, i)) {
        Flatten(*this, i, *join);
        return true;
      }
    for (int i = 0; i < TableRefList->Count(); ++i)
      if (Step((*TableRefList)[i])) return true;
  }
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

bool TzrSqlJoinTableExp::Simplify() {
  return Step(OnCondition.get()) || Step(Left.get()) || Step(Right.get());
}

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
