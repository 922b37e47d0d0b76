// zrdbEngine: the engine operations the session and database components
// call. Every operation answers an engine result code (0 = success) and lets
// no exception out. The in-process server engine and the remote engine stand
// behind these classes through thin adapters; tests use doubles.
//
// Ownership: the engine session owns nothing of the client; the client frees
// engine databases before their session (unique_ptr order in the components).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zrsdServerEngine.h"  // TzrSqlParamList

class TzrDataDictionary;
class TzrAbstractCursor;

// A CursorOpen a caller is about to make (TzrClientEngineDatabase::
// OpenCursorsAhead): its arguments, and the index its SetIndexOfNextOpen
// names, when it calls that first.
struct TzrCursorOpenAhead {
  std::string tableName;
  int32_t openMode = 0;   // 0 read-only, 2 read-write
  int32_t shareMode = 1;  // 0 exclusive, 1 shared
  uint32_t timeout = 0;
  std::optional<std::string> index;
};

// An engine cursor as a transaction names it; the dataset layer's cursors
// derive from it.
class TzrClientEngineCursor {
 public:
  virtual ~TzrClientEngineCursor() = default;
  // The in-process engine's cursor behind this one; none elsewhere.
  virtual TzrAbstractCursor* ServerCursor() const { return nullptr; }
  // The index the caller switches the clone of the cursor's next
  // CursorClone to first (by this name, without keeping the place): an
  // engine across the network switches it with the clone.
  virtual void SetIndexOfNextClone(const std::string& /*name*/) {}
};

class TzrClientEngineDatabase {
 public:
  virtual ~TzrClientEngineDatabase() = default;
  virtual int32_t SetTimeout(uint32_t ms) = 0;
  virtual int32_t TransactionStart(bool failSafe, bool snapshot) = 0;
  virtual int32_t TransactionStartWith(bool failSafe, bool snapshot,
                                       std::span<TzrClientEngineCursor* const> cursors) = 0;
  virtual int32_t TransactionCommit() = 0;
  // What the engine told of the last TransactionCommit that failed with a
  // failure of the disk (9218), beyond its code: the in-process engine names
  // what failed, the file and the system's error (or that the disk is
  // full); empty elsewhere (the remote protocol carries the bare number).
  virtual std::string CommitFailureText() const { return std::string(); }
  virtual int32_t TransactionRollback() = 0;
  // level -1 and 10257 when no transaction runs.
  virtual int32_t TransactionGetLevel(int32_t& level) = 0;
  virtual int32_t TableBuild(bool overwrite, const std::string& name, const TzrDataDictionary& dictionary) = 0;
  virtual int32_t TableDelete(const std::string& name) = 0;
  virtual int32_t TableEmpty(const std::string& name) = 0;
  virtual int32_t TableExists(const std::string& name, bool& exists) = 0;
  virtual int32_t TableGetDictionary(const std::string& name, TzrDataDictionary& dictionary) = 0;
  virtual int32_t TableList(std::vector<std::string>& names) = 0;
  // One direct execution of SQL text: prepare, set parameters (params may be
  // none), execute. stage tells where it ended (0 before preparing, 1
  // prepare, 2 parameters, 3 execute, 4 done); the streams hold the engine's
  // messages and the result stream (zrdbSqlText.h). cursor receives the
  // result cursor when the statement yields rows. openMode 2 asks for a live
  // result, 0 for a read-only one. An engine without SQL answers 12289.
  virtual int32_t ExecDirect(uint32_t /*timeout*/, const std::string& /*query*/,
                             std::vector<uint8_t>& /*prepareMessages*/, const TzrSqlParamList* /*params*/,
                             std::vector<uint8_t>& /*paramMessages*/,
                             std::unique_ptr<TzrClientEngineCursor>& /*cursor*/, int32_t /*openMode*/,
                             std::vector<uint8_t>& /*result*/, int32_t& stage) {
    stage = 0;
    return 12289;
  }
  virtual int32_t TableRename(const std::string& /*oldName*/, const std::string& /*newName*/) { return 12289; }
  // Starts the restructure of a table to a new definition (fieldMap: "target
  // field=source field"); task receives the background task when one runs.
  virtual int32_t TableRestructure(const std::string& /*name*/, const TzrDataDictionary& /*dictionary*/,
                                   const std::vector<std::string>& /*fieldMap*/,
                                   TzrServerObjectPtr<TzrAbstractTaskInfo>& /*task*/) {
    return 12289;
  }
  // dictionary (optional) receives the table's definition. openMode 0
  // read-only, 2 read-write; shareMode 0 exclusive, 1 shared.
  virtual int32_t CursorOpen(std::unique_ptr<TzrClientEngineCursor>& /*cursor*/, const std::string& /*tableName*/,
                             int32_t /*openMode*/, int32_t /*shareMode*/, uint32_t /*timeout*/,
                             TzrDataDictionary* /*dictionary*/) {
    return 12289;  // capability not supported
  }
  // The index the caller switches the cursor of its next CursorOpen to
  // first (by this name, or the definition's default index for an empty
  // one, without keeping the place): an engine across the network switches
  // it with the open. Others need not know.
  virtual void SetIndexOfNextOpen(const std::string& /*name*/) {}
  // What the engine told of the last CursorOpen (or TableGetDictionary)
  // refused because the table's file exists but does not open, beyond its
  // code: the in-process
  // engine names the file and why (a damaged header, a file shorter than
  // its header says, with both sizes); empty elsewhere (the remote
  // protocol carries the bare number; the server's log says the rest).
  virtual std::string TableOpenFailureText() const { return std::string(); }
  // The CursorOpens the caller makes next, in this order, before anything
  // else: an engine across the network asks for all of them at once (one
  // round trip), and each CursorOpen made as announced takes its answer; a
  // cursor opened so that no CursorOpen takes is closed again. Others need
  // not know.
  virtual void OpenCursorsAhead(std::span<const TzrCursorOpenAhead> /*opens*/) {}
};

class TzrClientEngineSession {
 public:
  virtual ~TzrClientEngineSession() = default;
  // The request interface of a remote session: one request and its reply
  // (reply may be none), for the caller identified by requester. An engine
  // session without it answers 11278 (cannot connect to server).
  virtual int32_t Request(void* /*requester*/, int32_t /*messageId*/, std::span<const uint8_t> /*data*/,
                          uint32_t /*timeout*/, std::vector<uint8_t>* /*reply*/) {
    return 11278;
  }
  // A request without reply; nothing where the session has no such interface.
  virtual void Post(void* /*requester*/, int32_t /*messageId*/, std::span<const uint8_t> /*data*/,
                    uint32_t /*timeout*/) {}
  virtual int32_t SetTimeout(uint32_t ms) = 0;
  virtual int32_t AliasAdd(const std::string& alias, const std::string& path) = 0;
  virtual int32_t AliasGetList(std::vector<std::string>& aliases) = 0;
  virtual int32_t AliasGetPath(const std::string& alias, std::string& path) = 0;
  virtual int32_t CloseInactiveFolders() = 0;
  virtual int32_t CloseInactiveTables() = 0;
  // aliasKind "Name" (aliasOrPath an alias) or "Path" (a folder).
  // openMode 0 read-only, 2 read-write; shareMode 0 exclusive, 1 shared.
  virtual int32_t DatabaseOpen(std::unique_ptr<TzrClientEngineDatabase>& database, const std::string& aliasKind,
                               const std::string& aliasOrPath, uint32_t timeout, int32_t shareMode,
                               int32_t openMode) = 0;
};

class TzrClientEngine {
 public:
  virtual ~TzrClientEngine() = default;
  // 10036 for an unknown user or a wrong password.
  virtual int32_t SessionOpen(std::unique_ptr<TzrClientEngineSession>& session, const std::string& userName,
                              uint32_t timeout, const std::string& password) = 0;
};
