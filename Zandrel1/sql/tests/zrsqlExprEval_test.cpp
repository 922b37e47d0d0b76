// Arithmetic, functions, CAST and CASE as SQL text computes them. Expected
// values are worked out by hand from the rules in zrsqlExprEval.h.
#include "zrsqlExprEval.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "zrsqlBlock.h"
#include "zrsqlParser.h"

namespace {

// Columns by name; an unknown column holds NULL.
class RowContext final : public TzrSqlEvalContext {
 public:
  // std::map matches names exactly, so a column must be set here in the same case in which the
  // parser keeps it in FieldName.
  std::map<std::string, TzrSqlVariant> row;
  // Unknown columns are counted too. A test that expects no read can ask for reads["x"] directly,
  // because operator[] creates a missing entry with the count 0.
  std::map<std::string, int> reads;  // how often each column was read
  void FieldValue(TzrSqlFieldRef& ref, TzrSqlVariant& value) override {
    ++reads[ref.FieldName];
    auto it = row.find(ref.FieldName);
    value = it == row.end() ? TzrSqlVariant::Null() : it->second;
  }
  // The result is a reference, so the vector has to outlive the call. That is why the context
  // keeps an empty member instead of returning a temporary.
  const std::vector<TzrSqlVariant>& SubQueryColumn(TzrSqlSELECT&) override { return none; }
  bool TableExpressionIsUnique(TzrSqlTableExp&) override { return true; }
  std::string SessionUserName() override { return "valuer"; }
  std::vector<TzrSqlVariant> none;
};

// Time stands still until a test changes now by hand, which makes the current date and time
// functions predictable.
class FixedClock final : public TzrSqlClock {
 public:
  double now = 38415.75;  // 4 March 2005 18:00
  double Now() override { return now; }
  int64_t TickCountMs() override { return 0; }
};

// Lets TzrSqlBlock::Execute run for its clock snapshot without any statement doing work.
// ExecuteStatement only reports 0, and the helpers here ignore the out parameters.
class NoExecutor final : public TzrSqlExecutor {
 public:
  void BindStatement(TzrSqlRootNode&, bool) override {}
  int32_t ExecuteStatement(TzrSqlRootNode&, bool&, TzrSqlCursor*&, int32_t&, int32_t&) override { return 0; }
  void ResetStatement(TzrSqlRootNode&) override {}
  void SetTimeoutDeadline(int32_t, bool) override {}
};

// The block owns the parsed tree and expr merely points into it, so the whole struct must be kept
// for as long as expr is used. In ParseExpr("q.a").expr->... the temporary lives to the end of the
// full expression, which is long enough for a single call.
struct ParsedExpr {
  std::unique_ptr<TzrSqlBlock> block;
  TzrSqlSimpleExpression* expr = nullptr;
};

// The first select item of "SELECT <text> FROM t".
ParsedExpr ParseExpr(const std::string& text) {
  TzrsqlParser p;
  p.ParseText("SELECT " + text + " FROM t");
  // EXPECT is used because gtest's ASSERT macros need a function returning void. A failed parse is
  // recorded here, and the caller then sees it as a null expr.
  EXPECT_TRUE(p.Successful()) << text << "\n" << p.ListStream();
  ParsedExpr r;
  // The block is taken out of the parser, which is local and ends with this function, while the
  // expression is still needed.
  r.block = p.TakeBlock();
  if (!r.block || r.block->StatementCount() == 0) return r;
  auto* sel = dynamic_cast<TzrSqlSELECT*>(r.block->Statement(0));
  if (!sel) {
    // A SELECT may be parsed as a table expression that holds the query, so when the direct cast
    // fails the tree below the statement is searched.
    auto* te = dynamic_cast<TzrSqlTableExp*>(r.block->Statement(0));
    EXPECT_TRUE(te) << text;
    if (!te) return r;
    sel = nullptr;
    // The test on sel keeps the first query visited, so a subquery visited later, for instance one
    // inside the select item, cannot replace it.
    te->EnumNodes(true, [&](TzrSqlNode& n) {
      if (!sel) sel = dynamic_cast<TzrSqlSELECT*>(&n);
    });
  }
  if (sel) r.expr = (*sel->SelectionList)[0]->Expression.get();
  return r;
}

// The prefix carries the kind of the value, so an expectation fails on a wrong kind even when the
// number is right: the Double 2 prints as "F:2" and the integer 2 as "I:2".
std::string Show(const TzrSqlVariant& v) {
  // NULL is settled before the switch, so it prints the same whatever Kind the variant reports.
  if (v.IsNull()) return "NULL";
  switch (v.Kind) {
    case TzrSqlKind::Boolean: return v.Int ? "B:TRUE" : "B:FALSE";
    case TzrSqlKind::Single:
    case TzrSqlKind::Double: {
      char b[64];
      // Fifteen significant digits hide binary noise in the last places, so 0.1 prints as 0.1. The
      // sign of a negative zero would still show, as "-0".
      std::snprintf(b, sizeof b, "F:%.15g", v.Real);
      return b;
    }
    // Currency prints its raw stored integer, which counts ten-thousandths: 2.5 as MONEY appears
    // as "C:25000".
    case TzrSqlKind::Currency: return "C:" + std::to_string(v.Int);
    case TzrSqlKind::DateTime: {
      char b[64];
      // Six decimals of a day resolve about 0.09 seconds, enough to tell whole seconds apart.
      std::snprintf(b, sizeof b, "D:%.6f", v.Real);
      return b;
    }
    case TzrSqlKind::String:
    case TzrSqlKind::WideString: return "S:" + v.AsString();
    case TzrSqlKind::Bytes: return "X:" + v.Str;
    // All kinds without a case above are taken to keep their value in Int.
    default: return "I:" + std::to_string(v.Int);
  }
}

// Evaluates the expression: its value as Show prints it, or the error text.
std::string Eval(const std::string& text, RowContext* ctx = nullptr) {
  // Used when the caller passes no context. It has no columns set, so each column name in the text
  // reads as NULL.
  RowContext own;
  ParsedExpr p = ParseExpr(text);
  if (!p.expr) return "PARSE";
  FixedClock clock;
  NoExecutor ex;
  // The clock has to be set before Execute, since that call takes the snapshot which CURRENT_DATE,
  // CURRENT_TIME and CURRENT_TIMESTAMP read.
  p.block->SetClock(&clock);
  bool live;
  TzrSqlCursor* cur;
  int32_t a, b;
  p.block->Execute(ex, live, cur, a, b);  // takes the clock snapshot
  try {
    TzrSqlVariant v;
    // A caller's context is used in place, so its read counts add up over several Eval calls until
    // the test clears them.
    zrSqlComputeExpression(*p.expr, ctx ? *ctx : own, v);
    return Show(v);
  } catch (const std::exception& e) {
    return std::string("ERR ") + e.what();
  }
}

// Asks for the type without executing or computing anything, so an "ERR " result here comes from
// type checking alone.
std::string TypeOf(const std::string& text) {
  ParsedExpr p = ParseExpr(text);
  if (!p.expr) return "PARSE";
  try {
    return zrFieldTypeName(p.expr->GetFieldType());
  } catch (const std::exception& e) {
    return std::string("ERR ") + e.what();
  }
}

// Both members are C strings and end at the first zero byte. Expectations on binary data are
// therefore written with std::string and an explicit length.
struct Case {
  const char* expr;
  const char* want;
};

// Each case gets a fresh, empty context, so cases cannot influence each other. EXPECT lets the
// rest of the table run after a failure, and the streamed text names the case that failed.
void RunTable(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(Eval(c.expr), c.want) << c.expr;
}

// "ERR " is added by Eval and TypeOf; the rest is the exception's own message. The constants serve
// both kinds of table, because a refusal may come from typing or from computing.
const char* kMismatch = "ERR Error in statement: Operator/operand mismatch";
const char* kInvalidCast = "ERR Error in statement: Invalid cast";

TEST(SqlArithmetic, ValuesOfOperatorsOverNumbersDatesAndTexts) {
  // Adding a month keeps the day number where it can and otherwise takes the month's last day. 31
  // January (38383) plus one month is 28 February, 38383 + 28 = 38411, and 31 March minus one
  // month lands on the same day. The difference of two dates is a plain number: 38412 - 38383 =
  // 29.
  RunTable({
      {"1 + 2 * 3", "I:7"},
      {"7 / 2", "F:3.5"},  // always a floating quotient
      {"7 - 10", "I:-3"},
      {"1.5 * 2", "F:3"},
      {"-5", "I:-5"},
      {"- (2 + 3)", "I:-5"},
      {"'ab' || 'cd'", "S:abcd"},
      {"'ab' + 'cd'", "S:abcd"},
      // 31 January 2005 is day 38383; plus one day.
      {"DATE '2005-01-31' + 1", "D:38384.000000"},
      {"DATE '2005-01-31' - 1.5", "D:38381.500000"},
      {"DATE '2005-03-01' - DATE '2005-01-31'", "F:29"},
      {"DATE '2005-01-31' + INTERVAL '1' MONTH", "D:38411.000000"},  // 28 February 2005
      {"DATE '2005-03-31' - INTERVAL '1' MONTH", "D:38411.000000"},
  });
}

TEST(SqlArithmetic, NullPropagatesAndStopsEvaluation) {
  RowContext ctx;  // n and s hold NULL
  EXPECT_EQ(Eval("1 + n", &ctx), "NULL");
  EXPECT_EQ(Eval("n * 2", &ctx), "NULL");
  EXPECT_EQ(Eval("'a' || s", &ctx), "NULL");
  // The evaluations above have already counted reads, so the counts start again for the check that
  // follows.
  ctx.reads.clear();
  // The NULL is the first factor of the first term. It decides the product and then the whole sum,
  // so a and b in the same term and c in the next one need not be fetched.
  EXPECT_EQ(Eval("n * a * b + c", &ctx), "NULL");
  EXPECT_EQ(ctx.reads["a"], 0);  // nothing after the NULL operand is read
  EXPECT_EQ(ctx.reads["c"], 0);
  EXPECT_EQ(Eval("- n", &ctx), "NULL");
}

TEST(SqlArithmetic, FloatingFailuresAndIntegerOverflowEndTheStatement) {
  // The limits differ by operation. Sums and products of integers use 64 bits: 3037000500 squared
  // is 9223372037000250000, just above the largest value 9223372036854775807. CEILING and FLOOR
  // must fit 32 bits, so 10000000000 and -3000000000 fail. POWER(10, 200) is a valid Double, but
  // its square, 1E400, is not. Division is floating even for 0 / 0, which is why that case is an
  // invalid operation rather than a division by zero.
  RunTable({
      {"7.0 / 0", "ERR Error in statement: Floating point division by zero"},
      {"0 / 0", "ERR Error in statement: Invalid floating point operation"},
      {"POWER(10, 200) * POWER(10, 200)", "ERR Error in statement: Floating point overflow"},
      {"9223372036854775807 + 1", "ERR Error in statement: Integer overflow"},
      {"3037000500 * 3037000500", "ERR Error in statement: Integer overflow"},
      {"LOG(0)", "ERR Error in statement: Floating point division by zero"},
      {"LOG(-1)", "ERR Error in statement: Invalid floating point operation"},
      {"POWER(-8, 0.5)", "ERR Error in statement: Invalid floating point operation"},
      {"POWER(0, -1)", "ERR Error in statement: Floating point division by zero"},
      {"EXP(1000)", "ERR Error in statement: Floating point overflow"},
      {"CAST(POWER(10, 30) AS INT)", "ERR Error in statement: Integer overflow"},
      {"CEILING(POWER(10, 10))", "ERR Error in statement: Integer overflow"},
      {"FLOOR(-3000000000)", "ERR Error in statement: Integer overflow"},
  });
}

TEST(SqlArithmetic, BlobOperandsConcatenateBytes) {
  RowContext ctx;
  // The explicit length makes the bytes independent of any terminator.
  ctx.row["b"] = TzrSqlVariant::Bytes(std::string("\x01\x02", 2));
  // The length 5 is the "X:" that Show prints plus three bytes. One binary operand is enough to
  // make the result binary, on either side and with either operator.
  EXPECT_EQ(Eval("b || 'x'", &ctx), std::string("X:\x01\x02x", 5));
  EXPECT_EQ(Eval("'x' + b", &ctx), std::string("X:x\x01\x02", 5));
  // For a BLOB the length is a count of bytes.
  EXPECT_EQ(Eval("CHAR_LENGTH(b)", &ctx), "I:2");
}

TEST(SqlArithmetic, TypesOfExpressions) {
  // Integer literals are 64-bit, which explains several rows: a date plus the literal 1 becomes
  // zrtExtended, while a date plus an INT stays zrtDate. SMALLINT with WORD gives zrtSingle, not a
  // wider integer. Order matters for intervals: a date plus an interval is accepted, an interval
  // plus a date is not. For || both sides must be text, so a number is refused on the left and on
  // the right.
  const std::vector<Case> cases = {
      {"1 + 2", "zrtInt64"},
      {"7 / 2", "zrtDouble"},  // a quotient is a fraction, never an integer type
      {"7 * 2", "zrtInt64"},
      {"CAST(1 AS INT) * CAST(2 AS SMALLINT)", "zrtInt32"},
      {"CAST(1 AS SMALLINT) * CAST(2 AS WORD)", "zrtSingle"},
      {"CAST(1 AS INT) + 1", "zrtInt64"},
      {"CAST(1 AS MONEY) / 2", "zrtExtended"},
      {"DATE '2005-01-31' + 1", "zrtExtended"},
      {"DATE '2005-01-31' + CAST(1 AS INT)", "zrtDate"},
      {"DATE '2005-01-31' - DATE '2005-01-01'", "zrtDouble"},
      {"DATE '2005-01-31' - 1.5", "zrtExtended"},
      {"DATE '2005-01-31' + INTERVAL '1' DAY", "zrtDate"},
      {"'a' || 'b'", "zrtNullString"},
      {"INTERVAL '1' DAY + DATE '2005-01-31'", kMismatch},
      {"1 || 'a'", kMismatch},
      {"TRUE + 1", kMismatch},
      {"- 'a'", kMismatch},
      {"(1 > 0) * 2", kMismatch},
      {"'a' || 1", kMismatch},
  };
  for (const auto& c : cases) EXPECT_EQ(TypeOf(c.expr), c.want) << c.expr;
}

TEST(SqlFunctions, StringFunctionsAtTheirEdges) {
  RowContext ctx;  // n holds NULL
  // Rules that are easy to break: SUBSTRING moves a start below 1 up to 1 and counts the length
  // from there, so FROM -5 FOR 3 still gives three characters, and start plus length may exceed 32
  // bits. TRIM uses only the first character of its trim text, so 'xy' strips x alone. CHR wraps
  // at 256: 321 - 256 = 65 is A, 300 - 256 = 44 is a comma. A NULL in POSITION gives 0, and TRIM
  // of a NULL source gives an empty text. Literals are split after some hex escapes because a
  // following b would be read as another hex digit.
  const std::vector<Case> cases = {
      {"CHAR_LENGTH('abc')", "I:3"},
      {"CHARACTER_LENGTH('')", "I:0"},
      {"CHAR_LENGTH(n)", "NULL"},
      {"UPPER('\xe4" "b\x9a\xff')", "S:\xc4" "B\x8a\x9f"},  // Windows-1252: a-umlaut, s-caron, y-diaeresis
      {"LOWER('\xc4" "B\x8c')", "S:\xe4" "b\x9c"},
      {"LOWER(n)", "NULL"},
      {"POSITION('b' IN 'abc')", "I:2"},
      {"POSITION('x' IN 'abc')", "I:0"},
      {"POSITION('' IN 'abc')", "I:1"},
      {"POSITION('B' IN 'abc')", "I:0"},
      {"POSITION(n IN 'abc')", "I:0"},
      {"SUBSTRING('abcdef' FROM 2 FOR 3)", "S:bcd"},
      {"SUBSTRING('abcdef' FROM 0 FOR 3)", "S:abc"},
      {"SUBSTRING('abcdef' FROM -5 FOR 3)", "S:abc"},
      {"SUBSTRING('abcdef' FROM 5 FOR 10)", "S:ef"},
      {"SUBSTRING('abcdef' FROM 7)", "S:"},
      {"SUBSTRING('abcdef' FROM 2)", "S:bcdef"},
      {"SUBSTRING('abcdef' FROM 2 FOR -1)", "S:"},
      {"SUBSTRING('abcdef' FROM 2147483647 FOR 2147483647)", "S:"},
      {"SUBSTRING('abcdef' FROM 2 FOR 2147483647)", "S:bcdef"},
      {"SUBSTRING(n FROM 1)", "NULL"},
      {"TRIM('  ab  ')", "S:ab"},
      {"TRIM(LEADING FROM '  ab  ')", "S:ab  "},
      {"TRIM(TRAILING 'x' FROM 'xxabxx')", "S:xxab"},
      {"TRIM(BOTH 'xy' FROM 'xxyx')", "S:y"},
      {"TRIM('x' FROM n)", "S:"},
      {"TRIM(n FROM 'ab')", "NULL"},
      {"TRIM('' FROM '  ab')", "S:  ab"},  // an empty character trims nothing
      {"TRIM('x' FROM 'xxxx')", "S:"},
      {"CHR(65)", "S:A"},
      {"CHR(321)", "S:A"},
      {"CHR(300)", "S:,"},
      {"CHR(n)", "NULL"},
      {"EXTRACT(YEAR FROM TIMESTAMP '2005-03-04 10:20:30')", "I:2005"},
      {"EXTRACT(MONTH FROM TIMESTAMP '2005-03-04 10:20:30')", "I:3"},
      {"EXTRACT(DAY FROM TIMESTAMP '2005-03-04 10:20:30')", "I:4"},
      {"EXTRACT(HOUR FROM TIMESTAMP '2005-03-04 10:20:30')", "I:10"},
      {"EXTRACT(MINUTE FROM TIMESTAMP '2005-03-04 10:20:30')", "I:20"},
      {"EXTRACT(SECOND FROM TIMESTAMP '2005-03-04 10:20:30')", "I:30"},
      {"EXTRACT(YEAR FROM CURRENT_TIME)", "I:1899"},
      {"EXTRACT(YEAR FROM n)", "NULL"},
      {"CURRENT_TIMESTAMP", "D:38415.750000"},
      {"CURRENT_DATE", "D:38415.000000"},
      {"CURRENT_TIME", "D:0.750000"},
      {"CURRENT_USER", "S:valuer"},
      {"SESSION_USER", "S:valuer"},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.expr, &ctx), c.want) << c.expr;
  // rfind with position 0 returns 0 only when the text starts with "ERR ", so the test requires a
  // failure but leaves its wording open.
  EXPECT_EQ(Eval("SUBSTRING('abc' FROM n)", &ctx).rfind("ERR ", 0), 0u);
}

TEST(SqlFunctions, TypesTitlesAndRefusals) {
  // CASE takes its type from the results that are not a bare NULL, and falls back to zrtBoolean
  // when there is none. An integer and a float result together give zrtDouble. COALESCE('a', 1) is
  // text, following its first argument. CEILING keeps a date a date, but makes the number 1.2 a
  // Double.
  const std::vector<Case> types = {
      {"CHAR_LENGTH('a')", "zrtInt32"},  {"UPPER('a')", "zrtShortString"}, {"CHR(65)", "zrtChar"},
      {"CHR('A')", "ERR Error in statement: Type mismatch"},
      {"LOWER(CURRENT_DATE)", "ERR Error in statement: Type mismatch"},
      {"EXTRACT(YEAR FROM CURRENT_DATE)", "zrtInt32"}, {"CURRENT_DATE", "zrtDate"},
      {"CURRENT_TIME", "zrtTime"}, {"ABS(-2)", "zrtDouble"}, {"CEILING(1.2)", "zrtDouble"},
      {"CEILING(CURRENT_DATE)", "zrtDate"}, {"IDENTITY", "zrtWord32"}, {"SYSTEM_ROW#", "zrtWord32"},
      {"CASE WHEN 1 = 1 THEN 1 ELSE 2.5 END", "zrtDouble"},
      {"CASE WHEN 1 = 1 THEN NULL ELSE 'x' END", "zrtNullString"},
      {"CASE WHEN 1 = 1 THEN NULL END", "zrtBoolean"},
      {"COALESCE('a', 1)", "zrtNullString"},
      {"CAST(1 AS CHAR(10))", "zrtShortString"},
  };
  for (const auto& c : types) EXPECT_EQ(TypeOf(c.expr), c.want) << c.expr;
  // ParseExpr expects the parse to succeed, so the missing argument has to be refused when the
  // type is asked for and not by the parser.
  EXPECT_EQ(TypeOf("TRIM()").rfind("ERR ", 0), 0u);
  // A lone function is titled by its canonical name, so CHAR_LENGTH shows as CHARACTER_LENGTH. An
  // expression of several operands is just "EXPR", a literal "LIT".
  for (const auto& [text, title] : std::vector<std::pair<const char*, const char*>>{
           {"CHAR_LENGTH('a')", "CHARACTER_LENGTH"}, {"1 + 2", "EXPR"}, {"1", "LIT"}, {"CAST(1 AS INT)", "CAST"},
           {"CEILING(1)", "CEILING"}, {"CURRENT_USER", "CURRENT_USER"}, {"SYSTEM_ROW#", "SYSTEM_ROW#"}}) {
    ParsedExpr p = ParseExpr(text);
    ASSERT_TRUE(p.expr);
    EXPECT_EQ(p.expr->ColumnTitle(false), title) << text;
  }
  // LOWER keeps its argument's aggregate kind, as UPPER does.
  for (const char* text : {"LOWER(MAX(x))", "UPPER(MAX(x))"}) {
    ParsedExpr p = ParseExpr(text);
    ASSERT_TRUE(p.expr);
    EXPECT_EQ(p.expr->GetAggregateKind(), 0) << text;
  }
}

TEST(SqlFunctions, NumericFunctions) {
  RowContext ctx;
  // ROUND takes halves to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. ROUND(-0.5) must
  // return a positive zero, because a negative one would print as "F:-0". POWER narrows its base
  // to single precision first: 1.1 becomes about 1.10000002384, whose square shows the error in
  // the eighth decimal.
  const std::vector<Case> cases = {
      {"ABS(-2)", "F:2"},       {"ABS(n)", "NULL"},         {"CEILING(1.2)", "I:2"},
      {"CEILING(-1.2)", "I:-1"}, {"FLOOR(-1.2)", "I:-2"},    {"FLOOR(n)", "NULL"},
      {"ROUND(2.5)", "F:2"},     {"ROUND(3.5)", "F:4"},      {"ROUND(-0.5)", "F:0"},
      {"EXP(0)", "F:1"},         {"LOG(1)", "F:0"},          {"POWER(2, 10)", "F:1024"},
      {"POWER(1.1, 2)", "F:1.21000005245209"},  // 1.1 at single precision, squared
      {"POWER(2, -2)", "F:0.25"}, {"POWER(n, x)", "NULL"},  {"POWER(0, 3)", "F:0"},
      {"POWER(5, 0)", "F:1"},
      {"ABS('x')", "ERR 'x' is not a valid floating point value"},
      {"SYSTEM_ROW#", "NULL"},   {"IDENTITY", "NULL"},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.expr, &ctx), c.want) << c.expr;
  // The table above also evaluated POWER(n, x), so the counts are cleared to look at this one
  // call.
  ctx.reads.clear();
  Eval("POWER(n, x)", &ctx);
  EXPECT_EQ(ctx.reads["x"], 0);  // the exponent is not read after a NULL base
}

TEST(SqlFunctions, RandIsDrawnAtEveryEvaluation) {
  ParsedExpr p = ParseExpr("RAND + RAND");
  ASSERT_TRUE(p.expr);
  RowContext ctx;
  // The counter runs on across tests, so only differences are meaningful here.
  const uint64_t before = zrSqlRandomDraws();
  for (int row = 0; row < 3; ++row) {
    TzrSqlVariant v;
    zrSqlComputeExpression(*p.expr, ctx, v);
    // Each draw lies from 0 up to but not including 1, so the sum of two stays below 2.
    EXPECT_GE(v.Real, 0.0);
    EXPECT_LT(v.Real, 2.0);
  }
  // Three rows with two RAND factors each make six draws. Keeping either factor as a constant, or
  // sharing one draw between the two, would give fewer.
  EXPECT_EQ(zrSqlRandomDraws() - before, 6u);
}

TEST(SqlFolding, ConstantPartsAreComputedOnceAndRowPartsEveryTime) {
  RowContext ctx;
  ctx.row["a"] = TzrSqlVariant::Integer(1);
  // ABS(2 * 3) is a Double, so the sum is one: 1 + 6.0 + 4.
  ParsedExpr p = ParseExpr("a + ABS(2 * 3) + CASE WHEN 1 = 1 THEN 4 END");
  ASSERT_TRUE(p.expr);
  TzrSqlVariant v;
  // This first computation also works out the constant parts and keeps them. The counter is read
  // after it, so that the loop measures the steady cost per row.
  zrSqlComputeExpression(*p.expr, ctx, v);
  EXPECT_EQ(Show(v), "F:11");
  const uint64_t first = zrSqlExpressionComputations();
  for (int row = 0; row < 4; ++row) zrSqlComputeExpression(*p.expr, ctx, v);
  // Per row: the whole expression only (ABS(2 * 3) and the CASE are kept).
  EXPECT_EQ(zrSqlExpressionComputations() - first, 4u);
  EXPECT_EQ(Show(v), "F:11");
  ParsedExpr r = ParseExpr("1 + RAND");
  ASSERT_TRUE(r.expr);
  // One RAND makes the whole sum variable, although the 1 beside it is a constant.
  EXPECT_FALSE(r.expr->IsConstant());
  ParsedExpr c = ParseExpr("CURRENT_TIMESTAMP + 1");
  // CURRENT_TIMESTAMP is fixed within one execution but changes with the next, so it must not
  // count as a constant of the text.
  EXPECT_FALSE(c.expr->IsConstant());
  ParsedExpr k = ParseExpr("COALESCE(1, 2)");
  EXPECT_FALSE(k.expr->IsConstant());  // never folded
  ParsedExpr l = ParseExpr("2 * 3 + CAST('4' AS INT)");
  EXPECT_TRUE(l.expr->IsConstant());
  // Asking IsConstant has already settled the state of the tree. Clearing it makes the two
  // computations below start from nothing.
  l.expr->ClearConstant();
  const uint64_t before = zrSqlExpressionComputations();
  zrSqlComputeExpression(*l.expr, ctx, v);
  zrSqlComputeExpression(*l.expr, ctx, v);
  EXPECT_EQ(Show(v), "I:10");
  // The second call is answered from the kept value. Without folding the count would be 4, two for
  // each call.
  EXPECT_EQ(zrSqlExpressionComputations() - before, 2u);  // itself and CAST's argument, once
}

TEST(SqlConditional, CaseCoalesceAndNullIf) {
  RowContext ctx;  // n, m hold NULL; a as set below
  ctx.row["a"] = TzrSqlVariant::Integer(0);
  ctx.row["one"] = TzrSqlVariant::Float(1.0);
  // A comparison with NULL is not true, so n = n falls through to ELSE. NULLIF compares exactly:
  // 'a' and 'A' differ, and so do 1 and 1.00000000001, which means that the first value is
  // returned in both cases.
  const std::vector<Case> cases = {
      {"CASE WHEN 1 = 0 THEN 'a' END", "NULL"},
      {"CASE WHEN n = n THEN 1 ELSE 2 END", "I:2"},
      {"CASE WHEN a > 0 THEN 'pos' WHEN a < 0 THEN 'neg' ELSE 'zero' END", "S:zero"},
      {"CASE WHEN n > 0 THEN 'pos' WHEN n < 0 THEN 'neg' ELSE 'zero' END", "S:zero"},
      {"CASE WHEN a = 0 THEN NULL ELSE 1 END", "NULL"},
      {"COALESCE(n, m, 3, 4)", "I:3"},
      {"COALESCE(n)", "NULL"},
      {"NULLIF(1, 1)", "NULL"},
      {"NULLIF(1, 2)", "I:1"},
      {"NULLIF(n, m)", "NULL"},
      {"NULLIF('a', 'A')", "S:a"},
      {"NULLIF(one, 1.00000000001)", "F:1"},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.expr, &ctx), c.want) << c.expr;
  ctx.reads.clear();
  // The result is ignored; only the reads count. The 3 settles COALESCE, so z must not be fetched.
  Eval("COALESCE(n, 3, z)", &ctx);
  EXPECT_EQ(ctx.reads["z"], 0);
  ctx.reads.clear();
  // The first condition is true, so the condition of the second WHEN must not be evaluated at all.
  Eval("CASE WHEN 1 = 1 THEN 1 WHEN z = 1 THEN 2 END", &ctx);
  EXPECT_EQ(ctx.reads["z"], 0);
}

TEST(SqlCast, ConversionMatrix) {
  RowContext ctx;  // n holds NULL
  // A binary value, which the matrix uses to show that BLOB does not convert to INT, FLOAT or
  // VARCHAR.
  ctx.row["b"] = TzrSqlVariant::Bytes("ab");
  // NULL stays NULL whatever the target, even BLOB, which refuses a text. Numbers round halves to
  // even and then wrap to the target's width: 300 - 256 = 44, 70000 - 65536 = 4464, and -1 as WORD
  // is 65535. Texts are stricter: they must be whole numbers within 32 bits, even for LARGEINT.
  // MONEY rounds to ten-thousandths, so 1.23456 is stored as 12346. CHAR without a length holds
  // one character, and longer results are cut to the declared length.
  const std::vector<Case> cases = {
      {"CAST(NULL AS INT)", "NULL"},
      {"CAST(n AS INT)", "NULL"},
      {"CAST(NULL AS BLOB)", "NULL"},
      {"CAST('a' AS BLOB)", kInvalidCast},
      {"CAST(2.5 AS INT)", "I:2"},
      {"CAST(3.5 AS INT)", "I:4"},
      {"CAST(-2.5 AS INT)", "I:-2"},
      {"CAST(300 AS TINYINT)", "I:44"},
      {"CAST(-1 AS WORD)", "I:65535"},
      {"CAST(70000 AS SMALLINT)", "I:4464"},
      {"CAST(-1 AS DWORD)", "F:-1"},
      {"CAST('12' AS INT)", "I:12"},
      {"CAST('12.5' AS INT)", "ERR '12.5' is not a valid integer value"},
      {"CAST('3000000000' AS LARGEINT)", "ERR '3000000000' is not a valid integer value"},
      {"CAST(TRUE AS INT)", "I:1"},
      {"CAST(0.0 AS BOOLEAN)", "B:FALSE"},
      {"CAST(5 AS BOOLEAN)", "B:TRUE"},
      {"CAST('TRUE' AS BOOLEAN)", kInvalidCast},
      {"CAST(CURRENT_DATE AS BOOLEAN)", kInvalidCast},
      {"CAST(b AS INT)", kInvalidCast},
      {"CAST(CURRENT_DATE AS INT)", kInvalidCast},
      {"CAST(1.23456 AS MONEY)", "C:12346"},
      {"CAST(2.5 AS MONEY)", "C:25000"},
      {"CAST('1.5' AS FLOAT)", "F:1.5"},
      {"CAST('x' AS FLOAT)", "ERR 'x' is not a valid floating point value"},
      {"CAST(b AS FLOAT)", kInvalidCast},
      {"CAST(TRUE AS FLOAT)", "F:1"},
      {"CAST(TIMESTAMP '2005-03-04 10:30:00' AS DATE)", "I:38415"},
      {"CAST(38415.75 AS DATE)", "D:38415.000000"},
      {"CAST(38415.75 AS TIME)", "D:0.750000"},
      {"CAST(5 AS DATE)", kInvalidCast},
      {"CAST(38415.75 AS TIMESTAMP)", "D:38415.750000"},
      {"CAST('2005-03-04' AS DATE)", "F:38415"},
      {"CAST('2005-03-04 18:00:00' AS TIME)", "F:0.75"},
      {"CAST('nonsense' AS TIMESTAMP)", "ERR 'nonsense' is not a valid date and time"},
      {"CAST(5 AS TIMESTAMP)", kInvalidCast},
      {"CAST(123 AS CHAR)", "S:1"},
      {"CAST(123 AS CHAR(10))", "S:123"},
      {"CAST(-7 AS VARCHAR(10))", "S:-7"},
      {"CAST(TRUE AS VARCHAR(3))", "S:TRU"},
      {"CAST(0.1 AS VARCHAR(30))", "S:0.1"},
      {"CAST(1.0 / 3 AS VARCHAR(30))", "S:0.333333333333333"},
      {"CAST(POWER(10, 20) AS VARCHAR(30))", "S:1E20"},
      {"CAST(TIMESTAMP '2005-03-04 10:30:00' AS VARCHAR(30))", "S:04/03/2005 10:30:00"},
      {"CAST(DATE '2005-03-04' AS VARCHAR(30))", "S:04/03/2005"},
      {"CAST(b AS VARCHAR(5))", kInvalidCast},
  };
  // The printed kind follows the conversion path, not the target type: a text cast to DATE arrives
  // as F, a TIMESTAMP cast to DATE as I, and a number cast to DATE as D.
  for (const auto& c : cases) EXPECT_EQ(Eval(c.expr, &ctx), c.want) << c.expr;
}

TEST(SqlParameters, TypedByTheirStoredValue) {
  TzrsqlParser p;
  p.ParseText("SELECT ? FROM t; SELECT ?, ?, ?, ? FROM u");
  ASSERT_TRUE(p.Successful()) << p.ListStream();
  auto block = p.TakeBlock();
  // Returns the select item at position i of statement st, both counted from zero. The pointer
  // belongs to block, which therefore has to stay alive throughout the test.
  auto item = [&](int st, int i) {
    TzrSqlSELECT* sel = nullptr;
    block->Statement(st)->EnumNodes(true, [&](TzrSqlNode& n) {
      if (!sel) sel = dynamic_cast<TzrSqlSELECT*>(&n);
    });
    return (*sel->SelectionList)[i]->Expression.get();
  };
  // The cast is unchecked and relies on the item being a single question mark. It is the third
  // item of the second statement; with the one parameter of the first statement before it, its
  // index is 1 + 2 = 3.
  auto* f = static_cast<TzrSqlFacParm*>(item(1, 2)->LoneFactor());
  EXPECT_EQ(f->ParamIndex, 3);  // numbered across the statements of the block
  // A parameter has no type of its own, so asking before any value is stored must throw.
  // ADD_FAILURE catches the case in which it does not.
  try {
    item(0, 0)->GetFieldType();
    ADD_FAILURE() << "no values stored";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("parameter"), std::string::npos) << e.what();
  }
  // SetParam uses the same zero-based numbering as ParamIndex. The values are written with
  // explicit C++ types because the stored type decides the SQL type checked below.
  block->SetParam(0, TzrSqlValue(int64_t{5}));
  block->SetParam(1, TzrSqlValue(2.5));
  block->SetParam(2, TzrSqlValue(std::string("abc")));
  block->SetParam(3, TzrSqlValue(std::vector<uint8_t>{1, 2, 3}));
  block->SetParam(4, TzrSqlValue(true));
  EXPECT_EQ(item(0, 0)->GetFieldType(), zrtInt64);
  EXPECT_EQ(item(1, 0)->GetFieldType(), zrtDouble);
  EXPECT_EQ(item(1, 1)->GetFieldType(), zrtNullString);
  EXPECT_EQ(item(1, 2)->GetFieldType(), zrtBlob);
  EXPECT_EQ(item(1, 3)->GetFieldType(), zrtBoolean);
  EXPECT_EQ(item(0, 0)->ColumnTitle(false), "PARAM");
  // Sizes: an integer 0, the text 'abc' 3, three BLOB bytes 3.
  EXPECT_EQ(item(0, 0)->GetSize(), 0);
  EXPECT_EQ(item(1, 1)->GetSize(), 3);
  EXPECT_EQ(item(1, 2)->GetSize(), 3);
  RowContext ctx;
  TzrSqlVariant v;
  // The parameter's value comes from the block, so an empty row context is enough.
  zrSqlComputeExpression(*item(0, 0), ctx, v);
  EXPECT_EQ(Show(v), "I:5");
}

// --- Folding, hooks, HAVING binding and the structural operations --------------------------------

// The first query inside a statement (a SELECT may stand in a table expression).
TzrSqlSELECT* FirstSelect(TzrSqlNode* statement) {
  TzrSqlSELECT* sel = nullptr;
  statement->EnumNodes(true, [&](TzrSqlNode& n) {
    if (!sel) sel = dynamic_cast<TzrSqlSELECT*>(&n);
  });
  // Throwing spares callers a null check; gtest reports the exception as a failure of the running
  // test.
  if (!sel) throw std::runtime_error("no query in " + statement->EmitSQL());
  return sel;
}

// Every select item of the query.
std::vector<TzrSqlSimpleExpression*> Items(TzrSqlSELECT& sel) {
  std::vector<TzrSqlSimpleExpression*> r;
  // The pointers are borrowed from the select list and are valid only while the parsed block
  // exists.
  for (int i = 0; i < sel.SelectionList->Count(); ++i) r.push_back((*sel.SelectionList)[i]->Expression.get());
  return r;
}

// Takes the block's clock snapshot, as an execution does.
void Execute(TzrSqlBlock& block) {
  NoExecutor ex;
  bool live;
  TzrSqlCursor* cur;
  int32_t a, b;
  block.Execute(ex, live, cur, a, b);
}

TEST(SqlFolding, ConstantNodesAreComputedOncePerExecutionInsideRowExpressions) {
  RowContext ctx;
  // a + ABS(2 * 3): the function is constant, the sum is not. Rows a = 1..4
  // give 1 + 6 = 7 up to 4 + 6 = 10 (a Double, as ABS is).
  ParsedExpr p = ParseExpr("a + ABS(2 * 3)");
  ASSERT_TRUE(p.expr);
  // Functions and expressions are counted separately, which lets the test tell the call of ABS
  // from the computation of its argument 2 * 3.
  const uint64_t fn0 = zrSqlFunctionComputations(), ex0 = zrSqlExpressionComputations();
  for (int row = 1; row <= 4; ++row) {
    ctx.row["a"] = TzrSqlVariant::Integer(row);
    TzrSqlVariant v;
    zrSqlComputeExpression(*p.expr, ctx, v);
    // The sums are whole, so %.15g prints them without decimals and they can be compared with an
    // integer's text.
    EXPECT_EQ(Show(v), "F:" + std::to_string(row + 6));
  }
  EXPECT_EQ(zrSqlFunctionComputations() - fn0, 1u);    // ABS once
  EXPECT_EQ(zrSqlExpressionComputations() - ex0, 5u);  // the sum per row, 2 * 3 once
  // Cleared constancy is decided and computed again, once.
  zrSqlClearConstants(*p.block);
  for (int row = 0; row < 3; ++row) {
    TzrSqlVariant v;
    zrSqlComputeExpression(*p.expr, ctx, v);
  }
  // The count still starts from fn0: one computation before the clearing and one for the three
  // rows after it.
  EXPECT_EQ(zrSqlFunctionComputations() - fn0, 2u);

  // A term of constants inside a row expression: a * (2 * 3) keeps 2 * 3.
  ParsedExpr t = ParseExpr("a - 2 * 3");
  ASSERT_TRUE(t.expr);
  EXPECT_FALSE(t.expr->IsConstant());
  // Constancy is decided node by node: the second term, 2 * 3, is constant although the sum around
  // it reads a column.
  EXPECT_TRUE(t.expr->Terms[1]->IsConstant());
  TzrSqlVariant v;
  zrSqlComputeExpression(*t.expr, ctx, v);  // a = 4: 4 - 6
  EXPECT_EQ(Show(v), "I:-2");
  // Kept is checked after a computation, since only then is there a value to keep. The outer sum
  // must not keep one, or the next row would see the result for a = 4.
  EXPECT_TRUE(t.expr->Terms[1]->Folding.Kept);
  EXPECT_FALSE(t.expr->Folding.Kept);

  // RAND is drawn per row even beside constants.
  ParsedExpr r = ParseExpr("RAND * ABS(1)");
  ASSERT_TRUE(r.expr);
  const uint64_t draws = zrSqlRandomDraws();
  for (int row = 0; row < 5; ++row) zrSqlComputeExpression(*r.expr, ctx, v);
  // ABS(1) is constant, but the product must still visit RAND once in each of the five rows.
  EXPECT_EQ(zrSqlRandomDraws() - draws, 5u);
}

TEST(SqlFolding, CurrentTimestampIsOneValuePerExecution) {
  TzrsqlParser parser;
  parser.ParseText("SELECT CURRENT_TIMESTAMP FROM t; SELECT CURRENT_TIMESTAMP, CURRENT_DATE FROM u");
  ASSERT_TRUE(parser.Successful()) << parser.ListStream();
  auto block = parser.TakeBlock();
  FixedClock clock;  // 38415.75: 4 March 2005 18:00
  block->SetClock(&clock);
  // One call takes the snapshot for the whole block, so items of both statements must agree on the
  // time.
  Execute(*block);
  auto first = Items(*FirstSelect(block->Statement(0)));
  auto second = Items(*FirstSelect(block->Statement(1)));
  RowContext ctx;
  TzrSqlVariant v;
  for (int row = 0; row < 3; ++row) {
    clock.now += 1.0 / 86400;  // the clock moves a second per row; the snapshot does not
    zrSqlComputeExpression(*first[0], ctx, v);
    EXPECT_EQ(Show(v), "D:38415.750000");
    zrSqlComputeExpression(*second[0], ctx, v);
    EXPECT_EQ(Show(v), "D:38415.750000");
  }
  zrSqlComputeExpression(*second[1], ctx, v);
  EXPECT_EQ(Show(v), "D:38415.000000");  // the date part
  clock.now = 38416.5;                   // 5 March 2005 12:00
  // A new execution reads the clock again. The same parsed item is computed afterwards, so this
  // also shows that no timestamp was kept from the earlier execution.
  Execute(*block);
  zrSqlComputeExpression(*first[0], ctx, v);
  EXPECT_EQ(Show(v), "D:38416.500000");
}

// A session of user "valuer" whose last identity is 17 and whose result
// rows are numbered from 1 at each read of SYSTEM_ROW#.
class SessionContext final : public TzrSqlEvalContext {
 public:
  // Incremented before use, so the first row is number 1. The count shows up any read that is
  // answered from a kept value.
  int rows = 0;
  void FieldValue(TzrSqlFieldRef&, TzrSqlVariant& value) override { value = TzrSqlVariant::Null(); }
  const std::vector<TzrSqlVariant>& SubQueryColumn(TzrSqlSELECT&) override { return none; }
  bool TableExpressionIsUnique(TzrSqlTableExp&) override { return true; }
  std::string SessionUserName() override { return "valuer"; }
  // RowContext does not override this or SystemRowNumber, and the base class then yields NULL.
  void LastIdentity(TzrSqlVariant& value) override { value = TzrSqlVariant::Integer(17); }
  void SystemRowNumber(TzrSqlVariant& value) override { value = TzrSqlVariant::Integer(++rows); }
  std::vector<TzrSqlVariant> none;
};

TEST(SqlFunctions, IdentitySystemRowAndUserComeFromTheSession) {
  // Without a session that fills them: NULL (and the empty user name).
  const std::vector<Case> unfilled = {{"IDENTITY", "NULL"}, {"SYSTEM_ROW#", "NULL"}};
  RunTable(unfilled);
  SessionContext session;
  // The commas make this four select items rather than one expression. ParseExpr returns the
  // first, and GetSelect leads from it back to the query that holds all of them.
  ParsedExpr p = ParseExpr("IDENTITY, SYSTEM_ROW#, CURRENT_USER, SESSION_USER");
  ASSERT_TRUE(p.expr);
  auto items = Items(*p.expr->GetSelect());
  TzrSqlVariant v;
  zrSqlComputeExpression(*items[0], session, v);
  EXPECT_EQ(Show(v), "I:17");
  for (int row = 1; row <= 3; ++row) {  // read per row, never kept
    zrSqlComputeExpression(*items[1], session, v);
    EXPECT_EQ(Show(v), "I:" + std::to_string(row));
  }
  zrSqlComputeExpression(*items[2], session, v);
  EXPECT_EQ(Show(v), "S:valuer");
  zrSqlComputeExpression(*items[3], session, v);
  EXPECT_EQ(Show(v), "S:valuer");
}

// The current group of a grouped table: its columns by position.
class GroupContext final : public TzrSqlEvalContext {
 public:
  std::vector<TzrSqlVariant> group;
  // Throws so that a HAVING operand which still reads a table column, instead of the group column
  // it is bound to, fails the test at once.
  void FieldValue(TzrSqlFieldRef& ref, TzrSqlVariant&) override {
    throw std::runtime_error("a bound operand read column " + ref.FieldName);
  }
  const std::vector<TzrSqlVariant>& SubQueryColumn(TzrSqlSELECT&) override { return group; }
  bool TableExpressionIsUnique(TzrSqlTableExp&) override { return true; }
  // at checks the range, so a wrong binding raises an exception instead of reading beyond the
  // group.
  void GroupedColumnValue(TzrSqlSELECT&, int32_t column, TzrSqlVariant& value) override { value = group.at(column); }
};

TEST(SqlHaving, OperandsReadTheSelectItemTheyRepeat) {
  TzrsqlParser parser;
  parser.ParseText(
      "SELECT x, SUM(y) AS total FROM t GROUP BY x "
      "HAVING SUM(y) > 10 AND total < 100 AND x IS NOT NULL AND 1 = 1");
  ASSERT_TRUE(parser.Successful()) << parser.ListStream();
  auto* sel = FirstSelect(parser.Block()->Statement(0));
  // CheckHaving matches each operand with a select item and records the position in BoundColumn.
  // It has to run before the bindings are inspected and before Accepts is called.
  ASSERT_NO_THROW(sel->HavingCond->CheckHaving());
  // The condition has no OR, so it is a single term whose factors are the parts joined by AND. The
  // unchecked cast holds only for plain comparisons; the IS NOT NULL at position 2 is therefore
  // fetched separately.
  auto left = [&](size_t term) {
    return static_cast<TzrSqlCPSimple*>(sel->HavingCond->Terms[0]->Factors[term]->Predicate.get())->Left.get();
  };
  EXPECT_EQ(left(0)->BoundColumn, 1);  // SUM(y) equals the second item
  EXPECT_EQ(left(1)->BoundColumn, 1);  // total is its AS name
  auto* is = static_cast<TzrSqlCPIs*>(sel->HavingCond->Terms[0]->Factors[2]->Predicate.get());
  EXPECT_EQ(is->Tested->BoundColumn, 0);
  EXPECT_EQ(left(3)->BoundColumn, -1);  // a constant is not bound
  const struct {
    TzrSqlVariant x, sum;
    bool accepted;
  } groups[] = {
      {TzrSqlVariant::String("a"), TzrSqlVariant::Float(50), true},    // 10 < 50 < 100
      {TzrSqlVariant::String("b"), TzrSqlVariant::Float(5), false},    // not > 10
      {TzrSqlVariant::String("c"), TzrSqlVariant::Float(100), false},  // not < 100
      {TzrSqlVariant::Null(), TzrSqlVariant::Float(50), false},        // x IS NULL
  };
  for (const auto& g : groups) {
    GroupContext ctx;
    // The order must follow the select list, x first and then the sum, because the bound operands
    // read by position.
    ctx.group = {g.x, g.sum};
    EXPECT_EQ(sel->HavingCond->Accepts(ctx), g.accepted) << Show(g.x) << " " << Show(g.sum);
  }

  TzrsqlParser unmatched;
  unmatched.ParseText("SELECT x, SUM(y) FROM t GROUP BY x HAVING SUM(z) > 10");
  ASSERT_TRUE(unmatched.Successful());
  auto* u = FirstSelect(unmatched.Block()->Statement(0));
  // CheckHaving has to refuse an aggregate that no select item repeats, since a group offers only
  // the selected columns.
  try {
    u->HavingCond->CheckHaving();
    ADD_FAILURE() << "SUM(z) is not selected";
  } catch (const std::exception& e) {
    // The aggregate prints as " SUM(" + " ALL" + " z" + ")".
    EXPECT_STREQ(e.what(), "Error in statement: Expression in HAVING clause ( SUM( ALL z)) doesn't match any columns");
  }
}

TEST(SqlExpressionNodes, SizesDecimalsAndColumnQuestions) {
  // Sizes are worked out from the operands' declared sizes and not from the computed value, which
  // explains why SUBSTRING from 2 still reports 6.
  const struct {
    const char* expr;
    int32_t size, decimals;
  } sizes[] = {
      {"'abc' || 'de'", 5, 0},              // the sum of the terms' sizes: 3 + 2
      {"UPPER('abcd')", 4, 0},              // the argument's
      {"SUBSTRING('abcdef' FROM 2)", 6, 0}, // the argument's, not the result's
      {"TRIM('x' FROM 'abc')", 3, 0},       // the source's
      {"CHR(65)", 1, 0},
      {"IDENTITY", 4, 0},
      {"CHAR_LENGTH('abc')", 0, 0},
      {"CASE WHEN 1 = 1 THEN 'ab' ELSE 'abcd' END", 4, 0},  // the largest result
      {"COALESCE('a', 'abc')", 3, 0},
      {"NULLIF('ab', 'c')", 2, 0},
      {"1.5 * 2", 0, 2},                    // a float literal has 2 decimals
  };
  for (const auto& c : sizes) {
    ParsedExpr p = ParseExpr(c.expr);
    ASSERT_TRUE(p.expr) << c.expr;
    EXPECT_EQ(p.expr->GetSize(), c.size) << c.expr;
    EXPECT_EQ(p.expr->GetDecimals(), c.decimals) << c.expr;
  }
  std::string table, field;
  // The two out parameters are filled only for a bare column; a sign or a second operand makes the
  // expression something else.
  EXPECT_TRUE(ParseExpr("q.a").expr->GetColumnName(table, field));
  EXPECT_EQ(table + "." + field, "q.a");
  EXPECT_FALSE(ParseExpr("-q.a").expr->GetColumnName(table, field));
  EXPECT_FALSE(ParseExpr("q.a + 1").expr->GetColumnName(table, field));
  EXPECT_TRUE(ParseExpr("?").expr->IsLoneParameter());
  EXPECT_FALSE(ParseExpr("-? * 2").expr->IsLoneParameter());
  EXPECT_TRUE(ParseExpr("1 + a").expr->HasColumnReference());
  EXPECT_FALSE(ParseExpr("1 + ABS(a)").expr->HasColumnReference());  // only direct factors count
  // The subquery case counts both the table it selects from and the outer table it refers to.
  const struct {
    const char* expr;
    bool onT, onU;
  } depends[] = {
      {"t.a + 1", true, false},
      {"ABS(t.a)", true, false},
      {"CASE WHEN u.b = 1 THEN 2 END", false, true},
      {"1 + 2", false, false},
      {"(SELECT c FROM u WHERE u.c = t.a)", true, true},
  };
  for (const auto& d : depends) {
    ParsedExpr p = ParseExpr(d.expr);
    ASSERT_TRUE(p.expr) << d.expr;
    // The text says t and the question says T, so table names must be compared without regard to
    // case.
    EXPECT_EQ(p.expr->DependsOnTable("T"), d.onT) << d.expr;
    EXPECT_EQ(p.expr->DependsOnTable("u"), d.onU) << d.expr;
  }
}

TEST(SqlExpressionNodes, CoercionReachesEveryFactor) {
  const struct {
    const char* expr;
    TzrFieldType type;
    const char* error;  // empty when accepted
  } cases[] = {
      {"1 + 2", zrtDouble, ""},
      {"1 + 'x'", zrtInt32, "Error in statement: Type mismatch"},  // the second factor refuses
      {"ABS(1)", zrtDouble, ""},
      {"ABS(1)", zrtInt32, "Error in statement: Type mismatch"},   // ABS is exactly a Double
      {"CAST(1 AS INT) * 2", zrtDouble, ""},                       // CAST: any numeric type
      {"UPPER('a') || 'b'", zrtNullString, ""},
      {"UPPER('a')", zrtInt32, "Error in statement: Type mismatch"},
      {"COUNT(*) + 1", zrtDate, "Error in statement: Type mismatch"},  // an aggregate needs a number
      {"?", zrtDate, ""},                                          // a parameter takes any type
  };
  for (const auto& c : cases) {
    ParsedExpr p = ParseExpr(c.expr);
    ASSERT_TRUE(p.expr) << c.expr;
    std::string error;
    try {
      // CoerceTo returns quietly on success and throws on refusal, so an error text left empty
      // means the type was accepted.
      p.expr->CoerceTo(c.type);
    } catch (const std::exception& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error) << c.expr;
  }
}

TEST(SqlExpressionNodes, SimplifyUnwrapsParenthesisedOperands) {
  const struct {
    const char* before;
    const char* after;
  } cases[] = {
      {"(b) * c", "b * c"},
      {"a / (b)", "a / b"},          // the division stays
      {"-(b)", "-b"},                // so does the sign
      {"-(-b)", "b"},                // two signs cancel
      {"((b))", "b"},                // repeated steps
      {"ABS((b)) + 1", "ABS(b) + 1"},  // inside function arguments
      {"(b + c) * 2", "(b + c) * 2"},  // two terms: not a lone operand
      {"(a > 1) * 2", "(a > 1) * 2"},  // a comparison, not a bare expression
      {"(NOT b) * 2", "(NOT b) * 2"},  // NOT stays
  };
  for (const auto& c : cases) {
    ParsedExpr before = ParseExpr(c.before);
    ParsedExpr after = ParseExpr(c.after);
    ASSERT_TRUE(before.expr && after.expr) << c.before;
    // Simplify reports whether it changed something, and one call may leave more to do, as in
    // ((b)). The limit of ten stops the test from hanging should it keep reporting a change.
    for (int i = 0; i < 10 && before.expr->Simplify(); ++i) {
    }
    // The trees are compared instead of their text, so spacing in the emitted SQL does not matter.
    EXPECT_TRUE(before.expr->Equals(after.expr)) << c.before << " became" << before.expr->EmitSQL();
  }
  // The block's pass reaches WHERE, HAVING, select items and SET values;
  // "#S -" keeps a statement as written.
  const struct {
    const char* sql;
    const char* simplified;
  } statements[] = {
      {"SELECT (a) FROM t WHERE NOT a = 1", "SELECT a FROM t WHERE a <> 1"},
      {"SELECT a FROM t GROUP BY a HAVING NOT SUM(b) = 1", "SELECT a FROM t GROUP BY a HAVING SUM(b) <> 1"},
      {"UPDATE t SET a = (b) WHERE NOT a = 1", "UPDATE t SET a = b WHERE a <> 1"},
      {"DELETE FROM t WHERE a BETWEEN 1 AND 2", "DELETE FROM t WHERE a >= 1 AND a <= 2"},
      {"INSERT INTO t SELECT a FROM u WHERE NOT a = 1", "INSERT INTO t SELECT a FROM u WHERE a <> 1"},
  };
  for (const auto& s : statements) {
    TzrsqlParser p, q, kept;
    p.ParseText(s.sql);
    q.ParseText(s.simplified);
    // Parsed from the same SQL behind the prefix. It must differ from the simplified form, which
    // proves that the rewriting really happened in p.
    kept.ParseText(std::string("#S - ") + s.sql);
    ASSERT_TRUE(p.Successful() && q.Successful() && kept.Successful()) << s.sql;
    EXPECT_TRUE(p.Block()->Equals(q.Block())) << s.sql << " became " << p.Block()->EmitSQL();
    EXPECT_FALSE(kept.Block()->Equals(q.Block())) << s.sql;
  }
}

TEST(SqlExpressionNodes, ValueListsContainAndFold) {
  TzrsqlParser parser;
  parser.ParseText("SELECT a FROM t WHERE a IN (1, 2.5, 'x', CAST(NULL AS INT)) AND a IN (1, ?) AND a IN (1, b)");
  ASSERT_TRUE(parser.Successful()) << parser.ListStream();
  auto* sel = FirstSelect(parser.Block()->Statement(0));
  // Returns the value list of the i-th IN condition. The casts are unchecked and rely on the WHERE
  // clause being three IN lists joined by AND.
  auto list = [&](size_t i) {
    auto* in = static_cast<TzrSqlCPIn*>(sel->WhereCond->Terms[0]->Factors[i]->Predicate.get());
    return static_cast<TzrSqlInSimple*>(in->InPart.get())->Items.get();
  };
  // CAST(NULL AS INT) counts as a constant. A parameter fails AllConstant but passes
  // AllConstantOrParameters, while the column b fails both.
  EXPECT_TRUE(list(0)->AllConstant());
  EXPECT_FALSE(list(1)->AllConstant());
  EXPECT_TRUE(list(1)->AllConstantOrParameters());
  EXPECT_FALSE(list(2)->AllConstantOrParameters());
  RowContext ctx;
  const struct {
    TzrSqlVariant value;
    bool contained;
  } probes[] = {
      {TzrSqlVariant::Integer(1), true},      {TzrSqlVariant::Float(2.5), true},
      {TzrSqlVariant::Integer(3), false},     {TzrSqlVariant::Float(2.5 + 1e-12), false},  // no tolerance
      {TzrSqlVariant::String("x"), true},     {TzrSqlVariant::Null(), true},               // NULL meets NULL
  };
  // The list mixes numbers, a text and a NULL, so a probe meets items of other kinds and must
  // simply not match them. The NULL probe is found only because the list itself holds a NULL.
  for (const auto& pr : probes) EXPECT_EQ(list(0)->Contains(pr.value, ctx), pr.contained) << Show(pr.value);
}

}  // namespace
