// A valuation built through the record tables for the DCF tests: valued on
// 1 January 2020, no purchase costs, no growth unless a test sets them.
#pragma once

#include <vector>

#include "ValuationFixture.h"

class DcfFixture : public ValuationFixture {
 protected:
  void SetUp() override {
    engine.NewValuation("");
    SetProperty({{"ValuationDate", "01/01/2020"}, {"PurchAmount1", "0"}, {"GrowthMethod", "0"},
                 {"SingleGrowthRate", "0"}, {"DCFQmonths", "(none)"}, {"DCFMonths", "0"}});
  }
  // A tenant paying 60,000 a year (5,000 a month) throughout, no reviews.
  void FlatTenant() {
    Add("Tenant", {{"Name", "Shop"}, {"CurrentRent", "60000"}, {"TotERV", "60000"}, {"Gearing", "100"},
                   {"Date1", "01/01/2020"}, {"Amount1", "60000"}, {"LeaseExpiryDate", "31/12/2060"}});
  }
  // Five yearly periods, bought for 1,000,000, sold for 1,200,000 less 2.5%.
  void FiveYearSale() {
    SetProperty({{"DCFYears", "5"}, {"DCFPeriod", "12"}, {"PurchasePrice", "1000000"}, {"ExitMethod", "0"},
                 {"SalePrice", "1200000"}, {"SaleCosts", "2.5"}, {"DiscountRate", "8"}});
  }
  PPointInterface* Point(int i) { return api.GetDCFCashflow()->GetPoint(i); }
};

// IRR of yearly flows flow[0..n] (time k years) by plain bisection of
// sum flow[k] * (1 + r)^-k, for checks worked out apart from the engine.
inline double YearlyIRR(const std::vector<double>& flow) {
  auto npv = [&](double r) {
    double s = 0, v = 1;
    for (double f : flow) s += f * v, v /= 1 + r;
    return s;
  };
  double lo = -0.9, hi = 2.0;
  for (int i = 0; i < 200; ++i) ((npv((lo + hi) / 2) > 0) == (npv(lo) > 0) ? lo : hi) = (lo + hi) / 2;
  return lo * 100;
}
