// The reader: one forward pass over the bytes of a file, driven by a small
// state machine, that hangs the elements it finds below an element. It is
// lenient and does not validate: it ignores which element an end tag names,
// accepts attributes after the ">" of a start tag (the form the writer
// produces for elements with several attributes) and knows only quoting
// errors, plus a bound on nesting.
//
// Each element's content is read by a recursive call; the depth of that
// recursion is capped at kMaxNestingDepth, so a deeply nested or corrupt
// file ends with kXMLNestedTooDeeply instead of exhausting the stack.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "KelvoXML.h"
#include "XMLElement.h"

namespace xml {

inline constexpr int kMaxNestingDepth = 256;

// The reader's error: one of the XMLReadResult codes 2 to 5 and its text.
class XMLException {
 public:
  XMLException(int code, const char* text) : m_code(code), m_text(text) {}
  int code() const { return m_code; }
  const char* text() const { return m_text; }

 private:
  int m_code;
  const char* m_text;  // a fixed text: "No opening quote", "No closing quote", ...
};

// A growable byte buffer for the words the reader gathers.
class XMLParseBuffer {
 public:
  void Append(char c) { m_data.push_back(c); }
  void Clear() { m_data.clear(); }
  bool Empty() const { return m_data.empty(); }
  size_t Size() const { return m_data.size(); }
  char Back() const { return m_data.back(); }
  void PopBack() { m_data.pop_back(); }
  void Truncate(size_t size) { m_data.resize(size); }
  std::string_view View() const { return m_data; }
  std::string Take() { return std::move(m_data); }

 private:
  std::string m_data;
};

// Reads the content of `element` from `stream`, adding one to `counter` for
// every element closed by an end tag or by "/>" after attributes. When
// `element` has no parent (a root), the stream is first moved to its
// beginning. Returns an XMLReadResult code; elements read before an error
// stay in the tree. `errorOffset` (when given) gets the stream's offset where
// a reader error (codes 2 to 5) ended the read, else -1. Never throws.
int ReadContent(XMLElement& element, std::FILE* stream, std::int32_t& counter,
                std::int32_t* errorOffset = nullptr) noexcept;

}  // namespace xml
