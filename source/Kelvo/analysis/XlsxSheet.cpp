#include "XlsxSheet.h"

#include "ExcelGrid.h"
#include "WorkbookSheet.h"

namespace {

// The widest sheet a workbook file holds (column XFD).
constexpr int kXlsxColumns = 16384;

// The sheet's palette indexes count from 0, the grid's from 1.
int GridColour(int paletteIndex) { return paletteIndex == kPaletteNone ? 0 : paletteIndex + 1; }

}  // namespace

bool SaveSheetAsXlsx(const TWorkbookSheet& sheet, const QString& path) {
  TExcelGrid grid(kXlsxColumns);
  const int cols = sheet.ColumnCount();
  for (int c = 0; c < cols; ++c) grid.SetColumnWidth(c + 1, std::max(1.0, (sheet.ColumnWidth(c) - 5) / 7.0));
  sheet.ForEachCell([&](int c, int r, const TSheetCell& cell) {
    const int col = c + 1, row = r + 1;
    switch (cell.kind) {
      case TSheetCell::Kind::Empty: break;
      case TSheetCell::Kind::Text: grid.SetCell(col, row, cell.text); break;
      case TSheetCell::Kind::Number:
        grid.SetNumber(col, row, cell.number);
        // Formats 23 and 24 have no picture of their own: the general form.
        if (cell.format == kFormatPercent) grid.SetNumberFormat(col, row, QStringLiteral("0.00%"));
        if (cell.format == kFormatInteger) grid.SetNumberFormat(col, row, QStringLiteral("0"));
        if (cell.format == kFormatBracketAmount)
          grid.SetNumberFormat(col, row, QString::fromLatin1(kBracketAmountPicture));
        break;
    }
    if (cell.align == TSheetCell::Align::Left) grid.SetAlignment(col, row, 0);
    if (cell.align == TSheetCell::Align::Right) grid.SetAlignment(col, row, 1);
    if (cell.bold) grid.SetFontStyle(col, row, TExcelGrid::kBold);
    if (cell.fill != kPaletteNone) grid.SetRangeColor(col, row, GridColour(cell.fill), row, col);
    if (cell.font != kPaletteNone) grid.SetFontColor(col, row, GridColour(cell.font));
  });
  return grid.SaveAs(path);
}
