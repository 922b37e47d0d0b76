// The reader: its error codes, the nesting bound, the closed-element count
// and how it turns the forms it meets into elements.
#include <string>

#include <gtest/gtest.h>

#include "KelvoXML.h"
#include "XMLDocument.h"
#include "XMLReader.h"
#include "XMLTestFiles.h"

using xmltest::DataPath;
using xmltest::Document;
using xmltest::NewDocument;
using xmltest::ScratchFolder;
using xmltest::WriteFile;

namespace {

// Parses `content` from a file; returns the document and the code.
Document ParseText(const ScratchFolder& dir, const std::string& content, int* code) {
  WriteFile(dir / "in.xml", content);
  Document doc = NewDocument();
  EXPECT_TRUE(doc->Open((dir / "in.xml").c_str()));
  *code = doc->Parse();
  return doc;
}

int CountClosed(const ScratchFolder& dir, const std::string& content) {
  WriteFile(dir / "count.xml", content);
  Document doc = NewDocument();
  EXPECT_TRUE(doc->Open((dir / "count.xml").c_str()));
  return doc->Check();
}

}  // namespace

struct ErrorFixture {
  const char* file;
  int code;
};

class ReaderErrors : public testing::TestWithParam<ErrorFixture> {};

TEST_P(ReaderErrors, FixtureGivesItsCodeKeepsEarlierElementsAndClosesSource) {
  Document doc = NewDocument();
  ASSERT_TRUE(doc->Open(DataPath(GetParam().file).c_str()));
  EXPECT_EQ(doc->Parse(), GetParam().code);
  EXPECT_GT(doc->ErrorOffset(), 0);  // where the fault was met
  // Elements before the fault stay: the Chart and its first Series.
  xml::XMLElementInterface* chart = doc->Root()->Find("Chart");
  ASSERT_NE(chart, nullptr);
  ASSERT_GE(chart->ChildCount(), 1);
  EXPECT_STREQ(chart->Child(0)->GetAttribute("Type"), "Pie");
  EXPECT_EQ(doc->Parse(), xml::kXMLReadFailed);  // the source was closed
  EXPECT_EQ(doc->ErrorOffset(), -1);             // no fault of the reader's
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ReaderErrors,
                         testing::Values(ErrorFixture{"no_opening_quote.xml", 2},
                                         ErrorFixture{"no_closing_quote.xml", 3},
                                         ErrorFixture{"no_equals_sign.xml", 4}));

TEST(Reader, QuotingFaultsInline) {
  ScratchFolder dir;
  struct Case {
    const char* content;
    int code;
  } cases[] = {
      {"<A x= \"1\"/>", 2},         // a blank between "=" and the quote
      {"<A>a = b</A>", 2},          // "=" in element text starts an attribute
      {"<A x=\"1\n\"/>", 3},        // LF inside a value
      {"<A x=\"1\r\"/>", 3},        // CR inside a value
      {"<A>say \"x\"</A>", 4},      // a quote in element text
      {"<A x=\"1\"y\"/>", 4},       // a quote in a word after a value
  };
  for (const Case& c : cases) {
    int code = -1;
    Document doc = ParseText(dir, c.content, &code);
    EXPECT_EQ(code, c.code) << c.content;
  }
}

TEST(Reader, AttributeMadeAtEqualsKeepsEmptyValueOnError) {
  ScratchFolder dir;
  int code = -1;
  Document doc = ParseText(dir, "<A x=1/>", &code);
  ASSERT_EQ(code, 2);
  xml::XMLElementInterface* a = doc->Root()->Find("A");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->AttributeCount(), 1);
  EXPECT_STREQ(a->Attribute(0)->Name(), "x");
  EXPECT_STREQ(a->Attribute(0)->Value(), "");
}

TEST(Reader, NestingIsBounded) {
  ScratchFolder dir;
  auto nested = [](int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "<a>";
    return s;
  };
  int code = -1;
  Document ok = ParseText(dir, nested(xml::kMaxNestingDepth), &code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ok->ErrorOffset(), -1);
  Document deep = ParseText(dir, nested(xml::kMaxNestingDepth + 1), &code);
  EXPECT_EQ(code, xml::kXMLNestedTooDeeply);
  // The read ends within the tag one level too deep (bytes 768 to 770).
  EXPECT_GT(deep->ErrorOffset(), 3 * xml::kMaxNestingDepth);
  EXPECT_LE(deep->ErrorOffset(), 3 * (xml::kMaxNestingDepth + 1));
  // A corrupt file far deeper than any real one ends the same way, at the
  // same place.
  Document huge = ParseText(dir, nested(200000), &code);
  EXPECT_EQ(code, xml::kXMLNestedTooDeeply);
  EXPECT_EQ(huge->ErrorOffset(), deep->ErrorOffset());
}

TEST(Reader, ClosedElementCount) {
  ScratchFolder dir;
  struct Case {
    const char* content;
    int closed;
  } cases[] = {
      {"<A x=\"1\" y=\"2\"/>", 1},       // "/>" after attributes counts
      {"<A/>", 0},                       // empty in the tag name does not
      {"<A></A><B>t</B>", 2},            // end tags count
      {"<A> /><B></B>", 1},              // "/>" in content ends A without counting; B counts
      {"</A><B></B>", 1},                // an end tag at the top counts and ends the file: B unread
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(CountClosed(dir, c.content), c.closed) << c.content;
}

TEST(Reader, FormsBecomeElements) {
  ScratchFolder dir;
  int code = -1;
  Document doc = ParseText(dir,
                           "<!DOCTYPE list>\r\n"
                           "<List>\r\n"
                           "  <!--first\r\nsecond-->\r\n"
                           "  <Item v=\"&quot;&apos;&lt;&gt;&amp;&x;\" w =\"2\">  a &amp; b \r\n  c  </Item>\r\n"
                           "  <Data><![CDATA[x<y>z]]></Data>\r\n"
                           "  <Short><![CDATA[a]]></Short>\r\n"
                           "  <Empty/>\r\n"
                           "</List>\r\n",
                           &code);
  ASSERT_EQ(code, 0);
  xml::XMLElementInterface* root = doc->Root();
  ASSERT_EQ(root->ChildCount(), 2);
  EXPECT_STREQ(root->Child(0)->Name(), "META");
  EXPECT_STREQ(root->Child(0)->Text(), "DOCTYPE list");

  xml::XMLElementInterface* list = root->Child(1);
  ASSERT_EQ(list->ChildCount(), 5);
  EXPECT_STREQ(list->Child(0)->Name(), "COMMENT");
  EXPECT_STREQ(list->Child(0)->Text(), "first\r\nsecond");

  xml::XMLElementInterface* item = list->Child(1);
  // Entities are decoded in values; an unknown one stays as written.
  EXPECT_STREQ(item->GetAttribute("v"), "\"'<>&&x;");
  // A blank before "=" belongs to the name.
  EXPECT_STREQ(item->Attribute(1)->Name(), "w ");
  // Text: from its first non-blank byte, trailing white space removed, inner
  // white space and entities kept.
  EXPECT_STREQ(item->Text(), "a &amp; b \r\n  c");

  EXPECT_STREQ(list->Child(2)->Text(), "x<y>z");
  EXPECT_STREQ(list->Child(3)->Text(), "a");  // a one-byte CDATA section ends at its "]]>"
  EXPECT_STREQ(list->Child(4)->Name(), "Empty");
}

TEST(Reader, CDataSetsKindAndSourcePosition) {
  ScratchFolder dir;
  WriteFile(dir / "in.xml", "<Data><![CDATA[abc]]></Data>");
  xml::XMLDocument doc;
  ASSERT_TRUE(doc.Open((dir / "in.xml").c_str()));
  ASSERT_EQ(doc.Parse(), 0);
  const xml::XMLElement& data = *doc.root()->children().at(0);
  EXPECT_EQ(data.kind(), xml::XMLElement::kCData);
  EXPECT_EQ(data.source_position(), 15);  // by hand: "<Data><![CDATA[" is 15 bytes
}

TEST(Reader, EmbeddedCDataIsSkippedNotKept) {
  ScratchFolder dir;
  int code = -1;
  Document doc = ParseText(dir,
                           "<Embedded\r\n\tName=\"n\"\r\n\tEncoded=\"Mime\">\r\n"
                           "<![CDATA[\r\nQUJD\r\n]]>\r\n</Embedded>\r\n<After/>",
                           &code);
  ASSERT_EQ(code, 0);
  xml::XMLElementInterface* e = doc->Root()->Find("Embedded");
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->Text(), "");
  EXPECT_STREQ(e->GetAttribute("Encoded"), "Mime");
  EXPECT_NE(doc->Root()->Find("After"), nullptr);
}
