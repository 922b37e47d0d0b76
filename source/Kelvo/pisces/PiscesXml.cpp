#include "PiscesXml.h"

#include <libxml/SAX2.h>
#include <libxml/entities.h>
#include <libxml/hash.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlschemas.h>

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <new>

namespace pisces {

namespace {

bool NameIs(const xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE && node->name &&
         xmlStrcasecmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

const xmlAttr* FindAttr(const xmlNode* node, const char* name) {
  for (const xmlAttr* a = node->properties; a; a = a->next)
    if (a->name && xmlStrcasecmp(a->name, reinterpret_cast<const xmlChar*>(name)) == 0) return a;
  return nullptr;
}

QString FromXml(const xmlChar* text) { return text ? QString::fromUtf8(reinterpret_cast<const char*>(text)) : QString(); }

thread_local int g_allowLocalFiles = 0;
xmlExternalEntityLoader g_defaultLoader = nullptr;

// No file or URL is opened on behalf of a document, except local files while
// an XmlAllowLocalFiles lives.
xmlParserInputPtr GuardedLoader(const char* url, const char* id, xmlParserCtxtPtr ctxt) {
  if (g_allowLocalFiles == 0 || !url || !g_defaultLoader) return nullptr;
  const QString u = QString::fromUtf8(url);
  if (u.contains(QLatin1String("://")) && !u.startsWith(QLatin1String("file://"), Qt::CaseInsensitive)) return nullptr;
  return g_defaultLoader(url, id, ctxt);
}

// The names each entity of the table refers to ("&b;" in a general
// entity's text, "%b;" in a parameter entity's).
QHash<QString, QStringList> EntityReferences(void* table, QChar sigil) {
  QHash<QString, QStringList> refs;
  if (!table) return refs;
  struct Scan {
    QHash<QString, QStringList>* refs;
    QChar sigil;
  } scan{&refs, sigil};
  xmlHashScan(
      static_cast<xmlHashTablePtr>(table),
      [](void* payload, void* data, const xmlChar*) {
        const auto* entity = static_cast<const xmlEntity*>(payload);
        auto* s = static_cast<Scan*>(data);
        if (!entity || !entity->name) return;
        static const QRegularExpression amp(QStringLiteral("&([^#;&%\\s][^;&%\\s]*);"));
        static const QRegularExpression pct(QStringLiteral("%([^;&%\\s]+);"));
        QStringList& names = (*s->refs)[FromXml(entity->name)];
        const QString text = FromXml(entity->content);
        for (const QRegularExpressionMatch& m : (s->sigil == '&' ? amp : pct).globalMatch(text))
          names << m.captured(1);
      },
      &scan);
  return refs;
}

// True when some entity reaches itself through the names it refers to.
bool HasCycle(const QHash<QString, QStringList>& refs) {
  QHash<QString, int> state;  // 1 on the path being walked, 2 done
  std::function<bool(const QString&)> reaches = [&](const QString& name) {
    const int s = state.value(name);
    if (s == 1) return true;
    if (s == 2) return false;
    state.insert(name, 1);
    for (const QString& next : refs.value(name))
      if (refs.contains(next) && reaches(next)) return true;
    state.insert(name, 2);
    return false;
  };
  for (auto it = refs.cbegin(); it != refs.cend(); ++it)
    if (reaches(it.key())) return true;
  return false;
}

// Whether the entities the document declares refer to one another in a
// circle.
bool EntitiesLoop(const xmlDoc* doc) {
  if (!doc) return false;
  for (const xmlDtd* dtd : {doc->intSubset, doc->extSubset}) {
    if (!dtd) continue;
    if (HasCycle(EntityReferences(dtd->entities, QLatin1Char('&'))) ||
        HasCycle(EntityReferences(dtd->pentities, QLatin1Char('%'))))
      return true;
  }
  return false;
}

// How the parser's bound on entity expansion is told for a document: as a
// loop only when its entities refer to one another in a circle.
QString EntityBoundText(const xmlDoc* doc) {
  return EntitiesLoop(doc) ? QStringLiteral("The document's entities refer to one another in a loop")
                           : QStringLiteral("The document expands entities past the limit");
}

}  // namespace

QString ParserErrorText(const _xmlError* error) {
  if (!error) return QStringLiteral("Malformed XML");
  if (error->code == XML_ERR_ENTITY_LOOP) {
    const auto* ctxt = static_cast<const xmlParserCtxt*>(error->ctxt);
    return EntityBoundText(ctxt ? ctxt->myDoc : nullptr);
  }
  QString text = error->message ? QString::fromUtf8(error->message).trimmed() : QStringLiteral("Malformed XML");
  // The parser's own words for its nesting bound name one of its options.
  if (text.startsWith(QLatin1String("Excessive depth in document"))) text = QStringLiteral("Elements are nested too deeply");
  return text;
}

void XmlInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    g_defaultLoader = xmlGetExternalEntityLoader();
    xmlSetExternalEntityLoader(GuardedLoader);
  });
}

XmlAllowLocalFiles::XmlAllowLocalFiles() {
  XmlInit();
  ++g_allowLocalFiles;
}
XmlAllowLocalFiles::~XmlAllowLocalFiles() { --g_allowLocalFiles; }

QString XmlElement::Name() const { return m_node ? FromXml(m_node->name) : QString(); }

QString XmlElement::Attr(const char* name) const {
  if (!m_node) return QString();
  const xmlAttr* a = FindAttr(m_node, name);
  if (!a) return QString();
  xmlChar* value = xmlNodeListGetString(m_node->doc, a->children, 1);
  QString out = FromXml(value);
  xmlFree(value);
  return out;
}

int XmlElement::Line() const {
  if (!m_node) return 0;
  if (m_node->line < USHRT_MAX) return m_node->line;
  // Past line 65,534 libxml2 keeps a line only in text nodes (with
  // XML_PARSE_BIG_LINES), and there the line on which the text ends. The
  // text right after the start tag (the first child) or after an empty
  // element (the next sibling) begins on the line the tag ends on.
  for (const xmlNode* t : {m_node->children, m_node->next}) {
    if (!t || t->type != XML_TEXT_NODE || !t->psvi) continue;
    const long end = static_cast<long>(reinterpret_cast<ptrdiff_t>(t->psvi));
    const QByteArray text(reinterpret_cast<const char*>(t->content));
    return static_cast<int>(end - text.count('\n'));
  }
  return static_cast<int>(xmlGetLineNo(m_node));
}

bool XmlElement::HasAttr(const char* name) const { return m_node && FindAttr(m_node, name); }

XmlElement XmlElement::Child(const char* name) const {
  if (!m_node) return XmlElement();
  for (xmlNode* c = m_node->children; c; c = c->next)
    if (NameIs(c, name)) return XmlElement(c);
  return XmlElement();
}

std::vector<XmlElement> XmlElement::Children(const char* name) const {
  std::vector<XmlElement> out;
  if (!m_node) return out;
  for (xmlNode* c = m_node->children; c; c = c->next)
    if (NameIs(c, name)) out.emplace_back(c);
  return out;
}

QString XmlElement::NodeText() const {
  if (!m_node) return QString();
  QString own;
  for (const xmlNode* c = m_node->children; c; c = c->next)
    if (c->type == XML_TEXT_NODE) own += FromXml(c->content);
  own = own.trimmed();
  if (!own.isEmpty()) return own;
  for (const xmlNode* c = m_node->children; c; c = c->next)
    if (c->type == XML_CDATA_SECTION_NODE) return FromXml(c->content).trimmed();
  return QString();
}

namespace {

// libxml2's reading options for every document: no network, no DTD loaded,
// no entity substituted; errors are taken from the context instead of being
// printed; lines past 65,535 are kept (beside the texts).
constexpr int kReadOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_BIG_LINES;
// The check's options: the parser recovers where it can, so that it reports
// every error it meets; entities are neither loaded nor substituted.
constexpr int kScanOptions = XML_PARSE_NONET | XML_PARSE_RECOVER | XML_PARSE_NOWARNING | XML_PARSE_BIG_LINES;

struct StreamState {
  XmlStreamHandler* handler;
  std::exception_ptr failure;  // what the handler threw; the parse stops there
};

// Calls the handler, never letting what it throws pass through libxml2.
template <class Call>
void Tell(xmlParserCtxtPtr ctxt, Call call) {
  auto* state = static_cast<StreamState*>(ctxt->_private);
  if (state->failure) return;
  try {
    call(*state->handler);
  } catch (...) {
    state->failure = std::current_exception();
    xmlStopParser(ctxt);
  }
}

void StreamStart(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri, int namespaces,
                 const xmlChar** nsList, int attributes, int defaulted, const xmlChar** attrList) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  xmlNodePtr parent = ctxt->node;
  xmlSAX2StartElementNs(ctx, localname, prefix, uri, namespaces, nsList, attributes, defaulted, attrList);
  xmlNodePtr node = ctxt->node;
  if (node && node != parent) Tell(ctxt, [node](XmlStreamHandler& h) { h.Started(XmlElement(node)); });
}

void StreamEnd(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  xmlNodePtr node = ctxt->node;
  xmlSAX2EndElementNs(ctx, localname, prefix, uri);
  if (!node || ctxt->node == node) return;  // nothing ended
  bool keep = true;
  Tell(ctxt, [node, &keep](XmlStreamHandler& h) { keep = h.Ended(XmlElement(node)); });
  if (keep) return;
  xmlNodePtr parent = node->parent;
  if (!parent || parent->type != XML_ELEMENT_NODE) return;  // the root stays
  xmlUnlinkNode(node);
  xmlFreeNode(node);
  // The parser appends the next text to the parent's last child when that
  // is a text it made, by lengths it keeps for the child it last added: a
  // text left last here would be appended to by a stale length.
  while (parent->last && parent->last->type != XML_ELEMENT_NODE) {
    xmlNodePtr t = parent->last;
    xmlUnlinkNode(t);
    xmlFreeNode(t);
  }
}

// The bytes left for the parser to read.
struct Unread {
  const char* next;
  size_t left;
};

int ReadSome(void* context, char* buffer, int len) {
  auto* unread = static_cast<Unread*>(context);
  const size_t n = std::min(unread->left, static_cast<size_t>(len > 0 ? len : 0));
  std::memcpy(buffer, unread->next, n);
  unread->next += n;
  unread->left -= n;
  return static_cast<int>(n);
}

// Parses the bytes, telling the handler of every element; the document
// made, and the context for its errors (the caller frees both). What the
// handler throws stops the parse and is thrown on, with the context freed.
// libxml2 reads the bytes a piece at a time and lets go of what it has
// parsed, so it holds no copy of them whole (as it would of bytes handed
// over at once).
xmlDocPtr StreamParse(std::span<const char> bytes, int options, XmlStreamHandler& handler, xmlParserCtxtPtr ctxt,
                      xmlSchemaValidCtxtPtr schema = nullptr) {
  Unread unread{bytes.data(), bytes.size()};
  xmlParserInputBufferPtr buffer = xmlParserInputBufferCreateIO(ReadSome, nullptr, &unread, XML_CHAR_ENCODING_NONE);
  if (!buffer) return nullptr;
  xmlParserInputPtr input = xmlNewIOInputStream(ctxt, buffer, XML_CHAR_ENCODING_NONE);
  if (!input) {
    xmlFreeParserInputBuffer(buffer);
    return nullptr;
  }
  inputPush(ctxt, input);
  xmlCtxtUseOptions(ctxt, options);
  StreamState state{&handler};
  ctxt->_private = &state;
  ctxt->sax->startElementNs = StreamStart;
  ctxt->sax->endElementNs = StreamEnd;
  // A schema validates the elements as the parser meets them; its errors
  // name the parser's line.
  xmlSchemaSAXPlugPtr plug = nullptr;
  if (schema) {
    xmlSchemaValidateSetLocator(
        schema,
        [](void* c, const char** file, unsigned long* line) {
          if (file) *file = nullptr;
          if (line) *line = static_cast<unsigned long>(xmlSAX2GetLineNumber(c));
          return 0;
        },
        ctxt);
    plug = xmlSchemaSAXPlug(schema, &ctxt->sax, &ctxt->userData);
    if (!plug) {
      ctxt->_private = nullptr;
      return nullptr;
    }
  }
  xmlParseDocument(ctxt);
  if (plug) xmlSchemaSAXUnplug(plug);  // gives the parser its own handlers back
  ctxt->_private = nullptr;
  xmlDocPtr doc = ctxt->myDoc;
  ctxt->myDoc = nullptr;
  if (state.failure) {
    if (doc) xmlFreeDoc(doc);
    xmlFreeParserCtxt(ctxt);
    std::rethrow_exception(state.failure);
  }
  return doc;
}

class KeepAll final : public XmlStreamHandler {
 public:
  void Started(const XmlElement&) override {}
  bool Ended(const XmlElement&) override { return true; }
};

}  // namespace

std::unique_ptr<XmlDocument> XmlDocument::Parse(std::span<const char> bytes, QString* error) {
  KeepAll all;
  return Stream(bytes, all, error);
}

std::unique_ptr<XmlDocument> XmlDocument::Stream(std::span<const char> bytes, XmlStreamHandler& handler,
                                                 QString* error, _xmlSchemaValidCtxt* schema) {
  XmlInit();
  error->clear();
  if (bytes.size() > static_cast<size_t>(INT_MAX)) {
    *error = QStringLiteral("The file is too large.");
    return nullptr;
  }
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) {
    *error = QStringLiteral("Out of memory.");
    return nullptr;
  }
  xmlDocPtr doc = StreamParse(bytes, kReadOptions, handler, ctxt, schema);
  if (!doc || !ctxt->wellFormed) {
    const xmlError* e = xmlCtxtGetLastError(ctxt);
    // The parse leaves its document to the caller, so an entity error is
    // worded from the entities the document declares.
    QString text = e && e->code == XML_ERR_ENTITY_LOOP ? EntityBoundText(doc) : ParserErrorText(e);
    if (e && e->line > 0) text += QStringLiteral(" (line %1)").arg(e->line);
    *error = text;
    if (doc) xmlFreeDoc(doc);
    xmlFreeParserCtxt(ctxt);
    return nullptr;
  }
  xmlFreeParserCtxt(ctxt);
  if (doc->intSubset && (doc->intSubset->entities || doc->intSubset->pentities)) {
    xmlFreeDoc(doc);
    *error = QStringLiteral("The document declares entities, which are not accepted.");
    return nullptr;
  }
  return std::unique_ptr<XmlDocument>(new XmlDocument(doc));
}

bool XmlDocument::Scan(std::span<const char> bytes, XmlStreamHandler& handler) {
  XmlInit();
  if (bytes.size() > static_cast<size_t>(INT_MAX)) return false;
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) return false;
  xmlDocPtr doc = StreamParse(bytes, kScanOptions, handler, ctxt);
  xmlFreeParserCtxt(ctxt);
  if (!doc) return false;
  xmlFreeDoc(doc);
  return true;
}

void XmlDocument::ForEachElement(const std::function<void(const XmlElement&)>& fn) const {
  // Depth-first without recursion: documents may nest deeply.
  xmlNode* n = xmlDocGetRootElement(m_doc);
  while (n) {
    if (n->type == XML_ELEMENT_NODE) fn(XmlElement(n));
    if (n->type == XML_ELEMENT_NODE && n->children) {
      n = n->children;
      continue;
    }
    while (n && !n->next) {
      n = n->parent;
      if (n && n->type != XML_ELEMENT_NODE) n = nullptr;  // back at the document
    }
    if (n) n = n->next;
  }
}

XmlDocument::~XmlDocument() { xmlFreeDoc(m_doc); }

// The records of an XmlSubtree, one after the other in document order:
//   'E' line name attributes (name value)...  an element begins
//   'T' line bigLine text                      a text
//   'C' text                                   a CDATA section
//   'X'                                        the element last begun ends
// Numbers (line, bigLine, attributes, the lengths) are unsigned varints;
// a name or text is its length in bytes followed by its UTF-8. `line` is
// libxml2's own field (65535 past that line), `bigLine` the line it keeps
// beside a text past it (0 when none).
namespace {

void PutNumber(std::string& out, uint64_t n) {
  while (n >= 0x80) {
    out += static_cast<char>((n & 0x7f) | 0x80);
    n >>= 7;
  }
  out += static_cast<char>(n);
}

void PutText(std::string& out, const xmlChar* text) {
  const size_t n = text ? std::strlen(reinterpret_cast<const char*>(text)) : 0;
  PutNumber(out, n);
  out.append(reinterpret_cast<const char*>(text ? text : reinterpret_cast<const xmlChar*>("")), n);
}

// Reads the records written here; they never come from outside.
class RecordReader {
 public:
  explicit RecordReader(const std::string& data) : m_p(data.data()), m_end(data.data() + data.size()) {}
  bool AtEnd() const { return m_p >= m_end; }
  char Kind() { return *m_p++; }
  uint64_t Number() {
    uint64_t n = 0;
    for (int shift = 0; m_p < m_end; shift += 7) {
      const auto b = static_cast<unsigned char>(*m_p++);
      n |= static_cast<uint64_t>(b & 0x7f) << shift;
      if (!(b & 0x80)) break;
    }
    return n;
  }
  std::string Text() {
    const size_t n = static_cast<size_t>(Number());
    std::string t(m_p, n);
    m_p += n;
    return t;
  }

 private:
  const char* m_p;
  const char* m_end;
};

const xmlChar* X(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }

// Links `child` as the last child of `parent`, never merging texts (as
// xmlAddChild would), so the copy has the children the original had.
void AppendChild(xmlNodePtr parent, xmlNodePtr child) {
  child->parent = parent;
  child->doc = parent->doc;
  child->prev = parent->last;
  if (parent->last)
    parent->last->next = child;
  else
    parent->children = child;
  parent->last = child;
}

}  // namespace

XmlSubtree XmlSubtree::Copy(const XmlElement& e) {
  XmlSubtree copy;
  std::string& out = copy.m_data;
  // Depth-first without recursion: elements may nest deeply.
  const xmlNode* const top = e.Handle();
  const xmlNode* n = top;
  while (n) {
    bool descend = false;
    switch (n->type) {
      case XML_ELEMENT_NODE: {
        out += 'E';
        PutNumber(out, n->line);
        PutText(out, n->name);
        size_t count = 0;
        for (const xmlAttr* a = n->properties; a; a = a->next) ++count;
        PutNumber(out, count);
        for (const xmlAttr* a = n->properties; a; a = a->next) {
          PutText(out, a->name);
          xmlChar* value = xmlNodeListGetString(n->doc, a->children, 1);
          PutText(out, value);
          xmlFree(value);
        }
        descend = true;
        break;
      }
      case XML_TEXT_NODE:
        out += 'T';
        PutNumber(out, n->line);
        PutNumber(out, n->line == USHRT_MAX ? static_cast<uint64_t>(reinterpret_cast<uintptr_t>(n->psvi)) : 0);
        PutText(out, n->content);
        break;
      case XML_CDATA_SECTION_NODE:
        out += 'C';
        PutText(out, n->content);
        break;
      default:
        break;  // comments and processing instructions are not kept
    }
    if (descend && n->children) {
      n = n->children;
      continue;
    }
    if (descend) out += 'X';
    // Up to the next node, closing each element left on the way.
    while (n != top && !n->next) {
      n = n->parent;
      out += 'X';
    }
    n = n == top ? nullptr : n->next;
  }
  out.shrink_to_fit();
  return copy;
}

std::unique_ptr<XmlDocument> XmlSubtree::Expand() const {
  xmlDocPtr doc = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
  if (!doc) throw std::bad_alloc();
  auto result = std::unique_ptr<XmlDocument>(new XmlDocument(doc));
  RecordReader in(m_data);
  xmlNodePtr parent = nullptr;  // the element whose content is being read
  while (!in.AtEnd()) {
    xmlNodePtr node = nullptr;
    switch (in.Kind()) {
      case 'E': {
        const auto line = static_cast<unsigned short>(in.Number());
        node = xmlNewDocNode(doc, nullptr, X(in.Text()), nullptr);
        if (!node) throw std::bad_alloc();
        node->line = line;
        if (parent)
          AppendChild(parent, node);
        else
          xmlDocSetRootElement(doc, node);
        for (uint64_t k = in.Number(); k > 0; --k) {
          const std::string name = in.Text();
          if (!xmlNewNsProp(node, nullptr, X(name), X(in.Text()))) throw std::bad_alloc();
        }
        parent = node;
        continue;
      }
      case 'T': {
        const auto line = static_cast<unsigned short>(in.Number());
        const uint64_t bigLine = in.Number();
        const std::string text = in.Text();
        node = xmlNewDocTextLen(doc, X(text), static_cast<int>(text.size()));
        if (!node) throw std::bad_alloc();
        node->line = line;
        node->psvi = reinterpret_cast<void*>(static_cast<uintptr_t>(bigLine));
        break;
      }
      case 'C': {
        const std::string text = in.Text();
        node = xmlNewCDataBlock(doc, X(text), static_cast<int>(text.size()));
        if (!node) throw std::bad_alloc();
        break;
      }
      default:  // 'X'
        parent = parent && parent->parent && parent->parent->type == XML_ELEMENT_NODE ? parent->parent : nullptr;
        continue;
    }
    AppendChild(parent, node);  // texts are only ever written inside an element
  }
  return result;
}

XmlElement XmlDocument::Root() const { return XmlElement(xmlDocGetRootElement(m_doc)); }

}  // namespace pisces
