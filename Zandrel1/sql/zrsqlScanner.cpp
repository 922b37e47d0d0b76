/*
 * Splits SQL text into symbols with a hand-run automaton. Get skips control characters, blanks and
 * comments, moves the lookahead symbol into currSymbol_, picks a state from the next character and
 * reads on until a state returns a symbol number. Words end in CheckLiteral, which tells keywords
 * from identifiers through the table KeywordSymbol also searches. Between calls ch_ holds the
 * first character not yet taken, at bufferPosition_; code that reads too far steps back to keep
 * that true.
 */
#include "zrsqlScanner.h"

#include <array>
#include <string_view>
#include <vector>

namespace {

// Has no case in Get's switch, so a character left at this value, such as '&' or ':', comes back
// as zsymNoSym with length 1.
constexpr uint8_t kNoState = 37;

// Automaton state for each first character.
std::array<uint8_t, 256> MakeStartTable() {
  std::array<uint8_t, 256> t{};
  t.fill(kNoState);
  t[0] = 36;
  t['!'] = 1;
  t['"'] = 8;
  t['#'] = 1;
  t['$'] = 1;
  t['%'] = 30;
  t['\''] = 7;
  t['('] = 21;
  t[')'] = 22;
  t['*'] = 24;
  t['+'] = 17;
  t[','] = 23;
  t['-'] = 18;
  t['.'] = 2;
  t['/'] = 34;
  for (int c = '0'; c <= '9'; ++c) t[c] = 15;
  t[';'] = 19;
  t['<'] = 25;
  t['='] = 20;
  t['>'] = 27;
  t['?'] = 35;
  for (int c = '@'; c <= 'Z'; ++c) t[c] = 1;
  t['['] = 10;
  t['\\'] = 1;
  for (int c = 94; c <= 123; ++c) t[c] = 1;
  t['|'] = 32;
  for (int c = 125; c <= 255; ++c) t[c] = 1;
  return t;
}
const std::array<uint8_t, 256> kStartState = MakeStartTable();

// The characters that MakeStartTable sends to state 1, plus the digits: a name may hold a digit
// but not begin with one. Change both together.
bool IsIdentChar(uint8_t c) {
  return c == '!' || c == '#' || c == '$' || (c >= '0' && c <= '9') || (c >= '@' && c <= 'Z') || c == '\\' ||
         (c >= 94 && c <= 123) || c >= 125;
}
bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(uint8_t c) { return IsDigit(c) || (c >= 'A' && c <= 'F'); }

// The text is a view into kzrSqlSymbolText, not a copy.
struct Keyword {
  std::string_view text;
  int sym;
};

// Keywords by first character: every literal symbol that begins with "#" or a
// letter (the operators are scanned by the automaton).
const std::array<std::vector<Keyword>, 256>& KeywordTable() {
  static const std::array<std::vector<Keyword>, 256> table = [] {
    std::array<std::vector<Keyword>, 256> t;
    for (int i = 0; i < 189; ++i) {
      const std::string_view w = kzrSqlSymbolText[i];
      const auto c = static_cast<uint8_t>(w[0]);
      // A symbol's number is its position in kzrSqlSymbolText plus 7, so reordering that table
      // renumbers the keywords.
      if (c == '#' || (c >= 'A' && c <= 'Z')) t[c].push_back({w, i + 7});
    }
    return t;
  }();
  return table;
}

}  // namespace

TzrsqlParserScanner::TzrsqlParserScanner() = default;

int TzrsqlParserScanner::KeywordCount() {
  int n = 0;
  for (const auto& list : KeywordTable()) n += static_cast<int>(list.size());
  return n;
}

int TzrsqlParserScanner::KeywordSymbol(std::string_view name) {
  // Also guards name[0] below.
  if (name.empty()) return zsymIdent;
  auto up = [](char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  };
  for (const Keyword& k : KeywordTable()[static_cast<uint8_t>(up(name[0]))]) {
    if (k.text.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) same = up(name[i]) == k.text[i];
    if (same) return k.sym;
  }
  return zsymIdent;
}

// Runs once the whole word is read, when Len is final. Lengths must agree, so a longer word that
// merely begins with a keyword keeps sym.
int TzrsqlParserScanner::CheckLiteral(int sym) const {
  const int32_t len = nextSymbol_.Len;
  const uint8_t first = UpperCharAt(startOfSymbol_);
  for (const Keyword& k : KeywordTable()[first]) {
    if (static_cast<int32_t>(k.text.size()) != len) continue;
    bool same = true;
    for (int32_t i = 0; i < len && same; ++i)
      same = UpperCharAt(startOfSymbol_ + i) == static_cast<uint8_t>(k.text[static_cast<size_t>(i)]);
    if (same) return k.sym;
  }
  return sym;
}

// True when a comment was skipped. False has two meanings: no comment starts here and the position
// is restored, or the text ended inside one, leaving ch_ at 0 so that Get reports zsymEOF.
bool TzrsqlParserScanner::Comment() {
  const int32_t line0 = currLine_;
  const int32_t lineStart0 = startOfLine_;
  const uint8_t first = ch_;
  NextCh();
  if ((first == '/' && ch_ == '/') || (first == '-' && ch_ == '-')) {
    NextCh();
    for (;;) {
      if (ch_ == 13) {
        commentLines_ = currLine_ - line0;
        NextCh();
        return true;
      }
      if (ch_ == 0) return false;
      NextCh();
    }
  }
  if (first == '/' && ch_ == '*') {
    NextCh();
    for (;;) {
      if (ch_ == 0) return false;
      if (ch_ == '*') {
        NextCh();
        if (ch_ == '/') {
          NextCh();
          return true;
        }
        continue;
      }
      NextCh();
    }
  }
  // Not a comment: step back so that the character is scanned as an operator.
  --bufferPosition_;
  ch_ = first;
  currLine_ = line0;
  startOfLine_ = lineStart0;
  return false;
}

int TzrsqlParserScanner::Get() {
  for (;;) {
    while (ch_ >= 1 && ch_ <= 32) NextCh();
    // Goes round again because blanks or another comment may follow.
    if ((ch_ == '-' || ch_ == '/') && Comment()) continue;
    break;
  }
  currSymbol_ = nextSymbol_;
  nextSymbol_ = {currLine_, bufferPosition_ - startOfLine_, 0, bufferPosition_};
  startOfSymbol_ = bufferPosition_;
  int state = kStartState[ch_];
  for (;;) {
    // The state already accounts for the character before this one. A state that returns leaves c
    // for the next symbol, outside Len: "<=" goes 25, 26 and returns on the second pass with Len
    // 2.
    NextCh();
    ++nextSymbol_.Len;
    // States 7 and 8 accept every character, so this is what stops an unclosed quote; it yields
    // zsymEOF, not a string.
    if (bufferPosition_ > sourceLength_) {
      ch_ = 0;
      --bufferPosition_;
      return zsymEOF;
    }
    const uint8_t c = ch_;
    switch (state) {
      case 1:
        if (IsIdentChar(c)) break;
        return CheckLiteral(zsymIdent);
      // Entered by a leading point or from state 15, so ".5" and "1.5" both go on to state 3.
      case 2:
        if (IsDigit(c)) {
          state = 3;
          break;
        }
        return zsymPoint;
      case 3:
        if (IsDigit(c)) break;
        if (c == 'E') {
          state = 4;
          break;
        }
        return zsymFloat;
      // An exponent needs a digit, with or without a sign before it: "1.5E+3" runs 15, 2, 3, 4, 5,
      // 6.
      case 4:
        if (IsDigit(c)) {
          state = 6;
          break;
        }
        if (c == '+' || c == '-') {
          state = 5;
          break;
        }
        return zsymNoSym;
      case 5:
        if (IsDigit(c)) {
          state = 6;
          break;
        }
        return zsymNoSym;
      case 6:
        if (IsDigit(c)) break;
        return zsymFloat;
      case 7:
        if (c == '\'') state = 16;
        break;
      case 8:
        if (c == '"') state = 9;
        break;
      // The closing quote is already counted; unlike state 16, a doubled quote does not continue
      // the name.
      case 9:
        return zsymSQLNameString;
      case 10:
        if (IsHexDigit(c)) {
          state = 11;
          break;
        }
        return zsymNoSym;
      case 11:
        if (IsHexDigit(c)) {
          state = 12;
          break;
        }
        return zsymNoSym;
      // A whole number of bytes has been read, the one place ']' may close. "[0AFF]" runs 10, 11,
      // 12, 13, 12, 14, while "[0AF]" fails in state 13.
      case 12:
        if (IsHexDigit(c)) {
          state = 13;
          break;
        }
        if (c == ']') {
          state = 14;
          break;
        }
        return zsymNoSym;
      case 13:
        if (IsHexDigit(c)) {
          state = 12;
          break;
        }
        return zsymNoSym;
      case 14:
        return zsymBlobString;
      case 15:
        if (IsDigit(c)) break;
        if (c == '.') {
          state = 2;
          break;
        }
        return zsymInteger;
      // A second quote right after the first is part of the string and returns to state 7; the
      // symbol's text keeps both.
      case 16:
        if (c == '\'') {
          state = 7;
          break;
        }
        return zsymSQLString;
      case 17: return zsymPlus;
      case 18: return zsymMinus;
      case 19: return zsymSemicolon;
      case 20: return zsymEqual;
      case 21: return zsymLParen;
      case 22: return zsymRParen;
      case 23: return zsymComma;
      case 24: return zsymStar;
      case 25:
        if (c == '=') {
          state = 26;
          break;
        }
        if (c == '>') {
          state = 29;
          break;
        }
        return zsymLess;
      case 26: return zsymLessEqual;
      case 27:
        if (c == '=') {
          state = 28;
          break;
        }
        return zsymGreater;
      case 28: return zsymGreaterEqual;
      case 29: return zsymNotEqual;
      case 30:
        if (c == '%') {
          state = 31;
          break;
        }
        return zsymPercent;
      case 31: return zsymDoublePercent;
      case 32:
        if (c == '|') {
          state = 33;
          break;
        }
        return zsymNoSym;
      case 33: return zsymConcat;
      case 34: return zsymSlash;
      case 35: return zsymQuestion;
      // Steps back over the advance made above, so that further calls return zsymEOF again.
      case 36:
        ch_ = 0;
        --bufferPosition_;
        return zsymEOF;
      default:
        return zsymNoSym;
    }
  }
}
