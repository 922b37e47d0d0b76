// zrdbFilterText: a dataset's filter text turned into the expression buffer
// of the engine's expression filter (zrsdFilter.h has the buffer layout).
//
// Filter text:
//   expression  := term { OR term }
//   term        := factor { AND factor }
//   factor      := NOT factor | comparison
//   comparison  := operand [ (= <> < > <= >=) operand ] | operand IS [NOT] NULL
//   operand     := ( expression ) | field | 'text' | number | TRUE | FALSE | NULL
//   field       := name | [name with blanks]
// Keywords ignore case. A text literal doubles a quote to hold one. "= NULL"
// and "<> NULL" test for blank and not blank. A text literal ending in "*"
// compares only the leading characters (prefix), unless foNoPartialCompare.
// With foCaseInsensitive every text comparison ignores case. Numbers are read
// with "." as the decimal separator whatever the locale; dates, times and
// date-times are written as 'yyyy-mm-dd', 'hh:mm[:ss[.zzz]]' and
// 'yyyy-mm-dd hh:mm[:ss[.zzz]]'.
//
// A literal takes the type of the field it is compared with, so 'abc' against
// an integer field is refused, as is a field whose type cannot be filtered.
// Bad text raises EzrDatabaseError without a code, naming what is wrong and
// where; nothing is ever read outside the text.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zrdbFieldTypes.h"
#include "zrdbVariant.h"

enum TFilterOption : uint8_t { foCaseInsensitive = 1, foNoPartialCompare = 2 };

// The logical type code of the expression buffer that stands for a dataset
// field type (0 = none).
int zrFilterLogicalType(TFieldType type);

struct TzrFilterField {
  int fieldNumber = 0;  // from 1
  TFieldType dataType = ftUnknown;
};
// Answers the field of a name (the dataset's rule for matching names); false
// when there is no such field.
using TzrFilterFieldResolver = std::function<bool(std::string_view name, TzrFilterField& field)>;

// The expression buffer for a filter text (options: TFilterOption bits). An
// empty or blank text gives an empty buffer (no filter).
std::vector<uint8_t> zrBuildFilterExpression(std::string_view text, uint8_t options,
                                             const TzrFilterFieldResolver& resolveField);

// One key field of a search and the value it must equal.
struct TzrLocateKey {
  TzrFilterField field;
  TzrVariant value;  // null: the field must be blank
};

// The expression buffer of a search: one equality per key field, joined by
// AND. caseInsensitive: text comparisons ignore case. partialKey: the last
// key, when it is a text, matches values that begin with it. A value is taken
// in the field's type (numbers written in text, "true"/"false" for Booleans);
// one that does not suit it raises EzrDatabaseError without a code.
std::vector<uint8_t> zrBuildLocateExpression(std::span<const TzrLocateKey> keys, bool caseInsensitive,
                                             bool partialKey);

// Deepest nesting of parentheses and NOT a filter text may use.
inline constexpr int kzrMaxFilterTextDepth = 100;
