#include "zrptLoginThrottle.h"

#include <algorithm>
#include <chrono>

TzrLoginThrottle::TzrLoginThrottle(std::function<uint64_t()> clock) : m_clock(std::move(clock)) {}

bool TzrLoginThrottle::Enter(const std::string& address, const std::string& account,
                             uint64_t& ticket) {
  std::unique_lock<std::mutex> lock(m_lock);
  if (m_stopped) return false;
  ticket = ++m_nextTicket;
  const Attempt attempt{"a:" + address, "u:" + account};
  m_keys[attempt.address].queue.push_back(ticket);
  m_keys[attempt.account].queue.push_back(ticket);
  m_attempts.emplace(ticket, attempt);
  ++m_waiting;
  for (;;) {
    if (m_stopped) {
      --m_waiting;
      const uint64_t now = m_clock();
      Forget(attempt.address, ticket, now);
      Forget(attempt.account, ticket, now);
      m_attempts.erase(ticket);
      m_changed.notify_all();
      return false;
    }
    const Key& a = m_keys[attempt.address];
    const Key& u = m_keys[attempt.account];
    const bool head = a.queue.front() == ticket && u.queue.front() == ticket;
    const uint64_t until = std::max(a.closedUntil, u.closedUntil);
    const uint64_t now = m_clock();
    if (head && until <= now) {
      --m_waiting;
      return true;
    }
    if (head)
      m_changed.wait_for(lock, std::chrono::milliseconds(until - now));
    else
      m_changed.wait(lock);
  }
}

void TzrLoginThrottle::Forget(const std::string& key, uint64_t ticket, uint64_t now) {
  const auto it = m_keys.find(key);
  if (it == m_keys.end()) return;
  auto& q = it->second.queue;
  q.erase(std::remove(q.begin(), q.end(), ticket), q.end());
  if (q.empty() && it->second.closedUntil <= now) m_keys.erase(it);
}

void TzrLoginThrottle::Leave(uint64_t ticket, bool failed) {
  std::lock_guard<std::mutex> lock(m_lock);
  const auto it = m_attempts.find(ticket);
  if (it == m_attempts.end()) return;
  const uint64_t now = m_clock();
  if (failed) {
    const uint64_t until = now + m_delayMs.load();
    m_keys[it->second.address].closedUntil = until;
    m_keys[it->second.account].closedUntil = until;
  }
  Forget(it->second.address, ticket, now);
  Forget(it->second.account, ticket, now);
  m_attempts.erase(it);
  // Keys closed long ago with nobody waiting go too.
  for (auto k = m_keys.begin(); k != m_keys.end();)
    k = k->second.queue.empty() && k->second.closedUntil <= now ? m_keys.erase(k) : std::next(k);
  m_changed.notify_all();
}

void TzrLoginThrottle::Stop() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_stopped = true;
  m_changed.notify_all();
}

void TzrLoginThrottle::Restart() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_stopped = false;
}

int TzrLoginThrottle::Waiting() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_waiting;
}

uint64_t TzrLoginThrottle::ClosedUntil(const std::string& address,
                                       const std::string& account) const {
  std::lock_guard<std::mutex> lock(m_lock);
  uint64_t until = 0;
  for (const std::string& key : {"a:" + address, "u:" + account}) {
    const auto it = m_keys.find(key);
    if (it != m_keys.end()) until = std::max(until, it->second.closedUntil);
  }
  return until > m_clock() ? until : 0;
}
