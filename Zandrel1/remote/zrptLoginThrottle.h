// zrptLoginThrottle: the listening side's throttle of logins, per peer
// address and per account, across all connections.
//
// Logins that share a peer address or an account name (matched without
// regard to case, as the accounts are) are checked one at a time. After a
// refused login both of its keys stay closed for the failure delay, so one
// address (whatever number of connections it opens), and one account (from
// whatever addresses), gets at most one refused login per delay. A
// successful login closes nothing.
//
// Turns. Whenever something changes, the waiting attempts are looked at in
// rank order and each one whose keys are both free (neither checked nor
// closed) starts, while a check slot is free (at most MaxChecking attempts
// are checked at once; the password checks are the costly part). An
// attempt that cannot start holds neither of its keys nor a slot: a guess
// from an address that is closed does not keep the account's owner,
// logging in from elsewhere, waiting on the account it shares with her.
// Rank order is:
//   (1) attempts from an address that the account logged in from lately
//       (Standing::knownAddress; the caller keeps that memory) go first,
//       for the account's turn and for the check slots alike;
//   (2) then by their address's refusals, counted and decaying (each
//       refusal counts 1, halved every kRefusalHalfLifeMs): one typo of
//       the owner's does not put her behind an address that guesses all
//       day, nor do the fresh connections of a guessing address stand
//       level with her;
//   (3) then by the logins their client has had refused (on a shared
//       address the owner's client goes before guessers' clients refused
//       before);
//   (4) then the oldest first.
// So an owner logging in from an address her account used before waits at
// most for the check under way on her account, one delay after it and one
// check slot, whatever other addresses do.
//
// One address has at most MaxWaitingPerAddress attempts waiting. One more
// refuses the last of them in rank order (Entry::Busy, holding nothing):
// the newcomer at once, unless it ranks ahead of a waiting one, which is
// then refused in its place.
//
// While an attempt waits, the caller may be told so (Enter's `queued`): as
// it begins to wait and then every kQueuedNoticeMs, with the attempts
// ahead of it, so that its peer can be kept waiting for as long as its
// turn takes.
//
//   Enter(address, account, standing) --keys free, a slot free, first in rank order--> checking
//   Enter --the address has its most waiting, none ranks behind it--> Busy, nothing to leave
//   Enter (waiting) --a newcomer of its address ranks ahead, none behind it--> Busy
//   Enter --abandoned() true (its connection closed) or Stop--> GaveUp, nothing to leave
//   checking --Leave(failed: false)--> done
//   checking --Leave(failed: true)--> done, both keys closed until now + delay,
//                                      the address's refusals counted
//
// Keys are kept only while an attempt uses them or they are closed; an
// address's refusals until they have decayed below kForgottenRefusals, and
// of at most kMaxRefusingAddresses addresses (the least refused are
// forgotten first), so the tables stay bounded whatever the peers do.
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
#include <string>
#include <tuple>

class TzrLoginThrottle {
 public:
  // An address's refusals count half after this long, in ms.
  static constexpr uint64_t kRefusalHalfLifeMs = 15 * 60 * 1000;
  // Refusals that have decayed below this are forgotten (after about six
  // half-lives for one refusal).
  static constexpr double kForgottenRefusals = 1.0 / 64;
  // Addresses whose refusals are kept at most; past it the least refused
  // are forgotten.
  static constexpr size_t kMaxRefusingAddresses = 16384;

  enum class Entry {
    Admitted,  // check the login, then Leave(ticket)
    Busy,      // the address has its most attempts waiting already
    GaveUp,    // stopped, or its connection closed while it waited
  };
  // What the caller knows of an attempt's standing.
  struct Standing {
    bool knownAddress = false;  // its account logged in from its address lately
    int clientRefusals = 0;     // the logins its client has had refused
  };

  // clock: milliseconds (monotonic); waits use real time.
  explicit TzrLoginThrottle(std::function<uint64_t()> clock);

  void SetFailureDelay(uint32_t ms) { m_delayMs.store(ms); }
  // 0 (the default): no bound.
  void SetMaxWaitingPerAddress(int n) { m_maxWaitingPerAddress.store(n < 0 ? 0 : n); }
  int MaxWaitingPerAddress() const { return m_maxWaitingPerAddress.load(); }
  // Attempts checked at once at most; 0 (the default): no bound.
  void SetMaxChecking(int n);
  // Real time between two calls of Enter's `queued` for one attempt, in ms.
  static constexpr uint32_t kQueuedNoticeMs = 500;

  // Waits until the attempt may be checked; ticket identifies it for Leave
  // (0 unless Admitted). abandoned (may be empty) is asked whenever the
  // waiters are woken. queued (may be empty) is called while the attempt
  // waits, without the throttle's lock, as it begins to wait and then
  // every kQueuedNoticeMs, with the attempts ahead of it (those being
  // checked, and those waiting that rank before it); it must not block.
  Entry Enter(const std::string& address, const std::string& account, Standing standing,
              uint64_t& ticket, const std::function<bool()>& abandoned = {},
              const std::function<void(int ahead)>& queued = {});
  void Leave(uint64_t ticket, bool failed);
  // Wakes every waiter to ask its abandoned() again (a connection closed).
  void Wake();
  // Ends every wait (Enter answers GaveUp) until Restart.
  void Stop();
  void Restart();

  // Attempts waiting in Enter now.
  int Waiting() const;
  // Attempts being checked now.
  int Checking() const;
  // Clock time until which a login on either key is not checked (0: open).
  uint64_t ClosedUntil(const std::string& address, const std::string& account) const;
  // The address's refusals as they count now (decayed).
  double Refusals(const std::string& address) const;
  // Addresses whose refusals are remembered.
  size_t RefusingAddresses() const;

 private:
  struct Key {
    uint64_t checking = 0;     // the ticket being checked (0: none)
    uint64_t closedUntil = 0;  // by m_clock
    int users = 0;             // attempts waiting on it or checked
    bool Free(uint64_t now) const { return checking == 0 && closedUntil <= now; }
  };
  struct Attempt {
    std::string address, account;  // key names ("a:" / "u:" prefixed)
    Standing standing;
    bool admitted = false;  // its keys and a slot are held for its check
    bool bumped = false;    // refused while waiting: a better one took its place
  };
  struct Refused {
    double count = 0;  // decayed to `at`
    uint64_t at = 0;   // by m_clock
  };
  // known address first, then fewer refusals of the address, of the
  // client, then the older: smallest first.
  using Order = std::tuple<bool, double, int, uint64_t>;
  // REQUIRES: m_lock held (for all below)
  Order RankOrder(uint64_t ticket, const Attempt& a, uint64_t now) const;
  // Starts every waiting attempt that may start now, in rank order; true
  // when one did.
  bool Admit(uint64_t now);
  // Attempts being checked, and those waiting that rank before `ticket`.
  int Ahead(uint64_t ticket, const Attempt& a, uint64_t now) const;
  double RefusalsAt(const std::string& addressKey, uint64_t now) const;
  void CountRefusal(const std::string& addressKey, uint64_t now);
  // Drops the attempt (waiting or checked) and the keys it leaves unused.
  void Forget(uint64_t ticket, uint64_t now);
  void Release(const std::string& key, uint64_t ticket, uint64_t now);
  // Drops closed keys and refusals that have run out.
  void Prune(uint64_t now);

  const std::function<uint64_t()> m_clock;
  std::atomic<uint32_t> m_delayMs{1000};
  std::atomic<int> m_maxWaitingPerAddress{0};
  mutable std::mutex m_lock;
  std::condition_variable m_changed;
  std::map<std::string, Key> m_keys;           // GUARDED_BY(m_lock)
  std::map<uint64_t, Attempt> m_attempts;      // GUARDED_BY(m_lock); by ticket, so by age
  std::map<std::string, Refused> m_refusals;   // GUARDED_BY(m_lock); address key -> refusals
  std::map<std::string, int> m_waitingAt;  // GUARDED_BY(m_lock); address key -> attempts waiting
  uint64_t m_nextTicket = 0;               // GUARDED_BY(m_lock)
  int m_waiting = 0;                       // GUARDED_BY(m_lock)
  int m_checking = 0;                      // GUARDED_BY(m_lock); attempts admitted
  int m_maxChecking = 0;                   // GUARDED_BY(m_lock); 0: no bound
  uint64_t m_lastPruneMs = 0;              // GUARDED_BY(m_lock)
  bool m_stopped = false;                  // GUARDED_BY(m_lock)
};
