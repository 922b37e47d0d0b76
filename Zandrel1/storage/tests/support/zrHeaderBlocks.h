// What a table file's header says of its size, read from the file's bytes
// as the layout gives them (not through the engine): the block size index
// at offset 16 (0: 4096 bytes, 1: 8192, ...) and the block count, header
// block included, at offset 32, little-endian. For tests that cut a file
// short of what its header counts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

struct zrHeaderSize {
  uint32_t blockSize = 0;   // in bytes; 0 when the header could not be read
  uint32_t blocks = 0;      // the blocks the header counts
  uint64_t Bytes() const { return uint64_t(blockSize) * blocks; }
};

inline zrHeaderSize zrReadHeaderSize(const std::string& file) {
  uint8_t header[36] = {};
  std::ifstream in(file, std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return {};
  zrHeaderSize size;
  size.blockSize = 4096u << header[16];
  size.blocks = uint32_t(header[32]) | uint32_t(header[33]) << 8 | uint32_t(header[34]) << 16 |
                uint32_t(header[35]) << 24;
  return size;
}

// The canonical path of the last table file (".zr1") of `folder` as listed;
// empty without one. For folders that hold a single table.
inline std::string zrTableFileIn(const std::filesystem::path& folder) {
  std::string file;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.path().extension() == ".zr1") file = std::filesystem::canonical(e.path()).string();
  return file;
}
