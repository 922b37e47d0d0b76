// Runs one Excel tenant schedule for a valuation: the calculate step (which
// fills the report data the schedule reads), write the sheet while the
// progress window counts tenants, then open the workbook with the desktop's
// spreadsheet program, or drop it when the user cancelled.

#ifndef DRAVIK_EXCELSCHEDULERUN_H
#define DRAVIK_EXCELSCHEDULERUN_H

#include <QString>

#include "ExcelGrid.h"

class IScheduleProgress;
class TKelvo;

enum class TScheduleLayout { Older, Accommodation };

// `folder`: the private temporary folder. `progress`: null for the progress
// window. `opener`: null for the desktop. True when the workbook was shown.
bool RunExcelTenantSchedule(TKelvo& valuation, TScheduleLayout layout, const QString& folder,
                            IScheduleProgress* progress = nullptr, TExcelGrid::Opener opener = nullptr);

#endif  // DRAVIK_EXCELSCHEDULERUN_H
