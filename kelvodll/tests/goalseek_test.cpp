// DCF goal seeks and rate searches through the engine object's slots,
// against figures worked out by hand and as round trips.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "DcfFixture.h"

namespace {

using GoalSeekTest = DcfFixture;

TEST_F(GoalSeekTest, PurchasePriceForIRRRoundTrip) {
  FlatTenant();
  FiveYearSale();
  ASSERT_TRUE(api.CalculateDCF());
  const double irr = api.GetIRR();
  // At the calculation's own IRR the price is the purchase price.
  EXPECT_NEAR(api.PurchasePriceForIRR(irr), 1000000.0, 1.0);
  // by hand: 60000 (1 + 1.1^-1 + .. + 1.1^-4) + 1170000 x 1.1^-5 = 976669.87
  const double price = api.PurchasePriceForIRR(10.0);
  EXPECT_NEAR(price, 976669.874760169, 1e-6);
  SetProperty({{"PurchasePrice", "976669.874760169"}});
  ASSERT_TRUE(api.CalculateDCF());
  EXPECT_NEAR(api.GetIRR(), 10.0, 1e-5);
}

// The sale price allows for the sale costs: the IRR at the price it returns
// is the IRR asked for, also when the exit joins the last period.
TEST_F(GoalSeekTest, SalePriceForIRRRoundTripWithSaleCosts) {
  FlatTenant();
  FiveYearSale();
  ASSERT_TRUE(api.CalculateDCF());
  // by hand: proceeds X with -940000 + 60000 (1.12^-1 + .. + 1.12^-4) + X 1.12^-5 = 0,
  // X = 1335430.34; the price before 2.5% sale costs is X / 0.975 = 1369672.14
  const double price = api.SalePriceForIRR(12.0);
  EXPECT_NEAR(price, 1369672.144213334, 1e-4);
  EXPECT_NEAR(api.IRRForSalePrice(price), 12.0, 1e-5);
  EXPECT_TRUE(engine.GetRateFound());

  // Quarterly from March on a January start over 13 months: the exit point
  // joins the last quarter, dated a month before the exit.
  SetProperty({{"DCFYears", "1"}, {"DCFMonths", "1"}, {"DCFQmonths", "Mar"}});
  ASSERT_TRUE(api.CalculateDCF());
  for (double r : {-5.0, 8.0, 25.0}) {
    const double p = api.SalePriceForIRR(r);
    EXPECT_NEAR(api.IRRForSalePrice(p), r, 1e-5) << r;
  }
}

// A rate the flow without a sale already exceeds: the shortfall is negative
// and comes back uncompounded.
TEST_F(GoalSeekTest, SalePriceForIRRBelowZero) {
  FlatTenant();
  FiveYearSale();
  SetProperty({{"PurchasePrice", "100000"}});
  ASSERT_TRUE(api.CalculateDCF());  // the goal seeks use the layout of the last calculation
  // by hand: -(-40000 + 60000 (1.1^-1 + .. + 1.1^-4)) = -150191.93
  EXPECT_NEAR(api.SalePriceForIRR(10.0), -150191.92678095758, 1e-6);
}

// IRRForSalePrice and IRRForGrowthRate leave the stored NPV and IRR and the
// Property fields as they were.
TEST_F(GoalSeekTest, TrialsRestoreFieldsAndFigures) {
  Add("Tenant", {{"Name", "Shop"}, {"CurrentRent", "60000"}, {"TotERV", "80000"}, {"Gearing", "100"},
                 {"Frequency", "5"}, {"RentReviewDate", "01/01/2022"}, {"LeaseExpiryDate", "31/12/2060"},
                 {"Date1", "01/01/2020"}, {"Amount1", "60000"}, {"Date2", "01/01/2022"}, {"Amount2", "erv"}});
  FiveYearSale();
  SetProperty({{"ExitMethod", "1"}, {"ExitCapRate", "7"}, {"GrowthMethod", "2"}});
  ASSERT_TRUE(api.CalculateDCF());
  const double npv = api.GetNPV(), irr = api.GetIRR();
  const double low = api.IRRForGrowthRate(0.0), high = api.IRRForGrowthRate(4.0);
  EXPECT_GT(high, low);
  EXPECT_GT(api.IRRForSalePrice(2000000.0), api.IRRForSalePrice(1000000.0));
  EXPECT_EQ(api.GetNPV(), npv);
  EXPECT_EQ(api.GetIRR(), irr);
  PDataSet* p = engine.GetTable("Property");
  p->First();
  EXPECT_EQ(p->FieldByName("ExitMethod")->AsInteger(), 1);
  EXPECT_EQ(p->FieldByName("GrowthMethod")->AsInteger(), 2);
  EXPECT_EQ(p->FieldByName("SalePrice")->AsFloat(), 1200000.0);
  EXPECT_EQ(p->FieldByName("SingleGrowthRate")->AsFloat(), 0.0);

  // The growth rate for an IRR between the two gives back that IRR.
  const double target = (low + high) / 2;
  double growth = -1;
  ASSERT_TRUE(api.GrowthRateForIRR(target, &growth));
  EXPECT_GT(growth, 0.0);
  EXPECT_LT(growth, 4.0);
  EXPECT_NEAR(api.IRRForGrowthRate(growth), target, 0.001);
  // No growth from 0% to 100% reaches an IRR of 500%.
  EXPECT_FALSE(api.GrowthRateForIRR(500.0, &growth));
  EXPECT_EQ(growth, 0.0);
}

// The stepped growth search: step 0 starts it, later steps continue it, a
// finished search repeats its answer, and another engine object cannot
// continue it.
TEST_F(GoalSeekTest, SteppedGrowthSearchBelongsToItsEngine) {
  Add("Tenant", {{"Name", "Shop"}, {"CurrentRent", "60000"}, {"TotERV", "80000"}, {"Gearing", "100"},
                 {"Frequency", "5"}, {"RentReviewDate", "01/01/2022"}, {"LeaseExpiryDate", "31/12/2060"},
                 {"Date1", "01/01/2020"}, {"Amount1", "60000"}, {"Date2", "01/01/2022"}, {"Amount2", "erv"}});
  FiveYearSale();
  SetProperty({{"ExitMethod", "1"}, {"ExitCapRate", "7"}});
  // Over the default 12-year layout a growth of 50% (the first trial) gives
  // an IRR above the searched range: no IRR, which must steer the search down.
  EXPECT_EQ(api.IRRForGrowthRate(50.0), 0.0);
  EXPECT_FALSE(engine.GetRateFound());
  const double target = api.IRRForGrowthRate(2.5);

  PDefaults otherOptions;
  PKelvoTessivar other{&otherOptions};
  other.NewValuation("");

  bool found = false;
  double growth = -1;
  ASSERT_EQ(api.GrowthRateForIRRStep(target, 25, 50.0, 0, &found, &growth), 1);
  EXPECT_EQ(growth, 50.0);  // first trial: the middle of 0 to 100
  bool otherFound = true;
  double otherGrowth = -1;
  EXPECT_EQ(other.GrowthRateForIRRStep(target, 25, 50.0, 1, &otherFound, &otherGrowth), 0);
  EXPECT_FALSE(otherFound);
  EXPECT_EQ(otherGrowth, 0.0);

  int step = 1;
  while (api.GrowthRateForIRRStep(target, 25, 50.0, step, &found, &growth) == 1) ASSERT_LT(++step, 40);
  ASSERT_TRUE(found);
  EXPECT_NEAR(api.IRRForGrowthRate(growth), target, 0.001);
  const double answer = growth;
  found = false;
  EXPECT_EQ(api.GrowthRateForIRRStep(target, 25, 50.0, step + 1, &found, &growth), 0);
  EXPECT_TRUE(found);
  EXPECT_EQ(growth, answer);
}

TEST_F(GoalSeekTest, PriceConversionsAreInverses) {
  SetProperty({{"PurchType1", "1"}, {"PurchAmount1", "5.75"}, {"PurchType2", "0"}, {"PurchAmount2", "1500"},
               {"PurchType3", "1"}, {"PurchAmount3", "0.5"}});
  // by hand: gross = net x (1 + 6.25 / 100) + 1500
  EXPECT_NEAR(api.GrossFromNetPrice(1000000.0), 1064000.0, 1e-6);
  for (double net : {0.0, 1.0, 987654.32, 25e6}) {
    const double gross = api.GrossFromNetPrice(net);
    EXPECT_NEAR(api.NetFromGrossPrice(gross), net, 1e-6 * (1 + net));
    EXPECT_NEAR(api.PurchaseCostsForPrice(gross), gross - net, 1e-6 * (1 + net));
  }
}

// IRR searches bracket a sign change: a flow of zeros has no IRR (not 100%),
// a search that finds none says so, and none is made without trials.
TEST_F(GoalSeekTest, IRRNotFoundIsDistinguishable) {
  SetProperty({{"DCFYears", "5"}, {"DCFPeriod", "12"}, {"ExitMethod", "0"}});
  ASSERT_TRUE(api.CalculateDCF());  // no tenants, no price, no sale: all zeros
  EXPECT_EQ(api.GetIRR(), 0.0);
  EXPECT_FALSE(engine.GetIRRFound());
  EXPECT_EQ(api.RateForPresentValue(0.0), 0.0);
  EXPECT_FALSE(engine.GetRateFound());

  FlatTenant();
  FiveYearSale();
  ASSERT_TRUE(api.CalculateDCF());
  EXPECT_TRUE(engine.GetIRRFound());
  options.SetMaxIRRIterations(0);
  ASSERT_TRUE(api.CalculateDCF());
  EXPECT_EQ(api.GetIRR(), 0.0);
  EXPECT_FALSE(engine.GetIRRFound());
}

// A flow whose first period is an income and whose exit is a payment (a sale
// and leaseback bought back at the end) has a positive rate: +1,000,000 now,
// -60,000 a year, -1,100,000 in year 5.
TEST_F(GoalSeekTest, FlowStartingPositiveHasItsRate) {
  FiveYearSale();
  Add("Tenant", {{"Name", "Leaseback"}, {"CurrentRent", "-60000"}, {"TotERV", "-60000"}, {"Gearing", "100"},
                 {"Date1", "01/01/2020"}, {"Amount1", "-60000"}, {"LeaseExpiryDate", "31/12/2060"}});
  SetProperty({{"PurchasePrice", "-1000000"}, {"SalePrice", "-1100000"}, {"SaleCosts", "0"}});
  ASSERT_TRUE(api.CalculateDCF());
  const double expected = YearlyIRR({940000, -60000, -60000, -60000, -60000, -1100000});  // 7.44%
  EXPECT_GT(expected, 0.0);
  EXPECT_NEAR(api.GetIRR(), expected, 1e-4);
  EXPECT_TRUE(engine.GetIRRFound());
  // RateForPresentValue on the same points reaches a present value target.
  const double r = api.RateForPresentValue(-50000.0);
  EXPECT_TRUE(engine.GetRateFound());
  EXPECT_NEAR(api.NPVAtRate(r), -50000.0, 0.1);
}

}  // namespace
