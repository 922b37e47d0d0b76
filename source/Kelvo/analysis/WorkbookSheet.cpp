/*
 * Turns cell operations into compact row storage and back. A setter reads the cell's present
 * style, changes the fields it governs, and hands style and value to Put, which swaps the style
 * for an index and stores both in the row. Texts take the same route: their index travels as the
 * cell's value, so the kind in the style decides how that value is read. Cell reverses this
 * through Assemble, and the display and clipboard text build on Cell. The style and text tables
 * only grow until BeginSheet empties them together with the cells that index them.
 */
#include "WorkbookSheet.h"

#include <limits>
#include <stdexcept>

#include "Kelvo.h"
#include "NumberFormat.h"

QString TSheetCell::DisplayText() const {
  switch (kind) {
    case Kind::Empty: return QString();
    case Kind::Text: return text;
    case Kind::Number:
      // The cell holds a fraction: 0.05 shows as 5.00%.
      if (format == kFormatPercent) return kelvo::FormatNumber(number * 100, QStringLiteral("%.2f")) + '%';
      if (format == kFormatInteger) return kelvo::FormatNumber(number, QStringLiteral("0"));
      if (format == kFormatBracketAmount) return TWorkbookSheet::FormatSummary(false, number);
      return QString::number(number, 'g', 15);
  }
  return QString();
}

// Summary lines are Text cells, so their red comes from the stored font; only real numbers get it
// from their sign here.
int TSheetCell::ShownFontColour() const {
  if (kind == Kind::Number && format == kFormatBracketAmount && number < 0) return kPaletteRed;
  return font;
}

void TWorkbookSheet::BeginSheet() {
  m_readOnly = false;
  m_cells = {};  // gives the storage back: a long sheet may be followed by a short one
  // Slot 0 stands for kUnset, so the table must never be empty: StyleOf looks there for unset
  // cells.
  m_styles.assign(1, Style());
  m_styleIndex.clear();
  // Without this reset, Intern could return an index into the table just emptied.
  m_lastIndex = kUnset;
  m_texts = {};
  m_textIndex.clear();
  m_columns = m_rows = 0;
  m_widths.clear();
  m_widths[0] = 120;
  usedRows = usedColumns = 0;
}

size_t TWorkbookSheet::StyleHash::operator()(const Style& s) const {
  // Going through uint16_t turns kPaletteNone (-1) into 65535 instead of a sign-extended 64-bit
  // value. The final shift folds high bits into the low ones.
  uint64_t h = uint16_t(s.format);
  for (uint64_t part : {uint64_t(uint16_t(s.fill)), uint64_t(uint16_t(s.fillPattern)), uint64_t(uint16_t(s.font)),
                        uint64_t(s.kind), uint64_t(s.bold), uint64_t(s.align)})
    h = h * 0x9E3779B97F4A7C15ull + part;
  return size_t(h ^ (h >> 29));
}

TWorkbookSheet::StyleIndex TWorkbookSheet::Intern(const Style& style) {
  if (m_lastIndex != kUnset && style == m_lastStyle) return m_lastIndex;
  auto it = m_styleIndex.find(style);
  if (it == m_styleIndex.end()) {
    // At 65,536 entries the next index would wrap to 0, which is kUnset. Throwing before either
    // container changes keeps map and table in step.
    if (m_styles.size() > std::numeric_limits<StyleIndex>::max())
      throw std::length_error("the sheet holds more cell styles than it can keep");
    // Even a default style gets an index of 1 or more, because the placeholder is not in the map;
    // a written cell therefore never looks unset.
    it = m_styleIndex.emplace(style, static_cast<StyleIndex>(m_styles.size())).first;
    m_styles.push_back(style);
  }
  m_lastStyle = style;
  m_lastIndex = it->second;
  return it->second;
}

// Overwriting a cell does not drop its old text from the table, so indexes held by other cells
// stay valid.
double TWorkbookSheet::TextValue(const QString& text) {
  auto it = m_textIndex.constFind(text);
  if (it == m_textIndex.constEnd()) {
    it = m_textIndex.insert(text, static_cast<uint32_t>(m_texts.size()));
    m_texts.push_back(text);
  }
  return static_cast<double>(*it);
}

// The reference holds only until a later call adds rows, since that may move the lines.
TWorkbookSheet::Line& TWorkbookSheet::Reach(int col, int row) {
  m_columns = std::max(m_columns, col + 1);
  m_rows = std::max(m_rows, row + 1);
  if (m_cells.size() <= static_cast<size_t>(row)) m_cells.resize(static_cast<size_t>(row) + 1);
  Line& line = m_cells[static_cast<size_t>(row)];
  const size_t need = static_cast<size_t>(col) + 1;
  if (line.styles.size() < need) {
    if (line.styles.capacity() < need) {
      // In a sheet 50 columns wide, a new row first written at column 3 reserves 50 places but is
      // sized to 4.
      const size_t room = std::max(static_cast<size_t>(m_columns), need);
      line.values.reserve(room);
      line.styles.reserve(room);
    }
    line.values.resize(need, 0.0);
    // Columns skipped on the way are marked unset, so Cell and ForEachCell pass over them.
    line.styles.resize(need, kUnset);
  }
  return line;
}

TWorkbookSheet::Style TWorkbookSheet::StyleOf(int col, int row) const {
  if (row < 0 || col < 0 || static_cast<size_t>(row) >= m_cells.size()) return Style();
  const Line& line = m_cells[static_cast<size_t>(row)];
  return static_cast<size_t>(col) < line.styles.size() ? m_styles[line.styles[static_cast<size_t>(col)]] : Style();
}

double TWorkbookSheet::ValueOf(int col, int row) const {
  if (row < 0 || col < 0 || static_cast<size_t>(row) >= m_cells.size()) return 0;
  const Line& line = m_cells[static_cast<size_t>(row)];
  return static_cast<size_t>(col) < line.values.size() ? line.values[static_cast<size_t>(col)] : 0;
}

void TWorkbookSheet::Put(int col, int row, const Style& style, double value) {
  // Interning comes first: if it throws, neither the cell nor the sheet's extent has changed.
  const StyleIndex index = Intern(style);
  Line& line = Reach(col, row);
  line.styles[static_cast<size_t>(col)] = index;
  line.values[static_cast<size_t>(col)] = value;
}

// The caller must have checked that col lies within the line.
TSheetCell TWorkbookSheet::Assemble(const Line& line, size_t col) const {
  const Style& s = m_styles[line.styles[col]];
  TSheetCell c;
  c.format = s.format;
  c.fill = s.fill;
  c.fillPattern = s.fillPattern;
  c.font = s.font;
  c.kind = s.kind;
  c.bold = s.bold;
  c.align = s.align;
  if (s.kind == TSheetCell::Kind::Text)
    c.text = m_texts[static_cast<size_t>(line.values[col])];
  else
    c.number = line.values[col];
  return c;
}

std::optional<TSheetCell> TWorkbookSheet::Cell(int col, int row) const {
  if (row < 0 || col < 0 || static_cast<size_t>(row) >= m_cells.size()) return std::nullopt;
  const Line& line = m_cells[static_cast<size_t>(row)];
  if (static_cast<size_t>(col) >= line.styles.size() || line.styles[static_cast<size_t>(col)] == kUnset)
    return std::nullopt;
  return Assemble(line, static_cast<size_t>(col));
}

void TWorkbookSheet::SetCell(int col, int row, const TSheetCell& cell) {
  Style s;
  s.format = cell.format;
  s.fill = cell.fill;
  s.fillPattern = cell.fillPattern;
  s.font = cell.font;
  s.kind = cell.kind;
  s.bold = cell.bold;
  s.align = cell.align;
  Put(col, row, s, cell.kind == TSheetCell::Kind::Text ? TextValue(cell.text) : cell.number);
}

void TWorkbookSheet::SetText(int col, int row, const QString& text) {
  Style s = StyleOf(col, row);
  s.kind = TSheetCell::Kind::Text;
  // Replaces any percent or amount format left by an earlier number; the text itself shows
  // unformatted.
  s.format = kFormatInteger;
  s.align = TSheetCell::Align::Left;
  Put(col, row, s, TextValue(text));
}

void TWorkbookSheet::SetBold(int col, int row, bool bold) {
  Style s = StyleOf(col, row);
  s.bold = bold;
  // The raw value goes back with its kind unchanged, so a Text cell keeps its text index and a
  // number its exact value.
  Put(col, row, s, ValueOf(col, row));
}

void TWorkbookSheet::SetHeading(int col, int row, const QString& text) {
  Style s = StyleOf(col, row);
  s.kind = TSheetCell::Kind::Text;
  s.format = kFormatInteger;
  s.align = TSheetCell::Align::Right;
  s.bold = true;
  Put(col, row, s, TextValue(text));
}

void TWorkbookSheet::SetMonthHeading(int col, int row, int monthIndex) {
  SetHeading(col, row, TKelvo::PMonthToStr(monthIndex));
}

// With percent, value is a fraction, unlike in FormatSummary. Alignment is left alone, so a cell
// that held text before stays left-aligned.
void TWorkbookSheet::SetNumber(int col, int row, bool percent, bool bold, double value) {
  Style s = StyleOf(col, row);
  s.kind = TSheetCell::Kind::Number;
  s.format = percent ? kFormatPercent : kFormatBracketAmount;
  s.bold = bold;
  Put(col, row, s, value);
}

QString TWorkbookSheet::FormatSummary(bool percent, double value) {
  const QString text = kelvo::FormatNumber(std::abs(value), percent ? QStringLiteral("0.000%") : QStringLiteral(","));
  // The sign is tested before rounding, so a small negative amount that rounds to zero still gets
  // brackets.
  return value < 0 ? '(' + text + ')' : text;
}

void TWorkbookSheet::SetSummaryLine(const QString& label, int row, double value, bool percent) {
  SetText(0, row, label);
  SetBold(0, row, true);
  // The figure is stored as finished text: reading the cell back gives number 0, and the format
  // set here does not alter what is shown.
  EditCell(1, row, [&](TSheetCell& c) {
    c.kind = TSheetCell::Kind::Text;
    c.text = FormatSummary(percent, value);
    c.format = percent ? kFormatPercent : kFormatSummaryAmount;
    c.bold = true;
    c.align = TSheetCell::Align::Right;
    c.font = value < 0 ? kPaletteRed : kPaletteNone;
  });
  FillRange(0, row, 1, row, kPalettePaleBlue, 0, 0);
}

void TWorkbookSheet::SetSummaryNotAvailable(const QString& label, int row) {
  // The zero only serves to obtain the label, fill and styling without red; its text is then
  // replaced.
  SetSummaryLine(label, row, 0, true);
  EditCell(1, row, [](TSheetCell& c) { c.text = QStringLiteral("n/a"); });
}

void TWorkbookSheet::SetRowLabel(const QString& label, int lastPeriodCount, int row) {
  SetText(0, row, label);
  // The last column is inclusive: a count of 12 fills columns 0 to 13.
  FillRange(0, row, lastPeriodCount + 1, row, kPaletteLightYellow, 0, 0);
}

// On return *row is the line below the title, ready for the next entry.
void TWorkbookSheet::AddTitle(int* row, const QString& text) {
  SetText(0, *row, text);
  FillRange(0, *row, 0, *row, kPalettePaleBlue, 0, 0);
  ++*row;
}

// Both ends are inclusive, and a last before its first fills nothing. Cells never set become set
// Empty cells, so filling can widen the sheet's extent. The foreground argument is ignored.
void TWorkbookSheet::FillRange(int firstCol, int firstRow, int lastCol, int lastRow, int background, int, int pattern) {
  for (int r = firstRow; r <= lastRow; ++r)
    for (int c = firstCol; c <= lastCol; ++c) {
      Style s = StyleOf(c, r);
      s.fill = static_cast<int16_t>(background);
      s.fillPattern = static_cast<int16_t>(pattern);
      Put(c, r, s, ValueOf(c, r));
    }
}

int TWorkbookSheet::ColumnWidth(int col) const {
  auto it = m_widths.find(col);
  return it == m_widths.end() ? 80 : it->second;
}

QString TWorkbookSheet::CopyText() const {
  QString out;
  // With usedRows 2 and usedColumns 3 this gives three lines of four fields; unset cells stay
  // empty between their tabs, so columns keep their places. Straight after BeginSheet the result
  // is a single line break.
  for (int r = 0; r <= usedRows; ++r) {
    for (int c = 0; c <= usedColumns; ++c) {
      if (c > 0) out += '\t';
      if (const std::optional<TSheetCell> cell = Cell(c, r)) out += cell->DisplayText();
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
    // An index not listed, kPaletteNone included, gives an invalid QColor, which callers can
    // detect with isValid.
    default: return QColor();
  }
}
