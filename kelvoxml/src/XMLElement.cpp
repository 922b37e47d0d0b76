/*
 * Builds, searches and frees the element tree, and converts attribute texts to and from numbers
 * and flags. The interface's setters and adders do their work inside Guarded or GuardedVoid; new
 * nodes come from AddElement and AddAttribute, which append to lists the element owns. The typed
 * getters read through GetAttribute, and so through FindAttribute, where the first match wins.
 * Level and depth are fixed at construction: level is for indentation, depth limits how far
 * callers may nest.
 */
#include "XMLElement.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "Strtools.h"
#include "XMLAssert.h"
#include "XMLGuard.h"
#include "XMLReader.h"

namespace xml {

void AssertionFailed(const char* expression, const char* file, int line) noexcept {
  std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expression, file, line);
  std::fflush(stderr);
  std::abort();
}

namespace {

// The text of the attribute declaration that AddDeclaration adds.
constexpr const char kDeclarationText[] = "xml version=\"1.0\"";

// The terminating zero is not in the set, so a skipping loop stops at the end of the text. Unlike
// isspace, the result does not depend on the locale or on the sign of char.
bool IsCSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Leading white space, an optional sign, then decimal digits up to the first
// other character; 0 without digits. Values beyond the int range are held at
// its ends.
int DecimalToInt(const char* text) {
  const char* p = text;
  while (IsCSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  long long value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    // Once value passes 2147483648 further digits are skipped, so it stays far inside long long
    // however long the text is. "3000000000" ends as 3000000000 and is cut to INT_MAX below, while
    // "-2147483648" is still read exactly.
    if (value <= static_cast<long long>(INT_MAX) + 1) value = value * 10 + (*p - '0');
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

}  // namespace

void XMLAttribute::SetName(const char* name) {
  GuardedVoid([&] { m_name = TextOrEmpty(name); });
}

void XMLAttribute::SetValue(const char* value) {
  GuardedVoid([&] { m_value = TextOrEmpty(value); });
}

XMLElement::XMLElement(XMLDocument* document)
    : m_kind(kElement), m_name("Root"), m_document(document), m_parent(nullptr), m_level(0), m_depth(0) {}

// The initializers run before the assertion in the body, so they test parent themselves; a null
// one then reaches the assertion instead of being dereferenced.
XMLElement::XMLElement(XMLElement* parent, std::string_view name, Kind kind)
    : m_kind(kind),
      m_name(name),
      m_document(parent ? parent->m_document : nullptr),
      m_parent(parent),
      m_level(parent ? LevelFor(parent->m_level, name) : 0),
      m_depth(parent ? parent->m_depth + 1 : 0) {
  XML_ASSERT(parent != nullptr);
}

XMLElement::~XMLElement() { Clear(); }

void XMLElement::Clear() {
  m_attributes.clear();
  m_children.clear();
}

int XMLElement::LevelFor(int parentLevel, std::string_view name) {
  if (!name.empty() && (name.front() == '?' || name.front() == '!')) return parentLevel;
  // Only a whole name of six letters can match, so "Pisces" keeps the parent's level but "pisces2"
  // goes one deeper. The case folding covers ASCII only.
  if (name.size() == 6) {
    bool pisces = true;
    for (size_t i = 0; i < 6; ++i) {
      char c = name[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      pisces = pisces && c == "pisces"[i];
    }
    if (pisces) return parentLevel;
  }
  return parentLevel + 1;
}

// Does not check the depth; the interface methods call MayAddChild first, and any other caller
// must keep its own limit. The list holds pointers, so elements handed out earlier stay where they
// are when it grows.
XMLElement* XMLElement::AddElement(std::string_view name, Kind kind) {
  m_children.push_back(std::make_unique<XMLElement>(this, name, kind));
  return m_children.back().get();
}

XMLAttribute* XMLElement::AddAttribute(std::string_view name) {
  m_attributes.push_back(std::make_unique<XMLAttribute>(this, name));
  return m_attributes.back().get();
}

XMLElement* XMLElement::FindElement(std::string_view name) {
  // Depth first, the element before its subtree; iterative so that a deep
  // tree cannot exhaust the stack.
  std::vector<XMLElement*> pending{this};
  while (!pending.empty()) {
    XMLElement* e = pending.back();
    pending.pop_back();
    if (e->m_name == name) return e;
    // Children are pushed last to first so that the first is popped next: with children A and B, A
    // and its whole subtree are searched before B.
    for (auto it = e->m_children.rbegin(); it != e->m_children.rend(); ++it) {
      pending.push_back(it->get());
    }
  }
  return nullptr;
}

const XMLAttribute* XMLElement::FindAttribute(std::string_view name) const {
  for (const auto& a : m_attributes) {
    if (a->name() == name) return a.get();
  }
  return nullptr;
}

const char* XMLElement::Name() { return m_name.c_str(); }
const char* XMLElement::Text() { return m_text.c_str(); }

void XMLElement::SetName(const char* name) {
  GuardedVoid([&] { m_name = TextOrEmpty(name); });
}

void XMLElement::SetText(const char* text) {
  GuardedVoid([&] { m_text = TextOrEmpty(text); });
}

int XMLElement::ChildCount() { return static_cast<int>(m_children.size()); }
int XMLElement::AttributeCount() { return static_cast<int>(m_attributes.size()); }

XMLElementInterface* XMLElement::Child(int i) {
  // A negative index must be refused before the cast to size_t, which would turn it into a huge
  // one.
  if (i < 0 || i >= ChildCount()) return nullptr;
  return m_children[static_cast<size_t>(i)].get();
}

XMLAttributeInterface* XMLElement::Attribute(int i) {
  if (i < 0 || i >= AttributeCount()) return nullptr;
  return m_attributes[static_cast<size_t>(i)].get();
}

XMLElementInterface* XMLElement::Find(const char* name) {
  return Guarded<XMLElementInterface*>(nullptr, [&] { return FindElement(TextOrEmpty(name)); });
}

// A caller builds no deeper than the reader reads: the writer and the
// freeing of a tree recurse once per level, and a saved tree reads back.
bool XMLElement::MayAddChild() const { return m_depth < kMaxNestingDepth; }

XMLElementInterface* XMLElement::AddChild(const char* name) {
  if (!MayAddChild()) return nullptr;
  return Guarded<XMLElementInterface*>(
      nullptr, [&] { return AddElement(TextOrEmpty(name), kElement); });
}

void XMLElement::AddComment(const char* text) {
  if (!MayAddChild()) return;
  GuardedVoid([&] {
    // Copied before the child is added, so running out of memory here leaves no empty comment in
    // the tree.
    std::string copy = TextOrEmpty(text);
    AddElement("Comment", kComment)->set_text(std::move(copy));
  });
}

void XMLElement::AddDeclaration() {
  if (!MayAddChild()) return;
  GuardedVoid([&] { AddElement("", kDeclaration)->set_text(kDeclarationText); });
}

const char* XMLElement::GetAttribute(const char* name) {
  const XMLAttribute* a = FindAttribute(TextOrEmpty(name));
  // An absent attribute gives an empty text rather than null, so the typed getters can parse the
  // result unchecked.
  return a ? a->value().c_str() : "";
}

double XMLElement::GetAttributeDouble(const char* name) {
  return Guarded(0.0, [&] { return Strtools::TextToDouble(GetAttribute(name)); });
}

int XMLElement::GetAttributeInt(const char* name) { return DecimalToInt(GetAttribute(name)); }

bool XMLElement::GetAttributeBool(const char* name) {
  const char* value = GetAttribute(name);
  if (Strtools::Stricmp(value, "true") == 0) return true;
  if (Strtools::Stricmp(value, "false") == 0) return false;
  // "2" is true; "yes", an empty value and an absent attribute have no digits and give false.
  return DecimalToInt(value) != 0;
}

// Setting a name twice leaves two attributes, and GetAttribute still returns the first value. To
// change a value, use SetValue on the existing attribute.
void XMLElement::SetAttribute(const char* name, const char* value) {
  GuardedVoid([&] {
    std::string copy = TextOrEmpty(value);
    AddAttribute(TextOrEmpty(name))->set_value(std::move(copy));
  });
}

void XMLElement::SetAttributeDouble(const char* name, double value, int decimals) {
  GuardedVoid([&] {
    std::string text;
    Strtools::DoubleToText(text, value, decimals);
    AddAttribute(TextOrEmpty(name))->set_value(std::move(text));
  });
}

void XMLElement::SetAttributeInt(const char* name, int value) {
  GuardedVoid([&] {
    // The longest int, "-2147483648", needs 12 bytes with its terminator.
    char text[16];
    Strtools::Itoa(value, text);
    AddAttribute(TextOrEmpty(name))->set_value(text);
  });
}

void XMLElement::SetAttributeBool(const char* name, bool value) {
  GuardedVoid([&] { AddAttribute(TextOrEmpty(name))->set_value(value ? "True" : "False"); });
}

}  // namespace xml
