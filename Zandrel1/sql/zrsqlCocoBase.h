// zrsqlCocoBase: the generic scanner and grammar bases of the SQL parser.
//
// TCocoRScanner holds the source text, the character reader, the position
// bookkeeping and the bookmarks; TCocoRGrammar keeps the error list, the
// error distance and writes the error listing. The SQL scanner and parser
// (zrsqlParser) add the automaton, the keywords and the productions.
//
// Source bytes are hostile: every read is bounded by the source length, and
// the listing never reads past the text.
//
// Thread safety: one scanner and one grammar belong to one statement, used by
// one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// Position of one symbol in the source.
struct TSymbolPosition {
  int32_t Line = 0;  // 1-based line number
  int32_t Col = 0;   // buffer position minus the position at which the line started
  int32_t Len = 0;   // number of characters
  int32_t Pos = 0;   // 0-based buffer position of the first character
  bool operator==(const TSymbolPosition&) const = default;
};

// Raised when a bookmark text does not convert back into a scanner state.
class ECocoBookmark : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TCocoRScanner {
 public:
  TCocoRScanner();
  virtual ~TCocoRScanner() = default;
  TCocoRScanner(const TCocoRScanner&) = delete;
  TCocoRScanner& operator=(const TCocoRScanner&) = delete;

  // The source text; the caller stores the text (with its terminating zero).
  std::string& SourceStream() { return source_; }
  const std::string& SourceStream() const { return source_; }

  // Appends one zero byte, resets the position state and reads the first
  // character.
  void Reset();

  // Reads the next symbol; answers its number.
  virtual int Get() = 0;

  // Raw reader: 0 at or beyond the source length and for the byte 26.
  uint8_t CharAt(int32_t pos) const;
  // The reader the automaton uses: raw with a-z upper-cased.
  uint8_t UpperCharAt(int32_t pos) const;

  // The characters of a position record, read raw (letter case kept).
  std::string GetSymbolText(const TSymbolPosition& p) const;
  std::string GetName() const { return GetSymbolText(currSymbol_); }

  const TSymbolPosition& CurrSymbol() const { return currSymbol_; }
  const TSymbolPosition& NextSymbol() const { return nextSymbol_; }
  int32_t CurrLine() const { return currLine_; }
  int32_t CommentLines() const { return commentLines_; }
  int32_t BufferPosition() const { return bufferPosition_; }

  // The complete scanner state as one text, and back.
  std::string GetBookmark() const;
  void GotoBookmark(const std::string& bookmark);  // throws ECocoBookmark

  // The same state as a value, for looking ahead and coming back without
  // the text form. RestoreState does what GotoBookmark does with it.
  struct State {
    int32_t startOfSymbol, bufferPosition, reserved, currLine, commentLines, startOfLine;
    TSymbolPosition currSymbol, nextSymbol;
    uint8_t ch;
  };
  State SaveState() const;
  void RestoreState(const State& state);

  // Told the new line number at every line break (may be empty).
  std::function<void(int32_t line)> OnStatusLine;

 protected:
  void NextCh();

  std::string source_;
  int32_t sourceLength_ = 0;
  uint8_t ch_ = 0;              // current character, upper-cased
  uint8_t lastCh_ = 0;          // the current character before the last advance
  int32_t bufferPosition_ = -1;  // position of ch_; -1 before the first advance
  int32_t currLine_ = 1;
  int32_t startOfLine_ = -2;   // position of the line break that began the line
  int32_t startOfSymbol_ = 0;  // where the symbol being scanned began
  int32_t commentLines_ = 0;   // lines covered by the last line comment
  int32_t reserved_ = 0;       // kept in bookmarks; not used
  TSymbolPosition currSymbol_;  // the symbol the parser has accepted
  TSymbolPosition nextSymbol_;  // the look-ahead symbol
};

// One syntax error of a parse.
struct TCocoError {
  int32_t ErrorCode = 0;
  int32_t Line = 0;
  int32_t Col = 0;
  std::string Data;
  int32_t ErrorType = 0;  // 0 for syntax errors
};

enum class TGenListType { glNever, glAlways, glOnError };
enum class TCocoStatusType { cstInvalid, cstBeginParse, cstEndParse, cstLineNum, cstString };

class TCocoRGrammar {
 public:
  TCocoRGrammar() = default;
  virtual ~TCocoRGrammar() = default;
  TCocoRGrammar(const TCocoRGrammar&) = delete;
  TCocoRGrammar& operator=(const TCocoRGrammar&) = delete;

  TGenListType GenListWhen = TGenListType::glOnError;
  bool ClearSourceStream = true;
  // When not blank, the parse first loads the source text from this file.
  std::string SourceFileName;

  // Parse events; each may be left empty.
  std::function<void()> BeforeParse, AfterParse, BeforeGenList, OnSuccess;
  std::function<void(bool& printErrorCount)> AfterGenList;  // clear the flag to end the listing there
  std::function<void(const TCocoError& error)> OnError;    // after an error is stored
  // Texts of error numbers that have none of their own.
  std::function<void(int32_t errorCode, std::string& text, const std::string& data)> OnCustomError;
  std::function<void(int32_t errorCount)> OnFailure;
  std::function<void(TCocoStatusType status, int32_t number, const std::string& text)> OnStatusUpdate;
  std::function<void(int& symbol)> AfterGet;  // sees (and may change) each symbol read

  const std::vector<TCocoError>& Errors() const { return errors_; }
  bool Successful() const { return errors_.empty(); }
  // The error listing of the last parse (empty when none was written).
  const std::string& ListStream() const { return listing_; }

  // The message of an error number.
  virtual std::string ErrorMessage(int32_t errorCode, const std::string& data) const = 0;

  // Stores an error at a symbol position.
  void StoreError(int32_t errorCode, const TSymbolPosition* pos, int32_t errorType, const std::string& data);

 protected:
  // Writes the listing of the stored errors over the source text.
  void GenerateListing(const TCocoRScanner& scanner);

  std::vector<TCocoError> errors_;
  std::string listing_;
  int32_t errDist_ = 2;  // symbols read since the last error
};
