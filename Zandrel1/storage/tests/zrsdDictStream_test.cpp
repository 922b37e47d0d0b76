// The dictionary stream: exact bytes, round trips and hostile streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "zrsdDataDictionary.h"
#include "zrsdDictStream.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Hand-written bytes: numbers are bytes, strings their characters.
struct Hand {
  Bytes b;
  Hand& operator()(std::initializer_list<int> bytes) {
    for (int x : bytes) b.push_back(static_cast<uint8_t>(x));
    return *this;
  }
  Hand& operator()(const std::string& chars) {
    b.insert(b.end(), chars.begin(), chars.end());
    return *this;
  }
};

// A new definition with one zrtInt32 field "ID", written by hand from the
// stream rules. Tags: 0 end of list, 1 list, 2 int8, 3 int16, 6 string,
// 7 identifier, 8 false, 9 true.
Bytes HandWrittenOneField() {
  Hand h;
  h({7, 7})("Zandrel");                      // Ident "Zandrel"
  h({2, 2});                                  // Int version 2
  h("ZR!1");                                  // Raw(4) signature
  h({6, 0});                                  // Str encryption engine ""
  h({6, 11})("zr1xDefault");                  // Str stream engine
  h({6, 11})("zr1xDefault");                  // Str auto-increment engine
  h({6, 11})("zr1xDefault");                  // Str indices engine
  h({7, 16})("RecordDescriptor")({8});        // no record descriptor
  h({7, 14})("BlobDescriptor")({8});          // no BLOB descriptor
  h({7, 14})("FileDescriptor")({2, 1});       // one file
  h({6, 17})("TzrFileDescriptor");            //   class
  h({6, 3})("zr1");                           //   extension
  h({2, 0});                                  //   file type 0 (data)
  h({2, 1, 1, 0});                            //   base part: Int 1, empty list
  h({2, 1});                                  //   own part version
  h({6, 18})("Data/DataDict File");           //   description
  h({3, 0x00, 0x10});                         //   block size 4096 = $1000 (int16)
  h({2, 4});                                  //   initial size 4
  h({2, 1});                                  //   grow size 1
  h({7, 15})("FieldDescriptor")({2, 1});      // one field
  h({6, 18})("TzrFieldDescriptor");           //   class
  h({6, 2})("ID");                            //   name
  h({6, 0});                                  //   description ""
  h({6, 8})("zrtInt32");                      //   type name
  h({2, 0, 2, 0});                            //   units 0, decimals 0
  h({8});                                     //   not required
  h({2, 1, 1, 0});                            //   base part
  h({2, 1});                                  //   own part version
  h({2, 0, 2, 4});                            //   offset 0, stored length 4
  h({8, 8});                                  //   no default, not hidden
  h({7, 15})("IndexDescriptor")({2, 1});      // one index
  h({6, 18})("TzrIndexDescriptor");           //   class
  h({6, 19})("TzrRefKeyDescriptor");          //   key class
  h({6, 23})("Sequential Access Index");      //   name
  h({2, 0});                                  //   file number 0
  h({2, 1, 1, 0});                            //   base part
  h({2, 1});                                  //   own part version
  h({6, 11})("zr1xDefault");                  //   index engine
  h({6, 23})("Sequential Access Index");      //   description
  h({8});                                     //   duplicates not allowed
  h({2, 1, 1, 0});                            //   key: base part
  h({2, 1});                                  //   key: own part version
  h({2, 0});                                  // default index 0
  h({2, 4});                                  // data length 4
  h({2, 4});                                  // null-flags offset 4 (4 rounded to 4)
  h({7, 16})("CustomDescriptor")({2, 0});     // no custom descriptors
  h({7, 7})("Zandrel");
  return h.b;
}

Bytes Save(const TzrDataDictionary& d) {
  Bytes out;
  d.SaveToStream(out);
  return out;
}

// Replaces the first occurrence of from (same length as to) in b.
Bytes Patch(Bytes b, const Bytes& from, const Bytes& to) {
  auto it = std::search(b.begin(), b.end(), from.begin(), from.end());
  EXPECT_NE(it, b.end());
  if (it == b.end()) return b;
  it = b.erase(it, it + static_cast<long>(from.size()));
  b.insert(it, to.begin(), to.end());
  return b;
}
Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

// True when d is exactly a new, cleared definition.
bool IsNewState(const TzrDataDictionary& d) {
  TzrDataDictionary fresh;
  return d.IsEqual(fresh) && d.Version() == 2 && d.DefaultIndex() == 0 && d.CustomCount() == 0 &&
         !d.RecordDescriptor() && !d.BlobDescriptor() && d.DataLength() == 0 &&
         d.indicesEngine == "zr1xDefault" && std::string(d.signature, 4) == "ZR!1";
}

TEST(DictStream, ExactBytesOfASmallDefinition) {
  TzrDataDictionary d;
  d.AddField("ID", "", zrtInt32, 0, 0, false);
  const Bytes expected = HandWrittenOneField();
  EXPECT_EQ(Save(d), expected);

  TzrDataDictionary back;
  back.LoadFromStream(expected);
  EXPECT_TRUE(back.IsEqual(d));
  EXPECT_EQ(back.Version(), 2);
  EXPECT_EQ(back.DefaultIndex(), 0);
  EXPECT_EQ(back.NullFlagsOffset(), 4);
}

// The parts that the small definition above leaves out, written by hand:
// heap-owning record descriptor with heap and block heap, a constant default
// (raw bytes), a composite key with an extended text key field.
TEST(DictStream, ExactBytesOfKeysDefaultsAndHeaps) {
  TzrDataDictionary d;
  auto* rec = static_cast<TzrHeapRecordDescriptor*>(
      d.SetRecordDescriptor(&TzrHeapRecordDescriptor::StaticClass()));
  rec->SetHeapDescriptor()->SetBlockHeapDescriptor();
  auto* n = d.AddField("N", "", zrtInt16, 0, 0, false);
  static_cast<TzrConstDefaultValueDescriptor*>(n->AddDefaultValue())->value = {0x34, 0x12};
  auto* index = d.AddIndex("ByN", 0, true, "");
  auto* kf = static_cast<TzrExtTextKeyFieldDescriptor*>(
      index->CompKey()->AddKeyField(0, &TzrExtTextKeyFieldDescriptor::StaticClass()));
  kf->text = "t";
  kf->ascending = false;
  kf->ignoreCase = true;
  kf->locale = 0x0809;
  kf->ignoreSymbols = true;
  kf->stringSort = true;
  const Bytes b = Save(d);
  auto contains = [&](const Bytes& piece) {
    return std::search(b.begin(), b.end(), piece.begin(), piece.end()) != b.end();
  };

  Hand record;
  record({7, 16})("RecordDescriptor")({9});        // present
  record({6, 23})("TzrHeapRecordDescriptor");      // class
  record({2, 1, 1, 0})({2, 1})({6, 11})("zr1xDefault");  // base; Int 1; engine
  record({2, 1})({9})({6, 21})("TzrBaseHeapDescriptor");  // Int 1; heap present; class
  record({2, 1, 1, 0})({2, 1})({6, 11})("zr1xDefault");  // heap: base; Int 1; engine
  record({9})({6, 26})("TzrBaseBlockHeapDescriptor");      // block heap present; class
  record({2, 1, 1, 0})({2, 1})({6, 11})("zr1xDefault");  // block heap: base; Int 1; engine
  record({7, 14})("BlobDescriptor")({8});
  EXPECT_TRUE(contains(record.b));

  Hand field;
  field({6, 18})("TzrFieldDescriptor")({6, 1})("N")({6, 0})({6, 8})("zrtInt16");
  field({2, 0, 2, 0, 8});                              // units 0, decimals 0, not required
  field({2, 1, 1, 0})({2, 1})({2, 0, 2, 2});           // base; Int 1; offset 0, length 2
  field({9})({6, 30})("TzrConstDefaultValueDescriptor");  // default present; class
  field({2, 1, 1, 0})({2, 1})({0x34, 0x12});           // base; Int 1; Raw(2) value
  field({8});                                          // not hidden
  EXPECT_TRUE(contains(field.b));

  Hand key;
  key({6, 18})("TzrIndexDescriptor")({6, 20})("TzrCompKeyDescriptor")({6, 3})("ByN")({2, 0});
  key({2, 1, 1, 0})({2, 1})({6, 11})("zr1xDefault")({6, 0})({9});  // engine, description, dups
  key({2, 1, 1, 0})({2, 1})({2, 1});                   // key: base; Int 1; one key field
  key({6, 28})("TzrExtTextKeyFieldDescriptor")({2, 0});  // class; field number 0
  key({2, 1, 1, 0})({2, 1})({6, 1})("t")({6, 0})({8});   // base; Int 1; text; engine ""; descending
  key({2, 1})({9});                                    // Int 1; ignore case
  key({2, 1})({3, 0x09, 0x08});                        // Int 1; locale $0809 (int16)
  key({8, 8, 9, 8, 9});                                // kana, non-space, symbols, width, string sort
  key({2, 0})({2, 2})({2, 4});                         // default index 0, data length 2, flags at 4
  key({7, 16})("CustomDescriptor")({2, 0})({7, 7})("Zandrel");
  EXPECT_TRUE(contains(key.b));
  EXPECT_TRUE(std::equal(key.b.rbegin(), key.b.rend(), b.rbegin()));  // the stream ends with it
}

// A definition using every descriptor kind and the value forms that matter.
void FillRich(TzrDataDictionary& d) {
  std::memcpy(d.signature, "ZR!2", 4);
  d.encryptionEngine = "Blowfish";
  d.SetRecordDescriptor(&TzrHeapRecordDescriptor::StaticClass());
  auto* heap = static_cast<TzrHeapRecordDescriptor*>(d.RecordDescriptor())->SetHeapDescriptor();
  heap->SetBlockHeapDescriptor()->engineName = "BlockHeapX";
  auto* blob = static_cast<TzrHeapBlobDescriptor*>(
      d.SetBlobDescriptor(&TzrHeapBlobDescriptor::StaticClass()));
  blob->engineName = "BlobX";
  d.AddFile("idx", 4, 1, "Index File")->ExtraStrings() = {"one", "two"};
  d.AddFile("blb", 1, 2, "BLOB File")->growSize = 300;
  d.AddField("ID", "Key", zrtAutoInc, 0, 0, false);
  d.AddField("Name", std::string(300, 'n'), zrtShortString, 40, 0, true);  // long string
  auto* amount = d.AddField("Amount", "", zrtCurrency, 19, 4, false);
  auto* def = static_cast<TzrConstDefaultValueDescriptor*>(amount->AddDefaultValue());
  def->value = {0x10, 0x27, 0, 0, 0, 0, 0, 0};  // 1.0000 in ten-thousandths
  d.AddField("When", "", zrtDateTime, 0, 0, false)
      ->AddDefaultValue(&TzrCurrentDateTimeDefaultValueDescriptor::StaticClass());
  d.AddField("Notes", "", zrtBlobMemo, 0, 0, false)->hidden = true;
  d.AddField("Caf\xE9", "", zrtWideString, 12, 0, false);  // Windows-1252 stays as it is
  auto* index = d.AddIndex("ByName", 1, true, "Names");
  auto* text = static_cast<TzrTextKeyFieldDescriptor*>(
      index->CompKey()->AddKeyField(1, &TzrTextKeyFieldDescriptor::StaticClass()));
  text->ignoreCase = true;
  text->text = "free";
  auto* ext = static_cast<TzrExtTextKeyFieldDescriptor*>(
      index->CompKey()->AddKeyField(5, &TzrExtTextKeyFieldDescriptor::StaticClass()));
  ext->locale = 0x0407;
  ext->ignoreSymbols = true;
  ext->stringSort = true;
  ext->ascending = false;
  index->CompKey()->AddKeyField(2)->keyFieldEngine = "Custom";
  d.AddCustomDescriptor("Note")->ExtraStrings() = {"x"};
  d.SetDefaultIndex(1);
}

TEST(DictStream, RoundTripOfEveryDescriptorKind) {
  TzrDataDictionary d;
  FillRich(d);
  d.CheckValid();
  const Bytes bytes = Save(d);

  TzrDataDictionary back;
  back.LoadFromStream(bytes);
  EXPECT_TRUE(back.IsEqual(d));
  EXPECT_EQ(Save(back), bytes);  // what IsEqual leaves out survives as well
  EXPECT_EQ(back.DefaultIndex(), 1);
  EXPECT_EQ(back.Field(1)->description.size(), 300u);
  ASSERT_NE(back.RecordDescriptor(), nullptr);
  EXPECT_STREQ(back.RecordDescriptor()->ClassName(), "TzrHeapRecordDescriptor");
  EXPECT_EQ(back.File(1)->ExtraStrings(), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(back.BlobFileNumber(), 2);
  ASSERT_EQ(back.DefaultFields().size(), 2u);  // CheckValid ran after the read
}

TEST(DictStream, ValueTags) {
  // A string of 300 characters goes as a long string (tag 12, 4-byte length).
  Bytes out;
  TzrFilerWriter w(out);
  w.WriteString(std::string(300, 'x'));
  ASSERT_EQ(out.size(), 1u + 4 + 300);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 5), (Bytes{12, 0x2C, 0x01, 0, 0}));
  // Integers take the smallest tag.
  out.clear();
  for (int v : {-128, 127, -129, 32767, -32768, 32768, 65536}) w.WriteInteger(v);
  EXPECT_EQ(out, (Bytes{2, 0x80, 2, 0x7F, 3, 0x7F, 0xFF, 3, 0xFF, 0x7F, 3, 0x00, 0x80,
                        4, 0x00, 0x80, 0, 0, 4, 0, 0, 1, 0}));
  // A 65536-byte block size is written with tag 4.
  TzrDataDictionary d;
  d.AddField("A", "", zrtInt32, 0, 0, false);
  d.File(0)->SetBlockSize(65536);
  const Bytes b = Save(d);
  const Bytes piece = {6, 18, 'D', 'a', 't', 'a', '/', 'D', 'a', 't', 'a', 'D', 'i', 'c', 't', ' ',
                       'F', 'i', 'l', 'e', 4, 0, 0, 1, 0};
  EXPECT_NE(std::search(b.begin(), b.end(), piece.begin(), piece.end()), b.end());
}

// Strings come in the two 8-bit forms this engine writes and in the 16-bit
// and UTF-8 forms other writers use; all are read as 1252 text ('?' for a
// character 1252 lacks). A form cut short fails like any short stream.
TEST(DictStream, StringTagsReadAs1252) {
  struct Case {
    const char* what;
    Bytes bytes;
    bool ok;
    std::string text;
  } cases[] = {
      {"short", {6, 2, 'a', 0xE9}, true, "a\xE9"},
      {"long", {12, 2, 0, 0, 0, 'a', 0xE9}, true, "a\xE9"},
      {"wide", {18, 3, 0, 0, 0, 'a', 0, 0xE9, 0, 0xAC, 0x20}, true, "a\xE9\x80"},  // e-acute, euro sign
      {"wide, no 1252 form", {18, 1, 0, 0, 0, 0x16, 0x04}, true, "?"},             // Cyrillic
      {"wide, empty", {18, 0, 0, 0, 0}, true, ""},
      {"UTF-8", {20, 6, 0, 0, 0, 'a', 0xC3, 0xA9, 0xE2, 0x82, 0xAC}, true, "a\xE9\x80"},
      {"UTF-8, malformed", {20, 2, 0, 0, 0, 0xC3, 'b'}, true, "?b"},
      {"wide, cut short", {18, 2, 0, 0, 0, 'a', 0, 'b'}, false, ""},
      {"UTF-8, cut short", {20, 9, 0, 0, 0, 'a'}, false, ""},
      {"UTF-8, huge length", {20, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}, false, ""},
      {"not a string", {7, 1, 'a'}, false, ""},
  };
  for (const Case& c : cases) {
    TzrFilerReader r(c.bytes);
    std::string text;
    TzrStatus s = r.ReadString(text);
    EXPECT_EQ(s.ok(), c.ok) << c.what << ": " << s.Text();
    if (c.ok) {
      EXPECT_EQ(text, c.text) << c.what;
      EXPECT_EQ(r.Remaining(), 0u) << c.what;
    } else {
      EXPECT_EQ(s.Code(), zrecIncompatibleStream) << c.what;
    }
  }
}

TEST(DictStream, VersionOneHasNoNullFlagsOffset) {
  // Version 1: the version byte is 1 and the null-flags item is left out.
  Bytes v1 = HandWrittenOneField();
  v1 = Patch(v1, {7, 7, 'Z', 'a', 'n', 'd', 'r', 'e', 'l', 2, 2}, {7, 7, 'Z', 'a', 'n', 'd', 'r', 'e', 'l', 2, 1});
  v1 = Patch(v1, {2, 4, 2, 4, 7, 16}, {2, 4, 7, 16});
  // Three fields of 1, 4 and 2 bytes: data length 7 = null-flags offset.
  TzrDataDictionary d;
  d.LoadFromStream(v1);
  EXPECT_EQ(d.Version(), 1);
  EXPECT_EQ(d.NullFlagsOffset(), 4);
  d.AddField("B", "", zrtInt8, 0, 0, false);
  d.AddField("C", "", zrtInt16, 0, 0, false);
  EXPECT_EQ(d.DataLength(), 7);
  EXPECT_EQ(d.NullFlagsOffset(), 7);
  // Written back, it stays version 1 without the item.
  TzrDataDictionary again;
  again.LoadFromStream(Save(d));
  EXPECT_EQ(again.Version(), 1);
  EXPECT_EQ(again.NullFlagsOffset(), 7);
}

TEST(DictStream, PositionAdvancesPastTheDefinition) {
  Bytes b = HandWrittenOneField();
  const size_t length = b.size();
  b.insert(b.begin(), {0xAA, 0xBB});
  b.push_back(1);  // e.g. the live-result byte of a statement's result stream
  size_t pos = 2;
  TzrDataDictionary d;
  EXPECT_EQ(d.LoadFromStream(b, pos), 0);
  EXPECT_EQ(pos, 2 + length);
  // A position past the end reads as an empty stream.
  size_t far = b.size() + 10;
  EXPECT_THROW(d.LoadFromStream(b, far), EzrDataDictionaryException);
}

TEST(DictStream, FailuresLeaveANewDefinition) {
  const Bytes good = HandWrittenOneField();
  struct Case {
    const char* name;
    Bytes stream;
    int code;
    std::string text;  // "" = do not compare
  };
  Bytes wrongEnd = good;
  wrongEnd[wrongEnd.size() - 1] = 'X';  // "ZandreX"
  Bytes richWithUnknownKeyField;
  {
    TzrDataDictionary d;
    FillRich(d);
    richWithUnknownKeyField = Patch(Save(d), Str("TzrTextKeyFieldDescriptor"),
                                    Str("TzrNoSuchKeyFieldDescript"));
  }
  Bytes twoBlobFiles;
  {
    TzrDataDictionary d;
    d.AddField("A", "", zrtInt32, 0, 0, false);
    d.AddFile("bl1", 0, 2, "");
    d.AddFile("bl2", 0, 1, "");
    twoBlobFiles = Patch(Save(d), {6, 3, 'b', 'l', '2', 2, 1}, {6, 3, 'b', 'l', '2', 2, 2});
  }
  const Case cases[] = {
      {"last identifier differs", wrongEnd, 15498, "Incompatible stream"},
      {"first identifier differs", Patch(good, Str("Zandrel"), Str("Zandrex")), 15498,
       "Incompatible stream"},
      {"version 3", Patch(good, {'l', 2, 2}, {'l', 2, 3}), 15498, "Incompatible stream"},
      {"part version 2", Patch(good, {2, 1, 1, 0, 2, 1, 6, 18}, {2, 1, 1, 0, 2, 2, 6, 18}), 15498,
       ""},
      {"unknown key field class", richWithUnknownKeyField, 15499,
       "KeyFieldDescriptor class is not supported: TzrNoSuchKeyFieldDescript"},
      {"unknown field class", Patch(good, Str("TzrFieldDescriptor"), Str("TzrFie1dDescriptor")),
       15499, "FieldDescriptor class is not supported: TzrFie1dDescriptor"},
      {"unknown key class", Patch(good, Str("TzrRefKeyDescriptor"), Str("TzrRefKayDescriptor")),
       15499, "KeyDescriptor class is not supported: TzrRefKayDescriptor"},
      {"unknown field type", Patch(good, Str("zrtInt32"), Str("zrtInt99")), 10000,
       "Unknown field type: zrtInt99"},
      {"invalid block size", Patch(good, {3, 0x00, 0x10}, {3, 0xB8, 0x0B}), 10004,
       "3000 is not a valid BlockSize"},
      {"second BLOB file", twoBlobFiles, 10004, "A BLOB file has already been defined"},
      {"stored length does not fit the type", Patch(good, {2, 0, 2, 4, 8, 8}, {2, 0, 2, 9, 8, 8}),
       10003, ""},
      {"offset leaves a gap", Patch(good, {2, 0, 2, 4, 8, 8}, {2, 3, 2, 4, 8, 8}), 10003, ""},
      {"data length does not match", Patch(good, {2, 0, 2, 4, 2, 4, 7}, {2, 0, 2, 5, 2, 4, 7}),
       10003, ""},
      {"extension names a path", Patch(good, {6, 3, 'z', 'r', '1'}, {6, 3, '.', '.', '/'}), 10042,
       "Invalid file extension: \"../\""},
      {"index file out of range", Patch(good, {'I', 'n', 'd', 'e', 'x', 2, 0}, {'I', 'n', 'd', 'e', 'x', 2, 4}),
       9999, "Invalid file number: 4"},
      {"wrong tag for a boolean", Patch(good, {'D', 'e', 's', 'c', 'r', 'i', 'p', 't', 'o', 'r', 8},
                                        {'D', 'e', 's', 'c', 'r', 'i', 'p', 't', 'o', 'r', 5}),
       15498, ""},
      {"negative field count", Patch(good, {'F', 'i', 'e', 'l', 'd', 'D', 'e', 's', 'c', 'r', 'i', 'p', 't', 'o', 'r', 2, 1},
                                     {'F', 'i', 'e', 'l', 'd', 'D', 'e', 's', 'c', 'r', 'i', 'p', 't', 'o', 'r', 2, 0xFF}),
       15498, ""},
      {"no field", Patch(good, {'F', 'i', 'e', 'l', 'd', 'D', 'e', 's', 'c', 'r', 'i', 'p', 't', 'o', 'r', 2, 1},
                         {'F', 'i', 'e', 'l', 'd', 'D', 'e', 's', 'c', 'r', 'i', 'p', 't', 'o', 'r', 2, 0}),
       15498, ""},  // the field that follows no longer parses as an index section
      {"empty stream", Bytes{}, 15498, ""},
  };
  for (const Case& c : cases) {
    TzrDataDictionary d;
    d.AddField("Before", "", zrtInt64, 0, 0, false);
    d.AddFile("old", 0, 1, "");
    try {
      d.LoadFromStream(c.stream);
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const EzrBaseException& e) {
      EXPECT_EQ(e.ErrorCode(), c.code) << c.name << ": " << e.what();
      if (!std::string(c.text).empty()) {
        EXPECT_EQ(e.ErrorText(), c.text) << c.name;
      }
    }
    EXPECT_TRUE(IsNewState(d)) << c.name;
  }
}

TEST(DictStream, EveryTruncationFailsCleanly) {
  TzrDataDictionary rich;
  FillRich(rich);
  const Bytes full = Save(rich);
  for (size_t n = 0; n < full.size(); ++n) {
    const Bytes cut(full.begin(), full.begin() + static_cast<long>(n));
    TzrDataDictionary d;
    try {
      d.LoadFromStream(cut);
      ADD_FAILURE() << "a stream cut at " << n << " was accepted";
    } catch (const EzrBaseException& e) {
      ASSERT_EQ(e.ErrorCode(), 15498) << "cut at " << n << ": " << e.what();
    }
    ASSERT_TRUE(IsNewState(d)) << "cut at " << n;
  }
}

TEST(DictStream, CheckValidAfterReadingAlsoClears) {
  // A stream whose definition reads but does not validate: two AutoInc fields.
  TzrDataDictionary d;
  d.AddField("A", "", zrtAutoInc, 0, 0, false);
  d.AddField("B", "", zrtAutoInc, 0, 0, false);
  TzrDataDictionary back;
  try {
    back.LoadFromStream(Save(d));
    ADD_FAILURE() << "no exception";
  } catch (const EzrBaseException& e) {
    EXPECT_EQ(e.ErrorCode(), 15501);
  }
  EXPECT_TRUE(IsNewState(back));
}

TEST(DictStream, AssignCopiesThroughTheStream) {
  TzrDataDictionary src;
  FillRich(src);
  TzrDataDictionary dst;
  dst.Assign(src);
  EXPECT_TRUE(dst.IsEqual(src));
  EXPECT_EQ(dst.encryptionEngine, "Blowfish");
  dst.SetReadOnly(true);
  try {
    dst.Assign(src);
    ADD_FAILURE() << "no exception";
  } catch (const EzrDataDictionaryException& e) {
    EXPECT_EQ(e.ErrorCode(), 15500);
  }
}

TEST(DictStream, SingleIndexForm) {
  TzrDataDictionary d;
  FillRich(d);
  Bytes out;
  TzrFilerWriter w(out);
  WriteIndexDescriptor(w, *d.Index(1));
  TzrFilerReader r(out);
  std::unique_ptr<TzrIndexDescriptor> index;
  ASSERT_TRUE(ReadIndexDescriptor(r, index).ok());
  EXPECT_EQ(r.Position(), out.size());
  EXPECT_EQ(index->Owner(), nullptr);
  EXPECT_EQ(index->indexNumber, 1);
  EXPECT_TRUE(index->IsEqual(*d.Index(1)));
  // Cut short: an engine code, no partial result.
  TzrFilerReader shortReader(std::span<const uint8_t>(out.data(), out.size() - 1));
  EXPECT_EQ(ReadIndexDescriptor(shortReader, index).Code(), 15498);
  EXPECT_EQ(index, nullptr);
}

}  // namespace
