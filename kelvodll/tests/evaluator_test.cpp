// The expression evaluator: grammar, quirks and the library-wide state.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Evaluator.h"

namespace {

struct ExprCase {
  const char* text;
  double expected;
  int returns;  // non-zero expected from EvaluateExpression
};

TEST(Evaluator, GrammarAndQuirks) {
  double erv = 1000, current = 800, r = 40;
  int32_t years = 5;
  PSymbol table[] = {{"current", &current, symDouble},
                     {"erv", &erv, symDouble},
                     {"r", &r, symDouble},
                     {"years", &years, symLong},
                     {nullptr, nullptr, 0}};
  const std::vector<ExprCase> cases = {
      {"2+3*4", 14, 1},          // precedence
      {"(2+3)*4", 20, 1},
      {"2^3^2", 512, 1},         // right-associative: 2^9
      {"-2^2", 4, 1},            // the sign binds tighter than ^
      {"2^-1", 0.5, 1},
      {"10/0", 0, 1},            // division by 0 gives 0
      {"0^0", 1, 1},             // exponent 0 gives 1
      {"10-3-2", 5, 1},          // left to right
      {"16/4/2", 2, 1},
      {"ERV*1.1", 1100, 1},      // names ignore case
      {"current+500", 1300, 1},
      {"rent", 0, 1},            // unknown name
      {"years*2", 10, 1},        // integer variable
      {"(2+3", 5, 1},            // missing ")" ignored
      {"2=3", 2, 1},             // "=" ends the expression
      {"5%", 5, 1},              // "%" begins no token
      {"1,000", 1, 1},           // the comma begins no token
      {"1.2.3", 1.2, 1},         // longest numeric prefix
      {"1.5e3", 1500, 1},
      {"12abc", 12, 1},
      {"  7 ", 7, 1},
      {"", 0, 0},
      {"   ", 0, 0},
      {"%5", 0, 0},              // first character begins no token
      // Retail zoning in r (zone A rate 40): halving back and fractions.
      {"r", 40, 1},              // zone A
      {"r/2", 20, 1},            // zone B: half of A
      {"r/4", 10, 1},            // zone C: half of B
      {"r/2/2/2", 5, 1},         // zone D: 40 / 8
      {"r*2/3", 80.0 / 3, 1},    // two thirds of A
      {"r/10", 4, 1},            // storage at A/10
      {"(r/2+r/4)/2", 15, 1},    // average of zones B and C: (20 + 10) / 2
      {"r*0.5^2", 10, 1},        // A halved twice: 40 * 0.25
  };
  for (const auto& c : cases) {
    double v = -999;
    int rc = EvaluateExpression(c.text, &v, table);
    EXPECT_EQ(rc != 0, c.returns != 0) << c.text;
    EXPECT_NEAR(v, c.expected, 1e-12) << c.text;
  }
}

TEST(Evaluator, NullTextLeavesResultAndEmptyTableYieldsZero) {
  double v = 42;
  EXPECT_EQ(EvaluateExpression(nullptr, &v, nullptr), 0);
  EXPECT_EQ(v, 42);
  EXPECT_NE(EvaluateExpression("abc+1", &v, nullptr), 0);
  EXPECT_EQ(v, 1);
}

TEST(Evaluator, TableEndsAtFirstNullEntry) {
  double a = 3, b = 4;
  PSymbol table[] = {{"a", &a, symDouble}, {"x", nullptr, symDouble}, {"b", &b, symDouble}, {nullptr, nullptr, 0}};
  double v = 0;
  EvaluateExpression("a+b", &v, table);
  EXPECT_EQ(v, 3);  // b lies past the end entry
}

TEST(Evaluator, LongTokensAreCutButTheCursorMovesOverThem) {
  std::string longName(120, 'x');
  double x = 2;
  PSymbol table[] = {{"x", &x, symDouble}, {nullptr, nullptr, 0}};
  double v = 0;
  EXPECT_NE(EvaluateExpression((longName + "+5").c_str(), &v, table), 0);
  EXPECT_EQ(v, 5);  // the long name is unknown (0); "+5" is still read
}

// Any text, however deeply nested, is read without overrunning the stack; the
// value is what was read up to the nesting bound.
TEST(Evaluator, DeepNestingStopsAtTheBound) {
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  const int deep = 100000;
  double v = -1;
  // Nothing is read inside the bound: the operand is missing.
  EXPECT_NE(EvaluateExpression((repeat("(", deep) + "1").c_str(), &v, nullptr), 0);
  EXPECT_EQ(v, 0);
  // 1^1^...^1: the cut exponent counts as missing (0), so the innermost power
  // read is 1^0 = 1 and every power around it 1^1.
  EXPECT_NE(EvaluateExpression((repeat("1^", deep) + "1").c_str(), &v, nullptr), 0);
  EXPECT_EQ(v, 1);
  EXPECT_NE(EvaluateExpression((repeat("-(", deep)).c_str(), &v, nullptr), 0);
  // Within the bound everything is read: 2 inside 100 pairs of parentheses, times 3.
  EXPECT_NE(EvaluateExpression((repeat("(", 100) + "2" + repeat(")", 100) + "*3").c_str(), &v, nullptr), 0);
  EXPECT_EQ(v, 6);
  // And the next evaluation starts afresh.
  EXPECT_NE(EvaluateExpression("2+3", &v, nullptr), 0);
  EXPECT_EQ(v, 5);
}

TEST(Evaluator, LibraryWideStateIsLeftAsFound) {
  const PEvaluatorState before = EvaluatorStateForTest();
  double v = 0;
  {
    std::string text = "2*(3+4)";
    EvaluateExpression(text.c_str(), &v, nullptr);
  }
  EXPECT_EQ(v, 14);
  const PEvaluatorState& after = EvaluatorStateForTest();
  EXPECT_EQ(after.position, before.position);  // no cursor into the freed text
  EXPECT_EQ(after.table, before.table);
  EXPECT_EQ(after.tokenType, before.tokenType);
}

}  // namespace
