// zrsqlScanner: the scanner of the SQL dialect.
//
// A table-driven automaton over the upper-cased source: names, numbers,
// quoted strings and names, hexadecimal BLOB strings, keywords, directives and
// operators (symbol numbers in zrsqlSymbols.h), each with its position.
// Comments: "--" and "//" run to the next carriage return (a lone line feed
// does not end them); "/*" runs to the first "*/" (no nesting).
#pragma once

#include "zrsqlCocoBase.h"
#include "zrsqlSymbols.h"

class TzrsqlParserScanner final : public TCocoRScanner {
 public:
  TzrsqlParserScanner();
  int Get() override;

  // The keyword symbol of a name (compared ignoring case), or zsymIdent.
  static int KeywordSymbol(std::string_view name);
  // Number of entries of the keyword table.
  static int KeywordCount();

 private:
  bool Comment();
  int CheckLiteral(int sym) const;
};
