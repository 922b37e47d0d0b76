/*
 * Prepares SQL text for the engine, answers two questions about a query and reads the engine's
 * result and error streams. Named parameters are replaced in a single scan that copies comments
 * and quoted runs unchanged. The table name and the ORDER BY index are both found on one token
 * list, which has comments and blanks already removed. The stream readers take their plain values
 * through a bounds-checked reader and report damage as a status.
 */
#include "zrdbSqlText.h"

#include <cctype>
#include <cstring>
#include <strings.h>

#include "zrllByteOrder.h"
#include "zrsdDataDictionary.h"

namespace {

bool IsQuote(char c) { return c == '\'' || c == '"' || c == '`'; }

// The characters that end an unquoted parameter name.
bool EndsName(char c) {
  // Anything not listed stays in the name, so ":a.b, 1" names "a.b".
  switch (c) {
    case '\t': case '\n': case '\r': case ' ': case '(': case ')': case '*': case '+':
    case ',': case '-': case '/': case ';': case '<': case '=': case '>':
      return true;
    default:
      return false;
  }
}

constexpr int kMaxQuoteDepth = 5;

// Passes over a quoted run starting at text[at] (a quote character) and
// answers the position after it. Quote characters nest: one equal to the
// innermost open quote closes it, another opens a further level while fewer
// than kMaxQuoteDepth are open. The run ends when every level is closed or
// the text ends.
size_t SkipQuotedRun(std::string_view text, size_t at) {
  // Holds the open quotes, innermost last. A double-quoted word inside a single-quoted text goes
  // to depth 2 and back to 1 before the outer quote ends the run. A doubled quote, as in 'it''s',
  // ends one run, and the caller starts the next at once.
  char open[kMaxQuoteDepth];
  int depth = 0;
  open[depth++] = text[at++];
  while (depth > 0 && at < text.size()) {
    const char c = text[at++];
    if (!IsQuote(c)) continue;
    if (c == open[depth - 1]) {
      --depth;
    } else if (depth < kMaxQuoteDepth) {
      // At full depth a differing quote is passed over as plain text, which keeps the index inside
      // the array.
      open[depth++] = c;
    }
  }
  return at;
}

TzrStatus Damaged(const char* what) { return TzrStatus::Error(zrecInvalidFileData, what); }

// A cursor over an untrusted stream: every read checks what is left.
class StreamReader {
 public:
  // The bytes are not copied, so they must outlive the reader.
  explicit StreamReader(std::span<const uint8_t> s) : m_s(s) {}
  size_t Left() const { return m_s.size() - m_at; }
  // Given by reference so that the dictionary's own loader can move the same position on.
  size_t& Position() { return m_at; }
  bool Read32(int32_t& v) {
    // As in the other reads, a failure leaves both the position and the output unchanged.
    if (Left() < 4) return false;
    v = static_cast<int32_t>(zrLoad32(m_s.data() + m_at));
    m_at += 4;
    return true;
  }
  bool Read8(uint8_t& v) {
    if (Left() < 1) return false;
    v = m_s[m_at++];
    return true;
  }
  bool ReadText(size_t n, std::string& out) {
    if (Left() < n) return false;
    out.assign(reinterpret_cast<const char*>(m_s.data() + m_at), n);
    m_at += n;
    return true;
  }

 private:
  std::span<const uint8_t> m_s;
  size_t m_at = 0;
};

}  // namespace

// Puts a '?' for each parameter and lists the names in the same order, repeats included: "a=:x OR
// b=:x" becomes "a=? OR b=?" with the names x and x. The names may be null when only the text is
// wanted.
std::string zrSqlEngineText(std::string_view sqlText, std::vector<std::string>* names) {
  // The text ends at its first NUL; without one, find answers npos and substr takes it all.
  const std::string_view text = sqlText.substr(0, sqlText.find('\0'));
  std::string out;
  out.reserve(text.size());
  bool lineComment = false;
  int blockDepth = 0;
  size_t i = 0;
  // Looking past the end gives NUL, which matches none of the marks tested, so pairs can be
  // checked on the last character.
  const auto at = [&](size_t k) { return k < text.size() ? text[k] : '\0'; };
  while (i < text.size()) {
    const char c = text[i];
    // Comments are handled before quotes and colons, so an apostrophe or ":x" inside one has no
    // effect.
    if (lineComment) {
      if (c == '\r' || c == '\n') lineComment = false;
      out += c;
      ++i;
      continue;
    }
    if (blockDepth > 0) {
      if (c == '/' && at(i + 1) == '*') {
        ++blockDepth;
        out.append(text.substr(i, 2));
        i += 2;
      } else if (c == '*' && at(i + 1) == '/') {
        --blockDepth;
        out.append(text.substr(i, 2));
        i += 2;
      } else {
        out += c;
        ++i;
      }
      continue;
    }
    if (c == '/' && at(i + 1) == '*') {
      blockDepth = 1;
      out.append(text.substr(i, 2));
      i += 2;
      continue;
    }
    if ((c == '-' && at(i + 1) == '-') || (c == '/' && at(i + 1) == '/')) {
      lineComment = true;
      out.append(text.substr(i, 2));
      i += 2;
      continue;
    }
    if (IsQuote(c)) {
      // A colon inside quotes is copied as it is, so '12:30' yields no parameter.
      const size_t end = SkipQuotedRun(text, i);
      out.append(text.substr(i, end - i));
      i = end;
      continue;
    }
    if (c != ':' || i + 1 >= text.size()) {  // a ':' ending the text names nothing
      out += c;
      ++i;
      continue;
    }
    // Both colons are taken together; otherwise the second would start a parameter.
    if (text[i + 1] == ':') {
      out.append("::");
      i += 2;
      continue;
    }
    std::string name;
    if (text[i + 1] == '"') {
      // ':"' then the name up to the next double quote; its first character
      // is always part of it (so ':"""' names a double quote).
      const size_t start = i + 2;
      size_t close = start < text.size() ? text.find('"', start + 1) : std::string_view::npos;
      // Without a closing quote the name runs to the end of the text.
      if (close == std::string_view::npos) close = text.size();
      name.assign(text.substr(start, close - start));
      i = close < text.size() ? close + 1 : text.size();
    } else {
      // The character after ':' whatever it is, then up to a delimiter.
      size_t end = i + 2;
      while (end < text.size() && !EndsName(text[end])) ++end;
      name.assign(text.substr(i + 1, end - i - 1));
      i = end;
    }
    out += '?';
    if (names) names->push_back(std::move(name));
  }
  return out;
}

namespace {

// The tokens of a SQL text for the provider's questions: words (quoted names
// without their quotes), string literals as "'", single punctuation marks.
struct Token {
  std::string text;
  // False for literals and punctuation, so a literal 'FROM' is never taken for the keyword.
  bool word = false;
};

std::vector<Token> Tokens(std::string_view text) {
  std::vector<Token> out;
  size_t i = 0;
  const auto at = [&](size_t k) { return k < text.size() ? text[k] : '\0'; };
  while (i < text.size()) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
    } else if ((c == '-' && at(i + 1) == '-') || (c == '/' && at(i + 1) == '/')) {
      while (i < text.size() && text[i] != '\r' && text[i] != '\n') ++i;
    } else if (c == '/' && at(i + 1) == '*') {
      int depth = 0;
      // The first pass always consumes the opening mark and raises the depth to 1, which is why
      // the test stands at the end.
      do {
        if (text[i] == '/' && at(i + 1) == '*') {
          ++depth;
          i += 2;
        } else if (text[i] == '*' && at(i + 1) == '/') {
          --depth;
          i += 2;
        } else {
          ++i;
        }
      } while (depth > 0 && i < text.size());
    } else if (c == '"' || c == '`') {
      // Unlike a literal, a quoted name does not nest: it ends at the next quote of its own kind.
      const size_t end = text.find(c, i + 1);
      const size_t stop = end == std::string_view::npos ? text.size() : end;
      out.push_back({std::string(text.substr(i + 1, stop - i - 1)), true});
      // For an unclosed name this is one past the text's size, which still ends the loop.
      i = stop + 1;
    } else if (c == '\'') {
      i = SkipQuotedRun(text, i);
      // The content is dropped, as callers only need to know that a literal stands here.
      out.push_back({"'", false});
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' ||
               static_cast<unsigned char>(c) >= 0x80) {
      // Dots belong to the word, so "a.b" is one token, and bytes from 0x80 up keep UTF-8 letters
      // together.
      size_t end = i;
      while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_' ||
                                   text[end] == '.' || static_cast<unsigned char>(text[end]) >= 0x80))
        ++end;
      out.push_back({std::string(text.substr(i, end - i)), true});
      i = end;
    } else {
      out.push_back({std::string(1, c), false});
      ++i;
    }
  }
  return out;
}

bool Is(const Token& t, const char* keyword) { return t.word && strcasecmp(t.text.c_str(), keyword) == 0; }

bool EndsClause(const Token& t) {
  for (const char* k : {"WHERE", "GROUP", "ORDER", "HAVING", "UNION", "EXCEPT", "INTERSECT", "LOCALE", "ENCRYPTED"})
    if (Is(t, k)) return true;
  return !t.word && t.text == ";";
}

}  // namespace

// Names the table only when it stands alone after the first FROM. "SELECT * FROM t x WHERE a=1"
// gives "t", while "FROM a, b" gives an empty string because of the comma, as does "FROM (SELECT"
// because of the bracket.
std::string zrSqlTableName(std::string_view sqlText) {
  const std::vector<Token> t = Tokens(sqlText.substr(0, sqlText.find('\0')));
  size_t i = 0;
  while (i < t.size() && !Is(t[i], "FROM")) ++i;
  // Steps over FROM itself. If there was none, the index was already at the end and the size test
  // catches it.
  if (++i >= t.size() || !t[i].word) return "";
  const std::string name = t[i].text;
  // What follows the table up to the clause's end: an alias at most.
  for (++i; i < t.size() && !EndsClause(t[i]); ++i) {
    if (!t[i].word || Is(t[i], "JOIN") || Is(t[i], "INNER") || Is(t[i], "LEFT") || Is(t[i], "RIGHT") ||
        Is(t[i], "FULL") || Is(t[i], "CROSS") || Is(t[i], "NATURAL"))
      return "";
  }
  return name;
}

// Turns the first ORDER BY into an index definition: "ORDER BY a DESC, b" gives the fields "a;b"
// with "a" descending. Without an ORDER BY the definition comes back as constructed, without the
// name set below.
TIndexDef zrSqlOrderByIndex(std::string_view sqlText) {
  const std::vector<Token> t = Tokens(sqlText.substr(0, sqlText.find('\0')));
  TIndexDef def;
  size_t i = 0;
  while (i + 1 < t.size() && !(Is(t[i], "ORDER") && Is(t[i + 1], "BY"))) ++i;
  if (i + 1 >= t.size()) return def;
  def.name = "DEFAULT_ORDER";
  const auto add = [](std::string& list, const std::string& name) { list += (list.empty() ? "" : ";") + name; };
  for (i += 2; i < t.size() && t[i].word && !EndsClause(t[i]);) {
    const std::string field = t[i++].text;
    add(def.fields, field);
    if (i < t.size() && Is(t[i], "DESC")) {
      add(def.descFields, field);
      ++i;
    } else if (i < t.size() && Is(t[i], "ASC")) {
      ++i;
    }
    // Only a comma carries the list on. Anything else ends it, and the fields found so far are
    // kept.
    if (i < t.size() && !t[i].word && t[i].text == ",") ++i;
    else break;
  }
  return def;
}

// Reads the parts in stream order: the cursor handle; then the definition and live flag, or the
// rows affected when there is no cursor; then the records read and the log lines.
TzrStatus zrReadSqlResult(std::span<const uint8_t> stream, bool withCursor, TzrDataDictionary* dictionary,
                          TzrSqlResult& result) {
  result = TzrSqlResult();
  // Filled apart from the caller's result and moved there only at the end, so a damaged stream
  // leaves the result at its defaults.
  TzrSqlResult r;
  StreamReader in(stream);
  int32_t handle = 0;
  if (!in.Read32(handle)) return Damaged("Result stream ends before the cursor handle");
  r.cursorHandle = static_cast<uint32_t>(handle);
  if (withCursor) {
    if (!dictionary) return TzrStatus::Error(zrecInvalidParameter);
    try {
      dictionary->LoadFromStream(stream, in.Position());
    } catch (const EzrBaseException& e) {
      return TzrStatus::Error(zrecInvalidFileData, std::string("Result stream holds a damaged definition: ") +
                                                       e.ErrorText());
    }
    uint8_t live = 0;
    if (!in.Read8(live)) {
      dictionary->Clear();
      return Damaged("Result stream ends before the live flag");
    }
    r.live = live != 0;
  } else if (!in.Read32(r.rowsAffected)) {
    return Damaged("Result stream ends before the rows affected");
  }
  int32_t count = 0;
  TzrStatus s;
  if (!in.Read32(r.recordsRead) || !in.Read32(count)) {
    s = Damaged("Result stream ends before its log");
  } else if (count < 0) {
    s = Damaged("Result stream with a negative log line count");
  } else {
    // Each line needs at least its own length field, so a count that is too high stops at the
    // first one missing. Nothing is reserved from the count beforehand.
    for (int32_t k = 0; k < count && s.ok(); ++k) {
      int32_t length = 0;
      std::string line;
      if (!in.Read32(length)) {
        s = Damaged("Result stream ends inside its log");
      } else if (length > 0) {
        if (!in.ReadText(static_cast<size_t>(length), line))
          s = Damaged("Result stream log line runs past the stream end");
        else
          r.logLines.push_back(std::move(line));
      }
    }
  }
  if (!s.ok()) {
    // The definition was loaded before the fault turned up, so it is cleared to keep a half-read
    // result from the caller.
    if (withCursor) dictionary->Clear();
    return s;
  }
  result = std::move(r);
  return TzrStatus::Ok();
}

TzrStatus zrReadSqlErrorText(std::span<const uint8_t> stream, std::string& text) {
  text.clear();
  // An empty stream is no error; it means that there is no text.
  if (stream.empty()) return TzrStatus::Ok();
  StreamReader in(stream);
  int32_t length = 0;
  if (!in.Read32(length)) return Damaged("Error stream ends before its length");
  // Tested before the cast below, which would turn a negative length into a huge size. Bytes after
  // the text are ignored.
  if (length < 0) return Damaged("Error stream with a negative length");
  if (!in.ReadText(static_cast<size_t>(length), text)) {
    text.clear();
    return Damaged("Error stream text runs past the stream end");
  }
  return TzrStatus::Ok();
}
