// Cell names and sum formulas of the spreadsheet grids, columns and rows
// counted from 1 (column 1 is A).

#ifndef KELVO_EXCELUTILS_H
#define KELVO_EXCELUTILS_H

#include <QString>

// 1 to 26 give A to Z, 27 AA, 52 AZ, 53 BA, 256 IV; 0 gives Z.
QString ColumnLetters(int column);
// "C5" for column 3, row 5.
QString CellName(int column, int row);
// "=SUM(J7:J20)" for column 10, rows 7 to 20.
QString SumFormula(int column, int firstRow, int lastRow);

#endif  // KELVO_EXCELUTILS_H
