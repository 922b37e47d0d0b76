/*
 * Turns the calculated valuation data into a workbook and hands it to a viewer. The stages run in
 * a fixed order (calculate, read the report data, connect the grid, render, show), and a failure
 * at one of them ends the run with false. One grid object carries the workbook through rendering,
 * showing and the optional save. Once connected, each path that does not end with an opened
 * workbook closes it through the grid.
 */
#include "ExcelScheduleRun.h"

#include <QApplication>
#include <memory>

#include "ExcelTenantSchedule.h"
#include "Kelvo.h"
#include "KelvoDat.h"
#include "OutputSteps.h"
#include "DesktopShell.h"
#include "Prompter.h"
#include "StartupDat.h"
#include "UserSettings.h"
#include "ScheduleProgressDlg.h"

bool RunExcelTenantSchedule(TKelvo& valuation, TScheduleLayout layout, const QString& folder,
                            IScheduleProgress* progress, TExcelGrid::Opener opener) {
  if (!CalculateForOutput(valuation)) return false;
  const TScheduleData data = TScheduleData::FromDataModule(KelvoDataModule());

  TExcelGrid grid;
  grid.SetOpener(opener ? std::move(opener) : [](const QString& path) { return Desktop().OpenDocument(path); });
  if (!grid.Connect(folder)) {
    Prompt().Message(MsgKind::Error, QString(),
                     QStringLiteral("Unable to connect to Excel.  It may be busy or running print preview."));
    return false;
  }
  std::unique_ptr<TScheduleProgressDlg> window;
  if (!progress) {
    window = std::make_unique<TScheduleProgressDlg>();
    progress = window.get();
  }
  const bool complete = layout == TScheduleLayout::Older ? TExcelTenantSchedule(data, grid, *progress).Render()
                                                         : TExcelTenantSchedule2(data, grid, *progress).Render();
  // Takes the progress window down before a message box or the spreadsheet program appears. When
  // the caller supplied its own progress this does nothing; otherwise `progress` dangles from here
  // on and must not be used.
  window.reset();
  if (!complete) {
    grid.CloseWorkbook(false);
    return false;
  }
  // Success here does not mean that a program opened the workbook; that is asked separately
  // through Opened().
  if (!grid.Show()) {
    Prompt().Message(MsgKind::Error, QString(), QStringLiteral("Unable to write the workbook: ") + grid.ErrorText());
    grid.CloseWorkbook(false);
    return false;
  }
  if (grid.Opened()) return true;
  // No program took it: the file would stay unseen in the private folder.
  // Say so, and keep it where the user chooses.
  const Answer save = Prompt().Question(
      QStringLiteral("The tenant schedule could not be shown: no program on this computer opens spreadsheet "
                     "workbooks (.xlsx).\n\nDo you want to save it?"),
      false);
  if (save == Answer::Yes) {
    const QString folder = StartupData && StartupData->Settings ? StartupData->Settings->FilesFolder : QString();
    const QString path =
        Prompt().SaveFileName(QStringLiteral("Save Tenant Schedule"), folder, QStringLiteral("Tenant Schedule.xlsx"),
                              QStringLiteral("Excel Workbooks (*.xlsx)|*.xlsx"), QStringLiteral("xlsx"));
    // An empty path means no name was chosen, so nothing is saved and no error is shown.
    if (!path.isEmpty() && !grid.SaveAs(path))
      Prompt().Message(MsgKind::Error, QString(), "Unable to save file " + path + ": " + grid.ErrorText());
  }
  grid.CloseWorkbook(false);  // the unseen copy goes
  // False even after a successful save, since the result reports showing, not saving.
  return false;
}
