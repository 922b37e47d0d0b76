#include "XlsxSheet.h"

#include <xlsxwriter.h>

#include <QFile>
#include <QTemporaryDir>
#include <map>
#include <tuple>
#include <vector>

#include "SafeFile.h"
#include "WorkbookSheet.h"

namespace {

uint32_t Rgb(int paletteIndex) {
  const QColor c = TWorkbookSheet::PaletteColor(paletteIndex);
  return (static_cast<uint32_t>(c.red()) << 16) | (static_cast<uint32_t>(c.green()) << 8) |
         static_cast<uint32_t>(c.blue());
}

// One lxw_format per distinct cell style, made on first use.
class FormatCache {
 public:
  explicit FormatCache(lxw_workbook* book) : m_book(book) {}
  lxw_format* For(const TSheetCell& c) {
    // Formats 23 and 24 have no picture of their own: written in the general form.
    const int format = (c.format == kFormatInteger && c.kind != TSheetCell::Kind::Number) ||
                               c.format == kFormatSummaryAmount || c.format == kFormatAmount
                           ? kFormatGeneral
                           : c.format;
    const auto key = std::make_tuple(format, c.bold, static_cast<int>(c.align), c.fill, c.font);
    auto it = m_formats.find(key);
    if (it != m_formats.end()) return it->second;
    lxw_format* f = workbook_add_format(m_book);
    if (format != kFormatGeneral) format_set_num_format_index(f, static_cast<uint8_t>(format));
    if (c.bold) format_set_bold(f);
    if (c.align == TSheetCell::Align::Left) format_set_align(f, LXW_ALIGN_LEFT);
    if (c.align == TSheetCell::Align::Right) format_set_align(f, LXW_ALIGN_RIGHT);
    if (c.fill != kPaletteNone) {
      format_set_pattern(f, LXW_PATTERN_SOLID);
      format_set_bg_color(f, Rgb(c.fill));
    }
    if (c.font != kPaletteNone) format_set_font_color(f, Rgb(c.font));
    m_formats.emplace(key, f);
    return f;
  }

 private:
  lxw_workbook* m_book;
  std::map<std::tuple<int, bool, int, int, int>, lxw_format*> m_formats;
};

bool WriteXlsx(const TWorkbookSheet& sheet, const QByteArray& file, const QByteArray& sheetName) {
  lxw_workbook* book = workbook_new(file.constData());
  if (!book) return false;
  lxw_worksheet* ws = workbook_add_worksheet(book, sheetName.constData());
  bool ok = ws != nullptr;
  FormatCache formats(book);
  const int cols = sheet.ColumnCount(), rows = sheet.RowCount();
  for (int c = 0; ok && c < cols; ++c)
    ok = worksheet_set_column_pixels(ws, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c),
                                     static_cast<uint32_t>(sheet.ColumnWidth(c)), nullptr) == LXW_NO_ERROR;
  for (int r = 0; ok && r < rows; ++r) {
    for (int c = 0; ok && c < cols; ++c) {
      const TSheetCell* cell = sheet.Cell(c, r);
      if (!cell) continue;
      lxw_format* f = formats.For(*cell);
      const auto row = static_cast<lxw_row_t>(r);
      const auto col = static_cast<lxw_col_t>(c);
      switch (cell->kind) {
        case TSheetCell::Kind::Empty: ok = worksheet_write_blank(ws, row, col, f) == LXW_NO_ERROR; break;
        case TSheetCell::Kind::Text:
          ok = worksheet_write_string(ws, row, col, cell->text.toUtf8().constData(), f) == LXW_NO_ERROR;
          break;
        case TSheetCell::Kind::Number: ok = worksheet_write_number(ws, row, col, cell->number, f) == LXW_NO_ERROR; break;
      }
    }
  }
  const bool closed = workbook_close(book) == LXW_NO_ERROR;  // frees the workbook in every case
  return ok && closed;
}

}  // namespace

bool SaveSheetAsXlsx(const TWorkbookSheet& sheet, const QString& path, const QString& sheetName) {
  // libxlsxwriter writes a file of its own; it is made in a private folder
  // and its bytes then go through the safe save.
  QTemporaryDir temp;
  if (!temp.isValid()) return false;
  const QString scratch = temp.filePath(QStringLiteral("book.xlsx"));
  if (!WriteXlsx(sheet, QFile::encodeName(scratch), sheetName.toUtf8())) return false;
  QFile made(scratch);
  if (!made.open(QIODevice::ReadOnly)) return false;
  const QByteArray bytes = made.readAll();
  return SafeFile::WriteFile(QFile::encodeName(path).toStdString(),
                             std::span(reinterpret_cast<const unsigned char*>(bytes.constData()),
                                       static_cast<size_t>(bytes.size())));
}
