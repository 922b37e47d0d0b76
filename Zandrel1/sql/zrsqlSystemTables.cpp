// System tables, made as temporary copies of the folder's definitions.
#include "zrsqlSystemTables.h"

#include <algorithm>
#include <functional>

#include "zrsqlNames.h"
#include "zrsrServerCursor.h"
#include "zrsrTimeoutHandling.h"

namespace {

using Row = std::vector<TzrSqlVariant>;

// Makes an Int32 value for counts and positions, although the columns it fills are declared
// zrtWord32. FILE_BLOCKSIZE does not go through here and is built as UInt32.
TzrSqlVariant U32(int64_t v) { return TzrSqlVariant::Integer(v, TzrSqlKind::Int32); }
TzrSqlVariant Text(const std::string& s) { return TzrSqlVariant::String(s); }
TzrSqlVariant Flag(bool b) { return TzrSqlVariant::Boolean(b); }

// One column of a system table before its dictionary is built. The size is passed on for
// zrtNullString columns only; every other type gets 0.
struct Column {
  const char* name;
  TzrFieldType type;
  int32_t size;  // for texts
};

}  // namespace

const char* zrSqlFieldTypeDisplayName(TzrFieldType type) {
  // Indexed by the numeric field type code, so the order of the names must follow that of the
  // enum. Codes 0 to 26 have a name here.
  static const char* const kNames[27] = {"Boolean",  "Char",     "Wide Char",  "Byte",         "Word16",     "Word32",
                                         "Int8",     "Int16",    "Int32",      "Int64",        "AutoInc",    "Single",
                                         "Double",   "Extended", "Currency",   "Date",         "Time",       "DateTime",
                                         "Interval", "BLOB",     "BLOB Memo",  "BLOB Graphic", "Byte Array", "ShortString",
                                         "NullString", "WideString", "RecRev"};
  // A negative code turns into a very large unsigned number, so the single upper test guards both
  // ends of the table.
  const auto t = static_cast<unsigned>(type);
  return t < 27 ? kNames[t] : "(?)";
}

// Reads every table's dictionary, measures the longest names, collects the rows of the chosen
// system table in memory and then writes them into a temporary table. Nothing is created on disk
// or in the server before all definitions have been read.
std::unique_ptr<TzrSqlTableProxy> zrSqlOpenSystemTable(TzrSqlDatabaseProxy& proxy, const std::string& name,
                                                       const std::string& alias) {
  const std::string upper = SqlUpper(name);
  TzrStringList names;
  if (const int32_t code = proxy.Database().TableList(names)) throw EzrSqlDatabaseProxyException(code);
  // Sorted by name, case ignored, each once.
  auto key = [](const std::string& s) { return SqlUpper(s); };
  // The position in this sorted list becomes TABLE_INDEX in all the system tables, so their rows
  // can be joined on it while the folder's tables stay the same. For example, "b" and "A" give A
  // index 0 and b index 1.
  std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) { return key(a) < key(b); });
  // Removes neighbours only, so it depends on the sort before it using the same upper-cased key.
  names.erase(std::unique(names.begin(), names.end(),
                          [&](const std::string& a, const std::string& b) { return key(a) == key(b); }),
              names.end());
  // Runs parallel to names: dicts[t] is the definition of names[t].
  std::vector<std::unique_ptr<TzrServerDataDict>> dicts;
  for (const std::string& table : names) {
    auto d = std::make_unique<TzrServerDataDict>();
    // One definition that fails to load ends the whole call, even for #TABLES.
    if (const int32_t code = proxy.Database().TableGetDictionary(table, *d)) throw EzrSqlDatabaseProxyException(code);
    dicts.push_back(std::move(d));
  }
  // A width of at least 1, so that a folder without tables, fields or indexes still declares its
  // text columns with a length: 0 gives 1, and 17 stays 17.
  auto longest = [](size_t n) { return static_cast<int32_t>(std::max<size_t>(n, 1)); };
  size_t tableLen = 0, fieldLen = 0, indexLen = 0, segmentLen = 0;
  for (size_t t = 0; t < names.size(); ++t) {
    tableLen = std::max(tableLen, names[t].size());
    const TzrDataDictionary& d = *dicts[t];
    for (int f = 0; f < d.FieldCount(); ++f) fieldLen = std::max(fieldLen, d.Field(f)->name.size());
    for (int i = 0; i < d.IndexCount(); ++i) {
      indexLen = std::max(indexLen, d.Index(i)->name.size());
      // Indexes without a composite key have no segments to measure, and a segment may lack its
      // field descriptor; both are passed over.
      if (TzrCompKeyDescriptor* k = d.Index(i)->CompKey())
        for (int s = 0; s < k->KeyFieldCount(); ++s)
          if (TzrFieldDescriptor* f = k->GetKeyField(s)->FieldDescriptor())
            segmentLen = std::max(segmentLen, f->name.size());
    }
  }
  const int32_t T = longest(tableLen);
  std::vector<Column> columns;
  std::vector<Row> rows;
  if (upper == "#TABLES") {
    // The cells of each row below must stand in this same order, since rows are written by
    // position and not by column name.
    columns = {{"TABLE_INDEX", zrtWord32, 0},   {"TABLE_NAME", zrtNullString, T},     {"RECORD_LENGTH", zrtWord32, 0},
               {"FILES", zrtWord32, 0},         {"FIELDS", zrtWord32, 0},             {"INDICES", zrtWord32, 0},
               {"ENCRYPTION_ENGINE", zrtNullString, 24}, {"STREAM_ENGINE", zrtNullString, 24},
               {"AUTOINC_ENGINE", zrtNullString, 24},    {"RECORD_ENGINE", zrtNullString, 24},
               {"INDEX_ENGINE", zrtNullString, 24},      {"TABLE_DESCRIPTION", zrtNullString, 128}};
    for (size_t t = 0; t < names.size(); ++t) {
      const TzrDataDictionary& d = *dicts[t];
      // A dictionary without a record descriptor is shown under a fixed default name.
      const std::string record = d.RecordDescriptor() ? d.RecordDescriptor()->ClassType().name : "zr1xDefault";
      // The description of the first file stands for the table's own; a dictionary without files
      // gives an empty text.
      rows.push_back({U32(static_cast<int64_t>(t)), Text(names[t]), U32(d.GetRecordLength()), U32(d.FileCount()),
                      U32(d.FieldCount()), U32(d.IndexCount()), Text(d.encryptionEngine), Text(d.streamEngine),
                      Text(d.autoIncEngine), Text(record), Text(d.indicesEngine),
                      Text(d.FileCount() > 0 ? d.File(0)->description : std::string())});
    }
  } else if (upper == "#FIELDS") {
    columns = {{"TABLE_INDEX", zrtWord32, 0},   {"TABLE_NAME", zrtNullString, T},
               {"FIELD_INDEX", zrtWord32, 0},   {"FIELD_NAME", zrtNullString, longest(fieldLen)},
               {"FIELD_TYPE", zrtNullString, 12}, {"FIELD_LENGTH", zrtWord32, 0},
               {"FIELD_UNITS", zrtWord32, 0},   {"FIELD_DECIMALS", zrtWord32, 0},
               {"FIELD_OFFSET", zrtWord32, 0},  {"FIELD_REQUIRED", zrtBoolean, 0},
               {"FIELD_DESC", zrtNullString, 256}, {"FIELD_HASDEFAULT", zrtBoolean, 0}};
    for (size_t t = 0; t < names.size(); ++t) {
      const TzrDataDictionary& d = *dicts[t];
      // A table without fields still gets one row, with "(?)" as name and type, so that it does
      // not vanish from #FIELDS.
      if (d.FieldCount() == 0)
        rows.push_back({U32(static_cast<int64_t>(t)), Text(names[t]), U32(0), Text("(?)"), Text("(?)"), U32(0), U32(0),
                        U32(0), U32(0), Flag(false), Text(""), Flag(false)});
      for (int f = 0; f < d.FieldCount(); ++f) {
        const TzrFieldDescriptor& x = *d.Field(f);
        rows.push_back({U32(static_cast<int64_t>(t)), Text(names[t]), U32(f), Text(x.name),
                        Text(zrSqlFieldTypeDisplayName(x.fieldType)), U32(x.length), U32(x.units), U32(x.decimals),
                        U32(x.offset), Flag(x.required), Text(x.description), Flag(x.DefaultValue() != nullptr)});
      }
    }
  } else if (upper == "#INDICES" || upper == "#INDEXFIELDS") {
    // Both index tables share their first four columns and the loop below; this flag picks the
    // remaining columns and whether a row stands for an index or for one of its key segments.
    const bool segments = upper == "#INDEXFIELDS";
    columns = {{"TABLE_INDEX", zrtWord32, 0}, {"TABLE_NAME", zrtNullString, T},
               {"INDEX_INDEX", zrtWord32, 0}, {"INDEX_NAME", zrtNullString, longest(indexLen)}};
    if (segments)
      columns.insert(columns.end(), {{"SEGMENT_INDEX", zrtWord32, 0},
                                     {"SEGMENT_FIELD", zrtNullString, longest(segmentLen)},
                                     {"SEGMENT_ASCENDING", zrtBoolean, 0}});
    else
      columns.insert(columns.end(), {{"INDEX_ALLOWSDUPS", zrtBoolean, 0}, {"INDEX_FILENUMBER", zrtWord32, 0},
                                     {"INDEX_ENGINE", zrtNullString, 24}, {"INDEX_KEYDESCRIPTOR", zrtNullString, 24}});
    for (size_t t = 0; t < names.size(); ++t) {
      const TzrDataDictionary& d = *dicts[t];
      for (int i = 0; i < d.IndexCount(); ++i) {
        const TzrIndexDescriptor& x = *d.Index(i);
        // The cells common to both tables; each branch below appends its own.
        Row head = {U32(static_cast<int64_t>(t)), Text(names[t]), U32(i), Text(x.name)};
        if (!segments) {
          head.insert(head.end(), {Flag(x.allowDuplicates), U32(x.fileNumber), Text(x.indexEngine),
                                   Text(x.KeyDescriptor() ? x.KeyDescriptor()->ClassType().name : "")});
          rows.push_back(head);
          continue;
        }
        // An index without a composite key adds no row to #INDEXFIELDS, though #INDICES lists it.
        if (TzrCompKeyDescriptor* k = x.CompKey()) {
          for (int s = 0; s < k->KeyFieldCount(); ++s) {
            const TzrKeyFieldDescriptor& kf = *k->GetKeyField(s);
            // A copy for each segment, because head is used again for the next one. An index of
            // three segments gives three rows that differ only in their last three cells.
            Row r = head;
            r.insert(r.end(), {U32(s), Text(kf.FieldDescriptor() ? kf.FieldDescriptor()->name : std::string()),
                               Flag(kf.ascending)});
            rows.push_back(r);
          }
        }
      }
    }
  } else if (upper == "#FILES") {
    columns = {{"TABLE_INDEX", zrtWord32, 0}, {"TABLE_NAME", zrtNullString, T}, {"FILE_INDEX", zrtWord32, 0},
               {"FILE_EXTENSION", zrtNullString, 3}, {"FILE_BLOCKSIZE", zrtWord32, 0}};
    for (size_t t = 0; t < names.size(); ++t) {
      const TzrDataDictionary& d = *dicts[t];
      for (int f = 0; f < d.FileCount(); ++f)
        rows.push_back({U32(static_cast<int64_t>(t)), Text(names[t]), U32(f), Text(d.File(f)->extension),
                        TzrSqlVariant::Integer(d.File(f)->GetBlockSize(), TzrSqlKind::UInt32)});
    }
  } else {
    // The name is none of the five. This is reported as null and not as an error, so the caller
    // has to test the result.
    return nullptr;
  }

  TzrServerDataDict dict;
  // No field gets a description or is marked as required.
  for (const Column& c : columns) dict.AddField(c.name, std::string(), c.type, c.type == zrtNullString ? c.size : 0, 0, false);
  // The temporary table is created within the time the request has left.
  TzrServerCursor* cursor = TzrServerCursor::CreateTemporary(proxy.Database(), dict, GetTimeRemaining());
  // The proxy bears the upper-cased name, however the query wrote it.
  auto table = TzrSqlTableProxy::Adopt(proxy, cursor, upper, alias);
  for (const Row& r : rows) {
    table->InitRecord();
    // Cell c goes into field c; this is where the matching order of columns and rows counts.
    for (size_t c = 0; c < r.size(); ++c) table->SetValue(static_cast<int32_t>(c), r[c]);
    if (const int32_t code = table->Insert()) throw EzrSqlTableProxyException(code);
  }
  return table;
}
