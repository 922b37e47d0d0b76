// Direct execution through a small statement that speaks the SQL engine's
// contract: prepare, parameters by position, execute writing the result
// stream, error streams holding a 32-bit length and the message.
#include <gtest/gtest.h>

#include <cstring>

#include "zrllByteOrder.h"
#include "zrsrServerEngine.h"
#include "zrsrTimeoutHandling.h"

namespace {

void PutText(std::vector<uint8_t>& out, const std::string& text) {
  uint8_t len[4];
  zrStore32(len, static_cast<uint32_t>(text.size()));
  out.insert(out.end(), len, len + 4);
  out.insert(out.end(), text.begin(), text.end());
}
void Put32(std::vector<uint8_t>& out, int32_t v) {
  uint8_t b[4];
  zrStore32(b, static_cast<uint32_t>(v));
  out.insert(out.end(), b, b + 4);
}
std::string TextAt(const std::vector<uint8_t>& in) {
  if (in.size() < 4) return "<short>";
  uint32_t n = zrLoad32(in.data());
  return in.size() == 4 + n ? std::string(in.begin() + 4, in.end()) : "<bad length>";
}

uint32_t g_remainingInsideExecute = 0;
int g_liveStatements = 0;

// Understands "DELETE" (no parameters) and "UPDATE ?"; anything else is a
// syntax error.
class TestStatement final : public TzrServerStatement {
 public:
  TestStatement(TzrServerDatabase& db, uint32_t timeout) : TzrServerStatement(db, timeout) {
    ++g_liveStatements;
    SetTimeoutDeadline(timeout, true);  // the statement holds its own deadline
  }
  ~TestStatement() override { --g_liveStatements; }

  int32_t Prepare(const std::string& query, std::vector<uint8_t>& messages) override {
    if (query != "DELETE" && query != "UPDATE ?") {
      PutText(messages, "SQL syntax error");
      return zrecInvalidParameter;
    }
    m_markers = query == "UPDATE ?" ? 1 : 0;
    return 0;
  }
  int32_t SetParams(const TzrSqlParamList& params, std::vector<uint8_t>& messages) override {
    for (const TzrSqlParamDesc& p : params) {
      if (p.DataType == zrtInterval || p.DataType == zrtByteArray) {
        PutText(messages, "Unsupported field type");
        return zrecInvalidFieldType;
      }
    }
    m_rows = static_cast<int32_t>(params.size());
    return 0;
  }
  int32_t Execute(TzrAbstractCursor** cursor, int32_t, std::vector<uint8_t>& result) override {
    // A cursor or database operation inside tries to set its own deadline.
    SetTimeoutDeadline(1, false);
    g_remainingInsideExecute = GetTimeRemaining();
    if (cursor) *cursor = nullptr;
    Put32(result, 0);       // no result cursor
    Put32(result, m_rows);  // rows affected
    Put32(result, 0);       // records read
    Put32(result, 1);       // one log line
    PutText(result, "done");
    return 0;
  }

 private:
  int m_markers = 0;
  int32_t m_rows = 0;
};

class TestSqlEngine final : public TzrBaseSqlEngine {
 public:
  const char* ClassName() const override { return "TestSqlEngine"; }
  int32_t CreateStatement(TzrServerDatabase& db, TzrAbstractStatement*& statement,
                          uint32_t timeout) override {
    statement = zrCreateServerObject<TestStatement>(db, timeout);
    return 0;
  }
};

class ExecDirectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine.SetMaxRAM(16);
    engine.SetTempStoreSize(0);
  }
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
    int32_t stage;
    const char* prepareText;
    const char* paramText;
  } cases[] = {
      {"DELETE", {}, 0, 4, nullptr, nullptr},
      {"SELEKT", {}, zrecInvalidParameter, 1, "SQL syntax error", nullptr},
      {"UPDATE ?",
       {{"p", zrtInterval, {}}},
       zrecInvalidFieldType,
       2,
       nullptr,
       "Unsupported field type"},
      {"UPDATE ?", {{"p", zrtInt32, {1, 0, 0, 0}}}, 0, 4, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    std::vector<uint8_t> prepareMessages, paramMessages, result;
    TzrAbstractCursor* cursor = reinterpret_cast<TzrAbstractCursor*>(1);
    int32_t stage = -1;
    EXPECT_EQ(db->ExecDirect(60000, c.query, prepareMessages, &c.params, paramMessages, cursor, 0,
                             result, stage),
              c.code);
    EXPECT_EQ(stage, c.stage);
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(g_liveStatements, 0);  // freed in every case
    if (c.prepareText) EXPECT_EQ(TextAt(prepareMessages), c.prepareText);
    if (c.paramText) EXPECT_EQ(TextAt(paramMessages), c.paramText);
    if (c.code == 0) {
      ASSERT_EQ(result.size(), 4u * 4 + 4 + 4);
      EXPECT_EQ(zrLoad32(result.data()), 0u);
      EXPECT_EQ(zrLoad32(result.data() + 4), c.params.size());
      EXPECT_EQ(zrLoad32(result.data() + 12), 1u);
      // The statement's deadline held: the inner 1 ms request changed nothing.
      EXPECT_GT(g_remainingInsideExecute, 1000u);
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
  engine.Deactivate();
  engine.SetSqlEngine(&sql);
  db = Open();
  ASSERT_EQ(db->StatementAlloc(statement, 0), 0);
  EXPECT_EQ(engine.LiveCount(TzrServerObjectKind::Statement), 1);
  engine.Deactivate();
  EXPECT_EQ(g_liveStatements, 0);
}

}  // namespace
