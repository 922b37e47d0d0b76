// zrsrTableRecover: rescuing the records of a damaged table.
//
// Recovering table T builds "T_Recovered" with T's definition and
// "T_Failed" with the same definition without indexes (both replacing
// tables of those names), then walks every data block of T that can still
// be read, without following its chains:
//
//   each record ──BLOBs copied and record inserted──> T_Recovered
//        └──────── a BLOB or the insert failed ─────> T_Failed (fields
//                                                     whose BLOB failed null)
//        └──────── neither table takes it: the walk stops (15520)
//
// Each record is copied in a level of its own; the records are committed in
// transactions of at most 128 MB of modified blocks, and those committed
// before a failure stay. T itself is only read.
#pragma once

#include <cstdint>
#include <string>

class TzrServerDatabase;
class TzrServerCursor;

// The database's TableRecover work (caller holds the session lock).
int32_t zrRecoverTable(TzrServerDatabase& db, const std::string& tableName);

// The copy itself: the readable records of source's table into recovered
// or failed (cursors of db), in transactions of db of at most transactionMB
// modified MB.
int32_t zrRecoverRecords(TzrServerDatabase& db, TzrServerCursor& source, TzrServerCursor& recovered,
                         TzrServerCursor& failed, int32_t transactionMB);
