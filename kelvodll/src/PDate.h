// Engine dates.
//
// A date is a plain integer, PDate = yyyymmdd (0 = no date). Many fields and
// operations also take the year-month form yyyymm: a value above 999999 is a
// yyyymmdd date, a value from 1 to 999999 a yyyymm month. Month arithmetic is
// done on PMonth, the number of months since January 1900 (January 1900 = 0).
// No range checks are made: a month 13 or a day 40 stays as given.
//
// Texts are day, month and four-digit year ("dd/mm/yyyy"), or "mm/yyyy" for
// the year-month form.
//
// Thread safety: every function is reentrant.
#pragma once

#include <cstdint>
#include <string>

using PDate = std::int32_t;   // yyyymmdd, or yyyymm; 0 = no date
using PMonth = std::int32_t;  // months since January 1900

// year * 10000 + month * 100 + day, each part taken as an unsigned 16-bit number.
PDate MakeDate(int year, int month, int day);

// The yyyymm form: d / 100 for a yyyymmdd date, else d unchanged.
inline PDate YearMonth(PDate d) { return d > 999999 ? d / 100 : d; }

// yyyymm becomes yyyymm01; 0, yyyymmdd dates and negative values of seven or
// more digits (no yyyymm form, as a damaged field may hold) stay unchanged.
PDate FirstOfMonth(PDate d);

// The month index of either form (20050315 and 200503 both give 1262); 0 for
// anything below 190001. A yyyymmdd date before 1900 is not caught by that
// test: 18991231 gives -1.
inline PMonth ToMonth(PDate d) {
  if (d < 190001) return 0;
  const PDate ym = YearMonth(d);
  return (ym / 100) * 12 + ym % 100 - 22801;
}

// The yyyymm form of a month index (0 gives 190001). Apply FirstOfMonth for a day.
inline PDate FromMonth(PMonth m) { return (m / 12) * 100 + m % 12 + 190001; }

// Today's local calendar date as yyyymmdd.
PDate Today();

// "dd/mm/yyyy" for a yyyymmdd date, "mm/yyyy" for yyyymm, "" for 0. Parts of
// a short value come out as blanks in the same character positions (1000101
// gives "01/01/ 100"); a year beyond 9999 is written whole ("15/03/12345").
std::string DateText(PDate d);

// Reads a date text (blanks around it ignored, at most 63 characters read):
//   two separators   day, month, year                   -> yyyymmdd
//   one separator    month, year                        -> yyyymm
//   otherwise        6 characters mmyyyy -> yyyymm; 8 characters ddmmyyyy
//                    -> yyyymmdd; any other length -> 0
// Every character that is not a decimal digit is a separator. A year below
// 100 becomes 20yy when below 50, else 19yy. Day and month are not checked
// (31/02/2005 gives 20050231). A text whose value does not fit a PDate gives 0.
PDate ParseDate(const char* text);

// Sinking fund factor i / ((1 + i)^n - 1) for n years at the annual fraction
// i (0.05 for 5 %); 0 when (1 + i)^n - 1 is 0.
double SinkingFundFactor(double n, double i);

// Annual equivalent factor: SinkingFundFactor(n, i) + i.
double AnnualEquivalentFactor(double n, double i);
