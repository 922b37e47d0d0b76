// Reports > Valuation and File > Send over a layout edited into one the
// program cannot print: groups nested 50,000 deep (once a stack overflow)
// and an empty file (once a blank page). Each is refused naming the file
// and, where there is one, the line; no preview opens and no mail goes.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QListWidget>
#include <QPushButton>

#include "EmailFrm.h"
#include "FileUtil.h"
#include "OutputFixture.h"

namespace {

class LayoutRefusedTest : public OutputTest {};

TEST_F(LayoutRefusedTest, ValuationReportNamesTheFaultOfItsLayout) {
  QByteArray deep;
  for (int i = 0; i < 50000; ++i) deep += "group TenantsSource\n";
  deep += "band 9\nend\n";
  const struct {
    const char* name;
    QByteArray layout;
    const char* error;  // after "<file>, "
  } cases[] = {
      {"50,000 nested groups", deep, "line 33: groups nest deeper than 32 levels"},
      {"an empty file", "", "the layout holds no band: there is nothing to print"},
  };
  TKelvo k;
  MakeShopValuation(k, "Kings Parade");
  ASSERT_NE(OpenValuation(k, "shop.val"), nullptr);
  const QString file = m_sandbox.Path("bin/reports/valuation.frf");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(kelvo::WriteFileAtomically(file, c.layout));
    m_prompt.messages.clear();
    m_main->Action("ReportValuation")->trigger();
    EXPECT_EQ(m_prompt.MessageTexts(), QStringList{file + ", " + c.error});
    EXPECT_TRUE(m_prompt.dialogTitles.isEmpty());  // no preview
  }
}

// File > Send with Main Income and Valuation ticked: nothing is sent, the
// Main Income file made before is removed, and the message names the layout.
TEST_F(LayoutRefusedTest, AnEmailWithAReportWhoseLayoutIsDamagedIsNotSent) {
  TKelvo k;
  MakeShopValuation(k, "Kings Parade");
  ASSERT_NE(OpenValuation(k, "shop.val"), nullptr);
  const QString file = m_sandbox.Path("bin/reports/valuation.frf");
  ASSERT_TRUE(kelvo::WriteFileAtomically(file, ""));
  ASSERT_EQ(TEmailForm::ReportTemplate(0), "mainincome.frf");
  ASSERT_EQ(TEmailForm::ReportTemplate(2), "valuation.frf");
  m_prompt.dialogs.push_back([](QDialog& d) {
    auto& email = dynamic_cast<TEmailForm&>(d);
    for (int i : {0, 2}) email.Reports()->item(i)->setCheckState(Qt::Checked);
    email.SendValuation()->setChecked(true);
    email.SendButton()->click();
    return int(QDialog::Rejected);
  });
  m_main->Action("FileSendEmail")->trigger();
  EXPECT_TRUE(m_prompt.dialogs.empty());
  EXPECT_TRUE(m_desktop.mails.isEmpty());
  EXPECT_EQ(m_prompt.MessageTexts(),
            QStringList{file + ", the layout holds no band: there is nothing to print"});
  EXPECT_FALSE(QFileInfo::exists(StartupData->TempDir + "Main Income.pdf"));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

}  // namespace
