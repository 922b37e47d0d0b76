#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <ctime>
#include <vector>

#include "zrsdDataDictionary.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A dictionary with fields of stored lengths 1, 4 and 2 (Boolean, Int32,
// Int16) in the given layout version.
std::unique_ptr<TzrDataDictionary> SmallDictionary(int version) {
  auto dict = std::make_unique<TzrDataDictionary>();
  dict->AddField("B", "", zrtBoolean, 0, 0, false);
  dict->AddField("I", "", zrtInt32, 0, 0, false);
  dict->AddField("S", "", zrtInt16, 0, 0, false);
  if (version == 1) {
    // Version 1 comes only from stored definitions: turn the stream into a
    // version-1 stream (version 1, no null-flags offset value) and load it.
    std::vector<uint8_t> stream;
    dict->SaveToStream(stream);
    EXPECT_EQ(stream[9], 2);  // tag of a 1-byte integer: the version
    stream[10] = 1;
    const std::string ident = "\x07\x10" "CustomDescriptor";
    auto at = std::search(stream.begin(), stream.end(), ident.begin(), ident.end());
    EXPECT_EQ(*(at - 2), 2);  // the null-flags offset 8, a 1-byte integer
    EXPECT_EQ(*(at - 1), 8);
    stream.erase(at - 2, at);
    dict->LoadFromStream(stream);
    EXPECT_EQ(dict->Version(), 1);
  }
  return dict;
}

TEST(RecordGeometry, LengthsAndBitmapOfSmallLayouts) {
  auto dict = SmallDictionary(2);
  EXPECT_EQ(dict->DataLength(), 7);        // 1 + 4 + 2
  EXPECT_EQ(dict->NullFlagsOffset(), 8);   // 7 rounded up to 4
  EXPECT_EQ(dict->GetRecordLength(), 12);  // 8 + one 32-bit word
  Bytes rec(12, 0xAA);
  dict->InitRecord(rec.data());
  // (3 + 7) / 8 = 1 bitmap byte is 255, everything else zero.
  EXPECT_EQ(rec, (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0}));
}

TEST(RecordGeometry, VersionOneHasNoPaddingBeforeTheBitmap) {
  auto dict = SmallDictionary(1);
  EXPECT_EQ(dict->NullFlagsOffset(), 7);
  EXPECT_EQ(dict->GetRecordLength(), 12);  // 7 rounded up to 8, plus one word
  Bytes rec(12, 0xAA);
  dict->InitRecord(rec.data());
  EXPECT_EQ(rec, (Bytes{0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 0}));
  const int16_t s = -2;
  dict->SetRecordField(2, rec.data(), &s);
  EXPECT_EQ(rec[7], 0xFB);  // field 2's bit cleared in the byte at offset 7
}

TEST(RecordGeometry, ThirtyThreeFieldsTakeTwoBitmapWords) {
  TzrDataDictionary dict;
  for (int i = 0; i < 33; ++i) dict.AddField("F" + std::to_string(i), "", zrtByte, 0, 0, false);
  EXPECT_EQ(dict.NullFlagsOffset(), 36);   // 33 bytes rounded up to 4
  EXPECT_EQ(dict.GetRecordLength(), 44);   // two 32-bit words
  Bytes rec(44, 0);
  dict.InitRecord(rec.data());
  for (int i = 0; i < 33; ++i) EXPECT_TRUE(dict.IsFieldNull(i, rec.data())) << i;
  // (33 + 7) / 8 = 5 bitmap bytes are set (byte 4 for field 32 and unused bits).
  EXPECT_EQ(rec[40], 0xFF);
  EXPECT_EQ(rec[41], 0);
  const uint8_t one = 7;
  dict.SetRecordField(32, rec.data(), &one);
  // Field 32 is bit 0 of the second word.
  EXPECT_EQ(rec[40], 0xFE);
  EXPECT_EQ(rec[32], 7);
}

TEST(RecordFields, SetGetAndNullFlags) {
  auto dict = SmallDictionary(2);
  Bytes rec(dict->GetRecordLength());
  dict->InitRecord(rec.data());
  const int32_t v = 0x11223344;
  dict->SetRecordField(1, rec.data(), &v);
  EXPECT_FALSE(dict->IsFieldNull(1, rec.data()));
  EXPECT_EQ(rec[8], 0xFD);  // bit 1 cleared
  EXPECT_EQ(std::memcmp(rec.data() + 1, &v, 4), 0);

  int32_t out = 0;
  bool isNull = true;
  dict->GetRecordField(1, rec.data(), isNull, &out);
  EXPECT_FALSE(isNull);
  EXPECT_EQ(out, v);

  // No value: zero-filled and null; the caller's buffer is left untouched.
  dict->SetRecordField(1, rec.data(), nullptr);
  EXPECT_TRUE(dict->IsFieldNull(1, rec.data()));
  EXPECT_EQ(rec[1] | rec[2] | rec[3] | rec[4], 0);
  out = 99;
  dict->GetRecordField(1, rec.data(), isNull, &out);
  EXPECT_TRUE(isNull);
  EXPECT_EQ(out, 99);

  // Clearing the flag after InitRecord gives a non-null zero.
  dict->SetFieldNull(2, rec.data(), false);
  EXPECT_FALSE(dict->IsFieldNull(2, rec.data()));
  int16_t s = 5;
  dict->GetRecordField(2, rec.data(), isNull, &s);
  EXPECT_EQ(s, 0);
  // An absent record reads as null.
  EXPECT_TRUE(dict->IsFieldNull(0, nullptr));
}

TEST(RecordFields, OutOfRangeNumbersFailBeforeTouchingTheRecord) {
  auto dict = SmallDictionary(2);
  Bytes rec(dict->GetRecordLength(), 0x5A);
  const Bytes before = rec;
  bool isNull;
  for (int bad : {-1, 3, 1000}) {
    try {
      dict->GetRecordField(bad, rec.data(), isNull, nullptr);
      FAIL() << bad;
    } catch (const EzrDataDictionaryException& e) {
      EXPECT_EQ(e.ErrorCode(), 9999);
      EXPECT_EQ(e.ErrorText(), "Index out of bounds: " + std::to_string(bad));
    }
    EXPECT_THROW(dict->SetRecordField(bad, rec.data(), nullptr), EzrBaseException);
    EXPECT_THROW(dict->SetFieldNull(bad, rec.data(), true), EzrBaseException);
    EXPECT_THROW(dict->IsFieldNull(bad, rec.data()), EzrBaseException);
  }
  EXPECT_EQ(rec, before);
  EXPECT_THROW(dict->GetBookmarkSize(5), EzrBaseException);
}

TEST(RecordFields, FieldInfoOfShortStringsAndRanges) {
  TzrDataDictionary dict;
  dict.AddField("Name", "", zrtShortString, 10, 0, false);
  dict.AddField("N", "", zrtInt32, 7, 0, false);
  Bytes rec(dict.GetRecordLength());
  dict.InitRecord(rec.data());
  const uint8_t value[11] = {3, 'a', 'b', 'c'};
  dict.SetRecordField(0, rec.data(), value);

  TzrFieldType type;
  uint16_t units;
  bool isNull;
  const uint8_t* data;
  ASSERT_TRUE(dict.GetFieldInfo(0, rec.data(), type, units, isNull, data));
  EXPECT_EQ(type, zrtShortString);
  EXPECT_EQ(units, 3);  // the current length
  EXPECT_EQ(data, rec.data() + 1);
  EXPECT_FALSE(isNull);

  rec[0] = 200;  // a length byte beyond the field is cut to what it holds
  ASSERT_TRUE(dict.GetFieldInfo(0, rec.data(), type, units, isNull, data));
  EXPECT_EQ(units, 10);

  ASSERT_TRUE(dict.GetFieldInfo(1, nullptr, type, units, isNull, data));
  EXPECT_EQ(units, 7);  // declared units of the Int32
  EXPECT_TRUE(isNull);
  EXPECT_EQ(data, nullptr);
  EXPECT_FALSE(dict.GetFieldInfo(2, rec.data(), type, units, isNull, data));
  EXPECT_FALSE(dict.GetFieldInfo(-1, rec.data(), type, units, isNull, data));
}

TEST(RecordDefaults, DefaultsFillOnlyNullFields) {
  TzrDataDictionary dict;
  TzrFieldDescriptor* d = dict.AddField("D", "", zrtDate, 0, 0, false);
  TzrFieldDescriptor* n = dict.AddField("N", "", zrtInt32, 0, 0, true);
  dict.AddField("Plain", "", zrtInt32, 0, 0, false);
  d->AddDefaultValue(&TzrCurrentDateTimeDefaultValueDescriptor::StaticClass());
  auto* c = static_cast<TzrConstDefaultValueDescriptor*>(n->AddDefaultValue());
  const int32_t seven = 7;
  std::memcpy(c->value.data(), &seven, 4);
  dict.CheckValid();

  Bytes rec(dict.GetRecordLength());
  dict.InitRecord(rec.data());
  EXPECT_FALSE(dict.HasAllRequiredFields(rec.data()));
  const int32_t kept = 42;
  dict.SetRecordField(1, rec.data(), &kept);
  dict.ApplyDefaults(rec.data());

  bool isNull;
  int32_t day = 0, value = 0;
  dict.GetRecordField(0, rec.data(), isNull, &day);
  EXPECT_FALSE(isNull);
  // Today as a day number from 1 January of year 1: Unix day + 719163.
  const int32_t today = static_cast<int32_t>(std::time(nullptr) / 86400) + 719163;
  EXPECT_NEAR(day, today, 1);
  dict.GetRecordField(1, rec.data(), isNull, &value);
  EXPECT_EQ(value, 42);  // had a value: unchanged
  EXPECT_TRUE(dict.IsFieldNull(2, rec.data()));
  EXPECT_TRUE(dict.HasAllRequiredFields(rec.data()));
  EXPECT_FALSE(dict.HasAllRequiredFields(nullptr));
}

TEST(RecordDefaults, FieldRemovedAfterCheckIsSkipped) {
  TzrDataDictionary dict;
  TzrFieldDescriptor* a = dict.AddField("A", "", zrtInt32, 0, 0, false);
  dict.AddField("B", "", zrtInt32, 0, 0, false);
  auto* c = static_cast<TzrConstDefaultValueDescriptor*>(a->AddDefaultValue());
  const int32_t five = 5;
  std::memcpy(c->value.data(), &five, 4);
  dict.CheckValid();
  dict.RemoveField(0);  // the default list still names the removed field
  Bytes rec(dict.GetRecordLength());
  dict.InitRecord(rec.data());
  dict.ApplyDefaults(rec.data());
  EXPECT_TRUE(dict.IsFieldNull(0, rec.data()));
}

TEST(RecordBookmarks, BookmarkSizeFollowsTheKey) {
  TzrDataDictionary dict;
  dict.AddField("N", "", zrtInt32, 0, 0, false);
  EXPECT_EQ(dict.GetBookmarkSize(0), 32);  // 24 + the 8-byte record reference
  TzrIndexDescriptor* idx = dict.AddIndex("ByN", 0, false, "");
  idx->CompKey()->AddKeyField(0);
  EXPECT_EQ(dict.GetBookmarkSize(1), 29);  // 24 + 1 null byte + 4
}

}  // namespace
