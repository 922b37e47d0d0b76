// zrdbVariant: a field value of any kind, as searches and lookups take and
// answer it. Null is the empty alternative.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "zrdbFieldTypes.h"

using TzrVariant = std::variant<std::monostate, bool, int64_t, double, std::string>;

inline bool zrIsNull(const TzrVariant& v) { return std::holds_alternative<std::monostate>(v); }

// --- Values in native form (zrdbFieldTypes.h) ---
// Conversions never depend on the process locale. A value that does not suit
// the type raises EDatabaseError "'<text>' is not a valid <type> value for
// field '<what>'".

// Bytes a value of the type takes in native form (strings: size + 1).
int32_t zrNativeDataSize(TFieldType type, int32_t size);
TzrVariant zrNativeToVariant(TFieldType type, int32_t size, const void* buffer);
void zrVariantToNative(TFieldType type, int32_t size, const TzrVariant& value, void* buffer,
                       const std::string& what);
// Integers plainly, floats with "." and up to 15 significant digits,
// Booleans "True"/"False", null "".
std::string zrVariantToString(const TzrVariant& value);
// Texts are read as numbers ("." decimal point) or Booleans ("true", "yes",
// "t", "y" and their opposites, ignoring case).
int64_t zrVariantToInteger(const TzrVariant& value, const std::string& what);
double zrVariantToFloat(const TzrVariant& value, const std::string& what);
bool zrVariantToBoolean(const TzrVariant& value, const std::string& what);
// Equal 8-bit texts ignoring letter case (Windows-1252 letters).
bool zrSameText(std::string_view a, std::string_view b);
