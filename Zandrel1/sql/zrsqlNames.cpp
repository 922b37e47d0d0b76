/*
 * Turns field types and names into the text used in printed SQL, and takes names apart again.
 * Quoting rests on a reserved-word search over a sorted table, and type names come from a table
 * indexed by the field type's number. The case helpers fold only a to z, byte by byte, so the
 * reserved-word test and the name comparison agree on what counts as equal. Splitting builds on a
 * 1-based position in which 0 means absent.
 */
#include "zrsqlNames.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace {

// Must stay in ascending byte order, in upper case and without gaps, because IsReservedWord
// searches it by halves. The underscore sorts after the letters, so CHARACTER_LENGTH comes before
// CHAR_LENGTH. Too few words for the stated size would leave empty entries at the end and break
// the order.
constexpr std::array<std::string_view, 157> kReservedWords = {
    "ABS", "ACHAR", "ADD", "ALL", "ALTER", "AND", "ANY", "AS", "ASC", "ASSERT", "ASTRING", "AUTOINC", "AVG",
    "BETWEEN", "BLOB", "BLOCK", "BLOCKSIZE", "BOOL", "BOOLEAN", "BOTH", "BY", "BYTE", "BYTEARRAY", "CASCADE",
    "CASE", "CAST", "CEILING", "CHAR", "CHARACTER", "CHARACTER_LENGTH", "CHAR_LENGTH", "CHR", "COALESCE",
    "COLUMN", "COUNT", "CREATE", "CROSS", "CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP", "CURRENT_USER",
    "DATE", "DATETIME", "DAY", "DEFAULT", "DELETE", "DESC", "DISTINCT", "DROP", "DWORD", "ELSE", "EMPTY", "END",
    "ESCAPE", "EXISTS", "EXP", "EXTRACT", "FALSE", "FLOOR", "FOR", "FROM", "FULL", "GROUP", "GROW", "GROWSIZE",
    "HAVING", "HOUR", "IDENTITY", "IGNORE", "IMAGE", "IN", "INDEX", "INITIAL", "INITIALSIZE", "INNER", "INSERT",
    "INT", "INTEGER", "INTERVAL", "INTO", "IS", "JOIN", "KANA", "KEY", "LARGEINT", "LEADING", "LEFT", "LIKE",
    "LOCALE", "LOG", "LOWER", "MATCH", "MAX", "MIN", "MINUTE", "MONEY", "MONTH", "NATURAL", "NCHAR", "NOT", "NULL",
    "NULLIF", "NULLSTRING", "NVARCHAR", "ON", "OR", "ORDER", "OUTER", "PARTIAL", "PERCENT", "POSITION", "POWER",
    "PRIMARY", "RAND", "REAL", "RIGHT", "ROUND", "SECOND", "SELECT", "SESSION_USER", "SET", "SHORTINT", "SIZE",
    "SMALLINT", "SOME", "SORT", "STRING", "SUBSTRING", "SUM", "SYMBOLS", "TABLE", "TEXT", "THEN", "TIME",
    "TIMESTAMP", "TINYINT", "TO", "TOP", "TRAILING", "TRIM", "TRUE", "TYPE", "UNION", "UNIQUE", "UNKNOWN",
    "UPDATE", "UPPER", "USE", "USER", "USING", "VALUES", "VARCHAR", "WHEN", "WHERE", "WIDTH", "WORD", "YEAR"};

// Indexed by the numeric value of TzrFieldType, so the order must follow that enumeration.
constexpr std::array<std::string_view, 27> kTypeNames = {
    " BOOL",     " CHAR",  " NCHAR",    " TINYINT",   " WORD",   " DWORD",   " SHORTINT",   " SMALLINT",
    " INT",      " LARGEINT", " AUTOINC", " FLOAT",   " REAL",   " EXTENDED", " MONEY",     " DATE",
    " TIME",     " DATETIME", " INTERVAL", " BLOB",   " TEXT",   " IMAGE",   " BYTEARRAY", " STRING",
    " NULLSTRING", " NVARCHAR", " RECREV"};

// Bytes outside a to z, those of multi-byte characters included, pass unchanged.
char Up(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::string SqlUpper(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = Up(c);
  return r;
}

bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
  // Folding maps one byte to one byte, so texts of different length cannot match.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Up(a[i]) != Up(b[i])) return false;
  return true;
}

std::string SqlTypeName(TzrFieldType type, int32_t decimals, int32_t size) {
  // As unsigned, a negative value becomes a large one, and the single bound check below refuses it
  // too.
  const auto t = static_cast<unsigned>(type);
  if (t >= kTypeNames.size()) return std::string();
  std::string name(kTypeNames[t]);
  switch (type) {
    case zrtSingle:
    case zrtDouble:
    case zrtExtended:
    case zrtCurrency:
      // Zero decimals print no parentheses, whereas the string types below print their size even
      // when it is 0.
      if (decimals != 0) name += "(" + std::to_string(decimals) + ")";
      break;
    case zrtShortString:
    case zrtNullString:
    case zrtWideString:
      name += "(" + std::to_string(size) + ")";
      break;
    default:
      break;
  }
  return name;
}

bool IsReservedWord(std::string_view word) {
  // Held in a named string because the search compares through a view of it.
  const std::string up = SqlUpper(word);
  return std::binary_search(kReservedWords.begin(), kReservedWords.end(), std::string_view(up));
}

std::string QuoteNameIfNeeded(const std::string& name) {
  if (name.find(' ') != std::string::npos || IsReservedWord(name)) return "\"" + name + "\"";
  return name;
}

int32_t CharPos(char c, std::string_view text) {
  const size_t p = text.find(c);
  return p == std::string_view::npos ? 0 : static_cast<int32_t>(p + 1);
}

// Only the first c counts: "A.B.C" gives "A" and "B.C". A leading c gives the same result as none,
// since ".B" and "B" both leave left empty. The text must not view left's storage, which is
// changed before right is read.
void SplitAt(char c, std::string_view text, std::string& left, std::string& right) {
  const int32_t p = CharPos(c, text);
  if (p == 0) {
    left.clear();
    right = std::string(text);
    return;
  }
  // The 1-based p is also the 0-based index just after c: for "T.COL" p is 2, left takes 1
  // character and right starts at index 2.
  left = std::string(text.substr(0, static_cast<size_t>(p - 1)));
  right = std::string(text.substr(static_cast<size_t>(p)));
}

std::string Dequote(std::string_view text) {
  if (text.empty()) return std::string();
  const char f = text.front();
  if ((f == '"' || f == '\'') && text.back() == f) {
    // A lone quote is both front and back, and size() - 2 would wrap around.
    if (text.size() == 1) return std::string();
    return std::string(text.substr(1, text.size() - 2));
  }
  return std::string(text);
}

// The outputs come in the opposite order to SplitAt's, and swapped arguments would still compile.
void SplitUpperName(char separator, std::string_view name, std::string& after, std::string& before) {
  SplitAt(separator, name, before, after);
  before = SqlUpper(before);
  after = SqlUpper(after);
}

std::string AliasSuffix(const std::string& alias) { return alias.empty() ? std::string() : " (" + alias + ")"; }

std::string TableDisplayName(const std::string& tableName, const std::string& alias, uint64_t identity) {
  std::string name = tableName + AliasSuffix(alias);
  const size_t first = name.find_first_not_of(' ');
  const size_t last = name.find_last_not_of(' ');
  // A name of blanks alone has no first position to cut from and counts as unnamed.
  name = first == std::string::npos ? std::string() : name.substr(first, last - first + 1);
  if (!name.empty()) return name;
  // Room for the 16 digits of a 64-bit value and the terminating zero; identity 255 gives
  // "#INTERNAL_FF".
  char hex[17];
  std::snprintf(hex, sizeof hex, "%llX", static_cast<unsigned long long>(identity));
  return std::string("#INTERNAL_") + hex;
}
