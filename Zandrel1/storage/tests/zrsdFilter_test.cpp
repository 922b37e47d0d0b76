#include "zrsdFilter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/zrFieldBytes.h"

namespace {

Bytes FilterText(const std::string& s) {
  Bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}

// Assembles an expression buffer. The root node is reserved first so that it
// sits at node offset 0; the other nodes follow in the order they are made.
class Expr {
 public:
  Expr() { m_nodes.resize(16); }

  uint16_t Node(uint32_t cls, uint32_t op, std::vector<uint16_t> operands) {
    const uint16_t at = static_cast<uint16_t>(m_nodes.size());
    Put(m_nodes, at, cls, op, operands);
    return at;
  }
  void Root(uint32_t cls, uint32_t op, std::vector<uint16_t> operands) { Put(m_nodes, 0, cls, op, operands); }

  uint16_t Field(uint16_t number) { return Node(4, 0, {number}); }
  uint16_t Const(uint16_t code, const Bytes& literal) {
    const uint16_t at = static_cast<uint16_t>(m_literals.size());
    m_literals.insert(m_literals.end(), literal.begin(), literal.end());
    return Node(5, 0, {code, static_cast<uint16_t>(literal.size()), at});
  }
  uint16_t Compare(uint32_t op, uint16_t l, uint16_t r, bool ignoreCase = false, uint16_t partial = 0) {
    return Node(3, op, {ignoreCase, partial, l, r});
  }
  void RootCompare(uint32_t op, uint16_t l, uint16_t r, bool ignoreCase = false, uint16_t partial = 0) {
    Root(3, op, {ignoreCase, partial, l, r});
  }

  Bytes Build() const {
    Bytes b(10, 0);
    const uint16_t nodeStart = 10, literalStart = static_cast<uint16_t>(10 + m_nodes.size());
    b.insert(b.end(), m_nodes.begin(), m_nodes.end());
    b.insert(b.end(), m_literals.begin(), m_literals.end());
    const uint16_t total = static_cast<uint16_t>(b.size());
    std::memcpy(&b[2], &total, 2);
    std::memcpy(&b[6], &nodeStart, 2);
    std::memcpy(&b[8], &literalStart, 2);
    return b;
  }

 private:
  static void Put(Bytes& area, size_t at, uint32_t cls, uint32_t op, const std::vector<uint16_t>& operands) {
    const size_t need = at + 8 + 2 * operands.size();
    if (area.size() < need) area.resize(need);
    std::memcpy(&area[at], &cls, 4);
    std::memcpy(&area[at + 4], &op, 4);
    for (size_t i = 0; i < operands.size(); ++i) std::memcpy(&area[at + 8 + 2 * i], &operands[i], 2);
  }
  Bytes m_nodes;
  Bytes m_literals;
};

// Fields: 1 Name (NullString 10), 2 N (Int32), 3 Day (Date), 4 Price
// (Currency), 5 Wide (WideString 5), 6 Flag (Boolean), 7 Ratio (Double).
class FilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dict.AddField("Name", "", zrtNullString, 10, 0, false);
    dict.AddField("N", "", zrtInt32, 0, 0, false);
    dict.AddField("Day", "", zrtDate, 0, 0, false);
    dict.AddField("Price", "", zrtCurrency, 0, 0, false);
    dict.AddField("Wide", "", zrtWideString, 5, 0, false);
    dict.AddField("Flag", "", zrtBoolean, 0, 0, false);
    dict.AddField("Ratio", "", zrtDouble, 0, 0, false);
  }
  Bytes Record(const char* name, std::optional<int32_t> n = std::nullopt) {
    Bytes rec(dict.GetRecordLength());
    dict.InitRecord(rec.data());
    if (name) {
      Bytes v(11, 0);
      std::memcpy(v.data(), name, std::strlen(name));
      dict.SetRecordField(0, rec.data(), v.data());
    }
    if (n) dict.SetRecordField(1, rec.data(), &*n);
    return rec;
  }
  void Set(Bytes& rec, int field, const Bytes& value) {
    Bytes v(static_cast<size_t>(dict.Field(field)->length), 0);
    std::memcpy(v.data(), value.data(), std::min(v.size(), value.size()));
    dict.SetRecordField(field, rec.data(), v.data());
  }
  bool Match(const Expr& e, const Bytes& rec) {
    const Bytes buffer = e.Build();
    TzrSimpleExpressionFilter f(buffer.data());
    f.SetDictionary(&dict);
    EXPECT_TRUE(f.Activate(nullptr).ok());
    return f.MatchRecord(rec.data());
  }
  // name <op> 'text' with the given flags.
  bool NameCompare(uint32_t op, const char* text, const char* value, bool ignoreCase = false,
                   uint16_t partial = 0) {
    Expr e;
    const uint16_t f = e.Field(1), c = e.Const(1, FilterText(text));
    e.RootCompare(op, f, c, ignoreCase, partial);
    return Match(e, Record(value));
  }

  TzrDataDictionary dict;
};

TEST_F(FilterTest, InactiveOrEmptyFiltersPassEverything) {
  Expr e;
  e.Root(7, 0, {0});  // truth value false
  const Bytes buffer = e.Build();
  TzrSimpleExpressionFilter f(buffer.data());
  f.SetDictionary(&dict);
  EXPECT_TRUE(f.MatchRecord(Record("x").data()));  // inactive
  ASSERT_TRUE(f.Activate(&f).ok());
  EXPECT_FALSE(f.MatchRecord(Record("x").data()));
  Bytes empty(10, 0);  // declared length 0
  TzrSimpleExpressionFilter none(empty.data());
  (void)none.Activate(nullptr);
  EXPECT_TRUE(none.MatchRecord(Record("x").data()));
  TzrSimpleExpressionFilter absent(static_cast<const void*>(nullptr));
  (void)absent.Activate(nullptr);
  EXPECT_TRUE(absent.MatchRecord(Record("x").data()));
  TzrCallbackFilter other(0, nullptr);
  EXPECT_EQ(f.Activate(&other).Code(), 10050);
  EXPECT_EQ(f.Deactivate(&other).Code(), 10050);
}

TEST_F(FilterTest, TextComparisons) {
  struct Case { uint32_t op; const char* constant; const char* value; bool ignoreCase; uint16_t partial; bool expected; } cases[] = {
      {3, "AB", "AB", false, 0, true},
      {3, "AB", "ab", false, 0, false},
      {3, "AB", "ABC", false, 0, false},
      {3, "AB", "ab", true, 0, true},
      {4, "AB", "ABC", false, 0, true},
      {3, "AB", "ABC", false, 2, true},   // partial length 2
      {3, "AB", "ABx", false, 2, true},
      {3, "AB", "AC", false, 2, false},
      {30, "ell", "Hello", false, 0, true},  // contains
      {30, "ELL", "Hello", false, 0, false},
      {30, "ELL", "Hello", true, 0, true},
      {30, "h%", "hat", false, 0, false},   // no wildcards
      {30, "h%", "oh%no", false, 0, true},
      {6, "b", "a", false, 0, true},
      {5, "b", "B", false, 0, true},        // locale order: lower case first
      {6, "B", "a", false, 0, true},        // locale order, not byte order
      {7, "abc", "ABC", true, 0, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(NameCompare(c.op, c.constant, c.value, c.ignoreCase, c.partial), c.expected)
        << c.value << " op " << c.op << " " << c.constant << (c.ignoreCase ? " ci" : "") << " p" << c.partial;
}

TEST_F(FilterTest, NullsAndBlankTests) {
  Expr less;
  less.RootCompare(6, less.Field(2), less.Const(6, Of<int32_t>(-100)));
  EXPECT_TRUE(Match(less, Record("x")));  // null sorts before any value
  Expr equal;
  equal.RootCompare(3, equal.Field(2), equal.Const(6, Of<int32_t>(0)));
  EXPECT_FALSE(Match(equal, Record("x")));
  EXPECT_TRUE(Match(equal, Record("x", 0)));
  Expr blank;
  blank.Root(1, 1, {blank.Field(2)});
  EXPECT_TRUE(Match(blank, Record("x")));
  EXPECT_FALSE(Match(blank, Record("x", 5)));
  Expr notBlank;
  notBlank.Root(1, 2, {notBlank.Field(2)});
  EXPECT_TRUE(Match(notBlank, Record("x", 5)));
}

TEST_F(FilterTest, NumbersDatesAndMixedWidths) {
  // Int32 -1 against the unsigned 32-bit constant 4294967295: -1 is less.
  Expr u;
  u.RootCompare(6, u.Field(2), u.Const(13, Of<uint32_t>(4294967295u)));
  EXPECT_TRUE(Match(u, Record("x", -1)));
  // A date against a date-time constant of the same day at midnight.
  Bytes rec = Record("x");
  Set(rec, 2, Of<int32_t>(730120));
  Expr d;
  d.RootCompare(3, d.Field(3), d.Const(11, Of<double>(730120.0 * 86400000.0)));
  EXPECT_TRUE(Match(d, rec));
  Expr t;  // a time constant: the day of 30 December 1899, so the date is later
  t.RootCompare(5, t.Field(3), t.Const(10, Of<int32_t>(1000)));
  EXPECT_TRUE(Match(t, rec));
  // Currency in ten-thousandths against a double constant.
  Set(rec, 3, Of<int64_t>(12500));  // 1.25
  Expr c;
  c.RootCompare(3, c.Field(4), c.Const(7, Of<double>(1.25)));
  EXPECT_TRUE(Match(c, rec));
  // A wide text field against an 8-bit constant.
  Set(rec, 4, Bytes{'a', 0, 'b', 0});
  Expr w;
  w.RootCompare(3, w.Field(5), w.Const(1, FilterText("ab")));
  EXPECT_TRUE(Match(w, rec));
  // Boolean against a 16-bit boolean constant.
  Set(rec, 5, Bytes{1});
  Expr b;
  b.RootCompare(3, b.Field(6), b.Const(4, Of<uint16_t>(7)));
  EXPECT_TRUE(Match(b, rec));
  // A mixed comparison (integer field, string constant) is false, not a crash.
  Expr mixed;
  mixed.RootCompare(3, mixed.Field(2), mixed.Const(1, FilterText("5")));
  EXPECT_FALSE(Match(mixed, Record("x", 5)));
}

TEST_F(FilterTest, LogicalNodes) {
  Expr e;  // Name = 'A' and not (N > 10)   or   Flag blank
  const uint16_t nameA = e.Compare(3, e.Field(1), e.Const(1, FilterText("A")));
  const uint16_t big = e.Compare(5, e.Field(2), e.Const(5, Of<int16_t>(10)));
  const uint16_t notBig = e.Node(1, 9, {big});
  const uint16_t both = e.Node(2, 10, {nameA, notBig});
  e.Root(2, 11, {both, e.Node(7, 0, {0})});
  EXPECT_TRUE(Match(e, Record("A", 3)));
  EXPECT_FALSE(Match(e, Record("A", 30)));
  EXPECT_FALSE(Match(e, Record("B", 3)));
  // A binary node with a comparison operator compares, case-sensitive.
  Expr bin;
  bin.Root(2, 3, {bin.Field(1), bin.Const(1, FilterText("A"))});
  EXPECT_TRUE(Match(bin, Record("A")));
  EXPECT_FALSE(Match(bin, Record("a")));
}

TEST_F(FilterTest, MalformedExpressionsRefuseTheRecord) {
  // Field number out of range: the comparison is false; negated it is true.
  Expr out;
  out.Root(1, 9, {out.Compare(3, out.Field(99), out.Const(1, FilterText("A")))});
  EXPECT_TRUE(Match(out, Record("A")));
  // An unknown node class is false.
  Expr unknown;
  unknown.Root(6, 0, {});
  EXPECT_FALSE(Match(unknown, Record("A")));

  // A node that points outside the buffer.
  Expr outside;
  outside.Root(1, 9, {60000});
  EXPECT_FALSE(Match(outside, Record("A")));
  // A node that is its own operand: nesting is bounded, the record refused.
  Expr loop;
  loop.Root(1, 9, {0});
  EXPECT_FALSE(Match(loop, Record("A")));
  Expr deep;  // or(or(or(...))) deeper than the bound
  uint16_t node = deep.Node(7, 0, {1});
  for (int i = 0; i < kzrMaxFilterDepth + 5; ++i) node = deep.Node(2, 11, {node, node});
  deep.Root(2, 11, {node, node});
  EXPECT_FALSE(Match(deep, Record("A")));
  // Shared sub-nodes within the depth bound: or(x, x) over a false leaf,
  // 60 levels, would take 2^60 visits; the work bound refuses it.
  Expr wide;
  node = wide.Node(7, 0, {0});
  for (int i = 0; i < 60; ++i) node = wide.Node(2, 11, {node, node});
  wide.Root(1, 9, {node});
  EXPECT_FALSE(Match(wide, Record("A")));
  // A constant whose literal runs past the buffer end.
  Expr lit;
  const uint16_t f = lit.Field(1);
  const uint16_t c = lit.Node(5, 0, {1, 200, 0});
  lit.RootCompare(3, f, c);
  EXPECT_FALSE(Match(lit, Record("A")));
  // A declared length shorter than the header.
  Bytes shortBuffer = {0, 0, 4, 0, 0, 0, 0, 0, 0, 0};
  TzrSimpleExpressionFilter s{std::span<const uint8_t>(shortBuffer)};
  s.SetDictionary(&dict);
  (void)s.Activate(nullptr);
  EXPECT_FALSE(s.MatchRecord(Record("A").data()));
}

// Damaged buffers (random bytes written over a sound expression, random
// lengths) are evaluated without reading outside the buffer or the record;
// run under AddressSanitizer this catches any stray read.
TEST_F(FilterTest, DamagedBuffersAreEvaluatedSafely) {
  Expr e;
  const uint16_t a = e.Compare(3, e.Field(1), e.Const(1, FilterText("AB")), true, 1);
  const uint16_t b = e.Compare(6, e.Field(2), e.Const(18, Of<int64_t>(7)));
  const uint16_t c = e.Compare(30, e.Field(5), e.Const(1, FilterText("x")));
  e.Root(2, 11, {e.Node(2, 10, {a, b}), e.Node(1, 9, {c})});
  const Bytes sound = e.Build();
  Bytes rec = Record("ABC", 3);
  Set(rec, 4, Bytes{'x', 0});
  ASSERT_TRUE(Match(e, rec));
  std::mt19937 rng(12345);
  for (int round = 0; round < 3000; ++round) {
    Bytes damaged = sound;
    const int hits = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < hits; ++i) damaged[rng() % damaged.size()] = static_cast<uint8_t>(rng());
    if (round % 3 == 0) damaged.resize(rng() % (damaged.size() + 1));
    TzrSimpleExpressionFilter f{std::span<const uint8_t>(damaged)};
    f.SetDictionary(&dict);
    (void)f.Activate(nullptr);
    (void)f.MatchRecord(rec.data());
  }
}

TEST_F(FilterTest, StreamFormRoundTripAndRegistry) {
  Expr e;
  e.RootCompare(3, e.Field(1), e.Const(1, FilterText("AB")));
  const Bytes buffer = e.Build();
  TzrSimpleExpressionFilter f(buffer.data());
  Bytes stream;
  ASSERT_TRUE(f.SaveToStream(stream).ok());
  const std::string name = "TzrSimpleExpressionFilter";
  ASSERT_EQ(stream[0], name.size());
  EXPECT_EQ(std::string(stream.begin() + 1, stream.begin() + 1 + stream[0]), name);
  EXPECT_EQ(stream[1 + name.size()], 1);  // version
  const TzrFilterClass* cls = FindFilterEngine("tzrsimpleexpressionfilter");
  ASSERT_NE(cls, nullptr);
  size_t pos = 1 + name.size();
  auto back = cls->createFromStream(stream, pos);
  EXPECT_EQ(pos, stream.size());
  EXPECT_EQ(static_cast<TzrSimpleExpressionFilter&>(*back).Expression(), buffer);

  Bytes bad = stream;
  bad[1 + name.size()] = 2;
  pos = 1 + name.size();
  try {
    cls->createFromStream(bad, pos);
    FAIL();
  } catch (const std::runtime_error& err) {
    EXPECT_STREQ(err.what(), "Unknow stream format");
  }
  Bytes truncated(stream.begin(), stream.end() - 3);
  pos = 1 + name.size();
  try {
    cls->createFromStream(truncated, pos);
    FAIL();
  } catch (const EzrBaseException& err) {
    EXPECT_EQ(err.ErrorCode(), 15498);
  }

  TzrCallbackFilter cb(0, nullptr);
  Bytes none;
  EXPECT_EQ(cb.SaveToStream(none).Code(), 12289);
  pos = 0;
  EXPECT_THROW(TzrCallbackFilter::CreateFromStream(none, pos), EzrBaseException);
  EXPECT_THROW(RegisterFilterEngine(TzrSimpleExpressionFilter::Class()), EzrBaseException);  // already there
}

bool RefuseOdd(intptr_t, const void* record) {
  int32_t n;
  std::memcpy(&n, static_cast<const uint8_t*>(record) + 11, 4);  // field N follows the 11-byte name
  return n % 2 == 0;
}

TEST_F(FilterTest, HubsAndRelease) {
  Expr e;
  e.RootCompare(3, e.Field(1), e.Const(1, FilterText("A")));
  const Bytes buffer = e.Build();
  auto expr = std::make_unique<TzrSimpleExpressionFilter>(buffer.data());
  auto cb = std::make_unique<TzrCallbackFilter>(0, &RefuseOdd);
  TzrBaseFilterEngine* exprPtr = expr.get();
  TzrBaseFilterEngine* cbPtr = cb.get();
  expr->SetDictionary(&dict);
  std::unique_ptr<TzrBaseFilterEngine> holder = std::make_unique<TzrFilterHub>(std::move(expr), std::move(cb));
  EXPECT_TRUE(holder->MatchRecord(Record("B", 1).data()));  // members inactive
  EXPECT_FALSE(holder->IsActive());
  EXPECT_TRUE(holder->Activate(nullptr).ok());
  EXPECT_TRUE(holder->IsActive());
  EXPECT_TRUE(holder->MatchRecord(Record("A", 2).data()));
  EXPECT_FALSE(holder->MatchRecord(Record("A", 1).data()));  // the callback refuses
  EXPECT_FALSE(holder->MatchRecord(Record("B", 2).data()));  // the expression refuses

  auto copy = holder->Clone();
  EXPECT_FALSE(copy->MatchRecord(Record("A", 1).data()));

  TzrCallbackFilter stranger(0, nullptr);
  EXPECT_EQ(holder->Activate(&stranger).Code(), 10050);
  EXPECT_TRUE(holder->Deactivate(cbPtr).ok());  // stops at the member that answers 0
  EXPECT_EQ(holder->Release(&stranger, holder).Code(), 10050);

  // Releasing one of two members leaves the holder on the other one.
  ASSERT_TRUE(holder->Release(exprPtr, holder).ok());
  EXPECT_EQ(holder.get(), cbPtr);
  ASSERT_TRUE(holder->Release(cbPtr, holder).ok());
  EXPECT_EQ(holder, nullptr);

  TzrFilterHub empty(nullptr, nullptr);
  EXPECT_TRUE(empty.MatchRecord(nullptr));
  EXPECT_EQ(empty.Activate(nullptr).Code(), 10050);
  size_t pos = 0;
  EXPECT_THROW(TzrFilterHub::CreateFromStream({}, pos), EzrBaseException);
}

}  // namespace
