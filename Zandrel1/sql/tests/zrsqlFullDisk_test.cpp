// A full disk under SQL writes: a statement refused for want of room is
// rolled back whole and says the disk holding its database is full; the
// table it wrote stays whole through any number of stops and starts, and
// takes INSERT, UPDATE and DELETE again once there is room.
//
// The disk is the room-limit file layer over the database's folder: it
// refuses (ENOSPC) what would take its files past a limit, and an
// extension without writing takes no room, as on a real volume with
// sparse files. It counts the folder's files afresh in every start, as a
// volume keeps them across a server's restarts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/zrsqlEngineFixture.h"
#include "zrllRoomLimitIO.h"

namespace {

// One start of the engine over the folder, with the database open by its
// path.
struct Start {
  TzrSqlEngine sql;
  TzrServerEngine engine;
  TzrAbstractSession* session = nullptr;
  TzrServerDatabase* db = nullptr;

  explicit Start(const std::string& dir) {
    engine.SetMaxRAM(16);
    engine.SetTempStoreSize(0);
    engine.SetSqlEngine(&sql);
    engine.Activate();
    EXPECT_EQ(engine.SessionOpen(session, "valuer", "p", 0), 0);
    TzrAbstractDatabase* d = nullptr;
    if (session) EXPECT_EQ(session->DatabaseOpen(d, "Path", dir, 2, 1, 0), 0);
    db = static_cast<TzrServerDatabase*>(d);
  }
  ~Start() { engine.Deactivate(); }  // a clean stop: every table closed

  int32_t Run(const std::string& text, std::string* message = nullptr) {
    std::vector<uint8_t> prep, params, result;
    TzrAbstractCursor* cursor = nullptr;
    int32_t stage = 0;
    const int32_t code = db->ExecDirect(60000, text, prep, nullptr, params, cursor, 0, result, stage);
    const std::vector<uint8_t>& out = stage == 1 ? prep : result;
    if (message) *message = out.size() > 4 ? std::string(out.begin() + 4, out.end()) : std::string();
    FreeServerObject(cursor);
    return code;
  }
  // The one value of a query of one row and column ("?" when it fails).
  std::string Value(const std::string& text) {
    std::vector<uint8_t> prep, params, result;
    TzrAbstractCursor* cursor = nullptr;
    int32_t stage = 0;
    const int32_t code = db->ExecDirect(60000, text, prep, nullptr, params, cursor, 2, result, stage);
    EXPECT_EQ(code, 0) << text;
    const std::vector<std::string> rows = zrSqlTestCursorRows(code == 0 ? cursor : nullptr);
    return rows.size() == 1 ? rows[0] : "?";
  }
  int64_t Count(const std::string& table) { return std::stoll("0" + Value("SELECT COUNT(*) FROM " + table)); }
};

class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    InitBlockLayer();
    InitSubEngines();
    std::string tmpl = (std::filesystem::temp_directory_path() / "zrsqlFullXXXXXX").string();
    dir = mkdtemp(tmpl.data());
    room = std::make_unique<TzrRoomLimitIO>(dir, UINT64_MAX);
    SetFileIO(room.get());
  }
  void TearDown() override {
    SetFileIO(nullptr);
    std::filesystem::remove_all(dir);
    DoneSubEngines();
    DoneBlockLayer();
  }

  // Source: 400 rows, k 0 to 399; F: an indexed table of two integers and
  // a text, empty.
  void MakeTables() {
    Start s(dir);
    ASSERT_EQ(s.Run("CREATE TABLE Source (k INTEGER)"), 0);
    std::string insert = "INSERT INTO Source VALUES ";
    for (int k = 0; k < 400; ++k) insert += (k ? ", (" : "(") + std::to_string(k) + ")";
    ASSERT_EQ(s.Run(insert), 0);
    ASSERT_EQ(s.Run("CREATE TABLE F (k INTEGER, v INTEGER, t VARCHAR(40))"), 0);
    ASSERT_EQ(s.Run("CREATE INDEX fk ON F (k)"), 0);
  }

  // 4,000 rows into F per statement (by hand: 400 x 10), each in a
  // statement of its own outside a transaction, until one is refused;
  // answers the rows stored. The refusal must be a full disk's.
  int64_t FillUntilRefused(Start& s, int firstK) {
    int64_t stored = 0;
    for (int round = 0; round < 200; ++round) {
      std::string said;
      const int32_t code = s.Run("INSERT INTO F SELECT a.k + " + std::to_string(firstK + round * 1000) +
                                     ", b.k, 'a text of thirty characters..' FROM Source a, Source b WHERE b.k < 10",
                                 &said);
      if (code == 0) {
        stored += 4000;
        continue;
      }
      EXPECT_EQ(code, zrecWriteFailure) << said;
      EXPECT_NE(said.find("the disk holding database \"" + dir + "\" is full"), std::string::npos) << said;
      return stored;
    }
    ADD_FAILURE() << "never refused";
    return stored;
  }

  std::string dir;
  std::unique_ptr<TzrRoomLimitIO> room;
};

// The sequence a full disk brings: fill until refused, stop, start, make
// a little room, DELETE, stop, start, fill again until refused, stop,
// start: F reads whole (every row acknowledged, none of a refused
// statement) and, once there is room, takes INSERT, UPDATE and DELETE.
TEST_F(FullDisk, TableStaysWholeAndWritableThroughStopsAndStarts) {
  MakeTables();
  if (HasFatalFailure()) return;
  // By hand: about 40 bytes a row with its index key, so 1 MB of room
  // holds some 25,000 rows: several statements before the disk is full.
  room->SetLimit(room->Used() + 1024 * 1024);
  int64_t first = 0;
  const auto noJournalLeft = [&] {
    for (const auto& e : std::filesystem::directory_iterator(dir))
      EXPECT_NE(e.path().extension(), ".z$1") << e.path();
  };
  {
    Start s(dir);
    first = FillUntilRefused(s, 0);
    EXPECT_GE(first, 8000);
    EXPECT_EQ(s.Count("F"), first);  // the refused statement left nothing
    // Every commit that changes rows first writes its journal to the same
    // disk: on the full disk a client's fail-safe transaction and a
    // statement outside one are refused, rolled back, no journal left.
    ASSERT_EQ(s.db->TransactionStart(true, false), 0);
    EXPECT_EQ(s.Run("DELETE FROM F WHERE k < 1000"), 0);
    EXPECT_EQ(s.db->TransactionCommit(), zrecWriteFailure);
    EXPECT_EQ(s.db->TransactionRollback(), zrecNoTransactionInProgress);
    EXPECT_EQ(s.Count("F"), first);
    noJournalLeft();
    std::string said;
    EXPECT_EQ(s.Run("DELETE FROM F", &said), zrecWriteFailure);
    EXPECT_NE(said.find("is full"), std::string::npos) << said;
    // A small change may still find room for its journal in what the
    // refused statements left; either way it is whole.
    const int32_t small = s.Run("UPDATE F SET v = v + 1000 WHERE k = 7");
    EXPECT_TRUE(small == 0 || small == zrecWriteFailure) << small;
    EXPECT_EQ(s.Count("F WHERE v >= 1000"), small == 0 ? 10 : 0);  // by hand: b.k 0 to 9 for a.k = 7
    EXPECT_EQ(s.Count("F"), first);
    noJournalLeft();
  }
  {
    Start s(dir);
    EXPECT_EQ(s.Count("F"), first);
    // An administrator makes room (the journal of a DELETE of every row
    // holds the before-images of the table's blocks): the DELETE runs.
    room->SetLimit(room->Used() + 4 * 1024 * 1024);
    EXPECT_EQ(s.Run("DELETE FROM F"), 0);
    EXPECT_EQ(s.Count("F"), 0);
    noJournalLeft();
  }
  int64_t second = 0;
  {
    Start s(dir);
    EXPECT_EQ(s.Count("F"), 0);
    room->SetLimit(room->Used() + 512 * 1024);
    // The freed blocks take rows again before the file grows.
    second = FillUntilRefused(s, 500000);
    EXPECT_GE(second, 4000);
    // Dropping a table gives its room back at once, on the full disk too.
    const uint64_t full = room->Used();
    EXPECT_EQ(s.Run("DROP TABLE Source"), 0);
    EXPECT_LT(room->Used(), full);
  }
  for (int again = 0; again < 2; ++again) {
    Start s(dir);
    EXPECT_EQ(s.Count("F"), second) << "start " << again;
    EXPECT_EQ(s.Count("F WHERE k >= 500000"), second);
    // By hand: each statement's a.k runs over 400 values, so k = 500007
    // holds 10 rows (b.k 0 to 9).
    EXPECT_EQ(s.Count("F WHERE k = 500007"), 10);
  }
  room->SetLimit(UINT64_MAX);
  Start s(dir);
  EXPECT_EQ(s.Run("INSERT INTO F VALUES (7, 1, 'new')"), 0);
  EXPECT_EQ(s.Run("UPDATE F SET v = v + 100 WHERE k = 500007"), 0);
  EXPECT_EQ(s.Count("F WHERE k = 500007 AND v >= 100"), 10);
  EXPECT_EQ(s.Run("DELETE FROM F WHERE k < 500400"), 0);
  // By hand: the first statement's k run from 500000 to 500399, its 4,000
  // rows gone with the new one.
  EXPECT_EQ(s.Count("F"), second - 4000);
}

}  // namespace
