// TWorkbookSheet: the one sheet of the cash-flow workbook as plain data:
// cells addressed by column and row (both from 0) holding text or a number
// with the few styles the workbook uses (number format, bold, alignment,
// fill and font colour from the spreadsheet palette). The cell operations
// below are those the cash-flow builder and the consolidation use; the
// window shows the sheet, the xlsx writer saves it and CopyText gives the
// clipboard text. Numbers never depend on the process locale.

#ifndef KELVO_ANALYSIS_WORKBOOKSHEET_H
#define KELVO_ANALYSIS_WORKBOOKSHEET_H

#include <QColor>
#include <QString>
#include <cstdint>
#include <map>
#include <memory_resource>
#include <utility>
#include <vector>

// Spreadsheet palette indexes used by the workbook.
enum : int {
  kPaletteNone = -1,
  kPaletteRed = 2,          // RGB 255, 0, 0: negative summary values
  kPaletteLightYellow = 35, // RGB 255, 255, 153: total rows
  kPalettePaleBlue = 36,    // RGB 153, 204, 255: titles, bold totals, summaries
};

// Excel's built-in number formats the workbook uses: 1 "0", 10 "0.00%";
// 23 and 24 have no picture of their own and show the general form (24 is
// no longer given to a figure: 184976.525821596 read as raw digits beside
// the formatted ones). 39 is the workbooks' amount: thousands separators,
// no decimals, negatives in red brackets ("#,##0_);[Red](#,##0)").
enum : int {
  kFormatGeneral = 0,
  kFormatInteger = 1,
  kFormatPercent = 10,
  kFormatSummaryAmount = 23,
  kFormatAmount = 24,
  kFormatBracketAmount = 39,
};

// The picture of kFormatBracketAmount.
inline constexpr char kBracketAmountPicture[] = "#,##0_);[Red](#,##0)";

// The fields are ordered and sized so that a sheet of a thousand
// valuations' rows stays small (48 bytes a cell, with the sheet's own mark).
struct TSheetCell {
  enum class Kind : uint8_t { Empty, Text, Number };
  enum class Align : uint8_t { General, Left, Right };
  QString text;       // Text cells
  double number = 0;  // Number cells
  int16_t format = kFormatGeneral;
  int16_t fill = kPaletteNone;  // background palette index
  int16_t fillPattern = 0;      // 0 solid
  int16_t font = kPaletteNone;  // font colour palette index; none: black
  Kind kind = Kind::Empty;
  bool bold = false;
  Align align = Align::General;

  // The cell as the sheet shows it: text as is, numbers in their format
  // ("0.00%" multiplies by 100, the bracketed amount gives "1,235" and
  // "(1,235)") or in the general form (15 significant digits).
  QString DisplayText() const;
  // Red for a negative bracketed amount, else the font colour (none: black).
  int ShownFontColour() const;
};

class TWorkbookSheet final {
 public:
  // --- cell operations ---
  void BeginSheet();  // writable, every cell cleared, column 0 120 pixels wide
  void EndSheet() { m_readOnly = true; }
  // SetText and SetNumber answer the cell they set. SetNumber keeps the
  // exact value; a percentage shows as "0.00%", an amount with the
  // workbooks' amount picture (kFormatBracketAmount), as the sheet's other
  // figures are shown.
  TSheetCell& SetText(int col, int row, const QString& text);
  void SetHeading(int col, int row, const QString& text);
  void SetMonthHeading(int col, int row, int monthIndex);  // "MM/YYYY"
  TSheetCell& SetNumber(int col, int row, bool percent, bool bold, double value);
  void SetSummaryLine(const QString& label, int row, double value, bool percent);
  // A summary line whose figure could not be found: "n/a".
  void SetSummaryNotAvailable(const QString& label, int row);
  void SetRowLabel(const QString& label, int lastPeriodCount, int row);
  void AddTitle(int* row, const QString& text);
  void FillRange(int firstCol, int firstRow, int lastCol, int lastRow, int background, int foreground, int pattern);
  // "0.000%;(0.000%)" (the value is a percentage already) or ",0;(,0)".
  static QString FormatSummary(bool percent, double value);

  // --- contents ---
  const TSheetCell* Cell(int col, int row) const;  // null when never set
  TSheetCell& MutableCell(int col, int row);
  int ColumnCount() const { return m_columns; }  // one past the rightmost cell set
  int RowCount() const { return m_rows; }        // one past the lowest cell set
  // Every cell set, row by row, left to right: f(col, row, cell).
  template <typename F>
  void ForEachCell(F f) const {
    for (size_t r = 0; r < static_cast<size_t>(m_rows); ++r)
      for (size_t c = 0; c < m_cells[r].size(); ++c)
        if (m_cells[r][c].sheet == m_sheetNumber)
          f(static_cast<int>(c), static_cast<int>(r),
            static_cast<const TSheetCell&>(m_cells[r][c]));
  }
  int ColumnWidth(int col) const;  // pixels; 80 unless set
  void SetColumnWidth(int col, int pixels) { m_widths[col] = pixels; }
  bool ReadOnly() const { return m_readOnly; }
  void SetReadOnly(bool readOnly) { m_readOnly = readOnly; }

  // The extent the builder recorded for the copy action.
  int usedRows = 0;
  int usedColumns = 0;

  // Columns 0..usedColumns and rows 0..usedRows (one empty row and column
  // beyond the data) as text: cells separated by tabs, rows by CR LF.
  QString CopyText() const;

  static QColor PaletteColor(int index);

 private:
  // A slot holds a cell of the current sheet only when its `sheet` is
  // m_sheetNumber; any other slot is free (never set, or left from an
  // earlier sheet) and reads as never set. BeginSheet so clears every cell
  // by counting up m_sheetNumber, keeping the rows' storage for the next
  // sheet, and a free slot is reset to a default cell when it is set.
  // (The mark goes in the cell's tail padding: the cell is not a plain
  // struct, so a class derived from it may place members there.)
  struct Slot : TSheetCell {
    uint32_t sheet = 0;  // the sheet that set the cell; 0: never set
  };
  using Line = std::pmr::vector<Slot>;
  // The rows' storage comes from large blocks given back all at once: a
  // regrowth (of a row, or of the rows) leaves the old storage unused, so
  // BeginSheet starts afresh once more than kMostUnusedBytes lie unused.
  // Declared before m_cells, which it outlives.
  static constexpr size_t kFirstBlockBytes = 256 * 1024;
  static constexpr size_t kMostUnusedBytes = 8 * 1024 * 1024;
  std::pmr::monotonic_buffer_resource m_storage{kFirstBlockBytes};
  size_t m_unusedBytes = 0;  // storage in m_storage left by regrowths
  // By row, then column (both from 0); rows past m_rows are free.
  std::pmr::vector<Line> m_cells{&m_storage};
  uint32_t m_sheetNumber = 1;     // the current sheet, from 1
  std::map<int, int> m_widths;    // pixels by column
  int m_columns = 0, m_rows = 0;  // the extent of the current sheet's cells
  bool m_readOnly = false;
};

#endif  // KELVO_ANALYSIS_WORKBOOKSHEET_H
