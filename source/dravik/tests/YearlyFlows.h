// Yearly discounting worked out independently of the engine, for checking
// its DCF figures: flow k falls due at k years.
#ifndef DRAVIK_TESTS_YEARLYFLOWS_H
#define DRAVIK_TESTS_YEARLYFLOWS_H

#include <cmath>
#include <cstddef>
#include <vector>

// Present value at `ratePercent` of yearly flows flow[0..n] (flow k at k years).
inline double YearlyPV(const std::vector<double>& flow, double ratePercent) {
  double s = 0;
  for (size_t k = 0; k < flow.size(); ++k) s += flow[k] * std::pow(1 + ratePercent / 100, -double(k));
  return s;
}

// The rate (percent) at which YearlyPV is 0, by bisection between -90% and
// 200% (the flows here change sign once).
inline double YearlyIRR(const std::vector<double>& flow) {
  double lo = -90, hi = 200;
  const bool rising = YearlyPV(flow, lo) < YearlyPV(flow, hi);
  for (int i = 0; i < 200; ++i) {
    const double mid = (lo + hi) / 2;
    if ((YearlyPV(flow, mid) < 0) == rising) lo = mid;
    else hi = mid;
  }
  return (lo + hi) / 2;
}

#endif  // DRAVIK_TESTS_YEARLYFLOWS_H
