// zr1xStreamEngine: named byte streams inside a table file, each in its own
// chain of "ZRSH" blocks. "DICT" holds the table definition; any other name is
// a user stream, found through a name map that is itself a stream ("SMAP").
//
// Roots, header area 1 (offset 512 of block 0):
//
//   OFFSET  SIZE  MEANING
//   0       4     first block of "DICT" (0 = no definition stored)
//   4       4     first block of the name map (0 = no user stream)
//
// Stream block ("ZRSH"), U = usable block size, little-endian:
//
//   OFFSET  SIZE    MEANING
//   0       4       "ZRSH"
//   4       4       block number
//   8       8       transaction number
//   16      4       next block of the stream; 4294967295 = last
//   20      4       tag: "DICT", "USER" or "SMAP"
//   24      4       length of the whole stream (first block; 0 in others)
//   28      4       first block of this stream
//   32      U - 32  data; a new block is zero from 32 to U
//
// A stream of n bytes takes max(1, ceil(n / (U - 32))) blocks. The first
// block of a stream keeps its number when the stream is rewritten, so roots
// never change.
//
// Name map: u32 count, then per name u8 length, the name, u32 first block;
// kept sorted by name without regard to case, names unique, at most 255
// characters, never "DICT".
//
// Stored lengths, chains and the map are checked while read: a chain that
// ends early, loops or leaves its stream gives 8962, never an overrun.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zrsrSubEngine.h"

using TzrMemoryStream = std::vector<uint8_t>;

// Whether a stream name is the table definition's ("DICT", in any case).
bool zrIsDictStream(const std::string& name);

class TzrBaseStreamEngine : public TzrBaseSubEngine {
 public:
  // The engine named in the file's header.
  static TzrStatus CreateForFile(TzrBaseFile* file, TzrBaseTransaction* tx, std::unique_ptr<TzrBaseStreamEngine>& engine);

  virtual TzrStatus FreeChain(TzrBaseTransaction* tx, uint32_t firstBlock) = 0;
  virtual TzrStatus ReadChain(TzrBaseTransaction* tx, uint32_t firstBlock, TzrMemoryStream& stream) = 0;
  // A new chain (root set to its first block) or the chain at root rewritten.
  virtual TzrStatus WriteChain(TzrBaseTransaction* tx, uint32_t& root, const TzrMemoryStream& stream, bool newChain,
                               const char tag[4]) = 0;
  // The user streams in map order, then "DICT" when stored.
  virtual TzrStatus GetStreamNames(TzrBaseTransaction* tx, std::vector<std::string>& names) = 0;
  // 8712 when the stream is not stored.
  virtual TzrStatus DeleteStream(TzrBaseTransaction* tx, const std::string& name) = 0;
  virtual TzrStatus ReadStream(TzrBaseTransaction* tx, const std::string& name, TzrMemoryStream& stream) = 0;
  virtual TzrStatus WriteStream(TzrBaseTransaction* tx, const std::string& name, const TzrMemoryStream& stream) = 0;

  TzrBaseFile* File() const { return m_file; }

 protected:
  explicit TzrBaseStreamEngine(TzrBaseFile* file) : m_file(file) {}
  TzrBaseFile* const m_file;  // not owned
};

class Tzr1xStreamEngine final : public TzrBaseStreamEngine {
 public:
  static const TzrSubEngineClass& Class();
  const TzrSubEngineClass& ClassType() const override { return Class(); }
  explicit Tzr1xStreamEngine(TzrBaseFile* file) : TzrBaseStreamEngine(file) {}

  TzrStatus FreeChain(TzrBaseTransaction* tx, uint32_t firstBlock) override;
  TzrStatus ReadChain(TzrBaseTransaction* tx, uint32_t firstBlock, TzrMemoryStream& stream) override;
  TzrStatus WriteChain(TzrBaseTransaction* tx, uint32_t& root, const TzrMemoryStream& stream, bool newChain,
                       const char tag[4]) override;
  TzrStatus GetStreamNames(TzrBaseTransaction* tx, std::vector<std::string>& names) override;
  TzrStatus DeleteStream(TzrBaseTransaction* tx, const std::string& name) override;
  TzrStatus ReadStream(TzrBaseTransaction* tx, const std::string& name, TzrMemoryStream& stream) override;
  TzrStatus WriteStream(TzrBaseTransaction* tx, const std::string& name, const TzrMemoryStream& stream) override;

 private:
  struct MapEntry {
    std::string name;
    uint32_t first;
  };
  TzrStatus ReadStreamBlock(TzrBaseTransaction* tx, bool forModify, uint32_t number, TzrBlockRef& block);
  TzrStatus NewStreamBlock(TzrBaseTransaction* tx, Tzr1xFileHeaderAccess* h, uint8_t* previous, TzrBlockRef& block);
  TzrStatus FreeBlocks(TzrBaseTransaction* tx, Tzr1xFileHeaderAccess* h, bool keepFirst, uint32_t first);
  TzrStatus WriteBlocks(TzrBaseTransaction* tx, Tzr1xFileHeaderAccess* h, const char tag[4], bool newChain,
                        const TzrMemoryStream& stream, uint32_t& root);
  TzrStatus ReadStreamMap(TzrBaseTransaction* tx, uint32_t mapRoot, std::vector<MapEntry>& map);
  TzrStatus WriteStreamMap(TzrBaseTransaction* tx, Tzr1xFileHeaderAccess* h, const std::vector<MapEntry>& map);
};
