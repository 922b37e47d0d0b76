// Saves a TWorkbookSheet as an Excel workbook (.xlsx, one sheet): text and
// numbers, number formats, bold, alignment, solid fills, font colours and
// column widths. The cells go to the file row by row as the sheet walks
// them, so a long cash flow (ten million cells) is saved in little memory
// beyond the sheet's own.

#ifndef KELVO_ANALYSIS_XLSXSHEET_H
#define KELVO_ANALYSIS_XLSXSHEET_H

#include <QString>

class TWorkbookSheet;

// Writes `sheet` as `path` through the program's safe save: false (and the
// old file as it was) when the workbook could not be made or written.
bool SaveSheetAsXlsx(const TWorkbookSheet& sheet, const QString& path);

#endif  // KELVO_ANALYSIS_XLSXSHEET_H
