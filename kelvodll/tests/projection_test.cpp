// Rent projection of one tenant: step dates and amounts, ERV growth, review
// walks, catch-up and break-through dates, projected schedules.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Kelvo.h"
#include "PDate.h"
#include "PDefaults.h"
#include "Projection.h"
#include "Records.h"
#include "ValuationData.h"

namespace {

class ProjectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine.NewValuation("");
    data.PropertyRecord()->SetLong(prop::ValuationDate, 20200101);  // month index 1440
    tenant = data.Tenants().Append(data.Tenants().NewRecord());
    tenant->SetDouble(ten::CurrentRent, 120000);
    tenant->SetDouble(ten::TotERV, 100000);
    tenant->SetDouble(ten::Gearing, 100);
    tenant->SetDouble(ten::GrowthRate, 5);  // GrowthMethod 2 (the default): the tenant's rate
    tenant->SetShort(ten::Frequency, 5);
  }
  void Step(int i, const char* date, const char* amount) {
    tenant->SetText(ten::Date(i), ten::DateSize, date);
    tenant->SetText(ten::Amount(i), ten::AmountSize, amount);
  }
  std::unique_ptr<PRentInfo> Info() {
    auto info = std::make_unique<PRentInfo>(data, *tenant);
    info->SetValuationDate(data.PropertyRecord()->Long(prop::ValuationDate));
    return info;
  }

  PDefaults options;
  PKelvoTessivar engine{&options};
  PValuationData& data = engine.Data();
  PDataRecord* tenant = nullptr;
};

TEST_F(ProjectionTest, GrowsTheERVByWholeAndPartYears) {
  auto info = Info();
  EXPECT_EQ(tenant->Double(ten::GearedERV), 100000.0);  // Gearing 100% x TotERV
  EXPECT_EQ(tenant->m_pRentInfo, info.get());
  EXPECT_NEAR(info->GrowERV(100000, 1440 + 18), 100000 * 1.05 * std::sqrt(1.05), 1e-6);  // by hand: 1.05^1.5
  EXPECT_EQ(info->GrowERV(100000, 1440), 100000.0);  // not after the valuation date
  tenant->SetShort(ten::Frequency, 0);
  EXPECT_EQ(Info()->GrowERV(100000, 1440 + 18), 100000.0);  // no reviews: no growth
}

TEST_F(ProjectionTest, StepDatesKeywordsAndAmounts) {
  tenant->SetLong(ten::LeaseExpiryDate, 20341231);
  tenant->SetLong(ten::ReletDate, 20350601);
  tenant->SetLong(ten::BreakDate, 20270301);
  struct Case {
    const char* date;
    int32_t expected;
  } cases[] = {
      {"led", 20341231},      // lease expiry as stored
      {"rrd", 203412},        // no review date: the lease expiry, month form
      {" Rrd ", 203412},      // blanks and letter case do not matter
      {"RRD$C", 203412},      // text after "$" is ignored
      {"relet", 203506},
      {"breakdate", 202703},
      {"15/3/21", 20210315},  // a date text
      {"nonsense", 0},
  };
  auto info = Info();
  for (const auto& c : cases) EXPECT_EQ(info->ResolveStepDate(c.date, 0), c.expected) << c.date;
  EXPECT_EQ(info->EvaluateStepAmount("1,000", 0), 1000.0);
  EXPECT_EQ(info->EvaluateStepAmount("current+500", 0), 120500.0);
  EXPECT_EQ(info->EvaluateStepAmount("", 0), 0.0);
  // projerv: the ERV grown to the step's date, 2 years: 100000 * 1.05^2 = 110250
  EXPECT_NEAR(info->EvaluateStepAmount("projerv", 20220101), 110250.0, 1e-6);
  EXPECT_EQ(info->EvaluateStepAmount("erv", 20220101), 100000.0);
  tenant->SetDouble(ten::Gearing, 0);
  EXPECT_EQ(Info()->EvaluateStepAmount("erv", 0), 0.0);
}

TEST_F(ProjectionTest, ParseStepsEndsBeforeTheFirstEmptyStep) {
  Step(0, "01/01/2020", "120000");
  Step(1, "01/01/2025", "erv*1.1");
  Step(3, "01/01/2030", "200000");  // step 2 is empty in both columns
  auto info = Info();
  info->ParseSteps();
  EXPECT_EQ(info->LastStep(), 1);
  EXPECT_EQ(info->StepDate(1), 20250101);
  EXPECT_NEAR(info->StepAmount(1), 110000.0, 1e-9);  // by hand: 100000 * 1.1
}

// Rent 120,000, geared ERV 100,000 growing 5% a year, five-yearly reviews
// from 1 January 2022.
TEST_F(ProjectionTest, CatchUpAndBreakThroughDates) {
  tenant->SetLong(ten::RentReviewDate, 20220101);  // month 1464
  auto info = Info();
  // Catch-up: the first review at which the grown ERV exceeds 120,000:
  // 2022: 1.05^2 = 1.1025 (no); 2027: 1.05^7 = 1.4071 (yes).
  EXPECT_EQ(info->CatchUpDate(100000, 120000), 202701);
  // Break-through: the first month (from the review month) at which it does:
  // 1.05^t > 1.2 for t = ln 1.2 / ln 1.05 = 3.737 years, i.e. month 45
  // (1.05^3.75 = 1.2008; 1.05^3.667 = 1.1959): April 2023.
  EXPECT_EQ(info->BreakThroughDate(100000, 120000), FromMonth(1440 + 45));
  EXPECT_EQ(info->CatchUpDate(100000, 90000), 0);  // rent not above the ERV
  // With no growth both walks run to their 6000-month limit.
  tenant->SetDouble(ten::GrowthRate, 0);
  auto flat = Info();
  EXPECT_GT(ToMonth(flat->CatchUpDate(100000, 120000)), 1464 + 6000);
  EXPECT_GT(ToMonth(flat->BreakThroughDate(100000, 120000)), 1464 + 6000);
  // A step dated "catchup" sees the amount of the step before it.
  tenant->SetDouble(ten::GrowthRate, 5);
  Step(0, "01/01/2020", "120000");
  Step(1, "catchup", "erv");
  auto steps = Info();
  steps->ParseSteps();
  EXPECT_EQ(steps->StepDate(1), 202701);
}

TEST_F(ProjectionTest, ReviewWalkRestartsOnceAtTheRelet) {
  tenant->SetLong(ten::RentReviewDate, 20220101);  // month 1464, cycle of 60 months
  auto info = Info();
  EXPECT_EQ(info->ReviewOnOrBefore(1464), 1464);
  EXPECT_EQ(info->ReviewOnOrBefore(1464 + 59), 1464);
  EXPECT_EQ(info->ReviewOnOrBefore(1464 + 60), 1524);
  EXPECT_EQ(info->ReviewOnOrBefore(1450), 1404);  // before the first review: one cycle earlier
  tenant->SetLong(ten::ReletDate, 20250101);  // month 1500: the cycle restarts there
  auto relet = Info();
  EXPECT_EQ(relet->ReviewOnOrBefore(1500), 1500);
  EXPECT_EQ(relet->ReviewOnOrBefore(1560), 1560);
  EXPECT_EQ(relet->ReviewOnOrBefore(1559), 1500);
}

// A negative review frequency (only a damaged or foreign file holds one)
// means no reviews, like 0: the review walks end instead of running
// backwards for ever, and the ERV does not grow.
TEST_F(ProjectionTest, NegativeFrequencyMeansNoReviews) {
  tenant->SetShort(ten::Frequency, -5);
  tenant->SetLong(ten::RentReviewDate, 20220101);
  Step(0, "01/01/2020", "120000");
  Step(1, "catchup", "erv");
  auto info = Info();
  info->ParseSteps();
  EXPECT_EQ(info->GetFrequency(), 0);
  EXPECT_EQ(info->ReviewOnOrBefore(1500), 0);
  EXPECT_EQ(info->GrowERV(100000, 1500), 100000.0);
  EXPECT_EQ(info->StepDate(1), 0);  // no catch-up date without reviews
  info->SetProjectedDate(20270101);
  info->ProjectSteps();
  EXPECT_EQ(ToMonth(info->StepDate(0)), 1524);
}

TEST_F(ProjectionTest, ProjectedSchedules) {
  Step(0, "01/01/2020", "120000");
  Step(1, "01/01/2025", "erv");
  tenant->SetLong(ten::RentReviewDate, 20250101);
  // A projected date not after the valuation date leaves the schedule as parsed.
  auto same = Info();
  same->ParseSteps();
  same->SetProjectedDate(20200101);
  same->ProjectSteps();
  EXPECT_EQ(same->StepDate(0), 20200101);
  EXPECT_EQ(same->StepDate(1), 20250101);

  // New method: exactly two dated steps, at the projected month and at the
  // review after it.
  auto fresh = Info();
  fresh->ParseSteps();
  fresh->SetProjectedDate(20270101);  // month 1524; review on or before: 1500 (2025)
  fresh->ProjectStepsNew();
  EXPECT_EQ(fresh->StepDate(0), 202701);
  EXPECT_NEAR(fresh->StepAmount(0), 100000 * std::pow(1.05, 5), 1e-6);  // ERV at the 2025 review
  EXPECT_EQ(fresh->StepDate(1), 203001);
  EXPECT_NEAR(fresh->StepAmount(1), 100000 * std::pow(1.05, 7), 1e-6);  // ERV at the projected date
  EXPECT_EQ(fresh->StepDate(2), 0);

  // Old method: the schedule seen from 2027 starts with the rent then in force.
  auto old = Info();
  old->ParseSteps();
  old->SetProjectedDate(20270101);
  old->ProjectSteps();
  EXPECT_EQ(ToMonth(old->StepDate(0)), 1524);
  // by hand: the 2025 review set 100000 * 1.05^5 = 127628.16, above the passing 120000
  EXPECT_NEAR(old->StepAmount(0), 100000 * std::pow(1.05, 5), 1e-6);
  EXPECT_EQ(ToMonth(old->StepDate(1)), 1560);  // the next review, 2030
}

}  // namespace
