// zrsrTimeoutHandling: the calling thread's deadline.
//
// Every operation of the in-process engine runs on its caller's thread under a
// deadline taken from the object it was called on (session, database, cursor,
// statement). Long loops ask CheckTimeout once per step; lock waits ask
// GetTimeRemaining how long they may still wait. CheckTimeout also gives the
// thread a chance to do idle work (its idle callback) at most once a second.
//
// Clock: a 64-bit monotonic millisecond counter (no wrap). Tests may replace
// it with zrSetTickSource.
//
//   deadline        value                meaning
//   0               kzrDeadlineUnset     the thread never set one: GetTimeRemaining
//                                        says "no deadline", CheckTimeout raises
//   UINT64_MAX      kzrNoDeadline        time-out 0: no deadline at all
//   other           tick count           the operation runs out of time then
//
// Thread safety: every operation works on the calling thread's own record and
// takes no lock. Another thread reaches a thread only through its abort flag
// (an atomic byte; see GetAbortFlagAddress).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

inline constexpr uint64_t kzrDeadlineUnset = 0;
inline constexpr uint64_t kzrNoDeadline = UINT64_MAX;

// A CheckTimeout with fewer milliseconds than this left counts as expired.
inline constexpr uint32_t kzrTimeoutMarginMs = 10;
// Lock waits with this many milliseconds left or fewer do not wait at all.
inline constexpr uint32_t kzrMinimumWaitMs = 5;
// The idle callback runs at most once per this many milliseconds.
inline constexpr uint64_t kzrIdleIntervalMs = 1000;

// --- Clock ------------------------------------------------------------------

using TzrTickSource = uint64_t (*)();

// Milliseconds of the monotonic clock (or of the source a test installed).
uint64_t zrGetTickCount64();
// Replaces the clock for every thread; nullptr restores the system clock.
void zrSetTickSource(TzrTickSource source);

// --- The thread's record ------------------------------------------------------

struct TzrThreadTimeoutState {
  uint64_t deadline = kzrDeadlineUnset;  // in ticks; see the table above
  int32_t nestingCount = 0;              // open time-out scopes
  uint64_t lastIdleTick = 0;             // tick of the last idle callback
  std::atomic<uint8_t> abortFlag{0};     // non-zero: stop the running operation
  uint32_t idleRequestsSeen = 0;         // RequestIdleCallbacks calls its idle callback saw
  std::function<void()> idleCallback;    // empty: none
};

// The calling thread's record (created zeroed with the thread).
TzrThreadTimeoutState& zrThreadTimeoutState();

// Sets the calling thread's deadline to now + ms (ms = 0: no deadline), unless
// a time-out scope is open and force is false.
void SetTimeoutDeadline(uint32_t ms, bool force);

// While a scope is open, SetTimeoutDeadline without force changes nothing.
// Unbalanced use is a programming error (assertion).
void EnterTimeoutScope();
void LeaveTimeoutScope();

// Milliseconds the thread may still wait: 0 = no deadline (also a thread that
// never set one), 1 = expired or aborted, else the time left.
uint32_t GetTimeRemaining();

// Runs the idle callback when a second has passed since it last ran (or
// RequestIdleCallbacks was called since), then
// raises EzrServerException 15461 when the thread is aborted or has fewer
// than 10 ms left; otherwise returns the milliseconds left (no deadline:
// 0xFFFFFFFF). The long loops of the engine call it once per step.
uint32_t CheckTimeout();

// Asks the idle callback of every thread to run at its thread's next
// CheckTimeout, however little time has passed since it last ran: a server
// calls this when sessions end (or it stops), so that their running
// requests, whose idle callbacks stop them, stop within a step or two of
// their loops instead of within a second. Any thread.
void RequestIdleCallbacks();

// One step of a long loop (a row read, written or merged, a sort's
// comparison): counts the calling thread's steps and runs CheckTimeout every
// kzrStepsPerCheck of them, so that loops of many cheap steps and nested
// loops of few steps each (a sub-query run for every outer row) reach the
// check alike. Raises as CheckTimeout does.
inline constexpr uint32_t kzrStepsPerCheck = 1024;
namespace zr_detail {
inline thread_local uint32_t t_timeoutSteps = 0;
}
inline void CheckTimeoutStep() {
  if (++zr_detail::t_timeoutSteps % kzrStepsPerCheck == 0) CheckTimeout();
}

// A lock wait: calls wait(ms) until it answers true (the awaited event came)
// or the thread's time is up. The wait is cut into slices of at most a
// second; between slices the idle callback runs as in CheckTimeout, so an
// abort (of a session that ended, of a server that stops) ends the wait
// within a second however long the deadline. False on time-out or abort,
// and at once without a deadline or with 5 ms or less left.
bool WaitWithinDeadline(const std::function<bool(uint32_t ms)>& wait);

// Lock and link waits begun (calls of WaitWithinDeadline, whether they
// could wait or gave up at once) by every thread since the process started:
// tests compare it around calls to see that a call met no lock.
uint64_t zrLockWaitsBegun();

// --- Work ahead of the client's requests -----------------------------------------
// While a read-ahead scope is open, the calling thread works out answers its
// client has not asked for yet (what a server sends ahead in a combined
// reply). Such work must leave other clients as the client's own requests
// leave them: it never waits (WaitWithinDeadline answers false at once),
// a read inside a transaction takes no table link the transaction does not
// hold already (TzrServerDatabase::TableJoinInternal answers 10249
// instead), and a read outside one takes a table's read portal only when it
// is free at once. A read so refused fails, and nothing of it is sent ahead.
bool zrReadingAhead();

class TzrReadAheadScope {
 public:
  TzrReadAheadScope();
  ~TzrReadAheadScope();
  TzrReadAheadScope(const TzrReadAheadScope&) = delete;
  TzrReadAheadScope& operator=(const TzrReadAheadScope&) = delete;
};

// The calling thread's abort flag; the session lock clears it when the thread
// takes the lock, and any thread may set it to stop the running operation.
std::atomic<uint8_t>* GetAbortFlagAddress();

// Installs the thread's idle callback (empty function: none).
void SetThreadIdleCallback(std::function<void()> callback);

// The time-out hooks of the engine interface point here while this module is
// initialised (done at program start-up; these two exist for tests that need
// the defaults back).
void zrInstallTimeoutHooks();
void zrRemoveTimeoutHooks();

// RAII form of EnterTimeoutScope / LeaveTimeoutScope.
class TzrTimeoutScope {
 public:
  TzrTimeoutScope() { EnterTimeoutScope(); }
  ~TzrTimeoutScope() { LeaveTimeoutScope(); }
  TzrTimeoutScope(const TzrTimeoutScope&) = delete;
  TzrTimeoutScope& operator=(const TzrTimeoutScope&) = delete;
};
