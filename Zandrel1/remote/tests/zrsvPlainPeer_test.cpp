// A peer that knows only the protocol's message layouts, against the server
// program: its own packet coding (header, name fields, tagged values, the
// record and batch layouts) over a plain TCP connection, a login of client
// version 10800, and every reply checked for its packet type, its message
// id (never a combined reply, 255), its exact data length and its values,
// each worked out by hand from the layouts. It runs against a server
// offering the extensions (the default) and one offering nothing new
// (protocol = 10800): a session of 10800 gets the same plain replies from
// both.
//
// The only code of the system it uses is the login cipher (the layouts
// name the cipher) and the harness that runs the server program.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/zrServerProgramKit.h"
#include "zr1xCipher.h"

// A namespace of its own: the remote tests are compiled together.
namespace plainpeer {

using namespace zrtest;
using Bytes = std::vector<uint8_t>;

// --- The layouts' codings, written out here -------------------------------------------

void Put16(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
  for (int k = 0; k < 4; ++k) b.push_back(uint8_t(v >> (8 * k)));
}
void Put64(Bytes& b, uint64_t v) {
  for (int k = 0; k < 8; ++k) b.push_back(uint8_t(v >> (8 * k)));
}
uint32_t Get32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint64_t Get64(const Bytes& b, size_t at) { return uint64_t(Get32(b, at)) | uint64_t(Get32(b, at + 4)) << 32; }

// A name field: a length byte, the characters, zeros to 256 bytes.
void PutName(Bytes& b, const std::string& text) {
  b.push_back(uint8_t(text.size()));
  b.insert(b.end(), text.begin(), text.end());
  b.resize(b.size() + 255 - text.size(), 0);
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Tagged values: integers in the shortest of tags 2, 3, 4; strings tag 6.
struct Tagged {
  Bytes b;
  Tagged& Int(int32_t v) {
    if (v >= -128 && v <= 127) {
      b.push_back(2);
      b.push_back(uint8_t(int8_t(v)));
    } else if (v >= -32768 && v <= 32767) {
      b.push_back(3);
      Put16(b, uint16_t(int16_t(v)));
    } else {
      b.push_back(4);
      Put32(b, uint32_t(v));
    }
    return *this;
  }
  Tagged& Str(const std::string& s) {
    b.push_back(6);
    b.push_back(uint8_t(s.size()));
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
};

// Reads a tagged integer at `at` (moving past it); none for another tag.
std::optional<int32_t> TaggedInt(const Bytes& b, size_t& at) {
  if (at >= b.size()) return std::nullopt;
  const uint8_t tag = b[at];
  if (tag == 2 && at + 2 <= b.size()) {
    at += 2;
    return int8_t(b[at - 1]);
  }
  if (tag == 3 && at + 3 <= b.size()) {
    at += 3;
    return int16_t(uint16_t(b[at - 2] | b[at - 1] << 8));
  }
  if (tag == 4 && at + 5 <= b.size()) {
    at += 5;
    return int32_t(Get32(b, at - 4));
  }
  return std::nullopt;
}

struct Packet {
  int32_t clientId = 0, sessionId = 0, reserved1 = 0, messageId = 0;
  uint32_t totalLength = 0;
  int32_t reserved2 = 0;
  uint16_t errorCode = 0;
  uint8_t type = 0, compressType = 0;
  uint32_t uncompressedLength = 0;
  Bytes data;
};

// A plain TCP connection that speaks packets as the layouts give them.
class Peer {
 public:
  explicit Peer(uint16_t port) {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // An upper bound on any one wait for an answer (a server that never
    // answers fails the test instead of holding it), not a timing.
    timeval bound{120, 0};
    setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_connected = connect(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  }
  ~Peer() { close(m_fd); }
  bool Connected() const { return m_connected; }

  void Send(uint8_t type, int32_t messageId, const Bytes& data) {
    Bytes p;
    Put32(p, uint32_t(clientId));
    Put32(p, uint32_t(type == 10 || type == 20 ? 0 : sessionId));
    Put32(p, 0);  // reserved
    Put32(p, uint32_t(messageId));
    Put32(p, uint32_t(32 + data.size()));
    Put32(p, 0);  // reserved
    Put16(p, 0);  // error code
    p.push_back(type);
    p.push_back(0);  // compression type
    Put32(p, 0);     // not compressed
    p.insert(p.end(), data.begin(), data.end());
    ASSERT_EQ(send(m_fd, p.data(), p.size(), MSG_NOSIGNAL), ssize_t(p.size()));
  }
  std::optional<Packet> Next() {
    Bytes h(32);
    if (!ReadAll(h.data(), 32)) return std::nullopt;
    Packet r;
    r.clientId = int32_t(Get32(h, 0));
    r.sessionId = int32_t(Get32(h, 4));
    r.reserved1 = int32_t(Get32(h, 8));
    r.messageId = int32_t(Get32(h, 12));
    r.totalLength = Get32(h, 16);
    r.reserved2 = int32_t(Get32(h, 20));
    r.errorCode = uint16_t(h[24] | h[25] << 8);
    r.type = h[26];
    r.compressType = h[27];
    r.uncompressedLength = Get32(h, 28);
    if (r.totalLength < 32 || r.totalLength > 32 + (1u << 24)) return std::nullopt;
    r.data.resize(r.totalLength - 32);
    if (!r.data.empty() && !ReadAll(r.data.data(), r.data.size())) return std::nullopt;
    return r;
  }

  // A request and its reply: the reply must be a plain one of this
  // request (type 2, its own message id, never 255), of this session,
  // uncompressed, the reserved fields as the request's.
  Packet Ask(int32_t messageId, const Bytes& data) {
    Send(1, messageId, data);
    std::optional<Packet> r = Next();
    EXPECT_TRUE(r.has_value()) << "no reply to " << messageId;
    if (!r) return Packet{};
    EXPECT_EQ(r->type, 2) << messageId;
    EXPECT_EQ(r->messageId, messageId) << "a reply of another message (255: a combined reply)";
    EXPECT_EQ(r->clientId, clientId) << messageId;
    EXPECT_EQ(r->sessionId, sessionId) << messageId;
    EXPECT_EQ(r->reserved1, 0) << messageId;
    EXPECT_EQ(r->reserved2, 0) << messageId;
    EXPECT_EQ(r->uncompressedLength, 0u) << messageId;
    EXPECT_EQ(r->totalLength, 32 + r->data.size()) << messageId;
    return *r;
  }

  int32_t clientId = 0;
  int32_t sessionId = 0;

 private:
  bool ReadAll(uint8_t* p, size_t n) {
    while (n > 0) {
      const ssize_t got = recv(m_fd, p, n, 0);
      if (got <= 0) return false;
      p += got;
      n -= size_t(got);
    }
    return true;
  }
  int m_fd = -1;
  bool m_connected = false;
};

// The login key as the layouts give it: 64 Latin-1 characters.
const std::string kLoginKey =
    "k5m2x8c4v1b7n3q9w6e0r2t8y4u1i7o3p5a9s6d2f0g8h4j1l7z3\xA7x9c5\xFC"
    "2v8\xF6"
    "0\xE4";

// The 536 bytes of a session open: the 520-byte login record enciphered,
// the vector's halves, the check value.
Bytes LoginData(const std::string& user, const std::string& password, int32_t timeoutMs, int32_t version) {
  Bytes record;
  PutName(record, user);
  PutName(record, password);
  Put32(record, uint32_t(timeoutMs));
  Put32(record, uint32_t(version));
  EXPECT_EQ(record.size(), 520u);
  TzrBlowFishRC4 cipher(kLoginKey);
  uint32_t iv[2], check[2];
  cipher.StartNewIV(iv);
  cipher.Encrypt(record.data(), record.size());
  cipher.GetCheckValue(check);
  Put32(record, iv[0]);
  Put32(record, iv[1]);
  Put32(record, check[0]);
  Put32(record, check[1]);
  return record;
}

// Registers on the connection and logs in as guest with `version`: the
// session-open reply (its data checked by the caller).
std::optional<Packet> Login(Peer& peer, int32_t version) {
  Bytes heartbeat;
  Put32(heartbeat, kHandHeartbeatMs);
  peer.Send(10, 0, heartbeat);
  const std::optional<Packet> connected = peer.Next();
  if (!connected) return std::nullopt;
  EXPECT_EQ(connected->type, 11);
  EXPECT_EQ(connected->errorCode, 0);
  EXPECT_EQ(connected->data.size(), 4u) << "the connection key";
  EXPECT_NE(connected->clientId, 0);
  peer.clientId = connected->clientId;
  peer.Send(20, 1, LoginData("guest", "guest", 60000, version));
  std::optional<Packet> opened = peer.Next();
  if (!opened) return std::nullopt;
  EXPECT_EQ(opened->type, 21);
  EXPECT_EQ(opened->messageId, 1);
  EXPECT_EQ(opened->errorCode, 0);
  if (opened->data.size() >= 4) peer.sessionId = int32_t(Get32(opened->data, 0));
  return opened;
}

// The table of the script: Id INTEGER (4 bytes), Rent INTEGER (4), Plan
// BLOB (an 8-byte BLOB reference): 16 data bytes, the null flags at 16 (a
// multiple of 4), one 32-bit word of them: 20 bytes a record.
constexpr uint32_t kRecordLength = 20;
// Its only index is the sequential access index, whose key is the 8-byte
// record reference: bookmarks of 24 + 8 bytes.
constexpr uint16_t kBookmarkSize = 32;

// A record of the table by hand: Id, Rent, the BLOB reference; a BLOB of 0
// is null. A record starts with every field null, its bitmap's first byte
// 255 (the unused bits 3 to 7 too); each field given clears its bit, so
// bit 2 (Plan) stays set only for a null BLOB: 0xF8 or 0xFC.
Bytes Record(int32_t id, int32_t rent, uint64_t blob) {
  Bytes r;
  Put32(r, uint32_t(id));
  Put32(r, uint32_t(rent));
  Put64(r, blob);
  Put32(r, blob == 0 ? 0xFCu : 0xF8u);
  return r;
}

// The stream form of an expression filter "field 1 equals the 32-bit
// integer `id`": class name, version 1, buffer length, then the buffer:
//   header (10 bytes): -, total length, -, node area at 10, literals at 46
//   node 0:  binary (2), operator equal (3), left node 12, right node 22
//   node 12: field (4), operator 0, field number 1
//   node 22: constant (5), operator 0, type 6 (32-bit), size 4, literal 0
//   literal 0: the integer
Bytes IdEqualsFilter(int32_t id) {
  Bytes buffer;
  Put16(buffer, 0);
  Put16(buffer, 50);
  Put16(buffer, 0);
  Put16(buffer, 10);
  Put16(buffer, 46);
  Put32(buffer, 2);
  Put32(buffer, 3);
  Put16(buffer, 12);
  Put16(buffer, 22);
  Put32(buffer, 4);
  Put32(buffer, 0);
  Put16(buffer, 1);
  Put32(buffer, 5);
  Put32(buffer, 0);
  Put16(buffer, 6);
  Put16(buffer, 4);
  Put16(buffer, 0);
  Put32(buffer, uint32_t(id));
  EXPECT_EQ(buffer.size(), 50u);
  const std::string name = "TzrSimpleExpressionFilter";
  Bytes stream;
  stream.push_back(uint8_t(name.size()));
  stream.insert(stream.end(), name.begin(), name.end());
  stream.push_back(1);
  Put16(stream, uint16_t(buffer.size()));
  stream.insert(stream.end(), buffer.begin(), buffer.end());
  return stream;
}

// The ExecDirect reply of a statement that yields no cursor and ran whole:
// stage 4; empty preparation and parameter blocks; a result block of 20
// bytes: the server's cursor id 0, then the statement's own result stream:
// its result cursor handle 0, the rows affected, the records read and no
// log lines.
Bytes ExecDirectReply(int32_t rowsAffected, int32_t recordsRead) {
  Bytes r{4};
  Put32(r, 0);
  Put32(r, 0);
  Put32(r, 20);
  Put32(r, 0);
  Put32(r, 0);
  Put32(r, uint32_t(rowsAffected));
  Put32(r, uint32_t(recordsRead));
  Put32(r, 0);
  return r;
}

Bytes Int32Data(int32_t v) {
  Bytes b;
  Put32(b, uint32_t(v));
  return b;
}

// The server program offering the extensions (""), or nothing new.
class PlainPeer : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    AmendIni(folder.config) << GetParam();
    ASSERT_TRUE(server.Start(folder.config));
  }
  TestServerFolder folder;
  ServerProcess server;
};

TEST_P(PlainPeer, GetsExactlyTheRepliesTheLayoutsGive) {
  Peer peer(server.port);
  ASSERT_TRUE(peer.Connected());
  const std::optional<Packet> opened = Login(peer, 10800);
  ASSERT_TRUE(opened.has_value());
  // A login of 10800: the session id alone.
  ASSERT_EQ(opened->data.size(), 4u);
  ASSERT_NE(peer.sessionId, 0);

  Bytes open;
  PutName(open, "Name");
  PutName(open, "Prop");
  open.push_back(2);
  open.push_back(1);
  Put32(open, 60000);
  ASSERT_EQ(open.size(), 518u);
  Packet r = peer.Ask(289, open);
  ASSERT_EQ(r.errorCode, 0);
  ASSERT_EQ(r.data.size(), 4u);
  const int32_t db = int32_t(Get32(r.data, 0));
  ASSERT_NE(db, 0);

  auto exec = [&](const std::string& sql) {
    Tagged t;
    t.Int(db).Int(60000).Str(sql).Int(0).Int(0);  // no parameters, open mode 0
    return peer.Ask(578, t.b);
  };
  r = exec("CREATE TABLE Lease (Id INTEGER, Rent INTEGER, Plan BLOB)");
  EXPECT_EQ(r.errorCode, 0);
  EXPECT_EQ(r.data, ExecDirectReply(0, 0));
  r = exec("INSERT INTO Lease VALUES (1, 1250, [0102030405]), (2, 990, NULL)");
  EXPECT_EQ(r.errorCode, 0);
  EXPECT_EQ(r.data, ExecDirectReply(2, 0));

  // Table list: list start, "Lease" as a string, list end.
  r = peer.Ask(547, Int32Data(db));
  EXPECT_EQ(r.errorCode, 0);
  EXPECT_EQ(r.data, (Bytes{1, 6, 5, 'L', 'e', 'a', 's', 'e', 0}));

  // The table's definition, as the cursor open's reply must carry it.
  Bytes named = Int32Data(db);
  PutName(named, "Lease");
  r = peer.Ask(546, named);
  ASSERT_EQ(r.errorCode, 0);
  const Bytes definition = r.data;
  const Bytes frame{7, 7, 'Z', 'a', 'n', 'd', 'r', 'e', 'l'};  // identifier "Zandrel"
  ASSERT_GT(definition.size(), 2 * frame.size());
  EXPECT_TRUE(std::equal(frame.begin(), frame.end(), definition.begin()));
  EXPECT_TRUE(std::equal(frame.begin(), frame.end(), definition.end() - std::ptrdiff_t(frame.size())));

  // Cursor open, 266 bytes: tagged cursor id, tagged index id (the
  // sequential access index, 0), the definition, and nothing more.
  Bytes cursorOpen = named;
  cursorOpen.push_back(2);
  cursorOpen.push_back(1);
  Put32(cursorOpen, 60000);
  ASSERT_EQ(cursorOpen.size(), 266u);
  r = peer.Ask(561, cursorOpen);
  ASSERT_EQ(r.errorCode, 0);
  size_t at = 0;
  const std::optional<int32_t> cursor = TaggedInt(r.data, at);
  const std::optional<int32_t> index = TaggedInt(r.data, at);
  ASSERT_TRUE(cursor && index);
  EXPECT_NE(*cursor, 0);
  EXPECT_EQ(*index, 0);
  EXPECT_EQ(r.data.size(), at + definition.size());
  EXPECT_TRUE(r.data.size() >= at && Bytes(r.data.begin() + std::ptrdiff_t(at), r.data.end()) == definition);
  const Bytes cur = Int32Data(*cursor);

  // A batch of the whole table, without BLOBs or bookmarks: status 8706
  // (the end), 2 records, each an entry length of 20 and the record, then
  // the length word of the read that met the end: 8 + 2 x 24 + 4 bytes.
  r = peer.Ask(897, Join({cur, Int32Data(1 << 20), {0}}));
  ASSERT_EQ(r.errorCode, 0);
  ASSERT_EQ(r.data.size(), 60u);
  EXPECT_EQ(Get32(r.data, 0), 8706u);
  EXPECT_EQ(Get32(r.data, 4), 2u);
  EXPECT_EQ(Get32(r.data, 8), kRecordLength);
  EXPECT_EQ(Get32(r.data, 32), kRecordLength);
  EXPECT_EQ(Get32(r.data, 56), kRecordLength);
  const uint64_t blob = Get64(r.data, 12 + 8);
  ASSERT_NE(blob, 0u) << "the first record's BLOB";
  const Bytes first = Record(1, 1250, blob), second = Record(2, 990, 0);
  EXPECT_EQ(Bytes(r.data.begin() + 12, r.data.begin() + 32), first);
  EXPECT_EQ(Bytes(r.data.begin() + 36, r.data.begin() + 56), second);

  // Set to begin, then the next record, asked whole: exactly its 20 bytes.
  r = peer.Ask(769, cur);
  EXPECT_EQ(r.errorCode, 0);
  EXPECT_TRUE(r.data.empty());
  Bytes read = cur;
  read.push_back(0);  // no lock
  Put16(read, uint16_t(kRecordLength));
  Put16(read, kBookmarkSize);
  ASSERT_EQ(read.size(), 9u);
  r = peer.Ask(802, read);
  EXPECT_EQ(r.errorCode, 0);
  EXPECT_EQ(r.data, first);

  r = peer.Ask(977, cur);
  EXPECT_EQ(r.errorCode, 0);
  EXPECT_EQ(r.data, Int32Data(2));

  // The BLOB: its length, exactly 4 bytes; read whole, n then the bytes;
  // read from offset 3, the 2 bytes left, told as the end of the BLOB.
  Bytes ofBlob = cur;
  Put64(ofBlob, blob);
  r = peer.Ask(920, ofBlob);
  EXPECT_EQ(r.errorCode, 0);
  EXPECT_EQ(r.data, Int32Data(5));
  r = peer.Ask(917, Join({ofBlob, Int32Data(0), Int32Data(5)}));
  EXPECT_EQ(r.errorCode, 0);
  EXPECT_EQ(r.data, (Bytes{5, 0, 0, 0, 1, 2, 3, 4, 5}));
  r = peer.Ask(917, Join({ofBlob, Int32Data(3), Int32Data(5)}));
  EXPECT_EQ(r.errorCode, 8711);
  EXPECT_EQ(r.data, (Bytes{2, 0, 0, 0, 4, 5}));

  // A search with a filter: found (the cursor on Id 2, which a read gets),
  // and one that nothing passes (8709).
  r = peer.Ask(772, Join({cur, IdEqualsFilter(2)}));
  EXPECT_EQ(r.errorCode, 0);
  EXPECT_TRUE(r.data.empty());
  r = peer.Ask(801, read);
  EXPECT_EQ(r.errorCode, 0);
  EXPECT_EQ(r.data, second);
  r = peer.Ask(772, Join({cur, IdEqualsFilter(7)}));
  EXPECT_EQ(r.errorCode, 8709);
  EXPECT_TRUE(r.data.empty());

  // A post gets no reply and is served: set at the end, the prior record
  // is the last one.
  peer.Send(3, 771, cur);
  r = peer.Ask(803, read);
  EXPECT_EQ(r.errorCode, 0);
  EXPECT_EQ(r.data, second);

  // The closes as requests: plain empty replies.
  r = peer.Ask(1023, cur);
  EXPECT_EQ(r.errorCode, 0);
  EXPECT_TRUE(r.data.empty());
  r = peer.Ask(8703, Int32Data(db));
  EXPECT_EQ(r.errorCode, 0);
  EXPECT_TRUE(r.data.empty());
}

// A table open naming the index the client switches to next (522 bytes:
// the 266 of the plain open, then a name field), as the programs of an
// earlier release send it with a login of 10800: answered exactly as the
// plain open is (its own message id, the cursor id, the index the open
// leaves it on, the definition, nothing more), and the cursor not
// switched: it stays on the sequential access index, whose first record
// is the first one inserted (by the index named it would be the other).
// A clone naming an index (261 bytes) likewise.
TEST_P(PlainPeer, TableOpenNamingAnIndexIsAnsweredPlainly) {
  Peer peer(server.port);
  ASSERT_TRUE(peer.Connected());
  const std::optional<Packet> opened = Login(peer, 10800);
  ASSERT_TRUE(opened.has_value());
  ASSERT_EQ(opened->data.size(), 4u);
  Bytes open;
  PutName(open, "Name");
  PutName(open, "Prop");
  open.push_back(2);
  open.push_back(1);
  Put32(open, 60000);
  Packet r = peer.Ask(289, open);
  ASSERT_EQ(r.errorCode, 0);
  ASSERT_EQ(r.data.size(), 4u);
  const int32_t db = int32_t(Get32(r.data, 0));
  auto exec = [&](const std::string& sql) {
    Tagged t;
    t.Int(db).Int(60000).Str(sql).Int(0).Int(0);
    return peer.Ask(578, t.b);
  };
  ASSERT_EQ(exec("CREATE TABLE Lease (Id INTEGER, Rent INTEGER, Plan BLOB)").errorCode, 0);
  ASSERT_EQ(exec("CREATE INDEX ByRent ON Lease (Rent)").errorCode, 0);
  ASSERT_EQ(exec("INSERT INTO Lease VALUES (1, 1250, NULL), (2, 990, NULL)").errorCode, 0);

  Bytes named = Int32Data(db);
  PutName(named, "Lease");
  r = peer.Ask(546, named);
  ASSERT_EQ(r.errorCode, 0);
  const Bytes definition = r.data;

  Bytes plainOpen = named;
  plainOpen.push_back(2);
  plainOpen.push_back(1);
  Put32(plainOpen, 60000);
  ASSERT_EQ(plainOpen.size(), 266u);
  Bytes namingOpen = plainOpen;
  PutName(namingOpen, "ByRent");
  ASSERT_EQ(namingOpen.size(), 522u);
  // The plain open first, then the one naming the index: the same reply
  // but for the cursor id.
  const Packet plain = peer.Ask(561, plainOpen);
  ASSERT_EQ(plain.errorCode, 0);
  ASSERT_EQ(plain.data.size(), 4u + definition.size());
  ASSERT_EQ(plain.data[0], 2);
  ASSERT_EQ(plain.data[2], 2);
  EXPECT_EQ(plain.data[3], 0) << "the sequential access index";
  r = peer.Ask(561, namingOpen);
  ASSERT_EQ(r.errorCode, 0);
  // Tagged cursor id (tag 2, a small id), tagged index id 0, the definition.
  ASSERT_EQ(r.data.size(), 4u + definition.size());
  EXPECT_EQ(r.data[0], 2);
  const int32_t cursor = r.data[1];
  EXPECT_NE(cursor, 0);
  EXPECT_NE(cursor, int32_t(plain.data[1])) << "a cursor of its own";
  EXPECT_EQ(Bytes(r.data.begin() + 2, r.data.end()), Join({{2, 0}, definition}));
  const Bytes cur = Int32Data(cursor);

  // Its index asked: 0, exactly 4 bytes.
  r = peer.Ask(882, cur);
  EXPECT_EQ(r.errorCode, 0);
  EXPECT_EQ(r.data, Int32Data(0));
  // Set at its beginning, the next record: Id 1 (rent 1250), the first
  // inserted, not Id 2 (rent 990), the first by ByRent.
  r = peer.Ask(769, cur);
  EXPECT_EQ(r.errorCode, 0);
  EXPECT_TRUE(r.data.empty());
  Bytes read = cur;
  read.push_back(0);
  Put16(read, uint16_t(kRecordLength));
  Put16(read, kBookmarkSize);
  r = peer.Ask(802, read);
  EXPECT_EQ(r.errorCode, 0);
  EXPECT_EQ(r.data, Record(1, 1250, 0));

  // A clone naming the index: 261 bytes, answered with the clone's id and
  // index 0 (8 bytes); the clone stands on the sequential access index.
  Bytes clone = cur;
  clone.push_back(2);
  PutName(clone, "ByRent");
  ASSERT_EQ(clone.size(), 261u);
  r = peer.Ask(961, clone);
  ASSERT_EQ(r.errorCode, 0);
  ASSERT_EQ(r.data.size(), 8u);
  EXPECT_NE(Get32(r.data, 0), 0u);
  EXPECT_EQ(Get32(r.data, 4), 0u);
  r = peer.Ask(882, Int32Data(int32_t(Get32(r.data, 0))));
  EXPECT_EQ(r.errorCode, 0);
  EXPECT_EQ(r.data, Int32Data(0));

  r = peer.Ask(8703, Int32Data(db));
  EXPECT_EQ(r.errorCode, 0);
  EXPECT_TRUE(r.data.empty());
}

INSTANTIATE_TEST_SUITE_P(Servers, PlainPeer, ::testing::Values("", "[server]\nprotocol = 10800\n"),
                         [](const auto& info) { return std::string(info.param[0] ? "NothingNew" : "Full"); });

}  // namespace plainpeer
