// TExcelGrid: the spreadsheet that the tenant schedules write, buffered in
// memory cell by cell and written as an .xlsx workbook (libxlsxwriter) into
// the program's private temporary folder, which the desktop then opens with
// its spreadsheet program.
//
// Cells are typed: a text cell holds text whatever it begins with ("=" too),
// a number cell a double (never a locale's text form), a date cell a date, and
// only SetFormula writes a formula. Columns and rows count from 1 (column 1
// is A). A cell operation or a column width on column 256 or above changes
// nothing; range operations do not check.
//
// Life cycle: Connect (a new empty workbook) -> cell and range operations ->
// Show (write the file, open it) or CloseWorkbook (drop it unwritten).
// Not thread-safe.

#ifndef KELVO_EXCELGRID_H
#define KELVO_EXCELGRID_H

#include <QByteArray>
#include <QDate>
#include <QString>
#include <functional>
#include <map>
#include <set>
#include <utility>

struct lxw_format;
struct lxw_workbook;

struct TExcelCell {
  enum class Kind { Empty, Text, Number, Date, Formula };
  Kind kind = Kind::Empty;
  QString text;  // text, or formula with its leading "="
  double number = 0;  // number, or the cached result of a formula
  QDate date;
  QString numberFormat;  // empty: General
  int alignment = -1;    // -1 unset; 0 left, 1 right, 2 centre, other: general
  bool wrap = false;
  double fontSize = 0;  // in points; 0 unset
  bool bold = false, italic = false, underline = false;
  bool topBorder = false, leftBorder = false;  // thin, continuous
  int colorIndex = 0;                          // fill from the 56-colour palette; 0 none
  int fontColorIndex = 0;                      // font colour from that palette; 0 automatic
};

// Sets on `format` the font and fill colours of the spreadsheet's standard
// 56-colour palette (index 1 to 56, the fill solid); any other index sets
// none.
void SetPaletteColours(lxw_format* format, int fontIndex, int fillIndex);

// A workbook the writing library makes whole in a scratch file beside
// `path` ("<path>.part"; its own scratch files go to that private folder
// too). Save puts it in place through the safe save, so a failure leaves no
// half file and an old one intact; the scratch file goes either way.
class TXlsxScratchBook final {
 public:
  // With constantMemory each row goes to the file as the next one starts:
  // the cells must then come row by row, left to right.
  TXlsxScratchBook(const QString& path, bool constantMemory);
  ~TXlsxScratchBook();  // a book never saved is closed and its scratch removed
  TXlsxScratchBook(const TXlsxScratchBook&) = delete;
  TXlsxScratchBook& operator=(const TXlsxScratchBook&) = delete;
  lxw_workbook* Book() const { return m_book; }  // null when it could not be made
  // Closes the book and saves it at the path; false with the reason in
  // *error.
  bool Save(QString* error);

 private:
  QString m_path, m_scratch;
  QByteArray m_tmpdir;             // the library's scratch folder, kept while the book is open
  lxw_workbook* m_book = nullptr;  // null once closed
};

class TExcelGrid final {
 public:
  static constexpr int kColumnLimit = 256;
  enum FontStyle { kBold = 1, kItalic = 2, kUnderline = 4 };

  // Opens a file with the desktop's program; true when handed over.
  using Opener = std::function<bool(const QString& path)>;

  // `columnLimit`: the first column no cell operation reaches (the tenant
  // schedules keep the old sheet width of 256 columns).
  explicit TExcelGrid(int columnLimit = kColumnLimit);
  TExcelGrid(const TExcelGrid&) = delete;
  TExcelGrid& operator=(const TExcelGrid&) = delete;

  // Starts a new empty workbook to be written into `folder` (the private
  // temporary folder). False when already connected or the folder cannot
  // take a file.
  bool Connect(const QString& folder);
  bool Connected() const { return m_connected; }
  void BeginUpdate() { m_updating = true; }
  void EndUpdate() { m_updating = false; }
  // Writes the workbook to its file and opens it; false, with the reason in
  // ErrorText(), when it could not be written. Opened() tells whether a
  // program took the written file.
  bool Show();
  bool Opened() const { return m_opened; }
  // Drops the workbook (never written when `save` is false, as the schedules
  // pass); the grid is then disconnected.
  void CloseWorkbook(bool save);
  void Disconnect() { m_connected = false; }

  void SetCell(int column, int row, const QString& text);
  void SetNumber(int column, int row, double value);
  // A date; a null date leaves the cell empty.
  void SetDate(int column, int row, const QDate& date);
  // `formula` with its leading "="; SUM over one column keeps its result
  // too, for readers that do not recalculate.
  void SetFormula(int column, int row, const QString& formula);
  void SetNumberFormat(int column, int row, const QString& format);
  void SetAlignment(int column, int row, int kind);
  void SetWrapText(int column, int row, bool wrap);
  void SetFontSize(int column, int row, double size);
  // Sets the styles whose flag is given; others stay as they are.
  void SetFontStyle(int column, int row, int flags);
  void SetColumnWidth(int column, double width);  // in characters
  void AutoFitColumns(int firstColumn, int lastColumn);
  // Rows take the height of their content when the sheet is opened; the
  // call is kept for the layouts that ask for it.
  void AutoFitRows(int firstRow, int lastRow) {}
  void SetRangeColor(int column1, int row1, int colorIndex, int row2, int column2);
  void SetRangeSmallFont(int column1, int row1, int row2, int column2);
  void SetFontColor(int column, int row, int colorIndex);
  void TopBorder(int row, int firstColumn, int lastColumn);
  void LeftBorder(int column, int firstRow, int lastRow);

  // The buffered cells, keyed (row, column); tests and the writer read them.
  const std::map<std::pair<int, int>, TExcelCell>& Cells() const { return m_cells; }
  const TExcelCell* Cell(int column, int row) const;
  double ColumnWidth(int column) const;  // 0: default width
  // The workbook file (empty before Connect).
  const QString& FileName() const { return m_fileName; }
  const QString& ErrorText() const { return m_error; }
  // Writes the workbook to `path` through the safe save; false with
  // ErrorText() on failure.
  bool SaveAs(const QString& path);

  // Test seam: how Show opens the file (default: the desktop).
  void SetOpener(Opener opener) { m_opener = std::move(opener); }

 private:
  TExcelCell* Writable(int column, int row);  // null on column 256 or above
  TExcelCell& At(int column, int row);        // no column check
  double SumOfColumn(int column, int firstRow, int lastRow) const;

  std::map<std::pair<int, int>, TExcelCell> m_cells;  // (row, column)
  std::map<int, double> m_widths;                     // column -> width in characters
  std::set<int> m_autoFit;                            // columns sized to their content
  QString m_fileName;
  QString m_error;
  Opener m_opener;
  bool m_connected = false;
  bool m_opened = false;  // the last Show handed the file to a program
  bool m_updating = false;
  int m_columnLimit;
};

#endif  // KELVO_EXCELGRID_H
