// Reading through a chosen index gives the same rows as reading the whole
// table: a model view applies key ranges to rows kept in memory, and each
// condition is checked on every row read, as the row builder does.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "zrsqlKeyRelations.h"

namespace {

using V = TzrSqlVariant;
using Row = std::vector<V>;

// The enumerators double as positions: the same number picks a value in a Row, a letter of "abxds"
// in FieldName and an entry of the types array in FieldType. A new field has to be added at the
// same place in all of them and in the rows the tests build.
enum Field { kA, kB, kX, kD, kS };

struct ModelTable final : TzrSqlKeyTable {
  std::vector<TzrSqlIndexInfo> indexes;
  std::vector<Row> rows;
  std::string DisplayName() const override { return "t"; }
  std::string FieldName(int32_t f) const override { return std::string(1, "abxds"[f]); }
  TzrFieldType FieldType(int32_t f) const override {
    static const TzrFieldType types[] = {zrtInt32, zrtInt32, zrtDouble, zrtDateTime, zrtNullString};
    return types[f];
  }
  const std::vector<TzrSqlIndexInfo>& Indexes() const override { return indexes; }
  int64_t RecordCount() const override { return static_cast<int64_t>(rows.size()); }
  int32_t FieldNumberOf(const TzrSqlFieldProxy*) const override { return -1; }
};

// Orders keys segment by segment, each in its index direction; a partial
// segment compares only the first PartialLength characters.
class ModelView final : public TzrSqlKeyView {
 public:
  // Keeps a reference, so the table must outlive the view, and Scan sees the rows and indexes as
  // they are at the time of the call.
  explicit ModelView(const ModelTable& t) : t_(t) {}
  std::vector<size_t> read;  // row positions in reading order
  // Starts at -2 because -1 is a real answer, a read without an index; a view on which SetIndex
  // was never called can thus be told apart.
  int32_t usedIndex = -2;

  // The argument is a position in the table's indexes, not an IndexNo. Bounds are laid out by the
  // segments of one index, so those of the previous index are dropped here and SetRange has to
  // come after SetIndex.
  void SetIndex(int32_t viewIndex) override {
    index_ = viewIndex;
    usedIndex = viewIndex;
    bounds_.reset();
  }
  void SetRange(const TzrSqlKeyBounds& b) override { bounds_ = b; }
  // Appends to what earlier scans read instead of starting afresh. An IN list can be read as
  // several ranges, and a row lying in two of them is then listed twice, which the test's
  // multisets would show.
  void Scan() override {
    for (size_t i = 0; i < t_.rows.size(); ++i)
      if (index_ < 0 || !bounds_ || InRange(t_.rows[i])) read.push_back(i);
  }

 private:
  // Gives the row's place relative to a key prefix: negative before it, positive after it, 0 when
  // the compared segments agree. With index (a, b), key {2} and count 1, the row a = 2, b = 3
  // gives 0, so a bound on a alone takes in or leaves out all rows with a = 2 together.
  int Compare(const Row& row, const std::vector<V>& key, int32_t count, int32_t partial) const {
    const TzrSqlIndexInfo& x = t_.indexes[static_cast<size_t>(index_)];
    // Runs one step past the whole segments, since the segment at position count is the one that
    // may be compared in part.
    for (int32_t s = 0; s <= count && s < static_cast<int32_t>(x.Segments.size()); ++s) {
      const TzrSqlIndexSegment& seg = x.Segments[static_cast<size_t>(s)];
      int c;
      if (s == count) {
        if (partial == 0) break;
        // Only the row's text is cut; the key is expected to hold just the prefix. With a length
        // of 2, "Smith" becomes "Sm" and equals the key "Sm", while "Sn" lies after it.
        std::string have = row[static_cast<size_t>(seg.Field)].AsString().substr(0, static_cast<size_t>(partial));
        c = zrSqlCompareGeneral(V::String(have), V::String(key[static_cast<size_t>(s)].AsString()));
      } else {
        c = zrSqlCompareGeneral(row[static_cast<size_t>(seg.Field)], key[static_cast<size_t>(s)]);
      }
      // In a descending segment larger values come first, so the low bound holds the larger value.
      // For 2 <= a < 5 the low bound is 5: a = 4 compares below it, and the flipped sign puts it
      // after the bound and inside the range.
      if (!seg.Ascending) c = -c;
      if (c != 0) return c;
    }
    return 0;
  }
  // Needs bounds_ to be set, which Scan tests first. A bound with no segments and no partial
  // length compares as 0, so it must be inclusive to leave its side open; an exclusive one would
  // shut out every row.
  bool InRange(const Row& row) const {
    int lo = Compare(row, bounds_->Low, bounds_->LowCount, bounds_->PartialLength);
    int hi = Compare(row, bounds_->High, bounds_->HighCount, bounds_->PartialLength);
    return (bounds_->LowInclusive ? lo >= 0 : lo > 0) && (bounds_->HighInclusive ? hi <= 0 : hi < 0);
  }

  const ModelTable& t_;
  int32_t index_ = -1;
  std::optional<TzrSqlKeyBounds> bounds_;
};

struct ScanCond {
  int field, op;
  std::vector<V> values;  // one, or the members of an IN list
};

// Stands in for the query's own filter. Only True accepts a row, so a comparison that comes out
// neither true nor false drops it just as a false one does.
bool ScanAccepts(const Row& row, const ScanCond& c) {
  const V& v = row[static_cast<size_t>(c.field)];
  if (c.op == zrcoIn)
    return std::ranges::any_of(c.values, [&](const V& m) { return CompareValues(zrcoEqual, v, m) == TzrSqlTruth::True; });
  if (c.op == zrcoStartsWith) return !v.IsNull() && v.AsString().starts_with(c.values[0].AsString());
  return CompareValues(c.op, v, c.values[0]) == TzrSqlTruth::True;
}

TzrSqlIndexInfo Index(int32_t no, std::vector<int> fields, bool ascending = true) {
  TzrSqlIndexInfo x;
  x.IndexNo = no;
  for (int f : fields) x.Segments.push_back({f, ascending, false, false});
  return x;
}

TEST(KeyScan, IndexedReadsGiveTheRowsOfAFullScan) {
  ModelTable t;
  // The first two values differ by 1e-11 and the fourth is the double just above 0.3. A key range
  // cut at exactly 0.1 or 0.3 could miss rows that the comparison's tolerance accepts.
  const double xs[] = {0.1, 0.1 + 1e-11, 0.2, 0.30000000000000004, 1e6};
  // "Sa" and "Sn" lie on either side of the "Sm" prefix, and "sm" matches it only if case is
  // ignored, which ScanAccepts does not do.
  const char* ss[] = {"Sa", "Sm", "Smith", "Sn", "sm"};
  for (int i = 0; i < 70; ++i)
    t.rows.push_back({V::Integer(i % 7), V::Integer(i % 4), V::Float(xs[i % 5]),
                      V::DateTime(45000.5 + (i % 3) * 1e-9 + (i % 2) * 0.25), V::String(ss[i % 5])});
  // One row of NULLs, which a range open at one end may read but no condition here accepts.
  t.rows.push_back({V::Null(), V::Null(), V::Null(), V::Null(), V::Null()});

  struct Case {
    const char* what;
    std::vector<TzrSqlIndexInfo> indexes;
    std::vector<ScanCond> conds;
  } cases[] = {
      {"a > 2.5 on (a, b)", {Index(1, {kA, kB})}, {{kA, zrcoGreater, {V::Float(2.5)}}}},
      {"a < 2.5", {Index(1, {kA})}, {{kA, zrcoLess, {V::Float(2.5)}}}},
      {"a = 2 AND b > 1.5", {Index(1, {kA, kB})}, {{kA, zrcoEqual, {V::Integer(2)}}, {kB, zrcoGreater, {V::Float(1.5)}}}},
      {"a = 2.0 AND b = 1", {Index(1, {kA, kB})}, {{kA, zrcoEqual, {V::Float(2.0)}}, {kB, zrcoEqual, {V::Integer(1)}}}},
      {"a >= 2 AND a < 5, descending", {Index(1, {kA}, false)},
       {{kA, zrcoGreaterOrEqual, {V::Integer(2)}}, {kA, zrcoLess, {V::Integer(5)}}}},
      {"a > 1 AND a <= 4.5, descending", {Index(1, {kA}, false)},
       {{kA, zrcoGreater, {V::Integer(1)}}, {kA, zrcoLessOrEqual, {V::Float(4.5)}}}},
      {"a IN (1, NULL, 3)", {Index(1, {kA})}, {{kA, zrcoIn, {V::Integer(1), V::Null(), V::Integer(3)}}}},
      {"a < 1e12 (past Int32) AND a > 4.5", {Index(1, {kA})},
       {{kA, zrcoLess, {V::Float(1e12)}}, {kA, zrcoGreater, {V::Float(4.5)}}}},
      {"a > -1e12 (below Int32) AND a <= 1", {Index(1, {kA})},
       {{kA, zrcoGreater, {V::Float(-1e12)}}, {kA, zrcoLessOrEqual, {V::Integer(1)}}}},
      {"x = 0.1 (tolerance)", {Index(1, {kX})}, {{kX, zrcoEqual, {V::Float(0.1)}}}},
      {"x = 0.1, descending", {Index(1, {kX}, false)}, {{kX, zrcoEqual, {V::Float(0.1)}}}},
      {"x IN (0.1, 0.2), descending", {Index(1, {kX}, false)}, {{kX, zrcoIn, {V::Float(0.1), V::Float(0.2)}}}},
      {"d = 45000.5 AND a = 1, descending", {Index(1, {kD, kA}, false)},
       {{kD, zrcoEqual, {V::DateTime(45000.5)}}, {kA, zrcoEqual, {V::Integer(1)}}}},
      {"x = 0.1 AND a = 1 on (x, a)", {Index(1, {kX, kA})},
       {{kX, zrcoEqual, {V::Float(0.1)}}, {kA, zrcoEqual, {V::Integer(1)}}}},
      {"x > 0.1 AND x <= 0.3", {Index(1, {kX})}, {{kX, zrcoGreater, {V::Float(0.1)}}, {kX, zrcoLessOrEqual, {V::Float(0.3)}}}},
      {"d = 45000.5 (one millisecond)", {Index(1, {kD})}, {{kD, zrcoEqual, {V::DateTime(45000.5)}}}},
      {"s LIKE 'Sm%'", {Index(1, {kS})}, {{kS, zrcoStartsWith, {V::String("Sm")}}}},
      {"a = 3 AND s LIKE 'S%' on (a, s)", {Index(1, {kA, kS})},
       {{kA, zrcoEqual, {V::Integer(3)}}, {kS, zrcoStartsWith, {V::String("S")}}}},
  };
  // Only the addresses matter: each gives a condition an identity of its own, and the integers are
  // never read. The array limits a case to eight conditions.
  int factorIds[8];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    t.indexes = c.indexes;
    std::vector<TzrSqlKeyOffer> term;
    std::map<const TzrSqlKeyOffer*, const ScanCond*> condOf;
    for (size_t i = 0; i < c.conds.size(); ++i) {
      TzrSqlKeyOffer o;
      o.Factor = &factorIds[i];
      o.Table = &t;
      o.Field = c.conds[i].field;
      o.Op = c.conds[i].op;
      o.ArgConstant = true;
      o.ArgList = o.Op == zrcoIn;
      term.push_back(o);
    }
    // Filled in a second loop because the map is keyed by the addresses of term's elements, and
    // push_back may move them while the vector grows. From here on term must not change, and the
    // callbacks must be handed these very offers, or condOf.at throws.
    for (size_t i = 0; i < c.conds.size(); ++i) condOf[&term[i]] = &c.conds[i];
    std::vector<TzrSqlKeyRange> ranges{{&t, false, nullptr, std::nullopt, 0}};
    TzrSqlTrace trace;
    bool usesKeys = false;
    auto list = zrSqlOptimizeTerm(ranges, term, usesKeys, trace);
    // Stops the whole test, as the rest of the body would prove nothing about key ranges if the
    // optimizer had found none.
    ASSERT_TRUE(usesKeys);

    ModelView view(t);
    // The offers carry no values, only the fact that the argument is constant. The values are
    // fetched when the range is set: the first callback gives a single one, the second the members
    // of an IN list.
    zrSqlSetRangeAndScan(
        list[0], view, [&](const TzrSqlKeyOffer& o) { return condOf.at(&o)->values[0]; },
        [&](const TzrSqlKeyOffer& o) { return condOf.at(&o)->values; });
    EXPECT_EQ(view.usedIndex, 0);
    // Rows read needlessly do no harm, since the conditions are applied again; a missing row or
    // one read twice makes the multisets differ.
    std::multiset<size_t> indexed, full;
    for (size_t i : view.read)
      if (std::ranges::all_of(c.conds, [&](const ScanCond& k) { return ScanAccepts(t.rows[i], k); })) indexed.insert(i);
    for (size_t i = 0; i < t.rows.size(); ++i)
      if (std::ranges::all_of(c.conds, [&](const ScanCond& k) { return ScanAccepts(t.rows[i], k); })) full.insert(i);
    EXPECT_FALSE(full.empty());  // each case matches some rows
    EXPECT_EQ(indexed, full);
    EXPECT_LT(view.read.size(), t.rows.size());  // and the range did narrow the read
  }
}

TEST(KeyScan, WithoutARelationTheTableIsReadWhole) {
  ModelTable t;
  for (int i = 0; i < 5; ++i) t.rows.push_back({V::Integer(i), V::Integer(0), V::Float(0), V::DateTime(0), V::String("")});
  TzrSqlKeyRange r{&t, false, nullptr, std::nullopt, 0};
  ModelView view(t);
  zrSqlSetRangeAndScan(r, view, nullptr, nullptr);
  // -1 rather than the initial -2 shows that the view was told to read without an index.
  EXPECT_EQ(view.usedIndex, -1);
  EXPECT_EQ(view.read.size(), 5u);
}

}  // namespace
