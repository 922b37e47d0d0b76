// The SQL scanner: symbols with their positions, comments, keywords and
// bookmarks; the name helpers used when nodes print SQL.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zrsqlNames.h"
#include "zrsqlScanner.h"

namespace {

// Scans short SQL texts whole and compares the symbols found with lists written by hand. ScanAll
// loads a text, resets the scanner and calls Get until zsymEOF, copying each symbol's kind, text
// and position into a Sym; Symbols keeps the kinds alone for the table-driven tests. The bookmark
// test takes ScanAll's list as its reference and drives scanners of its own against it. The last
// test needs no scanner: it checks the helpers that build or split names.
struct Sym {
  int sym;
  std::string text;
  TSymbolPosition pos;
};

// Scans text the way the parser does (text plus its terminating zero).
std::vector<Sym> ScanAll(const std::string& text, TzrsqlParserScanner& s) {
  s.SourceStream() = text;
  s.SourceStream().push_back('\0');
  s.Reset();
  std::vector<Sym> out;
  // The bound makes a scanner that never reaches the end fail its test instead of hanging. A text
  // of 1000 or more symbols would be cut here and lack its closing zsymEOF.
  for (int guard = 0; guard < 1000; ++guard) {
    const int sym = s.Get();
    // After Get, NextSymbol describes the symbol just returned, so kind, text and position belong
    // together.
    out.push_back({sym, s.GetSymbolText(s.NextSymbol()), s.NextSymbol()});
    if (sym == zsymEOF) break;
  }
  return out;
}

std::vector<Sym> ScanAll(const std::string& text) {
  TzrsqlParserScanner s;
  return ScanAll(text, s);
}

// The closing zsymEOF stays in the list, so each expected row has to end with it.
std::vector<int> Symbols(const std::string& text) {
  std::vector<int> r;
  for (const Sym& s : ScanAll(text)) r.push_back(s.sym);
  return r;
}

// An exponent needs a fraction before it: "1E5" is the integer 1 and the identifier E5, while
// "1.5E" without digits is one zsymNoSym. "12." gives a single zsymPoint with no integer before
// it. A quote left open swallows the rest, leaving only zsymEOF.
TEST(SqlScanner, SymbolsOfEveryState) {
  struct Case {
    std::string text;
    std::vector<int> syms;
  };
  const std::vector<Case> cases = {
      {"select Select SELECT", {zsymSELECT, zsymSELECT, zsymSELECT, zsymEOF}},
      {"abc a$b! @x \\y _z {w", {zsymIdent, zsymIdent, zsymIdent, zsymIdent, zsymIdent, zsymIdent, zsymEOF}},
      {"#L #t #i #S #b #TEMP system_row#", {zsymDirL, zsymDirT, zsymDirI, zsymDirS, zsymDirB, zsymIdent,
                                           zsymSYSTEM_ROW, zsymEOF}},
      {"12 12.5 .5 1.5E-3 1.0E+2 2.0E7", {zsymInteger, zsymFloat, zsymFloat, zsymFloat, zsymFloat, zsymFloat,
                                         zsymEOF}},
      {"1E5", {zsymInteger, zsymIdent, zsymEOF}},
      {"12. x", {zsymPoint, zsymIdent, zsymEOF}},
      {"1.5E 1.5E+", {zsymNoSym, zsymNoSym, zsymEOF}},
      {"'it''s' 'a'", {zsymSQLString, zsymSQLString, zsymEOF}},
      {"\"a b\"\"c\"", {zsymSQLNameString, zsymSQLNameString, zsymEOF}},
      {"[0aFF]", {zsymBlobString, zsymEOF}},
      // An unfinished BLOB string ends before the "]", which then scans alone.
      {"[]", {zsymNoSym, zsymNoSym, zsymEOF}},
      {"[0] [abc]", {zsymNoSym, zsymNoSym, zsymNoSym, zsymNoSym, zsymEOF}},
      {"+-;=(),.*/?", {zsymPlus, zsymMinus, zsymSemicolon, zsymEqual, zsymLParen, zsymRParen, zsymComma,
                       zsymPoint, zsymStar, zsymSlash, zsymQuestion, zsymEOF}},
      {"< <= <> > >= % %% || |", {zsymLess, zsymLessEqual, zsymNotEqual, zsymGreater, zsymGreaterEqual,
                                  zsymPercent, zsymDoublePercent, zsymConcat, zsymNoSym, zsymEOF}},
      {"& : ]", {zsymNoSym, zsymNoSym, zsymNoSym, zsymEOF}},
      {"'open", {zsymEOF}},
      {"\"open", {zsymEOF}},
      {"", {zsymEOF}},
  };
  for (const Case& c : cases) EXPECT_EQ(Symbols(c.text), c.syms) << "text: " << c.text;
}

TEST(SqlScanner, CommentRules) {
  struct Case {
    std::string text;
    std::vector<int> syms;
  };
  const std::vector<Case> cases = {
      {"a--c\r b", {zsymIdent, zsymIdent, zsymEOF}},
      {"a//c\r\nb", {zsymIdent, zsymIdent, zsymEOF}},
      {"a--c\nb", {zsymIdent, zsymEOF}},     // a lone line feed does not end a line comment
      {"a -- c", {zsymIdent, zsymEOF}},      // runs to the end of the text
      {"a - - b", {zsymIdent, zsymMinus, zsymMinus, zsymIdent, zsymEOF}},
      {"a /*x /* y*/ b */", {zsymIdent, zsymIdent, zsymStar, zsymSlash, zsymEOF}},
      {"a /**/b/***/", {zsymIdent, zsymIdent, zsymEOF}},
      {"a /* open", {zsymIdent, zsymEOF}},
      {"a/b-c", {zsymIdent, zsymSlash, zsymIdent, zsymMinus, zsymIdent, zsymEOF}},
      {"-\r\n-", {zsymMinus, zsymMinus, zsymEOF}},
  };
  for (const Case& c : cases) EXPECT_EQ(Symbols(c.text), c.syms) << "text: " << c.text;
}

TEST(SqlScanner, TextsAndPositions) {
  // Col is counted from the line break that began the line: Pos + 2 on the
  // first line, 2 for a line's first character after CR LF, 1 after a lone LF.
  const auto syms = ScanAll("Sel 'a''b'\r\n  x\n[0aFF] /*c\r*/ y");
  // Stops the test here on a wrong count, since the lines below index up to syms[5].
  ASSERT_EQ(syms.size(), 6u);
  EXPECT_EQ(syms[0].text, "Sel");
  EXPECT_EQ(syms[0].pos, (TSymbolPosition{1, 2, 3, 0}));
  EXPECT_EQ(syms[1].sym, zsymSQLString);
  EXPECT_EQ(syms[1].text, "'a''b'");
  // The text stays raw: the length 6 counts the outer quotes and both halves of the doubled one.
  EXPECT_EQ(syms[1].pos, (TSymbolPosition{1, 6, 6, 4}));
  EXPECT_EQ(syms[2].text, "x");
  // x is at offset 14 and the CR of its line break at 10, so Col is 14 - 10 = 4.
  EXPECT_EQ(syms[2].pos, (TSymbolPosition{2, 4, 1, 14}));
  EXPECT_EQ(syms[3].sym, zsymBlobString);
  EXPECT_EQ(syms[3].text, "[0aFF]");
  EXPECT_EQ(syms[3].pos, (TSymbolPosition{3, 1, 6, 16}));
  EXPECT_EQ(syms[4].text, "y");
  EXPECT_EQ(syms[4].pos, (TSymbolPosition{4, 4, 1, 30}));
  EXPECT_EQ(syms[5].sym, zsymEOF);
}

// Reserved words are fewer than keywords: FLOAT has its own symbol but is not reserved. Both
// lookups ignore case. Adding or removing a keyword changes the count expected here.
TEST(SqlScanner, KeywordTableAndReservedWords) {
  EXPECT_EQ(TzrsqlParserScanner::KeywordCount(), 170);
  EXPECT_EQ(TzrsqlParserScanner::KeywordSymbol("cascade"), zsymCASCADE);
  EXPECT_EQ(TzrsqlParserScanner::KeywordSymbol("Float"), zsymFLOAT);
  EXPECT_EQ(TzrsqlParserScanner::KeywordSymbol("Name"), zsymIdent);
  EXPECT_TRUE(IsReservedWord("user"));
  EXPECT_TRUE(IsReservedWord("Select"));
  EXPECT_FALSE(IsReservedWord("Name"));
  EXPECT_FALSE(IsReservedWord("Float"));
  EXPECT_FALSE(IsReservedWord("SYSTEM_ROW#"));
  EXPECT_FALSE(IsReservedWord("#L"));
}

TEST(SqlScanner, BookmarkRestoredAtAnySymbolGivesTheSameFollowingSymbols) {
  const std::string text = "SELECT a.b, 'x''y' -- c\r\nFROM [00ff] /* z */ WHERE q >= 1.5E3\nAND \"n m\" % ?";
  const auto all = ScanAll(text);
  // The final zsymEOF is left out as a restore point because no symbol follows it.
  for (size_t at = 0; at + 1 < all.size(); ++at) {
    TzrsqlParserScanner s;
    s.SourceStream() = text;
    s.SourceStream().push_back('\0');
    s.Reset();
    for (size_t i = 0; i <= at; ++i) s.Get();
    const std::string mark = s.GetBookmark();
    // Moves the scanner well past the mark, so the symbols compared below can only match if
    // GotoBookmark really brings it back.
    for (size_t i = at + 1; i < all.size(); ++i) s.Get();  // run to the end
    s.GotoBookmark(mark);
    for (size_t i = at + 1; i < all.size(); ++i) {
      const int sym = s.Get();
      EXPECT_EQ(sym, all[i].sym) << "restored after symbol " << at;
      EXPECT_EQ(s.NextSymbol(), all[i].pos) << "restored after symbol " << at;
    }
  }
}

TEST(SqlScanner, BadBookmarksAreRefused) {
  TzrsqlParserScanner s;
  EXPECT_THROW(s.GotoBookmark("1 2 x 4"), ECocoBookmark);
  EXPECT_THROW(s.GotoBookmark("1 2 3 4 5 6 7 8 9 10 11 12 13 14 "), ECocoBookmark);
  EXPECT_THROW(s.GotoBookmark(""), ECocoBookmark);
}

// The type names begin with a space, ready to follow a column name. The size shows for the string
// types only; REAL shows the second argument instead, when it is not zero.
TEST(SqlNames, TypeNamesAndHelpers) {
  EXPECT_EQ(SqlTypeName(zrtShortString, 0, 30), " STRING(30)");
  EXPECT_EQ(SqlTypeName(zrtDouble, 0, 8), " REAL");
  EXPECT_EQ(SqlTypeName(zrtDouble, 2, 8), " REAL(2)");
  EXPECT_EQ(SqlTypeName(zrtByteArray, 0, 16), " BYTEARRAY");
  EXPECT_EQ(SqlTypeName(zrtWideString, 0, 5), " NVARCHAR(5)");
  EXPECT_EQ(SqlTypeName(static_cast<TzrFieldType>(40), 0, 0), "");
  EXPECT_EQ(Dequote("\"User\""), "User");
  EXPECT_EQ(Dequote("'abc'"), "abc");
  EXPECT_EQ(Dequote("'abc"), "'abc");
  // A lone quote is both first and last character, so it counts as a matching pair and nothing
  // remains; "'abc" above has no closing quote and is left as it is.
  EXPECT_EQ(Dequote("'"), "");
  EXPECT_EQ(Dequote(""), "");
  std::string l, r;
  SplitAt('.', "t.c", l, r);
  EXPECT_EQ(l, "t");
  EXPECT_EQ(r, "c");
  // Without a separator the whole text goes to the right part, and the left one is cleared of the
  // "t" from the call before.
  SplitAt('.', "c", l, r);
  EXPECT_EQ(l, "");
  EXPECT_EQ(r, "c");
  // Positions count from 1, which leaves 0 to mean not found.
  EXPECT_EQ(CharPos('x', ""), 0);
  EXPECT_EQ(CharPos('c', "abc"), 3);
  std::string after, before;
  // The part after the separator comes first in the arguments, the reverse of SplitAt.
  SplitUpperName('.', "tab.Col", after, before);
  EXPECT_EQ(before, "TAB");
  EXPECT_EQ(after, "COL");
  EXPECT_EQ(TableDisplayName("TProperty", "p", 0x1F), "TProperty (p)");
  // Only a table with no name shows its number, in hexadecimal without leading zeros: 0x00AB12
  // gives AB12.
  EXPECT_EQ(TableDisplayName("", "", 0x00AB12), "#INTERNAL_AB12");
  EXPECT_EQ(AliasSuffix("a"), " (a)");
  EXPECT_EQ(AliasSuffix(""), "");
}

}  // namespace
