#include "RateSearch.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "KelvoDLL.h"
#include "parrys.h"

namespace {

constexpr double kLowestRate = -0.99;   // present values below this overflow over long terms
constexpr double kBracketWidth = 1e-12; // a bracket this narrow holds the root to machine precision

// Grid of trial rates: fine near 0%, where rates of property lie, coarser
// further out. Two roots closer together than the grid are not told apart.
constexpr double kGrid[] = {0.0025, 0.005, 0.01, 0.02, 0.03, 0.04, 0.05, 0.06, 0.07, 0.08, 0.09, 0.10, 0.12,
                            0.14,   0.16,  0.18, 0.20, 0.25, 0.30, 0.35, 0.40, 0.50, 0.60, 0.75, 0.90, 1.00,
                            1.25,   1.50,  1.75, 2.00, 2.50, 3.00, 4.00, 5.00, 7.50, 10.0, 20.0, 50.0, 100.0};

}  // namespace

PRateLimits RateLimitsFrom(PDefaultsInterface* options) {
  if (!options) return {2 * -0.49, 2 * 1.0, 50};
  const double low = std::max(2.0 * options->GetMinIRR() / 100.0, kLowestRate);
  return {low, 2.0 * options->GetMaxIRR() / 100.0, options->GetMaxIRRIterations()};
}

double PresentValueOf(std::span<const PTimedAmount> flow, double rate) {
  double sum = 0.0;
  for (const PTimedAmount& a : flow)
    if (a.amount != 0.0) sum += a.amount * PresentValue(a.years, rate);
  return sum;
}


void PRateGrid::Use(const std::vector<double>& rates, std::span<const PTimedAmount> flow) {
  bool same = rates.size() == m_rates.size() && flow.size() == m_years.size();
  for (size_t k = 0; same && k < rates.size(); ++k) same = SameBits(rates[k], m_rates[k]);
  for (size_t i = 0; same && i < flow.size(); ++i) same = SameBits(flow[i].years, m_years[i]);
  if (same) return;
  m_rates = rates;
  m_years.resize(flow.size());
  for (size_t i = 0; i < flow.size(); ++i) m_years[i] = flow[i].years;
  m_factors.assign(rates.size() * flow.size(), std::numeric_limits<double>::quiet_NaN());
}

double PRateGrid::PresentValueAt(std::span<const PTimedAmount> flow, size_t k) {
  double* factor = &m_factors[k * m_years.size()];
  double sum = 0.0;
  for (size_t i = 0; i < flow.size(); ++i) {
    if (flow[i].amount == 0.0) continue;
    if (std::isnan(factor[i])) factor[i] = PresentValue(m_years[i], m_rates[k]);
    sum += flow[i].amount * factor[i];
  }
  return sum;
}

namespace {

// PresentValueOf(flow, rate) - target, or a figure that answers the two
// questions a bisection trial asks of it alike: its sign, and whether it lies
// within kRateTolerance. The present values are first worked out in double
// precision (std::pow), each within a few units in the last place of the
// extended-precision figure of PresentValue; both sums add the same terms in
// the same order. With the bound B on the difference of the two results
// (their terms' magnitude times (terms + 64) x 2^-50, many times the worst
// case), the double-precision figure is returned when it is further than B
// from 0 and from +-kRateTolerance, which leaves both answers certain; else,
// or when a power leaves the normal range, the exact difference. So the
// trials, and the rate found, are those of the exact figures.
double TrialDifference(std::span<const PTimedAmount> flow, double rate, double target) {
  const double base = 1.0 + rate;
  double sum = 0.0, magnitude = std::fabs(target);
  int terms = 0;
  bool usable = base > 0.0;
  for (size_t i = 0; usable && i < flow.size(); ++i) {
    const PTimedAmount& a = flow[i];
    if (a.amount == 0.0) continue;
    const double p = std::pow(base, a.years);
    usable = a.years <= 400.0 && p > 1e-300 && p < 1e300;  // the exact figure caps the term at 400 years
    const double term = a.amount * (1.0 / p);
    sum += term;
    magnitude += std::fabs(term);
    ++terms;
  }
  const double d = sum - target;
  const double bound = magnitude * (terms + 64) * 0x1p-50;
  const double distance = std::fabs(d);
  if (usable && std::isfinite(d) && distance > bound && std::fabs(distance - kRateTolerance) > bound) return d;
  return PresentValueOf(flow, rate) - target;
}

}  // namespace

std::optional<double> SolveRateForValue(std::span<const PTimedAmount> flow, double target, const PRateLimits& limits,
                                        PRateGrid* grid) {
  const double low = std::max(limits.low, kLowestRate);
  const double high = limits.high;
  if (limits.maxTrials <= 0 || !(low <= high)) return std::nullopt;
  // A flow of zeros has the same present value at every rate: no rate.
  if (std::all_of(flow.begin(), flow.end(), [](const PTimedAmount& a) { return a.amount == 0.0; }))
    return std::nullopt;

  // Rates of the grid inside the range, ascending, with both ends and 0%.
  std::vector<double> rates{low, high};
  if (low < 0.0 && 0.0 < high) rates.push_back(0.0);
  for (double g : kGrid) {
    if (low < g && g < high) rates.push_back(g);
    if (low < -g && -g < high) rates.push_back(-g);
  }
  std::sort(rates.begin(), rates.end());
  rates.erase(std::unique(rates.begin(), rates.end()), rates.end());
  std::vector<double> diff(rates.size());
  if (grid) grid->Use(rates, flow);
  for (size_t k = 0; k < rates.size(); ++k) {
    diff[k] = (grid ? grid->PresentValueAt(flow, k) : PresentValueOf(flow, rates[k])) - target;
    if (diff[k] == 0.0) return rates[k];
  }

  // The bracket nearest to 0%: distance of its nearer end (0 when it holds 0%),
  // a positive bracket first on a tie.
  int best = -1;
  double bestDistance = 0.0;
  for (size_t k = 0; k + 1 < rates.size(); ++k) {
    if ((diff[k] < 0.0) == (diff[k + 1] < 0.0)) continue;
    const double a = rates[k], b = rates[k + 1];
    const double distance = (a <= 0.0 && 0.0 <= b) ? 0.0 : std::min(std::fabs(a), std::fabs(b));
    if (best < 0 || distance < bestDistance || (distance == bestDistance && a >= 0.0)) {
      best = static_cast<int>(k);
      bestDistance = distance;
    }
  }
  if (best < 0) return std::nullopt;

  // Bisection inside the bracket: the side whose difference has the sign of
  // the lower end's moves.
  const bool risingAtLow = diff[static_cast<size_t>(best)] < 0.0;
  PBisection search(limits.maxTrials - 1, 0.0);
  search.Reset(target, limits.maxTrials - 1, 0.0);
  search.m_low = rates[static_cast<size_t>(best)];
  search.m_high = rates[static_cast<size_t>(best) + 1];
  while (search.BeginTrial()) {
    const double d = TrialDifference(flow, search.m_trial, target);
    if (std::fabs(d) <= kRateTolerance || search.m_high - search.m_low <= kBracketWidth) {
      search.Found();
      return search.m_trial;
    }
    if ((d < 0.0) == risingAtLow) search.RaiseLow();
    else search.LowerHigh();
  }
  return std::nullopt;
}
