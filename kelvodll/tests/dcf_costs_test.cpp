// The DCF's VAT column and its monthly outgoings (annual amounts and
// percentages of income), their inflation, and what they take off Net, NPV,
// the period sums and the exit, on valuations built through the record
// tables; every expected figure is worked out by hand beside it.
#include <gtest/gtest.h>

#include <cmath>

#include "DcfFixture.h"

namespace {

class DcfCostsTest : public DcfFixture {
 protected:
  // A cap type; vat = "1" charges VAT on its income.
  void CapType(const char* name, const char* vat) {
    Add("Captype", {{"Name", name}, {"CurrentRate", "7"}, {"ReversionaryRate", "7"}, {"VAT", vat}});
  }
  // Puts the first tenant wholly into a cap type.
  void FirstTenantIn(const char* capType) {
    PDataSet* t = engine.GetTable("Tenant");
    t->First();
    t->Edit();
    SetFields(t, {{"ActionName1", capType}, {"ActionPerc1", "100"}});
    t->Post();
  }
  // Inflation of 2% in year 1, 4% in year 2 and 3% from year 3 on.
  void InflationTable() {
    SetProperty({{"InflationYear1", "2"}, {"InflationYear2", "4"}, {"InflationYear3", "3"},
                 {"InflationYear4", "3"}, {"InflationYear5", "3"}, {"InflationYear6", "3"}});
  }
};

// NPV of FlatTenant + FiveYearSale at 8% with nothing else:
// -1,000,000 + 60,000 x (1 + 1.08^-1 + .. + 1.08^-4) + 1,170,000 x 1.08^-5
constexpr double kPlainNPV = 55009.95093215059;

// VAT is charged only on the income of cap types that elect it, at the VAT
// rate option, and follows that income's rent steps.
TEST_F(DcfCostsTest, VATOnTheIncomeOfElectedCapTypes) {
  options.SetVATRate(20.0);
  FiveYearSale();
  CapType("Retail", "1");
  CapType("Office", "0");
  // 60,000 rising to 72,000 from 2022, all Retail.
  Add("Tenant", {{"Name", "Shop"}, {"CurrentRent", "60000"}, {"TotERV", "60000"}, {"Gearing", "100"},
                 {"Date1", "01/01/2020"}, {"Amount1", "60000"}, {"Date2", "01/01/2022"}, {"Amount2", "72000"},
                 {"LeaseExpiryDate", "31/12/2060"}, {"ActionName1", "Retail"}, {"ActionPerc1", "100"}});
  // 24,000, half Office (no VAT) and half Retail.
  Add("Tenant", {{"Name", "Flat"}, {"CurrentRent", "24000"}, {"TotERV", "24000"}, {"Gearing", "100"},
                 {"Date1", "01/01/2020"}, {"Amount1", "24000"}, {"LeaseExpiryDate", "31/12/2060"},
                 {"ActionName1", "Office"}, {"ActionPerc1", "50"}, {"ActionName2", "Retail"},
                 {"ActionPerc2", "50"}});
  ASSERT_TRUE(api.CalculateDCF());
  ASSERT_EQ(api.GetDCFCashflow()->GetCount(), 6);
  // Retail income: 60,000 + 12,000 = 72,000 a year, from 2022 72,000 + 12,000 = 84,000
  const double gross[] = {84000, 84000, 96000, 96000, 96000};  // 60,000 (72,000) + 24,000
  const double vat[] = {14400, 14400, 16800, 16800, 16800};     // 20% x 72,000, then 20% x 84,000
  for (int k = 0; k < 5; ++k) {
    EXPECT_NEAR(Point(k)->GetGross(), gross[k], 1e-6) << k;
    EXPECT_NEAR(Point(k)->GetVAT(), vat[k], 1e-6) << k;
    EXPECT_NEAR(Point(k)->GetNet(), gross[k] - vat[k], 1e-6) << k;  // 69,600, then 79,200
  }
  EXPECT_EQ(Point(5)->GetVAT(), 0.0);  // the exit point carries no income
  EXPECT_NEAR(Point(0)->GetCashflow(), 69600.0 - 1000000.0, 1e-6);
  // by hand: the last month's net, 96,000 / 12 - 16,800 / 12 = 8,000 - 1,400
  EXPECT_NEAR(api.GetFinalNetIncome(), 6600.0, 1e-9);
  // by hand: -1,000,000 + 69,600 (1 + 1.08^-1) + 79,200 (1.08^-2 + 1.08^-3 + 1.08^-4)
  //          + 1,170,000 x 1.08^-5 = 119,313.897
  EXPECT_NEAR(api.GetNPV(), 119313.89737211308, 1e-6);

  // No cap type elects VAT: the column is empty.
  PDataSet* captypes = engine.GetTable("Captype");
  captypes->First();
  captypes->Edit();
  SetFields(captypes, {{"VAT", "0"}});
  captypes->Post();
  ASSERT_TRUE(api.CalculateDCF());
  for (int k = 0; k < 6; ++k) EXPECT_EQ(Point(k)->GetVAT(), 0.0) << k;
  EXPECT_NEAR(Point(2)->GetNet(), 96000.0, 1e-6);
}

// Monthly outgoings of the Cost records that the DCF charges month by month:
// Type 0 (an annual amount, a twelfth a month, inflated from the valuation
// date when its Inflation flag is set, the rate fixed for each year from the
// cost's first month) and Type 1 (a percentage of the month's gross). The
// EndDate month still carries the cost.
TEST_F(DcfCostsTest, MonthlyCostsAndTheirInflation) {
  struct Case {
    const char* what;
    const char *type, *amount, *flags, *start, *end;
    double costs[5];  // per yearly period
  } cases[] = {
      {"annual amount, not inflated", "0", "12000", "0", "0", "0",
       {12000, 12000, 12000, 12000, 12000}},
      // by hand: 12,000 x 1.02, x 1.02 x 1.04, x 1.02 x 1.04 x 1.03, x 1.02 x 1.04 x 1.03^2
      {"annual amount, inflated", "0", "12000", "1", "0", "0",
       {12000, 12240, 12729.6, 13111.488, 13504.83264}},
      // a start before the valuation date charges from the first month, uninflated
      {"started before the valuation", "0", "12000", "1", "01/06/2018", "0",
       {12000, 12240, 12729.6, 13111.488, 13504.83264}},
      // from July 2020: 6 months at 1,000 x 1.02^0.5 (half a year of inflation),
      // then each January the amount of the year: 12,000 x 1.02, ...
      {"inflated from mid-year", "0", "12000", "1", "01/07/2020", "0",
       {6059.702963017247, 12240, 12729.6, 13111.488, 13504.83264}},
      // July 2020 to June 2022 inclusive: 6, 12 and 6 months at 1,000
      {"dated start and end", "0", "12000", "0", "01/07/2020", "15/06/2022",
       {6000, 12000, 6000, 0, 0}},
      // 5% of 60,000 from 2021; a percentage is never inflated
      {"percentage of gross", "1", "5", "1", "01/01/2021", "0",
       {0, 3000, 3000, 3000, 3000}},
      // ended before the horizon or starting after it: nothing
      {"ended before the start", "0", "12000", "0", "01/01/2018", "31/12/2019", {0, 0, 0, 0, 0}},
      {"starting after the horizon", "0", "12000", "0", "01/01/2025", "0", {0, 0, 0, 0, 0}},
  };
  FlatTenant();
  FiveYearSale();
  InflationTable();
  Add("Cost", {{"Name", "Outgoing"}});
  PDataSet* costs = engine.GetTable("Cost");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    costs->First();
    costs->Edit();
    SetFields(costs, {{"Type", c.type}, {"Amount", c.amount}, {"Flags", c.flags}, {"StartDate", c.start},
                      {"EndDate", c.end}});
    costs->Post();
    ASSERT_TRUE(api.CalculateDCF());
    ASSERT_EQ(api.GetDCFCashflow()->GetCount(), 6);
    double npv = kPlainNPV;
    for (int k = 0; k < 5; ++k) {
      EXPECT_NEAR(Point(k)->GetCosts(), c.costs[k], 1e-6) << k;
      EXPECT_NEAR(Point(k)->GetNet(), 60000.0 - c.costs[k], 1e-6) << k;  // gross - costs
      EXPECT_NEAR(Point(k)->GetCashflow(), Point(k)->GetNet() + Point(k)->GetCapr(), 1e-6) << k;
      npv -= c.costs[k] * std::pow(1.08, -k);  // by hand: each year's costs discounted at 8%
    }
    EXPECT_EQ(Point(5)->GetCosts(), 0.0);
    EXPECT_NEAR(api.GetNPV(), npv, 1e-6);
  }
}

// Quarterly periods from March on a January start: VAT and costs are summed
// month by month into the stub months and the quarters, and the exit joins
// December's period.
TEST_F(DcfCostsTest, VATAndCostsSummedIntoQuarters) {
  options.SetVATRate(20.0);
  FlatTenant();
  FiveYearSale();
  SetProperty({{"DCFYears", "1"}, {"DCFQmonths", "mar"}});
  CapType("Retail", "1");
  FirstTenantIn("Retail");
  Add("Cost", {{"Name", "Service"}, {"Type", "0"}, {"Amount", "12000"}, {"StartDate", "01/02/2020"}});
  ASSERT_TRUE(api.CalculateDCF());
  ASSERT_EQ(api.GetDCFCashflow()->GetCount(), 6);
  // a month: gross 5,000, VAT 20% x 5,000 = 1,000, costs 12,000 / 12 = 1,000 from February
  // periods: Jan, Feb, Mar-May, Jun-Aug, Sep-Nov, Dec + exit
  const int months[] = {1, 1, 3, 3, 3, 1};
  const int costMonths[] = {0, 1, 3, 3, 3, 1};
  for (int k = 0; k < 6; ++k) {
    EXPECT_NEAR(Point(k)->GetGross(), 5000.0 * months[k], 1e-6) << k;
    EXPECT_NEAR(Point(k)->GetVAT(), 1000.0 * months[k], 1e-6) << k;
    EXPECT_NEAR(Point(k)->GetCosts(), 1000.0 * costMonths[k], 1e-6) << k;
    EXPECT_NEAR(Point(k)->GetNet(), 4000.0 * months[k] - 1000.0 * costMonths[k], 1e-6) << k;
  }
  EXPECT_NEAR(api.GetFinalNetIncome(), 3000.0, 1e-9);  // December: 5,000 - 1,000 - 1,000
  // by hand: (4,000 - 1,000,000) + 3,000 x 1.08^-(1/12) + 9,000 x (1.08^-(2/12) + 1.08^-(5/12)
  //          + 1.08^-(8/12)) + (3,000 + 1,170,000) x 1.08^-(11/12) = 126,231.154
  EXPECT_NEAR(api.GetNPV(), 126231.15377333609, 1e-6);
}

// The exit at a capitalisation rate values the net income of the first month
// after the horizon, so that month's VAT and (inflated) costs count.
TEST_F(DcfCostsTest, ForwardIncomeNetOfVATAndCosts) {
  options.SetVATRate(20.0);
  FlatTenant();
  FiveYearSale();
  InflationTable();
  SetProperty({{"ExitMethod", "1"}, {"ExitCapRate", "8"}});
  CapType("Retail", "1");
  FirstTenantIn("Retail");
  Add("Cost", {{"Name", "Service"}, {"Type", "0"}, {"Amount", "12000"}, {"Flags", "1"}});
  ASSERT_TRUE(api.CalculateDCF());
  // by hand: month 60 costs 12,000 x 1.02 x 1.04 x 1.03^3 / 12 = 13,909.9776 / 12;
  // forward income 12 x (5,000 - 1,000) - 13,909.9776 = 34,090.0224; / 0.08
  EXPECT_NEAR(api.GetExitGross(), 426125.27976, 1e-6);
  // by hand: month 59 at 5,000 - 1,000 - 12,000 x 1.02 x 1.04 x 1.03^2 / 12
  EXPECT_NEAR(api.GetFinalNetIncome(), 2874.59728, 1e-9);

  PDataSet* costs = engine.GetTable("Cost");
  costs->First();
  costs->Edit();
  SetFields(costs, {{"Flags", "0"}});
  costs->Post();
  ASSERT_TRUE(api.CalculateDCF());
  // not inflated: forward income 48,000 - 12,000 = 36,000; / 0.08
  EXPECT_NEAR(api.GetExitGross(), 450000.0, 1e-6);
  EXPECT_NEAR(api.GetFinalNetIncome(), 3000.0, 1e-9);  // 5,000 - 1,000 - 1,000
}


// Head rents in the DCF are worked out month by month on monthly amounts: a
// fixed annual head rent a twelfth a month, a percentage of each month's
// gross raised to the (monthly) minimum threshold, stopping at the expiry.
TEST_F(DcfCostsTest, HeadRentsMonthByMonth) {
  FlatTenant();
  FiveYearSale();
  Add("Lease", {{"Name", "Head"}, {"Tenure", "1"}, {"HeadRentType", "1"}, {"HeadRent1", "6000"},
                {"ExpiryDate", "01/07/2022"}});
  ASSERT_TRUE(api.CalculateDCF());
  // by hand: 6,000 / 12 = 500 a month up to June 2022 (30 months)
  const double fixed[] = {6000, 6000, 3000, 0, 0};
  for (int k = 0; k < 5; ++k) {
    EXPECT_NEAR(Point(k)->GetHeadRent(), fixed[k], 1e-6) << k;
    EXPECT_NEAR(Point(k)->GetNet(), 60000.0 - fixed[k], 1e-6) << k;
  }
  PDataSet* leases = engine.GetTable("Lease");
  leases->First();
  leases->Edit();
  SetFields(leases, {{"HeadRentType", "2"}, {"HeadRent1", "5%"}, {"MinimumType", "0"}, {"MinThreshold", "4800"},
                     {"ExpiryDate", "01/01/2060"}});
  leases->Post();
  ASSERT_TRUE(api.CalculateDCF());
  // by hand: 5% of 5,000 = 250 a month, below the threshold 4,800 / 12 = 400: 400 a month
  for (int k = 0; k < 5; ++k) EXPECT_NEAR(Point(k)->GetHeadRent(), 4800.0, 1e-6) << k;
}

}  // namespace
