// A small read-only view of an XML document, parsed by libxml2, as the PISCES
// reader needs it: elements with case-insensitive child and attribute lookup
// and their own text.
//
// Parsing never touches the network or the file system: no DTD is loaded, no
// external entity is fetched, and a document that declares entities of its
// own is refused (PISCES needs none, and their expansion could be made to
// grow without bound). Texts come out as QString from the parser's UTF-8.
//
// A large document need not be held whole: XmlDocument::Stream hands each
// element to a handler as it ends, and drops what the handler does not keep,
// so only the open elements and what was kept are in memory at any time.
// XmlSubtree keeps an element and its content in a compact form (about the
// size of its text in the file) and turns it back into a document of its
// own on demand.
//
// An XmlElement is a non-owning handle; it is valid while its XmlDocument
// lives. One thread at a time uses a document.

#ifndef KELVO_PISCES_PISCESXML_H
#define KELVO_PISCES_PISCESXML_H

#include <QString>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct _xmlDoc;
struct _xmlError;
struct _xmlNode;
struct _xmlSchemaValidCtxt;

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
  _xmlNode* Handle() const { return m_node; }  // for libxml2 calls; owned by its document

 private:
  _xmlNode* m_node = nullptr;
};

// What XmlDocument::Stream does with the elements of a document as it
// parses it.
class XmlStreamHandler {
 public:
  virtual ~XmlStreamHandler() = default;
  // An element has begun: its name and attributes are there, its content
  // not yet. Its parent is the element that began last and has not ended.
  virtual void Started(const XmlElement& e) = 0;
  // The element has ended, whole. True keeps it in the document; false
  // drops it with its content at once, and with it the texts, comments and
  // processing instructions that come just before it in its parent (the
  // root element is always kept). Called for every element that began,
  // inner ones first.
  virtual bool Ended(const XmlElement& e) = 0;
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
  // Parses the bytes as Parse does (the same rules, the same errors), with
  // the handler told of every element and deciding which stay: the
  // document returned holds only those. On failure returns null, with the
  // handler told of the elements read before the error. What the handler
  // throws ends the parse and is thrown on. With a schema's
  // validation context, the elements are validated as they are read; its
  // errors go to that context's error function.
  static std::unique_ptr<XmlDocument> Stream(std::span<const char> bytes, XmlStreamHandler& handler, QString* error,
                                             _xmlSchemaValidCtxt* schema = nullptr);
  // The same pass for a check that reports every error it can: the parser
  // recovers where it can, and its errors go to libxml2's structured error
  // function in force, not to a text. False when no document came of the
  // bytes at all.
  static bool Scan(std::span<const char> bytes, XmlStreamHandler& handler);
  ~XmlDocument();
  XmlDocument(const XmlDocument&) = delete;
  XmlDocument& operator=(const XmlDocument&) = delete;

  XmlElement Root() const;
  _xmlDoc* Handle() const { return m_doc; }  // for libxml2 calls; still owned here
  // Calls fn once per element of the document, in document order.
  void ForEachElement(const std::function<void(const XmlElement&)>& fn) const;

 private:
  friend class XmlSubtree;
  explicit XmlDocument(_xmlDoc* doc) : m_doc(doc) {}
  _xmlDoc* m_doc;  // owned; freed with xmlFreeDoc
};

// An element and everything inside it, copied out of its document: names,
// attributes (their values as XmlElement::Attr gives them, in order), texts,
// CDATA sections, and the line the parser gave each element and text.
// Comments and processing instructions are left out. Takes about the size
// of the element's text in the file, a few times less than the parsed
// element itself.
class XmlSubtree {
 public:
  XmlSubtree() = default;
  static XmlSubtree Copy(const XmlElement& e);
  // A document of its own whose root element is the copy: every XmlElement
  // call answers there as it did on the element copied, and libxml2 gives
  // each element and text the same line.
  std::unique_ptr<XmlDocument> Expand() const;
  size_t Bytes() const { return m_data.size(); }

 private:
  std::string m_data;  // the records of CopyInto, in document order
};

}  // namespace pisces

#endif  // KELVO_PISCES_PISCESXML_H
