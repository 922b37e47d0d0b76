// The query pipeline: sources, row loop, grouping, select items, DISTINCT,
// ORDER BY, TOP, sinks; name resolution over nested query blocks.
#include "zrsqlQueryRunner.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <typeinfo>

#include "zrllCollation.h"
#include "zrsqlBlock.h"
#include "zrsqlDataManipExec.h"
#include "zrsqlExprEval.h"
#include "zrsqlGrouping.h"
#include "zrsqlJoinExec.h"
#include "zrsqlNames.h"
#include "zrsqlRowBuilder.h"
#include "zrsqlUnion.h"
#include "zrsrServerCursor.h"
#include "zrsrTimeoutHandling.h"

namespace {

[[noreturn]] void NotAvailable(const std::string& what) {
  throw EzrSqlException(zrecCapabilityNotSupported, "Error in statement: " + what + " is not available");
}

// Texts and byte arrays keep a size; 0 means the widest short string.
int32_t UnitsFor(TzrFieldType t, int32_t size) {
  if (t == zrtShortString || t == zrtNullString || t == zrtWideString || t == zrtByteArray)
    return size > 0 ? size : 255;
  return size;
}

// Thrown by a sink's refusal to take more rows; ends the row loop.
struct StopRun {};

std::atomic<uint64_t> g_statementMemoryLimit{0};  // zrSqlStatementMemoryLimit

}  // namespace

void zrSqlSetStatementMemoryLimit(uint64_t bytes) { g_statementMemoryLimit.store(bytes); }
uint64_t zrSqlStatementMemoryLimit() { return g_statementMemoryLimit.load(); }

size_t zrSqlHeapBytes(const TzrSqlVariant& v) {
  const std::string emptyText;
  const std::u16string emptyWide;
  // A text within its short-string room holds nothing outside the value.
  return (v.Str.capacity() > emptyText.capacity() ? v.Str.capacity() : 0) +
         (v.Wide.capacity() > emptyWide.capacity() ? v.Wide.capacity() * sizeof(char16_t) : 0);
}

// --- Row sources -------------------------------------------------------------------------------

TzrSqlRowSource::TzrSqlRowSource(std::unique_ptr<TzrSqlTableProxy> table, std::string qualifier)
    : table_(std::move(table)), qualifier_(std::move(qualifier)) {}

void TzrSqlRowSource::AddOrigin(std::string qualifier, std::string column, int32_t field) {
  origins_.push_back({std::move(qualifier), std::move(column), field});
}

bool TzrSqlRowSource::Answers(const std::string& qualifier) const {
  if (SameTextIgnoringCase(qualifier, qualifier_)) return true;
  return std::ranges::any_of(origins_, [&](const Origin& o) { return SameTextIgnoringCase(o.Qualifier, qualifier); });
}

int32_t TzrSqlRowSource::FieldOf(const std::string& qualifier, const std::string& column) const {
  if (qualifier.empty() || SameTextIgnoringCase(qualifier, qualifier_)) {
    const int32_t f = table_->FieldByName(column);
    if (f >= 0 || !qualifier.empty()) return f;
  }
  for (const Origin& o : origins_)
    if ((qualifier.empty() || SameTextIgnoringCase(o.Qualifier, qualifier)) && SameTextIgnoringCase(o.Column, column))
      return o.Field;
  return -1;
}

std::vector<int32_t> TzrSqlRowSource::FieldsOf(const std::string& qualifier) const {
  std::vector<int32_t> out;
  if (SameTextIgnoringCase(qualifier, qualifier_)) {
    for (int32_t f = 0; f < table_->FieldCount(); ++f) out.push_back(f);
    return out;
  }
  for (const Origin& o : origins_)
    if (SameTextIgnoringCase(o.Qualifier, qualifier) && std::ranges::find(out, o.Field) == out.end())
      out.push_back(o.Field);
  std::ranges::sort(out);
  return out;
}

void TzrSqlRowSource::SetNullRow() {
  table_->InitRecord();
  nullRow_ = true;
}

int64_t TzrSqlRowSource::GetRecordRef() const {
  if (nullRow_) return 0;
  return static_cast<int64_t>(table_->Cursor().Path().m_ref) + 1;
}

// --- Scopes ----------------------------------------------------------------------------------

TzrSqlQueryScope::TzrSqlQueryScope(TzrSqlBlock* block, TzrSqlQueryScope* outer) : block_(block), outer_(outer) {
  Install();
}

TzrSqlQueryScope::~TzrSqlQueryScope() { Uninstall(); }

void TzrSqlQueryScope::Uninstall() {
  if (!block_) return;
  if (outer_) outer_->Install();
  else block_->SetFieldResolver(nullptr);
}

void TzrSqlQueryScope::Install() {
  if (block_)
    block_->SetFieldResolver(
        [this](const std::string& table, const std::string& field) { return Resolve(table, field); });
}

TzrSqlFieldProxy* TzrSqlQueryScope::Find(const std::string& table, const std::string& field) const {
  for (TzrSqlRowSource* s : sources_) {
    const int32_t f = s->FieldOf(table, field);
    if (f >= 0) return s->Table().FieldProxy(f);
  }
  if (!outer_) return nullptr;
  TzrSqlFieldProxy* f = outer_->Find(table, field);
  if (f) outer_->answeredNested_ = true;
  return f;
}

TzrSqlFieldProxy* TzrSqlQueryScope::Resolve(const std::string& table, const std::string& field) const {
  if (TzrSqlFieldProxy* f = Find(table, field)) return f;
  if (table.empty()) zrSqlUnknownColumn(field);
  // A qualifier that names no table in scope, or a table without the column.
  for (const TzrSqlQueryScope* s = this; s; s = s->outer_)
    if (std::ranges::any_of(s->sources_, [&](const TzrSqlRowSource* r) { return r->Answers(table); }))
      zrSqlUnknownColumn(table, field);
  zrSqlInvalidColumnReference(table + "." + field);
}

void zrSqlForgetResolvedFields(TzrSqlNode& node) {
  node.EnumNodes(true, [](TzrSqlNode& n) {
    if (TzrSqlFieldRef* r = zrSqlAsFieldRef(n)) r->ClearResolved();
  });
}

// --- Evaluation context ------------------------------------------------------------------------

namespace {
thread_local TzrSqlQueryContext* g_currentContext = nullptr;  // contexts nest strictly on a thread
std::atomic<uint64_t> g_runSerials{0};                          // the last run's serial
}  // namespace

TzrSqlQueryContext::TzrSqlQueryContext(TzrSqlDatabaseProxy& proxy, TzrSqlBlock* block, TzrSqlQueryContext* outer)
    : proxy_(proxy),
      block_(block),
      outer_(outer),
      scope_(block, outer ? &outer->Scope() : nullptr),
      serial_(g_runSerials.fetch_add(1, std::memory_order_relaxed) + 1) {
  if (outer) UseIndexes = outer->UseIndexes;
  previous_ = g_currentContext;
  g_currentContext = this;
}

TzrSqlQueryContext::~TzrSqlQueryContext() {
  SubQueries.reset();  // kept sub-queries read this context's scope while they close
  g_currentContext = previous_;
}

void TzrSqlQueryContext::Enter() {
  previous_ = g_currentContext;
  g_currentContext = this;
  scope_.Install();
}

void TzrSqlQueryContext::Leave() {
  scope_.Uninstall();
  g_currentContext = previous_;
}

TzrSqlQueryContext* TzrSqlQueryContext::Current() { return g_currentContext; }

namespace {

// The table field a reference is resolved to; null when it is resolved to
// nothing else (per row and column: the exact type, the class being final,
// instead of a cast).
TzrSqlTableFieldProxy* ResolvedTableField(TzrSqlFieldRef& ref) {
  TzrSqlFieldProxy* resolved = ref.GetResolvedField();
  if (!resolved || typeid(*resolved) != typeid(TzrSqlTableFieldProxy)) return nullptr;
  return static_cast<TzrSqlTableFieldProxy*>(resolved);
}

}  // namespace

void TzrSqlQueryContext::FieldValue(TzrSqlFieldRef& ref, TzrSqlVariant& value) {
  TzrSqlTableFieldProxy* f = ResolvedTableField(ref);
  if (!f) zrSqlUnknownColumn(ref.TableName, ref.FieldName);
  value = f->Table().GetValue(f->FieldNumber());
}

bool TzrSqlQueryContext::IntegerFieldValue(TzrSqlFieldRef& ref, int64_t& value) {
  TzrSqlTableFieldProxy* f = ResolvedTableField(ref);
  return f && f->Table().IntegerValue(f->FieldNumber(), value);
}

bool TzrSqlQueryContext::ColumnSource(TzrSqlFieldRef& ref, const TzrSqlTableProxy*& table, int32_t& field) {
  TzrSqlTableFieldProxy* f = ResolvedTableField(ref);
  if (!f) return false;
  table = &f->Table();
  field = f->FieldNumber();
  return true;
}

bool TzrSqlQueryContext::TextFieldValue(TzrSqlFieldRef& ref, std::string_view& text, bool& null) {
  TzrSqlTableFieldProxy* f = ResolvedTableField(ref);
  return f && f->Table().TextValue(f->FieldNumber(), text, null);
}

// --- Result tables -----------------------------------------------------------------------------

namespace {

void DictionaryOf(const std::vector<TzrSqlResultColumn>& columns, TzrServerDataDict& dict) {
  for (const TzrSqlResultColumn& c : columns)
    dict.AddField(c.Name, std::string(), zrSqlResultFieldType(c.Type), UnitsFor(c.Type, c.Size), c.Decimals, false);
}

void InsertRow(TzrSqlTableProxy& table, const std::vector<TzrSqlVariant>& values) {
  table.InitRecord();
  for (size_t c = 0; c < values.size(); ++c) table.SetValue(static_cast<int32_t>(c), values[c]);
  if (const int32_t code = table.Insert()) throw EzrSqlTableProxyException(code);
}

// Writes the rows into a new temporary table.
class TableSink final : public TzrSqlRowSink {
 public:
  TableSink(TzrSqlDatabaseProxy& proxy, std::string qualifier, std::vector<std::string> names)
      : proxy_(proxy), qualifier_(std::move(qualifier)), names_(std::move(names)) {}
  void Columns(const std::vector<TzrSqlResultColumn>& columns) override {
    std::vector<TzrSqlResultColumn> named = columns;
    if (!names_.empty() && names_.size() != named.size())
      zrSqlStatementError("The derived table " + qualifier_ + " names " + std::to_string(names_.size()) +
                          " columns but has " + std::to_string(named.size()));
    for (size_t i = 0; i < names_.size(); ++i) named[i].Name = names_[i];
    table = zrSqlCreateResultTable(proxy_, named, qualifier_);
  }
  bool Row(std::vector<TzrSqlVariant>& values) override {
    InsertRow(*table, values);
    return true;
  }
  std::unique_ptr<TzrSqlTableProxy> table;

 private:
  TzrSqlDatabaseProxy& proxy_;
  std::string qualifier_;
  std::vector<std::string> names_;
};

}  // namespace

namespace {
std::atomic<int64_t> g_resultTablesMade{0};
}  // namespace

int64_t TEST_zrSqlResultTablesMade() { return g_resultTablesMade.load(std::memory_order_relaxed); }

std::unique_ptr<TzrSqlTableProxy> zrSqlCreateResultTable(TzrSqlDatabaseProxy& proxy,
                                                         const std::vector<TzrSqlResultColumn>& columns,
                                                         const std::string& qualifier) {
  g_resultTablesMade.fetch_add(1, std::memory_order_relaxed);
  TzrServerDataDict dict;
  DictionaryOf(columns, dict);
  TzrServerCursor* cursor = TzrServerCursor::CreateTemporary(proxy.Database(), dict, GetTimeRemaining());
  return TzrSqlTableProxy::Adopt(proxy, cursor, qualifier, std::string());
}

std::unique_ptr<TzrSqlRowSource> zrSqlMaterialize(TzrSqlTableExp& expression, TzrSqlDatabaseProxy& proxy,
                                                  TzrSqlQueryContext* outer, const std::string& qualifier,
                                                  const std::vector<std::string>& columnNames, int32_t& recordsRead) {
  TableSink sink(proxy, qualifier, columnNames);
  zrSqlRunTableExp(expression, proxy, outer, sink, recordsRead);
  if (!sink.table) throw EzrSqlError("Internal error: a table expression without columns");
  return std::make_unique<TzrSqlRowSource>(std::move(sink.table), qualifier);
}

// --- SELECT ------------------------------------------------------------------------------------

void TzrSqlSelectRun::BuildColumns() {
  TzrSqlSELECT& sel = Select;
  for (int i = 0; i < sel.SelectionList->Count(); ++i) {
    TzrSqlSelection& item = *(*sel.SelectionList)[i];
    TzrSqlFac* lone = item.Expression ? item.Expression->LoneFactor() : nullptr;
    auto* colFac = dynamic_cast<TzrSqlFacColumn*>(lone);
    if (colFac && colFac->Ref() && colFac->Ref()->FieldName.empty() && !colFac->Negated) {
      // A star: every column of every source, or of the sources the qualifier names.
      const std::string& q = colFac->Ref()->TableName;
      bool found = false;
      for (auto& s : Sources) {
        std::vector<int32_t> fields;
        if (q.empty()) {
          for (int32_t f = 0; f < s->Table().FieldCount(); ++f) fields.push_back(f);
        } else {
          fields = s->FieldsOf(q);
        }
        found = found || !fields.empty() || (!q.empty() && s->Answers(q));
        for (int32_t f : fields) {
          const TzrFieldDescriptor& d = *s->Table().Dictionary().Field(f);
          Columns.push_back({{d.name, d.fieldType, d.units, d.decimals}, nullptr, s.get(), f});
        }
        if (!q.empty() && found) break;
      }
      if (!q.empty() && !found) zrSqlUnknownColumn(q, "*");
      if (q.empty() && Sources.empty()) zrSqlStatementError("SELECT * needs a table");
      continue;
    }
    if (!item.Expression) zrSqlStatementError("Select item without an expression");
    TzrSqlOutColumn c;
    c.Expression = item.Expression.get();
    c.Result.Name = item.AliasColumn ? item.AliasColumn->Name : item.Expression->ColumnTitle(false);
    c.Result.Type = item.Expression->GetFieldType();
    if (c.Result.Type == zrtInterval) {
      // An interval literal is no value of its own: it shifts a date.
      std::string text = item.Expression->EmitSQL();
      text.erase(0, text.find_first_not_of(' '));
      zrSqlStatementError("An interval can only shift a date or time: " + text);
    }
    c.Result.Size = item.Expression->GetSize();
    c.Result.Decimals = item.Expression->GetDecimals();
    Columns.push_back(c);
  }
  // Names are unique in a result table: a name already taken gives way to
  // the column's long name (qualified by its table: t.a, SUM(t.b)), and
  // when that is taken too, to the long name with "_2", "_3", ...
  for (size_t i = 0; i < Columns.size(); ++i) {
    auto taken = [&](const std::string& name) {
      for (size_t j = 0; j < i; ++j)
        if (SameTextIgnoringCase(Columns[j].Result.Name, name)) return true;
      return false;
    };
    TzrSqlOutColumn& c = Columns[i];
    std::string name = c.Result.Name.empty() ? "EXPR" : c.Result.Name;
    if (taken(name)) {
      std::string base = name;
      if (c.Expression)
        base = c.Expression->ColumnTitle(true);
      else if (c.Source && !c.Source->Qualifier().empty())
        base = c.Source->Qualifier() + "." + name;
      name = base;
      for (int n = 2; taken(name); ++n) name = base + "_" + std::to_string(n);
    }
    c.Result.Name = name;
  }
}

int zrSqlCompareOrderValues(const TzrSqlOrderKey& key, const TzrSqlVariant& x, const TzrSqlVariant& y) {
  if (x.IsNull() || y.IsNull()) return x.IsNull() == y.IsNull() ? 0 : x.IsNull() ? -1 : 1;
  using K = TzrSqlKind;
  const bool xText = x.Kind == K::String || x.Kind == K::WideString;
  const bool yText = y.Kind == K::String || y.Kind == K::WideString;
  int c = 0;
  if (xText && yText) {
    if (x.Kind == K::String && y.Kind == K::String) {
      c = zr::CompareKeyText8(key.Locale, key.CompareFlags, x.Str, y.Str);
    } else {
      const std::u16string a = x.Kind == K::WideString ? x.Wide : zr::Cp1252ToWide(x.Str);
      const std::u16string b = y.Kind == K::WideString ? y.Wide : zr::Cp1252ToWide(y.Str);
      c = zr::CompareTextW(key.Locale, key.CompareFlags, a, b);
    }
  } else {
    c = zrSqlCompareGeneral(x, y);
  }
  return key.Descending ? -c : c;
}

int zrSqlOrderTieBreak(const TzrSqlOrderKey& key, const TzrSqlVariant& x, const TzrSqlVariant& y) {
  using K = TzrSqlKind;
  const bool xText = x.Kind == K::String || x.Kind == K::WideString;
  const bool yText = y.Kind == K::String || y.Kind == K::WideString;
  if (!xText || !yText) return 0;
  int c = 0;
  if (x.Kind == K::String && y.Kind == K::String) {
    c = zr::CompareKeyText8(0, 0, x.Str, y.Str);
  } else {
    const std::u16string a = x.Kind == K::WideString ? x.Wide : zr::Cp1252ToWide(x.Str);
    const std::u16string b = y.Kind == K::WideString ? y.Wide : zr::Cp1252ToWide(y.Str);
    c = a < b ? -1 : b < a ? 1 : 0;
  }
  return key.Descending ? -c : c;
}

void TzrSqlSelectRun::BuildKeys() {
  TzrSqlSELECT& sel = Select;
  const int32_t proxyLocale = Context.Proxy().LocaleId();
  for (int i = 0; sel.OrderList && i < sel.OrderList->Count(); ++i) {
    TzrSqlOrderItem& o = *(*sel.OrderList)[i];
    TzrSqlOrderKey k;
    k.Descending = o.Descending;
    // The text order: a plain text key (bytes, case folded when asked)
    // only when neither the database nor the item names a locale or a
    // collation option; otherwise the collation of the item's locale, else
    // the database's.
    const bool extended = !o.Locale.empty() || o.IgnoreKanaType || o.IgnoreNonSpace || o.IgnoreSymbols ||
                          o.IgnoreWidth || o.UseStringSort;
    if (proxyLocale != 0 || extended) {
      k.Locale = zr::ResolveLocaleId(o.LocaleID() != 0 ? o.LocaleID() : proxyLocale);
      if (o.IgnoreKanaType) k.CompareFlags |= zr::zrCmpIgnoreKanaType;
      if (o.IgnoreNonSpace) k.CompareFlags |= zr::zrCmpIgnoreNonSpace;
      if (o.IgnoreSymbols) k.CompareFlags |= zr::zrCmpIgnoreSymbols;
      if (o.IgnoreWidth) k.CompareFlags |= zr::zrCmpIgnoreWidth;
      if (o.UseStringSort) k.CompareFlags |= zr::zrCmpStringSort;
    }
    if (o.IgnoreCase) k.CompareFlags |= zr::zrCmpIgnoreCase;
    if (!o.Column) {
      const int32_t pos = std::atoi(o.Position.c_str());
      if (pos < 1 || pos > static_cast<int32_t>(Columns.size()))
        zrSqlStatementError("ORDER BY position " + o.Position + " is out of range");
      k.Column = pos - 1;
    } else {
      const std::string& name = o.Column->ColumnName;
      for (size_t c = 0; c < Columns.size() && k.Column < 0; ++c)
        if (o.Column->TableName.empty() && SameTextIgnoringCase(Columns[c].Result.Name, name))
          k.Column = static_cast<int32_t>(c);
      // A qualified name of a star's column is that output column.
      for (size_t c = 0; c < Columns.size() && k.Column < 0; ++c)
        if (!o.Column->TableName.empty() && Columns[c].Source &&
            Columns[c].Source->FieldOf(o.Column->TableName, name) == Columns[c].Field)
          k.Column = static_cast<int32_t>(c);
      // A qualified name of a selected column (t.c, or a.c through t's
      // alias a) is that output column; a grouped query has no other rows
      // to order by, so the column's name alone finds it there.
      if (k.Column < 0 && !o.Column->TableName.empty()) {
        const std::string& table = o.Column->TableName;
        TzrSqlFieldProxy* named = Context.Scope().Find(table, name);
        for (size_t c = 0; c < Columns.size() && k.Column < 0; ++c) {
          TzrSqlFieldRef* ref = Columns[c].Expression ? zrSqlLoneColumnRef(*Columns[c].Expression) : nullptr;
          if (!ref || ref->FieldName.empty()) continue;
          if ((SameTextIgnoringCase(ref->TableName, table) && SameTextIgnoringCase(ref->FieldName, name)) ||
              (named && Context.Scope().Find(ref->TableName, ref->FieldName) == named))
            k.Column = static_cast<int32_t>(c);
        }
        for (size_t c = 0; c < Columns.size() && k.Column < 0 && zrSqlIsGroupedQuery(sel); ++c)
          if (SameTextIgnoringCase(Columns[c].Result.Name, name)) k.Column = static_cast<int32_t>(c);
      }
      if (k.Column < 0) k.Field = Context.Scope().Resolve(o.Column->TableName, name);
    }
    Keys.push_back(k);
  }
}

void TzrSqlSelectRun::CurrentValues(std::vector<TzrSqlVariant>& values) {
  values.clear();
  values.reserve(Columns.size());
  for (const TzrSqlOutColumn& c : Columns) {
    TzrSqlVariant v;
    if (c.Expression) zrSqlComputeExpression(*c.Expression, Context, v);
    else v = c.Source->Table().GetValue(c.Field);
    values.push_back(std::move(v));
  }
}

bool TzrSqlSelectRun::FieldImages(std::vector<TzrSqlTableProxy*>& tables) {
  tables.clear();
  imageFields_.clear();
  auto none = [&] {
    tables.clear();
    return false;
  };
  for (const TzrSqlOutColumn& c : Columns) {
    TzrSqlTableProxy* table = nullptr;
    int32_t field = -1;
    if (!c.Expression) {
      if (!c.Source) return none();
      table = &c.Source->Table();
      field = c.Field;
    } else {
      if (c.Expression->BoundColumn >= 0) return none();
      TzrSqlFieldRef* ref = zrSqlLoneColumnRef(*c.Expression);
      TzrSqlTableFieldProxy* f = ref ? ResolvedTableField(*ref) : nullptr;
      if (!f) return none();
      table = &f->Table();
      field = f->FieldNumber();
    }
    tables.push_back(table);
    imageFields_.push_back({&table->Dictionary(), field});
  }
  return !tables.empty();
}

TzrSqlOutRow TzrSqlSelectRun::CurrentRow() {
  TzrSqlOutRow row;
  CurrentValues(row.Values);
  for (const TzrSqlOrderKey& k : Keys) {
    if (!k.Field) {
      row.Hidden.emplace_back();
      continue;
    }
    auto* f = dynamic_cast<TzrSqlTableFieldProxy*>(k.Field);
    row.Hidden.push_back(f ? f->Table().GetValue(f->FieldNumber()) : TzrSqlVariant());
  }
  return row;
}

TzrSqlSelectRun::TzrSqlSelectRun(TzrSqlSELECT& select, TzrSqlQueryContext& context)
    : Select(select), Context(context) {}

TzrSqlSelectRun::~TzrSqlSelectRun() = default;

void TzrSqlSelectRun::Prepare() {
  BuildColumns();
  BuildKeys();
  grouping_ = zrSqlMakeGrouping(*this);
  if (!grouping_)
    for (const TzrSqlOutColumn& c : Columns)
      if (c.Expression && zrSqlHasAggregate(*c.Expression)) NotAvailable("An aggregate");
  for (const TzrSqlOutColumn& c : Columns) shape_.push_back(c.Result);
  builder_ = std::make_unique<TzrSqlRowBuilder>(Context.Block(), Context, Select.WhereCond.get());
  builder_->KeepPlan(KeepPlan);
  for (auto& s : Sources) builder_->AddRange(*s);
  prepared_ = true;
}

namespace {

// The rows of a sorted SELECT whose columns are all plain table fields,
// kept as the bytes their fields use (a text without the room after it)
// instead of as values. Row(row) gives them back as the sink's
// RowOfFieldBytes takes them, which stores what RowOfRecords would have
// stored from the source records.
class KeptFieldImages {
 public:
  KeptFieldImages(const std::vector<TzrSqlTableProxy*>& tables, const std::vector<TzrSqlFieldImage>& fields) {
    for (size_t c = 0; c < tables.size(); ++c) {
      const TzrFieldDescriptor& d = *fields[c].Dictionary->Field(fields[c].Field);
      columns_.push_back({tables[c], fields[c].Dictionary, fields[c].Field, d.offset, d.length, d.fieldType});
    }
    row_.resize(columns_.size());
  }
  // Keeps the sources' current row.
  void Keep() {
    starts_.push_back(bytes_.size());
    for (const Column& c : columns_) {
      const uint8_t* record = c.table->RecordImage();
      const bool isNull = c.dict->FieldNullBit(c.field, record);
      bytes_.push_back(isNull ? 0 : 1);
      if (isNull) continue;
      const uint8_t* from = record + c.offset;
      std::string_view text;
      if (zrSqlFieldBufferText(from, c.type, c.length, text)) {
        const auto n = static_cast<uint32_t>(text.size());
        Append(&n, sizeof n);
        Append(text.data(), n);
      } else {
        Append(from, static_cast<size_t>(c.length));
      }
    }
  }
  size_t Count() const { return starts_.size(); }
  // The memory the kept rows hold, in bytes.
  uint64_t BytesHeld() const { return bytes_.capacity() + starts_.capacity() * sizeof(size_t); }
  // A kept row's columns; valid until the next call.
  const std::vector<TzrSqlFieldBytes>& Row(size_t row) {
    const uint8_t* p = bytes_.data() + starts_[row];
    for (size_t c = 0; c < columns_.size(); ++c) {
      const Column& m = columns_[c];
      TzrSqlFieldBytes& out = row_[c];
      out = {};
      if (*p++ == 0) continue;
      uint32_t n = static_cast<uint32_t>(m.length);
      if (m.type == zrtShortString || m.type == zrtNullString) {
        std::memcpy(&n, p, sizeof n);
        p += sizeof n;
      }
      out = {p, n};
      p += n;
    }
    return row_;
  }

 private:
  struct Column {
    TzrSqlTableProxy* table;
    const TzrDataDictionary* dict;
    int32_t field, offset, length;
    TzrFieldType type;
  };
  void Append(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    bytes_.insert(bytes_.end(), b, b + n);
  }
  std::vector<Column> columns_;
  std::vector<uint8_t> bytes_;
  std::vector<size_t> starts_;  // of each row in bytes_
  std::vector<TzrSqlFieldBytes> row_;
};

// Whether the first keys of the rows (values[r * keys]) are all Doubles, or
// all integers; false without keys or rows.
bool NumbersOfOneKind(const std::vector<TzrSqlVariant>& values, size_t keys, size_t count) {
  if (keys == 0 || count == 0) return false;
  const bool doubles = values[0].Kind == TzrSqlKind::Double;
  if (!doubles && !values[0].IsInteger()) return false;
  for (size_t r = 0; r < count; ++r) {
    const TzrSqlVariant& v = values[r * keys];
    if (doubles ? v.Kind != TzrSqlKind::Double : !v.IsInteger()) return false;
  }
  return true;
}

}  // namespace

void TzrSqlSelectRun::Run(TzrSqlRowSink& sink) {
  TzrSqlSELECT& sel = Select;
  if (!prepared_) Prepare();
  else if (grouping_) grouping_->Reset();
  TzrSqlGrouping* grouping = grouping_.get();
  sink.Columns(shape_);

  // TOP n: n rows; a count that does not read as a 64-bit integer keeps
  // every row.
  int64_t top = -1;
  if (!sel.TopText.empty()) {
    const char* end = sel.TopText.data() + sel.TopText.size();
    const auto r = std::from_chars(sel.TopText.data(), end, top);
    if (r.ec != std::errc() || r.ptr != end) top = -1;
    else top = std::max<int64_t>(top, 0);
  }
  // Rows stream straight to the sink when nothing needs them all first.
  const bool stream = !grouping && !sel.Distinct && Keys.empty() && !sel.TopPercent;
  std::vector<TzrSqlOutRow> rows;
  std::vector<TzrSqlVariant> streamed;  // a streamed row's values, its room kept for the next
  // Columns that are all plain table fields may go to the sink as record
  // images, without values in between.
  std::vector<TzrSqlTableProxy*> imageTables;
  std::vector<const uint8_t*> images;
  if (stream && FieldImages(imageTables) && !sink.TakesFieldImages(imageFields_))
    imageTables.clear();
  // Sorted rows of plain table fields wait as their fields' bytes beside
  // their order keys' values, and go to the sink as record images in order.
  const bool sortImages = !stream && !grouping && !sel.Distinct &&
                          std::ranges::all_of(Keys, [](const TzrSqlOrderKey& k) { return k.Column >= 0; }) &&
                          FieldImages(imageTables) && sink.TakesFieldImages(imageFields_);
  std::unique_ptr<KeptFieldImages> kept;
  std::vector<TzrSqlVariant> keyValues;  // per kept row, one per key
  if (sortImages) kept = std::make_unique<KeptFieldImages>(imageTables, imageFields_);
  int64_t delivered = 0;
  // The rows collected for a sort, DISTINCT or grouping stay within the
  // statement's memory bound, checked every so many rows.
  const uint64_t memoryLimit = zrSqlStatementMemoryLimit();
  uint64_t heldBeside = 0;  // by the collected rows' long texts and their row vectors
  uint32_t sinceCheck = 0;
  auto checkMemory = [&] {
    if (memoryLimit == 0 || ++sinceCheck < 64) return;
    sinceCheck = 0;
    const uint64_t held = heldBeside + rows.capacity() * sizeof(TzrSqlOutRow) +
                          keyValues.capacity() * sizeof(TzrSqlVariant) + (kept ? kept->BytesHeld() : 0) +
                          (grouping ? grouping->BytesHeld() : 0);
    if (held <= memoryLimit) return;
    const char* what = grouping ? "grouping" : sel.Distinct ? "DISTINCT" : "sort (ORDER BY)";
    throw EzrSqlException(zrecInsufficientMemory,
                          zrFormat("The statement's %s needs more than %llu bytes of memory, the most one "
                                   "statement may hold; narrow it with WHERE or TOP",
                                   what, static_cast<unsigned long long>(memoryLimit)));
  };
  auto onRow = [&] {
    if (grouping) {
      grouping->AddRow();
      return checkMemory();
    }
    if (kept) {
      kept->Keep();
      for (const TzrSqlOrderKey& k : Keys) {
        const auto c = static_cast<size_t>(k.Column);
        keyValues.push_back(imageTables[c]->GetValue(imageFields_[c].Field));
        heldBeside += zrSqlHeapBytes(keyValues.back());
      }
      return checkMemory();
    }
    if (!stream) {
      rows.push_back(CurrentRow());
      const TzrSqlOutRow& r = rows.back();
      heldBeside += (r.Values.capacity() + r.Hidden.capacity()) * sizeof(TzrSqlVariant);
      for (const TzrSqlVariant& v : r.Values) heldBeside += zrSqlHeapBytes(v);
      for (const TzrSqlVariant& v : r.Hidden) heldBeside += zrSqlHeapBytes(v);
      return checkMemory();
    }
    if (top >= 0 && delivered >= top) throw StopRun();
    ++delivered;
    if (!imageTables.empty()) {
      images.clear();
      for (TzrSqlTableProxy* t : imageTables) images.push_back(t->RecordImage());
      if (!sink.RowOfRecords(images)) throw StopRun();
      return;
    }
    CurrentValues(streamed);
    if (!sink.Row(streamed)) throw StopRun();
  };
  try {
    if (!(stream && top == 0) && (!grouping || grouping->NeedsRows())) builder_->Execute(Context.UseIndexes, TzrSqlRowBuilder::kNone, onRow, Context.RecordsRead);
  } catch (const StopRun&) {
    return;
  }
  if (stream) return;
  // The rows TOP keeps of count rows: n, or n PERCENT of them ((n x count)
  // div 100, truncated); all without TOP.
  auto keepOf = [&](int64_t count) {
    if (top < 0) return count;
    return std::min(count, !sel.TopPercent ? top : top >= 100 ? count : top * count / 100);
  };
  if (kept) {
    // The same stable order as the rows' sort below, over row numbers. A
    // text key under a collation may compare the texts' collation sort keys
    // (zr::AppendSortKeyText8: the collator's order); that is what
    // zrSqlCompareOrderValues answers, which compares every other pair.
    // Rows equal on every key go by zrSqlOrderTieBreak.
    const size_t keys = Keys.size(), count = kept->Count();
    std::string sortKeys;                                    // the sort keys made, one after another
    std::vector<std::pair<size_t, size_t>> spans(keyValues.size());  // each value's in sortKeys
    std::vector<uint8_t> made(keyValues.size(), 0);                  // whether it has one
    auto makeKey = [&](size_t r, size_t i) {
      const size_t p = r * keys + i;
      const TzrSqlVariant& v = keyValues[p];
      if (Keys[i].Locale == 0 || v.IsNull() || v.Kind != TzrSqlKind::String) return;
      const size_t start = sortKeys.size();
      if (!zr::AppendSortKeyText8(Keys[i].Locale, Keys[i].CompareFlags, v.Str, sortKeys)) return;
      spans[p] = {start, sortKeys.size() - start};
      made[p] = 1;
    };
    // Two texts by their sort keys.
    auto bySortKeys = [](std::string_view keyA, std::string_view keyB, bool descending) {
      const int k = keyA.compare(keyB);
      const int c = k < 0 ? -1 : (k > 0 ? 1 : 0);
      return descending ? -c : c;
    };
    auto sortKeyOf = [&](size_t p) { return std::string_view(sortKeys).substr(spans[p].first, spans[p].second); };
    // Every comparison and every row passed on is a step that checks the
    // request's time (CheckTimeoutStep): a sort of many rows stops with it.
    auto compare = [&](size_t i, size_t a, size_t b) {
      CheckTimeoutStep();
      const size_t p = a * keys + i, q = b * keys + i;
      const TzrSqlVariant& x = keyValues[p];
      const TzrSqlVariant& y = keyValues[q];
      if (!made[p] || !made[q]) return zrSqlCompareOrderValues(Keys[i], x, y);
      return bySortKeys(sortKeyOf(p), sortKeyOf(q), Keys[i].Descending);
    };
    auto tieBreak = [&](size_t a, size_t b) {
      CheckTimeoutStep();
      for (size_t i = 0; i < keys; ++i)
        if (const int c = zrSqlOrderTieBreak(Keys[i], keyValues[a * keys + i], keyValues[b * keys + i])) return c;
      return 0;
    };
    // The first key's sort keys, each text's once (equal texts have equal
    // keys): rows is an open-addressed table of rows (number + 1) whose
    // text has its key.
    if (keys > 0 && Keys[0].Locale != 0) {
      size_t slots = 16;
      while (slots < 2 * count) slots *= 2;
      std::vector<size_t> rows(slots, 0);
      for (size_t r = 0; r < count; ++r) {
        CheckTimeoutStep();
        const TzrSqlVariant& v = keyValues[r * keys];
        if (v.IsNull() || v.Kind != TzrSqlKind::String) continue;
        size_t at = std::hash<std::string_view>()(v.Str) & (slots - 1);
        while (rows[at] != 0 && keyValues[(rows[at] - 1) * keys].Str != v.Str) at = (at + 1) & (slots - 1);
        if (rows[at] != 0) {
          spans[r * keys] = spans[(rows[at] - 1) * keys];
          made[r * keys] = made[(rows[at] - 1) * keys];
          continue;
        }
        rows[at] = r + 1;
        makeKey(r, 0);
      }
    }
    // Sorted on the first key, then each run of rows equal on it on the
    // others (the same order as one sort on all keys). A long run compares
    // sort keys made for its rows; a short one's few comparisons compare the
    // values.
    constexpr size_t kShortRun = 16;
    std::vector<size_t> order(count);
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // When every row has its first key's sort key, the first sort compares
    // them from a compact list, as compare(0, ...) would, without the detour
    // through every row's values.
    bool firstMade = keys > 0;
    for (size_t r = 0; r < count && firstMade; ++r) firstMade = made[r * keys] != 0;
    if (firstMade) {
      std::vector<std::string_view> sortKey(count);
      for (size_t r = 0; r < count; ++r) sortKey[r] = sortKeyOf(r * keys);
      const bool descending = Keys[0].Descending;
      std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        CheckTimeoutStep();
        return bySortKeys(sortKey[a], sortKey[b], descending) < 0;
      });
    } else if (NumbersOfOneKind(keyValues, keys, count)) {
      // Every first key a Double, or every one an integer: compared as the
      // numbers they are, as zrSqlCompareOrderValues compares two of them.
      const bool descending = Keys[0].Descending;
      if (keyValues[0].Kind == TzrSqlKind::Double) {
        std::vector<double> number(count);
        for (size_t r = 0; r < count; ++r) number[r] = keyValues[r * keys].Real;
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
          CheckTimeoutStep();
          return descending ? number[b] < number[a] : number[a] < number[b];
        });
      } else {
        std::vector<int64_t> number(count);
        for (size_t r = 0; r < count; ++r) number[r] = keyValues[r * keys].Int;
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
          CheckTimeoutStep();
          return descending ? number[b] < number[a] : number[a] < number[b];
        });
      }
    } else {
      std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys > 0 && compare(0, a, b) < 0; });
    }
    for (size_t from = 0; keys > 0 && from < count;) {
      size_t to = from + 1;
      while (to < count && compare(0, order[from], order[to]) == 0) ++to;
      if (to - from > 1) {
        if (to - from > kShortRun)
          for (size_t n = from; n < to; ++n) {
            CheckTimeoutStep();
            for (size_t i = 1; i < keys; ++i) makeKey(order[n], i);
          }
        std::stable_sort(order.begin() + static_cast<std::ptrdiff_t>(from), order.begin() + static_cast<std::ptrdiff_t>(to),
                         [&](size_t a, size_t b) {
                           for (size_t i = 1; i < keys; ++i)
                             if (const int c = compare(i, a, b)) return c < 0;
                           return tieBreak(a, b) < 0;
                         });
      }
      from = to;
    }
    order.resize(static_cast<size_t>(keepOf(static_cast<int64_t>(order.size()))));
    for (size_t row : order) {
      CheckTimeoutStep();
      if (!sink.RowOfFieldBytes(kept->Row(row))) return;
    }
    return;
  }
  if (grouping) grouping->Finish(rows);

  // As above, every comparison and every row passed on is a step.
  auto compareValues = [](const std::vector<TzrSqlVariant>& a, const std::vector<TzrSqlVariant>& b) {
    CheckTimeoutStep();
    for (size_t i = 0; i < a.size(); ++i)
      if (const int c = zrSqlCompareGeneral(a[i], b[i])) return c;
    return 0;
  };
  if (sel.Distinct) {
    // Every column takes part, however many there are; equal rows meet
    // once sorted, and the first of each run is kept.
    std::stable_sort(rows.begin(), rows.end(),
                     [&](const TzrSqlOutRow& a, const TzrSqlOutRow& b) { return compareValues(a.Values, b.Values) < 0; });
    std::vector<TzrSqlOutRow> kept;
    for (TzrSqlOutRow& r : rows)
      if (kept.empty() || compareValues(kept.back().Values, r.Values) != 0) kept.push_back(std::move(r));
    rows = std::move(kept);
  }
  if (!Keys.empty()) {
    auto keyValue = [&](const TzrSqlOutRow& r, size_t i) -> const TzrSqlVariant& {
      return Keys[i].Column >= 0 ? r.Values[static_cast<size_t>(Keys[i].Column)] : r.Hidden[i];
    };
    std::stable_sort(rows.begin(), rows.end(), [&](const TzrSqlOutRow& a, const TzrSqlOutRow& b) {
      CheckTimeoutStep();
      for (size_t i = 0; i < Keys.size(); ++i)
        if (const int c = zrSqlCompareOrderValues(Keys[i], keyValue(a, i), keyValue(b, i))) return c < 0;
      for (size_t i = 0; i < Keys.size(); ++i)
        if (const int c = zrSqlOrderTieBreak(Keys[i], keyValue(a, i), keyValue(b, i))) return c < 0;
      return false;
    });
  }
  rows.resize(static_cast<size_t>(keepOf(static_cast<int64_t>(rows.size()))));
  for (TzrSqlOutRow& r : rows) {
    CheckTimeoutStep();
    if (!sink.Row(r.Values)) return;
  }
}

// --- Table expressions -------------------------------------------------------------------------

namespace {

// Opens the FROM tables; derived tables see the outer blocks, not their
// neighbours.
std::vector<std::unique_ptr<TzrSqlRowSource>> OpenSources(TzrSqlSELECT& sel, TzrSqlDatabaseProxy& proxy,
                                                          TzrSqlQueryContext* outer, int32_t& read) {
  // An alias names one table of the FROM list (letter case aside).
  for (int i = 0; sel.TableRefList && i < sel.TableRefList->Count(); ++i) {
    const std::string& alias = (*sel.TableRefList)[i]->Alias;
    for (int j = 0; j < i && !alias.empty(); ++j)
      if (SameTextIgnoringCase((*sel.TableRefList)[j]->Alias, alias))
        zrSqlStatementError("Duplicate alias definition:" + alias);
  }
  std::vector<std::unique_ptr<TzrSqlRowSource>> sources;
  for (int i = 0; sel.TableRefList && i < sel.TableRefList->Count(); ++i)
    sources.push_back(zrSqlOpenTableRef(*(*sel.TableRefList)[i], proxy, outer, read));
  return sources;
}

void RunSelect(TzrSqlSELECT& sel, TzrSqlDatabaseProxy& proxy, TzrSqlBlock* block, bool useIndexes,
               TzrSqlQueryContext* outer, TzrSqlRowSink& sink, int32_t& recordsRead) {
  zrSqlForgetResolvedFields(sel);
  struct Forget {
    TzrSqlSELECT& sel;
    ~Forget() { zrSqlForgetResolvedFields(sel); }
  } forget{sel};
  int32_t read = 0;
  std::vector<std::unique_ptr<TzrSqlRowSource>> sources = OpenSources(sel, proxy, outer, read);
  TzrSqlQueryContext ctx(proxy, block, outer);
  ctx.UseIndexes = useIndexes;
  ctx.RecordsRead = read;
  for (auto& s : sources) ctx.Scope().Add(s.get());
  TzrSqlSelectRun run(sel, ctx);
  run.Sources = std::move(sources);
  try {
    run.Run(sink);
  } catch (...) {
    recordsRead += ctx.RecordsRead;
    throw;
  }
  recordsRead += ctx.RecordsRead;
}

// Every row of an open table, as it stands.
void RunTable(TzrSqlTableProxy& table, TzrSqlRowSink& sink, int32_t& recordsRead) {
  std::vector<TzrSqlResultColumn> columns;
  for (int32_t f = 0; f < table.FieldCount(); ++f) {
    const TzrFieldDescriptor& d = *table.Dictionary().Field(f);
    columns.push_back({d.name, d.fieldType, d.units, d.decimals});
  }
  sink.Columns(columns);
  std::vector<TzrSqlVariant> row;
  for (bool ok = table.First(); ok; ok = table.Next()) {
    ++recordsRead;
    CheckTimeoutStep();
    row.clear();
    for (int32_t f = 0; f < table.FieldCount(); ++f) row.push_back(table.GetValue(f));
    if (!sink.Row(row)) return;
  }
}

void RunNonJoin(TzrSqlNonJoinTableExp& exp, TzrSqlRootNode& root, TzrSqlDatabaseProxy& proxy,
                TzrSqlQueryContext* outer, TzrSqlRowSink& sink, int32_t& recordsRead) {
  if (!exp.Term || !exp.Term->Primary) zrSqlStatementError("Empty table expression");
  zrSqlRunTablePrimary(*exp.Term->Primary, root, proxy, outer, sink, recordsRead);
}

}  // namespace

void zrSqlRunTablePrimary(TzrSqlNonJoinTablePrimary& p, TzrSqlRootNode& root, TzrSqlDatabaseProxy& proxy,
                          TzrSqlQueryContext* outer, TzrSqlRowSink& sink, int32_t& recordsRead) {
  if (p.Select)
    return RunSelect(*p.Select, proxy, root.GetBlock(), root.IndexFlag(), outer, sink, recordsRead);
  if (p.NestedExp) return RunNonJoin(*p.NestedExp, root, proxy, outer, sink, recordsRead);
  if (p.Table) {
    auto source = zrSqlOpenTableRef(*p.Table, proxy, outer, recordsRead);
    return RunTable(source->Table(), sink, recordsRead);
  }
  if (p.Values)
    return RunTable(*zrSqlMaterializeValues(*p.Values, proxy, root.GetBlock(), outer, recordsRead), sink, recordsRead);
  zrSqlStatementError("Empty table expression");
}

void zrSqlRunSelect(TzrSqlSELECT& sel, TzrSqlDatabaseProxy& proxy, TzrSqlBlock* block, bool useIndexes,
                    TzrSqlQueryContext* outer, TzrSqlRowSink& sink, int32_t& recordsRead) {
  RunSelect(sel, proxy, block, useIndexes, outer, sink, recordsRead);
}

void zrSqlRunTableExp(TzrSqlTableExp& exp, TzrSqlDatabaseProxy& proxy, TzrSqlQueryContext* outer,
                      TzrSqlRowSink& sink, int32_t& recordsRead) {
  if (exp.UnionTerm) return zrSqlRunUnion(exp, proxy, outer, sink, recordsRead);
  zrSqlRunTableExpPart(exp, proxy, outer, sink, recordsRead);
}

void zrSqlRunTableExpPart(TzrSqlTableExp& exp, TzrSqlDatabaseProxy& proxy, TzrSqlQueryContext* outer,
                          TzrSqlRowSink& sink, int32_t& recordsRead) {
  if (exp.NestedExp) return zrSqlRunTableExp(*exp.NestedExp, proxy, outer, sink, recordsRead);
  if (exp.JoinExp) {
    auto joined = zrSqlRunJoin(*exp.JoinExp, proxy, outer, std::string(), recordsRead);
    return RunTable(joined->Table(), sink, recordsRead);
  }
  if (exp.NonJoinExp) return RunNonJoin(*exp.NonJoinExp, exp, proxy, outer, sink, recordsRead);
  zrSqlStatementError("Empty table expression");
}

// --- A SELECT kept between runs --------------------------------------------------------------

TzrSqlKeptSelect::TzrSqlKeptSelect(TzrSqlSELECT& select, TzrSqlDatabaseProxy& proxy, TzrSqlBlock* block,
                                   bool useIndexes, TzrSqlQueryContext& outer)
    : select_(select) {
  zrSqlForgetResolvedFields(select);
  int32_t read = 0;
  std::vector<std::unique_ptr<TzrSqlRowSource>> sources = OpenSources(select, proxy, &outer, read);
  context_ = std::make_unique<TzrSqlQueryContext>(proxy, block, &outer);
  context_->UseIndexes = useIndexes;
  context_->RecordsRead = read;
  for (auto& s : sources) context_->Scope().Add(s.get());
  run_ = std::make_unique<TzrSqlSelectRun>(select, *context_);
  run_->Sources = std::move(sources);
  run_->KeepPlan = true;
  context_->Leave();
}

TzrSqlKeptSelect::~TzrSqlKeptSelect() {
  run_.reset();
  context_.reset();
  zrSqlForgetResolvedFields(select_);
}

void TzrSqlKeptSelect::Run(TzrSqlRowSink& sink, int32_t& recordsRead) {
  context_->Enter();
  struct Leave {
    TzrSqlQueryContext& context;
    int32_t& recordsRead;
    ~Leave() {
      recordsRead += context.RecordsRead;
      context.RecordsRead = 0;
      context.Leave();
    }
  } leave{*context_, recordsRead};
  run_->Run(sink);
}
