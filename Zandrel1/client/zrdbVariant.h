// zrdbVariant: a field value of any kind, as searches and lookups take and
// answer it. Null is the empty alternative.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

using TzrVariant = std::variant<std::monostate, bool, int64_t, double, std::string>;

inline bool zrIsNull(const TzrVariant& v) { return std::holds_alternative<std::monostate>(v); }
