// Elements and attributes: typed attribute access, Find, levels, and the slot
// order of the three interfaces as seen through the shared library.
#include <string>

#include <gtest/gtest.h>

#include "KelvoXML.h"
#include "XMLDocument.h"
#include "XMLElement.h"
#include "XMLTestFiles.h"

using xmltest::Document;
using xmltest::NewDocument;

namespace {

// Calls virtual slot `slot` of obj directly through its table of virtual
// operations, with the object pointer first, as a caller bound only to the
// slot order does. (Itanium C++ ABI: the table pointer is the object's first
// word; a virtual destructor fills two entries, complete and deleting.)
template <class Result, class... Args>
Result CallSlot(void* obj, int slot, Args... args) {
  using Fn = Result (*)(void*, Args...);
  void** table = *static_cast<void***>(obj);
  return reinterpret_cast<Fn>(table[slot])(obj, args...);
}

}  // namespace

TEST(XMLElement, GetAttributeConversions) {
  Document doc = NewDocument();
  xml::XMLElementInterface* e = doc->Root()->AddChild("E");
  struct Case {
    const char* value;
    double asDouble;
    int asInt;
    bool asBool;
  } cases[] = {
      {"12%", 12, 12, true},
      {"2,345.5", 2345.5, 2, true},   // the integer read stops at the comma
      {"(5)", -5, 0, false},          // brackets: negative as a number, no digits as an integer
      {"TRUE", 0, 0, true},
      {"False", 0, 0, false},
      {"2", 2, 2, true},
      {"0", 0, 0, false},
      {"yes", 0, 0, false},
      {"  -42abc", -42, -42, true},
      {"+7", 7, 7, true},
  };
  for (const Case& c : cases) {
    xml::XMLElementInterface* x = e->AddChild("X");
    x->SetAttribute("v", c.value);
    EXPECT_DOUBLE_EQ(x->GetAttributeDouble("v"), c.asDouble) << c.value;
    EXPECT_EQ(x->GetAttributeInt("v"), c.asInt) << c.value;
    EXPECT_EQ(x->GetAttributeBool("v"), c.asBool) << c.value;
  }
  // Missing attribute: empty text, 0, 0, false.
  EXPECT_STREQ(e->GetAttribute("none"), "");
  EXPECT_EQ(e->GetAttributeDouble("none"), 0.0);
  EXPECT_EQ(e->GetAttributeInt("none"), 0);
  EXPECT_FALSE(e->GetAttributeBool("none"));
}

TEST(XMLElement, SetAttributeAppendsAndFormats) {
  Document doc = NewDocument();
  xml::XMLElementInterface* e = doc->Root()->AddChild("E");
  e->SetAttribute("Title", "first");
  e->SetAttribute("Title", "second");  // appended, not replaced
  e->SetAttributeInt("I", -3);
  e->SetAttributeBool("B", true);
  e->SetAttributeDouble("D", 12.5, 2);
  e->SetAttributeDouble("R", 0.4, 0);
  ASSERT_EQ(e->AttributeCount(), 6);
  EXPECT_STREQ(e->GetAttribute("Title"), "first");
  EXPECT_STREQ(e->Attribute(1)->Value(), "second");
  EXPECT_STREQ(e->GetAttribute("I"), "-3");
  EXPECT_STREQ(e->GetAttribute("B"), "True");
  EXPECT_TRUE(e->GetAttributeBool("B"));
  EXPECT_STREQ(e->GetAttribute("D"), "12.50");
  EXPECT_STREQ(e->GetAttribute("R"), "0");
  EXPECT_EQ(e->Attribute(6), nullptr);
  EXPECT_EQ(e->Child(0), nullptr);
}

TEST(XMLElement, FindIsExactAndDepthFirst) {
  Document doc = NewDocument();
  xml::XMLElementInterface* root = doc->Root();
  xml::XMLElementInterface* a = root->AddChild("A");
  xml::XMLElementInterface* deep = a->AddChild("Chart");
  xml::XMLElementInterface* later = root->AddChild("Chart");
  EXPECT_EQ(root->Find("Chart"), deep);  // the earlier subtree first
  EXPECT_EQ(root->Find("chart"), nullptr);
  EXPECT_EQ(root->Find("Root"), root);
  EXPECT_EQ(later->Find("Chart"), later);
  EXPECT_EQ(a->Find("Char"), nullptr);
}

TEST(XMLElement, LevelsAndSpecialChildren) {
  xml::XMLDocument doc;
  xml::XMLElement& root = *doc.root();
  EXPECT_EQ(root.level(), 0);
  EXPECT_EQ(root.AddElement("PISCES", xml::XMLElement::kElement)->level(), 0);
  xml::XMLElement* pisces = root.AddElement("pisces", xml::XMLElement::kElement);
  EXPECT_EQ(pisces->AddElement("Property", xml::XMLElement::kElement)->level(), 1);
  EXPECT_EQ(root.AddElement("?xml", xml::XMLElement::kElement)->level(), 0);
  EXPECT_EQ(root.AddElement("!DOCTYPE", xml::XMLElement::kElement)->level(), 0);
  EXPECT_EQ(root.AddElement("Chart", xml::XMLElement::kElement)->level(), 1);

  root.AddComment("x");
  const xml::XMLElement& comment = *root.LastChild();
  EXPECT_EQ(comment.name(), "Comment");
  EXPECT_EQ(comment.kind(), xml::XMLElement::kComment);
  EXPECT_EQ(comment.text(), "x");
  root.AddDeclaration();
  EXPECT_EQ(root.LastChild()->kind(), xml::XMLElement::kDeclaration);
  EXPECT_EQ(root.LastChild()->text(), "xml version=\"1.0\"");
  EXPECT_EQ(root.LastChild()->text().size(), 17u);
}

TEST(SlotOrder, DocumentInterface) {
  xmltest::ScratchFolder dir;
  xmltest::WriteFile(dir / "in.xml", "<A x=\"1\"/>");
  xml::XMLDocumentInterface* doc = NewXMLDocument();
  ASSERT_NE(doc, nullptr);
  const std::string in = dir / "in.xml";
  const std::string out = dir / "out.xml";
  EXPECT_TRUE(CallSlot<bool>(doc, 0, in.c_str()));                       // Open
  EXPECT_EQ(CallSlot<int>(doc, 1), 0);                                   // Parse
  EXPECT_EQ(doc->Root()->ChildCount(), 1);
  EXPECT_TRUE(CallSlot<bool>(doc, 2, out.c_str()));                      // Save
  EXPECT_EQ(xmltest::ReadFile(out), "    <A x=\"1\"/>\r\n");
  EXPECT_EQ(CallSlot<int>(doc, 4), 1);                                   // Check
  CallSlot<void>(doc, 3);                                                // Close
  EXPECT_EQ(doc->Parse(), xml::kXMLReadFailed);
  EXPECT_EQ(CallSlot<xml::XMLElementInterface*>(doc, 5), doc->Root());   // Root
  CallSlot<void>(doc, 6);                                                // Release
  // Slots 7 and 8 are the destructor (complete and deleting); a second
  // document is freed through the deleting one.
  xml::XMLDocumentInterface* other = NewXMLDocument();
  other->Root()->AddChild("A")->SetAttribute("k", "v");
  CallSlot<void>(other, 8);
}

TEST(SlotOrder, ElementAndAttributeInterfaces) {
  Document doc = NewDocument();
  xml::XMLElementInterface* e = doc->Root()->AddChild("E");
  CallSlot<void>(e, 2, "Name2");                                                   // SetName
  EXPECT_STREQ(CallSlot<const char*>(e, 0), "Name2");                              // Name
  CallSlot<void>(e, 3, "text");                                                    // SetText
  EXPECT_STREQ(CallSlot<const char*>(e, 1), "text");                               // Text
  xml::XMLElementInterface* c = CallSlot<xml::XMLElementInterface*>(e, 9, "C");    // AddChild
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c->Name(), "C");
  CallSlot<void>(e, 10, "note");                                                   // AddComment
  EXPECT_STREQ(e->Child(1)->Name(), "Comment");
  CallSlot<void>(e, 11);                                                           // AddDeclaration
  EXPECT_STREQ(e->Child(2)->Text(), "xml version=\"1.0\"");
  EXPECT_EQ(CallSlot<int>(e, 4), 3);                                               // ChildCount
  EXPECT_EQ(CallSlot<xml::XMLElementInterface*>(e, 6, 0), c);                      // Child
  EXPECT_EQ(CallSlot<xml::XMLElementInterface*>(e, 8, "C"), c);                    // Find
  CallSlot<void>(e, 16, "S", "abc");                                               // SetAttribute
  CallSlot<void>(e, 17, "D", 2.26, 1);                                             // SetAttributeDouble
  CallSlot<void>(e, 18, "I", -7);                                                  // SetAttributeInt
  CallSlot<void>(e, 19, "B", true);                                                // SetAttributeBool
  EXPECT_EQ(CallSlot<int>(e, 5), 4);                                               // AttributeCount
  EXPECT_STREQ(CallSlot<const char*>(e, 12, "S"), "abc");                          // GetAttribute
  EXPECT_STREQ(e->GetAttribute("D"), "2.3");  // by hand: 2.26 to one decimal
  EXPECT_DOUBLE_EQ(CallSlot<double>(e, 13, "D"), 2.3);                             // GetAttributeDouble
  EXPECT_EQ(CallSlot<int>(e, 14, "I"), -7);                                        // GetAttributeInt
  EXPECT_TRUE(CallSlot<bool>(e, 15, "B"));                                         // GetAttributeBool
  xml::XMLAttributeInterface* a = CallSlot<xml::XMLAttributeInterface*>(e, 7, 0);  // Attribute
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(CallSlot<const char*>(a, 0), "S");                                  // Name
  EXPECT_STREQ(CallSlot<const char*>(a, 1), "abc");                                // Value
  CallSlot<void>(a, 2, "T");                                                       // SetName
  CallSlot<void>(a, 3, "xyz");                                                     // SetValue
  EXPECT_STREQ(e->GetAttribute("T"), "xyz");

  // Slots 20 and 21: the destructor (complete and deleting), shown on a
  // stand-alone root that no document owns.
  auto* loose = new xml::XMLElement(nullptr);
  loose->AddChild("A")->SetAttribute("k", "v");
  CallSlot<void>(static_cast<xml::XMLElementInterface*>(loose), 21);
}
