// The remote engine's reply decoders on hostile bytes: every request of a
// fixed script is answered with the next piece of the input (a 2-byte
// length, a 1-byte error choice, then the bytes).
#include <cstdint>
#include <algorithm>
#include <cstring>

#include "zrreRemoteServerEngine.h"

namespace {

// The part of the input not yet used. Each answer takes its piece from the front, so the order of
// the requests decides which bytes each one sees.
struct Feed {
  const uint8_t* p;
  size_t n;
  void Answer(int32_t messageId, void* cookie, const TzrReplyCallback& cb) {
    size_t len = 0;
    int32_t code = 0;
    // With fewer than three bytes left the answer is empty and reports success, so the script
    // still runs to its end.
    if (n >= 3) {
      // The length is little-endian: bytes 0x10 0x01 mean 272.
      len = size_t(p[0] | p[1] << 8);
      // Both choices come from one byte and can coincide: 8 gives an error code and a combined
      // reply, 1 only a combined reply.
      code = p[2] % 4 == 0 ? zrecEndOfBlob : 0;
      if (p[2] % 7 == 1) messageId = 255;  // a combined reply
      p += 3;
      n -= 3;
    }
    // A length larger than the rest of the input is cut to what is there.
    len = std::min(len, n);
    cb(messageId, code, {p, len}, cookie);
    p += len;
    n -= len;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Feed feed{data, size};
  TzrRemoteServerEngine engine;
  // The callback runs before the sender returns, so each request has its answer at once. The
  // lambda refers to feed, which is declared before the engine and so outlives it.
  engine.TEST_SetSender([&](int32_t, void* cookie, const TzrReplyCallback& cb,
                            std::span<const uint8_t>, int32_t, int32_t messageId) {
    feed.Answer(messageId, cookie, cb);
  });
  engine.Activate();
  TzrRemoteEngineSession* s = engine.TEST_OpenSession(1, 0);
  std::vector<TzrAliasDescriptor> aliases;
  (void)s->AliasGetList(aliases);
  std::string path;
  (void)s->AliasGetPath("A", path);
  TzrAbstractDatabase* db = nullptr;
  if (s->DatabaseOpen(db, "Name", "A", 2, 1, 0) == 0 && db) {
    TzrStringList names;
    (void)db->TableList(names);
    TzrDataDictionary dict;
    (void)db->TableGetDictionary("T", dict);
    int32_t level = 0;
    (void)db->TransactionGetLevel(level);
    std::vector<uint8_t> a, b, r;
    TzrAbstractCursor* c = nullptr;
    int32_t stage = 0;
    // Freed at once, because CursorOpen below reuses the same variable.
    if (db->ExecDirect(0, "x", a, nullptr, b, c, 0, r, stage) == 0 && c) FreeServerObject(c);
    if (db->CursorOpen(c, "T", 2, 1, 0, nullptr) == 0 && c) {
      const int32_t length = c->GetDictionary()->GetRecordLength();
      // The length comes from a decoded reply and may be tiny; the 64 extra bytes leave room for
      // the calls below that pass 8 and 16 with this buffer.
      std::vector<uint8_t> record(static_cast<size_t>(length) + 64);
      (void)c->RecordGet(0, record.data());
      (void)c->RecordGetNext(0, record.data());
      (void)c->RecordGetForKey(1, 0, record.data(), record.data(), true, true);
      (void)c->GetBookmark(record.data(), 8);
      int32_t got = 0;
      (void)c->BlobRead(1, 0, 16, record.data(), got);
      TzrStringList streams;
      (void)c->StreamGetList(streams);
      TzrAbstractCursor* clone = nullptr;
      if (c->CursorClone(2, clone) == 0) FreeServerObject(clone);
      std::vector<uint8_t> batch;
      (void)c->RecordGetBatch(1000, 0, batch, 0);
      int64_t count = 0;
      (void)c->GetRecordCount(count);
    }
  }
  engine.Deactivate();
  return 0;
}
