// zrsqlDataManipExec: running INSERT, UPDATE and DELETE on one table.
//
// Each statement runs in its own transaction: every row is written or none
// (a key violation or any other failure rolls back all rows it changed) and
// the statement never sees its own changes (UPDATE and DELETE choose their
// rows before they change any; UPDATE computes a row's new values from its
// old ones, so SET a = b, b = a swaps).
#pragma once

#include <cstdint>

#include "zrsqlNodes.h"
#include "zrsqlProxies.h"

bool zrSqlIsDataStatement(const TzrSqlRootNode& statement);
// A record operation the server refused ends the statement with its code
// (after the rollback); other failures raise.
int32_t zrSqlExecuteData(TzrSqlRootNode& statement, TzrSqlDatabaseProxy& proxy, int32_t& recordsRead,
                         int32_t& rowsAffected);
