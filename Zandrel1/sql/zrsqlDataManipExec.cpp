// INSERT, UPDATE and DELETE.
#include "zrsqlDataManipExec.h"

#include <algorithm>

#include "zrsqlBlock.h"
#include "zrsqlExprEval.h"
#include "zrsqlFieldDefs.h"
#include "zrsqlSelectExec.h"
#include "zrsrServerCursor.h"
#include "zrsqlTableProxy.h"
#include "zrsrTimeoutHandling.h"

namespace {

// A source row of INSERT must not be wider than the target's columns (a
// narrower one is refused too).
void CheckSourceWidth(size_t source, size_t target) {
  if (source > target)
    throw EzrSqlError("Column number mismatch. Source has more columns than target (" + std::to_string(source) +
                      " vs " + std::to_string(target) + ")");
  if (source < target) zrSqlStatementError("The number of values does not match the number of columns");
}

// Values of the target table's current row.
class RowContext final : public TzrSqlEvalContext {
 public:
  RowContext(TzrSqlTableProxy* table, TzrSqlDatabaseProxy& proxy) : table_(table), proxy_(proxy) {}
  void FieldValue(TzrSqlFieldRef& ref, TzrSqlVariant& value) override {
    auto* f = dynamic_cast<TzrSqlTableFieldProxy*>(ref.GetResolvedField());
    if (!f || !table_) zrSqlUnknownColumn(ref.TableName, ref.FieldName);
    value = f->Table().GetValue(f->FieldNumber());
  }
  const std::vector<TzrSqlVariant>& SubQueryColumn(TzrSqlSELECT&) override {
    throw EzrSqlException(zrecCapabilityNotSupported, "Error in statement: sub-queries are not available");
  }
  bool TableExpressionIsUnique(TzrSqlTableExp&) override {
    throw EzrSqlException(zrecCapabilityNotSupported, "Error in statement: sub-queries are not available");
  }
  std::string SessionUserName() override { return proxy_.GetUserName(); }
  void LastIdentity(TzrSqlVariant& value) override { value = proxy_.GetLastIdentity(); }

 private:
  TzrSqlTableProxy* table_;
  TzrSqlDatabaseProxy& proxy_;
};

// While it lives, the statement's field references resolve to the table's
// columns; resolutions are dropped at both ends (the table goes with it).
class TableScope {
 public:
  TableScope(TzrSqlRootNode& statement, TzrSqlTableProxy* table) : statement_(statement) {
    ClearResolved();
    if (TzrSqlBlock* block = statement.GetBlock())
      block->SetFieldResolver([table](const std::string& qualifier, const std::string& field) -> TzrSqlFieldProxy* {
        if (!table || (!qualifier.empty() && !table->Answers(qualifier))) zrSqlUnknownColumn(qualifier, field);
        const int32_t i = table->FieldByName(field);
        if (i < 0) {
          if (qualifier.empty()) zrSqlUnknownColumn(field);
          zrSqlUnknownColumn(qualifier, field);
        }
        return table->FieldProxy(i);
      });
  }
  ~TableScope() {
    ClearResolved();
    if (TzrSqlBlock* block = statement_.GetBlock()) block->SetFieldResolver(nullptr);
  }

 private:
  void ClearResolved() {
    statement_.EnumNodes(true, [](TzrSqlNode& n) {
      if (auto* ref = dynamic_cast<TzrSqlFieldRef*>(&n)) ref->ClearResolved();
    });
  }
  TzrSqlRootNode& statement_;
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

TzrSqlVariant ValueOf(TzrSqlSimpleExpression* e, RowContext& ctx) {
  TzrSqlVariant v;
  if (e) zrSqlComputeExpression(*e, ctx, v);
  return v;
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
  TzrSqlValueListList* rows = st.DefaultValues || !st.Source ? nullptr : st.Source->PlainValues();
  struct Cell {
    bool isDefault;
    TzrSqlVariant value;
  };
  std::vector<std::vector<Cell>> cells;
  if (!st.DefaultValues && !rows) {
    // A query: its whole result is taken before the first row is written,
    // so a table inserted into itself gains each of its rows once.
    if (!st.Source) zrSqlStatementError("INSERT without values");
    std::unique_ptr<TzrSqlCursor> result;
    int32_t read = 0;
    if (const int32_t code = zrSqlExecuteQuery(*st.Source, proxy, result, read)) return code;
    auto source = TzrSqlTableProxy::Wrap(proxy, static_cast<TzrServerCursor*>(result->Get()));
    CheckSourceWidth(static_cast<size_t>(source->FieldCount()), columns.size());
    for (bool ok = source->First(); ok; ok = source->Next()) {
      std::vector<Cell> out;
      for (int32_t c = 0; c < source->FieldCount(); ++c) out.push_back({false, source->GetValue(c)});
      cells.push_back(std::move(out));
    }
  }

  TableScope scope(st, nullptr);  // the values see no row
  RowContext ctx(nullptr, proxy);
  // Every value is computed before the first row is written.
  for (int r = 0; rows && r < rows->Count(); ++r) {
    TzrSqlValueList& row = *(*rows)[r];
    CheckSourceWidth(static_cast<size_t>(row.Count()), columns.size());
    std::vector<Cell> out;
    for (int c = 0; c < row.Count(); ++c) {
      TzrSqlValueItem& item = *row[c];
      out.push_back({item.IsDefault, item.IsDefault ? TzrSqlVariant() : ValueOf(item.Expression.get(), ctx)});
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
    if (const int32_t code = table->Insert()) {
      rowsAffected = 0;
      return code;  // the transaction rolls back every row
    }
    ++rowsAffected;
  }
  transaction.Commit();
  return 0;
}

// The rows of the target that the WHERE condition takes, as bookmarks.
std::vector<std::vector<uint8_t>> ChosenRows(TzrSqlTableProxy& table, TzrSqlCondExp* where, RowContext& ctx,
                                             int32_t& recordsRead) {
  std::vector<std::vector<uint8_t>> marks;
  for (bool ok = table.First(); ok; ok = table.Next()) {
    ++recordsRead;
    if (!where || where->Accepts(ctx)) marks.push_back(table.Bookmark());
  }
  return marks;
}

int32_t ExecuteDelete(TzrSqlDELETE& st, TzrSqlDatabaseProxy& proxy, int32_t& recordsRead, int32_t& rowsAffected) {
  if (!st.Target || st.Target->TableName.empty()) zrSqlStatementError("DELETE needs a table");
  auto table = OpenTarget(proxy, st.Target->TableName, st.Target->Alias);
  TableScope scope(st, table.get());
  RowContext ctx(table.get(), proxy);
  StatementTransaction transaction(proxy);
  for (const auto& mark : ChosenRows(*table, st.WhereCond.get(), ctx, recordsRead)) {
    table->GotoBookmark(mark);
    if (const int32_t code = table->Delete()) {
      rowsAffected = 0;
      return code;
    }
    ++rowsAffected;
  }
  transaction.Commit();
  return 0;
}

int32_t ExecuteUpdate(TzrSqlUPDATE& st, TzrSqlDatabaseProxy& proxy, int32_t& recordsRead, int32_t& rowsAffected) {
  if (!st.Target || st.Target->TableName.empty()) zrSqlStatementError("UPDATE needs a table");
  auto table = OpenTarget(proxy, st.Target->TableName, st.Target->Alias);
  TableScope scope(st, table.get());
  RowContext ctx(table.get(), proxy);
  std::vector<int32_t> fields;
  for (int i = 0; i < st.Items->Count(); ++i) {
    const std::string& name = (*st.Items)[i]->ColumnName;
    const int32_t f = table->FieldByName(name);
    if (f < 0) zrSqlUnknownColumn(name);
    fields.push_back(f);
  }
  StatementTransaction transaction(proxy);
  for (const auto& mark : ChosenRows(*table, st.WhereCond.get(), ctx, recordsRead)) {
    table->GotoBookmark(mark);
    std::vector<TzrSqlVariant> values;  // from the row as it was
    for (int i = 0; i < st.Items->Count(); ++i) values.push_back(ValueOf((*st.Items)[i]->Expression.get(), ctx));
    for (int i = 0; i < st.Items->Count(); ++i) {
      if ((*st.Items)[i]->IsDefault) table->SetDefault(fields[static_cast<size_t>(i)]);
      else table->SetValue(fields[static_cast<size_t>(i)], values[static_cast<size_t>(i)]);
    }
    if (const int32_t code = table->Modify()) {
      rowsAffected = 0;
      return code;
    }
    ++rowsAffected;
  }
  transaction.Commit();
  return 0;
}

}  // namespace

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

std::unique_ptr<TzrSqlTableProxy> zrSqlMaterializeValues(TzrSqlValueListList& rows, TzrSqlDatabaseProxy& proxy) {
  RowContext ctx(nullptr, proxy);  // the values see no row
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
    defs.AddField("Value_" + std::to_string(c + 1), std::string(), type, units, decimals, false);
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
