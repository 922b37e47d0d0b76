// The report data tables filled from a valuation: area rules, tenant totals
// and averages, the Tenants-to-Areas detail, sort order, purchase costs and
// the system options row.

#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>

#include "../../../dravik/output/tests/ValuationBuilder.h"
#include "KelvoDat.h"

namespace {

// Fixture for filling the report tables from a calculated valuation. A test first enters its
// properties and tenants in `kelvo`, then calls Fill, then reads the tables in `data`. Googletest
// builds a new fixture for each test, so no tenant or sort order carries over.
class DataModuleTest : public ::testing::Test {
 protected:
  // The fixed valuation date makes the unexpired terms below exact whole years. AreaType 0 means
  // areas are entered in square feet; a test that wants square metres sets it to 1 before Fill.
  void SetUp() override {
    kelvo.NewFromTemplate(QString());
    SetProperty(kelvo, {{"ValuationDate", "01/06/2024"}, {"AreaType", "0"}});
    AddRecord(kelvo.CaptypeTable(),
              {{"Name", "Shops"}, {"CurrentRate", "7"}, {"ReversionaryRate", "7"}});
  }
  // Both calculations run before the tables are filled, because the tests compare calculated
  // figures as well as entered ones.
  void Fill() {
    kelvo.Calculate();
    kelvo.CalculateDCF();
    data.FillReportData(kelvo);
  }
  double TenantValue(int row, const char* field) {
    return data.Tenants.Value(row, field).toDouble();
  }
  double Total(const char* field) { return data.Totals.Value(0, field).toDouble(); }

  TKelvo kelvo;
  TKelvoDataModule data;
};

// The marks in a description decide what a row adds to the totals: "#" keeps it out of both area
// and ERV, "*" out of the area only. Text in braces is dropped from the printed description, but
// the blank before it stays.
TEST_F(DataModuleTest, AreaRowsFollowTheDescriptionRules) {
  AddCleanTenant(kelvo, "Shop",
                 {{"TotERV", "10000"},
                  {"Floor1", "Ground"},
                  {"Description1", "Sales {za}"},
                  {"Area1", "100"},
                  {"ERV1", "5000"},  // counts in both
                  {"Description2", "#Note"},
                  {"Area2", "10"},
                  {"ERV2", "999"},  // counts in neither
                  {"Description3", "Store*"},
                  {"Area3", "50"},
                  {"ERV3", "4000"},  // ERV only
                  {"Area5", "20"},
                  {"ERV5", "1000"}});  // row 4 empty: skipped, no AreaID
  Fill();
  ASSERT_EQ(data.Areas.RecordCount(), 4);
  // Areas shows the rows of the current tenant, so a tenant must be made current before its areas
  // are counted or read by index.
  data.Tenants.First();
  ASSERT_EQ(data.Areas.Count(), 4);
  EXPECT_EQ(data.Areas.Value(0, "Description").toString(), "Sales ");
  // AreaID numbers the rows that were kept, not the entry fields: the fifth entry becomes 4
  // because the empty fourth takes no number.
  EXPECT_EQ(data.Areas.Value(3, "AreaID").toInt(), 4);
  // square feet in, square metres by 0.09290304: 100 sq ft = 9.290304 sq m
  EXPECT_DOUBLE_EQ(data.Areas.Value(0, "Areasqm").toDouble(), 9.290304);
  // by hand: area 100 + 20 = 120 (the # and * rows excluded); ERV 5000 + 4000 + 1000 = 10000
  EXPECT_DOUBLE_EQ(TenantValue(0, "TotalArea"), 120);
  EXPECT_DOUBLE_EQ(TenantValue(0, "TotalERV"), 10000);
  // The rate divides the ERV including the "*" row by the area without it: 10000 / 120 = 83.33.
  EXPECT_DOUBLE_EQ(TenantValue(0, "AverageRate"), 10000.0 / 120);
  EXPECT_DOUBLE_EQ(Total("TotalArea"), 120);
}

TEST_F(DataModuleTest, SquareMetresGiveSquareFeet) {
  SetProperty(kelvo, {{"AreaType", "1"}});
  AddCleanTenant(kelvo, "Shop", {{"Area1", "100"}});
  Fill();
  // The conversion runs the other way here: 100 / 0.09290304 = 1076.39 square feet.
  EXPECT_DOUBLE_EQ(data.Areas.Value(0, "Areasqft").toDouble(), 1076.3910416709722);
  EXPECT_DOUBLE_EQ(TenantValue(0, "TotalAreasqm"), 100);
}

TEST_F(DataModuleTest, TotalsWeightTermsByERVOverOccupiedTenants) {
  // Valuation month June 2024.
  AddCleanTenant(kelvo, "A",
                 {{"TotERV", "10000"},
                  {"CurrentRent", "8000"},
                  {"LeaseStartDate", "01/06/2019"},
                  {"LeaseExpiryDate", "01/06/2034"},
                  {"BreakDate", "15/06/2024"}});
  AddCleanTenant(kelvo, "B",
                 {{"TotERV", "20000"},
                  {"CurrentRent", "20000"},
                  {"LeaseExpiryDate", "01/06/2029"},
                  {"BreakDate", "01/06/2026"}});
  AddCleanTenant(
      kelvo, "C",
      {{"TotERV", "5000"}, {"CurrentRent", "0"}, {"Void", "1"}, {"LeaseExpiryDate", "01/06/2044"}});
  Fill();
  ASSERT_EQ(data.Totals.Count(), 1);
  // by hand: terms A 10, B 5, C 20 years; A's break is in the valuation month (0),
  // so A counts with its term. Term weights 10000*10 + 20000*5 + 5000*20 = 300000;
  // break weights 10000*10 + 20000*2 + 5000*20 = 240000; occupied ERV 30000.
  EXPECT_DOUBLE_EQ(Total("AverageUnexpiredTerm"), 10);
  EXPECT_DOUBLE_EQ(Total("AverageBreakTerm"), 8);
  // A's 8000 plus B's 20000: A's rent is included even though its break falls in the valuation
  // month.
  EXPECT_DOUBLE_EQ(Total("BreakIncome"), 28000);
  EXPECT_DOUBLE_EQ(Total("TotalCurrent"), 28000);
  EXPECT_DOUBLE_EQ(Total("TotalERV"), 35000);
  EXPECT_DOUBLE_EQ(Total("TotalExcess"), -7000);  // (8000-10000) + 0 + (0-5000)
  EXPECT_DOUBLE_EQ(Total("OccupiedERV"), 30000);
  EXPECT_DOUBLE_EQ(Total("VoidERV"), 5000);
  // The lease term runs from the lease start, 2019 to 2034, not from the valuation date, which
  // would give 10.
  EXPECT_DOUBLE_EQ(TenantValue(0, "LeaseTerm"), 15);
  EXPECT_DOUBLE_EQ(TenantValue(0, "UnexpiredBreak"), 0);
  EXPECT_EQ(data.Tenants.Value(0, "LeaseExpiryDate").toDate(), QDate(2034, 6, 1));
  EXPECT_FALSE(data.Tenants.Value(2, "BreakDate").isValid());  // no date: null
}

// With every tenant void the occupied ERV is 0, so there is nothing to divide by; the averages
// must come out as 0, not as NaN or infinity.
TEST_F(DataModuleTest, OnlyVoidTenantsGiveZeroAverages) {
  AddCleanTenant(kelvo, "C",
                 {{"TotERV", "5000"}, {"Void", "1"}, {"LeaseExpiryDate", "01/06/2044"}});
  Fill();
  EXPECT_EQ(Total("AverageUnexpiredTerm"), 0);
  EXPECT_EQ(Total("AverageBreakTerm"), 0);
}

// Without tenants even Totals has no row, while the property and valuation tables still have one
// each. Code reading the totals cannot count on row 0 being there.
TEST_F(DataModuleTest, NoTenantsLeavesTenantTablesEmpty) {
  SetProperty(kelvo, {{"GrowthMethod", "0"}});
  Fill();
  EXPECT_EQ(data.Tenants.RecordCount(), 0);
  EXPECT_EQ(data.Areas.RecordCount(), 0);
  EXPECT_EQ(data.Totals.RecordCount(), 0);
  EXPECT_EQ(data.PropertyT.RecordCount(), 1);
  EXPECT_EQ(data.Valuation.RecordCount(), 1);
  EXPECT_EQ(data.GrowthRates.RecordCount(), 0);  // GrowthMethod 0
}

TEST_F(DataModuleTest, AreasFollowTheCurrentTenantInSortOrder) {
  const QString longName =
      QStringLiteral("Northern Counties Building Society Retail Branch No 4");  // 53 characters
  AddCleanTenant(kelvo, "Zeta", {{"Number", "1"}, {"Area1", "10"}, {"Area2", "11"}});
  AddCleanTenant(kelvo, longName, {{"Number", "2"}, {"Area1", "30"}});
  Fill();
  // The first argument picks the tenants' sort order: 0 sorts on name, which puts "Northern"
  // before "Zeta" although Zeta was entered first.
  data.FillSystemOptions(0, QString());
  EXPECT_EQ(data.Tenants.Value(0, "Name").toString(), longName);  // sorted by name, not cut
  // Moving the master alone changes which areas are visible: the long name has one area, Zeta has
  // two.
  data.Tenants.MoveTo(0);
  ASSERT_EQ(data.Areas.Count(), 1);
  EXPECT_EQ(data.Areas.Value(0, "Area").toDouble(), 30);
  data.Tenants.MoveTo(1);
  EXPECT_EQ(data.Areas.Count(), 2);
  // Sorting applies to the tables already filled, with no second Fill.
  data.FillSystemOptions(1, QString());  // sort on Number
  EXPECT_EQ(data.Tenants.Value(0, "Name").toString(), "Zeta");
}

// A purchase cost with an amount of 0 gets no row even though it has a description, so one of the
// two entries remains. The entry fields count from 1 but PurchaseCost counts from 0, so PurchDesc1
// matches PurchaseCost(0).
TEST_F(DataModuleTest, PurchaseCostLinesWithValueOnly) {
  AddCleanTenant(kelvo, "Shop",
                 {{"TotERV", "10000"},
                  {"CurrentRent", "10000"},
                  {"Date1", "01/01/2020"},
                  {"Amount1", "10000"}});
  SetProperty(kelvo, {{"PurchDesc1", "Stamp duty"},
                      {"PurchType1", "1"},
                      {"PurchAmount1", "4"},
                      {"PurchDesc2", "Nothing"},
                      {"PurchType2", "1"},
                      {"PurchAmount2", "0"}});
  Fill();
  ASSERT_EQ(data.PurchCosts.Count(), 1);
  EXPECT_EQ(data.PurchCosts.Value(0, "Name").toString(), "Stamp duty");
  EXPECT_EQ(data.PurchCosts.Value(0, "Percentage").toDouble(), 4);
  EXPECT_NEAR(data.PurchCosts.Value(0, "Value").toDouble(), kelvo.PurchaseCost(0), 1e-9);
}

TEST_F(DataModuleTest, SystemOptionsKeepTheLogoNameAndPicture) {
  QTemporaryDir dir;
  data.FillSystemOptions(0, dir.filePath("missing-logo-file.png"));
  // The file name alone has 21 characters, so a size of 20 shows that the stored name is cut. It
  // is kept even when the file cannot be found; only the picture stays null.
  EXPECT_EQ(data.SystemOptions.Value(0, "ReportLogoFileName").toString().size(), 20);
  EXPECT_FALSE(data.SystemOptions.Value(0, "ReportLogo").isValid());
  QImage img(4, 4, QImage::Format_RGB32);
  img.fill(Qt::red);
  ASSERT_TRUE(img.save(dir.filePath("l.png")));
  data.FillSystemOptions(0, dir.filePath("l.png"));
  // Header and footer go into the row that FillSystemOptions made, leaving the logo in place. The
  // single row at the end also shows that the second FillSystemOptions replaced the first row
  // instead of adding another.
  data.FillReportHeaderFooter("Head", "Foot");
  EXPECT_FALSE(data.SystemOptions.Value(0, "ReportLogo").toByteArray().isEmpty());
  EXPECT_EQ(data.SystemOptions.Value(0, "ReportHeader").toString(), "Head");
  EXPECT_EQ(data.SystemOptions.Count(), 1);
}

}  // namespace
