// The remote engine's client side against a scripted peer: request bytes
// built by hand, reply checks, request matching with combined replies, the
// alias cache and the loops of client-side filters.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>

#include "zrllByteOrder.h"
#include "zrreRemoteServerEngine.h"

namespace {

using Bytes = std::vector<uint8_t>;

// --- Hand-made pieces of packets --------------------------------------------------

Bytes I32(int32_t v) {
  const uint32_t u = uint32_t(v);
  return {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
}
Bytes U16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
Bytes NameField(const std::string& s) {
  Bytes b(256, 0);
  b[0] = uint8_t(s.size());
  std::memcpy(b.data() + 1, s.data(), s.size());
  return b;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Id (int32) and Name (short string of 24): data 4 + 25 = 29 bytes, rounded
// up to 32, then one 32-bit null-flag word: 36 bytes. Index 0 is the
// sequential access index: a bookmark is the 24-byte base plus its 8-byte
// record reference key.
constexpr int32_t kPeerRecordLength = 36;
constexpr int32_t kPeerBookmarkSize = 32;

std::unique_ptr<TzrDataDictionary> PeerDefinition() {
  auto d = std::make_unique<TzrDataDictionary>();
  d->AddField("Id", "", zrtInt32, 0, 0, false);
  d->AddField("Name", "", zrtShortString, 24, 0, false);
  return d;
}

Bytes PeerRecord(int32_t id) {
  Bytes r(kPeerRecordLength, 0);
  zrStore32(r.data(), uint32_t(id));
  return r;
}

// --- A peer driven by the test ---------------------------------------------------

struct SentRequest {
  int32_t messageId;
  Bytes data;
};
struct CannedReply {
  int32_t messageId;  // 0: the request's own
  int32_t code;
  Bytes data;
};

class ScriptedPeer {
 public:
  std::vector<SentRequest> sent;
  std::deque<CannedReply> replies;  // empty: success without data

  TzrRemoteSender Sender() {
    return [this](int32_t, void* cookie, const TzrReplyCallback& cb, std::span<const uint8_t> data,
                  int32_t, int32_t messageId) {
      sent.push_back({messageId, Bytes(data.begin(), data.end())});
      CannedReply r{0, 0, {}};
      if (!replies.empty()) {
        r = std::move(replies.front());
        replies.pop_front();
      }
      cb(r.messageId ? r.messageId : messageId, r.code, r.data, cookie);
    };
  }
  void Reply(Bytes data, int32_t code = 0, int32_t messageId = 0) {
    replies.push_back({messageId, code, std::move(data)});
  }
  std::vector<int32_t> Ids() const {
    std::vector<int32_t> ids;
    for (const SentRequest& s : sent) ids.push_back(s.messageId);
    return ids;
  }
};

class RemoteClient : public ::testing::Test {
 protected:
  void SetUp() override {
    engine.TEST_SetSender(peer.Sender());
    engine.SetClock([this] { return now; });
    engine.Activate();
    session = engine.TEST_OpenSession(77, 5000);
  }
  void TearDown() override { engine.Deactivate(); }

  TzrRemoteDatabase* OpenDatabase() {
    peer.Reply(I32(7));
    TzrAbstractDatabase* db = nullptr;
    EXPECT_EQ(session->DatabaseOpen(db, "Name", "Prop", 2, 1, 5000), 0);
    peer.sent.clear();
    return static_cast<TzrRemoteDatabase*>(db);
  }
  // A cursor with server id 9 on table "Tenants" (index 0 in use).
  TzrRemoteCursor* OpenCursor(TzrRemoteDatabase* db) {
    Bytes reply = {2, 9, 2, 0};  // tagged 9, tagged 0
    PeerDefinition()->SaveToStream(reply);
    peer.Reply(reply);
    TzrAbstractCursor* c = nullptr;
    EXPECT_EQ(db->CursorOpen(c, "Tenants", 2, 1, 1000, nullptr), 0);
    peer.sent.clear();
    return static_cast<TzrRemoteCursor*>(c);
  }

  ScriptedPeer peer;
  uint64_t now = 1000;
  TzrRemoteServerEngine engine;
  TzrRemoteEngineSession* session = nullptr;
};

TEST_F(RemoteClient, RequestBytesEqualHandBuiltOnes) {
  ASSERT_EQ(PeerDefinition()->GetRecordLength(), kPeerRecordLength);
  ASSERT_EQ(PeerDefinition()->GetBookmarkSize(0), kPeerBookmarkSize);

  // Database open: kind name, alias name, open mode 2, share mode 1,
  // time-out 5000 = 0x1388: 256 + 256 + 1 + 1 + 4 = 518 bytes.
  peer.Reply(I32(7));
  TzrAbstractDatabase* dbBase = nullptr;
  ASSERT_EQ(session->DatabaseOpen(dbBase, "Name", "Prop", 2, 1, 5000), 0);
  ASSERT_EQ(peer.sent.size(), 1u);
  EXPECT_EQ(peer.sent[0].messageId, 289);
  EXPECT_EQ(peer.sent[0].data, Cat({NameField("Name"), NameField("Prop"), {2, 1}, {0x88, 0x13, 0, 0}}));
  auto* db = static_cast<TzrRemoteDatabase*>(dbBase);
  EXPECT_EQ(db->ServerId(), 7);
  peer.sent.clear();

  // Cursor open: db 7, table name, modes, time-out 1000 = 0x3E8 (266 bytes).
  TzrRemoteCursor* cur = OpenCursor(db);
  // (OpenCursor cleared the log; ask again to see the bytes.)
  {
    Bytes reply = {2, 11, 2, 0};
    PeerDefinition()->SaveToStream(reply);
    peer.Reply(reply);
    TzrAbstractCursor* second = nullptr;
    ASSERT_EQ(db->CursorOpen(second, "Tenants", 2, 1, 1000, nullptr), 0);
    EXPECT_EQ(peer.sent.back().messageId, 561);
    EXPECT_EQ(peer.sent.back().data, Cat({I32(7), NameField("Tenants"), {2, 1}, {0xE8, 3, 0, 0}}));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetDictionary()->GetRecordLength(), kPeerRecordLength);

    // Transaction start with cursors: tagged db 7, false, true, count 2, 9, 11.
    TzrAbstractCursor* both[] = {cur, second};
    ASSERT_EQ(db->TransactionStartWith(false, true, both), 0);
    EXPECT_EQ(peer.sent.back().messageId, 514);
    EXPECT_EQ(peer.sent.back().data, (Bytes{2, 7, 8, 9, 2, 2, 2, 9, 2, 11}));
  }

  struct Case {
    const char* what;
    int32_t messageId;
    std::function<int32_t()> call;
    Bytes reply;
    Bytes expected;
  };
  Bytes buffer(kPeerRecordLength);
  Bytes key = PeerRecord(42);
  int32_t got = 0;
  const Case cases[] = {
      // cur, lock 1, wanted 36 = 0x24, bookmark size 32 = 0x20.
      {"RecordGet", 801, [&] { return cur->RecordGet(1, buffer.data()); }, PeerRecord(5),
       Cat({I32(9), {1}, U16(36), U16(32)})},
      // No buffer, no filter: 0 record bytes wanted.
      {"RecordGet bare", 801, [&] { return cur->RecordGet(0, nullptr); }, {},
       Cat({I32(9), {0}, U16(0), U16(32)})},
      // Low key given (length 36), no high key: high length 0 and no bytes.
      {"RangeSet low only", 886,
       [&] { return cur->RangeSet(1, 0, key.data(), true, 0, 0, nullptr, false); }, {},
       Cat({I32(9), I32(1), I32(0), I32(36), {1, 0}, I32(0), I32(0), I32(0), {0, 0}, key})},
      // fields 1, partial 0, forward, first call, wanted 36, bookmark 32,
      // byte 0, the key: 19 + 36 bytes.
      {"RecordGetForKey", 884,
       [&] { return cur->RecordGetForKey(1, 0, key.data(), buffer.data(), true, true); },
       PeerRecord(42), Cat({I32(9), I32(1), I32(0), {1, 1}, U16(36), U16(32), {0}, key})},
      // BLOB 0x0102030405060708, offset 10, length 3: 20 bytes; reply n = 3.
      {"BlobRead", 917,
       [&] { return cur->BlobRead(0x0102030405060708, 10, 3, buffer.data(), got); },
       Cat({I32(3), {7, 8, 9}}),
       Cat({I32(9), {8, 7, 6, 5, 4, 3, 2, 1}, I32(10), I32(3)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    peer.Reply(c.reply);
    EXPECT_EQ(c.call(), 0);
    ASSERT_FALSE(peer.sent.empty());
    EXPECT_EQ(peer.sent.back().messageId, c.messageId);
    EXPECT_EQ(peer.sent.back().data, c.expected);
  }
  EXPECT_EQ(got, 3);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 3), (Bytes{7, 8, 9}));

  // ExecDirect: tagged db 7, time-out 3000 (int16 tag 3: B8 0B), the text,
  // one parameter "P" of type zrtInt32 (8) with 4 bytes as a raw list, open
  // mode 0. The reply reaches stage 4 with a result stream of no cursor.
  TzrSqlParamList params = {{"P", zrtInt32, {1, 0, 0, 0}}};
  peer.Reply(Cat({{4}, I32(0), I32(0), I32(5), I32(0), {'R'}}));
  Bytes prep, parmsg, result;
  TzrAbstractCursor* none = nullptr;
  int32_t stage = 0;
  ASSERT_EQ(db->ExecDirect(3000, "SELECT 1", prep, &params, parmsg, none, 0, result, stage), 0);
  EXPECT_EQ(peer.sent.back().messageId, 578);
  EXPECT_EQ(peer.sent.back().data,
            Cat({{2, 7, 3, 0xB8, 0x0B, 6, 8}, Text("SELECT 1"),
                 {2, 1, 6, 1, 'P', 2, 8, 2, 4, 1, 1, 0, 0, 0, 0, 2, 0}}));
  EXPECT_EQ(stage, 4);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(result, (Bytes{'R'}));  // after the cursor id 0
}

// Replies that break their layout give 15522 and nothing made of them.
TEST_F(RemoteClient, MalformedRepliesGive15522) {
  TzrAbstractDatabase* db = nullptr;
  peer.Reply({7, 0, 0});  // three bytes where exactly four belong
  EXPECT_EQ(session->DatabaseOpen(db, "Name", "Prop", 2, 1, 0), zrecMessageUnrecognized);
  EXPECT_EQ(db, nullptr);

  auto* rdb = OpenDatabase();
  TzrStringList names;
  peer.Reply({1, 6, 200, 'a'});  // a string that runs past the data
  EXPECT_EQ(rdb->TableList(names), zrecMessageUnrecognized);

  TzrAbstractCursor* c = nullptr;
  peer.Reply({2, 9, 2, 0, 7, 3, 'B', 'a', 'd'});  // not a definition
  EXPECT_EQ(rdb->CursorOpen(c, "T", 2, 1, 0, nullptr), zrecMessageUnrecognized);
  EXPECT_EQ(c, nullptr);

  Bytes stage = {9};  // ExecDirect stage beyond 4
  peer.Reply(stage);
  Bytes a, b, r;
  int32_t st = 0;
  EXPECT_EQ(rdb->ExecDirect(0, "x", a, nullptr, b, c, 0, r, st), zrecMessageUnrecognized);
  peer.Reply({}, 0);  // ExecDirect without any data and without an error
  EXPECT_EQ(rdb->ExecDirect(0, "x", a, nullptr, b, c, 0, r, st), zrecNoErrorCode);

  // First records sent ahead with an open whose one entry runs past them.
  {
    Bytes open = {2, 9, 2, 0};
    PeerDefinition()->SaveToStream(open);
    Bytes combined;
    zrAppendCombinedEntry(combined, zrmCursorOpen, 0, open);
    zrAppendCombinedEntry(combined, zrmSetToBegin, 0, {});
    zrAppendCombinedEntry(combined, zrmRecordGetBatch, 0,
                          Cat({I32(0), I32(1), I32(kPeerRecordLength + kPeerBookmarkSize), PeerRecord(1)}));
    peer.Reply(combined, 0, 255);
    EXPECT_EQ(rdb->CursorOpen(c, "T", 2, 1, 0, nullptr), zrecMessageUnrecognized);
    EXPECT_EQ(c, nullptr);
  }

  auto* cur = OpenCursor(rdb);
  Bytes buffer(kPeerRecordLength);
  int32_t got = 0;
  peer.Reply(Cat({I32(5), {1, 2}}));  // n = 5 but two bytes follow
  EXPECT_EQ(cur->BlobRead(1, 0, 5, buffer.data(), got), zrecMessageUnrecognized);
  peer.Reply(PeerRecord(1), 0);
  peer.replies.back().data.pop_back();  // one record byte short
  EXPECT_EQ(cur->RecordGet(0, buffer.data()), zrecMessageUnrecognized);
}

// A combined reply answers three RecordGetNext calls with one round trip; a
// reply of another message id gives 15522; entries of another requester are
// dropped; end of BLOB still delivers the bytes.
TEST_F(RemoteClient, RequestMatchingThroughTheQueue) {
  auto* db = OpenDatabase();
  auto* cur = OpenCursor(db);
  Bytes combined;
  for (int id : {1, 2, 3}) zrAppendCombinedEntry(combined, 802, 0, PeerRecord(id));
  peer.Reply(combined, 0, 255);
  Bytes buffer(kPeerRecordLength);
  for (int id : {1, 2, 3}) {
    ASSERT_EQ(cur->RecordGetNext(0, buffer.data()), 0);
    EXPECT_EQ(int32_t(zrLoad32(buffer.data())), id);
  }
  EXPECT_EQ(peer.sent.size(), 1u);

  // Another message id answering: 15522.
  peer.Reply({}, 0, 771);
  EXPECT_EQ(cur->SetToBegin(), zrecMessageUnrecognized);

  // A queued entry for another requester (the database) is dropped: the
  // cursor's request goes out.
  session->Queue().Put(db, 769, {}, 0, 77);
  peer.sent.clear();
  EXPECT_EQ(cur->SetToBegin(), 0);
  EXPECT_EQ(peer.sent.size(), 1u);
  EXPECT_TRUE(session->Queue().Empty());

  // No reply at all (transport failure arrives as 11276).
  peer.Reply({}, zrecLostCommunication, 0);
  EXPECT_EQ(cur->SetToBegin(), zrecLostCommunication);

  int32_t got = 0;
  peer.Reply(Cat({I32(2), {5, 6}}), zrecEndOfBlob);
  EXPECT_EQ(cur->BlobRead(1, 0, 10, buffer.data(), got), zrecEndOfBlob);
  EXPECT_EQ(got, 2);
}

// Replies the server sends ahead: a query's result with its cursor's index
// and its place at the beginning, a record with its bookmark. The requests
// they answer send nothing; asked otherwise (another bookmark size, a second
// SetToBegin, a read with a lock) they go out; an index sent ahead of the
// wrong length is a broken reply (15522).
TEST_F(RemoteClient, RepliesSentAheadAnswerWithoutSending) {
  auto* db = OpenDatabase();
  const auto definition = PeerDefinition();
  definition->AddIndex("ById", 0, false, "")->CompKey()->AddKeyField(0);
  const auto result = [&](int32_t indexAhead, size_t indexBytes) {
    Bytes stream = I32(9);
    definition->SaveToStream(stream);
    Bytes reply;
    zrWriteExecDirectReply(reply, 4, {}, {}, stream);
    Bytes combined;
    zrAppendCombinedEntry(combined, zrmExecDirect, 0, reply);
    Bytes index = I32(indexAhead);
    index.resize(indexBytes);
    zrAppendCombinedEntry(combined, zrmGetIndexID, 0, index);
    zrAppendCombinedEntry(combined, zrmSetToBegin, 0, {});
    return combined;
  };
  peer.Reply(result(1, 4), 0, 255);
  Bytes a, b, r;
  int32_t stage = 0;
  TzrAbstractCursor* c = nullptr;
  ASSERT_EQ(db->ExecDirect(0, "SELECT * FROM T", a, nullptr, b, c, 0, r, stage), 0);
  ASSERT_NE(c, nullptr);
  int32_t index = -1;
  EXPECT_EQ(c->GetIndexID(index), 0);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(c->SetToBegin(), 0);
  EXPECT_EQ(peer.Ids(), (std::vector<int32_t>{zrmExecDirect}));

  // A record and its bookmark in one reply: GetBookmark of the index's
  // size is answered from it; of another size it is asked.
  const int32_t size = definition->GetBookmarkSize(1);
  Bytes combined;
  zrAppendCombinedEntry(combined, zrmRecordGetNext, 0, PeerRecord(4));
  zrAppendCombinedEntry(combined, zrmGetBookmark, 0, Bytes(size_t(size), 0xAB));
  peer.Reply(combined, 0, 255);
  Bytes buffer(kPeerRecordLength);
  Bytes bookmark(static_cast<size_t>(size));
  ASSERT_EQ(c->RecordGetNext(0, buffer.data()), 0);
  ASSERT_EQ(c->GetBookmark(bookmark.data(), size), 0);
  EXPECT_EQ(bookmark, Bytes(size_t(size), 0xAB));
  zrAppendCombinedEntry(combined, zrmGetBookmark, 0, Bytes(size_t(size), 0xAB));
  peer.Reply(combined, 0, 255);
  ASSERT_EQ(c->RecordGetNext(0, buffer.data()), 0);
  peer.Reply(Bytes(24, 0xCD));
  Bytes base(24);
  ASSERT_EQ(c->GetBookmark(base.data(), 24), 0);
  EXPECT_EQ(base, Bytes(24, 0xCD));
  EXPECT_EQ(c->SetToBegin(), 0);  // used since: asked
  EXPECT_EQ(peer.Ids(), (std::vector<int32_t>{zrmExecDirect, zrmRecordGetNext, zrmRecordGetNext, zrmGetBookmark,
                                              zrmSetToBegin}));

  // A record sent ahead was read without a lock: a read with one is asked.
  peer.sent.clear();
  Bytes found;
  zrAppendCombinedEntry(found, zrmRecordGetNext, 0, PeerRecord(5));
  zrAppendCombinedEntry(found, zrmRecordGet, 0, PeerRecord(5));
  peer.Reply(found, 0, 255);
  ASSERT_EQ(c->RecordGetNext(0, buffer.data()), 0);
  peer.Reply(PeerRecord(6));
  ASSERT_EQ(c->RecordGet(1, buffer.data()), 0);
  EXPECT_EQ(int32_t(zrLoad32(buffer.data())), 6);
  EXPECT_EQ(peer.Ids(), (std::vector<int32_t>{zrmRecordGetNext, zrmRecordGet}));
  FreeServerObject(c);

  peer.Reply(result(1, 3), 0, 255);
  c = nullptr;
  EXPECT_EQ(db->ExecDirect(0, "SELECT * FROM T", a, nullptr, b, c, 0, r, stage), zrecMessageUnrecognized);
  EXPECT_EQ(c, nullptr);
}

// A small BLOB's bytes come with its length: a read of it whole asks
// nothing; a read of a part of it is asked.
TEST_F(RemoteClient, SmallBlobComesWithItsLength) {
  auto* cur = OpenCursor(OpenDatabase());
  const auto withLength = [&] {
    Bytes combined;
    zrAppendCombinedEntry(combined, zrmBlobGetLength, 0, I32(3));
    zrAppendCombinedEntry(combined, zrmBlobRead, 0, Cat({I32(3), {7, 8, 9}}));
    peer.Reply(combined, 0, 255);
  };
  Bytes buffer(8);
  int64_t length = 0;
  int32_t got = 0;
  withLength();
  ASSERT_EQ(cur->BlobGetLength(5, length), 0);
  EXPECT_EQ(length, 3);
  ASSERT_EQ(cur->BlobRead(5, 0, 3, buffer.data(), got), 0);
  EXPECT_EQ(got, 3);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 3), (Bytes{7, 8, 9}));
  EXPECT_EQ(peer.Ids(), (std::vector<int32_t>{zrmBlobGetLength}));

  withLength();
  ASSERT_EQ(cur->BlobGetLength(5, length), 0);
  peer.Reply(Cat({I32(2), {8, 9}}));
  ASSERT_EQ(cur->BlobRead(5, 1, 2, buffer.data(), got), 0);
  EXPECT_EQ(got, 2);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 2), (Bytes{8, 9}));
  EXPECT_EQ(peer.Ids(), (std::vector<int32_t>{zrmBlobGetLength, zrmBlobGetLength, zrmBlobRead}));
}

// The protocol carries BLOB offsets as 31 bits: larger or negative ones are
// answered with 9998 before anything is sent, never cut to fit.
TEST_F(RemoteClient, BlobOffsetsBeyondTheProtocolAreRefusedUnsent) {
  auto* cur = OpenCursor(OpenDatabase());
  Bytes buffer(16);
  int32_t got = 0;
  peer.sent.clear();
  for (const int64_t offset : {int64_t(-1), int64_t(INT32_MAX) + 1, int64_t(1) << 32, (int64_t(1) << 32) + 5}) {
    SCOPED_TRACE(offset);
    EXPECT_EQ(cur->BlobRead(1, offset, 3, buffer.data(), got), zrecInvalidBlobOffset);
    EXPECT_EQ(cur->BlobWrite(1, offset, 3, buffer.data()), zrecInvalidBlobOffset);
    EXPECT_EQ(cur->BlobTruncate(1, offset), zrecInvalidBlobOffset);
  }
  EXPECT_TRUE(peer.sent.empty());
}

TEST_F(RemoteClient, AliasCacheAndUnchangedTimeouts) {
  engine.SetCacheAliases(true);
  // list start, "A", "/a", list end
  const Bytes list = {1, 6, 1, 'A', 6, 2, '/', 'a', 0};
  peer.Reply(list);
  std::vector<TzrAliasDescriptor> aliases;
  ASSERT_EQ(session->AliasGetList(aliases), 0);
  aliases.clear();
  ASSERT_EQ(session->AliasGetList(aliases), 0);
  ASSERT_EQ(aliases.size(), 1u);
  EXPECT_EQ(aliases[0].path, "/a");
  EXPECT_EQ(peer.sent.size(), 1u);
  std::string path;
  EXPECT_EQ(session->AliasGetPath("a", path), 0);  // from the cache, any case
  EXPECT_EQ(path, "/a");
  EXPECT_EQ(session->AliasGetPath("B", path), zrecUnknownDatabase);
  EXPECT_EQ(peer.sent.size(), 1u);

  peer.Reply({}, zrecCapabilityNotSupported);
  EXPECT_EQ(session->AliasAdd("B", "/b"), zrecCapabilityNotSupported);  // the server refuses
  peer.Reply(list);
  ASSERT_EQ(session->AliasGetList(aliases), 0);
  EXPECT_EQ(peer.Ids(), (std::vector<int32_t>{260, 257, 260}));

  peer.sent.clear();
  session->SetTimeout(5000);  // unchanged
  EXPECT_TRUE(peer.sent.empty());
  session->SetTimeout(6000);
  EXPECT_EQ(peer.Ids(), (std::vector<int32_t>{496}));
  EXPECT_EQ(peer.sent[0].data, I32(6000));
}

// A callback filter stays on the client; reads skip what it refuses.
bool EvenIds(intptr_t, const void* record) {
  return zrLoad32(static_cast<const uint8_t*>(record)) % 2 == 0;
}
bool NoRecord(intptr_t, const void*) { return false; }

TEST_F(RemoteClient, LocalFilterReadsCountsAndDeletes) {
  auto* db = OpenDatabase();
  auto* cur = OpenCursor(db);
  TzrFilterHandle handle = nullptr;
  ASSERT_EQ(cur->FilterAddCallback(0, &EvenIds, handle), 0);
  EXPECT_TRUE(peer.sent.empty());  // a callback cannot travel
  ASSERT_EQ(cur->FilterActivate(nullptr), 0);
  EXPECT_TRUE(peer.sent.empty());  // it lives on the client only
  ASSERT_EQ(cur->FilterSetTimeout(60000), 0);
  peer.sent.clear();

  // Next: 1 is skipped, 2 passes. Even without a buffer the full record is asked for.
  peer.Reply(PeerRecord(1));
  peer.Reply(PeerRecord(2));
  ASSERT_EQ(cur->RecordGetNext(0, nullptr), 0);
  ASSERT_EQ(peer.sent.size(), 2u);
  EXPECT_EQ(peer.sent[1].data, Cat({I32(9), {0}, U16(36), U16(32)}));

  // RecordGet with a lock of a record the filter refuses: 8709; the lock
  // the read took is released (834), one the cursor held before (833
  // answers 1) is kept.
  peer.sent.clear();
  peer.Reply({0});
  peer.Reply(PeerRecord(3));
  Bytes buffer(kPeerRecordLength);
  EXPECT_EQ(cur->RecordGet(1, buffer.data()), zrecNoCurrentRecord);
  EXPECT_EQ(peer.Ids(), (std::vector<int32_t>{833, 801, 834}));
  peer.sent.clear();
  peer.Reply({1});
  peer.Reply(PeerRecord(3));
  EXPECT_EQ(cur->RecordGet(1, buffer.data()), zrecNoCurrentRecord);
  EXPECT_EQ(peer.Ids(), (std::vector<int32_t>{833, 801}));

  // Insert with a lock of a record that does not pass: the server's checks
  // of a write first, by an empty batch (the cursor id, a count of 0), whose
  // refusal is the answer (the table held: 10249); once they pass, 10258.
  // The record itself is never sent.
  peer.sent.clear();
  Bytes odd = PeerRecord(5);
  peer.Reply({}, zrecLockTimeout);
  EXPECT_EQ(cur->RecordInsert(1, odd.data()), zrecLockTimeout);
  peer.Reply({});
  EXPECT_EQ(cur->RecordInsert(1, odd.data()), zrecRecordLockFailed);
  EXPECT_EQ(peer.Ids(), (std::vector<int32_t>{898, 898}));
  EXPECT_EQ(peer.sent[1].data, Cat({I32(9), I32(0)}));
  peer.sent.clear();

  // Modify: the cursor's state is asked first (833). Without a current
  // record (8705) the stored record is not read (which would join the
  // table), the modify itself answering; on a record it is read (801)
  // before the modify.
  Bytes even = PeerRecord(6);
  peer.Reply({}, zrecAtBeginningOfTable);
  peer.Reply({}, zrecAtBeginningOfTable);
  EXPECT_EQ(cur->RecordModify(even.data(), false), zrecAtBeginningOfTable);
  EXPECT_EQ(peer.Ids(), (std::vector<int32_t>{833, 818}));
  peer.sent.clear();
  peer.Reply({0});
  peer.Reply(PeerRecord(3));
  EXPECT_EQ(cur->RecordModify(even.data(), false), zrecNoCurrentRecord);
  EXPECT_EQ(peer.Ids(), (std::vector<int32_t>{833, 801}));
  peer.sent.clear();

  // Count on the client: bookmark, begin, next x3 (2 passes, 3 skipped,
  // then the end), back to the bookmark. Count 1.
  peer.Reply(Bytes(kPeerBookmarkSize, 0xAB));
  peer.Reply({});
  peer.Reply(PeerRecord(2));
  peer.Reply(PeerRecord(3));
  peer.Reply({}, zrecAtEndOfTable);
  peer.Reply({});
  int64_t count = -1;
  ASSERT_EQ(cur->GetRecordCount(count), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(peer.Ids(), (std::vector<int32_t>{785, 769, 802, 802, 802, 787}));
  EXPECT_EQ(peer.sent.back().data, Cat({{2, 9, 2, 32, 1}, Bytes(32, 0xAB), {0}}));

  // Delete on the client: begin, transaction, next without a lock (4
  // passes; in one flight after the bookmark of where the read begins),
  // then its lock (its bookmark first, which a server sends ahead with the
  // read), the delete's re-read with a lock (held already), the delete (no
  // record wanted), next (end), commit.
  peer.sent.clear();
  peer.Reply({});           // 769
  peer.Reply({});           // 513
  peer.Reply(Bytes(kPeerBookmarkSize, 1));  // 785, where the read begins
  peer.Reply(PeerRecord(4));    // 802
  peer.Reply(Bytes(kPeerBookmarkSize, 0));  // 785
  peer.Reply({});           // 801 with the lock
  peer.Reply({1});          // 833
  peer.Reply(PeerRecord(4));    // 801
  peer.Reply({});           // 819
  peer.Reply(Bytes(kPeerBookmarkSize, 2));  // 785
  peer.Reply({}, zrecAtEndOfTable);  // 802
  peer.Reply({});           // 515
  ASSERT_EQ(cur->DeleteRecords(), 0);
  EXPECT_EQ(peer.Ids(), (std::vector<int32_t>{769, 513, 785, 802, 785, 801, 833, 801, 819, 785, 802, 515}));
  EXPECT_EQ(peer.sent[2].data, Cat({I32(9), I32(32)}));
  EXPECT_EQ(peer.sent[3].data, Cat({I32(9), {0}, U16(36), U16(32)}));
  EXPECT_EQ(peer.sent[5].data, Cat({I32(9), {2}, U16(0), U16(32)}));
  EXPECT_EQ(peer.sent[8].data, Cat({I32(9), U16(0)}));

  // A failure inside the loop rolls back.
  peer.sent.clear();
  peer.Reply({});
  peer.Reply({});
  peer.Reply(Bytes(kPeerBookmarkSize, 1));
  peer.Reply({}, 10241);  // the next read fails
  peer.Reply({});
  EXPECT_EQ(cur->DeleteRecords(), 10241);
  EXPECT_EQ(peer.Ids(), (std::vector<int32_t>{769, 513, 785, 802, 516}));

  // Batches and copies cannot run past a local filter.
  Bytes stream;
  EXPECT_EQ(cur->RecordGetBatch(1000, 0, stream, 0), zrecCapabilityNotSupported);
}

TEST_F(RemoteClient, FilterDeadlineEndsAReadWith15444) {
  auto* cur = OpenCursor(OpenDatabase());
  TzrFilterHandle handle = nullptr;
  ASSERT_EQ(cur->FilterAddCallback(0, &NoRecord, handle), 0);
  ASSERT_EQ(cur->FilterActivate(nullptr), 0);
  Bytes buffer(kPeerRecordLength);
  // Filter time-out 0 sets no deadline (as in process): however far the
  // clock moves, the read asks on past refused records to the end.
  engine.SetClock([this] { return now += 100000; });
  peer.Reply(PeerRecord(5));
  peer.Reply(PeerRecord(6));
  peer.Reply({}, zrecAtEndOfTable);
  EXPECT_EQ(cur->RecordGetNext(0, buffer.data()), zrecAtEndOfTable);
  EXPECT_EQ(peer.sent.size(), 3u);
  // A time-out of 10 ms: once the clock has passed it, the first refused
  // record ends the read with it in the buffer.
  ASSERT_EQ(cur->FilterSetTimeout(10), 0);
  peer.sent.clear();
  engine.SetClock([this] { return now += 20; });
  peer.Reply(PeerRecord(7));
  EXPECT_EQ(cur->RecordGetNext(0, buffer.data()), zrecFilterTimedOut);
  EXPECT_EQ(int32_t(zrLoad32(buffer.data())), 7);
  EXPECT_EQ(peer.sent.size(), 1u);

  // Inside a time scope the code is 15461.
  cur->EnterTimeScope();
  now += 100000;  // past the scope's deadline (now + the cursor's 1000 ms)
  peer.Reply(PeerRecord(8));
  EXPECT_EQ(cur->RecordGetNext(0, buffer.data()), zrecOperationTimedOut);
  cur->LeaveTimeScope();
}

TEST_F(RemoteClient, ClientSideChecksSendNothing) {
  auto* db = OpenDatabase();
  auto* cur = OpenCursor(db);
  int32_t value = 0;
  EXPECT_EQ(db->TableGetAutoInc("", value), zrecTableDoesNotExist);
  EXPECT_EQ(cur->CopyRecords(cur, zrbcLink, 0), zrecInvalidParameter);
  EXPECT_EQ(cur->SetToCursor(cur), 0);
  EXPECT_EQ(cur->SetToCursor(nullptr), zrecCursorOfOtherTable);
  EXPECT_EQ(cur->CopyRecords(nullptr, zrbcCopy, 0), zrecDifferentSessions);
  TzrAbstractCursor* foreign[] = {nullptr};
  EXPECT_EQ(db->TransactionStartWith(false, false, foreign), zrecInvalidHandle);
  std::string longName(300, 'x');
  EXPECT_EQ(db->TableDelete(longName), zrecInvalidParameter);
  EXPECT_TRUE(peer.sent.empty());
}

// Freeing objects sends their close messages, children first; the session
// itself is closed through the transport.
TEST_F(RemoteClient, CloseMessagesGoOutChildrenFirst) {
  auto* db = OpenDatabase();
  (void)OpenCursor(db);
  peer.Reply(I32(12));
  TzrAbstractStatement* st = nullptr;
  ASSERT_EQ(db->StatementAlloc(st, 0), 0);
  peer.sent.clear();
  FreeServerObject(db);
  EXPECT_EQ(peer.Ids(), (std::vector<int32_t>{1279, 1023, 8703}));
  EXPECT_EQ(peer.sent[0].data, I32(12));
  EXPECT_EQ(peer.sent[2].data, I32(7));
}

}  // namespace
