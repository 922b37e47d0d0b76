// Internal to the SQL parser's units: the symbol-set numbers, the nesting
// guard and small text helpers.
#pragma once

#include <string>

#include "zrsqlParser.h"

namespace zrsql_parser_detail {

enum TzrsqlSetNumber {
  kSetEOF = 0,
  kSetLiteral = 1,
  kSetSimpleExpr = 2,
  kSetCondExp = 3,
  kSetFunction = 4,
  kSetPredicate = 5,
  kSetPredicateNotIs = 6,
  kSetComparison = 7,
  kSetAggregateArg = 8,
  kSetJoin = 9,
  kSetTableBody = 10,
  kSetMoreJoin = 11,
  kSetStatement = 12,
};

// Counts one nesting level for the lifetime of a production; ok is false when
// the text is nested too deeply (the parse then ends).
struct TzrsqlParserDepth {
  explicit TzrsqlParserDepth(TzrsqlParser& p) : parser(p), ok(p.Enter()) {}
  ~TzrsqlParserDepth() { parser.Leave(); }
  TzrsqlParser& parser;
  bool ok;
};

// The text of a quoted symbol without its first and last character.
inline std::string Unquote(const std::string& text) {
  if (text.size() < 2) return std::string();
  return text.substr(1, text.size() - 2);
}

}  // namespace zrsql_parser_detail
