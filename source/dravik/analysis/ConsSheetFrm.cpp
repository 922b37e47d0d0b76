/*
 * Shows a finished cash flow sheet in a grid that cannot be edited. The form owns the sheet, and
 * the model reads cells from it whenever the view asks, so the grid holds no second copy.
 */
#include "ConsSheetFrm.h"

#include <QBrush>
#include <QFont>
#include <QHeaderView>
#include <QTableView>
#include <QVBoxLayout>

// A position without a cell gives an empty value for any role. RawValueRole returns the
// unformatted number, or the text where the cell is not a number.
QVariant TConsSheetModel::data(const QModelIndex& index, int role) const {
  const TConsSheet::Cell* cell = m_sheet.At(index.column(), index.row());
  if (!cell) return QVariant();
  switch (role) {
    case Qt::DisplayRole:
      return cell->text;
    case RawValueRole:
      return cell->isNumber ? QVariant(cell->number) : QVariant(cell->text);
    case Qt::TextAlignmentRole:
      return cell->isNumber ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
    case Qt::BackgroundRole:
      return cell->shaded ? QVariant(QBrush(QColor(0xC0, 0xC0, 0xC0))) : QVariant();
    case Qt::FontRole:
      if (cell->bold) {
        QFont f;
        f.setBold(true);
        return f;
      }
      return QVariant();
    default:
      return QVariant();
  }
}

// The model must be given the member m_sheet, not the parameter, which has been moved from and
// ends with the constructor. Columns with a width of 0 or less keep the view's default width.
TConsSheetForm::TConsSheetForm(TConsSheet sheet, QWidget* parent) : QDialog(parent), m_sheet(std::move(sheet)) {
  setObjectName(QStringLiteral("WorkbookForm"));
  setWindowTitle(QStringLiteral("Cashflow"));
  m_model = new TConsSheetModel(m_sheet, this);
  m_grid = new QTableView(this);
  m_grid->setModel(m_model);
  m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  for (int c = 0; c < m_sheet.ColumnCount(); ++c)
    if (m_sheet.ColumnWidth(c) > 0) m_grid->setColumnWidth(c, m_sheet.ColumnWidth(c));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_grid);
  resize(900, 560);
}
