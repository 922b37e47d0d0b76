// zrptLoginThrottle: the listening side's throttle of logins, per peer
// address and per account, across all connections.
//
// Logins that share a peer address or an account name are checked one at a
// time, oldest first. After a refused login both of its keys stay closed for
// the failure delay, so one address (whatever number of connections it
// opens), and one account (from whatever addresses), gets at most one
// refused login per delay. A correct login waits only for the attempts
// queued before it; a successful one closes nothing.
//
//   Enter(address, account) --both queues' head, neither key closed--> checking
//   checking --Leave(failed: false)--> done
//   checking --Leave(failed: true)--> done, both keys closed until now + delay
//
// Keys are kept only while an attempt waits on them or they are closed, so
// the table's size follows the attempts of the last delay.
//
// Thread safety: any thread. Enter blocks without holding the throttle's
// lock; Stop wakes every waiter.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

class TzrLoginThrottle {
 public:
  // clock: milliseconds (monotonic); waits use real time.
  explicit TzrLoginThrottle(std::function<uint64_t()> clock);

  void SetFailureDelay(uint32_t ms) { m_delayMs.store(ms); }
  // Waits until the attempt may be checked; ticket identifies it for Leave.
  // False (nothing to leave) once Stop was called.
  bool Enter(const std::string& address, const std::string& account, uint64_t& ticket);
  void Leave(uint64_t ticket, bool failed);
  // Ends every wait (Enter answers false) until Restart.
  void Stop();
  void Restart();

  // Attempts waiting in Enter now.
  int Waiting() const;
  // Clock time until which a login on either key is not checked (0: open).
  uint64_t ClosedUntil(const std::string& address, const std::string& account) const;

 private:
  struct Key {
    std::deque<uint64_t> queue;  // tickets, oldest first; the head is checking or next
    uint64_t closedUntil = 0;    // by m_clock
  };
  struct Attempt {
    std::string address, account;  // key names ("a:" / "u:" prefixed)
  };
  void Forget(const std::string& key, uint64_t ticket, uint64_t now);  // REQUIRES: m_lock held

  const std::function<uint64_t()> m_clock;
  std::atomic<uint32_t> m_delayMs{1000};
  mutable std::mutex m_lock;
  std::condition_variable m_changed;
  std::map<std::string, Key> m_keys;         // GUARDED_BY(m_lock)
  std::map<uint64_t, Attempt> m_attempts;    // GUARDED_BY(m_lock)
  uint64_t m_nextTicket = 0;                 // GUARDED_BY(m_lock)
  int m_waiting = 0;                         // GUARDED_BY(m_lock)
  bool m_stopped = false;                    // GUARDED_BY(m_lock)
};
