// The XML document library libKelvoXML.so: its one export and the three
// interfaces through which callers read, build and save XML documents.
//
// Binary interface. The slot order of every interface below is part of the
// library's binary interface: operations are only ever appended, never
// reordered or removed. The object pointer is passed first; texts are
// zero-terminated 8-bit strings; a boolean result is one byte, an integer
// result 32 bits. Each interface's destructor was its last slot when the
// interface was first published; like every C++ virtual destructor under the
// Itanium ABI it fills two table entries (complete-object and deleting
// destructor). Operations appended later follow it.
//
// Ownership. NewXMLDocument makes a document that the caller frees with
// XMLDocumentInterface::Release and nothing else. Elements and attributes
// belong to their document: the caller never frees them, and they are gone
// once the document is released. Texts that the library returns (names,
// texts, attribute values) point into the library's own storage; they stay
// valid until that name, text or value changes or its element is freed, so
// the caller copies them at once.
//
// Failures are reported by results. No exception leaves the library; when
// memory runs out an operation does nothing and returns false, 0, null or
// the reader code 1.
//
// Thread safety: a document and everything in it is used by one thread at a
// time; separate documents share no state.
#pragma once

namespace xml {

// Codes returned by XMLDocumentInterface::Parse.
enum XMLReadResult : int {
  kXMLReadOk = 0,
  kXMLReadFailed = 1,         // no open source, a read error, or memory ran out
  kXMLNoOpeningQuote = 2,     // the byte after "=" is not a double quote
  kXMLNoClosingQuote = 3,     // a line break inside an attribute value
  kXMLNoEqualsSign = 4,       // a double quote in a word that is not an attribute value
  kXMLNestedTooDeeply = 5,    // elements nested deeper than the reader allows
};

class XMLAttributeInterface {
 public:
  // 0: the attribute's name.
  virtual const char* Name() = 0;
  // 1: the attribute's value; empty until set.
  virtual const char* Value() = 0;
  // 2: replaces the name (null counts as an empty text).
  virtual void SetName(const char* name) = 0;
  // 3: replaces the value (null counts as an empty text).
  virtual void SetValue(const char* value) = 0;

 protected:
  // No destructor slot: an attribute is freed only by its element.
  ~XMLAttributeInterface() = default;
};

class XMLElementInterface {
 public:
  // 0: the element's name; empty when not set.
  virtual const char* Name() = 0;
  // 1: the element's text; empty when not set.
  virtual const char* Text() = 0;
  // 2: replaces the name. The indentation level chosen when the element was
  // made stays.
  virtual void SetName(const char* name) = 0;
  // 3: replaces the text.
  virtual void SetText(const char* text) = 0;
  // 4: number of child elements.
  virtual int ChildCount() = 0;
  // 5: number of attributes.
  virtual int AttributeCount() = 0;
  // 6: child i, counting from 0 in the order added; null when i is not below
  // ChildCount.
  virtual XMLElementInterface* Child(int i) = 0;
  // 7: attribute i, counting from 0 in the order added; null when i is not
  // below AttributeCount.
  virtual XMLAttributeInterface* Attribute(int i) = 0;
  // 8: the first element named exactly `name` (same bytes, case matters) in
  // this element's subtree, depth first, starting with this element itself;
  // null when there is none.
  virtual XMLElementInterface* Find(const char* name) = 0;
  // 9: appends a new plain element named `name` and returns it; null when
  // memory runs out or when this element is already 256 elements below the
  // root (no deeper than the reader reads a file). Its indentation level is
  // this element's level plus 1, or the same level when the name begins with
  // "?" or "!" or is "pisces" in any case.
  virtual XMLElementInterface* AddChild(const char* name) = 0;
  // 10: appends a comment child (named "Comment") holding `text` (not below
  // 256 elements, as for AddChild).
  virtual void AddComment(const char* text) = 0;
  // 11: appends the declaration child, written as <?xml version="1.0"?> (not
  // below 256 elements, as for AddChild).
  virtual void AddDeclaration() = 0;
  // 12: the value of the first attribute named exactly `name`; an empty text
  // when there is none.
  virtual const char* GetAttribute(const char* name) = 0;
  // 13: that value as a number: one trailing "%" and commas are ignored, a
  // value in brackets is negative ("(5)" gives -5); 0 when absent or not a
  // number. The decimal point is always ".".
  virtual double GetAttributeDouble(const char* name) = 0;
  // 14: that value as a decimal integer: leading white space, an optional
  // sign, digits up to the first other character; 0 without digits.
  virtual int GetAttributeInt(const char* name) = 0;
  // 15: true for "true", false for "false" (any case); any other value is
  // read as in GetAttributeInt and is true when not 0.
  virtual bool GetAttributeBool(const char* name) = 0;
  // 16: appends an attribute; an existing one of the same name is kept, and
  // the getters keep returning the first.
  virtual void SetAttribute(const char* name, const char* value) = 0;
  // 17: appends an attribute holding value in fixed point with `decimals`
  // decimals ("12.50"); no "." when decimals is 0.
  virtual void SetAttributeDouble(const char* name, double value, int decimals) = 0;
  // 18: appends an attribute holding value in decimal ("-3").
  virtual void SetAttributeInt(const char* name, int value) = 0;
  // 19: appends an attribute holding "True" or "False".
  virtual void SetAttributeBool(const char* name, bool value) = 0;

 protected:
  // 20: frees the attributes, then the children. Elements belong to their
  // document, so callers never delete one.
  virtual ~XMLElementInterface() = default;
};

class XMLDocumentInterface {
 public:
  // 0: opens the file at `path` for reading as the document's source,
  // closing an earlier source first. False for an empty path or a file that
  // cannot be opened; the document then has no source.
  virtual bool Open(const char* path) = 0;
  // 1: reads the source into the tree below the root, then closes the
  // source. Returns kXMLReadOk or one of the other XMLReadResult codes;
  // elements read before an error stay in the tree.
  virtual int Parse() = 0;
  // 2: writes the tree to `path`, indented, every line ending in CR LF. The
  // content goes to a temporary file in the same folder, which is flushed to
  // disk and then renamed over the target, so a failure (false) leaves any
  // old file at `path` unchanged and no temporary file behind. On success the
  // saved file becomes the open source, and the result says whether it could
  // be opened again.
  virtual bool Save(const char* path) = 0;
  // 3: closes the source, if one is open.
  virtual void Close() = 0;
  // 4: reads the source once and returns how many elements it closes (end
  // tags and "/>" after attributes). What it reads is discarded; the tree and
  // the source stay as they were, except that the source has been read to its
  // end (a following Parse starts again from the beginning).
  virtual int Check() = 0;
  // 5: the root pseudo-element "Root". Everything read or built hangs below
  // it; in a saved file only its children (and attributes) appear.
  virtual XMLElementInterface* Root() = 0;
  // 6: frees the document with every element and attribute and closes the
  // source. The document and everything obtained from it are invalid after.
  virtual void Release() = 0;

 protected:
  // 7: the destructor; callers use Release.
  virtual ~XMLDocumentInterface() = default;

 public:
  // 8 (after the destructor's two entries): the byte offset in the source
  // at which the last Parse or Check ended with a code from 2 to 5 (the
  // reader had read up to there); -1 when the last read had none of them.
  virtual int ErrorOffset() = 0;
};

}  // namespace xml

// A new empty document: a root without children and no source. The caller
// frees it with Release. Null only when memory runs out.
extern "C" __attribute__((visibility("default"))) xml::XMLDocumentInterface* NewXMLDocument();
