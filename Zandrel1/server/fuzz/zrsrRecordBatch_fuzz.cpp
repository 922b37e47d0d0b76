// Fuzz target: inserting a record batch stream into a table.
//
// The input is a batch stream for a small in-memory table with an
// auto-increment field, a uniquely indexed string and a BLOB. Whatever the
// bytes, the stream is either refused before anything is stored or its
// records go in (until a record fails); nothing reads outside the input.
// Each input works in a transaction that is rolled back, so the table is
// empty again for the next one.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "zrsrRecordBatch.h"
#include "zrsrServerEngine.h"
#include "zrsrSubEngine.h"

namespace {

struct World {
  TzrServerEngine engine;
  TzrAbstractSession* session = nullptr;
  TzrServerDatabase* db = nullptr;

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
  }
};

uint32_t RecordCount(TzrServerTable& t, TzrBaseTransaction* tx) {
  uint32_t count = 0;
  if (!t.Records().GetRecordCount(tx, count).ok()) std::abort();
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = new World;
  TzrServerDatabase& db = *world->db;
  const std::span<const uint8_t> stream(data, size);
  TzrStatus s = db.Folder().WithTables(db.TemporaryTables(), [&](TzrFolderTables& tables) {
    std::unique_ptr<TzrServerTable> owned;
    TzrServerTable* table = nullptr;
    ZR_RETURN_IF_ERROR(tables.OpenForWork("Fz", false, owned, table));
    TzrBaseTransaction tx(&db.Folder().TransactionMgr(), false, false);
    std::vector<TzrBatchEntry> entries;
    TzrStatus checked = zrCheckRecordBatch(stream, table->Dictionary(), entries);
    uint32_t inserted = 0;
    if (checked.ok()) {
      (void)zrInsertRecordBatch(*table, &tx, stream, entries, false, nullptr, inserted);
      if (inserted > entries.size()) std::abort();
    } else if (checked.Code() != zrecInvalidParameter || RecordCount(*table, &tx) != 0) {
      std::abort();  // a refused stream stores nothing
    }
    // A failing record may stay stored until the rollback: the level is
    // the batch's own.
    const uint32_t stored = RecordCount(*table, &tx);
    if (stored < inserted || stored > inserted + 1) std::abort();
    tx.RollbackCurrentLevel();
    if (RecordCount(*table, nullptr) != 0) std::abort();
    return TzrStatus::Ok();
  });
  if (!s.ok()) std::abort();
  return 0;
}
