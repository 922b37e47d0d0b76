// The main window's analysis actions open their windows over the active
// valuation, after the output check; a valuation the engine cannot
// calculate gets the calculation-problem message instead, with its records
// left as they were.

#include <QAction>
#include <QFile>

#include "AnalysisFixture.h"
#include "Chart.h"
#include "ChartFrm.h"
#include "GoalSeekDCFFrm.h"
#include "GoalSeekTradFrm.h"
#include "KelvoDat.h"
#include "SensFrm.h"
#include "ValidateMsgFrm.h"
#include "WorkbookFrm.h"

namespace {

using ActionsTest = AnalysisTest;

const struct {
  const char* action;
  const char* title;  // of the window it opens
} kActions[] = {
    {"WorkbookCashflow", "Cashflow"},
    {"GoalSeekSensitivityAnalysis", "Sensitivity Analysis"},
    {"GoalSeekTraditionalValuation", "Goal Seek - Traditional Valuation"},
    {"GoalSeekDiscountedCashflow", "Goal Seek - Discounted Cashflow"},
    {"CaptypesCurrentRent", "Chart"},
    {"ChartDesign", "Chart"},
};

TEST_F(ActionsTest, OpenTheirWindows) {
  ASSERT_NE(Open(m_shop), nullptr);
  // The delivered chart beside the program.
  QDir().mkpath(StartupData->ChartsDir);
  ASSERT_TRUE(QFile::copy(qEnvironmentVariable("KELVO_SOURCE_DIR") + "/charts/captypecurrent.cht",
                          StartupData->ChartsDir + "/captypecurrent.cht"));
  for (const auto& a : kActions) {
    QString title;
    int series = -1;
    m_prompt.dialogs.push_back([&](QDialog& d) {
      title = d.windowTitle();
      if (auto* chart = qobject_cast<TChartForm*>(&d)) series = static_cast<int>(chart->Chart().series.size());
      return int(QDialog::Rejected);
    });
    m_main->Action(a.action)->trigger();
    EXPECT_EQ(title, a.title) << a.action;
    if (QString(a.action) == "CaptypesCurrentRent") EXPECT_EQ(series, 1);  // the delivered chart was loaded
  }
  EXPECT_TRUE(m_prompt.messages.empty()) << m_prompt.MessageTexts().join('\n').toStdString();
}

// A discount rate of -100% cannot discount anything: every action that
// calculates says so and opens nothing; the valuation stays unmodified.
TEST_F(ActionsTest, CalculationProblem) {
  TKelvo k;
  ASSERT_TRUE(k.LoadFromFile(m_shop));
  SetPropertyFields(k, {{"DiscountRate", "-100"}});
  ASSERT_TRUE(k.SaveToFile(m_shop));
  TProjectForm* form = Open(m_shop);
  ASSERT_NE(form, nullptr);
  for (const auto& a : kActions) {
    if (QString(a.action) == "GoalSeekTraditionalValuation") continue;  // no DCF there
    m_prompt.messages.clear();
    if (QString(a.action) == "GoalSeekSensitivityAnalysis")  // it calculates when Report is pressed
      m_prompt.dialogs.push_back([](QDialog& d) {
        EXPECT_FALSE(static_cast<TSensForm&>(d).ReportClick());
        return int(QDialog::Rejected);
      });
    m_main->Action(a.action)->trigger();
    ASSERT_EQ(m_prompt.messages.size(), 1u) << a.action;
    EXPECT_TRUE(m_prompt.messages[0].text.startsWith("Kelvo Tessivar encountered a calculation problem ("))
        << m_prompt.messages[0].text.toStdString();
  }
  EXPECT_FALSE(form->IsModified());
}

// The shop with a finding (no gearing): each output asks first, and Cancel
// stops it before anything is calculated or opened; the chart designer does
// not check. Ignore lets the output go on.
TEST_F(ActionsTest, CancelInTheCheckStopsBeforeCalculating) {
  TKelvo k;
  ASSERT_TRUE(k.LoadFromFile(m_shop));
  PDataSet* t = k.TenantTable();
  t->First();
  t->Edit();
  t->FieldByName("Gearing")->SetAsFloat(0);
  t->Post();
  ASSERT_TRUE(k.SaveToFile(m_shop));
  ASSERT_NE(Open(m_shop), nullptr);
  const QString finding = "Tenant <B>Shop</B> has zero gearing.";
  auto answer = [&](int result) {
    return [finding, result](QDialog& d) {
      EXPECT_EQ(static_cast<TValidateMsgForm&>(d).Message(), finding);
      return result;
    };
  };
  TMemTable& property = KelvoDataModule().PropertyT;  // filled by the calculate step
  const struct {
    const char* action;
    QStringList titles;  // the windows shown, in order
  } kCases[] = {
      {"WorkbookCashflow", {"Warning"}},
      {"GoalSeekTraditionalValuation", {"Warning"}},
      {"GoalSeekDiscountedCashflow", {"Warning"}},
      {"CaptypesCurrentRent", {"Warning"}},
      {"ChartView", {"Warning"}},  // before the file is asked for
      {"GoalSeekSensitivityAnalysis", {"Sensitivity Analysis", "Warning"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.action);
    property.Reset();
    m_prompt.dialogTitles.clear();
    bool made = false;
    if (QString(c.action) == "GoalSeekSensitivityAnalysis")
      m_prompt.dialogs.push_back([&](QDialog& d) {
        m_prompt.dialogs.push_back(answer(QDialog::Rejected));
        made = static_cast<TSensForm&>(d).ReportClick();
        EXPECT_FALSE(static_cast<TSensForm&>(d).Data().Table().valid);
        return int(QDialog::Rejected);
      });
    else
      m_prompt.dialogs.push_back(answer(QDialog::Rejected));
    m_main->Action(c.action)->trigger();
    EXPECT_EQ(m_prompt.dialogTitles, c.titles);
    EXPECT_FALSE(made);
    EXPECT_EQ(property.RecordCount(), 0);  // not calculated
    EXPECT_TRUE(m_prompt.dialogs.empty());
  }

  m_prompt.dialogTitles.clear();
  m_prompt.dialogs.push_back([](QDialog&) { return int(QDialog::Rejected); });
  m_main->Action("ChartDesign")->trigger();
  EXPECT_EQ(m_prompt.dialogTitles, QStringList{"Chart"});
  EXPECT_EQ(property.RecordCount(), 1);

  property.Reset();
  m_prompt.dialogTitles.clear();
  m_prompt.dialogs.push_back(answer(TValidateMsgForm::IgnoreResult));
  m_prompt.dialogs.push_back([](QDialog&) { return int(QDialog::Rejected); });
  m_main->Action("WorkbookCashflow")->trigger();
  EXPECT_EQ(m_prompt.dialogTitles, (QStringList{"Warning", "Cashflow"}));
  EXPECT_EQ(property.RecordCount(), 1);
  EXPECT_TRUE(m_prompt.messages.empty()) << m_prompt.MessageTexts().join('\n').toStdString();
}

}  // namespace
