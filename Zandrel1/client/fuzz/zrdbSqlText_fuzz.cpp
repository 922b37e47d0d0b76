// SQL texts and result/error streams of any bytes: the parameter scanner
// and the stream readers must never read outside their input. The first
// byte picks the reader.
#include <cstdint>
#include <vector>

#include "zrdbSqlText.h"
#include "zrsdDataDictionary.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // A copy of exactly the input's extent, so the sanitizer sees any overrun.
  const std::vector<uint8_t> in(data + 1, data + size);
  switch (data[0] % 4) {
    case 0: {
      std::vector<std::string> names;
      const std::string text(in.begin(), in.end());
      const std::string engine = zrSqlEngineText(text, &names);
      // The engine text never grows: each reference shrinks to one "?".
      if (engine.size() > text.size()) __builtin_trap();
      break;
    }
    case 1:
    case 2: {
      TzrDataDictionary d;
      TzrSqlResult r;
      (void)zrReadSqlResult(in, data[0] % 4 == 2, &d, r);
      break;
    }
    default: {
      std::string text;
      (void)zrReadSqlErrorText(in, text);
      break;
    }
  }
  return 0;
}
