// INSERT, UPDATE and DELETE.
#include "zrsqlDataManipExec.h"

#include <algorithm>
#include <atomic>
#include <functional>

#include "zrsqlBlock.h"
#include "zrsqlExprEval.h"
#include "zrsqlFieldDefs.h"
#include "zrsqlQueryRunner.h"
#include "zrsqlSelectExec.h"
#include "zrsrServerCursor.h"
#include "zrsqlTableProxy.h"
#include "zrsrTimeoutHandling.h"
#include "zrllBlockTransaction.h"

namespace {

// The statement as one query block: its column references resolve to the
// target table's current row (none for INSERT), and its sub-queries run
// nested in it, a correlated one reading the target's row. Resolutions are
// dropped at both ends (the table goes with the statement).
class StatementBlock {
 public:
  StatementBlock(TzrSqlRootNode& statement, TzrSqlDatabaseProxy& proxy, TzrSqlRowSource* target)
      : statement_(statement), context_(proxy, statement.GetBlock(), nullptr) {
    zrSqlForgetResolvedFields(statement);
    context_.UseIndexes = statement.IndexFlag();
    if (target) context_.Scope().Add(target);
  }
  ~StatementBlock() { zrSqlForgetResolvedFields(statement_); }
  StatementBlock(const StatementBlock&) = delete;
  StatementBlock& operator=(const StatementBlock&) = delete;
  TzrSqlQueryContext& Context() { return context_; }

 private:
  TzrSqlRootNode& statement_;
  TzrSqlQueryContext context_;
};

// One transaction around the statement: rolled back unless committed.
class StatementTransaction {
 public:
  explicit StatementTransaction(TzrSqlDatabaseProxy& proxy) : proxy_(proxy) {
    if (const int32_t code = proxy.StartTransaction(false)) throw EzrSqlDatabaseProxyException(code);
  }
  ~StatementTransaction() {
    if (open_) {
      try {
        proxy_.Rollback();
      } catch (...) {
      }
    }
  }
  void Commit() {
    open_ = false;
    proxy_.Commit();
  }

 private:
  TzrSqlDatabaseProxy& proxy_;
  bool open_ = true;
};

std::unique_ptr<TzrSqlTableProxy> OpenTarget(TzrSqlDatabaseProxy& proxy, const std::string& name,
                                             const std::string& alias = std::string()) {
  if (TzrSqlDatabaseProxy::ClassOfName(name) == TzrSqlTableNameClass::System)
    throw EzrSqlException(zrecCapabilityNotSupported, "Error in statement: \"" + name + "\" cannot be changed");
  auto t = TzrSqlTableProxy::Open(proxy, name, 1, alias);
  if (!t) zrSqlUnableToOpenTable(name);
  return t;
}

TzrSqlVariant ValueOf(TzrSqlSimpleExpression* e, TzrSqlEvalContext& ctx) {
  TzrSqlVariant v;
  if (e) zrSqlComputeExpression(*e, ctx, v);
  return v;
}

std::atomic<TzrSqlRowChangedHook> g_rowChangedHook{nullptr};  // see TEST_zrSqlSetRowChangedHook

// After each row a statement changes. Every 1000 rows the request's time
// is checked, so a statement whose client went away, that ran past its
// bound or whose server stops ends while it writes, as while it reads
// (15461 raised; its transaction rolls back every row). A change refused
// because the transaction has changed more than its bound is raised with
// the bound's text, the statement's changes rolled back the same way.
int32_t RowChanged(int32_t code, int32_t& rowsAffected) {
  if (code != 0) {
    rowsAffected = 0;
    if (code == zrecInsufficientMemory && zrTransactionByteLimit() != 0)
      throw EzrSqlException(code, zrTransactionBoundText());
    return code;
  }
  ++rowsAffected;
  if (TzrSqlRowChangedHook hook = g_rowChangedHook.load(std::memory_order_relaxed)) hook(rowsAffected);
  if (rowsAffected % 1000 == 0) CheckTimeout();
  return 0;
}

int32_t InsertTargetRow(TzrSqlTableProxy& table, int32_t& rowsAffected) {
  return RowChanged(table.Insert(), rowsAffected);
}

int32_t ExecuteInsert(TzrSqlINSERT& st, TzrSqlDatabaseProxy& proxy, int32_t& rowsAffected) {
  auto table = OpenTarget(proxy, st.TableName);
  std::vector<int32_t> columns;
  if (st.ColumnList) {
    for (int i = 0; i < st.ColumnList->Count(); ++i) {
      auto* item = dynamic_cast<TzrSqlInsertItem*>(st.ColumnList->Item(i));
      const std::string name = item ? item->Name : std::string();
      const int32_t f = table->FieldByName(name);
      if (f < 0) zrSqlUnknownColumn(name);
      columns.push_back(f);
    }
  } else {
    for (int32_t f = 0; f < table->FieldCount(); ++f) columns.push_back(f);
  }
  // The source gives the first of the columns, in order; the others keep
  // their defaults.
  // A source row may be narrower than the target's columns (the rest keep
  // their defaults), never wider.
  auto checkWidth = [&](size_t width) {
    if (width > columns.size())
      throw EzrSqlError("Column number mismatch. Source has more columns than target (" + std::to_string(width) +
                        " vs " + std::to_string(columns.size()) + ")");
  };
  TzrSqlValueListList* rows = st.DefaultValues || !st.Source ? nullptr : st.Source->PlainValues();
  if (!st.DefaultValues && !rows) {
    // A query: its whole result is in its result table (in the block cache,
    // past it in temporary storage) before the first row is written, so a
    // table inserted into itself gains each of its rows once. The rows go
    // from there to the target one at a time.
    if (!st.Source) zrSqlStatementError("INSERT without values");
    std::unique_ptr<TzrSqlCursor> result;
    int32_t read = 0;
    if (const int32_t code = zrSqlExecuteQuery(*st.Source, proxy, result, read)) return code;
    auto source = TzrSqlTableProxy::Wrap(proxy, static_cast<TzrServerCursor*>(result->Get()));
    const int32_t width = source->FieldCount();
    checkWidth(static_cast<size_t>(width));
    StatementBlock block(st, proxy, nullptr);  // the query's resolutions are dropped
    // Read before the transaction starts: rows the result holds in memory
    // go to its table outside it.
    bool ok = source->First();
    StatementTransaction transaction(proxy);
    for (; ok; ok = source->Next()) {
      table->InitRecord();
      table->ApplyDefaults();
      for (int32_t c = 0; c < width; ++c) table->SetValue(columns[static_cast<size_t>(c)], source->GetValue(c));
      // A failure returns; the transaction rolls back every row.
      if (const int32_t code = InsertTargetRow(*table, rowsAffected)) return code;
    }
    transaction.Commit();
    table->Cursor().ReleaseWrittenBlocksOfLargeTable();
    return 0;
  }

  struct Cell {
    bool isDefault;
    TzrSqlVariant value;
  };
  std::vector<std::vector<Cell>> cells;
  // Every value is computed before the first row is written, so a
  // sub-query reading the target sees it as it was.
  StatementBlock block(st, proxy, nullptr);  // the values see no row
  int width = 0;  // the longest row; a shorter one is NULL beyond its end
  for (int r = 0; rows && r < rows->Count(); ++r) width = std::max(width, (*rows)[r]->Count());
  checkWidth(static_cast<size_t>(width));
  for (int r = 0; rows && r < rows->Count(); ++r) {
    TzrSqlValueList& row = *(*rows)[r];
    std::vector<Cell> out(static_cast<size_t>(width), Cell{false, TzrSqlVariant::Null()});
    for (int c = 0; c < row.Count(); ++c) {
      TzrSqlValueItem& item = *row[c];
      out[static_cast<size_t>(c)] = {item.IsDefault,
                                     item.IsDefault ? TzrSqlVariant() : ValueOf(item.Expression.get(), block.Context())};
    }
    cells.push_back(std::move(out));
  }
  if (st.DefaultValues) cells.emplace_back();

  StatementTransaction transaction(proxy);
  for (const std::vector<Cell>& row : cells) {
    table->InitRecord();
    table->ApplyDefaults();
    for (size_t c = 0; c < row.size(); ++c)
      if (!row[c].isDefault) table->SetValue(columns[c], row[c].value);
    // A failure returns; the transaction rolls back every row.
    if (const int32_t code = InsertTargetRow(*table, rowsAffected)) return code;
  }
  transaction.Commit();
  table->Cursor().ReleaseWrittenBlocksOfLargeTable();
  return 0;
}

// The rows an UPDATE or DELETE chooses, kept in a temporary table of the
// statement's until they are changed: in the block cache, past it in the
// temporary storage, within the bounds that hold a query's result (past
// both the statement is refused with 15497), however many rows it chooses.
// Each row keeps its bookmark in the target and, for UPDATE, what each SET
// item stores: the bytes SetValue would give the target's field, or for a
// BLOB field the value, in a BLOB of the temporary table. Its rows are
// written in the statement's transaction (a memory table's blocks count
// nothing against transaction_bytes); it goes before that ends, taking
// its blocks out of it.
class ChosenRows {
 public:
  // fields: the target's field of each value a row keeps, in order.
  ChosenRows(TzrSqlDatabaseProxy& proxy, TzrSqlTableProxy& target, std::vector<int32_t> fields)
      : target_(target), fields_(std::move(fields)), markSize_(target.BookmarkSize()) {
    TzrSqlFieldDefList defs;
    defs.AddField("Mark", std::string(), zrtByteArray, markSize_, 0, false);
    int32_t widest = 0;
    for (size_t i = 0; i < fields_.size(); ++i) {
      const TzrFieldDescriptor& f = *target.Dictionary().Field(fields_[i]);
      const std::string name = "Value_" + std::to_string(i + 1);
      if (target.IsBlobField(fields_[i])) {
        defs.AddField(name, std::string(), zrtBlob, 0, 0, false);
      } else {
        defs.AddField(name, std::string(), zrtByteArray, f.length, 0, false);
        widest = std::max(widest, f.length);
      }
    }
    image_.resize(static_cast<size_t>(widest));
    TzrServerDataDict dict;
    defs.AddToDictionary(dict, false, false);
    TzrServerCursor* cursor = TzrServerCursor::CreateTemporary(proxy.Database(), dict, GetTimeRemaining());
    rows_ = TzrSqlTableProxy::Adopt(proxy, cursor, std::string(), std::string());
  }
  // The target's current row, with its values (one for each field).
  void Add(const std::vector<TzrSqlVariant>& values) {
    rows_->InitRecord();
    const std::vector<uint8_t> mark = target_.Bookmark();
    if (static_cast<int32_t>(mark.size()) != markSize_) throw EzrSqlError("Internal error: a bookmark of another size");
    rows_->SetValueImage(0, mark.data());
    for (size_t i = 0; i < fields_.size(); ++i) {
      const int32_t column = static_cast<int32_t>(i) + 1;
      if (values[i].IsNull()) continue;  // InitRecord left it NULL
      if (target_.IsBlobField(fields_[i])) {
        rows_->SetValue(column, values[i]);
      } else {
        target_.ValueImage(fields_[i], values[i], image_.data());
        rows_->SetValueImage(column, image_.data());
      }
    }
    if (const int32_t code = rows_->Insert()) throw EzrSqlTableProxyException(code);
  }
  // Walks the rows kept, each in its order of choice: true with the target
  // on the row; false at the end.
  bool First() { return rows_->First() && Goto(); }
  bool Next() { return rows_->Next() && Goto(); }
  // Stores the row's i-th value into its field of the target's record.
  void StoreValue(size_t i) {
    const int32_t column = static_cast<int32_t>(i) + 1;
    if (target_.IsBlobField(fields_[i])) {
      target_.SetValue(fields_[i], rows_->GetValue(column));
      return;
    }
    const TzrDataDictionary& dict = rows_->Dictionary();
    const uint8_t* row = rows_->RecordImage();
    target_.SetValueImage(fields_[i], dict.IsFieldNull(column, row) ? nullptr : row + dict.Field(column)->offset);
  }

 private:
  bool Goto() {
    const uint8_t* row = rows_->Record();  // the proxy's own copy, whatever the target reads meanwhile
    target_.GotoBookmark(row + rows_->Dictionary().Field(0)->offset, markSize_);
    return true;
  }
  TzrSqlTableProxy& target_;
  const std::vector<int32_t> fields_;
  const int32_t markSize_;
  std::vector<uint8_t> image_;  // a value's bytes on their way
  std::unique_ptr<TzrSqlTableProxy> rows_;
};

// Gives chosen the rows WHERE takes, each with what values computes from
// it. The whole condition and every value are worked out before any row
// changes, so sub-queries, correlated ones included, see the table as the
// statement found it. Records read by the sub-queries count too.
void ChooseRows(TzrSqlRowSource& target, TzrSqlCondExp* where, TzrSqlQueryContext& ctx, int32_t& recordsRead,
                ChosenRows& chosen, const std::function<void(std::vector<TzrSqlVariant>&)>& values = nullptr) {
  TzrSqlTableProxy& table = target.Table();
  std::vector<TzrSqlVariant> row;
  for (bool ok = table.First(); ok; ok = table.Next()) {
    if (++recordsRead % 1000 == 0) CheckTimeout();
    if (where && !where->Accepts(ctx)) continue;
    row.clear();
    if (values) values(row);
    chosen.Add(row);
  }
  recordsRead += ctx.RecordsRead;
  ctx.RecordsRead = 0;
}

// The target of an UPDATE or DELETE, answering to its alias, else its name.
std::unique_ptr<TzrSqlRowSource> OpenTargetRef(TzrSqlTableRef* ref, TzrSqlDatabaseProxy& proxy, const char* what) {
  if (!ref || ref->TableName.empty()) zrSqlStatementError(std::string(what) + " needs a table");
  return std::make_unique<TzrSqlRowSource>(OpenTarget(proxy, ref->TableName, ref->Alias),
                                           ref->Alias.empty() ? ref->TableName : ref->Alias);
}

int32_t ExecuteDelete(TzrSqlDELETE& st, TzrSqlDatabaseProxy& proxy, int32_t& recordsRead, int32_t& rowsAffected) {
  auto target = OpenTargetRef(st.Target.get(), proxy, "DELETE");
  TzrSqlTableProxy& table = target->Table();
  StatementBlock block(st, proxy, target.get());
  StatementTransaction transaction(proxy);
  {
    ChosenRows chosen(proxy, table, {});  // goes before the transaction ends
    ChooseRows(*target, st.WhereCond.get(), block.Context(), recordsRead, chosen);
    for (bool ok = chosen.First(); ok; ok = chosen.Next())
      if (const int32_t code = RowChanged(table.Delete(), rowsAffected)) return code;
  }
  transaction.Commit();
  table.Cursor().ReleaseWrittenBlocksOfLargeTable();
  return 0;
}

int32_t ExecuteUpdate(TzrSqlUPDATE& st, TzrSqlDatabaseProxy& proxy, int32_t& recordsRead, int32_t& rowsAffected) {
  auto target = OpenTargetRef(st.Target.get(), proxy, "UPDATE");
  TzrSqlTableProxy& table = target->Table();
  StatementBlock block(st, proxy, target.get());
  std::vector<int32_t> fields, valueFields;
  for (int i = 0; i < st.Items->Count(); ++i) {
    const std::string& name = (*st.Items)[i]->ColumnName;
    const int32_t f = table.FieldByName(name);
    if (f < 0) zrSqlUnknownColumn(name);
    fields.push_back(f);
    if (!(*st.Items)[i]->IsDefault) valueFields.push_back(f);
  }
  StatementTransaction transaction(proxy);
  {
    ChosenRows chosen(proxy, table, valueFields);  // goes before the transaction ends
    // Every row's new values come from the row as it was (SET a = b, b = a
    // swaps) and from the table as it was.
    auto values = [&](std::vector<TzrSqlVariant>& out) {
      for (int i = 0; i < st.Items->Count(); ++i)
        if (!(*st.Items)[i]->IsDefault) out.push_back(ValueOf((*st.Items)[i]->Expression.get(), block.Context()));
    };
    ChooseRows(*target, st.WhereCond.get(), block.Context(), recordsRead, chosen, values);
    for (bool ok = chosen.First(); ok; ok = chosen.Next()) {
      size_t value = 0;
      for (int i = 0; i < st.Items->Count(); ++i) {
        if ((*st.Items)[i]->IsDefault) table.SetDefault(fields[static_cast<size_t>(i)]);
        else chosen.StoreValue(value++);
      }
      if (const int32_t code = RowChanged(table.Modify(), rowsAffected)) return code;
    }
  }
  transaction.Commit();
  table.Cursor().ReleaseWrittenBlocksOfLargeTable();
  return 0;
}

}  // namespace

void TEST_zrSqlSetRowChangedHook(TzrSqlRowChangedHook hook) { g_rowChangedHook.store(hook); }

bool zrSqlIsDataStatement(const TzrSqlRootNode& st) {
  return dynamic_cast<const TzrSqlINSERT*>(&st) || dynamic_cast<const TzrSqlUPDATE*>(&st) ||
         dynamic_cast<const TzrSqlDELETE*>(&st);
}

int32_t zrSqlExecuteData(TzrSqlRootNode& st, TzrSqlDatabaseProxy& proxy, int32_t& recordsRead,
                         int32_t& rowsAffected) {
  if (auto* i = dynamic_cast<TzrSqlINSERT*>(&st)) return ExecuteInsert(*i, proxy, rowsAffected);
  if (auto* d = dynamic_cast<TzrSqlDELETE*>(&st)) return ExecuteDelete(*d, proxy, recordsRead, rowsAffected);
  if (auto* u = dynamic_cast<TzrSqlUPDATE*>(&st)) return ExecuteUpdate(*u, proxy, recordsRead, rowsAffected);
  throw EzrSqlError("Internal error: not a data statement");
}

std::unique_ptr<TzrSqlTableProxy> zrSqlMaterializeValues(TzrSqlValueListList& rows, TzrSqlDatabaseProxy& proxy,
                                                         TzrSqlBlock* block, TzrSqlQueryContext* outer,
                                                         int32_t& recordsRead) {
  TzrSqlQueryContext ctx(proxy, block, outer);  // the values see no row of their own
  struct Count {
    TzrSqlQueryContext& ctx;
    int32_t& recordsRead;
    ~Count() { recordsRead += ctx.RecordsRead; }
  } count{ctx, recordsRead};
  int columns = 0;
  for (int r = 0; r < rows.Count(); ++r) columns = std::max(columns, rows[r]->Count());
  TzrSqlFieldDefList defs;
  for (int c = 0; c < columns; ++c) {
    TzrFieldType type = zrtBoolean;
    int32_t units = 0, decimals = 0;
    for (int r = 0; r < rows.Count(); ++r) {
      TzrSqlValueList& row = *rows[r];
      if (c >= row.Count() || !row[c]->Expression) continue;  // NULL, DEFAULT or no item
      TzrSqlSimpleExpression& e = *row[c]->Expression;
      type = zrSqlCombineFieldTypes(type, e.GetFieldType());
      units = std::max(units, e.GetSize());
      decimals = std::max(decimals, e.GetDecimals());
    }
    defs.AddField("Value_" + std::to_string(c + 1), std::string(), zrSqlResultFieldType(type), units, decimals, false);
  }
  // Every value is computed before the table is made.
  std::vector<std::vector<TzrSqlVariant>> values;
  for (int r = 0; r < rows.Count(); ++r) {
    TzrSqlValueList& row = *rows[r];
    std::vector<TzrSqlVariant> out(static_cast<size_t>(columns));
    for (int c = 0; c < row.Count(); ++c) out[static_cast<size_t>(c)] = ValueOf(row[c]->Expression.get(), ctx);
    values.push_back(std::move(out));
  }
  TzrServerDataDict dict;
  defs.AddToDictionary(dict, false, false);
  TzrServerCursor* cursor = TzrServerCursor::CreateTemporary(proxy.Database(), dict, GetTimeRemaining());
  auto table = TzrSqlTableProxy::Adopt(proxy, cursor, std::string(), std::string());
  for (const std::vector<TzrSqlVariant>& row : values) {
    table->InitRecord();
    for (size_t c = 0; c < row.size(); ++c) table->SetValue(static_cast<int32_t>(c), row[c]);
    if (const int32_t code = table->Insert()) throw EzrSqlTableProxyException(code);
  }
  return table;
}
