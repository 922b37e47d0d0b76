// zrsqlNames: SQL type names, the reserved-word test and small name helpers
// used when nodes print SQL text and look names up. Free of state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zrsdDataDictionary.h"

// The SQL name of a field type with a leading blank (" INT", " STRING(30)",
// " REAL(2)"); empty for a value that is no field type.
std::string SqlTypeName(TzrFieldType type, int32_t decimals, int32_t size);

// Whether a word is one of the 157 reserved words (ignoring case); such a
// word, or a name holding a blank, is printed in double quotes.
bool IsReservedWord(std::string_view word);

// The name as printed: in double quotes when it holds a blank or is reserved.
std::string QuoteNameIfNeeded(const std::string& name);

// 1-based position of the first occurrence of c in text; 0 when absent.
int32_t CharPos(char c, std::string_view text);

// Splits text at the first c: left before it, right after it; without c left
// is empty and right is the whole text.
void SplitAt(char c, std::string_view text, std::string& left, std::string& right);

// Removes one pair of enclosing double quotes or apostrophes.
std::string Dequote(std::string_view text);

// Splits name at the first separator, both parts upper-cased; without the
// separator the part before is empty and the part after the whole name.
void SplitUpperName(char separator, std::string_view name, std::string& after, std::string& before);

// " (" + alias + ")" when the alias is not empty, else empty.
std::string AliasSuffix(const std::string& alias);

// How log lines name a table view: its table name and AliasSuffix of its
// alias, trimmed; an unnamed view is "#INTERNAL_" and its identity in
// upper-case hexadecimal without leading zeros.
std::string TableDisplayName(const std::string& tableName, const std::string& alias, uint64_t identity);

// ASCII helpers: locale-free upper-casing and comparison ignoring case.
std::string SqlUpper(std::string_view s);
bool SameTextIgnoringCase(std::string_view a, std::string_view b);
