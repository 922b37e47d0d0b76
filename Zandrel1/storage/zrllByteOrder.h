// zrllByteOrder: numbers stored in blocks and keys are little-endian whatever
// the host's byte order, at any alignment.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

// On a little-endian host the bytes are the value's own: one unaligned move.
inline uint16_t zrLoad16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline void zrStore16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline uint32_t zrLoad32(const uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  } else {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  }
}
inline uint64_t zrLoad64(const uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  } else {
    return uint64_t(zrLoad32(p)) | uint64_t(zrLoad32(p + 4)) << 32;
  }
}
inline void zrStore32(uint8_t* p, uint32_t v) {
  if constexpr (std::endian::native == std::endian::little)
    std::memcpy(p, &v, sizeof v);
  else
    for (int k = 0; k < 4; ++k) p[k] = uint8_t(v >> (8 * k));
}
inline void zrStore64(uint8_t* p, uint64_t v) {
  if constexpr (std::endian::native == std::endian::little)
    std::memcpy(p, &v, sizeof v);
  else
    for (int k = 0; k < 8; ++k) p[k] = uint8_t(v >> (8 * k));
}
