// Direct execution through a small statement that speaks the SQL engine's
// contract: prepare, parameters by position, execute writing the result
// stream, error streams holding a 32-bit length and the message.
#include <gtest/gtest.h>

#include <cstring>

#include "zrllByteOrder.h"
#include "zrsrServerEngine.h"
#include "zrsrTimeoutHandling.h"
#include "support/zrsrTestSqlEngine.h"

namespace {

using zrtest::g_testSql;
using zrtest::TestSqlEngine;

// Reads an error stream: a 4-byte length, then exactly that many characters. "SQL syntax error"
// has 16, so its stream is 20 bytes. A malformed stream gives a marker text, which then shows up
// in the failed comparison.
std::string TextAt(const std::vector<uint8_t>& in) {
  if (in.size() < 4) return "<short>";
  uint32_t n = zrLoad32(in.data());
  return in.size() == 4 + n ? std::string(in.begin() + 4, in.end()) : "<bad length>";
}

class ExecDirectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine.SetMaxRAM(16);
    engine.SetTempStoreSize(0);
  }
  // Activates the engine, so the limits and the SQL engine are set before this call. The session
  // isn't handed out: the engine owns it and frees it, with the database, when deactivated.
  TzrAbstractDatabase* Open() {
    engine.Activate();
    TzrAbstractSession* s = nullptr;
    EXPECT_EQ(engine.SessionOpen(s, "u", "p", 0), 0);
    TzrAbstractDatabase* db = nullptr;
    EXPECT_EQ(s->DatabaseOpen(db, "Path", "#sql", 2, 1, 0), 0);
    return db;
  }
  TzrServerEngine engine;
  TestSqlEngine sql;
};

TEST_F(ExecDirectTest, StagesAndStreams) {
  engine.SetSqlEngine(&sql);
  TzrAbstractDatabase* db = Open();
  struct Case {
    const char* query;
    TzrSqlParamList params;
    int32_t code;
    // How far execution got: 1 when preparing failed, 2 when a parameter was refused, 4 when it
    // ran to the end. Without an SQL engine it stays 0, as the next test shows.
    int32_t stage;
    const char* prepareText;
    const char* paramText;
  } cases[] = {
      {"DELETE", {}, 0, 4, nullptr, nullptr},
      {"SELEKT", {}, zrecInvalidParameter, 1, "SQL syntax error", nullptr},
      {"UPDATE 0 ?",
       {{"p", zrtInterval, {}}},
       zrecInvalidFieldType,
       2,
       nullptr,
       "Unsupported field type"},
      {"UPDATE 0 ?", {{"p", zrtInt32, {1, 0, 0, 0}}}, 0, 4, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    std::vector<uint8_t> prepareMessages, paramMessages, result;
    // A pointer that is not null and never followed, so the check below proves that ExecDirect
    // sets it to null itself, on failures too.
    TzrAbstractCursor* cursor = reinterpret_cast<TzrAbstractCursor*>(1);
    int32_t stage = -1;
    EXPECT_EQ(db->ExecDirect(60000, c.query, prepareMessages, &c.params, paramMessages, cursor, 0,
                             result, stage),
              c.code);
    EXPECT_EQ(stage, c.stage);
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(g_testSql.liveStatements, 0);  // freed in every case
    if (c.prepareText) EXPECT_EQ(TextAt(prepareMessages), c.prepareText);
    if (c.paramText) EXPECT_EQ(TextAt(paramMessages), c.paramText);
    if (c.code == 0) {
      // The checks below read the words at offsets 0, 4 and 8, so a short result must stop the
      // test here.
      ASSERT_GE(result.size(), 4u * 4);
      EXPECT_EQ(zrLoad32(result.data()), 0u);                 // no cursor
      EXPECT_EQ(zrLoad32(result.data() + 4), c.params.size());  // rows: the parameter's 1, or 0
      EXPECT_EQ(zrLoad32(result.data() + 8), c.params.size());  // records read: parameter count
      // The statement's deadline held: the inner 1 ms request changed nothing.
      EXPECT_GT(g_testSql.remainingInsideExecute, 1000u);
    }
  }
  EXPECT_EQ(engine.LiveCount(TzrServerObjectKind::Statement), 0);
}

TEST_F(ExecDirectTest, NoSqlEngine) {
  TzrAbstractDatabase* db = Open();
  std::vector<uint8_t> a, b, r;
  TzrAbstractCursor* cursor = nullptr;
  int32_t stage = -1;
  EXPECT_EQ(db->ExecDirect(0, "DELETE", a, nullptr, b, cursor, 0, r, stage),
            zrecCapabilityNotSupported);
  EXPECT_EQ(stage, 0);
  TzrAbstractStatement* statement = nullptr;
  EXPECT_EQ(db->StatementAlloc(statement, 0), zrecCapabilityNotSupported);
  EXPECT_EQ(statement, nullptr);
  // Frees the session and its database, so db is dead from here until Open returns a new one.
  engine.Deactivate();
  engine.SetSqlEngine(&sql);
  db = Open();
  ASSERT_EQ(db->StatementAlloc(statement, 0), 0);
  EXPECT_EQ(engine.LiveCount(TzrServerObjectKind::Statement), 1);
  // The statement was not freed by hand; it must go with its database.
  engine.Deactivate();
  EXPECT_EQ(g_testSql.liveStatements, 0);
}

}  // namespace
