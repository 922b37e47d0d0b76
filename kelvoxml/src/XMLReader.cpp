#include "XMLReader.h"

#include "XMLAssert.h"

namespace xml {
namespace {

// White space for the reader: tab, LF, CR and blank.
bool IsSpace(int c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// The states of one element's content:
//
//   Content --"<"--> TagName --blank or ">"--> (child read by a nested call) --> Content
//      |                |--"<!--"--> Comment --"-->"--> Content
//      |                |--"<!["CDATA["--> CData --"]]>"--> Content
//      |                '--"<!"--> Meta --">"--> Content
//      |--"</"--> EndTag --">"--> element complete (counted)
//      '--other byte--> Word --"="--> Value --'"'--> Word
//                        |--"<"--> the word becomes the text --> Content
//                        '--"/>"--> EndTag
enum class State { kContent, kTagName, kWord, kValue, kMeta, kComment, kCData, kEndTag };

class Reader {
 public:
  Reader(std::FILE* stream, std::int32_t& counter) : m_stream(stream), m_counter(counter) {}

  // Reads the content of e; returns when e ends or the file does. Throws
  // XMLException (and std::bad_alloc).
  void ReadElement(XMLElement& e, int depth);

 private:
  int Get() { return std::getc(m_stream); }
  void PutBack(int c) {
    if (c != EOF) std::ungetc(c, m_stream);
  }
  std::int32_t Offset() { return static_cast<std::int32_t>(std::ftell(m_stream)); }
  // Up to n bytes from the current position, which stays where it was.
  std::string LookAhead(size_t n);
  void Skip(long n) { std::fseek(m_stream, std::ftell(m_stream) + n, SEEK_SET); }
  // Moves just after the first occurrence of `text`, or to the end of the file.
  void SkipPast(std::string_view text);

  std::FILE* const m_stream;
  std::int32_t& m_counter;
};

std::string Reader::LookAhead(size_t n) {
  long position = std::ftell(m_stream);
  std::string bytes(n, '\0');
  bytes.resize(std::fread(bytes.data(), 1, n, m_stream));
  std::clearerr(m_stream);
  std::fseek(m_stream, position, SEEK_SET);
  return bytes;
}

void Reader::SkipPast(std::string_view text) {
  std::string window;
  for (int c = Get(); c != EOF; c = Get()) {
    window.push_back(static_cast<char>(c));
    if (window.size() > text.size()) window.erase(0, 1);
    if (window == text) return;
  }
}

void Reader::ReadElement(XMLElement& e, int depth) {
  if (e.parent() == nullptr) {
    std::fseek(m_stream, 0, SEEK_SET);
    std::clearerr(m_stream);
  }
  XMLParseBuffer word;
  State state = State::kContent;
  for (;;) {
    int c = Get();
    if (c == EOF) return;  // the end of the file ends every state quietly
    switch (state) {
      case State::kContent:
        if (c == '/') {
          int d = Get();
          if (d == '>') return;  // ends e without counting it
          PutBack(d);
        } else if (c == '<') {
          int d = Get();
          if (d == '/') {
            state = State::kEndTag;
          } else {
            PutBack(d);
            word.Clear();
            state = State::kTagName;
          }
        } else if (!IsSpace(c)) {
          word.Clear();
          word.Append(static_cast<char>(c));
          e.set_source_position(Offset() - 1);
          state = State::kWord;
        }
        break;

      case State::kTagName:
        if (IsSpace(c) || c == '>') {
          state = State::kContent;
          bool empty = false;  // "<name/>": no content to read
          if (!word.Empty() && word.Back() == '/') {
            word.PopBack();
            empty = true;
          }
          XMLElement* child = e.AddElement(word.View(), XMLElement::kElement);
          word.Clear();
          if (!empty) {
            // After a blank the start tag's attributes follow; the child's own
            // call reads them as its words and values.
            if (depth + 1 > kMaxNestingDepth) {
              throw XMLException(kXMLNestedTooDeeply, "Elements nested too deeply");
            }
            ReadElement(*child, depth + 1);
          }
        } else if (c == '!') {
          word.Clear();
          std::string ahead = LookAhead(7);
          if (ahead == "[CDATA[") {
            Skip(7);
            state = State::kCData;
            e.set_source_position(Offset());
            e.set_kind(XMLElement::kCData);
          } else if (ahead.compare(0, 2, "--") != 0) {
            state = State::kMeta;
            e.AddElement("META", XMLElement::kMeta);
          } else {
            Skip(2);
            state = State::kComment;
            e.AddElement("COMMENT", XMLElement::kComment);
          }
        } else {
          word.Append(static_cast<char>(c));
        }
        break;

      case State::kWord:
        if (c == '=') {
          e.AddAttribute(word.View());
          if (Get() != '"') throw XMLException(kXMLNoOpeningQuote, "No opening quote");
          word.Clear();
          state = State::kValue;
        } else if (c == '<') {
          while (!word.Empty() && IsSpace(static_cast<unsigned char>(word.Back()))) word.PopBack();
          e.set_text(word.Take());
          word.Clear();
          state = State::kContent;
          PutBack(c);
        } else if (c == '>') {
          state = State::kContent;
          word.Clear();
        } else if (c == '/') {
          int d = Get();
          if (d == '>') {
            state = State::kEndTag;  // the ">" put back completes the end tag at once
          } else {
            word.Append('/');
          }
          PutBack(d);
        } else if (c == '"') {
          throw XMLException(kXMLNoEqualsSign, "No equals sign");
        } else {
          word.Append(static_cast<char>(c));
        }
        break;

      case State::kValue:
        if (c == '"') {
          XMLAttribute* attribute = e.LastAttribute();
          XML_ASSERT(attribute != nullptr);
          attribute->set_value(word.Take());
          word.Clear();
          state = State::kWord;
          int d;
          do {
            d = Get();
          } while (d != EOF && IsSpace(d));
          PutBack(d);
        } else if (c == '&') {
          std::string ahead = LookAhead(5);
          auto startsWith = [&](std::string_view entity) { return ahead.starts_with(entity); };
          if (startsWith("quot;")) {
            word.Append('"');
            Skip(5);
          } else if (startsWith("apos;")) {
            word.Append('\'');
            Skip(5);
          } else if (startsWith("lt;")) {
            word.Append('<');
            Skip(3);
          } else if (startsWith("gt;")) {
            word.Append('>');
            Skip(3);
          } else if (startsWith("amp;")) {
            word.Append('&');
            Skip(4);
          } else {
            word.Append('&');
          }
        } else if (c == '\r' || c == '\n') {
          throw XMLException(kXMLNoClosingQuote, "No closing quote");
        } else {
          word.Append(static_cast<char>(c));
        }
        break;

      case State::kMeta:
        if (c == '>') {
          XMLElement* meta = e.LastChild();
          XML_ASSERT(meta != nullptr);
          meta->set_text(word.Take());
          word.Clear();
          state = State::kContent;
        } else {
          word.Append(static_cast<char>(c));
        }
        break;

      case State::kComment:
        if (c == '-' && LookAhead(2) == "->") {
          // The "->" is read next in the Content state, as a word that its
          // ">" drops.
          XMLElement* comment = e.LastChild();
          XML_ASSERT(comment != nullptr);
          comment->set_text(word.Take());
          word.Clear();
          state = State::kContent;
        } else {
          word.Append(static_cast<char>(c));
        }
        break;

      case State::kCData:
        if (e.name() == "Embedded") {
          // An attachment's content is not kept; it stays in the file at the
          // element's source position.
          PutBack(c);
          SkipPast("]]>");
          word.Clear();
          state = State::kContent;
        } else if (c == '>' && word.Size() >= 2 && word.View().ends_with("]]")) {
          word.Truncate(word.Size() - 2);
          e.set_text(word.Take());
          word.Clear();
          state = State::kContent;
        } else {
          word.Append(static_cast<char>(c));
        }
        break;

      case State::kEndTag:
        if (c == '>') {
          ++m_counter;  // the name in the end tag is not checked
          return;
        }
        break;
    }
  }
}

}  // namespace

int ReadContent(XMLElement& element, std::FILE* stream, std::int32_t& counter,
                std::int32_t* errorOffset) noexcept {
  if (errorOffset) *errorOffset = -1;
  if (stream == nullptr) return kXMLReadFailed;
  try {
    Reader reader(stream, counter);
    reader.ReadElement(element, 0);
    return std::ferror(stream) ? kXMLReadFailed : kXMLReadOk;
  } catch (const XMLException& error) {
    if (errorOffset) *errorOffset = static_cast<std::int32_t>(std::ftell(stream));
    return error.code();
  } catch (...) {
    return kXMLReadFailed;
  }
}

}  // namespace xml
