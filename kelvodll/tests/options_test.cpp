// The process-wide options object.
#include "PDefaults.h"

#include <gtest/gtest.h>

// Checks the options both as freshly constructed PDefaults objects, whose defaults and setters are
// read back one by one, and as the single object TheDefaults() hands out. The first two tests
// change only objects of their own, and the last one relies on the shared object still holding
// 17.5 when it starts.
TEST(Options, StartAtTheirDefaults) {
  // A fresh object holds what a freshly loaded library hands out.
  PDefaults d;
  EXPECT_TRUE(d.GetOverrented());
  EXPECT_TRUE(d.GetUpwardOnly());
  EXPECT_EQ(d.GetVATRate(), 17.5);
  EXPECT_EQ(d.GetTenantSortMethod(), 0);
  EXPECT_FALSE(d.GetShowTenantNumbers());
  EXPECT_EQ(d.GetVoidPeriod(), 6);
  EXPECT_EQ(d.GetReviewFrequency(), 5);
  EXPECT_EQ(d.GetCondenseIncome(), 0);
  EXPECT_EQ(d.GetMaxEqYieldIterations(), 100);
  EXPECT_EQ(d.GetMaxEqYield(), 200.0);
  EXPECT_FALSE(d.GetApportionCoreExcess());
  EXPECT_FALSE(d.GetNewProjectedMethod());
  EXPECT_EQ(d.GetMaxIRRIterations(), 50);
  EXPECT_EQ(d.GetMaxIRR(), 100.0);
  EXPECT_EQ(d.GetMinIRR(), -49.0);
  EXPECT_TRUE(d.GetUpwardsOnlyRentalGrowth());
}

// Each value set here differs from the default checked above, so a setter that did nothing would
// be caught.
TEST(Options, SettersStoreWhatTheyAreGiven) {
  PDefaults d;
  PDefaultsInterface& o = d;  // through the interface, as the program does
  o.SetOverrented(false);
  o.SetUpwardOnly(false);
  o.SetVATRate(20);
  // A negative sort method, like the -1 iterations and the yield of 1e9 below, must come back
  // unchanged: the setters neither clamp nor reject.
  o.SetTenantSortMethod(-3);
  o.SetShowTenantNumbers(true);
  o.SetVoidPeriod(0);
  o.SetReviewFrequency(7);
  o.SetCondenseIncome(2);
  o.SetMaxEqYieldIterations(-1);
  o.SetMaxEqYield(1e9);
  o.SetApportionCoreExcess(true);
  o.SetNewProjectedMethod(true);
  o.SetMaxIRRIterations(0);  // accepted as given
  o.SetMaxIRR(-5);
  o.SetMinIRR(5);            // above MaxIRR: not validated
  o.SetUpwardsOnlyRentalGrowth(false);

  EXPECT_FALSE(o.GetOverrented());
  EXPECT_FALSE(o.GetUpwardOnly());
  EXPECT_EQ(o.GetVATRate(), 20);
  EXPECT_EQ(o.GetTenantSortMethod(), -3);
  EXPECT_TRUE(o.GetShowTenantNumbers());
  EXPECT_EQ(o.GetVoidPeriod(), 0);
  EXPECT_EQ(o.GetReviewFrequency(), 7);
  EXPECT_EQ(o.GetCondenseIncome(), 2);
  EXPECT_EQ(o.GetMaxEqYieldIterations(), -1);
  EXPECT_EQ(o.GetMaxEqYield(), 1e9);
  EXPECT_TRUE(o.GetApportionCoreExcess());
  EXPECT_TRUE(o.GetNewProjectedMethod());
  EXPECT_EQ(o.GetMaxIRRIterations(), 0);
  EXPECT_EQ(o.GetMaxIRR(), -5);
  EXPECT_EQ(o.GetMinIRR(), 5);
  EXPECT_FALSE(o.GetUpwardsOnlyRentalGrowth());
}

TEST(Options, OneObjectPerProcess) {
  PDefaults* a = TheDefaults();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, TheDefaults());
  double before = a->GetVATRate();
  EXPECT_EQ(before, 17.5);  // untouched so far in this process
  a->SetVATRate(15);
  EXPECT_EQ(TheDefaults()->GetVATRate(), 15);  // every holder of the pointer sees it
  // The shared object outlives this test, so the old rate is put back; any later test in the
  // process would otherwise start from 15.
  a->SetVATRate(before);
}
