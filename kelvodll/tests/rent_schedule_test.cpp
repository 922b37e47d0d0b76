// Tenant rent schedules (slot 5), the tenant cash flow per DCF period
// (slot 6) and the monthly series behind them.
#include <gtest/gtest.h>

#include <cmath>

#include "DcfFixture.h"

namespace {

using RentScheduleTest = DcfFixture;

TEST_F(RentScheduleTest, StepsBeforeTheStartGiveTheLatest) {
  Add("Tenant", {{"Name", "Old"}, {"CurrentRent", "20000"}, {"TotERV", "20000"}, {"Gearing", "100"},
                 {"Date1", "01/01/2015"}, {"Amount1", "12000"}, {"Date2", "01/06/2018"}, {"Amount2", "24000"}});
  PRentInterface* rent = api.GetRentProfile(2, false);
  ASSERT_NE(rent, nullptr);
  ASSERT_EQ(rent->GetMonthCount(), 24);
  for (int m = 0; m < 24; ++m) EXPECT_NEAR(rent->GetMonthRent(m), 2000.0, 1e-9) << m;  // 24,000 / 12
  EXPECT_STREQ(rent->GetMonthText(0), "01/2020");
  EXPECT_STREQ(rent->GetMonthText(13), "02/2021");
  EXPECT_STREQ(rent->GetProfileDate(1), "06/2018");
  EXPECT_STREQ(rent->GetProfileDate(5), "");  // no date
  EXPECT_EQ(rent->GetProfileAmount(1), 24000.0);
  rent->Release();
}

// A review to ERV with 4% growth; the schedule shows the grown ERV, and with
// the upward-only option a lower ERV never cuts the rent.
TEST_F(RentScheduleTest, ReviewToGrownERVAndUpwardOnly) {
  Add("Tenant", {{"Name", "Shop"}, {"CurrentRent", "60000"}, {"TotERV", "48000"}, {"Gearing", "100"},
                 {"Frequency", "5"}, {"RentReviewDate", "01/01/2021"}, {"Date1", "01/01/2020"},
                 {"Amount1", "60000"}, {"Date2", "01/01/2021"}, {"Amount2", "erv"}});
  SetProperty({{"SingleGrowthRate", "4"}});
  PRentInterface* rent = api.GetRentProfile(3, false);
  ASSERT_EQ(rent->GetMonthCount(), 36);
  EXPECT_NEAR(rent->GetMonthERV(12), 48000.0 * 1.04, 1e-6);  // by hand: one year at 4%
  // ERV at the review 49,920 < 60,000: upward only keeps 5,000 a month
  EXPECT_NEAR(rent->GetMonthRent(12), 5000.0, 1e-9);
  rent->Release();

  options.SetUpwardsOnlyRentalGrowth(false);
  rent = api.GetRentProfile(3, false);
  EXPECT_NEAR(rent->GetMonthRent(11), 5000.0, 1e-9);
  EXPECT_NEAR(rent->GetMonthRent(12), 48000.0 * 1.04 / 12, 1e-9);  // 4,160 a month
  EXPECT_NEAR(rent->GetMonthRent(35), 48000.0 * 1.04 / 12, 1e-9);  // the same for the whole cycle
  rent->Release();
}

TEST_F(RentScheduleTest, TenantCashflowPerDCFPeriod) {
  FlatTenant();
  FiveYearSale();
  ASSERT_TRUE(api.CalculateDCF());
  PDataSet* t = engine.GetTable("Tenant");
  t->First();
  PFloats* perPeriod = api.GetTenantCashflow();
  ASSERT_EQ(perPeriod->GetCount(), 6);  // one value per DCF point
  for (int k = 0; k < 5; ++k) EXPECT_NEAR(perPeriod->GetValue(k), 60000.0, 1e-8) << k;
  EXPECT_EQ(perPeriod->GetValue(5), 0.0);  // the exit point's place
  perPeriod->Release();
  // The table in edit state refuses, with its fixed text.
  t->Edit();
  EXPECT_THROW(api.GetTenantCashflow(), PTableStateError);
  t->Cancel();
}

// Review and reletting costs month by month around a void and a relet: the
// review cycle restarts at the relet month (a letting, not a review), and the
// ERV let at the relet grows to each cycle's first month.
TEST_F(RentScheduleTest, ReviewAndReletCostsAroundARelet) {
  FiveYearSale();
  SetProperty({{"DCFPeriod", "1"}, {"SingleGrowthRate", "10"}, {"ReviewCost", "5"}, {"RelettingCost", "10"}});
  Add("Tenant", {{"Name", "Unit"}, {"CurrentRent", "12000"}, {"TotERV", "12000"}, {"Gearing", "100"},
                 {"Frequency", "1"}, {"RentReviewDate", "01/01/2021"}, {"LeaseExpiryDate", "31/12/2021"},
                 {"ReletDate", "01/07/2022"}, {"Date1", "01/01/2020"}, {"Amount1", "12000"}, {"Date2", "led"},
                 {"Amount2", "0"}, {"Date3", "relet"}, {"Amount3", "erv"}});
  ASSERT_TRUE(api.CalculateDCF());
  ASSERT_EQ(api.GetDCFCashflow()->GetCount(), 61);  // monthly points and the exit
  for (int m = 0; m < 60; ++m) {
    // by hand: 1,000 a month to November 2021 (month 22); void from the expiry
    // month (23) to the relet (30); then the ERV grown at 10% to the relet
    // (t = 2.5 years) and to each yearly review after it (t = 3.5, 4.5)
    const double gross = m < 23   ? 1000.0
                         : m < 30 ? 0.0
                         : m < 42 ? 1000.0 * std::pow(1.1, 2.5)
                         : m < 54 ? 1000.0 * std::pow(1.1, 3.5)
                                  : 1000.0 * std::pow(1.1, 4.5);
    EXPECT_NEAR(Point(m)->GetGross(), gross, 1e-9) << m;
    // reviews at 12 and 24 (void: nothing), then the cycle restarts at 30:
    // 42 and 54; each 5% of the month's rent x 12
    const double review = (m == 12 || m == 42 || m == 54) ? gross * 12 * 0.05 : 0.0;
    EXPECT_NEAR(Point(m)->GetReviewCosts(), review, 1e-9) << m;
    // lettings: the first step (month 0) and the relet (month 30), 10% of rent x 12
    const double relet = (m == 0 || m == 30) ? gross * 12 * 0.1 : 0.0;
    EXPECT_NEAR(Point(m)->GetRelettingCosts(), relet, 1e-9) << m;
  }
}

// A "breakthrough" step at ERV: from the month in which the ERV grown at 5%
// first exceeds the rent of 120,000 the unit pays that grown ERV.
TEST_F(RentScheduleTest, BreakThroughStepTakesTheGrownERV) {
  FiveYearSale();
  SetProperty({{"DCFPeriod", "1"}, {"SingleGrowthRate", "5"}});
  options.SetUpwardsOnlyRentalGrowth(false);
  Add("Tenant", {{"Name", "Over"}, {"CurrentRent", "120000"}, {"TotERV", "100000"}, {"Gearing", "100"},
                 {"Frequency", "5"}, {"RentReviewDate", "01/01/2020"}, {"LeaseExpiryDate", "31/12/2040"},
                 {"Date1", "01/01/2020"}, {"Amount1", "120000"}, {"Date2", "breakthrough"}, {"Amount2", "erv"}});
  ASSERT_TRUE(api.CalculateDCF());
  // by hand: 1.05^(44/12) = 1.19590 < 1.2 <= 1.05^(45/12) = 1.20077, so month 45;
  // from then 100,000 x 1.05^3.75 / 12 = 10,006.42 a month (not the ungrown 8,333.33)
  for (int m = 0; m < 60; ++m)
    EXPECT_NEAR(Point(m)->GetGross(), m < 45 ? 10000.0 : 100000.0 * std::pow(1.05, 3.75) / 12, 1e-9) << m;
}

// A vacant unit (current rent 0) with a future review date is first let, and
// charged its letting costs, in the review month.
TEST_F(RentScheduleTest, VacantUnitLetAtItsReviewMonth) {
  FiveYearSale();
  SetProperty({{"RelettingCost", "10"}});
  Add("Tenant", {{"Name", "Empty"}, {"CurrentRent", "0"}, {"TotERV", "12000"}, {"Gearing", "100"},
                 {"Frequency", "5"}, {"RentReviewDate", "01/07/2020"}, {"LeaseExpiryDate", "30/06/2030"},
                 {"Date1", "01/07/2020"}, {"Amount1", "erv"}});
  ASSERT_TRUE(api.CalculateDCF());
  EXPECT_NEAR(Point(0)->GetGross(), 6000.0, 1e-9);            // by hand: July to December at 1,000
  EXPECT_NEAR(Point(0)->GetRelettingCosts(), 1200.0, 1e-9);  // 10% of 1,000 x 12, in July only
  EXPECT_EQ(Point(1)->GetRelettingCosts(), 0.0);
}

}  // namespace
