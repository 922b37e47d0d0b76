// The consolidation wizard: page order, the portfolio run with its report
// step, the cash-flow run with its window, a cancel at a chosen file, and
// the period-count error that leaves the wizard usable.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include "../../tests/TestSupport.h"
#include "../../../Kelvo/tests/ValFiles.h"
#include "ConsData.h"
#include "ConsWiz.h"
#include "FieldEdits.h"
#include "WorkbookFrm.h"

namespace {

class ConsWizardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::pair<const char*, const char*> kinds[] = {{"a.val", "60000"}, {"b.val", "24000"}, {"c.val", "12000"}};
    for (const auto& [file, rent] : kinds) {
      const QString path = m_dir.filePath(file);
      ASSERT_TRUE(valfiles::Write(
          path,
          {{"Name", file}, {"GrowthMethod", "0"}, {"DCFQmonths", "(none)"}, {"DCFMonths", "0"},
           {"PurchasePrice", QString(file) == "c.val" ? "0" : "100000"}},
          {{{"Name", "T"}, {"CurrentRent", rent}, {"TotERV", rent}, {"Gearing", "100"}, {"Date1", "01/01/2020"},
            {"Amount1", rent}, {"LeaseExpiryDate", "31/12/2060"}}}));
      files << path;
    }
    wizard.SetFiles(files);
    wizard.SetReportRunner([this](const TConsData& d) { reported = static_cast<int>(d.Portfolio().size()); });
  }
  void CashflowOptions() {
    wizard.CashflowOption()->setChecked(true);
    wizard.StartDate()->SetDate(QDate(2020, 1, 1));
    wizard.Term()->setValue(5);
    wizard.Interval()->setValue(12);
    wizard.DiscountRate()->setValue(8);
  }
  QTemporaryDir m_dir;
  QStringList files;
  ScriptedPrompter prompter;
  TConsData data;
  TConsWizard wizard{data, QString()};
  int reported = -1;
};

TEST_F(ConsWizardTest, PagesFollowTheChosenKind) {
  EXPECT_EQ(wizard.Page(), 0);
  EXPECT_FALSE(wizard.BackButton()->isEnabled());
  wizard.cmdNextClick();
  EXPECT_EQ(wizard.Page(), 2);  // portfolio skips the options
  wizard.cmdNextClick();
  EXPECT_EQ(wizard.Page(), 4);
  EXPECT_EQ(wizard.NextButton()->text(), "Finish");
  wizard.cmdBackClick();
  EXPECT_EQ(wizard.Page(), 2);
  wizard.cmdBackClick();
  EXPECT_EQ(wizard.Page(), 0);
  wizard.CashflowOption()->setChecked(true);
  for (int expected : {1, 2, 3, 4}) {
    wizard.cmdNextClick();
    EXPECT_EQ(wizard.Page(), expected);
  }
  for (int expected : {3, 2, 1, 0}) {
    wizard.cmdBackClick();
    EXPECT_EQ(wizard.Page(), expected);
  }
  EXPECT_EQ(wizard.NextButton()->text(), "Next >");
  EXPECT_FALSE(wizard.GrowthRate()->isEnabled());
  wizard.Override()->setChecked(true);
  EXPECT_TRUE(wizard.GrowthRate()->isEnabled());
  wizard.CapRateOption()->setChecked(true);
  EXPECT_TRUE(wizard.CapRate()->isEnabled());
  EXPECT_FALSE(wizard.SalePrice()->isEnabled());
  wizard.QuarterDays()->setCurrentIndex(12);
  EXPECT_EQ(wizard.Options().quarterIndex, 12);  // "Dec"
}

// The Start Date is the editors' date box: typed over by the keys, a year
// it cannot store is refused as Next leaves the page, which stays with the
// box's date; the date typed is the one the run starts from.
TEST_F(ConsWizardTest, StartDateTypedOverByTheKeys) {
  wizard.show();
  wizard.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&wizard));
  wizard.CashflowOption()->setChecked(true);
  QTest::mouseClick(wizard.NextButton(), Qt::LeftButton);
  ASSERT_EQ(wizard.Page(), 1);
  TDateEdit* date = wizard.StartDate();
  const auto typeOver = [&](const char* text) {
    date->setFocus(Qt::TabFocusReason);  // its text selected
    QTest::keyClicks(date, text);
  };
  typeOver("15/01/2027");
  QTest::keyClick(date, Qt::Key_Tab);
  typeOver("01/01/10000");
  QTest::mouseClick(wizard.NextButton(), Qt::LeftButton);
  EXPECT_EQ(prompter.MessageTexts(), QStringList{"Invalid date."});
  EXPECT_EQ(wizard.Page(), 1);
  EXPECT_EQ(date->text(), "15/01/2027");
  prompter.messages.clear();
  typeOver("01/01/2027");
  QTest::mouseClick(wizard.NextButton(), Qt::LeftButton);
  EXPECT_EQ(prompter.MessageTexts(), QStringList());
  EXPECT_EQ(wizard.Page(), 2);
  EXPECT_EQ(wizard.Options().startDate, QDate(2027, 1, 1));
  wizard.hide();
}

// The fixed-size dialog once cut the first page's sentence at its right edge.
TEST_F(ConsWizardTest, FirstPageSentenceFitsTheDialog) {
  wizard.show();
  QCoreApplication::processEvents();
  QLabel* about = nullptr;
  for (QLabel* l : wizard.findChildren<QLabel*>())
    if (l->text().startsWith("The consolidation utility")) about = l;
  ASSERT_NE(about, nullptr);
  const QRect room = about->contentsRect();
  const QRect need = about->fontMetrics().boundingRect(QRect(0, 0, room.width(), 10000),
                                                       about->wordWrap() ? int(Qt::TextWordWrap) : 0, about->text());
  EXPECT_LE(need.width(), room.width());
  EXPECT_LE(need.height(), room.height());
  EXPECT_LE(about->mapTo(&wizard, QPoint(about->width(), 0)).x(), wizard.width());
  wizard.hide();
}

TEST_F(ConsWizardTest, PortfolioRunFillsTheRowsAndRunsTheReport) {
  wizard.cmdNextClick();
  wizard.cmdNextClick();
  wizard.cmdNextClick();  // Finish
  EXPECT_EQ(wizard.result(), QDialog::Accepted);
  EXPECT_EQ(reported, 3);
  ASSERT_EQ(data.Portfolio().size(), 3u);
  EXPECT_EQ(data.Portfolio()[2].Value("Name").toString(), "c.val");
}

// A valuation whose DCF the engine refuses (150 years) gives no portfolio
// with its DCF figures as 0: the message names the file and the reason, and
// once the file is dropped the run goes through.
TEST_F(ConsWizardTest, RefusedDCFStopsThePortfolioAndNamesTheFile) {
  const QString longTerm = m_dir.filePath("long.val");
  ASSERT_TRUE(valfiles::Write(longTerm, {{"Name", "Long"}, {"DCFYears", "150"}, {"DCFMonths", "0"}}, {}));
  wizard.SetFiles({files[0], longTerm, files[1]});
  for (int i = 0; i < 3; ++i) wizard.cmdNextClick();  // Finish
  ASSERT_EQ(prompter.messages.size(), 1u);
  EXPECT_EQ(prompter.messages[0].kind, MsgKind::Error);
  EXPECT_EQ(prompter.messages[0].text,
            "Kelvo Tessivar encountered a calculation problem (long.val: the DCF period of 150 years 0 months is "
            "longer than the longest a DCF covers, 100 years 11 months).");
  EXPECT_EQ(reported, -1);
  EXPECT_TRUE(data.Portfolio().empty());
  EXPECT_FALSE(wizard.Running());
  EXPECT_EQ(wizard.Page(), 4);
  EXPECT_NE(wizard.result(), QDialog::Accepted);
  wizard.SetFiles({files[0], files[1]});
  wizard.cmdNextClick();
  EXPECT_EQ(reported, 2);
  EXPECT_EQ(wizard.result(), QDialog::Accepted);
}

TEST_F(ConsWizardTest, CancelAtAChosenFileStopsBeforeIt) {
  int seen = 0;
  wizard.SetFileHook([&](const QString&) {
    if (++seen == 2) {
      prompter.answers.push_back(Answer::Yes);
      wizard.cmdCancelClick();  // the user cancels while the first file is done
    }
  });
  wizard.cmdNextClick();
  wizard.cmdNextClick();
  wizard.cmdNextClick();
  EXPECT_EQ(prompter.questions, QStringList{"Are you sure you want to cancel?"});
  EXPECT_EQ(data.Portfolio().size(), 1u);  // the second file was never started
  EXPECT_EQ(reported, -1);                 // no report after a cancel
  EXPECT_EQ(wizard.result(), QDialog::Accepted);
}

TEST_F(ConsWizardTest, CashflowRunShowsTheSheet) {
  CashflowOptions();
  wizard.PurchasePrice()->setValue(1000000);
  wizard.SalePrice()->setValue(1200000);
  double gross0 = -1;
  QString purchase, exit, grossLabel;
  bool shadedToLastPeriod = false, beyondShaded = true;
  prompter.dialogs.push_back([&](QDialog& d) {
    auto& form = dynamic_cast<TWorkbookForm&>(d);  // the cash-flow workbook window
    EXPECT_EQ(form.windowTitle(), "Cashflow");
    const TWorkbookSheet& s = form.Sheet();
    if (const std::optional<TSheetCell> c = s.Cell(3, 38)) gross0 = c->number;  // totals: 2 + 3 blocks of 12 rows
    // a.val's block: title row 2, property row 3, tenant row 4, then "Gross"
    // shaded through the column of its last DCF point (01/2025, column 8).
    if (const std::optional<TSheetCell> c = s.Cell(0, 5)) grossLabel = c->text;
    shadedToLastPeriod = s.Cell(8, 5) && s.Cell(8, 5)->fill == kPaletteLightYellow;
    beyondShaded = s.Cell(9, 5) && s.Cell(9, 5)->fill != kPaletteNone;
    const int f = s.RowCount() - 8;  // the summary lines are the last four rows
    if (const std::optional<TSheetCell> c = s.Cell(1, f + 4)) purchase = c->text;
    if (const std::optional<TSheetCell> c = s.Cell(1, f + 5)) exit = c->text;
    return int(QDialog::Accepted);
  });
  for (int i = 0; i < 5; ++i) wizard.cmdNextClick();
  EXPECT_DOUBLE_EQ(gross0, 96000);  // by hand: 60,000 + 24,000 + 12,000
  EXPECT_EQ(grossLabel, "Gross");
  EXPECT_TRUE(shadedToLastPeriod);
  EXPECT_FALSE(beyondShaded);
  EXPECT_EQ(purchase, "1,000,000");
  EXPECT_EQ(exit, "1,200,000");
  EXPECT_EQ(wizard.result(), QDialog::Accepted);
}

TEST_F(ConsWizardTest, PeriodCountErrorIsReportedAndTheWizardStaysUsable) {
  CashflowOptions();
  wizard.Term()->setValue(0);
  for (int i = 0; i < 5; ++i) wizard.cmdNextClick();
  ASSERT_EQ(prompter.messages.size(), 1u);
  EXPECT_EQ(prompter.messages[0].kind, MsgKind::Error);
  EXPECT_TRUE(prompter.messages[0].text.startsWith("CashflowCount ")) << prompter.messages[0].text.toStdString();
  EXPECT_FALSE(wizard.Running());
  EXPECT_EQ(wizard.Page(), 4);
  EXPECT_TRUE(wizard.BackButton()->isEnabled());
  EXPECT_TRUE(wizard.NextButton()->isEnabled());
  EXPECT_NE(wizard.result(), QDialog::Accepted);
  // Back to the options, a proper term, and the run goes through.
  for (int i = 0; i < 3; ++i) wizard.cmdBackClick();
  EXPECT_EQ(wizard.Page(), 1);
  wizard.Term()->setValue(5);
  prompter.dialogs.push_back([](QDialog&) { return int(QDialog::Accepted); });
  for (int i = 0; i < 4; ++i) wizard.cmdNextClick();
  EXPECT_EQ(wizard.result(), QDialog::Accepted);
}

// A listed file cut short gives no figures from the part that loaded: each
// run and each Fetch stops with the file and where it ends, leaving the
// wizard ready and the values as they were. With an older file in its
// place, whose last record is shorter, each goes through.
TEST_F(ConsWizardTest, AFileCutShortStopsEachRunAndFetchAnOlderOneGoesThrough) {
  const QString cut = m_dir.filePath("cut.val"), older = m_dir.filePath("older.val");
  ASSERT_TRUE(valfiles::WriteCutAndOlder(files[1], cut, older));
  const QString stop = "The file " + cut + " is damaged: it ends inside a tenant record.";
  const struct {
    const char* run;
    std::function<void()> start;
    std::function<void()> expectDone;  // with the older file
  } runs[] = {
      {"portfolio",
       [&] {
         wizard.PortfolioOption()->setChecked(true);
         for (int i = 0; i < 3; ++i) wizard.cmdNextClick();
       },
       [&] { EXPECT_EQ(reported, 3); }},
      {"cash flow",
       [&] {
         CashflowOptions();
         for (int i = 0; i < 5; ++i) wizard.cmdNextClick();
       },
       [&] { EXPECT_EQ(wizard.result(), QDialog::Accepted); }},
      {"fetch purchase price",
       [&] {
         wizard.PurchaseOption()->setChecked(true);
         wizard.btnFetchPurchaseClick();
       },
       [&] { EXPECT_DOUBLE_EQ(wizard.PurchasePrice()->value(), 200000); }},  // 100,000 + 100,000 + 0
      {"fetch gross", [&] {
         wizard.GrossOption()->setChecked(true);
         wizard.btnFetchPurchaseClick();
       },
       [&] { EXPECT_EQ(wizard.PurchaseMsg()->text(), "Completed"); }},
  };
  for (const auto& r : runs) {
    SCOPED_TRACE(r.run);
    wizard.setResult(0);
    wizard.SetFiles({files[0], cut, files[2]});
    wizard.PurchasePrice()->setValue(5);
    reported = -1;
    prompter.messages.clear();
    prompter.dialogs.push_back([](QDialog&) { return int(QDialog::Accepted); });  // the cash-flow window
    r.start();
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].kind, MsgKind::Error);
    EXPECT_EQ(prompter.messages[0].text, stop);
    EXPECT_EQ(reported, -1);
    EXPECT_NE(wizard.result(), QDialog::Accepted);
    EXPECT_FALSE(wizard.Running());
    EXPECT_DOUBLE_EQ(wizard.PurchasePrice()->value(), 5);
    EXPECT_TRUE(QApplication::overrideCursor() == nullptr);

    wizard.SetFiles({files[0], older, files[2]});
    while (wizard.Page() > 0) wizard.cmdBackClick();
    prompter.messages.clear();
    r.start();
    r.expectDone();
    EXPECT_TRUE(prompter.messages.empty()) << prompter.MessageTexts().join('\n').toStdString();
    prompter.dialogs.clear();
    while (wizard.Page() > 0) wizard.cmdBackClick();
  }
}

TEST_F(ConsWizardTest, FetchListsAndResults) {
  wizard.btnFetchPurchaseClick();
  EXPECT_DOUBLE_EQ(wizard.PurchasePrice()->value(), 200000);
  EXPECT_EQ(wizard.PurchaseMsg()->text(), "Purchase price missing in 1 valuation");
  wizard.btnFetchSaleClick();
  EXPECT_EQ(wizard.SaleMsg()->text(), "Sale price missing in 3 valuations");

  wizard.SetSearchResults([] { return QStringList(); });
  wizard.cmdResultsClick();
  EXPECT_EQ(prompter.MessageTexts().back(), "No search results.");
  wizard.SetSearchResults([&] { return QStringList{files[2]}; });
  prompter.answers.push_back(Answer::Yes);
  wizard.cmdResultsClick();
  EXPECT_EQ(wizard.Files(), QStringList{files[2]});
  prompter.openNames.push_back(files[0]);
  wizard.cmdAddClick();
  EXPECT_EQ(wizard.Files(), (QStringList{files[2], files[0]}));
  prompter.answers.push_back(Answer::No);
  wizard.cmdClearClick();
  EXPECT_EQ(wizard.Files().size(), 2);
  prompter.answers.push_back(Answer::Yes);
  wizard.cmdClearClick();
  EXPECT_TRUE(wizard.Files().isEmpty());
}

}  // namespace
