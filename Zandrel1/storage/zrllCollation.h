// zrllCollation: 8-bit text handling and locale text comparison of the engine.
//
// Every 8-bit text the engine stores (field values, filter constants, key
// slots) is Windows-1252. Locale-aware comparison goes through ICU with a
// collation chosen only by the locale identifier recorded in the table
// definition and by the compare flags, never by the process locale: an
// index keeps its order when the machine's locale changes.
//
// Locale identifiers are the Windows numeric ones that table definitions
// store (0x0809 English (United Kingdom), 0x0407 German, ...). The two
// placeholders 2048 (system default) and 1024 (user default) resolve to the
// engine's fixed default locale, English (United Kingdom).
//
// Thread safety: every function here may be called from any thread. The
// collators are created once per (locale, flags) pair, kept for the process
// lifetime and only used through their const compare operation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zr {

// Locale placeholders of extended text key fields.
inline constexpr int32_t kzrLocaleSystemDefault = 2048;
inline constexpr int32_t kzrLocaleUserDefault = 1024;
// The locale both placeholders resolve to: English (United Kingdom).
inline constexpr int32_t kzrDefaultLocaleId = 0x0809;

// Compare flags (bit values as table definitions and key engines use them).
enum TzrCompareFlag : uint32_t {
  zrCmpIgnoreCase = 0x00000001,
  zrCmpIgnoreNonSpace = 0x00000002,  // accents and other non-spacing marks
  zrCmpIgnoreSymbols = 0x00000004,   // punctuation, blanks and symbols
  zrCmpStringSort = 0x00001000,      // hyphen and apostrophe sort as symbols
  zrCmpIgnoreKanaType = 0x00010000,
  zrCmpIgnoreWidth = 0x00020000,
};

// Resolves the placeholders 2048 and 1024 to kzrDefaultLocaleId; any other
// identifier is returned unchanged.
int32_t ResolveLocaleId(int32_t lcid);

// --- Windows-1252 -------------------------------------------------------

// The UTF-16 code unit of a 1252 byte. The five bytes that 1252 leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 control of the same
// value, so every byte round-trips.
char16_t Cp1252ToUtf16(unsigned char c);
// The 1252 byte of a UTF-16 code unit, or '?' when 1252 has no such character.
unsigned char Utf16ToCp1252(char16_t c);

std::u16string Cp1252ToWide(std::string_view text);
std::string WideToCp1252(std::u16string_view text);

// Lower-case of one 1252 character (A-Z, the accented capitals, S/Z/OE with
// caron or ligature and Y with diaeresis); other characters are unchanged.
unsigned char Cp1252Lower(unsigned char c);
std::string Cp1252LowerCopy(std::string_view text);

// Reads n 16-bit little-endian characters from possibly unaligned bytes.
std::u16string ReadWideLE(const unsigned char* bytes, std::size_t n);
// Number of 16-bit characters before the first zero character, looking at
// no more than maxChars characters.
std::size_t WideLengthLE(const unsigned char* bytes, std::size_t maxChars);

// --- Locale comparison ---------------------------------------------------

// Compares two texts under the collation of the locale and flags; answers
// -1, 0 or +1. Without zrCmpStringSort (and without zrCmpIgnoreSymbols) the
// order is a word sort: hyphens and apostrophes count only between texts
// that are equal without them, and then the text without them comes first
// ("coat" < "coop" < "co-op"); with it they are symbols that sort before
// letters ("co-op" < "coat"). The answers form a consistent order (equal texts under the
// collation compare 0 both ways, and the order is transitive). When ICU
// cannot give a collator at all, the texts are compared by code unit (case
// folded when ignoring case).
int CompareTextW(int32_t lcid, uint32_t flags, std::u16string_view a, std::u16string_view b);
// The same for two 1252 texts.
int CompareText8(int32_t lcid, uint32_t flags, std::string_view a, std::string_view b);

// The order of a text key field over two 1252 texts: lcid 0 (a key field
// without a locale) is byte order, ASCII letters folded to upper case under
// zrCmpIgnoreCase, a text before every longer text it begins; any other
// lcid is CompareText8 with the flags.
int CompareKeyText8(int32_t lcid, uint32_t flags, std::string_view a, std::string_view b);
// Appends the collation sort key of a text under lcid's collation with the
// flags to keys: two texts' keys compared by their bytes (as unsigned)
// order them as CompareText8 does. False (keys as they were) when lcid has
// no collator (CompareText8 then orders by code units).
bool AppendSortKeyText8(int32_t lcid, uint32_t flags, std::string_view text, std::string& keys);

}  // namespace zr
