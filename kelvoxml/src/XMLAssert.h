// Internal assertions of the XML library. They guard the library's own
// invariants only; nothing read from a file or passed by a caller reaches
// them. A failed one prints "Assertion failed: <expr>, file <file>, line <n>"
// and ends the process.
#pragma once

namespace xml {

[[noreturn]] void AssertionFailed(const char* expression, const char* file, int line) noexcept;

}  // namespace xml

#define XML_ASSERT(expr) ((expr) ? (void)0 : ::xml::AssertionFailed(#expr, __FILE__, __LINE__))
