// The figures the program takes for what a user types or imports: the
// record editors' boxes and cells, the tenant schedule, the CSV import and
// the PISCES reader check against the same ranges (and the imports take the
// range of each record field from EditorRange below), so a figure one of
// them refuses is refused by all. Pure constants and functions, safe from
// any thread.

#ifndef KELVO_FIGURERANGES_H
#define KELVO_FIGURERANGES_H

#include <QString>
#include <cstring>

#include "KelvoDLL.h"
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
// A head lease's review frequency, in years (the lease editor's box).
inline constexpr TNumberRange kLeaseReviewFrequencyRange{0, 999, false};
// The DCF's term, in years and months beside them: no longer than the
// engine lays out (kMaxDCFHorizonMonths, 100 years and 11 months).
inline constexpr TNumberRange kDCFYearsRange{0, kMaxDCFHorizonMonths / 12, false};
inline constexpr TNumberRange kDCFMonthsRange{0, 11, false};

// A Cost record's Amount (and FutureValue) is a percentage for an annual
// percentage (Type 1) and for a loan given as a percentage of the price
// (Flags bit 2), an amount otherwise: the cost editor shows it so.
inline bool CostAmountIsPercent(int type, int flags) { return type == 1 || (flags & 2) != 0; }

// The range the editor of a record field takes, by the record's table
// ("Tenant") and the field's name, a numbered field by its base ("Area7"
// as "Area"); null for a field this list does not bound (texts, flags,
// kinds, dates). The list holds every figure an import fills; a Cost's
// Amount is listed as an amount, CostAmountIsPercent saying when it is not.
inline const TNumberRange* EditorRange(const char* table, const char* field) {
  static constexpr struct {
    const char* table;
    const char* field;
    const TNumberRange* range;
  } kFields[] = {
      {"Property", "SingleYield", &kPercentRange},   {"Property", "SinkingFund", &kPercentRange},
      {"Property", "TaxRate", &kPercentRange},       {"Property", "PurchAmount", &kAmountRange},
      {"Property", "DCFYears", &kDCFYearsRange},     {"Property", "DCFMonths", &kDCFMonthsRange},
      {"Property", "DiscountRate", &kPercentRange},  {"Property", "PurchasePrice", &kAmountRange},
      {"Tenant", "CurrentRent", &kAmountRange},      {"Tenant", "TotERV", &kAmountRange},
      {"Tenant", "Gearing", &kPercentRange},         {"Tenant", "GrowthRate", &kPercentRange},
      {"Tenant", "Frequency", &kReviewFrequencyRange}, {"Tenant", "ActionPerc", &kPercentRange},
      {"Tenant", "Area", &kAmountRange},             {"Tenant", "Rate", &kAmountRange},
      {"Tenant", "ERV", &kAmountRange},              {"Captype", "CurrentRate", &kPercentRange},
      {"Captype", "ReversionaryRate", &kPercentRange}, {"Captype", "ExcessRate", &kPercentRange},
      {"Lease", "FixedRate", &kPercentRange},        {"Lease", "BasicHeadRent", &kAmountRange},
      {"Lease", "Allowance", &kAmountRange},         {"Lease", "Frequency", &kLeaseReviewFrequencyRange},
      {"Cost", "Amount", &kAmountRange},             {"Cost", "DiscountRate", &kPercentRange},
  };
  size_t base = std::strlen(field);
  while (base > 0 && field[base - 1] >= '0' && field[base - 1] <= '9') --base;
  for (const auto& f : kFields)
    if (std::strcmp(f.table, table) == 0 && std::strlen(f.field) == base && std::strncmp(f.field, field, base) == 0)
      return f.range;
  return nullptr;
}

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
