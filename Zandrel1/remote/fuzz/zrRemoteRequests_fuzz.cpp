// The server's request decoders on hostile bytes: the first two bytes pick a
// message of the protocol, the rest is its data, run by the dispatcher on an
// in-process engine session that holds an open in-memory database (id 1),
// a table "T" and, once the cursor layer serves them, a cursor.
#include <cstdint>
#include <cstring>

#include "zr1xFileHeader.h"
#include "zrsrServerEngine.h"
#include "zrsrSubEngine.h"
#include "zrsvRequestDispatcher.h"

namespace {

struct World {
  TzrServerEngine engine;
  TzrAbstractSession* session = nullptr;
  World() {
    InitBlockLayer();
    InitSubEngines();
    engine.SetMaxRAM(16);
    engine.SetTempStoreSize(0);
    engine.Activate();
    (void)engine.AliasHandler()->Add("Mem", "#fuzz");
    (void)engine.SessionOpen(session, "fuzz", "", 1000);
  }
};

World& TheWorld() {
  static World* world = new World();  // lives to the end of the process
  return *world;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  World& w = TheWorld();
  const auto layouts = zrMessageLayouts();
  const TzrMessageLayout& layout = layouts[(data[0] | data[1] << 8) % layouts.size()];
  // A fresh dispatcher per input, with its database and table in place.
  TzrRequestDispatcher dispatcher;
  std::vector<uint8_t> reply;
  TzrPackWriter open;
  open.Name("Name").Name("Mem").Byte(2).Byte(1).Int32(1000);
  if (dispatcher.Dispatch(1, *w.session, zrmDatabaseOpen, open.Data(), reply) != 0) return 0;
  TzrPackWriter cursor;
  cursor.Int32(1).Name("T").Byte(2).Byte(1).Int32(1000);
  (void)dispatcher.Dispatch(1, *w.session, zrmCursorOpen, cursor.Data(), reply);
  (void)dispatcher.Dispatch(1, *w.session, layout.id, {data + 2, size - 2}, reply);
  // Close everything the input may have made.
  for (TzrAbstractDatabase* db; (db = w.session->FirstDatabase());) FreeServerObject(db);
  for (TzrAbstractTaskInfo* t; (t = w.session->FirstTask());) FreeServerObject(t);
  return 0;
}
