#include "zrptLoginThrottle.h"

#include <algorithm>
#include <chrono>

TzrLoginThrottle::TzrLoginThrottle(std::function<uint64_t()> clock) : m_clock(std::move(clock)) {}

bool TzrLoginThrottle::Enter(const std::string& address, const std::string& account, int rank,
                             uint64_t& ticket, const std::function<bool()>& abandoned) {
  std::unique_lock<std::mutex> lock(m_lock);
  if (m_stopped) return false;
  ticket = ++m_nextTicket;
  const Attempt attempt{"a:" + address, "u:" + account, Turn(std::max(rank, 0), ticket)};
  m_keys[attempt.address].queue.insert(attempt.turn);
  m_keys[attempt.account].queue.insert(attempt.turn);
  m_attempts.emplace(ticket, attempt);
  ++m_waiting;
  for (;;) {
    if (m_stopped || (abandoned && abandoned())) {
      --m_waiting;
      Forget(attempt, m_clock());
      m_attempts.erase(ticket);
      ticket = 0;
      m_changed.notify_all();  // the next in turn may be free now
      return false;
    }
    Key& a = m_keys[attempt.address];
    Key& u = m_keys[attempt.account];
    const bool first = a.checking == 0 && u.checking == 0 && *a.queue.begin() == attempt.turn &&
                       *u.queue.begin() == attempt.turn;
    const uint64_t until = std::max(a.closedUntil, u.closedUntil);
    const uint64_t now = m_clock();
    if (first && until <= now) {
      --m_waiting;
      a.queue.erase(attempt.turn);
      u.queue.erase(attempt.turn);
      a.checking = u.checking = ticket;
      return true;
    }
    if (first)
      m_changed.wait_for(lock, std::chrono::milliseconds(until - now));
    else
      m_changed.wait(lock);
  }
}

void TzrLoginThrottle::Forget(const Attempt& attempt, uint64_t now) {
  Forget(attempt.address, attempt.turn, now);
  Forget(attempt.account, attempt.turn, now);
}

void TzrLoginThrottle::Forget(const std::string& key, const Turn& turn, uint64_t now) {
  const auto it = m_keys.find(key);
  if (it == m_keys.end()) return;
  it->second.queue.erase(turn);
  if (it->second.checking == turn.second) it->second.checking = 0;
  if (it->second.Idle(now)) m_keys.erase(it);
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
  Forget(it->second, now);
  m_attempts.erase(it);
  // Keys closed long ago with nobody waiting go too.
  for (auto k = m_keys.begin(); k != m_keys.end();) k = k->second.Idle(now) ? m_keys.erase(k) : std::next(k);
  m_changed.notify_all();
}

void TzrLoginThrottle::Wake() {
  std::lock_guard<std::mutex> lock(m_lock);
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
