/*
 * Checks the conversion of raw field values from one field type to another, byte for byte. Most
 * tests build a source with the helpers for field bytes, size a destination buffer, convert
 * through Conv and then compare the return code and the stored bytes. Buffer sizes matter
 * throughout, because they are passed on as the field lengths and decide whether a value fits, is
 * cut or is refused. The tests go from the table of supported pairs through integers, floats,
 * dates, texts and small types to wrong lengths and the helper functions.
 */
#include "zrsdConvert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "support/zrFieldBytes.h"

namespace {

template <typename T>
T As(const Bytes& b) {
  // Copying the bytes avoids alignment and aliasing trouble with a byte buffer. The buffer must
  // hold at least sizeof(T) bytes, since nothing here checks it.
  T v;
  std::memcpy(&v, b.data(), sizeof v);
  return v;
}

// Takes both field lengths from the vector sizes, so a caller must size dst for the wanted type
// before the call; an empty vector would mean length 0.
int32_t Conv(const Bytes& src, TzrFieldType st, Bytes& dst, TzrFieldType dt) {
  return ConvertFieldValue(src.data(), dst.data(), st, dt, static_cast<int32_t>(src.size()),
                           static_cast<int32_t>(dst.size()))
      .Code();
}

// One code stands for an unsupported pair, a value out of range, unreadable text and a wrong
// length alike, so a test that expects it must leave just one possible reason for the refusal.
constexpr int32_t kBad = 10002;

// With null buffers and zero lengths the call answers only whether the pair is supported. Support
// is not symmetric: a byte array converts to a blob, but a blob does not convert to a byte array.
// Type numbers such as 200 must be refused as source or destination too.
TEST(ConvertPairs, SupportedPairsWithoutBuffers) {
  struct Case { TzrFieldType s, d; int32_t code; } cases[] = {
      {zrtInt64, zrtInt16, kBad}, {zrtInt32, zrtInt64, 0}, {zrtDate, zrtTime, kBad},
      {zrtBoolean, zrtDate, kBad}, {zrtBoolean, zrtRecRev, 0}, {zrtChar, zrtInt32, kBad},
      {zrtWideString, zrtInt32, kBad}, {zrtShortString, zrtInt32, 0}, {zrtShortString, zrtByteArray, kBad},
      {zrtShortString, zrtBlobMemo, 0}, {zrtCurrency, zrtInt32, kBad}, {zrtCurrency, zrtDouble, 0},
      {zrtDateTime, zrtDate, 0}, {zrtTime, zrtDate, kBad}, {zrtByteArray, zrtBlob, 0},
      {zrtBlob, zrtByteArray, kBad}, {zrtDouble, zrtShortString, kBad}, {zrtDouble, zrtRecRev, 0},
      {static_cast<TzrFieldType>(27), zrtInt32, kBad}, {zrtInt32, static_cast<TzrFieldType>(200), kBad},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ConvertFieldValue(nullptr, nullptr, c.s, c.d, 0, 0).Code(), c.code)
        << int(c.s) << " -> " << int(c.d);
}

TEST(ConvertIntegers, RangeLimitsOfEveryIntegerDestination) {
  // Pairs the last accepted value with the first refused one at the limits, for example 127 and
  // 128 for zrtInt8. The values pass through an int32 source, so a row must stay within the int32
  // range.
  struct Case { int64_t value; TzrFieldType d; int len; bool ok; } cases[] = {
      {255, zrtByte, 1, true}, {256, zrtByte, 1, false}, {-1, zrtByte, 1, false},
      {127, zrtInt8, 1, true}, {128, zrtInt8, 1, false}, {-128, zrtInt8, 1, true}, {-129, zrtInt8, 1, false},
      {65535, zrtWord16, 2, true}, {65536, zrtWord16, 2, false}, {-1, zrtWord16, 2, false},
      {32767, zrtInt16, 2, true}, {-32768, zrtInt16, 2, true}, {32768, zrtInt16, 2, false},
      {-1, zrtWord32, 4, false}, {0, zrtRecRev, 4, true}, {INT32_MIN, zrtInt32, 4, true},
  };
  for (const auto& c : cases) {
    Bytes src = Of<int32_t>(static_cast<int32_t>(c.value)), dst(c.len);
    const int32_t code = Conv(src, zrtInt32, dst, c.d);
    EXPECT_EQ(code, c.ok ? 0 : kBad) << c.value << " -> " << int(c.d);
    if (c.ok) {
      Bytes wide(8);  // read back through the widest integer
      // Widening back to 64 bits also proves the signedness of the narrow type: 65535 stored as
      // zrtWord16 must return as 65535, whereas a signed reading would give -1.
      ASSERT_EQ(Conv(dst, c.d, wide, zrtInt64), 0);
      EXPECT_EQ(As<int64_t>(wide), c.value);
    }
  }
  // Int64 source at the 32-bit limits.
  Bytes big = Of<int64_t>(4294967295LL), w32(4), i32(4);
  // 4294967295 is 2^32 - 1, the largest unsigned 32-bit value, but well above the int32 maximum of
  // 2147483647.
  EXPECT_EQ(Conv(big, zrtInt64, w32, zrtWord32), 0);
  EXPECT_EQ(As<uint32_t>(w32), 4294967295u);
  EXPECT_EQ(Conv(big, zrtInt64, i32, zrtInt32), kBad);
}

TEST(ConvertIntegers, FloatExactnessAndCurrency) {
  Bytes f(4), d(8), c(8);
  EXPECT_EQ(Conv(Of<int32_t>(16777217), zrtInt32, f, zrtSingle), kBad);  // 2^24 + 1 is not a single
  EXPECT_EQ(Conv(Of<int32_t>(16777216), zrtInt32, f, zrtSingle), 0);
  EXPECT_EQ(As<float>(f), 16777216.0f);
  // A double has 53 bits of precision, so 2^53 + 1 would have to be rounded. Integers are refused
  // rather than stored inexactly.
  EXPECT_EQ(Conv(Of<int64_t>((1LL << 53) + 1), zrtInt64, d, zrtDouble), kBad);
  EXPECT_EQ(Conv(Of<int64_t>(1LL << 53), zrtInt64, d, zrtDouble), 0);
  EXPECT_EQ(Conv(Of<int32_t>(-7), zrtInt32, c, zrtCurrency), 0);
  EXPECT_EQ(As<int64_t>(c), -70000);  // -7 in ten-thousandths
  Bytes e(10);
  EXPECT_EQ(Conv(Of<int64_t>(INT64_MAX), zrtInt64, e, zrtExtended), 0);  // 64-bit mantissa holds it
  Bytes back(8);
  EXPECT_EQ(Conv(e, zrtExtended, back, zrtInt64), 0);
  EXPECT_EQ(As<int64_t>(back), INT64_MAX);
}

TEST(ConvertIntegers, DecimalTextMustFit) {
  // A short string takes one byte more than its units and a wide string two bytes per unit plus
  // two, so these buffers hold 5, 6, 3 and 2 characters.
  Bytes s5(6), s6(7), n3(4), w2(6);
  EXPECT_EQ(Conv(Of<int32_t>(123456), zrtInt32, s5, zrtShortString), kBad);  // six characters, units 5
  EXPECT_EQ(Conv(Of<int32_t>(123456), zrtInt32, s6, zrtShortString), 0);
  EXPECT_EQ(s6, Short("123456", 6));
  // Ten digits do not fit in three units. A number cut short would read as a different number, so
  // it is refused, whereas text copied to shorter text is cut.
  EXPECT_EQ(Conv(Of<uint32_t>(4294967295u), zrtWord32, n3, zrtNullString), kBad);
  EXPECT_EQ(Conv(Of<int8_t>(-5), zrtInt8, w2, zrtWideString), 0);
  EXPECT_EQ(w2, Wide(u"-5", 2));
}

TEST(ConvertFloats, FractionRangeAndRounding) {
  // Integer destinations refuse a fraction, as with 2.5, while currency rounds to ten-thousandths
  // with ties going to the even neighbour. For refused rows the expected value is not looked at.
  struct Case { double v; TzrFieldType d; int len; int32_t code; int64_t expected; } cases[] = {
      {2.5, zrtInt32, 4, kBad, 0},      {2.0, zrtInt32, 4, 0, 2},
      {1e10, zrtInt32, 4, kBad, 0},     {-2147483648.0, zrtInt32, 4, 0, INT32_MIN},
      {4294967295.0, zrtWord32, 4, 0, 4294967295LL}, {4294967296.0, zrtWord32, 4, kBad, 0},
      {9.2233720368547758e18, zrtInt64, 8, kBad, 0},  // 2^63 is one past the largest int64
      {NAN, zrtInt32, 4, kBad, 0},
      {1.23456, zrtCurrency, 8, 0, 12346},  // 12345.6 rounds to 12346
      {0.03125, zrtCurrency, 8, 0, 312},    // 1/32 = 312.5 ten-thousandths exactly: tie to even 312
      {0.09375, zrtCurrency, 8, 0, 938},    // 3/32 = 937.5: tie to even 938
      {1e300, zrtCurrency, 8, kBad, 0},     // beyond the 64-bit range
  };
  for (const auto& c : cases) {
    Bytes dst(c.len, 0);
    EXPECT_EQ(Conv(Of<double>(c.v), zrtDouble, dst, c.d), c.code) << c.v;
    if (c.code == 0) {
      // The destination type selects how the bytes are read: 4294967295 in a zrtWord32 field would
      // come out as -1 if read as int32.
      int64_t got = c.len == 4 ? (c.d == zrtWord32 ? int64_t{As<uint32_t>(dst)} : As<int32_t>(dst))
                               : As<int64_t>(dst);
      EXPECT_EQ(got, c.expected) << c.v;
    }
  }
  Bytes s(4), d(8);
  // The largest finite single is about 3.4028e38, so 3.5e38 is out of range and 3.3e38 is not.
  // Unlike integers, a double may lose precision on the way to a single.
  EXPECT_EQ(Conv(Of<double>(3.5e38), zrtDouble, s, zrtSingle), kBad);
  EXPECT_EQ(Conv(Of<double>(3.3e38), zrtDouble, s, zrtSingle), 0);
  EXPECT_EQ(Conv(Of<float>(0.1f), zrtSingle, d, zrtDouble), 0);
  // Widening is exact, so the result equals the single nearest to 0.1 and not the double 0.1.
  EXPECT_EQ(As<double>(d), static_cast<double>(0.1f));
  Bytes cur = Of<int64_t>(12345), dbl(8);
  EXPECT_EQ(Conv(cur, zrtCurrency, dbl, zrtDouble), 0);
  EXPECT_DOUBLE_EQ(As<double>(dbl), 1.2345);
}

TEST(ConvertDates, DaysTimesAndStamps) {
  Bytes stamp(8), time(4), date(4);
  // A time holds milliseconds since midnight, and 12 * 3600 * 1000 gives 43200000. Having no date
  // of its own, it is placed on day 693594, which the split back into a date shows again.
  EXPECT_EQ(Conv(Of<int32_t>(43200000), zrtTime, stamp, zrtDateTime), 0);  // noon
  EXPECT_EQ(As<double>(stamp), 693594.5 * 86400000.0);  // 30 Dec 1899 at noon
  EXPECT_EQ(Conv(stamp, zrtDateTime, time, zrtTime), 0);
  EXPECT_EQ(As<int32_t>(time), 43200000);
  EXPECT_EQ(Conv(stamp, zrtDateTime, date, zrtDate), 0);
  EXPECT_EQ(As<int32_t>(date), 693594);
  EXPECT_EQ(Conv(Of<int32_t>(730120), zrtDate, stamp, zrtInterval), 0);
  EXPECT_EQ(As<double>(stamp), 730120.0 * 86400000.0);
  // Dividing 1e300 by 86400000 leaves a day number far beyond 32 bits, so the call must refuse it
  // before narrowing.
  EXPECT_EQ(Conv(Of<double>(1e300), zrtDateTime, date, zrtDate), kBad);  // no such day number
}

// A stamp split back into day and time keeps every millisecond: the time is
// what is left of the stamp after its whole days, not a fraction of a day
// multiplied up again (which loses a millisecond to rounding).
TEST(ConvertDates, StampToTimeKeepsEveryMillisecond) {
  // The stamps are whole milliseconds far below 2^53, so a double holds them exactly and the
  // comparison needs no tolerance.
  struct Case { double stamp; int32_t day, time; } cases[] = {
      // by hand: 738000 * 86400000 + 43200001 (29 July 2021, 12:00:00.001)
      {63763243200001.0, 738000, 43200001},
      // by hand: 693594 * 86400000 + 997 (30 December 1899, 00:00:00.997)
      {59926521600997.0, 693594, 997},
      // by hand: 738000 * 86400000 + 1 (one millisecond after midnight)
      {63763200000001.0, 738000, 1},
      // by hand: 1 * 86400000 + 86399999 (day 1, 23:59:59.999)
      {172799999.0, 1, 86399999},
  };
  for (const auto& c : cases) {
    Bytes time(4), date(4);
    EXPECT_EQ(Conv(Of<double>(c.stamp), zrtDateTime, time, zrtTime), 0);
    EXPECT_EQ(As<int32_t>(time), c.time) << c.stamp;
    // The same stamp is passed as zrtInterval here and as zrtDateTime above, which shows that both
    // types count milliseconds in the same way.
    EXPECT_EQ(Conv(Of<double>(c.stamp), zrtInterval, date, zrtDate), 0);
    EXPECT_EQ(As<int32_t>(date), c.day) << c.stamp;
  }
}

TEST(ConvertTexts, ToNumbersAndBooleans) {
  Bytes i32(4), b(1), d(8), w16(2), c(8);
  EXPECT_EQ(Conv(Short("1,234", 10), zrtShortString, i32, zrtInt32), 0);
  EXPECT_EQ(As<int32_t>(i32), 1234);
  EXPECT_EQ(Conv(Short("abc", 10), zrtShortString, i32, zrtInt32), kBad);
  // 2147483648 is 2^31, one past the int32 maximum; the most negative value, -2147483648, is still
  // accepted below.
  EXPECT_EQ(Conv(Short("2147483648", 10), zrtShortString, i32, zrtInt32), kBad);
  EXPECT_EQ(Conv(Null("-2147483648", 12), zrtNullString, i32, zrtInt32), 0);
  EXPECT_EQ(As<int32_t>(i32), INT32_MIN);
  EXPECT_EQ(Conv(Short("65535", 10), zrtShortString, w16, zrtWord16), 0);
  EXPECT_EQ(Conv(Short("65536", 10), zrtShortString, w16, zrtWord16), kBad);
  // 4294967297 is 2^32 + 1, so the low 32 bits give 1. Only the 32-bit unsigned destination wraps
  // like this here; 65536 for zrtWord16 is refused above.
  EXPECT_EQ(Conv(Short("4294967297", 12), zrtShortString, i32, zrtWord32), 0);  // low 32 bits kept
  EXPECT_EQ(As<uint32_t>(i32), 1u);
  EXPECT_EQ(Conv(Short("1,234.5", 10), zrtShortString, d, zrtDouble), 0);
  EXPECT_EQ(As<double>(d), 1234.5);
  EXPECT_EQ(Conv(Short("0.03125", 10), zrtShortString, c, zrtCurrency), 0);
  EXPECT_EQ(As<int64_t>(c), 312);  // 312.5 ten-thousandths: tie to even
  // Unreadable text raises an exception for a double but returns a code for an integer, so callers
  // converting text must be ready for both.
  EXPECT_THROW(Conv(Short("abc", 10), zrtShortString, d, zrtDouble), EzrConvertError);
  struct B { const char* text; int32_t code; uint8_t value; } bools[] = {
      {"True", 0, 1}, {"FALSE", 0, 0}, {"Y", 0, 1}, {"0", 0, 0}, {"yes", kBad, 0}, {"y", kBad, 0},
  };
  for (const auto& t : bools) {
    // Fills the byte with a value that is neither 0 nor 1, so a row expecting 0 passes only if the
    // conversion really wrote it.
    b[0] = 0x55;
    EXPECT_EQ(Conv(Short(t.text, 10), zrtShortString, b, zrtBoolean), t.code) << t.text;
    if (t.code == 0) {
      EXPECT_EQ(b[0], t.value) << t.text;
    }
  }
}

TEST(ConvertTexts, BetweenTextTypesWithCutAnd1252) {
  Bytes w(22), s3(4), n(11), s(21);
  EXPECT_EQ(Conv(Short("ab", 20), zrtShortString, w, zrtWideString), 0);
  EXPECT_EQ(w, Wide(u"ab", 10));
  // Text that is too long is cut to the destination's three characters and still counts as
  // success.
  EXPECT_EQ(Conv(Short("abcdef", 20), zrtShortString, s3, zrtShortString), 0);
  EXPECT_EQ(s3, Short("abc", 3));
  EXPECT_EQ(Conv(Wide(u"\u20ACx\u4E00", 10), zrtWideString, n, zrtNullString), 0);
  EXPECT_EQ(n, Null("\x80x?", 10));  // euro to 1252 0x80, CJK has no 1252 character
  Bytes ch(1), wc(2);
  EXPECT_EQ(Conv(Short("\x80x", 5), zrtShortString, ch, zrtChar), 0);
  EXPECT_EQ(ch[0], 0x80);  // the first character as it is
  EXPECT_EQ(Conv(Short("\x80x", 5), zrtShortString, wc, zrtWideChar), 0);
  // The euro sign is U+20AC, stored with its low byte first as AC 20.
  EXPECT_EQ(wc, Bytes({0xAC, 0x20}));  // the euro sign through 1252
  EXPECT_EQ(Conv(Null("\x80", 10), zrtNullString, w, zrtWideString), 0);
  EXPECT_EQ(w, Wide(u"\u20AC", 10));
  // A length byte beyond the field's own length is not followed.
  Bytes corrupt = Short("abc", 3);
  // The length byte now claims 200 characters although only three follow. The field length caps
  // it, so the result is still "abc" and no bytes past the source are read as text.
  corrupt[0] = 200;
  EXPECT_EQ(Conv(corrupt, zrtShortString, s, zrtShortString), 0);
  EXPECT_EQ(s, Short("abc", 20));
}

TEST(ConvertSmallTypes, BooleanAndCharacterSources) {
  Bytes ch(1), s(3), cur(8), i16(2), b(1), wc(2);
  EXPECT_EQ(Conv(Bytes{1}, zrtBoolean, ch, zrtChar), 0);
  EXPECT_EQ(ch[0], 'Y');
  EXPECT_EQ(Conv(Bytes{0}, zrtBoolean, s, zrtShortString), 0);
  EXPECT_EQ(s, Short("N", 2));
  EXPECT_EQ(Conv(Bytes{1}, zrtBoolean, cur, zrtCurrency), 0);
  EXPECT_EQ(As<int64_t>(cur), 10000);
  EXPECT_EQ(Conv(Bytes{1}, zrtBoolean, i16, zrtInt16), 0);
  EXPECT_EQ(As<int16_t>(i16), 1);
  EXPECT_EQ(Conv(Bytes{'1'}, zrtChar, b, zrtBoolean), 0);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(Conv(Bytes{'x'}, zrtChar, b, zrtBoolean), kBad);
  // A wide character without an 8-bit counterpart succeeds and stores 0, unlike wide text, where
  // the same character becomes a question mark.
  EXPECT_EQ(Conv(Of<uint16_t>(0x4E00), zrtWideChar, ch, zrtChar), 0);
  EXPECT_EQ(ch[0], 0);  // no 8-bit character
  EXPECT_EQ(Conv(Bytes{'q'}, zrtChar, wc, zrtWideChar), 0);
  EXPECT_EQ(As<uint16_t>(wc), u'q');
  Bytes arr{1, 2, 3}, arr2{9, 9, 9, 9, 9};
  // Only the three source bytes are copied into the five-byte destination; the filler value 9
  // makes the untouched tail visible.
  EXPECT_EQ(Conv(arr, zrtByteArray, arr2, zrtByteArray), 0);
  EXPECT_EQ(arr2, (Bytes{1, 2, 3, 9, 9}));  // the rest left as it was
}

// The buffers are real, so the lengths alone cause the refusals: an int32 of 2 bytes, a short
// string with no room even for its length byte, and a wide string with an odd byte count.
TEST(ConvertLengths, LengthsThatDoNotMatchTheTypeAreRefused) {
  Bytes two(2), four(4);
  EXPECT_EQ(ConvertFieldValue(four.data(), two.data(), zrtInt32, zrtInt16, 2, 2).Code(), kBad);
  EXPECT_EQ(ConvertFieldValue(four.data(), four.data(), zrtInt32, zrtShortString, 4, 0).Code(), kBad);
  EXPECT_EQ(ConvertFieldValue(four.data(), four.data(), zrtInt32, zrtWideString, 4, 3).Code(), kBad);
}

TEST(ConvertHelpers, ExtendedRoundTripAndSeparators) {
  // Covers both zeros, a subnormal near the bottom of the range, a value at its top, and 3/7,
  // whose binary digits never end and so fill the whole mantissa.
  const long double values[] = {0.0L, -0.0L, 1.0L, -2.5L, 1e-4950L, 1.189731495357231765e4932L, 3.0L / 7.0L};
  for (long double v : values) {
    unsigned char b[10];
    zr::WriteExtended(b, v);
    EXPECT_EQ(zr::ReadExtended(b), v);
  }
  unsigned char one[10] = {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F};  // 1.0: mantissa 2^63, exponent 16383
  // A hand-built pattern fixes the byte order, which a round trip alone could not do if reading
  // and writing shared the same mistake.
  EXPECT_EQ(zr::ReadExtended(one), 1.0L);
  // Only the commas go; the decimal point stays.
  EXPECT_EQ(RemoveThousandSeparators("1,234,567.5"), "1234567.5");
}

}  // namespace
