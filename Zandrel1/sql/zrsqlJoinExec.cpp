// FROM entries and joins.
#include "zrsqlJoinExec.h"

#include <algorithm>
#include <atomic>
#include <optional>

#include "zrsqlBlock.h"
#include "zrsqlExprEval.h"
#include "zrsqlNames.h"
#include "zrsqlParser.h"
#include "zrsqlRowBuilder.h"
#include "zrsqlSystemTables.h"
#include "zrsrServerCursor.h"

namespace {

std::string Quoted(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// A name for a FROM entry that has none of its own; unique in the process.
std::string GeneratedName() {
  static std::atomic<uint32_t> next{1};
  return "UNNAMED" + std::to_string(next++);
}

// One result column of a join and where its value comes from.
struct JoinColumn {
  std::string Name;
  int32_t Left = -1, Right = -1;  // both: COALESCE(left, right)
};

// "left.a = right.a AND ..." as a condition node owned by the join.
std::unique_ptr<TzrSqlCondExp> EqualityCondition(TzrSqlJoinTableExp& join, const std::string& left,
                                                 const std::string& right,
                                                 const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string text = "SELECT * FROM x WHERE ";
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (i) text += " AND ";
    text += Quoted(left) + "." + Quoted(pairs[i].first) + " = " + Quoted(right) + "." + Quoted(pairs[i].second);
  }
  TzrsqlParser parser;
  parser.ParseText(text);
  TzrSqlBlock* block = parser.Block();
  auto* exp = block && block->StatementCount() == 1 ? dynamic_cast<TzrSqlTableExp*>(block->Statement(0)) : nullptr;
  TzrSqlSELECT* sel = exp && exp->NonJoinExp && exp->NonJoinExp->Term && exp->NonJoinExp->Term->Primary
                          ? exp->NonJoinExp->Term->Primary->Select.get()
                          : nullptr;
  if (!sel || !sel->WhereCond) throw EzrSqlError("Internal error: the join's column equalities do not parse");
  std::unique_ptr<TzrSqlCondExp> cond = std::move(sel->WhereCond);
  cond->SetOwner(&join);
  return cond;
}

void Refuse(const std::string& text) { zrSqlStatementError(text); }

// --- WHERE factors copied into a join's ON ------------------------------------------------------

// A value a copied factor may compare with: a constant or a lone parameter.
bool IsPlainValue(TzrSqlSimpleExpression* e) { return e && (e->IsConstant() || e->IsLoneParameter()); }

// The lone column reference of an operand; none for anything else.
TzrSqlFieldRef* LoneColumn(TzrSqlSimpleExpression* e) { return e ? zrSqlLoneColumnRef(*e) : nullptr; }

// The column a WHERE factor bounds by a value ("column op value" with op
// "=", "<=", "<", ">", ">=" or "<>", in either order, or "column IN (values)"),
// none for any other factor. Such a factor is never TRUE for a NULL column,
// so it rejects every row an outer join pads on that column's side.
TzrSqlFieldRef* BoundedColumn(TzrSqlCondFactor& w) {
  if (w.Negated || !w.Predicate || w.IsConstant()) return nullptr;
  if (auto* c = dynamic_cast<TzrSqlCPSimple*>(w.Predicate.get())) {
    if (c->Quantified || c->Operator < zrcoEqual || c->Operator > zrcoNotEqual) return nullptr;
    if (TzrSqlFieldRef* r = LoneColumn(c->Left.get()); r && IsPlainValue(c->Right.get())) return r;
    if (TzrSqlFieldRef* r = LoneColumn(c->Right.get()); r && IsPlainValue(c->Left.get())) return r;
    return nullptr;
  }
  if (auto* in = dynamic_cast<TzrSqlCPIn*>(w.Predicate.get())) {
    auto* list = dynamic_cast<TzrSqlInSimple*>(in->InPart.get());
    if (!list || list->Negated) return nullptr;
    for (int i = 0; i < list->Items->Count(); ++i)
      if (!IsPlainValue((*list->Items)[i])) return nullptr;
    return LoneColumn(in->Tested.get());
  }
  return nullptr;
}

// While it lives, the join's ON term holds copies of the WHERE factors of
// the SELECT the join stands in that bound a column of a side whose rows
// the join may drop (either side of an INNER JOIN, the right side of a
// LEFT and the left side of a RIGHT join; none of a FULL join), and, for
// each ON equality a = b, the WHERE factors on a restated on b and back.
// The WHERE still checks every row, so the result is the same; the join
// just builds fewer rows, and the copies can key its tables. The copies
// are taken out again afterwards, so the statement keeps its text.
//
// An equality is restated only between integer columns: there "=" is exact,
// so a = b and a op v imply b op v. Over doubles (compared with a
// tolerance), texts or mixed types it need not, and a copy could drop a row.
class TzrSqlPropagatedWhere {
 public:
  TzrSqlPropagatedWhere(TzrSqlJoinTableExp& join, TzrSqlRowSource& left, TzrSqlRowSource& right,
                        TzrSqlBlock* block) {
    if (!join.OnCondition || join.OnCondition->Terms.size() != 1) return;
    if (join.JoinType < 1 || join.JoinType > 3 || !join.Left || !join.Right) return;
    TzrSqlSELECT* select = nullptr;
    for (TzrSqlNode* n = join.Owner(); n && !select; n = n->Owner()) select = dynamic_cast<TzrSqlSELECT*>(n);
    if (!select || !select->WhereCond || select->WhereCond->Terms.size() != 1) return;
    term_ = join.OnCondition->Terms[0].get();
    kept_ = term_->Factors.size();
    TzrSqlCondTerm& where = *select->WhereCond->Terms[0];
    // The name a side's columns answer to: its alias, else its table name
    // (compared exactly; an unqualified column names no side).
    auto names = [](TzrSqlTableRef& ref, const std::string& q) {
      return !q.empty() && q == (ref.Alias.empty() ? ref.TableName : ref.Alias);
    };
    for (auto& w : where.Factors) {
      TzrSqlFieldRef* col = BoundedColumn(*w);
      if (!col) continue;
      const bool fromLeft = (join.JoinType == 1 || join.JoinType == 3) && names(*join.Left, col->TableName);
      const bool fromRight = (join.JoinType == 1 || join.JoinType == 2) && names(*join.Right, col->TableName);
      if (fromLeft || fromRight) Add(*w, nullptr, block);
    }
    // Equalities of the ON term between two integer columns.
    auto typeOf = [&](TzrSqlFieldRef& r) -> std::optional<TzrFieldType> {
      for (TzrSqlRowSource* s : {&left, &right})
        if (const int32_t f = s->FieldOf(r.TableName, r.FieldName); f >= 0)
          return s->Table().Dictionary().Field(f)->fieldType;
      return std::nullopt;
    };
    for (size_t i = 0; i < kept_; ++i) {
      TzrSqlCondFactor& e = *term_->Factors[i];
      auto* c = e.Negated ? nullptr : dynamic_cast<TzrSqlCPSimple*>(e.Predicate.get());
      if (!c || c->Operator != zrcoEqual || c->Quantified) continue;
      TzrSqlFieldRef* a = LoneColumn(c->Left.get());
      TzrSqlFieldRef* b = LoneColumn(c->Right.get());
      if (!a || !b || a->TableName.empty() || b->TableName.empty()) continue;
      const auto ta = typeOf(*a), tb = typeOf(*b);
      if (!ta || !tb || !IsIntegerType(*ta) || !IsIntegerType(*tb)) continue;
      for (auto& w : where.Factors) {
        TzrSqlFieldRef* col = BoundedColumn(*w);
        if (!col || col->TableName.empty()) continue;
        auto* in = dynamic_cast<TzrSqlCPIn*>(w->Predicate.get());
        if (in && LoneColumn(in->Tested.get()) != col) continue;
        if (Same(*col, *a)) Add(*w, b, block);
        else if (Same(*col, *b)) Add(*w, a, block);
      }
    }
  }
  ~TzrSqlPropagatedWhere() {
    if (term_) term_->Factors.resize(kept_);
  }
  TzrSqlPropagatedWhere(const TzrSqlPropagatedWhere&) = delete;
  TzrSqlPropagatedWhere& operator=(const TzrSqlPropagatedWhere&) = delete;

 private:
  static bool Same(const TzrSqlFieldRef& x, const TzrSqlFieldRef& y) {
    return SameTextIgnoringCase(x.TableName, y.TableName) && SameTextIgnoringCase(x.FieldName, y.FieldName);
  }
  // Adds a copy of w, its column renamed to the column of as when given,
  // unless the term has an equal factor already.
  void Add(TzrSqlCondFactor& w, const TzrSqlFieldRef* as, TzrSqlBlock* block) {
    auto copy = std::unique_ptr<TzrSqlCondFactor>(static_cast<TzrSqlCondFactor*>(w.Clone(term_).release()));
    if (as) {
      TzrSqlFieldRef* col = BoundedColumn(*copy);
      if (!col) return;
      col->TableName = as->TableName;
      col->FieldName = as->FieldName;
      col->ClearResolved();
    }
    for (auto& f : term_->Factors)
      if (f->Equals(copy.get())) return;
    if (block) block->Log("Copied into the join's condition: " + copy->EmitSQL());
    term_->AddFactor(std::move(copy));
  }

  TzrSqlCondTerm* term_ = nullptr;
  size_t kept_ = 0;
};

}  // namespace

std::unique_ptr<TzrSqlRowSource> zrSqlOpenTableRef(TzrSqlTableRef& ref, TzrSqlDatabaseProxy& proxy,
                                                   TzrSqlQueryContext* outer, int32_t& recordsRead) {
  if (!ref.TableName.empty()) {
    const std::string qualifier = ref.Alias.empty() ? ref.TableName : ref.Alias;
    const bool system = TzrSqlDatabaseProxy::ClassOfName(ref.TableName) == TzrSqlTableNameClass::System;
    auto table = system ? zrSqlOpenSystemTable(proxy, ref.TableName, ref.Alias)
                        : TzrSqlTableProxy::Open(proxy, ref.TableName, 0, ref.Alias);
    if (!table) zrSqlUnableToOpenTable(ref.TableName);
    return std::make_unique<TzrSqlRowSource>(std::move(table), qualifier);
  }
  if (!ref.DerivedTable) zrSqlStatementError("Empty table reference");
  TzrSqlTableExp& exp = *ref.DerivedTable;
  std::vector<std::string> names;
  for (int i = 0; ref.ColumnAliases && i < ref.ColumnAliases->Count(); ++i)
    if (auto* item = dynamic_cast<TzrSqlInsertItem*>(ref.ColumnAliases->Item(i))) names.push_back(item->Name);
  if (exp.JoinExp && !exp.UnionTerm && names.empty())
    return zrSqlRunJoin(*exp.JoinExp, proxy, outer, ref.Alias, recordsRead);
  return zrSqlMaterialize(exp, proxy, outer, ref.Alias.empty() ? GeneratedName() : ref.Alias, names, recordsRead);
}

std::unique_ptr<TzrSqlRowSource> zrSqlRunJoin(TzrSqlJoinTableExp& join, TzrSqlDatabaseProxy& proxy,
                                              TzrSqlQueryContext* outer, const std::string& qualifier,
                                              int32_t& recordsRead) {
  if (join.JoinType == 5) Refuse("UNION JOIN not supported");
  if (join.Natural && join.OnCondition) Refuse("ON clause on natural joins not allowed");
  if (join.Natural && join.UsingList) Refuse("USING clause on natural joins not allowed");
  if (!join.Natural && join.JoinType >= 1 && join.JoinType <= 4 && !join.OnCondition && !join.UsingList)
    Refuse("ON or USING clause expected");
  if (!join.Left || !join.Right) throw EzrSqlError("Internal error: a join without both tables");

  auto* root = dynamic_cast<TzrSqlRootNode*>(&join);
  for (TzrSqlNode* n = &join; n && !root; n = n->Owner()) root = dynamic_cast<TzrSqlRootNode*>(n);
  TzrSqlBlock* block = root ? root->GetBlock() : nullptr;
  const bool useIndexes = outer ? outer->UseIndexes : (root ? root->IndexFlag() : true);

  std::unique_ptr<TzrSqlRowSource> left = zrSqlOpenTableRef(*join.Left, proxy, outer, recordsRead);
  std::unique_ptr<TzrSqlRowSource> right = zrSqlOpenTableRef(*join.Right, proxy, outer, recordsRead);
  TzrSqlTableProxy& lt = left->Table();
  TzrSqlTableProxy& rt = right->Table();
  const std::string leftName = left->Qualifier(), rightName = right->Qualifier();
  auto fieldName = [](TzrSqlTableProxy& t, int32_t f) { return t.Dictionary().Field(f)->name; };

  // The columns.
  std::vector<JoinColumn> columns;
  auto has = [&](const std::string& name) {
    return std::ranges::any_of(columns, [&](const JoinColumn& c) { return SameTextIgnoringCase(c.Name, name); });
  };
  std::vector<std::pair<std::string, std::string>> equal;  // generated equalities
  auto shared = [&](int32_t lf, int32_t rf) {
    equal.emplace_back(fieldName(lt, lf), fieldName(rt, rf));
    JoinColumn c{fieldName(lt, lf)};
    if (join.JoinType == 3) c.Right = rf;
    else if (join.JoinType == 4) c.Left = lf, c.Right = rf;
    else c.Left = lf;
    columns.push_back(c);
  };
  size_t sharedCount = 0;
  if (join.Natural) {
    for (int32_t lf = 0; lf < lt.FieldCount(); ++lf)
      if (const int32_t rf = rt.FieldByName(fieldName(lt, lf)); rf >= 0 && !has(fieldName(lt, lf))) shared(lf, rf);
  } else if (join.UsingList) {
    for (int i = 0; i < join.UsingList->Count(); ++i) {
      const std::string& name = (*join.UsingList)[i]->ColumnName;
      const int32_t lf = lt.FieldByName(name);
      if (lf < 0) zrSqlUnknownColumn(join.Left->DisplayName(), name);
      const int32_t rf = rt.FieldByName(name);
      if (rf < 0) zrSqlUnknownColumn(join.Right->DisplayName(), name);
      shared(lf, rf);
    }
  }
  sharedCount = columns.size();
  std::vector<bool> rightUsed(static_cast<size_t>(rt.FieldCount()), false);
  for (const auto& [l, r] : equal) rightUsed[static_cast<size_t>(rt.FieldByName(r))] = true;
  for (int32_t lf = 0; lf < lt.FieldCount(); ++lf)
    if (!(sharedCount > 0 && has(fieldName(lt, lf)) &&
          std::ranges::any_of(equal, [&](auto& p) { return SameTextIgnoringCase(p.first, fieldName(lt, lf)); })))
      columns.push_back({fieldName(lt, lf), lf, -1});
  for (int32_t rf = 0; rf < rt.FieldCount(); ++rf) {
    if (rightUsed[static_cast<size_t>(rf)]) continue;
    std::string name = fieldName(rt, rf);
    if (has(name)) {
      const std::string qualified = rightName + "." + name;
      name = qualified;
      for (int n = 2; has(name) && sharedCount == 0; ++n) name = qualified + "_" + std::to_string(n);
    }
    columns.push_back({name, -1, rf});
  }

  // The condition: ON, or the generated equalities (none: a cross join).
  std::unique_ptr<TzrSqlCondExp> generated;
  if (!equal.empty()) generated = EqualityCondition(join, leftName, rightName, equal);
  TzrSqlCondExp* condition = generated ? generated.get() : join.OnCondition.get();

  // The result table.
  std::vector<TzrSqlResultColumn> shape;
  for (const JoinColumn& c : columns) {
    TzrSqlResultColumn r;
    r.Name = c.Name;
    const TzrFieldDescriptor* l = c.Left >= 0 ? lt.Dictionary().Field(c.Left) : nullptr;
    const TzrFieldDescriptor* rd = c.Right >= 0 ? rt.Dictionary().Field(c.Right) : nullptr;
    const TzrFieldDescriptor& d = l ? *l : *rd;
    r.Type = d.fieldType, r.Size = d.units, r.Decimals = d.decimals;
    if (l && rd) {
      r.Type = zrSqlCombineFieldTypes(l->fieldType, rd->fieldType);
      r.Size = std::max(l->units, rd->units);
      r.Decimals = std::max(l->decimals, rd->decimals);
    }
    shape.push_back(r);
  }
  const std::string name = qualifier.empty() ? GeneratedName() : qualifier;
  auto result = std::make_unique<TzrSqlRowSource>(zrSqlCreateResultTable(proxy, shape, name), name);
  TzrSqlTableProxy& out = result->Table();

  // Each column still answers to "table.column" of where it came from.
  auto carry = [&](TzrSqlRowSource& side, TzrSqlTableProxy& t, int32_t f, int32_t column) {
    result->AddOrigin(side.Qualifier(), fieldName(t, f), column);
  };
  for (size_t i = 0; i < columns.size(); ++i) {
    const JoinColumn& c = columns[i];
    const auto column = static_cast<int32_t>(i);
    if (c.Left >= 0) carry(*left, lt, c.Left, column);
    if (c.Right >= 0) carry(*right, rt, c.Right, column);
    if (i < sharedCount) {  // a shared column answers to both tables' names
      const auto& p = equal[i];
      if (c.Left < 0) result->AddOrigin(leftName, p.first, column);
      if (c.Right < 0) result->AddOrigin(rightName, p.second, column);
    }
  }
  // Origins of joins nested inside pass through.
  for (TzrSqlRowSource* side : {left.get(), right.get()}) {
    TzrSqlTableProxy& t = side->Table();
    for (int32_t f = 0; f < t.FieldCount(); ++f) {
      int32_t column = -1;
      for (size_t i = 0; i < columns.size() && column < 0; ++i)
        if ((side == left.get() && columns[i].Left == f) || (side == right.get() && columns[i].Right == f))
          column = static_cast<int32_t>(i);
      if (column < 0 && side == left.get())
        for (size_t i = 0; i < sharedCount && column < 0; ++i)
          if (SameTextIgnoringCase(equal[i].first, fieldName(t, f))) column = static_cast<int32_t>(i);
      if (column < 0 && side == right.get())
        for (size_t i = 0; i < sharedCount && column < 0; ++i)
          if (SameTextIgnoringCase(equal[i].second, fieldName(t, f))) column = static_cast<int32_t>(i);
      if (column < 0) continue;
      for (const TzrSqlRowSource::Origin& o : side->Origins())
        if (o.Field == f) result->AddOrigin(o.Qualifier, o.Column, column);
    }
  }

  // The rows.
  TzrSqlQueryContext ctx(proxy, block, outer);
  ctx.UseIndexes = useIndexes;
  ctx.Scope().Add(left.get());
  ctx.Scope().Add(right.get());
  std::optional<TzrSqlPropagatedWhere> propagated;
  if (!generated) propagated.emplace(join, *left, *right, block);
  if (condition) zrSqlForgetResolvedFields(*condition);
  struct Forget {
    TzrSqlCondExp* c;
    ~Forget() {
      if (c) zrSqlForgetResolvedFields(*c);
    }
  } forget{condition};
  TzrSqlRowBuilder builder(block, ctx, condition);
  builder.AddRange(*left);
  builder.AddRange(*right);
  const TzrSqlRowBuilder::JoinKind kind = join.JoinType == 2   ? TzrSqlRowBuilder::kLeft
                                          : join.JoinType == 3 ? TzrSqlRowBuilder::kRight
                                          : join.JoinType == 4 ? TzrSqlRowBuilder::kFull
                                                               : TzrSqlRowBuilder::kNone;
  auto onRow = [&] {
    out.InitRecord();
    for (size_t i = 0; i < columns.size(); ++i) {
      const JoinColumn& c = columns[i];
      TzrSqlVariant v = c.Left >= 0 ? lt.GetValue(c.Left) : TzrSqlVariant::Null();
      if (v.IsNull() && c.Right >= 0) v = rt.GetValue(c.Right);
      out.SetValue(static_cast<int32_t>(i), v);
    }
    if (const int32_t code = out.Insert()) throw EzrSqlTableProxyException(code);
  };
  builder.Execute(useIndexes, kind, onRow, ctx.RecordsRead);
  recordsRead += ctx.RecordsRead;
  return result;
}
