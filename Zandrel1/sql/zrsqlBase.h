// zrsqlBase: the parse-tree node base, the statement-level base with its
// options and use lock, the generic nodes (lists, column names, insert items,
// field references) and the errors nodes raise.
//
// Tree shape: the statement block (zrsqlBlock) owns its statements; every
// other node is owned by the node that created it and knows that owner. The
// "root" of a node is the nearest statement-level node above it (a sub-query's
// nodes have the sub-query's SELECT as root).
//
// Errors: a node raises EzrSqlError with the texts below ("Error in
// statement: %s" around the particular text for the wrapped ones); the
// statement turns it into an engine error code.
//
// Thread safety: a tree is used by one statement at a time under its session
// lock; only the use lock of TzrSqlLockNode is meant for other threads (a
// table going away may ask a statement to reset itself from another session).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

#include "zrsdDataDictionary.h"
#include "zrsdErrors.h"

class TzrSqlBlock;
class TzrSqlSELECT;
class TzrSqlDatabaseProxy;  // the server database as the SQL engine sees it

// The engine's general SQL error: its text is the whole message. The
// statement reports it with the general code 15521.
class EzrSqlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An engine exception carrying the code of a failed server-layer call.
ZR_DECLARE_EXCEPTION(EzrSqlException, EzrBaseException);

// A value as a parameter holds it: NULL, Boolean, integer, double (also
// date-times: days since 30 December 1899), 8-bit string, bytes.
using TzrSqlValue = std::variant<std::monostate, bool, int64_t, double, std::string, std::vector<uint8_t>>;

// A column of an open table as the SQL engine sees it (implemented by the
// table proxies of the engine).
class TzrSqlFieldProxy {
 public:
  virtual ~TzrSqlFieldProxy() = default;
  virtual TzrFieldType FieldType() const = 0;
  virtual int32_t Decimals() const = 0;
  virtual int32_t Size() const = 0;
  virtual std::string TableName() const = 0;  // the name of the field's table
};

// --- Errors raised by nodes ---------------------------------------------------

[[noreturn]] void zrSqlStatementError(const std::string& text);      // "Error in statement: %s"
[[noreturn]] void zrSqlTypeMismatch();                               // "Type mismatch", wrapped
[[noreturn]] void zrSqlUnknownColumn(const std::string& name);       // "Unknown column:<name>", wrapped
[[noreturn]] void zrSqlUnknownColumn(const std::string& table, const std::string& column);
[[noreturn]] void zrSqlInvalidColumnReference(const std::string& detail = std::string());
[[noreturn]] void zrSqlUnableToOpenTable(const std::string& name);  // wrapped, name in double quotes

class TzrSqlNode;
using TzrSqlEnumCallback = std::function<void(TzrSqlNode& node)>;

// --- TzrSqlNode -----------------------------------------------------------------

class TzrSqlNode {
 public:
  explicit TzrSqlNode(TzrSqlNode* owner) : owner_(owner) {}
  virtual ~TzrSqlNode() = default;
  TzrSqlNode(const TzrSqlNode&) = delete;
  TzrSqlNode& operator=(const TzrSqlNode&) = delete;

  virtual int32_t GetDecimals() { return 0; }
  virtual int32_t GetSize() { return 0; }
  virtual TzrFieldType GetFieldType() { return zrtBlobGraphic; }
  // Copies the source's content; the source must be of this node's class
  // (or derived from it), else "<source class> not compatible with <own class>".
  virtual void Assign(const TzrSqlNode& source) = 0;
  // The field that (table, field) denotes in this node's scope; the base asks
  // the owner and, with none, raises "No node could resolve the field %s.%s".
  virtual TzrSqlFieldProxy* ResolveField(const std::string& table, const std::string& field);
  // A new node of the same class owned by owner, assigned from this one.
  virtual std::unique_ptr<TzrSqlNode> Clone(TzrSqlNode* owner) const = 0;
  // Structural equality: same class and equal parts.
  virtual bool Equals(const TzrSqlNode* other) const = 0;
  // The node as SQL text (many nodes begin with one blank).
  virtual std::string EmitSQL() const = 0;
  // Calls back for this node and each node inside it; a SELECT and
  // everything in it is visited only when descend is true.
  virtual void EnumNodes(bool descend, const TzrSqlEnumCallback& callback) = 0;

  virtual const char* ClassName() const = 0;
  // Statement-level nodes (TzrSqlRootNode) answer true.
  virtual bool IsStatementLevel() const { return false; }

  TzrSqlNode* Owner() const { return owner_; }
  // Moves the node under another owner (the parser nests joins this way).
  void SetOwner(TzrSqlNode* owner) { owner_ = owner; }
  // The nearest statement-level node among the owners.
  TzrSqlNode* Root() const;
  // The nearest SELECT among the node itself and its owners; none when none.
  TzrSqlSELECT* GetSelect();

  // True when both are absent or both present and equal.
  static bool NodesEqual(const TzrSqlNode* a, const TzrSqlNode* b);

 protected:
  [[noreturn]] void RaiseIncompatible(const TzrSqlNode& other) const;
  // The source as T, or the incompatibility error.
  template <class T>
  const T& SourceAs(const TzrSqlNode& source) const {
    const T* s = dynamic_cast<const T*>(&source);
    if (!s) RaiseIncompatible(source);
    return *s;
  }
  // Whether other is a node of exactly this node's class.
  bool SameClass(const TzrSqlNode* other) const { return other && typeid(*other) == typeid(*this); }

 private:
  TzrSqlNode* owner_;                 // none only for the statement block
  TzrSqlSELECT* selectCache_ = nullptr;  // enclosing SELECT, filled on first use
};

// Clone of an optional child, typed.
template <class T>
std::unique_ptr<T> zrSqlCloneChild(const std::unique_ptr<T>& child, TzrSqlNode* owner) {
  if (!child) return nullptr;
  return std::unique_ptr<T>(static_cast<T*>(child->Clone(owner).release()));
}

// The class name and Clone of a concrete node class.
#define ZRSQL_NODE_CLASS(Cls)                                                  \
 public:                                                                       \
  const char* ClassName() const override { return #Cls; }                      \
  std::unique_ptr<TzrSqlNode> Clone(TzrSqlNode* owner) const override {        \
    auto node = std::make_unique<Cls>(owner);                                  \
    node->Assign(*this);                                                       \
    return node;                                                               \
  }

// --- TzrSqlNodeList -------------------------------------------------------------

// A list of nodes. Items are owned by the list and have the list's owner as
// their owner, so they look past the list to the node that holds it.
class TzrSqlNodeList : public TzrSqlNode {
  ZRSQL_NODE_CLASS(TzrSqlNodeList)
 public:
  explicit TzrSqlNodeList(TzrSqlNode* owner) : TzrSqlNode(owner) {}

  TzrSqlNode* Add(std::unique_ptr<TzrSqlNode> node);
  void Insert(int index, std::unique_ptr<TzrSqlNode> node);
  int IndexOf(const TzrSqlNode* node) const;
  int Count() const { return static_cast<int>(items_.size()); }
  TzrSqlNode* Item(int index) const { return items_[static_cast<size_t>(index)].get(); }
  std::unique_ptr<TzrSqlNode> Extract(int index);
  void Clear() { items_.clear(); }

  void Assign(const TzrSqlNode& source) override;
  bool Equals(const TzrSqlNode* other) const override;
  std::string EmitSQL() const override;  // items joined with ", "
  void EnumNodes(bool descend, const TzrSqlEnumCallback& callback) override;  // the items only

  static bool ListsEqual(const TzrSqlNodeList* a, const TzrSqlNodeList* b) { return NodesEqual(a, b); }

 private:
  std::vector<std::unique_ptr<TzrSqlNode>> items_;
};

// A list whose items are all of class T.
template <class T>
class TzrSqlTypedList : public TzrSqlNodeList {
 public:
  using TzrSqlNodeList::TzrSqlNodeList;
  T* Add(std::unique_ptr<T> node) { return static_cast<T*>(TzrSqlNodeList::Add(std::move(node))); }
  T* operator[](int index) const { return static_cast<T*>(Item(index)); }
};

#define ZRSQL_LIST_CLASS(Cls, Item)                     \
  class Cls final : public TzrSqlTypedList<Item> {      \
    ZRSQL_NODE_CLASS(Cls)                               \
   public:                                              \
    using TzrSqlTypedList<Item>::TzrSqlTypedList;       \
  };

// --- Statement-level bases --------------------------------------------------------

// A node with a use lock and a use count: a reset asked for from another
// thread happens only while no Bind, Execute or Reset of the node runs.
class TzrSqlLockNode : public TzrSqlNode {
 public:
  using TzrSqlNode::TzrSqlNode;
  ~TzrSqlLockNode() override;

  void BeginUse();
  void EndUse();
  int32_t UseCount() const { return useCount_.load(); }
  // Under the use lock: runs reset only when the use count is 0; true then.
  bool ResetWhenIdle(const std::function<void()>& reset);

 private:
  std::recursive_mutex& UseLock();  // created on first use, installed by compare-and-swap
  std::atomic<std::recursive_mutex*> useLock_{nullptr};
  std::atomic<int32_t> useCount_{0};
};

// The base of every statement-level node (SELECT, INSERT, UPDATE, DELETE,
// table expression, CREATE, DROP, ALTER, ASSERT).
class TzrSqlRootNode : public TzrSqlLockNode {
 public:
  using TzrSqlLockNode::TzrSqlLockNode;
  bool IsStatementLevel() const override { return true; }

  TzrSqlDatabaseProxy* DatabaseProxy() const { return databaseProxy_; }
  void SetDatabaseProxy(TzrSqlDatabaseProxy* proxy) { databaseProxy_ = proxy; }

  // "#I": use indexes; "#S": may be simplified; "#B": copy BLOB data. The
  // index and BLOB-copy flags spread to every statement-level node inside.
  bool IndexFlag() const { return indexFlag_; }
  bool SimplifyFlag() const { return simplifyFlag_; }
  bool BlobCopyFlag() const { return blobCopyFlag_; }
  void SetIndexFlag(bool value);
  void SetSimplifyFlag(bool value) { simplifyFlag_ = value; }
  void SetBlobCopyFlag(bool value);

  // The enclosing statement block (cached); none for a detached tree.
  TzrSqlBlock* GetBlock();
  int32_t GetParamCount();
  // Counts one more "?" placeholder; answers its index (from 0).
  int32_t AddParam();
  // The value stored for a placeholder; none when the block has no values at
  // all. A slot that was never stored is refused with an error.
  const TzrSqlValue* GetParam(int32_t index);

  // True when running this statement makes earlier statements' bindings stale.
  virtual bool InvalidatesEarlier() const { return false; }
  // One rewriting step into a simpler equivalent; true when something changed.
  virtual bool Simplify() { return false; }
  // Drops what binding and execution set up, so that the next run binds anew.
  virtual void Reset() {}
  // The release callback handed to table proxies: resets only when idle.
  bool ResetWhenIdleCallback() {
    return ResetWhenIdle([this] { Reset(); });
  }

 private:
  TzrSqlDatabaseProxy* databaseProxy_ = nullptr;
  bool indexFlag_ = true;
  bool simplifyFlag_ = true;
  bool blobCopyFlag_ = false;
  TzrSqlBlock* blockCache_ = nullptr;
};

// A statement with a list of output column names (SELECT, INSERT, UPDATE, DELETE).
class TzrSqlColumnListOwner : public TzrSqlRootNode {
 public:
  using TzrSqlRootNode::TzrSqlRootNode;
  using ColumnNames = std::vector<std::pair<std::string, TzrSqlNode*>>;
  // The column-name list, created empty on first use.
  ColumnNames& GetColumnNames() {
    if (!columnNames_) columnNames_ = std::make_unique<ColumnNames>();
    return *columnNames_;
  }

 private:
  std::unique_ptr<ColumnNames> columnNames_;
};

// A node that defines an output column (select items, update and insert items).
class TzrSqlColumnDefiner : public TzrSqlNode {
 public:
  using TzrSqlNode::TzrSqlNode;
  // Records the column in the owner's column-name list; answers its index.
  virtual int DefineColumn(TzrSqlColumnListOwner& owner) = 0;
};

// One name of an INSERT column list.
class TzrSqlInsertItem final : public TzrSqlColumnDefiner {
  ZRSQL_NODE_CLASS(TzrSqlInsertItem)
 public:
  using TzrSqlColumnDefiner::TzrSqlColumnDefiner;
  std::string Name;

  int DefineColumn(TzrSqlColumnListOwner& owner) override;
  void Assign(const TzrSqlNode& source) override { Name = SourceAs<TzrSqlInsertItem>(source).Name; }
  bool Equals(const TzrSqlNode* other) const override;  // names equal with case
  std::string EmitSQL() const override { return Name; }
  void EnumNodes(bool, const TzrSqlEnumCallback& callback) override { callback(*this); }
};

// A column name: a derived column, an AS name, a column of CREATE or ALTER.
class TzrSqlColumn final : public TzrSqlNode {
  ZRSQL_NODE_CLASS(TzrSqlColumn)
 public:
  using TzrSqlNode::TzrSqlNode;
  std::string Name;

  void Assign(const TzrSqlNode& source) override { Name = SourceAs<TzrSqlColumn>(source).Name; }
  bool Equals(const TzrSqlNode* other) const override;  // names equal ignoring case
  std::string EmitSQL() const override;                 // " name", quoted when needed
  void EnumNodes(bool, const TzrSqlEnumCallback& callback) override { callback(*this); }
};

// A table qualifier and a column name (GROUP BY and ORDER BY columns).
class TzrSqlBaseColumn : public TzrSqlNode {
 public:
  using TzrSqlNode::TzrSqlNode;
  std::string TableName;   // the qualifier; empty when none
  std::string ColumnName;
};

// A reference to a column in an expression.
class TzrSqlFieldRef final : public TzrSqlNode {
  ZRSQL_NODE_CLASS(TzrSqlFieldRef)
 public:
  using TzrSqlNode::TzrSqlNode;
  std::string FieldName;          // empty for a qualifier followed by ".*"
  std::string TableName;          // the qualifier as written; empty when none
  bool ExpandedFromStar = false;  // set by the SELECT when it expands "t.*"
  bool ResultTableMode = false;   // set by the SELECT over its own result table

  // The field the owner resolves (table, field) to, cached until cleared.
  TzrSqlFieldProxy* GetResolvedField();
  TzrSqlFieldProxy* ResolvedField() const { return resolved_; }  // none until resolved
  void ClearResolved() { resolved_ = nullptr; }

  // The type: the resolved field's, else (unqualified) the type of an AS name
  // of the enclosing SELECT, else "Unable to resolve column %s.%s". Cached.
  TzrFieldType GetFieldType() override;
  int32_t GetDecimals() override;
  int32_t GetSize() override;

  // The name used to find the column in result tables (table.column).
  std::string QualifiedName();
  // "Type mismatch" unless the target type is in the reference type's class.
  void CheckTypeCompatible(TzrFieldType target);
  static bool TypesCompatible(TzrFieldType reference, TzrFieldType target);

  void Assign(const TzrSqlNode& source) override;
  bool Equals(const TzrSqlNode* other) const override;
  std::string EmitSQL() const override;
  void EnumNodes(bool, const TzrSqlEnumCallback& callback) override { callback(*this); }

 private:
  TzrSqlFieldProxy* resolved_ = nullptr;
  bool typeResolved_ = false;
  TzrFieldType fieldType_ = zrtBlobGraphic;
};

// The node as a column reference, or null. The class is final, so the exact
// type decides; tree walks call this on every node, where a dynamic_cast
// would cost far more.
inline TzrSqlFieldRef* zrSqlAsFieldRef(TzrSqlNode& node) {
  return typeid(node) == typeid(TzrSqlFieldRef) ? static_cast<TzrSqlFieldRef*>(&node) : nullptr;
}
