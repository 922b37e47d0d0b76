// The output actions of the main window: validation answers before a report,
// the calculation-problem message, the valuation check (in the desktop's
// browser or the program's own window), the preview's keys, the designer's
// save rules and the report e-mail.

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QTextBrowser>
#include <cmath>

#include "DesignerFrm.h"
#include "EmailFrm.h"
#include "HelpFrm.h"
#include "KelvoDat.h"
#include "KelvoValidate.h"
#include "OutputFixture.h"
#include "PreviewFrm.h"
#include "Report.h"
#include "ValidateMsgFrm.h"

namespace {

class ActionsTest : public OutputTest {
 protected:
  TProjectForm* OpenShop() {
    MakeShopValuation(m_kelvo, "Kings Parade");
    return OpenValuation(m_kelvo, "shop.val");
  }
  TKelvo m_kelvo;
};

TEST_F(ActionsTest, CancelInTheWarningStopsTheReportBeforeCalculating) {
  MakeShopValuation(m_kelvo, "Kings Parade");
  SetProperty(m_kelvo, {{"ValuationDate", ""}});  // "Valuation date not specified."
  ASSERT_NE(OpenValuation(m_kelvo, "shop.val"), nullptr);
  KelvoDataModule().PropertyT.Reset();
  m_prompt.dialogs.push_back([](QDialog& d) {
    EXPECT_EQ(static_cast<TValidateMsgForm&>(d).Message(), "Valuation date not specified.");
    return int(QDialog::Rejected);
  });
  m_main->Action("ReportValuation")->trigger();
  EXPECT_EQ(m_prompt.dialogTitles, QStringList{"Warning"});  // no preview
  EXPECT_EQ(KelvoDataModule().PropertyT.RecordCount(), 0);   // not calculated
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(ActionsTest, ACalculationThatThrowsShowsTheProblemAndKeepsTheDocument) {
  TProjectForm* form = OpenShop();
  ASSERT_NE(form, nullptr);
  PDataSet* tenants = form->GetKelvo().TenantTable();
  tenants->First();
  tenants->Edit();  // the fill step cannot move a table that is being edited
  EXPECT_FALSE(m_main->Calculate(form->GetKelvo()));
  EXPECT_EQ(
      m_prompt.MessageTexts(),
      QStringList{
          "Kelvo Tessivar encountered a calculation problem (Recordset in Edit/Insert mode! )."});
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  tenants->Cancel();
  EXPECT_EQ(m_main->FindProjectForm(form->GetFileName()), form);
  EXPECT_EQ(tenants->RecordCount(), 1);
  EXPECT_TRUE(m_main->Calculate(form->GetKelvo()));
}

// A DCF the engine refuses (a horizon over 100 years 11 months) gives its
// reason and no report, instead of a report of zeros.
TEST_F(ActionsTest, ARefusedDCFSaysWhyAndGivesNoReport) {
  MakeShopValuation(m_kelvo, "Kings Parade");
  SetProperty(m_kelvo, {{"DCFYears", "150"}, {"DCFMonths", "3"}});
  ASSERT_NE(OpenValuation(m_kelvo, "shop.val"), nullptr);
  m_main->Action("ReportNetDCF")->trigger();
  EXPECT_TRUE(m_prompt.dialogTitles.isEmpty());  // no preview
  EXPECT_EQ(m_prompt.MessageTexts(),
            QStringList{"Kelvo Tessivar encountered a calculation problem (the DCF period of 150 years 3 months is "
                        "longer than the longest a DCF covers, 100 years 11 months)."});
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// A stored rent step whose amount is no finite number (typed elsewhere,
// imported) is named by Check and stops every output, even after Ignore All:
// the Valuation report would print its values blank and a yield of 200%.
TEST_F(ActionsTest, AnAmountThatIsNoFiniteNumberStopsTheOutputAndIsNamedByCheck) {
  MakeShopValuation(m_kelvo, "Kings Parade");
  SetProperty(m_kelvo, {{"ValuationDate", ""}});  // "Valuation date not specified."
  m_kelvo.TenantTable()->First();
  m_kelvo.TenantTable()->Edit();
  TKelvo::SetFieldString(m_kelvo.TenantTable()->FieldByName("Amount2"), QStringLiteral("10^400"));
  m_kelvo.TenantTable()->Post();
  ASSERT_NE(OpenValuation(m_kelvo, "shop.val"), nullptr);
  const QString named = QStringLiteral(
      "Tenant Harbour Books Ltd: the amount 10^400 of rental profile step 2 is not a finite number; no "
      "output is made until it is corrected.");
  for (const char* action : {"ReportValuation", "ReportNetDCF"}) {
    KelvoDataModule().PropertyT.Reset();
    m_prompt.messages.clear();
    m_prompt.dialogTitles.clear();
    m_prompt.dialogs.push_back([](QDialog& d) {
      static_cast<TValidateMsgForm&>(d).IgnoreAllButton()->click();
      return d.result();
    });
    m_main->Action(action)->trigger();
    EXPECT_EQ(m_prompt.dialogTitles, QStringList{"Warning"}) << action;  // the date's warning, no preview
    EXPECT_EQ(m_prompt.MessageTexts(), QStringList{named}) << action;
    EXPECT_EQ(KelvoDataModule().PropertyT.RecordCount(), 0) << action;  // not calculated
  }
  m_prompt.dialogTitles.clear();
  m_main->Action("ToolsCheck")->trigger();
  ASSERT_EQ(m_desktop.opened, QStringList{StartupData->TempDir + "check.htm"});
  QByteArray bytes;
  ASSERT_TRUE(kelvo::ReadWholeFile(m_desktop.opened[0], &bytes));
  EXPECT_EQ(bytes, QByteArray("Valuation date not specified.\r\n<br>\r\n"
                              "Tenant <B>Harbour Books Ltd</B>: the amount <B>10^400</B> of rental profile step 2 is "
                              "not a finite number; no output is made until it is corrected.\r\n<br>\r\n"));
  EXPECT_TRUE(m_prompt.dialogTitles.isEmpty());  // report mode asks nothing
}

// An area row stored with a rate and an ERV that are no finite number (a
// zoning of 9^9^9 saved elsewhere) is named by Check and stops every output
// as such an amount does.
TEST_F(ActionsTest, AnAreaFigureThatIsNoFiniteNumberStopsTheOutputAndIsNamedByCheck) {
  MakeShopValuation(m_kelvo, "Kings Parade");
  PDataSet* t = m_kelvo.TenantTable();
  t->First();
  t->Edit();
  TKelvo::SetFieldString(t->FieldByName("Description2"), QStringLiteral("Zone B {9^9^9}"));
  t->FieldByName("Area2")->SetAsFloat(200);
  t->FieldByName("Rate2")->SetAsFloat(INFINITY);
  t->FieldByName("ERV2")->SetAsFloat(NAN);
  t->Post();
  ASSERT_NE(OpenValuation(m_kelvo, "shop.val"), nullptr);  // saved and read back
  const QString rate = QStringLiteral(
      "Tenant Harbour Books Ltd: the rate of area row 2 (Zone B {9^9^9}) is stored as inf, which "
      "is not a "
      "finite number; no output is made until it is corrected.");
  for (const char* action : {"ReportValuation", "ReportNetDCF"}) {
    KelvoDataModule().PropertyT.Reset();
    m_prompt.messages.clear();
    m_prompt.dialogTitles.clear();
    m_main->Action(action)->trigger();
    EXPECT_TRUE(m_prompt.dialogTitles.isEmpty()) << action;  // no preview
    EXPECT_EQ(m_prompt.MessageTexts(), QStringList{rate}) << action;
    EXPECT_EQ(KelvoDataModule().PropertyT.RecordCount(), 0) << action;  // not calculated
  }
  m_main->Action("ToolsCheck")->trigger();
  ASSERT_EQ(m_desktop.opened, QStringList{StartupData->TempDir + "check.htm"});
  QByteArray bytes;
  ASSERT_TRUE(kelvo::ReadWholeFile(m_desktop.opened[0], &bytes));
  EXPECT_EQ(
      bytes,
      QByteArray(
          "Tenant <B>Harbour Books Ltd</B>: the rate of area row 2 (<B>Zone B {9^9^9}</B>) is "
          "stored as inf, which is not a finite number; no output is made until it is "
          "corrected.\r\n<br>\r\n"
          "Tenant <B>Harbour Books Ltd</B>: the ERV of area row 2 (<B>Zone B {9^9^9}</B>) is "
          "stored as nan, which is not a finite number; no output is made until it is "
          "corrected.\r\n<br>\r\n"));
}

// A stored amount whose comma separates no thousands (typed elsewhere) is
// valued as the engine values it, the comma dropped: "1.000,50" is 1.0005
// and "current/1,5" is 10,000 / 15. Check names both; the output goes on.
TEST_F(ActionsTest, AStoredAmountWithACommaThatSeparatesNoThousandsIsNamedByCheck) {
  MakeShopValuation(m_kelvo, "Kings Parade");
  PDataSet* t = m_kelvo.TenantTable();
  t->First();
  t->Edit();
  TKelvo::SetFieldString(t->FieldByName("Amount1"), QStringLiteral("current/1,5"));
  TKelvo::SetFieldString(t->FieldByName("Amount2"), QStringLiteral("1.000,50"));
  t->Post();
  ASSERT_NE(OpenValuation(m_kelvo, "shop.val"), nullptr);
  m_main->Action("ToolsCheck")->trigger();
  ASSERT_EQ(m_desktop.opened, QStringList{StartupData->TempDir + "check.htm"});
  QByteArray bytes;
  ASSERT_TRUE(kelvo::ReadWholeFile(m_desktop.opened[0], &bytes));
  EXPECT_EQ(
      bytes,
      QByteArray(
          "Tenant <B>Harbour Books Ltd</B>: the amount <B>current/1,5</B> of rental profile "
          "step 1 has a comma that separates no thousands; it is valued without its commas, "
          "as <B>current/15</B>.\r\n<br>\r\n"
          "Tenant <B>Harbour Books Ltd</B>: the amount <B>1.000,50</B> of rental profile step "
          "2 has a comma that separates no thousands; it is valued without its commas, as "
          "<B>1.00050</B>.\r\n<br>\r\n"));
  TKelvo& k = m_main->FindProjectForm(m_sandbox.Path("home/shop.val"))->GetKelvo();
  TKelvoValidate validate([](const QString&) { return WarnAnswer::IgnoreAll; });
  EXPECT_TRUE(validate.Validate(k, false));  // a finding, not a refusal
}

// A value that is no number for another reason (a stored rent of 1e308,
// beyond what the editors take, capitalised at 8%) stops the output at the
// calculate step instead of printing blanks.
TEST_F(ActionsTest, AValueThatIsNoNumberStopsTheOutputAtTheCalculateStep) {
  MakeShopValuation(m_kelvo, "Kings Parade");
  m_kelvo.TenantTable()->First();
  m_kelvo.TenantTable()->Edit();
  for (const char* field : {"CurrentRent", "TotERV"})
    TKelvo::SetFieldString(m_kelvo.TenantTable()->FieldByName(field), QStringLiteral("1e308"));
  TKelvo::SetFieldString(m_kelvo.TenantTable()->FieldByName("Amount1"), QStringLiteral("current"));
  m_kelvo.TenantTable()->Post();
  ASSERT_NE(OpenValuation(m_kelvo, "shop.val"), nullptr);
  m_main->Action("ReportValuation")->trigger();
  EXPECT_TRUE(m_prompt.dialogTitles.isEmpty());  // no warning, no preview
  EXPECT_EQ(m_prompt.MessageTexts().join('\n').toStdString(),
            "Kelvo Tessivar encountered a calculation problem (the valuation gives figures beyond the largest the "
            "program shows, 999,999,999,999,999 either way, in the gross value, the net value, the total rents and "
            "incomes, the purchase costs, the incomes, the NPV and IRR, the exit figures and the DCF cash flow: its "
            "dates, rents, rates or growth lead to figures no report can print).");
}

// Figures the editors take can still value to figures beyond any the
// outputs show: valued on 31/12/9999 (a date the date box takes), the
// shop, held on a head lease that ends in 2089, is valued for the
// thousands of years between. The output stops at the
// calculate step naming them, instead of printing noise digits.
TEST_F(ActionsTest, AValuationBeyondTheFiguresShownStopsTheOutputAtTheCalculateStep) {
  MakeShopValuation(m_kelvo, "Kings Parade");
  m_kelvo.PropertyTable()->First();
  m_kelvo.PropertyTable()->Edit();
  m_kelvo.PropertyTable()->FieldByName("ValuationDate")->SetAsInteger(99991231);
  m_kelvo.PropertyTable()->Post();
  AddRecord(m_kelvo.LeaseTable(), {{"Name", "Head lease"},
                                   {"Tenure", "1"},
                                   {"HeadRentType", "3"},
                                   {"FixedRate", "10"},
                                   {"StartDate", "25/03/1990"},
                                   {"ExpiryDate", "24/03/2089"}});
  ASSERT_NE(OpenValuation(m_kelvo, "shop.val"), nullptr);
  m_prompt.dialogs.push_back([](QDialog& d) {  // the check's warnings (a lease ended before the date)
    static_cast<TValidateMsgForm&>(d).IgnoreAllButton()->click();
    return d.result();
  });
  m_main->Action("ReportValuation")->trigger();
  EXPECT_EQ(m_prompt.dialogTitles, QStringList{"Warning"});  // the check's, and no preview
  ASSERT_EQ(m_prompt.MessageTexts().size(), 1);
  EXPECT_TRUE(m_prompt.MessageTexts()[0].startsWith(
      "Kelvo Tessivar encountered a calculation problem (the valuation gives figures beyond the largest the "
      "program shows, 999,999,999,999,999 either way, in the gross value"))
      << m_prompt.MessageTexts()[0].toStdString();
}

TEST_F(ActionsTest, CheckSaysNoErrorsOrOpensTheReportFile) {
  ASSERT_NE(OpenShop(), nullptr);
  m_main->Action("ToolsCheck")->trigger();
  EXPECT_EQ(m_prompt.MessageTexts(), QStringList{"No errors found."});
  EXPECT_TRUE(m_desktop.opened.isEmpty());

  TKelvo other;
  MakeShopValuation(other, "Other");
  AddRecord(other.TenantTable(), {{"Name", "No Terms"}});
  ASSERT_NE(OpenValuation(other, "other.val"), nullptr);
  m_main->Action("ToolsCheck")->trigger();
  ASSERT_EQ(m_desktop.opened, QStringList{StartupData->TempDir + "check.htm"});
  QByteArray bytes;
  ASSERT_TRUE(kelvo::ReadWholeFile(m_desktop.opened[0], &bytes));
  EXPECT_TRUE(bytes.startsWith("Tenant <B>No Terms</B> has no rent review frequency.\r\n<br>\r\n"));
  EXPECT_EQ(m_prompt.dialogTitles, QStringList{});  // report mode asks nothing
}

// The example cut just after its second tenant record opens as whole (the
// format has no record count), its tenants naming the type "Retail" that
// the file lost: Check reports each of them instead of "No errors found.",
// as the Valuation report would show a gross value of 0.
TEST_F(ActionsTest, CheckReportsTenantsWhoseTypeIsMissing) {
  QByteArray example;
  ASSERT_TRUE(kelvo::ReadWholeFile(qEnvironmentVariable("KELVO_SOURCE_DIR") + "/data/example.val", &example));
  // The property at 136, then tenants of 4358 bytes from 5764.
  const QString cut = m_sandbox.Path("home/two-tenants.val");
  ASSERT_TRUE(kelvo::WriteFileAtomically(cut, example.left(5764 + 2 * 4358)));
  m_prompt.openNames.push_back(cut);
  m_main->Action("FileOpen")->trigger();
  ASSERT_NE(m_main->FindProjectForm(cut), nullptr);
  EXPECT_TRUE(m_prompt.MessageTexts().isEmpty());  // whole, as far as the format tells
  m_main->Action("ToolsCheck")->trigger();
  ASSERT_EQ(m_desktop.opened, QStringList{StartupData->TempDir + "check.htm"});
  QByteArray bytes;
  ASSERT_TRUE(kelvo::ReadWholeFile(m_desktop.opened[0], &bytes));
  const QStringList missing = QString::fromLatin1(bytes).split("\r\n").filter("does not exist");
  EXPECT_EQ(missing, (QStringList{"Tenant <B>Harbour Books Ltd</B> is linked to capitalisation type <B>Retail</B>, "
                                  "which does not exist.",
                                  "Tenant <B>Quayside Coffee Co</B> is linked to capitalisation type "
                                  "<B>Retail</B>, which does not exist."}));
}

// Where the desktop has no program for the findings page (no web browser),
// Tools > Check (F7) shows the findings in the program's own HTML window.
TEST_F(ActionsTest, CheckShowsTheFindingsInItsOwnWindowWhenTheDesktopCannot) {
  TKelvo k;
  MakeShopValuation(k, "Kings Parade");
  AddRecord(k.TenantTable(), {{"Name", "Caf\u00e9 <Nord>"}});  // no review frequency, gearing, cap type
  ASSERT_NE(OpenValuation(k, "shop.val"), nullptr);
  m_main->show();
  m_main->activateWindow();
  QCoreApplication::processEvents();
  m_desktop.openResult = false;
  QTest::keyClick(m_main.get(), Qt::Key_F7);
  ASSERT_EQ(m_desktop.opened, QStringList{StartupData->TempDir + "check.htm"});  // tried first
  THelpForm* window = m_main->findChild<THelpForm*>();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->windowTitle(), "Kelvo Tessivar Check");
  // The page as "check.htm" holds it: one finding a line, names in bold.
  const QStringList lines = window->Browser()->toPlainText().split('\n');
  ASSERT_GE(lines.size(), 3) << window->Browser()->toPlainText().toStdString();
  EXPECT_EQ(lines[0].trimmed(), "Tenant Caf\u00e9 <Nord> has no rent review frequency.");
  EXPECT_EQ(lines[1].trimmed(), "Tenant Caf\u00e9 <Nord> has zero gearing.");
  EXPECT_TRUE(window->Browser()->toHtml().contains("font-weight:700")) << window->Browser()->toHtml().toStdString();
  EXPECT_TRUE(m_prompt.MessageTexts().isEmpty());
  EXPECT_TRUE(m_prompt.dialogTitles.isEmpty());

  // The desktop opens it: no window of the program's own.
  window->close();
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  m_desktop.openResult = true;
  m_main->activateWindow();
  QCoreApplication::processEvents();
  QTest::keyClick(m_main.get(), Qt::Key_F7);
  EXPECT_EQ(m_desktop.opened.size(), 2);
  EXPECT_EQ(m_main->findChild<THelpForm*>(), nullptr);
}

// A findings page that cannot be stored (here a folder stands in its place)
// is told in plain words and the findings are shown in the program's own
// window; nothing goes to the error report.
TEST_F(ActionsTest, CheckWhoseFindingsCannotBeWrittenShowsThemAndSaysSo) {
  TKelvo k;
  MakeShopValuation(k, "Kings Parade");
  AddRecord(k.TenantTable(), {{"Name", "Mill Cafe"}});  // no review frequency, gearing, cap type
  ASSERT_NE(OpenValuation(k, "shop.val"), nullptr);
  const QString page = StartupData->TempDir + "check.htm";
  QFile::remove(page);
  ASSERT_TRUE(QDir().mkpath(page));
  m_main->show();
  m_main->activateWindow();
  QCoreApplication::processEvents();
  QTest::keyClick(m_main.get(), Qt::Key_F7);
  QDir(page).removeRecursively();
  EXPECT_TRUE(m_desktop.opened.isEmpty());
  EXPECT_EQ(m_prompt.MessageTexts(),
            QStringList{"The findings could not be written to " + QDir::toNativeSeparators(page) +
                        ", so they are shown in the program's own window."});
  THelpForm* window = m_main->findChild<THelpForm*>();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->Browser()->toPlainText().split('\n').value(0).trimmed(),
            "Tenant Mill Cafe has no rent review frequency.");
  window->close();
}

TEST_F(ActionsTest, PreviewKeysMoveBetweenPages) {
  ASSERT_NE(OpenShop(), nullptr);
  ASSERT_TRUE(m_main->Calculate(m_main->GetActiveProjectForm()->GetKelvo()));
  TReport report;
  ASSERT_TRUE(report.LoadFromFile(StartupData->ReportsDir + "/tenantdetails.frf"));
  TMemTable& t = KelvoDataModule().Tenants;
  for (int i = 0; i < 30; ++i) {  // enough tenants for several pages
    t.Append();
    t.Set("TenantID", 100 + i);
    t.Set("Name", QStringLiteral("Tenant %1").arg(i));
  }
  report.Prepare(KelvoDataModule().Sources());
  TPreviewForm preview(report, m_main.get());
  const int last = preview.PageCount() - 1;
  ASSERT_GE(last, 2);
  auto press = [&](Qt::Key key) {
    QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(&preview, &e);
    return preview.CurrentPage();
  };
  EXPECT_EQ(press(Qt::Key_PageUp), 0);  // stays on the first page
  EXPECT_EQ(press(Qt::Key_Home), 0);
  EXPECT_EQ(press(Qt::Key_PageDown), 1);
  EXPECT_EQ(press(Qt::Key_End), last);
  EXPECT_EQ(press(Qt::Key_End), last);
  EXPECT_EQ(press(Qt::Key_PageDown), last);
  EXPECT_EQ(press(Qt::Key_PageUp), last - 1);
  preview.show();
  press(Qt::Key_Escape);
  EXPECT_FALSE(preview.isVisible());
}

// A page fitted to the window's width is taller than the window: the arrow
// keys scroll it to its last line (the keys go where the focus is, as typed),
// and the page keys still turn the page, which starts at its top.
TEST_F(ActionsTest, PreviewScrollsToTheLastLineByKeyboard) {
  ASSERT_NE(OpenShop(), nullptr);
  ASSERT_TRUE(m_main->Calculate(m_main->GetActiveProjectForm()->GetKelvo()));
  TReport report;
  ASSERT_TRUE(report.LoadFromFile(StartupData->ReportsDir + "/tenantdetails.frf"));
  TMemTable& t = KelvoDataModule().Tenants;
  for (int i = 0; i < 30; ++i) {
    t.Append();
    t.Set("TenantID", 100 + i);
    t.Set("Name", QStringLiteral("Tenant %1").arg(i));
  }
  report.Prepare(KelvoDataModule().Sources());
  TPreviewForm preview(report, m_main.get());
  preview.setWindowState(Qt::WindowNoState);
  preview.resize(900, 600);
  preview.show();
  preview.activateWindow();
  QCoreApplication::processEvents();
  QScrollBar* bar = preview.ScrollArea()->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0) << "the page fits the window: nothing to scroll";
  auto press = [](Qt::Key key) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    QTest::keyClick(focus, key);
  };
  for (int i = 0; i < 500 && bar->value() < bar->maximum(); ++i) press(Qt::Key_Down);
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_EQ(preview.CurrentPage(), 0);
  press(Qt::Key_Up);
  EXPECT_LT(bar->value(), bar->maximum());
  press(Qt::Key_PageDown);
  EXPECT_EQ(preview.CurrentPage(), 1);
  EXPECT_EQ(bar->value(), 0);
  press(Qt::Key_Escape);
  EXPECT_FALSE(preview.isVisible());
}

// Where the page is drawn: the first and last columns of white paper across
// the row `y` of the scroll area's viewport, as the user sees it; {-1, -1}
// when the row shows no paper.
std::pair<int, int> PaperColumns(QScrollArea* scroll, int y) {
  const QImage shot = scroll->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  int first = -1, last = -1;
  for (int x = 0; x < shot.width(); ++x) {
    if (shot.pixel(x, y) != qRgb(255, 255, 255)) continue;
    if (first < 0) first = x;
    last = x;
  }
  return {first, last};
}

// The preview opens with the page across the window (the landscape Net DCF
// opened about 400 pixels wide in a 900 pixel window) and keeps it so when
// the window is resized, narrower or wider, with or without a scroll bar.
TEST_F(ActionsTest, PreviewFitsThePageToTheWindowWhenShownAndResized) {
  ASSERT_NE(OpenShop(), nullptr);
  for (const char* action : {"ReportNetDCF", "ReportValuation"}) {  // landscape, portrait
    SCOPED_TRACE(action);
    QStringList seen;
    m_prompt.dialogs.push_back([&](QDialog& d) {
      auto& preview = dynamic_cast<TPreviewForm&>(d);
      QScrollArea* scroll = preview.ScrollArea();
      // Shown as Exec shows it (maximised), then resized by the user.
      preview.show();
      QCoreApplication::processEvents();
      for (const QSize size : {QSize(), QSize(900, 700), QSize(520, 900), QSize(1100, 420), QSize(760, 2400)}) {
        if (size.isValid()) {
          preview.setWindowState(Qt::WindowNoState);
          preview.resize(size);
          QCoreApplication::processEvents();
        }
        const int viewport = scroll->viewport()->width();
        seen << QStringLiteral("%1x%2: viewport %3, page %4")
                    .arg(preview.width())
                    .arg(preview.height())
                    .arg(viewport)
                    .arg(scroll->widget()->width());
        EXPECT_EQ(scroll->widget()->width(), viewport) << seen.back().toStdString();
        EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0) << seen.back().toStdString();
        // The paper itself: 12 pixels of margin each side (and a 3 pixel
        // shadow on the right), whatever the window's width.
        const auto [left, right] = PaperColumns(scroll, 20);
        EXPECT_EQ(left, 12) << seen.back().toStdString();
        EXPECT_EQ(right, viewport - 13) << seen.back().toStdString();
      }
      return int(QDialog::Accepted);
    });
    m_main->Action(action)->trigger();
    EXPECT_EQ(seen.size(), 5) << seen.join('\n').toStdString();
  }
}

// The preview's exports, Report View's open and the designer's Save As each
// offer their file kind: the filter reaches the file dialog once converted
// (converted twice it ended empty and the dialog showed every file).
TEST_F(ActionsTest, FileDialogsOfferTheirFileKinds) {
  ASSERT_NE(OpenShop(), nullptr);
  TReport report;
  ASSERT_TRUE(report.LoadFromFile(StartupData->ReportsDir + "/valuation.frf"));
  report.Prepare(KelvoDataModule().Sources());
  TPreviewForm preview(report, m_main.get());
  for (const char* action : {"FileSavePDF", "FileSaveHTML", "FileSaveRTF", "FileSaveExcel"}) {
    m_prompt.saveNames.push_back(QString());  // cancelled
    preview.Action(action)->trigger();
  }
  TDesignerForm designer(report, StartupData->TempDir);
  m_prompt.saveNames.push_back(QString());
  EXPECT_FALSE(designer.SaveAsExecute());
  m_prompt.openNames.push_back(QString());
  m_main->Action("ReportView")->trigger();
  const QStringList pipe{"Adobe PDF Files (*.pdf)|*.pdf", "HTML Files (*.htm)|*.htm", "RTF Files (*.rtf)|*.rtf",
                         "Excel Files (*.xlsx)|*.xlsx",   "Reports (*.frf)|*.frf",    "Reports (*.frf)|*.frf"};
  ASSERT_EQ(m_prompt.filters, pipe);
  const QStringList shown{"Adobe PDF Files (*.pdf)", "HTML Files (*.htm)", "RTF Files (*.rtf)",
                          "Excel Files (*.xlsx)",    "Reports (*.frf)",    "Reports (*.frf)"};
  for (int i = 0; i < pipe.size(); ++i) EXPECT_EQ(QtFilter(m_prompt.filters[i]), shown[i]);
}

// A file dialog that leaves another window active when it closes (as the
// desktop's dialogs can) must not take Escape away from the preview.
TEST_F(ActionsTest, EscapeClosesThePreviewAfterAnExport) {
  ASSERT_NE(OpenShop(), nullptr);
  TReport report;
  ASSERT_TRUE(report.LoadFromFile(StartupData->ReportsDir + "/valuation.frf"));
  report.Prepare(KelvoDataModule().Sources());
  m_main->show();
  TPreviewForm preview(report, m_main.get());
  preview.setWindowState(Qt::WindowNoState);
  preview.show();
  preview.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&preview));
  // The desktop's dialog: a window of its own, active while it is open;
  // when it closes the desktop gives the main window the focus.
  m_prompt.whileFileDialog = [&] {
    QWidget dialog;
    dialog.show();
    dialog.activateWindow();
    (void)QTest::qWaitForWindowActive(&dialog);
    dialog.hide();
    QApplication::setActiveWindow(m_main.get());
  };
  m_prompt.saveNames.push_back(m_sandbox.Path("home/valuation.pdf"));
  preview.Action("FileSavePDF")->trigger();
  EXPECT_TRUE(QFileInfo::exists(m_sandbox.Path("home/valuation.pdf")));
  (void)QTest::qWaitForWindowActive(&preview, 1000);
  QWidget* keys = QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
  ASSERT_NE(keys, nullptr);
  QTest::keyClick(keys, Qt::Key_Escape);
  EXPECT_FALSE(preview.isVisible());
  m_main->hide();
}

// The Print button once showed the Save icon.
TEST_F(ActionsTest, PreviewPrintHasItsOwnIcon) {
  TReport report;
  TPreviewForm preview(report, m_main.get());
  const QIcon print = preview.Action("FilePrint")->icon();
  ASSERT_FALSE(print.isNull());
  const QImage save = preview.style()->standardIcon(QStyle::SP_DialogSaveButton).pixmap(32, 32).toImage();
  EXPECT_NE(print.pixmap(32, 32).toImage().convertToFormat(save.format()), save);
}

TEST_F(ActionsTest, DesignerSavesUnderTheRules) {
  const QString file = StartupData->ReportsDir + "/valuation.frf";
  TReport report;
  ASSERT_TRUE(report.LoadFromFile(file));
  QByteArray before;
  ASSERT_TRUE(kelvo::ReadWholeFile(file, &before));
  // The editor changes the working copy: a new title.
  m_desktop.onEdit = [](const QString& copy) {
    QByteArray b;
    kelvo::ReadWholeFile(copy, &b);
    kelvo::WriteFileAtomically(copy,
                               b.replace("report \"Valuation\"", "report \"Valuation (edited)\""));
  };
  {
    TDesignerForm designer(report, StartupData->TempDir);
    designer.EditExecute();
    ASSERT_EQ(m_desktop.edited, QStringList{designer.WorkingCopy()});
    EXPECT_TRUE(designer.WorkingCopy().startsWith(StartupData->TempDir));
    // Read-only template: refused, unchanged.
    QFile::setPermissions(file, QFile::ReadOwner);
    EXPECT_FALSE(designer.SaveExecute());
    EXPECT_EQ(m_prompt.MessageTexts().last(),
              "This report is read-only.   Please save to a new file.");
    QByteArray now;
    kelvo::ReadWholeFile(file, &now);
    EXPECT_EQ(now, before);
    // Save As onto the same read-only file: refused; to a new file: saved.
    m_prompt.saveNames.push_back(file);
    EXPECT_FALSE(designer.SaveAsExecute());
    const QString copy = m_sandbox.Path("home/mine.frf");
    m_prompt.saveNames.push_back(copy);
    EXPECT_TRUE(designer.SaveAsExecute());
    EXPECT_EQ(report.FileName(), copy);
    EXPECT_EQ(report.Template().title, "Valuation (edited)");
    // A working copy that is no template is not saved.
    kelvo::WriteFileAtomically(designer.WorkingCopy(), "band x\n");
    EXPECT_FALSE(designer.SaveExecute());
    EXPECT_TRUE(m_prompt.MessageTexts().last().startsWith("The report is not saved: line 1"));
  }
  EXPECT_EQ(QDir(StartupData->TempDir).entryList({"design-*"}).size(), 0);  // working copy removed
  QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
}

// No program edits text: the designer says so and where the working copy
// is, so that any editor can change it before Save.
TEST_F(ActionsTest, DesignerEditWithoutATextEditorGivesTheWorkingCopy) {
  TReport report;
  ASSERT_TRUE(report.LoadFromFile(StartupData->ReportsDir + "/valuation.frf"));
  m_desktop.editResult = false;
  TDesignerForm designer(report, StartupData->TempDir);
  designer.EditExecute();
  ASSERT_EQ(m_prompt.MessageTexts().size(), 1);
  const QString text = m_prompt.MessageTexts().front();
  EXPECT_TRUE(text.startsWith("The template could not be opened: no program on this computer edits text files."))
      << text.toStdString();
  EXPECT_TRUE(text.endsWith(QDir::toNativeSeparators(designer.WorkingCopy()))) << text.toStdString();
  EXPECT_EQ(m_prompt.messages.front().kind, MsgKind::Information);
}

class EmailTest : public ActionsTest {
 protected:
  void Send(const QList<int>& reports, bool valuation) {
    m_prompt.dialogs.push_back([&, reports, valuation](QDialog& d) {
      auto& email = dynamic_cast<TEmailForm&>(d);
      for (int i : reports) email.Reports()->item(i)->setCheckState(Qt::Checked);
      email.SendValuation()->setChecked(valuation);
      email.SendButton()->click();
      m_progress = email.Progress()->maximum();
      m_position = email.Progress()->value();
      return d.result();
    });
    m_main->Action("FileSendEmail")->trigger();
    EXPECT_TRUE(m_prompt.dialogs.empty());
  }
  int m_progress = -1, m_position = -1;
};

TEST_F(EmailTest, ThreeReportsAsPdfFilesInListOrder) {
  ASSERT_NE(OpenShop(), nullptr);
  Send({8, 2, 5}, false);
  const QString temp = StartupData->TempDir;
  ASSERT_EQ(m_desktop.mails.size(), 1);
  EXPECT_EQ(m_desktop.mails[0], (QStringList{temp + "Valuation.pdf", temp + "Tenant Details.pdf",
                                             temp + "Gross DCF.pdf"}));
  for (const QString& f : m_desktop.mails[0]) EXPECT_TRUE(QFileInfo::exists(f)) << f.toStdString();
  EXPECT_EQ(m_progress, 3);
  EXPECT_EQ(m_position, 3);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(EmailTest, OnlyTheValuationAndACancelledSend) {
  TProjectForm* form = OpenShop();
  ASSERT_NE(form, nullptr);
  m_desktop.mailResult = false;
  Send({0}, true);
  ASSERT_EQ(m_desktop.mails.size(), 1);
  EXPECT_EQ(m_desktop.mails[0],
            (QStringList{StartupData->TempDir + "Main Income.pdf", form->AttachmentFileName()}));
  EXPECT_EQ(m_prompt.MessageTexts(), QStringList{"Email cancelled."});
  for (const QString& f : m_desktop.mails[0]) EXPECT_FALSE(QFileInfo::exists(f)) << f.toStdString();

  m_desktop.mailResult = true;
  Send({}, true);
  EXPECT_EQ(m_desktop.mails.last(), QStringList{form->AttachmentFileName()});
  EXPECT_EQ(m_progress, 1);
}

TEST_F(EmailTest, NothingSelected) {
  ASSERT_NE(OpenShop(), nullptr);
  Send({}, false);
  EXPECT_EQ(m_prompt.MessageTexts(), QStringList{"Nothing selected."});
  EXPECT_TRUE(m_desktop.mails.isEmpty());
  EXPECT_EQ(TEmailForm::ReportTitle(9), "Net DCF");
  EXPECT_EQ(TEmailForm::ReportTemplate(10), "");
}

}  // namespace
