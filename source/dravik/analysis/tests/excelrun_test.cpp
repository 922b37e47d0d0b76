// An Excel tenant schedule run from a valuation: shown, refused, cancelled.

#include <gtest/gtest.h>

#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>

#include "../../tests/TestSupport.h"
#include "../../../Kelvo/tests/ValFiles.h"
#include "../../../Kelvo/tests/XlsxReader.h"
#include "ExcelScheduleRun.h"
#include "ScheduleProgressDlg.h"

namespace {

class CancelAtOnce final : public IScheduleProgress {
 public:
  void SetCaption(const QString&) override {}
  void AddMessage(const QString&) override {}
  void SetMax(int) override {}
  void Show() override {}
  void StepIt() override {}
  bool Cancelled() override { return true; }
};

TEST(ExcelScheduleRun, ShowsRefusesAndCancels) {
  ScriptedPrompter prompter;
  QTemporaryDir dir;
  TKelvo kelvo;
  valfiles::Build(kelvo, {{"Name", "Mall"}}, {{{"Name", "Shop"}, {"CurrentRent", "1000"}, {"TotERV", "1200"}}});

  QString opened;
  ASSERT_TRUE(RunExcelTenantSchedule(kelvo, TScheduleLayout::Accommodation, dir.path(), nullptr,
                                     [&](const QString& p) { opened = p; return true; }));
  XlsxSheet sheet;
  ASSERT_TRUE(sheet.Load(opened));
  EXPECT_EQ(sheet.Text("A1"), "Mall");

  EXPECT_FALSE(RunExcelTenantSchedule(kelvo, TScheduleLayout::Older, dir.path() + "/missing"));
  EXPECT_EQ(prompter.MessageTexts(),
            QStringList{"Unable to connect to Excel.  It may be busy or running print preview."});

  CancelAtOnce cancel;
  const int before = static_cast<int>(QDir(dir.path()).entryList({"*.xlsx"}).size());
  EXPECT_FALSE(RunExcelTenantSchedule(kelvo, TScheduleLayout::Older, dir.path(), &cancel,
                                      [](const QString&) -> bool { ADD_FAILURE() << "opened"; return false; }));
  EXPECT_EQ(QDir(dir.path()).entryList({"*.xlsx"}).size(), before);  // dropped unwritten
}

TEST(ExcelScheduleRun, ProgressCancelButtonRaisesTheFlag) {
  TScheduleProgressDlg dlg;
  dlg.SetMax(3);
  dlg.StepIt();
  EXPECT_FALSE(dlg.Cancelled());
  dlg.CancelButton()->click();
  EXPECT_TRUE(dlg.Cancelled());
  EXPECT_TRUE(dlg.Cancelled());  // never cleared
}

}  // namespace
