// Packet bytes: headers, name fields, the enciphered login record, combined
// replies and the reply queue, against packets laid out by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "zrllDataMessageQueue.h"
#include "zrllTransportCoding.h"

namespace {

// Checks the packet code in both directions against literal bytes, so that an encoder and a
// decoder sharing the same mistake cannot agree with each other and pass. Headers come first, then
// the length-counted name fields that the 536-byte login record is built from, then combined
// replies. Combined packs those replies for both the splitting tests and the queue tests, which
// expect the same rules from a direct split and from GetNext. ByteList keeps the low eight bits of
// each int.
std::vector<uint8_t> ByteList(std::initializer_list<int> v) {
  std::vector<uint8_t> out;
  for (int b : v) out.push_back(uint8_t(b));
  return out;
}

// Each case is used both ways: the header must encode to the bytes, and the bytes must decode to
// the header.
struct HeaderCase {
  const char* what;
  TzrTransportHeader header;
  std::vector<uint8_t> bytes;
};

// Numbers are little-endian: client id at 0, session id at 4, reserved1 at 8, message id at 12,
// total length at 16, a two-byte error code at 24, packet type at 26, compress type at 27 and
// uncompressed length at 28. Bytes 20 to 23 are zero in every case.
TEST(TransportHeader, EncodesAndDecodesHandBuiltHeaders) {
  TzrTransportHeader connect;
  connect.packetType = 10;
  connect.totalLength = 36;
  TzrTransportHeader request;
  request.clientId = 0x01020304;
  // A negative id shows that the sign survives: -2 travels as FE FF FF FF.
  request.sessionId = -2;
  request.messageId = 801;  // 0x321
  request.totalLength = 32 + 9;
  request.packetType = 1;
  request.compressType = 7;
  TzrTransportHeader reply;
  reply.clientId = 5;
  reply.reserved1 = 0x11223344;
  reply.messageId = 255;
  reply.totalLength = 0x00010020;
  reply.errorCode = 11276;  // 0x2C0C
  reply.packetType = 2;
  reply.uncompressedLength = 0xA0B0C0D0;
  const HeaderCase cases[] = {
      {"connect", connect, ByteList({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                  36, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0})},
      {"request", request, ByteList({4, 3, 2, 1, 0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0x21, 3, 0, 0,  //
                                  41, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 7, 0, 0, 0, 0})},
      {"combined reply", reply,
       ByteList({5, 0, 0, 0, 0, 0, 0, 0, 0x44, 0x33, 0x22, 0x11, 255, 0, 0, 0,  //
              0x20, 0, 1, 0, 0, 0, 0, 0, 0x0C, 0x2C, 2, 0, 0xD0, 0xC0, 0xB0, 0xA0})},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t out[32];
    zrEncodeHeader(c.header, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 32), c.bytes);
    // Decoding starts from the hand-laid bytes, not from the encoder's output, so a fault in one
    // direction cannot hide one in the other.
    const TzrTransportHeader back = zrDecodeHeader(std::span<const uint8_t, 32>(c.bytes.data(), 32));
    EXPECT_EQ(back.clientId, c.header.clientId);
    EXPECT_EQ(back.sessionId, c.header.sessionId);
    EXPECT_EQ(back.reserved1, c.header.reserved1);
    EXPECT_EQ(back.messageId, c.header.messageId);
    EXPECT_EQ(back.totalLength, c.header.totalLength);
    EXPECT_EQ(back.errorCode, c.header.errorCode);
    EXPECT_EQ(back.packetType, c.header.packetType);
    EXPECT_EQ(back.compressType, c.header.compressType);
    EXPECT_EQ(back.uncompressedLength, c.header.uncompressedLength);
  }
}

// The limit of 1000 counts data only, on top of the 32-byte header, so 32 to 1032 pass. The
// largest 32-bit value must fail too, which a sum that wrapped round could miss.
TEST(TransportHeader, TotalLengthOutsideTheLimitIsRefused) {
  struct {
    uint32_t total;
    bool ok;
  } const cases[] = {{0, false}, {31, false}, {32, true}, {32 + 1000, true}, {32 + 1001, false},
                     {0xFFFFFFFF, false}};
  for (const auto& c : cases) {
    TzrTransportHeader h;
    h.totalLength = c.total;
    const TzrStatus s = zrCheckTotalLength(h, 1000);
    EXPECT_EQ(s.ok(), c.ok) << c.total;
    if (!c.ok) {
      EXPECT_EQ(s.Code(), zrecLostCommunication);
    }
  }
}

// A field is one length byte and room for 255 characters, 256 bytes in all; a text of 256 has a
// length that the byte cannot hold.
TEST(NameField, CountedTextUpTo255AndRefusalBeyond) {
  uint8_t field[256];
  ASSERT_TRUE(zrPutNameField(std::string(255, 'a'), field).ok());
  EXPECT_EQ(field[0], 255);
  EXPECT_EQ(zrGetNameField(field), std::string(255, 'a'));
  EXPECT_EQ(zrPutNameField(std::string(256, 'a'), field).Code(), zrecInvalidParameter);
  ASSERT_TRUE(zrPutNameField("\xE9t\xE9", field).ok());  // 8-bit characters pass as they are
  // The zero after the text shows that the rest of the field is cleared: the first put had left an
  // 'a' there.
  EXPECT_EQ(ByteList({3, 0xE9, 't', 0xE9, 0}), std::vector<uint8_t>(field, field + 5));
  // A length byte that claims more than the span holds reads only the span.
  const std::vector<uint8_t> cut = ByteList({200, 'x', 'y'});
  EXPECT_EQ(zrGetNameField(cut), "xy");
  // An empty span has not even a length byte to read.
  EXPECT_EQ(zrGetNameField({}), "");
}

// The login key spelt byte by byte, so a change of the default text shows.
const std::string kLoginKey =
    "k5m2x8c4v1b7n3q9w6e0r2t8y4u1i7o3p5a9s6d2f0g8h4j1l7z3"
    "\xA7x9c5\xFC"
    "2v8\xF6"
    "0\xE4";

// The record is two 256-byte name fields, the time-out at 512 and the client version at 516, 520
// enciphered bytes in all; the vector and the check value follow in the clear, two 32-bit words
// each.
TEST(LoginRecord, DecipheredByAFreshCipherWithTheKeyText) {
  ASSERT_EQ(kLoginKey.size(), 64u);
  EXPECT_EQ(std::string(zrDefaultLoginKeyText), kLoginKey);
  TzrBlowFishRC4 sender(zrDefaultLoginKeyText);
  TzrLoginRecord rec{"Admin", "p\xE4ss word", 12345, zrClientVersion};
  std::vector<uint8_t> wire;
  ASSERT_TRUE(zrEncipherLogin(rec, sender, wire).ok());
  ASSERT_EQ(wire.size(), 536u);

  // The receiver deciphers by hand: vector from offset 520, check at 528.
  TzrBlowFishRC4 receiver(kLoginKey);
  std::vector<uint8_t> plain(wire.begin(), wire.begin() + 520);
  // The order matters: the vector must be set before deciphering, and the check value is read only
  // after all 520 bytes have gone through.
  receiver.StartWithIV(zrLoad32(&wire[520]), zrLoad32(&wire[524]));
  receiver.Decrypt(plain.data(), 520);
  uint32_t check[2];
  receiver.GetCheckValue(check);
  EXPECT_EQ(check[0], zrLoad32(&wire[528]));
  EXPECT_EQ(check[1], zrLoad32(&wire[532]));
  // Starting from zeros also requires the unused part of both name fields to be zero.
  std::vector<uint8_t> expect(520, 0);
  expect[0] = 5;
  std::memcpy(&expect[1], "Admin", 5);
  expect[256] = 9;
  std::memcpy(&expect[257], "p\xE4ss word", 9);
  zrStore32(&expect[512], 12345);
  // The literal, where the sender used zrClientVersion, makes a change of that constant show here.
  zrStore32(&expect[516], 10800);
  // The whole record, not one byte of it: under a random vector any single
  // enciphered byte may happen to equal its plain value.
  EXPECT_NE(std::vector<uint8_t>(wire.begin(), wire.begin() + 520), expect)
      << "the record must not travel in the clear";
  EXPECT_EQ(plain, expect);

  TzrLoginRecord back;
  TzrBlowFishRC4 server(kLoginKey);
  ASSERT_TRUE(zrDecipherLogin(wire, server, back).ok());
  EXPECT_EQ(back.userName, "Admin");
  EXPECT_EQ(back.password, "p\xE4ss word");
  EXPECT_EQ(back.timeoutMs, 12345);
  EXPECT_EQ(back.clientVersion, 10800);
}

// Damage, a missing byte and a wrong key all give the same code as an unknown user or password, so
// the caller cannot tell them apart.
TEST(LoginRecord, TamperedShortOrForeignKeyedRecordsGive10036) {
  TzrBlowFishRC4 sender(zrDefaultLoginKeyText);
  std::vector<uint8_t> wire;
  ASSERT_TRUE(zrEncipherLogin({"u", "p", 0, zrClientVersion}, sender, wire).ok());
  std::vector<uint8_t> tampered = wire;
  // Byte 300 lies in the padding of the password field, whose single character sits at 257, so
  // bytes that carry no text are covered by the check as well.
  tampered[300] ^= 1;
  std::vector<uint8_t> shortened(wire.begin(), wire.end() - 1);
  TzrLoginRecord out;
  TzrBlowFishRC4 server(zrDefaultLoginKeyText);
  EXPECT_EQ(zrDecipherLogin(tampered, server, out).Code(), zrecUnknownUserOrPassword);
  EXPECT_EQ(zrDecipherLogin(shortened, server, out).Code(), zrecUnknownUserOrPassword);
  TzrBlowFishRC4 other("another key of the server's own");
  EXPECT_EQ(zrDecipherLogin(wire, other, out).Code(), zrecUnknownUserOrPassword);
  // Names beyond 255 characters are refused, not cut.
  EXPECT_EQ(zrEncipherLogin({std::string(256, 'u'), "p", 0, zrClientVersion}, sender, wire).Code(),
            zrecInvalidParameter);
}

// Entry data tells its position: the first entry carries A0 B0, the third A2 B2.
std::vector<uint8_t> Combined(std::initializer_list<std::pair<int32_t, int32_t>> idsAndErrors) {
  std::vector<uint8_t> out;
  uint8_t n = 0;
  for (auto [id, err] : idsAndErrors) {
    const uint8_t data[2] = {uint8_t(0xA0 + n), uint8_t(0xB0 + n)};
    zrAppendCombinedEntry(out, id, err, data);
    ++n;
  }
  return out;
}

// An entry's size counts its own 12 bytes of id, size and error, so two data bytes give 14. Only
// an error in the first entry ends the list there; a later one leaves the entries after it in
// place.
TEST(CombinedReply, HandBuiltLayoutAndErrorRule) {
  // The layout, byte by byte: id 801, size 14, error 0, two data bytes.
  EXPECT_EQ(Combined({{801, 0}}), ByteList({0x21, 3, 0, 0, 14, 0, 0, 0, 0, 0, 0, 0, 0xA0, 0xB0}));
  struct {
    const char* what;
    std::vector<uint8_t> data;
    std::vector<int32_t> ids;
  } const cases[] = {
      {"all succeed", Combined({{801, 0}, {802, 0}, {803, 0}}), {801, 802, 803}},
      {"error later keeps every entry", Combined({{801, 0}, {802, 8706}, {803, 0}}),
       {801, 802, 803}},
      {"error first drops the rest", Combined({{801, 8706}, {802, 0}}), {801}},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<TzrCombinedEntry> entries;
    ASSERT_TRUE(zrSplitCombinedReply(c.data, entries).ok());
    std::vector<int32_t> ids;
    for (const auto& e : entries) ids.push_back(e.messageId);
    EXPECT_EQ(ids, c.ids);
  }
}

// The only size that fits this 14-byte reply is 14.
TEST(CombinedReply, BrokenEntriesAreRefusedWithoutOverrun) {
  std::vector<uint8_t> good = Combined({{801, 0}});
  std::vector<uint8_t> tooBig = good;
  zrStore32(&tooBig[4], 15);  // one byte more than there is
  std::vector<uint8_t> tooSmall = good;
  // 11 is less than the 12 bytes that every entry begins with.
  zrStore32(&tooSmall[4], 11);
  std::vector<uint8_t> negative = good;
  // Read as signed this size is negative, so a test for "too large" alone would let it through.
  zrStore32(&negative[4], 0x80000000u);
  std::vector<uint8_t> stray = good;
  // The first entry is intact here; the leftover byte, too short for another entry, makes the
  // whole split fail.
  stray.push_back(1);
  for (const auto* d : {&tooBig, &tooSmall, &negative, &stray}) {
    std::vector<TzrCombinedEntry> entries;
    EXPECT_EQ(zrSplitCombinedReply(*d, entries).Code(), zrecLostCommunication);
  }
}

// Message 900 is already queued when the combined reply is unpacked, so its entries must go in at
// the front; added at the end they would come out after 900.
TEST(DataMessageQueue, CombinedReplyUnpacksAheadOfOlderEntries) {
  TzrDataMessageQueue q;
  int requester = 0;
  const std::vector<uint8_t> combined = Combined({{801, 0}, {802, 8706}, {803, 0}});
  q.Put(&requester, 255, combined, 0, 9);
  q.Put(&requester, 900, {}, 0, 9);
  std::vector<int32_t> ids;
  while (auto m = q.GetNext()) {
    ids.push_back(m->messageId);
    EXPECT_EQ(m->requester, &requester);
    EXPECT_EQ(m->serverSessionId, 9);
    // The code is the entry's own, not the 0 given to Put for the whole reply.
    if (m->messageId == 802) {
      EXPECT_EQ(m->errorCode, 8706);
    }
    if (m->messageId == 803) {
      EXPECT_EQ(m->data, ByteList({0xA2, 0xB2}));
    }
    if (m->messageId == 900) {
      EXPECT_TRUE(m->data.empty());
    }
  }
  EXPECT_EQ(ids, (std::vector<int32_t>{801, 802, 803, 900}));

  // The error in the first entry drops 802, so the queue is empty after one message.
  q.Put(&requester, 255, Combined({{801, 8706}, {802, 0}}), 0, 9);
  auto first = q.GetNext();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->errorCode, 8706);
  EXPECT_FALSE(q.GetNext());

  // Unlike a direct split, which just reports failure, the queue still hands out the intact 801
  // and then a marker with the lost-communication code, so the requester learns that the rest is
  // gone.
  std::vector<uint8_t> broken = Combined({{801, 0}});
  broken.push_back(0);
  q.Put(&requester, 255, broken, 0, 9);
  EXPECT_EQ(q.GetNext()->messageId, 801);
  auto marker = q.GetNext();
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->errorCode, zrecLostCommunication);
  EXPECT_FALSE(q.GetNext());
}

// The uncompressed length decides whether the data counts as compressed: type 3 passes while it is
// 0 and is refused by number once it is 10.
TEST(PacketData, UnknownCompressionIsNamed) {
  TzrTransportHeader h;
  std::vector<uint8_t> data = ByteList({1, 2});
  h.compressType = 3;
  EXPECT_TRUE(zrDecompressPacketData(h, data).ok()) << "no uncompressed length: plain data";
  h.uncompressedLength = 10;
  const TzrStatus s = zrDecompressPacketData(h, data);
  EXPECT_EQ(s.Text(), "Unknown CompressType \"3\"");
}

}  // namespace
