// Combined replies through the reply queue: never a read past the data.
#include "zrllDataMessageQueue.h"
#include "zrllTransportCoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TzrDataMessageQueue q;
  const std::span<const uint8_t> bytes(data, size);
  q.Put(nullptr, zrCombinedReplyMessageId, bytes, 0, 1);
  q.Put(nullptr, 801, bytes.first(size / 2), 0, 1);
  size_t total = 0;
  while (auto m = q.GetNext()) total += m->data.size();
  if (total > 2 * size) __builtin_trap();
  return 0;
}
