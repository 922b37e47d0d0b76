// The server's request decoders on hostile bytes: the first two bytes pick a
// message of the protocol, the rest is its data, run by the dispatcher on an
// in-process engine session that holds an open in-memory database (id 1),
// a table "T" (Id, Name; index ById) and a cursor on it (id 2).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "zr1xFileHeader.h"
#include "zrsrServerEngine.h"
#include "zrsrSubEngine.h"
#include "zrsvRequestDispatcher.h"

namespace {

struct World {
  TzrServerEngine engine;
  TzrAbstractSession* session = nullptr;
  TzrAbstractDatabase* keeper = nullptr;
  World() {
    InitBlockLayer();
    InitSubEngines();
    engine.SetMaxRAM(16);
    engine.SetTempStoreSize(0);
    engine.Activate();
    (void)engine.AliasHandler()->Add("Mem", "#fuzz");
    (void)engine.SessionOpen(session, "fuzz", "", 1000);
    // A database kept open holds the in-memory folder and its table "T".
    if (session->DatabaseOpen(keeper, "Name", "Mem", 2, 1, 1000) != 0) abort();
    TzrDataDictionary def;
    def.AddField("Id", "", zrtInt32, 0, 0, false);
    def.AddField("Name", "", zrtShortString, 24, 0, false);
    def.AddIndex("ById", 0, false, "")->CompKey()->AddKeyField(0);
    if (keeper->TableBuild(false, "T", def) != 0) abort();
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
  const TzrMessageLayout& layout = layouts[(data[0] | (data[1] & 0x7F) << 8) % layouts.size()];
  // The second byte's high bit: a session served the plain layouts, or one
  // that takes replies sent ahead.
  const int32_t level = (data[1] & 0x80) ? zrClientVersionAhead : zrClientVersion;
  int32_t replyId = 0;
  // A fresh dispatcher per input, with its database and table in place.
  TzrRequestDispatcher dispatcher;
  std::vector<uint8_t> reply;
  TzrPackWriter open;
  open.Name("Name").Name("Mem").Byte(2).Byte(1).Int32(1000);
  if (dispatcher.Dispatch(1, *w.session, zrmDatabaseOpen, open.Data(), reply) != 0) abort();
  TzrPackWriter cursor;
  cursor.Int32(1).Name("T").Byte(2).Byte(1).Int32(1000);
  (void)dispatcher.Dispatch(1, *w.session, zrmCursorOpen, cursor.Data(), reply, &replyId, level);
  (void)dispatcher.Dispatch(1, *w.session, layout.id, {data + 2, size - 2}, reply, &replyId, level);
  // Close everything the input may have made.
  while (w.session->FirstDatabase() != w.keeper)  // the keeper is the oldest: last in the list
    FreeServerObject(w.session->FirstDatabase());
  for (TzrAbstractTaskInfo* t; (t = w.session->FirstTask());) FreeServerObject(t);
  return 0;
}
