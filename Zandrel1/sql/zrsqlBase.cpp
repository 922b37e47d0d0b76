/*
 * Provides the common ground of the SQL syntax tree: error messages, owner links, node lists, use
 * counting, parameters and column references. A node learns about its surroundings by climbing the
 * chain of owners, which leads it to the field resolver, the enclosing SELECT, the statement and
 * the block. SELECT, block, resolved field and field type are remembered after the first
 * successful lookup, so a node must be in its final place before it is asked. Problems in a
 * statement are raised as EzrSqlError.
 */
#include "zrsqlBase.h"

#include <cassert>

#include "zrsqlBlock.h"
#include "zrsqlNames.h"
#include "zrsqlNodes.h"

// --- errors ---------------------------------------------------------------------

void zrSqlStatementError(const std::string& text) { throw EzrSqlError("Error in statement: " + text); }
void zrSqlTypeMismatch() { zrSqlStatementError("Type mismatch"); }
void zrSqlUnknownColumn(const std::string& name) { zrSqlStatementError("Unknown column:" + name); }
void zrSqlUnknownColumn(const std::string& table, const std::string& column) {
  zrSqlUnknownColumn(table + "." + column);
}
void zrSqlInvalidColumnReference(const std::string& detail) {
  zrSqlStatementError(detail.empty() ? std::string("Invalid column reference") : "Invalid column reference:" + detail);
}
void zrSqlUnableToOpenTable(const std::string& name) { zrSqlStatementError("Unable to open table: \"" + name + "\""); }

// --- TzrSqlNode -----------------------------------------------------------------

TzrSqlFieldProxy* TzrSqlNode::ResolveField(const std::string& table, const std::string& field) {
  // This version knows no tables and merely passes the question upwards. Some owner has to answer
  // it; at the top of the chain the search ends in an error.
  if (owner_) return owner_->ResolveField(table, field);
  throw EzrSqlError("No node could resolve the field " + table + "." + field);
}

// The search starts at the owner, so a statement-level node gets the statement around it, never
// itself.
TzrSqlNode* TzrSqlNode::Root() const {
  for (TzrSqlNode* n = owner_; n; n = n->owner_)
    if (n->IsStatementLevel()) return n;
  return nullptr;
}

// Unlike Root, this starts at the node itself, so a SELECT returns itself. A failed search is not
// remembered and can succeed later, once the node has an owner.
TzrSqlSELECT* TzrSqlNode::GetSelect() {
  if (selectCache_) return selectCache_;
  for (TzrSqlNode* n = this; n; n = n->owner_) {
    if (auto* s = dynamic_cast<TzrSqlSELECT*>(n)) {
      selectCache_ = s;
      return s;
    }
  }
  return nullptr;
}

bool TzrSqlNode::NodesEqual(const TzrSqlNode* a, const TzrSqlNode* b) {
  if (!a && !b) return true;
  if (!a || !b) return false;
  return a->Equals(b);
}

void TzrSqlNode::RaiseIncompatible(const TzrSqlNode& other) const {
  throw EzrSqlError(std::string(other.ClassName()) + " not compatible with " + ClassName());
}

// --- TzrSqlNodeList ---------------------------------------------------------------

TzrSqlNode* TzrSqlNodeList::Add(std::unique_ptr<TzrSqlNode> node) {
  items_.push_back(std::move(node));
  return items_.back().get();
}

// An index outside the list is moved to the nearest end: in a list of two, -3 inserts at the front
// and 9 appends.
void TzrSqlNodeList::Insert(int index, std::unique_ptr<TzrSqlNode> node) {
  if (index < 0) index = 0;
  if (index > Count()) index = Count();
  items_.insert(items_.begin() + index, std::move(node));
}

int TzrSqlNodeList::IndexOf(const TzrSqlNode* node) const {
  for (int i = 0; i < Count(); ++i)
    if (items_[static_cast<size_t>(i)].get() == node) return i;
  return -1;
}

// Hands the node over to the caller and closes the gap. The index is not checked and must lie
// between 0 and Count() - 1.
std::unique_ptr<TzrSqlNode> TzrSqlNodeList::Extract(int index) {
  auto node = std::move(items_[static_cast<size_t>(index)]);
  items_.erase(items_.begin() + index);
  return node;
}

void TzrSqlNodeList::Assign(const TzrSqlNode& source) {
  const auto& s = SourceAs<TzrSqlNodeList>(source);
  Clear();
  // The clones get the owner of this list, not that of the source, so their lookups climb the tree
  // they now belong to.
  for (const auto& item : s.items_) items_.push_back(item->Clone(Owner()));
}

// Lists are equal if they have the same length and equal items in the same order; "a, b" differs
// from "b, a".
bool TzrSqlNodeList::Equals(const TzrSqlNode* other) const {
  const auto* o = dynamic_cast<const TzrSqlNodeList*>(other);
  if (!o || o->Count() != Count()) return false;
  for (int i = 0; i < Count(); ++i)
    if (!NodesEqual(Item(i), o->Item(i))) return false;
  return true;
}

std::string TzrSqlNodeList::EmitSQL() const {
  std::string s;
  for (int i = 0; i < Count(); ++i) {
    if (i > 0) s += ", ";
    s += Item(i)->EmitSQL();
  }
  return s;
}

void TzrSqlNodeList::EnumNodes(bool descend, const TzrSqlEnumCallback& callback) {
  for (auto& item : items_) item->EnumNodes(descend, callback);
}

// --- TzrSqlLockNode -----------------------------------------------------------------

TzrSqlLockNode::~TzrSqlLockNode() {
  // The node must not be destroyed while a use is open: each BeginUse needs its EndUse first.
  assert(useCount_.load() == 0);
  delete useLock_.load();
}

// The mutex is created on first demand, so a node that is never used carries none. Once installed
// it stays until the destructor deletes it, and the reference remains valid that long.
std::recursive_mutex& TzrSqlLockNode::UseLock() {
  std::recursive_mutex* lock = useLock_.load(std::memory_order_acquire);
  if (lock) return *lock;
  auto* fresh = new std::recursive_mutex;
  // If two threads arrive together, one exchange succeeds. For the other, the failed exchange
  // stores the installed pointer in lock, which is what it returns after deleting its own mutex.
  if (useLock_.compare_exchange_strong(lock, fresh, std::memory_order_acq_rel)) return *fresh;
  delete fresh;  // another thread installed its lock first
  return *lock;
}

void TzrSqlLockNode::BeginUse() {
  std::lock_guard guard(UseLock());
  useCount_.fetch_add(1);
}

void TzrSqlLockNode::EndUse() {
  std::lock_guard guard(UseLock());
  const int32_t before = useCount_.fetch_sub(1);
  assert(before > 0);
  (void)before;
}

// The lock is held while reset runs, so a BeginUse in another thread waits until it is finished.
// If a use is open, nothing happens and the caller gets false. The mutex is recursive, so reset
// may itself begin and end a use.
bool TzrSqlLockNode::ResetWhenIdle(const std::function<void()>& reset) {
  std::lock_guard guard(UseLock());
  if (useCount_.load() != 0) return false;
  reset();
  return true;
}

// --- TzrSqlRootNode ---------------------------------------------------------------

void TzrSqlRootNode::SetIndexFlag(bool value) {
  // Each statement keeps a copy of the flag, so it is set here and then in the statements nested
  // below. The cast relies on IsStatementLevel being true for root nodes alone.
  indexFlag_ = value;
  EnumNodes(true, [value](TzrSqlNode& n) {
    if (n.IsStatementLevel()) static_cast<TzrSqlRootNode&>(n).indexFlag_ = value;
  });
}

void TzrSqlRootNode::SetBlobCopyFlag(bool value) {
  blobCopyFlag_ = value;
  EnumNodes(true, [value](TzrSqlNode& n) {
    if (n.IsStatementLevel()) static_cast<TzrSqlRootNode&>(n).blobCopyFlag_ = value;
  });
}

// Climbs from the owner to the nearest block and remembers it; a search without a result is
// repeated on the next call.
TzrSqlBlock* TzrSqlRootNode::GetBlock() {
  if (blockCache_) return blockCache_;
  for (TzrSqlNode* n = Owner(); n; n = n->Owner()) {
    if (auto* b = dynamic_cast<TzrSqlBlock*>(n)) {
      blockCache_ = b;
      return b;
    }
  }
  return nullptr;
}

int32_t TzrSqlRootNode::GetParamCount() {
  TzrSqlBlock* b = GetBlock();
  return b ? b->PlaceholderCount() : 0;
}

// Counting parameters outside a block gives 0, but adding one is an error, since the block is what
// keeps the placeholders.
int32_t TzrSqlRootNode::AddParam() {
  TzrSqlBlock* b = GetBlock();
  if (!b) throw EzrSqlError("Error: parameter outside a statement block");
  return b->AddPlaceholder();
}

// Null means that there is no block or that no values were supplied at all. If values exist but
// this one is missing, an error is raised; its text counts from 1, so index 0 is reported as
// parameter 1.
const TzrSqlValue* TzrSqlRootNode::GetParam(int32_t index) {
  TzrSqlBlock* b = GetBlock();
  if (!b || !b->ParamValues()) return nullptr;
  const TzrSqlValue* v = b->ParamValues()->GetItem(index);
  if (!v) throw EzrSqlError("Error: No value was set for parameter " + std::to_string(index + 1));
  return v;
}

// --- generic nodes -----------------------------------------------------------------

int TzrSqlInsertItem::DefineColumn(TzrSqlColumnListOwner& owner) {
  // Appends the name without looking for duplicates and returns its zero-based position.
  auto& names = owner.GetColumnNames();
  names.emplace_back(Name, nullptr);
  return static_cast<int>(names.size()) - 1;
}

bool TzrSqlInsertItem::Equals(const TzrSqlNode* other) const {
  return SameClass(other) && static_cast<const TzrSqlInsertItem*>(other)->Name == Name;
}

// Column names are equal regardless of case, whereas the insert item above compares its name
// exactly.
bool TzrSqlColumn::Equals(const TzrSqlNode* other) const {
  return SameClass(other) && SameTextIgnoringCase(static_cast<const TzrSqlColumn*>(other)->Name, Name);
}

std::string TzrSqlColumn::EmitSQL() const { return " " + QuoteNameIfNeeded(Name); }

// --- TzrSqlFieldRef -------------------------------------------------------------

TzrSqlFieldProxy* TzrSqlFieldRef::GetResolvedField() {
  if (!resolved_) resolved_ = ResolveField(TableName, FieldName);
  return resolved_;
}

namespace {

// Whether node is one of the owners of ref (or ref itself).
bool IsOwnerOf(const TzrSqlNode* node, const TzrSqlNode* ref) {
  for (const TzrSqlNode* n = ref; n; n = n->Owner())
    if (n == node) return true;
  return false;
}

}  // namespace

// Finds the type in three steps: the resolver, then the aliases of the SELECT list, then the
// resolver again for its error. In SELECT a + 1 AS b, a reference to b that no table answers takes
// the type of a + 1.
TzrFieldType TzrSqlFieldRef::GetFieldType() {
  if (typeResolved_) return fieldType_;
  // A failure is held back here because an alias may still supply the type; if none does, the
  // second call below raises it.
  try {
    GetResolvedField();
  } catch (const std::exception&) {
    resolved_ = nullptr;
  }
  // A name with a table in front cannot mean an alias, so just bare names are looked up in the
  // list.
  if (!resolved_ && TableName.empty()) {
    if (TzrSqlSELECT* sel = GetSelect(); sel && sel->SelectionList) {
      for (int i = 0; i < sel->SelectionList->Count(); ++i) {
        TzrSqlSelection* item = (*sel->SelectionList)[i];
        if (!item->AliasColumn || !item->Expression) continue;
        if (!SameTextIgnoringCase(item->AliasColumn->Name, FieldName)) continue;
        // Without this test, an item such as b + 1 AS b would ask for its own type again and again
        // without end.
        if (IsOwnerOf(item, this)) continue;  // a reference inside an item never resolves to it
        fieldType_ = item->Expression->GetFieldType();
        typeResolved_ = true;
        return fieldType_;
      }
    }
  }
  if (!resolved_) {
    GetResolvedField();  // raises the resolver's error: "Unknown column:" ...
    if (!resolved_) zrSqlUnknownColumn(TableName.empty() ? FieldName : TableName + "." + FieldName);
  }
  fieldType_ = resolved_->FieldType();
  typeResolved_ = true;
  return fieldType_;
}

int32_t TzrSqlFieldRef::GetDecimals() {
  TzrSqlFieldProxy* f = GetResolvedField();
  return f ? f->Decimals() : 0;
}

int32_t TzrSqlFieldRef::GetSize() {
  TzrSqlFieldProxy* f = GetResolvedField();
  return f ? f->Size() : 0;
}

// Replaces an alias by the name of its table: with Orders under the alias o, o.id becomes
// Orders.id. The alias must match in case, and a qualifier that is no alias stays as written.
std::string TzrSqlFieldRef::QualifiedName() {
  if (!TableName.empty()) {
    TzrSqlSELECT* sel = GetSelect();
    if (!sel) zrSqlInvalidColumnReference();
    std::string table = TableName;
    if (sel->TableRefList) {
      for (int i = 0; i < sel->TableRefList->Count(); ++i) {
        TzrSqlTableRef* ref = (*sel->TableRefList)[i];
        if (ref->Alias == TableName) {
          table = ref->TableName;
          break;
        }
      }
    }
    return table + "." + FieldName;
  }
  // A bare name gets its table if the reference has already been resolved; this method does not
  // start a resolution.
  if (resolved_) return resolved_->TableName() + "." + FieldName;
  return FieldName;
}

// The direction matters: a BLOB column accepts a string as target, but a string column does not
// accept a BLOB.
bool TzrSqlFieldRef::TypesCompatible(TzrFieldType ref, TzrFieldType target) {
  if (ref == target) return true;
  auto in = [](TzrFieldType t, std::initializer_list<TzrFieldType> set) {
    for (TzrFieldType s : set)
      if (s == t) return true;
    return false;
  };
  // This relies on the order of the enumeration, in which the numeric types lie between zrtByte
  // and zrtCurrency.
  const auto isNumber = [](TzrFieldType t) { return t >= zrtByte && t <= zrtCurrency; };
  const std::initializer_list<TzrFieldType> dates = {zrtDate, zrtTime, zrtDateTime};
  const std::initializer_list<TzrFieldType> strings = {zrtChar, zrtWideChar, zrtShortString, zrtNullString,
                                                       zrtWideString};
  const std::initializer_list<TzrFieldType> blobs = {zrtBlob, zrtBlobMemo, zrtBlobGraphic};
  if (isNumber(ref)) return isNumber(target);
  if (in(ref, dates)) return in(target, dates);
  if (in(ref, strings)) return in(target, strings);
  if (in(ref, blobs)) return in(target, strings) || in(target, blobs);
  return false;  // Boolean, Interval, ByteArray, RecRev: only the same type
}

void TzrSqlFieldRef::CheckTypeCompatible(TzrFieldType target) {
  if (!TypesCompatible(GetFieldType(), target)) zrSqlTypeMismatch();
}

void TzrSqlFieldRef::Assign(const TzrSqlNode& source) {
  // Just the two names are copied. The copy finds its field and type through its own owners, which
  // may differ from those of the source.
  const auto& s = SourceAs<TzrSqlFieldRef>(source);
  TableName = s.TableName;
  FieldName = s.FieldName;
}

bool TzrSqlFieldRef::Equals(const TzrSqlNode* other) const {
  if (!SameClass(other)) return false;
  const auto* o = static_cast<const TzrSqlFieldRef*>(other);
  if (!SameTextIgnoringCase(TableName, o->TableName)) return false;
  if (SameTextIgnoringCase(FieldName, o->FieldName)) return true;
  // An empty field name stands for the star, so T.* equals a column that was expanded from the
  // star of the same table.
  return (FieldName.empty() && o->ExpandedFromStar) || (o->FieldName.empty() && ExpandedFromStar);
}

// A column expanded from a star prints as the star again. Otherwise a resolved bare name gains its
// table: a from T prints as " T.a". The leading blank is part of the result.
std::string TzrSqlFieldRef::EmitSQL() const {
  if (ExpandedFromStar) return " " + TableName + ".*";
  std::string qualifier = TableName;
  if (qualifier.empty() && resolved_) qualifier = resolved_->TableName();
  if (FieldName.empty()) return qualifier.empty() ? std::string(" *") : " " + qualifier + ".*";
  const std::string name = QuoteNameIfNeeded(FieldName);
  return qualifier.empty() ? " " + name : " " + qualifier + "." + name;
}
