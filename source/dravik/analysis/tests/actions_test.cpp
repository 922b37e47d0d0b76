// The main window's analysis actions open their windows over the active
// valuation, after the output check; a valuation the engine cannot
// calculate gets the calculation-problem message instead, with its records
// left as they were.

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QTest>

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

// Shows `w` as the active window, as Exec does, and presses `key` at the
// window's focus widget, where the X11 desktop delivers it (the window itself
// when nothing in it has the focus).
void PressIn(QWidget& w, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  if (!w.isVisible()) w.show();
  QCoreApplication::processEvents();
  if (QApplication::activeWindow() != &w) {
    w.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
  }
  QWidget* focus = w.focusWidget();
  QTest::keyClick(focus && focus->window() == &w ? focus : &w, key, modifiers);
}

// The chart window from the Charts menu closes with Escape, as the other
// windows do: at once, after a click on the chart, and after its File menu
// was opened and left with Escape (Escape then leaves the menu bar first).
TEST_F(ActionsTest, EscapeClosesTheChartWindow) {
  ASSERT_NE(Open(m_shop), nullptr);
  QDir().mkpath(StartupData->ChartsDir);
  ASSERT_TRUE(QFile::copy(qEnvironmentVariable("KELVO_SOURCE_DIR") + "/charts/captypecurrent.cht",
                          StartupData->ChartsDir + "/captypecurrent.cht"));
  const struct {
    const char* name;
    std::function<void(QDialog&)> before;  // what the user did first
    int escapes;                           // Escapes until it closes
  } cases[] = {
      {"at once", [](QDialog&) {}, 1},
      {"after a click on the chart",
       [](QDialog& d) {
         auto* chart = d.findChild<QWidget*>("Chart");
         ASSERT_NE(chart, nullptr);
         QTest::mouseClick(chart, Qt::LeftButton);
       },
       1},
      {"after the File menu",
       [](QDialog& d) {
         PressIn(d, Qt::Key_F, Qt::AltModifier);
         auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
         ASSERT_NE(menu, nullptr) << "Alt+F opened no menu";
         QTest::keyClick(menu, Qt::Key_Escape);
         QCoreApplication::processEvents();
       },
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool closed = false;
    m_prompt.dialogs.push_back([&](QDialog& d) {
      d.setWindowState(Qt::WindowNoState);
      d.show();
      d.activateWindow();
      EXPECT_TRUE(QTest::qWaitForWindowActive(&d));
      c.before(d);
      for (int i = 0; i < c.escapes && d.isVisible(); ++i) PressIn(d, Qt::Key_Escape);
      closed = !d.isVisible();
      d.hide();
      return d.result();
    });
    m_main->Action("CaptypesCurrentRent")->trigger();
    EXPECT_TRUE(closed);
    EXPECT_TRUE(m_prompt.dialogs.empty());
  }
  EXPECT_TRUE(m_prompt.messages.empty()) << m_prompt.MessageTexts().join('\n').toStdString();
}

}  // namespace
