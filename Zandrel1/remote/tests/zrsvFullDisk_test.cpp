// The server program on a full disk: guest's INSERTs are refused with 9218
// saying the disk holding database "Prop" is full, each refused statement
// rolled back whole, and the log names the file that met the full disk;
// meanwhile the owner logs in and reading goes on; the
// table stays whole through clean stops and starts (with a DELETE between
// two fillings), and takes INSERT, UPDATE and DELETE once there is room.
//
// The disk is the server's test setting (ZANDREL_TEST_ROOM_BYTES and
// ZANDREL_TEST_ROOM_FOLDER in its environment): its files in the data
// folder may take so much room and no more, counted afresh at every start.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "support/zrRemoteTestKit.h"
#include "support/zrServerProgramKit.h"
#include "zrllRoomLimitIO.h"
#include "zrsvServerAccounts.h"

using namespace zrtest;

namespace {

class FullDiskServer : public ::testing::Test {
 protected:
  void TearDown() override { NoRoomSetting(); }
  static void NoRoomSetting() {
    unsetenv("ZANDREL_TEST_ROOM_BYTES");
    unsetenv("ZANDREL_TEST_ROOM_FOLDER");
  }
  // Starts the server on a disk of `room` bytes (0: no bound of the test's).
  void Start(ServerProcess& server, uint64_t room) {
    if (room) {
      setenv("ZANDREL_TEST_ROOM_BYTES", std::to_string(room).c_str(), 1);
      setenv("ZANDREL_TEST_ROOM_FOLDER", data.c_str(), 1);
    }
    const bool started = server.Start(config);
    NoRoomSetting();  // the server has it
    ASSERT_TRUE(started);
  }
  static int64_t Count(SqlGuest& guest, const std::string& select) {
    TzrAbstractCursor* cursor = nullptr;
    const int32_t code = guest.Run(select, cursor);
    EXPECT_EQ(code, 0) << select;
    const int64_t n = code == 0 && cursor ? guest.Rows(cursor) : -1;
    if (cursor) FreeServerObject(cursor);
    return n;
  }
  // 4,000 rows into F per statement (by hand: 400 x 10), until one is
  // refused for the full disk; answers the rows stored.
  static int64_t FillUntilRefused(SqlGuest& guest, int firstK) {
    int64_t stored = 0;
    for (int round = 0; round < 200; ++round) {
      TzrAbstractCursor* cursor = nullptr;
      std::string said;
      const int32_t code = guest.Run("INSERT INTO F SELECT a.k + " + std::to_string(firstK + round * 1000) +
                                         ", b.k FROM Big a, Big b WHERE b.k < 10",
                                     cursor, &said);
      if (cursor) FreeServerObject(cursor);
      if (code == 0) {
        stored += 4000;
        continue;
      }
      EXPECT_EQ(code, zrecWriteFailure) << said;
      EXPECT_NE(said.find("the disk holding database \"Prop\" is full"), std::string::npos) << said;
      return stored;
    }
    ADD_FAILURE() << "never refused";
    return stored;
  }

  TestServerFolder folder;
  const std::string& data = folder.data;
  const std::string& config = folder.config;
};

TEST_F(FullDiskServer, TableStaysWholeAndWritableThroughStopsAndStarts) {
  {
    ServerProcess server;
    Start(server, 0);
    if (HasFatalFailure()) return;
    SqlGuest maker(server.port);
    ASSERT_NE(maker.db, nullptr);
    ASSERT_EQ(maker.Run("CREATE TABLE Big (k INTEGER)"), 0);
    std::string insert = "INSERT INTO Big VALUES ";
    for (int k = 0; k < 400; ++k) insert += (k ? ", (" : "(") + std::to_string(k) + ")";
    ASSERT_EQ(maker.Run(insert), 0);
    ASSERT_EQ(maker.Run("CREATE TABLE F (k INTEGER, v INTEGER)"), 0);
    ASSERT_EQ(maker.Run("CREATE INDEX fk ON F (k)"), 0);
    maker.Close();
    ASSERT_EQ(server.Stop(SIGTERM), 0);
  }
  // By hand: about 30 bytes a row with its key, so 1 MB more holds some
  // 30,000 rows: several statements before the disk is full.
  const uint64_t room = TzrRoomLimitIO(data, 0).Used() + 1024 * 1024;
  int64_t first = 0;
  {
    ServerProcess server;
    Start(server, room);
    if (HasFatalFailure()) return;
    SqlGuest guest(server.port);
    ASSERT_NE(guest.db, nullptr);
    first = FillUntilRefused(guest, 0);
    EXPECT_GE(first, 8000);
    // The log tells the administrator, naming the table's file.
    EXPECT_TRUE(server.WaitForLog("zandrel-server: No room left on the disk: INTERNAL: Error when setting end-of-file [" +
                                  data + "/F.zr1, error 28, "));
    // The disk is full: the owner logs in, and reading goes on.
    EXPECT_GE(OwnerLoginSeconds(server.port, "owner", "owner pass"), 0);
    EXPECT_EQ(Count(guest, "SELECT k FROM F"), first);
    guest.Close();
    ASSERT_EQ(server.Stop(SIGTERM), 0);
  }
  {
    ServerProcess server;
    Start(server, room);
    if (HasFatalFailure()) return;
    SqlGuest guest(server.port);
    ASSERT_NE(guest.db, nullptr);
    EXPECT_EQ(Count(guest, "SELECT k FROM F"), first);
    // A DELETE's commit writes its journal first: on the full disk it is
    // refused whole, saying so.
    std::string said;
    TzrAbstractCursor* none = nullptr;
    EXPECT_EQ(guest.Run("DELETE FROM F", none, &said), zrecWriteFailure);
    if (none) FreeServerObject(none);
    EXPECT_NE(said.find("is full"), std::string::npos) << said;
    EXPECT_EQ(Count(guest, "SELECT k FROM F"), first);
    guest.Close();
    ASSERT_EQ(server.Stop(SIGTERM), 0);
  }
  // An administrator makes room for the DELETE's journal (the before-images
  // of F's blocks).
  {
    ServerProcess server;
    Start(server, room + 4 * 1024 * 1024);
    if (HasFatalFailure()) return;
    SqlGuest guest(server.port);
    ASSERT_NE(guest.db, nullptr);
    EXPECT_EQ(guest.Run("DELETE FROM F"), 0);
    EXPECT_EQ(Count(guest, "SELECT k FROM F"), 0);
    guest.Close();
    ASSERT_EQ(server.Stop(SIGTERM), 0);
  }
  int64_t second = 0;
  {
    ServerProcess server;
    Start(server, room + 4 * 1024 * 1024 + 512 * 1024);
    if (HasFatalFailure()) return;
    SqlGuest guest(server.port);
    ASSERT_NE(guest.db, nullptr);
    second = FillUntilRefused(guest, 500000);  // the freed blocks first
    EXPECT_GE(second, 4000);
    guest.Close();
    ASSERT_EQ(server.Stop(SIGTERM), 0);
  }
  {
    ServerProcess server;
    Start(server, room);
    if (HasFatalFailure()) return;
    SqlGuest guest(server.port);
    ASSERT_NE(guest.db, nullptr);
    EXPECT_EQ(Count(guest, "SELECT k FROM F"), second);
    // By hand: k = 500007 once per b.k 0 to 9.
    EXPECT_EQ(Count(guest, "SELECT k FROM F WHERE k = 500007"), 10);
    guest.Close();
    ASSERT_EQ(server.Stop(SIGTERM), 0);
  }
  ServerProcess server;
  Start(server, 0);  // room made on the disk
  if (HasFatalFailure()) return;
  SqlGuest guest(server.port);
  ASSERT_NE(guest.db, nullptr);
  EXPECT_EQ(guest.Run("INSERT INTO F VALUES (7, 1)"), 0);
  EXPECT_EQ(guest.Run("UPDATE F SET v = v + 100 WHERE k = 500007"), 0);
  EXPECT_EQ(Count(guest, "SELECT k FROM F WHERE k = 500007 AND v >= 100"), 10);
  EXPECT_EQ(guest.Run("DELETE FROM F WHERE k < 500400"), 0);
  // By hand: the first statement's 4,000 rows (k 500000 to 500399) and the new one.
  EXPECT_EQ(Count(guest, "SELECT k FROM F"), second - 4000);
}

}  // namespace
