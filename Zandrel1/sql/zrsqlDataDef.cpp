// Table and index definition statements.
#include "zrsqlDataDef.h"

#include <algorithm>
#include <charconv>

#include "zrsqlNames.h"
#include "zrsqlTableProxy.h"
#include "zrsrServerEngine.h"
#include "zrsrServerTasks.h"

namespace {

// Strips blanks at both ends and keeps inner ones: "  a b " has its first letter at 2 and its last
// at 4, so substr(2, 3) gives "a b". Only the space character counts; a tab stays.
std::string Trimmed(const std::string& s) {
  const size_t b = s.find_first_not_of(' ');
  // An empty or all-blank name ends here as an empty string; going on with npos as the start would
  // make substr throw.
  if (b == std::string::npos) return std::string();
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

bool SameName(const std::string& a, const std::string& b) { return SameTextIgnoringCase(Trimmed(a), Trimmed(b)); }

// The literal is coerced to the column's type before it is read, so the order of the two calls
// matters. The coercion works on the statement's own node, not on a copy. For the other default
// kinds the variant is returned as constructed and the kind alone tells AddField what to do.
TzrSqlVariant DefaultValueOf(TzrSqlTableElement& e) {
  TzrSqlVariant v;
  if (e.DefaultKind == zrdkValue && e.DefaultLiteral) {
    e.DefaultLiteral->CoerceTo(e.FieldType);
    e.DefaultLiteral->GetValue(v);
  }
  return v;
}

// CREATE TABLE name LIKE source: the source's definition (indexes
// included), no rows. An existing target is refused, never replaced.
void CreateTableLike(TzrSqlCREATETABLE& st, TzrSqlDatabaseProxy& proxy) {
  auto source = TzrSqlTableProxy::Open(proxy, st.LikeName, 0);
  if (!source) zrSqlUnableToOpenTable(st.LikeName);
  source->SaveAs(st.TableName, false);
}

int32_t ExecuteCreateTable(TzrSqlCREATETABLE& st, TzrSqlDatabaseProxy& proxy) {
  // With LIKE the whole definition comes from the source table, so the statement's own sizes,
  // columns and constraints are not looked at.
  if (!st.LikeName.empty()) {
    CreateTableLike(st, proxy);
    return 0;
  }
  // The block size and both sizes are checked before anything is created, so a refused value
  // leaves no table behind. Zero passes for the initial and grow sizes; only negative values are
  // refused.
  const int32_t blockSizeIndex = zrSqlBlockSizeIndex(st.BlockSize);
  // The parser leaves -1 for a size past 32 bits.
  if (st.InitialSize < 0) throw EzrSqlError("Invalid initial size specified for CREATE TABLE");
  if (st.GrowSize < 0) throw EzrSqlError("Invalid grow size specified for CREATE TABLE");
  TzrSqlFieldDefList defs;
  std::vector<TzrSqlKeyDef> keys;
  // The keys name their columns by position in defs, so the two lists belong together and must
  // reach CreateTable unchanged in order.
  zrSqlCreateTableDefinitions(st, defs, keys);
  proxy.CreateTable(st.TableName, st.Description, st.Encryption, blockSizeIndex, st.InitialSize, st.GrowSize, keys,
                    defs);
  return 0;
}

// The server's name of a table a statement changes: a "#" table's memory
// table, else the name itself. System tables and unknown names cannot be
// opened.
std::string TableToChange(TzrSqlDatabaseProxy& proxy, const std::string& name, TzrDataDictionary& dict) {
  std::string serverName = name;
  switch (TzrSqlDatabaseProxy::ClassOfName(name)) {
    // This case has no break and relies on the call raising; if it returned, control would run on
    // into the Temporary case.
    case TzrSqlTableNameClass::System: zrSqlUnableToOpenTable(name);
    case TzrSqlTableNameClass::Temporary: serverName = proxy.TemporaryTable(name); break;
    case TzrSqlTableNameClass::Base: break;
  }
  // An empty server name means the "#" name has no memory table. The dictionary is read under the
  // statement's name, while callers hand the returned server name to the engine.
  if (serverName.empty() || !proxy.ReadDictionary(name, dict)) zrSqlUnableToOpenTable(name);
  return serverName;
}

// CREATE INDEX: the index is added and its keys built in one step; a
// failure (UNIQUE over duplicate rows among them) leaves no index behind.
int32_t ExecuteCreateIndex(TzrSqlCREATEINDEX& st, TzrSqlDatabaseProxy& proxy) {
  TzrServerDataDict dict;
  const std::string serverName = TableToChange(proxy, st.TableName, dict);
  std::vector<TzrIndexFieldDef> segments;
  // Segments are collected in the order the statement lists them, which becomes the order of the
  // key's columns.
  for (int i = 0; i < st.Elements->Count(); ++i) {
    TzrSqlIndexElement& e = *(*st.Elements)[i];
    // An element without a column node is looked up under an empty name, so no null pointer is
    // followed.
    const std::string column = e.Column ? e.Column->Name : std::string();
    const int field = dict.GetFieldFromName(Trimmed(column));
    if (field < 0)
      throw EzrSqlError("Field " + column + " referenced in CREATE INDEX not found in table " + st.TableName);
    TzrIndexFieldDef d;
    d.fieldNumber = field;
    d.descending = e.Descending;
    d.ignoreCase = e.IgnoreCase;
    d.ignoreKanaType = e.IgnoreKanaType;
    d.ignoreNonSpace = e.IgnoreNonSpace;
    d.ignoreSymbols = e.IgnoreSymbols;
    d.ignoreWidth = e.IgnoreWidth;
    d.useStringSort = e.UseStringSort;
    int32_t locale = 0;
    if (!e.Locale.empty()) {
      const auto r = std::from_chars(e.Locale.data(), e.Locale.data() + e.Locale.size(), locale);
      // The number must fill the whole text: "1033" passes, while "1033x" stops before the x and
      // is refused, as is a value too large for 32 bits. A missing locale skips this and stays 0.
      if (r.ec != std::errc() || r.ptr != e.Locale.data() + e.Locale.size())
        throw EzrSqlError("Invalid locale: " + e.Locale);
    }
    d.locale = locale;
    segments.push_back(d);
  }
  // UNIQUE is passed inverted. The descriptor is added to the local dictionary only; the table
  // itself changes first in TableAddIndex below.
  TzrIndexDescriptor* index = dict.AddIndex(st.IndexName, 0, !st.Unique, std::string());
  zrSqlAddKeySegments(*index, dict, segments);
  const int32_t code = proxy.Database().TableAddIndex(serverName, *index);
  if (code != 0) throw EzrSqlException(code);
  return 0;
}

// The dictionary is not used after TableToChange. Reading it makes a system or unknown table fail
// with the usual cannot-open error before the engine is asked to drop anything.
int32_t ExecuteDropIndex(TzrSqlDROPINDEX& st, TzrSqlDatabaseProxy& proxy) {
  TzrServerDataDict dict;
  const std::string serverName = TableToChange(proxy, st.TableName, dict);
  const int32_t code = proxy.Database().TableDropIndex(serverName, st.IndexName, -1);
  if (code != 0) throw EzrSqlException(code);
  return 0;
}

// ASSERT TABLE a = TABLE b: same columns, then the same rows in any order.
int32_t ExecuteAssert(TzrSqlAssertion& st, TzrSqlDatabaseProxy& proxy) {
  auto a = TzrSqlTableProxy::Open(proxy, st.FirstTable, 0);
  if (!a) zrSqlUnableToOpenTable(st.FirstTable);
  auto b = TzrSqlTableProxy::Open(proxy, st.SecondTable, 0);
  if (!b) zrSqlUnableToOpenTable(st.SecondTable);
  // The counts must agree before the loop, which indexes both dictionaries by the first table's
  // count.
  if (a->FieldCount() != b->FieldCount()) throw EzrSqlError("Field counts differ");
  // The first difference raises, tested in the order name, type, size, decimals. Field numbers in
  // the messages count from 0.
  for (int32_t i = 0; i < a->FieldCount(); ++i) {
    const TzrFieldDescriptor& x = *a->Dictionary().Field(i);
    const TzrFieldDescriptor& y = *b->Dictionary().Field(i);
    const std::string n = std::to_string(i);
    if (x.name != y.name)
      throw EzrSqlError("The names of field #" + n + " differs (" + x.name + " <> " + y.name + ")");
    if (x.fieldType != y.fieldType) throw EzrSqlError("The type of field #" + n + " (" + x.name + ") differs");
    if (x.units != y.units) throw EzrSqlError("The size of field #" + n + " (" + x.name + ") differs");
    if (x.decimals != y.decimals)
      throw EzrSqlError("The number of decimals on field #" + n + " (" + x.name + ") differs");
  }
  // Both ordered on all their sortable columns: equal tables read back in
  // the same order.
  auto x = a->CopyToIndexedTable();
  auto y = b->CopyToIndexedTable();
  int64_t countA = 0, countB = 0;
  bool moreA = x->First(), moreB = y->First();
  // Runs until both tables are exhausted, so that both counts are complete for the message below.
  // Values are compared only while both have a row: with {1, 3} against {1, 2, 3}, row 2 compares
  // 3 with 2 and raises there, before the counts are looked at.
  while (moreA || moreB) {
    if (moreA) ++countA;
    if (moreB) ++countB;
    if (moreA && moreB) {
      for (int32_t c = 0; c < x->FieldCount(); ++c) {
        const TzrSqlVariant u = x->GetValue(c), v = y->GetValue(c);
        // Two NULLs count as equal here, unlike in an SQL comparison. One NULL against a value is
        // a difference, and so is any comparison result other than True.
        if (u.IsNull() && v.IsNull()) continue;
        if (u.IsNull() || v.IsNull() || CompareValues(1, u, v) != TzrSqlTruth::True)
          throw EzrSqlError("Value of field " + std::to_string(c) + " (" + x->Dictionary().Field(c)->name +
                            ") differs in row " + std::to_string(countA));
      }
    }
    if (moreA) moreA = x->Next();
    if (moreB) moreB = y->Next();
  }
  if (countA != countB)
    throw EzrSqlError("Number of records differ. Table " + st.FirstTable + " has " + std::to_string(countA) +
                      " records whereas table " + st.SecondTable + " has " + std::to_string(countB) + " records");
  return 0;
}

// --- ALTER TABLE --------------------------------------------------------------------------

int FieldToChange(const TzrDataDictionary& dict, const std::string& column) {
  const int field = dict.GetFieldFromName(Trimmed(column));
  if (field < 0) throw EzrSqlError("Field " + column + " not found in table");
  return field;
}

// A constant default in the field's stored form.
void SetConstDefault(TzrFieldDescriptor& f, const TzrSqlVariant& value) {
  f.RemoveDefaultValue();
  // The cast relies on AddDefaultValue without an argument making a constant-value descriptor.
  auto* d = static_cast<TzrConstDefaultValueDescriptor*>(f.AddDefaultValue());
  // The buffer gets the field's full length, zeroed first, so bytes the conversion does not write
  // have a fixed value.
  d->value.assign(static_cast<size_t>(f.length), 0);
  zrSqlVariantToFieldBuffer(value, f.fieldType, f.length, d->value.data());
}

// ALTER TABLE: the definition is changed on a copy, and the table is
// restructured to it by a server task run in this thread (the statement
// holds the session lock a task thread would wait for). Every column keeps
// its values through the map "name=name"; a new column takes its default.
int32_t ExecuteAlter(TzrSqlALTERTABLE& st, TzrSqlDatabaseProxy& proxy) {
  TzrServerDataDict dict;
  const std::string serverName = TableToChange(proxy, st.TableName, dict);
  // Taken before ADD appends to the dictionary. With fields id and name, adding city leaves this
  // at 2, so the map gets "id=id" and "name=name" and no entry for city.
  const int stored = dict.FieldCount();  // the fields the rows hold now
  int dropped = -1;
  switch (st.Action) {
    case 0: {  // ADD
      TzrSqlTableElement& e = *st.Element;
      if (e.PrimaryKey) throw EzrSqlError("PRIMARY KEY constraints are not currently supported by ALTER TABLE");
      if (e.Unique) throw EzrSqlError("UNIQUE constraints are not currently supported by ALTER TABLE");
      TzrSqlFieldDefList column;
      const TzrSqlVariant value = DefaultValueOf(e);
      column.AddField(e.Column ? Trimmed(e.Column->Name) : std::string(), std::string(), e.FieldType, e.Units,
                      e.Decimals, false, e.DefaultKind, &value);
      column.AddToDictionary(dict, false);  // the new column is never required
      break;
    }
    case 1: {  // ALTER column SET / DROP DEFAULT
      // A reference into the local dictionary, so the changes below reach the table only through
      // the restructure at the end.
      TzrFieldDescriptor& f = *dict.Field(FieldToChange(dict, st.Column->Name));
      if (st.DropDefault || st.DefaultKind == zrdkNone) {
        f.RemoveDefaultValue();
      } else if (st.DefaultKind == zrdkValue) {
        TzrSqlVariant v;
        if (st.DefaultLiteral) {
          st.DefaultLiteral->CoerceTo(f.fieldType);
          st.DefaultLiteral->GetValue(v);
        }
        // SET DEFAULT NULL ends as no default at all, the same as DROP DEFAULT.
        if (v.IsNull()) f.RemoveDefaultValue();
        else SetConstDefault(f, v);
      } else {
        f.RemoveDefaultValue();
        // Kinds other than none, value and empty all become the current date and time.
        f.AddDefaultValue(st.DefaultKind == zrdkEmpty ? &TzrEmptyDefaultValueDescriptor::StaticClass()
                                                      : &TzrCurrentDateTimeDefaultValueDescriptor::StaticClass());
      }
      break;
    }
    case 2:  // DROP column
      // Only the number is noted here. Removing the field now would shift the later ones and spoil
      // the map loop, which still needs the stored numbering.
      dropped = FieldToChange(dict, st.Column->Name);
      break;
    default: throw EzrSqlError("Internal error: unknown ALTER TABLE action");
  }
  TzrStringList map;
  for (int f = 0; f < stored; ++f)
    if (f != dropped) map.push_back(dict.Field(f)->name + "=" + dict.Field(f)->name);
  if (dropped >= 0) dict.RemoveField(dropped);  // 15502 when a key uses it
  // The lambda holds the locals by reference, which works because the task runs in this thread and
  // is done when the call returns.
  const int32_t code = zrRunTaskInCaller([&](TzrServerTaskInfo*& task) {
    return zrPrepareRestructureTask(proxy.Database(), serverName, dict, map, task);
  });
  if (code != 0) throw EzrSqlException(code);
  return 0;
}

}  // namespace

int32_t zrSqlBlockSizeIndex(int32_t kilobytes) {
  switch (kilobytes) {
    case 4: return 0;
    case 8: return 1;
    case 16: return 2;
    case 32: return 3;
    case 64: return 4;
    default: throw EzrSqlError("Invalid block size specified for CREATE TABLE");
  }
}

void zrSqlCreateTableDefinitions(TzrSqlCREATETABLE& st, TzrSqlFieldDefList& defs, std::vector<TzrSqlKeyDef>& keys) {
  const int n = st.Elements->Count();
  // Kept apart from the elements because a key can force NOT NULL on a column, and the statement
  // itself is not altered.
  std::vector<bool> notNull(static_cast<size_t>(n));
  int primaryKeys = 0;
  for (int i = 0; i < n; ++i) {
    TzrSqlTableElement& e = *(*st.Elements)[i];
    notNull[static_cast<size_t>(i)] = e.NotNull;
    primaryKeys += e.PrimaryKey ? 1 : 0;
  }
  // Column and table level definitions are counted together: one column marked PRIMARY KEY plus
  // one PRIMARY KEY constraint makes 2 and is refused before any key is built.
  for (int c = 0; c < st.Constraints->Count(); ++c) primaryKeys += (*st.Constraints)[c]->PrimaryKey ? 1 : 0;
  if (primaryKeys > 1) throw EzrSqlError("Only one primary key definition may exist per table");

  for (int i = 0; i < n; ++i) {
    TzrSqlTableElement& e = *(*st.Elements)[i];
    // A column that is both PRIMARY KEY and UNIQUE gets a single key. UNIQUE alone does not make
    // the column NOT NULL.
    if (!e.PrimaryKey && !e.Unique) continue;
    TzrSqlKeyDef key;
    key.segments.push_back(TzrIndexFieldDef{.fieldNumber = i});
    keys.push_back(key);
    if (e.PrimaryKey) notNull[static_cast<size_t>(i)] = true;
  }
  for (int c = 0; c < st.Constraints->Count(); ++c) {
    TzrSqlTableConstraint& con = *(*st.Constraints)[c];
    TzrSqlKeyDef key;
    for (int k = 0; k < con.Columns->Count(); ++k) {
      const std::string& name = (*con.Columns)[k]->Name;
      int found = -1;
      // Names match without regard to case or outer blanks, and the first match ends the search.
      for (int i = 0; i < n && found < 0; ++i) {
        TzrSqlTableElement& e = *(*st.Elements)[i];
        if (e.Column && SameName(e.Column->Name, name)) found = i;
      }
      if (found < 0) throw EzrSqlError("Column " + name + " of a key is not defined in the table");
      key.segments.push_back(TzrIndexFieldDef{.fieldNumber = found});
      if (con.PrimaryKey) notNull[static_cast<size_t>(found)] = true;
    }
    keys.push_back(key);
  }
  // Must come after both key passes, since notNull is final only now. One field is added per
  // element in order, so field number i is the i the key segments use.
  for (int i = 0; i < n; ++i) {
    TzrSqlTableElement& e = *(*st.Elements)[i];
    const TzrSqlVariant value = DefaultValueOf(e);
    defs.AddField(e.Column ? Trimmed(e.Column->Name) : std::string(), e.Description, e.FieldType, e.Units, e.Decimals,
                  notNull[static_cast<size_t>(i)], e.DefaultKind, &value);
  }
}

// Lists the same six classes as zrSqlExecuteDefinition; a new statement must be added to both, or
// it is either not routed there or raises the internal error.
bool zrSqlIsDefinitionStatement(const TzrSqlRootNode& st) {
  return dynamic_cast<const TzrSqlCREATETABLE*>(&st) || dynamic_cast<const TzrSqlDROPTABLE*>(&st) ||
         dynamic_cast<const TzrSqlCREATEINDEX*>(&st) || dynamic_cast<const TzrSqlDROPINDEX*>(&st) ||
         dynamic_cast<const TzrSqlAssertion*>(&st) || dynamic_cast<const TzrSqlALTERTABLE*>(&st);
}

int32_t zrSqlExecuteDefinition(TzrSqlRootNode& st, TzrSqlDatabaseProxy& proxy) {
  if (auto* c = dynamic_cast<TzrSqlCREATETABLE*>(&st)) return ExecuteCreateTable(*c, proxy);
  if (auto* d = dynamic_cast<TzrSqlDROPTABLE*>(&st)) {
    proxy.DropTable(d->TableName);
    return 0;
  }
  if (auto* i = dynamic_cast<TzrSqlCREATEINDEX*>(&st)) return ExecuteCreateIndex(*i, proxy);
  if (auto* di = dynamic_cast<TzrSqlDROPINDEX*>(&st)) return ExecuteDropIndex(*di, proxy);
  if (auto* as = dynamic_cast<TzrSqlAssertion*>(&st)) return ExecuteAssert(*as, proxy);
  if (auto* al = dynamic_cast<TzrSqlALTERTABLE*>(&st)) return ExecuteAlter(*al, proxy);
  throw EzrSqlError("Internal error: not a definition statement");
}
