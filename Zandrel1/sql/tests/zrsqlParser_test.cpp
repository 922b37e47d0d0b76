// The SQL parser: statements and the SQL their trees print, syntax errors and
// their listings, and the generic node operations the trees rely on.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "zrsqlParser.h"

namespace {

// The comparison is exact to the character, doubled and leading blanks included, so a change in
// the spacing of one node's output breaks the cases that print it.
struct EmitCase {
  std::string sql;
  std::string emitted;  // the block's EmitSQL, worked out by hand
};

// The printed text is a normal form, not a copy of the source: CHAR(10) comes back as STRING(10),
// SELECT gains ALL, and DESCRIPTION and GROW SIZE of the CREATE TABLE case do not appear.
// Statements are closed by ";" with no blank before the next one, and an empty statement between
// two semicolons leaves nothing: "a; ; b" prints two.
TEST(SqlParser, StatementsPrintBackAsSql) {
  const std::vector<EmitCase> cases = {
      // Reserved words and names with blanks are quoted; list items keep their leading blank.
      {"select a, \"order\", \"first name\" from t", "SELECT ALL a,  \"order\",  \"first name\" FROM t;"},
      {"SELECT DISTINCT t.a AS x, COUNT(*), SUM(DISTINCT b) FROM t AS q WHERE a = 1 AND NOT b <> 'x' OR c IS NOT "
       "NULL GROUP BY t.a ORDER BY 2 DESC, a",
       // the simplification pass folds NOT into the comparison
       "SELECT DISTINCT t.a AS x,  COUNT(*),  SUM( DISTINCT b) FROM t AS q WHERE a = 1 AND b = 'x' OR c IS "
       "NOT NULL GROUP BY t.a ORDER BY 2 DESC,  a ASC;"},
      // Joins: inside FROM a derived table, at statement level a table expression.
      {"SELECT * FROM a LEFT OUTER JOIN b ON a.id = b.id", "SELECT ALL * FROM (  a LEFT OUTER JOIN b ON a.id =  b.id);"},
      {"a NATURAL JOIN b", "  a NATURAL INNER JOIN b;"},
      {"a CROSS JOIN b", "  a CROSS JOIN  b;"},
      {"a JOIN b USING (x, y)", "  a INNER JOIN b USING ( x,  y);"},
      {"SELECT CASE WHEN a = 1 THEN 'x' ELSE 'y' END FROM t", "SELECT ALL CASE WHEN  a = 1 THEN 'x' ELSE 'y' END FROM t;"},
      {"SELECT CASE WHEN a=1 THEN 1 WHEN a=2 THEN NULL END FROM t",
       "SELECT ALL CASE WHEN  a = 1 THEN 1,  WHEN  a = 2 THEN  NULL ELSE NULL END FROM t;"},
      // Data types: CHAR(n) is a STRING, FLOAT keeps the last number as decimals, NCHAR alone is NVARCHAR(1).
      {"SELECT CAST(a AS CHAR(10)), CAST(NULL AS FLOAT(10,2)), CAST(b AS NCHAR) FROM t",
       "SELECT ALL CAST( a AS  STRING(10) ),  CAST(NULL AS  FLOAT(2) ),  CAST( b AS  NVARCHAR(1) ) FROM t;"},
      {"CREATE TABLE t (a CHAR(300) NOT NULL, b NCHAR(1) DEFAULT 'x', c MONEY(2) PRIMARY KEY, UNIQUE (a, b))",
       "CREATE TABLE t ( a NULLSTRING(300) DEFAULT NULL  NOT NULL,  b NCHAR DEFAULT 'x',  c MONEY(2) DEFAULT NULL  "
       "PRIMARY KEY) UNIQUE ( a,  b) ;"},
      {"CREATE TABLE t DESCRIPTION 'd' BLOCKSIZE 8 GROW SIZE 2 ENCRYPTION ENGINE 'aes' (a INT)",
       "CREATE TABLE t BLOCKSIZE: 8 K  ENCRYPTION aes ( a INT DEFAULT NULL ) ;"},
      {"CREATE UNIQUE INDEX ix ON t (a DESC LOCALE 1033 IGNORE CASE IGNORE KANA TYPE USE STRING SORT, b)",
       "CREATE UNIQUE INDEX ix ON t ( a DESC LOCALE:1033 IGNORE CASE IGNORE KANA TYPE USE STRING SORT,  b);"},
      {"DROP INDEX t.ix; drop table t", "DROP INDEX t.ix;DROP TABLE t;"},
      {"ALTER TABLE t ALTER COLUMN a SET DEFAULT 5", "ALTER TABLE t ALTER  a SET DEFAULT 5;"},
      {"ALTER TABLE t ADD b INT", "ALTER TABLE t ADD  b INT DEFAULT NULL ;"},
      {"ALTER TABLE t DROP COLUMN b CASCADE", "ALTER TABLE t DROP  b;"},
      {"ASSERT TABLE a = TABLE b", "ASSERT TABLE a = b;"},
      {"INSERT INTO t (a, b) VALUES (1, 'x'), (DEFAULT, NULL)", "INSERT INTO t (a, b) VALUES (1, 'x'),\r\n(DEFAULT , NULL );"},
      {"INSERT INTO t DEFAULT VALUES", "INSERT INTO t DEFAULT VALUES ;"},
      {"INSERT INTO t (SELECT a FROM u)", "INSERT INTO t SELECT ALL a FROM u;"},
      {"UPDATE t SET a = b + 1, c = NULL WHERE d LIKE 'x%' ESCAPE '!'",
       "UPDATE  t SET a =  b + 1, c = NULL  WHERE  d LIKE 'x%' ESCAPE'!';"},
      {"DELETE FROM t WHERE a NOT IN (1, 2)", "DELETE FROM  t WHERE  a NOT IN (1, 2);"},
      {"SELECT a FROM t WHERE a BETWEEN 1 AND 2 AND EXISTS (SELECT b FROM u) AND a > ALL (SELECT c FROM v)",
       // the simplification pass expands BETWEEN
       "SELECT ALL a FROM t WHERE a >= 1 AND a <= 2 AND EXISTS (SELECT ALL b FROM u) AND a >  ALL (SELECT ALL c FROM "
       "v);"},
      {"SELECT SUBSTRING(a FROM 1 FOR 2), TRIM(LEADING 'x' FROM a), POSITION('a' IN b), CHAR_LENGTH(a), EXTRACT(YEAR "
       "FROM d), COALESCE(a, b), NULLIF(a, 1), CURRENT_DATE, USER, -a * 2 / b || 'z' FROM t",
       "SELECT ALL SUBSTRING( a FROM 1 FOR 2),  TRIM(LEADING 'x' FROM  a),  POSITION('a' ,  b),  CHARLEN( a),  "
       "EXTRACT(YEAR FROM  d),  COALESCE( a,  b),  NULLIF( a , 1),  CURRENT_DATE,  CURRENT_USER,  -  a * 2 /  b || "
       "'z' FROM t;"},
      {"SELECT DATE '2005-03-04', [0aff], TRUE, 1.5E3, INTERVAL '1-2' YEAR TO MONTH, ? FROM t",
       "SELECT ALL DATE '2005-03-04', [0AFF],  TRUE, 1.5E3,  INTERVAL '1-2' YEAR TO MONTH, ? FROM t;"},
      // A statement after ";" must start with a statement word, so TABLE comes first here.
      {"TABLE t; SELECT a FROM t UNION ALL SELECT b FROM u", "TABLE  t;SELECT ALL a FROM t UNION ALL SELECT ALL b FROM u;"},
      {"SELECT a FROM t WHERE x MATCH UNIQUE FULL (SELECT b FROM u) AND y IS TRUE AND (a + 1) * 2 > 3",
       "SELECT ALL a FROM t WHERE x MATCH UNIQUE FULL(SELECT ALL b FROM u) AND y IS TRUE AND ( a + 1) * 2 > 3;"},
      {"SELECT a FROM t; ; SELECT b FROM u;", "SELECT ALL a FROM t;SELECT ALL b FROM u;"},
  };
  for (const EmitCase& c : cases) {
    TzrsqlParser p;
    p.ParseText(c.sql);
    // A refused text has no tree worth printing, so the test stops here with the SQL and the
    // parser's listing; the cases after it are then not run.
    ASSERT_TRUE(p.Successful()) << c.sql << "\n" << p.ListStream();
    EXPECT_EQ(p.Block()->EmitSQL(), c.emitted) << c.sql;
  }
}

// The listing is the whole text expected from ListStream, line breaks included.
struct ListingCase {
  std::string sql;
  std::string listing;
};

// Builds the listing of a single error. The lines are the source line in error and the one before
// it, if there is one, with CR LF even where the source has a lone LF. The marker repeats the
// error line up to the error, so it holds pos - 1 characters: for SELECT FROM FROM t it is "SELECT
// ", 7 characters, and the position is 8. The count at the end is fixed at 1.
std::string OneError(const std::string& lines, const std::string& marker, int line, int pos, const std::string& msg) {
  return lines + marker + "--------------------------\r\nSyntax error at line " + std::to_string(line) + ", position " +
         std::to_string(pos) + ": " + msg + "\r\n\r\n\r\n    1 error";
}

// Covers errors of the grammar (invalid ..., ... expected) and errors of meaning such as misplaced
// aggregates, which share one listing format. In the nesting case "SELECT " fills columns 1 to 7,
// so the 100th parenthesis stands in column 107; that is where the parser gives up, with 99
// parentheses in the marker.
TEST(SqlParser, SyntaxErrorListings) {
  const std::string deep = "SELECT " + std::string(300, '(') + "a" + std::string(300, ')') + " FROM t";
  const std::vector<ListingCase> cases = {
      {"SELEC x", OneError("SELEC x\r\n", "", 1, 1, "invalid Statement")},
      {"", OneError("\r\n", "", 1, 1, "invalid Statement")},
      {"-- only a comment", OneError("-- only a comment\r\n", "-- only a comment", 1, 18, "invalid Statement")},
      // After CR LF the first character of a line is column 2 (position 1); after a lone LF, column 1.
      {"SELECT a\r\nFROM t WHERE",
       OneError("SELECT a\r\nFROM t WHERE\r\n", "FROM t WHERE", 2, 13, "invalid CondPrimary")},
      {"SELECT a\nFROM t WHERE", OneError("SELECT a\r\nFROM t WHERE\r\n", "FROM t WHER", 2, 12, "invalid CondPrimary")},
      {"-- a\r\n-- b\r\nSELECT a FROM t WHERE",
       OneError("-- b\r\nSELECT a FROM t WHERE\r\n", "SELECT a FROM t WHERE", 3, 22, "invalid CondPrimary")},
      // Deciding whether "t1" starts a join reads ahead over a blank line and
      // back: the line count and columns after it are as written.
      {"SELECT a\r\nFROM t1\r\n\r\nWHERE b = = 1",
       OneError("\r\nWHERE b = = 1\r\n", "WHERE b = ", 4, 11, "invalid CondPrimary")},
      // The second error, within two symbols of the first, is dropped.
      {"SELECT FROM FROM t", OneError("SELECT FROM FROM t\r\n", "SELECT ", 1, 8, "invalid Selection")},
      {"SELECT a FROM", OneError("SELECT a FROM\r\n", "SELECT a FROM", 1, 14, "invalid SQLName")},
      {"SELECT a FROM t x y",
       OneError("SELECT a FROM t x y\r\n", "SELECT a FROM t x ", 1, 19, "Text after end of valid SQL statement")},
      {"SELECT SUM(MAX(a)) FROM t",
       OneError("SELECT SUM(MAX(a)) FROM t\r\n", "SELECT SUM(MAX(a)", 1, 18, "Nested aggregates are not allowed")},
      {"SELECT a FROM t WHERE COUNT(*) > 1",
       OneError("SELECT a FROM t WHERE COUNT(*) > 1\r\n", "SELECT a FROM t WHERE ", 1, 23,
                "Aggregates may not appear in a WHERE clause")},
      {"UPDATE t SET a = COUNT(*)",
       OneError("UPDATE t SET a = COUNT(*)\r\n", "UPDATE t SET a = ", 1, 18, "Aggregates may only appear in a query")},
      {"CREATE UNIQUE TABLE t (a INT)",
       OneError("CREATE UNIQUE TABLE t (a INT)\r\n", "CREATE UNIQUE ", 1, 15, "UNIQUE not allowed here")},
      {"CREATE TABLE t NOTE 'x' (a INT)",
       OneError("CREATE TABLE t NOTE 'x' (a INT)\r\n", "CREATE TABLE t ", 1, 16, "\"DESCRIPTION\" expected")},
      {"SELECT a FROM t; DROP t", OneError("SELECT a FROM t; DROP t\r\n", "SELECT a FROM t; DROP ", 1, 23,
                                           "invalid DropStatement")},
      {"#L SELECT a FROM t", OneError("#L SELECT a FROM t\r\n", "#L ", 1, 4, "invalid zrsqlParser")},
      {"SELECT a FROM t ORDER BY a IGNORE x",
       OneError("SELECT a FROM t ORDER BY a IGNORE x\r\n", "SELECT a FROM t ORDER BY a IGNORE ", 1, 35,
                "invalid OrderItem")},
      // Nesting beyond the limit is an error, not a stack overflow.
      {deep, OneError(deep + "\r\n", deep.substr(0, 7 + 99), 1, 7 + 100, "Statement nested too deeply")},
  };
  for (const ListingCase& c : cases) {
    TzrsqlParser p;
    p.ParseText(c.sql);
    // Not fatal, unlike the check in the printing test: ListStream can be read after success or
    // failure, so the remaining cases still run.
    EXPECT_FALSE(p.Successful()) << c.sql;
    EXPECT_EQ(p.ListStream(), c.listing) << c.sql;
  }
}

TEST(SqlParser, ErrorsOnTwoLinesListOnlyTheFirstAndCountIt) {
  TzrsqlParser p;
  p.ParseText("SELECT a FROM\r\nt WHERE ;\r\nSELECT FROM t");
  ASSERT_EQ(p.Errors().size(), 2u);
  EXPECT_EQ(p.ListStream(),
            "SELECT a FROM\r\nt WHERE ;\r\nt WHERE --------------------------\r\n"
            "Syntax error at line 2, position 9: invalid CondPrimary\r\n\r\n\r\n    1 error");
}

// Codes map to fixed texts: in the samples, low numbers name an expected symbol, 197 to 247 an
// invalid construct, and 305 has a text of its own. Inserting a symbol or a rule in the grammar
// would shift these numbers, and the event test relies on 232 as well.
TEST(SqlParser, ErrorMessages) {
  TzrsqlParser p;
  EXPECT_EQ(p.ErrorMessage(0, ""), "EOF expected");
  EXPECT_EQ(p.ErrorMessage(15, ""), "\"SELECT\" expected");
  EXPECT_EQ(p.ErrorMessage(195, ""), "\"CASCADE\" expected");
  EXPECT_EQ(p.ErrorMessage(196, ""), "not expected");
  EXPECT_EQ(p.ErrorMessage(197, ""), "invalid IndexElement");
  EXPECT_EQ(p.ErrorMessage(247, ""), "invalid zrsqlParser");
  EXPECT_EQ(p.ErrorMessage(305, ""), "Invalid factor");
  // A code without a text falls back to its number; the second argument is added in parentheses
  // unless it is blank, so two spaces count as no data.
  EXPECT_EQ(p.ErrorMessage(400, "  "), "Error: 400");
  EXPECT_EQ(p.ErrorMessage(400, "x"), "Error: 400 (x)");
  EXPECT_STREQ(TzrsqlParser::Version(), "0.0.0.38");
}

// A listing made without an error prints all source lines, here both, and its count line ends with
// a line break, which the "1 error" line of a failed parse does not have.
TEST(SqlParser, ListingOnRequestWithoutErrors) {
  TzrsqlParser p;
  // Must be set before ParseText, since the listing is produced during that call.
  p.GenListWhen = TGenListType::glAlways;
  p.ParseText("SELECT a\r\nFROM t");
  EXPECT_TRUE(p.Successful());
  EXPECT_EQ(p.ListStream(), "SELECT a\r\nFROM t\r\n\r\n    0 errors\r\n");
  // After the parse the scanner no longer holds the source text, so a caller that needs it again
  // must keep its own copy.
  EXPECT_TRUE(p.Scanner().SourceStream().empty());
}

// Fixes the order of the callbacks for a failing parse: errors are reported while parsing,
// AfterParse runs before the listing is made, and OnFailure comes last, when the listing is
// complete.
TEST(SqlParser, ParseEvents) {
  TzrsqlParser p;
  std::vector<std::string> seen;
  p.BeforeParse = [&] { seen.push_back("before"); };
  p.AfterParse = [&] { seen.push_back("after"); };
  p.OnStatusUpdate = [&](TCocoStatusType st, int32_t n, const std::string&) {
    seen.push_back("status " + std::to_string(static_cast<int>(st)) + " " + std::to_string(n));
  };
  p.OnError = [&](const TCocoError& e) { seen.push_back("error " + std::to_string(e.ErrorCode)); };
  p.BeforeGenList = [&] { seen.push_back("list"); };
  // The flag is passed by reference and decides whether the count is added to the listing. Set to
  // false, it removes the "1 error" line together with the line break before it, as the text
  // expected below shows.
  p.AfterGenList = [&](bool& printCount) {
    seen.push_back("listed");
    printCount = false;
  };
  p.OnFailure = [&](int32_t count) { seen.push_back("failure " + std::to_string(count)); };
  int symbols = 0;
  // Runs once for each symbol the scanner hands over, the end of the source included, hence 4 for
  // a text of three words.
  p.AfterGet = [&](int&) { ++symbols; };
  p.ParseText("SELECT a\r\nFROM");
  const std::vector<std::string> expected = {"before", "status 1 0", "status 3 2", "error 232", "status 2 0",
                                             "after",  "list",       "listed",     "failure 1"};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(symbols, 4);  // SELECT, a, FROM, EOF
  EXPECT_EQ(p.ListStream(),
            "SELECT a\r\nFROM\r\nFROM--------------------------\r\nSyntax error at line 2, position 5: invalid "
            "SQLName\r\n\r\n");
  // The handler supplies the text only for a number the parser has no message for: 999 becomes
  // "custom 999", while 232 keeps its built-in text although the handler is set.
  p.OnCustomError = [](int32_t n, std::string& text, const std::string&) { text = "custom " + std::to_string(n); };
  EXPECT_EQ(p.ErrorMessage(999, ""), "custom 999");
  EXPECT_EQ(p.ErrorMessage(232, ""), "invalid SQLName");
}

// With SourceFileName set, Parse reads the file and replaces what the scanner's stream held. The
// word put there would be a syntax error if it were parsed, so success proves that the file was
// read.
TEST(SqlParser, SourceFromAFile) {
  const std::string path = ::testing::TempDir() + "zrsql_source.sql";
  {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fputs("DELETE FROM t", f);
    // Closed before the parser opens the file, so that the buffered text has reached the disk.
    std::fclose(f);
  }
  TzrsqlParser p;
  p.SourceFileName = path;
  p.Scanner().SourceStream() = "ignored";
  p.Parse();
  ASSERT_TRUE(p.Successful()) << p.ListStream();
  EXPECT_EQ(p.Block()->EmitSQL(), "DELETE FROM  t ;");
  std::remove(path.c_str());
  p.SourceFileName = path;
  // A file that cannot be read is an exception, unlike a syntax error, which is collected and
  // leaves Parse to return normally. Callers need both checks: a catch and Successful().
  EXPECT_THROW(p.Parse(), EzrSqlError);
}

TEST(SqlParser, TreeShapes) {
  TzrsqlParser p;
  p.ParseText(
      "#L+ #T 500 #I- #B+ SELECT a FROM t WHERE EXISTS (SELECT b FROM u); INSERT INTO t (x.a, b) VALUES (?, ?); "
      "INSERT INTO t (SELECT a FROM u); SELECT CAST(a AS NCHAR(1)), CAST(b AS CHAR(300)), CAST(c AS FLOAT(10)) FROM t");
  ASSERT_TRUE(p.Successful()) << p.ListStream();
  TzrSqlBlock* b = p.Block();
  EXPECT_TRUE(b->Logging());
  // The timeout is kept as the text written, not as a number.
  EXPECT_EQ(b->TimeoutText(), "500");
  EXPECT_EQ(b->PlaceholderCount(), 2);
  ASSERT_EQ(b->StatementCount(), 4);
  // The statement directives govern the statement and every query inside it.
  auto* first = dynamic_cast<TzrSqlTableExp*>(b->Statement(0));
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->IndexFlag());
  EXPECT_TRUE(first->BlobCopyFlag());
  int nestedSelects = 0;
  // With true the walk enters subqueries, so it meets the outer SELECT and the one inside EXISTS.
  // The count of 2 guards against a walk that finds no SELECT and so checks no flag.
  first->EnumNodes(true, [&](TzrSqlNode& n) {
    if (auto* s = dynamic_cast<TzrSqlSELECT*>(&n)) {
      ++nestedSelects;
      EXPECT_FALSE(s->IndexFlag());
      EXPECT_TRUE(s->BlobCopyFlag());
    }
  });
  EXPECT_EQ(nestedSelects, 2);
  EXPECT_TRUE(b->Statement(1)->IndexFlag());  // each statement starts from the defaults
  // Column list versus a parenthesised query after INSERT INTO t.
  auto* withColumns = dynamic_cast<TzrSqlINSERT*>(b->Statement(1));
  ASSERT_TRUE(withColumns && withColumns->ColumnList);
  // The column was written x.a; the table name in front is dropped in the column list.
  EXPECT_EQ(withColumns->ColumnList->EmitSQL(), "a, b");
  auto* withQuery = dynamic_cast<TzrSqlINSERT*>(b->Statement(2));
  ASSERT_TRUE(withQuery && withQuery->Source);
  EXPECT_FALSE(withQuery->ColumnList);
  EXPECT_TRUE(withQuery->Source->NestedExp);
  // Data types.
  auto* casts = dynamic_cast<TzrSqlTableExp*>(b->Statement(3));
  ASSERT_TRUE(casts);
  // The way down for a query without a join. The pointer is only borrowed: the SELECT stays owned
  // by its tree.
  auto* sel = casts->NonJoinExp->Term->Primary->Select.get();
  // The static casts are unchecked, so an index may be passed only if that select item is a lone
  // CAST; all three items of this statement are.
  auto cast = [&](int i) { return static_cast<TzrSqlsfCast*>(static_cast<TzrSqlFacFunc*>((*sel->SelectionList)[i]->Expression->LoneFactor())->Func()); };
  // The size decides the type: NCHAR(1) is a single wide character, and CHAR(300) becomes a
  // null-terminated string where CHAR(10) printed as STRING.
  EXPECT_EQ(cast(0)->TargetType, zrtWideChar);
  EXPECT_EQ(cast(1)->TargetType, zrtNullString);
  EXPECT_EQ(cast(1)->TargetSize, 300);
  EXPECT_EQ(cast(2)->TargetType, zrtSingle);
  // A single number after FLOAT is taken as decimals, in line with FLOAT(10,2), which keeps the 2.
  EXPECT_EQ(cast(2)->TargetDecimals, 10);
}

// --- generic node operations -------------------------------------------------------------

class ParserField final : public TzrSqlFieldProxy {
 public:
  ParserField(TzrFieldType t, std::string table) : type_(t), table_(std::move(table)) {}
  TzrFieldType FieldType() const override { return type_; }
  // Decimals and size are fixed whatever the type, so that a test can tell they came from the
  // field and not from a default.
  int32_t Decimals() const override { return 2; }
  int32_t Size() const override { return 8; }
  std::string TableName() const override { return table_; }

 private:
  TzrFieldType type_;
  std::string table_;
};

// A scope that resolves every name to one field, counting the questions.
class OneFieldScope final : public TzrSqlNode {
  ZRSQL_NODE_CLASS(OneFieldScope)
 public:
  using TzrSqlNode::TzrSqlNode;
  // Not owned; it must outlive the scope's use. While it is null, each question ends in an
  // exception.
  ParserField* field = nullptr;
  int asked = 0;
  // Ignores the table name and counts before it can throw, so failed questions are counted too.
  TzrSqlFieldProxy* ResolveField(const std::string&, const std::string& name) override {
    ++asked;
    if (!field) throw EzrSqlError("Unknown column:" + name);
    return field;
  }
  // This and the overrides below are only as much as a node needs to exist; the tests use the
  // scope for resolving names, not for copying, comparing or printing.
  void Assign(const TzrSqlNode&) override {}
  bool Equals(const TzrSqlNode*) const override { return false; }
  std::string EmitSQL() const override { return ""; }
  void EnumNodes(bool, const TzrSqlEnumCallback& cb) override { cb(*this); }
};

// The reference is created with the scope as its parent, and a name is resolved by asking upwards.
// Type, decimals and size are three questions to the reference but one to the scope, because the
// field found is kept.
TEST(SqlNodes, FieldReferenceResolutionIsCached) {
  ParserField field(zrtCurrency, "Prices");
  OneFieldScope scope(nullptr);
  scope.field = &field;
  TzrSqlFieldRef ref(&scope);
  ref.FieldName = "Rent";
  EXPECT_EQ(ref.GetFieldType(), zrtCurrency);
  EXPECT_EQ(ref.GetDecimals(), 2);
  EXPECT_EQ(ref.GetSize(), 8);
  EXPECT_EQ(scope.asked, 1);
  EXPECT_EQ(ref.EmitSQL(), " Prices.Rent");  // the resolved table qualifies an unqualified name
  EXPECT_EQ(ref.QualifiedName(), "Prices.Rent");
  EXPECT_NO_THROW(ref.CheckTypeCompatible(zrtInt32));
  // Written as try and catch, with FAIL for the case that nothing is thrown, because the message
  // is checked as well as the exception's type.
  try {
    ref.CheckTypeCompatible(zrtShortString);
    FAIL();
  } catch (const EzrSqlError& e) {
    EXPECT_STREQ(e.what(), "Error in statement: Type mismatch");
  }
  // Drops the kept field, so the next access asks the scope again and the count goes from 1 to 2.
  ref.ClearResolved();
  ref.GetResolvedField();
  EXPECT_EQ(scope.asked, 2);

  OneFieldScope empty(nullptr);
  TzrSqlFieldRef missing(&empty);
  missing.TableName = "t";
  missing.FieldName = "x";
  try {
    missing.GetFieldType();
    FAIL();
  } catch (const EzrSqlError& e) {
    EXPECT_STREQ(e.what(), "Unknown column:x");  // the resolver's own error
  }
}

// Rules shared by the node classes: what Assign refuses, what happens to a name nobody resolves,
// when names are quoted, and how case counts in comparisons. Nodes made with a null parent can be
// printed and compared, since neither needs a resolver.
TEST(SqlNodes, GenericNodeContracts) {
  TzrSqlColumn column(nullptr);
  TzrSqlFieldRef ref(nullptr);
  try {
    ref.Assign(column);
    FAIL() << "assign across classes must be refused";
  } catch (const EzrSqlError& e) {
    // The source class comes first in the message, then the target.
    EXPECT_STREQ(e.what(), "TzrSqlColumn not compatible with TzrSqlFieldRef");
  }
  // A reference with no resolver above it reaches the top of the tree.
  TzrsqlParser p;
  // The parse succeeds although no table x is known: names are resolved on request, not while
  // parsing. The request then climbs from the reference to the top of the tree and fails there,
  // with the full name in the message.
  p.ParseText("INSERT INTO t VALUES (x.y)");
  ASSERT_TRUE(p.Successful());
  TzrSqlFieldRef* found = nullptr;
  p.Block()->EnumNodes(true, [&](TzrSqlNode& n) {
    if (auto* r = dynamic_cast<TzrSqlFieldRef*>(&n)) found = r;
  });
  ASSERT_TRUE(found);
  try {
    found->GetResolvedField();
    FAIL();
  } catch (const EzrSqlError& e) {
    EXPECT_STREQ(e.what(), "No node could resolve the field x.y");
  }
  // Quoting and equality.
  for (const char* name : {"ORDER", "order", "first name"}) {
    // ORDER is a reserved word in upper and in lower case, and a blank also forces quotes. The
    // name keeps the case it was given.
    column.Name = name;
    EXPECT_EQ(column.EmitSQL(), std::string(" \"") + name + "\"");
  }
  column.Name = "Amount";
  EXPECT_EQ(column.EmitSQL(), " Amount");
  TzrSqlFieldRef a(nullptr), b(nullptr);
  a.TableName = "T";
  a.FieldName = "Col";
  b.TableName = "t";
  b.FieldName = "COL";
  // Field references compare table and column without regard to case, whereas the insert items
  // below are compared with it: a and A are different there.
  EXPECT_TRUE(a.Equals(&b));
  TzrSqlInsertItem i1(nullptr), i2(nullptr);
  i1.Name = "a";
  i2.Name = "A";
  EXPECT_FALSE(i1.Equals(&i2));
  TzrSqlNodeList list(nullptr);
  for (const char* n : {"a", "b", "c"}) {
    auto c = std::make_unique<TzrSqlColumn>(nullptr);
    c->Name = n;
    // The list takes ownership; c is empty after the move.
    list.Add(std::move(c));
  }
  // Two blanks after each comma: one from the list's separator, one that the column prints before
  // its own name.
  EXPECT_EQ(list.EmitSQL(), " a,  b,  c");
}

// Without descending, the walk sees the a of the DELETE's own condition but not the subquery; with
// it, b and c are added, making 3. Code that must not mix up the columns of two query levels
// depends on the false variant.
TEST(SqlNodes, EnumWithoutDescendStaysInOneQueryLevel) {
  TzrsqlParser p;
  p.ParseText("DELETE FROM t WHERE a = 1 AND EXISTS (SELECT b FROM u WHERE c = 2)");
  ASSERT_TRUE(p.Successful());
  int refs = 0;
  p.Block()->Statement(0)->EnumNodes(false, [&](TzrSqlNode& n) { refs += dynamic_cast<TzrSqlFieldRef*>(&n) != nullptr; });
  EXPECT_EQ(refs, 1);
  refs = 0;
  p.Block()->Statement(0)->EnumNodes(true, [&](TzrSqlNode& n) { refs += dynamic_cast<TzrSqlFieldRef*>(&n) != nullptr; });
  EXPECT_EQ(refs, 3);
}

TEST(SqlNodes, FieldReferenceTypesAndNames) {
  TzrsqlParser p;
  p.ParseText("SELECT q.a, 1 AS total, total FROM tab AS q ORDER BY \"first name\", q.x");
  ASSERT_TRUE(p.Successful());
  auto* sel = dynamic_cast<TzrSqlTableExp*>(p.Block()->Statement(0))->NonJoinExp->Term->Primary->Select.get();
  // Reads the first factor of the first term with unchecked casts, so it suits plain columns only:
  // items 0 and 2 here, not item 1, which is a literal.
  auto refOf = [&](int i) {
    return static_cast<TzrSqlFacColumn*>((*sel->SelectionList)[i]->Expression->Terms[0]->Factors[0].get())->Ref();
  };
  // The alias of a FROM item is replaced by its table in the qualified name.
  EXPECT_EQ(refOf(0)->QualifiedName(), "tab.a");
  // An unresolved unqualified name takes the type of a select item with that AS name.
  EXPECT_EQ(refOf(2)->GetFieldType(), zrtInt64);
  // Compatibility goes by families: numbers with numbers, a memo with text, a date with a date and
  // time. A plain blob does not go with text, nor a boolean or zrtRecRev with an integer.
  EXPECT_TRUE(TzrSqlFieldRef::TypesCompatible(zrtInt16, zrtCurrency));
  EXPECT_TRUE(TzrSqlFieldRef::TypesCompatible(zrtBlobMemo, zrtShortString));
  EXPECT_FALSE(TzrSqlFieldRef::TypesCompatible(zrtShortString, zrtBlob));
  EXPECT_FALSE(TzrSqlFieldRef::TypesCompatible(zrtBoolean, zrtInt8));
  EXPECT_TRUE(TzrSqlFieldRef::TypesCompatible(zrtDate, zrtDateTime));
  EXPECT_FALSE(TzrSqlFieldRef::TypesCompatible(zrtRecRev, zrtInt32));
  EXPECT_EQ((*sel->OrderList)[0]->Column->QualifiedName(), "\"first name\"");
  // In ORDER BY the alias stays as written, although the same q is replaced by tab for the select
  // item above.
  EXPECT_EQ((*sel->OrderList)[1]->Column->QualifiedName(), "q.x");
}

TEST(SqlNodes, OrderItemsAndGroupColumns) {
  TzrsqlParser p;
  p.ParseText("SELECT a AS k, b FROM t AS q GROUP BY k, q.b ORDER BY 2 DESC, a IGNORE CASE LOCALE 7");
  EXPECT_FALSE(p.Successful());  // LOCALE comes before IGNORE
  // The same parser is used again after a failure: the new parse starts without the old errors.
  // Nodes are fetched only after this call, from the tree it built.
  p.ParseText("SELECT a AS k, b FROM t AS q GROUP BY k, q.b ORDER BY 2 DESC, a LOCALE 7 IGNORE CASE");
  ASSERT_TRUE(p.Successful()) << p.ListStream();
  auto* sel = dynamic_cast<TzrSqlTableExp*>(p.Block()->Statement(0))->NonJoinExp->Term->Primary->Select.get();
  TzrSqlOrderItem* byColumn = (*sel->OrderList)[1];
  EXPECT_EQ((*sel->OrderList)[0]->EmitSQL(), " 2 DESC");
  // The printed item shows the direction but neither the locale nor IGNORE CASE, so the text
  // cannot be used to compare or rebuild those options.
  EXPECT_EQ(byColumn->EmitSQL(), " a ASC");
  EXPECT_EQ(byColumn->LocaleID(), 7);
  auto copy = byColumn->Clone(sel);
  EXPECT_FALSE(static_cast<TzrSqlOrderItem*>(copy.get())->IgnoreCase);  // collation options are not copied
  // Equals holds although IgnoreCase differs between the two, so it cannot tell whether two items
  // sort alike.
  EXPECT_TRUE(copy->Equals(byColumn));
  // Group columns: an output name qualifies as itself, an alias as its table.
  sel->GetColumnNames().emplace_back("k", nullptr);
  EXPECT_EQ((*sel->GroupColumns)[0]->QualifiedName(), "k");
  EXPECT_EQ((*sel->GroupColumns)[1]->QualifiedName(), "t.b");
  // The lookup works on qualified names without regard to case: T.B finds q.b, which stands for
  // t.b.
  EXPECT_TRUE(sel->GroupColumns->Contains("T.B", *(*sel->SelectionList)[1]));
}

// Names of the result columns: an AS name wins, a column keeps its name as written, and other
// items get a name from their kind, such as LIT or EXPR. A name already taken gets a number: the
// third item is the second a, hence a_2, while q.a counts as a different name.
TEST(SqlNodes, SelectItemsDefineColumnNames) {
  TzrsqlParser p;
  p.ParseText("SELECT a, q.a, a, COUNT(*), SUM(DISTINCT q.b), 1, a + 1, b AS x, ABS(a), ? FROM t AS q");
  ASSERT_TRUE(p.Successful()) << p.ListStream();
  auto* sel = dynamic_cast<TzrSqlTableExp*>(p.Block()->Statement(0))->NonJoinExp->Term->Primary->Select.get();
  // Run in select order, because each item adds its name to the list and is checked against those
  // already there.
  for (int i = 0; i < sel->SelectionList->Count(); ++i) (*sel->SelectionList)[i]->DefineColumn(*sel);
  std::vector<std::string> names;
  for (const auto& entry : sel->GetColumnNames()) names.push_back(entry.first);
  const std::vector<std::string> expected = {"a",   "q.a",  "a_2", "COUNT(*)", "SUM(DISTINCT b)",
                                             "LIT", "EXPR", "x",   "ABS",      "PARAM"};
  EXPECT_EQ(names, expected);
}

TEST(SqlParser, NestedAggregateCheckFollowsTheArgumentsKind) {
  struct Case {
    const char* sql;
    // True if the parse must fail; the message itself is checked in the listing test.
    bool refused;
  };
  const Case cases[] = {
      {"SELECT SUM(MAX(a)) FROM t", true},
      {"SELECT SUM(ABS(MAX(a))) FROM t", true},      // ABS passes its argument's kind on
      {"SELECT SUM(LOWER(MAX(a))) FROM t", true},    // LOWER keeps its argument's kind, as UPPER does
      {"SELECT SUM(MAX(a) + 1) FROM t", false},      // several terms are not checked here
      {"SELECT COUNT(MAX(a)) FROM t", false},
  };
  for (const Case& c : cases) {
    TzrsqlParser p;
    p.ParseText(c.sql);
    EXPECT_EQ(!p.Successful(), c.refused) << c.sql;
  }
}

}  // namespace
