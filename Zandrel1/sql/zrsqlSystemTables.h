// zrsqlSystemTables: the five read-only system tables ("#TABLES", "#FIELDS",
// "#INDICES", "#INDEXFIELDS", "#FILES") showing the definitions of the
// database folder's tables, one row per table, field, index, key segment or
// file. A query reads a copy made when it opens the table.
#pragma once

#include <memory>
#include <string>

#include "zrsqlTableProxy.h"

// The system table of that name (any case) as a table proxy on a temporary
// copy; a definition the server cannot read raises its code.
std::unique_ptr<TzrSqlTableProxy> zrSqlOpenSystemTable(TzrSqlDatabaseProxy& proxy, const std::string& name,
                                                       const std::string& alias);
// "Boolean", "Char", "Wide Char", ... by field type code.
const char* zrSqlFieldTypeDisplayName(TzrFieldType type);
