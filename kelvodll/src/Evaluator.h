// A small recursive-descent evaluator of arithmetic expressions over doubles
// with named variables: + - * / ^ and parentheses, one optional sign per
// operand. Used for retail-zoning expressions in the variable r and for the
// amounts of tenant rent steps (erv*1.1, current+500).
//
// The evaluator reports no errors: a malformed text yields whatever part of
// it could be read (5% gives 5, 1,000 gives 1, (2+3 gives 5, 2=3 gives 2),
// also when it nests deeper than kMaxExpressionDepth.
//
// Thread safety: the evaluator keeps one library-wide cursor, symbol table
// and token; only one thread (the UI thread) evaluates. An evaluation saves
// the state it finds and puts it back when it ends, also when it ends by an
// exception, so the library-wide state is never left half-way through a text.
#pragma once

#include <cstdint>

enum PSymbolType : int32_t { symNone = 0, symInt = 1, symLong = 2, symDouble = 3 };

// One entry of a symbol table. A table ends at the first entry whose slName
// or slPtr is null. slType symDouble reads *slPtr as a double, symInt and
// symLong as a 32-bit signed integer; other types yield 0. The caller owns
// the table and the variables; the evaluator only reads them.
struct PSymbol {
  const char* slName;
  void* slPtr;
  int32_t slType;
};

// Evaluates `text` with the variables of `table` (which may be null).
// - null text: returns 0 and leaves *result untouched;
// - a text whose first token is empty (empty, only blanks, or a first
//   character that begins no token): *result = 0, returns 0;
// - otherwise *result = the value of the expression and returns non-zero.
int EvaluateExpression(const char* text, double* result, const PSymbol* table);

// The evaluator's library-wide state, exposed for tests that check it is left
// as it was found.
struct PEvaluatorState {
  const char* position;   // current position in the text
  const PSymbol* table;   // current symbol table
  char token[80];         // current token: at most 79 characters and NUL
  int tokenLength;        // characters of the text the token took
  int32_t tokenType;      // 0 none, 1 delimiter, 2 variable, 3 number
  int depth;              // nested parentheses and exponents being read
  bool stopped;           // the nesting bound was reached: no further token is read
};

// Nesting deeper than this (parentheses and "^" exponents together) ends the
// evaluation where it is reached, as a character that begins no token would:
// the value is what was read up to there. Keeps the evaluator's recursion,
// and so its stack, bounded for any text.
constexpr int kMaxExpressionDepth = 200;
const PEvaluatorState& EvaluatorStateForTest();
