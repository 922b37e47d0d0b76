// zrsqlEngine: the SQL engine component and its statements.
//
// The in-process server asks TzrSqlEngine for a statement when a client
// allocates one on a server database. A TzrSqlStatement parses and binds
// its text (Prepare), takes parameter values by position (SetParams) and
// runs the statement block (Execute), reporting an engine code plus a
// stream:
//
//   result stream of a successful Execute (little-endian):
//     int32  cursor handle (0 = no result cursor)
//     [dictionary of the result table in its stream form, uint8 live flag]
//                                               when the handle is not 0
//     [int32 rows affected]                     when the handle is 0
//     int32  records read
//     int32  n log lines, then n x (int32 length, characters)
//   error stream of a failed Prepare or Execute:
//     int32 length, characters (the parser's listing, or the message)
//
// Every statement operation holds the session lock of its database (another
// thread gets engine exception 8455) and runs under the thread's time-out.
//
// Thread safety: the engine's statement list has its own re-entrant lock;
// a statement is used by one thread at a time under its session lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zrsqlBlock.h"
#include "zrsqlParser.h"
#include "zrsqlProxies.h"
#include "zrsrServerEngine.h"

class TzrSqlStatement;

class TzrSqlEngine final : public TzrBaseSqlEngine {
 public:
  TzrSqlEngine();
  ~TzrSqlEngine() override;  // frees every statement still in the list

  const char* ClassName() const override { return "TzrSqlEngine"; }
  int32_t CreateStatement(TzrServerDatabase& database, TzrAbstractStatement*& statement,
                          uint32_t timeout) override;
  // 2048: the system default locale, handed to every database proxy.
  int32_t LocaleId() const { return localeId_; }
  int32_t StatementCount() const;
  // Frees every statement of the list (the engine's stop action).
  void CloseStatements();

 protected:
  void Stop() override;

 private:
  friend class TzrSqlStatement;
  void Link(TzrSqlStatement* statement);
  void Unlink(TzrSqlStatement* statement);

  mutable std::recursive_mutex listLock_;  // guards first_, last_ and the links
  TzrSqlStatement* first_ = nullptr;        // newest
  TzrSqlStatement* last_ = nullptr;
  const int32_t localeId_ = 2048;
};

// The SQL engine's start-up: registers TzrSqlEngine under its class name
// in the component-class registry (a second start-up without a shutdown
// raises 10009); shutdown unregisters it.
void zrSqlEngineStartup();
void zrSqlEngineShutdown();

class TzrSqlStatement final : public TzrServerStatement {
 public:
  TzrSqlStatement(TzrSqlEngine& engine, TzrServerDatabase& database, uint32_t timeout);
  ~TzrSqlStatement() override;

  int32_t Prepare(const std::string& query, std::vector<uint8_t>& messages) override;
  int32_t Execute(TzrAbstractCursor** cursor, int32_t openMode, std::vector<uint8_t>& result) override;
  int32_t SetParams(const TzrSqlParamList& params, std::vector<uint8_t>& messages) override;

  TzrSqlBlock* Block() const { return parser_->Block(); }
  TzrSqlDatabaseProxy* DatabaseProxy() const { return proxy_.get(); }

 private:
  friend class TzrSqlEngine;
  class Executor;

  // The call guard: deadline, session lock, optional time-out scope; an
  // exception of the body becomes its converted code after onError ran.
  template <class Body, class OnError>
  int32_t Guarded(bool scope, Body&& body, OnError&& onError);

  TzrSqlEngine* engine_;
  TzrSqlStatement* next_ = nullptr;  // in the engine's list, under its lock
  TzrSqlStatement* prior_ = nullptr;
  std::unique_ptr<TzrsqlParser> parser_;
  std::unique_ptr<TzrSqlDatabaseProxy> proxy_;  // made by the first successful parse
  std::unique_ptr<Executor> executor_;
};

// One parameter record converted to its value (the record format of the
// field type). Raises "Unsupported field type" for intervals, byte arrays
// and unknown codes, and "Parameter %d holds too few bytes for its type"
// when Data is shorter than the type needs.
TzrSqlValue zrSqlParamToValue(const TzrSqlParamDesc& param, int32_t position);
