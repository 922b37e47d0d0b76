// The traditional and DCF goal-seek dialogs: round trips through their
// fields against figures worked out by hand, "n/a" for a rate that cannot be
// found, the calculation-problem message, the stepped growth seek with Stop,
// and the update of the valuation (only on Yes).

#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QFontMetrics>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <cmath>
#include <map>

#include "AnalysisFixture.h"
#include "CalcProblem.h"
#include "NumberFormat.h"
#include "GoalSeekDCFFrm.h"
#include "GoalSeekTradFrm.h"

namespace {

using GoalSeekTest = AnalysisTest;

double Field(PDataSet* t, const char* name) {
  t->First();
  return t->FieldByName(name)->AsFloat();
}

// Both dialogs are wide enough for their whole caption, and the DCF seek
// shows its four pages' tabs side by side (the fourth was hidden).
TEST_F(GoalSeekTest, DialogsShowTheirWholeCaptionAndEveryTab) {
  TProjectForm* form = Open(m_shop);
  ASSERT_NE(form, nullptr);
  TGSTradForm trad(&form->GetKelvo(), form);
  TGSDCFForm dcf(&form->GetKelvo(), form);
  for (QDialog* d : {static_cast<QDialog*>(&trad), static_cast<QDialog*>(&dcf)}) {
    d->show();
    QCoreApplication::processEvents();
    const int caption = QFontMetrics(d->font()).horizontalAdvance(d->windowTitle());
    EXPECT_GE(d->width(), caption + 100) << d->windowTitle().toStdString();
  }
  QTabBar* tabs = dcf.findChild<QTabWidget*>()->tabBar();
  ASSERT_EQ(tabs->count(), 4);
  EXPECT_GE(tabs->width(), tabs->sizeHint().width());  // no tab cut or scrolled away
  EXPECT_LE(tabs->tabRect(3).right(), tabs->width());
}

TEST_F(GoalSeekTest, TraditionalFieldsMoveTogether) {
  TProjectForm* form = Open(m_shop);
  ASSERT_NE(form, nullptr);
  TGSTradForm dialog(&form->GetKelvo(), form);
  ASSERT_TRUE(dialog.Start());
  // No purchase costs: net equals gross; the net income is the rent, 60,000.
  struct Case {
    TNumberEdit* box;
    const char* text;
    double gross, initialYield;
  } cases[] = {
      {dialog.GrossEdit(), "1200000", 1200000, 5.0},      // 60,000 / 1,200,000 = 5%
      {dialog.InitialYieldEdit(), "4", 1500000, 4.0},     // 60,000 / 0.04 = 1,500,000
      {dialog.RevYieldEdit(), "3", 2000000, 3.0},         // ERV 60,000 / 0.03
      {dialog.NetEdit(), "2400000", 2400000, 2.5},        // 60,000 / 2,400,000 = 2.5%
      {dialog.InitialYieldEdit(), "0", 0, 0.0},           // a yield of 0 gives a gross of 0
  };
  for (const Case& c : cases) {
    Enter(c.box, c.text);
    SCOPED_TRACE(c.text);
    EXPECT_NEAR(dialog.GrossEdit()->Value(), c.gross, 0.01);
    EXPECT_NEAR(dialog.NetEdit()->Value(), c.gross, 0.01);
    EXPECT_NEAR(form->GetKelvo().Gross(), c.gross, 0.01);
    EXPECT_NEAR(dialog.InitialYieldEdit()->Value(), c.initialYield, 1e-9);
    EXPECT_NEAR(dialog.RevYieldEdit()->Value(), c.initialYield, 1e-9);
  }
  Enter(dialog.GrossEdit(), "1500000");
  EXPECT_TRUE(dialog.EquivalentYieldText().startsWith("Equivalent Yield ")) << dialog.EquivalentYieldText().toStdString();
  // A flat 60,000 for ever on 1,500,000 yields 4% whatever the timing of the rent, within a tenth.
  EXPECT_NEAR(dialog.EquivalentYield(), 4.0, 0.1);
  EXPECT_TRUE(m_prompt.messages.empty());
}

// The valuation takes the equivalent yield only on Yes; No leaves the
// document unmodified as well as its record.
TEST_F(GoalSeekTest, TraditionalUpdateOnlyOnYes) {
  TProjectForm* form = Open(m_shop);
  ASSERT_NE(form, nullptr);
  double found = 0;
  auto seek = [&](QDialog& d) {
    auto& g = static_cast<TGSTradForm&>(d);
    Enter(g.GrossEdit(), "1500000");
    found = g.EquivalentYield();
    Find<QCheckBox>(d, "Update")->setChecked(true);
    d.accept();
    return d.result();
  };
  m_prompt.dialogs.push_back(seek);
  m_prompt.answers.push_back(Answer::No);
  form->GoalSeekTraditional();
  ASSERT_EQ(m_prompt.questions.size(), 1);
  EXPECT_TRUE(m_prompt.questions[0].startsWith("This will update valuation to use a single yield of "));
  EXPECT_TRUE(m_prompt.questions[0].endsWith("%.  Are you sure?"));
  EXPECT_FALSE(form->IsModified());
  EXPECT_EQ(Field(form->GetKelvo().PropertyTable(), "SingleYield"), 6.0);

  m_prompt.dialogs.push_back(seek);
  m_prompt.answers.push_back(Answer::Yes);
  form->GoalSeekTraditional();
  EXPECT_TRUE(form->IsModified());
  EXPECT_EQ(Field(form->GetKelvo().PropertyTable(), "SingleYield"), found);
  EXPECT_EQ(Field(form->GetKelvo().PropertyTable(), "CapMethod"), 0.0);
}

TEST_F(GoalSeekTest, DcfRoundTrips) {
  TProjectForm* form = Open(m_shop);
  ASSERT_NE(form, nullptr);
  TGSDCFForm dialog(&form->GetKelvo(), form);
  ASSERT_TRUE(dialog.Start());
  const double irr = YearlyIRR(ShopFlows(1000000));
  EXPECT_NEAR(dialog.Field("IRR1")->Value(), irr, 0.0005);
  EXPECT_NEAR(dialog.Field("DiscountRate")->Value(), 8.0, 1e-12);
  EXPECT_NEAR(dialog.Field("NPV")->Value(), YearlyPV(ShopFlows(1000000), 8), 0.01);
  EXPECT_NEAR(dialog.Field("GrossPurchasePrice")->Value(), 1000000, 1e-9);
  // Each page works on the valuation's own cash flow, whatever seek ran before.
  Enter(dialog.Field("GrossPurchasePrice"), "1000000");
  EXPECT_NEAR(dialog.Field("IRR1")->Value(), irr, 0.0005);
  Enter(dialog.Field("DiscountRate"), "10");
  EXPECT_NEAR(dialog.Field("NPV")->Value(), YearlyPV(ShopFlows(1000000), 10), 0.01);
  Enter(dialog.Field("NPV"), "0");
  EXPECT_NEAR(dialog.Field("DiscountRate")->Value(), irr, 0.0005);

  // by hand: the price at 10% is the present value of the flows after the price, 976,669.87
  Enter(dialog.Field("IRR1"), "10");
  const double price10 = YearlyPV(ShopFlows(0), 10);
  EXPECT_NEAR(price10, 976669.87, 0.01);
  EXPECT_NEAR(dialog.Field("GrossPurchasePrice")->Value(), price10, 0.01);
  EXPECT_NEAR(dialog.Field("NetPurchasePrice")->Value(), price10, 0.01);
  Enter(dialog.Field("GrossPurchasePrice"), "976670");
  EXPECT_EQ(dialog.Field("IRR1")->Value(), 10.0);
  Enter(dialog.Field("NetPurchasePrice"), "1000000");
  EXPECT_NEAR(dialog.Field("IRR1")->Value(), irr, 0.0005);

  // by hand: proceeds X with -940,000 + 60,000 (1.12^-1 + .. + 1.12^-4) + X 1.12^-5 = 0, price X / 0.975
  Enter(dialog.Field("IRR2"), "12");
  const double proceeds = -YearlyPV({-940000, 60000, 60000, 60000, 60000}, 12) * std::pow(1.12, 5);
  EXPECT_NEAR(dialog.Field("SalePrice")->Value(), proceeds / 0.975, 0.01);
  EXPECT_NEAR(proceeds / 0.975, 1369672.14, 0.01);
  Enter(dialog.Field("SalePrice"), "1369672");
  EXPECT_EQ(dialog.Field("IRR2")->Value(), 12.0);

  EXPECT_TRUE(m_prompt.messages.empty());
}

// A rate the engine cannot find shows "n/a", never 0%; a rate of -100%
// brings the calculation-problem message and the fields stay as they were.
TEST_F(GoalSeekTest, DcfRateNotFoundAndCalculationProblem) {
  TProjectForm* form = Open(m_shop);
  ASSERT_NE(form, nullptr);
  TGSDCFForm dialog(&form->GetKelvo(), form);
  ASSERT_TRUE(dialog.Start());
  // Paid to take the property: every flow positive, no rate discounts them to 0.
  Enter(dialog.Field("GrossPurchasePrice"), "-5000000");
  EXPECT_EQ(dialog.Field("IRR1")->text(), QString());
  EXPECT_EQ(dialog.Field("IRR1")->placeholderText(), "n/a");
  Enter(dialog.Field("GrossPurchasePrice"), "1000000");
  EXPECT_EQ(dialog.Field("IRR1")->placeholderText(), QString());
  EXPECT_FALSE(dialog.Field("IRR1")->text().isEmpty());

  const double npv = dialog.Field("NPV")->Value();
  Enter(dialog.Field("DiscountRate"), "-100");
  ASSERT_EQ(m_prompt.messages.size(), 1u);
  EXPECT_TRUE(m_prompt.messages[0].text.startsWith("Kelvo Tessivar encountered a calculation problem ("));
  EXPECT_EQ(m_prompt.messages[0].kind, MsgKind::Error);
  EXPECT_EQ(dialog.Field("NPV")->Value(), npv);
  EXPECT_EQ(Field(form->GetKelvo().PropertyTable(), "DiscountRate"), 8.0);
}

// The net price of a gross price is the engine's: the one that grosses up
// to it again, fixed costs included.
TEST_F(GoalSeekTest, DcfNetPriceGrossesUpToTheGross) {
  {
    TKelvo k;
    ASSERT_TRUE(k.LoadFromFile(m_shop));
    SetPropertyFields(k, {{"PurchasePrice", "1050000"}, {"PurchType1", "1"}, {"PurchAmount1", "5"},
                          {"PurchType2", "0"}, {"PurchAmount2", "10000"}});
    ASSERT_TRUE(k.SaveToFile(m_shop));
  }
  TProjectForm* form = Open(m_shop);
  ASSERT_NE(form, nullptr);
  TGSDCFForm dialog(&form->GetKelvo(), form);
  ASSERT_TRUE(dialog.Start());
  // by hand: (1,050,000 - 10,000) / 1.05 = 990,476.19
  EXPECT_NEAR(dialog.Field("NetPurchasePrice")->Value(), 990476.19, 0.01);
  // by hand: 1,000,000 x 1.05 + 10,000 = 1,060,000
  Enter(dialog.Field("NetPurchasePrice"), "1000000");
  EXPECT_NEAR(dialog.Field("GrossPurchasePrice")->Value(), 1060000, 1e-6);
  Enter(dialog.Field("GrossPurchasePrice"), "1060000");
  EXPECT_NEAR(dialog.Field("NetPurchasePrice")->Value(), 1000000, 1e-6);
}

// A horizon the engine does not lay out is refused with the reason, and the
// dialog does not open on figures that were never worked out.
TEST_F(GoalSeekTest, DcfOverLongHorizonIsRefusedWithItsReason) {
  {
    TKelvo k;
    ASSERT_TRUE(k.LoadFromFile(m_shop));
    SetPropertyFields(k, {{"DCFYears", "101"}});
    ASSERT_TRUE(k.SaveToFile(m_shop));
  }
  TProjectForm* form = Open(m_shop);
  ASSERT_NE(form, nullptr);
  form->GoalSeekDCF();  // no dialog is scripted: none may open
  EXPECT_EQ(m_prompt.MessageTexts(),
            QStringList({"Kelvo Tessivar encountered a calculation problem (the DCF period of 101 years 0 months "
                         "is longer than the longest a DCF covers, 100 years 11 months)."}));
  EXPECT_FALSE(form->IsModified());
}

class GrowthSeekTest : public GoalSeekTest {
 protected:
  void SetUp() override {
    GoalSeekTest::SetUp();
    // Reviewed to an ERV of 80,000 in 2022 and sold at a 7% yield on the
    // grown rent: the IRR rises with the growth rate.
    TKelvo k;
    ASSERT_TRUE(k.LoadFromFile(m_shop));
    PDataSet* t = k.TenantTable();
    t->First();
    t->Edit();
    SetFieldsText(t, {{"TotERV", "80000"}, {"Frequency", "5"}, {"RentReviewDate", "01/01/2022"},
                      {"Date2", "01/01/2022"}, {"Amount2", "erv"}});
    t->Post();
    SetPropertyFields(k, {{"ExitMethod", "1"}, {"ExitCapRate", "7"}, {"GrowthMethod", "2"}});
    ASSERT_TRUE(k.SaveToFile(m_shop));
  }
};

TEST_F(GrowthSeekTest, SeekFindsTheRateAndStopGivesUp) {
  TProjectForm* form = Open(m_shop);
  ASSERT_NE(form, nullptr);
  TKelvo& k = form->GetKelvo();
  TGSDCFForm dialog(&k, form);
  ASSERT_TRUE(dialog.Start());
  k.CalculateDCF();
  const double zero = k.IRRForGrowthRate(0);
  const double target = RoundPercent(k.IRRForGrowthRate(2.5));
  dialog.Pages()->setCurrentIndex(TGSDCFForm::GrowthRatePage);
  EXPECT_EQ(dialog.GrowthText(), "IRR with zero growth is " + kelvo::FormatNumber(zero, "0.000%"));

  dialog.Field("IRR3")->SetValue(target);
  int steps = 0;
  dialog.afterGrowthStep = [&](int step) {
    steps = step;
    EXPECT_EQ(dialog.CalcButton()->text(), "Stop");
  };
  dialog.CalcButton()->click();
  EXPECT_EQ(dialog.ProgressText(), "Found");
  EXPECT_NEAR(dialog.Field("GrowthRate")->Value(), 2.5, 0.001);
  EXPECT_EQ(dialog.CalcButton()->text(), "Calc");
  EXPECT_FALSE(dialog.SeekRunning());
  EXPECT_EQ(Find<QProgressBar>(dialog, "ProgressBar")->value(), 25);
  EXPECT_GT(steps, 2);

  // Stop clicked during the second step: the seek ends after it, without a rate.
  dialog.afterGrowthStep = [&](int step) {
    steps = step;
    if (step == 2) dialog.CalcButton()->click();
  };
  dialog.CalcButton()->click();
  EXPECT_EQ(steps, 2);
  EXPECT_EQ(dialog.ProgressText(), "Unable to calculate");
  EXPECT_EQ(dialog.Field("GrowthRate")->Value(), 0.0);
  EXPECT_EQ(Find<QProgressBar>(dialog, "ProgressBar")->value(), 25);
}

// The DCF update writes the figure of the active page on Yes only; No leaves
// the record and the document's modified flag alone.
TEST_F(GoalSeekTest, DcfUpdateByPage) {
  TProjectForm* form = Open(m_shop);
  ASSERT_NE(form, nullptr);
  struct Case {
    int page;
    const char* box;
    const char* text;
    const char* question;
    const char* field;
    double stored;
  } cases[] = {
      {TGSDCFForm::PurchasePricePage, "GrossPurchasePrice", "950000",
       "This will update DCF to use a gross purchase price of 950,000.  Are you sure?", "PurchasePrice", 950000},
      {TGSDCFForm::SalePricePage, "SalePrice", "1300000",
       "This will update DCF to use a sale price of 1,300,000.  Are you sure?", "SalePrice", 1300000},
      {TGSDCFForm::NPVPage, "DiscountRate", "9.25", "This will update DCF to use a discount rate of 9.250%.  Are you sure?",
       "DiscountRate", 9.25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.question);
    for (Answer answer : {Answer::No, Answer::Yes}) {
      const double before = Field(form->GetKelvo().PropertyTable(), c.field);
      m_prompt.dialogs.push_back([&](QDialog& d) {
        auto& g = static_cast<TGSDCFForm&>(d);
        g.Pages()->setCurrentIndex(c.page);
        Enter(g.Field(c.box), c.text);
        Find<QCheckBox>(d, "Update")->setChecked(true);
        d.accept();
        return d.result();
      });
      m_prompt.answers.push_back(answer);
      form->SetModified(false);
      form->GoalSeekDCF();
      ASSERT_FALSE(m_prompt.questions.isEmpty());
      EXPECT_EQ(m_prompt.questions.back(), c.question);
      EXPECT_EQ(form->IsModified(), answer == Answer::Yes);
      EXPECT_EQ(Field(form->GetKelvo().PropertyTable(), c.field), answer == Answer::Yes ? c.stored : before);
    }
  }
  EXPECT_EQ(Field(form->GetKelvo().PropertyTable(), "ExitMethod"), 0.0);
}

// OK pressed by Enter from a box: text that is not a number gets its warning
// and the dialog stays open with the former figure; a number is read as if
// the box were left, so the figure the update writes follows from it.
TEST_F(GoalSeekTest, EnterFromABoxReadsItBeforeTheDialogCloses) {
  TProjectForm* form = Open(m_shop);
  ASSERT_NE(form, nullptr);
  bool closedOnBadText = true;
  QString shownAfterBadText;
  m_prompt.dialogs.push_back([&](QDialog& d) {
    auto& g = static_cast<TGSDCFForm&>(d);
    d.show();
    QCoreApplication::processEvents();
    Find<QCheckBox>(d, "Update")->setChecked(true);
    TNumberEdit* irr = g.Field("IRR1");
    irr->setFocus();
    Type(irr, "abc");
    QTest::keyClick(irr, Qt::Key_Return);
    closedOnBadText = !d.isVisible();
    shownAfterBadText = irr->text();
    Type(irr, "10");
    QTest::keyClick(irr, Qt::Key_Return);
    return d.result();
  });
  m_prompt.answers.push_back(Answer::Yes);
  form->GoalSeekDCF();
  EXPECT_FALSE(closedOnBadText);
  EXPECT_EQ(m_prompt.MessageTexts(), QStringList{"'abc' is not a valid number."});
  EXPECT_FALSE(shownAfterBadText.contains(QLatin1String("abc")));
  // by hand (DcfRoundTrips): the price at an IRR of 10% is 976,669.87
  ASSERT_EQ(m_prompt.questions.size(), 1);
  EXPECT_EQ(m_prompt.questions[0], "This will update DCF to use a gross purchase price of 976,670.  Are you sure?");
  EXPECT_NEAR(Field(form->GetKelvo().PropertyTable(), "PurchasePrice"), 976669.87, 0.01);

  // The traditional seek: a yield typed and entered updates with it.
  m_prompt.messages.clear();
  m_prompt.questions.clear();
  m_prompt.dialogs.push_back([&](QDialog& d) {
    auto& g = static_cast<TGSTradForm&>(d);
    d.show();
    QCoreApplication::processEvents();
    Find<QCheckBox>(d, "Update")->setChecked(true);
    g.InitialYieldEdit()->setFocus();
    Type(g.InitialYieldEdit(), "4");
    QTest::keyClick(g.InitialYieldEdit(), Qt::Key_Return);
    return d.result();
  });
  m_prompt.answers.push_back(Answer::Yes);
  form->GoalSeekTraditional();
  EXPECT_TRUE(m_prompt.messages.empty()) << m_prompt.MessageTexts().join('\n').toStdString();
  ASSERT_EQ(m_prompt.questions.size(), 1);
  // A 4% initial yield on the rent of 60,000 is a gross of 1,500,000, whose
  // equivalent yield is 4% within a tenth (TraditionalFieldsMoveTogether);
  // the price the dialog opened with, 1,000,000, gives 6%.
  const QString prefix = QStringLiteral("This will update valuation to use a single yield of ");
  ASSERT_TRUE(m_prompt.questions[0].startsWith(prefix)) << m_prompt.questions[0].toStdString();
  const double yield = m_prompt.questions[0].mid(prefix.size()).section(QLatin1Char('%'), 0, 0).toDouble();
  EXPECT_NEAR(yield, 4.0, 0.1) << m_prompt.questions[0].toStdString();
  EXPECT_NEAR(Field(form->GetKelvo().PropertyTable(), "SingleYield"), yield, 0.0005);
}

// A box the user only passes through (clicked into, then Tab or Ctrl+Tab)
// keeps its exact figure: a rate shown rounded is not read back, so nothing
// moves, and the update writes the valuation's own price. By hand, the IRR
// of the fixture's flows at 1,000,000 is 9.38196%; read back as 9.382% it
// would price the property at 999,998.34.
TEST_F(GoalSeekTest, BoxesPassedThroughMoveNothing) {
  const double irr = YearlyIRR(ShopFlows(1000000));
  ASSERT_NEAR(irr, 9.38196, 0.00001);
  ASSERT_NEAR(YearlyPV(ShopFlows(0), RoundPercent(irr)), 999998.34, 0.01);
  TProjectForm* form = Open(m_shop);
  ASSERT_NE(form, nullptr);
  // Every box of every page, each left by Tab, then each page left by Ctrl+Tab.
  auto passThrough = [](QDialog& d, QTabWidget* pages) {
    std::map<QString, double> opened;
    for (TNumberEdit* b : d.findChildren<TNumberEdit*>()) opened[b->objectName()] = b->Value();
    for (int page = 0; page < pages->count(); ++page) {
      EXPECT_EQ(pages->currentIndex(), page);
      for (TNumberEdit* b : pages->widget(page)->findChildren<TNumberEdit*>()) {
        QTest::mouseClick(b, Qt::LeftButton);
        EXPECT_EQ(QApplication::focusWidget(), b) << b->objectName().toStdString();
        QTest::keyClick(b, Qt::Key_Tab);
      }
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
    }
    for (TNumberEdit* b : d.findChildren<TNumberEdit*>())
      EXPECT_EQ(b->Value(), opened[b->objectName()]) << b->objectName().toStdString();
  };
  m_prompt.dialogs.push_back([&](QDialog& d) {
    auto& g = static_cast<TGSDCFForm&>(d);
    d.show();
    GiveFocus(g.Field("IRR1"));
    QCoreApplication::processEvents();
    passThrough(d, g.Pages());
    EXPECT_EQ(g.Field("GrossPurchasePrice")->Value(), 1000000.0);
    g.Pages()->setCurrentIndex(TGSDCFForm::PurchasePricePage);
    Find<QCheckBox>(d, "Update")->setChecked(true);
    GiveFocus(g.Field("IRR1"));
    QTest::keyClick(g.Field("IRR1"), Qt::Key_Return);
    return d.result();
  });
  m_prompt.answers.push_back(Answer::Yes);
  form->GoalSeekDCF();
  EXPECT_EQ(m_prompt.questions, QStringList{"This will update DCF to use a gross purchase price of 1,000,000.  Are you sure?"});
  EXPECT_EQ(Field(form->GetKelvo().PropertyTable(), "PurchasePrice"), 1000000.0);

  // The traditional seek on yields that are not round figures: by hand the
  // shop alone yields 60,000 / 1,000,000 = 6% exactly, so the office suite
  // joins it.
  AddOfficeSuiteToFile();
  TProjectForm* both = Open(m_shop);
  ASSERT_NE(both, nullptr);
  double gross = 0, yield = 0;
  m_prompt.dialogs.push_back([&](QDialog& d) {
    auto& g = static_cast<TGSTradForm&>(d);
    d.show();
    GiveFocus(g.GrossEdit());
    QCoreApplication::processEvents();
    gross = g.GrossEdit()->Value();
    yield = g.EquivalentYield();
    const double initialYield = both->GetKelvo().TotalInitNetIncome() / gross * 100;
    EXPECT_NE(RoundPercent(initialYield), initialYield);  // shown rounded
    passThrough(d, d.findChild<QTabWidget*>());
    EXPECT_EQ(both->GetKelvo().Gross(), gross);
    EXPECT_EQ(g.EquivalentYield(), yield);
    d.reject();
    return d.result();
  });
  both->GoalSeekTraditional();
  EXPECT_TRUE(m_prompt.messages.empty()) << m_prompt.MessageTexts().join('\n').toStdString();
}

}  // namespace
