#include "zrsrTimeoutHandling.h"

#include <time.h>

#include <algorithm>
#include <cassert>

#include "zrsdErrors.h"
#include "zrsdServerEngine.h"
#include "zrsrSubEngine.h"

namespace {

uint64_t SystemTicks() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

std::atomic<TzrTickSource> g_tickSource{nullptr};

thread_local TzrThreadTimeoutState t_state;
thread_local int32_t t_readAheadDepth = 0;  // open read-ahead scopes
std::atomic<uint64_t> g_lockWaitsBegun{0};

// Installs the hooks when the program starts and puts the defaults back when
// it ends.
struct TzrTimeoutHooksInstaller {
  TzrTimeoutHooksInstaller() { zrInstallTimeoutHooks(); }
  ~TzrTimeoutHooksInstaller() { zrRemoveTimeoutHooks(); }
} g_hooksInstaller;

}  // namespace

uint64_t zrGetTickCount64() {
  TzrTickSource source = g_tickSource.load(std::memory_order_acquire);
  return source ? source() : SystemTicks();
}

void zrSetTickSource(TzrTickSource source) {
  g_tickSource.store(source, std::memory_order_release);
}

TzrThreadTimeoutState& zrThreadTimeoutState() { return t_state; }

void SetTimeoutDeadline(uint32_t ms, bool force) {
  TzrThreadTimeoutState& s = t_state;
  if (!force && s.nestingCount >= 1) return;
  s.deadline = ms == 0 ? kzrNoDeadline : zrGetTickCount64() + ms;
}

void EnterTimeoutScope() { ++t_state.nestingCount; }

void LeaveTimeoutScope() {
  --t_state.nestingCount;
  assert(t_state.nestingCount >= 0 && "unbalanced time-out scope");
}

uint32_t GetTimeRemaining() {
  const TzrThreadTimeoutState& s = t_state;
  if (s.abortFlag.load(std::memory_order_relaxed) != 0) return 1;
  if (s.deadline == kzrNoDeadline || s.deadline == kzrDeadlineUnset) return 0;
  uint64_t now = zrGetTickCount64();
  if (now > s.deadline) return 1;
  uint64_t left = s.deadline - now;
  // 0 would read as "no deadline"; a deadline reached this very tick is expired.
  if (left == 0) return 1;
  return left > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(left);
}

namespace {

// Counts the calls of RequestIdleCallbacks; each thread remembers the count
// its idle callback last saw.
std::atomic<uint32_t> g_idleRequests{0};

// Step 1 of CheckTimeout: the idle callback, at most once a second, or at
// once when asked for since it last ran.
void RunIdleCallback(TzrThreadTimeoutState& s, uint64_t now) {
  const uint32_t asked = g_idleRequests.load(std::memory_order_acquire);
  if (s.lastIdleTick + kzrIdleIntervalMs < now || asked != s.idleRequestsSeen) {
    s.idleRequestsSeen = asked;
    if (s.idleCallback) s.idleCallback();
    s.lastIdleTick = zrGetTickCount64();
  } else if (s.lastIdleTick > now) {
    s.lastIdleTick = now;  // a clock that went back (a test's source)
  }
}

}  // namespace

uint32_t CheckTimeout() {
  TzrThreadTimeoutState& s = t_state;
  uint64_t now = zrGetTickCount64();
  RunIdleCallback(s, now);
  if (s.abortFlag.load(std::memory_order_relaxed) != 0 || s.deadline < now ||
      s.deadline - now < kzrTimeoutMarginMs)
    throw EzrServerException(zrecOperationTimedOut);
  uint64_t left = s.deadline - now;
  return left > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(left);
}

void RequestIdleCallbacks() { g_idleRequests.fetch_add(1, std::memory_order_acq_rel); }

bool WaitWithinDeadline(const std::function<bool(uint32_t ms)>& wait) {
  g_lockWaitsBegun.fetch_add(1, std::memory_order_relaxed);
  if (t_readAheadDepth > 0) return false;  // work ahead of the client never waits
  TzrThreadTimeoutState& s = t_state;
  for (;;) {
    const uint32_t left = GetTimeRemaining();
    if (left <= kzrMinimumWaitMs) return false;
    if (wait(static_cast<uint32_t>(std::min<uint64_t>(left, kzrIdleIntervalMs)))) return true;
    RunIdleCallback(s, zrGetTickCount64());
  }
}

uint64_t zrLockWaitsBegun() { return g_lockWaitsBegun.load(std::memory_order_relaxed); }

bool zrReadingAhead() { return t_readAheadDepth > 0; }

TzrReadAheadScope::TzrReadAheadScope() { ++t_readAheadDepth; }

TzrReadAheadScope::~TzrReadAheadScope() { --t_readAheadDepth; }

std::atomic<uint8_t>* GetAbortFlagAddress() { return &t_state.abortFlag; }

void SetThreadIdleCallback(std::function<void()> callback) {
  t_state.idleCallback = std::move(callback);
}

// The storage layer's long loops (scans, sort, rebuilds) ask here once per
// step; a thread that never set a deadline is not doing engine work under
// one, so its loops run on.
static TzrStatus StorageTimeoutCheck() {
  if (t_state.deadline == kzrDeadlineUnset) return TzrStatus::Ok();
  try {
    (void)CheckTimeout();
  } catch (const EzrBaseException& e) {
    return e.ToStatus();
  }
  return TzrStatus::Ok();
}

void zrInstallTimeoutHooks() {
  TzrTimeoutHooks hooks;
  hooks.enterScope = &EnterTimeoutScope;
  hooks.leaveScope = &LeaveTimeoutScope;
  hooks.abortFlagAddress = &GetAbortFlagAddress;
  zrSetTimeoutHooks(hooks);
  zrSetTimeoutCheck(&StorageTimeoutCheck);
}

void zrRemoveTimeoutHooks() {
  zrSetTimeoutCheck(nullptr);
  zrSetTimeoutHooks(TzrTimeoutHooks{});
}
