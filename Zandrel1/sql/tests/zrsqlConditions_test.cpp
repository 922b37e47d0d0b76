// Conditions and predicates: three-valued answers over NULLs and sub-query
// results, agreement with a small Kleene evaluator, truth kept through the
// rewrites, key relations, HAVING checks and typing.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "zrsqlNodes.h"
#include "zrsqlParser.h"

namespace {

using V = TzrSqlVariant;
using T = TzrSqlTruth;
const T kT = T::True, kF = T::False, kU = T::Unknown;

// Turns a truth value into text for the failure messages.
const char* Name(T t) { return t == kT ? "TRUE" : t == kF ? "FALSE" : "UNKNOWN"; }

// A column known only by its type and table. It holds no value: values come from Row, looked up by
// field name.
class ConditionField final : public TzrSqlFieldProxy {
 public:
  ConditionField(TzrFieldType type, std::string table) : type_(type), table_(std::move(table)) {}
  TzrFieldType FieldType() const override { return type_; }
  int32_t Decimals() const override { return 0; }
  int32_t Size() const override { return 0; }
  std::string TableName() const override { return table_; }

 private:
  TzrFieldType type_;
  std::string table_;
};

// The owner of a condition under test: resolves the columns of tables t
// (a, b, c, i, n, x, y, s, p, f, fn) and u (d).
class Scope final : public TzrSqlNode {
  ZRSQL_NODE_CLASS(Scope)
 public:
  explicit Scope(TzrSqlNode* owner = nullptr) : TzrSqlNode(owner) {
    const std::map<std::string, TzrFieldType> t = {
        {"a", zrtInt32}, {"b", zrtInt32},      {"c", zrtInt32},      {"i", zrtInt32}, {"n", zrtInt32},
        {"x", zrtDouble}, {"y", zrtDouble},    {"s", zrtNullString}, {"sn", zrtNullString}, {"p", zrtNullString},
        {"f", zrtBoolean}, {"fn", zrtBoolean},
    };
    // The map owns the proxies, so a column resolves to the same address each time and tests can
    // compare pointers. Only d belongs to u, which lets a = d relate two tables while a = b stays
    // within one.
    for (const auto& [name, type] : t) fields_[name] = std::make_unique<ConditionField>(type, "t");
    fields_["d"] = std::make_unique<ConditionField>(zrtInt32, "u");
  }
  // The table qualifier is ignored and the lookup goes by field name alone, so names must be
  // unique across t and u. A name that isn't in the map throws instead of returning null.
  TzrSqlFieldProxy* ResolveField(const std::string&, const std::string& field) override {
    auto it = fields_.find(field);
    if (it == fields_.end()) throw EzrSqlError("unknown column " + field);
    return it->second.get();
  }
  void Assign(const TzrSqlNode&) override {}
  bool Equals(const TzrSqlNode*) const override { return false; }
  std::string EmitSQL() const override { return std::string(); }
  void EnumNodes(bool, const TzrSqlEnumCallback&) override {}

 private:
  std::map<std::string, std::unique_ptr<ConditionField>> fields_;
};

// One row of table t, and the answers of the sub-queries by their FROM table.
class Row final : public TzrSqlEvalContext {
 public:
  // n, sn and fn supply a NULL for integer, string and boolean operands. y exceeds x by 1e-11,
  // close enough that the atoms below expect x = y to be TRUE and x < y as well as x > y to follow
  // the engine's tolerance rather than plain arithmetic.
  std::map<std::string, V> values = {
      {"a", V::Integer(1)},  {"b", V::Integer(2)},           {"c", V::Integer(3)},   {"n", V::Null()},
      {"i", V::Integer(1)},  {"d", V::Integer(1)},           {"x", V::Float(1.0)},   {"y", V::Float(1.0 + 1e-11)},
      {"s", V::String("abc")}, {"sn", V::Null()}, {"p", V::String("a%")},      {"f", V::Boolean(true)}, {"fn", V::Null()},
  };
  std::map<std::string, std::vector<V>> subqueries = {
      {"nothing", {}},
      {"withnull", {V::Integer(1), V::Null()}},
      {"ones", {V::Integer(1)}},
      {"nums", {V::Integer(1), V::Integer(2), V::Integer(3)}},
  };
  void FieldValue(TzrSqlFieldRef& ref, V& value) override { value = values.at(ref.FieldName); }
  // Answers with the whole prepared column for the first table in FROM; the sub-query's select
  // list and WHERE are not evaluated. A table without an entry makes at() throw.
  const std::vector<V>& SubQueryColumn(TzrSqlSELECT& q) override {
    return subqueries.at((*q.TableRefList)[0]->TableName);
  }
  bool TableExpressionIsUnique(TzrSqlTableExp&) override { return true; }
};

// The condition points to scope as its owner, so cond is declared last and destroyed first. Cond
// hands the struct out through a unique_ptr, which keeps the address of scope fixed when the
// result is moved.
struct Parsed {
  TzrsqlParser parser;
  Scope scope;
  std::unique_ptr<TzrSqlCondExp> cond;
};

std::unique_ptr<Parsed> Cond(const std::string& where) {
  auto p = std::make_unique<Parsed>();
  p->parser.ParseText("#S - SELECT a FROM t WHERE " + where);  // as written: the tests simplify themselves
  EXPECT_TRUE(p->parser.Successful()) << where;
  TzrSqlSELECT* sel = nullptr;
  // Only the first SELECT met is kept, so a sub-query enumerated after it cannot replace it.
  p->parser.Block()->EnumNodes(true, [&](TzrSqlNode& n) {
    if (!sel) sel = dynamic_cast<TzrSqlSELECT*>(&n);
  });
  if (!sel || !sel->WhereCond) throw std::runtime_error("no condition in " + where);
  // The condition leaves its SELECT and gets the Scope as owner, so its columns resolve against
  // the test's tables. With no SELECT above it, a test can also tell its own columns from those of
  // a sub-query by walking up the owners.
  p->cond = std::move(sel->WhereCond);
  p->cond->SetOwner(&p->scope);
  return p;
}

// Each Simplify call that returns true may open the way for another rewrite, so it repeats until
// one returns false. The cap ends the loop if the rewrites never settle.
void SimplifyFully(TzrSqlCondExp& c) {
  for (int i = 0; i < 10000 && c.Simplify(); ++i) {
  }
}

// The fixed text for "nothing thrown" differs from each expected message, so a missing exception
// fails the comparison.
std::string Error(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// --- atoms with their known answer on the row above ------------------------------------------

struct Atom {
  const char* sql;
  T expected;
};

// Shared by the direct test and the generator, so each answer must hold for an unmodified Row. For
// example, a BETWEEN 2 AND n is 1 >= 2, FALSE, AND UNKNOWN, which gives FALSE; a BETWEEN n AND 10
// is UNKNOWN AND TRUE, which stays UNKNOWN. Likewise b IN (1, n) finds no match but meets a NULL,
// so it is UNKNOWN.
const std::vector<Atom>& Atoms() {
  static const std::vector<Atom> atoms = {
      // comparisons meeting NULL, and near-equal doubles
      {"n = 1", kU}, {"n <> n", kU}, {"a = 1", kT}, {"a <> 1", kF}, {"a <> b", kT}, {"b > a", kT},
      {"x = y", kT}, {"x <> y", kF}, {"x < y", kT}, {"x > y", kF},
      // BETWEEN: x >= low AND x <= high
      {"n BETWEEN 1 AND 2", kU}, {"n NOT BETWEEN 1 AND 2", kU}, {"a BETWEEN n AND 10", kU},
      {"a BETWEEN 2 AND n", kF}, {"b BETWEEN 1 AND 3", kT}, {"b NOT BETWEEN 1 AND 3", kF},
      // IN lists and sub-queries
      {"n IN (1, 2)", kU}, {"n NOT IN (1, 2)", kU}, {"a IN (1, n)", kT}, {"b IN (1, n)", kU},
      {"b NOT IN (1, n)", kU}, {"b NOT IN (1, 3)", kT}, {"a IN (SELECT c FROM nothing)", kF},
      {"n NOT IN (SELECT c FROM nothing)", kT}, {"n IN (SELECT c FROM nums)", kU},
      {"b IN (SELECT c FROM withnull)", kU}, {"a IN (SELECT c FROM withnull)", kT},
      // ALL, ANY, SOME
      {"a > ALL (SELECT c FROM nothing)", kT}, {"n > ALL (SELECT c FROM nothing)", kT},
      {"a < ALL (SELECT c FROM withnull)", kF}, {"a >= ALL (SELECT c FROM withnull)", kU},
      {"a > ALL (SELECT c FROM nums)", kF}, {"n > ALL (SELECT c FROM nums)", kU},
      {"a = ANY (SELECT c FROM nothing)", kF}, {"a = ANY (SELECT c FROM withnull)", kT},
      {"b = ANY (SELECT c FROM withnull)", kU}, {"n = SOME (SELECT c FROM nums)", kU},
      {"b = ANY (SELECT c FROM ones)", kF},
      // IS tests the truth value
      {"n IS NULL", kT}, {"a IS NOT NULL", kT}, {"n IS NOT TRUE", kT}, {"n IS NOT FALSE", kT},
      {"n IS UNKNOWN", kT}, {"a IS TRUE", kT}, {"a IS NOT TRUE", kF}, {"(a = 2) IS FALSE", kT},
      {"(n = 1) IS UNKNOWN", kT}, {"fn IS TRUE", kF},
      // bare values
      {"f", kT}, {"fn", kU},
      // EXISTS, UNIQUE, MATCH as they were
      {"EXISTS (SELECT c FROM nothing)", kF}, {"EXISTS (SELECT c FROM withnull)", kT},
      {"n MATCH (SELECT c FROM nums)", kT}, {"a MATCH UNIQUE (SELECT c FROM ones)", kT},
      {"b MATCH (SELECT c FROM ones)", kF},
      // LIKE
      {"sn LIKE 'a%'", kU}, {"NOT sn LIKE 'a%'", kU}, {"s LIKE 'a%'", kT}, {"s NOT LIKE 'a%'", kF}, {"s LIKE p", kT},
  };
  return atoms;
}

TEST(SqlConditions, EveryPredicateAnswersInThreeValuedLogic) {
  for (const Atom& a : Atoms()) {
    Row row;
    auto p = Cond(a.sql);
    const T got = p->cond->Evaluate(row);
    EXPECT_EQ(got, a.expected) << a.sql << ": got " << Name(got);
    // The negation is parsed as a condition of its own, so NOT is tested around each kind of
    // predicate; for an UNKNOWN atom the answer must remain UNKNOWN.
    auto negated = Cond(std::string("NOT (") + a.sql + ")");
    EXPECT_EQ(negated->cond->Evaluate(row), zrSqlNot(a.expected)) << "NOT (" << a.sql << ")";
    V v;
    p->cond->GetValue(row, v);
    // UNKNOWN has no boolean value of its own and must come out as NULL.
    if (a.expected == kU) EXPECT_TRUE(v.IsNull()) << a.sql << " used as a value";
    // A row is accepted for TRUE alone; UNKNOWN rejects it just as FALSE does.
    EXPECT_EQ(p->cond->Accepts(row), a.expected == kT) << a.sql;
  }
}

// --- generated conditions against a Kleene evaluator ------------------------------------------

struct Generated {
  std::string sql;
  T expected;  // by Kleene's tables over the atoms' answers
};

// Builds the SQL text and its expected answer side by side, so the expectation never passes
// through the parser. Each level lowers depth by one and depth 0 forces an atom, so a start at 4
// gives at most 16 atoms.
Generated Generate(std::mt19937& rng, int depth) {
  const auto& atoms = Atoms();
  if (depth == 0 || rng() % 3 == 0) {
    const Atom& a = atoms[rng() % atoms.size()];
    return {a.sql, a.expected};
  }
  switch (rng() % 3) {
    case 0: {
      Generated g = Generate(rng, depth - 1);
      return {"NOT (" + g.sql + ")", zrSqlNot(g.expected)};
    }
    case 1: {
      // The two initializers run left to right, so a given seed draws the same conditions on each
      // run; as function arguments their order would be unspecified.
      Generated l = Generate(rng, depth - 1), r = Generate(rng, depth - 1);
      // Both sides need parentheses: a side that is itself an OR would otherwise be split by the
      // tighter binding AND and no longer match the expected answer.
      return {"(" + l.sql + ") AND (" + r.sql + ")", zrSqlAnd(l.expected, r.expected)};
    }
    default: {
      Generated l = Generate(rng, depth - 1), r = Generate(rng, depth - 1);
      // The right side can go without parentheses because OR binds loosest: an AND there still
      // groups first, and a further OR just adds terms to the same list.
      return {"(" + l.sql + ") OR " + r.sql, zrSqlOr(l.expected, r.expected)};
    }
  }
}

int TermCount(const TzrSqlCondExp& c) { return static_cast<int>(c.Terms.size()); }

TEST(SqlConditions, GeneratedConditionsAgreeWithKleeneAndKeepTheirTruthWhenSimplified) {
  // The fixed seed makes a failure repeatable.
  std::mt19937 rng(20261212);
  for (int k = 0; k < 400; ++k) {
    const Generated g = Generate(rng, 4);
    Row row;
    auto p = Cond(g.sql);
    const int before = TermCount(*p->cond);
    // Asserted before simplifying, so a wrong evaluation is not mistaken for a rewrite that
    // changed the truth.
    ASSERT_EQ(p->cond->Evaluate(row), g.expected) << g.sql;
    SimplifyFully(*p->cond);
    EXPECT_EQ(p->cond->Evaluate(row), g.expected) << g.sql << "\nsimplified: " << p->cond->EmitSQL();
    // Distribution may add terms only up to the bound; a condition that starts with more terms
    // than that must not grow at all.
    EXPECT_LE(TermCount(*p->cond), std::max<int>(before, static_cast<int>(TzrSqlCondExp::kMaxDistributedTerms)))
        << g.sql;
  }
}

// Each side has 12 terms that fail on the row, for the values 5 to 16, and one that holds.
// Multiplying them out would give 13 * 13 = 169 terms. Without the tail the answer is TRUE; AND n
// = 1 makes it UNKNOWN, so both outcomes are checked against the bound.
TEST(SqlConditions, DistributionStopsAtTheTermBoundAndKeepsTheAnswer) {
  std::string left, right;
  for (int k = 0; k < 12; ++k) {
    left += (k ? " OR a = " : "a = ") + std::to_string(k + 5);
    right += (k ? " OR b = " : "b = ") + std::to_string(k + 5);
  }
  for (const char* tail : {"", " AND n = 1"}) {
    auto p = Cond("(" + left + " OR a = 1) AND (" + right + " OR b = 2)" + tail);
    Row row;
    const T before = p->cond->Evaluate(row);
    SimplifyFully(*p->cond);
    EXPECT_LE(p->cond->Terms.size(), TzrSqlCondExp::kMaxDistributedTerms);
    EXPECT_EQ(p->cond->Evaluate(row), before) << p->cond->EmitSQL();
  }
}

// --- rewrites --------------------------------------------------------------------------------------------

// Columns print with their table once resolved; the comparison ignores that.
std::string Unqualified(std::string s) {
  // Erases each "t." until none is left. Both texts compared go through it, so a qualifier printed
  // on one side only makes no difference.
  for (size_t k; (k = s.find("t.")) != std::string::npos;) s.erase(k, 2);
  return s;
}

TEST(SqlConditions, RewritesPrintAsTheirSimplerForms) {
  struct Case {
    const char* sql;
    const char* simplified;  // parsed and printed for comparison
  };
  // A negated BETWEEN stays one predicate, while two negations cancel and the plain BETWEEN left
  // over splits into its two bounds. In the first case the OR is distributed over a = 1, giving
  // two terms that each carry that factor.
  const Case cases[] = {
      {"a = 1 AND (b = 2 OR c = 3)", "b = 2 AND a = 1 OR c = 3 AND a = 1"},
      {"a BETWEEN 1 AND 5", "a >= 1 AND a <= 5"},
      {"NOT (a NOT BETWEEN 1 AND 5)", "a >= 1 AND a <= 5"},
      {"NOT (a BETWEEN 1 AND 5)", "NOT a BETWEEN 1 AND 5"},
      {"NOT (NOT a = 1)", "a = 1"},
      {"NOT x = 1", "x <> 1"},                // a Double: "<>" keeps its tolerance, no split
      {"NOT a = 1", "a < 1 OR a > 1"},        // an integer: split, then distributed
      {"NOT n > 1", "n <= 1"},
      {"a = 1 AND (b = 2 AND c = 3)", "a = 1 AND b = 2 AND c = 3"},
      {"x <> y", "x <> y"},
      {"NOT a > ALL (SELECT c FROM nums)", "NOT a > ALL (SELECT c FROM nums)"},
  };
  for (const auto& c : cases) {
    auto p = Cond(c.sql);
    SimplifyFully(*p->cond);
    // Parsed but not simplified, so the expected text gets the spacing and layout of EmitSQL
    // without depending on the rewrites under test.
    auto expected = Cond(c.simplified);
    EXPECT_EQ(Unqualified(p->cond->EmitSQL()), Unqualified(expected->cond->EmitSQL())) << c.sql;
  }
}

// --- key relations ---------------------------------------------------------------------------------------

TEST(SqlConditions, KeyRelationsOfferedToTheOptimizer) {
  struct Case {
    const char* sql;
    // When false, the members after it are left out of the case and stay null or zero.
    bool offered;
    const char* field;  // the column
    int op;
    // False in the two offered cases that disregard letter case, LIKE with IGNORE CASE and
    // UPPER(s); the others offered are exact.
    bool exact;
    const char* other;  // the other side as printed
  };
  // The relation is always stated with the column on the left, so 1 < a turns into a > 1. A NOT is
  // folded into the operator: NOT a < 1 becomes a >= 1. IS NOT FALSE is offered as equality with
  // TRUE, and a LIKE pattern gives a prefix only if its sole wildcard is the trailing %.
  const Case cases[] = {
      {"a = 1", true, "a", zrcoEqual, true, "1"},
      {"1 < a", true, "a", zrcoGreater, true, "1"},
      {"a = d", true, "a", zrcoEqual, true, "d"},
      {"a = b", false},
      {"NOT a = 1", true, "a", zrcoNotEqual, true, "1"},
      {"NOT a < 1", true, "a", zrcoGreaterOrEqual, true, "1"},
      {"a IN (1, 2)", true, "a", zrcoIn, true, "1, 2"},
      {"a NOT IN (1, 2)", false},
      {"a IS NULL", true, "a", zrcoEqual, true, "NULL"},
      {"a IS NOT NULL", true, "a", zrcoNotEqual, true, "NULL"},
      {"f IS NOT FALSE", true, "f", zrcoEqual, true, " TRUE"},
      {"f IS NOT TRUE", true, "f", zrcoEqual, true, " FALSE"},
      {"f IS UNKNOWN", false},
      {"s LIKE 'Sm%'", true, "s", zrcoStartsWith, true, "'Sm'"},
      {"s NOT LIKE 'Sm%'", true, "s", zrcoNotStartsWith, true, "'Sm'"},
      {"s LIKE 'Sm%' IGNORE CASE", true, "s", zrcoStartsWith, false, "'Sm'"},
      {"s LIKE 'S_m%'", false},
      {"s LIKE '%m'", false},
      {"s LIKE 'Sm%' ESCAPE '!'", false},
      {"UPPER(s) = 'X'", true, "s", zrcoEqual, false, "'X'"},
      {"a BETWEEN 1 AND 2", false},
      {"a > ALL (SELECT c FROM nums)", false},
      {"-a = 1", false},           // a negated column is no key
      {"UPPER(-s) = 'X'", false},
      {"a + 0 = 1", false},
  };
  for (const auto& c : cases) {
    auto p = Cond(c.sql);
    TzrSqlFieldProxy* field = nullptr;
    bool exact = false;
    TzrSqlNode* other = nullptr;
    int op = 0;
    // Cond leaves the condition unsimplified, so the first factor still carries its NOT and
    // GetKeyRelation has to account for it.
    const bool offered = p->cond->Terms[0]->Factors[0]->GetKeyRelation("t", field, exact, other, op);
    ASSERT_EQ(offered, c.offered) << c.sql;
    // Must come before the checks below, since c.field and c.other are null here and cannot be
    // made into strings.
    if (!offered) continue;
    // Comparing addresses is enough, as Scope returns the same proxy for a name each time.
    EXPECT_EQ(field, p->scope.ResolveField("", c.field)) << c.sql;
    EXPECT_EQ(op, c.op) << c.sql;
    EXPECT_EQ(exact, c.exact) << c.sql;
    std::string printed = other->EmitSQL();
    // A substring is searched for because the printed side may carry more than the case states,
    // such as a table qualifier before d.
    EXPECT_NE(printed.find(c.other), std::string::npos) << c.sql << ": " << printed;
  }
}

TEST(SqlConditions, LevelsLetTheJoinSkipFactorsOfTablesNotYetCurrent) {
  auto p = Cond("a = 2 AND d = 1");
  // A factor's level is the position in this list of the table it needs: a is in t, at 0, and d in
  // u, at 1.
  p->cond->AssignLevels({"t", "u"});
  EXPECT_EQ(p->cond->Terms[0]->Factors[0]->Level, 0);
  EXPECT_EQ(p->cond->Terms[0]->Factors[1]->Level, 1);
  Row row;
  // The row has a = 1, so a = 2 would fail; TRUE here shows that the level 0 factor was left out.
  EXPECT_TRUE(p->cond->EvaluateAtLevel(1, row));   // only d = 1 evaluated
  EXPECT_FALSE(p->cond->EvaluateAtLevel(0, row));  // a = 2 fails
  row.values["d"] = V::Null();
  EXPECT_FALSE(p->cond->EvaluateAtLevel(1, row));  // UNKNOWN can never pass
  // Table names match without regard to case.
  EXPECT_TRUE(p->cond->DependsOnTable("U"));
  EXPECT_FALSE(Cond("a = 1")->cond->DependsOnTable("u"));
  // The reference to d sits inside the sub-query, so the search for dependencies has to go down
  // into it.
  EXPECT_TRUE(Cond("a IN (SELECT c FROM nums WHERE c = d)")->cond->DependsOnTable("u"));
  // A bare column lends its name as the title and a lone BETWEEN its keyword; a condition of
  // several factors gets the general one.
  EXPECT_EQ(p->cond->GetColumnTitle(), "COND");
  EXPECT_EQ(Cond("a")->cond->GetColumnTitle(), "a");
  EXPECT_EQ(Cond("a BETWEEN 1 AND 2")->cond->GetColumnTitle(), "BETWEEN");
}

TEST(SqlConditions, HavingChecksAndTyping) {
  const struct {
    const char* sql;
    const char* message;
  } having[] = {
      {"a BETWEEN 1 AND 2", "BETWEEN"}, {"a IN (1)", "IN"},          {"EXISTS (SELECT c FROM nums)", "EXISTS"},
      {"UNIQUE (SELECT c FROM nums)", "UNIQUE"}, {"a MATCH (SELECT c FROM nums)", "MATCH"}, {"s LIKE 'a'", "LIKE"},
  };
  // These predicates are refused by kind, before their operands matter: even a BETWEEN, whose
  // column would not match either, reports the predicate.
  for (const auto& h : having) {
    auto p = Cond(h.sql);
    EXPECT_EQ(Error([&] { p->cond->CheckHaving(); }),
              std::string("Error in statement: ") + h.message + " not supported in a HAVING clause")
        << h.sql;
  }
  // Comparisons and IS bind their operands to the query's columns; outside
  // a query nothing matches (the binding itself is tested with the grouped
  // SELECT in zrsqlExprEval_test).
  EXPECT_EQ(Error([] { Cond("1 = 1 AND a IS NULL")->cond->CheckHaving(); }),
            "Error in statement: Expression in HAVING clause ( a) doesn't match any columns");
  // With constants alone there is no column to bind, so the same kinds of predicate pass outside a
  // query.
  EXPECT_NO_THROW(Cond("1 = 1 AND 2 IS NULL")->cond->CheckHaving());
  // A condition of several terms used as a column has no decimals.
  EXPECT_EQ(Error([] { Cond("a = 1 OR b = 2")->cond->GetDecimals(); }), "Error in statement: Type mismatch");
  EXPECT_EQ(Error([] { Cond("a = 1 OR b = 2")->cond->CoerceTo(zrtInt32); }), "Error in statement: Type mismatch");
  // Several terms combined can only be boolean, whereas a single bare column keeps its own type,
  // as the next line shows.
  EXPECT_EQ(Cond("a = 1 OR b = 2")->cond->GetFieldType(), zrtBoolean);
  EXPECT_EQ(Cond("a")->cond->GetFieldType(), zrtInt32);
  EXPECT_EQ(Error([] { Cond("NOT a = 1")->cond->CoerceTo(zrtInt32); }), "Error in statement: Type mismatch");
  Row row;
  // The statement parses; the operand's type is rejected only when the condition is evaluated.
  EXPECT_EQ(Error([&] { Cond("i LIKE 'a%'")->cond->Evaluate(row); }),
            std::string("Error in statement: The LIKE operator may not be applied to ") + zrFieldTypeDisplayName(zrtInt32) +
                " fields");
  // The literal on the right takes the column's type.
  EXPECT_EQ(Error([&] { Cond("f = 1.5")->cond->Evaluate(row); }), "Error in statement: Type mismatch");
  EXPECT_EQ(Error([&] { Cond("a = TRUE")->cond->Evaluate(row); }), "Error in statement: Type mismatch");
}

TEST(SqlConditions, LikeCompilesAChangingPatternOnlyWhenItsTextChanges) {
  auto p = Cond("s LIKE p");
  // The static_cast relies on the condition being a single, unsimplified LIKE, which makes its
  // first factor's predicate a TzrSqlCPLike.
  auto* like = static_cast<TzrSqlCPLike*>(p->cond->Terms[0]->Factors[0]->Predicate.get());
  Row row;
  const struct {
    const char* pattern;
    T expected;
    // The running total since parsing, not the count for one step, so the steps depend on their
    // order: a repeated a% stays at 1, %c raises it to 2 and b% to 3, where the repeat leaves it.
    int compiled;
  } steps[] = {{"a%", kT, 1}, {"a%", kT, 1}, {"%c", kT, 2}, {"b%", kF, 3}, {"b%", kF, 3}};
  for (const auto& s : steps) {
    row.values["p"] = V::String(s.pattern);
    EXPECT_EQ(p->cond->Evaluate(row), s.expected) << s.pattern;
    EXPECT_EQ(like->CompileCount(), s.compiled) << s.pattern;
  }
  // A NULL pattern gives UNKNOWN even though a compiled pattern from the last step is still
  // around.
  row.values["p"] = V::Null();
  EXPECT_EQ(p->cond->Evaluate(row), kU);
}

TEST(SqlConditions, ResetMakesOperandsResolveAgain) {
  const char* conditions[] = {"a = b", "a BETWEEN b AND c", "a IN (b, c)", "a IS NULL", "s LIKE p",
                              "a MATCH (SELECT c FROM nums)", "(a = b) IS TRUE"};
  // One condition for each way of holding operands: comparison, range, list, IS, LIKE, MATCH and a
  // nested condition. Reset has to reach the columns in all of them.
  for (const char* sql : conditions) {
    auto p = Cond(sql);
    std::vector<TzrSqlFieldRef*> refs;
    p->cond->EnumNodes(true, [&](TzrSqlNode& n) {
      auto* r = dynamic_cast<TzrSqlFieldRef*>(&n);
      bool inQuery = false;  // a sub-query's columns resolve against its own tables
      // Climbs the owners up to the root; a SELECT on the way means the column belongs to a
      // sub-query, which Scope could not resolve correctly. For other nodes r is null and the loop
      // does not run.
      for (TzrSqlNode* o = r ? r->Owner() : nullptr; o; o = o->Owner()) inQuery = inQuery || dynamic_cast<TzrSqlSELECT*>(o);
      if (r && !inQuery) refs.push_back(r);
    });
    // Without this, a condition whose columns were not enumerated would pass with nothing checked.
    ASSERT_FALSE(refs.empty()) << sql;
    // Resolved first, so that the null found after Reset proves a cleared binding and not one that
    // was never made.
    for (auto* r : refs) r->GetResolvedField();
    p->cond->Reset();
    for (auto* r : refs) EXPECT_EQ(r->ResolvedField(), nullptr) << sql << ": " << r->FieldName;
  }
}

// Regression: expanding a BETWEEN copies its tested operand, so BETWEENs
// nested in that operand doubled at every level (2^16 copies here) and a
// short statement took minutes to prepare.
TEST(SqlConditions, NestedBetweensDoNotMultiplyWhenSimplified) {
  std::string c = "x";
  // Each pass wraps the previous condition as the tested operand of a new BETWEEN, 16 deep with x
  // at the centre.
  for (int i = 0; i < 16; ++i) c = "(" + c + " BETWEEN 1 AND 2)";
  TzrsqlParser parser;
  // Parsed without the "#S -" prefix that Cond uses, so the simplification happens during parsing
  // and is part of what this test exercises.
  parser.ParseText("SELECT a FROM t WHERE " + c);
  ASSERT_TRUE(parser.Successful());
  int betweens = 0, comparisons = 0;
  parser.Block()->EnumNodes(true, [&](TzrSqlNode& n) {
    betweens += dynamic_cast<TzrSqlCPBetween*>(&n) != nullptr;
    // A TzrSqlCPSimple with Operator 0 compares nothing, so it is left out of the count.
    comparisons += dynamic_cast<TzrSqlCPSimple*>(&n) && static_cast<TzrSqlCPSimple&>(n).Operator != 0;
  });
  // The innermost x BETWEEN 1 AND 2 becomes x >= 1 AND x <= 2; the 15
  // around it test operands holding conditions and stay.
  EXPECT_EQ(betweens, 15);
  EXPECT_EQ(comparisons, 2);
}

}  // namespace
