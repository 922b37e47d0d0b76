/*
 * Checks, lays out and takes apart the variable parts of the protocol's packets: lengths, name
 * fields, login records and combined replies. A login is built as plain name fields and numbers,
 * enciphered in place and followed by its vector and check value; the receiving side reverses this
 * and fills the record only when the check matches. Lengths that come from the wire are compared
 * with the bytes at hand before they are used.
 */
#include "zrllTransportCoding.h"

#include <cstring>

TzrStatus zrCheckTotalLength(const TzrTransportHeader& header, uint32_t packetLimit,
                             int32_t failCode) {
  // Added in 64 bits, because a limit near the top of 32 bits would wrap: 32 + 4294967295 would
  // become 31 and refuse every packet.
  const uint64_t most = uint64_t(zrPacketHeaderSize) + packetLimit;
  if (header.totalLength < zrPacketHeaderSize || header.totalLength > most)
    return TzrStatus::Error(failCode,
                            zrFormat("%s (packet length %u outside 32..%llu)",
                                     GetErrorText(failCode).c_str(), header.totalLength,
                                     static_cast<unsigned long long>(most)));
  return TzrStatus::Ok();
}

TzrStatus zrPutNameField(std::string_view text, uint8_t* out) {
  if (text.size() > 255)
    return TzrStatus::Error(zrecInvalidParameter,
                            zrFormat("%s (a name of %zu characters; at most 255 fit)",
                                     GetErrorText(zrecInvalidParameter).c_str(), text.size()));
  // Clears the whole field first, so no earlier contents of the buffer travel behind a short text.
  std::memset(out, 0, zrNameFieldSize);
  out[0] = uint8_t(text.size());
  std::memcpy(out + 1, text.data(), text.size());
  return TzrStatus::Ok();
}

std::string zrGetNameField(std::span<const uint8_t> field) {
  if (field.empty()) return std::string();
  size_t n = field[0];
  // A length byte of 20 in a span of 10 bytes gives the 9 characters present.
  if (n > field.size() - 1) n = field.size() - 1;
  return std::string(reinterpret_cast<const char*>(field.data() + 1), n);
}

TzrStatus zrEncipherLogin(const TzrLoginRecord& record, TzrBlowFishRC4& cipher,
                          std::vector<uint8_t>& out) {
  out.assign(zrSessionOpenDataSize, 0);
  uint8_t* p = out.data();
  ZR_RETURN_IF_ERROR(zrPutNameField(record.userName, p));
  ZR_RETURN_IF_ERROR(zrPutNameField(record.password, p + 256));
  zrStore32(p + 512, uint32_t(record.timeoutMs));
  zrStore32(p + 516, uint32_t(record.clientVersion));
  uint32_t iv[2], check[2];
  // The order matters: the vector starts the cipher, and the check value is taken once the 520
  // bytes have passed through it.
  cipher.StartNewIV(iv);
  cipher.Encrypt(p, zrLoginRecordSize);
  cipher.GetCheckValue(check);
  zrStore32(p + 520, iv[0]);
  zrStore32(p + 524, iv[1]);
  zrStore32(p + 528, check[0]);
  zrStore32(p + 532, check[1]);
  return TzrStatus::Ok();
}

TzrStatus zrDecipherLogin(std::span<const uint8_t> data, TzrBlowFishRC4& cipher,
                          TzrLoginRecord& record) {
  // A wrong size gives the same code as a failed check, so the caller cannot tell them apart.
  if (data.size() != zrSessionOpenDataSize) return TzrStatus::Error(zrecUnknownUserOrPassword);
  uint8_t plain[zrLoginRecordSize];
  // Deciphering works in place, so it is done on a copy and the received data stay as they came.
  std::memcpy(plain, data.data(), zrLoginRecordSize);
  uint32_t check[2];
  cipher.StartWithIV(zrLoad32(data.data() + 520), zrLoad32(data.data() + 524));
  cipher.Decrypt(plain, zrLoginRecordSize);
  cipher.GetCheckValue(check);
  const bool match =
      check[0] == zrLoad32(data.data() + 528) && check[1] == zrLoad32(data.data() + 532);
  if (!match) {
    std::memset(plain, 0, sizeof plain);
    return TzrStatus::Error(zrecUnknownUserOrPassword);
  }
  record.userName = zrGetNameField(std::span<const uint8_t>(plain, 256));
  record.password = zrGetNameField(std::span<const uint8_t>(plain + 256, 256));
  record.timeoutMs = int32_t(zrLoad32(plain + 512));
  record.clientVersion = int32_t(zrLoad32(plain + 516));
  std::memset(plain, 0, sizeof plain);  // the password leaves no copy behind
  return TzrStatus::Ok();
}

TzrStatus zrSplitCombinedReply(std::span<const uint8_t> data,
                               std::vector<TzrCombinedEntry>& entries) {
  entries.clear();
  size_t pos = 0;
  while (pos < data.size()) {
    const size_t left = data.size() - pos;
    if (left < zrCombinedEntryHeaderSize)
      return TzrStatus::Error(zrecLostCommunication,
                              zrFormat("Combined reply: %zu stray bytes at offset %zu", left, pos));
    const uint8_t* p = data.data() + pos;
    // Read as signed: a size with its top bit set turns negative and fails the lower bound below.
    const int32_t size = int32_t(zrLoad32(p + 4));
    // The minimum of 12 also guarantees that pos advances, so the loop ends. An entry of size 20
    // has 8 data bytes.
    if (size < int32_t(zrCombinedEntryHeaderSize) || size_t(size) > left)
      return TzrStatus::Error(
          zrecLostCommunication,
          zrFormat("Combined reply: entry at offset %zu has size %d (%zu bytes left)", pos, size,
                   left));
    TzrCombinedEntry e;
    e.messageId = int32_t(zrLoad32(p));
    e.errorCode = int32_t(zrLoad32(p + 8));
    e.data = data.subspan(pos + zrCombinedEntryHeaderSize, size_t(size) - zrCombinedEntryHeaderSize);
    entries.push_back(e);
    pos += size_t(size);
    // Only an error in the first entry ends the walk; after an error in a later one the following
    // entries are still read.
    if (entries.size() == 1 && e.errorCode != 0) break;
  }
  return TzrStatus::Ok();
}

// data must not point into out, since the resize may move the buffer. Five data bytes give an
// entry size of 17.
void zrAppendCombinedEntry(std::vector<uint8_t>& out, int32_t messageId, int32_t errorCode,
                           std::span<const uint8_t> data) {
  const size_t at = out.size();
  out.resize(at + zrCombinedEntryHeaderSize + data.size());
  zrStore32(out.data() + at, uint32_t(messageId));
  zrStore32(out.data() + at + 4, uint32_t(zrCombinedEntryHeaderSize + data.size()));
  zrStore32(out.data() + at + 8, uint32_t(errorCode));
  if (!data.empty()) std::memcpy(out.data() + at + 12, data.data(), data.size());
}

TzrStatus zrDecompressPacketData(const TzrTransportHeader& header, std::vector<uint8_t>& data) {
  return zrCheckPacketCompression(header);
}

TzrStatus zrCheckPacketCompression(const TzrTransportHeader& header) {
  // Either field being 0 is enough to take the data as they are, so a sender may name a
  // compression type on a packet it left uncompressed.
  if (header.uncompressedLength == 0 || header.compressType == 0) return TzrStatus::Ok();
  return TzrStatus::Error(zrecLostCommunication,
                          zrFormat("Unknown CompressType \"%d\"", int(header.compressType)));
}
