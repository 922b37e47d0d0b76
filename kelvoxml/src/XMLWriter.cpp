#include "XMLWriter.h"

#include <algorithm>

#include "XMLDocument.h"

namespace xml {
namespace {

constexpr char kLineEnd[] = "\r\n";
constexpr size_t kBase64LineLength = 76;  // characters of base64 text per line

void Put(std::FILE* out, std::string_view text) { std::fwrite(text.data(), 1, text.size(), out); }

// A comment, meta or declaration line: its text between its marks, as stored.
void PutMarkup(std::FILE* out, std::string_view open, std::string_view text, std::string_view close) {
  Put(out, open);
  Put(out, text);
  Put(out, close);
  Put(out, kLineEnd);
}

// Closes a start tag, then the element's text and its end tag.
void PutTextAndEnd(std::FILE* out, XMLElement& e) {
  Put(out, ">");
  Put(out, e.text());
  Put(out, "</");
  Put(out, e.name());
  Put(out, ">");
}

void Indent(std::FILE* out, int level) {
  for (int i = 0; i < level; ++i) Put(out, "    ");
}

void PutEscaped(std::FILE* out, std::string_view value) {
  for (char c : value) {
    switch (c) {
      case '"': Put(out, "&quot;"); break;
      case '&': Put(out, "&amp;"); break;
      case '\'': Put(out, "&apos;"); break;
      case '<': Put(out, "&lt;"); break;
      case '>': Put(out, "&gt;"); break;
      default: std::fputc(static_cast<unsigned char>(c), out);
    }
  }
}

void PutAttribute(std::FILE* out, const XMLAttribute& a) {
  Put(out, a.name());
  Put(out, "=\"");
  PutEscaped(out, a.value());
  Put(out, "\"");
}

std::string ReadWholeFile(const std::string& path) {
  std::string bytes;
  XMLFile file;
  if (!file.OpenPrivateRead(path)) return bytes;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file.stream())) > 0) bytes.append(chunk, n);
  return bytes;
}

// An element named "Embedded": its text is first put into a content file in
// the program's private temporary folder, named by the attribute "Value", and
// that file is embedded, base64-encoded in a CDATA section when "Encoded" is
// "Mime", else as its bytes unchanged. Children and other attributes are not
// written. The content file is made new: a file of that name that the
// library did not make itself is not written over, and what it holds is
// embedded instead (as when the file cannot be written).
void WriteEmbedded(XMLElement& e, std::FILE* out) {
  const XMLAttribute* name = e.FindAttribute("Name");
  const XMLAttribute* encoded = e.FindAttribute("Encoded");
  const XMLAttribute* value = e.FindAttribute("Value");

  // Only a plain file name inside the temporary folder is used, so a
  // document cannot make the writer touch a file anywhere else.
  std::string fileName = AttachmentFileName(value ? value->value() : std::string_view());
  const std::string folder = XMLFileSystem::TemporaryFolder();
  std::string path = folder + fileName;
  e.set_attachment_path(path);
  const bool usable = !fileName.empty() && !folder.empty();
  if (usable) XMLFileSystem::CreateContentFile(path, e.text());
  std::string bytes = usable ? ReadWholeFile(path) : std::string();

  Put(out, "<Embedded");
  Put(out, kLineEnd);
  Put(out, "\tName=\"");
  Put(out, name ? name->value() : std::string_view());
  Put(out, "\"");
  Put(out, kLineEnd);
  if (encoded && encoded->value() == "Mime") {
    Put(out, "\tEncoded=\"Mime\">");
    Put(out, kLineEnd);
    Put(out, "<![CDATA[");
    Put(out, kLineEnd);
    Put(out, "Content-Type: application/octet-stream; name=");
    Put(out, path);
    Put(out, kLineEnd);
    Put(out, "Content-Transfer-Encoding: base64");
    Put(out, kLineEnd);
    Put(out, "Content-Type: application/octet-stream; name");
    Put(out, path);
    Put(out, kLineEnd);
    Put(out, Base64Lines(bytes));
    Put(out, "]]>");
    Put(out, kLineEnd);
  } else {
    Put(out, "\tEncoded=\"Plain\">");
    Put(out, kLineEnd);
    Put(out, bytes);
    Put(out, kLineEnd);
  }
  Put(out, "</Embedded>");
  Put(out, kLineEnd);
}

void WriteInline(XMLElement& e, std::FILE* out) {
  const bool question = e.name().starts_with('?');
  const auto& attributes = e.attributes();
  Indent(out, e.level());
  Put(out, "<");
  Put(out, e.name());
  Put(out, " ");
  for (size_t i = 0; i < attributes.size(); ++i) {
    PutAttribute(out, *attributes[i]);
    if (i + 1 < attributes.size() && !question) Put(out, " ");
  }
  if (question) {
    Put(out, "?>");
  } else if (e.text().empty()) {
    Put(out, "/>");
  } else {
    PutTextAndEnd(out, e);
  }
  Put(out, kLineEnd);
  for (const auto& child : e.children()) WriteElement(*child, out);
}

void WriteBlock(XMLElement& e, std::FILE* out) {
  const bool hasText = !e.text().empty();
  const bool hasChildren = !e.children().empty();
  const bool hasParent = e.parent() != nullptr;
  const auto& attributes = e.attributes();
  if (hasParent) {
    Indent(out, e.level());
    Put(out, "<");
    Put(out, e.name());
    if (hasText || hasChildren) Put(out, ">");
    if (hasText && hasChildren) Put(out, e.text());
    Put(out, kLineEnd);
  }
  for (size_t i = 0; i < attributes.size(); ++i) {
    Indent(out, e.level());
    PutAttribute(out, *attributes[i]);
    if (i + 1 == attributes.size() && hasChildren) Put(out, ">");
    Put(out, kLineEnd);
  }
  for (const auto& child : e.children()) WriteElement(*child, out);
  if (hasParent) {
    Indent(out, e.level());
    if (!hasChildren && !hasText) {
      Put(out, "/>");
    } else {
      if (hasText && !hasChildren) Put(out, e.text());
      Put(out, "</");
      Put(out, e.name());
      Put(out, ">");
    }
    Put(out, kLineEnd);
  }
}

}  // namespace

std::string AttachmentFileName(std::string_view value) {
  size_t slash = value.find_last_of("/\\");
  std::string_view base = slash == std::string_view::npos ? value : value.substr(slash + 1);
  if (base == "." || base == "..") return std::string();
  return std::string(base);
}

std::string Base64Lines(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  size_t lineFill = 0;
  auto emit = [&](char c) {
    text.push_back(c);
    if (++lineFill == kBase64LineLength) {
      text += kLineEnd;
      lineFill = 0;
    }
  };
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    unsigned group = static_cast<unsigned char>(bytes[i]) << 16;
    if (n > 1) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (n > 2) group |= static_cast<unsigned char>(bytes[i + 2]);
    emit(kAlphabet[(group >> 18) & 63]);
    emit(kAlphabet[(group >> 12) & 63]);
    emit(n > 1 ? kAlphabet[(group >> 6) & 63] : '=');
    emit(n > 2 ? kAlphabet[group & 63] : '=');
  }
  text += kLineEnd;
  return text;
}

void WriteElement(XMLElement& e, std::FILE* out) {
  switch (e.kind()) {
    case XMLElement::kComment:
      PutMarkup(out, "<!--", e.text(), "-->");
      return;
    case XMLElement::kMeta:
      PutMarkup(out, "<!", e.text(), ">");
      return;
    case XMLElement::kDeclaration:
      PutMarkup(out, "<?", e.text(), "?>");
      return;
    case XMLElement::kElement:
    case XMLElement::kCData:
      break;
  }
  if (e.name() == "Embedded") {
    WriteEmbedded(e, out);
  } else if (e.attributes().empty() && e.children().empty()) {
    Indent(out, e.level());
    Put(out, "<");
    Put(out, e.name());
    PutTextAndEnd(out, e);
    Put(out, kLineEnd);
  } else if (e.name().starts_with('?') || (e.attributes().size() == 1 && e.children().empty())) {
    WriteInline(e, out);
  } else {
    WriteBlock(e, out);
  }
}

}  // namespace xml
