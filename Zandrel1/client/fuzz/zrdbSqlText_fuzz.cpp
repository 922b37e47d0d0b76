// SQL texts and result/error streams of any bytes: the parameter scanner,
// the provider's table and order questions and the stream readers must never
// read outside their input. The first
// byte picks the reader.
#include <cstdint>
#include <vector>

#include "zrdbSqlText.h"
#include "zrllByteOrder.h"
#include "zrsdDataDictionary.h"

namespace {

// A sound result stream with a result cursor: handle, a definition of three
// fields with an index, the live flag, records read and two log lines.
std::vector<uint8_t> SoundCursorStream() {
  std::vector<uint8_t> s(4, 0);
  zrStore32(s.data(), 7);
  TzrDataDictionary d;
  d.AddField("ID", "", zrtInt32, 0, 0, true);
  d.AddField("Name", "", zrtNullString, 30, 0, false);
  d.AddField("Notes", "", zrtBlobMemo, 0, 0, false);
  d.SaveToStream(s);
  s.push_back(1);
  const auto put32 = [&s](uint32_t v) {
    uint8_t b[4];
    zrStore32(b, v);
    s.insert(s.end(), b, b + 4);
  };
  put32(3);
  put32(2);
  put32(4);
  s.insert(s.end(), {'d', 'o', 'n', 'e'});
  put32(0);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // A copy of exactly the input's extent, so the sanitizer sees any overrun.
  const std::vector<uint8_t> in(data + 1, data + size);
  switch (data[0] % 5) {
    case 0: {
      std::vector<std::string> names;
      const std::string text(in.begin(), in.end());
      const std::string engine = zrSqlEngineText(text, &names);
      // The engine text never grows: each reference shrinks to one "?".
      if (engine.size() > text.size()) __builtin_trap();
      (void)zrSqlTableName(text);
      (void)zrSqlOrderByIndex(text);
      break;
    }
    case 1:
    case 2: {
      TzrDataDictionary d;
      TzrSqlResult r;
      (void)zrReadSqlResult(in, data[0] % 5 == 2, &d, r);
      break;
    }
    case 3: {
      std::string text;
      (void)zrReadSqlErrorText(in, text);
      break;
    }
    case 4: {
      // The sound stream damaged: each pair of input bytes sets one byte
      // (position scaled to the stream, value); an odd last byte cuts the
      // stream at its scaled position.
      static const std::vector<uint8_t> sound = SoundCursorStream();
      std::vector<uint8_t> damaged = sound;
      size_t k = 1;
      for (; k + 1 < size; k += 2) damaged[data[k] * damaged.size() / 256] = data[k + 1];
      if (k < size) damaged.resize(data[k] * damaged.size() / 256);
      const std::vector<uint8_t> exact(damaged);
      TzrDataDictionary d;
      TzrSqlResult r;
      (void)zrReadSqlResult(exact, true, &d, r);
      break;
    }
  }
  return 0;
}
