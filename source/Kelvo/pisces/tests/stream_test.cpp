// Reading a PISCES file without holding it parsed whole: elements copied out
// of a document and expanded again answer as they did (names, attributes,
// texts, lines), a streamed parse drops what its handler does not keep, and
// the validator's pass, the reader's load and its reads never hold more than
// a property or two parsed at a time.

#include <gtest/gtest.h>
#include <libxml/globals.h>
#include <libxml/tree.h>

#include <QByteArray>
#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "Kelvo.h"
#include "Pisces15Reader.h"
#include "PiscesTestFiles.h"
#include "PiscesValidator.h"
#include "PiscesXml.h"

namespace pisces {
namespace {

std::string S(const QString& s) { return s.toStdString(); }

// Compares an element with its copy: name, line, every attribute (in order,
// as Attr gives it), own text, and each child node in turn.
void ExpectSame(const xmlNode* a, const xmlNode* b, const std::string& path) {
  SCOPED_TRACE(path);
  ASSERT_EQ(a->type, XML_ELEMENT_NODE);
  ASSERT_EQ(b->type, XML_ELEMENT_NODE);
  const XmlElement ea(const_cast<xmlNode*>(a)), eb(const_cast<xmlNode*>(b));
  EXPECT_EQ(S(ea.Name()), S(eb.Name()));
  EXPECT_EQ(xmlGetLineNo(a), xmlGetLineNo(b));
  EXPECT_EQ(S(ea.NodeText()), S(eb.NodeText()));
  const xmlAttr* x = a->properties;
  const xmlAttr* y = b->properties;
  for (; x && y; x = x->next, y = y->next) {
    const std::string name = reinterpret_cast<const char*>(x->name);
    EXPECT_EQ(name, reinterpret_cast<const char*>(y->name));
    EXPECT_EQ(S(ea.Attr(name.c_str())), S(eb.Attr(name.c_str()))) << name;
  }
  EXPECT_TRUE(!x && !y) << "attribute counts differ";
  // Children: elements and texts in order (comments are not copied, and the
  // texts either side of one come out as two texts, as they went in).
  const auto kept = [](const xmlNode* n) {
    while (n && n->type != XML_ELEMENT_NODE && n->type != XML_TEXT_NODE && n->type != XML_CDATA_SECTION_NODE)
      n = n->next;
    return n;
  };
  const xmlNode* c = kept(a->children);
  const xmlNode* d = kept(b->children);
  for (int k = 0; c && d; c = kept(c->next), d = kept(d->next), ++k) {
    ASSERT_EQ(c->type, d->type) << "child " << k;
    if (c->type == XML_ELEMENT_NODE) {
      ExpectSame(c, d, path + "/" + reinterpret_cast<const char*>(c->name));
    } else {
      EXPECT_STREQ(reinterpret_cast<const char*>(c->content), reinterpret_cast<const char*>(d->content));
      EXPECT_EQ(xmlGetLineNo(c), xmlGetLineNo(d)) << "child " << k;
    }
  }
  EXPECT_TRUE(!c && !d) << "child counts differ";
}

TEST(PiscesXmlStream, ACopiedElementAnswersAsTheOriginalDid) {
  const struct {
    const char* name;
    QByteArray text;
  } cases[] = {
      {"attributes escaped, spread over lines, in other namespaces",
       "<?xml version=\"1.0\"?>\n<p:Pisces xmlns:p=\"urn:p\" xmlns:q=\"urn:q\">\n"
       "<p:Property Reference=\"A &amp; B &lt;1&gt; &#233;\" q:Fund=\"tab&#9;line&#10;end\"\n"
       "   Currency='\"GBP\"'\n   Note=\"  spaced  \">\n"
       "  <p:Address Street=\"Quay\"/></p:Property>\n</p:Pisces>\n"},
      {"texts, CDATA, comments and line ends",
       "<Pisces>\r\n<Property>  Harbour\r\n House <!-- a note -->after<![CDATA[<raw> & ]]>"
       "<Unit Index=\"1\">Shop<Job/>one<?pi x?>two</Unit>\r\n\r\n<Empty/><Blank>   </Blank>"
       "<Data><![CDATA[only data]]></Data></Property></Pisces>"},
      {"elements past line 65,535", "<Pisces><Property>" + QByteArray(70000, '\n') +
                                        "<Job Date=\"01/01/2020\">\n<Unit Index=\"2\">text\n</Unit></Job></Property></Pisces>"},
      {"an empty property", "<Pisces><Property/></Pisces>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QString error;
    const auto doc = XmlDocument::Parse(Bytes(c.text), &error);
    ASSERT_TRUE(doc) << S(error);
    const XmlElement property = doc->Root().Child("Property");
    ASSERT_TRUE(property);
    const auto copy = XmlSubtree::Copy(property).Expand();
    ASSERT_TRUE(copy && copy->Root());
    ExpectSame(property.Handle(), copy->Root().Handle(), "Property");
  }
}

// Keeps the elements whose name is not "Drop".
class DropNamed final : public XmlStreamHandler {
 public:
  void Started(const XmlElement& e) override { started.push_back(S(e.Name())); }
  bool Ended(const XmlElement& e) override {
    ended.push_back(S(e.Name()));
    return e.Name() != QLatin1String("Drop");
  }
  std::vector<std::string> started, ended;
};

TEST(PiscesXmlStream, AStreamedParseKeepsWhatItsHandlerKeeps) {
  // Texts between dropped elements go on being read as the parser meets
  // them; a thousand drops in a row leave the texts after them whole.
  QByteArray text = "<Root>a<Drop>x<Keep/></Drop>b<Keep>in<Drop/>side</Keep>c";
  for (int i = 0; i < 1000; ++i) text += "<Drop>gone</Drop>\n";
  text += "<Keep>last</Keep>\n</Root>";
  DropNamed handler;
  QString error;
  const auto doc = XmlDocument::Stream(Bytes(text), handler, &error);
  ASSERT_TRUE(doc) << S(error);
  EXPECT_EQ(handler.started.size(), 1006u);
  EXPECT_EQ(handler.ended.size(), 1006u);
  EXPECT_EQ(handler.started.front(), "Root");
  EXPECT_EQ(handler.ended.back(), "Root");  // inner elements end first
  // Kept: the root, the Keep elements outside a Drop; a Drop goes with the
  // text just before it ("a", "in", "c" and each "\n"), not with the text
  // after it.
  const XmlElement root = doc->Root();
  EXPECT_FALSE(root.HasChild("Drop"));
  const std::vector<XmlElement> keeps = root.Children("Keep");
  ASSERT_EQ(keeps.size(), 2u);
  EXPECT_EQ(S(keeps[0].NodeText()), "side");
  EXPECT_EQ(S(keeps[1].NodeText()), "last");
  EXPECT_EQ(S(root.NodeText()), "b");

  // What the handler throws ends the parse and comes out of it.
  class Throws final : public XmlStreamHandler {
   public:
    void Started(const XmlElement& e) override {
      if (e.Name() == QLatin1String("Keep")) throw std::runtime_error("no room");
    }
    bool Ended(const XmlElement&) override { return false; }
  } throws;
  QString unused;
  EXPECT_THROW(XmlDocument::Stream(Bytes(text), throws, &unused), std::runtime_error);

  // The same refusals as a whole parse, with the same words.
  for (const QByteArray& bad : {QByteArray("<Root><Drop></Root>"), QByteArray(),
                                QByteArray("<!DOCTYPE r [<!ENTITY e \"x\">]><Root>&e;</Root>")}) {
    DropNamed h;
    QString streamed, whole;
    EXPECT_FALSE(XmlDocument::Stream(Bytes(bad), h, &streamed));
    EXPECT_FALSE(XmlDocument::Parse(Bytes(bad), &whole));
    EXPECT_FALSE(streamed.isEmpty());
    EXPECT_EQ(S(streamed), S(whole));
  }
}

// The live libxml2 nodes of this thread (elements, attributes, texts) and
// the most there were at once, while it lives.
class LiveNodes final {
 public:
  LiveNodes() {
    s_live = s_most = 0;
    m_register = xmlRegisterNodeDefault([](xmlNodePtr) { s_most = std::max(s_most, ++s_live); });
    m_deregister = xmlDeregisterNodeDefault([](xmlNodePtr) { --s_live; });
  }
  ~LiveNodes() {
    xmlRegisterNodeDefault(m_register);
    xmlDeregisterNodeDefault(m_deregister);
  }
  // The most at once since the last call.
  long TakeMost() {
    const long most = s_most;
    s_most = s_live;
    return most;
  }

 private:
  static inline long s_live = 0, s_most = 0;
  xmlRegisterNodeFunc m_register;
  xmlDeregisterNodeFunc m_deregister;
};

// A PISCES 1.5 file of `count` properties in a group, each of two units,
// named "Building <k>" and let at 10,000 + k.
QByteArray ManyProperties(int count) {
  QByteArray text = "<?xml version=\"1.0\"?>\n<Pisces Version=\"1.5\">\n<Group>\n";
  for (int k = 0; k < count; ++k) {
    const QByteArray n = QByteArray::number(k), rent = QByteArray::number(10000 + k);
    text += "<Property Reference=\"P-" + n + "\"><Address SecondaryAddressableObject=\"Building " + n +
            "\" Street=\"Quay\"/>\n<Job Date=\"24/06/2005\">\n";
    for (const char* u : {"1", "2"})
      text += QByteArray("  <Unit Index=\"") + u + "\" RoundedERV=\"" + rent + "\">Shop " + u +
              "\n    <Job><Interest TenantName=\"T" + n + "\" CurrentRent=\"" + rent +
              "\" UpwardsOnly=\"true\" LeaseStartDate=\"25/12/2000\" ExpiryDate=\"24/12/2025\"/></Job>\n"
              "    <Area Index=\"1\" Nominal=\"50\" RateOrPercentage=\"400\" ERV=\"20000\">Zone A</Area>\n  </Unit>\n";
    text += "</Job>\n</Property>\n";
  }
  const QByteArray c = QByteArray::number(count);
  return text + "</Group>\n<Checksum Group=\"1\" Property=\"" + c + "\" Job=\"" + QByteArray::number(count * 3) +
         "\" Unit=\"" + QByteArray::number(count * 2) + "\" Interest=\"" + QByteArray::number(count * 2) +
         "\"/>\n</Pisces>\n";
}

TEST(PiscesXmlStream, ALargeFileIsNeverHeldParsedWhole) {
  TKelvo::SetDateSeparator('/');
  const QByteArray one = ManyProperties(1);
  const QByteArray many = ManyProperties(300);
  LiveNodes live;
  // What one property parsed whole takes, as the bound for the rest.
  {
    QString error;
    ASSERT_TRUE(XmlDocument::Parse(Bytes(one), &error));
  }
  const long perFile = live.TakeMost();
  ASSERT_GT(perFile, 20);

  PiscesLog log;
  PiscesValidator validator;
  QString version;
  EXPECT_TRUE(validator.Validate(Bytes(many), &version));
  EXPECT_EQ(S(version), "1.5");
  EXPECT_LE(live.TakeMost(), 3 * perFile);

  // The schema pass of a 1.6.1 file the same.
  QByteArray v161 = "<Pisces Version=\"1.6.1\">\n";
  for (int k = 0; k < 300; ++k) v161 += "<Property Reference=\"" + QByteArray::number(k) + "\"><ID>{X}</ID></Property>\n";
  v161 += "</Pisces>\n";
  const char* dir = std::getenv("KELVO_TEST_DIR");
  validator.schemaPath = QString::fromUtf8(dir ? dir : ".") + "/fixtures/schemas";
  QStringList errors;
  validator.onError = [&errors](const QString& e) { errors << e; };
  EXPECT_TRUE(validator.Validate(Bytes(v161), &version)) << S(errors.join('\n'));
  EXPECT_EQ(S(version), "1.6.1");
  EXPECT_LE(live.TakeMost(), 3 * perFile);

  Pisces15Reader reader{log, {QString(), 3}};
  ASSERT_EQ(reader.Load(Bytes(many)), PiscesReader::LoadResult::kLoaded);
  EXPECT_LE(live.TakeMost(), 3 * perFile);
  reader.CheckChecksum();
  EXPECT_EQ(log.ErrorCount(), 0) << S(log.Messages().join('\n'));
  ASSERT_EQ(reader.PropertyCount(), 300);

  // Every property reads, each with its own figures; the names are sorted
  // as text ("Building 0", "Building 1", "Building 10", ...).
  const QStringList names = reader.PropertyNames();
  for (int i = 0; i < reader.PropertyCount(); ++i) {
    TKelvo kelvo;
    ASSERT_TRUE(reader.ReadProperty(i, kelvo)) << S(log.Messages().join('\n'));
    const int k = names[i].mid(QStringLiteral("Building ").size()).toInt();
    PDataSet* p = kelvo.PropertyTable();
    p->First();
    EXPECT_EQ(S(TKelvo::FieldAsString(p->FieldByName("Number"))), "P-" + std::to_string(k));
    PDataSet* t = kelvo.TenantTable();
    ASSERT_EQ(t->RecordCount(), 2);
    t->First();
    EXPECT_EQ(t->FieldByName("CurrentRent")->AsFloat(), 10000 + k);
  }
  EXPECT_LE(live.TakeMost(), 3 * perFile);
}

TEST(PiscesXmlStream, TheListTakesTheFirstGroupsPropertiesWhereverItStands) {
  // As the file is read one element at a time, properties of the root met
  // before its first Group are let go once the Group shows; those of later
  // groups and after the Group are never listed. The first Checksum counts.
  const QByteArray text =
      "<Pisces Version=\"1.5\">\n"
      "<Property>Root before</Property>\n"
      "<Checksum Property=\"5\" Group=\"2\"/>\n"
      "<Group><Property>B in group</Property><Other><Property>Deeper</Property></Other>"
      "<Property>A in group</Property></Group>\n"
      "<Property>Root after</Property>\n"
      "<Group><Property>Second group</Property></Group>\n"
      "<Checksum Property=\"0\"/>\n"
      "</Pisces>\n";
  PiscesLog log;
  Pisces15Reader reader{log, {QString(), 3}};
  ASSERT_EQ(reader.Load(Bytes(text)), PiscesReader::LoadResult::kLoaded);
  EXPECT_EQ(reader.PropertyNames(), QStringList({"A in group", "B in group"}));
  reader.CheckChecksum();
  // Property 6 (not 5) and Group 2: only the Property count fails.
  ASSERT_EQ(log.ErrorCount(), 1) << S(log.Messages().join('\n'));
  EXPECT_EQ(S(log.Messages().last()), "Property checksum failed");

  // Without a Group, the root's properties, before and after its Checksum.
  const QByteArray flat = "<Pisces><Property>Z</Property><Checksum/><Property>Y</Property><x><Property>W</Property></x></Pisces>";
  PiscesLog flatLog;
  Pisces15Reader flatReader{flatLog, {QString(), 3}};
  ASSERT_EQ(flatReader.Load(Bytes(flat)), PiscesReader::LoadResult::kLoaded);
  EXPECT_EQ(flatReader.PropertyNames(), QStringList({"Y", "Z"}));
}

TEST(PiscesXmlStream, FilesInEachEncodingReadAlike) {
  TKelvo::SetDateSeparator('/');
  // Long enough for libxml2 to convert it in many pieces.
  QString text = QStringLiteral("<Pisces Version=\"1.5\">\n");
  for (int k = 0; k < 200; ++k)
    text += QStringLiteral("<Property Reference=\"%1\"><Address SecondaryAddressableObject=\"Caf\u00e9 \u00a3%1 \u00dcber\"/>"
                           "<Job Date=\"01/02/2020\"/></Property>\n")
                .arg(k);
  text += QStringLiteral("<Checksum Property=\"200\" Job=\"200\"/></Pisces>\n");
  const auto declared = [&text](const char* encoding) {
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"%1\"?>\n").arg(QLatin1String(encoding)) + text;
  };
  const auto utf16 = [](const QString& t, bool bigEndian) {
    QByteArray out = bigEndian ? QByteArray("\xFE\xFF", 2) : QByteArray("\xFF\xFE", 2);
    for (QChar c : t) {
      const char hi = static_cast<char>(c.unicode() >> 8), lo = static_cast<char>(c.unicode() & 0xff);
      out += bigEndian ? QByteArray{&hi, 1} + QByteArray{&lo, 1} : QByteArray{&lo, 1} + QByteArray{&hi, 1};
    }
    return out;
  };
  const struct {
    const char* name;
    QByteArray bytes;
  } cases[] = {
      {"UTF-8", declared("UTF-8").toUtf8()},
      {"UTF-16, little-endian, with its byte order mark", utf16(declared("UTF-16"), false)},
      {"UTF-16, big-endian, with its byte order mark", utf16(declared("UTF-16"), true)},
      {"ISO-8859-1 as bytes", declared("ISO-8859-1").toLatin1()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PiscesLog log;
    Pisces15Reader reader{log, {QString(), 3}};
    ASSERT_EQ(reader.Load(Bytes(c.bytes)), PiscesReader::LoadResult::kLoaded) << S(log.Messages().join('\n'));
    reader.CheckChecksum();
    EXPECT_EQ(log.ErrorCount(), 0) << S(log.Messages().join('\n'));
    ASSERT_EQ(reader.PropertyCount(), 200);
    EXPECT_EQ(S(reader.PropertyNames()[0]), "Caf\u00e9 \u00a30 \u00dcber");
    EXPECT_EQ(S(reader.PropertyNames()[199]), "Caf\u00e9 \u00a399 \u00dcber");  // sorted as text
    TKelvo kelvo;
    ASSERT_TRUE(reader.ReadProperty(199, kelvo)) << S(log.Messages().join('\n'));
    PDataSet* p = kelvo.PropertyTable();
    p->First();
    EXPECT_EQ(S(TKelvo::FieldAsString(p->FieldByName("Name"))), "Caf\u00e9 \u00a399 \u00dcber");
    EXPECT_EQ(S(TKelvo::FieldAsString(p->FieldByName("Number"))), "99");
  }
}

}  // namespace
}  // namespace pisces
