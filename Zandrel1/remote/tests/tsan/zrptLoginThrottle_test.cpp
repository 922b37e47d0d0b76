// The login throttle: logins sharing an address or an account (in any case)
// take turns across connections, those from an address the account logged
// in from before first, then by their address's refusals (decaying), then
// those of clients never refused before the guesses of refused ones; one
// that waits for one key holds nobody on the other; a refused one closes
// both keys for the delay; at most so many are checked at once, the slots
// going by the same ranks; a login whose connection closed while it waited
// gives up without holding the others; an address has a bounded number of
// logins waiting, and the refusals remembered are bounded.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <thread>

#include "../support/zrRemoteTestKit.h"
#include "zrptLoginThrottle.h"

using namespace zrtest;

namespace {

using Entry = TzrLoginThrottle::Entry;
using Standing = TzrLoginThrottle::Standing;
constexpr Standing kKnown{true, 0};  // from an address the account used before

// One login in a thread of its own; what Enter answered once it has.
class ThrottledLogin {
 public:
  ThrottledLogin(TzrLoginThrottle& throttle, std::string address, std::string account,
                 Standing standing = {})
      : m_throttle(throttle), m_thread([this, address, account, standing] {
          m_entry = int(m_throttle.Enter(address, account, standing, ticket));
        }) {}
  // A test that ends early must not wait for a login that waits for good.
  ~ThrottledLogin() {
    m_throttle.Stop();
    m_thread.join();
  }
  bool Answered(Entry e) const { return WaitUntil([&] { return m_entry.load() == int(e); }); }
  bool Waits() const { return m_entry.load() == -1; }
  uint64_t ticket = 0;  // for Leave, once Admitted

 private:
  TzrLoginThrottle& m_throttle;
  std::atomic<int> m_entry{-1};
  std::thread m_thread;  // last: it starts with the members above in place
};

TEST(LoginThrottle, RefusedLoginClosesItsAddressAndAccountForTheDelay) {
  ManualClock clock;
  TzrLoginThrottle throttle(clock.Fn());
  throttle.SetFailureDelay(1000);
  const uint64_t t0 = clock.now->load();
  uint64_t ticket = 0;
  ASSERT_EQ(Entry::Admitted, throttle.Enter("10.0.0.1", "alice", {}, ticket));
  throttle.Leave(ticket, /*failed=*/false);
  EXPECT_EQ(throttle.ClosedUntil("10.0.0.1", "alice"), 0u) << "a success closes nothing";

  ASSERT_EQ(Entry::Admitted, throttle.Enter("10.0.0.1", "alice", {}, ticket));
  throttle.Leave(ticket, /*failed=*/true);
  struct {
    const char* address;
    const char* account;
    uint64_t closedUntil;
  } const cases[] = {{"10.0.0.1", "bob", t0 + 1000},     // the same address
                     {"10.0.0.2", "alice", t0 + 1000},   // the same account
                     {"10.0.0.2", "ALICE", t0 + 1000},   // in another case
                     {"10.0.0.2", "bob", 0}};            // neither
  for (const auto& c : cases)
    EXPECT_EQ(throttle.ClosedUntil(c.address, c.account), c.closedUntil)
        << c.address << " " << c.account;
  clock.Advance(1000);
  EXPECT_EQ(throttle.ClosedUntil("10.0.0.1", "bob"), 0u);
  ASSERT_EQ(Entry::Admitted, throttle.Enter("10.0.0.1", "bob", {}, ticket)) << "open again after the delay";
  throttle.Leave(ticket, false);
}

TEST(LoginThrottle, AttemptsOnOneKeyTakeTurnsAndOthersPass) {
  ManualClock clock;
  TzrLoginThrottle throttle(clock.Fn());
  throttle.SetFailureDelay(0);
  uint64_t first = 0;
  ASSERT_EQ(Entry::Admitted, throttle.Enter("10.0.0.1", "alice", {}, first));

  // Another connection of the same address waits for the first attempt.
  std::atomic<bool> secondIn{false};
  uint64_t second = 0;
  std::thread t([&] {
    if (throttle.Enter("10.0.0.1", "bob", {}, second) == Entry::Admitted) secondIn = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return throttle.Waiting() == 1; }));
  EXPECT_FALSE(secondIn.load());
  // Another address and account passes at once.
  uint64_t other = 0;
  ASSERT_EQ(Entry::Admitted, throttle.Enter("10.0.0.2", "carol", {}, other));
  throttle.Leave(other, false);
  EXPECT_FALSE(secondIn.load());
  throttle.Leave(first, false);
  t.join();
  EXPECT_TRUE(secondIn.load());
  throttle.Leave(second, true);  // with a delay of 0 nothing stays closed
  EXPECT_EQ(throttle.ClosedUntil("10.0.0.1", "bob"), 0u);
}

TEST(LoginThrottle, ClosedKeyHoldsTheNextAttemptUntilStop) {
  ManualClock clock;
  TzrLoginThrottle throttle(clock.Fn());
  throttle.SetFailureDelay(3600 * 1000);  // the manual clock never gets there
  uint64_t ticket = 0;
  ASSERT_EQ(Entry::Admitted, throttle.Enter("10.0.0.1", "alice", {}, ticket));
  throttle.Leave(ticket, true);
  std::atomic<int> result{-1};
  std::thread t([&] {
    uint64_t again = 0;
    result = throttle.Enter("10.0.0.9", "alice", {}, again) == Entry::Admitted ? 1 : 0;
  });
  ASSERT_TRUE(WaitUntil([&] { return throttle.Waiting() == 1; }));
  EXPECT_EQ(result.load(), -1);
  throttle.Stop();  // a stopping server ends every wait
  t.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(throttle.Waiting(), 0);
}

// Turns are forced by a login held under check: the waiting ones queue in a
// known order, then the held one is refused.
TEST(LoginThrottle, NeverRefusedClientGoesBeforeWaitingGuesses) {
  ManualClock clock;
  TzrLoginThrottle throttle(clock.Fn());
  throttle.SetFailureDelay(0);  // turns only
  uint64_t held = 0;
  ASSERT_EQ(Entry::Admitted, throttle.Enter("10.0.0.1", "alice", {false, 3}, held));

  std::mutex lock;
  std::vector<std::string> order;
  std::vector<std::thread> logins;
  auto login = [&](std::string who, int rank) {
    logins.emplace_back([&, who, rank] {
      uint64_t ticket = 0;
      if (throttle.Enter("10.0.0.1", "alice", {false, rank}, ticket) != Entry::Admitted) return;
      {
        std::lock_guard<std::mutex> g(lock);
        order.push_back(who);
      }
      throttle.Leave(ticket, who != "owner");
    });
  };
  // Guesses of clients refused 1, 5, 2 and 1 times wait first, one after
  // the other; the owner's client (never refused) comes last, from the
  // guessers' address.
  const struct {
    const char* who;
    int rank;
  } guesses[] = {{"rank 1", 1}, {"rank 5", 5}, {"rank 2", 2}, {"rank 1, later", 1}};
  int waiting = 0;
  for (const auto& g : guesses) {
    login(g.who, g.rank);
    ++waiting;
    ASSERT_TRUE(WaitUntil([&] { return throttle.Waiting() == waiting; }));
  }
  login("owner", 0);
  ASSERT_TRUE(WaitUntil([&] { return throttle.Waiting() == waiting + 1; }));

  throttle.Leave(held, true);
  for (auto& t : logins) t.join();
  EXPECT_EQ(order, (std::vector<std::string>{"owner", "rank 1", "rank 1, later", "rank 2", "rank 5"}));
  EXPECT_EQ(throttle.Waiting(), 0);
}

TEST(LoginThrottle, LoginOfAClosedConnectionGivesUpAndHoldsNobody) {
  ManualClock clock;
  TzrLoginThrottle throttle(clock.Fn());
  throttle.SetFailureDelay(0);
  uint64_t held = 0;
  ASSERT_EQ(Entry::Admitted, throttle.Enter("10.0.0.1", "alice", {}, held));

  std::atomic<bool> closed{false};
  std::atomic<int> goneResult{-1};
  std::thread gone([&] {
    uint64_t ticket = 0;
    goneResult = throttle.Enter("10.0.0.1", "alice", {}, ticket, [&] { return closed.load(); }) == Entry::Admitted ? 1 : 0;
  });
  ASSERT_TRUE(WaitUntil([&] { return throttle.Waiting() == 1; }));
  std::atomic<bool> nextIn{false};
  std::thread next([&] {
    uint64_t ticket = 0;
    if (throttle.Enter("10.0.0.1", "alice", {}, ticket) != Entry::Admitted) return;
    nextIn = true;
    throttle.Leave(ticket, false);
  });
  ASSERT_TRUE(WaitUntil([&] { return throttle.Waiting() == 2; }));

  closed = true;
  throttle.Wake();
  gone.join();
  EXPECT_EQ(goneResult.load(), 0) << "a closed connection's login is not checked";
  EXPECT_EQ(throttle.Waiting(), 1);
  EXPECT_FALSE(nextIn.load()) << "the key is still held";
  throttle.Leave(held, false);
  next.join();
  EXPECT_TRUE(nextIn.load()) << "the login that gave up held nobody";
}

// A guess waiting for its address (closed by a refused guess) holds its
// account for nobody: the owner, from another address, goes at once.
TEST(LoginThrottle, AttemptWaitingForItsAddressHoldsNobodyOnItsAccount) {
  ManualClock clock;
  TzrLoginThrottle throttle(clock.Fn());
  throttle.SetFailureDelay(3600 * 1000);  // the manual clock never gets there
  uint64_t ticket = 0;
  ASSERT_EQ(Entry::Admitted, throttle.Enter("10.0.0.2", "mallory", {}, ticket));
  throttle.Leave(ticket, true);
  ThrottledLogin guess(throttle, "10.0.0.2", "alice");
  ASSERT_TRUE(WaitUntil([&] { return throttle.Waiting() == 1; }));
  ThrottledLogin owner(throttle, "10.0.0.1", "alice");
  ASSERT_TRUE(owner.Answered(Entry::Admitted)) << "held behind the guess's address";
  EXPECT_TRUE(guess.Waits());
  throttle.Leave(owner.ticket, false);
  throttle.Stop();
  EXPECT_TRUE(guess.Answered(Entry::GaveUp));
}

// One typo of the owner's (her address and her client refused once) does
// not put her behind an address that has been guessing (refused five
// times, its guesses from fresh clients never refused), logging in from an
// address her account never used: the guesser's refusals count half every
// half-life, so after three (5 / 8 < 1) it ranks ahead of her again.
TEST(LoginThrottle, AddressRefusalsDecayAndOneTypoRanksAheadOfAGuesser) {
  const struct {
    int halfLives;
    double guesserRefusals;  // by hand: 5 / 2^halfLives
    bool ownerFirst;
  } cases[] = {{0, 5.0, true}, {2, 1.25, true}, {3, 0.625, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.halfLives);
    ManualClock clock;
    TzrLoginThrottle throttle(clock.Fn());
    throttle.SetFailureDelay(0);  // turns only
    uint64_t ticket = 0;
    for (int k = 0; k < 5; ++k) {
      ASSERT_EQ(Entry::Admitted, throttle.Enter("10.0.0.2", "alice", {}, ticket));
      throttle.Leave(ticket, true);
    }
    clock.Advance(uint64_t(c.halfLives) * TzrLoginThrottle::kRefusalHalfLifeMs);
    ASSERT_EQ(Entry::Admitted, throttle.Enter("10.0.0.1", "alice", {}, ticket));  // her typo
    throttle.Leave(ticket, true);
    EXPECT_DOUBLE_EQ(throttle.Refusals("10.0.0.2"), c.guesserRefusals);
    EXPECT_DOUBLE_EQ(throttle.Refusals("10.0.0.1"), 1.0);

    uint64_t held = 0;
    ASSERT_EQ(Entry::Admitted, throttle.Enter("10.0.0.9", "alice", {}, held));
    ThrottledLogin guess(throttle, "10.0.0.2", "alice");  // older than hers
    ASSERT_TRUE(WaitUntil([&] { return throttle.Waiting() == 1; }));
    ThrottledLogin owner(throttle, "10.0.0.1", "alice", {false, 1});
    ASSERT_TRUE(WaitUntil([&] { return throttle.Waiting() == 2; }));
    throttle.Leave(held, false);
    ThrottledLogin& first = c.ownerFirst ? owner : guess;
    ThrottledLogin& second = c.ownerFirst ? guess : owner;
    ASSERT_TRUE(first.Answered(Entry::Admitted));
    EXPECT_TRUE(second.Waits()) << "the account is checked once at a time";
    throttle.Leave(first.ticket, false);
    ASSERT_TRUE(second.Answered(Entry::Admitted));
    throttle.Leave(second.ticket, false);
  }
}

// A guess for alice from each of twelve addresses never refused waits
// behind the one under check: the owner, logging in from an address her
// account used before, goes ahead of all of them (else she is the last).
TEST(LoginThrottle, KnownAddressGoesAheadOfGuessesFromManyAddresses) {
  for (const bool known : {true, false}) {
    SCOPED_TRACE(known);
    ManualClock clock;
    TzrLoginThrottle throttle(clock.Fn());
    throttle.SetFailureDelay(0);  // turns only
    uint64_t held = 0;
    ASSERT_EQ(Entry::Admitted, throttle.Enter("10.0.1.100", "alice", {}, held));
    std::vector<std::unique_ptr<ThrottledLogin>> guesses;
    for (int k = 1; k <= 12; ++k) {
      guesses.push_back(std::make_unique<ThrottledLogin>(throttle, "10.0.1." + std::to_string(k), "ALICE"));
      ASSERT_TRUE(WaitUntil([&] { return throttle.Waiting() == k; }));
    }
    ThrottledLogin owner(throttle, "10.0.0.1", "alice", {known, 0});
    ASSERT_TRUE(WaitUntil([&] { return throttle.Waiting() == 13; }));
    throttle.Leave(held, true);
    ThrottledLogin& first = known ? owner : *guesses.front();
    ASSERT_TRUE(first.Answered(Entry::Admitted));
    EXPECT_EQ(throttle.Waiting(), 12);
    EXPECT_EQ(owner.Waits(), !known);
    throttle.Leave(first.ticket, false);
    throttle.Stop();
  }
}

// Two check slots, both taken by guesses for unknown names from other
// addresses, six more waiting on keys of their own: none starts without a
// slot; the owner from an address her account used before takes the first
// slot that frees, ahead of the older guesses; the next goes by age.
TEST(LoginThrottle, CheckSlotsGoByRank) {
  ManualClock clock;
  TzrLoginThrottle throttle(clock.Fn());
  throttle.SetFailureDelay(0);
  throttle.SetMaxChecking(2);
  uint64_t a = 0, b = 0;
  ASSERT_EQ(Entry::Admitted, throttle.Enter("10.0.2.1", "x1", {}, a));
  ASSERT_EQ(Entry::Admitted, throttle.Enter("10.0.2.2", "x2", {}, b));
  std::vector<std::unique_ptr<ThrottledLogin>> guesses;
  for (int k = 3; k <= 8; ++k) {
    guesses.push_back(std::make_unique<ThrottledLogin>(throttle, "10.0.2." + std::to_string(k),
                                                       "x" + std::to_string(k)));
    ASSERT_TRUE(WaitUntil([&] { return throttle.Waiting() == k - 2; }));
  }
  ThrottledLogin owner(throttle, "10.0.0.1", "alice", kKnown);
  ASSERT_TRUE(WaitUntil([&] { return throttle.Waiting() == 7; }));
  EXPECT_EQ(throttle.Checking(), 2);

  throttle.Leave(a, true);
  ASSERT_TRUE(owner.Answered(Entry::Admitted));
  EXPECT_EQ(throttle.Checking(), 2);
  EXPECT_EQ(throttle.Waiting(), 6);
  throttle.Leave(owner.ticket, false);
  ASSERT_TRUE(guesses.front()->Answered(Entry::Admitted)) << "then the oldest";
  EXPECT_EQ(throttle.Waiting(), 5);
  throttle.Leave(guesses.front()->ticket, true);
  throttle.Leave(b, true);
  throttle.Stop();
}

// Refusals are remembered for a bounded number of addresses: past it the
// least refused is forgotten (never one refused more), and all are once
// they have decayed (two refusals after eight half-lives: 2 / 256 < 1 / 64).
TEST(LoginThrottle, RefusalsRememberedAreBounded) {
  ManualClock clock;
  TzrLoginThrottle throttle(clock.Fn());
  throttle.SetFailureDelay(0);
  uint64_t ticket = 0;
  auto refuse = [&](const std::string& address) {
    ASSERT_EQ(Entry::Admitted, throttle.Enter(address, "nobody", {}, ticket));
    throttle.Leave(ticket, true);
  };
  refuse("10.255.0.1");
  refuse("10.255.0.1");
  const size_t most = TzrLoginThrottle::kMaxRefusingAddresses;
  for (size_t k = 0; k < most + 10; ++k) {
    clock.Advance(1);  // each refused a little after the one before
    refuse(zrFormat("10.%zu.%zu.%zu", (k >> 16) & 0xFF, (k >> 8) & 0xFF, k & 0xFF));
  }
  EXPECT_EQ(throttle.RefusingAddresses(), most);
  EXPECT_GT(throttle.Refusals("10.255.0.1"), 1.9) << "the most refused is kept";
  EXPECT_EQ(throttle.Refusals("10.0.0.0"), 0.0) << "the least refused went";
  clock.Advance(8 * TzrLoginThrottle::kRefusalHalfLifeMs);
  refuse("10.255.0.2");
  EXPECT_EQ(throttle.RefusingAddresses(), 1u);
}

// Two logins at most wait from one address: a third that ranks behind them
// is refused at once; one that ranks ahead (a client never refused) takes
// the place of the last, which is refused instead. Other addresses are not
// bounded by it.
TEST(LoginThrottle, AddressWithItsMostLoginsWaitingRefusesTheLastInRank) {
  ManualClock clock;
  TzrLoginThrottle throttle(clock.Fn());
  throttle.SetFailureDelay(3600 * 1000);
  throttle.SetMaxWaitingPerAddress(2);
  uint64_t ticket = 0;
  ASSERT_EQ(Entry::Admitted, throttle.Enter("10.0.0.2", "mallory", {}, ticket));
  throttle.Leave(ticket, true);  // the address stays closed: its logins wait
  ThrottledLogin rank2(throttle, "10.0.0.2", "alice", {false, 2});
  ASSERT_TRUE(WaitUntil([&] { return throttle.Waiting() == 1; }));
  ThrottledLogin rank1(throttle, "10.0.0.2", "bob", {false, 1});
  ASSERT_TRUE(WaitUntil([&] { return throttle.Waiting() == 2; }));

  ThrottledLogin later(throttle, "10.0.0.2", "carol", {false, 2});
  EXPECT_TRUE(later.Answered(Entry::Busy)) << "behind both: refused itself";
  ThrottledLogin owner(throttle, "10.0.0.2", "dave", {false, 0});
  EXPECT_TRUE(rank2.Answered(Entry::Busy)) << "the last in rank gives way";
  EXPECT_TRUE(owner.Waits());
  EXPECT_TRUE(rank1.Waits());
  EXPECT_EQ(throttle.Waiting(), 2);

  ThrottledLogin elsewhere(throttle, "10.0.0.3", "erin");
  ASSERT_TRUE(elsewhere.Answered(Entry::Admitted));
  throttle.Leave(elsewhere.ticket, false);
  throttle.Stop();
  EXPECT_TRUE(owner.Answered(Entry::GaveUp));
  EXPECT_TRUE(rank1.Answered(Entry::GaveUp));
  EXPECT_EQ(throttle.Waiting(), 0);
}

}  // namespace

// A waiting attempt is told that it waits as it begins to, and again every
// kQueuedNoticeMs until its turn, with the attempts ahead of it as they
// stand: those being checked, and those waiting that rank before it (one
// from an address its account used goes first).
TEST(LoginThrottle, AWaitingAttemptIsToldHowManyGoBeforeItUntilItsTurn) {
  ManualClock clock;
  TzrLoginThrottle throttle(clock.Fn());
  throttle.SetFailureDelay(0);
  throttle.SetMaxChecking(1);
  uint64_t first = 0;
  ASSERT_EQ(Entry::Admitted, throttle.Enter("10.0.0.1", "alice", {}, first));
  std::mutex lock;
  std::vector<int> told;  // GUARDED_BY(lock)
  auto toldLast = [&] {
    std::lock_guard<std::mutex> g(lock);
    return told.empty() ? -1 : told.back();
  };
  uint64_t mine = 0;
  std::thread waiting([&] {
    EXPECT_EQ(Entry::Admitted, throttle.Enter("10.0.0.2", "bob", {}, mine, {}, [&](int ahead) {
                std::lock_guard<std::mutex> g(lock);
                told.push_back(ahead);
              }));
  });
  ASSERT_TRUE(WaitUntil([&] { return toldLast() == 1; })) << "the check under way goes first";
  // One from an address its account used comes later and goes first.
  ThrottledLogin known(throttle, "10.0.0.3", "carol", kKnown);
  ASSERT_TRUE(WaitUntil([&] { return toldLast() == 2; })) << toldLast();
  throttle.Leave(first, false);
  ASSERT_TRUE(known.Answered(Entry::Admitted));
  ASSERT_TRUE(WaitUntil([&] { return toldLast() == 1; })) << toldLast();
  throttle.Leave(known.ticket, false);
  waiting.join();
  throttle.Leave(mine, false);
}
