// zrllTransportCoding: the bytes of the remote protocol's packets.
//
// A packet is a 32-byte header followed by its data bytes. One connection
// carries one packet at a time in each direction; the header tells the
// receiver how many data bytes follow. Integers are little-endian.
//
//   OFFSET  SIZE  MEANING
//   0       4     client id (int32): given by the server in the connect reply;
//                 0 in the connect packet itself
//   4       4     session id (int32): server session of session close,
//                 requests and posts; 0 in connect, attach, session open and
//                 heartbeat packets
//   8       4     reserved (int32): 0 from a client; a reply repeats it
//   12      4     message id (int32): the operation of a request or post;
//                 1 in session open; 0 in other transport packets; a reply
//                 repeats its request's id, or carries 255 (combined reply)
//   16      4     total length (uint32): 32 + number of data bytes
//   20      4     reserved (int32): always 0
//   24      2     error code (uint16): 0 in requests; the result in replies
//   26      1     packet type (TzrPacketType)
//   27      1     compression type: the sender's CompressType, on every packet
//   28      4     uncompressed length (uint32): 0 = data not compressed
//
// Login record (520 bytes before enciphering), in a session-open packet:
//
//   OFFSET  SIZE  MEANING
//   0       256   user name as a name field
//   256     256   password as a name field
//   512     4     session time-out in ms (int32)
//   516     4     client version (int32): 10800 or 10801 (below)
//
// Session-open data (536 bytes): the 520 record bytes enciphered with the
// transport's login cipher, the two 32-bit halves of the message's vector,
// then the cipher's 8-byte check value (two 32-bit words).
//
// Session-open reply data (with error code 0):
//
//   OFFSET  SIZE  MEANING
//   0       4     server session id (int32)
//   4       4     only for a login of client version 10801 or more: the
//                 level the server gives the session (int32), the lower of
//                 that version and the server's offer
//
// A login of 10800 (or lower) gets the 4 bytes alone, as every earlier
// server sends them to everyone; a client that reads 4 bytes takes 10800.
//
// Connect data: the int32 heartbeat interval in ms; a client may add an
// int32 of what it takes beyond the layouts (zrClientAbilities), which
// earlier servers read past. A client that sends none takes nothing more.
//
// Login-queue notice (type 23, server to client, message id 1): on the
// connection of a login of a client that takes them (zrTakesQueueNotices),
// while the login waits for its turn to be checked; any number of them
// comes before the session-open reply. Data:
//
//   OFFSET  SIZE  MEANING
//   0       4     logins ahead of it (uint32): being checked, or waiting
//                 and due before it as things stand
//
// Name field: one length byte (0..255), then that many 8-bit characters;
// 256 bytes in all. Bytes after the text mean nothing.
//
// Combined reply (message id 255): entries one after the other, each
//   message id (int32), entry size including these 12 bytes (int32),
//   error code (int32), then size - 12 data bytes.
//
// Every decoder here takes a span and never reads past it; bytes from the
// wire are hostile and never reach an assert.
//
// Thread safety: free functions without shared state; a cipher passed in is
// used by the calling thread only (the caller serialises it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zr1xCipher.h"
#include "zrllByteOrder.h"
#include "zrsdErrors.h"

enum class TzrPacketType : uint8_t {
  Request = 1,             // client -> server; exactly one reply follows
  Reply = 2,               // server -> client
  Post = 3,                // client -> server; no reply
  Connect = 10,            // registers a new client; data: int32 heartbeat ms
  ConnectReply = 11,       // reply to connect (data: int32 key) and to attach
  Attach = 12,             // further connection; data: int32 connection key
  SessionOpen = 20,        // data: 536-byte enciphered login record
  SessionOpenReply = 21,   // data: int32 server session id
  SessionClose = 22,       // no reply
  LoginQueued = 23,        // server -> client: the login waits its turn (zrTakesQueueNotices)
  CallbackOpen = 30,       // opens a callback connection
  CallbackReply = 31,      // reply to 30
  Heartbeat = 254,         // no reply
  ErrorAnswer = 255,       // unknown packet type (12289) or not listening (11276)
};

inline constexpr size_t zrPacketHeaderSize = 32;
inline constexpr size_t zrNameFieldSize = 256;
inline constexpr size_t zrLoginRecordSize = 520;
inline constexpr size_t zrSessionOpenDataSize = 536;
inline constexpr size_t zrCombinedEntryHeaderSize = 12;
inline constexpr int32_t zrCombinedReplyMessageId = 255;
inline constexpr int32_t zrSessionOpenMessageId = 1;
// Client versions a login record carries, and the protocol levels a
// session is served at. 10800: the plain layouts of every message, as every
// earlier release and any peer written from the layouts speak them (posts
// included: they are laid out for every message). 10801: besides, what
// saves round trips (combined replies with answers and first records sent
// ahead, an index named with a cursor open or clone, a small BLOB sent with
// its length). A session takes the lower of what its client asks and what
// its server offers (zrAgreedProtocolLevel).
inline constexpr int32_t zrClientVersion = 10800;
inline constexpr int32_t zrClientVersionAhead = 10801;

// The level a session is served at: the lower of the client's version and
// the server's offer. Only zrClientVersionAhead or more takes what goes
// beyond the plain layouts.
inline constexpr int32_t zrAgreedProtocolLevel(int32_t clientVersion, int32_t offer) {
  return clientVersion < offer ? clientVersion : offer;
}
// The client's side of a session-open reply's data (at least the 4 bytes of
// the session id): 8 bytes or more give the lower of its own version and
// the level the server named; fewer (every earlier server) give 10800.
inline int32_t zrSessionOpenLevel(std::span<const uint8_t> data, int32_t ownVersion) {
  if (data.size() < 8) return zrClientVersion;
  return zrAgreedProtocolLevel(ownVersion, int32_t(zrLoad32(data.data() + 4)));
}
// What a client takes beyond the layouts, announced as the second int32 of
// its connect data (bits; none when the data stop after the heartbeat).
enum zrClientAbilities : uint32_t {
  // Login-queue notices (type 23) before its session-open replies: the
  // client then waits for a queued login as long as the notices come.
  zrTakesQueueNotices = 1,
};
// The abilities a connect packet's data announce.
inline uint32_t zrConnectAbilities(std::span<const uint8_t> data) {
  return data.size() >= 8 ? zrLoad32(data.data() + 4) : 0;
}
inline constexpr size_t zrLoginQueuedDataSize = 4;
// Default upper bound of a packet's data bytes (a setting on both sides).
inline constexpr uint32_t zrDefaultPacketLimit = 64u * 1024 * 1024;

// The login cipher's default key text: the protocol's built-in text (64
// Windows-1252 characters). It is a setting (TzrBasePooledTransport::
// SetLoginKeyText) because a built-in key protects nothing; peers must use
// the same text.
inline constexpr const char* zrDefaultLoginKeyText =
    "k5m2x8c4v1b7n3q9w6e0r2t8y4u1i7o3p5a9s6d2f0g8h4j1l7z3\xA7x9c5\xFC"
    "2v8\xF6"
    "0\xE4";

struct TzrTransportHeader {
  int32_t clientId = 0;
  int32_t sessionId = 0;
  int32_t reserved1 = 0;
  int32_t messageId = 0;
  uint32_t totalLength = zrPacketHeaderSize;
  int32_t reserved2 = 0;
  uint16_t errorCode = 0;
  uint8_t packetType = 0;
  uint8_t compressType = 0;
  uint32_t uncompressedLength = 0;

  uint32_t DataLength() const {
    return totalLength >= zrPacketHeaderSize ? totalLength - uint32_t(zrPacketHeaderSize) : 0;
  }
  TzrPacketType Type() const { return static_cast<TzrPacketType>(packetType); }
};

inline void zrEncodeHeader(const TzrTransportHeader& h, uint8_t out[zrPacketHeaderSize]) {
  zrStore32(out + 0, uint32_t(h.clientId));
  zrStore32(out + 4, uint32_t(h.sessionId));
  zrStore32(out + 8, uint32_t(h.reserved1));
  zrStore32(out + 12, uint32_t(h.messageId));
  zrStore32(out + 16, h.totalLength);
  zrStore32(out + 20, uint32_t(h.reserved2));
  out[24] = uint8_t(h.errorCode);
  out[25] = uint8_t(h.errorCode >> 8);
  out[26] = h.packetType;
  out[27] = h.compressType;
  zrStore32(out + 28, h.uncompressedLength);
}

inline TzrTransportHeader zrDecodeHeader(std::span<const uint8_t, zrPacketHeaderSize> in) {
  const uint8_t* p = in.data();
  TzrTransportHeader h;
  h.clientId = int32_t(zrLoad32(p + 0));
  h.sessionId = int32_t(zrLoad32(p + 4));
  h.reserved1 = int32_t(zrLoad32(p + 8));
  h.messageId = int32_t(zrLoad32(p + 12));
  h.totalLength = zrLoad32(p + 16);
  h.reserved2 = int32_t(zrLoad32(p + 20));
  h.errorCode = uint16_t(p[24] | p[25] << 8);
  h.packetType = p[26];
  h.compressType = p[27];
  h.uncompressedLength = zrLoad32(p + 28);
  return h;
}

// A received header's total length must lie within 32 .. 32 + packetLimit;
// anything else is refused before a byte of data is allocated. failCode is
// the code the receiving side reports (client: 11276).
TzrStatus zrCheckTotalLength(const TzrTransportHeader& header, uint32_t packetLimit,
                             int32_t failCode = zrecLostCommunication);

// Puts a text into a 256-byte name field. A text over 255 characters is
// refused with 9986 (cutting it would send another name).
TzrStatus zrPutNameField(std::string_view text, uint8_t* out);
// The counted characters of a name field; a field cut short by the span
// gives only what lies inside it.
std::string zrGetNameField(std::span<const uint8_t> field);

struct TzrLoginRecord {
  std::string userName;
  std::string password;
  int32_t timeoutMs = 0;
  int32_t clientVersion = zrClientVersion;
};

// Session-open data: the record enciphered with a fresh vector, the vector's
// halves and the check value. 9986 when a name or password is too long.
TzrStatus zrEncipherLogin(const TzrLoginRecord& record, TzrBlowFishRC4& cipher,
                          std::vector<uint8_t>& out);
// The server's side: 10036 when the data are not 536 bytes or the check
// value does not match.
TzrStatus zrDecipherLogin(std::span<const uint8_t> data, TzrBlowFishRC4& cipher,
                          TzrLoginRecord& record);

// One entry of a combined reply; data points into the walked span.
struct TzrCombinedEntry {
  int32_t messageId = 0;
  int32_t errorCode = 0;
  std::span<const uint8_t> data;
};
// Walks a combined reply. Stops at the end of the data, or right after the
// first entry when that entry carries an error. An entry whose size is below
// 12 or runs past the end is a protocol violation: 11276, with the entries
// read before it kept in entries.
TzrStatus zrSplitCombinedReply(std::span<const uint8_t> data,
                               std::vector<TzrCombinedEntry>& entries);
// Lays out a combined reply (the server side and tests).
void zrAppendCombinedEntry(std::vector<uint8_t>& out, int32_t messageId, int32_t errorCode,
                           std::span<const uint8_t> data);

// A received packet's data before use: with an uncompressed length, the data
// are decompressed by the compressor of the header's type. Type 0 leaves the
// data as they are; no other compressor exists, so any other type fails with
// "Unknown CompressType "<n>"" (code 11276).
TzrStatus zrDecompressPacketData(const TzrTransportHeader& header, std::vector<uint8_t>& data);
// The same check without data: Ok when the packet's data are used as they
// came (as no compressor changes them), else the failure above.
TzrStatus zrCheckPacketCompression(const TzrTransportHeader& header);
