// Reports, File > Send and the preview's Design over a layout that nests
// groups over the same source six deep: over 12 tenants it would print
// 12^6 = 2,985,984 bands and once ran without end. The run stops at
// 500,000 bands; the message names the file and the line of the repeating
// group, no preview opens, no PDF is left, no mail goes and the designer
// does not save it.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QListWidget>
#include <QPushButton>

#include "DesignerFrm.h"
#include "EmailFrm.h"
#include "FileUtil.h"
#include "OutputFixture.h"
#include "ValuationBuilder.h"

namespace {

const QByteArray kEndlessLayout =
    "report \"Valuation\"\n"
    "group TenantsSource\ngroup TenantsSource\ngroup TenantsSource\n"
    "group TenantsSource\ngroup TenantsSource\ngroup TenantsSource\n"
    "band 5\n  text 0 0 40 5 \"[Tenants.Name]\"\nend\n"
    "end\nend\nend\nend\nend\nend\n";

const char kEndlessError[] =
    ", line 3: the report runs past 500,000 bands: group TenantsSource repeats all its rows for "
    "each row of the group over the same source at line 2";

class LayoutEndlessTest : public OutputTest {
 protected:
  // The shop and 11 more tenants: 12.
  void OpenTwelveTenants() {
    TKelvo k;
    MakeShopValuation(k, "Kings Parade");
    for (int i = 1; i <= 11; ++i)
      AddCleanTenant(k, QStringLiteral("Tenant %1").arg(i), {{"ActionName1", "Retail"}});
    ASSERT_NE(OpenValuation(k, "shop.val"), nullptr);
  }
  QString ValuationLayout() { return m_sandbox.Path("bin/reports/valuation.frf"); }
};

TEST_F(LayoutEndlessTest, ValuationReportStopsNamingTheGroup) {
  OpenTwelveTenants();
  ASSERT_TRUE(kelvo::WriteFileAtomically(ValuationLayout(), kEndlessLayout));
  m_main->Action("ReportValuation")->trigger();
  ASSERT_EQ(m_prompt.messages.size(), 1u);
  EXPECT_EQ(m_prompt.messages[0].text, ValuationLayout() + kEndlessError);
  EXPECT_EQ(m_prompt.messages[0].kind, MsgKind::Error);
  EXPECT_TRUE(m_prompt.dialogTitles.isEmpty());  // no preview
}

// Main Income and Valuation ticked: the Main Income PDF made first is
// removed, no Valuation PDF is written, nothing is sent.
TEST_F(LayoutEndlessTest, AnEmailWithAnEndlessReportIsNotSent) {
  OpenTwelveTenants();
  ASSERT_TRUE(kelvo::WriteFileAtomically(ValuationLayout(), kEndlessLayout));
  ASSERT_EQ(TEmailForm::ReportTemplate(0), "mainincome.frf");
  ASSERT_EQ(TEmailForm::ReportTemplate(2), "valuation.frf");
  m_prompt.dialogs.push_back([](QDialog& d) {
    auto& email = dynamic_cast<TEmailForm&>(d);
    for (int i : {0, 2}) email.Reports()->item(i)->setCheckState(Qt::Checked);
    email.SendButton()->click();
    return int(QDialog::Rejected);
  });
  m_main->Action("FileSendEmail")->trigger();
  EXPECT_TRUE(m_prompt.dialogs.empty());
  EXPECT_TRUE(m_desktop.mails.isEmpty());
  EXPECT_EQ(m_prompt.MessageTexts(), QStringList{ValuationLayout() + kEndlessError});
  EXPECT_FALSE(QFileInfo::exists(StartupData->TempDir + "Main Income.pdf"));
  EXPECT_FALSE(QFileInfo::exists(StartupData->TempDir + "Valuation.pdf"));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// The designer's Save of the layout shown turned into the endless shape is
// refused as the report would refuse it (once it was saved, and the report
// refused until the file was mended by hand): the message names the line,
// the file stays as it was and the preview keeps its pages.
TEST_F(LayoutEndlessTest, ADesignerSaveIntoAnEndlessLayoutIsRefused) {
  OpenTwelveTenants();
  QByteArray before;
  ASSERT_TRUE(kelvo::ReadWholeFile(ValuationLayout(), &before));
  m_desktop.onEdit = [](const QString& copy) { kelvo::WriteFileAtomically(copy, kEndlessLayout); };
  int pagesBefore = -1, pagesAfter = -1;
  m_prompt.dialogs.push_back([&](QDialog& d) {
    auto& preview = dynamic_cast<TPreviewForm&>(d);
    pagesBefore = preview.PageCount();
    m_prompt.dialogs.push_back([](QDialog& designer) {
      EXPECT_FALSE(dynamic_cast<TDesignerForm&>(designer).SaveExecute());
      return int(QDialog::Accepted);
    });
    preview.Action("FileDesign")->trigger();
    pagesAfter = preview.PageCount();
    return int(QDialog::Rejected);
  });
  m_main->Action("ReportValuation")->trigger();
  EXPECT_TRUE(m_prompt.dialogs.empty());
  EXPECT_GE(pagesBefore, 1);
  EXPECT_EQ(pagesAfter, pagesBefore);
  EXPECT_EQ(m_prompt.MessageTexts(),
            QStringList{QStringLiteral("The report is not saved: ") + QString(kEndlessError).mid(2) + "\n\n" +
                        ValuationLayout() + " is kept as it was."});
  QByteArray after;
  ASSERT_TRUE(kelvo::ReadWholeFile(ValuationLayout(), &after));
  EXPECT_EQ(after, before);
}

}  // namespace
