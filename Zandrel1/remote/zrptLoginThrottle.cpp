#include "zrptLoginThrottle.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <tuple>
#include <vector>

#include "zrllCollation.h"

namespace {

std::string AccountKey(const std::string& account) { return "u:" + zr::Cp1252LowerCopy(account); }

}  // namespace

TzrLoginThrottle::TzrLoginThrottle(std::function<uint64_t()> clock) : m_clock(std::move(clock)) {}

TzrLoginThrottle::Entry TzrLoginThrottle::Enter(const std::string& address,
                                                const std::string& account, Standing standing,
                                                uint64_t& ticket,
                                                const std::function<bool()>& abandoned,
                                                const std::function<void(int ahead)>& queued) {
  ticket = 0;
  std::unique_lock<std::mutex> lock(m_lock);
  if (m_stopped) return Entry::GaveUp;
  const uint64_t mine = ++m_nextTicket;
  Attempt& attempt = m_attempts[mine];  // stays in place until erased
  attempt.address = "a:" + address;
  attempt.account = AccountKey(account);
  attempt.standing = standing;
  attempt.standing.clientRefusals = std::max(standing.clientRefusals, 0);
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
  using Steady = std::chrono::steady_clock;
  Steady::time_point nextNotice = Steady::now();  // the first as it begins to wait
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
    if (queued && Steady::now() >= nextNotice) {
      // Told without the lock (the caller sends it to its peer); whatever
      // changed meanwhile is looked at again before the next wait.
      const int ahead = Ahead(mine, attempt, m_clock());
      lock.unlock();
      queued(ahead);
      lock.lock();
      nextNotice = Steady::now() + std::chrono::milliseconds(kQueuedNoticeMs);
      continue;
    }
    // Woken by every change; a closed key of its own also by the time it
    // opens (the clock may be a test's, so the wait is asked again then),
    // and by its next notice.
    const uint64_t now = m_clock();
    uint64_t until = 0;
    for (const std::string* key : {&attempt.address, &attempt.account})
      until = std::max(until, m_keys.at(*key).closedUntil);
    std::optional<Steady::time_point> wake;
    if (until > now) wake = Steady::now() + std::chrono::milliseconds(until - now);
    if (queued && (!wake || nextNotice < *wake)) wake = nextNotice;
    if (wake)
      m_changed.wait_until(lock, *wake);
    else
      m_changed.wait(lock);
  }
}

int TzrLoginThrottle::Ahead(uint64_t ticket, const Attempt& a, uint64_t now) const {
  const Order mine = RankOrder(ticket, a, now);
  int ahead = m_checking;
  for (const auto& [t, other] : m_attempts)
    if (t != ticket && !other.admitted && !other.bumped && RankOrder(t, other, now) < mine) ++ahead;
  return ahead;
}

void TzrLoginThrottle::SetMaxChecking(int n) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_maxChecking = n < 0 ? 0 : n;
  if (Admit(m_clock())) m_changed.notify_all();
}

double TzrLoginThrottle::RefusalsAt(const std::string& addressKey, uint64_t now) const {
  const auto it = m_refusals.find(addressKey);
  if (it == m_refusals.end()) return 0;
  const uint64_t age = now > it->second.at ? now - it->second.at : 0;
  return it->second.count * std::exp2(-double(age) / double(kRefusalHalfLifeMs));
}

void TzrLoginThrottle::CountRefusal(const std::string& addressKey, uint64_t now) {
  const double count = RefusalsAt(addressKey, now) + 1;
  if (!m_refusals.count(addressKey) && m_refusals.size() >= kMaxRefusingAddresses) {
    // Full: the least refused address is forgotten (it would rank first
    // among the refused ones anyway).
    auto least = m_refusals.begin();
    double leastCount = RefusalsAt(least->first, now);
    for (auto it = std::next(least); it != m_refusals.end(); ++it) {
      const double c = RefusalsAt(it->first, now);
      if (c < leastCount) {
        least = it;
        leastCount = c;
      }
    }
    m_refusals.erase(least);
  }
  m_refusals[addressKey] = Refused{count, now};
}

TzrLoginThrottle::Order TzrLoginThrottle::RankOrder(uint64_t ticket, const Attempt& a,
                                                    uint64_t now) const {
  return Order(!a.standing.knownAddress, RefusalsAt(a.address, now), a.standing.clientRefusals,
               ticket);
}

bool TzrLoginThrottle::Admit(uint64_t now) {
  std::vector<std::pair<Order, Attempt*>> waiting;
  for (auto& [t, a] : m_attempts)
    if (!a.admitted && !a.bumped) waiting.push_back({RankOrder(t, a, now), &a});
  std::sort(waiting.begin(), waiting.end(),
            [](const auto& x, const auto& y) { return x.first < y.first; });
  bool any = false;
  for (const auto& [order, a] : waiting) {
    if (m_maxChecking > 0 && m_checking >= m_maxChecking) break;  // no slot: nobody starts
    Key& address = m_keys.at(a->address);
    Key& account = m_keys.at(a->account);
    // One that cannot start claims nothing: those behind it on its free key
    // may start.
    if (!address.Free(now) || !account.Free(now)) continue;
    address.checking = account.checking = std::get<3>(order);
    a->admitted = true;
    ++m_checking;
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
  if (a.admitted) --m_checking;
  Release(a.address, ticket, now);
  Release(a.account, ticket, now);
  m_attempts.erase(it);
}

void TzrLoginThrottle::Prune(uint64_t now) {
  for (auto k = m_keys.begin(); k != m_keys.end();)
    k = k->second.users <= 0 && k->second.closedUntil <= now ? m_keys.erase(k) : std::next(k);
  // Decayed refusals are looked at once a second at most: the table may be
  // large, and an entry kept a little longer ranks as it should anyway.
  if (now < m_lastPruneMs + 1000 && !m_refusals.empty()) return;
  m_lastPruneMs = now;
  for (auto r = m_refusals.begin(); r != m_refusals.end();)
    r = RefusalsAt(r->first, now) < kForgottenRefusals ? m_refusals.erase(r) : std::next(r);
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
    CountRefusal(it->second.address, now);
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

int TzrLoginThrottle::Checking() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_checking;
}

double TzrLoginThrottle::Refusals(const std::string& address) const {
  std::lock_guard<std::mutex> lock(m_lock);
  return RefusalsAt("a:" + address, m_clock());
}

size_t TzrLoginThrottle::RefusingAddresses() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_refusals.size();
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
