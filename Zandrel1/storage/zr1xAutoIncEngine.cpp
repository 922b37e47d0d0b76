// zr1xAutoIncEngine: the counter in header area 2.
#include "zr1xAutoIncEngine.h"

#include "zrllByteOrder.h"

namespace {

// Keeps a table's auto-increment counter in the file header and makes the engine that serves it.
// The registered class record ties the engine's name to a signature check and a factory;
// CreateForDictionary looks the name up and gets the engine from that factory. NextValue, GetValue
// and SetValue hold no state of their own: each fetches the header through the caller's
// transaction and works on the stored number, asking for modify access only when it will write.
TzrStatus CheckAutoIncDescriptor(TzrDataDictionary& dict, const TzrDictionaryItem*) {
  return zrCheck1xSignature(dict, "Tzr1xAutoIncEngine");
}

TzrStatus CreateAutoIncEngine(const TzrSubEngineArgs& args, std::unique_ptr<TzrBaseSubEngine>& out) {
  auto engine = std::make_unique<Tzr1xAutoIncEngine>(args.dataFile);
  // A transaction here means a table is being made: the counter is set to 0. Passing one for an
  // existing table would restart its numbers.
  if (args.transaction) ZR_RETURN_IF_ERROR(engine->SetValue(args.transaction, 0));
  out = std::move(engine);
  return TzrStatus::Ok();
}

const TzrSubEngineClass g_class = {"Tzr1xAutoIncEngine", TzrSubEngineKind::AutoInc, CheckAutoIncDescriptor,
                                   CreateAutoIncEngine};

}  // namespace

void Init1xAutoIncEngine() { (void)TzrBaseSubEngine::RegisterEngine(g_class, "zr1xDefault"); }
void Done1xAutoIncEngine() { TzrBaseSubEngine::UnregisterEngine(g_class); }

const TzrSubEngineClass& Tzr1xAutoIncEngine::Class() { return g_class; }

TzrStatus TzrBaseAutoIncEngine::CreateForDictionary(TzrDataDictionary& dict, TzrBaseFile* dataFile,
                                                    TzrBaseTransaction* tx, std::unique_ptr<TzrBaseAutoIncEngine>& engine) {
  TzrSubEngineArgs args;
  args.dictionary = &dict;
  args.dataFile = dataFile;
  args.transaction = tx;
  std::unique_ptr<TzrBaseSubEngine> made;
  ZR_RETURN_IF_ERROR(CreateByName(TzrSubEngineKind::AutoInc, dict.autoIncEngine, args, made));
  // Ownership moves to the caller. The cast is unchecked, so a class registered under the AutoInc
  // kind must create a TzrBaseAutoIncEngine.
  engine.reset(static_cast<TzrBaseAutoIncEngine*>(made.release()));
  return TzrStatus::Ok();
}

TzrStatus Tzr1xAutoIncEngine::NextValue(TzrBaseTransaction* tx, uint32_t& value) {
  std::unique_ptr<TzrBaseFileHeaderAccess> access;
  Tzr1xFileHeaderAccess* h = nullptr;
  ZR_RETURN_IF_ERROR(zrHeaderAccess(m_file, tx, true, access, h));
  const uint32_t current = zrLoad32(h->Area(2));
  if (current == 0xFFFFFFFFu)
    return TzrStatus::Error(zrecTableFull, zrFormat("Table is full. [%s, the auto-increment value has reached 4294967295]",
                                                    m_file->m_name.c_str()));
  value = current + 1;
  zrStore32(h->Area(2), value);
  return TzrStatus::Ok();
}

TzrStatus Tzr1xAutoIncEngine::GetValue(TzrBaseTransaction* tx, uint32_t& value) {
  std::unique_ptr<TzrBaseFileHeaderAccess> access;
  Tzr1xFileHeaderAccess* h = nullptr;
  ZR_RETURN_IF_ERROR(zrHeaderAccess(m_file, tx, false, access, h));
  value = zrLoad32(h->Area(2));
  return TzrStatus::Ok();
}

TzrStatus Tzr1xAutoIncEngine::SetValue(TzrBaseTransaction* tx, uint32_t value) {
  std::unique_ptr<TzrBaseFileHeaderAccess> access;
  Tzr1xFileHeaderAccess* h = nullptr;
  ZR_RETURN_IF_ERROR(zrHeaderAccess(m_file, tx, true, access, h));
  zrStore32(h->Area(2), value);
  return TzrStatus::Ok();
}
