#include "Evaluator.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace {

enum TokenType : int32_t { kNone = 0, kDelimiter = 1, kVariable = 2, kNumber = 3 };

PEvaluatorState g_state = {nullptr, nullptr, {0}, 0, kNone, 0, false};

// Restores the state found on entry when the evaluation ends, by return or by
// exception, so a nested or aborted evaluation never leaves the library-wide
// cursor pointing into a text that is gone.
class StateGuard {
 public:
  StateGuard() : saved_(g_state) {}
  ~StateGuard() { g_state = saved_; }
  StateGuard(const StateGuard&) = delete;
  StateGuard& operator=(const StateGuard&) = delete;

 private:
  PEvaluatorState saved_;
};

// Character classes of the C locale, independent of the process locale.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsDelimiter(char c) { return c != 0 && std::strchr("+-*/^=()", c) != nullptr; }
// A variable or number token ends here (a line feed does not end it).
bool EndsToken(char c) {
  return c == 0 || c == '\t' || c == '\r' || std::strchr(" +-/*%^=()", c) != nullptr;
}

bool TokenIs(char c) {
  return g_state.tokenType == kDelimiter && g_state.token[0] == c && g_state.token[1] == 0;
}

// Does nothing: the evaluator reports no errors (1: missing ")" or bad
// variable name; 0: missing operand).
void ParseError(int /*code*/) {}

void NextToken() {
  g_state.token[0] = 0;
  g_state.tokenType = kNone;
  g_state.tokenLength = 0;
  const char*& p = g_state.position;
  if (g_state.stopped || *p == 0) return;
  while (IsSpace(*p)) ++p;
  if (*p == 0) return;
  if (IsDelimiter(*p)) {
    g_state.token[0] = *p;
    g_state.token[1] = 0;
    g_state.tokenType = kDelimiter;
    g_state.tokenLength = 1;
    ++p;
    return;
  }
  if (IsAlpha(*p) || IsDigit(*p)) {
    g_state.tokenType = IsAlpha(*p) ? kVariable : kNumber;
    // The buffer keeps at most 79 characters; a longer token is cut there
    // but the cursor still moves over the whole of it.
    int n = 0, kept = 0;
    while (!EndsToken(p[n])) {
      if (kept < static_cast<int>(sizeof g_state.token) - 1) g_state.token[kept++] = p[n];
      ++n;
    }
    g_state.token[kept] = 0;
    g_state.tokenLength = n;
    p += n;
  }
}

void PutBack() { g_state.position -= g_state.tokenLength; }

double LookUpVariable(const char* name) {
  if (!IsAlpha(name[0])) {
    ParseError(1);
    return 0.0;
  }
  for (const PSymbol* s = g_state.table; s && s->slName && s->slPtr; ++s) {
    const char* a = s->slName;
    const char* b = name;
    while (*a && Lower(*a) == Lower(*b)) ++a, ++b;
    if (*a || *b) continue;
    switch (s->slType) {
      case symDouble: return *static_cast<const double*>(s->slPtr);
      case symInt:
      case symLong: return static_cast<double>(*static_cast<const int32_t*>(s->slPtr));
      default: return 0.0;
    }
  }
  return 0.0;
}

// The longest numeric prefix of the token (1.5e3 is 1500, 12abc is 12,
// 1.2.3 is 1.2), read without regard to the process locale.
double NumberValue(const char* token) {
  double v = 0.0;
  std::from_chars(token, token + std::strlen(token), v);
  return v;
}

void ParseSum(double* value);

// One more level of nesting for the reader below; past the bound the
// evaluation stops there, with the current token dropped.
class Nesting {
 public:
  Nesting() : ok_(++g_state.depth <= kMaxExpressionDepth) {
    if (!ok_) {
      g_state.stopped = true;
      g_state.token[0] = 0;
      g_state.tokenType = kNone;
      g_state.tokenLength = 0;
    }
  }
  ~Nesting() { --g_state.depth; }
  Nesting(const Nesting&) = delete;
  Nesting& operator=(const Nesting&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

void ParsePrimary(double* value) {
  if (g_state.tokenType == kVariable) {
    *value = LookUpVariable(g_state.token);
    NextToken();
  } else if (g_state.tokenType == kNumber) {
    *value = NumberValue(g_state.token);
    NextToken();
  } else {
    ParseError(0);
  }
}

void ParseParenthesis(double* value) {
  if (TokenIs('(')) {
    Nesting nesting;
    if (!nesting.ok()) return;
    NextToken();
    ParseSum(value);
    if (!TokenIs(')')) ParseError(1);
    NextToken();
  } else {
    ParsePrimary(value);
  }
}

void ParseUnary(double* value) {
  char sign = 0;
  if (TokenIs('+') || TokenIs('-')) {
    sign = g_state.token[0];
    NextToken();
  }
  ParseParenthesis(value);
  if (sign == '-') *value = -*value;
}

void ParsePower(double* value) {
  ParseUnary(value);
  if (TokenIs('^')) {
    Nesting nesting;
    if (!nesting.ok()) return;
    NextToken();
    double exponent = 0.0;  // a missing exponent counts as 0
    ParsePower(&exponent);
    if (exponent == 0.0) {
      *value = 1.0;
    } else {
      *value = std::pow(*value, exponent);
    }
  }
}

void ParseProduct(double* value) {
  ParsePower(value);
  while (TokenIs('*') || TokenIs('/')) {
    char op = g_state.token[0];
    NextToken();
    double right = 0.0;  // a missing operand counts as 0
    ParsePower(&right);
    if (op == '*') {
      *value *= right;
    } else if (right == 0.0) {
      *value = 0.0;
    } else {
      *value /= right;
    }
  }
}

void ParseSum(double* value) {
  ParseProduct(value);
  while (TokenIs('+') || TokenIs('-')) {
    char op = g_state.token[0];
    NextToken();
    double right = 0.0;  // a missing operand counts as 0
    ParseProduct(&right);
    if (op == '+') {
      *value += right;
    } else {
      *value -= right;
    }
  }
}

}  // namespace

int EvaluateExpression(const char* text, double* result, const PSymbol* table) {
  if (text == nullptr) return 0;
  StateGuard guard;
  g_state.position = text;
  g_state.table = table;
  g_state.depth = 0;
  g_state.stopped = false;
  NextToken();
  if (g_state.token[0] == 0) {
    *result = 0.0;
    return 0;
  }
  double value = 0.0;
  ParseSum(&value);
  PutBack();
  *result = value;
  return 1;
}

const PEvaluatorState& EvaluatorStateForTest() { return g_state; }
