// Row copies between open tables and the result tables made from them.
#include "zrsqlTableCopy.h"

#include <algorithm>
#include <cstring>

#include "zrsqlNames.h"
#include "zrsqlTableProxy.h"
#include "zrsrServerCursor.h"
#include "zrsrTimeoutHandling.h"

namespace {

bool IsBlobType(TzrFieldType t) { return t == zrtBlob || t == zrtBlobMemo || t == zrtBlobGraphic; }

// A row as Distinct and HasDuplicateRows compare it: every column's value,
// texts upper-cased when case is ignored, and the stored record to copy.
struct KeyedRow {
  std::vector<TzrSqlVariant> key;
  std::vector<uint8_t> record;
};

int CompareKeys(const std::vector<TzrSqlVariant>& a, const std::vector<TzrSqlVariant>& b) {
  for (size_t i = 0; i < a.size(); ++i)
    if (const int c = zrSqlCompareGeneral(a[i], b[i])) return c;
  return 0;
}

// Every row of the table, sorted on every column (ties keep the table's
// order). No column limit: the sort key is the whole row.
std::vector<KeyedRow> SortedRows(TzrSqlTableProxy& t, bool caseSensitive, bool allowBlobs) {
  const TzrDataDictionary& d = t.Dictionary();
  std::vector<int32_t> columns;
  for (int32_t c = 0; c < t.FieldCount(); ++c) {
    const TzrFieldType type = d.Field(c)->fieldType;
    if (IsBlobType(type) || type == zrtByteArray) {
      if (!allowBlobs)
        throw EzrSqlTableProxyException("BLOB or ByteArray fields not allowed with DISTINCT key word: " +
                                        d.Field(c)->name + ".");
    }
    columns.push_back(c);
  }
  std::vector<KeyedRow> rows;
  for (bool ok = t.First(); ok; ok = t.Next()) {
    KeyedRow r;
    for (int32_t c : columns) {
      TzrSqlVariant v = t.GetValue(c);
      if (!caseSensitive && IsStringType(d.Field(c)->fieldType) && !v.IsNull())
        v = TzrSqlVariant::String(SqlUpper(v.AsString()));
      r.key.push_back(std::move(v));
    }
    r.record.assign(t.RecordImage(), t.RecordImage() + d.GetRecordLength());
    rows.push_back(std::move(r));
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const KeyedRow& a, const KeyedRow& b) { return CompareKeys(a.key, b.key) < 0; });
  return rows;
}

}  // namespace

// --- TzrFieldCopier ----------------------------------------------------------------------------

void TzrFieldCopier::AddPair(TzrSqlTableFieldProxy& source, TzrSqlTableFieldProxy& target) {
  const TzrFieldDescriptor& s = *source.Table().Dictionary().Field(source.FieldNumber());
  const TzrFieldDescriptor& t = *target.Table().Dictionary().Field(target.FieldNumber());
  // A numbering column's value goes into a plain one as it is stored.
  const bool direct =
      (s.fieldType == t.fieldType || (t.fieldType == zrtWord32 && zrSqlResultFieldType(s.fieldType) == zrtWord32)) &&
      s.length == t.length;
  pairs_.push_back(Pair{&source, &target, direct, direct && IsBlobType(s.fieldType)});
}

void TzrFieldCopier::Execute() {
  for (const Pair& p : pairs_) {
    TzrSqlTableProxy& from = p.source->Table();
    TzrSqlTableProxy& to = p.target->Table();
    const int32_t sf = p.source->FieldNumber(), tf = p.target->FieldNumber();
    if (!p.direct) {
      to.SetValue(tf, from.GetValue(sf));
      continue;
    }
    const TzrDataDictionary& td = to.Dictionary();
    if (from.IsNull(sf)) {
      td.SetFieldNull(tf, to.Record(), true);
      continue;
    }
    const uint8_t* bytes = from.RecordImage() + from.Dictionary().Field(sf)->offset;
    if (p.blob) {
      // The data is copied into a new BLOB of the target table, so that the
      // copy never depends on the source table's life.
      int64_t blob = 0, copy = 0;
      std::memcpy(&blob, bytes, sizeof blob);
      if (const int32_t code = to.Cursor().CopyBlobFrom(from.Cursor(), blob, copy))
        throw EzrSqlTableProxyException(code);
      td.SetRecordField(tf, to.Record(), &copy);
    } else {
      td.SetRecordField(tf, to.Record(), bytes);
    }
    td.SetFieldNull(tf, to.Record(), false);
  }
}

// --- Table proxy copies ------------------------------------------------------------------------

TzrSqlFieldDefList TzrSqlTableProxy::GetFieldDefs() const {
  TzrSqlFieldDefList defs;
  for (int32_t i = 0; i < dict_->FieldCount(); ++i) {
    const TzrFieldDescriptor& f = *dict_->Field(i);
    defs.AddField(f.name, f.description, zrSqlResultFieldType(f.fieldType), f.units, f.decimals, false);
  }
  return defs;
}

std::unique_ptr<TzrSqlTableProxy> TzrSqlTableProxy::NewResult() const {
  TzrServerDataDict dict;
  GetFieldDefs().AddToDictionary(dict, false, false);
  TzrServerCursor* cursor = TzrServerCursor::CreateTemporary(proxy_.Database(), dict, GetTimeRemaining());
  if (!cursor) throw EzrSqlError("Internal error: no result table");
  auto result = Adopt(proxy_, cursor, std::string(), std::string());
  result->temporary_ = true;
  return result;
}

std::unique_ptr<TzrSqlTableProxy> TzrSqlTableProxy::CopyChosen(bool copyBlobData,
                                                               const std::function<bool(bool&)>& choose) {
  auto result = NewResult();
  TzrFieldCopier copier(copyBlobData);
  for (int32_t c = 0; c < FieldCount(); ++c) copier.AddPair(*FieldProxy(c), *result->FieldProxy(c));
  bool stop = false;
  for (bool ok = First(); ok && !stop; ok = Next()) {
    if (!choose(stop)) continue;
    result->InitRecord();
    copier.Execute();
    if (const int32_t code = result->Insert()) throw EzrSqlTableProxyException(code);
  }
  return result;
}

std::unique_ptr<TzrSqlTableProxy> TzrSqlTableProxy::CopyTop(bool copyBlobData, int64_t count) {
  int64_t copied = 0;
  return CopyChosen(copyBlobData, [&](bool& stop) {
    if (copied >= count) {
      stop = true;
      return false;
    }
    stop = ++copied >= count;
    return true;
  });
}

std::unique_ptr<TzrSqlTableProxy> TzrSqlTableProxy::CopyWhere(bool copyBlobData,
                                                              const std::function<bool()>& predicate) {
  return CopyChosen(copyBlobData, [&](bool&) { return predicate(); });
}

// Copies rows (stored records of this table) into a new result table.
std::unique_ptr<TzrSqlTableProxy> TzrSqlTableProxy::CopyRecords(
    bool copyBlobData, const std::vector<const std::vector<uint8_t>*>& records) {
  auto result = NewResult();
  TzrFieldCopier copier(copyBlobData);
  for (int32_t c = 0; c < FieldCount(); ++c) copier.AddPair(*FieldProxy(c), *result->FieldProxy(c));
  for (const std::vector<uint8_t>* r : records) {
    std::memcpy(Record(), r->data(), r->size());
    result->InitRecord();
    copier.Execute();
    if (const int32_t code = result->Insert()) throw EzrSqlTableProxyException(code);
  }
  return result;
}

std::unique_ptr<TzrSqlTableProxy> TzrSqlTableProxy::Distinct(bool caseSensitive, bool allowBlobs,
                                                             bool copyBlobData) {
  const std::vector<KeyedRow> rows = SortedRows(*this, caseSensitive, allowBlobs);
  std::vector<const std::vector<uint8_t>*> kept;
  // Equal rows are neighbours after the sort: a row is kept when it differs
  // from the one before.
  for (size_t i = 0; i < rows.size(); ++i)
    if (i == 0 || CompareKeys(rows[i - 1].key, rows[i].key) != 0) kept.push_back(&rows[i].record);
  return CopyRecords(copyBlobData, kept);
}

bool TzrSqlTableProxy::HasDuplicateRows(bool caseSensitive) {
  const std::vector<KeyedRow> rows = SortedRows(*this, caseSensitive, false);
  for (size_t i = 1; i < rows.size(); ++i)
    if (CompareKeys(rows[i - 1].key, rows[i].key) == 0) return true;
  return false;
}

std::unique_ptr<TzrSqlTableProxy> TzrSqlTableProxy::CopyToIndexedTable() {
  // Ordered on the sortable columns alone (BLOBs take no part), as stored.
  std::vector<KeyedRow> rows;
  for (bool ok = First(); ok; ok = Next()) {
    KeyedRow r;
    for (int32_t c = 0; c < FieldCount(); ++c)
      if (zrSqlIsSortableFieldType(dict_->Field(c)->fieldType)) r.key.push_back(GetValue(c));
    r.record.assign(Record(), Record() + dict_->GetRecordLength());
    rows.push_back(std::move(r));
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const KeyedRow& a, const KeyedRow& b) { return CompareKeys(a.key, b.key) < 0; });
  std::vector<const std::vector<uint8_t>*> all;
  for (const KeyedRow& r : rows) all.push_back(&r.record);
  return CopyRecords(true, all);
}

void TzrSqlTableProxy::SaveAs(const std::string& tableName, bool copyRows) {
  if (tableName.empty()) throw EzrSqlError("Internal error: table without a name");
  const TzrSqlTableNameClass kind = TzrSqlDatabaseProxy::ClassOfName(tableName);
  if (kind == TzrSqlTableNameClass::Temporary) proxy_.DropTable(tableName);  // a "#" table is replaced
  // A base table that exists is kept, also when it is this one (open here).
  if (kind == TzrSqlTableNameClass::Base && proxy_.TableExists(tableName))
    throw EzrSqlDatabaseProxyException(zrecTableAlreadyExists);
  TzrServerDataDict dict;
  std::vector<uint8_t> stream;
  dict_->SaveToStream(stream);
  if (const int32_t code = dict.LoadFromStream(stream)) throw EzrSqlTableProxyException(code);
  proxy_.CreateTableFromDictionary(tableName, dict);  // a base table that exists: 13060, kept
  if (!copyRows) return;
  try {
    auto target = Open(proxy_, tableName, 2);
    if (!target) throw EzrSqlError("Internal error: the new table \"" + tableName + "\" cannot be opened");
    TzrFieldCopier copier(true);
    for (int32_t c = 0; c < FieldCount(); ++c) copier.AddPair(*FieldProxy(c), *target->FieldProxy(c));
    if (const int32_t code = proxy_.StartTransaction(false)) throw EzrSqlDatabaseProxyException(code);
    try {
      // As INSERT does: the request's time is checked every 1000 rows, and
      // a copy past the transaction's bound is refused naming it.
      int64_t copied = 0;
      for (bool ok = First(); ok; ok = Next()) {
        target->InitRecord();
        copier.Execute();
        if (const int32_t code = target->Insert()) {
          if (code == zrecInsufficientMemory && zrTransactionByteLimit() != 0)
            throw EzrSqlException(code, zrTransactionBoundText());
          throw EzrSqlTableProxyException(code);
        }
        if (++copied % 1000 == 0) CheckTimeout();
      }
      proxy_.Commit();
    } catch (...) {
      try {
        proxy_.Rollback();
      } catch (...) {
      }
      throw;
    }
  } catch (...) {
    try {
      proxy_.DropTable(tableName);  // the half-built table goes
    } catch (...) {
    }
    throw;
  }
}
