// zrsdFilter: filters that decide, record buffer by record buffer, whether a
// record is visible to a cursor.
//
// Three kinds exist:
//   TzrCallbackFilter          asks a routine of the creator;
//   TzrSimpleExpressionFilter  evaluates an expression tree held in a compact
//                              binary buffer (layout below);
//   TzrFilterHub               combines filters: a record passes only when
//                              every member lets it pass.
// A filter is created inactive (an inactive filter lets every record pass),
// given the cursor's dictionary, activated by its owner and released through
// Release so that the owner's reference and a hub's membership stay
// consistent. A filter belongs to one cursor and is used by one thread at a
// time.
//
// Expression buffer (little-endian; offsets are unsigned 16-bit and wrap):
//
//   OFFSET SIZE MEANING
//   0      2    (not read)
//   2      2    total length of the buffer in bytes, header included
//   4      2    (not read)
//   6      2    node area start, from the buffer start
//   8      2    literal area start, from the buffer start
//
// A node sits at an offset within the node area (the root at 0) and begins
// with its class (u32) and operator (u32); 16-bit operands follow from node
// offset 8:
//
//   CLASS NAME     OPERANDS
//   1     unary    operand node
//   2     binary   left node, right node
//   3     compare  case-insensitive flag, partial length, left node, right node
//   4     field    field number, from 1
//   5     constant type code, size in bytes, literal offset
//   7     truth    value (non-zero = true)
//
// Operators: 1 blank, 2 not blank, 3 =, 4 <>, 5 >, 6 <, 7 >=, 8 <=, 9 not,
// 10 and, 11 or, 30 contains (substring test, no wildcards).
//
// The buffer is not trusted: a node or literal that lies outside the buffer,
// nesting deeper than kzrMaxFilterDepth, or a node graph whose shared
// sub-nodes would multiply the work beyond any sound tree, makes the record
// fail the filter; nothing is read outside the buffer or the record.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zrsdDataDictionary.h"

class TzrBaseFilterEngine;

// Deepest nesting of expression nodes that is evaluated.
inline constexpr int kzrMaxFilterDepth = 256;

// Stream form of a filter: 1 byte class-name length, the class name, then the
// kind's own part (for the expression filter: 1 byte version, always 1; 2
// bytes buffer length; the buffer). Streams are byte vectors; a reader takes
// the bytes and a position that it advances.
//
// A filter kind, as the filter class registry knows it: its class name and
// how a filter of the kind is made again from its stream form (positioned
// after the class name). createFromStream throws an engine exception when the
// kind cannot travel or the bytes end early.
struct TzrFilterClass {
  const char* className;
  std::unique_ptr<TzrBaseFilterEngine> (*createFromStream)(std::span<const uint8_t> data, size_t& position);
};

// Filter kinds by class name (compared without regard to case); guarded by
// its own lock; TzrSimpleExpressionFilter is registered at start-up.
// Registering a second kind under a name already present raises 10009.
void RegisterFilterEngine(const TzrFilterClass& kind);
// Removes the entry of the kind's class name.
void UnregisterFilterEngine(const TzrFilterClass& kind);
const TzrFilterClass* FindFilterEngine(std::string_view className);

class TzrBaseFilterEngine {
 public:
  virtual ~TzrBaseFilterEngine() = default;

  virtual bool IsActive() const { return m_active; }
  // Appends the stream form; 12289 for a kind that cannot travel.
  virtual TzrStatus SaveToStream(std::vector<uint8_t>& out) const;
  // A new filter of the same kind with the same content, dictionary and
  // active state.
  virtual std::unique_ptr<TzrBaseFilterEngine> Clone() const = 0;
  virtual void SetDictionary(const TzrDataDictionary* dictionary) { m_dictionary = dictionary; }
  // True when the record passes.
  virtual bool MatchRecord(const void* record) = 0;
  // filter must be this filter (else 10050); holder (the owner's reference,
  // which must hold this filter) is emptied, which frees this filter -> 0.
  // Nothing of this object may be touched after a successful Release.
  virtual TzrStatus Release(TzrBaseFilterEngine* filter, std::unique_ptr<TzrBaseFilterEngine>& holder);
  // filter none or this filter: it becomes active (inactive) -> 0; another
  // filter -> 10050.
  virtual TzrStatus Activate(TzrBaseFilterEngine* filter);
  virtual TzrStatus Deactivate(TzrBaseFilterEngine* filter);
  // Hook before the filters of a cursor are dropped.
  virtual void Detach() {}
  virtual bool IsLocal() const { return IsActive(); }
  virtual bool IsRemote() const { return !IsLocal(); }

  const TzrDataDictionary* Dictionary() const { return m_dictionary; }

 protected:
  const TzrDataDictionary* m_dictionary = nullptr;  // not owned
  bool m_active = false;
};

// Calls back into the creator for every record.
class TzrCallbackFilter final : public TzrBaseFilterEngine {
 public:
  using Callback = bool (*)(intptr_t userData, const void* record);
  TzrCallbackFilter(intptr_t userData, Callback callback);
  // Always throws an engine exception with 12289: a callback cannot travel.
  static std::unique_ptr<TzrBaseFilterEngine> CreateFromStream(std::span<const uint8_t> data, size_t& position);

  std::unique_ptr<TzrBaseFilterEngine> Clone() const override;
  bool MatchRecord(const void* record) override;

 private:
  Callback m_callback;
  intptr_t m_userData;
};

// Base of the expression filters.
class TzrBaseSimpleExpressionFilter : public TzrBaseFilterEngine {};

class TzrSimpleExpressionFilter final : public TzrBaseSimpleExpressionFilter {
 public:
  static const TzrFilterClass& Class();  // "TzrSimpleExpressionFilter"

  // Copies the buffer, its length taken from its offset 2; none or a length
  // of 0 gives a filter without expression (passes every record).
  explicit TzrSimpleExpressionFilter(const void* expression);
  // The same from bytes of known extent: a declared length beyond the bytes
  // is cut to them.
  explicit TzrSimpleExpressionFilter(std::span<const uint8_t> expression);
  // Reads the version byte (1, else throws std::runtime_error "Unknow stream
  // format"), the 16-bit length and the buffer; bytes that end early raise
  // 15498.
  static std::unique_ptr<TzrBaseFilterEngine> CreateFromStream(std::span<const uint8_t> data, size_t& position);

  // Class name, version 1, 16-bit length and the buffer -> 0.
  TzrStatus SaveToStream(std::vector<uint8_t>& out) const override;
  std::unique_ptr<TzrBaseFilterEngine> Clone() const override;
  bool MatchRecord(const void* record) override;

  const std::vector<uint8_t>& Expression() const { return m_expression; }

 private:
  std::vector<uint8_t> m_expression;  // empty = no expression
};

// A filter made of filters: a record passes when every member passes it.
class TzrFilterHub final : public TzrBaseFilterEngine {
 public:
  TzrFilterHub(std::unique_ptr<TzrBaseFilterEngine> first, std::unique_ptr<TzrBaseFilterEngine> second);
  // Always throws an engine exception with 12289.
  static std::unique_ptr<TzrBaseFilterEngine> CreateFromStream(std::span<const uint8_t> data, size_t& position);

  void AddFilter(std::unique_ptr<TzrBaseFilterEngine> filter);
  TzrBaseFilterEngine* GetFilter(int position) const;
  int FilterCount() const { return static_cast<int>(m_filters.size()); }

  bool IsActive() const override;
  bool IsLocal() const override;
  bool IsRemote() const override;
  std::unique_ptr<TzrBaseFilterEngine> Clone() const override;
  bool MatchRecord(const void* record) override;
  // The hub itself: as the base. A member: freed and removed; with one
  // member left the holder points to it and the hub is freed, with none the
  // holder is none and the hub is freed -> 0. Not a member: 10050.
  TzrStatus Release(TzrBaseFilterEngine* filter, std::unique_ptr<TzrBaseFilterEngine>& holder) override;
  TzrStatus Activate(TzrBaseFilterEngine* filter) override;
  TzrStatus Deactivate(TzrBaseFilterEngine* filter) override;
  void Detach() override;

 private:
  std::vector<std::unique_ptr<TzrBaseFilterEngine>> m_filters;
};
