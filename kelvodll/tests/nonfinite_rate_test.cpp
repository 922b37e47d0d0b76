// A rate that is not a finite number (NaN or infinite, as a damaged file can
// hold) is refused with a message naming it as it is, not as a rate of -100%
// or below.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "DcfFixture.h"
#include "parrys.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The message of the PCalculationError `run` raises; empty when none.
template <typename F>
std::string Refusal(F run) {
  try {
    run();
  } catch (const PCalculationError& e) {
    return e.what();
  }
  return std::string();
}

TEST(NonFiniteRate, FactorsNameTheRateAsItIs) {
  const struct {
    double rate;
    const char* said;
  } cases[] = {
      {kNaN, "A rate that is not a number cannot be used in a valuation factor"},
      {kInf, "A rate of infinity cannot be used in a valuation factor"},
      {-kInf, "A rate of minus infinity cannot be used in a valuation factor"},
      {-1.0, "A rate of -100% or below cannot be used in a valuation factor"},
      {-1.5, "A rate of -100% or below cannot be used in a valuation factor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    EXPECT_EQ(Refusal([&] { PresentValue(5, c.rate); }), c.said);
    EXPECT_EQ(Refusal([&] { YPSingle(10, c.rate); }), c.said);
    EXPECT_EQ(Refusal([&] { PRateFactors(c.rate, 0, 0, false, false); }), c.said);
  }
  EXPECT_EQ(Refusal([] { RequireFiniteRate("discount rate", 0.08); }), "");
}

class NonFiniteDiscountRate : public DcfFixture {};

TEST_F(NonFiniteDiscountRate, TheDCFNamesTheDiscountRate) {
  FlatTenant();
  FiveYearSale();
  const struct {
    double rate;  // percent
    const char* said;
  } cases[] = {
      {kNaN, "A discount rate that is not a number cannot be used"},
      {kInf, "A discount rate of infinity cannot be used"},
      {-kInf, "A discount rate of minus infinity cannot be used"},
  };
  PDataSet* p = engine.GetTable("Property");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    p->First();
    p->Edit();
    p->FieldByName("DiscountRate")->SetAsFloat(c.rate);
    p->Post();
    EXPECT_EQ(Refusal([&] { api.CalculateDCF(); }), c.said);
  }
  // A usable rate values again: 8% of the five-year sale of the DCF tests.
  SetProperty({{"DiscountRate", "8"}});
  ASSERT_TRUE(api.CalculateDCF());
  EXPECT_NEAR(api.GetNPV(), 55009.95093215059, 1e-6);  // as worked out in the DCF tests
}

}  // namespace
