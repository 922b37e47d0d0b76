// The database proxy: table name classes, table creation and removal,
// transactions, identity and user name.
#include "zrsqlProxies.h"

#include <atomic>

#include "zrsqlNames.h"
#include "zrsrServerCursor.h"
#include "zrsrServerEngine.h"
#include "zrsrServerTasks.h"
#include "zrsrTimeoutHandling.h"

namespace {

// Ids start at 1 and the counter is atomic, so proxies made at the same moment on different
// threads still get different ids. The server names of "#" tables depend on that.
uint64_t NextProxyId() {
  static std::atomic<uint64_t> next{1};
  return next++;
}

// Compared with upper-cased names, so entries must stay in upper case. IsReservedName holds the
// same five names in its own string; a change here has to be made there too.
const char* const kSystemTables[] = {"#TABLES", "#FIELDS", "#INDICES", "#INDEXFIELDS", "#FILES"};

}  // namespace

TzrSqlDatabaseProxy::TzrSqlDatabaseProxy(TzrServerDatabase& database, int32_t localeId)
    : database_(database), localeId_(localeId), id_(NextProxyId()) {}

// Return codes are dropped on purpose: an exception leaving a destructor would end the process.
TzrSqlDatabaseProxy::~TzrSqlDatabaseProxy() {
  for (auto& [name, serverName] : temporaryTables_) (void)database_.TableDelete(serverName);
}

std::string TzrSqlDatabaseProxy::TemporaryTable(const std::string& name) const {
  const auto it = temporaryTables_.find(SqlUpper(name));
  return it == temporaryTables_.end() ? std::string() : it->second;
}

// Does not return, so code after a call may rely on the server call having succeeded.
void TzrSqlDatabaseProxy::RaiseCode(int32_t code) { throw EzrSqlDatabaseProxyException(code); }

// The name alone decides, whether or not such a table exists: "#files" is System, "#files2" is
// Temporary, and "files" or an empty name is Base.
TzrSqlTableNameClass TzrSqlDatabaseProxy::ClassOfName(const std::string& name) {
  if (name.empty() || name[0] != '#') return TzrSqlTableNameClass::Base;
  const std::string u = SqlUpper(name);
  for (const char* s : kSystemTables)
    if (u == s) return TzrSqlTableNameClass::System;
  return TzrSqlTableNameClass::Temporary;
}

// A substring search, so the match may start inside an entry: "#fields" becomes "#FIELDS#" and is
// found, and so is "FIELDS" without its "#". "#INDEX" becomes "#INDEX#", which does not occur.
bool TzrSqlDatabaseProxy::IsReservedName(const std::string& name) {
  static const std::string kReserved = "#TABLES#FIELDS#INDICES#INDEXFIELDS#FILES#";
  return kReserved.find(SqlUpper(name) + "#") != std::string::npos;
}

void TzrSqlDatabaseProxy::CreateTable(const std::string& name, const std::string& description,
                                      const std::string& encryptionEngine, int32_t blockSizeIndex,
                                      int32_t initialSize, int32_t growSize, const std::vector<TzrSqlKeyDef>& keys,
                                      const TzrSqlFieldDefList& fieldDefs) {
  if (name.empty()) throw EzrSqlError("Internal error: table without a name");
  TzrServerDataDict dict;
  TzrFileDescriptor* file0 = dict.File(0);
  file0->blockSizeIndex = static_cast<uint8_t>(blockSizeIndex);
  file0->initialSize = initialSize;
  file0->growSize = growSize;
  file0->description = description;
  dict.encryptionEngine = encryptionEngine;
  // The fields go in before the keys, whose segments are added against this same dictionary.
  fieldDefs.AddToDictionary(dict);
  for (size_t k = 0; k < keys.size(); ++k) {
    TzrIndexDescriptor* index =
        dict.AddIndex("key" + std::to_string(k), 0, keys[k].allowDuplicates, "SQL generated key");
    zrSqlAddKeySegments(*index, dict, keys[k].segments);
  }
  CreateTableFromDictionary(name, dict);
}

void TzrSqlDatabaseProxy::CreateTableFromDictionary(const std::string& name, TzrDataDictionary& dictionary) {
  if (ClassOfName(name) == TzrSqlTableNameClass::Base) {
    if (const int32_t code = database_.TableBuild(false, name, dictionary)) RaiseCode(code);
    return;
  }
  if (!TemporaryTable(name).empty())
    throw EzrSqlProxyException("Temporary table \"" + name + "\" already exists");
  if (IsReservedName(name)) throw EzrSqlProxyException("\"" + name + "\" is a reserved table name");
  // A memory table of the database (never a file), named for this proxy.
  const std::string serverName = "<sql" + std::to_string(id_) + "." + SqlUpper(name).substr(1) + ">";
  if (const int32_t code = database_.TableBuild(false, serverName, dictionary)) RaiseCode(code);
  // Recorded only once the build has succeeded, so a failed build leaves no entry for DropTable or
  // the destructor to delete.
  temporaryTables_[SqlUpper(name)] = serverName;
}

void TzrSqlDatabaseProxy::DropTable(const std::string& name) {
  if (name.empty()) throw EzrSqlError("Internal error: table without a name");
  if (ClassOfName(name) != TzrSqlTableNameClass::Base) {
    const auto it = temporaryTables_.find(SqlUpper(name));
    if (it == temporaryTables_.end()) return;  // no such "#" table
    const int32_t code = database_.TableDelete(it->second);
    if (code != 0) RaiseCode(code);
    // Reached only after the server has deleted the table. If that fails, the entry stays and the
    // destructor tries again.
    temporaryTables_.erase(it);
    return;
  }
  if (const int32_t code = database_.TableDelete(name)) RaiseCode(code);
}

bool TzrSqlDatabaseProxy::TableExists(const std::string& name) {
  bool exists = false;
  return database_.TableExists(name, exists) == 0 && exists;
}

bool TzrSqlDatabaseProxy::ReadDictionary(const std::string& name, TzrDataDictionary& dictionary) {
  // Only the Temporary class is translated to a server name; a system name goes on to the check
  // below under its own name.
  if (ClassOfName(name) == TzrSqlTableNameClass::Temporary) {
    const std::string serverName = TemporaryTable(name);
    return !serverName.empty() && database_.TableGetDictionary(serverName, dictionary) == 0;
  }
  return TableExists(name) && database_.TableGetDictionary(name, dictionary) == 0;
}

void TzrSqlDatabaseProxy::RebuildIndex(const std::string& tableName, const std::string& indexName) {
  std::string serverName = tableName;
  // A system name ends in zrecTableDoesNotExist as well: CreateTableFromDictionary refuses
  // reserved names, so the map never holds one.
  if (ClassOfName(tableName) != TzrSqlTableNameClass::Base) {
    serverName = TemporaryTable(tableName);
    if (serverName.empty()) RaiseCode(zrecTableDoesNotExist);
  }
  const int32_t code = zrRunTaskInCaller([&](TzrServerTaskInfo*& task) {
    return zrPrepareRebuildIndexTask(database_, serverName, indexName, -1, task);
  });
  if (code != 0) RaiseCode(code);
}

// Unlike Commit and Rollback, this returns the engine code instead of raising it, so the caller
// must check it.
int32_t TzrSqlDatabaseProxy::StartTransaction(bool snapshot) {
  // A statement that writes outside a client's transaction commits with a
  // journal, as a client's fail-safe transaction does, so that a stop or a
  // power loss in the middle of its commit leaves all its rows or none;
  // inside a transaction its level joins the client's.
  return database_.TransactionStartInternal(!snapshot, snapshot, false);
}

void TzrSqlDatabaseProxy::Commit() {
  if (const int32_t code = database_.TransactionCommitInternal()) {
    // A write failure carries the database's own text when there is one; other codes, and a write
    // failure without text, raise with the code alone.
    if (code == zrecWriteFailure && !database_.CommitFailureText().empty())
      throw EzrSqlDatabaseProxyException(code, database_.CommitFailureText());
    RaiseCode(code);
  }
}

void TzrSqlDatabaseProxy::Rollback() {
  if (const int32_t code = database_.TransactionRollbackInternal()) RaiseCode(code);
}

// Nothing in this class resets LastIdentity, so a value stays until the code that sets it writes
// another.
TzrSqlVariant TzrSqlDatabaseProxy::GetLastIdentity() const {
  return LastIdentity == 0 ? TzrSqlVariant::Null() : TzrSqlVariant::Integer(LastIdentity, TzrSqlKind::UInt32);
}

std::string TzrSqlDatabaseProxy::GetUserName() const { return database_.Session().UserName(); }
