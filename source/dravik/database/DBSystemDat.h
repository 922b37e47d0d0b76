// TSystemData: the database signature table TSystem (DatabaseName
// String(32), CreatedDate DateTime; one row).

#ifndef DRAVIK_DATABASE_DBSYSTEMDAT_H
#define DRAVIK_DATABASE_DBSYSTEMDAT_H

#include <QString>

#include "DBFields.h"
#include "ZandrelClient.h"

class TSystemData final {
 public:
  TSystemData(TzrDatabase& database, db::TClock clock);
  TSystemData(const TSystemData&) = delete;
  TSystemData& operator=(const TSystemData&) = delete;

  void DefineTable();
  void EnsureTable();
  // Opens TSystem; without a row appends (name, now); leaves the table open
  // on its first row. An existing row is never overwritten.
  void WriteSignature(const QString& name);
  // True when the first row's DatabaseName is `name` (case-sensitive);
  // closes the table.
  bool SignatureMatches(const QString& name);

  TzrTable Table;
  TDataSource DataSource;

 private:
  db::TClock m_clock;
};

#endif  // DRAVIK_DATABASE_DBSYSTEMDAT_H
