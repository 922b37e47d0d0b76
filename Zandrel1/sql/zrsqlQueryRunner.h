// zrsqlQueryRunner: runs table expressions (queries) of a statement.
//
// One query block runs as a pipeline:
//   FROM      every table reference becomes a row source (TzrSqlRowSource):
//             a base or system table, or the temporary result of a join or
//             of a derived table;
//   row loop  the row builder (zrsqlRowBuilder) walks the combinations of
//             the sources' rows, through key ranges where it can;
//   WHERE     checked by the row builder, level by level;
//   grouping  when the SELECT groups, every combination that passed goes
//             to the grouping (TzrSqlGrouping), which makes the output rows;
//   items     otherwise the select items are computed per combination;
//   DISTINCT, ORDER BY, TOP, then the rows go to their sink: the result
//             table of the statement, an INTO table, a derived table, or
//             the caller of a nested run (sub-queries).
//
// Column references resolve through a chain of scopes (TzrSqlQueryScope):
// the sources of the running block first, then those of the block it is
// nested in, so a correlated sub-query reads the outer query's current row.
//
// Not thread safe: one statement runs on one thread under its session lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zrsqlNodes.h"
#include "zrsqlProxies.h"
#include "zrsqlRecordHash.h"
#include "zrsqlTableProxy.h"

class TzrSqlBlock;
class TzrSqlQueryContext;
class TzrSqlSubQueries;

// One table of a query block: an open table view and the names it answers to.
class TzrSqlRowSource final : public TzrNRecordRefSource {
 public:
  // qualifier: the alias, else the table name; columns are found by name.
  TzrSqlRowSource(std::unique_ptr<TzrSqlTableProxy> table, std::string qualifier);
  TzrSqlTableProxy& Table() const { return *table_; }
  const std::string& Qualifier() const { return qualifier_; }

  // A column carried under another table's name (a join's result carries
  // the columns of the tables it joined): qualifier.column is field.
  struct Origin {
    std::string Qualifier, Column;
    int32_t Field = -1;
  };
  void AddOrigin(std::string qualifier, std::string column, int32_t field);
  const std::vector<Origin>& Origins() const { return origins_; }
  // The field of "qualifier.column" (qualifier empty: by name); -1 none.
  int32_t FieldOf(const std::string& qualifier, const std::string& column) const;
  // The fields "qualifier.*" stands for, in order; empty when none answer.
  std::vector<int32_t> FieldsOf(const std::string& qualifier) const;
  // Whether the qualifier names this source or one of its origins.
  bool Answers(const std::string& qualifier) const;

  // The NULL row (outer-join padding): every field NULL, reference 0.
  void SetNullRow();
  bool NullRow() const { return nullRow_; }
  void ClearNullRow() { nullRow_ = false; }
  // The current row's record reference; 0 for the NULL row.
  int64_t GetRecordRef() const override;

 private:
  std::unique_ptr<TzrSqlTableProxy> table_;
  std::string qualifier_;
  std::vector<Origin> origins_;
  bool nullRow_ = false;
};

// The names a query block sees: its sources, then the outer block's.
// While a scope lives, the statement block resolves column references
// through it; the outer scope takes over again when it ends.
class TzrSqlQueryScope {
 public:
  TzrSqlQueryScope(TzrSqlBlock* block, TzrSqlQueryScope* outer);
  ~TzrSqlQueryScope();
  TzrSqlQueryScope(const TzrSqlQueryScope&) = delete;
  TzrSqlQueryScope& operator=(const TzrSqlQueryScope&) = delete;

  void Add(TzrSqlRowSource* source) { sources_.push_back(source); }
  const std::vector<TzrSqlRowSource*>& Sources() const { return sources_; }
  TzrSqlQueryScope* Outer() const { return outer_; }
  // The field of "table.field" here, else in the outer scopes; raises
  // "Unknown column" when none has it.
  TzrSqlFieldProxy* Resolve(const std::string& table, const std::string& field) const;
  // The same without raising; none when no scope has it.
  TzrSqlFieldProxy* Find(const std::string& table, const std::string& field) const;
  // Whether this scope answered a name for a block nested in it since the
  // flag was last cleared (the nested block is then correlated with it).
  bool AnsweredNested() const { return answeredNested_; }
  void ClearAnsweredNested() { answeredNested_ = false; }
  // Makes the statement block resolve names here again (a kept query
  // block running once more), and hands them back to the outer scope.
  void Install();
  void Uninstall();

 private:
  TzrSqlBlock* block_;
  TzrSqlQueryScope* outer_;
  std::vector<TzrSqlRowSource*> sources_;
  mutable bool answeredNested_ = false;
};

// Column references forget what they resolved to, in the node and below.
void zrSqlForgetResolvedFields(TzrSqlNode& node);

// The evaluation context of one query block.
class TzrSqlQueryContext : public TzrSqlEvalContext {
 public:
  // outer: the context of the block this one is nested in (none at the top).
  TzrSqlQueryContext(TzrSqlDatabaseProxy& proxy, TzrSqlBlock* block, TzrSqlQueryContext* outer);
  ~TzrSqlQueryContext() override;
  TzrSqlQueryContext(const TzrSqlQueryContext&) = delete;
  TzrSqlQueryContext& operator=(const TzrSqlQueryContext&) = delete;
  // The innermost context alive on this thread (the block being run), none
  // outside a query; a sub-query used as a value is typed in it.
  static TzrSqlQueryContext* Current();
  TzrSqlDatabaseProxy& Proxy() const { return proxy_; }
  TzrSqlBlock* Block() const { return block_; }
  TzrSqlQueryContext* Outer() const { return outer_; }
  TzrSqlQueryScope& Scope() { return scope_; }
  // A context kept between runs of its block (a correlated sub-query's)
  // leaves the thread's stack after each run and enters it again for the
  // next: Current() and name resolution are then its own.
  void Enter();
  void Leave();
  // Records read by this block and the blocks nested in it.
  int32_t RecordsRead = 0;
  // Whether key ranges may be used ("#I", on by default).
  bool UseIndexes = true;

  void FieldValue(TzrSqlFieldRef& ref, TzrSqlVariant& value) override;
  bool IntegerFieldValue(TzrSqlFieldRef& ref, int64_t& value) override;
  bool TextFieldValue(TzrSqlFieldRef& ref, std::string_view& text, bool& null) override;
  bool ColumnSource(TzrSqlFieldRef& ref, const TzrSqlTableProxy*& table, int32_t& field) override;
  // Each context is one run of its block within one execution of the
  // statement, whose parameters stay as they are while it runs.
  uint64_t RunSerial() const override { return serial_; }
  // Sub-queries: zrsqlSubQueryHooks.cpp.
  const std::vector<TzrSqlVariant>& SubQueryColumn(TzrSqlSELECT& query) override;
  bool SubQueryRows(TzrSqlSELECT& query, const std::function<bool(const TzrSqlVariant&)>& each) override;
  bool SubQueryHasRows(TzrSqlSELECT& query) override;
  TzrSqlTruth SubQueryContains(TzrSqlSELECT& query, const TzrSqlVariant& x) override;
  int32_t SubQueryMatches(TzrSqlSELECT& query, const TzrSqlVariant& x, int32_t limit) override;
  void SubQueryScalar(TzrSqlSELECT& query, TzrSqlVariant& value) override;
  bool TableExpressionIsUnique(TzrSqlTableExp& expression) override;
  // The sub-queries' kept results, made by the first sub-query.
  std::shared_ptr<TzrSqlSubQueries> SubQueries;
  std::string SessionUserName() override { return proxy_.GetUserName(); }
  void LastIdentity(TzrSqlVariant& value) override { value = proxy_.GetLastIdentity(); }

 private:
  TzrSqlDatabaseProxy& proxy_;
  TzrSqlBlock* block_;
  TzrSqlQueryContext* outer_;
  TzrSqlQueryScope scope_;
  TzrSqlQueryContext* previous_;  // Current() before this one
  uint64_t serial_;
};

// A column of a query's result.
struct TzrSqlResultColumn {
  std::string Name;
  TzrFieldType Type = zrtInt32;
  int32_t Size = 0, Decimals = 0;
};

// A result column that is a field of a table's current record.
struct TzrSqlFieldImage {
  const TzrDataDictionary* Dictionary = nullptr;
  int32_t Field = -1;
};

// One column of a row as the bytes its field uses: Data none for NULL; for a
// short or null-terminated string its characters (no length byte, not the
// room after them), else the field's bytes.
struct TzrSqlFieldBytes {
  const uint8_t* Data = nullptr;
  uint32_t Size = 0;
};

// Receives a query's result: its columns once, before the first row, then
// each row; Row answers false to stop the run early.
class TzrSqlRowSink {
 public:
  virtual ~TzrSqlRowSink() = default;
  virtual void Columns(const std::vector<TzrSqlResultColumn>& columns) = 0;
  virtual bool Row(std::vector<TzrSqlVariant>& values) = 0;
  // Whether the sink stores rows whose columns are these fields, in this
  // order, straight from their records (RowOfRecords) with the very bytes
  // Row would store. Asked again for every run.
  virtual bool TakesFieldImages(const std::vector<TzrSqlFieldImage>&) { return false; }
  // records[c]: the record holding column c's field.
  virtual bool RowOfRecords(const std::vector<const uint8_t*>& /*records*/) { return true; }
  // The same row as RowOfRecords would store from records holding these
  // bytes (also only after TakesFieldImages answered true).
  virtual bool RowOfFieldBytes(const std::vector<TzrSqlFieldBytes>& /*columns*/) { return true; }
};

// Runs a table expression (SELECT, join, nested expression, TABLE t) in the
// context outer (none for the statement's own query) and hands its rows to
// the sink. Records read are added to recordsRead.
void zrSqlRunTableExp(TzrSqlTableExp& expression, TzrSqlDatabaseProxy& proxy, TzrSqlQueryContext* outer,
                      TzrSqlRowSink& sink, int32_t& recordsRead);

// The table expression without its UNION term (UNION runs through this).
void zrSqlRunTableExpPart(TzrSqlTableExp& expression, TzrSqlDatabaseProxy& proxy, TzrSqlQueryContext* outer,
                          TzrSqlRowSink& sink, int32_t& recordsRead);
// One primary of a table expression (a SELECT, a parenthesised expression,
// TABLE t or VALUES) in the context outer; root is the statement whose
// block and "#I" setting it runs under.
void zrSqlRunTablePrimary(TzrSqlNonJoinTablePrimary& primary, TzrSqlRootNode& root, TzrSqlDatabaseProxy& proxy,
                          TzrSqlQueryContext* outer, TzrSqlRowSink& sink, int32_t& recordsRead);
// One SELECT block in the context outer; block and useIndexes ("#I") are
// the running statement's.
void zrSqlRunSelect(TzrSqlSELECT& select, TzrSqlDatabaseProxy& proxy, TzrSqlBlock* block, bool useIndexes,
                    TzrSqlQueryContext* outer, TzrSqlRowSink& sink, int32_t& recordsRead);

// The result of a table expression as a temporary table answering to the
// qualifier; columnNames (when not empty) rename its columns in order.
std::unique_ptr<TzrSqlRowSource> zrSqlMaterialize(TzrSqlTableExp& expression, TzrSqlDatabaseProxy& proxy,
                                                  TzrSqlQueryContext* outer, const std::string& qualifier,
                                                  const std::vector<std::string>& columnNames, int32_t& recordsRead);

// A temporary table of the columns, empty, answering to the qualifier.
std::unique_ptr<TzrSqlTableProxy> zrSqlCreateResultTable(TzrSqlDatabaseProxy& proxy,
                                                         const std::vector<TzrSqlResultColumn>& columns,
                                                         const std::string& qualifier);
// Test hook: how many tables zrSqlCreateResultTable has made in this
// process (the tables of joins, derived tables and UNIONs). Thread safe.
int64_t TEST_zrSqlResultTablesMade();

// --- One SELECT block ----------------------------------------------------------------------

// An output column of a SELECT: a select item's expression, or a table
// column of a star.
struct TzrSqlOutColumn {
  TzrSqlResultColumn Result;
  TzrSqlSimpleExpression* Expression = nullptr;  // none for a table column
  TzrSqlRowSource* Source = nullptr;             // the table column of a star
  int32_t Field = -1;
};

// An ORDER BY key: a result column, or a value computed beside the row.
//
// Keys order rows as a sort key of the storage engine orders records:
// NULL before every value in either direction; texts by the key's text
// order (Locale 0: byte order, ASCII letters folded under IGNORE CASE; any
// other locale: the engine's collation with the compare flags, the one its
// text indexes use); other values by the general ordering. Texts that a key
// finds equal are equal to it: the next key decides between them. Rows
// equal on every key then go by their key texts' bytes, key by key
// (zrSqlOrderTieBreak), so that they come out in one order whatever order
// they came in.
struct TzrSqlOrderKey {
  int32_t Column = -1;                  // result column; -1: Field below
  TzrSqlFieldProxy* Field = nullptr;    // a table column outside the result
  bool Descending = false;
  int32_t Locale = 0;                   // a locale identifier (placeholders resolved); 0 none
  uint32_t CompareFlags = 0;            // zr::TzrCompareFlag bits
};

// -1, 0 or +1: x against y under the key, DESC applied.
int zrSqlCompareOrderValues(const TzrSqlOrderKey& key, const TzrSqlVariant& x, const TzrSqlVariant& y);
// -1, 0 or +1 between two values that the key finds equal: two texts by
// their bytes (wide texts by their code units), DESC applied; 0 otherwise.
int zrSqlOrderTieBreak(const TzrSqlOrderKey& key, const TzrSqlVariant& x, const TzrSqlVariant& y);

// A row of a SELECT on its way out: the output columns, and the values of
// the order keys that are not output columns (one per key, in key order).
struct TzrSqlOutRow {
  std::vector<TzrSqlVariant> Values, Hidden;
};

// The memory one statement's sort (ORDER BY), DISTINCT or grouping may
// hold while it collects its rows, in bytes; 0 = no bound (the default).
// Past it the statement fails with 9473, its text naming the bound.
// Process-wide: the server program sets it from its configuration.
void zrSqlSetStatementMemoryLimit(uint64_t bytes);
uint64_t zrSqlStatementMemoryLimit();
// The memory a value holds beyond its own size (a text too long to live
// inside it).
size_t zrSqlHeapBytes(const TzrSqlVariant& v);

class TzrSqlSelectRun;
class TzrSqlRowBuilder;

// Grouping (GROUP BY, aggregates, HAVING) takes every combination that
// passed WHERE and makes the output rows.
class TzrSqlGrouping {
 public:
  virtual ~TzrSqlGrouping() = default;
  // The sources' current rows form one combination that passed WHERE.
  virtual void AddRow() = 0;
  // After the row loop: the output rows, Values per output column and
  // Hidden per order key (see TzrSqlOutRow), in any order.
  virtual void Finish(std::vector<TzrSqlOutRow>& rows) = 0;
  // False when Finish answers without the row loop (nothing is read).
  virtual bool NeedsRows() const { return true; }
  // Forgets the rows taken, for another run of the same query.
  virtual void Reset() {}
  // The memory the rows taken hold, in bytes (about).
  virtual uint64_t BytesHeld() const { return 0; }
};

// The grouping of a SELECT that groups, none for one that does not
// (zrsqlGroupingHook.cpp). It may change the output columns' types.
std::unique_ptr<TzrSqlGrouping> zrSqlMakeGrouping(TzrSqlSelectRun& run);

// The state of one SELECT while it runs.
class TzrSqlSelectRun {
 public:
  TzrSqlSelectRun(TzrSqlSELECT& select, TzrSqlQueryContext& context);
  ~TzrSqlSelectRun();
  TzrSqlSELECT& Select;
  TzrSqlQueryContext& Context;
  std::vector<std::unique_ptr<TzrSqlRowSource>> Sources;  // FROM, in order
  std::vector<TzrSqlOutColumn> Columns;
  std::vector<TzrSqlOrderKey> Keys;

  // The row loop keeps its key plan between runs (set before the first).
  bool KeepPlan = false;

  // The pipeline; rows go to the sink. A second run repeats the row loop
  // and what follows it with the columns, grouping and plan of the first.
  void Run(TzrSqlRowSink& sink);
  // The output row of the current combination (not grouped).
  TzrSqlOutRow CurrentRow();
  // The select items of the current row into values (emptied first).
  void CurrentValues(std::vector<TzrSqlVariant>& values);

 private:
  void Prepare();
  void BuildColumns();
  void BuildKeys();

  bool prepared_ = false;
  std::vector<TzrSqlFieldImage> imageFields_;  // of the columns, when all are table fields
  // Whether every column is a field of a table's record (no expression);
  // tables[c] then holds column c's table, imageFields_ its field.
  bool FieldImages(std::vector<TzrSqlTableProxy*>& tables);
  std::unique_ptr<TzrSqlGrouping> grouping_;
  std::unique_ptr<TzrSqlRowBuilder> builder_;
  std::vector<TzrSqlResultColumn> shape_;
};

// A SELECT kept ready between runs: its FROM tables stay open, its names
// resolved and its row loop's key plan made, and each run reads the rows
// of the enclosing blocks as they stand then (a correlated sub-query runs
// so once per use). Its joins and derived tables are built into temporary
// tables once, when it is made, and only their rows are looped over by
// every run; so it serves later runs only when building them read no row
// of the enclosing blocks (the caller watches the enclosing scope's
// AnsweredNested while it makes one). Lives within the run of the
// enclosing block (outer), and its temporary tables go with it.
class TzrSqlKeptSelect {
 public:
  TzrSqlKeptSelect(TzrSqlSELECT& select, TzrSqlDatabaseProxy& proxy, TzrSqlBlock* block, bool useIndexes,
                   TzrSqlQueryContext& outer);
  ~TzrSqlKeptSelect();
  TzrSqlKeptSelect(const TzrSqlKeptSelect&) = delete;
  TzrSqlKeptSelect& operator=(const TzrSqlKeptSelect&) = delete;
  // One run; records read are added to recordsRead.
  void Run(TzrSqlRowSink& sink, int32_t& recordsRead);

 private:
  TzrSqlSELECT& select_;
  std::unique_ptr<TzrSqlQueryContext> context_;
  std::unique_ptr<TzrSqlSelectRun> run_;
};
