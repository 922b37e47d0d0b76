// The server program on a disk that fails one call once: opening the
// table's file, writing or syncing it after the statement's journal, or
// creating the journal. The statement that meets the failure is refused,
// saying what failed; the log names the file and the system's error; the
// next statement, the failure gone, is stored without a restart; and after
// a restart every acknowledged row is there, none of the refused one.
//
// The failing disk is the server's test setting ZANDREL_TEST_FAIL_ONCE
// ("write:F.zr1:1": the first write of F.zr1 fails once with EIO;
// "write:F.zr1:1-2": its first two writes fail, the statement's and the
// one putting the statement's commit back from its journal).
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <string>

#include "support/zrRemoteTestKit.h"
#include "support/zrServerProgramKit.h"
#include "zrsvServerAccounts.h"

using namespace zrtest;

namespace {

class FailOnceServer : public ::testing::Test {
 protected:
  void TearDown() override { unsetenv("ZANDREL_TEST_FAIL_ONCE"); }
  void Start(ServerProcess& server, const std::string& fault) {
    if (!fault.empty()) setenv("ZANDREL_TEST_FAIL_ONCE", fault.c_str(), 1);
    const bool started = server.Start(config);
    unsetenv("ZANDREL_TEST_FAIL_ONCE");  // the server has it
    ASSERT_TRUE(started);
  }
  static int64_t Count(SqlGuest& guest) {
    TzrAbstractCursor* cursor = nullptr;
    const int32_t code = guest.Run("SELECT k FROM F", cursor);
    EXPECT_EQ(code, 0);
    const int64_t n = code == 0 && cursor ? guest.Rows(cursor) : -1;
    if (cursor) FreeServerObject(cursor);
    return n;
  }
  static int64_t CountOf(SqlGuest& guest, int k) {
    TzrAbstractCursor* cursor = nullptr;
    const int32_t code = guest.Run("SELECT k FROM F WHERE k = " + std::to_string(k), cursor);
    const int64_t n = code == 0 && cursor ? guest.Rows(cursor) : -1;
    if (cursor) FreeServerObject(cursor);
    return n;
  }

  TestServerFolder folder;
  const std::string& data = folder.data;
  const std::string& config = folder.config;
};

TEST_F(FailOnceServer, RowsAreTakenAgainOnceTheFailureHasPassed) {
  struct Case {
    std::string fault;
    int32_t code;        // the refused statement's
    std::string said;    // in what it is told
    std::string logged;  // in the log
  } cases[] = {
      {"open:F.zr1:1", zrecReadFailure, "", "File could not be opened [" + data + "/F.zr1, error 5, Input/output error]"},
      {"open:F.zr1:2", zrecReadFailure, "", "File could not be opened [" + data + "/F.zr1, error 5, Input/output error]"},
      {"write:F.zr1:1", zrecWriteFailure, "/F.zr1, error 5, Input/output error", "Error when writing to file [" + data + "/F.zr1, error 5, Input/output error]"},
      {"write:F.zr1:2", zrecWriteFailure, "/F.zr1, error 5, Input/output error", "Error when writing to file [" + data + "/F.zr1, error 5, Input/output error]"},
      {"sync:F.zr1:1", zrecWriteFailure, "/F.zr1, error 5, Input/output error", "Error when flushing file [" + data + "/F.zr1, error 5, Input/output error]"},
      {"sync:F.zr1:2", zrecWriteFailure, "/F.zr1, error 5, Input/output error", "Error when flushing file [" + data + "/F.zr1, error 5, Input/output error]"},
      {"open:*.z$1:1", zrecWriteFailure, ".z$1, error 5, Input/output error", "File could not be created [" + data + "/"},
      // The failure lasts through the put-back from the journal as well:
      // the journal is kept until the next statement, the disk working
      // again, puts it back.
      {"write:F.zr1:1-2", zrecWriteFailure, "/F.zr1, error 5, Input/output error", "Error when writing to file [" + data + "/F.zr1, error 5, Input/output error]"},
      {"sync:F.zr1:1-2", zrecWriteFailure, "/F.zr1, error 5, Input/output error", "Error when flushing file [" + data + "/F.zr1, error 5, Input/output error]"},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    const int base = 100 * ++round;  // this round's rows: base + 1 .. base + 3
    {
      ServerProcess server;
      Start(server, "");
      if (HasFatalFailure()) return;
      SqlGuest guest(server.port);
      ASSERT_NE(guest.db, nullptr);
      if (round == 1) ASSERT_EQ(guest.Run("CREATE TABLE F (k INTEGER, v INTEGER)"), 0);
      if (round == 1) ASSERT_EQ(guest.Run("CREATE INDEX fk ON F (k)"), 0);
      ASSERT_EQ(guest.Run("INSERT INTO F VALUES (" + std::to_string(base + 1) + ", 1)"), 0);
      guest.Close();
      ASSERT_EQ(server.Stop(SIGTERM), 0);
    }
    {
      ServerProcess server;
      Start(server, c.fault);
      if (HasFatalFailure()) return;
      SqlGuest guest(server.port);
      ASSERT_NE(guest.db, nullptr);
      std::string said;
      TzrAbstractCursor* none = nullptr;
      EXPECT_EQ(guest.Run("INSERT INTO F VALUES (" + std::to_string(base + 2) + ", 2)", none, &said), c.code) << said;
      if (none) FreeServerObject(none);
      EXPECT_EQ(said.find("in use by another process"), std::string::npos) << said;
      if (c.said.empty()) {
        EXPECT_NE(said.find("Unable to open table: \"F\": Read failure."), std::string::npos) << said;
      } else {
        EXPECT_NE(said.find("Write failure"), std::string::npos) << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
      }
      EXPECT_TRUE(server.WaitForLog("zandrel-server: INTERNAL: " + c.logged)) << c.logged;
      // The failure has passed: rows are taken again, without a restart.
      EXPECT_EQ(guest.Run("INSERT INTO F VALUES (" + std::to_string(base + 3) + ", 3)"), 0);
      EXPECT_EQ(guest.Run("UPDATE F SET v = v + 10 WHERE k = " + std::to_string(base + 1)), 0);
      EXPECT_EQ(CountOf(guest, base + 2), 0);
      EXPECT_EQ(CountOf(guest, base + 3), 1);
      guest.Close();
      ASSERT_EQ(server.Stop(SIGTERM), 0);
    }
    ServerProcess server;
    Start(server, "");
    if (HasFatalFailure()) return;
    SqlGuest guest(server.port);
    ASSERT_NE(guest.db, nullptr);
    // By hand: two rows kept per round so far.
    EXPECT_EQ(Count(guest), 2 * round);
    EXPECT_EQ(CountOf(guest, base + 1), 1);
    EXPECT_EQ(CountOf(guest, base + 2), 0);
    EXPECT_EQ(CountOf(guest, base + 3), 1);
    guest.Close();
    ASSERT_EQ(server.Stop(SIGTERM), 0);
  }
}

// The disk still fails when the next statement comes (the put-back tried
// as it begins fails too): that statement is refused as well, naming the
// disk's failure, never a file in use; the one after, the disk working, is
// stored, and a restart finds every acknowledged row.
TEST_F(FailOnceServer, AStatementWhileThePutBackStillFailsIsToldTheDiskFailed) {
  {
    ServerProcess server;
    Start(server, "");
    if (HasFatalFailure()) return;
    SqlGuest guest(server.port);
    ASSERT_NE(guest.db, nullptr);
    ASSERT_EQ(guest.Run("CREATE TABLE F (k INTEGER, v INTEGER)"), 0);
    ASSERT_EQ(guest.Run("INSERT INTO F VALUES (1, 1)"), 0);
    guest.Close();
    ASSERT_EQ(server.Stop(SIGTERM), 0);
  }
  {
    ServerProcess server;
    Start(server, "write:F.zr1:1-3");  // the statement's write, its put-back's, the next put-back's
    if (HasFatalFailure()) return;
    SqlGuest guest(server.port);
    ASSERT_NE(guest.db, nullptr);
    for (int k : {2, 3}) {
      std::string said;
      TzrAbstractCursor* none = nullptr;
      EXPECT_EQ(guest.Run("INSERT INTO F VALUES (" + std::to_string(k) + ", 1)", none, &said),
                zrecWriteFailure)
          << k << ": " << said;
      if (none) FreeServerObject(none);
      EXPECT_EQ(said.find("in use by another process"), std::string::npos) << k << ": " << said;
      EXPECT_NE(said.find(data + "/F.zr1, error 5, Input/output error"), std::string::npos)
          << k << ": " << said;
    }
    EXPECT_EQ(guest.Run("INSERT INTO F VALUES (4, 1)"), 0);
    EXPECT_EQ(Count(guest), 2);
    guest.Close();
    ASSERT_EQ(server.Stop(SIGTERM), 0);
  }
  ServerProcess server;
  Start(server, "");
  if (HasFatalFailure()) return;
  SqlGuest guest(server.port);
  ASSERT_NE(guest.db, nullptr);
  EXPECT_EQ(Count(guest), 2);  // rows 1 and 4
  EXPECT_EQ(CountOf(guest, 1), 1);
  EXPECT_EQ(CountOf(guest, 4), 1);
  guest.Close();
  ASSERT_EQ(server.Stop(SIGTERM), 0);
}

}  // namespace
