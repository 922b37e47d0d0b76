// zr1xAutoIncEngine: the table's one 32-bit counter from which zrtAutoInc
// fields take their values, kept in the first 4 bytes of header area 2
// (offset 768 of block 0); a new table starts at 0.
//
// The counter is unsigned and never wraps: once it holds 4294967295,
// NextValue refuses with 9479 and leaves it unchanged, so that no value is
// handed out twice.
#pragma once

#include <cstdint>
#include <memory>

#include "zrsrSubEngine.h"

class TzrBaseAutoIncEngine : public TzrBaseSubEngine {
 public:
  static TzrStatus CreateForDictionary(TzrDataDictionary& dict, TzrBaseFile* dataFile, TzrBaseTransaction* tx,
                                       std::unique_ptr<TzrBaseAutoIncEngine>& engine);
  // Adds 1 (header fetched for modifying) and answers the new value.
  virtual TzrStatus NextValue(TzrBaseTransaction* tx, uint32_t& value) = 0;
  virtual TzrStatus GetValue(TzrBaseTransaction* tx, uint32_t& value) = 0;
  virtual TzrStatus SetValue(TzrBaseTransaction* tx, uint32_t value) = 0;

 protected:
  explicit TzrBaseAutoIncEngine(TzrBaseFile* file) : m_file(file) {}
  TzrBaseFile* const m_file;  // not owned
};

class Tzr1xAutoIncEngine final : public TzrBaseAutoIncEngine {
 public:
  static const TzrSubEngineClass& Class();
  const TzrSubEngineClass& ClassType() const override { return Class(); }
  explicit Tzr1xAutoIncEngine(TzrBaseFile* file) : TzrBaseAutoIncEngine(file) {}
  TzrStatus NextValue(TzrBaseTransaction* tx, uint32_t& value) override;
  TzrStatus GetValue(TzrBaseTransaction* tx, uint32_t& value) override;
  TzrStatus SetValue(TzrBaseTransaction* tx, uint32_t value) override;
};
