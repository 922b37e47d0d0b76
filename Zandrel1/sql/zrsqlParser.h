// zrsqlParser: the recursive-descent parser of the SQL dialect.
//
// One symbol of look-ahead; a few resolvers peek further by saving and
// restoring the scanner state. Syntax errors never raise: they are stored
// (an error within two symbols of the previous one is dropped), and a parse
// with errors writes the listing ("Syntax error at line %d, position %d: %s"
// under the source lines). Nesting deeper than kMaxNesting levels is a
// syntax error (307) that ends the parse, so hostile texts cannot exhaust the
// stack.
//
// After a parse without errors the block's simplification pass runs.
#pragma once

#include <bitset>
#include <memory>
#include <string>
#include <vector>

#include "zrsqlBlock.h"
#include "zrsqlCocoBase.h"
#include "zrsqlNodes.h"
#include "zrsqlScanner.h"

namespace zrsql_parser_detail {
struct TzrsqlParserDepth;
}

class TzrsqlParser final : public TCocoRGrammar {
 public:
  // Productions, parentheses and joins nested deeper than this are refused.
  static constexpr int kMaxNesting = 200;

  TzrsqlParser();
  ~TzrsqlParser() override;

  TzrsqlParserScanner& Scanner() { return scanner_; }

  // Parses the source stream (the caller stores the text with its
  // terminating zero byte) into a new block.
  void Parse();
  // Stores text and its terminating zero byte, then parses.
  void ParseText(const std::string& text);

  // The block of the last parse (possibly partial after errors).
  TzrSqlBlock* Block() const { return block_.get(); }
  std::unique_ptr<TzrSqlBlock> TakeBlock() { return std::move(block_); }

  std::string ErrorMessage(int32_t errorCode, const std::string& data) const override;

  // The current symbol number, a blank and the scanner's bookmark; and back.
  std::string GetBookmark() const;
  void GotoBookmark(const std::string& bookmark);
  // The same place as a value (the look-ahead's way back).
  struct Mark {
    int sym;
    TCocoRScanner::State scanner;
  };
  Mark SaveMark() const { return {sym_, scanner_.SaveState()}; }
  void RestoreMark(const Mark& mark) {
    scanner_.RestoreState(mark.scanner);
    sym_ = mark.sym;
  }

  static const char* Version() { return "0.0.0.38"; }

  using SymSet = std::bitset<208>;

 private:
  static const std::vector<SymSet>& SymbolSets();
  friend struct zrsql_parser_detail::TzrsqlParserDepth;
  friend struct TzrsqlParserPeek;

  void Get();
  void Expect(int n);
  void SynErr(int n);
  bool In(int set) const {
    return sym_ >= 0 && sym_ < 208 && sets_[static_cast<size_t>(set)][static_cast<size_t>(sym_)];
  }
  bool IsName() const { return sym_ == zsymIdent || sym_ == zsymSQLNameString; }
  bool Enter();  // false when nested too deeply (the parse then ends)
  void Leave() { --depth_; }
  int PeekNext();
  // item, then item again after each comma.
  template <class F>
  void CommaSeparated(F&& item) {
    item();
    while (sym_ == zsymComma) {
      Get();
      item();
    }
  }

  // Look-ahead resolvers.
  bool IsColumnList();
  bool IsParenQuery();
  bool IsQueryStart();
  bool IsJoinedTable();
  bool IsParenJoin();
  bool IsTableExp();
  // The current symbol goes on a join: a join word, or UNION followed by
  // JOIN (a UNION followed by a query is the table expression's).
  bool AtMoreJoin();

  // Productions.
  void zrsqlParser();
  void Statement();
  std::unique_ptr<TzrSqlRootNode> AssertStatement();
  std::unique_ptr<TzrSqlRootNode> InsertStatement();
  std::unique_ptr<TzrSqlRootNode> DeleteStatement();
  std::unique_ptr<TzrSqlRootNode> UpdateStatement();
  std::unique_ptr<TzrSqlRootNode> CreateStatement();
  std::unique_ptr<TzrSqlRootNode> DropStatement();
  std::unique_ptr<TzrSqlRootNode> AlterStatement();
  void TableBody(TzrSqlCREATETABLE& table);
  std::unique_ptr<TzrSqlTableElement> BaseTableElement(TzrSqlNode* owner);
  std::unique_ptr<TzrSqlTableConstraint> TableConstraint(TzrSqlNode* owner);
  std::unique_ptr<TzrSqlIndexElement> IndexElement(TzrSqlNode* owner);
  // [ASC | DESC] [LOCALE n] {IGNORE ...} [USE STRING SORT] of index columns
  // and ORDER BY items; ignoreError for a word after IGNORE that fits none.
  struct Collation {
    bool descending = false, ignoreCase = false, ignoreKanaType = false, ignoreNonSpace = false,
         ignoreSymbols = false, ignoreWidth = false, useStringSort = false;
    std::string locale;
  };
  Collation CollationOptions(int ignoreError);
  void DefaultValue(TzrSqlNode* owner, int& kind, std::unique_ptr<TzrSqlLiteral>& literal, int errorNumber);
  std::string DescriptionText();
  std::unique_ptr<TzrSqlUpdateItem> UpdateItem(TzrSqlNode* owner);
  std::unique_ptr<TzrSqlTableExp> TableExp(TzrSqlNode* owner);
  std::unique_ptr<TzrSqlJoinTableExp> JoinedTable(TzrSqlNode* owner);
  void JoinTableExp(TzrSqlJoinTableExp& join);
  std::unique_ptr<TzrSqlTableRef> SimpleTableRefOrParenTableExp(TzrSqlNode* owner);
  std::unique_ptr<TzrSqlTableRef> TableRef(TzrSqlNode* owner);
  std::unique_ptr<TzrSqlTableRef> SimpleTableRef(TzrSqlNode* owner);
  void Alias(TzrSqlTableRef& ref);
  bool AtAlias() const { return sym_ == zsymAS || IsName(); }
  std::unique_ptr<TzrSqlNonJoinTableExp> NonJoinTableExp(TzrSqlNode* owner);
  std::unique_ptr<TzrSqlNonJoinTableTerm> NonJoinTableTerm(TzrSqlNode* owner);
  std::unique_ptr<TzrSqlNonJoinTablePrimary> NonJoinTablePrimary(TzrSqlNode* owner);
  std::unique_ptr<TzrSqlValueList> ValueList(TzrSqlNode* owner);
  std::unique_ptr<TzrSqlNodeList> NameList(TzrSqlNode* owner);
  std::unique_ptr<TzrSqlSELECT> SelectStatement(TzrSqlNode* owner);
  void Selection(TzrSqlSelectionList& list);
  std::unique_ptr<TzrSqlOrderItem> OrderItem(TzrSqlNode* owner);
  std::unique_ptr<TzrSqlCondExp> CondExp(TzrSqlNode* owner);
  std::unique_ptr<TzrSqlCondTerm> CondTerm(TzrSqlNode* owner);
  std::unique_ptr<TzrSqlCondFactor> CondFactor(TzrSqlNode* owner);
  std::unique_ptr<TzrSqlCP> CondPrimary(TzrSqlNode* owner);
  std::unique_ptr<TzrSqlCP> Predicate(TzrSqlNode* owner, std::unique_ptr<TzrSqlSimpleExpression> left);
  std::unique_ptr<TzrSqlAllOrAnyClause> AllOrAnyClause(TzrSqlNode* owner);
  std::unique_ptr<TzrSqlSimpleExpression> SimpleExpression(TzrSqlNode* owner);
  std::unique_ptr<TzrSqlTerm> Term(TzrSqlNode* owner);
  std::unique_ptr<TzrSqlFac> Factor(TzrSqlNode* owner);
  std::unique_ptr<TzrSqlFieldRef> FieldRef(TzrSqlNode* owner);
  std::unique_ptr<TzrSqlAggregate> Aggregate(TzrSqlNode* owner);
  std::unique_ptr<TzrSqlLiteral> Literal(TzrSqlNode* owner);
  std::unique_ptr<TzrSqlSimpleFunc> ScalarFunction(TzrSqlNode* owner);
  std::unique_ptr<TzrSqlSimpleFunc> CaseExpression(TzrSqlNode* owner);
  std::unique_ptr<TzrSqlSimpleFunc> CastExpression(TzrSqlNode* owner);
  struct TypeSpec {
    TzrFieldType type = zrtInt32;
    int32_t size = 0;
    int32_t decimals = 0;
  };
  TypeSpec DataType();
  int32_t IntegerValue();  // a type's size or decimals; error 204 (and 0) past 32 bits
  std::string SQLName();
  std::string LastOfDottedName();  // name [ "." name ], the last part
  std::unique_ptr<TzrSqlColumn> ColumnName(TzrSqlNode* owner);

  TzrsqlParserScanner scanner_;
  std::unique_ptr<TzrSqlBlock> block_;
  int sym_ = zsymEOF;
  int depth_ = 0;
  bool aborted_ = false;                  // nested too deeply: reads no more symbols
  std::vector<TzrSqlSELECT*> selects_;    // the SELECTs being read, innermost last
  const std::vector<SymSet>& sets_;  // built once, shared by every parser
};
