// ORDER BY on the in-process server: texts in the collation of the engine's
// default locale (English (United Kingdom)) and of the items' options, NULL
// first in either direction, TOP ... PERCENT. Every expected order is worked
// out by hand from the collation rules: letters first (primary), then
// accents (secondary: a letter without one first), then case (tertiary:
// lower case first); IGNORE CASE drops the third level, IGNORE NONSPACE the
// second (case still counts); texts the collation finds equal are equal
// keys, ordered by the next key, and only rows equal on every key come in
// their texts' byte order. Hyphens and apostrophes count last (word sort)
// unless USE STRING SORT makes them symbols. The rows come in the same
// order whether they are read from the table or through an index on the
// column.
#include <string>
#include <vector>

#include "zrllCollation.h"
#include "zrsqlQueryRunner.h"
#include "support/zrsqlEngineFixture.h"

namespace {

class OrderByTest : public ZrSqlEngineFixture {
 protected:
  void SetUp() override {
    ZrSqlEngineFixture::SetUp();
    // Rows in an order that is neither byte order nor collation order, with
    // abc before ABC and éclair before Eclair, so that an index on name
    // (byte order: ABC, Banana, Eclair, abc, ...) hands them over
    // differently from the table.
    ASSERT_EQ(Run("CREATE TABLE W (id INTEGER, name VARCHAR(20), n INTEGER)"), 0);
    ASSERT_EQ(Run("INSERT INTO W VALUES (1, 'cherry', 10), (2, NULL, NULL), (3, 'abc', 30), (4, '\xE9" "clair', NULL),"
                  " (5, 'apple', 50), (6, 'ABC', 60), (7, 'Banana', 70), (8, 'Eclair', 80), (9, '\xC4pfel', 90)"),
              0);
  }
  std::vector<std::string> Names(const std::string& order) {
    return Query("SELECT name FROM W ORDER BY name" + order).rows;
  }
};

const std::string kEclairAccent = "\xE9" "clair";  // éclair
const std::string kApfel = "\xC4pfel";             // Äpfel

struct OrderCase {
  const char* order;  // what follows ORDER BY name
  std::vector<std::string> names;
};

std::vector<OrderCase> TextOrderCases() {
  const std::string& e = kEclairAccent;
  const std::string& a = kApfel;
  return {
      // abc < apfel (b < p) < apple (f < p); Eclair before éclair (accent,
      // second level) though E is upper case (third level).
      {"", {"NULL", "abc", "ABC", a, "apple", "Banana", "cherry", "Eclair", e}},
      {" ASC", {"NULL", "abc", "ABC", a, "apple", "Banana", "cherry", "Eclair", e}},
      {" DESC", {"NULL", e, "Eclair", "cherry", "Banana", "apple", a, "ABC", "abc"}},
      // abc and ABC are equal ignoring case: byte order puts ABC first.
      {" IGNORE CASE", {"NULL", "ABC", "abc", a, "apple", "Banana", "cherry", "Eclair", e}},
      {" DESC IGNORE CASE", {"NULL", e, "Eclair", "cherry", "Banana", "apple", a, "abc", "ABC"}},
      // Accents dropped, case kept: éclair (lower case) before Eclair.
      {" IGNORE NONSPACE", {"NULL", "abc", "ABC", a, "apple", "Banana", "cherry", e, "Eclair"}},
      // Letters alone: both pairs are equal, so byte order decides.
      {" IGNORE NONSPACE IGNORE CASE", {"NULL", "ABC", "abc", a, "apple", "Banana", "cherry", "Eclair", e}},
      // Swedish (1053) sorts Ä after Z.
      {" LOCALE 1053", {"NULL", "abc", "ABC", "apple", "Banana", "cherry", "Eclair", e, a}},
      {" DESC LOCALE 1053", {"NULL", a, e, "Eclair", "cherry", "Banana", "apple", "ABC", "abc"}},
      // Width, kana type and string sort do not tell these texts apart.
      {" IGNORE WIDTH", {"NULL", "abc", "ABC", a, "apple", "Banana", "cherry", "Eclair", e}},
      {" IGNORE KANA TYPE", {"NULL", "abc", "ABC", a, "apple", "Banana", "cherry", "Eclair", e}},
      {" USE STRING SORT", {"NULL", "abc", "ABC", a, "apple", "Banana", "cherry", "Eclair", e}},
  };
}

TEST_F(OrderByTest, TextsSortInTheCollationOfTheirOptionsWithOrWithoutAnIndex) {
  for (const OrderCase& k : TextOrderCases()) {
    SCOPED_TRACE(k.order);
    EXPECT_EQ(Names(k.order), k.names);
  }
  // Through an index on name: WHERE name >= '0' reads the 8 texts by the
  // index (8 records read, where the table holds 9), in byte order.
  ASSERT_EQ(Run("CREATE INDEX ByName ON W (name)"), 0);
  for (const OrderCase& k : TextOrderCases()) {
    SCOPED_TRACE(std::string("indexed:") + k.order);
    const Result r = Query("SELECT name FROM W WHERE name >= '0' ORDER BY name" + std::string(k.order));
    EXPECT_EQ(r.recordsRead, 8);
    std::vector<std::string> expected = k.names;
    std::erase(expected, "NULL");
    EXPECT_EQ(r.rows, expected);
    EXPECT_EQ(Names(k.order), k.names);
  }
}

// A hyphen counts only after the letters (a-c read as ac: after ab), or not
// at all under IGNORE SYMBOLS; USE STRING SORT makes it a symbol that sorts
// before every letter (a-c before ab). Wide texts sort in the same
// collation.
TEST_F(OrderByTest, SymbolsAndWideTexts) {
  ASSERT_EQ(Run("CREATE TABLE Y (s VARCHAR(5), w NVARCHAR(5)); INSERT INTO Y VALUES ('b', 'b'), ('a-c', 'A'), ('ab', 'a')"),
            0);
  EXPECT_EQ(Query("SELECT s FROM Y ORDER BY s").rows, (std::vector<std::string>{"ab", "a-c", "b"}));
  EXPECT_EQ(Query("SELECT s FROM Y ORDER BY s IGNORE SYMBOLS").rows, (std::vector<std::string>{"ab", "a-c", "b"}));
  EXPECT_EQ(Query("SELECT s FROM Y ORDER BY s USE STRING SORT").rows, (std::vector<std::string>{"a-c", "ab", "b"}));
  EXPECT_EQ(Query("SELECT w FROM Y ORDER BY w").rows, (std::vector<std::string>{"a", "A", "b"}));
  EXPECT_EQ(Query("SELECT w FROM Y ORDER BY w DESC").rows, (std::vector<std::string>{"b", "A", "a"}));
  EXPECT_EQ(Query("SELECT w FROM Y ORDER BY w IGNORE CASE").rows, (std::vector<std::string>{"A", "a", "b"}));
}

// NULL comes first in either direction, for numbers as for texts; ORDER BY
// a column that is not selected and by position follow the same rules.
TEST_F(OrderByTest, NullsComeFirstInBothDirections) {
  struct Case {
    const char* text;
    std::vector<std::string> rows;
  } cases[] = {
      {"SELECT n FROM W ORDER BY n", {"NULL", "NULL", "10", "30", "50", "60", "70", "80", "90"}},
      {"SELECT n FROM W ORDER BY n DESC", {"NULL", "NULL", "90", "80", "70", "60", "50", "30", "10"}},
      {"SELECT id FROM W ORDER BY n DESC, id", {"2", "4", "9", "8", "7", "6", "5", "3", "1"}},
      {"SELECT id FROM W ORDER BY n DESC, id DESC", {"4", "2", "9", "8", "7", "6", "5", "3", "1"}},
      {"SELECT TOP 3 name, id FROM W ORDER BY 1 DESC", {"NULL|2", kEclairAccent + "|4", "Eclair|8"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    EXPECT_EQ(Query(k.text).rows, k.rows);
  }
}

// Texts that come again and again share their collation order: equal
// names sort together, the next key orders them, and names equal only to
// the collation (a and A under IGNORE CASE) keep byte order between them;
// names as a later key sort the same in long and short runs of the first.
TEST_F(OrderByTest, RepeatedTextsSortByTheNextKey) {
  ASSERT_EQ(Run("CREATE TABLE R (id INTEGER, name VARCHAR(5)); INSERT INTO R VALUES (1, 'b'), (2, 'B'), (3, 'a'),"
                " (4, 'b'), (5, 'A'), (6, 'a'), (7, NULL), (8, 'B'), (9, 'b')"),
            0);
  struct Case {
    const char* order;  // what follows ORDER BY
    std::vector<std::string> rows;
  } cases[] = {
      // a < A < b < B (lower case first); NULL first.
      {"name, id DESC", {"7|NULL", "6|a", "3|a", "5|A", "9|b", "4|b", "1|b", "8|B", "2|B"}},
      {"name DESC, id", {"7|NULL", "2|B", "8|B", "1|b", "4|b", "9|b", "5|A", "3|a", "6|a"}},
      // Equal ignoring case: the ids order a, A, a and b, B, b, B, b.
      {"name IGNORE CASE, id", {"7|NULL", "3|a", "5|A", "6|a", "1|b", "2|B", "4|b", "8|B", "9|b"}},
      {"name IGNORE CASE, id DESC", {"7|NULL", "6|a", "5|A", "3|a", "9|b", "8|B", "4|b", "2|B", "1|b"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.order);
    EXPECT_EQ(Query(std::string("SELECT * FROM R ORDER BY ") + k.order).rows, k.rows);
  }
  // Names after a first key: group 1 holds 20 rows (b, B, A, a five times
  // over), more than a few; group 2 three.
  std::string values = "(2, 'B'), (2, 'a'), (2, 'A')";
  for (int k = 0; k < 5; ++k) values += ", (1, 'b'), (1, 'B'), (1, 'A'), (1, 'a')";
  ASSERT_EQ(Run("CREATE TABLE G (g INTEGER, name VARCHAR(5)); INSERT INTO G VALUES " + values), 0);
  auto rows = [](std::vector<std::pair<std::string, int>> runs) {
    std::vector<std::string> out;
    for (const auto& [row, times] : runs) out.insert(out.end(), size_t(times), row);
    return out;
  };
  EXPECT_EQ(Query("SELECT * FROM G ORDER BY g, name").rows,
            rows({{"1|a", 5}, {"1|A", 5}, {"1|b", 5}, {"1|B", 5}, {"2|a", 1}, {"2|A", 1}, {"2|B", 1}}));
  EXPECT_EQ(Query("SELECT * FROM G ORDER BY g DESC, name DESC").rows,
            rows({{"2|B", 1}, {"2|A", 1}, {"2|a", 1}, {"1|B", 5}, {"1|b", 5}, {"1|A", 5}, {"1|a", 5}}));
  EXPECT_EQ(Query("SELECT * FROM G ORDER BY g, name IGNORE CASE").rows,
            rows({{"1|A", 5}, {"1|a", 5}, {"1|B", 5}, {"1|b", 5}, {"2|A", 1}, {"2|a", 1}, {"2|B", 1}}));
}

// Texts equal under an item's options are equal keys: the next key orders
// them, whether the rows are read from the table or through an index on
// the text (byte order). Without USE STRING SORT a hyphen counts only after
// the letters: coat, coop, co-op; with it, co-op comes first.
TEST_F(OrderByTest, OptionsMakeTextsEqualForTheNextKey) {
  ASSERT_EQ(Run("CREATE TABLE E (id INTEGER, n VARCHAR(8)); INSERT INTO E VALUES (1, 'elan'), (2, 'ELAN'),"
                " (3, 'Elan'), (4, '\xE9" "lan'), (5, 'e.lan'), (6, 'co-op'), (7, 'coat'), (8, 'coop')"),
            0);
  const struct {
    const char* ids;    // the rows taken
    const char* order;  // what follows ORDER BY
    std::vector<std::string> rows;
  } cases[] = {
      {"1, 2, 3", "n IGNORE CASE, id DESC", {"3", "2", "1"}},
      {"1, 2, 3", "n IGNORE CASE, id", {"1", "2", "3"}},
      {"1, 2, 3", "n DESC IGNORE CASE, id DESC", {"3", "2", "1"}},
      {"1, 2, 3", "n, id DESC", {"1", "3", "2"}},  // case counts: lower case first
      {"1, 4", "n IGNORE NONSPACE, id DESC", {"4", "1"}},
      {"1, 4", "n, id DESC", {"1", "4"}},  // the accent counts
      {"1, 5", "n IGNORE SYMBOLS, id DESC", {"5", "1"}},
      {"1, 2, 3, 4, 5", "n IGNORE CASE IGNORE NONSPACE IGNORE SYMBOLS, id DESC", {"5", "4", "3", "2", "1"}},
      {"6, 7, 8", "n, id", {"7", "8", "6"}},
      {"6, 7, 8", "n DESC", {"6", "8", "7"}},
      {"6, 7, 8", "n USE STRING SORT, id", {"6", "7", "8"}},
  };
  auto check = [&](const std::string& label, const std::string& where) {
    for (const auto& k : cases) {
      SCOPED_TRACE(label + ": " + k.ids + " ORDER BY " + k.order);
      EXPECT_EQ(Query("SELECT id FROM E WHERE " + where + "id IN (" + k.ids + ") ORDER BY " + k.order).rows, k.rows);
    }
  };
  check("table", "");
  ASSERT_EQ(Run("CREATE INDEX ByN ON E (n)"), 0);
  check("indexed", "n >= '0' AND ");
}

// TOP n PERCENT keeps (n x count) div 100 rows.
TEST_F(OrderByTest, TopPercentTruncates) {
  struct Case {
    const char* text;
    size_t rows;
  } cases[] = {
      {"SELECT TOP 50 PERCENT id FROM W WHERE id <= 5", 2},  // 50 x 5 div 100 = 2 (not 3)
      {"SELECT TOP 50 PERCENT id FROM W", 4},                // 450 div 100
      {"SELECT TOP 10 PERCENT id FROM W", 0},                // 90 div 100
      {"SELECT TOP 12 PERCENT id FROM W", 1},                // 108 div 100
      {"SELECT TOP 100 PERCENT id FROM W", 9},
      {"SELECT TOP 250 PERCENT id FROM W", 9},
      {"SELECT TOP 0 PERCENT id FROM W", 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    EXPECT_EQ(Query(k.text).rows.size(), k.rows);
  }
  EXPECT_EQ(Query("SELECT TOP 50 PERCENT id FROM W WHERE id <= 5 ORDER BY id DESC").rows,
            (std::vector<std::string>{"5", "4"}));
}

// A key without a locale (a database without one) orders texts by their
// bytes, ASCII letters folded under IGNORE CASE.
TEST(OrderKey, WithoutALocaleTextsCompareByTheirBytes) {
  TzrSqlOrderKey plain, folded, down;
  folded.CompareFlags = zr::zrCmpIgnoreCase;
  down.Descending = true;
  const auto s = [](const char* t) { return TzrSqlVariant::String(t); };
  EXPECT_EQ(zrSqlCompareOrderValues(plain, s("B"), s("a")), -1);
  EXPECT_EQ(zrSqlCompareOrderValues(folded, s("a"), s("B")), -1);
  EXPECT_EQ(zrSqlCompareOrderValues(folded, s("ABC"), s("abc")), 0);  // equal folded
  EXPECT_EQ(zrSqlOrderTieBreak(folded, s("ABC"), s("abc")), -1);      // then their bytes
  EXPECT_EQ(zrSqlOrderTieBreak(down, s("ABC"), s("abc")), 1);
  EXPECT_EQ(zrSqlOrderTieBreak(plain, TzrSqlVariant::Integer(1, TzrSqlKind::Int32), s("abc")), 0);
  EXPECT_EQ(zrSqlCompareOrderValues(plain, s("ab"), s("abc")), -1);
  EXPECT_EQ(zrSqlCompareOrderValues(down, s("ab"), s("abc")), 1);
  EXPECT_EQ(zrSqlCompareOrderValues(down, TzrSqlVariant::Null(), s("a")), -1);
  EXPECT_EQ(zrSqlCompareOrderValues(down, TzrSqlVariant::Null(), TzrSqlVariant::Null()), 0);
}

// Keys that are all numbers of one kind (every one a REAL, or every one an
// integer, no NULL): ascending and descending, with ties ordered by the next
// key and, without one, kept in the order the rows were read.
TEST_F(OrderByTest, NumberKeysOfOneKind) {
  ASSERT_EQ(Run("CREATE TABLE N (id INTEGER, r REAL, i INTEGER)"), 0);
  ASSERT_EQ(Run("INSERT INTO N VALUES (1, 2.5, 7), (2, -1.25, -3), (3, 2.5, 7), (4, 1000.5, 0), (5, -1.25, 5)"), 0);
  // by hand: r ascending -1.25 (ids 2, 5), 2.5 (1, 3), 1000.5 (4); i ascending
  // -3 (2), 0 (4), 5 (5), 7 (1, 3).
  struct Case {
    const char* text;
    std::vector<std::string> rows;
  } cases[] = {
      {"SELECT id, r FROM N ORDER BY r", {"2|-1.25", "5|-1.25", "1|2.5", "3|2.5", "4|1000.5"}},
      {"SELECT id, r FROM N ORDER BY r DESC", {"4|1000.5", "1|2.5", "3|2.5", "2|-1.25", "5|-1.25"}},
      {"SELECT id, r FROM N ORDER BY r DESC, id DESC", {"4|1000.5", "3|2.5", "1|2.5", "5|-1.25", "2|-1.25"}},
      {"SELECT id, i FROM N ORDER BY i", {"2|-3", "4|0", "5|5", "1|7", "3|7"}},
      {"SELECT id, i FROM N ORDER BY i DESC, id DESC", {"3|7", "1|7", "5|5", "4|0", "2|-3"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    EXPECT_EQ(Query(k.text).rows, k.rows);
  }
}

}  // namespace
