#include "zr1xKeys.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <random>
#include <limits>
#include <string>
#include <vector>

#include "support/zrFieldBytes.h"
#include "zrsdConvert.h"

namespace {

Bytes Ext(long double v) {
  Bytes b(10);
  zr::WriteExtended(b.data(), v);
  return b;
}
const Bytes kNull;  // an empty value stands for a null field

struct FieldSpec {
  TzrFieldType type;
  int units = 0;
  bool ascending = true;
  const TzrDescriptorClass* keyClass = nullptr;  // nullptr = plain key field
  std::string engine;                            // key field engine name
  bool ignoreCase = false;
  int32_t locale = 0;  // extended text key fields only
};

// A table of the given fields with one composite index over all of them, in
// order, and its key engine.
class Keyed {
 public:
  explicit Keyed(const std::vector<FieldSpec>& fields) {
    zrRegisterKeyEngines();
    for (size_t i = 0; i < fields.size(); ++i)
      dict.AddField("F" + std::to_string(i), "", fields[i].type, fields[i].units, 0, false);
    index = dict.AddIndex("Key", 0, true, "");
    for (size_t i = 0; i < fields.size(); ++i) {
      TzrKeyFieldDescriptor* kf = index->CompKey()->AddKeyField(static_cast<int32_t>(i), fields[i].keyClass);
      kf->ascending = fields[i].ascending;
      kf->keyFieldEngine = fields[i].engine;
      if (auto* t = dynamic_cast<TzrTextKeyFieldDescriptor*>(kf)) t->ignoreCase = fields[i].ignoreCase;
      if (auto* e = dynamic_cast<TzrExtTextKeyFieldDescriptor*>(kf)) e->locale = fields[i].locale;
    }
    dict.CheckValid();
    TzrBaseKeyEngine::ValidateDictionary(dict);
    engine = TzrBaseKeyEngine::CreateForIndex(dict, nullptr, *index);
  }

  Bytes Record(const std::vector<Bytes>& values) const {
    Bytes rec(dict.GetRecordLength());
    dict.InitRecord(rec.data());
    for (size_t i = 0; i < values.size(); ++i)
      if (!values[i].empty()) dict.SetRecordField(static_cast<int>(i), rec.data(), values[i].data());
    return rec;
  }
  Bytes Key(const std::vector<Bytes>& values, int n = 0, int p = 0, int32_t* code = nullptr) const {
    Bytes key(engine->KeyLength());
    const Bytes rec = Record(values);
    const TzrStatus s = engine->BuildKey(rec.data(), key.data(), 0, n, p);
    if (code) *code = s.Code();
    else EXPECT_TRUE(s.ok()) << s.Text();
    return key;
  }
  int Compare(const std::vector<Bytes>& a, const std::vector<Bytes>& b, int n = 0, int p = 0) const {
    return engine->CompareKeys(Key(a, n, p).data(), Key(b, n, p).data(), n, p);
  }

  TzrDataDictionary dict;
  TzrIndexDescriptor* index = nullptr;
  std::unique_ptr<TzrBaseKeyEngine> engine;
};

// One pair of values per field type, low before high in ascending order;
// chosen so that a comparison with the wrong signedness or width, or plain
// byte order, would reverse them.
struct OrderCase {
  const char* what;
  TzrFieldType type;
  int units;
  Bytes low, high;
};

std::vector<OrderCase> OrderCases() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  return {
      {"Boolean", zrtBoolean, 0, {0}, {1}},
      {"Char bytes", zrtChar, 0, {'B'}, {'a'}},
      {"WideChar collation", zrtWideChar, 0, Of<uint16_t>(u'a'), Of<uint16_t>(u'B')},
      {"Byte unsigned", zrtByte, 0, {1}, {255}},
      {"Word16 unsigned", zrtWord16, 0, Of<uint16_t>(1), Of<uint16_t>(0xFFFF)},
      {"Word32 unsigned", zrtWord32, 0, Of<uint32_t>(1), Of<uint32_t>(0xFFFFFFFF)},
      {"AutoInc unsigned", zrtAutoInc, 0, Of<uint32_t>(2), Of<uint32_t>(0x80000000)},
      {"RecRev unsigned", zrtRecRev, 0, Of<uint32_t>(2), Of<uint32_t>(0x80000000)},
      {"Int8 signed", zrtInt8, 0, Of<int8_t>(-1), Of<int8_t>(1)},
      {"Int16 signed", zrtInt16, 0, Of<int16_t>(-300), Of<int16_t>(2)},
      {"Int32 signed", zrtInt32, 0, Of<int32_t>(INT32_MIN), Of<int32_t>(0)},
      {"Int64 signed", zrtInt64, 0, Of<int64_t>(-1), Of<int64_t>(1LL << 40)},
      {"Single", zrtSingle, 0, Of<float>(-1.5f), Of<float>(0.25f)},
      {"Double", zrtDouble, 0, Of<double>(-1e300), Of<double>(1e-300)},
      {"Double NaN last", zrtDouble, 0, Of<double>(1e308), Of<double>(nan)},
      {"Extended", zrtExtended, 0, Ext(-2.0L), Ext(1.0e-4000L)},
      {"Currency", zrtCurrency, 0, Of<int64_t>(-10000), Of<int64_t>(1)},
      {"Date", zrtDate, 0, Of<int32_t>(-5), Of<int32_t>(693594)},
      {"Time", zrtTime, 0, Of<int32_t>(0), Of<int32_t>(43200000)},
      {"DateTime", zrtDateTime, 0, Of<double>(-1.0), Of<double>(2.0)},
      {"Interval", zrtInterval, 0, Of<double>(0.5), Of<double>(0.75)},
      {"ByteArray", zrtByteArray, 3, {1, 0xFF, 0xFF}, {2, 0, 0}},
      {"ShortString prefix", zrtShortString, 10, Short("ab", 10), Short("abc", 10)},
      {"ShortString bytes", zrtShortString, 10, Short("Zz", 10), Short("a", 10)},
      {"NullString bytes", zrtNullString, 10, Null("B", 10), Null("a", 10)},
      {"NullString prefix", zrtNullString, 10, Null("ab", 10), Null("abc", 10)},
      {"WideString collation", zrtWideString, 10, Wide(u"a", 10), Wide(u"B", 10)},
  };
}

TEST(KeyOrder, EveryFieldTypeAscendingAndDescending) {
  for (const OrderCase& c : OrderCases()) {
    for (bool ascending : {true, false}) {
      Keyed k({{c.type, c.units, ascending}});
      const int sign = ascending ? 1 : -1;
      EXPECT_EQ(k.Compare({c.low}, {c.high}), -sign) << c.what << (ascending ? " asc" : " desc");
      EXPECT_EQ(k.Compare({c.high}, {c.low}), sign) << c.what << (ascending ? " asc" : " desc");
      EXPECT_EQ(k.Compare({c.low}, {c.low}), 0) << c.what;
      EXPECT_EQ(k.Compare({c.high}, {c.high}), 0) << c.what;
      // Nulls sort first whatever the direction.
      EXPECT_EQ(k.Compare({kNull}, {c.low}), -1) << c.what;
      EXPECT_EQ(k.Compare({c.high}, {kNull}), 1) << c.what;
      EXPECT_EQ(k.Compare({kNull}, {kNull}), 0) << c.what;
    }
  }
}

// Keys of several fixed-width integer fields in mixed directions, with
// nulls: the whole-key comparison agrees with comparing field by field with
// each key field engine's own rules (nulls first either way).
TEST(KeyOrder, IntegerKeysAgreeWithTheKeyFieldRules) {
  const std::vector<FieldSpec> specs = {{zrtInt16, 0, false}, {zrtWord32, 0, true}, {zrtInt64, 0, false},
                                        {zrtByte, 0, true},  {zrtInt32, 0, true},  {zrtInt8, 0, false},
                                        {zrtWord16, 0, true}, {zrtDate, 0, false}};
  Keyed k(specs);
  auto& comp = static_cast<TzrCompositeKeyEngine&>(*k.engine);
  std::mt19937 rng(7);
  auto value = [&](TzrFieldType t) -> Bytes {
    if (rng() % 6 == 0) return kNull;
    const uint64_t r = rng() % 3 == 0 ? rng() % 3 : (uint64_t(rng()) << 32 | rng());  // many ties
    switch (t) {
      case zrtInt8: case zrtByte: return Of<uint8_t>(uint8_t(r));
      case zrtInt16: case zrtWord16: return Of<uint16_t>(uint16_t(r));
      case zrtInt64: return Of<uint64_t>(r);
      default: return Of<uint32_t>(uint32_t(r));
    }
  };
  for (int round = 0; round < 20000; ++round) {
    std::vector<Bytes> a, b;
    for (const FieldSpec& f : specs) {
      a.push_back(value(f.type));
      b.push_back(rng() % 2 ? a.back() : value(f.type));
    }
    const Bytes ka = k.Key(a), kb = k.Key(b);
    int expected = 0;
    int32_t slot = 1;  // after the null bitmap of 8 key fields
    for (size_t i = 0; i < specs.size() && expected == 0; ++i) {
      const bool na = a[i].empty(), nb = b[i].empty();
      if (na || nb) expected = na == nb ? 0 : (na ? -1 : 1);
      else expected = comp.KeyField(int(i)).Compare(ka.data() + slot, kb.data() + slot, 0);
      slot += comp.KeyField(int(i)).Length();
    }
    ASSERT_EQ(k.engine->CompareKeys(ka.data(), kb.data(), 0, 0), expected) << "round " << round;
  }
}

// A key of one Int32 field: the inline order the index pages use answers as
// CompareKeys does, for every pair of a small table, in both directions:
// NULL first, then the integers' order (reversed when descending).
TEST(KeyOrder, LoneInt32KeysOrderedInline) {
  const std::vector<Bytes> values = {kNull, Of<int32_t>(INT32_MIN), Of<int32_t>(-1), Of<int32_t>(0),
                                     Of<int32_t>(1), Of<int32_t>(256), Of<int32_t>(INT32_MAX)};
  for (bool ascending : {true, false}) {
    Keyed k({{zrtInt32, 0, ascending}});
    int32_t offset = -1;
    bool up = !ascending;
    ASSERT_TRUE(static_cast<TzrCompositeKeyEngine&>(*k.engine).LoneInt32Field(offset, up));
    EXPECT_EQ(up, ascending);
    for (size_t i = 0; i < values.size(); ++i)
      for (size_t j = 0; j < values.size(); ++j) {
        // by hand: the table is listed in ascending order, NULL first
        const int order = i < j ? -1 : (i > j ? 1 : 0);
        const int expected = (i == 0 || j == 0 || ascending) ? order : -order;
        const Bytes a = k.Key({values[i]}), b = k.Key({values[j]});
        EXPECT_EQ(Int32KeyOrder(a.data(), b.data(), offset, up), expected) << i << " " << j << " " << ascending;
        for (int n : {0, 1}) EXPECT_EQ(k.engine->CompareKeys(a.data(), b.data(), n, 0), expected) << i << " " << j;
      }
  }
  // Any other key keeps to CompareKeys.
  for (const std::vector<FieldSpec>& other : std::vector<std::vector<FieldSpec>>{
           {{zrtInt64}}, {{zrtWord32}}, {{zrtInt32}, {zrtInt32}}, {{zrtShortString, 10}}}) {
    Keyed k(other);
    int32_t offset = 0;
    bool up = true;
    EXPECT_FALSE(static_cast<TzrCompositeKeyEngine&>(*k.engine).LoneInt32Field(offset, up)) << other.size();
  }
}

TEST(KeyOrder, DescendingDoubleAndNaN) {
  Keyed k({{zrtDouble, 0, false}});
  EXPECT_EQ(k.Compare({Of(2.5)}, {Of(1.0)}), -1);  // 2.5 first
  const Bytes nan = Of(std::numeric_limits<double>::quiet_NaN());
  EXPECT_NE(k.Compare({nan}, {Of(1.0)}), 0);  // NaN is not equal to every value
  EXPECT_NE(k.Compare({nan}, {Of(-1.0)}), 0);
  EXPECT_EQ(k.Compare({nan}, {nan}), 0);
  EXPECT_EQ(k.Compare({Of(0.0)}, {Of(-0.0)}), 0);
}

// The comparison must be a strict weak order over every value, NaNs and
// nulls included, or a B-tree built with it loses keys.
TEST(KeyOrder, DoubleKeysFormATotalOrder) {
  Keyed k({{zrtDouble, 0, true}, {zrtInt32, 0, false}});
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const std::vector<Bytes> doubles = {kNull, Of(nan), Of(-nan), Of(-inf), Of(inf), Of(0.0), Of(-0.0), Of(1.5), Of(-2.0)};
  std::vector<Bytes> keys;
  for (const Bytes& d : doubles)
    for (int32_t i : {1, 2}) keys.push_back(k.Key({d, Of(i)}));
  auto cmp = [&](const Bytes& a, const Bytes& b) { return k.engine->CompareKeys(a.data(), b.data(), 0, 0); };
  for (const Bytes& a : keys)
    for (const Bytes& b : keys) {
      EXPECT_EQ(cmp(a, b), -cmp(b, a));
      for (const Bytes& c : keys)
        if (cmp(a, b) <= 0 && cmp(b, c) <= 0) {
          EXPECT_LE(cmp(a, c), 0);
        }
    }
}

// Key bytes read back from disk are not trusted: random slot contents (length
// bytes beyond the slot, missing terminators) never lead a read past the key.
TEST(KeyLayout, RandomKeyBytesStayInsideTheKey) {
  Keyed k({{zrtShortString, 4}, {zrtNullString, 3}, {zrtWideString, 2}, {zrtByteArray, 3}});
  Keyed loc({{zrtShortString, 4, true, &TzrExtTextKeyFieldDescriptor::StaticClass(), "", false, 0x0809},
             {zrtNullString, 3, true, &TzrExtTextKeyFieldDescriptor::StaticClass(), "", true, 0x0809}});
  std::mt19937 rng(99);
  for (Keyed* e : {&k, &loc}) {
    const size_t len = static_cast<size_t>(e->engine->KeyLength());
    for (int round = 0; round < 500; ++round) {
      std::vector<uint8_t> a(len), b(len);  // exactly the key length, so ASan sees overruns
      for (auto& x : a) x = static_cast<uint8_t>(rng());
      for (auto& x : b) x = static_cast<uint8_t>(rng());
      a[0] = b[0] = 0;  // no nulls: every slot is compared
      const int p = static_cast<int>(rng() % 6);
      const int c = e->engine->CompareKeys(a.data(), b.data(), 0, p);
      EXPECT_EQ(c, -e->engine->CompareKeys(b.data(), a.data(), 0, p));
    }
  }
}

TEST(KeyLayout, NullBitmapAndSlots) {
  Keyed k({{zrtInt32, 0, true}, {zrtShortString, 10, false}});
  EXPECT_EQ(k.engine->KeyLength(), 16);  // 1 bitmap byte + 4 + 11
  const Bytes key = k.Key({Of<int32_t>(7), kNull});
  EXPECT_EQ(key[0] & 3, 2);  // only the string (key field 1) is null
  Bytes slots(15, 0);
  slots[0] = 7;
  EXPECT_EQ(Bytes(key.begin() + 1, key.end()), slots);  // the null string's slot is zero
  Bytes init(16, 0xAA);
  k.engine->InitKey(init.data());
  EXPECT_EQ(init[0], 0xFF);
  EXPECT_EQ(init[1] | init[15], 0);
  // A short string slot holds no more than the field: a corrupt length byte
  // in the record is cut.
  Bytes rec = k.Record({Of<int32_t>(1), Short("abc", 10)});
  rec[4] = 250;
  Bytes built(16);
  ASSERT_TRUE(k.engine->BuildKey(rec.data(), built.data(), 0, 0, 0).ok());
  EXPECT_EQ(built[5], 10);
}

TEST(KeyPartial, FieldCountAndPartialLengthTable) {
  Keyed k({{zrtInt32}, {zrtNullString, 10}});
  struct Case { int n, p; const char* a; const char* b; int expected; } cases[] = {
      {1, 0, "A", "B", 0},      // only the first key field
      {0, 0, "A", "B", -1},     // all key fields
      {1, 2, "ABC", "ABD", 0},  // first two characters of the second field
      {1, 2, "AC", "ABC", 1},
      {2, 2, "ABC", "ABD", 0},  // n = k: still the last field is the partial one
      {1, 3, "ABC", "ABD", -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(k.Compare({Of<int32_t>(1), Null(c.a, 10)}, {Of<int32_t>(1), Null(c.b, 10)}, c.n, c.p), c.expected)
        << "n=" << c.n << " p=" << c.p << " " << c.a << "/" << c.b;
  // n = 0, p = 3: only the first key field's first three characters count.
  Keyed s({{zrtShortString, 10}, {zrtInt32}});
  EXPECT_EQ(s.Compare({Short("abcX", 10), Of<int32_t>(1)}, {Short("abcY", 10), Of<int32_t>(2)}, 0, 3), 0);
  EXPECT_EQ(s.Compare({Short("abd", 10), Of<int32_t>(1)}, {Short("abc", 10), Of<int32_t>(1)}, 0, 3), 1);
  // Partial key built from a longer text keeps only p characters.
  const Bytes key = s.Key({Short("abcdef", 10), Of<int32_t>(1)}, 0, 3);
  EXPECT_EQ(key[1], 3);
}

TEST(KeyPartial, PartialLengthOnANonStringField) {
  Keyed k({{zrtShortString, 5}, {zrtInt32}});
  int32_t code = 0;
  const Bytes key = k.Key({Short("ab", 5), Of<int32_t>(3)}, 1, 2, &code);
  EXPECT_EQ(code, 10000);
  EXPECT_EQ(key[1], 2);  // the whole field was built already
  // The comparison treats the partial non-string field as equal.
  EXPECT_EQ(k.engine->CompareKeys(k.Key({Short("ab", 5), Of<int32_t>(3)}).data(),
                                  k.Key({Short("ab", 5), Of<int32_t>(4)}).data(), 1, 2),
            0);
  // A null partial field builds as null with success.
  EXPECT_EQ(k.engine->BuildKey(k.Record({kNull, kNull}).data(), Bytes(k.engine->KeyLength()).data(), 0, 0, 2).Code(),
            0);
  Bytes out(k.engine->KeyLength());
  EXPECT_EQ(k.engine->BuildKey(nullptr, out.data(), 0, 0, 0).Code(), 9986);
}

TEST(KeyText, CaseAndLocaleRules) {
  const TzrDescriptorClass* text = &TzrTextKeyFieldDescriptor::StaticClass();
  const TzrDescriptorClass* ext = &TzrExtTextKeyFieldDescriptor::StaticClass();
  struct Case {
    const char* what;
    FieldSpec spec;
    const char* a;
    const char* b;
    int expected;
  } cases[] = {
      {"bytes", {zrtShortString, 10, true, nullptr}, "B", "a", -1},
      {"bytes, case ignored", {zrtShortString, 10, true, text, "", true}, "abc", "ABC", 0},
      {"bytes, case ignored, order", {zrtNullString, 10, true, text, "", true}, "a", "B", -1},
      {"locale", {zrtShortString, 10, true, ext, "", false, 0x0809}, "a", "B", -1},
      {"locale accents", {zrtNullString, 10, true, ext, "", false, 0x0809}, "\xE9t\xE9", "f", -1},
      {"locale, case ignored", {zrtNullString, 10, true, ext, "", true, 0x0809}, "Abc", "aBC", 0},
      {"Swedish locale", {zrtShortString, 10, true, ext, "", false, 0x041D}, "z", "\xE4", -1},
      {"char, locale", {zrtChar, 0, true, ext, "", false, 0x0809}, "a", "B", -1},
      {"char, case ignored", {zrtChar, 0, true, text, "", true}, "q", "Q", 0},
  };
  for (const auto& c : cases) {
    Keyed k({c.spec});
    auto value = [&](const char* s) {
      switch (c.spec.type) {
        case zrtShortString: return Short(s, 10);
        case zrtNullString: return Null(s, 10);
        default: return Bytes{static_cast<uint8_t>(s[0])};
      }
    };
    EXPECT_EQ(k.Compare({value(c.a)}, {value(c.b)}), c.expected) << c.what;
    EXPECT_EQ(k.Compare({value(c.b)}, {value(c.a)}), -c.expected) << c.what;
  }
}

TEST(KeyText, PlaceholderLocaleIsRecordedByTheCheck) {
  Keyed k({{zrtNullString, 10, true, &TzrExtTextKeyFieldDescriptor::StaticClass(), "", false, 2048}});
  auto* kf = static_cast<TzrExtTextKeyFieldDescriptor*>(k.index->CompKey()->GetKeyField(0));
  EXPECT_EQ(kf->locale, 0x0809);  // the fixed default, stored so the order cannot move
  EXPECT_EQ(static_cast<TzrCompositeKeyEngine&>(*k.engine).KeyField(0).Locale(), 0x0809);
}

TEST(KeyNumbersOnly, DigitsOnlyKeys) {
  Keyed s({{zrtShortString, 10, true, nullptr, "NumbersOnly"}});
  const Bytes key = s.Key({Short("A1-2b3", 10)});
  EXPECT_EQ(Bytes(key.begin() + 1, key.begin() + 5), (Bytes{3, '1', '2', '3'}));
  EXPECT_EQ(s.Compare({Short("1 23", 10)}, {Short("12-3", 10)}), 0);
  Keyed n({{zrtNullString, 10, true, nullptr, "numbersonly"}});  // names ignore case
  EXPECT_EQ(n.Compare({Null("x9y8", 10)}, {Null("98", 10)}), 0);
  Keyed w({{zrtWideString, 5, true, nullptr, "NumbersOnly"}});
  const Bytes wkey = w.Key({Wide(u"a1b2c", 5)});
  EXPECT_EQ(Bytes(wkey.begin() + 1, wkey.end()), (Bytes{'1', 0, '2', 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(KeyEngines, RegistriesAndDescriptorChecks) {
  zrRegisterKeyEngines();
  EXPECT_EQ(TzrBaseKeyEngine::FindEngineClass("compositedefault"), &TzrCompositeKeyEngine::Class());
  EXPECT_EQ(TzrBaseKeyEngine::FindEngineClass("RefDefault"), &TzrRefKeyEngine::Class());
  EXPECT_EQ(TzrBaseKeyEngine::FindEngineClass("Other"), nullptr);

  TzrDataDictionary dict;
  dict.AddField("N", "", zrtInt32, 0, 0, false);
  dict.AddField("Memo", "", zrtBlobMemo, 0, 0, false);
  TzrIndexDescriptor* byN = dict.AddIndex("ByN", 0, false, "");
  TzrKeyFieldDescriptor* kf = byN->CompKey()->AddKeyField(0);
  kf->keyFieldEngine = "Soundex";
  try {
    TzrBaseKeyEngine::ValidateDictionary(dict);
    FAIL();
  } catch (const EzrBaseException& e) {
    EXPECT_EQ(e.ErrorCode(), 15503);
    EXPECT_EQ(e.ErrorText(), "CompositeKeyFieldEngine \"Soundex\" is not registered");
  }
  kf->keyFieldEngine.clear();
  TzrBaseKeyEngine::ValidateDictionary(dict);

  try {
    TzrCompositeKeyEngine::CheckDescriptor(*dict.Index(0)->KeyDescriptor());
    FAIL();
  } catch (const EzrBaseException& e) {
    EXPECT_EQ(e.ErrorCode(), 10004);
    EXPECT_EQ(e.ErrorText(), "TzrCompositeKeyEngine requires a TzrCompKeyDescriptor");
  }
  EXPECT_THROW(TzrRefKeyEngine::CheckDescriptor(*byN->KeyDescriptor()), EzrRefKeyEngineException);

  TzrIndexDescriptor* byMemo = dict.AddIndex("ByMemo", 0, false, "");
  byMemo->CompKey()->AddKeyField(1);
  try {
    TzrBaseKeyEngine::CreateForIndex(dict, nullptr, *byMemo);
    FAIL();
  } catch (const EzrBaseException& e) {
    EXPECT_EQ(e.ErrorCode(), 12289);  // a BLOB cannot be a key field
  }
}

TEST(KeyEngines, RecordReferenceKeys) {
  zrRegisterKeyEngines();
  TzrDataDictionary dict;
  dict.AddField("N", "", zrtInt32, 0, 0, false);
  auto engine = TzrBaseKeyEngine::CreateForIndex(dict, nullptr, *dict.Index(0));
  EXPECT_EQ(engine->KeyLength(), 8);
  auto a = engine->AllocateKey(), b = engine->AllocateKey();
  EXPECT_EQ(engine->CompareKeys(a.get(), b.get(), 0, 0), 0);
  ASSERT_TRUE(engine->BuildKey(nullptr, a.get(), -1, 0, 0).ok());
  ASSERT_TRUE(engine->BuildKey(nullptr, b.get(), (int64_t{3} << 32) | 1, 0, 0).ok());
  EXPECT_EQ(engine->CompareKeys(a.get(), b.get(), 0, 0), -1);  // signed comparison
  engine->CopyKey(b.get(), a.get());
  EXPECT_EQ(engine->CompareKeys(a.get(), b.get(), 0, 0), 0);
  engine->FreeKey(a);
  EXPECT_EQ(a, nullptr);
}

}  // namespace
