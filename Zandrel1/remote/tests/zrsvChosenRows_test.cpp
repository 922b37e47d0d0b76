// UPDATE and DELETE of many rows against the server program. The rows
// such a statement chooses (a bookmark each, UPDATE's with its new values)
// wait in a temporary table in the block cache, past it in the temporary
// storage, so the server's memory stays near the cache whatever the row
// count; past the cache and the temporary storage the statement is refused
// with 15497 naming both and changes nothing. An UPDATE whose changes pass
// the bound on one transaction's changes (transaction_bytes) is refused
// with 9473 and the bound's text, its changes rolled back, inside a
// client's transaction too (what it changed before stays).
//
// Cut is filled once by a server without a bound on transactions, then
// the server is started again with the case's limits, so that its memory
// figures are of the statements under test alone.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <memory>

#include "support/zrRemoteTestKit.h"
#include "support/zrServerProgramKit.h"
#include "zrsvServerAccounts.h"

using namespace zrtest;

namespace {

// The refusal at transaction_bytes, as INSERT and DELETE give it.
std::string RefusedAtTransactionBound(const char* bytes) {
  return std::string("The transaction changes more than ") + bytes +
         " bytes of table blocks, the most one transaction may change (transaction_bytes); the statement's "
         "changes were rolled back";
}

struct ChangingGuest : SqlGuest {
  explicit ChangingGuest(uint16_t port) : SqlGuest(port) {}
  using SqlGuest::Run;
  int64_t Count(const std::string& select) {
    TzrAbstractCursor* cursor = nullptr;
    int64_t n = -1;
    EXPECT_EQ(Run(select, cursor), 0) << select;
    if (cursor) {
      n = Rows(cursor);
      FreeServerObject(cursor);
    }
    return n;
  }
};

// The server program with a folder "Prop" holding Big (k 0..399, v = 1000
// + k) and Cut, filled with Big x Big x `times` rows (k of a, v of b), and
// the accounts guest and owner; plain connections.
class ChosenRows : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir.path / "data");
    config = (dir.path / "server.ini").string();
    SaveTestAccounts(dir.path / "accounts");
  }
  void Configure(const std::string& limits) {
    WriteTestConfig(config, (dir.path / "data").string(), kLongHeartbeat + limits);
  }
  // Makes the tables with a server of no transaction bound, stops it, and
  // starts `server` with the case's limits.
  void Start(ServerProcess& server, int times, const std::string& limits) {
    Configure("transaction_bytes = 0\n");
    {
      ServerProcess filling;
      ASSERT_TRUE(filling.Start(config));
      ChangingGuest maker(filling.port);
      ASSERT_NE(maker.db, nullptr);
      for (const std::string& statement : BigOfTwoIntegers()) ASSERT_EQ(maker.Run(statement), 0);
      ASSERT_EQ(maker.Run("CREATE TABLE Cut (k INTEGER, v INTEGER)"), 0);
      ASSERT_EQ(maker.Run("INSERT INTO Cut SELECT a.k, b.v FROM Big a, Big b, Big c WHERE c.k < " +
                          std::to_string(times)),
                0);
      maker.Close();
      ASSERT_EQ(filling.Stop(SIGTERM), 0);
    }
    Configure(limits);
    ASSERT_TRUE(server.Start(config));
  }
  void OwnerLogsIn(uint16_t port, const std::string& beside) {
    const double seconds = OwnerLoginSeconds(port, "owner", "owner pass");
    std::printf("owner's login %s: %.2f s\n", beside.c_str(), seconds);
    EXPECT_GE(seconds, 0) << "the owner's login " << beside;
    EXPECT_LT(seconds, kOwnerLoginHangBoundS) << "the owner's login hung " << beside;
  }

  TempDir dir;
  std::string config;
};

// 1,600,000 rows (by hand: 400 x 400 x 10) updated, then 800,000 of them
// deleted, with a 16 MB block cache: every row is changed, and the
// server's memory stays far below what the chosen rows took as a list in
// memory (over 200 bytes a row: over 300 MB for the UPDATE).
TEST_F(ChosenRows, AnUpdateAndADeleteOfManyRowsStayNearTheCache) {
  // Its figures are the allocator's, and under the address sanitizer the
  // UPDATE of 1.6 million rows runs past its time-out.
  if (kAddressSanitized) GTEST_SKIP() << "memory figures only; the sanitizer's allocator keeps its own";
  ServerProcess server;
  Start(server, 10, "cache_mb = 16\n");
  if (HasFatalFailure()) return;
  const long idle = server.StatusKb("VmRSS");
  ChangingGuest guest(server.port);
  ASSERT_NE(guest.db, nullptr);
  std::jthread owner([&] { OwnerLogsIn(server.port, "beside an UPDATE of 1,600,000 rows"); });
  EXPECT_EQ(guest.Run("UPDATE Cut SET v = v + 1"), 0);
  owner.join();
  const long updatePeak = server.StatusKb("VmHWM");
  // By hand: v was 1000 to 1399, 4,000 rows each.
  EXPECT_EQ(guest.Count("SELECT k FROM Cut WHERE v = 1000"), 0);
  EXPECT_EQ(guest.Count("SELECT k FROM Cut WHERE v = 1400"), 4000);
  EXPECT_EQ(guest.Count("SELECT k FROM Cut WHERE v = 1001 AND k = 7"), 10);
  // By hand: v 1201 to 1400, 200 values of 4,000 rows.
  EXPECT_EQ(guest.Run("DELETE FROM Cut WHERE v > 1200"), 0);
  const long peak = server.StatusKb("VmHWM");
  EXPECT_EQ(guest.Count("SELECT k FROM Cut"), 800000);
  EXPECT_EQ(guest.Count("SELECT k FROM Cut WHERE v > 1200"), 0);
  std::printf("server VmRSS %ld kB idle, peak %ld kB with an UPDATE of 1,600,000 rows, %ld kB with a DELETE of "
              "800,000 after it\n",
              idle, updatePeak, peak);
  // By hand: the 16 MB cache; past it in temporary storage the chosen rows
  // (about 30 bytes each, 48 MB) and the changed blocks of Cut (20 MB), for
  // each spilled 4 KB block about 300 bytes kept (5 MB); the commit brings
  // the changed blocks back for a moment.
  EXPECT_LT(updatePeak - idle, 96 * 1024);
  EXPECT_LT(peak - idle, 96 * 1024);
}

// With transaction_bytes = 2 MB an UPDATE of all 320,000 rows of Cut (by
// hand: 400 x 400 x 2 rows, each of at least 9 bytes -- two integers and
// their NULL flags --, so more than 2.8 MB of blocks) is refused with 9473
// and the bound's text and changes nothing; inside a client's transaction
// the rows changed before it stay and are committed. Statements within the
// bound run.
TEST_F(ChosenRows, UpdatePastTheTransactionBoundIsRefusedAndRolledBack) {
  ServerProcess server;
  Start(server, 2, "transaction_bytes = 2097152\ncache_mb = 16\n");
  if (HasFatalFailure()) return;
  ChangingGuest guest(server.port);
  ASSERT_NE(guest.db, nullptr);
  TzrAbstractCursor* none = nullptr;
  std::string said;
  EXPECT_EQ(guest.Run("UPDATE Cut SET v = v + 1", none, &said), zrecInsufficientMemory);
  EXPECT_NE(said.find(RefusedAtTransactionBound("2097152")), std::string::npos) << said;
  EXPECT_EQ(guest.Count("SELECT k FROM Cut"), 320000);
  EXPECT_EQ(guest.Count("SELECT k FROM Cut WHERE v = 1400 OR v = 1000"), 800) << "rows the refused UPDATE changed";

  // Rows of one v lie together (b's rows before c's next): a few blocks.
  ASSERT_EQ(guest.db->TransactionStart(false, false), 0);
  EXPECT_EQ(guest.Run("UPDATE Cut SET v = 7 WHERE v = 1003"), 0);  // by hand: 400 x 2 rows
  EXPECT_EQ(guest.Run("UPDATE Cut SET v = v + 1", none, &said), zrecInsufficientMemory);
  EXPECT_NE(said.find(RefusedAtTransactionBound("2097152")), std::string::npos) << said;
  EXPECT_EQ(guest.db->TransactionCommit(), 0);
  EXPECT_EQ(guest.Count("SELECT k FROM Cut WHERE v = 7"), 800);
  EXPECT_EQ(guest.Count("SELECT k FROM Cut WHERE v = 8 OR v = 1400 OR v = 1003"), 0)
      << "rows the refused UPDATE changed";
  EXPECT_EQ(guest.Count("SELECT k FROM Cut WHERE v = 1000"), 800);

  EXPECT_EQ(guest.Run("UPDATE Cut SET v = v + 1 WHERE v = 7"), 0);
  EXPECT_EQ(guest.Count("SELECT k FROM Cut WHERE v = 8"), 800);
  EXPECT_EQ(guest.Run("DELETE FROM Cut WHERE v = 1005"), 0);
  EXPECT_EQ(guest.Count("SELECT k FROM Cut"), 319200);
}

// The chosen rows past the cache and the temporary storage: with a 4 MB
// cache and 4 MB of temporary storage a DELETE of all 480,000 rows of Cut
// (by hand: 400 x 400 x 3; a bookmark of 24 bytes and more for each, over
// 11 MB) is refused with 15497 naming both bounds, deleting nothing; a
// DELETE of a tenth of them (48,000 rows, about 1.2 MB) runs after it.
TEST_F(ChosenRows, ChosenRowsPastTheTemporaryStorageAreRefused) {
  ServerProcess server;
  Start(server, 3, "cache_mb = 4\ntemp_mb = 4\n");
  if (HasFatalFailure()) return;
  ChangingGuest guest(server.port);
  ASSERT_NE(guest.db, nullptr);
  TzrAbstractCursor* none = nullptr;
  std::string said;
  EXPECT_EQ(guest.Run("DELETE FROM Cut", none, &said), zrecTempStorageFull);
  EXPECT_NE(said.find("the block cache of 4 MB and the temporary storage's bound of 4 MB"), std::string::npos)
      << said;
  // By hand: 400 x 3 rows of each k.
  EXPECT_EQ(guest.Count("SELECT k FROM Cut WHERE k = 7"), 1200) << "rows the refused DELETE deleted";
  EXPECT_EQ(guest.Count("SELECT k FROM Cut WHERE k < 40"), 48000);
  EXPECT_EQ(guest.Run("DELETE FROM Cut WHERE k < 40"), 0);
  EXPECT_EQ(guest.Count("SELECT k FROM Cut WHERE k = 7"), 0);
  EXPECT_EQ(guest.Count("SELECT k FROM Cut WHERE k = 40"), 1200);
  EXPECT_EQ(guest.Count("SELECT k FROM Cut WHERE k < 40"), 0);
  EXPECT_EQ(guest.Count("SELECT k FROM Cut WHERE k = 399"), 1200);
}

}  // namespace
