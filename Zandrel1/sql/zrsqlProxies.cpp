// The database proxy: table name classes, table creation and removal,
// transactions, identity and user name.
#include "zrsqlProxies.h"

#include "zrsqlNames.h"
#include "zrsrServerEngine.h"

namespace {

const char* const kSystemTables[] = {"#TABLES", "#FIELDS", "#INDICES", "#INDEXFIELDS", "#FILES"};

}  // namespace

TzrSqlDatabaseProxy::TzrSqlDatabaseProxy(TzrServerDatabase& database, int32_t localeId)
    : database_(database), localeId_(localeId) {}

TzrSqlDatabaseProxy::~TzrSqlDatabaseProxy() = default;

void TzrSqlDatabaseProxy::RaiseCode(int32_t code) { throw EzrSqlDatabaseProxyException(code); }

TzrSqlTableNameClass TzrSqlDatabaseProxy::ClassOfName(const std::string& name) {
  if (name.empty() || name[0] != '#') return TzrSqlTableNameClass::Base;
  const std::string u = SqlUpper(name);
  for (const char* s : kSystemTables)
    if (u == s) return TzrSqlTableNameClass::System;
  return TzrSqlTableNameClass::Temporary;
}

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
  fieldDefs.AddToDictionary(dict);
  for (size_t k = 0; k < keys.size(); ++k) {
    TzrIndexDescriptor* index =
        dict.AddIndex("key" + std::to_string(k), 0, keys[k].allowDuplicates, "SQL generated key");
    zrSqlAddKeySegments(*index, dict, keys[k].segments);
  }
  if (ClassOfName(name) != TzrSqlTableNameClass::Base) {
    if (IsReservedName(name)) throw EzrSqlProxyException("\"" + name + "\" is a reserved table name");
    // Statement-local tables live on server cursors.
    throw EzrSqlProxyException(zrecCapabilityNotSupported, "Temporary tables are not available: \"" + name + "\"");
  }
  CreateTableFromDictionary(name, dict);
}

void TzrSqlDatabaseProxy::CreateTableFromDictionary(const std::string& name, const TzrDataDictionary& dictionary) {
  if (const int32_t code = database_.TableBuild(false, name, dictionary)) RaiseCode(code);
}

void TzrSqlDatabaseProxy::DropTable(const std::string& name) {
  if (name.empty()) throw EzrSqlError("Internal error: table without a name");
  if (ClassOfName(name) != TzrSqlTableNameClass::Base) return;  // no such "#" table
  if (const int32_t code = database_.TableDelete(name)) RaiseCode(code);
}

bool TzrSqlDatabaseProxy::TableExists(const std::string& name) {
  bool exists = false;
  return database_.TableExists(name, exists) == 0 && exists;
}

bool TzrSqlDatabaseProxy::ReadDictionary(const std::string& name, TzrDataDictionary& dictionary) {
  return TableExists(name) && database_.TableGetDictionary(name, dictionary) == 0;
}

int32_t TzrSqlDatabaseProxy::StartTransaction(bool snapshot) {
  return database_.TransactionStartInternal(false, snapshot, false);
}

void TzrSqlDatabaseProxy::Commit() {
  if (const int32_t code = database_.TransactionCommitInternal()) RaiseCode(code);
}

void TzrSqlDatabaseProxy::Rollback() {
  if (const int32_t code = database_.TransactionRollbackInternal()) RaiseCode(code);
}

TzrSqlVariant TzrSqlDatabaseProxy::GetLastIdentity() const {
  return LastIdentity == 0 ? TzrSqlVariant::Null() : TzrSqlVariant::Integer(LastIdentity, TzrSqlKind::UInt32);
}

std::string TzrSqlDatabaseProxy::GetUserName() const { return database_.Session().UserName(); }
