#include "DBRunReads.h"

#include <cstring>

#include "DBAnalysisQueries.h"
#include "DBMainDat.h"
#include "DBPropertyDat.h"
#include "DBValuationDat.h"

namespace dbrun {

namespace {

// One snapshot transaction of the database: a read-only view of the moment
// it starts. Ended by End; a scope left without it (a failure) lets it go,
// the failure told by whoever meets it.
class TSnapshot final {
 public:
  explicit TSnapshot(TzrDatabase& database) : m_database(database) { m_database.StartTransaction(true); }
  ~TSnapshot() {
    if (!m_open) return;
    try {
      m_database.Rollback();
    } catch (...) {
      // Over a lost connection the session goes, and the snapshot with it.
    }
  }
  TSnapshot(const TSnapshot&) = delete;
  TSnapshot& operator=(const TSnapshot&) = delete;
  // A snapshot stores nothing: it ends by rolling back.
  void End() {
    m_open = false;
    m_database.Rollback();
  }

 private:
  TzrDatabase& m_database;
  bool m_open = true;
};

bool IsText(TFieldType type) {
  return type == ftString || type == ftFixedChar || type == ftWideString || type == ftFixedWideChar ||
         type == ftMemo || type == ftWideMemo;
}

// The same value in both fields (both empty, the same text, the same number
// or moment).
bool Same(const TField& listed, const TField& stored) {
  if (listed.IsNull() || stored.IsNull()) return listed.IsNull() == stored.IsNull();
  if (IsText(listed.DataType()) || IsText(stored.DataType())) return listed.AsString() == stored.AsString();
  if (listed.DataType() == ftDate || listed.DataType() == ftDateTime || stored.DataType() == ftDate ||
      stored.DataType() == ftDateTime)
    return db::DateTime(listed) == db::DateTime(stored);
  return listed.AsFloat() == stored.AsFloat();
}

bool LocateID(TzrTable& table, int64_t id) {
  if (!table.Active()) table.Open();
  return id > 0 && table.Locate("ID", {id}, 0);
}

}  // namespace

TAtLoad ReadRevisionAsListed(TMainData& data, const TDataSet& listRow, const std::function<void(TField* file)>& read) {
  const int64_t propertyID = listRow.FieldByName("PropertyID").AsInteger();
  const int64_t valuationID = listRow.FieldByName("ValuationID").AsInteger();
  TzrTable& properties = data.PropertyData().Table;
  TzrTable& revisions = data.ValuationData().Table;
  TzrTable& files = data.ValuationData().BlobTable;
  TSnapshot moment(data.Database());
  if (!LocateID(properties, propertyID)) {
    moment.End();
    return TAtLoad::Deleted;
  }
  bool same = LocateID(revisions, valuationID) &&
              properties.FieldByName("ActiveRevision").AsInteger() == listRow.FieldByName("Revision").AsInteger();
  for (const dbanalysis::ReportColumnSource& c : dbanalysis::ReportColumnSources()) {
    if (!same) break;
    const TzrTable& table = std::strcmp(c.table, "TProperty") == 0 ? properties : revisions;
    same = Same(listRow.FieldByName(c.column), table.FieldByName(c.tableColumn));
  }
  if (!same) {
    moment.End();
    return TAtLoad::Changed;
  }
  const int64_t fileID = revisions.FieldByName("ValuationDataID").AsInteger();
  read(LocateID(files, fileID) ? &data.ValuationData().BlobTableData() : nullptr);
  moment.End();
  return TAtLoad::Current;
}

}  // namespace dbrun

