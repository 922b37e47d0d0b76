// The valuation options dialog: every mapped Property field goes in and out
// unchanged and reaches the file, the flag fields, the exit defaults, the
// enabling rules and the net/gross purchase price.

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>

#include "EditorFixture.h"
#include "FieldIO.h"
#include "OptFrm.h"

namespace {

// Control -> Property field of every figure of the dialog.
const std::pair<const char*, const char*> kFigures[] = {
    {"SingleYield", "SingleYield"},
    {"SinkingFund", "SinkingFund"},
    {"TaxRate", "TaxRate"},
    {"NetValueRounding", "NetRound"},
    {"NetSay", "NetSay"},
    {"GrossPurchasePrice", "PurchasePrice"},
    {"DiscountRate", "DiscountRate"},
    {"SaleValue", "SalePrice"},
    {"CapRate", "ExitCapRate"},
    {"SaleCosts", "SaleCosts"},
    {"ReviewCost", "ReviewCost"},
    {"RelettingCost", "RelettingCost"},
    {"Tax", "TaxCost"},
    {"SingleGrowthRate", "SingleGrowthRate"},
    {"GrowthRate1", "GrowthYear1"},
    {"GrowthRate2", "GrowthYear2"},
    {"GrowthRate3", "GrowthYear3"},
    {"GrowthRate4", "GrowthYear4"},
    {"GrowthRate5", "GrowthYear5"},
    {"GrowthRate6", "GrowthYear6"},
    {"InflationRate1", "InflationYear1"},
    {"InflationRate2", "InflationYear2"},
    {"InflationRate3", "InflationYear3"},
    {"InflationRate4", "InflationYear4"},
    {"InflationRate5", "InflationYear5"},
    {"InflationRate6", "InflationYear6"},
    {"Amount1", "PurchAmount1"},
    {"Amount2", "PurchAmount2"},
    {"Amount3", "PurchAmount3"},
    {"Amount4", "PurchAmount4"},
    {"Amount5", "PurchAmount5"},
};

// Every other mapped field with a stored value unlike its default.
const std::pair<const char*, int> kIntegers[] = {
    {"YPMethod", 1},
    {"CapMethod", 0},
    {"GrowthMethod", 1},
    {"PurchCostMethod", 1},
    {"DCFYears", 15},
    {"DCFPeriod", 6},
    {"DCFMonths", 3},
    {"PurchType1", 0},
    {"PurchType2", 1},
    {"PurchType3", 1},
    {"PurchType4", 0},
    {"PurchType5", 1},
    {"TradIncomeBasis", 1},
    {"UseNominal", 1},
    {"ExcessDualRate", 1},
    {"ExitMethod", 0},
    {"ProjectedExitValue", 1},
    {"ProjectValuationFlags", 5},
    {"DCFFlags", 3},
    {"ValuationDate", 20240315},
    {"ProjectedDate", 20290315},
};
// The quarter month is stored as its short name and not as a list index.
const std::pair<const char*, const char*> kTexts[] = {
    {"DCFQmonths", "Mar"},   {"PurchDesc1", "Stamp duty"}, {"PurchDesc2", "Agent"},
    {"PurchDesc3", "Legal"}, {"PurchDesc4", "Survey"},     {"PurchDesc5", "Other"}};

// Tests of the options dialog, either through a project window and its prompter or directly on a
// TOptionsForm with LoadRecord and SaveRecord.
class OptionsDialog : public EditorTest {
 protected:
  // Stores the values above (figures: 1.5, 3, 4.5, ...) in the fixture file.
  void StoreKnownValues() {
    // Works on a TKelvo of its own and writes to disk, so it must run before the test opens
    // m_fixture. ASSERT_TRUE needs a function returning void, which is why the helper returns
    // nothing.
    TKelvo k;
    ASSERT_TRUE(k.LoadFromFile(m_fixture));
    PDataSet* p = k.PropertyTable();
    p->First();
    p->Edit();
    int i = 0;
    // The 31 figures become 1.5, 3 and so on up to 46.5. No two are alike, so a figure that lands
    // in another's field shows up.
    for (const auto& [control, field] : kFigures) p->FieldByName(field)->SetAsFloat(1.5 * ++i);
    for (const auto& [field, value] : kIntegers) p->FieldByName(field)->SetAsInteger(value);
    for (const auto& [field, value] : kTexts) p->FieldByName(field)->SetAsString(value);
    // The values are posted to the record before the file is written.
    p->Post();
    ASSERT_TRUE(k.SaveToFile(m_fixture));
  }
  // Takes a snapshot of the mapped fields, keyed by field name. Figures, integers and texts are
  // all read as strings, so two snapshots compare with a single ==. It moves the table to its
  // first record.
  static std::map<std::string, QByteArray> Values(PDataSet* p) {
    p->First();
    std::map<std::string, QByteArray> out;
    // Here the field name is the second of the pair, after the control; in the other two tables it
    // comes first.
    for (const auto& f : kFigures) out[f.second] = p->FieldByName(f.second)->AsString();
    for (const auto& f : kIntegers) out[f.first] = p->FieldByName(f.first)->AsString();
    for (const auto& f : kTexts) out[f.first] = p->FieldByName(f.first)->AsString();
    return out;
  }
};

// Two passes through the dialog: OK with nothing changed must leave the stored values alike, then
// each figure is typed anew and looked up after saving and reopening.
TEST_F(OptionsDialog, EveryMappedFieldRoundTripsThroughOkSaveAndReopen) {
  StoreKnownValues();
  TProjectForm* form = Open(m_fixture);
  ASSERT_NE(form, nullptr);
  const auto before = Values(form->GetKelvo().PropertyTable());
  // The step is queued before EditOptions, because the dialog runs inside that call and the
  // prompter has to know by then what to do with it.
  m_prompt.dialogs.push_back(ChangeAndOk([](QDialog&) {}));
  form->EditOptions(TOptionsForm::Traditional);
  // OK marks the project as modified even though no value differs.
  EXPECT_TRUE(form->IsModified());
  EXPECT_EQ(Values(form->GetKelvo().PropertyTable()), before);

  // Every figure typed anew reaches its own field.
  m_prompt.dialogs.push_back(ChangeAndOk([](QDialog& d) {
    // Types 101 to 131, all above the stored 1.5 to 46.5, so a figure that was not taken over
    // cannot pass for a new one.
    int i = 0;
    for (const auto& [control, field] : kFigures)
      TypeBehindSwitch(d, Find<QLineEdit>(d, control), QString::number(100 + ++i));
  }));
  form->EditOptions(TOptionsForm::DCF);
  TProjectForm* back = SaveAndReopen(form);
  ASSERT_NE(back, nullptr);
  PDataSet* p = back->GetKelvo().PropertyTable();
  p->First();
  // Counts through kFigures in the same order as the typing did, so each field is expected to hold
  // the number typed into its own control.
  int i = 0;
  for (const auto& [control, field] : kFigures)
    EXPECT_EQ(p->FieldByName(field)->AsFloat(), 100 + ++i) << control;
  auto after = Values(p);
  // Fields whose controls were not typed into must still hold what they held before the first OK.
  for (const auto& f : kIntegers) EXPECT_EQ(after[f.first], before.at(f.first)) << f.first;
  for (const auto& f : kTexts) EXPECT_EQ(after[f.first], before.at(f.first)) << f.first;
}

// Drives the dialog without a project window: LoadRecord fills the controls, clicks change them
// and SaveRecord writes them back, so each choice can be checked against its field.
TEST_F(OptionsDialog, ChoicesAndFlagsReachTheirFields) {
  TKelvo k;
  k.NewFromTemplate(QString());
  PDataSet* p = k.PropertyTable();
  p->First();
  p->Edit();
  p->FieldByName("ProjectValuationFlags")->SetAsInteger(7);  // bit 1 is not the dialog's
  // Neither 7 nor 9 is a choice the dialog offers. They load as the cap rate and the gross price,
  // and saving then stores 1 and 0 in their place.
  p->FieldByName("ExitMethod")->SetAsInteger(7);
  p->FieldByName("ProjectedExitValue")->SetAsInteger(9);
  p->Post();
  TOptionsForm dialog(&k, nullptr);
  dialog.LoadRecord(p, p->GetRecord());
  EXPECT_TRUE(Find<QRadioButton>(dialog, "btnCapRate")->isChecked());
  EXPECT_TRUE(Find<QRadioButton>(dialog, "btnUseGross")->isChecked());
  EXPECT_TRUE(Find<QCheckBox>(dialog, "Project")->isChecked());
  EXPECT_TRUE(Find<QCheckBox>(dialog, "UseProjectedRates")->isChecked());
  dialog.SaveRecord(p, p->GetRecord());
  // 7 is 4 + 2 + 1; the bit worth 2 is not written back, which leaves 4 + 1 = 5.
  EXPECT_EQ(fieldio::Int(p, "ProjectValuationFlags"), 5);
  EXPECT_EQ(fieldio::Int(p, "ExitMethod"), 1);
  EXPECT_EQ(fieldio::Int(p, "ProjectedExitValue"), 0);

  struct Choice {
    const char* control;
    const char* field;
    int expected;
  } const choices[] = {
      {"btnQuarterly", "TradIncomeBasis", 1},     {"btnSaleValue", "ExitMethod", 0},
      {"btnProjectedValuation", "ExitMethod", 2}, {"btnUseNet", "ProjectedExitValue", 1},
      {"UseProjectedExitRates", "DCFFlags", 1},   {"CalcRollingIRR", "DCFFlags", 3},
      {"Project", "ProjectValuationFlags", 4},    {"UseNominal", "UseNominal", 1},
      {"DualRateOnExcess", "ExcessDualRate", 1}};
  // The rows build on each other, so their order matters. CalcRollingIRR expects 3 because
  // UseProjectedExitRates has already set 1, and btnUseNet comes after btnProjectedValuation,
  // which enables it: click() does nothing on a disabled button. Project starts out checked, so
  // its click clears the bit worth 1 and turns 5 into 4.
  for (const Choice& c : choices) {
    Find<QAbstractButton>(dialog, c.control)->click();
    dialog.SaveRecord(p, p->GetRecord());
    EXPECT_EQ(fieldio::Int(p, c.field), c.expected) << c.control;
  }
  // Radio groups by item index, lists and the quarter month as text.
  Find<QWidget>(dialog, "GrowthMethod")->findChildren<QRadioButton*>()[0]->click();
  Find<QWidget>(dialog, "YPMethod")->findChildren<QRadioButton*>()[1]->click();
  Find<QComboBox>(dialog, "Type3")->setCurrentIndex(0);
  Find<QComboBox>(dialog, "QuarterDays")->setCurrentIndex(6);
  Find<QSpinBox>(dialog, "Interval")->setValue(12);
  TypeBehindSwitch(dialog, Find<QLineEdit>(dialog, "ProjectedDate"), "01/07/2030");
  dialog.SaveRecord(p, p->GetRecord());
  EXPECT_EQ(fieldio::Int(p, "GrowthMethod"), 0);
  EXPECT_EQ(fieldio::Int(p, "YPMethod"), 1);
  EXPECT_EQ(fieldio::Int(p, "PurchType3"), 0);
  EXPECT_EQ(fieldio::Text(p, "DCFQmonths"), "Jun");
  EXPECT_EQ(fieldio::Int(p, "DCFPeriod"), 12);
  // The date is typed day first and stored as year, month and day in one number: 01/07/2030
  // becomes 20300701.
  EXPECT_EQ(p->FieldByName("ProjectedDate")->AsDate(), 20300701);
}

// Clicks through the methods and checks which boxes can be edited under each.
TEST_F(OptionsDialog, ControlsAreEnabledWhereTheirMethodApplies) {
  TKelvo k;
  k.NewFromTemplate(QString());
  TOptionsForm dialog(&k, nullptr);
  auto growth = Find<QWidget>(dialog, "GrowthMethod")->findChildren<QRadioButton*>();
  // The first growth method opens the single rate only, the second the yearly rates instead, and
  // under the third the first yearly rate is closed as well.
  growth[0]->click();
  EXPECT_TRUE(Find<QLineEdit>(dialog, "SingleGrowthRate")->isEnabled());
  EXPECT_FALSE(Find<QLineEdit>(dialog, "GrowthRate3")->isEnabled());
  growth[1]->click();
  EXPECT_FALSE(Find<QLineEdit>(dialog, "SingleGrowthRate")->isEnabled());
  EXPECT_TRUE(Find<QLineEdit>(dialog, "GrowthRate6")->isEnabled());
  growth[2]->click();
  EXPECT_FALSE(Find<QLineEdit>(dialog, "GrowthRate1")->isEnabled());
  Find<QWidget>(dialog, "CapMethod")->findChildren<QRadioButton*>()[0]->click();
  EXPECT_TRUE(Find<QLineEdit>(dialog, "SingleYield")->isEnabled());
  // setChecked emits toggled but not clicked, so the test calls UpdateControls itself before
  // looking at the date box.
  Find<QCheckBox>(dialog, "Project")->setChecked(false);
  dialog.UpdateControls();
  EXPECT_FALSE(Find<QLineEdit>(dialog, "ProjectedDate")->isEnabled());
  // The sale value and the cap rate belong to different exit methods. The choice of the net price
  // opens only once the projected valuation is picked.
  Find<QRadioButton>(dialog, "btnSaleValue")->click();
  EXPECT_TRUE(Find<QLineEdit>(dialog, "SaleValue")->isEnabled());
  EXPECT_FALSE(Find<QLineEdit>(dialog, "CapRate")->isEnabled());
  EXPECT_FALSE(Find<QRadioButton>(dialog, "btnUseNet")->isEnabled());
  Find<QRadioButton>(dialog, "btnProjectedValuation")->click();
  EXPECT_TRUE(Find<QRadioButton>(dialog, "btnUseNet")->isEnabled());
  EXPECT_TRUE(Find<QCheckBox>(dialog, "UseProjectedExitRates")->isEnabled());
}

// Gross 1,050,000 with a 5 % line and a 10,000 line: net (1,050,000 -
// 10,000) / 1.05 = 990,476.19, as the DCF goal seek shows it; net 1,000,000
// back gives 1,000,000 x 1.05 + 10,000 = 1,060,000, and that gross gives the
// net 1,000,000 again.
TEST_F(OptionsDialog, NetAndGrossPurchasePrice) {
  TKelvo k;
  k.NewFromTemplate(QString());
  TOptionsForm dialog(&k, nullptr);
  // With no type chosen a cost line does not count, so whatever the template brought along drops
  // out and only the two lines set below matter.
  for (int i = 1; i <= 5; ++i)
    Find<QComboBox>(dialog, QStringLiteral("Type%1").arg(i).toLatin1())->setCurrentIndex(-1);
  // Index 1 makes the line a percentage, index 0 a fixed amount.
  Find<QComboBox>(dialog, "Type1")->setCurrentIndex(1);
  Type(Find<QLineEdit>(dialog, "Amount1"), "5");
  Find<QComboBox>(dialog, "Type2")->setCurrentIndex(0);
  Type(Find<QLineEdit>(dialog, "Amount2"), "10000");
  auto* gross = Find<TNumberEdit>(dialog, "GrossPurchasePrice");
  auto* net = Find<TNumberEdit>(dialog, "NetPurchasePrice");
  Type(gross, "1,050,000");
  // The other price is worked out when a box is left, so each typed figure is followed by Leave
  // before the result is read.
  Leave(gross);
  EXPECT_EQ(net->text(), "990,476");
  // The box shows whole pounds while its value keeps the fraction, so the text and the value are
  // checked apart.
  EXPECT_NEAR(net->Value(), 990476.19, 0.01);
  Type(net, "1000000");
  Leave(net);
  EXPECT_EQ(gross->Value(), 1060000);
  Leave(gross);
  // A tolerance is used here because the net price comes out of a division by 1.05.
  EXPECT_NEAR(net->Value(), 1000000, 1e-6);
  // Passing through the net price leaves the gross price, which is stored,
  // as typed: 1,234,567.89 netted and grossed up again comes back a
  // fraction of a penny over.
  Type(gross, "1,234,567.89");
  Leave(gross);
  // Enters and leaves the net box without typing, which must not count as a new net price.
  Enter(net);
  Leave(net);
  // Compared exactly and not with a tolerance, as the difference to be caught is less than a
  // penny.
  EXPECT_EQ(gross->Value(), 1234567.89);
  // Percentages adding up to -100: only the fixed sum is told apart, and
  // nothing divides by 0 (by hand: 1,234,567.89 - 10,000).
  Type(Find<QLineEdit>(dialog, "Amount1"), "-100");
  // Leaving the gross box works out the net price again with the new percentage; the divisor would
  // be 1 - 1 = 0. The result 1,224,567.89 shows rounded.
  Leave(gross);
  EXPECT_EQ(net->text(), "1,224,568");
}

// The DCF's term ends at what the engine lays out: 100 years and 11 months.
TEST_F(OptionsDialog, DCFTermStopsAtTheLongestTheEngineCalculates) {
  TKelvo k;
  k.NewFromTemplate(QString());
  TOptionsForm dialog(&k, nullptr);
  auto* years = Find<QSpinBox>(dialog, "Term");
  auto* months = Find<QSpinBox>(dialog, "Months");
  // The old text is selected so that the typing replaces it.
  years->selectAll();
  QTest::keyClicks(years, "150");
  months->selectAll();
  QTest::keyClicks(months, "25");
  // Only the upper limit is checked here, since what remains of 150 or 25 depends on which keys
  // the spin box accepts.
  EXPECT_LE(years->value(), 100);
  EXPECT_LE(months->value(), 11);
  // 200 and 20 steps are more than the ranges hold, so both boxes reach their top from any
  // starting value and must stay there without wrapping round.
  for (int i = 0; i < 200; ++i) QTest::keyClick(years, Qt::Key_Up);
  for (int i = 0; i < 20; ++i) QTest::keyClick(months, Qt::Key_Up);
  EXPECT_EQ(years->value(), 100);
  EXPECT_EQ(months->value(), 11);
  PDataSet* p = k.PropertyTable();
  p->First();
  // Saves the term so that the calculation below works with it: 100 x 12 + 11 = 1,211 months.
  dialog.SaveRecord(p, p->GetRecord());
  p->First();
  EXPECT_EQ(p->FieldByName("DCFYears")->AsInteger(), 100);
  EXPECT_EQ(p->FieldByName("DCFMonths")->AsInteger(), 11);
  EXPECT_TRUE(k.CalculateDCF());  // the longest horizon is calculated
}

// The counterpart of the round trip: a figure is typed but the dialog is rejected, so neither the
// record nor the modified flag may change.
TEST_F(OptionsDialog, CancelLeavesRecordAndModifiedFlag) {
  TProjectForm* form = Open(m_fixture);
  ASSERT_NE(form, nullptr);
  const auto before = Values(form->GetKelvo().PropertyTable());
  m_prompt.dialogs.push_back([](QDialog& d) {
    // Checked inside the step, while the dialog is up: EditOptions must open it on the page it was
    // asked for.
    EXPECT_EQ(static_cast<TOptionsForm&>(d).Pages()->currentIndex(), TOptionsForm::RentalGrowth);
    TypeBehindSwitch(d, Find<QLineEdit>(d, "SingleGrowthRate"), "9");
    d.reject();
    // Hands the rejection back as the dialog's result, as running it would.
    return d.result();
  });
  form->EditOptions(TOptionsForm::RentalGrowth);
  EXPECT_FALSE(form->IsModified());
  EXPECT_EQ(Values(form->GetKelvo().PropertyTable()), before);
}

// Takes a picture of each page and compares nothing; the only check is that the project opens.
TEST_F(OptionsDialog, Screenshots) {
  TProjectForm* form = Open(m_fixture);
  ASSERT_NE(form, nullptr);
  TOptionsForm dialog(&form->GetKelvo(), nullptr);
  PDataSet* p = form->GetKelvo().PropertyTable();
  p->First();
  // Loads the fixture's record first, so that the pages show its values.
  dialog.LoadRecord(p, p->GetRecord());
  for (int i = 0; i < dialog.Pages()->count(); ++i) {
    dialog.Pages()->setCurrentIndex(i);
    // The page's index goes into the name, so no picture replaces another.
    Screenshot(&dialog, QStringLiteral("options_%1").arg(i));
  }
}

}  // namespace
