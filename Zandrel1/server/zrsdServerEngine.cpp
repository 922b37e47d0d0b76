/*
 * Implements what concrete engines share: the life cycle of the server object tree, the session
 * lock, extender notification, live counters and exception conversion. Constructors link an object
 * into its parent's list; zrCreateServerObject then runs AfterConstruction, which attaches
 * extenders, lets them veto and counts the object. FreeServerObject goes the other way:
 * BeforeDestruction first, then the destructor, which frees any children before it unlinks the
 * object itself. Objects below a session find the engine through their parents, so a parent has to
 * outlive its children.
 */
#include "zrsdServerEngine.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <new>
#include <system_error>
#include <thread>

namespace {

std::atomic<void (*)()> g_enterScopeHook{nullptr};
std::atomic<void (*)()> g_leaveScopeHook{nullptr};
std::atomic<std::atomic<uint8_t>* (*)()> g_abortFlagHook{nullptr};

// A non-zero token per thread, never reused while the process runs.
uint64_t ThreadToken() {
  // Starts at 1 because TzrSimpleLock uses 0 for a free lock. Relaxed order is enough: the tokens
  // need to be distinct, and they order no other data.
  static std::atomic<uint64_t> next{1};
  thread_local uint64_t token = next.fetch_add(1, std::memory_order_relaxed);
  return token;
}

[[noreturn]] void Reentered() { throw EzrBaseException(zrecSystemReentered); }

// Frees the children of a list one at a time; each child unlinks itself.
// The list lock is held only to read the head, never while a child is
// destroyed: a child's destructor takes locks of its own (its folder's
// database list, the engine's folder lock) that are taken before this list's
// lock when objects are created.
template <class T>
void FreeChildren(TzrServerObjectList<T>& list) {
  for (;;) {
    T* child = nullptr;
    {
      std::lock_guard<std::recursive_mutex> guard(list.lock);
      child = list.head;
    }
    if (!child) return;
    FreeServerObject(child);
    std::lock_guard<std::recursive_mutex> guard(list.lock);
    // FreeServerObject does nothing for a child that is already being destroyed, so the child can
    // still be at the head here. Without this unlink the loop would fetch the same child again and
    // again.
    if (list.head == child) zrListUnlink(list, child);  // already on its way out elsewhere
  }
}

int32_t ConvertCurrent(std::exception_ptr e, TzrEventLog* log) {
  std::string message;
  int32_t code = zrecUnexpectedException;
  try {
    // Rethrowing a null exception_ptr is undefined, so a null one skips the throw and keeps the
    // preset zrecUnexpectedException.
    if (e) std::rethrow_exception(e);
    message = "no exception";
  } catch (const EzrBaseException& x) {
    message = x.what();
    // An exception that carries code 0 would look like success to the caller, so it is given a
    // code of its own.
    code = x.ErrorCode() != 0 ? x.ErrorCode() : zrecNoErrorCode;
  } catch (const std::system_error& x) {
    message = x.what();
    code = zrecUnknownOSError;
  } catch (const std::bad_alloc& x) {
    message = x.what();
    code = zrecInsufficientMemory;
  } catch (const std::exception& x) {
    // system_error and bad_alloc derive from std::exception, so this general handler must stay
    // below theirs or they would lose their own codes.
    message = x.what();
  } catch (...) {
    message = "unknown exception object";
  }
  if (log) log->Write(zrFormat("Exception Cvt: %s", message.c_str()));
  return code;
}

}  // namespace

// --- Hooks -----------------------------------------------------------------------

void zrSetTimeoutHooks(const TzrTimeoutHooks& hooks) {
  g_enterScopeHook.store(hooks.enterScope);
  g_leaveScopeHook.store(hooks.leaveScope);
  g_abortFlagHook.store(hooks.abortFlagAddress);
}

TzrTimeoutHooks zrGetTimeoutHooks() {
  TzrTimeoutHooks hooks;
  hooks.enterScope = g_enterScopeHook.load();
  hooks.leaveScope = g_leaveScopeHook.load();
  hooks.abortFlagAddress = g_abortFlagHook.load();
  return hooks;
}

// --- TzrSimpleLock -----------------------------------------------------------------

TzrSimpleLock::~TzrSimpleLock() { assert(IsFree() && "session lock destroyed while held"); }

// Spin and Unspin run only on the owner thread: Acquire and Release refuse
// every other thread (8455) before they reach them. The flag therefore never
// sees two threads at once, and plain loads and stores keep its meaning
// without the locked read-modify-write that every slot call would pay twice.
void TzrSimpleLock::Spin() {
  while (m_spin.load(std::memory_order_acquire) != 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  m_spin.store(1, std::memory_order_relaxed);
}

void TzrSimpleLock::Unspin() {
  // Fails when no Spin came before; the flag must be 1 on entry.
  if (m_spin.load(std::memory_order_relaxed) != 1) Reentered();
  m_spin.store(0, std::memory_order_release);
}

void TzrSimpleLock::Acquire() {
  const uint64_t me = ThreadToken();
  uint64_t previous = 0;
  // A failed exchange loads the current owner into previous, which then tells three cases apart.
  // For a thread with token 5: 0 means it has just taken the lock, 5 means it already held it, and
  // 7 means another thread holds it and the call is refused.
  m_owner.compare_exchange_strong(previous, me, std::memory_order_acq_rel);
  if (previous != 0 && previous != me) Reentered();
  assert(!(previous == 0 && m_nesting != 0) && "free session lock with a nesting count");
  assert(!(previous == me && m_nesting < 1) && "owned session lock without a nesting count");
  // Only the outermost take goes on. A nested take must not write the abort flag, or it would wipe
  // out an abort raised since the session call began.
  if (m_nesting++ != 0) return;
  Spin();
  // The hook is loaded once, so the null test and the call use the same pointer even if
  // zrSetTimeoutHooks runs in between.
  std::atomic<uint8_t>* (*hook)() = g_abortFlagHook.load();
  m_ownerAbortFlag = hook ? hook() : nullptr;
  if (m_ownerAbortFlag) m_ownerAbortFlag->store(m_abortByte, std::memory_order_relaxed);
  Unspin();
}

void TzrSimpleLock::Release() {
  const uint64_t me = ThreadToken();
  if (m_owner.load(std::memory_order_acquire) != me) Reentered();
  // The test sees the count before the decrement: with 2 takes it leaves 1 and returns, with 1 it
  // leaves 0 and goes on to free the lock.
  if (m_nesting-- > 1) return;
  Spin();
  m_ownerAbortFlag = nullptr;
  Unspin();
  // Other threads only ever swap 0 for their own token, so the owner seen
  // above cannot have changed: a plain store frees the lock.
  m_owner.store(0, std::memory_order_release);
}

// --- Server objects -------------------------------------------------------------------

int32_t TzrAbstractServerObject::ConvertException(std::exception_ptr e) const {
  // Without an engine the exception is still converted, but nothing is logged.
  const TzrBaseServerEngine* engine = GetServerEngine();
  return engine ? engine->ConvertException(e) : ConvertCurrent(e, nullptr);
}

void TzrAbstractServerObject::AfterConstruction() {
  TzrServerObjectKind kind = Kind();
  if (kind == TzrServerObjectKind::Task) return;  // tasks are not counted
  if (TzrBaseServerEngine* engine = GetServerEngine()) {
    engine->CountObject(kind, +1);
    // Remembers that the counter was raised, so that BeforeDestruction lowers it only for objects
    // that were counted. An object vetoed during construction never gets here.
    m_counted = true;
  }
}

void TzrAbstractServerObject::BeforeDestruction() {
  if (m_counted) {
    GetServerEngine()->CountObject(Kind(), -1);
    m_counted = false;
  }
}

void FreeServerObject(TzrAbstractServerObject* object) {
  if (!object || object->m_destroying) return;
  // Has to run before delete: it calls Kind and GetServerEngine, which are virtual and need the
  // derived object whole.
  object->BeforeDestruction();
  object->m_destroying = true;
  delete object;
}

TzrExtendableServerObject::~TzrExtendableServerObject() {
  std::lock_guard<std::recursive_mutex> guard(m_extenderLock);
  while (!m_extenders.empty()) {
    // Erasing from the front frees the extenders in the order they were attached, an order the
    // vector's own destructor does not promise.
    m_extenders.erase(m_extenders.begin());
    m_extenderCount.store(m_extenders.size(), std::memory_order_release);
  }
}

void TzrExtendableServerObject::AfterConstruction() {
  // Extenders are attached first so that they hear of the construction, and counting comes last so
  // that a vetoed object stays out of the live counters.
  if (TzrBaseServerEngine* engine = GetServerEngine()) engine->AttachExtenders(*this);
  int32_t code = Notify(zrnaConstructed, false);
  if (code != 0) {
    // Does not return, so the throw below serves objects that have no engine.
    if (TzrBaseServerEngine* engine = GetServerEngine()) engine->RaiseEngineException(code);
    throw EzrServerException(code);
  }
  TzrAbstractServerObject::AfterConstruction();
}

int32_t TzrExtendableServerObject::NotifyExtenders(TzrNotifyAction action, bool before,
                                                   std::initializer_list<TzrNotifyArg> args) {
  // The lock is re-entrant, so an extender may notify the same object again from its own thread.
  // It must not attach another extender from there, because growing the vector would invalidate
  // the loop below.
  std::lock_guard<std::recursive_mutex> guard(m_extenderLock);
  int32_t result = 0;
  // The span points into the caller's initializer list, so an extender must not keep it after
  // Notify returns.
  std::span<const TzrNotifyArg> list(args.begin(), args.size());
  for (const auto& extender : m_extenders) {
    try {
      result = extender->Notify(action, before, list);
    } catch (...) {
      result = ConvertException(std::current_exception());
    }
    if (result != 0) break;
  }
  return result;
}

void TzrExtendableServerObject::AttachExtender(std::unique_ptr<TzrServerObjectExtender> extender) {
  // CreateExtender may answer none, and AttachExtenders passes that straight on to here.
  if (!extender) return;
  std::lock_guard<std::recursive_mutex> guard(m_extenderLock);
  m_extenders.push_back(std::move(extender));
  m_extenderCount.store(m_extenders.size(), std::memory_order_release);
}

void TzrExtendableServerObject::BeforeDestruction() {
  // Uncounts first, so an extender that reads LiveCount during the notification no longer finds
  // this object included.
  TzrAbstractServerObject::BeforeDestruction();
  (void)Notify(zrnaDestroying, true);  // the result is ignored
}

// Session

TzrAbstractSession::TzrAbstractSession(TzrBaseServerEngine& engine, std::string userName,
                                       std::string password, uint32_t timeout)
    : TzrAbstractTimeoutObject(timeout),
      m_sessionLock(std::make_unique<TzrSimpleLock>()),
      m_engine(&engine),
      m_userName(std::move(userName)),
      m_password(std::move(password)) {
  // Linking in the base constructor means that a vetoed object is already in the list; its
  // destructor takes it out again.
  zrListLinkHead(engine.Sessions(), this);
}

TzrAbstractSession::~TzrAbstractSession() {
  // Children are freed in the destructor body because they unlink from m_tasks and m_databases,
  // and databases, cursors and statements refer to the lock in m_sessionLock. These members go
  // away once the body ends.
  FreeChildren(m_tasks);
  FreeChildren(m_databases);
  zrListUnlink(m_engine->Sessions(), this);
}

// Database

TzrAbstractDatabase::TzrAbstractDatabase(TzrAbstractSession& session, uint32_t timeout)
    : TzrAbstractTimeoutObject(timeout), m_sessionLock(session.SessionLock()), m_session(&session) {
  zrListLinkHead(session.m_databases, this);
}

TzrAbstractDatabase::~TzrAbstractDatabase() {
  FreeChildObjects();
  zrListUnlink(m_session->m_databases, this);
}

// May run twice, from a derived destructor and again from the base one; the second run finds both
// lists empty.
void TzrAbstractDatabase::FreeChildObjects() {
  FreeChildren(m_statements);
  FreeChildren(m_cursors);
}

TzrBaseServerEngine* TzrAbstractDatabase::GetServerEngine() const {
  return m_session->GetServerEngine();
}

// Cursor

TzrAbstractCursor::TzrAbstractCursor(TzrAbstractDatabase& database, uint32_t timeout)
    : TzrAbstractTimeoutObject(timeout),
      m_sessionLock(database.SessionLock()),
      m_database(&database) {
  zrListLinkHead(database.m_cursors, this);
}

TzrAbstractCursor::~TzrAbstractCursor() { zrListUnlink(m_database->m_cursors, this); }

TzrBaseServerEngine* TzrAbstractCursor::GetServerEngine() const {
  // Goes through the database and the session to the engine. BeforeDestruction takes this path to
  // lower the counter, so both must still exist then.
  return m_database->GetServerEngine();
}

void TzrAbstractCursor::ExcludeFromTransaction() {
  // The slot returns no code, so the refusal has to be an exception.
  throw EzrServerException(zrecCapabilityNotSupported);
}

// Statement

TzrAbstractStatement::TzrAbstractStatement(TzrAbstractDatabase& database, uint32_t timeout)
    : TzrAbstractTimeoutObject(timeout),
      m_sessionLock(database.SessionLock()),
      m_database(&database) {
  zrListLinkHead(database.m_statements, this);
}

TzrAbstractStatement::~TzrAbstractStatement() { zrListUnlink(m_database->m_statements, this); }

TzrBaseServerEngine* TzrAbstractStatement::GetServerEngine() const {
  return m_database->GetServerEngine();
}

// Task

TzrAbstractTaskInfo::TzrAbstractTaskInfo(TzrAbstractSession& session) : m_session(&session) {
  zrListLinkHead(session.m_tasks, this);
}

TzrAbstractTaskInfo::~TzrAbstractTaskInfo() { zrListUnlink(m_session->m_tasks, this); }

TzrBaseServerEngine* TzrAbstractTaskInfo::GetServerEngine() const {
  return m_session->GetServerEngine();
}

// --- Engine ---------------------------------------------------------------------------

TzrBaseServerEngine::~TzrBaseServerEngine() { FreeAllSessions(); }

int32_t TzrBaseServerEngine::ConvertException(std::exception_ptr e) const {
  return ConvertCurrent(e, EventLog());
}

int32_t TzrBaseServerEngine::SessionOpen(TzrAbstractSession*& session, const std::string& userName,
                                         const std::string& password, uint32_t timeout) {
  return SessionOpenEx(session, userName, password, timeout, 10800);
}

void TzrBaseServerEngine::GetStatisticNames(std::vector<std::string>& names) const {
  TzrStateComponent::GetStatisticNames(names);
  // Keep this order the same as in GetStatisticValues, since only the position ties a name to its
  // value.
  for (const char* name : {"Sessions", "Databases", "Cursors", "Statements"})
    names.emplace_back(name);
}

void TzrBaseServerEngine::GetStatisticValues(std::vector<std::string>& values) const {
  TzrStateComponent::GetStatisticValues(values);
  for (int32_t n : {m_liveSessions.load(), m_liveDatabases.load(), m_liveCursors.load(),
                    m_liveStatements.load()})
    values.push_back(zrFormatThousands(n));
}

void TzrBaseServerEngine::AddLinkedComponent(TzrStateComponent& component) {
  auto* extender = dynamic_cast<TzrEngineExtenderComponent*>(&component);
  if (!extender) return;
  std::unique_lock<std::shared_mutex> guard(m_extenderPortal);
  // Finds the first entry not below the component's address: the component itself if it is already
  // listed, otherwise the place that keeps the list sorted. Linking the same component twice
  // therefore adds it once.
  auto it = std::lower_bound(m_extenderComponents.begin(), m_extenderComponents.end(), extender);
  if (it == m_extenderComponents.end() || *it != extender)
    m_extenderComponents.insert(it, extender);
}

void TzrBaseServerEngine::RemoveLinkedComponent(TzrStateComponent& component) {
  // Call this while the component is still whole. Once its destructor has gone past
  // TzrEngineExtenderComponent the cast gives null, and the pointer would stay in the list.
  auto* extender = dynamic_cast<TzrEngineExtenderComponent*>(&component);
  if (!extender) return;
  std::unique_lock<std::shared_mutex> guard(m_extenderPortal);
  m_extenderComponents.erase(
      std::remove(m_extenderComponents.begin(), m_extenderComponents.end(), extender),
      m_extenderComponents.end());
}

void TzrBaseServerEngine::AttachExtenders(TzrExtendableServerObject& object) {
  // Shared, so several threads can create objects at once. It is held during CreateExtender, which
  // therefore must not link or unlink components of this engine. Extenders are attached in address
  // order, not in the order their components were linked.
  std::shared_lock<std::shared_mutex> guard(m_extenderPortal);
  for (TzrEngineExtenderComponent* component : m_extenderComponents)
    if (component->IsStarted()) object.AttachExtender(component->CreateExtender(object));
}

int32_t TzrBaseServerEngine::LiveCount(TzrServerObjectKind kind) const {
  switch (kind) {
    case TzrServerObjectKind::Session:
      return m_liveSessions.load();
    case TzrServerObjectKind::Database:
      return m_liveDatabases.load();
    case TzrServerObjectKind::Cursor:
      return m_liveCursors.load();
    case TzrServerObjectKind::Statement:
      return m_liveStatements.load();
    case TzrServerObjectKind::Task:
      return 0;
  }
  return 0;
}

void TzrBaseServerEngine::CountObject(TzrServerObjectKind kind, int delta) {
  switch (kind) {
    case TzrServerObjectKind::Session:
      m_liveSessions.fetch_add(delta);
      break;
    case TzrServerObjectKind::Database:
      m_liveDatabases.fetch_add(delta);
      break;
    case TzrServerObjectKind::Cursor:
      m_liveCursors.fetch_add(delta);
      break;
    case TzrServerObjectKind::Statement:
      m_liveStatements.fetch_add(delta);
      break;
    case TzrServerObjectKind::Task:
      break;
  }
}

void TzrBaseServerEngine::Unprepare() {
  TzrStateComponent::Unprepare();
  FreeAllSessions();
}

// Used by both Unprepare and the destructor; with no sessions left it returns at once. Freeing a
// session also frees the tree below it.
void TzrBaseServerEngine::FreeAllSessions() { FreeChildren(m_sessions); }

std::string zrFormatThousands(int64_t value) {
  // Negating in unsigned arithmetic also works for INT64_MIN, whose magnitude 9223372036854775808
  // does not fit in int64_t.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string digits = std::to_string(magnitude);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the number of digits left is a multiple of 3. For 1234567 that is at i
    // = 1 (6 left) and i = 4 (3 left), giving 1,234,567. The test for i = 0 keeps 123 from
    // becoming ,123.
    if (i != 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return value < 0 ? "-" + out : out;
}
