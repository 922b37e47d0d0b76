// zrsdTextFit: the texts of a value that a text field cannot hold whole.
//
// A text is refused, never cut to its field: by SQL writes (INSERT, UPDATE)
// and by the client datasets' field setters alike, with the same words.
//
// Thread safety: nothing here holds state.
#pragma once

#include <cstddef>
#include <string>

// "Source string data is too wide (<length>) for the target field (<room>)".
inline std::string zrTextTooWideText(size_t length, size_t room) {
  return "Source string data is too wide (" + std::to_string(length) + ") for the target field (" +
         std::to_string(room) + ")";
}

// A text of more than one character for a one-character field.
inline constexpr const char* kzrInvalidCharFormatText = "Invalid char format (length must be exactly 1)";
