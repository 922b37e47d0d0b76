// A small read-only view of an XML document, parsed by libxml2, as the PISCES
// reader needs it: elements with case-insensitive child and attribute lookup
// and their own text.
//
// Parsing never touches the network or the file system: no DTD is loaded, no
// external entity is fetched, and a document that declares entities of its
// own is refused (PISCES needs none, and their expansion could be made to
// grow without bound). Texts come out as QString from the parser's UTF-8.
//
// An XmlElement is a non-owning handle; it is valid while its XmlDocument
// lives. One thread at a time uses a document.

#ifndef KELVO_PISCES_PISCESXML_H
#define KELVO_PISCES_PISCESXML_H

#include <QString>
#include <functional>
#include <memory>
#include <span>
#include <vector>

struct _xmlDoc;
struct _xmlError;
struct _xmlNode;

namespace pisces {

// Sets libxml2 up once for the process: no external entity or DTD is ever
// fetched, except local files while an XmlAllowLocalFiles lives on the thread.
void XmlInit();

// While it lives, documents read on this thread may load local files (a
// schema and what it includes); network addresses stay refused.
class XmlAllowLocalFiles {
 public:
  XmlAllowLocalFiles();
  ~XmlAllowLocalFiles();
  XmlAllowLocalFiles(const XmlAllowLocalFiles&) = delete;
  XmlAllowLocalFiles& operator=(const XmlAllowLocalFiles&) = delete;
};

class XmlElement {
 public:
  XmlElement() = default;
  explicit XmlElement(_xmlNode* node) : m_node(node) {}

  bool IsNull() const { return m_node == nullptr; }
  explicit operator bool() const { return m_node != nullptr; }

  QString Name() const;
  // The attribute's value with references resolved; empty when absent.
  // Names compare ignoring ASCII case.
  QString Attr(const char* name) const;
  bool HasAttr(const char* name) const;
  // First child element of that name (ignoring case), or a null element.
  XmlElement Child(const char* name) const;
  bool HasChild(const char* name) const { return !Child(name).IsNull(); }
  // Every child element of that name (ignoring case), in document order.
  std::vector<XmlElement> Children(const char* name) const;
  // The element's own text (its direct text children), trimmed; when that is
  // empty, the trimmed text of its first CDATA child.
  QString NodeText() const;
  // The line of the file (from 1) on which the element's start tag ends,
  // for messages; 0 when not known.
  int Line() const;

 private:
  _xmlNode* m_node = nullptr;
};

// The parser's words for one of its errors, for the user, trimmed. Where
// libxml2 stops a document whose entities expand past its bound it speaks of
// a loop whether or not the entities refer to one another in a circle:
// that is said as "The document expands entities past the limit", and only
// a true circle as a loop. Call it while the error's parser context still
// holds the document being parsed (from an error handler), which tells the
// two apart.
QString ParserErrorText(const _xmlError* error);

class XmlDocument {
 public:
  // Parses the bytes. On failure returns null and sets *error to the
  // parser's text with the line it stopped at.
  static std::unique_ptr<XmlDocument> Parse(std::span<const char> bytes, QString* error);
  ~XmlDocument();
  XmlDocument(const XmlDocument&) = delete;
  XmlDocument& operator=(const XmlDocument&) = delete;

  XmlElement Root() const;
  _xmlDoc* Handle() const { return m_doc; }  // for libxml2 calls; still owned here
  // Calls fn once per element of the document, in document order.
  void ForEachElement(const std::function<void(const XmlElement&)>& fn) const;

 private:
  explicit XmlDocument(_xmlDoc* doc) : m_doc(doc) {}
  _xmlDoc* m_doc;  // owned; freed with xmlFreeDoc
};

}  // namespace pisces

#endif  // KELVO_PISCES_PISCESXML_H
