// The consolidation object: period grid, NPV and IRR of summed cash flows.
#include <gtest/gtest.h>

#include <vector>

#include "Kelvo.h"
#include "PDefaults.h"

namespace {

class ConsolidationTest : public ::testing::Test {
 protected:
  std::vector<int> Dates() {
    std::vector<int> d;
    for (int i = 0; i < cons->GetDates()->GetCount(); ++i) d.push_back(cons->GetDates()->GetValue(i));
    return d;
  }
  void SetValues(const std::vector<double>& v) {
    ASSERT_EQ(cons->GetValues()->GetCount(), static_cast<int>(v.size()));
    for (size_t i = 0; i < v.size(); ++i) cons->GetValues()->SetValue(static_cast<int>(i), v[i]);
  }
  PDefaults options;
  PKelvoTessivar engine{&options};
  PConsInterface* cons = engine.GetConsolidation();
  const int jan2020 = (2020 - 1900) * 12;
};

TEST_F(ConsolidationTest, PeriodGrids) {
  // Yearly from January: five periods and the exit period 12 months later.
  cons->SetPeriods(20200101, 5, 12, 0, 0);
  EXPECT_EQ(Dates(), (std::vector<int>{jan2020, jan2020 + 12, jan2020 + 24, jan2020 + 36, jan2020 + 48, jan2020 + 60}));
  EXPECT_EQ(cons->GetValues()->GetCount(), 6);
  EXPECT_EQ(cons->GetPresentValues()->GetCount(), 6);
  // Quarters from March on a January start: no exit date is appended.
  cons->SetPeriods(20200101, 1, 12, 3, 0);
  EXPECT_EQ(Dates(), (std::vector<int>{jan2020, jan2020 + 1, jan2020 + 2, jan2020 + 5, jan2020 + 8, jan2020 + 11}));
  // A March start on the pattern: quarters, then the exit 12 months (as passed) on.
  cons->SetPeriods(20200301, 1, 12, 3, 0);
  EXPECT_EQ(Dates(), (std::vector<int>{jan2020 + 2, jan2020 + 5, jan2020 + 8, jan2020 + 11, jan2020 + 23}));
  // Period months 1: every month its own period.
  cons->SetPeriods(20200101, 0, 1, 0, 3);
  EXPECT_EQ(Dates(), (std::vector<int>{jan2020, jan2020 + 1, jan2020 + 2, jan2020 + 3}));
  // A damaged horizon gives no periods instead of a point per month for ever.
  cons->SetPeriods(20200101, 2000000000, 12, 0, 0);
  EXPECT_TRUE(Dates().empty());
  EXPECT_EQ(cons->GetValues()->GetCount(), 0);
}

TEST_F(ConsolidationTest, ValuesSurviveRelayout) {
  cons->SetPeriods(20200101, 2, 12, 0, 0);
  SetValues({1, 2, 3});
  cons->SetPeriods(20200101, 4, 12, 0, 0);
  ASSERT_EQ(cons->GetValues()->GetCount(), 5);
  EXPECT_EQ(cons->GetValues()->GetValue(2), 3.0);
  EXPECT_EQ(cons->GetValues()->GetValue(4), 0.0);
}

TEST_F(ConsolidationTest, NPVAndPresentValues) {
  cons->SetPeriods(20200101, 2, 12, 0, 0);
  SetValues({-100, 50, 70});
  EXPECT_EQ(cons->NPV(0.0), 20.0);  // the plain sum
  EXPECT_EQ(cons->GetPresentValues()->GetValue(2), 70.0);
  // by hand: -100 + 50 / 1.1 + 70 / 1.21 = 3.3058
  EXPECT_NEAR(cons->NPV(0.1), -100 + 50 / 1.1 + 70 / 1.21, 1e-12);
  EXPECT_NEAR(cons->GetPresentValues()->GetValue(1), 50 / 1.1, 1e-12);
}

// IRR cases: the rate from a bracketed sign change, whichever way the flow
// starts; none for a flow of zeros or without trials.
TEST_F(ConsolidationTest, IRR) {
  cons->SetPeriods(20200101, 1, 12, 0, 0);  // two dates, 12 months apart
  struct Case {
    double first, second;
    bool found;
    double irr;  // percent
  } cases[] = {
      {-100, 110, true, 10.0},   // by hand: 110 / 100 - 1
      {100, -110, true, 10.0},   // starts positive: the same rate
      {-100, 90, true, -10.0},   // a loss: 90 / 100 - 1
      {0, 0, false, 0.0},        // zeros: no IRR (not the 100% bound)
      {100, 110, false, 0.0},    // never zero
  };
  for (const Case& c : cases) {
    SetValues({c.first, c.second});
    const double irr = cons->IRR();
    EXPECT_EQ(engine.GetConsolidationIRRFound(), c.found) << c.first << " " << c.second;
    // The tolerance of 0.1 in present value is 0.1% of rate on these amounts.
    EXPECT_NEAR(irr, c.irr, 0.1) << c.first << " " << c.second;
    if (c.found) {
      EXPECT_NEAR(cons->GetPresentValues()->GetValue(1), -c.first, 0.1);
    }
  }
  options.SetMaxIRRIterations(0);
  SetValues({-100, 110});
  EXPECT_EQ(cons->IRR(), 0.0);
  EXPECT_FALSE(engine.GetConsolidationIRRFound());
}

}  // namespace
