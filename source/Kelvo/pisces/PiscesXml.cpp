#include "PiscesXml.h"

#include <libxml/entities.h>
#include <libxml/hash.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <QHash>
#include <climits>
#include <cstddef>
#include <QRegularExpression>
#include <QSet>
#include <functional>
#include <mutex>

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

// Whether the entities the document being parsed declares refer to one
// another in a circle.
bool EntitiesLoop(const xmlParserCtxt* ctxt) {
  if (!ctxt || !ctxt->myDoc) return false;
  for (const xmlDtd* dtd : {ctxt->myDoc->intSubset, ctxt->myDoc->extSubset}) {
    if (!dtd) continue;
    if (HasCycle(EntityReferences(dtd->entities, QLatin1Char('&'))) ||
        HasCycle(EntityReferences(dtd->pentities, QLatin1Char('%'))))
      return true;
  }
  return false;
}

// The words XmlDocument::Parse keeps for an entity error while its
// document still exists (it is freed before the parse returns); null
// outside a parse.
thread_local QString* g_entityVerdict = nullptr;

void KeepEntityVerdict(void*, xmlErrorPtr error) {
  if (!error || error->code != XML_ERR_ENTITY_LOOP || !g_entityVerdict || !g_entityVerdict->isEmpty()) return;
  *g_entityVerdict = ParserErrorText(error);
}

}  // namespace

QString ParserErrorText(const _xmlError* error) {
  if (!error) return QStringLiteral("Malformed XML");
  if (error->code == XML_ERR_ENTITY_LOOP)
    return EntitiesLoop(static_cast<const xmlParserCtxt*>(error->ctxt))
               ? QStringLiteral("The document's entities refer to one another in a loop")
               : QStringLiteral("The document expands entities past the limit");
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

std::unique_ptr<XmlDocument> XmlDocument::Parse(std::span<const char> bytes, QString* error) {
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
  // No DTD loading, no entity substitution, no network; errors are taken
  // from the context instead of being printed. Lines past 65,535 are kept.
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_BIG_LINES;
  // An entity error is worded while the document still exists.
  QString verdict;
  g_entityVerdict = &verdict;
  ctxt->sax->serror = KeepEntityVerdict;
  xmlDocPtr doc = xmlCtxtReadMemory(ctxt, bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr, options);
  g_entityVerdict = nullptr;
  if (!doc || !ctxt->wellFormed) {
    const xmlError* e = xmlCtxtGetLastError(ctxt);
    QString text = e && e->code == XML_ERR_ENTITY_LOOP && !verdict.isEmpty() ? verdict : ParserErrorText(e);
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

XmlElement XmlDocument::Root() const { return XmlElement(xmlDocGetRootElement(m_doc)); }

}  // namespace pisces
