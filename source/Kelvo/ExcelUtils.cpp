/*
 * Turns column and row numbers into spreadsheet cell names and builds SUM formulas from them.
 */
#include "ExcelUtils.h"

QString ColumnLetters(int column) {
  static const char kLetters[] = "ZABCDEFGHIJKLMNOPQRSTUVWXYZ";  // index 0 is Z
  if (column <= 26) return QString(QLatin1Char(kLetters[column < 0 ? 0 : column]));
  // Subtracting 1 keeps multiples of 26 on Z: 52 gives 1 and 26, AZ, while 53 gives 2 and 1, BA.
  const int first = (column - 1) / 26;
  const int second = column - 26 * first;
  return QString(QLatin1Char(kLetters[first % 27])) + QLatin1Char(kLetters[second]);
}

QString CellName(int column, int row) { return ColumnLetters(column) + QString::number(row); }

QString SumFormula(int column, int firstRow, int lastRow) {
  return QStringLiteral("=SUM(") + CellName(column, firstRow) + QLatin1Char(':') + CellName(column, lastRow) +
         QLatin1Char(')');
}
