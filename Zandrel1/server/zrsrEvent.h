// zrsrEvent: an automatic-reset event for the server's lock waits.
//
// Set() lets exactly one waiter through (or the next one to wait, when none
// waits now) and clears itself again as that waiter leaves.
//
// Thread safety: every operation may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

class TzrAutoResetEvent {
 public:
  void Set();
  // True when the event was set within ms milliseconds (it is then clear
  // again); false on time-out.
  bool Wait(uint32_t ms);
  // True (and clear again) when the event is set now; never waits.
  bool TryConsume();

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_set = false;  // guarded by m_lock
};
