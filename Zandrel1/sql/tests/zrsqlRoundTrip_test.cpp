// Round trip: statements made by a generator over the grammar, printed by the
// tree and parsed again, give an equal tree. The generator keeps to forms
// whose printed text the grammar accepts back (no TOP or INTO, which are not
// printed; no CHAR_LENGTH, POSITION, CEILING or CASE with several WHENs,
// which print in a form of their own; no definition statements; numbers
// never directly after a keyword, whose printed text has no blank before them;
// SET columns that need no quotes, which SET items do not print).
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "zrsqlParser.h"

namespace {

// Builds random SQL text top down: Statement picks a kind, and the methods below it call one
// another the way the grammar nests, each returning its piece as a string. They share rng_, which
// every choice advances, and depth_, which counts the open levels and is put back on the way out.
// Past two levels the choices shrink to forms that do not recurse, so every statement ends. The
// text is only parsed and printed here, never run, so a "q." prefix need not have a matching AS q.
class StatementGenerator {
 public:
  explicit StatementGenerator(uint32_t seed) : rng_(seed) {}

  std::string Statement() {
    depth_ = 0;
    // Cases 0 and 1 both give a SELECT, so about two statements in six are SELECTs.
    switch (Pick(6)) {
      case 0:
      case 1: return Select();
      case 2: return Insert();
      // The value after this "=" may not start with an unsigned number, unlike the right side of a
      // comparison in Predicate.
      case 3: return "UPDATE " + Table() + " SET " + PlainColumn() + " = " + Expr(false) +
                     (Pick(2) ? ", " + PlainColumn() + " = NULL" : "") + (Pick(2) ? " WHERE " + Cond() : "");
      case 4: return "DELETE FROM " + Table() + (Pick(2) ? " WHERE " + Cond() : "");
      default: return Join();
    }
  }

 private:
  // Gives 0 .. n - 1; n is a divisor and must be at least 1. Callers that index an array pass a
  // literal no larger than its length, so an added entry is not picked until that literal grows
  // too.
  int Pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }
  bool Deep() { return depth_ > 2; }

  std::string Column() {
    static const char* const kNames[] = {"a", "b", "Rent", "\"order\"", "\"first name\"", "x1", "#tmp"};
    return kNames[Pick(7)];
  }
  // SET items print their column bare.
  std::string PlainColumn() { return Pick(2) ? "a" : "Rent"; }
  std::string Table() {
    static const char* const kNames[] = {"t", "TProperty", "u", "#work"};
    return kNames[Pick(4)];
  }
  std::string Ref() { return Pick(3) == 0 ? "q." + Column() : Column(); }

  // The numbers sit in the last three cases, out of reach of Pick(6). A new literal that is not a
  // number belongs before them, and both counts then rise by one.
  std::string Literal(bool numberAllowed) {
    switch (Pick(numberAllowed ? 9 : 6)) {
      case 0: return "'it''s'";
      case 1: return "DATE '2005-03-04'";
      case 2: return "[0aFF]";
      case 3: return Pick(2) ? "TRUE" : "FALSE";
      case 4: return "INTERVAL '1 2' DAY TO HOUR";
      case 5: return "TIMESTAMP '2005-03-04 12:30:45'";
      case 6: return "42";
      case 7: return "1.5E3";
      default: return ".25";
    }
  }

  std::string Function() {
    ++depth_;
    std::string s;
    switch (Pick(12)) {
      case 0: s = "ABS(" + Expr(false) + ")"; break;
      case 1: s = "UPPER(" + Expr(false) + ")"; break;
      case 2: s = "SUBSTRING(" + Expr(false) + " FROM " + Expr(true) + (Pick(2) ? " FOR " + Expr(true) : "") + ")"; break;
      case 3: s = "TRIM(" + std::string(Pick(2) ? "LEADING " : "") + (Pick(2) ? Expr(false) + " FROM " : "") + Expr(false) + ")"; break;
      case 4: s = "EXTRACT(MONTH FROM " + Expr(false) + ")"; break;
      case 5: s = "COALESCE(" + Expr(false) + ", " + Expr(true) + ")"; break;
      case 6: s = "NULLIF(" + Expr(false) + ", " + Expr(true) + ")"; break;
      case 7: s = "CASE WHEN " + Cond() + " THEN " + Expr(true) + (Pick(2) ? " ELSE " + Expr(true) : "") + " END"; break;
      case 8: {
        static const char* const kTypes[] = {"INT", "CHAR(10)", "CHAR(300)", "FLOAT(2)", "NCHAR(5)", "BOOLEAN",
                                             "TIMESTAMP", "MONEY", "CHAR", "LARGEINT"};
        // One CAST in four takes a bare NULL as its operand.
        s = "CAST(" + (Pick(4) ? Expr(false) : std::string("NULL")) + " AS " + kTypes[Pick(10)] + ")";
        break;
      }
      case 9: s = Pick(2) ? "CURRENT_DATE" : "USER"; break;
      case 10: s = "POWER(" + Expr(false) + ", " + Expr(true) + ")"; break;
      default: s = Pick(2) ? "RAND" : "SYSTEM_ROW#"; break;
    }
    --depth_;
    return s;
  }

  // A factor; a number may stand only where the printed text keeps a blank
  // or an operator before it.
  std::string Factor(bool numberAllowed) {
    // The minus itself then stands before the number, so it lifts the ban: with numberAllowed
    // false "-42" can come, "42" cannot.
    const std::string sign = Pick(6) == 0 ? "-" : "";
    if (!sign.empty()) numberAllowed = true;
    // When deep, only cases 0 to 2 can be picked, and none of them calls back into Expr, Cond or
    // Select. A case that recurses must stay at 3 or above, or the nesting loses its limit.
    switch (Deep() ? Pick(3) : Pick(7)) {
      case 0: return sign + Ref();
      case 1: return sign + Literal(numberAllowed);
      case 2: return sign + "?";
      case 3: return sign + Function();
      case 4: {
        // Cond raises depth_ once more, so a parenthesised condition costs two levels: in the
        // select list of the outermost SELECT depth_ goes from 1 to 3, and the inner condition is
        // already deep.
        ++depth_;
        std::string s = sign + "(" + Cond() + ")";
        --depth_;
        return s;
      }
      case 5: {
        ++depth_;
        std::string s = sign + "(" + Select() + ")";
        --depth_;
        return s;
      }
      default: return sign + Ref();
    }
  }

  // The flag governs the first factor alone, since each later one follows an operator. With false,
  // "a + 42" can come but "42 + a" cannot.
  std::string Expr(bool numberAllowed) {
    std::string s = Factor(numberAllowed);
    for (int n = Pick(3); n > 0; --n) {
      static const char* const kOps[] = {" + ", " - ", " || ", " * ", " / "};
      s += kOps[Pick(5)] + Factor(true);
    }
    return s;
  }

  std::string Predicate() {
    static const char* const kOps[] = {" = ", " <= ", " < ", " > ", " >= ", " <> ", " % ", " %% "};
    const std::string left = Expr(false);
    // When deep, only a comparison or an IS test is left; neither holds a subquery, and their
    // operands are flat by then. EXISTS does not use left, but its random numbers are spent all
    // the same.
    switch (Deep() ? Pick(2) : Pick(9)) {
      case 0: return left + kOps[Pick(8)] + Expr(true);
      case 1: return left + " IS " + (Pick(2) ? "NOT " : "") + (Pick(2) ? "NULL" : "UNKNOWN");
      case 2: return left + (Pick(2) ? " NOT" : "") + " BETWEEN " + Expr(true) + " AND " + Expr(true);
      case 3: return left + (Pick(2) ? " NOT" : "") + " IN (" + Expr(true) + ", " + Expr(true) + ")";
      case 4: return left + (Pick(2) ? " NOT" : "") + " LIKE " + Expr(true) + (Pick(2) ? " ESCAPE '!'" : "") +
                     (Pick(2) ? " IGNORE CASE" : "");
      case 5: return "EXISTS (" + SubSelect() + ")";
      // Pick(6) leaves out the last two operators, "%" and "%%", before ALL and SOME.
      case 6: return left + kOps[Pick(6)] + (Pick(2) ? "ALL" : "SOME") + " (" + SubSelect() + ")";
      case 7: return left + " IN (" + SubSelect() + ")";
      default: return left + " MATCH " + (Pick(2) ? "UNIQUE " : "") + (Pick(2) ? "PARTIAL " : "") + "(" + SubSelect() + ")";
    }
  }

  std::string Cond() {
    ++depth_;
    std::string s = (Pick(4) == 0 ? "NOT " : "") + Predicate();
    // Up to two more predicates are chained without parentheses, so mixed AND and OR must come
    // back grouped as they were first parsed.
    for (int n = Deep() ? 0 : Pick(3); n > 0; --n) s += (Pick(2) ? " AND " : " OR ") + std::string(Pick(4) == 0 ? "NOT " : "") + Predicate();
    --depth_;
    return s;
  }

  std::string SubSelect() {
    ++depth_;
    std::string s = "SELECT " + Ref() + " FROM " + Table() + (Pick(2) ? " AS q" : "");
    --depth_;
    return s;
  }

  std::string Select() {
    ++depth_;
    std::string s = "SELECT ";
    if (Pick(3) == 0) s += "DISTINCT ";
    if (Pick(5) == 0) {
      s += "*";
    } else {
      for (int n = 1 + Pick(3); n > 0; --n) {
        s += Pick(5) == 0 ? (Pick(2) ? "COUNT(*)" : "SUM(DISTINCT " + Ref() + ")") : Expr(false);
        if (Pick(3) == 0) s += " AS " + Column();
        if (n > 1) s += ", ";
      }
    }
    s += " FROM " + Table() + (Pick(2) ? " AS q" : "");
    if (Pick(3) == 0) s += ", (" + SubSelect() + ") AS d (c1, c2)";
    if (Pick(2)) s += " WHERE " + Cond();
    if (Pick(4) == 0) s += " GROUP BY " + std::string(Pick(2) ? "q.a" : "b") + ", a";
    if (Pick(5) == 0) s += " HAVING " + Cond();
    if (Pick(3) == 0) s += " ORDER BY " + std::string(Pick(2) ? "2 DESC" : "q.a") + ", b ASC";
    // depth_ is 1 only in a SELECT made directly by Statement; one inside parentheses is at 2 or
    // more and gets no UNION.
    if (Pick(5) == 0 && depth_ == 1) s += std::string(" UNION") + (Pick(2) ? " ALL " : " ") + SubSelect();
    --depth_;
    return s;
  }

  std::string Insert() {
    std::string s = "INSERT INTO " + Table();
    switch (Pick(3)) {
      case 0: return s + " DEFAULT VALUES";
      case 1: return s + " " + SubSelect();
      default: break;
    }
    if (Pick(2)) s += " (a, b)";
    s += " VALUES ";
    for (int n = 1 + Pick(3); n > 0; --n) {
      // The second Pick is drawn only if the first fails, so the first value is DEFAULT in 3 of 9
      // rows, NULL in 2 and an expression in 4.
      s += "(" + std::string(Pick(3) == 0 ? "DEFAULT" : Pick(3) == 0 ? "NULL" : Expr(true)) + ", " + Expr(true) + ")";
      if (n > 1) s += ", ";
    }
    return s;
  }

  // A join stands here as a statement of its own, without a SELECT around it.
  std::string Join() {
    std::string s = Table() + (Pick(2) ? " AS q" : "");
    switch (Pick(4)) {
      case 0: return s + " CROSS JOIN " + Table();
      case 1: return s + " NATURAL LEFT OUTER JOIN " + Table();
      case 2: return s + " JOIN " + Table() + " USING (a, b)";
      default: return s + (Pick(2) ? " FULL JOIN " : " INNER JOIN ") + Table() + " ON " + Cond();
    }
  }

  std::mt19937 rng_;
  int depth_ = 0;
};

TEST(SqlRoundTrip, PrintedStatementsParseBackToEqualTrees) {
  // The fixed seed makes a build repeat its statements on each run. Adding or moving a Pick
  // changes the statements that follow, and the order in which the operands of one "+" draw is
  // left to the compiler.
  StatementGenerator gen(20260101);
  int checked = 0;
  for (int i = 0; i < 2000; ++i) {
    const std::string sql = gen.Statement();
    TzrsqlParser first;
    first.ParseText(sql);
    ASSERT_TRUE(first.Successful()) << "generated: " << sql << "\n" << first.ListStream();
    const std::string printed = first.Block()->EmitSQL();
    TzrsqlParser second;
    second.ParseText(printed);
    ASSERT_TRUE(second.Successful()) << "generated: " << sql << "\nprinted: " << printed << "\n" << second.ListStream();
    // Trees are compared, not texts, as the printed form may be spelled differently from the
    // generated one. Both parsers stay alive through the comparison.
    EXPECT_TRUE(second.Block()->Equals(first.Block())) << "generated: " << sql << "\nprinted: " << printed
                                                       << "\nreprinted: " << second.Block()->EmitSQL();
    auto clone = first.Block()->Clone(nullptr);
    EXPECT_TRUE(clone->Equals(first.Block()));
    ++checked;
  }
  EXPECT_EQ(checked, 2000);
}

}  // namespace
