// Client errors and field mappers: the raising forms and every mapper both
// ways through the registries.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "zrdbConversion.h"
#include "zrdbErrors.h"
#include "zrdbTable.h"

namespace {

// A component with a chosen name, possibly empty. ClassName matters for the empty one, since the
// message then shows the class: "<unnamed TzrTable instance>".
class Named final : public TzrComponent {
 public:
  explicit Named(std::string name) : m_name(std::move(name)) {}
  const char* ClassName() const override { return "TzrTable"; }
  const std::string& Name() const override { return m_name; }

 private:
  std::string m_name;
};

// Runs raise and returns the text of the database error it throws. Catching the base class by
// reference covers EzrDatabaseError too, and the text is copied out before the exception object
// goes away. Any other exception passes through and fails the test.
template <class F>
std::string MessageOf(F raise) {
  try {
    raise();
  } catch (const EDatabaseError& e) {
    return e.what();
  }
  return "(nothing raised)";
}

TEST(DatabaseError, SixFormsAndComponentDescriptions) {
  const Named table("Tenants");
  const Named unnamed("");
  // A table component without a name of its own is named by its table.
  TzrTable tableOnly;
  tableOnly.SetTableName("TValuationData");
  TzrTable named;
  named.SetName("Archive");
  named.SetTableName("TValuationData");
  // Each message ends with its code in hexadecimal and decimal, so 8708 appears as $2204/8708.
  // Errors raised from text alone end in "[no error code]" instead. Component errors start with
  // "Zandrel: " and the component's description, while zrCheckDatabaseError and the throw without
  // a component have neither.
  struct Case {
    std::string got, expected;
  } cases[] = {
      {MessageOf([&] { table.RaiseError(zrecRecordDeleted); }),
       "Zandrel: Tenants: " + GetErrorText(zrecRecordDeleted) + " [$2204/8708]"},
      {MessageOf([&] { table.RaiseErrorFmt(10000, "Field type \"%s\" for \"%s\"", "ADT", "X"); }),
       "Zandrel: Tenants: Field type \"ADT\" for \"X\" [$2710/10000]"},
      {MessageOf([&] { table.RaiseError("No owning session"); }),
       "Zandrel: Tenants: No owning session [no error code]"},
      {MessageOf([&] { unnamed.RaiseErrorFmt("Table %d (%s) must be active", 1, "Leases"); }),
       "Zandrel: <unnamed TzrTable instance>: Table 1 (Leases) must be active [no error code]"},
      {MessageOf([&] { tableOnly.RaiseError(zrecReadFailure); }), "Zandrel: TValuationData: Read failure. [$2401/9217]"},
      {MessageOf([&] { named.RaiseError(zrecReadFailure); }), "Zandrel: Archive: Read failure. [$2401/9217]"},
      {MessageOf([] { zrCheckDatabaseError(zrecKeyViolation); }), GetErrorText(zrecKeyViolation) + " [$2601/9729]"},
      {MessageOf([] { throw EzrDatabaseError(zrecCapabilityNotSupported, "RecRev fields are read-only"); }),
       "RecRev fields are read-only [$3001/12289]"},
      {MessageOf([] { throw EzrDatabaseError(static_cast<const TzrComponent*>(nullptr), 9729); }),
       "Zandrel: <nil pointer>: " + GetErrorText(zrecKeyViolation) + " [$2601/9729]"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);

  // Code 0 means success, so CheckError returns without raising.
  EXPECT_NO_THROW(table.CheckError(0));
  try {
    table.CheckError(zrecKeyViolation);
    FAIL();
  } catch (const EzrDatabaseError& e) {
    // An error raised from a code alone takes its text from GetErrorText, so OwnText is false.
    EXPECT_EQ(e.ErrorCode(), zrecKeyViolation);
    EXPECT_EQ(e.ErrorText(), GetErrorText(zrecKeyViolation));
    EXPECT_FALSE(e.OwnText());
  }
  try {
    table.RaiseError("own");
  } catch (const EzrDatabaseError& e) {
    // Raised from text alone, the error carries code 0, and OwnText is what tells a caller that
    // the message was supplied by hand.
    EXPECT_EQ(e.ErrorCode(), 0);
    EXPECT_TRUE(e.OwnText());
  }
}

// A field of a fresh dictionary, for the per-field mappers.
const TzrFieldDescriptor& FieldOf(TzrDataDictionary& dict, TzrFieldType type, int32_t units) {
  // The field count before the call goes into the name, giving F0, F1 and so on, so several fields
  // in one dictionary do not share a name.
  return *dict.AddField("F" + std::to_string(dict.FieldCount()), "", type, units, 0, false);
}

// Converts vcl to engine form and back through one mapper, leaving the engine bytes in the
// caller's vector for inspection. The mapper sees only untyped pointers, so T must be exactly the
// type it expects, and engine must already be large enough.
template <typename T>
T RoundTrip(const TzrBaseVclFieldMapper& m, T vcl, std::vector<uint8_t>& engine) {
  m.VclToEngine(&vcl, engine.data());
  T back{};
  m.EngineToVcl(engine.data(), &back);
  return back;
}

TEST(FieldMappers, FixedTypesBothWays) {
  using M = TzrBaseVclFieldMapper;
  // One buffer serves all the conversions below, so it holds the bytes of the latest one. Checks
  // on e must directly follow the conversion they are about.
  std::vector<uint8_t> e(16, 0);
  // Booleans: stored $FF; any nonzero byte reads true.
  EXPECT_EQ(RoundTrip<int16_t>(*M::ForEngineType(zrtBoolean), -1, e), -1);
  EXPECT_EQ(e[0], 0xFF);
  e[0] = 0x01;
  int16_t b = 0;
  M::ForEngineType(zrtBoolean)->EngineToVcl(e.data(), &b);
  EXPECT_EQ(b, -1);
  EXPECT_EQ(RoundTrip<int16_t>(*M::ForEngineType(zrtBoolean), 0, e), 0);

  // 0x1FE is 510; only its low byte 0xFE is stored, and it comes back as 254.
  EXPECT_EQ(RoundTrip<uint16_t>(*M::ForEngineType(zrtByte), 0x1FE, e), 0xFE);       // low byte
  EXPECT_EQ(RoundTrip<int16_t>(*M::ForEngineType(zrtInt8), -5, e), -5);              // sign-extended
  // 200 is 0xC8 in one byte, which read as a signed value is 200 - 256 = -56.
  EXPECT_EQ(RoundTrip<int16_t>(*M::ForEngineType(zrtInt8), 200, e), -56);
  EXPECT_EQ(RoundTrip<int64_t>(*M::ForEngineType(zrtInt64), -1234567890123LL, e), -1234567890123LL);
  EXPECT_EQ(RoundTrip<double>(*M::ForEngineType(zrtSingle), 0.5, e), 0.5);
  EXPECT_EQ(RoundTrip<double>(*M::ForEngineType(zrtExtended), -3.25, e), -3.25);
  EXPECT_EQ(RoundTrip<double>(*M::ForEngineType(zrtDateTime), 6.3e13, e), 6.3e13);

  // Currency: scaled by 10000, halves to even.
  struct {
    // 1.23456 becomes 12345.6 and rounds to 12346. The ties go to the even neighbour: 0.00005
    // becomes 0.5 and is stored as 0, and -0.00025 becomes -2.5 and is stored as -2.
    double in;
    int64_t stored;
    double out;
  } money[] = {{1.23456, 12346, 1.2346}, {0.00005, 0, 0.0},
               {-0.00025, -2, -0.0002}, {1234.5, 12345000, 1234.5}};
  for (const auto& c : money) {
    EXPECT_EQ(RoundTrip<double>(*M::ForEngineType(zrtCurrency), c.in, e), c.out) << c.in;
    int64_t stored;
    // Reads the 64-bit integer that RoundTrip has just left in the buffer, so the rounding is
    // checked on the stored form as well as on the value read back.
    std::memcpy(&stored, e.data(), 8);
    EXPECT_EQ(stored, c.stored) << c.in;
  }
  // A value whose scaled form does not fit 64 bits is refused with an error.
  EXPECT_THROW(zrCurrencyToScaled(1e300), EzrDatabaseError);

  // Characters.
  char text[2] = {'x', 'x'};
  e[0] = 'Q';
  // The second character was set to 'x' beforehand, so the comparison with "Q" holds only if the
  // mapper writes the terminating zero itself.
  M::ForEngineType(zrtChar)->EngineToVcl(e.data(), text);
  EXPECT_EQ(std::string(text), "Q");
  std::u16string w;
  const std::u16string empty;
  // The buffer still starts with 'Q'. An empty string must overwrite both bytes of the character
  // with zero, and the OR below is 0 only if it did.
  M::ForEngineType(zrtWideChar)->VclToEngine(&empty, e.data());
  EXPECT_EQ(e[0] | e[1], 0);

  // RecRev is read-only.
  try {
    int32_t v = 1;
    M::ForEngineType(zrtRecRev)->VclToEngine(&v, e.data());
    FAIL();
  } catch (const EzrDatabaseError& err) {
    EXPECT_STREQ(err.what(), "RecRev fields are read-only [$3001/12289]");
  }
}

TEST(FieldMappers, StringsAreCutToTheirUnits) {
  TzrDataDictionary dict;
  std::unique_ptr<TzrBaseVclFieldMapper> owned;
  const TzrFieldDescriptor& shortField = FieldOf(dict, zrtShortString, 10);
  const TzrBaseVclFieldMapper* m = TzrBaseVclFieldMapper::GetConvertersForField(shortField, owned);
  // A mapper for a field with a length is made for that field and held by owned; m merely points
  // to it. The later calls reuse owned, so m is taken afresh from each of them.
  ASSERT_TRUE(owned && m == owned.get());
  // Filled with 0xEE so that a length byte or terminator the mapper failed to write would show.
  std::vector<uint8_t> stored(shortField.length, 0xEE);
  m->VclToEngine("ABCDEFGHIJKLMNO", stored.data());
  // A short string stores its length first: 15 characters are cut to 10, and the text starts at
  // the second byte.
  EXPECT_EQ(stored[0], 10);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(stored.data() + 1), 10), "ABCDEFGHIJ");
  char back[16];
  m->EngineToVcl(stored.data(), back);
  EXPECT_STREQ(back, "ABCDEFGHIJ");

  const TzrFieldDescriptor& nullField = FieldOf(dict, zrtNullString, 4);
  m = TzrBaseVclFieldMapper::GetConvertersForField(nullField, owned);
  std::vector<uint8_t> ns(nullField.length, 0xEE);
  m->VclToEngine("abcdef", ns.data());
  // Building the string from a bare pointer depends on a zero after "abcd"; the 0xEE filling would
  // not provide one.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(ns.data())), "abcd");

  const TzrFieldDescriptor& wideField = FieldOf(dict, zrtWideString, 3);
  m = TzrBaseVclFieldMapper::GetConvertersForField(wideField, owned);
  std::vector<uint8_t> ws(wideField.length, 0xEE);
  // Five UTF-16 units, of which the field holds three, so the euro sign and "ur" remain.
  const std::u16string in = u"\u20ACuro!";
  m->VclToEngine(&in, ws.data());
  std::u16string out;
  m->EngineToVcl(ws.data(), &out);
  EXPECT_EQ(out, u"\u20ACur");
  const std::u16string none;
  // Written over the previous text on purpose: an empty value must not leave the old characters
  // readable.
  m->VclToEngine(&none, ws.data());
  m->EngineToVcl(ws.data(), &out);
  EXPECT_EQ(out, u"");

  const TzrFieldDescriptor& bytesField = FieldOf(dict, zrtByteArray, 3);
  m = TzrBaseVclFieldMapper::GetConvertersForField(bytesField, owned);
  // The zero in the middle shows that byte arrays are copied by length and do not stop at a zero
  // as strings do.
  const uint8_t raw[3] = {1, 0, 2};
  std::vector<uint8_t> bs(3);
  m->VclToEngine(raw, bs.data());
  EXPECT_EQ(bs, (std::vector<uint8_t>{1, 0, 2}));
}

TEST(FieldMappers, RegistriesAndLookups) {
  TzrDataDictionary dict;
  struct {
    TFieldType vcl;
    int32_t size;
    TzrFieldType engine;  // 255 = no mapper
  } defs[] = {{ftString, 20, zrtNullString}, {ftFixedChar, 5, zrtNullString}, {ftFmtMemo, 0, zrtBlob},
              {ftMemo, 0, zrtBlobMemo},       {ftWord, 0, zrtWord16},          {ftCurrency, 0, zrtCurrency},
              {ftWideString, 8, zrtWideString}, {ftBCD, 0, TzrFieldType(255)}, {ftADT, 0, TzrFieldType(255)}};
  for (const auto& d : defs) {
    TFieldDef def;
    def.name = std::string("N") + FieldTypeName(d.vcl);
    def.dataType = d.vcl;
    def.size = d.size;
    def.required = true;
    TzrFieldDescriptor* f = TzrBaseVclFieldMapper::AddFieldForDef(dict, def);
    // Types without a mapper give a null pointer rather than an exception, so callers of
    // AddFieldForDef must check the result.
    if (d.engine == 255) {
      EXPECT_EQ(f, nullptr) << FieldTypeName(d.vcl);
      continue;
    }
    ASSERT_NE(f, nullptr) << FieldTypeName(d.vcl);
    EXPECT_EQ(f->fieldType, d.engine) << FieldTypeName(d.vcl);
    EXPECT_TRUE(f->required);
  }
  // Engine fields as the dataset shows them; a hidden field shows none.
  struct {
    TzrFieldType engine;
    int32_t units;
    TFieldType vcl;
    int32_t size;
  } shown[] = {{zrtByte, 0, ftWord, 0},         {zrtWord32, 0, ftInteger, 0}, {zrtInterval, 0, ftDateTime, 0},
               {zrtChar, 0, ftString, 1},       {zrtBlobGraphic, 0, ftGraphic, 0},
               {zrtShortString, 12, ftString, 12}, {zrtRecRev, 0, ftInteger, 0}};
  for (const auto& s : shown) {
    TzrFieldDescriptor& f = *dict.AddField("S" + std::to_string(dict.FieldCount()), "", s.engine, s.units, 0, false);
    TFieldType t;
    int32_t size;
    TzrBaseVclFieldMapper::GetVclFieldInfoForField(f, t, size);
    EXPECT_EQ(t, s.vcl) << zrFieldTypeName(s.engine);
    EXPECT_EQ(size, s.size) << zrFieldTypeName(s.engine);
    // Hiding the same field changes its answer: the type becomes ftUnknown, and no converter is
    // returned for it.
    f.hidden = true;
    TzrBaseVclFieldMapper::GetVclFieldInfoForField(f, t, size);
    EXPECT_EQ(t, ftUnknown);
    std::unique_ptr<TzrBaseVclFieldMapper> owned;
    EXPECT_EQ(TzrBaseVclFieldMapper::GetConvertersForField(f, owned), nullptr);
  }
  // Query parameters.
  struct {
    // The parameter's length can differ from its data size: a boolean takes 2 bytes on the VCL
    // side but 1 in the engine.
    TFieldType vcl;
    int32_t dataSize, length;
    TzrFieldType engine;
  } params[] = {{ftString, 1, 1, zrtNullString}, {ftString, 11, 11, zrtNullString},
                {ftWideString, 2, 2, zrtWideString}, {ftInteger, 4, 4, zrtInt32},
                {ftBoolean, 2, 1, zrtBoolean},     {ftBytes, 6, 6, zrtByteArray}};
  for (const auto& p : params) {
    // Starts at -1 so that a call that left the length unset would be noticed.
    int32_t length = -1;
    TzrFieldType engine{};
    TzrBaseVclFieldMapper::GetParamFieldInfo(p.vcl, p.dataSize, length, engine);
    EXPECT_EQ(length, p.length) << FieldTypeName(p.vcl);
    EXPECT_EQ(engine, p.engine) << FieldTypeName(p.vcl);
  }
  int32_t length = -1;
  TzrFieldType engine{};
  TzrBaseVclFieldMapper::GetParamFieldInfo(ftBCD, 8, length, engine);
  // A type with no engine counterpart is reported through length 0, not by an exception.
  EXPECT_EQ(length, 0);
  char dst[6] = {9, 9, 9, 9, 9, 9};
  // The size of 4 includes the terminator, so "hello" is cut to three characters and a zero. The
  // nonzero filling of dst shows that the zero is really written.
  TzrBaseVclFieldMapper::ConvertParamValue(ftString, 4, "hello", dst);
  EXPECT_STREQ(dst, "hel");
}

}  // namespace
