/*
 * Presents a worksheet to Qt views: each query reads its cell from the sheet afresh, so the model
 * keeps no copy, and typed text goes back through the sheet's own edit call. Code that changes the
 * sheet by another route must call Refresh afterwards, since only setData announces its change.
 */
#include "WorkbookModel.h"

#include <QBrush>
#include <QFont>

#include "NumberFormat.h"

// A full reset, because the row and column counts may have changed along with the contents; views
// drop their selection.
void TWorkbookModel::Refresh() {
  beginResetModel();
  endResetModel();
}

// The sheet with a margin of empty cells, as a spreadsheet shows it.
int TWorkbookModel::rowCount(const QModelIndex& parent) const {
  // A valid parent is a cell, which has no children. With counts of 10 and 12 this gives 13 rows.
  return parent.isValid() ? 0 : std::max(m_sheet.RowCount(), m_sheet.usedRows) + 1;
}
int TWorkbookModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : std::max(m_sheet.ColumnCount(), m_sheet.usedColumns) + 1;
}

QVariant TWorkbookModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const std::optional<TSheetCell> c = m_sheet.Cell(index.column(), index.row());
  if (!c) return {};
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: return c->DisplayText();
    case RawValueRole:
      if (c->kind == TSheetCell::Kind::Number) return c->number;
      if (c->kind == TSheetCell::Kind::Text) return c->text;
      return {};
    case Qt::FontRole:
      if (c->bold) {
        QFont f;
        f.setBold(true);
        return f;
      }
      return {};
    case Qt::BackgroundRole:
      if (c->fill != kPaletteNone) return QBrush(TWorkbookSheet::PaletteColor(c->fill));
      return {};
    case Qt::ForegroundRole:
      if (c->ShownFontColour() != kPaletteNone) return QBrush(TWorkbookSheet::PaletteColor(c->ShownFontColour()));
      return {};
    case Qt::TextAlignmentRole: {
      // General alignment puts numbers right and texts left; TWorkbookForm::PrintSheet repeats
      // this rule, so change both together.
      const bool right = c->align == TSheetCell::Align::Right ||
                         (c->align == TSheetCell::Align::General && c->kind == TSheetCell::Kind::Number);
      return int((right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    }
    default: return {};
  }
}

bool TWorkbookModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || role != Qt::EditRole || m_sheet.ReadOnly()) return false;
  const QString text = value.toString();
  // Bold, fill and alignment are left alone, so a cell keeps its look when its value is replaced
  // or cleared.
  m_sheet.EditCell(index.column(), index.row(), [&](TSheetCell& c) {
    if (text.isEmpty()) {
      c.kind = TSheetCell::Kind::Empty;
    } else if (const std::optional<double> number = kelvo::ParseNumber(text)) {
      c.kind = TSheetCell::Kind::Number;
      c.number = *number;
      if (text.trimmed().endsWith('%')) {  // "7.5%" is the fraction 0.075
        c.number /= 100;
        c.format = kFormatPercent;
      }
    } else {
      c.kind = TSheetCell::Kind::Text;
      c.text = text;
    }
  });
  emit dataChanged(index, index);
  return true;
}

Qt::ItemFlags TWorkbookModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (!m_sheet.ReadOnly()) f |= Qt::ItemIsEditable;
  return f;
}

QVariant TWorkbookModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  return orientation == Qt::Horizontal ? ColumnName(section) : QVariant(section + 1);
}

QString TWorkbookModel::ColumnName(int col) {
  QString name;
  // Letters have no zero digit, hence the n - 1: column 27 starts at n = 28, gives B, then n = 1
  // gives A, making "AB".
  for (int n = col + 1; n > 0; n = (n - 1) / 26) name.prepend(QChar('A' + (n - 1) % 26));
  return name;
}
