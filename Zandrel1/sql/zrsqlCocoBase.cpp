/*
 * Reads SQL source one bounded character at a time, saves and restores the reading position, and
 * turns stored syntax errors into a printable listing. The text has to be in place before Reset,
 * which fixes the length that later reads are checked against. NextCh then moves the shared
 * position on and counts lines. Bookmarks and State values carry that position for look-ahead. The
 * listing rereads the text through CharAt with its own position, so it leaves the scanner where it
 * was.
 */
#include "zrsqlCocoBase.h"

#include <charconv>
#include <cstdio>

namespace {
constexpr uint8_t kEofMark = 26;
constexpr uint8_t kCR = 13;
constexpr uint8_t kLF = 10;
}  // namespace

// --- TCocoRScanner ----------------------------------------------------------

TCocoRScanner::TCocoRScanner() = default;

void TCocoRScanner::Reset() {
  source_.push_back('\0');
  sourceLength_ = static_cast<int32_t>(source_.size());
  lastCh_ = 0;
  currLine_ = 1;
  // -2 acts as if a CR LF pair stood just before the text: the character at position 0 gets column
  // 2, the same column as the first character after a CR LF break.
  startOfLine_ = -2;
  bufferPosition_ = -1;
  currSymbol_ = {};
  nextSymbol_ = {};
  commentLines_ = 0;
  NextCh();
}

uint8_t TCocoRScanner::CharAt(int32_t pos) const {
  // The second length test covers a source text that was shortened after Reset had fixed
  // sourceLength_.
  if (pos < 0 || pos >= sourceLength_ || pos >= static_cast<int32_t>(source_.size())) return 0;
  const auto c = static_cast<uint8_t>(source_[static_cast<size_t>(pos)]);
  return c == kEofMark ? 0 : c;
}

uint8_t TCocoRScanner::UpperCharAt(int32_t pos) const {
  const uint8_t c = CharAt(pos);
  return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 'a' + 'A') : c;
}

void TCocoRScanner::NextCh() {
  lastCh_ = ch_;
  ++bufferPosition_;
  ch_ = UpperCharAt(bufferPosition_);
  // CR LF counts as one break: the CR counts and the LF after it is skipped, so startOfLine_ stays
  // on the CR. A lone LF counts by itself.
  if (ch_ == kCR || (ch_ == kLF && lastCh_ != kCR)) {
    ++currLine_;
    if (OnStatusLine) OnStatusLine(currLine_);
    startOfLine_ = bufferPosition_;
  }
}

std::string TCocoRScanner::GetSymbolText(const TSymbolPosition& p) const {
  std::string text;
  if (p.Len <= 0 || p.Pos < 0 || p.Pos >= sourceLength_) return text;
  // Comparing with the remaining length avoids adding Pos and Len, which could overflow. With 10
  // characters, Pos 8 and Len 5 give 2.
  const int32_t len = p.Len < sourceLength_ - p.Pos ? p.Len : sourceLength_ - p.Pos;  // never past the text
  text.reserve(static_cast<size_t>(len));
  for (int32_t i = 0; i < len; ++i) text.push_back(static_cast<char>(CharAt(p.Pos + i)));
  return text;
}

// Writes 14 integers, each followed by a blank (six of the scanner, four for each symbol), then
// the two characters as raw bytes. GotoBookmark depends on this order.
std::string TCocoRScanner::GetBookmark() const {
  std::string s;
  auto add = [&s](int32_t v) {
    s += std::to_string(v);
    s += ' ';
  };
  add(startOfSymbol_);
  add(bufferPosition_);
  add(reserved_);
  add(currLine_);
  add(commentLines_);
  add(startOfLine_);
  for (const TSymbolPosition* p : {&currSymbol_, &nextSymbol_}) {
    add(p->Line);
    add(p->Col);
    add(p->Len);
    add(p->Pos);
  }
  s.push_back(static_cast<char>(ch_));
  s.push_back(' ');
  s.push_back(static_cast<char>(lastCh_));
  return s;
}

void TCocoRScanner::GotoBookmark(const std::string& bookmark) {
  // Parsed into a local array first, so a text that raises leaves the scanner state unchanged.
  int32_t values[14];
  size_t pos = 0;
  for (int32_t& v : values) {
    const size_t blank = bookmark.find(' ', pos);
    if (blank == std::string::npos) throw ECocoBookmark("Invalid bookmark integer");
    const char* first = bookmark.data() + pos;
    const char* last = bookmark.data() + blank;
    const auto r = std::from_chars(first, last, v);
    // The number must fill the whole piece up to the blank: "12x" and an empty piece both raise.
    if (r.ec != std::errc() || r.ptr != last) throw ECocoBookmark("Invalid bookmark integer");
    pos = blank + 1;
  }
  if (pos >= bookmark.size()) throw ECocoBookmark("Invalid bookmark character");
  startOfSymbol_ = values[0];
  bufferPosition_ = values[1];
  reserved_ = values[2];
  currLine_ = values[3];
  commentLines_ = values[4];
  startOfLine_ = values[5];
  currSymbol_ = {values[6], values[7], values[8], values[9]};
  nextSymbol_ = {values[10], values[11], values[12], values[13]};
  // Taken by position, not by searching for a blank, because the saved character may itself be a
  // blank.
  ch_ = static_cast<uint8_t>(bookmark[pos]);
  // NextCh copies ch_ into lastCh_ before it advances, so line counting goes on correctly without
  // the saved value.
  lastCh_ = ch_;
}

TCocoRScanner::State TCocoRScanner::SaveState() const {
  return {startOfSymbol_, bufferPosition_, reserved_, currLine_, commentLines_, startOfLine_,
          currSymbol_,    nextSymbol_,     ch_};
}

void TCocoRScanner::RestoreState(const State& state) {
  startOfSymbol_ = state.startOfSymbol;
  bufferPosition_ = state.bufferPosition;
  reserved_ = state.reserved;
  currLine_ = state.currLine;
  commentLines_ = state.commentLines;
  startOfLine_ = state.startOfLine;
  currSymbol_ = state.currSymbol;
  nextSymbol_ = state.nextSymbol;
  ch_ = state.ch;
  lastCh_ = ch_;  // as GotoBookmark leaves it
}

// --- TCocoRGrammar ----------------------------------------------------------

void TCocoRGrammar::StoreError(int32_t errorCode, const TSymbolPosition* pos, int32_t errorType,
                               const std::string& data) {
  TCocoError e;
  e.ErrorCode = errorCode;
  e.Line = pos ? pos->Line : 0;
  e.Col = pos ? pos->Col : 0;
  e.Data = data;
  e.ErrorType = errorType;
  errors_.push_back(std::move(e));
  // Called after the store, so the handler finds the error in Errors(). The reference points into
  // errors_ and holds only until the list changes.
  if (OnError) OnError(errors_.back());
}

namespace {

// One source line from pos: its text and whether the text ended with it.
struct SourceLine {
  std::string text;
  bool last = false;
};

// Moves pos past the line break, or leaves it on the end mark. The final line can hold text and
// have last set at once.
SourceLine ReadLine(const TCocoRScanner& s, int32_t& pos) {
  SourceLine line;
  for (;;) {
    const uint8_t c = s.CharAt(pos);
    if (c == 0) {
      line.last = true;
      return line;
    }
    ++pos;
    if (c == kCR) {
      if (s.CharAt(pos) == kLF) ++pos;
      return line;
    }
    if (c == kLF) return line;
    line.text.push_back(static_cast<char>(c));
  }
}

}  // namespace

void TCocoRGrammar::GenerateListing(const TCocoRScanner& scanner) {
  static const std::string kEol = "\r\n";
  if (BeforeGenList) BeforeGenList();
  auto hasErrorOn = [this](int32_t line) {
    for (const TCocoError& e : errors_)
      if (e.Line == line) return true;
    return false;
  };
  auto writeError = [&](const std::string& sourceLine, const TCocoError& e) {
    // Column 2 is a line's first character, so Col - 2 is the number of characters before the
    // error. Col 6 prints 4 characters and reports position 5.
    int32_t keep = e.Col - 2;
    if (keep < 0) keep = 0;
    if (keep > static_cast<int32_t>(sourceLine.size())) keep = static_cast<int32_t>(sourceLine.size());
    listing_ += sourceLine.substr(0, static_cast<size_t>(keep));
    listing_ += std::string(26, '-') + kEol;
    char head[96];
    std::snprintf(head, sizeof head, "Syntax error at line %d, position %d: ", e.Line, e.Col - 1);
    listing_ += head + ErrorMessage(e.ErrorCode, e.Data) + kEol;
    listing_ += kEol;
  };

  // The first line that has an error (line 1 when none has).
  int32_t found = 1;
  {
    int32_t pos = 0;
    for (int32_t lineNo = 1;; ++lineNo) {
      const SourceLine line = ReadLine(scanner, pos);
      if (hasErrorOn(lineNo)) {
        found = lineNo;
        break;
      }
      if (line.last) break;
    }
  }

  int32_t written = 0;
  bool errorLineWritten = false;
  int32_t lineNo = 1;
  {
    // Starts one line before the first error, for context.
    const int32_t first = found > 1 ? found - 1 : 1;
    int32_t pos = 0;
    for (;; ++lineNo) {
      const SourceLine line = ReadLine(scanner, pos);
      if (lineNo >= first) {
        listing_ += line.text + kEol;
        for (const TCocoError& e : errors_) {
          if (e.Line != lineNo) continue;
          writeError(line.text, e);
          ++written;
          errorLineWritten = true;
          // One error is written for a line, the first stored; the listing then ends after this
          // line.
          break;
        }
        if (errorLineWritten) break;
      }
      if (line.last) break;
    }
  }
  if (!errorLineWritten) {
    for (const TCocoError& e : errors_) {
      // Covers errors placed one line after the last line read; with no source text to show, they
      // print under an empty one.
      if (e.Line != lineNo + 1) continue;
      writeError(std::string(), e);
      ++written;
    }
  }

  bool printErrorCount = true;
  if (AfterGenList) AfterGenList(printErrorCount);
  if (!printErrorCount) return;
  char summary[32];
  std::snprintf(summary, sizeof summary, "%5d error", written);
  listing_ += kEol;
  listing_ += summary;
  if (written != 1) listing_ += "s" + kEol;
}
