// The sqllogictest runner's engine: the in-process server with the SQL
// engine over a fresh database folder, and the engine's answers as the
// runner wants them.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <istream>

#include "zrsqlEngine.h"
#include "zrsqlFieldDefs.h"
#include "zrsqlLogicRunner.h"
#include "zrsrServerEngine.h"
#include "zrsrSubEngine.h"

namespace slt {

// Runs sqllogictest records against a real server living in the test process. RunOnEngine builds
// the server and opens a session and database, then hands the runner two callbacks. One runs a
// statement and answers only whether it worked; the other goes through QueryThrough, which reads a
// cursor row by row and turns each field into a Value with the one-letter helpers. Both callbacks
// hold the database by reference, so they must not be used once the server's scope ends.
inline Value I(long long v) { return {Value::Integer, v, 0, {}}; }
inline Value R(double v) { return {Value::Real, 0, v, {}}; }
inline Value T(std::string v) { return {Value::Text, 0, 0, std::move(v)}; }
inline Value N() { return {}; }

// The engine's answers as the runner wants them.
inline bool QueryThrough(TzrAbstractDatabase* db, const std::string& text, std::vector<Row>& rows,
                  std::string& message) {
  std::vector<uint8_t> prep, params, result;
  TzrAbstractCursor* cursor = nullptr;
  int32_t stage = 0;
  const int32_t code = db->ExecDirect(60000, text, prep, nullptr, params, cursor, 0, result, stage);
  // A code of 0 without a cursor also fails, since a query record needs rows to compare.
  if (code != 0 || !cursor) {
    // The error text sits in prep when the statement stopped at stage 1, else in result; its first
    // 4 bytes are skipped, and a buffer of 4 bytes or fewer gives an empty text.
    const auto& s = stage == 1 ? prep : result;
    message = std::to_string(code) + " " + (s.size() > 4 ? std::string(s.begin() + 4, s.end()) : std::string());
    FreeServerObject(cursor);
    return false;
  }
  const TzrDataDictionary* d = cursor->GetDictionary();
  std::vector<uint8_t> rec(static_cast<size_t>(d->GetRecordLength()));
  cursor->SetToBegin();
  while (cursor->RecordGetNext(0, rec.data()) == 0) {
    Row row;
    for (int i = 0; i < d->FieldCount(); ++i) {
      const TzrFieldDescriptor& f = *d->Field(i);
      // NULL is tested first, so no branch below reads the bytes of a field that has no value.
      if (d->IsFieldNull(i, rec.data())) {
        row.push_back(N());
        continue;
      }
      TzrSqlVariant v;
      // The record holds only an 8-byte handle for these types, so the content is fetched through
      // the cursor.
      if (f.fieldType == zrtBlob || f.fieldType == zrtBlobMemo || f.fieldType == zrtBlobGraphic) {
        int64_t blob = 0, length = 0;
        std::memcpy(&blob, rec.data() + f.offset, 8);
        cursor->BlobGetLength(blob, length);
        std::string bytes(static_cast<size_t>(length), '\0');
        int32_t read = 0;
        if (length > 0) cursor->BlobRead(blob, 0, static_cast<int32_t>(length), bytes.data(), read);
        row.push_back(T(bytes));
        continue;
      }
      v = zrSqlFieldBufferToVariant(rec.data() + f.offset, f.fieldType, f.length);
      // These kinds need not match the column types in the file, as Format converts later: Integer
      // 3 under type R prints "3.000".
      if (v.IsInteger() || v.Kind == TzrSqlKind::Boolean) row.push_back(I(v.Int));
      else if (v.IsFloat() || v.Kind == TzrSqlKind::Currency) row.push_back(R(v.AsDouble()));
      else row.push_back(T(v.AsString()));
    }
    rows.push_back(std::move(row));
  }
  FreeServerObject(cursor);
  return true;
}

// Runs records on a fresh engine over a new database folder; after (when
// given) sees the database before it closes.
inline Outcome RunOnEngine(std::istream& file, const std::function<void(TzrAbstractDatabase*)>& after = {}) {
  InitBlockLayer();
  InitSubEngines();
  std::string tmpl = (std::filesystem::temp_directory_path() / "zrsltXXXXXX").string();
  const std::string dir = mkdtemp(tmpl.data());
  Outcome out;
  {
    // Declared before the server, so it is destroyed after the server that was given its address.
    TzrSqlEngine sql;
    TzrServerEngine server;
    server.SetMaxRAM(64);
    server.SetTempStoreSize(0);
    server.SetSqlEngine(&sql);
    server.Activate();
    TzrAbstractSession* session = nullptr;
    EXPECT_EQ(server.SessionOpen(session, "u", "p", 0), 0);
    TzrAbstractDatabase* db = nullptr;
    EXPECT_EQ(session->DatabaseOpen(db, "Path", dir, 2, 1, 0), 0);
    // The name keeps its default, "zandrel", which is what skipif and onlyif lines are matched
    // against.
    Engine engine;
    engine.statement = [&](const std::string& text, std::string& message) {
      std::vector<uint8_t> prep, params, result;
      TzrAbstractCursor* cursor = nullptr;
      int32_t stage = 0;
      const int32_t code = db->ExecDirect(60000, text, prep, nullptr, params, cursor, 0, result, stage);
      FreeServerObject(cursor);
      const auto& s = stage == 1 ? prep : result;
      message = std::to_string(code) + " " + (s.size() > 4 ? std::string(s.begin() + 4, s.end()) : std::string());
      return code == 0;
    };
    engine.query = [&](const std::string& text, std::vector<Row>& rows, std::string& message) {
      return QueryThrough(db, text, rows, message);
    };
    out = Run(file, engine);
    // Runs while the database is still open, with the tables the records left behind.
    if (after) after(db);
    server.Deactivate();
  }
  // The folder goes only after the scope above has destroyed the server working in it.
  std::filesystem::remove_all(dir);
  DoneSubEngines();
  DoneBlockLayer();
  return out;
}

}  // namespace slt
