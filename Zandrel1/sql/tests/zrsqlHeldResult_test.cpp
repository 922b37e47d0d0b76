// A query's result cursor keeps its rows in memory until something needs
// them in its table: reads from memory answer exactly what reads from the
// table answer (codes, rows, batches, counts), storing them leaves the
// cursor where it stood, a transaction never holds them (its rollback
// keeps them), and a result too big for memory goes into its table.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "support/zrsqlEngineFixture.h"
#include "zrllByteOrder.h"
#include "zrsrServerCursor.h"

namespace {

// The first column of a record, as text.
std::string HeldFirstColumn(TzrAbstractCursor* c, const uint8_t* rec) {
  const TzrDataDictionary* d = c->GetDictionary();
  const TzrFieldDescriptor& f = *d->Field(0);
  return d->IsFieldNull(0, rec) ? "NULL" : zrSqlFieldBufferToVariant(rec + f.offset, f.fieldType, f.length).AsString();
}

// The first columns of a record batch's records, then its status.
std::string HeldBatchText(TzrAbstractCursor* c, const std::vector<uint8_t>& s) {
  std::string text;
  const auto count = static_cast<int32_t>(zrLoad32(s.data() + 4));
  size_t at = 8;
  for (int32_t i = 0; i < count; ++i) {
    text += HeldFirstColumn(c, s.data() + at + 4) + ",";
    at += 4 + zrLoad32(s.data() + at);
  }
  return text + "status " + std::to_string(zrLoad32(s.data())) + " bytes " + std::to_string(s.size());
}

// One read, written as a letter of a script: b begin, e end, n next, p
// prior, g the current record, c the count, 3 a batch of at most three
// records, B a batch of the rest, s a batch whose byte limit its header
// already reaches.
std::string HeldApply(TzrAbstractCursor* c, char op) {
  std::vector<uint8_t> rec(static_cast<size_t>(c->GetDictionary()->GetRecordLength()));
  std::vector<uint8_t> stream;
  auto read = [&](int32_t code) { return code ? std::to_string(code) : HeldFirstColumn(c, rec.data()); };
  switch (op) {
    case 'b': return std::to_string(c->SetToBegin());
    case 'e': return std::to_string(c->SetToEnd());
    case 'n': return read(c->RecordGetNext(0, rec.data()));
    case 'p': return read(c->RecordGetPrior(0, rec.data()));
    case 'g': return read(c->RecordGet(0, rec.data()));
    case 'c': {
      int64_t n = -1;
      const int32_t code = c->GetRecordCount(n);
      return std::to_string(code) + ":" + std::to_string(n);
    }
    default: {
      const int32_t code = c->RecordGetBatch(op == 's' ? 8 : INT32_MAX, 0, stream, op == '3' ? 3 : 0);
      return std::to_string(code) + ":" + HeldBatchText(c, stream);
    }
  }
}

std::string HeldRun(TzrAbstractCursor* c, const std::string& script) {
  std::string out;
  for (char op : script) out += std::string(out.empty() ? "" : " ") + HeldApply(c, op);
  return out;
}

// r holds k = 0 .. 599, name "N<k>".
class SqlHeldResult : public ZrSqlEngineFixture {
 protected:
  void SetUp() override {
    ZrSqlEngineFixture::SetUp();
    ASSERT_EQ(Run("CREATE TABLE r (k INTEGER, name VARCHAR(20))"), 0);
    for (int from = 0; from < 600; from += 200) {
      std::string t = "INSERT INTO r VALUES ";
      for (int k = from; k < from + 200; ++k)
        t += (k > from ? ", (" : "(") + std::to_string(k) + ", 'N" + std::to_string(k) + "')";
      ASSERT_EQ(Run(t), 0);
    }
  }
  // The result cursor of a query (the caller frees it).
  TzrServerCursor* Open(const std::string& text) {
    std::vector<uint8_t> prep, params, result;
    TzrAbstractCursor* cursor = nullptr;
    int32_t stage = 0;
    EXPECT_EQ(db->ExecDirect(60000, text, prep, nullptr, params, cursor, 0, result, stage), 0) << text;
    return static_cast<TzrServerCursor*>(cursor);
  }
};

TEST_F(SqlHeldResult, ReadsFromMemoryAnswerAsReadsFromTheTable) {
  // Rows 10 .. 14 (5 rows), one row, none. The expected answers are worked
  // out by hand for the first query; the table's answers must agree for
  // every query, and the held cursor must still hold its rows after them.
  const char* five = "SELECT k, name FROM r WHERE k >= 10 AND k < 15";
  const std::string script = "nnppnepnngcb3g3Bnpsepgbgpn";
  std::string byHand;
  {
    TzrServerCursor* c = Open(five);
    const size_t entry = 4 + static_cast<size_t>(c->GetDictionary()->GetRecordLength());
    FreeServerObject(c);
    // A batch: 8 header bytes, an entry per record, and the length word of
    // the entry whose read ended it.
    byHand = "10 11 10 8705 10 0 14 8706 8706 8706 0:5 0"
             " 0:10,11,12,status 0 bytes " + std::to_string(8 + 3 * entry) + " 12"
             " 0:13,14,status 8706 bytes " + std::to_string(8 + 2 * entry + 4) +
             " 0:status 8706 bytes 12 8706 14 0:status 0 bytes 8 0 14 14 0 8705 8705 10";
  }
  struct Case {
    std::string sql;
    std::string expected;  // empty: only the table's answers
  } cases[] = {
      {five, byHand},
      {"SELECT k FROM r WHERE k = 599", ""},
      {"SELECT k FROM r WHERE k > 600", ""},
      {"SELECT name, k FROM r", ""},
  };
  for (const Case& c : cases) {
    TzrServerCursor* held = Open(c.sql);
    TzrServerCursor* stored = Open(c.sql);
    ASSERT_TRUE(held && stored);
    ASSERT_TRUE(held->HoldsRows()) << c.sql;
    ASSERT_EQ(stored->StoreHeldRows(), 0);
    ASSERT_FALSE(stored->HoldsRows());
    const std::string fromMemory = HeldRun(held, script);
    EXPECT_EQ(fromMemory, HeldRun(stored, script)) << c.sql;
    if (!c.expected.empty()) EXPECT_EQ(fromMemory, c.expected);
    EXPECT_TRUE(held->HoldsRows()) << c.sql;
    FreeServerObject(held);
    FreeServerObject(stored);
  }
}

TEST_F(SqlHeldResult, StoringLeavesTheCursorWhereItStood) {
  // At each place among rows 10 .. 14, one cursor stores its rows and goes
  // on reading; another still reading from memory must answer the same.
  const char* sql = "SELECT k FROM r WHERE k >= 10 AND k < 15";
  const char* places[] = {"b", "n", "nnn", "nnnnn", "nnnnnn", "e", "ep"};
  for (const char* place : places) {
    TzrServerCursor* held = Open(sql);
    TzrServerCursor* stored = Open(sql);
    HeldRun(held, place);
    HeldRun(stored, place);
    ASSERT_EQ(stored->StoreHeldRows(), 0);
    EXPECT_EQ(HeldRun(stored, "gnppg"), HeldRun(held, "gnppg")) << place;
    EXPECT_TRUE(held->HoldsRows()) << place;
    FreeServerObject(held);
    FreeServerObject(stored);
  }
  // A bookmark needs the table: taken on row 12 (the third), it leads back there.
  TzrServerCursor* c = Open(sql);
  HeldRun(c, "nnn");
  std::vector<uint8_t> bookmark(64);
  ASSERT_EQ(c->GetBookmark(bookmark.data(), static_cast<int32_t>(bookmark.size())), 0);
  EXPECT_FALSE(c->HoldsRows());
  EXPECT_EQ(HeldRun(c, "gnn"), "12 13 14");
  ASSERT_EQ(c->SetToBookmark(bookmark.data(), static_cast<int32_t>(bookmark.size())), 0);
  EXPECT_EQ(HeldRun(c, "gn"), "12 13");
  FreeServerObject(c);
}

TEST_F(SqlHeldResult, ATransactionNeverTakesTheRowsBack) {
  const char* sql = "SELECT k FROM r WHERE k >= 10 AND k < 15";
  // Held before the transaction: stored when it starts, outside it.
  TzrServerCursor* before = Open(sql);
  ASSERT_TRUE(before->HoldsRows());
  HeldRun(before, "nn");
  ASSERT_EQ(db->TransactionStart(false, false), 0);
  EXPECT_FALSE(before->HoldsRows());
  // Made inside it: never held.
  TzrServerCursor* inside = Open(sql);
  EXPECT_FALSE(inside->HoldsRows());
  EXPECT_EQ(HeldRun(inside, "cbnnnnnn"), "0:5 0 10 11 12 13 14 8706");
  FreeServerObject(inside);
  // A row written into the result inside the transaction goes with it.
  std::vector<uint8_t> rec(static_cast<size_t>(before->GetDictionary()->GetRecordLength()));
  ASSERT_EQ(before->RecordGet(0, rec.data()), 0);
  ASSERT_EQ(before->RecordInsert(0, rec.data()), 0);
  ASSERT_EQ(db->TransactionRollback(), 0);
  // by hand: rows 10 .. 14, nothing more, nothing lost.
  EXPECT_EQ(HeldRun(before, "cbnnnnnn"), "0:5 0 10 11 12 13 14 8706");
  FreeServerObject(before);
}

TEST_F(SqlHeldResult, AResultTooBigForMemoryGoesIntoItsTable) {
  // 400 rows of over 1,000 bytes: more than memory keeps (256 KB).
  ASSERT_EQ(Run("CREATE TABLE w (k INTEGER, pad VARCHAR(1000))"), 0);
  const std::string pad(1000, 'x');
  for (int from = 0; from < 400; from += 100) {
    std::string t = "INSERT INTO w VALUES ";
    for (int k = from; k < from + 100; ++k) t += (k > from ? ", (" : "(") + std::to_string(k) + ", '" + pad + "')";
    ASSERT_EQ(Run(t), 0);
  }
  TzrServerCursor* c = Open("SELECT k, pad FROM w");
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->HoldsRows());
  std::vector<uint8_t> rec(static_cast<size_t>(c->GetDictionary()->GetRecordLength()));
  int64_t n = 0, sum = 0;
  bool inOrder = true;
  while (c->RecordGetNext(0, rec.data()) == 0) {
    const int64_t k = std::stoll(HeldFirstColumn(c, rec.data()));
    inOrder = inOrder && k == n;
    sum += k;
    ++n;
  }
  EXPECT_EQ(n, 400);
  EXPECT_EQ(sum, 400 * 399 / 2);  // by hand: 0 + 1 + ... + 399
  EXPECT_TRUE(inOrder);
  FreeServerObject(c);
  // Half of them stay in memory.
  TzrServerCursor* small = Open("SELECT k, pad FROM w WHERE k < 200");
  EXPECT_TRUE(small->HoldsRows());
  EXPECT_EQ(HeldRun(small, "cbnep"), "0:200 0 0 0 199");
  FreeServerObject(small);
}

}  // namespace
