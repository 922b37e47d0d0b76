// The client's reading of connect, session-open and request replies on
// hostile bytes from the server's side.
#include "zrFuzzTransport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int farEnd = -1;
  auto stream = zrFuzzStream(data, size, farEnd);
  if (!stream) return 0;
  TzrFuzzTransport client;
  (void)client.SetServerName("fuzz");
  client.SetHeartbeatInterval(0);
  client.SetPacketLimit(1 << 16);
  client.next = std::move(stream);
  if (client.Activate().ok()) {
    int32_t sid = 0;
    (void)client.SessionOpen("u", "p", 0, sid);
    for (int k = 0; k < 3; ++k)
      client.Request(sid, nullptr, [](int32_t, int32_t, std::span<const uint8_t> d, void*) {
        volatile uint8_t sink = 0;
        for (uint8_t b : d) sink = sink ^ b;
      }, {}, 0, 801);
  }
  client.Deactivate();
  close(farEnd);
  return 0;
}
