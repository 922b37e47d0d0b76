/*
 * Keeps a sheet as a map of typed cells and turns it into an .xlsx file only when SaveAs runs. The
 * single-cell setters reach their cell through Writable, which ignores positions out of range; the
 * range setters use At, which checks nothing, and both create the cell on first use. SaveAs walks
 * the map, gives cells of equal look one shared format and passes the book to TXlsxScratchBook,
 * which finishes it in a scratch file before the target is replaced. Show saves under the name
 * that Connect reserved, so Connect comes first.
 */
#include "ExcelGrid.h"

#include <xlsxwriter.h>

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QUrl>
#include <algorithm>
#include <cmath>

#include "ExcelUtils.h"
#include "FileUtil.h"

namespace {

// The spreadsheet's standard 56-colour palette (index 1 to 56); index 15 is
// the light grey of heading rows, 36 the light yellow and 37 the pale blue
// of the cash-flow workbook.
constexpr lxw_color_t kPalette[57] = {
    0,        0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF, 0x800000,
    0x008000, 0x000080, 0x808000, 0x800080, 0x008080, 0xC0C0C0, 0x808080, 0x9999FF, 0x993366, 0xFFFFCC,
    0xCCFFFF, 0x660066, 0xFF8080, 0x0066CC, 0xCCCCFF, 0x000080, 0xFF00FF, 0xFFFF00, 0x00FFFF, 0x800080,
    0x800000, 0x008080, 0x0000FF, 0x00CCFF, 0xCCFFFF, 0xCCFFCC, 0xFFFF99, 0x99CCFF, 0xFF99CC, 0xCC99FF,
    0xFFCC99, 0x3366FF, 0x33CCCC, 0x99CC00, 0xFFCC00, 0xFF9900, 0xFF6600, 0x666699, 0x969696, 0x003366,
    0x339966, 0x003300, 0x333300, 0x993300, 0x993366, 0x333399, 0x333333};
constexpr int kPaletteSize = 56;

// Column number from letters ("J" -> 10, "AA" -> 27); 0 when not letters.
int ColumnNumber(const QString& letters) {
  int n = 0;
  for (QChar c : letters) {
    if (c < QLatin1Char('A') || c > QLatin1Char('Z')) return 0;
    // Letters are digits 1 to 26 without a zero, so "AA" is 1 * 26 + 1 = 27. Empty text gives 0 as
    // well.
    n = n * 26 + (c.unicode() - 'A' + 1);
  }
  return n;
}

// Decimals a number format shows ("#0.00" -> 2, "0.000%" -> 3 after the
// percent scaling); used only to size columns.
QString DisplayText(const TExcelCell& cell) {
  // Only the length of the result counts: SaveAs measures it to size auto-fit columns. A text cell
  // is represented by its longest line, since the column need hold no more than that.
  switch (cell.kind) {
    case TExcelCell::Kind::Text: {
      qsizetype longest = 0;
      for (const QString& line : cell.text.split(QLatin1Char('\n'))) longest = std::max(longest, line.size());
      return QString(longest, QLatin1Char('x'));
    }
    case TExcelCell::Kind::Date:
      return QStringLiteral("dd/mm/yyyy");
    case TExcelCell::Kind::Number:
    case TExcelCell::Kind::Formula: {
      const QString& f = cell.numberFormat;
      const bool percent = f.endsWith(QLatin1Char('%'));
      const qsizetype dot = f.indexOf(QLatin1Char('.'));
      // Counts what follows the point, less a closing "%": "#0.00" gives 5 - 2 - 1 = 2 and
      // "0.000%" gives 6 - 1 - 1 - 1 = 3. A format without a point shows no decimals, and a cell
      // without a format is measured with two.
      const int decimals = dot < 0 ? 0 : static_cast<int>(f.size() - dot - 1 - (percent ? 1 : 0));
      QString s = QString::number(percent ? cell.number * 100 : cell.number, 'f', f.isEmpty() ? 2 : decimals);
      // A generous guess: the length also counts sign, point and decimals, so "123" is given one
      // separator and "1234567" two.
      if (f.contains(QLatin1Char(','))) s += QString(s.size() / 3, QLatin1Char(','));
      return percent ? s + QLatin1Char('%') : s;
    }
    case TExcelCell::Kind::Empty:
      break;
  }
  return QString();
}

}  // namespace

TExcelGrid::TExcelGrid(int columnLimit)
    : m_opener([](const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }),
      m_columnLimit(columnLimit) {}

bool TExcelGrid::Connect(const QString& folder) {
  if (m_connected) return false;
  QTemporaryFile file(QDir(folder).filePath(QStringLiteral("Schedule-XXXXXX.xlsx")));
  // The file must outlive this local object, or the reserved name would be free again when Connect
  // returns.
  file.setAutoRemove(false);
  if (!file.open()) {
    m_error = file.errorString();
    return false;
  }
  m_fileName = file.fileName();  // the name is reserved; Show fills the file
  file.close();
  // Disconnect leaves the buffer filled, so a new workbook has to empty it here.
  m_cells.clear();
  m_widths.clear();
  m_autoFit.clear();
  m_connected = true;
  return true;
}

void TExcelGrid::CloseWorkbook(bool save) {
  if (save && !m_fileName.isEmpty()) SaveAs(m_fileName);
  // This removes the file that Connect reserved, even when Show has filled it meanwhile.
  if (!save && !m_fileName.isEmpty()) QFile::remove(m_fileName);
  m_cells.clear();
  m_connected = false;
}

bool TExcelGrid::Show() {
  // Cleared before the save, so that a failed write does not leave the answer of an earlier Show.
  // The return value speaks for the write alone; a refusal by the opener shows only in Opened().
  m_opened = false;
  if (!SaveAs(m_fileName)) return false;
  m_opened = m_opener(m_fileName);
  return true;
}

void SetPaletteColours(lxw_format* format, int fontIndex, int fillIndex) {
  // Entry 0 of the table is a filler, so both checks start at 1 and a cell with index 0 keeps the
  // default look.
  if (fontIndex >= 1 && fontIndex <= kPaletteSize) format_set_font_color(format, kPalette[fontIndex]);
  if (fillIndex >= 1 && fillIndex <= kPaletteSize) {
    format_set_pattern(format, LXW_PATTERN_SOLID);
    format_set_bg_color(format, kPalette[fillIndex]);
  }
}

TXlsxScratchBook::TXlsxScratchBook(const QString& path, bool constantMemory)
    : m_path(path), m_scratch(path + QStringLiteral(".part")),
      m_tmpdir(QFile::encodeName(QFileInfo(path).absolutePath())) {
  lxw_workbook_options options{};
  options.constant_memory = constantMemory ? LXW_TRUE : LXW_FALSE;
  // The option is a bare pointer, so it points into a member and not into a temporary that ends
  // with the statement.
  options.tmpdir = m_tmpdir.data();
  m_book = workbook_new_opt(QFile::encodeName(m_scratch).constData(), &options);
}

TXlsxScratchBook::~TXlsxScratchBook() {
  // Save sets m_book to null, so a saved book is not closed twice. Closing writes the scratch
  // file, hence the removal after it.
  if (m_book) workbook_close(m_book);
  QFile::remove(m_scratch);
}

bool TXlsxScratchBook::Save(QString* error) {
  if (!m_book) {
    *error = QStringLiteral("Unable to create ") + m_scratch;
    return false;
  }
  // The library frees the book even when closing reports an error, so the pointer is dropped at
  // once, and Save can succeed only once per object.
  const lxw_error err = workbook_close(m_book);
  m_book = nullptr;
  QByteArray bytes;
  // The order protects the old file: the target is written only after the library closed without
  // error and the scratch file was read whole.
  const bool ok =
      err == LXW_NO_ERROR && kelvo::ReadWholeFile(m_scratch, &bytes) && kelvo::WriteFileAtomically(m_path, bytes);
  QFile::remove(m_scratch);
  if (!ok)
    *error = err != LXW_NO_ERROR ? QString::fromUtf8(lxw_strerror(err)) : QStringLiteral("Unable to write ") + m_path;
  return ok;
}

// The key puts the row first, so walking the map goes row by row and left to right. Asking for a
// missing cell creates an empty one.
TExcelCell& TExcelGrid::At(int column, int row) { return m_cells[{row, column}]; }

TExcelCell* TExcelGrid::Writable(int column, int row) {
  // The limit itself is already out of reach: with 256 the last usable column is 255. Past this
  // check the cell is created, so a setter that only formats leaves an Empty cell behind.
  if (column >= m_columnLimit || column < 1 || row < 1) return nullptr;
  return &At(column, row);
}

// Looks up without creating, so that reading adds no cells to the file.
const TExcelCell* TExcelGrid::Cell(int column, int row) const {
  auto it = m_cells.find({row, column});
  return it == m_cells.end() ? nullptr : &it->second;
}

double TExcelGrid::ColumnWidth(int column) const {
  auto it = m_widths.find(column);
  return it == m_widths.end() ? 0 : it->second;
}

void TExcelGrid::SetCell(int column, int row, const QString& text) {
  if (TExcelCell* c = Writable(column, row)) {
    // The kind alone decides which field SaveAs writes; formats already set on the cell stay when
    // its content changes.
    c->kind = text.isEmpty() ? TExcelCell::Kind::Empty : TExcelCell::Kind::Text;
    c->text = text;
  }
}

void TExcelGrid::SetNumber(int column, int row, double value) {
  if (TExcelCell* c = Writable(column, row)) {
    c->kind = TExcelCell::Kind::Number;
    c->number = value;
    c->text.clear();
  }
}

void TExcelGrid::SetDate(int column, int row, const QDate& date) {
  if (TExcelCell* c = Writable(column, row)) {
    c->kind = date.isValid() ? TExcelCell::Kind::Date : TExcelCell::Kind::Empty;
    c->date = date;
    c->text.clear();
  }
}

void TExcelGrid::SetFormula(int column, int row, const QString& formula) {
  if (TExcelCell* c = Writable(column, row)) {
    c->kind = TExcelCell::Kind::Formula;
    c->text = formula;
    c->number = 0;
    // Only a sum over one column is worked out, from what the cells hold now: fill the range
    // before the formula, since later changes do not refresh the result. With 10 in K2 and 5 in
    // K3, "=SUM(K2:K3)" keeps 15; any other formula keeps 0.
    static const QRegularExpression sum(QStringLiteral("^=SUM\\(([A-Z]+)(\\d+):([A-Z]+)(\\d+)\\)$"));
    const QRegularExpressionMatch m = sum.match(formula);
    if (m.hasMatch() && m.captured(1) == m.captured(3))
      c->number = SumOfColumn(ColumnNumber(m.captured(1)), m.captured(2).toInt(), m.captured(4).toInt());
  }
}

double TExcelGrid::SumOfColumn(int column, int firstRow, int lastRow) const {
  // Cached formula results count like numbers, so a sum over sums works. Texts, dates and missing
  // cells add nothing, and a range whose last row precedes its first gives 0.
  double sum = 0;
  for (int r = firstRow; r <= lastRow; ++r)
    if (const TExcelCell* c = Cell(column, r))
      if (c->kind == TExcelCell::Kind::Number || c->kind == TExcelCell::Kind::Formula) sum += c->number;
  return sum;
}

void TExcelGrid::SetNumberFormat(int column, int row, const QString& format) {
  if (TExcelCell* c = Writable(column, row)) c->numberFormat = format;
}

void TExcelGrid::SetAlignment(int column, int row, int kind) {
  // Any other kind becomes 3, for which SaveAs sets no alignment, just as for the unset -1.
  if (TExcelCell* c = Writable(column, row)) c->alignment = (kind >= 0 && kind <= 2) ? kind : 3;
}

void TExcelGrid::SetWrapText(int column, int row, bool wrap) {
  if (TExcelCell* c = Writable(column, row)) c->wrap = wrap;
}

void TExcelGrid::SetFontSize(int column, int row, double size) {
  if (TExcelCell* c = Writable(column, row)) c->fontSize = size;
}

void TExcelGrid::SetFontStyle(int column, int row, int flags) {
  if (TExcelCell* c = Writable(column, row)) {
    if (flags & kBold) c->bold = true;
    if (flags & kItalic) c->italic = true;
    if (flags & kUnderline) c->underline = true;
  }
}

void TExcelGrid::SetColumnWidth(int column, double width) {
  if (column >= m_columnLimit || column < 1) return;
  m_widths[column] = width;
  // A column is either fixed or fitted, and the later call wins; AutoFitColumns does the reverse.
  m_autoFit.erase(column);
}

void TExcelGrid::AutoFitColumns(int firstColumn, int lastColumn) {
  // A range that reaches the limit is dropped whole, not cut short. The fitting itself waits for
  // SaveAs, so content written after this call counts too.
  if (firstColumn >= m_columnLimit || lastColumn >= m_columnLimit) return;
  for (int c = std::max(1, firstColumn); c <= lastColumn; ++c) {
    m_autoFit.insert(c);
    m_widths.erase(c);
  }
}

void TExcelGrid::SetRangeColor(int column1, int row1, int colorIndex, int row2, int column2) {
  // Each cell of the range is created, which is how blank cells get their fill. Rows and columns
  // must be at least 1, because SaveAs subtracts 1 from both for the library, which counts from 0.
  for (int r = row1; r <= row2; ++r)
    for (int c = column1; c <= column2; ++c) At(c, r).colorIndex = colorIndex;
}

void TExcelGrid::SetFontColor(int column, int row, int colorIndex) {
  if (TExcelCell* c = Writable(column, row)) c->fontColorIndex = colorIndex;
}

void TExcelGrid::SetRangeSmallFont(int column1, int row1, int row2, int column2) {
  for (int r = row1; r <= row2; ++r)
    for (int c = column1; c <= column2; ++c) At(c, r).fontSize = 8;
}

void TExcelGrid::TopBorder(int row, int firstColumn, int lastColumn) {
  for (int c = firstColumn; c <= lastColumn; ++c) At(c, row).topBorder = true;
}

void TExcelGrid::LeftBorder(int column, int firstRow, int lastRow) {
  for (int r = firstRow; r <= lastRow; ++r) At(column, r).leftBorder = true;
}

bool TExcelGrid::SaveAs(const QString& path) {
  m_error.clear();
  TXlsxScratchBook file(path, false);
  lxw_workbook* book = file.Book();
  // With no book, Save only puts the reason in m_error and returns false.
  if (!book) return file.Save(&m_error);
  lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);

  std::map<QString, lxw_format*> formats;
  auto formatOf = [&](const TExcelCell& c) -> lxw_format* {
    // Each field that shapes the format is part of the key; one left out would give a cell the
    // look of whichever cell came first. The date flag belongs here because an unformatted date
    // gets a default format below and an unformatted number does not.
    QString key = QStringLiteral("%1|%2|%3|%4|%5%6%7|%8%9|%10|%11|%12")
                      .arg(c.numberFormat)
                      .arg(c.alignment)
                      .arg(c.wrap)
                      .arg(c.fontSize)
                      .arg(c.bold)
                      .arg(c.italic)
                      .arg(c.underline)
                      .arg(c.topBorder)
                      .arg(c.leftBorder)
                      .arg(c.colorIndex)
                      .arg(c.kind == TExcelCell::Kind::Date)
                      .arg(c.fontColorIndex);
    auto it = formats.find(key);
    if (it != formats.end()) return it->second;
    lxw_format* f = workbook_add_format(book);
    QString numberFormat = c.numberFormat;
    // Without a date format the spreadsheet would show the bare day number.
    if (numberFormat.isEmpty() && c.kind == TExcelCell::Kind::Date) numberFormat = QStringLiteral("dd/mm/yyyy");
    if (!numberFormat.isEmpty()) format_set_num_format(f, numberFormat.toUtf8().constData());
    switch (c.alignment) {
      case 0: format_set_align(f, LXW_ALIGN_LEFT); break;
      case 1: format_set_align(f, LXW_ALIGN_RIGHT); break;
      case 2: format_set_align(f, LXW_ALIGN_CENTER); break;
      default: break;
    }
    if (c.wrap) format_set_text_wrap(f);
    if (c.fontSize > 0) format_set_font_size(f, c.fontSize);
    if (c.bold) format_set_bold(f);
    if (c.italic) format_set_italic(f);
    if (c.underline) format_set_underline(f, LXW_UNDERLINE_SINGLE);
    if (c.topBorder) format_set_top(f, LXW_BORDER_THIN);
    if (c.leftBorder) format_set_left(f, LXW_BORDER_THIN);
    SetPaletteColours(f, c.fontColorIndex, c.colorIndex);
    formats.emplace(key, f);
    return f;
  };

  std::map<int, qsizetype> contentWidth;  // column -> characters
  for (const auto& [key, c] : m_cells) {
    const lxw_row_t row = static_cast<lxw_row_t>(key.first - 1);
    const lxw_col_t col = static_cast<lxw_col_t>(key.second - 1);
    lxw_format* f = formatOf(c);
    switch (c.kind) {
      case TExcelCell::Kind::Text:
        worksheet_write_string(sheet, row, col, c.text.toUtf8().constData(), f);
        break;
      case TExcelCell::Kind::Number:
        worksheet_write_number(sheet, row, col, c.number, f);
        break;
      case TExcelCell::Kind::Date: {
        lxw_datetime dt{c.date.year(), static_cast<uint8_t>(c.date.month()), static_cast<uint8_t>(c.date.day()),
                        0, 0, 0};
        worksheet_write_datetime(sheet, row, col, &dt, f);
        break;
      }
      case TExcelCell::Kind::Formula:
        worksheet_write_formula_num(sheet, row, col, c.text.toUtf8().constData(), f, c.number);
        break;
      case TExcelCell::Kind::Empty:
        // A blank is written for the sake of its format, such as a fill or a border line.
        worksheet_write_blank(sheet, row, col, f);
        break;
    }
    // Wrapped cells do not widen a column, as their text can break into lines. Widths are counted
    // in characters of 11 points: a date of 10 characters at 8 points needs 10 * 8 / 11 = 7.27,
    // rounded up to 8.
    if (m_autoFit.count(key.second) && !c.wrap) {
      const double scale = c.fontSize > 0 ? c.fontSize / 11.0 : 1.0;
      const auto chars = static_cast<qsizetype>(std::ceil(DisplayText(c).size() * scale));
      contentWidth[key.second] = std::max(contentWidth[key.second], chars);
    }
  }
  for (int column : m_autoFit) {
    // A count of 8 characters becomes 8 * 1.1 + 1 = 9.8. A fitted column with nothing to measure
    // gets 8.43.
    const double width = std::max(8.43, static_cast<double>(contentWidth[column]) * 1.1 + 1);
    worksheet_set_column(sheet, static_cast<lxw_col_t>(column - 1), static_cast<lxw_col_t>(column - 1), width,
                         nullptr);
  }
  for (const auto& [column, width] : m_widths)
    worksheet_set_column(sheet, static_cast<lxw_col_t>(column - 1), static_cast<lxw_col_t>(column - 1), width,
                         nullptr);

  // Closing the book also frees its sheet and formats, so none of those pointers may be used
  // afterwards.
  return file.Save(&m_error);
}
