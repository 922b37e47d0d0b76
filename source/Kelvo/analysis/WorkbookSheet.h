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
#include <QHash>
#include <QString>
#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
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

// What one cell holds, as the sheet hands it out and takes it in. The sheet
// itself keeps its cells compactly (see TWorkbookSheet), so a TSheetCell is
// a copy: change a cell through the sheet's setters.
struct TSheetCell {
  enum class Kind : uint8_t { Empty, Text, Number };
  enum class Align : uint8_t { General, Left, Right };
  QString text;       // Text cells
  double number = 0;  // Number and Empty cells; 0 for Text cells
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

// The sheet keeps a long cash flow (400 properties of some twenty rows over
// 1,188 monthly periods: ten million cells) in about ten bytes a cell: each row
// holds a value (the number, or the index of the cell's text) and a style
// index per column. The styles (kind, format, bold, alignment, fill and font
// colour) are few and kept once in a table, and so is each distinct text.
// Not thread-safe; the cash-flow runs fill it on the UI thread.
class TWorkbookSheet final {
 public:
  // --- cell operations ---
  void BeginSheet();  // writable, every cell cleared, column 0 120 pixels wide
  void EndSheet() { m_readOnly = true; }
  // SetText and SetNumber keep the cell's fill and font colour, SetText its
  // boldness too. SetNumber keeps the exact value; a percentage shows as
  // "0.00%", an amount with the workbooks' amount picture
  // (kFormatBracketAmount), as the sheet's other figures are shown.
  void SetText(int col, int row, const QString& text);
  void SetBold(int col, int row, bool bold);
  void SetHeading(int col, int row, const QString& text);
  void SetMonthHeading(int col, int row, int monthIndex);  // "MM/YYYY"
  void SetNumber(int col, int row, bool percent, bool bold, double value);
  void SetSummaryLine(const QString& label, int row, double value, bool percent);
  // A summary line whose figure could not be found: "n/a".
  void SetSummaryNotAvailable(const QString& label, int row);
  void SetRowLabel(const QString& label, int lastPeriodCount, int row);
  void AddTitle(int* row, const QString& text);
  void FillRange(int firstCol, int firstRow, int lastCol, int lastRow, int background, int foreground, int pattern);
  // "0.000%;(0.000%)" (the value is a percentage already) or ",0;(,0)".
  static QString FormatSummary(bool percent, double value);
  // The cell becomes `cell` as given.
  void SetCell(int col, int row, const TSheetCell& cell);
  // f(TSheetCell&) changes a copy of the cell (a default cell when never
  // set), which the sheet then keeps.
  template <typename F>
  void EditCell(int col, int row, F f) {
    TSheetCell cell = Cell(col, row).value_or(TSheetCell());
    f(cell);
    SetCell(col, row, cell);
  }

  // --- contents ---
  std::optional<TSheetCell> Cell(int col, int row) const;  // none when never set
  int ColumnCount() const { return m_columns; }  // one past the rightmost cell set
  int RowCount() const { return m_rows; }        // one past the lowest cell set
  // Every cell set, row by row, left to right: f(col, row, const TSheetCell&).
  template <typename F>
  void ForEachCell(F f) const {
    for (size_t r = 0; r < m_cells.size(); ++r) {
      const Line& line = m_cells[r];
      for (size_t c = 0; c < line.styles.size(); ++c)
        if (line.styles[c] != kUnset) f(static_cast<int>(c), static_cast<int>(r), Assemble(line, c));
    }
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
  // A cell's style: everything of a TSheetCell but its text and number.
  struct Style {
    int16_t format = kFormatGeneral;
    int16_t fill = kPaletteNone;
    int16_t fillPattern = 0;
    int16_t font = kPaletteNone;
    TSheetCell::Kind kind = TSheetCell::Kind::Empty;
    bool bold = false;
    TSheetCell::Align align = TSheetCell::Align::General;
    bool operator==(const Style&) const = default;
  };
  struct StyleHash {
    size_t operator()(const Style& s) const;
  };
  using StyleIndex = uint16_t;
  static constexpr StyleIndex kUnset = 0;  // the cell was never set

  // One row, by column: value[c] is the number of a Number or Empty cell,
  // or for a Text cell the index of its text in m_texts (exact in a double);
  // style[c] indexes m_styles, kUnset for a cell never set.
  struct Line {
    std::vector<double> values;
    std::vector<StyleIndex> styles;
  };

  TSheetCell Assemble(const Line& line, size_t col) const;
  // The row's storage reaches column col (rows are mostly as wide as the
  // sheet so far: room for that at once, not a regrowth per cell).
  Line& Reach(int col, int row);
  // The index of `style`, added to the table when new. Throws
  // std::length_error past 65,535 distinct styles (a sheet uses a few dozen).
  StyleIndex Intern(const Style& style);
  double TextValue(const QString& text);  // the text's index in m_texts, added when new
  // Sets the cell's style and value in place.
  void Put(int col, int row, const Style& style, double value);
  // The style of a cell (a default style when never set), to be changed
  // and kept by Put.
  Style StyleOf(int col, int row) const;
  double ValueOf(int col, int row) const;  // 0 when never set

  std::vector<Line> m_cells;           // by row (from 0)
  std::vector<Style> m_styles{Style()};  // by index; [kUnset] is a placeholder
  std::unordered_map<Style, StyleIndex, StyleHash> m_styleIndex;
  // The style interned last and its index: cells come in runs of one style.
  Style m_lastStyle;
  StyleIndex m_lastIndex = kUnset;
  std::vector<QString> m_texts;        // by index
  QHash<QString, uint32_t> m_textIndex;
  std::map<int, int> m_widths;    // pixels by column
  int m_columns = 0, m_rows = 0;  // the extent of the cells set
  bool m_readOnly = false;
};

#endif  // KELVO_ANALYSIS_WORKBOOKSHEET_H
