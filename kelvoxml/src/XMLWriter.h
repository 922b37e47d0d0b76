// The indenting writer: turns an element tree into text. Every line ends in
// CR LF and is indented by four blanks per level of its element. Each element
// is written in one of three styles chosen from its own contents:
//   simple  no attributes, no children:   <Name>text</Name>
//   inline  a name beginning with "?", or one attribute and no children:
//           <Name a="1"/>   <Name a="1">text</Name>   <?xml a="1" b="2"?>
//   block   anything else: the start tag, then one line per attribute
//           (">" after the last when children follow), the children and the
//           end tag (or "/>") on lines of their own.
// Comments, "<!" markup and declarations are written at the margin;
// elements named "Embedded" carry a file's content (see the .cpp).
// Attribute values are escaped (&quot; &amp; &apos; &lt; &gt;); names and
// element texts are written exactly as held.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "XMLElement.h"

namespace xml {

// Writes e and its subtree to out. Write errors are left in the stream's
// error flag for the caller to check. May throw std::bad_alloc.
void WriteElement(XMLElement& e, std::FILE* out);

// The file name that an Embedded element's "Value" may use inside the
// temporary folder: its last path component, or "" when that is empty, "."
// or "..".
std::string AttachmentFileName(std::string_view value);

// The standard base64 text of bytes (RFC 2045 alphabet, "=" padding), with a
// CR LF after every 76 characters and one CR LF always ending the data.
std::string Base64Lines(std::string_view bytes);

}  // namespace xml
