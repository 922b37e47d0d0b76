// Fuzz target: inserting a record batch stream through a cursor.
//
// The input is a batch stream for a small in-memory table with an
// auto-increment field, a uniquely indexed string and a BLOB. Whatever the
// bytes, the cursor either refuses the stream (9986) before anything is
// stored, or inserts its records until one fails; nothing reads outside the
// input. Each input works in a transaction that is rolled back, so the
// table is empty again for the next one.
#include <cstdint>
#include <cstdlib>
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = new World;
  if (world->db->TransactionStart(false, false) != 0) std::abort();
  const int32_t code = world->cursor->RecordInsertBatch(std::span<const uint8_t>(data, size));
  if (code == zrecInvalidParameter && world->Count() != 0) std::abort();  // refused: nothing stored
  if (world->db->TransactionRollback() != 0) std::abort();
  if (world->Count() != 0) std::abort();
  return 0;
}
