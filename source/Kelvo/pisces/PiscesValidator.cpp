#include "PiscesValidator.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlschemas.h>

#include <QFile>
#include <climits>
#include <new>

#include "PiscesXml.h"

namespace pisces {

namespace {

struct Reporter {
  const std::function<void(const QString&)>* onError;
  const char* kind;
  int errors = 0;
  QString last;               // the last error told
  bool entitiesTold = false;  // the entities' bound was told
};

void Report(void* data, xmlErrorPtr error) {
  auto* r = static_cast<Reporter*>(data);
  if (!error || error->level == XML_ERR_WARNING) return;  // warnings are ignored
  ++r->errors;
  if (!*r->onError) return;
  // For the schema pass libxml2 gives the column in int2.
  const QString told = QStringLiteral("%1: %2 at line %3, column %4")
                           .arg(QLatin1String(r->kind), ParserErrorText(error))
                           .arg(error->line)
                           .arg(error->int2);
  // Recovering, the parser meets the entities' bound again at each
  // reference, inside the entities' own texts: it is told once, as an
  // error told twice at the same place is.
  if (told == r->last || (error->code == XML_ERR_ENTITY_LOOP && r->entitiesTold)) return;
  r->last = told;
  r->entitiesTold = r->entitiesTold || error->code == XML_ERR_ENTITY_LOOP;
  (*r->onError)(told);
}

}  // namespace

bool PiscesValidator::Validate(std::span<const char> bytes, QString* version) {
  if (!ReadVersion(bytes, version)) return false;
  if (*version != QLatin1String("1.6.1")) return true;
  QString folder = schemaPath;
  if (!folder.isEmpty() && !folder.endsWith('/')) folder += '/';
  return ValidateSchema(bytes, folder + QStringLiteral("v161_schema.xsd"));
}

namespace {

// The first pass's handler: takes the Version of every Pisces element with
// attributes, in document order (the last one wins), and keeps nothing, so
// the pass never holds more than the elements open at a time.
class VersionReader final : public XmlStreamHandler {
 public:
  VersionReader(const std::function<void(const QString&)>& onMessage, QString* version)
      : m_onMessage(onMessage), m_version(version) {}
  void Started(const XmlElement& e) override {
    const xmlNode* node = e.Handle();
    if (xmlStrcasecmp(node->name, reinterpret_cast<const xmlChar*>("Pisces")) != 0 || !node->properties) return;
    xmlChar* v = xmlGetNoNsProp(node, reinterpret_cast<const xmlChar*>("Version"));
    *m_version = v ? QString::fromUtf8(reinterpret_cast<const char*>(v)) : QString();
    xmlFree(v);
    if (m_onMessage) m_onMessage(QStringLiteral("PISCES Version: ") + *m_version);
  }
  bool Ended(const XmlElement&) override { return false; }

 private:
  const std::function<void(const QString&)>& m_onMessage;
  QString* m_version;
};

}  // namespace

bool PiscesValidator::ReadVersion(std::span<const char> bytes, QString* version) {
  version->clear();
  XmlInit();
  Reporter reporter{&onError, "Fatal error"};
  if (bytes.size() > static_cast<size_t>(INT_MAX)) {
    if (onError) onError(QStringLiteral("Fatal error: the file is too large"));
    return false;
  }
  VersionReader versions(onMessage, version);
  xmlSetStructuredErrorFunc(&reporter, Report);
  const bool parsed = XmlDocument::Scan(bytes, versions);
  xmlSetStructuredErrorFunc(nullptr, nullptr);
  if (!parsed && reporter.errors == 0) {
    ++reporter.errors;
    if (onError) onError(QStringLiteral("Fatal error: the file holds no XML document at line 1, column 1"));
  }
  return reporter.errors == 0;
}

bool PiscesValidator::ValidateSchema(std::span<const char> bytes, const QString& schemaFile) {
  if (!QFile::exists(schemaFile))
    throw EXMLException(("Schema " + schemaFile + " does not exist.").toStdString());
  Reporter reporter{&onError, "Validation Error"};
  const QByteArray path = QFile::encodeName(schemaFile);
  XmlAllowLocalFiles allow;  // the schema and what it includes come from its folder
  xmlSchemaParserCtxtPtr pctxt = xmlSchemaNewParserCtxt(path.constData());
  xmlSchemaSetParserStructuredErrors(pctxt, Report, &reporter);
  xmlSchemaPtr schema = pctxt ? xmlSchemaParse(pctxt) : nullptr;
  xmlSchemaFreeParserCtxt(pctxt);
  if (!schema) {
    if (reporter.errors == 0 && onError) onError("Validation Error: the schema " + schemaFile + " cannot be read");
    return false;
  }
  reporter.errors = 0;
  bool ok = false;
  // Validated as it is read: the file is never held parsed whole.
  class DropAll final : public XmlStreamHandler {
   public:
    void Started(const XmlElement&) override {}
    bool Ended(const XmlElement&) override { return false; }
  } dropAll;
  xmlSchemaValidCtxtPtr vctxt = xmlSchemaNewValidCtxt(schema);
  if (!vctxt) {
    xmlSchemaFree(schema);
    throw std::bad_alloc();
  }
  xmlSchemaSetValidStructuredErrors(vctxt, Report, &reporter);
  QString error;
  if (XmlDocument::Stream(bytes, dropAll, &error, vctxt)) {
    ok = reporter.errors == 0;
  } else if (onError) {
    onError(QStringLiteral("Validation Error: ") + error);
  }
  xmlSchemaFreeValidCtxt(vctxt);
  xmlSchemaFree(schema);
  return ok;
}

}  // namespace pisces
