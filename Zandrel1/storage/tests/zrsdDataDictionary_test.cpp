// Table definitions: field geometry, Add/Remove rules, validation and
// comparison.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <string>

#include "zrsdDataDictionary.h"

namespace {

// Runs f and answers the code and text of the engine exception it raises
// (code -1 when it raises none).
struct Raised {
  int code = -1;
  std::string text;
};
// Engine exceptions are the one kind caught here; another exception type passes through and fails
// the test in gtest. The code and text are copied out before the exception object goes away.
Raised Catch(const std::function<void()>& f) {
  try {
    f();
  } catch (const EzrBaseException& e) {
    return {e.ErrorCode(), e.ErrorText()};
  }
  // The -1 makes a comparison with an expected engine code fail when the call under test raises
  // nothing.
  return {};
}

TEST(DataDictionary, NewDefinition) {
  TzrDataDictionary d;
  EXPECT_EQ(d.Version(), 2);
  // A new definition already holds file 0 and index 0, so files and indexes that a test adds are
  // numbered from 1, while added fields start at 0.
  ASSERT_EQ(d.FileCount(), 1);
  EXPECT_EQ(d.File(0)->extension, "zr1");
  EXPECT_EQ(d.File(0)->fileType, 0);
  EXPECT_EQ(d.File(0)->GetBlockSize(), 4096);
  EXPECT_EQ(d.File(0)->description, "Data/DataDict File");
  EXPECT_EQ(d.FieldCount(), 0);
  ASSERT_EQ(d.IndexCount(), 1);
  EXPECT_EQ(d.Index(0)->name, "Sequential Access Index");
  EXPECT_EQ(d.Index(0)->fileNumber, 0);
  EXPECT_FALSE(d.Index(0)->allowDuplicates);
  EXPECT_STREQ(d.Index(0)->KeyDescriptor()->ClassName(), "TzrRefKeyDescriptor");
  EXPECT_EQ(d.Index(0)->KeyDescriptor()->GetKeyLength(), 8);
  EXPECT_EQ(d.DefaultIndex(), 0);
  EXPECT_EQ(std::string(d.signature, 4), "ZR!1");
  EXPECT_EQ(d.indicesEngine, "zr1xDefault");
  EXPECT_TRUE(d.encryptionEngine.empty());
  // The constructor leaves a definition that does not validate yet: its file and index are in
  // place, but CheckValid refuses it until a field is added.
  const Raised r = Catch([&] { d.CheckValid(); });
  EXPECT_EQ(r.code, 10003);
  EXPECT_EQ(r.text, "DataDictionary requires a minimum of one field");
}

TEST(DataDictionary, FieldLengthsByType) {
  struct Case {
    TzrFieldType type;
    int32_t units, decimals;
    int32_t wantUnits, wantDecimals, wantLength;
  };
  // Units above a type's digit limit, or negative, fall back to that limit: zrtByte keeps 2, but
  // turns 4 into 3, and zrtInt8 turns -1 into 3. Types with a fixed display form drop their units
  // to 0. Decimals survive in the floating-point and currency rows and become 0 elsewhere.
  const Case cases[] = {
      {zrtBoolean, 5, 2, 0, 0, 1},       {zrtChar, 9, 0, 1, 0, 1},
      {zrtWideChar, 9, 0, 1, 0, 2},      {zrtByte, 2, 1, 2, 0, 1},
      {zrtByte, 4, 0, 3, 0, 1},          {zrtWord16, 6, 0, 5, 0, 2},
      {zrtWord32, 10, 0, 10, 0, 4},      {zrtInt8, -1, 0, 3, 0, 1},
      {zrtInt16, 5, 0, 5, 0, 2},         {zrtInt32, 11, 0, 10, 0, 4},
      {zrtInt64, 21, 0, 20, 0, 8},       {zrtAutoInc, 0, 0, 10, 0, 4},
      {zrtSingle, 7, 3, 7, 3, 4},        {zrtDouble, 15, 4, 15, 4, 8},
      {zrtExtended, 18, 2, 18, 2, 10},   {zrtCurrency, 19, 4, 19, 4, 8},
      {zrtDate, 8, 0, 0, 0, 4},          {zrtTime, 8, 0, 0, 0, 4},
      {zrtDateTime, 8, 0, 0, 0, 8},      {zrtInterval, 8, 0, 0, 0, 8},
      {zrtBlob, 8, 0, 0, 0, 8},          {zrtBlobMemo, 8, 0, 0, 0, 8},
      {zrtBlobGraphic, 8, 0, 0, 0, 8},   {zrtByteArray, 16, 2, 16, 0, 16},
      {zrtShortString, 300, 0, 255, 0, 256},  // clamped to 255, plus the length byte
      {zrtShortString, 40, 0, 40, 0, 41},
      {zrtNullString, 40, 0, 40, 0, 41},      // characters and the terminating zero
      {zrtWideString, 10, 0, 10, 0, 22},      // (10 + 1) * 2
      {zrtRecRev, 0, 0, 10, 0, 4},
  };
  for (const Case& c : cases) {
    TzrDataDictionary d;
    // A dictionary of its own for each case lets the name "F" be reused without meeting the
    // duplicate-name check, and the checks below read the values the descriptor settled on, not
    // those passed in.
    TzrFieldDescriptor* f = d.AddField("F", "", c.type, c.units, c.decimals, false);
    EXPECT_EQ(f->units, c.wantUnits) << zrFieldTypeName(c.type) << " " << c.units;
    EXPECT_EQ(f->decimals, c.wantDecimals) << zrFieldTypeName(c.type);
    EXPECT_EQ(f->length, c.wantLength) << zrFieldTypeName(c.type) << " " << c.units;
  }
}

TEST(DataDictionary, AutoIncAndRecRevAreNeverRequired) {
  TzrDataDictionary d;
  EXPECT_FALSE(d.AddField("A", "", zrtAutoInc, 0, 0, true)->required);
  EXPECT_FALSE(d.AddField("R", "", zrtRecRev, 0, 0, true)->required);
  // This is the control: the same true argument is kept for an ordinary type, so the two results
  // above come from the field types.
  EXPECT_TRUE(d.AddField("I", "", zrtInt32, 0, 0, true)->required);
}

TEST(DataDictionary, FieldsArePackedAndTheBitmapAligned) {
  TzrDataDictionary d;
  d.AddField("A", "", zrtInt8, 0, 0, false);   // 1 byte
  d.AddField("B", "", zrtInt32, 0, 0, false);  // 4 bytes
  d.AddField("C", "", zrtInt16, 0, 0, false);  // 2 bytes
  // An offset is the sum of the lengths before it, with no padding between fields: 0, then 0 + 1 =
  // 1, then 1 + 4 = 5. The last field ends at 5 + 2 = 7, which is the data length.
  EXPECT_EQ(d.Field(0)->offset, 0);
  EXPECT_EQ(d.Field(1)->offset, 1);
  EXPECT_EQ(d.Field(2)->offset, 5);
  EXPECT_EQ(d.DataLength(), 7);
  // The byte at offset 7 stays unused, since the flags begin at the next multiple of 4. This holds
  // for version 2, the version of a new definition.
  EXPECT_EQ(d.NullFlagsOffset(), 8);  // 7 rounded up to 4
}

TEST(DataDictionary, HostileUnitsAreRefused) {
  TzrDataDictionary d;
  // (2^31 - 1 + 1) * 2 would overflow a 32-bit length.
  EXPECT_EQ(Catch([&] { d.AddField("W", "", zrtWideString, INT32_MAX, 0, false); }).code, 10001);
  EXPECT_EQ(Catch([&] { d.AddField("B", "", zrtByteArray, -5, 0, false); }).code, 10001);
  // A refused field must not stay in the list, or later offsets would be built on its bad length.
  EXPECT_EQ(d.FieldCount(), 0);
  d.AddField("N1", "", zrtByteArray, 1 << 29, 0, false);
  // Each length fits a 32-bit integer, but together they make 2^29 + 2^29 + 1 = 1073741825 bytes.
  // A record that grows too long has its own code, 15495, apart from the 10001 for bad units.
  EXPECT_EQ(Catch([&] { d.AddField("N2", "", zrtByteArray, (1 << 29) + 1, 0, false); }).code, 15495);
  EXPECT_EQ(d.FieldCount(), 1);
}

TEST(DataDictionary, AddFileRules) {
  struct Case {
    const char* name;
    std::function<void(TzrDataDictionary&)> act;
    int code;
    std::string text;
  };
  // The arguments of AddFile are extension, block size index, file type and description. The types
  // used here are 0 for data, 1 for index and 2 for BLOB; a new definition already has its data
  // file, so adding one of type 0 fails at once.
  const Case cases[] = {
      {"full stop", [](auto& d) { d.AddFile("x.y", 0, 1, ""); }, 10042,
       "Invalid file extension: \"x.y\""},
      {"empty", [](auto& d) { d.AddFile("", 0, 1, ""); }, 10042, "Invalid file extension: \"\""},
      {"slash", [](auto& d) { d.AddFile("a/b", 0, 1, ""); }, 10042,
       "Invalid file extension: \"a/b\""},
      {"second data file", [](auto& d) { d.AddFile("dat", 0, 0, ""); }, 10004,
       "A data file has already been defined"},
      {"duplicated", [](auto& d) { d.AddFile("ZR1", 0, 1, ""); }, 10009,
       "Duplicated file extension: \"ZR1\""},
      {"second BLOB file",
       [](auto& d) {
         // This first BLOB file is accepted; it is the next call that breaks the limit of one.
         d.AddFile("blb", 0, 2, "");
         d.AddFile("bl2", 0, 2, "");
       },
       10004, "A BLOB file has already been defined"},
      {"read-only",
       [](auto& d) {
         d.SetReadOnly(true);
         d.AddFile("idx", 0, 1, "");
       },
       15500, "The data dictionary is read only"},
  };
  for (const Case& c : cases) {
    // A case may leave files behind or set the read-only state, so none shares its dictionary with
    // the next.
    TzrDataDictionary d;
    const Raised r = Catch([&] { c.act(d); });
    EXPECT_EQ(r.code, c.code) << c.name;
    EXPECT_EQ(r.text, c.text) << c.name;
  }
  TzrDataDictionary d;
  EXPECT_EQ(d.AddFile("idx", 2, 1, "Index")->fileNumber, 1);
  EXPECT_EQ(d.AddFile("blb", 0, 2, "BLOBs")->fileNumber, 2);
  EXPECT_EQ(d.BlobFileNumber(), 2);
  // The block size index 2 given above selects 4096 << 2 = 16384 bytes.
  EXPECT_EQ(d.File(1)->GetBlockSize(), 16384);
}

TEST(DataDictionary, AddFieldAndIndexRules) {
  TzrDataDictionary d;
  d.AddField("Name", "", zrtShortString, 20, 0, false);
  // Field names clash without regard to case, and the message quotes the refused name as the
  // caller spelled it.
  Raised r = Catch([&] { d.AddField("NAME", "", zrtInt32, 0, 0, false); });
  EXPECT_EQ(r.code, 10009);
  EXPECT_EQ(r.text, "Duplicated field name: NAME");
  r = Catch([&] { d.AddIndex("sequential access index", 0, false, ""); });
  // AddIndex reports a name clash as 10027, whereas CheckValid reports the same clash as 10009.
  // Callers that test codes must expect both.
  EXPECT_EQ(r.code, 10027);
  EXPECT_EQ(r.text, "Duplicated index name: sequential access index");
  r = Catch([&] { d.AddIndex("ByName", 3, false, ""); });
  EXPECT_EQ(r.code, 9999);
  EXPECT_EQ(r.text, "Invalid file number: 3");
  // The refused calls have left nothing behind: one field is "Name" and one index is the
  // sequential one from the constructor.
  EXPECT_EQ(d.FieldCount(), 1);
  EXPECT_EQ(d.IndexCount(), 1);
  d.SetReadOnly(true);
  EXPECT_EQ(Catch([&] { d.AddField("X", "", zrtInt32, 0, 0, false); }).code, 15500);
  EXPECT_EQ(Catch([&] { d.Clear(); }).code, 15500);
  // AddIndex does not look at the read-only state.
  EXPECT_NO_THROW(d.AddIndex("ByName", 0, true, ""));
}

// A valid definition to break in one place at a time.
void FillDictionary(TzrDataDictionary& d) {
  // The cases below address these parts by number: file 1 is "idx", fields 0 to 2 are ID, Name and
  // Stamp, and index 1 is ByName. Changing the order here changes what each case breaks.
  d.AddFile("idx", 0, 1, "Index");
  d.AddField("ID", "", zrtAutoInc, 0, 0, false);
  d.AddField("Name", "", zrtShortString, 30, 0, true);
  d.AddField("Stamp", "", zrtDateTime, 0, 0, false)
      ->AddDefaultValue(&TzrCurrentDateTimeDefaultValueDescriptor::StaticClass());
  // With no key class given, the index gets a composite key. That key starts without fields and
  // would fail CheckValid until one is added.
  auto* byName = d.AddIndex("ByName", 1, true, "");
  byName->CompKey()->AddKeyField(1, &TzrTextKeyFieldDescriptor::StaticClass());
}

TEST(DataDictionary, CheckValidFailures) {
  struct Case {
    const char* name;
    std::function<void(TzrDataDictionary&)> breakIt;
    int code;
    std::string text;
  };
  const Case cases[] = {
      {"too many indexes",
       [](auto& d) {
         // These 256 come on top of the two existing indexes. Distinct names keep the duplicate
         // check out of the way, and a reference key needs no key fields, so the count is the sole
         // fault.
         for (int i = 0; i < 256; ++i) d.AddIndex("I" + std::to_string(i), 0, false, "",
                                                  &TzrRefKeyDescriptor::StaticClass());
       },
       9487, "Too many indexes on table."},
      {"duplicated file extension", [](auto& d) { d.File(1)->extension = "ZR1"; }, 10009,
       "Duplicated file extension: \"ZR1\""},
      {"duplicated field name", [](auto& d) { d.Field(2)->name = "name"; }, 10009,
       "Duplicated field name: name"},
      {"default refuses the type", [](auto& d) { d.Field(2)->fieldType = zrtInt32; }, 10001,
       "\"TzrCurrentDateTimeDefaultValueDescriptor\" is not supported for field type \"zrtInt32\""},
      {"second AutoInc", [](auto& d) { d.AddField("ID2", "", zrtAutoInc, 0, 0, false); }, 15501,
       "Duplicated autoinc field"},
      {"second RecRev",
       [](auto& d) {
         d.AddField("R1", "", zrtRecRev, 0, 0, false);
         d.AddField("R2", "", zrtRecRev, 0, 0, false);
       },
       15506, "Duplicated RecRev field"},
      {"duplicated index name", [](auto& d) { d.Index(1)->name = "SEQUENTIAL ACCESS INDEX"; },
       10009, "Duplicated index name: SEQUENTIAL ACCESS INDEX"},
      {"index file number", [](auto& d) { d.Index(1)->fileNumber = 5; }, 9999,
       "Invalid file number: 5"},
      {"key without fields", [](auto& d) { d.Index(1)->CompKey()->ClearKeyFields(); }, 10004,
       "Composite key requires a minimum of one field"},
      {"key field number", [](auto& d) { d.Index(1)->CompKey()->GetKeyField(0)->fieldNumber = 7; },
       9999, "Invalid field number: 7"},
      {"default index", [](auto& d) { d.SetDefaultIndex(3); }, 9999,
       "Invalid default index number: 3"},
  };
  for (const Case& c : cases) {
    TzrDataDictionary d;
    FillDictionary(d);
    // Passing here proves that the failure further down comes from breakIt and not from the
    // starting definition.
    ASSERT_NO_THROW(d.CheckValid()) << c.name;
    // Most cases write straight to the descriptors' members, which bypasses the checks in the Add
    // methods. CheckValid therefore has to test names, numbers and types again by itself.
    c.breakIt(d);
    const Raised r = Catch([&] { d.CheckValid(); });
    EXPECT_EQ(r.code, c.code) << c.name;
    EXPECT_EQ(r.text, c.text) << c.name;
  }
}

TEST(DataDictionary, CheckValidRenumbersAndCollectsDefaults) {
  TzrDataDictionary d;
  FillDictionary(d);
  // The stored numbers merely repeat the position in the list, so CheckValid overwrites a wrong
  // one instead of raising an error.
  d.Field(1)->fieldNumber = 9;
  d.Index(1)->indexNumber = 9;
  // A negative default is quietly reset to 0 while indexes exist. A number that is too high, such
  // as 3 with two indexes, raises 9999 instead.
  d.SetDefaultIndex(-4);
  EXPECT_FALSE(d.HasDefaultFields());  // not built before CheckValid
  d.CheckValid();
  EXPECT_EQ(d.Field(1)->fieldNumber, 1);
  EXPECT_EQ(d.Index(1)->indexNumber, 1);
  EXPECT_EQ(d.DefaultIndex(), 0);
  ASSERT_EQ(d.DefaultFields().size(), 1u);
  // The list holds pointers to the dictionary's own fields, not copies. Stamp is the one field
  // here with a default value; an AutoInc field does not count as having one.
  EXPECT_EQ(d.DefaultFields()[0], d.Field(2));
  while (d.IndexCount()) d.RemoveIndex(0);
  // Once no index is left, the same 3 that is an error elsewhere is accepted and turned into -1,
  // the mark for no default.
  d.SetDefaultIndex(3);
  d.CheckValid();
  EXPECT_EQ(d.DefaultIndex(), -1);
}

TEST(DataDictionary, RemoveIndexAdjustsTheDefault) {
  TzrDataDictionary d;
  d.RemoveIndex(0);  // the only index, also the default
  EXPECT_EQ(d.IndexCount(), 0);
  EXPECT_EQ(d.DefaultIndex(), -1);

  TzrDataDictionary e;
  e.AddField("A", "", zrtInt32, 0, 0, false);
  e.AddIndex("I1", 0, false, "")->CompKey()->AddKeyField(0);
  e.AddIndex("I2", 0, false, "")->CompKey()->AddKeyField(0);
  // The order is now sequential 0, I1 1, I2 2, with I2 as the default. Removing index 0 moves I2
  // to 1 and the default follows it. Removing I2 itself sends the default back to 0, which is then
  // I1.
  e.SetDefaultIndex(2);
  e.RemoveIndex(0);
  EXPECT_EQ(e.DefaultIndex(), 1);
  e.RemoveIndex(1);  // the default itself
  EXPECT_EQ(e.DefaultIndex(), 0);
  e.RemoveIndex(7);  // out of range: nothing
  EXPECT_EQ(e.IndexCount(), 1);
}

TEST(DataDictionary, RemoveFieldRepacksAndRenumbersKeys) {
  TzrDataDictionary d;
  d.AddField("A", "", zrtInt8, 0, 0, false);   // 1 byte at 0
  d.AddField("B", "", zrtInt32, 0, 0, false);  // 4 bytes at 1
  d.AddField("C", "", zrtInt16, 0, 0, false);  // 2 bytes at 5
  d.AddField("D", "", zrtInt64, 0, 0, false);  // 8 bytes at 7
  // The key refers to D by its number, 3, so removing an earlier field has to update the key as
  // well.
  d.AddIndex("ByD", 0, false, "")->CompKey()->AddKeyField(3);

  // A field that a composite key uses stays.
  const Raised r = Catch([&] { d.RemoveField(3); });
  EXPECT_EQ(r.code, 15502);
  EXPECT_EQ(r.text, "Cannot remove field D because it is still referenced by an index");
  // The refusal comes before any change: four fields remain and the length is still 1 + 4 + 2 + 8
  // = 15.
  EXPECT_EQ(d.FieldCount(), 4);
  EXPECT_EQ(d.DataLength(), 15);

  d.RemoveField(1);  // only the record-reference index is unaffected
  ASSERT_EQ(d.FieldCount(), 3);
  EXPECT_EQ(d.Field(1)->name, "C");
  // C moves from number 2 to 1 and from offset 5 to 1, the place B had; D moves from offset 7 to 1
  // + 2 = 3.
  EXPECT_EQ(d.Field(1)->fieldNumber, 1);
  EXPECT_EQ(d.Field(1)->offset, 1);
  EXPECT_EQ(d.Field(2)->offset, 3);
  EXPECT_EQ(d.DataLength(), 11);      // 1 + 2 + 8
  EXPECT_EQ(d.NullFlagsOffset(), 12);  // 11 rounded up to 4
  // The key must follow D from 3 to 2. A key still holding 3 would point past the three remaining
  // fields, and the CheckValid below would raise 9999.
  EXPECT_EQ(d.Index(1)->CompKey()->GetKeyField(0)->fieldNumber, 2);
  EXPECT_NO_THROW(d.CheckValid());
}

TEST(DataDictionary, ComparisonRules) {
  auto make = [](TzrFieldType t) {
    auto d = std::make_unique<TzrDataDictionary>();
    d->AddField("N", "Number", t, 10, 0, false);  // AutoInc and RecRev have 10 units
    return d;
  };
  // Word32 and AutoInc are equivalent types of the same length.
  EXPECT_TRUE(make(zrtWord32)->IsEqual(*make(zrtAutoInc)));
  // Both fields have 10 units and 4 bytes, so the type alone makes them unequal. An equal length
  // does not make two types equivalent.
  EXPECT_FALSE(make(zrtWord32)->IsEqual(*make(zrtInt32)));
  EXPECT_TRUE(make(zrtWord32)->IsCompatibleLayout(*make(zrtRecRev)));
  EXPECT_FALSE(make(zrtInt32)->IsCompatibleLayout(*make(zrtWord32)));

  auto a = make(zrtInt32), b = make(zrtInt32);
  b->streamEngine = "Other";  // engine names are not compared
  EXPECT_TRUE(a->IsEqual(*b));
  // This is stricter than the duplicate check and the lookups by name, which ignore case.
  b->Field(0)->name = "n";  // names are, with regard to case
  EXPECT_FALSE(a->IsEqual(*b));

  auto c = make(zrtInt32);
  // AddDefaultValue without a class creates a constant default whose value already has the field's
  // 4 bytes, so the fill must not exceed 4. The other definition has no default value at all, and
  // the two therefore differ.
  std::memset(static_cast<TzrConstDefaultValueDescriptor*>(c->Field(0)->AddDefaultValue())
                  ->value.data(), 7, 4);
  EXPECT_FALSE(a->IsEqual(*c));
}

TEST(DataDictionary, Lookups) {
  TzrDataDictionary d;
  d.AddField("Memo", "", zrtBlobMemo, 0, 0, false);
  d.AddField("ID", "", zrtAutoInc, 0, 0, false);
  d.AddField("Pic", "", zrtBlobGraphic, 0, 0, true);
  EXPECT_EQ(d.GetFieldFromName("pic"), 2);
  EXPECT_EQ(d.GetFieldFromName("none"), -1);
  EXPECT_EQ(d.GetFileFromExtension("ZR1"), 0);
  EXPECT_EQ(d.GetIndexFromName("SEQUENTIAL access index"), 0);
  int n = -1;
  EXPECT_TRUE(d.HasAutoIncField(n));
  EXPECT_EQ(n, 1);
  // When there is no such field, the output is set to the field count and not to -1. It is then no
  // valid field number, so callers must look at the result before using it.
  EXPECT_FALSE(d.HasRecRevField(n));
  EXPECT_EQ(n, 3);  // the field count
  // The 42 shows that HasBlobFields replaces the contents of the list; were it to append, 42 would
  // still be in front.
  std::vector<int> blobs{42};
  EXPECT_TRUE(d.HasBlobFields(&blobs));
  EXPECT_EQ(blobs, (std::vector<int>{0, 2}));
  EXPECT_TRUE(d.HasRequiredFields());
}

TEST(Keys, CompositeKeyLength) {
  TzrDataDictionary d;
  for (int i = 0; i < 9; ++i) d.AddField("F" + std::to_string(i), "", zrtInt32, 0, 0, false);
  TzrCompKeyDescriptor* key = d.AddIndex("All", 0, false, "")->CompKey();
  // Stopping at 8 fields tests the last count that fits one null byte, (8 + 7) / 8 = 1. The ninth
  // field then adds its own 4 bytes and a second null byte.
  for (int i = 0; i < 8; ++i) key->AddKeyField(i);
  EXPECT_EQ(key->GetKeyLength(), 8 * 4 + 1);  // 8 key fields: one null byte
  key->AddKeyField(8);
  EXPECT_EQ(key->GetKeyLength(), 9 * 4 + 2);  // 9 key fields: (9 + 7) / 8 = 2 null bytes
  EXPECT_EQ(key->GetKeyEngineName(), "CompositeDefault");
  // A key field finds its field through the owning dictionary and returns that very descriptor, so
  // the pointers are equal.
  EXPECT_EQ(key->GetKeyField(8)->FieldDescriptor(), d.Field(8));
}

TEST(Descriptors, DefaultValueKindsRefuseTypes) {
  TzrDataDictionary d;
  TzrFieldDescriptor* blob = d.AddField("B", "", zrtBlob, 0, 0, false);
  Raised r = Catch([&] { blob->AddDefaultValue(); });
  EXPECT_EQ(r.code, 10001);
  EXPECT_EQ(r.text, "\"TzrConstDefaultValueDescriptor\" is not supported for field type \"zrtBlob\"");
  // After the refusal the field must still have no default value, rather than keep one of the
  // wrong kind.
  EXPECT_EQ(blob->DefaultValue(), nullptr);

  TzrFieldDescriptor* date = d.AddField("D", "", zrtDate, 0, 0, false);
  r = Catch([&] { date->AddDefaultValue(&TzrEmptyDefaultValueDescriptor::StaticClass()); });
  EXPECT_EQ(r.code, 10001);
  // The failed attempt above does not block the field: a kind that suits a date can still be
  // added.
  EXPECT_NE(date->AddDefaultValue(&TzrCurrentDateTimeDefaultValueDescriptor::StaticClass()), nullptr);

  TzrFieldDescriptor* s = d.AddField("S", "", zrtShortString, 5, 0, false);
  auto* c = static_cast<TzrConstDefaultValueDescriptor*>(s->AddDefaultValue());
  EXPECT_EQ(c->value.size(), 6u);  // the field's stored length, zero-filled
  // A short string is stored as a length byte, its characters and filler up to the stored length:
  // 1 + 3 + 2 = 6 bytes for 5 units.
  c->value = {3, 'a', 'b', 'c', 0, 0};
  // ApplyDefault gets no buffer size, so the caller must supply at least the field's stored
  // length. The characters start at buf + 1, after the length byte.
  uint8_t buf[6] = {9, 9, 9, 9, 9, 9};
  EXPECT_TRUE(c->ApplyDefault(buf));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf + 1), 3), "abc");
}

TEST(Descriptors, CurrentDateDefaultWritesTodaysDayNumber) {
  TzrDataDictionary d;
  TzrFieldDescriptor* f = d.AddField("D", "", zrtDate, 0, 0, false);
  auto* def = f->AddDefaultValue(&TzrCurrentDateTimeDefaultValueDescriptor::StaticClass());
  int32_t day = 0;
  ASSERT_TRUE(def->ApplyDefault(&day));
  // Day 1 is 1 January of year 1; 30 December 1899 is day 693594, so the
  // local date today is 693594 + days since then.
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  // Adding the offset before dividing gives the local day instead of the UTC day. At 23:30 UTC in
  // a zone one hour ahead, 84600 + 3600 = 88200 seconds, and dividing by 86400 gives 1, the next
  // day.
  const int64_t daysSince1970 = (static_cast<int64_t>(now) + local.tm_gmtoff) / 86400;
  // The two constants add up to 719163, the day number of 1 January 1970.
  const int64_t expected = 693594 + 25569 + daysSince1970;  // 25569: 1899-12-30 to 1970-01-01
  EXPECT_NEAR(day, expected, 1);  // a day boundary may pass between the two reads
}

TEST(Descriptors, BlockSizes) {
  // A file descriptor works without an owning dictionary, so the block size rule can be tested
  // alone.
  TzrFileDescriptor f(nullptr);
  f.SetBlockSize(65536);
  // The size is kept as a power-of-two step above 4096: 4096 << 4 = 65536. A size such as 3000 has
  // no step and is refused, and the old index stays.
  EXPECT_EQ(f.blockSizeIndex, 4);
  const Raised r = Catch([&] { f.SetBlockSize(3000); });
  EXPECT_EQ(r.code, 10004);
  EXPECT_EQ(r.text, "3000 is not a valid BlockSize");
  EXPECT_EQ(f.blockSizeIndex, 4);
}

TEST(Descriptors, AddIndexCopyCopiesTheKey) {
  TzrDataDictionary src;
  src.AddField("A", "", zrtNullString, 10, 0, false);
  TzrIndexDescriptor* index = src.AddIndex("ByA", 0, true, "by A");
  auto* kf = static_cast<TzrExtTextKeyFieldDescriptor*>(
      index->CompKey()->AddKeyField(0, &TzrExtTextKeyFieldDescriptor::StaticClass()));
  // The sort direction belongs to the general key field settings, while locale and width belong to
  // the extended text kind. The copy has to carry both levels.
  kf->ascending = false;
  kf->locale = 0x0407;
  kf->ignoreWidth = true;

  TzrDataDictionary dst;
  // The copied key refers to its field by number, so the target needs a matching field 0.
  dst.AddField("A", "", zrtNullString, 10, 0, false);
  TzrIndexDescriptor* copy = dst.AddIndexCopy(*index);
  EXPECT_EQ(copy->indexNumber, 1);
  EXPECT_TRUE(copy->IsEqual(*index));
  // The key field must keep its extended class in the copy; the general class has no place for the
  // locale settings.
  EXPECT_EQ(copy->CompKey()->GetKeyField(0)->ClassType().name,
            std::string("TzrExtTextKeyFieldDescriptor"));
}

TEST(Registries, FindAndRegister) {
  // Lookup goes by kind and name, ignoring case, and returns the address of the class's one static
  // object, so comparing pointers is enough.
  EXPECT_EQ(TzrDictionaryItem::FindDescriptorClass(TzrDescriptorKind::KeyField,
                                                   "tzrtextkeyfielddescriptor"),
            &TzrTextKeyFieldDescriptor::StaticClass());
  // Each class is registered under its own kind only.
  EXPECT_EQ(TzrDictionaryItem::FindDescriptorClass(TzrDescriptorKind::Key,
                                                   "TzrTextKeyFieldDescriptor"),
            nullptr);
  // The kind bases of default values and keys are not registered.
  EXPECT_EQ(TzrDictionaryItem::FindDescriptorClass(TzrDescriptorKind::Key, "TzrBaseKeyDescriptor"),
            nullptr);
  // The class is already registered before this test does anything, which is why registering it
  // again counts as a duplicate.
  EXPECT_EQ(Catch([] { TzrDictionaryItem::RegisterDescriptorClass(TzrFieldDescriptor::StaticClass()); })
                .code,
            10009);
  // A class that does not derive from its kind's base is refused.
  static const TzrDescriptorClass stray{"TzrStray", TzrDescriptorKind::Field,
                                        &TzrFileDescriptor::StaticClass(),
                                        TzrFileDescriptor::StaticClass().create};
  // The class claims the Field kind but descends from the file descriptor, so it gets 10004 and
  // not the duplicate code.
  EXPECT_EQ(Catch([] { TzrDictionaryItem::RegisterDescriptorClass(stray); }).code, 10004);
}

TEST(FieldTypes, NamesAndEquivalence) {
  TzrFieldType t = zrtBoolean;
  ASSERT_TRUE(zrFieldTypeFromName("zrtWideString", t));
  EXPECT_EQ(t, zrtWideString);
  // Type names must match exactly, unlike descriptor class names and field names, which are found
  // without regard to case.
  EXPECT_FALSE(zrFieldTypeFromName("zrtwidestring", t));
  EXPECT_STREQ(zrFieldTypeName(zrtRecRev), "zrtRecRev");
  EXPECT_STREQ(zrFieldTypeDisplayName(zrtBlobGraphic), "BLOB Graphic");
  EXPECT_TRUE(zrFieldTypesEquivalent(zrtDateTime, zrtInterval));
  EXPECT_TRUE(zrFieldTypesEquivalent(zrtBlob, zrtBlobGraphic));
  // A date takes 4 bytes and a date with time 8, so values of one cannot stand in for the other.
  EXPECT_FALSE(zrFieldTypesEquivalent(zrtDate, zrtDateTime));
  EXPECT_FALSE(zrFieldTypesEquivalent(zrtInt32, zrtWord32));
}

}  // namespace
