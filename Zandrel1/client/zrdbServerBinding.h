// zrdbServerBinding: the session and database components' engine operations
// carried out by a server engine (the in-process engine, or any engine with
// the abstract engine interface).
//
// The binding's session and database objects own their engine objects and
// free them through the engine (FreeServerObject); a database object must be
// freed before its session object, which the components' state walk ensures.
#pragma once

#include "zrdbEngine.h"

class TzrBaseServerEngine;
class TzrAbstractCursor;
class TzrAbstractSession;

// An engine session of the client layer over a server engine's session
// (owned; freed through its engine).
std::unique_ptr<TzrClientEngineSession> zrBindServerSession(TzrAbstractSession* session);

// An engine cursor of the client layer over a server cursor (owned; freed
// through its engine).
std::unique_ptr<TzrClientEngineCursor> zrBindServerCursor(TzrAbstractCursor* cursor);

class TzrServerEngineBinding final : public TzrClientEngine {
 public:
  // The engine is not owned and must outlive every session opened here.
  explicit TzrServerEngineBinding(TzrBaseServerEngine& engine) : m_engine(engine) {}
  int32_t SessionOpen(std::unique_ptr<TzrClientEngineSession>& session, const std::string& userName,
                      uint32_t timeout, const std::string& password) override;

 private:
  TzrBaseServerEngine& m_engine;
};
