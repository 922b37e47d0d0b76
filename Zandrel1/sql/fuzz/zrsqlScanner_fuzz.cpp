// Scans any bytes to the end, and checks that a bookmark taken at a symbol
// and restored later gives the same following symbols.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zrsqlScanner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  TzrsqlParserScanner s;
  s.SourceStream() = text;
  s.SourceStream().push_back('\0');
  s.Reset();
  std::vector<int> syms;
  std::vector<TSymbolPosition> positions;
  for (size_t guard = 0; guard <= size + 2; ++guard) {
    const int sym = s.Get();
    syms.push_back(sym);
    positions.push_back(s.NextSymbol());
    (void)s.GetSymbolText(s.NextSymbol());
    if (sym == zsymEOF) break;
  }
  if (syms.empty() || syms.back() != zsymEOF) __builtin_trap();  // every symbol consumes at least one byte

  // Restore at the middle symbol and scan the rest again.
  const size_t at = syms.size() / 2;
  TzrsqlParserScanner again;
  again.SourceStream() = text;
  again.SourceStream().push_back('\0');
  again.Reset();
  for (size_t i = 0; i <= at; ++i) again.Get();
  const std::string mark = again.GetBookmark();
  while (again.Get() != zsymEOF) {
  }
  again.GotoBookmark(mark);
  for (size_t i = at + 1; i < syms.size(); ++i) {
    if (again.Get() != syms[i] || !(again.NextSymbol() == positions[i])) __builtin_trap();
  }
  return 0;
}
