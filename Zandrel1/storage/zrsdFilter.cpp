/*
 * Decides whether a record passes a cursor's filters and keeps the registry that rebuilds filters
 * from streams by class name. An expression filter stores its binary buffer unchanged; each
 * MatchRecord call builds a short-lived Evaluator that walks the node tree from the root, fetches
 * operands from the record through the dictionary or from the literal area, and compares them by
 * the left operand's type. A hub asks its members in turn and stops at the first refusal. The
 * dictionary must be set before field nodes can yield values, and releasing a filter goes through
 * the owner's holder because it may destroy the object being called.
 */
#include "zrsdFilter.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <strings.h>

#include "zrllCollation.h"
#include "zrsdConvert.h"
#include "zrsdNamedRegistry.h"

// --- Filter class registry ---------------------------------------------------

namespace {

// The registry is a function-local static, built on first use. The start-up object at the end
// registers during static initialization, and this makes that work whatever order the program's
// translation units are initialized in.
TzrNamedRegistry<TzrFilterClass>& Registry() {
  static TzrNamedRegistry<TzrFilterClass> registry;
  return registry;
}

}  // namespace

void RegisterFilterEngine(const TzrFilterClass& kind) { Registry().Add(kind, kind.className); }

// The entry is matched by class name without regard to case, not by the address of the kind or its
// creation routine, so a different TzrFilterClass object with the same name removes it too.
void UnregisterFilterEngine(const TzrFilterClass& kind) {
  Registry().RemoveIf([&](const TzrFilterClass& k) { return strcasecmp(k.className, kind.className) == 0; });
}

const TzrFilterClass* FindFilterEngine(std::string_view className) { return Registry().Find(className); }

// --- Base filter -----------------------------------------------------------

TzrStatus TzrBaseFilterEngine::SaveToStream(std::vector<uint8_t>&) const {
  return TzrStatus::Error(zrecCapabilityNotSupported);
}

// The handle is checked before the holder, so a foreign handle is an ordinary error and does not
// trip the assert. The test after the assert repeats the condition for builds in which asserts are
// compiled out. Once the holder is reset, this object is gone and only the status may be returned.
TzrStatus TzrBaseFilterEngine::Release(TzrBaseFilterEngine* filter, std::unique_ptr<TzrBaseFilterEngine>& holder) {
  if (filter != this) return TzrStatus::Error(zrecInvalidFilterHandle);
  assert(holder.get() == this && "the holder must hold the filter it releases");
  if (holder.get() != this) return TzrStatus::Error(zrecInvalidFilterHandle);
  holder.reset();  // frees this filter
  return TzrStatus::Ok();
}

// A null handle addresses whichever filter receives the call. A foreign handle is refused without
// changing the state, which lets a hub offer one handle to its members in turn until one accepts
// it.
TzrStatus TzrBaseFilterEngine::Activate(TzrBaseFilterEngine* filter) {
  if (filter && filter != this) return TzrStatus::Error(zrecInvalidFilterHandle);
  m_active = true;
  return TzrStatus::Ok();
}

TzrStatus TzrBaseFilterEngine::Deactivate(TzrBaseFilterEngine* filter) {
  if (filter && filter != this) return TzrStatus::Error(zrecInvalidFilterHandle);
  m_active = false;
  return TzrStatus::Ok();
}

// --- Callback filter ---------------------------------------------------------

TzrCallbackFilter::TzrCallbackFilter(intptr_t userData, Callback callback)
    : m_callback(callback), m_userData(userData) {}

std::unique_ptr<TzrBaseFilterEngine> TzrCallbackFilter::CreateFromStream(std::span<const uint8_t>, size_t&) {
  throw EzrBaseException(zrecCapabilityNotSupported);
}

// The copy calls the same routine with the same user data, so whatever that value refers to must
// stay valid as long as either filter is in use.
std::unique_ptr<TzrBaseFilterEngine> TzrCallbackFilter::Clone() const {
  auto copy = std::make_unique<TzrCallbackFilter>(m_userData, m_callback);
  copy->m_dictionary = m_dictionary;
  copy->m_active = m_active;
  return copy;
}

bool TzrCallbackFilter::MatchRecord(const void* record) {
  if (!IsActive() || !m_callback) return true;
  return m_callback(m_userData, record);
}

// --- Expression evaluation ---------------------------------------------------

namespace {

enum NodeClass : uint32_t { kUnary = 1, kBinary = 2, kCompare = 3, kField = 4, kConstant = 5, kTruth = 7 };
enum Operator : uint32_t {
  kIsBlank = 1, kNotBlank = 2, kEqual = 3, kNotEqual = 4, kGreater = 5, kLess = 6,
  kGreaterEqual = 7, kLessEqual = 8, kNot = 9, kAnd = 10, kOr = 11, kContains = 30,
};
// These codes are the expression buffer's own numbering for literals and are separate from the zrt
// field types. A Value's kind can therefore only be interpreted together with isConstant.
enum ConstantCode : int {
  kcString = 1, kcDate = 2, kcBoolean = 4, kcInt16 = 5, kcInt32 = 6, kcDouble = 7, kcTime = 10,
  kcDateTime = 11, kcWord16 = 12, kcWord32 = 13, kcExtended = 14, kcInt64 = 18,
};

// An operand value as evaluation carries it.
struct Value {
  int kind = -1;          // field type (field) or constant type code (constant)
  bool isConstant = false;
  bool isNull = false;
  uint16_t units = 0;     // field units (short string: current length) or constant size
  const uint8_t* data = nullptr;
  size_t avail = 0;       // bytes readable at data
};

using zr::Load;

// Bytes a constant of this code needs; 0 for the string (any size).
size_t ConstantWidth(int code) {
  switch (code) {
    case kcBoolean: case kcInt16: case kcWord16: return 2;
    case kcDate: case kcInt32: case kcTime: case kcWord32: return 4;
    case kcDouble: case kcDateTime: case kcInt64: return 8;
    case kcExtended: return 10;
    default: return 0;
  }
}

enum class Method { Text, DateTime, Boolean, Integer, Float, Bytes };

Method MethodOf(const Value& v) {
  if (v.isConstant) {
    switch (v.kind) {
      case kcString: return Method::Text;
      case kcDate: case kcTime: case kcDateTime: return Method::DateTime;
      case kcBoolean: return Method::Boolean;
      case kcInt16: case kcInt32: case kcWord16: case kcWord32: case kcInt64: return Method::Integer;
      case kcDouble: case kcExtended: return Method::Float;
      default: return Method::Bytes;
    }
  }
  switch (v.kind) {
    case zrtChar: case zrtShortString: case zrtNullString: case zrtWideString: return Method::Text;
    case zrtDate: case zrtTime: case zrtDateTime: case zrtInterval: return Method::DateTime;
    case zrtBoolean: return Method::Boolean;
    case zrtByte: case zrtWord16: case zrtWord32: case zrtInt8: case zrtInt16: case zrtInt32:
    case zrtInt64: case zrtAutoInc: case zrtRecRev: return Method::Integer;
    case zrtSingle: case zrtDouble: case zrtExtended: case zrtCurrency: return Method::Float;
    default: return Method::Bytes;
  }
}

// Each reader answers nullopt for a value of a kind its method does not read
// (a mixed comparison, which then is false).
std::optional<std::string> ReadText(const Value& v) {
  const char* c = reinterpret_cast<const char*>(v.data);
  if (v.isConstant) {
    if (v.kind != kcString) return std::nullopt;
    return std::string(c, strnlen(c, v.avail));
  }
  switch (v.kind) {
    case zrtChar: case zrtShortString: return std::string(c, std::min<size_t>(v.units, v.avail));
    case zrtNullString: return std::string(c, strnlen(c, v.avail));
    case zrtWideString:
      return zr::WideToCp1252(zr::ReadWideLE(v.data, zr::WideLengthLE(v.data, v.avail / 2)));
    default: return std::nullopt;
  }
}

// Dates, times and date-times all come out as milliseconds, so a date field can be compared with a
// date-time constant. Constant codes are first mapped to the matching field type, because the
// conversion is chosen by field type.
std::optional<double> ReadMilliseconds(const Value& v) {
  const int kind = v.kind;
  if (v.isConstant ? kind == kcDate : kind == zrtDate) return zr::StoredMilliseconds(zrtDate, v.data);
  if (v.isConstant ? kind == kcTime : kind == zrtTime) return zr::StoredMilliseconds(zrtTime, v.data);
  if (v.isConstant ? kind == kcDateTime : (kind == zrtDateTime || kind == zrtInterval))
    return zr::StoredMilliseconds(zrtDateTime, v.data);
  return std::nullopt;
}

// A boolean literal occupies two bytes in the buffer while a boolean field occupies one, hence the
// different loads.
std::optional<bool> ReadBoolean(const Value& v) {
  if (v.isConstant ? v.kind == kcBoolean : false) return Load<uint16_t>(v.data) != 0;
  if (!v.isConstant && v.kind == zrtBoolean) return v.data[0] != 0;
  return std::nullopt;
}

// Everything is widened to 64 signed bits before comparing, so signedness does not distort the
// order: a 32-bit unsigned 4294967295 stays greater than a signed -1, although their four bytes
// are the same.
std::optional<int64_t> ReadInteger(const Value& v) {
  if (v.isConstant) {
    switch (v.kind) {
      case kcInt16: return Load<int16_t>(v.data);
      case kcInt32: return Load<int32_t>(v.data);
      case kcWord16: return Load<uint16_t>(v.data);
      case kcWord32: return Load<uint32_t>(v.data);
      case kcInt64: return Load<int64_t>(v.data);
      default: return std::nullopt;
    }
  }
  switch (v.kind) {
    case zrtByte: return v.data[0];
    case zrtWord16: return Load<uint16_t>(v.data);
    case zrtWord32: case zrtAutoInc: case zrtRecRev: return Load<uint32_t>(v.data);
    case zrtInt8: return static_cast<int8_t>(v.data[0]);
    case zrtInt16: return Load<int16_t>(v.data);
    case zrtInt32: return Load<int32_t>(v.data);
    case zrtInt64: return Load<int64_t>(v.data);
    default: return std::nullopt;
  }
}

std::optional<long double> ReadFloat(const Value& v) {
  if (v.isConstant) {
    if (v.kind == kcDouble) return Load<double>(v.data);
    if (v.kind == kcExtended) return zr::ReadExtended(v.data);
    return std::nullopt;
  }
  switch (v.kind) {
    case zrtSingle: return Load<float>(v.data);
    case zrtDouble: return Load<double>(v.data);
    case zrtExtended: return zr::ReadExtended(v.data);
    // Currency is stored as an integer count of ten-thousandths: a stored 12345 reads as 1.2345.
    case zrtCurrency: return static_cast<long double>(Load<int64_t>(v.data)) / 10000.0L;
    default: return std::nullopt;
  }
}

// Minimum bytes a field value of this type must offer before it is read.
size_t FieldWidth(int type) {
  switch (type) {
    case zrtBoolean: case zrtChar: case zrtByte: case zrtInt8: return 1;
    case zrtWideChar: case zrtWord16: case zrtInt16: return 2;
    case zrtWord32: case zrtInt32: case zrtAutoInc: case zrtRecRev: case zrtSingle: case zrtDate: case zrtTime: return 4;
    case zrtInt64: case zrtDouble: case zrtCurrency: case zrtDateTime: case zrtInterval: return 8;
    case zrtExtended: return 10;
    default: return 0;
  }
}

// Evaluates one expression against one record. It keeps references to the buffer, dictionary and
// record, so it must not outlive them. The invalid flag and the visit count belong to a single
// run, so a new object is needed for each record.
class Evaluator {
 public:
  Evaluator(const std::vector<uint8_t>& expression, const TzrDataDictionary* dict, const void* record)
      : m_buf(expression), m_dict(dict), m_record(record) {
    m_length = expression.size();
    uint16_t nodes = 0, literals = 0;
    // Both header words must be readable, so a buffer shorter than 10 bytes is invalid from the
    // start and refuses the record.
    if (!Read16(6, nodes) || !Read16(8, literals)) m_invalid = true;
    m_nodeStart = nodes;
    m_literalStart = literals;
  }

  // The record's verdict: the root node's value; a malformed expression
  // refuses the record.
  bool Run() {
    if (m_invalid) return false;
    const bool result = Node(0, nullptr, 0);
    return result && !m_invalid;
  }

 private:
  bool Read16(size_t at, uint16_t& v) {
    // Every read of a header or node word is checked against the buffer's length here; a read past
    // the end marks the whole expression invalid, not just the node.
    if (at + 2 > m_length) return Fail();
    v = Load<uint16_t>(m_buf.data() + at);
    return true;
  }
  bool Read32(size_t at, uint32_t& v) {
    if (at + 4 > m_length) return Fail();
    v = Load<uint32_t>(m_buf.data() + at);
    return true;
  }
  bool Fail() {
    m_invalid = true;
    return false;
  }
  // Buffer position of a node offset (offsets wrap at 65536).
  size_t NodeAt(uint16_t off) const { return static_cast<uint16_t>(m_nodeStart + off); }

  // The return value is the truth of a logical node, or for a field or constant whether its
  // operand could be obtained. The operand itself goes to value; callers that need only the truth
  // pass null.
  bool Node(uint16_t off, Value* value, int depth) {
    if (value) *value = Value{};
    if (m_invalid) return false;  // the verdict is made: stop at once
    // The depth limit also ends cycles, such as a node that names itself as operand. The visit
    // limit handles wide sharing: twenty nested "and" nodes that each name the next node twice
    // would otherwise cost over two million visits while staying shallow.
    if (depth > kzrMaxFilterDepth || ++m_visits > kMaxVisits) return Fail();
    const size_t at = NodeAt(off);
    uint32_t cls = 0, op = 0;
    if (!Read32(at, cls) || !Read32(at + 4, op)) return false;
    switch (cls) {
      case kUnary: {
        uint16_t operand;
        if (!Read16(at + 8, operand)) return false;
        Value v;
        // A true return means the operand was obtained, so the blank tests can look at its null
        // flag. "Not" succeeds only on the other path, where the operand was false.
        if (Node(operand, &v, depth + 1)) {
          if (op == kIsBlank) return v.isNull;
          if (op == kNotBlank) return !v.isNull;
          return false;
        }
        // Without the invalid test, "not" would turn a malformed operand, which returns false,
        // into a match.
        return op == kNot && !m_invalid;
      }
      case kBinary: {
        uint16_t left, right;
        if (!Read16(at + 8, left) || !Read16(at + 10, right)) return false;
        // "And" and "or" stop as soon as the left side decides, so the right side is then neither
        // visited nor checked for malformed nodes.
        if (op == kAnd) return Node(left, nullptr, depth + 1) && Node(right, nullptr, depth + 1);
        if (op == kOr) return Node(left, nullptr, depth + 1) || Node(right, nullptr, depth + 1);
        // The comparison operators may also appear in a binary node; they then run with full
        // length and with case respected.
        return Compare(op, left, right, 0, false, depth);
      }
      case kCompare: {
        uint16_t caseFlag, partial, left, right;
        if (!Read16(at + 8, caseFlag) || !Read16(at + 10, partial) || !Read16(at + 12, left) ||
            !Read16(at + 14, right))
          return false;
        return Compare(op, left, right, partial, caseFlag != 0, depth);
      }
      case kField: {
        uint16_t number;
        if (!Read16(at + 8, number)) return false;
        if (!m_dict) return false;
        // Without a value slot, as directly under "and" or "or", the answer is only whether the
        // field number exists; the field's content is not read.
        if (!value) return number >= 1 && number <= m_dict->FieldCount();
        return FieldValue(number, *value);
      }
      case kConstant: {
        uint16_t code, size, literal;
        if (!Read16(at + 8, code) || !Read16(at + 10, size) || !Read16(at + 12, literal)) return false;
        // The literal position wraps at 65536 in the same way as node offsets.
        const size_t lit = static_cast<uint16_t>(m_literalStart + literal);
        // The size must also suit the type: a kcDouble constant that declares 4 bytes fails, since
        // the reader would load 8.
        if (lit + size > m_length || size < ConstantWidth(code)) return Fail();
        if (value) {
          value->kind = code;
          value->isConstant = true;
          value->units = size;
          value->data = m_buf.data() + lit;
          value->avail = size;
        }
        return true;
      }
      case kTruth: {
        uint16_t v;
        if (!Read16(at + 8, v)) return false;
        return v != 0;
      }
      default:
        return false;
    }
  }

  // Field numbers in the expression start at 1, dictionary positions at 0. An unknown field makes
  // only this operand false, whereas a field too short for its type invalidates the expression.
  bool FieldValue(uint16_t number, Value& value) {
    TzrFieldType type;
    uint16_t units;
    bool isNull;
    const uint8_t* data;
    if (!m_dict->GetFieldInfo(number - 1, m_record, type, units, isNull, data)) return false;
    if (!m_record) {  // no record: every field reads as null
      value.kind = type;
      value.units = units;
      value.isNull = true;
      return true;
    }
    const TzrFieldDescriptor& f = *m_dict->Field(number - 1);
    size_t avail = static_cast<size_t>(f.length);
    // The length byte is part of the field's length but lies before data, so a field of length 21
    // leaves 20 readable bytes.
    if (type == zrtShortString && avail > 0) --avail;  // data points after the length byte
    if (avail < FieldWidth(type)) return Fail();
    value.kind = type;
    value.units = units;
    value.isNull = isNull;
    value.data = data;
    value.avail = avail;
    return true;
  }

  // Nulls are settled before any data is read: null equals null and sorts below every value. A
  // null field is thus less than any constant, and "contains" holds when both sides are null.
  bool Compare(uint32_t op, uint16_t leftNode, uint16_t rightNode, uint16_t partial, bool ignoreCase, int depth) {
    Value left, right;
    if (!Node(leftNode, &left, depth + 1) || !Node(rightNode, &right, depth + 1)) return false;
    int result;
    if (left.isNull || right.isNull) {
      result = left.isNull == right.isNull ? 0 : (left.isNull ? -1 : 1);
    } else {
      std::optional<int> typed = TypedCompare(op, left, right, partial, ignoreCase);
      // Operands of kinds that do not mix give false for every operator, "not equal" included. The
      // expression stays valid, so an enclosing "not" turns that false into true.
      if (!typed) return false;
      result = *typed;
    }
    switch (op) {
      case kEqual: case kContains: return result == 0;
      case kNotEqual: return result != 0;
      case kGreater: return result > 0;
      case kLess: return result < 0;
      case kGreaterEqual: return result >= 0;
      case kLessEqual: return result <= 0;
      default: return false;
    }
  }

  // The left operand picks the method and the right one must be readable by it: an integer field
  // against a kcDouble constant gives no result. Otherwise the sign gives the order, and for
  // "contains" 0 means found.
  static std::optional<int> TypedCompare(uint32_t op, const Value& l, const Value& r, uint16_t partial,
                                         bool ignoreCase) {
    switch (MethodOf(l)) {
      case Method::Text: {
        std::optional<std::string> a = ReadText(l), b = ReadText(r);
        if (!a || !b) return std::nullopt;
        // Partial length cuts both sides before any test. With 3, "Smith" equals "Smiley", and
        // "abcdef" no longer contains "def".
        if (partial > 0) {
          if (a->size() > partial) a->resize(partial);
          if (b->size() > partial) b->resize(partial);
        }
        if (op == kContains) {
          if (ignoreCase) *a = zr::Cp1252LowerCopy(*a), *b = zr::Cp1252LowerCopy(*b);
          // An empty search text is found in every text.
          return a->find(*b) != std::string::npos ? 0 : -1;
        }
        if (ignoreCase) return zr::CompareText8(zr::kzrDefaultLocaleId, zr::zrCmpIgnoreCase, *a, *b);
        // Case-sensitive equality is decided by the bytes, and ordering by the collation. Two
        // different texts that the collation ranks equal therefore satisfy >= and <= but not =.
        // Comparing lengths first is enough here, because only zero or non-zero matters to these
        // two operators.
        if (op == kEqual || op == kNotEqual) {
          const uint16_t la = static_cast<uint16_t>(a->size()), lb = static_cast<uint16_t>(b->size());
          if (la != lb) return la < lb ? -1 : 1;
          const int c = std::memcmp(a->data(), b->data(), la);
          return c < 0 ? -1 : (c > 0 ? 1 : 0);
        }
        return zr::CompareText8(zr::kzrDefaultLocaleId, 0, *a, *b);
      }
      case Method::DateTime: {
        std::optional<double> a = ReadMilliseconds(l), b = ReadMilliseconds(r);
        if (!a || !b) return std::nullopt;
        return zr::CompareTotal(*a, *b);
      }
      case Method::Boolean: {
        std::optional<bool> a = ReadBoolean(l), b = ReadBoolean(r);
        if (!a || !b) return std::nullopt;
        return static_cast<int>(*a) - static_cast<int>(*b);
      }
      case Method::Integer: {
        std::optional<int64_t> a = ReadInteger(l), b = ReadInteger(r);
        if (!a || !b) return std::nullopt;
        return *a < *b ? -1 : (*a > *b ? 1 : 0);
      }
      case Method::Float: {
        std::optional<long double> a = ReadFloat(l), b = ReadFloat(r);
        if (!a || !b) return std::nullopt;
        return zr::CompareTotal(*a, *b);
      }
      case Method::Bytes:
      default: {
        // Only the bytes both sides have are compared, so values that agree over the shorter
        // length count as equal. The test for zero keeps memcmp from being called with null data
        // pointers.
        const size_t n = std::min(l.avail, r.avail);
        const int c = n ? std::memcmp(l.data, r.data, n) : 0;
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
      }
    }
  }

  const std::vector<uint8_t>& m_buf;
  size_t m_length;  // bytes of the expression that may be read
  const TzrDataDictionary* m_dict;
  const void* m_record;
  uint16_t m_nodeStart = 0;
  uint16_t m_literalStart = 0;
  bool m_invalid = false;  // set when the expression points outside itself or nests too deep
  // Node visits for one record. A buffer of at most 65535 bytes holds fewer
  // than 6600 nodes, so a sound tree never comes near the bound; a node graph
  // that shares sub-nodes to multiply the work is refused instead.
  static constexpr int kMaxVisits = 100000;
  int m_visits = 0;
};

}  // namespace

// --- Expression filter ---------------------------------------------------------

const TzrFilterClass& TzrSimpleExpressionFilter::Class() {
  static const TzrFilterClass cls{"TzrSimpleExpressionFilter", &TzrSimpleExpressionFilter::CreateFromStream};
  return cls;
}

// A bare pointer carries no extent, so the caller must provide at least 4 readable bytes and as
// many as the word at offset 2 declares.
TzrSimpleExpressionFilter::TzrSimpleExpressionFilter(const void* expression) {
  if (!expression) return;
  const auto* p = static_cast<const uint8_t*>(expression);
  const uint16_t length = Load<uint16_t>(p + 2);
  if (length == 0) return;
  m_expression.assign(p, p + length);
}

TzrSimpleExpressionFilter::TzrSimpleExpressionFilter(std::span<const uint8_t> expression) {
  if (expression.empty()) return;
  size_t length = expression.size();
  // Bytes too few to hold the length word are kept as they are. The filter then has an expression,
  // but one without a complete header, so while active it refuses every record instead of passing
  // them all.
  if (length >= 4) {
    const uint16_t declared = Load<uint16_t>(expression.data() + 2);
    if (declared == 0) return;
    // The smaller length wins: 100 declared with 60 bytes present keeps 60, and 60 declared with
    // 100 present drops the last 40.
    length = std::min<size_t>(declared, length);
  }
  m_expression.assign(expression.begin(), expression.begin() + static_cast<std::ptrdiff_t>(length));
}

std::unique_ptr<TzrBaseFilterEngine> TzrSimpleExpressionFilter::CreateFromStream(std::span<const uint8_t> data,
                                                                                 size_t& position) {
  // Testing the position against the size first keeps the unsigned subtraction from wrapping to a
  // huge value.
  if (position > data.size() || data.size() - position < 1) throw EzrBaseException(zrecIncompatibleStream);
  const uint8_t version = data[position];
  // The version is judged before the length word is required, so an unknown version is reported as
  // such even when the stream ends right after it.
  if (version != 1) throw std::runtime_error("Unknow stream format");
  if (data.size() - position < 3) throw EzrBaseException(zrecIncompatibleStream);
  const uint16_t length = Load<uint16_t>(data.data() + position + 1);
  if (data.size() - position - 3 < length) throw EzrBaseException(zrecIncompatibleStream);
  auto filter = std::make_unique<TzrSimpleExpressionFilter>(data.subspan(position + 3, length));
  // The position moves only on success, and by the stream's own length even if the buffer declares
  // less. From 26, just after this class's name, a 40-byte buffer leads to 69.
  position += 3 + length;
  return filter;
}

TzrStatus TzrSimpleExpressionFilter::SaveToStream(std::vector<uint8_t>& out) const {
  const std::string_view name = Class().className;
  out.push_back(static_cast<uint8_t>(name.size()));
  out.insert(out.end(), name.begin(), name.end());
  out.push_back(1);  // version
  // The constructors limit an expression to what a 16-bit length can declare, so the cast loses
  // nothing. The low byte goes first, matching the load in CreateFromStream.
  const uint16_t length = static_cast<uint16_t>(m_expression.size());
  out.push_back(static_cast<uint8_t>(length));
  out.push_back(static_cast<uint8_t>(length >> 8));
  out.insert(out.end(), m_expression.begin(), m_expression.end());
  return TzrStatus::Ok();
}

std::unique_ptr<TzrBaseFilterEngine> TzrSimpleExpressionFilter::Clone() const {
  auto copy = std::make_unique<TzrSimpleExpressionFilter>(std::span<const uint8_t>(m_expression));
  copy->m_dictionary = m_dictionary;
  copy->m_active = m_active;
  return copy;
}

bool TzrSimpleExpressionFilter::MatchRecord(const void* record) {
  if (!IsActive() || m_expression.empty()) return true;
  // A field node gives false while no dictionary is set, so comparisons on fields then fail.
  return Evaluator(m_expression, m_dictionary, record).Run();
}

// --- Hub -----------------------------------------------------------------------

TzrFilterHub::TzrFilterHub(std::unique_ptr<TzrBaseFilterEngine> first, std::unique_ptr<TzrBaseFilterEngine> second) {
  if (first) m_filters.push_back(std::move(first));
  if (second) m_filters.push_back(std::move(second));
}

std::unique_ptr<TzrBaseFilterEngine> TzrFilterHub::CreateFromStream(std::span<const uint8_t>, size_t&) {
  throw EzrBaseException(zrecCapabilityNotSupported);
}

void TzrFilterHub::AddFilter(std::unique_ptr<TzrBaseFilterEngine> filter) {
  if (filter) m_filters.push_back(std::move(filter));
}

TzrBaseFilterEngine* TzrFilterHub::GetFilter(int position) const {
  if (position < 0 || position >= FilterCount()) return nullptr;
  return m_filters[static_cast<size_t>(position)].get();
}

bool TzrFilterHub::IsActive() const {
  return std::any_of(m_filters.begin(), m_filters.end(), [](const auto& f) { return f->IsActive(); });
}
bool TzrFilterHub::IsLocal() const {
  return std::any_of(m_filters.begin(), m_filters.end(), [](const auto& f) { return f->IsLocal(); });
}
// A hub can be local and remote at once: with default members, one active and one inactive, both
// answers are true. An empty hub answers false to both, so neither may be derived from the other.
bool TzrFilterHub::IsRemote() const {
  return std::any_of(m_filters.begin(), m_filters.end(), [](const auto& f) { return f->IsRemote(); });
}

// Members are cloned one by one, so the copy owns its own filters, and each keeps its own
// dictionary and active state.
std::unique_ptr<TzrBaseFilterEngine> TzrFilterHub::Clone() const {
  auto copy = std::make_unique<TzrFilterHub>(nullptr, nullptr);
  for (const auto& f : m_filters) copy->AddFilter(f->Clone());
  copy->m_dictionary = m_dictionary;
  copy->m_active = m_active;
  return copy;
}

// The hub does not test its own active state; inactive members pass the record themselves. An
// empty hub passes every record.
bool TzrFilterHub::MatchRecord(const void* record) {
  for (const auto& f : m_filters)
    if (!f->MatchRecord(record)) return false;
  return true;
}

// Only direct members are searched; a filter inside a nested hub is reported as an invalid handle.
// The holder is checked before the erase, so a wrong holder leaves the membership unchanged.
TzrStatus TzrFilterHub::Release(TzrBaseFilterEngine* filter, std::unique_ptr<TzrBaseFilterEngine>& holder) {
  if (filter == this) return TzrBaseFilterEngine::Release(filter, holder);
  auto it = std::find_if(m_filters.begin(), m_filters.end(), [&](const auto& f) { return f.get() == filter; });
  if (it == m_filters.end()) return TzrStatus::Error(zrecInvalidFilterHandle);
  assert(holder.get() == this && "the holder must hold the hub");
  if (holder.get() != this) return TzrStatus::Error(zrecInvalidFilterHandle);
  m_filters.erase(it);  // frees the member
  if (m_filters.size() == 1) {
    // The survivor is moved into a local before the holder lets go of the hub, so it does not
    // depend on the hub's storage. For a hub of two, releasing one leaves the holder pointing
    // directly at the other. After this, no member of the hub may be touched.
    std::unique_ptr<TzrBaseFilterEngine> last = std::move(m_filters.front());
    m_filters.clear();
    holder = std::move(last);  // frees the hub, not its last member
  } else if (m_filters.empty()) {
    holder.reset();  // frees the hub
  }
  return TzrStatus::Ok();
}

TzrStatus TzrFilterHub::Activate(TzrBaseFilterEngine* filter) {
  // Starting from the error covers an empty hub and a handle that no member accepts. With a handle
  // the search ends at the member that takes it; without one all members are activated and the
  // last one's status is returned.
  TzrStatus result = TzrStatus::Error(zrecInvalidFilterHandle);
  for (const auto& f : m_filters) {
    result = f->Activate(filter);
    if (filter && result.ok()) break;
  }
  return result;
}

TzrStatus TzrFilterHub::Deactivate(TzrBaseFilterEngine* filter) {
  TzrStatus result = TzrStatus::Error(zrecInvalidFilterHandle);
  for (const auto& f : m_filters) {
    result = f->Deactivate(filter);
    if (filter && result.ok()) break;
  }
  return result;
}

void TzrFilterHub::Detach() {
  for (const auto& f : m_filters) f->Detach();
}

// --- Start-up registration ---------------------------------------------------------

namespace {
// Its constructor runs during static initialization and makes the expression filter available to
// FindFilterEngine without an explicit set-up call. The callback filter and the hub are not
// registered, as they cannot be rebuilt from a stream.
struct FilterStartup {
  FilterStartup() { RegisterFilterEngine(TzrSimpleExpressionFilter::Class()); }
} g_filterStartup;
}  // namespace
