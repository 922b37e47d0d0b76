// zrptLoginThrottle: the listening side's throttle of logins, per peer
// address and per account, across all connections.
//
// Logins that share a peer address or an account name are checked one at a
// time. After a refused login both of its keys stay closed for the failure
// delay, so one address (whatever number of connections it opens), and one
// account (from whatever addresses), gets at most one refused login per
// delay. A successful login closes nothing.
//
// Turns go by rank, then by age: the rank is the number of logins its
// client has had refused. Someone guessing a password is refused over and
// over, so a login whose client has not been refused (the account's owner,
// also from the guesser's address) waits only for the check under way and
// the delay after it, not behind every pending guess; the account is still
// checked no more often than once per delay. Within one rank, the oldest
// attempt goes first.
//
//   Enter(address, account, rank) --first of both keys, neither closed--> checking
//   Enter --abandoned() true (its connection closed) or Stop--> false, nothing to leave
//   checking --Leave(failed: false)--> done
//   checking --Leave(failed: true)--> done, both keys closed until now + delay
//
// Keys are kept only while an attempt waits on them or they are closed, so
// the table's size follows the attempts of the last delay.
//
// Thread safety: any thread. Enter blocks without holding the throttle's
// lock; Stop and Wake wake every waiter.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

class TzrLoginThrottle {
 public:
  // clock: milliseconds (monotonic); waits use real time.
  explicit TzrLoginThrottle(std::function<uint64_t()> clock);

  void SetFailureDelay(uint32_t ms) { m_delayMs.store(ms); }
  // Waits until the attempt may be checked; ticket identifies it for Leave.
  // False (nothing to leave) once Stop was called, or when abandoned (may be
  // empty) answers true; it is asked whenever the waiters are woken.
  bool Enter(const std::string& address, const std::string& account, int rank,
             uint64_t& ticket, const std::function<bool()>& abandoned = {});
  void Leave(uint64_t ticket, bool failed);
  // Wakes every waiter to ask its abandoned() again (a connection closed).
  void Wake();
  // Ends every wait (Enter answers false) until Restart.
  void Stop();
  void Restart();

  // Attempts waiting in Enter now.
  int Waiting() const;
  // Clock time until which a login on either key is not checked (0: open).
  uint64_t ClosedUntil(const std::string& address, const std::string& account) const;

 private:
  using Turn = std::pair<int, uint64_t>;  // rank, ticket: the smallest goes first
  struct Key {
    std::set<Turn> queue;      // waiting; the first is next
    uint64_t checking = 0;     // the ticket being checked (0: none)
    uint64_t closedUntil = 0;  // by m_clock
    bool Idle(uint64_t now) const { return queue.empty() && checking == 0 && closedUntil <= now; }
  };
  struct Attempt {
    std::string address, account;  // key names ("a:" / "u:" prefixed)
    Turn turn;
  };
  // Drops the attempt from both keys (waiting or checking); a key left
  // idle goes.  REQUIRES: m_lock held
  void Forget(const Attempt& attempt, uint64_t now);
  void Forget(const std::string& key, const Turn& turn, uint64_t now);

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
