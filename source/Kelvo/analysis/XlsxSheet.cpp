#include "XlsxSheet.h"

#include <xlsxwriter.h>

#include <map>
#include <tuple>

#include "ExcelGrid.h"
#include "WorkbookSheet.h"

namespace {

// Columns from 0 below this one are saved (one short of column XFD, as the
// program's other workbooks).
constexpr int kXlsxColumns = 16383;

// What a saved cell's format is made of.
using FormatKey = std::tuple<int, int, bool, int, int>;  // number format, alignment, bold, fill, font

FormatKey KeyOf(const TSheetCell& cell) {
  // Only figures carry a number format; 23 and 24 have no picture of their
  // own (the general form).
  const int format = cell.kind == TSheetCell::Kind::Number ? cell.format : kFormatGeneral;
  return {format, int(cell.align), cell.bold, cell.fill, cell.font};
}

lxw_format* MakeFormat(lxw_workbook* book, const FormatKey& key) {
  const auto [number, align, bold, fill, font] = key;
  lxw_format* f = workbook_add_format(book);
  if (number == kFormatPercent) format_set_num_format(f, "0.00%");
  if (number == kFormatInteger) format_set_num_format(f, "0");
  if (number == kFormatBracketAmount) format_set_num_format(f, kBracketAmountPicture);
  if (align == int(TSheetCell::Align::Left)) format_set_align(f, LXW_ALIGN_LEFT);
  if (align == int(TSheetCell::Align::Right)) format_set_align(f, LXW_ALIGN_RIGHT);
  if (bold) format_set_bold(f);
  // The sheet's palette indexes count from 0 (kPaletteNone, -1, is none),
  // the file's from 1.
  SetPaletteColours(f, font + 1, fill + 1);
  return f;
}

bool IsPlain(const TSheetCell& cell) {
  return cell.align == TSheetCell::Align::General && !cell.bold && cell.fill == kPaletteNone &&
         cell.font == kPaletteNone;
}

}  // namespace

bool SaveSheetAsXlsx(const TWorkbookSheet& sheet, const QString& path) {
  // In the library's constant-memory mode each row goes to the file as the
  // next one starts: ForEachCell walks the cells row by row.
  TXlsxScratchBook file(path, true);
  lxw_workbook* book = file.Book();
  if (!book) return false;
  lxw_worksheet* ws = workbook_add_worksheet(book, nullptr);
  const int cols = std::min(sheet.ColumnCount(), kXlsxColumns);
  for (int c = 0; c < cols; ++c)
    worksheet_set_column(ws, lxw_col_t(c), lxw_col_t(c), std::max(1.0, (sheet.ColumnWidth(c) - 5) / 7.0), nullptr);

  std::map<FormatKey, lxw_format*> formats;
  FormatKey lastKey{};
  lxw_format* last = nullptr;
  QByteArray utf8;
  sheet.ForEachCell([&](int c, int r, const TSheetCell& cell) {
    if (c >= kXlsxColumns) return;
    const bool blank = cell.kind == TSheetCell::Kind::Empty ||
                       (cell.kind == TSheetCell::Kind::Text && cell.text.isEmpty());
    if (blank && IsPlain(cell)) return;  // nothing to save
    const FormatKey key = KeyOf(cell);
    if (!last || key != lastKey) {
      auto it = formats.find(key);
      if (it == formats.end()) it = formats.emplace(key, MakeFormat(book, key)).first;
      last = it->second;
      lastKey = key;
    }
    const lxw_row_t row = lxw_row_t(r);
    const lxw_col_t col = lxw_col_t(c);
    if (blank) {
      worksheet_write_blank(ws, row, col, last);
    } else if (cell.kind == TSheetCell::Kind::Text) {
      utf8 = cell.text.toUtf8();
      worksheet_write_string(ws, row, col, utf8.constData(), last);
    } else {
      worksheet_write_number(ws, row, col, cell.number, last);
    }
  });

  QString error;
  return file.Save(&error);
}
