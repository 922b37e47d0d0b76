// Column definitions, index segments and value <-> stored-field conversion.
#include "zrsqlFieldDefs.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "zrllCollation.h"
#include "zrsdConvert.h"
#include <climits>
#include "zrsqlBase.h"
#include "zrsqlExprEval.h"
#include "zrsqlNames.h"
#include "zrsqlProxies.h"
#include "zrsdTextFit.h"

namespace {

// The string types whose units are their length.
bool IsVarStringType(TzrFieldType t) { return t == zrtShortString || t == zrtNullString || t == zrtWideString; }

// The day number a DATE field stores for 30 December 1899, day 0 of a DateTime value. Adding it
// turns a value's day into the stored number, subtracting it goes back: day 1 is stored as 693595.
constexpr double kDayOf30Dec1899 = 693594.0;
// A TIME field stores milliseconds since midnight; dividing by this gives the fraction of a day.
constexpr double kMsPerDay = 86400000.0;


}  // namespace

// Also the first gate in zrSqlVariantToFieldBuffer, which has no stored form for these three BLOB
// types.
bool zrSqlIsSortableFieldType(TzrFieldType t) {
  return t != zrtBlob && t != zrtBlobMemo && t != zrtBlobGraphic;
}

namespace {
// Shared by the whole process and atomic because threads may read it while it is being set. No
// other data hangs on it, so the relaxed load is enough.
std::atomic<bool> g_resultsKeepNumbering{false};
}  // namespace

// A self-numbering or revision column becomes a plain 32-bit unsigned one in a result. All three
// types have the same stored form, so the numbers keep their full range.
TzrFieldType zrSqlResultFieldType(TzrFieldType t) {
  if (g_resultsKeepNumbering.load(std::memory_order_relaxed)) return t;
  return t == zrtAutoInc || t == zrtRecRev ? zrtWord32 : t;
}

void TEST_zrSqlResultsKeepNumbering(bool keep) { g_resultsKeepNumbering.store(keep); }

// --- TzrSqlFieldDefList ------------------------------------------------------------------

void TzrSqlFieldDefList::AddField(const std::string& name, const std::string& description, TzrFieldType type,
                                  int32_t units, int32_t decimals, bool required, int32_t defaultKind,
                                  const TzrSqlVariant* defaultValue) {
  Item item;
  item.name = name;
  item.description = description;
  item.fieldType = type;
  // A variable-length string declared without a length gets 255. A byte array with 0 units keeps
  // 0, since it is not one of the string types tested.
  item.units = IsVarStringType(type) && units == 0 ? 255 : units;
  item.decimals = decimals;
  item.required = required;
  item.defaultKind = defaultKind;
  // The value is copied into the item. Without one the item's default stays empty, which
  // AddToDictionary tests for.
  if (defaultValue) item.defaultValue = *defaultValue;
  items_.push_back(std::move(item));
}

// Only the floating and currency types report their decimals; for other types the stored number is
// ignored.
int32_t TzrSqlFieldDefList::GetDecimals(int32_t i) const {
  const Item& it = (*this)[i];
  switch (it.fieldType) {
    case zrtSingle: case zrtDouble: case zrtExtended: case zrtCurrency: return it.decimals;
    default: return 0;
  }
}

// What a column reports can differ from what it was given: single characters report 1 and AutoInc
// 10, and types without a length report 0 whatever the item holds.
int32_t TzrSqlFieldDefList::GetUnits(int32_t i) const {
  const Item& it = (*this)[i];
  switch (it.fieldType) {
    case zrtChar: case zrtWideChar: return 1;
    case zrtAutoInc: return 10;
    case zrtByteArray: case zrtShortString: case zrtNullString: case zrtWideString: return it.units;
    default: return 0;
  }
}

void TzrSqlFieldDefList::MergeTypes(const TzrSqlFieldDefList& other) {
  // Checked before anything is changed. A longer list is accepted, and its surplus columns are
  // ignored.
  if (other.Count() < Count()) throw EzrSqlError("Internal error: column lists of different length");
  for (int32_t i = 0; i < Count(); ++i) {
    Item& it = items_[static_cast<size_t>(i)];
    // zrSqlCombineFieldTypes is not symmetric: the type reached so far must stay the first
    // argument, and the order in which lists are merged can matter.
    it.fieldType = zrSqlCombineFieldTypes(it.fieldType, other.GetFieldType(i));
    // Judged by the combined type, and lengths only grow: 10 merged with 25 gives 25, and 25
    // merged with 10 stays 25.
    if (it.fieldType == zrtByteArray || IsVarStringType(it.fieldType)) it.units = std::max(it.units, other.GetUnits(i));
  }
}

void TzrSqlFieldDefList::AddToDictionary(TzrDataDictionary& dict, bool withRequired, bool withDefaults) const {
  for (int32_t i = 0; i < Count(); ++i) {
    const Item& it = (*this)[i];
    TzrFieldDescriptor* f =
        dict.AddField(it.name, it.description, it.fieldType, GetUnits(i), GetDecimals(i), withRequired && it.required);
    if (!withDefaults) continue;
    // A kind without a case here leaves the field without a default.
    switch (it.defaultKind) {
      case zrdkValue: {
        if (!it.defaultValue || it.defaultValue->IsNull()) break;  // DEFAULT NULL: no default
        auto* d = static_cast<TzrConstDefaultValueDescriptor*>(f->AddDefaultValue());
        // The buffer takes the length the dictionary gave the new field, not the declared units,
        // because it holds the stored form including any length byte or terminator.
        d->value.assign(static_cast<size_t>(f->length), 0);
        zrSqlVariantToFieldBuffer(*it.defaultValue, f->fieldType, f->length, d->value.data());
        break;
      }
      case zrdkEmpty: f->AddDefaultValue(&TzrEmptyDefaultValueDescriptor::StaticClass()); break;
      case zrdkCurrentDate: case zrdkCurrentTime: case zrdkCurrentTimestamp:
        f->AddDefaultValue(&TzrCurrentDateTimeDefaultValueDescriptor::StaticClass());
        break;
      default: break;
    }
  }
}

// --- Index segments ------------------------------------------------------------------------

void zrSqlAddKeySegments(TzrIndexDescriptor& index, const TzrDataDictionary& dict,
                         const std::vector<TzrIndexFieldDef>& segments) {
  // Segments are appended in the order given, after any the key already has.
  TzrCompKeyDescriptor* key = index.CompKey();
  if (!key) throw EzrSqlError("Internal error: index without a composite key");
  for (const TzrIndexFieldDef& s : segments) {
    // Must come before dict.Field, which is called with this number just below.
    if (s.fieldNumber < 0 || s.fieldNumber >= dict.FieldCount())
      throw EzrSqlError("Internal error: key segment on field " + std::to_string(s.fieldNumber));
    // The text options count only for string fields; on a number, ignoreCase is passed over and a
    // plain key field is added.
    const bool text = IsStringType(dict.Field(s.fieldNumber)->fieldType);
    TzrKeyFieldDescriptor* kf = nullptr;
    // Tested first because the extended descriptor carries ignoreCase as well. The simpler text
    // descriptor serves when ignoring case is all that is asked.
    if (text && s.NeedsExtendedTextKey()) {
      auto* e = static_cast<TzrExtTextKeyFieldDescriptor*>(
          key->AddKeyField(s.fieldNumber, &TzrExtTextKeyFieldDescriptor::StaticClass()));
      e->ignoreCase = s.ignoreCase;
      e->ignoreKanaType = s.ignoreKanaType;
      e->ignoreNonSpace = s.ignoreNonSpace;
      e->ignoreSymbols = s.ignoreSymbols;
      e->ignoreWidth = s.ignoreWidth;
      e->stringSort = s.useStringSort;
      // Locale 0 means none was given, and the descriptor keeps the one it started with.
      if (s.locale != 0) e->locale = s.locale;
      kf = e;
    } else if (text && s.ignoreCase) {
      auto* t = static_cast<TzrTextKeyFieldDescriptor*>(
          key->AddKeyField(s.fieldNumber, &TzrTextKeyFieldDescriptor::StaticClass()));
      t->ignoreCase = true;
      kf = t;
    } else {
      kf = key->AddKeyField(s.fieldNumber);
    }
    // The segment says descending while the descriptor says ascending, hence the negation.
    kf->ascending = !s.descending;
  }
}

// --- Values and stored fields ----------------------------------------------------------

namespace {

[[noreturn]] void OutOfRange(TzrFieldType type, const TzrSqlVariant& value) {
  zrSqlStatementError("Value out of range for field of type" + SqlTypeName(type, 0, 0) + ": " + value.AsString());
}

// The value as an integer for an integer field: fractions round to the
// nearest, a half to the even neighbour; texts must read as numbers.
int64_t IntegerOf(const TzrSqlVariant& v, TzrFieldType type) {
  if (v.IsInteger() || v.Kind == TzrSqlKind::Boolean) return v.Int;
  double d = 0;
  if (v.Kind == TzrSqlKind::Currency) {
    // Currency is held in ten-thousandths: 25000 is 2.5 and rounds to 2, while 35000 is 3.5 and
    // rounds to 4.
    d = static_cast<double>(v.Int) / 10000.0;
  } else if (v.Kind == TzrSqlKind::String || v.Kind == TzrSqlKind::WideString) {
    try {
      d = v.AsDouble();
    } catch (const EzrSqlError&) {
      // Replaces the general conversion error with one that names the text and says that an
      // integer was expected.
      throw EzrSqlError("'" + v.AsString() + "' is not a valid integer value");
    }
  } else {
    d = v.AsDouble();
  }
  const double r = zrSqlRoundHalfEven(d);
  // Written as a negated range test so that NaN, for which both comparisons are false, is refused
  // too. The upper bound is exclusive because 2^63 is a double but no longer fits int64_t.
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) OutOfRange(type, v);
  return static_cast<int64_t>(r);
}

// Days since 30 December 1899 (time as fraction) of a date-time value or a
// text that reads as one.
double DaysOf(const TzrSqlVariant& v) {
  // A text goes through the same conversion as CAST to a timestamp, so both accept the same
  // spellings. A plain number is taken as a count of days.
  if (v.Kind == TzrSqlKind::String || v.Kind == TzrSqlKind::WideString) return zrSqlCast(v, zrtDateTime, 0).Real;
  return v.Kind == TzrSqlKind::DateTime ? v.Real : v.AsDouble();
}

template <class T>
void Store(uint8_t* dst, T v) {
  // Copying bytes instead of assigning through a cast pointer allows dst to be at any alignment
  // within a record.
  std::memcpy(dst, &v, sizeof v);
}

// The characters of a text of size characters that go into a field with
// room for room of them: all, or the error when they do not fit and the
// text must not be cut.
size_t FitText(size_t size, int32_t room, TzrSqlTextFit fit) {
  // A length of 0 makes the callers pass a room of -1, which would turn into a huge size without
  // the max.
  const auto r = static_cast<size_t>(std::max(room, 0));
  if (size > r && fit == TzrSqlTextFit::Refuse)
    throw EzrSqlProxyException(zrTextTooWideText(size, r));
  return std::min(size, r);
}

[[noreturn]] void InvalidChar() { throw EzrSqlProxyException(kzrInvalidCharFormatText); }

}  // namespace

void zrSqlVariantToFieldBuffer(const TzrSqlVariant& value, TzrFieldType type, int32_t length, uint8_t* dst,
                               TzrSqlTextFit fit) {
  if (value.IsNull()) throw EzrSqlError("Internal error: NULL has no stored form");
  // An interval counts as sortable but has no stored form either, so it is named separately.
  if (!zrSqlIsSortableFieldType(type) || type == zrtInterval)
    throw EzrSqlError("Internal error: no stored form for this field type");
  // Clearing first supplies the zero that ends a string and the padding after short values. dst
  // must have room for length bytes, and length must cover the type, because the numeric cases
  // write their full width regardless of it.
  std::memset(dst, 0, static_cast<size_t>(length));
  // Rounds first and checks the range afterwards, before any narrowing cast. For a BYTE, 254.5
  // becomes 254 and fits, while 255.5 becomes 256 and is refused.
  auto ranged = [&](int64_t lo, int64_t hi) {
    const int64_t i = IntegerOf(value, type);
    if (i < lo || i > hi) OutOfRange(type, value);
    return i;
  };
  switch (type) {
    case zrtBoolean: dst[0] = value.AsBoolean() ? 1 : 0; return;
    case zrtChar: {
      const std::string t = value.AsString();
      // An empty text is what a CHAR field holding no character reads as,
      // and goes back in as that.
      if (t.size() > 1 && fit == TzrSqlTextFit::Refuse) InvalidChar();
      dst[0] = t.empty() ? 0 : static_cast<uint8_t>(t[0]);
      return;
    }
    case zrtWideChar: {
      // Text of one byte per character is widened from code page 1252; a value that is already
      // wide is taken as it is.
      const std::u16string w = value.Kind == TzrSqlKind::WideString ? value.Wide : zr::Cp1252ToWide(value.AsString());
      if (w.size() > 1 && fit == TzrSqlTextFit::Refuse) InvalidChar();
      Store<char16_t>(dst, w.empty() ? u'\0' : w[0]);
      return;
    }
    case zrtByte: dst[0] = static_cast<uint8_t>(ranged(0, 255)); return;
    case zrtInt8: dst[0] = static_cast<uint8_t>(static_cast<int8_t>(ranged(-128, 127))); return;
    case zrtWord16: Store<uint16_t>(dst, static_cast<uint16_t>(ranged(0, 65535))); return;
    case zrtInt16: Store<int16_t>(dst, static_cast<int16_t>(ranged(-32768, 32767))); return;
    case zrtWord32: case zrtAutoInc: case zrtRecRev:
      Store<uint32_t>(dst, static_cast<uint32_t>(ranged(0, 4294967295LL)));
      return;
    case zrtInt32: Store<int32_t>(dst, static_cast<int32_t>(ranged(INT32_MIN, INT32_MAX))); return;
    // Needs no further range check, because IntegerOf already ensures a 64-bit result.
    case zrtInt64: Store<int64_t>(dst, IntegerOf(value, type)); return;
    case zrtSingle: {
      const double d = value.AsDouble();
      // Checked before the cast because a larger double, such as 1e39, has no float to become.
      if (std::fabs(d) > 3.4028234663852886e38) OutOfRange(type, value);
      Store<float>(dst, static_cast<float>(d));
      return;
    }
    case zrtDouble: Store<double>(dst, value.AsDouble()); return;
    case zrtExtended: zr::WriteExtended(dst, static_cast<long double>(value.AsDouble())); return;
    case zrtCurrency: {
      // A currency value already has the stored scale, so it is copied exactly; going through
      // double could lose digits of large amounts.
      if (value.Kind == TzrSqlKind::Currency) {
        Store<int64_t>(dst, value.Int);
        return;
      }
      // Any other value is scaled to ten-thousandths and rounded: 1.5 is stored as 15000.
      const double scaled = zrSqlRoundHalfEven(value.AsDouble() * 10000.0);
      if (!(scaled >= -9223372036854775808.0 && scaled < 9223372036854775808.0)) OutOfRange(type, value);
      Store<int64_t>(dst, static_cast<int64_t>(scaled));
      return;
    }
    // Dates and times are stored as the day and time of day of the value's
    // time stamp, so that each reads back as exactly the value its literal
    // gives.
    case zrtDate: {
      int64_t day = 0, ms = 0;
      // Only the day is kept; the time of day is dropped.
      zrSqlSplitDateTime(DaysOf(value), day, ms);
      double days = static_cast<double>(day) + kDayOf30Dec1899;
      // The first storable day is 1. Under Cut an earlier day is raised to it, under Refuse it
      // reaches the range error below. A day that is too late is an error either way.
      if (days < 1 && fit == TzrSqlTextFit::Cut) days = 1;
      if (!(days >= 1 && days <= INT32_MAX)) OutOfRange(type, value);
      Store<int32_t>(dst, static_cast<int32_t>(days));
      return;
    }
    case zrtTime: {
      int64_t day = 0, ms = 0;
      // Here the day is dropped instead: noon of any day is stored as 43200000.
      zrSqlSplitDateTime(DaysOf(value), day, ms);
      Store<int32_t>(dst, static_cast<int32_t>(ms));
      return;
    }
    case zrtDateTime: Store<double>(dst, zrSqlDateTimeToStamp(DaysOf(value))); return;
    case zrtShortString: {
      const std::string t = value.AsString();
      // One byte of the field holds the count, so a length of 11 leaves room for 10 characters.
      // The count must itself fit that byte.
      const size_t n = FitText(t.size(), length - 1, fit);
      dst[0] = static_cast<uint8_t>(n);
      std::memcpy(dst + 1, t.data(), n);
      return;
    }
    case zrtNullString: {
      const std::string t = value.AsString();
      // The last byte is kept free: it stays zero from the clearing above and ends the text.
      std::memcpy(dst, t.data(), FitText(t.size(), length - 1, fit));
      return;
    }
    case zrtWideString: {
      const std::u16string w = value.Kind == TzrSqlKind::WideString ? value.Wide : zr::Cp1252ToWide(value.AsString());
      // length is in bytes, at two per character with one character kept for the zero: 22 bytes
      // hold 10 characters.
      const size_t n = FitText(w.size(), length / 2 - 1, fit);
      for (size_t i = 0; i < n; ++i) Store<char16_t>(dst + 2 * i, w[i]);
      return;
    }
    case zrtByteArray: {
      const std::string bytes = value.Kind == TzrSqlKind::Bytes ? value.Str : value.AsString();
      // A longer value is cut to the field without consulting fit; a shorter one keeps the zero
      // padding.
      std::memcpy(dst, bytes.data(), std::min<size_t>(bytes.size(), static_cast<size_t>(length)));
      return;
    }
    default: throw EzrSqlError("Internal error: no stored form for this field type");
  }
}

// Tells beforehand, without writing, whether a text or date would go in whole. The room computed
// here must stay in step with the cases of zrSqlVariantToFieldBuffer. NULL takes no room and fits.
bool zrSqlTextFits(const TzrSqlVariant& value, TzrFieldType type, int32_t length) {
  if (value.IsNull()) return true;
  switch (type) {
    case zrtChar: case zrtShortString: case zrtNullString: {
      const size_t room = type == zrtChar ? 1 : static_cast<size_t>(std::max(length - 1, 0));
      // A wide value is counted in its own characters, without converting it first.
      return (value.Kind == TzrSqlKind::WideString ? value.Wide.size() : value.AsString().size()) <= room;
    }
    case zrtWideChar: case zrtWideString: {
      const size_t room = type == zrtWideChar ? 1 : static_cast<size_t>(std::max(length / 2 - 1, 0));
      return (value.Kind == TzrSqlKind::WideString ? value.Wide.size() : value.AsString().size()) <= room;
    }
    case zrtDate: {
      // Only a real DateTime is tested; a text or number bound for a DATE field answers true.
      if (value.Kind != TzrSqlKind::DateTime) return true;
      int64_t day = 0, ms = 0;
      zrSqlSplitDateTime(value.Real, day, ms);
      // The same lower limit of day 1 that the DATE case above applies.
      return day + static_cast<int64_t>(kDayOf30Dec1899) >= 1;
    }
    default: return true;
  }
}

// Reads an integer field without building a variant. For other types it returns false and leaves
// value and kind untouched.
bool zrSqlFieldBufferInteger(const uint8_t* p, TzrFieldType type, int64_t& value, TzrSqlKind* kind) {
  auto load = [p](auto v) {
    std::memcpy(&v, p, sizeof v);
    // Widening follows the type loaded: four bytes of FF give 4294967295 as Word32 but -1 as
    // Int32.
    return static_cast<int64_t>(v);
  };
  TzrSqlKind k;
  switch (type) {
    case zrtByte: value = p[0], k = TzrSqlKind::UInt8; break;
    case zrtWord16: value = load(uint16_t{}), k = TzrSqlKind::UInt16; break;
    case zrtWord32: case zrtAutoInc: case zrtRecRev: value = load(uint32_t{}), k = TzrSqlKind::UInt32; break;
    case zrtInt8: value = static_cast<int8_t>(p[0]), k = TzrSqlKind::Int8; break;
    case zrtInt16: value = load(int16_t{}), k = TzrSqlKind::Int16; break;
    case zrtInt32: value = load(int32_t{}), k = TzrSqlKind::Int32; break;
    case zrtInt64: value = load(int64_t{}), k = TzrSqlKind::Int64; break;
    default: return false;
  }
  if (kind) *kind = k;
  return true;
}

// The view points into the field buffer itself, so it is valid only while that buffer exists and
// is unchanged.
bool zrSqlFieldBufferText(const uint8_t* p, TzrFieldType type, int32_t length, std::string_view& text) {
  const auto* chars = reinterpret_cast<const char*>(p);
  // The leading count is limited to length - 1, so the view cannot run past the field whatever the
  // count byte says.
  if (type == zrtShortString)
    text = std::string_view(chars + 1, std::min<size_t>(p[0], static_cast<size_t>(std::max(length - 1, 0))));
  else if (type == zrtNullString)  // room for length - 1 characters and the zero after them
    text = std::string_view(chars, strnlen(chars, static_cast<size_t>(std::max(length - 1, 0))));
  else
    return false;
  return true;
}

// Reads back what zrSqlVariantToFieldBuffer stores. The bytes do not show NULL, as a cleared
// integer field reads as 0, so the caller must have settled that before.
TzrSqlVariant zrSqlFieldBufferToVariant(const uint8_t* p, TzrFieldType type, int32_t length) {
  auto load = [p](auto v) {
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  switch (type) {
    case zrtBoolean: return TzrSqlVariant::Boolean(p[0] != 0);
    case zrtChar: return TzrSqlVariant::String(p[0] ? std::string(1, static_cast<char>(p[0])) : std::string());
    case zrtWideChar: {
      const char16_t c = load(char16_t{});
      return TzrSqlVariant::WideString(c ? std::u16string(1, c) : std::u16string());
    }
    case zrtByte: case zrtWord16: case zrtWord32: case zrtAutoInc: case zrtRecRev:
    case zrtInt8: case zrtInt16: case zrtInt32: case zrtInt64: {
      int64_t i = 0;
      TzrSqlKind kind = TzrSqlKind::Int64;
      // The result need not be tested: the case labels above are exactly the types this function
      // accepts.
      zrSqlFieldBufferInteger(p, type, i, &kind);
      return TzrSqlVariant::Integer(i, kind);
    }
    case zrtSingle: return TzrSqlVariant::Single(load(float{}));
    case zrtDouble: return TzrSqlVariant::Float(load(double{}));
    case zrtExtended: return TzrSqlVariant::Float(static_cast<double>(zr::ReadExtended(p)));
    case zrtCurrency: return TzrSqlVariant::Currency(load(int64_t{}));
    // Stored day 693595 comes back as 1.0, which is 31 December 1899.
    case zrtDate: return TzrSqlVariant::DateTime(load(int32_t{}) - kDayOf30Dec1899);
    case zrtTime: return TzrSqlVariant::DateTime(load(int32_t{}) / kMsPerDay);
    case zrtDateTime: return TzrSqlVariant::DateTime(zrSqlStampToDateTime(load(double{})));
    case zrtShortString:
    case zrtNullString: {
      std::string_view text;
      zrSqlFieldBufferText(p, type, length, text);
      return TzrSqlVariant::String(std::string(text));
    }
    case zrtWideString: {
      size_t n = 0;
      // Counts characters up to the first whose two bytes are both zero, or to the end of the
      // field. Both bytes have to be looked at, because a letter such as A has a zero high byte.
      while (n + 1 < static_cast<size_t>(length) / 2 + 1 && 2 * n + 1 < static_cast<size_t>(length) &&
             (p[2 * n] | p[2 * n + 1]))
        ++n;
      return TzrSqlVariant::WideString(zr::ReadWideLE(p, n));
    }
    // Returns the full field length, padding included: two bytes stored in a field of four come
    // back as four.
    case zrtByteArray: return TzrSqlVariant::Bytes(std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(length)));
    default: throw EzrSqlError("Internal error: BLOB values need the table");
  }
}
