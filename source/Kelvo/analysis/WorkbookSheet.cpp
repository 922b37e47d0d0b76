#include "WorkbookSheet.h"

#include "Kelvo.h"
#include "NumberFormat.h"

QString TSheetCell::DisplayText() const {
  switch (kind) {
    case Kind::Empty: return QString();
    case Kind::Text: return text;
    case Kind::Number:
      if (format == kFormatPercent) return kelvo::FormatNumber(number * 100, QStringLiteral("%.2f")) + '%';
      if (format == kFormatInteger) return kelvo::FormatNumber(number, QStringLiteral("0"));
      if (format == kFormatBracketAmount) return TWorkbookSheet::FormatSummary(false, number);
      return QString::number(number, 'g', 15);
  }
  return QString();
}

int TSheetCell::ShownFontColour() const {
  if (kind == Kind::Number && format == kFormatBracketAmount && number < 0) return kPaletteRed;
  return font;
}

void TWorkbookSheet::BeginSheet() {
  m_readOnly = false;
  // Start the storage afresh when the sheet numbers wrap (an old slot could
  // read as set) or when much of it lies unused after regrowths.
  if (++m_sheetNumber == 0 || m_unusedBytes > kMostUnusedBytes) {
    m_cells = std::pmr::vector<Line>(&m_storage);  // gives up its storage before the blocks go
    m_storage.release();
    m_unusedBytes = 0;
    m_sheetNumber = 1;
  }
  m_columns = m_rows = 0;
  m_widths.clear();
  m_widths[0] = 120;
  usedRows = usedColumns = 0;
}

TSheetCell& TWorkbookSheet::MutableCell(int col, int row) {
  m_columns = std::max(m_columns, col + 1);
  m_rows = std::max(m_rows, row + 1);
  if (m_cells.size() <= static_cast<size_t>(row)) {
    const size_t before = m_cells.capacity();
    m_cells.resize(static_cast<size_t>(row) + 1);
    if (m_cells.capacity() != before) m_unusedBytes += before * sizeof(Line);
  }
  Line& line = m_cells[static_cast<size_t>(row)];
  if (line.size() <= static_cast<size_t>(col)) {
    // Rows are mostly as wide as the sheet so far: room for that at once
    // rather than a regrowth per cell written left to right.
    if (line.capacity() <= static_cast<size_t>(col)) {
      m_unusedBytes += line.capacity() * sizeof(Slot);
      line.reserve(static_cast<size_t>(std::max(m_columns, col + 1)));
    }
    line.resize(static_cast<size_t>(col) + 1);
  }
  Slot& slot = line[static_cast<size_t>(col)];
  if (slot.sheet != m_sheetNumber) {
    slot.sheet = m_sheetNumber;
    static_cast<TSheetCell&>(slot) = TSheetCell();
  }
  return slot;
}

const TSheetCell* TWorkbookSheet::Cell(int col, int row) const {
  if (row < 0 || col < 0 || row >= m_rows) return nullptr;
  const Line& line = m_cells[static_cast<size_t>(row)];
  if (static_cast<size_t>(col) >= line.size() ||
      line[static_cast<size_t>(col)].sheet != m_sheetNumber)
    return nullptr;
  return &line[static_cast<size_t>(col)];
}

TSheetCell& TWorkbookSheet::SetText(int col, int row, const QString& text) {
  TSheetCell& c = MutableCell(col, row);
  c.kind = TSheetCell::Kind::Text;
  c.text = text;
  c.format = kFormatInteger;
  c.align = TSheetCell::Align::Left;
  return c;
}

void TWorkbookSheet::SetHeading(int col, int row, const QString& text) {
  SetText(col, row, text);
  TSheetCell& c = MutableCell(col, row);
  c.align = TSheetCell::Align::Right;
  c.bold = true;
}

void TWorkbookSheet::SetMonthHeading(int col, int row, int monthIndex) {
  SetHeading(col, row, TKelvo::PMonthToStr(monthIndex));
}

TSheetCell& TWorkbookSheet::SetNumber(int col, int row, bool percent, bool bold, double value) {
  TSheetCell& c = MutableCell(col, row);
  c.kind = TSheetCell::Kind::Number;
  c.number = value;
  c.format = percent ? kFormatPercent : kFormatBracketAmount;
  c.bold = bold;
  return c;
}

QString TWorkbookSheet::FormatSummary(bool percent, double value) {
  const QString text = kelvo::FormatNumber(std::abs(value), percent ? QStringLiteral("0.000%") : QStringLiteral(","));
  return value < 0 ? '(' + text + ')' : text;
}

void TWorkbookSheet::SetSummaryLine(const QString& label, int row, double value, bool percent) {
  SetText(0, row, label);
  MutableCell(0, row).bold = true;
  TSheetCell& c = MutableCell(1, row);
  c.kind = TSheetCell::Kind::Text;
  c.text = FormatSummary(percent, value);
  c.format = percent ? kFormatPercent : kFormatSummaryAmount;
  c.bold = true;
  c.align = TSheetCell::Align::Right;
  c.font = value < 0 ? kPaletteRed : kPaletteNone;
  FillRange(0, row, 1, row, kPalettePaleBlue, 0, 0);
}

void TWorkbookSheet::SetSummaryNotAvailable(const QString& label, int row) {
  SetSummaryLine(label, row, 0, true);
  MutableCell(1, row).text = QStringLiteral("n/a");
}

void TWorkbookSheet::SetRowLabel(const QString& label, int lastPeriodCount, int row) {
  SetText(0, row, label);
  FillRange(0, row, lastPeriodCount + 1, row, kPaletteLightYellow, 0, 0);
}

void TWorkbookSheet::AddTitle(int* row, const QString& text) {
  SetText(0, *row, text);
  TSheetCell& c = MutableCell(0, *row);
  c.fill = kPalettePaleBlue;
  c.fillPattern = 0;
  ++*row;
}

void TWorkbookSheet::FillRange(int firstCol, int firstRow, int lastCol, int lastRow, int background, int, int pattern) {
  for (int r = firstRow; r <= lastRow; ++r)
    for (int c = firstCol; c <= lastCol; ++c) {
      TSheetCell& cell = MutableCell(c, r);
      cell.fill = background;
      cell.fillPattern = pattern;
    }
}

int TWorkbookSheet::ColumnWidth(int col) const {
  auto it = m_widths.find(col);
  return it == m_widths.end() ? 80 : it->second;
}

QString TWorkbookSheet::CopyText() const {
  QString out;
  for (int r = 0; r <= usedRows; ++r) {
    for (int c = 0; c <= usedColumns; ++c) {
      if (c > 0) out += '\t';
      if (const TSheetCell* cell = Cell(c, r)) out += cell->DisplayText();
    }
    out += QStringLiteral("\r\n");
  }
  return out;
}

QColor TWorkbookSheet::PaletteColor(int index) {
  switch (index) {
    case kPaletteRed: return QColor(255, 0, 0);
    case kPaletteLightYellow: return QColor(255, 255, 153);
    case kPalettePaleBlue: return QColor(153, 204, 255);
    default: return QColor();
  }
}
