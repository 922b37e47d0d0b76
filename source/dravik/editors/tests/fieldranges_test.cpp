// The record editors take each figure the imports fill within the range
// the imports hold it to (EditorRange of FigureRanges.h): the one rule of
// the editors, the CSV import and the PISCES reader. A box whose range
// drifted from it would let an import refuse what a user may type, or take
// what the user may not.

#include <QRadioButton>
#include <QSpinBox>
#include <memory>

#include "CapTypeFrm.h"
#include "CostFrm.h"
#include "EditorFixture.h"
#include "LeaseFrm.h"
#include "OptFrm.h"
#include "TenFrm.h"

namespace {

class EditorRanges : public EditorTest {};

struct Box {
  const char* box;    // the object name of the box in its editor
  const char* field;  // the field it edits
};

std::string RangeString(const TNumberRange& r) { return RangeText(r).toStdString(); }

TEST_F(EditorRanges, EveryFigureTheImportsFillIsBoundedInItsEditorAsTheImportsBoundIt) {
  TKelvo k;
  ASSERT_TRUE(k.LoadFromFile(m_fixture));
  struct Editor {
    const char* table;
    std::function<std::unique_ptr<TTreeForm>()> make;
    PDataSet* records;
    std::vector<Box> numbers;  // TNumberEdit boxes
    std::vector<Box> spins;    // QSpinBox boxes
  } const editors[] = {
      {"Property", [&] { return std::make_unique<TOptionsForm>(&k, nullptr); }, k.PropertyTable(),
       {{"SingleYield", "SingleYield"},
        {"SinkingFund", "SinkingFund"},
        {"TaxRate", "TaxRate"},
        {"GrossPurchasePrice", "PurchasePrice"},
        {"DiscountRate", "DiscountRate"},
        {"Amount1", "PurchAmount1"},
        {"Amount5", "PurchAmount5"}},
       {{"Term", "DCFYears"}, {"Months", "DCFMonths"}}},
      {"Tenant", [&] { return std::make_unique<TTenantForm>(&k, nullptr); }, k.TenantTable(),
       {{"CurrentRent", "CurrentRent"}, {"OMRV", "TotERV"}, {"Gearing", "Gearing"}, {"GrowthRate", "GrowthRate"}},
       {{"Frequency", "Frequency"}}},
      {"Captype", [&] { return std::make_unique<TCaptypeForm>(&k, nullptr); }, k.CaptypeTable(),
       {{"Current", "CurrentRate"}, {"Reversionary", "ReversionaryRate"}, {"Excess", "ExcessRate"}},
       {}},
      {"Lease", [&] { return std::make_unique<TLeaseForm>(&k, nullptr); }, k.LeaseTable(),
       {{"AnnualEquity", "FixedRate"}, {"BasicHeadRent", "BasicHeadRent"}, {"Allowance", "Allowance"}},
       {{"Frequency", "Frequency"}}},
      {"Cost", [&] { return std::make_unique<TCostForm>(&k, nullptr); }, k.CostTable(),
       {{"Amount", "Amount"}, {"Rate", "DiscountRate"}},
       {}},
  };
  for (const Editor& e : editors) {
    SCOPED_TRACE(e.table);
    std::unique_ptr<TTreeForm> form = e.make();
    e.records->First();
    form->LoadRecord(e.records, e.records->GetRecord());
    for (const Box& b : e.numbers) {
      SCOPED_TRACE(b.box);
      const TNumberRange* range = EditorRange(e.table, b.field);
      ASSERT_NE(range, nullptr);
      auto* box = form->findChild<TNumberEdit*>(QLatin1String(b.box));
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(RangeString(box->Range()), RangeString(*range));
    }
    for (const Box& b : e.spins) {
      SCOPED_TRACE(b.box);
      const TNumberRange* range = EditorRange(e.table, b.field);
      ASSERT_NE(range, nullptr);
      auto* box = form->findChild<QSpinBox*>(QLatin1String(b.box));
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(box->minimum(), range->low);
      EXPECT_EQ(box->maximum(), range->high);
    }
  }
  // A cost's amount is a percentage where the cost editor shows one.
  TCostForm cost(&k, nullptr);
  k.CostTable()->First();
  cost.LoadRecord(k.CostTable(), k.CostTable()->GetRecord());
  cost.findChild<QRadioButton*>(QStringLiteral("btnAnnualPercentage"))->click();
  EXPECT_EQ(RangeString(cost.findChild<TNumberEdit*>(QStringLiteral("Amount"))->Range()),
            RangeString(CostAmountIsPercent(1, 0) ? kPercentRange : kAmountRange));
}

}  // namespace
