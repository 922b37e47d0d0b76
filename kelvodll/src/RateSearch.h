// The rate searches of the DCF and the consolidation: the rate at which the
// present value of a dated flow reaches a target (the internal rate of
// return when the target is 0).
//
//   PV(r) = sum over the flow of amount * (1 + r)^-years   (PresentValue)
//
// The search first brackets a root: it evaluates PV(r) - target on a grid of
// rates over the allowed range and takes the sign change nearest to 0%, so a
// flow that starts with an income and ends with a payment finds its rate as
// well as one that starts with a purchase. It then bisects inside the
// bracket (PBisection, shared with the growth-rate goal seeks) until the
// present value is within the tolerance of the target or the bracket has
// shrunk to nothing. A flow that cannot reach the target anywhere in the
// range (no sign change, for instance a flow of zeros) has no rate:
// std::nullopt, never 0%.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

class PDefaultsInterface;

struct PTimedAmount {
  double years;   // time from the first period, in years (months / 12)
  double amount;  // currency
};

struct PRateLimits {
  double low;     // lowest rate searched, annual fraction (above -1)
  double high;    // highest rate searched, annual fraction
  int maxTrials;  // bisection trials; none when 0 or below
};

// The limits from the options: rates from 2 x MinIRR to 2 x MaxIRR percent
// (-98% to 200% with the defaults; never down to -100%, where no present
// value exists) and MaxIRRIterations trials.
PRateLimits RateLimitsFrom(PDefaultsInterface* options);

// Present value of the flow at rate (annual fraction, above -1).
double PresentValueOf(std::span<const PTimedAmount> flow, double rate);

// Accepted distance of the present value from the target, in currency.
inline constexpr double kRateTolerance = 0.1;

// The discount factors of the search's grid of rates at a flow's times, kept
// from one search to the next: a recalculation whose flow has the same times
// (the DCF's period dates) and the same limits brackets its root without
// working the grid's powers out again. Invariant: a kept factor is
// PresentValue(years, rate) of its own time and rate, worked out when a
// non-zero amount first needs it, so the sums, and the rate found, are the
// same as without the kept factors.
class PRateGrid {
public:
  // Keeps the factors when the rates and the flow's times are those of the
  // last search (compared by their bits), else forgets them.
  void Use(const std::vector<double>& rates, std::span<const PTimedAmount> flow);
  // PresentValueOf(flow, rates[k]), same terms in the same order.
  double PresentValueAt(std::span<const PTimedAmount> flow, size_t k);

private:
  std::vector<double> m_rates;
  std::vector<double> m_years;
  std::vector<double> m_factors;  // [k * times + i]; NaN: not worked out yet
};

// The rate (annual fraction) at which PresentValueOf(flow, rate) is target,
// or std::nullopt when the range holds none. `grid`, when given, keeps the
// grid's factors for the next search.
std::optional<double> SolveRateForValue(std::span<const PTimedAmount> flow, double target, const PRateLimits& limits,
                                        PRateGrid* grid = nullptr);
