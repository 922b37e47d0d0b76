// Queries, table references, joins, table expressions, VALUES lists, group
// columns and order items: their syntax side.
#include <charconv>

#include "zrsqlNames.h"
#include "zrsqlNodeHelpers.h"
#include "zrsqlNodes.h"

using zrsql_detail::Enum;
using zrsql_detail::Eq;
using zrsql_detail::Text;

// --- select items -------------------------------------------------------------------

TzrSqlSelection::TzrSqlSelection(TzrSqlNode* owner) : TzrSqlColumnDefiner(owner) {}
TzrSqlSelection::~TzrSqlSelection() = default;

// Appends this selection to the owner's column names and returns its zero-based position there.
// Names stay unique without regard to case, so a later lookup by name finds one column.
int TzrSqlSelection::DefineColumn(TzrSqlColumnListOwner& owner) {
  auto& names = owner.GetColumnNames();
  auto taken = [&names](const std::string& n) {
    for (const auto& entry : names)
      if (SameTextIgnoringCase(entry.first, n)) return true;
    return false;
  };
  // The alias, else the expression's short title; a taken name gives way to
  // the long (qualified) title, then to that title with "_2", "_3", ...
  std::string name = AliasColumn ? AliasColumn->Name : Expression ? Expression->ColumnTitle(false) : "EXPR";
  // An alias that is taken gives way too, to the expression's long title and not to a numbered
  // alias. Without an expression the base is the name itself: three such selections without
  // aliases become EXPR, EXPR_2 and EXPR_3.
  if (taken(name)) {
    const std::string base = Expression ? Expression->ColumnTitle(true) : name;
    name = base;
    for (int n = 2; taken(name); ++n) name = base + "_" + std::to_string(n);
  }
  // The entry borrows the expression, which stays owned by this selection and may be null; the
  // list must not be used after the selection is gone.
  names.emplace_back(name, Expression.get());
  return static_cast<int>(names.size()) - 1;
}

// Children are cloned with this node as their owner, so the copy shares no subtree with the
// source. The other Assign methods here follow the same pattern.
void TzrSqlSelection::Assign(const TzrSqlNode& source) {
  const auto& s = SourceAs<TzrSqlSelection>(source);
  AliasColumn = zrSqlCloneChild(s.AliasColumn, this);
  Expression = zrSqlCloneChild(s.Expression, this);
  Generated = s.Generated;
}

// Generated takes no part: two selections with the same expression and alias are equal whichever
// way they came about.
bool TzrSqlSelection::Equals(const TzrSqlNode* other) const {
  if (!SameClass(other)) return false;
  const auto* o = static_cast<const TzrSqlSelection*>(other);
  return Eq(Expression, o->Expression) && Eq(AliasColumn, o->AliasColumn);
}

std::string TzrSqlSelection::EmitSQL() const {
  std::string s = Text(Expression);
  // No blank follows AS, because the text of a name node is expected to bring its own leading one,
  // as the column texts further down do.
  if (AliasColumn) s += " AS" + AliasColumn->EmitSQL();
  return s;
}

// The node itself is reported before its children, and these in the order they are written. Most
// of the enumerations below work this way; TzrSqlSELECT adds a condition.
void TzrSqlSelection::EnumNodes(bool descend, const TzrSqlEnumCallback& callback) {
  callback(*this);
  Enum(Expression, descend, callback);
  Enum(AliasColumn, descend, callback);
}

// --- table references -----------------------------------------------------------------

TzrSqlTableRef::TzrSqlTableRef(TzrSqlNode* owner) : TzrSqlNode(owner) {}
TzrSqlTableRef::~TzrSqlTableRef() = default;

// The alias hides the table name, as it does in the query; a derived table without an alias has
// neither and gets the fixed text.
std::string TzrSqlTableRef::DisplayName() const {
  if (!Alias.empty()) return Alias;
  if (!TableName.empty()) return TableName;
  return "UNNAMED";
}

void TzrSqlTableRef::Assign(const TzrSqlNode& source) {
  const auto& s = SourceAs<TzrSqlTableRef>(source);
  Alias = s.Alias;
  TableName = s.TableName;
  DerivedTable = zrSqlCloneChild(s.DerivedTable, this);
  ColumnAliases = zrSqlCloneChild(s.ColumnAliases, this);
}

// Names are compared without regard to case, while the subtrees are left to their own Equals.
bool TzrSqlTableRef::Equals(const TzrSqlNode* other) const {
  if (!SameClass(other)) return false;
  const auto* o = static_cast<const TzrSqlTableRef*>(other);
  return SameTextIgnoringCase(Alias, o->Alias) && SameTextIgnoringCase(TableName, o->TableName) &&
         Eq(DerivedTable, o->DerivedTable) && Eq(ColumnAliases, o->ColumnAliases);
}

std::string TzrSqlTableRef::EmitSQL() const {
  std::string s;
  // A derived table takes precedence over TableName, and only this form writes the list of column
  // aliases.
  if (DerivedTable) {
    s = " (" + DerivedTable->EmitSQL() + ")";
    if (!Alias.empty()) s += " AS " + Alias;
    if (ColumnAliases) s += " (" + ColumnAliases->EmitSQL() + ")";
  } else {
    s = " " + TableName;
    if (!Alias.empty()) s += " AS " + Alias;
  }
  return s;
}

void TzrSqlTableRef::EnumNodes(bool descend, const TzrSqlEnumCallback& callback) {
  callback(*this);
  Enum(DerivedTable, descend, callback);
  Enum(ColumnAliases, descend, callback);
}

// The alias must match exactly, case included, and the first match wins. An empty result means
// either no match or a reference that has no table name, such as an aliased derived table.
std::string TzrSqlTableRefList::TableNameOfAlias(const std::string& alias) const {
  for (int i = 0; i < Count(); ++i)
    if ((*this)[i]->Alias == alias) return (*this)[i]->TableName;
  return std::string();
}

// --- group columns and order items ---------------------------------------------------

void TzrSqlGroupColumn::Assign(const TzrSqlNode& source) {
  const auto& s = SourceAs<TzrSqlGroupColumn>(source);
  TableName = s.TableName;
  ColumnName = s.ColumnName;
}

bool TzrSqlGroupColumn::Equals(const TzrSqlNode* other) const {
  if (!SameClass(other)) return false;
  const auto* o = static_cast<const TzrSqlGroupColumn*>(other);
  return SameTextIgnoringCase(TableName, o->TableName) && SameTextIgnoringCase(ColumnName, o->ColumnName);
}

std::string TzrSqlGroupColumn::EmitSQL() const {
  return TableName.empty() ? " " + ColumnName : " " + TableName + "." + ColumnName;
}

// Brings a group column to one comparable spelling, table name and column, so that Contains can
// match it as text. The steps run from the most explicit form to the least: a written qualifier, a
// result column of the query, then a field found through the FROM tables.
std::string TzrSqlGroupColumn::QualifiedName() {
  TzrSqlSELECT* sel = GetSelect();
  // This call must not return, since sel is dereferenced below.
  if (!sel) zrSqlInvalidColumnReference();
  if (!TableName.empty()) {
    if (sel->TableRefList)
      for (int i = 0; i < sel->TableRefList->Count(); ++i) {
        TzrSqlTableRef* ref = (*sel->TableRefList)[i];
        // An alias is replaced by its table's name: with FROM Orders AS o, the column o.Id becomes
        // "Orders.Id". The alias is matched with its case.
        if (ref->Alias == TableName) return ref->TableName + "." + ColumnName;
      }
    // The qualifier is no alias of this query, so it is taken as a table name as it stands,
    // without a check that such a table exists.
    return TableName + "." + ColumnName;
  }
  // Result column names are tried before the fields of the tables, so a name that is both stays
  // unqualified here.
  for (const auto& entry : sel->GetColumnNames())
    if (SameTextIgnoringCase(entry.first, ColumnName)) return ColumnName;
  // Reached only when the name is no result column. The field found supplies the missing table
  // name; finding none is an error, and as above the error call must not return.
  TzrSqlFieldProxy* field = sel->ResolveField(std::string(), ColumnName);
  if (!field) zrSqlUnknownColumn(ColumnName);
  return field->TableName() + "." + ColumnName;
}

// Tells whether a selected item is one of the group columns, either under the result name passed
// in or under its own spelling. An expression that is a single column is compared by its qualified
// name, anything else by its whole SQL text.
bool TzrSqlGroupColumnList::Contains(const std::string& name, TzrSqlSelection& selection) {
  std::string own;
  TzrSqlFac* f = selection.Expression ? selection.Expression->LoneFactor() : nullptr;
  // LoneFactor may give null, and so may a missing expression; the cast then yields null as well
  // and the SQL text is used.
  if (auto* c = dynamic_cast<TzrSqlFacColumn*>(f))
    own = c->Ref()->QualifiedName();
  else
    own = selection.EmitSQL();
  while (!own.empty() && own.front() == ' ') own.erase(own.begin());
  while (!own.empty() && own.back() == ' ') own.pop_back();
  // Each QualifiedName call may raise, so an unknown group column can end this search with an
  // error instead of false.
  for (int i = 0; i < Count(); ++i) {
    const std::string q = (*this)[i]->QualifiedName();
    if (SameTextIgnoringCase(q, name) || SameTextIgnoringCase(q, own)) return true;
  }
  return false;
}

void TzrSqlOrderColumn::Assign(const TzrSqlNode& source) {
  const auto& s = SourceAs<TzrSqlOrderColumn>(source);
  TableName = s.TableName;
  ColumnName = s.ColumnName;
}

bool TzrSqlOrderColumn::Equals(const TzrSqlNode* other) const {
  if (!SameClass(other)) return false;
  const auto* o = static_cast<const TzrSqlOrderColumn*>(other);
  return SameTextIgnoringCase(TableName, o->TableName) && SameTextIgnoringCase(ColumnName, o->ColumnName);
}

std::string TzrSqlOrderColumn::EmitSQL() const {
  return TableName.empty() ? " " + ColumnName : " " + TableName + "." + ColumnName;
}

// Unlike the group column's method of this name, it resolves nothing: no alias is replaced and no
// field looked up. Only the column part is quoted when it needs it; the table part is joined on as
// written.
std::string TzrSqlOrderColumn::QualifiedName() const {
  const std::string name = QuoteNameIfNeeded(ColumnName);
  return TableName.empty() ? name : TableName + "." + name;
}

// Reads the leading decimal digits of Locale. Text after them is ignored, so "12ab" gives 12,
// while a leading blank, a text without digits or a number beyond 32 bits gives 0, the same as no
// locale.
int32_t TzrSqlOrderItem::LocaleID() const {
  int32_t id = 0;
  if (Locale.empty()) return 0;
  const auto r = std::from_chars(Locale.data(), Locale.data() + Locale.size(), id);
  return r.ec == std::errc() ? id : 0;
}

void TzrSqlOrderItem::Assign(const TzrSqlNode& source) {
  const auto& s = SourceAs<TzrSqlOrderItem>(source);
  if (s.Column) Column = zrSqlCloneChild(s.Column, this);
  Position = s.Position;
  Descending = s.Descending;
}

bool TzrSqlOrderItem::Equals(const TzrSqlNode* other) const {
  if (!SameClass(other)) return false;
  const auto* o = static_cast<const TzrSqlOrderItem*>(other);
  return o->Descending == Descending && o->Position == Position && Eq(Column, o->Column);
}

// The position is used when there is no column. The direction is always written, so an item
// without one in the query comes out with ASC.
std::string TzrSqlOrderItem::EmitSQL() const {
  return (Column ? Column->EmitSQL() : " " + Position) + (Descending ? " DESC" : " ASC");
}

void TzrSqlOrderItem::EnumNodes(bool descend, const TzrSqlEnumCallback& callback) {
  callback(*this);
  Enum(Column, descend, callback);
}

// --- SELECT -------------------------------------------------------------------------------

TzrSqlSELECT::TzrSqlSELECT(TzrSqlNode* owner) : TzrSqlColumnListOwner(owner) {}
TzrSqlSELECT::~TzrSqlSELECT() = default;

// Each clause is cloned under this node, and a clause the source lacks has nothing to clone. Any
// clause added to the class needs a line here and one in Equals.
void TzrSqlSELECT::Assign(const TzrSqlNode& source) {
  const auto& s = SourceAs<TzrSqlSELECT>(source);
  Distinct = s.Distinct;
  TopText = s.TopText;
  TopPercent = s.TopPercent;
  SelectionList = zrSqlCloneChild(s.SelectionList, this);
  IntoName = s.IntoName;
  TableRefList = zrSqlCloneChild(s.TableRefList, this);
  WhereCond = zrSqlCloneChild(s.WhereCond, this);
  GroupColumns = zrSqlCloneChild(s.GroupColumns, this);
  HavingCond = zrSqlCloneChild(s.HavingCond, this);
  OrderList = zrSqlCloneChild(s.OrderList, this);
}

// The plain members are compared before the subtrees, so a difference there saves the walk.
// TopText and IntoName are compared as exact text: a limit of "10" differs from "010".
bool TzrSqlSELECT::Equals(const TzrSqlNode* other) const {
  if (!SameClass(other)) return false;
  const auto* o = static_cast<const TzrSqlSELECT*>(other);
  return o->Distinct == Distinct && o->TopText == TopText && o->TopPercent == TopPercent &&
         o->IntoName == IntoName && Eq(SelectionList, o->SelectionList) && Eq(TableRefList, o->TableRefList) &&
         Eq(WhereCond, o->WhereCond) && Eq(GroupColumns, o->GroupColumns) && Eq(HavingCond, o->HavingCond) &&
         Eq(OrderList, o->OrderList);
}

std::string TzrSqlSELECT::EmitSQL() const {
  // ALL is the default and is written out, so that both forms of a query yield the same text.
  std::string s = std::string("SELECT") + (Distinct ? " DISTINCT" : " ALL");
  // A missing or empty selection list stands for all columns.
  s += SelectionList && SelectionList->Count() > 0 ? SelectionList->EmitSQL() : std::string(" *");
  if (TableRefList) s += " FROM" + TableRefList->EmitSQL();
  if (WhereCond) s += " WHERE" + WhereCond->EmitSQL();
  if (GroupColumns) s += " GROUP BY" + GroupColumns->EmitSQL();
  if (HavingCond) s += " HAVING" + HavingCond->EmitSQL();
  if (OrderList) s += " ORDER BY" + OrderList->EmitSQL();
  return s;
}

void TzrSqlSELECT::EnumNodes(bool descend, const TzrSqlEnumCallback& callback) {
  // Without descend not even the query itself is reported. A caller that walks an expression
  // without descending therefore sees nothing of the sub-queries in it, which keeps their columns
  // and aggregates apart from its own.
  if (!descend) return;
  callback(*this);
  Enum(SelectionList, descend, callback);
  Enum(TableRefList, descend, callback);
  Enum(WhereCond, descend, callback);
  Enum(GroupColumns, descend, callback);
  Enum(HavingCond, descend, callback);
  Enum(OrderList, descend, callback);
}

// --- joins -------------------------------------------------------------------------------

bool TzrSqlUsingItem::Equals(const TzrSqlNode* other) const {
  // The column name is compared with its case here, unlike the names of table references and group
  // columns.
  return SameClass(other) && static_cast<const TzrSqlUsingItem*>(other)->ColumnName == ColumnName;
}

TzrSqlJoinTableExp::TzrSqlJoinTableExp(TzrSqlNode* owner) : TzrSqlLockNode(owner) {}
TzrSqlJoinTableExp::~TzrSqlJoinTableExp() = default;

// Both sides are cloned whole, so a chain of joins nested in Left or Right is copied to its full
// depth.
void TzrSqlJoinTableExp::Assign(const TzrSqlNode& source) {
  const auto& s = SourceAs<TzrSqlJoinTableExp>(source);
  JoinType = s.JoinType;
  Natural = s.Natural;
  Left = zrSqlCloneChild(s.Left, this);
  Right = zrSqlCloneChild(s.Right, this);
  OnCondition = zrSqlCloneChild(s.OnCondition, this);
  UsingList = zrSqlCloneChild(s.UsingList, this);
}

bool TzrSqlJoinTableExp::Equals(const TzrSqlNode* other) const {
  if (!SameClass(other)) return false;
  const auto* o = static_cast<const TzrSqlJoinTableExp*>(other);
  return o->JoinType == JoinType && o->Natural == Natural && Eq(Left, o->Left) && Eq(Right, o->Right) &&
         Eq(OnCondition, o->OnCondition) && Eq(UsingList, o->UsingList);
}

std::string TzrSqlJoinTableExp::EmitSQL() const {
  // Indexed by JoinType. Entry 0 only fills the place, because a cross join is written by its own
  // branch.
  static const char* const kKinds[] = {"", " INNER", " LEFT OUTER", " RIGHT OUTER", " FULL OUTER", " UNION"};
  std::string s = " " + Text(Left);
  // A cross join ignores Natural. For the others the parts add up: type 2 with Natural gives "
  // NATURAL LEFT OUTER JOIN", and a type outside 1 to 5 gives a plain JOIN.
  if (JoinType == 0) {
    s += " CROSS JOIN ";
  } else {
    if (Natural) s += " NATURAL";
    if (JoinType >= 1 && JoinType <= 5) s += kKinds[JoinType];
    s += " JOIN";
  }
  // The right side follows JOIN directly and relies on its own leading blank, which a table
  // reference writes.
  s += Text(Right);
  if (OnCondition) s += " ON" + OnCondition->EmitSQL();
  if (UsingList) s += " USING (" + UsingList->EmitSQL() + ")";
  return s;
}

void TzrSqlJoinTableExp::EnumNodes(bool descend, const TzrSqlEnumCallback& callback) {
  callback(*this);
  Enum(Left, descend, callback);
  Enum(Right, descend, callback);
  Enum(OnCondition, descend, callback);
  Enum(UsingList, descend, callback);
}

// --- VALUES ------------------------------------------------------------------------------

TzrSqlValueItem::TzrSqlValueItem(TzrSqlNode* owner) : TzrSqlNode(owner) {}
TzrSqlValueItem::~TzrSqlValueItem() = default;

void TzrSqlValueItem::Assign(const TzrSqlNode& source) {
  const auto& s = SourceAs<TzrSqlValueItem>(source);
  IsDefault = s.IsDefault;
  Expression = zrSqlCloneChild(s.Expression, this);
}

bool TzrSqlValueItem::Equals(const TzrSqlNode* other) const {
  if (!SameClass(other)) return false;
  const auto* o = static_cast<const TzrSqlValueItem*>(other);
  return o->IsDefault == IsDefault && Eq(Expression, o->Expression);
}

std::string TzrSqlValueItem::EmitSQL() const {
  // DEFAULT wins over an expression, and an item with neither is written as NULL. IsConstantValues
  // reads these cases the same way.
  if (IsDefault) return "DEFAULT ";
  return Expression ? Expression->EmitSQL() : std::string("NULL ");
}

void TzrSqlValueItem::EnumNodes(bool descend, const TzrSqlEnumCallback& callback) {
  callback(*this);
  Enum(Expression, descend, callback);
}

// The base list writes the items and their separators; only the parentheses around one row are
// added here.
std::string TzrSqlValueList::EmitSQL() const { return "(" + TzrSqlNodeList::EmitSQL() + ")"; }

std::string TzrSqlValueListList::EmitSQL() const {
  std::string s = "VALUES ";
  for (int i = 0; i < Count(); ++i) {
    s += Item(i)->EmitSQL();
    // The separator goes between rows only, so two rows give one comma and line break, and the
    // last row ends the text.
    if (i + 1 < Count()) s += ",\r\n";
  }
  return s;
}

// --- non-join table expressions ------------------------------------------------------

TzrSqlNonJoinTablePrimary::TzrSqlNonJoinTablePrimary(TzrSqlNode* owner) : TzrSqlNode(owner) {}
TzrSqlNonJoinTablePrimary::~TzrSqlNonJoinTablePrimary() = default;

// The four children are alternative forms of a primary. All four are cloned, so the copy takes on
// whichever form the source has.
void TzrSqlNonJoinTablePrimary::Assign(const TzrSqlNode& source) {
  const auto& s = SourceAs<TzrSqlNonJoinTablePrimary>(source);
  NestedExp = zrSqlCloneChild(s.NestedExp, this);
  Select = zrSqlCloneChild(s.Select, this);
  Table = zrSqlCloneChild(s.Table, this);
  Values = zrSqlCloneChild(s.Values, this);
}

bool TzrSqlNonJoinTablePrimary::Equals(const TzrSqlNode* other) const {
  if (!SameClass(other)) return false;
  const auto* o = static_cast<const TzrSqlNonJoinTablePrimary*>(other);
  return Eq(NestedExp, o->NestedExp) && Eq(Select, o->Select) && Eq(Table, o->Table) && Eq(Values, o->Values);
}

// The first form that is set, in this order, decides the text; with none set the text is empty.
// The parentheses of a nested expression are added here, since the nested node does not write them
// itself.
std::string TzrSqlNonJoinTablePrimary::EmitSQL() const {
  if (Select) return Select->EmitSQL();
  if (Values) return Values->EmitSQL();
  if (NestedExp) return " (" + NestedExp->EmitSQL() + ")";
  if (Table) return "TABLE " + Table->EmitSQL();
  return std::string();
}

void TzrSqlNonJoinTablePrimary::EnumNodes(bool descend, const TzrSqlEnumCallback& callback) {
  callback(*this);
  Enum(NestedExp, descend, callback);
  Enum(Select, descend, callback);
  Enum(Table, descend, callback);
  Enum(Values, descend, callback);
}

TzrSqlNonJoinTableTerm::TzrSqlNonJoinTableTerm(TzrSqlNode* owner) : TzrSqlNode(owner) {}
TzrSqlNonJoinTableTerm::~TzrSqlNonJoinTableTerm() = default;

void TzrSqlNonJoinTableTerm::Assign(const TzrSqlNode& source) {
  Primary = zrSqlCloneChild(SourceAs<TzrSqlNonJoinTableTerm>(source).Primary, this);
}

bool TzrSqlNonJoinTableTerm::Equals(const TzrSqlNode* other) const {
  return SameClass(other) && Eq(Primary, static_cast<const TzrSqlNonJoinTableTerm*>(other)->Primary);
}

// This level holds a single child and adds no text of its own; the expression level below does the
// same with its term.
std::string TzrSqlNonJoinTableTerm::EmitSQL() const { return Text(Primary); }

void TzrSqlNonJoinTableTerm::EnumNodes(bool descend, const TzrSqlEnumCallback& callback) {
  callback(*this);
  Enum(Primary, descend, callback);
}

TzrSqlNonJoinTableExp::TzrSqlNonJoinTableExp(TzrSqlNode* owner) : TzrSqlNode(owner) {}
TzrSqlNonJoinTableExp::~TzrSqlNonJoinTableExp() = default;

void TzrSqlNonJoinTableExp::Assign(const TzrSqlNode& source) {
  Term = zrSqlCloneChild(SourceAs<TzrSqlNonJoinTableExp>(source).Term, this);
}

bool TzrSqlNonJoinTableExp::Equals(const TzrSqlNode* other) const {
  return SameClass(other) && Eq(Term, static_cast<const TzrSqlNonJoinTableExp*>(other)->Term);
}

std::string TzrSqlNonJoinTableExp::EmitSQL() const { return Text(Term); }

void TzrSqlNonJoinTableExp::EnumNodes(bool descend, const TzrSqlEnumCallback& callback) {
  callback(*this);
  Enum(Term, descend, callback);
}

// --- table expressions -------------------------------------------------------------------

TzrSqlTableExp::TzrSqlTableExp(TzrSqlNode* owner) : TzrSqlRootNode(owner) {}
TzrSqlTableExp::~TzrSqlTableExp() = default;

// Gives the VALUES list when the whole expression is nothing else, without a join, nesting or
// UNION, and null otherwise. The list remains owned by its primary and must not be freed by the
// caller.
TzrSqlValueListList* TzrSqlTableExp::PlainValues() const {
  // NonJoinExp is tested before its Term is read, so a partly filled tree gives null.
  if (JoinExp || NestedExp || UnionTerm || !NonJoinExp || !NonJoinExp->Term) return nullptr;
  const auto& primary = NonJoinExp->Term->Primary;
  return primary ? primary->Values.get() : nullptr;
}

// True when the expression is a plain VALUES list whose every value is static. A list without rows
// also gives true.
bool TzrSqlTableExp::IsConstantValues() const {
  TzrSqlValueListList* rows = PlainValues();
  if (!rows) return false;
  for (int r = 0; r < rows->Count(); ++r) {
    TzrSqlValueList* row = (*rows)[r];
    for (int i = 0; i < row->Count(); ++i) {
      TzrSqlValueItem* item = (*row)[i];
      // DEFAULT and a missing expression, which stands for NULL, depend on no row and so count as
      // constant. VALUES (DEFAULT, 1) therefore passes as long as the factor 1 reports itself
      // static.
      if (item->IsDefault || !item->Expression) continue;
      if (!item->Expression->AllFactorsStatic()) return false;
    }
  }
  return true;
}

void TzrSqlTableExp::Assign(const TzrSqlNode& source) {
  const auto& s = SourceAs<TzrSqlTableExp>(source);
  JoinExp = zrSqlCloneChild(s.JoinExp, this);
  NonJoinExp = zrSqlCloneChild(s.NonJoinExp, this);
  NestedExp = zrSqlCloneChild(s.NestedExp, this);
  UnionTerm = zrSqlCloneChild(s.UnionTerm, this);
  UnionAll = s.UnionAll;
}

// UnionAll is compared even when neither side has a UNION term, so the flag alone can make two
// expressions differ.
bool TzrSqlTableExp::Equals(const TzrSqlNode* other) const {
  if (!SameClass(other)) return false;
  const auto* o = static_cast<const TzrSqlTableExp*>(other);
  return o->UnionAll == UnionAll && Eq(JoinExp, o->JoinExp) && Eq(NonJoinExp, o->NonJoinExp) &&
         Eq(NestedExp, o->NestedExp) && Eq(UnionTerm, o->UnionTerm);
}

std::string TzrSqlTableExp::EmitSQL() const {
  std::string s;
  if (NestedExp)
    s = NestedExp->EmitSQL();
  else if (JoinExp)
    s = JoinExp->EmitSQL();
  else
    s = Text(NonJoinExp);
  // UnionAll shows in the text only together with a UNION term.
  if (UnionTerm) s += std::string(" UNION ") + (UnionAll ? "ALL " : "") + UnionTerm->EmitSQL();
  return s;
}

// The join, plain and nested forms come before the UNION term, so the left operand's nodes are
// reported ahead of the right one's.
void TzrSqlTableExp::EnumNodes(bool descend, const TzrSqlEnumCallback& callback) {
  callback(*this);
  Enum(JoinExp, descend, callback);
  Enum(NonJoinExp, descend, callback);
  Enum(NestedExp, descend, callback);
  Enum(UnionTerm, descend, callback);
}
