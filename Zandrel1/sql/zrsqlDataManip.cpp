// INSERT, UPDATE and DELETE, and the table and index definition statements:
// their syntax side.
#include "zrsqlNames.h"
#include "zrsqlNodeHelpers.h"
#include "zrsqlNodes.h"

using zrsql_detail::Enum;
using zrsql_detail::Eq;
using zrsql_detail::Text;

// --- INSERT ---------------------------------------------------------------------------

TzrSqlINSERT::TzrSqlINSERT(TzrSqlNode* owner) : TzrSqlColumnListOwner(owner) {}
TzrSqlINSERT::~TzrSqlINSERT() = default;

void TzrSqlINSERT::Assign(const TzrSqlNode& source) {
  const auto& s = SourceAs<TzrSqlINSERT>(source);
  TableName = s.TableName;
  DefaultValues = s.DefaultValues;
  // Children are cloned with this statement as their owner, so the copy and the source can be
  // changed or destroyed independently.
  ColumnList = zrSqlCloneChild(s.ColumnList, this);
  Source = zrSqlCloneChild(s.Source, this);
}

bool TzrSqlINSERT::Equals(const TzrSqlNode* other) const {
  // The class test must come first, because the cast below is unchecked. The other Equals methods
  // here follow the same order.
  if (!SameClass(other)) return false;
  const auto* o = static_cast<const TzrSqlINSERT*>(other);
  return o->DefaultValues == DefaultValues && o->TableName == TableName && Eq(ColumnList, o->ColumnList) &&
         Eq(Source, o->Source);
}

std::string TzrSqlINSERT::EmitSQL() const {
  std::string s = "INSERT INTO " + TableName + " ";
  // DEFAULT VALUES excludes the rest: a column list or source that is also set is not written.
  // Otherwise the column list is optional and the source follows it.
  if (DefaultValues) return s + "DEFAULT VALUES ";
  if (ColumnList) s += "(" + ColumnList->EmitSQL() + ") ";
  return s + Text(Source);
}

// Visits the statement before its children, and the children in the order they stand in the SQL
// text. The column list may be absent, so the helper has to cope with an empty pointer.
void TzrSqlINSERT::EnumNodes(bool descend, const TzrSqlEnumCallback& callback) {
  callback(*this);
  Enum(ColumnList, descend, callback);
  Enum(Source, descend, callback);
}

// --- UPDATE ----------------------------------------------------------------------------

TzrSqlUpdateItem::TzrSqlUpdateItem(TzrSqlNode* owner) : TzrSqlColumnDefiner(owner) {}
TzrSqlUpdateItem::~TzrSqlUpdateItem() = default;

// Appends this item to the owner's own list, reached by reference, and answers its index: with two
// names already there the result is 2. The entry points back to this item, so it must not be used
// after the item is gone.
int TzrSqlUpdateItem::DefineColumn(TzrSqlColumnListOwner& owner) {
  auto& names = owner.GetColumnNames();
  names.emplace_back(ColumnName, this);
  return static_cast<int>(names.size()) - 1;
}

void TzrSqlUpdateItem::Assign(const TzrSqlNode& source) {
  const auto& s = SourceAs<TzrSqlUpdateItem>(source);
  ColumnName = s.ColumnName;
  IsDefault = s.IsDefault;
  Expression = zrSqlCloneChild(s.Expression, this);
}

bool TzrSqlUpdateItem::Equals(const TzrSqlNode* other) const {
  if (!SameClass(other)) return false;
  const auto* o = static_cast<const TzrSqlUpdateItem*>(other);
  return o->ColumnName == ColumnName && o->IsDefault == IsDefault && Eq(Expression, o->Expression);
}

std::string TzrSqlUpdateItem::EmitSQL() const {
  std::string s = ColumnName + " = ";
  // DEFAULT wins over an expression. An item with neither is written as NULL, which matches
  // execution, where a missing expression leaves the value uncomputed.
  if (IsDefault) return s + "DEFAULT ";
  return s + (Expression ? Expression->EmitSQL() : std::string("NULL "));
}

void TzrSqlUpdateItem::EnumNodes(bool descend, const TzrSqlEnumCallback& callback) {
  callback(*this);
  Enum(Expression, descend, callback);
}

TzrSqlUPDATE::TzrSqlUPDATE(TzrSqlNode* owner) : TzrSqlColumnListOwner(owner) {}
TzrSqlUPDATE::~TzrSqlUPDATE() = default;

void TzrSqlUPDATE::Assign(const TzrSqlNode& source) {
  const auto& s = SourceAs<TzrSqlUPDATE>(source);
  Target = zrSqlCloneChild(s.Target, this);
  Items = zrSqlCloneChild(s.Items, this);
  WhereCond = zrSqlCloneChild(s.WhereCond, this);
}

bool TzrSqlUPDATE::Equals(const TzrSqlNode* other) const {
  if (!SameClass(other)) return false;
  const auto* o = static_cast<const TzrSqlUPDATE*>(other);
  return Eq(Target, o->Target) && Eq(Items, o->Items) && Eq(WhereCond, o->WhereCond);
}

std::string TzrSqlUPDATE::EmitSQL() const {
  std::string s = "UPDATE " + Text(Target) + " SET " + Text(Items);
  // Without a condition the text ends after the SET list, and the statement then covers every row
  // of the target.
  if (WhereCond) s += " WHERE " + WhereCond->EmitSQL();
  return s;
}

// Target, items and condition are visited in text order after the statement itself, so a callback
// meets the table before the column references that may depend on it.
void TzrSqlUPDATE::EnumNodes(bool descend, const TzrSqlEnumCallback& callback) {
  callback(*this);
  Enum(Target, descend, callback);
  Enum(Items, descend, callback);
  Enum(WhereCond, descend, callback);
}

// --- DELETE ------------------------------------------------------------------------------

TzrSqlDELETE::TzrSqlDELETE(TzrSqlNode* owner) : TzrSqlColumnListOwner(owner) {}
TzrSqlDELETE::~TzrSqlDELETE() = default;

void TzrSqlDELETE::Assign(const TzrSqlNode& source) {
  const auto& s = SourceAs<TzrSqlDELETE>(source);
  Target = zrSqlCloneChild(s.Target, this);
  WhereCond = zrSqlCloneChild(s.WhereCond, this);
}

bool TzrSqlDELETE::Equals(const TzrSqlNode* other) const {
  if (!SameClass(other)) return false;
  const auto* o = static_cast<const TzrSqlDELETE*>(other);
  return Eq(Target, o->Target) && Eq(WhereCond, o->WhereCond);
}

std::string TzrSqlDELETE::EmitSQL() const {
  std::string s = "DELETE FROM " + Text(Target) + " ";
  // The blank before WHERE is already part of the first piece, so the text without a condition
  // ends in a blank.
  if (WhereCond) s += "WHERE " + WhereCond->EmitSQL();
  return s;
}

void TzrSqlDELETE::EnumNodes(bool descend, const TzrSqlEnumCallback& callback) {
  callback(*this);
  Enum(Target, descend, callback);
  Enum(WhereCond, descend, callback);
}

// --- column definitions, constraints, index columns ------------------------------

void TzrSqlTableElement::Assign(const TzrSqlNode& source) {
  const auto& s = SourceAs<TzrSqlTableElement>(source);
  Column = zrSqlCloneChild(s.Column, this);
  FieldType = s.FieldType;
  Units = s.Units;
  Decimals = s.Decimals;
  NotNull = s.NotNull;
  PrimaryKey = s.PrimaryKey;
  Unique = s.Unique;
  DefaultKind = s.DefaultKind;
  Description = s.Description;
  // The literal is cloned rather than shared; creating a table coerces it in place, and a shared
  // one would change in the source statement too.
  DefaultLiteral = zrSqlCloneChild(s.DefaultLiteral, this);
}

bool TzrSqlTableElement::Equals(const TzrSqlNode* other) const {
  if (!SameClass(other)) return false;
  const auto* o = static_cast<const TzrSqlTableElement*>(other);
  return Eq(Column, o->Column) && Eq(DefaultLiteral, o->DefaultLiteral) && o->FieldType == FieldType &&
         o->Units == Units && o->NotNull == NotNull && o->PrimaryKey == PrimaryKey && o->Unique == Unique;
}

std::string TzrSqlTableElement::EmitSQL() const {
  // DEFAULT is written even for a column that has none, as DEFAULT NULL. No blank is put between
  // column and type, so it has to come from the column's own text.
  std::string s = Text(Column) + SqlTypeName(FieldType, Decimals, Units) + " DEFAULT " +
                  (DefaultLiteral ? DefaultLiteral->EmitSQL() : std::string("NULL "));
  if (NotNull) s += " NOT NULL";
  if (PrimaryKey) s += " PRIMARY KEY";
  if (Unique) s += " UNIQUE";
  return s;
}

void TzrSqlTableElement::EnumNodes(bool descend, const TzrSqlEnumCallback& callback) {
  callback(*this);
  Enum(Column, descend, callback);
  Enum(DefaultLiteral, descend, callback);
}

void TzrSqlTableConstraint::Assign(const TzrSqlNode& source) {
  const auto& s = SourceAs<TzrSqlTableConstraint>(source);
  PrimaryKey = s.PrimaryKey;
  Unique = s.Unique;
  // The list object stays and only its contents are replaced, so both constraints must already
  // have a Columns list. No null test is made here or in the methods below.
  Columns->Assign(*s.Columns);
}

bool TzrSqlTableConstraint::Equals(const TzrSqlNode* other) const {
  if (!SameClass(other)) return false;
  const auto* o = static_cast<const TzrSqlTableConstraint*>(other);
  return o->PrimaryKey == PrimaryKey && o->Unique == Unique && Columns->Equals(o->Columns.get());
}

std::string TzrSqlTableConstraint::EmitSQL() const {
  // Anything that is not a primary key is written as UNIQUE; the Unique flag is not consulted.
  return std::string(PrimaryKey ? "PRIMARY KEY (" : "UNIQUE (") + Columns->EmitSQL() + ") ";
}

void TzrSqlIndexElement::Assign(const TzrSqlNode& source) {
  const auto& s = SourceAs<TzrSqlIndexElement>(source);
  Column = zrSqlCloneChild(s.Column, this);
  Descending = s.Descending;
  IgnoreCase = s.IgnoreCase;
  IgnoreKanaType = s.IgnoreKanaType;
  IgnoreNonSpace = s.IgnoreNonSpace;
  IgnoreSymbols = s.IgnoreSymbols;
  IgnoreWidth = s.IgnoreWidth;
  UseStringSort = s.UseStringSort;
  Locale = s.Locale;
}

// Every option counts, because each one affects the key built from the column. The locale is
// compared as text: "1033" and "01033" differ here, although CREATE INDEX reads both as the same
// number.
bool TzrSqlIndexElement::Equals(const TzrSqlNode* other) const {
  if (!SameClass(other)) return false;
  const auto* o = static_cast<const TzrSqlIndexElement*>(other);
  return Eq(Column, o->Column) && o->Descending == Descending && o->IgnoreCase == IgnoreCase &&
         o->IgnoreKanaType == IgnoreKanaType && o->IgnoreNonSpace == IgnoreNonSpace &&
         o->IgnoreSymbols == IgnoreSymbols && o->IgnoreWidth == IgnoreWidth && o->UseStringSort == UseStringSort &&
         o->Locale == Locale;
}

// Options are added in a fixed order whatever the order they were entered in: a descending column
// with locale "1033" that ignores case gives the column's text, then " DESC LOCALE:1033 IGNORE
// CASE". An empty locale is left out, and execution takes that as 0.
std::string TzrSqlIndexElement::EmitSQL() const {
  std::string s = Text(Column);
  if (Descending) s += " DESC";
  if (!Locale.empty()) s += " LOCALE:" + Locale;
  if (IgnoreCase) s += " IGNORE CASE";
  if (IgnoreKanaType) s += " IGNORE KANA TYPE";
  if (IgnoreNonSpace) s += " IGNORE NON-SPACE";
  if (IgnoreSymbols) s += " IGNORE SYMBOLS";
  if (IgnoreWidth) s += " IGNORE WIDTH";
  if (UseStringSort) s += " USE STRING SORT";
  return s;
}

// --- statements -------------------------------------------------------------------------

void TzrSqlAssertion::Assign(const TzrSqlNode& source) {
  const auto& s = SourceAs<TzrSqlAssertion>(source);
  FirstTable = s.FirstTable;
  SecondTable = s.SecondTable;
}

// Table names are compared without regard to case, but their order counts: an assertion of a
// against b is not equal to one of b against a.
bool TzrSqlAssertion::Equals(const TzrSqlNode* other) const {
  if (!SameClass(other)) return false;
  const auto* o = static_cast<const TzrSqlAssertion*>(other);
  return SameTextIgnoringCase(FirstTable, o->FirstTable) && SameTextIgnoringCase(SecondTable, o->SecondTable);
}

void TzrSqlCREATETABLE::Assign(const TzrSqlNode& source) {
  const auto& s = SourceAs<TzrSqlCREATETABLE>(source);
  TableName = s.TableName;
  LikeName = s.LikeName;
  BlockSize = s.BlockSize;
  InitialSize = s.InitialSize;
  GrowSize = s.GrowSize;
  Description = s.Description;
  Encryption = s.Encryption;
  // Both lists are filled in place, not replaced, so they must exist in source and target alike;
  // an empty list stands for no columns or no constraints.
  Elements->Assign(*s.Elements);
  Constraints->Assign(*s.Constraints);
}

bool TzrSqlCREATETABLE::Equals(const TzrSqlNode* other) const {
  if (!SameClass(other)) return false;
  const auto* o = static_cast<const TzrSqlCREATETABLE*>(other);
  return o->TableName == TableName && o->Encryption == Encryption && o->LikeName == LikeName &&
         o->BlockSize == BlockSize && Elements->Equals(o->Elements.get()) && Constraints->Equals(o->Constraints.get());
}

std::string TzrSqlCREATETABLE::EmitSQL() const {
  std::string s = "CREATE TABLE " + TableName + " ";
  // Four is left unsaid as the usual size; a block size of 8 adds "BLOCKSIZE: 8 K ".
  if (BlockSize != 4) s += "BLOCKSIZE: " + std::to_string(BlockSize) + " K ";
  if (!Encryption.empty()) s += " ENCRYPTION " + Encryption + " ";
  s += "(" + Elements->EmitSQL() + ") ";
  for (int i = 0; i < Constraints->Count(); ++i) s += (*Constraints)[i]->EmitSQL();
  return s;
}

void TzrSqlCREATEINDEX::Assign(const TzrSqlNode& source) {
  const auto& s = SourceAs<TzrSqlCREATEINDEX>(source);
  IndexName = s.IndexName;
  TableName = s.TableName;
  Unique = s.Unique;
  // Replaces the contents of the existing list; the list object itself stays with this statement.
  Elements->Assign(*s.Elements);
}

bool TzrSqlCREATEINDEX::Equals(const TzrSqlNode* other) const {
  if (!SameClass(other)) return false;
  const auto* o = static_cast<const TzrSqlCREATEINDEX*>(other);
  return o->TableName == TableName && o->Unique == Unique && Elements->Equals(o->Elements.get());
}

std::string TzrSqlCREATEINDEX::EmitSQL() const {
  // The first literal is wrapped in std::string so that the plus signs join strings; two bare
  // character pointers could not be added.
  return std::string("CREATE") + (Unique ? " UNIQUE" : "") + " INDEX " + IndexName + " ON " + TableName + " (" +
         Elements->EmitSQL() + ")";
}

bool TzrSqlDROPTABLE::Equals(const TzrSqlNode* other) const {
  // The && keeps the cast from running unless the classes match.
  return SameClass(other) && SameTextIgnoringCase(static_cast<const TzrSqlDROPTABLE*>(other)->TableName, TableName);
}

void TzrSqlDROPINDEX::Assign(const TzrSqlNode& source) {
  const auto& s = SourceAs<TzrSqlDROPINDEX>(source);
  TableName = s.TableName;
  IndexName = s.IndexName;
}

bool TzrSqlDROPINDEX::Equals(const TzrSqlNode* other) const {
  if (!SameClass(other)) return false;
  const auto* o = static_cast<const TzrSqlDROPINDEX*>(other);
  return SameTextIgnoringCase(TableName, o->TableName) && SameTextIgnoringCase(IndexName, o->IndexName);
}

// Which members matter depends on Action: 0 uses Element, 1 uses Column with the default members,
// 2 uses Column alone. All are copied regardless, so the copy does not depend on the action.
void TzrSqlALTERTABLE::Assign(const TzrSqlNode& source) {
  const auto& s = SourceAs<TzrSqlALTERTABLE>(source);
  Action = s.Action;
  DefaultKind = s.DefaultKind;
  Column = zrSqlCloneChild(s.Column, this);
  DefaultLiteral = zrSqlCloneChild(s.DefaultLiteral, this);
  DropDefault = s.DropDefault;
  Element = zrSqlCloneChild(s.Element, this);
  TableName = s.TableName;
}

bool TzrSqlALTERTABLE::Equals(const TzrSqlNode* other) const {
  if (!SameClass(other)) return false;
  const auto* o = static_cast<const TzrSqlALTERTABLE*>(other);
  return o->Action == Action && o->DefaultKind == DefaultKind && Eq(Column, o->Column) &&
         Eq(DefaultLiteral, o->DefaultLiteral) && o->DropDefault == DropDefault && Eq(Element, o->Element) &&
         o->TableName == TableName;
}

std::string TzrSqlALTERTABLE::EmitSQL() const {
  std::string s = "ALTER TABLE " + TableName;
  // The action numbers are those ExecuteAlter switches on, so a new one has to be added in both
  // places. Here any value other than 0 and 1 is written as DROP, whereas execution refuses values
  // it does not know.
  switch (Action) {
    case 0:
      s += " ADD " + Text(Element);
      break;
    case 1:
      s += " ALTER " + Text(Column);
      // DropDefault is tested first, so a literal that is also set is not written.
      if (DropDefault)
        s += " DROP DEFAULT";
      else
        s += " SET DEFAULT " + (DefaultLiteral ? DefaultLiteral->EmitSQL() : std::string("NULL"));
      break;
    default:
      s += " DROP " + Text(Column);
      break;
  }
  return s;
}

// Visits all three possible children whatever the action; those the action does not use are
// expected to be empty.
void TzrSqlALTERTABLE::EnumNodes(bool descend, const TzrSqlEnumCallback& callback) {
  callback(*this);
  Enum(Column, descend, callback);
  Enum(DefaultLiteral, descend, callback);
  Enum(Element, descend, callback);
}
