// zrsdDictStream: the tagged value encoding of table definitions (and of
// remote requests) and the stream layout of a TzrDataDictionary.
//
// Values (every value starts with one tag byte; integers little-endian):
//
//   TAG  VALUE            FOLLOWING BYTES
//   0    end of list      none
//   1    start of list    none
//   2    integer          1 byte, signed
//   3    integer          2 bytes, signed
//   4    integer          4 bytes, signed
//   6    string           1 length byte, then that many 8-bit characters
//   7    identifier       1 length byte, then that many characters
//   8    boolean false    none
//   9    boolean true     none
//   12   long string      4-byte length, then that many 8-bit characters
//   18   wide string      4-byte length, then that many 16-bit characters
//   20   UTF-8 string     4-byte length, then that many bytes
//
// Tags 18 and 20 are only read (as strings, turned into 1252), never written.
// Writing: an integer takes the smallest of tags 2, 3, 4 that holds it; a
// string of at most 255 characters tag 6, a longer one tag 12. Raw bytes (the
// table signature, a constant default's value) are written without a tag.
//
// Layout of a definition (Int, Bool, Str, Ident values; Raw(n) untagged):
//
//   Ident "Zandrel"; Int version (1 or 2); Raw(4) signature;
//   Str encryption engine; Str stream engine; Str auto-inc engine;
//   Str indices engine;
//   Ident "RecordDescriptor"; Bool present; [Str class; data]
//   Ident "BlobDescriptor";   Bool present; [Str class; data]
//   Ident "FileDescriptor";  Int n; n x (Str class; Str extension;
//                                        Int file type; data)
//   Ident "FieldDescriptor"; Int n; n x (Str class; Str name; Str description;
//                                        Str type name ("zrtInt32"); Int units;
//                                        Int decimals; Bool required; data)
//   Ident "IndexDescriptor"; Int n; n x (Str class; Str key class; Str name;
//                                        Int file number; data)
//   Int default index (-1 none); Int data length;
//   [version 2 only: Int null-flags offset]
//   Ident "CustomDescriptor"; Int n; n x (Str class; Str name; data)
//   Ident "Zandrel"
//
// Descriptor data always begins with the base part: Int 1; start of list;
// one Str per extra string; end of list. Each class then adds its own part,
// which begins with Int 1 (see the SaveToWriter of each class).
//
// The reader never reads past its bytes. Everything it reads is checked
// before use: a truncated stream, a foreign tag, a wrong identifier or part
// version, a negative count, an unknown class or field type name and a field
// layout that does not match the types all fail with engine codes (15498,
// 15499, 10000, 10003, 10004), never with a crash. Nesting is fixed (record or
// BLOB descriptor, heap, block heap), so reading never recurses on input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zrsdErrors.h"

enum TzrValueTag : uint8_t {
  zrvaNull = 0,
  zrvaList = 1,
  zrvaInt8 = 2,
  zrvaInt16 = 3,
  zrvaInt32 = 4,
  zrvaString = 6,
  zrvaIdent = 7,
  zrvaFalse = 8,
  zrvaTrue = 9,
  zrvaLString = 12,
  zrvaWString = 18,
  zrvaUtf8String = 20,
};

// Appends tagged values to a byte vector.
class TzrFilerWriter {
 public:
  explicit TzrFilerWriter(std::vector<uint8_t>& out) : out_(out) {}

  void WriteInteger(int32_t value);
  void WriteString(std::string_view text);
  // Identifiers are the engine's own names, at most 255 characters.
  void WriteIdent(std::string_view ident);
  void WriteBoolean(bool value);
  void WriteListBegin() { out_.push_back(zrvaList); }
  void WriteListEnd() { out_.push_back(zrvaNull); }
  void WriteRaw(const void* data, size_t size);

 private:
  std::vector<uint8_t>& out_;
};

// Reads tagged values from a span of bytes. Every operation answers 0 after
// reading the value and advancing, or 15498 with a text naming the offset
// when the bytes end early or the tag is not one the value accepts; the
// position is then unspecified.
class TzrFilerReader {
 public:
  // A position past the end reads as an empty stream.
  explicit TzrFilerReader(std::span<const uint8_t> data, size_t position = 0)
      : data_(data), pos_(position < data.size() ? position : data.size()) {}

  size_t Position() const { return pos_; }
  size_t Remaining() const { return data_.size() - pos_; }

  // Tags 2, 3 or 4.
  TzrStatus ReadInteger(int32_t& value);
  // Tags 6 or 12; also 18 (16-bit) and 20 (UTF-8), turned into 1252.
  TzrStatus ReadString(std::string& text);
  // Tag 7.
  TzrStatus ReadIdent(std::string& ident);
  // Tags 8 or 9.
  TzrStatus ReadBoolean(bool& value);
  TzrStatus ReadListBegin();
  TzrStatus ReadListEnd();
  // True (and the end-of-list tag consumed) when the next value ends a list.
  TzrStatus EndOfList(bool& atEnd);
  TzrStatus ReadRaw(void* data, size_t size);
  // Reads an identifier that must equal expected (case-sensitive), else 15498.
  TzrStatus ExpectIdent(std::string_view expected);

 private:
  TzrStatus Need(size_t count) const;
  TzrStatus ReadTag(uint8_t& tag);
  TzrStatus BadTag(uint8_t tag, const char* what) const;

  std::span<const uint8_t> data_;
  size_t pos_;
};

class TzrDataDictionary;
class TzrIndexDescriptor;

// Single-index form (one index travelling alone, e.g. through the remote
// engine): Str index class; Str key class; Int index number; Str name;
// Int file number; index data.
void WriteIndexDescriptor(TzrFilerWriter& writer, const TzrIndexDescriptor& index);
// Reads the single-index form into a new descriptor without owner. Unknown
// classes answer 15499 "%s class is not supported: %s".
TzrStatus ReadIndexDescriptor(TzrFilerReader& reader, std::unique_ptr<TzrIndexDescriptor>& index);
