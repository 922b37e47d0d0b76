// zrsqlProxies: the SQL engine's handle on one server database.
//
// TzrSqlDatabaseProxy sorts table names into three classes by the name
// alone: the five system tables ("#TABLES", "#FIELDS", "#INDICES",
// "#INDEXFIELDS", "#FILES", any case), other "#" names (temporary tables of
// the proxy's statement) and every other name (tables of the database
// folder). It creates and drops tables, runs transactions, keeps the last
// identity an INSERT produced and answers the session's user name.
//
// Failures of the server come back as EzrSqlDatabaseProxyException carrying
// the engine code ("Zandrel: <text> [$<hex>/<dec>]"); refusals of the proxy
// itself as EzrSqlProxyException with its message.
//
// Not thread safe: one proxy belongs to one prepared statement and is used
// under its session lock.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "zrsqlBase.h"
#include "zrsqlFieldDefs.h"
#include "zrsqlValues.h"

class TzrServerDatabase;
class TzrServerCursor;

ZR_DECLARE_EXCEPTION(EzrSqlProxyException, EzrBaseException);
ZR_DECLARE_EXCEPTION(EzrSqlDatabaseProxyException, EzrSqlProxyException);
ZR_DECLARE_EXCEPTION(EzrSqlTableProxyException, EzrSqlProxyException);

enum class TzrSqlTableNameClass { System, Temporary, Base };

class TzrSqlDatabaseProxy {
 public:
  TzrSqlDatabaseProxy(TzrServerDatabase& database, int32_t localeId);
  ~TzrSqlDatabaseProxy();
  TzrSqlDatabaseProxy(const TzrSqlDatabaseProxy&) = delete;
  TzrSqlDatabaseProxy& operator=(const TzrSqlDatabaseProxy&) = delete;

  TzrServerDatabase& Database() const { return database_; }
  int32_t LocaleId() const { return localeId_; }

  static TzrSqlTableNameClass ClassOfName(const std::string& name);
  // True when the upper-cased name followed by "#" occurs in
  // "#TABLES#FIELDS#INDICES#INDEXFIELDS#FILES#".
  static bool IsReservedName(const std::string& name);

  // Builds a table from column definitions and keys (named "key0", "key1",
  // ... "SQL generated key"). A base table that exists already is refused
  // with 13060 and left as it is; a bad name gives 10039.
  void CreateTable(const std::string& name, const std::string& description, const std::string& encryptionEngine,
                   int32_t blockSizeIndex, int32_t initialSize, int32_t growSize,
                   const std::vector<TzrSqlKeyDef>& keys, const TzrSqlFieldDefList& fieldDefs);
  // Builds a table from a whole definition (no rows): a base table (13060
  // when it exists), or a "#" table of this proxy ("Temporary table \"%s\"
  // already exists", "\"%s\" is a reserved table name").
  void CreateTableFromDictionary(const std::string& name, TzrDataDictionary& dictionary);
  // Deletes a base table's files or frees a "#" table; an unknown "#" name
  // does nothing.
  void DropTable(const std::string& name);
  // The server's name of a "#" table (a memory table of the database, named
  // for this proxy alone); empty when there is no such table.
  std::string TemporaryTable(const std::string& name) const;
  // Whether the folder holds the base table (server refusals count as absent).
  bool TableExists(const std::string& name);
  // Fills dictionary with a base table's definition; false when it cannot be read.
  bool ReadDictionary(const std::string& name, TzrDataDictionary& dictionary);

  // Builds the keys of every row of the table anew for one index, in the
  // calling thread (which may hold the session lock); a failure raises with
  // its code (9997 for an unknown index, 9729 for duplicates in a unique one).
  void RebuildIndex(const std::string& tableName, const std::string& indexName);

  // A transaction level, snapshot as given; a level that is not a snapshot
  // and starts the database's transaction is fail-safe (journaled). The code.
  int32_t StartTransaction(bool snapshot = true);
  // End the innermost level; a non-zero code raises.
  void Commit();
  void Rollback();

  // The auto-increment value of the last INSERT through this proxy (0 = none).
  uint32_t LastIdentity = 0;
  // NULL when no INSERT produced one, else the value as an unsigned 32-bit integer.
  TzrSqlVariant GetLastIdentity() const;
  // The user name of the session that owns the database.
  std::string GetUserName() const;

 private:
  [[noreturn]] static void RaiseCode(int32_t code);

  TzrServerDatabase& database_;  // not owned
  const int32_t localeId_;
  // The "#" tables: upper-cased name -> the server's "<...>" memory table,
  // deleted with the proxy.
  std::map<std::string, std::string> temporaryTables_;
  const uint64_t id_;  // makes the server names of this proxy's "#" tables unique
};
