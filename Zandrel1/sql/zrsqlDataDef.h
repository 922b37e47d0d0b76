// zrsqlDataDef: running the table and index definition statements (CREATE
// TABLE, CREATE INDEX, DROP TABLE, DROP INDEX, ALTER TABLE) through the
// database proxy. Each answers 0 or raises; an engine refusal raises
// EzrSqlDatabaseProxyException / EzrSqlException with the engine's code.
#pragma once

#include <cstdint>

#include "zrsqlNodes.h"
#include "zrsqlProxies.h"

// The block size index of a size in KB: 4 -> 0, 8 -> 1, 16 -> 2, 32 -> 3,
// 64 -> 4; anything else raises "Invalid block size specified for CREATE TABLE".
int32_t zrSqlBlockSizeIndex(int32_t kilobytes);

// The column definitions and keys CREATE TABLE builds (PRIMARY KEY columns
// become NOT NULL). Raises "Only one primary key definition may exist per
// table" and, for a constraint naming an unknown column, "Column %s of a
// key is not defined in the table".
void zrSqlCreateTableDefinitions(TzrSqlCREATETABLE& statement, TzrSqlFieldDefList& defs,
                                 std::vector<TzrSqlKeyDef>& keys);

// Whether the statement is one of the definition statements this unit runs.
bool zrSqlIsDefinitionStatement(const TzrSqlRootNode& statement);
// Runs one; answers the statement's result code.
int32_t zrSqlExecuteDefinition(TzrSqlRootNode& statement, TzrSqlDatabaseProxy& proxy);
