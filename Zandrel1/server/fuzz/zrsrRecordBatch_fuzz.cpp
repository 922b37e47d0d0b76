// Fuzz target: inserting a record batch stream through a cursor.
//
// The input is a batch stream for a small in-memory table with an
// auto-increment field, a uniquely indexed string and a BLOB: taken as it
// is when its first byte is odd; otherwise a well-formed stream is built
// from the input's bytes (entries, names, BLOB blocks) and then damaged at
// the positions the rest of the input names, so that both sound and broken
// streams reach the insert. Whatever the bytes, the cursor either refuses the stream (9986) before anything is
// stored, or inserts its records until one fails; nothing reads outside the
// input. Each input works in a transaction that is rolled back, so the
// table is empty again for the next one.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "zrsrServerCursor.h"
#include "zrsrSubEngine.h"

namespace {

struct World {
  TzrServerEngine engine;
  TzrAbstractSession* session = nullptr;
  TzrServerDatabase* db = nullptr;
  TzrAbstractCursor* cursor = nullptr;

  World() {
    InitBlockLayer();
    InitSubEngines();
    engine.SetMaxRAM(16);
    engine.SetTempStoreSize(0);
    engine.Activate();
    if (engine.SessionOpen(session, "fuzz", "", 0) != 0) std::abort();
    TzrAbstractDatabase* d = nullptr;
    if (session->DatabaseOpen(d, "Path", "#fuzz", 2, 1, 0) != 0) std::abort();
    db = static_cast<TzrServerDatabase*>(d);
    TzrServerDataDict def;
    def.AddField("Id", "", zrtAutoInc, 0, 0, false);
    def.AddField("Name", "", zrtShortString, 10, 0, false);
    def.AddField("Memo", "", zrtBlob, 0, 0, false);
    def.SetBlobDescriptor()->engineName = "zr1xDefault";
    def.AddIndex("ByName", 0, false, "")->CompKey()->AddKeyField(1);
    if (db->TableBuild(false, "Fz", def) != 0) std::abort();
    if (db->CursorOpen(cursor, "Fz", 2, 0, 0, nullptr) != 0) std::abort();
  }

  int64_t Count() {
    int64_t count = -1;
    if (cursor->GetRecordCountEx(0, count) != 0) std::abort();
    return count;
  }
};

}  // namespace

// A well-formed stream from the input, then damaged: entry count, per entry
// an Id byte, a name and a memo of up to 40 bytes (0: null); the bytes left
// are (position, value) pairs written over the stream.
std::vector<uint8_t> Build(const TzrDataDictionary& d, const uint8_t* data, size_t size) {
  size_t at = 0;
  auto next = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
  std::vector<uint8_t> s(8, 0);
  const int32_t count = next() % 8;
  std::memcpy(s.data() + 4, &count, 4);
  const size_t L = static_cast<size_t>(d.GetRecordLength());
  for (int32_t i = 0; i < count; ++i) {
    std::vector<uint8_t> rec(L);
    d.InitRecord(rec.data());
    const uint32_t id = next();
    if (id) d.SetRecordField(0, rec.data(), &id);
    uint8_t name[11] = {static_cast<uint8_t>(next() % 11)};
    for (int k = 1; k <= name[0]; ++k) name[k] = next();
    d.SetRecordField(1, rec.data(), name);
    const uint8_t memo = next() % 41;
    const size_t start = s.size();
    if (memo) {
      const int64_t block = static_cast<int64_t>(start + 4 + L);
      d.SetRecordField(2, rec.data(), &block);
    }
    const int32_t e = static_cast<int32_t>(L + (memo ? 4 + memo : 0));
    s.resize(start + 4);
    std::memcpy(s.data() + start, &e, 4);
    s.insert(s.end(), rec.begin(), rec.end());
    if (memo) {
      const int32_t n = memo;
      s.resize(s.size() + 4);
      std::memcpy(s.data() + s.size() - 4, &n, 4);
      for (int k = 0; k < memo; ++k) s.push_back(next());
    }
  }
  while (at + 1 < size) {
    const uint8_t position = next(), value = next();
    s[position % s.size()] = value;
  }
  return s;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = new World;
  std::vector<uint8_t> built;
  if (size > 0 && (data[0] & 1) == 0) {
    built = Build(*world->cursor->GetDictionary(), data + 1, size - 1);
    data = built.data();
    size = built.size();
  }
  if (world->db->TransactionStart(false, false) != 0) std::abort();
  const int32_t code = world->cursor->RecordInsertBatch(std::span<const uint8_t>(data, size));
  if (code == zrecInvalidParameter && world->Count() != 0) std::abort();  // refused: nothing stored
  if (world->db->TransactionRollback() != 0) std::abort();
  if (world->Count() != 0) std::abort();
  return 0;
}
