// Locale-free display and entry of numbers in the program's forms and grids.
//
// The formats are the few pictures the forms use:
//   ","            -> grouped, no decimals ("1,250,000"); ",0" is the same
//   ",0.000"       -> grouped with three decimals ("1,500.000")
//   "0", "0.000"   -> plain with that many decimals
//   "0.000%"       -> three decimals and a percent sign (the value is a
//                     percentage already: 6.5 shows "6.500%")
//   "#,##0;(#,##0)" -> grouped, no decimals, negatives in parentheses
//   "%.2f", "%.0f", "%.3f%%" -> printf pictures: decimals, optional "%"
// Digits, the decimal point "." and the grouping "," never depend on the
// process locale. Formatting and parsing are pure functions, safe from any
// thread.

#ifndef KELVO_NUMBERFORMAT_H
#define KELVO_NUMBERFORMAT_H

#include <QString>
#include <optional>

namespace kelvo {

// `value` shown with `format` (above). An unknown picture shows the value
// with up to 15 significant digits.
QString FormatNumber(double value, const QString& format);

// The number in `text` as typed or as shown: blanks, grouping commas and a
// trailing "%" are ignored and "(x)" means -x. Empty text reads 0. Nullopt
// when the text is not a number, and when a comma does anything but group
// the whole part in threes ("1,5", "1,50", "1234,567", "1.5,000").
std::optional<double> ParseNumber(const QString& text);

// True when `number` holds no comma, or when its commas only group its
// whole part in threes ("1,000", "-12,500.50", "1,000,000."); false for
// "1,5", "1,50", "1234,567", "1.000,50", "1,000e3" and ",5". The one comma
// rule of typed figures: number boxes and cells (ParseNumber) and the
// numbers in a rent step's amount (RentStepText.h).
bool CommasSeparateThousands(const QString& number);

}  // namespace kelvo

#endif  // KELVO_NUMBERFORMAT_H
