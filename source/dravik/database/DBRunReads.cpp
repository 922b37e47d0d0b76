#include "DBRunReads.h"

#include <cstring>

#include "DBAnalysisQueries.h"
#include "DBMainDat.h"
#include "DBFields.h"

namespace dbrun {

namespace {

// One snapshot transaction of the database: a read-only view of the moment
// it starts. Ended by End; a scope left without it (a failure) lets it go,
// the failure told by whoever meets it. Without `needed` it is none: the
// embedded database of a single user has no other writer (the engine
// refuses a folder another process holds open for writing, and every
// window writes on this thread), so three reads in a row are one moment.
class TSnapshot final {
 public:
  TSnapshot(TzrDatabase& database, bool needed) : m_database(database), m_open(needed) {
    if (m_open) m_database.StartTransaction(true);
  }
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
    if (!m_open) return;
    m_open = false;
    m_database.Rollback();
  }

 private:
  TzrDatabase& m_database;
  bool m_open;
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

bool LocateID(TzrTable& table, int64_t id) { return id > 0 && table.Locate("ID", {id}, 0); }

void OpenOnID(TzrTable& table, TzrDatabase& database, const char* name) {
  db::Bind(table, database, name);
  table.SetReadOnly(true);
  table.SetIndexName("ID");
  table.Open();
}

}  // namespace

TRevisionReader::TRevisionReader(TMainData& data) : m_database(data.Database()), m_snapshots(data.MultiUser) {
  OpenOnID(m_properties, m_database, "TProperty");
  OpenOnID(m_revisions, m_database, "TValuation");
  OpenOnID(m_files, m_database, "TValuationData");
}

TRevisionReader::~TRevisionReader() {
  // Over a lost connection the closes have nothing to say.
  for (TzrTable* t : {&m_files, &m_revisions, &m_properties}) try {
      t->Close();
    } catch (...) {
    }
}

void TRevisionReader::PairColumns(const TDataSet& listRow) {
  m_pairs.clear();
  for (const dbanalysis::ReportColumnSource& c : dbanalysis::ReportColumnSources()) {
    const TzrTable& table = std::strcmp(c.table, "TProperty") == 0 ? m_properties : m_revisions;
    m_pairs.push_back({&listRow.FieldByName(c.column), &table.FieldByName(c.tableColumn)});
  }
  m_listedPropertyID = &listRow.FieldByName("PropertyID");
  m_listedValuationID = &listRow.FieldByName("ValuationID");
  m_listedRevision = &listRow.FieldByName("Revision");
  m_activeRevision = &m_properties.FieldByName("ActiveRevision");
  m_fileID = &m_revisions.FieldByName("ValuationDataID");
  m_file = &m_files.FieldByName("Data");
  m_paired = &listRow;
}

TAtLoad TRevisionReader::Read(const TDataSet& listRow, const std::function<void(TField* file)>& read) {
  if (m_paired != &listRow) PairColumns(listRow);
  const int64_t propertyID = m_listedPropertyID->AsInteger();
  const int64_t valuationID = m_listedValuationID->AsInteger();
  TSnapshot moment(m_database, m_snapshots);
  if (!LocateID(m_properties, propertyID)) {
    moment.End();
    return TAtLoad::Deleted;
  }
  bool same = LocateID(m_revisions, valuationID) && m_activeRevision->AsInteger() == m_listedRevision->AsInteger();
  for (size_t i = 0; same && i < m_pairs.size(); ++i) same = Same(*m_pairs[i].listed, *m_pairs[i].stored);
  if (!same) {
    moment.End();
    return TAtLoad::Changed;
  }
  read(LocateID(m_files, m_fileID->AsInteger()) ? m_file : nullptr);
  moment.End();
  return TAtLoad::Current;
}

}  // namespace dbrun

