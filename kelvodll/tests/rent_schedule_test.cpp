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

}  // namespace
