/*
 * Computes compound-interest valuation factors: present values and years' purchases, at a single
 * rate or with a taxed sinking fund, for annual or quarterly income. The free functions work each
 * factor out from scratch through Power. PRateFactors takes the logarithms of one set of rates
 * once and then needs an exponential per factor, and PRateFactorCache keeps such sets, with their
 * present values by month, until Clear. Rates and tax are fractions, 0.08 for 8%, and a rate that
 * gives no usable base raises PCalculationError.
 */
#include "parrys.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {
constexpr double kMaxYears = 400.0;  // PresentValue and YPSingle cap the term here

// Refuses a base (1 + rate) that no factor can value, naming the rate as it
// is: not a number, infinite, or -100% or below.
void RequireUsableBase(double base) {
  // The order of the tests picks the message: the last one would also catch NaN and minus
  // infinity, but would report them as -100% or below.
  if (std::isnan(base)) throw PCalculationError("A rate that is not a number cannot be used in a valuation factor");
  if (std::isinf(base))
    throw PCalculationError(base > 0 ? "A rate of infinity cannot be used in a valuation factor"
                                     : "A rate of minus infinity cannot be used in a valuation factor");
  if (!(base > 0.0)) throw PCalculationError("A rate of -100% or below cannot be used in a valuation factor");
}
}  // namespace

// Tests finiteness alone; a rate of -100% passes here and is refused where it becomes a base.
void RequireFiniteRate(const char* name, double rate) {
  if (std::isnan(rate)) throw PCalculationError(std::string("A ") + name + " that is not a number cannot be used");
  if (std::isinf(rate))
    throw PCalculationError(std::string("A ") + name + (rate > 0 ? " of infinity" : " of minus infinity") +
                            " cannot be used");
}

double Power(double base, double exponent) {
  // Every base here is (1 + rate). A base of 0 or below means a rate of -100%
  // or less, which no factor can value: report it instead of producing an
  // infinity or a meaningless power of a negative number.
  RequireUsableBase(base);
  long double r = std::pow(static_cast<long double>(base), static_cast<long double>(exponent));
  double d = static_cast<double>(r);
  // Tested after narrowing, so a power that fits a long double but not a double is refused too.
  // Underflow to 0 passes, which is why PresentValue checks for 0 before dividing.
  if (!std::isfinite(d)) {
    throw PCalculationError("A valuation factor is out of range");
  }
  return d;
}

double PresentValue(double years, double rate) {
  double p = Power(1.0 + rate, std::min(years, kMaxYears));
  if (p == 0.0) return 0.0;
  return 1.0 / p;
}

// A zero rate answers 0 instead of infinity, and the single-rate years' purchases follow the same
// convention.
double Reciprocal(double rate) { return rate == 0.0 ? 0.0 : 1.0 / rate; }

double YPSingle(double years, double rate) {
  if (rate == 0.0) return 0.0;
  double m = std::min(years, kMaxYears);
  // The yield plus the annual instalment that replaces the capital at the same rate. For 10 years
  // at 10%: 1.1^10 - 1 = 1.5937, 0.1 / 1.5937 = 0.0627, and 1 / 0.1627 is about 6.145.
  return 1.0 / (rate + rate / (Power(1.0 + rate, m) - 1.0));
}

double YPDualTax(double years, double rate, double sinkingFund, double tax) {
  if (rate == 0.0 && sinkingFund == 0.0) return 0.0;
  // The instalment is grossed up because it is paid out of taxed income: 0.03 at a tax of 0.4
  // counts as 0.05. The term is not capped here, and sinkingFund must not be 0, where the
  // instalment would be 0 / 0; YearsPurchase sends such cases to the single-rate functions.
  return 1.0 / (rate + (sinkingFund / (1.0 - tax)) / (Power(1.0 + sinkingFund, years) - 1.0));
}

static double QuarterlyBase(double rate, bool nominal) {
  // A nominal rate is compounded over four quarters: 8% becomes 1.02^4 - 1, about 8.24% effective.
  // Otherwise the rate is taken as effective already.
  return nominal ? Power(1.0 + rate / 4.0, 4.0) - 1.0 : rate;
}

double YPQuarterly(double years, double rate, bool nominal) {
  if (rate == 0.0) return 0.0;
  double j = QuarterlyBase(rate, nominal);
  return (1.0 - Power(1.0 + j, -years)) / (4.0 * (1.0 - Power(1.0 + j, -0.25)));
}

// A term of 999 years stands for perpetuity. At an effective 8% this gives about 13.12, against
// 12.5 for annual income, because the quarterly payments come in advance.
double YPPerpetuityQuarterly(double rate, bool nominal) { return YPQuarterly(999.0, rate, nominal); }

double YPDualTaxQuarterly(double years, double rate, double sinkingFund, double tax, bool nominal) {
  if (rate == 0.0 && sinkingFund == 0.0) return 0.0;
  // The nominal flag converts the remunerative rate alone; sinkingFund is used as an effective
  // rate.
  double j = QuarterlyBase(rate, nominal);
  double remunerative = 4.0 * (1.0 - Power(1.0 + j, -0.25));
  double sinking = 4.0 * (1.0 - Power(1.0 + sinkingFund, -0.25)) /
                   ((Power(1.0 + sinkingFund, years) - 1.0) * (1.0 - tax));
  return 1.0 / (remunerative + sinking);
}

double CompoundAmount(double years, double periodsPerYear, double rate) {
  if (periodsPerYear == 0.0) return 0.0;
  return Power(1.0 + rate / periodsPerYear, periodsPerYear * years);
}

double NominalToEffective(double rate, double periodsPerYear) {
  return Power(1.0 + rate / periodsPerYear, periodsPerYear) - 1.0;
}

double YearsPurchase(double years, double rate, double sinkingFund, double tax, bool quarterly,
                     bool nominal) {
  // Written so that a NaN term also answers 0. Below, a zero sinking fund selects the single-rate
  // formulas, a positive one the dual-rate formulas, and a negative one answers 0.
  if (!(years > 0.0)) return 0.0;
  if (sinkingFund == 0.0) {
    return quarterly ? YPQuarterly(years, rate, nominal) : YPSingle(years, rate);
  }
  if (sinkingFund > 0.0) {
    return quarterly ? YPDualTaxQuarterly(years, rate, sinkingFund, tax, nominal)
                     : YPDualTax(years, rate, sinkingFund, tax);
  }
  return 0.0;
}

namespace {
// log(base) for a base of the form 1 + rate, refusing what Power refuses.
double LogBase(double base) {
  RequireUsableBase(base);  // as Power
  return std::log(base);
}
double Exp(double x) {
  // Refuses overflow as Power does, so the logarithmic route raises the same error.
  double e = std::exp(x);
  if (!std::isfinite(e)) throw PCalculationError("A valuation factor is out of range");
  return e;
}
}  // namespace

PRateFactors::PRateFactors(double rate, double sinkingFund, double tax, bool quarterly, bool nominal)
    : m_rate(rate), m_sinking(sinkingFund), m_tax(tax), m_quarterly(quarterly), m_nominal(nominal) {
  m_logRate = LogBase(1.0 + rate);
  const double j = QuarterlyBase(rate, nominal);
  m_logJ = LogBase(1.0 + j);
  m_quarterDenominator = 4.0 * (1.0 - Exp(-0.25 * m_logJ));
  // Without a positive fund these two stay unset; YearsPurchase returns before reading them when
  // the fund is 0 or negative.
  if (sinkingFund > 0.0) {
    m_logSinking = LogBase(1.0 + sinkingFund);
    m_sinkingQuarter = 4.0 * (1.0 - Exp(-0.25 * m_logSinking));
  }
  // True when the years' purchase uses the same base, 1 + rate, as the present value. One power
  // then serves both, since the years' purchase is (1 - v) / m_annuityDenominator with v the
  // present value over the term. Quarterly income at a nominal rate compounds on another base and
  // is excluded.
  m_sharesBase = sinkingFund == 0.0 && rate != 0.0 && !(quarterly && nominal);
  m_annuityDenominator = quarterly ? m_quarterDenominator : rate;
  if (quarterly) {
    m_perpetuity = rate == 0.0 ? 0.0 : (1.0 - Exp(-999.0 * m_logJ)) / m_quarterDenominator;
  } else {
    m_perpetuity = Reciprocal(rate);
  }
}

double PRateFactors::PresentValue(double years) const {
  double p = Exp(std::min(years, kMaxYears) * m_logRate);
  if (p == 0.0) return 0.0;
  return 1.0 / p;
}

double PRateFactors::Perpetuity() const { return m_perpetuity; }

double PRateFactors::YearsPurchase(double years) const {
  if (!(years > 0.0)) return 0.0;
  if (m_sinking == 0.0) {
    if (m_rate == 0.0) return 0.0;
    if (m_quarterly) return (1.0 - Exp(-years * m_logJ)) / m_quarterDenominator;
    return 1.0 / (m_rate + m_rate / (Exp(std::min(years, kMaxYears) * m_logRate) - 1.0));
  }
  if (m_sinking < 0.0) return 0.0;
  if (m_rate == 0.0 && m_sinking == 0.0) return 0.0;
  // Interest earned by 1 in the sinking fund over the term; both payment forms divide their
  // instalment by it.
  const double grown = Exp(years * m_logSinking) - 1.0;
  if (m_quarterly) return 1.0 / (m_quarterDenominator + m_sinkingQuarter / (grown * (1.0 - m_tax)));
  return 1.0 / (m_rate + (m_sinking / (1.0 - m_tax)) / grown);
}

// One set of factors with its present values for deferments of
// kFirstMonth .. kFirstMonth + kMonths - 1 months (NaN: not yet worked out);
// others are worked out on every call.
struct PRateFactorCache::Entry {
  // Month 0 sits in slot 120, and the last slot, 1319, holds month 1199.
  static constexpr int32_t kFirstMonth = -120;
  static constexpr int32_t kMonths = 1320;
  PRateFactors factors;
  std::vector<double> presentValues;
  std::vector<int32_t> filled;  // slots of presentValues worked out, NaN again on Clear
};

PRateFactorCache::PRateFactorCache() = default;
PRateFactorCache::~PRateFactorCache() = default;

// Entries are kept for reuse, not freed, and just the slots that were filled are reset. A
// reference obtained from Factors must not be used after this, because its entry will be
// overwritten by another set of rates.
void PRateFactorCache::Clear() {
  for (size_t i = 0; i < m_inUse; ++i) {
    Entry& e = *m_entries[i];
    for (const int32_t slot : e.filled) e.presentValues[static_cast<size_t>(slot)] = std::numeric_limits<double>::quiet_NaN();
    e.filled.clear();
  }
  m_inUse = 0;
  m_lastUsed = nullptr;
}

const PRateFactors& PRateFactorCache::Factors(double rate, double sinkingFund, double tax, bool quarterly,
                                              bool nominal) {
  for (size_t i = 0; i < m_inUse; ++i) {
    const PRateFactors& f = m_entries[i]->factors;
    if (SameBits(f.m_rate, rate) && SameBits(f.m_sinking, sinkingFund) && SameBits(f.m_tax, tax) &&
        f.m_quarterly == quarterly && f.m_nominal == nominal)
      return f;
  }
  // Built before the cache is touched, so rates that raise an error leave it unchanged.
  PRateFactors factors(rate, sinkingFund, tax, quarterly, nominal);
  if (m_inUse == m_entries.size()) {
    // Entries are held by pointer, so references handed out earlier stay valid when the vector
    // grows.
    auto e = std::unique_ptr<Entry>(new Entry{factors, {}, {}});
    e->presentValues.assign(Entry::kMonths, std::numeric_limits<double>::quiet_NaN());
    m_entries.push_back(std::move(e));
  } else {
    m_entries[m_inUse]->factors = factors;  // a cleared entry: every present value is NaN
  }
  return m_entries[m_inUse++]->factors;
}

double PRateFactorCache::PresentValue(const PRateFactors& f, int32_t months) {
  const int64_t slot = static_cast<int64_t>(months) - Entry::kFirstMonth;
  if (slot < 0 || slot >= Entry::kMonths) return f.PresentValue(months / 12.0);
  // The entry is found by address, not by rates. A copy of the factors still gets the right value,
  // but it is worked out on every call.
  if (!m_lastUsed || &m_lastUsed->factors != &f) {
    m_lastUsed = nullptr;
    for (size_t i = 0; i < m_inUse; ++i)
      if (&m_entries[i]->factors == &f) m_lastUsed = m_entries[i].get();
    if (!m_lastUsed) return f.PresentValue(months / 12.0);
  }
  double& pv = m_lastUsed->presentValues[static_cast<size_t>(slot)];
  // NaN can mark an empty slot because PresentValue raises an error instead of returning one. If
  // it does raise, the slot stays empty and unlisted.
  if (std::isnan(pv)) {
    pv = f.PresentValue(months / 12.0);
    m_lastUsed->filled.push_back(static_cast<int32_t>(slot));
  }
  return pv;
}

void PRateFactorCache::PresentValues(const PRateFactors& f, const int32_t* months, size_t n, double* out) {
  // The entry is looked up once for the whole batch; each month then follows the same path as in
  // PresentValue.
  Entry* entry = m_lastUsed && &m_lastUsed->factors == &f ? m_lastUsed : nullptr;
  for (size_t i = 0; i < m_inUse && !entry; ++i)
    if (&m_entries[i]->factors == &f) entry = m_entries[i].get();
  for (size_t k = 0; k < n; ++k) {
    const int64_t slot = static_cast<int64_t>(months[k]) - Entry::kFirstMonth;
    if (!entry || slot < 0 || slot >= Entry::kMonths) {
      out[k] = f.PresentValue(months[k] / 12.0);
      continue;
    }
    double& pv = entry->presentValues[static_cast<size_t>(slot)];
    if (std::isnan(pv)) {
      pv = f.PresentValue(months[k] / 12.0);
      entry->filled.push_back(static_cast<int32_t>(slot));
    }
    out[k] = pv;
  }
  if (entry) m_lastUsed = entry;
}
