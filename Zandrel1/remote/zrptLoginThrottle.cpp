#include "zrptLoginThrottle.h"

#include <algorithm>
#include <chrono>
#include <tuple>
#include <vector>

#include "zrllCollation.h"

namespace {

std::string AccountKey(const std::string& account) { return "u:" + zr::Cp1252LowerCopy(account); }

}  // namespace

TzrLoginThrottle::TzrLoginThrottle(std::function<uint64_t()> clock) : m_clock(std::move(clock)) {}

TzrLoginThrottle::Entry TzrLoginThrottle::Enter(const std::string& address,
                                                const std::string& account, int rank,
                                                uint64_t& ticket,
                                                const std::function<bool()>& abandoned) {
  ticket = 0;
  std::unique_lock<std::mutex> lock(m_lock);
  if (m_stopped) return Entry::GaveUp;
  const uint64_t mine = ++m_nextTicket;
  Attempt& attempt = m_attempts[mine];  // stays in place until erased
  attempt.address = "a:" + address;
  attempt.account = AccountKey(account);
  attempt.rank = std::max(rank, 0);
  ++m_keys[attempt.address].users;
  ++m_keys[attempt.account].users;
  ++m_waiting;
  ++m_waitingAt[attempt.address];
  if (Admit(m_clock())) m_changed.notify_all();
  const int most = m_maxWaitingPerAddress.load();
  if (!attempt.admitted && most > 0 && m_waitingAt[attempt.address] > most) {
    // One too many wait from the address: the last of them in rank order
    // is refused, the newcomer unless it ranks ahead of one (so the owner's
    // login still goes before guesses from her own address).
    const uint64_t now = m_clock();
    uint64_t last = mine;
    for (const auto& [t, a] : m_attempts)
      if (!a.admitted && !a.bumped && a.address == attempt.address &&
          RankOrder(t, a, now) > RankOrder(last, m_attempts.at(last), now))
        last = t;
    if (last == mine) {
      Forget(mine, now);
      return Entry::Busy;
    }
    Attempt& out = m_attempts.at(last);
    out.bumped = true;
    --m_waiting;
    --m_waitingAt[out.address];
    m_changed.notify_all();
  }
  for (;;) {
    if (attempt.bumped) {
      Forget(mine, m_clock());
      return Entry::Busy;
    }
    if (m_stopped || (abandoned && abandoned())) {
      const bool held = attempt.admitted;
      Forget(mine, m_clock());
      if (held && Admit(m_clock())) m_changed.notify_all();  // its keys are free again
      return Entry::GaveUp;
    }
    if (!attempt.admitted && Admit(m_clock())) m_changed.notify_all();
    if (attempt.admitted) {
      ticket = mine;
      return Entry::Admitted;
    }
    // Woken by every change; a closed key of its own also by the time it
    // opens (the clock may be a test's, so the wait is asked again then).
    const uint64_t now = m_clock();
    uint64_t until = 0;
    for (const std::string* key : {&attempt.address, &attempt.account})
      until = std::max(until, m_keys.at(*key).closedUntil);
    if (until > now)
      m_changed.wait_for(lock, std::chrono::milliseconds(until - now));
    else
      m_changed.wait(lock);
  }
}

bool TzrLoginThrottle::RecentlyRefused(const std::string& addressKey, uint64_t now) const {
  const auto it = m_refusedAt.find(addressKey);
  return it != m_refusedAt.end() && now < it->second + kRefusalMemoryMs;
}

TzrLoginThrottle::Order TzrLoginThrottle::RankOrder(uint64_t ticket, const Attempt& a,
                                                    uint64_t now) const {
  return Order(RecentlyRefused(a.address, now), a.rank, ticket);
}

bool TzrLoginThrottle::Admit(uint64_t now) {
  std::vector<std::pair<Order, Attempt*>> waiting;
  for (auto& [t, a] : m_attempts)
    if (!a.admitted && !a.bumped) waiting.push_back({RankOrder(t, a, now), &a});
  std::sort(waiting.begin(), waiting.end(),
            [](const auto& x, const auto& y) { return x.first < y.first; });
  bool any = false;
  for (const auto& [order, a] : waiting) {
    Key& address = m_keys.at(a->address);
    Key& account = m_keys.at(a->account);
    // One that cannot start claims nothing: those behind it on its free key
    // may start.
    if (!address.Free(now) || !account.Free(now)) continue;
    address.checking = account.checking = std::get<2>(order);
    a->admitted = true;
    --m_waiting;
    if (--m_waitingAt[a->address] == 0) m_waitingAt.erase(a->address);
    any = true;
  }
  return any;
}

void TzrLoginThrottle::Release(const std::string& key, uint64_t ticket, uint64_t now) {
  const auto it = m_keys.find(key);
  if (it == m_keys.end()) return;
  if (it->second.checking == ticket) it->second.checking = 0;
  if (--it->second.users <= 0 && it->second.closedUntil <= now) m_keys.erase(it);
}

void TzrLoginThrottle::Forget(uint64_t ticket, uint64_t now) {
  const auto it = m_attempts.find(ticket);
  if (it == m_attempts.end()) return;
  const Attempt& a = it->second;
  if (!a.admitted && !a.bumped) {  // a bumped one was counted out then
    --m_waiting;
    if (--m_waitingAt[a.address] == 0) m_waitingAt.erase(a.address);
  }
  Release(a.address, ticket, now);
  Release(a.account, ticket, now);
  m_attempts.erase(it);
}

void TzrLoginThrottle::Prune(uint64_t now) {
  for (auto k = m_keys.begin(); k != m_keys.end();)
    k = k->second.users <= 0 && k->second.closedUntil <= now ? m_keys.erase(k) : std::next(k);
  for (auto r = m_refusedAt.begin(); r != m_refusedAt.end();)
    r = now >= r->second + kRefusalMemoryMs ? m_refusedAt.erase(r) : std::next(r);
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
    m_refusedAt[it->second.address] = now;
  }
  Forget(ticket, now);
  Prune(now);
  Admit(now);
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
  for (const std::string& key : {"a:" + address, AccountKey(account)}) {
    const auto it = m_keys.find(key);
    if (it != m_keys.end()) until = std::max(until, it->second.closedUntil);
  }
  return until > m_clock() ? until : 0;
}
