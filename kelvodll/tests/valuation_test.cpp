// The traditional valuation through the engine object's slots, on valuations
// built through the record tables, against figures worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "Kelvo.h"
#include "PDefaults.h"
#include "Records.h"
#include "ValuationData.h"
#include "ValuationFixture.h"
#include "parrys.h"

namespace {

class ValuationTest : public ValuationFixture {
 protected:
  // A cap type "Retail" at term 7% and reversion 8%, and a shop let at
  // 10,000 with three years to its review to an ERV of 15,000.
  void ShopLetBelowERV() {
    Add("Captype", {{"Name", "Retail"}, {"CurrentRate", "7"}, {"ReversionaryRate", "8"}, {"ExcessRate", "10"}});
    Add("Tenant", {{"Name", "Shop"}, {"CurrentRent", "10000"}, {"TotERV", "15000"}, {"Gearing", "100"},
                   {"Date1", "01/01/2020"}, {"Amount1", "10,000"}, {"Date2", "01/01/2023"}, {"Amount2", "erv"},
                   {"ActionName1", "Retail"}, {"ActionPerc1", "100"}, {"LeaseExpiryDate", "31/12/2034"}});
  }
};

// Term and reversion: 10,000 for 3 years at 7%, then 15,000 in perpetuity at
// 8% deferred 3 years (the standard textbook layout).
TEST_F(ValuationTest, TermAndReversionTextbookExample) {
  ShopLetBelowERV();
  SetProperty({{"NetRound", "1000"}});
  api.Calculate();
  // by hand: term 10000 * (1 - 1.07^-3) / 0.07 = 10000 * 2.624316 = 26243.16
  //          reversion 15000 / 0.08 * 1.08^-3 = 187500 * 0.793832 = 148843.55
  const double gross = 26243.160444164 + 148843.545191282;  // = 175086.71
  EXPECT_NEAR(api.GetGross(), gross, 1e-6);
  ASSERT_EQ(api.GetIncomeCount(), 1);
  EXPECT_STREQ(api.GetIncomeName(0), "Retail");
  EXPECT_EQ(api.GetExcessIncome(0), nullptr);
  PCashflowInterface* income = api.GetIncome(0);
  ASSERT_EQ(income->GetCount(), 2);
  EXPECT_NEAR(income->GetPoint(0)->GetValue(), 26243.160444164, 1e-6);
  EXPECT_NEAR(income->GetPoint(0)->GetYrVal(), 3.0, 1e-12);
  EXPECT_NEAR(income->GetPoint(1)->GetValue(), 148843.545191282, 1e-6);
  EXPECT_EQ(income->GetPoint(1)->GetYrVal(), -1.0);
  EXPECT_NEAR(income->GetPoint(1)->GetYrDef(), 3.0, 1e-12);
  EXPECT_EQ(income->GetPoint(1)->GetRate(), 8.0);
  // No purchase costs, no capital items: Net = Gross; rounded to 1000: 175000
  EXPECT_NEAR(api.GetNet(), gross, 1e-6);
  EXPECT_EQ(api.GetRoundedNet(), 175000.0);
  // Yields on Gross: 10000 / 175086.71 = 5.7115%; 15000 / 175086.71 = 8.5672%
  EXPECT_NEAR(api.GetInitialYield(), 10000 / gross * 100, 1e-9);
  EXPECT_NEAR(api.GetReversionaryYield(), 15000 / gross * 100, 1e-9);
  EXPECT_EQ(api.GetInitNetIncome(), 10000.0);
  EXPECT_EQ(api.GetRevNetIncome(), 15000.0);
  // The single yield that gives the same value: 7.9797% (solved by hand by
  // bisection of 10000 * YP(3, y) + 15000 / y * (1 + y)^-3 = 175086.71).
  EXPECT_NEAR(api.GetEquivalentYield(), 7.9797034, 2e-4);
  EXPECT_TRUE(engine.GetEquivalentYieldFound());
  EXPECT_EQ(api.GetTotalCurrent(), 10000.0);
  EXPECT_EQ(api.GetTotalERV(), 15000.0);
}

// The equivalent yield is the internal rate of return of the cash flow it
// implies: pay Gross now, receive 10,000 at the end of years 1 to 3 and
// 15,000 at the end of every year after.
TEST_F(ValuationTest, EquivalentYieldIsTheIRROfTheImpliedCashFlow) {
  ShopLetBelowERV();
  api.Calculate();
  const double gross = api.GetGross();
  std::vector<double> flow(1 + 3000, 15000.0);
  flow[0] = -gross;
  flow[1] = flow[2] = flow[3] = 10000.0;
  auto npv = [&](double r) {
    double sum = 0, v = 1;
    for (size_t t = 0; t < flow.size(); ++t, v /= 1 + r) sum += flow[t] * v;
    return sum;
  };
  double lo = 0.001, hi = 1.0;
  for (int i = 0; i < 200; ++i) ((npv((lo + hi) / 2) > 0) ? lo : hi) = (lo + hi) / 2;
  EXPECT_NEAR(api.GetEquivalentYield(), lo * 100, 2e-4);
  double solved = -1;
  EXPECT_TRUE(api.SolveEquivalentYield(&solved));
  EXPECT_NEAR(solved, lo * 100, 2e-4);
  EXPECT_NEAR(api.GetGross(), gross, 1e-9);  // the search leaves Gross as it was
}

// Quarterly in advance (TradIncomeBasis 1): YP (1 - (1+i)^-n) / (4 (1 - (1+i)^-1/4)).
TEST_F(ValuationTest, QuarterlyInAdvance) {
  ShopLetBelowERV();
  SetProperty({{"TradIncomeBasis", "1"}});
  api.Calculate();
  // by hand: YP 3 years at 7% qia = 0.18384 / (4 * 0.016774) = 2.738159
  //          YP perpetuity (999 years) at 8% qia = 1 / (4 * 0.019057) = 13.118988
  //          10000 * 2.738159 + 15000 * 13.118988 * 1.08^-3 = 27381.59 + 156214.14
  EXPECT_NEAR(api.GetGross(), 27381.589315204 + 156214.135245325, 1e-5);
}

// Hardcore (layers) at a single yield equals term and reversion at that
// yield: 10000 / 0.08 + 5000 / 0.08 * 1.08^-3 = 125000 + 49614.52 = 174614.52.
TEST_F(ValuationTest, HardcoreEqualsTermAndReversionAtASingleYield) {
  ShopLetBelowERV();
  SetProperty({{"CapMethod", "0"}, {"SingleYield", "8"}});
  api.Calculate();
  const double termAndReversion = api.GetGross();
  EXPECT_NEAR(termAndReversion, 174614.515063761, 1e-6);
  SetProperty({{"YPMethod", "1"}});
  api.Calculate();
  EXPECT_NEAR(api.GetGross(), termAndReversion, 1e-6);
  PCashflowInterface* income = api.GetIncome(0);
  EXPECT_NEAR(income->GetPoint(0)->GetValue(), 125000.0, 1e-6);  // the hardcore layer
  EXPECT_NEAR(income->GetPoint(1)->GetValue(), 49614.515063761, 1e-6);  // the top slice
  EXPECT_NEAR(api.GetEquivalentYield(), 8.0, 1e-4);
}

// A tenant at 120,000 with a geared ERV of 100,000, over-rented, 100% in the
// cap type: the income carries 100,000 (6%), the excess 20,000 for 5 years (10%).
TEST_F(ValuationTest, OverRentedTenantSplitsIntoCoreAndExcess) {
  Add("Captype", {{"Name", "Office"}, {"CurrentRate", "6"}, {"ReversionaryRate", "6"}, {"ExcessRate", "10"}});
  Add("Tenant", {{"Name", "Bank"}, {"CurrentRent", "120000"}, {"TotERV", "100000"}, {"Gearing", "100"},
                 {"Overrented", "1"}, {"Date1", "01/01/2020"}, {"Amount1", "120000"}, {"Date2", "01/01/2025"},
                 {"Amount2", "erv"}, {"ActionName1", "Office"}, {"ActionPerc1", "100"}});
  api.Calculate();
  ASSERT_EQ(api.GetIncomeCount(), 1);
  PCashflowInterface* core = api.GetIncome(0);
  PCashflowInterface* excess = api.GetExcessIncome(0);
  ASSERT_NE(excess, nullptr);
  EXPECT_EQ(core->GetPoint(0)->GetGross(), 100000.0);
  EXPECT_EQ(excess->GetPoint(0)->GetGross(), 20000.0);
  EXPECT_EQ(excess->GetPoint(0)->GetRate(), 10.0);
  // by hand: core 100000 / 0.06 = 1666666.67 (same yield throughout);
  //          excess 20000 * (1 - 1.1^-5) / 0.1 = 20000 * 3.790787 = 75815.74
  EXPECT_NEAR(api.GetGross(), 1666666.666666667 + 75815.735388169, 1e-5);
  // A "$C" on the step's date keeps the whole rent in the core income.
  PDataSet* t = engine.GetTable("Tenant");
  t->First();
  t->Edit();
  t->FieldByName("Date1")->SetAsString("01/01/2020$C");
  t->Post();
  api.Calculate();
  EXPECT_EQ(api.GetExcessIncome(0), nullptr);
  EXPECT_EQ(api.GetIncome(0)->GetPoint(0)->GetGross(), 120000.0);
}

// Purchase costs with a fixed sum among the lines: gross = net + costs, the
// lines add up to the costs, and gross-to-net and net-to-gross are inverses.
TEST_F(ValuationTest, PurchaseCostsStayConsistentWithAFixedLine) {
  ShopLetBelowERV();
  SetProperty({{"PurchType1", "1"}, {"PurchAmount1", "5.75"}, {"PurchType2", "0"}, {"PurchAmount2", "2000"},
               {"PurchType3", "1"}, {"PurchAmount3", "0.5"}});
  api.Calculate();
  const double gross = 175086.705635446;  // as in the textbook example
  // by hand: net N with gross = N * 1.0625 + 2000: N = (175086.71 - 2000) / 1.0625 = 162905.13
  const double net = (gross - 2000) / 1.0625;
  EXPECT_NEAR(api.GetNet(), net, 1e-6);
  EXPECT_NEAR(api.GetPurchCosts(), gross - net, 1e-6);
  EXPECT_NEAR(api.GetPurchaseCost(0), net * 0.0575, 1e-6);  // 5.75% of the net price
  EXPECT_EQ(api.GetPurchaseCost(1), 2000.0);
  EXPECT_NEAR(api.GetPurchaseCost(2), net * 0.005, 1e-6);
  double lines = 0;
  for (int i = 0; i < 5; ++i) lines += api.GetPurchaseCost(i);
  EXPECT_NEAR(lines, api.GetPurchCosts(), 1e-6);
  // Net to gross and back.
  api.SetNet(150000);
  EXPECT_NEAR(api.GetGross(), 150000 * 1.0625 + 2000, 1e-6);  // by hand: 161375
  api.SetGross(api.GetGross());
  EXPECT_NEAR(api.GetNet(), 150000, 1e-6);
  EXPECT_NEAR(api.NetFromGrossPrice(api.GrossFromNetPrice(123456)), 123456, 1e-6);
  EXPECT_NEAR(api.PurchaseCostsForPrice(161375), 11375, 1e-6);
}

// Capital items: expenditure of 50,000 in two years at 8%: 50000 * 1.08^-2 =
// 42866.94; a receipt dated before the valuation date is worth 0.
TEST_F(ValuationTest, CapitalItemsAndPurchaseCostMethods) {
  ShopLetBelowERV();
  Add("Cost", {{"Name", "Roof"}, {"Type", "2"}, {"Amount", "50000"}, {"DiscountRate", "8"}, {"StartDate", "01/01/2022"}});
  Add("Cost", {{"Name", "Grant"}, {"Type", "3"}, {"Amount", "9999"}, {"DiscountRate", "8"}, {"StartDate", "01/01/2019"}});
  Add("Cost", {{"Name", "Insurance"}, {"Type", "1"}, {"Amount", "0"}});
  SetProperty({{"PurchType1", "1"}, {"PurchAmount1", "5"}});
  api.Calculate();
  const double gross = 175086.705635446;
  const double capex = 42866.941015089;  // by hand: 50000 / 1.1664
  EXPECT_NEAR(api.GetCapitalExpenditure(), capex, 1e-6);
  EXPECT_EQ(api.GetCapitalReceipts(), 0.0);
  // Method 0: costs on Gross: net price = Gross / 1.05; Net = that - capex
  EXPECT_NEAR(api.GetNet(), gross / 1.05 - capex, 1e-6);
  // Method 1: costs on Gross - capex: Net = (Gross - capex) / 1.05
  SetProperty({{"PurchCostMethod", "1"}});
  api.Calculate();
  EXPECT_NEAR(api.GetNet(), (gross - capex) / 1.05, 1e-6);
  EXPECT_NEAR(api.GetPurchaseCost(0), api.GetNet() * 0.05, 1e-6);

  PCapitalInterface* expenditure = api.GetCapitalExpenditureList();
  PCapitalInterface* receipts = api.GetCapitalReceiptsList();
  ASSERT_EQ(expenditure->GetCount(), 1);
  ASSERT_EQ(receipts->GetCount(), 1);  // the Type 1 cost is in neither list
  EXPECT_STREQ(expenditure->GetName(0), "Roof");
  EXPECT_NEAR(expenditure->GetValue(0), capex, 1e-6);
  EXPECT_NEAR(expenditure->GetDiscountTime(0), 2.0, 1e-12);
  EXPECT_STREQ(receipts->GetName(0), "Grant");
  EXPECT_NEAR(receipts->GetDiscountTime(0), -1.0, 1e-12);
  EXPECT_EQ(receipts->GetValue(0), 0.0);
}

// Valued as at 1 January 2021 (old projection method, no reviews): the
// schedule seen from 2021 is 10,000 for 2 years, then the ERV of 15,000.
// With the projected rates (6% and 9%):
//   by hand 10000 * (1 - 1.06^-2) / 0.06 + 15000 / 0.09 * 1.09^-2 = 18333.93 + 140279.99
// without them (7% and 8%):
//   by hand 10000 * (1 - 1.07^-2) / 0.07 + 15000 / 0.08 * 1.08^-2 = 18080.18 + 160751.03
TEST_F(ValuationTest, CalculateAtUsesProjectedRatesOnlyWithTheFlag) {
  Add("Captype", {{"Name", "Retail"}, {"CurrentRate", "7"}, {"ReversionaryRate", "8"}, {"ProjCurrentRate", "6"},
                  {"ProjReversionaryRate", "9"}});
  Add("Tenant", {{"Name", "Shop"}, {"CurrentRent", "10000"}, {"TotERV", "15000"}, {"Gearing", "100"},
                 {"Date1", "01/01/2020"}, {"Amount1", "10000"}, {"Date2", "01/01/2023"}, {"Amount2", "erv"},
                 {"ActionName1", "Retail"}, {"ActionPerc1", "100"}});
  options.SetNewProjectedMethod(false);
  ASSERT_TRUE(api.CalculateAt(1440, 1452, true));
  EXPECT_NEAR(api.GetGross(), 10000 * (1 - std::pow(1.06, -2)) / 0.06 + 15000 / 0.09 * std::pow(1.09, -2), 1e-6);
  PCashflowInterface* income = api.GetIncome(0);
  ASSERT_EQ(income->GetCount(), 2);
  EXPECT_EQ(income->GetPoint(0)->GetDate(), 1452);
  EXPECT_NEAR(income->GetPoint(1)->GetYrDef(), 2.0, 1e-12);  // deferred from the projected date
  ASSERT_TRUE(api.CalculateAt(1440, 1452, false));
  EXPECT_NEAR(api.GetGross(), 10000 * (1 - std::pow(1.07, -2)) / 0.07 + 15000 / 0.08 * std::pow(1.08, -2), 1e-6);
  // The Property record is as it was.
  EXPECT_EQ(engine.Data().PropertyRecord()->Short(prop::ProjectValuationFlags), 0);
  EXPECT_EQ(engine.Data().PropertyRecord()->Long(prop::ValuationDate), 20200101);
}

TEST_F(ValuationTest, NoIncomeGivesZerosAndAYieldThatWasNotFound) {
  api.Calculate();
  EXPECT_EQ(api.GetGross(), 0.0);
  EXPECT_EQ(api.GetEquivalentYield(), 0.0);
  EXPECT_FALSE(engine.GetEquivalentYieldFound());
  double y = 42;
  EXPECT_FALSE(api.SolveEquivalentYield(&y));
  EXPECT_EQ(y, 0.0);
  EXPECT_EQ(api.GetInitialYield(), 0.0);
  EXPECT_EQ(api.GetReversionaryYield(), 0.0);
  EXPECT_NE(api.GetMainIncome(), nullptr);
}

TEST_F(ValuationTest, NetSayOverridesTheRoundedNet) {
  ShopLetBelowERV();
  SetProperty({{"NetRound", "1000"}, {"NetSay", "180000"}});
  api.Calculate();
  EXPECT_EQ(api.GetRoundedNet(), 180000.0);
}

// A cap rate of -100% cannot be valued: the calculation raises an error the
// program reports, the results are cleared and the valuation stays usable.
TEST_F(ValuationTest, RateOfMinus100PercentRaisesAndLeavesTheValuationUsable) {
  ShopLetBelowERV();
  api.Calculate();
  ASSERT_GT(api.GetGross(), 0.0);
  PDataSet* c = engine.GetTable("Captype");
  c->First();
  c->Edit();
  c->FieldByName("ReversionaryRate")->SetAsString("-100");
  c->Post();
  EXPECT_THROW(api.Calculate(), PCalculationError);
  EXPECT_EQ(api.GetGross(), 0.0);
  EXPECT_EQ(api.GetIncomeCount(), 0);
  EXPECT_EQ(api.GetCapTypes()->GetCount(), 0);
  // CalculateAt changes Property fields only for its duration, also on failure.
  const int32_t before = engine.Data().PropertyRecord()->Long(prop::ValuationDate);
  EXPECT_THROW(api.CalculateAt(1440, 1452, false), PCalculationError);
  EXPECT_EQ(engine.Data().PropertyRecord()->Long(prop::ValuationDate), before);
  EXPECT_EQ(engine.Data().PropertyRecord()->Short(prop::ProjectValuationFlags), 0);
  c->Edit();
  c->FieldByName("ReversionaryRate")->SetAsString("8");
  c->Post();
  api.Calculate();
  EXPECT_NEAR(api.GetGross(), 175086.705635446, 1e-6);
}

// Results never point at records: after a new valuation replaces the lists,
// the views are empty instead of showing freed records.
TEST_F(ValuationTest, ResultsAreClearedWhenTheListsAreReplaced) {
  ShopLetBelowERV();
  Add("Cost", {{"Name", "Roof"}, {"Type", "2"}, {"Amount", "50000"}, {"StartDate", "01/01/2022"}});
  api.Calculate();
  ASSERT_EQ(api.GetCapitalExpenditureList()->GetCount(), 1);
  ASSERT_EQ(api.GetCapTypes()->GetCount(), 1);
  api.NewValuation("");
  EXPECT_EQ(api.GetCapitalExpenditureList()->GetCount(), 0);
  EXPECT_EQ(api.GetCapTypes()->GetCount(), 0);
  EXPECT_EQ(api.GetIncomeCount(), 0);
  EXPECT_EQ(api.GetMainIncome(), nullptr);
}

TEST_F(ValuationTest, CapTypeList) {
  ShopLetBelowERV();
  Add("Captype", {{"Name", "Offices"}, {"CurrentRate", "7"}, {"ReversionaryRate", "7"}});
  Add("Tenant", {{"Name", "Upstairs"}, {"CurrentRent", "6000"}, {"TotERV", "6000"}, {"Gearing", "100"},
                 {"Date1", "01/01/2020"}, {"Amount1", "6000"}, {"ActionName1", "Offices"}, {"ActionPerc1", "50"},
                 {"ActionName2", "Retail"}, {"ActionPerc2", "50"}, {"Area1", "100"}, {"Area2", "40"},
                 {"Description2", "store *"}});
  api.Calculate();
  PCapInterface* caps = api.GetCapTypes();
  ASSERT_EQ(caps->GetCount(), 2);
  EXPECT_STREQ(caps->GetName(1), "Offices");
  EXPECT_EQ(caps->GetCurrent(1), 3000.0);  // 6000 * 50%
  EXPECT_EQ(caps->GetCurrent(0), 13000.0);  // 10000 + 6000 * 50%
  EXPECT_EQ(caps->GetArea(1), 100.0);  // the starred line is left out
  // by hand: 3000 / 0.07 = 42857.14, rounded up to 42858
  EXPECT_EQ(caps->GetValue(1), 42858.0);
  EXPECT_EQ(caps->GetValue(0) + caps->GetValue(1) >= api.GetGross(), true);
}

TEST_F(ValuationTest, LeaseExpiryProfiles) {
  Add("Tenant", {{"Name", "A"}, {"CurrentRent", "10000"}, {"LeaseExpiryDate", "31/03/2025"}});
  Add("Tenant", {{"Name", "B"}, {"CurrentRent", "30000"}, {"LeaseExpiryDate", "30/11/2025"}});
  Add("Tenant", {{"Name", "C"}, {"CurrentRent", "40000"}, {"LeaseExpiryDate", "30/06/2030"},
                 {"BreakDate", "30/06/2019"}});
  Add("Tenant", {{"Name", "Void"}, {"CurrentRent", "99999"}, {"LeaseExpiryDate", "30/06/2031"}, {"Void", "1"}});
  api.Calculate();
  PAgeProfileInterface* byExpiry = api.GetAgeProfile();
  ASSERT_EQ(byExpiry->GetCount(), 2);
  // March and November 2025 merge into one entry dated November: 40,000 (50%).
  EXPECT_EQ(byExpiry->GetEntry(0)->GetDate(), 202511);
  EXPECT_EQ(byExpiry->GetEntry(0)->GetRent(), 40000.0);
  EXPECT_EQ(byExpiry->GetEntry(0)->GetYears(), 5);
  EXPECT_EQ(byExpiry->GetEntry(0)->GetPercentage(), 50.0);
  EXPECT_EQ(byExpiry->GetEntry(0)->GetCumulative(), 100.0);
  EXPECT_EQ(byExpiry->GetEntry(1)->GetCumulative(), 50.0);
  PAgeProfileInterface* byBreak = api.GetBreakAgeProfile();
  ASSERT_EQ(byBreak->GetCount(), 2);
  EXPECT_EQ(byBreak->GetEntry(0)->GetDate(), 201906);
  EXPECT_EQ(byBreak->GetEntry(0)->GetYears(), -1);
  EXPECT_EQ(byBreak->GetEntry(0)->GetExtra(), 0.0);
}

}  // namespace
