// Valuation factors against published table values and hand derivations.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "parrys.h"

namespace {

struct FactorCase {
  const char* what;
  std::function<double()> f;
  double expected;
  double tolerance;
};

TEST(Factors, AgainstTablesAndHandDerivations) {
  const std::vector<FactorCase> cases = {
      // Parry's tables, PV of 1 in 5 years at 8%: 0.6806. By hand: 1.08^-5 = 0.680583
      {"PV 5y 8%", [] { return PresentValue(5, 0.08); }, 0.6805832, 1e-7},
      // Parry's tables, YP 10 years at 10%: 6.1446. By hand: (1 - 1.1^-10) / 0.1 = 6.144567
      {"YP 10y 10%", [] { return YPSingle(10, 0.10); }, 6.1445671, 1e-7},
      // YP in perpetuity at 8% = 1 / 0.08 = 12.5
      {"perp 8%", [] { return Reciprocal(0.08); }, 12.5, 1e-12},
      {"recip 5%", [] { return Reciprocal(0.05); }, 20.0, 1e-12},
      // Dual rate 10 years, 8% and 3% sinking fund, tax 40%:
      // by hand 1 / (0.08 + (0.03 / 0.6) / (1.03^10 - 1)) = 1 / (0.08 + 0.05 / 0.343916) = 4.436869
      {"dual 10y 8/3 t40", [] { return YPDualTax(10, 0.08, 0.03, 0.40); }, 4.4368687, 1e-6},
      // Quarterly in advance 10 years at 8% (effective):
      // by hand (1 - 1.08^-10) / (4 (1 - 1.08^-0.25)) = 0.536807 / 0.0762283 = 7.042358
      {"qtr 10y 8%", [] { return YPQuarterly(10, 0.08, false); }, 7.0423582, 1e-6},
      // Nominal 8% quarterly is effective 1.02^4 - 1 = 8.243216%:
      // by hand (1 - 1.08243216^-10) / (4 (1 - 1.08243216^-0.25)) = 6.975647
      {"qtr 10y 8% nominal", [] { return YPQuarterly(10, 0.08, true); }, 6.9756472, 1e-6},
      // Perpetuity quarterly in advance at 5% (999 years):
      // by hand 1 / (4 (1 - 1.05^-0.25)) = 20.621188 (1.05^-999 is negligible)
      {"qtr perp 5%", [] { return YPPerpetuityQuarterly(0.05, false); }, 20.621188, 1e-5},
      // Dual rate quarterly in advance, 10 years, 8% / 3%, tax 40%:
      // by hand 1 / (4 (1 - 1.08^-0.25) + 4 (1 - 1.03^-0.25) / ((1.03^10 - 1) 0.6)) = 4.567389
      {"dual qtr", [] { return YPDualTaxQuarterly(10, 0.08, 0.03, 0.40, false); }, 4.5673886, 1e-6},
      // Amount of 1 for 3 years at 12% compounded monthly: 1.01^36 = 1.430769
      {"compound", [] { return CompoundAmount(3, 12, 0.12); }, 1.4307688, 1e-7},
      {"compound p=0", [] { return CompoundAmount(3, 0, 0.12); }, 0.0, 0},
      // 8% nominal quarterly: 1.02^4 - 1 = 0.08243216
      {"nominal to effective", [] { return NominalToEffective(0.08, 4); }, 0.08243216, 1e-12},
      // Zero guards give 0, not an error and not the term.
      {"YPSingle zero rate", [] { return YPSingle(10, 0); }, 0.0, 0},
      {"Reciprocal zero", [] { return Reciprocal(0); }, 0.0, 0},
      {"YPQuarterly zero rate", [] { return YPQuarterly(10, 0, false); }, 0.0, 0},
      {"dual zero rates", [] { return YPDualTax(10, 0, 0, 0.4); }, 0.0, 0},
      // The dispatcher.
      {"YP n=0", [] { return YearsPurchase(0, 0.06, 0, 0, false, false); }, 0.0, 0},
      {"YP n<0", [] { return YearsPurchase(-2, 0.06, 0, 0, false, false); }, 0.0, 0},
      {"YP s<0", [] { return YearsPurchase(10, 0.06, -0.01, 0, false, false); }, 0.0, 0},
      {"YP single", [] { return YearsPurchase(10, 0.10, 0, 0, false, false); }, 6.1445671, 1e-7},
      {"YP qtr", [] { return YearsPurchase(10, 0.08, 0, 0, true, false); }, 7.0423582, 1e-6},
      {"YP dual", [] { return YearsPurchase(10, 0.08, 0.03, 0.4, false, false); }, 4.4368687, 1e-6},
      {"YP dual qtr", [] { return YearsPurchase(10, 0.08, 0.03, 0.4, true, false); }, 4.5673886, 1e-6},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(c.f(), c.expected, c.tolerance) << c.what;
  }
}

TEST(Factors, TermCapsAndIdentities) {
  // Only PresentValue and YPSingle cap the term at 400 years.
  EXPECT_DOUBLE_EQ(PresentValue(500, 0.05), PresentValue(400, 0.05));
  EXPECT_DOUBLE_EQ(YPSingle(500, 0.05), YPSingle(400, 0.05));
  // Nominal 8% equals the effective 8.243216% without the flag.
  EXPECT_NEAR(YPQuarterly(7, 0.08, true), YPQuarterly(7, 0.08243216, false), 1e-12);
  // The dual-rate factor with the sinking fund at the remunerative rate and no
  // tax is the single-rate factor.
  EXPECT_NEAR(YPDualTax(15, 0.07, 0.07, 0), YPSingle(15, 0.07), 1e-10);
  // YP = sum of present values: 3 years at 10% = 1/1.1 + 1/1.21 + 1/1.331 = 2.486852
  EXPECT_NEAR(YPSingle(3, 0.10), 2.4868520, 1e-7);
  // A perpetuity quarterly in advance is the 999-year figure.
  EXPECT_DOUBLE_EQ(YPPerpetuityQuarterly(0.06, true), YPQuarterly(999, 0.06, true));
}

TEST(Factors, RateOfMinus100PercentOrBelowRaisesInsteadOfEndingTheProcess) {
  EXPECT_THROW(PresentValue(5, -1.0), PCalculationError);
  EXPECT_THROW(PresentValue(5, -1.5), PCalculationError);
  EXPECT_THROW(YPSingle(10, -1.0), PCalculationError);
  EXPECT_THROW(YPQuarterly(10, -1.2, false), PCalculationError);
  EXPECT_THROW(YearsPurchase(10, -1.5, 0.03, 0.4, true, false), PCalculationError);
  EXPECT_THROW(Power(0.0, -1.0), PCalculationError);
  // The message is what the program shows; it must say something.
  try {
    PresentValue(1, -1);
  } catch (const PCalculationError& e) {
    EXPECT_GT(std::string(e.what()).size(), 10u);
  }
  // Rates just above -100% still work.
  EXPECT_NEAR(PresentValue(1, -0.5), 2.0, 1e-12);  // 1 / 0.5
}

TEST(Bisection, StepLimitOfFiftyMakesFiftyOneTrials) {
  PBisection b(50, 200);
  b.Reset(123, 50, 200);
  EXPECT_EQ(b.m_low, 0);
  EXPECT_EQ(b.m_high, 400);
  int trials = 0;
  while (b.BeginTrial()) {
    ++trials;
    b.RaiseLow();  // never close enough
  }
  EXPECT_EQ(trials, 51);
  EXPECT_EQ(b.m_state, PBisection::kGivenUp);
}

TEST(Bisection, FindsSquareRootWithinTolerance) {
  PBisection b(50, 5);  // interval 0..10
  b.Reset(2.0, 50, 5);
  while (b.BeginTrial()) {
    double y = b.m_trial * b.m_trial;
    if (std::fabs(y - b.m_target) < 1e-9) {
      b.Found();
      break;
    }
    if (y < b.m_target) b.RaiseLow(); else b.LowerHigh();
  }
  ASSERT_EQ(b.m_state, PBisection::kFound);
  EXPECT_NEAR(b.m_trial, std::sqrt(2.0), 1e-9);
}

}  // namespace

namespace {

// The per-rate factors used by the valuation equal the plain factors.
TEST(RateFactors, EqualThePlainFactors) {
  struct Case {
    double i, s, t;
    bool quarterly, nominal;
  } cases[] = {{0.07, 0, 0, false, false},   {0.08, 0, 0, true, false},   {0.08, 0, 0, true, true},
               {0.08, 0.03, 0.4, false, false}, {0.08, 0.03, 0.4, true, false}, {0.08, 0.03, 0.4, true, true},
               {0.0, 0, 0, false, false},    {0.0, 0, 0, true, false},    {0.06, -0.01, 0, false, false},
               {0.25, 0, 0, false, false}};
  const double terms[] = {-1, 0, 0.25, 1, 3, 7.5, 40, 450, 999};
  for (const auto& c : cases) {
    PRateFactors f(c.i, c.s, c.t, c.quarterly, c.nominal);
    for (double n : terms) {
      const double yp = YearsPurchase(n, c.i, c.s, c.t, c.quarterly, c.nominal);
      EXPECT_NEAR(f.YearsPurchase(n), yp, 1e-12 * (1 + std::fabs(yp))) << c.i << " " << c.s << " " << n;
      if (n >= 0) {
        EXPECT_NEAR(f.PresentValue(n), PresentValue(n, c.i), 1e-13) << c.i << " " << n;
      }
    }
    const double perpetuity = c.quarterly ? YPPerpetuityQuarterly(c.i, c.nominal) : Reciprocal(c.i);
    EXPECT_NEAR(f.Perpetuity(), perpetuity, 1e-12 * (1 + perpetuity)) << c.i;
  }
  // A period's years' purchase from the deferments of its two ends.
  for (bool quarterly : {false, true}) {
    PRateFactors f(0.075, 0, 0, quarterly, false);
    ASSERT_TRUE(f.SharesPresentValueBase());
    const double a = 2.25, b = 7.5;
    EXPECT_NEAR(f.DeferredYearsPurchase(f.PresentValue(a), f.PresentValue(b)),
                YearsPurchase(b - a, 0.075, 0, 0, quarterly, false) * PresentValue(a, 0.075), 1e-12);
  }
  EXPECT_FALSE(PRateFactors(0.075, 0, 0, true, true).SharesPresentValueBase());  // nominal: another base
  EXPECT_FALSE(PRateFactors(0.075, 0.03, 0.4, false, false).SharesPresentValueBase());  // dual rate
  EXPECT_THROW(PRateFactors(-1.0, 0, 0, false, false), PCalculationError);
}

}  // namespace
