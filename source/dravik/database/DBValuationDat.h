// TValuationData: the revisions table TValuation (with the display formats
// and labels of its result columns), the stored valuation files table
// TValuationData, and a query over the revisions.

#ifndef DRAVIK_DATABASE_DBVALUATIONDAT_H
#define DRAVIK_DATABASE_DBVALUATIONDAT_H

#include <QString>

#include "DBFields.h"
#include "ZandrelClient.h"

class TValuationData final {
 public:
  explicit TValuationData(TzrDatabase& database);
  TValuationData(const TValuationData&) = delete;
  TValuationData& operator=(const TValuationData&) = delete;

  void DefineTables();
  // TValuation, then TValuationData.
  void EnsureTables();

  // The number pattern of a TValuation column (",0" money, "0.000%"
  // yields; empty for the others) and its label (the column name unless
  // the column has one of its own).
  static QString DisplayFormat(const QString& column);
  static QString DisplayLabel(const QString& column);

  TzrTable Table;  // TValuation
  TDataSource DataSource;
  TzrTable BlobTable;  // TValuationData
  TDataSource BlobDataSource;
  TzrQuery Query;  // "SELECT * FROM TValuation"; callers replace its text

  // The Data column of BlobTable (open table only).
  TField& BlobTableData() const { return BlobTable.FieldByName("Data"); }
};

#endif  // DRAVIK_DATABASE_DBVALUATIONDAT_H
