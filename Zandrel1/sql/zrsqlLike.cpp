// zrsqlLike: see the header.
#include "zrsqlLike.h"

#include "zrllCollation.h"

// Inverts zr::Cp1252Lower: "A" (65) lowers to "a" (97), so entry 97 becomes 65. The first loop
// maps each byte to itself, which is what digits, capitals and unpaired letters keep. The table is
// built once, on the first call.
unsigned char zrSqlCp1252Upper(unsigned char c) {
  static const std::array<unsigned char, 256> table = [] {
    std::array<unsigned char, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = static_cast<unsigned char>(i);
    for (int i = 0; i < 256; ++i) {
      const unsigned char lower = zr::Cp1252Lower(static_cast<unsigned char>(i));
      if (lower != i) t[lower] = static_cast<unsigned char>(i);
    }
    return t;
  }();
  return table[c];
}

// Compiles the pattern in three steps: two byte maps, then tokens with the escapes resolved, then
// parts cut at each "%". The fold applies to the tested text only, never to the pattern, so with
// Upper and case-sensitive matching the pattern "abc" matches nothing.
TzrSqlLikePattern::TzrSqlLikePattern(std::string_view pattern, bool caseInsensitive, std::string_view escape,
                                     TzrSqlLikeFold fold) {
  std::array<unsigned char, 256> upper{};
  for (int i = 0; i < 256; ++i)
    upper[i] = caseInsensitive ? zrSqlCp1252Upper(static_cast<unsigned char>(i)) : static_cast<unsigned char>(i);
  for (int i = 0; i < 256; ++i) {
    const auto c = static_cast<unsigned char>(i);
    const unsigned char folded = fold == TzrSqlLikeFold::Upper   ? zrSqlCp1252Upper(c)
                                 : fold == TzrSqlLikeFold::Lower ? zr::Cp1252Lower(c)
                                                                 : c;
    valueMap_[i] = upper[folded];
  }
  // Tokens: an ordinary character, "_" (any one) or "%".
  enum Kind { Plain, Any, Percent };
  struct Token {
    char c;
    Kind kind;
  };
  std::vector<Token> tokens;
  const bool hasEscape = !escape.empty();
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    // An escape character at the very end has nothing to escape and falls through to the tests
    // below.
    if (hasEscape && c == escape[0] && i + 1 < pattern.size()) {
      tokens.push_back({pattern[++i], Plain});
    } else if (c == '%') {
      tokens.push_back({c, Percent});
    } else {
      tokens.push_back({c, c == '_' ? Any : Plain});
    }
  }
  // Starting with one part guarantees a leading one, even if empty: "a%b_%c" gives "a", "b_" and
  // "c".
  std::vector<Part> parts(1);
  for (const Token& t : tokens) {
    if (t.kind == Percent) {
      hasPercent_ = true;
      parts.emplace_back();
      continue;
    }
    parts.back().text.push_back(static_cast<char>(upper[static_cast<unsigned char>(t.c)]));
    parts.back().any.push_back(t.kind == Any);
  }
  leading_ = std::move(parts.front());
  if (!hasPercent_) return;
  trailing_ = std::move(parts.back());
  // An empty middle part, as in "a%%b", demands nothing and is dropped.
  for (size_t i = 1; i + 1 < parts.size(); ++i)
    if (!parts[i].text.empty()) segments_.push_back(std::move(parts[i]));
}

// Does no bounds check: the caller must ensure that at plus the part's length stays within the
// value.
bool TzrSqlLikePattern::MatchAt(const Part& part, std::string_view value, size_t at) const {
  for (size_t k = 0; k < part.text.size(); ++k) {
    if (part.any[k]) continue;
    if (valueMap_[static_cast<unsigned char>(value[at + k])] != static_cast<unsigned char>(part.text[k])) return false;
  }
  return true;
}

bool TzrSqlLikePattern::MatchesText(std::string_view v) const {
  const size_t n = v.size(), lead = leading_.text.size(), trail = trailing_.text.size();
  if (!hasPercent_) return n == lead && MatchAt(leading_, v, 0);
  // Keeps the two ends from sharing characters ("ab%ba" must not match "aba") and n - trail from
  // wrapping below zero.
  if (n < lead + trail) return false;
  if (!MatchAt(leading_, v, 0) || !MatchAt(trailing_, v, n - trail)) return false;
  size_t a = lead;
  const size_t end = n - trail;  // the middle region is [a, end)
  for (const Part& s : segments_) {
    const size_t len = s.text.size();
    bool found = false;
    // Taking the leftmost fit leaves the most room for the parts that follow, so no backtracking
    // is needed.
    for (size_t p = a; p + len <= end; ++p) {
      if (MatchAt(s, v, p)) {
        a = p + len;
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

bool TzrSqlLikePattern::Matches(const TzrSqlVariant& value) const {
  if (value.Kind == TzrSqlKind::String || value.Kind == TzrSqlKind::Bytes) return MatchesText(value.Str);
  return MatchesText(value.AsString());
}
