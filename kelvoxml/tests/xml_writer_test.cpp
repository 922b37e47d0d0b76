// The writer's styles, escaping and embedded attachments, each output
// derived by hand from the writing rules.
#include <stdlib.h>

#include <string>
#include <vector>
#include <filesystem>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include "KelvoXML.h"
#include "XMLTestFiles.h"
#include "XMLWriter.h"

using xmltest::Document;
using xmltest::NewDocument;
using xmltest::ReadFile;
using xmltest::ScratchFolder;
using xmltest::WriteFile;

namespace {

std::string Saved(xml::XMLDocumentInterface& doc, const ScratchFolder& dir) {
  EXPECT_TRUE(doc.Save((dir / "out.xml").c_str()));
  return ReadFile(dir / "out.xml");
}

// Points the temporary folder at a scratch folder for one test.
class TemporaryFolderOverride {
 public:
  explicit TemporaryFolderOverride(const std::string& folder) {
    const char* old = getenv("TMPDIR");
    m_had = old != nullptr;
    if (m_had) m_old = old;
    setenv("TMPDIR", folder.c_str(), 1);
  }
  ~TemporaryFolderOverride() {
    if (m_had) {
      setenv("TMPDIR", m_old.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

 private:
  bool m_had;
  std::string m_old;
};

// The program's private folder inside a temporary folder, ending in "/".
std::string PrivateFolder(const ScratchFolder& temp) {
  return temp.path() + "/Kelvo Tessivar-" + std::to_string(::geteuid()) + "/";
}

// Saves one Embedded element of `text` named `value`; the embedded bytes.
std::string EmbeddedBytes(const ScratchFolder& dir, const char* value, const char* text) {
  Document doc = NewDocument();
  auto* e = doc->Root()->AddChild("Embedded");
  e->SetAttribute("Name", "n");
  e->SetAttribute("Value", value);
  e->SetText(text);
  const std::string saved = Saved(*doc, dir);
  const std::string head = "<Embedded\r\n\tName=\"n\"\r\n\tEncoded=\"Plain\">\r\n";
  const std::string tail = "\r\n</Embedded>\r\n";
  EXPECT_TRUE(saved.starts_with(head) && saved.ends_with(tail)) << saved;
  if (saved.size() < head.size() + tail.size()) return saved;
  return saved.substr(head.size(), saved.size() - head.size() - tail.size());
}

}  // namespace

TEST(XMLWriter, StylesOfChildrenOfTheRoot) {
  ScratchFolder dir;
  struct Case {
    const char* what;
    void (*build)(xml::XMLElementInterface* root);
    const char* expected;
  } cases[] = {
      {"simple with text", [](xml::XMLElementInterface* r) { r->AddChild("A")->SetText("t"); },
       "    <A>t</A>\r\n"},
      {"inline, one attribute", [](xml::XMLElementInterface* r) { r->AddChild("A")->SetAttribute("x", "1"); },
       "    <A x=\"1\"/>\r\n"},
      {"inline with text",
       [](xml::XMLElementInterface* r) {
         auto* a = r->AddChild("A");
         a->SetAttribute("x", "1");
         a->SetText("t");
       },
       "    <A x=\"1\">t</A>\r\n"},
      {"block, two attributes",
       [](xml::XMLElementInterface* r) {
         auto* a = r->AddChild("A");
         a->SetAttribute("x", "1");
         a->SetAttribute("y", "2");
       },
       "    <A\r\n    x=\"1\"\r\n    y=\"2\"\r\n    />\r\n"},
      {"block, one attribute and a child",
       [](xml::XMLElementInterface* r) {
         auto* a = r->AddChild("A");
         a->SetAttribute("x", "1");
         a->AddChild("B");
       },
       "    <A>\r\n    x=\"1\">\r\n        <B></B>\r\n    </A>\r\n"},
      {"block, two attributes and text",
       [](xml::XMLElementInterface* r) {
         auto* a = r->AddChild("A");
         a->SetAttribute("x", "1");
         a->SetAttribute("y", "2");
         a->SetText("t");
       },
       "    <A>\r\n    x=\"1\"\r\n    y=\"2\"\r\n    t</A>\r\n"},
      {"block, text and a child",
       [](xml::XMLElementInterface* r) {
         auto* a = r->AddChild("A");
         a->SetText("t");
         a->AddChild("B");
       },
       "    <A>t\r\n        <B></B>\r\n    </A>\r\n"},
      {"question name: attributes without blanks",
       [](xml::XMLElementInterface* r) {
         auto* q = r->AddChild("?pi");
         q->SetAttribute("a", "1");
         q->SetAttribute("b", "2");
       },
       "<?pi a=\"1\"b=\"2\"?>\r\n"},
      {"pisces at the margin", [](xml::XMLElementInterface* r) { r->AddChild("pisces")->AddChild("P"); },
       "<pisces>\r\n    <P></P>\r\n</pisces>\r\n"},
      {"comment and declaration",
       [](xml::XMLElementInterface* r) {
         r->AddChild("A")->AddComment("c");
         r->AddDeclaration();
       },
       "    <A>\r\n<!--c-->\r\n    </A>\r\n<?xml version=\"1.0\"?>\r\n"},
      {"escaping in values only",
       [](xml::XMLElementInterface* r) {
         auto* a = r->AddChild("A");
         a->SetAttribute("v", "\"&'<>");
         a->SetText("&<");
       },
       "    <A v=\"&quot;&amp;&apos;&lt;&gt;\">&<</A>\r\n"},
      {"root with one attribute is inline",
       [](xml::XMLElementInterface* r) { r->SetAttribute("x", "1"); },
       "<Root x=\"1\"/>\r\n"},
  };
  for (const Case& c : cases) {
    ScratchFolder dir;
    Document doc = NewDocument();
    c.build(doc->Root());
    EXPECT_EQ(Saved(*doc, dir), c.expected) << c.what;
  }
}

TEST(XMLWriter, MetaMarkupRoundTrips) {
  ScratchFolder dir;
  WriteFile(dir / "in.xml", "<!DOCTYPE x>\r\n");
  Document doc = NewDocument();
  ASSERT_TRUE(doc->Open((dir / "in.xml").c_str()));
  ASSERT_EQ(doc->Parse(), 0);
  EXPECT_EQ(Saved(*doc, dir), "<!DOCTYPE x>\r\n");
}

TEST(XMLWriter, ReadDeclarationAndCDataAreWrittenByTheStyles) {
  ScratchFolder dir;
  WriteFile(dir / "in.xml", "<?xml version=\"1.0\" encoding=\"x\"?>\r\n<Data><![CDATA[a<b]]></Data>\r\n");
  Document doc = NewDocument();
  ASSERT_TRUE(doc->Open((dir / "in.xml").c_str()));
  ASSERT_EQ(doc->Parse(), 0);
  // By hand: "?xml" (level 0, two attributes, Data below it since it has no
  // end tag) is inline with its attributes run together and closed by "?>";
  // Data (level 1, kind CDATA) has no attributes or children, so it is simple
  // style and its text is written as held, not wrapped in a CDATA section.
  EXPECT_EQ(Saved(*doc, dir), "<?xml version=\"1.0\"encoding=\"x\"?>\r\n    <Data>a<b</Data>\r\n");
}

TEST(Base64, PaddingAndLineBreaks) {
  // By hand from the RFC 2045 alphabet: "a" = 0x61 -> YQ==, "ab" -> YWI=,
  // "abc" -> YWJj; 57 bytes give exactly one 76-character line.
  EXPECT_EQ(xml::Base64Lines(""), "\r\n");
  EXPECT_EQ(xml::Base64Lines("a"), "YQ==\r\n");
  EXPECT_EQ(xml::Base64Lines("ab"), "YWI=\r\n");
  EXPECT_EQ(xml::Base64Lines("abc"), "YWJj\r\n");
  EXPECT_EQ(xml::Base64Lines(std::string("\xff\x00\x10", 3)), "/wAQ\r\n");
  std::string line57(57, '\0');  // 19 groups of three zero bytes
  EXPECT_EQ(xml::Base64Lines(line57), std::string(76, 'A') + "\r\n\r\n");
  EXPECT_EQ(xml::Base64Lines(std::string(58, '\0')), std::string(76, 'A') + "\r\nAA==\r\n");
}

TEST(Embedded, MimeAndPlainForms) {
  ScratchFolder dir;
  ScratchFolder temp;
  TemporaryFolderOverride tmp(temp.path());
  const std::string p = PrivateFolder(temp) + "att.bin";

  Document doc = NewDocument();
  auto* mime = doc->Root()->AddChild("Embedded");
  mime->SetAttribute("Name", "logo");
  mime->SetAttribute("Encoded", "Mime");
  mime->SetAttribute("Value", "att.bin");
  mime->SetText("ab");
  EXPECT_EQ(Saved(*doc, dir),
            "<Embedded\r\n\tName=\"logo\"\r\n\tEncoded=\"Mime\">\r\n<![CDATA[\r\n"
            "Content-Type: application/octet-stream; name=" + p + "\r\n"
            "Content-Transfer-Encoding: base64\r\n"
            "Content-Type: application/octet-stream; name" + p + "\r\n"
            "YWI=\r\n]]>\r\n</Embedded>\r\n");
  EXPECT_EQ(ReadFile(p), "ab");  // the content file in the private temporary folder

  Document plain = NewDocument();
  auto* e = plain->Root()->AddChild("Embedded");
  e->SetAttribute("Name", "raw");
  e->SetAttribute("Value", "att.bin");
  e->SetText("x\xff" "y");
  e->AddChild("Ignored");
  EXPECT_EQ(Saved(*plain, dir),
            "<Embedded\r\n\tName=\"raw\"\r\n\tEncoded=\"Plain\">\r\nx\xffy\r\n</Embedded>\r\n");
}

TEST(Embedded, FileNameCannotLeaveTheTemporaryFolder) {
  ScratchFolder dir;
  ScratchFolder temp;
  TemporaryFolderOverride tmp(temp.path());
  const std::string outside = dir / "victim.txt";
  WriteFile(outside, "precious");

  struct Case {
    std::string value;
    std::string fileInTemp;  // "" when no file may be written
  } cases[] = {
      {"../" + std::string(dir.path().substr(dir.path().rfind('/') + 1)) + "/victim.txt", "victim.txt"},
      {outside, "victim.txt"},
      {"..", ""},
      {"a/..", ""},
      {"sub\\name.bin", "name.bin"},
      {"", ""},
  };
  for (const Case& c : cases) {
    Document doc = NewDocument();
    auto* e = doc->Root()->AddChild("Embedded");
    e->SetAttribute("Name", "n");
    e->SetAttribute("Value", c.value.c_str());
    e->SetText("overwritten?");
    ASSERT_TRUE(doc->Save((dir / "out.xml").c_str())) << c.value;
    EXPECT_EQ(ReadFile(outside), "precious") << c.value;
    if (!c.fileInTemp.empty()) {
      EXPECT_EQ(ReadFile(PrivateFolder(temp) + c.fileInTemp), "overwritten?") << c.value;
    }
    EXPECT_EQ(xml::AttachmentFileName(c.value), c.fileInTemp) << c.value;
  }
}

// A symbolic link under the attachment's name is neither written through nor
// read, so nothing outside is overwritten or copied into the document.
TEST(Embedded, LinkInTheTemporaryFolderIsNotFollowed) {
  ScratchFolder dir;
  ScratchFolder temp;
  TemporaryFolderOverride tmp(temp.path());
  const std::string outside = dir / "secret.txt";
  WriteFile(outside, "precious");
  ASSERT_EQ(::mkdir(PrivateFolder(temp).c_str(), 0700), 0);
  ASSERT_EQ(symlink(outside.c_str(), (PrivateFolder(temp) + "att.bin").c_str()), 0);

  Document doc = NewDocument();
  auto* e = doc->Root()->AddChild("Embedded");
  e->SetAttribute("Name", "n");
  e->SetAttribute("Value", "att.bin");
  e->SetText("overwritten?");
  EXPECT_EQ(Saved(*doc, dir), "<Embedded\r\n\tName=\"n\"\r\n\tEncoded=\"Plain\">\r\n\r\n</Embedded>\r\n");
  EXPECT_EQ(ReadFile(outside), "precious");
}

// Content files are only ever made new: a file of the attachment's name that
// the library did not make is left as it is (and, as when the file cannot be
// written, what it holds is embedded); the library's own file from an
// earlier save is made anew with the new text.
TEST(Embedded, ExistingFileIsNeverWrittenOver) {
  ScratchFolder dir;
  ScratchFolder temp;
  TemporaryFolderOverride tmp(temp.path());
  const std::string folder = PrivateFolder(temp);
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  WriteFile(folder + "report.tmp", "someone else's");

  EXPECT_EQ(EmbeddedBytes(dir, "report.tmp", "overwritten?"), "someone else's");
  EXPECT_EQ(ReadFile(folder + "report.tmp"), "someone else's");

  EXPECT_EQ(EmbeddedBytes(dir, "own.bin", "first"), "first");
  EXPECT_EQ(EmbeddedBytes(dir, "own.bin", "second"), "second");
  EXPECT_EQ(ReadFile(folder + "own.bin"), "second");
  struct stat st;
  ASSERT_EQ(::stat((folder + "own.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The content files go to the program's private folder in the temporary
// folder: made closed to others when missing, closed again when found open,
// and not used at all when the name is taken by something else (then nothing
// is written and an empty file is embedded).
TEST(Embedded, ContentFilesGoToThePrivateFolder) {
  ScratchFolder dir;
  ScratchFolder temp;
  TemporaryFolderOverride tmp(temp.path());
  const std::string folder = PrivateFolder(temp);
  const std::string bare = folder.substr(0, folder.size() - 1);
  struct stat st;

  EXPECT_EQ(EmbeddedBytes(dir, "a.bin", "made"), "made");
  ASSERT_EQ(::lstat(bare.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(temp.Files(), std::vector<std::string>{bare.substr(bare.rfind('/') + 1)});

  ASSERT_EQ(::chmod(bare.c_str(), 0777), 0);
  EXPECT_EQ(EmbeddedBytes(dir, "b.bin", "closed again"), "closed again");
  ASSERT_EQ(::lstat(bare.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  std::filesystem::remove_all(bare);
  WriteFile(bare, "a plain file");
  EXPECT_EQ(EmbeddedBytes(dir, "c.bin", "nowhere"), "");
  EXPECT_EQ(ReadFile(bare), "a plain file");

  std::filesystem::remove(bare);
  ASSERT_EQ(::symlink(dir.path().c_str(), bare.c_str()), 0);  // a link to an open folder
  EXPECT_EQ(EmbeddedBytes(dir, "d.bin", "nowhere"), "");
  EXPECT_FALSE(std::filesystem::exists(dir / "d.bin"));
}
