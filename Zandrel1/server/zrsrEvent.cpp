/*
 * A flag guarded by a mutex: Set raises it and a successful Wait or TryConsume lowers it, so two
 * Sets before any wait let only one waiter through.
 */
#include "zrsrEvent.h"

#include <chrono>

void TzrAutoResetEvent::Set() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_set = true;
  }
  m_changed.notify_one();
}

bool TzrAutoResetEvent::Wait(uint32_t ms) {
  std::unique_lock<std::mutex> guard(m_lock);
  // The predicate catches a Set made before the wait and ignores spurious wake-ups.
  if (!m_changed.wait_for(guard, std::chrono::milliseconds(ms), [this] { return m_set; }))
    return false;
  m_set = false;
  return true;
}

bool TzrAutoResetEvent::TryConsume() {
  std::lock_guard<std::mutex> guard(m_lock);
  bool was = m_set;
  m_set = false;
  return was;
}
