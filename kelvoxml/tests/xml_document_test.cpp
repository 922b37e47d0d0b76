// The document through the shared library's export: building, saving,
// reading back and counting a chart definition, and the safe save.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KelvoXML.h"
#include "XMLTestFiles.h"

using xmltest::Document;
using xmltest::NewDocument;
using xmltest::ReadFile;
using xmltest::ScratchFolder;
using xmltest::WriteFile;

namespace {

// A pie of current rent per capitalisation type and a bar of ERV without a
// data source, built as the chart module builds it.
void BuildChart(xml::XMLDocumentInterface& doc) {
  xml::XMLElementInterface* root = doc.Root();
  root->AddDeclaration();
  root->AddComment("Kelvo Tessivar Chart");
  xml::XMLElementInterface* chart = root->AddChild("Chart");
  chart->SetAttribute("Title", "Current Rent");
  xml::XMLElementInterface* pie = chart->AddChild("Series");
  pie->SetAttribute("Type", "Pie");
  pie->SetAttributeInt("MarksStyle", 4);
  pie->SetAttributeBool("MarksVisible", true);
  pie->SetAttribute("DataSource", "CapTypes");
  pie->SetAttribute("XLabelsSource", "Name");
  pie->SetAttribute("YValuesSource", "Current");
  xml::XMLElementInterface* bar = chart->AddChild("Series");
  bar->SetAttribute("Type", "Bar");
  bar->SetAttributeInt("MarksStyle", 0);
  bar->SetAttributeBool("MarksVisible", false);
  bar->SetAttribute("DataSource", "");
  bar->SetAttribute("XLabelsSource", "Name");
  bar->SetAttribute("YValuesSource", "ERV");
}

// Derived by hand from the writer's rules:
// - the root has children, so block style; having no parent it writes only
//   its children;
// - declaration and comment at the margin in their fixed forms;
// - Chart (level 1, 4 blanks) has an attribute and children: block style,
//   "<Chart>" because children follow, its one attribute line ends in ">";
// - each Series (level 2, 8 blanks) has six attributes and nothing else:
//   block style, "<Series" alone, one line per attribute, "/>" to close;
// - "</Chart>" closes the Chart; every line ends in CR LF.
const char kExpectedChart[] =
    "<?xml version=\"1.0\"?>\r\n"
    "<!--Kelvo Tessivar Chart-->\r\n"
    "    <Chart>\r\n"
    "    Title=\"Current Rent\">\r\n"
    "        <Series\r\n"
    "        Type=\"Pie\"\r\n"
    "        MarksStyle=\"4\"\r\n"
    "        MarksVisible=\"True\"\r\n"
    "        DataSource=\"CapTypes\"\r\n"
    "        XLabelsSource=\"Name\"\r\n"
    "        YValuesSource=\"Current\"\r\n"
    "        />\r\n"
    "        <Series\r\n"
    "        Type=\"Bar\"\r\n"
    "        MarksStyle=\"0\"\r\n"
    "        MarksVisible=\"False\"\r\n"
    "        DataSource=\"\"\r\n"
    "        XLabelsSource=\"Name\"\r\n"
    "        YValuesSource=\"ERV\"\r\n"
    "        />\r\n"
    "    </Chart>\r\n";

}  // namespace

TEST(XMLDocument, ChartDefinitionIsWrittenByteExact) {
  ScratchFolder dir;
  Document doc = NewDocument();
  ASSERT_TRUE(doc);
  BuildChart(*doc);
  ASSERT_TRUE(doc->Save((dir / "pie.cht").c_str()));
  EXPECT_EQ(ReadFile(dir / "pie.cht"), kExpectedChart);
  // The saved file is now the source: two "/>" after attributes and one
  // "</Chart>" close elements.
  EXPECT_EQ(doc->Check(), 3);
  // Check leaves the caller's tree alone.
  EXPECT_EQ(doc->Root()->ChildCount(), 3);
  EXPECT_EQ(doc->Root()->Find("Chart")->ChildCount(), 2);
}

TEST(XMLDocument, ChartDefinitionReadsBackAndSavesToTheSameBytes) {
  ScratchFolder dir;
  WriteFile(dir / "in.cht", kExpectedChart);
  Document doc = NewDocument();
  ASSERT_TRUE(doc->Open((dir / "in.cht").c_str()));
  ASSERT_EQ(doc->Parse(), 0);

  // The declaration has no end tag, so everything after it is read below it;
  // Find still reaches the chart.
  xml::XMLElementInterface* root = doc->Root();
  ASSERT_EQ(root->ChildCount(), 1);
  EXPECT_STREQ(root->Child(0)->Name(), "?xml");
  EXPECT_STREQ(root->Child(0)->GetAttribute("version"), "1.0");
  xml::XMLElementInterface* chart = root->Find("Chart");
  ASSERT_NE(chart, nullptr);
  EXPECT_EQ(root->Find("chart"), nullptr);
  EXPECT_STREQ(chart->GetAttribute("Title"), "Current Rent");
  ASSERT_EQ(chart->ChildCount(), 2);
  xml::XMLElementInterface* pie = chart->Child(0);
  EXPECT_STREQ(pie->GetAttribute("Type"), "Pie");
  EXPECT_EQ(pie->GetAttributeInt("MarksStyle"), 4);
  EXPECT_TRUE(pie->GetAttributeBool("MarksVisible"));
  EXPECT_STREQ(pie->GetAttribute("YValuesSource"), "Current");
  EXPECT_FALSE(chart->Child(1)->GetAttributeBool("MarksVisible"));
  EXPECT_STREQ(chart->Child(1)->GetAttribute("DataSource"), "");

  ASSERT_TRUE(doc->Save((dir / "out.cht").c_str()));
  EXPECT_EQ(ReadFile(dir / "out.cht"), kExpectedChart);
}

TEST(XMLDocument, EmptyDocumentIsOneLine) {
  ScratchFolder dir;
  Document doc = NewDocument();
  ASSERT_TRUE(doc->Save((dir / "empty.xml").c_str()));
  EXPECT_EQ(ReadFile(dir / "empty.xml"), "<Root></Root>\r\n");
}

TEST(XMLDocument, OpenFailsForEmptyOrMissingPath) {
  ScratchFolder dir;
  Document doc = NewDocument();
  EXPECT_FALSE(doc->Open(""));
  EXPECT_FALSE(doc->Open(nullptr));
  EXPECT_FALSE(doc->Open((dir / "missing.xml").c_str()));
  // A folder is not a readable file, although the system lets it be opened.
  EXPECT_FALSE(doc->Open(dir.path().c_str()));
  EXPECT_EQ(doc->Check(), 0);
  // Without a source there is nothing to read.
  EXPECT_EQ(doc->Parse(), xml::kXMLReadFailed);
  EXPECT_EQ(doc->Root()->ChildCount(), 0);
}

TEST(XMLDocument, ParseClosesTheSourceAndOpenTwiceReplacesIt) {
  ScratchFolder dir;
  WriteFile(dir / "a.xml", "<A/>");
  WriteFile(dir / "b.xml", "<B x=\"1\"/>");
  Document doc = NewDocument();
  ASSERT_TRUE(doc->Open((dir / "a.xml").c_str()));
  ASSERT_TRUE(doc->Open((dir / "b.xml").c_str()));  // the first source is closed, not an abort
  // Check leaves the source open and the tree empty; by hand: one "/>" after
  // an attribute closes one element.
  EXPECT_EQ(doc->Check(), 1);
  EXPECT_EQ(doc->Root()->ChildCount(), 0);
  ASSERT_EQ(doc->Parse(), 0);  // reads from the beginning again
  EXPECT_EQ(doc->Parse(), xml::kXMLReadFailed);  // closed after the first read
  ASSERT_EQ(doc->Root()->ChildCount(), 1);
  EXPECT_STREQ(doc->Root()->Child(0)->Name(), "B");
}

TEST(XMLDocument, SaveReplacesAnExistingFileAndKeepsItsMode) {
  ScratchFolder dir;
  const std::string target = dir / "chart.cht";
  WriteFile(target, "old content");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  Document doc = NewDocument();
  doc->Root()->AddChild("New");
  ASSERT_TRUE(doc->Save(target.c_str()));
  EXPECT_EQ(ReadFile(target), "    <New></New>\r\n");
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(dir.Files(), std::vector<std::string>{"chart.cht"});  // no temporary file left
}

TEST(XMLDocument, FailedSaveLeavesOldFileAndNoTemporaryFile) {
  ScratchFolder dir;
  Document doc = NewDocument();
  doc->Root()->AddChild("New");

  // The target is a folder that holds a file: the rename cannot replace it.
  const std::string folderTarget = dir / "taken";
  ASSERT_EQ(::mkdir(folderTarget.c_str(), 0755), 0);
  WriteFile(folderTarget + "/keep", "kept");
  EXPECT_FALSE(doc->Save(folderTarget.c_str()));
  EXPECT_EQ(ReadFile(folderTarget + "/keep"), "kept");
  EXPECT_EQ(dir.Files(), std::vector<std::string>{"taken"});

  // A folder that does not exist: no temporary file can be made.
  EXPECT_FALSE(doc->Save((dir / "missing/out.xml").c_str()));
  EXPECT_FALSE(doc->Save(""));
}

// A caller cannot build deeper than the reader reads (256 elements below the
// root): a chain of 50,000 stops there, saves, reads back whole and is freed,
// none of which may recurse beyond that bound.
TEST(XMLDocument, TreeIsNeverBuiltDeeperThanTheReaderReads) {
  ScratchFolder dir;
  Document doc = NewDocument();
  xml::XMLElementInterface* e = doc->Root();
  int depth = 0;
  for (int i = 0; i < 50000; ++i) {
    xml::XMLElementInterface* child = e->AddChild("a");
    if (child == nullptr) break;
    e = child;
    ++depth;
  }
  EXPECT_EQ(depth, 256);
  e->AddComment("too deep");
  e->AddDeclaration();
  EXPECT_EQ(e->ChildCount(), 0);
  ASSERT_TRUE(doc->Save((dir / "deep.xml").c_str()));
  EXPECT_EQ(dir.Files(), std::vector<std::string>{"deep.xml"});

  Document back = NewDocument();
  ASSERT_TRUE(back->Open((dir / "deep.xml").c_str()));
  ASSERT_EQ(back->Parse(), 0);
  int readDepth = 0;
  for (xml::XMLElementInterface* r = back->Root(); r->ChildCount() > 0; r = r->Child(0)) ++readDepth;
  EXPECT_EQ(readDepth, 256);
}

TEST(XMLDocument, FailedSaveKeepsTheOpenSource) {
  ScratchFolder dir;
  WriteFile(dir / "in.xml", "<A/><B/>");
  Document doc = NewDocument();
  ASSERT_TRUE(doc->Open((dir / "in.xml").c_str()));
  EXPECT_FALSE(doc->Save((dir / "missing/out.xml").c_str()));
  ASSERT_EQ(doc->Parse(), 0);
  EXPECT_EQ(doc->Root()->ChildCount(), 2);
}

TEST(XMLDocument, ReleaseFreesTheWholeTree) {
  // Run under AddressSanitizer, a leak or a double free here is a fault.
  Document doc = NewDocument();
  xml::XMLElementInterface* a = doc->Root()->AddChild("A");
  for (int i = 0; i < 50; ++i) {
    a->AddChild("B")->SetAttributeDouble("V", i * 1.5, 2);
  }
  doc->Root()->AddComment("note");
  EXPECT_EQ(a->ChildCount(), 50);
}
