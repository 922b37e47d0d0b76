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
  // The prompter is never passed to the run, yet it collects the run's messages, so it is
  // constructed before the first call.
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

  // The subfolder "missing" is never created, so the workbook has nowhere to go and the run
  // returns false with a message.
  EXPECT_FALSE(RunExcelTenantSchedule(kelvo, TScheduleLayout::Older, dir.path() + "/missing"));
  EXPECT_EQ(prompter.MessageTexts(),
            QStringList{"Unable to connect to Excel.  It may be busy or running print preview."});

  CancelAtOnce cancel;
  // The count is taken after the first run, whose workbook may still be in the folder, so the
  // cancelled run is checked against this number and not against zero.
  const int before = static_cast<int>(QDir(dir.path()).entryList({"*.xlsx"}).size());
  EXPECT_FALSE(RunExcelTenantSchedule(kelvo, TScheduleLayout::Older, dir.path(), &cancel,
                                      [](const QString&) -> bool { ADD_FAILURE() << "opened"; return false; }));
  EXPECT_EQ(QDir(dir.path()).entryList({"*.xlsx"}).size(), before);  // dropped unwritten
}

// No program opens the workbook: the user is told and may keep it; the copy
// in the private folder never stays behind unseen.
TEST(ExcelScheduleRun, NotShownIsSaidAndOfferedForSaving) {
  ScriptedPrompter prompter;
  // The run works in dir and the user's copy goes to home, so dir can be checked for leftovers
  // while the saved workbook exists.
  QTemporaryDir dir, home;
  TKelvo kelvo;
  valfiles::Build(kelvo, {{"Name", "Mall"}}, {{{"Name", "Shop"}, {"CurrentRent", "1000"}, {"TotERV", "1200"}}});
  auto noProgram = [](const QString&) { return false; };
  const QString kept = home.filePath("schedule.xlsx");
  // One answer for each run below, used in order: Yes saves the first workbook, No declines the
  // second. Only the Yes needs a save name.
  prompter.answers = {Answer::Yes, Answer::No};
  prompter.saveNames.push_back(kept);
  EXPECT_FALSE(RunExcelTenantSchedule(kelvo, TScheduleLayout::Accommodation, dir.path(), nullptr, noProgram));
  ASSERT_EQ(prompter.questions.size(), 1);
  EXPECT_TRUE(prompter.questions[0].startsWith("The tenant schedule could not be shown: no program on this computer "
                                               "opens spreadsheet workbooks (.xlsx)."))
      << prompter.questions[0].toStdString();
  EXPECT_EQ(prompter.filters, QStringList{"Excel Workbooks (*.xlsx)|*.xlsx"});
  XlsxSheet sheet;
  ASSERT_TRUE(sheet.Load(kept));
  EXPECT_EQ(sheet.Text("A1"), "Mall");
  EXPECT_TRUE(QDir(dir.path()).entryList({"*.xlsx"}).isEmpty());
  // Answered No: nothing saved, nothing left.
  EXPECT_FALSE(RunExcelTenantSchedule(kelvo, TScheduleLayout::Older, dir.path(), nullptr, noProgram));
  // The prompter's lists add up over both runs: a second question was asked, but the filter count
  // still at 1 shows that No opened no save dialog.
  EXPECT_EQ(prompter.questions.size(), 2);
  EXPECT_EQ(prompter.filters.size(), 1);
  EXPECT_TRUE(QDir(dir.path()).entryList({"*.xlsx"}).isEmpty());
  EXPECT_TRUE(prompter.messages.empty());
}

TEST(ExcelScheduleRun, ProgressCancelButtonRaisesTheFlag) {
  TScheduleProgressDlg dlg;
  dlg.SetMax(3);
  dlg.StepIt();
  EXPECT_FALSE(dlg.Cancelled());
  // No event loop runs here; click() calls directly connected slots before it returns, so the flag
  // can be read on the next line.
  dlg.CancelButton()->click();
  EXPECT_TRUE(dlg.Cancelled());
  EXPECT_TRUE(dlg.Cancelled());  // never cleared
}

}  // namespace
