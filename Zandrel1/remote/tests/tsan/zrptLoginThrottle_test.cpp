// The login throttle: logins sharing an address or an account (in any case)
// take turns across connections, those of clients never refused before the
// guesses of refused ones, those of addresses refused lately after all
// others; one that waits for one key holds nobody on the other; a refused
// one closes both keys for the delay; a login whose connection closed while
// it waited gives up without holding the others; an address has a bounded
// number of logins waiting.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>
#include <thread>

#include "../support/zrRemoteTestKit.h"
#include "zrptLoginThrottle.h"

using namespace zrtest;

namespace {

using Entry = TzrLoginThrottle::Entry;

// One login in a thread of its own; what Enter answered once it has.
class ThrottledLogin {
 public:
  ThrottledLogin(TzrLoginThrottle& throttle, std::string address, std::string account, int rank = 0)
      : m_throttle(throttle), m_thread([this, address, account, rank] {
          m_entry = int(m_throttle.Enter(address, account, rank, ticket));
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
  ASSERT_EQ(Entry::Admitted, throttle.Enter("10.0.0.1", "alice", 0, ticket));
  throttle.Leave(ticket, /*failed=*/false);
  EXPECT_EQ(throttle.ClosedUntil("10.0.0.1", "alice"), 0u) << "a success closes nothing";

  ASSERT_EQ(Entry::Admitted, throttle.Enter("10.0.0.1", "alice", 0, ticket));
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
  ASSERT_EQ(Entry::Admitted, throttle.Enter("10.0.0.1", "bob", 0, ticket)) << "open again after the delay";
  throttle.Leave(ticket, false);
}

TEST(LoginThrottle, AttemptsOnOneKeyTakeTurnsAndOthersPass) {
  ManualClock clock;
  TzrLoginThrottle throttle(clock.Fn());
  throttle.SetFailureDelay(0);
  uint64_t first = 0;
  ASSERT_EQ(Entry::Admitted, throttle.Enter("10.0.0.1", "alice", 0, first));

  // Another connection of the same address waits for the first attempt.
  std::atomic<bool> secondIn{false};
  uint64_t second = 0;
  std::thread t([&] {
    if (throttle.Enter("10.0.0.1", "bob", 0, second) == Entry::Admitted) secondIn = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return throttle.Waiting() == 1; }));
  EXPECT_FALSE(secondIn.load());
  // Another address and account passes at once.
  uint64_t other = 0;
  ASSERT_EQ(Entry::Admitted, throttle.Enter("10.0.0.2", "carol", 0, other));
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
  ASSERT_EQ(Entry::Admitted, throttle.Enter("10.0.0.1", "alice", 0, ticket));
  throttle.Leave(ticket, true);
  std::atomic<int> result{-1};
  std::thread t([&] {
    uint64_t again = 0;
    result = throttle.Enter("10.0.0.9", "alice", 0, again) == Entry::Admitted ? 1 : 0;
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
  ASSERT_EQ(Entry::Admitted, throttle.Enter("10.0.0.1", "alice", 3, held));

  std::mutex lock;
  std::vector<std::string> order;
  std::vector<std::thread> logins;
  auto login = [&](std::string who, int rank) {
    logins.emplace_back([&, who, rank] {
      uint64_t ticket = 0;
      if (throttle.Enter("10.0.0.1", "alice", rank, ticket) != Entry::Admitted) return;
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
  ASSERT_EQ(Entry::Admitted, throttle.Enter("10.0.0.1", "alice", 0, held));

  std::atomic<bool> closed{false};
  std::atomic<int> goneResult{-1};
  std::thread gone([&] {
    uint64_t ticket = 0;
    goneResult = throttle.Enter("10.0.0.1", "alice", 0, ticket, [&] { return closed.load(); }) == Entry::Admitted ? 1 : 0;
  });
  ASSERT_TRUE(WaitUntil([&] { return throttle.Waiting() == 1; }));
  std::atomic<bool> nextIn{false};
  std::thread next([&] {
    uint64_t ticket = 0;
    if (throttle.Enter("10.0.0.1", "alice", 0, ticket) != Entry::Admitted) return;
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
  ASSERT_EQ(Entry::Admitted, throttle.Enter("10.0.0.2", "mallory", 0, ticket));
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

// A fresh client from an address refused a moment ago (a guesser's new
// connection) goes after the owner's login, however old; a minute after the
// refusal turns go by age again.
TEST(LoginThrottle, AddressRefusedInTheLastMinuteGoesBehindOthers) {
  const struct {
    uint64_t sinceRefusalMs;
    bool ownerFirst;
  } cases[] = {{0, true}, {TzrLoginThrottle::kRefusalMemoryMs - 1, true},
               {TzrLoginThrottle::kRefusalMemoryMs, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sinceRefusalMs);
    ManualClock clock;
    TzrLoginThrottle throttle(clock.Fn());
    throttle.SetFailureDelay(0);  // turns only
    uint64_t refused = 0, held = 0;
    ASSERT_EQ(Entry::Admitted, throttle.Enter("10.0.0.2", "mallory", 0, refused));
    throttle.Leave(refused, true);
    clock.Advance(c.sinceRefusalMs);
    ASSERT_EQ(Entry::Admitted, throttle.Enter("10.0.0.9", "alice", 0, held));
    ThrottledLogin guess(throttle, "10.0.0.2", "alice");  // older than hers
    ASSERT_TRUE(WaitUntil([&] { return throttle.Waiting() == 1; }));
    ThrottledLogin owner(throttle, "10.0.0.1", "alice");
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
  ASSERT_EQ(Entry::Admitted, throttle.Enter("10.0.0.2", "mallory", 0, ticket));
  throttle.Leave(ticket, true);  // the address stays closed: its logins wait
  ThrottledLogin rank2(throttle, "10.0.0.2", "alice", 2);
  ASSERT_TRUE(WaitUntil([&] { return throttle.Waiting() == 1; }));
  ThrottledLogin rank1(throttle, "10.0.0.2", "bob", 1);
  ASSERT_TRUE(WaitUntil([&] { return throttle.Waiting() == 2; }));

  ThrottledLogin later(throttle, "10.0.0.2", "carol", 2);
  EXPECT_TRUE(later.Answered(Entry::Busy)) << "behind both: refused itself";
  ThrottledLogin owner(throttle, "10.0.0.2", "dave", 0);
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
