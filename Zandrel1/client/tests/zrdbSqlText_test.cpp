// The query's parameter scanner and the readers of the streams an SQL
// execution writes, on texts and streams built by hand.
#include <gtest/gtest.h>

#include "zrdbSqlText.h"
#include "zrllByteOrder.h"
#include "zrsdDataDictionary.h"

namespace {

using namespace std::string_literals;

TEST(SqlText, ParameterScanner) {
  struct Case {
    std::string sql;
    std::string engine;
    std::vector<std::string> names;
  } cases[] = {
      {"select * from TProperty where ID = :ID", "select * from TProperty where ID = ?", {"ID"}},
      // Quoted runs and comments hold no parameters; "::" stays.
      {"select ':x', \":y\", `:z` from t where a = :a", "select ':x', \":y\", `:z` from t where a = ?", {"a"}},
      {"select a::int from t", "select a::int from t", {}},
      {"a /* :c */ -- :d\nwhere b = :b", "a /* :c */ -- :d\nwhere b = ?", {"b"}},
      {"// :x\r:y", "// :x\r?", {"y"}},
      {"/* /* */ :x */ :y", "/* /* */ :x */ ?", {"y"}},  // block comments nest
      {"'it''s' = :p", "'it''s' = ?", {"p"}},             // a doubled quote closes and reopens
      // A different quote character opens a nested level: "a'b'c" closes
      // after its inner run, 'it"s' never closes (', " then ' are all open).
      {"\"a'b'c\" = :p", "\"a'b'c\" = ?", {"p"}},
      {"'it\"s' = :p", "'it\"s' = :p", {}},
      {"'abc :p", "'abc :p", {}},  // a run the text ends
      // Quoted names: up to the next double quote, the first character always
      // taken (so :""" names a double quote); the quotes leave the text.
      {"where a = :\"First Name\" and b=:b", "where a = ? and b=?", {"First Name", "b"}},
      {":\"\"\" x", "? x", {"\""}},
      {":\"abc", "?", {"abc"}},
      // Names end at the listed delimiters only; repeated names repeat.
      {":a+:b,:c):d;:e<:f=:g>:h*:i/:j-:k\t:l\n:m\r:n :o(", "?+?,?)?;?<?=?>?*?/?-?\t?\n?\r? ?(",
       {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o"}},
      {"x = :p or y = :p.q", "x = ? or y = ?", {"p", "p.q"}},
      {":=a", "?", {"=a"}},  // the character after ':' belongs to the name whatever it is
      {"a = :", "a = :", {}},   // a ':' ending the text names nothing
      {"a = :p\0:q"s, "a = ?", {"p"}},  // cut at the first NUL
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    std::vector<std::string> names;
    EXPECT_EQ(zrSqlEngineText(c.sql, &names), c.engine);
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(zrSqlEngineText(c.sql, nullptr), c.engine);
  }
}

void AppendInt32(std::vector<uint8_t>& out, int32_t v) {
  uint8_t b[4];
  zrStore32(b, static_cast<uint32_t>(v));
  out.insert(out.end(), b, b + 4);
}
void PutText(std::vector<uint8_t>& out, const std::string& text) {
  AppendInt32(out, static_cast<int32_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

void BuildDictionary(TzrDataDictionary& d) {
  d.AddField("ID", "", zrtInt32, 0, 0, true);
  d.AddField("Name", "", zrtNullString, 30, 0, false);
}

// Without a cursor: handle 0, 7 rows affected, 2 records read, four log
// lines of which the empty and the negative-length one carry no bytes.
std::vector<uint8_t> RowsStream() {
  std::vector<uint8_t> s;
  AppendInt32(s, 0);
  AppendInt32(s, 7);
  AppendInt32(s, 2);
  AppendInt32(s, 4);
  PutText(s, "Updated 7 rows");
  AppendInt32(s, 0);
  AppendInt32(s, -1);
  PutText(s, "done");
  return s;
}

std::vector<uint8_t> CursorStream(uint8_t live) {
  std::vector<uint8_t> s;
  AppendInt32(s, 0x1234);
  TzrDataDictionary d;
  BuildDictionary(d);
  d.SaveToStream(s);
  s.push_back(live);
  AppendInt32(s, 5);  // records read
  AppendInt32(s, 0);  // no log line
  return s;
}

TEST(SqlText, ResultStreams) {
  TzrSqlResult r;
  ASSERT_TRUE(zrReadSqlResult(RowsStream(), false, nullptr, r).ok());
  EXPECT_EQ(r.rowsAffected, 7);
  EXPECT_EQ(r.recordsRead, 2);
  EXPECT_FALSE(r.live);
  EXPECT_EQ(r.logLines, (std::vector<std::string>{"Updated 7 rows", "done"}));

  for (uint8_t live : {0, 1, 0x80}) {
    TzrDataDictionary d;
    ASSERT_TRUE(zrReadSqlResult(CursorStream(live), true, &d, r).ok());
    EXPECT_EQ(r.cursorHandle, 0x1234u);
    EXPECT_EQ(r.live, live != 0);
    EXPECT_EQ(r.rowsAffected, -1);
    EXPECT_EQ(r.recordsRead, 5);
    EXPECT_TRUE(r.logLines.empty());
    ASSERT_EQ(d.FieldCount(), 2);
    EXPECT_EQ(d.Field(1)->name, "Name");
    EXPECT_EQ(d.Field(1)->units, 30);
  }
}

TEST(SqlText, DamagedResultStreamsAreRefused) {
  // Every stream cut short, in both forms, is refused and leaves nothing.
  for (bool withCursor : {false, true}) {
    const std::vector<uint8_t> whole = withCursor ? CursorStream(1) : RowsStream();
    for (size_t n = 0; n < whole.size(); ++n) {
      SCOPED_TRACE(n);
      const std::vector<uint8_t> cut(whole.begin(), whole.begin() + n);
      TzrDataDictionary d;
      TzrSqlResult r;
      r.recordsRead = 99;
      const TzrStatus s = zrReadSqlResult(cut, withCursor, &d, r);
      EXPECT_EQ(s.Code(), zrecInvalidFileData);
      EXPECT_EQ(r.recordsRead, 0);
      EXPECT_TRUE(r.logLines.empty());
      EXPECT_EQ(d.FieldCount(), 0);
    }
  }
  // Counts and lengths that name more than the stream holds.
  std::vector<uint8_t> s;
  AppendInt32(s, 0);
  AppendInt32(s, 1);
  AppendInt32(s, 0);
  AppendInt32(s, -3);  // negative log line count
  TzrSqlResult r;
  EXPECT_EQ(zrReadSqlResult(s, false, nullptr, r).Code(), zrecInvalidFileData);
  s.resize(12);
  AppendInt32(s, 0x7fffffff);  // more lines than bytes
  EXPECT_EQ(zrReadSqlResult(s, false, nullptr, r).Code(), zrecInvalidFileData);
  s.resize(12);
  AppendInt32(s, 1);
  AppendInt32(s, 0x7fffffff);  // a line longer than the stream
  s.push_back('x');
  EXPECT_EQ(zrReadSqlResult(s, false, nullptr, r).Code(), zrecInvalidFileData);
}

TEST(SqlText, ErrorStreams) {
  struct Case {
    std::vector<uint8_t> stream;
    int32_t code;
    std::string text;
  } cases[] = {
      {{}, 0, ""},
      {{0, 0, 0, 0}, 0, ""},
      {{3, 0, 0, 0, 'a', 'b', 'c'}, 0, "abc"},
      {{1, 0, 0}, zrecInvalidFileData, ""},                       // length cut short
      {{4, 0, 0, 0, 'a', 'b', 'c'}, zrecInvalidFileData, ""},     // text cut short
      {{0xff, 0xff, 0xff, 0xff, 'a'}, zrecInvalidFileData, ""},   // negative length
  };
  for (const Case& c : cases) {
    std::string text = "old";
    EXPECT_EQ(zrReadSqlErrorText(c.stream, text).Code(), c.code);
    EXPECT_EQ(text, c.text);
  }
}

}  // namespace

namespace {

TEST(SqlText, ProviderTableNameAndOrder) {
  struct Case {
    const char* sql;
    const char* table;
    const char* fields;
    const char* desc;
  } cases[] = {
      {"select * from TProperty where ID = :ID", "TProperty", "", ""},
      {"SELECT a FROM \"Rent Reviews\" r ORDER BY a, b DESC", "Rent Reviews", "a;b", "b"},
      {"select * from TLease, TTenant", "", "", ""},
      {"select * from TLease l join TTenant t on l.T = t.ID order by l.Start asc", "", "l.Start", ""},
      {"select 'from x' /* from y */ from -- from z\n TUnit order by Floor desc, Area", "TUnit", "Floor;Area",
       "Floor"},
      {"delete", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(zrSqlTableName(c.sql), c.table);
    const TIndexDef order = zrSqlOrderByIndex(c.sql);
    EXPECT_EQ(order.fields, c.fields);
    EXPECT_EQ(order.descFields, c.desc);
  }
}

}  // namespace
