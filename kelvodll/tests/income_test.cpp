// Income streams and their line items: head rents, outgoings, apportionment
// between cap types, leasehold incomes that end, condensing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "Income.h"
#include "Valuation.h"
#include "ValuationFixture.h"
#include "parrys.h"

namespace {

class IncomeTest : public ValuationFixture {
 protected:
  void CapType(const char* name, const char* rate = "8") {
    Add("Captype", {{"Name", name}, {"CurrentRate", rate}, {"ReversionaryRate", rate}});
  }
  void Tenant(const char* name, const char* rent, const char* capType) {
    Add("Tenant", {{"Name", name}, {"CurrentRent", rent}, {"TotERV", rent}, {"Gearing", "100"},
                   {"Date1", "01/01/2020"}, {"Amount1", rent}, {"ActionName1", capType}, {"ActionPerc1", "100"}});
  }
  PPointInterface* MainPoint(int i) { return api.GetMainIncome()->GetPoint(i); }
};

// A head rent of 10% of the income with a guaranteed minimum of 6,000 on a
// gross of 50,000: max(5000, 6000) = 6000. With a basic minimum of 2,000
// instead: 2000 + 10% x (50000 - 2000) = 6800.
TEST_F(IncomeTest, PercentageHeadRentMinimums) {
  CapType("A");
  Tenant("Shop", "50000", "A");
  Add("Lease", {{"Name", "Head"}, {"Tenure", "2"}, {"HeadRentType", "1"}, {"MinimumType", "0"},
                {"MinThreshold", "6000"}, {"BasicHeadRent", "2000"}, {"ExpiryDate", "01/01/2100"},
                {"HeadRent1", "10%"}});
  api.Calculate();
  EXPECT_NEAR(MainPoint(0)->GetHeadRent(), 6000.0, 1e-9);
  EXPECT_NEAR(MainPoint(0)->GetNet(), 44000.0, 1e-9);
  EXPECT_NEAR(api.GetIncome(0)->GetPoint(0)->GetHeadRent(), 6000.0, 1e-9);  // the one cap type takes it all
  PDataSet* l = engine.GetTable("Lease");
  l->First();
  l->Edit();
  l->FieldByName("MinimumType")->SetAsString("1");
  l->Post();
  api.Calculate();
  EXPECT_NEAR(MainPoint(0)->GetHeadRent(), 6800.0, 1e-9);
}

// A leasehold interest ending in 10 years: the income ends at the lease
// expiry (a last point of value 0), tenant steps after it are dropped, and
// the fixed head rent of 1,000 is paid until then.
// by hand: (50000 - 1000) * (1 - 1.08^-10) / 0.08 = 49000 * 6.710081 = 328793.99
TEST_F(IncomeTest, LeaseholdIncomeEndsAtTheLeaseExpiry) {
  CapType("A");
  Add("Tenant", {{"Name", "Shop"}, {"CurrentRent", "50000"}, {"TotERV", "50000"}, {"Gearing", "100"},
                 {"Date1", "01/01/2020"}, {"Amount1", "50000"}, {"Date2", "01/01/2035"}, {"Amount2", "90000"},
                 {"ActionName1", "A"}, {"ActionPerc1", "100"}});
  Add("Lease", {{"Name", "Head"}, {"Tenure", "1"}, {"HeadRentType", "1"}, {"ExpiryDate", "01/01/2030"},
                {"HeadRent1", "1000"}});
  api.Calculate();
  PCashflowInterface* income = api.GetIncome(0);
  ASSERT_EQ(income->GetCount(), 2);
  EXPECT_NEAR(income->GetPoint(0)->GetNet(), 49000.0, 1e-9);
  EXPECT_EQ(income->GetPoint(1)->GetValue(), 0.0);
  EXPECT_EQ(income->GetPoint(1)->GetGross(), 0.0);
  EXPECT_NEAR(api.GetGross(), 49000 * (1 - std::pow(1.08, -10)) / 0.08, 1e-6);
  EXPECT_EQ(api.GetTenure(), 1);
}

// A fixed stepped head rent whose current step began before the valuation
// date is paid from the valuation date: 5,000 (fixed in 2015) until the
// 2025 step of 7,000, to the lease expiry in 2030. Points 2020, 2025, 2030.
// by hand: YP 5 years at 8% = (1 - 1.08^-5) / 0.08 = 3.992710
//          (50000 - 5000) * 3.992710 + (50000 - 7000) * 3.992710 * 1.08^-5
//          = 179671.95 + 116844.20 = 296516.15
TEST_F(IncomeTest, FixedSteppedHeadRentInForceAtTheValuationDate) {
  CapType("A");
  Tenant("Shop", "50000", "A");
  Add("Lease", {{"Name", "Head"}, {"Tenure", "1"}, {"HeadRentType", "4"}, {"ExpiryDate", "01/01/2030"},
                {"HeadDate1", "01/01/2015"}, {"HeadRent1", "5000"}, {"HeadDate2", "01/01/2025"},
                {"HeadRent2", "7000"}});
  api.Calculate();
  PCashflowInterface* income = api.GetIncome(0);
  ASSERT_EQ(income->GetCount(), 3);
  EXPECT_NEAR(income->GetPoint(0)->GetHeadRent(), 5000.0, 1e-9);
  EXPECT_NEAR(income->GetPoint(1)->GetHeadRent(), 7000.0, 1e-9);
  EXPECT_NEAR(MainPoint(0)->GetHeadRent(), 5000.0, 1e-9);
  const double yp5 = (1 - std::pow(1.08, -5)) / 0.08;
  EXPECT_NEAR(api.GetGross(), 45000 * yp5 + 43000 * yp5 * std::pow(1.08, -5), 1e-6);
}

// Dual rate applies only to cap types whose Flags bit 0 is set. A leasehold
// income of 49,000 for 10 years at 8%, sinking fund 3%, tax 40%:
// by hand single 49000 * (1 - 1.08^-10) / 0.08 = 328793.99;
//         dual   49000 / (0.08 + (0.03 / 0.6) / (1.03^10 - 1)) = 49000 * 4.436869 = 217406.57
TEST_F(IncomeTest, DualRateOnlyForFlaggedCapTypes) {
  CapType("A");
  Tenant("Shop", "50000", "A");
  Add("Lease", {{"Name", "Head"}, {"Tenure", "1"}, {"HeadRentType", "1"}, {"ExpiryDate", "01/01/2030"},
                {"HeadRent1", "1000"}});
  SetProperty({{"SinkingFund", "3"}, {"TaxRate", "40"}});
  api.Calculate();
  EXPECT_NEAR(api.GetGross(), 49000 * (1 - std::pow(1.08, -10)) / 0.08, 1e-6);
  PDataSet* c = engine.GetTable("Captype");
  c->First();
  c->Edit();
  c->FieldByName("Flags")->SetAsString("1");
  c->Post();
  api.Calculate();
  EXPECT_NEAR(api.GetGross(), 49000 / (0.08 + (0.03 / 0.6) / (std::pow(1.03, 10) - 1)), 1e-6);
}

// Two leasehold interests: "Short" (lease Head, to 2025) and "Long" (lease
// Other, to 2040). Each cap-type income ends at its own lease; in the main
// income the Short tenant's rent stops at 2025 and the Long one carries on.
// by hand: 30000 * (1 - 1.08^-5) / 0.08 + 20000 * (1 - 1.08^-20) / 0.08
//          = 30000 * 3.992710 + 20000 * 9.818147 = 119781.30 + 196362.95
TEST_F(IncomeTest, MainIncomeDropsARentWhenItsLeaseEnds) {
  Add("Captype", {{"Name", "Short"}, {"CurrentRate", "8"}, {"ReversionaryRate", "8"}, {"Type", "1"}, {"LinkTo", "Head"}});
  Add("Captype", {{"Name", "Long"}, {"CurrentRate", "8"}, {"ReversionaryRate", "8"}, {"Type", "1"}, {"LinkTo", "Other"}});
  Add("Lease", {{"Name", "Head"}, {"Tenure", "1"}, {"HeadRentType", "1"}, {"ExpiryDate", "01/01/2025"}, {"HeadRent1", "0"}});
  Add("Lease", {{"Name", "Other"}, {"Tenure", "1"}, {"HeadRentType", "1"}, {"ExpiryDate", "01/01/2040"}, {"HeadRent1", "0"}});
  Tenant("A", "30000", "Short");
  Tenant("B", "20000", "Long");
  api.Calculate();
  ASSERT_EQ(api.GetIncomeCount(), 2);
  EXPECT_EQ(api.GetIncome(0)->GetCount(), 2);  // 2020 and the 2025 expiry
  EXPECT_EQ(api.GetIncome(1)->GetCount(), 2);  // 2020 and the 2040 expiry
  EXPECT_NEAR(api.GetGross(), 30000 * (1 - std::pow(1.08, -5)) / 0.08 + 20000 * (1 - std::pow(1.08, -20)) / 0.08,
              1e-6);
  ASSERT_EQ(api.GetMainIncome()->GetCount(), 3);  // 2020, 2025, 2040
  EXPECT_EQ(MainPoint(0)->GetGross(), 50000.0);
  EXPECT_EQ(MainPoint(1)->GetGross(), 20000.0);
  EXPECT_EQ(MainPoint(2)->GetGross(), 0.0);  // the last point of an income that ends
  EXPECT_EQ(api.GetInitNetIncome(), 50000.0);
  EXPECT_EQ(api.GetRevNetIncome(), 20000.0);  // the point before the last
}

// Outgoings: a fixed 8,000 shared by ERV (A 50,000, B 30,000 of 80,000:
// 5,000 and 3,000); 5% of income naming "(none)" applies to every cap type
// (2,500 and 1,500); 1,200 naming B goes to B alone.
TEST_F(IncomeTest, CostsApportionedBetweenCapTypes) {
  CapType("A");
  CapType("B");
  Tenant("One", "50000", "A");
  Tenant("Two", "30000", "B");
  Add("Cost", {{"Name", "Service"}, {"Type", "0"}, {"Amount", "8000"}});
  Add("Cost", {{"Name", "Management"}, {"Type", "1"}, {"Amount", "5"}, {"Action", "(none)"}});
  Add("Cost", {{"Name", "Sign"}, {"Type", "0"}, {"Amount", "1200"}, {"Action", "B"}});
  api.Calculate();
  ASSERT_EQ(api.GetIncomeCount(), 2);
  EXPECT_NEAR(api.GetIncome(0)->GetPoint(0)->GetCosts(), 5000 + 2500, 1e-9);
  EXPECT_NEAR(api.GetIncome(1)->GetPoint(0)->GetCosts(), 3000 + 1500 + 1200, 1e-9);
  // The main income carries every cost whole: 8000 + 5% of 80000 + 1200.
  EXPECT_NEAR(MainPoint(0)->GetCosts(), 8000 + 4000 + 1200, 1e-9);
  // by hand: (80000 - 13200) / 0.08 = 835000
  EXPECT_NEAR(api.GetGross(), 835000.0, 1e-6);
}

// An over-rented tenant (120,000 against a geared ERV of 100,000) and a fixed
// outgoing of 12,000. With ApportionCoreExcess off the core income bears it
// all and the excess income none; on, the excess bears the excess share of the
// rent: 12000 * 20000 / 120000 = 2000, the core the other 10000.
TEST_F(IncomeTest, ApportionCoreExcessSplitsOutgoings) {
  Add("Captype", {{"Name", "Office"}, {"CurrentRate", "6"}, {"ReversionaryRate", "6"}, {"ExcessRate", "10"}});
  Add("Tenant", {{"Name", "Bank"}, {"CurrentRent", "120000"}, {"TotERV", "100000"}, {"Gearing", "100"},
                 {"Overrented", "1"}, {"Date1", "01/01/2020"}, {"Amount1", "120000"}, {"Date2", "01/01/2025"},
                 {"Amount2", "erv"}, {"ActionName1", "Office"}, {"ActionPerc1", "100"}});
  Add("Cost", {{"Name", "Service"}, {"Type", "0"}, {"Amount", "12000"}});
  options.SetApportionCoreExcess(false);
  api.Calculate();
  ASSERT_NE(api.GetExcessIncome(0), nullptr);
  EXPECT_NEAR(api.GetIncome(0)->GetPoint(0)->GetCosts(), 12000.0, 1e-9);
  EXPECT_EQ(api.GetExcessIncome(0)->GetPoint(0)->GetCosts(), 0.0);
  EXPECT_NEAR(api.GetExcessIncome(0)->GetPoint(0)->GetNet(), 20000.0, 1e-9);
  options.SetApportionCoreExcess(true);
  api.Calculate();
  EXPECT_NEAR(api.GetIncome(0)->GetPoint(0)->GetCosts(), 10000.0, 1e-9);
  EXPECT_NEAR(api.GetExcessIncome(0)->GetPoint(0)->GetCosts(), 2000.0, 1e-9);
  EXPECT_NEAR(api.GetExcessIncome(0)->GetPoint(0)->GetNet(), 18000.0, 1e-9);
}

// With CondenseIncome on, a later point with the same net merges into the
// one before it; the value does not change.
TEST_F(IncomeTest, CondensedIncome) {
  CapType("A");
  Add("Tenant", {{"Name", "Shop"}, {"CurrentRent", "50000"}, {"TotERV", "50000"}, {"Gearing", "100"},
                 {"Date1", "01/01/2020"}, {"Amount1", "50000"}, {"Date2", "01/01/2023"}, {"Amount2", "50000"},
                 {"ActionName1", "A"}, {"ActionPerc1", "100"}});
  api.Calculate();
  EXPECT_EQ(api.GetIncome(0)->GetCount(), 2);
  const double gross = api.GetGross();
  EXPECT_NEAR(gross, 625000.0, 1e-6);  // by hand: 50000 / 0.08
  options.SetCondenseIncome(1);
  api.Calculate();
  EXPECT_EQ(api.GetIncome(0)->GetCount(), 1);
  EXPECT_NEAR(api.GetGross(), gross, 1e-6);
}

// A cap type with no tenants, leases or dated costs still has its point at
// the valuation date and takes part with a value of 0.
TEST_F(IncomeTest, EmptyCapTypeKeepsItsValuationDatePoint) {
  CapType("A");
  api.Calculate();
  ASSERT_EQ(api.GetIncomeCount(), 1);
  EXPECT_EQ(api.GetIncome(0)->GetCount(), 1);
  EXPECT_EQ(api.GetIncome(0)->GetPoint(0)->GetGross(), 0.0);
  EXPECT_EQ(api.GetGross(), 0.0);
}

// An equivalent-yield search's trials value each income from its points'
// deferments gathered once (PIncome::YieldTrials): every total has the bits
// of the general valuation's at the same yield, whichever way the income is
// valued (term and reversion annual or quarterly, nominal, dual rate, excess
// incomes, hardcore layers, an income that ends, a point before the
// valuation date).
TEST_F(IncomeTest, YieldTrialsMatchTheGeneralValuation) {
  struct Case {
    const char* name;
    const char* quarterly;  // TradIncomeBasis
    const char* nominal;    // UseNominal
    const char* sinking;    // SinkingFund (with tax 40%): B and the excess incomes are dual rate
    const char* method;     // YPMethod: 1 hardcore
    const char* expiry;     // cap type A's income ends at this leasehold expiry; "" perpetual
  };
  const Case cases[] = {
      {"annual", "0", "0", "0", "0", ""},
      {"quarterly", "1", "0", "0", "0", ""},
      {"quarterly nominal", "1", "1", "0", "0", ""},
      {"dual rate", "0", "0", "3", "0", ""},
      {"hardcore", "1", "0", "0", "1", ""},
      {"leasehold", "1", "0", "0", "0", "01/01/2041"},
      {"expired lease", "0", "0", "0", "0", "01/01/2015"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine.NewValuation("");
    SetProperty({{"ValuationDate", "01/01/2020"}, {"PurchAmount1", "0"}, {"TradIncomeBasis", c.quarterly},
                 {"UseNominal", c.nominal}, {"SinkingFund", c.sinking}, {"TaxRate", "40"}, {"ExcessDualRate", "1"},
                 {"YPMethod", c.method}});
    Add("Captype", {{"Name", "A"}, {"CurrentRate", "6"}, {"ReversionaryRate", "7"}, {"ExcessRate", "9"}});
    Add("Captype", {{"Name", "B"}, {"CurrentRate", "5.5"}, {"ReversionaryRate", "6.5"}, {"Flags", "1"}});
    // Over-rented in A (an excess income), reviews in both.
    Add("Tenant", {{"Name", "Shop"}, {"CurrentRent", "60000"}, {"TotERV", "50000"}, {"Gearing", "100"},
                   {"Overrented", "1"}, {"Date1", "01/01/2020"}, {"Amount1", "60000"}, {"Date2", "01/06/2026"},
                   {"Amount2", "65000"}, {"ActionName1", "A"}, {"ActionPerc1", "100"}});
    Add("Tenant", {{"Name", "Office"}, {"CurrentRent", "30000"}, {"TotERV", "40000"}, {"Gearing", "100"},
                   {"Date1", "01/01/2020"}, {"Amount1", "30000"}, {"Date2", "01/01/2025"}, {"Amount2", "40000"},
                   {"Date3", "01/01/2030"}, {"Amount3", "48000"}, {"ActionName1", "A"}, {"ActionPerc1", "40"},
                   {"ActionName2", "B"}, {"ActionPerc2", "60"}});
    if (c.expiry[0] != 0) {
      Add("Lease", {{"Name", "Head"}, {"Tenure", "1"}, {"HeadRentType", "1"}, {"ExpiryDate", c.expiry},
                    {"HeadRent1", "1000"}});
      PDataSet* t = engine.GetTable("Captype");
      t->First();
      t->Edit();
      SetFields(t, {{"Type", "1"}, {"LinkTo", "Head"}});
      t->Post();
    }
    PValuation valuation(&engine.Data());
    valuation.Calculate(false);
    std::vector<PIncome*> incomes;
    for (int i = 0; i < valuation.IncomeCount(); ++i) {
      incomes.push_back(valuation.Income(i));
      if (PIncome* excess = valuation.ExcessIncomeOf(valuation.Income(i))) incomes.push_back(excess);
    }
    ASSERT_GE(incomes.size(), 3u);  // A, its excess, B
    PIncome::TrialDeferments deferments;  // shared by the incomes' trials, as a search shares them
    std::vector<PIncome::YieldTrials> trials;
    for (PIncome* income : incomes) trials.emplace_back(*income, deferments);
    for (const double y : {0.01, 2.5, 6.125, 47.3, 399.99}) {
      PRateFactorCache fast;
      deferments.NewTrial();
      for (size_t i = 0; i < incomes.size(); ++i) {
        PIncome* income = incomes[i];
        const double total = trials[i].Total(y, fast, deferments);
        PRateFactorCache general;
        income->ValueIncome(&y, general, true);
        const double expected = income->TotalValue();
        EXPECT_EQ(std::memcmp(&total, &expected, sizeof total), 0)
            << income->CapTypeName() << " at " << y << ": " << total << " against " << expected;
      }
    }
  }
}

}  // namespace
