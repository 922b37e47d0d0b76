// The figures the program takes for what a user types or imports: the
// record editors' boxes and cells, the tenant schedule and the CSV import
// check against the same ranges, so a figure one of them refuses is refused
// by all. Pure constants and functions, safe from any thread.

#ifndef KELVO_FIGURERANGES_H
#define KELVO_FIGURERANGES_H

#include <QString>

#include "NumberFormat.h"

// The figures a number box or cell takes. A double holds 15 significant
// digits: an amount or an area of up to twelve whole digits still keeps the
// three decimals the boxes show exact. A percentage (a rate, a yield, a
// share) goes up to a thousand: compounded over the longest term the engine
// lays out and applied to the greatest amount, such a rate stays within
// what a double holds.
struct TNumberRange {
  double low;
  double high;
  bool percent;  // the bounds are shown with "%"
};
inline constexpr TNumberRange kAmountRange{-999999999999.0, 999999999999.0, false};
inline constexpr TNumberRange kPercentRange{-1000.0, 1000.0, true};
// A tenant's rent review frequency, in years (0: none given).
inline constexpr TNumberRange kReviewFrequencyRange{0, 99, false};

// True when `value` lies within `range` (never for NaN).
inline bool InRange(const TNumberRange& range, double value) {
  return value >= range.low && value <= range.high;
}

// "-1,000% to 1,000%", "-999,999,999,999 to 999,999,999,999".
inline QString RangeText(const TNumberRange& range) {
  const QString unit = range.percent ? QStringLiteral("%") : QString();
  return kelvo::FormatNumber(range.low, QStringLiteral(",0")) + unit + QStringLiteral(" to ") +
         kelvo::FormatNumber(range.high, QStringLiteral(",0")) + unit;
}

// The refusal of `value`, read from `typed`, when it lies outside `range`:
// "'<typed>' is outside the range -1,000% to 1,000%." (a long text shown
// by its start); empty when it lies within.
inline QString OutsideRange(const TNumberRange& range, double value, const QString& typed) {
  if (InRange(range, value)) return QString();
  const QString shown = typed.size() > 24 ? typed.left(21) + QStringLiteral("...") : typed;
  return "'" + shown + "' is outside the range " + RangeText(range) + ".";
}

#endif  // KELVO_FIGURERANGES_H
