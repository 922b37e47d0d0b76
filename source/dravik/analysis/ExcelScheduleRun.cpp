#include "ExcelScheduleRun.h"

#include <QApplication>
#include <memory>

#include "ExcelTenantSchedule.h"
#include "Kelvo.h"
#include "KelvoDat.h"
#include "OutputSteps.h"
#include "Prompter.h"
#include "ScheduleProgressDlg.h"

bool RunExcelTenantSchedule(TKelvo& valuation, TScheduleLayout layout, const QString& folder,
                            IScheduleProgress* progress, TExcelGrid::Opener opener) {
  if (!CalculateForOutput(valuation)) return false;
  const TScheduleData data = TScheduleData::FromDataModule(KelvoDataModule());

  TExcelGrid grid;
  if (opener) grid.SetOpener(std::move(opener));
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
  window.reset();
  if (!complete) {
    grid.CloseWorkbook(false);
    return false;
  }
  if (!grid.Show()) {
    Prompt().Message(MsgKind::Error, QString(), QStringLiteral("Unable to write the workbook: ") + grid.ErrorText());
    grid.CloseWorkbook(false);
    return false;
  }
  return true;
}
