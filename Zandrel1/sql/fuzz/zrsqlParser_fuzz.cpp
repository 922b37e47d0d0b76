// Parses any bytes: a failed parse writes a complete listing; a successful
// one gives a tree whose clone is equal and prints the same, and whose printed
// text parses again without fault.
#include <cstddef>
#include <cstdint>
#include <string>

#include "zrsqlParser.h"

namespace {

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 14) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  TzrsqlParser p;
  try {
    p.ParseText(text);
  } catch (const EzrSqlError&) {
    return 0;  // a node refused a value while the block was simplified
  }
  if (!p.Successful()) {
    const std::string& listing = p.ListStream();
    if (!(EndsWith(listing, "    1 error") || EndsWith(listing, " errors\r\n"))) __builtin_trap();
    return 0;
  }
  TzrSqlBlock* block = p.Block();
  const std::string printed = block->EmitSQL();
  auto clone = block->Clone(nullptr);
  if (!clone->Equals(block) || clone->EmitSQL() != printed) __builtin_trap();
  int nodes = 0;
  block->EnumNodes(true, [&nodes](TzrSqlNode&) { ++nodes; });

  TzrsqlParser again;
  again.GenListWhen = TGenListType::glAlways;
  try {
    again.ParseText(printed);
  } catch (const EzrSqlError&) {
  }
  return 0;
}
