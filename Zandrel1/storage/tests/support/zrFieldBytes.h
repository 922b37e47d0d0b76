// Field values in their stored form, built byte by byte for the conversion,
// key and filter tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// The value's own bytes (numbers are stored little-endian, as in memory).
template <typename T>
Bytes Of(T v) {
  Bytes b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

// A short string of the given capacity: length byte, then the characters.
inline Bytes Short(const std::string& s, int units) {
  Bytes b(units + 1, 0);
  b[0] = static_cast<uint8_t>(s.size());
  std::memcpy(b.data() + 1, s.data(), s.size());
  return b;
}

// A zero-terminated string of the given capacity.
inline Bytes Null(const std::string& s, int units) {
  Bytes b(units + 1, 0);
  std::memcpy(b.data(), s.data(), s.size());
  return b;
}

// A zero-terminated UTF-16LE string of the given capacity.
inline Bytes Wide(const std::u16string& s, int units) {
  EXPECT_LE(s.size(), static_cast<size_t>(units));
  Bytes b((units + 1) * 2, 0);
  for (size_t i = 0; i < s.size(); ++i) b[2 * i] = s[i] & 0xFF, b[2 * i + 1] = s[i] >> 8;
  return b;
}
