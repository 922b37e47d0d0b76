// The main window's analysis actions open their windows over the active
// valuation, and a valuation the engine cannot calculate gets the
// calculation-problem message instead, with its records left as they were.

#include <QAction>
#include <QFile>

#include "AnalysisFixture.h"
#include "Chart.h"
#include "ChartFrm.h"
#include "GoalSeekDCFFrm.h"
#include "GoalSeekTradFrm.h"
#include "SensFrm.h"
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

}  // namespace
