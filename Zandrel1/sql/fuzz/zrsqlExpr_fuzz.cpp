// Builds an expression from the bytes (arithmetic, CAST from texts and
// numbers, the numeric and string functions over random values, LIKE with
// patterns of any of them), parses it and evaluates it, then asks every
// condition factor for the key relation it offers the index choice. A
// refusal is an exception; anything else (a crash, an out-of-range
// conversion, a NaN reaching a value, a pattern node taken for a literal)
// stops the target.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zrsqlExprEval.h"
#include "zrsqlParser.h"

namespace {

class NullRow final : public TzrSqlEvalContext {
 public:
  void FieldValue(TzrSqlFieldRef&, TzrSqlVariant& value) override { value = TzrSqlVariant::Null(); }
  const std::vector<TzrSqlVariant>& SubQueryColumn(TzrSqlSELECT&) override { return none; }
  bool TableExpressionIsUnique(TzrSqlTableExp&) override { return true; }
  std::vector<TzrSqlVariant> none;
};

class Reader {
 public:
  Reader(const uint8_t* d, size_t n) : d_(d), n_(n) {}
  uint8_t Byte() { return i_ < n_ ? d_[i_++] : 0; }
  bool Done() const { return i_ >= n_; }

 private:
  const uint8_t* d_;
  size_t n_, i_ = 0;
};

std::string Number(Reader& r) {
  switch (r.Byte() % 8) {
    case 0: return std::to_string(static_cast<int8_t>(r.Byte()));
    case 1: return "2147483647";
    case 2: return "9223372036854775807";
    case 3: return std::to_string(r.Byte()) + "." + std::to_string(r.Byte());
    case 4: return "0";
    case 5: return "POWER(10, " + std::to_string(r.Byte() % 40) + ")";
    case 6: return "n";  // a column holding NULL
    default: return std::to_string(static_cast<uint32_t>(r.Byte()) << (r.Byte() % 32));
  }
}

std::string Text(Reader& r) {
  static const char* const kTexts[] = {"''", "'abc'", "'  x  '", "'12'", "'-3.5'", "'2005-03-04'",
                                       "'2005-03-04 10:20:30'", "'\xe4\x9a'", "'x'", "'3000000000'"};
  return kTexts[r.Byte() % 10];
}

const char* const kTypes[] = {"INT", "SMALLINT", "TINYINT", "WORD", "DWORD", "LARGEINT", "FLOAT", "MONEY",
                              "BOOLEAN", "DATE", "TIME", "TIMESTAMP", "CHAR(5)", "VARCHAR(20)", "BLOB"};

std::string Expr(Reader& r, int depth);

// A LIKE pattern: a literal, a constant that is not one, or any expression.
std::string Pattern(Reader& r, int depth) {
  switch (r.Byte() % 6) {
    case 0: return "'a%'";
    case 1: return "UPPER('a%')";
    case 2: return "CAST(NULL AS VARCHAR(3))";
    case 3: return "CAST(" + Expr(r, depth) + " AS VARCHAR(3))";
    case 4: return "n";
    default: return Expr(r, depth);
  }
}

std::string Expr(Reader& r, int depth) {
  if (depth > 6 || r.Done()) return r.Byte() % 2 ? Number(r) : Text(r);
  const int d = depth + 1;
  switch (r.Byte() % 27) {
    case 0: return Expr(r, d) + " + " + Expr(r, d);
    case 1: return Expr(r, d) + " - " + Expr(r, d);
    case 2: return Expr(r, d) + " * " + Expr(r, d);
    case 3: return Expr(r, d) + " / " + Expr(r, d);
    case 4: return Expr(r, d) + " || " + Expr(r, d);
    case 5: return "-(" + Expr(r, d) + ")";
    case 6: return "CAST(" + Expr(r, d) + " AS " + kTypes[r.Byte() % 15] + ")";
    case 7: return "ABS(" + Expr(r, d) + ")";
    case 8: return "CEILING(" + Expr(r, d) + ")";
    case 9: return "FLOOR(" + Expr(r, d) + ")";
    case 10: return "EXP(" + Expr(r, d) + ")";
    case 11: return "LOG(" + Expr(r, d) + ")";
    case 12: return "ROUND(" + Expr(r, d) + ")";
    case 13: return "POWER(" + Expr(r, d) + ", " + Expr(r, d) + ")";
    case 14: return "SUBSTRING(" + Expr(r, d) + " FROM " + Expr(r, d) + " FOR " + Expr(r, d) + ")";
    case 15: return "TRIM(" + Expr(r, d) + " FROM " + Expr(r, d) + ")";
    case 16: return "POSITION(" + Expr(r, d) + " IN " + Expr(r, d) + ")";
    case 17: return "UPPER(" + Expr(r, d) + ")";
    case 18: return "LOWER(" + Expr(r, d) + ")";
    case 19: return "CHR(" + Expr(r, d) + ")";
    case 20: return "CHAR_LENGTH(" + Expr(r, d) + ")";
    case 21: return "COALESCE(" + Expr(r, d) + ", " + Expr(r, d) + ")";
    case 22: return "NULLIF(" + Expr(r, d) + ", " + Expr(r, d) + ")";
    case 23: return "EXTRACT(DAY FROM " + Expr(r, d) + ")";
    case 24: return "(" + Expr(r, d) + " LIKE " + Pattern(r, d) + ")";
    case 25: return "(n NOT LIKE " + Pattern(r, d) + " IGNORE CASE)";
    default: return "(" + Text(r) + " LIKE " + Pattern(r, d) + " ESCAPE " + Text(r) + ")";
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  Reader r(data, size);
  const std::string sql = "SELECT " + Expr(r, 0) + " FROM t";
  TzrsqlParser p;
  try {
    p.ParseText(sql);
  } catch (const EzrSqlError&) {
    return 0;
  }
  if (!p.Successful()) return 0;
  TzrSqlSELECT* sel = nullptr;
  p.Block()->EnumNodes(true, [&](TzrSqlNode& n) {
    if (!sel) sel = dynamic_cast<TzrSqlSELECT*>(&n);
  });
  if (!sel) return 0;
  TzrSqlSimpleExpression* e = (*sel->SelectionList)[0]->Expression.get();
  NullRow row;
  TzrSqlVariant v;
  try {
    (void)e->GetFieldType();
  } catch (const std::exception&) {
  }
  try {
    zrSqlComputeExpression(*e, row, v);
  } catch (const std::exception&) {  // every refusal of a value ends the statement
    return 0;
  }
  if ((v.IsFloat() || v.Kind == TzrSqlKind::DateTime) && !std::isfinite(v.Real)) __builtin_trap();
  // What the index choice asks of each factor over the table t.
  p.Block()->EnumNodes(true, [&](TzrSqlNode& n) {
    auto* factor = dynamic_cast<TzrSqlCondFactor*>(&n);
    if (!factor) return;
    TzrSqlFieldProxy* field = nullptr;
    bool exact = false;
    TzrSqlNode* other = nullptr;
    int op = 0;
    try {
      (void)factor->GetKeyRelation("t", field, exact, other, op);
    } catch (const std::exception&) {
    }
  });
  return 0;
}
