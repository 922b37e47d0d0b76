#include "zrllCollation.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <string>

using namespace zr;

TEST(Cp1252, EveryByteRoundTripsThroughUtf16) {
  for (int c = 0; c < 256; ++c)
    EXPECT_EQ(Utf16ToCp1252(Cp1252ToUtf16(static_cast<unsigned char>(c))), c) << c;
}

TEST(Cp1252, HighCharactersMapToTheirUnicodePoints) {
  EXPECT_EQ(Cp1252ToUtf16(0x80), u'\u20AC');  // euro sign
  EXPECT_EQ(Cp1252ToUtf16(0x9F), u'\u0178');  // Y with diaeresis
  EXPECT_EQ(Cp1252ToUtf16(0xE9), u'\u00E9');  // e acute
  EXPECT_EQ(Utf16ToCp1252(u'\u20AC'), 0x80);
  EXPECT_EQ(Utf16ToCp1252(u'\u4E00'), '?');  // no 1252 character
  EXPECT_EQ(Utf16ToCp1252(u'\u0080'), '?');  // C1 control that 1252 replaced by the euro
}

TEST(Cp1252, LowerCase) {
  struct Case { unsigned char in, out; } cases[] = {
      {'A', 'a'}, {'Z', 'z'}, {'a', 'a'}, {'1', '1'}, {0xC0, 0xE0}, {0xDE, 0xFE},
      {0xD7, 0xD7},  // multiplication sign has no lower case
      {0x8A, 0x9A}, {0x8C, 0x9C}, {0x8E, 0x9E}, {0x9F, 0xFF}, {0xDF, 0xDF},
  };
  for (auto c : cases) EXPECT_EQ(Cp1252Lower(c.in), c.out) << int(c.in);
}

TEST(Collation, PlaceholdersResolveToTheFixedDefault) {
  EXPECT_EQ(ResolveLocaleId(2048), 0x0809);
  EXPECT_EQ(ResolveLocaleId(1024), 0x0809);
  EXPECT_EQ(ResolveLocaleId(0x0407), 0x0407);
}

TEST(Collation, CompareTableUnderFlags) {
  const int32_t en = 0x0809, de = 0x0407, sv = 0x041D;
  struct Case {
    int32_t lcid;
    uint32_t flags;
    const char* a;
    const char* b;
    int expected;
  } cases[] = {
      {en, 0, "a", "B", -1},                        // dictionary order, not byte order
      {en, 0, "abc", "ABC", -1},                    // lower case first at the tertiary level
      {en, zrCmpIgnoreCase, "abc", "ABC", 0},
      {en, 0, "e", "\xE9", -1},                     // e < e acute
      {en, 0, "\xE9", "f", -1},                     // e acute < f
      {en, zrCmpIgnoreNonSpace, "resume", "r\xE9sum\xE9", 0},
      {en, zrCmpIgnoreNonSpace, "resume", "RESUME", -1},  // case still counts
      {en, zrCmpIgnoreSymbols, "co-op", "coop", 0},
      // Word sort: hyphens and apostrophes count last, so co-op stays
      // beside coop and after coat; string sort takes them for symbols.
      {en, 0, "coat", "co-op", -1},
      {en, 0, "coop", "co-op", -1},
      {en, 0, "co-op", "coopers", -1},
      {en, 0, "its", "it's", -1},
      {en, 0, "co-op", "co'op", -1},               // both marked: the collator on the whole texts
      {en, zrCmpIgnoreCase, "Co-op", "co-op", 0},
      {en, zrCmpStringSort, "co-op", "coat", -1},
      {en, zrCmpStringSort, "co-op", "coop", -1},
      {en, 0, "", "a", -1},
      {en, 0, "same", "same", 0},
      {de, 0, "\xE4", "b", -1},                     // German: a umlaut sorts with a
      {sv, 0, "\xE4", "z", 1},                      // Swedish: a umlaut after z
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareText8(c.lcid, c.flags, c.a, c.b), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(CompareText8(c.lcid, c.flags, c.b, c.a), -c.expected) << c.b << " vs " << c.a;
  }
}

TEST(Collation, OrderDoesNotFollowTheProcessLocale) {
  const int before = CompareText8(ResolveLocaleId(2048), 0, "\xE4", "z");
  UErrorCode st = U_ZERO_ERROR;
  icu::Locale saved = icu::Locale::getDefault();
  icu::Locale::setDefault(icu::Locale("sv", "SE"), st);
  const int after = CompareText8(ResolveLocaleId(2048), 0, "\xE4", "z");
  icu::Locale::setDefault(saved, st);
  EXPECT_EQ(before, -1);
  EXPECT_EQ(after, before);
}

TEST(Collation, WideTextsAndLittleEndianReading) {
  const unsigned char bytes[] = {'a', 0, 0xAC, 0x20, 0, 0, 'x', 0};
  EXPECT_EQ(WideLengthLE(bytes, 4), 2u);
  EXPECT_EQ(WideLengthLE(bytes, 1), 1u);
  EXPECT_EQ(ReadWideLE(bytes, 2), std::u16string(u"a\u20AC"));
  EXPECT_EQ(CompareTextW(0x0809, 0, u"abc", u"abd"), -1);
  EXPECT_EQ(CompareTextW(0x0809, zrCmpIgnoreCase, u"ABC", u"abc"), 0);
}

// Sort keys order every pair as the comparison does, marks or none, under
// word sort and string sort.
TEST(Collation, SortKeysAgreeWithTheComparison) {
  const char* texts[] = {"coat", "coop", "co-op", "co'op", "Co-op", "coopers", "its", "it's", "-", "", "a-", "a"};
  for (uint32_t flags : {0u, uint32_t{zrCmpIgnoreCase}, uint32_t{zrCmpStringSort}, uint32_t{zrCmpIgnoreSymbols}}) {
    for (const char* a : texts) {
      for (const char* b : texts) {
        std::string ka, kb;
        ASSERT_TRUE(AppendSortKeyText8(0x0809, flags, a, ka));
        ASSERT_TRUE(AppendSortKeyText8(0x0809, flags, b, kb));
        const int byKeys = ka < kb ? -1 : (kb < ka ? 1 : 0);
        EXPECT_EQ(byKeys, CompareText8(0x0809, flags, a, b)) << a << " vs " << b << " flags " << flags;
      }
    }
  }
}
