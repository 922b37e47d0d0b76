/*
 * Turns a filter's text, or a list of search keys, into one binary expression buffer. Both entry
 * points build a tree of Node: the text goes through a recursive descent parser, while search keys
 * become nodes directly. A literal stays text until the field it is compared with is known; Encode
 * then gives it its type code and bytes. Writer finally flattens the tree into a header, the nodes
 * and the literals. Input that cannot be expressed ends in an EzrDatabaseError, so a caller never
 * receives half a buffer.
 */
#include "zrdbFilterText.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>

#include "zrdbErrors.h"

// The table is indexed by the position of the type in TFieldType, so a type inserted there must be
// inserted here too. 0 means no logical type, also for a number beyond the table.
int zrFilterLogicalType(TFieldType type) {
  static const uint8_t kMap[kFieldTypeCount] = {
      0,  1,  5,  6,  12, 4,  7,  7,  8,  2,  10, 11, 9,  15, 6,  3,  3,  3,  3,  3, 3,
      3,  17, 1,  1,  18, 20, 21, 22, 23, 3,  3,  0,  0,  0,  1,  11, 8,  1,  3,  0, 0};
  return type < kFieldTypeCount ? kMap[type] : 0;
}

namespace {

// Codes of the expression buffer.
enum : uint32_t { kUnary = 1, kBinary = 2, kCompare = 3, kField = 4, kConstant = 5 };
// These numbers are written into the buffer and also index kMirror in Comparison, so they cannot
// be reordered alone.
enum : uint32_t { kIsBlank = 1, kNotBlank = 2, kEqual = 3, kNotEqual = 4, kGreater = 5, kLess = 6,
                  kGreaterEqual = 7, kLessEqual = 8, kNot = 9, kAnd = 10, kOr = 11 };
enum : uint16_t { kcString = 1, kcDate = 2, kcBoolean = 4, kcInt32 = 6, kcDouble = 7, kcTime = 10,
                  kcDateTime = 11, kcInt64 = 18 };
// The header holds 16-bit values: the total length at 2, the start of the nodes at 6 and the start
// of the literals at 8. The other bytes stay zero.
constexpr size_t kHeaderSize = 10;

// One struct serves all node classes; cls decides which of the members below carry meaning. A node
// owns its operands, so the tree goes with its root.
struct Node {
  uint32_t cls = 0, op = 0;
  // compare
  uint16_t caseInsensitive = 0, partial = 0;
  std::unique_ptr<Node> left, right;  // unary: left only
  // field
  uint16_t fieldNumber = 0;
  TFieldType fieldType = ftUnknown;
  // constant (still as text until its type is known)
  enum LiteralKind { kText, kNumber, kTrue, kFalse, kNull } literal = kText;
  // The literal without its quotes. Encode reads it and fills code and bytes, which are what
  // Writer stores.
  std::string text;
  uint16_t code = 0;
  std::vector<uint8_t> bytes;
};

// at: position in the filter text; npos for a locate search.
[[noreturn]] void Fail(const std::string& what, size_t at) {
  if (at == std::string_view::npos)
    throw EzrDatabaseError(static_cast<const TzrComponent*>(nullptr), what + " in the search values");
  // at counts from 0, the message from 1.
  throw EzrDatabaseError(static_cast<const TzrComponent*>(nullptr),
                         what + " at position " + std::to_string(at + 1) + " of the filter");
}

// Setting bit 0x20 folds ASCII case. That is exact as long as one side holds only letters, as the
// keywords and literal words passed here do.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
  return true;
}

// Day number with 1 January of year 1 as day 1 (30 December 1899 is 693594).
int64_t DayNumber(int y, int m, int d) {
  // The year is taken to begin in March, which puts the leap day at its end. 1 January of year 1
  // thus counts in year 0 with doy 306, and the result is 306 - 719468 + 719163 = 1.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Subtracting 719468 counts from 1 January 1970; adding 719163 moves the count to this
  // function's own day 1.
  return era * 146097 + doe - 719468 + 719163;
}

// Reads exactly the given number of digits, without sign or blanks. i moves only on success, but
// out may hold a partial number after a failure.
bool ReadInt(std::string_view s, size_t& i, size_t digits, int& out) {
  if (i + digits > s.size()) return false;
  out = 0;
  for (size_t k = 0; k < digits; ++k) {
    const char c = s[i + k];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  i += digits;
  return true;
}

bool ParseDate(std::string_view s, size_t& i, int64_t& day) {
  int y, m, d;
  // Reads yyyy-mm-dd with all leading zeros. Each bounds test stands before the s[i++] it
  // protects, so the order of the conditions matters.
  if (!ReadInt(s, i, 4, y) || i >= s.size() || s[i++] != '-' || !ReadInt(s, i, 2, m) || i >= s.size() ||
      s[i++] != '-' || !ReadInt(s, i, 2, d))
    return false;
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The table allows 29 days in February; the next line takes the 29th back outside leap years:
  // 1900-02-29 is refused, 2000-02-29 passes.
  if (y < 1 || m < 1 || m > 12 || d < 1 || d > kDays[m - 1]) return false;
  if (m == 2 && d == 29 && !(y % 4 == 0 && (y % 100 != 0 || y % 400 == 0))) return false;
  day = DayNumber(y, m, d);
  return true;
}

// Reads hh:mm, optionally followed by :ss and then .zzz. i is left after the last part read, and
// the caller checks that nothing follows.
bool ParseTime(std::string_view s, size_t& i, int32_t& ms) {
  int h, mi, sec = 0, milli = 0;
  if (!ReadInt(s, i, 2, h) || i >= s.size() || s[i++] != ':' || !ReadInt(s, i, 2, mi)) return false;
  if (i < s.size() && s[i] == ':') {
    ++i;
    if (!ReadInt(s, i, 2, sec)) return false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      // Exactly three digits are needed: "12:00:00.5" is refused, "12:00:00.500" is half a second.
      if (!ReadInt(s, i, 3, milli)) return false;
    }
  }
  if (h > 23 || mi > 59 || sec > 59) return false;
  // 13:05:07.250 gives ((13 * 60 + 5) * 60 + 7) * 1000 + 250 = 47107250; the largest time,
  // 86399999, fits 32 bits.
  ms = ((h * 60 + mi) * 60 + sec) * 1000 + milli;
  return true;
}

template <typename T>
void Append(std::vector<uint8_t>& b, T v) {
  // Bytes go in as they lie in memory, in the machine's byte order; memcpy because the place in
  // the vector need not be aligned for T.
  const size_t at = b.size();
  b.resize(at + sizeof v);
  std::memcpy(b.data() + at, &v, sizeof v);
}

// Gives a literal its stored form, by the type of the field it meets
// (ftUnknown: the literal's own kind).
void Encode(Node& n, TFieldType type, size_t at) {
  // Fields pass through untouched, so Comparison can call this for both sides without asking what
  // they are.
  if (n.cls != kConstant) return;
  int logical = zrFilterLogicalType(type);
  // Without a field to go by, text stays text, a number becomes a double and the words true and
  // false become Booleans.
  if (type == ftUnknown) logical = n.literal == Node::kText ? 1 : n.literal == Node::kNumber ? 7 : 4;
  const auto mismatch = [&] { Fail("Value does not suit the field's type", at); };
  switch (logical) {
    case 1:
      if (n.literal != Node::kText) mismatch();
      // The stored text ends at its first zero, so one inside it would cut the value short.
      if (n.text.find('\0') != std::string::npos) Fail("Text holds a zero character", at);
      n.code = kcString;
      n.bytes.assign(n.text.begin(), n.text.end());
      // The terminating zero counts in the stored length: 'abc' takes 4 bytes.
      n.bytes.push_back(0);
      return;
    case 4:
      if (n.literal == Node::kTrue || (n.literal == Node::kText && EqualsIgnoreCase(n.text, "true"))) {
        n.code = kcBoolean, Append<uint16_t>(n.bytes, 1);
      } else if (n.literal == Node::kFalse || (n.literal == Node::kText && EqualsIgnoreCase(n.text, "false"))) {
        n.code = kcBoolean, Append<uint16_t>(n.bytes, 0);
      } else {
        mismatch();
      }
      return;
    case 5: case 6: case 12: case 18: {
      if (n.literal != Node::kNumber) mismatch();
      int64_t v = 0;
      // from_chars does not accept a leading plus sign, so it is stepped over.
      const char* b = n.text.data() + (n.text.starts_with('+') ? 1 : 0);
      const char* e = n.text.data() + n.text.size();
      const auto r = std::from_chars(b, e, v);
      // r.ptr short of the end means that something is left over: "12.5" stops at the point and is
      // refused, as is a number beyond 64 bits.
      if (r.ec != std::errc() || r.ptr != e) Fail("Whole number expected", at);
      // The value, not the field's type, picks the width: 5 is stored in 4 bytes even for a 64-bit
      // field, 3000000000 in 8.
      if (v >= INT32_MIN && v <= INT32_MAX) n.code = kcInt32, Append<int32_t>(n.bytes, static_cast<int32_t>(v));
      else n.code = kcInt64, Append<int64_t>(n.bytes, v);
      return;
    }
    case 7: {
      if (n.literal != Node::kNumber) mismatch();
      double v = 0;
      const char* b = n.text.data() + (n.text.starts_with('+') ? 1 : 0);
      const char* e = n.text.data() + n.text.size();
      const auto r = std::from_chars(b, e, v);
      // from_chars also reads "inf" and "nan", the forms in which such a double arrives from a
      // search key, hence the test for a finite value.
      if (r.ec != std::errc() || r.ptr != e || !std::isfinite(v)) Fail("Number expected", at);
      n.code = kcDouble;
      Append<double>(n.bytes, v);
      return;
    }
    case 2: case 10: case 11: {
      if (n.literal != Node::kText) mismatch();
      size_t i = 0;
      int64_t day = 0;
      int32_t ms = 0;
      bool ok;
      if (logical == 2) ok = ParseDate(n.text, i, day);
      else if (logical == 10) ok = ParseTime(n.text, i, ms);
      else ok = ParseDate(n.text, i, day) && (i == n.text.size() || (n.text[i++] == ' ' && ParseTime(n.text, i, ms)));
      if (!ok || i != n.text.size()) Fail("Date or time '" + n.text + "' not understood", at);
      if (logical == 2) n.code = kcDate, Append<int32_t>(n.bytes, static_cast<int32_t>(day));
      else if (logical == 10) n.code = kcTime, Append<int32_t>(n.bytes, ms);
      else n.code = kcDateTime, Append<double>(n.bytes, static_cast<double>(day) * 86400000.0 + ms);
      return;
    }
    default:
      mismatch();
  }
}


// Recursive descent over the text, one method for each level of precedence: OR, AND, NOT,
// comparison, operand. The methods share the position m_i, and each leaves it just behind what it
// has read. There is no recovery: Fail throws at the first mistake.
class Parser {
 public:
  Parser(std::string_view text, uint8_t options, const TzrFilterFieldResolver& resolve)
      : m_s(text), m_options(options), m_resolve(resolve) {}

  std::unique_ptr<Node> Parse() {
    std::unique_ptr<Node> root = Expression(0);
    Skip();
    // Expression stops at the first thing it cannot continue with, such as the stray ")" in "A =
    // 1)"; without this test the rest would be dropped silently.
    if (m_i < m_s.size()) Fail("Unexpected text", m_i);
    return root;
  }

 private:
  void Skip() {
    while (m_i < m_s.size() && (m_s[m_i] == ' ' || m_s[m_i] == '\t' || m_s[m_i] == '\r' || m_s[m_i] == '\n'))
      ++m_i;
  }
  // A name containing other characters, such as a blank, has to be written in brackets.
  static bool IsNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           static_cast<unsigned char>(c) >= 0xC0;
  }
  // True (and consumed) when the next word is the keyword.
  bool Keyword(std::string_view word) {
    // Blanks stay consumed even when the answer is false; the word itself does not.
    Skip();
    if (m_i + word.size() > m_s.size() || !EqualsIgnoreCase(m_s.substr(m_i, word.size()), word)) return false;
    // A longer name that begins with the word is not the keyword: ORDER is not OR.
    if (m_i + word.size() < m_s.size() && IsNameChar(m_s[m_i + word.size()])) return false;
    m_i += word.size();
    return true;
  }
  // depth grows with each open parenthesis and each NOT, which are the places where the parser
  // calls itself; the limit keeps a long run of them from exhausting the stack.
  void Enter(int depth) {
    if (depth > kzrMaxFilterTextDepth) Fail("Filter nested too deeply", m_i);
  }

  std::unique_ptr<Node> Binary(uint32_t op, std::unique_ptr<Node> l, std::unique_ptr<Node> r) {
    auto n = std::make_unique<Node>();
    n->cls = kBinary;
    n->op = op;
    n->left = std::move(l);
    n->right = std::move(r);
    return n;
  }

  // Terms are the operands here, so AND binds tighter: A=1 OR B=2 AND C=3 becomes OR(A=1, AND(B=2,
  // C=3)). Equal operators group from the left.
  std::unique_ptr<Node> Expression(int depth) {
    Enter(depth);
    std::unique_ptr<Node> left = Term(depth);
    while (Keyword("OR")) left = Binary(kOr, std::move(left), Term(depth));
    return left;
  }
  std::unique_ptr<Node> Term(int depth) {
    std::unique_ptr<Node> left = Factor(depth);
    while (Keyword("AND")) left = Binary(kAnd, std::move(left), Factor(depth));
    return left;
  }
  std::unique_ptr<Node> Factor(int depth) {
    Enter(depth);
    // NOT takes the whole comparison after it but not a following AND: NOT A=1 AND B=2 becomes
    // AND(NOT(A=1), B=2).
    if (Keyword("NOT")) {
      auto n = std::make_unique<Node>();
      n->cls = kUnary;
      n->op = kNot;
      n->left = Factor(depth + 1);
      return n;
    }
    return Comparison(depth);
  }

  // Reads one test: a parenthesised expression, a test for NULL or a comparison of two operands.
  // Tests for NULL become unary nodes, so a NULL literal never reaches Encode.
  std::unique_ptr<Node> Comparison(int depth) {
    Skip();
    const size_t start = m_i;
    std::unique_ptr<Node> left = Operand(depth);
    if (left->cls != kField && left->cls != kConstant) return left;  // a parenthesised expression
    if (Keyword("IS")) {
      const bool negated = Keyword("NOT");
      if (!Keyword("NULL")) Fail("NULL expected", m_i);
      return BlankTest(std::move(left), negated ? kNotBlank : kIsBlank, start);
    }
    Skip();
    uint32_t op = 0;
    const std::string_view rest = m_s.substr(m_i);
    // The two-character operators come first; otherwise "<=" would be taken for "<" and leave "="
    // to be read as an operand.
    if (rest.starts_with("<>")) op = kNotEqual, m_i += 2;
    else if (rest.starts_with("<=")) op = kLessEqual, m_i += 2;
    else if (rest.starts_with(">=")) op = kGreaterEqual, m_i += 2;
    else if (rest.starts_with("=")) op = kEqual, m_i += 1;
    else if (rest.starts_with("<")) op = kLess, m_i += 1;
    else if (rest.starts_with(">")) op = kGreater, m_i += 1;
    else Fail("Comparison expected", m_i);
    Skip();
    const size_t rightAt = m_i;
    std::unique_ptr<Node> right = Operand(depth);
    if (right->cls != kField && right->cls != kConstant) Fail("Field or value expected", rightAt);
    // "= NULL" and "<> NULL" mean the same as IS NULL and IS NOT NULL. NULL = NULL ends in
    // BlankTest's error, since its left side is no field.
    if (right->cls == kConstant && right->literal == Node::kNull) {
      if (op != kEqual && op != kNotEqual) Fail("NULL can only be compared with = or <>", rightAt);
      return BlankTest(std::move(left), op == kEqual ? kIsBlank : kNotBlank, start);
    }
    if (left->cls == kConstant && left->literal == Node::kNull) {
      if (op != kEqual && op != kNotEqual) Fail("NULL can only be compared with = or <>", start);
      return BlankTest(std::move(right), op == kEqual ? kIsBlank : kNotBlank, start);
    }
    // The evaluator reads the comparison's method from its left operand: a
    // field goes left.
    if (left->cls == kConstant && right->cls == kField) {
      std::swap(left, right);
      // Swapping the sides turns the direction round: 10 >= Qty becomes Qty <= 10. The first three
      // entries only fill the places of codes below kEqual.
      static const uint32_t kMirror[] = {0, 0, 0, kEqual, kNotEqual, kLess, kGreater, kLessEqual, kGreaterEqual};
      op = kMirror[op];
    }
    auto n = std::make_unique<Node>();
    n->cls = kCompare;
    n->op = op;
    n->caseInsensitive = (m_options & foCaseInsensitive) ? 1 : 0;
    // A trailing asterisk asks for a match by prefix: 'Sm*' is stored as "Sm" with partial 2. This
    // comes after the swap, so the text may stand on either side of the operator.
    if (right->cls == kConstant && right->literal == Node::kText && !(m_options & foNoPartialCompare) &&
        !right->text.empty() && right->text.back() == '*') {
      right->text.pop_back();
      // The length goes into a 16-bit member and is tested before the cast. It is taken before
      // Encode and does not count the terminating zero.
      if (right->text.size() > 0xFFFF) Fail("Text too long", rightAt);
      n->partial = static_cast<uint16_t>(right->text.size());
      if (n->partial == 0) {  // "*" alone matches every value that is not blank
        return BlankTest(std::move(left), kNotBlank, start);
      }
    }
    // The field's type governs the literal's form. With a constant on both sides each is encoded
    // by its own kind.
    const TFieldType type = left->cls == kField ? left->fieldType : ftUnknown;
    Encode(*left, type, start);
    Encode(*right, type, rightAt);
    n->left = std::move(left);
    n->right = std::move(right);
    return n;
  }

  std::unique_ptr<Node> BlankTest(std::unique_ptr<Node> operand, uint32_t op, size_t at) {
    if (operand->cls != kField) Fail("A field must be tested for NULL", at);
    auto n = std::make_unique<Node>();
    n->cls = kUnary;
    n->op = op;
    n->left = std::move(operand);
    return n;
  }

  // Returns a field, a constant not yet encoded, or the finished tree of a parenthesised
  // expression; Comparison tells them apart by cls.
  std::unique_ptr<Node> Operand(int depth) {
    Skip();
    if (m_i >= m_s.size()) Fail("Unexpected end", m_i);
    const size_t start = m_i;
    const char c = m_s[m_i];
    auto n = std::make_unique<Node>();
    if (c == '(') {
      ++m_i;
      // The parenthesis starts again at the lowest precedence, one level deeper.
      std::unique_ptr<Node> inner = Expression(depth + 1);
      Skip();
      if (m_i >= m_s.size() || m_s[m_i] != ')') Fail("\")\" expected", m_i);
      ++m_i;
      if (inner->cls == kField || inner->cls == kConstant) Fail("Comparison expected", m_i);
      return inner;
    }
    if (c == '\'') {
      ++m_i;
      n->cls = kConstant;
      n->literal = Node::kText;
      for (;;) {
        if (m_i >= m_s.size()) Fail("Unterminated text", start);
        if (m_s[m_i] == '\'') {
          // A doubled quote stands for one quote in the text: 'O''Neil' gives O'Neil.
          if (m_i + 1 < m_s.size() && m_s[m_i + 1] == '\'') {
            n->text.push_back('\'');
            m_i += 2;
            continue;
          }
          ++m_i;
          break;
        }
        n->text.push_back(m_s[m_i++]);
      }
      return n;
    }
    if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.') {
      n->cls = kConstant;
      n->literal = Node::kNumber;
      // Gathers whatever could belong to a number and leaves the judgement to Encode, so "1-2" is
      // one literal and is refused there. strchr also finds the terminating zero of its list,
      // hence the separate test for a zero character.
      while (m_i < m_s.size() && (std::strchr("0123456789.eE+-", m_s[m_i]) != nullptr && m_s[m_i] != 0))
        n->text.push_back(m_s[m_i++]);
      return n;
    }
    // The name is taken as it stands up to the first "]", blanks included. Keywords lose their
    // meaning here, so [NULL] or [NOT] names a field.
    if (c == '[') {
      const size_t close = m_s.find(']', m_i + 1);
      if (close == std::string_view::npos) Fail("\"]\" expected", start);
      const std::string_view name = m_s.substr(m_i + 1, close - m_i - 1);
      m_i = close + 1;
      return FieldNode(name, start);
    }
    if (IsNameChar(c)) {
      while (m_i < m_s.size() && IsNameChar(m_s[m_i])) ++m_i;
      const std::string_view word = m_s.substr(start, m_i - start);
      n->cls = kConstant;
      if (EqualsIgnoreCase(word, "NULL")) {
        n->literal = Node::kNull;
        return n;
      }
      if (EqualsIgnoreCase(word, "TRUE")) {
        n->literal = Node::kTrue;
        return n;
      }
      if (EqualsIgnoreCase(word, "FALSE")) {
        n->literal = Node::kFalse;
        return n;
      }
      return FieldNode(word, start);
    }
    Fail("Field or value expected", start);
  }

  // Looks the name up through the caller's resolver. The number must lie in 1 to 65535 because the
  // node stores it in 16 bits.
  std::unique_ptr<Node> FieldNode(std::string_view name, size_t at) {
    TzrFilterField field;
    if (!m_resolve || !m_resolve(name, field) || field.fieldNumber < 1 || field.fieldNumber > 0xFFFF)
      Fail("Field '" + std::string(name) + "' not found", at);
    const int logical = zrFilterLogicalType(field.dataType);
    // These are the logical types Encode has a case for; a type admitted here needs one there as
    // well.
    if (logical != 1 && logical != 2 && logical != 4 && logical != 5 && logical != 6 && logical != 7 &&
        logical != 10 && logical != 11 && logical != 12 && logical != 18)
      Fail("Field '" + std::string(name) + "' cannot be used in a filter", at);
    auto n = std::make_unique<Node>();
    n->cls = kField;
    n->fieldNumber = static_cast<uint16_t>(field.fieldNumber);
    n->fieldType = field.dataType;
    return n;
  }

  // The text and, below, the resolver are only referred to; both must outlive the parser.
  std::string_view m_s;
  size_t m_i = 0;
  uint8_t m_options;
  const TzrFilterFieldResolver& m_resolve;
};

// Lays out nodes in preorder (the root at node offset 0) and literals after
// them.
class Writer {
 public:
  // Emit must run first, as the header needs the sizes it produces. The vectors are not emptied,
  // so a Writer serves for one tree.
  std::vector<uint8_t> Write(const Node& root) {
    Emit(root);
    std::vector<uint8_t> out(kHeaderSize);
    const size_t total = kHeaderSize + m_nodes.size() + m_literals.size();
    if (total > 0xFFFF) throw EzrDatabaseError(static_cast<const TzrComponent*>(nullptr), "Filter too long");
    Put16(out, 2, static_cast<uint16_t>(total));
    Put16(out, 6, static_cast<uint16_t>(kHeaderSize));
    // A field compared with a 32-bit number takes 16 + 10 + 14 = 40 bytes of nodes, so its
    // literals start at 50 and the total is 54.
    Put16(out, 8, static_cast<uint16_t>(kHeaderSize + m_nodes.size()));
    out.insert(out.end(), m_nodes.begin(), m_nodes.end());
    out.insert(out.end(), m_literals.begin(), m_literals.end());
    return out;
  }

 private:
  static void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { std::memcpy(b.data() + at, &v, 2); }
  // Class and operator take 8 bytes, and the rest is what Emit writes for the class; the two must
  // change together.
  static size_t Size(const Node& n) {
    switch (n.cls) {
      case kUnary: case kField: return 10;
      case kBinary: return 12;
      case kCompare: return 16;
      default: return 14;  // constant
    }
  }
  // Offsets beyond 16 bits only arise in buffers that Write refuses.
  uint16_t Emit(const Node& n) {
    // The node's place is reserved before its operands are emitted, which puts the root at 0.
    // Emitting operands can move the vector's memory, so nodes are addressed by offset and not by
    // pointer.
    const size_t at = m_nodes.size();
    m_nodes.resize(at + Size(n));
    std::memcpy(m_nodes.data() + at, &n.cls, 4);
    std::memcpy(m_nodes.data() + at + 4, &n.op, 4);
    switch (n.cls) {
      case kUnary: Put16(m_nodes, at + 8, Emit(*n.left)); break;
      case kBinary: {
        // The declarators run in order, so the left operand's nodes lie before the right one's.
        const uint16_t l = Emit(*n.left), r = Emit(*n.right);
        Put16(m_nodes, at + 8, l);
        Put16(m_nodes, at + 10, r);
        break;
      }
      case kCompare: {
        Put16(m_nodes, at + 8, n.caseInsensitive);
        Put16(m_nodes, at + 10, n.partial);
        const uint16_t l = Emit(*n.left), r = Emit(*n.right);
        Put16(m_nodes, at + 12, l);
        Put16(m_nodes, at + 14, r);
        break;
      }
      case kField: Put16(m_nodes, at + 8, n.fieldNumber); break;
      default:
        Put16(m_nodes, at + 8, n.code);
        Put16(m_nodes, at + 10, static_cast<uint16_t>(n.bytes.size()));
        // Counted from the start of the literals, not of the buffer.
        Put16(m_nodes, at + 12, static_cast<uint16_t>(m_literals.size()));
        m_literals.insert(m_literals.end(), n.bytes.begin(), n.bytes.end());
    }
    return static_cast<uint16_t>(at);
  }
  std::vector<uint8_t> m_nodes, m_literals;
};

}  // namespace

std::vector<uint8_t> zrBuildFilterExpression(std::string_view text, uint8_t options,
                                             const TzrFilterFieldResolver& resolveField) {
  // A blank filter is no error: it gives an empty buffer, where the parser would report an
  // unexpected end.
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return {};
  Parser parser(text, options, resolveField);
  const std::unique_ptr<Node> root = parser.Parse();
  if (root->cls == kField || root->cls == kConstant) Fail("Comparison expected", 0);
  return Writer().Write(*root);
}

// Joins one test for each key with AND, in the order given. The values never pass through the
// parser, so quotes and asterisks in them are ordinary characters.
std::vector<uint8_t> zrBuildLocateExpression(std::span<const TzrLocateKey> keys, bool caseInsensitive,
                                             bool partialKey) {
  if (keys.empty()) Fail("No search field", std::string_view::npos);
  std::unique_ptr<Node> root;
  for (size_t i = 0; i < keys.size(); ++i) {
    const TzrLocateKey& key = keys[i];
    const int logical = zrFilterLogicalType(key.field.dataType);
    if (key.field.fieldNumber < 1 || key.field.fieldNumber > 0xFFFF || logical == 0 || logical == 3 ||
        logical == 8 || logical == 9 || logical == 15 || logical > 18 || logical == 17)
      Fail("Field " + std::to_string(key.field.fieldNumber) + " cannot be searched", std::string_view::npos);
    auto field = std::make_unique<Node>();
    field->cls = kField;
    field->fieldNumber = static_cast<uint16_t>(key.field.fieldNumber);
    field->fieldType = key.field.dataType;
    std::unique_ptr<Node> test;
    // A null value looks for blank fields; there is no literal form to compare with.
    if (zrIsNull(key.value)) {
      test = std::make_unique<Node>();
      test->cls = kUnary;
      test->op = kIsBlank;
      test->left = std::move(field);
    } else {
      auto value = std::make_unique<Node>();
      value->cls = kConstant;
      // The literal in the form the field's type reads.
      std::string text;
      if (const auto* s = std::get_if<std::string>(&key.value)) text = *s;
      else if (const auto* b = std::get_if<bool>(&key.value)) text = *b ? "true" : "false";
      else if (const auto* n = std::get_if<int64_t>(&key.value)) text = std::to_string(*n);
      else {
        char buf[32];
        // Writes the shortest form that reads back as the same double, for which 32 characters
        // suffice. 5.0 becomes "5", which a whole number field accepts; 5.5 is refused there by
        // Encode.
        const auto r = std::to_chars(buf, buf + sizeof buf, std::get<double>(key.value));
        text.assign(buf, r.ptr);
      }
      value->text = text;
      const bool numeric = logical == 5 || logical == 6 || logical == 7 || logical == 12 || logical == 18;
      // The field's type decides the kind, so the string "42" serves as a number for a numeric
      // field.
      value->literal = numeric ? Node::kNumber : Node::kText;
      if (logical == 4) {
        if (const auto* b = std::get_if<bool>(&key.value)) value->literal = *b ? Node::kTrue : Node::kFalse;
      }
      test = std::make_unique<Node>();
      test->cls = kCompare;
      test->op = kEqual;
      test->caseInsensitive = caseInsensitive ? 1 : 0;
      // Only the last key may match by prefix, and only if it is text; the keys before it must
      // match in full.
      if (partialKey && i + 1 == keys.size() && logical == 1) {
        if (text.size() > 0xFFFF) Fail("Search text too long", std::string_view::npos);
        test->partial = static_cast<uint16_t>(text.size());
      }
      // Encode leaves the text in place, and the test for an empty prefix below still reads it.
      Encode(*value, key.field.dataType, std::string_view::npos);
      test->left = std::move(field);
      test->right = std::move(value);
    }
    // A prefix length of 0 would otherwise mean a full comparison with the empty text.
    if (test->cls == kCompare && test->partial == 0 && partialKey && i + 1 == keys.size() && logical == 1 &&
        test->right->text.empty()) {
      // An empty prefix matches every value that is not blank.
      auto notBlank = std::make_unique<Node>();
      notBlank->cls = kUnary;
      notBlank->op = kNotBlank;
      notBlank->left = std::move(test->left);
      test = std::move(notBlank);
    }
    // Three keys give AND(AND(first, second), third).
    if (!root) {
      root = std::move(test);
    } else {
      auto both = std::make_unique<Node>();
      both->cls = kBinary;
      both->op = kAnd;
      both->left = std::move(root);
      both->right = std::move(test);
      root = std::move(both);
    }
  }
  return Writer().Write(*root);
}
