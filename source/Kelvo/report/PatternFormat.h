// Number format patterns of report templates, independent of the process
// locale (point for decimals, comma for thousands):
//
//   0      a digit, always shown        #     a digit, shown when significant
//   .      the decimal point            ,     thousands separators (anywhere
//                                              in the integer part)
//   ;      separates the sections positive;negative;zero;missing. With one
//          section a negative value gets a leading "-"; the negative section
//          formats the absolute value, so "#,##0;(#,##0)" brackets negatives.
//          The fourth section is the text of a figure that has no value (a
//          yield or IRR the engine could not find): "0.00%;-0.00%;0.00%;n/a".
//   any other character, or text in quotes, is copied as it stands ("0.00%").
//
// An empty pattern gives the shortest exact text of the value.

#ifndef KELVO_REPORT_PATTERNFORMAT_H
#define KELVO_REPORT_PATTERNFORMAT_H

#include <QString>

QString FormatPattern(double value, const QString& pattern);
// The text of a missing figure: the pattern's fourth section, else empty.
QString FormatMissing(const QString& pattern);

#endif  // KELVO_REPORT_PATTERNFORMAT_H
