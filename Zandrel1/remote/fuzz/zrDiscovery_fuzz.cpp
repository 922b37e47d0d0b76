// Discovery datagrams, as both sides read them.
#include "zrtwWinsockTransport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> d(data, size);
  const std::string name = zrParseDiscoveryAnswer(d);
  if (name.size() > 255) __builtin_trap();
  (void)zrIsDiscoveryRequest(d);
  return 0;
}
