// How the database's long reports (the analysis and the cash flow) read
// one property's revision during a run.
//
// A run reads its list of properties once, at its start, as one statement
// (the report statement with the rows' keys, dbanalysis::ReportQueryText):
// the database as it stood at that moment. Each revision's stored file is
// loaded later, while others may be saving, making revisions active and
// deleting. So the load reads the property's row, the revision's row and the
// stored file together in one snapshot transaction of the engine (a
// read-only view of one moment, which waits for no writer and holds none
// up; the embedded database of a single user, which has no other writer,
// needs none), and answers whether the revision is still what the list read: a
// property deleted since is named as such, one whose active revision
// changed (another made active, this one deleted or saved over, the
// property's row edited) as changed; neither is counted.
//
// The list's row is compared column by column: every column of the report
// statement against its table's column, so a report never mixes the figures
// of one moment with the file of another. Database failures (a lost
// connection) raise EzrDatabaseError, for the caller's guard to tell.
// UI thread only.

#ifndef DRAVIK_DATABASE_DBRUNREADS_H
#define DRAVIK_DATABASE_DBRUNREADS_H

#include <functional>
#include <vector>

#include "ZandrelClient.h"

class TMainData;

namespace dbrun {

enum class TAtLoad {
  Current,  // the property's active revision is the one the list read, unchanged
  Deleted,  // the property was deleted after the list was read
  Changed,  // the property or its active revision changed after the list was read
};

// The reads of one run: its own read-only cursors on TProperty, TValuation
// and TValuationData, each on its ID index, so that finding a row by its
// key is one request. Made at the run's start over the database of `data`
// (connected, its tables there); lives no longer than the run.
class TRevisionReader final {
 public:
  explicit TRevisionReader(TMainData& data);
  ~TRevisionReader();
  TRevisionReader(const TRevisionReader&) = delete;
  TRevisionReader& operator=(const TRevisionReader&) = delete;

  // The revision at the current row of `listRow` (a report statement's row,
  // with its PropertyID and ValuationID) as it is now. While it is Current,
  // `read` runs inside the same moment with the revision's stored file (the
  // BLOB field on its row), or with null when its stored file is missing;
  // otherwise `read` does not run.
  TAtLoad Read(const TDataSet& listRow, const std::function<void(TField* file)>& read);

 private:
  // Each column of the list with the table's column it must equal.
  struct ColumnPair {
    const TField* listed;
    const TField* stored;
  };
  void PairColumns(const TDataSet& listRow);

  TzrDatabase& m_database;
  const bool m_snapshots;  // a server's database: others write while the run reads
  TzrTable m_properties;
  TzrTable m_revisions;
  TzrTable m_files;
  const TDataSet* m_paired = nullptr;  // the list m_pairs and the fields below were found for
  std::vector<ColumnPair> m_pairs;
  const TField* m_listedPropertyID = nullptr;   // the list's keys and revision
  const TField* m_listedValuationID = nullptr;
  const TField* m_listedRevision = nullptr;
  const TField* m_activeRevision = nullptr;     // TProperty.ActiveRevision
  const TField* m_fileID = nullptr;             // TValuation.ValuationDataID
  TField* m_file = nullptr;                     // TValuationData.Data
};

}  // namespace dbrun

#endif  // DRAVIK_DATABASE_DBRUNREADS_H
