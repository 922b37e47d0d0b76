// The discounted cash flow through the engine object's slots, on valuations
// built through the record tables, against figures worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "DcfFixture.h"
#include "ResultArrays.h"

namespace {

using DcfTest = DcfFixture;

// Yearly periods, sale value exit: five points of 60,000 and the exit point.
TEST_F(DcfTest, YearlyPeriodsWithSaleValueExit) {
  FlatTenant();
  FiveYearSale();
  ASSERT_TRUE(api.CalculateDCF());
  PCashflowInterface* cf = api.GetDCFCashflow();
  ASSERT_EQ(cf->GetCount(), 6);  // 5 yearly points + the exit point dated month 60
  const int start = (2020 - 1900) * 12;  // January 2020 as a month index
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(Point(k)->GetDate(), start + 12 * k);
    EXPECT_NEAR(Point(k)->GetGross(), 60000.0, 1e-8);  // by hand: 12 x 5,000
    EXPECT_NEAR(Point(k)->GetNet(), 60000.0, 1e-8);
  }
  EXPECT_EQ(Point(5)->GetDate(), start + 60);
  EXPECT_EQ(Point(5)->GetGross(), 0.0);
  EXPECT_NEAR(Point(0)->GetCapr(), -1000000.0, 1e-8);       // the purchase price
  EXPECT_NEAR(Point(0)->GetCashflow(), -940000.0, 1e-8);    // 60,000 - 1,000,000
  EXPECT_NEAR(Point(5)->GetCashflow(), 1170000.0, 1e-8);    // 1,200,000 x (1 - 0.025)
  EXPECT_NEAR(api.GetExitPrice(), 1200000.0, 1e-8);
  EXPECT_NEAR(api.GetExitSaleCosts(), 30000.0, 1e-8);       // 2.5% of 1,200,000
  EXPECT_NEAR(api.GetExitNetProceeds(), 1170000.0, 1e-8);
  EXPECT_NEAR(api.GetFinalNetIncome(), 5000.0, 1e-9);       // the horizon's last month, monthly
  // by hand: -940000 + 60000 (1.08^-1 + .. + 1.08^-4) + 1170000 x 1.08^-5 = 55009.95
  EXPECT_NEAR(api.GetNPV(), 55009.95093215059, 1e-6);
  EXPECT_NEAR(Point(5)->GetValue(), 1170000.0 * std::pow(1.08, -5), 1e-6);
  const double irr = YearlyIRR({-940000, 60000, 60000, 60000, 60000, 1170000});  // 9.59%
  EXPECT_NEAR(api.GetIRR(), irr, 1e-4);
  EXPECT_TRUE(engine.GetIRRFound());
  // NPV at 0 is the plain sum: -940000 + 4 x 60000 + 1170000
  EXPECT_NEAR(api.NPVAtRate(0.0), 470000.0, 1e-8);
}

// Quarterly periods from March on a January start: January and February
// alone, then quarters; December and the exit point form the last period.
TEST_F(DcfTest, QuarterStubPeriods) {
  FlatTenant();
  FiveYearSale();
  SetProperty({{"DCFYears", "1"}, {"DCFQmonths", "mar"}});
  ASSERT_TRUE(api.CalculateDCF());
  PCashflowInterface* cf = api.GetDCFCashflow();
  ASSERT_EQ(cf->GetCount(), 6);
  const int start = (2020 - 1900) * 12;
  const int offsets[] = {0, 1, 2, 5, 8, 11};
  const double gross[] = {5000, 5000, 15000, 15000, 15000, 5000};
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(Point(k)->GetDate(), start + offsets[k]) << k;
    EXPECT_NEAR(Point(k)->GetGross(), gross[k], 1e-8) << k;
  }
  EXPECT_NEAR(Point(5)->GetCashflow(), 5000.0 + 1170000.0, 1e-8);  // December plus the exit
  // by hand: sum of cashflow x 1.08^-(months/12) over months 0,1,2,5,8,11 = 148516.23
  EXPECT_NEAR(api.GetNPV(), 148516.23454277974, 1e-6);
}

// Exit at a capitalisation rate on the forward income, with purchase costs of
// 5.75% taken off the gross exit value and sale costs off the net.
TEST_F(DcfTest, CapitalisationRateExit) {
  FlatTenant();
  FiveYearSale();
  SetProperty({{"ExitMethod", "1"}, {"ExitCapRate", "8"}, {"PurchType1", "1"}, {"PurchAmount1", "5.75"}});
  ASSERT_TRUE(api.CalculateDCF());
  EXPECT_NEAR(api.GetExitGross(), 750000.0, 1e-6);        // by hand: 60,000 / 0.08
  EXPECT_NEAR(api.GetExitPurchCosts(), 40780.14184397168, 1e-6);  // 750,000 - 750,000 / 1.0575
  EXPECT_NEAR(api.GetExitNet(), 709219.8581560283, 1e-6);  // 750,000 / 1.0575
  EXPECT_NEAR(api.GetExitPrice(), 709219.8581560283, 1e-6);
  EXPECT_NEAR(api.GetExitSaleCosts(), 17730.49645390071, 1e-6);  // 2.5% of the net
  EXPECT_NEAR(Point(5)->GetCapr(), 691489.3617021276, 1e-6);      // net x 0.975
}

// Leasehold: the forward income is valued for the head lease's unexpired
// term at the exit; a head lease that has ended by the exit leaves nothing.
TEST_F(DcfTest, LeaseholdCapitalisationRateExit) {
  FlatTenant();
  FiveYearSale();
  SetProperty({{"ExitMethod", "1"}, {"ExitCapRate", "8"}});
  Add("Lease", {{"Name", "Head"}, {"Tenure", "1"}, {"HeadRentType", "0"}, {"FixedRate", "0"},
                {"ExpiryDate", "01/01/2045"}});
  ASSERT_TRUE(api.CalculateDCF());
  // by hand: 20 years from the exit (January 2025) to the expiry;
  // YP = 1 / (0.08 + 0.08 / (1.08^20 - 1)) = 9.8181474; x 60,000 = 589,088.84
  EXPECT_NEAR(api.GetExitGross(), 589088.8444469577, 1e-6);
  EXPECT_NEAR(api.GetExitNetProceeds(), 574361.6233357837, 1e-6);  // less 2.5% sale costs
  PDataSet* leases = engine.GetTable("Lease");
  leases->First();
  leases->Edit();
  SetFields(leases, {{"ExpiryDate", "01/01/2024"}});
  leases->Post();
  ASSERT_TRUE(api.CalculateDCF());
  EXPECT_EQ(api.GetExitGross(), 0.0);
  EXPECT_EQ(Point(5)->GetCapr(), 0.0);
}

// Exit at the traditional value projected to the exit month: 60,000 in
// perpetuity at 7% is 857,142.86.
TEST_F(DcfTest, ProjectedValuationExit) {
  FlatTenant();
  FiveYearSale();
  Add("Captype", {{"Name", "Retail"}, {"CurrentRate", "7"}, {"ReversionaryRate", "7"}, {"ExcessRate", "7"}});
  PDataSet* t = engine.GetTable("Tenant");
  t->First();
  t->Edit();
  SetFields(t, {{"ActionName1", "Retail"}, {"ActionPerc1", "100"}});
  t->Post();
  SetProperty({{"ExitMethod", "2"}, {"ProjectedExitValue", "0"}});
  ASSERT_TRUE(api.CalculateDCF());
  EXPECT_NEAR(api.GetExitGross(), 60000.0 / 0.07, 1e-4);
  EXPECT_NEAR(api.GetExitPrice(), 60000.0 / 0.07, 1e-4);
  EXPECT_NEAR(api.GetExitNetProceeds(), 60000.0 / 0.07 * 0.975, 1e-4);
}

// A review to an ERV of 80,000 grown at 3% a year, in the third year, with
// review costs of 10% of the new annual rent charged in the review month.
TEST_F(DcfTest, ReviewToGrownERVWithReviewCosts) {
  Add("Tenant", {{"Name", "Shop"}, {"CurrentRent", "60000"}, {"TotERV", "80000"}, {"Gearing", "100"},
                 {"Frequency", "5"}, {"RentReviewDate", "01/01/2022"}, {"LeaseExpiryDate", "31/12/2060"},
                 {"Date1", "01/01/2020"}, {"Amount1", "60000"}, {"Date2", "01/01/2022"}, {"Amount2", "erv"}});
  FiveYearSale();
  SetProperty({{"SingleGrowthRate", "3"}, {"ReviewCost", "10"}});
  ASSERT_TRUE(api.CalculateDCF());
  EXPECT_NEAR(Point(0)->GetGross(), 60000.0, 1e-8);
  EXPECT_NEAR(Point(1)->GetGross(), 60000.0, 1e-8);
  for (int k = 2; k < 5; ++k) EXPECT_NEAR(Point(k)->GetGross(), 84872.0, 1e-6) << k;  // 80,000 x 1.03^2
  EXPECT_NEAR(Point(2)->GetReviewCosts(), 8487.2, 1e-6);  // 10% of 84,872
  EXPECT_EQ(Point(3)->GetReviewCosts(), 0.0);
  EXPECT_NEAR(Point(2)->GetCashflow(), 84872.0 - 8487.2, 1e-6);
}

// Finance: an interest-only loan and an amortised loan with and without a
// residual, over a 5-year horizon from the start month.
TEST_F(DcfTest, LoansAndAmortisedLoans) {
  FlatTenant();
  FiveYearSale();
  Add("Cost", {{"Name", "Loan"}, {"Type", "4"}, {"Amount", "50"}, {"Flags", "2"}, {"DiscountRate", "6"}});
  ASSERT_TRUE(api.CalculateDCF());
  // 50% of 1,000,000 borrowed: +500,000 in month 0, interest 2,500 a month,
  // repaid in month 59 (the last of the horizon).
  EXPECT_NEAR(Point(0)->GetFinance(), 500000.0 - 12 * 2500.0, 1e-6);
  EXPECT_NEAR(Point(1)->GetFinance(), -12 * 2500.0, 1e-6);
  EXPECT_NEAR(Point(4)->GetFinance(), -12 * 2500.0 - 500000.0, 1e-6);
  EXPECT_EQ(Point(5)->GetFinance(), 0.0);

  PDataSet* costs = engine.GetTable("Cost");
  costs->First();
  costs->Edit();
  SetFields(costs, {{"Type", "5"}, {"Amount", "100000"}, {"Flags", "0"}});
  costs->Post();
  ASSERT_TRUE(api.CalculateDCF());
  // by hand: n = 60 / 12 = 5 years at 6%: AEF = 0.06 / (1.06^5 - 1) + 0.06 =
  // 0.2373964; payment 100,000 x AEF / 12 = 1,978.3033 a month
  EXPECT_NEAR(Point(0)->GetFinance(), 100000.0 - 12 * 1978.3033369265788, 1e-6);
  EXPECT_NEAR(Point(3)->GetFinance(), -12 * 1978.3033369265788, 1e-6);

  costs->Edit();
  SetFields(costs, {{"FutureValue", "20000"}});
  costs->Post();
  ASSERT_TRUE(api.CalculateDCF());
  // by hand: (100,000 x AEF - 20,000 x SFF) / 12 = 1,682.6427 a month, SFF =
  // 0.1773964; the 20,000 residual repaid in month 59
  EXPECT_NEAR(Point(1)->GetFinance(), -12 * 1682.642669541263, 1e-6);
  EXPECT_NEAR(Point(4)->GetFinance(), -12 * 1682.642669541263 - 20000.0, 1e-6);
}

// Capital items land in their month; tax on net income and the totals slot.
TEST_F(DcfTest, CapitalItemsTaxAndTotals) {
  FlatTenant();
  FiveYearSale();
  Add("Cost", {{"Name", "Grant"}, {"Type", "3"}, {"Amount", "10000"}, {"StartDate", "01/06/2019"}});
  Add("Cost", {{"Name", "Roof"}, {"Type", "2"}, {"Amount", "25000"}, {"StartDate", "15/03/2022"}});
  Add("Cost", {{"Name", "Late"}, {"Type", "2"}, {"Amount", "99999"}, {"StartDate", "01/01/2025"}});
  SetProperty({{"TaxCost", "20"}});
  ASSERT_TRUE(api.CalculateDCF());
  EXPECT_NEAR(Point(0)->GetCapr(), -1000000.0 + 10000.0, 1e-8);  // before the start: month 0
  EXPECT_NEAR(Point(2)->GetCapr(), -25000.0, 1e-8);              // March 2022 is in year 3
  EXPECT_NEAR(Point(5)->GetCapr(), 1170000.0, 1e-8);             // the exit month's item is skipped
  EXPECT_NEAR(Point(1)->GetTimed(), 12000.0, 1e-8);              // 20% of 60,000
  EXPECT_NEAR(Point(1)->GetCashflow(), 48000.0, 1e-8);
  api.UpdateDCFTotals();
  EXPECT_NEAR(Point(1)->GetCashflow(), 48000.0, 1e-8);  // repeated: no change
}

// Rolling IRR: point k carries the IRR of a k-year hold sold at the fixed
// sale price; point 0 carries 0.
TEST_F(DcfTest, RollingIRR) {
  FlatTenant();
  FiveYearSale();
  SetProperty({{"DCFFlags", "2"}});
  ASSERT_TRUE(api.CalculateDCF());
  ASSERT_EQ(api.GetDCFCashflow()->GetCount(), 6);
  EXPECT_EQ(Point(0)->GetIRR(), 0.0);
  for (int k = 1; k <= 5; ++k) {
    std::vector<double> flow(static_cast<size_t>(k) + 1, 60000.0);
    flow[0] = -940000.0;
    flow[static_cast<size_t>(k)] = 1170000.0;  // by hand: the k-year hold's yearly flows
    EXPECT_NEAR(Point(k)->GetIRR(), YearlyIRR(flow), 1e-4) << k;
  }
  EXPECT_NEAR(api.GetIRR(), Point(5)->GetIRR(), 1e-9);
  EXPECT_NEAR(api.GetNPV(), 55009.95093215059, 1e-6);  // recomputed on the real horizon
}

// Void costs: the "#" rows' ERV charged monthly from the expiry (a "led"
// step of 0) until the relet month, after the PostVoidPeriod free months.
TEST_F(DcfTest, VoidCostsSection) {
  FiveYearSale();
  Add("Tenant", {{"Name", "Unit 2"}, {"CurrentRent", "12000"}, {"TotERV", "12000"}, {"Gearing", "100"},
                 {"Void", "1"}, {"PostVoidPeriod", "3"}, {"LeaseExpiryDate", "01/01/2021"},
                 {"ReletDate", "01/09/2021"}, {"Date1", "01/01/2020"}, {"Amount1", "12000"}, {"Date2", "led"},
                 {"Amount2", "0"}, {"Date3", "relet"}, {"Amount3", "12000"}, {"Description1", "#service"},
                 {"ERV1", "1200"}, {"Description2", "#rates"}, {"ERV2", "2400"}, {"Description3", "shop"},
                 {"ERV3", "9999"}});
  EXPECT_EQ(api.GetVoidCosts(), nullptr);  // before the first DCF
  ASSERT_TRUE(api.CalculateDCF());
  PSectionInterface* section = api.GetVoidCosts();
  ASSERT_NE(section, nullptr);
  EXPECT_STREQ(section->GetName(), "Void Costs");
  ASSERT_EQ(section->GetCount(), 1);
  PFloats* item = section->GetItem(0);
  EXPECT_STREQ(item->GetName(), "Unit 2");
  ASSERT_EQ(item->GetCount(), 60);
  // void from month 12; months 12-14 free; 15-19 at (1,200 + 2,400) / 12 = 300; relet in month 20
  for (int m = 0; m < 60; ++m) EXPECT_EQ(item->GetValue(m), m >= 15 && m < 20 ? 300.0 : 0.0) << m;
  EXPECT_NEAR(Point(1)->GetVoidCosts(), 1500.0, 1e-9);
  PFloats* perPeriod = api.GetPeriodArray(item);
  ASSERT_EQ(perPeriod->GetCount(), 6);
  EXPECT_NEAR(perPeriod->GetValue(1), 1500.0, 1e-9);
  EXPECT_EQ(perPeriod->GetValue(0), 0.0);
  perPeriod->Release();
}

// A damaged horizon fails at once and leaves no points; a later sound one works.
TEST_F(DcfTest, HorizonOutOfRangeFailsCleanly) {
  FlatTenant();
  FiveYearSale();
  SetProperty({{"DCFYears", "32000"}, {"DCFFlags", "2"}});
  EXPECT_FALSE(api.CalculateDCF());
  EXPECT_EQ(api.GetDCFCashflow()->GetCount(), 0);
  EXPECT_EQ(api.GetIRR(), 0.0);
  EXPECT_FALSE(engine.GetIRRFound());
  EXPECT_FALSE(api.CalculateDCFPeriods(20200101, 2000000000, 12, 0, 0));  // years * 12 overflows int32
  EXPECT_FALSE(api.CalculateDCFPeriods(20200101, -1, 12, 0, 5));        // negative horizon
  EXPECT_EQ(api.PurchasePriceForIRR(8.0), 0.0);  // the goal seeks refuse the same layout
  EXPECT_TRUE(api.CalculateDCFPeriods(20200101, 5, 12, 0, 0));
  EXPECT_EQ(api.GetDCFCashflow()->GetCount(), 6);
}

// Layout defaults: DCFYears 0 and DCFMonths 0 give 12 years; DCFPeriod 0
// gives yearly periods; DCFMonths 15 is taken as 11.
TEST_F(DcfTest, LayoutDefaults) {
  FlatTenant();
  SetProperty({{"DCFYears", "0"}, {"DCFPeriod", "0"}, {"DCFMonths", "0"}});
  ASSERT_TRUE(api.CalculateDCF());
  EXPECT_EQ(api.GetDCFCashflow()->GetCount(), 13);  // 12 yearly points + exit
  SetProperty({{"DCFYears", "2"}, {"DCFMonths", "15"}});
  ASSERT_TRUE(api.CalculateDCF());
  // 35 months: years 1, 2 and 11 months with the exit point
  EXPECT_EQ(api.GetDCFCashflow()->GetCount(), 3);
  EXPECT_NEAR(Point(2)->GetGross(), 55000.0, 1e-8);  // 11 x 5,000
}

// The period summing of a monthly array (slot 7's rule).
TEST(SumIntoPeriods, Cases) {
  PCashflowArray monthly(30);
  for (int i = 0; i < 30; ++i) monthly.SetValue(i, i + 1);  // 1..30
  struct Case {
    int period, quarter, points;
    std::vector<double> expected;
  } cases[] = {
      // months 1-12 = 78, 13-24 = 222, 25-30 = 165, exit place 0
      {12, 0, 4, {78, 222, 165, 0}},
      {0, 0, 4, {78, 222, 165, 0}},
      // quarter month 3 on a January start: Jan, Feb, then quarters, cut to 5
      {3, 3, 5, {1, 2, 3 + 4 + 5, 6 + 7 + 8, 9 + 10 + 11}},
      // shorter than one period: one sum padded with zeros
      {60, 0, 3, {465, 0, 0}},
  };
  const int january2020 = (2020 - 1900) * 12;
  for (const Case& c : cases) {
    PCashflowArray* out = PCashflowArray::SumIntoPeriods(monthly, january2020, c.points, c.period, c.quarter);
    ASSERT_EQ(out->GetCount(), static_cast<int>(c.expected.size())) << c.period;
    for (size_t j = 0; j < c.expected.size(); ++j) EXPECT_EQ(out->GetValue(static_cast<int>(j)), c.expected[j]);
    out->Release();
  }
}

}  // namespace
