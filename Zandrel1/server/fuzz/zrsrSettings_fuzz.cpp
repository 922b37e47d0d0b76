// Fuzz target: the engine's and the alias handler's settings streams.
//
// The first byte picks the reader. Any byte string either loads or fails
// with an engine code and leaves the settings as they were; what loads must
// write back to a stream that loads to the same settings.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "zrsrAliasHandler.h"
#include "zrsrEngineSettings.h"

namespace {

void EngineSettings(std::span<const uint8_t> bytes) {
  TzrServerEngineSettings s;
  s.serverName = "before";
  TzrFilerReader reader(bytes);
  if (!zrReadEngineSettings(reader, s).ok()) {
    if (s.serverName != "before") std::abort();
    return;
  }
  if (reader.Position() > bytes.size()) std::abort();
  std::vector<uint8_t> again;
  TzrFilerWriter writer(again);
  zrWriteEngineSettings(s, writer);
  TzrServerEngineSettings back;
  TzrFilerReader r2(again);
  if (!zrReadEngineSettings(r2, back).ok() || !(back == s)) std::abort();
}

void AliasSettings(std::span<const uint8_t> bytes) {
  TzrSimpleAliasHandler h;
  h.Add("before", "/before");
  TzrFilerReader reader(bytes);
  std::vector<TzrAliasDescriptor> list;
  if (!h.ReadSettings(reader).ok()) {
    h.GetList(list);
    if (list.size() != 1 || list[0].name != "before") std::abort();
    return;
  }
  h.GetList(list);
  std::vector<uint8_t> again;
  TzrFilerWriter writer(again);
  h.WriteSettings(writer);
  TzrSimpleAliasHandler back;
  TzrFilerReader r2(again);
  std::vector<TzrAliasDescriptor> list2;
  if (!back.ReadSettings(r2).ok()) std::abort();
  back.GetList(list2);
  if (list2.size() != list.size()) std::abort();
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].name != list2[i].name || list[i].path != list2[i].path) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::span<const uint8_t> bytes(data + 1, size - 1);
  if (data[0] & 1)
    AliasSettings(bytes);
  else
    EngineSettings(bytes);
  return 0;
}
