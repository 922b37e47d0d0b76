// Valuation factors: present value of one, years' purchase (single rate and
// dual rate with tax, annual in arrears or quarterly in advance, perpetuity),
// amount of one, nominal to effective rate; and the state record of the
// bisection searches shared by the traditional valuation and the DCF.
//
// Every factor is pure and takes rates as decimal fractions (a yield of 6.5%
// is passed as 0.065); callers divide their percentages by 100. Terms are
// years as doubles (months / 12).
//
// Thread safety: the functions are pure and may be called from any thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>
#include <stdexcept>
#include <string>

// Raised by the engine when a calculation meets input it cannot value (a
// rate of -100% or below reaching a power). It leaves the engine's library
// state intact; the program's calculation step reports what() to the user.
class PCalculationError : public std::runtime_error {
 public:
  explicit PCalculationError(const std::string& what) : std::runtime_error(what) {}
};

// Raises PCalculationError naming the rate as it is ("A discount rate that
// is not a number cannot be used", "A discount rate of infinity cannot be
// used") when `rate` is not a finite number; `name` is how the message calls
// it ("discount rate").
void RequireFiniteRate(const char* name, double rate);

// base ^ exponent in extended precision. Every base the factors pass is
// (1 + rate); a base that is not a number or infinite, a base of 0 or below
// (a rate of -100% or below) or a result that is not finite raises
// PCalculationError, naming which, instead of returning.
double Power(double base, double exponent);

// 1 / (1 + i)^min(n, 400); 0 when the power comes out 0.
double PresentValue(double years, double rate);
// 1 / i; 0 when i = 0 (years' purchase in perpetuity, annual in arrears).
double Reciprocal(double rate);
// 1 / (i + i / ((1 + i)^m - 1)), m = min(n, 400); 0 when i = 0.
double YPSingle(double years, double rate);
// 1 / (i + (s / (1 - t)) / ((1 + s)^n - 1)); 0 when i = 0 and s = 0.
double YPDualTax(double years, double rate, double sinkingFund, double tax);
// Quarterly in advance: (1 - (1 + j)^-n) / (4 (1 - (1 + j)^-0.25)) with j = i,
// or j = (1 + i/4)^4 - 1 when `nominal`; 0 when i = 0.
double YPQuarterly(double years, double rate, bool nominal);
// YPQuarterly with n = 999.
double YPPerpetuityQuarterly(double rate, bool nominal);
// Dual rate quarterly in advance (only the remunerative rate is converted by
// `nominal`): 1 / (4 (1 - (1 + j)^-0.25) + 4 (1 - (1 + s)^-0.25) /
// (((1 + s)^n - 1) (1 - t))); 0 when i = 0 and s = 0.
double YPDualTaxQuarterly(double years, double rate, double sinkingFund, double tax, bool nominal);
// (1 + i/p)^(p n); 0 when p = 0.
double CompoundAmount(double years, double periodsPerYear, double rate);
// (1 + i/p)^p - 1.
double NominalToEffective(double rate, double periodsPerYear);
// The years' purchase the valuation asks for: 0 for a term not above 0 or a
// negative sinking-fund rate; single rate when s = 0, dual rate when s > 0;
// quarterly in advance when `quarterly`.
double YearsPurchase(double years, double rate, double sinkingFund, double tax, bool quarterly,
                     bool nominal);

// The factors of one income rate, for valuing many periods at that rate:
// the same figures as PresentValue, YearsPurchase and the perpetuity factors
// (to rounding), with the logarithms of the bases worked out once instead of
// an extended-precision power per factor. Raises PCalculationError as Power
// does for a rate of -100% or below.
class PRateFactors {
 public:
  // Rates as decimal fractions, as for YearsPurchase.
  PRateFactors(double rate, double sinkingFund, double tax, bool quarterly, bool nominal);
  double PresentValue(double years) const;   // == ::PresentValue(years, rate)
  double YearsPurchase(double years) const;  // == ::YearsPurchase(years, rate, s, t, quarterly, nominal)
  double Perpetuity() const;  // YPPerpetuityQuarterly(rate, nominal) when quarterly, else Reciprocal(rate)
  // Whether the years' purchase discounts on the same base as PresentValue
  // (single rate, and not the nominal quarterly form) at a rate that is not 0.
  bool SharesPresentValueBase() const { return m_sharesBase; }
  // With SharesPresentValueBase: YearsPurchase(b - a) * PresentValue(a) from
  // pvA = PresentValue(a) and pvB = PresentValue(b), 0 <= a < b <= 400, with
  // no further power: (pvA - pvB) / i, or / (4 (1 - (1 + i)^-0.25)) quarterly.
  double DeferredYearsPurchase(double pvA, double pvB) const { return (pvA - pvB) / m_annuityDenominator; }

 private:
  friend class PRateFactorCache;  // tells factors apart by the arguments they were made from
  double m_rate, m_sinking, m_tax;
  bool m_quarterly;
  bool m_nominal;
  double m_logRate = 0;     // log(1 + i)
  double m_logJ = 0;        // log(1 + j), j the quarterly rate (i, or i/4 compounded when nominal)
  double m_logSinking = 0;  // log(1 + s)
  double m_quarterDenominator = 0;  // 4 (1 - (1 + j)^-0.25)
  double m_sinkingQuarter = 0;      // 4 (1 - (1 + s)^-0.25)
  double m_perpetuity = 0;
  bool m_sharesBase = false;
  double m_annuityDenominator = 0;  // i, or 4 (1 - (1 + i)^-0.25) quarterly
};

// The factors of every rate met while valuing a set of incomes at once, and
// their present values by whole months of deferment: incomes valued at the
// same rates (every income at one trial yield of the equivalent-yield
// search) mostly change on the same dates, so each present value is worked
// out once per pass instead of once per point. Figures are those of
// PRateFactors itself: the same function of the same arguments.
// Whether two doubles have the same bits: a changed figure never passes for
// the same one (unlike ==, which takes -0 for +0).
inline bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class PRateFactorCache {
 public:
  PRateFactorCache();
  ~PRateFactorCache();
  PRateFactorCache(const PRateFactorCache&) = delete;
  PRateFactorCache& operator=(const PRateFactorCache&) = delete;
  // The factors of the rates (arguments as PRateFactors takes them), made on
  // first use; the reference stays valid as long as the cache.
  const PRateFactors& Factors(double rate, double sinkingFund, double tax, bool quarterly, bool nominal);
  // f.PresentValue(months / 12.0), f one of this cache's factors.
  double PresentValue(const PRateFactors& f, int32_t months);
  // PresentValue(f, months[k]) into out[k], k = 0 .. n - 1.
  void PresentValues(const PRateFactors& f, const int32_t* months, size_t n, double* out);
  // Forgets every rate (their references become invalid); the memory is
  // kept for the next pass, so a search's trials allocate nothing.
  void Clear();

 private:
  struct Entry;
  std::vector<std::unique_ptr<Entry>> m_entries;  // the first m_inUse hold this pass's rates
  size_t m_inUse = 0;
  Entry* m_lastUsed = nullptr;  // entry of the last PresentValue: an income asks for one rate's in a row
};

// State of one bisection search over [0, 2 * bound]. A search calls
// BeginTrial() before each trial; it returns false once more than m_maxSteps
// trials were counted (state 2, given up), else sets m_trial to the middle of
// the interval. The search then evaluates its function at m_trial and calls
// Found() (state 1, m_trial is the answer) or RaiseLow()/LowerHigh(), which
// move one bound to m_trial and count the trial. A copy keeps the whole state.
struct PBisection {
  enum State : int32_t { kSearching = 0, kFound = 1, kGivenUp = 2 };

  int32_t m_count = 0;     // trials counted so far
  int32_t m_state = 0;     // kSearching, kFound or kGivenUp
  double m_target = 0;     // the value the search tries to reach
  double m_trial = 0;      // trial argument; the answer once found
  double m_low = 0;        // lower bound of the interval
  double m_high = 0;       // upper bound: twice the bound given
  int32_t m_maxSteps = 0;  // step limit

  PBisection(int32_t maxSteps, double bound) { Reset(0, maxSteps, bound); }
  void Reset(double target, int32_t maxSteps, double bound) {
    m_count = 0;
    m_state = kSearching;
    m_trial = 0;
    m_low = 0;
    m_high = 2 * bound;
    m_target = target;
    m_maxSteps = maxSteps;
  }
  bool BeginTrial() {
    if (m_maxSteps < m_count) {
      m_state = kGivenUp;
      return false;
    }
    m_trial = (m_low + m_high) * 0.5;
    return true;
  }
  void Found() { m_state = kFound; }
  void RaiseLow() {
    m_low = m_trial;
    ++m_count;
  }
  void LowerHigh() {
    m_high = m_trial;
    ++m_count;
  }
};
