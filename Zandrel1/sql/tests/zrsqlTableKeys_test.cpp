// Key ranges on real tables: reading through the index the optimiser picks,
// then checking each condition, gives the rows of a full scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "zrsqlEngine.h"
#include "zrsqlFieldDefs.h"
#include "zrsqlProxies.h"
#include "zrsqlTableKeys.h"
#include "../../server/tests/support/zrsrEngineFixture.h"
#include "support/zrsqlEngineFixture.h"

namespace {

using V = TzrSqlVariant;
using Row = std::vector<V>;

// The SQL engine is attached to the inherited engine before the base SetUp runs, and the database
// is opened after it. Keep that order when adding steps, because the tests reach SQL through db.
class TableKeysTest : public TzrEngineFixture {
 protected:
  void SetUp() override {
    engine.SetSqlEngine(&sql);
    TzrEngineFixture::SetUp();
    db = OpenDatabase(dir);
    ASSERT_TRUE(db);
  }

  // The code; the result stream (with the log lines) in out.
  int32_t Run(const std::string& text, std::vector<uint8_t>* out = nullptr) {
    // Each call starts with empty buffers and no parameters, so statements do not influence one
    // another except through the database. The callers take a code of 0 as success.
    std::vector<uint8_t> prep, params, result;
    TzrAbstractCursor* cursor = nullptr;
    int32_t stage = 0;
    const int32_t code = db->ExecDirect(60000, text, prep, nullptr, params, cursor, 0, result, stage);
    if (out) *out = result;
    return code;
  }

  // Every row of a table, each value as text, sorted.
  std::vector<std::string> SortedRows(const std::string& table) {
    // Sorting removes the read order, which may differ between an index and a plain scan, while
    // duplicate rows stay in the list and still count in a comparison.
    TzrAbstractCursor* c = nullptr;
    EXPECT_EQ(db->CursorOpen(c, table, 0, 1, 1000, nullptr), 0) << table;
    std::vector<std::string> rows = zrSqlTestCursorRows(c);
    std::ranges::sort(rows);
    return rows;
  }

  TzrSqlEngine sql;
  TzrServerDatabase* db = nullptr;
};

// One condition of a WHERE clause: field is the zero-based position in Row, op a zrco code. IN
// uses the whole of values; the other operators look at values[0], so the list must not be empty
// for them.
struct KeyCond {
  int field, op;
  std::vector<V> values;
};

// Judges a row without any index, as the yardstick for the key ranges. Just True passes, so a
// comparison that is Unknown because of a NULL rejects the row.
bool KeyAccepts(const Row& row, const KeyCond& c) {
  const V& v = row[static_cast<size_t>(c.field)];
  // A NULL member compares as Unknown and never matches: for a IN (1, NULL, 3) a row with a = 2 is
  // rejected, and so is the row whose a is NULL.
  if (c.op == zrcoIn)
    return std::ranges::any_of(c.values, [&](const V& m) { return CompareValues(zrcoEqual, v, m) == TzrSqlTruth::True; });
  // The prefix is compared byte by byte, so 'Sm' accepts "Sm" and "Smith" but not "sm".
  if (c.op == zrcoStartsWith) return !v.IsNull() && v.AsString().starts_with(c.values[0].AsString());
  return CompareValues(c.op, v, c.values[0]) == TzrSqlTruth::True;
}

// T and D get the same rows but different indexes. Each case goes through the optimiser, is read
// through the range it chose, and is then compared with a full scan filtered by the same
// conditions.
TEST_F(TableKeysTest, IndexedReadsGiveTheRowsOfAFullScan) {
  // The third number is the double next above 0.3, so the bound x <= 0.3 falls right beside a
  // stored value.
  const char* xs[] = {"0.1", "0.2", "0.30000000000000004", "1000000", "0.5"};
  const char* ss[] = {"Sa", "Sm", "Smith", "Sn", "sm"};
  std::string values;
  // The remainders by 7 and by 5 meet in 35 different pairs, so rows 35 to 39 repeat rows 0 to 4
  // and the indexes hold duplicate keys. The string and the real number change together.
  for (int i = 0; i < 40; ++i)
    values += (i ? ", (" : "(") + std::to_string(i % 7) + ", " + xs[i % 5] + ", '" + ss[i % 5] + "')";
  for (const char* t : {"T", "D"}) {
    ASSERT_EQ(Run(std::string("CREATE TABLE ") + t + " (a INTEGER, x REAL, s VARCHAR(12))"), 0);
    ASSERT_EQ(Run(std::string("INSERT INTO ") + t + " VALUES " + values + ", (NULL, NULL, NULL)"), 0);
  }
  ASSERT_EQ(Run("CREATE INDEX ia ON T (a)"), 0);
  ASSERT_EQ(Run("CREATE INDEX ias ON T (a, s)"), 0);
  ASSERT_EQ(Run("CREATE INDEX ix ON T (x)"), 0);
  ASSERT_EQ(Run("CREATE INDEX isx ON T (s)"), 0);
  // On D the leading column runs downwards and s upwards, so a range on a has to work in a
  // descending key. Neither x nor s leads an index here.
  ASSERT_EQ(Run("CREATE INDEX da ON D (a DESC, s)"), 0);

  struct Case {
    const char* what;
    std::vector<KeyCond> conds;
  } cases[] = {
      {"a > 2.5", {{0, zrcoGreater, {V::Float(2.5)}}}},
      {"a < 2.5", {{0, zrcoLess, {V::Float(2.5)}}}},
      {"a >= 2 AND a < 5", {{0, zrcoGreaterOrEqual, {V::Integer(2)}}, {0, zrcoLess, {V::Integer(5)}}}},
      {"a > 1 AND a <= 4.5", {{0, zrcoGreater, {V::Integer(1)}}, {0, zrcoLessOrEqual, {V::Float(4.5)}}}},
      {"a IN (1, NULL, 3)", {{0, zrcoIn, {V::Integer(1), V::Null(), V::Integer(3)}}}},
      {"a = 3 AND s LIKE 'S%'", {{0, zrcoEqual, {V::Integer(3)}}, {2, zrcoStartsWith, {V::String("S")}}}},
      {"a = 3 AND s = 'Sm'", {{0, zrcoEqual, {V::Integer(3)}}, {2, zrcoEqual, {V::String("Sm")}}}},
      {"a = 3 AND s > 'Sm'", {{0, zrcoEqual, {V::Integer(3)}}, {2, zrcoGreater, {V::String("Sm")}}}},
      {"x = 0.1", {{1, zrcoEqual, {V::Float(0.1)}}}},
      {"x > 0.1 AND x <= 0.3", {{1, zrcoGreater, {V::Float(0.1)}}, {1, zrcoLessOrEqual, {V::Float(0.3)}}}},
      {"s LIKE 'Sm%'", {{2, zrcoStartsWith, {V::String("Sm")}}}},
  };
  TzrSqlDatabaseProxy proxy(*db, 0);
  for (const char* name : {"T", "D"}) {
    auto table = TzrSqlTableProxy::Open(proxy, name, 0);
    ASSERT_TRUE(table) << name;
    std::vector<Row> read;
    // The callback copies the current row into read whenever the keys deliver one. Both passes
    // below share this vector, which is why it is cleared before each of them.
    TzrSqlTableKeys keys(*table, [&] { read.push_back({table->GetValue(0), table->GetValue(1), table->GetValue(2)}); });
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name) + ": " + c.what);
      // There is room for four conditions in a case; the cases above use at most two.
      int ids[4];
      std::vector<TzrSqlKeyOffer> term;
      for (size_t i = 0; i < c.conds.size(); ++i) {
        TzrSqlKeyOffer o;
        // Each offer gets an address of its own as its factor; the integers behind the addresses
        // are never set.
        o.Factor = &ids[i];
        o.Table = &keys;
        o.Field = c.conds[i].field;
        o.Op = c.conds[i].op;
        o.ArgConstant = true;
        o.ArgList = o.Op == zrcoIn;
        term.push_back(o);
      }
      // The map is built after term is complete, because push_back may move the offers and change
      // the addresses used as keys.
      std::map<const TzrSqlKeyOffer*, const KeyCond*> condOf;
      for (size_t i = 0; i < c.conds.size(); ++i) condOf[&term[i]] = &c.conds[i];
      std::vector<TzrSqlKeyRange> ranges{{&keys, false, nullptr, std::nullopt, 0}};
      TzrSqlTrace trace;
      bool usesKeys = false;
      auto list = zrSqlOptimizeTerm(ranges, term, usesKeys, trace);

      read.clear();
      // The two callbacks supply the values for the range, one for a single argument and one for a
      // list. They find the condition by the address of the offer, and at() throws if the offer is
      // not an element of term.
      zrSqlSetRangeAndScan(
          list[0], keys, [&](const TzrSqlKeyOffer& o) { return condOf.at(&o)->values[0]; },
          [&](const TzrSqlKeyOffer& o) { return condOf.at(&o)->values; });
      std::vector<Row> throughKey = read;
      read.clear();
      // Index -1 reads the table without a key: the 40 generated rows and the NULL row make 41.
      keys.SetIndex(-1);
      keys.Scan();
      ASSERT_EQ(read.size(), 41u);
      // The range may deliver more rows than match, so both readings are filtered before they are
      // compared. The multiset drops the order but keeps the number of equal rows.
      auto passing = [&](const std::vector<Row>& rows) {
        std::multiset<std::string> out;
        for (const Row& r : rows)
          if (std::ranges::all_of(c.conds, [&](const KeyCond& k) { return KeyAccepts(r, k); }))
            out.insert(r[0].AsString() + "|" + r[1].AsString() + "|" + r[2].AsString());
        return out;
      };
      const auto expected = passing(read);
      // Without a match in the full scan, two empty results would agree and the case would prove
      // nothing.
      EXPECT_FALSE(expected.empty());
      EXPECT_EQ(passing(throughKey), expected);
      // Every condition has an index on T; on D only those on a do.
      EXPECT_EQ(usesKeys, std::string(name) == "T" || c.conds[0].field == 0);
      // Reading fewer rows than the scan shows that the range really narrowed the reading, not
      // merely that the filter repaired it.
      if (usesKeys) EXPECT_LT(throughKey.size(), read.size());
    }
  }
}

TEST_F(TableKeysTest, SelectGivesTheSameRowsWithAndWithoutIndexes) {
  std::string values;
  const char* ss[] = {"Sa", "Sm", "Smith", "Sn", "sm"};
  // Remainders by 9 and by 5 give 45 different pairs, so the last 15 rows are duplicates. The real
  // column takes the values 0.1, 1.1, 2.1, 3.1 and 4.1.
  for (int i = 0; i < 60; ++i)
    values += (i ? ", (" : "(") + std::to_string(i % 9) + ", " + std::to_string(i % 5) + ".1, '" + ss[i % 5] + "')";
  ASSERT_EQ(Run("CREATE TABLE T (a INTEGER, x REAL, s VARCHAR(12))"), 0);
  ASSERT_EQ(Run("INSERT INTO T VALUES " + values + ", (NULL, NULL, NULL)"), 0);
  ASSERT_EQ(Run("CREATE INDEX ias ON T (a, s)"), 0);
  ASSERT_EQ(Run("CREATE INDEX ix ON T (x DESC)"), 0);
  ASSERT_EQ(Run("CREATE INDEX isx ON T (s)"), 0);
  ASSERT_EQ(Run("CREATE INDEX isc ON T (s IGNORE CASE)"), 0);
  const char* wheres[] = {
      "a > 2.5",
      "3 < a AND a <= 7",
      "a IN (1, 3, 8)",
      "a = 3 AND s LIKE 'S%'",
      "a = 3 AND s >= 'Sm' AND s < 'Sn'",
      "x = 1.1",
      "x > 1.1 AND x < 4",
      "s LIKE 'Sm%'",
      "UPPER(s) = 'SM'",
      "s IS NULL",
      "a = 2 OR a = 4",
      "NOT a > 4",
  };
  // "#L" writes the optimiser's lines into the result stream.
  std::vector<uint8_t> stream;
  ASSERT_EQ(Run("#L+ SELECT * INTO RL FROM T WHERE a = 3", &stream), 0);
  const std::string text(stream.begin(), stream.end());
  EXPECT_NE(text.find("Analyzing"), std::string::npos);
  EXPECT_NE(text.find("Best relation: T"), std::string::npos);
  EXPECT_NE(text.find("Native index #: 1"), std::string::npos);

  int n = 0;
  for (const char* where : wheres) {
    SCOPED_TRACE(where);
    // Both names get the same number, since n is raised after the second one is built: the first
    // round gives RA0 and RB0.
    const std::string a = "RA" + std::to_string(n), b = "RB" + std::to_string(n++);
    ASSERT_EQ(Run("SELECT * INTO " + a + " FROM T WHERE " + where), 0);
    ASSERT_EQ(Run("#I - SELECT * INTO " + b + " FROM T WHERE " + where), 0);
    const auto keyed = SortedRows(a), whole = SortedRows(b);
    EXPECT_FALSE(whole.empty());
    EXPECT_EQ(keyed, whole);
  }
}

}  // namespace
