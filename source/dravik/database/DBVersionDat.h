// TVersionData: the schema version table TVersion (Version Integer,
// UpgradedDate DateTime; one row per version the database was brought to)
// and the version check made whenever the tables are opened.
//
// Schema versions: 1 is the first; 2 adds TUser.PasswordHash (String(128),
// an argon2id hash) and widens TLookup.Value from 32 to 128 characters.

#ifndef DRAVIK_DATABASE_DBVERSIONDAT_H
#define DRAVIK_DATABASE_DBVERSIONDAT_H

#include <QString>
#include <functional>

#include "DBFields.h"
#include "ZandrelClient.h"

class TVersionData final {
 public:
  static constexpr int kSchemaVersion = 2;

  TVersionData(TzrDatabase& database, db::TClock clock);
  TVersionData(const TVersionData&) = delete;
  TVersionData& operator=(const TVersionData&) = delete;

  void DefineTable();
  void EnsureTable();

  // The version check. No row: adds the row of CurrentVersion, true. A
  // higher stored version: the out-of-date message, false. Version 1 while
  // this program expects 2: `authorise` (when given) logs the user in and
  // answers whether the user may upgrade; only then is the user asked
  // whether to upgrade; Yes runs `upgrade` (true when it brought the
  // database to CurrentVersion), No or a failed upgrade gives false
  // ("Database must be upgraded." after No or a refused authorisation). Any
  // other lower version: "Database must be upgraded.", false.
  bool CheckVersion(const std::function<bool()>& upgrade, const std::function<bool()>& authorise = {});
  // The highest stored version; 0 when there is none.
  int StoredVersion();
  // Appends the row of CurrentVersion with the current date and time
  // (opens and closes TVersion).
  void AddVersionRow();
  // The same into the open TVersion, inside the caller's transaction.
  void AppendVersionRow();

  int CurrentVersion = kSchemaVersion;
  TzrTable Table;
  TzrQuery VersionQuery;

 private:
  db::TClock m_clock;
};

#endif  // DRAVIK_DATABASE_DBVERSIONDAT_H
