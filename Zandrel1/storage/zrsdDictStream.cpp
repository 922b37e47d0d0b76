/*
 * Converts a data dictionary, and a single index descriptor, to and from a tagged byte stream. The
 * writer appends tagged values to a caller's byte vector; the reader walks a byte span with one
 * shared position and reports problems as a status instead of throwing. On top of these, writing
 * and reading a definition go through the same sections in the same order, each opened by an
 * identifier that the reader demands, so a change on one side needs the same change on the other.
 * Stored class names are looked up to create the descriptors, which then load their own part.
 * Loading from a stream turns a failed status into the dictionary's own failure call and clears a
 * half-read definition when an exception passes through.
 */
#include "zrsdDictStream.h"

#include <unicode/ustring.h>

#include <cstring>

#include "zrllCollation.h"
#include "zrsdDataDictionary.h"

// --- TzrFilerWriter -------------------------------------------------------

namespace {

// Appends the low bytes of value, lowest first: 300 (0x012C) in two bytes becomes 2C 01. At most 4
// bytes may be asked for, since a shift by 32 or more is undefined for a 32-bit value.
void PutLE(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Inverse of PutLE, without a bounds check, so callers must call Need for the same number of bytes
// first. Each byte is widened to unsigned before the shift; as a plain int, a top byte of 0x80 or
// more would be shifted into the sign bit. The result is zero-extended, and restoring a sign is
// left to the caller.
uint32_t GetLE(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= uint32_t{p[i]} << (8 * i);
  return v;
}

TzrStatus Incompatible(std::string text) {
  return TzrStatus::Error(zrecIncompatibleStream, std::move(text));
}

TzrStatus Unsupported(const char* kindWord, const std::string& className) {
  return TzrStatus::Error(zrecUnsupportedDescriptor,
                          zrFormat("%s class is not supported: %s", kindWord, className.c_str()));
}

// UTF-8 to UTF-16; a malformed sequence becomes U+FFFD.
std::u16string Utf8ToWide(const uint8_t* bytes, size_t count) {
  if (count == 0) return {};
  // ICU takes lengths as int32_t, so a longer text cannot be passed on and is replaced as a whole
  // by one U+FFFD.
  if (count > size_t(INT32_MAX)) return std::u16string(1, u'\xFFFD');
  const auto* src = reinterpret_cast<const char*>(bytes);
  UErrorCode err = U_ZERO_ERROR;
  int32_t length = 0;
  // This first call has no output buffer and only measures the text. ICU reports a buffer overflow
  // for it, which is expected here.
  u_strFromUTF8WithSub(nullptr, 0, &length, src, int32_t(count), 0xFFFD, nullptr, &err);
  std::u16string wide(size_t(length), u'\0');
  // The overflow left by the measuring call must be reset, because ICU functions return at once
  // when they are handed a failure code.
  err = U_ZERO_ERROR;
  u_strFromUTF8WithSub(wide.data(), length, &length, src, int32_t(count), 0xFFFD, nullptr, &err);
  // A buffer filled exactly, with no room for a terminator, yields only a warning in ICU, so it
  // does not count as a failure here.
  if (U_FAILURE(err)) return std::u16string(1, u'\xFFFD');
  wide.resize(size_t(length));
  return wide;
}

}  // namespace

// Picks the smallest of three widths that holds the value: 127 takes one byte after the tag, 128
// takes two, 32768 takes four. Negative values are stored as their low bytes in two's complement,
// so -2 becomes FE.
void TzrFilerWriter::WriteInteger(int32_t value) {
  if (value >= -128 && value <= 127) {
    out_.push_back(zrvaInt8);
    PutLE(out_, static_cast<uint32_t>(value), 1);
  } else if (value >= -32768 && value <= 32767) {
    out_.push_back(zrvaInt16);
    PutLE(out_, static_cast<uint32_t>(value), 2);
  } else {
    out_.push_back(zrvaInt32);
    PutLE(out_, static_cast<uint32_t>(value), 4);
  }
}

// Texts up to 255 bytes carry a one-byte length, longer ones a four-byte length under another tag.
// The length counts bytes, and no terminator is written.
void TzrFilerWriter::WriteString(std::string_view text) {
  if (text.size() <= 255) {
    out_.push_back(zrvaString);
    out_.push_back(static_cast<uint8_t>(text.size()));
  } else {
    out_.push_back(zrvaLString);
    PutLE(out_, static_cast<uint32_t>(text.size()), 4);
  }
  out_.insert(out_.end(), text.begin(), text.end());
}

void TzrFilerWriter::WriteIdent(std::string_view ident) {
  // An identifier has only a one-byte length, so a longer one is cut to its first 255 bytes rather
  // than refused. Read back, it would no longer equal the full text in ExpectIdent.
  if (ident.size() > 255) ident = ident.substr(0, 255);
  out_.push_back(zrvaIdent);
  out_.push_back(static_cast<uint8_t>(ident.size()));
  out_.insert(out_.end(), ident.begin(), ident.end());
}

void TzrFilerWriter::WriteBoolean(bool value) { out_.push_back(value ? zrvaTrue : zrvaFalse); }

// Writes bytes with neither tag nor length, so the reader must know the exact size in advance.
// With size 0 the pointer is not used.
void TzrFilerWriter::WriteRaw(const void* data, size_t size) {
  if (size == 0) return;
  const auto* p = static_cast<const uint8_t*>(data);
  out_.insert(out_.end(), p, p + size);
}

// --- TzrFilerReader -------------------------------------------------------

TzrStatus TzrFilerReader::Need(size_t count) const {
  // Comparing with what is left, instead of adding count to the position, keeps a huge count from
  // wrapping around and passing the test.
  if (count > Remaining())
    return Incompatible(zrFormat("Stream read error: %zu bytes needed at offset %zu, %zu left", count,
                                 pos_, Remaining()));
  return TzrStatus::Ok();
}

TzrStatus TzrFilerReader::ReadTag(uint8_t& tag) {
  ZR_RETURN_IF_ERROR(Need(1));
  tag = data_[pos_++];
  return TzrStatus::Ok();
}

// Must be called right after ReadTag has consumed the tag: the offset reported is one back from
// the current position, where the tag itself stands.
TzrStatus TzrFilerReader::BadTag(uint8_t tag, const char* what) const {
  return Incompatible(
      zrFormat("Invalid value tag %d for %s at offset %zu", int{tag}, what, pos_ - 1));
}

TzrStatus TzrFilerReader::ReadInteger(int32_t& value) {
  uint8_t tag = 0;
  ZR_RETURN_IF_ERROR(ReadTag(tag));
  int bytes = 0;
  switch (tag) {
    case zrvaInt8: bytes = 1; break;
    case zrvaInt16: bytes = 2; break;
    case zrvaInt32: bytes = 4; break;
    default: return BadTag(tag, "an integer");
  }
  ZR_RETURN_IF_ERROR(Need(static_cast<size_t>(bytes)));
  const uint32_t raw = GetLE(data_.data() + pos_, bytes);
  pos_ += static_cast<size_t>(bytes);
  // The raw value is zero-extended, so the cast to the stored width brings the sign back. One byte
  // FE gives raw 254, and the int8_t cast turns it into -2; casting straight to int32_t would
  // leave 254.
  if (bytes == 1)
    value = static_cast<int8_t>(raw);
  else if (bytes == 2)
    value = static_cast<int16_t>(raw);
  else
    value = static_cast<int32_t>(raw);
  return TzrStatus::Ok();
}

// Accepts four encodings, though WriteString produces only the two byte-string ones. On an error
// the caller's text keeps its former value, since it is assigned only after the length has been
// checked against the bytes left.
TzrStatus TzrFilerReader::ReadString(std::string& text) {
  uint8_t tag = 0;
  ZR_RETURN_IF_ERROR(ReadTag(tag));
  size_t length = 0;
  if (tag == zrvaString) {
    ZR_RETURN_IF_ERROR(Need(1));
    length = data_[pos_++];
  } else if (tag == zrvaLString) {
    ZR_RETURN_IF_ERROR(Need(4));
    length = GetLE(data_.data() + pos_, 4);
    pos_ += 4;
  } else if (tag == zrvaWString || tag == zrvaUtf8String) {
    // Texts of other writers in 16-bit or UTF-8 form; held here as 1252
    // ('?' for a character 1252 lacks).
    ZR_RETURN_IF_ERROR(Need(4));
    // For the 16-bit form this counts characters, for UTF-8 it counts bytes. The UTF-8 result can
    // therefore be shorter than count, while the position still advances by the stored size.
    const size_t count = GetLE(data_.data() + pos_, 4);
    pos_ += 4;
    if (tag == zrvaWString) {
      ZR_RETURN_IF_ERROR(Need(2 * count));  // count characters of 2 bytes
      text = zr::WideToCp1252(zr::ReadWideLE(data_.data() + pos_, count));
      pos_ += 2 * count;
    } else {
      ZR_RETURN_IF_ERROR(Need(count));  // count bytes
      text = zr::WideToCp1252(Utf8ToWide(data_.data() + pos_, count));
      pos_ += count;
    }
    return TzrStatus::Ok();
  } else {
    return BadTag(tag, "a string");
  }
  ZR_RETURN_IF_ERROR(Need(length));  // checked before any allocation
  text.assign(reinterpret_cast<const char*>(data_.data() + pos_), length);
  pos_ += length;
  return TzrStatus::Ok();
}

TzrStatus TzrFilerReader::ReadIdent(std::string& ident) {
  uint8_t tag = 0;
  ZR_RETURN_IF_ERROR(ReadTag(tag));
  if (tag != zrvaIdent) return BadTag(tag, "an identifier");
  ZR_RETURN_IF_ERROR(Need(1));
  const size_t length = data_[pos_++];
  ZR_RETURN_IF_ERROR(Need(length));
  ident.assign(reinterpret_cast<const char*>(data_.data() + pos_), length);
  pos_ += length;
  return TzrStatus::Ok();
}

TzrStatus TzrFilerReader::ReadBoolean(bool& value) {
  uint8_t tag = 0;
  ZR_RETURN_IF_ERROR(ReadTag(tag));
  if (tag == zrvaTrue)
    value = true;
  else if (tag == zrvaFalse)
    value = false;
  else
    return BadTag(tag, "a boolean");
  return TzrStatus::Ok();
}

TzrStatus TzrFilerReader::ReadListBegin() {
  uint8_t tag = 0;
  ZR_RETURN_IF_ERROR(ReadTag(tag));
  return tag == zrvaList ? TzrStatus::Ok() : BadTag(tag, "the start of a list");
}

// Demands the end marker and fails on anything else. Use EndOfList where another element may
// follow.
TzrStatus TzrFilerReader::ReadListEnd() {
  uint8_t tag = 0;
  ZR_RETURN_IF_ERROR(ReadTag(tag));
  return tag == zrvaNull ? TzrStatus::Ok() : BadTag(tag, "the end of a list");
}

// Looks at the next tag without consuming it unless it is the end marker. A loop can so test for
// the end before each element and still read that element's tag afterwards; after atEnd is true,
// ReadListEnd must not be called for the same list.
TzrStatus TzrFilerReader::EndOfList(bool& atEnd) {
  ZR_RETURN_IF_ERROR(Need(1));
  atEnd = data_[pos_] == zrvaNull;
  if (atEnd) ++pos_;
  return TzrStatus::Ok();
}

TzrStatus TzrFilerReader::ReadRaw(void* data, size_t size) {
  ZR_RETURN_IF_ERROR(Need(size));
  // The guard avoids calling memcpy with a null pointer, which is undefined even for zero bytes.
  if (size) std::memcpy(data, data_.data() + pos_, size);
  pos_ += size;
  return TzrStatus::Ok();
}

// Compares exactly, including case. The identifier is consumed even when it does not match.
TzrStatus TzrFilerReader::ExpectIdent(std::string_view expected) {
  std::string ident;
  ZR_RETURN_IF_ERROR(ReadIdent(ident));
  if (ident != expected) return TzrStatus::Error(zrecIncompatibleStream);
  return TzrStatus::Ok();
}

// --- Writing a definition -------------------------------------------------

namespace {

// Writes a presence flag first, so an absent item costs one boolean and the reader knows whether a
// class name follows.
void WriteOwnedItem(TzrFilerWriter& writer, const TzrDictionaryItem* item) {
  writer.WriteBoolean(item != nullptr);
  if (item) {
    writer.WriteString(item->ClassName());
    item->SaveToWriter(writer);
  }
}

// Accepts a bare extension without its dot: "dat" passes, ".dat" and "a/b" do not, and neither
// does an empty text. Wildcards, quotes, path separators and embedded zero bytes are refused as
// well.
bool ValidStreamExtension(std::string_view ext) {
  if (ext.empty()) return false;
  for (char c : ext)
    if (c == '\0' || std::strchr("\"*./:<>?\\|", c)) return false;
  return true;
}

}  // namespace

// The order of the calls is the stream format. Positions in the lists are not stored:
// ReadFromReader numbers files, fields and indexes by the order in which they arrive, so the lists
// must be written in their own order.
void TzrDataDictionary::WriteToWriter(TzrFilerWriter& writer) const {
  writer.WriteIdent("Zandrel");
  writer.WriteInteger(version_);
  // Four untagged bytes; ReadFromReader has to ask for exactly four, or every later tag is
  // misread.
  writer.WriteRaw(signature, 4);
  writer.WriteString(encryptionEngine);
  writer.WriteString(streamEngine);
  writer.WriteString(autoIncEngine);
  writer.WriteString(indicesEngine);

  writer.WriteIdent("RecordDescriptor");
  WriteOwnedItem(writer, record_.get());
  writer.WriteIdent("BlobDescriptor");
  WriteOwnedItem(writer, blob_.get());

  writer.WriteIdent("FileDescriptor");
  writer.WriteInteger(FileCount());
  for (const auto& f : files_) {
    writer.WriteString(f->ClassName());
    writer.WriteString(f->extension);
    writer.WriteInteger(f->fileType);
    f->SaveToWriter(writer);
  }

  writer.WriteIdent("FieldDescriptor");
  writer.WriteInteger(FieldCount());
  for (const auto& f : fields_) {
    writer.WriteString(f->ClassName());
    writer.WriteString(f->name);
    writer.WriteString(f->description);
    // The type is stored by name, so the stream does not depend on the numeric values of the
    // enumeration.
    writer.WriteString(zrFieldTypeName(f->fieldType));
    writer.WriteInteger(f->units);
    writer.WriteInteger(f->decimals);
    writer.WriteBoolean(f->required);
    f->SaveToWriter(writer);
  }

  writer.WriteIdent("IndexDescriptor");
  writer.WriteInteger(IndexCount());
  for (const auto& index : indexes_) {
    writer.WriteString(index->ClassName());
    writer.WriteString(index->KeyDescriptor() ? index->KeyDescriptor()->ClassName() : "");
    writer.WriteString(index->name);
    writer.WriteInteger(index->fileNumber);
    index->SaveToWriter(writer);
  }

  writer.WriteInteger(defaultIndex_);
  writer.WriteInteger(dataLength_);
  // A version 1 stream has no such value; the reader then takes the data length as the offset.
  if (version_ >= 2) writer.WriteInteger(nullFlagsOffset_);

  writer.WriteIdent("CustomDescriptor");
  writer.WriteInteger(CustomCount());
  for (const auto& c : customs_) {
    writer.WriteString(c->ClassName());
    writer.WriteString(c->name);
    c->SaveToWriter(writer);
  }
  writer.WriteIdent("Zandrel");
}

// Appends to out and leaves bytes already there in place, so a definition can follow other data.
void TzrDataDictionary::SaveToStream(std::vector<uint8_t>& out) const {
  out.reserve(out.size() + 1024);  // a small definition then grows the vector once, if at all
  TzrFilerWriter writer(out);
  WriteToWriter(writer);
}

// --- Reading a definition -------------------------------------------------

namespace {

// Refuses negative counts but allows zero. No storage is sized by the count: each pass of the
// loops that use it reads at least a class name, so an exaggerated count ends in a read error when
// the data runs out.
TzrStatus ReadCount(TzrFilerReader& reader, int32_t& count, const char* what) {
  ZR_RETURN_IF_ERROR(reader.ReadInteger(count));
  if (count < 0) return Incompatible(zrFormat("Incompatible stream: %s count %d", what, count));
  return TzrStatus::Ok();
}

// Reads a class name and looks it up among the classes of one kind. The callers cast the created
// object to the matching descriptor type without a further check, so kind must agree with that
// cast.
TzrStatus ReadClass(TzrFilerReader& reader, TzrDescriptorKind kind, const char* kindWord,
                    const TzrDescriptorClass*& cls) {
  std::string className;
  ZR_RETURN_IF_ERROR(reader.ReadString(className));
  cls = TzrDictionaryItem::FindDescriptorClass(kind, className);
  if (!cls) return Unsupported(kindWord, className);
  return TzrStatus::Ok();
}

}  // namespace

// Fills the dictionary as it goes and does not undo anything on an error, so it expects a cleared
// dictionary and a caller that discards a partial result, as LoadFromStream does.
TzrStatus TzrDataDictionary::ReadFromReader(TzrFilerReader& reader) {
  ZR_RETURN_IF_ERROR(reader.ExpectIdent("Zandrel"));
  int32_t version = 0;
  ZR_RETURN_IF_ERROR(reader.ReadInteger(version));
  if (version != 1 && version != 2) return TzrStatus::Error(zrecIncompatibleStream);
  // Set before the rest is read, because the layout of the record geometry further down depends on
  // it.
  version_ = version;
  ZR_RETURN_IF_ERROR(reader.ReadRaw(signature, 4));
  ZR_RETURN_IF_ERROR(reader.ReadString(encryptionEngine));
  ZR_RETURN_IF_ERROR(reader.ReadString(streamEngine));
  ZR_RETURN_IF_ERROR(reader.ReadString(autoIncEngine));
  ZR_RETURN_IF_ERROR(reader.ReadString(indicesEngine));

  // Record and BLOB descriptors.
  record_.reset();
  ZR_RETURN_IF_ERROR(reader.ExpectIdent("RecordDescriptor"));
  bool present = false;
  ZR_RETURN_IF_ERROR(reader.ReadBoolean(present));
  // When the flag is false the descriptor stays empty, having been reset just before.
  if (present) {
    const TzrDescriptorClass* cls = nullptr;
    ZR_RETURN_IF_ERROR(ReadClass(reader, TzrDescriptorKind::Record, "RecordDescriptor", cls));
    ZR_RETURN_IF_ERROR(SetRecordDescriptor(cls)->LoadFromReader(reader));
  }
  blob_.reset();
  ZR_RETURN_IF_ERROR(reader.ExpectIdent("BlobDescriptor"));
  ZR_RETURN_IF_ERROR(reader.ReadBoolean(present));
  if (present) {
    const TzrDescriptorClass* cls = nullptr;
    ZR_RETURN_IF_ERROR(ReadClass(reader, TzrDescriptorKind::Blob, "BlobDescriptor", cls));
    ZR_RETURN_IF_ERROR(SetBlobDescriptor(cls)->LoadFromReader(reader));
  }

  // Files: the data file first, at most one BLOB file, extensions that name
  // nothing but an extension (they become parts of file names).
  ZR_RETURN_IF_ERROR(reader.ExpectIdent("FileDescriptor"));
  int32_t count = 0;
  ZR_RETURN_IF_ERROR(ReadCount(reader, count, "file"));
  if (count == 0) return Incompatible("Incompatible stream: the definition has no data file");
  for (int32_t i = 0; i < count; ++i) {
    const TzrDescriptorClass* cls = nullptr;
    ZR_RETURN_IF_ERROR(ReadClass(reader, TzrDescriptorKind::File, "FileDescriptor", cls));
    std::string extension;
    ZR_RETURN_IF_ERROR(reader.ReadString(extension));
    int32_t fileType = 0;
    ZR_RETURN_IF_ERROR(reader.ReadInteger(fileType));
    // Type 0 must occur at file 0 and nowhere else: type 1 at file 0 fails, and so does type 0 at
    // file 2.
    if (fileType < 0 || fileType > 2 || (fileType == 0) != (i == 0))
      return Incompatible(zrFormat("Incompatible stream: file %d has type %d", i, fileType));
    // Zero can stand for "no BLOB file yet" because the check above keeps file 0 from being of
    // type 2.
    if (fileType == 2 && blobFileNumber_ != 0)
      return TzrStatus::Error(zrecInvalidDescriptor, "A BLOB file has already been defined");
    if (!ValidStreamExtension(extension))
      return TzrStatus::Error(zrecInvalidFileExtension,
                              zrFormat("Invalid file extension: \"%s\"", extension.c_str()));
    std::unique_ptr<TzrDictionaryItem> item = cls->create(this);
    auto* file = static_cast<TzrFileDescriptor*>(item.get());
    // If growing the list throws, item still owns the object and deletes it. Once the list has
    // taken it, item must let go before anything else can fail, or the object would be deleted
    // twice. The same order is kept for fields, indexes and custom descriptors.
    files_.emplace_back(file);
    item.release();
    // The object is already in the list when it is initialised and loaded, so after an error it
    // belongs to the dictionary and goes away when that is cleared.
    file->Init(extension, static_cast<uint8_t>(fileType), i);
    if (fileType == 2) blobFileNumber_ = i;
    ZR_RETURN_IF_ERROR(file->LoadFromReader(reader));
  }

  // Fields: created with their declared type and units (so the stored length
  // is computed) and then read; the stored offsets must pack the fields in
  // order, as every definition this engine builds does.
  ZR_RETURN_IF_ERROR(reader.ExpectIdent("FieldDescriptor"));
  ZR_RETURN_IF_ERROR(ReadCount(reader, count, "field"));
  // Running end of the fields read so far, in 64 bits so that adding one more length cannot
  // overflow before it is compared with the record limit.
  int64_t packed = 0;
  for (int32_t i = 0; i < count; ++i) {
    const TzrDescriptorClass* cls = nullptr;
    ZR_RETURN_IF_ERROR(ReadClass(reader, TzrDescriptorKind::Field, "FieldDescriptor", cls));
    std::string name, description, typeName;
    ZR_RETURN_IF_ERROR(reader.ReadString(name));
    ZR_RETURN_IF_ERROR(reader.ReadString(description));
    ZR_RETURN_IF_ERROR(reader.ReadString(typeName));
    TzrFieldType type = zrtBoolean;
    if (!zrFieldTypeFromName(typeName, type))
      return TzrStatus::Error(zrecInvalidFieldType,
                              zrFormat("Unknown field type: %s", typeName.c_str()));
    int32_t units = 0, decimals = 0;
    bool required = false;
    ZR_RETURN_IF_ERROR(reader.ReadInteger(units));
    ZR_RETURN_IF_ERROR(reader.ReadInteger(decimals));
    ZR_RETURN_IF_ERROR(reader.ReadBoolean(required));
    std::unique_ptr<TzrDictionaryItem> item = cls->create(this);
    auto* field = static_cast<TzrFieldDescriptor*>(item.get());
    fields_.emplace_back(field);
    item.release();
    field->Init(std::move(name), std::move(description), type, units, decimals, required);
    field->fieldNumber = i;
    ZR_RETURN_IF_ERROR(field->LoadFromReader(reader));
    // With lengths 4 and 20, the offsets must be 0 and 4, and packed ends at 24. A gap, an overlap
    // or a record beyond the limit is refused.
    if (field->offset != packed || packed + field->length > kzrMaxRecordLength)
      return TzrStatus::Error(
          zrecInvalidRecordStructure,
          zrFormat("Field %s: offset %d does not follow the fields before it", field->name.c_str(),
                   field->offset));
    packed += field->length;
  }

  // Indexes.
  ZR_RETURN_IF_ERROR(reader.ExpectIdent("IndexDescriptor"));
  ZR_RETURN_IF_ERROR(ReadCount(reader, count, "index"));
  for (int32_t i = 0; i < count; ++i) {
    const TzrDescriptorClass* cls = nullptr;
    const TzrDescriptorClass* keyCls = nullptr;
    ZR_RETURN_IF_ERROR(ReadClass(reader, TzrDescriptorKind::Index, "IndexDescriptor", cls));
    // The key class name follows the index class name directly, and both are needed before the
    // index can be initialised.
    ZR_RETURN_IF_ERROR(ReadClass(reader, TzrDescriptorKind::Key, "KeyDescriptor", keyCls));
    std::string name;
    ZR_RETURN_IF_ERROR(reader.ReadString(name));
    int32_t fileNumber = 0;
    ZR_RETURN_IF_ERROR(reader.ReadInteger(fileNumber));
    std::unique_ptr<TzrDictionaryItem> item = cls->create(this);
    auto* index = static_cast<TzrIndexDescriptor*>(item.get());
    indexes_.emplace_back(index);
    item.release();
    index->Init(std::move(name), fileNumber, keyCls);
    index->indexNumber = i;
    ZR_RETURN_IF_ERROR(index->LoadFromReader(reader));
  }

  // Record geometry: must be the one the fields give.
  ZR_RETURN_IF_ERROR(reader.ReadInteger(defaultIndex_));
  ZR_RETURN_IF_ERROR(reader.ReadInteger(dataLength_));
  if (version_ >= 2)
    ZR_RETURN_IF_ERROR(reader.ReadInteger(nullFlagsOffset_));
  else
    nullFlagsOffset_ = dataLength_;
  // Version 2 rounds the end of the fields up to a multiple of 4, version 1 does not. With packed
  // 10, (10 + 3) / 4 * 4 gives 12, while version 1 expects 10; with packed 12, both give 12. The
  // narrowing is harmless because packed was held to the record limit above.
  const int32_t expectedNullFlags =
      version_ >= 2 ? static_cast<int32_t>((packed + 3) / 4 * 4) : static_cast<int32_t>(packed);
  if (dataLength_ != packed || nullFlagsOffset_ != expectedNullFlags)
    return TzrStatus::Error(
        zrecInvalidRecordStructure,
        zrFormat("Data length %d and null-flags offset %d do not match the fields", dataLength_,
                 nullFlagsOffset_));

  // Custom descriptors.
  ZR_RETURN_IF_ERROR(reader.ExpectIdent("CustomDescriptor"));
  ZR_RETURN_IF_ERROR(ReadCount(reader, count, "custom descriptor"));
  for (int32_t i = 0; i < count; ++i) {
    const TzrDescriptorClass* cls = nullptr;
    ZR_RETURN_IF_ERROR(ReadClass(reader, TzrDescriptorKind::Custom, "CustomDescriptor", cls));
    std::string name;
    ZR_RETURN_IF_ERROR(reader.ReadString(name));
    std::unique_ptr<TzrDictionaryItem> item = cls->create(this);
    auto* custom = static_cast<TzrBaseCustomDescriptor*>(item.get());
    customs_.emplace_back(custom);
    item.release();
    custom->name = std::move(name);
    ZR_RETURN_IF_ERROR(custom->LoadFromReader(reader));
  }
  // The closing identifier repeats the opening one and shows that the last descriptor consumed
  // exactly its own bytes.
  return reader.ExpectIdent("Zandrel");
}

// Replaces the current definition with the one starting at position. The caller's position moves
// past it only after reading and CheckValid have both succeeded; when an exception leaves the
// function it is unchanged, the dictionary has been cleared and the former definition is gone. The
// return value is 0 on success.
int32_t TzrDataDictionary::LoadFromStream(std::span<const uint8_t> data, size_t& position) {
  InternalClear(true);
  TzrFilerReader reader(data, position);
  try {
    const TzrStatus s = ReadFromReader(reader);
    if (!s.ok()) Fail(s.Code(), s.OwnText());
    CheckValid();
  } catch (...) {
    InternalClear(false);
    throw;
  }
  position = reader.Position();
  return 0;
}

// --- Single-index form ----------------------------------------------------

void WriteIndexDescriptor(TzrFilerWriter& writer, const TzrIndexDescriptor& index) {
  writer.WriteString(index.ClassName());
  writer.WriteString(index.KeyDescriptor() ? index.KeyDescriptor()->ClassName() : "");
  writer.WriteInteger(index.indexNumber);
  writer.WriteString(index.name);
  writer.WriteInteger(index.fileNumber);
  index.SaveToWriter(writer);
}

// Reads what WriteIndexDescriptor wrote. The result is emptied first and filled only after the
// descriptor has loaded completely, so on an error the caller holds a null pointer, not its former
// index or a half-read one.
TzrStatus ReadIndexDescriptor(TzrFilerReader& reader, std::unique_ptr<TzrIndexDescriptor>& index) {
  index.reset();
  const TzrDescriptorClass* cls = nullptr;
  const TzrDescriptorClass* keyCls = nullptr;
  ZR_RETURN_IF_ERROR(ReadClass(reader, TzrDescriptorKind::Index, "IndexDescriptor", cls));
  ZR_RETURN_IF_ERROR(ReadClass(reader, TzrDescriptorKind::Key, "KeyDescriptor", keyCls));
  int32_t number = 0, fileNumber = 0;
  std::string name;
  ZR_RETURN_IF_ERROR(reader.ReadInteger(number));
  ZR_RETURN_IF_ERROR(reader.ReadString(name));
  ZR_RETURN_IF_ERROR(reader.ReadInteger(fileNumber));
  auto created = TzrIndexDescriptor::CreateNumbered(number, std::move(name), fileNumber, keyCls, cls);
  ZR_RETURN_IF_ERROR(created->LoadFromReader(reader));
  index = std::move(created);
  return TzrStatus::Ok();
}
