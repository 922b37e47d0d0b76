// An in-process server with the SQL engine attached and one database in a
// fresh folder; runs SQL texts and reads query results back as text rows.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "zrllByteOrder.h"
#include "zrsqlEngine.h"
#include "zrsqlFieldDefs.h"
#include "zrsrSubEngine.h"

// The rows of a cursor in record order, each as its values' texts joined
// by "|" (NULL for a null field); the cursor is freed.
inline std::vector<std::string> zrSqlTestCursorRows(TzrAbstractCursor* c) {
  std::vector<std::string> rows;
  if (!c) return rows;
  const TzrDataDictionary* d = c->GetDictionary();
  std::vector<uint8_t> rec(static_cast<size_t>(d->GetRecordLength()));
  c->SetToBegin();
  while (c->RecordGetNext(0, rec.data()) == 0) {
    std::string row;
    for (int i = 0; i < d->FieldCount(); ++i) {
      const TzrFieldDescriptor& f = *d->Field(i);
      row += (i ? "|" : "");
      row += d->IsFieldNull(i, rec.data())
                 ? "NULL"
                 : zrSqlFieldBufferToVariant(rec.data() + f.offset, f.fieldType, f.length).AsString();
    }
    rows.push_back(row);
  }
  FreeServerObject(c);
  return rows;
}

class ZrSqlEngineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    InitBlockLayer();
    InitSubEngines();
    std::string tmpl = (std::filesystem::temp_directory_path() / "zrsqlXXXXXX").string();
    dir = mkdtemp(tmpl.data());
    engine.SetMaxRAM(16);
    engine.SetTempStoreSize(0);
    engine.SetSqlEngine(&sql);
    engine.Activate();
    ASSERT_EQ(engine.SessionOpen(session, "valuer", "p", 0), 0);
    TzrAbstractDatabase* d = nullptr;
    ASSERT_EQ(session->DatabaseOpen(d, "Path", dir, 2, 1, 0), 0);
    db = static_cast<TzrServerDatabase*>(d);
  }
  void TearDown() override {
    engine.Deactivate();
    std::filesystem::remove_all(dir);
    DoneSubEngines();
    DoneBlockLayer();
  }

  // Runs a text; answers the code. message gets the failing stage's text.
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

  struct Result {
    std::vector<std::string> rows;  // values as text ("NULL"), joined by "|"
    std::vector<std::string> names;    // the result's columns
    std::vector<TzrFieldType> types;
    int32_t recordsRead = -1;
  };
  // Runs a query that must succeed.
  Result Query(const std::string& text) {
    Result r;
    std::vector<uint8_t> prep, params, result;
    TzrAbstractCursor* cursor = nullptr;
    int32_t stage = 0;
    const int32_t code = db->ExecDirect(60000, text, prep, nullptr, params, cursor, 2, result, stage);
    EXPECT_EQ(code, 0) << text << ": "
                       << std::string(prep.begin() + std::min<size_t>(4, prep.size()), prep.end())
                       << std::string(result.begin() + std::min<size_t>(4, result.size()), result.end());
    if (code || !cursor) return r;
    size_t pos = 4;  // the handle
    TzrServerDataDict dict;
    EXPECT_EQ(dict.LoadFromStream(result, pos), 0);
    for (int i = 0; i < dict.FieldCount(); ++i) {
      r.names.push_back(dict.Field(i)->name);
      r.types.push_back(dict.Field(i)->fieldType);
    }
    if (result.size() >= pos + 5) r.recordsRead = static_cast<int32_t>(zrLoad32(result.data() + pos + 1));
    r.rows = CursorRows(cursor);
    return r;
  }

  // The rows of a cursor, which is freed.
  static std::vector<std::string> CursorRows(TzrAbstractCursor* c) { return zrSqlTestCursorRows(c); }

  std::string dir;
  TzrSqlEngine sql;
  TzrServerEngine engine;
  TzrAbstractSession* session = nullptr;
  TzrServerDatabase* db = nullptr;
};
