// Shared set-up of the analysis-window tests: a main window in a sandbox
// (from the editor tests) and a small valuation that passes the output check
// and whose figures can be worked out by hand: one shop let at 60,000 a year
// throughout (reviewed every five years to the same rental value), valued at a single
// yield of 6% (its capitalisation type "Retail") with no purchase costs, and a five-year DCF in yearly periods,
// bought for 1,000,000 and sold for 1,200,000 less 2.5% sale costs,
// discounted at 8%.

#ifndef DRAVIK_ANALYSIS_TESTS_ANALYSISFIXTURE_H
#define DRAVIK_ANALYSIS_TESTS_ANALYSISFIXTURE_H

#include <utility>
#include <vector>

#include "../../editors/tests/EditorFixture.h"
#include "../../tests/YearlyFlows.h"

using FieldTexts = std::vector<std::pair<const char*, const char*>>;

inline void SetFieldsText(PDataSet* t, const FieldTexts& fields) {
  for (const auto& [name, value] : fields) {
    PField* f = t->FieldByName(name);
    ASSERT_NE(f, nullptr) << name;
    f->SetAsString(value);
  }
}

inline void SetPropertyFields(TKelvo& k, const FieldTexts& fields) {
  PDataSet* p = k.PropertyTable();
  p->First();
  p->Edit();
  SetFieldsText(p, fields);
  p->Post();
}

inline void AddRecordFields(PDataSet* t, const FieldTexts& fields) {
  t->Insert();
  SetFieldsText(t, fields);
  t->Post();
}

// The valuation described at the top, in `k`.
inline void MakeShopValuation(TKelvo& k) {
  k.NewFromTemplate(QString());
  SetPropertyFields(k, {{"Name", "Shop Parade"}, {"ValuationDate", "01/01/2020"}, {"PurchAmount1", "0"},
                        {"GrowthMethod", "0"}, {"SingleGrowthRate", "0"}, {"DCFQmonths", "(none)"},
                        {"DCFMonths", "0"}, {"DCFYears", "5"}, {"DCFPeriod", "12"},
                        {"PurchasePrice", "1000000"}, {"ExitMethod", "0"}, {"SalePrice", "1200000"},
                        {"SaleCosts", "2.5"}, {"DiscountRate", "8"}, {"CapMethod", "1"}, {"SingleYield", "6"}});
  AddRecordFields(k.CaptypeTable(),
                  {{"Name", "Retail"}, {"CurrentRate", "6"}, {"ReversionaryRate", "6"}, {"ExcessRate", "6"}});
  AddRecordFields(k.TenantTable(), {{"Name", "Shop"}, {"Number", "1"}, {"CurrentRent", "60000"}, {"TotERV", "60000"},
                                    {"Gearing", "100"}, {"Frequency", "5"}, {"Date1", "01/01/2020"},
                                    {"Amount1", "60000"},
                                    {"LeaseExpiryDate", "31/12/2060"}, {"ActionName1", "Retail"},
                                    {"ActionPerc1", "100"}});
}

// Adds an office suite let at 40,000 (ERV 50,000 from a review in 2023,
// lease to 2040) on a second capitalisation type "Office" (7%, 7.5%, 8%).
inline void AddOfficeSuite(TKelvo& k) {
  AddRecordFields(k.CaptypeTable(),
                  {{"Name", "Office"}, {"CurrentRate", "7"}, {"ReversionaryRate", "7.5"}, {"ExcessRate", "8"}});
  AddRecordFields(k.TenantTable(), {{"Name", "Office Suite"}, {"CurrentRent", "40000"}, {"TotERV", "50000"},
                                    {"Gearing", "100"}, {"Frequency", "5"}, {"RentReviewDate", "01/01/2023"},
                                    {"LeaseExpiryDate", "31/12/2040"}, {"Date1", "01/01/2020"},
                                    {"Amount1", "40000"}, {"Date2", "01/01/2023"}, {"Amount2", "erv"},
                                    {"ActionName1", "Office"}, {"ActionPerc1", "100"}});
}

// The fixture's DCF flows when bought for `price`: the price less the first
// year's rent now, 60,000 at the end of years 1 to 4 and the sale proceeds
// 1,200,000 x 0.975 = 1,170,000 at the end of year 5.
inline std::vector<double> ShopFlows(double price) { return {60000 - price, 60000, 60000, 60000, 60000, 1170000}; }

class AnalysisTest : public EditorTest {
 protected:
  void SetUp() override {
    EditorTest::SetUp();
    m_shop = m_sandbox.Path("home/shop.val");
    TKelvo k;
    MakeShopValuation(k);
    ASSERT_TRUE(k.SaveToFile(m_shop));
  }
  // The fixture's file with the office suite added.
  void AddOfficeSuiteToFile() {
    TKelvo k;
    ASSERT_TRUE(k.LoadFromFile(m_shop));
    AddOfficeSuite(k);
    ASSERT_TRUE(k.SaveToFile(m_shop));
  }
  QString m_shop;
};

// Leaves `box` after typing `text` into it (its exit handler runs).
inline void Enter(QLineEdit* box, const QString& text) {
  Type(box, text);
  Leave(box);
}

#endif  // DRAVIK_ANALYSIS_TESTS_ANALYSISFIXTURE_H
