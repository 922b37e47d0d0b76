// zrsqlLike: the matcher of LIKE patterns.
//
// A pattern is compiled once into a fixed leading part (before the first
// "%"), a fixed trailing part (after the last "%") and the floating parts
// between, each with its "_" positions. Escapes are read left to right: the
// escape character makes the next character ordinary, itself included. A
// pattern without "%" must match the whole value; "" matches only the empty
// value, and "%" matches every value, the empty one too.
//
// IGNORE CASE compares the Windows-1252 upper case of both sides.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "zrsqlValues.h"

// A case mapping the matcher applies to the tested text before matching it,
// as UPPER or LOWER of the text would (so a column's bytes are matched where
// they lie, without the mapped copy).
enum class TzrSqlLikeFold { None, Upper, Lower };

class TzrSqlLikePattern {
 public:
  // escape: the escape text; only its first character counts, and an empty
  // text means none.
  TzrSqlLikePattern(std::string_view pattern, bool caseInsensitive, std::string_view escape = {},
                    TzrSqlLikeFold fold = TzrSqlLikeFold::None);

  // A String, WideString (as 1252) or BLOB value; any other kind as its text.
  bool Matches(const TzrSqlVariant& value) const;
  bool MatchesText(std::string_view value) const;

 private:
  struct Part {
    std::string text;
    std::vector<bool> any;  // true where the pattern held "_"
  };
  bool MatchAt(const Part& part, std::string_view value, size_t at) const;

  bool hasPercent_ = false;
  Part leading_, trailing_;
  std::vector<Part> segments_;
  // A tested character as compared: the fold, then IGNORE CASE's upper case.
  std::array<unsigned char, 256> valueMap_{};
};

// The Windows-1252 upper case of one character (a-z, the accented small
// letters, s/z/oe with caron or ligature and y with diaeresis).
unsigned char zrSqlCp1252Upper(unsigned char c);
