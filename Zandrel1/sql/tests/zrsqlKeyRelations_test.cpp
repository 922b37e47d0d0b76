/*
 * Checks how the planner picks an index for each table of a WHERE term, and how a chosen relation
 * becomes low and high key bounds. Most planning tests build tables in memory, write offers by
 * hand and pass both to Plan, then check the order of the returned ranges and the relation each
 * holds. Where supplies parsed conditions to the tests that need offers from real SQL, with a
 * Scope resolving their columns. The bounds tests skip planning and feed relations from Rel to
 * zrSqlKeyBounds. Offers, ranges and bindings point at their tables, so a table must stay in place
 * while they are used. A returned list runs from the innermost table outwards.
 */
#include "zrsqlKeyRelations.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "support/zrsqlFakeField.h"
#include "zrsqlNodes.h"
#include "zrsqlParser.h"
#include "zrsdDataDictionary.h"

namespace {

using FakeField = TzrSqlTestField;

// A table with named fields and a fixed set of indexes.
struct FakeTable final : TzrSqlKeyTable {
  std::string name;
  std::vector<std::pair<std::string, TzrFieldType>> fields;
  std::vector<TzrSqlIndexInfo> indexes;
  int64_t records = 100;
  std::string DisplayName() const override { return name; }
  std::string FieldName(int32_t f) const override { return fields.at(static_cast<size_t>(f)).first; }
  TzrFieldType FieldType(int32_t f) const override { return fields.at(static_cast<size_t>(f)).second; }
  const std::vector<TzrSqlIndexInfo>& Indexes() const override { return indexes; }
  int64_t RecordCount() const override { return records; }
  // Runs parallel to fields: proxies[i] stands for field i. Copies of a table share the proxies.
  std::vector<std::shared_ptr<FakeField>> proxies;  // one per field, for parsed conditions
  // Matches by address, not by name, so a proxy that belongs to another table gives -1.
  int32_t FieldNumberOf(const TzrSqlFieldProxy* f) const override {
    for (size_t i = 0; i < proxies.size(); ++i)
      if (proxies[i].get() == f) return static_cast<int32_t>(i);
    return -1;
  }
  // An unknown name fails the test but does not stop it, so the -1 goes on into the offer or
  // segment being built.
  int32_t F(const std::string& n) const {
    for (size_t i = 0; i < fields.size(); ++i)
      if (fields[i].first == n) return static_cast<int32_t>(i);
    ADD_FAILURE() << n;
    return -1;
  }
  // The columns must already be in fields, because F looks them up. One direction and one case
  // rule apply to the whole index; a test that needs LocaleOrder or mixed segments sets them
  // afterwards.
  void Index(std::vector<std::string> cols, bool unique = false, bool asc = true, bool ignoreCase = false) {
    TzrSqlIndexInfo x;
    // Numbers follow call order from 1, so indexes[0] is #1. The tests compare Relation->IndexNo
    // with these numbers.
    x.IndexNo = static_cast<int32_t>(indexes.size()) + 1;
    x.Unique = unique;
    for (auto& c : cols) x.Segments.push_back({F(c), asc, ignoreCase, false});
    indexes.push_back(x);
  }
};

// Integer columns are numbered first and text columns after them: ints {a, b, x} with texts {s}
// gives a = 0 and s = 3.
FakeTable Table(std::string name, std::vector<std::string> ints, std::vector<std::string> texts = {}) {
  FakeTable t;
  t.name = std::move(name);
  for (auto& c : ints) t.fields.push_back({c, zrtInt32});
  for (auto& c : texts) t.fields.push_back({c, zrtNullString});
  // Runs after both loops so that the proxies line up with the final field numbers.
  for (auto& [n, type] : t.fields) t.proxies.push_back(std::make_shared<FakeField>(type, t.name));
  return t;
}

// An offer "column op literal" (or, with arg, "column op arg.column").
TzrSqlKeyOffer Offer(const FakeTable& t, const std::string& col, int op, const FakeTable* arg = nullptr,
                     bool sameCase = true) {
  // Factor gets the address of an int here, which only tells offers apart and leads to no node.
  // The addresses repeat after 64 calls, so a single term must not hold more offers than that.
  static int ids[64];
  static int next = 0;
  TzrSqlKeyOffer o;
  o.Factor = &ids[next++ % 64];
  o.Table = &t;
  o.Field = t.F(col);
  o.Op = op;
  o.SameCase = sameCase;
  // Without arg the offer compares with a literal. With arg the key value depends on a row of that
  // table, which must therefore be placed outside this one.
  o.ArgConstant = arg == nullptr;
  if (arg) o.ArgTables = {arg};
  o.Text = t.name + "." + col;
  o.ArgText = arg ? arg->name + ".x" : "1";
  return o;
}

// Plans one term from ranges that have no outer join partner and no relation yet. The usesKeys
// result is dropped here; tests that check it call the optimizer themselves.
TzrSqlKeyRangeList Plan(std::vector<const FakeTable*> tables, const std::vector<TzrSqlKeyOffer>& term,
                        TzrSqlTrace* trace = nullptr) {
  std::vector<TzrSqlKeyRange> ranges;
  for (auto* t : tables) ranges.push_back({t, false, nullptr, std::nullopt, 0});
  TzrSqlTrace local;
  bool usesKeys = false;
  return zrSqlOptimizeTerm(ranges, term, usesKeys, trace ? *trace : local);
}

TEST(KeyRelations, EqualityChainsOverMultiSegmentIndexes) {
  // a = 1 AND b = 2 on (a, b): two equality segments.
  FakeTable t = Table("t", {"a", "b", "c", "x"});
  t.Index({"a", "b"});
  std::vector<TzrSqlKeyOffer> term{Offer(t, "a", zrcoEqual), Offer(t, "b", zrcoEqual)};
  auto list = Plan({&t}, term);
  ASSERT_EQ(list.size(), 1u);
  ASSERT_TRUE(list[0].HasRelation());
  // FieldCount counts the segments the key uses, EqualDepth the leading ones that are equalities.
  // They agree here because no range follows.
  EXPECT_EQ(list[0].Relation->FieldCount, 2);
  EXPECT_EQ(list[0].Relation->EqualDepth(), 2);

  // On (a, b, c) with c > 5 and c < 9 added: three segments, the last a closed range.
  FakeTable u = Table("u", {"a", "b", "c", "x"});
  u.Index({"a", "b", "c"});
  std::vector<TzrSqlKeyOffer> term2{Offer(u, "a", zrcoEqual), Offer(u, "b", zrcoEqual),
                                    Offer(u, "c", zrcoGreater), Offer(u, "c", zrcoLess)};
  list = Plan({&u}, term2);
  ASSERT_TRUE(list[0].HasRelation());
  const TzrSqlKeyRelation& r = *list[0].Relation;
  // The range on c counts as a used segment but not as an equal one, hence 3 against 2.
  EXPECT_EQ(r.FieldCount, 3);
  EXPECT_EQ(r.EqualDepth(), 2);
  // Both conditions on c share one segment: the one listed first in the term is primary here, the
  // other secondary.
  EXPECT_EQ(r.Segments[2].PrimaryOp, zrcoGreater);
  EXPECT_EQ(r.Segments[2].SecondaryOp, zrcoLess);
  EXPECT_TRUE(r.IsClosed());
  EXPECT_FALSE(r.IsEquality());

  // a > 1 alone does not use an index on (x, a).
  FakeTable v = Table("v", {"a", "x"});
  v.Index({"x", "a"});
  std::vector<TzrSqlKeyOffer> term3{Offer(v, "a", zrcoGreater)};
  list = Plan({&v}, term3);
  // The leading segment x has no offer. Rows with a > 1 are scattered under all values of x, so
  // the second segment alone gives no range to scan.
  EXPECT_FALSE(list[0].HasRelation());
}

TEST(KeyRelations, TheDeeperEqualityIndexWins) {
  FakeTable t = Table("t", {"a", "b"});
  // The shorter index comes first, so merely keeping the first usable index would fail this test.
  t.Index({"a"});          // #1: one segment
  t.Index({"a", "b"});     // #2: two equal segments
  std::vector<TzrSqlKeyOffer> term{Offer(t, "a", zrcoEqual), Offer(t, "b", zrcoEqual)};
  TzrSqlTrace trace;
  trace.On = true;
  auto list = Plan({&t}, term, &trace);
  ASSERT_TRUE(list[0].HasRelation());
  EXPECT_EQ(list[0].Relation->IndexNo, 2);
  bool said = false;
  // The trace text pins the reason for the choice as well as its result.
  for (auto& l : trace.Lines) said |= l.find("New key has more equal segments") != std::string::npos;
  EXPECT_TRUE(said);
}

TEST(KeyRelations, JoinPlacesTheIndexedTableInnermost) {
  // u.k = t.x, only u.k indexed: u inner, t outer.
  FakeTable t = Table("t", {"x"});
  FakeTable u = Table("u", {"k"});
  u.Index({"k"});
  // The equality is offered from both sides, as a parsed join condition would be. Only the offer
  // on u.k finds an index.
  std::vector<TzrSqlKeyOffer> term{Offer(u, "k", zrcoEqual, &t), Offer(t, "x", zrcoEqual, &u)};
  auto list = Plan({&t, &u}, term);
  ASSERT_EQ(list.size(), 2u);
  // Position 0 is the inner table. t is read outside it, so t.x is known each time the key for u
  // is built.
  EXPECT_EQ(list[0].Table, &u);
  ASSERT_TRUE(list[0].HasRelation());
  EXPECT_EQ(list[1].Table, &t);
  EXPECT_FALSE(list[1].HasRelation());
}

TEST(KeyRelations, OuterJoinsPreservedSideIgnoresRelationsToItsPartner) {
  FakeTable t = Table("t", {"x"});
  FakeTable u = Table("u", {"k"});
  t.Index({"x"});
  std::vector<TzrSqlKeyOffer> term{Offer(t, "x", zrcoEqual, &u)};
  // The true and &u mark t as the preserved side with u as its partner. Keying t on a value from u
  // would skip rows of t that have no match, yet the outer join must still return them.
  std::vector<TzrSqlKeyRange> ranges{{&t, true, &u, std::nullopt, 0}, {&u, false, nullptr, std::nullopt, 0}};
  TzrSqlTrace trace;
  trace.On = true;
  // Starts as true so that the false expected below proves the call has written it.
  bool usesKeys = true;
  auto list = zrSqlOptimizeTerm(ranges, term, usesKeys, trace);
  EXPECT_FALSE(usesKeys);
  for (auto& r : list) EXPECT_FALSE(r.HasRelation()) << r.Table->DisplayName();
  bool said = false;
  for (auto& l : trace.Lines) said |= l.find("would violate the outer join") != std::string::npos;
  EXPECT_TRUE(said);
}

TEST(KeyRelations, ATableThatAPlacedRelationNeedsIsNotPlacedOnIt) {
  // t.y = u.z places t first (the bigger table); u.k = t.x then depends on t
  // while t's key depends on u.
  FakeTable t = Table("t", {"x", "y"}), u = Table("u", {"k", "z"});
  // The row counts steer the first choice: both relations are open to use, and the bigger table is
  // placed first.
  t.records = 1000, u.records = 10;
  t.Index({"y"});
  u.Index({"k"});
  // The two offers form a circle: t needs a row of u for its key, and u needs a row of t. Only one
  // of them can be used.
  std::vector<TzrSqlKeyOffer> term{Offer(t, "y", zrcoEqual, &u), Offer(u, "k", zrcoEqual, &t)};
  TzrSqlTrace trace;
  trace.On = true;
  auto list = Plan({&t, &u}, term, &trace);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Table, &t);
  EXPECT_TRUE(list[0].HasRelation());
  // With t keyed on u, u has to be read outside t. Its own key would need a row of t that is not
  // there yet, so it stays without one.
  EXPECT_FALSE(list[1].HasRelation());
  bool said = false;
  for (auto& l : trace.Lines) said |= l.find("Can't use this - something else depends on it") != std::string::npos;
  EXPECT_TRUE(said);
}

TEST(KeyRelations, InListsAreOneSegmentEqualities) {
  FakeTable t = Table("t", {"a", "b"});
  t.Index({"a", "b"});
  TzrSqlKeyOffer in = Offer(t, "a", zrcoIn);
  // Offer sets only the operator, so the mark for a list argument has to be added by hand.
  in.ArgList = true;
  std::vector<TzrSqlKeyOffer> term{in, Offer(t, "b", zrcoEqual)};
  auto list = Plan({&t}, term);
  ASSERT_TRUE(list[0].HasRelation());
  EXPECT_EQ(list[0].Relation->FieldCount, 1);  // no chain after IN
  // IN still counts as an equality, since each member is looked up as a single value.
  EXPECT_TRUE(list[0].Relation->IsEquality());
}

TEST(KeyRelations, TextIndexesMustOrderAsTheComparison) {
  FakeTable t = Table("t", {}, {"name"});
  t.Index({"name"}, false, true, /*ignoreCase=*/true);  // #1 folds case
  t.Index({"name"});                                    // #2 binary
  // Each row has just one index whose order suits the comparison, so IndexNo shows whether the
  // case rule was kept.
  struct Case {
    int op;
    bool sameCase;
    int32_t index;  // 0: none
  } cases[] = {
      {zrcoStartsWith, true, 2},   // LIKE 'Sm%': only the binary index
      {zrcoLess, true, 2},         // a range: only the binary index
      {zrcoStartsWith, false, 1},  // LIKE ... IGNORE CASE: only the folding one
      {zrcoEqual, false, 1},
  };
  for (const Case& c : cases) {
    std::vector<TzrSqlKeyOffer> term{Offer(t, "name", c.op, nullptr, c.sameCase)};
    auto list = Plan({&t}, term);
    ASSERT_TRUE(list[0].HasRelation()) << c.op;
    EXPECT_EQ(list[0].Relation->IndexNo, c.index) << c.op << " " << c.sameCase;
  }
  // With the folding index alone there is no binary one to fall back on. A same-case range must
  // then go without a key, because folded order is not the order the comparison uses.
  FakeTable folding = Table("f", {}, {"name"});
  folding.Index({"name"}, false, true, true);
  std::vector<TzrSqlKeyOffer> term{Offer(folding, "name", zrcoGreater)};
  EXPECT_FALSE(Plan({&folding}, term)[0].HasRelation());
}

// A collation's order serves only a same-case "=" or IN: its ranges between
// unequal texts and between prefixes are not the comparison's.
TEST(KeyRelations, LocaleOrderedIndexesServeOnlySameCaseEqualityAndLists) {
  // The results must be the same for both values of foldsCase: locale order decides, whatever the
  // index does with case.
  for (bool foldsCase : {false, true}) {
    FakeTable t = Table("t", {"id"}, {"name"});
    t.Index({"name"}, false, true, foldsCase);
    t.indexes[0].Segments[0].LocaleOrder = true;
    const struct Case {
      int op;
      bool sameCase;
      bool keyed;
    } cases[] = {
        {zrcoEqual, true, true},       {zrcoIn, true, true},          {zrcoEqual, false, false},
        {zrcoIn, false, false},        {zrcoStartsWith, true, false}, {zrcoStartsWith, false, false},
        {zrcoLess, true, false},       {zrcoGreaterOrEqual, true, false},
    };
    for (const Case& c : cases) {
      std::vector<TzrSqlKeyOffer> term{Offer(t, "name", c.op, nullptr, c.sameCase)};
      // Offer does not mark lists, so IN needs ArgList here too.
      if (c.op == zrcoIn) term[0].ArgList = true;
      EXPECT_EQ(Plan({&t}, term)[0].HasRelation(), c.keyed) << c.op << " " << c.sameCase << " " << foldsCase;
    }
  }
  // As a later segment: "=" extends the chain, a range on it does not.
  FakeTable u = Table("u", {"id"}, {"name"});
  u.Index({"id", "name"});
  u.indexes[0].Segments[1].LocaleOrder = true;
  std::vector<TzrSqlKeyOffer> eq{Offer(u, "id", zrcoEqual), Offer(u, "name", zrcoEqual)};
  EXPECT_EQ(Plan({&u}, eq)[0].Relation->FieldCount, 2);
  std::vector<TzrSqlKeyOffer> less{Offer(u, "id", zrcoEqual), Offer(u, "name", zrcoLess)};
  // The chain stops after id. The range on name adds no segment but does not spoil the equality
  // before it.
  EXPECT_EQ(Plan({&u}, less)[0].Relation->FieldCount, 1);
}

TEST(KeyRelations, CompareKeyRelationsRules) {
  // These offers serve only as arguments of the relations below, which keep pointers to them. col
  // keeps its default flags and stands for a column argument.
  TzrSqlKeyOffer lit, col, nul;
  lit.ArgConstant = true;
  // A NULL argument ranks between the other two: in the table below it loses to lit but wins over
  // col.
  nul.ArgConstant = true, nul.ArgNull = true;
  // ops needs at least one entry, since secondary goes on the last segment. A secondary of 0 means
  // none.
  auto rel = [](std::vector<int> ops, int secondary, bool unique, const TzrSqlKeyOffer* arg) {
    TzrSqlKeyRelation r;
    r.Factor = arg;
    r.FieldCount = static_cast<int32_t>(ops.size());
    for (size_t i = 0; i < ops.size(); ++i) r.Segments[i].PrimaryOp = ops[i], r.Segments[i].PrimaryArg = arg;
    r.Segments[ops.size() - 1].SecondaryOp = secondary;
    r.UniqueIndex = unique;
    return r;
  };
  // n is the new relation and o the one held so far. Some rows set an earlier rule against later
  // ones: in the first, two equal segments win over one although the old relation has a unique
  // index and a literal. In the last row nothing decides, and the old one stays.
  struct Case {
    TzrSqlKeyRelation n, o;
    bool newWins;
    const char* why;
  } cases[] = {
      {rel({1, 1}, 0, false, &col), rel({1}, 0, true, &lit), true, "new has deeper equal depth"},
      {rel({1, 4}, 3, false, &col), rel({1, 4}, 0, false, &lit), true, "new is closed"},
      {rel({1, 1, 4}, 3, false, &col), rel({1, 1}, 0, false, &col), true, "new is deeper"},
      {rel({4}, 0, false, &lit), rel({4}, 0, false, &col), true, "new is literal"},
      {rel({4}, 0, false, &nul), rel({4}, 0, false, &lit), false, "old is literal"},
      {rel({4}, 0, true, &col), rel({4}, 0, false, &col), true, "new is unique relation key"},
      {rel({4}, 0, false, &nul), rel({4}, 0, false, &col), true, "new is literal"},  // step 5: constant
      {rel({4}, 0, false, &col), rel({3}, 0, false, &col), false, "relations have similar properties"},
  };
  for (const Case& c : cases) {
    TzrSqlTrace trace;
    trace.On = true;
    EXPECT_EQ(zrSqlCompareKeyRelations(c.n, c.o, trace), c.newWins) << c.why;
    ASSERT_FALSE(trace.Lines.empty());
    // The first trace line must equal the reason exactly, so a right result reached by the wrong
    // rule still fails.
    EXPECT_EQ(trace.Lines[0], c.why);
  }
}

TEST(KeyRelations, CompareRangesPrefersEqualityThenTheBiggerTable) {
  FakeTable big = Table("big", {"a"}), small = Table("small", {"a"});
  big.records = 1000, small.records = 400;
  // Both ranges share this argument, so its kind cannot decide any comparison.
  TzrSqlKeyOffer arg;
  auto range = [&](const FakeTable& t, int op, int secondary) {
    TzrSqlKeyRange r{&t, false, nullptr, TzrSqlKeyRelation{}, 1};
    r.Relation->Factor = &arg;
    r.Relation->Segments[0].PrimaryOp = op, r.Relation->Segments[0].SecondaryOp = secondary;
    r.Relation->Segments[0].PrimaryArg = &arg;
    return r;
  };
  TzrSqlTrace trace;
  // Only small is an equality: it goes first.
  auto smallEq = range(small, zrcoEqual, 0), bigOpen = range(big, zrcoLess, 0);
  // The first argument is the new range, the second the one held so far. False keeps the old one
  // in front, here although the new table has more rows.
  EXPECT_FALSE(zrSqlCompareRanges(range(big, zrcoLess, 0), &smallEq, trace));
  // Both closed, 1000 > 2 * 400: big first.
  auto s = range(small, zrcoEqual, 0);
  EXPECT_TRUE(zrSqlCompareRanges(range(big, zrcoEqual, 0), &s, trace));
  // Only big closed: big first.
  auto s2 = range(small, zrcoLess, 0);
  EXPECT_TRUE(zrSqlCompareRanges(range(big, zrcoLess, zrcoGreater), &s2, trace));
  // Neither closed, same index kind: the table with more rows.
  EXPECT_FALSE(zrSqlCompareRanges(range(small, zrcoLess, 0), &bigOpen, trace));
  // Null means that no range is held yet, so even the small table with an open range wins.
  EXPECT_TRUE(zrSqlCompareRanges(range(small, zrcoLess, 0), nullptr, trace));
}

// Resolves "table.column" or a column name unique among the tables.
class Scope final : public TzrSqlNode {
  ZRSQL_NODE_CLASS(Scope)
 public:
  explicit Scope(TzrSqlNode* owner) : TzrSqlNode(owner) {}
  explicit Scope(std::vector<FakeTable*> tables) : TzrSqlNode(nullptr), tables_(std::move(tables)) {}
  // Returns the first match in table order. The pointer is the table's own proxy, the same address
  // FieldNumberOf looks for, and it stays owned by the table.
  TzrSqlFieldProxy* ResolveField(const std::string& table, const std::string& field) override {
    for (FakeTable* t : tables_)
      if (table.empty() || table == t->name)
        for (size_t i = 0; i < t->fields.size(); ++i)
          if (t->fields[i].first == field) return t->proxies[i].get();
    throw EzrSqlError("unknown column " + table + "." + field);
  }
  // The tests need only name lookup from this node, so the remaining overrides do nothing.
  void Assign(const TzrSqlNode&) override {}
  bool Equals(const TzrSqlNode*) const override { return false; }
  std::string EmitSQL() const override { return std::string(); }
  void EnumNodes(bool, const TzrSqlEnumCallback&) override {}

 private:
  std::vector<FakeTable*> tables_;
};

// Member order matters: members are destroyed in reverse, so cond goes before the scope that is
// its owner, and the parser goes last.
struct ParsedTerm {
  TzrsqlParser parser;
  std::unique_ptr<Scope> scope;
  std::unique_ptr<TzrSqlCondExp> cond;
};

std::unique_ptr<ParsedTerm> Where(const std::string& where, std::vector<FakeTable*> tables) {
  auto p = std::make_unique<ParsedTerm>();
  p->scope = std::make_unique<Scope>(tables);
  // The FROM list is fixed text. Columns are resolved through the tables passed in, so those
  // should be named t and u.
  p->parser.ParseText("#S - SELECT * FROM t, u WHERE " + where);
  EXPECT_TRUE(p->parser.Successful()) << where << "\n" << p->parser.ListStream();
  TzrSqlSELECT* sel = nullptr;
  // The callback sees nested nodes too, so only the first SELECT met is kept.
  p->parser.Block()->EnumNodes(true, [&](TzrSqlNode& n) {
    if (!sel) sel = dynamic_cast<TzrSqlSELECT*>(&n);
  });
  // Throws because gtest's ASSERT macros work only in functions that return void.
  if (!sel || !sel->WhereCond) throw std::runtime_error("no condition in " + where);
  p->cond = std::move(sel->WhereCond);
  // Once out of its SELECT, the condition needs an owner that can resolve column names. The scope
  // takes that part and leads them to the fake tables.
  p->cond->SetOwner(p->scope.get());
  return p;
}

TEST(KeyRelations, OffersOfAParsedTerm) {
  FakeTable t = Table("t", {"a", "b", "x"}, {"s"}), u = Table("u", {"k"});
  auto p = Where("u.k = t.x AND t.a > 3 AND UPPER(t.s) = 'X' AND t.a IN (1, 3) AND t.b IS NULL AND t.a = t.b",
                 {&t, &u});
  std::vector<TzrSqlKeyTableBinding> bindings{{&t, "t"}, {&u, "u"}};
  // The factors are joined by AND alone, so the whole condition is a single term.
  auto offers = zrSqlKeyOffersOfTerm(*p->cond->Terms[0], bindings);
  struct Expect {
    const FakeTable* table;
    const char* field;
    int op;
    bool sameCase, constant, null, list;
    const FakeTable* argTable;
  } expect[] = {
      {&t, "x", zrcoEqual, true, false, false, false, &u},  // u.k = t.x offers on both tables
      {&u, "k", zrcoEqual, true, false, false, false, &t},
      {&t, "a", zrcoGreater, true, true, false, false, nullptr},
      {&t, "s", zrcoEqual, false, true, false, false, nullptr},  // UPPER: not the same case
      {&t, "a", zrcoIn, true, true, false, true, nullptr},
      {&t, "b", zrcoEqual, true, true, true, false, nullptr},  // IS NULL: "=" the NULL literal
      // t.a = t.b refers to its own table: no offer
  };
  // The counts match only by balance: of six factors, the join gives two offers, t.a = t.b gives
  // none and the other four give one each.
  ASSERT_EQ(offers.size(), std::size(expect));
  for (size_t i = 0; i < offers.size(); ++i) {
    const Expect& e = expect[i];
    SCOPED_TRACE(offers[i].Text);
    EXPECT_EQ(offers[i].Table, e.table);
    EXPECT_EQ(offers[i].Field, e.table->F(e.field));
    EXPECT_EQ(offers[i].Op, e.op);
    EXPECT_EQ(offers[i].SameCase, e.sameCase);
    EXPECT_EQ(offers[i].ArgConstant, e.constant);
    EXPECT_EQ(offers[i].ArgNull, e.null);
    EXPECT_EQ(offers[i].ArgList, e.list);
    EXPECT_EQ(offers[i].ArgTables.size(), e.argTable ? 1u : 0u);
    // The size check above does not stop the test, so an empty list must be kept from being
    // indexed.
    if (e.argTable && !offers[i].ArgTables.empty()) {
      EXPECT_EQ(offers[i].ArgTables[0], e.argTable);
    }
  }

  // The plan over these offers: u.k indexed only, so u inner and keyed on t.
  u.Index({"k"});
  TzrSqlTrace trace;
  trace.On = true;
  const TzrSqlKeyTable* both[] = {&t, &u};
  zrSqlTraceIndexListing(both, trace);
  auto list = Plan({&t, &u}, offers, &trace);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Table, &u);
  EXPECT_TRUE(list[0].HasRelation());
  EXPECT_EQ(list[1].Table, &t);
  // Indexes are numbered from 1 but fields from 0, so k, the first column of u, shows as 0.
  const std::vector<std::string> listing{"Indices", "-------", "Table: t", " No indices", "Table: u", " Indices:",
                                         " # Unique Segments", " - ------ --------", " 1 0      1",
                                         "  # Ignore case Ascending Field #", "  0 0           1         0 (k)", ""};
  ASSERT_GE(trace.Lines.size(), listing.size());
  for (size_t i = 0; i < listing.size(); ++i) EXPECT_EQ(trace.Lines[i], listing[i]);
}

TEST(KeyRelations, EachOrTermGetsItsOwnPlan) {
  FakeTable t = Table("t", {"a", "x"}), u = Table("u", {"k"});
  t.Index({"a"});
  u.Index({"k"});
  // The OR splits the condition into two terms, each with a single factor.
  auto p = Where("t.a = 1 OR u.k = t.x", {&t, &u});
  std::vector<TzrSqlKeyTableBinding> bindings{{&t, "t"}, {&u, "u"}};
  std::vector<TzrSqlKeyRange> ranges{{&t, false, nullptr, std::nullopt, 0}, {&u, false, nullptr, std::nullopt, 0}};
  TzrSqlTrace trace;
  trace.On = true;
  bool usesKeys = false;
  auto plans = zrSqlOptimizeCondition(*p->cond, bindings, ranges, usesKeys, trace);
  EXPECT_TRUE(usesKeys);
  ASSERT_EQ(plans.size(), 2u);
  // Term 1: t keyed on a = 1, u read whole outside it.
  ASSERT_EQ(plans[0]->List.size(), 2u);
  EXPECT_EQ(plans[0]->List[0].Table, &t);
  EXPECT_TRUE(plans[0]->List[0].HasRelation());
  // The first term has no offer on u, so the index on u.k is of no use there, although the second
  // term uses it.
  EXPECT_FALSE(plans[0]->List[1].HasRelation());
  // Term 2: u inner, keyed on each t.x; t read whole outside.
  EXPECT_EQ(plans[1]->List[0].Table, &u);
  EXPECT_TRUE(plans[1]->List[0].HasRelation());
  EXPECT_EQ(plans[1]->List[1].Table, &t);
  ASSERT_GE(trace.Lines.size(), 4u);
  EXPECT_EQ(trace.Lines[0], "");
  // rfind with position 0 tests only the start of the line, so the text after the prefix is left
  // open.
  EXPECT_EQ(trace.Lines[1].rfind("Analyzing ", 0), 0u);
  EXPECT_EQ(trace.Lines[1].back(), ';');
  EXPECT_EQ(trace.Lines[3], "Scanning for index relations");
}

TEST(KeyRelations, IndexDescriptionsFromATableDefinition) {
  TzrDataDictionary d;
  d.AddField("a", "", zrtInt32, 0, 0, false);
  d.AddField("s", "", zrtNullString, 20, 0, false);
  // A false third argument gives a unique index and true one that is not, as the checks on
  // infos[0] and infos[1] show. AddKeyField takes the field number: 0 is a, 1 is s.
  d.AddIndex("ua", 0, false, "")->CompKey()->AddKeyField(0);
  TzrCompKeyDescriptor* two = d.AddIndex("sa", 0, true, "")->CompKey();
  // ignoreCase belongs to the text key field class, so that class is asked for. The cast gives
  // null if another kind comes back, hence the check before the write.
  auto* folded = dynamic_cast<TzrTextKeyFieldDescriptor*>(two->AddKeyField(1, &TzrTextKeyFieldDescriptor::StaticClass()));
  ASSERT_NE(folded, nullptr);
  folded->ignoreCase = true;
  two->AddKeyField(0)->ascending = false;
  // This key field class is the one that must come out as LocaleOrder.
  d.AddIndex("loc", 0, true, "")->CompKey()->AddKeyField(1, &TzrExtTextKeyFieldDescriptor::StaticClass());
  auto infos = zrSqlIndexInfosOf(d);
  ASSERT_EQ(infos.size(), 3u);  // the sequential access index is not one
  EXPECT_EQ(infos[0].IndexNo, 1);
  EXPECT_TRUE(infos[0].Unique);
  ASSERT_EQ(infos[1].Segments.size(), 2u);
  EXPECT_EQ(infos[1].IndexNo, 2);
  EXPECT_FALSE(infos[1].Unique);
  EXPECT_TRUE(infos[1].Segments[0].IgnoreCase);
  EXPECT_EQ(infos[1].Segments[1].Field, 0);
  EXPECT_FALSE(infos[1].Segments[1].Ascending);
  EXPECT_TRUE(infos[2].Segments[0].LocaleOrder);
}

// --- Bounds ---------------------------------------------------------------------

TzrSqlKeyRelation Rel(std::vector<int> ops, int secondary, bool ascending) {
  // ops must not be empty, as the last segment takes the secondary operator. No arguments are
  // stored: zrSqlKeyBounds gets the values separately.
  TzrSqlKeyRelation r;
  r.FieldCount = static_cast<int32_t>(ops.size());
  for (size_t i = 0; i < ops.size(); ++i) r.Segments[i].PrimaryOp = ops[i], r.Segments[i].Ascending = ascending;
  r.Segments[ops.size() - 1].SecondaryOp = secondary;
  return r;
}

TEST(KeyBounds, RangeTableOnIntegerKeys) {
  using V = TzrSqlVariant;
  // Low is where the scan starts in index order, not the smaller value. For a > 1 AND a <= 9 a
  // descending key has Low 9 and High 1, and each inclusive flag moves with its value.
  struct Case {
    int op, secondary;
    bool ascending;
    int64_t p, s;                 // primary and secondary values
    int64_t lowValue, highValue;  // -99: the bound is the prefix only
    bool lowInclusive, highInclusive;
  } cases[] = {
      // a > 1 AND a <= 9: ascending 1 excl .. 9 incl; descending 9 incl .. 1 excl.
      {zrcoGreater, zrcoLessOrEqual, true, 1, 9, 1, 9, false, true},
      {zrcoGreater, zrcoLessOrEqual, false, 1, 9, 9, 1, true, false},
      // a <= 9 AND a > 1, written the other way round: the same range.
      {zrcoLessOrEqual, zrcoGreater, true, 9, 1, 1, 9, false, true},
      {zrcoLess, zrcoGreaterOrEqual, false, 9, 1, 9, 1, false, true},
      {zrcoLess, 0, true, 1, 0, -99, 1, true, false},
      {zrcoGreaterOrEqual, zrcoEqual, true, 1, 5, 1, -99, true, true},  // "=" is no second bound
      {zrcoGreaterOrEqual, 0, false, 1, 0, -99, 1, true, true},
  };
  for (const Case& c : cases) {
    TzrSqlKeyRelation r = Rel({c.op}, c.secondary, c.ascending);
    // A secondary value is passed even where there is no secondary operator. Such a value must not
    // turn into a bound.
    V p = V::Integer(c.p), s = V::Integer(c.s);
    TzrFieldType types[] = {zrtInt32};
    V prim[] = {p}, sec[] = {s};
    TzrSqlKeyBounds b = zrSqlKeyBounds(r, prim, sec, types);
    SCOPED_TRACE(::testing::Message() << c.op << "/" << c.secondary << "/" << c.ascending);
    // The key has one segment, so the prefix before it is empty and the count is 0.
    if (c.lowValue == -99) {
      EXPECT_EQ(b.LowCount, 0);
    } else {
      EXPECT_EQ(b.LowCount, 1);
      EXPECT_EQ(b.Low[0].Int, c.lowValue);
    }
    if (c.highValue == -99) {
      EXPECT_EQ(b.HighCount, 0);
    } else {
      EXPECT_EQ(b.HighCount, 1);
      EXPECT_EQ(b.High[0].Int, c.highValue);
    }
    // An end without a value of its own counts as inclusive: a < 1 on an ascending key expects
    // LowInclusive true and HighInclusive false.
    EXPECT_EQ(b.LowInclusive, c.lowInclusive);
    EXPECT_EQ(b.HighInclusive, c.highInclusive);
  }
}

TEST(KeyBounds, ValuesNotExactInTheKeyTypeRoundOutward) {
  using V = TzrSqlVariant;
  // The range may come out too wide but never too narrow: the factor rejects extra rows, while a
  // row outside the range is never read.
  TzrFieldType int16[] = {zrtInt16};
  struct Case {
    int op;
    double value;
    bool lowSide;  // which bound the value sets on an ascending key
    int64_t expect;
    bool inclusive;
  } cases[] = {
      {zrcoGreater, 2.5, true, 2, true},        // a > 2.5 holds from 3: start at 2, inclusive
      {zrcoLess, 2.5, false, 3, true},          // a < 2.5 holds up to 2: end at 3, inclusive
      {zrcoLess, 100000, false, 32767, true},   // clamped to Int16's top
      {zrcoGreater, -1e9, true, -32768, true},  // clamped to its bottom
      {zrcoGreater, 2.0, true, 2, false},       // exact: kept exclusive
  };
  for (const Case& c : cases) {
    V prim[] = {V::Float(c.value)};
    // For a > -1e9 every Int16 qualifies, so the clamped -32768 must be inclusive or that row
    // would be lost. The same holds for 32767 under a < 100000.
    TzrSqlKeyBounds b = zrSqlKeyBounds(Rel({c.op}, 0, true), prim, {}, int16);
    const V& v = c.lowSide ? b.Low[0] : b.High[0];
    EXPECT_EQ(v.Int, c.expect) << c.value;
    EXPECT_EQ(c.lowSide ? b.LowInclusive : b.HighInclusive, c.inclusive) << c.value;
  }
  // "=" 2.5 on an integer key: the range 2 .. 3 (the factor then rejects both).
  V half[] = {V::Float(2.5)};
  TzrSqlKeyBounds b = zrSqlKeyBounds(Rel({zrcoEqual}, 0, true), half, {}, int16);
  EXPECT_EQ(b.Low[0].Int, 2);
  EXPECT_EQ(b.High[0].Int, 3);
}

TEST(KeyBounds, EqualityOnFloatAndDateKeysWidensByTheTolerance) {
  using V = TzrSqlVariant;
  TzrFieldType dbl[] = {zrtDouble}, dt[] = {zrtDateTime}, sgl[] = {zrtSingle};
  V p[] = {V::Float(0.5)};
  TzrSqlKeyBounds b = zrSqlKeyBounds(Rel({zrcoEqual}, 0, true), p, {}, dbl);
  // 0.5 -/+ 1e-10, rounded outward to doubles
  EXPECT_LE(b.Low[0].Real, 0.5 - 1e-10);
  EXPECT_GE(b.High[0].Real, 0.5 + 1e-10);
  // Limits the widening from the other side: the low end must stay within twice the tolerance.
  EXPECT_GT(b.Low[0].Real, 0.5 - 2e-10);
  // The same value needs a wider range as a date: a millisecond is about 1.16e-8 days, over a
  // hundred times the tolerance for doubles.
  b = zrSqlKeyBounds(Rel({zrcoEqual}, 0, true), p, {}, dt);
  EXPECT_LE(b.Low[0].Real, 0.5 - 1.0 / 86400000);  // one millisecond in days
  EXPECT_GE(b.High[0].Real, 0.5 + 1.0 / 86400000);
  // 0.1 is not a float: the Single key range brackets it.
  V tenth[] = {V::Float(0.1)};
  // The float nearest to 0.1 lies slightly above it, so rounding to nearest would put Low on the
  // wrong side. Low has to be a float further down.
  b = zrSqlKeyBounds(Rel({zrcoEqual}, 0, true), tenth, {}, sgl);
  EXPECT_LT(b.Low[0].Real, 0.1);
  EXPECT_GT(b.High[0].Real, 0.1);
  // Going through float without change proves that Low is a value a Single key can hold.
  EXPECT_EQ(static_cast<float>(b.Low[0].Real), b.Low[0].Real);
  // On a descending key the range starts at the larger value.
  b = zrSqlKeyBounds(Rel({zrcoEqual}, 0, false), p, {}, dbl);
  EXPECT_GE(b.Low[0].Real, 0.5 + 1e-10);
  EXPECT_LE(b.High[0].Real, 0.5 - 1e-10);
  // The false asks for a descending key, so the range of a list member also starts at its larger
  // end.
  auto in = zrSqlInKeyBounds(p, zrtDouble, false);
  ASSERT_EQ(in.size(), 1u);
  EXPECT_GT(in[0].Low[0].Real, in[0].High[0].Real);
  // A widened equality segment before others ends the key there.
  TzrFieldType mixed[] = {zrtDouble, zrtInt32};
  V two[] = {V::Float(0.5), V::Integer(7)};
  b = zrSqlKeyBounds(Rel({zrcoEqual, zrcoEqual}, 0, true), two, {}, mixed);
  // Once 0.5 has become a range, rows with 7 in the second segment no longer lie together. The
  // bounds therefore stop after the first segment, and the second value is left to its factor.
  EXPECT_EQ(b.LowCount, 1);
  EXPECT_EQ(b.HighCount, 1);
}

TEST(KeyBounds, PrefixAndInLists) {
  using V = TzrSqlVariant;
  TzrFieldType text[] = {zrtNullString};
  V sm[] = {V::String("Sm")};
  TzrSqlKeyBounds b = zrSqlKeyBounds(Rel({zrcoStartsWith}, 0, true), sm, {}, text);
  EXPECT_EQ(b.PartialLength, 2);
  // The prefix is not a full key value, so no segment is counted. The text still stands in Low[0],
  // with PartialLength telling how much of it must match.
  EXPECT_EQ(b.LowCount, 0);
  EXPECT_EQ(b.Low[0].Str, "Sm");
  // a IN (1, NULL, 3): two ranges, nothing for NULL.
  V members[] = {V::Integer(1), V::Null(), V::Integer(3)};
  auto ranges = zrSqlInKeyBounds(members, zrtInt32);
  // NULL equals nothing, so it gets no range and later members move up: ranges[1] belongs to 3,
  // the third member.
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[0].Low[0].Int, 1);
  EXPECT_EQ(ranges[1].High[0].Int, 3);
  EXPECT_EQ(ranges[1].LowCount, 1);
}

}  // namespace
