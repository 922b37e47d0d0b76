// The element and attribute objects of a document tree.
//
// An element owns its attributes and its children, each in the order added;
// freeing an element frees its attributes and then its children with their
// subtrees. The document owns the root. The reader and the writer work on
// these objects directly; callers outside the library see only the
// interfaces of KelvoXML.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "KelvoXML.h"

namespace xml {

class XMLDocument;
class XMLElement;

class XMLAttribute final : public XMLAttributeInterface {
 public:
  XMLAttribute(XMLElement* element, std::string_view name) : m_element(element), m_name(name) {}
  XMLAttribute(const XMLAttribute&) = delete;
  XMLAttribute& operator=(const XMLAttribute&) = delete;
  ~XMLAttribute() = default;

  const char* Name() override { return m_name.c_str(); }
  const char* Value() override { return m_value.c_str(); }
  void SetName(const char* name) override;
  void SetValue(const char* value) override;

  const std::string& name() const { return m_name; }
  const std::string& value() const { return m_value; }
  void set_value(std::string value) { m_value = std::move(value); }
  XMLElement* element() const { return m_element; }

 private:
  XMLElement* const m_element;  // the owning element
  std::string m_name;
  std::string m_value;          // empty until set
};

class XMLElement final : public XMLElementInterface {
 public:
  enum Kind : std::uint8_t {
    kElement = 0,      // a plain element
    kCData = 1,        // an element whose text came from a CDATA section
    kMeta = 2,         // "<!" markup that is neither a comment nor CDATA
    kComment = 3,      // "<!--" text "-->"
    kDeclaration = 4,  // "<?" text "?>"
  };

  // The root of a document: named "Root", kind element, level 0, no parent.
  explicit XMLElement(XMLDocument* document);
  // A child of `parent` (never null); its level follows from the parent's and
  // the name (see LevelFor).
  XMLElement(XMLElement* parent, std::string_view name, Kind kind);
  XMLElement(const XMLElement&) = delete;
  XMLElement& operator=(const XMLElement&) = delete;
  ~XMLElement() override;

  // XMLElementInterface, slots 0 to 19.
  const char* Name() override;
  const char* Text() override;
  void SetName(const char* name) override;
  void SetText(const char* text) override;
  int ChildCount() override;
  int AttributeCount() override;
  XMLElementInterface* Child(int i) override;
  XMLAttributeInterface* Attribute(int i) override;
  XMLElementInterface* Find(const char* name) override;
  XMLElementInterface* AddChild(const char* name) override;
  void AddComment(const char* text) override;
  void AddDeclaration() override;
  const char* GetAttribute(const char* name) override;
  double GetAttributeDouble(const char* name) override;
  int GetAttributeInt(const char* name) override;
  bool GetAttributeBool(const char* name) override;
  void SetAttribute(const char* name, const char* value) override;
  void SetAttributeDouble(const char* name, double value, int decimals) override;
  void SetAttributeInt(const char* name, int value) override;
  void SetAttributeBool(const char* name, bool value) override;

  // Whether the interface may add a child: not below the deepest level the
  // reader reads (kMaxNestingDepth), so writing and freeing stay shallow.
  bool MayAddChild() const;

  // Inside the library; these may throw std::bad_alloc.
  XMLElement* AddElement(std::string_view name, Kind kind);
  XMLAttribute* AddAttribute(std::string_view name);  // with an empty value
  XMLElement* LastChild() const { return m_children.empty() ? nullptr : m_children.back().get(); }
  XMLAttribute* LastAttribute() const {
    return m_attributes.empty() ? nullptr : m_attributes.back().get();
  }
  XMLElement* FindElement(std::string_view name);
  // The first attribute named exactly `name`, or null.
  const XMLAttribute* FindAttribute(std::string_view name) const;
  // Frees every attribute and every child.
  void Clear();

  Kind kind() const { return m_kind; }
  void set_kind(Kind kind) { m_kind = kind; }
  const std::string& name() const { return m_name; }
  const std::string& text() const { return m_text; }
  void set_text(std::string text) { m_text = std::move(text); }
  XMLDocument* document() const { return m_document; }
  XMLElement* parent() const { return m_parent; }
  int level() const { return m_level; }
  int depth() const { return m_depth; }
  const std::vector<std::unique_ptr<XMLAttribute>>& attributes() const { return m_attributes; }
  const std::vector<std::unique_ptr<XMLElement>>& children() const { return m_children; }
  std::int32_t source_position() const { return m_sourcePosition; }
  void set_source_position(std::int32_t offset) { m_sourcePosition = offset; }
  const std::string& attachment_path() const { return m_attachmentPath; }
  void set_attachment_path(std::string path) { m_attachmentPath = std::move(path); }

  // The indentation level of a new child named `name` below a parent at
  // `parentLevel`: the same level for names beginning with "?" or "!" and for
  // "pisces" in any case, one deeper for every other name.
  static int LevelFor(int parentLevel, std::string_view name);

 private:
  Kind m_kind;
  std::string m_name;
  std::string m_text;
  XMLDocument* const m_document;  // the owning document
  XMLElement* const m_parent;     // null for the root only
  const int m_level;              // indentation level used by the writer: 4 blanks each
  const int m_depth;              // elements above this one up to the root (the root: 0)
  std::vector<std::unique_ptr<XMLAttribute>> m_attributes;
  std::vector<std::unique_ptr<XMLElement>> m_children;
  std::int32_t m_sourcePosition = 0;  // byte offset of the text or CDATA content in the source
  std::string m_attachmentPath;       // content file of an "Embedded" element, set when saved
};

}  // namespace xml
