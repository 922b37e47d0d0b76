/*
 * Lays out period dates by running the DCF's own layout on an empty flow, then discounts the
 * summed values over them. SetPeriods must come first, since it sizes the arrays that the caller
 * fills. NPV and IRR read the same dates and values and share the present-value array, so it holds
 * the figures of whichever wrote it last.
 */
#include "Consolidation.h"

#include <cstdlib>
#include <limits>
#include <vector>

#include "DCF.h"
#include "PDate.h"
#include "RateSearch.h"
#include "parrys.h"

namespace {
double YearsBetween(int32_t first, int32_t date) { return (date - first) * 0.083333333333333333; }
}  // namespace

void PCons::SetPeriods(int startDate, int years, int periodMonths, int quarterMonth, int extraMonths) {
  const int32_t s = ToMonth(startDate);
  std::vector<int32_t>& dates = m_dates.Values();
  dates.clear();
  const int64_t h = static_cast<int64_t>(years) * 12 + extraMonths;
  const bool fits = h >= 1 && h <= kMaxHorizonMonths &&
                    static_cast<int64_t>(s) + h + std::abs(static_cast<int64_t>(periodMonths)) <
                        std::numeric_limits<int32_t>::max();
  if (fits) {
    PDCF layout(nullptr);
    layout.SetLayout(s, years, periodMonths, quarterMonth, extraMonths);
    layout.CreatePoints();
    layout.CondensePeriods();
    for (int i = 0; i < layout.Cashflow().Count(); ++i) dates.push_back(layout.Cashflow().Point(i)->m_date);
    // The extra date is where the horizon ends: 1 year from month 240 in periods of 3 gives 240,
    // 243, 246 and 249, then 252.
    if (QuarterStubMonths(s, quarterMonth) == 0 && !dates.empty()) dates.push_back(dates.back() + periodMonths);
  }
  // Values stay by position, not by date, when the grid changes.
  m_values.Values().resize(dates.size(), 0.0);
  m_presentValues.Values().resize(dates.size(), 0.0);
}

double PCons::NPV(double rate) {
  const std::vector<int32_t>& dates = m_dates.Values();
  const std::vector<double>& values = m_values.Values();
  std::vector<double>& pv = m_presentValues.Values();
  double sum = 0.0;
  for (size_t i = 0; i < dates.size() && i < values.size(); ++i) {
    pv[i] = i == 0 ? values[i] : values[i] * PresentValue(YearsBetween(dates[0], dates[i]), rate);
    sum += pv[i];
  }
  return sum;
}

double PCons::IRR() {
  const std::vector<int32_t>& dates = m_dates.Values();
  const std::vector<double>& values = m_values.Values();
  std::vector<PTimedAmount> flow;
  flow.reserve(dates.size());
  for (size_t i = 0; i < dates.size() && i < values.size(); ++i)
    flow.push_back({YearsBetween(dates[0], dates[i]), values[i]});
  const std::optional<double> rate = SolveRateForValue(flow, 0.0, RateLimitsFrom(m_options));
  m_irrFound = rate.has_value();
  // Without a rate the present values stay as they were.
  if (!rate) return 0.0;
  NPV(*rate);  // the present values of the rate found
  return *rate * 100.0;
}
